/*
 * Threads of the platform layer: thread and process ids, the pseudo handles,
 * thread objects (signalled when the thread ends, keeping its exit code and
 * times), CreateThread and the C run time's _beginthreadex/_endthreadex,
 * yielding, priorities, affinity, thread times, and the debugger side of
 * threads (IsDebuggerPresent and the thread-naming notification).
 *
 * Thread ids are handed out by the layer (non-zero multiples of 4, never
 * reused), cached per thread, so GetCurrentThreadId is one thread-local load.
 * A thread made here gets its id and its layer state before it starts, so
 * its handle can be waited on, given queued calls and have its priority or
 * affinity set at once; what needs the running Linux thread is applied when
 * it attaches (wait.cpp).
 */
#include "objects.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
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

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD pdwExitCode)
{
    if (platFaultCheck("GetExitCodeThread"))
        return FALSE;
    if (!pdwExitCode)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platDispatcherLock();
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)platHandleLookupLocked(hThread, PLATOBJTYPE_THREAD);
    if (pThreadObj)
        *pdwExitCode = pThreadObj->fTerminated ? pThreadObj->dwExitCode : (DWORD)STILL_ACTIVE;
    platDispatcherUnlock();
    if (!pThreadObj)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}


/*
 * Starting and ending threads.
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
    Start.pThread->dwExitCode = Start.pfnStart(Start.pvParam);
    /* The thread state's key destructor ends the thread for the layer. */
    return nullptr;
}

/**
 * Starts a thread running pfnStart(pvParam) with a handle to its thread
 * object; the common part of CreateThread and _beginthreadex.
 * @returns 0 or the errno value of the failure.
 */
static int platThreadStart(size_t cbStack, LPTHREAD_START_ROUTINE pfnStart, LPVOID pvParam, HANDLE *phThread,
                           DWORD *pidThread)
{
    PLATTHREADSTART *pStart = (PLATTHREADSTART *)std::malloc(sizeof(*pStart));
    PLATTHREAD      *pThread = pStart ? platThreadAlloc() : nullptr;
    if (!pThread)
    {
        std::free(pStart);
        return ENOMEM;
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
        return ENOMEM;
    }

    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    if (cbStack)
    {
        size_t const cbPage = (size_t)sysconf(_SC_PAGESIZE);
        size_t cbWanted = cbStack <= SIZE_MAX - cbPage ? (cbStack + cbPage - 1) & ~(cbPage - 1) : cbStack;
        if (cbWanted < (size_t)PTHREAD_STACK_MIN)
            cbWanted = (size_t)PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&Attr, cbWanted);
    }
    DWORD const idThread = pThread->idThread;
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
        return rc;
    }
    *phThread = hThread;
    if (pidThread)
        *pidThread = idThread;
    return 0;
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
    HANDLE hThread = nullptr;
    int rc = platThreadStart(cbStack, pfnStart, pvParam, &hThread, pidThread);
    if (rc != 0)
    {
        SetLastError(platErrnoToWin32(rc));
        return nullptr;
    }
    return hThread;
}

/* The C run time's start routine returns unsigned and so does the layer's; the types agree. */
static_assert(sizeof(unsigned) == sizeof(DWORD), "thread start routine result");

uintptr_t _beginthreadex(void *pvSecurity, unsigned cbStack, PFN_BEGINTHREADEX_START pfnStart, void *pvArg,
                         unsigned fInitFlags, unsigned *pidThread)
{
    (void)pvSecurity;
    if (platFaultCheck("_beginthreadex"))
    {
        errno = EAGAIN;
        return 0;
    }
    if (!pfnStart || (fInitFlags & ~(unsigned)STACK_SIZE_PARAM_IS_A_RESERVATION))
    {
        errno = EINVAL;
        return 0;
    }
    HANDLE hThread = nullptr;
    DWORD  idThread = 0;
    int rc = platThreadStart(cbStack, (LPTHREAD_START_ROUTINE)pfnStart, pvArg, &hThread, &idThread);
    if (rc != 0)
    {
        errno = rc;
        return 0;
    }
    if (pidThread)
        *pidThread = idThread;
    return (uintptr_t)hThread;
}

