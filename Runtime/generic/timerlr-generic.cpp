/*
 * Low-resolution timers (RTTimerLR) built on runtime primitives only: one
 * "TimerLR" thread per timer, an event semaphore that wakes it and the
 * nanosecond clock.
 *
 * The schedule is absolute: tick k is due at start + (k - 1) x interval, so
 * the time callbacks take adds no drift.  A timer that falls behind delivers
 * the missed ticks one per millisecond, up to 60 of them; further behind, it
 * drops them and carries on with the tick number of the elapsed intervals.
 * The API functions write the shared fields with atomic exchanges and signal
 * the event; the thread reads them without a lock, so a change made during a
 * callback takes effect when the callback returns.  Destroy only sets the
 * destroyed flag: from then on the record belongs to the thread, which frees
 * it when it sees the flag (also when Destroy came from its own callback).
 */
#include <nelk/timer.h>
#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/thread.h>
#include <nelk/time.h>

/** The magic of a live timer, and the one the thread writes before freeing it. */
#define RTTIMERLR_MAGIC         UINT32_C(0x19610715)
#define RTTIMERLR_MAGIC_DEAD    UINT32_C(0xe69ef8ea)

/** The one creation flag that is refused. */
#define RTTIMERLR_FLAGS_REFUSED UINT32_C(0x00010000)

/** Shortest interval and start delay (0 excepted). */
#define RTTIMERLR_MIN_INTERVAL  UINT64_C(100000000)

/** Missed ticks that are still delivered (one per millisecond) rather than dropped. */
#define RTTIMERLR_MAX_CATCH_UP  UINT64_C(60)

/**
 * Values of the destroyed flag: Destroy sets "destroying" while it still
 * signals the thread, then "destroyed"; the thread frees the record only once
 * it reads the latter, so the signal never touches a freed record.
 */
#define RTTIMERLR_DESTROYING    UINT8_C(2)
#define RTTIMERLR_DESTROYED     UINT8_C(1)

struct RTTIMERLRINT
{
    uint32_t volatile       u32Magic;
    uint8_t volatile        fSuspended;
    uint8_t volatile        fDestroyed;
    PFNRTTIMERLR            pfnTimer;
    void                   *pvUser;
    RTTHREAD                hThread;
    RTSEMEVENT              hEvent;
    uint64_t volatile       u64NanoInterval;
    uint64_t volatile       u64StartTS;
    uint64_t volatile       u64NextTS;
    uint64_t volatile       iTick;
};
typedef RTTIMERLRINT *PRTTIMERLRINT;


static inline uint32_t rtTimerLRMagic(PRTTIMERLRINT pThis)
{
    return __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE);
}

static inline uint64_t rtTimerLRRead(uint64_t volatile *pu64)
{
    return __atomic_load_n(pu64, __ATOMIC_ACQUIRE);
}

static inline void rtTimerLRWrite(uint64_t volatile *pu64, uint64_t u64)
{
    __atomic_exchange_n(pu64, u64, __ATOMIC_SEQ_CST);
}

static inline bool rtTimerLRFlag(uint8_t volatile *pf)
{
    return __atomic_load_n(pf, __ATOMIC_ACQUIRE) != 0;
}

/** A live timer that is not being destroyed. */
static bool rtTimerLRIsValid(PRTTIMERLRINT pThis)
{
    return RT_VALID_PTR(pThis) && rtTimerLRMagic(pThis) == RTTIMERLR_MAGIC && !rtTimerLRFlag(&pThis->fDestroyed);
}

/** Wakes the thread; a signal already pending counts as success. */
static int rtTimerLRWake(PRTTIMERLRINT pThis)
{
    int rc = RTSemEventSignal(pThis->hEvent);
    if (rc == VERR_ALREADY_POSTED)
        rc = VINF_SUCCESS;
    return rc;
}

/** Waits on the event for cNsWait ns in whole milliseconds, at least one; a failed wait sleeps a second. */
static void rtTimerLRWaitNs(PRTTIMERLRINT pThis, uint64_t cNsWait)
{
    RTMSINTERVAL const cMsWait = cNsWait >= UINT64_C(1000000)
                               ? (RTMSINTERVAL)RT_MIN(cNsWait / UINT64_C(1000000), (uint64_t)(RT_INDEFINITE_WAIT - 1))
                               : 1;
    int rc = RTSemEventWaitNoResume(pThis->hEvent, cMsWait);
    if (RT_FAILURE(rc) && rc != VERR_INTERRUPTED && rc != VERR_TIMEOUT)
        RTThreadSleep(1000);
}

