/*
 * Recursive mutex semaphores over Win32 mutexes.  The runtime keeps the
 * owner's native id and the recursion count beside the Win32 mutex, so a
 * recursive request never enters the kernel-object wait; only the first
 * request waits and only the last release releases the Win32 mutex.
 *
 * When the owner thread ends while holding the mutex, the Win32 wait that
 * next takes it answers WAIT_ABANDONED.  That waiter then holds the Win32
 * mutex, but the record still names the dead owner; the request resets the
 * record and releases the Win32 mutex again before answering
 * VERR_SEM_OWNER_DIED, so the caller does not own the mutex and the mutex is
 * free for the next request instead of staying held for ever.
 */
#include "r3/win/sem-win.h"

#include <nelk/mem.h>

#include "internal/thread-hooks.h"

RTDECL(int) RTSemMutexCreate(PRTSEMMUTEX phMutexSem) RT_NOEXCEPT
{
    return RTSemMutexCreateEx(phMutexSem, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL);
}

RTDECL(int) RTSemMutexCreateEx(PRTSEMMUTEX phMutexSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                               const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, uSubClass, pszNameFmt);
    if (fFlags & ~RTSEMMUTEX_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    HANDLE hMtx = CreateMutexW(NULL, FALSE /*fInitialOwner*/, NULL);
    if (!hMtx)
        return rtSemWinLastErrorStatus();
    RTSEMMUTEXINTERNAL *pThis = (RTSEMMUTEXINTERNAL *)RTMemAlloc(sizeof(*pThis));
    if (!pThis)
    {
        CloseHandle(hMtx);
        return VERR_NO_MEMORY;
    }
    pThis->hMtx = hMtx;
    pThis->hNativeOwner = NIL_RTNATIVETHREAD;
    pThis->cRecursions = 0;
    __atomic_store_n(&pThis->u32Magic, RTSEMMUTEX_MAGIC, __ATOMIC_RELEASE);
    *phMutexSem = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTSemMutexDestroy(RTSEMMUTEX hMutexSem) RT_NOEXCEPT
{
    RTSEMMUTEXINTERNAL *pThis = hMutexSem;
    if (pThis == NIL_RTSEMMUTEX)
        return VINF_SUCCESS;
    if (!rtSemWinIsValid(pThis, RTSEMMUTEX_MAGIC))
        return VERR_INVALID_HANDLE;
    uint32_t u32Magic = RTSEMMUTEX_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &u32Magic, RTSEMMUTEX_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;

    HANDLE hMtx = __atomic_exchange_n(&pThis->hMtx, INVALID_HANDLE_VALUE, __ATOMIC_SEQ_CST);
    int rc = VINF_SUCCESS;
    if (!CloseHandle(hMtx))
        rc = rtSemWinLastErrorStatus();
    RTMemFree(pThis);
    return rc;
}

/*
 * The owner and the recursion count are written only by the thread that
 * holds the Win32 mutex, and the mutex's own wait and release order those
 * writes between successive owners; a thread that does not own the mutex
 * reads the owner only to find that it is not its own id (or, for
 * RTSemMutexIsOwned, as a snapshot).  Plain (relaxed) atomic stores are
 * therefore enough, and no bus-locked exchange is spent on them.
 */

/** Takes ownership after the Win32 wait gave the caller the mutex. */
static void rtSemMutexSetOwner(RTSEMMUTEXINTERNAL *pThis, RTNATIVETHREAD hNativeSelf)
{
    __atomic_store_n(&pThis->hNativeOwner, hNativeSelf, __ATOMIC_RELAXED);
    __atomic_store_n(&pThis->cRecursions, 1, __ATOMIC_RELAXED);
}

/** Gives up the record's ownership before the Win32 mutex is released. */
static void rtSemMutexClearOwner(RTSEMMUTEXINTERNAL *pThis)
{
    __atomic_store_n(&pThis->cRecursions, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&pThis->hNativeOwner, NIL_RTNATIVETHREAD, __ATOMIC_RELAXED);
}

static int rtSemMutexRequestNoResume(RTSEMMUTEXINTERNAL *pThis, RTMSINTERVAL cMillies)
{
    if (!rtSemWinIsValid(pThis, RTSEMMUTEX_MAGIC))
        return VERR_INVALID_HANDLE;
    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();

    /* Only the owner can find its own id here. */
    if (__atomic_load_n(&pThis->hNativeOwner, __ATOMIC_RELAXED) == hNativeSelf)
    {
        __atomic_store_n(&pThis->cRecursions, pThis->cRecursions + 1, __ATOMIC_RELAXED);
        return VINF_SUCCESS;
    }

    RTTHREAD hThreadSelf = rtThreadHookSelf();
    if (cMillies)
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_MUTEX, true);
    DWORD dwResult = WaitForSingleObjectEx(pThis->hMtx, cMillies, TRUE /*fAlertable*/);
    if (cMillies)
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_MUTEX);

    switch (dwResult)
    {
        case WAIT_OBJECT_0:
            rtSemMutexSetOwner(pThis, hNativeSelf);
            return VINF_SUCCESS;

        case WAIT_ABANDONED:
            /* The caller holds the Win32 mutex for the dead owner: clear the record and let it go. */
            rtSemMutexClearOwner(pThis);
            ReleaseMutex(pThis->hMtx);
            return VERR_SEM_OWNER_DIED;

        default:
            return rtSemWinWaitResultToStatus(dwResult);
    }
}

