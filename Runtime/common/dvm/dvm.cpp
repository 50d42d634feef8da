/*
 * Disk volume manager: the manager and volume handles, opening and
 * initialising maps by probing the registered formats, the block-status
 * query, the disk access checks and the volume operations that the MBR, GPT
 * and BSD disklabel formats share.
 */
#include "dvm-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <algorithm>

namespace {

/** The formats, in probing order. */
PCRTDVMFMTOPS const g_apDvmFmts[] = { &g_rtDvmFmtMbr, &g_rtDvmFmtGpt, &g_rtDvmFmtBsdLbl };

/** Names of the volume types, by value. */
const char * const g_apszVolTypes[] =
{
    "Invalid", "Unknown", "NTFS", "FAT16", "FAT32", "Linux swap", "Linux native", "Linux LVM",
    "Linux SoftRaid", "FreeBSD", "NetBSD", "OpenBSD", "Mac OS X HFS or HFS+", "Solaris"
};

bool dvmIsValid(RTDVMINTERNAL *pThis)
{
    return RT_VALID_PTR(pThis) && pThis->u32Magic == RTDVM_MAGIC;
}

bool dvmIsValidWithMap(RTDVMINTERNAL *pThis)
{
    return dvmIsValid(pThis) && pThis->hVolMgrFmt != NIL_RTDVMFMT && pThis->pDvmFmtOps;
}

bool dvmVolIsValid(RTDVMVOLUMEINTERNAL *pVol)
{
    return rtDvmVolIsValid(pVol);
}

void dvmListInit(RTLISTNODE *pAnchor)
{
    pAnchor->pNext = pAnchor;
    pAnchor->pPrev = pAnchor;
}

void dvmListAppend(RTLISTNODE *pAnchor, RTLISTNODE *pNode)
{
    pNode->pPrev = pAnchor->pPrev;
    pNode->pNext = pAnchor;
    pAnchor->pPrev->pNext = pNode;
    pAnchor->pPrev = pNode;
}

void dvmListRemove(RTLISTNODE *pNode)
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = pNode->pPrev = nullptr;
}

RTDVMVOLUMEINTERNAL *dvmVolFromNode(RTLISTNODE *pNode)
{
    return (RTDVMVOLUMEINTERNAL *)((uint8_t *)pNode - RT_UOFFSETOF(RTDVMVOLUMEINTERNAL, VolumeNode));
}

/** Removes every listed volume, closes its record and frees the handle (and the index of them). */
void dvmVolumesDestroyAll(RTDVMINTERNAL *pThis)
{
    RTMemFree(pThis->pScanIndex);
    pThis->pScanIndex = nullptr;
    while (pThis->VolumeList.pNext != &pThis->VolumeList)
    {
        RTDVMVOLUMEINTERNAL *pVol = dvmVolFromNode(pThis->VolumeList.pNext);
        dvmListRemove(&pVol->VolumeNode);
        pThis->pDvmFmtOps->pfnVolumeClose(pVol->hVolFmt);
        pVol->hVolFmt  = nullptr;
        pVol->pVolMgr  = nullptr;
        pVol->u32Magic = RTDVMVOLUME_MAGIC_DEAD;
        RTMemFree(pVol);
    }
}

/** Wraps a per-volume record into a handle and lists it (closes the record on failure). */
int dvmVolumeCreate(RTDVMINTERNAL *pThis, RTDVMVOLUMEFMT hVolFmt)
{
    RTDVMVOLUMEINTERNAL *pVol = (RTDVMVOLUMEINTERNAL *)RTMemAllocZ(sizeof(*pVol));
    if (!pVol)
    {
        pThis->pDvmFmtOps->pfnVolumeClose(hVolFmt);
        return VERR_NO_MEMORY;
    }
    pVol->u32Magic = RTDVMVOLUME_MAGIC;
    pVol->pVolMgr  = pThis;
    pVol->hVolFmt  = hVolFmt;
    pVol->cRefs    = 0;
    dvmListAppend(&pThis->VolumeList, &pVol->VolumeNode);
    return VINF_SUCCESS;
}

