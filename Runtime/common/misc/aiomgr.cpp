/*
 * The asynchronous I/O manager: a worker thread per manager over one
 * asynchronous I/O context.  Callers queue requests on a registered file's
 * lock-free stack and wake the context; the worker takes the stacks in file
 * order, prepares each request (through a sector-aligned bounce buffer when
 * the transfer is not aligned, reading the covered sectors first for a write),
 * submits batches of at most 20, continues short transfers from the bytes done
 * so far, and calls the file's completion callback.  Adding and closing files
 * and shutting down are blocking events handed to the worker.
 *
 * Every queued request holds a reference on its file and every file one on
 * its manager, so the last reference of a file with requests in flight drops
 * on the worker, after its last request.  The worker then closes the file
 * itself at the end of its pass (and shuts itself down when that was the
 * manager's last reference) instead of posting an event to itself.
 */
#include <nelk/aiomgr.h>

#include <nelk/assert.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/memcache.h>
#include <nelk/semaphore.h>
#include <nelk/string.h>
#include <nelk/thread.h>

#include "internal/thread.h"

#include <atomic>
#include <string.h>

namespace
{

constexpr uint32_t  g_uMgrMagic         = 0x18990223;
constexpr uint32_t  g_uMgrMagicDead     = 0xE766FDDC;
constexpr uint32_t  g_uFileMagic        = 0x19240823;
constexpr uint32_t  g_uFileMagicDead    = 0xE6DBF7DC;
constexpr uint32_t  g_fFileClosing      = 0x2;
constexpr uint32_t  g_fReqPrepared      = 0x1;
constexpr size_t    g_cbAlign           = 512;
constexpr unsigned  g_cBatchMax         = 20;
constexpr unsigned  g_cWaitMax          = 32;

enum RTAIOMGRREQTYPE : uint32_t
{
    RTAIOMGRREQTYPE_READ = 1,
    RTAIOMGRREQTYPE_WRITE,
    RTAIOMGRREQTYPE_FLUSH,
    RTAIOMGRREQTYPE_PREFETCH
};

enum RTAIOMGREVENT : uint32_t
{
    RTAIOMGREVENT_NO_EVENT = 1,
    RTAIOMGREVENT_FILE_ADD,
    RTAIOMGREVENT_FILE_CLOSE,
    RTAIOMGREVENT_SHUTDOWN
};

} /* anonymous namespace */

struct RTAIOMGRFILEINT;

/** A request record of the manager's cache. */
struct RTAIOMGRREQ
{
    /** Link of the file's stack of new requests. */
    RTAIOMGRREQ        *pNextNew;
    /** Links of the file's waiting list. */
    RTAIOMGRREQ        *pWaitNext;
    RTAIOMGRREQ        *pWaitPrev;
    uint32_t            fFlags;
    uint32_t            enmType;
    RTFILEAIOREQ        hReqIo;
    RTAIOMGRFILEINT    *pFile;
    void               *pvUser;
    RTFOFF              off;
    RTSGSEG             DataSeg;
    size_t              cbBounceBuffer;
    void               *pvBounceBuffer;
    size_t              offBounceBuffer;
    /** The sector-aligned file offset of a bounced transfer. */
    RTFOFF              offAligned;
    /** Bytes of the current transfer moved so far (short transfers continue from here). */
    size_t              cbDone;
    /** The size the file must end at once a read-before-write at its end is written (0: leave it). */
    uint64_t            cbFileEnd;
    /** Submitted to the context and counted as active. */
    bool                fSubmitted;
};

/** A registered file. */
struct RTAIOMGRFILEINT
{
    uint32_t                    u32Magic;
    std::atomic<uint32_t>       cRefs;
    uint32_t                    fFlags;
    void                       *pvUser;
    RTFILE                      hFile;
    struct RTAIOMGRINT         *pAioMgr;
    std::atomic<RTAIOMGRREQ *>  pReqsNewHead;
    PFNRTAIOMGRREQCOMPLETE      pfnReqComplete;
    /** Links of the manager's file list. */
    RTAIOMGRFILEINT            *pNext;
    RTAIOMGRFILEINT            *pPrev;
    /** The waiting list. */
    RTAIOMGRREQ                *pWaitHead;
    RTAIOMGRREQ                *pWaitTail;
    uint32_t                    cReqsActive;
    /** Worker-side close list link (the last reference dropped on the worker). */
    RTAIOMGRFILEINT            *pNextDeferred;
};

/** A manager. */
struct RTAIOMGRINT
{
    uint32_t                        u32Magic;
    std::atomic<uint32_t>           cRefs;
    RTFILEAIOCTX                    hAioCtx;
    RTTHREAD                        hThread;
    RTAIOMGRFILEINT                *pFileHead;
    RTAIOMGRFILEINT                *pFileTail;
    uint32_t                        cReqsActive;
    uint32_t                        cReqsActiveMax;
    RTMEMCACHE                      hMemCacheReqs;
    RTCRITSECT                      CritSectBlockingEvent;
    RTSEMEVENT                      hEventSemBlock;
    std::atomic<uint32_t>           enmBlockingEvent;
    std::atomic<RTAIOMGRFILEINT *>  pBlockingEventFile;
    /** Worker only: the blocking event is being handled but its condition does not hold yet. */
    bool                            fBlockingEventPending;
    /** Worker only: files whose last reference dropped on the worker, to be closed at the end of the pass. */
    RTAIOMGRFILEINT                *pDeferredCloseHead;
    /** Worker only: the manager's last reference dropped on the worker. */
    bool                            fSelfDestroy;
    uint32_t                        cReqsMax;
};

