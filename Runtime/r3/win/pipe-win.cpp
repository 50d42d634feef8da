/*
 * The Windows back end of pipes: every pair is one uniquely named,
 * overlapped, single-instance named pipe whose server end is the read end and
 * whose client end is the write end.  Each end record holds the native
 * handle, one OVERLAPPED record with a manual-reset event for all its I/O,
 * the flags of the transfer in flight and, on the write end, the bounce
 * buffer that keeps a non-blocking write's data alive while it completes.
 *
 * Non-blocking reads start an overlapped read and cancel it at once;
 * non-blocking writes copy at most 64 KiB into the bounce buffer and leave
 * the write running.  Readiness comes from the pipe's local information (free
 * write quota, pipe state) and from zero-byte reads, which complete when data
 * (or the writer's end) arrives.  The poll-set hooks at the end arm and
 * disarm an end the same way.  Every operation runs under the end's critical
 * section and leaves it only around a blocking wait or transfer.
 */
#include <nelk/pipe.h>

#include "r3/pipe-internal.h"

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/fs.h>
#include <nelk/mem.h>
#include <nelk/process.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <windows.h>
#include <nelk/nt/ntioapi.h>

#include <string.h>


/** Magic of a live end; of a closed one. */
#define RTPIPE_MAGIC            UINT32_C(0x19570528)
#define RTPIPE_MAGIC_DEAD       UINT32_C(0xe6a8fad7)

/** The pipe's buffer size each way, and the most a non-blocking write takes. */
static constexpr DWORD  g_cbPipeBuffer  = 0x10000;
static constexpr size_t g_cbWriteMax    = 0x10000;

/** Poll events. */
static constexpr uint32_t g_fPollRead   = 1;
static constexpr uint32_t g_fPollWrite  = 2;
static constexpr uint32_t g_fPollError  = 4;

/** One pipe end. */
typedef struct RTPIPEINTERNAL
{
    uint32_t volatile   u32Magic;
    HANDLE              hPipe;
    bool                fRead;
    /** An overlapped operation of this record is outstanding. */
    bool                fIOPending;
    /** The outstanding operation is a zero-byte read (select or a poll set). */
    bool                fZeroByteRead;
    /** The other end is known to be gone. */
    bool                fBrokenPipe;
    /** The last select on the write end reported it writable without proof. */
    bool                fPromisedWritable;
    /** Operations or poll-set arms using the record. */
    uint32_t            cUsers;
    OVERLAPPED          Overlapped;
    /** Write end: the data of the outstanding non-blocking write. */
    uint8_t            *pbBounceBuf;
    size_t              cbBounceBufUsed;
    size_t              cbBounceBufAlloc;
    /** The poll set whose arm holds users on this end. */
    struct RTPOLLSETINTERNAL *pPollSet;
    RTCRITSECT          CritSect;
    /** Target of zero-byte reads. */
    uint8_t             abBuf[1];
} RTPIPEINTERNAL;

DECLHIDDEN(uint32_t volatile) g_uRtPipeNameCounter = 0;


/** A valid end, or null. */
static RTPIPEINTERNAL *rtPipeValid(RTPIPE hPipe)
{
    RTPIPEINTERNAL *pThis = hPipe;
    if (!RT_VALID_PTR(pThis) || pThis->u32Magic != RTPIPE_MAGIC)
        return nullptr;
    return pThis;
}

/** The status of a failed write's Win32 error: a reader that is gone is always a broken pipe. */
static int rtPipeWriteStatus(DWORD dwErr)
{
    return dwErr == ERROR_NO_DATA ? VERR_BROKEN_PIPE : RTErrConvertFromWin32(dwErr);
}

/** Queries the pipe's local information through the handle. */
static bool rtPipeQueryNtInfo(HANDLE hPipe, FILE_PIPE_LOCAL_INFORMATION *pInfo)
{
    IO_STATUS_BLOCK Ios;
    memset(&Ios, 0, sizeof(Ios));
    memset(pInfo, 0, sizeof(*pInfo));
    return NtQueryInformationFile(hPipe, &Ios, pInfo, sizeof(*pInfo), FilePipeLocalInformation) >= 0;
}

/** Frees an end record made by rtPipeAllocRecord that never went live (its native handle is the caller's). */
static void rtPipeFreeRecord(RTPIPEINTERNAL *pThis)
{
    if (!pThis)
        return;
    CloseHandle(pThis->Overlapped.hEvent);
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
}

