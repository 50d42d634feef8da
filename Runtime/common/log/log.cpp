/*
 * Logger records and log output: creation and destruction of loggers, the
 * setters, entering and leaving a logger, the message filter and per-group
 * message limit, formatting into the scratch buffer with or without line
 * prefixes, the write-out of the scratch buffer to the destinations, and the
 * small exported destination writers.  Settings strings live in
 * log-settings.cpp, files and the ring buffer in log-file.cpp, the default
 * and release loggers in log-default.cpp.
 */
#include "log-internal.h"

#include <nelk/asm-amd64-x86.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/lockvalidator.h>
#include <nelk/mem.h>
#include <nelk/process.h>
#include <nelk/string.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

/** Bytes a prefix may need; less room than this writes the buffer out first. */
#define RTLOG_PREFIX_ROOM           272
/** Flags that select the prefixed output. */
#define RTLOG_PREFIXED_MASK         UINT32_C(0x7dff8010)

/** Previous stamps of the relative "ts" and "tsc" modes, shared by all loggers. */
static uint64_t volatile g_u64LastTs  = 0;
static uint64_t volatile g_u64LastTsc = 0;
/** Write locks a thread gains by taking a logger's spin mutex. */
static int32_t volatile  g_cLoggerLockCountBias = 0;


/*
 * Lock counts of a thread known to the runtime, as the lock validator keeps
 * them (the bias at creation and the "lockcnts" prefix).
 */

static int32_t rtLogThreadReadLockCount(RTTHREAD hThread)
{
    return RTLockValidatorReadLockGetCount(hThread);
}

static int32_t rtLogThreadWriteLockCount(RTTHREAD hThread)
{
    return RTLockValidatorWriteLockGetCount(hThread);
}


/*
 * Entering and leaving.
 */

DECLHIDDEN(int) rtLogLock(PRTLOGGER pLogger) RT_NOEXCEPT
{
    // The revision and size are checked before any other field of the internal part is used, so a
    // logger laid out differently fails with VERR_LOG_REVISION_MISMATCH instead of having its
    // mutex handle read from the wrong place.
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (   !RT_VALID_PTR(pInt)
        || pInt->uRevision != RTLOGGERINTERNAL_REV
        || pInt->cbSelf != RTLOGGERINTERNAL_SIZE)
        return VERR_LOG_REVISION_MISMATCH;
    // A NIL handle counts as locked. RTLogCreateExV depends on this: the logger has no mutex until
    // nearly the end of its setup, and at that stage only the creating thread knows it.
    if (pInt->hSpinMtx != NIL_RTSEMSPINMUTEX)
        return RTSemSpinMutexRequest(pInt->hSpinMtx);
    return VINF_SUCCESS;
}

DECLHIDDEN(void) rtLogUnlock(PRTLOGGER pLogger) RT_NOEXCEPT
{
    // Call this only after rtLogLock succeeded. It repeats none of the checks made there.
    if (pLogger->pInt->hSpinMtx != NIL_RTSEMSPINMUTEX)
        RTSemSpinMutexRelease(pLogger->pInt->hSpinMtx);
}


/*
 * Creation and destruction.
 */

