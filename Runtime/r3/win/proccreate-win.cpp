/*
 * Child processes: creation (RTProcCreateEx, RTProcCreate), the process table
 * that keeps the handles of children created with a pid pointer, waiting and
 * termination (RTProcWait, RTProcTerminate), and the queries about processes
 * (parent, user name, affinity).
 *
 * The process table is an array of {pid, process handle} guarded by one
 * critical section, set up once on first use with a termination callback
 * that closes whatever handles are still in it.  Creation makes the given
 * standard handles inheritable for the call only; one process-wide creation
 * lock is held over that window, so that two creations on different threads
 * never inherit each other's handles (a child holding the write end of
 * another child's pipe would keep that pipe from ever seeing its end).
 */
#include "proccreate-win.h"

#include <nelk/process.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/getopt.h>
#include <nelk/initterm.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/path.h>
#include <nelk/pipe.h>
#include <nelk/socket.h>
#include <nelk/string.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>
#include <nelk/nt/ntps.h>

#include <cstring>

/** One entry of the process table. */
struct RTPROCWINENTRY
{
    // Key of the entry. Lookups compare it alone, so the newest entry wins if a pid is ever
    // recorded twice.
    RTPROCESS   pid;
    // Owned by the table from rtProcWinAddPid until rtProcWinRemovePid or rtProcWinTerm closes it.
    // Code that borrows it through rtProcWinFindPid must not close it.
    HANDLE      hProcess;
};

// Guards the setup of both critical sections. Each function that touches the table goes through
// rtProcWinInit first.
static RTONCE           g_rtProcWinInitOnce = RTONCE_INITIALIZER;
static RTCRITSECT       g_rtProcWinCritSect;
/** Held over the window in which creation makes handles inheritable. */
static RTCRITSECT       g_rtProcWinCreateCritSect;
// Grown by RTMemRealloc, so the array can move. Pointers into it are valid only while the table
// lock is held.
static RTPROCWINENTRY  *g_paProcesses = nullptr;
// Entries in use. Slots from this index up to g_cProcessesAlloc are allocated but hold nothing
// meaningful.
static uint32_t         g_cProcesses = 0;
static uint32_t         g_cProcessesAlloc = 0;

// Separate from the table's once, so that the optional functions are looked up only when a
// creation needs another account or a user profile.
static RTONCE           g_rtProcWinResolveOnce = RTONCE_INITIALIZER;
DECLHIDDEN(RTPROCWINFUNCS) g_RtProcWinFuncs;


/*
 * The process table.
 */

static DECLCALLBACK(void) rtProcWinTerm(RTTERMREASON enmReason, int32_t iStatus, void *pvUser)
{
    (void)enmReason; (void)iStatus; (void)pvUser;
    // With the locks gone nothing guards the table any more, so no other thread may be creating or
    // waiting at this point. Closing a handle does not end the child; it only gives up this
    // process's reference to it.
    RTCritSectDelete(&g_rtProcWinCritSect);
    RTCritSectDelete(&g_rtProcWinCreateCritSect);
    for (uint32_t i = g_cProcesses; i-- > 0;)
        CloseHandle(g_paProcesses[i].hProcess);
    g_cProcesses = 0;
    g_cProcessesAlloc = 0;
    RTMemFree(g_paProcesses);
    g_paProcesses = nullptr;
}

// Sets up in stages and undoes them in reverse order on failure, so a failed setup leaves no
// critical section behind.
static DECLCALLBACK(int) rtProcWinInitOnce(void *pvUser)
{
    (void)pvUser;
    g_cProcesses = 0;
    g_cProcessesAlloc = 0;
    int rc = RTCritSectInit(&g_rtProcWinCritSect);
    if (RT_SUCCESS(rc))
    {
        rc = RTCritSectInit(&g_rtProcWinCreateCritSect);
        if (RT_SUCCESS(rc))
        {
            // Registered last, so that the callback can count on both critical sections being
            // initialised when it deletes them.
            rc = RTTermRegisterCallback(rtProcWinTerm, nullptr);
            if (RT_SUCCESS(rc))
                return rc;
            RTCritSectDelete(&g_rtProcWinCreateCritSect);
        }
        RTCritSectDelete(&g_rtProcWinCritSect);
    }
    return rc;
}

// Must succeed before either critical section is entered. Later calls do not repeat the setup,
// they just get its status from RTOnce.
static int rtProcWinInit(void)
{
    return RTOnce(&g_rtProcWinInitOnce, rtProcWinInitOnce, nullptr);
}

