/*
 * Request queues: requests that any thread submits and a caller executes on
 * its own thread with RTReqQueueProcess.
 *
 * Nothing here takes a lock.  Submitters push onto the submitted list with
 * compare-and-exchange; a processor takes the whole list by exchange, turns
 * it oldest first and runs it privately, keeping what a stopping request
 * left over for the next pass.  Released requests are kept for reuse in nine
 * lock-free free lists picked by an atomic counter, so allocating and
 * recycling threads rarely meet on one list; the free count is advisory.
 */
#include <nelk/req.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>

#include "common/misc/req-internal.h"

/** Free-list attempts before a new request is allocated. */
#define RTREQQUEUE_ALLOC_ATTEMPTS   18
/** Longest chain put back into one free list at once by the allocator. */
#define RTREQQUEUE_MAX_JOIN         26


static inline PRTREQ rtReqQueueXchg(PRTREQ volatile *ppHead, PRTREQ pNew)
{
    return __atomic_exchange_n(ppHead, pNew, __ATOMIC_SEQ_CST);
}

static inline bool rtReqQueueCmpXchg(PRTREQ volatile *ppHead, PRTREQ pNew, PRTREQ pOld)
{
    return __atomic_compare_exchange_n(ppHead, &pOld, pNew, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static inline uint32_t rtReqQueueFreeIndex(PRTREQQUEUEINT pQueue)
{
    return __atomic_load_n(&pQueue->iReqFree, __ATOMIC_ACQUIRE);
}

static bool rtReqQueueIsValid(PRTREQQUEUEINT pQueue)
{
    return RT_VALID_PTR(pQueue) && __atomic_load_n(&pQueue->u32Magic, __ATOMIC_ACQUIRE) == RTREQQUEUE_MAGIC;
}


/**
 * Inserts the chain pHead..pTail into a list that others use at the same
 * time.  When the list held requests, they are taken out, the chain appended
 * to them and the lot put back; when the list changed meanwhile, the old
 * requests are ours again and get inserted the same way.
 */
static void rtReqQueueJoinChain(PRTREQ volatile *ppList, PRTREQ pHead, PRTREQ pTail)
{
    RT_NOREF(pTail);
    PRTREQ pList = rtReqQueueXchg(ppList, pHead);
    while (pList)
    {
        PRTREQ pListTail = pList;
        while (pListTail->pNext)
            pListTail = pListTail->pNext;
        __atomic_store_n(&pListTail->pNext, pHead, __ATOMIC_SEQ_CST);
        if (rtReqQueueCmpXchg(ppList, pList, pHead))
            return;

        /* Somebody used the list since: the chain is theirs now, the old requests ours. */
        __atomic_store_n(&pListTail->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
        if (rtReqQueueCmpXchg(ppList, pList, NULL))
            return;
        pHead = pList;
        pList = rtReqQueueXchg(ppList, pHead);
    }
}


/** Puts the rest of a chain that the allocator took from a free list back. */
static void rtReqQueueJoinFree(PRTREQQUEUEINT pQueue, PRTREQ pHead)
{
    /* Find the 26th request, or the tail of a shorter chain. */
    PRTREQ   pTail = pHead;
    uint32_t cReqs = 1;
    while (pTail->pNext && cReqs < RTREQQUEUE_MAX_JOIN)
    {
        pTail = pTail->pNext;
        cReqs++;
    }

    PRTREQ pRest = pTail->pNext;
    if (pRest)
    {
        __atomic_store_n(&pTail->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
        PRTREQ pRestTail = pRest;
        while (pRestTail->pNext)
            pRestTail = pRestTail->pNext;
        uint32_t const i = rtReqQueueFreeIndex(pQueue);
        rtReqQueueJoinChain(&pQueue->apReqFree[(i + 2) % RTREQQUEUE_FREE_LISTS], pRest, pRestTail);
        uint32_t const iList = rtReqQueueFreeIndex(pQueue) == i ? i + 3 : i + 2;
        rtReqQueueJoinChain(&pQueue->apReqFree[iList % RTREQQUEUE_FREE_LISTS], pHead, pTail);
    }
    else
        rtReqQueueJoinChain(&pQueue->apReqFree[(rtReqQueueFreeIndex(pQueue) + 2) % RTREQQUEUE_FREE_LISTS],
                            pHead, pTail);
}


DECLHIDDEN(void) rtReqQueueSubmit(PRTREQQUEUEINT pQueue, PRTREQ pReq) RT_NOEXCEPT
{
    PRTREQ pNext;
    do
    {
        pNext = __atomic_load_n(&pQueue->pReqs, __ATOMIC_ACQUIRE);
        __atomic_store_n(&pReq->pNext, pNext, __ATOMIC_RELEASE);
        __atomic_store_n(&pQueue->fBusy, true, __ATOMIC_RELEASE);
    } while (!rtReqQueueCmpXchg(&pQueue->pReqs, pReq, pNext));

    RTSemEventSignal(pQueue->EventSem);
}


DECLHIDDEN(bool) rtReqQueueRecycle(PRTREQQUEUEINT pQueue, PRTREQ pReq) RT_NOEXCEPT
{
    if (!pQueue || __atomic_load_n(&pQueue->cReqFree, __ATOMIC_ACQUIRE) >= RTREQQUEUE_MAX_FREE)
        return false;

    __atomic_add_fetch(&pQueue->cReqFree, 1U, __ATOMIC_SEQ_CST);
    uint32_t const i = __atomic_add_fetch(&pQueue->iReqFree, 1U, __ATOMIC_SEQ_CST);
    PRTREQ volatile *ppHead = &pQueue->apReqFree[i % RTREQQUEUE_FREE_LISTS];
    PRTREQ pNext;
    do
    {
        pNext = __atomic_load_n(ppHead, __ATOMIC_ACQUIRE);
        __atomic_store_n(&pReq->pNext, pNext, __ATOMIC_RELEASE);
    } while (!rtReqQueueCmpXchg(ppHead, pReq, pNext));
    return true;
}


RTDECL(int) RTReqQueueCreate(PRTREQQUEUE phQueue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phQueue))
        return VERR_INVALID_POINTER;

    PRTREQQUEUEINT pQueue = (PRTREQQUEUEINT)RTMemAllocZ(sizeof(*pQueue));
    if (!pQueue)
        return VERR_NO_MEMORY;
    int rc = RTSemEventCreate(&pQueue->EventSem);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pQueue);
        return rc;
    }
    __atomic_store_n(&pQueue->u32Magic, RTREQQUEUE_MAGIC, __ATOMIC_RELEASE);
    *phQueue = pQueue;
    return VINF_SUCCESS;
}


