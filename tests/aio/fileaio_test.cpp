/*
 * Tests of asynchronous file I/O: limits, request states, submits whose
 * middle request fails, context waits (minimum above the array, no request,
 * time-out, wake-ups before and racing a wait), reads and writes through the
 * context's completion port, and the port rules of the platform layer
 * (one port per handle, time-outs, sector alignment of unbuffered files).
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <windows.h>
#include <platform/faultinject.h>

#include "../file/file-testdir.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test an empty file opened for asynchronous I/O and a context tied to it. The file is
// cached, so these tests may use any offset, length and address. The context is made without
// flags: a wait with nothing outstanding fails at once with VERR_FILE_AIO_NO_REQUEST.
class FileAio : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("aio.bin");
        ASSERT_EQ(RTFileOpen(&m_hFile, m_strFile.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE
                             | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_ASYNC_IO), VINF_SUCCESS);
        ASSERT_EQ(RTFileAioCtxCreate(&m_hCtx, 64, 0), VINF_SUCCESS);
        ASSERT_EQ(RTFileAioCtxAssociateWithFile(m_hCtx, m_hFile), VINF_SUCCESS);
    }
    // A context with a submitted request refuses to be destroyed with VERR_FILE_AIO_BUSY, so a
    // test has to collect what it submitted before it ends.
    void TearDown() override
    {
        EXPECT_EQ(RTFileAioCtxDestroy(m_hCtx), VINF_SUCCESS);
        EXPECT_EQ(RTFileClose(m_hFile), VINF_SUCCESS);
    }

    FileTestDir     m_Dir;
    std::string     m_strFile;
    RTFILE          m_hFile = NIL_RTFILE;
    RTFILEAIOCTX    m_hCtx = NIL_RTFILEAIOCTX;
};

// Walks through the answers to bad arguments for limits, contexts and requests, without doing any
// transfer.
TEST(FileAioBasics, LimitsAndArguments)
{
    // Starts with values that differ from the expected ones, so the checks below prove that both
    // fields were written.
    RTFILEAIOLIMITS Limits = { 1, 1 };
    EXPECT_EQ(RTFileAioGetLimits(&Limits), VINF_SUCCESS);
    EXPECT_EQ(Limits.cReqsOutstandingMax, UINT32_MAX);
    EXPECT_EQ(Limits.cbBufferAlignment, 0u);
    EXPECT_EQ(RTFileAioGetLimits(nullptr), VERR_INVALID_POINTER);

    RTFILEAIOCTX hCtx;
    EXPECT_EQ(RTFileAioCtxCreate(nullptr, 1, 0), VERR_INVALID_POINTER);
    // A flag value of 2 is refused.
    EXPECT_EQ(RTFileAioCtxCreate(&hCtx, 1, 2), VERR_INVALID_PARAMETER);
    /* No completion port: out of memory, whatever the system's reason. */
    platFaultInject("CreateIoCompletionPort", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTFileAioCtxCreate(&hCtx, 1, 0), VERR_NO_MEMORY);
    // Must come before the next creation, which needs a working completion port.
    platFaultReset();
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx, 1, RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS), VINF_SUCCESS);
    // The context was created for one request, yet reports no limit.
    EXPECT_EQ(RTFileAioCtxGetMaxReqCount(hCtx), UINT32_MAX);
    RTFILEAIOREQ ahReqs[2];
    // Set to 7 so that the first wait shows the count being cleared even when the call fails.
    uint32_t     cDone = 7;
    // A minimum of 2 can't fit an array of 1, so this fails without waiting; an empty array and a
    // missing count have their own statuses below.
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 2, 0, ahReqs, 1, &cDone), VERR_OUT_OF_RANGE);
    EXPECT_EQ(cDone, 0u);
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, 0, ahReqs, 0, &cDone), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, 0, ahReqs, 1, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTFileAioCtxSubmit(hCtx, ahReqs, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileAioCtxSubmit(nullptr, ahReqs, 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileAioCtxWakeup(nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);
    // Destroying the nil handle succeeds, for contexts as for requests further down, so clean-up
    // code needs no test for it.
    EXPECT_EQ(RTFileAioCtxDestroy(NIL_RTFILEAIOCTX), VINF_SUCCESS);

    RTFILEAIOREQ hReq;
    ASSERT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    size_t cb = 99;
    // A request that was never submitted reads as successful with no bytes moved. Cancelling is
    // what tells the difference, with VERR_FILE_AIO_NOT_SUBMITTED.
    EXPECT_EQ(RTFileAioReqGetRC(hReq, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTFileAioReqCancel(hReq), VERR_FILE_AIO_NOT_SUBMITTED);
    // A nil file is caught first; with any other value, even one that is no open file, the flush
    // is refused as unsupported.
    EXPECT_EQ(RTFileAioReqPrepareFlush(hReq, NIL_RTFILE, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileAioReqPrepareFlush(hReq, (RTFILE)0x1234, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTFileAioReqGetUser(nullptr), nullptr);
    EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioReqDestroy(NIL_RTFILEAIOREQ), VINF_SUCCESS);
    // Neither nil nor a request; it has to be answered with a status as well.
    EXPECT_EQ(RTFileAioReqCancel((RTFILEAIOREQ)(uintptr_t)16), VERR_INVALID_HANDLE);
}

// Covers waits that no transfer ends: the refusal on an idle context, the time-out and wake-ups.
TEST(FileAioBasics, ContextWaits)
{
    RTFILEAIOREQ ahReqs[4];
    uint32_t     cDone = 0;

    /* Without the flag an empty context has nothing to wait for. */
    RTFILEAIOCTX hCtx;
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx, 4, 0), VINF_SUCCESS);
    // Comes back at once in spite of the unlimited wait, as nothing could ever end it.
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, RT_INDEFINITE_WAIT, ahReqs, 4, &cDone), VERR_FILE_AIO_NO_REQUEST);
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);

    /* With it the wait times out... */
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx, 4, RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS), VINF_SUCCESS);
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, 100, ahReqs, 4, &cDone), VERR_TIMEOUT);
    // Allows 10 ms less than the 100 asked for, so that coarse clocks don't fail the test.
    EXPECT_GE(RTTimeMilliTS() - msStart, 90u);
    EXPECT_EQ(cDone, 0u);

    /* ...a wake-up before the wait makes it return at once, once... */
    EXPECT_EQ(RTFileAioCtxWakeup(hCtx), VINF_SUCCESS);
    // A second wake-up before any wait adds nothing: the first wait below is interrupted, and the
    // next one runs into its time-out.
    EXPECT_EQ(RTFileAioCtxWakeup(hCtx), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, RT_INDEFINITE_WAIT, ahReqs, 4, &cDone), VERR_INTERRUPTED);
    EXPECT_EQ(cDone, 0u);
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, 20, ahReqs, 4, &cDone), VERR_TIMEOUT);

    /* ...and one from another thread ends a wait without limit. */
    std::thread Waker([hCtx] { RTThreadSleep(50); EXPECT_EQ(RTFileAioCtxWakeup(hCtx), VINF_SUCCESS); });
    // The 50 ms delay lets this wait start before the wake-up. Should the thread be quicker, the
    // wake-up is kept and the result is the same.
    EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, RT_INDEFINITE_WAIT, ahReqs, 4, &cDone), VERR_INTERRUPTED);
    // Joined before the context is destroyed, because the thread uses it.
    Waker.join();
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);
}

