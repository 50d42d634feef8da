/*
 * VFS I/O stream and file operations: the dispatchers that check arguments,
 * handles and access flags, take the object's lock and call one slot of the
 * operation table; the splitting of scatter/gather requests for tables that
 * take one segment at a time; the Skip and ZeroFill fall-backs; and opening
 * a file by path, walking a file system's directories and symbolic links.
 *
 * Contiguous transfers wrap the caller's buffer in a one-segment
 * scatter/gather buffer on the stack, so the dispatch allocates nothing.
 * Out counts are zeroed before anything else is checked.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>

#include "r3/fileio-internal.h"

#include <cstring>

/** Chunk size of the Skip and ZeroFill fall-backs. */
#define RTVFS_FALLBACK_CHUNK        (64 * 1024)

/** Symbolic links one walk follows at most (the 20th fails). */
#define RTVFS_MAX_SYMLINKS          20


/*********************************************************************************************************************************
*   I/O streams                                                                                                                  *
*********************************************************************************************************************************/

/**
 * The checks every read and write runs before the slot call: the out count
 * (zeroed), the handle, the blocking rule and the access bit @a fAccess.
 */
static int rtVfsIoStrmCheckTransfer(RTVFSIOSTREAM hVfsIos, bool fBlocking, size_t *pcb, uint32_t fAccess)
{
    if (pcb)
    {
        if (!RT_VALID_PTR(pcb))
            return VERR_INVALID_POINTER;
        *pcb = 0;
    }
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_INVALID_HANDLE;
    if (!fBlocking && !pcb)
        return VERR_INVALID_PARAMETER;
    if (!(hVfsIos->fFlags & fAccess))
        return VERR_ACCESS_DENIED;
    return VINF_SUCCESS;
}

/** One contiguous transfer through the Read or Write slot under the write lock. */
static int rtVfsIoStrmTransfer(RTVFSIOSTREAM hVfsIos, RTFOFF off, void *pvBuf, size_t cb, bool fBlocking, size_t *pcb,
                               bool fWrite)
{
    int rc = rtVfsIoStrmCheckTransfer(hVfsIos, fBlocking, pcb, fWrite ? RTFILE_OPEN_WRITE : RTFILE_OPEN_READ);
    if (RT_FAILURE(rc))
        return rc;

    RTSGSEG Seg = { pvBuf, cb };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, &Seg, 1);
    RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
    if (fWrite)
        rc = hVfsIos->pOps->pfnWrite(hVfsIos->Base.pvThis, off, &SgBuf, fBlocking, pcb);
    else
        rc = hVfsIos->pOps->pfnRead(hVfsIos->Base.pvThis, off, &SgBuf, fBlocking, pcb);
    RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsIoStrmRead(RTVFSIOSTREAM hVfsIos, void *pvBuf, size_t cbToRead, bool fBlocking,
                            size_t *pcbRead) RT_NOEXCEPT
{
    return rtVfsIoStrmTransfer(hVfsIos, -1, pvBuf, cbToRead, fBlocking, pcbRead, false);
}

RTDECL(int) RTVfsIoStrmReadAt(RTVFSIOSTREAM hVfsIos, RTFOFF off, void *pvBuf, size_t cbToRead, bool fBlocking,
                              size_t *pcbRead) RT_NOEXCEPT
{
    return rtVfsIoStrmTransfer(hVfsIos, off, pvBuf, cbToRead, fBlocking, pcbRead, false);
}

RTDECL(int) RTVfsIoStrmWrite(RTVFSIOSTREAM hVfsIos, const void *pvBuf, size_t cbToWrite, bool fBlocking,
                             size_t *pcbWritten) RT_NOEXCEPT
{
    return rtVfsIoStrmTransfer(hVfsIos, -1, (void *)pvBuf, cbToWrite, fBlocking, pcbWritten, true);
}

RTDECL(int) RTVfsIoStrmWriteAt(RTVFSIOSTREAM hVfsIos, RTFOFF off, const void *pvBuf, size_t cbToWrite,
                               bool fBlocking, size_t *pcbWritten) RT_NOEXCEPT
{
    return rtVfsIoStrmTransfer(hVfsIos, off, (void *)pvBuf, cbToWrite, fBlocking, pcbWritten, true);
}

/**
 * A scatter/gather transfer under the write lock: one slot call, or, for
 * tables that take only the first segment, one call per segment.
 */
