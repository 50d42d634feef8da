/*
 * The "container" debug interpreter: an in-memory store of segments,
 * symbols and source lines that callers fill by hand and query by ordinal,
 * name or address.  Symbols live in a string space by name, in one range
 * tree per segment (or the absolute tree) by address, and in an ordinal
 * tree; lines in one tree per segment by offset and in an ordinal tree.
 * Every name is an entry of the modules' shared string cache.  The module's
 * critical section is held around every call.
 */
#include "internal/dbgmod.h"

#include <nelk/avl.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/memcache.h>
#include <nelk/strspace.h>

#include <string.h>


/** A symbol. */
typedef struct RTDBGMODCTNSYMBOL
{
    /** Range [start, last] within the segment (or absolute). */
    AVLRUINTPTRNODECORE     AddrCore;
    /** Name node; the string is a string-cache entry. */
    RTSTRSPACECORE          NameCore;
    /** Ordinal node. */
    AVLU32NODECORE          OrdinalCore;
    // Index into paSegs, or RTDBGSEGIDX_ABS for a symbol kept in AbsAddrTree. It is an index and
    // not a pointer because paSegs can move when it grows.
    uint32_t                iSeg;
    uint32_t                fFlags;
    // Size after clipping to the segment. It can be 0, although the range in AddrCore still covers
    // one byte then, so the size has to be read from here and not worked out from the range.
    uint64_t                cb;
} RTDBGMODCTNSYMBOL;
typedef RTDBGMODCTNSYMBOL *PRTDBGMODCTNSYMBOL;

/** A source line, allocated from the container's line cache. */
typedef struct RTDBGMODCTNLINE
{
    /** Keyed by segment offset. */
    AVLUINTPTRNODECORE      AddrCore;
    /** Ordinal node. */
    AVLU32NODECORE          OrdinalCore;
    /** File name (string cache). */
    const char             *pszFile;
    uint32_t                uLineNo;
    // Index into paSegs. Lines have no absolute form, so this is a real segment index.
    uint32_t                iSeg;
} RTDBGMODCTNLINE;
typedef RTDBGMODCTNLINE *PRTDBGMODCTNLINE;

/** A segment. */
typedef struct RTDBGMODCTNSEGMENT
{
    // Root of the symbols in this segment, keyed by offset. This tree is the one that
    // SymbolRemoveAll walks to free the records.
    AVLRUINTPTRTREE         SymAddrTree;
    // Root of the lines in this segment. The records are also linked into LineOrdinalTree and are
    // freed through that tree, so this root is just cleared on removal.
    AVLUINTPTRTREE          LineAddrTree;
    uint64_t                uRva;
    // Size in bytes. Zero is allowed and decides which of the two by-RVA index arrays the segment
    // is listed in.
    uint64_t                cb;
    uint32_t                fFlags;
    /** Name (string cache). */
    const char             *pszName;
} RTDBGMODCTNSEGMENT;
typedef RTDBGMODCTNSEGMENT *PRTDBGMODCTNSEGMENT;

/** The container: the module's debug-interpreter private data. */
typedef struct RTDBGMODCTN
{
    // Symbol names across all segments and the absolute symbols together, so a name can occur once
    // in the whole container.
    RTSTRSPACE              Names;
    AVLRUINTPTRTREE         AbsAddrTree;
    // The same symbol records as in Names and the address trees, linked through OrdinalCore. A
    // symbol must be in all three structures or in none.
    AVLU32TREE              SymbolOrdinalTree;
    AVLU32TREE              LineOrdinalTree;
    // Array indexed by segment number. Growing it can move it, so a segment pointer must not be
    // kept across an addition.
    PRTDBGMODCTNSEGMENT     paSegs;
    uint32_t                cSegs;
    /** Room in paSegs and in the two index arrays. */
    uint32_t                cSegsAlloc;
    /** Indexes of the segments with bytes, by RVA: they never overlap, so an RVA is in at most
     *  one and the one to look at is found by halving. */
    uint32_t               *paiSegsByRva;
    // Entries in use in paiSegsByRva. Together with cEmptySegs it adds up to cSegs, since each
    // segment is listed in exactly one of the arrays.
    uint32_t                cSegsByRva;
    /** Indexes of the empty segments, by RVA. */
    uint32_t               *paiEmptySegsByRva;
    uint32_t                cEmptySegs;
    // Image size: the highest last byte of a segment plus one, where an empty segment counts as
    // one byte. It is 0 without segments and is capped at UINT64_MAX.
    uint64_t                cb;
    // Ordinal for the next symbol, and also the symbol count: ordinals start at 0, advance only on
    // success and go back to 0 when all symbols are removed.
    uint32_t                iNextSymbolOrdinal;
    // Same double role for lines: next ordinal and current count.
    uint32_t                iNextLineOrdinal;
    // Fixed-size allocator for the line records. It must outlive every line, as records are
    // returned to it one by one.
    RTMEMCACHE              hLineNumAllocator;
} RTDBGMODCTN;
typedef RTDBGMODCTN *PRTDBGMODCTN;

