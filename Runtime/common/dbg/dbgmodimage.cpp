/*
 * Debug modules made from executable images: the image is opened with an
 * image interpreter and the best debug information found for it is used,
 * in this order: a separate debug file the image names (PDB, DBG or DWARF
 * split file, searched through the debug configuration and symbol servers),
 * debug information inside the image, a dSYM bundle for Mach-O images, and
 * finally the image's export table.  PE and Mach-O modules can defer all of
 * this to their first use.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/strformat.h>
#include <nelk/string.h>
#include <nelk/uuid.h>

#include <string.h>


/** The PE load request: what the PE search compares and passes on. */
typedef struct RTDBGMODPELOAD
{
    uint32_t    cbImage;
    RTDBGCFG    hDbgCfg;
    uint32_t    uTimestamp;
} RTDBGMODPELOAD;
typedef RTDBGMODPELOAD *PRTDBGMODPELOAD;

/** The context of the Mach-O bundle searches. */
typedef struct RTDBGMODMACHOCTX
{
    RTLDRARCH   enmArch;
    PCRTUUID    pUuid;
    bool        fImageBundle;
} RTDBGMODMACHOCTX;
typedef RTDBGMODMACHOCTX *PRTDBGMODMACHOCTX;

/** The separate-file routine's context. */
typedef struct RTDBGMODSEPCTX
{
    PRTDBGMODINT pMod;
    RTDBGCFG     hDbgCfg;
} RTDBGMODSEPCTX;
typedef RTDBGMODSEPCTX *PRTDBGMODSEPCTX;

/** The export module's segment enumeration state. */
typedef struct RTDBGMODEXPORTSEGS
{
    PRTDBGMODINT pMod;
    RTLDRADDR    uImageBase;
    RTLDRADDR    uRvaNext;
    uint32_t     cSegs;
} RTDBGMODEXPORTSEGS;
typedef RTDBGMODEXPORTSEGS *PRTDBGMODEXPORTSEGS;


/** Closes and clears the debug interpreter, if any. */
static void rtDbgModCloseDbg(PRTDBGMODINT pMod)
{
    if (pMod->pDbgVt)
    {
        pMod->pDbgVt->pfnClose(pMod);
        pMod->pDbgVt    = NULL;
        pMod->pvDbgPriv = NULL;
    }
}

/** Closes and clears the image interpreter, if any. */
static void rtDbgModCloseImg(PRTDBGMODINT pMod)
{
    if (pMod->pImgVt)
    {
        pMod->pImgVt->pfnClose(pMod);
        pMod->pImgVt    = NULL;
        pMod->pvImgPriv = NULL;
    }
}

/** Releases a string-cache entry held in a module field and clears it. */
static void rtDbgModDropStr(const char **ppsz)
{
    if (*ppsz)
    {
        RTStrCacheRelease(g_hDbgModStrCache, *ppsz);
        *ppsz = NULL;
    }
}

/** Undoes a creation: both interpreters closed (debug first), then the record. */
static void rtDbgModCreationFailed(PRTDBGMODINT pMod)
{
    rtDbgModCloseDbg(pMod);
    rtDbgModCloseImg(pMod);
    rtDbgModFreeRecord(pMod);
}


/** Ends a creation: hands the module out on success, undoes it otherwise. */
static int rtDbgModCreateEnd(PRTDBGMODINT pMod, int rc, PRTDBGMOD phDbgMod)
{
    if (RT_SUCCESS(rc))
    {
        *phDbgMod = pMod;
        return VINF_SUCCESS;
    }
    rtDbgModCreationFailed(pMod);
    return rc;
}


DECLHIDDEN(int) rtDbgModCheckCreateArgs(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDbgMod))
        return VERR_INVALID_POINTER;
    *phDbgMod = NIL_RTDBGMOD;
    if (!RT_VALID_PTR(pszFilename))
        return VERR_INVALID_POINTER;
    if (!*pszFilename)
        return VERR_INVALID_PARAMETER;
    if (pszName && !RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    return VINF_SUCCESS;
}


/**
 * The common start of the creators: registry, record, lower-case name, and
 * the image path as file in use and (second reference) as the file named.
 */
