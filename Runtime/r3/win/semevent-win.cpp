/*
 * Event semaphores over Win32 auto-reset events: one signal releases one
 * waiter, and a signal with no waiter stays until the next wait takes it.
 * Also the resuming-wait helper that the event and mutex semaphores share.
 */
#include "r3/win/sem-win.h"

#include <nelk/mem.h>
#include <nelk/time.h>

#include "internal/thread-hooks.h"

#include <cstdlib>

// Makes the first attempt with the full time and calls pfnNoResume again only after
// VERR_INTERRUPTED; any other status, success or failure, goes straight back to the caller. A
// cMillies of 0 gets one attempt, and an interruption of it becomes VERR_TIMEOUT.
int rtSemWinWaitResume(int (*pfnNoResume)(void *pvSem, RTMSINTERVAL cMillies), void *pvSem, RTMSINTERVAL cMillies)
{
    int rc;
    if (cMillies == RT_INDEFINITE_WAIT)
    {
        // An indefinite wait has no time to count down, so the same cMillies is passed on every
        // round and no clock is read.
        do
            rc = pfnNoResume(pvSem, cMillies);
        while (rc == VERR_INTERRUPTED);
        return rc;
    }
    uint64_t const msStart = RTTimeMilliTS();
    rc = pfnNoResume(pvSem, cMillies);
    while (rc == VERR_INTERRUPTED)
    {
        // Measured from the one start time, so repeated interruptions cannot stretch the total.
        // With cMillies 100 and an interruption after 30 ms the next wait gets 70; an interruption
        // at 100 ms or later ends in VERR_TIMEOUT. The check also keeps the subtraction below from
        // wrapping.
        uint64_t const msElapsed = RTTimeMilliTS() - msStart;
        if (msElapsed >= cMillies)
            return VERR_TIMEOUT;
        rc = pfnNoResume(pvSem, (RTMSINTERVAL)(cMillies - msElapsed));
    }
    return rc;
}


RTDECL(int) RTSemEventCreate(PRTSEMEVENT phEventSem) RT_NOEXCEPT
{
    return RTSemEventCreateEx(phEventSem, 0, NIL_RTLOCKVALCLASS, NULL);
}

RTDECL(int) RTSemEventCreateEx(PRTSEMEVENT phEventSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                               const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, pszNameFmt);
    if (fFlags & ~RTSEMEVENT_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    // The flag picks the allocator, and the record must go back to the same one, both on the
    // failure path below and in RTSemEventDestroy.
    bool const fBootstrap = (fFlags & RTSEMEVENT_FLAGS_BOOTSTRAP_HACK) != 0;
    RTSEMEVENTINTERNAL *pThis = fBootstrap
                              ? (RTSEMEVENTINTERNAL *)std::malloc(sizeof(*pThis))
                              : (RTSEMEVENTINTERNAL *)RTMemAlloc(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;

    pThis->hev = CreateEventW(NULL, FALSE /*fManualReset*/, FALSE /*fInitialState*/, NULL);
    if (!pThis->hev)
    {
        // The status is taken before the record is freed, since freeing may change the thread's
        // last error.
        int rc = rtSemWinLastErrorStatus();
        if (fBootstrap)
            std::free(pThis);
        else
            RTMemFree(pThis);
        return rc;
    }
    // Kept because RTSemEventDestroy reads the bootstrap bit from it to choose between free and
    // RTMemFree.
    pThis->fFlags = fFlags;
    // Stored last, with release order, so that the handle and flags are written before the record
    // shows a live magic.
    __atomic_store_n(&pThis->u32Magic, RTSEMEVENT_MAGIC, __ATOMIC_RELEASE);
    *phEventSem = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTSemEventDestroy(RTSEMEVENT hEventSem) RT_NOEXCEPT
{
    RTSEMEVENTINTERNAL *pThis = hEventSem;
    if (pThis == NIL_RTSEMEVENT)
        return VINF_SUCCESS;
    if (!rtSemWinIsValid(pThis, RTSEMEVENT_MAGIC))
        return VERR_INVALID_HANDLE;
    uint32_t u32Magic = RTSEMEVENT_MAGIC;
    // Of several destroy calls that saw the live magic, only the one whose exchange succeeds goes
    // on to close the event.
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &u32Magic, RTSEMEVENT_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;

    if (!CloseHandle(pThis->hev))
        return rtSemWinLastErrorStatus();  /* the record is kept */
    if (pThis->fFlags & RTSEMEVENT_FLAGS_BOOTSTRAP_HACK)
        std::free(pThis);
    else
        RTMemFree(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTSemEventSignal(RTSEMEVENT hEventSem) RT_NOEXCEPT
{
    RTSEMEVENTINTERNAL *pThis = hEventSem;
    if (!rtSemWinIsValid(pThis, RTSEMEVENT_MAGIC))
        return VERR_INVALID_HANDLE;
    // Setting an event that is already set changes nothing, so two signals with no waiter between
    // them release one wait, not two.
    if (SetEvent(pThis->hev))
        return VINF_SUCCESS;
    return rtSemWinLastErrorStatus();
}

RTDECL(int) RTSemEventWaitNoResume(RTSEMEVENT hEventSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    RTSEMEVENTINTERNAL *pThis = hEventSem;
    if (!rtSemWinIsValid(pThis, RTSEMEVENT_MAGIC))
        return VERR_INVALID_HANDLE;

    RTTHREAD hThreadSelf = rtThreadHookSelf();
    rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_EVENT, true);
    // Being alertable, the wait also ends when an APC runs on this thread; that is the
    // WAIT_IO_COMPLETION which becomes VERR_INTERRUPTED.
    DWORD dwResult = WaitForSingleObjectEx(pThis->hev, cMillies, TRUE /*fAlertable*/);
    rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_EVENT);
    return rtSemWinWaitResultToStatus(dwResult);
}

// Gives the wait the void pointer signature that rtSemWinWaitResume calls through.
static int rtSemEventWaitNoResumeThunk(void *pvSem, RTMSINTERVAL cMillies)
{
    return RTSemEventWaitNoResume((RTSEMEVENT)pvSem, cMillies);
}

RTDECL(int) RTSemEventWait(RTSEMEVENT hEventSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemWinWaitResume(rtSemEventWaitNoResumeThunk, hEventSem, cMillies);
}

// Does nothing and does not check the handle; the add and remove forms below behave the same.
RTDECL(void) RTSemEventSetSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventSem, hThread);
}

RTDECL(void) RTSemEventAddSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventSem, hThread);
}

RTDECL(void) RTSemEventRemoveSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT
{
    RT_NOREF(hEventSem, hThread);
}
