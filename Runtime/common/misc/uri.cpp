/*
 * URIs: the parser that records where scheme, authority (user name,
 * password, host, port), path, query and fragment lie in a string, the part
 * getters that hand out percent-decoded copies, the builder that
 * percent-encodes, the scheme test, and the conversions between "file:" URIs
 * and DOS or Unix paths.
 *
 * The parser never copies: it fills offsets and lengths into the caller's
 * record and checks every escape sequence once, so the getters can decode
 * without further checks.  Paths are examined with the path parser; the
 * file-URI readers accept the many shapes Windows software writes
 * ("file:///C:/x", "file:/C|/x", "file:////server/share", host names).
 */
#include <nelk/uri.h>
#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <cstring>

/** How much a decoded copy may fall short of its allocation before it is shrunk. */
#define RTURI_SHRINK_SLACK  64


/*
 * Character classes and small helpers.
 */

static inline bool rtUriIsAlpha(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

static inline bool rtUriIsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

/** Value of a hexadecimal digit, or -1. */
static inline int rtUriHexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

static inline char rtUriLowerAscii(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch;
}

/** Compares cch bytes without regard to ASCII case. */
static bool rtUriEqualsIAscii(const char *pch1, const char *pch2, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
        if (rtUriLowerAscii(pch1[i]) != rtUriLowerAscii(pch2[i]))
            return false;
    return true;
}

/** Tells whether a byte is written as an escape when building URIs. */
static bool rtUriMustEscape(unsigned char uch, bool fEscapeBackslash)
{
    if (uch >= 0x01 && uch <= 0x20)
        return true;
    switch (uch)
    {
        case 0x22: case 0x23: case 0x25: case 0x3c: case 0x3e:
        case 0x5b: case 0x5d: case 0x5e: case 0x60:
        case 0x7b: case 0x7c: case 0x7d:
            return true;
        case 0x5c:
            return fEscapeBackslash;
        default:
            return false;
    }
}

/** The encoded length of cch bytes. */
static size_t rtUriEncodedLength(const char *pch, size_t cch, bool fEscapeBackslash)
{
    size_t cchOut = 0;
    for (size_t i = 0; i < cch; i++)
        cchOut += rtUriMustEscape((unsigned char)pch[i], fEscapeBackslash) ? 3 : 1;
    return cchOut;
}

/** Encodes cch bytes into a buffer with room for them (rtUriEncodedLength); returns the end (not terminated). */
static char *rtUriEncodeInto(char *pszDst, const char *pch, size_t cch, bool fEscapeBackslash)
{
    static const char s_szHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < cch; i++)
    {
        unsigned char const uch = (unsigned char)pch[i];
        if (rtUriMustEscape(uch, fEscapeBackslash))
        {
            *pszDst++ = '%';
            *pszDst++ = s_szHex[uch >> 4];
            *pszDst++ = s_szHex[uch & 0xf];
        }
        else
            *pszDst++ = (char)uch;
    }
    return pszDst;
}

/**
 * A percent-encoded copy of cch bytes (backslashes escaped), or null when
 * out of memory.
 */
static char *rtUriPercentEncodeN(const char *pch, size_t cch)
{
    char *pszBuf = RTStrAlloc(cch * 3 + 1);
    if (!pszBuf)
        return nullptr;
    char *pszEnd = rtUriEncodeInto(pszBuf, pch, cch, true /*fEscapeBackslash*/);
    *pszEnd = '\0';
    size_t const cchOut = (size_t)(pszEnd - pszBuf);
    if (cchOut == cch)
        return pszBuf;
    /* Something was escaped: hand out an exact-size copy. */
    char *pszExact = RTStrDupN(pszBuf, cchOut);
    RTStrFree(pszBuf);
    return pszExact;
}

/**
 * Decodes escapes of cch bytes into pszDst (room for cch + 1 bytes); an
 * incomplete or non-hexadecimal escape is copied as it is.
 * @returns the decoded length.
 */
static size_t rtUriDecodeInto(char *pszDst, const char *pch, size_t cch)
{
    size_t cchOut = 0;
    for (size_t i = 0; i < cch; )
    {
        if (pch[i] == '%' && cch - i >= 3)
        {
            int const iHi = rtUriHexValue(pch[i + 1]);
            int const iLo = iHi >= 0 ? rtUriHexValue(pch[i + 2]) : -1;
            if (iLo >= 0)
            {
                pszDst[cchOut++] = (char)(iHi * 16 + iLo);
                i += 3;
                continue;
            }
        }
        pszDst[cchOut++] = pch[i++];
    }
    pszDst[cchOut] = '\0';
    return cchOut;
}

