/*
 * Fuzz target: URIs.  A parsed URI's parts lie inside the string, each
 * decoded part is no longer than its encoded form, and the scheme test
 * agrees with the parsed scheme.  URIs built from parts the parser can tell
 * apart parse back into the same decoded parts.  The file-URI conversions
 * run into caller buffers of every size (an overflow reports a length that
 * does not fit, a success one that does) and a plain absolute Unix path
 * turned into a file URI and back is the same path.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/uri.h>

#include <cctype>
#include <memory>

/** Compares a getter's result (null for an empty part) with the expected text. */
static bool fuzzUriPartIs(char *pszGot, const std::string &strWant)
{
    bool const fOk = strWant.empty() ? pszGot == nullptr : pszGot && strWant == pszGot;
    RTStrFree(pszGot);
    return fOk;
}

/** Checks the parser's record of a URI and runs every getter on it. */
static void fuzzUriCheckParsed(const char *pszUri)
{
    size_t const cchUri = std::strlen(pszUri);
    RTURIPARSED Parsed;
    int rc = RTUriParse(pszUri, &Parsed);
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(Parsed.u32Magic != RTURIPARSED_MAGIC);
        FUZZ_CHECK(RTUriParsedPath(pszUri, &Parsed) == nullptr);
        FUZZ_CHECK(RTUriParsedAuthorityPort(pszUri, &Parsed) == UINT32_MAX);
        return;
    }
    FUZZ_CHECK(Parsed.u32Magic == RTURIPARSED_MAGIC);
    FUZZ_CHECK(Parsed.cchScheme >= 2 && Parsed.cchScheme < cchUri && pszUri[Parsed.cchScheme] == ':');
    struct { size_t off, cch; } const aParts[] =
    {
        { Parsed.offAuthority, Parsed.cchAuthority },
        { Parsed.offPath, Parsed.cchPath },
        { Parsed.offQuery, Parsed.cchQuery },
        { Parsed.offFragment, Parsed.cchFragment },
        { Parsed.offAuthorityUsername, Parsed.cchAuthorityUsername },
        { Parsed.offAuthorityPassword, Parsed.cchAuthorityPassword },
        { Parsed.offAuthorityHost, Parsed.cchAuthorityHost },
    };
    for (auto const &Part : aParts)
        FUZZ_CHECK(Part.off <= cchUri && Part.cch <= cchUri - Part.off);
    if (Parsed.cchAuthorityUsername || Parsed.cchAuthorityPassword || Parsed.cchAuthorityHost)
        FUZZ_CHECK(Parsed.fFlags & RTURIPARSED_F_HAS_AUTHORITY);

    char *pszScheme = RTUriParsedScheme(pszUri, &Parsed);
    FUZZ_CHECK(pszScheme && std::strlen(pszScheme) == Parsed.cchScheme);
    FUZZ_CHECK(RTUriIsSchemeMatch(pszUri, pszScheme));
    RTStrFree(pszScheme);

    char *pszAuthority = RTUriParsedAuthority(pszUri, &Parsed);
    FUZZ_CHECK((pszAuthority != nullptr) == ((Parsed.fFlags & RTURIPARSED_F_HAS_AUTHORITY) != 0));
    FUZZ_CHECK(!pszAuthority || std::strlen(pszAuthority) <= Parsed.cchAuthority);
    RTStrFree(pszAuthority);

    char *(*const apfnGetters[])(const char *, PCRTURIPARSED) =
    {
        RTUriParsedAuthorityUsername, RTUriParsedAuthorityPassword, RTUriParsedAuthorityHost,
        RTUriParsedPath, RTUriParsedQuery, RTUriParsedFragment,
    };
    size_t const acchParts[] =
    {
        Parsed.cchAuthorityUsername, Parsed.cchAuthorityPassword, Parsed.cchAuthorityHost,
        Parsed.cchPath, Parsed.cchQuery, Parsed.cchFragment,
    };
    for (unsigned i = 0; i < RT_ELEMENTS(apfnGetters); i++)
    {
        char *psz = apfnGetters[i](pszUri, &Parsed);
        FUZZ_CHECK(!psz || (acchParts[i] > 0 && std::strlen(psz) <= acchParts[i]));
        RTStrFree(psz);
    }
    RTUriParsedAuthorityPort(pszUri, &Parsed);
}

/** A part the parser reads back as it was: valid UTF-8 (the input's strings hold no NUL) without @a pszStop. */
static bool fuzzUriPartFits(const std::string &str, const char *pszStop)
{
    return RT_SUCCESS(RTStrValidateEncoding(str.c_str())) && str.find_first_of(pszStop) == std::string::npos;
}

