/*
 * Deferred debug and image interpreters: a module created with deferred
 * loading gets the "deferred" debug interpreter (and the "deferred" image
 * interpreter when it has no image yet).  They remember how to load the
 * module; the first operation needing real data runs the loader, which
 * installs the real interpreters, and continues on them.  When loading
 * fails they stay and answer with placeholder data (one segment "LATER",
 * the symbols "DeferredStart" and "DeferredLast") where an answer must be
 * given, and with VERR_DBG_DEFERRED_LOAD_FAILED otherwise; only an explicit
 * TryOpen tries again.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <string.h>


/** Drops one reference to the record; the last one releases the configuration and frees it. */
static void rtDbgModDeferredRelease(PRTDBGMODDEFERRED pThis)
{
    // The atomic subtraction returns the new count, so exactly one caller sees zero and frees the
    // record, even when two sides let go at the same time.
    if (__atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST) == 0)
    {
        RTDbgCfgRelease(pThis->hDbgCfg);
        pThis->hDbgCfg = NIL_RTDBGCFG;
        RTMemFree(pThis);
    }
}


/**
 * Runs the loader of a deferred module once (or again when forced), under
 * the module's critical section.  On success the real interpreters are
 * installed; on failure the deferred ones are put back and the failure is
 * remembered in the module's flags.
 */
static int rtDbgModDeferredDoIt(PRTDBGMODINT pMod, bool fForced)
{
    // Held across the whole exchange, loader call included, so another thread entering here cannot
    // find the tables half swapped. Forwarded operations run after it is left.
    RTCritSectEnter(&pMod->CritSect);
    int rc;
    // A remembered failure is answered without calling the loader, so a module whose file is
    // missing does not cost a new search on each operation. Only the two TryOpen slots pass
    // fForced.
    if ((pMod->fFlags & RTDBGMOD_F_DEFERRED_FAILED) && !fForced)
        rc = VERR_DBG_DEFERRED_LOAD_FAILED;
    else
    {
        // Each side is tested on its own, because a module created with an image already present
        // has only its debug side deferred. The results are kept since the pointers are cleared
        // before the loader runs.
        bool const fDbg = pMod->pDbgVt == &g_rtDbgModVtDbgDeferred;
        bool const fImg = pMod->pImgVt == &g_rtDbgModVtImgDeferred;
        if (!fDbg && !fImg)
            rc = VERR_INTERNAL_ERROR_5;
        else
        {
            // When both sides are deferred they share one record, so either pointer will do.
            PRTDBGMODDEFERRED pThis = (PRTDBGMODDEFERRED)(fDbg ? pMod->pvDbgPriv : pMod->pvImgPriv);
            if (fDbg)
            {
                // Cleared so that a non-NULL table after the loader returns means the loader
                // installed it. Until then the record can be reached only through pThis, which is
                // why it is passed to the loader.
                pMod->pDbgVt    = NULL;
                pMod->pvDbgPriv = NULL;
            }
            if (fImg)
            {
                pMod->pImgVt    = NULL;
                pMod->pvImgPriv = NULL;
            }

            // The call that runs a failing loader returns the loader's own status; later unforced
            // calls return VERR_DBG_DEFERRED_LOAD_FAILED instead.
            rc = pThis->pfnDeferred(pMod, pThis);
            // Only the debug side is demanded. A loader may succeed and leave pImgVt NULL, which
            // rtDbgModDeferredImgLoaded turns into an error before anything is forwarded.
            if (RT_SUCCESS(rc) && fDbg && !pMod->pDbgVt)
                rc = VERR_DBG_MOD_IPE;      /* the loader must install a debug interpreter */
            if (RT_SUCCESS(rc))
            {
                // The failure flag goes too, since a forced retry may succeed after an earlier
                // failure.
                pMod->fFlags &= ~(RTDBGMOD_F_DEFERRED | RTDBGMOD_F_DEFERRED_FAILED);
                // One reference is dropped for each side that pointed at the record. With both
                // sides deferred the count goes 2, 1, 0 and the record is freed at the second
                // call, so pThis must not be used after this block.
                rtDbgModDeferredRelease(pThis);
                if (fDbg && fImg)
                    rtDbgModDeferredRelease(pThis);
            }
            else
            {
                /* Whatever a failing loader left on the deferred sides is closed, then the
                   deferred tables go back so the record is neither lost nor released. */
                pMod->fFlags |= RTDBGMOD_F_DEFERRED_FAILED;
                // Only sides that were deferred on entry are restored; an image interpreter that
                // was there before the load is left alone.
                if (fDbg)
                {
                    // The close must come before the table and private pointer are overwritten,
                    // because the interpreter being closed finds its own data through pMod. No
                    // reference is taken when the record goes back: the one the side held was
                    // never dropped.
                    if (pMod->pDbgVt)
                        pMod->pDbgVt->pfnClose(pMod);
                    pMod->pDbgVt    = &g_rtDbgModVtDbgDeferred;
                    pMod->pvDbgPriv = pThis;
                }
                if (fImg)
                {
                    if (pMod->pImgVt)
                        pMod->pImgVt->pfnClose(pMod);
                    pMod->pImgVt    = &g_rtDbgModVtImgDeferred;
                    pMod->pvImgPriv = pThis;
                }
            }
        }
    }
    RTCritSectLeave(&pMod->CritSect);
    return rc;
}