/** A decoded copy of cch bytes; null when the part holds a NUL byte or memory is short. */
static char *rtUriPercentDecodeN(const char *pch, size_t cch)
{
    if (std::memchr(pch, '\0', cch))
        return nullptr;
    char *pszBuf = RTStrAlloc(cch + 1);
    if (!pszBuf)
        return nullptr;
    size_t const cchOut = rtUriDecodeInto(pszBuf, pch, cch);
    if (cch + 1 - cchOut > RTURI_SHRINK_SLACK)
        RTStrRealloc(&pszBuf, cchOut + 1);     /* a failed shrink keeps the larger block */
    return pszBuf;
}


/*
 * Parsing.
 */

/**
 * Checks the escapes of a URI, run by run (a run is a sequence of directly
 * adjacent escapes), for well-formed hexadecimal and UTF-8.
 */
static int rtUriValidateEscapes(const char *pszUri, size_t cchUri)
{
    size_t off = 0;
    while (off < cchUri)
    {
        if (pszUri[off] != '%')
        {
            off++;
            continue;
        }
        unsigned cContinuation = 0;
        uint8_t  abSeq[4];
        unsigned cbSeq = 0;
        while (off < cchUri && pszUri[off] == '%')
        {
            if (cchUri - off < 3)
                return VERR_URI_INVALID_ESCAPE_SEQ;
            int const iHi = rtUriHexValue(pszUri[off + 1]);
            int const iLo = rtUriHexValue(pszUri[off + 2]);
            if (iHi < 0 || iLo < 0)
                return VERR_URI_INVALID_ESCAPE_SEQ;
            off += 3;
            uint8_t const b = (uint8_t)(iHi * 16 + iLo);
            if (b == 0)
                return VERR_URI_ESCAPED_ZERO;
            if (cContinuation > 0)
            {
                if (b < 0x80)
                    return VERR_URI_MISSING_UTF8_CONTINUATION_BYTE;
                if ((b & 0xc0) != 0x80)
                    return VERR_URI_INVALID_ESCAPED_UTF8_CONTINUATION_BYTE;
                abSeq[cbSeq++] = b;
                if (--cContinuation == 0)
                {
                    char szSeq[5];
                    std::memcpy(szSeq, abSeq, cbSeq);
                    szSeq[cbSeq] = '\0';
                    if (RT_FAILURE(RTStrValidateEncoding(szSeq)))
                        return VERR_URI_ESCAPED_CHARS_NOT_VALID_UTF8;
                }
                continue;
            }
            if (b < 0x80)
                continue;
            if ((b & 0xe0) == 0xc0)
                cContinuation = 1;
            else if ((b & 0xf0) == 0xe0)
                cContinuation = 2;
            else if ((b & 0xf8) == 0xf0)
                cContinuation = 3;
            else
                return VERR_URI_INVALID_ESCAPED_UTF8_LEAD_BYTE;
            abSeq[0] = b;
            cbSeq = 1;
        }
        if (cContinuation > 0)
            return VERR_URI_MISSING_UTF8_CONTINUATION_BYTE;
    }
    return VINF_SUCCESS;
}

/** The offset of the first ch at or after off, or cch. */
static size_t rtUriFind(const char *psz, size_t cch, size_t off, char ch)
{
    const char *pch = (const char *)std::memchr(psz + off, ch, cch - off);
    return pch ? (size_t)(pch - psz) : cch;
}