namespace
{

/*
 * Request records.
 */

DECLCALLBACK(int) rtAioMgrReqCtor(RTMEMCACHE hMemCache, void *pvObj, void *pvUser)
{
    (void)hMemCache; (void)pvUser;
    RTAIOMGRREQ *pReq = (RTAIOMGRREQ *)pvObj;
    memset(pReq, 0, sizeof(*pReq));
    return RTFileAioReqCreate(&pReq->hReqIo);
}

DECLCALLBACK(void) rtAioMgrReqDtor(RTMEMCACHE hMemCache, void *pvObj, void *pvUser)
{
    (void)hMemCache; (void)pvUser;
    RTAIOMGRREQ *pReq = (RTAIOMGRREQ *)pvObj;
    RTFileAioReqDestroy(pReq->hReqIo);
}

void rtAioMgrWaitListAppend(RTAIOMGRFILEINT *pFile, RTAIOMGRREQ *pReq)
{
    pReq->pWaitNext = nullptr;
    pReq->pWaitPrev = pFile->pWaitTail;
    if (pFile->pWaitTail)
        pFile->pWaitTail->pWaitNext = pReq;
    else
        pFile->pWaitHead = pReq;
    pFile->pWaitTail = pReq;
}

void rtAioMgrFileUnlink(RTAIOMGRINT *pThis, RTAIOMGRFILEINT *pFile)
{
    if (pFile->pPrev)
        pFile->pPrev->pNext = pFile->pNext;
    else if (pThis->pFileHead == pFile)
        pThis->pFileHead = pFile->pNext;
    if (pFile->pNext)
        pFile->pNext->pPrev = pFile->pPrev;
    else if (pThis->pFileTail == pFile)
        pThis->pFileTail = pFile->pPrev;
    pFile->pNext = pFile->pPrev = nullptr;
}

bool rtAioMgrOnWorker(RTAIOMGRINT *pThis)
{
    return RTThreadSelf() == pThis->hThread;
}

void rtAioMgrDestroy(RTAIOMGRINT *pThis);
void rtAioMgrFileDestroy(RTAIOMGRFILEINT *pFile);

/*
 * Blocking events.
 */

void rtAioMgrPostBlockingEvent(RTAIOMGRINT *pThis, RTAIOMGREVENT enmEvent, RTAIOMGRFILEINT *pFile)
{
    RTCritSectEnter(&pThis->CritSectBlockingEvent);
    pThis->pBlockingEventFile.exchange(pFile);
    pThis->enmBlockingEvent.exchange(enmEvent);
    RTFileAioCtxWakeup(pThis->hAioCtx);
    RTSemEventWait(pThis->hEventSemBlock, RT_INDEFINITE_WAIT);
    pThis->enmBlockingEvent.exchange(RTAIOMGREVENT_NO_EVENT);
    pThis->pBlockingEventFile.exchange(nullptr);
    RTCritSectLeave(&pThis->CritSectBlockingEvent);
}

/*
 * Preparing and submitting.
 */

/** The buffer, size and file offset of a request's current transfer. */
void rtAioMgrReqTransfer(RTAIOMGRREQ *pReq, uint8_t **ppb, size_t *pcb, RTFOFF *poff)
{
    if (pReq->cbBounceBuffer)
    {
        *ppb  = (uint8_t *)pReq->pvBounceBuffer;
        *pcb  = pReq->cbBounceBuffer;
        *poff = pReq->offAligned;
    }
    else
    {
        *ppb  = (uint8_t *)pReq->DataSeg.pvSeg;
        *pcb  = pReq->DataSeg.cbSeg;
        *poff = pReq->off;
    }
}

/** Prepares what is still to move of the current transfer (from cbDone on). */
int rtAioMgrReqPrepareRest(RTAIOMGRREQ *pReq)
{
    uint8_t *pb; size_t cb; RTFOFF off;
    rtAioMgrReqTransfer(pReq, &pb, &cb, &off);
    bool const fRead = pReq->enmType == RTAIOMGRREQTYPE_READ || pReq->enmType == RTAIOMGRREQTYPE_PREFETCH;
    if (fRead)
        return RTFileAioReqPrepareRead(pReq->hReqIo, pReq->pFile->hFile, off + (RTFOFF)pReq->cbDone,
                                       pb + pReq->cbDone, cb - pReq->cbDone, pReq);
    return RTFileAioReqPrepareWrite(pReq->hReqIo, pReq->pFile->hFile, off + (RTFOFF)pReq->cbDone,
                                    pb + pReq->cbDone, cb - pReq->cbDone, pReq);
}

int rtAioMgrReqPrepareTransfer(RTAIOMGRREQ *pReq)
{
    RTFOFF const offAligned = pReq->off & ~(RTFOFF)(g_cbAlign - 1);
    size_t const cbAligned  = (pReq->DataSeg.cbSeg + (size_t)(pReq->off - offAligned) + g_cbAlign - 1)
                            & ~(g_cbAlign - 1);
    pReq->cbDone    = 0;
    pReq->cbFileEnd = 0;
    if (offAligned != pReq->off || cbAligned != pReq->DataSeg.cbSeg)
    {
        pReq->pvBounceBuffer = RTMemPageAlloc(cbAligned);
        if (!pReq->pvBounceBuffer)
            return VERR_NO_MEMORY;
        pReq->cbBounceBuffer  = cbAligned;
        pReq->offBounceBuffer = (size_t)(pReq->off - offAligned);
        pReq->offAligned      = offAligned;
        /* A write reads the covered sectors first. */
        if (pReq->enmType == RTAIOMGRREQTYPE_WRITE)
            pReq->enmType = RTAIOMGRREQTYPE_PREFETCH;
    }
    int rc = rtAioMgrReqPrepareRest(pReq);
    if (RT_SUCCESS(rc))
        pReq->fFlags |= g_fReqPrepared;
    return rc;
}

void rtAioMgrReqComplete(RTAIOMGRINT *pThis, RTAIOMGRREQ *pReq, int rcReq, size_t cbTransferred);

/**
 * Submits a batch.  Requests the system cannot take go back to the waiting
 * list; after any other failure the failed request completes with its status
 * and the ones after it (which the context left untouched) are submitted again.
 */
int rtAioMgrReqsSubmit(RTAIOMGRINT *pThis, RTAIOMGRFILEINT *pFile, RTAIOMGRREQ **papReqs, unsigned cReqs)
{
    while (cReqs > 0)
    {
        RTFILEAIOREQ ahReqs[g_cBatchMax];
        for (unsigned i = 0; i < cReqs; i++)
        {
            ahReqs[i] = papReqs[i]->hReqIo;
            papReqs[i]->fSubmitted = true;
        }
        pThis->cReqsActive += cReqs;
        pFile->cReqsActive += cReqs;
        int rc = RTFileAioCtxSubmit(pThis->hAioCtx, ahReqs, cReqs);
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;

        /* The context submits in order and stops at the first failure. */
        unsigned iFailed = 0;
        while (iFailed < cReqs && RTFileAioReqGetRC(ahReqs[iFailed], nullptr) == VERR_FILE_AIO_IN_PROGRESS)
            iFailed++;
        unsigned const cLeft = cReqs - iFailed;
        pThis->cReqsActive -= cLeft;
        pFile->cReqsActive -= cLeft;
        for (unsigned i = iFailed; i < cReqs; i++)
            papReqs[i]->fSubmitted = false;
        if (rc == VERR_FILE_AIO_INSUFFICIENT_RESSOURCES)
        {
            for (unsigned i = iFailed; i < cReqs; i++)
                rtAioMgrWaitListAppend(pFile, papReqs[i]);
            pThis->cReqsActiveMax = pThis->cReqsActive;
            return VINF_SUCCESS;
        }
        if (iFailed >= cReqs)
            return rc;
        int const rcReq = RTFileAioReqGetRC(ahReqs[iFailed], nullptr);
        rtAioMgrReqComplete(pThis, papReqs[iFailed], RT_FAILURE(rcReq) ? rcReq : rc, 0);
        papReqs += iFailed + 1;
        cReqs   -= iFailed + 1;
    }
    return VINF_SUCCESS;
}

/** Submits one request alone (a continuation). */
void rtAioMgrReqSubmitOne(RTAIOMGRINT *pThis, RTAIOMGRREQ *pReq)
{
    int rc = rtAioMgrReqPrepareRest(pReq);
    if (RT_SUCCESS(rc))
        rtAioMgrReqsSubmit(pThis, pReq->pFile, &pReq, 1);
    else
        rtAioMgrReqComplete(pThis, pReq, rc, 0);
}

/** Prepares a new or waiting request; a failure completes it at once.  True when it goes into the batch. */
bool rtAioMgrReqPrepare(RTAIOMGRINT *pThis, RTAIOMGRREQ *pReq)
{
    int rc;
    if (pReq->enmType == RTAIOMGRREQTYPE_FLUSH)
        rc = RTFileAioReqPrepareFlush(pReq->hReqIo, pReq->pFile->hFile, pReq);
    else
        rc = rtAioMgrReqPrepareTransfer(pReq);
    if (RT_FAILURE(rc))
    {
        rtAioMgrReqComplete(pThis, pReq, rc, 0);
        return false;
    }
    return true;
}

int rtAioMgrFileSubmitWaiting(RTAIOMGRINT *pThis, RTAIOMGRFILEINT *pFile)
{
    RTAIOMGRREQ *apBatch[g_cBatchMax];
    unsigned     cBatch = 0;
    /* Detach the list first: a failed batch may append to it again. */
    RTAIOMGRREQ *pReq = pFile->pWaitHead;
    pFile->pWaitHead = pFile->pWaitTail = nullptr;
    while (pReq)
    {
        RTAIOMGRREQ *pNext = pReq->pWaitNext;
        pReq->pWaitNext = pReq->pWaitPrev = nullptr;
        if ((pReq->fFlags & g_fReqPrepared) || rtAioMgrReqPrepare(pThis, pReq))
        {
            apBatch[cBatch++] = pReq;
            if (cBatch == g_cBatchMax)
            {
                int rc = rtAioMgrReqsSubmit(pThis, pFile, apBatch, cBatch);
                cBatch = 0;
                if (RT_FAILURE(rc))
                {
                    /* Nothing may be lost: the rest stays waiting. */
                    for (RTAIOMGRREQ *pRest = pNext; pRest;)
                    {
                        RTAIOMGRREQ *pRestNext = pRest->pWaitNext;
                        rtAioMgrWaitListAppend(pFile, pRest);
                        pRest = pRestNext;
                    }
                    return rc;
                }
            }
        }
        pReq = pNext;
    }
    if (cBatch)
        return rtAioMgrReqsSubmit(pThis, pFile, apBatch, cBatch);
    return VINF_SUCCESS;
}

int rtAioMgrFileSubmitNew(RTAIOMGRINT *pThis, RTAIOMGRFILEINT *pFile, RTAIOMGRREQ *pReqHead)
{
    RTAIOMGRREQ *apBatch[g_cBatchMax];
    unsigned     cBatch = 0;
    int          rc = VINF_SUCCESS;
    RTAIOMGRREQ *pReq = pReqHead;
    while (pReq && cBatch + pThis->cReqsActive < pThis->cReqsActiveMax)
    {
        RTAIOMGRREQ *pNext = pReq->pNextNew;
        pReq->pNextNew = nullptr;
        if (rtAioMgrReqPrepare(pThis, pReq))
        {
            apBatch[cBatch++] = pReq;
            if (cBatch == g_cBatchMax)
            {
                rc = rtAioMgrReqsSubmit(pThis, pFile, apBatch, cBatch);
                cBatch = 0;
                if (RT_FAILURE(rc))
                {
                    pReq = pNext;
                    break;
                }
            }
        }
        pReq = pNext;
    }
    if (cBatch)
        rc = rtAioMgrReqsSubmit(pThis, pFile, apBatch, cBatch);
    /* What the limit kept back waits. */
    while (pReq)
    {
        RTAIOMGRREQ *pNext = pReq->pNextNew;
        pReq->pNextNew = nullptr;
        rtAioMgrWaitListAppend(pFile, pReq);
        pReq = pNext;
    }
    return rc;
}

int rtAioMgrFileSubmitAll(RTAIOMGRINT *pThis, RTAIOMGRFILEINT *pFile)
{
    if (pFile->pWaitHead)
    {
        int rc = rtAioMgrFileSubmitWaiting(pThis, pFile);
        if (RT_FAILURE(rc) || pFile->pWaitHead)
            return rc;
    }
    RTAIOMGRREQ *pHead = pFile->pReqsNewHead.exchange(nullptr, std::memory_order_acquire);
    /* The stack is newest first: reverse it into queuing order. */
    RTAIOMGRREQ *pOrdered = nullptr;
    while (pHead)
    {
        RTAIOMGRREQ *pNext = pHead->pNextNew;
        pHead->pNextNew = pOrdered;
        pOrdered = pHead;
        pHead = pNext;
    }
    if (!pOrdered)
        return VINF_SUCCESS;
    return rtAioMgrFileSubmitNew(pThis, pFile, pOrdered);
}

int rtAioMgrFilesProcess(RTAIOMGRINT *pThis)
{
    for (RTAIOMGRFILEINT *pFile = pThis->pFileHead; pFile; pFile = pFile->pNext)
    {
        int rc = rtAioMgrFileSubmitAll(pThis, pFile);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

/*
 * Completion.
 */

void rtAioMgrReqFree(RTAIOMGRINT *pThis, RTAIOMGRREQ *pReq)
{
    if (pReq->cbBounceBuffer)
        RTMemPageFree(pReq->pvBounceBuffer, pReq->cbBounceBuffer);
    pReq->pvBounceBuffer = nullptr;
    pReq->cbBounceBuffer = 0;
    pReq->fFlags = 0;
    RTAIOMGRFILEINT *pFile = pReq->pFile;
    pReq->pFile = nullptr;
    RTMemCacheFree(pThis->hMemCacheReqs, pReq);
    RTAioMgrFileRelease(pFile);
}

void rtAioMgrReqComplete(RTAIOMGRINT *pThis, RTAIOMGRREQ *pReq, int rcReq, size_t cbTransferred)
{
    RTAIOMGRFILEINT *pFile = pReq->pFile;
    if (pReq->fSubmitted)
    {
        pReq->fSubmitted = false;
        pThis->cReqsActive--;
        pFile->cReqsActive--;
    }

    uint8_t *pb; size_t cb; RTFOFF off;
    rtAioMgrReqTransfer(pReq, &pb, &cb, &off);
    bool const fPrefetch = pReq->enmType == RTAIOMGRREQTYPE_PREFETCH;
    bool       fAtEnd = rcReq == VERR_EOF;
    if (RT_SUCCESS(rcReq) && pReq->enmType != RTAIOMGRREQTYPE_FLUSH)
    {
        pReq->cbDone += cbTransferred;
        if (pReq->cbDone < cb)
        {
            if (cbTransferred > 0)
            {
                rtAioMgrReqSubmitOne(pThis, pReq);
                return;
            }
            /* Nothing moved: the end of the file. */
            if (pReq->enmType == RTAIOMGRREQTYPE_WRITE)
                rcReq = VERR_WRITE_ERROR;
            else
                fAtEnd = true;
        }
    }
    if (fAtEnd)
    {
        /*
         * The end of the file: a read-before-write goes on with zeros, and a
         * read succeeds when the bytes it was asked for lie before the end
         * (the sectors around them may reach past it).  Nothing is resubmitted.
         */
        if (fPrefetch)
            rcReq = VINF_SUCCESS;
        else if (pReq->enmType == RTAIOMGRREQTYPE_READ)
        {
            size_t const cbNeeded = pReq->cbBounceBuffer ? pReq->offBounceBuffer + pReq->DataSeg.cbSeg : cb;
            rcReq = pReq->cbDone >= cbNeeded ? VINF_SUCCESS : VERR_EOF;
        }
    }

    if (RT_SUCCESS(rcReq) && fPrefetch)
    {
        /* Bytes past the end count as zeros, and the file ends at max(old size, offset + size). */
        if (pReq->cbDone < cb)
        {
            memset(pb + pReq->cbDone, 0, cb - pReq->cbDone);
            uint64_t const cbOld  = (uint64_t)pReq->offAligned + pReq->cbDone;
            uint64_t const cbWant = (uint64_t)pReq->off + pReq->DataSeg.cbSeg;
            pReq->cbFileEnd = cbOld > cbWant ? cbOld : cbWant;
        }
        pReq->enmType = RTAIOMGRREQTYPE_WRITE;
        if (pReq->DataSeg.cbSeg)
            memcpy(pb + pReq->offBounceBuffer, pReq->DataSeg.pvSeg, pReq->DataSeg.cbSeg);
        pReq->cbDone = 0;
        rtAioMgrReqSubmitOne(pThis, pReq);
        return;
    }
    if (RT_SUCCESS(rcReq) && pReq->enmType == RTAIOMGRREQTYPE_WRITE && pReq->cbFileEnd)
        rcReq = RTFileSetSize(pFile->hFile, pReq->cbFileEnd);
    if (RT_SUCCESS(rcReq) && pReq->enmType == RTAIOMGRREQTYPE_READ && pReq->cbBounceBuffer && pReq->DataSeg.cbSeg)
        memcpy(pReq->DataSeg.pvSeg, pb + pReq->offBounceBuffer, pReq->DataSeg.cbSeg);

    pFile->pfnReqComplete(pFile, rcReq, pReq->pvUser);
    rtAioMgrReqFree(pThis, pReq);
}

/*
 * The worker.
 */

/** Handles the current blocking event; true when the worker is to end. */
bool rtAioMgrBlockingEventProcess(RTAIOMGRINT *pThis)
{
    uint32_t const   enmEvent = pThis->enmBlockingEvent.load();
    RTAIOMGRFILEINT *pFile    = pThis->pBlockingEventFile.load();
    bool             fSignal  = false;
    bool             fEnd     = false;
    switch (enmEvent)
    {
        case RTAIOMGREVENT_NO_EVENT:
            return false;
        case RTAIOMGREVENT_FILE_ADD:
            pFile->pPrev = pThis->pFileTail;
            pFile->pNext = nullptr;
            if (pThis->pFileTail)
                pThis->pFileTail->pNext = pFile;
            else
                pThis->pFileHead = pFile;
            pThis->pFileTail = pFile;
            fSignal = true;
            break;
        case RTAIOMGREVENT_FILE_CLOSE:
            if (!(pFile->fFlags & g_fFileClosing))
            {
                rtAioMgrFileSubmitAll(pThis, pFile);
                pFile->fFlags |= g_fFileClosing;
            }
            if (!pFile->cReqsActive)
            {
                rtAioMgrFileUnlink(pThis, pFile);
                fSignal = true;
            }
            break;
        case RTAIOMGREVENT_SHUTDOWN:
            if (!pThis->cReqsActive)
            {
                fSignal = true;
                fEnd = true;
            }
            break;
        default:
            RTAssertMsg1Weak("Invalid event type", __LINE__, __FILE__, __func__);
            RTAssertMsg2Weak("Invalid event type %d\n", (int)enmEvent);
            RTAssertShouldPanic();
            abort();
    }
    pThis->fBlockingEventPending = !fSignal;
    if (fSignal)
    {
        /* Taken off here, so that a wake-up left over from this event never handles it twice. */
        pThis->enmBlockingEvent.exchange(RTAIOMGREVENT_NO_EVENT);
        RTSemEventSignal(pThis->hEventSemBlock);
    }
    return fEnd;
}

/** Closes the files whose last reference dropped on the worker. */
void rtAioMgrDeferredCloses(RTAIOMGRINT *pThis)
{
    while (RTAIOMGRFILEINT *pFile = pThis->pDeferredCloseHead)
    {
        pThis->pDeferredCloseHead = pFile->pNextDeferred;
        rtAioMgrFileUnlink(pThis, pFile);
        rtAioMgrFileDestroy(pFile);
    }
}

DECLCALLBACK(int) rtAioMgrWorker(RTTHREAD hThreadSelf, void *pvUser)
{
    RTAIOMGRINT *pThis = (RTAIOMGRINT *)pvUser;
    int          rc = VINF_SUCCESS;
    bool         fEnd = false;
    while (!fEnd && !pThis->fSelfDestroy)
    {
        RTFILEAIOREQ ahReqs[g_cWaitMax];
        uint32_t     cReqs = 0;
        rc = RTFileAioCtxWait(pThis->hAioCtx, 1, RT_INDEFINITE_WAIT, ahReqs, g_cWaitMax, &cReqs);
        if (RT_FAILURE(rc) && rc != VERR_INTERRUPTED)
            break;
        /* Completions that came with an interruption are processed as well. */
        for (uint32_t i = 0; i < cReqs; i++)
        {
            size_t cbTransferred = 0;
            int const rcReq = RTFileAioReqGetRC(ahReqs[i], &cbTransferred);
            rtAioMgrReqComplete(pThis, (RTAIOMGRREQ *)RTFileAioReqGetUser(ahReqs[i]), rcReq, cbTransferred);
        }
        if (rc == VERR_INTERRUPTED || (cReqs && pThis->fBlockingEventPending))
            fEnd = rtAioMgrBlockingEventProcess(pThis);
        rc = VINF_SUCCESS;
        if (!fEnd)
        {
            rc = rtAioMgrFilesProcess(pThis);
            if (RT_FAILURE(rc))
                break;
        }
        rtAioMgrDeferredCloses(pThis);
    }
    if (pThis->fSelfDestroy)
    {
        /* The owner is gone and nobody waits for this thread: let its record go at its end. */
        rtAioMgrDestroy(pThis);
        rtThreadDropWaitable(hThreadSelf);
    }
    return rc;
}

/*
 * Destruction.
 */

void rtAioMgrDestroy(RTAIOMGRINT *pThis)
{
    bool const fOnWorker = pThis->fSelfDestroy;
    if (!fOnWorker)
    {
        rtAioMgrPostBlockingEvent(pThis, RTAIOMGREVENT_SHUTDOWN, nullptr);
        RTThreadWait(pThis->hThread, RT_INDEFINITE_WAIT, nullptr);
    }
    RTFileAioCtxDestroy(pThis->hAioCtx);
    RTMemCacheDestroy(pThis->hMemCacheReqs);
    pThis->u32Magic = g_uMgrMagicDead;
    RTCritSectDelete(&pThis->CritSectBlockingEvent);
    RTSemEventDestroy(pThis->hEventSemBlock);
    pThis->~RTAIOMGRINT();
    RTMemFree(pThis);
}

void rtAioMgrFileDestroy(RTAIOMGRFILEINT *pFile)
{
    RTAIOMGRINT *pThis = pFile->pAioMgr;
    pFile->~RTAIOMGRFILEINT();
    RTMemFree(pFile);
    RTAioMgrRelease(pThis);
}

RTAIOMGRINT *rtAioMgrValid(RTAIOMGR hAioMgr)
{
    return RT_VALID_PTR(hAioMgr) && hAioMgr->u32Magic == g_uMgrMagic ? hAioMgr : nullptr;
}

RTAIOMGRFILEINT *rtAioMgrFileValid(RTAIOMGRFILE hAioMgrFile)
{
    return RT_VALID_PTR(hAioMgrFile) && hAioMgrFile->u32Magic == g_uFileMagic ? hAioMgrFile : nullptr;
}

/*
 * Queuing.
 */

void rtAioMgrFileQueueReq(RTAIOMGRFILEINT *pFile, RTAIOMGRREQ *pReq)
{
    RTAioMgrFileRetain(pFile);
    RTAIOMGRREQ *pHead = pFile->pReqsNewHead.load(std::memory_order_relaxed);
    do
        pReq->pNextNew = pHead;
    while (!pFile->pReqsNewHead.compare_exchange_weak(pHead, pReq, std::memory_order_release,
                                                       std::memory_order_relaxed));
    RTFileAioCtxWakeup(pFile->pAioMgr->hAioCtx);
}

int rtAioMgrFileQueueTransfer(RTAIOMGRFILE hAioMgrFile, RTFOFF off, PRTSGBUF pSgBuf, size_t cb, void *pvUser,
                              RTAIOMGRREQTYPE enmType)
{
    RTAIOMGRFILEINT *pFile = RT_VALID_PTR(hAioMgrFile) ? hAioMgrFile : nullptr;
    if (!pFile)
        return VERR_INVALID_HANDLE;
    RTAIOMGRINT *pThis = pFile->pAioMgr;
    RTAIOMGRREQ *pReq = (RTAIOMGRREQ *)RTMemCacheAlloc(pThis->hMemCacheReqs);
    if (!pReq)
        return VERR_NO_MEMORY;
    /* The record may come back from an earlier request: a zero-byte transfer fills no segment entry. */
    pReq->DataSeg.pvSeg = nullptr;
    pReq->DataSeg.cbSeg = 0;
    unsigned cSegs = 1;
    size_t const cbSeg = RTSgBufSegArrayCreate(pSgBuf, &pReq->DataSeg, &cSegs, cb);
    if (cbSeg != cb)
    {
        RTMemCacheFree(pThis->hMemCacheReqs, pReq);
        return VERR_NOT_SUPPORTED;
    }
    pReq->pFile   = pFile;
    pReq->enmType = enmType;
    pReq->pvUser  = pvUser;
    pReq->off     = off;
    rtAioMgrFileQueueReq(pFile, pReq);
    return VERR_FILE_AIO_IN_PROGRESS;
}

} /* anonymous namespace */

RTDECL(int) RTAioMgrCreate(PRTAIOMGR phAioMgr, uint32_t cReqsMax) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phAioMgr))
        return VERR_INVALID_POINTER;
    if (cReqsMax == 0)
        return VERR_INVALID_PARAMETER;
    void *pv = RTMemAllocZ(sizeof(RTAIOMGRINT));
    if (!pv)
        return VERR_NO_MEMORY;
    RTAIOMGRINT *pThis = new (pv) RTAIOMGRINT();
    pThis->u32Magic = g_uMgrMagic;
    pThis->cRefs.store(1);
    pThis->enmBlockingEvent.store(RTAIOMGREVENT_NO_EVENT);
    /* The active-request limit starts at the maximum count. */
    pThis->cReqsActiveMax = cReqsMax;
    pThis->cReqsMax       = cReqsMax;

    int rc = RTCritSectInit(&pThis->CritSectBlockingEvent);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventCreate(&pThis->hEventSemBlock);
        if (RT_SUCCESS(rc))
        {
            rc = RTMemCacheCreate(&pThis->hMemCacheReqs, sizeof(RTAIOMGRREQ), 0, UINT32_MAX,
                                  rtAioMgrReqCtor, rtAioMgrReqDtor, nullptr, 0);
            if (RT_SUCCESS(rc))
            {
                rc = RTFileAioCtxCreate(&pThis->hAioCtx, cReqsMax, RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS);
                if (RT_SUCCESS(rc))
                {
                    rc = RTThreadCreateF(&pThis->hThread, rtAioMgrWorker, pThis, 0, RTTHREADTYPE_IO,
                                         RTTHREADFLAGS_WAITABLE, "AioMgr-%u", cReqsMax);
                    if (RT_SUCCESS(rc))
                    {
                        *phAioMgr = pThis;
                        return VINF_SUCCESS;
                    }
                    RTFileAioCtxDestroy(pThis->hAioCtx);
                }
                RTMemCacheDestroy(pThis->hMemCacheReqs);
            }
            RTSemEventDestroy(pThis->hEventSemBlock);
        }
        RTCritSectDelete(&pThis->CritSectBlockingEvent);
    }
    pThis->~RTAIOMGRINT();
    RTMemFree(pThis);
    return rc;
}

