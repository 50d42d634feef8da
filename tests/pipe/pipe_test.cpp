/*
 * Tests of pipes: creating and closing pairs, non-blocking reads and writes
 * (the bounce buffer and its completion), blocking transfers between threads,
 * broken pipes both ways, select, access by the wrong end, readable bytes and
 * object information, wrapping native handles, and the poll-set hooks.
 */
#include <gtest/gtest.h>

#include <nelk/pipe.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/fs.h>
#include <nelk/initterm.h>
#include <nelk/process.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "r3/pipe-internal.h"
#include "test-toolchain.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a fresh pair. TearDown closes both ends whatever the test did, which works
// because closing NIL_RTPIPE succeeds; a test that closes an end early must therefore go through
// closeRead or closeWrite.
class Pipe : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    void SetUp() override
    {
        ASSERT_EQ(RTPipeCreate(&m_hRead, &m_hWrite, 0), VINF_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(RTPipeClose(m_hRead), VINF_SUCCESS);
        EXPECT_EQ(RTPipeClose(m_hWrite), VINF_SUCCESS);
    }
    // Resetting the member matters as much as the close: with the old value left in place TearDown
    // would close a released handle.
    void closeRead()  { EXPECT_EQ(RTPipeClose(m_hRead), VINF_SUCCESS);  m_hRead  = NIL_RTPIPE; }
    void closeWrite() { EXPECT_EQ(RTPipeClose(m_hWrite), VINF_SUCCESS); m_hWrite = NIL_RTPIPE; }

    RTPIPE m_hRead  = NIL_RTPIPE;
    RTPIPE m_hWrite = NIL_RTPIPE;
};

/** A simple running checksum (order sensitive). */
uint64_t checksum(uint64_t uSum, const uint8_t *pb, size_t cb)
{
    // The sum so far goes in and comes out, so the result depends on the byte stream only and not
    // on how it is cut into chunks. That lets a writer and a reader with different chunk sizes
    // compare their sums.
    for (size_t i = 0; i < cb; i++)
        uSum = (uSum ^ pb[i]) * UINT64_C(0x100000001b3);
    return uSum;
}

// These tests run without the fixture and its SetUpTestSuite, so they initialize the runtime
// themselves.
TEST(PipeCreate, ArgumentsNilAndDoubleClose)
{
    RTR3InitExeNoArguments(0);
    RTPIPE hRead = NIL_RTPIPE, hWrite = NIL_RTPIPE;
    EXPECT_EQ(RTPipeCreate(nullptr, &hWrite, 0), VERR_INVALID_POINTER);
    // Address 16 is not null but cannot be written either; both kinds of bad output pointer give
    // the same status.
    EXPECT_EQ(RTPipeCreate(&hRead, (PRTPIPE)(uintptr_t)16, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, 4), VERR_INVALID_PARAMETER);
    // None of the refused calls may have stored a handle.
    EXPECT_EQ(hRead, NIL_RTPIPE);
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, RTPIPE_C_INHERIT_READ | RTPIPE_C_INHERIT_WRITE), VINF_SUCCESS);
    EXPECT_NE(RTPipeToNative(hRead), -1);
    EXPECT_NE(RTPipeToNative(hRead), RTPipeToNative(hWrite));
    DWORD fFlags = 0;
    EXPECT_TRUE(GetHandleInformation((HANDLE)RTPipeToNative(hWrite), &fFlags));
    EXPECT_EQ(fFlags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // Closing nothing is a success, so cleanup code needs no test of its own. A bad pointer is an
    // invalid parameter here, whereas the select and query calls report it as an invalid handle.
    EXPECT_EQ(RTPipeClose(NIL_RTPIPE), VINF_SUCCESS);
    EXPECT_EQ(RTPipeClose((RTPIPE)(uintptr_t)0x10), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPipeToNative(NIL_RTPIPE), -1);
    EXPECT_EQ(RTPipeClose(hRead), VINF_SUCCESS);
    EXPECT_EQ(RTPipeClose(hWrite), VINF_SUCCESS);
#if !defined(KIVORT_TEST_ASAN) && !defined(KIVORT_TEST_TSAN)
    /* The record is gone; what is left of it carries the dead magic.  Reading it
     * is a use after free, which the sanitizers rightly stop on, so only normal
     * builds look. */
    EXPECT_EQ(RTPipeClose(hRead), VERR_INVALID_HANDLE);
#endif
}

