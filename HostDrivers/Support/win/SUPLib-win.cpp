/*
 * The Windows back end of the support-driver client: opening the driver's
 * device with NtCreateFile (starting its service once when the first try
 * fails), sending requests and fast calls with NtDeviceIoControlFile,
 * converting the NT statuses of both, executable pages from VirtualAlloc,
 * and creating, starting, stopping and deleting the driver's kernel-driver
 * service through the service control manager, whose advapi32 calls are
 * bound at first use.
 */
#include "../SUPLibInternal.h"
#include "SUPLib-win.h"

#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/once.h>
#include <nelk/pathexec.h>
#include <nelk/string.h>

#include <windows.h>
#include <nelk/nt/ntfile.h>
#include <ntstatus.h>

#include <string.h>


/*********************************************************************************************************************
*   System call tables                                                                                               *
*********************************************************************************************************************/
namespace
{

// These entry points are linked directly, unlike the service manager's, because opening the device
// and sending requests cannot work without them.
const SUPR3WINNTCALLS g_SupR3WinNtSystem = { NtCreateFile, NtDeviceIoControlFile, CloseHandle };
// Holds a table at all times: it starts at the system one, and supR3WinSetNtCalls turns NULL back
// into that one, so users call through it without a check.
PCSUPR3WINNTCALLS volatile  g_pSupR3WinNt = &g_SupR3WinNtSystem;

// Filled by supR3WinScmBindOnce only when every advapi32 function was found. supR3WinScm gives out
// its address only after that succeeded, so a caller does not meet a NULL entry.
SUPR3WINSCMCALLS            g_SupR3WinScmSystem;
RTONCE                      g_SupR3WinScmOnce = RTONCE_INITIALIZER;
// NULL means no replacement, in which case supR3WinScm falls back to the bound advapi32 table.
PCSUPR3WINSCMCALLS volatile g_pSupR3WinScmOverride = nullptr;

// The acquire load pairs with the exchange in supR3WinSetNtCalls, so a thread that sees a new
// table pointer also sees the contents written before it was put in place.
PCSUPR3WINNTCALLS supR3WinNt()
{
    return __atomic_load_n(&g_pSupR3WinNt, __ATOMIC_ACQUIRE);
}

// T is deduced from the table member, so the cast matches the member's signature. A missing symbol
// leaves the member NULL and returns false.
template<typename T>
bool supR3WinBind(T &rpfn, const char *pszName)
{
    rpfn = reinterpret_cast<T>(RTLdrGetSystemSymbol("advapi32.dll", pszName));
    return rpfn != nullptr;
}

// Runs under RTOnce on behalf of supR3WinScm. It works on a local table and publishes it in one
// assignment at the end, so a failed binding leaves the global table untouched.
DECLCALLBACK(int) supR3WinScmBindOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    SUPR3WINSCMCALLS Calls;
    memset(&Calls, 0, sizeof(Calls));
    bool fOk = supR3WinBind(Calls.pfnOpenSCManagerA, "OpenSCManagerA");
    // The &= does not short-circuit: the remaining symbols are still looked up after one is
    // missing, and a single miss keeps fOk false.
    fOk &= supR3WinBind(Calls.pfnCreateServiceA, "CreateServiceA");
    fOk &= supR3WinBind(Calls.pfnOpenServiceA, "OpenServiceA");
    fOk &= supR3WinBind(Calls.pfnQueryServiceStatus, "QueryServiceStatus");
    fOk &= supR3WinBind(Calls.pfnStartServiceA, "StartServiceA");
    fOk &= supR3WinBind(Calls.pfnControlService, "ControlService");
    fOk &= supR3WinBind(Calls.pfnDeleteService, "DeleteService");
    fOk &= supR3WinBind(Calls.pfnCloseServiceHandle, "CloseServiceHandle");
    // Sleep and the last-error call are in the table as well, so that a replacement table controls
    // the waiting and the error codes together with the service calls.
    Calls.pfnSleep        = Sleep;
    Calls.pfnGetLastError = GetLastError;
    if (!fOk)
        return RTErrConvertFromWin32(ERROR_PROC_NOT_FOUND);
    g_SupR3WinScmSystem = Calls;
    return VINF_SUCCESS;
}

