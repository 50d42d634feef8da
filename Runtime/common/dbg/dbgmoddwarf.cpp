/*
 * The "dwarf" debug reader: finds the DWARF sections of an image (names
 * beginning with ".debug_" or "__debug_"), decides where segments come from
 * (the image, or records collected from the DWARF data itself), runs the
 * entry walk and the line-number programs into an in-memory container,
 * merges the image's own symbols, and forwards every query to the container.
 * Also the byte cursor that all DWARF parsing reads through: every read is
 * bounded by the current unit, and a failure sticks in the cursor so that
 * later reads return their defaults.
 */
#include "dbgmoddwarf.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/strcache.h>
#include <nelk/strformat.h>

#include <string.h>


/*********************************************************************************************************************************
*   Cursor                                                                                                                       *
*********************************************************************************************************************************/

DECLHIDDEN(int) rtDwarfCursor_Init(PRTDBGDWARFCUR pCursor, PRTDBGDWARFREADER pThis, RTDBGDWARFSECT enmSect)
{
    int rc = rtDbgModDwarfMapSection(pThis, enmSect);
    if (RT_FAILURE(rc))
        return rc;
    RTDBGDWARFSECTION const *pSect = &pThis->aSections[enmSect];
    pCursor->pb             = (uint8_t const *)pSect->pv;
    pCursor->pbStart        = pCursor->pb;
    pCursor->cbLeft         = pSect->pv ? (size_t)pSect->cb : 0;
    pCursor->cbUnitLeft     = pCursor->cbLeft;
    pCursor->pThis          = pThis;
    pCursor->f64BitDwarf    = false;
    pCursor->fNativeEndian  = true;
    pCursor->cbNativeAddr   = 4;
    pCursor->rc             = VINF_SUCCESS;
    pCursor->enmSect        = enmSect;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtDwarfCursor_InitWithOffset(PRTDBGDWARFCUR pCursor, PRTDBGDWARFREADER pThis,
                                             RTDBGDWARFSECT enmSect, uint64_t off)
{
    int rc = rtDwarfCursor_Init(pCursor, pThis, enmSect);
    if (RT_FAILURE(rc))
        return rc;
    if (off > pCursor->cbLeft)
        return VERR_DWARF_BAD_POS;
    pCursor->pb         += off;
    pCursor->cbLeft     -= (size_t)off;
    pCursor->cbUnitLeft  = pCursor->cbLeft;
    return VINF_SUCCESS;
}

/** Consumes @a cb bytes the caller has checked to be in the unit. */
static inline void rtDwarfCursor_Consume(PRTDBGDWARFCUR pCursor, size_t cb)
{
    pCursor->pb         += cb;
    pCursor->cbLeft     -= cb;
    pCursor->cbUnitLeft -= cb;
}

/** Takes what is left of the unit and marks the cursor failed with @a rc. */
static void rtDwarfCursor_Exhaust(PRTDBGDWARFCUR pCursor, int rc)
{
    rtDwarfCursor_Consume(pCursor, pCursor->cbUnitLeft);
    if (RT_SUCCESS(pCursor->rc))
        pCursor->rc = rc;
}

/** A fixed-size little-endian read; false (with the status set) when it cannot be done. */
static bool rtDwarfCursor_Read(PRTDBGDWARFCUR pCursor, size_t cb, uint64_t *puValue)
{
    if (RT_FAILURE(pCursor->rc))
        return false;
    if (pCursor->cbUnitLeft < cb)
    {
        rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_UNEXPECTED_END);
        return false;
    }
    uint64_t uValue = 0;
    for (size_t i = 0; i < cb; i++)
        uValue |= (uint64_t)pCursor->pb[i] << (i * 8);
    rtDwarfCursor_Consume(pCursor, cb);
    *puValue = uValue;
    return true;
}

DECLHIDDEN(uint8_t) rtDwarfCursor_GetU8(PRTDBGDWARFCUR pCursor, uint8_t uDef)
{
    uint64_t u;
    return rtDwarfCursor_Read(pCursor, 1, &u) ? (uint8_t)u : uDef;
}

DECLHIDDEN(uint16_t) rtDwarfCursor_GetU16(PRTDBGDWARFCUR pCursor, uint16_t uDef)
{
    uint64_t u;
    return rtDwarfCursor_Read(pCursor, 2, &u) ? (uint16_t)u : uDef;
}