static int rtDbgModCreateStart(const char *pszFilename, const char *pszName, PRTDBGMODINT *ppMod)
{
    int rc = rtDbgModLazyInit();
    if (RT_FAILURE(rc))
        return rc;
    if (!pszName)
        pszName = rtDbgModFilenamePart(pszFilename);

    PRTDBGMODINT pMod;
    rc = rtDbgModAllocRecord(&pMod);
    if (RT_FAILURE(rc))
        return rc;
    pMod->pszName = RTStrCacheEnterLower(g_hDbgModStrCache, pszName);
    if (pMod->pszName)
    {
        pMod->pszImgFile = RTStrCacheEnter(g_hDbgModStrCache, pszFilename);
        if (pMod->pszImgFile)
        {
            pMod->pszImgFileSpecified = RTStrCacheRetain(pMod->pszImgFile) != UINT32_MAX ? pMod->pszImgFile : NULL;
            if (pMod->pszImgFileSpecified)
            {
                *ppMod = pMod;
                return VINF_SUCCESS;
            }
        }
    }
    rtDbgModFreeRecord(pMod);
    return VERR_NO_STR_MEMORY;
}


/** The configuration's flag word, 0 without a configuration. */
static int rtDbgModQueryCfgFlags(RTDBGCFG hDbgCfg, uint64_t *pfFlags)
{
    *pfFlags = 0;
    if (hDbgCfg == NIL_RTDBGCFG)
        return VINF_SUCCESS;
    return RTDbgCfgQueryUInt(hDbgCfg, RTDBGCFGPROP_FLAGS, pfFlags);
}