/** Allocates and initialises an end record: lock and signalled manual-reset event. */
static int rtPipeAllocRecord(RTPIPEINTERNAL **ppThis)
{
    RTPIPEINTERNAL *pThis = (RTPIPEINTERNAL *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTCritSectInit(&pThis->CritSect);
    if (RT_SUCCESS(rc))
    {
        pThis->Overlapped.hEvent = CreateEventW(NULL, TRUE /*fManualReset*/, TRUE /*fInitialState*/, NULL);
        if (pThis->Overlapped.hEvent)
        {
            pThis->hPipe = INVALID_HANDLE_VALUE;
            *ppThis = pThis;
            return VINF_SUCCESS;
        }
        rc = RTErrConvertFromWin32(GetLastError());
        RTCritSectDelete(&pThis->CritSect);
    }
    RTMemFree(pThis);
    return rc;
}

static void rtPipeGoLive(RTPIPEINTERNAL *pThis, HANDLE hPipe, bool fRead)
{
    pThis->hPipe    = hPipe;
    pThis->fRead    = fRead;
    pThis->pPollSet = nullptr;
    pThis->u32Magic = RTPIPE_MAGIC;
}


/*
 * Creation, wrapping, closing.
 */

RTDECL(int) RTPipeCreate(PRTPIPE phPipeRead, PRTPIPE phPipeWrite, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phPipeRead) || !RT_VALID_PTR(phPipeWrite))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTPIPE_C_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    SECURITY_ATTRIBUTES SecAttrs;
    SecAttrs.nLength              = sizeof(SecAttrs);
    SecAttrs.lpSecurityDescriptor = NULL;
    SecAttrs.bInheritHandle       = TRUE;

    HANDLE hServer;
    HANDLE hClient;
    for (;;)
    {
        char szName[128];
        RTStrPrintf(szName, sizeof(szName), "\\\\.\\pipe\\nelk-pipe-%u-%u", RTProcSelf(),
                    __atomic_add_fetch(&g_uRtPipeNameCounter, 1, __ATOMIC_SEQ_CST));

        DWORD fOpenMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
        DWORD fPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        LPSECURITY_ATTRIBUTES pSecAttrsRead = (fFlags & RTPIPE_C_INHERIT_READ) ? &SecAttrs : NULL;
        hServer = CreateNamedPipeA(szName, fOpenMode, fPipeMode, 1, g_cbPipeBuffer, g_cbPipeBuffer, 0, pSecAttrsRead);
        if (hServer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        {
            /* Older systems know neither the remote-client flag nor, before that, the first-instance flag. */
            fPipeMode = 0;
            hServer = CreateNamedPipeA(szName, fOpenMode, fPipeMode, 1, g_cbPipeBuffer, g_cbPipeBuffer, 0, pSecAttrsRead);
            if (hServer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
            {
                fOpenMode &= ~(DWORD)FILE_FLAG_FIRST_PIPE_INSTANCE;
                hServer = CreateNamedPipeA(szName, fOpenMode, fPipeMode, 1, g_cbPipeBuffer, g_cbPipeBuffer, 0,
                                           pSecAttrsRead);
            }
        }

        DWORD dwErr;
        if (hServer != INVALID_HANDLE_VALUE)
        {
            hClient = CreateFileA(szName, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0 /*fShareMode*/,
                                  (fFlags & RTPIPE_C_INHERIT_WRITE) ? &SecAttrs : NULL, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, NULL);
            if (hClient != INVALID_HANDLE_VALUE)
                break;
            dwErr = GetLastError();
            CloseHandle(hServer);
        }
        else
            dwErr = GetLastError();
        /* A name someone else holds: try the next one. */
        if (dwErr != ERROR_PIPE_BUSY && dwErr != ERROR_ACCESS_DENIED)
            return RTErrConvertFromWin32(dwErr);
    }

    RTPIPEINTERNAL *pThisRead  = nullptr;
    RTPIPEINTERNAL *pThisWrite = nullptr;
    int rc = rtPipeAllocRecord(&pThisRead);
    if (RT_SUCCESS(rc))
        rc = rtPipeAllocRecord(&pThisWrite);
    if (RT_FAILURE(rc))
    {
        rtPipeFreeRecord(pThisRead);
        CloseHandle(hServer);
        CloseHandle(hClient);
        return rc;
    }
    rtPipeGoLive(pThisRead, hServer, true /*fRead*/);
    rtPipeGoLive(pThisWrite, hClient, false /*fRead*/);
    *phPipeRead  = pThisRead;
    *phPipeWrite = pThisWrite;
    return VINF_SUCCESS;
}

RTDECL(int) RTPipeFromNative(PRTPIPE phPipe, intptr_t hNativePipe, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phPipe))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTPIPE_N_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (!(fFlags & RTPIPE_N_READ) == !(fFlags & RTPIPE_N_WRITE))
        return VERR_INVALID_PARAMETER;
    bool const fRead    = (fFlags & RTPIPE_N_READ) != 0;
    bool const fInherit = (fFlags & RTPIPE_N_INHERIT) != 0;
    HANDLE     hNative  = (HANDLE)hNativePipe;

    /* A byte pipe of one instance in waiting byte-read mode. */
    if (GetFileType(hNative) != FILE_TYPE_PIPE)
        return VERR_INVALID_HANDLE;
    DWORD fInfo = 0;
    DWORD cMaxInstances = 0;
    if (!GetNamedPipeInfo(hNative, &fInfo, NULL, NULL, &cMaxInstances))
        return RTErrConvertFromWin32(GetLastError());
    if ((fInfo & PIPE_TYPE_MESSAGE) || cMaxInstances != 1)
        return VERR_INVALID_HANDLE;
    DWORD fState = 0;
    DWORD cInstances = 0;
    if (!GetNamedPipeHandleStateA(hNative, &fState, &cInstances, NULL, NULL, NULL, 0))
        return RTErrConvertFromWin32(GetLastError());
    if ((fState & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE)) || cInstances > 1)
        return VERR_INVALID_HANDLE;

    RTPIPEINTERNAL *pThis = nullptr;
    int rc = rtPipeAllocRecord(&pThis);
    if (RT_FAILURE(rc))
        return rc;

    /* The handle must let us read the local information; else try a duplicate with the rights we need. */
    FILE_PIPE_LOCAL_INFORMATION Info;
    bool fSetInherit = true;
    if (!rtPipeQueryNtInfo(hNative, &Info))
    {
        HANDLE hDup = NULL;
        if (DuplicateHandle(GetCurrentProcess(), hNative, GetCurrentProcess(), &hDup,
                            fRead ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES, fInherit, 0 /*fOptions*/))
        {
            if (!rtPipeQueryNtInfo(hDup, &Info))
            {
                CloseHandle(hDup);
                rtPipeFreeRecord(pThis);
                return VERR_ACCESS_DENIED;
            }
            CloseHandle(hNative);
            hNative = hDup;
            fSetInherit = false;
        }
    }
    if (fSetInherit && !SetHandleInformation(hNative, HANDLE_FLAG_INHERIT, fInherit ? HANDLE_FLAG_INHERIT : 0))
    {
        rc = RTErrConvertFromWin32(GetLastError());
        rtPipeFreeRecord(pThis);
        return rc;
    }
    rtPipeGoLive(pThis, hNative, fRead);
    *phPipe = pThis;
    return VINF_SUCCESS;
}

