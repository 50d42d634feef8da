/*
 * Native files as VFS files: the "StdFile" file table over an open RTFILE,
 * the constructors that wrap a handle (closing it with the VFS object unless
 * asked to leave it open) or open a path first, and their I/O stream views.
 *
 * Reads report VINF_EOF at the end of the file, also for a zero-byte read at
 * or beyond the end, so that RTVfsIoStrmIsAtEnd works on native files.
 */
#include "vfs-internal.h"

#include <nelk/err.h>
#include <nelk/file.h>

/** The instance: the native file and whether it stays open for its owner. */
typedef struct RTVFSSTDFILE
{
    // Stored only once the VFS object exists and set to NIL_RTFILE by Close. The native handle
    // also holds the current file position, which Read, Write, Tell, Skip and Seek share, so the
    // instance keeps no offset of its own.
    RTFILE  hFile;
    bool    fLeaveOpen;
} RTVFSSTDFILE;
typedef RTVFSSTDFILE *PRTVFSSTDFILE;

/** The open flags that 0 stands for: read and write, deny none, open or create. */
#define RTVFSSTDFILE_DEFAULT_OPEN   UINT64_C(0x183)


// Runs the native close only when the object owns the handle; otherwise the status is plain
// success.
static int rtVfsStdFile_Close(void *pvThis)
{
    PRTVFSSTDFILE pThis = (PRTVFSSTDFILE)pvThis;
    int rc = VINF_SUCCESS;
    if (!pThis->fLeaveOpen)
        rc = RTFileClose(pThis->hFile);
    // Cleared even when RTFileClose failed, so the instance keeps no handle value that could be
    // used or closed again.
    pThis->hFile = NIL_RTFILE;
    return rc;
}

static int rtVfsStdFile_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTFileQueryInfo(((PRTVFSSTDFILE)pvThis)->hFile, pObjInfo, enmAddAttr);
}

/**
 * The end check after a successful read of @a cbRead out of @a cbSeg bytes
 * at @a off (-1: the current position): short is VINF_EOF, a full non-empty
 * read success, and a zero-byte read is at the end when the position has
 * reached the file size.
 */
static int rtVfsStdFile_EndCheck(PRTVFSSTDFILE pThis, RTFOFF off, size_t cbSeg, size_t cbRead)
{
    // Asking for 512 bytes and getting 100 ends here, without querying the file size.
    if (cbRead < cbSeg)
        return VINF_EOF;
    if (cbSeg > 0)
        return VINF_SUCCESS;
    // For an offset of -1 this value is a huge placeholder, which the seek below replaces before
    // the comparison.
    uint64_t offPos = (uint64_t)off;
    int rc;
    if (off == -1)
    {
        // A seek by 0 from the current position moves nothing and only reports where the file
        // stands.
        rc = RTFileSeek(pThis->hFile, 0, RTFILE_SEEK_FROM_CURRENT, &offPos);
        if (RT_FAILURE(rc))
            return rc;
    }
    uint64_t cbFile = 0;
    rc = RTFileGetSize(pThis->hFile, &cbFile);
    if (RT_FAILURE(rc))
        return rc;
    // With a file of 100 bytes, a zero-byte read at 100 gives VINF_EOF and one at 99 gives
    // VINF_SUCCESS.
    return offPos >= cbFile ? VINF_EOF : VINF_SUCCESS;
}

static int rtVfsStdFile_ReadOne(PRTVFSSTDFILE pThis, RTFOFF off, void *pv, size_t cb, size_t *pcbRead)
{
    return off == -1 ? RTFileRead(pThis->hFile, pv, cb, pcbRead) : RTFileReadAt(pThis->hFile, off, pv, cb, pcbRead);
}

// Native reads have no non-blocking form here, so fBlocking is ignored. A caller that passes no
// pcbRead gets the native status unchanged, since without a count there is nothing to run the end
// check on.
static int rtVfsStdFile_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTVFSSTDFILE pThis = (PRTVFSSTDFILE)pvThis;
    (void)fBlocking;
    uint32_t const cSegs = rtVfsSgBufSegmentsLeft(pSgBuf);
    if (cSegs <= 1)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, 0);
        int rc = rtVfsStdFile_ReadOne(pThis, off, Seg.pvSeg, Seg.cbSeg, pcbRead);
        // Only a plain success is refined; failures and other informational statuses pass through
        // as they are.
        if (rc == VINF_SUCCESS && pcbRead)
            rc = rtVfsStdFile_EndCheck(pThis, off, Seg.cbSeg, *pcbRead);
        return rc;
    }

    size_t  cbTotal  = 0;
    size_t  cbLast   = 0;
    size_t  cbSegLast = 0;
    int     rc       = VINF_SUCCESS;
    // Segments are filled in order, each by its own native read. Two segments of 4096 bytes read
    // at offset 0 of a 5000-byte file give 4096 and then 904 bytes: off ends at 5000, cbTotal is
    // 5000, and the short last segment makes the end check return VINF_EOF.
    for (uint32_t i = 0; i < cSegs; i++)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, i);
        // Preset to the full size because the native call gets no count pointer when pcbRead is
        // null; off must still advance by the whole segment then.
        size_t cbThis = Seg.cbSeg;
        rc = rtVfsStdFile_ReadOne(pThis, off, Seg.pvSeg, Seg.cbSeg, pcbRead ? &cbThis : NULL);
        if (RT_FAILURE(rc))
            break;
        // An offset of -1 must stay as it is: the native position advances by itself, and adding
        // to -1 would turn it into a real offset.
        if (off != -1)
            off += (RTFOFF)cbThis;
        cbTotal  += cbThis;
        cbLast    = cbThis;
        cbSegLast = Seg.cbSeg;
        if ((pcbRead && cbThis < Seg.cbSeg) || rc != VINF_SUCCESS)
            break;
    }
    // The count is stored on failure too, so a caller can see how many bytes the earlier segments
    // delivered before the one that failed.
    if (pcbRead)
    {
        *pcbRead = cbTotal;
        // Judging the last segment alone is enough, as a short one ends the loop. By now off lies
        // behind all bytes read, which is the position a zero-byte last segment has to be checked
        // at.
        if (rc == VINF_SUCCESS)
            rc = rtVfsStdFile_EndCheck(pThis, off, cbSegLast, cbLast);
    }
    return rc;
}

