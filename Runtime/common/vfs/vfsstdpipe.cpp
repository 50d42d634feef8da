/*
 * Pipe ends and standard handles as VFS I/O streams: the "StdFile" stream
 * table over an RTPIPE, whose position is the count of bytes moved so far,
 * and the constructor for the process's standard input, output and error,
 * which wraps a file as a file stream and a pipe as a pipe stream.
 *
 * A standard handle comes wrapped in a record made for it alone: its stream
 * owns that record even when it leaves the native handle open, and frees it
 * at close (as it does a socket record it cannot use).
 */
#include "vfs-internal.h"
#include "internal/socket.h"
#include "r3/pipe-internal.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/handle.h>
#include <nelk/pipe.h>

/** The instance: the pipe end, how to treat it, and the bytes moved. */
typedef struct RTVFSSTDPIPE
{
    RTPIPE      hPipe;
    bool        fLeaveOpen;
    /** With fLeaveOpen: the record is the stream's own (made for a standard
     *  handle) and is freed at close, its native handle left open. */
    bool        fOwnRecord;
    /** The reading end (else the writing end). */
    bool        fReadPipe;
    /** Bytes transferred so far: the stream position. */
    uint64_t    offFakePos;
} RTVFSSTDPIPE;
typedef RTVFSSTDPIPE *PRTVFSSTDPIPE;


static int rtVfsStdPipe_Close(void *pvThis)
{
    PRTVFSSTDPIPE pThis = (PRTVFSSTDPIPE)pvThis;
    int rc = VINF_SUCCESS;
    if (!pThis->fLeaveOpen)
        rc = RTPipeClose(pThis->hPipe);
    else if (pThis->fOwnRecord)
        rc = rtPipeCloseLeaveNative(pThis->hPipe);
    pThis->hPipe = NIL_RTPIPE;
    return rc;
}

static int rtVfsStdPipe_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTPipeQueryInfo(((PRTVFSSTDPIPE)pvThis)->hPipe, pObjInfo, enmAddAttr);
}

/** One pipe transfer of @a cb bytes, blocking or not. */
static int rtVfsStdPipe_TransferOne(PRTVFSSTDPIPE pThis, void *pv, size_t cb, bool fBlocking, size_t *pcb, bool fWrite)
{
    if (fWrite)
        return fBlocking ? RTPipeWriteBlocking(pThis->hPipe, pv, cb, pcb) : RTPipeWrite(pThis->hPipe, pv, cb, pcb);
    return fBlocking ? RTPipeReadBlocking(pThis->hPipe, pv, cb, pcb) : RTPipeRead(pThis->hPipe, pv, cb, pcb);
}

/**
 * Read and Write: only the current position is accepted as offset; one
 * segment is one call, several are moved in turn until one fails, comes back
 * short (VINF_TRY_AGAIN with an out count) or informational.
 */
static int rtVfsStdPipe_Transfer(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcb, bool fWrite)
{
    PRTVFSSTDPIPE pThis = (PRTVFSSTDPIPE)pvThis;
    if (off != -1 && (uint64_t)off != pThis->offFakePos)
        return VERR_SEEK_ON_DEVICE;

    uint32_t const cSegs = rtVfsSgBufSegmentsLeft(pSgBuf);
    if (cSegs <= 1)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, 0);
        int rc = rtVfsStdPipe_TransferOne(pThis, Seg.pvSeg, Seg.cbSeg, fBlocking, pcb, fWrite);
        if (RT_SUCCESS(rc))
            pThis->offFakePos += pcb ? *pcb : Seg.cbSeg;
        return rc;
    }

    size_t cbTotal = 0;
    int    rc      = VINF_SUCCESS;
    for (uint32_t i = 0; i < cSegs; i++)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, i);
        size_t cbThis = fWrite ? 0 : Seg.cbSeg;
        rc = rtVfsStdPipe_TransferOne(pThis, Seg.pvSeg, Seg.cbSeg, fBlocking, pcb ? &cbThis : NULL, fWrite);
        if (RT_FAILURE(rc))
            break;
        if (!pcb)
            cbThis = Seg.cbSeg;
        pThis->offFakePos += cbThis;
        cbTotal += cbThis;
        if (rc != VINF_SUCCESS)
            break;
        if (pcb && cbThis != Seg.cbSeg)
        {
            rc = VINF_TRY_AGAIN;
            break;
        }
    }
    if (pcb)
        *pcb = cbTotal;
    return rc;
}

static int rtVfsStdPipe_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    return rtVfsStdPipe_Transfer(pvThis, off, pSgBuf, fBlocking, pcbRead, false /*fWrite*/);
}

static int rtVfsStdPipe_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    return rtVfsStdPipe_Transfer(pvThis, off, pSgBuf, fBlocking, pcbWritten, true /*fWrite*/);
}