TEST(PipeCreate, PairsGetDistinctNamesAndSkipForeignOnes)
{
    RTR3InitExeNoArguments(0);
    /* Take the next two names ourselves, one of them as first instance. */
    uint32_t const uNext = g_uRtPipeNameCounter;
    // Pipe names are made of the process id and a counter that is raised before use, so the next
    // two names are built from the current value plus 1 and plus 2. The test depends on this
    // format: if it changes, the names no longer collide and the counter check below fails.
    std::string const strName1 = "\\\\.\\pipe\\nelk-pipe-" + std::to_string(RTProcSelf()) + "-" + std::to_string(uNext + 1);
    std::string const strName2 = "\\\\.\\pipe\\nelk-pipe-" + std::to_string(RTProcSelf()) + "-" + std::to_string(uNext + 2);
    HANDLE hForeign1 = CreateNamedPipeA(strName1.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE, 0, 1,
                                        4096, 4096, 0, nullptr);
    HANDLE hForeign2 = CreateNamedPipeA(strName2.c_str(), PIPE_ACCESS_INBOUND, 0, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(hForeign1, INVALID_HANDLE_VALUE);
    ASSERT_NE(hForeign2, INVALID_HANDLE_VALUE);

    RTPIPE hRead1, hWrite1, hRead2, hWrite2;
    ASSERT_EQ(RTPipeCreate(&hRead1, &hWrite1, 0), VINF_SUCCESS);
    // Names 1 and 2 are taken, so the first pair ends up with the third and the counter has moved
    // by 3. The foreign handles must stay open until here, or the names would be free again.
    EXPECT_EQ(g_uRtPipeNameCounter, uNext + 3);
    ASSERT_EQ(RTPipeCreate(&hRead2, &hWrite2, 0), VINF_SUCCESS);
    size_t cb = 0;
    // A byte written to the first pair must appear there and not in the second, which shows that
    // the two pairs do not share a pipe.
    EXPECT_EQ(RTPipeWriteBlocking(hWrite1, "1", 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTPipeQueryReadable(hRead2, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(RTPipeQueryReadable(hRead1, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 1u);
    for (RTPIPE h : { hRead1, hWrite1, hRead2, hWrite2 })
        EXPECT_EQ(RTPipeClose(h), VINF_SUCCESS);
    CloseHandle(hForeign1);
    CloseHandle(hForeign2);
}

TEST_F(Pipe, NonBlockingReadOfEmptyPipe)
{
    char ab[16];
    // The odd start value shows that the count is really set to 0 when nothing could be read.
    size_t cbRead = 99;
    // An empty pipe is no failure for a non-blocking read: the status is informational, so callers
    // must look at the count or at the exact status and not just for success.
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cbRead), VINF_TRY_AGAIN);
    EXPECT_EQ(cbRead, 0u);
    // A read of 0 bytes succeeds at once, even though the pipe is empty.
    EXPECT_EQ(RTPipeRead(m_hRead, ab, 0, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(RTPipeWrite(m_hWrite, "abc", 3, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 3u);
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(std::string(ab, cbRead), "abc");
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cbRead), VINF_TRY_AGAIN);
    // The count is required here, since a non-blocking read may return fewer bytes than asked for
    // and the caller could not tell. The blocking calls accept null.
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), nullptr), VERR_INVALID_POINTER);
}

TEST_F(Pipe, NonBlockingWriteKeepsOrder)
{
    std::vector<uint8_t> abOut(100 * 1024);
    // Mixing in the higher bits of the index keeps the pattern from repeating every 256 bytes, so
    // blocks that were swapped or sent twice are noticed.
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i ^ (i >> 8) ^ (i >> 16));

    /* The first call takes 64 KiB; the rest goes into the bounce buffer while the pipe is full. */
    size_t cbWritten = 0;
    EXPECT_EQ(RTPipeWrite(m_hWrite, abOut.data(), abOut.size(), &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 64u * 1024u);
    size_t offOut = cbWritten;
    // The remaining 102400 - 65536 = 36864 bytes are reported as written although the reader has
    // taken nothing yet. From here on they live in the write end's buffer, and the caller's memory
    // is no longer needed.
    EXPECT_EQ(RTPipeWrite(m_hWrite, &abOut[offOut], abOut.size() - offOut, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, abOut.size() - offOut);
    offOut += cbWritten;
    /* That one is still in flight: nothing more is taken. */
    EXPECT_EQ(RTPipeWrite(m_hWrite, "z", 1, &cbWritten), VINF_TRY_AGAIN);
    EXPECT_EQ(cbWritten, 0u);
    // Select agrees with the refused write: with a bounce write pending the end is not writable.
    EXPECT_EQ(RTPipeSelectOne(m_hWrite, 0), VERR_TIMEOUT);

    std::vector<uint8_t> abIn(abOut.size());
    size_t cbRead = 0;
    // Reading the full amount empties the pipe and makes room for the pending write to finish, so
    // both parts must arrive complete and in order.
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, abIn.data(), abIn.size(), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, abIn.size());
    EXPECT_TRUE(abIn == abOut);
    /* Drained: the in-flight write is finished and a new one is taken. */
    EXPECT_EQ(RTPipeSelectOne(m_hWrite, 1000), VINF_SUCCESS);
    EXPECT_EQ(RTPipeWrite(m_hWrite, "z", 1, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 1u);
    char ch = 0;
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, &ch, 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ch, 'z');
    EXPECT_EQ(RTPipeFlush(m_hWrite), VINF_SUCCESS);
}

TEST_F(Pipe, BlockingWriteWaitsForBounceWrite)
{
    // The 200 KiB go out in three parts: 64 fill the pipe, 64 wait in the bounce buffer and the
    // last 72 are sent by the blocking write. That one must queue behind the pending write, or the
    // data would arrive out of order.
    std::vector<uint8_t> abOut(200 * 1024);
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i * 13 + (i >> 10));
    size_t cbWritten = 0;
    ASSERT_EQ(RTPipeWrite(m_hWrite, abOut.data(), 64 * 1024, &cbWritten), VINF_SUCCESS);
    ASSERT_EQ(RTPipeWrite(m_hWrite, &abOut[64 * 1024], 64 * 1024, &cbWritten), VINF_SUCCESS);
    ASSERT_EQ(cbWritten, 64u * 1024u);
    std::vector<uint8_t> abIn(abOut.size());
    // The reader needs its own thread: the pipe is full, so the blocking write below cannot go on
    // until somebody drains it.
    std::thread Reader([&]() {
        size_t cbRead = 0;
        EXPECT_EQ(RTPipeReadBlocking(m_hRead, abIn.data(), abIn.size(), &cbRead), VINF_SUCCESS);
    });
    EXPECT_EQ(RTPipeWriteBlocking(m_hWrite, &abOut[128 * 1024], abOut.size() - 128 * 1024, nullptr), VINF_SUCCESS);
    Reader.join();
    EXPECT_TRUE(abIn == abOut);
}

