/*
 * Read-ahead streams: a read-only I/O stream or file over another one, with
 * a worker thread that keeps reading ahead into a small pool of buffers so
 * the consumer's reads are served from memory while the next data is being
 * fetched.  When the buffers do not hold what the consumer asks for, the
 * consumer reads the wrapped stream directly rather than waiting.
 *
 * Two critical sections: the I/O section serialises every use of the
 * wrapped stream (the worker holds it for one whole buffer read), the
 * buffer section guards the two buffer lists, the consumer position and the
 * end offset.  The I/O section is always entered first.
 */
#include "vfs-internal.h"

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/thread.h>

#include <string.h>

/** Offset of an empty buffer. */
#define RTVFSREADAHEAD_OFF_EMPTY    INT64_MAX
/** Longest sleep of the worker between wake-ups. */
#define RTVFSREADAHEAD_IDLE_MS      60000

/** One buffer: list node, stream offset of its data, bytes held and its slice of the pool. */
typedef struct RTVFSREADAHEADBUF
{
    RTLISTNODE  Entry;
    int64_t     off;
    uint32_t    cb;
    uint8_t    *pbBuf;
} RTVFSREADAHEADBUF;
typedef RTVFSREADAHEADBUF *PRTVFSREADAHEADBUF;

/** The instance, followed by the buffer descriptors. */
typedef struct RTVFSREADAHEAD
{
    RTCRITSECT      IoCritSect;
    RTCRITSECT      BufferCritSect;
    /** Filled buffers, ordered by offset. */
    RTLISTANCHOR    ConsumerList;
    /** Empty buffers waiting for the worker. */
    RTLISTANCHOR    FreeList;
    int64_t         offConsumer;
    /** End of the stream once known, else -1 (never reached when compared unsigned). */
    int64_t         offEof;
    RTTHREAD        hThread;
    bool volatile   fTerminate;
    /** Which of the sections were initialised (for a close after a failed creation). */
    bool            fIoCritSectInit;
    bool            fBufferCritSectInit;
    RTVFSIOSTREAM   hIos;
    RTVFSFILE       hFile;
    uint32_t        cbBuffer;
    uint32_t        cBuffers;
    uint8_t        *pbAllBuffers;
    RTVFSREADAHEADBUF aBufDescs[1];
} RTVFSREADAHEAD;
typedef RTVFSREADAHEAD *PRTVFSREADAHEAD;


/** @name Buffer lists (circular, the anchor is a node of its own).
 * @{ */
static PRTVFSREADAHEADBUF rtVfsReadAhead_FromNode(PRTLISTNODE pNode)
{
    return (PRTVFSREADAHEADBUF)((uint8_t *)pNode - RT_UOFFSETOF(RTVFSREADAHEADBUF, Entry));
}

static void rtVfsReadAhead_ListInit(PRTLISTANCHOR pAnchor)
{
    pAnchor->pNext = pAnchor->pPrev = pAnchor;
}

static void rtVfsReadAhead_InsertAfter(PRTLISTNODE pPrev, PRTLISTNODE pNode)
{
    pNode->pPrev        = pPrev;
    pNode->pNext        = pPrev->pNext;
    pPrev->pNext->pPrev = pNode;
    pPrev->pNext        = pNode;
}

static void rtVfsReadAhead_Unlink(PRTLISTNODE pNode)
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = pNode->pPrev = NULL;
}
/** @} */


