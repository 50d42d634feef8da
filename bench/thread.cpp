/*
 * Thread benchmarks: starting a thread and waiting for its end with
 * RTThreadCreate + RTThreadWait against std::thread + join, and finding the
 * calling thread's record with RTThreadSelf against a thread_local read.
 */
#include <benchmark/benchmark.h>

#include <pthread.h>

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

void BM_RTThreadNativeSelf(benchmark::State &State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(RTThreadNativeSelf());
}
BENCHMARK(BM_RTThreadNativeSelf);

/** What a POSIX caller would use for "my own record": a pthread key. */
void BM_PthreadGetSpecific(benchmark::State &State)
{
    static pthread_key_t s_Key;
    static int s_iDummy;
    pthread_key_create(&s_Key, NULL);
    pthread_setspecific(s_Key, &s_iDummy);
    for (auto _ : State)
        benchmark::DoNotOptimize(pthread_getspecific(s_Key));
    pthread_key_delete(s_Key);
}
BENCHMARK(BM_PthreadGetSpecific);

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
