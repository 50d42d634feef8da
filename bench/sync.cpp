/*
 * Lock and event benchmarks: critical sections against std::mutex
 * (uncontended and contended), fast mutexes against pthread mutexes, and an
 * event-semaphore ping-pong between two threads against a pair of
 * std::condition_variable hand-offs.  The contended runs let four threads
 * take the lock around a counter increment in a tight loop.
 */
#include <benchmark/benchmark.h>

#include <nelk/critsect.h>
#include <nelk/semaphore.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

RTCRITSECT      g_CritSect;
std::mutex      g_StdMutex;
RTSEMFASTMUTEX  g_hFastMtx;
pthread_mutex_t g_PthreadMutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t        g_uCounter;

void BM_CritSectUncontended(benchmark::State &State)
{
    RTCritSectInit(&g_CritSect);
    for (auto _ : State)
    {
        RTCritSectEnter(&g_CritSect);
        benchmark::DoNotOptimize(++g_uCounter);
        RTCritSectLeave(&g_CritSect);
    }
    RTCritSectDelete(&g_CritSect);
}
BENCHMARK(BM_CritSectUncontended);

void BM_StdMutexUncontended(benchmark::State &State)
{
    for (auto _ : State)
    {
        g_StdMutex.lock();
        benchmark::DoNotOptimize(++g_uCounter);
        g_StdMutex.unlock();
    }
}
BENCHMARK(BM_StdMutexUncontended);

void BM_CritSectContended(benchmark::State &State)
{
    if (State.thread_index() == 0)
        RTCritSectInit(&g_CritSect);
    for (auto _ : State)
    {
        RTCritSectEnter(&g_CritSect);
        benchmark::DoNotOptimize(++g_uCounter);
        RTCritSectLeave(&g_CritSect);
    }
    if (State.thread_index() == 0)
        RTCritSectDelete(&g_CritSect);
}
BENCHMARK(BM_CritSectContended)->Threads(4)->UseRealTime();

void BM_StdMutexContended(benchmark::State &State)
{
    for (auto _ : State)
    {
        g_StdMutex.lock();
        benchmark::DoNotOptimize(++g_uCounter);
        g_StdMutex.unlock();
    }
}
BENCHMARK(BM_StdMutexContended)->Threads(4)->UseRealTime();

void BM_FastMutex(benchmark::State &State)
{
    RTSemFastMutexCreate(&g_hFastMtx);
    for (auto _ : State)
    {
        RTSemFastMutexRequest(g_hFastMtx);
        benchmark::DoNotOptimize(++g_uCounter);
        RTSemFastMutexRelease(g_hFastMtx);
    }
    RTSemFastMutexDestroy(g_hFastMtx);
}
BENCHMARK(BM_FastMutex);

void BM_PthreadMutex(benchmark::State &State)
{
    for (auto _ : State)
    {
        pthread_mutex_lock(&g_PthreadMutex);
        benchmark::DoNotOptimize(++g_uCounter);
        pthread_mutex_unlock(&g_PthreadMutex);
    }
}
BENCHMARK(BM_PthreadMutex);

/** One round trip: ping to the partner thread, pong back. */
void BM_EventPingPong(benchmark::State &State)
{
    RTSEMEVENT hPing, hPong;
    RTSemEventCreate(&hPing);
    RTSemEventCreate(&hPong);
    std::atomic<bool> fStop{false};
    std::thread Partner([&] {
        for (;;)
        {
            RTSemEventWait(hPing, RT_INDEFINITE_WAIT);
            if (fStop)
                break;
            RTSemEventSignal(hPong);
        }
    });
    for (auto _ : State)
    {
        RTSemEventSignal(hPing);
        RTSemEventWait(hPong, RT_INDEFINITE_WAIT);
    }
    fStop = true;
    RTSemEventSignal(hPing);
    Partner.join();
    RTSemEventDestroy(hPing);
    RTSemEventDestroy(hPong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

/** The same round trip over two flag + condition-variable pairs. */
struct CvEvent
{
    std::mutex              Mutex;
    std::condition_variable Cond;
    bool                    fSignalled = false;
    void signal()
    {
        { std::lock_guard<std::mutex> Lock(Mutex); fSignalled = true; }
        Cond.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> Lock(Mutex);
        Cond.wait(Lock, [this] { return fSignalled; });
        fSignalled = false;
    }
};

void BM_CondVarPingPong(benchmark::State &State)
{
    CvEvent Ping, Pong;
    std::atomic<bool> fStop{false};
    std::thread Partner([&] {
        for (;;)
        {
            Ping.wait();
            if (fStop)
                break;
            Pong.signal();
        }
    });
    for (auto _ : State)
    {
        Ping.signal();
        Pong.wait();
    }
    fStop = true;
    Ping.signal();
    Partner.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

} // namespace

#include "threaded-main.h"
