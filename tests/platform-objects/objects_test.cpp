/*
 * Tests of the platform layer's kernel-object core: events, mutexes, thread
 * handles, the waits over them (single, any, all, alertable), queued calls,
 * handle lifetimes and mutex abandonment, with real threads.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, which setting the system time does not move. The cast drops fractions, so
// 49.9 ms counts as 49.
int64_t msSince(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

/** A handle to the calling thread that other threads can use. */
HANDLE dupSelf()
{
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating it
    // makes a real handle to this thread, which the receiver has to close.
    HANDLE hThread = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hThread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    return hThread;
}

// Sum of the arguments of the calls that ran, not their number, so a test can tell which ones ran.
// Tests that use it set it to 0 first.
std::atomic<int> g_cApcCalls{0};
// The thread that ran the latest queued call, to check that a call runs on its target and not on
// the thread that queued it.
std::atomic<DWORD> g_idApcThread{0};

void WINAPI countingApc(ULONG_PTR uData)
{
    g_cApcCalls.fetch_add((int)uData);
    g_idApcThread = GetCurrentThreadId();
}

} // namespace

TEST(PlatformEvents, AutoResetKeepsSignalUntilOneWaitTakesIt)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(hEvent, nullptr);
    // A timeout of 0 only polls: it reports the state at once, and on success it also takes an
    // auto-reset event's signal.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), (DWORD)WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(hEvent));
    ASSERT_TRUE(SetEvent(hEvent));          /* a second set does not count twice */
    // The first wait uses up the signal, so the second finds the event unset although it was set
    // twice.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), (DWORD)WAIT_TIMEOUT);

    // Created already set, so the first wait succeeds without any SetEvent.
    HANDLE hInitial = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(hInitial, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(hInitial));
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST(PlatformEvents, ManualResetReleasesEveryWaiterAndStaysSet)
{
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(hEvent, nullptr);
    std::atomic<int> cReleased{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < 8; i++)
        Threads.emplace_back([&] {
            if (WaitForSingleObject(hEvent, INFINITE) == WAIT_OBJECT_0)
                cReleased++;
        });
    // Gives the threads time to block. The result does not depend on it: the event stays set, so a
    // late thread passes straight through.
    Sleep(20);
    ASSERT_TRUE(SetEvent(hEvent));
    for (auto &Thread : Threads)
        Thread.join();
    EXPECT_EQ(cReleased.load(), 8);
    // Eight released waiters have not used up the signal; only ResetEvent clears it.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(hEvent));
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(hEvent);
}

TEST(PlatformEvents, SettingWakesManyWaitersThatEndAtOnce)
{
    /* More waiters than one setter wakes in a batch, each thread ending the moment
       its wait returns, so its state goes while the setter may still be waking others;
       a few rounds, so new threads reuse the memory of ended ones. */
    constexpr int cWaiters = 24;
    for (int iRound = 0; iRound < 6; iRound++)
    {
        HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(hEvent, nullptr);
        // Fresh counters each round. cStarted goes up just before the wait, so reaching 24 means
        // that the threads are running, not that they are all blocked.
        std::atomic<int> cStarted{0}, cReleased{0};
        std::vector<std::thread> Threads;
        for (int i = 0; i < cWaiters; i++)
            Threads.emplace_back([&] {
                cStarted++;
                // The finite timeout turns a lost wake-up into a count below 24 instead of a test
                // that hangs.
                if (WaitForSingleObject(hEvent, 10000) == WAIT_OBJECT_0)
                    cReleased++;
            });
        while (cStarted.load() < cWaiters)
            Sleep(1);
        // Odd rounds pause for 10 ms and even rounds go on at once, which covers both timings.
        Sleep(iRound % 2 ? 10 : 0);   /* all asleep, or some still on their way in */
        ASSERT_TRUE(SetEvent(hEvent));
        for (auto &Thread : Threads)
            Thread.join();
        EXPECT_EQ(cReleased.load(), cWaiters) << "round " << iRound;
        CloseHandle(hEvent);
    }
}

