/*
 * Threads and processes of the platform layer (processthreadsapi, the C run
 * time's thread start, thread-local storage): identities, pseudo handles,
 * thread creation with a waitable handle that is signalled when the thread
 * ends and keeps its exit code, queued calls (APCs) that run at the thread's
 * next alertable wait, TLS slots, yielding, priorities, affinity, thread
 * times, and the debugger notifications a thread can raise.
 *
 * Priorities: the value set is recorded and answered by GetThreadPriority;
 * a lowering is also applied to the Linux thread's nice value, a raising is
 * recorded and reported as done (an unprivileged Linux thread cannot be
 * raised).  Affinity masks are bit n = processor n, for processors 0 to 63;
 * a thread mask is applied as its intersection with the process mask, which
 * must not be empty.
 *
 * The module and system-information declarations come along (winmodule.h,
 * winsysinfo.h), since <windows.h> includes this header.
 */
#ifndef PLATFORM_WINTHREAD_H
#define PLATFORM_WINTHREAD_H

#include <platform/winsync.h>

PLATFORM_C_BEGIN

typedef DWORD_PTR *PDWORD_PTR;

typedef DWORD (WINAPI *PTHREAD_START_ROUTINE)(LPVOID pvParam);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
typedef void (WINAPI *PAPCFUNC)(ULONG_PTR uData);

#define STACK_SIZE_PARAM_IS_A_RESERVATION   0x00010000
/** GetExitCodeThread's answer while the thread runs. */
#define STILL_ACTIVE                        259

/* Thread priorities. */
#define THREAD_PRIORITY_IDLE                (-15)
#define THREAD_PRIORITY_LOWEST              (-2)
#define THREAD_PRIORITY_BELOW_NORMAL        (-1)
#define THREAD_PRIORITY_NORMAL              0
#define THREAD_PRIORITY_ABOVE_NORMAL        1
#define THREAD_PRIORITY_HIGHEST             2
#define THREAD_PRIORITY_TIME_CRITICAL       15
#define THREAD_PRIORITY_ERROR_RETURN        0x7fffffff

/* Thread-local storage. */
#define TLS_MINIMUM_AVAILABLE               64
#define TLS_OUT_OF_INDEXES                  ((DWORD)0xffffffff)

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES pAttr, SIZE_T cbStack, LPTHREAD_START_ROUTINE pfnStart,
                                      LPVOID pvParam, DWORD fCreationFlags, LPDWORD pidThread);
WINBASEAPI BOOL   WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD pdwExitCode);
WINBASEAPI HANDLE WINAPI GetCurrentThread(void);
WINBASEAPI DWORD  WINAPI GetCurrentThreadId(void);
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD  WINAPI GetCurrentProcessId(void);
WINBASEAPI DWORD  WINAPI QueueUserAPC(PAPCFUNC pfnApc, HANDLE hThread, ULONG_PTR uData);
WINBASEAPI BOOL   WINAPI SwitchToThread(void);
/** Number of the processor the calling thread runs on (0 when it cannot be told). */
WINBASEAPI DWORD  WINAPI GetCurrentProcessorNumber(void);

WINBASEAPI BOOL   WINAPI SetThreadPriority(HANDLE hThread, int iPriority);
WINBASEAPI int    WINAPI GetThreadPriority(HANDLE hThread);
WINBASEAPI DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR fAffinityMask);
WINBASEAPI BOOL   WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR pfProcessMask, PDWORD_PTR pfSystemMask);
/** Creation and exit time as FILETIMEs (100 ns since 1601), kernel and user time as 100 ns counts. */
WINBASEAPI BOOL   WINAPI GetThreadTimes(HANDLE hThread, LPFILETIME pCreationTime, LPFILETIME pExitTime,
                                        LPFILETIME pKernelTime, LPFILETIME pUserTime);

/** TLS slots: zero in every thread when allocated; TlsGetValue sets the last error to 0 on success. */
WINBASEAPI DWORD  WINAPI TlsAlloc(void);
WINBASEAPI BOOL   WINAPI TlsFree(DWORD iTls);
WINBASEAPI LPVOID WINAPI TlsGetValue(DWORD iTls);
WINBASEAPI BOOL   WINAPI TlsSetValue(DWORD iTls, LPVOID pvValue);

/*
 * Exceptions.  This layer has no frame-based handlers: RaiseException
 * consumes the debugger notifications it knows and returns; any other
 * exception is unhandled and ends the process.  MS_VC_EXCEPTION names a
 * thread (arguments: kind 0x1000, name pointer, thread id or -1 for the
 * caller, flags); the layer gives the Linux thread that name, cut to 15
 * characters, so debuggers and /proc show it.
 */
#define MS_VC_EXCEPTION                     0x406d1388
#define EXCEPTION_MAXIMUM_PARAMETERS        15
WINBASEAPI void   WINAPI RaiseException(DWORD dwExceptionCode, DWORD fExceptionFlags, DWORD cArguments,
                                        const ULONG_PTR *paArguments);
/** True while a debugger (any tracer) is attached to the process. */
WINBASEAPI BOOL   WINAPI IsDebuggerPresent(void);

/*
 * The C run time's thread start and end (<process.h>).  _beginthreadex
 * answers the thread handle, or 0 with errno set; _endthreadex ends the
 * calling thread with the given exit code.
 */
typedef unsigned (WINAPI *PFN_BEGINTHREADEX_START)(void *pvArg);
WINBASEAPI uintptr_t _beginthreadex(void *pvSecurity, unsigned cbStack, PFN_BEGINTHREADEX_START pfnStart, void *pvArg,
                                    unsigned fInitFlags, unsigned *pidThread);
WINBASEAPI __attribute__((noreturn)) void _endthreadex(unsigned uExitCode);

PLATFORM_C_END

#include <platform/winmodule.h>
#include <platform/winsysinfo.h>

#endif /* PLATFORM_WINTHREAD_H */