// Starts a wait and a wake-up at nearly the same moment, over and over, to show that the wake-up
// is seen whichever comes first.
TEST(FileAioBasics, WakeupsRacingAWaitNeverHang)
{
    RTFILEAIOCTX hCtx;
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx, 4, RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS), VINF_SUCCESS);
    for (unsigned i = 0; i < 300; i++)
    {
        // Holds the thread in a spin until the waiter is about to call, so that the time taken to
        // start a thread doesn't decide the race.
        std::atomic<bool> fGo{false};
        std::thread Waker([&] {
            while (!fGo.load())
                ;
            // Odd rounds give up the processor first, which shifts the wake-up and varies the
            // order of the two calls.
            if (i & 1)
                std::this_thread::yield();
            EXPECT_EQ(RTFileAioCtxWakeup(hCtx), VINF_SUCCESS);
        });
        RTFILEAIOREQ ahReqs[1];
        uint32_t     cDone = 0;
        fGo.store(true);
        /* A lost wake-up shows as a time-out here instead of a hang. */
        int rc = RTFileAioCtxWait(hCtx, 1, 10000, ahReqs, 1, &cDone);
        // Has to come before the assertion: leaving the function with a joinable std::thread would
        // end the process, and the thread refers to variables of this round.
        Waker.join();
        ASSERT_EQ(rc, VERR_INTERRUPTED) << "round " << i;
        EXPECT_EQ(cDone, 0u);
    }
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);
}

