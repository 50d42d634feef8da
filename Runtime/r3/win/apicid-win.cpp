/*
 * The current processor's initial APIC id through a table indexed by the
 * processor number (GetCurrentProcessorNumber).  A processor's slot is filled
 * by one CPUID the first time it is asked for; the processor number is read
 * again after the CPUID and the value is stored only when the thread did not
 * move meanwhile, so a slot never holds another processor's id.  A thread
 * that moved still gets the id CPUID gave it.
 */
#include "internal/apicid.h"

#include <nelk/asm-amd64-x86.h>

#include <windows.h>

/** Processors the table covers. */
#define RTMPAPIC_MAX_CPUS   256

/** Initial APIC id plus one per processor number; 0 until the processor first asks. */
static uint32_t volatile g_auApicIdPlusOne[RTMPAPIC_MAX_CPUS];

/** The slow path: one CPUID, stored for the processor when the thread stayed on it. */
static __attribute__((noinline, cold)) uint32_t rtMpQueryInitialApicId(DWORD iCpu)
{
    uint32_t uEax, uEbx, uEcx, uEdx;
    ASMCpuId_Idx_ECX(1, 0, &uEax, &uEbx, &uEcx, &uEdx);
    uint32_t const idApic = uEbx >> 24;

    if (iCpu < RTMPAPIC_MAX_CPUS && GetCurrentProcessorNumber() == iCpu)
        __atomic_store_n(&g_auApicIdPlusOne[iCpu], idApic + 1, __ATOMIC_RELAXED);
    return idApic;
}

DECLHIDDEN(uint32_t) rtMpCurrentInitialApicId(void) RT_NOEXCEPT
{
    DWORD const iCpu = GetCurrentProcessorNumber();
    if (iCpu < RTMPAPIC_MAX_CPUS)
    {
        uint32_t const uEntry = __atomic_load_n(&g_auApicIdPlusOne[iCpu], __ATOMIC_RELAXED);
        if (uEntry)
            return uEntry - 1;
    }
    return rtMpQueryInitialApicId(iCpu);
}
