/*
 * Asynchronous file I/O on Windows: requests carry their own OVERLAPPED
 * record (first, so that a completion's overlapped pointer is the request),
 * and each context is one I/O completion port.  Submitting starts the
 * overlapped ReadFile/WriteFile calls; every call that succeeded at once or
 * went pending completes through the port.  A wake-up is a packet with key 1
 * posted to the port while a thread waits on it, or a flag the next wait
 * finds.
 *
 * The waiting flag is set before the woken-up flag is tested, and the waker
 * sets the woken-up flag before it tests the waiting flag, so that at least
 * one side always sees the other: a wake-up can never fall between the test
 * and the wait.  When both sides see each other, the packet posted for a
 * wake-up the waiter already took from the flag stays in the port; a wake-up
 * packet that finds the flag clear is such a leftover and is skipped.
 */
#include <nelk/file.h>

#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/time.h>

#include <windows.h>

#include <atomic>

namespace
{

// The live values are stored once an object is set up and the dead ones just before its memory is
// released; the two validators accept nothing but the live ones.
constexpr uint32_t  g_uReqMagic         = 0x19470921;
constexpr uint32_t  g_uReqMagicDead     = 0xE6B8F6DE;
constexpr uint32_t  g_uCtxMagic         = 0x18900820;
constexpr uint32_t  g_uCtxMagicDead     = 0x19370315;
// Neither state is 0, so zeroed memory does not count as idle and creation has to store the idle
// state itself.
constexpr uint32_t  g_uStateSubmitted   = 1;
constexpr uint32_t  g_uStateIdle        = 2;
// A request that was never prepared has operation 0, which matches neither value, so submitting it
// fails with ERROR_INVALID_FUNCTION.
constexpr uint32_t  g_uOpRead           = 1;
constexpr uint32_t  g_uOpWrite          = 2;
/** The completion key of wake-up packets (transfers complete with key 0). */
constexpr ULONG_PTR g_uKeyWakeup        = 1;

} /* anonymous namespace */

/** One request. */
struct RTFILEAIOREQINTERNAL
{
    // Windows uses this record until the transfer completes, so the request must stay at its
    // address while it is submitted. The event handle in it stays zero, since completions are
    // reported through the port.
    OVERLAPPED              Overlapped;
    // Guards the fields around it: results are written first and the idle state is stored with
    // release order, so a thread that loads idle with acquire order also sees rcReq and
    // cbTransferred.
    std::atomic<uint32_t>   enmState;
    HANDLE                  hFile;
    uint32_t                enmOp;
    size_t                  cbTransfer;
    void                   *pvBuf;
    void                   *pvUser;
    void                   *pvCtxLink;
    size_t                  cbTransferred;
    // Set by the submitter when the transfer could not be started, otherwise by the waiter that
    // takes the completion.
    int                     rcReq;
    uintptr_t               uSpare;
    uint32_t                u32Magic;
};
static_assert(offsetof(RTFILEAIOREQINTERNAL, Overlapped) == 0, "the overlapped record comes first");

/** One context. */
struct RTFILEAIOCTXINTERNAL
{
    HANDLE                  hPort;
    // Requests started but not yet handed out by a wait. Submit adds after starting the transfers,
    // so a waiter on another thread may subtract first: with one request the count can go 0, -1,
    // 0, which is why it is signed.
    std::atomic<int32_t>    cRequests;
    // Set by the waker and cleared at the end of a wait; several wake-ups before that merge into
    // one.
    std::atomic<uint8_t>    fWokenUp;
    std::atomic<uint8_t>    fWaiting;
    uint32_t                fFlags;
    uint32_t                u32Magic;
};