/** The manager's calls: a table put in place, else advapi32's (bound once); NULL when they cannot be had. */
PCSUPR3WINSCMCALLS supR3WinScm(int *prc)
{
    // The replacement is looked at first, so with one in place advapi32 is not bound at all. *prc
    // is not written on that path, which is why callers initialise their status beforehand.
    PCSUPR3WINSCMCALLS pCalls = __atomic_load_n(&g_pSupR3WinScmOverride, __ATOMIC_ACQUIRE);
    if (pCalls)
        return pCalls;
    *prc = RTOnce(&g_SupR3WinScmOnce, supR3WinScmBindOnce, nullptr);
    return RT_SUCCESS(*prc) ? &g_SupR3WinScmSystem : nullptr;
}

} /* anonymous namespace */


// Swaps the NT call table and returns the one used before, so that the caller can put it back.
// Only the pointer is kept, so the table must stay valid while it is in place; NULL restores the
// system's calls.
DECLHIDDEN(PCSUPR3WINNTCALLS) supR3WinSetNtCalls(PCSUPR3WINNTCALLS pCalls)
{
    return __atomic_exchange_n(&g_pSupR3WinNt, pCalls ? pCalls : &g_SupR3WinNtSystem, __ATOMIC_ACQ_REL);
}


// Counterpart for the service manager's calls. Here NULL is stored as it is and means "use
// advapi32", and NULL is also what comes back when no replacement was in place.
DECLHIDDEN(PCSUPR3WINSCMCALLS) supR3WinSetScmCalls(PCSUPR3WINSCMCALLS pCalls)
{
    return __atomic_exchange_n(&g_pSupR3WinScmOverride, pCalls, __ATOMIC_ACQ_REL);
}


/*********************************************************************************************************************
*   NT status conversion                                                                                             *
*********************************************************************************************************************/

/** The high half of an NT status that carries a status of the runtime in its low half. */
static const uint32_t g_uSupNtStatusRtHigh = UINT32_C(0xe9860000);

/** A runtime status the driver passed as NT status 0xE986xxxx: the low half sign-extended. */
static int supR3WinRtStatusFromNt(uint32_t uNt)
{
    // Setting the upper 16 bits makes the result negative whatever the low half is. For example
    // 0xE986F894 becomes 0xFFFFF894, which is -1900.
    return (int)(int32_t)(uNt | UINT32_C(0xffff0000));
}


// Converts the status of a request. The fixed cases come first, then the runtime statuses packed
// in 0xE986xxxx, and only what is left goes to the general converter, which therefore has no say
// over the statuses listed here.
DECLHIDDEN(int) supR3OsNtStatusToRc(int32_t rcNt)
{
    // NTSTATUS is signed and failures are negative, so both sides are cast to 32 unsigned bits to
    // compare as the same type.
    switch ((uint32_t)rcNt)
    {
        case (uint32_t)STATUS_SUCCESS:              return VINF_SUCCESS;
        case (uint32_t)STATUS_INVALID_HANDLE:       return VERR_INVALID_HANDLE;
        case (uint32_t)STATUS_INVALID_PARAMETER:    return VERR_INVALID_PARAMETER;
        case (uint32_t)STATUS_ACCESS_DENIED:        return VERR_PERMISSION_DENIED;
        case (uint32_t)STATUS_NOT_LOCKED:           return VERR_LOCK_FAILED;
        case (uint32_t)STATUS_UNKNOWN_REVISION:     return VERR_INVALID_MAGIC;
        case (uint32_t)STATUS_REVISION_MISMATCH:    return VERR_VERSION_MISMATCH;
        case (uint32_t)STATUS_NOT_SUPPORTED:        return VERR_GENERAL_FAILURE;
        case (uint32_t)STATUS_IMAGE_ALREADY_LOADED: return VERR_ALREADY_LOADED;
        case (uint32_t)STATUS_INVALID_ADDRESS:      return VERR_INVALID_POINTER;
        default:
            break;
    }
    if (((uint32_t)rcNt & UINT32_C(0xffff0000)) == g_uSupNtStatusRtHigh)
        return supR3WinRtStatusFromNt((uint32_t)rcNt);
    return RTErrConvertFromNtStatus(rcNt);
}


