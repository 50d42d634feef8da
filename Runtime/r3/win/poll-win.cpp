/*
 * Poll sets over pipe ends and sockets.  The set knows its members only
 * through three hooks per kind (the pipe and socket layers'): the native
 * object to wait on, arming before a wait (which may report events at once)
 * and disarming afterwards (which reports the ready events).  The wait itself
 * is one alertable WaitForMultipleObjectsEx over the members' wait handles.
 *
 * A set is guarded only by its busy flag, taken with a compare-exchange:
 * concurrent use of one set is refused with VERR_CONCURRENT_ACCESS, never
 * queued.  Entries of the same pipe end or socket may repeat under different
 * ids; the last of them carries the final-entry flag, which tells the socket
 * layer when to make its one event selection for all of them.
 */
#include <nelk/poll.h>

#include "internal/socket.h"
#include "r3/pipe-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <windows.h>

#include <cstring>

/** Live and dead magic of a set. */
#define RTPOLLSET_MAGIC         UINT32_C(0x19670307)
// This is the bitwise complement of the live magic, so a destroyed set can't match the check in
// rtPollSetValid.
#define RTPOLLSET_MAGIC_DEAD    UINT32_C(0xe698fcf8)
/** The arrays grow by this many entries. */
#define RTPOLLSET_GROW          32

/** One member of a set. */
struct RTPOLLSETHNDENT
{
    RTHANDLETYPE    enmType;
    // Unique within the set, since RTPollSetAdd refuses a repeat. UINT32_MAX is never stored.
    uint32_t        id;
    // Never zero, and within RTPOLL_EVT_VALID_MASK; both RTPollSetAdd and RTPollSetEventsChange
    // check this before storing it.
    uint32_t        fEvents;
    // Among the entries naming one pipe end or socket, exactly one has this set: the one with the
    // highest index. RTPollSetAdd and RTPollSetRemove move it as entries come and go.
    bool            fFinalEntry;
    union
    {
        RTPIPE      hPipe;
        RTSOCKET    hSocket;
        // Overlays the two handles so that entries can be compared and copied without looking at
        // their type.
        RTHCUINTPTR uInt;
    } u;
};

// The two arrays run in parallel: index i in one belongs to index i in the other, so every
// insertion or removal must change both. The counts and array contents are only touched with the
// busy flag held.
struct RTPOLLSETINTERNAL
{
    uint32_t            u32Magic;
    uint8_t volatile    fBusy;
    // Capacity of both arrays at once; it is raised only after both have grown.
    uint16_t            cHandlesAllocated;
    uint16_t            cHandles;
    // Kept apart from the entries because WaitForMultipleObjectsEx needs a plain contiguous array
    // of handles.
    HANDLE             *pahNative;
    RTPOLLSETHNDENT    *paHandles;
};

/** The set behind a handle when it is plausible and live. */
static RTPOLLSETINTERNAL *rtPollSetValid(RTPOLLSET hPollSet)
{
    RTPOLLSETINTERNAL *pThis = hPollSet;
    if (!RT_VALID_PTR(pThis) || pThis->u32Magic != RTPOLLSET_MAGIC)
        return nullptr;
    return pThis;
}

// Tries once and never spins. The exchange is the strong form, so a false result means that the
// flag really was taken. Acquire ordering makes the previous holder's changes to the set visible
// here.
static bool rtPollSetTryBusy(RTPOLLSETINTERNAL *pThis)
{
    uint8_t fExpected = 0;
    return __atomic_compare_exchange_n(&pThis->fBusy, &fExpected, (uint8_t)1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Must be called on each path out after a successful rtPollSetTryBusy, except in RTPollSetDestroy.
// The release store publishes the changes made while the flag was held.
static void rtPollSetUnbusy(RTPOLLSETINTERNAL *pThis)
{
    __atomic_store_n(&pThis->fBusy, (uint8_t)0, __ATOMIC_RELEASE);
}

/** Whether two entries name the same pipe end or socket. */
static bool rtPollSetSameHandle(RTPOLLSETHNDENT const *pA, RTPOLLSETHNDENT const *pB)
{
    // Comparing the types first matters, because a pipe and a socket could have the same handle
    // value.
    return pA->enmType == pB->enmType && pA->u.uInt == pB->u.uInt;
}

/** The index of the entry with the given id (scanning from the last), or -1. */
static int rtPollSetFind(RTPOLLSETINTERNAL *pThis, uint32_t id)
{
    for (int i = (int)pThis->cHandles - 1; i >= 0; i--)
        if (pThis->paHandles[i].id == id)
            return i;
    return -1;
}


// The zeroed allocation is already a valid empty set: not busy, no capacity and null arrays. The
// first RTPollSetAdd allocates the arrays by reallocating from null.
RTDECL(int) RTPollSetCreate(PRTPOLLSET phPollSet) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phPollSet))
        return VERR_INVALID_POINTER;
    RTPOLLSETINTERNAL *pThis = (RTPOLLSETINTERNAL *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = RTPOLLSET_MAGIC;
    *phPollSet = pThis;
    return VINF_SUCCESS;
}