RTDECL(int) RTSemMutexRequestNoResume(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemMutexRequestNoResume(hMutexSem, cMillies);
}

RTDECL(int) RTSemMutexRequestNoResumeDebug(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                           RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemMutexRequestNoResume(hMutexSem, cMillies);
}

static int rtSemMutexRequestNoResumeThunk(void *pvSem, RTMSINTERVAL cMillies)
{
    return rtSemMutexRequestNoResume((RTSEMMUTEXINTERNAL *)pvSem, cMillies);
}

RTDECL(int) RTSemMutexRequest(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return rtSemWinWaitResume(rtSemMutexRequestNoResumeThunk, hMutexSem, cMillies);
}

RTDECL(int) RTSemMutexRequestDebug(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtSemWinWaitResume(rtSemMutexRequestNoResumeThunk, hMutexSem, cMillies);
}

RTDECL(int) RTSemMutexRelease(RTSEMMUTEX hMutexSem) RT_NOEXCEPT
{
    RTSEMMUTEXINTERNAL *pThis = hMutexSem;
    if (!rtSemWinIsValid(pThis, RTSEMMUTEX_MAGIC))
        return VERR_INVALID_HANDLE;
    if (__atomic_load_n(&pThis->hNativeOwner, __ATOMIC_RELAXED) != rtThreadHookNativeSelf())
        return VERR_NOT_OWNER;

    uint32_t const cRecursions = __atomic_load_n(&pThis->cRecursions, __ATOMIC_RELAXED);
    if (cRecursions >= 2)
    {
        __atomic_store_n(&pThis->cRecursions, cRecursions - 1, __ATOMIC_RELAXED);
        return VINF_SUCCESS;
    }
    rtSemMutexClearOwner(pThis);
    if (ReleaseMutex(pThis->hMtx))
        return VINF_SUCCESS;
    return rtSemWinLastErrorStatus();
}

RTDECL(bool) RTSemMutexIsOwned(RTSEMMUTEX hMutexSem) RT_NOEXCEPT
{
    RTSEMMUTEXINTERNAL *pThis = hMutexSem;
    if (!rtSemWinIsValid(pThis, RTSEMMUTEX_MAGIC))
        return false;
    return __atomic_load_n(&pThis->hNativeOwner, __ATOMIC_RELAXED) != NIL_RTNATIVETHREAD;
}

RTDECL(uint32_t) RTSemMutexSetSubClass(RTSEMMUTEX hMutexSem, uint32_t uSubClass) RT_NOEXCEPT
{
    RT_NOREF(hMutexSem, uSubClass);
    return 0;
}
