/*
 * Tests of the nanosecond clock: every worker over a synthetic information
 * page (calibration, clamping, one-nanosecond steps, bad steps, races, bad
 * CPUs, hand-back to the chooser), the chooser's table, the system-clock path
 * without a page, and monotonicity across threads.
 *
 * Tests that point g_pSUPGlobalInfoPage at a synthetic page restore it and
 * let the library's clock hand back to the system clock before they end.
 */
#include <gtest/gtest.h>

#include <nelk/sup.h>
#include <nelk/time.h>
#include <nelk/err.h>
#include <nelk/log.h>

#include "common/time/time-internal.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include <x86intrin.h>
#include <unistd.h>

namespace
{

// The interval pair works out at 3 ticks per nanosecond. The machine's real TSC rate need not
// match, because readings from an unmodified page have run past the interval and are cut to it.
constexpr uint32_t g_cNsInterval  = 1000000;     /* 1 ms between driver updates */
constexpr uint32_t g_cTscInterval = 3000000;     /* 3 GHz */
// The base has to exceed 86,000 s, because the bad-step cases subtract that much from a reading
// and the previous value must stay above zero: 100,000 s minus 86,000 s leaves about 14,000 s.
constexpr uint64_t g_u64BaseNs    = UINT64_C(100000000000000); /* 100,000 s */

/** A page with room for a few CPU records, zeroed. */
struct FakeGip
{
    // Records allocated and filled in, whatever cCpus says. The page starts with cCpus at 1, so a
    // test can point a lookup at a record that exists in memory but is out of range for the page.
    static constexpr unsigned s_cCpus = 8;
    void *pvMem = nullptr;
    PSUPGLOBALINFOPAGE pGip = nullptr;

    FakeGip()
    {
        // The record array is the tail of the structure, so the size is the offset of aCPUs plus
        // the records wanted. aligned_alloc needs a size that is a multiple of the alignment,
        // hence the rounding up to 4096.
        size_t const cb = RT_UOFFSETOF(SUPGLOBALINFOPAGE, aCPUs) + s_cCpus * sizeof(SUPGIPCPU);
        pvMem = std::aligned_alloc(4096, RT_ALIGN_Z(cb, 4096));
        std::memset(pvMem, 0, RT_ALIGN_Z(cb, 4096));
        pGip = static_cast<PSUPGLOBALINFOPAGE>(pvMem);
        pGip->u32Magic            = SUPGLOBALINFOPAGE_MAGIC;
        pGip->u32Mode             = SUPGIPMODE_INVARIANT_TSC;
        pGip->cCpus               = 1;
        pGip->u32UpdateIntervalNS = g_cNsInterval;
        pGip->enmUseTscDelta      = SUPGIPUSETSCDELTA_PRACTICALLY_ZERO; /* every worker accepts 2 */
        // All three lookup methods are offered, so no worker turns the default page down for a
        // missing flag. Tests that want a refusal clear the flag themselves.
        pGip->fGetGipCpu          = SUPGIPGETCPU_APIC_ID | SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS
                                  | SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS;
        for (SUPGIPCPU &Cpu : std::span(pGip->aCPUs, s_cCpus))
        {
            // An even id marks a record at rest and an odd one an update in progress. Starting
            // from an odd value would leave every reader of the record waiting.
            Cpu.u32TransactionId     = 2;
            // Elapsed ticks beyond this count are cut to it. With the time stamp 2^40 ticks back,
            // 1,099,511,627,776 elapsed ticks become 3,000,000, which scale to exactly 1,000,000
            // ns, so repeated readings give the same value.
            Cpu.u32UpdateIntervalTSC = g_cTscInterval;
            Cpu.u64NanoTS            = g_u64BaseNs;
            /* Far in the past: every reading clamps to one interval. */
            Cpu.u64TSC               = __rdtsc() - (UINT64_C(1) << 40);
            Cpu.i64TSCDelta          = 0;
        }
    }
    ~FakeGip() { std::free(pvMem); }