// On success the table takes over hProcess. On failure the table is unchanged and the handle still
// belongs to the caller.
static int rtProcWinAddPid(RTPROCESS pid, HANDLE hProcess)
{
    RTCritSectEnter(&g_rtProcWinCritSect);
    int rc = VINF_SUCCESS;
    if (g_cProcesses >= g_cProcessesAlloc)
    {
        // Grows in steps of 16: the first child allocates 16 slots, the 17th recorded at the same
        // time raises that to 32.
        uint32_t const cNew = g_cProcessesAlloc + 16;
        // The result goes into a separate variable because a failed reallocation leaves the old
        // block valid. Assigning it straight to g_paProcesses would lose the recorded handles.
        void *pvNew = RTMemRealloc(g_paProcesses, cNew * sizeof(g_paProcesses[0]));
        if (pvNew)
        {
            g_paProcesses = (RTPROCWINENTRY *)pvNew;
            g_cProcessesAlloc = cNew;
        }
        else
            rc = VERR_NO_MEMORY;
    }
    if (RT_SUCCESS(rc))
    {
        g_paProcesses[g_cProcesses].pid = pid;
        g_paProcesses[g_cProcesses].hProcess = hProcess;
        g_cProcesses++;
    }
    RTCritSectLeave(&g_rtProcWinCritSect);
    return rc;
}

/** The index of pid's newest entry, or UINT32_MAX.  Table lock held. */
static uint32_t rtProcWinIndexOfPidLocked(RTPROCESS pid)
{
    // Tests before decrementing, so the unsigned index never wraps: an empty table skips the loop,
    // and three entries are visited as 2, 1, 0.
    for (uint32_t i = g_cProcesses; i-- > 0;)
        if (g_paProcesses[i].pid == pid)
            return i;
    return UINT32_MAX;
}

/** The handle of pid in the table (newest first), or null. */
static HANDLE rtProcWinFindPid(RTPROCESS pid)
{
    // The lock covers only the lookup, because the index means nothing once another thread can
    // remove entries. The handle is copied out before the lock is released.
    RTCritSectEnter(&g_rtProcWinCritSect);
    uint32_t const i = rtProcWinIndexOfPidLocked(pid);
    HANDLE const hProcess = i != UINT32_MAX ? g_paProcesses[i].hProcess : nullptr;
    RTCritSectLeave(&g_rtProcWinCritSect);
    return hProcess;
}

/** Takes pid's entry out of the table (keeping the order) and closes its handle. */
static void rtProcWinRemovePid(RTPROCESS pid)
{
    HANDLE hProcess = nullptr;
    RTCritSectEnter(&g_rtProcWinCritSect);
    uint32_t const i = rtProcWinIndexOfPidLocked(pid);
    if (i != UINT32_MAX)
    {
        hProcess = g_paProcesses[i].hProcess;
        // The count drops first, so it is then both the index of the last old entry and the base
        // for the move. With three entries and i = 1 it becomes 2 and one entry moves down; with i
        // = 2 nothing has to move.
        g_cProcesses--;
        if (i < g_cProcesses)
            std::memmove(&g_paProcesses[i], &g_paProcesses[i + 1], (g_cProcesses - i) * sizeof(g_paProcesses[0]));
    }
    RTCritSectLeave(&g_rtProcWinCritSect);
    // Closed after leaving the lock, since the entry is already out of the table and no lookup can
    // return this handle now. A pid that was not found leaves hProcess null and nothing happens.
    if (hProcess)
        CloseHandle(hProcess);
}


/*
 * Optional system functions.
 */

static DECLCALLBACK(int) rtProcWinResolveOnce(void *pvUser)
{
    (void)pvUser;
    // A function the system lacks leaves its pointer null and the result is still success, so
    // whoever uses a pointer has to test it first, as rtProcWinCreateEnvBlockAndFindExe does.
    RTPROCWINFUNCS *p = &g_RtProcWinFuncs;
    p->pfnCreateToolhelp32Snapshot = (PFNCREATETOOLHELP32SNAPSHOT)RTLdrGetSystemSymbol("kernel32.dll", "CreateToolhelp32Snapshot");
    p->pfnProcess32First  = (PFNPROCESS32)RTLdrGetSystemSymbol("kernel32.dll", "Process32First");
    p->pfnProcess32FirstW = (PFNPROCESS32)RTLdrGetSystemSymbol("kernel32.dll", "Process32FirstW");
    p->pfnProcess32Next   = (PFNPROCESS32)RTLdrGetSystemSymbol("kernel32.dll", "Process32Next");
    p->pfnProcess32NextW  = (PFNPROCESS32)RTLdrGetSystemSymbol("kernel32.dll", "Process32NextW");
    if (   !p->pfnCreateToolhelp32Snapshot
        || !p->pfnProcess32First || !p->pfnProcess32FirstW
        || !p->pfnProcess32Next  || !p->pfnProcess32NextW)
    {
        p->pfnGetModuleBaseName = (PFNGETMODULEBASENAME)RTLdrGetSystemSymbol("psapi.dll", "GetModuleBaseName");
        p->pfnEnumProcesses     = (PFNENUMPROCESSES)RTLdrGetSystemSymbol("psapi.dll", "EnumProcesses");
    }
    p->pfnCreateProcessWithLogonW = (PFNCREATEPROCESSWITHLOGON)RTLdrGetSystemSymbol("advapi32.dll", "CreateProcessWithLogonW");
    p->pfnLsaLookupNames2         = (PFNLSALOOKUPNAMES2)RTLdrGetSystemSymbol("advapi32.dll", "LsaLookupNames2");
    p->pfnLoadUserProfileW        = (PFNLOADUSERPROFILEW)RTLdrGetSystemSymbol("userenv.dll", "LoadUserProfileW");
    p->pfnUnloadUserProfile       = (PFNUNLOADUSERPROFILE)RTLdrGetSystemSymbol("userenv.dll", "UnloadUserProfile");
    p->pfnCreateEnvironmentBlock  = (PFNCREATEENVIRONMENTBLOCK)RTLdrGetSystemSymbol("userenv.dll", "CreateEnvironmentBlock");
    p->pfnDestroyEnvironmentBlock = (PFNDESTROYENVIRONMENTBLOCK)RTLdrGetSystemSymbol("userenv.dll", "DestroyEnvironmentBlock");
    return VINF_SUCCESS;
}