RTDECL(uint32_t) RTAioMgrRetain(RTAIOMGR hAioMgr) RT_NOEXCEPT
{
    RTAIOMGRINT *pThis = rtAioMgrValid(hAioMgr);
    if (!pThis)
        return UINT32_MAX;
    return pThis->cRefs.fetch_add(1) + 1;
}

RTDECL(uint32_t) RTAioMgrRelease(RTAIOMGR hAioMgr) RT_NOEXCEPT
{
    if (hAioMgr == NIL_RTAIOMGR)
        return 0;
    RTAIOMGRINT *pThis = rtAioMgrValid(hAioMgr);
    if (!pThis)
        return UINT32_MAX;
    uint32_t const cRefs = pThis->cRefs.fetch_sub(1) - 1;
    if (cRefs == 0)
    {
        if (rtAioMgrOnWorker(pThis))
            pThis->fSelfDestroy = true;     /* the worker ends its pass and cleans up itself */
        else
            rtAioMgrDestroy(pThis);
    }
    return cRefs;
}

RTDECL(int) RTAioMgrFileCreate(RTAIOMGR hAioMgr, RTFILE hFile, PFNRTAIOMGRREQCOMPLETE pfnReqComplete,
                               void *pvUser, PRTAIOMGRFILE phAioMgrFile) RT_NOEXCEPT
{
    if (hAioMgr == NIL_RTAIOMGR || hFile == NIL_RTFILE)
        return VERR_INVALID_HANDLE;
    RTAIOMGRINT *pThis = rtAioMgrValid(hAioMgr);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnReqComplete) || !RT_VALID_PTR(phAioMgrFile))
        return VERR_INVALID_POINTER;
    void *pv = RTMemAllocZ(sizeof(RTAIOMGRFILEINT));
    if (!pv)
        return VERR_NO_MEMORY;
    RTAIOMGRFILEINT *pFile = new (pv) RTAIOMGRFILEINT();
    pFile->u32Magic       = g_uFileMagic;
    pFile->hFile          = hFile;
    pFile->pAioMgr        = pThis;
    pFile->cRefs.store(1);
    pFile->pvUser         = pvUser;
    pFile->pfnReqComplete = pfnReqComplete;
    RTAioMgrRetain(pThis);
    int rc = RTFileAioCtxAssociateWithFile(pThis->hAioCtx, hFile);
    if (RT_FAILURE(rc))
    {
        RTAioMgrRelease(pThis);
        pFile->~RTAIOMGRFILEINT();
        RTMemFree(pFile);
        return rc;
    }
    rtAioMgrPostBlockingEvent(pThis, RTAIOMGREVENT_FILE_ADD, pFile);
    *phAioMgrFile = pFile;
    return VINF_SUCCESS;
}