/**
 * Finishes a pending bounce-buffer write without waiting for it: resubmits an
 * unwritten remainder.  VINF_TRY_AGAIN while still pending.  Lock held.
 */
static int rtPipeWriteCheckCompletion(RTPIPEINTERNAL *pThis)
{
    DWORD const dwWait = WaitForSingleObject(pThis->Overlapped.hEvent, 0);
    if (dwWait == WAIT_TIMEOUT)
        return VINF_TRY_AGAIN;
    if (dwWait != WAIT_OBJECT_0)
    {
        pThis->fIOPending = false;
        return dwWait == WAIT_ABANDONED ? VERR_INVALID_HANDLE : RTErrConvertFromWin32(GetLastError());
    }
    DWORD cbWritten = 0;
    if (!GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbWritten, TRUE /*fWait*/))
    {
        pThis->fIOPending = false;
        int const rc = rtPipeWriteStatus(GetLastError());
        if (rc == VERR_BROKEN_PIPE)
            pThis->fBrokenPipe = true;
        return rc;
    }
    while (cbWritten < pThis->cbBounceBufUsed)
    {
        pThis->cbBounceBufUsed -= cbWritten;
        memmove(pThis->pbBounceBuf, &pThis->pbBounceBuf[cbWritten], pThis->cbBounceBufUsed);
        ResetEvent(pThis->Overlapped.hEvent);
        cbWritten = 0;
        if (WriteFile(pThis->hPipe, pThis->pbBounceBuf, (DWORD)pThis->cbBounceBufUsed, &cbWritten, &pThis->Overlapped))
            continue;
        DWORD const dwErr = GetLastError();
        if (dwErr == ERROR_IO_PENDING)
            return VINF_TRY_AGAIN;
        pThis->fIOPending = false;
        int const rc = rtPipeWriteStatus(dwErr);
        if (rc == VERR_BROKEN_PIPE)
            pThis->fBrokenPipe = true;
        return rc;
    }
    pThis->fIOPending = false;
    return VINF_SUCCESS;
}

/**
 * Waits until a pending bounce-buffer write is finished (or has failed),
 * leaving the lock around each wait.  Lock held.
 */
static int rtPipeWriteWaitForPending(RTPIPEINTERNAL *pThis)
{
    int rc = rtPipeWriteCheckCompletion(pThis);
    while (rc == VINF_TRY_AGAIN)
    {
        RTCritSectLeave(&pThis->CritSect);
        WaitForSingleObject(pThis->Overlapped.hEvent, INFINITE);
        RTCritSectEnter(&pThis->CritSect);
        rc = rtPipeWriteCheckCompletion(pThis);
    }
    return rc;
}

/**
 * Closes an end: lets a write still in flight finish, frees the record, and
 * closes the native handle unless fLeaveNative.
 */
