/*
 * Multiple-release event semaphores over Win32 manual-reset events: signalled
 * until reset, releasing every waiter.  The one wait (RTSemEventMultiWaitEx)
 * takes relative or absolute timeouts in milliseconds or nanoseconds, against
 * the system's interrupt-time clock, and resumes after interruptions until
 * its deadline when asked to.
 */
#include "r3/win/sem-win.h"

#include <nelk/mem.h>
#include <nelk/time.h>

#include "internal/thread-hooks.h"

/** The largest millisecond count a nanosecond timeout rounds to. */
#define RTSEMEVENTMULTI_MAX_NS_AS_MS    UINT64_C(18446744073709)

RTDECL(int) RTSemEventMultiCreate(PRTSEMEVENTMULTI phEventMultiSem) RT_NOEXCEPT
{
    return RTSemEventMultiCreateEx(phEventMultiSem, 0, NIL_RTLOCKVALCLASS, NULL);
}

RTDECL(int) RTSemEventMultiCreateEx(PRTSEMEVENTMULTI phEventMultiSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                                    const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, pszNameFmt);
    if (fFlags & ~RTSEMEVENTMULTI_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    RTSEMEVENTMULTIINTERNAL *pThis = (RTSEMEVENTMULTIINTERNAL *)RTMemAlloc(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    // Manual reset keeps the event set after a wait succeeds, so later waits return at once until
    // RTSemEventMultiReset.
    pThis->hev = CreateEventW(NULL, TRUE /*fManualReset*/, FALSE /*fInitialState*/, NULL);
    if (!pThis->hev)
    {
        // Read before RTMemFree, which may change the thread's last error.
        int rc = rtSemWinLastErrorStatus();
        RTMemFree(pThis);
        return rc;
    }
    // The release store comes after the handle is written, so a record with a live magic has its
    // event in place.
    __atomic_store_n(&pThis->u32Magic, RTSEMEVENTMULTI_MAGIC, __ATOMIC_RELEASE);
    *phEventMultiSem = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTSemEventMultiDestroy(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT
{
    RTSEMEVENTMULTIINTERNAL *pThis = hEventMultiSem;
    if (pThis == NIL_RTSEMEVENTMULTI)
        return VINF_SUCCESS;
    if (!rtSemWinIsValid(pThis, RTSEMEVENTMULTI_MAGIC))
        return VERR_INVALID_HANDLE;
    uint32_t u32Magic = RTSEMEVENTMULTI_MAGIC;
    // The exchange lets one destroy call through; another that passed the check above finds the
    // magic changed and gets VERR_INVALID_HANDLE.
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &u32Magic, RTSEMEVENTMULTI_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;
    if (!CloseHandle(pThis->hev))
        return rtSemWinLastErrorStatus();  /* the record is kept */
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTSemEventMultiSignal(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT
{
    RTSEMEVENTMULTIINTERNAL *pThis = hEventMultiSem;
    if (!rtSemWinIsValid(pThis, RTSEMEVENTMULTI_MAGIC))
        return VERR_INVALID_HANDLE;
    if (SetEvent(pThis->hev))
        return VINF_SUCCESS;
    return rtSemWinLastErrorStatus();
}

RTDECL(int) RTSemEventMultiReset(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT
{
    RTSEMEVENTMULTIINTERNAL *pThis = hEventMultiSem;
    if (!rtSemWinIsValid(pThis, RTSEMEVENTMULTI_MAGIC))
        return VERR_INVALID_HANDLE;
    // Affects later waits only: a thread whose wait the signal has already satisfied is not held
    // back.
    if (ResetEvent(pThis->hev))
        return VINF_SUCCESS;
    return rtSemWinLastErrorStatus();
}

/** Checks the wait flags: indefinite with one resume bit, or one kind, one unit and one resume bit. */
static bool rtSemEventMultiWaitFlagsAreValid(uint32_t fFlags)
{
    if (fFlags & ~RTSEMWAIT_FLAGS_VALID_MASK)
        return false;
    uint32_t const fResume = fFlags & (RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_NORESUME);
    // Comparing the masked pair with each single bit rejects both "neither" and "both"; the kind
    // and unit tests below work the same way.
    if (fResume != RTSEMWAIT_FLAGS_RESUME && fResume != RTSEMWAIT_FLAGS_NORESUME)
        return false;
    // Kind and unit bits are not examined here, because RTSemEventMultiWaitEx ignores uTimeout for
    // an indefinite wait.
    if (fFlags & RTSEMWAIT_FLAGS_INDEFINITE)
        return true;
    uint32_t const fKind = fFlags & (RTSEMWAIT_FLAGS_RELATIVE | RTSEMWAIT_FLAGS_ABSOLUTE);
    uint32_t const fUnit = fFlags & (RTSEMWAIT_FLAGS_NANOSECS | RTSEMWAIT_FLAGS_MILLISECS);
    return (fKind == RTSEMWAIT_FLAGS_RELATIVE || fKind == RTSEMWAIT_FLAGS_ABSOLUTE)
        && (fUnit == RTSEMWAIT_FLAGS_NANOSECS || fUnit == RTSEMWAIT_FLAGS_MILLISECS);
}

/** A Win32 wait for a millisecond count: INFINITE from 0xFFFFFFFF up. */
static DWORD rtSemEventMultiWin32Wait(uint64_t cMillies)
{
    // A plain cast would cut off the high bits: 0x100000005 ms would become a 5 ms wait. The
    // longest finite wait is 0xFFFFFFFE ms.
    return cMillies >= UINT64_C(0xffffffff) ? INFINITE : (DWORD)cMillies;
}

// Turns the timeout into a first Win32 wait and, where needed, a deadline in system milliseconds,
// then waits and repeats after interruptions if RTSEMWAIT_FLAGS_RESUME is set. Each repeat
// computes its wait from the deadline again, so interruptions do not lengthen the total.
RTDECL(int) RTSemEventMultiWaitEx(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout) RT_NOEXCEPT
{
    RTSEMEVENTMULTIINTERNAL *pThis = hEventMultiSem;
    if (!rtSemWinIsValid(pThis, RTSEMEVENTMULTI_MAGIC))
        return VERR_INVALID_HANDLE;
    if (!rtSemEventMultiWaitFlagsAreValid(fFlags))
        return VERR_INVALID_PARAMETER;

    /* The Win32 wait and the deadline (UINT64_MAX: never). */
    bool const fResume    = (fFlags & RTSEMWAIT_FLAGS_RESUME) != 0;
    // These defaults serve the indefinite wait as they stand. A relative wait without resume also
    // leaves the deadline alone, since only the resume loop reads it.
    uint64_t   msDeadline = UINT64_MAX;
    DWORD      dwWait     = INFINITE;
    if (!(fFlags & RTSEMWAIT_FLAGS_INDEFINITE))
    {
        uint64_t cMillies = uTimeout;
        // Rounds to the nearest millisecond: 1499999 ns gives 1 ms, 1500000 ns gives 2 ms, and
        // anything below 500000 ns gives 0, a mere poll. The comparison comes first because adding
        // 500000 to a larger value would wrap to a tiny timeout.
        if (fFlags & RTSEMWAIT_FLAGS_NANOSECS)
            cMillies = uTimeout > UINT64_MAX - UINT64_C(500000)
                     ? RTSEMEVENTMULTI_MAX_NS_AS_MS : (uTimeout + UINT64_C(500000)) / UINT64_C(1000000);
        if (fFlags & RTSEMWAIT_FLAGS_ABSOLUTE)
        {
            msDeadline = cMillies;
            uint64_t const msNow = RTTimeSystemMilliTS();
            // A deadline that has passed gives 0 rather than a wrapped difference, so the event is
            // still polled once and a set event still yields success. With a deadline of 5000 and
            // a clock of 4200 the wait is 800 ms.
            dwWait = rtSemEventMultiWin32Wait(msDeadline > msNow ? msDeadline - msNow : 0);
        }
        else
        {
            dwWait = rtSemEventMultiWin32Wait(cMillies);
            // Without resume there is a single wait and no use for a deadline, so the clock is not
            // read.
            if (fResume)
            {
                uint64_t const msNow = RTTimeSystemMilliTS();
                // Saturates instead of wrapping, as a wrapped sum would lie in the past and end
                // the wait at the first interruption. A clock of 1000 and a timeout of 50 give
                // 1050; an interruption at 1020 then leaves 30 ms.
                msDeadline = cMillies < UINT64_MAX - msNow ? msNow + cMillies : UINT64_MAX;
            }
        }
    }

    RTTHREAD hThreadSelf = rtThreadHookSelf();
    // The blocking state spans the whole resume loop, so the thread is reported blocked once,
    // however many interruptions occur.
    rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_EVENT_MULTI, true);
    DWORD dwResult = WaitForSingleObjectEx(pThis->hev, dwWait, TRUE /*fAlertable*/);
    if (fResume)
        while (dwResult == WAIT_IO_COMPLETION)
        {
            // A wait that is INFINITE, by request or because the count was too large, is repeated
            // unchanged without looking at the deadline.
            if (dwWait != INFINITE)
            {
                uint64_t const msNow = RTTimeSystemMilliTS();
                // Leaves dwResult at WAIT_IO_COMPLETION, which the code after the loop takes as
                // the sign that the deadline was reached. It also keeps the subtraction below from
                // wrapping.
                if (msNow >= msDeadline)
                    break;
                dwWait = rtSemEventMultiWin32Wait(msDeadline - msNow);
            }
            dwResult = WaitForSingleObjectEx(pThis->hev, dwWait, TRUE /*fAlertable*/);
        }
    rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_EVENT_MULTI);

    // With resume, the loop ends on this result only through its deadline break, hence
    // VERR_TIMEOUT. Without resume it is the plain interruption of the single wait.
    if (dwResult == WAIT_IO_COMPLETION)
        return fResume ? VERR_TIMEOUT : VERR_INTERRUPTED;
    return rtSemWinWaitResultToStatus(dwResult);
}

RTDECL(int) RTSemEventMultiWaitExDebug(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout,
                                       RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    // The caller's id and source position are dropped; the wait is the same as the plain form.
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return RTSemEventMultiWaitEx(hEventMultiSem, fFlags, uTimeout);
}

RTDECL(int) RTSemEventMultiWait(RTSEMEVENTMULTI hEventMultiSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    // The indefinite value is turned into a flag instead of being passed on as a millisecond
    // count; the 0 is not read in that case.
    if (cMillies == RT_INDEFINITE_WAIT)
        return RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0);
    return RTSemEventMultiWaitEx(hEventMultiSem,
                                 RTSEMWAIT_FLAGS_RESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_RELATIVE, cMillies);
}

RTDECL(int) RTSemEventMultiWaitNoResume(RTSEMEVENTMULTI hEventMultiSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    // Same translation as in RTSemEventMultiWait, but an interruption comes back to the caller as
    // VERR_INTERRUPTED.
    if (cMillies == RT_INDEFINITE_WAIT)
        return RTSemEventMultiWaitEx(hEventMultiSem, RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_INDEFINITE, 0);
    return RTSemEventMultiWaitEx(hEventMultiSem,
                                 RTSEMWAIT_FLAGS_NORESUME | RTSEMWAIT_FLAGS_MILLISECS | RTSEMWAIT_FLAGS_RELATIVE, cMillies);
}

// No signaller is recorded, here or in the add and remove forms below, and the handle is not
// checked.
RTDECL(void) RTSemEventMultiSetSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventMultiSem, hThread);
}

RTDECL(void) RTSemEventMultiAddSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventMultiSem, hThread);
}

RTDECL(void) RTSemEventMultiRemoveSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventMultiSem, hThread);
}
