/*
 * The main function of benchmarks that measure locks: glibc takes its
 * mutexes without the bus-locked instruction for as long as the process has
 * never had a second thread, which a process using locks never is, and it
 * keeps the locked path for good once one has existed.  One short-lived
 * thread started first puts every lock measured in the state real callers
 * see, whatever order the cases run in.  Include it once, in place of
 * BENCHMARK_MAIN().
 */
#ifndef KIVORT_BENCH_THREADED_MAIN_H
#define KIVORT_BENCH_THREADED_MAIN_H

#include <benchmark/benchmark.h>

#include <thread>

int main(int argc, char **argv)
{
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#endif
