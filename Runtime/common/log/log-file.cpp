/*
 * Log files and the ring buffer: opening the log file with retries on
 * sharing violations, the file handling at logger creation, history
 * rotation by size and by time slot with the "%s.%u" history names, and the
 * ring buffer's storage, resizing, appending and draining.  History files
 * are renamed over existing ones (RTFileRename) and deleted with
 * RTFileDelete.  Everything here runs under the logger's spin mutex except
 * the creation-time work, which runs before the mutex exists.
 */
#include "log-internal.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/thread.h>

#include <string.h>

/** Bytes of the buffers history names are built in. */
#define RTLOG_HISTNAME_SIZE         4132
/** Bytes of each ring-buffer eye-catcher. */
#define RTLOG_RINGBUF_EYE_SIZE      16

/** Sleeps between retries on sharing violations, in milliseconds (10 s in all). */
static const uint32_t g_acMsLogBackoff[] =
{ 10, 10, 10, 20, 50, 100, 200, 200, 200, 200, 500, 500, 500, 500, 1000, 1000, 1000, 1000, 1000, 1000, 1000 };

static const char g_szRingBufStart[RTLOG_RINGBUF_EYE_SIZE] = "START RING BUF\0";
static const char g_szRingBufEnd[RTLOG_RINGBUF_EYE_SIZE]   = "\0\0\0END RING BUF";


/*
 * Opening and rotation.
 */

/** Opens the log file, with the retries on sharing violations when fRetry is set. */
static int rtLogOpenFileWorker(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg, bool fRetry)
{
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    uint64_t fOpen = RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE;
    if (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_APPEND)
        fOpen |= RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_APPEND;
    else
        fOpen |= RTFILE_OPEN_CREATE_REPLACE;
    if (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_WRITE_THROUGH)
        fOpen |= RTFILE_OPEN_WRITE_THROUGH;

    RTFILE hFile = NIL_RTFILE;
    int rc = RTFileOpen(&hFile, pInt->szFilename, fOpen);
    for (unsigned iSleep = 0; fRetry && rc == VERR_SHARING_VIOLATION && iSleep < RT_ELEMENTS(g_acMsLogBackoff); iSleep++)
    {
        RTThreadSleep(g_acMsLogBackoff[iSleep]);
        rc = RTFileOpen(&hFile, pInt->szFilename, fOpen);
    }
    if (RT_FAILURE(rc))
    {
        pInt->hFile = NIL_RTFILE;
        if (pszErrorMsg && cchErrorMsg)
            RTStrPrintf(pszErrorMsg, cchErrorMsg, "could not open file '%s' (fOpen=%#x)",
                        pInt->szFilename, (unsigned)fOpen);
        return rc;
    }

    pInt->hFile = hFile;
    uint64_t cbFile = 0;
    pInt->cbHistoryFileWritten = RT_SUCCESS(RTFileGetSize(hFile, &cbFile)) ? cbFile : 0;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtLogOpenFile(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) RT_NOEXCEPT
{
    return rtLogOpenFileWorker(pLogger, pszErrorMsg, cchErrorMsg, true /*fRetry*/);
}

DECLHIDDEN(void) rtLogReopenFile(PRTLOGGER pLogger) RT_NOEXCEPT
{
    rtLogOpenFileWorker(pLogger, nullptr, 0, false /*fRetry*/);
}

DECLHIDDEN(int) rtLogFileCreationTime(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) RT_NOEXCEPT
{
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_APPEND)
    {
        int rc = rtLogOpenFile(pLogger, pszErrorMsg, cchErrorMsg);
        rtLogRotateHistory(pLogger, 0, true /*fFirst*/);
        return rc;
    }

    pInt->cbHistoryFileWritten = UINT64_MAX;
    rtLogRotateHistory(pLogger, 0, true /*fFirst*/);
    if (pInt->hFile != NIL_RTFILE)
        return VINF_SUCCESS;
    pInt->cbHistoryFileWritten = 0;
    return rtLogOpenFile(pLogger, pszErrorMsg, cchErrorMsg);
}

