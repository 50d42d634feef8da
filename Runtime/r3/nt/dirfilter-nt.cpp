/*
 * Directory name filters in the NT wildcard language: compiling a filter
 * (collapsing star runs, upper-casing literals, recognising the filters that
 * pass everything) and the two matchers, the plain one for filters without
 * wildcards and the general one for '*', '?' and the DOS forms '<' (DOS
 * star), '>' (DOS question mark) and '"' (DOS dot).  Matching is
 * case-insensitive by simple upper-casing of code points.
 *
 * The general matcher tries the positions a star can stop at recursively,
 * each step one level deeper, and gives up (no match) at depth 256.  A
 * (filter position, name position) pair that failed once fails again, so
 * such pairs are remembered and never retried: many stars over a long name
 * take polynomial instead of exponential time, with the same answers: a
 * failure caused by the depth limit is remembered with its depth, since the
 * same pair fails again at that depth or deeper, where less room is left.
 * Such a remembered failure still counts as one of the limit for the pairs
 * that run into it, so theirs are remembered with their depth as well.
 */
#include "r3/nt/dir-nt.h"

#include <nelk/mem.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <string.h>


/** The DOS dot. */
#define RTDIR_NT_DOS_DOT    ((RTUNICP)'"')
/** Recursion deeper than this answers no match. */
#define RTDIR_NT_MAX_DEPTH  256

