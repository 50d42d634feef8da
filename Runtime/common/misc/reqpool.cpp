/*
 * Request thread pools: requests executed by worker threads that the pool
 * starts on demand, up to a maximum, and that retire again after staying idle
 * while more than the minimum run.
 *
 * A submitted request goes straight to the most recently idle worker when
 * there is one, else to the pending FIFO, and a worker is started when
 * nobody is idle.  Above the push-back threshold a submitter is pushed back
 * (made to wait the current push-back time, which grows linearly with the
 * number of workers) when a worker was started less than that time ago;
 * otherwise a worker is started at once.  A worker that takes a pushed-back
 * request from the FIFO ends that submitter's wait early, and a push-back
 * that runs out starts a worker after all.
 *
 * Submitters, workers, configuration and statistics meet under the pool's
 * critical section; the to-do slot, the idle count, the active count and the
 * free request count are also changed atomically because they are read
 * outside it.  Workers never execute a request while holding the section and
 * sleep on their own user events, so a submitter wakes exactly the worker it
 * chose.
 */
#include <nelk/req.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/strbase.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "common/misc/req-internal.h"

/** Limits of the configuration. */
#define RTREQPOOL_MAX_THREADS           UINT32_C(16384)
// Upper bound for both push-back settings and the default maximum. It keeps a submitter's wait to
// a minute and the nanosecond products well inside 64 bits.
#define RTREQPOOL_MAX_PUSH_BACK_MS      UINT32_C(60000)
#define RTREQPOOL_DEF_MIN_PUSH_BACK_MS  UINT32_C(100)
// Floor for the sleep derived from a finite minimum idle time, so that a tiny idle time does not
// have idle workers waking up constantly. A minimum idle time of 200 ms still gives a sleep of
// 1000 ms.
#define RTREQPOOL_MIN_IDLE_SLEEP_MS     UINT32_C(1000)
// Twice the thread limit, so the creation default of two free requests per thread cannot exceed
// it: 16384 * 2 = 32768.
#define RTREQPOOL_MAX_FREE_REQUESTS     UINT32_C(32768)
/** Slice in which destruction waits for the workers to leave. */
#define RTREQPOOL_TERM_WAIT_MS          UINT32_C(60000)

// Bookkeeping of one worker thread. The record is allocated by rtReqPoolCreateNewWorker and freed
// by the worker itself once it has left the pool, so others may follow a pointer to it only while
// they hold the section and the worker is still listed.
typedef struct RTREQPOOLWORKER
{
    /** Idle-list node; linked to itself while the worker is not on the idle list. */
    RTLISTNODE                  IdleNode;
    /** Worker-list node. */
    RTLISTNODE                  ListEntry;
    // Time stamps of the request executed last, or of the current one while pPendingReq is set.
    uint64_t                    uReqSubmitNanoTs;
    uint64_t                    uReqStartNanoTs;
    /** Start of the current idle period. */
    uint64_t                    uIdleNanoTs;
    // These running counters are changed only by the worker's own thread and without the section.
    // The folded copies below let it later add just the difference to the pool's totals.
    uint64_t                    cReqsProcessed;
    uint64_t                    cNsTotalReqProcessing;
    uint64_t                    cNsTotalReqQueued;
    /** A request handed over by a submitter. */
    PRTREQ volatile             pTodoReq;
    /** The request being executed. */
    PRTREQ volatile             pPendingReq;
    RTTHREAD                    hThread;
    // Creation time. It also serves as the start of the idle period for a worker that never gets a
    // request.
    uint64_t                    uBirthNanoTs;
    PRTREQPOOLINT               pPool;
    /** The counters as last folded into the pool's totals. */
    uint64_t                    cReqsProcessedFolded;
    uint64_t                    cNsTotalReqProcessingFolded;
    uint64_t                    cNsTotalReqQueuedFolded;
    /** The processed count when the current idle period started. */
    uint64_t                    cReqsProcessedAtIdle;
} RTREQPOOLWORKER;
typedef RTREQPOOLWORKER *PRTREQPOOLWORKER;

// The state behind a pool handle. Except for the atomically accessed members, what changes after
// creation is changed under CritSect.
struct RTREQPOOLINT
{
    // RTREQPOOL_MAGIC from the end of creation until the last reference goes, then
    // RTREQPOOL_MAGIC_DEAD. The API functions check it before they use the handle.
    uint32_t volatile           u32Magic;
    // Prefix of the worker thread names, at most 11 characters plus the terminator.
    char                        szName[12];
    RTTHREADTYPE                enmThreadType;
    uint32_t                    cMaxThreads;
    // Idle workers retire only while more than this many run. It is no number of workers kept
    // ready: a new pool has none until something is submitted.
    uint32_t                    cMinThreads;
    uint32_t                    cMsMinIdle;
    // cMsMinIdle in nanoseconds for comparing with time stamps. UINT64_MAX goes with UINT32_MAX
    // milliseconds and means that idle workers never retire.
    uint64_t                    cNsMinIdle;
    // Longest sleep of an idle worker before it checks again whether it may retire. UINT32_MAX
    // makes it sleep until it is signalled.
    uint32_t                    cMsIdleSleep;
    // With up to this many workers running, a submission that finds nobody idle starts another at
    // once. Push-back begins when more are running.
    uint32_t                    cThreadsPushBackThreshold;
    uint32_t                    cMsMaxPushBack;
    uint32_t                    cMsMinPushBack;
    uint32_t                    cMaxFreeRequests;
    // Signalled by the worker that leaves the worker list empty. Destruction waits on it.
    RTSEMEVENTMULTI             hThreadTermEvt;
    bool volatile               fDestructing;
    // Derived by rtReqPoolRecalcPushBack. It is read only when more workers than the threshold are
    // running.
    uint32_t                    cMsCurPushBack;
    uint32_t                    cCurThreads;
    uint32_t                    cThreadsCreated;
    // Birth time of the worker started last. The push-back decision measures from here.
    uint64_t                    uLastThreadCreateNanoTs;
    RTLISTANCHOR                WorkerThreads;
    // These totals trail the workers' own counters, because a worker adds its share only when it
    // enters the section looking for more work.
    uint64_t                    cReqProcessed;
    uint64_t                    cNsTotalReqProcessing;
    uint64_t                    cNsTotalReqQueued;
    uint32_t volatile           cRefs;
    // Counts listed idle workers plus those that have announced themselves and are about to look
    // at the FIFO. A listed worker that wakes up is briefly counted twice, so this may exceed the
    // length of IdleWorkers for a moment.
    uint32_t volatile           cIdleThreads;
    // Most recently idle worker first. A worker on this list has an empty to-do slot, as a
    // submitter unlinks it in the same critical section in which it fills the slot.
    RTLISTANCHOR                IdleWorkers;
    PRTREQ                      pPendingRequests;
    // Address of the link where the next pending request goes: &pPendingRequests while the FIFO is
    // empty, otherwise the pNext of the last request. Whoever removes the last request must point
    // it back at the head.
    PRTREQ                     *ppPendingRequests;
    uint32_t                    cCurPendingRequests;
    uint32_t volatile           cCurActiveRequests;
    uint64_t                    cReqSubmitted;
    // Finished requests kept for reuse, a stack linked through pNext that RTReqPoolAlloc pops and
    // rtReqPoolRecycle pushes.
    PRTREQ                      pFreeRequests;
    uint32_t volatile           cCurFreeRequests;
    RTCRITSECT                  CritSect;
};