RTDECL(uint32_t) RTAioMgrFileRetain(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT
{
    RTAIOMGRFILEINT *pFile = rtAioMgrFileValid(hAioMgrFile);
    if (!pFile)
        return UINT32_MAX;
    return pFile->cRefs.fetch_add(1) + 1;
}

RTDECL(uint32_t) RTAioMgrFileRelease(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT
{
    if (hAioMgrFile == NIL_RTAIOMGRFILE)
        return 0;
    RTAIOMGRFILEINT *pFile = rtAioMgrFileValid(hAioMgrFile);
    if (!pFile)
        return UINT32_MAX;
    uint32_t const cRefs = pFile->cRefs.fetch_sub(1) - 1;
    if (cRefs == 0)
    {
        RTAIOMGRINT *pThis = pFile->pAioMgr;
        pFile->u32Magic = g_uFileMagicDead;
        if (rtAioMgrOnWorker(pThis))
        {
            /* The last request just completed: the worker closes the file at the end of its pass. */
            pFile->fFlags |= g_fFileClosing;
            pFile->pNextDeferred = pThis->pDeferredCloseHead;
            pThis->pDeferredCloseHead = pFile;
        }
        else
        {
            rtAioMgrPostBlockingEvent(pThis, RTAIOMGREVENT_FILE_CLOSE, pFile);
            rtAioMgrFileDestroy(pFile);
        }
    }
    return cRefs;
}

RTDECL(void *) RTAioMgrFileGetUser(RTAIOMGRFILE hAioMgrFile) RT_NOEXCEPT
{
    return RT_VALID_PTR(hAioMgrFile) ? hAioMgrFile->pvUser : nullptr;
}

RTDECL(int) RTAioMgrFileRead(RTAIOMGRFILE hAioMgrFile, RTFOFF off, PRTSGBUF pSgBuf, size_t cbRead,
                             void *pvUser) RT_NOEXCEPT
{
    return rtAioMgrFileQueueTransfer(hAioMgrFile, off, pSgBuf, cbRead, pvUser, RTAIOMGRREQTYPE_READ);
}

RTDECL(int) RTAioMgrFileWrite(RTAIOMGRFILE hAioMgrFile, RTFOFF off, PRTSGBUF pSgBuf, size_t cbWrite,
                              void *pvUser) RT_NOEXCEPT
{
    return rtAioMgrFileQueueTransfer(hAioMgrFile, off, pSgBuf, cbWrite, pvUser, RTAIOMGRREQTYPE_WRITE);
}

RTDECL(int) RTAioMgrFileFlush(RTAIOMGRFILE hAioMgrFile, void *pvUser) RT_NOEXCEPT
{
    RTAIOMGRFILEINT *pFile = RT_VALID_PTR(hAioMgrFile) ? hAioMgrFile : nullptr;
    if (!pFile)
        return VERR_INVALID_HANDLE;
    RTAIOMGRREQ *pReq = (RTAIOMGRREQ *)RTMemCacheAlloc(pFile->pAioMgr->hMemCacheReqs);
    if (!pReq)
        return VERR_NO_MEMORY;
    pReq->pFile   = pFile;
    pReq->enmType = RTAIOMGRREQTYPE_FLUSH;
    pReq->pvUser  = pvUser;
    pReq->off     = 0;
    pReq->DataSeg.pvSeg = nullptr;
    pReq->DataSeg.cbSeg = 0;
    rtAioMgrFileQueueReq(pFile, pReq);
    return VERR_FILE_AIO_IN_PROGRESS;
}