/** Worker: fills free buffers from the wrapped stream until told to stop. */
static DECLCALLBACK(int) rtVfsReadAhead_Thread(RTTHREAD hThreadSelf, void *pvUser)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvUser;
    while (!__atomic_load_n(&pThis->fTerminate, __ATOMIC_SEQ_CST))
    {
        PRTVFSREADAHEADBUF pBuf = NULL;
        RTCritSectEnter(&pThis->BufferCritSect);
        if (   pThis->FreeList.pNext != &pThis->FreeList
            && !__atomic_load_n(&pThis->fTerminate, __ATOMIC_SEQ_CST))
        {
            pBuf = rtVfsReadAhead_FromNode(pThis->FreeList.pNext);
            rtVfsReadAhead_Unlink(&pBuf->Entry);
        }
        RTCritSectLeave(&pThis->BufferCritSect);

        bool fFilled = false;
        bool fEof    = false;
        if (pBuf)
        {
            RTCritSectEnter(&pThis->IoCritSect);
            if (!__atomic_load_n(&pThis->fTerminate, __ATOMIC_SEQ_CST))
            {
                RTFOFF const off = RTVfsIoStrmTell(pThis->hIos);
                if (off >= 0)
                {
                    size_t cbRead = 0;
                    int rc = RTVfsIoStrmRead(pThis->hIos, pBuf->pbBuf, pThis->cbBuffer, true /*fBlocking*/, &cbRead);
                    if (RT_SUCCESS(rc))
                    {
                        pBuf->off = off;
                        pBuf->cb  = (uint32_t)RT_MIN(cbRead, (size_t)pThis->cbBuffer);
                        fEof      = rc == VINF_EOF;

                        RTCritSectEnter(&pThis->BufferCritSect);
                        if (fEof)
                            pThis->offEof = off + (int64_t)pBuf->cb;
                        /* After the last buffer whose offset is not greater, searching from the tail. */
                        PRTLISTNODE pPrev = pThis->ConsumerList.pPrev;
                        while (   pPrev != &pThis->ConsumerList
                               && rtVfsReadAhead_FromNode(pPrev)->off > off)
                            pPrev = pPrev->pPrev;
                        rtVfsReadAhead_InsertAfter(pPrev, &pBuf->Entry);
                        RTCritSectLeave(&pThis->BufferCritSect);
                        fFilled = true;
                    }
                }
            }
            RTCritSectLeave(&pThis->IoCritSect);

            if (!fFilled)
            {
                pBuf->off = RTVFSREADAHEAD_OFF_EMPTY;
                pBuf->cb  = 0;
                RTCritSectEnter(&pThis->BufferCritSect);
                rtVfsReadAhead_InsertAfter(&pThis->FreeList, &pBuf->Entry);
                RTCritSectLeave(&pThis->BufferCritSect);
            }
        }

        if (fFilled && !fEof)
            continue;
        if (RT_SUCCESS(RTThreadUserWait(hThreadSelf, RTVFSREADAHEAD_IDLE_MS)))
            RTThreadUserReset(hThreadSelf);
    }
    return VINF_SUCCESS;
}


static DECLCALLBACK(int) rtVfsReadAhead_Close(void *pvThis)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvThis;
    if (pThis->hThread != NIL_RTTHREAD)
    {
        (void)__atomic_exchange_n(&pThis->fTerminate, true, __ATOMIC_SEQ_CST);
        RTThreadUserSignal(pThis->hThread);
        int rc = RTThreadWait(pThis->hThread, RT_INDEFINITE_WAIT, NULL);
        if (RT_FAILURE(rc))
            return rc;
        pThis->hThread = NIL_RTTHREAD;
    }

    if (pThis->fIoCritSectInit)
        RTCritSectEnter(&pThis->IoCritSect);
    RTVfsIoStrmRelease(pThis->hIos);
    pThis->hIos = NIL_RTVFSIOSTREAM;
    RTVfsFileRelease(pThis->hFile);
    pThis->hFile = NIL_RTVFSFILE;
    if (pThis->fIoCritSectInit)
        RTCritSectLeave(&pThis->IoCritSect);

    if (pThis->fBufferCritSectInit)
        RTCritSectEnter(&pThis->BufferCritSect);
    if (pThis->pbAllBuffers)
    {
        RTMemPageFree(pThis->pbAllBuffers, (size_t)pThis->cBuffers * pThis->cbBuffer);
        pThis->pbAllBuffers = NULL;
    }
    if (pThis->fBufferCritSectInit)
        RTCritSectLeave(&pThis->BufferCritSect);

    if (pThis->fBufferCritSectInit)
        RTCritSectDelete(&pThis->BufferCritSect);
    if (pThis->fIoCritSectInit)
        RTCritSectDelete(&pThis->IoCritSect);
    pThis->fBufferCritSectInit = pThis->fIoCritSectInit = false;
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtVfsReadAhead_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTVfsIoStrmQueryInfo(((PRTVFSREADAHEAD)pvThis)->hIos, pObjInfo, enmAddAttr);
}

