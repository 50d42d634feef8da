/*
 * Read/write semaphores (RTSEMRW) over a critical section, a manual-reset
 * read event and an auto-reset write event: many readers or one writer; the
 * writer may nest and may also take read access.
 *
 * The counters and the writer change only inside the critical section; the
 * waits happen outside it.  Readers block on the read event, which a
 * writer's first acquisition resets and its last release signals when no
 * writer waits; writers block on the write event, signalled when the last
 * reader or the writer leaves while writers wait.
 *
 * Two things keep waiting threads from being stranded or spinning: only the
 * last write release wakes anyone (a nested release leaves the writer in
 * place, so a signal then would only set readers spinning on a read event
 * that stays signalled while the writer keeps the semaphore), and readers
 * stop at their timeout even when their wait keeps succeeding.  And a write
 * request that gives up while the semaphore has no writer, leaving no writer
 * waiting, wakes the readers that a release handed over to it.
 */
#include <nelk/semaphore.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/time.h>

#include "internal/thread-hooks.h"
#include "generic/semrw-generic.h"

/*
 * Field access: written inside the critical section, read outside by the
 * ownership queries, hence relaxed atomics.
 */
template<typename T> static inline T rtSemRWGet(T const volatile &rField)
{
    return __atomic_load_n(&rField, __ATOMIC_RELAXED);
}

// T is deduced from both arguments, so the value must have exactly the field's type: a plain 0 for
// a uint32_t field deduces int and does not compile.
template<typename T> static inline void rtSemRWSet(T volatile &rField, T Value)
{
    __atomic_store_n(&rField, Value, __ATOMIC_RELAXED);
}

// The pointer test comes first so that the magic is not read through a null handle. The acquire
// load pairs with the release store at the end of creation: a thread that sees the magic also sees
// the initialised fields.
static inline bool rtSemRWIsValid(RTSEMRWINTERNAL *pThis)
{
    return RT_VALID_PTR(pThis) && __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTSEMRW_MAGIC;
}


RTDECL(int) RTSemRWCreate(PRTSEMRW phRWSem) RT_NOEXCEPT
{
    return RTSemRWCreateEx(phRWSem, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, "RTSemRW");
}

// Builds the two events and the critical section in turn; the nested ifs undo exactly what was
// built, in reverse order, when a later step fails. *phRWSem is written only on success. fFlags is
// checked against the valid mask and otherwise unused, as are the class, subclass and name.
RTDECL(int) RTSemRWCreateEx(PRTSEMRW phRWSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                            const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, uSubClass, pszNameFmt);
    if (fFlags & ~RTSEMRW_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    RTSEMRWINTERNAL *pThis = (RTSEMRWINTERNAL *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTSemEventCreateEx(&pThis->hWriteEvent, RTSEMEVENT_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, NULL);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreateEx(&pThis->hReadEvent, RTSEMEVENTMULTI_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, NULL);
        if (RT_SUCCESS(rc))
        {
            rc = RTCritSectInitEx(&pThis->CritSect, RTCRITSECT_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS,
                                  RTLOCKVAL_SUB_CLASS_NONE, NULL);
            if (RT_SUCCESS(rc))
            {
                // A new semaphore has no writer, so its read event starts signalled, and
                // fNeedResetReadEvent is set to match. The first writer then finds the flag and
                // resets the event; without the flag, readers would not block on it while that
                // writer is inside.
                rc = RTSemEventMultiSignal(pThis->hReadEvent);
                if (RT_SUCCESS(rc))
                {
                    pThis->u32Padding       = UINT32_C(0xa5a55a5a);
                    pThis->cReaders         = 0;
                    pThis->cWriteRecursions = 0;
                    pThis->cWriterReads     = 0;
                    pThis->cWritesWaiting   = 0;
                    pThis->hWriter          = NIL_RTNATIVETHREAD;
                    pThis->fNeedResetReadEvent = true;
                    // Stored last, with release order, because the validity check takes this value
                    // as proof that all other fields are ready.
                    __atomic_store_n(&pThis->u32Magic, RTSEMRW_MAGIC, __ATOMIC_RELEASE);
                    *phRWSem = pThis;
                    return VINF_SUCCESS;
                }
                RTCritSectDelete(&pThis->CritSect);
            }
            RTSemEventMultiDestroy(pThis->hReadEvent);
        }
        RTSemEventDestroy(pThis->hWriteEvent);
    }
    RTMemFree(pThis);
    return rc;
}

