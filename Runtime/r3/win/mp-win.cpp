/*
 * Processor counts, sets and cores from the Windows system information:
 * GetSystemInfo gives the processor count and the active-processor mask;
 * the core count comes from GetLogicalProcessorInformation, looked up once
 * in kernel32.dll and kept for the process, with the processor count as the
 * fallback.  Processor ids equal set indexes and stop at 63.  The "present"
 * functions answer as their counterparts do.
 */
#include <nelk/mp.h>
#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>

#include <windows.h>

/** Processors this platform can identify. */
#define RTMPWIN_MAX_CPUS    64

typedef BOOL (WINAPI *PFNGETLOGICALPROCESSORINFORMATION)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

/** GetLogicalProcessorInformation, or null when the system lacks it; valid once resolved. */
static PFNGETLOGICALPROCESSORINFORMATION volatile g_pfnGetLogicalProcInfo = NULL;
static bool volatile                              g_fResolvedGetLogicalProcInfo = false;

RTDECL(RTCPUID) RTMpGetCount(void) RT_NOEXCEPT
{
    SYSTEM_INFO SysInfo;
    GetSystemInfo(&SysInfo);
    return SysInfo.dwNumberOfProcessors;
}

RTDECL(RTCPUID) RTMpGetPresentCount(void) RT_NOEXCEPT
{
    return RTMpGetCount();
}

RTDECL(PRTCPUSET) RTMpGetSet(PRTCPUSET pSet) RT_NOEXCEPT
{
    RTCpuSetEmpty(pSet);
    RTCPUID const cCpus = RTMpGetCount();
    for (RTCPUID iCpu = 0; iCpu < cCpus && iCpu < RTMPWIN_MAX_CPUS; iCpu++)
        __atomic_fetch_or(&pSet->bmSet[iCpu / 64], UINT64_C(1) << (iCpu % 64), __ATOMIC_SEQ_CST);
    return pSet;
}

RTDECL(PRTCPUSET) RTMpGetPresentSet(PRTCPUSET pSet) RT_NOEXCEPT
{
    return RTMpGetSet(pSet);
}

RTDECL(bool) RTMpIsCpuPossible(RTCPUID idCpu) RT_NOEXCEPT
{
    if (idCpu >= RTMPWIN_MAX_CPUS)
        return false;
    return idCpu < RTMpGetCount();
}

RTDECL(bool) RTMpIsCpuPresent(RTCPUID idCpu) RT_NOEXCEPT
{
    return RTMpIsCpuPossible(idCpu);
}

/** The system's active-processor mask. */
static uint64_t rtMpWinActiveMask(void)
{
    SYSTEM_INFO SysInfo;
    GetSystemInfo(&SysInfo);
    return SysInfo.dwActiveProcessorMask;
}

RTDECL(PRTCPUSET) RTMpGetOnlineSet(PRTCPUSET pSet) RT_NOEXCEPT
{
    pSet->bmSet[0] = rtMpWinActiveMask();
    pSet->bmSet[1] = 0;
    pSet->bmSet[2] = 0;
    pSet->bmSet[3] = 0;
    return pSet;
}

RTDECL(RTCPUID) RTMpGetOnlineCount(void) RT_NOEXCEPT
{
    return (RTCPUID)__builtin_popcountll(rtMpWinActiveMask());
}

RTDECL(bool) RTMpIsCpuOnline(RTCPUID idCpu) RT_NOEXCEPT
{
    if (idCpu >= RTMPWIN_MAX_CPUS)
        return false;
    return (rtMpWinActiveMask() >> idCpu) & 1;
}

/** GetLogicalProcessorInformation when the system has it and is NT 6 or later, else null. */
static PFNGETLOGICALPROCESSORINFORMATION rtMpWinGetLogicalProcInfo(void)
{
    /* Concurrent first calls look it up twice and store the same value. */
    if (!__atomic_load_n(&g_fResolvedGetLogicalProcInfo, __ATOMIC_ACQUIRE))
    {
        __atomic_store_n(&g_pfnGetLogicalProcInfo,
                         (PFNGETLOGICALPROCESSORINFORMATION)RTLdrGetSystemSymbol("kernel32.dll",
                                                                                 "GetLogicalProcessorInformation"),
                         __ATOMIC_RELEASE);
        __atomic_store_n(&g_fResolvedGetLogicalProcInfo, true, __ATOMIC_RELEASE);
    }
    PFNGETLOGICALPROCESSORINFORMATION pfn = __atomic_load_n(&g_pfnGetLogicalProcInfo, __ATOMIC_ACQUIRE);
    if (!pfn)
        return NULL;

    OSVERSIONINFOEXA VerInfo;
    VerInfo.dwOSVersionInfoSize = sizeof(VerInfo);
    if (   !GetVersionExA((LPOSVERSIONINFOA)&VerInfo)
        || VerInfo.dwPlatformId != VER_PLATFORM_WIN32_NT
        || VerInfo.dwMajorVersion < 6)
        return NULL;
    return pfn;
}

RTDECL(RTCPUID) RTMpGetCoreCount(void) RT_NOEXCEPT
{
    PFNGETLOGICALPROCESSORINFORMATION pfnGetLogicalProcInfo = rtMpWinGetLogicalProcInfo();
    if (pfnGetLogicalProcInfo)
    {
        void *pvBuf = NULL;
        DWORD cbBuf = 4096;
        for (;;)
        {
            cbBuf = RT_ALIGN_32(cbBuf, 256);
            void *pvNew = RTMemRealloc(pvBuf, cbBuf);
            if (!pvNew)
                break;
            pvBuf = pvNew;
            DWORD cbReturned = cbBuf;
            if (pfnGetLogicalProcInfo((PSYSTEM_LOGICAL_PROCESSOR_INFORMATION)pvBuf, &cbReturned))
            {
                PSYSTEM_LOGICAL_PROCESSOR_INFORMATION paInfo = (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION)pvBuf;
                RTCPUID cCores = 0;
                for (DWORD i = 0; i < cbReturned / sizeof(paInfo[0]); i++)
                    if (paInfo[i].Relationship == RelationProcessorCore)
                        cCores++;
                RTMemFree(pvBuf);
                return cCores;
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                break;
            cbBuf = cbReturned;
        }
        RTMemFree(pvBuf);
    }
    return RTMpGetCount();
}

RTDECL(RTCPUID) RTMpGetOnlineCoreCount(void) RT_NOEXCEPT
{
    return RTMpGetCoreCount();
}

RTDECL(RTCPUID) RTMpGetPresentCoreCount(void) RT_NOEXCEPT
{
    return RTMpGetCoreCount();
}