/** Lists the volumes of a freshly opened map; on failure the map stays open without volumes. */
int dvmVolumesLoad(RTDVMINTERNAL *pThis)
{
    uint32_t cVols = pThis->pDvmFmtOps->pfnGetValidVolumes(pThis->hVolMgrFmt);
    if (!cVols)
        return VINF_SUCCESS;

    RTDVMVOLUMEFMT hVolFmt = nullptr;
    int rc = pThis->pDvmFmtOps->pfnQueryFirstVolume(pThis->hVolMgrFmt, &hVolFmt);
    if (RT_SUCCESS(rc))
    {
        rc = dvmVolumeCreate(pThis, hVolFmt);
        for (uint32_t i = 1; RT_SUCCESS(rc) && i < cVols; i++)
        {
            RTDVMVOLUMEFMT hVolFmtNext = nullptr;
            rc = pThis->pDvmFmtOps->pfnQueryNextVolume(pThis->hVolMgrFmt, hVolFmt, &hVolFmtNext);
            if (RT_SUCCESS(rc))
            {
                rc = dvmVolumeCreate(pThis, hVolFmtNext);
                hVolFmt = hVolFmtNext;
            }
        }
    }
    if (RT_FAILURE(rc))
        dvmVolumesDestroyAll(pThis);
    return rc;
}

void dvmDestroy(RTDVMINTERNAL *pThis)
{
    if (pThis->pDvmFmtOps)
    {
        dvmVolumesDestroyAll(pThis);
        if (pThis->hVolMgrFmt != NIL_RTDVMFMT)
            pThis->pDvmFmtOps->pfnClose(pThis->hVolMgrFmt);
    }
    pThis->hVolMgrFmt       = NIL_RTDVMFMT;
    pThis->pDvmFmtOps       = nullptr;
    pThis->u32Magic         = RTDVM_MAGIC_DEAD;
    pThis->DvmDisk.pfnRead  = nullptr;
    pThis->DvmDisk.pfnWrite = nullptr;
    pThis->DvmDisk.cbDisk   = 0;
    pThis->DvmDisk.pvUser   = nullptr;
    RTMemFree(pThis);
}

/** Whether [off, off + cb) lies inside a disk of @a cbDisk bytes (no wrap-around). */
bool dvmRangeFits(uint64_t cbDisk, uint64_t off, uint64_t cb)
{
    return off <= cbDisk && cb <= cbDisk - off;
}

/** The disk of a volume's format instance (every instance starts with its disk pointer). */
PCRTDVMDISK dvmVolFmtDisk(RTDVMVOLUMEFMT hVolFmt)
{
    return ((const RTDVMFMTHDR *)hVolFmt->hVolMgrFmt)->pDisk;
}

/** The end of a volume's range [start, start + size), saturating at 2^64 as the shared range test sees it. */
uint64_t dvmVolFmtEnd(RTDVMVOLUMEFMT hVolFmt)
{
    uint64_t offEnd;
    if (__builtin_add_overflow(hVolFmt->offStart, hVolFmt->cbVolume, &offEnd))
        offEnd = UINT64_MAX;
    return offEnd;
}

/** A volume as the index builder sees it: [offStart, offEnd) and its place in the list. */
struct DVMSCANVOL
{
    uint64_t             offStart;
    uint64_t             offEnd;
    uint32_t             idxList;
    RTDVMVOLUMEINTERNAL *pVol;
};

/** Heap order of the volumes that started: the one listed first on top. */
struct DVMSCANHEAPCMP
{
    const DVMSCANVOL *paVols;
    bool operator()(uint32_t i1, uint32_t i2) const { return paVols[i1].idxList > paVols[i2].idxList; }
};

/**
 * Makes the block-status index: the disk cut at every volume start and end
 * (and at 0) into stretches, each with the first listed volume holding it.
 * A sweep in order of the cuts keeps the started volumes in a heap ordered by
 * list position, dropping those that ended when they reach its top, so the
 * top is the answer for the stretch.  Neighbouring stretches with the same
 * answer are merged.
 */