static int rtPipeCloseWorker(RTPIPE hPipe, bool fLeaveNative)
{
    RTPIPEINTERNAL *pThis = hPipe;
    if (pThis == NIL_RTPIPE)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(pThis))
        return VERR_INVALID_PARAMETER;
    if (pThis->u32Magic != RTPIPE_MAGIC)
        return VERR_INVALID_HANDLE;
    uint32_t uExpected = RTPIPE_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &uExpected, RTPIPE_MAGIC_DEAD, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        return VERR_INVALID_HANDLE;

    RTCritSectEnter(&pThis->CritSect);
    /* The caller was told that write's data went out: closing the handle under it would cancel it and drop
       the data, and its completion would land in the freed record.  It ends when the reader takes the data
       or goes away. */
    if (!pThis->fRead && pThis->fIOPending)
        rtPipeWriteWaitForPending(pThis);
    if (!fLeaveNative)
        CloseHandle(pThis->hPipe);
    pThis->hPipe = INVALID_HANDLE_VALUE;
    CloseHandle(pThis->Overlapped.hEvent);
    pThis->Overlapped.hEvent = NULL;
    RTMemFree(pThis->pbBounceBuf);
    pThis->pbBounceBuf = nullptr;
    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

RTDECL(int) RTPipeClose(RTPIPE hPipe) RT_NOEXCEPT
{
    return rtPipeCloseWorker(hPipe, false /*fLeaveNative*/);
}

DECLHIDDEN(int) rtPipeCloseLeaveNative(RTPIPE hPipe) RT_NOEXCEPT
{
    return rtPipeCloseWorker(hPipe, true /*fLeaveNative*/);
}

RTDECL(intptr_t) RTPipeToNative(RTPIPE hPipe) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    return pThis ? (intptr_t)pThis->hPipe : -1;
}


/**
 * Starts a read or write operation: checks the handle, the end's direction and
 * the caller's pointers, takes the lock and raises the users count.  The
 * lock is held on success.
 */
static int rtPipeBeginUse(RTPIPE hPipe, bool fReadOp, bool fPointersValid, RTPIPEINTERNAL **ppThis)
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fRead != fReadOp)
        return VERR_ACCESS_DENIED;
    if (!fPointersValid)
        return VERR_INVALID_POINTER;
    int const rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (pThis->cUsers != 0)
    {
        RTCritSectLeave(&pThis->CritSect);
        return VERR_WRONG_ORDER;
    }
    pThis->cUsers++;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

/** Ends an operation started by rtPipeBeginUse; passes rc through. */
static int rtPipeEndUse(RTPIPEINTERNAL *pThis, int rc)
{
    pThis->cUsers--;
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}


/*
 * Reading and writing.
 */

RTDECL(int) RTPipeRead(RTPIPE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = nullptr;
    int rc = rtPipeBeginUse(hPipe, true /*fReadOp*/,
                            RT_VALID_PTR(pcbRead) && (!cbToRead || RT_VALID_PTR(pvBuf)), &pThis);
    if (RT_FAILURE(rc))
        return rc;

    ResetEvent(pThis->Overlapped.hEvent);
    DWORD cbRead = 0;
    if (cbToRead == 0)
    {
        *pcbRead = 0;
        rc = VINF_SUCCESS;
    }
    else if (ReadFile(pThis->hPipe, pvBuf, (DWORD)RT_MIN(cbToRead, (size_t)UINT32_MAX), &cbRead, &pThis->Overlapped))
    {
        *pcbRead = cbRead;
        rc = VINF_SUCCESS;
    }
    else if (GetLastError() == ERROR_IO_PENDING)
    {
        /* Nothing there yet: cancel at once and take what arrived meanwhile. */
        pThis->fIOPending = true;
        RTCritSectLeave(&pThis->CritSect);
        if (!CancelIo(pThis->hPipe))
            WaitForSingleObject(pThis->Overlapped.hEvent, INFINITE);
        if (GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbRead, TRUE /*fWait*/))
        {
            *pcbRead = cbRead;
            rc = VINF_SUCCESS;
        }
        else if (GetLastError() == ERROR_OPERATION_ABORTED)
        {
            *pcbRead = 0;
            rc = VINF_TRY_AGAIN;
        }
        else
            rc = RTErrConvertFromWin32(GetLastError());
        RTCritSectEnter(&pThis->CritSect);
        pThis->fIOPending = false;
    }
    else
        rc = RTErrConvertFromWin32(GetLastError());
    if (rc == VERR_BROKEN_PIPE)
        pThis->fBrokenPipe = true;

    return rtPipeEndUse(pThis, rc);
}