// Valid from the moment rtDbgModContainerCreate sets pvDbgPriv until rtDbgModContainer_Close
// clears it.
#define CTN(pMod)   ((PRTDBGMODCTN)(pMod)->pvDbgPriv)

/** Symbol record from its ordinal node. */
static PRTDBGMODCTNSYMBOL rtDbgModCtnSymFromOrdinal(PAVLU32NODECORE pCore)
{
    return (PRTDBGMODCTNSYMBOL)((uint8_t *)pCore - RT_UOFFSETOF(RTDBGMODCTNSYMBOL, OrdinalCore));
}

/** Symbol record from its name node. */
static PRTDBGMODCTNSYMBOL rtDbgModCtnSymFromName(PRTSTRSPACECORE pCore)
{
    return (PRTDBGMODCTNSYMBOL)((uint8_t *)pCore - RT_UOFFSETOF(RTDBGMODCTNSYMBOL, NameCore));
}

/** Line record from its ordinal node. */
static PRTDBGMODCTNLINE rtDbgModCtnLineFromOrdinal(PAVLU32NODECORE pCore)
{
    return (PRTDBGMODCTNLINE)((uint8_t *)pCore - RT_UOFFSETOF(RTDBGMODCTNLINE, OrdinalCore));
}


/*********************************************************************************************************************************
*   Segments                                                                                                                     *
*********************************************************************************************************************************/

/** The number of segments in a by-RVA index array that start at or below @a uRva. */
static uint32_t rtDbgModCtnSegsAtOrBelow(PRTDBGMODCTN pThis, uint32_t const *paiSegs, uint32_t cSegs, uint64_t uRva)
{
    // Binary search for an upper bound: entries below iLo start at or below uRva, entries from iHi
    // on start above it. With starts 0x1000, 0x2000, 0x3000 and uRva 0x2800, iMid 1 moves iLo to
    // 2, iMid 2 moves iHi to 2, and the result is 2.
    uint32_t iLo = 0, iHi = cSegs;
    while (iLo < iHi)
    {
        // Halving the distance instead of the sum keeps the index arithmetic from overflowing.
        uint32_t const iMid = iLo + (iHi - iLo) / 2;
        // An equal start counts as "at or below". So entry result - 1 is the last candidate, and a
        // new index with an equal RVA goes in behind the existing ones.
        if (pThis->paSegs[paiSegs[iMid]].uRva <= uRva)
            iLo = iMid + 1;
        else
            iHi = iMid;
    }
    return iLo;
}

/** The segment with bytes that starts last at or below @a uRva, or NULL. */
static PRTDBGMODCTNSEGMENT rtDbgModCtnSegAtOrBelow(PRTDBGMODCTN pThis, uint64_t uRva, uint32_t *piSeg)
{
    uint32_t const i = rtDbgModCtnSegsAtOrBelow(pThis, pThis->paiSegsByRva, pThis->cSegsByRva, uRva);
    // A count of zero means every segment with bytes starts above uRva, or there are none. *piSeg
    // is left untouched then.
    if (!i)
        return NULL;
    *piSeg = pThis->paiSegsByRva[i - 1];
    return &pThis->paSegs[*piSeg];
}

/** Puts segment @a iSeg into a by-RVA index array. */
static void rtDbgModCtnIndexSeg(PRTDBGMODCTN pThis, uint32_t *paiSegs, uint32_t *pcSegs, uint32_t iSeg)
{
    // The segment's uRva must already be stored in paSegs, since the position is computed from it.
    uint32_t const i = rtDbgModCtnSegsAtOrBelow(pThis, paiSegs, *pcSegs, pThis->paSegs[iSeg].uRva);
    // Opens a gap by shifting the higher entries up one place. There is room: both arrays hold
    // cSegsAlloc entries, and the caller has made sure that cSegs is below that before adding.
    memmove(&paiSegs[i + 1], &paiSegs[i], (*pcSegs - i) * sizeof(paiSegs[0]));
    paiSegs[i] = iSeg;
    *pcSegs += 1;
}

// Translates an RVA to a segment index, with the offset returned through the optional poffSeg. An
// RVA in a gap, past the end or at an empty segment gives RTDBGSEGIDX_NIL and leaves *poffSeg
// alone.
static DECLCALLBACK(uint32_t) rtDbgModContainer_RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg)
{
    /* Only a segment with bytes can hold the RVA, and at most one does. */
    PRTDBGMODCTN pThis = CTN(pMod);
    uint32_t iSeg;
    PRTDBGMODCTNSEGMENT pSeg = rtDbgModCtnSegAtOrBelow(pThis, uRva, &iSeg);
    // The subtraction can't wrap because the segment starts at or below uRva. Comparing the offset
    // with cb also avoids computing an end address: for start 0x1000 and cb 0x200, RVA 0x11ff
    // gives offset 0x1ff and matches, while 0x1200 gives 0x200 and doesn't.
    if (pSeg && uRva - pSeg->uRva < pSeg->cb)
    {
        if (poffSeg)
            *poffSeg = uRva - pSeg->uRva;
        return iSeg;
    }
    return RTDBGSEGIDX_NIL;
}

