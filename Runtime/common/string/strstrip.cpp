/*
 * Trimming white space (the blank and TAB, LF, VT, FF, CR) off either end of
 * a string.  The left side is skipped over; the right side is cut in place by
 * overwriting the white space with terminators.
 */
#include <nelk/strnum.h>

/** Tells whether the byte is white space for trimming. */
static inline bool rtStrIsStripSpace(char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

RTDECL(char *) RTStrStripL(const char *psz) RT_NOEXCEPT
{
    while (rtStrIsStripSpace(*psz))
        psz++;
    return const_cast<char *>(psz);
}

RTDECL(char *) RTStrStripR(char *psz) RT_NOEXCEPT
{
    char *pszEnd = psz;
    while (*pszEnd)
        pszEnd++;
    while (pszEnd != psz && rtStrIsStripSpace(pszEnd[-1]))
        *--pszEnd = '\0';
    return psz;
}

RTDECL(char *) RTStrStrip(char *psz) RT_NOEXCEPT
{
    /* The right side first: a string of white space only is cut down to
       nothing in the caller's buffer too, not just behind the left side. */
    return RTStrStripL(RTStrStripR(psz));
}
