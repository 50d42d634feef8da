/*
 * Critical sections (RTCRITSECT) over an atomic lockers counter and an event
 * semaphore, the multiple enter, and their deletion.
 *
 * The lockers counter is -1 when the section is free and counts every entry
 * held plus every thread waiting, less one; so the first increment that
 * yields 0 takes a free section, and a leave whose decrement still leaves 0
 * or more knows that threads wait and signals the event once, admitting one
 * of them.  The event is auto-reset and a signal without a waiter stays set,
 * so a waiter that has counted itself in but not yet blocked cannot miss its
 * hand-over.  Only the lockers counter is changed by several threads at once;
 * the owner is published with an atomic store by the thread that acquires or
 * releases, and the nesting is the owner's alone.
 *
 * A thread that finds the section owned by another spins for a short,
 * bounded time, retrying only the free-to-owned transition, before it counts
 * itself in; so a short section passes between threads without putting each
 * of them to sleep in turn.
 *
 * Try-enter checks the magic like enter does, so a deleted section cannot be
 * taken (and then left with signals to a destroyed event).
 */
#include <nelk/critsect.h>
#include <nelk/err.h>

#include "internal/thread-hooks.h"

static inline uint32_t rtCritSectMagic(PRTCRITSECT pCritSect)
{
    return __atomic_load_n(&pCritSect->u32Magic, __ATOMIC_ACQUIRE);
}

static inline RTNATIVETHREAD rtCritSectOwner(PRTCRITSECT pCritSect)
{
    return __atomic_load_n(&pCritSect->NativeThreadOwner, __ATOMIC_RELAXED);
}

static inline void rtCritSectSetOwner(PRTCRITSECT pCritSect, RTNATIVETHREAD hOwner)
{
    __atomic_store_n(&pCritSect->NativeThreadOwner, hOwner, __ATOMIC_RELEASE);
}

static inline void rtCritSectSetNestings(PRTCRITSECT pCritSect, uint32_t cNestings)
{
    __atomic_store_n(&pCritSect->cNestings, cNestings, __ATOMIC_RELAXED);
}

static inline uint32_t rtCritSectNestings(PRTCRITSECT pCritSect)
{
    return __atomic_load_n(&pCritSect->cNestings, __ATOMIC_RELAXED);
}


RTDECL(int) RTCritSectInit(PRTCRITSECT pCritSect) RT_NOEXCEPT
{
    return RTCritSectInitEx(pCritSect, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, "RTCritSect");
}

RTDECL(int) RTCritSectInitEx(PRTCRITSECT pCritSect, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                             const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, uSubClass, pszNameFmt);
    if (fFlags & ~RTCRITSECT_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    pCritSect->u32Magic          = RTCRITSECT_MAGIC;
    pCritSect->pValidatorRec     = NULL;
    pCritSect->fFlags            = fFlags;
    pCritSect->cNestings         = 0;
    pCritSect->cLockers          = -1;
    pCritSect->NativeThreadOwner = NIL_RTNATIVETHREAD;
    int rc = RTSemEventCreateEx(&pCritSect->EventSem,
                                (fFlags & RTCRITSECT_FLAGS_BOOTSTRAP_HACK) | RTSEMEVENT_FLAGS_NO_LOCK_VAL,
                                NIL_RTLOCKVALCLASS, NULL);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;
    pCritSect->EventSem = NIL_RTSEMEVENT;
    pCritSect->u32Magic = (uint32_t)rc;
    return rc;
}

/**
 * How often a thread that finds the section owned by another retries the
 * free-to-owned transition before it counts itself in as a waiter and
 * blocks.  Short sections are then usually taken without a context switch;
 * a waiter that has blocked is still handed the section by the leave.
 */
#define RTCRITSECT_SPIN_TRIES   4096