    /** Maps every APIC ID and CPU-set index to record @a iCpu. */
    void mapAllTo(uint16_t iCpu)
    {
        // The mapping arrays start zeroed, which sends every CPU to record 0. Filling both arrays
        // makes the result independent of the CPU the test runs on and of the lookup method the
        // worker uses.
        for (unsigned i = 0; i < 256; i++)
        {
            pGip->aiCpuFromApicId[i]    = iCpu;
            pGip->aiCpuFromCpuSetIdx[i] = iCpu;
        }
    }
};

/** Installs a page for the scope and puts the library's clock back afterwards. */
struct GipScope
{
    explicit GipScope(PSUPGLOBALINFOPAGE pGip) { g_pSUPGlobalInfoPage = pGip; }
    // Declare the scope after its FakeGip. Destruction runs in reverse, so the page pointer is
    // cleared and the library's worker has let go of the page before the memory is freed.
    ~GipScope()
    {
        g_pSUPGlobalInfoPage = nullptr;
        RTTimeNanoTS(); /* a GIP worker, if one was chosen, hands back here */
    }
};

/** What the test callbacks saw. */
struct CallbackLog
{
    // The counters and arguments accumulate until the next OwnClock is constructed, which resets
    // the whole log. A test that makes several calls on one clock must compare against an earlier
    // count.
    unsigned cBad = 0;
    uint64_t u64BadNew = 0;
    int64_t  i64BadDelta = 0;
    uint64_t u64BadPrev = 0;
    unsigned cRediscover = 0;
    unsigned cBadCpu = 0;
    uint16_t idApic = 0, iCpuSet = 0, iGipCpu = 0;
    /** When set, the bad-step callback stores this into the previous word (a racing thread). */
    uint64_t u64RacePrev = 0;
};
CallbackLog g_Log;

// Both marker values lie far below g_u64BaseNs, at about 73 s and 147 s, so a value from a
// callback cannot be mistaken for a page reading.
constexpr uint64_t g_u64RediscoverTS = UINT64_C(0x1111111111);
constexpr uint64_t g_u64BadCpuTS     = UINT64_C(0x2222222222);

void testBad(PRTTIMENANOTSDATA pData, uint64_t u64New, int64_t i64Delta, uint64_t u64Prev)
{
    g_Log.cBad++;
    g_Log.u64BadNew = u64New;
    g_Log.i64BadDelta = i64Delta;
    g_Log.u64BadPrev = u64Prev;
    // Zero means no race is simulated. Otherwise the store lands after the worker has read the
    // previous word and before it publishes, which gives a repeatable race without a second
    // thread.
    if (g_Log.u64RacePrev)
        *pData->pu64Prev = g_Log.u64RacePrev;
}

uint64_t testRediscover(PRTTIMENANOTSDATA)
{
    g_Log.cRediscover++;
    return g_u64RediscoverTS;
}

uint64_t testBadCpu(PRTTIMENANOTSDATA, uint16_t idApic, uint16_t iCpuSet, uint16_t iGipCpu)
{
    g_Log.cBadCpu++;
    g_Log.idApic = idApic;
    g_Log.iCpuSet = iCpuSet;
    g_Log.iGipCpu = iGipCpu;
    return g_u64BadCpuTS;
}

/** A caller's own clock record. */
struct OwnClock
{
    // Data holds the address of this member, so an OwnClock must stay where it was constructed. A
    // copy would still publish into the original's word.
    uint64_t volatile u64Prev = 0;
    RTTIMENANOTSDATA Data;
    OwnClock()
    {
        // Clearing the log here ties the callback counts to the newest clock. It also wipes
        // u64RacePrev, so that field must be set after the clock is constructed.
        g_Log = CallbackLog();
        Data = RTTIMENANOTSDATA{ &u64Prev, testBad, testRediscover, testBadCpu, 0, 0, 0, 0 };
    }
};

enum class Lookup { None, IdtrLim, Rdtscp, ApicId };

struct WorkerInfo
{
    const char *pszName;
    PFNTIMENANOTSINTERNAL pfn;
    // fAsync and fDelta choose the expected results: an asynchronous worker calibrates with the
    // current CPU's record, and a with-delta worker takes only the TSC delta from there.
    bool fAsync;
    bool fDelta;
    Lookup enmLookup;
};

const WorkerInfo g_aWorkers[] =
{
    { "LegacySyncInvarNoDelta",             RTTimeNanoTSLegacySyncInvarNoDelta,             false, false, Lookup::None },
    { "LFenceSyncInvarNoDelta",             RTTimeNanoTSLFenceSyncInvarNoDelta,             false, false, Lookup::None },
    { "LegacySyncInvarWithDeltaUseIdtrLim", RTTimeNanoTSLegacySyncInvarWithDeltaUseIdtrLim, false, true,  Lookup::IdtrLim },
    { "LFenceSyncInvarWithDeltaUseIdtrLim", RTTimeNanoTSLFenceSyncInvarWithDeltaUseIdtrLim, false, true,  Lookup::IdtrLim },
    { "LegacySyncInvarWithDeltaUseRdtscp",  RTTimeNanoTSLegacySyncInvarWithDeltaUseRdtscp,  false, true,  Lookup::Rdtscp },
    { "LFenceSyncInvarWithDeltaUseRdtscp",  RTTimeNanoTSLFenceSyncInvarWithDeltaUseRdtscp,  false, true,  Lookup::Rdtscp },
    { "LegacySyncInvarWithDeltaUseApicId",  RTTimeNanoTSLegacySyncInvarWithDeltaUseApicId,  false, true,  Lookup::ApicId },
    { "LFenceSyncInvarWithDeltaUseApicId",  RTTimeNanoTSLFenceSyncInvarWithDeltaUseApicId,  false, true,  Lookup::ApicId },
    { "LegacyAsyncUseIdtrLim",              RTTimeNanoTSLegacyAsyncUseIdtrLim,              true,  false, Lookup::IdtrLim },
    { "LFenceAsyncUseIdtrLim",              RTTimeNanoTSLFenceAsyncUseIdtrLim,              true,  false, Lookup::IdtrLim },
    { "LegacyAsyncUseRdtscp",               RTTimeNanoTSLegacyAsyncUseRdtscp,               true,  false, Lookup::Rdtscp },
    { "LFenceAsyncUseRdtscp",               RTTimeNanoTSLFenceAsyncUseRdtscp,               true,  false, Lookup::Rdtscp },
    { "LegacyAsyncUseApicId",               RTTimeNanoTSLegacyAsyncUseApicId,               true,  false, Lookup::ApicId },
    { "LFenceAsyncUseApicId",               RTTimeNanoTSLFenceAsyncUseApicId,               true,  false, Lookup::ApicId },
};

/** Keeps gtest from dumping the record's bytes in test names. */
void PrintTo(const WorkerInfo &Info, std::ostream *pOs)
{
    *pOs << Info.pszName;
}

bool hasRdtscp()
{
    unsigned uEax, uEbx, uEcx, uEdx;
    // Bit 27 of EDX in this extended CPUID leaf reports RDTSCP. Running the instruction on a CPU
    // without it raises an invalid-opcode fault, which would end the whole test program.
    __cpuid(0x80000001, uEax, uEbx, uEcx, uEdx);
    return (uEdx & RT_BIT_32(27)) != 0;
}

/** The worker's lookup flag, or 0 for the APIC-ID and no-lookup workers (which test none). */
uint32_t lookupFlag(Lookup enmLookup)
{
    return enmLookup == Lookup::IdtrLim ? SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS
         : enmLookup == Lookup::Rdtscp  ? SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS : 0;
}

class GipWorkers : public ::testing::TestWithParam<WorkerInfo>
{
protected:
    // Skipping in SetUp keeps the test body from running at all. The plain TEST cases that loop
    // over g_aWorkers have no fixture and repeat this check themselves.
    void SetUp() override
    {
        if (GetParam().enmLookup == Lookup::Rdtscp && !hasRdtscp())
            GTEST_SKIP() << "no RDTSCP";
    }
};

} /* anonymous namespace */


