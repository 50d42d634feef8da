/*
 * The periodic timer (RTTimerCreate, RTTimerDestroy) of the Windows back end:
 * a manual-reset waitable timer and a time-critical "Timer" thread that waits
 * for it, calls the callback and re-arms it with the same relative due time,
 * so the period is the interval plus the time the callback and the re-arming
 * take.  Creation first raises the system timer resolution to 1 to 5 ms
 * (NtSetTimerResolution) and never withdraws the request.
 *
 * The magic doubles as the stop signal: Destroy writes the dead magic and
 * arms the waitable timer in the past, and the thread leaves its loop when it
 * finds the magic changed after a wait.  Destroy then waits for the thread
 * and frees the record.  When it cannot (Destroy called from the timer's own
 * callback, or a thread that neither ends in time nor can be ended by force),
 * it hands the record to the thread, which frees it when it finishes; a
 * compare-and-exchange on the owner field decides which side frees.
 */
#include <nelk/timer.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/thread.h>

#include "internal/thread.h"

#include <windows.h>
#include <nelk/nt/nttimer.h>

/** The magic of a live timer, and the one written when destruction begins. */
#define RTTIMER_MAGIC           UINT32_C(0x19370910)
#define RTTIMER_MAGIC_DEAD      UINT32_C(0x19370911)

/** @name Who frees the record (RTTIMER::enmOwner).
 * @{ */
/** The destroyer (or the failing creator) frees it after the thread has ended. */
#define RTTIMER_OWNER_CALLER    UINT32_C(0)
/** Handed over: the thread frees it when it finishes. */
#define RTTIMER_OWNER_THREAD    UINT32_C(1)
/** The thread has finished with the record without it being handed over. */
#define RTTIMER_OWNER_RELEASED  UINT32_C(2)
/** @} */

/** @name Timer resolutions in 100 ns units.
 * @{ */
#define RTTIMER_RES_1MS         UINT32_C(10000)
#define RTTIMER_RES_COARSEST_OK UINT32_C(50000)
/** @} */

struct RTTIMER
{
    uint32_t volatile   u32Magic;
    void               *pvUser;
    PFNRTTIMER          pfnTimer;
    uint64_t volatile   iTick;
    uint32_t            u32Interval;
    /** The waitable timer (manual reset, unnamed). */
    HANDLE              hTimerWait;
    /** The interval as a relative due time in 100 ns units (interval x -10,000). */
    LARGE_INTEGER       llDueTime;
    RTTHREAD            Thread;
    /** The thread's start-up status for the creator. */
    int32_t volatile    iError;
    /** RTTIMER_OWNER_XXX. */
    uint32_t volatile   enmOwner;
};


/**
 * Raises the system timer resolution to 1, 2 or 4 ms, or else to the finest
 * one when that is at most 5 ms; nothing to do when it is fine enough.
 */
static int rtTimerRaiseResolution(void)
{
    ULONG cMax = 0, cMin = 0, cCur = 0;
    if (NtQueryTimerResolution(&cMax, &cMin, &cCur) < 0)
        return VERR_INTERNAL_ERROR;
    if (cCur <= cMin || cCur <= RTTIMER_RES_1MS)
        return VINF_SUCCESS;

    static const ULONG s_acWanted[] = { 10000, 20000, 40000 };
    for (ULONG cWanted : s_acWanted)
        if (NtSetTimerResolution(cWanted, TRUE, &cCur) >= 0)
            return VINF_SUCCESS;
    if (cMin <= RTTIMER_RES_COARSEST_OK && NtSetTimerResolution(cMin, TRUE, &cCur) >= 0)
        return VINF_SUCCESS;
    return VERR_INTERNAL_ERROR;
}