int dvmScanIndexBuild(RTDVMINTERNAL *pThis)
{
    uint32_t cVols = 0;
    for (RTLISTNODE *pNode = pThis->VolumeList.pNext; pNode != &pThis->VolumeList; pNode = pNode->pNext)
        cVols++;
    size_t const cCutsMax = (size_t)cVols * 2 + 1;
    DVMSCANVOL   *paVols  = (DVMSCANVOL *)RTMemTmpAlloc(RT_MAX(cVols, 1U) * sizeof(paVols[0]));
    uint32_t     *paiHeap = (uint32_t *)RTMemTmpAlloc(RT_MAX(cVols, 1U) * sizeof(paiHeap[0]));
    uint64_t     *paoffCuts = (uint64_t *)RTMemTmpAlloc(cCutsMax * sizeof(paoffCuts[0]));
    RTDVMSCANINDEX *pIndex = (RTDVMSCANINDEX *)RTMemAlloc(sizeof(*pIndex) + cCutsMax * sizeof(RTDVMSCANSEG));
    int rc = VERR_NO_MEMORY;
    if (paVols && paiHeap && paoffCuts && pIndex)
    {
        RTDVMSCANSEG * const paSegs = (RTDVMSCANSEG *)(pIndex + 1);
        /* The volumes that hold anything, in order of their starts, and the cuts. */
        uint32_t cScan = 0;
        size_t   cCuts = 0;
        paoffCuts[cCuts++] = 0;
        uint32_t idxList = 0;
        for (RTLISTNODE *pNode = pThis->VolumeList.pNext; pNode != &pThis->VolumeList; pNode = pNode->pNext, idxList++)
        {
            RTDVMVOLUMEINTERNAL *pVol   = dvmVolFromNode(pNode);
            uint64_t const       offEnd = dvmVolFmtEnd(pVol->hVolFmt);
            if (pVol->hVolFmt->offStart < offEnd)
            {
                paVols[cScan++]    = DVMSCANVOL{ pVol->hVolFmt->offStart, offEnd, idxList, pVol };
                paoffCuts[cCuts++] = pVol->hVolFmt->offStart;
                paoffCuts[cCuts++] = offEnd;
            }
        }
        std::sort(paVols, paVols + cScan,
                  [](const DVMSCANVOL &a, const DVMSCANVOL &b) { return a.offStart < b.offStart; });
        std::sort(paoffCuts, paoffCuts + cCuts);
        cCuts = (size_t)(std::unique(paoffCuts, paoffCuts + cCuts) - paoffCuts);

        /* The sweep. */
        DVMSCANHEAPCMP const HeapCmp = { paVols };
        uint32_t iNext = 0;
        uint32_t cHeap = 0;
        uint32_t cSegs = 0;
        for (size_t iCut = 0; iCut < cCuts; iCut++)
        {
            uint64_t const off = paoffCuts[iCut];
            while (iNext < cScan && paVols[iNext].offStart <= off)
            {
                paiHeap[cHeap++] = iNext++;
                std::push_heap(paiHeap, paiHeap + cHeap, HeapCmp);
            }
            while (cHeap > 0 && paVols[paiHeap[0]].offEnd <= off)
            {
                std::pop_heap(paiHeap, paiHeap + cHeap, HeapCmp);
                cHeap--;
            }
            RTDVMVOLUMEINTERNAL *pOwner = cHeap > 0 ? paVols[paiHeap[0]].pVol : nullptr;
            if (cSegs == 0 || paSegs[cSegs - 1].pOwner != pOwner)
                paSegs[cSegs++] = RTDVMSCANSEG{ off, pOwner };
        }
        pIndex->cSegs  = cSegs;
        pIndex->paSegs = paSegs;
        /* A query on another thread may have made it meanwhile: the first one published stays. */
        RTDVMSCANINDEX *pExpected = nullptr;
        if (__atomic_compare_exchange_n(&pThis->pScanIndex, &pExpected, pIndex, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            pIndex = nullptr;
        rc = VINF_SUCCESS;
    }
    RTMemTmpFree(paVols);
    RTMemTmpFree(paiHeap);
    RTMemTmpFree(paoffCuts);
    RTMemFree(pIndex);
    return rc;
}

} /* namespace */


/*
 * Disk access and shared volume operations.
 */

DECLHIDDEN(int) rtDvmDiskRead(PCRTDVMDISK pDisk, uint64_t off, void *pvBuf, size_t cbRead)
{
    if (!RT_VALID_PTR(pDisk) || !RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!cbRead || !dvmRangeFits(pDisk->cbDisk, off, cbRead))
        return VERR_INVALID_PARAMETER;
    return pDisk->pfnRead(pDisk->pvUser, off, pvBuf, cbRead);
}

DECLHIDDEN(int) rtDvmDiskWrite(PCRTDVMDISK pDisk, uint64_t off, const void *pvBuf, size_t cbWrite)
{
    if (!RT_VALID_PTR(pDisk) || !RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!cbWrite || !dvmRangeFits(pDisk->cbDisk, off, cbWrite))
        return VERR_INVALID_PARAMETER;
    return pDisk->pfnWrite(pDisk->pvUser, off, pvBuf, cbWrite);
}

DECLHIDDEN(RTDVMVOLUMEFMT) rtDvmVolFmtCreate(RTDVMFMT hVolMgrFmt, uint32_t idxEntry, uint64_t offStart,
                                             uint64_t cbVolume, void *pvEntry)
{
    RTDVMVOLUMEFMT hVolFmt = (RTDVMVOLUMEFMT)RTMemAllocZ(sizeof(*hVolFmt));
    if (hVolFmt)
    {
        hVolFmt->hVolMgrFmt = hVolMgrFmt;
        hVolFmt->idxEntry   = idxEntry;
        hVolFmt->offStart   = offStart;
        hVolFmt->cbVolume   = cbVolume;
        hVolFmt->pvEntry    = pvEntry;
    }
    return hVolFmt;
}

DECLHIDDEN(void) rtDvmVolFmtClose(RTDVMVOLUMEFMT hVolFmt)
{
    hVolFmt->hVolMgrFmt = nullptr;
    hVolFmt->idxEntry   = 0;
    hVolFmt->offStart   = 0;
    hVolFmt->cbVolume   = 0;
    hVolFmt->pvEntry    = nullptr;
    RTMemFree(hVolFmt);
}

DECLHIDDEN(uint64_t) rtDvmVolFmtGetSize(RTDVMVOLUMEFMT hVolFmt)
{
    return hVolFmt->cbVolume;
}

DECLHIDDEN(bool) rtDvmVolFmtIsRangeIntersecting(RTDVMVOLUMEFMT hVolFmt, uint64_t offStart, size_t cbRange,
                                                uint64_t *poffVol, uint64_t *pcbIntersect)
{
    /* A volume whose end lies beyond 2^64 (bad map) ends at the top of the address range. */
    uint64_t const offEnd = dvmVolFmtEnd(hVolFmt);
    if (offStart < hVolFmt->offStart || offStart >= offEnd)
        return false;
    *poffVol      = offStart - hVolFmt->offStart;
    *pcbIntersect = RT_MIN((uint64_t)cbRange, offEnd - offStart);
    return true;
}

DECLHIDDEN(int) rtDvmVolFmtRead(RTDVMVOLUMEFMT hVolFmt, uint64_t off, void *pvBuf, size_t cbRead)
{
    if (!dvmRangeFits(hVolFmt->cbVolume, off, cbRead))
        return VERR_INVALID_PARAMETER;
    uint64_t offDisk;
    if (__builtin_add_overflow(hVolFmt->offStart, off, &offDisk))
        return VERR_INVALID_PARAMETER;
    return rtDvmDiskRead(dvmVolFmtDisk(hVolFmt), offDisk, pvBuf, cbRead);
}

DECLHIDDEN(int) rtDvmVolFmtWrite(RTDVMVOLUMEFMT hVolFmt, uint64_t off, const void *pvBuf, size_t cbWrite)
{
    if (!dvmRangeFits(hVolFmt->cbVolume, off, cbWrite))
        return VERR_INVALID_PARAMETER;
    uint64_t offDisk;
    if (__builtin_add_overflow(hVolFmt->offStart, off, &offDisk))
        return VERR_INVALID_PARAMETER;
    return rtDvmDiskWrite(dvmVolFmtDisk(hVolFmt), offDisk, pvBuf, cbWrite);
}


/*
 * The manager.
 */

RTDECL(int) RTDvmCreate(PRTDVM phVolMgr, PFNDVMREAD pfnRead, PFNDVMWRITE pfnWrite, uint64_t cbDisk,
                        uint64_t cbSector, uint32_t fFlags, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVolMgr))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTDVM_F_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    /* The block-status scan advances by sectors and the formats divide by the sector size. */
    if (!cbSector)
        return VERR_INVALID_PARAMETER;

    RTDVMINTERNAL *pThis = (RTDVMINTERNAL *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic         = RTDVM_MAGIC;
    pThis->DvmDisk.cbDisk   = cbDisk;
    pThis->DvmDisk.cbSector = cbSector;
    pThis->DvmDisk.pfnRead  = pfnRead;
    pThis->DvmDisk.pfnWrite = pfnWrite;
    pThis->DvmDisk.pvUser   = pvUser;
    pThis->pDvmFmtOps       = nullptr;
    pThis->hVolMgrFmt       = NIL_RTDVMFMT;
    pThis->fFlags           = fFlags;
    pThis->cRefs            = 1;
    dvmListInit(&pThis->VolumeList);
    *phVolMgr = pThis;
    return VINF_SUCCESS;
}