static int rtVfsIoStrmSgTransfer(RTVFSIOSTREAM hVfsIos, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcb,
                                 bool fWrite)
{
    int rc = rtVfsIoStrmCheckTransfer(hVfsIos, fBlocking, pcb, fWrite ? RTFILE_OPEN_WRITE : RTFILE_OPEN_READ);
    if (RT_FAILURE(rc))
        return rc;

    PCRTVFSIOSTREAMOPS const pOps   = hVfsIos->pOps;
    void * const             pvThis = hVfsIos->Base.pvThis;
    RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
    if (!(pOps->fFeatures & RTVFSIOSTREAMOPS_FEAT_NO_SG))
        rc = fWrite ? pOps->pfnWrite(pvThis, off, pSgBuf, fBlocking, pcb)
                    : pOps->pfnRead(pvThis, off, pSgBuf, fBlocking, pcb);
    else
    {
        size_t cbTotal = 0;
        rc = VINF_SUCCESS;
        uint32_t const cSegs = rtVfsSgBufSegmentsLeft(pSgBuf);
        for (uint32_t iSeg = 0; iSeg < cSegs; iSeg++)
        {
            RTSGSEG Seg = rtVfsSgBufSegment(pSgBuf, iSeg);
            RTSGBUF SgBuf;
            RTSgBufInit(&SgBuf, &Seg, 1);

            size_t cbThis = 0;
            rc = fWrite ? pOps->pfnWrite(pvThis, off, &SgBuf, fBlocking, pcb ? &cbThis : NULL)
                        : pOps->pfnRead(pvThis, off, &SgBuf, fBlocking, pcb ? &cbThis : NULL);
            if (RT_FAILURE(rc))
                break;
            if (!pcb)
                cbThis = Seg.cbSeg;
            cbTotal += cbThis;
            if (off != -1)
                off += (RTFOFF)cbThis;
            if (pcb && cbThis != Seg.cbSeg)
                break;
            if (!fWrite && rc != VINF_SUCCESS)
                break;
        }
        if (pcb)
            *pcb = cbTotal;
    }
    RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsIoStrmSgRead(RTVFSIOSTREAM hVfsIos, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking,
                              size_t *pcbRead) RT_NOEXCEPT
{
    return rtVfsIoStrmSgTransfer(hVfsIos, off, pSgBuf, fBlocking, pcbRead, false);
}

RTDECL(int) RTVfsIoStrmSgWrite(RTVFSIOSTREAM hVfsIos, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking,
                               size_t *pcbWritten) RT_NOEXCEPT
{
    return rtVfsIoStrmSgTransfer(hVfsIos, off, pSgBuf, fBlocking, pcbWritten, true);
}

RTDECL(int) RTVfsIoStrmFlush(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_INVALID_HANDLE;
    RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
    int rc = hVfsIos->pOps->pfnFlush(hVfsIos->Base.pvThis);
    RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    return rc;
}

RTDECL(int) RTVfsIoStrmPoll(RTVFSIOSTREAM hVfsIos, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                            uint32_t *pfRetEvents) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_INVALID_HANDLE;
    RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
    int rc = hVfsIos->pOps->pfnPollOne(hVfsIos->Base.pvThis, fEvents, cMillies, fIntr, pfRetEvents);
    RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    return rc;
}

RTDECL(RTFOFF) RTVfsIoStrmTell(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return -1;
    RTFOFF off = 0;
    RTVfsLockAcquireRead(hVfsIos->Base.hLock);
    int rc = hVfsIos->pOps->pfnTell(hVfsIos->Base.pvThis, &off);
    RTVfsLockReleaseRead(hVfsIos->Base.hLock);
    return RT_FAILURE(rc) ? rc : off;
}

/**
 * The Skip and ZeroFill fall-backs: reads and discards, or writes zeros, in
 * 64 KiB chunks through the full dispatch (one lock hold per chunk) and stops
 * at the first failure.  Nothing to do for a count of 0 or less.
 */
static int rtVfsIoStrmFallbackChunks(RTVFSIOSTREAM hVfsIos, RTFOFF cb, bool fWrite)
{
    if (cb <= 0)
        return VINF_SUCCESS;
    void *pvBuf = RTMemTmpAllocZTag(RTVFS_FALLBACK_CHUNK, RTMEM_TAG);
    if (!pvBuf)
        return VERR_NO_TMP_MEMORY;
    int rc = VINF_SUCCESS;
    while (cb > 0)
    {
        size_t const cbThis = (size_t)RT_MIN(cb, (RTFOFF)RTVFS_FALLBACK_CHUNK);
        rc = fWrite ? RTVfsIoStrmWrite(hVfsIos, pvBuf, cbThis, true /*fBlocking*/, NULL)
                    : RTVfsIoStrmRead(hVfsIos, pvBuf, cbThis, true /*fBlocking*/, NULL);
        if (RT_FAILURE(rc))
            break;
        cb -= (RTFOFF)cbThis;
    }
    RTMemFree(pvBuf);
    return rc;
}