/** Tells the processor that this is a spin-wait loop. */
static inline void rtCritSectSpinPause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/** Takes a free section (lockers -1 to 0) without counting in a waiter. */
static inline bool rtCritSectTryTakeFree(PRTCRITSECT pCritSect, RTNATIVETHREAD hNativeSelf)
{
    int32_t iFree = -1;
    if (!__atomic_compare_exchange_n(&pCritSect->cLockers, &iFree, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return false;
    rtCritSectSetNestings(pCritSect, 1);
    rtCritSectSetOwner(pCritSect, hNativeSelf);
    return true;
}

/** The contended part of the blocking enter: nesting, spinning, waiting. */
static int __attribute__((noinline)) rtCritSectEnterContended(PRTCRITSECT pCritSect, RTNATIVETHREAD hNativeSelf)
{
    if (rtCritSectOwner(pCritSect) == hNativeSelf)
    {
        if (pCritSect->fFlags & RTCRITSECT_FLAGS_NO_NESTING)
            return VERR_SEM_NESTED;
        __atomic_add_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL);
        rtCritSectSetNestings(pCritSect, rtCritSectNestings(pCritSect) + 1);
        return VINF_SUCCESS;
    }

    /* Spin a little: read until the section looks free, then try to take it. */
    for (unsigned iTry = 0; iTry < RTCRITSECT_SPIN_TRIES; iTry++)
    {
        if (__atomic_load_n(&pCritSect->cLockers, __ATOMIC_RELAXED) == -1)
        {
            if (rtCritSectTryTakeFree(pCritSect, hNativeSelf))
                return VINF_SUCCESS;
        }
        else
            rtCritSectSpinPause();
    }

    /* Count in; the increment that yields 0 takes a section freed meanwhile. */
    if (__atomic_add_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL) == 0)
    {
        rtCritSectSetNestings(pCritSect, 1);
        rtCritSectSetOwner(pCritSect, hNativeSelf);
        return VINF_SUCCESS;
    }

    /* Wait for a leave to hand the section over. */
    RTTHREAD const hThreadSelf = rtThreadHookSelf();
    for (;;)
    {
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_CRITSECT, false);
        int rc = RTSemEventWait(__atomic_load_n(&pCritSect->EventSem, __ATOMIC_ACQUIRE), RT_INDEFINITE_WAIT);
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_CRITSECT);
        if (rtCritSectMagic(pCritSect) != RTCRITSECT_MAGIC)
            return VERR_SEM_DESTROYED;
        if (rc == VINF_SUCCESS)
            break;
    }
    rtCritSectSetNestings(pCritSect, 1);
    rtCritSectSetOwner(pCritSect, hNativeSelf);
    return VINF_SUCCESS;
}

/** The blocking enter (also the one of the multiple enter). */
static inline int rtCritSectEnter(PRTCRITSECT pCritSect)
{
    if (RT_UNLIKELY(rtCritSectMagic(pCritSect) != RTCRITSECT_MAGIC))
        return VERR_SEM_DESTROYED;
    if (pCritSect->fFlags & RTCRITSECT_FLAGS_NOP)
        return VINF_SUCCESS;

    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    if (RT_LIKELY(rtCritSectTryTakeFree(pCritSect, hNativeSelf)))
        return VINF_SUCCESS;
    return rtCritSectEnterContended(pCritSect, hNativeSelf);
}

RTDECL(int) RTCritSectEnter(PRTCRITSECT pCritSect) RT_NOEXCEPT
{
    return rtCritSectEnter(pCritSect);
}

RTDECL(int) RTCritSectEnterDebug(PRTCRITSECT pCritSect, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCritSectEnter(pCritSect);
}

static int rtCritSectTryEnter(PRTCRITSECT pCritSect)
{
    if (rtCritSectMagic(pCritSect) != RTCRITSECT_MAGIC)
        return VERR_SEM_DESTROYED;
    if (pCritSect->fFlags & RTCRITSECT_FLAGS_NOP)
        return VINF_SUCCESS;

    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    if (rtCritSectTryTakeFree(pCritSect, hNativeSelf))
        return VINF_SUCCESS;
    if (rtCritSectOwner(pCritSect) == hNativeSelf)
    {
        if (pCritSect->fFlags & RTCRITSECT_FLAGS_NO_NESTING)
            return VERR_SEM_NESTED;
        __atomic_add_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL);
        rtCritSectSetNestings(pCritSect, rtCritSectNestings(pCritSect) + 1);
        return VINF_SUCCESS;
    }
    return VERR_SEM_BUSY;
}

RTDECL(int) RTCritSectTryEnter(PRTCRITSECT pCritSect) RT_NOEXCEPT
{
    return rtCritSectTryEnter(pCritSect);
}

RTDECL(int) RTCritSectTryEnterDebug(PRTCRITSECT pCritSect, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCritSectTryEnter(pCritSect);
}

