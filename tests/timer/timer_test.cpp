/*
 * Tests of the periodic timer: ticks counted over a short time, the "Timer"
 * thread and its priority, interval 0, destruction from another thread, from
 * the callback and while the callback is stuck, handle checks, the raising
 * of the system timer resolution and the failure paths of creation.
 */
#include <gtest/gtest.h>

#include <nelk/timer.h>
#include <nelk/err.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <windows.h>
#include <platform/faultinject.h>
#include <nelk/nt/nttimer.h>
#include <ntstatus.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TickLog
{
    std::mutex              Lock;
    std::vector<uint64_t>   aiTicks;
    std::atomic<unsigned>   cTicks{0};
    std::atomic<bool>       fInCallback{false};
    std::string             strThreadName;
    /** The timer's thread, for reaping it when the timer could not wait for it. */
    RTTHREAD                hTimerThread = NIL_RTTHREAD;
    int                     iPriority = 0;
    /** Destroy the timer from the callback of this tick (0: never). */
    uint64_t                iDestroyTick = 0;
    int                     rcFromCallback = VERR_INTERNAL_ERROR;
    /** Block in the callback of this tick for cMsBlock (0: never). */
    uint64_t                iBlockTick = 0;
    RTMSINTERVAL            cMsBlock = 0;
    std::atomic<bool>       fBlockDone{false};
};

DECLCALLBACK(void) logTick(PRTTIMER pTimer, void *pvUser, uint64_t iTick)
{
    TickLog *pLog = (TickLog *)pvUser;
    pLog->fInCallback = true;
    {
        std::lock_guard<std::mutex> Guard(pLog->Lock);
        pLog->aiTicks.push_back(iTick);
        if (pLog->aiTicks.size() == 1)
        {
            pLog->strThreadName = RTThreadSelfName() ? RTThreadSelfName() : "";
            pLog->hTimerThread = RTThreadSelf();
            pLog->iPriority = GetThreadPriority(GetCurrentThread());
        }
    }
    if (pLog->iBlockTick == iTick)
    {
        RTThreadSleep(pLog->cMsBlock);
        pLog->fBlockDone = true;
    }
    if (pLog->iDestroyTick == iTick)
        pLog->rcFromCallback = RTTimerDestroy(pTimer);
    pLog->cTicks.fetch_add(1);
    pLog->fInCallback = false;
}

bool waitTicks(TickLog &rLog, unsigned cTicks, unsigned cMsMax = 5000)
{
    uint64_t const msStart = RTTimeMilliTS();
    while (rLog.cTicks.load() < cTicks)
    {
        if (RTTimeMilliTS() - msStart > cMsMax)
            return false;
        RTThreadSleep(1);
    }
    return true;
}

} // namespace

TEST(Timer, TicksEveryInterval)
{
    TickLog Log;
    PRTTIMER pTimer = NULL;
    ASSERT_EQ(RTTimerCreate(&pTimer, 20, logTick, &Log), VINF_SUCCESS);
    ASSERT_NE(pTimer, nullptr);
    RTThreadSleep(400);
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    unsigned const cTicks = Log.cTicks.load();
    EXPECT_GE(cTicks, 5u);
    EXPECT_LE(cTicks, 21u);
    RTThreadSleep(100);
    EXPECT_EQ(Log.cTicks.load(), cTicks);

    std::lock_guard<std::mutex> Guard(Log.Lock);
    for (size_t i = 0; i < Log.aiTicks.size(); i++)
        EXPECT_EQ(Log.aiTicks[i], i + 1);
    EXPECT_EQ(Log.strThreadName, "Timer");
    EXPECT_EQ(Log.iPriority, THREAD_PRIORITY_TIME_CRITICAL);
}

TEST(Timer, ZeroIntervalTicksContinuously)
{
    TickLog Log;
    PRTTIMER pTimer = NULL;
    ASSERT_EQ(RTTimerCreate(&pTimer, 0, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 200));
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
}

TEST(Timer, HandleChecks)
{
    EXPECT_EQ(RTTimerDestroy(NULL), VINF_SUCCESS);
    EXPECT_EQ(RTTimerDestroy((PRTTIMER)(uintptr_t)0x20), VERR_INVALID_HANDLE);
    alignas(16) uint8_t abFake[128];
    std::memset(abFake, 0, sizeof(abFake));
    EXPECT_EQ(RTTimerDestroy((PRTTIMER)(void *)abFake), VERR_INVALID_HANDLE);
}

TEST(Timer, DestroyFromCallback)
{
    TickLog Log;
    Log.iDestroyTick = 3;
    PRTTIMER pTimer = NULL;
    ASSERT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 3));
    RTThreadSleep(150);
    EXPECT_EQ(Log.cTicks.load(), 3u);
    EXPECT_EQ(Log.rcFromCallback, VINF_SUCCESS);
    /* The thread has ended; nobody waited for it, so reap it here. */
    EXPECT_EQ(RTThreadWait(Log.hTimerThread, 5000, NULL), VINF_SUCCESS);
}