TEST_P(GipWorkers, ClampedReadingThenOneNanosecondStep)
{
    // The order of these three matters: the page first, then the scope that installs it, then the
    // clock. The previous word starts at 0, which counts as no earlier reading and so triggers
    // neither a step nor a bad-step report.
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    OwnClock Clock;

    /* Elapsed ticks far beyond the interval: exactly one interval is added. */
    EXPECT_EQ(GetParam().pfn(&Clock.Data), g_u64BaseNs + g_cNsInterval);
    // The counter goes up once for a reading whose ticks were cut to the interval, so it tells a
    // clamped result from one that merely scaled to the same value.
    EXPECT_EQ(Clock.Data.cExpired, 1u);
    EXPECT_EQ(Clock.u64Prev, g_u64BaseNs + g_cNsInterval);

    /* The same reading again: previous + 1. */
    EXPECT_EQ(GetParam().pfn(&Clock.Data), g_u64BaseNs + g_cNsInterval + 1);
    EXPECT_EQ(Clock.Data.c1nsSteps, 1u);
    EXPECT_EQ(Clock.Data.cBadPrev, 0u);
    EXPECT_EQ(Clock.Data.cUpdateRaces, 0u);
    EXPECT_EQ(g_Log.cRediscover + g_Log.cBadCpu + g_Log.cBad, 0u);
}

TEST_P(GipWorkers, ScalesTicksWithinTheInterval)
{
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    OwnClock Clock;
    // With 4,294,967,295 ticks to the interval, over a second at 3 GHz, the few ticks between the
    // stamp and the reading stay inside it. Scaling rounds down: 43,000 ticks give 43,000 *
    // 1,000,000 / 4,294,967,295 = 10 ns, and 1,000 ticks give 0, so a result equal to the base is
    // valid.
    Gip.pGip->aCPUs[0].u32UpdateIntervalTSC = UINT32_MAX;
    Gip.pGip->aCPUs[0].u64TSC = __rdtsc();
    uint64_t const u64 = GetParam().pfn(&Clock.Data);
    EXPECT_GE(u64, g_u64BaseNs);
    EXPECT_LE(u64, g_u64BaseNs + g_cNsInterval);
    EXPECT_EQ(Clock.Data.cExpired, 0u);
}

TEST_P(GipWorkers, HandsBackWhenThePageDoesNotFit)
{
    WorkerInfo const &Worker = GetParam();
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    OwnClock Clock;

    // Each case damages one property of a good page. The lambdas capture nothing so that they
    // convert to plain function pointers, which is why the worker comes in as an argument. The two
    // class cases are mirror images: with-delta workers refuse the low end of the range and
    // no-delta workers the high end.
    struct { const char *pszWhat; void (*pfnBreak)(PSUPGLOBALINFOPAGE, const WorkerInfo &); bool fApplies; } const aCases[] =
    {
        { "no page",    [](PSUPGLOBALINFOPAGE, const WorkerInfo &) { g_pSUPGlobalInfoPage = nullptr; }, true },
        { "bad magic",  [](PSUPGLOBALINFOPAGE p, const WorkerInfo &) { p->u32Magic = 0; }, true },
        { "class low",  [](PSUPGLOBALINFOPAGE p, const WorkerInfo &) { p->enmUseTscDelta = SUPGIPUSETSCDELTA_ZERO_CLAIMED; },
          Worker.fDelta },
        { "class high", [](PSUPGLOBALINFOPAGE p, const WorkerInfo &) { p->enmUseTscDelta = SUPGIPUSETSCDELTA_NOT_ZERO; },
          !Worker.fDelta },
        { "flag clear", [](PSUPGLOBALINFOPAGE p, const WorkerInfo &w) { p->fGetGipCpu = p->fGetGipCpu & ~lookupFlag(w.enmLookup); },
          lookupFlag(Worker.enmLookup) != 0 },
    };
    for (auto const &Case : aCases)
    {
        if (!Case.fApplies)
            continue;
        // Each case gets an undamaged page so that faults do not add up. The page is freed at the
        // end of the round, but the global pointer is replaced before the next call to a worker.
        FakeGip Fresh;
        g_pSUPGlobalInfoPage = Fresh.pGip;
        // This must follow the installation of the page, because the "no page" case works by
        // setting the global pointer back to null.
        Case.pfnBreak(Fresh.pGip, Worker);
        // One clock serves all the cases, so the log is not reset between them and the count has
        // to be compared with its value before the call.
        unsigned const cBefore = g_Log.cRediscover;
        EXPECT_EQ(Worker.pfn(&Clock.Data), g_u64RediscoverTS) << Case.pszWhat;
        EXPECT_EQ(g_Log.cRediscover, cBefore + 1) << Case.pszWhat;
        // A worker that hands back returns the callback's value without publishing it. The
        // previous word is still 0 after every case, which the final reading below needs to come
        // out unstepped.
        EXPECT_EQ(Clock.u64Prev, 0u) << Case.pszWhat;
    }
    /* A page whose class keeps the worker's range but lies outside the others' is still taken. */
    g_pSUPGlobalInfoPage = Gip.pGip;
    Gip.pGip->enmUseTscDelta = Worker.fDelta ? SUPGIPUSETSCDELTA_NOT_ZERO : SUPGIPUSETSCDELTA_ZERO_CLAIMED;
    EXPECT_EQ(Worker.pfn(&Clock.Data), g_u64BaseNs + g_cNsInterval);
}