TEST(PlatformEvents, CreateFailures)
{
    // Named events are refused with an error of their own instead of being created without the
    // name.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"name"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    // Makes the next CreateEventW fail with the given code.
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    // Succeeds again, which shows that the injected failure was used up by one call and does not
    // spill into later tests.
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(hEvent, nullptr);
    CloseHandle(hEvent);
}

TEST(PlatformWaits, TimeoutTimesOut)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto Start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, 50), (DWORD)WAIT_TIMEOUT);
    int64_t const ms = msSince(Start);
    // A wait must not end early, so the lower bound is exact; the upper one is wide to allow for a
    // loaded machine.
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 1000);
    CloseHandle(hEvent);
}

TEST(PlatformWaits, MultipleAnyAndAll)
{
    HANDLE ahEvents[3];
    for (HANDLE &hEvent : ahEvents)
        hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    /* Any: the lowest signalled index wins and only that one is consumed. */
    SetEvent(ahEvents[2]);
    SetEvent(ahEvents[1]);
    // Index 2 was set before index 1, yet 1 is returned first: the position in the array decides,
    // not the order of setting. The next wait still finds 2, and the third finds nothing.
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, FALSE, 0), (DWORD)WAIT_TIMEOUT);

    /* All: nothing is consumed until every object is signalled. */
    SetEvent(ahEvents[0]);
    SetEvent(ahEvents[1]);
    // Two of three are set, so this times out and must leave both signals in place; the next
    // wait-all succeeds only if they are still there once the third is set.
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, TRUE, 0), (DWORD)WAIT_TIMEOUT);
    std::thread Setter([&] { Sleep(20); SetEvent(ahEvents[2]); });
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, TRUE, 5000), WAIT_OBJECT_0);
    Setter.join();
    // Finds nothing, which proves that the successful wait-all took all three signals.
    EXPECT_EQ(WaitForMultipleObjects(3, ahEvents, FALSE, 0), (DWORD)WAIT_TIMEOUT);

    /* Parameter checks. */
    HANDLE ahDup[2] = { ahEvents[0], ahEvents[0] };
    // Waiting for all of a set that names one object twice is refused as a bad parameter.
    EXPECT_EQ(WaitForMultipleObjects(2, ahDup, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetEvent(ahEvents[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, ahDup, FALSE, 0), WAIT_OBJECT_0);  /* duplicates are fine for any */
    EXPECT_EQ(WaitForMultipleObjects(0, ahEvents, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The array holds only 3 handles, so the count has to be rejected before any element is read.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, ahEvents, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    for (HANDLE hEvent : ahEvents)
        CloseHandle(hEvent);
}

TEST(PlatformHandles, BadHandles)
{
    // Null, two values that are not open handles, and the process pseudo handle, which these calls
    // do not accept either.
    static const HANDLE s_ahBad[] = { nullptr, (HANDLE)(uintptr_t)3, (HANDLE)(uintptr_t)0x7ffffff0, GetCurrentProcess() };
    for (HANDLE hBad : s_ahBad)
    {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(hBad, 0), WAIT_FAILED) << hBad;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << hBad;
        EXPECT_FALSE(SetEvent(hBad));
        EXPECT_FALSE(ReleaseMutex(hBad));
    }
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(hEvent));
    // The value is stale by now and must be refused. No handle may be created in between, as it
    // could be given the same value.
    EXPECT_FALSE(CloseHandle(hEvent));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));   /* pseudo handles close as a no-op */

    /* A handle of the wrong kind. */
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The handle is valid but names a mutex, and that gives the same error as a handle that does
    // not exist.
    EXPECT_FALSE(SetEvent(hMutex));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(hMutex);
}