// A Windows file handle can be tied to one completion port for its lifetime, and the context layer
// passes that rule on as a status.
TEST(FileAioBasics, SecondPortForOneHandleIsRefused)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, Dir.file("f").c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE
                         | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_ASYNC_IO), VINF_SUCCESS);
    RTFILEAIOCTX hCtx1, hCtx2;
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx1, 4, 0), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx2, 4, 0), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioCtxAssociateWithFile(hCtx1, hFile), VINF_SUCCESS);
    // A valid handle that already has a port gives VERR_INVALID_PARAMETER, and a value that is no
    // handle gives VERR_INVALID_HANDLE, so the two cases can be told apart.
    EXPECT_EQ(RTFileAioCtxAssociateWithFile(hCtx2, hFile), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileAioCtxAssociateWithFile(hCtx2, (RTFILE)0x4444), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx1), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx2), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

// Uses the port functions directly, below the context layer, to check the time-out and the packets
// that carry no I/O.
TEST(FileAioBasics, PortTimeoutAndPostedPackets)
{
    HANDLE hPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 0);
    ASSERT_NE(hPort, (HANDLE)NULL);
    DWORD        cb = 1;
    ULONG_PTR    uKey = 1;
    // Any non-null value will do: the failed call must set it to null, which is how a time-out is
    // told from a failed transfer that was dequeued.
    LPOVERLAPPED pOv = (LPOVERLAPPED)&cb;
    // Cleared so that WAIT_TIMEOUT below can't be left over from an earlier call.
    SetLastError(0);
    EXPECT_FALSE(GetQueuedCompletionStatus(hPort, &cb, &uKey, &pOv, 10));
    EXPECT_EQ(pOv, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)WAIT_TIMEOUT);

    OVERLAPPED Ov = {};
    EXPECT_TRUE(PostQueuedCompletionStatus(hPort, 5, 7, &Ov));
    // A packet may carry no OVERLAPPED. It still dequeues with TRUE, unlike a time-out, which also
    // leaves the pointer null.
    EXPECT_TRUE(PostQueuedCompletionStatus(hPort, 6, 8, NULL));
    EXPECT_TRUE(GetQueuedCompletionStatus(hPort, &cb, &uKey, &pOv, INFINITE));
    EXPECT_EQ(cb, 5u);
    EXPECT_EQ(uKey, 7u);
    EXPECT_EQ(pOv, &Ov);
    // The packets come out in the order they were posted. A time-out of 0 is enough here, as the
    // second one is already queued.
    EXPECT_TRUE(GetQueuedCompletionStatus(hPort, &cb, &uKey, &pOv, 0));
    EXPECT_EQ(uKey, 8u);
    EXPECT_EQ(pOv, nullptr);
    EXPECT_TRUE(CloseHandle(hPort));
    // The value 4 names no port, so nothing can be tied to it; below, the closed port takes no
    // more packets.
    EXPECT_EQ(CreateIoCompletionPort(INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)4, 0, 0), (HANDLE)NULL);
    EXPECT_FALSE(PostQueuedCompletionStatus(hPort, 0, 0, NULL));
}

