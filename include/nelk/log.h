/*
 * Loggers: the logger record with its flag, destination and group-flag
 * vocabularies, creation and destruction, the settings strings and their
 * printers, writing messages with line prefixes, the small destination
 * writers, and the process-wide default debug logger and release logger.
 * A null logger argument means the default debug logger throughout.
 */
#ifndef NELK_LOG_H
#define NELK_LOG_H

#include <nelk/cdefs.h>
#include <nelk/types.h>
#include <nelk/strformat.h>
#include <stdarg.h>

RT_C_DECLS_BEGIN

/** @name Logger flags (RTLOGFLAGS).
 * @{ */
#define RTLOGFLAGS_DISABLED             UINT32_C(0x00000001)
#define RTLOGFLAGS_BUFFERED             UINT32_C(0x00000002)
#define RTLOGFLAGS_USECRLF              UINT32_C(0x00000010)
#define RTLOGFLAGS_APPEND               UINT32_C(0x00000020)
#define RTLOGFLAGS_REL_TS               UINT32_C(0x00000040)
#define RTLOGFLAGS_DECIMAL_TS           UINT32_C(0x00000080)
#define RTLOGFLAGS_WRITE_THROUGH        UINT32_C(0x00000100)
#define RTLOGFLAGS_FLUSH                UINT32_C(0x00000200)
#define RTLOGFLAGS_RESTRICT_GROUPS      UINT32_C(0x00000400)
#define RTLOGFLAGS_PREFIX_LOCK_COUNTS   UINT32_C(0x00008000)
#define RTLOGFLAGS_PREFIX_CPUID         UINT32_C(0x00010000)
#define RTLOGFLAGS_PREFIX_PID           UINT32_C(0x00020000)
#define RTLOGFLAGS_PREFIX_FLAG_NO       UINT32_C(0x00040000)
#define RTLOGFLAGS_PREFIX_FLAG          UINT32_C(0x00080000)
#define RTLOGFLAGS_PREFIX_GROUP_NO      UINT32_C(0x00100000)
#define RTLOGFLAGS_PREFIX_GROUP         UINT32_C(0x00200000)
#define RTLOGFLAGS_PREFIX_TID           UINT32_C(0x00400000)
#define RTLOGFLAGS_PREFIX_THREAD        UINT32_C(0x00800000)
#define RTLOGFLAGS_PREFIX_CUSTOM        UINT32_C(0x01000000)
#define RTLOGFLAGS_PREFIX_TIME_PROG     UINT32_C(0x04000000)
#define RTLOGFLAGS_PREFIX_TIME          UINT32_C(0x08000000)
#define RTLOGFLAGS_PREFIX_MS_PROG       UINT32_C(0x10000000)
#define RTLOGFLAGS_PREFIX_TSC           UINT32_C(0x20000000)
#define RTLOGFLAGS_PREFIX_TS            UINT32_C(0x40000000)
/** Every prefix bit. */
#define RTLOGFLAGS_PREFIX_MASK          UINT32_C(0x7dff8000)
/** @} */

/** @name Logger destinations (RTLOGDESTINATIONS).
 * @{ */
#define RTLOGDEST_FILE                  UINT32_C(0x00000001)
#define RTLOGDEST_STDOUT                UINT32_C(0x00000002)
#define RTLOGDEST_STDERR                UINT32_C(0x00000004)
#define RTLOGDEST_DEBUGGER              UINT32_C(0x00000008)
#define RTLOGDEST_COM                   UINT32_C(0x00000010)
#define RTLOGDEST_RINGBUF               UINT32_C(0x00000020)
#define RTLOGDEST_USER                  UINT32_C(0x40000000)
/** @} */

/** @name Group flags (RTLOGGROUPFLAGS), one word per group.
 * @{ */
