/*
 * Tests of the read/write critical section: initialisation and deletion,
 * operations on dead sections, the state word of uncontended entering and
 * leaving (with the bits without meaning preserved), writer recursion and
 * the writer's reads, ownership queries, try-enter, the hand-over between
 * readers and writers with the batch release of waiting readers, the thread
 * state of a blocked reader, and a mixed stress run.
 */
#include <gtest/gtest.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/thread.h>
#include <platform/faultinject.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Drives the read/write section first from one thread and then from competing ones, checking
// return codes, queries and the packed 64-bit state word. rwField and rwIsWriteDir each decode one
// atomic snapshot of that word, and waitFor polls them, so a test can tell that another thread has
// been counted before it takes the next step. Helper threads report back and are let go through
// atomics. They use the section and those atomics by reference, so each test joins them before it
// deletes the section.
static uint64_t rwField(PRTCRITSECTRW pThis, unsigned iShift)
{
    // Shifting first lets one mask serve the read, write and waiting-reader counts. The load is
    // atomic because other threads change the word while a test polls it.
    return (__atomic_load_n(&pThis->u64State, __ATOMIC_ACQUIRE) >> iShift) & RTCSRW_CNT_MASK;
}

static bool rwIsWriteDir(PRTCRITSECTRW pThis)
{
    return (__atomic_load_n(&pThis->u64State, __ATOMIC_ACQUIRE) & RTCSRW_DIR_MASK) != 0;
}

/** Waits up to two seconds for a condition. */
template<typename F> static bool waitFor(F fnCond)
{
    // The condition is tested before the first sleep and once more after the last. It can
    // therefore run many times and has to stay true once it has become true. Sleeps may overrun,
    // so two seconds is the least a failing wait takes.
    for (int i = 0; i < 2000 && !fnCond(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fnCond();
}

TEST(CritSectRw, InitAndDelete)
{
    RTCRITSECTRW CritSect;
    // A marker value, to show that a call refused for its flags does not touch the structure.
    CritSect.u32Magic = 0x12345678;
    // 0x10 is the lowest bit above the value 15 that is accepted further down.
    EXPECT_EQ(RTCritSectRwInitEx(&CritSect, 0x10, NIL_RTLOCKVALCLASS, 1, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(CritSect.u32Magic, 0x12345678u);
    EXPECT_EQ(RTCritSectRwInitEx(NULL, 0, NIL_RTLOCKVALCLASS, 1, NULL), VERR_INVALID_POINTER);

    /* A failed event creation leaves the section uninitialised. */
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTCritSectRwInit(&CritSect), VERR_NO_MEMORY);
    // The injected failure has to be cleared, or it could reach the initialisation that must
    // succeed below.
    platFaultReset();
    EXPECT_EQ(CritSect.u32Magic, RTCRITSECTRW_MAGIC_DEAD);
    EXPECT_EQ(CritSect.hEvtRead, NIL_RTSEMEVENTMULTI);
    EXPECT_EQ(CritSect.hEvtWrite, NIL_RTSEMEVENT);
    // A section that failed to initialise answers like a deleted one, and it needs no delete: the
    // next call refuses it.
    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VERR_SEM_DESTROYED);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VERR_INVALID_PARAMETER);

    ASSERT_EQ(RTCritSectRwInitEx(&CritSect, 15, NIL_RTLOCKVALCLASS, 3, "rw-%d", 1), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u32Magic, RTCRITSECTRW_MAGIC);
    EXPECT_FALSE(CritSect.fNeedReset);
    EXPECT_EQ(CritSect.fFlags, 15u);
    // A state of 0 means no readers, no writers, nobody waiting and the read direction.
    EXPECT_EQ(CritSect.u64State, 0u);
    EXPECT_EQ(CritSect.hNativeWriter, NIL_RTNATIVETHREAD);
    EXPECT_EQ(CritSect.cWriterReads, 0u);
    EXPECT_EQ(CritSect.cWriteRecursions, 0u);
    EXPECT_NE(CritSect.hEvtWrite, NIL_RTSEMEVENT);
    EXPECT_NE(CritSect.hEvtRead, NIL_RTSEMEVENTMULTI);
    // No validator is attached even though a sub-class and a name were given, and the sub-class
    // call below accordingly answers 0.
    EXPECT_EQ(CritSect.pValidatorWrite, nullptr);
    EXPECT_EQ(CritSect.pValidatorRead, nullptr);
    EXPECT_EQ(RTCritSectRwSetSubClass(&CritSect, 7), 0u);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u32Magic, RTCRITSECTRW_MAGIC_DEAD);
    EXPECT_EQ(CritSect.fFlags, 0u);
    EXPECT_EQ(CritSect.hEvtWrite, NIL_RTSEMEVENT);
    EXPECT_EQ(CritSect.hEvtRead, NIL_RTSEMEVENTMULTI);
    // The first delete left the dead magic behind, so a second one is refused instead of closing
    // the events again.
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCritSectRwDelete(NULL), VERR_INVALID_PARAMETER);
}

