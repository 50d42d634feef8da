/*
 * Forwarders shared by the debug readers that fill an in-memory container:
 * the reader's private record begins with the container's module handle, so
 * one set of operations can pass every segment, symbol and line query on to
 * the container through the public module calls.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>


/** The container module handle at the start of the reader's private record. */
static RTDBGMOD rtDbgModFwdCnt(PRTDBGMODINT pMod)
{
    return *(RTDBGMOD const *)pMod->pvDbgPriv;
}

DECLHIDDEN(uint32_t) rtDbgModFwd_RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg)
{
    return RTDbgModRvaToSegOff(rtDbgModFwdCnt(pMod), uRva, poffSeg);
}

DECLHIDDEN(int) rtDbgModFwd_SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                       size_t cchName, uint32_t fFlags, uint32_t *piSeg)
{
    RT_NOREF(cchName);
    return RTDbgModSegmentAdd(rtDbgModFwdCnt(pMod), uRva, cb, pszName, fFlags, piSeg);
}

DECLHIDDEN(uint32_t) rtDbgModFwd_SegmentCount(PRTDBGMODINT pMod)
{
    return RTDbgModSegmentCount(rtDbgModFwdCnt(pMod));
}

DECLHIDDEN(int) rtDbgModFwd_SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
{
    return RTDbgModSegmentByIndex(rtDbgModFwdCnt(pMod), iSeg, pSegInfo);
}

DECLHIDDEN(int) rtDbgModFwd_SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, uint32_t iSeg,
                                      uint64_t off, uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal)
{
    RT_NOREF(cchSymbol);
    return RTDbgModSymbolAdd(rtDbgModFwdCnt(pMod), pszSymbol, iSeg, off, cb, fFlags, piOrdinal);
}

DECLHIDDEN(uint32_t) rtDbgModFwd_SymbolCount(PRTDBGMODINT pMod)
{
    return RTDbgModSymbolCount(rtDbgModFwdCnt(pMod));
}

DECLHIDDEN(int) rtDbgModFwd_SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo)
{
    return RTDbgModSymbolByOrdinal(rtDbgModFwdCnt(pMod), iOrdinal, pSymInfo);
}

DECLHIDDEN(int) rtDbgModFwd_SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                         PRTDBGSYMBOL pSymInfo)
{
    RT_NOREF(cchSymbol);
    return RTDbgModSymbolByName(rtDbgModFwdCnt(pMod), pszSymbol, pSymInfo);
}

DECLHIDDEN(int) rtDbgModFwd_SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                         int64_t *poffDisp, PRTDBGSYMBOL pSymInfo)
{
    return RTDbgModSymbolByAddr(rtDbgModFwdCnt(pMod), iSeg, off, fFlags, poffDisp, pSymInfo);
}

DECLHIDDEN(int) rtDbgModFwd_LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile, uint32_t uLineNo,
                                    uint32_t iSeg, uint64_t off, uint32_t *piOrdinal)
{
    RT_NOREF(cchFile);
    return RTDbgModLineAdd(rtDbgModFwdCnt(pMod), pszFile, uLineNo, iSeg, off, piOrdinal);
}

DECLHIDDEN(uint32_t) rtDbgModFwd_LineCount(PRTDBGMODINT pMod)
{
    return RTDbgModLineCount(rtDbgModFwdCnt(pMod));
}

DECLHIDDEN(int) rtDbgModFwd_LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo)
{
    return RTDbgModLineByOrdinal(rtDbgModFwdCnt(pMod), iOrdinal, pLineInfo);
}

DECLHIDDEN(int) rtDbgModFwd_LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                       PRTDBGLINE pLineInfo)
{
    return RTDbgModLineByAddr(rtDbgModFwdCnt(pMod), iSeg, off, poffDisp, pLineInfo);
}

DECLHIDDEN(DECLCALLBACK(int)) rtDbgModFwd_AddImageSegment(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod);
    /* Segments without an RVA are added empty at 0; a mapped size above the contents counts. */
    bool const fHasRva = pSeg->RVA != NIL_RTLDRADDR;
    uint64_t cb = 0;
    if (fHasRva)
        cb = pSeg->cbMapped != NIL_RTLDRADDR ? RT_MAX(pSeg->cb, pSeg->cbMapped) : pSeg->cb;
    return RTDbgModSegmentAdd(*(RTDBGMOD const *)pvUser, fHasRva ? pSeg->RVA : 0, cb, pSeg->pszName, 0 /*fFlags*/, NULL);
}
