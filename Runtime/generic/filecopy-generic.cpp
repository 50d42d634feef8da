/*
 * Copying and comparing whole files, by handle and by path, with an
 * optional percentage callback.  Files of 512 KiB or more go through
 * 128 KiB blocks of the temporary heap; smaller ones through 8 KiB buffers
 * on the stack.  A copy restores the source position, also after a
 * failure; a comparison leaves both positions where it stopped.
 *
 * Progress: the step is a hundredth of the size, and each time the bytes
 * done pass the next threshold the callback gets the percentage reached.  A
 * file below 100 bytes has no step: it reports 0 % and 100 % only (a step
 * of 0 would never pass a threshold).  The percentage never exceeds 100,
 * which a size not divisible by 100 would otherwise let it do.
 */
#include <nelk/file.h>

#include <nelk/err.h>
#include <nelk/mem.h>

#include <string.h>


/** Sizes from which the heap blocks are used, and the block sizes. */
#define RTFILECOPY_HEAP_THRESHOLD   (512 * 1024)
#define RTFILECOPY_HEAP_BLOCK       (128 * 1024)
#define RTFILECOPY_STACK_BLOCK      (8 * 1024)

namespace
{

/** The progress reporting state of one copy or comparison. */
struct RTFILEPROGRESS
{
    PFNRTPROGRESS   pfnProgress;
    void           *pvUser;
    uint64_t        cbStep;
    uint64_t        offThreshold;
    unsigned        uPercentage;
    unsigned        cReports;
};

void rtFileProgressInit(RTFILEPROGRESS *pProgress, PFNRTPROGRESS pfnProgress, void *pvUser, uint64_t cbTotal)
{
    pProgress->pfnProgress  = pfnProgress;
    pProgress->pvUser       = pvUser;
    pProgress->cbStep       = cbTotal / 100;
    pProgress->offThreshold = pProgress->cbStep;
    pProgress->uPercentage  = 0;
    pProgress->cReports     = 0;
}

/** After @a cbDone bytes: a report when a threshold was passed. */
int rtFileProgressStep(RTFILEPROGRESS *pProgress, uint64_t cbDone)
{
    if (!pProgress->pfnProgress || !pProgress->cbStep || cbDone <= pProgress->offThreshold)
        return VINF_SUCCESS;
    while (pProgress->offThreshold < cbDone)
    {
        pProgress->offThreshold += pProgress->cbStep;
        if (pProgress->uPercentage < 100)
            pProgress->uPercentage++;
    }
    pProgress->cReports++;
    return pProgress->pfnProgress(pProgress->uPercentage, pProgress->pvUser);
}

/** The closing 100 % report when fewer than 100 were made and all went well. */
int rtFileProgressDone(RTFILEPROGRESS *pProgress, int rc)
{
    if (pProgress->pfnProgress && pProgress->cReports < 100 && RT_SUCCESS(rc))
        rc = pProgress->pfnProgress(100, pProgress->pvUser);
    return rc;
}

/** The opening 0 % report. */
int rtFileProgressStart(RTFILEPROGRESS *pProgress)
{
    return pProgress->pfnProgress ? pProgress->pfnProgress(0, pProgress->pvUser) : VINF_SUCCESS;
}

/** Combines a close status with the operation's: it replaces only a success. */
int rtFileCombineClose(int rc, int rcClose)
{
    return RT_SUCCESS(rc) && RT_FAILURE(rcClose) ? rcClose : rc;
}

} /* anonymous namespace */


