/*
 * Tests of the spinlock: creation flags, the record's fields, destruction of
 * good and bad handles, acquire/release on the lock word, and mutual
 * exclusion under contention from several threads.
 */
#include <gtest/gtest.h>

#include <nelk/spinlock.h>
#include <nelk/err.h>

#include "generic/spinlock-generic.h"

#include <thread>
#include <vector>

// Runs creation over refused and accepted flag values. For an accepted one it reads the record
// straight through the handle, which the internal header makes possible, and then destroys it.
TEST(Spinlock, CreateFlags)
{
    static const struct { uint32_t fFlags; int rcExpect; } s_aCases[] =
    {
        { 0,                                  VERR_INVALID_PARAMETER },
        { 0x6,                                VERR_INVALID_PARAMETER },
        { 0x1,                                VERR_INVALID_PARAMETER },
        { 0x8,                                VERR_INVALID_PARAMETER },
        { 0x3,                                VERR_INVALID_PARAMETER },
        { RTSPINLOCK_FLAGS_INTERRUPT_SAFE,    VINF_SUCCESS },
        { RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE,  VINF_SUCCESS },
    };
    for (auto const &Case : s_aCases)
    {
        // Set to NIL beforehand so that the check after a refused creation compares a defined
        // value.
        RTSPINLOCK hSpinlock = NIL_RTSPINLOCK;
        EXPECT_EQ(RTSpinlockCreate(&hSpinlock, Case.fFlags, "test"), Case.rcExpect) << Case.fFlags;
        if (RT_FAILURE(Case.rcExpect))
        {
            EXPECT_EQ(hSpinlock, NIL_RTSPINLOCK);
            continue;
        }
        ASSERT_NE(hSpinlock, NIL_RTSPINLOCK);
        EXPECT_EQ(hSpinlock->u32Magic, RTSPINLOCK_MAGIC);
        EXPECT_EQ(hSpinlock->fFlags, Case.fFlags);
        EXPECT_EQ(hSpinlock->fLocked, 0u);
        EXPECT_EQ(hSpinlock->fIntSaved, 0u);
        EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
    }
    // The flags are valid here, so the null handle pointer is the only thing to refuse.
    EXPECT_EQ(RTSpinlockCreate(NULL, RTSPINLOCK_FLAGS_INTERRUPT_SAFE, NULL), VERR_INVALID_POINTER);
}

TEST(Spinlock, BadHandles)
{
    // Differs from a live record only in its magic, which is one too high. It lives on the stack,
    // so a destroy that accepted it would be working on memory that was never allocated by
    // RTSpinlockCreate.
    RTSPINLOCKINTERNAL Dead = { RTSPINLOCK_MAGIC + 1, RTSPINLOCK_FLAGS_INTERRUPT_SAFE, 0, 0 };
    RTSPINLOCK const ahBad[] = { NIL_RTSPINLOCK, &Dead, (RTSPINLOCK)(uintptr_t)0x100 };
    for (RTSPINLOCK hBad : ahBad)
    {
        EXPECT_EQ(RTSpinlockDestroy(hBad), VERR_INVALID_PARAMETER);
        // Acquire returns no status; for a bad handle it must come back at once instead of
        // spinning.
        RTSpinlockAcquire(hBad);            /* ignored, no crash */
        RTSpinlockRelease(hBad);
    }
    EXPECT_EQ(Dead.fLocked, 0u);
    EXPECT_EQ(Dead.u32Magic, RTSPINLOCK_MAGIC + 1);
}

TEST(Spinlock, AcquireRelease)
{
    RTSPINLOCK hSpinlock;
    ASSERT_EQ(RTSpinlockCreate(&hSpinlock, RTSPINLOCK_FLAGS_INTERRUPT_SAFE, "x"), VINF_SUCCESS);
    RTSpinlockAcquire(hSpinlock);
    EXPECT_EQ(hSpinlock->fLocked, 1u);
    EXPECT_EQ(hSpinlock->fIntSaved, 0u);    /* interrupt state is not touched in user mode */
    RTSpinlockRelease(hSpinlock);
    EXPECT_EQ(hSpinlock->fLocked, 0u);
    // The word must stay 0; a release that counted down would wrap it to 0xffffffff and the lock
    // would look taken.
    RTSpinlockRelease(hSpinlock);           /* releasing a free lock leaves it free */
    EXPECT_EQ(hSpinlock->fLocked, 0u);

    /* A second thread spins while the lock is held and gets it on release. */
    RTSpinlockAcquire(hSpinlock);
    std::atomic<bool> fGot(false);
    // fGot is set while the lock is held, so it cannot become true before the main thread
    // releases.
    std::thread Other([&] { RTSpinlockAcquire(hSpinlock); fGot = true; RTSpinlockRelease(hSpinlock); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(fGot.load());
    RTSpinlockRelease(hSpinlock);
    Other.join();
    EXPECT_TRUE(fGot.load());
    EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
}

// Looks for broken exclusion in two ways: cInside catches two threads in the section at once, and
// cCounter shows updates lost by such an overlap.
TEST(Spinlock, MutualExclusion)
{
    RTSPINLOCK hSpinlock;
    ASSERT_EQ(RTSpinlockCreate(&hSpinlock, RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE, "stress"), VINF_SUCCESS);
    unsigned const cThreads = 4, cRounds = 50000;
    // Volatile but not atomic, so the read and the write are separate steps that only the spinlock
    // protects.
    uint64_t volatile cCounter = 0;
    std::atomic<unsigned> cInside(0);
    std::atomic<bool> fOverlap(false);
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&] {
            for (unsigned j = 0; j < cRounds; j++)
            {
                RTSpinlockAcquire(hSpinlock);
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread is inside.
                if (cInside.fetch_add(1) != 0)
                    fOverlap = true;
                cCounter = cCounter + 1;
                // Must come before the release, or the next holder could still see 1 and report an
                // overlap that never happened.
                cInside.fetch_sub(1);
                RTSpinlockRelease(hSpinlock);
            }
        });
    for (auto &Thread : aThreads)
        Thread.join();
    EXPECT_FALSE(fOverlap.load());
    // 4 threads of 50000 rounds give 200000; a smaller total means that increments were lost.
    EXPECT_EQ(cCounter, (uint64_t)cThreads * cRounds);
    EXPECT_EQ(RTSpinlockDestroy(hSpinlock), VINF_SUCCESS);
}
