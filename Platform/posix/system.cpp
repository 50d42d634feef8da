/*
 * System-wide facts and requests of the platform layer: memory figures
 * (GlobalMemoryStatus/Ex), the process's token and privileges, logging a
 * user on and starting a child under another token (both refused: no
 * privilege for them exists here), the shut-down request, and the COM calls, of which only BSTR handling does
 * anything (platform/winsysinfo.h, platform/winsecurity.h, <objbase.h>,
 * <wbemidl.h>).
 */
#include "platform-internal.h"

#include <platform/winsysinfo.h>
#include <platform/winsecurity.h>
#include <platform/winprocess.h>
#include <ntsecapi.h>
#include <ntstatus.h>
#include <objbase.h>
#include <wbemidl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{

/** The user address space the virtual figures describe (47 bits, less the null area). */
constexpr uint64_t g_cbUserAddressSpace = (UINT64_C(1) << 47) - 0x10000;

/** MemAvailable of /proc/meminfo in bytes, or free + buffer RAM when the kernel lacks it. */
uint64_t platMemAvailable(const struct sysinfo &Info)
{
    // sysinfo counts in units of mem_unit bytes, so the sum is scaled to bytes here. It is the
    // answer whenever the loop below finds no MemAvailable line or the file cannot be opened.
    uint64_t cbAvail = (uint64_t)(Info.freeram + Info.bufferram) * Info.mem_unit;
    FILE *pFile = std::fopen("/proc/meminfo", "r");
    if (!pFile)
        return cbAvail;
    char szLine[256];
    while (std::fgets(szLine, sizeof(szLine), pFile))
    {
        unsigned long long cKiB;
        // The format has to match from the start of the line, so other fields yield 0 conversions
        // and are passed over. The file gives KiB: "MemAvailable: 2048 kB" becomes 2097152 bytes.
        if (std::sscanf(szLine, "MemAvailable: %llu kB", &cKiB) == 1)
        {
            cbAvail = (uint64_t)cKiB * 1024;
            break;
        }
    }
    std::fclose(pFile);
    return cbAvail;
}

/** The figures both forms report; false when sysinfo fails. */
bool platMemFigures(uint64_t &cbTotal, uint64_t &cbAvail, uint64_t &cbTotalPage, uint64_t &cbAvailPage, DWORD &uLoad)
{
    struct sysinfo Info;
    // On failure none of the output arguments is written, so a caller must either preset them or
    // not read them.
    if (sysinfo(&Info) != 0)
        return false;
    cbTotal     = (uint64_t)Info.totalram * Info.mem_unit;
    cbAvail     = platMemAvailable(Info);
    // The two figures come from separate sources read at different moments. Without this cap the
    // unsigned subtraction for the load below could wrap to a huge value.
    if (cbAvail > cbTotal)
        cbAvail = cbTotal;
    // The page file figures are RAM plus swap, for the total and the available amount alike, so
    // they are never below the physical ones.
    cbTotalPage = cbTotal + (uint64_t)Info.totalswap * Info.mem_unit;
    cbAvailPage = cbAvail + (uint64_t)Info.freeswap * Info.mem_unit;
    // Percentage of RAM in use, rounded down: 8 GiB in total with 2 GiB available gives 75. A
    // total of 0 reports 0 instead of dividing by it.
    uLoad       = cbTotal ? (DWORD)((cbTotal - cbAvail) * 100 / cbTotal) : 0;
    return true;
}

