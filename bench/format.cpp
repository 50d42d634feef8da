/*
 * Format engine speed: RTStrPrintf against the C library's snprintf on the
 * same format strings and arguments (a mix of integers, strings, hexadecimal
 * and padding, and each of those alone).  The format strings are read through
 * a volatile pointer so that the compiler cannot replace the snprintf calls;
 * and RTStrToUInt64Ex against strtoull and std::from_chars on decimal numbers.
 * (std::format is not measured: the toolchain's C++ library has no <format>.)
 */
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

/* The four workloads: a mix, integers only, strings only, hexadecimal with padding. */
const char * volatile g_apszFormats[] =
{
    "%d %s 0x%x [%08X] %-10s| %5u %llu %p",
    "%d %d %u %u %d %u %llu %d",
    "%s and %s, then %s with %s",
    "%#010x %8X %-6x| %04x %016llx %p",
};

// Lengths run from 1 to 24 characters, so string copying is timed on both short and longer
// arguments.
const char *g_apszWords[] = { "alpha", "beta", "gamma-delta", "e", "a somewhat longer string" };

// One body serves both libraries, so they get identical arguments; a_fOurs picks the call at
// compile time and adds no branch to the timed loop. iCase indexes g_apszFormats and must be 0 to
// 3. Each argument list below must match its format string in order and type, since the compiler
// cannot check a format read through a volatile pointer.
template<bool a_fOurs>
void benchFormat(benchmark::State &State, unsigned iCase)
{
    // Large enough for the longest string case: with "gamma-delta" and the 24-character word, each
    // used twice, the output is 88 characters.
    char szBuf[256];
    // Advances once per iteration so the arguments keep changing. The first pass, at 12345, gives
    // i1 = 97660055, psz1 = "alpha" (index 0) and psz2 = "gamma-delta" (index 2).
    uint64_t uCounter = 12345;
    size_t cchTotal = 0;
    for (auto _ : State)
    {
        const char *pszFormat = g_apszFormats[iCase];
        int const      i1  = (int)(uCounter * 7919) - 100000;
        unsigned const u2  = (unsigned)(uCounter * 104729);
        // Kept to 16 bits, so the later cast to int cannot turn negative.
        unsigned const u3  = (unsigned)uCounter & 0xffff;
        const char    *psz1 = g_apszWords[uCounter % 5];
        const char    *psz2 = g_apszWords[(uCounter + 2) % 5];
        // Unsigned multiplication wraps modulo 2^64, which is well defined and spreads the small
        // counter over the full 64-bit width.
        unsigned long long const u64 = uCounter * UINT64_C(0x9e3779b97f4a7c15);
        // Only printed by %p, never dereferenced. The first value is 12345 << 12, or 0x3039000.
        void *pv = (void *)(uintptr_t)(uCounter << 12);
        if (iCase == 1)
        {
            if constexpr (a_fOurs)
                cchTotal += RTStrPrintf(szBuf, sizeof(szBuf), pszFormat, i1, -i1, u2, u3, i1 / 7, u2 >> 7, u64, (int)u3);
            else
                cchTotal += (size_t)std::snprintf(szBuf, sizeof(szBuf), pszFormat, i1, -i1, u2, u3, i1 / 7, u2 >> 7, u64, (int)u3);
        }
        else if (iCase == 2)
        {
            if constexpr (a_fOurs)
                cchTotal += RTStrPrintf(szBuf, sizeof(szBuf), pszFormat, psz1, psz2, psz2, psz1);
            else
                cchTotal += (size_t)std::snprintf(szBuf, sizeof(szBuf), pszFormat, psz1, psz2, psz2, psz1);
        }
        else if (iCase == 3)
        {
            // Masking with 0xff leaves at most two hexadecimal digits, so %04x always has to pad
            // with zeros.
            if constexpr (a_fOurs)
                cchTotal += RTStrPrintf(szBuf, sizeof(szBuf), pszFormat, u2, u3, u3 >> 4, u3 & 0xff, u64, pv);
            else
                cchTotal += (size_t)std::snprintf(szBuf, sizeof(szBuf), pszFormat, u2, u3, u3 >> 4, u3 & 0xff, u64, pv);
        }
        else
        {
            // Handles case 0, the mixed format.
            if constexpr (a_fOurs)
                cchTotal += RTStrPrintf(szBuf, sizeof(szBuf), pszFormat, i1, psz1, u2, u3, psz2, u3 >> 3, u64, pv);
            else
                cchTotal += (size_t)std::snprintf(szBuf, sizeof(szBuf), pszFormat, i1, psz1, u2, u3, psz2, u3 >> 3, u64, pv);
        }
        // Makes the compiler assume the buffer is read, so the formatting into it has to be
        // carried out.
        benchmark::DoNotOptimize(szBuf);
        uCounter++;
    }
    benchmark::DoNotOptimize(cchTotal);
    State.SetItemsProcessed(State.iterations());
}

