/*
 * Simple wildcard patterns over bytes: '*' matches any run of bytes, '?'
 * exactly one byte, every other byte itself.
 *
 * One matcher serves all three entry points; it works within a length limit
 * on both the pattern and the string, where the limit reads like a
 * terminator.  At a '*' it tries every place where the next literal byte of
 * the pattern occurs in the string and matches the rest from there; each
 * level of that recursion consumes a '*', so its depth is bounded by the
 * pattern length.  The multi form splits a list of patterns at '|'.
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
    for (;;)
    {
        char chPattern = rtStrPatternPeek(pszPattern, cchPattern);
        char const chString = rtStrPatternPeek(pszString, cchString);
        if (chPattern == '\0')
            return chString == '\0';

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

            /* chPattern is now a literal byte: try each place it occurs. */
            pszPattern++;
            cchPattern--;
            for (;;)
            {
                char const ch = rtStrPatternPeek(pszString, cchString);
                if (ch == chPattern && rtStrPatternMatch(pszPattern, cchPattern, pszString + 1, cchString - 1))
                    return true;
                if (ch == '\0')
                    return false;
                pszString++;
                cchString--;
            }
        }

        if (chPattern == '?')
        {
            if (chString == '\0')
                return false;
        }
        else if (chPattern != chString)
            return false;
        pszPattern++;
        cchPattern--;
        pszString++;
        cchString--;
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
