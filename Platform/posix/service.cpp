/*
 * The service control manager of the platform layer (platform/winsvc.h):
 * what an unprivileged user sees on a machine where the caller's services are
 * not installed.  Manager handles are small records of the rights granted,
 * kept in a set so that a handle is checked before use; service handles
 * never exist, so every call on one fails
 * with ERROR_INVALID_HANDLE.
 */
#include "platform-internal.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <unordered_set>

namespace
{

/** The rights every user gets on the active database. */
constexpr DWORD g_fScmUserRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS
                                 | STANDARD_RIGHTS_READ | GENERIC_READ;

struct PLATSCMANAGER
{
    DWORD   fGranted;
};

/** The open manager handles: a handle is only ever looked up here, never read blindly. */
pthread_mutex_t                     g_ScmLock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_set<PLATSCMANAGER *> g_ScmHandles;

/** The rights of an open manager handle; false for anything else. */
bool platScmLookup(SC_HANDLE hSCManager, DWORD *pfGranted)
{
    PLATSCMANAGER *pScm = reinterpret_cast<PLATSCMANAGER *>(hSCManager);
    pthread_mutex_lock(&g_ScmLock);
    bool const fFound = g_ScmHandles.count(pScm) != 0;
    if (fFound && pfGranted)
        *pfGranted = pScm->fGranted;
    pthread_mutex_unlock(&g_ScmLock);
    return fFound;
}

} /* anonymous namespace */


SC_HANDLE WINAPI OpenSCManagerA(LPCSTR pszMachineName, LPCSTR pszDatabaseName, DWORD fDesiredAccess)
{
    if (platFaultCheck("OpenSCManagerA"))
        return nullptr;
    if (   (pszMachineName && *pszMachineName)
        || (pszDatabaseName && strcasecmp(pszDatabaseName, SERVICES_ACTIVE_DATABASEA) != 0))
    {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (fDesiredAccess & ~g_fScmUserRights)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    PLATSCMANAGER *pScm = new (std::nothrow) PLATSCMANAGER;
    if (!pScm)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pScm->fGranted = fDesiredAccess | SC_MANAGER_CONNECT;
    pthread_mutex_lock(&g_ScmLock);
    bool fInserted;
    try
    {
        fInserted = g_ScmHandles.insert(pScm).second;
    }
    catch (...)
    {
        fInserted = false;
    }
    pthread_mutex_unlock(&g_ScmLock);
    if (!fInserted)
    {
        delete pScm;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(pScm);
}


SC_HANDLE WINAPI CreateServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, LPCSTR pszDisplayName,
                                DWORD fDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCSTR pszBinaryPathName, LPCSTR pszLoadOrderGroup, LPDWORD pdwTagId,
                                LPCSTR pszDependencies, LPCSTR pszServiceStartName, LPCSTR pszPassword)
{
    (void)pszDisplayName; (void)fDesiredAccess; (void)dwServiceType; (void)dwStartType; (void)dwErrorControl;
    (void)pszLoadOrderGroup; (void)pdwTagId; (void)pszDependencies; (void)pszServiceStartName; (void)pszPassword;
    if (platFaultCheck("CreateServiceA"))
        return nullptr;
    DWORD fGranted = 0;
    if (!platScmLookup(hSCManager, &fGranted))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(fGranted & SC_MANAGER_CREATE_SERVICE))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    /* Not reached: no handle is granted the right to create. */
    SetLastError(!pszServiceName || !pszBinaryPathName ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
}


SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR pszServiceName, DWORD fDesiredAccess)
{
    (void)fDesiredAccess;
    if (platFaultCheck("OpenServiceA"))
        return nullptr;
    if (!platScmLookup(hSCManager, nullptr))
        SetLastError(ERROR_INVALID_HANDLE);
    else if (!pszServiceName)
        SetLastError(ERROR_INVALID_ADDRESS);
    else
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}


BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS pStatus)
{
    (void)hService; (void)pStatus;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}


BOOL WINAPI StartServiceA(SC_HANDLE hService, DWORD cArgs, LPCSTR *papszArgs)
{
    (void)hService; (void)cArgs; (void)papszArgs;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}


BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS pStatus)
{
    (void)hService; (void)dwControl; (void)pStatus;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}


BOOL WINAPI DeleteService(SC_HANDLE hService)
{
    (void)hService;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}


BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject)
{
    PLATSCMANAGER *pScm = reinterpret_cast<PLATSCMANAGER *>(hSCObject);
    pthread_mutex_lock(&g_ScmLock);
    bool const fFound = g_ScmHandles.erase(pScm) != 0;
    pthread_mutex_unlock(&g_ScmLock);
    if (!fFound)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete pScm;
    return TRUE;
}
