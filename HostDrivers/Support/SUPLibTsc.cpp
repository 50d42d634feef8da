/*
 * Readers of the global information page and the TSC requests: finding the
 * calling CPU's record (by IDTR limit, RDTSCP auxiliary value or initial APIC
 * ID, as the page's lookup flags say), the TSC corrected by that CPU's delta,
 * the CPU's delta and frequency, frequency compatibility tests, and the
 * driver's TSC read, TSC-delta measurement and page-flag requests.
 *
 * The readers run on the clock's hot path: they take one snapshot of the page
 * they are given, never lock or allocate, and call the driver only when the
 * calling CPU's delta has not been measured yet.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>

#include <cpuid.h>

#include <cstring>


namespace
{

/** Tries of the identify / read / identify sequence before the CPU counts as unknown. */
constexpr unsigned g_cSupGipReadTries = 1 + 16;

/** The index meaning "no record". */
constexpr uint16_t g_iSupGipCpuUnknown = UINT16_MAX;

uint64_t supGipRdTsc(void)
{
    uint32_t uLo, uHi;
    __asm__ __volatile__("rdtsc" : "=a"(uLo), "=d"(uHi));
    return (uint64_t(uHi) << 32) | uLo;
}

uint64_t supGipRdTscp(uint32_t *puAux)
{
    uint32_t uLo, uHi, uAux;
    __asm__ __volatile__("rdtscp" : "=a"(uLo), "=d"(uHi), "=c"(uAux));
    *puAux = uAux;
    return (uint64_t(uHi) << 32) | uLo;
}

uint16_t supGipIdtrLimit(void)
{
    struct __attribute__((packed)) { uint16_t cbLimit; uint64_t uBase; } Idtr;
    __asm__ __volatile__("sidt %0" : "=m"(Idtr));
    return Idtr.cbLimit;
}

uint8_t supGipApicId(void)
{
    unsigned uEax, uEbx, uEcx, uEdx;
    __cpuid(1, uEax, uEbx, uEcx, uEdx);
    return uint8_t(uEbx >> 24);
}

/** The instructions themselves. */
const SUPGIPCPUREADERS g_SupGipNativeReaders = { supGipRdTsc, supGipRdTscp, supGipIdtrLimit, supGipApicId };

/** The record of an index, or NULL when the index is not below the record count. */
PCSUPGIPCPU supGipCpuRecord(PCSUPGLOBALINFOPAGE pGip, uint16_t iCpu)
{
    return iCpu < pGip->cCpus ? &pGip->aCPUs[iCpu] : nullptr;
}

} /* anonymous namespace */


DECLHIDDEN(uint16_t) supGipLookupCurrentCpuWith(PCSUPGLOBALINFOPAGE pGip, PCSUPGIPCPUREADERS pReaders)
{
    uint32_t const fGetGipCpu = pGip->fGetGipCpu;
    if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
        return pGip->aiCpuFromCpuSetIdx[pReaders->pfnIdtrLimit() & 0xff];
    if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
    {
        uint32_t uAux = 0;
        pReaders->pfnRdTscp(&uAux);
        return pGip->aiCpuFromCpuSetIdx[uAux & 0xff];
    }
    return pGip->aiCpuFromApicId[pReaders->pfnApicId()];
}


DECLHIDDEN(uint64_t) supReadTscWithDeltaWith(PCSUPGLOBALINFOPAGE pGip, PCSUPGIPCPUREADERS pReaders)
{
    uint32_t const fGetGipCpu = pGip->fGetGipCpu;
    uint64_t uTsc = 0;
    uint16_t iCpu = g_iSupGipCpuUnknown;
    if (fGetGipCpu & SUPGIPGETCPU_RDTSCP_MASK_MAX_SET_CPUS)
    {
        /* One instruction gives the TSC and the CPU together. */
        uint32_t uAux = 0;
        uTsc = pReaders->pfnRdTscp(&uAux);
        iCpu = pGip->aiCpuFromCpuSetIdx[uAux & 0xff];
    }
    else if (fGetGipCpu & SUPGIPGETCPU_IDTR_LIMIT_MASK_MAX_SET_CPUS)
    {
        /* The same limit before and after the read: the thread stayed on its CPU. */
        for (unsigned iTry = 0; iTry < g_cSupGipReadTries; iTry++)
        {
            uint16_t const uBefore = pReaders->pfnIdtrLimit();
            uTsc = pReaders->pfnRdTsc();
            uint16_t const uAfter = pReaders->pfnIdtrLimit();
            if (uBefore == uAfter)
            {
                iCpu = pGip->aiCpuFromCpuSetIdx[uBefore & 0xff];
                break;
            }
        }
    }
    else
    {
        for (unsigned iTry = 0; iTry < g_cSupGipReadTries; iTry++)
        {
            uint8_t const idBefore = pReaders->pfnApicId();
            uTsc = pReaders->pfnRdTsc();
            uint8_t const idAfter = pReaders->pfnApicId();
            if (idBefore == idAfter)
            {
                iCpu = pGip->aiCpuFromApicId[idBefore];
                break;
            }
        }
    }

    PCSUPGIPCPU const pCpu = supGipCpuRecord(pGip, iCpu);
    if (!pCpu)
        return uTsc;
    int64_t const iDelta = pCpu->i64TSCDelta;
    if (iDelta != INT64_MAX)
        return uTsc - (uint64_t)iDelta;

    /* Not measured yet: the driver knows the corrected value. */
    uint64_t uDriverTsc = 0;
    if (RT_SUCCESS(SUPR3ReadTsc(&uDriverTsc, nullptr)))
        return uDriverTsc;
    return pReaders->pfnRdTsc();
}