// A nil set counts as success. A set that is being waited on is refused rather than torn down
// under the waiter. Member pipes and sockets are not closed, because the set holds only their
// handle values.
RTDECL(int) RTPollSetDestroy(RTPOLLSET hPollSet) RT_NOEXCEPT
{
    if (hPollSet == NIL_RTPOLLSET)
        return VINF_SUCCESS;
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;
    /* The busy flag stays taken: nobody may use the set from here on. */
    __atomic_store_n(&pThis->u32Magic, RTPOLLSET_MAGIC_DEAD, __ATOMIC_RELEASE);
    RTMemFree(pThis->pahNative);
    pThis->pahNative = nullptr;
    RTMemFree(pThis->paHandles);
    pThis->paHandles = nullptr;
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTPollSetAdd(RTPOLLSET hPollSet, PCRTHANDLE pHandle, uint32_t fEvents, uint32_t id) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (fEvents == 0 || (fEvents & ~RTPOLL_EVT_VALID_MASK) || id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    // A null handle pointer is accepted as nothing to add, but only after the events and id have
    // passed their checks.
    if (!pHandle)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pHandle))
        return VERR_INVALID_POINTER;
    if (pHandle->enmType <= RTHANDLETYPE_INVALID || pHandle->enmType >= RTHANDLETYPE_END)
        return VERR_INVALID_PARAMETER;

    /* Nil members add nothing; the kinds that cannot be waited on are refused. */
    RTPOLLSETHNDENT NewEnt;
    // Clears the whole union, so that uInt has no stray bytes if the handle written later is
    // narrower. rtPollSetSameHandle relies on that.
    std::memset(&NewEnt, 0, sizeof(NewEnt));
    NewEnt.enmType = pHandle->enmType;
    NewEnt.id      = id;
    NewEnt.fEvents = fEvents;
    HANDLE hNative = nullptr;
    int rc;
    switch (pHandle->enmType)
    {
        case RTHANDLETYPE_PIPE:
        {
            if (pHandle->u.hPipe == NIL_RTPIPE)
                return VINF_SUCCESS;
            NewEnt.u.hPipe = pHandle->u.hPipe;
            intptr_t hWait = 0;
            // The events are passed along, so the object to wait on may depend on them. This runs
            // before the busy flag is taken, which is why the returns up to here release nothing.
            rc = rtPipePollGetWaitHandle(pHandle->u.hPipe, fEvents, &hWait);
            hNative = (HANDLE)hWait;
            break;
        }
        case RTHANDLETYPE_SOCKET:
        {
            if (pHandle->u.hSocket == NIL_RTSOCKET)
                return VINF_SUCCESS;
            NewEnt.u.hSocket = pHandle->u.hSocket;
            void *pvWait = nullptr;
            rc = rtSocketPollGetWaitHandle(pHandle->u.hSocket, fEvents, &pvWait);
            hNative = (HANDLE)pvWait;
            break;
        }
        default:
            return VERR_POLL_HANDLE_NOT_POLLABLE;
    }
    if (RT_FAILURE(rc))
        return rc;

    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;

    int iPrev = -1;
    // One pass does two jobs. It looks through the whole set for a duplicate id, and it remembers
    // the highest index that names the same handle, since that entry currently has the final flag.
    for (int i = (int)pThis->cHandles - 1; i >= 0; i--)
    {
        if (pThis->paHandles[i].id == id)
        {
            rtPollSetUnbusy(pThis);
            return VERR_POLL_HANDLE_ID_EXISTS;
        }
        if (iPrev < 0 && rtPollSetSameHandle(&pThis->paHandles[i], &NewEnt))
            iPrev = i;
    }

    if (pThis->cHandles >= RTPOLL_SET_MAX)
        rc = VERR_POLL_SET_IS_FULL;
    else if (pThis->cHandles == pThis->cHandlesAllocated)
    {
        // Capacity goes from 0 to 32 to 64 and so on, with a reallocation only when the count has
        // reached it.
        uint16_t const cNew = (uint16_t)(pThis->cHandlesAllocated + RTPOLLSET_GROW);
        HANDLE *pahNew = (HANDLE *)RTMemRealloc(pThis->pahNative, cNew * sizeof(HANDLE));
        if (pahNew)
        {
            // Stored at once, because the old block is gone after a successful reallocation. If
            // the second one then fails, this array is merely larger than cHandlesAllocated says,
            // and the next add reallocates both again.
            pThis->pahNative = pahNew;
            RTPOLLSETHNDENT *paNew = (RTPOLLSETHNDENT *)RTMemRealloc(pThis->paHandles, cNew * sizeof(RTPOLLSETHNDENT));
            if (paNew)
            {
                pThis->paHandles = paNew;
                pThis->cHandlesAllocated = cNew;
            }
            else
                rc = VERR_NO_MEMORY;
        }
        else
            rc = VERR_NO_MEMORY;
    }
    // The set's entries and flags change only from here on, so a full set or failed allocation
    // leaves the membership as it was.
    if (RT_SUCCESS(rc))
    {
        uint16_t const i = pThis->cHandles;
        // The new entry goes last and therefore takes over the final flag. With socket A at index
        // 0 and pipe B at index 1, adding A again puts it at index 2 as final and clears the flag
        // at index 0.
        NewEnt.fFinalEntry = true;
        pThis->pahNative[i] = hNative;
        pThis->paHandles[i] = NewEnt;
        if (iPrev >= 0)
            pThis->paHandles[iPrev].fFinalEntry = false;
        pThis->cHandles = (uint16_t)(i + 1);
        rc = VINF_SUCCESS;
    }
    rtPollSetUnbusy(pThis);
    return rc;
}