TEST(CritSectRw, DeadSections)
{
    RTCRITSECTRW Zeroed = {};
    RTCRITSECTRW Deleted;
    ASSERT_EQ(RTCritSectRwInit(&Deleted), VINF_SUCCESS);
    ASSERT_EQ(RTCritSectRwDelete(&Deleted), VINF_SUCCESS);
    // Four kinds of unusable section: never initialised, already deleted, NULL, and a non-NULL
    // address that is not a valid pointer.
    PRTCRITSECTRW const apDead[] = { &Zeroed, &Deleted, NULL, (PRTCRITSECTRW)(uintptr_t)0x100 };
    typedef int (*PFNOP)(PRTCRITSECTRW);
    // These six share one signature and fit into a table; the Debug variants take further
    // arguments and are called one by one below.
    static PFNOP const s_apfnOps[] =
    {
        RTCritSectRwEnterShared, RTCritSectRwTryEnterShared, RTCritSectRwLeaveShared,
        RTCritSectRwEnterExcl, RTCritSectRwTryEnterExcl, RTCritSectRwLeaveExcl,
    };
    for (PRTCRITSECTRW pDead : apDead)
    {
        for (PFNOP pfnOp : s_apfnOps)
            EXPECT_EQ(pfnOp(pDead), VERR_SEM_DESTROYED);
        EXPECT_EQ(RTCritSectRwEnterSharedDebug(pDead, 0, RT_SRC_POS), VERR_SEM_DESTROYED);
        EXPECT_EQ(RTCritSectRwTryEnterSharedDebug(pDead, 0, RT_SRC_POS), VERR_SEM_DESTROYED);
        EXPECT_EQ(RTCritSectRwEnterExclDebug(pDead, 0, RT_SRC_POS), VERR_SEM_DESTROYED);
        EXPECT_EQ(RTCritSectRwTryEnterExclDebug(pDead, 0, RT_SRC_POS), VERR_SEM_DESTROYED);
        EXPECT_FALSE(RTCritSectRwIsWriteOwner(pDead));
        // Passing true asks for the generous answer when readers cannot be told apart, and a dead
        // section still says false.
        EXPECT_FALSE(RTCritSectRwIsReadOwner(pDead, true));
        EXPECT_EQ(RTCritSectRwGetWriteRecursion(pDead), 0u);
        EXPECT_EQ(RTCritSectRwGetWriterReadRecursion(pDead), 0u);
        EXPECT_EQ(RTCritSectRwGetReadCount(pDead), 0u);
    }
    EXPECT_EQ(RTCritSectRwDelete(&Zeroed), VERR_INVALID_PARAMETER);
}