/** Whether a queued buffer holds the byte at @a off (caller holds the buffer section). */
static bool rtVfsReadAhead_HasDataAt(PRTVFSREADAHEAD pThis, int64_t off)
{
    for (PRTLISTNODE pNode = pThis->ConsumerList.pNext; pNode != &pThis->ConsumerList; pNode = pNode->pNext)
    {
        PRTVFSREADAHEADBUF const pBuf = rtVfsReadAhead_FromNode(pNode);
        if (pBuf->off > off)
            break;
        if (off - pBuf->off < (int64_t)pBuf->cb)
            return true;
    }
    return false;
}

static DECLCALLBACK(int) rtVfsReadAhead_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTVFSREADAHEAD pThis  = (PRTVFSREADAHEAD)pvThis;
    RTSGSEG const   Seg    = rtVfsSgBufSegment(pSgBuf, 0);
    uint8_t * const pbDst  = (uint8_t *)Seg.pvSeg;
    size_t const    cbWant = Seg.cbSeg;
    size_t          cbDone = 0;
    bool            fWake  = false;
    bool            fIoOwned = false;
    int             rc     = VINF_SUCCESS;

    RTCritSectEnter(&pThis->BufferCritSect);
    if (off != -1 && off != pThis->offConsumer)
    {
        fWake = true;
        pThis->offConsumer = off;
    }
    int64_t offCur = pThis->offConsumer;

    for (;;)
    {
        /* Copy from the queued buffers up to the first gap; free the ones already passed. */
        PRTLISTNODE pNode = pThis->ConsumerList.pNext;
        while (pNode != &pThis->ConsumerList && cbDone < cbWant)
        {
            PRTLISTNODE const        pNext = pNode->pNext;
            PRTVFSREADAHEADBUF const pBuf  = rtVfsReadAhead_FromNode(pNode);
            if (pBuf->off > offCur)
                break;
            int64_t const offBufEnd = pBuf->off + (int64_t)pBuf->cb;
            if (offBufEnd <= offCur)
            {
                rtVfsReadAhead_Unlink(&pBuf->Entry);
                pBuf->off = RTVFSREADAHEAD_OFF_EMPTY;
                pBuf->cb  = 0;
                rtVfsReadAhead_InsertAfter(pThis->FreeList.pPrev, &pBuf->Entry);
                fWake = true;
            }
            else
            {
                size_t const cbThis = (size_t)RT_MIN((uint64_t)(offBufEnd - offCur), (uint64_t)(cbWant - cbDone));
                memcpy(&pbDst[cbDone], &pBuf->pbBuf[offCur - pBuf->off], cbThis);
                cbDone += cbThis;
                offCur += (int64_t)cbThis;
            }
            pNode = pNext;
        }
        pThis->offConsumer = offCur;
        /* A zero-byte read asks whether the end is reached: complete only when a queued buffer
           holds the position; otherwise the end offset or the wrapped stream answers. */
        if (cbDone >= cbWant && (cbWant > 0 || rtVfsReadAhead_HasDataAt(pThis, offCur)))
        {
            rc = VINF_SUCCESS;
            break;
        }

        if ((uint64_t)offCur < (uint64_t)pThis->offEof)
        {
            if (!fIoOwned)
            {
                /* Lock order: the I/O section first.  The lists may change while neither is held. */
                RTCritSectLeave(&pThis->BufferCritSect);
                RTCritSectEnter(&pThis->IoCritSect);
                RTCritSectEnter(&pThis->BufferCritSect);
                fIoOwned = true;
                continue;
            }

            /* Read the rest directly. */
            RTFOFF offRead;
            if (off != -1)
                offRead = off + (RTFOFF)cbDone;
            else
                offRead = RTVfsIoStrmTell(pThis->hIos) != offCur ? offCur : -1;
            RTSGSEG SegRest;
            SegRest.pvSeg = &pbDst[cbDone];
            SegRest.cbSeg = cbWant - cbDone;
            RTSGBUF SgBuf;
            RTSgBufInit(&SgBuf, &SegRest, 1);
            size_t cbRead = 0;
            rc = RTVfsIoStrmSgRead(pThis->hIos, offRead, &SgBuf, fBlocking, pcbRead ? &cbRead : NULL);
            if (RT_FAILURE(rc))
                break;
            if (!pcbRead)
                cbRead = SegRest.cbSeg;
            cbRead  = RT_MIN(cbRead, SegRest.cbSeg);
            cbDone += cbRead;
            offCur += (int64_t)cbRead;
            pThis->offConsumer = offCur;
            if (rc == VINF_EOF)
                pThis->offEof = offCur;
            else
                fWake = true;
        }

        if ((cbDone < cbWant || cbWant == 0) && (uint64_t)offCur >= (uint64_t)pThis->offEof)
            rc = pcbRead ? VINF_EOF : VERR_EOF;
        break;
    }

    RTCritSectLeave(&pThis->BufferCritSect);
    if (fIoOwned)
        RTCritSectLeave(&pThis->IoCritSect);
    if (fWake && rc != VINF_EOF && rc != VERR_EOF)
        RTThreadUserSignal(pThis->hThread);
    if (pcbRead)
        *pcbRead = cbDone;
    return rc;
}