/** Loads for a debug slot: true when the real debug interpreter is there to forward to. */
static bool rtDbgModDeferredDbgLoaded(PRTDBGMODINT pMod, int *prc)
{
    // Not forced, so ordinary operations try the loader once and then live with the result.
    int rc = rtDbgModDeferredDoIt(pMod, false);
    // Forwarding to the deferred table again would come straight back here and recurse without
    // end, so a successful load is still checked for a real table.
    if (RT_SUCCESS(rc) && (!pMod->pDbgVt || pMod->pDbgVt == &g_rtDbgModVtDbgDeferred))
        rc = VERR_INTERNAL_ERROR_5;
    *prc = rc;
    return RT_SUCCESS(rc);
}

/** Loads for an image slot: true when the real image interpreter is there to forward to. */
static bool rtDbgModDeferredImgLoaded(PRTDBGMODINT pMod, int *prc)
{
    int rc = rtDbgModDeferredDoIt(pMod, false);
    // This also catches a load that installed a debug interpreter but no image one, where
    // forwarding would go through a NULL table.
    if (RT_SUCCESS(rc) && (!pMod->pImgVt || pMod->pImgVt == &g_rtDbgModVtImgDeferred))
        rc = VERR_INTERNAL_ERROR_5;
    *prc = rc;
    return RT_SUCCESS(rc);
}


/*
 * The debug interpreter "deferred".
 */

/** The image size recorded for a module whose debug side is deferred. */
static uint64_t rtDbgModDeferredDbgImageSize(PRTDBGMODINT pMod)
{
    // Valid only while pvDbgPriv still holds the deferred record. The placeholder answers rely on
    // a failed load having put it back.
    return ((PRTDBGMODDEFERRED)pMod->pvDbgPriv)->cbImage;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RT_NOREF(enmArch);
    // Forced, so this is the way to retry after a failure, for instance once the file has become
    // available. The architecture is not handed to the loader.
    return rtDbgModDeferredDoIt(pMod, true /*fForced*/);
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_Close(PRTDBGMODINT pMod)
{
    // Gives up the debug side's reference only. If the image side is deferred as well, the record
    // lives on until that side is closed or replaced.
    rtDbgModDeferredRelease((PRTDBGMODDEFERRED)pMod->pvDbgPriv);
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint32_t) rtDbgModDeferredDbg_RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg)
{
    int rc;
    // The table pointer has to be read again after the load, since the loader has replaced the one
    // this call came through. The other forwarding slots follow the same pattern.
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnRvaToSegOff(pMod, uRva, poffSeg);
    // The return type has no room for a status, so the index of the placeholder segment is given.
    return 0;
}

