/*
 * The wait core of the platform layer: the dispatcher lock, the per-thread
 * state (wait state, queued calls, owned mutexes), WaitForSingleObject(Ex),
 * WaitForMultipleObjects(Ex), Sleep, SleepEx and QueueUserAPC.
 *
 * A waiting thread links one wait block per object into the objects' waiter
 * lists and sleeps on its own condition variable under the dispatcher lock.
 * Whoever makes an object signalled (objects.h) satisfies the waits it can,
 * oldest first, on behalf of the waiters, so a waiter never wakes to find its
 * object taken by someone else.  A queued call to a thread in an alertable
 * wait ends that wait; the calls run on the waiting thread, outside the lock,
 * before the wait answers WAIT_IO_COMPLETION.  Thread end (a pthread key
 * destructor, so every thread that ever used the layer is seen) first calls
 * the library's entry point with DLL_THREAD_DETACH, as a loader would, then
 * frees the thread's TLS values, abandons its mutexes and signals its thread
 * object with the exit code.  Live threads stand in a list (by id) under
 * their own lock, taken inside the dispatcher lock where both are needed.
 */
#include "objects.h"
#include "pipe.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <unistd.h>

/* The library's entry point, when it has one. */
#pragma weak DllMain

static pthread_mutex_t  g_DispatcherLock = PTHREAD_MUTEX_INITIALIZER;
/** Guards the live-thread list; nests inside the dispatcher lock. */
static pthread_mutex_t  g_LiveLock = PTHREAD_MUTEX_INITIALIZER;
static PLATTHREAD      *g_pLiveHead = nullptr;
static pthread_once_t   g_ThreadKeyOnce = PTHREAD_ONCE_INIT;
static pthread_key_t    g_ThreadKey;
/** The calling thread's state (initial-exec: one load, no TLS lookup call). */
static thread_local PLATTHREAD *t_pThread __attribute__((tls_model("initial-exec"))) = nullptr;


/*
 * Wake-ups of satisfied waiters are delivered after the dispatcher lock is
 * left: a waiter woken while the waker still holds the lock would at once
 * block on that lock and need a second wake-up.  The lock holder notes the
 * threads to wake (each note counted on the thread, so that its state is not
 * freed before the wake-up is delivered) and platDispatcherUnlock delivers
 * them.  A waiter that meanwhile found its wait satisfied and began another
 * only sees a spurious wake-up, which every wait loop absorbs.
 */

/** Most wake-ups one holder of the lock defers; beyond that they go at once. */
#define PLAT_DEFERRED_WAKES_MAX 8
static thread_local PLATTHREAD *t_apWakes[PLAT_DEFERRED_WAKES_MAX] __attribute__((tls_model("initial-exec")));
static thread_local unsigned    t_cWakes __attribute__((tls_model("initial-exec"))) = 0;

/** Wakes a thread whose wait was satisfied, once the lock is left.  Dispatcher lock held. */
static void platThreadWakeLocked(PLATTHREAD *pThread)
{
    if (t_cWakes < PLAT_DEFERRED_WAKES_MAX)
    {
        __atomic_add_fetch(&pThread->cWakesInFlight, 1, __ATOMIC_RELAXED);
        t_apWakes[t_cWakes++] = pThread;
    }
    else
        pthread_cond_signal(&pThread->Cond);
}

/** Wakes the given threads and drops the counts that kept their states alive. */
static void platThreadWakeDeferred(PLATTHREAD * const *papThreads, unsigned cThreads)
{
    for (unsigned i = 0; i < cThreads; i++)
    {
        pthread_cond_signal(&papThreads[i]->Cond);
        __atomic_sub_fetch(&papThreads[i]->cWakesInFlight, 1, __ATOMIC_RELEASE);
    }
}

void platDispatcherLock(void)
{
    pthread_mutex_lock(&g_DispatcherLock);
}