#define RTLOGGRPFLAGS_ENABLED           UINT32_C(0x00000001)
#define RTLOGGRPFLAGS_FLOW              UINT32_C(0x00000002)
#define RTLOGGRPFLAGS_WARN              UINT32_C(0x00000004)
#define RTLOGGRPFLAGS_LEVEL_1           UINT32_C(0x00000010)
#define RTLOGGRPFLAGS_LEVEL_2           UINT32_C(0x00000020)
#define RTLOGGRPFLAGS_LEVEL_3           UINT32_C(0x00000040)
#define RTLOGGRPFLAGS_LEVEL_4           UINT32_C(0x00000080)
#define RTLOGGRPFLAGS_LEVEL_5           UINT32_C(0x00000100)
#define RTLOGGRPFLAGS_LEVEL_6           UINT32_C(0x00000200)
#define RTLOGGRPFLAGS_LEVEL_7           UINT32_C(0x00000400)
#define RTLOGGRPFLAGS_LEVEL_8           UINT32_C(0x00000800)
#define RTLOGGRPFLAGS_LEVEL_9           UINT32_C(0x00001000)
#define RTLOGGRPFLAGS_LEVEL_10          UINT32_C(0x00002000)
#define RTLOGGRPFLAGS_LEVEL_11          UINT32_C(0x00004000)
#define RTLOGGRPFLAGS_LEVEL_12          UINT32_C(0x00008000)
#define RTLOGGRPFLAGS_RESTRICT          UINT32_C(0x40000000)
/** @} */

/** The logger magic (RTLOGGER::u32Magic). */
#define RTLOGGER_MAGIC                  UINT32_C(0x19281207)
/** Bytes of the scratch buffer. */
#define RTLOG_SCRATCH_SIZE              49152
/** Group index of a message without group. */
#define RTLOG_NO_GROUP                  UINT32_C(0xffffffff)
/** Selector group meaning no group test. */
#define RTLOG_SELECTOR_NO_GROUP         UINT32_C(0xffff)

/** Group indices of the default debug logger's group table. */
#define LOG_GROUP_DEFAULT               0
#define LOG_GROUP_RT_CRYPTO             1
#define LOG_GROUP_RT_DBG                2
#define LOG_GROUP_RT_DBG_DWARF          3
#define LOG_GROUP_RT_DIR                4
#define LOG_GROUP_RT_FILE               5
#define LOG_GROUP_RT_FS                 6
#define LOG_GROUP_RT_HTTP               7
#define LOG_GROUP_RT_LDR                8
#define LOG_GROUP_RT_PATH               9
#define LOG_GROUP_RT_PROCESS            10
#define LOG_GROUP_RT_SYMLINK            11
#define LOG_GROUP_RT_THREAD             12
#define LOG_GROUP_RT_TIME               13
#define LOG_GROUP_RT_TIMER              14
#define LOG_GROUP_RT_LOCALIPC           15
#define LOG_GROUP_RT_VFS                16
#define LOG_GROUP_RT_ZIP                31
#define LOG_GROUP_SUP                   366
/** Number of groups of the default debug logger. */
#define RTLOG_DEFAULT_GROUP_COUNT       397

/** Phases reported to the phase callback. */
typedef enum RTLOGPHASE
{
    RTLOGPHASE_BEGIN = 0,
    RTLOGPHASE_END,
    RTLOGPHASE_PREROTATE,
    RTLOGPHASE_POSTROTATE,
    RTLOGPHASE_32BIT_HACK = 0x7fffffff
} RTLOGPHASE;

typedef struct RTLOGGER RTLOGGER;
typedef RTLOGGER *PRTLOGGER;
typedef const RTLOGGER *PCRTLOGGER;
typedef struct RTLOGGERINTERNAL RTLOGGERINTERNAL;
typedef RTLOGGERINTERNAL *PRTLOGGERINTERNAL;

/** Writes one formatted message without group (handed to the phase callback). */
typedef void FNRTLOGPHASEMSG(PRTLOGGER pLogger, const char *pszFormat, ...);
typedef FNRTLOGPHASEMSG *PFNRTLOGPHASEMSG;
/** Phase callback: opening lines, closing lines and lines around a rotation. */
typedef void FNRTLOGPHASE(PRTLOGGER pLogger, RTLOGPHASE enmPhase, PFNRTLOGPHASEMSG pfnLog);
typedef FNRTLOGPHASE *PFNRTLOGPHASE;
/** Custom prefix callback: writes at most cchBuf characters, returns the count. */
typedef size_t FNRTLOGPREFIX(PRTLOGGER pLogger, char *pchBuf, size_t cchBuf, void *pvUser);
typedef FNRTLOGPREFIX *PFNRTLOGPREFIX;
/** Flush callback, called after each write-out (ring-0 loggers). */
typedef void FNRTLOGFLUSH(PRTLOGGER pLogger);
typedef FNRTLOGFLUSH *PFNRTLOGFLUSH;

