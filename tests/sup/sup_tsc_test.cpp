/*
 * Tests of the information-page readers and the TSC requests.  The lookup
 * and the delta-corrected read are run with scripted CPU readers (so the
 * retry rules and the choice of method can be checked exactly) and with the
 * real instructions over a page whose index tables send every CPU to one
 * record.  The three requests are checked byte for byte against the stand-in
 * driver, and without a device.
 */
#include "sup-standin.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cpuid.h>

#include <cstring>
#include <vector>

namespace
{

/** A page with two records in a page-aligned block of its own; restores the published page afterwards. */
struct TestGip
{
    PSUPGLOBALINFOPAGE pGip;
    // Neither record's frequency equals the page-wide 3.0 GHz, and the two deltas differ in size
    // and sign, so a result tells which record, if any, it came from. fGetGipCpu is left alone
    // here; a test that needs a certain method sets it. The page is not published here either.
    TestGip()
    {
        pGip = static_cast<PSUPGLOBALINFOPAGE>(RTMemPageAllocZ(2 * PAGE_SIZE_RT));
        pGip->u32Magic   = SUPGLOBALINFOPAGE_MAGIC;
        pGip->u32Version = SUPGLOBALINFOPAGE_VERSION;
        pGip->u32Mode    = SUPGIPMODE_INVARIANT_TSC;
        pGip->cCpus      = 2;
        pGip->u64CpuHz   = UINT64_C(3000000000);
        pGip->aCPUs[0].u64CpuHz = UINT64_C(2900000000);
        pGip->aCPUs[1].u64CpuHz = UINT64_C(3100000000);
        pGip->aCPUs[0].i64TSCDelta = 100;
        pGip->aCPUs[1].i64TSCDelta = -5000;
        setAllIndexes(1);
    }
    // The published pointer is cleared before the memory is freed, so nothing can reach the freed
    // page through g_pSUPGlobalInfoPage. It becomes null whatever it held before. The size must be
    // the one given to the allocation.
    ~TestGip()
    {
        g_pSUPGlobalInfoPage = nullptr;
        RTMemPageFree(pGip, 2 * PAGE_SIZE_RT);
    }
    // Fills both tables with one index, so the outcome depends neither on the CPU the thread runs
    // on nor on the table a method uses. The value is not checked: tests also pass 2, 300 and
    // 0xffff, which lie outside the two records.
    void setAllIndexes(uint16_t iCpu)
    {
        for (unsigned i = 0; i < 256; i++)
        {
            pGip->aiCpuFromApicId[i]    = iCpu;
            pGip->aiCpuFromCpuSetIdx[i] = iCpu;
        }
    }
};

/** Scripted CPU readers: identities and TSC values are taken from lists, the last one repeating. */
struct ScriptedCpu
{
    // A list needs at least one entry before its reader is called, because next() clamps the
    // position to size() - 1 and takes that element.
    std::vector<uint16_t>   aIdtrLimits;
    std::vector<uint8_t>    aApicIds;
    std::vector<uint32_t>   aAux;
    // Both TSC readers take their value from here and step it by one, so a test that copies
    // uNextTsc beforehand knows exactly what the next read returns.
    uint64_t                uNextTsc = 1000000;
    unsigned                iIdtr = 0, iApic = 0, iAux = 0;
    unsigned                cRdTsc = 0, cRdTscp = 0;

    // The readers are plain function pointers without a context argument, so they find their
    // script through this one static pointer. It starts out null and is set by the constructor.
    static ScriptedCpu *&current()
    {
        static ScriptedCpu *s_pCurrent;
        return s_pCurrent;
    }
    template<typename T>
    static T next(std::vector<T> const &ra, unsigned &ri)
    {
        // The position keeps growing while the element taken is clamped to the last one: with {
        // 0x10, 0x40, 0x20, 0x20 } the fifth and later calls still give 0x20.
        T const Value = ra[std::min<size_t>(ri, ra.size() - 1)];
        ri++;
        return Value;
    }
    static uint64_t rdTsc() { current()->cRdTsc++; return current()->uNextTsc++; }
    // Gives the TSC and the identity in one call, like the instruction, so a scripted move cannot
    // fall between the two.
    static uint64_t rdTscp(uint32_t *puAux)
    {
        current()->cRdTscp++;
        *puAux = next(current()->aAux, current()->iAux);
        return current()->uNextTsc++;
    }
    static uint16_t idtrLimit() { return next(current()->aIdtrLimits, current()->iIdtr); }
    static uint8_t apicId() { return next(current()->aApicIds, current()->iApic); }