void platDispatcherUnlock(void)
{
    unsigned const cWakes = t_cWakes;
    if (__builtin_expect(cWakes == 0, 1))
    {
        pthread_mutex_unlock(&g_DispatcherLock);
        return;
    }
    PLATTHREAD *apWakes[PLAT_DEFERRED_WAKES_MAX];
    for (unsigned i = 0; i < cWakes; i++)
        apWakes[i] = t_apWakes[i];
    t_cWakes = 0;
    pthread_mutex_unlock(&g_DispatcherLock);
    platThreadWakeDeferred(apWakes, cWakes);
}

/** Delivers the deferred wake-ups while keeping the lock (before waiting on it). */
static void platThreadWakeDeferredLocked(void)
{
    unsigned const cWakes = t_cWakes;
    t_cWakes = 0;
    platThreadWakeDeferred(t_apWakes, cWakes);
}

/*
 * Fork: the tables are process memory, so a forked child keeps every handle
 * value; holding the dispatcher and live-thread locks across the fork keeps
 * them consistent for the child.
 */
static void platForkPrepare(void)
{
    pthread_mutex_lock(&g_DispatcherLock);
    pthread_mutex_lock(&g_LiveLock);
}

static void platForkRelease(void)
{
    pthread_mutex_unlock(&g_LiveLock);
    pthread_mutex_unlock(&g_DispatcherLock);
}

/* The child's only thread is the forking one: wake-ups that other threads of the
   parent were about to deliver to it never come. */
static void platForkChild(void)
{
    if (t_pThread)
        __atomic_store_n(&t_pThread->cWakesInFlight, 0, __ATOMIC_RELAXED);
    platForkRelease();
}

static int const g_rcForkHandlers = pthread_atfork(platForkPrepare, platForkRelease, platForkChild);


/*
 * Objects.
 */

void platObjInit(PLATOBJ *pObj, const PLATOBJOPS *pOps)
{
    pObj->pOps = pOps;
    pObj->cRefs = 1;
    pObj->Waiters.pNext = &pObj->Waiters;
    pObj->Waiters.pPrev = &pObj->Waiters;
    pObj->Waiters.pObj = pObj;
    pObj->Waiters.pWait = nullptr;
}

PLATOBJ *platObjReleaseLocked(PLATOBJ *pObj)
{
    if (--pObj->cRefs != 0)
        return nullptr;
    if (pObj->pOps->pfnDetachLocked)
        pObj->pOps->pfnDetachLocked(pObj);
    return pObj;
}

void platObjRelease(PLATOBJ *pObj)
{
    platDispatcherLock();
    PLATOBJ *pDestroy = platObjReleaseLocked(pObj);
    platDispatcherUnlock();
    if (pDestroy)
        pDestroy->pOps->pfnDestroy(pDestroy);
}

static void platWaitUnlinkBlocks(PLATWAIT *pWait)
{
    for (DWORD i = 0; i < pWait->cObjs; i++)
    {
        PLATWAITBLOCK *pBlock = &pWait->paBlocks[i];
        pBlock->pPrev->pNext = pBlock->pNext;
        pBlock->pNext->pPrev = pBlock->pPrev;
        pBlock->pNext = pBlock->pPrev = pBlock;
    }
}

/**
 * Satisfies the wait when its objects allow it, consuming them (an auto-reset
 * event clears, a mutex is owned).  Dispatcher lock held.
 */
static bool platWaitTrySatisfy(PLATWAIT *pWait)
{
    PLATTHREAD *pThread = pWait->pThread;
    if (pWait->fWaitAll)
    {
        for (DWORD i = 0; i < pWait->cObjs; i++)
        {
            PLATOBJ *pObj = pWait->paBlocks[i].pObj;
            if (!pObj->pOps->pfnIsSignalled(pObj, pThread))
                return false;
        }
        DWORD iAbandoned = MAXDWORD;
        for (DWORD i = 0; i < pWait->cObjs; i++)
        {
            PLATOBJ *pObj = pWait->paBlocks[i].pObj;
            if (pObj->pOps->pfnConsume(pObj, pThread) && iAbandoned == MAXDWORD)
                iAbandoned = i;
        }
        pWait->dwResult = iAbandoned == MAXDWORD ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + iAbandoned;
        return true;
    }
    for (DWORD i = 0; i < pWait->cObjs; i++)
    {
        PLATOBJ *pObj = pWait->paBlocks[i].pObj;
        if (pObj->pOps->pfnIsSignalled(pObj, pThread))
        {
            pWait->dwResult = pObj->pOps->pfnConsume(pObj, pThread) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
            return true;
        }
    }
    return false;
}