namespace
{

RTFILEAIOREQINTERNAL *rtFileAioReqValid(RTFILEAIOREQ hReq)
{
    if (!RT_VALID_PTR(hReq) || hReq->u32Magic != g_uReqMagic)
        return nullptr;
    return hReq;
}

RTFILEAIOCTXINTERNAL *rtFileAioCtxValid(RTFILEAIOCTX hCtx)
{
    if (!RT_VALID_PTR(hCtx) || hCtx->u32Magic != g_uCtxMagic)
        return nullptr;
    return hCtx;
}

// Fills in a request for the next submit without starting anything. A submitted request is refused
// because the transfer under way still uses these fields; an idle one may be prepared again and
// again.
int rtFileAioReqPrepare(RTFILEAIOREQ hReq, RTFILE hFile, RTFOFF off, void *pvBuf, size_t cb, void *pvUser,
                        uint32_t enmOp)
{
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    if (!pReq)
        return VERR_INVALID_HANDLE;
    if (pReq->enmState.load(std::memory_order_acquire) == g_uStateSubmitted)
        return VERR_FILE_AIO_IN_PROGRESS;
    pReq->enmOp                     = enmOp;
    pReq->hFile                     = (HANDLE)RTFileToNative(hFile);
    // The offset is split into two 32-bit halves: 0x100002000 gives Offset 0x2000 and OffsetHigh
    // 1.
    pReq->Overlapped.Offset         = (DWORD)((uint64_t)off & UINT32_MAX);
    pReq->Overlapped.OffsetHigh     = (DWORD)((uint64_t)off >> 32);
    pReq->cbTransfer                = cb;
    pReq->pvBuf                     = pvBuf;
    pReq->pvUser                    = pvUser;
    pReq->pvCtxLink                 = nullptr;
    return VINF_SUCCESS;
}

} /* anonymous namespace */

RTDECL(int) RTFileAioGetLimits(PRTFILEAIOLIMITS pAioLimits) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pAioLimits))
        return VERR_INVALID_POINTER;
    pAioLimits->cReqsOutstandingMax = RTFILEAIO_UNLIMITED_REQS;
    pAioLimits->cbBufferAlignment   = 0;
    return VINF_SUCCESS;
}

RTDECL(int) RTFileAioReqCreate(PRTFILEAIOREQ phReq) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phReq))
        return VERR_INVALID_POINTER;
    void *pv = RTMemAllocZ(sizeof(RTFILEAIOREQINTERNAL));
    if (!pv)
        return VERR_NO_MEMORY;
    // The constructor runs in memory from RTMemAllocZ, so destruction has to call the destructor
    // by hand and then RTMemFree; a plain delete would not match.
    RTFILEAIOREQINTERNAL *pReq = new (pv) RTFILEAIOREQINTERNAL();
    pReq->enmState.store(g_uStateIdle, std::memory_order_relaxed);
    pReq->u32Magic = g_uReqMagic;
    *phReq = pReq;
    return VINF_SUCCESS;
}

RTDECL(int) RTFileAioReqDestroy(RTFILEAIOREQ hReq) RT_NOEXCEPT
{
    if (hReq == NIL_RTFILEAIOREQ)
        return VINF_SUCCESS;
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    if (!pReq)
        return VERR_INVALID_HANDLE;
    // Freeing a submitted request would leave Windows and the port with a pointer to released
    // memory. It becomes idle only when a wait has collected it, even if the transfer itself ended
    // earlier.
    if (pReq->enmState.load(std::memory_order_acquire) == g_uStateSubmitted)
        return VERR_FILE_AIO_IN_PROGRESS;
    pReq->u32Magic = g_uReqMagicDead;
    pReq->~RTFILEAIOREQINTERNAL();
    RTMemFree(pReq);
    return VINF_SUCCESS;
}

RTDECL(int) RTFileAioReqPrepareRead(RTFILEAIOREQ hReq, RTFILE hFile, RTFOFF off, void *pvBuf, size_t cbRead,
                                    void *pvUser) RT_NOEXCEPT
{
    return rtFileAioReqPrepare(hReq, hFile, off, pvBuf, cbRead, pvUser, g_uOpRead);
}

RTDECL(int) RTFileAioReqPrepareWrite(RTFILEAIOREQ hReq, RTFILE hFile, RTFOFF off, void const *pvBuf, size_t cbWrite,
                                     void *pvUser) RT_NOEXCEPT
{
    return rtFileAioReqPrepare(hReq, hFile, off, (void *)pvBuf, cbWrite, pvUser, g_uOpWrite);
}

// Flushing is never queued. The handle, state and file checks still come first, so a bad argument
// gets its own error, and the request is left unchanged.
RTDECL(int) RTFileAioReqPrepareFlush(RTFILEAIOREQ hReq, RTFILE hFile, void *pvUser) RT_NOEXCEPT
{
    (void)pvUser;
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    if (!pReq)
        return VERR_INVALID_HANDLE;
    if (pReq->enmState.load(std::memory_order_acquire) == g_uStateSubmitted)
        return VERR_FILE_AIO_IN_PROGRESS;
    if (hFile == NIL_RTFILE)
        return VERR_INVALID_HANDLE;
    return VERR_NOT_SUPPORTED;
}