TEST(GipWorkerLookups, UnknownCpuGoesToTheBadCpuCallback)
{
    for (WorkerInfo const &Worker : g_aWorkers)
    {
        if (Worker.enmLookup == Lookup::None || (Worker.enmLookup == Lookup::Rdtscp && !hasRdtscp()))
            continue; /* record 0 without a lookup */
        FakeGip Gip;
        GipScope Scope(Gip.pGip);
        OwnClock Clock;
        // Index 5 is out of range for one CPU, yet record 5 is allocated and looks valid. A worker
        // that skipped the range check would therefore return an ordinary reading instead of
        // crashing, and the comparison below would catch it.
        Gip.mapAllTo(5); /* cCpus is 1 */

        EXPECT_EQ(Worker.pfn(&Clock.Data), g_u64BadCpuTS) << Worker.pszName;
        EXPECT_EQ(g_Log.cBadCpu, 1u) << Worker.pszName;
        EXPECT_EQ(g_Log.iGipCpu, 5u) << Worker.pszName;
        // A lookup yields either an APIC ID or a CPU-set index. The worker passes 0xfffe for the
        // one it did not obtain, and the real one must fall within the 256 entries that were
        // mapped.
        if (Worker.enmLookup == Lookup::ApicId)
        {
            EXPECT_LT(g_Log.idApic, 256u) << Worker.pszName;
            EXPECT_EQ(g_Log.iCpuSet, 0xfffeu) << Worker.pszName;
        }
        else
        {
            EXPECT_EQ(g_Log.idApic, 0xfffeu) << Worker.pszName;
            EXPECT_LT(g_Log.iCpuSet, 256u) << Worker.pszName;
        }
        EXPECT_EQ(Clock.u64Prev, 0u) << Worker.pszName;
    }
}

TEST_P(GipWorkers, UsesTheRightRecords)
{
    WorkerInfo const &Worker = GetParam();
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    OwnClock Clock;
    // Record 3 has to be in range here, otherwise the lookup would end in the bad-CPU callback as
    // in the test above.
    Gip.pGip->cCpus = FakeGip::s_cCpus;
    Gip.mapAllTo(3);
    // Only record 3 has the doubled base, so the result shows which record was used:
    // 200,000,001,000,000 for record 3 and 100,000,001,000,000 for record 0.
    Gip.pGip->aCPUs[3].u64NanoTS = g_u64BaseNs * 2;

    /* Asynchronous workers calibrate with the current CPU's record, the others with record 0. */
    uint64_t const u64Expected = (Worker.fAsync && Worker.enmLookup != Lookup::None ? g_u64BaseNs * 2 : g_u64BaseNs)
                               + g_cNsInterval;
    EXPECT_EQ(Worker.pfn(&Clock.Data), u64Expected);

    /* With-delta workers take the delta from the current CPU's record. */
    if (Worker.fDelta)
    {
        // A fresh clock is needed because the first one already holds g_u64BaseNs + g_cNsInterval.
        // The same reading on it would come back one nanosecond higher.
        OwnClock Clock2;
        Gip.pGip->aCPUs[0].u64TSC = __rdtsc();
        Gip.pGip->aCPUs[0].u32UpdateIntervalTSC = UINT32_MAX;
        // The delta is subtracted from the TSC, so a negative one adds 2^40 ticks, more than the
        // 4,294,967,295 of the interval. Had the delta come from record 0, where it is 0, hardly
        // any time would have passed and cExpired would stay 0.
        Gip.pGip->aCPUs[3].i64TSCDelta = -(INT64_C(1) << 40); /* makes it look a long time ago */
        EXPECT_EQ(Worker.pfn(&Clock2.Data), g_u64BaseNs + UINT64_C(0xffffffff) * g_cNsInterval / UINT32_MAX);
        EXPECT_EQ(Clock2.Data.cExpired, 1u);
    }
}

TEST(GipWorkerLookups, UnmeasuredDeltaCarriesOn)
{
    for (WorkerInfo const &Worker : g_aWorkers)
    {
        if (!Worker.fDelta || (Worker.enmLookup == Lookup::Rdtscp && !hasRdtscp()))
            continue;
        FakeGip Gip;
        GipScope Scope(Gip.pGip);
        OwnClock Clock;
        // INT64_MAX marks a delta that has not been measured. Subtracting it anyway wraps the
        // elapsed ticks to a little over 2^63, far beyond the interval. The zeroed mapping arrays
        // lead every lookup to record 0.
        Gip.pGip->aCPUs[0].i64TSCDelta = INT64_MAX;
        Gip.pGip->aCPUs[0].u64TSC = __rdtsc();
        /* SUPR3ReadTsc fails without a driver; the second look at the same
           record carries on with the wrapped difference, which clamps. */
        EXPECT_EQ(Worker.pfn(&Clock.Data), g_u64BaseNs + g_cNsInterval) << Worker.pszName;
        EXPECT_EQ(Clock.Data.cExpired, 1u) << Worker.pszName;
    }
}

// gtest accepts only letters, digits and underscores in these names, and they must be unique, so a
// new row in g_aWorkers needs a pszName that fits.
INSTANTIATE_TEST_SUITE_P(All, GipWorkers, ::testing::ValuesIn(g_aWorkers),
                         [](const ::testing::TestParamInfo<WorkerInfo> &Info) { return std::string(Info.param.pszName); });