static DECLCALLBACK(uint64_t) rtDbgModContainer_ImageSize(PRTDBGMODINT pMod)
{
    return CTN(pMod)->cb;
}

// Validates everything first, then grows the arrays, fills the next slot and enters it in the
// right index. cSegs is raised last, so a failure on the way leaves the visible segments, the
// indexes and the image size as they were.
static DECLCALLBACK(int) rtDbgModContainer_SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb,
                                                      const char *pszName, size_t cchName, uint32_t fFlags,
                                                      uint32_t *piSeg)
{
    PRTDBGMODCTN pThis = CTN(pMod);

    /*
     * Refuse overlaps; an empty segment may only touch the first or last byte of another.
     * Segments with bytes never overlap one another, so only the one starting last at or
     * below the new one's last byte can overlap it; an empty one conflicts only lying
     * strictly inside one with bytes.  (The wrap of uRva + cb is refused by the caller.)
     */
    uint64_t const uLast = uRva + (cb ? cb : 1) - 1;
    uint32_t iCur;
    PRTDBGMODCTNSEGMENT pCur = rtDbgModCtnSegAtOrBelow(pThis, uLast, &iCur);
    if (cb)
    {
        // The candidate starts at or below our last byte, so it overlaps exactly when its own last
        // byte reaches our first. Segments that merely adjoin pass: 0x1000 to 0x11ff next to one
        // starting at 0x1200.
        if (pCur && pCur->uRva + pCur->cb - 1 >= uRva)
            return VERR_DBG_SEGMENT_INDEX_CONFLICT;
        // iEmpty is the position of the first empty segment strictly above uRva, so those at our
        // first byte are skipped. If that one is also below uLast it lies strictly inside. Later
        // ones are higher still and needn't be looked at.
        uint32_t const iEmpty = rtDbgModCtnSegsAtOrBelow(pThis, pThis->paiEmptySegsByRva, pThis->cEmptySegs, uRva);
        if (iEmpty < pThis->cEmptySegs && pThis->paSegs[pThis->paiEmptySegsByRva[iEmpty]].uRva < uLast)
            return VERR_DBG_SEGMENT_INDEX_CONFLICT;
    }
    else if (pCur && pCur->uRva < uRva && uRva < pCur->uRva + pCur->cb - 1)
        return VERR_DBG_SEGMENT_INDEX_CONFLICT;

    /* The highest last byte: the new segment's, the last one's with bytes or the last empty one. */
    uint64_t uHighest = uLast;
    if (pThis->cSegsByRva)
    {
        // The array is sorted and its segments don't overlap, so the last entry also has the
        // highest end.
        PRTDBGMODCTNSEGMENT pSeg = &pThis->paSegs[pThis->paiSegsByRva[pThis->cSegsByRva - 1]];
        uHighest = RT_MAX(uHighest, pSeg->uRva + pSeg->cb - 1);
    }
    if (pThis->cEmptySegs)
        uHighest = RT_MAX(uHighest, pThis->paSegs[pThis->paiEmptySegsByRva[pThis->cEmptySegs - 1]].uRva);

    /* Segments are numbered in order of addition. */
    if (piSeg && *piSeg != RTDBGSEGIDX_NIL && *piSeg != pThis->cSegs)
        return VERR_DBG_INVALID_SEGMENT_INDEX;

    // Both index arrays grow in step with paSegs, so one capacity describes all three: 8 at first,
    // then 16, 32 and so on.
    if (pThis->cSegs >= pThis->cSegsAlloc)
    {
        uint32_t const cNew = pThis->cSegsAlloc ? pThis->cSegsAlloc * 2 : 8;
        void *pvNew = RTMemRealloc(pThis->paSegs, sizeof(pThis->paSegs[0]) * cNew);
        if (!pvNew)
            return VERR_NO_MEMORY;
        // Each pointer is stored as soon as its reallocation succeeds, because the old block may
        // be gone. If a later one fails, the capacity stays at the old value, which all three
        // blocks still satisfy, and the next call tries again.
        pThis->paSegs = (PRTDBGMODCTNSEGMENT)pvNew;
        pvNew = RTMemRealloc(pThis->paiSegsByRva, sizeof(pThis->paiSegsByRva[0]) * cNew);
        if (!pvNew)
            return VERR_NO_MEMORY;
        pThis->paiSegsByRva = (uint32_t *)pvNew;
        pvNew = RTMemRealloc(pThis->paiEmptySegsByRva, sizeof(pThis->paiEmptySegsByRva[0]) * cNew);
        if (!pvNew)
            return VERR_NO_MEMORY;
        pThis->paiEmptySegsByRva = (uint32_t *)pvNew;
        pThis->cSegsAlloc = cNew;
    }

    // The slot lies past the segments in use, so what is written here stays invisible until cSegs
    // is raised.
    PRTDBGMODCTNSEGMENT pSeg = &pThis->paSegs[pThis->cSegs];
    pSeg->SymAddrTree  = NULL;
    pSeg->LineAddrTree = NULL;
    pSeg->uRva         = uRva;
    pSeg->cb           = cb;
    pSeg->fFlags       = fFlags;
    // Takes a string cache reference that rtDbgModContainer_RemoveAll gives back.
    pSeg->pszName      = RTStrCacheEnterN(g_hDbgModStrCache, pszName, cchName);
    if (!pSeg->pszName)
        return VERR_NO_MEMORY;

    // Nothing can fail from here on. cSegs still holds the new segment's index, so indexing and
    // reporting it must come before the increment.
    if (cb)
        rtDbgModCtnIndexSeg(pThis, pThis->paiSegsByRva, &pThis->cSegsByRva, pThis->cSegs);
    else
        rtDbgModCtnIndexSeg(pThis, pThis->paiEmptySegsByRva, &pThis->cEmptySegs, pThis->cSegs);
    if (piSeg)
        *piSeg = pThis->cSegs;
    pThis->cSegs++;
    pThis->cb = uHighest + 1;
    // A segment ending at the very last address makes the sum wrap to 0, which would read as an
    // empty image, so the size saturates.
    if (!pThis->cb)
        pThis->cb = UINT64_MAX;
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint32_t) rtDbgModContainer_SegmentCount(PRTDBGMODINT pMod)
{
    return CTN(pMod)->cSegs;
}