/*
 * List helpers.
 */

static inline void rtReqPoolListInit(PRTLISTNODE pNode)
{
    // A self-linked node is both an empty anchor and an unlinked entry, which the emptiness and
    // membership tests below depend on. Removing such a node once more changes nothing.
    pNode->pNext = pNode;
    pNode->pPrev = pNode;
}

static inline bool rtReqPoolListIsEmpty(PRTLISTNODE pAnchor)
{
    return pAnchor->pNext == pAnchor;
}

static inline void rtReqPoolListInsert(PRTLISTNODE pPrev, PRTLISTNODE pNode)
{
    // The new node goes right behind pPrev. Passing the anchor therefore inserts at the front, and
    // passing the anchor's pPrev appends at the end.
    PRTLISTNODE pNext = pPrev->pNext;
    pNode->pPrev = pPrev;
    pNode->pNext = pNext;
    pNext->pPrev = pNode;
    pPrev->pNext = pNode;
}

/** Unlinks a node and links it to itself. */
static inline void rtReqPoolListRemove(PRTLISTNODE pNode)
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    rtReqPoolListInit(pNode);
}

static inline bool rtReqPoolIsOnIdleList(PRTREQPOOLWORKER pWorker)
{
    // Works because the node is self-linked when the worker is created and again at each removal.
    return pWorker->IdleNode.pNext != &pWorker->IdleNode;
}


static bool rtReqPoolIsValid(PRTREQPOOLINT pPool)
{
    // The acquire load pairs with the release store at the end of RTReqPoolCreate, so a caller
    // that sees the magic also sees the initialised pool. It cannot protect a caller that holds no
    // reference, since the memory may already be freed.
    return RT_VALID_PTR(pPool) && __atomic_load_n(&pPool->u32Magic, __ATOMIC_ACQUIRE) == RTREQPOOL_MAGIC;
}


/** Recalculates the current push-back from the configuration and the number of workers. */
static void rtReqPoolRecalcPushBack(PRTREQPOOLINT pPool)
{
    // Both differences are unsigned, so the configuration has to keep the threshold at or below
    // the maximum and the minimum push-back at or below the maximum one. The code that changes
    // these values adjusts the partner first.
    uint32_t const cSteps = pPool->cMaxThreads - pPool->cThreadsPushBackThreshold;
    uint32_t const cMsRange = pPool->cMsMaxPushBack - pPool->cMsMinPushBack;
    // Workers beyond the threshold. With fewer workers than the threshold this wraps and the
    // result means nothing, which does no harm as long as the push-back is read only above the
    // threshold.
    uint32_t const iStep = pPool->cCurThreads - pPool->cThreadsPushBackThreshold;
    uint32_t cMsCurPushBack;
    // No steps means that the threshold equals the maximum; this also avoids a division by zero.
    // With at least 4 ms per step, plain integer division is precise enough: 100 to 60000 ms over
    // 8 steps gives 59900 / 8 = 7487 ms each, so 3 workers beyond the threshold make 100 + 22461 =
    // 22561 ms. Smaller steps are scaled by a million, or rounding would eat them: over 16382
    // steps, 100 workers beyond the threshold give 100 + 365 = 465 ms, where whole milliseconds
    // would give only 400.
    if (!cSteps)
        cMsCurPushBack = pPool->cMsMinPushBack;
    else if (cMsRange / 4 >= cSteps)
        cMsCurPushBack = pPool->cMsMinPushBack + (cMsRange / cSteps) * iStep;
    else
        cMsCurPushBack = pPool->cMsMinPushBack
                       + (uint32_t)(((uint64_t)iStep * (((uint64_t)cMsRange * 1000000) / cSteps)) / 1000000);
    pPool->cMsCurPushBack = cMsCurPushBack;
}


/** Lets every worker look at the configuration again at once.  Caller holds the section. */
static void rtReqPoolWakeAll(PRTREQPOOLINT pPool)
{
    // Signalling under the section matters: a worker resets its event while holding it, so a
    // signal comes either before the worker has read the configuration or after the reset, where
    // it ends the coming sleep.
    for (PRTLISTNODE pNode = pPool->WorkerThreads.pNext; pNode != &pPool->WorkerThreads; pNode = pNode->pNext)
    {
        PRTREQPOOLWORKER pWorker = RT_FROM_MEMBER(pNode, RTREQPOOLWORKER, ListEntry);
        if (pWorker->hThread != NIL_RTTHREAD)
            RTThreadUserSignal(pWorker->hThread);
    }
}


