/*
 * Starting a child process as another user.  The first path hands user name
 * and password to CreateProcessWithLogonW; the second logs the user on
 * itself (LogonUserW), optionally loads the user's profile and starts the
 * child with CreateProcessAsUserW.  Creation tries the first path and falls
 * back to the second on any failure.  Also the account-name parser and the
 * diagnosis of a missing privilege, which names the first privilege of the
 * table that cannot be enabled.
 */
#include "proccreate-win.h"

#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <cstring>

/** A release-log line of the process group under the calling function's name. */
#define RTPROCWIN_LOG_REL(a_pszFormat, ...) \
    RTLogRelLogger(nullptr, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_RT_PROCESS, "%s: " a_pszFormat, __func__, __VA_ARGS__)

/** The privileges creation under another token may need, in the order they are diagnosed. */
static struct
{
    const char *pszName;
    int         rc;
} const g_aRtProcWinPrivileges[] =
{
    { "SeTcbPrivilege",                 VERR_PROC_TCB_PRIV_NOT_HELD },
    { "SeAssignPrimaryTokenPrivilege",  VERR_PROC_APT_PRIV_NOT_HELD },
    { "SeIncreaseQuotaPrivilege",       VERR_PROC_IQ_PRIV_NOT_HELD },
};

/** The profile record LoadUserProfileW takes (Win64 layout). */
struct RTPROCWINPROFILEINFO
{
    DWORD   dwSize;
    DWORD   dwFlags;
    LPWSTR  lpUserName;
    LPWSTR  lpProfilePath;
    LPWSTR  lpDefaultPath;
    LPWSTR  lpServerName;
    LPWSTR  lpPolicyPath;
    HANDLE  hProfile;
};
static_assert(sizeof(RTPROCWINPROFILEINFO) == 56, "PROFILEINFOW layout");
#define RTPROCWIN_PI_NOUI   1


DECLHIDDEN(int) rtProcWinParseAccountInfo(PRTUTF16 pwszAccount, PRTPROCWINACCOUNTINFO pInfo)
{
    if (!RT_VALID_PTR(pwszAccount) || !RT_VALID_PTR(pInfo))
        return VERR_INVALID_POINTER;
    pInfo->pwszUserName = nullptr;
    pInfo->pwszDomain   = nullptr;

    char *pszAccount = nullptr;
    int rc = RTUtf16ToUtf8(pwszAccount, &pszAccount);
    if (RT_SUCCESS(rc))
    {
        const char *pszUser = nullptr, *pszDomain = nullptr;
        size_t      cchUser = 0, cchDomain = 0;
        if (const char *pszAt = std::strchr(pszAccount, '@'))
        {
            pszUser   = pszAccount;
            cchUser   = (size_t)(pszAt - pszAccount);
            pszDomain = pszAt + 1;
            cchDomain = std::strlen(pszDomain);
        }
        else if (const char *pszSlash = std::strchr(pszAccount, '\\'))
        {
            pszDomain = pszAccount;
            cchDomain = (size_t)(pszSlash - pszAccount);
            pszUser   = pszSlash + 1;
            cchUser   = std::strlen(pszUser);
        }
        else
            rc = VERR_NOT_SUPPORTED;
        if (RT_SUCCESS(rc))
            rc = RTStrToUtf16Ex(pszUser, cchUser, &pInfo->pwszUserName, 0, nullptr);
        if (RT_SUCCESS(rc))
            rc = RTStrToUtf16Ex(pszDomain, cchDomain, &pInfo->pwszDomain, 0, nullptr);
        if (RT_FAILURE(rc))
            rtProcWinFreeAccountInfo(pInfo);
        RTStrFree(pszAccount);
    }
    if (RT_FAILURE(rc))
        RTPROCWIN_LOG_REL("Parsing \"%ls\" failed with rc=%Rrc\n", pwszAccount, rc);
    return rc;
}