static DECLCALLBACK(int) rtTimerLRThread(RTTHREAD hThreadSelf, void *pvUser)
{
    RT_NOREF(hThreadSelf);
    PRTTIMERLRINT pThis = (PRTTIMERLRINT)pvUser;

    while (!rtTimerLRFlag(&pThis->fDestroyed))
    {
        if (rtTimerLRFlag(&pThis->fSuspended))
        {
            int rc = RTSemEventWaitNoResume(pThis->hEvent, RT_INDEFINITE_WAIT);
            if (RT_FAILURE(rc) && rc != VERR_INTERRUPTED)
                RTThreadSleep(1000);
            continue;
        }

        uint64_t const u64NanoTS = RTTimeNanoTS();
        uint64_t       u64NextTS = rtTimerLRRead(&pThis->u64NextTS);
        if (u64NanoTS < u64NextTS)
        {
            rtTimerLRWaitNs(pThis, u64NextTS - u64NanoTS);
            continue;
        }

        /* The tick is due. */
        uint64_t const iTick = __atomic_add_fetch(&pThis->iTick, 1, __ATOMIC_SEQ_CST);
        pThis->pfnTimer(pThis, pThis->pvUser, iTick);
        if (rtTimerLRFlag(&pThis->fSuspended) || rtTimerLRFlag(&pThis->fDestroyed))
            continue;
        uint64_t const u64Interval = rtTimerLRRead(&pThis->u64NanoInterval);
        if (!u64Interval)
        {
            ASMAtomicXchgU8(&pThis->fSuspended, 1);
            continue;
        }

        /*
         * The next due time from the start, whatever the callbacks cost.  The
         * clock is read again after the callback: with the time of the tick
         * the wait would overshoot by the callback's run time, and a slow
         * callback would be followed by one more late tick before the
         * catch-up below sees how far behind the timer is.
         */
        uint64_t const u64AfterTS = RTTimeNanoTS();
        uint64_t const u64StartTS = rtTimerLRRead(&pThis->u64StartTS);
        uint64_t const cTicks     = rtTimerLRRead(&pThis->iTick);
        u64NextTS = u64StartTS + cTicks * u64Interval;
        if (u64NextTS > u64AfterTS)
        {
            rtTimerLRWrite(&pThis->u64NextTS, u64NextTS);
            rtTimerLRWaitNs(pThis, u64NextTS - u64AfterTS);
            continue;
        }

        /* Behind: catch up one tick per millisecond, or drop the missed ticks when too far behind. */
        uint64_t const cElapsed = (u64AfterTS - u64StartTS) / u64Interval;
        uint64_t const cBehind  = cElapsed - cTicks;
        if (cBehind > RTTIMERLR_MAX_CATCH_UP)
            rtTimerLRWrite(&pThis->iTick, cElapsed - 1);
        rtTimerLRWrite(&pThis->u64NextTS, u64AfterTS + UINT64_C(1000000));
        rtTimerLRWaitNs(pThis, UINT64_C(1000000));
    }

    /* Destroyed: the record is ours once the destroyer has finished signalling. */
    while (__atomic_load_n(&pThis->fDestroyed, __ATOMIC_ACQUIRE) != RTTIMERLR_DESTROYED)
        RTThreadYield();
    __atomic_store_n(&pThis->u32Magic, RTTIMERLR_MAGIC_DEAD, __ATOMIC_RELEASE);
    RTSemEventDestroy(pThis->hEvent);
    pThis->hEvent  = NIL_RTSEMEVENT;
    pThis->hThread = NIL_RTTHREAD;
    RTMemFree(pThis);
    return VINF_SUCCESS;
}