/** Completes a request that will never run with VERR_CANCELLED.  Caller holds the section. */
static void rtReqPoolCancelReq(PRTREQ pReq)
{
    // Status before state: whoever sees RTREQSTATE_COMPLETED with an acquire load also sees
    // VERR_CANCELLED. The waiters are signalled only after both are in place.
    __atomic_store_n(&pReq->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
    __atomic_store_n(&pReq->uOwner.pv, (void *)NULL, __ATOMIC_RELEASE);
    __atomic_store_n(&pReq->iStatusX, VERR_CANCELLED, __ATOMIC_RELEASE);
    __atomic_store_n(&pReq->enmState, (uint32_t)RTREQSTATE_COMPLETED, __ATOMIC_RELEASE);
    // The submitter may still be waiting in rtReqPoolPushBack. Signalling makes that wait succeed,
    // so it returns without starting a worker for a request that is already finished.
    if (pReq->hPushBackEvt != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(pReq->hPushBackEvt);
    __atomic_store_n(&pReq->fEventSemClear, false, __ATOMIC_RELEASE);
    RTSemEventSignal(pReq->EventSem);
    // Gives up the pool's reference. The request may be gone or reused afterwards, so callers must
    // fetch whatever they need from it, such as pNext, beforehand.
    RTReqRelease(pReq);
}


/*
 * Worker threads.
 */

/** Executes one request on the worker's thread, outside the section. */
static void rtReqPoolExecute(PRTREQPOOLINT pPool, PRTREQPOOLWORKER pWorker, PRTREQ pReq)
{
    uint64_t const uStartNanoTs = RTTimeNanoTS();
    // Copied before execution because the request may be released and reused as soon as it
    // completes. Nothing below rtReqProcessOne may read pReq.
    uint64_t const uSubmitNanoTs = pReq->uSubmitNanoTs;
    pWorker->uReqStartNanoTs = uStartNanoTs;
    pWorker->uReqSubmitNanoTs = uSubmitNanoTs;
    __atomic_store_n(&pWorker->pPendingReq, pReq, __ATOMIC_RELEASE);
    __atomic_add_fetch(&pPool->cCurActiveRequests, 1U, __ATOMIC_SEQ_CST);

    rtReqProcessOne(pReq);

    __atomic_sub_fetch(&pPool->cCurActiveRequests, 1U, __ATOMIC_SEQ_CST);
    __atomic_store_n(&pWorker->pPendingReq, (PRTREQ)NULL, __ATOMIC_RELEASE);
    uint64_t const uEndNanoTs = RTTimeNanoTS();
    // Queue time runs from the submit stamp to the start of execution, processing time from there
    // to the end. A request submitted at 100, started at 250 and finished at 900 adds 150 and 650.
    pWorker->cNsTotalReqQueued     += uStartNanoTs - uSubmitNanoTs;
    pWorker->cNsTotalReqProcessing += uEndNanoTs - uStartNanoTs;
    pWorker->cReqsProcessed++;
}


/**
 * Takes the worker out of the pool and leaves the section, which is entered
 * first unless the caller holds it already; the record is the caller's to
 * free afterwards.
 */
static void rtReqPoolWorkerLeave(PRTREQPOOLINT pPool, PRTREQPOOLWORKER pWorker, bool fLocked)
{
    if (!fLocked)
        RTCritSectEnter(&pPool->CritSect);
    // A worker still on the idle list is counted as idle, so unlinking and decrementing go
    // together. An increment made by the worker loop itself must already have been undone by the
    // caller.
    if (rtReqPoolIsOnIdleList(pWorker))
    {
        rtReqPoolListRemove(&pWorker->IdleNode);
        __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
    }
    rtReqPoolListRemove(&pWorker->ListEntry);
    pPool->cCurThreads--;
    // One worker less also means a shorter push-back for the next submitter.
    rtReqPoolRecalcPushBack(pPool);

    // A submitter can have filled the slot after the worker last looked, for instance while
    // destruction was starting. Nobody else would ever look here again, so the request is
    // completed as cancelled rather than leaving its waiter hanging.
    PRTREQ pReq = __atomic_exchange_n(&pWorker->pTodoReq, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
    if (pReq)
        rtReqPoolCancelReq(pReq);

    // Signalled before the section is left: destruction must enter the section to see the empty
    // list, so it cannot get as far as freeing the pool while this worker still holds it.
    if (rtReqPoolListIsEmpty(&pPool->WorkerThreads))
        RTSemEventMultiSignal(pPool->hThreadTermEvt);
    RTCritSectLeave(&pPool->CritSect);
}


// Main loop of a worker. It looks for work in its own to-do slot first and then in the FIFO, and
// with neither it retires or sleeps. Each pass that ends in a request starts over at the top, so
// the destruction flag is checked between requests.
static DECLCALLBACK(int) rtReqPoolWorkerThread(RTTHREAD hThreadSelf, void *pvUser)
{
    PRTREQPOOLWORKER pWorker = (PRTREQPOOLWORKER)pvUser;
    PRTREQPOOLINT    pPool   = pWorker->pPool;

    while (!__atomic_load_n(&pPool->fDestructing, __ATOMIC_ACQUIRE))
    {
        /* A request handed over while we were busy or asleep. */
        PRTREQ pReq = __atomic_exchange_n(&pWorker->pTodoReq, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
        // The submitter lowered the idle count when it handed the request over, so this path needs
        // neither the section nor any counting.
        if (pReq)
        {
            rtReqPoolExecute(pPool, pWorker, pReq);
            continue;
        }

        // Announced before entering the section on purpose. A submitter holding the section then
        // sees a non-zero count, leaves its request in the FIFO and starts no worker, and this
        // worker finds that request as soon as it gets in.
        __atomic_add_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
        RTCritSectEnter(&pPool->CritSect);

        /* Fold the statistics in. */
        if (pWorker->cReqsProcessed != pWorker->cReqsProcessedFolded)
        {
            // Only the growth since the last folding is added. With 12 requests processed and 9
            // folded, the pool gains 3 and the folded count becomes 12, so nothing is counted
            // twice.
            pPool->cReqProcessed         += pWorker->cReqsProcessed - pWorker->cReqsProcessedFolded;
            pPool->cNsTotalReqProcessing += pWorker->cNsTotalReqProcessing - pWorker->cNsTotalReqProcessingFolded;
            pPool->cNsTotalReqQueued     += pWorker->cNsTotalReqQueued - pWorker->cNsTotalReqQueuedFolded;
            pWorker->cReqsProcessedFolded        = pWorker->cReqsProcessed;
            pWorker->cNsTotalReqProcessingFolded = pWorker->cNsTotalReqProcessing;
            pWorker->cNsTotalReqQueuedFolded     = pWorker->cNsTotalReqQueued;
        }

        /* The submitter already took us off the idle list and dropped the idle count for that;
           the increment above is ours to undo, or the pool would count a busy worker as idle
           from now on and stop starting workers when all are busy. */
        pReq = __atomic_exchange_n(&pWorker->pTodoReq, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
        if (pReq)
        {
            __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
            RTCritSectLeave(&pPool->CritSect);
            rtReqPoolExecute(pPool, pWorker, pReq);
            continue;
        }

        /* The oldest pending request. */
        pReq = pPool->pPendingRequests;
        if (pReq)
        {
            // When the last request leaves, the tail pointer would refer to the pNext of a request
            // that no longer belongs to the FIFO, and the next submission would be linked there
            // and lost. Hence it goes back to the head.
            pPool->pPendingRequests = pReq->pNext;
            if (!pReq->pNext)
                pPool->ppPendingRequests = &pPool->pPendingRequests;
            pPool->cCurPendingRequests--;
            __atomic_store_n(&pReq->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
            // After a timed-out sleep the worker is still listed from the earlier pass and counted
            // twice, once for the list and once for this pass. Both are taken back here: from 2 to
            // 0 if it was the only idle worker.
            if (rtReqPoolIsOnIdleList(pWorker))
            {
                rtReqPoolListRemove(&pWorker->IdleNode);
                __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
            }
            __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
            /* A submitter pushed back for this request need not wait any longer. */
            if (pReq->hPushBackEvt != NIL_RTSEMEVENTMULTI)
                RTSemEventMultiSignal(pReq->hPushBackEvt);
            RTCritSectLeave(&pPool->CritSect);
            rtReqPoolExecute(pPool, pWorker, pReq);
            continue;
        }

        /* Nothing to do. */
        uint64_t const uNowNanoTs = RTTimeNanoTS();
        // The first pass after some work starts a new idle period; later passes leave the stamp
        // alone so that the time adds up across sleeps. With 30000 ms for both minimum idle time
        // and sleep, the first pass stamps and sleeps, and a pass after the full sleep finds the
        // time reached and retires the worker if more than the minimum are running.
        if (pWorker->cReqsProcessed != pWorker->cReqsProcessedAtIdle)
        {
            pWorker->cReqsProcessedAtIdle = pWorker->cReqsProcessed;
            pWorker->uIdleNanoTs = uNowNanoTs;
        }
        else if (   pPool->cCurThreads > pPool->cMinThreads
                 && uNowNanoTs - pWorker->uIdleNanoTs >= pPool->cNsMinIdle)
        {
            /* Retire without letting go of the section, so nobody hands us a request meanwhile;
               the idle-count increment above goes with us. */
            __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
            rtReqPoolWorkerLeave(pPool, pWorker, true /*fLocked*/);
            RTMemFree(pWorker);
            return VINF_SUCCESS;
        }

        // A newly idle worker goes to the front of the list and its increment stands for that
        // listing. One that is still listed was counted in an earlier pass, so the increment of
        // this pass is undone.
        if (!rtReqPoolIsOnIdleList(pWorker))
            rtReqPoolListInsert(&pPool->IdleWorkers, &pWorker->IdleNode);
        else
            __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);

        /* Destruction may have set its flag and signalled us after we looked at the flag above
           but before we got the section: resetting the signal would sleep that wake-up away, for
           ever when idle workers never retire, and destruction would wait for us without end. */
        if (__atomic_load_n(&pPool->fDestructing, __ATOMIC_ACQUIRE))
        {
            RTCritSectLeave(&pPool->CritSect);
            break;
        }
        // Must happen under the section. Submitters and rtReqPoolWakeAll signal while holding it,
        // so a signal given after this reset survives until the wait below and ends it at once.
        // Resetting after leaving could erase the signal for a request already in the slot.
        RTThreadUserReset(hThreadSelf);
        // Read while the section is held, as the configuration may change once it is left.
        RTMSINTERVAL const cMsSleep = pPool->cMsIdleSleep;
        RTCritSectLeave(&pPool->CritSect);
        RTThreadUserWait(hThreadSelf, cMsSleep);
    }

    // Reached only on destruction. A request left in the to-do slot is cancelled in there.
    rtReqPoolWorkerLeave(pPool, pWorker, false /*fLocked*/);
    RTMemFree(pWorker);
    return VINF_SUCCESS;
}


/** Starts a worker; a failure leaves the pool as it was.  Caller holds the section. */
static void rtReqPoolCreateNewWorker(PRTREQPOOLINT pPool)
{
    PRTREQPOOLWORKER pWorker = (PRTREQPOOLWORKER)RTMemAllocZ(sizeof(*pWorker));
    if (!pWorker)
        return;
    // Every field the thread reads must be set before RTThreadCreateF, because the thread may
    // start running before that call returns. It cannot get past its first entry into the section,
    // though, until the caller leaves it.
    rtReqPoolListInit(&pWorker->IdleNode);
    pWorker->uBirthNanoTs = RTTimeNanoTS();
    pWorker->pPool = pPool;
    pWorker->uIdleNanoTs = pWorker->uBirthNanoTs;
    // Appended at the end, so the worker list runs from the oldest to the youngest.
    rtReqPoolListInsert(pPool->WorkerThreads.pPrev, &pWorker->ListEntry);
    pPool->cThreadsCreated++;
    pPool->cCurThreads++;

    // The thread name is the pool's name and the running number with at least two digits: the
    // third worker of a pool named "io" is "io03".
    int rc = RTThreadCreateF(&pWorker->hThread, rtReqPoolWorkerThread, pWorker, 0 /*cbStack*/,
                             pPool->enmThreadType, 0 /*fFlags*/, "%s%02u", pPool->szName, pPool->cThreadsCreated);
    if (RT_FAILURE(rc))
    {
        pPool->cCurThreads--;
        rtReqPoolListRemove(&pWorker->ListEntry);
        RTMemFree(pWorker);
        return;
    }
    // Set only after success, so a failed attempt does not cause the next submitters to be pushed
    // back.
    pPool->uLastThreadCreateNanoTs = pWorker->uBirthNanoTs;
    /* The push-back grows with the workers, so it follows starts as well as departures. */
    rtReqPoolRecalcPushBack(pPool);
}


/**
 * Makes the submitter wait the current push-back time.  Entered with the
 * section held; it is left on success and held again on failure.
 */
static int rtReqPoolPushBack(PRTREQPOOLINT pPool, PRTREQ pReq)
{
    // The event is created the first time a request is pushed back. On failure the section is
    // still held, as the caller expects from an error return, and the caller then tries to start a
    // worker instead.
    if (pReq->hPushBackEvt == NIL_RTSEMEVENTMULTI)
    {
        int rc = RTSemEventMultiCreate(&pReq->hPushBackEvt);
        if (RT_FAILURE(rc))
        {
            pReq->hPushBackEvt = NIL_RTSEMEVENTMULTI;
            return rc;
        }
    }

    RTMSINTERVAL const cMsWait = pPool->cMsCurPushBack;
    pReq->fSignalPushBack = true;
    // The request is already in the FIFO, so a worker can execute and release it while this thread
    // waits. The extra reference keeps the request and its event alive until the wait is over.
    RTReqRetain(pReq);
    // A manual-reset event stays signalled from an earlier use, which would end the wait at once.
    // Resetting under the section cannot lose a signal for this use, since workers take requests
    // from the FIFO only inside it.
    RTSemEventMultiReset(pReq->hPushBackEvt);
    RTCritSectLeave(&pPool->CritSect);

    int rc = RTSemEventMultiWait(pReq->hPushBackEvt, cMsWait);
    // A timeout normally ends up here. The section is entered again because the caller goes on to
    // inspect the counters and perhaps start a worker.
    if (RT_FAILURE(rc))
        RTCritSectEnter(&pPool->CritSect);
    RTReqRelease(pReq);
    return rc;
}


DECLHIDDEN(void) rtReqPoolSubmit(PRTREQPOOLINT pPool, PRTREQ pReq) RT_NOEXCEPT
{
    RTCritSectEnter(&pPool->CritSect);
    pPool->cReqSubmitted++;

    if (!rtReqPoolListIsEmpty(&pPool->IdleWorkers))
    {
        // The front of the list is the worker that became idle last. Its slot is empty, so the
        // exchange replaces no other request.
        PRTREQPOOLWORKER pWorker = RT_FROM_MEMBER(pPool->IdleWorkers.pNext, RTREQPOOLWORKER, IdleNode);
        (void)__atomic_exchange_n(&pWorker->pTodoReq, pReq, __ATOMIC_SEQ_CST);
        // Unlinking in the same critical section keeps a second submitter from choosing this
        // worker and overwriting the slot.
        rtReqPoolListRemove(&pWorker->IdleNode);
        __atomic_sub_fetch(&pPool->cIdleThreads, 1U, __ATOMIC_SEQ_CST);
        // Still under the section, because the worker needs it to leave the pool. Its record and
        // thread handle therefore stay valid during this call.
        RTThreadUserSignal(pWorker->hThread);
        RTCritSectLeave(&pPool->CritSect);
        return;
    }

    // The link is cleared before the request is appended, as it may hold a leftover from the free
    // list and would extend the FIFO into foreign requests.
    __atomic_store_n(&pReq->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
    *pPool->ppPendingRequests = pReq;
    pPool->ppPendingRequests = (PRTREQ *)&pReq->pNext;
    pPool->cCurPendingRequests++;

    // The idle list was empty above, so a non-zero count means that a worker is just about to
    // enter the section and will find the request in the FIFO. At the maximum number of workers
    // the request simply waits until one becomes free.
    if (   __atomic_load_n(&pPool->cIdleThreads, __ATOMIC_ACQUIRE) == 0
        && pPool->cCurThreads < pPool->cMaxThreads)
    {
        // With a threshold of 2, the third worker is still started at once because 2 are running
        // then; from 3 on the time since the last start decides. The push-back is widened to 64
        // bits before the multiplication, since 60000 ms are 60000000000 ns.
        if (pPool->cCurThreads <= pPool->cThreadsPushBackThreshold)
            rtReqPoolCreateNewWorker(pPool);
        else if (RTTimeNanoTS() - pPool->uLastThreadCreateNanoTs >= (uint64_t)pPool->cMsCurPushBack * 1000000)
            rtReqPoolCreateNewWorker(pPool);
        else
        {
            int rc = rtReqPoolPushBack(pPool, pReq);
            // Success means that the request was taken or cancelled and that the section has
            // already been left, so it must not be left again here.
            if (RT_SUCCESS(rc))
                return;
            // The section was let go during the wait, so every condition is checked anew: somebody
            // else may have started a worker, one may have become idle, or the pool may be going
            // away.
            if (   !pPool->fDestructing
                && __atomic_load_n(&pPool->cIdleThreads, __ATOMIC_ACQUIRE) == 0
                && pPool->cCurThreads < pPool->cMaxThreads)
                rtReqPoolCreateNewWorker(pPool);
        }
    }
    RTCritSectLeave(&pPool->CritSect);
}


DECLHIDDEN(bool) rtReqPoolRecycle(PRTREQPOOLINT pPool, PRTREQ pReq) RT_NOEXCEPT
{
    // A look without the section that spares a full pool the locking; the limit is checked again
    // inside. False means that the request still belongs to the caller.
    if (!pPool || __atomic_load_n(&pPool->cCurFreeRequests, __ATOMIC_ACQUIRE) >= pPool->cMaxFreeRequests)
        return false;

    RTCritSectEnter(&pPool->CritSect);
    bool fTaken = false;
    if (pPool->cCurFreeRequests < pPool->cMaxFreeRequests)
    {
        __atomic_store_n(&pReq->pNext, pPool->pFreeRequests, __ATOMIC_SEQ_CST);
        pPool->pFreeRequests = pReq;
        __atomic_add_fetch(&pPool->cCurFreeRequests, 1U, __ATOMIC_SEQ_CST);
        // True passes ownership to the free list, so the caller must not touch the request any
        // more.
        fTaken = true;
    }
    RTCritSectLeave(&pPool->CritSect);
    return fTaken;
}


/*
 * The API.
 */

RTDECL(int) RTReqPoolCreate(uint32_t cMaxThreads, RTMSINTERVAL cMsMinIdle, uint32_t cThreadsPushBackThreshold,
                            uint32_t cMsMaxPushBack, const char *pszName, PRTREQPOOL phPool) RT_NOEXCEPT
{
    uint32_t cMinThreads;
    // UINT32_MAX selects the largest pool. Otherwise the minimum is at most 2 and below the
    // maximum: 1 thread gives 0, 2 give 1 and 8 give 2, so idle workers can retire in a pool of
    // any size.
    if (cMaxThreads == UINT32_MAX)
    {
        cMaxThreads = RTREQPOOL_MAX_THREADS;
        cMinThreads = 2;
    }
    else
    {
        if (cMaxThreads == 0 || cMaxThreads > RTREQPOOL_MAX_THREADS)
            return VERR_OUT_OF_RANGE;
        cMinThreads = cMaxThreads <= 2 ? cMaxThreads - 1 : 2;
    }

    // 0 starts push-back as soon as more than the minimum run. UINT32_MAX sets the threshold to
    // the maximum, which rules push-back out, because no worker is started beyond the maximum
    // anyway.
    if (cThreadsPushBackThreshold == 0)
        cThreadsPushBackThreshold = cMinThreads;
    else if (cThreadsPushBackThreshold == UINT32_MAX)
        cThreadsPushBackThreshold = cMaxThreads;
    else if (cThreadsPushBackThreshold > cMaxThreads)
        return VERR_OUT_OF_RANGE;

    uint32_t cMsMinPushBack;
    if (cMsMaxPushBack == UINT32_MAX)
    {
        cMsMaxPushBack = RTREQPOOL_MAX_PUSH_BACK_MS;
        cMsMinPushBack = RTREQPOOL_DEF_MIN_PUSH_BACK_MS;
    }
    else
    {
        if (cMsMaxPushBack > RTREQPOOL_MAX_PUSH_BACK_MS)
            return VERR_OUT_OF_RANGE;
        // Keeps the minimum at or below the maximum for short times: 150 ms gives 75, 200 ms or
        // more gives 100, and 0 turns waiting off.
        cMsMinPushBack = cMsMaxPushBack < 200 ? cMsMaxPushBack / 2 : RTREQPOOL_DEF_MIN_PUSH_BACK_MS;
    }

    if (!RT_VALID_PTR(pszName) || !RT_VALID_PTR(phPool))
        return VERR_INVALID_POINTER;
    if (!*pszName)
        return VERR_INVALID_PARAMETER;

    PRTREQPOOLINT pPool = (PRTREQPOOLINT)RTMemAllocZ(sizeof(*pPool));
    if (!pPool)
        return VERR_NO_MEMORY;

    // A longer name is cut to fit; the result is ignored on purpose, as the name only labels
    // threads.
    RTStrCopy(pPool->szName, sizeof(pPool->szName), pszName);
    pPool->enmThreadType             = RTTHREADTYPE_DEFAULT;
    pPool->cMaxThreads               = cMaxThreads;
    pPool->cMinThreads               = cMinThreads;
    pPool->cMsMinIdle                = cMsMinIdle;
    // UINT32_MAX milliseconds becomes UINT64_MAX instead of being multiplied, so the idle test in
    // the worker loop is never met.
    pPool->cNsMinIdle                = cMsMinIdle == UINT32_MAX ? UINT64_MAX : (uint64_t)cMsMinIdle * 1000000;
    pPool->cMsIdleSleep              = cMsMinIdle == UINT32_MAX ? UINT32_MAX
                                     : RT_MAX(cMsMinIdle, RTREQPOOL_MIN_IDLE_SLEEP_MS);
    pPool->cThreadsPushBackThreshold = cThreadsPushBackThreshold;
    pPool->cMsMaxPushBack            = cMsMaxPushBack;
    pPool->cMsMinPushBack            = cMsMinPushBack;
    pPool->cMaxFreeRequests          = cMaxThreads * 2;
    pPool->hThreadTermEvt            = NIL_RTSEMEVENTMULTI;
    rtReqPoolListInit(&pPool->WorkerThreads);
    rtReqPoolListInit(&pPool->IdleWorkers);
    // The FIFO starts out empty, with the tail pointer on its head. The zeroed allocation takes
    // care of the other counters and lists.
    pPool->ppPendingRequests         = &pPool->pPendingRequests;
    pPool->cRefs                     = 1;
    rtReqPoolRecalcPushBack(pPool);

    int rc = RTSemEventMultiCreate(&pPool->hThreadTermEvt);
    if (RT_SUCCESS(rc))
    {
        rc = RTCritSectInit(&pPool->CritSect);
        if (RT_SUCCESS(rc))
        {
            // Published last, after the event and the section exist, since the handle counts as
            // valid from here on.
            __atomic_store_n(&pPool->u32Magic, RTREQPOOL_MAGIC, __ATOMIC_RELEASE);
            *phPool = pPool;
            return VINF_SUCCESS;
        }
        RTSemEventMultiDestroy(pPool->hThreadTermEvt);
    }
    pPool->u32Magic = RTREQPOOL_MAGIC_DEAD;
    RTMemFree(pPool);
    return rc;
}


/** Cancels what is pending, waits for the workers to leave and frees the pool. */
static void rtReqPoolDestroy(PRTREQPOOLINT pPool)
{
    // Called once, by the release that dropped the last reference, with the magic already dead.
    RTCritSectEnter(&pPool->CritSect);
    // The flag is set before the workers are signalled, so one that wakes up finds it and leaves.
    // A worker in the middle of a request finishes it first.
    __atomic_store_n(&pPool->fDestructing, true, __ATOMIC_RELEASE);
    rtReqPoolWakeAll(pPool);

    PRTREQ pReq = pPool->pPendingRequests;
    pPool->pPendingRequests = NULL;
    pPool->ppPendingRequests = &pPool->pPendingRequests;
    pPool->cCurPendingRequests = 0;
    while (pReq)
    {
        // Must be read first, as cancelling clears pNext and gives the request away.
        PRTREQ pNext = pReq->pNext;
        rtReqPoolCancelReq(pReq);
        pReq = pNext;
    }

    // The list decides, not the event: a timeout or an earlier signal only leads to another look.
    // The section is let go for the wait because leaving workers need it, and there is no limit to
    // how long a running request can hold this up.
    while (!rtReqPoolListIsEmpty(&pPool->WorkerThreads))
    {
        RTCritSectLeave(&pPool->CritSect);
        RTSemEventMultiWait(pPool->hThreadTermEvt, RTREQPOOL_TERM_WAIT_MS);
        RTCritSectEnter(&pPool->CritSect);
    }

    // Emptied only after the last worker has left, since until then finishing requests can still
    // be recycled onto this list.
    pReq = pPool->pFreeRequests;
    pPool->pFreeRequests = NULL;
    __atomic_store_n(&pPool->cCurFreeRequests, 0U, __ATOMIC_SEQ_CST);
    while (pReq)
    {
        PRTREQ pNext = pReq->pNext;
        rtReqDestroy(pReq);
        pReq = pNext;
    }

    // The section is left before it is deleted, and the pool's memory goes last.
    RTCritSectLeave(&pPool->CritSect);
    RTCritSectDelete(&pPool->CritSect);
    RTSemEventMultiDestroy(pPool->hThreadTermEvt);
    pPool->hThreadTermEvt = NIL_RTSEMEVENTMULTI;
    RTMemFree(pPool);
}


RTDECL(uint32_t) RTReqPoolRetain(RTREQPOOL hPool) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    if (!rtReqPoolIsValid(pPool))
        return UINT32_MAX;
    // Returns the new count. The caller must already hold a reference, as a pool whose count has
    // reached zero is being destroyed.
    return __atomic_add_fetch(&pPool->cRefs, 1U, __ATOMIC_SEQ_CST);
}


RTDECL(uint32_t) RTReqPoolRelease(RTREQPOOL hPool) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    // Releasing a NULL handle is allowed and answers 0, whereas an invalid one answers UINT32_MAX.
    if (!pPool)
        return 0;
    if (!rtReqPoolIsValid(pPool))
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&pPool->cRefs, 1U, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
    {
        // The exchange makes the handle invalid for new API calls before destruction starts and
        // lets only one thread go on to destroy the pool.
        uint32_t u32Magic = RTREQPOOL_MAGIC;
        if (!__atomic_compare_exchange_n(&pPool->u32Magic, &u32Magic, RTREQPOOL_MAGIC_DEAD, false,
                                         __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return UINT32_MAX;
        rtReqPoolDestroy(pPool);
    }
    return cRefs;
}


/** Applies one configuration change.  Caller holds the section. */
static int rtReqPoolSetCfgVarLocked(PRTREQPOOLINT pPool, RTREQPOOLCFGVAR enmVar, uint64_t uValue)
{
    switch (enmVar)
    {
        case RTREQPOOLCFGVAR_THREAD_TYPE:
            if (uValue < RTTHREADTYPE_INFREQUENT_POLLER || uValue >= RTTHREADTYPE_END)
                return VERR_OUT_OF_RANGE;
            // Affects only workers started from now on.
            pPool->enmThreadType = (RTTHREADTYPE)uValue;
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_MIN_THREADS:
        {
            if (uValue > RTREQPOOL_MAX_THREADS)
                return VERR_OUT_OF_RANGE;
            // Lowering the minimum can make sleeping workers surplus, so they are woken to check
            // whether they may retire. After an increase nobody has to act.
            bool const fWake = uValue < pPool->cMinThreads;
            pPool->cMinThreads = (uint32_t)uValue;
            if (pPool->cMaxThreads < pPool->cMinThreads)
                pPool->cMaxThreads = pPool->cMinThreads;
            // A threshold outside the new range moves to its middle: a minimum of 8, a maximum of
            // 20 and a threshold of 2 give 8 + 12 / 2 = 14. This comes before the recalculation,
            // which subtracts the threshold from the maximum.
            if (   pPool->cThreadsPushBackThreshold < pPool->cMinThreads
                || pPool->cThreadsPushBackThreshold > pPool->cMaxThreads)
                pPool->cThreadsPushBackThreshold = pPool->cMinThreads + (pPool->cMaxThreads - pPool->cMinThreads) / 2;
            rtReqPoolRecalcPushBack(pPool);
            if (fWake)
                rtReqPoolWakeAll(pPool);
            return VINF_SUCCESS;
        }

        case RTREQPOOLCFGVAR_MAX_THREADS:
        {
            if (uValue < 1 || uValue > RTREQPOOL_MAX_THREADS)
                return VERR_OUT_OF_RANGE;
            // Running workers are not stopped. A lower maximum only prevents new starts, and
            // surplus workers go by the normal idle rule.
            pPool->cMaxThreads = (uint32_t)uValue;
            bool fWake = false;
            if (pPool->cMaxThreads < pPool->cMinThreads)
            {
                pPool->cMinThreads = pPool->cMaxThreads;
                fWake = true;
            }
            // Going from 16 to 6 with a minimum of 2 and a threshold of 10 gives 2 + 4 / 2 = 4.
            // The minimum was lowered above, so this difference cannot wrap.
            if (pPool->cMaxThreads < pPool->cThreadsPushBackThreshold)
                pPool->cThreadsPushBackThreshold = pPool->cMinThreads + (pPool->cMaxThreads - pPool->cMinThreads) / 2;
            rtReqPoolRecalcPushBack(pPool);
            if (fWake)
                rtReqPoolWakeAll(pPool);
            return VINF_SUCCESS;
        }

        case RTREQPOOLCFGVAR_MS_MIN_IDLE:
            if (uValue > UINT32_MAX)
                return VERR_OUT_OF_RANGE;
            // All three values change together, so that workers neither retire nor wake up just to
            // find that they may not.
            if (uValue == UINT32_MAX)
            {
                pPool->cMsMinIdle   = UINT32_MAX;
                pPool->cMsIdleSleep = UINT32_MAX;
                pPool->cNsMinIdle   = UINT64_MAX;
            }
            else
            {
                bool const fChanged = pPool->cMsMinIdle != (uint32_t)uValue;
                pPool->cMsMinIdle = (uint32_t)uValue;
                pPool->cNsMinIdle = uValue * 1000000;
                // A sleep longer than the idle time would delay retirement, so it is shortened,
                // but not below the floor: 30000 ms with a new idle time of 500 becomes 1000. A
                // shorter sleep is left as configured.
                if (pPool->cMsIdleSleep > pPool->cMsMinIdle)
                    pPool->cMsIdleSleep = RT_MAX(pPool->cMsMinIdle, RTREQPOOL_MIN_IDLE_SLEEP_MS);
                // Sleeping workers still use the old sleep, possibly an endless one, until they
                // are woken.
                if (fChanged)
                    rtReqPoolWakeAll(pPool);
            }
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_MS_IDLE_SLEEP:
            if (uValue > UINT32_MAX)
                return VERR_OUT_OF_RANGE;
            pPool->cMsIdleSleep = (uint32_t)uValue;
            // An endless sleep leaves no occasion to retire, so the minimum idle time becomes
            // endless too.
            if (pPool->cMsIdleSleep == UINT32_MAX)
            {
                pPool->cMsMinIdle = UINT32_MAX;
                pPool->cNsMinIdle = UINT64_MAX;
            }
            else if (pPool->cMsIdleSleep < pPool->cMsMinIdle)
                rtReqPoolWakeAll(pPool);
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD:
            // Here the value for "the maximum" is UINT64_MAX. Unlike at creation, UINT32_MAX is
            // out of range.
            if (uValue == 0)
                uValue = pPool->cMinThreads;
            else if (uValue == UINT64_MAX)
                uValue = pPool->cMaxThreads;
            else if (uValue < pPool->cMinThreads || uValue > pPool->cMaxThreads)
                return VERR_OUT_OF_RANGE;
            pPool->cThreadsPushBackThreshold = (uint32_t)uValue;
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS:
            if (uValue == UINT32_MAX || uValue == UINT64_MAX)
                uValue = RTREQPOOL_MAX_PUSH_BACK_MS;
            else if (uValue > RTREQPOOL_MAX_PUSH_BACK_MS)
                return VERR_OUT_OF_RANGE;
            pPool->cMsMinPushBack = (uint32_t)uValue;
            // The other bound follows when the two would cross, as the recalculation subtracts the
            // minimum from the maximum. The maximum case below does the same in the other
            // direction.
            if (pPool->cMsMaxPushBack < pPool->cMsMinPushBack)
                pPool->cMsMaxPushBack = pPool->cMsMinPushBack;
            rtReqPoolRecalcPushBack(pPool);
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS:
            if (uValue == UINT32_MAX || uValue == UINT64_MAX)
                uValue = RTREQPOOL_MAX_PUSH_BACK_MS;
            else if (uValue > RTREQPOOL_MAX_PUSH_BACK_MS)
                return VERR_OUT_OF_RANGE;
            pPool->cMsMaxPushBack = (uint32_t)uValue;
            if (pPool->cMsMinPushBack > pPool->cMsMaxPushBack)
                pPool->cMsMinPushBack = pPool->cMsMaxPushBack;
            rtReqPoolRecalcPushBack(pPool);
            return VINF_SUCCESS;

        case RTREQPOOLCFGVAR_MAX_FREE_REQUESTS:
            // UINT64_MAX asks for the default of two per thread, but at least 16: 4 threads give
            // 16 and 100 give 200.
            if (uValue == UINT64_MAX)
                uValue = RT_MAX((uint64_t)pPool->cMaxThreads * 2, 16);
            else if (uValue > RTREQPOOL_MAX_FREE_REQUESTS)
                return VERR_OUT_OF_RANGE;
            pPool->cMaxFreeRequests = (uint32_t)uValue;
            // A lower limit takes effect at once: surplus requests are destroyed here, starting
            // with the one recycled last.
            while (pPool->cCurFreeRequests > pPool->cMaxFreeRequests)
            {
                PRTREQ pReq = pPool->pFreeRequests;
                if (!pReq)
                    break;
                pPool->pFreeRequests = pReq->pNext;
                __atomic_sub_fetch(&pPool->cCurFreeRequests, 1U, __ATOMIC_SEQ_CST);
                rtReqDestroy(pReq);
            }
            return VINF_SUCCESS;

        default:
            return VERR_INVALID_PARAMETER;
    }
}


RTDECL(int) RTReqPoolSetCfgVar(RTREQPOOL hPool, RTREQPOOLCFGVAR enmVar, uint64_t uValue) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    if (!rtReqPoolIsValid(pPool))
        return VERR_INVALID_HANDLE;
    if (enmVar <= RTREQPOOLCFGVAR_INVALID || enmVar >= RTREQPOOLCFGVAR_END)
        return VERR_INVALID_PARAMETER;

    RTCritSectEnter(&pPool->CritSect);
    int rc = rtReqPoolSetCfgVarLocked(pPool, enmVar, uValue);
    RTCritSectLeave(&pPool->CritSect);
    return rc;
}


RTDECL(uint64_t) RTReqPoolGetCfgVar(RTREQPOOL hPool, RTREQPOOLCFGVAR enmVar) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    // UINT64_MAX reports a bad handle or variable. It differs from an endless idle time or sleep,
    // which reads as UINT32_MAX.
    if (!rtReqPoolIsValid(pPool))
        return UINT64_MAX;

    RTCritSectEnter(&pPool->CritSect);
    uint64_t u64;
    switch (enmVar)
    {
        case RTREQPOOLCFGVAR_THREAD_TYPE:           u64 = (uint64_t)pPool->enmThreadType; break;
        case RTREQPOOLCFGVAR_MIN_THREADS:           u64 = pPool->cMinThreads; break;
        case RTREQPOOLCFGVAR_MAX_THREADS:           u64 = pPool->cMaxThreads; break;
        case RTREQPOOLCFGVAR_MS_MIN_IDLE:           u64 = pPool->cMsMinIdle; break;
        case RTREQPOOLCFGVAR_MS_IDLE_SLEEP:         u64 = pPool->cMsIdleSleep; break;
        case RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD:   u64 = pPool->cThreadsPushBackThreshold; break;
        case RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS:      u64 = pPool->cMsMinPushBack; break;
        case RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS:      u64 = pPool->cMsMaxPushBack; break;
        case RTREQPOOLCFGVAR_MAX_FREE_REQUESTS:     u64 = pPool->cMaxFreeRequests; break;
        default:                                    u64 = UINT64_MAX; break;
    }
    RTCritSectLeave(&pPool->CritSect);
    return u64;
}


RTDECL(uint64_t) RTReqPoolGetStat(RTREQPOOL hPool, RTREQPOOLSTAT enmStat) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    if (!rtReqPoolIsValid(pPool))
        return UINT64_MAX;

    RTCritSectEnter(&pPool->CritSect);
    // Avoids a division by zero before anything has been folded in; the totals are 0 then, so the
    // averages are 0 as well.
    uint64_t const cProcessed = pPool->cReqProcessed ? pPool->cReqProcessed : 1;
    uint64_t u64;
    switch (enmStat)
    {
        case RTREQPOOLSTAT_THREADS:                     u64 = pPool->cCurThreads; break;
        case RTREQPOOLSTAT_THREADS_CREATED:             u64 = pPool->cThreadsCreated; break;
        case RTREQPOOLSTAT_REQUESTS_PROCESSED:          u64 = pPool->cReqProcessed; break;
        case RTREQPOOLSTAT_REQUESTS_SUBMITTED:          u64 = pPool->cReqSubmitted; break;
        case RTREQPOOLSTAT_REQUESTS_PENDING:            u64 = pPool->cCurPendingRequests; break;
        // Loaded atomically because workers change this count without holding the section.
        case RTREQPOOLSTAT_REQUESTS_ACTIVE:             u64 = __atomic_load_n(&pPool->cCurActiveRequests, __ATOMIC_ACQUIRE); break;
        case RTREQPOOLSTAT_REQUESTS_FREE:               u64 = __atomic_load_n(&pPool->cCurFreeRequests, __ATOMIC_ACQUIRE); break;
        case RTREQPOOLSTAT_NS_TOTAL_REQ_PROCESSING:     u64 = pPool->cNsTotalReqProcessing; break;
        case RTREQPOOLSTAT_NS_TOTAL_REQ_QUEUED:         u64 = pPool->cNsTotalReqQueued; break;
        case RTREQPOOLSTAT_NS_AVERAGE_REQ_PROCESSING:   u64 = pPool->cNsTotalReqProcessing / cProcessed; break;
        case RTREQPOOLSTAT_NS_AVERAGE_REQ_QUEUED:       u64 = pPool->cNsTotalReqQueued / cProcessed; break;
        default:                                        u64 = UINT64_MAX; break;
    }
    RTCritSectLeave(&pPool->CritSect);
    return u64;
}


RTDECL(int) RTReqPoolAlloc(RTREQPOOL hPool, RTREQTYPE enmType, PRTREQ *phReq) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    if (!rtReqPoolIsValid(pPool))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phReq))
        return VERR_INVALID_POINTER;

    // A look without the section, so that an empty free list costs no locking. The list may have
    // been emptied by the time the section is entered, hence the NULL check inside.
    if (__atomic_load_n(&pPool->cCurFreeRequests, __ATOMIC_ACQUIRE) != 0)
    {
        RTCritSectEnter(&pPool->CritSect);
        PRTREQ pReq = pPool->pFreeRequests;
        if (pReq)
        {
            pPool->pFreeRequests = pReq->pNext;
            __atomic_sub_fetch(&pPool->cCurFreeRequests, 1U, __ATOMIC_SEQ_CST);
        }
        RTCritSectLeave(&pPool->CritSect);

        if (pReq && RT_SUCCESS(rtReqResetPacket(pReq, enmType)))
        {
            *phReq = pReq;
            return VINF_SUCCESS;
        }
    }

    return rtReqNewPacket(enmType, true /*fPoolOrQueue*/, pPool, phReq);
}