RTDECL(uint16_t) supGipLookupCurrentCpu(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT
{
    return supGipLookupCurrentCpuWith(pGip, &g_SupGipNativeReaders);
}


RTDECL(uint64_t) SUPReadTscWithDelta(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT
{
    return supReadTscWithDeltaWith(pGip, &g_SupGipNativeReaders);
}


RTDECL(int64_t) SUPGetTscDeltaSlow(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT
{
    PCSUPGIPCPU const pCpu = supGipCpuRecord(pGip, supGipLookupCurrentCpu(pGip));
    if (!pCpu)
        return 0;
    int64_t const iDelta = pCpu->i64TSCDelta;
    return iDelta != INT64_MAX ? iDelta : 0;
}


RTDECL(uint64_t) SUPGetCpuHzFromGipForAsyncMode(PCSUPGLOBALINFOPAGE pGip) RT_NOEXCEPT
{
    PCSUPGIPCPU const pCpu = supGipCpuRecord(pGip, supGipLookupCurrentCpu(pGip));
    return pCpu ? pCpu->u64CpuHz : pGip->u64CpuHz;
}


RTDECL(bool) SUPIsTscFreqCompatibleEx(uint64_t uBaseCpuHz, uint64_t uCpuHz, bool fRelax) RT_NOEXCEPT
{
    if (uBaseCpuHz == uCpuHz)
        return true;
    uint64_t const uTolerance = uBaseCpuHz / (fRelax ? 125 : 666);
    /* reference - tolerance <= measured <= reference + tolerance, without wrapping. */
    if (uCpuHz < uBaseCpuHz)
        return uBaseCpuHz - uCpuHz <= uTolerance;
    return uCpuHz - uBaseCpuHz <= uTolerance;
}


RTDECL(bool) SUPIsTscFreqCompatible(uint64_t uCpuHz, uint64_t *puGipCpuHz, bool fRelax) RT_NOEXCEPT
{
    PCSUPGLOBALINFOPAGE const pGip = __atomic_load_n(&g_pSUPGlobalInfoPage, __ATOMIC_ACQUIRE);
    if (!pGip || pGip->u32Mode == SUPGIPMODE_ASYNC_TSC)
    {
        if (puGipCpuHz)
            *puGipCpuHz = 0;
        return false;
    }
    uint64_t const uGipCpuHz = pGip->u64CpuHz;
    if (puGipCpuHz)
        *puGipCpuHz = uGipCpuHz;
    return SUPIsTscFreqCompatibleEx(uGipCpuHz, uCpuHz, fRelax);
}


RTDECL(int) SUPR3ReadTsc(uint64_t *puTsc, uint16_t *pidApic) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(puTsc))
        return VERR_INVALID_PARAMETER;

    SUPTSCREAD Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TSC_READ_SIZE_IN, SUP_IOCTL_TSC_READ_SIZE_OUT, 0);
    int rc = supR3OsIoCtl(&g_supLibData, SUP_IOCTL_TSC_READ, &Req);
    if (RT_FAILURE(rc))
        return rc;
    /* Stored whatever the driver's answer. */
    *puTsc = Req.Out.u64AdjustedTsc;
    if (pidApic)
        *pidApic = Req.Out.idApic;
    return Req.Hdr.rc;
}


RTDECL(int) SUPR3TscDeltaMeasure(RTCPUID idCpu, bool fAsync, bool fForce, uint8_t cRetries,
                                 uint8_t cMsWaitRetry) RT_NOEXCEPT
{
    SUPTSCDELTAMEASURE Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_TSC_DELTA_MEASURE_SIZE_IN, SUP_IOCTL_TSC_DELTA_MEASURE_SIZE_OUT, 0);
    Req.In.idCpu        = idCpu;
    Req.In.cRetries     = cRetries;
    Req.In.cMsWaitRetry = cMsWaitRetry;
    Req.In.fForce       = fForce;
    Req.In.fAsync       = fAsync;
    return supR3DoIoCtl(SUP_IOCTL_TSC_DELTA_MEASURE, &Req.Hdr);
}


RTDECL(int) SUPR3GipSetFlags(uint32_t fOrFlags, uint32_t fAndMask) RT_NOEXCEPT
{
    if (fOrFlags & ~SUPGIP_FLAGS_TESTING_ENABLE)
        return VERR_INVALID_PARAMETER;
    if (fAndMask != ~SUPGIP_FLAGS_TESTING_ENABLE && fAndMask != UINT32_MAX)
        return VERR_INVALID_PARAMETER;

    SUPGIPSETFLAGS Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_GIP_SET_FLAGS_SIZE_IN, SUP_IOCTL_GIP_SET_FLAGS_SIZE_OUT, 0);
    Req.In.fAndMask = fAndMask;
    Req.In.fOrMask  = fOrFlags;
    return supR3DoIoCtl(SUP_IOCTL_GIP_SET_FLAGS, &Req.Hdr);
}