RTDECL(int) RTPipeReadBlocking(RTPIPE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = nullptr;
    int rc = rtPipeBeginUse(hPipe, true /*fReadOp*/,
                            (!pcbRead || RT_VALID_PTR(pcbRead)) && (!cbToRead || RT_VALID_PTR(pvBuf)), &pThis);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t *pbBuf = (uint8_t *)pvBuf;
    size_t   cbTotalRead = 0;
    rc = VINF_SUCCESS;
    while (cbToRead > 0)
    {
        ResetEvent(pThis->Overlapped.hEvent);
        pThis->fIOPending = true;
        RTCritSectLeave(&pThis->CritSect);

        DWORD cbRead = 0;
        if (ReadFile(pThis->hPipe, pbBuf, (DWORD)RT_MIN(cbToRead, (size_t)UINT32_MAX), &cbRead, &pThis->Overlapped))
            rc = VINF_SUCCESS;
        else if (GetLastError() == ERROR_IO_PENDING)
        {
            WaitForSingleObject(pThis->Overlapped.hEvent, INFINITE);
            rc = GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbRead, TRUE /*fWait*/)
               ? VINF_SUCCESS : RTErrConvertFromWin32(GetLastError());
        }
        else
            rc = RTErrConvertFromWin32(GetLastError());

        RTCritSectEnter(&pThis->CritSect);
        pThis->fIOPending = false;
        if (RT_FAILURE(rc))
            break;
        pbBuf       += cbRead;
        cbToRead    -= cbRead;
        cbTotalRead += cbRead;
    }
    if (rc == VERR_BROKEN_PIPE)
        pThis->fBrokenPipe = true;
    if (pcbRead)
    {
        *pcbRead = cbTotalRead;
        if (RT_FAILURE(rc) && cbTotalRead && rc != VERR_INVALID_POINTER)
            rc = VINF_SUCCESS;
    }

    return rtPipeEndUse(pThis, rc);
}

RTDECL(int) RTPipeWrite(RTPIPE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = nullptr;
    int rc = rtPipeBeginUse(hPipe, false /*fReadOp*/,
                            RT_VALID_PTR(pcbWritten) && (!cbToWrite || RT_VALID_PTR(pvBuf)), &pThis);
    if (RT_FAILURE(rc))
        return rc;

    /* The previous write first. */
    rc = VINF_SUCCESS;
    if (pThis->fIOPending)
    {
        rc = rtPipeWriteCheckCompletion(pThis);
        if (rc == VINF_TRY_AGAIN)
            *pcbWritten = 0;
    }
    if (rc == VINF_SUCCESS)
    {
        /* Is the reader still there? */
        if (!pThis->fPromisedWritable && cbToWrite > 0)
        {
            FILE_PIPE_LOCAL_INFORMATION Info;
            if (rtPipeQueryNtInfo(pThis->hPipe, &Info) && Info.NamedPipeState == FILE_PIPE_CLOSING_STATE)
                rc = VERR_BROKEN_PIPE;
        }
        pThis->fPromisedWritable = false;

        if (pThis->cbBounceBufAlloc < cbToWrite && pThis->cbBounceBufAlloc < g_cbWriteMax)
        {
            size_t const cbNew = RT_ALIGN_Z(RT_MIN(cbToWrite, g_cbWriteMax), 1024);
            void *pvNew = RTMemRealloc(pThis->pbBounceBuf, cbNew);
            if (pvNew)
            {
                pThis->pbBounceBuf      = (uint8_t *)pvNew;
                pThis->cbBounceBufAlloc = cbNew;
            }
            else
                rc = VERR_NO_MEMORY;
        }
        size_t const cbChunk = RT_MIN(cbToWrite, g_cbWriteMax);

        if (RT_FAILURE(rc))
        {
            if (rc == VERR_BROKEN_PIPE)
                pThis->fBrokenPipe = true;
        }
        else if (cbChunk == 0)
            *pcbWritten = 0;
        else
        {
            memcpy(pThis->pbBounceBuf, pvBuf, cbChunk);
            pThis->cbBounceBufUsed = cbChunk;
            ResetEvent(pThis->Overlapped.hEvent);
            DWORD cbWritten = 0;
            if (WriteFile(pThis->hPipe, pThis->pbBounceBuf, (DWORD)cbChunk, &cbWritten, &pThis->Overlapped))
                *pcbWritten = RT_MIN((size_t)cbWritten, cbChunk);
            else
            {
                DWORD const dwErr = GetLastError();
                if (dwErr == ERROR_IO_PENDING)
                {
                    /* It finishes on its own from the bounce buffer: report it all written. */
                    *pcbWritten = cbChunk;
                    pThis->fIOPending = true;
                }
                else
                {
                    rc = rtPipeWriteStatus(dwErr);
                    if (rc == VERR_BROKEN_PIPE)
                        pThis->fBrokenPipe = true;
                }
            }
        }
    }

    return rtPipeEndUse(pThis, rc);
}