RTDECL(void *) RTFileAioReqGetUser(RTFILEAIOREQ hReq) RT_NOEXCEPT
{
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    return pReq ? pReq->pvUser : nullptr;
}

// Changes nothing in either case; a submitted request still has to be collected through
// RTFileAioCtxWait.
RTDECL(int) RTFileAioReqCancel(RTFILEAIOREQ hReq) RT_NOEXCEPT
{
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    if (!pReq)
        return VERR_INVALID_HANDLE;
    /* Overlapped file transfers cannot be taken back once started. */
    if (pReq->enmState.load(std::memory_order_acquire) == g_uStateSubmitted)
        return VERR_FILE_AIO_COMPLETED;
    return VERR_FILE_AIO_NOT_SUBMITTED;
}

RTDECL(int) RTFileAioReqGetRC(RTFILEAIOREQ hReq, size_t *pcbTransferred) RT_NOEXCEPT
{
    RTFILEAIOREQINTERNAL *pReq = rtFileAioReqValid(hReq);
    if (!pReq)
        return VERR_INVALID_HANDLE;
    if (pReq->enmState.load(std::memory_order_acquire) == g_uStateSubmitted)
        return VERR_FILE_AIO_IN_PROGRESS;
    int const rc = pReq->rcReq;
    // The byte count is handed out only on success; after a failed transfer the caller's variable
    // keeps its old value.
    if (RT_SUCCESS(rc) && pcbTransferred)
        *pcbTransferred = pReq->cbTransferred;
    return rc;
}

RTDECL(uint32_t) RTFileAioCtxGetMaxReqCount(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT
{
    (void)hAioCtx;
    return RTFILEAIO_UNLIMITED_REQS;
}

RTDECL(int) RTFileAioCtxCreate(PRTFILEAIOCTX phAioCtx, uint32_t cAioReqsMax, uint32_t fFlags) RT_NOEXCEPT
{
    (void)cAioReqsMax;
    if (!RT_VALID_PTR(phAioCtx))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTFILEAIOCTX_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    void *pv = RTMemAllocZ(sizeof(RTFILEAIOCTXINTERNAL));
    if (!pv)
        return VERR_NO_MEMORY;
    RTFILEAIOCTXINTERNAL *pCtx = new (pv) RTFILEAIOCTXINTERNAL();
    // With INVALID_HANDLE_VALUE and no existing port this makes a new port tied to no file; files
    // are added by RTFileAioCtxAssociateWithFile.
    pCtx->hPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 0);
    if (!pCtx->hPort)
    {
        pCtx->~RTFILEAIOCTXINTERNAL();
        RTMemFree(pCtx);
        return VERR_NO_MEMORY;
    }
    pCtx->fFlags   = fFlags;
    pCtx->u32Magic = g_uCtxMagic;
    *phAioCtx = pCtx;
    return VINF_SUCCESS;
}

