/*
 * The Windows half of the thread layer: the thread-local self slot that
 * points at the calling thread's record, starting native threads through the
 * C run time (_beginthreadex) and their native entry, the table that turns a
 * thread type into a Win32 priority, naming threads for an attached
 * debugger, balancing a thread's COM and OLE initialisations before it ends,
 * the thread-detach hook of the library's entry point, and the calling
 * thread's services: sleeping, yielding, execution times and affinity.
 *
 * The portable half (common/misc/thread.cpp) owns the records and the
 * registry and calls in here through internal/thread.h.
 */
#include "internal/thread.h"

#include <nelk/err.h>
#include <nelk/mp.h>

#include "internal/thread-hooks.h"

#include <windows.h>
#include <process.h>
#include <errno.h>


/** The self slot: a Win32 TLS index, TLS_OUT_OF_INDEXES until the layer sets it up. */
static DWORD volatile g_dwSelfTLS = TLS_OUT_OF_INDEXES;

/**
 * The native priority table "Default" (process-priority value 3; its process
 * priority class 0xFFFFFFFF is never read): the Win32 thread priority of each
 * thread type, indexed by RTTHREADTYPE.
 */
static const struct
{
    RTTHREADTYPE    enmType;
    int             iThreadPriority;
} g_aDefaultPriorities[RTTHREADTYPE_END] =
{
    { RTTHREADTYPE_INVALID,             THREAD_PRIORITY_BELOW_NORMAL },
    { RTTHREADTYPE_INFREQUENT_POLLER,   THREAD_PRIORITY_LOWEST },
    { RTTHREADTYPE_MAIN_HEAVY_WORKER,   THREAD_PRIORITY_BELOW_NORMAL },
    { RTTHREADTYPE_EMULATION,           THREAD_PRIORITY_NORMAL },
    { RTTHREADTYPE_DEFAULT,             THREAD_PRIORITY_NORMAL },
    { RTTHREADTYPE_GUI,                 THREAD_PRIORITY_NORMAL },
    { RTTHREADTYPE_MAIN_WORKER,         THREAD_PRIORITY_NORMAL },
    { RTTHREADTYPE_VRDP_IO,             THREAD_PRIORITY_NORMAL },
    { RTTHREADTYPE_DEBUGGER,            THREAD_PRIORITY_ABOVE_NORMAL },
    { RTTHREADTYPE_MSG_PUMP,            THREAD_PRIORITY_ABOVE_NORMAL },
    { RTTHREADTYPE_IO,                  THREAD_PRIORITY_HIGHEST },
    { RTTHREADTYPE_TIMER,               THREAD_PRIORITY_HIGHEST },
};

static inline DWORD rtThreadNativeSelfSlot(void)
{
    return __atomic_load_n(&g_dwSelfTLS, __ATOMIC_ACQUIRE);
}

/*
 * The self slot is the record of truth; this per-thread copy is set and
 * cleared together with it (rtThreadNativeSetSelf), so RTThreadSelf, which
 * every blocking lock calls, is one segment-relative load instead of a
 * TlsGetValue call.
 */
#if defined(__GNUC__) && !defined(_WIN32)
static thread_local PRTTHREADINT t_pThreadSelf __attribute__((tls_model("initial-exec"))) = NULL;
#else
static thread_local PRTTHREADINT t_pThreadSelf = NULL;
#endif

/** Stores the calling thread's record in the self slot and its copy. */
static BOOL rtThreadNativeSetSelf(DWORD iTls, PRTTHREADINT pThread)
{
    if (!TlsSetValue(iTls, pThread))
        return FALSE;
    t_pThreadSelf = pThread;
    return TRUE;
}


/*
 * The self slot.
 */