RTDECL(int) RTPipeWriteBlocking(RTPIPE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = nullptr;
    int rc = rtPipeBeginUse(hPipe, false /*fReadOp*/,
                            (!pcbWritten || RT_VALID_PTR(pcbWritten)) && (!cbToWrite || RT_VALID_PTR(pvBuf)), &pThis);
    if (RT_FAILURE(rc))
        return rc;

    /* A non-blocking write still in flight goes first. */
    rc = pThis->fIOPending ? rtPipeWriteWaitForPending(pThis) : VINF_SUCCESS;
    if (RT_SUCCESS(rc))
    {
        pThis->fPromisedWritable = false;
        const uint8_t *pbBuf = (const uint8_t *)pvBuf;
        size_t         cbTotalWritten = 0;
        while (cbToWrite > 0)
        {
            ResetEvent(pThis->Overlapped.hEvent);
            pThis->fIOPending = true;
            RTCritSectLeave(&pThis->CritSect);

            DWORD cbWritten = 0;
            if (WriteFile(pThis->hPipe, pbBuf, (DWORD)RT_MIN(cbToWrite, (size_t)UINT32_MAX), &cbWritten,
                          &pThis->Overlapped))
                rc = VINF_SUCCESS;
            else if (GetLastError() == ERROR_IO_PENDING)
            {
                WaitForSingleObject(pThis->Overlapped.hEvent, INFINITE);
                rc = GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbWritten, TRUE /*fWait*/)
                   ? VINF_SUCCESS : rtPipeWriteStatus(GetLastError());
            }
            else
                rc = rtPipeWriteStatus(GetLastError());

            RTCritSectEnter(&pThis->CritSect);
            pThis->fIOPending = false;
            if (RT_FAILURE(rc))
                break;
            pbBuf          += cbWritten;
            cbToWrite      -= cbWritten;
            cbTotalWritten += cbWritten;
        }
        if (pcbWritten)
        {
            *pcbWritten = cbTotalWritten;
            if (RT_FAILURE(rc) && cbTotalWritten && rc != VERR_INVALID_POINTER)
                rc = VINF_SUCCESS;
        }
    }
    if (rc == VERR_BROKEN_PIPE)
        pThis->fBrokenPipe = true;

    return rtPipeEndUse(pThis, rc);
}

RTDECL(int) RTPipeFlush(RTPIPE hPipe) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fRead)
        return VERR_ACCESS_DENIED;
    if (!FlushFileBuffers(pThis->hPipe))
    {
        int const rc = rtPipeWriteStatus(GetLastError());
        if (rc == VERR_BROKEN_PIPE)
            pThis->fBrokenPipe = true;
        return rc;
    }
    return VINF_SUCCESS;
}


/*
 * Waiting and queries.
 */

/** Cancels and collects a zero-byte read this record still has pending.  Lock held. */
static int rtPipeCollectZeroByteRead(RTPIPEINTERNAL *pThis, bool fCancel)
{
    pThis->cUsers--;
    pThis->fIOPending    = false;
    pThis->fZeroByteRead = false;
    if (fCancel)
        CancelIo(pThis->hPipe);
    DWORD cbRead = 0;
    if (GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbRead, TRUE /*fWait*/))
        return VINF_SUCCESS;
    return RTErrConvertFromWin32(GetLastError());
}

RTDECL(int) RTPipeSelectOne(RTPIPE hPipe, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;

    uint64_t const msStart = RTTimeMilliTS();
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;

    for (uint32_t iLoop = 0;; iLoop++)
    {
        HANDLE hWait = INVALID_HANDLE_VALUE;
        if (pThis->fRead)
        {
            if (pThis->fIOPending)
                hWait = pThis->Overlapped.hEvent;
            else
            {
                DWORD cbAvailable = 0;
                if (PeekNamedPipe(pThis->hPipe, NULL, 0, NULL, &cbAvailable, NULL) && cbAvailable > 0)
                {
                    rc = VINF_SUCCESS;
                    break;
                }
                if (cMillies == 0)
                {
                    rc = VERR_TIMEOUT;
                    break;
                }
                if (pThis->cUsers != 0)
                {
                    rc = VERR_INTERNAL_ERROR_5;
                    break;
                }
                /* A zero-byte read completes when something arrives. */
                ResetEvent(pThis->Overlapped.hEvent);
                DWORD cbRead = 0;
                if (ReadFile(pThis->hPipe, pThis->abBuf, 0, &cbRead, &pThis->Overlapped))
                {
                    if (iLoop > 10)
                        RTThreadYield();
                }
                else if (GetLastError() == ERROR_IO_PENDING)
                {
                    pThis->cUsers++;
                    pThis->fIOPending    = true;
                    pThis->fZeroByteRead = true;
                    hWait = pThis->Overlapped.hEvent;
                }
                else
                {
                    rc = RTErrConvertFromWin32(GetLastError());
                    break;
                }
            }
        }
        else
        {
            if (pThis->fIOPending)
            {
                rc = rtPipeWriteCheckCompletion(pThis);
                if (RT_FAILURE(rc))
                    break;
                if (pThis->fIOPending)
                    hWait = pThis->Overlapped.hEvent;
            }
            else
            {
                FILE_PIPE_LOCAL_INFORMATION Info;
                if (!rtPipeQueryNtInfo(pThis->hPipe, &Info))
                {
                    pThis->fPromisedWritable = true;
                    rc = VINF_SUCCESS;
                    break;
                }
                if (Info.NamedPipeState == FILE_PIPE_CLOSING_STATE)
                {
                    rc = VERR_BROKEN_PIPE;
                    break;
                }
                if (Info.WriteQuotaAvailable > 0)
                {
                    pThis->fPromisedWritable = false;
                    rc = VINF_SUCCESS;
                    break;
                }
                if (Info.OutboundQuota == 0 || cMillies)
                {
                    pThis->fPromisedWritable = true;
                    rc = VINF_SUCCESS;
                    break;
                }
                /* A full pipe and no time to wait: spin a few passes, then time out. */
            }
        }

        DWORD cMsMaxWait = INFINITE;
        if (cMillies != RT_INDEFINITE_WAIT && (hWait != INVALID_HANDLE_VALUE || iLoop > 10))
        {
            uint64_t const cMsElapsed = RTTimeMilliTS() - msStart;
            if (cMsElapsed >= cMillies)
            {
                rc = VERR_TIMEOUT;
                break;
            }
            cMsMaxWait = (DWORD)(cMillies - cMsElapsed);
        }
        if (hWait == INVALID_HANDLE_VALUE)
            continue;

        RTCritSectLeave(&pThis->CritSect);
        DWORD const dwWait = WaitForSingleObject(hWait, cMsMaxWait);
        if (dwWait == WAIT_OBJECT_0)
            rc = VINF_SUCCESS;
        else if (dwWait == WAIT_TIMEOUT)
            rc = VERR_TIMEOUT;
        else if (dwWait == WAIT_ABANDONED)
            rc = VERR_INVALID_HANDLE;
        else
            rc = RTErrConvertFromWin32(GetLastError());
        /* An end closed under us must not be touched again. */
        if (RT_FAILURE(rc) && pThis->u32Magic != RTPIPE_MAGIC)
            return rc;
        RTCritSectEnter(&pThis->CritSect);
        if (pThis->fZeroByteRead)
        {
            int const rc2 = rtPipeCollectZeroByteRead(pThis, rc != VINF_SUCCESS /*fCancel*/);
            if (RT_SUCCESS(rc))
                rc = rc2;
        }
        if (RT_FAILURE(rc))
            break;
    }
    /* Never leave a zero-byte read of ours behind. */
    if (pThis->fZeroByteRead)
        rtPipeCollectZeroByteRead(pThis, true /*fCancel*/);
    if (rc == VERR_BROKEN_PIPE)
        pThis->fBrokenPipe = true;
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

RTDECL(int) RTPipeQueryReadable(RTPIPE hPipe, size_t *pcbReadable) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!pThis->fRead)
        return VERR_PIPE_NOT_READ;
    if (!RT_VALID_PTR(pcbReadable))
        return VERR_INVALID_POINTER;

    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    DWORD cbAvailable = 0;
    if (PeekNamedPipe(pThis->hPipe, NULL, 0, NULL, &cbAvailable, NULL))
        *pcbReadable = cbAvailable;
    else
    {
        rc = RTErrConvertFromWin32(GetLastError());
        if (rc == VERR_BROKEN_PIPE)
            pThis->fBrokenPipe = true;
    }
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