static DECLCALLBACK(int) rtVfsReadAhead_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    (void)pvThis; (void)off; (void)pSgBuf; (void)fBlocking; (void)pcbWritten;
    return VERR_ACCESS_DENIED;
}

static DECLCALLBACK(int) rtVfsReadAhead_Flush(void *pvThis)
{
    return RTVfsIoStrmFlush(((PRTVFSREADAHEAD)pvThis)->hIos);
}

static DECLCALLBACK(int) rtVfsReadAhead_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                                uint32_t *pfRetEvents)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvThis;
    if (pThis->hThread != NIL_RTTHREAD)
        return VERR_NOT_IMPLEMENTED;
    return RTVfsIoStrmPoll(pThis->hIos, fEvents, cMillies, fIntr, pfRetEvents);
}

static DECLCALLBACK(int) rtVfsReadAhead_Tell(void *pvThis, PRTFOFF poffActual)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvThis;
    RTCritSectEnter(&pThis->BufferCritSect);
    *poffActual = pThis->offConsumer;
    RTCritSectLeave(&pThis->BufferCritSect);
    return VINF_SUCCESS;
}

/** The attribute setters: refused, after passing through the I/O section when a file is wrapped. */
static int rtVfsReadAhead_NotSupported(PRTVFSREADAHEAD pThis)
{
    if (pThis->hFile != NIL_RTVFSFILE)
    {
        RTCritSectEnter(&pThis->IoCritSect);
        RTCritSectLeave(&pThis->IoCritSect);
    }
    return VERR_NOT_SUPPORTED;
}

static DECLCALLBACK(int) rtVfsReadAhead_SetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    (void)fMode; (void)fMask;
    return rtVfsReadAhead_NotSupported((PRTVFSREADAHEAD)pvThis);
}

static DECLCALLBACK(int) rtVfsReadAhead_SetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                                 PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime)
{
    (void)pAccessTime; (void)pModificationTime; (void)pChangeTime; (void)pBirthTime;
    return rtVfsReadAhead_NotSupported((PRTVFSREADAHEAD)pvThis);
}

static DECLCALLBACK(int) rtVfsReadAhead_SetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    (void)uid; (void)gid;
    return rtVfsReadAhead_NotSupported((PRTVFSREADAHEAD)pvThis);
}

static DECLCALLBACK(int) rtVfsReadAhead_Seek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvThis;
    if (pThis->hFile == NIL_RTVFSFILE)
        return VERR_NOT_SUPPORTED;
    RTCritSectEnter(&pThis->IoCritSect);
    RTCritSectEnter(&pThis->BufferCritSect);
    /* The wrapped file's own position is where the worker stopped reading, not where the consumer
       is: a seek from the current position is made relative to the consumer position. */
    if (uMethod == RTFILE_SEEK_FROM_CURRENT)
    {
        int64_t const offBase = pThis->offConsumer;
        offSeek = offSeek > 0 && offSeek > INT64_MAX - offBase ? INT64_MAX : offBase + offSeek;
        uMethod = RTFILE_SEEK_FROM_START;
    }
    uint64_t offNew = 0;
    int rc = RTVfsFileSeek(pThis->hFile, offSeek, uMethod, &offNew);
    if (RT_SUCCESS(rc))
    {
        pThis->offConsumer = (int64_t)offNew;
        *poffActual = (RTFOFF)offNew;
    }
    RTCritSectLeave(&pThis->BufferCritSect);
    RTCritSectLeave(&pThis->IoCritSect);
    return rc;
}

