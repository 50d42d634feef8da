/*
 * Loggers for ring-0 and raw-mode code, seen from the process: sizing and
 * preparing a ring-0 logger in memory the caller supplies, setting its
 * custom prefix, copying group settings and flags into it, cloning the
 * process logger into a raw-mode record, and moving the text such records
 * (or another process logger) collected into a process logger.
 *
 * The process never dereferences a ring-0 or raw-mode address.  Pointers a
 * ring-0 logger holds are ring-0 addresses; its internal part is reached by
 * taking the stored address's distance from the logger's ring-0 address and
 * applying it to the logger's address in this process.
 */
#include "log-internal.h"

#include <nelk/err.h>

#include <string.h>

/** Bytes a ring-0 logger needs at least: one group word and the 96-byte internal part. */
#define RTLOG_R0_MIN_SIZE           (RTLOG_GROUPS_OFFSET + 4 + RTLOGGERINTERNAL_R0_SIZE)
/** Bytes of a raw-mode record up to its group words, and the least record size accepted. */
#define RTLOGRC_GROUPS_OFFSET       32796
#define RTLOGRC_MIN_SIZE            32800

static_assert(RTLOG_R0_MIN_SIZE == 49288, "ring-0 minimum size");
static_assert(RT_UOFFSETOF(RTLOGGERRC, afGroups) == RTLOGRC_GROUPS_OFFSET, "raw-mode group words");


/** The internal part of a ring-0 logger in this process's view, or null when its address is implausible. */
static PRTLOGGERINTERNAL rtLogR0Internal(PRTLOGGER pLogger, RTR0PTR pLoggerR0)
{
    uint64_t const offInt = (uint64_t)(uintptr_t)pLogger->pInt - pLoggerR0;
    if (offInt < RTLOG_GROUPS_OFFSET + 4 || offInt > RTLOG_GROUPS_OFFSET + UINT64_C(4) * UINT32_MAX)
        return NULL;
    PRTLOGGERINTERNAL pInt = (PRTLOGGERINTERNAL)((uint8_t *)pLogger + offInt);
    return RT_VALID_PTR(pInt) ? pInt : NULL;
}

RTDECL(uint64_t) RTLogCalcSizeForR0(uint32_t cGroups, uint32_t fFlags) RT_NOEXCEPT
{
    uint64_t cb = RT_ALIGN_64(RTLOG_GROUPS_OFFSET + UINT64_C(4) * cGroups, 8) + RTLOGGERINTERNAL_SIZE;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cb += UINT64_C(4) * cGroups;
    return cb;
}

RTDECL(int) RTLogCreateForR0(PRTLOGGER pLogger, size_t cbLogger, RTR0PTR pLoggerR0, RTR0PTR pfnLoggerR0,
                             RTR0PTR pfnFlushR0, uint32_t fFlags, uint32_t fDestFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pLogger))
        return VERR_INVALID_PARAMETER;
    if (cbLogger < RTLOG_R0_MIN_SIZE)
        return VERR_BUFFER_OVERFLOW;
    if (!pLoggerR0 || !pfnLoggerR0)
        return VERR_INVALID_PARAMETER;

    pLogger->pfnLogger     = (void *)(uintptr_t)pfnLoggerR0;
    pLogger->fFlags        = fFlags;
    pLogger->achScratch[0] = '\0';
    pLogger->cGroups       = 1;
    pLogger->afGroups[0]   = 0;
    pLogger->fDestFlags    = fDestFlags & ~RTLOGDEST_FILE;
    pLogger->offScratch    = 0;
    pLogger->pInt          = NULL;

    /* As many group words as fit, ending where the internal part can start on an 8-byte boundary. */
    size_t cMaxGroups = (cbLogger - RTLOG_R0_MIN_SIZE) / 4;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
        cMaxGroups /= 2;
    while (cMaxGroups > 0 && ((pLoggerR0 + RTLOG_GROUPS_OFFSET + 4 * cMaxGroups) & 7))
        cMaxGroups--;
    if (!cMaxGroups)
        return VERR_BUFFER_OVERFLOW;

    size_t const offInt = RTLOG_GROUPS_OFFSET + 4 * cMaxGroups;
    PRTLOGGERINTERNAL pInt = (PRTLOGGERINTERNAL)((uint8_t *)pLogger + offInt);
    pLogger->pInt = (PRTLOGGERINTERNAL)(uintptr_t)(pLoggerR0 + offInt);
    pInt->uRevision           = RTLOGGERINTERNAL_REV;
    pInt->cbSelf              = RTLOGGERINTERNAL_R0_SIZE;
    pInt->hSpinMtx            = NIL_RTSEMSPINMUTEX;
    pInt->pfnFlush            = (PFNRTLOGFLUSH)(uintptr_t)pfnFlushR0;
    pInt->pfnPrefix           = NULL;
    pInt->pvPrefixUserArg     = NULL;
    pInt->fPendingPrefix      = false;
    pInt->abReserved[0]       = 0;
    pInt->abReserved[1]       = 0;
    pInt->cMaxGroups          = (uint32_t)cMaxGroups;
    pInt->papszGroups         = NULL;
    pInt->cMaxEntriesPerGroup = UINT32_MAX;
    pInt->fCreated            = true;
    if (fFlags & RTLOGFLAGS_RESTRICT_GROUPS)
    {
        memset((uint8_t *)pInt + RTLOGGERINTERNAL_R0_SIZE, 0, 4 * cMaxGroups);
        pInt->pacEntriesPerGroup = (uint32_t *)(uintptr_t)(pLoggerR0 + offInt + RTLOGGERINTERNAL_R0_SIZE);
    }
    else
        pInt->pacEntriesPerGroup = NULL;

    __atomic_store_n(&pLogger->u32Magic, RTLOGGER_MAGIC, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

RTDECL(int) RTLogSetCustomPrefixCallbackForR0(PRTLOGGER pLogger, RTR0PTR pLoggerR0, RTR0PTR pfnCallbackR0,
                                              RTR0PTR pvUserR0) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pLogger))
        return VERR_INVALID_POINTER;
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;
    PRTLOGGERINTERNAL pInt = rtLogR0Internal(pLogger, pLoggerR0);
    if (!pInt || pInt->uRevision != RTLOGGERINTERNAL_REV)
        return VERR_LOG_REVISION_MISMATCH;
    pInt->pfnPrefix       = (PFNRTLOGPREFIX)(uintptr_t)pfnCallbackR0;
    pInt->pvPrefixUserArg = (void *)(uintptr_t)pvUserR0;
    return VINF_SUCCESS;
}

