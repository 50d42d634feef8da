/*
 * Internet checksum benchmark: RTNetIPv4AddDataChecksum + finishing over
 * 1500-byte (an Ethernet frame) and 64 KiB buffers, against a straightforward
 * RFC 1071 loop that adds one 16-bit word at a time into a 32-bit sum.
 */
#include <benchmark/benchmark.h>

#include <nelk/net.h>

#include <cstdint>
#include <vector>

namespace {

// Compares the library's Internet checksum with a simple word-by-word loop over identical data.
// makeBuffer fills the words from a generator with a fixed seed, so both benchmarks sum the same
// contents at a given size.
std::vector<uint16_t> makeBuffer(size_t cb)
{
    std::vector<uint16_t> vu16(cb / 2);
    uint32_t uSeed = 0x12345678;
    for (uint16_t &u16 : vu16)
    {
        uSeed = uSeed * 1103515245 + 12345;
        u16 = (uint16_t)(uSeed >> 16);
    }
    return vu16;
}

uint16_t plainChecksum(const uint16_t *pu16, size_t cb)
{
    uint32_t uSum = 0;
    for (size_t i = 0; i < cb / 2; i++)
        uSum += pu16[i];
    if (cb & 1)
        uSum += ((const uint8_t *)pu16)[cb - 1];
    // Folds the carries back into 16 bits. The second step is needed because the first can carry
    // again: 0x2ffff becomes 0x10001, then 0x10002, whose low half 0x0002 is inverted to 0xfffd.
    // For 64 KiB the sum is at most 32768 * 0xffff, which fits in 32 bits.
    uSum = (uSum >> 16) + (uSum & 0xffff);
    uSum += uSum >> 16;
    return (uint16_t)~uSum;
}

void BM_RTNetChecksum(benchmark::State &State)
{
    size_t const cb = (size_t)State.range(0);
    std::vector<uint16_t> vu16 = makeBuffer(cb);
    for (auto _ : State)
    {
        bool fOdd = false;
        benchmark::DoNotOptimize(RTNetIPv4FinalizeChecksum(RTNetIPv4AddDataChecksum(vu16.data(), cb, 0, &fOdd)));
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)cb);
}
BENCHMARK(BM_RTNetChecksum)->Arg(1500)->Arg(65536);

void BM_PlainChecksum(benchmark::State &State)
{
    size_t const cb = (size_t)State.range(0);
    std::vector<uint16_t> vu16 = makeBuffer(cb);
    for (auto _ : State)
    {
        const uint16_t *pu16 = vu16.data();
        // Hides the pointer's origin from the compiler, so the checksum is computed anew in each
        // iteration.
        benchmark::DoNotOptimize(pu16);
        benchmark::DoNotOptimize(plainChecksum(pu16, cb));
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)cb);
}
BENCHMARK(BM_PlainChecksum)->Arg(1500)->Arg(65536);

} /* anonymous namespace */

BENCHMARK_MAIN();