// Copies the segment out into the caller's descriptor, so the result stays valid after later
// additions or removals.
static DECLCALLBACK(int) rtDbgModContainer_SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    if (iSeg >= pThis->cSegs)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    PRTDBGMODCTNSEGMENT pSeg = &pThis->paSegs[iSeg];
    // The container knows RVAs but no load address, so the address field gets the all-ones value.
    pSegInfo->Address = UINT64_MAX;
    pSegInfo->uRva    = pSeg->uRva;
    pSegInfo->cb      = pSeg->cb;
    pSegInfo->fFlags  = pSeg->fFlags;
    pSegInfo->iSeg    = iSeg;
    // A name too long for the fixed buffer is cut to leave room for the terminator. The call still
    // succeeds.
    size_t cch = strlen(pSeg->pszName);
    if (cch >= sizeof(pSegInfo->szName))
        cch = sizeof(pSegInfo->szName) - 1;
    memcpy(pSegInfo->szName, pSeg->pszName, cch);
    pSegInfo->szName[cch] = '\0';
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   Symbols                                                                                                                      *
*********************************************************************************************************************************/

/** Fills a caller's symbol record from a stored symbol. */
static int rtDbgModContainerFillSymbol(PRTDBGMODCTNSYMBOL pSym, PRTDBGSYMBOL pSymInfo)
{
    // Value and offSeg are the same number: the offset within the segment, or the absolute value
    // when iSeg is RTDBGSEGIDX_ABS.
    pSymInfo->Value    = pSym->AddrCore.Key;
    pSymInfo->cb       = pSym->cb;
    pSymInfo->offSeg   = pSym->AddrCore.Key;
    pSymInfo->iSeg     = pSym->iSeg;
    pSymInfo->fFlags   = pSym->fFlags;
    pSymInfo->iOrdinal = pSym->OrdinalCore.Key;
    // SymbolAdd never sets cchString itself, so the length depends on the record having gone
    // through RTStrSpaceInsert.
    size_t cch = pSym->NameCore.cchString;
    if (cch >= sizeof(pSymInfo->szName))
        cch = sizeof(pSymInfo->szName) - 1;
    memcpy(pSymInfo->szName, pSym->NameCore.pszString, cch);
    pSymInfo->szName[cch] = '\0';
    return VINF_SUCCESS;
}

