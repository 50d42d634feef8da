/*
 * Tests of critical sections, fast mutexes and spin mutexes: recursion,
 * ownership, try-enter, the no-nesting and no-op flags, deletion with
 * waiters, multiple enter without lock-order deadlock, and hand-over under
 * heavy contention.
 */
#include <gtest/gtest.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <platform/faultinject.h>

#include "sync-test-util.h"

#include <algorithm>
#include <vector>

using namespace synctest;

TEST(CritSect, InitFlagsAndFailures)
{
    RTCRITSECT CritSect;
    // A marker that shows whether the refused call wrote to the structure: flags are checked
    // before anything is set up.
    CritSect.u32Magic = 0x12345678;
    EXPECT_EQ(RTCritSectInitEx(&CritSect, 0x10, NIL_RTLOCKVALCLASS, 0, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(CritSect.u32Magic, 0x12345678u);          /* untouched */

    // Makes one event creation fail; the next RTCritSectInit below succeeds again.
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTCritSectInit(&CritSect), VERR_NO_MEMORY);
    // The failed init leaves its status where the magic belongs. As that is not RTCRITSECT_MAGIC,
    // a later enter reports a destroyed section instead of using the missing event.
    EXPECT_EQ(CritSect.u32Magic, (uint32_t)VERR_NO_MEMORY);
    EXPECT_EQ(CritSect.EventSem, NIL_RTSEMEVENT);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VERR_SEM_DESTROYED);

    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u32Magic, RTCRITSECT_MAGIC);
    // The lockers count starts at -1, which means free; an owner alone makes it 0.
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(CritSect.pValidatorRec, nullptr);
    EXPECT_EQ(RTCritSectSetSubClass(&CritSect, 3), 0u);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.u32Magic, RTCRITSECT_MAGIC_DEAD);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VERR_SEM_DESTROYED);
}

// Enter, debug enter and try-enter all nest for the owner. cNestings counts the owner's entries,
// while cLockers starts from -1, so three entries give 3 and 2.
TEST(CritSect, RecursionAndLeave)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnterDebug(&CritSect, 0, RT_SRC_POS), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectTryEnter(&CritSect), VINF_SUCCESS);     /* the owner nests */
    EXPECT_EQ(CritSect.cNestings, 3u);
    EXPECT_EQ(CritSect.cLockers, 2);
    // Ownership goes by thread, so the refusal has to be asked for from another one. It is joined
    // before the first leave, while the section is still held.
    std::thread Other([&] {
        EXPECT_EQ(RTCritSectTryEnter(&CritSect), VERR_SEM_BUSY);
        EXPECT_EQ(RTCritSectTryEnterDebug(&CritSect, 0, RT_SRC_POS), VERR_SEM_BUSY);
    });
    Other.join();
    // As many leaves as enters: the last one clears the owner and brings cLockers from 2 back to
    // -1.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RTCritSectLeave(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSect, NoNestingAndNoOpFlags)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInitEx(&CritSect, RTCRITSECT_FLAGS_NO_NESTING, NIL_RTLOCKVALCLASS, 1, "nn"), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VERR_SEM_NESTED);
    // A refused nested enter must leave no trace in the count, or the single leave below would not
    // free the section.
    EXPECT_EQ(CritSect.cLockers, 0);                            /* unchanged */
    EXPECT_EQ(RTCritSectTryEnter(&CritSect), VERR_SEM_NESTED);
    EXPECT_EQ(CritSect.cLockers, 0);
    EXPECT_EQ(RTCritSectLeave(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);

    ASSERT_EQ(RTCritSectInitEx(&CritSect, RTCRITSECT_FLAGS_NOP, NIL_RTLOCKVALCLASS, 1, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);
    // With the no-op flag the other thread gets in although this one has entered and not left,
    // which a working lock would not allow.
    std::thread Other([&] {
        EXPECT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);
        EXPECT_EQ(RTCritSectTryEnter(&CritSect), VINF_SUCCESS);
        EXPECT_EQ(RTCritSectLeave(&CritSect), VINF_SUCCESS);
    });
    Other.join();
    // Still -1 with an enter outstanding: a no-op section does not count its users.
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(RTCritSectLeave(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSect, TryEnterRefusesDeletedSection)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
    EXPECT_EQ(RTCritSectTryEnter(&CritSect), VERR_SEM_DESTROYED);
    // A refused try-enter must not add a locker to the dead section.
    EXPECT_EQ(CritSect.cLockers, -1);
    PRTCRITSECT apCritSects[1] = { &CritSect };
    EXPECT_EQ(RTCritSectEnterMultiple(1, apCritSects), VERR_SEM_DESTROYED);
}

// Deletes a section that is owned and has two waiters. Both must come back with
// VERR_SEM_DESTROYED, and the count must end at -1 after they have withdrawn.
TEST(CritSect, DeleteWakesEveryWaiter)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    ASSERT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);
    std::atomic<int> aRc[2] = { {1}, {1} };
    std::thread Waiter0([&] { aRc[0] = RTCritSectEnter(&CritSect); });
    std::thread Waiter1([&] { aRc[1] = RTCritSectEnter(&CritSect); });
    auto Start = Clock::now();
    // 2 means the owner plus two waiters, counted up from -1. The load is atomic because the
    // waiters change the field meanwhile, and the time limit keeps a lost waiter from hanging the
    // test here.
    while (__atomic_load_n(&CritSect.cLockers, __ATOMIC_SEQ_CST) < 2 && msSince(Start) < 5000)
        Sleep(1);
    // Waiters are counted before they block, so the count alone does not show that they are
    // asleep.
    Sleep(50);  /* let both block in their waits */
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
    Waiter0.join();
    Waiter1.join();
    EXPECT_EQ(aRc[0].load(), VERR_SEM_DESTROYED);
    EXPECT_EQ(aRc[1].load(), VERR_SEM_DESTROYED);
    EXPECT_EQ(CritSect.cLockers, -1);
}