    SUPGIPCPUREADERS const Readers{ rdTsc, rdTscp, idtrLimit, apicId };
    ScriptedCpu()  { current() = this; }
    // Clears the pointer instead of putting back an earlier one, so two scripts must not be alive
    // at the same time.
    ~ScriptedCpu() { current() = nullptr; }
};

// The volatile keeps the compiler from dropping or merging reads, which matters where a test reads
// the TSC on both sides of a call.
uint64_t nativeTsc()
{
    uint32_t uLo, uHi;
    __asm__ __volatile__("rdtsc" : "=a"(uLo), "=d"(uHi));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t(uHi) << 32) | uLo;
}

// RDTSCP raises an invalid-opcode fault on a CPU that lacks it, so CPUID is asked first: bit 27 of
// EDX in leaf 0x80000001 reports the instruction.
bool hasRdtscp()
{
    unsigned uEax, uEbx, uEcx, uEdx;
    __cpuid(0x80000001, uEax, uEbx, uEcx, uEdx);
    return (uEdx & RT_BIT_32(27)) != 0;
}

} /* anonymous namespace */


TEST(SupGipReaders, LookupAndDeltaReadChooseTheirMethods)
{
    TestGip Gip;
    Gip.setAllIndexes(0);
    /* The CPU-set table: IDTR limit 0x0fff -> 0xff -> record 1, RDTSCP aux 0x1005 -> 5 -> record 0. */
    Gip.pGip->aiCpuFromCpuSetIdx[0xff] = 1;
    Gip.pGip->aiCpuFromApicId[7]       = 1;
    ScriptedCpu Cpu;
    Cpu.aIdtrLimits = { 0x0fff };
    Cpu.aAux        = { 0x1005 };
    Cpu.aApicIds    = { 7 };

    // Only the RDTSCP path ends at record 0, so an expected lookup of 0 or a delta of 100 shows
    // that RDTSCP was used. With 6 and 7 the two functions differ: the lookup gives record 1 while
    // the delta read applies record 0. The lists hold one entry each, so the number of reads does
    // not change an identity.
    struct { uint32_t fFlags; uint16_t iLookup; int64_t iDeltaUsed; } const aCases[] =
    {
        /* Both ways: the lookup takes the IDTR limit, the delta read RDTSCP. */
        { 6, 1, 100 },
        { SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS, 1, -5000 },
        { SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS, 0, 100 },
        { SUPGIPGETCPU_APIC_ID, 1, -5000 },
        { 0, 1, -5000 },
        { 7, 1, 100 },
    };
    for (auto const &Case : aCases)
    {
        Gip.pGip->fGetGipCpu = Case.fFlags;
        EXPECT_EQ(supGipLookupCurrentCpuWith(Gip.pGip, &Cpu.Readers), Case.iLookup) << Case.fFlags;
        // Copied after the lookup, which may itself use RDTSCP and take a value. If the copy is
        // 1000000, a delta of 100 must give 999900 and a delta of -5000 must give 1005000.
        uint64_t const uTsc = Cpu.uNextTsc;
        EXPECT_EQ(supReadTscWithDeltaWith(Gip.pGip, &Cpu.Readers), uTsc - (uint64_t)Case.iDeltaUsed) << Case.fFlags;
    }
}