/*
 * Environment and search path.
 */

/** The state of one search-path traversal. */
struct RTPROCWINSEARCH
{
    // Borrowed from the caller of rtProcWinFindExe, which outlives the traversal.
    const char *pszExec;
    // Rewritten for each path element. After a successful traversal it holds the full path of the
    // file that was found.
    char        szPath[RTPATH_MAX];
};

// Called for one element of the search path at a time. VERR_TRY_AGAIN means "not here, go on to
// the next element", while success or any other failure ends the traversal. The element comes with
// a length because it is a slice of the list, not a terminated string.
static DECLCALLBACK(int) rtProcWinSearchOne(const char *pchPath, size_t cchPath, void *pvUser1, void *pvUser2)
{
    (void)pvUser2;
    RTPROCWINSEARCH *pSearch = (RTPROCWINSEARCH *)pvUser1;
    /* An element (or element and name) the path buffer cannot hold ends the search with the join's status. */
    int rc = RTPathJoinEx(pSearch->szPath, sizeof(pSearch->szPath), pchPath, cchPath, pSearch->pszExec, RTSTR_MAX);
    if (RT_FAILURE(rc))
        return rc;
    if (RTFileExists(pSearch->szPath))
        return VINF_SUCCESS;
    return VERR_TRY_AGAIN;
}

// Replaces *ppwszExec only when the search finds a file. When no search is needed it returns
// success and leaves the caller's string alone. A name with a directory part, or one that exists
// relative to the current directory, is never looked up in the path.
DECLHIDDEN(int) rtProcWinFindExe(uint32_t fFlags, RTENV hEnv, const char *pszExec, PRTUTF16 *ppwszExec)
{
    if (!(fFlags & RTPROC_FLAGS_PATH_SEARCH) || RTPathHasPath(pszExec) || RTPathExists(pszExec))
        return VINF_SUCCESS;

    // Both spellings are tried because an environment block may keep the variable as "Path", the
    // usual Windows form. If neither gives a value there is nowhere to search, which is reported
    // as file not found.
    char *pszPath = RTEnvExistEx(hEnv, "PATH") ? RTEnvDupEx(hEnv, "PATH") : RTEnvDupEx(hEnv, "Path");
    if (!pszPath)
        return VERR_FILE_NOT_FOUND;
    // On the heap because the structure contains a whole RTPATH_MAX buffer, which is a lot to put
    // on the stack.
    RTPROCWINSEARCH *pSearch = (RTPROCWINSEARCH *)RTMemTmpAlloc(sizeof(*pSearch));
    int rc = VERR_NO_TMP_MEMORY;
    if (pSearch)
    {
        pSearch->pszExec = pszExec;
        rc = RTPathTraverseList(pszPath, ';', rtProcWinSearchOne, pSearch, nullptr);
        if (RT_SUCCESS(rc))
        {
            PRTUTF16 pwszFound = nullptr;
            rc = RTStrToUtf16(pSearch->szPath, &pwszFound);
            if (RT_SUCCESS(rc))
            {
                // The old string is freed only after the conversion has succeeded, so on every
                // path the caller holds exactly one valid string to free.
                RTUtf16Free(*ppwszExec);
                *ppwszExec = pwszFound;
            }
        }
        else if (rc == VERR_END_OF_STRING || rc == VERR_TRY_AGAIN)
            rc = VERR_FILE_NOT_FOUND;
        RTMemTmpFree(pSearch);
    }
    RTStrFree(pszPath);
    return rc;
}

// Gives both results or neither: if the executable is not found, the block is freed and nulled
// again. Callers therefore free the block only after success.
DECLHIDDEN(int) rtProcWinExportEnvAndFindExe(RTENV hEnvBlock, RTENV hEnvSearch, uint32_t fFlags, const char *pszExec,
                                             PRTUTF16 *ppwszzBlock, PRTUTF16 *ppwszExec)
{
    int rc = RTEnvQueryUtf16Block(hEnvBlock, ppwszzBlock);
    if (RT_SUCCESS(rc))
    {
        rc = rtProcWinFindExe(fFlags, hEnvSearch, pszExec, ppwszExec);
        if (RT_FAILURE(rc))
        {
            RTEnvFreeUtf16Block(*ppwszzBlock);
            *ppwszzBlock = nullptr;
        }
    }
    return rc;
}