TEST(GipReading, StepsAndBadSteps)
{
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    // Every call in this test computes this same value, 100,000,001,000,000, because the ticks are
    // always clamped. Only the previous word differs from case to case.
    uint64_t const u64Reading = g_u64BaseNs + g_cNsInterval;

    struct
    {
        // The labels say where the reading stands relative to the previous value. Up to two
        // intervals behind, the worker answers previous + 1; from 1,500,000 ns behind that is
        // reading + 1,500,001. At three intervals behind, or 86,000 s ahead, it calls the bad-step
        // callback instead.
        const char *pszWhat;
        uint64_t    u64Prev;
        uint64_t    u64Expected;
        bool        fStep;
        bool        fBad;
    } const aCases[] =
    {
        { "first reading",             0,                                     u64Reading,                     false, false },
        { "just ahead",                u64Reading - 1,                        u64Reading,                     false, false },
        { "equal",                     u64Reading,                            u64Reading + 1,                 true,  false },
        { "1.5 intervals behind",      u64Reading + g_cNsInterval * 3 / 2,    u64Reading + g_cNsInterval * 3 / 2 + 1, true, false },
        { "2 intervals behind",        u64Reading + g_cNsInterval * 2,        u64Reading + g_cNsInterval * 2 + 1, true, false },
        /* Reported, and handed out (and published) as computed. */
        { "3 intervals behind",        u64Reading + g_cNsInterval * 3,        u64Reading,                     false, true },
        { "86,000 s behind",           u64Reading + UINT64_C(86000000000000), u64Reading,                     false, true },
        { "86,000 s ahead",            u64Reading - UINT64_C(86000000000000), u64Reading,                     false, true },
        { "just under 86,000 s ahead", u64Reading - UINT64_C(85999999999999), u64Reading,                     false, false },
    };
    for (auto const &Case : aCases)
    {
        OwnClock Clock;
        Clock.u64Prev = Case.u64Prev;
        EXPECT_EQ(RTTimeNanoTSLFenceSyncInvarNoDelta(&Clock.Data), Case.u64Expected) << Case.pszWhat;
        EXPECT_EQ(Clock.Data.c1nsSteps, Case.fStep ? 1u : 0u) << Case.pszWhat;
        EXPECT_EQ(Clock.Data.cBadPrev, Case.fBad ? 1u : 0u) << Case.pszWhat;
        EXPECT_EQ(g_Log.cBad, Case.fBad ? 1u : 0u) << Case.pszWhat;
        if (Case.fBad)
        {
            EXPECT_EQ(g_Log.u64BadNew, u64Reading) << Case.pszWhat;
            EXPECT_EQ(g_Log.u64BadPrev, Case.u64Prev) << Case.pszWhat;
            // The unsigned difference wraps when the reading is behind, and the cast turns it into
            // the signed step: three intervals behind gives -3,000,000.
            EXPECT_EQ(g_Log.i64BadDelta, int64_t(u64Reading - Case.u64Prev)) << Case.pszWhat;
        }
        // The word ends up equal to the returned value in every case, even where a bad step three
        // intervals back moves it down.
        EXPECT_EQ(Clock.u64Prev, Case.u64Expected) << Case.pszWhat;
    }
}

TEST(GipReading, LosingThePublishRaceReturnsTheReading)
{
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    uint64_t const u64Reading = g_u64BaseNs + g_cNsInterval;

    /* The bad-step callback runs between the read of the previous word and the
       publish; storing into the word there is what a racing thread does.  The
       caller gets its own reading either way; the word only ever moves up. */
    struct { const char *pszWhat; uint64_t u64Race; uint64_t u64PrevAfter; } const aCases[] =
    {
        { "racer got further",   u64Reading + 100, u64Reading + 100 },
        { "racer got as far",    u64Reading,       u64Reading },
        { "racer stayed behind", u64Reading - 100, u64Reading },
    };
    for (auto const &Case : aCases)
    {
        OwnClock Clock;
        // The distance from 1 to the reading is nearly 100,000 s, above the 86,000 s limit, so the
        // callback that plays the racing thread is sure to run.
        Clock.u64Prev = 1; /* far behind: the reading is reported as a bad step */
        // Set after the clock is constructed, which clears the log. The worker read 1 but finds
        // this value when it publishes. With reading - 100 it goes on to store its own reading;
        // with reading + 100 it leaves the word alone.
        g_Log.u64RacePrev = Case.u64Race;
        EXPECT_EQ(RTTimeNanoTSLegacySyncInvarNoDelta(&Clock.Data), u64Reading) << Case.pszWhat;
        EXPECT_EQ(Clock.Data.cUpdateRaces, 1u) << Case.pszWhat;
        EXPECT_EQ(Clock.u64Prev, Case.u64PrevAfter) << Case.pszWhat;
    }
}

