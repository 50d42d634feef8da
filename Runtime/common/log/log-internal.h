/*
 * The logger's internal part and the operations the logger sources share:
 * entering and leaving a logger, the write-out of the scratch buffer, the
 * message writers handed to the phase callback, opening and rotating the log
 * file, the ring buffer, and the default logger used for null arguments.
 * log.cpp holds records and output, log-settings.cpp the settings strings,
 * log-file.cpp files and the ring buffer, log-default.cpp the two process
 * loggers.
 */
#ifndef RT_LOG_INTERNAL_H
#define RT_LOG_INTERNAL_H

#include <nelk/log.h>
#include <nelk/semaphore.h>

/** Revision of the internal part. */
#define RTLOGGERINTERNAL_REV            UINT32_C(10)
/** Size of the internal part in a process. */
#define RTLOGGERINTERNAL_SIZE           UINT32_C(4240)
/** Size of the internal part in the ring-0 form. */
#define RTLOGGERINTERNAL_R0_SIZE        UINT32_C(96)
/** Bytes of the file-name buffer. */
#define RTLOG_FILENAME_SIZE             4100
/** Highest scratch fill (the byte after it is kept for a terminator). */
#define RTLOG_SCRATCH_MAX               (RTLOG_SCRATCH_SIZE - 1)
/** Default ring-buffer size. */
#define RTLOG_RINGBUF_DEFAULT           UINT32_C(524288)
#define RTLOG_RINGBUF_MIN               UINT32_C(4096)
#define RTLOG_RINGBUF_MAX               UINT32_C(1073741824)
/** History counts must stay below this. */
#define RTLOG_HISTORY_LIMIT             UINT32_C(1048576)
/** Offset of the group words in the logger block. */
#define RTLOG_GROUPS_OFFSET             49188

/** The internal part of a logger; fixed layout shared with ring-0 code. */
struct RTLOGGERINTERNAL
{
    uint32_t            uRevision;
    uint32_t            cbSelf;
    RTSEMSPINMUTEX      hSpinMtx;
    PFNRTLOGFLUSH       pfnFlush;
    PFNRTLOGPREFIX      pfnPrefix;
    void               *pvPrefixUserArg;
    bool                fPendingPrefix;
    uint8_t             abReserved[2];
    bool                fCreated;
    uint32_t            cMaxGroups;
    const char * const *papszGroups;
    uint32_t           *pacEntriesPerGroup;
    uint32_t            cMaxEntriesPerGroup;
    uint32_t            cbRingBuf;
    uint64_t            cbRingBufUnflushed;
    char               *pszRingBuf;
    char               *pchRingBufCur;
    /* The ring-0 form ends here. */
    PFNRTLOGPHASE       pfnPhase;
    RTFILE              hFile;
    uint64_t            cbHistoryFileMax;
    uint64_t            cbHistoryFileWritten;
    uint32_t            cSecsHistoryTimeSlot;
    uint32_t            uHistoryTimeSlotStart;
    uint32_t            cHistory;
    char                szFilename[RTLOG_FILENAME_SIZE];
};

static_assert(RT_UOFFSETOF(RTLOGGER, afGroups) == RTLOG_GROUPS_OFFSET, "group words offset");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pfnPhase) == RTLOGGERINTERNAL_R0_SIZE, "ring-0 form size");
static_assert(sizeof(RTLOGGERINTERNAL) == RTLOGGERINTERNAL_SIZE, "internal part size");
/* The ring-0 form is read at these offsets by ring-0 code. */
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, hSpinMtx) == 8, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pfnFlush) == 16, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pfnPrefix) == 24, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pvPrefixUserArg) == 32, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, fPendingPrefix) == 40, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, fCreated) == 43, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, cMaxGroups) == 44, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, papszGroups) == 48, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pacEntriesPerGroup) == 56, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, cMaxEntriesPerGroup) == 64, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, cbRingBuf) == 68, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, cbRingBufUnflushed) == 72, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pszRingBuf) == 80, "internal part layout");
static_assert(RT_UOFFSETOF(RTLOGGERINTERNAL, pchRingBufCur) == 88, "internal part layout");