// Builds one record and links it by name, by address and by ordinal. If a step fails, the earlier
// ones are undone in reverse, so no partly linked symbol remains and the ordinal isn't used up.
static DECLCALLBACK(int) rtDbgModContainer_SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                                     uint32_t iSeg, uint64_t off, uint64_t cb, uint32_t fFlags,
                                                     uint32_t *piOrdinal)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    if (iSeg != RTDBGSEGIDX_ABS && iSeg >= pThis->cSegs)
        return VERR_DBG_INVALID_SEGMENT_INDEX;

    int rcRet = VINF_SUCCESS;
    if (iSeg != RTDBGSEGIDX_ABS)
    {
        uint64_t const cbSeg = pThis->paSegs[iSeg].cb;
        // An offset equal to the segment size is accepted, which allows a symbol marking the end
        // of the segment and symbols in empty segments.
        if (off > cbSeg)
            return VERR_DBG_INVALID_SEGMENT_OFFSET;
        // Compares with the room left rather than forming off + cb, which could wrap. In a segment
        // of 0x100 bytes, off 0xf0 with cb 0x20 is cut to 0x10 and the symbol is added with the
        // informational status VINF_DBG_ADJUSTED_SYM_SIZE.
        if (cb > cbSeg - off)
        {
            cb = cbSeg - off;
            rcRet = VINF_DBG_ADJUSTED_SYM_SIZE;
        }
    }

    PRTDBGMODCTNSYMBOL pSym = (PRTDBGMODCTNSYMBOL)RTMemAllocZ(sizeof(*pSym));
    if (!pSym)
        return VERR_NO_MEMORY;
    pSym->AddrCore.Key     = off;
    // Ranges are inclusive, so off 0x10 with cb 8 covers 0x10 to 0x17. A symbol of size 0 takes
    // the single address off, and therefore collides with another symbol covering that address.
    pSym->AddrCore.KeyLast = cb ? off + cb - 1 : off;
    pSym->OrdinalCore.Key  = pThis->iNextSymbolOrdinal;
    pSym->iSeg             = iSeg;
    pSym->cb               = cb;
    pSym->fFlags           = fFlags;

    int rc;
    pSym->NameCore.pszString = RTStrCacheEnterN(g_hDbgModStrCache, pszSymbol, cchSymbol);
    if (pSym->NameCore.pszString)
    {
        // Names are checked before addresses, so a symbol that clashes in both ways is reported as
        // a duplicate name.
        if (RTStrSpaceInsert(&pThis->Names, &pSym->NameCore))
        {
            // This points into paSegs, which is fine because nothing in this function can grow
            // that array.
            PAVLRUINTPTRTREE pAddrTree = iSeg == RTDBGSEGIDX_ABS ? &pThis->AbsAddrTree
                                       : &pThis->paSegs[iSeg].SymAddrTree;
            if (RTAvlrU64Insert(pAddrTree, &pSym->AddrCore))
            {
                if (RTAvlU32Insert(&pThis->SymbolOrdinalTree, &pSym->OrdinalCore))
                {
                    if (piOrdinal)
                        *piOrdinal = pThis->iNextSymbolOrdinal;
                    pThis->iNextSymbolOrdinal++;
                    return rcRet;
                }
                // Unwinding runs opposite to insertion: address tree, name space, string cache,
                // record. The name must leave the string space before its cache reference is
                // released, because the removal still reads the string.
                RTAvlrU64Remove(pAddrTree, pSym->AddrCore.Key);
                rc = VERR_INTERNAL_ERROR_5;
            }
            else
                rc = VERR_DBG_ADDRESS_CONFLICT;
            RTStrSpaceRemove(&pThis->Names, pSym->NameCore.pszString);
        }
        else
            rc = VERR_DBG_DUPLICATE_SYMBOL;
        RTStrCacheRelease(g_hDbgModStrCache, pSym->NameCore.pszString);
    }
    else
        rc = VERR_NO_MEMORY;
    RTMemFree(pSym);
    return rc;
}

// The next ordinal doubles as the count, since no function here removes a single symbol.
static DECLCALLBACK(uint32_t) rtDbgModContainer_SymbolCount(PRTDBGMODINT pMod)
{
    return CTN(pMod)->iNextSymbolOrdinal;
}

static DECLCALLBACK(int) rtDbgModContainer_SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal,
                                                           PRTDBGSYMBOL pSymInfo)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    // Tells an ordinal that is out of range apart from a container that has no symbols at all.
    if (iOrdinal >= pThis->iNextSymbolOrdinal)
        return pThis->iNextSymbolOrdinal ? VERR_SYMBOL_NOT_FOUND : VERR_DBG_NO_SYMBOLS;
    PAVLU32NODECORE pCore = RTAvlU32Get(&pThis->SymbolOrdinalTree, iOrdinal);
    if (!pCore)
        return VERR_SYMBOL_NOT_FOUND;
    return rtDbgModContainerFillSymbol(rtDbgModCtnSymFromOrdinal(pCore), pSymInfo);
}

static DECLCALLBACK(int) rtDbgModContainer_SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                                        PRTDBGSYMBOL pSymInfo)
{
    // The length is not used: the lookup goes by the terminator, so pszSymbol must be
    // zero-terminated.
    RT_NOREF(cchSymbol);
    PRTSTRSPACECORE pCore = RTStrSpaceGet(&CTN(pMod)->Names, pszSymbol);
    if (!pCore)
        return VERR_SYMBOL_NOT_FOUND;
    return rtDbgModContainerFillSymbol(rtDbgModCtnSymFromName(pCore), pSymInfo);
}

