/*
 * Forwarders shared by the debug readers that fill an in-memory container:
 * the reader's private record begins with the container's module handle, so
 * one set of operations can pass every segment, symbol and line query on to
 * the container through the public module calls.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>


/** The container module handle at the start of the reader's private record. */
static DECLCALLBACK(RTDBGMOD) rtDbgModFwdCnt(PRTDBGMODINT pMod)
{
    return *(RTDBGMOD const *)pMod->pvDbgPriv;
}

typedef RTDBGMODFWD<rtDbgModFwdCnt> FWD;

DECLHIDDEN(uint32_t) rtDbgModFwd_RvaToSegOff(PRTDBGMODINT pMod, uint64_t uRva, uint64_t *poffSeg)
{ return FWD::RvaToSegOff(pMod, uRva, poffSeg); }
DECLHIDDEN(int) rtDbgModFwd_SegmentAdd(PRTDBGMODINT pMod, uint64_t uRva, uint64_t cb, const char *pszName,
                                       size_t cchName, uint32_t fFlags, uint32_t *piSeg)
{ return FWD::SegmentAdd(pMod, uRva, cb, pszName, cchName, fFlags, piSeg); }
DECLHIDDEN(uint32_t) rtDbgModFwd_SegmentCount(PRTDBGMODINT pMod)
{ return FWD::SegmentCount(pMod); }
DECLHIDDEN(int) rtDbgModFwd_SegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
{ return FWD::SegmentByIndex(pMod, iSeg, pSegInfo); }
DECLHIDDEN(int) rtDbgModFwd_SymbolAdd(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, uint32_t iSeg,
                                      uint64_t off, uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal)
{ return FWD::SymbolAdd(pMod, pszSymbol, cchSymbol, iSeg, off, cb, fFlags, piOrdinal); }
DECLHIDDEN(uint32_t) rtDbgModFwd_SymbolCount(PRTDBGMODINT pMod)
{ return FWD::SymbolCount(pMod); }
DECLHIDDEN(int) rtDbgModFwd_SymbolByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo)
{ return FWD::SymbolByOrdinal(pMod, iOrdinal, pSymInfo); }
DECLHIDDEN(int) rtDbgModFwd_SymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol,
                                         PRTDBGSYMBOL pSymInfo)
{ return FWD::SymbolByName(pMod, pszSymbol, cchSymbol, pSymInfo); }
DECLHIDDEN(int) rtDbgModFwd_SymbolByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                         int64_t *poffDisp, PRTDBGSYMBOL pSymInfo)
{ return FWD::SymbolByAddr(pMod, iSeg, off, fFlags, poffDisp, pSymInfo); }
DECLHIDDEN(int) rtDbgModFwd_LineAdd(PRTDBGMODINT pMod, const char *pszFile, size_t cchFile, uint32_t uLineNo,
                                    uint32_t iSeg, uint64_t off, uint32_t *piOrdinal)
{ return FWD::LineAdd(pMod, pszFile, cchFile, uLineNo, iSeg, off, piOrdinal); }
DECLHIDDEN(uint32_t) rtDbgModFwd_LineCount(PRTDBGMODINT pMod)
{ return FWD::LineCount(pMod); }
DECLHIDDEN(int) rtDbgModFwd_LineByOrdinal(PRTDBGMODINT pMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo)
{ return FWD::LineByOrdinal(pMod, iOrdinal, pLineInfo); }
DECLHIDDEN(int) rtDbgModFwd_LineByAddr(PRTDBGMODINT pMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                       PRTDBGLINE pLineInfo)
{ return FWD::LineByAddr(pMod, iSeg, off, poffDisp, pLineInfo); }

DECLHIDDEN(DECLCALLBACK(int)) rtDbgModFwd_AddImageSegment(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod);
    /* Segments without an RVA are added empty at 0; a mapped size above the contents counts. */
    bool const fHasRva = pSeg->RVA != NIL_RTLDRADDR;
    uint64_t const cb  = fHasRva ? rtDbgModImageSegmentRoom(pSeg) : 0;
    return RTDbgModSegmentAdd(*(RTDBGMOD const *)pvUser, fHasRva ? pSeg->RVA : 0, cb, pSeg->pszName, 0 /*fFlags*/, NULL);
}