/** Calls the phase callback with the destinations reduced to the file. */
static void rtLogRotatePhase(PRTLOGGER pLogger, RTLOGPHASE enmPhase)
{
    uint32_t const fSavedDest = rtLogLoadWord(pLogger->fDestFlags);
    rtLogStoreWord(pLogger->fDestFlags, RTLOGDEST_FILE);
    pLogger->pInt->pfnPhase(pLogger, enmPhase, rtLogPhaseMsgNormal);
    rtLogStoreWord(pLogger->fDestFlags, fSavedDest);
}

/** Renames one history file over an existing destination, retrying on sharing violations. */
static int rtLogRenameWithRetry(const char *pszSrc, const char *pszDst)
{
    int rc = RTFileRename(pszSrc, pszDst, RTFILEMOVE_F_REPLACE);
    for (unsigned iSleep = 0; rc == VERR_SHARING_VIOLATION && iSleep < RT_ELEMENTS(g_acMsLogBackoff); iSleep++)
    {
        RTThreadSleep(g_acMsLogBackoff[iSleep]);
        rc = RTFileRename(pszSrc, pszDst, RTFILEMOVE_F_REPLACE);
    }
    return rc;
}

DECLHIDDEN(void) rtLogRotateHistory(PRTLOGGER pLogger, uint32_t uTimeSlot, bool fFirst) RT_NOEXCEPT
{
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (pInt->cbHistoryFileWritten == 0)
        pInt->uHistoryTimeSlotStart = uTimeSlot;
    if (pInt->cbHistoryFileWritten < pInt->cbHistoryFileMax && uTimeSlot == pInt->uHistoryTimeSlotStart)
        return;

    /* Output stays off while the files move; only the disabled bit is set and put back, so that
       flags changed meanwhile by another thread are kept. */
    uint32_t const fSavedFlags = __atomic_fetch_or(&pLogger->fFlags, RTLOGFLAGS_DISABLED, __ATOMIC_RELAXED);
    uint32_t const cSavedHistory = pInt->cHistory;
    pInt->cHistory = 0;

    if (pInt->hFile != NIL_RTFILE)
    {
        if (pInt->pfnPhase && !fFirst)
            rtLogRotatePhase(pLogger, RTLOGPHASE_PREROTATE);
        RTFileClose(pInt->hFile);
        pInt->hFile = NIL_RTFILE;
    }

    if (cSavedHistory > 0)
    {
        char szOld[RTLOG_HISTNAME_SIZE];
        char szNew[RTLOG_HISTNAME_SIZE];
        for (uint32_t i = cSavedHistory; i-- > 0;)
        {
            if (i == 0)
                RTStrCopy(szOld, sizeof(szOld), pInt->szFilename);
            else
                RTStrPrintf(szOld, sizeof(szOld), "%s.%u", pInt->szFilename, i);
            RTStrPrintf(szNew, sizeof(szNew), "%s.%u", pInt->szFilename, i + 1);
            if (rtLogRenameWithRetry(szOld, szNew) == VERR_FILE_NOT_FOUND)
                RTFileDelete(szNew);
        }
        for (uint32_t i = cSavedHistory + 1; ; i++)
        {
            RTStrPrintf(szOld, sizeof(szOld), "%s.%u", pInt->szFilename, i);
            if (RT_FAILURE(RTFileDelete(szOld)))
                break;
        }
    }

    pInt->cbHistoryFileWritten  = 0;
    pInt->uHistoryTimeSlotStart = uTimeSlot;
    rtLogOpenFile(pLogger, nullptr, 0);

    if (pInt->pfnPhase && !fFirst)
        rtLogRotatePhase(pLogger, RTLOGPHASE_POSTROTATE);

    pInt->cHistory  = cSavedHistory;
    if (!(fSavedFlags & RTLOGFLAGS_DISABLED))
        __atomic_and_fetch(&pLogger->fFlags, ~RTLOGFLAGS_DISABLED, __ATOMIC_RELAXED);
}


/*
 * The ring buffer.
 */