// Plain functions give BENCHMARK_CAPTURE a simple name to build the reported one from, for example
// ourFormat/RTStrPrintf_Mix.
void ourFormat(benchmark::State &State, unsigned iCase)  { benchFormat<true>(State, iCase); }
void libcFormat(benchmark::State &State, unsigned iCase) { benchFormat<false>(State, iCase); }

} /* anonymous namespace */

// The last argument is passed on as iCase and must agree with the workload in the name. Ours and
// the C library's run are registered in pairs so their results appear next to each other.
BENCHMARK_CAPTURE(ourFormat,  RTStrPrintf_Mix, 0u);
BENCHMARK_CAPTURE(libcFormat, snprintf_Mix, 0u);
BENCHMARK_CAPTURE(ourFormat,  RTStrPrintf_Integers, 1u);
BENCHMARK_CAPTURE(libcFormat, snprintf_Integers, 1u);
BENCHMARK_CAPTURE(ourFormat,  RTStrPrintf_Strings, 2u);
BENCHMARK_CAPTURE(libcFormat, snprintf_Strings, 2u);
BENCHMARK_CAPTURE(ourFormat,  RTStrPrintf_HexPad, 3u);
BENCHMARK_CAPTURE(libcFormat, snprintf_HexPad, 3u);

/*
 * Number parsing: RTStrToUInt64Ex against strtoull and std::from_chars over
 * the same mix of short and long decimal numbers.
 */
static const char * const g_apszNumbers[] =
{
    "0", "7", "42", "65535", "4294967295", "123456789012", "18446744073709551615", "9000", "31337", "1000000007",
};

static void ourParse(benchmark::State &State)
{
    for (auto _ : State)
        for (const char *pszNum : g_apszNumbers)
        {
            uint64_t u64 = 0;
            char *pszNext = nullptr;
            // Base 10 is given explicitly and the end pointer is requested, as in the strtoull
            // call, so both do comparable work.
            int rc = RTStrToUInt64Ex(pszNum, &pszNext, 10, &u64);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(u64);
        }
    // One iteration parses the whole table, so the item rate is per number, not per pass. Taking
    // the count from the array keeps it right when entries are added.
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * (sizeof(g_apszNumbers) / sizeof(g_apszNumbers[0]))));
}

static void strtoullParse(benchmark::State &State)
{
    for (auto _ : State)
        for (const char *pszNum : g_apszNumbers)
        {
            char *pszNext = nullptr;
            // The largest entry, 18446744073709551615, is exactly 2^64 - 1, so it still fits and
            // the overflow path is not taken.
            unsigned long long u64 = std::strtoull(pszNum, &pszNext, 10);
            benchmark::DoNotOptimize(u64);
        }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * (sizeof(g_apszNumbers) / sizeof(g_apszNumbers[0]))));
}

static void fromCharsParse(benchmark::State &State)
{
    for (auto _ : State)
        for (const char *pszNum : g_apszNumbers)
        {
            uint64_t u64 = 0;
            // from_chars takes an end pointer instead of stopping at a terminator, so the strlen
            // call is part of its measured time.
            auto Res = std::from_chars(pszNum, pszNum + std::strlen(pszNum), u64);
            benchmark::DoNotOptimize(Res.ptr);
            benchmark::DoNotOptimize(u64);
        }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * (sizeof(g_apszNumbers) / sizeof(g_apszNumbers[0]))));
}

BENCHMARK(ourParse);
BENCHMARK(strtoullParse);
BENCHMARK(fromCharsParse);

BENCHMARK_MAIN();
