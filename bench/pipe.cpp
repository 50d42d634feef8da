/*
 * Benchmark of pipe throughput: 256 MiB passed between two threads through
 * RTPipeWriteBlocking/RTPipeReadBlocking in 64 KiB and 4 KiB chunks, against
 * a pipe(2) of 64 KiB with plain write/read loops of the same chunks, in one
 * run.  Each iteration moves the whole 256 MiB; the writer thread is started
 * per iteration, so thread start-up is part of both sides' time.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/pipe.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace
{

constexpr size_t g_cbTotal = 256u << 20;

void BM_RTPipe(benchmark::State &State)
{
    RTR3InitExeNoArguments(0);
    size_t const cbChunk = (size_t)State.range(0);
    RTPIPE hRead, hWrite;
    if (RT_FAILURE(RTPipeCreate(&hRead, &hWrite, 0)))
    {
        State.SkipWithError("RTPipeCreate failed");
        return;
    }
    std::vector<uint8_t> abOut(cbChunk, 0x5a), abIn(cbChunk);
    for (auto _ : State)
    {
        std::thread Writer([&]() {
            for (size_t off = 0; off < g_cbTotal; off += cbChunk)
                RTPipeWriteBlocking(hWrite, abOut.data(), cbChunk, nullptr);
        });
        for (size_t off = 0; off < g_cbTotal; off += cbChunk)
            RTPipeReadBlocking(hRead, abIn.data(), cbChunk, nullptr);
        Writer.join();
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbTotal);
    RTPipeClose(hRead);
    RTPipeClose(hWrite);
}

/** Reads exactly cb bytes (the raw side's counterpart of a blocking read). */
void rawReadAll(int fd, uint8_t *pb, size_t cb)
{
    while (cb)
    {
        ssize_t const cbNow = read(fd, pb, cb);
        if (cbNow <= 0)
            return;
        pb += cbNow;
        cb -= (size_t)cbNow;
    }
}

void rawWriteAll(int fd, const uint8_t *pb, size_t cb)
{
    while (cb)
    {
        ssize_t const cbNow = write(fd, pb, cb);
        if (cbNow <= 0)
            return;
        pb += cbNow;
        cb -= (size_t)cbNow;
    }
}

void BM_RawPipe(benchmark::State &State)
{
    size_t const cbChunk = (size_t)State.range(0);
    int afd[2];
    if (pipe(afd) != 0)
    {
        State.SkipWithError("pipe failed");
        return;
    }
    fcntl(afd[1], F_SETPIPE_SZ, 65536);
    std::vector<uint8_t> abOut(cbChunk, 0x5a), abIn(cbChunk);
    for (auto _ : State)
    {
        std::thread Writer([&]() {
            for (size_t off = 0; off < g_cbTotal; off += cbChunk)
                rawWriteAll(afd[1], abOut.data(), cbChunk);
        });
        for (size_t off = 0; off < g_cbTotal; off += cbChunk)
            rawReadAll(afd[0], abIn.data(), cbChunk);
        Writer.join();
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbTotal);
    close(afd[0]);
    close(afd[1]);
}

} /* anonymous namespace */

BENCHMARK(BM_RTPipe)->Arg(64 << 10)->Arg(4 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPipe)->Arg(64 << 10)->Arg(4 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