// With these methods the identity is read on both sides of the TSC, and a try counts only if the
// two agree. The first try and sixteen retries make seventeen; after that the last TSC is returned
// uncorrected.
TEST(SupGipReaders, MovedThreadRetriesSixteenTimes)
{
    TestGip Gip;
    // RDTSCP is left out because it delivers the identity together with the TSC, which leaves no
    // pair to compare.
    for (uint32_t fFlags : { SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS, SUPGIPGETCPU_APIC_ID })
    {
        bool const fIdtr = fFlags != SUPGIPGETCPU_APIC_ID;
        Gip.pGip->fGetGipCpu = fFlags;
        /* cChanges attempts see different CPUs before and after; the next one (if any) is steady. */
        for (unsigned cChanges : { 0u, 1u, 16u, 17u })
        {
            ScriptedCpu Cpu;
            std::vector<uint16_t> aIds;
            for (unsigned i = 0; i < cChanges; i++)
            {
                // The first identities run from 0x10 to 0x20 and the second ones from 0x40 to
                // 0x50, so the two of a pair always differ. As every table entry names record 1,
                // comparing records instead of identities would miss the move.
                aIds.push_back(uint16_t(0x10 + i));
                aIds.push_back(uint16_t(0x40 + i));
            }
            // With 17 changes this steady pair is not reached: seventeen tries use up the 34
            // entries before it.
            aIds.push_back(0x20);
            aIds.push_back(0x20);
            // The APIC list is narrowed to 8 bits; the largest identity is 0x50, so nothing is
            // lost.
            if (fIdtr)
                Cpu.aIdtrLimits = aIds;
            else
                Cpu.aApicIds.assign(aIds.begin(), aIds.end());

            uint64_t const uFirstTsc = Cpu.uNextTsc;
            uint64_t const uResult = supReadTscWithDeltaWith(Gip.pGip, &Cpu.Readers);
            // Changes of 0, 1, 16 and 17 give 1, 2, 17 and 17 tries.
            unsigned const cTries = std::min(cChanges + 1, 17u);
            EXPECT_EQ(Cpu.cRdTsc, cTries) << fFlags << " " << cChanges;
            // A try reads the TSC once, and the result must come from the last try. With one
            // change the tries read 1000000 and 1000001, and 1005001 is expected.
            uint64_t const uLastTsc = uFirstTsc + cTries - 1;
            // Both 16 and 17 changes take seventeen tries, so the delta is what tells success on
            // the last try from giving up.
            if (cChanges <= 16)
                EXPECT_EQ(uResult, uLastTsc + 5000) << fFlags << " " << cChanges;   /* record 1's delta */
            else
                EXPECT_EQ(uResult, uLastTsc) << fFlags << " " << cChanges;          /* unknown: uncorrected */
        }
    }
}


TEST(SupGipReaders, UnknownCpuAndUnmeasuredDelta)
{
    TestGip Gip;
    Gip.pGip->fGetGipCpu = SUPGIPGETCPU_APIC_ID;
    ScriptedCpu Cpu;
    Cpu.aApicIds = { 3 };

    /* No record for the CPU: the TSC as read. */
    for (uint16_t iCpu : { uint16_t(0xffff), uint16_t(2), uint16_t(300) })
    {
        // With cCpus at 2, index 2 is the first one out of range; 300 and 0xffff lie further out.
        // None of them may be used to index aCPUs.
        Gip.setAllIndexes(iCpu);
        uint64_t const uTsc = Cpu.uNextTsc;
        EXPECT_EQ(supReadTscWithDeltaWith(Gip.pGip, &Cpu.Readers), uTsc) << iCpu;
    }

    /* A delta not yet measured: the driver is asked; without a device the TSC is read afresh. */
    Gip.setAllIndexes(0);
    // INT64_MAX marks a delta that has not been measured, so it must not be subtracted like a real
    // one.
    Gip.pGip->aCPUs[0].i64TSCDelta = INT64_MAX;
    unsigned const cRdTscBefore = Cpu.cRdTsc;
    uint64_t const uTsc = Cpu.uNextTsc;
    // The first value is dropped once the delta proves unmeasured. The driver request fails, and a
    // second read is returned as it is, hence uTsc + 1 and a count raised by two.
    EXPECT_EQ(supReadTscWithDeltaWith(Gip.pGip, &Cpu.Readers), uTsc + 1);
    EXPECT_EQ(Cpu.cRdTsc, cRdTscBefore + 2);
}


