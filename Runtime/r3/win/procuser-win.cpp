/*
 * Starting a child process as another user.  The first path hands user name
 * and password to CreateProcessWithLogonW; the second logs the user on
 * itself (LogonUserW), optionally loads the user's profile and starts the
 * child with CreateProcessAsUserW.  Creation tries the first path and falls
 * back to the second on any failure.  In service mode the second path first
 * looks for a program the user already runs ("KivoTray.exe", then
 * "explorer.exe") and borrows its token, so that the child lands in the
 * user's session.  Also the account-name parser and the
 * diagnosis of a missing privilege, which names the first privilege of the
 * table that cannot be enabled.
 */
#include "proccreate-win.h"
#include "internal/initterm-win.h"

#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>
#include <ntsecapi.h>
#include <nelk/nt/ntps.h>

#include <cstring>

/** A release-log line of the process group under the calling function's name. */
#define RTPROCWIN_LOG_REL(a_pszFormat, ...) \
    RTLogRelLogger(nullptr, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_RT_PROCESS, "%s: " a_pszFormat, __func__, __VA_ARGS__)

/** The privileges creation under another token may need, in the order they are diagnosed. */
static struct
{
    // Privilege name in the form LookupPrivilegeValueA takes.
    const char *pszName;
    // Status reported when this privilege cannot be enabled. If several are missing, the earliest
    // entry decides the result.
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
    // Must hold the size of the record before the call.
    DWORD   dwSize;
    DWORD   dwFlags;
    LPWSTR  lpUserName;
    LPWSTR  lpProfilePath;
    LPWSTR  lpDefaultPath;
    LPWSTR  lpServerName;
    LPWSTR  lpPolicyPath;
    // Filled in by LoadUserProfileW; the same handle has to go back to UnloadUserProfile.
    HANDLE  hProfile;
};
// Two DWORDs give 8 bytes and six pointer-sized members 48, together 56 with no padding. A 32-bit
// build would stop here.
static_assert(sizeof(RTPROCWINPROFILEINFO) == 56, "PROFILEINFOW layout");
#define RTPROCWIN_PI_NOUI   1


/** Whether the system start-up found is older than enmKind (an unknown one counts as current). */
static bool rtProcWinIsOlderThan(RTWINOSKIND enmKind)
{
    // The comparison relies on RTWINOSKIND listing the systems from oldest to newest. An unknown
    // system therefore skips the special handling for old ones: the suspended start and the
    // desktop grants.
    return g_enmWinVer != RTWINOSKIND_UNKNOWN && g_enmWinVer < enmKind;
}