RTDECL(int) RTLogCreateExV(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                           const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                           uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                           uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot,
                           char *pszErrorMsg, size_t cchErrorMsg, const char *pszFilenameFmt,
                           va_list args) RT_NOEXCEPT
{
    if ((cGroups && !papszGroups) || !RT_VALID_PTR(ppLogger))
        return VERR_INVALID_PARAMETER;
    *ppLogger = nullptr;
    // This text stays in place unless a later step replaces it, and success does not clear it, so
    // the caller should read the buffer only after a failure.
    if (pszErrorMsg && cchErrorMsg)
        RTStrCopy(pszErrorMsg, cchErrorMsg, "unknown error");
    if (cHistory >= RTLOG_HISTORY_LIMIT)
        return VERR_OUT_OF_RANGE;

    // Logger, group words, internal part and optional counters share one block, and a single free
    // releases them. With 3 groups the group words take 12 bytes after RTLOG_GROUPS_OFFSET, and
    // the sum is rounded up to a multiple of 8 so that the internal part starts aligned.
    size_t const offInt = RT_ALIGN_Z(RTLOG_GROUPS_OFFSET + (size_t)cGroups * sizeof(uint32_t), 8);
    size_t cbLogger = offInt + RTLOGGERINTERNAL_SIZE;
    // The counters exist only if the flag is given at creation. If the flag is turned on later,
    // pacEntriesPerGroup is still null, which is why RTLogLoggerExV tests the pointer as well as
    // the flag.
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cbLogger += (size_t)cGroups * sizeof(uint32_t);
    // The block has to start out zeroed: offScratch, pszRingBuf and pfnPrefix, among others, are
    // not set below but are read later, and the failure path frees pszRingBuf whether or not it
    // was ever allocated.
    PRTLOGGER pLogger = (PRTLOGGER)RTMemAllocZVarTag(cbLogger, RTLOG_ALLOC_TAG);
    if (!pLogger)
        return VERR_NO_MEMORY;

    PRTLOGGERINTERNAL pInt = (PRTLOGGERINTERNAL)((uint8_t *)pLogger + offInt);
    pLogger->u32Magic   = RTLOGGER_MAGIC;
    pLogger->cGroups    = cGroups;
    pLogger->fFlags     = fFlags;
    pLogger->fDestFlags = fDestFlags;
    pLogger->pInt       = pInt;
    // rtLogLock compares these two fields, so they must be set before anything that may lock the
    // logger.
    pInt->uRevision           = RTLOGGERINTERNAL_REV;
    pInt->cbSelf              = RTLOGGERINTERNAL_SIZE;
    pInt->hSpinMtx            = NIL_RTSEMSPINMUTEX;
    pInt->cMaxGroups          = cGroups;
    pInt->papszGroups         = papszGroups;
    pInt->pacEntriesPerGroup  = (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
                              ? (uint32_t *)((uint8_t *)pInt + RTLOGGERINTERNAL_SIZE) : nullptr;
    // In practice this means no limit, until RTLogSetGroupLimit sets a lower one.
    pInt->cMaxEntriesPerGroup = UINT32_MAX;
    pInt->pfnPhase            = pfnPhase;
    pInt->hFile               = NIL_RTFILE;
    pInt->cHistory            = cHistory;
    // Zero means unlimited for both history limits. The replacement also matters for the time slot
    // because rtLogFlushDestinations divides by it: zero would fault, while UINT32_MAX keeps
    // practically every time in slot 0.
    pInt->cbHistoryFileMax    = cbHistoryFileMax ? cbHistoryFileMax : UINT64_MAX;
    pInt->cSecsHistoryTimeSlot = cSecsHistoryTimeSlot ? cSecsHistoryTimeSlot : UINT32_MAX;

    // The settings passed in are applied before the environment is read, so the environment has
    // the last word. The result is ignored, and a bad string does not stop the creation.
    if (pszGroupSettings)
        RTLogGroupSettings(pLogger, pszGroupSettings);

    // Giving a file name format also selects the file destination, whatever fDestFlags says.
    if (pszFilenameFmt)
    {
        RTStrPrintfV(pInt->szFilename, sizeof(pInt->szFilename), pszFilenameFmt, args);
        pLogger->fDestFlags |= RTLOGDEST_FILE;
    }

    if (pszEnvVarBase)
    {
        // With the base "APP" the loop reads APP_DEST, APP_FLAGS and then APP itself, which holds
        // group settings. The longest suffix has 6 characters, so the 16 extra bytes leave room
        // for it and the terminator.
        static const char * const s_apszSuffixes[] = { "_DEST", "_FLAGS", "" };
        size_t const cchBase = strlen(pszEnvVarBase);
        char *pszEnvVar = (char *)RTMemAllocZVarTag(cchBase + 16, RTLOG_ALLOC_TAG);
        // If this allocation fails, the environment is skipped and creation goes on with the
        // settings passed in.
        if (pszEnvVar)
        {
            for (unsigned i = 0; i < RT_ELEMENTS(s_apszSuffixes); i++)
            {
                memcpy(pszEnvVar, pszEnvVarBase, cchBase);
                strcpy(&pszEnvVar[cchBase], s_apszSuffixes[i]);
                const char *pszValue = RTEnvGet(pszEnvVar);
                if (!pszValue)
                    continue;
                if (i == 0)
                    RTLogDestinations(pLogger, pszValue);
                else if (i == 1)
                    RTLogFlags(pLogger, pszValue);
                else
                    RTLogGroupSettings(pLogger, pszValue);
            }
            RTMemFree(pszEnvVar);
        }
    }

    int rc = VINF_SUCCESS;
    // The destinations are read back from the logger, not from fDestFlags, because the file name
    // and the environment may have changed them since.
    if (rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_FILE)
        rc = rtLogFileCreationTime(pLogger, pszErrorMsg, cchErrorMsg);

    if (RT_SUCCESS(rc) && (rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_RINGBUF))
        rc = rtLogRingBufAdjust(pLogger, pInt->cbRingBuf, true /*fForce*/);

    if (RT_SUCCESS(rc))
    {
        // This is the last step that can fail, so the cleanup below never has a mutex to destroy.
        rc = RTSemSpinMutexCreate(&pInt->hSpinMtx, 1 /*no lock validation*/);
        if (RT_FAILURE(rc) && pszErrorMsg && cchErrorMsg)
            RTStrCopy(pszErrorMsg, cchErrorMsg, "failed to create semaphore");
    }

    // *ppLogger was set to null at the start and is not touched here, so the caller never receives
    // a pointer to the freed block.
    if (RT_FAILURE(rc))
    {
        if (pInt->hFile != NIL_RTFILE)
            RTFileClose(pInt->hFile);
        RTMemFree(pInt->pszRingBuf);
        RTMemFree(pLogger);
        return rc;
    }

    /* Measure how many write locks taking our spin mutex adds, so that the
       "lockcnts" prefix can leave the logger's own lock out. */
    RTTHREAD const hSelf = RTThreadSelf();
    // If the thread holds 2 write locks before the request and 3 after it, the bias is 1. A thread
    // the runtime does not know has no counts to compare, so the bias keeps its earlier value.
    if (hSelf != NIL_RTTHREAD)
    {
        int32_t const cBefore = rtLogThreadWriteLockCount(hSelf);
        RTSemSpinMutexRequest(pInt->hSpinMtx);
        int32_t const cAfter = rtLogThreadWriteLockCount(hSelf);
        RTSemSpinMutexRelease(pInt->hSpinMtx);
        __atomic_store_n(&g_cLoggerLockCountBias, cAfter - cBefore, __ATOMIC_SEQ_CST);
    }

    // The callback runs without the lock, so it is handed the message function that takes the lock
    // for each message.
    if (pInt->pfnPhase)
        pInt->pfnPhase(pLogger, RTLOGPHASE_BEGIN, rtLogPhaseMsgLocked);

    // The logger is handed to the caller only now, after the opening messages, so no other thread
    // can put text ahead of them.
    pInt->fCreated = true;
    *ppLogger = pLogger;
    return VINF_SUCCESS;
}

RTDECL(int) RTLogCreateEx(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                          const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                          uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                          uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot,
                          char *pszErrorMsg, size_t cchErrorMsg, const char *pszFilenameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int rc = RTLogCreateExV(ppLogger, fFlags, pszGroupSettings, pszEnvVarBase, cGroups, papszGroups, fDestFlags,
                            pfnPhase, cHistory, cbHistoryFileMax, cSecsHistoryTimeSlot, pszErrorMsg, cchErrorMsg,
                            pszFilenameFmt, va);
    va_end(va);
    return rc;
}

// Short form without phase callback, history or error text. The zero history count means the
// write-out never rotates the file.
RTDECL(int) RTLogCreate(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                        const char *pszEnvVarBase, unsigned cGroups, const char * const *papszGroups,
                        uint32_t fDestFlags, const char *pszFilenameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int rc = RTLogCreateExV(ppLogger, fFlags, pszGroupSettings, pszEnvVarBase, cGroups, papszGroups, fDestFlags,
                            nullptr, 0, 0, 0, nullptr, 0, pszFilenameFmt, va);
    va_end(va);
    return rc;
}

// Disables the logger, writes out what it holds, lets the phase callback add closing lines, closes
// the file and frees everything. The caller must make sure that no other thread still uses the
// logger, because its memory is gone on return. A null logger counts as success, and if the lock
// cannot be taken nothing has been changed.
RTDECL(int) RTLogDestroy(PRTLOGGER pLogger) RT_NOEXCEPT
{
    if (!pLogger)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pLogger))
        return VERR_INVALID_POINTER;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (!RT_VALID_PTR(pInt))
        return VERR_INVALID_POINTER;

    int rc = rtLogLock(pLogger);
    if (RT_FAILURE(rc))
        return rc;

    // RTLogLoggerExV tests these words before it locks, so new messages are turned away from here
    // on. The closing lines still get through because rtLogPhaseMsgNormal skips that test.
    __atomic_or_fetch(&pLogger->fFlags, RTLOGFLAGS_DISABLED, __ATOMIC_SEQ_CST);
    for (uint32_t iGroup = 0; iGroup < pLogger->cGroups; iGroup++)
        __atomic_store_n(&pLogger->afGroups[iGroup], 0U, __ATOMIC_SEQ_CST);

    rtLogFlushDestinations(pLogger);

    // The closing phase runs only while a file is open. This thread already holds the lock, so the
    // callback gets the message function that does not take it.
    if ((rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_FILE) && pInt->hFile != NIL_RTFILE && pInt->pfnPhase)
    {
        pInt->pfnPhase(pLogger, RTLOGPHASE_END, rtLogPhaseMsgNormal);
        /* A buffered logger still holds the closing lines. */
        rtLogFlushDestinations(pLogger);
    }

    if (pInt->hFile != NIL_RTFILE)
    {
        int rc2 = RTFileClose(pInt->hFile);
        if (RT_FAILURE(rc2))
            rc = rc2;
        pInt->hFile = NIL_RTFILE;
    }

    // The handle is cleared in the logger first, then the mutex is released, and only then
    // destroyed, since it must not be destroyed while held. A failure here is returned only if
    // closing the file did not fail already.
    RTSEMSPINMUTEX hSpinMtx = pInt->hSpinMtx;
    pInt->hSpinMtx = NIL_RTSEMSPINMUTEX;
    if (hSpinMtx != NIL_RTSEMSPINMUTEX)
    {
        RTSemSpinMutexRelease(hSpinMtx);
        int rc2 = RTSemSpinMutexDestroy(hSpinMtx);
        if (RT_FAILURE(rc2) && RT_SUCCESS(rc))
            rc = rc2;
    }

    /* Nothing else refers to the ring buffer, so it goes with the block. */
    RTMemFree(pInt->pszRingBuf);
    pInt->pszRingBuf = nullptr;
    if (pLogger->pfnLogger)
        RTMemFree(pLogger->pfnLogger);
    // Spoiling the magic makes the block fail the magic checks from now on.
    pLogger->u32Magic = ~RTLOGGER_MAGIC;
    RTMemFree(pLogger);
    return rc;
}