/** The thread has finished with the record: frees it when it was handed over. */
static void rtTimerThreadRelease(RTTIMER *pTimer)
{
    uint32_t enmOwner = RTTIMER_OWNER_CALLER;
    if (__atomic_compare_exchange_n(&pTimer->enmOwner, &enmOwner, RTTIMER_OWNER_RELEASED, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;
    CloseHandle(pTimer->hTimerWait);
    RTMemFree(pTimer);
}

/**
 * Hands the record to its still running thread; false when the thread has
 * already finished with it, and the caller is to free it after all.
 */
static bool rtTimerHandOver(RTTIMER *pTimer)
{
    uint32_t enmOwner = RTTIMER_OWNER_CALLER;
    return __atomic_compare_exchange_n(&pTimer->enmOwner, &enmOwner, RTTIMER_OWNER_THREAD, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

/** Arms the waitable timer in the past, so that it fires at once and wakes the thread. */
static void rtTimerKick(RTTIMER *pTimer)
{
    LARGE_INTEGER llDue;
    llDue.QuadPart = 100;
    SetWaitableTimer(pTimer->hTimerWait, &llDue, 0, NULL, NULL, FALSE);
}

static DECLCALLBACK(int) rtTimerThread(RTTHREAD hThreadSelf, void *pvUser)
{
    RTTIMER *pTimer = (RTTIMER *)pvUser;

    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
    {
        __atomic_store_n(&pTimer->iError, RTErrConvertFromWin32(GetLastError()), __ATOMIC_RELEASE);
        RTThreadUserSignal(hThreadSelf);
        rtTimerThreadRelease(pTimer);
        return VINF_SUCCESS;
    }

    pTimer->llDueTime.QuadPart = (LONGLONG)pTimer->u32Interval * -10000;
    if (!SetWaitableTimer(pTimer->hTimerWait, &pTimer->llDueTime, 0, NULL, NULL, FALSE))
    {
        __atomic_store_n(&pTimer->iError, RTErrConvertFromWin32(GetLastError()), __ATOMIC_RELEASE);
        RTThreadUserSignal(hThreadSelf);
        rtTimerThreadRelease(pTimer);
        return VINF_SUCCESS;
    }
    RTThreadUserSignal(hThreadSelf);

    while (__atomic_load_n(&pTimer->u32Magic, __ATOMIC_ACQUIRE) == RTTIMER_MAGIC)
    {
        DWORD const dwRc = WaitForSingleObjectEx(pTimer->hTimerWait, INFINITE, FALSE);
        if (__atomic_load_n(&pTimer->u32Magic, __ATOMIC_ACQUIRE) != RTTIMER_MAGIC)
            break;
        if (dwRc != WAIT_OBJECT_0)
        {
            /* The timer no longer ticks; Destroy still finds the thread ended. */
            RTThreadUserSignal(hThreadSelf);
            rtTimerThreadRelease(pTimer);
            return -1;
        }

        uint64_t const iTick = __atomic_add_fetch(&pTimer->iTick, 1, __ATOMIC_SEQ_CST);
        pTimer->pfnTimer(pTimer, pTimer->pvUser, iTick);
        SetWaitableTimer(pTimer->hTimerWait, &pTimer->llDueTime, 0, NULL, NULL, FALSE);
    }

    RTThreadUserSignal(hThreadSelf);
    rtTimerThreadRelease(pTimer);
    return VINF_SUCCESS;
}


RTDECL(int) RTTimerCreate(PRTTIMER *ppTimer, uint32_t cMsInterval, PFNRTTIMER pfnTimer, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppTimer) || !RT_VALID_PTR(pfnTimer))
        return VERR_INVALID_POINTER;

    int rc = rtTimerRaiseResolution();
    if (RT_FAILURE(rc))
        return rc;

    RTTIMER *pTimer = (RTTIMER *)RTMemAllocTag(sizeof(*pTimer), RTMEM_TAG);
    if (!pTimer)
        return VERR_NO_MEMORY;
    pTimer->u32Magic           = RTTIMER_MAGIC;
    pTimer->pvUser             = pvUser;
    pTimer->pfnTimer           = pfnTimer;
    pTimer->iTick              = 0;
    pTimer->u32Interval        = cMsInterval;
    pTimer->llDueTime.QuadPart = (LONGLONG)cMsInterval * -10000;
    pTimer->Thread             = NIL_RTTHREAD;
    pTimer->iError             = VINF_SUCCESS;
    pTimer->enmOwner           = RTTIMER_OWNER_CALLER;
    pTimer->hTimerWait         = CreateWaitableTimerA(NULL, TRUE, NULL);
    if (!pTimer->hTimerWait)
    {
        RTMemFree(pTimer);
        return VERR_IPE_UNINITIALIZED_STATUS;
    }

    rc = RTThreadCreate(&pTimer->Thread, rtTimerThread, pTimer, 0, RTTHREADTYPE_TIMER, RTTHREADFLAGS_WAITABLE, "Timer");
    if (RT_SUCCESS(rc))
    {
        rc = RTThreadUserWait(pTimer->Thread, 10000);
        if (RT_SUCCESS(rc))
        {
            rc = __atomic_load_n(&pTimer->iError, __ATOMIC_ACQUIRE);
            if (RT_SUCCESS(rc))
            {
                /* Publishes the creator's last accesses to the thread, which may come to own the record. */
                __atomic_fetch_or(&pTimer->enmOwner, RTTIMER_OWNER_CALLER, __ATOMIC_RELEASE);
                *ppTimer = pTimer;
                return VINF_SUCCESS;
            }
        }

        /* The thread failed to start up, or has not reported in time. */
        __atomic_store_n(&pTimer->u32Magic, RTTIMER_MAGIC_DEAD, __ATOMIC_RELEASE);
        int rc2 = RTThreadWait(pTimer->Thread, 250, NULL);
        CancelWaitableTimer(pTimer->hTimerWait);
        if (RT_FAILURE(rc2))
        {
            /* Still running (it will arm the timer and wait): wake it and let it free the record. */
            rtTimerKick(pTimer);
            if (rtTimerHandOver(pTimer))
                return rc;
        }
    }
    CloseHandle(pTimer->hTimerWait);
    RTMemFree(pTimer);
    return rc;
}

RTDECL(int) RTTimerDestroy(PRTTIMER pTimer) RT_NOEXCEPT
{
    if (!pTimer)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pTimer))
        return VERR_INVALID_HANDLE;
    uint32_t u32Magic = RTTIMER_MAGIC;
    if (!__atomic_compare_exchange_n(&pTimer->u32Magic, &u32Magic, RTTIMER_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;

    rtTimerKick(pTimer);

    /* From the timer's own callback: the thread frees the record once the callback returns. */
    if (pTimer->Thread == RTThreadSelf() && rtTimerHandOver(pTimer))
        return VINF_SUCCESS;

    int rc = RTThreadWait(pTimer->Thread, 1000, NULL);
    if (RT_FAILURE(rc))
    {
        bool fEnded = false;
        if (PRTTHREADINT pThread = rtThreadRetainValid(pTimer->Thread))
        {
            fEnded = TerminateThread((HANDLE)pThread->hThread, UINT32_C(0xffffffff)) != FALSE;
            rtThreadRecordRelease(pThread);
        }
        /* A thread that could not be ended frees the record itself when it finishes. */
        if (!fEnded && rtTimerHandOver(pTimer))
            return VINF_SUCCESS;
    }
    CloseHandle(pTimer->hTimerWait);
    RTMemFree(pTimer);
    return VINF_SUCCESS;
}