RTDECL(int) RTUriParse(const char *pszUri, PRTURIPARSED pParsed) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pParsed))
        return VERR_INVALID_POINTER;
    std::memset(pParsed, 0, sizeof(*pParsed));
    pParsed->uAuthorityPort = UINT32_MAX;
    if (!RT_VALID_PTR(pszUri))
        return VERR_INVALID_POINTER;

    size_t const cchUri = std::strlen(pszUri);
    if (cchUri == 0)
        return VERR_URI_EMPTY;
    if (cchUri < 3)
        return VERR_URI_TOO_SHORT;
    int rc = RTStrValidateEncoding(pszUri);
    if (RT_FAILURE(rc))
        return rc;

    /* The scheme: a letter, then letters, digits, "+", "-" and "." up to ":";
       at least two characters, so that a drive letter is no scheme. */
    if (!rtUriIsAlpha(pszUri[0]))
        return VERR_URI_INVALID_SCHEME;
    size_t off = 1;
    while (off < cchUri && pszUri[off] != ':')
    {
        char const ch = pszUri[off];
        if (!rtUriIsAlpha(ch) && !rtUriIsDigit(ch) && ch != '+' && ch != '-' && ch != '.')
            return VERR_URI_INVALID_SCHEME;
        off++;
    }
    if (off >= cchUri || off < 2)
        return VERR_URI_INVALID_SCHEME;
    pParsed->cchScheme = off;
    off++;  /* the ":" */

    size_t const offHash     = rtUriFind(pszUri, cchUri, off, '#');
    size_t const offQuestion = rtUriFind(pszUri, cchUri, off, '?');
    if (std::memchr(pszUri, '%', cchUri))
        pParsed->fFlags |= RTURIPARSED_F_CONTAINS_ESCAPED_CHARS;

    /* The authority. */
    pParsed->offAuthority = pParsed->offAuthorityUsername = pParsed->offAuthorityPassword
                          = pParsed->offAuthorityHost = off;
    if (cchUri - off >= 2 && pszUri[off] == '/' && pszUri[off + 1] == '/')
    {
        pParsed->fFlags |= RTURIPARSED_F_HAS_AUTHORITY;
        off += 2;
        pParsed->offAuthority = pParsed->offAuthorityUsername = pParsed->offAuthorityPassword
                              = pParsed->offAuthorityHost = off;
        size_t offEnd = off;
        while (offEnd < cchUri && pszUri[offEnd] != '/' && pszUri[offEnd] != '?' && pszUri[offEnd] != '#')
            offEnd++;
        pParsed->cchAuthority = offEnd - off;

        /* User name and password before an "@". */
        size_t offHost = off;
        const char *pchAt = (const char *)std::memchr(pszUri + off, '@', offEnd - off);
        if (pchAt)
        {
            size_t const offAt = (size_t)(pchAt - pszUri);
            offHost = offAt + 1;
            const char *pchColon = (const char *)std::memchr(pszUri + off, ':', offAt - off);
            if (pchColon)
            {
                size_t const offColon = (size_t)(pchColon - pszUri);
                pParsed->cchAuthorityUsername = offColon - off;
                pParsed->offAuthorityPassword = offColon + 1;
                pParsed->cchAuthorityPassword = offAt - offColon - 1;
            }
            else
            {
                pParsed->cchAuthorityUsername = offAt - off;
                pParsed->offAuthorityPassword = offAt;
            }
        }

        /* The host, and the port after its last ":". */
        pParsed->offAuthorityHost = offHost;
        size_t offHostEnd = offEnd;
        for (size_t i = offEnd; i > offHost; i--)
            if (pszUri[i - 1] == ':')
            {
                uint32_t uPort = 0;
                for (size_t j = i; j < offEnd; j++)
                {
                    if (!rtUriIsDigit(pszUri[j]) || uPort >= 429496729)
                        return VERR_URI_INVALID_PORT_NUMBER;
                    uPort = uPort * 10 + (uint32_t)(pszUri[j] - '0');
                }
                pParsed->uAuthorityPort = uPort;
                offHostEnd = i - 1;
                break;
            }
        pParsed->cchAuthorityHost = offHostEnd - offHost;
        off = offEnd;
    }

    /* Path, query and fragment. */
    size_t const offPathEnd = offQuestion < offHash ? offQuestion : offHash;
    pParsed->offPath = off;
    pParsed->cchPath = offPathEnd > off ? offPathEnd - off : 0;
    off += pParsed->cchPath;
    pParsed->offQuery = off;
    if (offQuestion < offHash && off == offQuestion)
    {
        pParsed->offQuery = off + 1;
        pParsed->cchQuery = offHash - off - 1;
        off = offHash;
    }
    pParsed->offFragment = off;
    if (off == offHash && offHash < cchUri)
    {
        pParsed->offFragment = off + 1;
        pParsed->cchFragment = cchUri - off - 1;
    }

    if (pParsed->fFlags & RTURIPARSED_F_CONTAINS_ESCAPED_CHARS)
    {
        rc = rtUriValidateEscapes(pszUri, cchUri);
        if (RT_FAILURE(rc))
            return rc;
    }

    pParsed->u32Magic = RTURIPARSED_MAGIC;
    return VINF_SUCCESS;
}