/** The logger record; its layout is shared with ring-0 code and fixed. */
struct RTLOGGER
{
    /** Formatted output not yet written out. */
    char                achScratch[RTLOG_SCRATCH_SIZE];
    /** Bytes in the scratch buffer. */
    uint32_t            offScratch;
    /** RTLOGGER_MAGIC while the logger exists. */
    uint32_t            u32Magic;
    /** RTLOGFLAGS_*. */
    uint32_t            fFlags;
    /** RTLOGDEST_*. */
    uint32_t            fDestFlags;
    /** The internal part. */
    PRTLOGGERINTERNAL   pInt;
    /** Entry wrapper of a ring-0 logger, else null. */
    void               *pfnLogger;
    /** Number of group words. */
    uint32_t            cGroups;
    /** One RTLOGGRPFLAGS_* word per group. */
    uint32_t            afGroups[1];
};

/* Creation, destruction and setters. */
RTDECL(int)  RTLogCreate(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                         const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                         uint32_t fDestFlags, const char *pszFilenameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTLogCreateEx(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                           const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                           uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                           uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot,
                           char *pszErrorMsg, size_t cchErrorMsg, const char *pszFilenameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTLogCreateExV(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                            const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                            uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                            uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot,
                            char *pszErrorMsg, size_t cchErrorMsg, const char *pszFilenameFmt,
                            va_list args) RT_NOEXCEPT;
RTDECL(int)  RTLogDestroy(PRTLOGGER pLogger) RT_NOEXCEPT;
RTDECL(bool) RTLogSetBuffering(PRTLOGGER pLogger, bool fBuffered) RT_NOEXCEPT;
RTDECL(uint32_t) RTLogSetGroupLimit(PRTLOGGER pLogger, uint32_t cMaxEntriesPerGroup) RT_NOEXCEPT;
RTDECL(int)  RTLogSetCustomPrefixCallback(PRTLOGGER pLogger, PFNRTLOGPREFIX pfnCallback, void *pvUser) RT_NOEXCEPT;

/* Settings strings and their printers. */
RTDECL(int)  RTLogGroupSettings(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)  RTLogGetGroupSettings(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT;
RTDECL(int)  RTLogFlags(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)  RTLogGetFlags(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT;
RTDECL(int)  RTLogDestinations(PRTLOGGER pLogger, const char *pszValue) RT_NOEXCEPT;
RTDECL(int)  RTLogGetDestinations(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) RT_NOEXCEPT;

/* Writing. */
RTDECL(void) RTLogLoggerExV(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                            const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogLoggerEx(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                           const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTLogLoggerV(PRTLOGGER pLogger, const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogDumpPrintfV(void *pvUser, const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogLogger(PRTLOGGER pLogger, void *pvCallerRet, const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTLogPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogPrintf(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTLogFlush(PRTLOGGER pLogger) RT_NOEXCEPT;
RTDECL(size_t) RTLogFormatV(PFNRTSTROUTPUT pfnOutput, void *pvArg, const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogWriteStdOut(const char *pach, size_t cb) RT_NOEXCEPT;
RTDECL(void) RTLogWriteStdErr(const char *pach, size_t cb) RT_NOEXCEPT;
RTDECL(void) RTLogWriteDebugger(const char *pch, size_t cb) RT_NOEXCEPT;
RTDECL(void) RTLogWriteUser(const char *pch, size_t cb) RT_NOEXCEPT;
RTDECL(void) RTLogWriteCom(const char *pach, size_t cb) RT_NOEXCEPT;
RTDECL(size_t) RTLogComPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(size_t) RTLogComPrintf(const char *pszFormat, ...) RT_NOEXCEPT;

/* The default debug logger and the release logger. */
RTDECL(PRTLOGGER) RTLogDefaultInit(void) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogDefaultInstance(void) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogGetDefaultInstance(void) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogGetDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogSetDefaultInstance(PRTLOGGER pLogger) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogRelGetDefaultInstance(void) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogRelGetDefaultInstanceEx(uint32_t fFlagsAndGroup) RT_NOEXCEPT;
RTDECL(PRTLOGGER) RTLogRelSetDefaultInstance(PRTLOGGER pLogger) RT_NOEXCEPT;
RTDECL(void) RTLogRelLoggerV(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                             const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogRelLogger(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                            const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTLogRelPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT;
RTDECL(void) RTLogRelPrintf(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(bool) RTLogRelSetBuffering(bool fBuffered) RT_NOEXCEPT;

/* Loggers for ring-0 and raw-mode code, prepared and emptied from the process. */

/** Magic of a raw-mode logger record. */
#define RTLOGGERRC_MAGIC                UINT32_C(0x19320731)
/** Bytes of a raw-mode record's scratch buffer. */
#define RTLOGGERRC_SCRATCH_SIZE         32768

/** A raw-mode logger record, laid out for 32-bit code. */
typedef struct RTLOGGERRC
{
    char                achScratch[RTLOGGERRC_SCRATCH_SIZE];
    uint32_t            offScratch;
    uint8_t             fPendingPrefix;
    uint8_t             abAlignment[3];
    /** Raw-mode addresses of the logging and the flush function. */
    uint32_t            pfnLogger;
    uint32_t            pfnFlush;
    /** RTLOGGERRC_MAGIC. */
    uint32_t            u32Magic;
    uint32_t            fFlags;
    uint32_t            cGroups;
    uint32_t            afGroups[1];
} RTLOGGERRC;
typedef RTLOGGERRC *PRTLOGGERRC;

RTDECL(uint64_t) RTLogCalcSizeForR0(uint32_t cGroups, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTLogCreateForR0(PRTLOGGER pLogger, size_t cbLogger, RTR0PTR pLoggerR0, RTR0PTR pfnLoggerR0,
                              RTR0PTR pfnFlushR0, uint32_t fFlags, uint32_t fDestFlags) RT_NOEXCEPT;
RTDECL(int)  RTLogSetCustomPrefixCallbackForR0(PRTLOGGER pLogger, RTR0PTR pLoggerR0, RTR0PTR pfnCallbackR0,
                                               RTR0PTR pvUserR0) RT_NOEXCEPT;
RTDECL(int)  RTLogCopyGroupsAndFlagsForR0(PRTLOGGER pDstLogger, RTR0PTR pDstLoggerR0, PCRTLOGGER pSrcLogger,
                                          uint32_t fFlagsOr, uint32_t fFlagsAnd) RT_NOEXCEPT;
RTDECL(void) RTLogFlushR0(PRTLOGGER pLogger, PRTLOGGER pLoggerR0) RT_NOEXCEPT;
RTDECL(int)  RTLogCloneRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC, size_t cbLoggerRC, uint32_t pfnLoggerRCPtr,
                          uint32_t pfnFlushRCPtr, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(void) RTLogFlushRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC) RT_NOEXCEPT;
RTDECL(void) RTLogFlushToLogger(PRTLOGGER pSrcLogger, PRTLOGGER pDstLogger) RT_NOEXCEPT;

RT_C_DECLS_END

#ifdef __cplusplus
static_assert(__builtin_offsetof(RTLOGGER, afGroups) == 49188, "logger record layout");
static_assert(__builtin_offsetof(RTLOGGER, pInt) == 49168, "logger record layout");
static_assert(__builtin_offsetof(RTLOGGER, cGroups) == 49184, "logger record layout");
static_assert(__builtin_offsetof(RTLOGGERRC, offScratch) == 32768, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, fPendingPrefix) == 32772, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, pfnLogger) == 32776, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, pfnFlush) == 32780, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, u32Magic) == 32784, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, fFlags) == 32788, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, cGroups) == 32792, "raw-mode logger layout");
static_assert(__builtin_offsetof(RTLOGGERRC, afGroups) == 32796, "raw-mode logger layout");
#endif

#endif /* NELK_LOG_H */