/** Source-file tag of the logger's allocations. */
#define RTLOG_ALLOC_TAG                 "Runtime/common/log/log.cpp"

/*
 * The settings words (flags, destinations, the group words) are changed by the
 * settings functions without the logger's lock while other threads log, and
 * the scratch fill is peeked at without it before a flush takes the lock.
 * These words are therefore read and written atomically; relaxed order does,
 * since each word stands alone and the output itself is ordered by the lock.
 */
static inline uint32_t rtLogLoadWord(uint32_t const &uWord) RT_NOEXCEPT
{
    return __atomic_load_n(&uWord, __ATOMIC_RELAXED);
}

static inline void rtLogStoreWord(uint32_t &uWord, uint32_t uValue) RT_NOEXCEPT
{
    __atomic_store_n(&uWord, uValue, __ATOMIC_RELAXED);
}

/** Checks the internal part's revision and takes the spin mutex. */
DECLHIDDEN(int)  rtLogLock(PRTLOGGER pLogger) RT_NOEXCEPT;
/** Releases the spin mutex taken by rtLogLock. */
DECLHIDDEN(void) rtLogUnlock(PRTLOGGER pLogger) RT_NOEXCEPT;
/** Plain output into the scratch buffer (no prefixes, written out when full); 0 characters
    terminate the text.  A PFNRTSTROUTPUT with the logger as argument, under the lock. */
DECLHIDDEN(size_t) rtLogOutput(void *pvArg, const char *pachChars, size_t cbChars);
/** Writes the scratch buffer out to the destinations (under the lock). */
DECLHIDDEN(void) rtLogFlushDestinations(PRTLOGGER pLogger) RT_NOEXCEPT;
/** Phase message function for callers that do not hold the lock. */
DECLHIDDEN(void) rtLogPhaseMsgLocked(PRTLOGGER pLogger, const char *pszFormat, ...);
/** Phase message function for callers that already hold the lock. */
DECLHIDDEN(void) rtLogPhaseMsgNormal(PRTLOGGER pLogger, const char *pszFormat, ...);
/** The default debug logger, created on first use; null when none. */
DECLHIDDEN(PRTLOGGER) rtLogDefaultOrCreate(void) RT_NOEXCEPT;

/** Start-up hooks (called from the runtime's start-up and exit handler,
    which reach them by these C++ names). */
DECLHIDDEN(void) rtLogInitHookWriteRelV(const char *pszFormat, va_list args) noexcept;
DECLHIDDEN(void) rtLogInitHookFlush(void) noexcept;

/* Log file and ring buffer. */
DECLHIDDEN(int)  rtLogOpenFile(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) RT_NOEXCEPT;
/** One attempt to open the log file again (no retry sleeps, no error text). */
DECLHIDDEN(void) rtLogReopenFile(PRTLOGGER pLogger) RT_NOEXCEPT;
DECLHIDDEN(int)  rtLogFileCreationTime(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) RT_NOEXCEPT;
DECLHIDDEN(void) rtLogRotateHistory(PRTLOGGER pLogger, uint32_t uTimeSlot, bool fFirst) RT_NOEXCEPT;
DECLHIDDEN(int)  rtLogRingBufAdjust(PRTLOGGER pLogger, uint32_t cbNewSize, bool fForce) RT_NOEXCEPT;
DECLHIDDEN(void) rtLogRingBufWrite(PRTLOGGERINTERNAL pInt, const char *pachText, size_t cchText) RT_NOEXCEPT;
DECLHIDDEN(void) rtLogRingBufFlush(PRTLOGGER pLogger) RT_NOEXCEPT;

#endif /* RT_LOG_INTERNAL_H */