/** Tells whether a string and its parsed record can be used by the getters. */
static bool rtUriParsedIsValid(const char *pszUri, PCRTURIPARSED pParsed)
{
    return RT_VALID_PTR(pszUri) && RT_VALID_PTR(pParsed) && pParsed->u32Magic == RTURIPARSED_MAGIC;
}

/** A decoded copy of a part, null when it is empty or the arguments are bad. */
static char *rtUriParsedPart(const char *pszUri, PCRTURIPARSED pParsed,
                             size_t const RTURIPARSED::*pOff, size_t const RTURIPARSED::*pCch)
{
    if (!rtUriParsedIsValid(pszUri, pParsed) || pParsed->*pCch == 0)
        return nullptr;
    return rtUriPercentDecodeN(pszUri + pParsed->*pOff, pParsed->*pCch);
}

RTDECL(char *) RTUriParsedScheme(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    if (!rtUriParsedIsValid(pszUri, pParsed))
        return nullptr;
    return RTStrDupN(pszUri, pParsed->cchScheme);
}

RTDECL(char *) RTUriParsedAuthority(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    if (!rtUriParsedIsValid(pszUri, pParsed) || !(pParsed->fFlags & RTURIPARSED_F_HAS_AUTHORITY))
        return nullptr;
    return rtUriPercentDecodeN(pszUri + pParsed->offAuthority, pParsed->cchAuthority);
}

RTDECL(char *) RTUriParsedAuthorityUsername(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offAuthorityUsername, &RTURIPARSED::cchAuthorityUsername);
}

RTDECL(char *) RTUriParsedAuthorityPassword(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offAuthorityPassword, &RTURIPARSED::cchAuthorityPassword);
}

RTDECL(char *) RTUriParsedAuthorityHost(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offAuthorityHost, &RTURIPARSED::cchAuthorityHost);
}

RTDECL(char *) RTUriParsedPath(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offPath, &RTURIPARSED::cchPath);
}

RTDECL(char *) RTUriParsedQuery(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offQuery, &RTURIPARSED::cchQuery);
}

RTDECL(char *) RTUriParsedFragment(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    return rtUriParsedPart(pszUri, pParsed, &RTURIPARSED::offFragment, &RTURIPARSED::cchFragment);
}

RTDECL(uint32_t) RTUriParsedAuthorityPort(const char *pszUri, PCRTURIPARSED pParsed) RT_NOEXCEPT
{
    if (!rtUriParsedIsValid(pszUri, pParsed))
        return UINT32_MAX;
    return pParsed->uAuthorityPort;
}


/*
 * Building and testing.
 */

RTDECL(char *) RTUriCreate(const char *pszScheme, const char *pszAuthority, const char *pszPath,
                           const char *pszQuery, const char *pszFragment) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszScheme))
        return nullptr;

    const char *apszIn[4]  = { pszAuthority, pszPath, pszQuery, pszFragment };
    char       *apszEnc[4] = { nullptr, nullptr, nullptr, nullptr };
    static const char * const s_apszLead[4] = { "//", "", "?", "#" };
    size_t cchTotal = std::strlen(pszScheme) + 1;
    bool   fOk = true;
    for (unsigned i = 0; i < 4 && fOk; i++)
        if (apszIn[i])
        {
            apszEnc[i] = rtUriPercentEncodeN(apszIn[i], std::strlen(apszIn[i]));
            if (!apszEnc[i])
                fOk = false;
            else
                cchTotal += std::strlen(s_apszLead[i]) + std::strlen(apszEnc[i]);
        }

    char *pszUri = fOk ? RTStrAlloc(cchTotal + 1) : nullptr;
    if (pszUri)
    {
        char *psz = pszUri;
        size_t const cchScheme = std::strlen(pszScheme);
        std::memcpy(psz, pszScheme, cchScheme);
        psz += cchScheme;
        *psz++ = ':';
        for (unsigned i = 0; i < 4; i++)
            if (apszEnc[i])
            {
                size_t const cchLead = std::strlen(s_apszLead[i]);
                std::memcpy(psz, s_apszLead[i], cchLead);
                psz += cchLead;
                size_t const cchPart = std::strlen(apszEnc[i]);
                std::memcpy(psz, apszEnc[i], cchPart);
                psz += cchPart;
            }
        *psz = '\0';
    }
    for (unsigned i = 0; i < 4; i++)
        RTStrFree(apszEnc[i]);
    return pszUri;
}