static DECLCALLBACK(uint64_t) rtDbgModDeferredDbg_ImageSize(PRTDBGMODINT pMod)
{
    // Answered from the size given at creation, so asking for the size never triggers a load.
    return rtDbgModDeferredDbgImageSize(pMod);
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb,
                                                       const char *pszName, size_t cchName, uint32_t fFlags,
                                                       uint32_t *piSeg)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSegmentAdd(pMod, uRva, cb, pszName, cchName, fFlags, piSeg);
    // Nothing can be added to the placeholder data, so the load status is passed on. The same
    // holds for adding symbols and lines.
    return rc;
}

static DECLCALLBACK(uint32_t) rtDbgModDeferredDbg_SegmentCount(PRTDBGMODINT pMod)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSegmentCount(pMod);
    // Must agree with rtDbgModDeferredDbg_SegmentByIndex, which accepts index 0 alone after a
    // failed load.
    return 1;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSegmentByIndex(pMod, iSeg, pSegInfo);
    if (iSeg != 0)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    pSegInfo->Address = 0;
    pSegInfo->uRva    = 0;
    // The single segment starts at RVA 0 and spans the recorded image size, so an offset in it
    // equals the RVA.
    pSegInfo->cb      = rtDbgModDeferredDbgImageSize(pMod);
    pSegInfo->fFlags  = 0;
    pSegInfo->iSeg    = 0;
    memcpy(pSegInfo->szName, "LATER", sizeof("LATER"));
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                                      uint32_t iSeg, uint64_t off, uint64_t cb, uint32_t fFlags,
                                                      uint32_t *piOrdinal)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSymbolAdd(pMod, pszSymbol, cchSymbol, iSeg, off, cb, fFlags, piOrdinal);
    return rc;
}

static DECLCALLBACK(uint32_t) rtDbgModDeferredDbg_SymbolCount(PRTDBGMODINT pMod)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSymbolCount(pMod);
    // Matches the ordinals 0 and 1 that rtDbgModDeferredDbg_SymbolByOrdinal accepts, so a loop
    // over the count meets no missing symbol.
    return 2;
}

/** Fills one of the two placeholder symbols: 0 "DeferredStart", 1 "DeferredLast". */
static void rtDbgModDeferredPlaceholderSym(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo)
{
    uint64_t const cbImage = rtDbgModDeferredDbgImageSize(pMod);
    pSymInfo->iSeg     = 0;
    pSymInfo->fFlags   = 0;
    pSymInfo->iOrdinal = iOrdinal;
    if (iOrdinal == 0)
    {
        pSymInfo->Value  = 0;
        pSymInfo->cb     = cbImage;
        pSymInfo->offSeg = 0;
        memcpy(pSymInfo->szName, "DeferredStart", sizeof("DeferredStart"));
    }
    else
    {
        // The last byte of the image: with cbImage 0x1000 both Value and offSeg become 0xfff. They
        // are equal because the placeholder segment begins at 0.
        pSymInfo->Value  = cbImage - 1;
        pSymInfo->cb     = 0;
        pSymInfo->offSeg = cbImage - 1;
        memcpy(pSymInfo->szName, "DeferredLast", sizeof("DeferredLast"));
    }
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal,
                                                            PRTDBGSYMBOL pSymInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSymbolByOrdinal(pMod, iOrdinal, pSymInfo);
    if (iOrdinal > 1)
        return VERR_SYMBOL_NOT_FOUND;
    rtDbgModDeferredPlaceholderSym(pMod, iOrdinal, pSymInfo);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                                         PRTDBGSYMBOL pSymInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSymbolByName(pMod, pszSymbol, cchSymbol, pSymInfo);
    // The length is compared first, so memcmp stays within cchSymbol bytes and the name needs no
    // terminator. Prefixes and names in another case do not match.
    if (cchSymbol == sizeof("DeferredStart") - 1 && memcmp(pszSymbol, "DeferredStart", cchSymbol) == 0)
        rtDbgModDeferredPlaceholderSym(pMod, 0, pSymInfo);
    else if (cchSymbol == sizeof("DeferredLast") - 1 && memcmp(pszSymbol, "DeferredLast", cchSymbol) == 0)
        rtDbgModDeferredPlaceholderSym(pMod, 1, pSymInfo);
    else
        return VERR_SYMBOL_NOT_FOUND;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off,
                                                         uint32_t fFlags, int64_t *poffDisp, PRTDBGSYMBOL pSymInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnSymbolByAddr(pMod, iSeg, off, fFlags, poffDisp, pSymInfo);
    uint64_t const cbImage = rtDbgModDeferredDbgImageSize(pMod);
    // Offset 0 gives "DeferredStart" whatever the flags. With cbImage 0x1000, offset 0x10 gives
    // "DeferredStart" when fFlags is 0 and "DeferredLast" when it is 1; offsets from 0xfff up give
    // "DeferredLast" either way.
    rtDbgModDeferredPlaceholderSym(pMod, off != 0 && (off >= cbImage - 1 || fFlags == 1) ? 1 : 0, pSymInfo);
    // The unsigned difference is cast to signed, so a symbol above the address gives a negative
    // displacement: offset 0x10 against "DeferredLast" at 0xfff yields -0xfef.
    if (poffDisp)
        *poffDisp = (int64_t)(off - pSymInfo->offSeg);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile,
                                                    uint32_t uLineNo, uint32_t iSeg, uint64_t off, uint32_t *piOrdinal)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnLineAdd(pMod, pszFile, cchFile, uLineNo, iSeg, off, piOrdinal);
    return rc;
}