// Finds the nearest symbol in one segment's tree or in the absolute tree. Neighbouring segments
// are not searched, even when this one has no match.
static DECLCALLBACK(int) rtDbgModContainer_SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off,
                                                        uint32_t fFlags, int64_t *poffDisp, PRTDBGSYMBOL pSymInfo)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    PAVLRUINTPTRTREE pAddrTree;
    if (iSeg == RTDBGSEGIDX_ABS)
        pAddrTree = &pThis->AbsAddrTree;
    else
    {
        if (iSeg >= pThis->cSegs)
            return VERR_DBG_INVALID_SEGMENT_INDEX;
        // Accepts off equal to the segment size, matching what SymbolAdd lets in.
        if (off > pThis->paSegs[iSeg].cb)
            return VERR_DBG_INVALID_SEGMENT_OFFSET;
        pAddrTree = &pThis->paSegs[iSeg].SymAddrTree;
    }

    // The search picks the nearest symbol at or below off, or at or above it when the flag is set.
    // The hit isn't checked against the symbol's size, so a caller who needs containment has to
    // compare the displacement with cb.
    PAVLRUINTPTRNODECORE pCore = RTAvlrU64GetBestFit(pAddrTree, off,
                                                     (fFlags & RTDBGSYMADDR_FLAGS_GREATER_OR_EQUAL) != 0);
    if (!pCore)
        return VERR_SYMBOL_NOT_FOUND;
    // Signed, because a symbol found above off gives a negative distance: off 0x10 and a start of
    // 0x20 yield -0x10.
    if (poffDisp)
        *poffDisp = (int64_t)(off - pCore->Key);
    // The plain cast works only while AddrCore is the first member of the record. The other two
    // nodes need the offset helpers.
    return rtDbgModContainerFillSymbol((PRTDBGMODCTNSYMBOL)pCore, pSymInfo);
}


/*********************************************************************************************************************************
*   Lines                                                                                                                        *
*********************************************************************************************************************************/

/** Fills a caller's line record from a stored line. */
static int rtDbgModContainerFillLine(PRTDBGMODCTNLINE pLine, PRTDBGLINE pLineInfo)
{
    pLineInfo->Address  = pLine->AddrCore.Key;
    pLineInfo->offSeg   = pLine->AddrCore.Key;
    pLineInfo->iSeg     = pLine->iSeg;
    pLineInfo->uLineNo  = pLine->uLineNo;
    pLineInfo->iOrdinal = pLine->OrdinalCore.Key;
    size_t cch = strlen(pLine->pszFile);
    if (cch >= sizeof(pLineInfo->szFilename))
        cch = sizeof(pLineInfo->szFilename) - 1;
    memcpy(pLineInfo->szFilename, pLine->pszFile, cch);
    pLineInfo->szFilename[cch] = '\0';
    return VINF_SUCCESS;
}

// Adds one line record to the segment's address tree and to the ordinal tree, with the same undo
// scheme as SymbolAdd. A segment offset holds at most one line, so a second line at the same
// offset is refused.
static DECLCALLBACK(int) rtDbgModContainer_LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile,
                                                   uint32_t uLineNo, uint32_t iSeg, uint64_t off, uint32_t *piOrdinal)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    if (iSeg >= pThis->cSegs)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    // Stricter than for symbols: a line must lie on a byte of the segment, so an empty segment
    // can't have lines.
    if (off >= pThis->paSegs[iSeg].cb)
        return VERR_DBG_INVALID_SEGMENT_OFFSET;

    PRTDBGMODCTNLINE pLine = (PRTDBGMODCTNLINE)RTMemCacheAlloc(pThis->hLineNumAllocator);
    if (!pLine)
        return VERR_NO_MEMORY;
    // The cache is created without a constructor and may hand back a record used before, so old
    // tree links have to be wiped.
    memset(pLine, 0, sizeof(*pLine));
    pLine->AddrCore.Key    = off;
    pLine->OrdinalCore.Key = pThis->iNextLineOrdinal;
    pLine->uLineNo         = uLineNo;
    pLine->iSeg            = iSeg;

    int rc;
    pLine->pszFile = RTStrCacheEnterN(g_hDbgModStrCache, pszFile, cchFile);
    if (pLine->pszFile)
    {
        if (RTAvlUIntPtrInsert(&pThis->paSegs[iSeg].LineAddrTree, &pLine->AddrCore))
        {
            if (RTAvlU32Insert(&pThis->LineOrdinalTree, &pLine->OrdinalCore))
            {
                if (piOrdinal)
                    *piOrdinal = pThis->iNextLineOrdinal;
                pThis->iNextLineOrdinal++;
                return VINF_SUCCESS;
            }
            // Takes the record out of the address tree again before it is freed, otherwise the
            // tree would keep a dangling node.
            RTAvlUIntPtrRemove(&pThis->paSegs[iSeg].LineAddrTree, off);
        }
        rc = VERR_DBG_ADDRESS_CONFLICT;
        RTStrCacheRelease(g_hDbgModStrCache, pLine->pszFile);
    }
    else
        rc = VERR_NO_MEMORY;
    RTMemCacheFree(pThis->hLineNumAllocator, pLine);
    return rc;
}

static DECLCALLBACK(uint32_t) rtDbgModContainer_LineCount(PRTDBGMODINT pMod)
{
    return CTN(pMod)->iNextLineOrdinal;
}

// Works like SymbolByOrdinal, with one status for an unknown ordinal and another for a container
// without lines.
static DECLCALLBACK(int) rtDbgModContainer_LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    if (iOrdinal >= pThis->iNextLineOrdinal)
        return pThis->iNextLineOrdinal ? VERR_DBG_LINE_NOT_FOUND : VERR_DBG_NO_LINE_NUMBERS;
    PAVLU32NODECORE pCore = RTAvlU32Get(&pThis->LineOrdinalTree, iOrdinal);
    if (!pCore)
        return VERR_DBG_LINE_NOT_FOUND;
    return rtDbgModContainerFillLine(rtDbgModCtnLineFromOrdinal(pCore), pLineInfo);
}

