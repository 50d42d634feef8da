/*
 * Tests of the low-resolution timers: argument and handle checks, the
 * start/stop/restart cycle, one-shots, periodic ticks counted over a short
 * time, catching up after a slow callback and dropping ticks when far behind,
 * changing the interval, and destroying from inside the callback.  Bounds are
 * generous so that a loaded machine does not fail them.
 */
#include <gtest/gtest.h>

#include <nelk/timer.h>
#include <nelk/err.h>
#include <nelk/thread.h>
#include <nelk/time.h>
#include <nelk/semaphore.h>

#include <windows.h>
#include <platform/faultinject.h>

#include "../test-faultstatus.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t g_cNsPerMs = UINT64_C(1000000);

/** What a test callback records: every tick with its time stamp, and what it should do. */
struct TickLog
{
    std::mutex              Lock;
    std::vector<uint64_t>   aiTicks;
    std::vector<uint64_t>   aNsStamps;
    std::atomic<unsigned>   cTicks{0};
    /** Set once the first callback has recorded itself. */
    std::atomic<bool>       fStarted{false};
    /** Milliseconds to block in the callback of the given tick (0: none). */
    uint64_t                iBlockTick = 0;
    RTMSINTERVAL            cMsBlock = 0;
    /** Destroy or stop the timer from the callback of this tick (0: never). */
    uint64_t                iDestroyTick = 0;
    uint64_t                iStopTick = 0;
    int                     rcFromCallback = VERR_INTERNAL_ERROR;
    std::string             strThreadName;
    /** The timer's thread, for reaping it when the timer could not wait for it. */
    RTTHREAD                hTimerThread = NIL_RTTHREAD;
    RTTHREADTYPE            enmThreadType = RTTHREADTYPE_INVALID;

    std::vector<uint64_t> ticks()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return aiTicks;
    }
};

DECLCALLBACK(void) logTick(RTTIMERLR hTimerLR, void *pvUser, uint64_t iTick)
{
    TickLog *pLog = (TickLog *)pvUser;
    {
        std::lock_guard<std::mutex> Guard(pLog->Lock);
        pLog->aiTicks.push_back(iTick);
        pLog->aNsStamps.push_back(RTTimeNanoTS());
        if (pLog->aiTicks.size() == 1)
        {
            pLog->strThreadName = RTThreadSelfName() ? RTThreadSelfName() : "";
            pLog->hTimerThread = RTThreadSelf();
            pLog->enmThreadType = RTThreadGetType(RTThreadSelf());
        }
    }
    pLog->fStarted = true;
    if (pLog->iBlockTick == iTick)
        RTThreadSleep(pLog->cMsBlock);
    if (pLog->iStopTick == iTick)
        pLog->rcFromCallback = RTTimerLRStop(hTimerLR);
    if (pLog->iDestroyTick == iTick)
        pLog->rcFromCallback = RTTimerLRDestroy(hTimerLR);
    pLog->cTicks.fetch_add(1);
}

/** Waits until the log has at least cTicks ticks, at most cMsMax. */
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

void expectConsecutive(std::vector<uint64_t> const &aiTicks)
{
    for (size_t i = 0; i < aiTicks.size(); i++)
        EXPECT_EQ(aiTicks[i], i + 1) << "tick #" << i;
}

} // namespace