void _endthreadex(unsigned uExitCode)
{
    PLATTHREAD *pSelf = platThreadSelf();
    if (pSelf)
        pSelf->dwExitCode = uExitCode;
    pthread_exit(nullptr);
}

BOOL WINAPI SwitchToThread(void)
{
    return sched_yield() == 0;
}

DWORD WINAPI GetCurrentProcessorNumber(void)
{
    int const iCpu = sched_getcpu();
    return iCpu >= 0 ? (DWORD)iCpu : 0;
}


/*
 * Priorities.
 */

/** The nice value of the process when the layer was loaded: the base of every thread's nice value. */
static int g_iNiceBase = 0;
/** The process's affinity when the layer was loaded: the process mask. */
static uint64_t g_fProcessAffinity = 0;

static void platThreadCaptureProcessState(void) __attribute__((constructor));
static void platThreadCaptureProcessState(void)
{
    errno = 0;
    int iNice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        g_iNiceBase = iNice;

    cpu_set_t Set;
    CPU_ZERO(&Set);
    uint64_t fMask = 0;
    if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
    {
        for (unsigned iCpu = 0; iCpu < 64; iCpu++)
            if (CPU_ISSET(iCpu, &Set))
                fMask |= UINT64_C(1) << iCpu;
    }
    g_fProcessAffinity = fMask ? fMask : UINT64_C(1);
}

/** The nice offset of a Win32 priority: lower priorities are nicer; normal and above keep the base. */
static int platPriorityToNiceOffset(int iPriority)
{
    switch (iPriority)
    {
        case THREAD_PRIORITY_IDLE:          return 19;
        case THREAD_PRIORITY_LOWEST:        return 10;
        case THREAD_PRIORITY_BELOW_NORMAL:  return 5;
        default:                            return 0;
    }
}

void platThreadApplyPriority(pid_t tid, int iPriority)
{
    int iNice = g_iNiceBase + platPriorityToNiceOffset(iPriority);
    if (iNice > 19)
        iNice = 19;
    /* Raising back needs privileges an ordinary process lacks: then the priority is only recorded. */
    (void)setpriority(PRIO_PROCESS, (id_t)(tid ? tid : gettid()), iNice);
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int iPriority)
{
    if (platFaultCheck("SetThreadPriority"))
        return FALSE;
    if (   iPriority != THREAD_PRIORITY_IDLE && iPriority != THREAD_PRIORITY_TIME_CRITICAL
        && (iPriority < THREAD_PRIORITY_LOWEST || iPriority > THREAD_PRIORITY_HIGHEST))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platDispatcherLock();
    PLATTHREAD *pThread = platThreadFromHandleLocked(hThread);
    if (pThread)
    {
        /* The dispatcher lock keeps the thread (and so its tid) alive; tid 0: applied when it runs. */
        platThreadLiveLock();
        pThread->iPriority = iPriority;
        if (pThread->tid)
            platThreadApplyPriority(pThread->tid, iPriority);
        platThreadLiveUnlock();
    }
    platDispatcherUnlock();
    if (!pThread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    if (platFaultCheck("GetThreadPriority"))
        return THREAD_PRIORITY_ERROR_RETURN;
    platDispatcherLock();
    PLATTHREAD *pThread = platThreadFromHandleLocked(hThread);
    int iPriority = THREAD_PRIORITY_ERROR_RETURN;
    if (pThread)
    {
        platThreadLiveLock();
        iPriority = pThread->iPriority;
        platThreadLiveUnlock();
    }
    platDispatcherUnlock();
    if (!pThread)
        SetLastError(ERROR_INVALID_HANDLE);
    return iPriority;
}


/*
 * Affinity.
 */

int platThreadApplyAffinity(pid_t tid, uint64_t fMask)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    for (unsigned iCpu = 0; iCpu < 64; iCpu++)
        if (fMask & (UINT64_C(1) << iCpu))
            CPU_SET(iCpu, &Set);
    return sched_setaffinity(tid, sizeof(Set), &Set) == 0 ? 0 : errno;
}