// Writes three blocks, collects them in two waits, then uses the same requests again to read the
// blocks back.
TEST_F(FileAio, WritesAndReadsThroughThePort)
{
    std::vector<uint8_t> abOut(3 * 4096);
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i * 7 + 3);
    RTFILEAIOREQ ahReqs[3];
    for (unsigned i = 0; i < 3; i++)
    {
        ASSERT_EQ(RTFileAioReqCreate(&ahReqs[i]), VINF_SUCCESS);
        // Prepared from the last block to the first: request 0 writes at 8192 with user value 1,
        // and request 2 at offset 0 with user value 3. The first write therefore goes past the end
        // of the empty file.
        ASSERT_EQ(RTFileAioReqPrepareWrite(ahReqs[i], m_hFile, (RTFOFF)(2 - i) * 4096, &abOut[(2 - i) * 4096], 4096,
                                           (void *)(uintptr_t)(i + 1)), VINF_SUCCESS);
    }
    ASSERT_EQ(RTFileAioCtxSubmit(m_hCtx, ahReqs, 3), VINF_SUCCESS);
    RTFILEAIOREQ ahDone[8];
    uint32_t     cDone = 0;
    /* Minimum 1 with room for 8: one at a time. */
    ASSERT_EQ(RTFileAioCtxWait(m_hCtx, 1, RT_INDEFINITE_WAIT, ahDone, 8, &cDone), VINF_SUCCESS);
    EXPECT_EQ(cDone, 1u);
    // Appends after the first completion. The count is that of this call alone, so it is 2 and not
    // 3.
    ASSERT_EQ(RTFileAioCtxWait(m_hCtx, 2, RT_INDEFINITE_WAIT, &ahDone[1], 7, &cDone), VINF_SUCCESS);
    EXPECT_EQ(cDone, 2u);
    // One bit per user value, so the order of completion doesn't matter. Values 1, 2 and 3 give 2
    // + 4 + 8 = 0xe; a request handed over twice would leave a bit unset.
    uintptr_t fSeen = 0;
    for (unsigned i = 0; i < 3; i++)
    {
        size_t cb = 0;
        EXPECT_EQ(RTFileAioReqGetRC(ahDone[i], &cb), VINF_SUCCESS);
        EXPECT_EQ(cb, 4096u);
        fSeen |= (uintptr_t)1 << (uintptr_t)RTFileAioReqGetUser(ahDone[i]);
    }
    EXPECT_EQ(fSeen, 0xeu);

    std::vector<uint8_t> abIn(abOut.size(), 0);
    // Collected requests may be prepared again without being created anew; before collection this
    // would fail with VERR_FILE_AIO_IN_PROGRESS.
    for (unsigned i = 0; i < 3; i++)
        ASSERT_EQ(RTFileAioReqPrepareRead(ahReqs[i], m_hFile, (RTFOFF)i * 4096, &abIn[i * 4096], 4096, nullptr),
                  VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(m_hCtx, ahReqs, 3), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxWait(m_hCtx, 3, 10000, ahDone, 3, &cDone), VINF_SUCCESS);
    EXPECT_EQ(cDone, 3u);
    EXPECT_EQ(abIn, abOut);
    // Allowed because the wait above collected all three; a submitted request can't be destroyed.
    for (auto hReq : ahReqs)
        EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
}