DECLHIDDEN(int) rtLogRingBufAdjust(PRTLOGGER pLogger, uint32_t cbNewSize, bool fForce) RT_NOEXCEPT
{
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    if (!fForce && !pInt->fCreated)
        return VINF_SUCCESS;
    int rc = rtLogLock(pLogger);
    if (RT_FAILURE(rc))
        return rc;

    if (!cbNewSize)
        cbNewSize = RTLOG_RINGBUF_DEFAULT;
    if (cbNewSize != pInt->cbRingBuf || !pInt->pszRingBuf)
    {
        /* The new buffer is a fresh zeroed block: the text the next drain still owes (at most what
           either area holds) moves to the start of the new text area in order and the writing goes
           on after it.  Moving it keeps a wrapped text whole; left at its old offsets, a grown area
           would drain the zeros between the old end and the new one, a shrunk one a cut-up text. */
        char *pszNew = (char *)RTMemAllocZTag(cbNewSize, RTLOG_ALLOC_TAG);
        if (!pszNew)
            rc = VERR_NO_MEMORY;
        else
        {
            size_t const cbNewArea   = cbNewSize - 2 * RTLOG_RINGBUF_EYE_SIZE;
            char * const pchNewArea  = pszNew + RTLOG_RINGBUF_EYE_SIZE;
            size_t       cbKeep      = 0;
            uint64_t     cbUnflushed = pInt->cbRingBufUnflushed;
            if (pInt->pszRingBuf)
            {
                size_t const cbOldArea  = pInt->cbRingBuf - 2 * RTLOG_RINGBUF_EYE_SIZE;
                char * const pchOldArea = pInt->pszRingBuf + RTLOG_RINGBUF_EYE_SIZE;
                size_t const offEnd     = pInt->pchRingBufCur > pchOldArea
                                        ? RT_MIN((size_t)(pInt->pchRingBufCur - pchOldArea), cbOldArea) : 0;
                cbKeep = (size_t)RT_MIN(cbUnflushed, (uint64_t)RT_MIN(cbOldArea, cbNewArea) - 1);
                if (cbKeep <= offEnd)
                    memcpy(pchNewArea, &pchOldArea[offEnd - cbKeep], cbKeep);
                else
                {
                    size_t const cbTail = cbKeep - offEnd;
                    memcpy(pchNewArea, &pchOldArea[cbOldArea - cbTail], cbTail);
                    memcpy(&pchNewArea[cbTail], pchOldArea, offEnd);
                }
                /* A count beyond the kept text stays only where the new area is full, so that the
                   drain still tells that text was lost; otherwise it would reach into the zeros. */
                if (cbKeep < cbNewArea - 1)
                    cbUnflushed = cbKeep;
                RTMemFree(pInt->pszRingBuf);
            }
            pchNewArea[cbKeep] = '\0';
            pInt->pszRingBuf         = pszNew;
            pInt->pchRingBufCur      = &pchNewArea[cbKeep];
            pInt->cbRingBuf          = cbNewSize;
            pInt->cbRingBufUnflushed = cbUnflushed;
            memcpy(pszNew, g_szRingBufStart, RTLOG_RINGBUF_EYE_SIZE);
            memcpy(pszNew + cbNewSize - RTLOG_RINGBUF_EYE_SIZE, g_szRingBufEnd, RTLOG_RINGBUF_EYE_SIZE);
        }
    }

    rtLogUnlock(pLogger);
    return rc;
}

/** Offset of the write position in the text area (0 once it reached the end). */
static size_t rtLogRingBufPos(PRTLOGGERINTERNAL pInt, size_t cbArea)
{
    char *pchArea = pInt->pszRingBuf + RTLOG_RINGBUF_EYE_SIZE;
    size_t off = pInt->pchRingBufCur >= pchArea ? (size_t)(pInt->pchRingBufCur - pchArea) : 0;
    return off < cbArea ? off : 0;
}

