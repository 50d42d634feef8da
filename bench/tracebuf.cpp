/*
 * Trace-buffer appends: RTTraceBufAddMsg of a 32-character text into 256
 * entries of 256 bytes against a std::mutex-guarded ring of the same size
 * that stores the same fields (a CLOCK_MONOTONIC stamp, the sched_getcpu
 * processor and the text), with 1, 4 and 8 threads appending at once.
 */
#include <benchmark/benchmark.h>

#include <nelk/trace.h>
#include <nelk/initterm.h>

#include <mutex>
#include <sched.h>
#include <string.h>
#include <time.h>

namespace {

const char g_szText[] = "0123456789abcdefghijklmnopqrstuv";   /* 32 characters */
static_assert(sizeof(g_szText) == 33, "32-character text");

RTTRACEBUF g_hTraceBuf = NIL_RTTRACEBUF;

/** The alternative: a locked ring with the same entry layout. */
struct MutexRing
{
    struct Entry
    {
        uint64_t NanoTS;
        uint32_t idCpu;
        char     szMsg[256 - 12];
    };
    std::mutex  Mtx;
    uint32_t    iNext = 0;
    Entry       aEntries[256];

    void add(const char *pszMsg)
    {
        struct timespec Ts;
        clock_gettime(CLOCK_MONOTONIC, &Ts);
        int const iCpu = sched_getcpu();
        std::lock_guard<std::mutex> Lock(Mtx);
        Entry &E = aEntries[iNext++ % 256];
        E.NanoTS = (uint64_t)Ts.tv_sec * 1000000000 + (uint64_t)Ts.tv_nsec;
        E.idCpu = (uint32_t)iCpu;
        size_t const cch = strnlen(pszMsg, sizeof(E.szMsg) - 2);
        memcpy(E.szMsg, pszMsg, cch);
        E.szMsg[cch] = '\0';
    }
};
MutexRing g_Ring;

void BM_TraceBufAddMsg(benchmark::State &State)
{
    if (State.thread_index() == 0 && g_hTraceBuf == NIL_RTTRACEBUF)
    {
        RTR3InitExeNoArguments(0);
        RTTraceBufCreate(&g_hTraceBuf, 256, 256, 0);
    }
    for (auto _ : State)
        RTTraceBufAddMsg(g_hTraceBuf, g_szText);
}
BENCHMARK(BM_TraceBufAddMsg)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_MutexRingAdd(benchmark::State &State)
{
    for (auto _ : State)
        g_Ring.add(g_szText);
}
BENCHMARK(BM_MutexRingAdd)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

} /* namespace */

#include "threaded-main.h"