RTDECL(bool) RTUriIsSchemeMatch(const char *pszUri, const char *pszScheme) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszUri) || !RT_VALID_PTR(pszScheme))
        return false;
    size_t const cchScheme = std::strlen(pszScheme);
    return std::strlen(pszUri) > cchScheme
        && rtUriEqualsIAscii(pszUri, pszScheme, cchScheme)
        && pszUri[cchScheme] == ':';
}


/*
 * File URIs.
 */

/** Checks the common arguments of the file-URI converters and clears the length output. */
static int rtUriCheckFileArgs(uint32_t fPathStyle, char **ppszOut, size_t *pcchOut)
{
    if (pcchOut)
    {
        if (!RT_VALID_PTR(pcchOut))
            return VERR_INVALID_POINTER;
        *pcchOut = SIZE_MAX;
    }
    if (!RT_VALID_PTR(ppszOut))
        return VERR_INVALID_POINTER;
    if (fPathStyle >= 3)
        return VERR_INVALID_FLAGS;
    return VINF_SUCCESS;
}

/**
 * Gets the output buffer of a file-URI converter: the caller's when given
 * (and large enough), else a new one of max(cbOut, cbNeeded) bytes.
 */
static int rtUriGetOutBuffer(char **ppszOut, size_t cbOut, size_t cbNeeded)
{
    if (cbOut != 0 && *ppszOut)
        return cbNeeded <= cbOut ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
    char *psz = RTStrAlloc(cbOut > cbNeeded ? cbOut : cbNeeded);
    if (!psz)
        return VERR_NO_STR_MEMORY;
    *ppszOut = psz;
    return VINF_SUCCESS;
}

RTDECL(int) RTUriFileCreateEx(const char *pszPath, uint32_t fPathStyle, char **ppszUri, size_t cbUri,
                              size_t *pcchUri) RT_NOEXCEPT
{
    int rc = rtUriCheckFileArgs(fPathStyle, ppszUri, pcchUri);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    bool const fDos = fPathStyle != RTPATH_STYLE_UNIX;

    /* Only the properties are needed, so a component array overflow is fine. */
    union
    {
        RTPATHPARSED Parsed;
        uint8_t      abPadding[sizeof(RTPATHPARSED) + 8 * sizeof(uint32_t)];
    } u;
    rc = RTPathParse(pszPath, &u.Parsed, sizeof(u), fDos ? RTPATH_STYLE_DOS : RTPATH_STYLE_UNIX);
    if (RT_FAILURE(rc) && rc != VERR_BUFFER_OVERFLOW)
        return rc;

    const char *pszRest = pszPath;
    if (u.Parsed.fProps & (RTPATHPROP_ROOT_SLASH | RTPATHPROP_UNC))
        while (*pszRest == '/' || (fDos && *pszRest == '\\'))
            pszRest++;
    size_t const cchRest    = std::strlen(pszRest);
    size_t const cchEncoded = rtUriEncodedLength(pszRest, cchRest, !fDos);
    if (pcchUri)
        *pcchUri = cchEncoded;

    const char  *pszPrefix = (u.Parsed.fProps & RTPATHPROP_UNC) ? "file://" : "file:///";
    size_t const cchPrefix = std::strlen(pszPrefix);
    rc = rtUriGetOutBuffer(ppszUri, cbUri, cchPrefix + cchEncoded + 1);
    if (RT_FAILURE(rc))
        return rc;

    char *pszUri = *ppszUri;
    std::memcpy(pszUri, pszPrefix, cchPrefix);
    *rtUriEncodeInto(pszUri + cchPrefix, pszRest, cchRest, !fDos) = '\0';
    if (fDos)
        RTPathChangeToUnixSlashes(pszUri, true);
    return VINF_SUCCESS;
}

RTDECL(char *) RTUriFileCreate(const char *pszPath) RT_NOEXCEPT
{
    char *pszUri = nullptr;
    int rc = RTUriFileCreateEx(pszPath, RTPATH_STYLE_DOS, &pszUri, 0, nullptr);
    return RT_SUCCESS(rc) ? pszUri : nullptr;
}

