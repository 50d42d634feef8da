/*
 * Threads and processes of the platform layer (processthreadsapi), as far as
 * the synchronisation primitives need them: identities, pseudo handles,
 * a waitable thread handle that is signalled when the thread ends, and
 * queued calls (APCs) that run at the thread's next alertable wait.
 */
#ifndef PLATFORM_WINTHREAD_H
#define PLATFORM_WINTHREAD_H

#include <platform/winsync.h>

PLATFORM_C_BEGIN

typedef DWORD (WINAPI *PTHREAD_START_ROUTINE)(LPVOID pvParam);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
typedef void (WINAPI *PAPCFUNC)(ULONG_PTR uData);

#define STACK_SIZE_PARAM_IS_A_RESERVATION   0x00010000

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES pAttr, SIZE_T cbStack, LPTHREAD_START_ROUTINE pfnStart,
                                      LPVOID pvParam, DWORD fCreationFlags, LPDWORD pidThread);
WINBASEAPI HANDLE WINAPI GetCurrentThread(void);
WINBASEAPI DWORD  WINAPI GetCurrentThreadId(void);
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD  WINAPI GetCurrentProcessId(void);
WINBASEAPI DWORD  WINAPI QueueUserAPC(PAPCFUNC pfnApc, HANDLE hThread, ULONG_PTR uData);

PLATFORM_C_END

#endif /* PLATFORM_WINTHREAD_H */