// Converts the status of a failed open, where the same NT status means something else than for a
// request: access denied, for one, becomes "driver not accessible" here instead of a plain
// permission error. It must be called with failures only, since STATUS_SUCCESS would end up as
// VERR_VM_DRIVER_OPEN_ERROR.
DECLHIDDEN(int) supR3OsDeviceOpenStatusToRc(int32_t rcNt)
{
    switch ((uint32_t)rcNt)
    {
        case (uint32_t)STATUS_UNSUCCESSFUL:
            return VERR_SUPLIB_NT_PROCESS_UNTRUSTED_0;
        case (uint32_t)STATUS_NO_SUCH_DEVICE:
        case (uint32_t)STATUS_NO_SUCH_FILE:
        case (uint32_t)STATUS_OBJECT_NAME_NOT_FOUND:
        case (uint32_t)STATUS_OBJECT_PATH_NOT_FOUND:
            return VERR_VM_DRIVER_NOT_INSTALLED;
        case (uint32_t)STATUS_ACCESS_DENIED:
        case (uint32_t)STATUS_SHARING_VIOLATION:
            return VERR_VM_DRIVER_NOT_ACCESSIBLE;
        case (uint32_t)STATUS_DEVICE_NOT_CONNECTED:
        case (uint32_t)STATUS_DEVICE_DOES_NOT_EXIST:
        case (uint32_t)STATUS_DEVICE_REMOVED:
            return VERR_VM_DRIVER_LOAD_ERROR;
        case (uint32_t)STATUS_TOO_LATE:
            return VERR_SUPDRV_HARDENING_EVIL_HANDLE;
        case (uint32_t)STATUS_TRUST_FAILURE:
            return VERR_SUPLIB_NT_PROCESS_UNTRUSTED_1;
        default:
            break;
    }
    if (((uint32_t)rcNt & UINT32_C(0xffff0000)) == g_uSupNtStatusRtHigh)
        return supR3WinRtStatusFromNt((uint32_t)rcNt);
    // Unlike supR3OsNtStatusToRc this does not use the general converter, so an unlisted status is
    // reported as one common open error.
    return VERR_VM_DRIVER_OPEN_ERROR;
}


/*********************************************************************************************************************
*   Pages of the operating system                                                                                    *
*********************************************************************************************************************/

DECLHIDDEN(int) supR3OsPageAlloc(size_t cPages, void **ppvPages)
{
    // With a NULL address MEM_COMMIT reserves the range too, so no separate reservation is needed.
    // The pages come back zeroed, and *ppvPages is written only on success.
    void *pv = VirtualAlloc(NULL, cPages * 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!pv)
        return RTErrConvertFromWin32(GetLastError());
    *ppvPages = pv;
    return VINF_SUCCESS;
}


// Takes the address supR3OsPageAlloc returned. MEM_RELEASE demands a size of 0 and the base
// address of the allocation, so the block can only be given back as a whole.
DECLHIDDEN(int) supR3OsPageFree(void *pvPages)
{
    if (!VirtualFree(pvPages, 0, MEM_RELEASE))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}


/*********************************************************************************************************************
*   The device                                                                                                       *
*********************************************************************************************************************/

/** The restricted device's name; the unrestricted one is the same without the last character. */
static const char16_t g_wszSupDeviceRestricted[] = u"\\Device\\KivoDrvU";