static int rtVfsStdPipe_Flush(void *pvThis)
{
    return RTPipeFlush(((PRTVFSSTDPIPE)pvThis)->hPipe);
}

static int rtVfsStdPipe_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    PRTVFSSTDPIPE pThis = (PRTVFSSTDPIPE)pvThis;
    int rc = RTPipeSelectOne(pThis->hPipe, cMillies);
    if (RT_FAILURE(rc))
    {
        *pfRetEvents = 0;
        if (rc == VERR_TIMEOUT || rc == VERR_INTERRUPTED || rc == VERR_TRY_AGAIN)
            return rc;
        *pfRetEvents = RTPOLL_EVT_ERROR;
        return VINF_SUCCESS;
    }
    uint32_t const fOwn = pThis->fReadPipe ? RTPOLL_EVT_READ : RTPOLL_EVT_WRITE;
    if (fEvents & fOwn)
    {
        *pfRetEvents = fOwn;
        return rc;
    }
    /* The pipe never becomes ready the other way. */
    return RTVfsUtilDummyPollOne(fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtVfsStdPipe_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = (RTFOFF)((PRTVFSSTDPIPE)pvThis)->offFakePos;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtVfsStdPipeOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "StdFile",
        rtVfsStdPipe_Close,
        rtVfsStdPipe_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    0,
    rtVfsStdPipe_Read,
    rtVfsStdPipe_Write,
    rtVfsStdPipe_Flush,
    rtVfsStdPipe_PollOne,
    rtVfsStdPipe_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/** Makes the stream over a pipe end; fOwnRecord as in the instance. */
static int rtVfsIoStrmFromPipe(RTPIPE hPipe, bool fLeaveOpen, bool fOwnRecord, PRTVFSIOSTREAM phVfsIos)
{
    RTFSOBJINFO ObjInfo;
    int rc = RTPipeQueryInfo(hPipe, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    if (RT_FAILURE(rc))
        return rc;
    bool const fReadPipe = (ObjInfo.Attr.fMode & RTFS_DOS_READONLY) != 0;

    PRTVFSSTDPIPE pThis;
    RTVFSIOSTREAM hVfsIos;
    rc = RTVfsNewIoStream(&g_rtVfsStdPipeOps, sizeof(*pThis), fReadPipe ? RTFILE_OPEN_READ : RTFILE_OPEN_WRITE,
                          NIL_RTVFS, NIL_RTVFSLOCK, &hVfsIos, (void **)&pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->hPipe      = hPipe;
    pThis->fLeaveOpen = fLeaveOpen;
    pThis->fOwnRecord = fOwnRecord;
    pThis->fReadPipe  = fReadPipe;
    pThis->offFakePos = 0;
    *phVfsIos = hVfsIos;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsIoStrmFromRTPipe(RTPIPE hPipe, bool fLeaveOpen, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    return rtVfsIoStrmFromPipe(hPipe, fLeaveOpen, false /*fOwnRecord*/, phVfsIos);
}

/** Open flags a standard handle's stream may not carry. */
#define RTVFS_STDHANDLE_INVALID_FLAGS   UINT64_C(0xc0000008)

RTDECL(int) RTVfsIoStrmFromStdHandle(RTHANDLESTD enmStdHandle, uint64_t fOpen, bool fLeaveOpen,
                                     PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVfsIos))
        return VERR_INVALID_POINTER;
    *phVfsIos = NIL_RTVFSIOSTREAM;
    if (   (enmStdHandle != RTHANDLESTD_INPUT && enmStdHandle != RTHANDLESTD_OUTPUT && enmStdHandle != RTHANDLESTD_ERROR)
        || (fOpen & RTVFS_STDHANDLE_INVALID_FLAGS))
        return VERR_INVALID_PARAMETER;
    fOpen |= enmStdHandle == RTHANDLESTD_INPUT ? RTFILE_OPEN_READ : RTFILE_OPEN_WRITE;

    RTHANDLE h;
    int rc = RTHandleGetStandard(enmStdHandle, &h);
    if (RT_FAILURE(rc))
        return rc;
    switch (h.enmType)
    {
        case RTHANDLETYPE_FILE:
            return RTVfsIoStrmFromRTFile(h.u.hFile, fOpen, fLeaveOpen, phVfsIos);
        case RTHANDLETYPE_PIPE:
            /* The record is ours whatever happens to the native handle: on failure
               it goes, the process's standard handle stays. */
            rc = rtVfsIoStrmFromPipe(h.u.hPipe, fLeaveOpen, true /*fOwnRecord*/, phVfsIos);
            if (RT_FAILURE(rc))
                rtPipeCloseLeaveNative(h.u.hPipe);
            return rc;
        case RTHANDLETYPE_SOCKET:
            rtSocketFreeWrapper(h.u.hSocket);
            return VERR_NOT_IMPLEMENTED;
        default:
            return VERR_NOT_IMPLEMENTED;
    }
}