/** Adopts the first debug interpreter that accepts the module (kinds masked when fKinds != 0). */
static int rtDbgModAdoptFirstDbg(PRTDBGMODINT pMod, RTLDRARCH enmArch, uint32_t fKinds)
{
    int rc = RTSemRWRequestRead(g_hDbgModRWSem, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        return rc;
    rc = VERR_DBG_NO_MATCHING_INTERPRETER;
    for (PRTDBGMODREGDBG pCur = g_pDbgHead; pCur; pCur = pCur->pNext)
    {
        if (fKinds && !(pCur->pVt->fSupports & fKinds))
            continue;
        rc = rtDbgModAdoptDbg(pMod, pCur, enmArch);
        if (RT_SUCCESS(rc))
            break;
    }
    RTSemRWReleaseRead(g_hDbgModRWSem);
    return rc;
}

/** Adopts the first image interpreter that opens the module's image file in use. */
static int rtDbgModAdoptFirstImg(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    int rc = RTSemRWRequestRead(g_hDbgModRWSem, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        return rc;
    rc = VERR_DBG_NO_MATCHING_INTERPRETER;
    for (PRTDBGMODREGIMG pCur = g_pImgHead; pCur; pCur = pCur->pNext)
    {
        rc = rtDbgModAdoptImg(pMod, pCur, enmArch);
        if (RT_SUCCESS(rc))
            break;
    }
    RTSemRWReleaseRead(g_hDbgModRWSem);
    return rc;
}


/**
 * Open callback for separate debug files and dSYM bundles: the found file
 * becomes the debug file when a debug interpreter accepts it.
 */
static DECLCALLBACK(int) rtDbgModDebugFileFound(RTDBGCFG hDbgCfg, const char *pszFilename, void *pvUser1, void *pvUser2)
{
    RT_NOREF(hDbgCfg, pvUser2);
    PRTDBGMODINT pMod = (PRTDBGMODINT)pvUser1;
    rtDbgModDropStr(&pMod->pszDbgFile);
    pMod->pszDbgFile = RTStrCacheEnter(g_hDbgModStrCache, pszFilename);
    if (!pMod->pszDbgFile)
        return VERR_NO_STR_MEMORY;
    int rc = rtDbgModAdoptFirstDbg(pMod, pMod->pImgVt->pfnGetArch(pMod), 0);
    if (RT_SUCCESS(rc))
        return VINF_CALLBACK_RETURN;
    rtDbgModDropStr(&pMod->pszDbgFile);
    return rc;
}


/** The separate-file routine: follows the first record of kind 4, 6, 7 or 8. */
static DECLCALLBACK(int) rtDbgModSeparateFile(RTLDRMOD hLdrMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser)
{
    RT_NOREF(hLdrMod);
    PRTDBGMODSEPCTX pCtx = (PRTDBGMODSEPCTX)pvUser;
    PRTDBGMODINT    pMod = pCtx->pMod;

    /* Without a file name: the module name with .pdb or .dbg in place of its suffix. */
    const char *pszName = pDbgInfo->pszExtFile && *pDbgInfo->pszExtFile ? pDbgInfo->pszExtFile : NULL;
    char szName[RTPATH_MAX];
    if (!pszName)
    {
        const char *pszNewSuffix;
        if (   pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_CODEVIEW_PDB20
            || pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70)
            pszNewSuffix = ".pdb";
        else if (pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_CODEVIEW_DBG)
            pszNewSuffix = ".dbg";
        else
            return VINF_SUCCESS;
        if (RT_FAILURE(RTStrCopy(szName, sizeof(szName) - 8, pMod->pszName)))
            return VERR_FILENAME_TOO_LONG;
        RTPathStripSuffix(szName);
        RTStrCat(szName, sizeof(szName), pszNewSuffix);
        pszName = szName;
    }

    int rc;
    switch (pDbgInfo->enmType)
    {
        case RTLDRDEBUGINFOTYPE_DWARF_LINK:
            rc = RTDbgCfgOpenDwo(pCtx->hDbgCfg, pszName, pDbgInfo->u.DwarfLink.uCrc32,
                                 rtDbgModDebugFileFound, pMod, (void *)pDbgInfo);
            break;
        case RTLDRDEBUGINFOTYPE_CODEVIEW_PDB20:
            rc = RTDbgCfgOpenPdb20(pCtx->hDbgCfg, pszName, pDbgInfo->u.Pdb20.cbImage, pDbgInfo->u.Pdb20.uTimestamp,
                                   pDbgInfo->u.Pdb20.uAge, rtDbgModDebugFileFound, pMod, (void *)pDbgInfo);
            break;
        case RTLDRDEBUGINFOTYPE_CODEVIEW_PDB70:
            rc = RTDbgCfgOpenPdb70(pCtx->hDbgCfg, pszName, &pDbgInfo->u.Pdb70.Uuid, pDbgInfo->u.Pdb70.uAge,
                                   rtDbgModDebugFileFound, pMod, (void *)pDbgInfo);
            break;
        case RTLDRDEBUGINFOTYPE_CODEVIEW_DBG:
            rc = RTDbgCfgOpenDbg(pCtx->hDbgCfg, pszName, pDbgInfo->u.Dbg.cbImage, pDbgInfo->u.Dbg.uTimestamp,
                                 rtDbgModDebugFileFound, pMod, (void *)pDbgInfo);
            break;
        default:
            return VERR_DBG_TODO;
    }
    return RT_FAILURE(rc) ? rc : VINF_CALLBACK_RETURN;
}


/** Step 1 of finishing an opened image: a separate debug file the image names. */
static int rtDbgModTrySeparateFile(PRTDBGMODINT pMod, RTDBGCFG hDbgCfg)
{
    RTDBGMODSEPCTX Ctx = { pMod, hDbgCfg };
    int rc = pMod->pImgVt->pfnEnumDbgInfo(pMod, rtDbgModSeparateFile, &Ctx);
    if (RT_FAILURE(rc))
        return rc;
    return pMod->pDbgVt ? VINF_SUCCESS : VERR_NOT_FOUND;
}


/** Step 2: debug information inside the image. */
static int rtDbgModTryImageDebugInfo(PRTDBGMODINT pMod)
{
    if (pMod->pDbgVt || !pMod->pImgVt)
        return VERR_DBG_MOD_IPE;
    return rtDbgModAdoptFirstDbg(pMod, pMod->pImgVt->pfnGetArch(pMod), 0);
}


/** Segment callback of the export module. */
static DECLCALLBACK(int) rtDbgModExportSegment(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod);
    PRTDBGMODEXPORTSEGS pState = (PRTDBGMODEXPORTSEGS)pvUser;
    pState->cSegs++;
    if (pSeg->LinkAddress == NIL_RTLDRADDR || pSeg->RVA == NIL_RTLDRADDR)
        return RTDbgModSegmentAdd(pState->pMod, 0, 0, pSeg->pszName, 0, NULL);

    if (   (pState->uImageBase == 0 || pState->uImageBase > pSeg->LinkAddress)
        && (pSeg->LinkAddress != 0 || pState->cSegs == 1))
        pState->uImageBase = pSeg->LinkAddress;
    RTLDRADDR const cb = rtDbgModImageSegmentRoom(pSeg);
    pState->uRvaNext = pSeg->RVA + cb;
    return RTDbgModSegmentAdd(pState->pMod, pSeg->RVA, cb, pSeg->pszName, 0, NULL);
}

/** Symbol callback of the export module: exports as image-relative symbols. */
static DECLCALLBACK(int) rtDbgModExportSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol,
                                              RTLDRADDR Value, void *pvUser)
{
    RT_NOREF(hLdrMod);
    PRTDBGMODEXPORTSEGS pState = (PRTDBGMODEXPORTSEGS)pvUser;
    RTLDRADDR const uBase = pState->uImageBase ? pState->uImageBase : 0x10000;
    if (Value >= uBase)
    {
        char szOrdinal[48];
        if (!pszSymbol || !*pszSymbol)
        {
            RTStrPrintf(szOrdinal, sizeof(szOrdinal), "Ordinal%u", uSymbol);
            pszSymbol = szOrdinal;
        }
        RTDbgModSymbolAdd(pState->pMod, pszSymbol, RTDBGSEGIDX_RVA, Value - uBase, 0, 0, NULL);
    }
    return VINF_SUCCESS;
}