RTDECL(int) RTLogCopyGroupsAndFlagsForR0(PRTLOGGER pDstLogger, RTR0PTR pDstLoggerR0, PCRTLOGGER pSrcLogger,
                                         uint32_t fFlagsOr, uint32_t fFlagsAnd) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pDstLogger) || (pSrcLogger && !RT_VALID_PTR(pSrcLogger)))
        return VERR_INVALID_PARAMETER;
    if (!pSrcLogger)
    {
        pSrcLogger = rtLogDefaultOrCreate();
        if (!pSrcLogger)
        {
            pDstLogger->cGroups     = 1;
            pDstLogger->afGroups[0] = 0;
            pDstLogger->fFlags     |= fFlagsOr | RTLOGFLAGS_DISABLED;
            return VINF_SUCCESS;
        }
    }

    pDstLogger->fFlags = (rtLogLoadWord(pSrcLogger->fFlags) & fFlagsAnd & ~RTLOGFLAGS_RESTRICT_GROUPS) | fFlagsOr;

    PRTLOGGERINTERNAL pDstInt = rtLogR0Internal(pDstLogger, pDstLoggerR0);
    uint32_t const cMax = pDstInt ? pDstInt->cMaxGroups : 1;
    uint32_t const cCopy = RT_MIN(pSrcLogger->cGroups, cMax);
    for (uint32_t iGroup = 0; iGroup < cCopy; iGroup++)
        pDstLogger->afGroups[iGroup] = rtLogLoadWord(pSrcLogger->afGroups[iGroup]);
    pDstLogger->cGroups = cCopy;
    return pSrcLogger->cGroups > cCopy ? VERR_INVALID_PARAMETER : VINF_SUCCESS;
}


/*
 * Moving collected text into a process logger.
 */

/** Appends a sender's text to the receiver's scratch buffer, which the caller has entered. */
static void rtLogMoveText(PRTLOGGER pDst, const char *pachText, uint32_t cchText)
{
    rtLogOutput(pDst, pachText, cchText);
    rtLogOutput(pDst, NULL, 0);
}

/** The receiving process logger: the one given or the default debug logger. */
static PRTLOGGER rtLogReceiver(PRTLOGGER pLogger)
{
    return pLogger ? pLogger : rtLogDefaultOrCreate();
}

RTDECL(void) RTLogFlushR0(PRTLOGGER pLogger, PRTLOGGER pLoggerR0) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pLoggerR0))
        return;
    pLogger = rtLogReceiver(pLogger);
    if (!pLogger)
    {
        pLoggerR0->offScratch = 0;
        return;
    }
    /* The sender's fill comes from code outside the process: never read past its buffer. */
    uint32_t const cchText = RT_MIN(pLoggerR0->offScratch, (uint32_t)RTLOG_SCRATCH_MAX);
    if (!cchText && !rtLogLoadWord(pLogger->offScratch))
        return;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return;
    if (cchText)
    {
        rtLogMoveText(pLogger, pLoggerR0->achScratch, cchText);
        pLoggerR0->offScratch = 0;
    }
    rtLogUnlock(pLogger);
}