RTDECL(int) RTReqQueueDestroy(RTREQQUEUE hQueue) RT_NOEXCEPT
{
    PRTREQQUEUEINT pQueue = hQueue;
    if (!pQueue)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pQueue))
        return VERR_INVALID_HANDLE;
    uint32_t u32Magic = RTREQQUEUE_MAGIC;
    if (!__atomic_compare_exchange_n(&pQueue->u32Magic, &u32Magic, RTREQQUEUE_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;

    RTSemEventDestroy(pQueue->EventSem);
    pQueue->EventSem = NIL_RTSEMEVENT;

    for (unsigned i = 0; i < RTREQQUEUE_FREE_LISTS; i++)
    {
        PRTREQ pReq = rtReqQueueXchg(&pQueue->apReqFree[i], NULL);
        while (pReq)
        {
            PRTREQ pNext = pReq->pNext;
            rtReqDestroy(pReq);
            pReq = pNext;
        }
    }

    RTMemFree(pQueue);
    return VINF_SUCCESS;
}


RTDECL(int) RTReqQueueAlloc(RTREQQUEUE hQueue, RTREQTYPE enmType, PRTREQ *phReq) RT_NOEXCEPT
{
    PRTREQQUEUEINT pQueue = hQueue;
    if (!rtReqQueueIsValid(pQueue))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phReq))
        return VERR_INVALID_POINTER;
    if (enmType != RTREQTYPE_INTERNAL)
        return VERR_RT_REQUEST_INVALID_TYPE;

    for (unsigned cTries = 0; cTries < RTREQQUEUE_ALLOC_ATTEMPTS; cTries++)
    {
        uint32_t const i = __atomic_add_fetch(&pQueue->iReqFree, 1U, __ATOMIC_SEQ_CST);
        PRTREQ volatile *ppHead = &pQueue->apReqFree[i % RTREQQUEUE_FREE_LISTS];
        PRTREQ pReq = rtReqQueueXchg(ppHead, NULL);
        if (!pReq)
            continue;

        PRTREQ pNext = pReq->pNext;
        if (pNext && !rtReqQueueCmpXchg(ppHead, pNext, NULL))
            rtReqQueueJoinFree(pQueue, pNext);
        __atomic_sub_fetch(&pQueue->cReqFree, 1U, __ATOMIC_SEQ_CST);

        if (RT_SUCCESS(rtReqResetPacket(pReq, enmType)))
        {
            *phReq = pReq;
            return VINF_SUCCESS;
        }
    }

    return rtReqNewPacket(enmType, false /*fPoolOrQueue*/, pQueue, phReq);
}


