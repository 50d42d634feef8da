/*
 * The two process-wide loggers: the default debug logger, which the library
 * creates itself on first use from the KIVO_LOG environment variables with
 * its 397-entry group table and a time-stamped file in the current
 * directory, and the release logger, which only the embedding program
 * installs.  Also the getters with their selector test and the release-log
 * writers that library code uses.
 */
#include "log-internal.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/process.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

/*
 * The group table.  Indices 0 to 31 are the runtime's own groups, index 32
 * starts the suite's other components with "DEFAULT" again; of those the
 * library itself relies only on index 366 "SUP".  The others are named
 * "GROUP_" and their three-digit index.
 */

/** Storage of the group names. */
struct RTLOGGROUPNAMES
{
    // Each row holds one name with its terminator, so a name may have at most 23 characters. A
    // longer one would write past its row during constant evaluation, which stops the build.
    char ach[RTLOG_DEFAULT_GROUP_COUNT][24];
};

// The position is the group number, so an entry can't be moved without breaking the match with the
// LOG_GROUP constants. All 32 slots need a string, because a null one would be dereferenced while
// the table is built.
static constexpr const char *g_apszLogRtGroups[32] =
{
    "DEFAULT", "RT_CRYPTO", "RT_DBG", "RT_DBG_DWARF", "RT_DIR", "RT_FILE", "RT_FS", "RT_HTTP",
    "RT_LDR", "RT_PATH", "RT_PROCESS", "RT_SYMLINK", "RT_THREAD", "RT_TIME", "RT_TIMER", "RT_LOCALIPC",
    "RT_VFS", "RT_17", "RT_18", "RT_19", "RT_20", "RT_21", "RT_22", "RT_23",
    "RT_24", "RT_25", "RT_26", "RT_27", "RT_28", "RT_29", "RT_30", "RT_ZIP",
};

static constexpr void rtLogCopyName(char *pchDst, const char *pszSrc)
{
    // The assignment is the loop condition, so the terminator is copied before the loop ends.
    while ((*pchDst++ = *pszSrc++) != '\0')
    { /* copy */ }
}

static constexpr RTLOGGROUPNAMES rtLogMakeGroupNames()
{
    // Value initialisation zeroes every row, leaving the bytes behind a short name defined.
    RTLOGGROUPNAMES Names{};
    for (unsigned i = 0; i < RTLOG_DEFAULT_GROUP_COUNT; i++)
    {
        if (i < 32)
            rtLogCopyName(Names.ach[i], g_apszLogRtGroups[i]);
        else if (i == 32)
            rtLogCopyName(Names.ach[i], "DEFAULT");
        else if (i == LOG_GROUP_SUP)
            rtLogCopyName(Names.ach[i], "SUP");
        else
        {
            // The zeros are placeholders for the digits written at offsets 6 to 8, right after the
            // six characters of "GROUP_". For i = 245 they become 245 / 100 = 2, 24 % 10 = 4 and
            // 245 % 10 = 5, giving "GROUP_245". Three digits suffice for indices below 1000.
            rtLogCopyName(Names.ach[i], "GROUP_000");
            Names.ach[i][6] = (char)('0' + i / 100);
            Names.ach[i][7] = (char)('0' + i / 10 % 10);
            Names.ach[i][8] = (char)('0' + i % 10);
        }
    }
    return Names;
}

// Needs static storage, because the pointer table below keeps addresses into these rows.
static constexpr RTLOGGROUPNAMES g_LogGroupNames = rtLogMakeGroupNames();

struct RTLOGGROUPTABLE
{
    const char *apsz[RTLOG_DEFAULT_GROUP_COUNT];
};

static constexpr RTLOGGROUPTABLE rtLogMakeGroupTable()
{
    RTLOGGROUPTABLE Table{};
    for (unsigned i = 0; i < RTLOG_DEFAULT_GROUP_COUNT; i++)
        Table.apsz[i] = g_LogGroupNames.ach[i];
    return Table;
}

/** The default debug logger's group names, indexed by group. */
static constexpr RTLOGGROUPTABLE g_LogGroupTable = rtLogMakeGroupTable();

/** Group constants checked against the table before the logger is made. */
static const struct { unsigned iGroup; const char *pszConstant; const char *pszExpect; } g_aLogGroupChecks[] =
{
    { LOG_GROUP_DEFAULT,    "LOG_GROUP_DEFAULT",    "DEFAULT" },
    { LOG_GROUP_RT_DIR,     "LOG_GROUP_RT_DIR",     "RT_DIR" },
    { LOG_GROUP_RT_LDR,     "LOG_GROUP_RT_LDR",     "RT_LDR" },
    { LOG_GROUP_RT_PROCESS, "LOG_GROUP_RT_PROCESS", "RT_PROCESS" },
    { LOG_GROUP_RT_TIME,    "LOG_GROUP_RT_TIME",    "RT_TIME" },
    { LOG_GROUP_RT_ZIP,     "LOG_GROUP_RT_ZIP",     "RT_ZIP" },
    { 32,                   "LOG_GROUP_DEFAULT",    "DEFAULT" },
    { LOG_GROUP_SUP,        "LOG_GROUP_SUP",        "SUP" },
};


