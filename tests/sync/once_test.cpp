/*
 * Tests of run-once: one run under a race of many threads, stored statuses,
 * reset, the clean-up list (order, reasons, reset after termination) and the
 * state checks.
 */
#include <gtest/gtest.h>

#include <nelk/once.h>
#include <nelk/err.h>
#include <platform/faultinject.h>

#include "common/misc/once-internal.h"
#include "internal/thread-hooks.h"
#include "sync-test-util.h"

#include <vector>

using namespace synctest;

namespace {

// Atomic because the callbacks run on whichever racing thread wins. Each test or round that reads
// it sets it to 0 first.
std::atomic<int> g_cRuns{0};

// Answers its user argument as the status, so the caller picks what gets stored. The 30 ms sleep
// leaves time for other threads to arrive while the run is still going on, which makes them wait.
DECLCALLBACK(int) slowInit(void *pvUser)
{
    g_cRuns++;
    Sleep(30);
    return (int)(intptr_t)pvUser;
}

DECLCALLBACK(int) quickInit(void *pvUser)
{
    g_cRuns++;
    return (int)(intptr_t)pvUser;
}

// Pairs of user value and lazy flag in call order. There is no lock: in these tests the clean-ups
// run on the test thread, inside rtOnceOnTermination.
std::vector<std::pair<int, bool>> g_CleanUps;

DECLCALLBACK(void) recordCleanUp(void *pvUser, bool fLazyCleanUpOk)
{
    g_CleanUps.emplace_back((int)(intptr_t)pvUser, fLazyCleanUpOk);
}

} // namespace

TEST(Once, RacingThreadsRunTheFunctionOnce)
{
    for (int iRound = 0; iRound < 20; iRound++)
    {
        RTONCE Once = RTONCE_INITIALIZER;
        g_cRuns = 0;
        std::atomic<int> cRight{0};
        std::vector<std::thread> Threads;
        for (int i = 0; i < 10; i++)
            Threads.emplace_back([&] {
                // Odd rounds take slowInit, so late threads meet a run in progress; even rounds
                // take quickInit, where they may find it finished. The expected status is
                // VINF_EOF, not plain success, so a thread that got a default answer would not be
                // counted.
                if (RTOnceSlow(&Once, iRound & 1 ? slowInit : quickInit, NULL, (void *)(intptr_t)VINF_EOF) == VINF_EOF)
                    cRight++;
            });
        for (auto &Thread : Threads)
            Thread.join();
        EXPECT_EQ(g_cRuns.load(), 1);
        EXPECT_EQ(cRight.load(), 10);
        EXPECT_EQ(Once.iState, RTONCESTATE_DONE);
        // The event exists just for waiters, so after the join it must be gone again and its
        // reference count back at 0, however many threads waited.
        EXPECT_EQ(Once.hEventMulti, NIL_RTSEMEVENTMULTI);
        EXPECT_EQ(Once.cEventRefs, 0);
        // With a NULL argument quickInit would return 0, so VINF_EOF here can only be the stored
        // status.
        EXPECT_EQ(RTOnce(&Once, quickInit, NULL), VINF_EOF);
        EXPECT_EQ(g_cRuns.load(), 1);
    }
}

namespace {
/** Finishes only once a waiter has failed to make the event and spins (or after 10 s). */
DECLCALLBACK(int) initUntilWaitersSpin(void *pvUser)
{
    g_cRuns++;
    // The user argument is the very record being run, which lets the callback watch its own state
    // change.
    PRTONCE pOnce = (PRTONCE)pvUser;
    auto Start = Clock::now();
    // The waiters change the state while this loop reads it, hence the atomic load. The 10 s limit
    // turns a missing change into VERR_TIMEOUT and failed checks, not a hang.
    while (__atomic_load_n(&pOnce->iState, __ATOMIC_ACQUIRE) != RTONCESTATE_BUSY_SPIN && msSince(Start) < 10000)
        Sleep(1);
    return __atomic_load_n(&pOnce->iState, __ATOMIC_ACQUIRE) == RTONCESTATE_BUSY_SPIN ? VINF_EOF : VERR_TIMEOUT;
}
} // namespace

TEST(Once, WaitersSpinWhenTheEventCannotBeMade)
{
    RTONCE Once = RTONCE_INITIALIZER;
    g_cRuns = 0;
    // Set before the threads start. The count of 1000 is far above the nine waiters, so a retry
    // fails as well.
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1000);
    std::atomic<int> cRight{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < 10; i++)
        Threads.emplace_back([&] {
            if (RTOnceSlow(&Once, initUntilWaitersSpin, NULL, &Once) == VINF_EOF)
                cRight++;
        });
    for (auto &Thread : Threads)
        Thread.join();
    // Lifted after the join, so no waiter can still make a real event, and before later tests need
    // events of their own.
    platFaultReset();
    EXPECT_EQ(g_cRuns.load(), 1);
    EXPECT_EQ(cRight.load(), 10);
    EXPECT_EQ(Once.iState, RTONCESTATE_DONE);
    EXPECT_EQ(Once.hEventMulti, NIL_RTSEMEVENTMULTI);
    EXPECT_EQ(Once.cEventRefs, 0);
}