// Succeeds on NIL_RTSEMRW without doing anything. A semaphore held by readers or a writer is
// refused with VERR_SEM_BUSY and stays usable.
RTDECL(int) RTSemRWDestroy(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (pThis == NIL_RTSEMRW)
        return VINF_SUCCESS;
    if (!rtSemRWIsValid(pThis))
        return VERR_INVALID_HANDLE;

    // Tries instead of waiting: when another thread is inside the critical section the semaphore
    // is in use, and the caller gets VERR_SEM_BUSY at once.
    if (RT_FAILURE(RTCritSectTryEnter(&pThis->CritSect)))
        return VERR_SEM_BUSY;
    if (pThis->cReaders || pThis->cWriteRecursions)
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_SEM_BUSY;
    }
    __atomic_store_n(&pThis->u32Magic, RTSEMRW_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    rtSemRWSet(pThis->cReaders, UINT32_MAX);
    RTSEMEVENTMULTI hReadEvent = pThis->hReadEvent;
    pThis->hReadEvent = NIL_RTSEMEVENTMULTI;
    RTSemEventMultiDestroy(hReadEvent);
    RTSEMEVENT hWriteEvent = pThis->hWriteEvent;
    pThis->hWriteEvent = NIL_RTSEMEVENT;
    RTSemEventDestroy(hWriteEvent);
    // The section is still owned from the try above and has to be left before it can be deleted.
    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

/** Milliseconds since nsStart. */
static uint64_t rtSemRWElapsedMs(uint64_t nsStart)
{
    // The division drops fractions: 1999999 ns counts as 1 ms, so a timeout is not taken as
    // expired early.
    return (RTTimeNanoTS() - nsStart) / UINT64_C(1000000);
}

/** The next wait of a request with a finite timeout: the time left, or 1 ms when none is left. */
static RTMSINTERVAL rtSemRWNextWait(RTMSINTERVAL cMillies, uint64_t nsStart)
{
    if (cMillies == RT_INDEFINITE_WAIT)
        return RT_INDEFINITE_WAIT;
    uint64_t const msElapsed = rtSemRWElapsedMs(nsStart);
    if (msElapsed < 1)
        return cMillies;
    // With cMillies 100, 30 ms elapsed gives a wait of 70, and 100 or 120 elapsed gives 1. Testing
    // msElapsed < cMillies first keeps the unsigned subtraction from wrapping.
    return msElapsed < cMillies ? (RTMSINTERVAL)(cMillies - msElapsed) : 1;
}

// Shared body of the four read requests. Access is granted whenever there is no writer, even if
// writers are waiting; the writer itself gets in through cWriterReads; other threads wait on the
// read event and test again after each wake. A timeout of 0 never waits.
static int rtSemRWRequestRead(RTSEMRWINTERNAL *pThis, RTMSINTERVAL cMillies, bool fInterruptible)
{
    if (!rtSemRWIsValid(pThis))
        return VERR_INVALID_HANDLE;
    // The clock is read only for a finite, nonzero timeout, the one case that uses it. Reading it
    // before entering the critical section makes time spent getting in count against the timeout.
    uint64_t const nsStart = cMillies != 0 && cMillies != RT_INDEFINITE_WAIT ? RTTimeNanoTS() : 0;

    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    RTNATIVETHREAD const hWriter = pThis->hWriter;
    if (hWriter == NIL_RTNATIVETHREAD)
    {
        rtSemRWSet(pThis->cReaders, pThis->cReaders + 1);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    if (hWriter == hNativeSelf)
    {
        // The writer's reads are counted apart from cReaders, which stays 0 while a writer holds
        // the semaphore. A nested write request demands cReaders == 0, so counting them there
        // would block the writer on itself.
        rtSemRWSet(pThis->cWriterReads, pThis->cWriterReads + 1);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    RTCritSectLeave(&pThis->CritSect);
    if (cMillies == 0)
        return VERR_TIMEOUT;

    RTTHREAD const hThreadSelf = rtThreadHookSelf();
    for (;;)
    {
        RTMSINTERVAL const cMsWait = rtSemRWNextWait(cMillies, nsStart);
        // This call and the unblocked call below bracket the wait; the return code is examined
        // only after both, so no exit path leaves the thread marked as blocking.
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_RW_READ, false);
        rc = fInterruptible
           ? RTSemEventMultiWaitNoResume(pThis->hReadEvent, cMsWait)
           : RTSemEventMultiWait(pThis->hReadEvent, cMsWait);
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_RW_READ);
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            return rc;
        if (__atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) != RTSEMRW_MAGIC)
            return VERR_SEM_DESTROYED;

        int rc2 = RTCritSectEnter(&pThis->CritSect);
        if (RT_FAILURE(rc2))
            return rc2;
        // A wake is only a hint: another writer may have taken the semaphore between the signal
        // and this point. The test also runs after a timed-out wait, so a semaphore that became
        // free at the last moment is still granted.
        if (pThis->hWriter == NIL_RTNATIVETHREAD)
        {
            rtSemRWSet(pThis->cReaders, pThis->cReaders + 1);
            RTCritSectLeave(&pThis->CritSect);
            return VINF_SUCCESS;
        }
        RTCritSectLeave(&pThis->CritSect);
        if (rc == VERR_TIMEOUT)
            return VERR_TIMEOUT;
        // Reached when the wait succeeded but a writer got in first. With cMillies 50, a round
        // ending at 49 ms waits again and one ending at 50 ms returns.
        if (cMillies != RT_INDEFINITE_WAIT && rtSemRWElapsedMs(nsStart) >= cMillies)
            return VERR_TIMEOUT;
    }
}