void platObjSignalledLocked(PLATOBJ *pObj)
{
    PLATWAITBLOCK *pBlock = pObj->Waiters.pNext;
    while (pBlock != &pObj->Waiters)
    {
        PLATWAITBLOCK *pNext = pBlock->pNext;
        PLATWAIT      *pWait = pBlock->pWait;
        if (   pWait->enmState == PLATWAITSTATE_WAITING
            && pObj->pOps->pfnIsSignalled(pObj, pWait->pThread)
            && platWaitTrySatisfy(pWait))
        {
            /* The wait's other blocks leave their lists; step past any of them in this one. */
            while (pNext != &pObj->Waiters && pNext->pWait == pWait)
                pNext = pNext->pNext;
            platWaitUnlinkBlocks(pWait);
            pWait->enmState = PLATWAITSTATE_SATISFIED;
            platThreadWakeLocked(pWait->pThread);
        }
        pBlock = pNext;
    }
}


/*
 * Thread state.
 */

static void platThreadEnd(void *pvThread);

static void platThreadKeyInit(void)
{
    pthread_key_create(&g_ThreadKey, platThreadEnd);
}

/** A fresh thread state for the thread with the given id. */
static PLATTHREAD *platThreadNew(DWORD idThread)
{
    pthread_once(&g_ThreadKeyOnce, platThreadKeyInit);
    PLATTHREAD *pThread = (PLATTHREAD *)std::calloc(1, sizeof(*pThread));
    if (!pThread)
        return nullptr;
    pthread_condattr_t CondAttr;
    pthread_condattr_init(&CondAttr);
    pthread_condattr_setclock(&CondAttr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&pThread->Cond, &CondAttr);
    pthread_condattr_destroy(&CondAttr);
    if (rc != 0)
    {
        std::free(pThread);
        return nullptr;
    }
    pThread->idThread = idThread;
    return pThread;
}

PLATTHREAD *platThreadAlloc(void)
{
    return platThreadNew(platThreadIdAssign());
}

void platThreadAttach(PLATTHREAD *pThread)
{
    platThreadIdAdopt(pThread->idThread);
    pThread->hPThread = pthread_self();
    pThread->uCreationTime = platFileTimeNow();
    t_pThread = pThread;
    pthread_setspecific(g_ThreadKey, pThread);

    /* Join the live list; what was set on the thread before it ran applies now. */
    pthread_mutex_lock(&g_LiveLock);
    __atomic_store_n(&pThread->tid, gettid(), __ATOMIC_RELEASE);
    pThread->pLivePrev = nullptr;
    pThread->pLiveNext = g_pLiveHead;
    if (g_pLiveHead)
        g_pLiveHead->pLivePrev = pThread;
    g_pLiveHead = pThread;
    if (pThread->fPendingAffinity)
        platThreadApplyAffinity(0, pThread->fPendingAffinity);
    pThread->fPendingAffinity = 0;
    if (pThread->iPriority)
        platThreadApplyPriority(0, pThread->iPriority);
    pthread_mutex_unlock(&g_LiveLock);
}

void platThreadLiveLock(void)
{
    pthread_mutex_lock(&g_LiveLock);
}

void platThreadLiveUnlock(void)
{
    pthread_mutex_unlock(&g_LiveLock);
}

PLATTHREAD *platThreadByIdLocked(DWORD idThread)
{
    pthread_mutex_lock(&g_LiveLock);
    PLATTHREAD *pThread = g_pLiveHead;
    while (pThread && pThread->idThread != idThread)
        pThread = pThread->pLiveNext;
    pthread_mutex_unlock(&g_LiveLock);
    return pThread;
}

PLATTHREAD *platThreadFromHandleLocked(HANDLE hThread)
{
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)platHandleLookupLocked(hThread, PLATOBJTYPE_THREAD);
    return pThreadObj ? pThreadObj->pThread : nullptr;
}