static inline int rtCritSectLeave(PRTCRITSECT pCritSect)
{
    if (pCritSect->fFlags & RTCRITSECT_FLAGS_NOP)
        return VINF_SUCCESS;

    uint32_t const cNestings = rtCritSectNestings(pCritSect) - 1;
    rtCritSectSetNestings(pCritSect, cNestings);
    if (cNestings > 0)
    {
        __atomic_sub_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL);
        return VINF_SUCCESS;
    }
    rtCritSectSetOwner(pCritSect, NIL_RTNATIVETHREAD);
    if (__atomic_sub_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL) >= 0)
    {
        /* Threads wait: admit one. */
        int rc = RTSemEventSignal(__atomic_load_n(&pCritSect->EventSem, __ATOMIC_ACQUIRE));
        if (RT_FAILURE(rc))
            rtAssertHookFailed("RT_SUCCESS(rc)", RT_SRC_POS, "RTSemEventSignal -> %Rrc\n", rc);
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTCritSectLeave(PRTCRITSECT pCritSect) RT_NOEXCEPT
{
    return rtCritSectLeave(pCritSect);
}

/** Leaves entries [0, iEnd) in reverse order. */
static void rtCritSectLeaveBelow(PRTCRITSECT *papCritSects, size_t iEnd)
{
    while (iEnd-- > 0)
        rtCritSectLeave(papCritSects[iEnd]);
}

/**
 * Try-enters every entry but iSkip in array order (no-op sections are
 * skipped); returns the failing index in *piFailed, or cCritSects.
 */
static int rtCritSectTryEnterAllBut(size_t cCritSects, PRTCRITSECT *papCritSects, size_t iSkip, size_t *piFailed)
{
    for (size_t i = 0; i < cCritSects; i++)
    {
        if (i == iSkip || (papCritSects[i]->fFlags & RTCRITSECT_FLAGS_NOP))
            continue;
        int rc = rtCritSectTryEnter(papCritSects[i]);
        if (RT_FAILURE(rc))
        {
            *piFailed = i;
            return rc;
        }
    }
    *piFailed = cCritSects;
    return VINF_SUCCESS;
}

static int rtCritSectEnterMultiple(size_t cCritSects, PRTCRITSECT *papCritSects)
{
    if (cCritSects == 0)
        return VERR_INVALID_PARAMETER;

    size_t i;
    int rc = rtCritSectTryEnterAllBut(cCritSects, papCritSects, SIZE_MAX, &i);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;
    rtCritSectLeaveBelow(papCritSects, i);
    if (rc != VERR_SEM_BUSY)
        return rc;

    /* Block on the busy one while holding none of the others, then try the rest. */
    for (unsigned iPass = 0;; iPass++)
    {
        if (iPass > 10000)
            rtThreadHookSleep(iPass % 3);
        rc = rtCritSectEnter(papCritSects[i]);
        if (RT_FAILURE(rc))
            return rc;

        size_t j;
        rc = rtCritSectTryEnterAllBut(cCritSects, papCritSects, i, &j);
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
        if (i > j)
            rtCritSectLeave(papCritSects[i]);
        rtCritSectLeaveBelow(papCritSects, j);
        if (rc != VERR_SEM_BUSY)
            return rc;
        i = j;
    }
}

RTDECL(int) RTCritSectEnterMultiple(size_t cCritSects, PRTCRITSECT *papCritSects) RT_NOEXCEPT
{
    return rtCritSectEnterMultiple(cCritSects, papCritSects);
}

RTDECL(int) RTCritSectEnterMultipleDebug(size_t cCritSects, PRTCRITSECT *papCritSects, RTHCUINTPTR uId,
                                         RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCritSectEnterMultiple(cCritSects, papCritSects);
}

RTDECL(int) RTCritSectLeaveMultiple(size_t cCritSects, PRTCRITSECT *papCritSects) RT_NOEXCEPT
{
    for (size_t i = 0; i < cCritSects; i++)
        rtCritSectLeave(papCritSects[i]);
    return VINF_SUCCESS;
}

RTDECL(int) RTCritSectDelete(PRTCRITSECT pCritSect) RT_NOEXCEPT
{
    __atomic_exchange_n(&pCritSect->u32Magic, RTCRITSECT_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    pCritSect->fFlags = 0;
    rtCritSectSetNestings(pCritSect, 0);
    rtCritSectSetOwner(pCritSect, NIL_RTNATIVETHREAD);
    RTSEMEVENT hEvent = __atomic_exchange_n(&pCritSect->EventSem, NIL_RTSEMEVENT, __ATOMIC_SEQ_CST);

    /* Wake every waiter; each sees the dead magic and answers VERR_SEM_DESTROYED. */
    while (__atomic_load_n(&pCritSect->cLockers, __ATOMIC_ACQUIRE) >= 0)
    {
        __atomic_sub_fetch(&pCritSect->cLockers, 1, __ATOMIC_ACQ_REL);
        RTSemEventSignal(hEvent);
    }
    __atomic_store_n(&pCritSect->cLockers, -1, __ATOMIC_RELEASE);
    return RTSemEventDestroy(hEvent);
}

RTDECL(uint32_t) RTCritSectSetSubClass(PRTCRITSECT pCritSect, uint32_t uSubClass) RT_NOEXCEPT
{
    RT_NOREF(pCritSect, uSubClass);
    return 0;
}
