/*
 * A volume of a disk map as a VFS file: reads and writes go to the volume,
 * seeks are clamped to it and the file's size is the volume's size.  The
 * file holds one reference to the volume and never grows.
 */
#include <nelk/dvm.h>
#include <nelk/vfs.h>
#include <nelk/vfslowlevel.h>
#include <nelk/file.h>
#include <nelk/err.h>
#include <nelk/poll.h>

#include "dvm-internal.h"
#include "../vfs/vfs-internal.h"

namespace {

/** Instance data of a volume file. */
struct RTDVMFILEDATA
{
    /** The volume (one reference held). */
    RTDVMVOLUME hVol;
    /** The current offset. */
    uint64_t    offCurPos;
};

/** Open flags of a volume file: read and write, open existing. */
constexpr uint32_t kDvmFileOpen = (uint32_t)(RTFILE_OPEN_EXISTING | RTFILE_OPEN_READ_WRITE);

int dvmFileClose(void *pvThis)
{
    RTDVMFILEDATA *pThis = (RTDVMFILEDATA *)pvThis;
    RTDvmVolumeRelease(pThis->hVol);
    pThis->hVol = NIL_RTDVMVOLUME;
    return VINF_SUCCESS;
}

int dvmFileQueryInfo(void *, PRTFSOBJINFO, RTFSOBJATTRADD)
{
    return VERR_NOT_SUPPORTED;
}

/**
 * Shared body of Read and Write: resolves the offset, cuts the count to the
 * volume and moves the current offset.  At or past the end a read reports
 * the end, a write VERR_NOT_SUPPORTED (the file never grows).
 */
int dvmFileTransfer(RTDVMFILEDATA *pThis, RTFOFF off, PRTSGBUF pSgBuf, size_t *pcbDone, bool fWrite)
{
    RTSGSEG const  Seg    = rtVfsSgBufSegment(pSgBuf, 0);
    uint64_t const cbVol  = RTDvmVolumeGetSize(pThis->hVol);
    uint64_t       offCur = off < 0 ? pThis->offCurPos : (uint64_t)off;

    if (offCur >= cbVol)
    {
        if (pcbDone)
        {
            *pcbDone = 0;
            pThis->offCurPos = offCur;
            return fWrite ? VERR_NOT_SUPPORTED : VINF_EOF;
        }
        return fWrite ? VERR_NOT_SUPPORTED : VERR_EOF;
    }

    size_t cb = Seg.cbSeg;
    if (cb > cbVol - offCur)
    {
        if (!pcbDone)
            return VERR_EOF;
        cb = (size_t)(cbVol - offCur);
    }
    if (pcbDone)
        *pcbDone = cb;

    int rc = VINF_SUCCESS;
    if (cb)
    {
        rc = fWrite ? RTDvmVolumeWrite(pThis->hVol, offCur, Seg.pvSeg, cb)
                    : RTDvmVolumeRead(pThis->hVol, offCur, Seg.pvSeg, cb);
        if (RT_SUCCESS(rc))
            offCur += cb;
    }
    pThis->offCurPos = offCur;
    return rc;
}

int dvmFileRead(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbRead)
{
    return dvmFileTransfer((RTDVMFILEDATA *)pvThis, off, pSgBuf, pcbRead, false /*fWrite*/);
}

int dvmFileWrite(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool, size_t *pcbWritten)
{
    return dvmFileTransfer((RTDVMFILEDATA *)pvThis, off, pSgBuf, pcbWritten, true /*fWrite*/);
}

int dvmFileFlush(void *)
{
    return VINF_SUCCESS;
}

int dvmFilePollOne(void *, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    /* Only an error wait can block; reads and writes are always ready. */
    if (fEvents == RTPOLL_EVT_ERROR)
        return RTVfsUtilDummyPollOne(fEvents, cMillies, fIntr, pfRetEvents);
    *pfRetEvents = fEvents & ~RTPOLL_EVT_ERROR;
    return VINF_SUCCESS;
}

int dvmFileTell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = (RTFOFF)((RTDVMFILEDATA *)pvThis)->offCurPos;
    return VINF_SUCCESS;
}