RTDECL(int) RTVfsIoStrmSkip(RTVFSIOSTREAM hVfsIos, RTFOFF cb) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_GENERAL_FAILURE;
    if (cb < 0)
        return VERR_INVALID_PARAMETER;

    int rc;
    if (hVfsIos->pOps->pfnSkip)
    {
        RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
        rc = hVfsIos->pOps->pfnSkip(hVfsIos->Base.pvThis, cb);
        RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    }
    else if (hVfsIos->pOps->Obj.enmType == RTVFSOBJTYPE_FILE)
    {
        RTVFSFILEINTERNAL *pFile = RT_FROM_MEMBER(hVfsIos, RTVFSFILEINTERNAL, Stream);
        RTFOFF offIgn = 0;
        RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
        rc = pFile->pOps->pfnSeek(hVfsIos->Base.pvThis, cb, RTFILE_SEEK_FROM_CURRENT, &offIgn);
        RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    }
    else
        rc = rtVfsIoStrmFallbackChunks(hVfsIos, cb, false /*fWrite*/);
    return rc;
}

RTDECL(int) RTVfsIoStrmZeroFill(RTVFSIOSTREAM hVfsIos, RTFOFF cb) RT_NOEXCEPT
{
    if (!rtVfsIoStrmIsValid(hVfsIos))
        return VERR_GENERAL_FAILURE;

    int rc;
    if (hVfsIos->pOps->pfnZeroFill)
    {
        RTVfsLockAcquireWrite(hVfsIos->Base.hLock);
        rc = hVfsIos->pOps->pfnZeroFill(hVfsIos->Base.pvThis, cb);
        RTVfsLockReleaseWrite(hVfsIos->Base.hLock);
    }
    else
        rc = rtVfsIoStrmFallbackChunks(hVfsIos, cb, true /*fWrite*/);
    return rc;
}

RTDECL(bool) RTVfsIoStrmIsAtEnd(RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    uint8_t bDummy;
    size_t cbRead;
    return RTVfsIoStrmRead(hVfsIos, &bDummy, 0, false /*fBlocking*/, &cbRead) == VINF_EOF;
}


/*********************************************************************************************************************************
*   Files                                                                                                                        *
*********************************************************************************************************************************/

/** The out-count check and the file handle check of the file forms. */
static int rtVfsFileCheckTransfer(RTVFSFILE hVfsFile, size_t *pcb)
{
    if (pcb)
    {
        if (!RT_VALID_PTR(pcb))
            return VERR_INVALID_POINTER;
        *pcb = 0;
    }
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsFileRead(RTVFSFILE hVfsFile, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    int rc = rtVfsFileCheckTransfer(hVfsFile, pcbRead);
    if (RT_FAILURE(rc))
        return rc;
    return RTVfsIoStrmRead(&hVfsFile->Stream, pvBuf, cbToRead, true /*fBlocking*/, pcbRead);
}

RTDECL(int) RTVfsFileWrite(RTVFSFILE hVfsFile, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    int rc = rtVfsFileCheckTransfer(hVfsFile, pcbWritten);
    if (RT_FAILURE(rc))
        return rc;
    return RTVfsIoStrmWrite(&hVfsFile->Stream, pvBuf, cbToWrite, true /*fBlocking*/, pcbWritten);
}

/** Seek to @a off from the start under the write lock, for the positional file forms. */
static int rtVfsFileSeekForAt(RTVFSFILE hVfsFile, RTFOFF off)
{
    RTFOFF offIgn = 0;
    RTVfsLockAcquireWrite(hVfsFile->Stream.Base.hLock);
    int rc = hVfsFile->pOps->pfnSeek(hVfsFile->Stream.Base.pvThis, off, RTFILE_SEEK_FROM_START, &offIgn);
    RTVfsLockReleaseWrite(hVfsFile->Stream.Base.hLock);
    return rc;
}

RTDECL(int) RTVfsFileReadAt(RTVFSFILE hVfsFile, RTFOFF off, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    int rc = rtVfsFileCheckTransfer(hVfsFile, pcbRead);
    if (RT_SUCCESS(rc))
        rc = rtVfsFileSeekForAt(hVfsFile, off);
    if (RT_FAILURE(rc))
        return rc;
    return RTVfsIoStrmReadAt(&hVfsFile->Stream, off, pvBuf, cbToRead, true /*fBlocking*/, pcbRead);
}

RTDECL(int) RTVfsFileWriteAt(RTVFSFILE hVfsFile, RTFOFF off, const void *pvBuf, size_t cbToWrite,
                             size_t *pcbWritten) RT_NOEXCEPT
{
    int rc = rtVfsFileCheckTransfer(hVfsFile, pcbWritten);
    if (RT_SUCCESS(rc))
        rc = rtVfsFileSeekForAt(hVfsFile, off);
    if (RT_FAILURE(rc))
        return rc;
    return RTVfsIoStrmWriteAt(&hVfsFile->Stream, off, pvBuf, cbToWrite, true /*fBlocking*/, pcbWritten);
}

RTDECL(int) RTVfsFileFlush(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    return RTVfsIoStrmFlush(&hVfsFile->Stream);
}

RTDECL(int) RTVfsFilePoll(RTVFSFILE hVfsFile, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                          uint32_t *pfRetEvents) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    return RTVfsIoStrmPoll(&hVfsFile->Stream, fEvents, cMillies, fIntr, pfRetEvents);
}

