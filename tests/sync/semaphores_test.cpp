/*
 * Tests of the event, multi-event and mutex semaphores: creation and flag
 * checks, handle validation and destruction, signalling, every wait form
 * (timeouts, interruption with and without resume, absolute and relative,
 * milliseconds and nanoseconds), recursion, ownership and abandonment.
 */
#include <gtest/gtest.h>

#include <nelk/semaphore.h>
#include <nelk/err.h>
#include <nelk/time.h>
#include <nelk/mem.h>
#include <platform/faultinject.h>

#include "r3/win/sem-win.h"
#include "sync-test-util.h"

#include <vector>

using namespace synctest;

TEST(SemEvent, CreateSignalWaitDestroy)
{
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    // A new event starts unsignalled. A timeout of 0 polls without blocking.
    EXPECT_EQ(RTSemEventWaitNoResume(hEvent, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
    // The first wait uses up the signal, so the second one times out: one signal pays for one
    // wait.
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT);
    RTSemEventSetSignaller(hEvent, NIL_RTTHREAD);
    RTSemEventAddSignaller(hEvent, NIL_RTTHREAD);
    RTSemEventRemoveSignaller(hEvent, NIL_RTTHREAD);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
    // Destroying the nil handle succeeds, whereas signalling it is refused as an invalid handle.
    EXPECT_EQ(RTSemEventDestroy(NIL_RTSEMEVENT), VINF_SUCCESS);

    ASSERT_EQ(RTSemEventCreateEx(&hEvent, RTSEMEVENT_FLAGS_BOOTSTRAP_HACK | RTSEMEVENT_FLAGS_NO_LOCK_VAL,
                                 NIL_RTLOCKVALCLASS, "x%d", 1), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEvent, CreateFailures)
{
    // Starts as nil so that the last check can show that a failed creation leaves no handle
    // behind.
    RTSEMEVENT hEvent = NIL_RTSEMEVENT;
    for (uint32_t fFlags : { 0x2u, 0x8u, 0x80000000u })
        EXPECT_EQ(RTSemEventCreateEx(&hEvent, fFlags, NIL_RTLOCKVALCLASS, NULL), VERR_INVALID_PARAMETER) << fFlags;
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTSemEventCreate(&hEvent), VERR_NO_MEMORY);
    EXPECT_EQ(hEvent, NIL_RTSEMEVENT);
}

TEST(SemHandles, InvalidAndDeadHandles)
{
    /* Records with the dead magic stand for destroyed handles (the real ones are freed). */
    RTSEMEVENTINTERNAL      DeadEvent  = { RTSEMEVENT_MAGIC_DEAD, nullptr, 0 };
    RTSEMEVENTMULTIINTERNAL DeadMulti  = { RTSEMEVENTMULTI_MAGIC_DEAD, nullptr };
    RTSEMMUTEXINTERNAL      DeadMutex  = { RTSEMMUTEX_MAGIC_DEAD, 0, NIL_RTNATIVETHREAD, nullptr };
    // The first and last values are no readable addresses: one lies in the lowest page, the other,
    // 2^47, is just past the user range of 64-bit Windows. They must be refused without crashing
    // the caller, while the middle one is readable and is refused by its magic.
    RTSEMEVENT const      ahEvents[] = { (RTSEMEVENT)(uintptr_t)0x10, &DeadEvent, (RTSEMEVENT)((uintptr_t)1 << 47) };
    for (RTSEMEVENT hEvent : ahEvents)
    {
        EXPECT_EQ(RTSemEventSignal(hEvent), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventWaitNoResume(hEvent, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTSemEventDestroy(hEvent), VERR_INVALID_HANDLE);
    }
    EXPECT_EQ(RTSemEventSignal(NIL_RTSEMEVENT), VERR_INVALID_HANDLE);

    EXPECT_EQ(RTSemEventMultiSignal(&DeadMulti), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemEventMultiReset(&DeadMulti), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemEventMultiWait(&DeadMulti, 0), VERR_INVALID_HANDLE);
    // 0x49 is a valid flag set, so the answer comes from the handle and not from the flag check.
    EXPECT_EQ(RTSemEventMultiWaitEx(&DeadMulti, 0x49, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemEventMultiDestroy(&DeadMulti), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemEventMultiDestroy(NIL_RTSEMEVENTMULTI), VINF_SUCCESS);

    EXPECT_EQ(RTSemMutexRequest(&DeadMutex, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemMutexRequestNoResume(&DeadMutex, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemMutexRelease(&DeadMutex), VERR_INVALID_HANDLE);
    // The answer is a plain bool with no room for an error, so a dead handle reads as not owned.
    EXPECT_FALSE(RTSemMutexIsOwned(&DeadMutex));
    EXPECT_EQ(RTSemMutexDestroy(&DeadMutex), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTSemMutexDestroy(NIL_RTSEMMUTEX), VINF_SUCCESS);
}

TEST(SemHandles, DestroyChangesMagicOnce)
{
    /* Destruction marks the record dead by one compare-and-exchange; a second destroyer loses. */
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    // Saved now because the failed close below leaves the native handle open, and the test has to
    // close it itself.
    HANDLE hev = hEvent->hev;
    platFaultInject("CloseHandle", ERROR_INVALID_HANDLE, 1);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VERR_INVALID_HANDLE);   /* close failed: record kept, magic dead */
    // Reading the record after a destroy is valid just in this case, where the failed close kept
    // it from being freed.
    EXPECT_EQ(hEvent->u32Magic, RTSEMEVENT_MAGIC_DEAD);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VERR_INVALID_HANDLE);   /* the second destroy */
    // The one injected fault went to the first destroy. This real close succeeds because the
    // handle is still open, so the second destroy did not close it.
    EXPECT_TRUE(CloseHandle(hev));
    RTMemFree(hEvent);
}

TEST(SemEvent, OneSignalReleasesOneWaiter)
{
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    std::atomic<int> cReleased{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < 3; i++)
        Threads.emplace_back([&] {
            if (RTSemEventWait(hEvent, RT_INDEFINITE_WAIT) == VINF_SUCCESS)
                cReleased++;
        });
    for (int i = 1; i <= 3; i++)
    {
        EXPECT_EQ(RTSemEventSignal(hEvent), VINF_SUCCESS);
        auto Start = Clock::now();
        // Waits up to 5 s for the release that is due, then 10 ms more so that a surplus one would
        // show. After the first signal the count must be 1, not 2 or 3. A signal sent before a
        // thread waits is not lost, as the event stays set until a wait takes it.
        while (cReleased < i && msSince(Start) < 5000)
            Sleep(1);
        Sleep(10);
        EXPECT_EQ(cReleased.load(), i);
    }
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEvent, InterruptedWaits)
{
    RTSEMEVENT hEvent;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    // A handle to this thread, so that an APC can be queued to it; its delivery breaks into an
    // alertable wait.
    HANDLE hSelf = dupSelf();

    /* No resume: the interruption is the answer. */
    {
        auto Start = Clock::now();
        Interrupter Intr(hSelf, 30);
        EXPECT_EQ(RTSemEventWaitNoResume(hEvent, 5000), VERR_INTERRUPTED);
        // The bound lies below the 5000 ms timeout, so the wait must have ended through the
        // interruption.
        EXPECT_LT(msSince(Start), 4000);
    }
    /* Resume: a 100 ms wait interrupted after 60 ms waits the rest. */
    {
        auto Start = Clock::now();
        Interrupter Intr(hSelf, 60);
        EXPECT_EQ(RTSemEventWait(hEvent, 100), VERR_TIMEOUT);
        int64_t const ms = msSince(Start);
        // About 40 ms remain at the interruption. Giving up there would show as roughly 60 ms; the
        // bound of 99 leaves 1 ms for differences between clocks.
        EXPECT_GE(ms, 99);
        EXPECT_LT(ms, 1000);
    }
    /* Resume after an interruption, then a signal ends the wait. */
    {
        Interrupter Intr(hSelf, 20);
        // The signal comes about 40 ms after the interruption, so a wait that did not resume would
        // return too early and without success.
        std::thread Signaller([&] { Sleep(60); RTSemEventSignal(hEvent); });
        EXPECT_EQ(RTSemEventWait(hEvent, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        Signaller.join();
    }
    /* Interrupted after the whole timeout: VERR_TIMEOUT without waiting again. */
    ASSERT_NE(QueueUserAPC(noopApc, hSelf, 0), 0u);
    // The APC is already pending, so it interrupts even a zero wait on entry. Nothing is left of
    // the timeout, and the resuming form answers VERR_TIMEOUT, not VERR_INTERRUPTED.
    EXPECT_EQ(RTSemEventWait(hEvent, 0), VERR_TIMEOUT);
    CloseHandle(hSelf);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEventMulti, SignalReleasesAllUntilReset)
{
    RTSEMEVENTMULTI hEvent;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiWait(hEvent, 0), VERR_TIMEOUT);
    std::atomic<int> cReleased{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < 6; i++)
        Threads.emplace_back([&] {
            if (RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT) == VINF_SUCCESS)
                cReleased++;
        });
    // Gives the threads time to block. One that comes later still gets through, because the event
    // stays set until it is reset.
    Sleep(20);
    EXPECT_EQ(RTSemEventMultiSignal(hEvent), VINF_SUCCESS);
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cReleased.load(), 6);
    // A successful wait does not use up the signal here, unlike with the single event; it takes
    // the reset below to make waits time out again.
    EXPECT_EQ(RTSemEventMultiWaitNoResume(hEvent, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiReset(hEvent), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiWaitNoResume(hEvent, 0), VERR_TIMEOUT);
    RTSemEventMultiSetSignaller(hEvent, NIL_RTTHREAD);
    RTSemEventMultiAddSignaller(hEvent, NIL_RTTHREAD);
    RTSemEventMultiRemoveSignaller(hEvent, NIL_RTTHREAD);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);

    for (uint32_t fFlags : { 0x2u, 0x4u })
        EXPECT_EQ(RTSemEventMultiCreateEx(&hEvent, fFlags, NIL_RTLOCKVALCLASS, NULL), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTSemEventMultiCreateEx(&hEvent, RTSEMEVENTMULTI_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, "m"), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEventMulti, WaitFlagValidation)
{
    RTSEMEVENTMULTI hEvent;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvent), VINF_SUCCESS);
    // The bits follow from the valid rows: 0x01 relative, 0x02 absolute, 0x04 nanoseconds, 0x08
    // milliseconds, 0x20 no resume, 0x40 resume; 0x10 is indefinite. A timed wait needs exactly
    // one of each pair: 0x49 is 0x40 + 0x08 + 0x01, while 0x4d adds 0x04 and so names two units.
    struct { uint32_t fFlags; bool fValid; } const s_aCases[] =
    {
        { 0x49, true  },    /* resume, milliseconds, relative */
        { 0x29, true  },    /* no resume, milliseconds, relative */
        { 0x45, true  },    /* resume, nanoseconds, relative */
        { 0x2a, true  },    /* no resume, milliseconds, absolute */
        { 0x41, false },    /* no unit */
        { 0x4d, false },    /* both units */
        { 0x4b, false },    /* both kinds */
        { 0x08 | 0x01, false }, /* no resume bit */
        { 0x69, false },    /* both resume bits */
        { 0x90, false },    /* indefinite without a resume bit */
        { 0xc9, false },    /* bit above 0x40 */
    };
    for (auto const &Case : s_aCases)
    {
        // The event is unsignalled and the timeout 0, so a valid set times out at once. That holds
        // for the absolute row too, since a deadline of 0 is long past.
        int rc = RTSemEventMultiWaitEx(hEvent, Case.fFlags, 0);
        if (Case.fValid)
            EXPECT_EQ(rc, VERR_TIMEOUT) << std::hex << Case.fFlags;
        else
            EXPECT_EQ(rc, VERR_INVALID_PARAMETER) << std::hex << Case.fFlags;
    }
    RTSemEventMultiSignal(hEvent);
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x50, 0), VINF_SUCCESS);
    // 0x30 is indefinite without resume; such a wait takes a non-zero timeout value without
    // complaint.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x30, 12345), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiWaitExDebug(hEvent, 0x49, 0, 0, RT_SRC_POS), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEventMulti, TimeoutForms)
{
    RTSEMEVENTMULTI hEvent;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvent), VINF_SUCCESS);
    // Nanoseconds are rounded to the nearest millisecond. 1499999 + 500000 is still below 2000000
    // and gives 1 ms; 1500000 + 500000 reaches it and gives 2 ms.
    struct { uint32_t fFlags; uint64_t uTimeout; int64_t msMin; } const s_aCases[] =
    {
        { 0x49, 30, 30 },                       /* relative milliseconds */
        { 0x45, UINT64_C(1499999), 1 },         /* rounds to 1 ms */
        { 0x45, UINT64_C(1500000), 2 },         /* rounds to 2 ms */
        { 0x45, UINT64_C(40000000), 40 },       /* relative nanoseconds */
        { 0x29, 20, 20 },                       /* no resume */
    };
    for (auto const &Case : s_aCases)
    {
        auto Start = Clock::now();
        EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, Case.fFlags, Case.uTimeout), VERR_TIMEOUT);
        int64_t const ms = msSince(Start);
        EXPECT_GE(ms, Case.msMin) << std::hex << Case.fFlags << " " << std::dec << Case.uTimeout;
        EXPECT_LT(ms, 1000);
    }
    /* Absolute deadlines: in the past waits 0 ms; ahead waits until then. */
    auto Start = Clock::now();
    // The deadline is unsigned and already 10 ms gone. Now minus deadline must not wrap into a
    // huge wait; it has to count as no time left.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x4a, RTTimeSystemMilliTS() - 10), VERR_TIMEOUT);
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x4a, 0), VERR_TIMEOUT);
    EXPECT_LT(msSince(Start), 50);
    Start = Clock::now();
    // The start time is taken before the deadline is computed, so about 30 ms must pass. The bound
    // of 28 leaves room for rounding to whole milliseconds.
    EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x46, RTTimeSystemNanoTS() + UINT64_C(30000000)), VERR_TIMEOUT);
    EXPECT_GE(msSince(Start), 28);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemEventMulti, InterruptedWaits)
{
    RTSEMEVENTMULTI hEvent;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvent), VINF_SUCCESS);
    HANDLE hSelf = dupSelf();
    // The no-resume rows must report the interruption, and for 0x30 nothing else would end the
    // wait. The resume rows must use up their 100 ms although they are interrupted at about 40.
    struct { uint32_t fFlags; uint64_t uTimeout; int rcExpected; int64_t msMin; } const s_aCases[] =
    {
        { 0x29, 5000, VERR_INTERRUPTED, 0 },    /* no resume, relative */
        { 0x30, 0,    VERR_INTERRUPTED, 0 },    /* no resume, indefinite */
        { 0x49, 100,  VERR_TIMEOUT, 99 },       /* resume: waits out the deadline */
        { 0x45, UINT64_C(100000000), VERR_TIMEOUT, 99 },
    };
    for (auto const &Case : s_aCases)
    {
        auto Start = Clock::now();
        {
            // The inner block ends the interrupter's life before the next case starts its own.
            Interrupter Intr(hSelf, 40);
            EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, Case.fFlags, Case.uTimeout), Case.rcExpected) << std::hex << Case.fFlags;
        }
        EXPECT_GE(msSince(Start), Case.msMin) << std::hex << Case.fFlags;
    }
    /* Absolute with resume; and indefinite with resume ended by a signal. */
    {
        auto Start = Clock::now();
        Interrupter Intr(hSelf, 20);
        // An absolute deadline does not move, so after the interruption at 20 ms about 60 ms are
        // left to wait.
        EXPECT_EQ(RTSemEventMultiWaitEx(hEvent, 0x4a, RTTimeSystemMilliTS() + 80), VERR_TIMEOUT);
        EXPECT_GE(msSince(Start), 75);
    }
    {
        Interrupter Intr(hSelf, 20);
        // Comes after the interruption, so success shows that the indefinite wait went back to
        // waiting.
        std::thread Signaller([&] { Sleep(60); RTSemEventMultiSignal(hEvent); });
        EXPECT_EQ(RTSemEventMultiWait(hEvent, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        Signaller.join();
    }
    CloseHandle(hSelf);
    EXPECT_EQ(RTSemEventMultiDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemWaits, FailedWaitsAnswerTheConvertedLastError)
{
    /* A wait that fails answers its converted last error, or VERR_INTERNAL_ERROR when that is 0. */
    RTSEMEVENT hEvent;
    RTSEMEVENTMULTI hMulti;
    RTSEMMUTEX hMutex;
    ASSERT_EQ(RTSemEventCreate(&hEvent), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventMultiCreate(&hMulti), VINF_SUCCESS);
    ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
    // Lambdas without captures convert to plain function pointers, so one table can drive the
    // three kinds of semaphore through a void pointer. Nothing signals the events, so the
    // indefinite rows can end only through the injected failure.
    struct { const char *pszWait; int (*pfnWait)(void *pvSem); void *pvSem; } const s_aWaits[] =
    {
        { "event no resume", [](void *pv) { return RTSemEventWaitNoResume((RTSEMEVENT)pv, 1000); }, hEvent },
        { "event", [](void *pv) { return RTSemEventWait((RTSEMEVENT)pv, RT_INDEFINITE_WAIT); }, hEvent },
        { "multi no resume", [](void *pv) { return RTSemEventMultiWaitNoResume((RTSEMEVENTMULTI)pv, 1000); }, hMulti },
        { "multi", [](void *pv) { return RTSemEventMultiWait((RTSEMEVENTMULTI)pv, RT_INDEFINITE_WAIT); }, hMulti },
        { "mutex", [](void *pv) { return RTSemMutexRequest((RTSEMMUTEX)pv, 1000); }, hMutex },
        { "mutex no resume", [](void *pv) { return RTSemMutexRequestNoResume((RTSEMMUTEX)pv, 0); }, hMutex },
    };
    struct { DWORD dwError; int rcExpected; } const s_aErrors[] =
    {
        { ERROR_SUCCESS, VERR_INTERNAL_ERROR },
        { ERROR_ACCESS_DENIED, VERR_ACCESS_DENIED },
    };
    for (auto const &Wait : s_aWaits)
        for (auto const &Error : s_aErrors)
        {
            // One fault per call: a wait that tried again after the failure would reach the real
            // wait and give another answer or block.
            platFaultInject("WaitForSingleObjectEx", Error.dwError, 1);
            EXPECT_EQ(Wait.pfnWait(Wait.pvSem), Error.rcExpected) << Wait.pszWait << " " << Error.dwError;
            // Clears a fault that was not used, so it cannot spill over into the next pair.
            platFaultReset();
        }
    EXPECT_FALSE(RTSemMutexIsOwned(hMutex));    /* a failed request owns nothing */
    EXPECT_EQ(RTSemMutexRelease(hMutex), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventMultiDestroy(hMulti), VINF_SUCCESS);
    EXPECT_EQ(RTSemEventDestroy(hEvent), VINF_SUCCESS);
}

TEST(SemMutex, RecursionAndOwnership)
{
    RTSEMMUTEX hMutex;
    ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
    EXPECT_FALSE(RTSemMutexIsOwned(hMutex));
    EXPECT_EQ(RTSemMutexRelease(hMutex), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    EXPECT_EQ(RTSemMutexRequestNoResume(hMutex, 0), VINF_SUCCESS);     /* recursion never blocks */
    EXPECT_EQ(RTSemMutexRequestDebug(hMutex, 0, 0, RT_SRC_POS), VINF_SUCCESS);
    // Each of the three requests by the owner adds one level, and the mutex stays held until three
    // releases have matched them.
    EXPECT_EQ(hMutex->cRecursions, 3u);
    EXPECT_TRUE(RTSemMutexIsOwned(hMutex));
    std::thread Other([&] {
        // Asked from a thread that does not hold it, the answer is still true: it tells whether
        // the mutex is owned at all, not whether the caller owns it.
        EXPECT_TRUE(RTSemMutexIsOwned(hMutex));
        // A release from another thread is refused and leaves the owner's hold as it was, so the
        // requests that follow still time out.
        EXPECT_EQ(RTSemMutexRelease(hMutex), VERR_NOT_OWNER);
        EXPECT_EQ(RTSemMutexRequestNoResume(hMutex, 0), VERR_TIMEOUT);
        auto Start = Clock::now();
        EXPECT_EQ(RTSemMutexRequest(hMutex, 30), VERR_TIMEOUT);
        EXPECT_GE(msSince(Start), 30);
    });
    Other.join();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
    EXPECT_FALSE(RTSemMutexIsOwned(hMutex));
    EXPECT_EQ(RTSemMutexRelease(hMutex), VERR_NOT_OWNER);
    // The zero timeout succeeds from another thread only if the three releases really freed the
    // mutex. It is released again before the thread ends, as it would otherwise be abandoned.
    std::thread Taker([&] {
        EXPECT_EQ(RTSemMutexRequestNoResumeDebug(hMutex, 0, 0, RT_SRC_POS), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
    });
    Taker.join();
    EXPECT_EQ(RTSemMutexSetSubClass(hMutex, 5), 0u);
    EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);

    EXPECT_EQ(RTSemMutexCreateEx(&hMutex, 2, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL), VERR_INVALID_PARAMETER);
    platFaultInject("CreateMutexW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTSemMutexCreate(&hMutex), VERR_NO_MEMORY);
}

TEST(SemMutex, InterruptedRequest)
{
    RTSEMMUTEX hMutex;
    ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
    std::atomic<bool> fHeld{false}, fDone{false};
    // Another thread has to hold the mutex: a request from its owner would only recurse, and one
    // on a free mutex would return at once.
    std::thread Holder([&] {
        RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT);
        fHeld = true;
        while (!fDone)
            Sleep(1);
        RTSemMutexRelease(hMutex);
    });
    // Without this the requests below could find the mutex still free and succeed.
    while (!fHeld)
        Sleep(1);
    HANDLE hSelf = dupSelf();
    {
        Interrupter Intr(hSelf, 20);
        EXPECT_EQ(RTSemMutexRequestNoResume(hMutex, 5000), VERR_INTERRUPTED);
    }
    {
        auto Start = Clock::now();
        Interrupter Intr(hSelf, 20);
        // Interrupted at about 20 ms, the request waits out the remaining 40 and reports the
        // timeout, not the interruption.
        EXPECT_EQ(RTSemMutexRequest(hMutex, 60), VERR_TIMEOUT);
        EXPECT_GE(msSince(Start), 59);
    }
    // Must precede the join, since the holder loops until it sees the flag. After the join the
    // mutex is released and can be destroyed.
    fDone = true;
    Holder.join();
    CloseHandle(hSelf);
    EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);
}

TEST(SemMutex, AbandonedMutexIsReportedAndFreed)
{
    RTSEMMUTEX hMutex;
    ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
    // The thread ends while it owns the mutex, which makes Windows mark it as abandoned. The join
    // makes sure this has happened before the next request.
    std::thread Owner([&] { EXPECT_EQ(RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT), VINF_SUCCESS); });
    Owner.join();
    // Windows hands an abandoned mutex to the waiter, yet this status leaves the caller without
    // ownership. A caller that gets it must not release the mutex, as the next checks show, and
    // has to request it again to enter.
    EXPECT_EQ(RTSemMutexRequest(hMutex, 1000), VERR_SEM_OWNER_DIED);
    EXPECT_FALSE(RTSemMutexIsOwned(hMutex));
    EXPECT_EQ(RTSemMutexRelease(hMutex), VERR_NOT_OWNER);

    /* The mutex works again, for this thread and for others. */
    EXPECT_EQ(RTSemMutexRequest(hMutex, 0), VINF_SUCCESS);
    EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
    // Shows that the native mutex was given back as well: had this thread kept it after the
    // abandoned wait, another thread would time out here.
    std::thread Other([&] {
        EXPECT_EQ(RTSemMutexRequest(hMutex, 1000), VINF_SUCCESS);
        EXPECT_EQ(RTSemMutexRelease(hMutex), VINF_SUCCESS);
    });
    Other.join();
    EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);
}

TEST(SemMutex, ContentionStress)
{
    RTSEMMUTEX hMutex;
    ASSERT_EQ(RTSemMutexCreate(&hMutex), VINF_SUCCESS);
    constexpr int cThreads = 6, cRounds = 3000;
    // A plain int guarded by nothing but the mutex. Two threads inside at the same time could lose
    // an increment, and the total would fall short.
    int cCounter = 0;
    std::vector<std::thread> Threads;
    for (int i = 0; i < cThreads; i++)
        Threads.emplace_back([&] {
            for (int j = 0; j < cRounds; j++)
            {
                ASSERT_EQ(RTSemMutexRequest(hMutex, RT_INDEFINITE_WAIT), VINF_SUCCESS);
                // The nested request takes a second level, so the first release below must keep
                // other threads out and the second one lets them in.
                ASSERT_EQ(RTSemMutexRequest(hMutex, 0), VINF_SUCCESS);
                cCounter++;
                RTSemMutexRelease(hMutex);
                RTSemMutexRelease(hMutex);
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    // 6 threads times 3000 rounds make 18000.
    EXPECT_EQ(cCounter, cThreads * cRounds);
    EXPECT_EQ(RTSemMutexDestroy(hMutex), VINF_SUCCESS);
}