TEST(Once, FailureIsStoredAndResetRunsAgain)
{
    RTONCE Once = RTONCE_INITIALIZER;
    g_cRuns = 0;
    g_CleanUps.clear();
    EXPECT_EQ(RTOnceSlow(&Once, quickInit, recordCleanUp, (void *)(intptr_t)VERR_ACCESS_DENIED), VERR_ACCESS_DENIED);
    // This call's argument would give success, yet the stored failure comes back and the run count
    // stays 1: a failure is final until a reset.
    EXPECT_EQ(RTOnceSlow(&Once, quickInit, recordCleanUp, (void *)(intptr_t)VINF_SUCCESS), VERR_ACCESS_DENIED);
    EXPECT_EQ(g_cRuns.load(), 1);
    EXPECT_EQ(Once.pfnCleanUp, nullptr);            /* no clean-up for a failure */
    EXPECT_EQ(Once.CleanUpNode.pNext, nullptr);

    RTOnceReset(&Once);
    EXPECT_EQ(Once.iState, RTONCESTATE_UNINITIALIZED);
    EXPECT_EQ(Once.rc, VERR_INTERNAL_ERROR);
    EXPECT_EQ(RTOnce(&Once, quickInit, (void *)(intptr_t)VINF_SUCCESS), VINF_SUCCESS);
    EXPECT_EQ(g_cRuns.load(), 2);
}

TEST(Once, ImpossibleStates)
{
    RTONCE Once = RTONCE_INITIALIZER;
    // 0 is among the refused values, so a zero-filled record is not a usable one; a record has to
    // start from RTONCE_INITIALIZER.
    for (int32_t iState : { 0, 8, 9, 15, 17 })
    {
        Once.iState = iState;
        EXPECT_EQ(RTOnceSlow(&Once, quickInit, NULL, NULL), VERR_INTERNAL_ERROR) << iState;
    }
}

TEST(Once, CleanUpListOrderAndReasons)
{
    RTONCE A = RTONCE_INITIALIZER, B = RTONCE_INITIALIZER;
    g_CleanUps.clear();
    // The positive statuses 1 and 2 count as success, so both clean-ups are registered. The same
    // values tag the entries: A goes in first, so newest first reads 2, then 1.
    ASSERT_EQ(RTOnceSlow(&A, quickInit, recordCleanUp, (void *)(intptr_t)1), 1);
    ASSERT_EQ(RTOnceSlow(&B, quickInit, recordCleanUp, (void *)(intptr_t)2), 2);

    /* An ordinary termination: newest first, lazy allowed, both answer VERR_WRONG_ORDER afterwards. */
    rtOnceOnTermination(0, VINF_SUCCESS, NULL);
    ASSERT_EQ(g_CleanUps.size(), 2u);
    EXPECT_EQ(g_CleanUps[0], std::make_pair(2, true));
    EXPECT_EQ(g_CleanUps[1], std::make_pair(1, true));
    EXPECT_EQ(RTOnceSlow(&A, quickInit, recordCleanUp, NULL), VERR_WRONG_ORDER);
    EXPECT_EQ(RTOnce(&B, quickInit, NULL), VERR_WRONG_ORDER);

    /* A reset after termination takes the record out of the list, so running it again links it once. */
    RTOnceReset(&A);
    EXPECT_EQ(A.CleanUpNode.pNext, nullptr);
    ASSERT_EQ(RTOnceSlow(&A, quickInit, recordCleanUp, (void *)(intptr_t)3), 3);
    RTOnceReset(&B);
    ASSERT_EQ(RTOnceSlow(&B, quickInit, recordCleanUp, (void *)(intptr_t)4), 4);
    // A is still linked as 3, behind B as 4. The reset has to unlink it, and the next run puts it
    // in front as 5. The unload below must therefore see 5, 4 and no 3.
    RTOnceReset(&A);
    ASSERT_EQ(RTOnceSlow(&A, quickInit, recordCleanUp, (void *)(intptr_t)5), 5);

    /* Unload: newest first, no lazy clean-up, every record uninitialised again. */
    g_CleanUps.clear();
    rtOnceOnTermination(RTTERMHOOK_REASON_UNLOAD, VINF_SUCCESS, NULL);
    ASSERT_EQ(g_CleanUps.size(), 2u);
    EXPECT_EQ(g_CleanUps[0], std::make_pair(5, false));
    EXPECT_EQ(g_CleanUps[1], std::make_pair(4, false));
    EXPECT_EQ(A.iState, RTONCESTATE_UNINITIALIZED);
    EXPECT_EQ(B.iState, RTONCESTATE_UNINITIALIZED);
    EXPECT_EQ(A.CleanUpNode.pNext, nullptr);

    /* The list is set up again on the next registration. */
    g_CleanUps.clear();
    ASSERT_EQ(RTOnceSlow(&B, quickInit, recordCleanUp, (void *)(intptr_t)6), 6);
    // A has not run since the unload, so this resets a record that is not linked. It must leave
    // B's entry alone, which is why exactly one clean-up follows.
    RTOnceReset(&A);
    // The records live on this stack frame; the unload also takes them out of the list before the
    // test returns.
    rtOnceOnTermination(RTTERMHOOK_REASON_UNLOAD, VINF_SUCCESS, NULL);
    ASSERT_EQ(g_CleanUps.size(), 1u);
    EXPECT_EQ(g_CleanUps[0], std::make_pair(6, false));
}