TEST_F(FileAio, TimeOutAfterSomeCompletionsHandsThemOver)
{
    /* Minimum 2 with only one request: the one completion comes back with the time-out. */
    uint8_t abBuf[512] = { 4, 5, 6 };
    RTFILEAIOREQ hReq;
    ASSERT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(hReq, m_hFile, 0, abBuf, sizeof(abBuf), nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxSubmit(m_hCtx, &hReq, 1), VINF_SUCCESS);
    RTFILEAIOREQ ahDone[2] = { NIL_RTFILEAIOREQ, NIL_RTFILEAIOREQ };
    uint32_t     cDone = 0;
    uint64_t const msStart = RTTimeMilliTS();
    // The minimum of 2 can't be reached, so the wait lasts its 50 ms. The count is valid with
    // VERR_TIMEOUT too, and a caller that ignored it would lose the completion.
    EXPECT_EQ(RTFileAioCtxWait(m_hCtx, 2, 50, ahDone, 2, &cDone), VERR_TIMEOUT);
    EXPECT_GE(RTTimeMilliTS() - msStart, 40u);
    EXPECT_EQ(cDone, 1u);
    EXPECT_EQ(ahDone[0], hReq);
    size_t cb = 0;
    // The time-out belongs to the wait; the request itself succeeded with all 512 bytes.
    EXPECT_EQ(RTFileAioReqGetRC(hReq, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, sizeof(abBuf));
    /* It is no longer outstanding. */
    EXPECT_EQ(RTFileAioCtxWait(m_hCtx, 1, 0, ahDone, 2, &cDone), VERR_FILE_AIO_NO_REQUEST);
    EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
}

// Follows one request from preparing to collecting, and checks which operations are refused in
// between.
TEST_F(FileAio, StatesOfASubmittedRequest)
{
    uint8_t abBuf[512] = { 1, 2, 3 };
    RTFILEAIOREQ hReq;
    ASSERT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(hReq, m_hFile, 0, abBuf, sizeof(abBuf), abBuf), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioReqGetUser(hReq), abBuf);
    ASSERT_EQ(RTFileAioCtxSubmit(m_hCtx, &hReq, 1), VINF_SUCCESS);
    /* Submitted until a wait collects it, although the transfer itself is done. */
    EXPECT_EQ(RTFileAioReqGetRC(hReq, nullptr), VERR_FILE_AIO_IN_PROGRESS);
    // Until it is collected, the request can be neither destroyed nor prepared again, as its
    // completion has yet to be handed over.
    EXPECT_EQ(RTFileAioReqDestroy(hReq), VERR_FILE_AIO_IN_PROGRESS);
    EXPECT_EQ(RTFileAioReqPrepareRead(hReq, m_hFile, 0, abBuf, 1, nullptr), VERR_FILE_AIO_IN_PROGRESS);
    EXPECT_EQ(RTFileAioReqPrepareFlush(hReq, m_hFile, nullptr), VERR_FILE_AIO_IN_PROGRESS);
    // Too late to cancel: the status says that the transfer has finished, not that the request was
    // collected.
    EXPECT_EQ(RTFileAioReqCancel(hReq), VERR_FILE_AIO_COMPLETED);
    // The outstanding request keeps the context alive; the fixture's TearDown can destroy it
    // because the wait below collects the request.
    EXPECT_EQ(RTFileAioCtxDestroy(m_hCtx), VERR_FILE_AIO_BUSY);
    RTFILEAIOREQ hDone;
    uint32_t     cDone = 0;
    ASSERT_EQ(RTFileAioCtxWait(m_hCtx, 1, 10000, &hDone, 1, &cDone), VINF_SUCCESS);
    EXPECT_EQ(hDone, hReq);
    size_t cb = 0;
    // Collecting ends the submitted state: the result can now be read and the request destroyed.
    EXPECT_EQ(RTFileAioReqGetRC(hReq, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, sizeof(abBuf));
    EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
}

TEST_F(FileAio, SubmitWhoseMiddleRequestFails)
{
    /* The middle request writes to a handle opened for reading only. */
    RTFILE hReadOnly;
    ASSERT_EQ(RTFileOpen(&hReadOnly, m_strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_OPEN_CREATE
                         | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_ASYNC_IO), VINF_SUCCESS);
    uint8_t abBuf[64] = { 9 };
    RTFILEAIOREQ ahReqs[3];
    for (auto &hReq : ahReqs)
        ASSERT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(ahReqs[0], m_hFile, 0, abBuf, sizeof(abBuf), nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(ahReqs[1], hReadOnly, 64, abBuf, sizeof(abBuf), nullptr), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioReqPrepareWrite(ahReqs[2], m_hFile, 128, abBuf, sizeof(abBuf), nullptr), VINF_SUCCESS);
    // Submitting stops at the first failure and returns its status. Requests before it stay in
    // flight, those after it are never started, so the caller has to check them one by one.
    EXPECT_EQ(RTFileAioCtxSubmit(m_hCtx, ahReqs, 3), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTFileAioReqGetRC(ahReqs[1], nullptr), VERR_ACCESS_DENIED);
    // Starts at 1 so that the 0 read back is known to come from the call.
    size_t cb = 1;
    EXPECT_EQ(RTFileAioReqGetRC(ahReqs[2], &cb), VINF_SUCCESS);    /* untouched */
    EXPECT_EQ(cb, 0u);
    uint64_t cbFile = 0;
    EXPECT_EQ(RTFileQuerySize(m_strFile.c_str(), &cbFile), VINF_SUCCESS);
    // Bytes 0 to 63 come from the first request. Had the second written, the size would be 128,
    // and with the third it would be 192.
    EXPECT_EQ(cbFile, 64u);

    /* One outstanding request: the first. */
    RTFILEAIOREQ ahDone[3];
    uint32_t     cDone = 0;
    ASSERT_EQ(RTFileAioCtxWait(m_hCtx, 1, 10000, ahDone, 3, &cDone), VINF_SUCCESS);
    EXPECT_EQ(cDone, 1u);
    EXPECT_EQ(ahDone[0], ahReqs[0]);
    // Neither the failed request nor the one never started counts as outstanding, so there is
    // nothing left to wait for.
    EXPECT_EQ(RTFileAioCtxWait(m_hCtx, 1, 0, ahDone, 3, &cDone), VERR_FILE_AIO_NO_REQUEST);
    // None of the three is in the submitted state any more, so all can be destroyed, whatever
    // became of them.
    for (auto hReq : ahReqs)
        EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hReadOnly), VINF_SUCCESS);
}