TEST(TimerLR, CreateArguments)
{
    TickLog Log;
    RTTIMERLR hTimer = (RTTIMERLR)(uintptr_t)0x1234;
    EXPECT_EQ(RTTimerLRCreateEx(&hTimer, 50 * g_cNsPerMs, 0, logTick, &Log), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hTimer, NIL_RTTIMERLR);
    hTimer = (RTTIMERLR)(uintptr_t)0x1234;
    EXPECT_EQ(RTTimerLRCreateEx(&hTimer, 100 * g_cNsPerMs, UINT32_C(0x10000), logTick, &Log), VERR_NOT_SUPPORTED);
    EXPECT_EQ(hTimer, NIL_RTTIMERLR);
    EXPECT_EQ(RTTimerLRCreate(&hTimer, 99, logTick, &Log), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hTimer, NIL_RTTIMERLR);

    /* Other flag bits are ignored; the timer starts suspended. */
    ASSERT_EQ(RTTimerLRCreateEx(&hTimer, 100 * g_cNsPerMs, UINT32_C(0xfffeffff), logTick, &Log), VINF_SUCCESS);
    ASSERT_NE(hTimer, NIL_RTTIMERLR);
    RTThreadSleep(150);
    EXPECT_EQ(Log.cTicks.load(), 0u);
    EXPECT_EQ(RTTimerLRStop(hTimer), VERR_TIMER_SUSPENDED);
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

TEST(TimerLR, CreationFailures)
{
    /* The status each failing step gives by itself, with the platform function armed the same way. */
    int rcEvent, rcThread;
    testFaultStepStatuses(&rcEvent, &rcThread);
    ASSERT_TRUE(RT_FAILURE(rcEvent));
    ASSERT_TRUE(RT_FAILURE(rcThread));

    struct { const char *pszFunction; int rcExpect; } const s_aCases[] =
    {
        { "CreateEventW",   rcEvent },
        { "_beginthreadex", rcThread },
    };
    TickLog Log;
    for (auto const &Case : s_aCases)
    {
        RTTIMERLR hTimer = (RTTIMERLR)(uintptr_t)0x1234;
        platFaultInject(Case.pszFunction, ERROR_ACCESS_DENIED, 1);
        EXPECT_EQ(RTTimerLRCreateEx(&hTimer, 100 * g_cNsPerMs, 0, logTick, &Log), Case.rcExpect) << Case.pszFunction;
        platFaultReset();
        EXPECT_EQ(hTimer, NIL_RTTIMERLR) << Case.pszFunction;
        hTimer = (RTTIMERLR)(uintptr_t)0x1234;
        platFaultInject(Case.pszFunction, ERROR_ACCESS_DENIED, 1);
        EXPECT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), Case.rcExpect) << Case.pszFunction;
        platFaultReset();
        EXPECT_EQ(hTimer, NIL_RTTIMERLR) << Case.pszFunction;
    }
    EXPECT_EQ(Log.cTicks.load(), 0u);
}

TEST(TimerLR, HandleChecks)
{
    EXPECT_EQ(RTTimerLRDestroy(NIL_RTTIMERLR), VINF_SUCCESS);
    RTTIMERLR hBad = (RTTIMERLR)(uintptr_t)0x10;
    EXPECT_EQ(RTTimerLRDestroy(hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRStart(hBad, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRStop(hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRChangeInterval(hBad, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRStart(NIL_RTTIMERLR, 0), VERR_INVALID_HANDLE);

    /* A record without the live magic. */
    alignas(16) uint8_t abFake[128];
    std::memset(abFake, 0, sizeof(abFake));
    RTTIMERLR hFake = (RTTIMERLR)(void *)abFake;
    EXPECT_EQ(RTTimerLRStart(hFake, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRStop(hFake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRChangeInterval(hFake, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTimerLRDestroy(hFake), VERR_INVALID_HANDLE);
}

TEST(TimerLR, StartStopRestart)
{
    TickLog Log;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreateEx(&hTimer, 100 * g_cNsPerMs, 0, logTick, &Log), VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStart(hTimer, 50 * g_cNsPerMs), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VERR_TIMER_ACTIVE);
    ASSERT_TRUE(waitTicks(Log, 2));
    EXPECT_EQ(RTTimerLRStop(hTimer), VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStop(hTimer), VERR_TIMER_SUSPENDED);
    RTThreadSleep(50);      /* a callback running at Stop completes */
    unsigned const cAtStop = Log.cTicks.load();
    RTThreadSleep(300);
    EXPECT_EQ(Log.cTicks.load(), cAtStop);
    expectConsecutive(Log.ticks());

    /* Restarting begins again at tick 1, after the delay. */
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        Log.aiTicks.clear();
        Log.aNsStamps.clear();
    }
    Log.cTicks = 0;
    uint64_t const nsStart = RTTimeNanoTS();
    EXPECT_EQ(RTTimerLRStart(hTimer, 200 * g_cNsPerMs), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 1));
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        EXPECT_EQ(Log.aiTicks[0], 1u);
        EXPECT_GE(Log.aNsStamps[0] - nsStart, 190 * g_cNsPerMs);
    }
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

TEST(TimerLR, PeriodicTicksFromCreate)
{
    TickLog Log;
    RTTIMERLR hTimer;
    uint64_t const nsStart = RTTimeNanoTS();
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 1));
    RTThreadSleep(520);
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);

    std::vector<uint64_t> aiTicks = Log.ticks();
    expectConsecutive(aiTicks);
    EXPECT_GE(aiTicks.size(), 4u);
    EXPECT_LE(aiTicks.size(), 9u);
    std::lock_guard<std::mutex> Guard(Log.Lock);
    /* Tick 1 at once; tick k due at start + (k - 1) x interval. */
    EXPECT_LT(Log.aNsStamps[0] - nsStart, 80 * g_cNsPerMs);
    for (size_t i = 1; i < Log.aNsStamps.size(); i++)
        EXPECT_GE(Log.aNsStamps[i] - nsStart, i * 100 * g_cNsPerMs - g_cNsPerMs) << "tick " << i + 1;
    EXPECT_EQ(Log.strThreadName, "TimerLR");
    EXPECT_EQ(Log.enmThreadType, RTTHREADTYPE_TIMER);
}

TEST(TimerLR, OneShot)
{
    TickLog Log;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreateEx(&hTimer, 0, 0, logTick, &Log), VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 1));
    RTThreadSleep(250);
    EXPECT_EQ(Log.cTicks.load(), 1u);
    EXPECT_EQ(RTTimerLRStop(hTimer), VERR_TIMER_SUSPENDED);

    /* A one-shot may be started again; its tick is 1 again. */
    EXPECT_EQ(RTTimerLRStart(hTimer, 100 * g_cNsPerMs), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 2));
    RTThreadSleep(250);
    EXPECT_EQ(Log.cTicks.load(), 2u);
    std::vector<uint64_t> aiTicks = Log.ticks();
    EXPECT_EQ(aiTicks, (std::vector<uint64_t>{1, 1}));
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