TEST(Timer, DestroyWhileCallbackIsStuck)
{
    /* The thread neither ends within a second nor can be ended: it frees the record when it is done. */
    TickLog Log;
    Log.iBlockTick = 1;
    Log.cMsBlock   = 1500;
    PRTTIMER pTimer = NULL;
    ASSERT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), VINF_SUCCESS);
    uint64_t const msStart = RTTimeMilliTS();
    while (!Log.fInCallback && RTTimeMilliTS() - msStart < 5000)
        RTThreadSleep(1);
    ASSERT_TRUE(Log.fInCallback);
    uint64_t const msDestroy = RTTimeMilliTS();
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    EXPECT_GE(RTTimeMilliTS() - msDestroy, 900u);
    EXPECT_FALSE(Log.fBlockDone);
    ASSERT_TRUE(waitTicks(Log, 1));
    EXPECT_EQ(RTThreadWait(Log.hTimerThread, 5000, NULL), VINF_SUCCESS);
    EXPECT_EQ(Log.cTicks.load(), 1u);
}

TEST(Timer, RaisesTheTimerResolution)
{
    ULONG cMax = 0, cMin = 0, cCur = 0;
    ASSERT_EQ(NtSetTimerResolution(0, FALSE, &cCur), STATUS_SUCCESS);     /* back to the default */
    TickLog Log;
    PRTTIMER pTimer = NULL;
    ASSERT_EQ(RTTimerCreate(&pTimer, 50, logTick, &Log), VINF_SUCCESS);
    ASSERT_EQ(NtQueryTimerResolution(&cMax, &cMin, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 10000u);
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

    /* 1, 2 and 4 ms refused: the finest resolution (0.5 ms) is taken. */
    ASSERT_EQ(NtSetTimerResolution(0, FALSE, &cCur), STATUS_SUCCESS);
    platFaultInject("NtSetTimerResolution", ERROR_ACCESS_DENIED, 3);
    ASSERT_EQ(RTTimerCreate(&pTimer, 50, logTick, &Log), VINF_SUCCESS);
    ASSERT_EQ(NtQueryTimerResolution(&cMax, &cMin, &cCur), STATUS_SUCCESS);
    EXPECT_EQ(cCur, 5000u);
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

    /* Fine enough already: nothing is requested. */
    platFaultInject("NtSetTimerResolution", ERROR_ACCESS_DENIED, 4);
    ASSERT_EQ(RTTimerCreate(&pTimer, 50, logTick, &Log), VINF_SUCCESS);
    EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    platFaultReset();

    /* Every request refused. */
    ASSERT_EQ(NtSetTimerResolution(0, FALSE, &cCur), STATUS_SUCCESS);
    platFaultInject("NtSetTimerResolution", ERROR_ACCESS_DENIED, 4);
    pTimer = NULL;
    EXPECT_EQ(RTTimerCreate(&pTimer, 50, logTick, &Log), VERR_INTERNAL_ERROR);
    EXPECT_EQ(pTimer, nullptr);
    platFaultReset();

    platFaultInject("NtQueryTimerResolution", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTTimerCreate(&pTimer, 50, logTick, &Log), VERR_INTERNAL_ERROR);
    platFaultReset();
}

TEST(Timer, CreationFailures)
{
    TickLog Log;
    PRTTIMER pTimer = NULL;
    platFaultInject("CreateWaitableTimerA", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), VERR_IPE_UNINITIALIZED_STATUS);
    EXPECT_EQ(pTimer, nullptr);

    /* The thread cannot arm the timer: its converted error is the result. */
    platFaultInject("SetWaitableTimer", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), RTErrConvertFromWin32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(pTimer, nullptr);
    platFaultReset();

    /* No thread, or a thread that cannot raise its priority: the status of that step. */
    platFaultInject("_beginthreadex", ERROR_ACCESS_DENIED, 1);
    RTTHREAD hThread = NIL_RTTHREAD;
    int const rcThread = RTThreadCreate(&hThread, [](RTTHREAD, void *) -> int { return VINF_SUCCESS; }, nullptr, 0,
                                        RTTHREADTYPE_DEFAULT, 0, "never");
    ASSERT_TRUE(RT_FAILURE(rcThread));
    platFaultInject("_beginthreadex", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), rcThread);
    EXPECT_EQ(pTimer, nullptr);
    /* The first call applies the thread type's priority as the thread starts (its failure is ignored). */
    platFaultInject("SetThreadPriority", ERROR_INVALID_HANDLE, 2);
    EXPECT_EQ(RTTimerCreate(&pTimer, 10, logTick, &Log), RTErrConvertFromWin32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(pTimer, nullptr);
    platFaultReset();
    RTThreadSleep(50);
    EXPECT_EQ(Log.cTicks.load(), 0u);
}
