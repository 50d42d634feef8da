/*
 * Run-once (RTOnceSlow, RTOnceReset) and the list of clean-up callbacks that
 * successful initialisations register.
 *
 * The record's state moves only by compare-and-exchange or exchange.  The
 * first caller to move it from uninitialised to busy runs the function; the
 * others wait, first by spinning and, once a second thread arrives, on a
 * multi-event that one waiter creates and all share through a reference
 * count.  The initialiser takes a reference before it signals and drops it
 * afterwards, so the last holder, waiter or initialiser, destroys the event.
 *
 * The clean-up list is a doubly linked list guarded by a critical section,
 * set up by a run-once record of its own.  Membership is told by the record's
 * list node, not by its callback: termination takes the callbacks out but
 * leaves the records listed, so a reset after it still unlinks the record,
 * and the next initialisation cannot link it a second time.  At unload the
 * list itself goes, so its records are unlinked there.
 */
#include <nelk/once.h>
#include <nelk/critsect.h>
#include <nelk/err.h>

#include "common/misc/once-internal.h"
#include "internal/thread-hooks.h"

/** The clean-up list, its lock and the record that sets both up. */
static RTONCE       g_OnceCleanUp = RTONCE_INITIALIZER;
static RTCRITSECT   g_OnceCleanUpCritSect;
static RTLISTANCHOR g_OnceCleanUpList;


/*
 * Record field helpers.
 */

static inline int32_t rtOnceState(PRTONCE pOnce)
{
    return __atomic_load_n(&pOnce->iState, __ATOMIC_ACQUIRE);
}