/** One try at opening the device: the NT status of the call, or of the I/O status block when the call succeeded. */
static NTSTATUS supR3WinTryOpenDevice(bool fUnrestricted, HANDLE *phDevice)
{
    UNICODE_STRING NtName;
    NtName.Buffer        = (PWSTR)g_wszSupDeviceRestricted;
    // Both lengths count bytes, not characters. The name has 16 characters, so the array takes 34
    // bytes with its terminator; Length is 32 for the restricted device and 30 for the
    // unrestricted one, which cuts off the final U without a second string.
    NtName.MaximumLength = (USHORT)sizeof(g_wszSupDeviceRestricted);
    NtName.Length        = (USHORT)(sizeof(g_wszSupDeviceRestricted) - sizeof(char16_t)
                                    - (fUnrestricted ? sizeof(char16_t) : 0));

    OBJECT_ATTRIBUTES ObjAttr;
    // The zeroed fields matter: no root directory makes the name an absolute one, and no security
    // descriptor is passed. As OBJ_INHERIT is not among the attributes, child processes do not
    // inherit the handle.
    memset(&ObjAttr, 0, sizeof(ObjAttr));
    ObjAttr.Length     = sizeof(ObjAttr);
    ObjAttr.ObjectName = &NtName;
    ObjAttr.Attributes = OBJ_CASE_INSENSITIVE;

    IO_STATUS_BLOCK Ios;
    // Starts as a failure (-1 is negative), so a call that returns success without filling in the
    // block is not mistaken for an opened device.
    Ios.Status      = (NTSTATUS)-1;
    Ios.Information = 0;
    HANDLE hDevice = NULL;
    NTSTATUS rcNt = supR3WinNt()->pfnNtCreateFile(&hDevice, GENERIC_READ | GENERIC_WRITE, &ObjAttr, &Ios,
                                                  NULL /*pcbAllocation*/, FILE_ATTRIBUTE_NORMAL,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                                  FILE_NON_DIRECTORY_FILE, NULL /*pvEaBuffer*/, 0 /*cbEa*/);
    if (rcNt >= 0)
        rcNt = Ios.Status;
    // The handle is handed out only when both statuses are good; otherwise the caller's variable
    // keeps its value.
    if (rcNt >= 0)
        *phDevice = hDevice;
    return rcNt;
}


// Opens the device with at most two tries and stores the handle and the access kind together, only
// on success. On failure pThis is left as it was and the status of the second try is the one
// converted.
DECLHIDDEN(int) supR3OsOpenDevice(PSUPLIBDATA pThis, bool fPreInited, bool fUnrestricted)
{
    /* A launcher's hand-over stored the handle and the flag already. */
    if (fPreInited)
        return VINF_SUCCESS;

    HANDLE hDevice = NULL;
    NTSTATUS rcNt = supR3WinTryOpenDevice(fUnrestricted, &hDevice);
    // Any failure leads to the second try, not just a missing device. supR3OsStartService also
    // creates the service when it cannot be opened, so this path can install the driver as well as
    // start it.
    if (rcNt < 0)
    {
        /* The service may only need starting; whatever that says, try once more. */
        supR3OsStartService();
        rcNt = supR3WinTryOpenDevice(fUnrestricted, &hDevice);
    }
    if (rcNt >= 0)
    {
        pThis->hDevice       = (RTHCUINTPTR)hDevice;
        pThis->fUnrestricted = fUnrestricted;
        return VINF_SUCCESS;
    }
    return supR3OsDeviceOpenStatusToRc(rcNt);
}


// Can be called repeatedly: after the first close the field holds SUPLIB_DEVICE_CLOSED, so a
// handle value that Windows has since given to another object is not closed by mistake.
DECLHIDDEN(int) supR3OsCloseDevice(PSUPLIBDATA pThis)
{
    /* A device never opened (a fake session's) stays at 0; "closed already" is no
       handle to close (all ones is the current-process pseudo handle). */
    if (pThis->hDevice == SUPLIB_DEVICE_NONE)
        return VINF_SUCCESS;
    if (pThis->hDevice != SUPLIB_DEVICE_CLOSED)
        supR3WinNt()->pfnCloseHandle((HANDLE)pThis->hDevice);
    pThis->hDevice = SUPLIB_DEVICE_CLOSED;
    return VINF_SUCCESS;
}


/** The status of a call and its I/O status block: success only when both succeeded. */
static int supR3WinIoCtlStatus(NTSTATUS rcNt, IO_STATUS_BLOCK const *pIos)
{
    // The call's own status comes first because the block need not have been written when the call
    // itself failed.
    if (rcNt < 0)
        return supR3OsNtStatusToRc(rcNt);
    if (pIos->Status < 0)
        return supR3OsNtStatusToRc(pIos->Status);
    return VINF_SUCCESS;
}