// Picks the environment of the child, then exports it. The default environment without a profile,
// or a given one without RTPROC_FLAGS_ENV_CHANGES, is used as it stands. The default with
// RTPROC_FLAGS_USER_PROFILE, or a given one that holds changes, leads to a temporary environment
// that is destroyed before returning.
DECLHIDDEN(int) rtProcWinCreateEnvBlockAndFindExe(uint32_t fFlags, RTENV hEnv, const char *pszExec,
                                                  PRTUTF16 *ppwszzBlock, PRTUTF16 *ppwszExec)
{
    RTENV hEnvToUse = hEnv;
    RTENV hEnvTmp   = NIL_RTENV;
    int   rc;
    if (   (hEnv == RTENV_DEFAULT && (fFlags & RTPROC_FLAGS_USER_PROFILE))
        || ((fFlags & RTPROC_FLAGS_ENV_CHANGES) && hEnv != RTENV_DEFAULT && hEnv != NIL_RTENV))
    {
        if (fFlags & RTPROC_FLAGS_USER_PROFILE)
        {
            /* The profile environment needs the user-environment functions, which this system may lack. */
            RTPROCWINFUNCS const *p = &g_RtProcWinFuncs;
            // These pointers are filled by step 2 of RTProcCreateEx, which runs the lookup
            // whenever RTPROC_FLAGS_USER_PROFILE is set. Calling this function with that flag but
            // without the lookup would end here.
            if (   !p->pfnCreateEnvironmentBlock || !p->pfnDestroyEnvironmentBlock
                || !p->pfnLoadUserProfileW || !p->pfnUnloadUserProfile)
                return VERR_SYMBOL_NOT_FOUND;
            HANDLE hToken = nullptr;
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &hToken))
                return RTErrConvertFromWin32(GetLastError());
            rc = rtProcWinEnvFromToken(hToken, hEnv, fFlags, &hEnvTmp);
            CloseHandle(hToken);
            if (RT_FAILURE(rc))
                return rc;
        }
        else
        {
            // hEnv holds only changes here, so they are applied to a clone of the default
            // environment. Applying them to the default itself would alter this process's own
            // variables.
            rc = RTEnvClone(&hEnvTmp, RTENV_DEFAULT);
            if (RT_FAILURE(rc))
                return rc;
            rc = RTEnvApplyChanges(hEnvTmp, hEnv);
            if (RT_FAILURE(rc))
            {
                RTEnvDestroy(hEnvTmp);
                return rc;
            }
        }
        if (hEnvTmp != NIL_RTENV)
            hEnvToUse = hEnvTmp;
    }

    // The same environment serves for the block and for the search, so a PATH altered by the
    // caller's changes also decides which executable is found.
    rc = rtProcWinExportEnvAndFindExe(hEnvToUse, hEnvToUse, fFlags, pszExec, ppwszzBlock, ppwszExec);
    if (hEnvTmp != NIL_RTENV)
        RTEnvDestroy(hEnvTmp);
    return rc;
}


/*
 * Creation.
 */

/** Whether the executable is a batch file, which cmd re-parses. */
static bool rtProcWinIsBatchFile(const char *pszExec)
{
    // The length test comes first because cch - 4 is unsigned and would wrap for shorter names.
    // For "a.BAT" cch is 5, the comparison starts at index 1 and matches regardless of case.
    size_t const cch = std::strlen(pszExec);
    return cch >= 4 && (RTStrICmp(&pszExec[cch - 4], ".bat") == 0 || RTStrICmp(&pszExec[cch - 4], ".cmd") == 0);
}

/**
 * cmd re-parses the command line of a batch file: a backslash escapes no
 * quote there and %VAR% expands even inside quotes, so no quoting can pass
 * an argument holding a double quote, a percent sign, CR or LF unchanged.
 */
static bool rtProcWinBatchArgsSafe(const char * const *papszArgs)
{
    // The array ends with a null pointer. The check starts at index 0, so the program name in
    // papszArgs[0] is held to the same rule as the other arguments.
    for (size_t i = 0; papszArgs[i]; i++)
        if (std::strpbrk(papszArgs[i], "\"%\r\n"))
            return false;
    return true;
}

// Short form of RTProcCreateEx: the three null handles give the child this process's standard
// handles, and without a user it runs under the caller's account.
RTDECL(int) RTProcCreate(const char *pszExec, const char * const *papszArgs, RTENV Env, unsigned fFlags,
                         RTPROCESS *pProcess) RT_NOEXCEPT
{
    return RTProcCreateEx(pszExec, papszArgs, Env, fFlags, nullptr, nullptr, nullptr, nullptr, nullptr, pProcess);
}