RTDECL(int) RTPipeQueryInfo(RTPIPE hPipe, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr) RT_NOEXCEPT
{
    /* An invalid handle or lock is a failure, never a success with an untouched record. */
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pObjInfo))
        return VERR_INVALID_POINTER;
    int rc = RTCritSectEnter(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;

    memset(pObjInfo, 0, sizeof(*pObjInfo));
    pObjInfo->Attr.fMode = pThis->fRead
                         ? RTFS_TYPE_FIFO | RTFS_UNIX_IRUSR | RTFS_DOS_READONLY
                         : RTFS_TYPE_FIFO | RTFS_UNIX_IWUSR;
    pObjInfo->Attr.enmAdditional = enmAddAttr;
    if (enmAddAttr == RTFSOBJATTRADD_UNIX)
        pObjInfo->Attr.u.Unix.cHardlinks = 1;
    else if (enmAddAttr == RTFSOBJATTRADD_UNIX_OWNER)
        pObjInfo->Attr.u.UnixOwner.uid = UINT32_MAX;
    else if (enmAddAttr == RTFSOBJATTRADD_UNIX_GROUP)
        pObjInfo->Attr.u.UnixGroup.gid = UINT32_MAX;

    FILE_PIPE_LOCAL_INFORMATION Info;
    if (rtPipeQueryNtInfo(pThis->hPipe, &Info))
    {
        pObjInfo->cbObject    = pThis->fRead ? Info.ReadDataAvailable : Info.WriteQuotaAvailable;
        pObjInfo->cbAllocated = pThis->fRead ? Info.InboundQuota : Info.OutboundQuota;
    }
    RTCritSectLeave(&pThis->CritSect);
    return VINF_SUCCESS;
}


/*
 * Poll-set hooks.
 */

DECLHIDDEN(int) rtPipePollGetWaitHandle(RTPIPE hPipe, uint32_t fEvents, intptr_t *phNative) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (((fEvents & g_fPollRead) && !pThis->fRead) || ((fEvents & g_fPollWrite) && pThis->fRead))
        return VERR_INVALID_PARAMETER;
    *phNative = (intptr_t)pThis->Overlapped.hEvent;
    return VINF_SUCCESS;
}