// Sends a request that must begin with a SUPREQHDR, whose cbIn and cbOut give the sizes. The
// result tells only whether the request was delivered and completed; the driver's own answer is in
// Hdr.rc, which callers such as SUPR3ReadTsc look at after this succeeds.
DECLHIDDEN(int) supR3OsIoCtl(PSUPLIBDATA pThis, uint32_t uCode, void *pvReq)
{
    PSUPREQHDR const pHdr = (PSUPREQHDR)pvReq;
    IO_STATUS_BLOCK Ios;
    Ios.Status      = (NTSTATUS)-1;
    Ios.Information = 0;
    // The request is both input and output buffer, so the answer overwrites it in place. No event
    // or APC is given, so the code relies on the driver finishing the request before the call
    // returns; the block's initial -1 would otherwise be read as a failure.
    NTSTATUS const rcNt = supR3WinNt()->pfnNtDeviceIoControlFile((HANDLE)pThis->hDevice, NULL /*hEvent*/,
                                                                  NULL /*pfnApc*/, NULL /*pvApcContext*/, &Ios,
                                                                  uCode, pvReq, pHdr->cbIn, pvReq, pHdr->cbOut);
    return supR3WinIoCtlStatus(rcNt, &Ios);
}


// Sends a request without a buffer. The CPU number travels as the output buffer's address with a
// length of 0, so it is a plain value and not a pointer to anything; there is no header either,
// and the status is the whole answer.
DECLHIDDEN(int) supR3OsIoCtlFast(PSUPLIBDATA pThis, uint32_t uCode, uintptr_t idCpu)
{
    IO_STATUS_BLOCK Ios;
    Ios.Status      = (NTSTATUS)-1;
    Ios.Information = 0;
    NTSTATUS const rcNt = supR3WinNt()->pfnNtDeviceIoControlFile((HANDLE)pThis->hDevice, NULL /*hEvent*/,
                                                                  NULL /*pfnApc*/, NULL /*pvApcContext*/, &Ios,
                                                                  uCode, NULL /*pvInput*/, 0 /*cbInput*/,
                                                                  (PVOID)idCpu, 0 /*cbOutput*/);
    return supR3WinIoCtlStatus(rcNt, &Ios);
}


/*********************************************************************************************************************
*   The service                                                                                                      *
*********************************************************************************************************************/

/** Polls of a pending state change (100 ms apart) before giving up. */
static const unsigned g_cSupServicePolls = 100;


/**
 * The manager's calls and the manager opened with the access given; NULL
 * with the status in *prc when either cannot be had.
 */
static PCSUPR3WINSCMCALLS supR3WinOpenManager(DWORD fAccess, SC_HANDLE *phSMgr, int *prc)
{
    // On a non-NULL return the caller owns *phSMgr and must close it; on NULL there is nothing to
    // close.
    PCSUPR3WINSCMCALLS const pScm = supR3WinScm(prc);
    if (!pScm)
        return nullptr;
    *phSMgr = pScm->pfnOpenSCManagerA(NULL, NULL, fAccess);
    if (!*phSMgr)
    {
        *prc = RTErrConvertFromWin32(pScm->pfnGetLastError());
        return nullptr;
    }
    return pScm;
}