/*
 * Setters.
 */

RTDECL(bool) RTLogSetBuffering(PRTLOGGER pLogger, bool fBuffered) RT_NOEXCEPT
{
    // A null logger means the default one, which is created if need be. False is returned when
    // there is no logger or the lock fails, which a caller cannot tell from "was not buffered".
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger)
        return false;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return false;
    /* Atomic, as the settings functions change the flags without the lock. */
    uint32_t const fPrev = fBuffered ? __atomic_fetch_or(&pLogger->fFlags, RTLOGFLAGS_BUFFERED, __ATOMIC_RELAXED)
                                     : __atomic_fetch_and(&pLogger->fFlags, ~RTLOGFLAGS_BUFFERED, __ATOMIC_RELAXED);
    // Turning buffering off writes nothing by itself. Text already held goes out with the next
    // message or with RTLogFlush.
    bool const fOld = (fPrev & RTLOGFLAGS_BUFFERED) != 0;
    rtLogUnlock(pLogger);
    return fOld;
}

// Returns the previous limit, or UINT32_MAX on failure, which is also the initial limit. The
// counters are left alone: a group muted at 3 speaks again if the limit is raised to 5, while a
// group that has counted 10 falls silent without a notice if the limit drops to 3.
RTDECL(uint32_t) RTLogSetGroupLimit(PRTLOGGER pLogger, uint32_t cMaxEntriesPerGroup) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    if (!pLogger)
        return UINT32_MAX;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return UINT32_MAX;
    uint32_t const cOld = pLogger->pInt->cMaxEntriesPerGroup;
    pLogger->pInt->cMaxEntriesPerGroup = cMaxEntriesPerGroup;
    rtLogUnlock(pLogger);
    return cOld;
}