RTDECL(int) RTFileAioCtxDestroy(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT
{
    if (hAioCtx == NIL_RTFILEAIOCTX)
        return VINF_SUCCESS;
    RTFILEAIOCTXINTERNAL *pCtx = rtFileAioCtxValid(hAioCtx);
    if (!pCtx)
        return VERR_INVALID_HANDLE;
    // Requests that have completed but were not collected count as well, so the owner must wait
    // for all of them before destroying the context.
    if (pCtx->cRequests.load(std::memory_order_acquire) != 0)
        return VERR_FILE_AIO_BUSY;
    CloseHandle(pCtx->hPort);
    pCtx->u32Magic = g_uCtxMagicDead;
    pCtx->~RTFILEAIOCTXINTERNAL();
    RTMemFree(pCtx);
    return VINF_SUCCESS;
}

RTDECL(int) RTFileAioCtxAssociateWithFile(RTFILEAIOCTX hAioCtx, RTFILE hFile) RT_NOEXCEPT
{
    RTFILEAIOCTXINTERNAL *pCtx = rtFileAioCtxValid(hAioCtx);
    if (!pCtx)
        return VERR_INVALID_HANDLE;
    // Key 0 marks the file's packets as transfers, apart from the wake-up key. On success the call
    // returns the port it was given, so any other result is a failure. The file must be associated
    // before its requests are submitted, or their completions never reach this port.
    HANDLE const hPort = CreateIoCompletionPort((HANDLE)RTFileToNative(hFile), pCtx->hPort, 0, 1);
    if (hPort != pCtx->hPort)
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}

// Starts the requests in array order and stops at the first that cannot be started. The entries
// must be prepared requests that are not in flight.
RTDECL(int) RTFileAioCtxSubmit(RTFILEAIOCTX hAioCtx, PRTFILEAIOREQ pahReqs, size_t cReqs) RT_NOEXCEPT
{
    RTFILEAIOCTXINTERNAL *pCtx = rtFileAioCtxValid(hAioCtx);
    if (!pCtx)
        return VERR_INVALID_HANDLE;
    if (cReqs == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pahReqs))
        return VERR_INVALID_POINTER;

    for (size_t i = 0; i < cReqs; i++)
    {
        RTFILEAIOREQINTERNAL *pReq = pahReqs[i];
        /* Marked submitted first: the completion may be taken by another thread before the call returns. */
        pReq->enmState.store(g_uStateSubmitted, std::memory_order_release);
        BOOL fOk = FALSE;
        if (pReq->enmOp == g_uOpRead)
            fOk = ReadFile(pReq->hFile, pReq->pvBuf, (DWORD)pReq->cbTransfer, NULL, &pReq->Overlapped);
        else if (pReq->enmOp == g_uOpWrite)
            fOk = WriteFile(pReq->hFile, pReq->pvBuf, (DWORD)pReq->cbTransfer, NULL, &pReq->Overlapped);
        else
            SetLastError(ERROR_INVALID_FUNCTION);
        if (!fOk)
        {
            DWORD const dwErr = GetLastError();
            // A pending transfer and one that succeeded at once are treated alike, since both
            // queue a packet. Any other error means nothing was started and no packet will come,
            // so the request goes back to idle here.
            if (dwErr != ERROR_IO_PENDING)
            {
                int const rc = RTErrConvertFromWin32(dwErr);
                pReq->rcReq = rc;
                pReq->enmState.store(g_uStateIdle, std::memory_order_release);
                // Only the requests before the failing one are counted. If the third of five
                // fails, i is 2: two are in flight, the third holds the error, and the last two
                // were not touched.
                pCtx->cRequests.fetch_add((int32_t)i, std::memory_order_acq_rel);
                return rc;
            }
        }
    }
    pCtx->cRequests.fetch_add((int32_t)cReqs, std::memory_order_acq_rel);
    return VINF_SUCCESS;
}