// Mirrors Read in its segment handling but has no end check: a short write keeps the native status
// and shows only in the count.
static int rtVfsStdFile_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    PRTVFSSTDFILE pThis = (PRTVFSSTDFILE)pvThis;
    (void)fBlocking;
    uint32_t const cSegs = rtVfsSgBufSegmentsLeft(pSgBuf);
    if (cSegs <= 1)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, 0);
        return off == -1 ? RTFileWrite(pThis->hFile, Seg.pvSeg, Seg.cbSeg, pcbWritten)
                         : RTFileWriteAt(pThis->hFile, off, Seg.pvSeg, Seg.cbSeg, pcbWritten);
    }

    size_t cbTotal = 0;
    int    rc      = VINF_SUCCESS;
    for (uint32_t i = 0; i < cSegs; i++)
    {
        RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, i);
        size_t cbThis = 0;
        size_t *pcbThis = pcbWritten ? &cbThis : NULL;
        rc = off == -1 ? RTFileWrite(pThis->hFile, Seg.pvSeg, Seg.cbSeg, pcbThis)
                       : RTFileWriteAt(pThis->hFile, off, Seg.pvSeg, Seg.cbSeg, pcbThis);
        if (RT_FAILURE(rc))
            break;
        // Advancing by the full segment size is correct even though cbThis may be smaller, because
        // a short write with a count leaves the loop before off is used again.
        if (off != -1)
            off += (RTFOFF)Seg.cbSeg;
        cbTotal += cbThis;
        if (pcbWritten && cbThis < Seg.cbSeg)
            break;
    }
    if (pcbWritten)
        *pcbWritten = cbTotal;
    return rc;
}

static int rtVfsStdFile_Flush(void *pvThis)
{
    return RTFileFlush(((PRTVFSSTDFILE)pvThis)->hFile);
}

// A native file counts as ready at once, so every requested event except the error event is
// reported without waiting. Only a request for the error event alone goes to the dummy poll, with
// the timeout and the fIntr setting.
static int rtVfsStdFile_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    (void)pvThis;
    if (fEvents != RTPOLL_EVT_ERROR)
    {
        *pfRetEvents = fEvents & ~RTPOLL_EVT_ERROR;
        return VINF_SUCCESS;
    }
    return RTVfsUtilDummyPollOne(fEvents, cMillies, fIntr, pfRetEvents);
}

// Asks the native handle each time, so moves made through that handle outside the VFS object show
// up as well. On failure poffActual is left untouched.
static int rtVfsStdFile_Tell(void *pvThis, PRTFOFF poffActual)
{
    uint64_t off = 0;
    int rc = RTFileSeek(((PRTVFSSTDFILE)pvThis)->hFile, 0, RTFILE_SEEK_FROM_CURRENT, &off);
    if (RT_SUCCESS(rc))
        *poffActual = (RTFOFF)off;
    return rc;
}

static int rtVfsStdFile_Skip(void *pvThis, RTFOFF cb)
{
    return RTFileSeek(((PRTVFSSTDFILE)pvThis)->hFile, cb, RTFILE_SEEK_FROM_CURRENT, NULL);
}

/** The mask that leaves out only the four file-type bits. */
#define RTVFSSTDFILE_MODE_MASK_ALL_BUT_TYPE     UINT32_C(0xffff0fff)

// The native call sets a whole mode, so bits outside fMask must first be fetched from the file and
// merged in. With a current mode of 0x81ed, fMask 0x1ff and fMode 0x1a4, the kept part is 0x8000
// and the result 0x81a4.
static int rtVfsStdFile_SetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    PRTVFSSTDFILE pThis = (PRTVFSSTDFILE)pvThis;
    // With this mask only the file-type bits would be kept, and the query is skipped.
    if (fMask != RTVFSSTDFILE_MODE_MASK_ALL_BUT_TYPE)
    {
        RTFSOBJINFO ObjInfo;
        int rc = RTFileQueryInfo(pThis->hFile, &ObjInfo, RTFSOBJATTRADD_NOTHING);
        if (RT_FAILURE(rc))
            return rc;
        fMode |= ObjInfo.Attr.fMode & ~fMask;
    }
    return RTFileSetMode(pThis->hFile, fMode);
}