TEST(TimerLR, SlowCallbackCatchesUp)
{
    TickLog Log;
    Log.iBlockTick = 1;
    Log.cMsBlock   = 530;      /* five intervals and a bit */
    RTTIMERLR hTimer;
    uint64_t const nsBeforeCreate = RTTimeNanoTS();
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 7));
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);

    std::vector<uint64_t> aiTicks = Log.ticks();
    expectConsecutive(aiTicks);
    std::lock_guard<std::mutex> Guard(Log.Lock);
    /* Ticks 2 to 6 were missed and come about a millisecond apart; tick 7 on the schedule.
       A late first tick (a loaded machine) shortens the gap to tick 7, so that one is measured
       from before the timer started: the schedule never fires early. */
    uint64_t const nsCatchUp = Log.aNsStamps[5] - Log.aNsStamps[1];
    EXPECT_LT(nsCatchUp, 80 * g_cNsPerMs);
    EXPECT_GE(Log.aNsStamps[6] - nsBeforeCreate, 599 * g_cNsPerMs);
}

TEST(TimerLR, FarBehindDropsTicks)
{
    TickLog Log;
    Log.iBlockTick = 1;
    Log.cMsBlock   = 6550;     /* more than 61 intervals */
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 2, 15000));
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);

    std::vector<uint64_t> aiTicks = Log.ticks();
    ASSERT_GE(aiTicks.size(), 2u);
    EXPECT_EQ(aiTicks[0], 1u);
    /* The next tick number is the number of whole intervals since the start (65 here). */
    EXPECT_GE(aiTicks[1], 64u);
    EXPECT_LE(aiTicks[1], 75u);
    for (size_t i = 2; i < aiTicks.size(); i++)
        EXPECT_EQ(aiTicks[i], aiTicks[i - 1] + 1);
}

