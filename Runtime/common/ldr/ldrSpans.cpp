/*
 * The address index of the image interpreters: address ranges, each with
 * the number of its owner (a section or segment), turned into the sorted
 * addresses at which the owner changes, so that the owner of an address is
 * found by a binary search.  Where ranges overlap, the range given first
 * owns the addresses, which lets each interpreter keep the order its own
 * walk of the sections would pick.  The conversions between addresses and
 * segment:offset pairs are asked once per line of debug information, and
 * walking every section for each would cost lines x sections steps on an
 * image of many sections.
 */
#include "internal/ldr.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <algorithm>


/** The first position at or after i that no range owns yet (runs owned already are skipped, their links shortened). */
static uint32_t rtldrSpanIdxNextFree(uint32_t *paiNext, uint32_t i) RT_NOEXCEPT
{
    uint32_t iRoot = i;
    while (paiNext[iRoot] != iRoot)
        iRoot = paiNext[iRoot];
    while (paiNext[i] != iRoot)
    {
        uint32_t const iNext = paiNext[i];
        paiNext[i] = iRoot;
        i = iNext;
    }
    return iRoot;
}


DECLHIDDEN(int) rtldrSpanIdxInit(PRTLDRSPANIDX pIdx, PCRTLDRSPAN paSpans, uint32_t cSpans) RT_NOEXCEPT
{
    pIdx->cPts      = 0;
    pIdx->pauPts    = NULL;
    pIdx->paiOwners = NULL;
    if (!cSpans)
        return VINF_SUCCESS;

    /* The places where an owner may change: each range's first address and the one behind its last. */
    size_t const cMax   = (size_t)cSpans * 2;
    uint64_t    *pauPts = (uint64_t *)RTMemAlloc(cMax * sizeof(uint64_t));
    uint32_t    *paiOwners = (uint32_t *)RTMemAlloc(cMax * sizeof(uint32_t));
    uint32_t    *paiNext = (uint32_t *)RTMemTmpAlloc((cMax + 1) * sizeof(uint32_t));
    if (!pauPts || !paiOwners || !paiNext)
    {
        RTMemFree(pauPts);
        RTMemFree(paiOwners);
        RTMemTmpFree(paiNext);
        return VERR_NO_MEMORY;
    }
    size_t cPts = 0;
    for (uint32_t i = 0; i < cSpans; i++)
    {
        pauPts[cPts++] = paSpans[i].uFirst;
        if (paSpans[i].uLast != UINT64_MAX)
            pauPts[cPts++] = paSpans[i].uLast + 1;
    }
    std::sort(pauPts, pauPts + cPts);
    cPts = (size_t)(std::unique(pauPts, pauPts + cPts) - pauPts);
    for (size_t k = 0; k <= cPts; k++)
    {
        if (k < cPts)
            paiOwners[k] = UINT32_MAX;
        paiNext[k] = (uint32_t)k;
    }

    /* In the order given, each range takes the stretches between its places that no range took before. */
    for (uint32_t i = 0; i < cSpans; i++)
    {
        uint32_t const kFirst = (uint32_t)(std::lower_bound(pauPts, pauPts + cPts, paSpans[i].uFirst) - pauPts);
        uint32_t const kEnd   = paSpans[i].uLast == UINT64_MAX ? (uint32_t)cPts
                              : (uint32_t)(std::lower_bound(pauPts, pauPts + cPts, paSpans[i].uLast + 1) - pauPts);
        for (uint32_t k = rtldrSpanIdxNextFree(paiNext, kFirst); k < kEnd; k = rtldrSpanIdxNextFree(paiNext, k))
        {
            paiOwners[k] = paSpans[i].iOwner;
            paiNext[k]   = k + 1;
        }
    }
    RTMemTmpFree(paiNext);

    pIdx->cPts      = (uint32_t)cPts;
    pIdx->pauPts    = pauPts;
    pIdx->paiOwners = paiOwners;
    return VINF_SUCCESS;
}


DECLHIDDEN(uint32_t) rtldrSpanIdxLookup(PCRTLDRSPANIDX pIdx, uint64_t uAddr) RT_NOEXCEPT
{
    uint64_t const *puAfter = std::upper_bound(pIdx->pauPts, pIdx->pauPts + pIdx->cPts, uAddr);
    if (puAfter == pIdx->pauPts)
        return UINT32_MAX;
    return pIdx->paiOwners[puAfter - pIdx->pauPts - 1];
}


DECLHIDDEN(void) rtldrSpanIdxDelete(PRTLDRSPANIDX pIdx) RT_NOEXCEPT
{
    RTMemFree(pIdx->pauPts);
    RTMemFree(pIdx->paiOwners);
    pIdx->cPts      = 0;
    pIdx->pauPts    = NULL;
    pIdx->paiOwners = NULL;
}