/** Polls the kernel's view of a thread until it sleeps (blocked in a wait), for at most 5 s. */
static void waitUntilThreadSleeps(pid_t tid)
{
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/self/task/%d/stat", (int)tid);
    // About 5000 sleeps of 1 ms. Running out is not reported; the caller simply goes on.
    for (int i = 0; i < 5000; i++)
    {
        // Emptied on each round, so a failed open leaves no ')' to find and the polling continues.
        char szStat[512] = "";
        if (FILE *pFile = fopen(szPath, "r"))
        {
            // One byte is kept back for the terminator, which fread does not write.
            size_t cb = fread(szStat, 1, sizeof(szStat) - 1, pFile);
            szStat[cb] = '\0';
            fclose(pFile);
        }
        /* The state letter follows the parenthesised command name. */
        const char *pszParen = strrchr(szStat, ')');
        // The last ')' is used because the command name may itself contain one: in "71 (a) b) S 1"
        // the state is the letter after the second. 'S' is an interruptible sleep.
        if (pszParen && pszParen[1] == ' ' && pszParen[2] == 'S')
            return;
        Sleep(1);
    }
}

TEST(PlatformHandles, ObjectOutlivesClosedHandleWhileWaitedOn)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hDup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hDup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_NE(hDup, hEvent);
    // Starts as a failure, so the final check cannot pass unless the wait stored its result.
    std::atomic<DWORD> dwResult{WAIT_FAILED};
    std::atomic<pid_t> tidWaiter{0};
    std::thread Waiter([&] {
        // The kernel's thread id, which is the one that names the entry under /proc/self/task.
        tidWaiter = (pid_t)syscall(SYS_gettid);
        dwResult = WaitForSingleObject(hEvent, 5000);
    });
    /* The handle may only be closed once the waiter is inside its wait: on a loaded machine the
       thread can start later than any fixed sleep. */
    while (!tidWaiter.load())
        Sleep(1);
    waitUntilThreadSleeps(tidWaiter.load());
    // Closes the very handle the waiter passed in. The duplicate and the wait still refer to the
    // event, so it has to live on.
    EXPECT_TRUE(CloseHandle(hEvent));
    Sleep(10);
    // Set through the other handle, this must wake the waiter, because both name one object.
    EXPECT_TRUE(SetEvent(hDup));
    Waiter.join();
    EXPECT_EQ(dwResult.load(), WAIT_OBJECT_0);

    /* Duplicate-and-close moves the handle. */
    HANDLE hMoved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hDup, GetCurrentProcess(), &hMoved, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
    // The source handle was already closed by the duplication, so closing it again fails and only
    // hMoved is left to close.
    EXPECT_FALSE(CloseHandle(hDup));
    EXPECT_TRUE(CloseHandle(hMoved));
}

TEST(PlatformMutexes, RecursionAndOwnership)
{
    // TRUE makes the creating thread the owner, with a count of 1.
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(hMutex, nullptr);
    // Raises the count to 2, which is why two releases below succeed and the third fails with
    // ERROR_NOT_OWNER.
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);   /* owner recursion */
    // Ownership belongs to a thread, so another one can neither take the mutex nor release it.
    std::thread Other([&] {
        EXPECT_EQ(WaitForSingleObject(hMutex, 0), (DWORD)WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(hMutex));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    });
    Other.join();
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_FALSE(ReleaseMutex(hMutex));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    // Only a full release lets another thread in. It releases again before ending, so the mutex is
    // not left abandoned.
    std::thread Taker([&] {
        EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(hMutex));
    });
    Taker.join();
    CloseHandle(hMutex);
}

