/*
 * Time benchmarks: the nanosecond clock (RTTimeNanoTS, over the system clock
 * here) against clock_gettime(CLOCK_MONOTONIC), and calendar formatting
 * (RTTimeExplode + RTTimeSpecToString) against gmtime_r + strftime.
 */
#include <benchmark/benchmark.h>

#include <nelk/time.h>

#include <cstdio>
#include <ctime>

namespace {

void BM_RTTimeNanoTS(benchmark::State &State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(RTTimeNanoTS());
}
BENCHMARK(BM_RTTimeNanoTS);

void BM_ClockGetTimeMonotonic(benchmark::State &State)
{
    for (auto _ : State)
    {
        struct timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        benchmark::DoNotOptimize(uint64_t(Now.tv_sec) * 1000000000 + uint64_t(Now.tv_nsec));
    }
}
BENCHMARK(BM_ClockGetTimeMonotonic);

void BM_RTTimeExplodeToString(benchmark::State &State)
{
    RTTIMESPEC Spec;
    RTTimeSpecSetNano(&Spec, INT64_C(1565605230123456789));
    char szBuf[64];
    for (auto _ : State)
    {
        RTTIME Time;
        benchmark::DoNotOptimize(RTTimeExplode(&Time, &Spec));
        benchmark::DoNotOptimize(RTTimeSpecToString(&Spec, szBuf, sizeof(szBuf)));
        RTTimeSpecAddNano(&Spec, 1000000007);
    }
}
BENCHMARK(BM_RTTimeExplodeToString);

void BM_GmtimeStrftime(benchmark::State &State)
{
    int64_t i64Nano = INT64_C(1565605230123456789);
    char szBuf[64];
    for (auto _ : State)
    {
        time_t const tSec = time_t(i64Nano / 1000000000);
        struct tm Tm;
        benchmark::DoNotOptimize(gmtime_r(&tSec, &Tm));
        size_t const cch = strftime(szBuf, sizeof(szBuf), "%Y-%m-%dT%H:%M:%S", &Tm);
        snprintf(&szBuf[cch], sizeof(szBuf) - cch, ".%09uZ", unsigned(i64Nano % 1000000000));
        benchmark::DoNotOptimize(szBuf);
        i64Nano += 1000000007;
    }
}
BENCHMARK(BM_GmtimeStrftime);

} /* anonymous namespace */

BENCHMARK_MAIN();