DECLHIDDEN(int) rtThreadNativeSetup(void) RT_NOEXCEPT
{
    /* Allocated once for the process; a repeated set-up after a failed initialisation keeps it. */
    if (rtThreadNativeSelfSlot() != TLS_OUT_OF_INDEXES)
        return VINF_SUCCESS;
    DWORD const iTls = TlsAlloc();
    if (iTls == TLS_OUT_OF_INDEXES)
        return VERR_NO_TLS_FOR_SELF;
    __atomic_store_n(&g_dwSelfTLS, iTls, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtThreadNativeAttachSelf(PRTTHREADINT pThread) RT_NOEXCEPT
{
    if (!rtThreadNativeSetSelf(rtThreadNativeSelfSlot(), pThread))
        return VERR_FAILED_TO_SET_SELF_TLS;
    if (IsDebuggerPresent())
        rtThreadNativeNameForDebugger(GetCurrentThreadId(), pThread->szName);
    return VINF_SUCCESS;
}

RTDECL(RTTHREAD) RTThreadSelf(void) RT_NOEXCEPT
{
    PRTTHREADINT const pThreadCached = t_pThreadSelf;
    if (RT_LIKELY(pThreadCached != NULL))
        return pThreadCached;
    DWORD const iTls = rtThreadNativeSelfSlot();
    if (iTls == TLS_OUT_OF_INDEXES)
        return NIL_RTTHREAD;
    return (RTTHREAD)TlsGetValue(iTls);
}

RTDECL(RTNATIVETHREAD) RTThreadNativeSelf(void) RT_NOEXCEPT
{
    return rtThreadHookNativeSelf();
}

DECLHIDDEN(void) rtThreadNativeClose(PRTTHREADINT pThread) RT_NOEXCEPT
{
    DWORD const iTls = rtThreadNativeSelfSlot();
    if (iTls != TLS_OUT_OF_INDEXES && TlsGetValue(iTls) == pThread)
        rtThreadNativeSetSelf(iTls, NULL);
    if (pThread->hThread != -1)
    {
        CloseHandle((HANDLE)pThread->hThread);
        pThread->hThread = -1;
    }
}

DECLHIDDEN(void) rtThreadNativeOnDetach(void) RT_NOEXCEPT
{
    DWORD const iTls = rtThreadNativeSelfSlot();
    if (iTls == TLS_OUT_OF_INDEXES)
        return;
    PRTTHREADINT pThread = (PRTTHREADINT)TlsGetValue(iTls);
    if (pThread && (__atomic_load_n(&pThread->fIntFlags, __ATOMIC_ACQUIRE) & RTTHREADINT_FLAGS_ALIEN))
    {
        rtThreadMarkTerminated(pThread, VINF_SUCCESS);
        rtThreadNativeSetSelf(iTls, NULL);
    }
}


/*
 * Debugger naming.
 */

/** The exception code debuggers take as "name this thread"; no Windows header defines it. */
#define MS_VC_EXCEPTION                     0x406d1388

DECLHIDDEN(void) rtThreadNativeNameForDebugger(RTNATIVETHREAD hNativeThread, const char *pszName) RT_NOEXCEPT
{
    /*
     * The naming record as three pointer-sized arguments: kind 0x1000 with
     * 32 bits of padding, the name, and the thread id with flags 0 above it.
     * The platform consumes the notification and returns, so no frame
     * handler is needed around the raise.
     */
    ULONG_PTR aArgs[3];
    aArgs[0] = 0x1000;
    aArgs[1] = (ULONG_PTR)pszName;
    aArgs[2] = (ULONG_PTR)(uint32_t)hNativeThread;
    RaiseException(MS_VC_EXCEPTION, 0, 3, aArgs);
}


/*
 * Priorities.
 */

DECLHIDDEN(int) rtThreadNativeTypeToPriority(RTTHREADTYPE enmType) RT_NOEXCEPT
{
    if ((unsigned)enmType >= RT_ELEMENTS(g_aDefaultPriorities))
        return THREAD_PRIORITY_NORMAL;
    return g_aDefaultPriorities[enmType].iThreadPriority;
}

DECLHIDDEN(int) rtThreadNativeApplyPriority(PRTTHREADINT pThread, RTTHREADTYPE enmType) RT_NOEXCEPT
{
    if ((unsigned)enmType >= RT_ELEMENTS(g_aDefaultPriorities))
        return VERR_INVALID_PARAMETER;
    int const iPriority = g_aDefaultPriorities[enmType].iThreadPriority;
    BOOL fOk;
    if ((RTNATIVETHREAD)pThread->Core.Key == (RTNATIVETHREAD)GetCurrentThreadId())
        fOk = SetThreadPriority(GetCurrentThread(), iPriority);
    else
        fOk = SetThreadPriority((HANDLE)pThread->hThread, iPriority);
    return fOk ? VINF_SUCCESS : RTErrConvertFromWin32(GetLastError());
}


/*
 * Starting threads and their native entry.
 */

DECLHIDDEN(void) rtThreadNativeComOleBalanceCalls(uint32_t cComInits, uint32_t cOleInits,
                                                  uint32_t *pcOleUninits, uint32_t *pcCoUninits) RT_NOEXCEPT
{
    *pcOleUninits = 0;
    *pcCoUninits = 0;
    if (cComInits >= 1000 || cOleInits >= 1000 || cComInits < cOleInits || cComInits == 0)
        return;
    /* Every OLE initialisation also counted as a COM one. */
    *pcOleUninits = cOleInits;
    *pcCoUninits = cComInits - cOleInits;
}

/**
 * The calling thread's COM and OLE initialisation counts, which Windows keeps
 * in the per-thread OLE block the thread environment block points at.  This
 * platform has no such block, which means both counts are 0.
 */
static void rtThreadNativeQueryComOleCounts(uint32_t *pcComInits, uint32_t *pcOleInits)
{
    *pcComInits = 0;
    *pcOleInits = 0;
}

/** Undoes the COM and OLE initialisations the ending thread left behind, when ole32 is loaded. */
static void rtThreadNativeBalanceComOle(void)
{
    uint32_t cComInits, cOleInits, cOleUninits, cCoUninits;
    rtThreadNativeQueryComOleCounts(&cComInits, &cOleInits);
    rtThreadNativeComOleBalanceCalls(cComInits, cOleInits, &cOleUninits, &cCoUninits);
    if (!cOleUninits && !cCoUninits)
        return;
    HMODULE hOle32 = GetModuleHandleA("ole32.dll");
    if (!hOle32)
        return;
    typedef void (WINAPI *PFNUNINIT)(void);
    PFNUNINIT pfnOleUninitialize = (PFNUNINIT)GetProcAddress(hOle32, "OleUninitialize");
    PFNUNINIT pfnCoUninitialize  = (PFNUNINIT)GetProcAddress(hOle32, "CoUninitialize");
    if (!pfnOleUninitialize || !pfnCoUninitialize)
        return;
    while (cOleUninits-- > 0)
        pfnOleUninitialize();
    while (cCoUninits-- > 0)
        pfnCoUninitialize();
}

/** The native entry of every created thread (not noexcept: _endthreadex unwinds through it). */
static unsigned WINAPI rtThreadNativeMain(void *pvArgs)
{
    PRTTHREADINT pThread = (PRTTHREADINT)pvArgs;
    DWORD const  idThread = GetCurrentThreadId();
    if (!rtThreadNativeSetSelf(rtThreadNativeSelfSlot(), pThread))
        rtAssertHookFailed("TlsSetValue(g_dwSelfTLS, pThread)", RT_SRC_POS,
                           "failed to set self TLS. lasterr=%d thread '%s'\n", (int)GetLastError(), pThread->szName);
    if (IsDebuggerPresent())
        rtThreadNativeNameForDebugger(idThread, pThread->szName);

    int const rc = rtThreadRunEntry(pThread, idThread);

    rtThreadNativeSetSelf(rtThreadNativeSelfSlot(), NULL);
    rtThreadNativeBalanceComOle();
    _endthreadex((unsigned)rc);
}

DECLHIDDEN(int) rtThreadNativeStart(PRTTHREADINT pThread, RTNATIVETHREAD *pNativeThread) RT_NOEXCEPT
{
    if (pThread->cbStack >= UINT32_C(0xffffffff))
        return VERR_INVALID_PARAMETER;
    pThread->hThread = -1;
    unsigned  idThread = 0;
    uintptr_t hThread = _beginthreadex(NULL, (unsigned)pThread->cbStack, rtThreadNativeMain, pThread, 0, &idThread);
    if (hThread == 0 || hThread == UINT32_C(0xffffffff) || hThread == ~(uintptr_t)0)
        return RTErrConvertFromErrno(errno);
    pThread->hThread = (intptr_t)hThread;
    *pNativeThread = (RTNATIVETHREAD)idThread;
    return VINF_SUCCESS;
}


/*
 * The calling thread's services.
 */

RTDECL(int) RTThreadSleep(RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    Sleep(cMillies);
    return VINF_SUCCESS;
}

RTDECL(int) RTThreadSleepNoLog(RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    Sleep(cMillies);
    return VINF_SUCCESS;
}

RTDECL(bool) RTThreadYield(void) RT_NOEXCEPT
{
    uint64_t const uTscStart = __builtin_ia32_rdtsc();
    Sleep(0);
    uint64_t const uTscEnd = __builtin_ia32_rdtsc();
    return uTscEnd - uTscStart > 1500;
}

RTDECL(int) RTThreadGetExecutionTimeMilli(uint64_t *pcMsKernelTime, uint64_t *pcMsUserTime) RT_NOEXCEPT
{
    FILETIME CreationTime, ExitTime, KernelTime, UserTime;
    if (!GetThreadTimes(GetCurrentThread(), &CreationTime, &ExitTime, &KernelTime, &UserTime))
        return RTErrConvertFromWin32(GetLastError());
    *pcMsKernelTime = RT_MAKE_U64(KernelTime.dwLowDateTime, KernelTime.dwHighDateTime) / 10000;
    *pcMsUserTime   = RT_MAKE_U64(UserTime.dwLowDateTime, UserTime.dwHighDateTime) / 10000;
    return VINF_SUCCESS;
}

RTDECL(int) RTThreadSetAffinity(PCRTCPUSET pCpuSet) RT_NOEXCEPT
{
    DWORD_PTR const fMask = pCpuSet ? (DWORD_PTR)pCpuSet->bmSet[0] : ~(DWORD_PTR)0;
    if (SetThreadAffinityMask(GetCurrentThread(), fMask) == 0)
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

RTDECL(int) RTThreadGetAffinity(PRTCPUSET pCpuSet) RT_NOEXCEPT
{
    /* Windows has no direct query: set the process mask, which answers the previous one, and set that back. */
    DWORD_PTR fProcessMask = 0, fSystemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &fProcessMask, &fSystemMask))
        return RTErrConvertFromWin32(GetLastError());
    DWORD_PTR const fPrevious = SetThreadAffinityMask(GetCurrentThread(), fProcessMask);
    if (fPrevious == 0)
        return RTErrConvertFromWin32(GetLastError());
    if (SetThreadAffinityMask(GetCurrentThread(), fPrevious) == 0)
        return RTErrConvertFromWin32(GetLastError());
    pCpuSet->bmSet[0] = fPrevious;
    pCpuSet->bmSet[1] = 0;
    pCpuSet->bmSet[2] = 0;
    pCpuSet->bmSet[3] = 0;
    return VINF_SUCCESS;
}

RTDECL(int) RTThreadSetAffinityToCpu(RTCPUID idCpu) RT_NOEXCEPT
{
    if (idCpu == NIL_RTCPUID)
        return RTThreadSetAffinity(NULL);
    uint32_t const iCpu = RTMpCpuIdToSetIndex(idCpu);
    if (iCpu == UINT32_MAX)
        return VERR_CPU_NOT_FOUND;
    RTCPUSET Set;
    RTCpuSetEmpty(&Set);
    if (iCpu < RTCPUSET_MAX_CPUS)
        RTCpuSetAddByIndex(&Set, (int)iCpu);
    return RTThreadSetAffinity(&Set);
}
