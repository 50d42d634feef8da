/*
 * The request core: allocating and re-initialising request packets,
 * reference counting, submission to the owner, waiting for completion and
 * executing a request on the owner's thread.
 *
 * A request starts with one reference, which passes to whoever executes it;
 * a submitter that waits holds a second one.  When the last reference goes,
 * a request that is allocated or completed is offered back to its owner's
 * free store and destroyed when the owner does not take it.  The status and
 * the state are written before the completion event is signalled, so a
 * waiter that wakes sees them.
 */
#include <nelk/req.h>
#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/time.h>

#include "common/misc/req-internal.h"


// The acquire load pairs with the release store in rtReqSetState: a thread that reads
// RTREQSTATE_COMPLETED here also sees the iStatusX written before it.
static inline uint32_t rtReqState(PRTREQ pReq)
{
    return __atomic_load_n(&pReq->enmState, __ATOMIC_ACQUIRE);
}

static inline void rtReqSetState(PRTREQ pReq, uint32_t enmState)
{
    __atomic_store_n(&pReq->enmState, enmState, __ATOMIC_RELEASE);
}

// Reads the union as a plain pointer; fPoolOrQueue tells which type it really has, and callers
// must cope with null.
static inline void *rtReqOwner(PRTREQ pReq)
{
    return __atomic_load_n(&pReq->uOwner.pv, __ATOMIC_ACQUIRE);
}


// The pointer test comes first so that the magic is read only through a plausible pointer.
// Retiring a request does not change its magic, so passing says nothing about its state; submit
// and wait check that separately.
DECLHIDDEN(bool) rtReqIsValid(PRTREQ pReq) RT_NOEXCEPT
{
    return RT_VALID_PTR(pReq) && __atomic_load_n(&pReq->u32Magic, __ATOMIC_ACQUIRE) == RTREQ_MAGIC;
}


// On failure *phReq is left unwritten and nothing stays allocated. Fields not set below, such as
// hPushBackEvt and the stored call, keep the zero bits of the allocation.
DECLHIDDEN(int) rtReqNewPacket(RTREQTYPE enmType, bool fPoolOrQueue, void *pvOwner, PRTREQ *phReq) RT_NOEXCEPT
{
    PRTREQ pReq = (PRTREQ)RTMemAllocZ(sizeof(*pReq));
    if (!pReq)
        return VERR_NO_MEMORY;

    // Created before anything else is set up, so a failure has only the bare memory to give back.
    int rc = RTSemEventCreate(&pReq->EventSem);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pReq);
        return rc;
    }

    pReq->u32Magic        = RTREQ_MAGIC;
    __atomic_store_n(&pReq->fEventSemClear, true, __ATOMIC_RELAXED);
    pReq->fSignalPushBack = true;
    pReq->fPoolOrQueue    = fPoolOrQueue;
    pReq->iStatusX        = VERR_RT_REQUEST_STATUS_STILL_PENDING;
    pReq->enmState        = RTREQSTATE_ALLOCATED;
    pReq->uOwner.pv       = pvOwner;
    pReq->enmType         = (uint32_t)enmType;
    pReq->pNext           = NULL;
    pReq->fFlags          = 0;
    __atomic_store_n(&pReq->cRefs, 1U, __ATOMIC_RELEASE);

    *phReq = pReq;
    return VINF_SUCCESS;
}