TEST(CritSect, ContendedHandOverLosesNoWakeUp)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    constexpr int cThreads = 8, cRounds = 4000;
    // Plain integers that only the section protects: if two threads were inside at once, updates
    // could be lost or cInside could reach 2.
    int cCounter = 0, cInside = 0, cOverlap = 0;
    std::vector<std::thread> Threads;
    for (int i = 0; i < cThreads; i++)
        Threads.emplace_back([&, i] {
            for (int j = 0; j < cRounds; j++)
            {
                // Every fourth round starts with a try-enter, shifted by the thread index so that
                // the threads do not all try in the same round. A busy answer falls back to a
                // blocking enter, so each round still counts once.
                int rc = (j + i) % 4 == 0 ? RTCritSectTryEnter(&CritSect) : RTCritSectEnter(&CritSect);
                if (rc == VERR_SEM_BUSY)
                    rc = RTCritSectEnter(&CritSect);
                ASSERT_EQ(rc, VINF_SUCCESS);
                if (j % 16 == 0)
                {
                    ASSERT_EQ(RTCritSectEnter(&CritSect), VINF_SUCCESS);   /* nested under contention */
                    RTCritSectLeave(&CritSect);
                }
                if (++cInside != 1)
                    cOverlap++;
                cCounter++;
                cInside--;
                RTCritSectLeave(&CritSect);
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cCounter, cThreads * cRounds);
    EXPECT_EQ(cOverlap, 0);
    // Back at -1 only if every enter, nested ones included, was matched by a leave.
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
}

/*
 * Waiters that find the section owned spin before they block.  With more
 * threads than processors and an occasional long hold, some waiters get the
 * section while spinning and others block and are handed it by a leave; the
 * counter must come out exact either way and the lockers count must return
 * to free.
 */
TEST(CritSect, SpinningAndBlockedWaitersLoseNoHandOff)
{
    RTCRITSECT CritSect;
    ASSERT_EQ(RTCritSectInit(&CritSect), VINF_SUCCESS);
    // Keeps the number between 8 and 16: ten processors give 12 threads and two give 8.
    // hardware_concurrency may return 0 when it does not know, which also gives 8.
    unsigned const cThreads = std::max(8u, std::min(16u, std::thread::hardware_concurrency() + 2));
    constexpr int cRounds = 2000;
    uint64_t cCounter = 0;
    int cInside = 0, cOverlap = 0;
    // Atomic, unlike the counters below, because it is changed by a thread that failed to get the
    // section.
    std::atomic<int> cFailures{0};
    std::vector<std::thread> Threads;
    for (unsigned i = 0; i < cThreads; i++)
        Threads.emplace_back([&, i] {
            for (int j = 0; j < cRounds; j++)
            {
                if (RTCritSectEnter(&CritSect) != VINF_SUCCESS)
                {
                    cFailures++;
                    return;
                }
                if (++cInside != 1)
                    cOverlap++;
                cCounter++;
                // Thread 0 sleeps in rounds 0, 997 and 1994 and thread 1 in rounds 996 and 1993,
                // so the long holds are rare and spread out. The sleep is taken inside the section
                // to force waiters to block.
                if ((j + (int)i) % 997 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300)); /* outlasts every spin */
                cInside--;
                RTCritSectLeave(&CritSect);
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cFailures.load(), 0);
    EXPECT_EQ(cCounter, (uint64_t)cThreads * cRounds);
    EXPECT_EQ(cOverlap, 0);
    EXPECT_EQ(CritSect.cLockers, -1);
    EXPECT_EQ(CritSect.NativeThreadOwner, NIL_RTNATIVETHREAD);
    EXPECT_EQ(RTCritSectDelete(&CritSect), VINF_SUCCESS);
}

TEST(CritSect, EnterMultiple)
{
    RTCRITSECT A, B, C;
    ASSERT_EQ(RTCritSectInit(&A), VINF_SUCCESS);
    ASSERT_EQ(RTCritSectInit(&B), VINF_SUCCESS);
    ASSERT_EQ(RTCritSectInitEx(&C, RTCRITSECT_FLAGS_NOP, NIL_RTLOCKVALCLASS, 1, NULL), VINF_SUCCESS);
    // The no-op section stands between the real ones to show that it is passed over without
    // disturbing their order or release.
    PRTCRITSECT apAB[3] = { &A, &C, &B };
    EXPECT_EQ(RTCritSectEnterMultiple(0, apAB), VERR_INVALID_PARAMETER);

    /* Another thread holds both in the opposite order and lets go later. */
    std::atomic<bool> fHeld{false};
    std::thread Holder([&] {
        RTCritSectEnter(&B);
        RTCritSectEnter(&A);
        fHeld = true;
        Sleep(40);
        // B is freed about 20 ms before A, so the caller finds the sections becoming free at
        // different times and in another order than its list.
        RTCritSectLeave(&B);
        Sleep(20);
        RTCritSectLeave(&A);
    });
    // Waits until both are held, so that the call below meets owned sections.
    while (!fHeld)
        Sleep(1);
    EXPECT_EQ(RTCritSectEnterMultipleDebug(3, apAB, 0, RT_SRC_POS), VINF_SUCCESS);
    Holder.join();
    // Success means that all were taken together, so both real sections must now belong to this
    // thread.
    EXPECT_EQ(A.NativeThreadOwner, (RTNATIVETHREAD)GetCurrentThreadId());
    EXPECT_EQ(B.NativeThreadOwner, (RTNATIVETHREAD)GetCurrentThreadId());
    EXPECT_EQ(RTCritSectLeaveMultiple(3, apAB), VINF_SUCCESS);
    EXPECT_EQ(A.cLockers, -1);
    EXPECT_EQ(B.cLockers, -1);

    /* Opposite-order multiple enters race without deadlock. */
    PRTCRITSECT apBA[2] = { &B, &A };
    std::vector<std::thread> Threads;
    std::atomic<int> cDone{0};
    for (int i = 0; i < 4; i++)
        Threads.emplace_back([&, i] {
            for (int j = 0; j < 500; j++)
            {
                // Even threads ask for A, C, B and odd ones for B, A. If a thread blocked on one
                // section while keeping the other, two threads could wait for each other forever.
                PRTCRITSECT *papSects = i & 1 ? apBA : apAB;
                size_t const cSects = i & 1 ? 2 : 3;
                ASSERT_EQ(RTCritSectEnterMultiple(cSects, papSects), VINF_SUCCESS);
                RTCritSectLeaveMultiple(cSects, papSects);
            }
            cDone++;
        });
    for (auto &Thread : Threads)
        Thread.join();
    // A thread whose enter failed returns early and is not counted, so 4 means that all finished
    // their 500 rounds.
    EXPECT_EQ(cDone.load(), 4);

    /* The same no-nesting section twice: VERR_SEM_NESTED, nothing held. */
    RTCRITSECT N;
    ASSERT_EQ(RTCritSectInitEx(&N, RTCRITSECT_FLAGS_NO_NESTING, NIL_RTLOCKVALCLASS, 1, NULL), VINF_SUCCESS);
    PRTCRITSECT apNN[3] = { &A, &N, &N };
    // A and the first N are taken, and the second N is refused as nested. Both earlier ones must
    // be let go again.
    EXPECT_EQ(RTCritSectEnterMultiple(3, apNN), VERR_SEM_NESTED);
    EXPECT_EQ(A.cLockers, -1);
    EXPECT_EQ(N.cLockers, -1);
    /* The same when the nested failure comes after blocking. */
    std::atomic<bool> fHeldA{false};
    // Holds A for about 30 ms, so the call first has to wait for A before it can run into the
    // second N.
    std::thread HolderA([&] { RTCritSectEnter(&A); fHeldA = true; Sleep(30); RTCritSectLeave(&A); });
    while (!fHeldA)
        Sleep(1);
    EXPECT_EQ(RTCritSectEnterMultiple(3, apNN), VERR_SEM_NESTED);
    HolderA.join();
    EXPECT_EQ(A.cLockers, -1);
    EXPECT_EQ(N.cLockers, -1);

    for (PRTCRITSECT pCritSect : { &A, &B, &C, &N })
        EXPECT_EQ(RTCritSectDelete(pCritSect), VINF_SUCCESS);
}

TEST(HeapMutexes, FastAndSpinMutexes)
{
    RTSEMFASTMUTEX hFast;
    ASSERT_EQ(RTSemFastMutexCreate(&hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexRequest(hFast), VINF_SUCCESS);
    // The fast mutex refuses its owner's second request, so the single release below frees it.
    EXPECT_EQ(RTSemFastMutexRequest(hFast), VERR_SEM_NESTED);
    EXPECT_EQ(RTSemFastMutexRelease(hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexDestroy(hFast), VINF_SUCCESS);
    EXPECT_EQ(RTSemFastMutexDestroy(NIL_RTSEMFASTMUTEX), VERR_INVALID_PARAMETER);

    RTSEMSPINMUTEX hSpin;
    EXPECT_EQ(RTSemSpinMutexCreate(&hSpin, 2), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSemSpinMutexCreate(&hSpin, RTSEMSPINMUTEX_FLAGS_IRQ_SAFE), VINF_SUCCESS);
    // The handle is really a pointer to a critical section, which lets the test read its flags.
    // The IRQ-safe flag is accepted but does not appear there.
    EXPECT_EQ(((PRTCRITSECT)hSpin)->fFlags, RTCRITSECT_FLAGS_NO_NESTING | RTCRITSECT_FLAGS_NO_LOCK_VAL);
    EXPECT_EQ(RTSemSpinMutexTryRequest(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexRequest(hSpin), VERR_SEM_NESTED);
    // Another thread gets VERR_SEM_BUSY, where the owner gets VERR_SEM_NESTED.
    std::thread Other([&] { EXPECT_EQ(RTSemSpinMutexTryRequest(hSpin), VERR_SEM_BUSY); });
    Other.join();
    EXPECT_EQ(RTSemSpinMutexRelease(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexDestroy(hSpin), VINF_SUCCESS);
    EXPECT_EQ(RTSemSpinMutexDestroy(NIL_RTSEMSPINMUTEX), VERR_INVALID_PARAMETER);

    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTSemFastMutexCreate(&hFast), VERR_NO_MEMORY);

    /* Contention through the fast mutex. */
    ASSERT_EQ(RTSemFastMutexCreate(&hFast), VINF_SUCCESS);
    // Not atomic: the exact total of 4 * 10000 depends on the mutex alone.
    int cCounter = 0;
    std::vector<std::thread> Threads;
    for (int i = 0; i < 4; i++)
        Threads.emplace_back([&] {
            for (int j = 0; j < 10000; j++)
            {
                RTSemFastMutexRequest(hFast);
                cCounter++;
                RTSemFastMutexRelease(hFast);
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cCounter, 40000);
    EXPECT_EQ(RTSemFastMutexDestroy(hFast), VINF_SUCCESS);
}