RTDECL(int) RTTimerLRCreateEx(PRTTIMERLR phTimerLR, uint64_t cNsInterval, uint32_t fFlags, PFNRTTIMERLR pfnTimer,
                              void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phTimerLR))
        return VERR_INVALID_POINTER;
    *phTimerLR = NIL_RTTIMERLR;
    if (fFlags & RTTIMERLR_FLAGS_REFUSED)
        return VERR_NOT_SUPPORTED;
    if (cNsInterval && cNsInterval < RTTIMERLR_MIN_INTERVAL)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pfnTimer))
        return VERR_INVALID_POINTER;

    PRTTIMERLRINT pThis = (PRTTIMERLRINT)RTMemAllocTag(sizeof(*pThis), RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic        = RTTIMERLR_MAGIC;
    pThis->fSuspended      = 1;
    pThis->fDestroyed      = 0;
    pThis->pfnTimer        = pfnTimer;
    pThis->pvUser          = pvUser;
    pThis->hThread         = NIL_RTTHREAD;
    pThis->hEvent          = NIL_RTSEMEVENT;
    pThis->u64NanoInterval = cNsInterval;
    pThis->u64StartTS      = 0;
    pThis->u64NextTS       = 0;
    pThis->iTick           = 0;

    int rc = RTSemEventCreate(&pThis->hEvent);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    rc = RTThreadCreate(&pThis->hThread, rtTimerLRThread, pThis, 0, RTTHREADTYPE_TIMER, RTTHREADFLAGS_WAITABLE,
                        "TimerLR");
    if (RT_FAILURE(rc))
    {
        pThis->u32Magic = 0;
        RTSemEventDestroy(pThis->hEvent);
        pThis->hEvent = NIL_RTSEMEVENT;
        RTMemFree(pThis);
        return rc;
    }
    *phTimerLR = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTTimerLRCreate(PRTTIMERLR phTimerLR, uint32_t cMsInterval, PFNRTTIMERLR pfnTimer, void *pvUser) RT_NOEXCEPT
{
    int rc = RTTimerLRCreateEx(phTimerLR, (uint64_t)cMsInterval * UINT64_C(1000000), 0, pfnTimer, pvUser);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTTimerLRStart(*phTimerLR, 0);
    if (RT_SUCCESS(rc))
        return rc;
    RTTimerLRDestroy(*phTimerLR);
    *phTimerLR = NIL_RTTIMERLR;
    return rc;
}

RTDECL(int) RTTimerLRStart(RTTIMERLR hTimerLR, uint64_t cNsFirst) RT_NOEXCEPT
{
    PRTTIMERLRINT pThis = hTimerLR;
    if (!rtTimerLRIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (cNsFirst && cNsFirst < RTTIMERLR_MIN_INTERVAL)
        return VERR_INVALID_PARAMETER;
    if (!rtTimerLRFlag(&pThis->fSuspended))
        return VERR_TIMER_ACTIVE;

    uint64_t const u64Due = RTTimeNanoTS() + cNsFirst;
    rtTimerLRWrite(&pThis->iTick, 0);
    rtTimerLRWrite(&pThis->u64StartTS, u64Due);
    rtTimerLRWrite(&pThis->u64NextTS, u64Due);
    ASMAtomicXchgU8(&pThis->fSuspended, 0);
    return rtTimerLRWake(pThis);
}

RTDECL(int) RTTimerLRStop(RTTIMERLR hTimerLR) RT_NOEXCEPT
{
    PRTTIMERLRINT pThis = hTimerLR;
    if (!rtTimerLRIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (rtTimerLRFlag(&pThis->fSuspended))
        return VERR_TIMER_SUSPENDED;

    ASMAtomicXchgU8(&pThis->fSuspended, 1);
    return rtTimerLRWake(pThis);
}

RTDECL(int) RTTimerLRChangeInterval(RTTIMERLR hTimerLR, uint64_t cNsInterval) RT_NOEXCEPT
{
    PRTTIMERLRINT pThis = hTimerLR;
    if (!rtTimerLRIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (cNsInterval && cNsInterval < RTTIMERLR_MIN_INTERVAL)
        return VERR_INVALID_PARAMETER;

    uint64_t const u64Now = RTTimeNanoTS();
    rtTimerLRWrite(&pThis->iTick, 0);
    rtTimerLRWrite(&pThis->u64StartTS, u64Now);
    rtTimerLRWrite(&pThis->u64NextTS, u64Now);
    rtTimerLRWrite(&pThis->u64NanoInterval, cNsInterval);
    rtTimerLRWake(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTTimerLRDestroy(RTTIMERLR hTimerLR) RT_NOEXCEPT
{
    PRTTIMERLRINT pThis = hTimerLR;
    if (pThis == NIL_RTTIMERLR)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pThis) || rtTimerLRMagic(pThis) != RTTIMERLR_MAGIC)
        return VERR_INVALID_HANDLE;
    if (rtTimerLRFlag(&pThis->fDestroyed))
        return VERR_INVALID_HANDLE;
    ASMAtomicXchgU8(&pThis->fSuspended, 1);
    /* Only one destroyer gets past the flag; from here on the record belongs to the thread. */
    if (ASMAtomicXchgU8(&pThis->fDestroyed, RTTIMERLR_DESTROYING) != 0)
        return VERR_INVALID_HANDLE;

    RTTHREAD const hThread = pThis->hThread;
    RTSemEventSignal(pThis->hEvent);
    /* Done with the record: the thread may free it from now on. */
    ASMAtomicXchgU8(&pThis->fDestroyed, RTTIMERLR_DESTROYED);
    /* A callback destroying its own timer returns to the thread loop, which frees the record. */
    if (hThread != RTThreadSelf())
        RTThreadWait(hThread, 250, NULL);
    return VINF_SUCCESS;
}
