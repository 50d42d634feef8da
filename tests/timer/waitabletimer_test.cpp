/*
 * Tests of the platform layer's waitable timers (relative, absolute and
 * periodic due times, manual and synchronisation timers, cancelling, closing
 * while armed, argument and fault checks), of its TerminateThread and of the
 * system timer resolution calls.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>
#include <nelk/nt/nttimer.h>
#include <ntstatus.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since Start; duration_cast truncates, so 59.9 ms reads as 59. The steady
// clock keeps wall-clock adjustments out of the measurement.
int64_t msSince(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// Builds a relative due time. Due times count 100 ns units and a negative value means "from now",
// so 10 ms becomes 10 * -10000 = -100000. An argument of 0 gives 0, which fires at once.
LARGE_INTEGER relativeMs(int64_t cMs)
{
    LARGE_INTEGER Due;
    Due.QuadPart = cMs * -10000;
    return Due;
}

} // namespace

TEST(WaitableTimer, CreateArguments)
{
    HANDLE hTimer = CreateWaitableTimerW(NULL, TRUE, u"name");
    EXPECT_EQ(hTimer, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateWaitableTimerA(NULL, TRUE, "name"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);

    // The injected error is good for one call: the creation right below fails with it, and the
    // next one succeeds.
    platFaultInject("CreateWaitableTimerA", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(CreateWaitableTimerA(NULL, TRUE, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

    hTimer = CreateWaitableTimerA(NULL, FALSE, NULL);
    ASSERT_NE(hTimer, nullptr);
    /* Never set: not signalled. */
    EXPECT_EQ(WaitForSingleObject(hTimer, 20), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(hTimer));
}