/** Step 4: a module of the image's segments and exported symbols. */
static int rtDbgModCreateForExports(PRTDBGMODINT pMod)
{
    if (pMod->pDbgVt || !pMod->pImgVt)
        return VERR_DBG_MOD_IPE;
    if (pMod->pImgVt->pfnImageSize(pMod) == 0)
        return VERR_DBG_MOD_IPE;

    int rc = rtDbgModContainerCreate(pMod, 0);
    if (RT_FAILURE(rc))
        return rc;
    pMod->fFlags |= RTDBGMOD_F_EXPORTS;

    RTDBGMODEXPORTSEGS State = { pMod, 0, 0, 0 };
    rc = pMod->pImgVt->pfnEnumSegments(pMod, rtDbgModExportSegment, &State);
    if (RT_SUCCESS(rc))
        rc = pMod->pImgVt->pfnEnumSymbols(pMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL | 4 /* no forwarders */,
                                          State.uImageBase ? State.uImageBase : 0x10000,
                                          rtDbgModExportSymbol, &State);
    return RT_FAILURE(rc) ? rc : VINF_SUCCESS;
}


/** Finishes an opened image: separate file, inside the image, dSYM bundle, exports; the first success wins. */
static int rtDbgModFinishImage(PRTDBGMODINT pMod, RTDBGCFG hDbgCfg)
{
    int rc = rtDbgModTrySeparateFile(pMod, hDbgCfg);
    if (RT_SUCCESS(rc))
        return rc;
    rc = rtDbgModTryImageDebugInfo(pMod);
    if (RT_SUCCESS(rc))
        return rc;
    if (pMod->pImgVt->pfnGetFormat(pMod) == (RTLDRFMT)5 /* Mach-O */)
    {
        RTUUID Uuid;
        bool const fUuid = RT_SUCCESS(pMod->pImgVt->pfnQueryProp(pMod, RTLDRPROPERTY_UUID, &Uuid, sizeof(Uuid)));
        rc = RTDbgCfgOpenDsymBundle(hDbgCfg, pMod->pszImgFile, fUuid ? &Uuid : NULL, rtDbgModDebugFileFound, pMod, NULL);
        if (rc >= 0)
            return rc;
    }
    return rtDbgModCreateForExports(pMod);
}


RTDECL(int) RTDbgModCreateFromImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                    RTLDRARCH enmArch, RTDBGCFG hDbgCfg) RT_NOEXCEPT
{
    int rc = rtDbgModCheckCreateArgs(phDbgMod, pszFilename, pszName);
    if (RT_FAILURE(rc))
        return rc;
    if (enmArch < RTLDRARCH_WHATEVER || enmArch > RTLDRARCH_AMD64)
        return VERR_INVALID_PARAMETER;

    PRTDBGMODINT pMod;
    rc = rtDbgModCreateStart(pszFilename, pszName, &pMod);
    if (RT_FAILURE(rc))
        return rc;

    rc = RTSemRWRequestRead(g_hDbgModRWSem, RT_INDEFINITE_WAIT);
    if (RT_SUCCESS(rc))
    {
        /* As an image. */
        bool fImage = false;
        for (PRTDBGMODREGIMG pCur = g_pImgHead; pCur && !fImage; pCur = pCur->pNext)
        {
            rc = rtDbgModAdoptImg(pMod, pCur, enmArch);
            if (RT_FAILURE(rc))
                continue;
            fImage = true;
            rc = rtDbgModFinishImage(pMod, hDbgCfg);
            if (RT_SUCCESS(rc))
            {
                RTSemRWReleaseRead(g_hDbgModRWSem);
                *phDbgMod = pMod;
                return VINF_SUCCESS;
            }
            /* The use counted by the adoption did not come to be. */
            __atomic_sub_fetch(&pCur->cUsers, 1, __ATOMIC_SEQ_CST);
            rtDbgModCloseDbg(pMod);
            rtDbgModCloseImg(pMod);
        }

        /* As a debug file. */
        if (!fImage)
        {
            pMod->pszDbgFile = pMod->pszImgFile;
            pMod->pszImgFile = NULL;
            rc = VERR_DBG_NO_MATCHING_INTERPRETER;
            for (PRTDBGMODREGDBG pCur = g_pDbgHead; pCur; pCur = pCur->pNext)
            {
                rc = rtDbgModAdoptDbg(pMod, pCur, enmArch);
                if (RT_SUCCESS(rc))
                {
                    RTSemRWReleaseRead(g_hDbgModRWSem);
                    *phDbgMod = pMod;
                    return rc;
                }
            }
            pMod->pszImgFile = pMod->pszDbgFile;
            pMod->pszDbgFile = NULL;
        }
        RTSemRWReleaseRead(g_hDbgModRWSem);
    }
    rtDbgModCreationFailed(pMod);
    return rc;
}


/*
 * PE images.
 */

/** Open callback of the PE search: an image of the right size that an image interpreter opens. */
static DECLCALLBACK(int) rtDbgModPeImageFound(RTDBGCFG hDbgCfg, const char *pszFilename, void *pvUser1, void *pvUser2)
{
    RT_NOREF(hDbgCfg);
    PRTDBGMODINT    pMod = (PRTDBGMODINT)pvUser1;
    PRTDBGMODPELOAD pReq = (PRTDBGMODPELOAD)pvUser2;

    const char *pszNew = RTStrCacheEnter(g_hDbgModStrCache, pszFilename);
    if (!pszNew)
        return VERR_NO_STR_MEMORY;
    const char *pszOld = pMod->pszImgFile;
    pMod->pszImgFile = pszNew;

    int rc = rtDbgModAdoptFirstImg(pMod, RTLDRARCH_WHATEVER);
    if (RT_SUCCESS(rc))
    {
        if (pReq->cbImage != 0 && pMod->pImgVt->pfnImageSize(pMod) != pReq->cbImage)
            rc = VERR_DBG_FILE_MISMATCH;
        else
        {
            rc = rtDbgModTrySeparateFile(pMod, pReq->hDbgCfg);
            if (RT_FAILURE(rc))
                rc = rtDbgModTryImageDebugInfo(pMod);
            if (RT_FAILURE(rc))
                rc = rtDbgModCreateForExports(pMod);
            if (RT_SUCCESS(rc))
            {
                if (pszOld)
                    RTStrCacheRelease(g_hDbgModStrCache, pszOld);
                return VINF_CALLBACK_RETURN;
            }
        }
        rtDbgModCloseDbg(pMod);
        rtDbgModCloseImg(pMod);
        pMod->fFlags &= ~RTDBGMOD_F_EXPORTS;
    }
    RTStrCacheRelease(g_hDbgModStrCache, pszNew);
    pMod->pszImgFile = pszOld;
    return rc;
}


/** The PE load routine, run at once or as the deferred loader. */
static int rtDbgModPeLoad(PRTDBGMODINT pMod, PRTDBGMODPELOAD pReq)
{
    if (!pMod->pImgVt)
        return RTDbgCfgOpenPeImage(pReq->hDbgCfg, pMod->pszImgFile, pReq->cbImage, pReq->uTimestamp,
                                   rtDbgModPeImageFound, pMod, pReq);
    int rc = rtDbgModTrySeparateFile(pMod, pReq->hDbgCfg);
    if (RT_FAILURE(rc))
        rc = rtDbgModTryImageDebugInfo(pMod);
    if (RT_FAILURE(rc))
        rc = rtDbgModCreateForExports(pMod);
    return rc;
}

/** The deferred loader of PE modules. */
static DECLCALLBACK(int) rtDbgModPeDeferredLoad(PRTDBGMODINT pMod, PRTDBGMODDEFERRED pDeferred)
{
    RTDBGMODPELOAD Req = { (uint32_t)pDeferred->cbImage, pDeferred->hDbgCfg, pDeferred->u.PeImage.uTimestamp };
    return rtDbgModPeLoad(pMod, &Req);
}


