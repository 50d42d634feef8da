/*
 * The system calls of the support-driver client's Windows back end, as
 * tables of function pointers: the NT calls on the device (set to the
 * system's own from the start) and the service control manager's calls
 * (bound from advapi32 at first use, with kernel32's Sleep and
 * GetLastError).  Another table can be put in place of either one, so that a
 * stand-in device or manager answers the back end.
 */
#ifndef SUPLIB_WIN_H
#define SUPLIB_WIN_H

#include <nelk/types.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>

/** The NT calls the device code makes. */
typedef struct SUPR3WINNTCALLS
{
    NTSTATUS (NTAPI *pfnNtCreateFile)(PHANDLE phFile, ACCESS_MASK fDesiredAccess, POBJECT_ATTRIBUTES pObjAttr,
                                      PIO_STATUS_BLOCK pIos, PLARGE_INTEGER pcbAllocation, ULONG fFileAttributes,
                                      ULONG fShareAccess, ULONG uCreateDisposition, ULONG fCreateOptions,
                                      PVOID pvEaBuffer, ULONG cbEa);
    NTSTATUS (NTAPI *pfnNtDeviceIoControlFile)(HANDLE hFile, HANDLE hEvent, PIO_APC_ROUTINE pfnApc,
                                               PVOID pvApcContext, PIO_STATUS_BLOCK pIos, ULONG uIoControlCode,
                                               PVOID pvInput, ULONG cbInput, PVOID pvOutput, ULONG cbOutput);
    BOOL     (WINAPI *pfnCloseHandle)(HANDLE hObject);
} SUPR3WINNTCALLS;
typedef const SUPR3WINNTCALLS *PCSUPR3WINNTCALLS;

/** The service control manager's calls (and the two kernel32 helpers the service code uses). */
typedef struct SUPR3WINSCMCALLS
{
    SC_HANDLE (WINAPI *pfnOpenSCManagerA)(LPCSTR pszMachineName, LPCSTR pszDatabaseName, DWORD fDesiredAccess);
    SC_HANDLE (WINAPI *pfnCreateServiceA)(SC_HANDLE hSCManager, LPCSTR pszServiceName, LPCSTR pszDisplayName,
                                          DWORD fDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                          DWORD dwErrorControl, LPCSTR pszBinaryPathName,
                                          LPCSTR pszLoadOrderGroup, LPDWORD pdwTagId, LPCSTR pszDependencies,
                                          LPCSTR pszServiceStartName, LPCSTR pszPassword);
    SC_HANDLE (WINAPI *pfnOpenServiceA)(SC_HANDLE hSCManager, LPCSTR pszServiceName, DWORD fDesiredAccess);
    BOOL      (WINAPI *pfnQueryServiceStatus)(SC_HANDLE hService, LPSERVICE_STATUS pStatus);
    BOOL      (WINAPI *pfnStartServiceA)(SC_HANDLE hService, DWORD cArgs, LPCSTR *papszArgs);
    BOOL      (WINAPI *pfnControlService)(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS pStatus);
    BOOL      (WINAPI *pfnDeleteService)(SC_HANDLE hService);
    BOOL      (WINAPI *pfnCloseServiceHandle)(SC_HANDLE hSCObject);
    void      (WINAPI *pfnSleep)(DWORD cMillies);
    DWORD     (WINAPI *pfnGetLastError)(void);
} SUPR3WINSCMCALLS;
typedef const SUPR3WINSCMCALLS *PCSUPR3WINSCMCALLS;

/** Puts a table of NT calls in place (NULL: the system's own); returns the one in place before. */
DECLHIDDEN(PCSUPR3WINNTCALLS)  supR3WinSetNtCalls(PCSUPR3WINNTCALLS pCalls);
/** Puts a table of manager calls in place (NULL: advapi32's, bound at first use); returns the one before. */
DECLHIDDEN(PCSUPR3WINSCMCALLS) supR3WinSetScmCalls(PCSUPR3WINSCMCALLS pCalls);

/** The service's name, display name and image file. */
#define SUPLIB_WIN_SERVICE_NAME         "KivoDrv"
#define SUPLIB_WIN_SERVICE_DISPLAY_NAME "Kivo Support Driver"
#define SUPLIB_WIN_SERVICE_IMAGE        "KivoDrv.sys"

#endif /* SUPLIB_WIN_H */