RTDECL(int) RTLogSetCustomPrefixCallback(PRTLOGGER pLogger, PFNRTLOGPREFIX pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!pLogger)
        pLogger = rtLogDefaultOrCreate();
    // Having no logger at all is not treated as an error; the callback is simply not stored
    // anywhere.
    if (!pLogger)
        return VINF_SUCCESS;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    int rc = rtLogLock(pLogger);
    if (RT_FAILURE(rc))
        return rc;
    // Callback and argument change together under the lock that message writers hold, so a prefix
    // is never built from a new callback and an old argument. A null callback drops the custom
    // field, even if its flag is set.
    pLogger->pInt->pfnPrefix       = pfnCallback;
    pLogger->pInt->pvPrefixUserArg = pvUser;
    rtLogUnlock(pLogger);
    return VINF_SUCCESS;
}


/*
 * Formatting.
 */

/** Format callback that skips conversions the engine does not know. */
static size_t rtLogFormatSkipUnknown(void *pvArg, PFNRTSTROUTPUT pfnOutput, void *pvArgOutput,
                                     const char **ppszFormat, va_list *pArgs, int cchWidth, int cchPrecision,
                                     unsigned fFlags, char chArgSize)
{
    // Nothing is printed and no argument is taken from the list, so the next known conversion
    // reads the argument that was meant for the skipped one.
    RT_NOREF(pvArg, pfnOutput, pvArgOutput, pArgs, cchWidth, cchPrecision, fFlags, chArgSize);
    (*ppszFormat)++;
    return 0;
}

RTDECL(size_t) RTLogFormatV(PFNRTSTROUTPUT pfnOutput, void *pvArg, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    // Both scratch buffer outputs and the serial output go through here, so they all treat unknown
    // conversions alike.
    return RTStrFormatV(pfnOutput, pvArg, rtLogFormatSkipUnknown, nullptr, pszFormat, args);
}


/*
 * Output into the scratch buffer.
 */

/** Plain output: copies text into the scratch buffer, writing it out when full. */
DECLHIDDEN(size_t) rtLogOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    PRTLOGGER pLogger = (PRTLOGGER)pvArg;
    // A call with no characters marks the end of the text and only sets the terminator, without
    // advancing the fill. The fill may equal RTLOG_SCRATCH_MAX at this point, so achScratch needs
    // one byte beyond that size.
    if (cbChars == 0)
    {
        pLogger->achScratch[pLogger->offScratch] = '\0';
        return 0;
    }
    size_t cbTaken = 0;
    for (;;)
    {
        // With 10 bytes free and 25 to store, the first round copies 10, the write-out empties the
        // buffer, and the next round copies the other 15. A buffer that is already full gives a
        // round of 0 bytes. The loop ends only because the write-out resets the fill.
        size_t cbFree = RTLOG_SCRATCH_MAX - pLogger->offScratch;
        size_t cbCopy = RT_MIN(cbFree, cbChars - cbTaken);
        memcpy(&pLogger->achScratch[pLogger->offScratch], pachChars + cbTaken, cbCopy);
        // Stored through rtLogStoreWord because RTLogFlush looks at the fill before it takes the
        // lock.
        rtLogStoreWord(pLogger->offScratch, pLogger->offScratch + (uint32_t)cbCopy);
        cbTaken += cbCopy;
        if (cbTaken >= cbChars)
            return cbTaken;
        rtLogFlushDestinations(pLogger);
    }
}

/** Context of the prefixed output: the logger and the message's flags and group. */
typedef struct RTLOGOUTPUTPREFIXEDARGS
{
    PRTLOGGER   pLogger;
    unsigned    fFlags;
    // May be RTLOG_NO_GROUP, so it has to be checked before it is used as an index.
    unsigned    iGroup;
} RTLOGOUTPUTPREFIXEDARGS;

/** Appends a string of at most cchMax characters and pads with blanks to a width
    of 9 (one blank at least). */
static char *rtLogPrefixPaddedName(char *psz, const char *pszName, size_t cchMax)
{
    // strnlen stops at cchMax, so a longer name is cut. A null name gives 9 blanks, which keeps
    // the columns aligned.
    size_t cch = pszName ? strnlen(pszName, cchMax) : 0;
    memcpy(psz, pszName ? pszName : "", cch);
    psz += cch;
    // A 3-character name gets 6 blanks and an 8-character name gets one. A 16-character name also
    // gets one, so the field can be 17 bytes long.
    do
        *psz++ = ' ';
    while (cch++ < 8);
    return psz;
}

/** Formats a number into psz, returning the end. */
static char *rtLogPrefixNum(char *psz, uint64_t uValue, unsigned uBase, int cchWidth, uint32_t fFlags)
{
    return psz + RTStrFormatNumber(psz, uValue, uBase, cchWidth, 0, fFlags);
}