DECLHIDDEN(void) rtProcWinFreeAccountInfo(PRTPROCWINACCOUNTINFO pInfo)
{
    if (!pInfo)
        return;
    RTUtf16Free(pInfo->pwszUserName);
    pInfo->pwszUserName = nullptr;
    RTUtf16Free(pInfo->pwszDomain);
    pInfo->pwszDomain = nullptr;
}

DECLHIDDEN(int) rtProcWinUserLogon(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, HANDLE *phToken)
{
    if (!RT_VALID_PTR(pwszUser) || !RT_VALID_PTR(pwszPassword) || !RT_VALID_PTR(phToken))
        return VERR_INVALID_POINTER;
    if (LogonUserW((LPCWSTR)pwszUser, nullptr /*domain*/, (LPCWSTR)pwszPassword, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                   phToken))
        return VINF_SUCCESS;
    DWORD const dwErr = GetLastError();
    if (dwErr == ERROR_PRIVILEGE_NOT_HELD)
        return VERR_PROC_TCB_PRIV_NOT_HELD;
    int const rc = RTErrConvertFromWin32(dwErr);
    if (rc == VERR_UNRESOLVED_ERROR)
        RTPROCWIN_LOG_REL("dwErr=%u (%#x), rc=%Rrc\n", dwErr, dwErr, rc);
    return rc;
}

DECLHIDDEN(int) rtProcWinPrivilegeStatus(void)
{
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken))
        return VERR_PRIVILEGE_NOT_HELD;
    for (auto const &Priv : g_aRtProcWinPrivileges)
    {
        TOKEN_PRIVILEGES New;
        std::memset(&New, 0, sizeof(New));
        if (!LookupPrivilegeValueA(nullptr, Priv.pszName, &New.Privileges[0].Luid))
            continue;
        New.PrivilegeCount = 1;
        New.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        TOKEN_PRIVILEGES Prev;
        std::memset(&Prev, 0, sizeof(Prev));
        DWORD cbPrev = 0;
        SetLastError(ERROR_SUCCESS);
        if (AdjustTokenPrivileges(hToken, FALSE, &New, sizeof(Prev), &Prev, &cbPrev) && GetLastError() == ERROR_SUCCESS)
        {
            /* Held: put a disabled one back as it was. */
            if (Prev.PrivilegeCount == 1 && !(Prev.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED))
                AdjustTokenPrivileges(hToken, FALSE, &Prev, 0, nullptr, nullptr);
            continue;
        }
        if (GetLastError() != ERROR_SUCCESS)
        {
            CloseHandle(hToken);
            return Priv.rc;
        }
    }
    CloseHandle(hToken);
    return VERR_PRIVILEGE_NOT_HELD;
}

DECLHIDDEN(int) rtProcWinEnvFromToken(HANDLE hToken, RTENV hEnv, uint32_t fFlags, PRTENV phEnvToUse)
{
    *phEnvToUse = NIL_RTENV;
    int rc;
    if (   !(fFlags & RTPROC_FLAGS_USER_PROFILE)
        || (hEnv != RTENV_DEFAULT && !(fFlags & RTPROC_FLAGS_ENV_CHANGES)))
    {
        if (!(fFlags & RTPROC_FLAGS_ENV_CHANGES) || hEnv == RTENV_DEFAULT)
            return VINF_SUCCESS;
        RTENV hClone = NIL_RTENV;
        rc = RTEnvClone(&hClone, RTENV_DEFAULT);
        if (RT_SUCCESS(rc))
        {
            rc = RTEnvApplyChanges(hClone, hEnv);
            if (RT_SUCCESS(rc))
                *phEnvToUse = hClone;
            else
                RTEnvDestroy(hClone);
        }
        return rc;
    }

    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    if (!p->pfnCreateEnvironmentBlock || !p->pfnDestroyEnvironmentBlock)
        return VERR_SYMBOL_NOT_FOUND;
    LPVOID pvBlock = nullptr;
    if (!p->pfnCreateEnvironmentBlock(&pvBlock, hToken, FALSE))
        return RTErrConvertFromWin32(GetLastError());
    RTENV hUserEnv = NIL_RTENV;
    rc = RTEnvCloneUtf16Block(&hUserEnv, (PCRTUTF16)pvBlock, 0);
    if (RT_SUCCESS(rc) && hEnv != RTENV_DEFAULT)
    {
        rc = RTEnvApplyChanges(hUserEnv, hEnv);
        if (RT_FAILURE(rc))
        {
            RTEnvDestroy(hUserEnv);
            hUserEnv = NIL_RTENV;
        }
    }
    if (RT_SUCCESS(rc))
        *phEnvToUse = hUserEnv;
    p->pfnDestroyEnvironmentBlock(pvBlock);
    return rc;
}

