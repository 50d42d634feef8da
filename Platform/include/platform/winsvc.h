/*
 * The service control manager of the platform layer (advapi32's
 * OpenSCManagerA, CreateServiceA, OpenServiceA, QueryServiceStatus,
 * StartServiceA, ControlService, DeleteService, CloseServiceHandle).
 *
 * The process runs as an unprivileged user and the layer can run no Windows
 * service, so its manager answers as Windows does to such a user on a
 * machine where none of the caller's services is installed:
 * - OpenSCManagerA opens the local machine's active database (a NULL or
 *   "ServicesActive" database name; another name gives ERROR_INVALID_NAME,
 *   so does a machine name) with the rights every user has
 *   (SC_MANAGER_CONNECT, _ENUMERATE_SERVICE, _QUERY_LOCK_STATUS and read
 *   access); asking for more gives ERROR_ACCESS_DENIED;
 * - OpenServiceA finds no service: ERROR_SERVICE_DOES_NOT_EXIST;
 * - CreateServiceA needs SC_MANAGER_CREATE_SERVICE on the manager handle,
 *   which no handle has: ERROR_ACCESS_DENIED;
 * - the calls on a service handle get ERROR_INVALID_HANDLE, as there is none;
 * - CloseServiceHandle frees a manager handle.
 */
#ifndef PLATFORM_WINSVC_H
#define PLATFORM_WINSVC_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef struct SC_HANDLE__ *SC_HANDLE;
typedef SC_HANDLE *LPSC_HANDLE;

/** A service's state as QueryServiceStatus reports it. */
typedef struct _SERVICE_STATUS
{
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

#define SERVICES_ACTIVE_DATABASEA       "ServicesActive"

/* Manager access rights. */
#define SC_MANAGER_CONNECT              0x0001U
#define SC_MANAGER_CREATE_SERVICE       0x0002U
#define SC_MANAGER_ENUMERATE_SERVICE    0x0004U
#define SC_MANAGER_LOCK                 0x0008U
#define SC_MANAGER_QUERY_LOCK_STATUS    0x0010U
#define SC_MANAGER_MODIFY_BOOT_CONFIG   0x0020U

/* Service access rights. */
#define SERVICE_QUERY_CONFIG            0x0001U
#define SERVICE_CHANGE_CONFIG           0x0002U
#define SERVICE_QUERY_STATUS            0x0004U
#define SERVICE_ENUMERATE_DEPENDENTS    0x0008U
#define SERVICE_START                   0x0010U
#define SERVICE_STOP                    0x0020U

/* Service types, start types and error control. */
#define SERVICE_KERNEL_DRIVER           0x00000001U
#define SERVICE_FILE_SYSTEM_DRIVER      0x00000002U
#define SERVICE_WIN32_OWN_PROCESS       0x00000010U
#define SERVICE_BOOT_START              0x00000000U
#define SERVICE_SYSTEM_START            0x00000001U
#define SERVICE_AUTO_START              0x00000002U
#define SERVICE_DEMAND_START            0x00000003U
#define SERVICE_DISABLED                0x00000004U
#define SERVICE_ERROR_IGNORE            0x00000000U
#define SERVICE_ERROR_NORMAL            0x00000001U

/* Service states. */
#define SERVICE_STOPPED                 0x00000001U
#define SERVICE_START_PENDING           0x00000002U
#define SERVICE_STOP_PENDING            0x00000003U
#define SERVICE_RUNNING                 0x00000004U
#define SERVICE_CONTINUE_PENDING        0x00000005U
#define SERVICE_PAUSE_PENDING           0x00000006U
#define SERVICE_PAUSED                  0x00000007U

/* Controls. */
#define SERVICE_CONTROL_STOP            0x00000001U
#define SERVICE_CONTROL_INTERROGATE     0x00000004U

WINBASEAPI SC_HANDLE WINAPI OpenSCManagerA(LPCSTR pszMachineName, LPCSTR pszDatabaseName, DWORD fDesiredAccess);
WINBASEAPI SC_HANDLE WINAPI CreateServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, LPCSTR pszDisplayName,
                                           DWORD fDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                           DWORD dwErrorControl, LPCSTR pszBinaryPathName,
                                           LPCSTR pszLoadOrderGroup, LPDWORD pdwTagId, LPCSTR pszDependencies,
                                           LPCSTR pszServiceStartName, LPCSTR pszPassword);
WINBASEAPI SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, DWORD fDesiredAccess);
WINBASEAPI BOOL      WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS pStatus);
WINBASEAPI BOOL      WINAPI StartServiceA(SC_HANDLE hService, DWORD cArgs, LPCSTR *papszArgs);
WINBASEAPI BOOL      WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS pStatus);
WINBASEAPI BOOL      WINAPI DeleteService(SC_HANDLE hService);
WINBASEAPI BOOL      WINAPI CloseServiceHandle(SC_HANDLE hSCObject);

PLATFORM_C_END

#endif /* PLATFORM_WINSVC_H */
