/*
 * Path comparison the DOS way: RTPathCompare and RTPathStartsWith.
 *
 * Both walk the strings by code point; code points that differ are compared
 * again after folding, '\' as '/' and everything else through the exported
 * upper-case table, so "C:\Dir/a" and "c:/dir\A" are the same path.  The
 * prefix form stops with a match at the end of the prefix; RTPathStartsWith
 * then also demands that the match ends at a component boundary.
 */
#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include "path-internal.h"

#include <cstring>

/** Reads the next code point (ASCII directly); false on a decoding error. */
static bool rtPathCmpNextCp(const char **ppsz, RTUNICP *pCp)
{
    unsigned char const uch = (unsigned char)**ppsz;
    if (uch < 0x80)
    {
        *pCp = uch;
        (*ppsz)++;
        return true;
    }
    return RT_SUCCESS(RTStrGetCpExInternal(ppsz, pCp));
}

/**
 * Folds a code point for comparison: '\' becomes '/', others go to upper
 * case.  The upper-case table maps ASCII as 'a'-'z' to 'A'-'Z' and leaves the
 * rest, so ASCII is folded here without walking it.
 */
static inline RTUNICP rtPathCmpFold(RTUNICP Cp)
{
    if (Cp == '\\')
        return '/';
    if (Cp < 0x80)
        return Cp >= 'a' && Cp <= 'z' ? Cp - 0x20 : Cp;
    return rtUniCpMapToUpper(Cp);
}

/** The comparison of both functions; with @a fPrefix the end of the second string is a match. */
static int rtPathCompareWorker(const char *pszPath1, const char *pszPath2, bool fPrefix)
{
    if (pszPath1 == pszPath2)
        return 0;
    if (!pszPath1)
        return -1;
    if (!pszPath2)
        return 1;

    for (;;)
    {
        /* Two ASCII bytes other than the terminator are their own code points
           and are settled here without decoding: most of two paths being
           compared is such bytes. */
        unsigned char const uch1 = (unsigned char)*pszPath1;
        unsigned char const uch2 = (unsigned char)*pszPath2;
        if (uch1 - 1U < 0x7fU && uch2 - 1U < 0x7fU)
        {
            pszPath1++;
            pszPath2++;
            if (uch1 == uch2)
                continue;
            RTUNICP const CpFolded1 = rtPathCmpFold(uch1);
            RTUNICP const CpFolded2 = rtPathCmpFold(uch2);
            if (CpFolded1 != CpFolded2)
                return CpFolded1 > CpFolded2 ? 1 : -1;
            continue;
        }

        /* The decoder moves copies, so that the two cursors stay in registers. */
        RTUNICP Cp1, Cp2;
        const char *pszNext1 = pszPath1;
        const char *pszNext2 = pszPath2;
        if (!rtPathCmpNextCp(&pszNext1, &Cp1))
            return -1;
        if (!rtPathCmpNextCp(&pszNext2, &Cp2))
            return 1;
        pszPath1 = pszNext1;
        pszPath2 = pszNext2;
        if (Cp2 == 0 && fPrefix)
            return 0;
        if (Cp1 == Cp2)
        {
            if (Cp1 == 0)
                return 0;
            continue;
        }
        Cp1 = rtPathCmpFold(Cp1);
        Cp2 = rtPathCmpFold(Cp2);
        if (Cp1 != Cp2)
            return Cp1 > Cp2 ? 1 : -1;
    }
}

RTDECL(int) RTPathCompare(const char *pszPath1, const char *pszPath2) RT_NOEXCEPT
{
    return rtPathCompareWorker(pszPath1, pszPath2, false);
}

RTDECL(bool) RTPathStartsWith(const char *pszPath, const char *pszParentPath) RT_NOEXCEPT
{
    if (pszPath == pszParentPath)
        return true;
    if (!pszPath || !pszParentPath)
        return false;
    if (rtPathCompareWorker(pszPath, pszParentPath, true) != 0)
        return false;

    /* The match must end at a component boundary.  Case folding may change
       byte lengths, so make sure the path reaches the prefix's length. */
    size_t const cchParent = std::strlen(pszParentPath);
    if (RTStrNLen(pszPath, cchParent) < cchParent)
        return false;
    char const chNext = pszPath[cchParent];
    if (chNext == '\0' || rtPathIsSlash(chNext))
        return true;
    return cchParent > 0 && rtPathIsSlash(pszParentPath[cchParent - 1]) && rtPathIsSlash(pszPath[cchParent - 1]);
}