// Breaks one alignment rule at a time on an unbuffered file and checks that the refusal comes from
// the submit.
TEST(FileAioBasics, UnbufferedFilesNeedSectorAlignment)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, Dir.file("nc").c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE
                         | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_ASYNC_IO | RTFILE_OPEN_NO_CACHE), VINF_SUCCESS);
    RTFILEAIOCTX hCtx;
    // The flag lets the loop wait on an idle context: VERR_TIMEOUT then shows that the port was
    // looked at and found empty, where VERR_FILE_AIO_NO_REQUEST would come without a look.
    ASSERT_EQ(RTFileAioCtxCreate(&hCtx, 4, RTFILEAIOCTX_FLAGS_WAIT_WITHOUT_PENDING_REQUESTS), VINF_SUCCESS);
    ASSERT_EQ(RTFileAioCtxAssociateWithFile(hCtx, hFile), VINF_SUCCESS);
    void *pvBuf = nullptr;
    // The base address is aligned, so offBuf alone decides whether a case has a misaligned buffer.
    ASSERT_EQ(posix_memalign(&pvBuf, 4096, 8192), 0);
    uint8_t *pb = (uint8_t *)pvBuf;
    memset(pb, 0x5a, 8192);

    // Two valid cases come first, the second at offset 512 with two sectors. Then the offset
    // (100), the length (100) and the address (8 past the base) are wrong in turn, with the other
    // two values valid.
    struct { RTFOFF off; size_t offBuf; size_t cb; int rc; } const s_aCases[] =
    {
        { 0,    0,   512,  VINF_SUCCESS },
        { 512,  0,   1024, VINF_SUCCESS },
        { 100,  0,   512,  VERR_INVALID_PARAMETER },
        { 0,    0,   100,  VERR_INVALID_PARAMETER },
        { 0,    8,   512,  VERR_INVALID_PARAMETER },
    };
    RTFILEAIOREQ hReq;
    ASSERT_EQ(RTFileAioReqCreate(&hReq), VINF_SUCCESS);
    for (auto const &Case : s_aCases)
    {
        // Preparing does not check the alignment and succeeds in all cases.
        ASSERT_EQ(RTFileAioReqPrepareWrite(hReq, hFile, Case.off, pb + Case.offBuf, Case.cb, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTFileAioCtxSubmit(hCtx, &hReq, 1), Case.rc) << Case.off << " " << Case.offBuf << " " << Case.cb;
        if (Case.rc == VINF_SUCCESS)
        {
            RTFILEAIOREQ hDone;
            uint32_t     cDone = 0;
            // Needed before the next round, which prepares the same request again and would
            // otherwise find it in progress.
            ASSERT_EQ(RTFileAioCtxWait(hCtx, 1, 10000, &hDone, 1, &cDone), VINF_SUCCESS);
        }
        else
        {
            /* An immediate failure queues nothing. */
            RTFILEAIOREQ hDone;
            uint32_t     cDone = 0;
            EXPECT_EQ(RTFileAioCtxWait(hCtx, 1, 0, &hDone, 1, &cDone), VERR_TIMEOUT);
        }
    }
    // Works after the refused cases as well, since a failed submit doesn't leave the request in
    // the submitted state.
    EXPECT_EQ(RTFileAioReqDestroy(hReq), VINF_SUCCESS);
    EXPECT_EQ(RTFileAioCtxDestroy(hCtx), VINF_SUCCESS);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
    free(pvBuf);
}

} /* anonymous namespace */