TEST(GipReading, WaitsForTheDriverToFinishAnUpdate)
{
    FakeGip Gip;
    GipScope Scope(Gip.pGip);
    OwnClock Clock;
    // The odd id must be in place before the reading starts, or the worker would take the old base
    // and return g_u64BaseNs + g_cNsInterval at once.
    Gip.pGip->aCPUs[0].u32TransactionId = 3; /* update in progress */
    std::atomic<bool> fStarted{false};
    // The release store of the id makes the new u64NanoTS visible to a reader that sees 4. The
    // time stamp is left untouched, so the reading is still clamped and adds exactly one interval.
    std::thread Driver([&] {
        fStarted = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        /* As the driver does: every field as one store, the id last. */
        __atomic_store_n(&Gip.pGip->aCPUs[0].u64NanoTS, g_u64BaseNs * 3, __ATOMIC_RELAXED);
        __atomic_store_n(&Gip.pGip->aCPUs[0].u32TransactionId, 4u, __ATOMIC_RELEASE);
    });
    // Waiting for the flag lets the reading begin while the driver thread sleeps, so that it meets
    // the record in the middle of an update.
    while (!fStarted)
        std::this_thread::yield();
    EXPECT_EQ(RTTimeNanoTSLFenceSyncInvarNoDelta(&Clock.Data), g_u64BaseNs * 3 + g_cNsInterval);
    // The thread refers to the page on this stack frame, so it has to finish before the page is
    // freed.
    Driver.join();
}


/*
 * The chooser.
 */
TEST(GipChooser, PicksByModeFlagsAndClass)
{
    constexpr uint32_t fApic = SUPGIPGETCPU_APIC_ID;
    constexpr uint32_t fAux  = SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS;
    constexpr uint32_t fIdtr = SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS;
    struct
    {
        // Mode 2 selects the asynchronous workers, 1 and 3 the synchronous and invariant ones; 0
        // and 4 are refused. With no lookup flag the page is refused too, even in mode 3 with
        // class 1, where the worker would need no lookup.
        uint32_t u32Mode;
        uint32_t fFlags;
        // The class decides between the no-delta and with-delta workers, and the limit depends on
        // the lookup. With the IDTR lookup class 3 already needs the delta, while a page offering
        // only the APIC ID keeps the no-delta worker at 3 and changes at 4. The -1 row needs a
        // signed comparison: taken as unsigned it would be the highest class.
        int32_t  iClass;
        bool     fSse2;
        PFNTIMENANOTSINTERNAL pfnExpected;
    } const aCases[] =
    {
        /* LFence family: lookups tried 4, 2, 1. */
        { 2, fApic | fAux | fIdtr, 1, true,  RTTimeNanoTSLFenceAsyncUseIdtrLim },
        { 2, fApic | fAux,         3, true,  RTTimeNanoTSLFenceAsyncUseRdtscp },
        { 2, fApic,                0, true,  RTTimeNanoTSLFenceAsyncUseApicId },
        { 2, 0,                    0, true,  rtTimeNanoTSNoGipWorker },
        { 1, fIdtr | fAux,         2, true,  RTTimeNanoTSLFenceSyncInvarNoDelta },
        { 3, fIdtr | fAux,         3, true,  RTTimeNanoTSLFenceSyncInvarWithDeltaUseIdtrLim },
        { 1, fAux | fApic,         2, true,  RTTimeNanoTSLFenceSyncInvarNoDelta },
        { 3, fAux | fApic,         4, true,  RTTimeNanoTSLFenceSyncInvarWithDeltaUseRdtscp },
        { 1, fApic,                3, true,  RTTimeNanoTSLFenceSyncInvarNoDelta },
        { 3, fApic,                4, true,  RTTimeNanoTSLFenceSyncInvarWithDeltaUseApicId },
        { 3, 0,                    1, true,  rtTimeNanoTSNoGipWorker },
        { 1, fApic,               -1, true,  RTTimeNanoTSLFenceSyncInvarNoDelta },
        /* Legacy family: lookups tried 2, 4, 1. */
        { 2, fApic | fAux | fIdtr, 1, false, RTTimeNanoTSLegacyAsyncUseRdtscp },
        { 2, fApic | fIdtr,        1, false, RTTimeNanoTSLegacyAsyncUseIdtrLim },
        { 2, fApic,                1, false, RTTimeNanoTSLegacyAsyncUseApicId },
        { 1, fAux | fIdtr,         2, false, RTTimeNanoTSLegacySyncInvarNoDelta },
        { 1, fAux | fIdtr,         3, false, RTTimeNanoTSLegacySyncInvarWithDeltaUseRdtscp },
        { 3, fIdtr | fApic,        2, false, RTTimeNanoTSLegacySyncInvarNoDelta },
        { 3, fIdtr | fApic,        3, false, RTTimeNanoTSLegacySyncInvarWithDeltaUseIdtrLim },
        { 1, fApic,                3, false, RTTimeNanoTSLegacySyncInvarNoDelta },
        { 1, fApic,                4, false, RTTimeNanoTSLegacySyncInvarWithDeltaUseApicId },
        /* Unusable pages. */
        { 0, fApic,                1, true,  rtTimeNanoTSNoGipWorker },
        { 4, fApic,                1, true,  rtTimeNanoTSNoGipWorker },
        /* An asynchronous page with a class no asynchronous worker takes. */
        { 2, fApic | fAux | fIdtr, 4, true,  rtTimeNanoTSNoGipWorker },
        { 2, fApic | fAux | fIdtr, 4, false, rtTimeNanoTSNoGipWorker },
    };
    // The page is handed to the chooser as an argument and never installed, so no GipScope is
    // needed and one page can serve all the rows.
    FakeGip Gip;
    for (auto const &Case : aCases)
    {
        Gip.pGip->u32Mode = Case.u32Mode;
        Gip.pGip->fGetGipCpu = Case.fFlags;
        Gip.pGip->enmUseTscDelta = uint32_t(Case.iClass);
        EXPECT_EQ(rtTimeNanoTSPickWorker(Gip.pGip, Case.fSse2), Case.pfnExpected)
            << "mode " << Case.u32Mode << " flags " << Case.fFlags << " class " << Case.iClass << " sse2 " << Case.fSse2;
    }
    EXPECT_EQ(rtTimeNanoTSPickWorker(nullptr, true), rtTimeNanoTSNoGipWorker);
    // Mode and flags are made good again and the class is still 4 from the last row, which would
    // pick a with-delta worker. Only the missing magic can cause the refusal.
    Gip.pGip->u32Magic = 0;
    Gip.pGip->u32Mode = 1;
    Gip.pGip->fGetGipCpu = fApic;
    EXPECT_EQ(rtTimeNanoTSPickWorker(Gip.pGip, true), rtTimeNanoTSNoGipWorker);
}