// Finds the closest line starting at or below off in the same segment, so an address in the middle
// of a statement maps to the line that began it. With lines at 0x10 and 0x20, off 0x18 gives the
// first one and a displacement of 8.
static DECLCALLBACK(int) rtDbgModContainer_LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off,
                                                      int64_t *poffDisp, PRTDBGLINE pLineInfo)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    if (iSeg >= pThis->cSegs)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    if (off >= pThis->paSegs[iSeg].cb)
        return VERR_DBG_INVALID_SEGMENT_OFFSET;

    PAVLUINTPTRNODECORE pCore = RTAvlUIntPtrGetBestFit(&pThis->paSegs[iSeg].LineAddrTree, off, false /*fAbove*/);
    // The choice of status looks at the whole container: if lines exist only in other segments,
    // the result is "not found" and not "no line numbers".
    if (!pCore)
        return pThis->iNextLineOrdinal ? VERR_DBG_LINE_NOT_FOUND : VERR_DBG_NO_LINE_NUMBERS;
    if (poffDisp)
        *poffDisp = (int64_t)(off - pCore->Key);
    return rtDbgModContainerFillLine((PRTDBGMODCTNLINE)pCore, pLineInfo);
}


/*********************************************************************************************************************************
*   Removal, creation and closing                                                                                                *
*********************************************************************************************************************************/

/** Line tear-down callback: releases the file name and gives the record back to the cache. */
static int rtDbgModContainerFreeLine(PAVLU32NODECORE pCore, void *pvUser)
{
    PRTDBGMODCTN     pThis = (PRTDBGMODCTN)pvUser;
    PRTDBGMODCTNLINE pLine = rtDbgModCtnLineFromOrdinal(pCore);
    RTStrCacheRelease(g_hDbgModStrCache, pLine->pszFile);
    pLine->pszFile = NULL;
    RTMemCacheFree(pThis->hLineNumAllocator, pLine);
    // Zero tells the tree walk to go on to the next node.
    return 0;
}

/** Symbol tear-down callback: releases the name and frees the record. */
static int rtDbgModContainerFreeSymbol(PAVLRUINTPTRNODECORE pCore, void *pvUser)
{
    RT_NOREF(pvUser);
    PRTDBGMODCTNSYMBOL pSym = (PRTDBGMODCTNSYMBOL)pCore;
    // The name goes first, while the record holding the pointer still exists.
    RTStrCacheRelease(g_hDbgModStrCache, pSym->NameCore.pszString);
    pSym->NameCore.pszString = NULL;
    RTMemFree(pSym);
    return 0;
}

// Drops every line but keeps segments and symbols. Ordinals start from 0 again afterwards, so ones
// handed out earlier no longer identify the same lines.
DECLHIDDEN(int) rtDbgModContainer_LineRemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT
{
    PRTDBGMODCTN pThis = CTN(pMod);
    // These trees share their records with the ordinal tree. Clearing the roots is enough, and
    // destroying them as well would free each record twice.
    for (uint32_t iSeg = 0; iSeg < pThis->cSegs; iSeg++)
        pThis->paSegs[iSeg].LineAddrTree = NULL;
    RTAvlU32Destroy(&pThis->LineOrdinalTree, rtDbgModContainerFreeLine, pThis);
    pThis->LineOrdinalTree  = NULL;
    pThis->iNextLineOrdinal = 0;
    return VINF_SUCCESS;
}

// Drops every symbol but keeps segments and lines, and restarts the ordinals at 0.
DECLHIDDEN(int) rtDbgModContainer_SymbolRemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT
{
    PRTDBGMODCTN pThis = CTN(pMod);
    for (uint32_t iSeg = 0; iSeg < pThis->cSegs; iSeg++)
    {
        // Each symbol is in exactly one address tree, so walking the segments' trees and then the
        // absolute tree frees every record once.
        RTAvlrU64Destroy(&pThis->paSegs[iSeg].SymAddrTree, rtDbgModContainerFreeSymbol, NULL);
        pThis->paSegs[iSeg].SymAddrTree = NULL;
    }
    RTAvlrU64Destroy(&pThis->AbsAddrTree, rtDbgModContainerFreeSymbol, NULL);
    pThis->AbsAddrTree        = NULL;
    // The nodes of the name space and the ordinal tree were part of the records just freed, so the
    // roots are reset without being walked.
    pThis->Names              = NULL;
    pThis->SymbolOrdinalTree  = NULL;
    pThis->iNextSymbolOrdinal = 0;
    return VINF_SUCCESS;
}