RTDECL(uint32_t) RTDvmRetain(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValid(pThis))
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
}

RTDECL(uint32_t) RTDvmRelease(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (pThis == NIL_RTDVM)
        return 0;
    if (!dvmIsValid(pThis))
        return UINT32_MAX;
    uint32_t cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        dvmDestroy(pThis);
    return cRefs;
}

RTDECL(int) RTDvmMapOpen(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValid(pThis) || pThis->hVolMgrFmt != NIL_RTDVMFMT)
        return VERR_INVALID_HANDLE;

    uint32_t      uScoreMax = 0;
    PCRTDVMFMTOPS pFmtBest  = nullptr;
    for (PCRTDVMFMTOPS pFmt : g_apDvmFmts)
    {
        uint32_t uScore = 0;
        int rc = pFmt->pfnProbe(&pThis->DvmDisk, &uScore);
        if (RT_FAILURE(rc))
            return rc;
        if (uScore > uScoreMax)
        {
            uScoreMax = uScore;
            pFmtBest  = pFmt;
        }
    }
    if (!pFmtBest)
        return VERR_NOT_SUPPORTED;

    RTDVMFMT hVolMgrFmt = NIL_RTDVMFMT;
    int rc = pFmtBest->pfnOpen(&pThis->DvmDisk, &hVolMgrFmt);
    if (RT_FAILURE(rc))
        return rc;
    pThis->pDvmFmtOps = pFmtBest;
    pThis->hVolMgrFmt = hVolMgrFmt;
    return dvmVolumesLoad(pThis);
}