/*
 * Process-wide state.
 */

static PRTLOGGER volatile g_pLogDefault      = nullptr;
// Stays null until RTLogRelSetDefaultInstance is called, so every user here has to cope with null.
static PRTLOGGER volatile g_pLogRelease      = nullptr;
// The logger made by RTLogDefaultInit, kept apart from the installed default so that it can still
// be found after the default has been replaced or cleared.
static PRTLOGGER volatile g_pLogDefaultMade  = nullptr;
// Goes from 0 to 1 once and is not reset, so a failed creation is not tried again.
static uint32_t  volatile g_fLogDefaultOnce  = 0;

RTDECL(PRTLOGGER) RTLogDefaultInit(void) RT_NOEXCEPT
{
    // The acquire load pairs with the release store at the end, so a thread that sees the pointer
    // also sees the finished logger.
    PRTLOGGER pMade = __atomic_load_n(&g_pLogDefaultMade, __ATOMIC_ACQUIRE);
    if (pMade)
        return pMade;
    uint32_t uExpected = 0;
    // One caller wins the right to create. The others do not wait: they get null while creation is
    // still running, and so does a nested call from the creating thread, which would otherwise
    // recurse or deadlock.
    if (!__atomic_compare_exchange_n(&g_fLogDefaultOnce, &uExpected, 1U, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return __atomic_load_n(&g_pLogDefaultMade, __ATOMIC_ACQUIRE);

    for (unsigned i = 0; i < RT_ELEMENTS(g_aLogGroupChecks); i++)
    {
        const char *pszName = g_LogGroupTable.apsz[g_aLogGroupChecks[i].iGroup];
        if (strcmp(pszName, g_aLogGroupChecks[i].pszExpect) != 0)
        {
            // Plain printf, because no default logger exists yet at this point.
            printf("%s='%s' expects '%s'\n", g_aLogGroupChecks[i].pszConstant, pszName, g_aLogGroupChecks[i].pszExpect);
            __asm__ __volatile__("int3");
        }
    }

    // Can be static without a lock, since the once flag lets a single thread get this far.
    static char s_szExecPath[RTLOG_FILENAME_SIZE];
    const char *pszExecPath = RTProcGetExecutablePath(s_szExecPath, sizeof(s_szExecPath));
    if (!pszExecPath)
        pszExecPath = "Kivo";

    RTTIMESPEC Now;
    RTTIME     Time;
    RTTimeExplode(&Time, RTTimeNow(&Now));
    RTPROCESS const idProcess = RTProcSelf();
    // Only the last path component may go into the log's name; directory separators would change
    // where the file is created.
    const char *pszExecName = RTPathFilename(pszExecPath);
    if (!pszExecName)
        pszExecName = pszExecPath;

    PRTLOGGER pLogger = nullptr;
    // The zero-padded time fields run from year downwards, so names sort by start time, while the
    // executable name and process id tell apart processes started at the same moment.
    int rc = RTLogCreate(&pLogger, 0, nullptr, "KIVO_LOG", RTLOG_DEFAULT_GROUP_COUNT, g_LogGroupTable.apsz,
                         RTLOGDEST_FILE, "./%04d-%02d-%02d-%02d-%02d-%02d.%03d-%s-%d.log",
                         Time.i32Year, Time.u8Month, Time.u8MonthDay, Time.u8Hour, Time.u8Minute, Time.u8Second,
                         (int)(Time.u32Nanosecond / 10000000), pszExecName, (int)idProcess);
    if (RT_SUCCESS(rc))
    {
        char szTime[128];
        // Reuses Now, so the time in the header matches the one in the file name.
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "Log created: %s\n", RTTimeSpecToString(&Now, szTime, sizeof(szTime)));
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "Executable: %s\n", pszExecPath);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "Commandline: %ls\n", GetCommandLineW());
    }
    else
        pLogger = nullptr;
    // Published after the header lines, so that no other thread can get the logger from here and
    // write ahead of them. A failure stores null.
    __atomic_store_n(&g_pLogDefaultMade, pLogger, __ATOMIC_RELEASE);
    return pLogger;
}

DECLHIDDEN(PRTLOGGER) rtLogDefaultOrCreate(void) RT_NOEXCEPT
{
    return RTLogDefaultInstance();
}

/** The selector test of the "Ex" getters. */
static PRTLOGGER rtLogSelect(PRTLOGGER pLogger, uint32_t fFlagsAndGroup)
{
    // A disabled logger is refused before the group is looked at, even for a selector without a
    // group.
    if (!pLogger || (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_DISABLED))
        return nullptr;
    // The selector carries the group in its upper 16 bits and the wanted group flags in its lower
    // 16.
    uint32_t iGroup = fFlagsAndGroup >> 16;
    if (iGroup == RTLOG_SELECTOR_NO_GROUP)
        return pLogger;
    // An unknown group falls back to group 0, which also keeps the index inside afGroups.
    if (iGroup >= pLogger->cGroups)
        iGroup = 0;
    // The enabled bit is added to the request and all wanted bits must be present, so a group with
    // the level set but not enabled yields null.
    uint32_t const fWanted = (fFlagsAndGroup & UINT32_C(0xffff)) | RTLOGGRPFLAGS_ENABLED;
    return (rtLogLoadWord(pLogger->afGroups[iGroup]) & fWanted) == fWanted ? pLogger : nullptr;
}