RTDECL(RTFOFF) RTVfsFileTell(RTVFSFILE hVfsFile) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    return RTVfsIoStrmTell(&hVfsFile->Stream);
}

RTDECL(int) RTVfsFileSeek(RTVFSFILE hVfsFile, RTFOFF offSeek, uint32_t uMethod, uint64_t *poffActual) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    if (uMethod > RTFILE_SEEK_FROM_END)
        return VERR_INVALID_PARAMETER;
    if (poffActual && !RT_VALID_PTR(poffActual))
        return VERR_INVALID_POINTER;

    RTFOFF offActual = 0;
    RTVfsLockAcquireWrite(hVfsFile->Stream.Base.hLock);
    int rc = hVfsFile->pOps->pfnSeek(hVfsFile->Stream.Base.pvThis, offSeek, uMethod, &offActual);
    RTVfsLockReleaseWrite(hVfsFile->Stream.Base.hLock);
    if (RT_SUCCESS(rc) && poffActual)
        *poffActual = (uint64_t)offActual;
    return rc;
}

RTDECL(int) RTVfsFileGetSize(RTVFSFILE hVfsFile, uint64_t *pcbSize) RT_NOEXCEPT
{
    if (!rtVfsFileIsValid(hVfsFile))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pcbSize))
        return VERR_INVALID_POINTER;
    RTVfsLockAcquireWrite(hVfsFile->Stream.Base.hLock);
    int rc = hVfsFile->pOps->pfnQuerySize(hVfsFile->Stream.Base.pvThis, pcbSize);
    RTVfsLockReleaseWrite(hVfsFile->Stream.Base.hLock);
    return rc;
}


/*********************************************************************************************************************************
*   Opening a file by path                                                                                                       *
*********************************************************************************************************************************/

/** The root directory of @a hVfs, opened under the file system's read lock. */
static int rtVfsOpenRoot(RTVFS hVfs, RTVFSDIR *phVfsDir)
{
    *phVfsDir = NIL_RTVFSDIR;
    RTVfsLockAcquireRead(hVfs->Base.hLock);
    int rc = hVfs->pOps->pfnOpenRoot(hVfs->Base.pvThis, phVfsDir);
    RTVfsLockReleaseRead(hVfs->Base.hLock);
    return rc;
}

/**
 * Walks @a pPath from the root of @a hVfs to the directory holding its last
 * component, following symbolic links (the last component's too when
 * @a fFollowLast), and hands out that directory.  The path is rewritten in
 * place at every link.
 */