// Both tables hold the same index at every check, so the expected values stay the same even if the
// scheduler moves the thread between CPUs.
TEST(SupGipReaders, RealInstructions)
{
    TestGip Gip;
    for (uint32_t fFlags : { 0u, SUPGIPGETCPU_APIC_ID, SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS,
                             SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS, 6u })
    {
        // The value 6 contains the RDTSCP bit as well, so it is skipped along with the plain flag.
        if ((fFlags & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS) && !hasRdtscp())
            continue;
        Gip.pGip->fGetGipCpu = fFlags;
        // Needed in every round, because the previous round leaves the tables at record 0.
        Gip.setAllIndexes(1);
        EXPECT_EQ(supGipLookupCurrentCpu(Gip.pGip), 1u) << fFlags;
        EXPECT_EQ(SUPGetTscDeltaSlow(Gip.pGip), -5000) << fFlags;
        EXPECT_EQ(SUPGetCpuHzFromGipForAsyncMode(Gip.pGip), UINT64_C(3100000000)) << fFlags;
        // Subtracting the delta of -5000 adds 5000 to the raw value, so the corrected read must
        // lie between the two surrounding raw reads once 5000 is added to them.
        uint64_t const uBefore = nativeTsc();
        uint64_t const uRead   = SUPReadTscWithDelta(Gip.pGip);
        uint64_t const uAfter  = nativeTsc();
        EXPECT_GE(uRead, uBefore + 5000) << fFlags;
        EXPECT_LE(uRead, uAfter + 5000) << fFlags;

        /* Unknown CPU, or an index past the records: uncorrected, delta 0, the system-wide frequency. */
        for (uint16_t iCpu : { uint16_t(0xffff), uint16_t(2) })
        {
            Gip.setAllIndexes(iCpu);
            // The lookup hands back the table entry even when it is not below cCpus. The range
            // check therefore belongs to its callers, as the next checks show for the delta, the
            // frequency and the corrected read.
            EXPECT_EQ(supGipLookupCurrentCpu(Gip.pGip), iCpu) << fFlags;
            EXPECT_EQ(SUPGetTscDeltaSlow(Gip.pGip), 0) << fFlags;
            EXPECT_EQ(SUPGetCpuHzFromGipForAsyncMode(Gip.pGip), UINT64_C(3000000000)) << fFlags;
            uint64_t const uBefore2 = nativeTsc();
            uint64_t const uRead2   = SUPReadTscWithDelta(Gip.pGip);
            EXPECT_GE(uRead2, uBefore2) << fFlags;
            EXPECT_LE(uRead2, nativeTsc()) << fFlags;
        }

        /* An unmeasured delta is 0 to the slow query. */
        Gip.setAllIndexes(0);
        Gip.pGip->aCPUs[0].i64TSCDelta = INT64_MAX;
        EXPECT_EQ(SUPGetTscDeltaSlow(Gip.pGip), 0) << fFlags;
        Gip.pGip->aCPUs[0].i64TSCDelta = 100;
    }
}


TEST(SupGipReaders, FrequencyCompatibility)
{
    // The tolerance follows the reference: 4504504 is 3000000000 / 666 rounded down, and 24000000
    // is 3000000000 / 125. Both limits are inclusive. A reference of 0 leaves no room, so just 0
    // matches it. With UINT64_MAX as the reference, adding a tolerance would wrap round, and the
    // neighbouring value must still be accepted.
    struct { uint64_t uRef, uMeasured; bool fRelax, fCompatible; } const aCases[] =
    {
        { UINT64_C(3000000000), UINT64_C(3000000000), false, true  },
        { UINT64_C(3000000000), UINT64_C(3004504504), false, true  },   /* tolerance 4 504 504 */
        { UINT64_C(3000000000), UINT64_C(3004504505), false, false },
        { UINT64_C(3000000000), UINT64_C(2995495496), false, true  },
        { UINT64_C(3000000000), UINT64_C(2995495495), false, false },
        { UINT64_C(3000000000), UINT64_C(3024000000), true,  true  },   /* tolerance 24 000 000 */
        { UINT64_C(3000000000), UINT64_C(3024000001), true,  false },
        { UINT64_C(3000000000), UINT64_C(2976000000), true,  true  },
        { UINT64_C(3000000000), UINT64_C(2975999999), true,  false },
        { 0,                    0,                    false, true  },
        { 0,                    1,                    true,  false },
        { UINT64_MAX,           UINT64_MAX - 1,       false, true  },
        { 100,                  UINT64_MAX,           true,  false },
    };
    for (auto const &Case : aCases)
        EXPECT_EQ(SUPIsTscFreqCompatibleEx(Case.uRef, Case.uMeasured, Case.fRelax), Case.fCompatible)
            << Case.uRef << " " << Case.uMeasured << " " << Case.fRelax;

    /* Against the published page. */
    uint64_t uGipHz = 1;
    // The next two checks need an unpublished page, so a pointer left behind by another test has
    // to stop this one here.
    ASSERT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_FALSE(SUPIsTscFreqCompatible(UINT64_C(3000000000), &uGipHz, false));
    EXPECT_EQ(uGipHz, 0u);
    {
        TestGip Gip;
        // Published for this block only; the destructor of Gip clears the pointer at its end.
        g_pSUPGlobalInfoPage = Gip.pGip;
        uGipHz = 1;
        EXPECT_TRUE(SUPIsTscFreqCompatible(UINT64_C(3004504504), &uGipHz, false));
        EXPECT_EQ(uGipHz, UINT64_C(3000000000));
        // Set to 1 again so that the check below sees a fresh write: the page's frequency is
        // delivered even when the answer is no.
        uGipHz = 1;
        EXPECT_FALSE(SUPIsTscFreqCompatible(UINT64_C(3004504505), &uGipHz, false));
        EXPECT_EQ(uGipHz, UINT64_C(3000000000));
        // The output pointer may be null. The distance of 4504505 that failed above fits the
        // relaxed tolerance of 24000000.
        EXPECT_TRUE(SUPIsTscFreqCompatible(UINT64_C(3004504505), nullptr, true));
        /* Per-CPU frequencies: no one reference. */
        Gip.pGip->u32Mode = SUPGIPMODE_ASYNC_TSC;
        uGipHz = 1;
        EXPECT_FALSE(SUPIsTscFreqCompatible(UINT64_C(3000000000), &uGipHz, false));
        EXPECT_EQ(uGipHz, 0u);
        EXPECT_FALSE(SUPIsTscFreqCompatible(UINT64_C(3000000000), nullptr, false));
    }
}