// Registers the driver's image as a demand-start kernel service without starting it. An existing
// service gives VWRN_ALREADY_EXISTS, a warning that passes RT_FAILURE checks, so
// supR3OsStartService carries on in that case.
DECLHIDDEN(int) supR3OsCreateService(void)
{
    int rc = VINF_SUCCESS;
    SC_HANDLE hSMgr = NULL;
    PCSUPR3WINSCMCALLS const pScm = supR3WinOpenManager(SC_MANAGER_CREATE_SERVICE, &hSMgr, &rc);
    if (!pScm)
        return rc;

    /* The image lies in the executable's directory. */
    char szDriver[4096 + 16];
    // The limit lies 25 bytes below the 4112-byte buffer, which keeps room for the backslash, the
    // image name and the terminator appended next.
    rc = RTPathExecDir(szDriver, 4087);
    if (RT_SUCCESS(rc))
    {
        RTStrCat(szDriver, sizeof(szDriver), "\\" SUPLIB_WIN_SERVICE_IMAGE);
        SC_HANDLE hService = pScm->pfnCreateServiceA(hSMgr, SUPLIB_WIN_SERVICE_NAME, SUPLIB_WIN_SERVICE_DISPLAY_NAME,
                                                     SERVICE_QUERY_STATUS, SERVICE_KERNEL_DRIVER,
                                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, szDriver,
                                                     NULL /*pszLoadOrderGroup*/, NULL /*pdwTagId*/,
                                                     NULL /*pszDependencies*/, NULL /*pszServiceStartName*/,
                                                     NULL /*pszPassword*/);
        if (hService)
        {
            // Only the handle goes away; the service stays installed.
            pScm->pfnCloseServiceHandle(hService);
            rc = VINF_SUCCESS;
        }
        else
        {
            // Fetched before the manager handle is closed below, since that call may change the
            // thread's last error.
            DWORD const dwErr = pScm->pfnGetLastError();
            rc = dwErr == ERROR_SERVICE_EXISTS ? VWRN_ALREADY_EXISTS : RTErrConvertFromWin32(dwErr);
        }
    }
    pScm->pfnCloseServiceHandle(hSMgr);
    return rc;
}


/** The service's current state, 0 when it cannot be queried. */
static DWORD supR3WinServiceState(PCSUPR3WINSCMCALLS pScm, SC_HANDLE hService)
{
    SERVICE_STATUS Status;
    memset(&Status, 0, sizeof(Status));
    // The SERVICE_* states start at 1, so 0 equals none of them. For the callers a failed query
    // thus means neither running nor stopped, and it ends a polling loop.
    if (!pScm->pfnQueryServiceStatus(hService, &Status))
        return 0;
    return Status.dwCurrentState;
}


// Brings the service to the running state, creating it first if need be, and waits for a pending
// start. VINF_ALREADY_INITIALIZED tells a service that was running before from one that came up
// during this call, which gives VINF_SUCCESS.
DECLHIDDEN(int) supR3OsStartService(void)
{
    int rc = VINF_SUCCESS;
    SC_HANDLE hSMgr = NULL;
    PCSUPR3WINSCMCALLS const pScm = supR3WinOpenManager(SERVICE_START | SERVICE_QUERY_STATUS, &hSMgr, &rc);
    if (!pScm)
        return rc;
    SC_HANDLE hService = pScm->pfnOpenServiceA(hSMgr, SUPLIB_WIN_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS);
    // Any failed open comes here. If the service exists but could not be opened, the creation
    // reports that it exists and the second open supplies the error that is returned.
    if (!hService)
    {
        /* Not there yet: create it and open it again. */
        rc = supR3OsCreateService();
        if (RT_FAILURE(rc))
        {
            pScm->pfnCloseServiceHandle(hSMgr);
            return rc;
        }
        hService = pScm->pfnOpenServiceA(hSMgr, SUPLIB_WIN_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS);
        if (!hService)
        {
            rc = RTErrConvertFromWin32(pScm->pfnGetLastError());
            pScm->pfnCloseServiceHandle(hSMgr);
            return rc;
        }
    }

    DWORD dwState = supR3WinServiceState(pScm, hService);
    if (dwState == SERVICE_RUNNING)
        rc = VINF_ALREADY_INITIALIZED;
    else
    {
        int rcStart = VINF_SUCCESS;
        // A start already pending, perhaps begun by another process, is only waited for. A failed
        // start is remembered rather than returned, because the service may have been started by
        // someone else since the query.
        if (dwState != SERVICE_START_PENDING && !pScm->pfnStartServiceA(hService, 0, NULL))
            rcStart = RTErrConvertFromWin32(pScm->pfnGetLastError());

        dwState = supR3WinServiceState(pScm, hService);
        // Waits up to 100 times 100 ms, about 10 seconds, and stops as soon as the state is no
        // longer pending.
        for (unsigned iPoll = 0; iPoll < g_cSupServicePolls && dwState == SERVICE_START_PENDING; iPoll++)
        {
            pScm->pfnSleep(100);
            dwState = supR3WinServiceState(pScm, hService);
        }
        // The state reached decides, not the start call: a running service is a success even if
        // StartServiceA failed. Otherwise the start's error is preferred, with the general failure
        // left for a start that was accepted but did not lead to a running service.
        if (dwState == SERVICE_RUNNING)
            rc = VINF_SUCCESS;
        else
            rc = RT_FAILURE(rcStart) ? rcStart : VERR_GENERAL_FAILURE;
    }
    pScm->pfnCloseServiceHandle(hService);
    pScm->pfnCloseServiceHandle(hSMgr);
    return rc;
}