TEST_F(Pipe, CloseDeliversWriteInFlight)
{
    // The extra 1000 bytes are what does not fit once the pipe holds its 64 KiB.
    std::vector<uint8_t> abOut(64 * 1024 + 1000);
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i * 7 + (i >> 9));
    /* The pipe is full, so the next non-blocking write stays in the bounce buffer, reported as written. */
    ASSERT_EQ(RTPipeWriteBlocking(m_hWrite, abOut.data(), 64 * 1024, nullptr), VINF_SUCCESS);
    size_t cbWritten = 0;
    ASSERT_EQ(RTPipeWrite(m_hWrite, &abOut[64 * 1024], 1000, &cbWritten), VINF_SUCCESS);
    ASSERT_EQ(cbWritten, 1000u);

    /* Closing the write end while that write is in flight must not drop it. */
    std::vector<uint8_t> abIn(abOut.size() + 16);
    // The buffer is 16 bytes larger than the data, so the read ends because the pipe breaks and
    // not because the buffer is full. The count then shows both missing and surplus bytes.
    size_t cbRead = 0;
    std::thread Reader([&]() {
        RTThreadSleep(200); /* the close starts first, for the reader only drains later */
        EXPECT_EQ(RTPipeReadBlocking(m_hRead, abIn.data(), abIn.size(), &cbRead), VINF_SUCCESS);
    });
    // The close has to wait for the pending write, which finishes only once the reader starts
    // draining. Hence the reader already runs in another thread before this call.
    closeWrite();
    Reader.join();
    // The count belongs to the reader thread until the join. The buffer is then cut to it, since
    // the vectors must have equal length to compare as equal.
    ASSERT_EQ(cbRead, abOut.size());
    abIn.resize(cbRead);
    EXPECT_TRUE(abIn == abOut);
}