RTDECL(int) RTUriFilePathEx(const char *pszUri, uint32_t fPathStyle, char **ppszPath, size_t cbPath,
                            size_t *pcchPath) RT_NOEXCEPT
{
    int rc = rtUriCheckFileArgs(fPathStyle, ppszPath, pcchPath);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pszUri))
        return VERR_INVALID_POINTER;
    if (std::strlen(pszUri) < 5 || !rtUriEqualsIAscii(pszUri, "file:", 5))
        return VERR_URI_NOT_FILE_SCHEME;

    /* Where host and path lie, and whether they get decoded. */
    const char *pchHost = nullptr;
    size_t      cchHost = 0;
    const char *pchPath;
    size_t      cchPath;
    bool        fDecode;
    const char *pszAfter = pszUri + 5;
    size_t      cSlashes = 0;
    while (pszAfter[cSlashes] == '/')
        cSlashes++;
    const char *pszAfterSlashes = pszAfter + cSlashes;
    if (   (cSlashes == 2 || cSlashes == 4)
        && rtUriIsAlpha(pszAfterSlashes[0])
        && (pszAfterSlashes[1] == ':' || pszAfterSlashes[1] == '|'))
    {
        /* A drive right after the slashes. */
        pchPath = pszAfterSlashes;
        cchPath = std::strlen(pchPath);
        fDecode = false;
    }
    else if (cSlashes >= 4)
    {
        /* A UNC path: keep the last two slashes. */
        pchPath = pszAfterSlashes - 2;
        cchPath = std::strlen(pchPath);
        fDecode = cSlashes > 4;
    }
    else
    {
        RTURIPARSED Parsed;
        rc = RTUriParse(pszUri, &Parsed);
        if (RT_FAILURE(rc))
            return rc;
        pchHost = pszUri + Parsed.offAuthorityHost;
        cchHost = Parsed.cchAuthorityHost;
        pchPath = pszUri + Parsed.offPath;
        cchPath = Parsed.cchPath;
        fDecode = (Parsed.fFlags & RTURIPARSED_F_CONTAINS_ESCAPED_CHARS) != 0;
        if (cchHost == 9 && rtUriEqualsIAscii(pchHost, "localhost", 9))
            cchHost = 0;
    }

    /* Without a host, "/C:" and "/C|" lose the slash. */
    if (   cchHost == 0
        && cchPath >= 3
        && pchPath[0] == '/'
        && rtUriIsAlpha(pchPath[1])
        && (pchPath[2] == ':' || pchPath[2] == '|'))
    {
        pchPath++;
        cchPath--;
    }

    /* Assemble "//host" (a UNC path) and the path in a scratch buffer, decoding as decided. */
    size_t const cbScratch = 2 + cchHost + cchPath + 1;
    char *pszScratch = RTStrAlloc(cbScratch);
    if (!pszScratch)
        return VERR_NO_STR_MEMORY;
    size_t cchResult = 0;
    if (cchHost)
    {
        pszScratch[cchResult++] = '/';
        pszScratch[cchResult++] = '/';
        if (fDecode)
            cchResult += rtUriDecodeInto(pszScratch + cchResult, pchHost, cchHost);
        else
        {
            std::memcpy(pszScratch + cchResult, pchHost, cchHost);
            cchResult += cchHost;
        }
    }
    if (fDecode)
        cchResult += rtUriDecodeInto(pszScratch + cchResult, pchPath, cchPath);
    else
    {
        std::memcpy(pszScratch + cchResult, pchPath, cchPath);
        cchResult += cchPath;
    }
    pszScratch[cchResult] = '\0';
    cchResult = std::strlen(pszScratch);    /* an escaped NUL in an unchecked UNC path ends it */

    if (pcchPath)
        *pcchPath = cchResult;
    if (cchResult == 0)
    {
        RTStrFree(pszScratch);
        return VERR_PATH_ZERO_LENGTH;
    }
    rc = rtUriGetOutBuffer(ppszPath, cbPath, cchResult + 1);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszScratch);
        return rc;
    }
    char *pszPath = *ppszPath;
    std::memcpy(pszPath, pszScratch, cchResult + 1);
    RTStrFree(pszScratch);

    if (rtUriIsAlpha(pszPath[0]) && pszPath[1] == '|')
        pszPath[1] = ':';
    if (fPathStyle == RTPATH_STYLE_UNIX)
        RTPathChangeToUnixSlashes(pszPath, true);
    else
        RTPathChangeToDosSlashes(pszPath, true);
    return VINF_SUCCESS;
}

RTDECL(char *) RTUriFilePath(const char *pszUri) RT_NOEXCEPT
{
    char *pszPath = nullptr;
    int rc = RTUriFilePathEx(pszUri, RTPATH_STYLE_HOST, &pszPath, 0, nullptr);
    return RT_SUCCESS(rc) ? pszPath : nullptr;
}