// Returns early only up to step 4, where no lock is held and nothing is allocated. Once the
// creation lock is entered, failures travel in rc and control must reach step 10, or the lock
// would stay held and the handles inheritable.
RTDECL(int) RTProcCreateEx(const char *pszExec, const char * const *papszArgs, RTENV hEnv, uint32_t fFlags,
                           PCRTHANDLE phStdIn, PCRTHANDLE phStdOut, PCRTHANDLE phStdErr, const char *pszAsUser,
                           const char *pszPassword, RTPROCESS *phProcess) RT_NOEXCEPT
{
    /* 1. Arguments. */
    if (!RT_VALID_PTR(pszExec))
        return VERR_INVALID_POINTER;
    if (!*pszExec || fFlags > RTPROC_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    // A detached child cannot be combined with a request for its pid. NIL_RTENV is refused as
    // well; a caller that wants the current environment passes RTENV_DEFAULT.
    if (((fFlags & RTPROC_FLAGS_DETACHED) && phProcess) || hEnv == NIL_RTENV || !RT_VALID_PTR(papszArgs))
        return VERR_INVALID_PARAMETER;
    if (pszAsUser && !RT_VALID_PTR(pszAsUser))
        return VERR_INVALID_POINTER;
    if (pszAsUser && !*pszAsUser)
        return VERR_INVALID_PARAMETER;
    if (pszPassword && !pszAsUser)
        return VERR_INVALID_PARAMETER;
    if (pszPassword && !RT_VALID_PTR(pszPassword))
        return VERR_INVALID_POINTER;
    /* A service logs a user on: without one there is nobody to start the child as. */
    if ((fFlags & RTPROC_FLAGS_AS_SERVICE) && !pszAsUser)
        return VERR_INVALID_PARAMETER;
    if (rtProcWinIsBatchFile(pszExec) && !rtProcWinBatchArgsSafe(papszArgs))
        return VERR_INVALID_PARAMETER;

    /* 2. The process table and, for other accounts and profiles, the optional functions. */
    int rc = rtProcWinInit();
    if (RT_FAILURE(rc))
        return rc;
    if (pszAsUser || (fFlags & (RTPROC_FLAGS_AS_SERVICE | RTPROC_FLAGS_USER_PROFILE)))
    {
        rc = RTOnce(&g_rtProcWinResolveOnce, rtProcWinResolveOnce, nullptr);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* 3. Start-up information: the child starts with this process's standard handles. */
    STARTUPINFOW StartupInfo;
    // Zeroed because CreateProcessW reads the reserved fields too, and they have to be null or
    // zero.
    std::memset(&StartupInfo, 0, sizeof(StartupInfo));
    StartupInfo.cb = sizeof(StartupInfo);
    // Without this flag Windows ignores the three handle fields below.
    StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    StartupInfo.hStdInput  = GetStdHandle(STD_INPUT_HANDLE);
    StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    StartupInfo.hStdError  = GetStdHandle(STD_ERROR_HANDLE);
    if (fFlags & RTPROC_FLAGS_HIDE_WINDOW)
    {
        StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        StartupInfo.wShowWindow = SW_HIDE;
    }

    /* 4. The given handles. */
    PCRTHANDLE const paHandles[3] = { phStdIn, phStdOut, phStdErr };
    // Points into StartupInfo, so the loops below change the handles that the child will get
    // without a case for each stream.
    HANDLE *const    pahStd[3]    = { &StartupInfo.hStdInput, &StartupInfo.hStdOutput, &StartupInfo.hStdError };
    // The flags each given handle had beforehand. Step 5 uses them to leave alone a handle that
    // was already inheritable.
    DWORD            afFlags[3]   = { 0, 0, 0 };
    // Marks what step 5 really changed, so that step 10 undoes just that, even when step 5 stopped
    // halfway.
    bool             afMadeInheritable[3] = { false, false, false };
    for (unsigned i = 0; i < 3; i++)
    {
        // A null pointer keeps this process's own standard handle for that stream. A given pointer
        // that holds a nil handle is different: it puts INVALID_HANDLE_VALUE there, so the child
        // does not get this process's stream.
        PCRTHANDLE pHandle = paHandles[i];
        if (!pHandle)
            continue;
        if (!RT_VALID_PTR(pHandle))
            return VERR_INVALID_POINTER;
        switch (pHandle->enmType)
        {
            case RTHANDLETYPE_FILE:
                *pahStd[i] = pHandle->u.hFile != NIL_RTFILE ? (HANDLE)RTFileToNative(pHandle->u.hFile) : INVALID_HANDLE_VALUE;
                break;
            case RTHANDLETYPE_PIPE:
                *pahStd[i] = pHandle->u.hPipe != NIL_RTPIPE ? (HANDLE)RTPipeToNative(pHandle->u.hPipe) : INVALID_HANDLE_VALUE;
                break;
            case RTHANDLETYPE_SOCKET:
                *pahStd[i] = pHandle->u.hSocket != NIL_RTSOCKET ? (HANDLE)RTSocketToNative(pHandle->u.hSocket)
                           : INVALID_HANDLE_VALUE;
                break;
            default:
                return VERR_INVALID_PARAMETER;
        }
        // INVALID_HANDLE_VALUE stands for no stream here, so there is no flag to query or change.
        // Steps 5 and 10 leave it out too.
        if (*pahStd[i] != INVALID_HANDLE_VALUE)
        {
            if (!GetHandleInformation(*pahStd[i], &afFlags[i]))
                return RTErrConvertFromWin32(GetLastError());
        }
    }

    /*
     * 5-10 run under the creation lock: the handles are inheritable only
     * while this creation runs, and no other creation may start meanwhile.
     */
    RTCritSectEnter(&g_rtProcWinCreateCritSect);
    // Stops at the first failure; the handles changed before it are still restored in step 10. If
    // output and error share one handle, both entries are marked and it is set and cleared twice,
    // which does no harm.
    for (unsigned i = 0; i < 3 && RT_SUCCESS(rc); i++)
        if (paHandles[i] && *pahStd[i] != INVALID_HANDLE_VALUE && !(afFlags[i] & HANDLE_FLAG_INHERIT))
        {
            if (SetHandleInformation(*pahStd[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
                afMadeInheritable[i] = true;
            else
                rc = RTErrConvertFromWin32(GetLastError());
        }

    if (RT_SUCCESS(rc))
    {
        /* 6. Command line and executable. */
        PRTUTF16 pwszCmdLine = nullptr;
        // With RTPROC_FLAGS_RAW_ARGS the arguments are joined without quoting, so the caller
        // answers for spaces and quotes. Otherwise they are quoted by the rules of the Microsoft C
        // runtime, which lets a child using that runtime split them back into the same arguments.
        rc = RTGetOptArgvToUtf16String(&pwszCmdLine, papszArgs,
                                       fFlags & RTPROC_FLAGS_RAW_ARGS ? RTGETOPTARGV_CNV_UNQUOTED : RTGETOPTARGV_CNV_QUOTE_MS_CRT);
        if (RT_SUCCESS(rc))
        {
            PRTUTF16 pwszExec = nullptr;
            rc = RTStrToUtf16(pszExec, &pwszExec);
            if (RT_SUCCESS(rc))
            {
                // The environment block is UTF-16, and without this flag CreateProcessW would read
                // it as ANSI text.
                DWORD dwCreationFlags = CREATE_UNICODE_ENVIRONMENT;
                if (fFlags & RTPROC_FLAGS_DETACHED)
                    dwCreationFlags |= DETACHED_PROCESS;
                if (fFlags & RTPROC_FLAGS_NO_CONSOLE_WINDOW)
                    dwCreationFlags |= CREATE_NO_WINDOW;
                PROCESS_INFORMATION ProcInfo;
                std::memset(&ProcInfo, 0, sizeof(ProcInfo));

                if (pszAsUser || (fFlags & RTPROC_FLAGS_AS_SERVICE))
                {
                    /* 7. Another account. */
                    PRTUTF16 pwszUser = nullptr;
                    PRTUTF16 pwszPassword = nullptr;
                    rc = RTStrToUtf16(pszAsUser, &pwszUser);
                    if (RT_SUCCESS(rc))
                    {
                        rc = RTStrToUtf16(pszPassword ? pszPassword : "", &pwszPassword);
                        if (RT_SUCCESS(rc))
                        {
                            // Two ways to start the child under another account. A service goes
                            // straight to the second; otherwise the second runs only if the first
                            // failed, and its status replaces the first one's.
                            if (!(fFlags & RTPROC_FLAGS_AS_SERVICE))
                                rc = rtProcWinCreateAsUser1(pwszUser, pwszPassword, &pwszExec, pwszCmdLine, hEnv,
                                                            dwCreationFlags, &StartupInfo, &ProcInfo, fFlags, pszExec);
                            if ((fFlags & RTPROC_FLAGS_AS_SERVICE) || RT_FAILURE(rc))
                                rc = rtProcWinCreateAsUser2(pwszUser, pwszPassword, &pwszExec, pwszCmdLine, hEnv,
                                                            dwCreationFlags, &StartupInfo, &ProcInfo, fFlags, pszExec);
                            // Wiped before it is freed, whether or not the creation worked, so the
                            // converted password does not linger in the heap. The caller's own
                            // string is not touched.
                            RTMemWipeThoroughly(pwszPassword, RTUtf16Len(pwszPassword) * sizeof(RTUTF16), 5);
                            RTUtf16Free(pwszPassword);
                        }
                        RTUtf16Free(pwszUser);
                    }
                }
                else
                {
                    /* 8. The caller's own account. */
                    PRTUTF16 pwszzBlock = nullptr;
                    // May swap pwszExec for the path found by the search, which is why its address
                    // is passed. The free at the end of this block then releases whichever string
                    // is current.
                    rc = rtProcWinCreateEnvBlockAndFindExe(fFlags, hEnv, pszExec, &pwszzBlock, &pwszExec);
                    if (RT_SUCCESS(rc))
                    {
                        // Inheritance must be TRUE for the standard handles to reach the child,
                        // and it applies to every inheritable handle in the process, hence the
                        // creation lock. The command line has to be writable memory because
                        // CreateProcessW may modify it. The null directory starts the child in
                        // this process's current one.
                        if (CreateProcessW((LPCWSTR)pwszExec, (LPWSTR)pwszCmdLine, nullptr, nullptr, TRUE, dwCreationFlags, pwszzBlock,
                                           nullptr, &StartupInfo, &ProcInfo))
                            rc = VINF_SUCCESS;
                        else
                            rc = RTErrConvertFromWin32(GetLastError());
                        RTEnvFreeUtf16Block(pwszzBlock);
                    }
                }

                /* 9. The child's handles. */
                if (RT_SUCCESS(rc))
                {
                    // Nothing here uses the main thread's handle. Closing it does not affect the
                    // running child, but keeping it would leak one handle per creation.
                    CloseHandle(ProcInfo.hThread);
                    if (phProcess)
                    {
                        /* A failure to record it is not reported: the handle then stays open, unrecorded. */
                        rtProcWinAddPid(ProcInfo.dwProcessId, ProcInfo.hProcess);
                        *phProcess = ProcInfo.dwProcessId;
                    }
                    else
                        CloseHandle(ProcInfo.hProcess);
                    rc = VINF_SUCCESS;
                }
                RTUtf16Free(pwszExec);
            }
            RTUtf16Free(pwszCmdLine);
        }
    }

    /* 10. The handles lose the inherit flag again. */
    for (unsigned i = 0; i < 3; i++)
        if (afMadeInheritable[i])
            SetHandleInformation(*pahStd[i], HANDLE_FLAG_INHERIT, 0);
    // Reached after success and failure alike, and only once the inherit flags have been cleared.
    RTCritSectLeave(&g_rtProcWinCreateCritSect);
    return rc;
}


/*
 * Waiting, termination and queries.
 */

RTDECL(int) RTProcWait(RTPROCESS Process, unsigned fFlags, PRTPROCSTATUS pProcStatus) RT_NOEXCEPT
{
    if (fFlags > RTPROCWAIT_F_NO_BLOCK)
        return VERR_INVALID_PARAMETER;
    // Needed even if this process never created a child, because the lookup below enters the table
    // lock.
    int rc = rtProcWinInit();
    if (RT_FAILURE(rc))
        return rc;

    // Set only when the handle was opened here. It tells the rest of the function whether to close
    // the handle itself or leave it to the table.
    HANDLE hOpened = nullptr;
    HANDLE hProcess = rtProcWinFindPid(Process);
    if (!hProcess)
    {
        // Covers processes that are not in the table: ones started elsewhere, ones created without
        // a pid pointer, and children already waited for.
        hOpened = hProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, Process);
        if (!hProcess)
        {
            // OpenProcess reports a pid that does not exist as an invalid parameter, which is
            // turned into the clearer VERR_PROCESS_NOT_FOUND. Other errors, such as denied access,
            // are converted as they are.
            DWORD const dwErr = GetLastError();
            return dwErr == ERROR_INVALID_PARAMETER ? VERR_PROCESS_NOT_FOUND : RTErrConvertFromWin32(dwErr);
        }
    }

    DWORD dwRc;
    // The wait is alertable so that queued asynchronous procedure calls can run. Each one ends the
    // wait early without the process having exited, so the wait starts again. A non-blocking call
    // uses a timeout of 0 and merely polls.
    do
        dwRc = WaitForSingleObjectEx(hProcess, fFlags == RTPROCWAIT_F_BLOCK ? INFINITE : 0, TRUE /*fAlertable*/);
    while (dwRc == WAIT_IO_COMPLETION);

    if (dwRc == WAIT_OBJECT_0)
    {
        DWORD dwExitCode = 0;
        if (GetExitCodeProcess(hProcess, &dwExitCode))
        {
            if (pProcStatus)
            {
                // Windows supplies only an exit code, so the reason is the same for each ended
                // process. The code is reinterpreted as signed: 0xC0000005, an access violation,
                // arrives as -1073741819, and a child ended by RTProcTerminate normally shows 127.
                pProcStatus->enmReason = RTPROCEXITREASON_NORMAL;
                pProcStatus->iStatus   = (int32_t)dwExitCode;
            }
            // Removed only after the exit code has been read, since removal closes the handle. If
            // reading fails the entry stays and the wait can be repeated.
            if (!hOpened)
                rtProcWinRemovePid(Process);
            rc = VINF_SUCCESS;
        }
        else
            rc = RTErrConvertFromWin32(GetLastError());
    }
    else if (dwRc == WAIT_TIMEOUT)
        rc = VERR_PROCESS_RUNNING;
    else if (dwRc == WAIT_FAILED)
        rc = RTErrConvertFromWin32(GetLastError());
    else
        rc = VERR_GENERAL_FAILURE;

    if (hOpened)
        CloseHandle(hOpened);
    return rc;
}

RTDECL(int) RTProcWaitNoResume(RTPROCESS Process, unsigned fFlags, PRTPROCSTATUS pProcStatus) RT_NOEXCEPT
{
    return RTProcWait(Process, fFlags, pProcStatus);
}

RTDECL(int) RTProcTerminate(RTPROCESS Process) RT_NOEXCEPT
{
    if (Process == NIL_RTPROCESS)
        return VINF_SUCCESS;
    int rc = rtProcWinInit();
    if (RT_FAILURE(rc))
        return rc;

    // A recorded child is ended through the table's handle, which stays open and recorded. A later
    // RTProcWait can therefore still collect the exit status and remove the entry.
    HANDLE hProcess = rtProcWinFindPid(Process);
    if (hProcess)
    {
        if (!TerminateProcess(hProcess, 127))
            rc = RTErrConvertFromWin32(GetLastError());
        return rc;
    }

    // Asks for the right to terminate and nothing more, as a request for further rights could be
    // refused where this one is granted.
    hProcess = OpenProcess(PROCESS_TERMINATE, FALSE, Process);
    if (!hProcess)
    {
        /* Gone already is success; a process we may not end is not. */
        DWORD const dwErr = GetLastError();
        return dwErr == ERROR_ACCESS_DENIED ? VERR_ACCESS_DENIED : VINF_SUCCESS;
    }
    if (!TerminateProcess(hProcess, 127))
        rc = RTErrConvertFromWin32(GetLastError());
    CloseHandle(hProcess);
    return rc;
}

RTDECL(int) RTProcQueryParent(RTPROCESS hProcess, RTPROCESS *phParent) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phParent))
        return VERR_INVALID_POINTER;
    *phParent = NIL_RTPROCESS;

    HANDLE hOpened = nullptr;
    HANDLE hNative;
    if (hProcess == RTProcSelf())
        hNative = GetCurrentProcess();
    else
    {
        // The limited right is granted for more processes, including many of other users and
        // higher privilege. The full right is the fallback for systems that do not know the
        // limited one.
        hOpened = hNative = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hProcess);
        if (!hNative)
            hOpened = hNative = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, hProcess);
        if (!hNative)
            return RTErrConvertFromWin32(GetLastError());
    }

    NELK_PROCESS_BASIC_INFORMATION Info;
    std::memset(&Info, 0, sizeof(Info));
    ULONG cbReturned = 0;
    NTSTATUS const rcNt = NtQueryInformationProcess(hNative, NelkProcessBasicInformation, &Info, sizeof(Info), &cbReturned);
    int rc = VINF_SUCCESS;
    // An NTSTATUS is negative for warnings and errors. The value read is the parent's pid recorded
    // at creation, so that process may have ended since, and its pid may even belong to another
    // one.
    if (rcNt >= 0)
        *phParent = (RTPROCESS)Info.InheritedFromUniqueProcessId;
    else
        rc = RTErrConvertFromNtStatus(rcNt);
    if (hOpened)
        CloseHandle(hOpened);
    return rc;
}