TEST(TimerLR, ChangeInterval)
{
    TickLog Log;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 1000, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 1));
    EXPECT_EQ(RTTimerLRChangeInterval(hTimer, 50 * g_cNsPerMs), VERR_INVALID_PARAMETER);

    /* An active timer restarts at tick 1 at once, then ticks every new interval. */
    uint64_t const nsChange = RTTimeNanoTS();
    EXPECT_EQ(RTTimerLRChangeInterval(hTimer, 150 * g_cNsPerMs), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 4));
    EXPECT_EQ(RTTimerLRStop(hTimer), VINF_SUCCESS);
    RTThreadSleep(50);
    {
        std::lock_guard<std::mutex> Guard(Log.Lock);
        ASSERT_GE(Log.aiTicks.size(), 4u);
        EXPECT_EQ(Log.aiTicks[1], 1u);
        EXPECT_EQ(Log.aiTicks[2], 2u);
        EXPECT_EQ(Log.aiTicks[3], 3u);
        EXPECT_LT(Log.aNsStamps[1] - nsChange, 80 * g_cNsPerMs);
        EXPECT_GE(Log.aNsStamps[3] - nsChange, 299 * g_cNsPerMs);
        EXPECT_LT(Log.aNsStamps[3] - nsChange, 900 * g_cNsPerMs);
    }

    /* On a suspended timer it changes the schedule but does not start it. */
    unsigned const cBefore = Log.cTicks.load();
    EXPECT_EQ(RTTimerLRChangeInterval(hTimer, 0), VINF_SUCCESS);
    RTThreadSleep(200);
    EXPECT_EQ(Log.cTicks.load(), cBefore);
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);   /* now a one-shot */
    ASSERT_TRUE(waitTicks(Log, cBefore + 1));
    RTThreadSleep(200);
    EXPECT_EQ(Log.cTicks.load(), cBefore + 1);
    EXPECT_EQ(RTTimerLRStop(hTimer), VERR_TIMER_SUSPENDED);
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

TEST(TimerLR, StopFromCallback)
{
    TickLog Log;
    Log.iStopTick = 2;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 2));
    RTThreadSleep(300);
    EXPECT_EQ(Log.cTicks.load(), 2u);
    EXPECT_EQ(Log.rcFromCallback, VINF_SUCCESS);
    EXPECT_EQ(RTTimerLRStart(hTimer, 0), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 3));
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
}

TEST(TimerLR, DestroyFromCallback)
{
    TickLog Log;
    Log.iDestroyTick = 2;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    ASSERT_TRUE(waitTicks(Log, 2));
    RTThreadSleep(350);
    EXPECT_EQ(Log.cTicks.load(), 2u);
    EXPECT_EQ(Log.rcFromCallback, VINF_SUCCESS);
    /* The thread has ended; nobody waited for it, so reap it here. */
    EXPECT_EQ(RTThreadWait(Log.hTimerThread, 5000, NULL), VINF_SUCCESS);
}

TEST(TimerLR, DestroyWhileCallbackRuns)
{
    TickLog Log;
    Log.iBlockTick = 1;
    Log.cMsBlock   = 400;
    RTTIMERLR hTimer;
    ASSERT_EQ(RTTimerLRCreate(&hTimer, 100, logTick, &Log), VINF_SUCCESS);
    uint64_t const msStart = RTTimeMilliTS();
    while (!Log.fStarted && RTTimeMilliTS() - msStart < 5000)
        RTThreadSleep(1);
    ASSERT_TRUE(Log.fStarted);
    EXPECT_EQ(RTTimerLRDestroy(hTimer), VINF_SUCCESS);
    EXPECT_LT(RTTimeMilliTS() - msStart, 2000u);
    /* The callback completes; no tick follows it. */
    /* Destroy waited 250 ms only; the thread ends once the callback is done. */
    EXPECT_EQ(RTThreadWait(Log.hTimerThread, 5000, NULL), VINF_SUCCESS);
    EXPECT_EQ(Log.cTicks.load(), 1u);
}

TEST(TimerLR, DestroySuspendedAndMany)
{
    std::vector<TickLog> aLogs(8);
    std::vector<RTTIMERLR> ahTimers(aLogs.size());
    for (size_t i = 0; i < aLogs.size(); i++)
        ASSERT_EQ(RTTimerLRCreate(&ahTimers[i], 100, logTick, &aLogs[i]), VINF_SUCCESS);
    for (size_t i = 0; i < aLogs.size(); i++)
        EXPECT_TRUE(waitTicks(aLogs[i], 2));
    for (size_t i = 0; i < aLogs.size(); i++)
    {
        if (i & 1)
        {
            EXPECT_EQ(RTTimerLRStop(ahTimers[i]), VINF_SUCCESS);
        }
        EXPECT_EQ(RTTimerLRDestroy(ahTimers[i]), VINF_SUCCESS);
    }
}