namespace
{

/** The state of one general match; name positions are byte offsets. */
struct RTDIRNTMATCH
{
    PCRTUNICP       pauFilter;
    size_t          cFilter;
    const char     *pszName;
    size_t          cchName;
    /**
     * Per (filter position, name position): the smallest depth at which the
     * pair failed (0: at every depth, UINT16_MAX: not known to fail); null
     * when there was no memory for it.
     */
    uint16_t       *pau16FailDepth;
    /** How often the depth limit answered (a failure below one is not remembered). */
    uint32_t        cDepthHits;
};

bool rtDirMatchNtFilterAt(RTDIRNTMATCH *pMatch, unsigned iDepth, size_t offName, size_t iFilter);
bool rtDirMatchNtFilterDosStar(RTDIRNTMATCH *pMatch, unsigned iDepth, RTUNICP uc, size_t offCur, size_t offAfter,
                         size_t iFilter);

inline RTUNICP rtDirNtFilterAt(const RTDIRNTMATCH *pMatch, size_t iFilter)
{
    return iFilter < pMatch->cFilter ? pMatch->pauFilter[iFilter] : 0;
}

/** The code point at a name offset (0 at the end) and the offset after it; false for an invalid encoding. */
bool rtDirNtCpAt(const RTDIRNTMATCH *pMatch, size_t off, RTUNICP *puc, size_t *poffNext)
{
    if (off >= pMatch->cchName)
    {
        *puc = 0;
        *poffNext = pMatch->cchName;
        return true;
    }
    const char *psz = pMatch->pszName + off;
    if (RT_FAILURE(RTStrGetCpEx(&psz, puc)))
        return false;
    *poffNext = (size_t)(psz - pMatch->pszName);
    return true;
}

inline bool rtDirNtIsWildcard(RTUNICP uc)
{
    return uc == RTDIR_NT_DOS_DOT || uc == '*' || uc == '<' || uc == '>' || uc == '?';
}

/** Every filter character from @a iFilter on is DOS dot, '*', '<' or '>'. */
bool rtDirNtRestMatchesEmpty(const RTDIRNTMATCH *pMatch, size_t iFilter)
{
    for (; iFilter < pMatch->cFilter; iFilter++)
    {
        RTUNICP const uc = pMatch->pauFilter[iFilter];
        if (uc != RTDIR_NT_DOS_DOT && uc != '*' && uc != '<' && uc != '>')
            return false;
    }
    return true;
}

/** Skips a run of '>', '<', '*' and DOS dots. */
size_t rtDirNtSkipDosRun(const RTDIRNTMATCH *pMatch, size_t iFilter)
{
    for (;;)
    {
        RTUNICP const f = rtDirNtFilterAt(pMatch, iFilter);
        if (f != '>' && f != '<' && f != '*' && f != RTDIR_NT_DOS_DOT)
            return iFilter;
        iFilter++;
    }
}

/**
 * The star step: @a uc is the current name code point (at @a offCur, the
 * name goes on at @a offAfter), @a iFilter the filter after the '*'.
 */
bool rtDirMatchNtFilterStar(RTDIRNTMATCH *pMatch, unsigned iDepth, RTUNICP uc, size_t offCur, size_t offAfter,
                      size_t iFilter)
{
    for (;;)
    {
        RTUNICP const f = rtDirNtFilterAt(pMatch, iFilter);
        if (f == 0)
            return true;
        if (f == '*')
        {
            iFilter++;
            continue;
        }
        if (f == '?')
        {
            /* Each '?' of the run of '*' and '?' takes one name character, the current one first. */
            size_t cQuestion = 0;
            size_t iEnd = iFilter;
            for (RTUNICP f2; (f2 = rtDirNtFilterAt(pMatch, iEnd)) == '?' || f2 == '*'; iEnd++)
                if (f2 == '?')
                    cQuestion++;
            for (size_t i = 0; i < cQuestion; i++)
            {
                if (uc == 0)
                    return false;
                offCur = offAfter;
                if (!rtDirNtCpAt(pMatch, offCur, &uc, &offAfter))
                    return false;
            }
            if (rtDirNtFilterAt(pMatch, iEnd) == 0)
                return true;
            iFilter = iEnd;
            continue;
        }
        if (f == RTDIR_NT_DOS_DOT)
        {
            /* Only DOS forms and stars left: anything matches. */
            if (rtDirNtFilterAt(pMatch, rtDirNtSkipDosRun(pMatch, iFilter + 1)) == 0)
                return true;
            /* At every '.' of the rest of the name: the name after it against all of the filter after
               the DOS dot (the wildcards right behind it still count). */
            for (;;)
            {
                if (uc == 0)
                    return false;
                if (uc == '.' && rtDirMatchNtFilterAt(pMatch, iDepth + 1, offAfter, iFilter + 1))
                    return true;
                offCur = offAfter;
                if (!rtDirNtCpAt(pMatch, offCur, &uc, &offAfter))
                    return false;
            }
        }
        if (f == '<')
        {
            for (;;)
            {
                if (uc == 0)
                    return false;
                if (rtDirMatchNtFilterDosStar(pMatch, iDepth + 1, uc, offCur, offAfter, iFilter + 1))
                    return true;
                offCur = offAfter;
                if (!rtDirNtCpAt(pMatch, offCur, &uc, &offAfter))
                    return false;
            }
        }
        if (f == '>')
        {
            size_t const iNext = rtDirNtSkipDosRun(pMatch, iFilter + 1);
            if (rtDirNtFilterAt(pMatch, iNext) == 0)
                return true;
            /* Every name position after the current character, finally the current one itself. */
            for (size_t off = offAfter;;)
            {
                if (rtDirMatchNtFilterAt(pMatch, iDepth + 1, off, iNext))
                    return true;
                if (off >= pMatch->cchName)
                    break;
                RTUNICP ucSkip;
                if (!rtDirNtCpAt(pMatch, off, &ucSkip, &off))
                    return false;
            }
            return rtDirMatchNtFilterAt(pMatch, iDepth + 1, offCur, iNext);
        }
        /* A literal: at every name position whose upper-cased character equals it. */
        for (;;)
        {
            if (uc == 0)
                return false;
            if (rtUniCpMapToUpper(uc) == f && rtDirMatchNtFilterAt(pMatch, iDepth + 1, offAfter, iFilter + 1))
                return true;
            offCur = offAfter;
            if (!rtDirNtCpAt(pMatch, offCur, &uc, &offAfter))
                return false;
        }
    }
}

/** The DOS-star step: as the star step, but never beyond the name's last '.'. */
bool rtDirMatchNtFilterDosStar(RTDIRNTMATCH *pMatch, unsigned iDepth, RTUNICP uc, size_t offCur, size_t offAfter,
                         size_t iFilter)
{
    if (iDepth >= RTDIR_NT_MAX_DEPTH)
    {
        pMatch->cDepthHits++;
        return false;
    }
    /* The last '.' of the rest of the name. */
    size_t offLastDot = SIZE_MAX;
    for (size_t off = offAfter; off < pMatch->cchName; off++)
        if (pMatch->pszName[off] == '.')
            offLastDot = off;
    if (offLastDot == SIZE_MAX)
    {
        if (uc != '.')
            return rtDirMatchNtFilterStar(pMatch, iDepth, uc, offCur, offAfter, iFilter);
        offLastDot = offCur;
    }
    RTUNICP const f = rtDirNtFilterAt(pMatch, iFilter);
    if (f == 0)
        return offLastDot + 1 >= pMatch->cchName;
    if (rtDirNtIsWildcard(f))
    {
        for (size_t off = offAfter; off <= offLastDot + 1 && off <= pMatch->cchName;)
        {
            if (rtDirMatchNtFilterAt(pMatch, iDepth + 1, off, iFilter))
                return true;
            if (off >= pMatch->cchName)
                break;
            RTUNICP ucSkip;
            if (!rtDirNtCpAt(pMatch, off, &ucSkip, &off))
                return false;
        }
        return rtDirMatchNtFilterAt(pMatch, iDepth + 1, offCur, iFilter);
    }
    /* A literal: the current character and every following one up to one past the last '.'. */
    for (;;)
    {
        if (uc == 0)
            return false;
        if (rtUniCpMapToUpper(uc) == f && rtDirMatchNtFilterAt(pMatch, iDepth + 1, offAfter, iFilter + 1))
            return true;
        if (offAfter > offLastDot + 1)
            return false;
        offCur = offAfter;
        if (!rtDirNtCpAt(pMatch, offCur, &uc, &offAfter))
            return false;
        if (offCur > offLastDot + 1)
            return false;
    }
}

/** The general matcher from a name position and a filter position. */
bool rtDirMatchNtFilterAtWorker(RTDIRNTMATCH *pMatch, unsigned iDepth, size_t offName, size_t iFilter)
{
    for (;;)
    {
        RTUNICP const f = rtDirNtFilterAt(pMatch, iFilter++);
        RTUNICP uc;
        size_t const offCur = offName;
        if (!rtDirNtCpAt(pMatch, offCur, &uc, &offName))
            return false;
        switch (f)
        {
            case '?':
                if (uc == 0)
                    return false;
                break;
            case '*':
                return rtDirMatchNtFilterStar(pMatch, iDepth, uc, offCur, offName, iFilter);
            case '<':
                return rtDirMatchNtFilterDosStar(pMatch, iDepth, uc, offCur, offName, iFilter);
            case '>':
                if (uc == 0)
                    return rtDirNtRestMatchesEmpty(pMatch, iFilter);
                if (uc == '.')
                {
                    while (rtDirNtFilterAt(pMatch, iFilter) == '<' || rtDirNtFilterAt(pMatch, iFilter) == '>')
                        iFilter++;
                    RTUNICP const fNext = rtDirNtFilterAt(pMatch, iFilter);
                    if (fNext == RTDIR_NT_DOS_DOT || fNext == '.')
                        iFilter++;          /* it takes the '.' */
                    else
                        offName = offCur;   /* the '.' goes back to the name; '>' matched nothing */
                }
                break;
            case RTDIR_NT_DOS_DOT:
                if (uc == 0)
                    return rtDirNtRestMatchesEmpty(pMatch, iFilter);
                if (uc != '.')
                    return false;
                break;
            default:
                if (rtUniCpMapToUpper(uc) != f)
                    return false;
                break;
        }
        if (uc == 0)
            return true;
    }
}

bool rtDirMatchNtFilterAt(RTDIRNTMATCH *pMatch, unsigned iDepth, size_t offName, size_t iFilter)
{
    if (iDepth >= RTDIR_NT_MAX_DEPTH)
    {
        pMatch->cDepthHits++;
        return false;
    }
    uint16_t *pu16Fail = pMatch->pau16FailDepth && iFilter <= pMatch->cFilter && offName <= pMatch->cchName
                       ? &pMatch->pau16FailDepth[iFilter * (pMatch->cchName + 1) + offName] : NULL;
    if (pu16Fail && iDepth >= *pu16Fail)
    {
        /* A failure remembered at a depth above 0 came from the limit: the callers' failures do as well. */
        if (*pu16Fail)
            pMatch->cDepthHits++;
        return false;
    }
    uint32_t const cDepthHitsBefore = pMatch->cDepthHits;
    bool const fMatch = rtDirMatchNtFilterAtWorker(pMatch, iDepth, offName, iFilter);
    if (!fMatch && pu16Fail)
    {
        uint16_t const u16Depth = pMatch->cDepthHits == cDepthHitsBefore ? 0 : (uint16_t)iDepth;
        if (u16Depth < *pu16Fail)
            *pu16Fail = u16Depth;
    }
    return fMatch;
}

} /* anonymous namespace */