TEST(WaitableTimer, SetArguments)
{
    HANDLE hTimer = CreateWaitableTimerW(NULL, TRUE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due = relativeMs(10);
    EXPECT_FALSE(SetWaitableTimer(hTimer, NULL, 0, NULL, NULL, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetWaitableTimer(hTimer, &Due, -1, NULL, NULL, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // A lambda without captures converts to the completion routine's pointer type. The other
    // arguments are valid, so the routine alone causes the refusal.
    auto pfnApc = [](LPVOID, DWORD, DWORD) {};
    EXPECT_FALSE(SetWaitableTimer(hTimer, &Due, 0, pfnApc, NULL, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);

    // An event is a live handle of the wrong kind; set and cancel both have to reject it by its
    // type.
    HANDLE hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(hEvent, nullptr);
    EXPECT_FALSE(SetWaitableTimer(hEvent, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelWaitableTimer(hEvent));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(hEvent);

    // A set call that fails must leave the timer unarmed. The due time is 10 ms, so the 50 ms wait
    // would see the signal if it had been armed anyway.
    platFaultInject("SetWaitableTimer", ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(WaitForSingleObject(hTimer, 50), (DWORD)WAIT_TIMEOUT);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, RelativeManualReset)
{
    HANDLE hTimer = CreateWaitableTimerA(NULL, TRUE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due = relativeMs(60);
    auto Start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hTimer, 5000), (DWORD)WAIT_OBJECT_0);
    int64_t const cMs = msSince(Start);
    EXPECT_GE(cMs, 55);
    EXPECT_LT(cMs, 2000);
    /* Manual reset: stays signalled for every wait. */
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_OBJECT_0);
    /* Setting it again makes it non-signalled until the new due time. */
    Due = relativeMs(40);
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hTimer, 5000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(hTimer);
}

// A timer created with FALSE resets itself when a wait succeeds: the first wait consumes the
// signal, and the poll after it times out.
TEST(WaitableTimer, SynchronisationTimerReleasesOneWait)
{
    HANDLE hTimer = CreateWaitableTimerW(NULL, FALSE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due = relativeMs(20);
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(WaitForSingleObject(hTimer, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, ZeroAndPastDueTimesFireAtOnce)
{
    HANDLE hTimer = CreateWaitableTimerA(NULL, TRUE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due;
    Due.QuadPart = 0;
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    // A wait of 0 ms merely polls, so the signal must already be there when SetWaitableTimer
    // returns.
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_OBJECT_0);
    Due.QuadPart = 100;    /* absolute, long past */
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, AbsoluteFutureDueTime)
{
    HANDLE hTimer = CreateWaitableTimerA(NULL, TRUE, NULL);
    ASSERT_NE(hTimer, nullptr);
    /* FILETIME now: 100 ns units since 1601 (11644473600 s before 1970). */
    auto cNsEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    LARGE_INTEGER Due;
    // A positive value is absolute. Epoch nanoseconds divided by 100 give FILETIME units,
    // 11644473600 s * 10000000 shifts them to the 1601 base, and 50 * 10000 units put the due time
    // 50 ms ahead.
    Due.QuadPart = cNsEpoch / 100 + INT64_C(116444736000000000) + 50 * 10000;
    auto Start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hTimer, 5000), (DWORD)WAIT_OBJECT_0);
    // Start is read after the due time was worked out from another clock, hence a bound of 40
    // rather than 50.
    EXPECT_GE(msSince(Start), 40);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, CancelKeepsItQuiet)
{
    HANDLE hTimer = CreateWaitableTimerA(NULL, TRUE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due = relativeMs(40);
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_TRUE(CancelWaitableTimer(hTimer));
    EXPECT_EQ(WaitForSingleObject(hTimer, 150), (DWORD)WAIT_TIMEOUT);
    /* Cancel leaves a signalled timer signalled. */
    Due.QuadPart = 0;
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    EXPECT_TRUE(CancelWaitableTimer(hTimer));
    EXPECT_EQ(WaitForSingleObject(hTimer, 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, Periodic)
{
    HANDLE hTimer = CreateWaitableTimerW(NULL, FALSE, NULL);
    ASSERT_NE(hTimer, nullptr);
    LARGE_INTEGER Due = relativeMs(10);
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 20, NULL, NULL, FALSE));
    auto Start = Clock::now();
    unsigned cSignals = 0;
    while (msSince(Start) < 400)
        if (WaitForSingleObject(hTimer, 100) == WAIT_OBJECT_0)
            cSignals++;
    // Signals at 10, 30, ... 390 ms make about 20 in the 400 ms window. The bounds are wide
    // because a synchronisation timer merges periods that pass before the next wait.
    EXPECT_GE(cSignals, 8u);
    EXPECT_LE(cSignals, 25u);
    EXPECT_TRUE(CancelWaitableTimer(hTimer));
    // Cancel leaves a pending signal in place, so this poll discards it. Without it the 100 ms
    // wait, five periods long, could succeed on a signal from before the cancel.
    WaitForSingleObject(hTimer, 0);
    EXPECT_EQ(WaitForSingleObject(hTimer, 100), (DWORD)WAIT_TIMEOUT);
    CloseHandle(hTimer);
}

TEST(WaitableTimer, EarlierDueTimeWakesTheService)
{
    HANDLE hLate  = CreateWaitableTimerA(NULL, TRUE, NULL);
    HANDLE hEarly = CreateWaitableTimerA(NULL, TRUE, NULL);
    ASSERT_NE(hLate, nullptr);
    ASSERT_NE(hEarly, nullptr);
    LARGE_INTEGER Due = relativeMs(10000);
    ASSERT_TRUE(SetWaitableTimer(hLate, &Due, 0, NULL, NULL, FALSE));
    // Gives the timer service time to settle into waiting for the 10 s due time, so that the 30 ms
    // timer has to shorten a wait already in progress.
    Sleep(20);
    Due = relativeMs(30);
    auto Start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(hEarly, &Due, 0, NULL, NULL, FALSE));
    HANDLE ahBoth[2] = { hLate, hEarly };
    EXPECT_EQ(WaitForMultipleObjects(2, ahBoth, FALSE, 5000), (DWORD)(WAIT_OBJECT_0 + 1));
    EXPECT_LT(msSince(Start), 2000);
    /* Closing an armed timer takes it out of the service. */
    CloseHandle(hLate);
    CloseHandle(hEarly);
}

TEST(WaitableTimer, WaiterOnAnotherThread)
{
    HANDLE hTimer = CreateWaitableTimerA(NULL, FALSE, NULL);
    ASSERT_NE(hTimer, nullptr);
    // Starts as a failure value, so the final check can't pass unless the waiter stored its
    // result.
    DWORD dwResult = WAIT_FAILED;
    std::thread Waiter([&] { dwResult = WaitForSingleObject(hTimer, 5000); });
    // Lets the waiter block first; the signal then has to wake a wait already under way.
    Sleep(20);
    LARGE_INTEGER Due = relativeMs(30);
    ASSERT_TRUE(SetWaitableTimer(hTimer, &Due, 0, NULL, NULL, FALSE));
    Waiter.join();
    EXPECT_EQ(dwResult, (DWORD)WAIT_OBJECT_0);
    CloseHandle(hTimer);
}

TEST(TerminateThread, LiveThreadIsNotEnded)
{
    EXPECT_FALSE(TerminateThread(GetCurrentThread(), 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(TerminateThread((HANDLE)(intptr_t)0x7ffffff0, 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    DWORD idThread = 0;
    HANDLE hThread = CreateThread(NULL, 0, [](LPVOID) -> DWORD { return 5; }, NULL, 0, &idThread);
    ASSERT_NE(hThread, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), (DWORD)WAIT_OBJECT_0);
    // The wait above proves the thread has ended. The call reports success, but its exit code
    // argument of 1 must not replace the 5 the thread returned.
    EXPECT_TRUE(TerminateThread(hThread, 1));
    DWORD dwExit = 0;
    EXPECT_TRUE(GetExitCodeThread(hThread, &dwExit));
    EXPECT_EQ(dwExit, 5u);
    CloseHandle(hThread);
}

TEST(TimerResolution, QueryAndSet)
{
    // Values are in 100 ns units and cMax is the longest interval: 156250 is 15.625 ms, 5000 is
    // 0.5 ms.
    ULONG cMax = 0, cMin = 0, cCur = 0;
    ASSERT_EQ(NtQueryTimerResolution(&cMax, &cMin, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cMax, 156250u);
    EXPECT_EQ(cMin, 5000u);
    EXPECT_GE(cCur, cMin);
    EXPECT_LE(cCur, cMax);

    EXPECT_EQ(NtSetTimerResolution(20000, TRUE, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 20000u);
    // A request below the range is raised to the shortest interval, 5000.
    EXPECT_EQ(NtSetTimerResolution(1, TRUE, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 5000u);
    // FALSE withdraws the request: the 0 is not taken as an interval, and the resolution returns
    // to 156250.
    EXPECT_EQ(NtSetTimerResolution(0, FALSE, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 156250u);
    ASSERT_EQ(NtQueryTimerResolution(&cMax, &cMin, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 156250u);

    platFaultInject("NtSetTimerResolution", ERROR_ACCESS_DENIED, 1);
    // NTSTATUS failures are negative, so the sign is enough to show that the injected error came
    // through.
    EXPECT_LT(NtSetTimerResolution(10000, TRUE, &cCur), 0);
    platFaultInject("NtQueryTimerResolution", ERROR_ACCESS_DENIED, 1);
    EXPECT_LT(NtQueryTimerResolution(&cMax, &cMin, &cCur), 0);
    // The injected fault was used up by the call before; this failure comes from the null output
    // pointer, reported as a status.
    EXPECT_EQ(NtQueryTimerResolution(NULL, &cMin, &cCur), STATUS_ACCESS_VIOLATION);
}