TEST(CritSectRw, UncontendedStateWord)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);
    // Bit 15 and bits 47 to 63. Each later comparison includes them, so an operation that rebuilt
    // the word from its counters alone would fail.
    uint64_t const fSpare = UINT64_C(0xffff800000008000);     /* bits without meaning */
    // A plain store is enough here, because no other thread knows the section yet.
    CritSect.u64State = fSpare;

    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwTryEnterShared(&CritSect), VINF_SUCCESS);
    // The read count occupies the lowest bits, so two readers add just 2.
    EXPECT_EQ(CritSect.u64State, fSpare | 2);
    EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), 2u);
    // The section knows how many readers there are but not which threads they are. The second
    // argument is the answer for that unsure case, hence true here and false in the next line for
    // the same state.
    EXPECT_TRUE(RTCritSectRwIsReadOwner(&CritSect, true));
    EXPECT_FALSE(RTCritSectRwIsReadOwner(&CritSect, false));     /* readers are not tracked */
    EXPECT_FALSE(RTCritSectRwIsWriteOwner(&CritSect));
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u64State, fSpare);
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VERR_NOT_OWNER);   /* read count already 0 */
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VERR_NOT_OWNER);
    EXPECT_FALSE(RTCritSectRwIsReadOwner(&CritSect, true));

    /* A free section in the read direction turns to write; the last writer out leaves it there. */
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
    // The direction bit is set and the write count is 1, with no trace of the earlier readers.
    EXPECT_EQ(CritSect.u64State, fSpare | RTCSRW_DIR_MASK | (UINT64_C(1) << RTCSRW_CNT_WR_SHIFT));
    EXPECT_EQ(CritSect.hNativeWriter, RTThreadNativeSelf());
    EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), 0u);
    EXPECT_TRUE(RTCritSectRwIsReadOwner(&CritSect, false));          /* the writer counts as reader */
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u64State, fSpare | RTCSRW_DIR_MASK);
    EXPECT_EQ(CritSect.hNativeWriter, NIL_RTNATIVETHREAD);
    EXPECT_FALSE(RTCritSectRwIsReadOwner(&CritSect, true));

    /* A reader turns the free section back to read. */
    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u64State, fSpare | 1);
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);

    /* Try-enter exclusive works alike. */
    EXPECT_EQ(RTCritSectRwTryEnterExclDebug(&CritSect, 0, RT_SRC_POS), VINF_SUCCESS);
    EXPECT_TRUE(RTCritSectRwIsWriteOwner(&CritSect));
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u64State, fSpare | RTCSRW_DIR_MASK);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, WriterRecursionAndReads)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);

    /* Three write entries need three leaves; the third clears the writer. */
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwEnterExclDebug(&CritSect, 0, RT_SRC_POS), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwTryEnterExcl(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwGetWriteRecursion(&CritSect), 3u);
    // Nesting is counted in the section's own recursion field. The state word counts writers, and
    // one thread entering three times is still one.
    EXPECT_EQ(rwField(&CritSect, RTCSRW_CNT_WR_SHIFT), 1u);
    // Runs with cLeft at 2, 1 and 0; the next decrement wraps to UINT32_MAX and ends the loop.
    for (uint32_t cLeft = 2; cLeft != UINT32_MAX; cLeft--)
    {
        EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
        EXPECT_EQ(RTCritSectRwGetWriteRecursion(&CritSect), cLeft);
        EXPECT_EQ(RTCritSectRwIsWriteOwner(&CritSect), cLeft != 0);
    }
    EXPECT_EQ(CritSect.hNativeWriter, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VERR_NOT_OWNER);

    /* The writer's reads: leaving the write entry first is the wrong order. */
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwTryEnterShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwGetWriterReadRecursion(&CritSect), 2u);
    EXPECT_EQ(rwField(&CritSect, RTCSRW_CNT_RD_SHIFT), 0u);         /* not in the read count */
    // Compared after the refused leave, to show that the error path has changed nothing.
    uint64_t const u64Before = CritSect.u64State;
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VERR_WRONG_ORDER);
    EXPECT_EQ(CritSect.u64State, u64Before);
    EXPECT_TRUE(RTCritSectRwIsWriteOwner(&CritSect));
    EXPECT_EQ(RTCritSectRwGetWriteRecursion(&CritSect), 1u);
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    // The thread still holds the section for writing, but both of its reads are gone, so there is
    // no shared entry left to give back.
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VERR_NOT_OWNER);
    EXPECT_EQ(RTCritSectRwGetWriterReadRecursion(&CritSect), 0u);
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    EXPECT_FALSE(RTCritSectRwIsWriteOwner(&CritSect));
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, TryEnterWhileHeld)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);

    /* Write-held: others can neither read nor write, and the state word stays as it is. */
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
    // Taken before the thread starts. The main thread then does nothing but wait in join, so the
    // plain reads of the word inside the thread have nothing to race with.
    uint64_t const u64Held = CritSect.u64State;
    std::thread([&] {
        EXPECT_EQ(RTCritSectRwTryEnterShared(&CritSect), VERR_SEM_BUSY);
        EXPECT_EQ(CritSect.u64State, u64Held);
        // A failed try must leave no count behind; a leftover writer in the word would hold up
        // whoever comes next.
        EXPECT_EQ(RTCritSectRwTryEnterExcl(&CritSect), VERR_SEM_BUSY);
        EXPECT_EQ(CritSect.u64State, u64Held);
        EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VERR_NOT_OWNER);
        EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VERR_NOT_OWNER);
        EXPECT_FALSE(RTCritSectRwIsWriteOwner(&CritSect));
        // False in spite of the true argument, since in the write direction only the writer itself
        // counts as a reader.
        EXPECT_FALSE(RTCritSectRwIsReadOwner(&CritSect, true));
    }).join();
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);

    /* Read-held: another reader gets in, a writer does not. */
    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
    uint64_t const u64Read = CritSect.u64State;
    std::thread([&] {
        EXPECT_EQ(RTCritSectRwTryEnterExcl(&CritSect), VERR_SEM_BUSY);
        EXPECT_EQ(CritSect.u64State, u64Read);
        // This entry is given back before the thread ends, so the main thread's own leave below
        // brings the count from 1 to 0.
        EXPECT_EQ(RTCritSectRwTryEnterShared(&CritSect), VINF_SUCCESS);
        EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    }).join();
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, ReadersAheadOfWaitingWriter)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);

    std::atomic<bool> fWriterIn(false);
    std::thread Writer([&] {
        EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
        fWriterIn = true;
        EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), 0u);
        EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    });
    // A write count of 1 shows that the writer has queued up. Without this wait the second reader
    // could arrive first and the test would prove nothing.
    ASSERT_TRUE(waitFor([&] { return rwField(&CritSect, RTCSRW_CNT_WR_SHIFT) == 1; }));
    EXPECT_FALSE(rwIsWriteDir(&CritSect));

    /* The direction is read: a second reader enters at once. */
    std::atomic<int> iStep(0);
    std::thread Reader2([&] {
        EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
        iStep = 1;
        while (iStep.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    });
    ASSERT_TRUE(waitFor([&] { return iStep.load() == 1; }));
    // The main thread and Reader2; the queued writer is not included.
    EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), 2u);
    // The count drops to 1, so the writer has to go on waiting for Reader2.
    EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
    // Gives a writer that was let in too early the time to show itself. A slow machine can hide
    // such an error here but cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fWriterIn.load());

    /* The last reader out hands over to the writer. */
    iStep = 2;
    Reader2.join();
    Writer.join();
    EXPECT_TRUE(fWriterIn.load());
    // The comparison covers the whole word: all counts are back to 0 and the direction stays at
    // write, where the last writer left it.
    EXPECT_EQ(CritSect.u64State, RTCSRW_DIR_MASK);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, WriterReleasesAllWaitingReaders)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);

    unsigned const cReaders = 3;
    std::atomic<unsigned> cIn(0);
    std::atomic<bool> fRelease(false);
    std::vector<std::thread> aReaders;
    for (unsigned i = 0; i < cReaders; i++)
        aReaders.emplace_back([&] {
            EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
            cIn++;
            while (!fRelease.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
        });
    // All three must be waiting before the writer leaves, otherwise a late reader could walk in
    // without having blocked and the batch release would not be tested.
    ASSERT_TRUE(waitFor([&] { return rwField(&CritSect, RTCSRW_WAIT_CNT_RD_SHIFT) == cReaders; }));
    // Blocked readers stand in both the read count and the waiting count. RTCritSectRwGetReadCount
    // nevertheless answers 0, because none of them is inside while the direction is write.
    EXPECT_EQ(rwField(&CritSect, RTCSRW_CNT_RD_SHIFT), cReaders);
    EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), 0u);             /* write direction */
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cIn.load(), 0u);

    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    // The readers stay inside until fRelease is set, so the counts checked below hold still.
    ASSERT_TRUE(waitFor([&] { return cIn.load() == cReaders; }));
    EXPECT_FALSE(rwIsWriteDir(&CritSect));
    EXPECT_EQ(RTCritSectRwGetReadCount(&CritSect), cReaders);
    EXPECT_EQ(rwField(&CritSect, RTCSRW_WAIT_CNT_RD_SHIFT), 0u);
    /* The third reader through reset the read event. */
    EXPECT_FALSE(CritSect.fNeedReset);
    // A wait of 0 only polls. The timeout shows that the event is no longer signalled, so readers
    // that block behind a later writer will really wait.
    EXPECT_EQ(RTSemEventMultiWait(CritSect.hEvtRead, 0), VERR_TIMEOUT);

    fRelease = true;
    for (auto &Thread : aReaders)
        Thread.join();
    // The last owners were readers, so the direction bit is clear as well and the whole word is 0.
    EXPECT_EQ(CritSect.u64State, 0u);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