DECLHIDDEN(void) rtLogRingBufWrite(PRTLOGGERINTERNAL pInt, const char *pachText, size_t cchText) RT_NOEXCEPT
{
    size_t const cbArea  = pInt->cbRingBuf - 2 * RTLOG_RINGBUF_EYE_SIZE;
    char * const pchArea = pInt->pszRingBuf + RTLOG_RINGBUF_EYE_SIZE;
    size_t const off     = rtLogRingBufPos(pInt, cbArea);

    if (cchText < cbArea - off)
    {
        memcpy(&pchArea[off], pachText, cchText);
        pchArea[off + cchText] = '\0';
        pInt->pchRingBufCur       = &pchArea[off + cchText];
        pInt->cbRingBufUnflushed += cchText;
        return;
    }

    size_t const cbFirst = cbArea - off;
    memcpy(&pchArea[off], pachText, cbFirst);
    pachText += cbFirst;
    cchText  -= cbFirst;
    pInt->cbRingBufUnflushed += cbFirst;
    while (cchText >= cbArea)
    {
        memcpy(pchArea, pachText, cbArea);
        pachText += cbArea;
        cchText  -= cbArea;
        pInt->cbRingBufUnflushed += cbArea;
    }
    memcpy(pchArea, pachText, cchText);
    pchArea[cchText] = '\0';
    pInt->pchRingBufCur       = &pchArea[cchText];
    pInt->cbRingBufUnflushed += cchText;
}

DECLHIDDEN(void) rtLogRingBufFlush(PRTLOGGER pLogger) RT_NOEXCEPT
{
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    uint64_t const cbUnflushed = pInt->cbRingBufUnflushed;
    pInt->cbRingBufUnflushed = 0;
    if (!cbUnflushed)
        return;

    size_t const cbArea  = pInt->cbRingBuf - 2 * RTLOG_RINGBUF_EYE_SIZE;
    char * const pchArea = pInt->pszRingBuf + RTLOG_RINGBUF_EYE_SIZE;
    size_t const off     = rtLogRingBufPos(pInt, cbArea);
    pchArea[off] = '\0';

    static const char s_szPreamble[] = "\n*FLUSH RING BUF*\n";
    struct { const char *pch; size_t cch; bool fText; } aPieces[3];
    unsigned cPieces = 0;
    if (cbUnflushed >= cbArea)
    {
        aPieces[cPieces++] = { s_szPreamble, sizeof(s_szPreamble) - 1, false };
        aPieces[cPieces++] = { &pchArea[off + 1], cbArea - off - 1, true };
        aPieces[cPieces++] = { pchArea, off, true };
    }
    else if (cbUnflushed <= off)
        aPieces[cPieces++] = { &pchArea[off - cbUnflushed], (size_t)cbUnflushed, true };
    else
    {
        size_t const cbTail = (size_t)cbUnflushed - off;
        aPieces[cPieces++] = { &pchArea[cbArea - cbTail], cbTail, true };
        aPieces[cPieces++] = { pchArea, off, true };
    }

    uint32_t const fDest = rtLogLoadWord(pLogger->fDestFlags);
    for (unsigned i = 0; i < cPieces; i++)
        if (aPieces[i].cch && (fDest & RTLOGDEST_USER))
            RTLogWriteUser(aPieces[i].pch, aPieces[i].cch);
    for (unsigned i = 0; i < cPieces; i++)
        if (aPieces[i].cch && (fDest & RTLOGDEST_DEBUGGER))
            RTLogWriteDebugger(aPieces[i].pch, aPieces[i].cch);
    if ((fDest & RTLOGDEST_FILE) && pInt->hFile != NIL_RTFILE)
    {
        for (unsigned i = 0; i < cPieces; i++)
        {
            if (!aPieces[i].cch)
                continue;
            RTFileWrite(pInt->hFile, aPieces[i].pch, aPieces[i].cch, nullptr);
            if (aPieces[i].fText && pInt->cHistory)
                pInt->cbHistoryFileWritten += aPieces[i].cch;
        }
        if (rtLogLoadWord(pLogger->fFlags) & RTLOGFLAGS_FLUSH)
            RTFileFlush(pInt->hFile);
    }
    for (unsigned i = 0; i < cPieces; i++)
        if (aPieces[i].cch && (fDest & RTLOGDEST_STDOUT))
            RTLogWriteStdOut(aPieces[i].pch, aPieces[i].cch);
    for (unsigned i = 0; i < cPieces; i++)
        if (aPieces[i].cch && (fDest & RTLOGDEST_STDERR))
            RTLogWriteStdErr(aPieces[i].pch, aPieces[i].cch);
}