RTDECL(int) RTDbgModCreateFromPeImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                      RTLDRMOD hLdrMod, uint32_t cbImage, uint32_t uTimestamp,
                                      RTDBGCFG hDbgCfg) RT_NOEXCEPT
{
    int rc = rtDbgModCheckCreateArgs(phDbgMod, pszFilename, pszName);
    if (RT_FAILURE(rc))
        return rc;
    if (hLdrMod != NIL_RTLDRMOD && RTLdrSize(hLdrMod) == ~(size_t)0)
        return VERR_INVALID_HANDLE;
    uint64_t fCfgFlags;
    rc = rtDbgModQueryCfgFlags(hDbgCfg, &fCfgFlags);
    if (RT_FAILURE(rc))
        return rc;

    PRTDBGMODINT pMod;
    rc = rtDbgModCreateStart(pszFilename, pszName, &pMod);
    if (RT_FAILURE(rc))
    {
        if (hLdrMod != NIL_RTLDRMOD)
            RTLdrClose(hLdrMod);
        return rc;
    }

    /* A given image is the module's from here on. */
    if (hLdrMod != NIL_RTLDRMOD)
    {
        rc = rtDbgModLdrOpenFromHandle(pMod, hLdrMod);
        if (RT_FAILURE(rc))
        {
            RTLdrClose(hLdrMod);
            rtDbgModCreationFailed(pMod);
            return rc;
        }
        pMod->pImgVt = &g_rtDbgModVtImgLdr;
        if (!cbImage)
            cbImage = (uint32_t)RTLdrSize(hLdrMod);
    }

    if ((fCfgFlags & RTDBGCFG_FLAGS_DEFERRED) && cbImage != 0)
    {
        PRTDBGMODDEFERRED pDeferred = NULL;
        rc = rtDbgModDeferredCreate(pMod, rtDbgModPeDeferredLoad, cbImage, hDbgCfg, 0, &pDeferred);
        if (RT_SUCCESS(rc))
            pDeferred->u.PeImage.uTimestamp = uTimestamp;
    }
    else
    {
        RTDBGMODPELOAD Req = { cbImage, hDbgCfg, uTimestamp };
        rc = rtDbgModPeLoad(pMod, &Req);
    }
    return rtDbgModCreateEnd(pMod, rc, phDbgMod);
}


/*
 * Mach-O images.
 */

/** Open callback of the bundle searches for Mach-O modules. */
static DECLCALLBACK(int) rtDbgModMachOFound(RTDBGCFG hDbgCfg, const char *pszFilename, void *pvUser1, void *pvUser2)
{
    RT_NOREF(hDbgCfg);
    PRTDBGMODINT      pMod = (PRTDBGMODINT)pvUser1;
    PRTDBGMODMACHOCTX pCtx = (PRTDBGMODMACHOCTX)pvUser2;

    const char *pszNew = RTStrCacheEnter(g_hDbgModStrCache, pszFilename);
    if (!pszNew)
        return VERR_NO_STR_MEMORY;
    const char *pszOld = pMod->pszImgFile;
    pMod->pszImgFile = pszNew;
    rtDbgModDropStr(&pMod->pszDbgFile);
    pMod->pszDbgFile = RTStrCacheRetain(pszNew) != UINT32_MAX ? pszNew : NULL;

    int rc = pMod->pszDbgFile ? rtDbgModAdoptFirstImg(pMod, pCtx->enmArch) : VERR_NO_STR_MEMORY;
    if (RT_SUCCESS(rc) && pCtx->pUuid)
    {
        RTUUID Uuid;
        rc = pMod->pImgVt->pfnQueryProp(pMod, RTLDRPROPERTY_UUID, &Uuid, sizeof(Uuid));
        if (rc == VERR_NOT_FOUND || rc == VERR_NOT_IMPLEMENTED)
            rc = VERR_DBG_FILE_MISMATCH;
        else if (RT_SUCCESS(rc) && RTUuidCompare(&Uuid, pCtx->pUuid) != 0)
            rc = VERR_DBG_FILE_MISMATCH;
    }
    if (RT_SUCCESS(rc))
    {
        rc = rtDbgModAdoptFirstDbg(pMod, pMod->pImgVt->pfnGetArch(pMod), 0x02 | 0x04 | 0x10);
        if (RT_FAILURE(rc) && pCtx->fImageBundle)
            rc = rtDbgModCreateForExports(pMod);
        if (RT_SUCCESS(rc))
        {
            if (pszOld)
                RTStrCacheRelease(g_hDbgModStrCache, pszOld);
            return VINF_CALLBACK_RETURN;
        }
    }
    rtDbgModCloseDbg(pMod);
    rtDbgModCloseImg(pMod);
    pMod->fFlags &= ~RTDBGMOD_F_EXPORTS;
    rtDbgModDropStr(&pMod->pszDbgFile);
    RTStrCacheRelease(g_hDbgModStrCache, pszNew);
    pMod->pszImgFile = pszOld;
    return rc;
}