RTDECL(int) RTReqPoolCallExV(RTREQPOOL hPool, RTMSINTERVAL cMillies, PRTREQ *phReq, uint32_t fFlags,
                             PFNRT pfnFunction, unsigned cArgs, va_list va) RT_NOEXCEPT
{
    PRTREQPOOLINT pPool = hPool;
    if (!rtReqPoolIsValid(pPool))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnFunction))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTREQFLAGS_MASK)
        return VERR_INVALID_PARAMETER;
    // Unless RTREQFLAGS_NO_WAIT is given, the caller gets the request back and needs a place for
    // it. It is cleared early so that later failures leave NULL there; with the flag, phReq is not
    // touched and may be NULL.
    if (!(fFlags & RTREQFLAGS_NO_WAIT))
    {
        if (!RT_VALID_PTR(phReq))
            return VERR_INVALID_POINTER;
        *phReq = NULL;
    }
    // The arguments are stored in a fixed array in the request, so more than it can hold are
    // refused before anything is allocated.
    if (cArgs > RTREQ_MAX_STORED_ARGS)
        return VERR_TOO_MUCH_DATA;

    PRTREQ pReq = NULL;
    int rc = RTReqPoolAlloc(pPool, RTREQTYPE_INTERNAL, &pReq);
    if (RT_FAILURE(rc))
        return rc;

    // Everything is filled in before the submission, as a worker may start on the request right
    // away.
    pReq->fFlags           = fFlags;
    pReq->u.Internal.pfn   = pfnFunction;
    pReq->u.Internal.cArgs = cArgs;
    // Each argument is fetched as a uint64_t, so callers must pass values of that width; a plain
    // int has to be cast.
    for (unsigned iArg = 0; iArg < cArgs; iArg++)
        pReq->u.Internal.aArgs[iArg] = va_arg(va, uint64_t);

    rc = RTReqSubmit(pReq, cMillies);
    // After a timeout the request is still queued or running, so the caller gets it together with
    // VERR_TIMEOUT and can wait again or release it. For other failures it is released here and
    // the caller sees NULL.
    if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
    {
        RTReqRelease(pReq);
        pReq = NULL;
    }
    if (!(fFlags & RTREQFLAGS_NO_WAIT))
        *phReq = pReq;
    return rc;
}