TEST_F(Pipe, BlockingTransfersRandomChunks)
{
    size_t const cbTotal = 8 * 1024 * 1024;
    // Both sums start from the same value; each is then touched by one thread only until the
    // writer is joined.
    uint64_t uSumOut = UINT64_C(0xcbf29ce484222325);
    uint64_t uSumIn  = uSumOut;
    std::thread Writer([&]() {
        std::vector<uint8_t> ab(300000);
        size_t cbLeft = cbTotal;
        uint32_t uSeed = 1;
        while (cbLeft)
        {
            uSeed = uSeed * 1103515245 + 12345;
            // Chunks are 1 to 300000 bytes long, and the last one is cut to what is left so that
            // exactly 8 MiB are sent. Many are larger than the 64 KiB the pipe holds, so the
            // writer has to block in the middle of a call.
            size_t const cbChunk = RT_MIN(cbLeft, (size_t)(uSeed >> 8) % ab.size() + 1);
            for (size_t i = 0; i < cbChunk; i++)
                ab[i] = (uint8_t)(uSeed + i * 31);
            uSumOut = checksum(uSumOut, ab.data(), cbChunk);
            ASSERT_EQ(RTPipeWriteBlocking(m_hWrite, ab.data(), cbChunk, nullptr), VINF_SUCCESS);
            cbLeft -= cbChunk;
        }
    });
    std::vector<uint8_t> ab(200000);
    size_t cbLeft = cbTotal;
    // A different seed and a smaller limit of 200000 make the read boundaries fall elsewhere than
    // the write boundaries.
    uint32_t uSeed = 7;
    while (cbLeft)
    {
        uSeed = uSeed * 1103515245 + 12345;
        size_t const cbChunk = RT_MIN(cbLeft, (size_t)(uSeed >> 8) % ab.size() + 1);
        // Without a count pointer the call succeeds only if the whole chunk was read, so the
        // remaining amount may be lowered by the full chunk.
        ASSERT_EQ(RTPipeReadBlocking(m_hRead, ab.data(), cbChunk, nullptr), VINF_SUCCESS);
        uSumIn = checksum(uSumIn, ab.data(), cbChunk);
        cbLeft -= cbChunk;
    }
    Writer.join();
    EXPECT_EQ(uSumIn, uSumOut);
}

TEST_F(Pipe, BrokenWhenWriterGoes)
{
    // Data written before the close stays readable; the broken pipe is reported only after it has
    // been taken.
    EXPECT_EQ(RTPipeWriteBlocking(m_hWrite, "tail", 4, nullptr), VINF_SUCCESS);
    closeWrite();
    char ab[8];
    size_t cbRead = 0;
    /* A short blocking read with a count pointer is success; without one a failure. */
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, ab, sizeof(ab), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 4u);
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, ab, sizeof(ab), nullptr), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cbRead), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeSelectOne(m_hRead, 1000), VERR_BROKEN_PIPE);
    // Asked for event 1, the broken read end answers 4, and the write end does the same for event
    // 2 in the next test.
    EXPECT_EQ(rtPipePollEvents(m_hRead, 1), 4u);
}

