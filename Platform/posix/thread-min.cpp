/*
 * Thread identities and thread objects of the platform layer: the thread and
 * process ids, the pseudo handles, and a minimal CreateThread whose handle is
 * a thread object that becomes signalled when the thread ends.
 *
 * Thread ids are handed out by the layer (non-zero multiples of 4, never
 * reused), cached per thread, so GetCurrentThreadId is one thread-local load.
 * A thread made by CreateThread gets its id and its layer state before it
 * starts, so its handle can be waited on and given queued calls at once.
 */
#include "objects.h"

#include <atomic>
#include <cstdlib>
#include <limits.h>
#include <unistd.h>

static std::atomic<DWORD> g_idThreadLast{0};
static thread_local DWORD t_idThread __attribute__((tls_model("initial-exec"))) = 0;
static DWORD g_idProcess = 0;

DWORD platThreadIdAssign(void)
{
    DWORD idThread;
    do
        idThread = g_idThreadLast.fetch_add(4, std::memory_order_relaxed) + 4;
    while (idThread == 0);
    return idThread;
}

void platThreadIdAdopt(DWORD idThread)
{
    t_idThread = idThread;
}

DWORD WINAPI GetCurrentThreadId(void)
{
    DWORD idThread = t_idThread;
    if (__builtin_expect(idThread != 0, 1))
        return idThread;
    return t_idThread = platThreadIdAssign();
}

DWORD WINAPI GetCurrentProcessId(void)
{
    DWORD idProcess = __atomic_load_n(&g_idProcess, __ATOMIC_RELAXED);
    if (!idProcess)
    {
        idProcess = (DWORD)getpid();
        __atomic_store_n(&g_idProcess, idProcess, __ATOMIC_RELAXED);
    }
    return idProcess;
}

HANDLE WINAPI GetCurrentThread(void)
{
    return PLAT_PSEUDO_THREAD;
}

HANDLE WINAPI GetCurrentProcess(void)
{
    return PLAT_PSEUDO_PROCESS;
}


/*
 * Thread objects.
 */

static bool platThreadObjIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    return ((PLATTHREADOBJ *)pObj)->fTerminated;
}

static bool platThreadObjConsume(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pObj; (void)pThread;
    return false;
}

static void platThreadObjDestroy(PLATOBJ *pObj)
{
    std::free(pObj);
}

static const PLATOBJOPS g_ThreadObjOps =
{
    PLATOBJTYPE_THREAD, platThreadObjIsSignalled, platThreadObjConsume, nullptr, platThreadObjDestroy
};

PLATTHREADOBJ *platThreadObjOfLocked(PLATTHREAD *pThread)
{
    if (pThread->pThreadObj)
        return pThread->pThreadObj;
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)std::calloc(1, sizeof(*pThreadObj));
    if (!pThreadObj)
        return nullptr;
    /* The one reference belongs to the running thread; handles add theirs. */
    platObjInit(&pThreadObj->Core, &g_ThreadObjOps);
    pThreadObj->pThread = pThread;
    pThread->pThreadObj = pThreadObj;
    return pThreadObj;
}

void platThreadObjTerminatedLocked(PLATTHREADOBJ *pThreadObj)
{
    pThreadObj->pThread = nullptr;
    pThreadObj->fTerminated = true;
    platObjSignalledLocked(&pThreadObj->Core);
}


/*
 * CreateThread.
 */

struct PLATTHREADSTART
{
    PLATTHREAD             *pThread;
    LPTHREAD_START_ROUTINE  pfnStart;
    LPVOID                  pvParam;
};

static void *platThreadTrampoline(void *pvStart)
{
    PLATTHREADSTART Start = *(PLATTHREADSTART *)pvStart;
    std::free(pvStart);
    platThreadAttach(Start.pThread);
    Start.pfnStart(Start.pvParam);
    /* The thread state's key destructor ends the thread for the layer. */
    return nullptr;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES pAttr, SIZE_T cbStack, LPTHREAD_START_ROUTINE pfnStart,
                           LPVOID pvParam, DWORD fCreationFlags, LPDWORD pidThread)
{
    (void)pAttr;
    if (platFaultCheck("CreateThread"))
        return nullptr;
    if (!pfnStart || (fCreationFlags & ~(DWORD)STACK_SIZE_PARAM_IS_A_RESERVATION))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PLATTHREADSTART *pStart = (PLATTHREADSTART *)std::malloc(sizeof(*pStart));
    PLATTHREAD      *pThread = pStart ? platThreadAlloc() : nullptr;
    if (!pThread)
    {
        std::free(pStart);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pStart->pThread  = pThread;
    pStart->pfnStart = pfnStart;
    pStart->pvParam  = pvParam;

    platDispatcherLock();
    PLATTHREADOBJ *pThreadObj = platThreadObjOfLocked(pThread);
    HANDLE hThread = nullptr;
    if (pThreadObj)
    {
        pThreadObj->Core.cRefs++;
        hThread = platHandleInsertLocked(&pThreadObj->Core);
        if (!hThread)
            pThreadObj->Core.cRefs--;
    }
    platDispatcherUnlock();
    if (!hThread)
    {
        std::free(pThreadObj);
        platThreadFree(pThread);
        std::free(pStart);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    if (cbStack)
    {
        size_t const cbPage = (size_t)sysconf(_SC_PAGESIZE);
        size_t cbWanted = (cbStack + cbPage - 1) & ~(cbPage - 1);
        if (cbWanted < (size_t)PTHREAD_STACK_MIN)
            cbWanted = (size_t)PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&Attr, cbWanted);
    }
    pthread_t hPThread;
    int rc = pthread_create(&hPThread, &Attr, platThreadTrampoline, pStart);
    pthread_attr_destroy(&Attr);
    if (rc != 0)
    {
        /* The thread never ran: end it for the layer, then drop the handle. */
        platDispatcherLock();
        pThread->pThreadObj = nullptr;
        platThreadObjTerminatedLocked(pThreadObj);
        platObjReleaseLocked(&pThreadObj->Core);    /* the thread's own reference; the handle keeps it */
        platDispatcherUnlock();
        CloseHandle(hThread);
        platThreadFree(pThread);
        std::free(pStart);
        SetLastError(platErrnoToWin32(rc));
        return nullptr;
    }
    if (pidThread)
        *pidThread = pThread->idThread;
    return hThread;
}