// Blocks in the shared enter for as long as the creating thread holds the section for writing. Its
// return code reaches the test through RTThreadWait, so a failure in either call is not lost.
static DECLCALLBACK(int) blockedReaderThread(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf);
    PRTCRITSECTRW pCritSect = (PRTCRITSECTRW)pvUser;
    int rc = RTCritSectRwEnterShared(pCritSect);
    if (RT_SUCCESS(rc))
        rc = RTCritSectRwLeaveShared(pCritSect);
    return rc;
}

TEST(CritSectRw, BlockedReaderIsMarked)
{
    /* Thread records need the runtime. */
    ASSERT_TRUE(RT_SUCCESS(RTR3InitExeNoArguments(0)));
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);
    // Has to come before the thread is created, so that the reader is certain to find the section
    // taken.
    EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
    RTTHREAD hThread;
    ASSERT_EQ(RTThreadCreate(&hThread, blockedReaderThread, &CritSect, 0, RTTHREADTYPE_DEFAULT,
                             RTTHREADFLAGS_WAITABLE, "rwreader"), VINF_SUCCESS);
    // The state is looked up by thread handle, which is why this test uses RTThreadCreate and not
    // std::thread as the others do.
    EXPECT_TRUE(waitFor([&] { return RTThreadGetState(hThread) == RTTHREADSTATE_RW_READ; }));
    EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
    // Starts as an error, so a wait that stored no exit code would be noticed.
    int rcThread = VERR_INTERNAL_ERROR;
    EXPECT_EQ(RTThreadWait(hThread, 5000, &rcThread), VINF_SUCCESS);
    EXPECT_EQ(rcThread, VINF_SUCCESS);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, MixedStress)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);
    // These count the threads inside the section independently of its state word, so an error in
    // the section's own bookkeeping cannot hide itself.
    std::atomic<int> cReadersIn(0), cWritersIn(0);
    std::atomic<bool> fBad(false);
    // volatile makes each access a real one but gives no protection. Only the section keeps the
    // writers' updates and the readers' double reads apart.
    uint64_t volatile uValue = 0;
    unsigned const cWriters = 2, cReaders = 4, cRounds = 3000;
    std::vector<std::thread> aThreads;
    // The index is copied into each lambda, since the loop variable goes on changing while the
    // threads run.
    for (unsigned i = 0; i < cWriters; i++)
        aThreads.emplace_back([&, i] {
            for (unsigned j = 0; j < cRounds; j++)
            {
                // Every fifth round only tries, which is 600 of the 3000 rounds of each writer.
                bool const fTry = (j % 5) == 0;
                int rc = fTry ? RTCritSectRwTryEnterExcl(&CritSect) : RTCritSectRwEnterExcl(&CritSect);
                // Being busy is a proper result for a try alone. From the blocking call it falls
                // through to the assertion.
                if (rc == VERR_SEM_BUSY && fTry)
                    continue;
                ASSERT_EQ(rc, VINF_SUCCESS);
                // fetch_add returns the count before the addition, so anything but 0 means that
                // another writer is already inside.
                if (cWritersIn.fetch_add(1) != 0 || cReadersIn.load() != 0)
                    fBad = true;
                if ((j + i) % 3 == 0)
                {
                    /* Nest, and read while writing. */
                    ASSERT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
                    ASSERT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
                    ASSERT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
                    ASSERT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
                }
                uValue = uValue + 1;
                // Must happen before the section is left; otherwise the next writer or reader
                // could enter, still see this one counted and report a false overlap.
                cWritersIn.fetch_sub(1);
                ASSERT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
            }
        });
    for (unsigned i = 0; i < cReaders; i++)
        aThreads.emplace_back([&, i] {
            for (unsigned j = 0; j < cRounds; j++)
            {
                // Adding i shifts the trying rounds, so the readers do not all try in the same
                // round number.
                bool const fTry = ((j + i) % 4) == 0;
                int rc = fTry ? RTCritSectRwTryEnterShared(&CritSect) : RTCritSectRwEnterShared(&CritSect);
                if (rc == VERR_SEM_BUSY && fTry)
                    continue;
                ASSERT_EQ(rc, VINF_SUCCESS);
                cReadersIn.fetch_add(1);
                if (cWritersIn.load() != 0)
                    fBad = true;
                // Two reads of the same value: a writer let in between them could change it, which
                // the comparison would notice.
                uint64_t const uSeen = uValue;
                if (uValue != uSeen)                /* no writer changes it while we read */
                    fBad = true;
                cReadersIn.fetch_sub(1);
                ASSERT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
            }
        });
    for (auto &Thread : aThreads)
        Thread.join();
    EXPECT_FALSE(fBad.load());
    // The direction bit is left out, because it depends on whether a reader or a writer happened
    // to leave last.
    EXPECT_EQ(CritSect.u64State & (RTCSRW_CNT_RD_MASK | RTCSRW_CNT_WR_MASK | RTCSRW_WAIT_CNT_RD_MASK), 0u);
    EXPECT_EQ(CritSect.hNativeWriter, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSectRw, FailedTryEnterExclNeverStrandsWaitingReaders)
{
    /* A writer leaving while another thread's try-enter is counted in the write count sees a
       writer after it and signals the write event instead of releasing the waiting reader; the
       try then gives up.  Whoever takes the last writer out of the count must turn the direction
       and let the readers in, or they wait until some later writer happens to come and go. */
    RTCRITSECTRW CritSect;
    ASSERT_EQ(RTCritSectRwInit(&CritSect), VINF_SUCCESS);

    // fSpin asks the other thread to try, fIdle is its answer that it has stopped, and fQuit ends
    // it.
    std::atomic<bool>     fSpin(false), fIdle(true), fQuit(false);
    std::atomic<uint64_t> cTries(0);
    std::thread Trier([&] {
        while (!fQuit.load())
        {
            if (!fSpin.load())
            {
                // Set only after fSpin was seen as false, so it also says that the last try has
                // returned.
                fIdle = true;
                std::this_thread::yield();
                continue;
            }
            fIdle = false;
            // The try can succeed once the main thread has left. The section is given back at
            // once, as this thread only has to be in the way.
            if (RTCritSectRwTryEnterExcl(&CritSect) == VINF_SUCCESS)
                RTCritSectRwLeaveExcl(&CritSect);
            cTries++;
        }
    });

    unsigned cStranded = 0;
    auto const Start = std::chrono::steady_clock::now();
    // The race is a matter of timing, so rounds are repeated for about a second or until the first
    // stranded reader.
    while (cStranded == 0 && std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(1000))
    {
        // The other thread is idle at this point, so nothing competes for the section while the
        // round is set up.
        ASSERT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
        std::atomic<bool> fIn(false);
        std::thread Reader([&] {
            EXPECT_EQ(RTCritSectRwEnterShared(&CritSect), VINF_SUCCESS);
            fIn = true;
            EXPECT_EQ(RTCritSectRwLeaveShared(&CritSect), VINF_SUCCESS);
        });
        // The reader has to be blocked before the leave; one that arrives later would find the
        // section free and could not be stranded.
        while (rwField(&CritSect, RTCSRW_WAIT_CNT_RD_SHIFT) != 1)
            std::this_thread::yield();

        /* Leave while the other thread keeps trying, then stop it. */
        uint64_t const cTriesBefore = cTries.load();
        fSpin = true;
        // These 16 tries have to fail, since the section is held here. They show that the other
        // thread is in its loop when the leave comes, and that fIdle has gone to false, so the
        // wait for it below cannot be satisfied by an old value.
        while (cTries.load() < cTriesBefore + 16)
            { /* let it get going */ }
        EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
        fSpin = false;
        // From here on nobody but the reader uses the section, so it has to get in without any
        // further help.
        while (!fIdle.load())
            std::this_thread::yield();

        auto const Left = std::chrono::steady_clock::now();
        // Allows 300 ms for the reader to wake up before it counts as stranded.
        while (!fIn.load() && std::chrono::steady_clock::now() - Left < std::chrono::milliseconds(300))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!fIn.load())
        {
            cStranded++;
            /* A writer coming and going releases the reader, so the thread can be joined. */
            EXPECT_EQ(RTCritSectRwEnterExcl(&CritSect), VINF_SUCCESS);
            EXPECT_EQ(RTCritSectRwLeaveExcl(&CritSect), VINF_SUCCESS);
        }
        // fIn lives only for this round and the reader writes to it, so the thread must end before
        // the next round begins.
        Reader.join();
    }
    fQuit = true;
    Trier.join();
    EXPECT_EQ(cStranded, 0u) << "a reader stayed blocked after the last writer left";
    EXPECT_EQ(CritSect.u64State & (RTCSRW_CNT_RD_MASK | RTCSRW_CNT_WR_MASK | RTCSRW_WAIT_CNT_RD_MASK), 0u);
    EXPECT_EQ(RTCritSectRwDelete(&CritSect), VINF_SUCCESS);
}