// Collects completions until cMinReqs have arrived, the time is up or a wake-up comes. *pcReqs is
// set on those failures too, so a caller must handle the returned requests even when the status is
// a timeout or VERR_INTERRUPTED. A failed transfer does not fail the wait; its error is read with
// RTFileAioReqGetRC.
RTDECL(int) RTFileAioCtxWait(RTFILEAIOCTX hAioCtx, size_t cMinReqs, RTMSINTERVAL cMillies, PRTFILEAIOREQ pahReqs,
                             size_t cReqs, uint32_t *pcReqs) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcReqs))
        return VERR_INVALID_POINTER;
    *pcReqs = 0;
    RTFILEAIOCTXINTERNAL *pCtx = rtFileAioCtxValid(hAioCtx);
    if (!pCtx)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pahReqs))
        return VERR_INVALID_POINTER;
    if (cReqs == 0)
        return VERR_INVALID_PARAMETER;
    // The loop stops at cMinReqs, so this check also keeps the writes to pahReqs within cReqs
    // entries.
    if (cReqs < cMinReqs)
        return VERR_OUT_OF_RANGE;
    if (   pCtx->cRequests.load(std::memory_order_acquire) == 0
        && !(pCtx->fFlags & RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS))
        return VERR_FILE_AIO_NO_REQUEST;
    // A minimum of 0 still waits for one completion; a caller that only wants to poll passes a
    // timeout of 0.
    if (cMinReqs == 0)
        cMinReqs = 1;

    int    rc = VINF_SUCCESS;
    size_t cDone = 0;
    // A wake-up that is already pending ends the wait at once, without looking at the port.
    if (!pCtx->fWokenUp.load(std::memory_order_seq_cst))
    {
        while (cDone < cMinReqs)
        {
            uint64_t const nsStart = cMillies != RT_INDEFINITE_WAIT ? RTTimeNanoTS() : 0;
            /* Waiting first, woken-up second: a waker that misses the first flag is seen through the second. */
            pCtx->fWaiting.exchange(1, std::memory_order_seq_cst);
            if (pCtx->fWokenUp.load(std::memory_order_seq_cst))
            {
                pCtx->fWaiting.exchange(0, std::memory_order_seq_cst);
                break;
            }
            DWORD        cbTransferred = 0;
            ULONG_PTR    uKey = 0;
            LPOVERLAPPED pOverlapped = NULL;
            BOOL const   fOk = GetQueuedCompletionStatus(pCtx->hPort, &cbTransferred, &uKey, &pOverlapped, cMillies);
            DWORD const  dwErr = fOk ? ERROR_SUCCESS : GetLastError();
            // From here until the next round a waker posts no packet, so the flag has to be read
            // again after each packet.
            pCtx->fWaiting.exchange(0, std::memory_order_seq_cst);
            // Without an overlapped pointer no packet was taken, so this is a timeout or a failure
            // of the port. A failed transfer also gives FALSE but comes with its pointer, and is
            // handled below as a completion.
            if (!fOk && !pOverlapped)
            {
                rc = RTErrConvertFromWin32(dwErr);
                break;
            }

            bool fStop = false;
            if (uKey == g_uKeyWakeup && !pOverlapped)
                /* A leftover packet of a wake-up that an earlier wait took from the flag is skipped. */
                fStop = pCtx->fWokenUp.load(std::memory_order_seq_cst) != 0;
            else
            {
                RTFILEAIOREQINTERNAL *pReq = (RTFILEAIOREQINTERNAL *)pOverlapped;
                pReq->cbTransferred = cbTransferred;
                if (fOk)
                    pReq->rcReq = VINF_SUCCESS;
                else
                {
                    pReq->rcReq = RTErrConvertFromWin32(dwErr);
                    if (pReq->rcReq == VERR_UNRESOLVED_ERROR)
                    {
                        PRTLOGGER pLogger = RTLogRelGetDefaultInstanceEx(RT_MAKE_U32(RTLOGGRPFLAGS_LEVEL_1,
                                                                                     LOG_GROUP_RT_DIR));
                        if (pLogger)
                            RTLogLoggerEx(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_RT_DIR,
                                          "AIO/win: Request %#p returned rc=%Rrc (native %u\n)",
                                          pReq, pReq->rcReq, dwErr);
                    }
                }
                // Stored after the results, because from this moment another thread may read,
                // prepare or destroy the request.
                pReq->enmState.store(g_uStateIdle, std::memory_order_release);
                pahReqs[cDone++] = pReq;
                fStop = pCtx->fWokenUp.load(std::memory_order_seq_cst) != 0;
            }
            if (cMillies != RT_INDEFINITE_WAIT)
            {
                // The start time is taken anew each round, so only this round's time is
                // subtracted: with 100 ms left and a packet after 30.6 ms, 70 ms remain. At 0 the
                // next round only takes what is already queued.
                uint64_t const cMsElapsed = (RTTimeNanoTS() - nsStart) / RT_NS_1MS;
                cMillies = cMsElapsed >= cMillies ? 0 : cMillies - (RTMSINTERVAL)cMsElapsed;
            }
            if (fStop)
                break;
        }
    }

    *pcReqs = (uint32_t)cDone;
    pCtx->cRequests.fetch_sub((int32_t)cDone, std::memory_order_acq_rel);
    // The wake-up is used up here, and an earlier error such as a timeout takes precedence over
    // VERR_INTERRUPTED. Requests already collected are still returned with it.
    if (pCtx->fWokenUp.exchange(0, std::memory_order_seq_cst) && RT_SUCCESS(rc))
        rc = VERR_INTERRUPTED;
    return rc;
}

// Makes the current wait return, or the next one if no thread is waiting.
RTDECL(int) RTFileAioCtxWakeup(RTFILEAIOCTX hAioCtx) RT_NOEXCEPT
{
    RTFILEAIOCTXINTERNAL *pCtx = rtFileAioCtxValid(hAioCtx);
    if (!pCtx)
        return VERR_INVALID_HANDLE;
    // If the flag was already set, an earlier wake-up is still pending and a second packet is not
    // needed. If nobody waits, the flag alone is enough.
    if (   pCtx->fWokenUp.exchange(1, std::memory_order_seq_cst)
        || !pCtx->fWaiting.load(std::memory_order_seq_cst))
        return VINF_SUCCESS;
    if (!PostQueuedCompletionStatus(pCtx->hPort, 0, g_uKeyWakeup, NULL))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}