RTDECL(int) RTReqPoolCallEx(RTREQPOOL hPool, RTMSINTERVAL cMillies, PRTREQ *phReq, uint32_t fFlags,
                            PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = RTReqPoolCallExV(hPool, cMillies, phReq, fFlags, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


/** Submits with the flags, waits without a timeout and answers the request's status. */
static int rtReqPoolCallWaitV(RTREQPOOL hPool, uint32_t fFlags, PFNRT pfnFunction, unsigned cArgs, va_list va)
{
    // Set here because RTReqPoolCallExV can fail its checks before it clears the pointer.
    PRTREQ pReq = NULL;
    int rc = RTReqPoolCallExV(hPool, RT_INDEFINITE_WAIT, &pReq, fFlags, pfnFunction, cArgs, va);
    // Success only says that the request completed; what it came to is in its status, which must
    // be read before the release. If the submission failed, that error is returned instead.
    if (RT_SUCCESS(rc))
        rc = RTReqGetStatus(pReq);
    RTReqRelease(pReq);
    return rc;
}


RTDECL(int) RTReqPoolCallWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = rtReqPoolCallWaitV(hPool, 0, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


RTDECL(int) RTReqPoolCallVoidWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = rtReqPoolCallWaitV(hPool, RTREQFLAGS_VOID, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


RTDECL(int) RTReqPoolCallNoWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    // No request is handed back, so the result only tells whether the submission worked, not how
    // the function fared. Whatever the arguments point to must stay valid until the function has
    // run.
    int rc = RTReqPoolCallExV(hPool, 0, NULL, RTREQFLAGS_NO_WAIT, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


RTDECL(int) RTReqPoolCallVoidNoWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    // Like RTReqPoolCallNoWait, for a function without a return value.
    int rc = RTReqPoolCallExV(hPool, 0, NULL, RTREQFLAGS_VOID | RTREQFLAGS_NO_WAIT, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}