static DECLCALLBACK(int) rtVfsReadAhead_QuerySize(void *pvThis, uint64_t *pcbFile)
{
    PRTVFSREADAHEAD pThis = (PRTVFSREADAHEAD)pvThis;
    if (pThis->hFile == NIL_RTVFSFILE)
        return VERR_NOT_SUPPORTED;
    RTCritSectEnter(&pThis->IoCritSect);
    int rc = RTVfsFileGetSize(pThis->hFile, pcbFile);
    RTCritSectLeave(&pThis->IoCritSect);
    return rc;
}

/** The stream part shared by both tables, which differ only in the object kind and name. */
#define RTVFSREADAHEAD_STREAM_OPS(a_enmType, a_pszName) \
    { \
        { RTVFSOBJOPS_VERSION, a_enmType, a_pszName, rtVfsReadAhead_Close, rtVfsReadAhead_QueryInfo, \
          RTVFSOBJOPS_VERSION }, \
        RTVFSIOSTREAMOPS_VERSION, \
        RTVFSIOSTREAMOPS_FEAT_NO_SG, \
        rtVfsReadAhead_Read, \
        rtVfsReadAhead_Write, \
        rtVfsReadAhead_Flush, \
        rtVfsReadAhead_PollOne, \
        rtVfsReadAhead_Tell, \
        NULL /*Skip*/, \
        NULL /*ZeroFill*/, \
        RTVFSIOSTREAMOPS_VERSION, \
    }

static const RTVFSIOSTREAMOPS g_rtVfsReadAheadIosOps =
    RTVFSREADAHEAD_STREAM_OPS(RTVFSOBJTYPE_IO_STREAM, "Read ahead I/O stream");

static const RTVFSFILEOPS g_rtVfsReadAheadFileOps =
{
    RTVFSREADAHEAD_STREAM_OPS(RTVFSOBJTYPE_FILE, "Read ahead file"),
    RTVFSFILEOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet),
        rtVfsReadAhead_SetMode,
        rtVfsReadAhead_SetTimes,
        rtVfsReadAhead_SetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    rtVfsReadAhead_Seek,
    rtVfsReadAhead_QuerySize,
    RTVFSFILEOPS_VERSION
};


/**
 * Makes the read-ahead object over @a hIos (and @a hFile, or NIL), taking
 * over one reference on each; they are given back on failure.  Hands out
 * either the file or the stream handle.
 */