RTDECL(int) RTPollSetRemove(RTPOLLSET hPollSet, uint32_t id) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;

    int rc = VERR_POLL_HANDLE_ID_NOT_FOUND;
    int const iEnt = rtPollSetFind(pThis, id);
    if (iEnt >= 0)
    {
        // A copy is needed because the move below overwrites this slot, while its handle and final
        // flag are still used afterwards.
        RTPOLLSETHNDENT const Removed = pThis->paHandles[iEnt];
        uint16_t const cAfter = (uint16_t)(pThis->cHandles - iEnt - 1);
        if (cAfter)
        {
            std::memmove(&pThis->paHandles[iEnt], &pThis->paHandles[iEnt + 1], cAfter * sizeof(RTPOLLSETHNDENT));
            std::memmove(&pThis->pahNative[iEnt], &pThis->pahNative[iEnt + 1], cAfter * sizeof(HANDLE));
        }
        pThis->cHandles--;
        // If the final entry goes, the nearest earlier one for the same handle inherits the flag.
        // Take A, B, A with the last one final: removing index 2 skips B at index 1 and marks
        // index 0. Entries below iEnt were not moved, so these indexes still hold. Removing a
        // non-final entry changes no flags.
        if (Removed.fFinalEntry)
            for (int i = iEnt - 1; i >= 0; i--)
                if (rtPollSetSameHandle(&pThis->paHandles[i], &Removed))
                {
                    pThis->paHandles[i].fFinalEntry = true;
                    break;
                }
        rc = VINF_SUCCESS;
    }
    rtPollSetUnbusy(pThis);
    return rc;
}

// The handle pointer may be null, in which case the call only tells whether the id is present.
RTDECL(int) RTPollSetQueryHandle(RTPOLLSET hPollSet, uint32_t id, PRTHANDLE pHandle) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (pHandle && !RT_VALID_PTR(pHandle))
        return VERR_INVALID_POINTER;
    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;

    int rc = VERR_POLL_HANDLE_ID_NOT_FOUND;
    int const iEnt = rtPollSetFind(pThis, id);
    if (iEnt >= 0)
    {
        if (pHandle)
        {
            pHandle->enmType = pThis->paHandles[iEnt].enmType;
            pHandle->u.uInt  = pThis->paHandles[iEnt].u.uInt;
        }
        rc = VINF_SUCCESS;
    }
    rtPollSetUnbusy(pThis);
    return rc;
}

