/*
 * Start-up of the runtime: the RTR3Init* entry points, the one-time body,
 * the program path and the UTF-8 argument vector, the start time and the
 * exit handler that flushes the loggers.
 *
 * A counter counts the initialisation calls.  The first call runs the body
 * with the initialising flag set; later calls only merge flags, add the
 * support-driver session, leave unobtrusive mode, record a new program path
 * and check their arguments against the recorded ones.  Initialisation calls
 * are serialised by a small start-up lock, so a later call made on another
 * thread while the first is still running waits for it instead of reporting
 * success for a half-initialised runtime; when that first call fails, the
 * waiting call becomes the first and runs the body itself.  The lock is
 * recursive, so a step of the body that initialises the runtime again (as a
 * DLL would) takes the later-call path at once.
 *
 * The Windows steps are in win/init-win.cpp; the process id and program path
 * go into the process records (win/process-win.h).
 */
#include "internal/initterm.h"

#include <nelk/initterm.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/sup.h>
#include <nelk/thread.h>
#include <nelk/time.h>
#include <nelk/utf16.h>

#include "internal/thread.h"
#include "internal/thread-hooks.h"
#include "r3/win/process-win.h"

#include <windows.h>

#include <clocale>
#include <cstdlib>
#include <cstring>


/** Number of initialisation calls (a failed first call takes its count back). */
static int32_t volatile         g_cUsers = 0;
/** Set while the first call runs the body. */
static bool volatile            g_fInitializing = false;
/** The recorded initialisation flags. */
static uint32_t volatile        g_fInitFlags = 0;

/** The start-up lock's owner (NIL_RTNATIVETHREAD when free) and recursion count. */
static RTNATIVETHREAD volatile  g_hInitLockOwner = NIL_RTNATIVETHREAD;
static uint32_t                 g_cInitLockRecursion = 0;

/** The recorded argument count (-1: none), the UTF-8 vector and the vector as the caller passed it. */
static int                      g_crtArgs = -1;
static char                   **g_papszrtArgs = nullptr;
static char                   **g_papszrtOrgArgs = nullptr;

DECLHIDDEN(uint64_t)            g_u64ProgramStartNanoTS = 0;
DECLHIDDEN(uint64_t)            g_u64ProgramStartMilliTS = 0;


/*
 * Logger hooks.  The loggers are created on first use elsewhere; until they
 * exist there is nothing to write to or to flush.
 */

DECLHIDDEN(void) rtR3InitLogRel(const char *pszFormat, ...) RT_NOEXCEPT
{
    /* Writes to the release logger, when one is installed, at level 1 of the default group. */
    void rtLogInitHookWriteRelV(const char *pszFormat, va_list args) noexcept;
    va_list va;
    va_start(va, pszFormat);
    rtLogInitHookWriteRelV(pszFormat, va);
    va_end(va);
}

DECLHIDDEN(void) rtR3InitFlushLoggers(void) RT_NOEXCEPT
{
    /* Flushes the default debug logger and the release logger where they exist. */
    void rtLogInitHookFlush(void) noexcept;
    rtLogInitHookFlush();
}


/*
 * The start-up lock.
 */