DECLHIDDEN(uint32_t) rtDwarfCursor_GetU32(PRTDBGDWARFCUR pCursor, uint32_t uDef)
{
    uint64_t u;
    return rtDwarfCursor_Read(pCursor, 4, &u) ? (uint32_t)u : uDef;
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetU64(PRTDBGDWARFCUR pCursor, uint64_t uDef)
{
    uint64_t u;
    return rtDwarfCursor_Read(pCursor, 8, &u) ? u : uDef;
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetNativeUOff(PRTDBGDWARFCUR pCursor, uint64_t uDef)
{
    switch (pCursor->cbNativeAddr)
    {
        case 1: case 2: case 4: case 8:
            return rtDwarfCursor_GetVarSizedU(pCursor, pCursor->cbNativeAddr, uDef);
        default:
            if (RT_SUCCESS(pCursor->rc))
                pCursor->rc = VERR_INTERNAL_ERROR_2;
            return uDef;
    }
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetVarSizedU(PRTDBGDWARFCUR pCursor, size_t cbValue, uint64_t uDef)
{
    switch (cbValue)
    {
        case 1: case 2: case 4: case 8:
        {
            uint64_t u;
            return rtDwarfCursor_Read(pCursor, cbValue, &u) ? u : uDef;
        }
        default:
            if (RT_SUCCESS(pCursor->rc))
                pCursor->rc = VERR_DWARF_BAD_INFO;
            return uDef;
    }
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetUOff(PRTDBGDWARFCUR pCursor, uint64_t uDef)
{
    return rtDwarfCursor_GetVarSizedU(pCursor, pCursor->f64BitDwarf ? 8 : 4, uDef);
}

/**
 * Reads the groups of a LEB128 value; false (with the status set) when it
 * runs out of unit bytes or has more than 9 groups.  @a pcBits receives the
 * bit position after the last group.
 */
static bool rtDwarfCursor_ReadLeb128(PRTDBGDWARFCUR pCursor, uint64_t *puValue, unsigned *pcBits)
{
    if (RT_FAILURE(pCursor->rc))
        return false;
    uint64_t uValue = 0;
    unsigned cBytes = 0;
    for (;;)
    {
        if (!pCursor->cbUnitLeft)
        {
            rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_UNEXPECTED_END);
            return false;
        }
        uint8_t const b = *pCursor->pb;
        rtDwarfCursor_Consume(pCursor, 1);
        if (cBytes < 9)
            uValue |= (uint64_t)(b & 0x7f) << (cBytes * 7);
        cBytes++;
        if (!(b & 0x80))
            break;
    }
    if (cBytes > 9)
    {
        pCursor->rc = VERR_DWARF_LEB_OVERFLOW;
        return false;
    }
    *puValue = uValue;
    *pcBits  = cBytes * 7;
    return true;
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetULeb128(PRTDBGDWARFCUR pCursor, uint64_t uDef)
{
    uint64_t uValue;
    unsigned cBits;
    return rtDwarfCursor_ReadLeb128(pCursor, &uValue, &cBits) ? uValue : uDef;
}

DECLHIDDEN(int64_t) rtDwarfCursor_GetSLeb128(PRTDBGDWARFCUR pCursor, int64_t sDef)
{
    uint64_t uValue;
    unsigned cBits;
    if (!rtDwarfCursor_ReadLeb128(pCursor, &uValue, &cBits))
        return sDef;
    if (cBits < 64 && (uValue & (UINT64_C(1) << (cBits - 1))))
        uValue |= UINT64_MAX << cBits;
    return (int64_t)uValue;
}

DECLHIDDEN(uint32_t) rtDwarfCursor_GetULeb128AsU32(PRTDBGDWARFCUR pCursor, uint32_t uDef)
{
    uint64_t const u = rtDwarfCursor_GetULeb128(pCursor, uDef);
    if (u > UINT32_MAX)
    {
        if (RT_SUCCESS(pCursor->rc))
            pCursor->rc = VERR_DWARF_LEB_OVERFLOW;
        return uDef;
    }
    return (uint32_t)u;
}

DECLHIDDEN(uint64_t) rtDwarfCursor_GetInitialLength(PRTDBGDWARFCUR pCursor)
{
    pCursor->cbUnitLeft = pCursor->cbLeft;
    uint64_t cbUnit = rtDwarfCursor_GetU32(pCursor, 0);
    pCursor->f64BitDwarf = cbUnit == UINT32_C(0xffffffff);
    if (pCursor->f64BitDwarf)
        cbUnit = rtDwarfCursor_GetU64(pCursor, 0);
    pCursor->cbUnitLeft = (size_t)RT_MIN(cbUnit, (uint64_t)pCursor->cbLeft);
    return cbUnit;
}

DECLHIDDEN(int) rtDwarfCursor_SkipLeb128(PRTDBGDWARFCUR pCursor)
{
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    for (;;)
    {
        if (!pCursor->cbUnitLeft)
        {
            rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_UNEXPECTED_END);
            return pCursor->rc;
        }
        uint8_t const b = *pCursor->pb;
        rtDwarfCursor_Consume(pCursor, 1);
        if (!(b & 0x80))
            return VINF_SUCCESS;
    }
}

DECLHIDDEN(int) rtDwarfCursor_SkipBytes(PRTDBGDWARFCUR pCursor, uint64_t cbSkip)
{
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (cbSkip > pCursor->cbUnitLeft)
    {
        rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_UNEXPECTED_END);
        return pCursor->rc;
    }
    rtDwarfCursor_Consume(pCursor, (size_t)cbSkip);
    return VINF_SUCCESS;
}

DECLHIDDEN(const char *) rtDwarfCursor_GetSZ(PRTDBGDWARFCUR pCursor, const char *pszDef)
{
    if (RT_FAILURE(pCursor->rc))
        return pszDef;
    uint8_t const *pbNul = (uint8_t const *)memchr(pCursor->pb, '\0', pCursor->cbUnitLeft);
    if (!pbNul)
    {
        rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_BAD_STRING);
        return pszDef;
    }
    const char *psz = (const char *)pCursor->pb;
    rtDwarfCursor_Consume(pCursor, (size_t)(pbNul - pCursor->pb) + 1);
    return psz;
}

DECLHIDDEN(int) rtDwarfCursor_AdvanceToPos(PRTDBGDWARFCUR pCursor, uint8_t const *pbNewPos)
{
    if (RT_FAILURE(pCursor->rc))
        return pCursor->rc;
    if (pbNewPos < pCursor->pb)
        return pCursor->rc = VERR_DWARF_BAD_POS;
    size_t const cbAdvance = (size_t)(pbNewPos - pCursor->pb);
    if (cbAdvance > pCursor->cbUnitLeft)
    {
        rtDwarfCursor_Exhaust(pCursor, VERR_DWARF_BAD_POS);
        return pCursor->rc;
    }
    rtDwarfCursor_Consume(pCursor, cbAdvance);
    return VINF_SUCCESS;
}

DECLHIDDEN(void) rtDwarfCursor_SkipUnit(PRTDBGDWARFCUR pCursor)
{
    rtDwarfCursor_Consume(pCursor, pCursor->cbUnitLeft);
}

DECLHIDDEN(bool) rtDwarfCursor_IsAtEndOfUnit(PRTDBGDWARFCUR pCursor)
{
    return !pCursor->cbUnitLeft || RT_FAILURE(pCursor->rc);
}

DECLHIDDEN(bool) rtDwarfCursor_IsAtEnd(PRTDBGDWARFCUR pCursor)
{
    return !pCursor->cbLeft || RT_FAILURE(pCursor->rc);
}

DECLHIDDEN(uint8_t const *) rtDwarfCursor_UnitEnd(PRTDBGDWARFCUR pCursor)
{
    return pCursor->pb + pCursor->cbUnitLeft;
}

DECLHIDDEN(uint64_t) rtDwarfCursor_Offset(PRTDBGDWARFCUR pCursor)
{
    return (uint64_t)(pCursor->pb - pCursor->pbStart);
}


/*********************************************************************************************************************************
*   Sections and segments                                                                                                        *
*********************************************************************************************************************************/

DECLHIDDEN(int) rtDbgModDwarfMapSection(PRTDBGDWARFREADER pThis, RTDBGDWARFSECT enmSect)
{
    RTDBGDWARFSECTION *pSect = &pThis->aSections[enmSect];
    if (!pSect->fPresent || !pSect->cb || pSect->pv)
        return VINF_SUCCESS;
    if (pSect->offFile < 0)
        return VERR_OUT_OF_RANGE;
    if (pSect->cb > SIZE_MAX)
        return VERR_OUT_OF_RANGE;
    PRTDBGMODINT const pDbgInfoMod = pThis->pDbgInfoMod;
    return pDbgInfoMod->pImgVt->pfnMapPart(pDbgInfoMod, pSect->iDbgInfo, pSect->offFile, (size_t)pSect->cb,
                                           &pSect->pv);
}

/** Unmaps every mapped section. */
static void rtDbgModDwarfUnmapSections(PRTDBGDWARFREADER pThis)
{
    for (unsigned i = 0; i < RT_ELEMENTS(pThis->aSections); i++)
        if (pThis->aSections[i].pv)
        {
            pThis->pDbgInfoMod->pImgVt->pfnUnmapPart(pThis->pDbgInfoMod, (size_t)pThis->aSections[i].cb,
                                                     &pThis->aSections[i].pv);
            pThis->aSections[i].pv = NULL;
        }
}

DECLHIDDEN(uint32_t) rtDbgModDwarfFindSegRec(PRTDBGDWARFREADER pThis, uint16_t uSegment)
{
    if (!pThis->paiSegRecs || !pThis->paiSegRecs[uSegment])
        return UINT32_MAX;
    return pThis->paiSegRecs[uSegment] - 1;
}

/*
 * The segment records are found through a table indexed by segment number and
 * appended as they are first seen; they are put in segment-number order once,
 * when the segments are created.  (Keeping them sorted while collecting moved
 * and searched all of them for every new one: 65536 segment numbers in
 * descending order cost billions of steps.)
 */
DECLHIDDEN(int) rtDbgModDwarfRecordSegOffset(PRTDBGDWARFREADER pThis, uint16_t uSegment, uint64_t uAddr)
{
    uint32_t i = rtDbgModDwarfFindSegRec(pThis, uSegment);
    if (i == UINT32_MAX)
    {
        if (!pThis->paiSegRecs)
        {
            pThis->paiSegRecs = (uint32_t *)RTMemAllocZ(sizeof(pThis->paiSegRecs[0]) * (UINT32_C(1) << 16));
            if (!pThis->paiSegRecs)
                return VERR_NO_MEMORY;
        }
        if (pThis->cSegs >= pThis->cSegsAlloc)
        {
            uint32_t const cNew = pThis->cSegsAlloc ? pThis->cSegsAlloc * 2 : 16;
            PRTDBGDWARFSEGREC paNew = (PRTDBGDWARFSEGREC)RTMemRealloc(pThis->paSegs, cNew * sizeof(paNew[0]));
            if (!paNew)
                return VERR_NO_MEMORY;
            pThis->paSegs     = paNew;
            pThis->cSegsAlloc = cNew;
        }
        i = pThis->cSegs++;
        pThis->paSegs[i].uEnd     = 0;
        pThis->paSegs[i].uBase    = 0;
        pThis->paSegs[i].cb       = 0;
        pThis->paSegs[i].uSegment = uSegment;
        pThis->paiSegRecs[uSegment] = i + 1;
    }
    if (uAddr > pThis->paSegs[i].uEnd)
        pThis->paSegs[i].uEnd = uAddr;
    return VINF_SUCCESS;
}

/** Turns the collected segment records into container segments. */
static int rtDbgModDwarfCreateSegments(PRTDBGDWARFREADER pThis)
{
    if (!pThis->cSegs)
        return VERR_DWARF_BAD_INFO;

    /* Segment-number order: the records' indexes become the container's segment indexes. */
    PRTDBGDWARFSEGREC paSorted = (PRTDBGDWARFSEGREC)RTMemAlloc(pThis->cSegs * sizeof(paSorted[0]));
    if (!paSorted)
        return VERR_NO_MEMORY;
    uint32_t cSorted = 0;
    for (uint32_t uSegment = 0; uSegment <= UINT16_MAX; uSegment++)
        if (pThis->paiSegRecs[uSegment])
        {
            paSorted[cSorted] = pThis->paSegs[pThis->paiSegRecs[uSegment] - 1];
            pThis->paiSegRecs[uSegment] = ++cSorted;
        }
    RTMemFree(pThis->paSegs);
    pThis->paSegs     = paSorted;
    pThis->cSegsAlloc = pThis->cSegs;

    uint32_t const uFirst = pThis->paSegs[0].uSegment;
    uint32_t const uLast  = pThis->paSegs[pThis->cSegs - 1].uSegment;
    if (uFirst < 16 && uLast - uFirst + 1 <= pThis->cSegs + 16)
        return VERR_DWARF_TODO;

    for (uint32_t i = 0; i < pThis->cSegs; i++)
    {
        pThis->paSegs[i].uBase = (uint64_t)pThis->paSegs[i].uSegment << 16;
        pThis->paSegs[i].cb    = pThis->paSegs[i].uEnd;
    }
    for (uint32_t i = 0; i < pThis->cSegs; i++)
    {
        char szName[32];
        RTStrPrintf(szName, sizeof(szName), "seg-%#04xh", pThis->paSegs[i].uSegment);
        int rc = RTDbgModSegmentAdd(pThis->hCnt, pThis->paSegs[i].uBase, pThis->paSegs[i].cb, szName, 0 /*fFlags*/,
                                    NULL);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtDbgModDwarfLinkAddressToSegOffset(PRTDBGDWARFREADER pThis, uint16_t uSegment, uint64_t uAddr,
                                                    uint32_t *piSeg, uint64_t *poffSeg)
{
    if (pThis->cSegs)
    {
        uint32_t const iRec = rtDbgModDwarfFindSegRec(pThis, uSegment);
        if (iRec != UINT32_MAX)
        {
            *piSeg   = iRec;
            *poffSeg = uAddr;
            return VINF_SUCCESS;
        }
    }
    PRTDBGMODINT const pImgMod = pThis->pImgMod;
    RTLDRADDR offSeg = 0;
    int rc = pThis->fUseLinkAddress
           ? pImgMod->pImgVt->pfnLinkAddressToSegOffset(pImgMod, uAddr, piSeg, &offSeg)
           : pImgMod->pImgVt->pfnRvaToSegOffset(pImgMod, uAddr, piSeg, &offSeg);
    if (RT_SUCCESS(rc))
        *poffSeg = offSeg;
    return rc;
}


/*********************************************************************************************************************************
*   Try-open steps                                                                                                               *
*********************************************************************************************************************************/

/** Section name suffixes in table order. */
static const char * const g_apszDwarfSectNames[RTDBGDWARFSECT_END] =
{
    "abbrev", "aranges", "frame", "info", "inlined", "line", "loc", "macinfo", "pubnames", "pubtypes", "ranges",
    "str", "types"
};

/** Debug-information callback: records the first DWARF section of each kind. */
static DECLCALLBACK(int) rtDbgModDwarfEnumCallback(RTLDRMOD hLdrMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser)
{
    RT_NOREF(hLdrMod);
    PRTDBGDWARFREADER pThis = (PRTDBGDWARFREADER)pvUser;
    if (pDbgInfo->enmType != RTLDRDEBUGINFOTYPE_DWARF)
        return VINF_SUCCESS;
    const char *pszSection = pDbgInfo->u.Dwarf.pszSection;
    if (!pszSection || !*pszSection)
        return VINF_SUCCESS;
    if (!strncmp(pszSection, ".debug_", 7))
        pszSection += 7;
    else if (!strncmp(pszSection, "__debug_", 8))
        pszSection += 8;
    else
        return VINF_SUCCESS;

    for (unsigned i = 0; i < RTDBGDWARFSECT_END; i++)
        if (!strcmp(pszSection, g_apszDwarfSectNames[i]))
        {
            RTDBGDWARFSECTION *pSect = &pThis->aSections[i];
            if (!pSect->fPresent)
            {
                pSect->offFile  = pDbgInfo->offFile;
                pSect->cb       = pDbgInfo->cb;
                pSect->pv       = NULL;
                pSect->fPresent = true;
                pSect->iDbgInfo = pDbgInfo->iDbgInfo;
            }
            break;
        }
    return VINF_SUCCESS;
}

/** Closes and frees a nested module made for a separate debug file. */
static void rtDbgModDwarfFreeNested(PRTDBGMODINT pNested)
{
    if (pNested->pImgVt)
        pNested->pImgVt->pfnClose(pNested);
    RTStrCacheRelease(g_hDbgModStrCache, pNested->pszImgFile);
    RTStrCacheRelease(g_hDbgModStrCache, pNested->pszName);
    pNested->u32Magic = RTDBGMOD_MAGIC_DEAD;
    RTMemFree(pNested);
}

/** Opens a separate debug file as the section module when the module names one. */
static void rtDbgModDwarfOpenDebugFile(PRTDBGDWARFREADER pThis, PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    if (!pMod->pszDbgFile)
        return;
    if (pMod->pszImgFile && RTPathIsSame(pMod->pszDbgFile, pMod->pszImgFile) == 1)
        return;
    PRTDBGMODINT pNested = (PRTDBGMODINT)RTMemAllocZ(sizeof(*pNested));
    if (!pNested)
        return;
    pNested->u32Magic   = RTDBGMOD_MAGIC;
    pNested->cRefs      = 1;
    RTStrCacheRetain(pMod->pszDbgFile);
    pNested->pszImgFile = pMod->pszDbgFile;
    RTStrCacheRetain(pMod->pszName);
    pNested->pszName    = pMod->pszName;
    pNested->pImgVt     = &g_rtDbgModVtImgLdr;
    int rc = pNested->pImgVt->pfnTryOpen(pNested, enmArch);
    if (RT_SUCCESS(rc))
    {
        pThis->pDbgInfoMod = pNested;
        pThis->pNestedMod  = pNested;
    }
    else
    {
        pNested->pImgVt = NULL;
        rtDbgModDwarfFreeNested(pNested);
    }
}

/** What the first look at the image's segments finds. */
typedef struct RTDBGDWARFSEGSCAN
{
    /** Segments that have an RVA. */
    uint32_t    cWithRva;
    /** Every segment with an RVA has a link address, all at one distance from the RVA. */
    bool        fCommonShift;
    /** That distance (link address minus RVA). */
    uint64_t    uShift;
} RTDBGDWARFSEGSCAN;

/** Segment enumeration: counts the segments that have an RVA and compares their link addresses. */
static DECLCALLBACK(int) rtDbgModDwarfScanSegs(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod);
    RTDBGDWARFSEGSCAN *pScan = (RTDBGDWARFSEGSCAN *)pvUser;
    if (pSeg->RVA == NIL_RTLDRADDR)
        return VINF_SUCCESS;
    uint64_t const uShift = pSeg->LinkAddress - pSeg->RVA;
    if (!pScan->cWithRva)
    {
        pScan->fCommonShift = pSeg->LinkAddress != NIL_RTLDRADDR;
        pScan->uShift       = uShift;
    }
    else if (pSeg->LinkAddress == NIL_RTLDRADDR || uShift != pScan->uShift)
        pScan->fCommonShift = false;
    pScan->cWithRva++;
    return VINF_SUCCESS;
}

/**
 * Decides where segments come from and adds the image's when it has any with
 * an RVA.
 *
 * DWARF data holds the addresses the code was linked at.  An object file's
 * sections all link at 0 and its debug sections are relocated to RVAs as they
 * are read, so RVAs are right for it.  A linked image (executable or shared
 * object) whose interpreter places its sections at RVAs a fixed distance below
 * their link addresses keeps link addresses in its DWARF data; those go
 * through the image's link-address translation.
 */
static int rtDbgModDwarfSetupSegments(PRTDBGDWARFREADER pThis)
{
    PRTDBGMODINT const pImgMod = pThis->pImgMod;
    if (!pImgMod->pImgVt)
        return VERR_INTERNAL_ERROR_2;
    RTDBGDWARFSEGSCAN Scan = { 0, false, 0 };
    int rc = pImgMod->pImgVt->pfnEnumSegments(pImgMod, rtDbgModDwarfScanSegs, &Scan);
    if (RT_FAILURE(rc))
        return rc;
    if (!Scan.cWithRva)
    {
        pThis->enmSegMode = RTDBGDWARF_SEGMODE_COLLECT;
        return VINF_SUCCESS;
    }
    if (   Scan.fCommonShift
        && Scan.uShift != 0
        && !pThis->fUseLinkAddress
        && pImgMod->pImgVt->pfnLinkAddressToSegOffset)
    {
        pThis->fUseLinkAddress = true;
        pThis->fLinkedImage    = true;
    }
    pThis->enmSegMode = RTDBGDWARF_SEGMODE_IMAGE;
    return pImgMod->pImgVt->pfnEnumSegments(pImgMod, rtDbgModFwd_AddImageSegment, pThis);
}

/** The base address image symbols are enumerated at; values below it are not in the image. */
#define RTDBGDWARF_SYM_BASE     UINT64_C(0x200000)

/** Symbol enumeration: adds image symbols at RVAs no DWARF symbol starts at. */
static DECLCALLBACK(int) rtDbgModDwarfAddImageSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol,
                                                     RTLDRADDR Value, void *pvUser)
{
    RT_NOREF(hLdrMod, uSymbol);
    PRTDBGDWARFREADER pThis = (PRTDBGDWARFREADER)pvUser;
    if (Value < RTDBGDWARF_SYM_BASE || !pszSymbol)
        return VINF_SUCCESS;
    uint64_t const uRva = Value - RTDBGDWARF_SYM_BASE;
    if (uRva >= UINT64_C(0x40000000))
        return VINF_SUCCESS;
    RTDBGSYMBOL Sym;
    int64_t offDisp = 0;
    int rc = RTDbgModSymbolByAddr(pThis->hCnt, RTDBGSEGIDX_RVA, uRva, 0 /*fFlags*/, &offDisp, &Sym);
    if (RT_FAILURE(rc) || offDisp != 0)
        RTDbgModSymbolAdd(pThis->hCnt, pszSymbol, RTDBGSEGIDX_RVA, uRva, 1 /*cb*/, 0 /*fFlags*/, NULL);
    return VINF_SUCCESS;
}

/** Adds the image's own symbols where the DWARF data has none. */
static void rtDbgModDwarfMergeImageSymbols(PRTDBGDWARFREADER pThis)
{
    PRTDBGMODINT const pImgMod = pThis->pImgMod;
    if (pImgMod->pImgVt->pfnEnumSymbols)
        pImgMod->pImgVt->pfnEnumSymbols(pImgMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL | 4, RTDBGDWARF_SYM_BASE,
                                        rtDbgModDwarfAddImageSymbol, pThis);
}

/** One round over the data: units, image symbols (unless collecting), line programs. */
static int rtDbgModDwarfParseRound(PRTDBGDWARFREADER pThis)
{
    int rc = rtDwarfInfo_LoadAll(pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->enmSegMode != RTDBGDWARF_SEGMODE_COLLECT)
        rtDbgModDwarfMergeImageSymbols(pThis);
    return rtDwarfLine_ExplodeAll(pThis);
}

/** Frees what try-open and close both free: sections, abbreviations, nested module, caches, record. */
static void rtDbgModDwarfFreeReader(PRTDBGDWARFREADER pThis)
{
    rtDbgModDwarfUnmapSections(pThis);
    rtDwarfAbbrev_FreeAll(pThis);
    if (pThis->pNestedMod)
    {
        rtDbgModDwarfFreeNested(pThis->pNestedMod);
        pThis->pNestedMod  = NULL;
        pThis->pDbgInfoMod = NULL;
    }
    for (unsigned i = 0; i < RT_ELEMENTS(pThis->aEntryCaches); i++)
    {
        RTMemCacheDestroy(pThis->aEntryCaches[i].hMemCache);
        pThis->aEntryCaches[i].hMemCache = NIL_RTMEMCACHE;
    }
    RTMemFree(pThis->paSegs);
    RTMemFree(pThis->paiSegRecs);
    RTMemFree(pThis);
}

/** Tells whether a file name marks a kernel whose DWARF data holds link addresses. */
static bool rtDbgModDwarfIsMachKernel(const char *pszFile)
{
    return pszFile && strstr(pszFile, "mach_kernel") != NULL;
}


/*********************************************************************************************************************************
*   Operation table                                                                                                              *
*********************************************************************************************************************************/

static DECLCALLBACK(int) rtDbgModDwarf_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    if (!pMod->pImgVt)
        return VERR_DBG_NO_MATCHING_INTERPRETER;

    PRTDBGDWARFREADER pThis = (PRTDBGDWARFREADER)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->pImgMod     = pMod;
    pThis->pDbgInfoMod = pMod;
    pThis->fUseLinkAddress = rtDbgModDwarfIsMachKernel(pMod->pszDbgFile)
                          || rtDbgModDwarfIsMachKernel(pMod->pszImgFile)
                          || rtDbgModDwarfIsMachKernel(pMod->pszImgFileSpecified);

    pThis->aEntryCaches[0].cbMax = sizeof(RTDBGDWARFENTRY);
    pThis->aEntryCaches[1].cbMax = RT_ALIGN_32(rtDwarfInfo_MaxRecordSize(), 8);
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < RT_ELEMENTS(pThis->aEntryCaches) && RT_SUCCESS(rc); i++)
        rc = RTMemCacheCreate(&pThis->aEntryCaches[i].hMemCache, pThis->aEntryCaches[i].cbMax, 8, UINT32_MAX,
                              NULL, NULL, NULL, 0);
    if (RT_FAILURE(rc))
    {
        rtDbgModDwarfFreeReader(pThis);
        return rc;
    }

    rtDbgModDwarfOpenDebugFile(pThis, pMod, enmArch);

    rc = pThis->pDbgInfoMod->pImgVt->pfnEnumDbgInfo(pThis->pDbgInfoMod, rtDbgModDwarfEnumCallback, pThis);
    if (RT_SUCCESS(rc) && !pThis->aSections[RTDBGDWARFSECT_INFO].fPresent)
        rc = VERR_DBG_NO_MATCHING_INTERPRETER;
    if (RT_FAILURE(rc) && !pThis->aSections[RTDBGDWARFSECT_INFO].fPresent)
    {
        rtDbgModDwarfFreeReader(pThis);
        return VERR_DBG_NO_MATCHING_INTERPRETER;
    }

    rc = RTDbgModCreate(&pThis->hCnt, pMod->pszName, 0 /*cbSeg*/, 0 /*fFlags*/);
    if (RT_FAILURE(rc))
    {
        rtDbgModDwarfFreeReader(pThis);
        return rc;
    }
    pMod->pvDbgPriv = pThis;

    rc = rtDbgModDwarfSetupSegments(pThis);
    if (RT_SUCCESS(rc))
        rc = rtDbgModDwarfParseRound(pThis);
    if (RT_SUCCESS(rc) && pThis->enmSegMode == RTDBGDWARF_SEGMODE_COLLECT)
    {
        rc = rtDbgModDwarfCreateSegments(pThis);
        if (RT_SUCCESS(rc))
        {
            pThis->enmSegMode = RTDBGDWARF_SEGMODE_CREATED;
            rc = rtDbgModDwarfParseRound(pThis);
        }
    }

    if (RT_SUCCESS(rc))
    {
        rtDwarfAbbrev_FreeAll(pThis);
        rtDbgModDwarfUnmapSections(pThis);
        return VINF_SUCCESS;
    }

    RTDbgModRelease(pThis->hCnt);
    pMod->pvDbgPriv = NULL;
    rtDbgModDwarfFreeReader(pThis);
    return rc;
}