// UINT32_MAX stands for failure, either an invalid set or one in use by another call, so callers
// must not take it for a count.
RTDECL(uint32_t) RTPollSetGetCount(RTPOLLSET hPollSet) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis || !rtPollSetTryBusy(pThis))
        return UINT32_MAX;
    uint32_t const cHandles = pThis->cHandles;
    rtPollSetUnbusy(pThis);
    return cHandles;
}

RTDECL(int) RTPollSetEventsChange(RTPOLLSET hPollSet, uint32_t id, uint32_t fEvents) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (id == UINT32_MAX || fEvents == 0 || (fEvents & ~RTPOLL_EVT_VALID_MASK))
        return VERR_INVALID_PARAMETER;
    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;

    int rc = VERR_POLL_HANDLE_ID_NOT_FOUND;
    int const iEnt = rtPollSetFind(pThis, id);
    if (iEnt >= 0)
    {
        // Arming and disarming both read this mask. The busy flag keeps it from changing between
        // the two within one wait.
        pThis->paHandles[iEnt].fEvents = fEvents;
        rc = VINF_SUCCESS;
    }
    rtPollSetUnbusy(pThis);
    return rc;
}


/*
 * Waiting.
 */

/** Arms one entry: its ready events, 0 when armed, UINT32_MAX for a busy or invalid member. */
static uint32_t rtPollArmOne(RTPOLLSETINTERNAL *pThis, RTPOLLSETHNDENT const *pEnt, bool fNoWait)
{
    switch (pEnt->enmType)
    {
        case RTHANDLETYPE_PIPE:
            return rtPipePollArm(pEnt->u.hPipe, pThis, pEnt->fEvents, pEnt->fFinalEntry, fNoWait);
        case RTHANDLETYPE_SOCKET:
            return rtSocketPollArm(pEnt->u.hSocket, pThis, pEnt->fEvents, pEnt->fFinalEntry, fNoWait);
        default:
            return UINT32_MAX;
    }
}

/** Disarms one entry: its ready events. */
static uint32_t rtPollDisarmOne(RTPOLLSETHNDENT const *pEnt, bool fHarvest)
{
    switch (pEnt->enmType)
    {
        case RTHANDLETYPE_PIPE:
            return rtPipePollDisarm(pEnt->u.hPipe, pEnt->fEvents, pEnt->fFinalEntry, fHarvest);
        case RTHANDLETYPE_SOCKET:
            return rtSocketPollDisarm(pEnt->u.hSocket, pEnt->fEvents, pEnt->fFinalEntry, fHarvest);
        default:
            return 0;
    }
}

/** One wait over the set; the busy flag is held by the caller. */
static int rtPollNoResumeWorker(RTPOLLSETINTERNAL *pThis, RTMSINTERVAL cMillies, uint32_t *pfEvents, uint32_t *pid)
{
    // Stays correct throughout the wait, since adding and removing need the busy flag that the
    // caller holds.
    uint32_t const cHandles = pThis->cHandles;
    if (cHandles == 0)
    {
        // With no members, nothing could ever end an endless wait, so it is refused. A finite wait
        // on an empty set is just a sleep that ends in a timeout.
        if (cMillies == RT_INDEFINITE_WAIT)
            return VERR_DEADLOCK;
        int rc = RTThreadSleep(cMillies);
        return RT_SUCCESS(rc) ? VERR_TIMEOUT : rc;
    }

    bool const fNoWait = cMillies == 0;
    // Arming goes in index order and stops at the first entry with events or an error, so lower
    // indexes take priority when several are ready.
    for (uint32_t i = 0; i < cHandles; i++)
    {
        uint32_t const fEvents = rtPollArmOne(pThis, &pThis->paHandles[i], fNoWait);
        if (fEvents != 0)
        {
            if (pid)
                *pid = pThis->paHandles[i].id;
            if (pfEvents)
                *pfEvents = fEvents;
            int const rc = fEvents == UINT32_MAX ? VERR_INTERNAL_ERROR_4 : VINF_SUCCESS;
            // Undoes the arming of the entries before this one, newest first: if index 2 reported,
            // indexes 1 and 0 are disarmed. The reporting entry itself is not, so an arm hook must
            // leave nothing armed when it returns nonzero. Without waiting, nothing is disarmed at
            // all, so the hooks must leave nothing armed then either.
            if (!fNoWait)
                while (i-- > 0)
                    rtPollDisarmOne(&pThis->paHandles[i], false /*fHarvest*/);
            return rc;
        }
    }
    // Every entry was asked and none had events, so a poll with zero timeout ends here without
    // touching the native handles.
    if (fNoWait)
    {
        if (pfEvents)
            *pfEvents = 0;
        return VERR_TIMEOUT;
    }

    // Any single handle ends the wait. Being alertable, it also ends when an asynchronous
    // procedure call is run on this thread, giving WAIT_IO_COMPLETION.
    DWORD const dwRc = WaitForMultipleObjectsEx(cHandles, pThis->pahNative, FALSE /*fWaitAll*/,
                                                cMillies == RT_INDEFINITE_WAIT ? INFINITE : cMillies, TRUE /*fAlertable*/);
    int rc;
    // A signalled handle is only a hint, so it starts out as an interruption. The disarm loop
    // below turns it into success if some entry really has events; otherwise the caller sees a
    // wake-up without a result.
    if (dwRc - WAIT_OBJECT_0 < cHandles || dwRc == WAIT_IO_COMPLETION)
        rc = VERR_INTERRUPTED;
    else if (dwRc == WAIT_TIMEOUT)
        rc = VERR_TIMEOUT;
    else if (dwRc == WAIT_FAILED)
        rc = RTErrConvertFromWin32(GetLastError());
    else
        rc = VERR_INTERNAL_ERROR_5;

    // Every entry was armed, so every one must be disarmed, whatever the wait returned. Only the
    // first with events is reported, and the rest are disarmed with harvesting off. Events found
    // here also override a timeout or a failed wait.
    bool fHarvest = true;
    for (uint32_t i = 0; i < cHandles; i++)
    {
        uint32_t const fEvents = rtPollDisarmOne(&pThis->paHandles[i], fHarvest);
        if (fHarvest && fEvents)
        {
            fHarvest = false;
            if (pid)
                *pid = pThis->paHandles[i].id;
            if (pfEvents)
                *pfEvents = fEvents;
            rc = VINF_SUCCESS;
        }
    }
    return rc;
}

