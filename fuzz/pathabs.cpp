/*
 * Fuzz target: absolute paths by the DOS rules (pure string work; only the
 * current directory is asked for).  A path made absolute, with or without a
 * base path from the input, into buffers of every size: a result that fits
 * is the same as into a large buffer and one that does not gives a buffer
 * overflow.  A drive result ("X:\...") holds no "." or ".." component, no
 * doubled or trailing separator, and is its own absolute path.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/path.h>

#include <memory>

/** Checks the shape of an absolute drive path. */
static void fuzzCheckDrivePath(const char *psz)
{
    size_t const cch = std::strlen(psz);
    FUZZ_CHECK(cch >= 3 && psz[1] == ':' && psz[2] == '\\');
    if (cch > 3)
        FUZZ_CHECK(psz[cch - 1] != '\\');
    const char *pszComp = psz + 3;
    while (*pszComp)
    {
        const char *pszEnd = std::strchr(pszComp, '\\');
        size_t const cchComp = pszEnd ? (size_t)(pszEnd - pszComp) : std::strlen(pszComp);
        FUZZ_CHECK(cchComp > 0);
        FUZZ_CHECK(!(cchComp == 1 && pszComp[0] == '.'));
        FUZZ_CHECK(!(cchComp == 2 && pszComp[0] == '.' && pszComp[1] == '.'));
        FUZZ_CHECK(std::memchr(pszComp, '/', cchComp) == nullptr);
        pszComp += cchComp + (pszEnd ? 1 : 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const fWhat = In.byte();
    size_t const  cbBuf = In.byte() | ((size_t)(In.byte() & 0x1f) << 8);
    std::string const strPath = In.str();
    std::string const strBase = In.str();
    FuzzCStr Path(strPath);
    FuzzCStr Base(strBase);
    const char *pszBase = (fWhat & 1) ? Base.get() : nullptr;

    static char s_szFull[RTPATH_MAX + 64];
    int rc = RTPathAbsEx(pszBase, Path.get(), s_szFull, sizeof(s_szFull));
    std::unique_ptr<char[]> pachBuf(new char[cbBuf ? cbBuf : 1]);
    int rc2 = RTPathAbsEx(pszBase, Path.get(), pachBuf.get(), cbBuf);
    if (RT_SUCCESS(rc))
    {
        size_t const cchFull = std::strlen(s_szFull);
        FUZZ_CHECK(cchFull < RTPATH_MAX);
        if (cchFull < cbBuf)
            FUZZ_CHECK(RT_SUCCESS(rc2) && std::strcmp(pachBuf.get(), s_szFull) == 0);
        else
            FUZZ_CHECK(rc2 == VERR_BUFFER_OVERFLOW);

        if (s_szFull[0] && s_szFull[1] == ':')
        {
            fuzzCheckDrivePath(s_szFull);
            static char s_szAgain[RTPATH_MAX + 64];
            FUZZ_CHECK(RT_SUCCESS(RTPathAbs(s_szFull, s_szAgain, sizeof(s_szAgain))));
            FUZZ_CHECK(std::strcmp(s_szAgain, s_szFull) == 0);
        }
    }
    else if (rc != VERR_BUFFER_OVERFLOW)
        FUZZ_CHECK(rc2 == rc || rc2 == VERR_BUFFER_OVERFLOW);

    char *pszDup = RTPathAbsExDup(pszBase, Path.get());
    FUZZ_CHECK((pszDup != nullptr) == RT_SUCCESS(rc));
    if (pszDup)
        FUZZ_CHECK(std::strcmp(pszDup, s_szFull) == 0);
    RTStrFree(pszDup);
    return 0;
}