uint64_t platFileTimeNow(void)
{
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    return (uint64_t)Now.tv_sec * 10000000U + (uint64_t)Now.tv_nsec / 100U + UINT64_C(116444736000000000);
}

void platThreadFree(PLATTHREAD *pThread)
{
    /* A thread that satisfied this thread's last wait may still be about to wake it. */
    while (__atomic_load_n(&pThread->cWakesInFlight, __ATOMIC_ACQUIRE) != 0)
        sched_yield();
    pthread_cond_destroy(&pThread->Cond);
    std::free(pThread);
}

PLATTHREAD *platThreadSelf(void)
{
    PLATTHREAD *pThread = t_pThread;
    if (__builtin_expect(pThread != nullptr, 1))
        return pThread;
    pThread = platThreadNew(GetCurrentThreadId());
    if (pThread)
        platThreadAttach(pThread);
    return pThread;
}

/** Thread end: abandons the thread's mutexes, signals its thread object, drops its queued calls. */
static void platThreadEnd(void *pvThread)
{
    PLATTHREAD *pThread = (PLATTHREAD *)pvThread;
    PLATOBJ    *pDestroy = nullptr;

    /* The thread is still whole here: its slots, waits and id all work. */
    if (DllMain)
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    platTlsThreadEnd();

    platDispatcherLock();
    pthread_mutex_lock(&g_LiveLock);
    if (pThread->pLivePrev)
        pThread->pLivePrev->pLiveNext = pThread->pLiveNext;
    else if (g_pLiveHead == pThread)
        g_pLiveHead = pThread->pLiveNext;
    if (pThread->pLiveNext)
        pThread->pLiveNext->pLivePrev = pThread->pLivePrev;
    pThread->pLiveNext = pThread->pLivePrev = nullptr;
    pthread_mutex_unlock(&g_LiveLock);
    platMutexAbandonAllLocked(pThread);
    PLATAPC *pApc = pThread->pApcHead;
    pThread->pApcHead = pThread->pApcTail = nullptr;
    if (PLATTHREADOBJ *pThreadObj = pThread->pThreadObj)
    {
        pThread->pThreadObj = nullptr;
        pThreadObj->dwExitCode    = pThread->dwExitCode;
        pThreadObj->uCreationTime = pThread->uCreationTime;
        pThreadObj->uExitTime     = platFileTimeNow();
        platThreadObjTerminatedLocked(pThreadObj);
        pDestroy = platObjReleaseLocked(&pThreadObj->Core);
    }
    platDispatcherUnlock();

    if (pDestroy)
        pDestroy->pOps->pfnDestroy(pDestroy);
    while (pApc)
    {
        PLATAPC *pNext = pApc->pNext;
        std::free(pApc);
        pApc = pNext;
    }
    if (t_pThread == pThread)
        t_pThread = nullptr;
    platThreadFree(pThread);
}


/*
 * Queued calls.
 */

/** Runs every call queued to the calling thread, including ones queued meanwhile. */
static void platRunApcs(PLATTHREAD *pSelf)
{
    for (;;)
    {
        platDispatcherLock();
        PLATAPC *pApc = pSelf->pApcHead;
        pSelf->pApcHead = pSelf->pApcTail = nullptr;
        platDispatcherUnlock();
        if (!pApc)
            return;
        while (pApc)
        {
            PLATAPC *pNext = pApc->pNext;
            pApc->pfnApc(pApc->uData);
            std::free(pApc);
            pApc = pNext;
        }
    }
}