RTDECL(int) RTDvmMapInitialize(RTDVM hVolMgr, const char *pszFmt) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValid(pThis) || pThis->hVolMgrFmt != NIL_RTDVMFMT)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszFmt))
        return VERR_INVALID_POINTER;

    for (PCRTDVMFMTOPS pFmt : g_apDvmFmts)
        if (!RTStrCmp(pFmt->pszFmt, pszFmt))
        {
            RTDVMFMT hVolMgrFmt = NIL_RTDVMFMT;
            int rc = pFmt->pfnInitialize(&pThis->DvmDisk, &hVolMgrFmt);
            if (RT_SUCCESS(rc))
            {
                pThis->pDvmFmtOps = pFmt;
                pThis->hVolMgrFmt = hVolMgrFmt;
            }
            return rc;
        }
    return VERR_NOT_SUPPORTED;
}

RTDECL(const char *) RTDvmMapGetFormat(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValidWithMap(pThis))
        return nullptr;
    return pThis->pDvmFmtOps->pszFmt;
}

RTDECL(uint32_t) RTDvmMapGetValidVolumes(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValidWithMap(pThis))
        return UINT32_MAX;
    return pThis->pDvmFmtOps->pfnGetValidVolumes(pThis->hVolMgrFmt);
}

RTDECL(uint32_t) RTDvmMapGetMaxVolumes(RTDVM hVolMgr) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValidWithMap(pThis))
        return UINT32_MAX;
    return pThis->pDvmFmtOps->pfnGetMaxVolumes(pThis->hVolMgrFmt);
}

RTDECL(int) RTDvmMapQueryFirstVolume(RTDVM hVolMgr, PRTDVMVOLUME phVol) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValidWithMap(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVol))
        return VERR_INVALID_POINTER;
    if (pThis->VolumeList.pNext == &pThis->VolumeList)
        return VERR_DVM_MAP_EMPTY;
    RTDVMVOLUMEINTERNAL *pVol = dvmVolFromNode(pThis->VolumeList.pNext);
    RTDvmVolumeRetain(pVol);
    *phVol = pVol;
    return VINF_SUCCESS;
}