TEST(PlatformMutexes, AbandonedWhenOwnerEnds)
{
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> dwWaiter{WAIT_FAILED};
    // Takes the mutex and ends without releasing it, which abandons it.
    std::thread Owner([&] { EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0); });
    Owner.join();

    /* Wait-all reports the abandoned index; the waiter then owns the mutex. */
    HANDLE ahBoth[2] = { hEvent, hMutex };
    SetEvent(hEvent);
    std::thread Waiter([&] {
        dwWaiter = WaitForMultipleObjects(2, ahBoth, TRUE, 5000);
        // Abandoned still means owned, so it has to be released here. If it were not, the end of
        // this thread would abandon the mutex again and the check after the join would not see a
        // plain WAIT_OBJECT_0.
        if (dwWaiter == WAIT_ABANDONED_0 + 1)
        {
            EXPECT_TRUE(ReleaseMutex(hMutex));
        }
    });
    Waiter.join();
    EXPECT_EQ(dwWaiter.load(), WAIT_ABANDONED_0 + 1);

    /* Abandonment is reported once. */
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(hMutex));

    /* A blocked waiter is woken by the owner's end. */
    std::atomic<bool> fTaken{false};
    HANDLE hGo = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Holds the mutex until hGo is set, then ends without a release.
    std::thread Owner2([&] {
        EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
        fTaken = true;
        WaitForSingleObject(hGo, 5000);
    });
    // The second thread may start only once the mutex is held; otherwise it could take it free and
    // see no abandonment.
    while (!fTaken)
        Sleep(1);
    std::thread Blocked([&] { dwWaiter = WaitForSingleObject(hMutex, 5000); ReleaseMutex(hMutex); });
    // Lets the thread reach its wait, so that the owner's end has a blocked waiter to wake.
    Sleep(20);
    SetEvent(hGo);
    Owner2.join();
    Blocked.join();
    EXPECT_EQ(dwWaiter.load(), WAIT_ABANDONED);
    CloseHandle(hGo);
    CloseHandle(hEvent);
    CloseHandle(hMutex);
}