DWORD WINAPI QueueUserAPC(PAPCFUNC pfnApc, HANDLE hThread, ULONG_PTR uData)
{
    if (platFaultCheck("QueueUserAPC"))
        return 0;
    if (!pfnApc)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PLATAPC *pApc = (PLATAPC *)std::malloc(sizeof(*pApc));
    if (!pApc)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    pApc->pNext = nullptr;
    pApc->pfnApc = pfnApc;
    pApc->uData = uData;

    platDispatcherLock();
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)platHandleLookupLocked(hThread, PLATOBJTYPE_THREAD);
    PLATTHREAD    *pThread = pThreadObj ? pThreadObj->pThread : nullptr;
    if (!pThread)
    {
        platDispatcherUnlock();
        std::free(pApc);
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (pThread->pApcTail)
        pThread->pApcTail->pNext = pApc;
    else
        pThread->pApcHead = pApc;
    pThread->pApcTail = pApc;
    PLATWAIT *pWait = pThread->pWait;
    if (pWait && pWait->fAlertable && pWait->enmState == PLATWAITSTATE_WAITING)
    {
        pWait->enmState = PLATWAITSTATE_ALERTED;
        pthread_cond_signal(&pThread->Cond);
    }
    platDispatcherUnlock();
    return 1;
}


/*
 * Waiting.
 */

/** The absolute CLOCK_MONOTONIC time cMillies from now. */
static struct timespec platDeadlineFromNow(DWORD cMillies)
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    Now.tv_sec  += cMillies / 1000;
    Now.tv_nsec += (long)(cMillies % 1000) * 1000000L;
    if (Now.tv_nsec >= 1000000000L)
    {
        Now.tv_sec  += 1;
        Now.tv_nsec -= 1000000000L;
    }
    return Now;
}

/**
 * The one wait over 0 to MAXIMUM_WAIT_OBJECTS handles (none: an alertable or
 * plain sleep).  Returns the Win32 wait result; WAIT_FAILED with the last error.
 */