/** Formats a "ts"/"tsc" stamp honouring the "rel" and "dec" flags. */
static char *rtLogPrefixStamp(char *psz, uint32_t fLogFlags, uint64_t uStamp, uint64_t volatile *puLast)
{
    if (fLogFlags & RTLOGFLAGS_REL_TS)
    {
        // The exchange makes each stamp the predecessor of exactly one later stamp, even when
        // loggers with different locks run at once. Such threads may get here out of order: after
        // 1000 a stamp of 1250 prints 250, but a stamp of 1240 arriving after 1250 prints 0
        // instead of a huge number. The very first stamp is compared with 0 and appears in full.
        uint64_t const uPrev = __atomic_exchange_n(puLast, uStamp, __ATOMIC_RELAXED);
        uStamp = (int64_t)(uStamp - uPrev) > 0 ? uStamp - uPrev : 0;
    }
    // The width is a minimum. Sixteen hexadecimal digits hold any 64-bit value, but a large
    // decimal stamp can take up to 20.
    if (fLogFlags & RTLOGFLAGS_DECIMAL_TS)
        psz = rtLogPrefixNum(psz, uStamp, 10, 16, RTSTR_F_WIDTH);
    else
        psz = rtLogPrefixNum(psz, uStamp, 16, 16, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
    *psz++ = ' ';
    return psz;
}

/** Name of a group-flag value for the "group" prefix. */
static const char *rtLogGroupFlagName(uint32_t fValue)
{
    static const char * const s_apszLevels[] =
    { "level 1", "level 2", "level 3", "level 4", "level 5", "level 6",
      "level 7", "level 8", "level 9", "level 10", "level 11", "level 12" };
    switch (fValue)
    {
        case 0:   return "--------";
        case 0x1: return "enabled";
        case 0x2: return "flow";
        case 0x4: return "warn";
        default: break;
    }
    // 0x10 is "level 1", 0x40 is "level 3" and 0x8000 is "level 12". Only a single set bit has a
    // name, so a combination such as 0x30 ends up as question marks.
    for (unsigned i = 0; i < RT_ELEMENTS(s_apszLevels); i++)
        if (fValue == (UINT32_C(0x10) << i))
            return s_apszLevels[i];
    return "????????";
}

/** Appends the selected prefix fields at the fill; room has been made. */
static void rtLogWritePrefix(PRTLOGGER pLogger, unsigned fMsgFlags, unsigned iGroup)
{
    // The flags are read once, so a change by another thread cannot alter the choice of fields
    // halfway through.
    uint32_t const fFlags = rtLogLoadWord(pLogger->fFlags);
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    // Nothing below checks for space. All fields together must stay within RTLOG_PREFIX_ROOM, so
    // that size has to be checked again whenever a field is added or widened.
    char *psz = &pLogger->achScratch[pLogger->offScratch];

    if (fFlags & RTLOGFLAGS_PREFIX_TS)
        psz = rtLogPrefixStamp(psz, fFlags, RTTimeNanoTS(), &g_u64LastTs);
    if (fFlags & RTLOGFLAGS_PREFIX_TSC)
        psz = rtLogPrefixStamp(psz, fFlags, __builtin_ia32_rdtsc(), &g_u64LastTsc);
    if (fFlags & RTLOGFLAGS_PREFIX_MS_PROG)
    {
        psz = rtLogPrefixNum(psz, RTTimeProgramMilliTS(), 10, 9, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TIME)
    {
        RTTIMESPEC Now;
        RTTIME     Time;
        RTTimeExplode(&Time, RTTimeNow(&Now));
        psz = rtLogPrefixNum(psz, Time.u8Hour, 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ':';
        psz = rtLogPrefixNum(psz, Time.u8Minute, 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ':';
        psz = rtLogPrefixNum(psz, Time.u8Second, 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = '.';
        // Nanoseconds are cut to microseconds, so 123456789 prints as 123456.
        psz = rtLogPrefixNum(psz, Time.u32Nanosecond / 1000, 10, 6, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TIME_PROG)
    {
        // The clock is read once so that all parts agree. 3725000042 microseconds print as
        // 01:02:05.000042. The hours are not wrapped at 24 and grow past two digits after 99.
        uint64_t const cMicros = RTTimeProgramMicroTS();
        psz = rtLogPrefixNum(psz, cMicros / UINT64_C(3600000000), 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ':';
        psz = rtLogPrefixNum(psz, (cMicros / UINT64_C(60000000)) % 60, 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ':';
        psz = rtLogPrefixNum(psz, (cMicros / UINT64_C(1000000)) % 60, 10, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = '.';
        psz = rtLogPrefixNum(psz, cMicros % UINT64_C(1000000), 10, 6, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_PID)
    {
        psz = rtLogPrefixNum(psz, RTProcSelf(), 16, 8, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_TID)
    {
        psz = rtLogPrefixNum(psz, RTThreadNativeSelf(), 16, 16, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_THREAD)
        psz = rtLogPrefixPaddedName(psz, RTThreadSelfName(), 16);
    if (fFlags & RTLOGFLAGS_PREFIX_CPUID)
    {
        uint32_t uEax, uEbx, uEcx, uEdx;
        // CPUID leaf 1 returns the initial APIC ID in the top 8 bits of EBX, which fits the two
        // hexadecimal digits. The thread may move to another processor straight afterwards.
        ASMCpuId_Idx_ECX(1, 0, &uEax, &uEbx, &uEcx, &uEdx);
        psz = rtLogPrefixNum(psz, uEbx >> 24, 16, 2, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if ((fFlags & RTLOGFLAGS_PREFIX_CUSTOM) && pInt->pfnPrefix)
    {
        // The callback may fill 31 bytes. Its return value is capped at the same number, so a
        // callback that reports more cannot push the fill past the room set aside.
        size_t cch = pInt->pfnPrefix(pLogger, psz, 31, pInt->pvPrefixUserArg);
        psz += RT_MIN(cch, (size_t)31);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_LOCK_COUNTS)
    {
        RTTHREAD const hSelf = RTThreadSelf();
        if (hSelf != NIL_RTTHREAD)
        {
            int32_t const cReadLocks  = rtLogThreadReadLockCount(hSelf);
            // The logger's lock is held while the prefix is built and may itself be counted, so
            // the measured bias is taken off to leave the caller's own locks.
            int32_t const cWriteLocks = rtLogThreadWriteLockCount(hSelf)
                                      - __atomic_load_n(&g_cLoggerLockCountBias, __ATOMIC_RELAXED);
            // Counts that are negative or above 0xfff print as fff, which keeps each number to
            // three digits at most.
            psz = rtLogPrefixNum(psz, cReadLocks < 0 || cReadLocks > 0xfff ? 0xfff : (uint32_t)cReadLocks, 16, 0, 0);
            *psz++ = '/';
            psz = rtLogPrefixNum(psz, cWriteLocks < 0 || cWriteLocks > 0xfff ? 0xfff : (uint32_t)cWriteLocks, 16, 0, 0);
        }
        else
        {
            memcpy(psz, "?/?", 3);
            psz += 3;
        }
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_FLAG_NO)
    {
        psz = rtLogPrefixNum(psz, fMsgFlags, 16, 8, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
        *psz++ = ' ';
    }
    if (fFlags & RTLOGFLAGS_PREFIX_FLAG)
    {
        // A message without a group, or a group without a name, leaves this null and gets a blank
        // column.
        const char *pszName = iGroup != RTLOG_NO_GROUP && pInt->papszGroups && iGroup < pLogger->cGroups
                            ? pInt->papszGroups[iGroup] : nullptr;
        psz = rtLogPrefixPaddedName(psz, pszName, 16);
    }
    if (fFlags & RTLOGFLAGS_PREFIX_GROUP_NO)
    {
        if (iGroup != RTLOG_NO_GROUP)
        {
            psz = rtLogPrefixNum(psz, iGroup, 16, 3, RTSTR_F_ZEROPAD | RTSTR_F_WIDTH);
            *psz++ = ' ';
        }
        else
        {
            // Four characters, as wide as a group number: group 26 prints as "01a" and a blank.
            memcpy(psz, "-1  ", 4);
            psz += 4;
        }
    }
    if (fFlags & RTLOGFLAGS_PREFIX_GROUP)
    {
        // Messages without a group are shown against the word of group 0. Only bits present both
        // in the message and in the group word count: message flags 0x40 in a group set to 0x71
        // give "level 3", and message flags of 0 give dashes.
        uint32_t const iWordGroup = iGroup != RTLOG_NO_GROUP ? iGroup : 0;
        uint32_t const fGroup = iWordGroup < pLogger->cGroups ? rtLogLoadWord(pLogger->afGroups[iWordGroup]) : 0;
        psz = rtLogPrefixPaddedName(psz, rtLogGroupFlagName(fMsgFlags & fGroup), 16);
    }

    rtLogStoreWord(pLogger->offScratch, (uint32_t)(psz - pLogger->achScratch));
}

/** Prefixed output: inserts the prefix at each line start and handles "usecrlf". */
static size_t rtLogOutputPrefixed(void *pvArg, const char *pachChars, size_t cbChars)
{
    RTLOGOUTPUTPREFIXEDARGS *pArgs = (RTLOGOUTPUTPREFIXEDARGS *)pvArg;
    PRTLOGGER pLogger = pArgs->pLogger;
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (cbChars == 0)
    {
        pLogger->achScratch[pLogger->offScratch] = '\0';
        return 0;
    }

    size_t cbTaken = 0;
    while (cbTaken < cbChars)
    {
        // The prefix is written when the next text arrives, not right after a newline, so a
        // finished line leaves no stray prefix behind. The flag lives in the logger: a message
        // without a newline is continued by the next one on the same line, without a second
        // prefix.
        if (pInt->fPendingPrefix)
        {
            pInt->fPendingPrefix = false;
            // Writing the buffer out first keeps the whole prefix in one piece.
            if (RTLOG_SCRATCH_MAX - pLogger->offScratch < RTLOG_PREFIX_ROOM)
                rtLogFlushDestinations(pLogger);
            rtLogWritePrefix(pLogger, pArgs->fFlags, pArgs->iGroup);
        }
        else if (pLogger->offScratch >= RTLOG_SCRATCH_MAX)
            rtLogFlushDestinations(pLogger);

        size_t const cbFree = RTLOG_SCRATCH_MAX - pLogger->offScratch;
        size_t cb = RT_MIN(cbFree, cbChars - cbTaken);
        const char *pchSrc = pachChars + cbTaken;
        // The search covers only the part that fits now. A newline further on is found in a later
        // round, after the buffer has been written out.
        const char *pchNewLine = (const char *)memchr(pchSrc, '\n', cb);
        if (!pchNewLine)
        {
            memcpy(&pLogger->achScratch[pLogger->offScratch], pchSrc, cb);
            rtLogStoreWord(pLogger->offScratch, pLogger->offScratch + (uint32_t)cb);
            cbTaken += cb;
            continue;
        }

        if (!(rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_USECRLF))
        {
            // Only the text up to and including the newline is stored, because whatever follows
            // needs its own prefix first.
            cb = (size_t)(pchNewLine - pchSrc) + 1;
            memcpy(&pLogger->achScratch[pLogger->offScratch], pchSrc, cb);
            rtLogStoreWord(pLogger->offScratch, pLogger->offScratch + (uint32_t)cb);
            cbTaken += cb;
            pInt->fPendingPrefix = true;
            continue;
        }

        // The text before the newline is stored alone, and the newline is then replaced by two
        // characters.
        cb = (size_t)(pchNewLine - pchSrc);
        memcpy(&pLogger->achScratch[pLogger->offScratch], pchSrc, cb);
        rtLogStoreWord(pLogger->offScratch, pLogger->offScratch + (uint32_t)cb);
        cbTaken += cb;
        // Both characters must fit together, so the buffer is written out if fewer than 2 bytes
        // remain.
        if (RTLOG_SCRATCH_MAX - pLogger->offScratch < 2)
            rtLogFlushDestinations(pLogger);
        pLogger->achScratch[pLogger->offScratch]     = '\r';
        pLogger->achScratch[pLogger->offScratch + 1] = '\n';
        rtLogStoreWord(pLogger->offScratch, pLogger->offScratch + 2);
        // Only the one source character counts as taken: "ab" plus a newline stores 4 bytes but
        // adds 3 here, so the position in the input stays right.
        cbTaken++;
        pInt->fPendingPrefix = true;
    }
    return cbTaken;
}

/** Formats one message into the scratch buffer and writes it out unless
    buffered.  The caller holds the lock. */
static void rtLogWriteLocked(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup, const char *pszFormat, va_list args)
{
    // The plain output does not look at newlines, so it neither writes "usecrlf" line ends nor
    // changes fPendingPrefix.
    if (rtLogLoadWord(pLogger->fFlags) & RTLOG_PREFIXED_MASK)
    {
        RTLOGOUTPUTPREFIXEDARGS Args = { pLogger, fFlags, iGroup };
        RTLogFormatV(rtLogOutputPrefixed, &Args, pszFormat, args);
    }
    else
        RTLogFormatV(rtLogOutput, pLogger, pszFormat, args);
    if (!(rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_BUFFERED) && pLogger->offScratch)
        rtLogFlushDestinations(pLogger);
}

/** rtLogWriteLocked taking its arguments as "..." */
static void rtLogWriteLockedF(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

// Despite its name, this takes the lock itself, through RTLogLoggerExV, so the caller must not be
// holding it. The message also passes the usual filter and is dropped if the logger is disabled or
// has no destination.
DECLHIDDEN(void) rtLogPhaseMsgLocked(PRTLOGGER pLogger, const char *pszFormat, ...)
{
    if (!RT_VALID_PTR(pLogger) || !RT_VALID_PTR(pLogger->pInt))
        return;
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

// Writes directly, without locking or filtering, so the caller must already hold the lock.
// RTLogDestroy needs this, as it has disabled the logger by the time the closing lines are
// written.
DECLHIDDEN(void) rtLogPhaseMsgNormal(PRTLOGGER pLogger, const char *pszFormat, ...)
{
    if (!RT_VALID_PTR(pLogger) || !RT_VALID_PTR(pLogger->pInt))
        return;
    va_list va;
    va_start(va, pszFormat);
    rtLogWriteLocked(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}


/*
 * Writing messages.
 */

RTDECL(void) RTLogLoggerExV(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup,
                            const char *pszFormat, va_list args) RT_NOEXCEPT
{
    if (!pLogger)
    {
        pLogger = rtLogDefaultOrCreate();
        if (!pLogger)
            return;
    }
    // A group number out of range is not dropped but treated as group 0, whose word then decides
    // whether the message is written.
    if (iGroup != RTLOG_NO_GROUP && iGroup >= pLogger->cGroups)
        iGroup = 0;

    // These tests run without the lock, so a message that is filtered out costs only a few loads.
    if (   (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_DISABLED)
        || !rtLogLoadWord(pLogger->fDestFlags)
        || !pszFormat
        || !*pszFormat)
        return;
    if (iGroup != RTLOG_NO_GROUP)
    {
        // Every requested bit must be set in the group word, and the enabled bit too: a message
        // with flag 0x10 is dropped if its group has 0x10 but is not enabled. Messages without a
        // group skip this test.
        uint32_t const fWanted = fFlags | RTLOGGRPFLAGS_ENABLED;
        if ((rtLogLoadWord(pLogger->afGroups[iGroup]) & fWanted) != fWanted)
            return;
    }

    if (RT_FAILURE(rtLogLock(pLogger)))
        return;

    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (   (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_RESTRICT_GROUPS)
        && pInt->pacEntriesPerGroup
        && iGroup < pLogger->cGroups
        && (rtLogLoadWord(pLogger->afGroups[iGroup]) & RTLOGGRPFLAGS_RESTRICT))
    {
        // With a limit of 3, messages 1 and 2 are written, and message 3 is written together with
        // the muting notice. Message 4 raises the counter to 4, is dropped, and the counter goes
        // back to 3, so it can never wrap around and bring the group back. With a limit of 0
        // nothing is written, not even the notice.
        uint32_t const cEntries = ++pInt->pacEntriesPerGroup[iGroup];
        if (cEntries < pInt->cMaxEntriesPerGroup)
            rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, args);
        else if (cEntries == pInt->cMaxEntriesPerGroup)
        {
            rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, args);
            // Without a name table, or with a null entry in it, the notice gives just the group
            // number. The notice itself is not counted.
            const char *pszName = pInt->papszGroups ? pInt->papszGroups[iGroup] : nullptr;
            if (pszName)
                rtLogWriteLockedF(pLogger, fFlags, iGroup, "%u messages from group %s (#%u), muting it.\n",
                                  cEntries, pszName, iGroup);
            else
                rtLogWriteLockedF(pLogger, fFlags, iGroup, "%u messages from group #%u, muting it.\n",
                                  cEntries, iGroup);
        }
        else
            pInt->pacEntriesPerGroup[iGroup]--;
    }
    else
        rtLogWriteLocked(pLogger, fFlags, iGroup, pszFormat, args);

    rtLogUnlock(pLogger);
}

RTDECL(void) RTLogLoggerEx(PRTLOGGER pLogger, unsigned fFlags, unsigned iGroup, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

// Passing no group means that only the disabled flag and the destinations can hold the message
// back; group settings and limits do not apply.
RTDECL(void) RTLogLoggerV(PRTLOGGER pLogger, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, args);
}

// The untyped first argument is the logger, which lets this serve as a print callback. Null
// selects the default logger.
RTDECL(void) RTLogDumpPrintfV(void *pvUser, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    RTLogLoggerExV((PRTLOGGER)pvUser, 0, RTLOG_NO_GROUP, pszFormat, args);
}

RTDECL(void) RTLogLogger(PRTLOGGER pLogger, void *pvCallerRet, const char *pszFormat, ...) RT_NOEXCEPT
{
    // The return address is accepted but has no effect on the message.
    RT_NOREF(pvCallerRet);
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}

RTDECL(void) RTLogPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT
{
    RTLogLoggerExV(nullptr, 0, RTLOG_NO_GROUP, pszFormat, args);
}

RTDECL(void) RTLogPrintf(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    RTLogLoggerExV(nullptr, 0, RTLOG_NO_GROUP, pszFormat, va);
    va_end(va);
}


/*
 * Write-out of the scratch buffer.
 */

DECLHIDDEN(void) rtLogFlushDestinations(PRTLOGGER pLogger) RT_NOEXCEPT
{
    // The caller must hold the lock or be the only user of the logger. With nothing in the buffer,
    // the flush callback and the rotation check are skipped as well.
    uint32_t const cchScratch = pLogger->offScratch;
    if (!cchScratch)
        return;
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    uint32_t const fDest = rtLogLoadWord(pLogger->fDestFlags);

    // While a ring buffer is in use it takes all the text, and no other destination is served from
    // here. If the flag is set but there is no buffer, the text goes to the other destinations,
    // except the file.
    if ((fDest & RTLOGDEST_RINGBUF) && pInt->pszRingBuf)
    {
        rtLogRingBufWrite(pInt, pLogger->achScratch, cchScratch);
        rtLogStoreWord(pLogger->offScratch, 0);
        return;
    }

    // The debugger writer passes on no length and relies on this terminator.
    pLogger->achScratch[cchScratch] = '\0';
    /* A file that a rotation could not reopen gets one more try at each write-out, so that file
       output resumes once the file can be created again. */
    if ((fDest & (RTLOGDEST_FILE | RTLOGDEST_RINGBUF)) == RTLOGDEST_FILE && pInt->hFile == NIL_RTFILE)
        rtLogReopenFile(pLogger);
    if (fDest & RTLOGDEST_USER)
        RTLogWriteUser(pLogger->achScratch, cchScratch);
    if (fDest & RTLOGDEST_DEBUGGER)
        RTLogWriteDebugger(pLogger->achScratch, cchScratch);
    if ((fDest & (RTLOGDEST_FILE | RTLOGDEST_RINGBUF)) == RTLOGDEST_FILE && pInt->hFile != NIL_RTFILE)
    {
        RTFileWrite(pInt->hFile, pLogger->achScratch, cchScratch, nullptr);
        if (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_FLUSH)
            RTFileFlush(pInt->hFile);
        if (pInt->cHistory)
            pInt->cbHistoryFileWritten += cchScratch;
    }
    if (fDest & RTLOGDEST_STDOUT)
        RTLogWriteStdOut(pLogger->achScratch, cchScratch);
    if (fDest & RTLOGDEST_STDERR)
        RTLogWriteStdErr(pLogger->achScratch, cchScratch);
    if (pInt->pfnFlush)
        pInt->pfnFlush(pLogger);

    // The buffer is marked empty before the rotation, so a write-out during the rotation cannot
    // send the same text again.
    rtLogStoreWord(pLogger->offScratch, 0);
    // The slot number counts whole slots of program run time, not wall-clock time: with slots of
    // 3600 seconds, second 7300 falls in slot 2. The destination flags are loaded again, as they
    // may have changed during the write-out.
    if ((rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_FILE) && pInt->cHistory)
        rtLogRotateHistory(pLogger, (uint32_t)RTTimeProgramSecTS() / pInt->cSecsHistoryTimeSlot, false /*fFirst*/);
}

RTDECL(void) RTLogFlush(PRTLOGGER pLogger) RT_NOEXCEPT
{
    if (!pLogger)
    {
        // Unlike the message functions, this does not create a default logger, since a new one
        // would have nothing to write out.
        pLogger = RTLogGetDefaultInstance();
        if (!pLogger)
            return;
    }
    // An empty scratch buffer settles the matter only without a ring buffer, which may still hold
    // text from earlier write-outs.
    if (!rtLogLoadWord(pLogger->offScratch) && !(rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_RINGBUF))
        return;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return;
    // The scratch buffer goes into the ring buffer first, so that the ring buffer flush includes
    // the newest text.
    rtLogFlushDestinations(pLogger);
    if ((rtLogLoadWord(pLogger->fDestFlags) & RTLOGDEST_RINGBUF) && pLogger->pInt->pszRingBuf)
        rtLogRingBufFlush(pLogger);
    rtLogUnlock(pLogger);
}


/*
 * Destination writers.
 */

RTDECL(void) RTLogWriteStdOut(const char *pach, size_t cb) RT_NOEXCEPT
{
    fwrite(pach, 1, cb, stdout);
    // The C library may hold back standard output, above all when it goes to a file or pipe, so it
    // is flushed at once. Standard error is not fully buffered by default and gets no such call.
    fflush(stdout);
}

RTDECL(void) RTLogWriteStdErr(const char *pach, size_t cb) RT_NOEXCEPT
{
    fwrite(pach, 1, cb, stderr);
}

RTDECL(void) RTLogWriteDebugger(const char *pch, size_t cb) RT_NOEXCEPT
{
    // OutputDebugStringA takes no length, so the text must be zero-terminated and is sent up to
    // its terminator whatever cb says.
    RT_NOREF(cb);
    OutputDebugStringA(pch);
}

RTDECL(void) RTLogWriteUser(const char *pch, size_t cb) RT_NOEXCEPT
{
    // The text is accepted and dropped, so the user destination produces no output.
    RT_NOREF(pch, cb);
}

/* The serial port is reached with port I/O instructions, which fault in a
   process without I/O privilege, as every process here is.  So the serial
   writer takes the text and sends nothing anywhere. */
RTDECL(void) RTLogWriteCom(const char *pach, size_t cb) RT_NOEXCEPT
{
    RT_NOREF(pach, cb);
}

/** Output callback of RTLogComPrintfV. */
static size_t rtLogComOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    RT_NOREF(pvArg);
    if (cbChars)
        RTLogWriteCom(pachChars, cbChars);
    // All characters are reported as taken, so the print functions below still return the
    // formatted length although nothing is sent.
    return cbChars;
}

RTDECL(size_t) RTLogComPrintfV(const char *pszFormat, va_list args) RT_NOEXCEPT
{
    return RTLogFormatV(rtLogComOutput, nullptr, pszFormat, args);
}

RTDECL(size_t) RTLogComPrintf(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    size_t cch = RTLogComPrintfV(pszFormat, va);
    va_end(va);
    return cch;
}