/** The ready events among fEvents (error always counts).  Lock held. */
static uint32_t rtPipePollCheckLocked(RTPIPEINTERNAL *pThis, uint32_t fEvents)
{
    if (pThis->fBrokenPipe)
        return g_fPollError;
    if (pThis->fRead)
    {
        if (pThis->fIOPending)
            return 0;
        DWORD cbAvailable = 0;
        if (PeekNamedPipe(pThis->hPipe, NULL, 0, NULL, &cbAvailable, NULL))
            return (fEvents & g_fPollRead) && cbAvailable > 0 ? g_fPollRead : 0;
        if (GetLastError() == ERROR_BROKEN_PIPE)
            pThis->fBrokenPipe = true;
        return g_fPollError;
    }

    if (pThis->fIOPending)
    {
        int const rc = rtPipeWriteCheckCompletion(pThis);
        if (pThis->fBrokenPipe || RT_FAILURE(rc))
            return g_fPollError;
        if (rc == VINF_TRY_AGAIN)
            return 0;
    }
    FILE_PIPE_LOCAL_INFORMATION Info;
    if (!rtPipeQueryNtInfo(pThis->hPipe, &Info))
        return fEvents & g_fPollWrite;
    if (Info.NamedPipeState == FILE_PIPE_CLOSING_STATE)
    {
        pThis->fBrokenPipe = true;
        return g_fPollError;
    }
    if ((fEvents & g_fPollWrite) && (Info.WriteQuotaAvailable > 0 || Info.OutboundQuota == 0))
        return g_fPollWrite;
    return 0;
}

DECLHIDDEN(uint32_t) rtPipePollEvents(RTPIPE hPipe, uint32_t fEvents) RT_NOEXCEPT
{
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis || RT_FAILURE(RTCritSectEnter(&pThis->CritSect)))
        return g_fPollError;
    uint32_t const fRet = rtPipePollCheckLocked(pThis, fEvents);
    RTCritSectLeave(&pThis->CritSect);
    return fRet;
}

DECLHIDDEN(uint32_t) rtPipePollArm(RTPIPE hPipe, struct RTPOLLSETINTERNAL *pPollSet, uint32_t fEvents, bool fFinalEntry,
                                   bool fNoWait) RT_NOEXCEPT
{
    (void)fFinalEntry;
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis || RT_FAILURE(RTCritSectEnter(&pThis->CritSect)))
        return UINT32_MAX;
    if (pThis->cUsers != 0 && pThis->pPollSet != pPollSet)
    {
        RTCritSectLeave(&pThis->CritSect);
        return UINT32_MAX;
    }

    uint32_t fRet = rtPipePollCheckLocked(pThis, fEvents);
    if (fRet == 0 && !fNoWait)
    {
        bool fArm = true;
        if (!pThis->fIOPending && !pThis->fRead && (fEvents & g_fPollWrite))
        {
            /* A full write end with nothing in flight: no I/O would ever signal the event when the reader
               drains the pipe.  Report it writable without proof, as select does for a wait; the
               non-blocking write that follows goes into the bounce buffer, and its completion is then
               what the next arm waits for. */
            pThis->fPromisedWritable = true;
            fRet = g_fPollWrite;
            fArm = false;
        }
        else if (!pThis->fIOPending)
        {
            ResetEvent(pThis->Overlapped.hEvent);
            if (pThis->fRead && (fEvents & g_fPollRead))
            {
                DWORD cbRead = 0;
                if (ReadFile(pThis->hPipe, pThis->abBuf, 0, &cbRead, &pThis->Overlapped))
                {
                    fRet = rtPipePollCheckLocked(pThis, fEvents);
                    fArm = fRet == 0;
                }
                else if (GetLastError() == ERROR_IO_PENDING)
                {
                    pThis->fIOPending    = true;
                    pThis->fZeroByteRead = true;
                }
                else
                {
                    fRet = g_fPollError;
                    fArm = false;
                }
            }
        }
        if (fArm)
        {
            pThis->cUsers++;
            pThis->pPollSet = pPollSet;
        }
    }
    RTCritSectLeave(&pThis->CritSect);
    return fRet;
}

DECLHIDDEN(uint32_t) rtPipePollDisarm(RTPIPE hPipe, uint32_t fEvents, bool fFinalEntry, bool fHarvestEvents) RT_NOEXCEPT
{
    (void)fFinalEntry; (void)fHarvestEvents;
    RTPIPEINTERNAL *pThis = rtPipeValid(hPipe);
    if (!pThis || RT_FAILURE(RTCritSectEnter(&pThis->CritSect)))
        return 0;

    uint32_t fRet = 0;
    if (pThis->fZeroByteRead)
    {
        CancelIo(pThis->hPipe);
        DWORD cbRead = 0;
        if (   !GetOverlappedResult(pThis->hPipe, &pThis->Overlapped, &cbRead, TRUE /*fWait*/)
            && GetLastError() != ERROR_OPERATION_ABORTED)
            fRet |= g_fPollError;
        pThis->fIOPending    = false;
        pThis->fZeroByteRead = false;
    }
    fRet |= rtPipePollCheckLocked(pThis, fEvents);
    if (pThis->cUsers > 0 && --pThis->cUsers == 0)
        pThis->pPollSet = nullptr;
    RTCritSectLeave(&pThis->CritSect);
    return fRet;
}