int dvmFileSetMode(void *, RTFMODE, RTFMODE)
{
    return VERR_NOT_SUPPORTED;
}

int dvmFileSetTimes(void *, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC, PCRTTIMESPEC)
{
    return VERR_NOT_SUPPORTED;
}

int dvmFileSetOwner(void *, RTUID, RTGID)
{
    return VERR_NOT_SUPPORTED;
}

int dvmFileSeek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    RTDVMFILEDATA *pThis = (RTDVMFILEDATA *)pvThis;
    uint64_t offBase;
    switch (uMethod)
    {
        case 0: offBase = 0; break;
        case 1: offBase = pThis->offCurPos; break;
        case 2: offBase = RTDvmVolumeGetSize(pThis->hVol); break;
        default: return VERR_INTERNAL_ERROR_5;
    }

    uint64_t offNew;
    if (offSeek >= 0)
    {
        offNew = offBase + (uint64_t)offSeek;
        if (offNew < offBase || offNew > (uint64_t)INT64_MAX)
            offNew = (uint64_t)INT64_MAX;
    }
    else
    {
        uint64_t const cbBack = 0 - (uint64_t)offSeek; /* magnitude, also for INT64_MIN */
        offNew = cbBack < offBase ? offBase - cbBack : 0;
    }
    pThis->offCurPos = offNew;
    if (poffActual)
        *poffActual = (RTFOFF)offNew;
    return VINF_SUCCESS;
}

int dvmFileQuerySize(void *pvThis, uint64_t *pcbFile)
{
    *pcbFile = RTDvmVolumeGetSize(((RTDVMFILEDATA *)pvThis)->hVol);
    return VINF_SUCCESS;
}

const RTVFSFILEOPS g_dvmFileOps =
{
    { /* Stream */
        { /* Obj */
            RTVFSOBJOPS_VERSION,
            RTVFSOBJTYPE_FILE,
            "DvmFile",
            dvmFileClose,
            dvmFileQueryInfo,
            RTVFSOBJOPS_VERSION
        },
        RTVFSIOSTREAMOPS_VERSION,
        RTVFSIOSTREAMOPS_FEAT_NO_SG,
        dvmFileRead,
        dvmFileWrite,
        dvmFileFlush,
        dvmFilePollOne,
        dvmFileTell,
        NULL /*Skip: the dispatcher seeks*/,
        NULL /*ZeroFill: the dispatcher writes zeros*/,
        RTVFSIOSTREAMOPS_VERSION,
    },
    RTVFSFILEOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet),
        dvmFileSetMode,
        dvmFileSetTimes,
        dvmFileSetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    dvmFileSeek,
    dvmFileQuerySize,
    RTVFSFILEOPS_VERSION
};

} /* namespace */


RTDECL(int) RTDvmVolumeCreateVfsFile(RTDVMVOLUME hVol, PRTVFSFILE phVfsFileOut) RT_NOEXCEPT
{
    if (!rtDvmVolIsValid(hVol))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVfsFileOut))
        return VERR_INVALID_POINTER;
    if (RTDvmVolumeRetain(hVol) == UINT32_MAX)
        return VERR_INVALID_HANDLE;

    RTVFSFILE      hVfsFile = NIL_RTVFSFILE;
    RTDVMFILEDATA *pThis    = nullptr;
    int rc = RTVfsNewFile(&g_dvmFileOps, sizeof(*pThis), kDvmFileOpen, NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFile,
                          (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTDvmVolumeRelease(hVol);
        return rc;
    }
    pThis->hVol      = hVol;
    pThis->offCurPos = 0;
    *phVfsFileOut = hVfsFile;
    return VINF_SUCCESS;
}
