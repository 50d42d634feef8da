/*
 * Simple wildcard patterns over bytes: '*' matches any run of bytes, '?'
 * exactly one byte, every other byte itself.
 *
 * One matcher serves all three entry points; it works within a length limit
 * on both the pattern and the string, where the limit reads like a
 * terminator.  A '*' (with every '*' and '?' right after it, which add
 * nothing) matches any run of bytes.  Matching walks pattern and string
 * together and, on a mismatch, goes back only to the last '*' seen, letting it
 * swallow one more byte: a later '*' can always absorb what an earlier one
 * would, so earlier ones never need a second try.  That bounds the work by
 * pattern length times string length whatever the input.  The multi form
 * splits a list of patterns at '|'.
 */
#include <nelk/strbase.h>

/** The byte at the front of a limited string; the limit reads as a terminator. */
static inline char rtStrPatternPeek(const char *psz, size_t cch)
{
    return cch ? *psz : '\0';
}

/** Matches the whole of pszString (cchString) against pszPattern (cchPattern). */
static bool rtStrPatternMatch(const char *pszPattern, size_t cchPattern, const char *pszString, size_t cchString)
{
    /* Where matching resumes after the last '*': the pattern behind it and the
       string position that '*' has swallowed up to. */
    const char *pszStarPattern = nullptr;
    size_t      cchStarPattern = 0;
    const char *pszStarString  = nullptr;
    size_t      cchStarString  = 0;
    for (;;)
    {
        char chPattern = rtStrPatternPeek(pszPattern, cchPattern);
        char const chString = rtStrPatternPeek(pszString, cchString);
        if (chPattern == '*')
        {
            /* Directly following '*' and '?' add nothing to a '*'. */
            do
            {
                pszPattern++;
                cchPattern--;
                chPattern = rtStrPatternPeek(pszPattern, cchPattern);
            } while (chPattern == '*' || chPattern == '?');
            if (chPattern == '\0')
                return true;
            pszStarPattern = pszPattern;
            cchStarPattern = cchPattern;
            pszStarString  = pszString;
            cchStarString  = cchString;
            continue;
        }

        if (chPattern == '\0' && chString == '\0')
            return true;
        if (   chPattern != '\0'
            && chString != '\0'
            && (chPattern == '?' || chPattern == chString))
        {
            pszPattern++;
            cchPattern--;
            pszString++;
            cchString--;
            continue;
        }

        /* Mismatch: let the last '*' take one more byte, if there is one. */
        if (!pszStarPattern || rtStrPatternPeek(pszStarString, cchStarString) == '\0')
            return false;
        pszStarString++;
        cchStarString--;
        pszPattern = pszStarPattern;
        cchPattern = cchStarPattern;
        pszString  = pszStarString;
        cchString  = cchStarString;
    }
}

RTDECL(bool) RTStrSimplePatternMatch(const char *pszPattern, const char *pszString) RT_NOEXCEPT
{
    return rtStrPatternMatch(pszPattern, RTSTR_MAX, pszString, RTSTR_MAX);
}

RTDECL(bool) RTStrSimplePatternNMatch(const char *pszPattern, size_t cchPattern,
                                      const char *pszString, size_t cchString) RT_NOEXCEPT
{
    return rtStrPatternMatch(pszPattern, cchPattern, pszString, cchString);
}

RTDECL(bool) RTStrSimplePatternMultiMatch(const char *pszPatterns, size_t cchPatterns,
                                          const char *pszString, size_t cchString,
                                          size_t *poffMatchingPattern) RT_NOEXCEPT
{
    size_t off = 0;
    while (off < cchPatterns && pszPatterns[off] != '\0')
    {
        size_t cchThis = 0;
        while (   off + cchThis < cchPatterns
               && pszPatterns[off + cchThis] != '\0'
               && pszPatterns[off + cchThis] != '|')
            cchThis++;

        if (rtStrPatternMatch(&pszPatterns[off], cchThis, pszString, cchString))
        {
            if (poffMatchingPattern)
                *poffMatchingPattern = off;
            return true;
        }

        /* Step over the bar; a bar at the end of the list ends the loop. */
        off += cchThis;
        if (off < cchPatterns && pszPatterns[off] == '|')
            off++;
    }
    if (poffMatchingPattern)
        *poffMatchingPattern = RTSTR_MAX;
    return false;
}
