/*
 * Kernel-object synchronisation of the platform layer (synchapi, handleapi):
 * events, mutexes, the waits over every waitable handle kind, sleeping, and
 * the handle operations common to all kinds (CloseHandle, DuplicateHandle).
 *
 * Every waitable kind (events, mutexes, threads, and the kinds later areas
 * add) is served by the one wait core behind WaitForSingleObjectEx and
 * WaitForMultipleObjectsEx; alertable waits run queued calls (QueueUserAPC,
 * <platform/winthread.h>) and then answer WAIT_IO_COMPLETION.
 */
#ifndef PLATFORM_WINSYNC_H
#define PLATFORM_WINSYNC_H

#include <platform/wintypes.h>
#include <winerror.h>

PLATFORM_C_BEGIN

typedef struct _SECURITY_ATTRIBUTES
{
    DWORD   nLength;
    LPVOID  lpSecurityDescriptor;
    BOOL    bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Wait results. */
#define WAIT_OBJECT_0               ((DWORD)0x00000000)
#define WAIT_ABANDONED              ((DWORD)0x00000080)
#define WAIT_ABANDONED_0            ((DWORD)0x00000080)
#define WAIT_IO_COMPLETION          ((DWORD)0x000000c0)
#ifndef WAIT_TIMEOUT
# define WAIT_TIMEOUT               258L
#endif
#define WAIT_FAILED                 ((DWORD)0xffffffff)
#define MAXIMUM_WAIT_OBJECTS        64

/* DuplicateHandle options. */
#define DUPLICATE_CLOSE_SOURCE      0x00000001
#define DUPLICATE_SAME_ACCESS       0x00000002

WINBASEAPI HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, BOOL fInitialState, LPCWSTR pwszName);
WINBASEAPI BOOL   WINAPI SetEvent(HANDLE hEvent);
WINBASEAPI BOOL   WINAPI ResetEvent(HANDLE hEvent);

WINBASEAPI HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES pAttr, BOOL fInitialOwner, LPCWSTR pwszName);
WINBASEAPI BOOL   WINAPI ReleaseMutex(HANDLE hMutex);

WINBASEAPI DWORD  WINAPI WaitForSingleObject(HANDLE hHandle, DWORD cMillies);
WINBASEAPI DWORD  WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD cMillies, BOOL fAlertable);
WINBASEAPI DWORD  WINAPI WaitForMultipleObjects(DWORD cHandles, const HANDLE *paHandles, BOOL fWaitAll, DWORD cMillies);
WINBASEAPI DWORD  WINAPI WaitForMultipleObjectsEx(DWORD cHandles, const HANDLE *paHandles, BOOL fWaitAll, DWORD cMillies,
                                                  BOOL fAlertable);

WINBASEAPI void   WINAPI Sleep(DWORD cMillies);
WINBASEAPI DWORD  WINAPI SleepEx(DWORD cMillies, BOOL fAlertable);

WINBASEAPI BOOL   WINAPI CloseHandle(HANDLE hObject);
WINBASEAPI BOOL   WINAPI DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE phTarget,
                                         DWORD fDesiredAccess, BOOL fInheritHandle, DWORD fOptions);

/*
 * Waitable timers (CreateWaitableTimerA/W, SetWaitableTimer,
 * CancelWaitableTimer): unnamed objects that become signalled at their due
 * time, a negative due time being relative (100 ns units) and a positive one
 * an absolute FILETIME.  A manual-reset timer stays signalled until it is set
 * again; a synchronisation timer releases one wait.  Completion routines are
 * not provided (ERROR_NOT_SUPPORTED).
 */
typedef void (WINAPI *PTIMERAPCROUTINE)(LPVOID pvArg, DWORD dwTimerLowValue, DWORD dwTimerHighValue);

WINBASEAPI HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, LPCWSTR pwszName);
WINBASEAPI HANDLE WINAPI CreateWaitableTimerA(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, LPCSTR pszName);
WINBASEAPI BOOL   WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER *pDueTime, LONG cMsPeriod,
                                          PTIMERAPCROUTINE pfnCompletion, LPVOID pvArg, BOOL fResume);
WINBASEAPI BOOL   WINAPI CancelWaitableTimer(HANDLE hTimer);

/*
 * Ending another thread by force: POSIX threads cannot be ended from outside
 * without unwinding them, so a live thread answers ERROR_NOT_SUPPORTED; a
 * thread that has already ended succeeds.
 */
WINBASEAPI BOOL   WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);

PLATFORM_C_END

#ifdef __cplusplus
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "SECURITY_ATTRIBUTES layout");
static_assert(__builtin_offsetof(SECURITY_ATTRIBUTES, bInheritHandle) == 16, "SECURITY_ATTRIBUTES layout");
#endif

#endif /* PLATFORM_WINSYNC_H */