/** Privilege names LookupPrivilegeValueA knows, in LUID order (LUID = index + 2). */
const char * const g_apszPrivileges[] =
{
    "SeCreateTokenPrivilege", "SeAssignPrimaryTokenPrivilege", "SeLockMemoryPrivilege", "SeIncreaseQuotaPrivilege",
    "SeMachineAccountPrivilege", "SeTcbPrivilege", "SeSecurityPrivilege", "SeTakeOwnershipPrivilege",
    "SeLoadDriverPrivilege", "SeSystemProfilePrivilege", "SeSystemtimePrivilege", "SeProfileSingleProcessPrivilege",
    "SeIncreaseBasePriorityPrivilege", "SeCreatePagefilePrivilege", "SeCreatePermanentPrivilege", "SeBackupPrivilege",
    "SeRestorePrivilege", "SeShutdownPrivilege", "SeDebugPrivilege", "SeAuditPrivilege",
    "SeSystemEnvironmentPrivilege", "SeChangeNotifyPrivilege", "SeRemoteShutdownPrivilege", "SeUndockPrivilege",
    "SeSyncAgentPrivilege", "SeEnableDelegationPrivilege", "SeManageVolumePrivilege", "SeImpersonatePrivilege",
    "SeCreateGlobalPrivilege",
};

} /* anonymous namespace */


// This form has no way to report an error, and it fills in dwLength itself instead of checking it.
void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS pBuffer)
{
    // Preset to zero because the result of platMemFigures is not looked at below: if sysinfo
    // fails, the caller sees zeros for the physical and page file figures and the load.
    uint64_t cbTotal = 0, cbAvail = 0, cbTotalPage = 0, cbAvailPage = 0;
    DWORD uLoad = 0;
    platMemFigures(cbTotal, cbAvail, cbTotalPage, cbAvailPage, uLoad);
    pBuffer->dwLength        = sizeof(*pBuffer);
    pBuffer->dwMemoryLoad    = uLoad;
    pBuffer->dwTotalPhys     = (SIZE_T)cbTotal;
    pBuffer->dwAvailPhys     = (SIZE_T)cbAvail;
    pBuffer->dwTotalPageFile = (SIZE_T)cbTotalPage;
    pBuffer->dwAvailPageFile = (SIZE_T)cbAvailPage;
    pBuffer->dwTotalVirtual  = (SIZE_T)g_cbUserAddressSpace;
    pBuffer->dwAvailVirtual  = (SIZE_T)g_cbUserAddressSpace;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX pBuffer)
{
    if (platFaultCheck("GlobalMemoryStatusEx"))
        return FALSE;
    // The caller must set dwLength before the call. Only the exact structure size is accepted, and
    // on a mismatch nothing is written.
    if (!pBuffer || pBuffer->dwLength != sizeof(*pBuffer))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Left without values on purpose: they are read only after platMemFigures has succeeded.
    uint64_t cbTotal, cbAvail, cbTotalPage, cbAvailPage;
    DWORD uLoad;
    if (!platMemFigures(cbTotal, cbAvail, cbTotalPage, cbAvailPage, uLoad))
    {
        SetLastError(platErrnoToWin32(errno));
        return FALSE;
    }
    pBuffer->dwMemoryLoad            = uLoad;
    pBuffer->ullTotalPhys            = cbTotal;
    pBuffer->ullAvailPhys            = cbAvail;
    pBuffer->ullTotalPageFile        = cbTotalPage;
    pBuffer->ullAvailPageFile        = cbAvailPage;
    pBuffer->ullTotalVirtual         = g_cbUserAddressSpace;
    pBuffer->ullAvailVirtual         = g_cbUserAddressSpace;
    pBuffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}


// No thread has a token of its own here, so the answer is always a failure. ERROR_NO_TOKEN is the
// code on which Windows callers usually fall back to OpenProcessToken, which does succeed.
BOOL WINAPI OpenThreadToken(HANDLE hThread, DWORD fDesiredAccess, BOOL fOpenAsSelf, HANDLE *phToken)
{
    (void)hThread; (void)fDesiredAccess; (void)fOpenAsSelf;
    if (platFaultCheck("OpenThreadToken"))
        return FALSE;
    if (phToken)
        *phToken = NULL;
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
}