TEST(PlatformApc, InterruptsOnlyAlertableWaits)
{
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hThread = nullptr;
    std::atomic<bool> fReady{false};
    std::atomic<DWORD> dwNonAlertable{WAIT_FAILED}, dwAlertable{WAIT_FAILED};
    std::atomic<DWORD> idWaiter{0};
    g_cApcCalls = 0;
    std::thread Waiter([&] {
        // Has to come before fReady is set: hThread is a plain variable, and the atomic store is
        // what makes it visible to the main thread.
        hThread = dupSelf();
        idWaiter = GetCurrentThreadId();
        fReady = true;
        // The call is queued some 10 ms into this 100 ms wait, which must still run its full time
        // and leave the call pending.
        dwNonAlertable = WaitForSingleObjectEx(hEvent, 100, FALSE);   /* the queued call must wait */
        // The event is never set, so only the pending call can end this wait before its 5 s are
        // over.
        dwAlertable = WaitForSingleObjectEx(hEvent, 5000, TRUE);
    });
    while (!fReady)
        Sleep(1);
    Sleep(10);
    ASSERT_NE(QueueUserAPC(countingApc, hThread, 5), 0u);
    Waiter.join();
    EXPECT_EQ(dwNonAlertable.load(), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(dwAlertable.load(), WAIT_IO_COMPLETION);
    // The argument was 5, so a sum of 5 means that the call ran exactly once.
    EXPECT_EQ(g_cApcCalls.load(), 5);
    EXPECT_EQ(g_idApcThread.load(), idWaiter.load());

    /* The thread has ended: its handle is signalled and takes no more calls. */
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    // A thread that has ended can never run a call, so queuing returns 0 although the handle
    // itself is still open.
    EXPECT_EQ(QueueUserAPC(countingApc, hThread, 1), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(hThread);
    CloseHandle(hEvent);
}

TEST(PlatformApc, PendingCallEndsTheNextAlertableWaitOrSleep)
{
    g_cApcCalls = 0;
    // Queued to the calling thread itself; nothing runs until it enters an alertable wait or
    // sleep.
    ASSERT_NE(QueueUserAPC(countingApc, GetCurrentThread(), 1), 0u);
    ASSERT_NE(QueueUserAPC(countingApc, GetCurrentThread(), 2), 0u);
    EXPECT_EQ(SleepEx(0, FALSE), 0u);
    EXPECT_EQ(g_cApcCalls.load(), 0);
    // Would block forever if pending calls were overlooked. One sleep runs both, so the sum goes
    // from 0 to 1 + 2 = 3.
    EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);  /* both run, in order */
    EXPECT_EQ(g_cApcCalls.load(), 3);
    // The queue is empty now, so the sleep runs out and returns 0.
    EXPECT_EQ(SleepEx(1, TRUE), 0u);

    /* A signalled object wins over a pending call. */
    HANDLE hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(QueueUserAPC(countingApc, GetCurrentThread(), 1), 0u);
    // Returns for the event and leaves the call queued for the next wait.
    EXPECT_EQ(WaitForSingleObjectEx(hEvent, 0, TRUE), WAIT_OBJECT_0);
    // A running thread's own handle is not signalled, so the pending call decides the result, even
    // with a timeout of 0, and the sum becomes 4.
    EXPECT_EQ(WaitForSingleObjectEx(GetCurrentThread(), 0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(g_cApcCalls.load(), 4);
    CloseHandle(hEvent);
    EXPECT_EQ(QueueUserAPC(nullptr, GetCurrentThread(), 0), 0u);
}

namespace {
std::atomic<DWORD> g_idStarted{0};
// Records its id, then stays alive until the event is set, so the creator can see the thread
// handle unsignalled first. The 5 s limit keeps it from waiting forever.
DWORD WINAPI recordIdThread(LPVOID pvEvent)
{
    g_idStarted = GetCurrentThreadId();
    WaitForSingleObject((HANDLE)pvEvent, 5000);
    return 7;
}
} // namespace

TEST(PlatformThreads, CreateThreadHandleIsSignalledAtEnd)
{
    HANDLE hGo = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD idThread = 0;
    HANDLE hThread = CreateThread(nullptr, 0, recordIdThread, hGo, 0, &idThread);
    ASSERT_NE(hThread, nullptr);
    EXPECT_NE(idThread, 0u);
    EXPECT_NE(idThread, GetCurrentThreadId());
    // The thread is still held back by hGo, so its handle must not be signalled yet.
    EXPECT_EQ(WaitForSingleObject(hThread, 20), (DWORD)WAIT_TIMEOUT);
    SetEvent(hGo);
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    // The id that CreateThread handed back must be the one the new thread sees for itself.
    EXPECT_EQ(g_idStarted.load(), idThread);
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0);    /* stays signalled */
    CloseHandle(hThread);
    CloseHandle(hGo);

    // A null start routine is refused before any thread exists.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(PlatformStress, TokenPassingLosesNoWakeUp)
{
    /* One token circulates through an auto-reset event among many threads. */
    HANDLE hToken = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    constexpr int cThreads = 8, cRounds = 2000;
    // Plain integers on purpose: the token lets one thread at a time in, and taking and setting
    // the event orders their accesses.
    int cInside = 0, cTotal = 0;
    std::atomic<int> cOverlap{0};
    std::vector<std::thread> Threads;
    for (int i = 0; i < cThreads; i++)
        Threads.emplace_back([&] {
            for (int j = 0; j < cRounds; j++)
            {
                // Inside a thread this assertion only ends that thread's function; the lost rounds
                // then show up in cTotal.
                ASSERT_EQ(WaitForSingleObject(hToken, 10000), WAIT_OBJECT_0);
                // Any value other than 1 means that a second thread got in while the token was
                // out.
                if (++cInside != 1)
                    cOverlap++;
                cTotal++;
                cInside--;
                // Passes the token on. If the wake-up were lost, the others would run into their
                // 10 s timeout.
                SetEvent(hToken);
            }
        });
    for (auto &Thread : Threads)
        Thread.join();
    // 8 threads of 2000 rounds each must add up to 16000.
    EXPECT_EQ(cTotal, cThreads * cRounds);
    EXPECT_EQ(cOverlap.load(), 0);
    CloseHandle(hToken);
}