static DWORD platWaitCore(DWORD cHandles, const HANDLE *pahHandles, bool fWaitAll, DWORD cMillies, bool fAlertable)
{
    if (cHandles > MAXIMUM_WAIT_OBJECTS || (cHandles && !pahHandles))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    PLATTHREAD *pSelf = platThreadSelf();
    if (!pSelf)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
    PLATWAITBLOCK aBlocks[MAXIMUM_WAIT_OBJECTS];
    PLATWAIT      Wait;
    Wait.pThread    = pSelf;
    Wait.paBlocks   = aBlocks;
    Wait.cObjs      = 0;
    Wait.fWaitAll   = fWaitAll;
    Wait.fAlertable = fAlertable;
    Wait.enmState   = PLATWAITSTATE_NONE;
    Wait.dwResult   = WAIT_FAILED;

    DWORD dwResult = WAIT_FAILED;
    DWORD dwError  = ERROR_SUCCESS;
    platDispatcherLock();

    /* Resolve the handles, each object referenced for the duration of the wait. */
    for (DWORD i = 0; i < cHandles; i++)
    {
        PLATOBJ *pObj = platHandleLookupLocked(pahHandles[i], PLATOBJTYPE_INVALID);
        if (!pObj || !pObj->pOps->pfnIsSignalled)
        {
            dwError = ERROR_INVALID_HANDLE;
            break;
        }
        if (fWaitAll)
        {
            bool fDuplicate = false;
            for (DWORD j = 0; j < i && !fDuplicate; j++)
                fDuplicate = aBlocks[j].pObj == pObj;
            if (fDuplicate)
            {
                dwError = ERROR_INVALID_PARAMETER;
                break;
            }
        }
        pObj->cRefs++;
        aBlocks[i].pObj  = pObj;
        aBlocks[i].pWait = &Wait;
        aBlocks[i].pNext = aBlocks[i].pPrev = &aBlocks[i];
        Wait.cObjs = i + 1;
    }

    if (dwError != ERROR_SUCCESS)
        { /* released below */ }
    else if (cHandles && platWaitTrySatisfy(&Wait))
        dwResult = Wait.dwResult;
    else if (fAlertable && pSelf->pApcHead)
        dwResult = WAIT_IO_COMPLETION;
    else if (cMillies == 0)
        dwResult = WAIT_TIMEOUT;
    else
    {
        for (DWORD i = 0; i < Wait.cObjs; i++)
        {
            PLATWAITBLOCK *pAnchor = &aBlocks[i].pObj->Waiters;
            aBlocks[i].pNext = pAnchor;
            aBlocks[i].pPrev = pAnchor->pPrev;
            pAnchor->pPrev->pNext = &aBlocks[i];
            pAnchor->pPrev = &aBlocks[i];
        }
        struct timespec Deadline = { 0, 0 };
        if (cMillies != INFINITE)
            Deadline = platDeadlineFromNow(cMillies);
        Wait.enmState = PLATWAITSTATE_WAITING;
        pSelf->pWait = &Wait;
        platThreadWakeDeferredLocked();
        while (Wait.enmState == PLATWAITSTATE_WAITING)
        {
            if (cMillies == INFINITE)
                pthread_cond_wait(&pSelf->Cond, &g_DispatcherLock);
            else if (   pthread_cond_timedwait(&pSelf->Cond, &g_DispatcherLock, &Deadline) == ETIMEDOUT
                     && Wait.enmState == PLATWAITSTATE_WAITING)
            {
                platWaitUnlinkBlocks(&Wait);
                Wait.enmState = PLATWAITSTATE_NONE;
                dwResult = WAIT_TIMEOUT;
            }
        }
        pSelf->pWait = nullptr;
        if (Wait.enmState == PLATWAITSTATE_SATISFIED)
            dwResult = Wait.dwResult;
        else if (Wait.enmState == PLATWAITSTATE_ALERTED)
        {
            platWaitUnlinkBlocks(&Wait);
            dwResult = WAIT_IO_COMPLETION;
        }
    }

    /* Drop the wait's references; objects whose last handle closed meanwhile go now. */
    PLATOBJ *apDestroy[MAXIMUM_WAIT_OBJECTS];
    DWORD    cDestroy = 0;
    for (DWORD i = 0; i < Wait.cObjs; i++)
        if (PLATOBJ *pDestroy = platObjReleaseLocked(aBlocks[i].pObj))
            apDestroy[cDestroy++] = pDestroy;
    platDispatcherUnlock();

    for (DWORD i = 0; i < cDestroy; i++)
        apDestroy[i]->pOps->pfnDestroy(apDestroy[i]);
    if (dwResult == WAIT_IO_COMPLETION)
        platRunApcs(pSelf);
    if (dwResult == WAIT_FAILED)
        SetLastError(dwError);
    return dwResult;
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD cHandles, const HANDLE *paHandles, BOOL fWaitAll, DWORD cMillies, BOOL fAlertable)
{
    if (platFaultCheck("WaitForMultipleObjectsEx"))
        return WAIT_FAILED;
    if (cHandles == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    platPipeKickPending();
    return platWaitCore(cHandles, paHandles, fWaitAll != FALSE, cMillies, fAlertable != FALSE);
}

DWORD WINAPI WaitForMultipleObjects(DWORD cHandles, const HANDLE *paHandles, BOOL fWaitAll, DWORD cMillies)
{
    return WaitForMultipleObjectsEx(cHandles, paHandles, fWaitAll, cMillies, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD cMillies, BOOL fAlertable)
{
    if (platFaultCheck("WaitForSingleObjectEx"))
        return WAIT_FAILED;
    /* A thread waiting for the event of its own pending pipe transfer finishes that transfer itself. */
    if (!fAlertable)
        cMillies = platPipeWaitOwnIo(hHandle, cMillies);
    else
        platPipeKickPending();
    return platWaitCore(1, &hHandle, false, cMillies, fAlertable != FALSE);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD cMillies)
{
    return WaitForSingleObjectEx(hHandle, cMillies, FALSE);
}

DWORD WINAPI SleepEx(DWORD cMillies, BOOL fAlertable)
{
    if (fAlertable)
        return platWaitCore(0, nullptr, false, cMillies, true) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
    if (cMillies == 0)
    {
        sched_yield();
        return 0;
    }
    if (cMillies == INFINITE)
        for (;;)
            pause();
    struct timespec const Deadline = platDeadlineFromNow(cMillies);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr) == EINTR)
    { /* a signal handler ran: sleep on */ }
    return 0;
}

void WINAPI Sleep(DWORD cMillies)
{
    SleepEx(cMillies, FALSE);
}