/** Checks a set and takes its busy flag for a wait. */
static int rtPollSetEnterWait(RTPOLLSET hPollSet, RTPOLLSETINTERNAL **ppThis)
{
    RTPOLLSETINTERNAL *pThis = rtPollSetValid(hPollSet);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!rtPollSetTryBusy(pThis))
        return VERR_CONCURRENT_ACCESS;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

// Holds the busy flag across all retries, so the set can't be changed between two rounds.
// Interruptions are absorbed here, and the caller gets events, a timeout or an error.
RTDECL(int) RTPoll(RTPOLLSET hPollSet, RTMSINTERVAL cMillies, uint32_t *pfEvents, uint32_t *pid) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = nullptr;
    int rc = rtPollSetEnterWait(hPollSet, &pThis);
    if (RT_FAILURE(rc))
        return rc;

    // Neither case needs a clock: a zero timeout never blocks in the native wait, and an
    // indefinite one has no deadline.
    if (cMillies == 0 || cMillies == RT_INDEFINITE_WAIT)
    {
        do
            rc = rtPollNoResumeWorker(pThis, cMillies, pfEvents, pid);
        while (rc == VERR_INTERRUPTED);
    }
    else
    {
        uint64_t const msStart = RTTimeMilliTS();
        rc = rtPollNoResumeWorker(pThis, cMillies, pfEvents, pid);
        while (rc == VERR_INTERRUPTED)
        {
            // The elapsed time decides whether an interrupted wait goes another round. With
            // cMillies at 100, an interruption after 40 ms leads to a new wait, while one after
            // 120 ms is returned as a timeout.
            if (RTTimeMilliTS() - msStart >= cMillies)
            {
                rc = VERR_TIMEOUT;
                break;
            }
            rc = rtPollNoResumeWorker(pThis, cMillies, pfEvents, pid);
        }
    }
    rtPollSetUnbusy(pThis);
    return rc;
}

// Makes a single round and hands VERR_INTERRUPTED to the caller. That covers alertable wake-ups as
// well as signalled handles whose entries turned out to have no events.
RTDECL(int) RTPollNoResume(RTPOLLSET hPollSet, RTMSINTERVAL cMillies, uint32_t *pfEvents, uint32_t *pid) RT_NOEXCEPT
{
    RTPOLLSETINTERNAL *pThis = nullptr;
    int rc = rtPollSetEnterWait(hPollSet, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtPollNoResumeWorker(pThis, cMillies, pfEvents, pid);
    rtPollSetUnbusy(pThis);
    return rc;
}
