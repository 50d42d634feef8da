/*
 * Tests of the read/write semaphore: shared and exclusive access, writer
 * recursion and the writer's reads, ownership queries, timeouts (readers and
 * writers give up in time), destruction while in use, and a mixed stress run.
 */
#include <gtest/gtest.h>

#include <nelk/semaphore.h>
#include <nelk/err.h>

#include "generic/semrw-generic.h"
#include "sync-test-util.h"

#include <vector>

using namespace synctest;

// Drives a read/write semaphore from the test thread and from helper threads, because ownership
// belongs to a thread and exclusion only shows from another one. Helpers report through atomics or
// through expectations of their own, and they are joined before the final destroy, since
// destroying a held semaphore gives VERR_SEM_BUSY. Several tests read cWritesWaiting straight from
// the internal structure, either to wait until a writer has queued or to check that one which gave
// up has left the count. Sleeps place the threads in time, so the time limits and the delays
// depend on each other.
TEST(SemRW, CreateDestroyAndHandles)
{
    RTSEMRW hRW;
    EXPECT_EQ(RTSemRWCreateEx(&hRW, 2, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    // These two checks look inside the new structure, so a change to its initial state has to be
    // matched here.
    EXPECT_EQ(hRW->u32Padding, 0xa5a55a5au);
    EXPECT_TRUE(hRW->fNeedResetReadEvent);
    EXPECT_EQ(RTSemRWSetSubClass(hRW, 2), 0u);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
    // Destroying the nil handle counts as success, unlike the bad handles below.
    EXPECT_EQ(RTSemRWDestroy(NIL_RTSEMRW), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWCreateEx(&hRW, RTSEMRW_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, 1, "rw%u", 1u), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);

    // Only the magic is set and the other fields stay uninitialised, so each call has to refuse
    // this structure by its magic alone.
    RTSEMRWINTERNAL Dead;
    Dead.u32Magic = RTSEMRW_MAGIC_DEAD;
    // The second handle is not null but points to no structure, so a plain null check does not
    // catch it.
    RTSEMRW const ahBad[] = { &Dead, (RTSEMRW)(uintptr_t)0x100 };
    for (RTSEMRW hBad : ahBad)
    {
        EXPECT_EQ(RTSemRWDestroy(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWRequestRead(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWRequestReadNoResume(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWReleaseRead(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWRequestWrite(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWRequestWriteNoResume(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemRWReleaseWrite(hBad), VERR_INVALID_HANDLE);
        // The queries have no status to return: a bad handle reads as false or 0, the same as a
        // semaphore nobody holds.
        EXPECT_FALSE(RTSemRWIsWriteOwner(hBad));
        EXPECT_FALSE(RTSemRWIsReadOwner(hBad, true));
        EXPECT_EQ(RTSemRWGetWriteRecursion(hBad), 0u);
        EXPECT_EQ(RTSemRWGetWriterReadRecursion(hBad), 0u);
        EXPECT_EQ(RTSemRWGetReadCount(hBad), 0u);
    }
}

TEST(SemRW, ReadersShareWriterExcludes)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    // Releasing what nobody holds is refused, so the counts cannot drop below zero.
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VERR_NOT_OWNER);
    EXPECT_FALSE(RTSemRWIsReadOwner(hRW, true));

    EXPECT_EQ(RTSemRWRequestRead(hRW, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWRequestReadDebug(hRW, 0, 0, RT_SRC_POS), VINF_SUCCESS);
    // The count is of reads, not of threads: this one thread asked twice and gives 2.
    EXPECT_EQ(RTSemRWGetReadCount(hRW), 2u);
    // While reads are held the answer follows the second argument, even though this thread is a
    // reader. With no read held it was false above in spite of the true.
    EXPECT_TRUE(RTSemRWIsReadOwner(hRW, true));
    EXPECT_FALSE(RTSemRWIsReadOwner(hRW, false));
    std::thread Other([&] {
        EXPECT_EQ(RTSemRWRequestReadNoResume(hRW, 0), VINF_SUCCESS);
        EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
        /* A zero-timeout write request times out at once and does not queue. */
        EXPECT_EQ(RTSemRWRequestWrite(hRW, 0), VERR_TIMEOUT);
        EXPECT_EQ(hRW->cWritesWaiting, 0u);
        auto Start = Clock::now();
        EXPECT_EQ(RTSemRWRequestWriteNoResume(hRW, 30), VERR_TIMEOUT);
        // msSince drops fractions, so a wait measured as 29.9 ms counts as 29; the limit leaves
        // room for that.
        EXPECT_GE(msSince(Start), 29);
        EXPECT_EQ(hRW->cWritesWaiting, 0u);
    });
    Other.join();
    EXPECT_EQ(RTSemRWDestroy(hRW), VERR_SEM_BUSY);     /* read-held */
    // The refused destroy must leave the semaphore intact, or these releases would fail.
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
    // Two reads were taken here and the other thread gave back its own, so a third release finds
    // none.
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, WriterRecursionAndWriterReads)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWRequestWrite(hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWRequestWriteDebug(hRW, 0, 0, RT_SRC_POS), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWGetWriteRecursion(hRW), 2u);
    EXPECT_TRUE(RTSemRWIsWriteOwner(hRW));
    // The writer is known by its thread, so it owns the read side too, even with false as the
    // second argument.
    EXPECT_TRUE(RTSemRWIsReadOwner(hRW, false));
    EXPECT_EQ(RTSemRWRequestRead(hRW, 0), VINF_SUCCESS);      /* read under write */
    EXPECT_EQ(RTSemRWGetWriterReadRecursion(hRW), 1u);
    // Reads by the writer go into a count of their own and leave the ordinary read count at 0.
    EXPECT_EQ(RTSemRWGetReadCount(hRW), 0u);
    EXPECT_EQ(RTSemRWDestroy(hRW), VERR_SEM_BUSY);

    // Starts at 1 instead of VINF_SUCCESS, so a result that was never stored cannot pass for a
    // success.
    std::atomic<int> rcReader{1};
    std::atomic<bool> fReaderIn{false};
    std::thread Reader([&] {
        EXPECT_FALSE(RTSemRWIsWriteOwner(hRW));
        EXPECT_FALSE(RTSemRWIsReadOwner(hRW, true));
        EXPECT_EQ(RTSemRWReleaseRead(hRW), VERR_NOT_OWNER);   /* another thread writes */
        EXPECT_EQ(RTSemRWReleaseWrite(hRW), VERR_NOT_OWNER);
        EXPECT_EQ(RTSemRWRequestRead(hRW, 0), VERR_TIMEOUT);
        rcReader = RTSemRWRequestRead(hRW, 5000);
        // Set once the request has returned, whatever its result, so a wait that ends too early is
        // noticed as well.
        fReaderIn = true;
        if (rcReader == VINF_SUCCESS)
            RTSemRWReleaseRead(hRW);
    });
    // Gives the reader time to run its checks and reach the long wait while the write is still
    // held.
    Sleep(20);
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);        /* nested level */
    // The last write level cannot go before the writer's own read. The refusal changes nothing:
    // the recursion stays at 1, and the same release succeeds once the read is gone.
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VERR_WRONG_ORDER);    /* the writer's read is still held */
    EXPECT_EQ(RTSemRWGetWriteRecursion(hRW), 1u);
    Sleep(20);
    EXPECT_FALSE(fReaderIn.load());                           /* still shut out */
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VERR_NOT_OWNER);
    // Only this release drops the last write level and lets the waiting reader in.
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
    Reader.join();
    EXPECT_EQ(rcReader.load(), VINF_SUCCESS);
    EXPECT_FALSE(RTSemRWIsWriteOwner(hRW));
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, ReaderTimesOutWhileWriterHoldsNested)
{
    /* A nested write release must not leave readers spinning past their timeout. */
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWRequestWrite(hRW, 0), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWRequestWrite(hRW, 0), VINF_SUCCESS);
    std::atomic<int> rcReader{1};
    std::atomic<int64_t> msReader{0};
    std::thread Reader([&] {
        auto Start = Clock::now();
        rcReader = RTSemRWRequestRead(hRW, 100);
        msReader = msSince(Start);
    });
    Sleep(30);
    // The recursion goes from 2 to 1 at about 30 ms, so the reader stays shut out and has to give
    // up at its full 100 ms.
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);        /* one level of two */
    Reader.join();
    EXPECT_EQ(rcReader.load(), VERR_TIMEOUT);
    EXPECT_GE(msReader.load(), 99);
    // Generous upper limit for a busy machine; it still catches a reader that never notices its
    // time-out.
    EXPECT_LT(msReader.load(), 1000);
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, ReaderWokenByCompetingWriterWaitsOnlyTheRest)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWRequestWrite(hRW, 0), VINF_SUCCESS);
    std::atomic<int> rcReader{1};
    std::atomic<int64_t> msReader{0};
    std::thread Reader([&] {
        auto Start = Clock::now();
        rcReader = RTSemRWRequestRead(hRW, 100);
        msReader = msSince(Start);
    });
    /* A competing writer queues up and takes over when the writer lets go at 60 ms. */
    Sleep(30);
    std::thread Competitor([&] {
        EXPECT_EQ(RTSemRWRequestWrite(hRW, 5000), VINF_SUCCESS);
        // Holds the write from about 60 ms to 260 ms, well past the reader's 100 ms, so the reader
        // cannot succeed by waiting a little longer.
        Sleep(200);
        RTSemRWReleaseWrite(hRW);
    });
    Sleep(30);
    /* On a loaded machine the competitor may start late: let go only once it is queued. */
    RTSEMRWINTERNAL *pThis = (RTSEMRWINTERNAL *)hRW;
    // The load is atomic because the competitor changes the count from its own thread. The loop is
    // bounded so that a competitor that never queues fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !__atomic_load_n(&pThis->cWritesWaiting, __ATOMIC_ACQUIRE); i++)
        Sleep(1);
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
    Reader.join();
    Competitor.join();
    EXPECT_EQ(rcReader.load(), VERR_TIMEOUT);
    EXPECT_GE(msReader.load(), 99);
    // Below the roughly 260 ms at which the competitor lets go, so a reader that slept until then
    // fails here.
    EXPECT_LT(msReader.load(), 250);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, WritersQueueAndHandOver)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWRequestRead(hRW, 0), VINF_SUCCESS);
    std::atomic<int> cWriters{0};
    std::vector<std::thread> Writers;
    for (int i = 0; i < 3; i++)
        Writers.emplace_back([&] {
            // A failed assertion returns from this lambda only, so that thread skips both the
            // count and the release.
            ASSERT_EQ(RTSemRWRequestWrite(hRW, 5000), VINF_SUCCESS);
            cWriters++;
            RTSemRWReleaseWrite(hRW);
        });
    auto Start = Clock::now();
    // Waits until all three writers are queued; otherwise the zero below might only mean that they
    // had not started.
    while (__atomic_load_n(&hRW->cWritesWaiting, __ATOMIC_SEQ_CST) < 3 && msSince(Start) < 5000)
        Sleep(1);
    EXPECT_EQ(cWriters.load(), 0);
    EXPECT_EQ(RTSemRWRequestWrite(hRW, 0), VERR_TIMEOUT);     /* readers hold it */
    // The last read lets one writer in, and each writer's release has to wake the next, or the
    // rest run into their 5 seconds.
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
    for (auto &Writer : Writers)
        Writer.join();
    EXPECT_EQ(cWriters.load(), 3);
    EXPECT_EQ(hRW->cWritesWaiting, 0u);
    // A read with no waiting time succeeds only if the writers left the semaphore open to readers.
    EXPECT_EQ(RTSemRWRequestRead(hRW, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, WriterGivingUpLetsWaitingReadersIn)
{
    /* The writer's release hands over to a waiting writer that then times out: the readers must still get in. */
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    ASSERT_EQ(RTSemRWRequestWrite(hRW, 0), VINF_SUCCESS);
    std::thread Writer([&] { EXPECT_EQ(RTSemRWRequestWrite(hRW, 50), VERR_TIMEOUT); });
    auto Start = Clock::now();
    while (__atomic_load_n(&hRW->cWritesWaiting, __ATOMIC_SEQ_CST) < 1 && msSince(Start) < 5000)
        Sleep(1);
    std::atomic<int> rcReader{1};
    // The reader arrives behind a queued writer. Its limit of 3 seconds turns a lost wake-up into
    // a time-out.
    std::thread Reader([&] { rcReader = RTSemRWRequestRead(hRW, 3000); if (rcReader == VINF_SUCCESS) RTSemRWReleaseRead(hRW); });
    Writer.join();                                           /* gave up while we still write */
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
    Reader.join();
    EXPECT_EQ(rcReader.load(), VINF_SUCCESS);

    /* Now the release happens while the waiting writer is about to give up. */
    ASSERT_EQ(RTSemRWRequestWrite(hRW, 0), VINF_SUCCESS);
    std::thread Writer2([&] {
        // Either result is right, since the release and the time-out race; a write that was won
        // must be given back, or the reader stays out.
        if (RTSemRWRequestWrite(hRW, 40) == VINF_SUCCESS)
            RTSemRWReleaseWrite(hRW);
    });
    while (__atomic_load_n(&hRW->cWritesWaiting, __ATOMIC_SEQ_CST) < 1)
        Sleep(1);
    std::thread Reader2([&] { rcReader = RTSemRWRequestRead(hRW, RT_INDEFINITE_WAIT); RTSemRWReleaseRead(hRW); });
    // As long as the writer's own time-out, so that its giving up and the release fall close
    // together.
    Sleep(40);
    EXPECT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
    Writer2.join();
    Reader2.join();
    EXPECT_EQ(rcReader.load(), VINF_SUCCESS);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

TEST(SemRW, InterruptedRequests)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    std::atomic<bool> fHeld{false}, fDone{false};
    // The write is held by another thread because requests from the owner itself would succeed as
    // recursion and never wait.
    std::thread Holder([&] {
        RTSemRWRequestWrite(hRW, RT_INDEFINITE_WAIT);
        fHeld = true;
        while (!fDone)
            Sleep(1);
        RTSemRWReleaseWrite(hRW);
    });
    while (!fHeld)
        Sleep(1);
    // A real handle is needed: the pseudo handle of GetCurrentThread would mean the interrupting
    // thread once used there.
    HANDLE hSelf = dupSelf();
    {
        // The destructor joins the thread at the closing brace, so this interruption has been
        // queued before the next request begins.
        Interrupter Intr(hSelf, 20);
        EXPECT_EQ(RTSemRWRequestReadNoResume(hRW, 5000), VERR_INTERRUPTED);
    }
    {
        Interrupter Intr(hSelf, 20);
        EXPECT_EQ(RTSemRWRequestWriteNoResume(hRW, 5000), VERR_INTERRUPTED);
    }
    EXPECT_EQ(hRW->cWritesWaiting, 0u);
    {
        auto Start = Clock::now();
        Interrupter Intr(hSelf, 20);
        EXPECT_EQ(RTSemRWRequestRead(hRW, 60), VERR_TIMEOUT);   /* resumed, then timed out */
        // Had the interruption at 20 ms ended the wait, the elapsed time would be far below 59.
        EXPECT_GE(msSince(Start), 59);
    }
    EXPECT_EQ(RTSemRWRequestReadNoResumeDebug(hRW, 0, 0, RT_SRC_POS), VERR_TIMEOUT);
    EXPECT_EQ(RTSemRWRequestWriteNoResumeDebug(hRW, 0, 0, RT_SRC_POS), VERR_TIMEOUT);
    fDone = true;
    Holder.join();
    CloseHandle(hSelf);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}

// Six threads mix writes, reads under a write, unlimited reads and short timed reads, and count
// every overlap that the semaphore should have prevented.
TEST(SemRW, MixedStress)
{
    RTSEMRW hRW;
    ASSERT_EQ(RTSemRWCreate(&hRW), VINF_SUCCESS);
    std::atomic<int> cReadersIn{0}, cWritersIn{0}, cViolations{0};
    // Deliberately not atomic: only the write lock protects it, so lost increments reveal broken
    // exclusion.
    int cWrites = 0;
    std::vector<std::thread> Threads;
    for (int i = 0; i < 6; i++)
        Threads.emplace_back([&, i] {
            for (int j = 0; j < 1500; j++)
            {
                if ((i + j) % 3 == 0)
                {
                    ASSERT_EQ(RTSemRWRequestWrite(hRW, RT_INDEFINITE_WAIT), VINF_SUCCESS);
                    if (j % 5 == 0)
                    {
                        ASSERT_EQ(RTSemRWRequestRead(hRW, 0), VINF_SUCCESS);
                        RTSemRWReleaseRead(hRW);
                    }
                    // fetch_add returns the earlier value, so anything but 0 means another writer
                    // is inside.
                    if (cWritersIn.fetch_add(1) != 0 || cReadersIn.load() != 0)
                        cViolations++;
                    cWrites++;
                    cWritersIn.fetch_sub(1);
                    ASSERT_EQ(RTSemRWReleaseWrite(hRW), VINF_SUCCESS);
                }
                else
                {
                    // Every seventh round waits just 1 ms and may time out; nothing is held then,
                    // so the round ends without a release.
                    int rc = RTSemRWRequestRead(hRW, j % 7 == 0 ? 1 : RT_INDEFINITE_WAIT);
                    if (rc == VERR_TIMEOUT)
                        continue;
                    ASSERT_EQ(rc, VINF_SUCCESS);
                    // Readers announce themselves before looking for writers, and writers do the
                    // reverse, so in an overlap at least one side sees the other.
                    cReadersIn.fetch_add(1);
                    if (cWritersIn.load() != 0)
                        cViolations++;
                    // Has to come before the release, or the next writer could see a stale count
                    // and report a false violation.
                    cReadersIn.fetch_sub(1);
                    ASSERT_EQ(RTSemRWReleaseRead(hRW), VINF_SUCCESS);
                }
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cViolations.load(), 0);
    // In 1500 rounds (i + j) % 3 is 0 exactly 500 times for each thread, and 6 times 500 is 3000.
    EXPECT_EQ(cWrites, 3000);
    EXPECT_EQ(hRW->cWritesWaiting, 0u);
    EXPECT_EQ(RTSemRWDestroy(hRW), VINF_SUCCESS);
}