RTDECL(int) RTDvmMapQueryNextVolume(RTDVM hVolMgr, RTDVMVOLUME hVol, PRTDVMVOLUME phVolNext) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmIsValidWithMap(pThis) || !dvmVolIsValid(pVol) || pVol->pVolMgr != pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVolNext))
        return VERR_INVALID_POINTER;
    if (pVol->VolumeNode.pNext == &pThis->VolumeList)
        return VERR_DVM_MAP_NO_VOLUME;
    RTDVMVOLUMEINTERNAL *pVolNext = dvmVolFromNode(pVol->VolumeNode.pNext);
    RTDvmVolumeRetain(pVolNext);
    *phVolNext = pVolNext;
    return VINF_SUCCESS;
}

RTDECL(int) RTDvmMapQueryBlockStatus(RTDVM hVolMgr, uint64_t off, uint64_t cb, bool *pfAllocated) RT_NOEXCEPT
{
    RTDVMINTERNAL *pThis = hVolMgr;
    if (!dvmIsValidWithMap(pThis))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfAllocated))
        return VERR_INVALID_POINTER;
    if (!dvmRangeFits(pThis->DvmDisk.cbDisk, off, cb))
        return VERR_INVALID_PARAMETER;
    /* Outside volumes the scan moves by whole sectors, so the range must be made of them. */
    uint64_t const cbSector = pThis->DvmDisk.cbSector;
    if (off % cbSector || cb % cbSector)
        return VERR_INVALID_PARAMETER;

    bool fAllocated = false;
    int rc = pThis->pDvmFmtOps->pfnQueryRangeUse(pThis->hVolMgrFmt, off, cb, &fAllocated);
    if (RT_FAILURE(rc))
        return rc;
    if (fAllocated)
    {
        *pfAllocated = true;
        return rc;
    }

    /*
     * The scan answers each offset from the first listed volume that holds it and moves by
     * whole sectors outside volumes.  Rather than searching the list at every offset, or
     * going through every volume at every query (volumes times queries: a map of many
     * volumes made a scan of the disk block by block quadratic), the answer for each
     * stretch of the disk comes from the index, made once per map: a query costs the
     * stretches its range meets.  Outside volumes the steps up to the first one that lands
     * in a volume are taken at once.
     */
    RTDVMSCANINDEX const *pIndex = __atomic_load_n(&pThis->pScanIndex, __ATOMIC_ACQUIRE);
    if (!pIndex)
    {
        rc = dvmScanIndexBuild(pThis);
        if (RT_FAILURE(rc))
            return rc;
        pIndex = __atomic_load_n(&pThis->pScanIndex, __ATOMIC_ACQUIRE);
    }
    RTDVMSCANSEG const * const paSegs = pIndex->paSegs;
    uint32_t const             cSegs  = pIndex->cSegs;

    while (cb > 0 && !fAllocated)
    {
        /* The stretch holding the offset: the last one starting at or before it (the first starts at 0). */
        uint32_t const iSeg = (uint32_t)(std::upper_bound(paSegs, paSegs + cSegs, off,
                                                          [](uint64_t offKey, const RTDVMSCANSEG &Seg)
                                                          { return offKey < Seg.offStart; })
                                         - paSegs) - 1;
        RTDVMVOLUMEINTERNAL *pVolFound = paSegs[iSeg].pOwner;
        uint64_t cbAdvance;
        if (pVolFound)
        {
            uint64_t const offVol      = off - pVolFound->hVolFmt->offStart;
            uint64_t const cbIntersect = RT_MIN(cb, dvmVolFmtEnd(pVolFound->hVolFmt) - off);
            if (pVolFound->pfnQueryBlockStatus)
            {
                bool fVolAllocated = true;
                rc = pVolFound->pfnQueryBlockStatus(pVolFound->pvUser, offVol, cbIntersect, &fVolAllocated);
                if (RT_FAILURE(rc))
                    break;
                if (fVolAllocated)
                    fAllocated = true;
            }
            else if (!(pThis->fFlags & RTDVM_F_VOL_WITHOUT_CALLBACK_UNUSED))
                fAllocated = true;
            cbAdvance = cbIntersect;
        }
        else if (pThis->fFlags & RTDVM_F_SPACE_OUTSIDE_VOLUMES_USED)
        {
            fAllocated = true;
            cbAdvance  = RT_MIN(cbSector, cb);
        }
        else
        {
            /* The first sector step that lands in a stretch some volume holds; the stretches
               passed over lie before it, so a query looks at each of them at most once. */
            cbAdvance = cb;
            for (uint32_t i = iSeg + 1; i < cSegs; i++)
            {
                uint64_t const cbToStart = paSegs[i].offStart - off;
                if (cbToStart >= cbAdvance)
                    break;
                if (!paSegs[i].pOwner)
                    continue;
                uint64_t const offSegEnd = i + 1 < cSegs ? paSegs[i + 1].offStart : UINT64_MAX;
                uint64_t const cSteps    = cbToStart / cbSector + (cbToStart % cbSector != 0);
                uint64_t       cbStep;
                if (   !__builtin_mul_overflow(cSteps, cbSector, &cbStep)
                    && cbStep < cbAdvance
                    && cbStep < offSegEnd - off)
                {
                    cbAdvance = cbStep;
                    break;
                }
            }
        }
        off += cbAdvance;
        cb  -= cbAdvance;
    }

    *pfAllocated = fAllocated;
    return rc;
}


