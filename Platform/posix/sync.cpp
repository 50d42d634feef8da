/*
 * Event and mutex objects of the platform layer: CreateEventW, SetEvent,
 * ResetEvent, CreateMutexW and ReleaseMutex, as kinds of the kernel-object
 * core (objects.h).
 *
 * An auto-reset event set with no waiter stays set until one wait takes it;
 * a manual-reset event releases every waiter and stays set.  A mutex is owned
 * by a thread state with a recursion count and sits on its owner's list of
 * owned mutexes; when the owner ends with the mutex still owned, the mutex is
 * abandoned and the next wait that takes it answers WAIT_ABANDONED.  Only
 * unnamed objects are provided.
 */
#include "objects.h"

#include <cstdlib>

/*
 * Events.
 */

struct PLATEVENT
{
    PLATOBJ     Core;
    bool        fManualReset;
    bool        fSignalled;
};

static bool platEventIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    return ((PLATEVENT *)pObj)->fSignalled;
}

static bool platEventConsume(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    PLATEVENT *pEvent = (PLATEVENT *)pObj;
    if (!pEvent->fManualReset)
        pEvent->fSignalled = false;
    return false;
}

static void platEventDestroy(PLATOBJ *pObj)
{
    std::free(pObj);
}

static const PLATOBJOPS g_EventOps =
{
    PLATOBJTYPE_EVENT, platEventIsSignalled, platEventConsume, nullptr, platEventDestroy
};

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, BOOL fInitialState, LPCWSTR pwszName)
{
    (void)pAttr;
    if (platFaultCheck("CreateEventW"))
        return nullptr;
    if (pwszName)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    PLATEVENT *pEvent = (PLATEVENT *)std::malloc(sizeof(*pEvent));
    if (!pEvent)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    platObjInit(&pEvent->Core, &g_EventOps);
    pEvent->fManualReset = fManualReset != FALSE;
    pEvent->fSignalled   = fInitialState != FALSE;
    HANDLE hEvent = platHandleInsert(&pEvent->Core);
    if (!hEvent)
    {
        std::free(pEvent);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return hEvent;
}

/** Sets or clears an event's state. */
static BOOL platEventSetState(HANDLE hEvent, bool fSignalled)
{
    platDispatcherLock();
    PLATEVENT *pEvent = (PLATEVENT *)platHandleLookupLocked(hEvent, PLATOBJTYPE_EVENT);
    if (!pEvent)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pEvent->fSignalled = fSignalled;
    if (fSignalled)
        platObjSignalledLocked(&pEvent->Core);
    platDispatcherUnlock();
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    if (platFaultCheck("SetEvent"))
        return FALSE;
    return platEventSetState(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    if (platFaultCheck("ResetEvent"))
        return FALSE;
    return platEventSetState(hEvent, false);
}


/*
 * Mutexes.
 */

struct PLATMUTEX
{
    PLATOBJ     Core;
    /** The owner, or null when free. */
    PLATTHREAD *pOwner;
    uint32_t    cRecursion;
    /** The last owner ended without releasing it; the next taker hears of it. */
    bool        fAbandoned;
    /** Links in the owner's list of owned mutexes. */
    PLATMUTEX  *pNextOwned;
    PLATMUTEX  *pPrevOwned;
};

static void platMutexSetOwnerLocked(PLATMUTEX *pMutex, PLATTHREAD *pThread)
{
    pMutex->pOwner = pThread;
    pMutex->cRecursion = 1;
    pMutex->pPrevOwned = nullptr;
    pMutex->pNextOwned = pThread->pOwnedMutexes;
    if (pThread->pOwnedMutexes)
        pThread->pOwnedMutexes->pPrevOwned = pMutex;
    pThread->pOwnedMutexes = pMutex;
}

static void platMutexClearOwnerLocked(PLATMUTEX *pMutex)
{
    PLATTHREAD *pOwner = pMutex->pOwner;
    if (pMutex->pPrevOwned)
        pMutex->pPrevOwned->pNextOwned = pMutex->pNextOwned;
    else
        pOwner->pOwnedMutexes = pMutex->pNextOwned;
    if (pMutex->pNextOwned)
        pMutex->pNextOwned->pPrevOwned = pMutex->pPrevOwned;
    pMutex->pNextOwned = pMutex->pPrevOwned = nullptr;
    pMutex->pOwner = nullptr;
    pMutex->cRecursion = 0;
}

static bool platMutexIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    PLATMUTEX *pMutex = (PLATMUTEX *)pObj;
    return pMutex->pOwner == nullptr || pMutex->pOwner == pThread;
}

static bool platMutexConsume(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    PLATMUTEX *pMutex = (PLATMUTEX *)pObj;
    if (pMutex->pOwner == pThread)
    {
        pMutex->cRecursion++;
        return false;
    }
    platMutexSetOwnerLocked(pMutex, pThread);
    bool const fAbandoned = pMutex->fAbandoned;
    pMutex->fAbandoned = false;
    return fAbandoned;
}

static void platMutexDetachLocked(PLATOBJ *pObj)
{
    PLATMUTEX *pMutex = (PLATMUTEX *)pObj;
    if (pMutex->pOwner)
        platMutexClearOwnerLocked(pMutex);
}

static void platMutexDestroy(PLATOBJ *pObj)
{
    std::free(pObj);
}

static const PLATOBJOPS g_MutexOps =
{
    PLATOBJTYPE_MUTEX, platMutexIsSignalled, platMutexConsume, platMutexDetachLocked, platMutexDestroy
};

void platMutexAbandonAllLocked(PLATTHREAD *pThread)
{
    while (PLATMUTEX *pMutex = pThread->pOwnedMutexes)
    {
        platMutexClearOwnerLocked(pMutex);
        pMutex->fAbandoned = true;
        platObjSignalledLocked(&pMutex->Core);
    }
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES pAttr, BOOL fInitialOwner, LPCWSTR pwszName)
{
    (void)pAttr;
    if (platFaultCheck("CreateMutexW"))
        return nullptr;
    if (pwszName)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    PLATTHREAD *pSelf = platThreadSelf();
    PLATMUTEX  *pMutex = pSelf ? (PLATMUTEX *)std::calloc(1, sizeof(*pMutex)) : nullptr;
    if (!pMutex)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    platObjInit(&pMutex->Core, &g_MutexOps);

    platDispatcherLock();
    if (fInitialOwner)
        platMutexSetOwnerLocked(pMutex, pSelf);
    HANDLE hMutex = platHandleInsertLocked(&pMutex->Core);
    if (!hMutex && fInitialOwner)
        platMutexClearOwnerLocked(pMutex);
    platDispatcherUnlock();
    if (!hMutex)
    {
        std::free(pMutex);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return hMutex;
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    if (platFaultCheck("ReleaseMutex"))
        return FALSE;
    PLATTHREAD *pSelf = platThreadSelf();
    platDispatcherLock();
    PLATMUTEX *pMutex = (PLATMUTEX *)platHandleLookupLocked(hMutex, PLATOBJTYPE_MUTEX);
    if (!pMutex)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!pSelf || pMutex->pOwner != pSelf)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--pMutex->cRecursion == 0)
    {
        platMutexClearOwnerLocked(pMutex);
        platObjSignalledLocked(&pMutex->Core);
    }
    platDispatcherUnlock();
    return TRUE;
}