static DECLCALLBACK(uint32_t) rtDbgModDeferredDbg_LineCount(PRTDBGMODINT pMod)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnLineCount(pMod);
    // There are no placeholder lines, which is why the two line lookups return the load status
    // instead of made-up data.
    return 0;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnLineByOrdinal(pMod, iOrdinal, pLineInfo);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredDbg_LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off,
                                                       int64_t *poffDisp, PRTDBGLINE pLineInfo)
{
    int rc;
    if (rtDbgModDeferredDbgLoaded(pMod, &rc))
        return pMod->pDbgVt->pfnLineByAddr(pMod, iSeg, off, poffDisp, pLineInfo);
    return rc;
}

// The initialisers are positional and the member names are only comments, so the order here must
// follow the structure's declaration exactly.
const RTDBGMODDBGOPS g_rtDbgModVtDbgDeferred =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           RT_DBGTYPE_SYM,
    /*.pszName = */             "deferred",
    /*.pfnTryOpen = */          rtDbgModDeferredDbg_TryOpen,
    /*.pfnClose = */            rtDbgModDeferredDbg_Close,
    /*.pfnRvaToSegOff = */      rtDbgModDeferredDbg_RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModDeferredDbg_ImageSize,
    /*.pfnSegmentAdd = */       rtDbgModDeferredDbg_SegmentAdd,
    /*.pfnSegmentCount = */     rtDbgModDeferredDbg_SegmentCount,
    /*.pfnSegmentByIndex = */   rtDbgModDeferredDbg_SegmentByIndex,
    /*.pfnSymbolAdd = */        rtDbgModDeferredDbg_SymbolAdd,
    /*.pfnSymbolCount = */      rtDbgModDeferredDbg_SymbolCount,
    /*.pfnSymbolByOrdinal = */  rtDbgModDeferredDbg_SymbolByOrdinal,
    /*.pfnSymbolByName = */     rtDbgModDeferredDbg_SymbolByName,
    /*.pfnSymbolByAddr = */     rtDbgModDeferredDbg_SymbolByAddr,
    /*.pfnLineAdd = */          rtDbgModDeferredDbg_LineAdd,
    /*.pfnLineCount = */        rtDbgModDeferredDbg_LineCount,
    /*.pfnLineByOrdinal = */    rtDbgModDeferredDbg_LineByOrdinal,
    /*.pfnLineByAddr = */       rtDbgModDeferredDbg_LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};


