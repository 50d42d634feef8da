/*
 * Byte string comparison, bounded length, substring search and prefix tests.
 *
 * The comparisons define an order for null pointers (null sorts first) so
 * that callers need not test for them.  The bounded length search is the one
 * terminator search of the string functions: it scans in pieces small enough
 * for the C library's byte search, so a bound with all bits set (RTSTR_MAX)
 * means "no limit".  The case-insensitive prefix test uses the Unicode
 * case-insensitive comparison.
 */
#include <nelk/strbase.h>
#include <nelk/err.h>
#include <nelk/uni.h>

#include <cstring>

/** The largest piece handed to memchr at once. */
static constexpr size_t g_cbMaxMemChrPiece = UINT64_C(0x7ffffffffffffff0);

RTDECL(int) RTStrCmp(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;
    /* strcmp compares as unsigned char; only the sign is kept. */
    int const iDiff = std::strcmp(psz1, psz2);
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

RTDECL(int) RTStrNCmp(const char *psz1, const char *psz2, size_t cchMax) RT_NOEXCEPT
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;
    return std::strncmp(psz1, psz2, cchMax);
}

RTDECL(size_t) RTStrNLen(const char *psz, size_t cchMax) RT_NOEXCEPT
{
    const char *pszPiece = psz;
    size_t      cchLeft  = cchMax;
    while (cchLeft > 0)
    {
        size_t const cbPiece = RT_MIN(cchLeft, g_cbMaxMemChrPiece);
        const char *pszEnd = static_cast<const char *>(std::memchr(pszPiece, '\0', cbPiece));
        if (pszEnd)
            return static_cast<size_t>(pszEnd - psz);
        pszPiece += cbPiece;
        cchLeft  -= cbPiece;
    }
    return cchMax;
}

RTDECL(int) RTStrNLenEx(const char *psz, size_t cchMax, size_t *pcch) RT_NOEXCEPT
{
    size_t const cch = RTStrNLen(psz, cchMax);
    *pcch = cch;
    return cch < cchMax ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW;
}

RTDECL(char *) RTStrStr(const char *pszHaystack, const char *pszNeedle) RT_NOEXCEPT
{
    if (!pszHaystack || !pszNeedle)
        return nullptr;
    return const_cast<char *>(std::strstr(pszHaystack, pszNeedle));
}

RTDECL(bool) RTStrStartsWith(const char *psz, const char *pszStart) RT_NOEXCEPT
{
    if (!psz || !pszStart)
        return false;
    /* Comparing the first bytes first makes an empty prefix match only the
       empty string. */
    if (*psz != *pszStart)
        return false;
    return std::strncmp(psz, pszStart, std::strlen(pszStart)) == 0;
}

RTDECL(bool) RTStrIStartsWith(const char *psz, const char *pszStart) RT_NOEXCEPT
{
    if (!psz || !pszStart)
        return false;
    size_t const cchStart = std::strlen(pszStart);
    if (cchStart == 0)
        return *psz == '\0';
    return RTStrNICmp(psz, pszStart, cchStart) == 0;
}