RTDECL(int) RTFileCopyByHandlesEx(RTFILE FileSrc, RTFILE FileDst, PFNRTPROGRESS pfnProgress, void *pvUser) RT_NOEXCEPT
{
    if (!RTFileIsValid(FileSrc) || !RTFileIsValid(FileDst) || (pfnProgress && !RT_VALID_PTR(pfnProgress)))
        return VERR_INVALID_PARAMETER;
    uint64_t offSrcSaved;
    int rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_FROM_CURRENT, &offSrcSaved);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbSrc;
    rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_FROM_END, &cbSrc);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t  abStack[RTFILECOPY_STACK_BLOCK];
    uint8_t *pbBuf  = abStack;
    size_t   cbBuf  = sizeof(abStack);
    uint8_t *pbHeap = NULL;
    if (cbSrc >= RTFILECOPY_HEAP_THRESHOLD)
    {
        pbHeap = (uint8_t *)RTMemTmpAlloc(RTFILECOPY_HEAP_BLOCK);
        if (!pbHeap)
            rc = VERR_NO_MEMORY;
        pbBuf = pbHeap;
        cbBuf = RTFILECOPY_HEAP_BLOCK;
    }

    RTFILEPROGRESS Progress;
    rtFileProgressInit(&Progress, pfnProgress, pvUser, cbSrc);
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_FROM_START, NULL);
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(FileDst, 0, RTFILE_SEEK_FROM_START, NULL);
    if (RT_SUCCESS(rc))
        rc = RTFileSetSize(FileDst, cbSrc);
    if (RT_SUCCESS(rc))
        rc = rtFileProgressStart(&Progress);
    uint64_t cbDone = 0;
    while (RT_SUCCESS(rc) && cbDone < cbSrc)
    {
        size_t const cbChunk = cbSrc - cbDone < cbBuf ? (size_t)(cbSrc - cbDone) : cbBuf;
        rc = RTFileRead(FileSrc, pbBuf, cbChunk, NULL);
        if (RT_SUCCESS(rc))
            rc = RTFileWrite(FileDst, pbBuf, cbChunk, NULL);
        if (RT_SUCCESS(rc))
        {
            cbDone += cbChunk;
            rc = rtFileProgressStep(&Progress, cbDone);
        }
    }
    rc = rtFileProgressDone(&Progress, rc);

    RTMemTmpFree(pbHeap);
    RTFileSeek(FileSrc, (int64_t)offSrcSaved, RTFILE_SEEK_FROM_START, NULL);
    return rc;
}


RTDECL(int) RTFileCopyByHandles(RTFILE FileSrc, RTFILE FileDst) RT_NOEXCEPT
{
    return RTFileCopyByHandlesEx(FileSrc, FileDst, NULL, NULL);
}


RTDECL(int) RTFileCopyEx(const char *pszSrc, const char *pszDst, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                         void *pvUser) RT_NOEXCEPT
{
    if (   !RT_VALID_PTR(pszSrc) || !*pszSrc || !RT_VALID_PTR(pszDst) || !*pszDst
        || (pfnProgress && !RT_VALID_PTR(pfnProgress)) || fFlags >= 4)
        return VERR_INVALID_PARAMETER;
    RTFILE FileSrc;
    int rc = RTFileOpen(&FileSrc, pszSrc, (fFlags & RTFILECOPY_FLAGS_NO_SRC_DENY_WRITE) ? 0x781 : 0x721);
    if (RT_FAILURE(rc))
        return rc;
    RTFILE FileDst;
    rc = RTFileOpen(&FileDst, pszDst, (fFlags & RTFILECOPY_FLAGS_NO_DST_DENY_WRITE) ? 0x282 : 0x222);
    if (RT_FAILURE(rc))
    {
        RTFileClose(FileSrc);
        return rc;
    }
    rc = RTFileCopyByHandlesEx(FileSrc, FileDst, pfnProgress, pvUser);
    rc = rtFileCombineClose(rc, RTFileClose(FileDst));
    rc = rtFileCombineClose(rc, RTFileClose(FileSrc));
    return rc;
}


RTDECL(int) RTFileCopy(const char *pszSrc, const char *pszDst) RT_NOEXCEPT
{
    return RTFileCopyEx(pszSrc, pszDst, 0, NULL, NULL);
}


