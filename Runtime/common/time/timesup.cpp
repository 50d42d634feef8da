/*
 * The runtime's nanosecond clock (RTTimeNanoTS): the library's clock record,
 * the current-worker pointer and the chooser that fills it, the worker for
 * when no information page is usable, the library's callbacks, the debug
 * counters and the program-relative clocks.
 *
 * The first reading goes to the chooser, which picks the worker that fits
 * the support driver's global information page and this processor
 * (timesupref.cpp holds the workers) and installs it; a worker that finds the
 * page gone or changed hands back to the chooser.  Without a usable page the
 * clock is the system's interrupt time, which is monotonic by itself.
 */
#include "time-internal.h"

#include "internal/initterm.h"

#include <nelk/log.h>

#include <cpuid.h>

/** Deepest nesting of chooser -> worker -> chooser on one thread before the
 *  chooser stops handing over (only a page that changes under the reader, or
 *  a worker that refuses what the chooser saw, gets there). */
static constexpr unsigned g_cTimeChooseMaxDepth = 4;

DECLHIDDEN(uint64_t volatile) g_u64TimeNanoTSPrev = 0;
DECLHIDDEN(RTTIMENANOTSDATA) g_TimeNanoTSData =
{
    &g_u64TimeNanoTSPrev,
    rtTimeNanoTSBadStep,
    rtTimeNanoTSChooseWorker,
    rtTimeNanoTSBadCpuFallback,
    0, 0, 0, 0
};
DECLHIDDEN(PFNTIMENANOTSINTERNAL volatile) g_pfnTimeNanoTSWorker = rtTimeNanoTSChooseWorker;

/** Whether the processor has SSE2 (and so LFENCE): 0 not known yet, 1 no, 2 yes. */
static uint8_t volatile g_fTimeSse2 = 0;

/** Tells whether the processor has SSE2 (CPUID leaf 1, EDX bit 26), asked once. */
static bool rtTimeHasSse2(void)
{
    uint8_t fSse2 = __atomic_load_n(&g_fTimeSse2, __ATOMIC_RELAXED);
    if (fSse2 == 0)
    {
        unsigned uEax, uEbx, uEcx, uEdx;
        __cpuid(1, uEax, uEbx, uEcx, uEdx);
        fSse2 = (uEdx & RT_BIT_32(26)) ? 2 : 1;
        __atomic_store_n(&g_fTimeSse2, fSse2, __ATOMIC_RELAXED);
    }
    return fSse2 == 2;
}

/** Tells whether the page is there, valid and in a known TSC mode. */
static bool rtTimeIsGipUsable(PCSUPGLOBALINFOPAGE pGip)
{
    if (!pGip || pGip->u32Magic != SUPGLOBALINFOPAGE_MAGIC)
        return false;
    uint32_t const u32Mode = pGip->u32Mode;
    return u32Mode == SUPGIPMODE_SYNC_TSC || u32Mode == SUPGIPMODE_ASYNC_TSC || u32Mode == SUPGIPMODE_INVARIANT_TSC;
}


DECLHIDDEN(PFNTIMENANOTSINTERNAL) rtTimeNanoTSPickWorker(PCSUPGLOBALINFOPAGE pGip, bool fSse2)
{
    if (!rtTimeIsGipUsable(pGip))
        return rtTimeNanoTSNoGipWorker;
    uint32_t const fGetGipCpu = pGip->fGetGipCpu;
    int32_t const  iDeltaClass = int32_t(pGip->enmUseTscDelta);

    if (pGip->u32Mode == SUPGIPMODE_ASYNC_TSC)
    {
        /* The asynchronous workers refuse delta classes above "roughly zero";
           choosing one for such a page would only hand straight back here. */
        if (iDeltaClass > SUPGIPUSETSCDELTA_ROUGHLY_ZERO)
            return rtTimeNanoTSNoGipWorker;
        if (fSse2)
        {
            if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
                return RTTimeNanoTSLFenceAsyncUseIdtrLim;
            if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
                return RTTimeNanoTSLFenceAsyncUseRdtscp;
            if (fGetGipCpu & SUPGIPGETCPU_APIC_ID)
                return RTTimeNanoTSLFenceAsyncUseApicId;
            return rtTimeNanoTSNoGipWorker;
        }
        if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
            return RTTimeNanoTSLegacyAsyncUseRdtscp;
        if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
            return RTTimeNanoTSLegacyAsyncUseIdtrLim;
        if (fGetGipCpu & SUPGIPGETCPU_APIC_ID)
            return RTTimeNanoTSLegacyAsyncUseApicId;
        return rtTimeNanoTSNoGipWorker;
    }

    /* Synchronous or invariant TSC. */
    bool const fNoDelta2 = iDeltaClass <= SUPGIPUSETSCDELTA_PRACTICALLY_ZERO;
    bool const fNoDelta3 = iDeltaClass <= SUPGIPUSETSCDELTA_ROUGHLY_ZERO;
    if (fSse2)
    {
        if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
            return fNoDelta2 ? RTTimeNanoTSLFenceSyncInvarNoDelta : RTTimeNanoTSLFenceSyncInvarWithDeltaUseIdtrLim;
        if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
            return fNoDelta2 ? RTTimeNanoTSLFenceSyncInvarNoDelta : RTTimeNanoTSLFenceSyncInvarWithDeltaUseRdtscp;
        if (fGetGipCpu & SUPGIPGETCPU_APIC_ID)
            return fNoDelta3 ? RTTimeNanoTSLFenceSyncInvarNoDelta : RTTimeNanoTSLFenceSyncInvarWithDeltaUseApicId;
        return rtTimeNanoTSNoGipWorker;
    }
    if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
        return fNoDelta2 ? RTTimeNanoTSLegacySyncInvarNoDelta : RTTimeNanoTSLegacySyncInvarWithDeltaUseRdtscp;
    if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
        return fNoDelta2 ? RTTimeNanoTSLegacySyncInvarNoDelta : RTTimeNanoTSLegacySyncInvarWithDeltaUseIdtrLim;
    if (fGetGipCpu & SUPGIPGETCPU_APIC_ID)
        return fNoDelta3 ? RTTimeNanoTSLegacySyncInvarNoDelta : RTTimeNanoTSLegacySyncInvarWithDeltaUseApicId;
    return rtTimeNanoTSNoGipWorker;
}