DECLHIDDEN(PFNRTDIRFILTER) rtDirCompileNtFilter(PRTDIRINTERNAL pDir) RT_NOEXCEPT
{
    PRTUNICP const pau = pDir->puszFilter;
    if (pDir->cucFilter == 1 && pau[0] == '*')
        return NULL;
    static const RTUNICP s_auDosStarDotDot[4] = { '<', RTDIR_NT_DOS_DOT, '.', '>' };
    if (pDir->cucFilter == 3 && memcmp(pau, s_auDosStarDotDot, 3 * sizeof(RTUNICP)) == 0)
        return NULL;

    bool fWildcards = false;
    size_t iDst = 0;
    for (size_t iSrc = 0; iSrc < pDir->cucFilter; iSrc++)
    {
        RTUNICP const uc = pau[iSrc];
        if (uc == '*')
        {
            fWildcards = true;
            if (iDst > 0 && pau[iDst - 1] == '*')
                continue;
            pau[iDst++] = uc;
        }
        else if (uc == '?' || uc == '>' || uc == '<' || uc == RTDIR_NT_DOS_DOT)
        {
            fWildcards = true;
            pau[iDst++] = uc;
        }
        else
            pau[iDst++] = rtUniCpMapToUpper(uc);
    }
    pau[iDst] = 0;
    pDir->cucFilter = iDst;
    return fWildcards ? rtDirMatchNtFilter : rtDirMatchNtFilterPlain;
}