// Prepares a recycled record for its next use. The caller must be its sole holder. Owner, owner
// kind, push-back event and the previously stored call are kept, so the function and arguments
// must be filled in anew. On failure the record has been destroyed and must not be touched again.
DECLHIDDEN(int) rtReqResetPacket(PRTREQ pReq, RTREQTYPE enmType) RT_NOEXCEPT
{
    // False means rtReqProcessOne signalled the event and no wait has reported taking that signal.
    // Left in place, it would wake the next user's wait before the new call had completed.
    if (!__atomic_load_n(&pReq->fEventSemClear, __ATOMIC_ACQUIRE))
    {
        /* Consume a signal nobody waited for. */
        int rc = RTSemEventWait(pReq->EventSem, 0);
        // The zero-timeout wait either takes the signal or finds none, and both leave the event
        // clear. Any other status makes the event unusable, so it is replaced.
        if (rc != VINF_SUCCESS && rc != VERR_TIMEOUT)
        {
            RTSemEventDestroy(pReq->EventSem);
            // Cleared at once so that the record does not keep a handle that has already been
            // destroyed.
            pReq->EventSem = NIL_RTSEMEVENT;
            rc = RTSemEventCreate(&pReq->EventSem);
            if (RT_FAILURE(rc))
            {
                rtReqDestroy(pReq);
                return rc;
            }
        }
        __atomic_store_n(&pReq->fEventSemClear, true, __ATOMIC_RELEASE);
    }

    (void)__atomic_exchange_n(&pReq->pNext, (PRTREQ)NULL, __ATOMIC_SEQ_CST);
    pReq->iStatusX = VERR_RT_REQUEST_STATUS_STILL_PENDING;
    rtReqSetState(pReq, RTREQSTATE_ALLOCATED);
    pReq->fFlags   = 0;
    pReq->enmType  = (uint32_t)enmType;
    __atomic_store_n(&pReq->cRefs, 1U, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}


// Frees without looking at the reference count, so no one else may still use the record. The magic
// changes first, making rtReqIsValid refuse the request while its events are torn down.
DECLHIDDEN(void) rtReqDestroy(PRTREQ pReq) RT_NOEXCEPT
{
    __atomic_store_n(&pReq->u32Magic, RTREQ_MAGIC_DEAD, __ATOMIC_RELEASE);
    RTSemEventDestroy(pReq->EventSem);
    pReq->EventSem = NIL_RTSEMEVENT;
    RTSemEventMultiDestroy(pReq->hPushBackEvt);
    pReq->hPushBackEvt = NIL_RTSEMEVENTMULTI;
    RTMemFree(pReq);
}


/** Retires a request whose last reference went: back to the owner's free store, or destroyed. */
static void rtReqFreeIt(PRTREQ pReq)
{
    uint32_t const enmState = rtReqState(pReq);
    // A queued or processing request may still be in its owner's hands, and a free one has already
    // been retired, so none of these is recycled or destroyed here.
    if (enmState != RTREQSTATE_ALLOCATED && enmState != RTREQSTATE_COMPLETED)
        return;

    // All writes come before the hand-back: once the owner has taken the record, it may be reused
    // at any moment.
    rtReqSetState(pReq, RTREQSTATE_FREE);
    pReq->iStatusX = VERR_RT_REQUEST_STATUS_FREED;
    pReq->enmType  = RTREQTYPE_INVALID;

    void *pvOwner = rtReqOwner(pReq);
    if (pvOwner)
    {
        bool const fTaken = pReq->fPoolOrQueue
                          ? rtReqPoolRecycle((PRTREQPOOLINT)pvOwner, pReq)
                          : rtReqQueueRecycle((PRTREQQUEUEINT)pvOwner, pReq);
        if (fTaken)
            return;
    }
    rtReqDestroy(pReq);
}


// Returns the new count, or UINT32_MAX for an invalid request. The caller must already hold a
// reference, since nothing here stops the count from having reached zero.
RTDECL(uint32_t) RTReqRetain(PRTREQ pReq) RT_NOEXCEPT
{
    if (!rtReqIsValid(pReq))
        return UINT32_MAX;
    return __atomic_add_fetch(&pReq->cRefs, 1U, __ATOMIC_SEQ_CST);
}


// Returns the remaining count, 0 for null and UINT32_MAX for an invalid request. After a result of
// 0 the caller must not use the pointer.
RTDECL(uint32_t) RTReqRelease(PRTREQ pReq) RT_NOEXCEPT
{
    if (!pReq)
        return 0;
    if (!rtReqIsValid(pReq))
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&pReq->cRefs, 1U, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        rtReqFreeIt(pReq);
    return cRefs;
}


// A refused request keeps its state and count. VINF_SUCCESS means completed for a waited request
// but only handed over for a no-wait one. After a timeout the submitter still holds its reference
// and can call RTReqWait again.
RTDECL(int) RTReqSubmit(PRTREQ pReq, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    if (!rtReqIsValid(pReq))
        return VERR_INVALID_HANDLE;
    if (rtReqState(pReq) != RTREQSTATE_ALLOCATED)
        return VERR_RT_REQUEST_STATE;
    void *pvOwner = rtReqOwner(pReq);
    // A non-null link means the record still sits in some list; queuing it again would corrupt
    // that list.
    if (!pvOwner || __atomic_load_n(&pReq->pNext, __ATOMIC_ACQUIRE) || pReq->EventSem == NIL_RTSEMEVENT)
        return VERR_RT_REQUEST_INVALID_PACKAGE;
    if (pReq->enmType != RTREQTYPE_INTERNAL)
        return VERR_RT_REQUEST_INVALID_TYPE;

    // The time stamp and state must be in place before the hand-over, because the executor may
    // start at once.
    pReq->uSubmitNanoTs = RTTimeNanoTS();
    rtReqSetState(pReq, RTREQSTATE_QUEUED);
    // Kept in a local because a no-wait request may already be retired when the flag is needed
    // again after the hand-over.
    bool const fNoWait = (pReq->fFlags & RTREQFLAGS_NO_WAIT) != 0;
    // For a waited request the count goes from 1 to 2; the executor's release brings it to 1 and
    // the submitter's to 0.
    if (!fNoWait)
        __atomic_add_fetch(&pReq->cRefs, 1U, __ATOMIC_SEQ_CST);

    /* From here on a no-wait request belongs to its executor. */
    if (pReq->fPoolOrQueue)
        rtReqPoolSubmit((PRTREQPOOLINT)pvOwner, pReq);
    else
        rtReqQueueSubmit((PRTREQQUEUEINT)pvOwner, pReq);

    if (fNoWait)
        return VINF_SUCCESS;
    return RTReqWait(pReq, cMillies);
}


// Success tells only that the request completed; the called function's own result comes from
// RTReqGetStatus. No reference is dropped here.
RTDECL(int) RTReqWait(PRTREQ pReq, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    if (!rtReqIsValid(pReq))
        return VERR_INVALID_HANDLE;
    uint32_t const enmState = rtReqState(pReq);
    if (enmState != RTREQSTATE_QUEUED && enmState != RTREQSTATE_PROCESSING && enmState != RTREQSTATE_COMPLETED)
        return VERR_RT_REQUEST_STATE;
    if (!rtReqOwner(pReq) || pReq->EventSem == NIL_RTSEMEVENT)
        return VERR_RT_REQUEST_INVALID_PACKAGE;
    if (pReq->enmType != RTREQTYPE_INTERNAL)
        return VERR_RT_REQUEST_INVALID_TYPE;

    /* The event is known to be clear only after a wait took its signal: an
       indefinite wait on a request that has already completed takes none, and
       the signal left behind is consumed when the record is reused. */
    int rc = VINF_SUCCESS;
    bool fTookSignal = false;
    if (cMillies != RT_INDEFINITE_WAIT)
    {
        rc = RTSemEventWait(pReq->EventSem, cMillies);
        fTookSignal = RT_SUCCESS(rc);
    }
    else
    {
        // The state decides, not the signal, so a wake-up without completion just waits again.
        while (rtReqState(pReq) != RTREQSTATE_COMPLETED)
        {
            rc = RTSemEventWait(pReq->EventSem, RT_INDEFINITE_WAIT);
            if (RT_FAILURE(rc))
                break;
            fTookSignal = true;
        }
    }
    if (fTookSignal)
        __atomic_store_n(&pReq->fEventSemClear, true, __ATOMIC_RELEASE);
    // Checked again because the request may complete just as the wait times out, or an earlier
    // wait may have taken the signal; both count as success.
    if (rtReqState(pReq) == RTREQSTATE_COMPLETED)
        return VINF_SUCCESS;
    return rc;
}


RTDECL(int) RTReqGetStatus(PRTREQ pReq) RT_NOEXCEPT
{
    if (!rtReqIsValid(pReq))
        return VERR_INVALID_POINTER;
    return __atomic_load_n(&pReq->iStatusX, __ATOMIC_ACQUIRE);
}


/** Calls the request's function with its first cArgs stored arguments. */
static int rtReqCallIt(PRTREQ pReq)
{
    // Every argument is passed as a 64-bit integer, and the cast gives the call the exact argument
    // count. With cArgs 2, pfn gets pa[0] and pa[1] and the other stored slots are ignored.
    typedef uint64_t U;
    PFNRT const     pfn = pReq->u.Internal.pfn;
    U const * const pa  = pReq->u.Internal.aArgs;
    uint32_t const  cArgs = pReq->u.Internal.cArgs;
    switch (cArgs)
    {
        case 0:  return ((int (*)(void))pfn)();
        case 1:  return ((int (*)(U))pfn)(pa[0]);
        case 2:  return ((int (*)(U, U))pfn)(pa[0], pa[1]);
        case 3:  return ((int (*)(U, U, U))pfn)(pa[0], pa[1], pa[2]);
        case 4:  return ((int (*)(U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3]);
        case 5:  return ((int (*)(U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4]);
        case 6:  return ((int (*)(U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5]);
        case 7:  return ((int (*)(U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5], pa[6]);
        case 8:  return ((int (*)(U, U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5], pa[6],
                                                               pa[7]);
        case 9:  return ((int (*)(U, U, U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5], pa[6],
                                                                  pa[7], pa[8]);
        case 10: return ((int (*)(U, U, U, U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5],
                                                                     pa[6], pa[7], pa[8], pa[9]);
        case 11: return ((int (*)(U, U, U, U, U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4], pa[5],
                                                                        pa[6], pa[7], pa[8], pa[9], pa[10]);
        case 12: return ((int (*)(U, U, U, U, U, U, U, U, U, U, U, U))pfn)(pa[0], pa[1], pa[2], pa[3], pa[4],
                                                                           pa[5], pa[6], pa[7], pa[8], pa[9],
                                                                           pa[10], pa[11]);
        default:
            // With more than 12 arguments the function is not called. If the assertion does not
            // stop the program, the error becomes the call's result.
            RTAssertMsg1Weak("cArgs <= 12", __LINE__, __FILE__, "rtReqCallIt");
            RTAssertMsg2Weak("cArgs=%d\n", (int)cArgs);
            if (RTAssertShouldPanic())
                __asm__ __volatile__("int3");
            return VERR_INTERNAL_ERROR;
    }
}


// Consumes the executor's reference, so the caller must not touch pReq afterwards. The outcome
// goes both to iStatusX for waiters and to the executor as the return value; an unsupported type
// is reported only in iStatusX.
DECLHIDDEN(int) rtReqProcessOne(PRTREQ pReq) RT_NOEXCEPT
{
    rtReqSetState(pReq, RTREQSTATE_PROCESSING);

    int rcRet = VINF_SUCCESS;
    int rcReq;
    if (pReq->enmType == RTREQTYPE_INTERNAL)
    {
        rcReq = rtReqCallIt(pReq);
        // A void function leaves no meaningful return value, so success is put in its place.
        if (pReq->fFlags & RTREQFLAGS_VOID)
            rcReq = VINF_SUCCESS;
        rcRet = rcReq;
    }
    else
        rcReq = VERR_NOT_IMPLEMENTED;

    bool const fNoWait = (pReq->fFlags & RTREQFLAGS_NO_WAIT) != 0;
    __atomic_store_n(&pReq->iStatusX, rcReq, __ATOMIC_RELEASE);
    // From here a waiter can see completion and return even before the signal. The executor's
    // reference, held until the end, keeps the record and its event alive for the signal below.
    rtReqSetState(pReq, RTREQSTATE_COMPLETED);
    if (!fNoWait)
    {
        // Written before the signal because a woken waiter sets the flag back to true, which a
        // later store of false could overwrite.
        __atomic_store_n(&pReq->fEventSemClear, false, __ATOMIC_RELEASE);
        int rc = RTSemEventSignal(pReq->EventSem);
        // A failed signal replaces the return value only; iStatusX keeps the function's result.
        if (RT_FAILURE(rc))
            rcRet = rc;
    }

    RTReqRelease(pReq);
    return rcRet;
}