RTDECL(int) RTLogCloneRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC, size_t cbLoggerRC, uint32_t pfnLoggerRCPtr,
                         uint32_t pfnFlushRCPtr, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pLoggerRC) || !pfnFlushRCPtr || !pfnLoggerRCPtr || cbLoggerRC < RTLOGRC_MIN_SIZE)
        return VERR_INVALID_PARAMETER;

    pLoggerRC->offScratch     = 0;
    pLoggerRC->fPendingPrefix = 0;
    pLoggerRC->pfnLogger      = pfnLoggerRCPtr;
    pLoggerRC->pfnFlush       = pfnFlushRCPtr;
    pLoggerRC->u32Magic       = RTLOGGERRC_MAGIC;
    pLoggerRC->fFlags         = fFlags | RTLOGFLAGS_DISABLED;
    pLoggerRC->cGroups        = 1;
    pLoggerRC->afGroups[0]    = 0;

    pLogger = rtLogReceiver(pLogger);
    if (!pLogger)
        return VINF_SUCCESS;
    if (cbLoggerRC < RTLOGRC_GROUPS_OFFSET + (size_t)4 * pLogger->cGroups)
        return VERR_BUFFER_OVERFLOW;

    for (uint32_t iGroup = 0; iGroup < pLogger->cGroups; iGroup++)
        pLoggerRC->afGroups[iGroup] = rtLogLoadWord(pLogger->afGroups[iGroup]);
    pLoggerRC->cGroups = pLogger->cGroups;
    pLoggerRC->fPendingPrefix = RT_VALID_PTR(pLogger->pInt) && pLogger->pInt->fPendingPrefix;
    pLoggerRC->fFlags |= rtLogLoadWord(pLogger->fFlags);
    if (   rtLogLoadWord(pLogger->fDestFlags)
        && !((rtLogLoadWord(pLogger->fFlags) | fFlags) & RTLOGFLAGS_DISABLED))
        pLoggerRC->fFlags &= ~RTLOGFLAGS_DISABLED;
    return VINF_SUCCESS;
}

RTDECL(void) RTLogFlushRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pLoggerRC))
        return;
    pLogger = rtLogReceiver(pLogger);
    if (!pLogger)
    {
        pLoggerRC->offScratch = 0;
        return;
    }
    uint32_t const cchText = RT_MIN(pLoggerRC->offScratch, (uint32_t)RTLOGGERRC_SCRATCH_SIZE);
    if (!cchText && !rtLogLoadWord(pLogger->offScratch))
        return;
    if (RT_FAILURE(rtLogLock(pLogger)))
        return;
    if (cchText)
    {
        rtLogMoveText(pLogger, pLoggerRC->achScratch, cchText);
        pLoggerRC->offScratch = 0;
    }
    rtLogUnlock(pLogger);
}

RTDECL(void) RTLogFlushToLogger(PRTLOGGER pSrcLogger, PRTLOGGER pDstLogger) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pSrcLogger))
        return;
    pDstLogger = rtLogReceiver(pDstLogger);
    if (!pDstLogger)
    {
        if (rtLogLoadWord(pSrcLogger->offScratch) && RT_SUCCESS(rtLogLock(pSrcLogger)))
        {
            rtLogStoreWord(pSrcLogger->offScratch, 0);
            rtLogUnlock(pSrcLogger);
        }
        return;
    }
    /* A logger flushed into itself has nothing to move (and its lock is not recursive). */
    if (pDstLogger == pSrcLogger)
        return;
    if (!rtLogLoadWord(pSrcLogger->offScratch) && !rtLogLoadWord(pDstLogger->offScratch))
        return;

    /* The two locks are taken lower address first, so that two threads flushing two loggers
       into each other cannot each hold one lock and wait for the other. */
    PRTLOGGER const pFirst  = (uintptr_t)pSrcLogger < (uintptr_t)pDstLogger ? pSrcLogger : pDstLogger;
    PRTLOGGER const pSecond = pFirst == pSrcLogger ? pDstLogger : pSrcLogger;
    if (RT_FAILURE(rtLogLock(pFirst)))
        return;
    if (RT_SUCCESS(rtLogLock(pSecond)))
    {
        uint32_t const cchText = RT_MIN(pSrcLogger->offScratch, (uint32_t)RTLOG_SCRATCH_MAX);
        if (cchText)
        {
            rtLogMoveText(pDstLogger, pSrcLogger->achScratch, cchText);
            rtLogStoreWord(pSrcLogger->offScratch, 0);
        }
        rtLogUnlock(pSecond);
    }
    rtLogUnlock(pFirst);
}