/** Loads the user's profile for hToken; *phProfile receives the handle to unload. */
static int rtProcWinLoadProfile(HANDLE hToken, PRTUTF16 pwszUser, HANDLE *phProfile)
{
    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    if (!p->pfnLoadUserProfileW || !p->pfnUnloadUserProfile)
        return VERR_SYMBOL_NOT_FOUND;
    RTPROCWINPROFILEINFO Profile;
    std::memset(&Profile, 0, sizeof(Profile));
    Profile.dwSize     = sizeof(Profile);
    Profile.dwFlags    = RTPROCWIN_PI_NOUI;
    Profile.lpUserName = (LPWSTR)pwszUser;
    if (!p->pfnLoadUserProfileW(hToken, &Profile))
        return RTErrConvertFromWin32(GetLastError());
    *phProfile = Profile.hProfile;
    return VINF_SUCCESS;
}

/** The environment block for a child under hToken, with the search path applied; temporary state released. */
static int rtProcWinEnvBlockForToken(HANDLE hToken, RTENV hEnv, uint32_t fFlags, const char *pszExec,
                                     PRTUTF16 *ppwszzBlock, PRTUTF16 *ppwszExec)
{
    RTENV hEnvTmp = NIL_RTENV;
    int rc = rtProcWinEnvFromToken(hToken, hEnv, fFlags, &hEnvTmp);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtProcWinExportEnvAndFindExe(hEnvTmp != NIL_RTENV ? hEnvTmp : hEnv, hEnv, fFlags, pszExec, ppwszzBlock, ppwszExec);
    if (hEnvTmp != NIL_RTENV)
        RTEnvDestroy(hEnvTmp);
    return rc;
}