TEST_F(Pipe, BrokenWhenReaderGoes)
{
    // Here nothing is pending in either direction, so each call on the write end must notice by
    // itself that the reader is gone.
    closeRead();
    size_t cbWritten = 5;
    EXPECT_EQ(RTPipeWrite(m_hWrite, "x", 1, &cbWritten), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeWriteBlocking(m_hWrite, "x", 1, nullptr), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeSelectOne(m_hWrite, 0), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTPipeFlush(m_hWrite), VERR_BROKEN_PIPE);
    EXPECT_EQ(rtPipePollEvents(m_hWrite, 2), 4u);
}

TEST_F(Pipe, SelectOne)
{
    /* Empty read end: at once with 0, after about n ms otherwise. */
    EXPECT_EQ(RTPipeSelectOne(m_hRead, 0), VERR_TIMEOUT);
    // The lower bound of 45 ms allows a 50 ms wait to end slightly early by the clock, and the
    // wide upper bound keeps a busy machine from failing the test.
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTPipeSelectOne(m_hRead, 50), VERR_TIMEOUT);
    uint64_t const cMsElapsed = RTTimeMilliTS() - msStart;
    EXPECT_GE(cMsElapsed, 45u);
    EXPECT_LT(cMsElapsed, 2000u);
    /* A write end with room is writable at once. */
    EXPECT_EQ(RTPipeSelectOne(m_hWrite, 0), VINF_SUCCESS);

    // The delayed write lets the wait below begin on an empty pipe, so it normally has to be woken
    // by the arriving byte.
    std::thread Writer([&]() { RTThreadSleep(30); RTPipeWriteBlocking(m_hWrite, "w", 1, nullptr); });
    EXPECT_EQ(RTPipeSelectOne(m_hRead, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    Writer.join();
    // Selecting does not consume anything: the byte is still there, so the end is ready again at
    // once.
    EXPECT_EQ(RTPipeSelectOne(m_hRead, 0), VINF_SUCCESS);
    EXPECT_EQ(RTPipeSelectOne((RTPIPE)(uintptr_t)0x20, 0), VERR_INVALID_HANDLE);
}

TEST_F(Pipe, WrongEndAndConcurrentUse)
{
    char ab[4];
    size_t cb = 0;
    EXPECT_EQ(RTPipeRead(m_hWrite, ab, sizeof(ab), &cb), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTPipeReadBlocking(m_hWrite, ab, sizeof(ab), nullptr), VERR_ACCESS_DENIED);
    // The query for readable bytes has its own status for the wrong end, while reads, writes and
    // flushes report access denied.
    EXPECT_EQ(RTPipeQueryReadable(m_hWrite, &cb), VERR_PIPE_NOT_READ);
    EXPECT_EQ(RTPipeWrite(m_hRead, "x", 1, &cb), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTPipeWriteBlocking(m_hRead, "x", 1, nullptr), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTPipeFlush(m_hRead), VERR_ACCESS_DENIED);

    /* An end armed in a poll set refuses other users. */
    EXPECT_EQ(rtPipePollArm(m_hRead, (struct RTPOLLSETINTERNAL *)(uintptr_t)0x1000, 1, true, false), 0u);
    // While armed, the end may have an operation of the poll set pending, so even a plain read in
    // the same thread is refused until the disarm. Another set is turned away with UINT32_MAX. The
    // set addresses are made up, so they can serve only to tell sets apart.
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cb), VERR_WRONG_ORDER);
    EXPECT_EQ(rtPipePollArm(m_hRead, (struct RTPOLLSETINTERNAL *)(uintptr_t)0x2000, 1, true, false), UINT32_MAX);
    intptr_t hNative = 0;
    // A wait handle is given out only for the event that fits the end: 1 for the read end, 2 for
    // the write end.
    EXPECT_EQ(rtPipePollGetWaitHandle(m_hRead, 1, &hNative), VINF_SUCCESS);
    EXPECT_EQ(rtPipePollGetWaitHandle(m_hRead, 2, &hNative), VERR_INVALID_PARAMETER);
    EXPECT_EQ(rtPipePollGetWaitHandle(m_hWrite, 1, &hNative), VERR_INVALID_PARAMETER);
    // Nothing has been written yet, so the event must not be signalled; otherwise the wait further
    // down would prove nothing.
    EXPECT_EQ(WaitForSingleObject((HANDLE)hNative, 0), (DWORD)WAIT_TIMEOUT);
    /* Data arriving signals the armed end's event; disarming reports it. */
    EXPECT_EQ(RTPipeWriteBlocking(m_hWrite, "p", 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(rtPipePollGetWaitHandle(m_hRead, 1, &hNative), VINF_SUCCESS);
    EXPECT_EQ(WaitForSingleObject((HANDLE)hNative, 5000), WAIT_OBJECT_0);
    // Disarming returns the events that happened and releases the end, which is why the read after
    // it is accepted.
    EXPECT_EQ(rtPipePollDisarm(m_hRead, 1, true, true), 1u);
    EXPECT_EQ(RTPipeRead(m_hRead, ab, sizeof(ab), &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 1u);
    // An end that is already ready returns its events at once instead of being armed, so no disarm
    // follows here.
    EXPECT_EQ(rtPipePollArm(m_hWrite, nullptr, 2, true, false), 2u);
    // A bad handle gives UINT32_MAX from arming but 0 from disarming, so the two results cannot be
    // tested alike.
    EXPECT_EQ(rtPipePollArm((RTPIPE)(uintptr_t)0x30, nullptr, 2, true, false), UINT32_MAX);
    EXPECT_EQ(rtPipePollDisarm((RTPIPE)(uintptr_t)0x30, 2, true, true), 0u);
}

TEST_F(Pipe, PollArmOnFullWriteEnd)
{
    /* Fill the pipe exactly, so that no write is left in flight whose end could signal the event. */
    std::vector<uint8_t> const abOut(64 * 1024, 'f');
    // These 65536 bytes are just what the pipe holds, so the blocking write returns without a
    // reader.
    ASSERT_EQ(RTPipeWriteBlocking(m_hWrite, abOut.data(), abOut.size(), nullptr), VINF_SUCCESS);
    struct RTPOLLSETINTERNAL *pSet = (struct RTPOLLSETINTERNAL *)(uintptr_t)0x1000;
    /* Only looking: nothing is ready. */
    EXPECT_EQ(rtPipePollArm(m_hWrite, pSet, 2, true, true /*fNoWait*/), 0u);
    /* Waiting: reported writable instead of armed on an event nothing would ever signal. */
    ASSERT_EQ(rtPipePollArm(m_hWrite, pSet, 2, true, false), 2u);
    /* The write that follows goes into the bounce buffer; its completion is what the next arm waits for. */
    size_t cbWritten = 0;
    ASSERT_EQ(RTPipeWrite(m_hWrite, "tail", 4, &cbWritten), VINF_SUCCESS);
    ASSERT_EQ(cbWritten, 4u);
    // Unlike before the write, 0 now means armed: there is a pending write whose end can signal
    // the event.
    EXPECT_EQ(rtPipePollArm(m_hWrite, pSet, 2, true, false), 0u);
    intptr_t hNative = 0;
    ASSERT_EQ(rtPipePollGetWaitHandle(m_hWrite, 2, &hNative), VINF_SUCCESS);
    std::vector<uint8_t> abIn(abOut.size() + 4);
    // Asking for the 4 extra bytes makes the read go past the fill and take the bounced tail too,
    // which completes that write and signals the event.
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, abIn.data(), abIn.size(), nullptr), VINF_SUCCESS);
    EXPECT_EQ(WaitForSingleObject((HANDLE)hNative, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(rtPipePollDisarm(m_hWrite, 2, true, true), 2u);
    EXPECT_EQ(std::string((const char *)&abIn[abOut.size()], 4), "tail");
}

TEST_F(Pipe, ReadableAndObjectInfo)
{
    EXPECT_EQ(RTPipeWriteBlocking(m_hWrite, "0123456789", 10, nullptr), VINF_SUCCESS);
    size_t cbReadable = 0;
    EXPECT_EQ(RTPipeQueryReadable(m_hRead, &cbReadable), VINF_SUCCESS);
    EXPECT_EQ(cbReadable, 10u);

    RTFSOBJINFO Info;
    EXPECT_EQ(RTPipeQueryInfo(m_hRead, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, 0x11100u);
    // For the read end the object size is the number of bytes waiting. For the write end it is the
    // room left, so the same 10 bytes give 65536 - 10 = 65526 there.
    EXPECT_EQ(Info.cbObject, 10);
    EXPECT_EQ(Info.cbAllocated, 65536);
    EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
    EXPECT_EQ(Info.Attr.u.Unix.cHardlinks, 1u);
    EXPECT_EQ(RTPipeQueryInfo(m_hWrite, &Info, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, 0x1080u);
    EXPECT_EQ(Info.cbObject, 65536 - 10);
    EXPECT_EQ(Info.cbAllocated, 65536);
    EXPECT_EQ(Info.Attr.u.UnixOwner.uid, UINT32_MAX);
    EXPECT_EQ(RTPipeQueryInfo(m_hWrite, &Info, RTFSOBJATTRADD_UNIX_GROUP), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.u.UnixGroup.gid, UINT32_MAX);
    EXPECT_EQ(Info.Attr.fMode, 0x1080u);

    /* An invalid handle is a failure and leaves the record alone. */
    memset(&Info, 0x5a, sizeof(Info));
    EXPECT_EQ(RTPipeQueryInfo((RTPIPE)(uintptr_t)0x40, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPipeQueryInfo(NIL_RTPIPE, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_HANDLE);
    EXPECT_EQ(Info.cbObject, (int64_t)0x5a5a5a5a5a5a5a5aULL);
}

TEST_F(Pipe, FromNative)
{
    RTPIPE hPipe = NIL_RTPIPE;
    intptr_t const hNativeWrite = RTPipeToNative(m_hWrite);
    EXPECT_EQ(RTPipeFromNative(nullptr, hNativeWrite, RTPIPE_N_WRITE), VERR_INVALID_POINTER);
    // Exactly one direction has to be named: both, none or an unknown bit are refused.
    EXPECT_EQ(RTPipeFromNative(&hPipe, hNativeWrite, RTPIPE_N_READ | RTPIPE_N_WRITE), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPipeFromNative(&hPipe, hNativeWrite, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPipeFromNative(&hPipe, hNativeWrite, RTPIPE_N_WRITE | 8), VERR_INVALID_PARAMETER);

    /* A disk file is no pipe. */
    char szPath[] = "/tmp/kivort-pipe-XXXXXX";
    int const fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    // Only the name is needed from here on; the file is opened again below to get a native handle
    // of the kind the call expects.
    close(fd);
    RTFILE hFile = NIL_RTFILE;
    ASSERT_EQ(RTFileOpen(&hFile, szPath, RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    // A refused handle stays with the caller, which still has to close it.
    EXPECT_EQ(RTPipeFromNative(&hPipe, (intptr_t)hFile, RTPIPE_N_READ), VERR_INVALID_HANDLE);
    RTFileClose(hFile);
    unlink(szPath);

    /* A duplicate of our own write end wraps and writes into the same pipe. */
    HANDLE hDup = nullptr;
    // A duplicate is wrapped because the new pipe object takes its handle over and closes it.
    // Wrapping the original would leave two objects with one handle, and TearDown would close it a
    // second time. The duplicate is made non-inheritable, so the flag found below can come only
    // from RTPIPE_N_INHERIT.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), (HANDLE)hNativeWrite, GetCurrentProcess(), &hDup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(RTPipeFromNative(&hPipe, (intptr_t)hDup, RTPIPE_N_WRITE | RTPIPE_N_INHERIT), VINF_SUCCESS);
    EXPECT_EQ(RTPipeToNative(hPipe), (intptr_t)hDup);
    DWORD fFlags = 0;
    EXPECT_TRUE(GetHandleInformation(hDup, &fFlags));
    EXPECT_EQ(fFlags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    EXPECT_EQ(RTPipeWriteBlocking(hPipe, "n", 1, nullptr), VINF_SUCCESS);
    char ch = 0;
    // The byte written through the wrapper comes out of the fixture's read end, so both write ends
    // lead into one pipe.
    EXPECT_EQ(RTPipeReadBlocking(m_hRead, &ch, 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ch, 'n');
    EXPECT_EQ(RTPipeClose(hPipe), VINF_SUCCESS);
}

} /* anonymous namespace */