/*
 * The image interpreter "deferred".
 */

static DECLCALLBACK(int) rtDbgModDeferredImg_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    RT_NOREF(enmArch);
    return rtDbgModDeferredDoIt(pMod, true /*fForced*/);
}

static DECLCALLBACK(int) rtDbgModDeferredImg_Close(PRTDBGMODINT pMod)
{
    // The counterpart of the debug side's close: it drops the reference held through pvImgPriv,
    // and the record is freed only if the debug side has let go too.
    rtDbgModDeferredRelease((PRTDBGMODDEFERRED)pMod->pvImgPriv);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_EnumDbgInfo(PRTDBGMODINT pMod, PFNRTLDRENUMDBG pfnCallback, void *pvUser)
{
    int rc;
    // The load is shared by both sides, so an image request also replaces a deferred debug
    // interpreter, and the other way round.
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnEnumDbgInfo(pMod, pfnCallback, pvUser);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_EnumSegments(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback,
                                                         void *pvUser)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnEnumSegments(pMod, pfnCallback, pvUser);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_EnumSymbols(PRTDBGMODINT pMod, uint32_t fFlags, RTLDRADDR BaseAddress,
                                                        PFNRTLDRENUMSYMS pfnCallback, void *pvUser)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnEnumSymbols(pMod, fFlags, BaseAddress, pfnCallback, pvUser);
    return rc;
}

static DECLCALLBACK(RTLDRADDR) rtDbgModDeferredImg_ImageSize(PRTDBGMODINT pMod)
{
    // Read from the image side's own pointer to the record, without loading, as the debug side may
    // already be served by something else.
    return ((PRTDBGMODDEFERRED)pMod->pvImgPriv)->cbImage;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_LinkAddressToSegOffset(PRTDBGMODINT pMod, RTLDRADDR LinkAddress,
                                                                   uint32_t *piSeg, PRTLDRADDR poffSeg)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnLinkAddressToSegOffset(pMod, LinkAddress, piSeg, poffSeg);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_RvaToSegOffset(PRTDBGMODINT pMod, RTLDRADDR Rva, uint32_t *piSeg,
                                                           PRTLDRADDR poffSeg)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnRvaToSegOffset(pMod, Rva, piSeg, poffSeg);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_MapPart(PRTDBGMODINT pMod, uint32_t iDbgInfo, RTFOFF off, size_t cb,
                                                    void const **ppvMap)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnMapPart(pMod, iDbgInfo, off, cb, ppvMap);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_UnmapPart(PRTDBGMODINT pMod, size_t cb, void const **ppvMap)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnUnmapPart(pMod, cb, ppvMap);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_ReadAt(PRTDBGMODINT pMod, uint32_t iDbgInfoHint, RTFOFF off, void *pvBuf,
                                                   size_t cb)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnReadAt(pMod, iDbgInfoHint, off, pvBuf, cb);
    return rc;
}

static DECLCALLBACK(RTLDRFMT) rtDbgModDeferredImg_GetFormat(PRTDBGMODINT pMod)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnGetFormat(pMod);
    // No status can be returned through this type, so a failed load shows up as an invalid format;
    // the architecture query likewise answers RTLDRARCH_WHATEVER.
    return RTLDRFMT_INVALID;
}

static DECLCALLBACK(RTLDRARCH) rtDbgModDeferredImg_GetArch(PRTDBGMODINT pMod)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnGetArch(pMod);
    return RTLDRARCH_WHATEVER;
}

static DECLCALLBACK(int) rtDbgModDeferredImg_QueryProp(PRTDBGMODINT pMod, RTLDRPROP enmProp, void *pvBuf, size_t cbBuf)
{
    int rc;
    if (rtDbgModDeferredImgLoaded(pMod, &rc))
        return pMod->pImgVt->pfnQueryProp(pMod, enmProp, pvBuf, cbBuf);
    return rc;
}