TEST(SupTscRequests, WithoutADevice)
{
    /* Sent in any mode; with no device they fail as the platform says. */
    uint64_t uTsc = 7;
    uint16_t idApic = 9;
    EXPECT_EQ(SUPR3ReadTsc(&uTsc, &idApic), VERR_INVALID_HANDLE);
    EXPECT_EQ(uTsc, 7u);
    EXPECT_EQ(idApic, 9u);
    // With both outputs null the arguments are refused first; otherwise the status would be
    // VERR_INVALID_HANDLE as above.
    EXPECT_EQ(SUPR3ReadTsc(nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(SUPR3TscDeltaMeasure(0, false, false, 1, 1), VERR_INVALID_HANDLE);
    // These masks pass the argument check, so the call gets as far as the device handle.
    EXPECT_EQ(SUPR3GipSetFlags(1, UINT32_MAX), VERR_INVALID_HANDLE);
}


using SupTscSession = SupOpenSessionTest;

TEST_F(SupTscSession, ReadTsc)
{
    // The handler captures this by reference, so changing it later changes the driver's answer
    // without registering a new handler.
    int32_t rcDriver = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_TSC_READ] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<uint64_t>(pbReply, 24, UINT64_C(0x1122334455667788));
        standInSetField<uint16_t>(pbReply, 32, 0x42);
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    uint64_t uTsc = 0;
    uint16_t idApic = 0;
    EXPECT_EQ(SUPR3ReadTsc(&uTsc, &idApic), VINF_SUCCESS);
    EXPECT_EQ(uTsc, UINT64_C(0x1122334455667788));
    EXPECT_EQ(idApic, 0x42u);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x228294, 24, 40);

    /* A refusal still delivers the outputs. */
    rcDriver = VERR_INVALID_PARAMETER;
    uTsc = 0;
    // One null output is accepted as long as the other is given.
    EXPECT_EQ(SUPR3ReadTsc(&uTsc, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(uTsc, UINT64_C(0x1122334455667788));

    /* An I/O failure leaves them alone. */
    m_Drv.mapAnswers.clear();
    m_Drv.pfnOverride = [](StandInRequest const &, PIO_STATUS_BLOCK, NTSTATUS *prcNt)
    {
        *prcNt = STATUS_ACCESS_DENIED;
        return true;
    };
    uTsc = 5;
    idApic = 6;
    // Here the I/O call itself fails, unlike a refusal carried inside a reply, so there are no
    // reply fields to copy and 5 and 6 must survive.
    EXPECT_EQ(SUPR3ReadTsc(&uTsc, &idApic), VERR_PERMISSION_DENIED);
    EXPECT_EQ(uTsc, 5u);
    EXPECT_EQ(idApic, 6u);
}


TEST_F(SupTscSession, DriverCorrectsAnUnmeasuredDelta)
{
    m_Drv.mapAnswers[SUP_IOCTL_TSC_READ] = [](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<uint64_t>(pbReply, 24, UINT64_C(0xabcdef));
        standInSetField<int32_t>(pbReply, 20, VINF_SUCCESS);
    };
    TestGip Gip;
    Gip.setAllIndexes(0);
    Gip.pGip->aCPUs[0].i64TSCDelta = INT64_MAX;
    Gip.pGip->fGetGipCpu = SUPGIPGETCPU_APIC_ID;
    // The driver's value is returned as it stands, with no delta applied on this side.
    EXPECT_EQ(SUPReadTscWithDelta(Gip.pGip), UINT64_C(0xabcdef));
    EXPECT_EQ(count(SUP_IOCTL_TSC_READ), 1u);
}


TEST_F(SupTscSession, DeltaMeasureAndFlags)
{
    int32_t rcDriver = VINF_SUCCESS;
    for (uint32_t uCode : { SUP_IOCTL_TSC_DELTA_MEASURE, SUP_IOCTL_GIP_SET_FLAGS })
        m_Drv.mapAnswers[uCode] = [&](StandInRequest const &, uint8_t *pbReply)
        {
            standInSetField<int32_t>(pbReply, 20, rcDriver);
        };

    EXPECT_EQ(SUPR3TscDeltaMeasure(0x12345678, true /*fAsync*/, false /*fForce*/, 3, 9), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // This reference is used only until the next request is sent; the later checks index aRequests
    // again.
    StandInRequest const &rMeasure = m_Drv.aRequests[0];
    expectHeader(rMeasure, 0x228290, 32, 24);
    EXPECT_EQ(standInField<uint32_t>(rMeasure.abInput, 24), 0x12345678u);
    // The wire order is not the call order: the call passes async, force, retries and wait, and
    // the request stores them from offset 28 the other way about.
    uint8_t const abArgs[4] = { 3, 9, 0, 1 };   /* retries, wait, force, async */
    ASSERT_EQ(rMeasure.abInput.size(), 32u);
    EXPECT_EQ(std::memcmp(&rMeasure.abInput[28], abArgs, 4), 0);
    // Stays in force for the flag cases below, where VERR_TIMEOUT therefore proves that the
    // request reached the driver.
    rcDriver = VERR_TIMEOUT;
    EXPECT_EQ(SUPR3TscDeltaMeasure(1, false, true, 0, 0), VERR_TIMEOUT);
    ASSERT_EQ(m_Drv.aRequests.size(), 2u);
    uint8_t const abArgs2[4] = { 0, 0, 1, 0 };
    EXPECT_EQ(std::memcmp(&m_Drv.aRequests[1].abInput[28], abArgs2, 4), 0);

    // Of the values tried, bit 0 alone may be set by the OR mask or cleared by the AND mask.
    // 0xfffffffe clears bit 0 and passes; 0x7fffffff clears bit 31 and is refused, and so are OR
    // masks of 2 and 3.
    struct { uint32_t fOr, fAnd; int rc; } const aFlags[] =
    {
        { 0, UINT32_MAX,            VERR_TIMEOUT },
        { 1, UINT32_C(0xfffffffe),  VERR_TIMEOUT },
        { 1, UINT32_MAX,            VERR_TIMEOUT },
        { 2, UINT32_MAX,            VERR_INVALID_PARAMETER },
        { 3, UINT32_MAX,            VERR_INVALID_PARAMETER },
        { 0, UINT32_C(0x7fffffff),  VERR_INVALID_PARAMETER },
        { 1, 0,                     VERR_INVALID_PARAMETER },
    };
    for (auto const &Case : aFlags)
    {
        m_Drv.aRequests.clear();
        EXPECT_EQ(SUPR3GipSetFlags(Case.fOr, Case.fAnd), Case.rc) << Case.fOr << " " << Case.fAnd;
        if (Case.rc == VERR_INVALID_PARAMETER)
        {
            // A refused mask must be caught before anything is sent.
            EXPECT_TRUE(m_Drv.aRequests.empty());
            continue;
        }
        ASSERT_EQ(m_Drv.aRequests.size(), 1u);
        expectHeader(m_Drv.aRequests[0], 0x22829c, 32, 24);
        // The AND mask comes first in the request, although the call takes the OR mask first.
        EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), Case.fAnd);
        EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 28), Case.fOr);
    }
}