TEST(GipChooser, LibraryClockFollowsThePage)
{
    /* No page: the system clock, and the previous word is left alone. */
    ASSERT_EQ(g_pSUPGlobalInfoPage, nullptr);
    // One call lets the library settle on a worker, so that the pointer checked next does not
    // depend on which tests ran before.
    RTTimeNanoTS();
    EXPECT_EQ(g_pfnTimeNanoTSWorker, rtTimeNanoTSNoGipWorker);
    uint64_t const u64PrevBefore = g_u64TimeNanoTSPrev;
    // The library's reading is bracketed by two readings of the system clock, which shows that it
    // comes from the same clock without assuming how long the calls take.
    uint64_t const nsSys0 = RTTimeSystemNanoTS();
    uint64_t const ns = RTTimeNanoTS();
    uint64_t const nsSys1 = RTTimeSystemNanoTS();
    EXPECT_GE(ns, nsSys0);
    EXPECT_LE(ns, nsSys1);
    EXPECT_EQ(g_u64TimeNanoTSPrev, u64PrevBefore);

    {
        /* A zeroed page, as a fake session maps it: still the system clock. */
        FakeGip Zeroed;
        // Clears the header and the first record, including the magic, so the page is present but
        // not usable.
        std::memset(Zeroed.pGip, 0, RT_UOFFSETOF(SUPGLOBALINFOPAGE, aCPUs) + sizeof(SUPGIPCPU));
        GipScope Scope(Zeroed.pGip);
        uint64_t const nsA = RTTimeSystemNanoTS();
        uint64_t const nsB = RTTimeNanoTS();
        EXPECT_GE(nsB, nsA);
        EXPECT_EQ(g_pfnTimeNanoTSWorker, rtTimeNanoTSNoGipWorker);
        EXPECT_EQ(g_u64TimeNanoTSPrev, u64PrevBefore);
    }

    {
        /* A usable page appears: the no-page worker hands over to the chooser. */
        FakeGip Gip;
        Gip.pGip->u32Mode = SUPGIPMODE_INVARIANT_TSC;
        Gip.pGip->fGetGipCpu = SUPGIPGETCPU_APIC_ID;
        Gip.pGip->enmUseTscDelta = SUPGIPUSETSCDELTA_ZERO_CLAIMED;
        // Ten seconds ahead of the system clock, so a system reading cannot pass for a page
        // reading. It also keeps the result above the library's previous word, which would
        // otherwise turn the exact value expected below into a one-nanosecond step.
        Gip.pGip->aCPUs[0].u64NanoTS = RTTimeSystemNanoTS() + UINT64_C(10000000000);
        // Installed only once the fields are filled in, because the next reading makes the chooser
        // judge the page.
        GipScope Scope(Gip.pGip);
        uint64_t const u64 = RTTimeNanoTS();
        EXPECT_EQ(g_pfnTimeNanoTSWorker, RTTimeNanoTSLFenceSyncInvarNoDelta);
        EXPECT_EQ(u64, Gip.pGip->aCPUs[0].u64NanoTS + g_cNsInterval);
        EXPECT_EQ(g_u64TimeNanoTSPrev, u64);
    }
    /* The page went away: the worker handed back and the system clock rules again. */
    EXPECT_EQ(g_pfnTimeNanoTSWorker, rtTimeNanoTSNoGipWorker);
}

// These pages have a good magic, so the no-page worker passes them to the chooser, which answers
// with the no-page worker again. If the two kept calling each other the reading would never
// return, so coming back with the system time is the result that matters.
TEST(GipChooser, MalformedPageDoesNotRecurse)
{
    struct { uint32_t u32Mode; uint32_t fFlags; int32_t iClass; } const aCases[] =
    {
        { SUPGIPMODE_SYNC_TSC,  0,                          1 },  /* no lookup flag */
        { SUPGIPMODE_ASYNC_TSC, SUPGIPGETCPU_APIC_ID,       4 },  /* class no asynchronous worker takes */
        { SUPGIPMODE_ASYNC_TSC, 0,                          0 },
    };
    for (auto const &Case : aCases)
    {
        FakeGip Gip;
        Gip.pGip->u32Mode = Case.u32Mode;
        Gip.pGip->fGetGipCpu = Case.fFlags;
        Gip.pGip->enmUseTscDelta = uint32_t(Case.iClass);
        GipScope Scope(Gip.pGip);
        uint64_t const nsSys = RTTimeSystemNanoTS();
        EXPECT_GE(RTTimeNanoTS(), nsSys);
        EXPECT_EQ(g_pfnTimeNanoTSWorker, rtTimeNanoTSNoGipWorker);
    }
}


/*
 * The clocks without a page.
 */