// Converts the account to UTF-8, finds the separator and converts each side back into a string of
// its own. On success the caller releases both with rtProcWinFreeAccountInfo; on failure both
// members are null. A plain name without a separator gives VERR_NOT_SUPPORTED.
DECLHIDDEN(int) rtProcWinParseAccountInfo(PRTUTF16 pwszAccount, PRTPROCWINACCOUNTINFO pInfo)
{
    if (!RT_VALID_PTR(pwszAccount) || !RT_VALID_PTR(pInfo))
        return VERR_INVALID_POINTER;
    // Cleared first, so that the cleanup after a half-finished split finds either a string of ours
    // or null.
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
        // The lengths are passed because the part before the separator is not terminated; it runs
        // straight on into the rest of pszAccount.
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

// Also takes a partly filled record, as the parser hands it over on failure. The members are reset
// to null, so a second call does not free the strings again.
DECLHIDDEN(void) rtProcWinFreeAccountInfo(PRTPROCWINACCOUNTINFO pInfo)
{
    if (!pInfo)
        return;
    RTUtf16Free(pInfo->pwszUserName);
    pInfo->pwszUserName = nullptr;
    RTUtf16Free(pInfo->pwszDomain);
    pInfo->pwszDomain = nullptr;
}

// Logs the user on interactively. On success the caller owns *phToken and closes it. Both creation
// paths use this: the first only to build an environment, the second for the token the child may
// run under.
DECLHIDDEN(int) rtProcWinUserLogon(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, HANDLE *phToken)
{
    if (!RT_VALID_PTR(pwszUser) || !RT_VALID_PTR(pwszPassword) || !RT_VALID_PTR(phToken))
        return VERR_INVALID_POINTER;
    LPCWSTR const pwszDomain = rtProcWinIsOlderThan(RTWINOSKIND_2K) ? (LPCWSTR)u"" : nullptr;
    if (LogonUserW((LPCWSTR)pwszUser, pwszDomain, (LPCWSTR)pwszPassword, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                   phToken))
        return VINF_SUCCESS;
    DWORD const dwErr = GetLastError();
    // LogonUserW needs the SeTcbPrivilege on older systems, so this error is given that
    // privilege's status directly, without going through rtProcWinPrivilegeStatus.
    if (dwErr == ERROR_PRIVILEGE_NOT_HELD)
        return VERR_PROC_TCB_PRIV_NOT_HELD;
    int const rc = RTErrConvertFromWin32(dwErr);
    // The status no longer tells the Windows error apart from other unmapped ones, so its number
    // is kept in the log.
    if (rc == VERR_UNRESOLVED_ERROR)
        RTPROCWIN_LOG_REL("dwErr=%u (%#x), rc=%Rrc\n", dwErr, dwErr, rc);
    return rc;
}

// Tries the table's privileges in order on this process's own token and returns the status of the
// first one that cannot be enabled. If none fails, the result is still an error,
// VERR_PRIVILEGE_NOT_HELD, because the caller asks only after Windows has reported a missing
// privilege.
DECLHIDDEN(int) rtProcWinPrivilegeStatus(void)
{
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken))
        return VERR_PRIVILEGE_NOT_HELD;
    for (auto const &Priv : g_aRtProcWinPrivileges)
    {
        TOKEN_PRIVILEGES New;
        std::memset(&New, 0, sizeof(New));
        // A name this system cannot look up is passed over and not reported as missing.
        if (!LookupPrivilegeValueA(nullptr, Priv.pszName, &New.Privileges[0].Luid))
            continue;
        New.PrivilegeCount = 1;
        New.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // Receives the state before the change. Windows lists only privileges it really changed,
        // so one that was already enabled leaves PrivilegeCount at 0 and there is nothing to put
        // back.
        TOKEN_PRIVILEGES Prev;
        std::memset(&Prev, 0, sizeof(Prev));
        DWORD cbPrev = 0;
        // AdjustTokenPrivileges returns TRUE even if the token lacks the privilege and tells so
        // only through ERROR_NOT_ALL_ASSIGNED. Hence the last error is cleared before the call and
        // checked along with the return value.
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

// Picks one of three sources. Without a user profile, or with a complete hEnv, the result is hEnv
// itself (NIL_RTENV in *phEnvToUse). Changes without a profile go onto a clone of the default
// environment. With a profile, and either the default environment or changes, the base is the
// environment Windows builds for the token. A new environment belongs to the caller, who destroys
// it.
DECLHIDDEN(int) rtProcWinEnvFromToken(HANDLE hToken, RTENV hEnv, uint32_t fFlags, PRTENV phEnvToUse)
{
    *phEnvToUse = NIL_RTENV;
    int rc;
    if (   !(fFlags & RTPROC_FLAGS_USER_PROFILE)
        || (hEnv != RTENV_DEFAULT && !(fFlags & RTPROC_FLAGS_ENV_CHANGES)))
    {
        // Example: profile flag set, own hEnv, no changes flag. The outer test lets this in, and
        // hEnv is then used as it stands. The changes flag with RTENV_DEFAULT also ends here, as
        // there is no change record to apply.
        if (!(fFlags & RTPROC_FLAGS_ENV_CHANGES) || hEnv == RTENV_DEFAULT)
            return VINF_SUCCESS;
        // The changes go onto a clone, so that this process's own environment stays as it is.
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
    // Both functions are required before the block is created, since without the second it could
    // not be released.
    if (!p->pfnCreateEnvironmentBlock || !p->pfnDestroyEnvironmentBlock)
        return VERR_SYMBOL_NOT_FOUND;
    LPVOID pvBlock = nullptr;
    // FALSE keeps this process's own variables out of the block; it holds the system's and the
    // user's.
    if (!p->pfnCreateEnvironmentBlock(&pvBlock, hToken, FALSE))
        return RTErrConvertFromWin32(GetLastError());
    RTENV hUserEnv = NIL_RTENV;
    // Copies the block into an environment of our own, so the system's block can be destroyed
    // below whatever the outcome.
    rc = RTEnvCloneUtf16Block(&hUserEnv, (PCRTUTF16)pvBlock, 0);
    if (RT_SUCCESS(rc) && hEnv != RTENV_DEFAULT)
    {
        // Reached with a caller's hEnv only if RTPROC_FLAGS_ENV_CHANGES is set, so hEnv is a set
        // of changes here and not a complete environment.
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
    // Checked as a pair, because a profile that is loaded must also be unloadable.
    if (!p->pfnLoadUserProfileW || !p->pfnUnloadUserProfile)
        return VERR_SYMBOL_NOT_FOUND;
    RTPROCWINPROFILEINFO Profile;
    // The paths, server name and policy path stay null; just the size, the flags and the user name
    // are given.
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
    // The child's block comes from the temporary environment if there is one, but the executable
    // is searched along the path of the caller's hEnv. The temporary one can go right after, as
    // the block is an export of its own.
    rc = rtProcWinExportEnvAndFindExe(hEnvTmp != NIL_RTENV ? hEnvTmp : hEnv, hEnv, fFlags, pszExec, ppwszzBlock, ppwszExec);
    if (hEnvTmp != NIL_RTENV)
        RTEnvDestroy(hEnvTmp);
    return rc;
}

/**
 * Places one standard handle into a suspended child (older systems, where
 * the logon function does not pass them): duplicated into the child and
 * written into its process parameters at offOffset.  *ppvParams caches the
 * parameters' address for the child.
 */
static void rtProcWinPlaceStdHandle(HANDLE hChild, HANDLE hStd, size_t offOffset, void **ppvParams)
{
    // A standard handle that was not set is left alone in the child.
    if (hStd == nullptr || hStd == INVALID_HANDLE_VALUE)
        return;
    HANDLE hInChild = nullptr;
    // The duplicate is made in the child's handle table, and its number there is what has to be
    // written into the child's parameters. If it has the same number as hStd, nothing is written.
    if (!DuplicateHandle(GetCurrentProcess(), hStd, hChild, &hInChild, 0, TRUE, DUPLICATE_SAME_ACCESS) || hInChild == hStd)
        return;
    bool fPlaced = false;
    // The address is the same for all three standard handles, so the first successful call reads
    // it and later calls for this child reuse it. After a failed read it stays null and the next
    // call tries again.
    if (!*ppvParams)
    {
        NELK_PROCESS_BASIC_INFORMATION Info;
        std::memset(&Info, 0, sizeof(Info));
        ULONG cbReturned = 0;
        if (NtQueryInformationProcess(hChild, NelkProcessBasicInformation, &Info, sizeof(Info), &cbReturned) >= 0)
        {
            void *pvParams = nullptr;
            SIZE_T cbRead = 0;
            // The child's process environment block holds the address of its process parameters at
            // offset 32 in the 64-bit layout. Both live in the child's address space, so they are
            // reached with ReadProcessMemory and WriteProcessMemory, never dereferenced here.
            if (   ReadProcessMemory(hChild, (uint8_t *)Info.PebBaseAddress + 32, &pvParams, sizeof(pvParams), &cbRead)
                && cbRead == sizeof(pvParams))
                *ppvParams = pvParams;
        }
    }
    if (*ppvParams)
    {
        SIZE_T cbWritten = 0;
        fPlaced = WriteProcessMemory(hChild, (uint8_t *)*ppvParams + offOffset, &hInChild, sizeof(hInChild), &cbWritten)
               && cbWritten == sizeof(hInChild);
    }
    if (!fPlaced)
    {
        /* Take the duplicate back out of the child and close it. */
        HANDLE hBack = nullptr;
        // hInChild is valid only in the child, so CloseHandle cannot be used on it here.
        // DUPLICATE_CLOSE_SOURCE closes it over there while making a copy on our side, which is
        // then closed normally.
        if (DuplicateHandle(hChild, hInChild, GetCurrentProcess(), &hBack, 0, FALSE,
                            DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
            CloseHandle(hBack);
    }
}

// Prepares an environment block where one is needed, then leaves logon and creation to
// CreateProcessWithLogonW. On success the caller owns the handles in *pProcInfo. *ppwszExec may
// have been replaced by the search even if the creation then fails. The environment block is
// released on both outcomes.
DECLHIDDEN(int) rtProcWinCreateAsUser1(PRTUTF16 pwszUser, PRTUTF16 pwszPassword, PRTUTF16 *ppwszExec,
                                       PRTUTF16 pwszCmdLine, RTENV hEnv, DWORD dwCreationFlags,
                                       STARTUPINFOW *pStartupInfo, PROCESS_INFORMATION *pProcInfo, uint32_t fFlags,
                                       const char *pszExec)
{
    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    if (!p->pfnCreateProcessWithLogonW)
        return VERR_SYMBOL_NOT_FOUND;
    /* A search that cannot apply must not make the profile environment ours to build. */
    if ((fFlags & RTPROC_FLAGS_PATH_SEARCH) && (RTPathHasPath(pszExec) || RTPathExists(pszExec)))
        fFlags &= ~RTPROC_FLAGS_PATH_SEARCH;

    int      rc;
    PRTUTF16 pwszzBlock = nullptr;
    // Three cases. Profile, default environment, no search and no changes: the block stays null.
    // Profile with a search or changes: the user is logged on here to build the block. Everything
    // else, such as no profile or a complete hEnv: the block is made as for the caller's own
    // account.
    if (   (fFlags & RTPROC_FLAGS_USER_PROFILE)
        && hEnv == RTENV_DEFAULT
        && !(fFlags & (RTPROC_FLAGS_PATH_SEARCH | RTPROC_FLAGS_ENV_CHANGES)))
        rc = VINF_SUCCESS; /* the logon function builds the profile environment */
    else if ((fFlags & RTPROC_FLAGS_USER_PROFILE) && (hEnv == RTENV_DEFAULT || (fFlags & RTPROC_FLAGS_ENV_CHANGES)))
    {
        // This token serves only to build the environment; CreateProcessWithLogonW does its own
        // logon later with the same name and password.
        HANDLE hToken = nullptr;
        rc = rtProcWinUserLogon(pwszUser, pwszPassword, &hToken);
        if (RT_SUCCESS(rc))
        {
            HANDLE hProfile = nullptr;
            // The profile is loaded while the environment is built, so that variables kept in the
            // user's registry hive can be found. It is unloaded again before the child is created,
            // and the logon flag below has it loaded anew for the child.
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
        // Set also when the block was built above: the block supplies the variables, this flag the
        // user's registry hive.
        DWORD const fLogonFlags = fFlags & RTPROC_FLAGS_USER_PROFILE ? 1 /*LOGON_WITH_PROFILE*/ : 0;
        // On these systems the child has to stay suspended until its standard handles are in
        // place, otherwise it could read the old values first.
        bool const  fOldSystem  = rtProcWinIsOlderThan(RTWINOSKIND_XP);
        if (fOldSystem)
            dwCreationFlags |= CREATE_SUSPENDED;
        if (p->pfnCreateProcessWithLogonW((LPCWSTR)pwszUser, nullptr /*domain*/, (LPCWSTR)pwszPassword, fLogonFlags,
                                          (LPCWSTR)*ppwszExec, (LPWSTR)pwszCmdLine, dwCreationFlags, pwszzBlock, nullptr /*cwd*/, pStartupInfo,
                                          pProcInfo))
        {
            rc = VINF_SUCCESS;
            if (fOldSystem)
            {
                // Shared by the next three calls, which write at offsets 32, 40 and 48: three
                // neighbouring 8-byte handles in the 64-bit process parameters. A handle that
                // cannot be placed does not fail the creation.
                void *pvParams = nullptr;
                rtProcWinPlaceStdHandle(pProcInfo->hProcess, pStartupInfo->hStdInput, 32, &pvParams);
                rtProcWinPlaceStdHandle(pProcInfo->hProcess, pStartupInfo->hStdOutput, 40, &pvParams);
                rtProcWinPlaceStdHandle(pProcInfo->hProcess, pStartupInfo->hStdError, 48, &pvParams);
                // (DWORD)-1 is the failure value; other results are the earlier suspend count. A
                // child that cannot be resumed is ended and both handles are closed, since the
                // caller gets an error and would not do it.
                if (ResumeThread(pProcInfo->hThread) == (DWORD)-1)
                {
                    rc = RTErrConvertFromWin32(GetLastError());
                    if (RT_FAILURE(rc))
                    {
                        TerminateProcess(pProcInfo->hProcess, 127);
                        CloseHandle(pProcInfo->hThread);
                        CloseHandle(pProcInfo->hProcess);
                    }
                }
            }
        }
        else
        {
            // Read at once, before another call can overwrite it.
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

/** The programs whose tokens service mode borrows, in order. */
static const char * const g_apszRtProcWinBorrowNames[] = { "KivoTray.exe", "explorer.exe", nullptr };

/** One entry of a process snapshot (PROCESSENTRY32W, Win64 layout; the snapshot functions are looked up). */
struct RTPROCWINPROCENTRY
{
    // Has to be set before the first snapshot call, which otherwise fails.
    DWORD       dwSize;
    DWORD       cntUsage;
    DWORD       th32ProcessID;
    ULONG_PTR   th32DefaultHeapID;
    DWORD       th32ModuleID;
    DWORD       cntThreads;
    DWORD       th32ParentProcessID;
    LONG        pcPriClassBase;
    DWORD       dwFlags;
    // File name without its directory, so it can be compared directly with a plain name such as
    // "explorer.exe".
    WCHAR       szExeFile[260];
};
// Three DWORDs and 4 bytes of padding put the heap id at 16; five 4-byte members follow from 24 to
// 44, then 520 bytes of name up to 564. Alignment to 8 gives 568.
static_assert(sizeof(RTPROCWINPROCENTRY) == 568, "PROCESSENTRY32W layout");
#define RTPROCWIN_TH32CS_SNAPPROCESS    0x00000002

/**
 * The token of process pid when it runs as the user of pSid, duplicated as a
 * primary token.  VERR_NOT_FOUND when the process runs as somebody else.
 */
static int rtProcWinTokenOfUser(DWORD pid, PSID pSid, HANDLE *phToken)
{
    // Processes that may not be opened give an error here; the search treats that like a process
    // of another user and goes on.
    HANDLE hProcess = OpenProcess(MAXIMUM_ALLOWED, TRUE, pid);
    if (!hProcess)
        return RTErrConvertFromWin32(GetLastError());
    int rc;
    HANDLE hTokenProc = nullptr;
    if (OpenProcessToken(hProcess, 0x201EB /* assign primary, duplicate, query, adjust, read control */, &hTokenProc))
    {
        DWORD cbNeeded = 0;
        // Asks for the size first. With no buffer the call is expected to fail with
        // ERROR_INSUFFICIENT_BUFFER, so success counts as an unexpected status.
        if (GetTokenInformation(hTokenProc, TokenUser, nullptr, 0, &cbNeeded))
            rc = VERR_IPE_UNEXPECTED_STATUS;
        else if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || cbNeeded == 0)
            rc = RTErrConvertFromWin32(GetLastError());
        else
        {
            // The record is followed by the SID it points to, so it needs cbNeeded bytes and not
            // just sizeof(TOKEN_USER).
            TOKEN_USER *pUser = (TOKEN_USER *)RTMemTmpAllocZ(cbNeeded);
            if (!pUser)
                rc = VERR_NO_TMP_MEMORY;
            else
            {
                // The user is compared before the token is duplicated, so a process of the same
                // name in somebody else's session is turned down. The duplicate is a primary token
                // because CreateProcessAsUserW takes no impersonation token. It is independent of
                // hTokenProc, which is closed below.
                if (!GetTokenInformation(hTokenProc, TokenUser, pUser, cbNeeded, &cbNeeded))
                    rc = RTErrConvertFromWin32(GetLastError());
                else if (!IsValidSid(pUser->User.Sid) || !EqualSid(pUser->User.Sid, pSid))
                    rc = VERR_NOT_FOUND;
                else if (DuplicateTokenEx(hTokenProc, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                                          phToken))
                    rc = VINF_SUCCESS;
                else
                    rc = RTErrConvertFromWin32(GetLastError());
                RTMemTmpFree(pUser);
            }
        }
        CloseHandle(hTokenProc);
    }
    else
        rc = RTErrConvertFromWin32(GetLastError());
    CloseHandle(hProcess);
    return rc;
}

/** Borrows the token of the first process named in papszNames (in list order) that runs as pSid's user. */
static bool rtProcWinBorrowUserToken(const char * const *papszNames, PSID pSid, HANDLE *phToken)
{
    // Uses the snapshot functions if all three are there, and otherwise the module-name functions.
    // The second way is not tried when a snapshot fails. On true the caller owns *phToken.
    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    bool fFound = false;
    if (p->pfnCreateToolhelp32Snapshot && p->pfnProcess32FirstW && p->pfnProcess32NextW)
    {
        HANDLE hSnap = p->pfnCreateToolhelp32Snapshot(RTPROCWIN_TH32CS_SNAPPROCESS, 0);
        if (hSnap != INVALID_HANDLE_VALUE && hSnap != nullptr)
        {
            // Names are the outer loop, so every process is checked for the first name before the
            // second gets its turn. A match on the name alone does not end the search; the token
            // must also have been obtained.
            for (size_t iName = 0; papszNames[iName] && !fFound; iName++)
            {
                RTPROCWINPROCENTRY Entry;
                std::memset(&Entry, 0, sizeof(Entry));
                Entry.dwSize = sizeof(Entry);
                for (BOOL fMore = p->pfnProcess32FirstW(hSnap, &Entry); fMore && !fFound;
                     fMore = p->pfnProcess32NextW(hSnap, &Entry))
                {
                    char *pszExe = nullptr;
                    // A name that cannot be converted skips this process only.
                    if (RT_FAILURE(RTUtf16ToUtf8((PCRTUTF16)Entry.szExeFile, &pszExe)))
                        continue;
                    if (RTStrICmp(pszExe, papszNames[iName]) == 0)
                        fFound = RT_SUCCESS(rtProcWinTokenOfUser(Entry.th32ProcessID, pSid, phToken));
                    RTStrFree(pszExe);
                }
            }
            CloseHandle(hSnap);
        }
        return fFound;
    }

    if (!p->pfnEnumProcesses || !p->pfnGetModuleBaseName)
        return false;
    // Room for 1024 process ids to begin with.
    DWORD  cbPids = 4096;
    DWORD *paPids = nullptr;
    DWORD  cbReturned = 0;
    for (;;)
    {
        RTMemFree(paPids);
        paPids = (DWORD *)RTMemAllocZ(cbPids);
        if (!paPids || !p->pfnEnumProcesses(paPids, cbPids, &cbReturned))
        {
            RTMemFree(paPids);
            return false;
        }
        // EnumProcesses does not say when the buffer was too small, so a completely filled one is
        // taken as a sign that ids may be missing. The size doubles from 4096 up to 262144 bytes
        // (65536 ids); the next doubling, 524288, exceeds 0x7ffff, and the list is then used as it
        // is.
        if (cbReturned < cbPids || cbPids * 2 > 0x7ffff)
            break;
        cbPids *= 2;
    }
    char *pszName = (char *)RTMemTmpAlloc(RTPATH_MAX);
    for (size_t iName = 0; pszName && papszNames[iName] && !fFound; iName++)
        for (DWORD i = 0; i < cbReturned / sizeof(DWORD) && !fFound; i++)
        {
            // These two rights are what reading the module name takes. Processes that refuse them
            // are skipped.
            HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, paPids[i]);
            if (!hProcess)
                continue;
            DWORD const cch = p->pfnGetModuleBaseName(hProcess, nullptr, pszName, RTPATH_MAX);
            CloseHandle(hProcess);
            // 0 means failure, and a length that fills the buffer may be a cut-off name; neither
            // is compared. The bound also keeps the terminator below inside the buffer.
            if (cch > 0 && cch < RTPATH_MAX)
            {
                pszName[cch] = '\0';
                if (RTStrICmp(pszName, papszNames[iName]) == 0)
                    fFound = RT_SUCCESS(rtProcWinTokenOfUser(paPids[i], pSid, phToken));
            }
        }
    RTMemTmpFree(pszName);
    RTMemFree(paPids);
    return fFound;
}

/** The user's SID through the local security authority (trust failures of LookupAccountNameW); *ppSid from RTMemAlloc. */
static int rtProcWinLookupSidByLsa(PRTUTF16 pwszUser, PSID *ppSid)
{
    // Splits the account, looks up the user part with LsaLookupNames2 and copies the SID out of
    // the authority's memory. The function pointer is not tested here: rtProcWinServiceToken calls
    // this only when it is present. An account without a domain part fails in the parser.
    RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
    LSA_OBJECT_ATTRIBUTES ObjAttr;
    std::memset(&ObjAttr, 0, sizeof(ObjAttr));
    LSA_HANDLE hPolicy = nullptr;
    NTSTATUS rcNt = LsaOpenPolicy(nullptr, &ObjAttr, POLICY_LOOKUP_NAMES, &hPolicy);
    // The authority reports NT status codes, which are turned into Windows errors before the usual
    // conversion. Should that yield 0, a fixed internal error makes sure a failure is not returned
    // as success.
    if (rcNt != 0)
    {
        ULONG const dwErr = LsaNtStatusToWinError(rcNt);
        RTPROCWIN_LOG_REL("LsaOpenPolicy failed with: %ld\n", (long)dwErr);
        return dwErr ? RTErrConvertFromWin32(dwErr) : VERR_INTERNAL_ERROR_3;
    }
    RTPROCWINACCOUNTINFO Info;
    int rc = rtProcWinParseAccountInfo(pwszUser, &Info);
    if (RT_SUCCESS(rc))
    {
        LSA_UNICODE_STRING Name;
        size_t const cwcUser = RTUtf16Len(Info.pwszUserName);
        Name.Buffer        = (PWSTR)Info.pwszUserName;
        // Lengths are in bytes, and the terminator counts only in MaximumLength: "user" has 4
        // units, so Length is 8 and MaximumLength 10.
        Name.Length        = (USHORT)(cwcUser * sizeof(RTUTF16));
        Name.MaximumLength = (USHORT)((cwcUser + 1) * sizeof(RTUTF16));
        PLSA_REFERENCED_DOMAIN_LIST pDomains = nullptr;
        PLSA_TRANSLATED_SID2        pSids = nullptr;
        rcNt = p->pfnLsaLookupNames2(hPolicy, 0, 1, &Name, (PVOID *)&pDomains, (PVOID *)&pSids);
        if (rcNt != 0)
        {
            ULONG const dwErr = LsaNtStatusToWinError(rcNt);
            RTPROCWIN_LOG_REL("LsaLookupNames2 failed with: %ld\n", (long)dwErr);
            rc = dwErr ? RTErrConvertFromWin32(dwErr) : VERR_INTERNAL_ERROR_2;
        }
        else
        {
            // Only logged; the result does not depend on the domain.
            if (pDomains && pDomains->Entries > 0 && pDomains->Domains)
                RTPROCWIN_LOG_REL("LsaLookupNames2: Domain=%ls\n", (PCRTUTF16)pDomains->Domains[0].Name.Buffer);
            // The copy is needed because pSids is released below, while the caller keeps the SID
            // and frees it with RTMemFree.
            DWORD const cbSid = GetLengthSid(pSids->Sid) + 16;
            *ppSid = RTMemAllocZ(cbSid);
            if (!*ppSid)
                rc = VERR_NO_MEMORY;
            else if (!CopySid(cbSid, *ppSid, pSids->Sid))
            {
                DWORD const dwErr = GetLastError();
                RTPROCWIN_LOG_REL("CopySid failed with: %ld\n", (long)dwErr);
                rc = dwErr ? RTErrConvertFromWin32(dwErr) : VERR_INTERNAL_ERROR_2;
                RTMemFree(*ppSid);
                *ppSid = nullptr;
            }
        }
        // Both lists are released after failures too, since the lookup may return them along with
        // an error status.
        if (pDomains)
            LsaFreeMemory(pDomains);
        if (pSids)
            LsaFreeMemory(pSids);
        rtProcWinFreeAccountInfo(&Info);
    }
    LsaClose(hPolicy);
    return rc;
}

/** Service mode: the user's SID, then a token borrowed from a program the user runs; *phToken replaced when one is found. */
static int rtProcWinServiceToken(PRTUTF16 pwszUser, HANDLE *phToken, bool *pfBorrowed)
{
    *pfBorrowed = false;
    // Stays null if the first lookup unexpectedly succeeds without a buffer; the validity check
    // further down then rejects it.
    PSID   pSid = nullptr;
    DWORD  cbSid = 0, cwcDomain = 0;
    SID_NAME_USE enmUse;
    int    rc = VINF_SUCCESS;
    // The first call passes no buffers and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
    // which shows that the account exists. A trust failure between domains goes to the security
    // authority instead, if that function was resolved.
    if (!LookupAccountNameW(nullptr, (LPCWSTR)pwszUser, nullptr, &cbSid, nullptr, &cwcDomain, &enmUse))
    {
        DWORD const dwErr = GetLastError();
        RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
        if (dwErr == ERROR_INSUFFICIENT_BUFFER)
        {
            // Fixed sizes in place of the reported ones: 1024 bytes for the SID and 4096 units, or
            // 8192 bytes, for the domain. The domain name is not used, but the lookup wants a
            // buffer for it.
            cbSid = 1024;
            cwcDomain = 4096;
            pSid = RTMemAllocZ(cbSid);
            RTUTF16 *pwszDomain = (RTUTF16 *)RTMemTmpAllocZ(cwcDomain * sizeof(RTUTF16));
            if (!pSid || !pwszDomain)
                rc = VERR_NO_MEMORY;
            else if (!LookupAccountNameW(nullptr, (LPCWSTR)pwszUser, pSid, &cbSid, (LPWSTR)pwszDomain, &cwcDomain,
                                         &enmUse))
            {
                DWORD const dwErr2 = GetLastError();
                RTPROCWIN_LOG_REL("LookupAccountNameW(2) failed with: %ld\n", (long)dwErr2);
                rc = dwErr2 ? RTErrConvertFromWin32(dwErr2) : VERR_INTERNAL_ERROR_4;
            }
            RTMemTmpFree(pwszDomain);
        }
        else if (   (dwErr == ERROR_TRUSTED_DOMAIN_FAILURE || dwErr == ERROR_TRUSTED_RELATIONSHIP_FAILURE)
                 && p->pfnLsaLookupNames2)
            rc = rtProcWinLookupSidByLsa(pwszUser, &pSid);
        else
        {
            RTPROCWIN_LOG_REL("LookupAccountNameW(1) failed with: %ld\n", (long)dwErr);
            rc = dwErr ? RTErrConvertFromWin32(dwErr) : VERR_INTERNAL_ERROR_2;
        }
    }
    if (RT_SUCCESS(rc))
    {
        if (!pSid || !IsValidSid(pSid))
        {
            DWORD const dwErr = GetLastError();
            RTPROCWIN_LOG_REL("SID is invalid: %ld\n", (long)dwErr);
            rc = dwErr ? RTErrConvertFromWin32(dwErr) : VERR_INTERNAL_ERROR_3;
        }
        else
        {
            HANDLE hBorrowed = nullptr;
            // Finding no such program is not an error: rc stays a success, *pfBorrowed stays false
            // and the token from the logon is used. Failing to find the SID, in contrast, fails
            // the whole creation.
            if (rtProcWinBorrowUserToken(g_apszRtProcWinBorrowNames, pSid, &hBorrowed))
            {
                // The logon's token is closed before it is replaced, so the caller still has
                // exactly one token to close.
                CloseHandle(*phToken);
                *phToken = hBorrowed;
                *pfBorrowed = true;
            }
        }
    }
    RTMemFree(pSid);
    return rc;
}

/** One access-allowed ACE to grant: inheritance flags and access mask. */
struct RTPROCWINGRANT
{
    BYTE        fAceFlags;
    ACCESS_MASK fAccess;
};

/** The largest ACE the grant copies or adds. */
#define RTPROCWIN_MAX_ACE   524

/** Rebuilds the DACL of a window station or desktop as a copy of its ACEs plus the given grants for pSid. */
static bool rtProcWinAddAcesToObject(HANDLE hObj, PSID pSid, RTPROCWINGRANT const *paGrants, unsigned cGrants)
{
    // Windows offers no way to extend the list in place, so a new one is built beside the old and
    // set in one go. Until that last call the object is unchanged, so a failure on the way leaves
    // it with its old access. hObj must have been opened with READ_CONTROL and WRITE_DAC.
    SECURITY_INFORMATION fInfo = DACL_SECURITY_INFORMATION;
    DWORD cbSD = 0;
    // Called for the size alone; its failure is expected and cbSD tells whether it worked.
    GetUserObjectSecurity(hObj, &fInfo, nullptr, 0, &cbSD);
    if (cbSD == 0)
        return false;
    bool fOk = false;
    PSECURITY_DESCRIPTOR pSD = RTMemTmpAllocZ(cbSD);
    if (pSD && GetUserObjectSecurity(hObj, &fInfo, pSD, cbSD, &cbSD))
    {
        BOOL fPresent = FALSE, fDefaulted = FALSE;
        PACL pOldAcl = nullptr;
        // Starts out as an empty list, no entries and just the header in use, which serves when
        // there is no old list to measure.
        ACL_SIZE_INFORMATION SizeInfo = { 0, sizeof(ACL), 0 };
        if (   GetSecurityDescriptorDacl(pSD, &fPresent, &pOldAcl, &fDefaulted)
            && (!pOldAcl || GetAclInformation(pOldAcl, &SizeInfo, sizeof(SizeInfo), AclSizeInformation)))
        {
            DWORD const cbSid = GetLengthSid(pSid);
            // SidStart is the first DWORD of the SID itself, so it is taken off to avoid counting
            // it twice. A SID of 28 bytes gives 12 - 4 + 28 = 36.
            DWORD const cbNewAce = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + cbSid;
            // Sized as if every grant were added. With 100 bytes in use and two grants of 36 that
            // is 172; a grant skipped as a duplicate just leaves spare room.
            DWORD const cbAcl = (pOldAcl ? SizeInfo.AclBytesInUse : sizeof(ACL)) + cGrants * cbNewAce;
            PACL pNewAcl = (PACL)RTMemTmpAllocZ(cbAcl);
            fOk = pNewAcl && cbNewAce <= RTPROCWIN_MAX_ACE && InitializeAcl(pNewAcl, cbAcl, ACL_REVISION);
            for (DWORD i = 0; fOk && pOldAcl && i < SizeInfo.AceCount; i++)
            {
                LPVOID pvAce = nullptr;
                // MAXDWORD appends, so the old entries keep their order, which matters because
                // Windows evaluates them from first to last. One oversized or unreadable entry
                // stops the rebuild, so that no entry is dropped silently.
                fOk = GetAce(pOldAcl, i, &pvAce)
                   && ((PACE_HEADER)pvAce)->AceSize <= RTPROCWIN_MAX_ACE
                   && AddAce(pNewAcl, ACL_REVISION, MAXDWORD, pvAce, ((PACE_HEADER)pvAce)->AceSize);
            }
            for (unsigned iGrant = 0; fOk && iGrant < cGrants; iGrant++)
            {
                // The byte array gives the entry room for the SID, which runs past the end of
                // ACCESS_ALLOWED_ACE. cbNewAce was checked against this size above.
                union
                {
                    ACCESS_ALLOWED_ACE Ace;
                    uint8_t            ab[RTPROCWIN_MAX_ACE];
                } u;
                std::memset(&u, 0, sizeof(u));
                u.Ace.Header.AceType  = ACCESS_ALLOWED_ACE_TYPE;
                u.Ace.Header.AceFlags = paGrants[iGrant].fAceFlags;
                u.Ace.Header.AceSize  = (WORD)cbNewAce;
                u.Ace.Mask            = paGrants[iGrant].fAccess;
                fOk = CopySid(cbSid, &u.Ace.SidStart, pSid) != FALSE;
                /* An ACE already there byte for byte is not added again. */
                bool fPresentAlready = false;
                // Searches the new list, so it covers the copied entries as well as grants just
                // added. Starting a second child for the same user therefore does not lengthen the
                // list. The byte comparison works because the union was zeroed first.
                for (DWORD i = 0; fOk && !fPresentAlready && i < pNewAcl->AceCount; i++)
                {
                    LPVOID pvAce = nullptr;
                    if (GetAce(pNewAcl, i, &pvAce) && ((PACE_HEADER)pvAce)->AceSize == cbNewAce)
                        fPresentAlready = std::memcmp(pvAce, &u, cbNewAce) == 0;
                }
                if (fOk && !fPresentAlready)
                    fOk = AddAce(pNewAcl, ACL_REVISION, MAXDWORD, &u, cbNewAce) != FALSE;
            }
            if (fOk)
            {
                SECURITY_DESCRIPTOR NewSD;
                // The new descriptor only points to pNewAcl, so the list must not be freed before
                // SetUserObjectSecurity has returned.
                fOk =    InitializeSecurityDescriptor(&NewSD, SECURITY_DESCRIPTOR_REVISION)
                      && SetSecurityDescriptorDacl(&NewSD, TRUE, pNewAcl, FALSE)
                      && SetUserObjectSecurity(hObj, &fInfo, &NewSD);
            }
            RTMemTmpFree(pNewAcl);
        }
    }
    RTMemTmpFree(pSD);
    return fOk;
}

/**
 * Systems older than Windows 2000: gives the token's user access to the
 * interactive window station and desktop and names that desktop in the
 * start-up information.  *phWinStaPrev receives this process's window
 * station, which the caller restores after creation.
 */
static void rtProcWinGrantDesktop(HANDLE hToken, STARTUPINFOW *pStartupInfo, HWINSTA *phWinStaPrev)
{
    *phWinStaPrev = GetProcessWindowStation();
    // WRITE_DAC and READ_CONTROL are what changing the access list below requires.
    HWINSTA hWinSta = OpenWindowStationW((LPCWSTR)u"winsta0", FALSE, WRITE_DAC | READ_CONTROL);
    if (!hWinSta)
        return;
    // OpenDesktopW looks in the window station of the calling process, so the switch has to come
    // first. It affects the whole process until the caller puts *phWinStaPrev back.
    SetProcessWindowStation(hWinSta);
    HDESK hDesk = OpenDesktopW((LPCWSTR)u"default", 0, FALSE, WRITE_DAC | READ_CONTROL | DESKTOP_WRITEOBJECTS | DESKTOP_READOBJECTS);

    DWORD cbUser = 1024;
    TOKEN_USER *pUser = (TOKEN_USER *)RTMemTmpAllocZ(cbUser);
    if (pUser && !GetTokenInformation(hToken, TokenUser, pUser, cbUser, &cbUser))
    {
        RTMemTmpFree(pUser);
        pUser = nullptr;
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        {
            cbUser += 128;
            pUser = (TOKEN_USER *)RTMemTmpAllocZ(cbUser);
            if (pUser && !GetTokenInformation(hToken, TokenUser, pUser, cbUser, &cbUser))
            {
                RTMemTmpFree(pUser);
                pUser = nullptr;
            }
        }
    }
    // Without the user or the desktop nothing is granted. The function reports no error, and the
    // creation goes on with the start-up information as it was.
    if (pUser && hDesk)
    {
        static RTPROCWINGRANT const s_aWinStaGrants[] = { { 0x0B, 0xF0000000 }, { 0x04, 0xF037F } };
        static RTPROCWINGRANT const s_aDesktopGrants[] = { { 0x00, 0xF01FF } };
        // The desktop is named only when both objects accepted the grants, as a child sent there
        // without access could not use it. The string is a literal, so the pointer stays valid
        // after the return.
        if (   rtProcWinAddAcesToObject(hWinSta, pUser->User.Sid, s_aWinStaGrants, RT_ELEMENTS(s_aWinStaGrants))
            && rtProcWinAddAcesToObject(hDesk, pUser->User.Sid, s_aDesktopGrants, RT_ELEMENTS(s_aDesktopGrants)))
            pStartupInfo->lpDesktop = (LPWSTR)u"winsta0\\default";
    }
    RTMemTmpFree(pUser);
    if (hDesk)
        CloseDesktop(hDesk);
    CloseWindowStation(hWinSta);
}

// Runs in a fixed order: log on, perhaps borrow a token, load the profile, build the environment,
// create the child, then undo it all. hToken is closed here on each path after the logon; on
// success the caller owns the handles in *pProcInfo.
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
    bool fBorrowed = false;
    // May swap hToken for a borrowed one, so it comes before the profile and the environment,
    // which are both made for the token the child will get.
    if (fFlags & RTPROC_FLAGS_AS_SERVICE)
        rc = rtProcWinServiceToken(pwszUser, &hToken, &fBorrowed);
    HANDLE hProfile = nullptr;
    if (RT_SUCCESS(rc) && (fFlags & RTPROC_FLAGS_USER_PROFILE))
        rc = rtProcWinLoadProfile(hToken, pwszUser, &hProfile);
    if (RT_SUCCESS(rc))
    {
        PRTUTF16 pwszzBlock = nullptr;
        rc = rtProcWinEnvBlockForToken(hToken, hEnv, fFlags, pszExec, &pwszzBlock, ppwszExec);
        HWINSTA hWinStaPrev = nullptr;
        // A borrowed token belongs to a program already running in the user's session, so the
        // desktop grants are left out for it.
        if (RT_SUCCESS(rc) && !fBorrowed && rtProcWinIsOlderThan(RTWINOSKIND_2K))
            rtProcWinGrantDesktop(hToken, pStartupInfo, &hWinStaPrev);
        if (RT_SUCCESS(rc))
        {
            // TRUE lets the child inherit handles, which the standard handles in pStartupInfo
            // need. The block is UTF-16, and Windows reads it that way only if the caller's
            // dwCreationFlags contain CREATE_UNICODE_ENVIRONMENT.
            if (CreateProcessAsUserW(hToken, (LPCWSTR)*ppwszExec, (LPWSTR)pwszCmdLine, nullptr, nullptr, TRUE, dwCreationFlags,
                                     pwszzBlock, nullptr, pStartupInfo, pProcInfo))
                rc = VINF_SUCCESS;
            else
            {
                DWORD const dwErr = GetLastError();
                // Windows does not say which privilege is missing, so the table is tried to name
                // one.
                rc = dwErr == ERROR_PRIVILEGE_NOT_HELD ? rtProcWinPrivilegeStatus() : RTErrConvertFromWin32(dwErr);
                if (rc == VERR_UNRESOLVED_ERROR)
                    RTPROCWIN_LOG_REL("dwErr=%u (%#x), rc=%Rrc\n", dwErr, dwErr, rc);
            }
            RTEnvFreeUtf16Block(pwszzBlock);
        }
        // Done after the attempt whether or not it succeeded; hWinStaPrev is still null if the
        // grant step was not run.
        if (hWinStaPrev)
            SetProcessWindowStation(hWinStaPrev);
        // Needs the token the profile was loaded with, so it comes before hToken is closed.
        if (hProfile)
            p->pfnUnloadUserProfile(hToken, hProfile);
    }
    CloseHandle(hToken);
    return rc;
}