/** Room for a user name with its terminator (the longest name Windows allows is 256 units). */
#define RTPROCWIN_USERNAME_UNITS    257

/** The current user's name from GetUserNameW. */
static int rtProcWinQueryUserNameW(RTPROCESS hProcess, RTUTF16 *pwszName, DWORD cwcName)
{
    // GetUserNameW knows only the current user, so a pid other than this process's own is refused.
    // NIL_RTPROCESS also stands for this process.
    if (hProcess != NIL_RTPROCESS && hProcess != RTProcSelf())
        return VERR_NOT_SUPPORTED;
    if (!GetUserNameW((LPWSTR)pwszName, &cwcName))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

RTDECL(int) RTProcQueryUsername(RTPROCESS hProcess, char *pszUser, size_t cbUser, size_t *pcbUser) RT_NOEXCEPT
{
    // Buffer and size must come together. Asking for the size alone is allowed, with a null buffer
    // and zero size, but then pcbUser is required because there would be no other result.
    if ((!pszUser && cbUser) || (pszUser && !cbUser) || (!pszUser && !pcbUser))
        return VERR_INVALID_PARAMETER;

    RTUTF16 wszName[RTPROCWIN_USERNAME_UNITS];
    int rc = rtProcWinQueryUserNameW(hProcess, wszName, RT_ELEMENTS(wszName));
    if (RT_FAILURE(rc))
        return rc;
    size_t const cchName = RTUtf16CalcUtf8Len(wszName);
    // A call without a buffer ends in VERR_BUFFER_OVERFLOW even though it did its job: the caller
    // reads the needed size from *pcbUser and calls again.
    if (pszUser)
    {
        char *pszDst = pszUser;
        rc = RTUtf16ToUtf8Ex(wszName, RTSTR_MAX, &pszDst, cbUser, nullptr);
    }
    else
        rc = VERR_BUFFER_OVERFLOW;
    // Set even when the conversion into the buffer failed, so the caller learns the size to
    // allocate. It counts UTF-8 bytes with the terminator: "anna" gives 5.
    if (pcbUser)
        *pcbUser = cchName + 1;
    return rc;
}

RTDECL(int) RTProcQueryUsernameA(RTPROCESS hProcess, char **ppszUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszUser))
        return VERR_INVALID_POINTER;
    RTUTF16 wszName[RTPROCWIN_USERNAME_UNITS];
    int rc = rtProcWinQueryUserNameW(hProcess, wszName, RT_ELEMENTS(wszName));
    // The conversion allocates the UTF-8 string, so there is no size to negotiate as in
    // RTProcQueryUsername. When the name query fails *ppszUser is left unwritten.
    if (RT_SUCCESS(rc))
        rc = RTUtf16ToUtf8(wszName, ppszUser);
    return rc;
}

RTDECL(uint64_t) RTProcGetAffinityMask(void) RT_NOEXCEPT
{
    DWORD_PTR fProcessMask = 0, fSystemMask = 0;
    // There is no status to return, so a failed query yields a mask with the low 32 processors
    // set, which a caller cannot tell from a real mask of that value.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &fProcessMask, &fSystemMask))
        return UINT32_C(0xffffffff);
    return fProcessMask;
}

RTDECL(bool) RTProcIsRunningByName(const char *pszName) RT_NOEXCEPT
{
    (void)pszName;
    return false;
}