const RTDBGMODIMGOPS g_rtDbgModVtImgDeferred =
{
    /*.u32Magic = */                    RTDBGMODIMGOPS_MAGIC,
    /*.u32Reserved = */                 0,
    /*.pszName = */                     "deferred",
    /*.pfnTryOpen = */                  rtDbgModDeferredImg_TryOpen,
    /*.pfnClose = */                    rtDbgModDeferredImg_Close,
    /*.pfnEnumDbgInfo = */              rtDbgModDeferredImg_EnumDbgInfo,
    /*.pfnEnumSegments = */             rtDbgModDeferredImg_EnumSegments,
    /*.pfnEnumSymbols = */              rtDbgModDeferredImg_EnumSymbols,
    /*.pfnImageSize = */                rtDbgModDeferredImg_ImageSize,
    /*.pfnLinkAddressToSegOffset = */   rtDbgModDeferredImg_LinkAddressToSegOffset,
    /*.pfnRvaToSegOffset = */           rtDbgModDeferredImg_RvaToSegOffset,
    /*.pfnMapPart = */                  rtDbgModDeferredImg_MapPart,
    /*.pfnUnmapPart = */                rtDbgModDeferredImg_UnmapPart,
    /*.pfnReadAt = */                   rtDbgModDeferredImg_ReadAt,
    /*.pfnGetFormat = */                rtDbgModDeferredImg_GetFormat,
    /*.pfnGetArch = */                  rtDbgModDeferredImg_GetArch,
    /*.pfnQueryProp = */                rtDbgModDeferredImg_QueryProp,
    /*.u32EndMagic = */                 RTDBGMODIMGOPS_MAGIC
};


// Puts a module into the deferred state without running the loader. Both error returns come before
// the module is changed, so a failed call leaves it as it was.
DECLHIDDEN(int) rtDbgModDeferredCreate(PRTDBGMODINT pMod, PFNRTDBGMODDEFERRED pfnDeferred, uint64_t cbImage,
                                       RTDBGCFG hDbgCfg, size_t cbDeferred, PRTDBGMODDEFERRED *ppDeferred) RT_NOEXCEPT
{
    if (pMod->pDbgVt)
        return VERR_DBG_MOD_IPE;

    // A loader may keep its own data behind the common record by asking for more bytes; a smaller
    // request, zero included, still gets the full common part. The memory is zeroed, so such extra
    // fields start as zero.
    PRTDBGMODDEFERRED pThis = (PRTDBGMODDEFERRED)RTMemAllocZ(RT_MAX(cbDeferred, sizeof(*pThis)));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->cbImage     = cbImage;
    // One reference for each side that will point at the record: 1 when the module already has an
    // image interpreter, else 2. This must be worked out before pImgVt is set below.
    pThis->cRefs       = pMod->pImgVt ? 1 : 2;
    pThis->hDbgCfg     = hDbgCfg;
    // The record keeps its own reference to the configuration, as the load may happen long after
    // the caller has released his. rtDbgModDeferredRelease gives it back.
    if (hDbgCfg != NIL_RTDBGCFG)
        RTDbgCfgRetain(hDbgCfg);
    pThis->pfnDeferred = pfnDeferred;

    pMod->pDbgVt    = &g_rtDbgModVtDbgDeferred;
    pMod->pvDbgPriv = pThis;
    if (!pMod->pImgVt)
    {
        pMod->pImgVt    = &g_rtDbgModVtImgDeferred;
        pMod->pvImgPriv = pThis;
    }
    // A failure flag left from before would make the first operation refuse without ever calling
    // the new loader.
    pMod->fFlags = (pMod->fFlags | RTDBGMOD_F_DEFERRED) & ~RTDBGMOD_F_DEFERRED_FAILED;
    // The pointer comes without a reference of its own. It serves to fill in the loader's extra
    // fields before the first operation on the module, and is stale once a load succeeds or the
    // deferred sides are closed.
    if (ppDeferred)
        *ppDeferred = pThis;
    return VINF_SUCCESS;
}