static DECLCALLBACK(int) rtDbgModDwarf_Close(PRTDBGMODINT pMod)
{
    PRTDBGDWARFREADER pThis = (PRTDBGDWARFREADER)pMod->pvDbgPriv;
    RTDbgModRelease(pThis->hCnt);
    pThis->hCnt = NIL_RTDBGMOD;
    rtDbgModDwarfFreeReader(pThis);
    pMod->pvDbgPriv = NULL;
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint64_t) rtDbgModDwarf_ImageSize(PRTDBGMODINT pMod)
{
    PRTDBGDWARFREADER pThis = (PRTDBGDWARFREADER)pMod->pvDbgPriv;
    uint64_t const cbCnt = RTDbgModImageSize(pThis->hCnt);
    uint64_t const cbImg = pMod->pImgVt->pfnImageSize(pMod);
    return RT_MAX(cbCnt, cbImg);
}

const RTDBGMODDBGOPS g_rtDbgModVtDbgDwarf =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           RT_DBGTYPE_DWARF,
    /*.pszName = */             "dwarf",
    /*.pfnTryOpen = */          rtDbgModDwarf_TryOpen,
    /*.pfnClose = */            rtDbgModDwarf_Close,
    /*.pfnRvaToSegOff = */      rtDbgModFwd_RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModDwarf_ImageSize,
    /*.pfnSegmentAdd = */       rtDbgModFwd_SegmentAdd,
    /*.pfnSegmentCount = */     rtDbgModFwd_SegmentCount,
    /*.pfnSegmentByIndex = */   rtDbgModFwd_SegmentByIndex,
    /*.pfnSymbolAdd = */        rtDbgModFwd_SymbolAdd,
    /*.pfnSymbolCount = */      rtDbgModFwd_SymbolCount,
    /*.pfnSymbolByOrdinal = */  rtDbgModFwd_SymbolByOrdinal,
    /*.pfnSymbolByName = */     rtDbgModFwd_SymbolByName,
    /*.pfnSymbolByAddr = */     rtDbgModFwd_SymbolByAddr,
    /*.pfnLineAdd = */          rtDbgModFwd_LineAdd,
    /*.pfnLineCount = */        rtDbgModFwd_LineCount,
    /*.pfnLineByOrdinal = */    rtDbgModFwd_LineByOrdinal,
    /*.pfnLineByAddr = */       rtDbgModFwd_LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};