DECLHIDDEN(int) rtProcWinCreateAsUser1(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, PRTUTF16 *ppwszExec,
                                       PRTUTF16 pwszCmdLine, RTENV hEnv, DWORD dwCreationFlags,
                                       STARTUPINFOW *pStartupInfo, PROCESS_INFORMATION *pProcInfo, uint32_t fFlags,
                                       const char *pszExec)
{
    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    if (!p->pfnCreateProcessWithLogonW)
        return VERR_SYMBOL_NOT_FOUND;

    int      rc;
    PRTUTF16 pwszzBlock = nullptr;
    if (   (fFlags & RTPROC_FLAGS_USER_PROFILE)
        && hEnv == RTENV_DEFAULT
        && !(fFlags & (RTPROC_FLAGS_PATH_SEARCH | RTPROC_FLAGS_ENV_CHANGES)))
        rc = VINF_SUCCESS; /* the logon function builds the profile environment */
    else if ((fFlags & RTPROC_FLAGS_USER_PROFILE) && (hEnv == RTENV_DEFAULT || (fFlags & RTPROC_FLAGS_ENV_CHANGES)))
    {
        HANDLE hToken = nullptr;
        rc = rtProcWinUserLogon(pwszUser, pwszPassword, &hToken);
        if (RT_SUCCESS(rc))
        {
            HANDLE hProfile = nullptr;
            rc = rtProcWinLoadProfile(hToken, pwszUser, &hProfile);
            if (RT_SUCCESS(rc))
            {
                rc = rtProcWinEnvBlockForToken(hToken, hEnv, fFlags, pszExec, &pwszzBlock, ppwszExec);
                p->pfnUnloadUserProfile(hToken, hProfile);
            }
            CloseHandle(hToken);
        }
    }
    else
        rc = rtProcWinCreateEnvBlockAndFindExe(fFlags, hEnv, pszExec, &pwszzBlock, ppwszExec);

    if (RT_SUCCESS(rc))
    {
        DWORD const fLogonFlags = fFlags & RTPROC_FLAGS_USER_PROFILE ? 1 /*LOGON_WITH_PROFILE*/ : 0;
        if (p->pfnCreateProcessWithLogonW((LPCWSTR)pwszUser, nullptr /*domain*/, (LPCWSTR)pwszPassword, fLogonFlags,
                                          (LPCWSTR)*ppwszExec, (LPWSTR)pwszCmdLine, dwCreationFlags, pwszzBlock, nullptr /*cwd*/, pStartupInfo,
                                          pProcInfo))
            rc = VINF_SUCCESS;
        else
        {
            DWORD const dwErr = GetLastError();
            rc = RTErrConvertFromWin32(dwErr);
            if (rc == VERR_UNRESOLVED_ERROR)
                RTPROCWIN_LOG_REL("CreateProcessWithLogonW (%p) failed: dwErr=%u (%#x), rc=%Rrc\n",
                                  (void *)p->pfnCreateProcessWithLogonW, dwErr, dwErr, rc);
        }
    }
    if (pwszzBlock)
        RTEnvFreeUtf16Block(pwszzBlock);
    return rc;
}

DECLHIDDEN(int) rtProcWinCreateAsUser2(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, PRTUTF16 *ppwszExec,
                                       PRTUTF16 pwszCmdLine, RTENV hEnv, DWORD dwCreationFlags,
                                       STARTUPINFOW *pStartupInfo, PROCESS_INFORMATION *pProcInfo, uint32_t fFlags,
                                       const char *pszExec)
{
    HANDLE hToken = nullptr;
    int rc = rtProcWinUserLogon(pwszUser, pwszPassword, &hToken);
    if (RT_FAILURE(rc))
        return rc;

    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    HANDLE hProfile = nullptr;
    if (fFlags & RTPROC_FLAGS_USER_PROFILE)
        rc = rtProcWinLoadProfile(hToken, pwszUser, &hProfile);
    if (RT_SUCCESS(rc))
    {
        PRTUTF16 pwszzBlock = nullptr;
        rc = rtProcWinEnvBlockForToken(hToken, hEnv, fFlags, pszExec, &pwszzBlock, ppwszExec);
        if (RT_SUCCESS(rc))
        {
            if (CreateProcessAsUserW(hToken, (LPCWSTR)*ppwszExec, (LPWSTR)pwszCmdLine, nullptr, nullptr, TRUE, dwCreationFlags,
                                     pwszzBlock, nullptr, pStartupInfo, pProcInfo))
                rc = VINF_SUCCESS;
            else
            {
                DWORD const dwErr = GetLastError();
                rc = dwErr == ERROR_PRIVILEGE_NOT_HELD ? rtProcWinPrivilegeStatus() : RTErrConvertFromWin32(dwErr);
                if (rc == VERR_UNRESOLVED_ERROR)
                    RTPROCWIN_LOG_REL("dwErr=%u (%#x), rc=%Rrc\n", dwErr, dwErr, rc);
            }
            RTEnvFreeUtf16Block(pwszzBlock);
        }
        if (hProfile)
            p->pfnUnloadUserProfile(hToken, hProfile);
    }
    CloseHandle(hToken);
    return rc;
}