RTDECL(int) RTSemRWRequestRead(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemRWRequestRead(hRWSem, cMillies, false);
}

// Uses the NoResume event wait; a failure status from it other than VERR_TIMEOUT is returned
// straight to the caller instead of starting another round.
RTDECL(int) RTSemRWRequestReadNoResume(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemRWRequestRead(hRWSem, cMillies, true);
}

RTDECL(int) RTSemRWRequestReadDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemRWRequestRead(hRWSem, cMillies, false);
}

RTDECL(int) RTSemRWRequestReadNoResumeDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                            RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemRWRequestRead(hRWSem, cMillies, true);
}

// Which counter drops depends on the writer: cReaders when there is none, cWriterReads when the
// caller is the writer. Readers are not recorded by thread, so without a writer only a zero count
// is detected as VERR_NOT_OWNER.
RTDECL(int) RTSemRWReleaseRead(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (!rtSemRWIsValid(pThis))
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;

    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    RTNATIVETHREAD const hWriter = pThis->hWriter;
    if (hWriter == NIL_RTNATIVETHREAD)
    {
        if (pThis->cReaders == 0)
            rc = VERR_NOT_OWNER;
        else
        {
            rtSemRWSet(pThis->cReaders, pThis->cReaders - 1);
            // Only the step to zero can let a writer in: going from 2 to 1 signals nothing, from 1
            // to 0 wakes one waiting writer.
            if (pThis->cReaders == 0 && pThis->cWritesWaiting > 0)
                rc = RTSemEventSignal(pThis->hWriteEvent);
        }
    }
    else if (hWriter == hNativeSelf)
    {
        if (pThis->cWriterReads == 0)
            rc = VERR_NOT_OWNER;
        else
            rtSemRWSet(pThis->cWriterReads, pThis->cWriterReads - 1);
    }
    else
        rc = VERR_NOT_OWNER;

    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

/** Takes write ownership; inside the critical section. */
static void rtSemRWTakeWrite(RTSEMRWINTERNAL *pThis, RTNATIVETHREAD hNativeSelf)
{
    // The flag mirrors the read event's signalled state. A nested acquisition finds it already
    // cleared, as does a writer that takes over from another writer, so the reset happens once for
    // each time the readers were let in.
    if (pThis->fNeedResetReadEvent)
    {
        pThis->fNeedResetReadEvent = false;
        RTSemEventMultiReset(pThis->hReadEvent);
    }
    rtSemRWSet(pThis->cWriteRecursions, pThis->cWriteRecursions + 1);
    rtSemRWSet(pThis->hWriter, hNativeSelf);
}

// Shared body of the four write requests. A thread that holds read access is itself counted in
// cReaders, so its write request cannot be granted until it releases that access: it times out, or
// waits without end on an indefinite timeout.
static int rtSemRWRequestWrite(RTSEMRWINTERNAL *pThis, RTMSINTERVAL cMillies, bool fInterruptible)
{
    if (!rtSemRWIsValid(pThis))
        return VERR_INVALID_HANDLE;
    uint64_t const nsStart = cMillies != 0 && cMillies != RT_INDEFINITE_WAIT ? RTTimeNanoTS() : 0;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;

    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    // A request that is able to wait lines up behind writers already waiting instead of overtaking
    // them. One with timeout 0 cannot line up, so it takes a free semaphore even when others wait.
    if (   pThis->cReaders == 0
        && (   pThis->hWriter == hNativeSelf
            || (pThis->hWriter == NIL_RTNATIVETHREAD && (pThis->cWritesWaiting == 0 || cMillies == 0))))
    {
        rtSemRWTakeWrite(pThis, hNativeSelf);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    // Counted in the same critical section as the failed test. Were it left in between, a release
    // could see no waiting writer, signal the readers instead, and leave this thread waiting with
    // nobody to wake it.
    if (cMillies != 0)
        rtSemRWSet(pThis->cWritesWaiting, pThis->cWritesWaiting + 1);
    RTCritSectLeave(&pThis->CritSect);
    if (cMillies == 0)
        return VERR_TIMEOUT;

    RTTHREAD const hThreadSelf = rtThreadHookSelf();
    for (;;)
    {
        RTMSINTERVAL const cMsWait = rtSemRWNextWait(cMillies, nsStart);
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_RW_WRITE, false);
        rc = fInterruptible
           ? RTSemEventWaitNoResume(pThis->hWriteEvent, cMsWait)
           : RTSemEventWait(pThis->hWriteEvent, cMsWait);
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_RW_WRITE);
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            break;
        if (__atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) != RTSEMRW_MAGIC)
        {
            rc = VERR_SEM_DESTROYED;
            break;
        }
        int rc2 = RTCritSectEnter(&pThis->CritSect);
        if (RT_FAILURE(rc2))
        {
            rc = rc2;
            break;
        }
        // The write event wakes one thread, but a reader or a polling writer may have got in since
        // the signal. The loop then waits again; whoever is inside signals anew on leaving,
        // because this thread is still counted in cWritesWaiting.
        if (   pThis->cReaders == 0
            && (pThis->hWriter == NIL_RTNATIVETHREAD || pThis->hWriter == hNativeSelf))
        {
            rtSemRWTakeWrite(pThis, hNativeSelf);
            rtSemRWSet(pThis->cWritesWaiting, pThis->cWritesWaiting - 1);
            RTCritSectLeave(&pThis->CritSect);
            return VINF_SUCCESS;
        }
        RTCritSectLeave(&pThis->CritSect);
        if (rc == VERR_TIMEOUT)
            break;
    }

    /* Give up: leave the waiting writers, and hand a free semaphore to the readers when no writer is left waiting. */
    if (   __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTSEMRW_MAGIC
        && RT_SUCCESS(RTCritSectEnter(&pThis->CritSect)))
    {
        rtSemRWSet(pThis->cWritesWaiting, pThis->cWritesWaiting - 1);
        // The last write release signalled only the write event because this request was counted,
        // so readers may still be asleep on a reset read event. If other writers still wait, the
        // next of them takes over and the readers are left for its release.
        if (   pThis->cWritesWaiting == 0
            && pThis->hWriter == NIL_RTNATIVETHREAD
            && !pThis->fNeedResetReadEvent)
        {
            RTSemEventMultiSignal(pThis->hReadEvent);
            pThis->fNeedResetReadEvent = true;
        }
        RTCritSectLeave(&pThis->CritSect);
    }
    return rc;
}