// Empties the container for reuse. The arrays and the line cache stay allocated, so cSegsAlloc
// remains correct and later additions can use the same room.
DECLHIDDEN(int) rtDbgModContainer_RemoveAll(PRTDBGMODINT pMod) RT_NOEXCEPT
{
    PRTDBGMODCTN pThis = CTN(pMod);
    // Lines and symbols must go while cSegs is still set, because both removals use it to reach
    // the trees in the segments.
    rtDbgModContainer_LineRemoveAll(pMod);
    rtDbgModContainer_SymbolRemoveAll(pMod);
    for (uint32_t iSeg = 0; iSeg < pThis->cSegs; iSeg++)
    {
        RTStrCacheRelease(g_hDbgModStrCache, pThis->paSegs[iSeg].pszName);
        pThis->paSegs[iSeg].pszName = NULL;
    }
    pThis->cSegs      = 0;
    pThis->cSegsByRva = 0;
    pThis->cEmptySegs = 0;
    pThis->cb         = 0;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModContainer_Close(PRTDBGMODINT pMod)
{
    PRTDBGMODCTN pThis = CTN(pMod);
    /* Lines first, so their file names go back to the shared cache before the line cache is destroyed. */
    rtDbgModContainer_RemoveAll(pMod);
    // Must follow the removal above, since freeing a line hands its record back to this cache.
    RTMemCacheDestroy(pThis->hLineNumAllocator);
    pThis->hLineNumAllocator = NIL_RTMEMCACHE;
    RTMemFree(pThis->paSegs);
    pThis->paSegs = NULL;
    RTMemFree(pThis->paiSegsByRva);
    RTMemFree(pThis->paiEmptySegsByRva);
    RTMemFree(pThis);
    pMod->pvDbgPriv = NULL;
    return VINF_SUCCESS;
}

// A container has no file format to recognise, so opening is always refused. Instances come from
// rtDbgModContainerCreate instead.
static DECLCALLBACK(int) rtDbgModContainer_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RT_NOREF(pMod, enmArch);
    return VERR_INTERNAL_ERROR_5;
}

// The entries are positional, so their order has to follow the declaration of RTDBGMODDBGOPS. The
// names in the comments are not checked by the compiler.
const RTDBGMODDBGOPS g_rtDbgModVtDbgContainer =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           0,
    /*.pszName = */             "container",
    /*.pfnTryOpen = */          rtDbgModContainer_TryOpen,
    /*.pfnClose = */            rtDbgModContainer_Close,
    /*.pfnRvaToSegOff = */      rtDbgModContainer_RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModContainer_ImageSize,
    /*.pfnSegmentAdd = */       rtDbgModContainer_SegmentAdd,
    /*.pfnSegmentCount = */     rtDbgModContainer_SegmentCount,
    /*.pfnSegmentByIndex = */   rtDbgModContainer_SegmentByIndex,
    /*.pfnSymbolAdd = */        rtDbgModContainer_SymbolAdd,
    /*.pfnSymbolCount = */      rtDbgModContainer_SymbolCount,
    /*.pfnSymbolByOrdinal = */  rtDbgModContainer_SymbolByOrdinal,
    /*.pfnSymbolByName = */     rtDbgModContainer_SymbolByName,
    /*.pfnSymbolByAddr = */     rtDbgModContainer_SymbolByAddr,
    /*.pfnLineAdd = */          rtDbgModContainer_LineAdd,
    /*.pfnLineCount = */        rtDbgModContainer_LineCount,
    /*.pfnLineByOrdinal = */    rtDbgModContainer_LineByOrdinal,
    /*.pfnLineByAddr = */       rtDbgModContainer_LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};

// Makes the module use an empty container. With a nonzero cbSeg it also gets one segment named
// "default" at RVA 0. On failure both module fields end up NULL and nothing stays allocated.
DECLHIDDEN(int) rtDbgModContainerCreate(PRTDBGMODINT pMod, uint64_t cbSeg) RT_NOEXCEPT
{
    // Zeroed memory is a valid empty container: NULL roots and arrays, zero counts and ordinals
    // starting at 0.
    PRTDBGMODCTN pThis = (PRTDBGMODCTN)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    // Set before the first segment is added, because SegmentAdd and Close both reach the container
    // through pvDbgPriv.
    pMod->pDbgVt    = &g_rtDbgModVtDbgContainer;
    pMod->pvDbgPriv = pThis;

    int rc = RTMemCacheCreate(&pThis->hLineNumAllocator, sizeof(RTDBGMODCTNLINE), sizeof(uint64_t), UINT32_MAX,
                              NULL, NULL, NULL, 0);
    if (RT_SUCCESS(rc))
    {
        if (cbSeg)
            rc = rtDbgModContainer_SegmentAdd(pMod, 0, cbSeg, "default", sizeof("default") - 1, 0, NULL);
        if (RT_SUCCESS(rc))
            return rc;
        // Once the line cache exists, Close does the whole clean-up, including the container
        // itself. If creating the cache failed there is nothing but the structure to free.
        rtDbgModContainer_Close(pMod);
    }
    else
        RTMemFree(pThis);
    pMod->pDbgVt    = NULL;
    pMod->pvDbgPriv = NULL;
    return rc;
}
