/*
 * Access tokens, privileges and system shut-down of the platform layer
 * (advapi32's token and privilege calls, InitiateSystemShutdownW).
 *
 * A process here has no Windows token: a thread never impersonates, so
 * OpenThreadToken fails with ERROR_NO_TOKEN, and OpenProcessToken gives the
 * pseudo handle PLATFORM_PSEUDO_TOKEN (-4, like Windows' current-process
 * token), which CloseHandle accepts.  LookupPrivilegeValueA knows the
 * privilege names of the SDK and gives each a fixed LUID; enabling any of
 * them succeeds with ERROR_NOT_ALL_ASSIGNED, since none can be granted.  The
 * layer never shuts the machine down: InitiateSystemShutdownW always fails
 * with ERROR_ACCESS_DENIED.
 *
 * ConvertStringSecurityDescriptorToSecurityDescriptorW (SDDL revision 1)
 * gives an opaque descriptor from LocalAlloc (freed with LocalFree) that
 * holds a copy of the string; the objects that take a descriptor here (the
 * local-IPC pipes) have no ACL, so nothing in it is enforced.
 */
#ifndef PLATFORM_WINSECURITY_H
#define PLATFORM_WINSECURITY_H

#include <platform/wintypes.h>
#include <platform/winsync.h>

PLATFORM_C_BEGIN

/** A locally unique identifier (privileges). */
typedef struct _LUID
{
    DWORD LowPart;
    LONG  HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES
{
    LUID  Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES
{
    DWORD               PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

#ifdef __cplusplus
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12, "LUID_AND_ATTRIBUTES layout");
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES layout");
#endif

/** Token access rights. */
#define TOKEN_ASSIGN_PRIMARY        0x0001
#define TOKEN_DUPLICATE             0x0002
#define TOKEN_IMPERSONATE           0x0004
#define TOKEN_QUERY                 0x0008
#define TOKEN_ADJUST_PRIVILEGES     0x0020

/** Privilege attributes. */
#define SE_PRIVILEGE_ENABLED        0x00000002

/** Privilege names. */
#define SE_SHUTDOWN_NAME            "SeShutdownPrivilege"
#define SE_TCB_NAME                 "SeTcbPrivilege"
#define SE_ASSIGNPRIMARYTOKEN_NAME  "SeAssignPrimaryTokenPrivilege"
#define SE_INCREASE_QUOTA_NAME      "SeIncreaseQuotaPrivilege"

/** The process token's pseudo handle. */
#define PLATFORM_PSEUDO_TOKEN       ((HANDLE)(intptr_t)-4)

typedef PVOID PSECURITY_DESCRIPTOR;

/** The SDDL revision. */
#define SDDL_REVISION_1             1

WINBASEAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR pwszSecurityDescriptor,
                                                                            DWORD uRevision,
                                                                            PSECURITY_DESCRIPTOR *ppSecurityDescriptor,
                                                                            PULONG pcbSecurityDescriptor);
WINBASEAPI BOOL WINAPI OpenThreadToken(HANDLE hThread, DWORD fDesiredAccess, BOOL fOpenAsSelf, HANDLE *phToken);
WINBASEAPI BOOL WINAPI OpenProcessToken(HANDLE hProcess, DWORD fDesiredAccess, HANDLE *phToken);
WINBASEAPI BOOL WINAPI LookupPrivilegeValueA(LPCSTR pszSystemName, LPCSTR pszName, PLUID pLuid);
WINBASEAPI BOOL WINAPI AdjustTokenPrivileges(HANDLE hToken, BOOL fDisableAllPrivileges, PTOKEN_PRIVILEGES pNewState,
                                             DWORD cbPreviousState, PTOKEN_PRIVILEGES pPreviousState, PDWORD pcbReturnLength);
/*
 * Security identifiers and token information.  The one token here (the
 * pseudo token) names the effective user as S-1-22-1-<uid>, the form Unix
 * users are mapped to; no account name maps to a SID (LookupAccountNameW
 * fails with ERROR_NONE_MAPPED).  DuplicateTokenEx of the pseudo token gives
 * it again.
 */
typedef PVOID PSID;

typedef struct _SID_AND_ATTRIBUTES
{
    PSID  Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER
{
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef enum _SID_NAME_USE
{
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel
} SID_NAME_USE, *PSID_NAME_USE;

typedef enum _TOKEN_INFORMATION_CLASS
{
    TokenUser = 1
} TOKEN_INFORMATION_CLASS;

typedef enum _SECURITY_IMPERSONATION_LEVEL
{
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE
{
    TokenPrimary = 1,
    TokenImpersonation
} TOKEN_TYPE;

#ifdef __cplusplus
static_assert(sizeof(SID_AND_ATTRIBUTES) == 16, "SID_AND_ATTRIBUTES layout");
#endif

#define TOKEN_ADJUST_GROUPS         0x0040
#define TOKEN_ADJUST_DEFAULT        0x0080
#define TOKEN_ADJUST_SESSIONID      0x0100

WINBASEAPI BOOL  WINAPI IsValidSid(PSID pSid);
WINBASEAPI DWORD WINAPI GetLengthSid(PSID pSid);
WINBASEAPI BOOL  WINAPI CopySid(DWORD cbDestinationSid, PSID pDestinationSid, PSID pSourceSid);
WINBASEAPI BOOL  WINAPI EqualSid(PSID pSid1, PSID pSid2);
WINBASEAPI BOOL  WINAPI LookupAccountNameW(LPCWSTR pwszSystemName, LPCWSTR pwszAccountName, PSID pSid, LPDWORD pcbSid,
                                          LPWSTR pwszReferencedDomainName, LPDWORD pcchReferencedDomainName,
                                          PSID_NAME_USE penmUse);
WINBASEAPI BOOL  WINAPI GetTokenInformation(HANDLE hToken, TOKEN_INFORMATION_CLASS enmClass, LPVOID pvInfo, DWORD cbInfo,
                                           PDWORD pcbReturned);
WINBASEAPI BOOL  WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD fDesiredAccess, LPSECURITY_ATTRIBUTES pAttributes,
                                        SECURITY_IMPERSONATION_LEVEL enmLevel, TOKEN_TYPE enmType, HANDLE *phNewToken);

#define LOGON32_LOGON_INTERACTIVE   2
#define LOGON32_PROVIDER_DEFAULT    0

/** Logging a user on needs a privilege no process holds here: ERROR_PRIVILEGE_NOT_HELD. */
WINBASEAPI BOOL WINAPI LogonUserW(LPCWSTR pwszUsername, LPCWSTR pwszDomain, LPCWSTR pwszPassword, DWORD dwLogonType,
                                  DWORD dwLogonProvider, HANDLE *phToken);
WINBASEAPI BOOL WINAPI InitiateSystemShutdownW(LPWSTR pwszMachineName, LPWSTR pwszMessage, DWORD cSecTimeout,
                                               BOOL fForceAppsClosed, BOOL fRebootAfterShutdown);

PLATFORM_C_END

#endif /* PLATFORM_WINSECURITY_H */