static void rtR3InitLock(void)
{
    RTNATIVETHREAD const hSelf = rtThreadHookNativeSelf();
    if (__atomic_load_n(&g_hInitLockOwner, __ATOMIC_ACQUIRE) == hSelf)
    {
        g_cInitLockRecursion++;
        return;
    }
    for (unsigned cTries = 0;; cTries++)
    {
        RTNATIVETHREAD hExpected = NIL_RTNATIVETHREAD;
        if (__atomic_compare_exchange_n(&g_hInitLockOwner, &hExpected, hSelf, false,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (cTries < 64)
            rtThreadHookYield();
        else
            rtThreadHookSleep(1);
    }
    g_cInitLockRecursion = 1;
}

static void rtR3InitUnlock(void)
{
    if (--g_cInitLockRecursion == 0)
        __atomic_store_n(&g_hInitLockOwner, NIL_RTNATIVETHREAD, __ATOMIC_RELEASE);
}


/*
 * The steps.
 */

/** Exit handler: flushes the loggers where they exist (it creates none). */
static void rtR3AtExitFlushLogs(void)
{
    if (__atomic_load_n(&g_cUsers, __ATOMIC_ACQUIRE) > 0)
        rtR3InitFlushLoggers();
}

/**
 * Records the program path: the given one, or the executable's.  A failure
 * leaves the recorded path as it was.
 */
static int rtR3InitProgramPath(const char *pszProgramPath)
{
    char szPath[RTPROC_EXE_PATH_SIZE];
    if (pszProgramPath)
    {
        size_t const cchPath = std::strlen(pszProgramPath);
        if (cchPath >= sizeof(szPath))
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(szPath, pszProgramPath, cchPath + 1);
    }
    else
    {
        int rc = rtProcInitExePath(szPath, sizeof(szPath));
        if (RT_FAILURE(rc))
            return rc;
    }

    size_t  cchDir  = 0;
    ssize_t offName = -1;
    size_t const cchPath = RTPathParseSimple(szPath, &cchDir, &offName, nullptr);
    std::memcpy(g_szProcExePath, szPath, cchPath + 1);
    g_cchProcExeDir  = cchDir;
    g_offProcExeName = offName >= 0 ? (size_t)offName : cchPath;
    g_cchProcExePath = cchPath;
    return VINF_SUCCESS;
}

/** Frees converted strings, last first, and the pointer array. */
static void rtR3InitFreeArgs(char **papszArgs, int cArgs)
{
    while (cArgs-- > 0)
        RTStrFree(papszArgs[cArgs]);
    RTMemFree(papszArgs);
}

/**
 * Records the argument vector in UTF-8.  The first call with arguments
 * converts them (unless they are UTF-8 already) and hands the recorded vector
 * back through ppapszArgs; a later one must pass the same count and vector.
 */
static int rtR3InitArgv(uint32_t fFlags, int cArgs, char ***ppapszArgs)
{
    if (cArgs == 0 || !ppapszArgs)
        return VINF_SUCCESS;
    if (cArgs < 0)
        return VERR_INVALID_PARAMETER;

    char **papszOrgArgs = *ppapszArgs;
    if (g_crtArgs != -1)
        return cArgs == g_crtArgs && papszOrgArgs == g_papszrtArgs ? VINF_SUCCESS : VERR_WRONG_ORDER;

    if (fFlags & RTR3INIT_FLAGS_UTF8_ARGV)
        g_papszrtArgs = papszOrgArgs;
    else
    {
        char **papszArgs = (char **)RTMemAllocZ(((size_t)cArgs + 1) * sizeof(char *));
        if (!papszArgs)
            return VERR_NO_MEMORY;

        int rc = VINF_SUCCESS;
        if (!rtR3WinConvertCrtArgs(cArgs, papszOrgArgs, papszArgs, &rc))
        {
            for (int i = 0; i < cArgs; i++)
            {
                rc = RTStrCurrentCPToUtf8Tag(&papszArgs[i], papszOrgArgs[i], "will-leak:rtR3InitArgv");
                if (RT_FAILURE(rc))
                {
                    rtR3InitFreeArgs(papszArgs, i);
                    return rc;
                }
            }
        }
        else if (RT_FAILURE(rc))
        {
            RTMemFree(papszArgs);
            return rc;
        }

        papszArgs[cArgs] = nullptr;
        g_papszrtArgs = papszArgs;
        *ppapszArgs = papszArgs;
    }

    g_crtArgs = cArgs;
    g_papszrtOrgArgs = papszOrgArgs;
    return VINF_SUCCESS;
}

/** The one-time body of the first initialisation. */
static int rtR3InitBody(uint32_t fFlags, int cArgs, char ***ppapszArgs, const char *pszProgramPath)
{
    int rc = rtR3WinInitFirst(fFlags);
    if (RT_FAILURE(rc))
        return rc;

    std::setlocale(LC_CTYPE, "");

    __atomic_store_n(&g_pidProcSelf, (RTPROCESS)GetCurrentProcessId(), __ATOMIC_RELAXED);
    __atomic_or_fetch(&g_fInitFlags, fFlags, __ATOMIC_SEQ_CST);

    /* Host disk cache off: every file opened for writing is opened write-through. */
    const char *pszDisableCache = std::getenv("KIVO_DISABLE_HOST_DISK_CACHE");
    if (pszDisableCache && *pszDisableCache && std::strcmp(pszDisableCache, "0") != 0)
    {
        RTFileSetForceFlags(RTFILE_OPEN_WRITE, RTFILE_OPEN_WRITE_THROUGH, 0);
        RTFileSetForceFlags(RTFILE_OPEN_READ_WRITE, RTFILE_OPEN_WRITE_THROUGH, 0);
    }

    rc = rtThreadLayerInit();
    if (RT_FAILURE(rc))
        return rc;

    rc = rtR3InitProgramPath(pszProgramPath);
    if (RT_FAILURE(rc))
    {
        rtR3InitLogRel("AssertLogRel %s(%d) %s: %s\n", RT_SRC_POS, "RT_SUCCESS_NP(rc)");
        rtR3InitLogRel("Failed to get executable directory path, rc=%Rrc!\n", rc);
        return rc;
    }

    if (fFlags & RTR3INIT_FLAGS_SUPLIB)
    {
        rc = SUPR3Init(nullptr);
        if (RT_FAILURE(rc))
            return rc;
    }

    rc = rtR3InitArgv(fFlags, cArgs, ppapszArgs);
    if (RT_FAILURE(rc))
    {
        rtR3InitLogRel("AssertLogRel %s(%d) %s: %s\n", RT_SRC_POS, "RT_SUCCESS_NP(rc)");
        rtR3InitLogRel("Failed to convert the arguments, rc=%Rrc!\n", rc);
        return rc;
    }

    /* Let the clock settle on the driver's information page before the start is taken. */
    if ((fFlags & RTR3INIT_FLAGS_SUPLIB) && g_pSUPGlobalInfoPage)
    {
        RTThreadSleep(20);
        RTTimeNanoTS();
    }

    uint64_t const u64StartNanoTS = RTTimeNanoTS();
    g_u64ProgramStartMilliTS = u64StartNanoTS / RT_NS_1MS;
    g_u64ProgramStartNanoTS  = u64StartNanoTS;

    std::atexit(rtR3AtExitFlushLogs);
    return VINF_SUCCESS;
}

/** What a later call adds to the state of the first. */
static int rtR3InitLater(uint32_t fFlags, int cArgs, char ***ppapszArgs, const char *pszProgramPath)
{
    if (fFlags & RTR3INIT_FLAGS_SUPLIB)
    {
        SUPR3Init(nullptr);
        __atomic_or_fetch(&g_fInitFlags, RTR3INIT_FLAGS_SUPLIB, __ATOMIC_SEQ_CST);
    }
    __atomic_or_fetch(&g_fInitFlags, fFlags & RTR3INIT_FLAGS_UTF8_ARGV, __ATOMIC_SEQ_CST);

    uint32_t const fRecorded = __atomic_load_n(&g_fInitFlags, __ATOMIC_SEQ_CST);
    if (!(fFlags & RTR3INIT_FLAGS_UNOBTRUSIVE) && (fRecorded & RTR3INIT_FLAGS_UNOBTRUSIVE))
    {
        uint32_t const fNew = (fRecorded | (fFlags & RTR3INIT_FLAGS_SYSTEM32_ONLY)) & ~RTR3INIT_FLAGS_UNOBTRUSIVE;
        __atomic_store_n(&g_fInitFlags, fNew, __ATOMIC_SEQ_CST);
        rtR3WinInitObtrusive(fNew | fFlags);
        rtThreadNativeLeaveUnobtrusive();
    }

    if (pszProgramPath)
    {
        int rc = rtR3InitProgramPath(pszProgramPath);
        if (RT_FAILURE(rc))
            return rc;
    }
    return rtR3InitArgv(fFlags, cArgs, ppapszArgs);
}

/** The worker behind every entry point. */
static int rtR3InitCommon(uint32_t fFlags, int cArgs, char ***ppapszArgs, const char *pszProgramPath)
{
    rtR3InitLock();
    int rc;
    if (__atomic_add_fetch(&g_cUsers, 1, __ATOMIC_SEQ_CST) == 1)
    {
        __atomic_store_n(&g_fInitializing, true, __ATOMIC_SEQ_CST);
        rc = rtR3InitBody(fFlags, cArgs, ppapszArgs, pszProgramPath);
        __atomic_store_n(&g_fInitializing, false, __ATOMIC_SEQ_CST);
        if (RT_FAILURE(rc))
            __atomic_sub_fetch(&g_cUsers, 1, __ATOMIC_SEQ_CST);
        else
            rc = VINF_SUCCESS;
    }
    else
        rc = rtR3InitLater(fFlags, cArgs, ppapszArgs, pszProgramPath);
    rtR3InitUnlock();
    return rc;
}


/*
 * The entry points.
 */

RTDECL(int) RTR3InitExe(int cArgs, char ***ppapszArgs, uint32_t fFlags) RT_NOEXCEPT
{
    return rtR3InitCommon(fFlags, cArgs, ppapszArgs, nullptr);
}

RTDECL(int) RTR3InitExeNoArguments(uint32_t fFlags) RT_NOEXCEPT
{
    return rtR3InitCommon(fFlags, 0, nullptr, nullptr);
}

RTDECL(int) RTR3InitDll(uint32_t fFlags) RT_NOEXCEPT
{
    return rtR3InitCommon(fFlags | RTR3INIT_FLAGS_DLL, 0, nullptr, nullptr);
}

RTDECL(int) RTR3InitEx(uint32_t iVersion, uint32_t fFlags, int cArgs, char ***ppapszArgs,
                       const char *pszProgramPath) RT_NOEXCEPT
{
    if (iVersion != RTR3INIT_VER_1)
        return VERR_NOT_SUPPORTED;
    return rtR3InitCommon(fFlags, cArgs, ppapszArgs, pszProgramPath);
}

RTDECL(bool) RTR3InitIsInitialized(void) RT_NOEXCEPT
{
    return __atomic_load_n(&g_cUsers, __ATOMIC_SEQ_CST) >= 1
        && !__atomic_load_n(&g_fInitializing, __ATOMIC_SEQ_CST);
}

RTDECL(bool) RTR3InitIsUnobtrusive(void) RT_NOEXCEPT
{
    return RT_BOOL(__atomic_load_n(&g_fInitFlags, __ATOMIC_SEQ_CST) & RTR3INIT_FLAGS_UNOBTRUSIVE);
}


/*
 * Start-up state for the rest of the runtime.
 */

DECLHIDDEN(uint32_t) rtR3InitFlags(void) RT_NOEXCEPT
{
    return __atomic_load_n(&g_fInitFlags, __ATOMIC_SEQ_CST);
}

DECLHIDDEN(int) rtR3InitArgs(char ***ppapszArgs) RT_NOEXCEPT
{
    if (ppapszArgs)
        *ppapszArgs = g_papszrtArgs;
    return g_crtArgs;
}