static int rtVfsTraverseToParent(RTVFS hVfs, PRTVFSPARSEDPATH pPath, bool fFollowLast, RTVFSDIR *phVfsDir)
{
    *phVfsDir = NIL_RTVFSDIR;
    if (pPath->cComponents == 0)
        return VERR_INTERNAL_ERROR_3;

    RTVFSDIR hCurDir;
    int rc = rtVfsOpenRoot(hVfs, &hCurDir);
    if (RT_FAILURE(rc))
        return rc;

    uint16_t iComponent = 0;
    unsigned cLinks     = 0;
    for (;;)
    {
        /* A link may have rewritten the path to the root itself. */
        if (pPath->cComponents == 0)
        {
            rc = VERR_INTERNAL_ERROR_3;
            break;
        }
        bool const fLast = (unsigned)iComponent + 1 >= pPath->cComponents;
        if (fLast && !fFollowLast)
            break;

        /* Terminate the component in place for the look-up. */
        char * const pszEntry = &pPath->szPath[pPath->aoffComponents[iComponent]];
        char * const pchEnd   = &pPath->szPath[pPath->aoffComponents[iComponent + 1] - 1];
        char const   chSaved  = *pchEnd;
        *pchEnd = '\0';

        RTVFSDIR     hNextDir = NIL_RTVFSDIR;
        RTVFSSYMLINK hSymlink = NIL_RTVFSSYMLINK;
        RTVFS        hMounted = NIL_RTVFS;
        RTVfsLockAcquireRead(hCurDir->Base.hLock);
        if (fLast)
            rc = hCurDir->pOps->pfnLookup(hCurDir->Base.pvThis, pszEntry, NULL, &hSymlink, NULL);
        else
            rc = hCurDir->pOps->pfnLookup(hCurDir->Base.pvThis, pszEntry, &hNextDir, &hSymlink, &hMounted);
        RTVfsLockReleaseRead(hCurDir->Base.hLock);
        *pchEnd = chSaved;

        if (fLast)
        {
            /* The file may not exist yet: the directory is the answer unless the name is a link. */
            if (rc == VERR_PATH_NOT_FOUND)
                rc = VINF_SUCCESS;
            if (RT_FAILURE(rc))
                break;
            if (hSymlink == NIL_RTVFSSYMLINK)
                break;
        }
        else
        {
            if (RT_FAILURE(rc))
                break;
            if (hNextDir != NIL_RTVFSDIR)
            {
                RTVfsDirRelease(hCurDir);
                hCurDir = hNextDir;
                iComponent++;
                continue;
            }
            if (hMounted != NIL_RTVFS)
            {
                /* Continue in the mounted file system's root, after the mount point. */
                RTVfsDirRelease(hCurDir);
                hCurDir = NIL_RTVFSDIR;
                rc = rtVfsOpenRoot(hMounted, &hCurDir);
                RTVfsRelease(hMounted);
                if (RT_FAILURE(rc))
                    break;
                iComponent++;
                continue;
            }
            if (hSymlink == NIL_RTVFSSYMLINK)
            {
                rc = VERR_NOT_A_DIRECTORY;
                break;
            }
        }

        /* A symbolic link: rewrite the path and go on where it says. */
        if (++cLinks >= RTVFS_MAX_SYMLINKS)
        {
            RTVfsSymlinkRelease(hSymlink);
            rc = VERR_TOO_MANY_SYMLINKS;
            break;
        }
        uint16_t iRestart = iComponent;
        rc = rtVfsParsedPathFollowSymlink(pPath, &iRestart, hSymlink);
        RTVfsSymlinkRelease(hSymlink);
        if (RT_FAILURE(rc))
            break;
        if (iRestart != iComponent)
        {
            RTVfsDirRelease(hCurDir);
            rc = rtVfsOpenRoot(hVfs, &hCurDir);
            if (RT_FAILURE(rc))
            {
                hCurDir = NIL_RTVFSDIR;
                break;
            }
            iComponent = 0;
        }
    }

    if (RT_FAILURE(rc))
    {
        RTVfsDirRelease(hCurDir);
        return rc;
    }
    *phVfsDir = hCurDir;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsFileOpen(RTVFS hVfs, const char *pszFilename, uint64_t fOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    if (!rtVfsIsValid(hVfs))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(phVfsFile))
        return VERR_INVALID_POINTER;
    int rc = rtFileOpenFlagsCheck(&fOpen);
    if (RT_FAILURE(rc))
        return rc;

    PRTVFSPARSEDPATH pPath;
    rc = RTVfsParsePathA(pszFilename, "/", &pPath);
    if (RT_FAILURE(rc))
        return rc;

    if (pPath->fDirSlash)
        rc = VERR_INVALID_PARAMETER;
    else
    {
        RTVFSDIR hVfsDir;
        rc = rtVfsTraverseToParent(hVfs, pPath, true /*fFollowLast*/, &hVfsDir);
        if (RT_SUCCESS(rc))
        {
            const char *pszName = &pPath->szPath[pPath->aoffComponents[pPath->cComponents - 1]];
            RTVfsLockAcquireWrite(hVfsDir->Base.hLock);
            rc = hVfsDir->pOps->pfnOpenFile(hVfsDir->Base.pvThis, pszName, (uint32_t)fOpen, phVfsFile);
            RTVfsLockReleaseWrite(hVfsDir->Base.hLock);
            RTVfsDirRelease(hVfsDir);
        }
    }
    RTVfsParsePathFree(pPath);
    return rc;
}
