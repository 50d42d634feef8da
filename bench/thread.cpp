/*
 * Thread benchmarks: starting a thread and waiting for its end with
 * RTThreadCreate + RTThreadWait against std::thread + join, and finding the
 * calling thread's record with RTThreadSelf against a thread_local read.
 */
#include <benchmark/benchmark.h>

#include <nelk/thread.h>
#include <nelk/err.h>

#include "internal/thread.h"

#include <thread>

namespace {

DECLCALLBACK(int) emptyThread(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf, pvUser);
    return VINF_SUCCESS;
}

void BM_RTThreadCreateWait(benchmark::State &State)
{
    rtThreadLayerInit();
    for (auto _ : State)
    {
        RTTHREAD hThread = NIL_RTTHREAD;
        if (RT_FAILURE(RTThreadCreate(&hThread, emptyThread, nullptr, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                      "bench")))
        {
            State.SkipWithError("RTThreadCreate failed");
            break;
        }
        RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr);
    }
}
BENCHMARK(BM_RTThreadCreateWait)->UseRealTime();

void BM_StdThreadCreateJoin(benchmark::State &State)
{
    for (auto _ : State)
    {
        std::thread Thread([] { benchmark::ClobberMemory(); });
        Thread.join();
    }
}
BENCHMARK(BM_StdThreadCreateJoin)->UseRealTime();

void BM_RTThreadSelf(benchmark::State &State)
{
    rtThreadLayerInit();
    for (auto _ : State)
        benchmark::DoNotOptimize(RTThreadSelf());
}
BENCHMARK(BM_RTThreadSelf);

thread_local void *t_pvSelf = &t_pvSelf;

void BM_ThreadLocalRead(benchmark::State &State)
{
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(t_pvSelf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThreadLocalRead);

} // namespace

BENCHMARK_MAIN();