static int rtVfsCreateReadAheadInstance(RTVFSIOSTREAM hIos, RTVFSFILE hFile, uint32_t fFlags, uint32_t cBuffers,
                                        uint32_t cbBuffer, PRTVFSIOSTREAM phVfsIos, PRTVFSFILE phVfsFile)
{
    int rc = VINF_SUCCESS;
    if (fFlags != 0)
        rc = VERR_INVALID_FLAGS;
    else if (   cBuffers >= 4096
             || cbBuffer > UINT32_C(0x400000)
             || (uint64_t)cBuffers * cbBuffer >= UINT64_C(0x10000000))
        rc = VERR_OUT_OF_RANGE;
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hIos);
        RTVfsFileRelease(hFile);
        return rc;
    }
    if (cBuffers == 0)
        cBuffers = 4;
    if (cbBuffer == 0)
        cbBuffer = (uint32_t)(UINT32_C(0x40000) / cBuffers);

    size_t const    cbInstance = RT_UOFFSETOF(RTVFSREADAHEAD, aBufDescs) + (size_t)cBuffers * sizeof(RTVFSREADAHEADBUF);
    PRTVFSREADAHEAD pThis      = NULL;
    RTVFSIOSTREAM   hVfsIosNew = NIL_RTVFSIOSTREAM;
    RTVFSFILE       hVfsFileNew = NIL_RTVFSFILE;
    if (hFile != NIL_RTVFSFILE)
        rc = RTVfsNewFile(&g_rtVfsReadAheadFileOps, cbInstance, RTFILE_OPEN_READ, NIL_RTVFS, NIL_RTVFSLOCK,
                          &hVfsFileNew, (void **)&pThis);
    else
        rc = RTVfsNewIoStream(&g_rtVfsReadAheadIosOps, cbInstance, RTFILE_OPEN_READ, NIL_RTVFS, NIL_RTVFSLOCK,
                              &hVfsIosNew, (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hIos);
        RTVfsFileRelease(hFile);
        return rc;
    }

    /* From here on the object's close gives the references back. */
    rtVfsReadAhead_ListInit(&pThis->ConsumerList);
    rtVfsReadAhead_ListInit(&pThis->FreeList);
    pThis->hThread  = NIL_RTTHREAD;
    pThis->offEof   = -1;
    pThis->hIos     = hIos;
    pThis->hFile    = hFile;
    pThis->cBuffers = cBuffers;
    pThis->cbBuffer = cbBuffer;

    RTFOFF const offStart = RTVfsIoStrmTell(hIos);
    if (offStart < 0)
        rc = (int)offStart;
    else
    {
        pThis->offConsumer = offStart;
        rc = RTCritSectInit(&pThis->IoCritSect);
        if (RT_SUCCESS(rc))
        {
            pThis->fIoCritSectInit = true;
            rc = RTCritSectInit(&pThis->BufferCritSect);
        }
        if (RT_SUCCESS(rc))
        {
            pThis->fBufferCritSectInit = true;
            pThis->pbAllBuffers = (uint8_t *)RTMemPageAllocTag((size_t)cBuffers * cbBuffer, RTMEM_TAG);
            if (!pThis->pbAllBuffers)
                rc = VERR_NO_MEMORY;
        }
        if (RT_SUCCESS(rc))
        {
            for (uint32_t i = 0; i < cBuffers; i++)
            {
                PRTVFSREADAHEADBUF pBuf = &pThis->aBufDescs[i];
                pBuf->off   = RTVFSREADAHEAD_OFF_EMPTY;
                pBuf->cb    = 0;
                pBuf->pbBuf = &pThis->pbAllBuffers[(size_t)i * cbBuffer];
                rtVfsReadAhead_InsertAfter(pThis->FreeList.pPrev, &pBuf->Entry);
            }
            rc = RTThreadCreate(&pThis->hThread, rtVfsReadAhead_Thread, pThis, 0, RTTHREADTYPE_DEFAULT,
                                RTTHREADFLAGS_WAITABLE, "vfsreadahead");
            if (RT_FAILURE(rc))
                pThis->hThread = NIL_RTTHREAD;
        }
    }

    if (RT_SUCCESS(rc))
    {
        if (phVfsFile)
        {
            *phVfsFile = hVfsFileNew;
            return VINF_SUCCESS;
        }
        if (hVfsFileNew == NIL_RTVFSFILE)
        {
            *phVfsIos = hVfsIosNew;
            return VINF_SUCCESS;
        }
        hVfsIosNew = RTVfsFileToIoStream(hVfsFileNew);
        RTVfsFileRelease(hVfsFileNew);
        if (hVfsIosNew == NIL_RTVFSIOSTREAM)
            return VERR_INTERNAL_ERROR_5;
        *phVfsIos = hVfsIosNew;
        return VINF_SUCCESS;
    }

    RTVfsIoStrmRelease(hVfsIosNew);
    RTVfsFileRelease(hVfsFileNew);
    return rc;
}


RTDECL(int) RTVfsCreateReadAheadForIoStream(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, uint32_t cBuffers, uint32_t cbBuffer,
                                            PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVfsIos))
        return VERR_INVALID_POINTER;
    *phVfsIos = NIL_RTVFSIOSTREAM;

    if (RTVfsIoStrmRetain(hVfsIos) == UINT32_MAX)
        return VERR_INVALID_HANDLE;
    RTVFSFILE hFile = RTVfsIoStrmToFile(hVfsIos);
    return rtVfsCreateReadAheadInstance(hVfsIos, hFile, fFlags, cBuffers, cbBuffer, phVfsIos, NULL);
}

RTDECL(int) RTVfsCreateReadAheadForFile(RTVFSFILE hVfsFile, uint32_t fFlags, uint32_t cBuffers, uint32_t cbBuffer,
                                        PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVfsFile))
        return VERR_INVALID_POINTER;
    *phVfsFile = NIL_RTVFSFILE;

    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hVfsFile);
    if (hIos == NIL_RTVFSIOSTREAM)
        return VERR_INVALID_HANDLE;
    if (RTVfsFileRetain(hVfsFile) == UINT32_MAX)
    {
        RTVfsIoStrmRelease(hIos);
        return VERR_INVALID_HANDLE;
    }
    return rtVfsCreateReadAheadInstance(hIos, hVfsFile, fFlags, cBuffers, cbBuffer, NULL, phVfsFile);
}