/*
 * Volumes.
 */

RTDECL(uint32_t) RTDvmVolumeRetain(RTDVMVOLUME hVol) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return UINT32_MAX;
    uint32_t cRefs = __atomic_add_fetch(&pVol->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 1)
        RTDvmRetain(pVol->pVolMgr);
    return cRefs;
}

RTDECL(uint32_t) RTDvmVolumeRelease(RTDVMVOLUME hVol) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (pVol == NIL_RTDVMVOLUME)
        return 0;
    if (!dvmVolIsValid(pVol))
        return UINT32_MAX;
    /* A volume only the map's list holds has no reference to give back. */
    uint32_t cRefs = __atomic_load_n(&pVol->cRefs, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        return UINT32_MAX;
    cRefs = __atomic_sub_fetch(&pVol->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
    {
        pVol->pfnQueryBlockStatus = nullptr;
        pVol->pvUser              = nullptr;
        RTDvmRelease(pVol->pVolMgr);
    }
    return cRefs;
}

RTDECL(void) RTDvmVolumeSetQueryBlockStatusCallback(RTDVMVOLUME hVol, PFNDVMVOLUMEQUERYBLOCKSTATUS pfnQueryBlockStatus,
                                                    void *pvUser) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return;
    pVol->pfnQueryBlockStatus = pfnQueryBlockStatus;
    pVol->pvUser              = pvUser;
}

RTDECL(uint64_t) RTDvmVolumeGetSize(RTDVMVOLUME hVol) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return 0;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeGetSize(pVol->hVolFmt);
}

RTDECL(int) RTDvmVolumeQueryName(RTDVMVOLUME hVol, char **ppszVolName) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(ppszVolName))
        return VERR_INVALID_POINTER;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeQueryName(pVol->hVolFmt, ppszVolName);
}

RTDECL(RTDVMVOLTYPE) RTDvmVolumeGetType(RTDVMVOLUME hVol) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return RTDVMVOLTYPE_INVALID;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeGetType(pVol->hVolFmt);
}

RTDECL(uint64_t) RTDvmVolumeGetFlags(RTDVMVOLUME hVol) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return UINT64_MAX;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeGetFlags(pVol->hVolFmt);
}

RTDECL(int) RTDvmVolumeRead(RTDVMVOLUME hVol, uint64_t off, void *pvBuf, size_t cbRead) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!cbRead)
        return VERR_INVALID_PARAMETER;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeRead(pVol->hVolFmt, off, pvBuf, cbRead);
}

RTDECL(int) RTDvmVolumeWrite(RTDVMVOLUME hVol, uint64_t off, const void *pvBuf, size_t cbWrite) RT_NOEXCEPT
{
    RTDVMVOLUMEINTERNAL *pVol = hVol;
    if (!dvmVolIsValid(pVol))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pvBuf))
        return VERR_INVALID_POINTER;
    if (!cbWrite)
        return VERR_INVALID_PARAMETER;
    return pVol->pVolMgr->pDvmFmtOps->pfnVolumeWrite(pVol->hVolFmt, off, pvBuf, cbWrite);
}

RTDECL(const char *) RTDvmVolumeTypeGetDescr(RTDVMVOLTYPE enmVolType) RT_NOEXCEPT
{
    if ((unsigned)enmVolType >= RT_ELEMENTS(g_apszVolTypes))
        return nullptr;
    return g_apszVolTypes[enmVolType];
}