RTDECL(PRTLOGGER) RTLogDefaultInstance(void) RT_NOEXCEPT
{
    PRTLOGGER pLogger = __atomic_load_n(&g_pLogDefault, __ATOMIC_ACQUIRE);
    if (pLogger)
        return pLogger;
    pLogger = RTLogDefaultInit();
    if (pLogger)
    {
        // If another thread installed a logger meanwhile, the exchange fails and leaves that one
        // in pExpected. It is returned, so an explicitly set logger is not overwritten.
        PRTLOGGER pExpected = nullptr;
        if (!__atomic_compare_exchange_n(&g_pLogDefault, &pExpected, pLogger, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            pLogger = pExpected;
    }
    return pLogger;
}

RTDECL(PRTLOGGER) RTLogDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT
{
    return rtLogSelect(RTLogDefaultInstance(), fFlagsAndGroup);
}

RTDECL(PRTLOGGER) RTLogGetDefaultInstance(void) RT_NOEXCEPT
{
    // Unlike RTLogDefaultInstance, this never creates a logger and may return null.
    return __atomic_load_n(&g_pLogDefault, __ATOMIC_ACQUIRE);
}

RTDECL(PRTLOGGER) RTLogGetDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT
{
    return rtLogSelect(RTLogGetDefaultInstance(), fFlagsAndGroup);
}

RTDECL(PRTLOGGER) RTLogSetDefaultInstance(PRTLOGGER pLogger) RT_NOEXCEPT
{
    // Hands back the previous logger without destroying it. After setting null, the next
    // RTLogDefaultInstance call installs the logger made earlier again, if there is one.
    return __atomic_exchange_n(&g_pLogDefault, pLogger, __ATOMIC_ACQ_REL);
}

RTDECL(PRTLOGGER) RTLogRelGetDefaultInstance(void) RT_NOEXCEPT
{
    return __atomic_load_n(&g_pLogRelease, __ATOMIC_ACQUIRE);
}

RTDECL(PRTLOGGER) RTLogRelGetDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT
{
    return rtLogSelect(RTLogRelGetDefaultInstance(), fFlagsAndGroup);
}

RTDECL(PRTLOGGER) RTLogRelSetDefaultInstance(PRTLOGGER pLogger) RT_NOEXCEPT
{
    return __atomic_exchange_n(&g_pLogRelease, pLogger, __ATOMIC_ACQ_REL);
}


/*
 * Release-log writers.
 */

RTDECL(void) RTLogRelLoggerV(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                             const char *pszFormat, va_list args) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = RTLogRelGetDefaultInstance();
    // Without any release logger the text is silently dropped.
    if (pLogger)
        RTLogLoggerExV(pLogger, fFlags, iGroup, pszFormat, args);
}

RTDECL(void) RTLogRelLogger(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

RTDECL(void) RTLogRelPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT
{
    PRTLOGGER pLogger = RTLogRelGetDefaultInstance();
    if (pLogger)
        RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, args);
}

RTDECL(void) RTLogRelPrintf(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelPrintfV(pszFormat, va);
    va_end(va);
}

RTDECL(bool) RTLogRelSetBuffering(bool fBuffered) RT_NOEXCEPT
{
    PRTLOGGER pLogger = RTLogRelGetDefaultInstance();
    // False is also the answer when there is no release logger.
    return pLogger ? RTLogSetBuffering(pLogger, fBuffered) : false;
}


/*
 * Start-up hooks: the runtime's start-up writes its release-log lines and its
 * exit handler flushes the loggers through these two.
 */

DECLHIDDEN(void) rtLogInitHookWriteRelV(const char *pszFormat, va_list args) noexcept
{
    // Builds the selector that rtLogSelect takes apart: group above bit 16, level below. Null
    // therefore covers a missing logger, a disabled one and a group without level 1.
    PRTLOGGER pLogger = RTLogRelGetDefaultInstanceEx(((uint32_t)LOG_GROUP_DEFAULT << 16) | RTLOGGRPFLAGS_LEVEL_1);
    if (pLogger)
        RTLogLoggerExV(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_DEFAULT, pszFormat, args);
}

DECLHIDDEN(void) rtLogInitHookFlush(void) noexcept
{
    // The non-creating getter matters here: flushing at exit must not create a logger and its file
    // in a process that never logged.
    PRTLOGGER pLogger = RTLogGetDefaultInstance();
    if (pLogger)
        RTLogFlush(pLogger);
    pLogger = RTLogRelGetDefaultInstance();
    if (pLogger)
        RTLogFlush(pLogger);
}