/** Stores requests a stopped pass did not run, without losing left-overs another processor stored. */
static void rtReqQueueKeepLeftOvers(PRTREQQUEUEINT pQueue, PRTREQ pReqs)
{
    if (rtReqQueueCmpXchg(&pQueue->pAlreadyPendingReqs, pReqs, NULL))
        return;
    PRTREQ pTail = pReqs;
    while (pTail->pNext)
        pTail = pTail->pNext;
    rtReqQueueJoinChain(&pQueue->pAlreadyPendingReqs, pReqs, pTail);
}


RTDECL(int) RTReqQueueProcess(RTREQQUEUE hQueue, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    PRTREQQUEUEINT pQueue = hQueue;
    if (!rtReqQueueIsValid(pQueue))
        return VERR_INVALID_HANDLE;

    for (;;)
    {
        PRTREQ pReqs = rtReqQueueXchg(&pQueue->pAlreadyPendingReqs, NULL);
        if (pReqs)
            __atomic_store_n(&pQueue->fBusy, true, __ATOMIC_RELEASE);
        else
        {
            pReqs = rtReqQueueXchg(&pQueue->pReqs, NULL);
            if (!pReqs)
            {
                __atomic_store_n(&pQueue->fBusy, false, __ATOMIC_RELEASE);
                int rc = RTSemEventWait(pQueue->EventSem, cMillies);
                if (RT_FAILURE(rc))
                    return rc;
                continue;
            }
            __atomic_store_n(&pQueue->fBusy, true, __ATOMIC_RELEASE);

            /* Newest first as pushed; turn it around. */
            PRTREQ pOldestFirst = NULL;
            while (pReqs)
            {
                PRTREQ pNext = pReqs->pNext;
                pReqs->pNext = pOldestFirst;
                pOldestFirst = pReqs;
                pReqs = pNext;
            }
            pReqs = pOldestFirst;
        }

        while (pReqs)
        {
            PRTREQ pReq = pReqs;
            pReqs = pReq->pNext;
            (void)__atomic_exchange_n(&pReq->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);

            int rc = rtReqProcessOne(pReq);
            if (rc != VINF_SUCCESS)
            {
                if (pReqs)
                    rtReqQueueKeepLeftOvers(pQueue, pReqs);
                return rc;
            }
        }
    }
}


RTDECL(bool) RTReqQueueIsBusy(RTREQQUEUE hQueue) RT_NOEXCEPT
{
    PRTREQQUEUEINT pQueue = hQueue;
    if (!rtReqQueueIsValid(pQueue))
        return false;
    return __atomic_load_n(&pQueue->fBusy, __ATOMIC_ACQUIRE)
        || __atomic_load_n(&pQueue->pReqs, __ATOMIC_ACQUIRE) != NULL;
}


RTDECL(int) RTReqQueueCallV(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies, uint32_t fFlags,
                            PFNRT pfnFunction, unsigned cArgs, va_list Args) RT_NOEXCEPT
{
    PRTREQQUEUEINT pQueue = hQueue;
    if (!rtReqQueueIsValid(pQueue))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfnFunction))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTREQFLAGS_MASK)
        return VERR_INVALID_PARAMETER;
    if (!(fFlags & RTREQFLAGS_NO_WAIT) || ppReq)
    {
        if (!RT_VALID_PTR(ppReq))
            return VERR_INVALID_POINTER;
        *ppReq = NULL;
    }
    if (cArgs > RTREQ_MAX_STORED_ARGS)
        return VERR_TOO_MUCH_DATA;

    PRTREQ pReq = NULL;
    int rc = RTReqQueueAlloc(pQueue, RTREQTYPE_INTERNAL, &pReq);
    if (RT_FAILURE(rc))
        return rc;

    pReq->fFlags           = fFlags;
    pReq->u.Internal.pfn   = pfnFunction;
    pReq->u.Internal.cArgs = cArgs;
    for (unsigned iArg = 0; iArg < cArgs; iArg++)
        pReq->u.Internal.aArgs[iArg] = va_arg(Args, uint64_t);

    rc = RTReqSubmit(pReq, cMillies);
    if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
    {
        RTReqRelease(pReq);
        pReq = NULL;
    }
    if (!(fFlags & RTREQFLAGS_NO_WAIT))
        *ppReq = pReq;
    return rc;
}


RTDECL(int) RTReqQueueCall(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies,
                           PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = RTReqQueueCallV(hQueue, ppReq, cMillies, 0, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


RTDECL(int) RTReqQueueCallVoid(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies,
                               PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = RTReqQueueCallV(hQueue, ppReq, cMillies, RTREQFLAGS_VOID, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}


RTDECL(int) RTReqQueueCallEx(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies, uint32_t fFlags,
                             PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cArgs);
    int rc = RTReqQueueCallV(hQueue, ppReq, cMillies, fFlags, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}