static inline bool rtOnceCmpXchgState(PRTONCE pOnce, int32_t iNew, int32_t iOld)
{
    return __atomic_compare_exchange_n(&pOnce->iState, &iOld, iNew, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static inline bool rtOnceIsDone(int32_t iState)
{
    return iState == RTONCESTATE_DONE || iState == RTONCESTATE_DONE_CREATING_SEM || iState == RTONCESTATE_DONE_HAVE_SEM;
}


/*
 * The clean-up list.
 */

static void rtOnceListAppend(PRTLISTNODE pNode)
{
    pNode->pNext = &g_OnceCleanUpList;
    pNode->pPrev = g_OnceCleanUpList.pPrev;
    g_OnceCleanUpList.pPrev->pNext = pNode;
    g_OnceCleanUpList.pPrev = pNode;
}

/** Unlinks a node when it is in the list and leaves it detached (both links null). */
static void rtOnceListRemove(PRTLISTNODE pNode)
{
    if (!pNode->pNext)
        return;
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = NULL;
    pNode->pPrev = NULL;
}

DECLHIDDEN(void) rtOnceOnTermination(uint32_t uReason, int32_t iStatus, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(iStatus, pvUser);
    bool const fLazyCleanUpOk = uReason != RTTERMHOOK_REASON_UNLOAD;

    RTCritSectEnter(&g_OnceCleanUpCritSect);
    PRTLISTNODE pNode = g_OnceCleanUpList.pPrev;
    while (pNode != &g_OnceCleanUpList)
    {
        PRTLISTNODE const pPrevNode = pNode->pPrev;
        PRTONCE const     pOnce = RT_FROM_MEMBER(pNode, RTONCE, CleanUpNode);
        PFNRTONCECLEANUP  pfnCleanUp = __atomic_exchange_n(&pOnce->pfnCleanUp, (PFNRTONCECLEANUP)NULL, __ATOMIC_SEQ_CST);
        void             *pvUserCleanUp = __atomic_exchange_n(&pOnce->pvUser, (void *)NULL, __ATOMIC_SEQ_CST);
        __atomic_store_n(&pOnce->rc, VERR_WRONG_ORDER, __ATOMIC_SEQ_CST);
        if (pfnCleanUp)
            pfnCleanUp(pvUserCleanUp, fLazyCleanUpOk);
        if (!fLazyCleanUpOk)
        {
            __atomic_store_n(&pOnce->rc, VERR_INTERNAL_ERROR, __ATOMIC_SEQ_CST);
            __atomic_store_n(&pOnce->iState, RTONCESTATE_UNINITIALIZED, __ATOMIC_SEQ_CST);
            /* The list goes away with the library: detach the record from it. */
            rtOnceListRemove(pNode);
        }
        pNode = pPrevNode;
    }
    RTCritSectLeave(&g_OnceCleanUpCritSect);

    if (!fLazyCleanUpOk)
    {
        RTCritSectDelete(&g_OnceCleanUpCritSect);
        __atomic_store_n(&g_OnceCleanUp.rc, VERR_INTERNAL_ERROR, __ATOMIC_SEQ_CST);
        __atomic_store_n(&g_OnceCleanUp.iState, RTONCESTATE_UNINITIALIZED, __ATOMIC_SEQ_CST);
    }
}

static DECLCALLBACK(int) rtOnceSetupCleanupList(void *pvUser)
{
    RT_NOREF(pvUser);
    g_OnceCleanUpList.pNext = &g_OnceCleanUpList;
    g_OnceCleanUpList.pPrev = &g_OnceCleanUpList;
    int rc = RTCritSectInit(&g_OnceCleanUpCritSect);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtTermHookRegisterCallback(rtOnceOnTermination, NULL);
    if (RT_FAILURE(rc))
        RTCritSectDelete(&g_OnceCleanUpCritSect);
    return rc;
}

/** True when the clean-up list exists. */
static bool rtOnceCleanUpListExists(void)
{
    return rtOnceState(&g_OnceCleanUp) == RTONCESTATE_DONE
        && RT_SUCCESS(__atomic_load_n(&g_OnceCleanUp.rc, __ATOMIC_RELAXED));
}


/*
 * The shared event.
 */

/** Drops a reference on the shared event; the last holder takes it out of the record and destroys it. */
static void rtOnceReleaseEvent(PRTONCE pOnce, RTSEMEVENTMULTI hEvent)
{
    if (__atomic_sub_fetch(&pOnce->cEventRefs, 1, __ATOMIC_SEQ_CST) != 0)
        return;
    RTSEMEVENTMULTI hExpected = hEvent;
    __atomic_compare_exchange_n(&pOnce->hEventMulti, &hExpected, NIL_RTSEMEVENTMULTI, false,
                                __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE, RTONCESTATE_DONE_HAVE_SEM);
    RTSemEventMultiDestroy(hEvent);
}

/** Blocks on the shared event while the initialiser runs. */
static void rtOnceBlock(PRTONCE pOnce, RTSEMEVENTMULTI hEvent)
{
    while (rtOnceState(pOnce) == RTONCESTATE_BUSY_HAVE_SEM)
        RTSemEventMultiWaitNoResume(hEvent, RT_INDEFINITE_WAIT);
}

/** Waits for the initialiser to finish; *phEvent returns the event reference taken, if any. */
static int rtOnceWait(PRTONCE pOnce, RTSEMEVENTMULTI *phEvent)
{
    uint8_t cSpins = 0;
    for (;;)
    {
        int32_t const iState = rtOnceState(pOnce);
        switch (iState)
        {
            case RTONCESTATE_BUSY_NO_SEM:
            {
                if (!rtOnceCmpXchgState(pOnce, RTONCESTATE_BUSY_CREATING_SEM, RTONCESTATE_BUSY_NO_SEM))
                    break;
                int rc = RTSemEventMultiCreate(phEvent);
                if (RT_FAILURE(rc))
                {
                    if (   !rtOnceCmpXchgState(pOnce, RTONCESTATE_BUSY_SPIN, RTONCESTATE_BUSY_CREATING_SEM)
                        && !rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE, RTONCESTATE_DONE_CREATING_SEM))
                        return VERR_INTERNAL_ERROR_4;
                    *phEvent = NIL_RTSEMEVENTMULTI;
                    break;
                }
                (void)__atomic_exchange_n(&pOnce->hEventMulti, *phEvent, __ATOMIC_SEQ_CST);
                __atomic_add_fetch(&pOnce->cEventRefs, 1, __ATOMIC_SEQ_CST);
                if (rtOnceCmpXchgState(pOnce, RTONCESTATE_BUSY_HAVE_SEM, RTONCESTATE_BUSY_CREATING_SEM))
                    break;
                /* The initialiser finished meanwhile (state 6): clean the event up ourselves. */
                if (!rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE, RTONCESTATE_DONE_CREATING_SEM))
                    return VERR_INTERNAL_ERROR_5;
                (void)__atomic_exchange_n(&pOnce->hEventMulti, NIL_RTSEMEVENTMULTI, __ATOMIC_SEQ_CST);
                __atomic_sub_fetch(&pOnce->cEventRefs, 1, __ATOMIC_SEQ_CST);
                RTSemEventMultiDestroy(*phEvent);
                *phEvent = NIL_RTSEMEVENTMULTI;
                break;
            }

            case RTONCESTATE_BUSY_CREATING_SEM:
            case RTONCESTATE_BUSY_SPIN:
                cSpins += 2;
                if (cSpins % 8)
                    rtThreadHookYield();
                else
                    rtThreadHookSleep(1);
                break;

            case RTONCESTATE_BUSY_HAVE_SEM:
                if (*phEvent == NIL_RTSEMEVENTMULTI)
                {
                    /* Take a reference while the event is still live. */
                    int32_t cRefs = __atomic_load_n(&pOnce->cEventRefs, __ATOMIC_SEQ_CST);
                    bool fReferenced = false;
                    while (cRefs > 0 && rtOnceState(pOnce) == RTONCESTATE_BUSY_HAVE_SEM)
                    {
                        if (__atomic_compare_exchange_n(&pOnce->cEventRefs, &cRefs, cRefs + 1, false,
                                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                        {
                            fReferenced = true;
                            break;
                        }
                        __builtin_ia32_pause();
                    }
                    if (!fReferenced)
                        break;
                    *phEvent = __atomic_load_n(&pOnce->hEventMulti, __ATOMIC_SEQ_CST);
                    if (*phEvent == NIL_RTSEMEVENTMULTI)
                        return VERR_INTERNAL_ERROR_2;
                }
                rtOnceBlock(pOnce, *phEvent);
                break;

            case RTONCESTATE_DONE_CREATING_SEM:
            case RTONCESTATE_DONE:
                return VINF_SUCCESS;

            case RTONCESTATE_DONE_HAVE_SEM:
                if (*phEvent == NIL_RTSEMEVENTMULTI)
                    return VINF_SUCCESS;
                rtOnceBlock(pOnce, *phEvent);
                break;

            default:
                return VERR_INTERNAL_ERROR_3;
        }
    }
}

RTDECL(int) RTOnceSlow(PRTONCE pOnce, PFNRTONCE pfnOnce, PFNRTONCECLEANUP pfnCleanUp, void *pvUser) RT_NOEXCEPT
{
    int32_t const iState = rtOnceState(pOnce);
    if (rtOnceIsDone(iState))
        return __atomic_load_n(&pOnce->rc, __ATOMIC_ACQUIRE);
    if (iState < RTONCESTATE_UNINITIALIZED || iState > RTONCESTATE_BUSY_SPIN)
        return VERR_INTERNAL_ERROR;

    if (pfnCleanUp)
    {
        int rc = rtOnceState(&g_OnceCleanUp) == RTONCESTATE_DONE
               ? __atomic_load_n(&g_OnceCleanUp.rc, __ATOMIC_ACQUIRE)
               : RTOnceSlow(&g_OnceCleanUp, rtOnceSetupCleanupList, NULL, NULL);
        if (RT_FAILURE(rc))
            return rc;
    }

    if (iState == RTONCESTATE_UNINITIALIZED && rtOnceCmpXchgState(pOnce, RTONCESTATE_BUSY_NO_SEM, RTONCESTATE_UNINITIALIZED))
    {
        /* This thread is the initialiser. */
        int const rcOnce = pfnOnce(pvUser);
        (void)__atomic_exchange_n(&pOnce->rc, rcOnce, __ATOMIC_SEQ_CST);
        if (pfnCleanUp && RT_SUCCESS(rcOnce))
        {
            RTCritSectEnter(&g_OnceCleanUpCritSect);
            __atomic_store_n(&pOnce->pfnCleanUp, pfnCleanUp, __ATOMIC_SEQ_CST);
            __atomic_store_n(&pOnce->pvUser, pvUser, __ATOMIC_SEQ_CST);
            rtOnceListRemove(&pOnce->CleanUpNode);
            rtOnceListAppend(&pOnce->CleanUpNode);
            RTCritSectLeave(&g_OnceCleanUpCritSect);
        }

        if (   rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE, RTONCESTATE_BUSY_NO_SEM)
            || rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE, RTONCESTATE_BUSY_SPIN))
            return rcOnce;
        if (rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE_CREATING_SEM, RTONCESTATE_BUSY_CREATING_SEM))
            return rcOnce;  /* the creating waiter finishes the job */
        if (rtOnceCmpXchgState(pOnce, RTONCESTATE_DONE_HAVE_SEM, RTONCESTATE_BUSY_HAVE_SEM))
        {
            __atomic_add_fetch(&pOnce->cEventRefs, 1, __ATOMIC_SEQ_CST);
            RTSEMEVENTMULTI hEvent = __atomic_load_n(&pOnce->hEventMulti, __ATOMIC_SEQ_CST);
            (void)__atomic_exchange_n(&pOnce->iState, (int32_t)RTONCESTATE_DONE, __ATOMIC_SEQ_CST);
            RTSemEventMultiSignal(hEvent);
            rtOnceReleaseEvent(pOnce, hEvent);
            return rcOnce;
        }
        return VERR_INTERNAL_ERROR_2;
    }

    RTSEMEVENTMULTI hEvent = NIL_RTSEMEVENTMULTI;
    int rc = rtOnceWait(pOnce, &hEvent);
    if (hEvent != NIL_RTSEMEVENTMULTI)
        rtOnceReleaseEvent(pOnce, hEvent);
    if (RT_FAILURE(rc))
        return rc;
    return __atomic_load_n(&pOnce->rc, __ATOMIC_ACQUIRE);
}

RTDECL(void) RTOnceReset(PRTONCE pOnce) RT_NOEXCEPT
{
    if (rtOnceCleanUpListExists())
    {
        RTCritSectEnter(&g_OnceCleanUpCritSect);
        rtOnceListRemove(&pOnce->CleanUpNode);
        __atomic_store_n(&pOnce->pfnCleanUp, (PFNRTONCECLEANUP)NULL, __ATOMIC_SEQ_CST);
        __atomic_store_n(&pOnce->pvUser, (void *)NULL, __ATOMIC_SEQ_CST);
        RTCritSectLeave(&g_OnceCleanUpCritSect);
    }
    (void)__atomic_exchange_n(&pOnce->rc, (int32_t)VERR_INTERNAL_ERROR, __ATOMIC_SEQ_CST);
    (void)__atomic_exchange_n(&pOnce->iState, (int32_t)RTONCESTATE_UNINITIALIZED, __ATOMIC_SEQ_CST);
}