TEST(NanoTS, NeverGoesBackAcrossThreads)
{
    constexpr unsigned cThreads = 4;
    constexpr unsigned cReadings = 200000;
    std::atomic<uint64_t> u64Latest{0};
    std::atomic<unsigned> cBackwards{0};
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&] {
            // Each thread checks against its own last value as well as the shared maximum. Equal
            // readings are allowed, since the system clock moves in steps of 100 ns and can
            // repeat.
            uint64_t u64Mine = 0;
            for (unsigned j = 0; j < cReadings; j++)
            {
                /* A value published by any thread before this reading began is a lower bound. */
                uint64_t const u64Seen = u64Latest.load(std::memory_order_acquire);
                uint64_t const u64Now = RTTimeNanoTS();
                if (u64Now < u64Seen || u64Now < u64Mine)
                    cBackwards++;
                u64Mine = u64Now;
                uint64_t u64Old = u64Latest.load(std::memory_order_relaxed);
                // A failed exchange reloads u64Old, so the loop ends as soon as another thread has
                // published something at least as high. That way the shared maximum never drops.
                while (u64Old < u64Now && !u64Latest.compare_exchange_weak(u64Old, u64Now, std::memory_order_release))
                    ;
            }
        });
    // The threads use the counters above by reference, so all must be joined before the count is
    // read and the locals go away.
    for (std::thread &Thread : aThreads)
        Thread.join();
    EXPECT_EQ(cBackwards.load(), 0u);
}

TEST(NanoTS, MilliAndProgramClocksAgree)
{
    uint64_t const ns0 = RTTimeNanoTS();
    uint64_t const ms = RTTimeMilliTS();
    uint64_t const ns1 = RTTimeNanoTS();
    // Dividing by 1,000,000 rounds down on both sides and keeps the order, so the millisecond
    // reading must lie between the two nanosecond readings even across a millisecond boundary.
    EXPECT_GE(ms, ns0 / 1000000);
    EXPECT_LE(ms, ns1 / 1000000);

    /* Start stamps are 0 until start-up writes them: the program clocks are then absolute. */
    uint64_t const nsStart = RTTimeProgramStartNanoTS();
    uint64_t const nsProg = RTTimeProgramNanoTS();
    uint64_t const nsAbs = RTTimeNanoTS();
    // The order of the calls matters: the absolute reading comes after the program reading, so
    // program time plus start time cannot exceed it.
    EXPECT_LE(nsProg + nsStart, nsAbs);
    uint64_t const usProg = RTTimeProgramMicroTS();
    EXPECT_LE(usProg, (RTTimeNanoTS() - nsStart) / 1000);
    uint64_t const msProg = RTTimeProgramMilliTS();
    uint64_t const secProg = RTTimeProgramSecTS();
    // A second may begin between the two readings, so secProg may be one higher than msProg
    // suggests: 1,999 ms allows 1 or 2.
    EXPECT_LE(secProg, (msProg + 1000) / 1000);
    EXPECT_GE(secProg, msProg / 1000);
}

TEST(NanoTS, SystemClockIsTheInterruptTime)
{
    uint64_t const ns = RTTimeSystemNanoTS();
    struct timespec Boot;
    clock_gettime(CLOCK_BOOTTIME, &Boot);
    uint64_t const nsBoot = uint64_t(Boot.tv_sec) * 1000000000 + uint64_t(Boot.tv_nsec);
    // The clock counts in units of 100 ns, so the last two digits are zero. It was read before
    // CLOCK_BOOTTIME, which also counts time spent suspended, so it may trail that clock, here by
    // less than 100 ms.
    EXPECT_EQ(ns % 100, 0u);
    EXPECT_LE(ns, nsBoot);
    EXPECT_GT(ns + UINT64_C(100000000), nsBoot);
    uint64_t const ms = RTTimeSystemMilliTS();
    EXPECT_GE(ms, ns / 1000000);
}

/* The library's bad-step callback writes backward steps to the release log
   (group RT_TIME, level 1); forward jumps are only counted. */
TEST(NanoTS, BadStepGoesToTheReleaseLog)
{
    char szFile[] = "/tmp/kivort-badstep-XXXXXX";
    int fd = mkstemp(szFile);
    ASSERT_GE(fd, 0);
    // mkstemp is used to reserve a unique name, which it writes into szFile. The logger opens the
    // file by that name, so the descriptor is not needed.
    close(fd);

    // The filler names put RT_TIME at index 13.
    static const char * const s_apszGroups[] =
    {
        "DEFAULT", "G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9", "G10", "G11", "G12", "RT_TIME",
    };
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(RTLogCreate(&pLogger, 0, "rt_time.e.l", nullptr, RT_ELEMENTS(s_apszGroups), s_apszGroups,
                          RTLOGDEST_FILE, "%s", szFile), VINF_SUCCESS);
    // The old logger is kept and put back before the new one is destroyed, so that no release
    // logging can reach a logger that is gone.
    PRTLOGGER pOld = RTLogRelSetDefaultInstance(pLogger);

    RTTIMENANOTSDATA Data;
    // The previous-word pointer and the callbacks stay null. The step is described entirely by the
    // arguments, and only the counter in the record is checked.
    memset(&Data, 0, sizeof(Data));
    // The sign of the third argument decides between counting and logging. 0x2000 is the 8192 that
    // must not show up in the log, and -0x10 is the -16 that must.
    rtTimeNanoTSBadStep(&Data, UINT64_C(0x1000), INT64_C(0x2000), UINT64_C(0x0800));   /* forward: counted only */
    rtTimeNanoTSBadStep(&Data, UINT64_C(0x1000), -INT64_C(0x10), UINT64_C(0x1010));    /* backward: logged */
    EXPECT_EQ(Data.cBadPrev, 2u);

    RTLogRelSetDefaultInstance(pOld);
    RTLogDestroy(pLogger);

    std::ifstream In(szFile);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. The logger has been destroyed by now, so it can hold no output back.
    std::string strLog((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    unlink(szFile);
    EXPECT_NE(strLog.find("TM: u64DeltaPrev=-16 u64PrevNanoTS=0x0000000000001010 u64NanoTS=0x0000000000001000\n"),
              std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("u64DeltaPrev=8192"), std::string::npos) << strLog;
}