// Stops the service and waits for it; both a missing and an already stopped service count as
// success.
DECLHIDDEN(int) supR3OsStopService(void)
{
    int rc = VINF_SUCCESS;
    SC_HANDLE hSMgr = NULL;
    PCSUPR3WINSCMCALLS const pScm = supR3WinOpenManager(SERVICE_STOP | SERVICE_QUERY_STATUS, &hSMgr, &rc);
    if (!pScm)
        return rc;
    SC_HANDLE hService = pScm->pfnOpenServiceA(hSMgr, SUPLIB_WIN_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!hService)
    {
        /* A service that is not there is as stopped as can be. */
        DWORD const dwErr = pScm->pfnGetLastError();
        pScm->pfnCloseServiceHandle(hSMgr);
        return dwErr == ERROR_SERVICE_DOES_NOT_EXIST ? VINF_SUCCESS : RTErrConvertFromWin32(dwErr);
    }

    if (supR3WinServiceState(pScm, hService) == SERVICE_STOPPED)
        rc = VINF_SUCCESS;
    else
    {
        SERVICE_STATUS Status;
        memset(&Status, 0, sizeof(Status));
        if (!pScm->pfnControlService(hService, SERVICE_CONTROL_STOP, &Status))
            rc = RTErrConvertFromWin32(pScm->pfnGetLastError());
        else
        {
            // The first state comes from the control call's own reply, so a driver that stops at
            // once needs no further query and no sleep.
            DWORD dwState = Status.dwCurrentState;
            for (unsigned iPoll = 0; iPoll < g_cSupServicePolls && dwState == SERVICE_STOP_PENDING; iPoll++)
            {
                pScm->pfnSleep(100);
                dwState = supR3WinServiceState(pScm, hService);
            }
            // A timeout, a failed query (state 0) and a service in any other state all end as the
            // general failure.
            rc = dwState == SERVICE_STOPPED ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
        }
    }
    pScm->pfnCloseServiceHandle(hService);
    pScm->pfnCloseServiceHandle(hSMgr);
    return rc;
}


// Removes the service's registration, treating a missing service as success. It does not stop the
// driver: Windows only marks a running service for deletion and removes it once it has stopped and
// its last handle is closed, so supR3OsStopService belongs before this.
DECLHIDDEN(int) supR3OsDeleteService(void)
{
    int rc = VINF_SUCCESS;
    SC_HANDLE hSMgr = NULL;
    PCSUPR3WINSCMCALLS const pScm = supR3WinOpenManager(SC_MANAGER_CREATE_SERVICE, &hSMgr, &rc);
    if (!pScm)
        return rc;
    SC_HANDLE hService = pScm->pfnOpenServiceA(hSMgr, SUPLIB_WIN_SERVICE_NAME, DELETE);
    if (!hService)
    {
        DWORD const dwErr = pScm->pfnGetLastError();
        rc = dwErr == ERROR_SERVICE_DOES_NOT_EXIST ? VINF_SUCCESS : RTErrConvertFromWin32(dwErr);
    }
    else
    {
        if (!pScm->pfnDeleteService(hService))
            rc = RTErrConvertFromWin32(pScm->pfnGetLastError());
        // Needed for the deletion to take effect, since an open handle keeps a marked service in
        // the manager's database.
        pScm->pfnCloseServiceHandle(hService);
    }
    pScm->pfnCloseServiceHandle(hSMgr);
    return rc;
}