DECLHIDDEN(uint64_t) rtTimeNanoTSChooseWorker(PRTTIMENANOTSDATA pData)
{
    static thread_local unsigned t_cDepth = 0;

    PFNTIMENANOTSINTERNAL const pfnWorker = rtTimeNanoTSPickWorker(g_pSUPGlobalInfoPage, rtTimeHasSse2());
    (void)__atomic_exchange_n(&g_pfnTimeNanoTSWorker, pfnWorker, __ATOMIC_SEQ_CST);
    if (t_cDepth >= g_cTimeChooseMaxDepth)
        return RTTimeSystemNanoTS();
    t_cDepth++;
    uint64_t const u64NanoTS = pfnWorker(pData);
    t_cDepth--;
    return u64NanoTS;
}


DECLHIDDEN(uint64_t) rtTimeNanoTSNoGipWorker(PRTTIMENANOTSDATA pData)
{
    PCSUPGLOBALINFOPAGE const pGip = g_pSUPGlobalInfoPage;
    if (RT_UNLIKELY(pGip != nullptr)
        && rtTimeIsGipUsable(pGip)
        && rtTimeNanoTSPickWorker(pGip, rtTimeHasSse2()) != rtTimeNanoTSNoGipWorker)
        return rtTimeNanoTSChooseWorker(pData);
    return RTTimeSystemNanoTS();
}


DECLHIDDEN(void) rtTimeNanoTSBadStep(PRTTIMENANOTSDATA pData, uint64_t u64NanoTS, int64_t i64DeltaPrev,
                                     uint64_t u64PrevNanoTS)
{
    /* Plain increment on top of the worker's locked one. */
    pData->cBadPrev = pData->cBadPrev + 1;
    /* A backward step goes to the release log (group RT_TIME, level 1) when a
       release logger is installed; forward jumps are only counted. */
    if (i64DeltaPrev < 0)
    {
        PRTLOGGER pLogger = RTLogRelGetDefaultInstanceEx(RT_MAKE_U32(RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_RT_TIME));
        if (pLogger)
            RTLogLoggerEx(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_RT_TIME,
                          "TM: u64DeltaPrev=%RI64 u64PrevNanoTS=0x%016RX64 u64NanoTS=0x%016RX64\n",
                          i64DeltaPrev, u64PrevNanoTS, u64NanoTS);
    }
}


DECLHIDDEN(uint64_t) rtTimeNanoTSBadCpuFallback(PRTTIMENANOTSDATA pData, uint16_t idApic, uint16_t iCpuSet,
                                                uint16_t iGipCpu)
{
    RT_NOREF(pData, idApic, iCpuSet, iGipCpu);
    return RTTimeSystemNanoTS();
}


RTDECL(uint64_t) RTTimeNanoTS(void) RT_NOEXCEPT
{
    return __atomic_load_n(&g_pfnTimeNanoTSWorker, __ATOMIC_RELAXED)(&g_TimeNanoTSData);
}

RTDECL(uint64_t) RTTimeMilliTS(void) RT_NOEXCEPT
{
    return RTTimeNanoTS() / UINT64_C(1000000);
}

RTDECL(uint32_t) RTTimeDbgSteps(void) RT_NOEXCEPT
{
    return g_TimeNanoTSData.c1nsSteps;
}

RTDECL(uint32_t) RTTimeDbgExpired(void) RT_NOEXCEPT
{
    return g_TimeNanoTSData.cExpired;
}

RTDECL(uint32_t) RTTimeDbgBad(void) RT_NOEXCEPT
{
    return g_TimeNanoTSData.cBadPrev;
}

RTDECL(uint32_t) RTTimeDbgRaces(void) RT_NOEXCEPT
{
    return g_TimeNanoTSData.cUpdateRaces;
}

RTDECL(uint64_t) RTTimeProgramNanoTS(void) RT_NOEXCEPT
{
    return RTTimeNanoTS() - g_u64ProgramStartNanoTS;
}

RTDECL(uint64_t) RTTimeProgramMicroTS(void) RT_NOEXCEPT
{
    return (RTTimeNanoTS() - g_u64ProgramStartNanoTS) / UINT64_C(1000);
}

RTDECL(uint64_t) RTTimeProgramMilliTS(void) RT_NOEXCEPT
{
    return RTTimeMilliTS() - g_u64ProgramStartMilliTS;
}

RTDECL(uint64_t) RTTimeProgramSecTS(void) RT_NOEXCEPT
{
    return (RTTimeMilliTS() - g_u64ProgramStartMilliTS) / UINT64_C(1000);
}

RTDECL(uint64_t) RTTimeProgramStartNanoTS(void) RT_NOEXCEPT
{
    return g_u64ProgramStartNanoTS;
}
