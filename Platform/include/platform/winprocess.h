/*
 * Child processes (processthreadsapi): CreateProcessW with its start-up and
 * process information records, OpenProcess, GetExitCodeProcess,
 * TerminateProcess, and the effective user's name (GetUserNameW).
 *
 * A child runs a Linux executable: the application name is a DOS path that
 * is mapped and never searched for, the command line is split back into argv
 * by the C run time's rules, a UTF-16 environment block becomes envp, the
 * start-up record's standard handles land on descriptors 0 to 2 (an invalid
 * one leaves that descriptor closed), inheritable handles stay open and all
 * others are closed, and DETACHED_PROCESS starts a new session.  The process
 * id is the Linux pid; the thread handle can only be closed (and waited on,
 * standing for the process).  A process handle is signalled once the child
 * has ended; the layer reaps only the children it started, also after their
 * last handle is closed.  A child killed by a signal reports an exit code
 * derived from the signal (see process.cpp); one ended by TerminateProcess
 * the code given there.
 *
 * Starting a child under another user's token cannot be done here:
 * CreateProcessAsUserW fails with ERROR_PRIVILEGE_NOT_HELD (system.cpp, next
 * to LogonUserW of platform/winsecurity.h).
 */
#ifndef PLATFORM_WINPROCESS_H
#define PLATFORM_WINPROCESS_H

#include <platform/wintypes.h>
#include <platform/winsync.h>

PLATFORM_C_BEGIN

typedef struct _STARTUPINFOW
{
    DWORD   cb;
    LPWSTR  lpReserved;
    LPWSTR  lpDesktop;
    LPWSTR  lpTitle;
    DWORD   dwX;
    DWORD   dwY;
    DWORD   dwXSize;
    DWORD   dwYSize;
    DWORD   dwXCountChars;
    DWORD   dwYCountChars;
    DWORD   dwFillAttribute;
    DWORD   dwFlags;
    WORD    wShowWindow;
    WORD    cbReserved2;
    LPBYTE  lpReserved2;
    HANDLE  hStdInput;
    HANDLE  hStdOutput;
    HANDLE  hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION
{
    HANDLE  hProcess;
    HANDLE  hThread;
    DWORD   dwProcessId;
    DWORD   dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW layout");
static_assert(__builtin_offsetof(STARTUPINFOW, hStdInput) == 80, "STARTUPINFOW layout");
static_assert(sizeof(PROCESS_INFORMATION) == 24, "PROCESS_INFORMATION layout");
#endif

#define STARTF_USESHOWWINDOW                0x00000001
#define STARTF_USESTDHANDLES                0x00000100
#ifndef SW_HIDE
# define SW_HIDE                            0
#endif

#define CREATE_SUSPENDED                    0x00000004
#define DETACHED_PROCESS                    0x00000008
#define CREATE_UNICODE_ENVIRONMENT          0x00000400
#define CREATE_NO_WINDOW                    0x08000000

#define PROCESS_TERMINATE                   0x0001
#define PROCESS_VM_READ                     0x0010
#define PROCESS_QUERY_INFORMATION           0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION   0x1000
#ifndef MAXIMUM_ALLOWED
# define MAXIMUM_ALLOWED                    0x02000000
#endif

#define UNLEN                               256

WINBASEAPI BOOL   WINAPI CreateProcessW(LPCWSTR pwszApplicationName, LPWSTR pwszCommandLine,
                                        LPSECURITY_ATTRIBUTES pProcessAttributes, LPSECURITY_ATTRIBUTES pThreadAttributes,
                                        BOOL fInheritHandles, DWORD fCreationFlags, LPVOID pvEnvironment,
                                        LPCWSTR pwszCurrentDirectory, LPSTARTUPINFOW pStartupInfo,
                                        LPPROCESS_INFORMATION pProcessInformation);
WINBASEAPI HANDLE WINAPI OpenProcess(DWORD fDesiredAccess, BOOL fInheritHandle, DWORD idProcess);
WINBASEAPI BOOL   WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD pdwExitCode);
WINBASEAPI BOOL   WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
WINBASEAPI DWORD  WINAPI GetProcessId(HANDLE hProcess);
/** A child started here never waits suspended: resuming its thread handle answers 0 (was not suspended). */
WINBASEAPI DWORD  WINAPI ResumeThread(HANDLE hThread);
/** Memory of the calling process only (the pseudo handle); any other process answers ERROR_ACCESS_DENIED. */
WINBASEAPI BOOL   WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID pvBase, LPVOID pvBuffer, SIZE_T cb, SIZE_T *pcbRead);
WINBASEAPI BOOL   WINAPI WriteProcessMemory(HANDLE hProcess, LPVOID pvBase, LPCVOID pvBuffer, SIZE_T cb,
                                            SIZE_T *pcbWritten);
/** The effective user's name; *pcchBuffer counts units with the terminator (in: room, out: written or needed). */
WINBASEAPI BOOL   WINAPI GetUserNameW(LPWSTR pwszBuffer, LPDWORD pcchBuffer);

WINBASEAPI BOOL   WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR pwszApplicationName, LPWSTR pwszCommandLine,
                                              LPSECURITY_ATTRIBUTES pProcessAttributes,
                                              LPSECURITY_ATTRIBUTES pThreadAttributes, BOOL fInheritHandles,
                                              DWORD fCreationFlags, LPVOID pvEnvironment, LPCWSTR pwszCurrentDirectory,
                                              LPSTARTUPINFOW pStartupInfo, LPPROCESS_INFORMATION pProcessInformation);

PLATFORM_C_END

#endif /* PLATFORM_WINPROCESS_H */
