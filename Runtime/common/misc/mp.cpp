/*
 * The processor facts that do not come from the system's tables: identifier
 * and set-index conversion (equal numbers, 0 to 63), the highest identifier,
 * frequencies (unknown), the processor's own description from CPUID, and
 * whether a virtual-machine monitor runs us (RTSystemIsInsideVM).
 */
#include <nelk/mp.h>
#include <nelk/system.h>
#include <nelk/asm-amd64-x86.h>
#include <nelk/err.h>
#include <nelk/strnum.h>

#include <string.h>

/** Identifiers and set indexes are the same number below 64; anything else has no counterpart. */
static inline uint32_t rtMpIdentity(uint32_t uValue)
{
    return uValue < 64 ? uValue : UINT32_MAX;
}

RTDECL(uint32_t) RTMpCpuIdToSetIndex(RTCPUID idCpu) RT_NOEXCEPT
{
    return rtMpIdentity(idCpu);
}

RTDECL(RTCPUID) RTMpCpuIdFromSetIndex(uint32_t iCpu) RT_NOEXCEPT
{
    return rtMpIdentity(iCpu);
}

RTDECL(RTCPUID) RTMpGetMaxCpuId(void) RT_NOEXCEPT
{
    return 63;
}

RTDECL(uint32_t) RTMpGetCurFrequency(RTCPUID idCpu) RT_NOEXCEPT
{
    RT_NOREF(idCpu);
    return 0;
}

RTDECL(uint32_t) RTMpGetMaxFrequency(RTCPUID idCpu) RT_NOEXCEPT
{
    RT_NOREF(idCpu);
    return 0;
}

RTDECL(int) RTMpGetDescription(RTCPUID idCpu, char *pszBuf, size_t cbBuf) RT_NOEXCEPT
{
    if (idCpu != NIL_RTCPUID && !RTMpIsCpuOnline(idCpu))
        return RTMpIsCpuPossible(idCpu) ? VERR_CPU_OFFLINE : VERR_CPU_NOT_FOUND;

    /* The brand string of the extended leaves, else the vendor string; always of the executing processor. */
    char     szWork[49];
    uint32_t uMaxExt = 0, uEbx = 0, uEcx = 0, uEdx = 0;
    memset(szWork, 0, sizeof(szWork));
    ASMCpuId_Idx_ECX(UINT32_C(0x80000000), 0, &uMaxExt, &uEbx, &uEcx, &uEdx);
    if (uMaxExt >= UINT32_C(0x80000002))
    {
        for (uint32_t iLeaf = 0; iLeaf < 3 && UINT32_C(0x80000002) + iLeaf <= uMaxExt; iLeaf++)
        {
            uint32_t au32[4];
            ASMCpuId_Idx_ECX(UINT32_C(0x80000002) + iLeaf, 0, &au32[0], &au32[1], &au32[2], &au32[3]);
            memcpy(&szWork[iLeaf * 16], au32, sizeof(au32));
        }
    }
    else
    {
        uint32_t uEax = 0;
        ASMCpuId_Idx_ECX(0, 0, &uEax, &uEbx, &uEcx, &uEdx);
        memcpy(&szWork[0], &uEbx, 4);
        memcpy(&szWork[4], &uEdx, 4);
        memcpy(&szWork[8], &uEcx, 4);
    }

    const char  *pszStripped = RTStrStrip(szWork);
    size_t const cch = strlen(pszStripped);
    if (cch >= cbBuf)
        return VERR_BUFFER_OVERFLOW;
    memcpy(pszBuf, pszStripped, cch + 1);
    return VINF_SUCCESS;
}

RTDECL(bool) RTSystemIsInsideVM(void) RT_NOEXCEPT
{
    uint32_t uEax = 0, uEbx = 0, uEcx = 0, uEdx = 0;
    ASMCpuId_Idx_ECX(1, 0, &uEax, &uEbx, &uEcx, &uEdx);
    return (uEcx >> 31) & 1;
}