// Whatever process handle is passed, the result is the one constant PLATFORM_PSEUDO_TOKEN. No
// object is created for it, and the other token calls recognise it by comparing with that
// constant.
BOOL WINAPI OpenProcessToken(HANDLE hProcess, DWORD fDesiredAccess, HANDLE *phToken)
{
    (void)hProcess; (void)fDesiredAccess;
    if (platFaultCheck("OpenProcessToken"))
        return FALSE;
    if (!phToken)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *phToken = PLATFORM_PSEUDO_TOKEN;
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR pszSystemName, LPCSTR pszName, PLUID pLuid)
{
    if (platFaultCheck("LookupPrivilegeValueA"))
        return FALSE;
    // Only the local system can be asked, which callers express as a null or empty name.
    if (pszSystemName && *pszSystemName)
    {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    if (!pszName || !pLuid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The position in the table determines the LUID, so entries must not be reordered or removed.
    // "SeDebugPrivilege" is at index 18 and gives LUID 20. Case is ignored in the comparison.
    for (size_t i = 0; i < sizeof(g_apszPrivileges) / sizeof(g_apszPrivileges[0]); i++)
        if (strcasecmp(pszName, g_apszPrivileges[i]) == 0)
        {
            pLuid->LowPart  = (DWORD)(i + 2);
            pLuid->HighPart = 0;
            return TRUE;
        }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// The return value alone does not tell whether a privilege was enabled: a valid call returns TRUE
// with ERROR_NOT_ALL_ASSIGNED as the last error, and the caller has to look at that.
BOOL WINAPI AdjustTokenPrivileges(HANDLE hToken, BOOL fDisableAllPrivileges, PTOKEN_PRIVILEGES pNewState,
                                  DWORD cbPreviousState, PTOKEN_PRIVILEGES pPreviousState, PDWORD pcbReturnLength)
{
    (void)fDisableAllPrivileges; (void)cbPreviousState; (void)pPreviousState;
    if (platFaultCheck("AdjustTokenPrivileges"))
        return FALSE;
    if (hToken != PLATFORM_PSEUDO_TOKEN)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!pNewState)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No previous state is ever stored, so its length is reported as 0.
    if (pcbReturnLength)
        *pcbReturnLength = 0;
    /* Nothing can be granted here: the call works, but enables nothing. */
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

/*
 * Security identifiers: revision 1, up to 15 sub-authorities; the effective
 * user is S-1-22-1-<uid>.
 */

namespace
{

/** The fixed part of a SID. */
struct PLATSID
{
    BYTE    Revision;
    // Number of SubAuthority entries in use, which also determines the length of the SID in
    // memory.
    BYTE    SubAuthorityCount;
    // A big-endian 48-bit number: a small authority such as 22 sits in the last byte, with the
    // others zero.
    BYTE    IdentifierAuthority[6];
    // Sized for the largest SID. A shorter one may lie in a buffer that ends after its last used
    // entry, so use platSidLength and not sizeof when copying or comparing.
    DWORD   SubAuthority[15];
};

// The 8 bytes are the revision, the count and the six authority bytes; each sub-authority adds 4.
// S-1-22-1-<uid> has two and takes 16 bytes. The count is taken as it stands, so check the SID
// with IsValidSid first.
DWORD platSidLength(PLATSID const *pSid)
{
    return 8 + 4 * (DWORD)pSid->SubAuthorityCount;
}

} /* anonymous namespace */

BOOL WINAPI IsValidSid(PSID pSid)
{
    PLATSID const *p = (PLATSID const *)pSid;
    // The limit of 15 matches the SubAuthority array and bounds every length computed from the
    // count. A null pointer is simply invalid; the last error is left alone.
    return p && p->Revision == 1 && p->SubAuthorityCount <= 15;
}

DWORD WINAPI GetLengthSid(PSID pSid)
{
    // 0 can only mean an invalid SID, as a valid one takes at least 8 bytes.
    return IsValidSid(pSid) ? platSidLength((PLATSID const *)pSid) : 0;
}

BOOL WINAPI CopySid(DWORD cbDestinationSid, PSID pDestinationSid, PSID pSourceSid)
{
    if (!IsValidSid(pSourceSid) || !pDestinationSid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD const cbSid = platSidLength((PLATSID const *)pSourceSid);
    // Checked before copying, so a destination that is too small is left unchanged.
    if (cbDestinationSid < cbSid)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pDestinationSid, pSourceSid, cbSid);
    return TRUE;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2)
{
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD const cbSid = platSidLength((PLATSID const *)pSid1);
    // FALSE is returned both for different SIDs and for invalid ones. Clearing the last error lets
    // the caller tell them apart: ERROR_SUCCESS means the two were compared and differ.
    SetLastError(ERROR_SUCCESS);
    // The lengths are compared first so that memcmp does not read past the end of a shorter second
    // SID.
    return cbSid == platSidLength((PLATSID const *)pSid2) && std::memcmp(pSid1, pSid2, cbSid) == 0;
}

BOOL WINAPI LookupAccountNameW(LPCWSTR pwszSystemName, LPCWSTR pwszAccountName, PSID pSid, LPDWORD pcbSid,
                               LPWSTR pwszReferencedDomainName, LPDWORD pcchReferencedDomainName, PSID_NAME_USE penmUse)
{
    (void)pwszSystemName; (void)pSid; (void)pcbSid; (void)pwszReferencedDomainName; (void)pcchReferencedDomainName;
    (void)penmUse;
    if (platFaultCheck("LookupAccountNameW"))
        return FALSE;
    // No account name is ever resolved. The size arguments stay untouched, and since the error is
    // not ERROR_INSUFFICIENT_BUFFER, callers have no reason to retry with larger buffers.
    SetLastError(pwszAccountName ? ERROR_NONE_MAPPED : ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Meant to be called twice: first with no buffer or a small one to learn the size, then with one
// large enough. Only the TokenUser class is answered.
BOOL WINAPI GetTokenInformation(HANDLE hToken, TOKEN_INFORMATION_CLASS enmClass, LPVOID pvInfo, DWORD cbInfo,
                                PDWORD pcbReturned)
{
    if (platFaultCheck("GetTokenInformation"))
        return FALSE;
    if (hToken != PLATFORM_PSEUDO_TOKEN)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (enmClass != TokenUser || !pcbReturned)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The TOKEN_USER structure followed directly by its SID: 8 fixed bytes and two sub-authorities
    // of 4 bytes. The size is stored before the buffer check so that a failing first call still
    // delivers it.
    DWORD const cbNeeded = sizeof(TOKEN_USER) + 8 + 2 * 4;
    *pcbReturned = cbNeeded;
    if (!pvInfo || cbInfo < cbNeeded)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Clears the attributes and the upper authority bytes, which are not set below.
    std::memset(pvInfo, 0, cbNeeded);
    TOKEN_USER *pUser = (TOKEN_USER *)pvInfo;
    // The SID lies in the caller's own buffer, right behind the structure, and User.Sid points at
    // it. It therefore lives only as long as the buffer, and a plain byte copy of the buffer would
    // still point into the old one.
    PLATSID *pSid = (PLATSID *)(pUser + 1);
    pSid->Revision = 1;
    pSid->SubAuthorityCount = 2;
    pSid->IdentifierAuthority[5] = 22;
    pSid->SubAuthority[0] = 1;
    // The effective user id, so the SID follows a change of the effective user between calls.
    pSid->SubAuthority[1] = (DWORD)geteuid();
    pUser->User.Sid = pSid;
    return TRUE;
}

// The duplicate is the same pseudo token; the requested access, level and type have no effect on
// it.
BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD fDesiredAccess, LPSECURITY_ATTRIBUTES pAttributes,
                             SECURITY_IMPERSONATION_LEVEL enmLevel, TOKEN_TYPE enmType, HANDLE *phNewToken)
{
    (void)fDesiredAccess; (void)pAttributes; (void)enmLevel; (void)enmType;
    if (platFaultCheck("DuplicateTokenEx"))
        return FALSE;
    if (hExistingToken != PLATFORM_PSEUDO_TOKEN || !phNewToken)
    {
        // A missing output pointer takes precedence over a wrong token when both apply.
        SetLastError(phNewToken ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phNewToken = PLATFORM_PSEUDO_TOKEN;
    return TRUE;
}

NTSTATUS WINAPI LsaOpenPolicy(PLSA_UNICODE_STRING pSystemName, PLSA_OBJECT_ATTRIBUTES pAttributes,
                              ACCESS_MASK fDesiredAccess, PLSA_HANDLE phPolicy)
{
    (void)pSystemName; (void)pAttributes; (void)fDesiredAccess;
    // The handle is cleared so that a caller ignoring the status does not go on with an old value.
    if (phPolicy)
        *phPolicy = nullptr;
    return STATUS_ACCESS_DENIED;
}

NTSTATUS WINAPI LsaClose(LSA_HANDLE hObject)
{
    (void)hObject;
    return STATUS_SUCCESS;
}

// The buffer goes to free, so it must come from malloc or be null.
NTSTATUS WINAPI LsaFreeMemory(PVOID pvBuffer)
{
    std::free(pvBuffer);
    return STATUS_SUCCESS;
}

// Covers the statuses the Lsa calls above return. Another status returned there needs its own case
// here, or callers get ERROR_MR_MID_NOT_FOUND for it.
ULONG WINAPI LsaNtStatusToWinError(NTSTATUS rcNt)
{
    switch (rcNt)
    {
        case STATUS_SUCCESS:        return ERROR_SUCCESS;
        case STATUS_ACCESS_DENIED:  return ERROR_ACCESS_DENIED;
        default:                    return ERROR_MR_MID_NOT_FOUND;
    }
}

BOOL WINAPI LogonUserW(LPCWSTR pwszUsername, LPCWSTR pwszDomain, LPCWSTR pwszPassword, DWORD dwLogonType,
                       DWORD dwLogonProvider, HANDLE *phToken)
{
    (void)pwszUsername; (void)pwszDomain; (void)pwszPassword; (void)dwLogonType; (void)dwLogonProvider;
    if (platFaultCheck("LogonUserW"))
        return FALSE;
    if (phToken)
        *phToken = nullptr;
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR pwszApplicationName, LPWSTR pwszCommandLine,
                                 LPSECURITY_ATTRIBUTES pProcessAttributes, LPSECURITY_ATTRIBUTES pThreadAttributes,
                                 BOOL fInheritHandles, DWORD fCreationFlags, LPVOID pvEnvironment,
                                 LPCWSTR pwszCurrentDirectory, LPSTARTUPINFOW pStartupInfo,
                                 LPPROCESS_INFORMATION pProcessInformation)
{
    (void)hToken; (void)pwszApplicationName; (void)pwszCommandLine; (void)pProcessAttributes; (void)pThreadAttributes;
    (void)fInheritHandles; (void)fCreationFlags; (void)pvEnvironment; (void)pwszCurrentDirectory; (void)pStartupInfo;
    (void)pProcessInformation;
    if (platFaultCheck("CreateProcessAsUserW"))
        return FALSE;
    // No child is started, and pProcessInformation is not written, so its handles must not be used
    // after the failure.
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

BOOL WINAPI InitiateSystemShutdownW(LPWSTR pwszMachineName, LPWSTR pwszMessage, DWORD cSecTimeout,
                                    BOOL fForceAppsClosed, BOOL fRebootAfterShutdown)
{
    (void)pwszMachineName; (void)pwszMessage; (void)cSecTimeout; (void)fForceAppsClosed; (void)fRebootAfterShutdown;
    if (platFaultCheck("InitiateSystemShutdownW"))
        return FALSE;
    // The request is refused whatever its arguments; nothing is scheduled or shut down.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}


/*
 * COM: not available.
 */

const CLSID CLSID_WbemLocator = { 0x4590f811, 0x1d3a, 0x11d0, { 0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24 } };
const IID   IID_IWbemLocator  = { 0xdc12a687, 0x737f, 0x11cf, { 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24 } };

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD fCoInit)
{
    (void)pvReserved; (void)fCoInit;
    if (platFaultCheck("CoInitializeEx"))
        return (HRESULT)GetLastError();
    return E_NOTIMPL;
}

// CoInitializeEx sets nothing up, so there is nothing to undo.
void WINAPI CoUninitialize(void)
{
}

HRESULT WINAPI CoInitializeSecurity(void *pSecDesc, LONG cAuthSvc, void *paAuthSvc, void *pReserved1, DWORD dwAuthnLevel,
                                    DWORD dwImpLevel, void *pAuthList, DWORD dwCapabilities, void *pReserved3)
{
    (void)pSecDesc; (void)cAuthSvc; (void)paAuthSvc; (void)pReserved1; (void)dwAuthnLevel;
    (void)dwImpLevel; (void)pAuthList; (void)dwCapabilities; (void)pReserved3;
    if (platFaultCheck("CoInitializeSecurity"))
        return (HRESULT)GetLastError();
    return CO_E_NOTINITIALIZED;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv)
{
    (void)rclsid; (void)pUnkOuter; (void)dwClsContext; (void)riid;
    // Cleared ahead of the fault check, so the pointer is null on both ways out.
    if (ppv)
        *ppv = NULL;
    if (platFaultCheck("CoCreateInstance"))
        return (HRESULT)GetLastError();
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown *pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR *pServerPrincName,
                                 DWORD dwAuthnLevel, DWORD dwImpLevel, void *pAuthInfo, DWORD dwCapabilities)
{
    (void)pProxy; (void)dwAuthnSvc; (void)dwAuthzSvc; (void)pServerPrincName;
    (void)dwAuthnLevel; (void)dwImpLevel; (void)pAuthInfo; (void)dwCapabilities;
    return E_NOINTERFACE;
}

// Copies the text into a new string that the caller releases with SysFreeString. Null input gives
// null, as does a failed allocation, while empty text gives a real string of length 0.
BSTR WINAPI SysAllocString(const OLECHAR *pwsz)
{
    if (!pwsz)
        return NULL;
    size_t cwc = 0;
    while (pwsz[cwc])
        cwc++;
    // Keeps the byte count within 32 bits and the size computation below from overflowing.
    if (cwc > 0x7ffffff0 / sizeof(OLECHAR))
        return NULL;
    /* A 32-bit byte count in front of the text, as BSTRs have. */
    uint32_t *pcb = (uint32_t *)std::malloc(sizeof(uint32_t) + (cwc + 1) * sizeof(OLECHAR));
    if (!pcb)
        return NULL;
    *pcb = (uint32_t)(cwc * sizeof(OLECHAR));
    BSTR bstr = (BSTR)(pcb + 1);
    // The terminator is copied too but not counted in the prefix: "abc" with two-byte characters
    // stores 6 and copies 8 bytes.
    std::memcpy(bstr, pwsz, (cwc + 1) * sizeof(OLECHAR));
    return bstr;
}

void WINAPI SysFreeString(BSTR bstr)
{
    // The allocation starts at the byte count in front of the text, so the pointer goes back by
    // one uint32_t. Only strings laid out as SysAllocString does may be passed; null is ignored.
    if (bstr)
        std::free((uint32_t *)bstr - 1);
}

void WINAPI VariantInit(VARIANT *pVar)
{
    std::memset(pVar, 0, sizeof(*pVar));
}

HRESULT WINAPI VariantClear(VARIANT *pVar)
{
    if (pVar->vt == VT_BSTR)
        SysFreeString(pVar->bstrVal);
    // All zeros means VT_EMPTY, so clearing the same variant again does not free its string twice.
    std::memset(pVar, 0, sizeof(*pVar));
    return S_OK;
}