/** The Mach-O load routine: a dSYM bundle first, then the image in a bundle. */
static int rtDbgModMachOLoad(PRTDBGMODINT pMod, RTLDRARCH enmArch, PCRTUUID pUuid, RTDBGCFG hDbgCfg)
{
    if (pUuid)
    {
        static const RTUUID s_Nil = {};
        if (!memcmp(pUuid, &s_Nil, sizeof(s_Nil)))
            pUuid = NULL;
    }
    RTDBGMODMACHOCTX Ctx = { enmArch, pUuid, false };
    int rc = RTDbgCfgOpenDsymBundle(hDbgCfg, pMod->pszImgFile, pUuid, rtDbgModMachOFound, pMod, &Ctx);
    if (rc >= 0)
        return rc;
    Ctx.fImageBundle = true;
    return RTDbgCfgOpenMachOImage(hDbgCfg, pMod->pszImgFile, pUuid, rtDbgModMachOFound, pMod, &Ctx);
}

/** The deferred loader of Mach-O modules. */
static DECLCALLBACK(int) rtDbgModMachODeferredLoad(PRTDBGMODINT pMod, PRTDBGMODDEFERRED pDeferred)
{
    return rtDbgModMachOLoad(pMod, pDeferred->u.MachO.enmArch, &pDeferred->u.MachO.Uuid, pDeferred->hDbgCfg);
}


RTDECL(int) RTDbgModCreateFromMachOImage(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                         RTLDRARCH enmArch, uint32_t cbImage, uint32_t cSegs,
                                         PCRTDBGSEGDESC paSegs, PCRTUUID pUuid, RTDBGCFG hDbgCfg,
                                         uint32_t fFlags) RT_NOEXCEPT
{
    int rc = rtDbgModCheckCreateArgs(phDbgMod, pszFilename, pszName);
    if (RT_FAILURE(rc))
        return rc;
    if (cSegs)
    {
        if (cSegs >= 1024)
            return VERR_INVALID_PARAMETER;
        if (!RT_VALID_PTR(paSegs))
            return VERR_INVALID_POINTER;
        if (cbImage != 0)
            return VERR_INVALID_PARAMETER;
    }
    else if (cbImage == 0)
        return VERR_INVALID_PARAMETER;
    if (pUuid && !RT_VALID_PTR(pUuid))
        return VERR_INVALID_POINTER;
    if (fFlags > 1)
        return VERR_INVALID_PARAMETER;
    uint64_t fCfgFlags;
    rc = rtDbgModQueryCfgFlags(hDbgCfg, &fCfgFlags);
    if (RT_FAILURE(rc))
        return rc;

    PRTDBGMODINT pMod;
    rc = rtDbgModCreateStart(pszFilename, pszName, &pMod);
    if (RT_FAILURE(rc))
        return rc;

    if ((fCfgFlags & RTDBGCFG_FLAGS_DEFERRED) && !cSegs && cbImage != 0 && !(fFlags & 1))
    {
        PRTDBGMODDEFERRED pDeferred = NULL;
        rc = rtDbgModDeferredCreate(pMod, rtDbgModMachODeferredLoad, cbImage, hDbgCfg, 0, &pDeferred);
        if (RT_SUCCESS(rc))
        {
            if (pUuid)
                pDeferred->u.MachO.Uuid = *pUuid;
            pDeferred->u.MachO.enmArch = enmArch;
            pDeferred->u.MachO.uZero   = 0;
        }
    }
    else
        rc = rtDbgModMachOLoad(pMod, enmArch, pUuid, hDbgCfg);
    return rtDbgModCreateEnd(pMod, rc, phDbgMod);
}