RTDECL(int) RTSemRWRequestWrite(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemRWRequestWrite(hRWSem, cMillies, false);
}

RTDECL(int) RTSemRWRequestWriteNoResume(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemRWRequestWrite(hRWSem, cMillies, true);
}

RTDECL(int) RTSemRWRequestWriteDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemRWRequestWrite(hRWSem, cMillies, false);
}

RTDECL(int) RTSemRWRequestWriteNoResumeDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                             RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemRWRequestWrite(hRWSem, cMillies, true);
}

// Only the owning thread may release. Nested levels just lower the count, from 3 to 2 for example;
// the last level clears the owner and picks whom to wake.
RTDECL(int) RTSemRWReleaseWrite(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (!rtSemRWIsValid(pThis))
        return VERR_INVALID_HANDLE;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->hWriter != rtThreadHookNativeSelf())
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_NOT_OWNER;
    }

    uint32_t const cWriteRecursions = pThis->cWriteRecursions - 1;
    if (cWriteRecursions > 0)
    {
        /* A nested level: the writer stays, nobody could get in. */
        rtSemRWSet(pThis->cWriteRecursions, cWriteRecursions);
        RTCritSectLeave(&pThis->CritSect);
        return VINF_SUCCESS;
    }
    // The writer must give back its read access before its last write level. Once hWriter is
    // cleared, a read release looks at cReaders and could no longer match those reads. Nothing has
    // been changed yet, so the caller still owns the semaphore and can retry.
    if (pThis->cWriterReads != 0)
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_WRONG_ORDER;
    }
    rtSemRWSet(pThis->cWriteRecursions, 0U);
    rtSemRWSet(pThis->hWriter, NIL_RTNATIVETHREAD);
    // Waiting writers go before waiting readers, which stay asleep on the reset read event. New
    // readers can still slip in ahead of the woken writer, since a read request looks only at
    // hWriter.
    if (pThis->cWritesWaiting)
        rc = RTSemEventSignal(pThis->hWriteEvent);
    else
    {
        rc = RTSemEventMultiSignal(pThis->hReadEvent);
        pThis->fNeedResetReadEvent = true;
    }
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