DECLHIDDEN(bool) rtDirMatchNtFilterPlain(PRTDIRINTERNAL pDir, const char *pszName) RT_NOEXCEPT
{
    size_t i = 0;
    for (;;)
    {
        RTUNICP uc;
        if (RT_FAILURE(RTStrGetCpEx(&pszName, &uc)))
            return false;
        RTUNICP const f = i < pDir->cucFilter ? pDir->puszFilter[i] : 0;
        if (uc == 0)
            return f == 0;
        if (rtUniCpMapToUpper(uc) != f)
            return false;
        i++;
    }
}


DECLHIDDEN(bool) rtDirMatchNtFilter(PRTDIRINTERNAL pDir, const char *pszName) RT_NOEXCEPT
{
    RTDIRNTMATCH Match;
    Match.pauFilter  = pDir->puszFilter;
    Match.cFilter    = pDir->cucFilter;
    Match.pszName    = pszName;
    Match.cchName    = strlen(pszName);
    Match.cDepthHits = 0;
    size_t const cPairs = (Match.cFilter + 1) * (Match.cchName + 1);
    Match.pau16FailDepth = (uint16_t *)RTMemTmpAlloc(cPairs * sizeof(uint16_t));
    if (Match.pau16FailDepth)
        memset(Match.pau16FailDepth, 0xff, cPairs * sizeof(uint16_t));
    bool const fMatch = rtDirMatchNtFilterAt(&Match, 0, 0, 0);
    RTMemTmpFree(Match.pau16FailDepth);
    return fMatch;
}