static int rtVfsStdFile_SetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                 PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime)
{
    return RTFileSetTimes(((PRTVFSSTDFILE)pvThis)->hFile, pAccessTime, pModificationTime, pChangeTime, pBirthTime);
}

static int rtVfsStdFile_SetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    (void)pvThis; (void)uid; (void)gid;
    return VERR_NOT_IMPLEMENTED;
}

static int rtVfsStdFile_Seek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    uint64_t off = 0;
    int rc = RTFileSeek(((PRTVFSSTDFILE)pvThis)->hFile, offSeek, uMethod, &off);
    if (RT_SUCCESS(rc))
        *poffActual = (RTFOFF)off;
    return rc;
}

static int rtVfsStdFile_QuerySize(void *pvThis, uint64_t *pcbFile)
{
    return RTFileGetSize(((PRTVFSSTDFILE)pvThis)->hFile, pcbFile);
}

// One table serves both the file and the I/O stream constructors. The negative offset in ObjSet
// leads from that embedded part back to the start of the whole table.
static const RTVFSFILEOPS g_rtVfsStdFileOps =
{
    { /* Stream */
        { /* Obj */
            RTVFSOBJOPS_VERSION,
            RTVFSOBJTYPE_FILE,
            "StdFile",
            rtVfsStdFile_Close,
            rtVfsStdFile_QueryInfo,
            RTVFSOBJOPS_VERSION
        },
        RTVFSIOSTREAMOPS_VERSION,
        0,
        rtVfsStdFile_Read,
        rtVfsStdFile_Write,
        rtVfsStdFile_Flush,
        rtVfsStdFile_PollOne,
        rtVfsStdFile_Tell,
        rtVfsStdFile_Skip,
        NULL /*ZeroFill*/,
        RTVFSIOSTREAMOPS_VERSION,
    },
    RTVFSFILEOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet),
        rtVfsStdFile_SetMode,
        rtVfsStdFile_SetTimes,
        rtVfsStdFile_SetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    rtVfsStdFile_Seek,
    rtVfsStdFile_QuerySize,
    RTVFSFILEOPS_VERSION
};


// On failure hFile stays open and with the caller, whatever fLeaveOpen says; ownership passes only
// with success. RTVfsFileOpenNormal relies on this when it closes the handle itself.
RTDECL(int) RTVfsFileFromRTFile(RTFILE hFile, uint64_t fOpen, bool fLeaveOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    RTFSOBJINFO ObjInfo;
    // Querying first rejects a handle that is not usable before any object is created; the
    // information itself is not used.
    int rc = RTFileQueryInfo(hFile, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    if (RT_FAILURE(rc))
        return rc;
    if (fOpen == 0)
        fOpen = RTVFSSTDFILE_DEFAULT_OPEN;

    PRTVFSSTDFILE pThis;
    RTVFSFILE     hVfsFile;
    // The call creates the object and hands back its instance memory, which must be filled in
    // before the handle goes to the caller.
    rc = RTVfsNewFile(&g_rtVfsStdFileOps, sizeof(*pThis), (uint32_t)fOpen, NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFile,
                      (void **)&pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->hFile      = hFile;
    pThis->fLeaveOpen = fLeaveOpen;
    *phVfsFile = hVfsFile;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsIoStrmFromRTFile(RTFILE hFile, uint64_t fOpen, bool fLeaveOpen, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    RTVFSFILE hVfsFile;
    int rc = RTVfsFileFromRTFile(hFile, fOpen, fLeaveOpen, &hVfsFile);
    if (RT_SUCCESS(rc))
    {
        *phVfsIos = RTVfsFileToIoStream(hVfsFile);
        // Drops the file reference taken above, leaving the caller with the stream handle as the
        // one to release.
        RTVfsFileRelease(hVfsFile);
    }
    return rc;
}

// The handle opened here has no other owner, so it is wrapped with fLeaveOpen false and closes
// with the VFS object.
RTDECL(int) RTVfsFileOpenNormal(const char *pszFilename, uint64_t fOpen, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszFilename, fOpen);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTVfsFileFromRTFile(hFile, fOpen, false /*fLeaveOpen*/, phVfsFile);
    if (RT_FAILURE(rc))
        RTFileClose(hFile);
    return rc;
}

RTDECL(int) RTVfsIoStrmOpenNormal(const char *pszFilename, uint64_t fOpen, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    RTVFSFILE hVfsFile;
    int rc = RTVfsFileOpenNormal(pszFilename, fOpen, &hVfsFile);
    if (RT_SUCCESS(rc))
    {
        *phVfsIos = RTVfsFileToIoStream(hVfsFile);
        RTVfsFileRelease(hVfsFile);
    }
    return rc;
}