RTDECL(int) RTFileCompareByHandlesEx(RTFILE hFile1, RTFILE hFile2, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                                     void *pvUser) RT_NOEXCEPT
{
    if (!RTFileIsValid(hFile1) || !RTFileIsValid(hFile2))
        return VERR_INVALID_HANDLE;
    if ((pfnProgress && !RT_VALID_PTR(pfnProgress)) || (fFlags & ~UINT32_C(3)))
        return VERR_INVALID_PARAMETER;
    uint64_t cb1, cb2;
    int rc = RTFileGetSize(hFile1, &cb1);
    if (RT_SUCCESS(rc))
        rc = RTFileGetSize(hFile2, &cb2);
    if (RT_FAILURE(rc))
        return rc;
    if (cb1 != cb2)
        return VERR_NOT_EQUAL;

    uint8_t  abStack1[RTFILECOPY_STACK_BLOCK];
    uint8_t  abStack2[RTFILECOPY_STACK_BLOCK];
    uint8_t *pb1 = abStack1, *pb2 = abStack2;
    size_t   cbBuf = RTFILECOPY_STACK_BLOCK;
    uint8_t *pbHeap1 = NULL, *pbHeap2 = NULL;
    if (cb1 >= RTFILECOPY_HEAP_THRESHOLD)
    {
        pbHeap1 = (uint8_t *)RTMemTmpAlloc(RTFILECOPY_HEAP_BLOCK);
        pbHeap2 = (uint8_t *)RTMemTmpAlloc(RTFILECOPY_HEAP_BLOCK);
        if (!pbHeap1 || !pbHeap2)
            rc = VERR_NO_MEMORY;
        pb1 = pbHeap1;
        pb2 = pbHeap2;
        cbBuf = RTFILECOPY_HEAP_BLOCK;
    }

    RTFILEPROGRESS Progress;
    rtFileProgressInit(&Progress, pfnProgress, pvUser, cb1);
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(hFile1, 0, RTFILE_SEEK_FROM_START, NULL);
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(hFile2, 0, RTFILE_SEEK_FROM_START, NULL);
    if (RT_SUCCESS(rc))
        rc = rtFileProgressStart(&Progress);
    uint64_t cbDone = 0;
    while (RT_SUCCESS(rc) && cbDone < cb1)
    {
        size_t const cbChunk = cb1 - cbDone < cbBuf ? (size_t)(cb1 - cbDone) : cbBuf;
        rc = RTFileRead(hFile1, pb1, cbChunk, NULL);
        if (RT_SUCCESS(rc))
            rc = RTFileRead(hFile2, pb2, cbChunk, NULL);
        if (RT_SUCCESS(rc) && memcmp(pb1, pb2, cbChunk) != 0)
            rc = VERR_NOT_EQUAL;
        if (RT_SUCCESS(rc))
        {
            cbDone += cbChunk;
            rc = rtFileProgressStep(&Progress, cbDone);
        }
    }
    rc = rtFileProgressDone(&Progress, rc);
    RTMemTmpFree(pbHeap1);
    RTMemTmpFree(pbHeap2);
    return rc;
}


RTDECL(int) RTFileCompareByHandles(RTFILE hFile1, RTFILE hFile2) RT_NOEXCEPT
{
    return RTFileCompareByHandlesEx(hFile1, hFile2, 0, NULL, NULL);
}


RTDECL(int) RTFileCompareEx(const char *pszFile1, const char *pszFile2, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                            void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszFile1) || !RT_VALID_PTR(pszFile2))
        return VERR_INVALID_POINTER;
    if (!*pszFile1 || !*pszFile2 || (pfnProgress && !RT_VALID_PTR(pfnProgress)) || fFlags >= 4)
        return VERR_INVALID_PARAMETER;
    RTFILE hFile1;
    int rc = RTFileOpen(&hFile1, pszFile1, (fFlags & RTFILECOMP_FLAGS_NO_DENY_WRITE_FILE1) ? 0x781 : 0x721);
    if (RT_FAILURE(rc))
        return rc;
    RTFILE hFile2;
    rc = RTFileOpen(&hFile2, pszFile2, (fFlags & RTFILECOMP_FLAGS_NO_DENY_WRITE_FILE2) ? 0x781 : 0x721);
    if (RT_FAILURE(rc))
    {
        RTFileClose(hFile1);
        return rc;
    }
    rc = RTFileCompareByHandlesEx(hFile1, hFile2, fFlags, pfnProgress, pvUser);
    rc = rtFileCombineClose(rc, RTFileClose(hFile2));
    rc = rtFileCombineClose(rc, RTFileClose(hFile1));
    return rc;
}


RTDECL(int) RTFileCompare(const char *pszFile1, const char *pszFile2) RT_NOEXCEPT
{
    return RTFileCompareEx(pszFile1, pszFile2, 0, NULL, NULL);
}
