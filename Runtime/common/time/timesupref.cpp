/*
 * The nanosecond-clock workers over the support driver's global information
 * page: one reading each, written once as a template and instantiated for
 * every combination of calibration record (synchronous/invariant TSC: record
 * 0; asynchronous: the current CPU's), per-CPU TSC delta, way of finding the
 * current CPU (none, IDTR limit, RDTSCP auxiliary value, APIC ID) and memory
 * barrier (LFENCE, a locked exchange, or none where RDTSCP or CPUID already
 * order the reads).
 *
 * A reading follows the driver's transaction protocol: take the record's
 * transaction id, read the calibration, read the TSC, and start over when
 * the id changed, was odd, or the thread moved to another CPU meanwhile.  The
 * result is checked against the caller's previous-timestamp word (equal or
 * slightly behind becomes one nanosecond more, far out of line is reported)
 * and published there for the next reading.
 */
#include "time-internal.h"

#include <nelk/err.h>

#include <cpuid.h>

namespace
{

/** How the worker finds the current CPU's record. */
enum class GipLookup { None, IdtrLim, Rdtscp, ApicId };
/** The barrier after the transaction read (and after the TSC read). */
enum class GipFence { Full, LFence, None };

/** Readings further ahead than this (86,000 s) are out of line. */
constexpr uint64_t g_cNsTooFarAhead = UINT64_C(86000000000000);
/** Further attempts to publish a reading after the first compare-exchange lost. */
constexpr unsigned g_cPublishRetries = 25;

inline uint64_t rtTimeRdTsc()
{
    uint32_t uLo, uHi;
    __asm__ __volatile__("rdtsc" : "=a"(uLo), "=d"(uHi));
    return (uint64_t(uHi) << 32) | uLo;
}

inline uint64_t rtTimeRdTscp(uint32_t *puAux)
{
    uint32_t uLo, uHi, uAux;
    __asm__ __volatile__("rdtscp" : "=a"(uLo), "=d"(uHi), "=c"(uAux));
    *puAux = uAux;
    return (uint64_t(uHi) << 32) | uLo;
}

inline uint16_t rtTimeIdtrLimit()
{
    struct __attribute__((packed)) { uint16_t cbLimit; uint64_t uBase; } Idtr;
    __asm__ __volatile__("sidt %0" : "=m"(Idtr));
    return Idtr.cbLimit;
}

inline uint8_t rtTimeApicId()
{
    unsigned uEax, uEbx, uEcx, uEdx;
    __cpuid(1, uEax, uEbx, uEcx, uEdx);
    return uint8_t(uEbx >> 24);
}

inline void rtTimePause()
{
    __asm__ __volatile__("pause" ::: "memory");
}

template<GipFence a_enmFence>
inline void rtTimeFence()
{
    if constexpr (a_enmFence == GipFence::LFence)
        __asm__ __volatile__("lfence" ::: "memory");
    else if constexpr (a_enmFence == GipFence::Full)
    {
        uint32_t volatile u32Stack = 0;
        uint32_t u32 = 0;
        __asm__ __volatile__("xchgl %0, %1" : "+r"(u32), "+m"(u32Stack) : : "memory");
    }
}

inline void rtTimeInc(uint32_t volatile *pu32)
{
    __atomic_fetch_add(pu32, 1, __ATOMIC_SEQ_CST);
}

/**
 * Steps 6 to 10 of a reading: scale the elapsed ticks, check the result
 * against the previous timestamp and publish it.
 */
uint64_t rtTimeNanoTSGipFinish(PRTTIMENANOTSDATA pData, uint64_t u64Tsc, uint64_t u64RecTsc, int64_t i64TscDelta,
                               uint32_t u32IntervalTsc, uint32_t u32IntervalNs, uint64_t u64NanoTS,
                               uint64_t u64PrevNanoTS)
{
    uint64_t u64Elapsed = u64Tsc - (u64RecTsc + uint64_t(i64TscDelta));
    if (u64Elapsed > u32IntervalTsc)
    {
        rtTimeInc(&pData->cExpired);
        u64Elapsed = u32IntervalTsc;
    }
    /* A page without an interval in ticks gives nothing to scale with. */
    if (RT_LIKELY(u32IntervalTsc != 0))
        u64NanoTS += u64Elapsed * u32IntervalNs / u32IntervalTsc;

    int64_t const i64DeltaPrev = int64_t(u64NanoTS - u64PrevNanoTS);
    if (RT_UNLIKELY(i64DeltaPrev == 0 || uint64_t(i64DeltaPrev) >= g_cNsTooFarAhead))
    {
        if (i64DeltaPrev <= 0 && i64DeltaPrev + 2 * int64_t(u32IntervalNs) >= 0)
        {
            rtTimeInc(&pData->c1nsSteps);
            u64NanoTS = u64PrevNanoTS + 1;
        }
        else if (u64PrevNanoTS != 0)
        {
            rtTimeInc(&pData->cBadPrev);
            /* Reported and handed out as computed. */
            pData->pfnBad(pData, u64NanoTS, i64DeltaPrev, u64PrevNanoTS);
        }
    }

    /* Publish.  When another thread changed the word meanwhile, try a bounded
       number of times to raise it to this reading; stop as soon as it is at
       least as far.  The reading itself is what this caller gets either way. */
    uint64_t u64Expected = u64PrevNanoTS;
    if (RT_LIKELY(__atomic_compare_exchange_n(pData->pu64Prev, &u64Expected, u64NanoTS, false,
                                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)))
        return u64NanoTS;
    rtTimeInc(&pData->cUpdateRaces);
    for (unsigned cTries = 0; cTries < g_cPublishRetries; cTries++)
    {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        uint64_t u64Cur = __atomic_load_n(pData->pu64Prev, __ATOMIC_SEQ_CST);
        if (u64Cur >= u64NanoTS)
            break;
        if (__atomic_compare_exchange_n(pData->pu64Prev, &u64Cur, u64NanoTS, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            break;
        rtTimePause();
    }
    return u64NanoTS;
}

/** One reading; see the file header. */
template<bool a_fAsync, bool a_fDelta, GipLookup a_enmLookup, GipFence a_enmFence>
uint64_t rtTimeNanoTSGipWorker(PRTTIMENANOTSDATA pData)
{
    /* RDTSCP and CPUID order the TSC read themselves. */
    constexpr bool fSecondFence = a_enmFence != GipFence::None
                               && (a_enmLookup == GipLookup::None || a_enmLookup == GipLookup::IdtrLim);
    constexpr uint32_t fNeededFlag = a_enmLookup == GipLookup::IdtrLim ? SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS
                                   : a_enmLookup == GipLookup::Rdtscp  ? SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS
                                   : 0;
    uint32_t iGipCpuTried = UINT32_MAX;

    for (;;)
    {
        PCSUPGLOBALINFOPAGE const pGip = g_pSUPGlobalInfoPage;
        if (RT_UNLIKELY(!pGip || pGip->u32Magic != SUPGLOBALINFOPAGE_MAGIC))
            return pData->pfnRediscover(pData);
        int32_t const iDeltaClass = int32_t(pGip->enmUseTscDelta);
        if (RT_UNLIKELY(a_fDelta ? iDeltaClass < SUPGIPUSETSCDELTA_PRACTICALLY_ZERO
                                 : iDeltaClass > SUPGIPUSETSCDELTA_ROUGHLY_ZERO))
            return pData->pfnRediscover(pData);
        if (RT_UNLIKELY(fNeededFlag && !(pGip->fGetGipCpu & fNeededFlag)))
            return pData->pfnRediscover(pData);

        /* The current CPU's record. */
        uint32_t uCpuIdent = 0;
        uint16_t iGipCpu   = 0;
        if constexpr (a_enmLookup != GipLookup::None)
        {
            if constexpr (a_enmLookup == GipLookup::IdtrLim)
                uCpuIdent = rtTimeIdtrLimit();
            else if constexpr (a_enmLookup == GipLookup::Rdtscp)
                rtTimeRdTscp(&uCpuIdent);
            else
                uCpuIdent = rtTimeApicId();
            iGipCpu = a_enmLookup == GipLookup::ApicId ? pGip->aiCpuFromApicId[uCpuIdent & 0xff]
                                                       : pGip->aiCpuFromCpuSetIdx[uCpuIdent & 0xff];
            if (RT_UNLIKELY(iGipCpu >= pGip->cCpus))
            {
                uint16_t const uLookup = uint16_t(uCpuIdent & 0xff);
                return a_enmLookup == GipLookup::ApicId
                     ? pData->pfnBadCpuIndex(pData, uLookup, UINT16_C(0xfffe), iGipCpu)
                     : pData->pfnBadCpuIndex(pData, UINT16_C(0xfffe), uLookup, iGipCpu);
            }
        }
        PCSUPGIPCPU const pGipCpu      = a_fAsync ? &pGip->aCPUs[iGipCpu] : &pGip->aCPUs[0];
        PCSUPGIPCPU const pGipCpuDelta = &pGip->aCPUs[iGipCpu];

        /* The calibration under the transaction id, then the TSC.  The driver
           updates these fields while readers look at them; the transaction id
           tells a torn reading, and every field is read as one relaxed atomic
           load, so that each reading is whole and the race is a declared one. */
        uint32_t const u32TransactionId = __atomic_load_n(&pGipCpu->u32TransactionId, __ATOMIC_RELAXED);
        rtTimeFence<a_enmFence>();
        uint32_t const u32IntervalNs  = __atomic_load_n(&pGip->u32UpdateIntervalNS, __ATOMIC_RELAXED);
        uint32_t const u32IntervalTsc = __atomic_load_n(&pGipCpu->u32UpdateIntervalTSC, __ATOMIC_RELAXED);
        uint64_t const u64RecNanoTS   = __atomic_load_n(&pGipCpu->u64NanoTS, __ATOMIC_RELAXED);
        uint64_t const u64RecTsc      = __atomic_load_n(&pGipCpu->u64TSC, __ATOMIC_RELAXED);
        int64_t const  i64TscDelta    = a_fDelta ? __atomic_load_n(&pGipCpuDelta->i64TSCDelta, __ATOMIC_RELAXED) : 0;
        uint64_t const u64PrevNanoTS  = __atomic_load_n(pData->pu64Prev, __ATOMIC_RELAXED);
        uint32_t uCpuIdentAgain = 0;
        uint64_t const u64Tsc = a_enmLookup == GipLookup::Rdtscp ? rtTimeRdTscp(&uCpuIdentAgain) : rtTimeRdTsc();
        if constexpr (fSecondFence)
            rtTimeFence<a_enmFence>();

        /* Same CPU and an unchanged, even transaction id, or start over. */
        if constexpr (a_enmLookup == GipLookup::IdtrLim)
            uCpuIdentAgain = rtTimeIdtrLimit();
        else if constexpr (a_enmLookup == GipLookup::ApicId)
            uCpuIdentAgain = rtTimeApicId();
        if (RT_UNLIKELY(   uCpuIdentAgain != uCpuIdent
                        || __atomic_load_n(&pGipCpu->u32TransactionId, __ATOMIC_RELAXED) != u32TransactionId
                        || (u32TransactionId & 1)))
        {
            rtTimePause();
            continue;
        }

        /* An unmeasured delta: ask the driver once per record which CPU this is. */
        if (a_fDelta && RT_UNLIKELY(i64TscDelta == INT64_MAX) && iGipCpu != iGipCpuTried)
        {
            iGipCpuTried = iGipCpu;
            uint64_t u64Ignored = 0;
            uint16_t idApic = UINT16_MAX;
            if (RT_SUCCESS(SUPR3ReadTsc(&u64Ignored, &idApic)) && idApic < 256)
            {
                uint16_t const iGipCpuDriver = pGip->aiCpuFromApicId[idApic];
                if (iGipCpuDriver < pGip->cCpus)
                    iGipCpuTried = iGipCpuDriver;
            }
            rtTimePause();
            continue;
        }

        return rtTimeNanoTSGipFinish(pData, u64Tsc, u64RecTsc, i64TscDelta, u32IntervalTsc, u32IntervalNs,
                                     u64RecNanoTS, u64PrevNanoTS);
    }
}

} /* anonymous namespace */


#define RT_TIME_GIP_WORKER(a_Name, a_fAsync, a_fDelta, a_enmLookup, a_enmFence) \
    RTDECL(uint64_t) a_Name(PRTTIMENANOTSDATA pData) RT_NOEXCEPT \
    { \
        return rtTimeNanoTSGipWorker<a_fAsync, a_fDelta, GipLookup::a_enmLookup, GipFence::a_enmFence>(pData); \
    }

RT_TIME_GIP_WORKER(RTTimeNanoTSLegacySyncInvarNoDelta,              false, false, None,    Full)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceSyncInvarNoDelta,              false, false, None,    LFence)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacySyncInvarWithDeltaUseIdtrLim,  false, true,  IdtrLim, Full)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceSyncInvarWithDeltaUseIdtrLim,  false, true,  IdtrLim, LFence)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacySyncInvarWithDeltaUseRdtscp,   false, true,  Rdtscp,  None)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceSyncInvarWithDeltaUseRdtscp,   false, true,  Rdtscp,  None)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacySyncInvarWithDeltaUseApicId,   false, true,  ApicId,  None)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceSyncInvarWithDeltaUseApicId,   false, true,  ApicId,  None)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacyAsyncUseIdtrLim,               true,  false, IdtrLim, Full)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceAsyncUseIdtrLim,               true,  false, IdtrLim, LFence)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacyAsyncUseRdtscp,                true,  false, Rdtscp,  Full)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceAsyncUseRdtscp,                true,  false, Rdtscp,  LFence)
RT_TIME_GIP_WORKER(RTTimeNanoTSLegacyAsyncUseApicId,                true,  false, ApicId,  Full)
RT_TIME_GIP_WORKER(RTTimeNanoTSLFenceAsyncUseApicId,                true,  false, ApicId,  LFence)