/** Builds a URI of the parts and checks that the parser gives them back. */
static void fuzzUriRoundTrip(const std::string &strAuthority, bool fAuthority, const std::string &strPath,
                             const std::string &strQuery, const std::string &strFragment)
{
    /* Without an authority a path must not start with "//"; with one it must start with "/". */
    if (fAuthority)
    {
        if (!fuzzUriPartFits(strAuthority, "/?#@:") || (!strPath.empty() && strPath[0] != '/'))
            return;
    }
    else if (strPath.compare(0, 2, "//") == 0)
        return;
    if (!fuzzUriPartFits(strPath, "?#") || !fuzzUriPartFits(strQuery, "#") || !fuzzUriPartFits(strFragment, ""))
        return;

    char *pszUri = RTUriCreate("s3", fAuthority ? strAuthority.c_str() : nullptr,
                               strPath.empty() ? nullptr : strPath.c_str(),
                               strQuery.empty() ? nullptr : strQuery.c_str(),
                               strFragment.empty() ? nullptr : strFragment.c_str());
    FUZZ_CHECK(pszUri);
    RTURIPARSED Parsed;
    FUZZ_CHECK(RT_SUCCESS(RTUriParse(pszUri, &Parsed)));
    FUZZ_CHECK(fuzzUriPartIs(RTUriParsedPath(pszUri, &Parsed), strPath));
    FUZZ_CHECK(fuzzUriPartIs(RTUriParsedQuery(pszUri, &Parsed), strQuery));
    FUZZ_CHECK(fuzzUriPartIs(RTUriParsedFragment(pszUri, &Parsed), strFragment));
    if (fAuthority)
    {
        FUZZ_CHECK(fuzzUriPartIs(RTUriParsedAuthorityHost(pszUri, &Parsed), strAuthority));
        FUZZ_CHECK(RTUriParsedAuthorityPort(pszUri, &Parsed) == UINT32_MAX);
    }
    RTStrFree(pszUri);
}

/**
 * Runs a file-URI converter into a caller buffer of cbBuf bytes (none when 0:
 * it allocates) and checks the reported length, which is that of the result
 * less cchPrefixMin to cchPrefixMax bytes of prefix.
 */
template<typename a_Fn>
static void fuzzUriConvert(a_Fn pfnConvert, const char *pszIn, uint32_t fStyle, size_t cbBuf,
                           size_t cchPrefixMin, size_t cchPrefixMax)
{
    std::unique_ptr<char[]> pachBuf(new char[cbBuf ? cbBuf : 1]);
    char  *pszOut = pachBuf.get();
    size_t cchOut = 0;
    int rc = pfnConvert(pszIn, fStyle, &pszOut, cbBuf, &cchOut);
    if (RT_SUCCESS(rc))
    {
        size_t const cchResult = std::strlen(pszOut);
        FUZZ_CHECK(cchResult >= cchOut + cchPrefixMin && cchResult <= cchOut + cchPrefixMax);
        if (cbBuf)
            FUZZ_CHECK(pszOut == pachBuf.get() && cchResult < cbBuf);
        else
            RTStrFree(pszOut);
    }
    else
    {
        FUZZ_CHECK(pszOut == pachBuf.get());
        if (rc == VERR_BUFFER_OVERFLOW)
            FUZZ_CHECK(cbBuf && cchOut != SIZE_MAX && cchOut + cchPrefixMax + 1 > cbBuf);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint32_t const    fStyle   = In.byte() % 3;
    size_t const      cbBuf    = In.byte();
    uint8_t const     fRoundTrip = In.byte();
    std::string const strUri   = In.str();
    FuzzCStr Uri(strUri);

    fuzzUriCheckParsed(Uri.get());
    RTUriIsSchemeMatch(Uri.get(), "file");

    /* The file-URI readers; the length reported is the path's without terminator. */
    fuzzUriConvert(RTUriFilePathEx, Uri.get(), fStyle, cbBuf, 0, 0);
    char *pszPath = RTUriFilePath(Uri.get());
    RTStrFree(pszPath);

    /* The writers, and the way back for a plain absolute Unix path. */
    std::string const strPath = In.str();
    FuzzCStr Path(strPath);
    fuzzUriConvert(RTUriFileCreateEx, Path.get(), fStyle, cbBuf, 7, 8);
    char *pszUri = RTUriFileCreate(Path.get());
    if (pszUri)
        fuzzUriCheckParsed(pszUri);
    RTStrFree(pszUri);
    if (   strPath.size() >= 1 && strPath[0] == '/' && strPath.compare(0, 2, "//") != 0
        && fuzzUriPartFits(strPath, "?\\")
        && !(strPath.size() >= 3 && std::isalpha((unsigned char)strPath[1]) && (strPath[2] == ':' || strPath[2] == '|')))
    {
        char *pszFileUri = nullptr;
        if (RT_SUCCESS(RTUriFileCreateEx(Path.get(), RTPATH_STYLE_UNIX, &pszFileUri, 0, nullptr)))
        {
            char *pszBack = nullptr;
            FUZZ_CHECK(RT_SUCCESS(RTUriFilePathEx(pszFileUri, RTPATH_STYLE_UNIX, &pszBack, 0, nullptr)));
            FUZZ_CHECK(strPath == pszBack);
            RTStrFree(pszBack);
            RTStrFree(pszFileUri);
        }
    }

    /* Building from parts. */
    if (fRoundTrip & 1)
    {
        std::string const strAuthority = In.str(64);
        std::string const strQuery     = In.str(256);
        std::string const strFragment  = In.str(256);
        fuzzUriRoundTrip(strAuthority, (fRoundTrip & 2) != 0, strUri, strQuery, strFragment);
        /* Any text as the scheme: what comes out need not parse, but must not upset the parser. */
        char *pszBuilt = RTUriCreate(strAuthority.c_str(), (fRoundTrip & 2) ? strPath.c_str() : nullptr,
                                     strUri.c_str(), (fRoundTrip & 4) ? strQuery.c_str() : nullptr,
                                     (fRoundTrip & 8) ? strFragment.c_str() : nullptr);
        if (pszBuilt)
            fuzzUriCheckParsed(pszBuilt);
        RTStrFree(pszBuilt);
    }
    return 0;
}