/** The affinity of a running thread as a mask of processors 0 to 63 (0 on failure). */
static uint64_t platThreadQueryAffinity(pid_t tid)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(tid, sizeof(Set), &Set) != 0)
        return 0;
    uint64_t fMask = 0;
    for (unsigned iCpu = 0; iCpu < 64; iCpu++)
        if (CPU_ISSET(iCpu, &Set))
            fMask |= UINT64_C(1) << iCpu;
    return fMask;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR fAffinityMask)
{
    if (platFaultCheck("SetThreadAffinityMask"))
        return 0;
    uint64_t const fEffective = (uint64_t)fAffinityMask & g_fProcessAffinity;
    if (!fEffective)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint64_t fPrevious = 0;
    int      rc = 0;
    platDispatcherLock();
    PLATTHREAD *pThread = platThreadFromHandleLocked(hThread);
    if (pThread)
    {
        platThreadLiveLock();
        if (pThread->tid)
        {
            fPrevious = platThreadQueryAffinity(pThread->tid);
            rc = platThreadApplyAffinity(pThread->tid, fEffective);
        }
        else
        {
            /* Not running yet: the mask applies when it starts. */
            fPrevious = pThread->fPendingAffinity ? pThread->fPendingAffinity : g_fProcessAffinity;
            pThread->fPendingAffinity = fEffective;
        }
        platThreadLiveUnlock();
    }
    platDispatcherUnlock();
    if (!pThread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (rc != 0 || !fPrevious)
    {
        SetLastError(rc ? platErrnoToWin32(rc) : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return (DWORD_PTR)fPrevious;
}

/** The mask of the online processors 0 to 63 (mp.cpp). */
uint64_t platSysOnlineMask(void);

BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR pfProcessMask, PDWORD_PTR pfSystemMask)
{
    if (platFaultCheck("GetProcessAffinityMask"))
        return FALSE;
    if (hProcess != PLAT_PSEUDO_PROCESS || !pfProcessMask || !pfSystemMask)
    {
        SetLastError(hProcess != PLAT_PSEUDO_PROCESS ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pfProcessMask = (DWORD_PTR)g_fProcessAffinity;
    *pfSystemMask  = (DWORD_PTR)(platSysOnlineMask() | g_fProcessAffinity);
    return TRUE;
}


/*
 * Thread times.
 */

static void platStoreFileTime(LPFILETIME pFileTime, uint64_t uValue)
{
    pFileTime->dwLowDateTime  = (DWORD)uValue;
    pFileTime->dwHighDateTime = (DWORD)(uValue >> 32);
}

/** Kernel and user time of a running thread in 100 ns units (the caller's own via getrusage, others from /proc). */
static bool platThreadCpuTimes(pid_t tid, uint64_t *puKernel, uint64_t *puUser)
{
    if (tid == gettid())
    {
        struct rusage Usage;
        if (getrusage(RUSAGE_THREAD, &Usage) != 0)
            return false;
        *puKernel = (uint64_t)Usage.ru_stime.tv_sec * 10000000U + (uint64_t)Usage.ru_stime.tv_usec * 10U;
        *puUser   = (uint64_t)Usage.ru_utime.tv_sec * 10000000U + (uint64_t)Usage.ru_utime.tv_usec * 10U;
        return true;
    }
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/self/task/%d/stat", (int)tid);
    FILE *pFile = fopen(szPath, "r");
    if (!pFile)
        return false;
    char szLine[1024];
    bool fOk = fgets(szLine, sizeof(szLine), pFile) != nullptr;
    fclose(pFile);
    /* Fields after the parenthesised name: state is field 3, utime 14, stime 15. */
    char const *pszRest = fOk ? strrchr(szLine, ')') : nullptr;
    unsigned long long cUserTicks = 0, cKernelTicks = 0;
    if (   !pszRest
        || sscanf(pszRest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &cUserTicks, &cKernelTicks) != 2)
        return false;
    long const cTicksPerSec = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    *puUser   = cUserTicks * 10000000ULL / (unsigned long long)cTicksPerSec;
    *puKernel = cKernelTicks * 10000000ULL / (unsigned long long)cTicksPerSec;
    return true;
}

BOOL WINAPI GetThreadTimes(HANDLE hThread, LPFILETIME pCreationTime, LPFILETIME pExitTime,
                           LPFILETIME pKernelTime, LPFILETIME pUserTime)
{
    if (platFaultCheck("GetThreadTimes"))
        return FALSE;
    if (!pCreationTime || !pExitTime || !pKernelTime || !pUserTime)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platDispatcherLock();
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)platHandleLookupLocked(hThread, PLATOBJTYPE_THREAD);
    bool     fOk = pThreadObj != nullptr;
    uint64_t uCreation = 0, uExit = 0, uKernel = 0, uUser = 0;
    if (fOk && pThreadObj->pThread)
    {
        /* The creation time is written before the tid is published. */
        pid_t const tid = platThreadTid(pThreadObj->pThread);
        if (tid)
        {
            uCreation = pThreadObj->pThread->uCreationTime;
            fOk = platThreadCpuTimes(tid, &uKernel, &uUser);
        }
    }
    else if (fOk)
    {
        uCreation = pThreadObj->uCreationTime;
        uExit     = pThreadObj->uExitTime;
    }
    platDispatcherUnlock();
    if (!fOk)
    {
        SetLastError(pThreadObj ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    platStoreFileTime(pCreationTime, uCreation);
    platStoreFileTime(pExitTime, uExit);
    platStoreFileTime(pKernelTime, uKernel);
    platStoreFileTime(pUserTime, uUser);
    return TRUE;
}


/*
 * Debugger notifications.
 */

/** Reads TracerPid from /proc/self/status: true when some tracer is attached. */
static bool platQueryTracer(void)
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char szBuf[4096];
    ssize_t cbRead = read(fd, szBuf, sizeof(szBuf) - 1);
    close(fd);
    if (cbRead <= 0)
        return false;
    szBuf[cbRead] = '\0';
    char const *psz = strstr(szBuf, "TracerPid:");
    return psz && strtol(psz + sizeof("TracerPid:") - 1, nullptr, 10) != 0;
}

BOOL WINAPI IsDebuggerPresent(void)
{
    /* Every thread start asks; the answer is read at most every 250 ms. */
    static std::atomic<uint64_t> s_msNextQuery{0};
    static std::atomic<bool>     s_fPresent{false};
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
    uint64_t const msNow = (uint64_t)Now.tv_sec * 1000U + (uint64_t)Now.tv_nsec / 1000000U;
    if (msNow >= s_msNextQuery.load(std::memory_order_relaxed))
    {
        s_fPresent.store(platQueryTracer(), std::memory_order_relaxed);
        s_msNextQuery.store(msNow + 250, std::memory_order_relaxed);
    }
    return s_fPresent.load(std::memory_order_relaxed);
}

/** Gives the Linux thread of a layer thread id (-1: the caller) the name, cut to 15 characters. */
static void platThreadSetName(DWORD idThread, const char *pszName)
{
    char szName[16];
    size_t cch = 0;
    while (cch < sizeof(szName) - 1 && pszName[cch])
        cch++;
    memcpy(szName, pszName, cch);
    szName[cch] = '\0';
    if (idThread == MAXDWORD || idThread == GetCurrentThreadId())
    {
        pthread_setname_np(pthread_self(), szName);
        return;
    }
    /* The dispatcher lock keeps the named thread from finishing its end meanwhile. */
    platDispatcherLock();
    PLATTHREAD *pThread = platThreadByIdLocked(idThread);
    if (pThread && platThreadTid(pThread))
        pthread_setname_np(pThread->hPThread, szName);
    platDispatcherUnlock();
}

void WINAPI RaiseException(DWORD dwExceptionCode, DWORD fExceptionFlags, DWORD cArguments, const ULONG_PTR *paArguments)
{
    (void)fExceptionFlags;
    if (cArguments > EXCEPTION_MAXIMUM_PARAMETERS)
        cArguments = EXCEPTION_MAXIMUM_PARAMETERS;
    if (dwExceptionCode == MS_VC_EXCEPTION)
    {
        /* Kind 0x1000 (low 32 bits of the first argument), name, thread id; other kinds are ignored. */
        if (cArguments >= 3 && paArguments && (DWORD)paArguments[0] == 0x1000 && paArguments[1])
            platThreadSetName((DWORD)paArguments[2], (const char *)paArguments[1]);
        return;
    }
    fprintf(stderr, "Unhandled exception 0x%08x; ending the process.\n", (unsigned)dwExceptionCode);
    abort();
}