RTDECL(bool) RTSemRWIsWriteOwner(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (!rtSemRWIsValid(pThis))
        return false;
    // Reliable for the calling thread without the critical section: a thread's own id is stored
    // and cleared only by that thread.
    return rtSemRWGet(pThis->hWriter) == rtThreadHookNativeSelf();
}

// The writer counts as a read owner even with no read access taken. Individual readers are not
// recorded, so when some exist the answer cannot be known and the caller's fWannaHear is returned.
RTDECL(bool) RTSemRWIsReadOwner(RTSEMRW hRWSem, bool fWannaHear) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    if (!rtSemRWIsValid(pThis))
        return false;
    RTNATIVETHREAD const hWriter = rtSemRWGet(pThis->hWriter);
    if (hWriter == rtThreadHookNativeSelf())
        return true;
    if (hWriter != NIL_RTNATIVETHREAD)
        return false;
    return rtSemRWGet(pThis->cReaders) > 0 ? fWannaHear : false;
}

RTDECL(uint32_t) RTSemRWGetWriteRecursion(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    return rtSemRWIsValid(pThis) ? rtSemRWGet(pThis->cWriteRecursions) : 0;
}

RTDECL(uint32_t) RTSemRWGetWriterReadRecursion(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    return rtSemRWIsValid(pThis) ? rtSemRWGet(pThis->cWriterReads) : 0;
}

// A snapshot that may be outdated on return. It is 0 while a writer holds the semaphore, whose own
// reads are reported separately, and also 0 for an invalid handle.
RTDECL(uint32_t) RTSemRWGetReadCount(RTSEMRW hRWSem) RT_NOEXCEPT
{
    RTSEMRWINTERNAL *pThis = hRWSem;
    return rtSemRWIsValid(pThis) ? rtSemRWGet(pThis->cReaders) : 0;
}

// Has no effect: creation ignores the subclass as well, so there is no earlier value to report.
RTDECL(uint32_t) RTSemRWSetSubClass(RTSEMRW hRWSem, uint32_t uSubClass) RT_NOEXCEPT
{
    RT_NOREF(hRWSem, uSubClass);
    return 0;
}
