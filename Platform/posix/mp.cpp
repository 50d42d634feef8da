/*
 * Processor information of the platform layer: GetSystemInfo (processor
 * count, active-processor mask, page facts) and GetLogicalProcessorInformation
 * (cores, packages and NUMA nodes), read from /sys/devices/system with
 * sysconf as the fallback.  Only processors 0 to 63 exist for the layer, as
 * for a Windows process in one processor group.
 */
#include "objects.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

/** Parses a sysfs CPU list ("0-3,8,10-11") into a mask of processors 0 to 63; false when unreadable. */
static bool platSysReadCpuList(const char *pszPath, uint64_t *pfMask)
{
    FILE *pFile = fopen(pszPath, "r");
    if (!pFile)
        return false;
    // Only the first line is read, up to 4095 characters.
    char szLine[4096];
    bool const fRead = fgets(szLine, sizeof(szLine), pFile) != nullptr;
    fclose(pFile);
    if (!fRead)
        return false;
    uint64_t fMask = 0;
    char const *psz = szLine;
    // Each pass takes one number or range and stops at the first character that is not a digit,
    // such as the newline. "0-3,8,10-11" gives 0xf | 0x100 | 0xc00 = 0xd0f. An empty list leaves
    // the mask 0 and still counts as read, so callers have to test the mask as well as the result.
    while (*psz >= '0' && *psz <= '9')
    {
        char *pszEnd;
        unsigned long iFirst = strtoul(psz, &pszEnd, 10);
        unsigned long iLast = iFirst;
        psz = pszEnd;
        if (*psz == '-')
        {
            iLast = strtoul(psz + 1, &pszEnd, 10);
            psz = pszEnd;
        }
        // The bound of 64 keeps the shift defined and ends the loop early on huge ranges: "60-70"
        // sets bits 60 to 63 only. A single number runs once, as iLast equals iFirst.
        for (unsigned long iCpu = iFirst; iCpu <= iLast && iCpu < 64; iCpu++)
            fMask |= UINT64_C(1) << iCpu;
        if (*psz != ',')
            break;
        psz++;
    }
    *pfMask = fMask;
    return true;
}

/** A sysfs CPU list as a mask, or the first cFallback processors when it cannot be read. */
static uint64_t platSysCpuMask(const char *pszPath, long cFallback)
{
    uint64_t fMask = 0;
    // An empty mask is treated like an unreadable file, so the result is never 0.
    if (platSysReadCpuList(pszPath, &fMask) && fMask)
        return fMask;
    // sysconf answers -1 on failure; processor 0 is then assumed.
    if (cFallback < 1)
        cFallback = 1;
    // Shifting a 64-bit value by 64 is undefined, hence the separate full mask. A fallback of 4
    // gives 0xf.
    return cFallback >= 64 ? UINT64_MAX : (UINT64_C(1) << cFallback) - 1;
}

// Read afresh on each call, so processors going on or off line show up in the next result.
uint64_t platSysOnlineMask(void)
{
    return platSysCpuMask("/sys/devices/system/cpu/online", sysconf(_SC_NPROCESSORS_ONLN));
}

static uint64_t platSysPresentMask(void)
{
    return platSysCpuMask("/sys/devices/system/cpu/present", sysconf(_SC_NPROCESSORS_CONF));
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO pSystemInfo)
{
    // The zeros also serve as processor level and revision when CPUID leaf 1 is not available
    // below.
    memset(pSystemInfo, 0, sizeof(*pSystemInfo));
    pSystemInfo->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    pSystemInfo->dwPageSize                 = 4096;
    pSystemInfo->lpMinimumApplicationAddress = (LPVOID)(uintptr_t)0x10000;
    pSystemInfo->lpMaximumApplicationAddress = (LPVOID)(uintptr_t)UINT64_C(0x00007ffffffeffff);
    pSystemInfo->dwActiveProcessorMask      = (DWORD_PTR)platSysOnlineMask();
    // Counted from the present processors, while the mask above holds the online ones. With 0-7
    // present and 0-6 online the count is 8 and the mask 0x7f.
    pSystemInfo->dwNumberOfProcessors       = (DWORD)__builtin_popcountll(platSysPresentMask());
    pSystemInfo->dwProcessorType            = PROCESSOR_AMD_X8664;
    pSystemInfo->dwAllocationGranularity    = 4096;

    unsigned uEax = 0, uEbx = 0, uEcx = 0, uEdx = 0;
    // Leaf 1 returns the processor signature in EAX. 0x000906ea has family 6, model 0xe extended
    // by 9 to 0x9e and stepping 0xa, which gives level 6 and revision 0x9e0a.
    if (__get_cpuid(1, &uEax, &uEbx, &uEcx, &uEdx))
    {
        unsigned uFamily = (uEax >> 8) & 0xf;
        unsigned uModel  = (uEax >> 4) & 0xf;
        // The extended family counts only when the base field is full at 0xf. The sum stays above
        // 6, so such processors also get the extended model bits below.
        if (uFamily == 0xf)
            uFamily += (uEax >> 20) & 0xff;
        if (uFamily >= 6)
            uModel |= ((uEax >> 16) & 0xf) << 4;
        pSystemInfo->wProcessorLevel    = (WORD)uFamily;
        pSystemInfo->wProcessorRevision = (WORD)((uModel << 8) | (uEax & 0xf));
    }
}


/*
 * Topology.
 */

/** Reads one decimal number from a sysfs file; -1 when absent. */
static long platSysReadNumber(const char *pszPath)
{
    FILE *pFile = fopen(pszPath, "r");
    if (!pFile)
        return -1;
    long lValue = -1;
    if (fscanf(pFile, "%ld", &lValue) != 1)
        lValue = -1;
    fclose(pFile);
    return lValue;
}

/** Builds the topology records of the online processors. */
static void platSysBuildTopology(std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> &rEntries)
{
    // Taken once, so that the core, package and node records all describe the same set of
    // processors.
    uint64_t const fOnline = platSysOnlineMask();
    char szPath[128];

    /* Cores: online processors grouped by (package, core id); packages by package id. */
    struct CoreKey { long idPackage; long idCore; uint64_t fMask; };
    std::vector<CoreKey> aCores;
    std::vector<CoreKey> aPackages;
    for (unsigned iCpu = 0; iCpu < 64; iCpu++)
    {
        if (!(fOnline & (UINT64_C(1) << iCpu)))
            continue;
        snprintf(szPath, sizeof(szPath), "/sys/devices/system/cpu/cpu%u/topology/physical_package_id", iCpu);
        long const idPackage = platSysReadNumber(szPath);
        snprintf(szPath, sizeof(szPath), "/sys/devices/system/cpu/cpu%u/topology/core_id", iCpu);
        long idCore = platSysReadNumber(szPath);
        // A missing package id stays -1 instead, so processors without one are gathered in a
        // single package.
        if (idCore < 0)
            idCore = (long)iCpu;            /* no topology: every processor its own core */
        uint64_t const fCpu = UINT64_C(1) << iCpu;

        bool fFound = false;
        // Both ids are compared because core ids can repeat in different packages. The linear
        // search is cheap with at most 64 entries.
        for (CoreKey &rCore : aCores)
            if (rCore.idPackage == idPackage && rCore.idCore == idCore)
            {
                rCore.fMask |= fCpu;
                fFound = true;
                break;
            }
        if (!fFound)
            aCores.push_back({ idPackage, idCore, fCpu });

        fFound = false;
        for (CoreKey &rPackage : aPackages)
            if (rPackage.idPackage == idPackage)
            {
                rPackage.fMask |= fCpu;
                fFound = true;
                break;
            }
        if (!fFound)
            aPackages.push_back({ idPackage, 0, fCpu });
    }

    SYSTEM_LOGICAL_PROCESSOR_INFORMATION Entry;
    for (CoreKey const &rCore : aCores)
    {
        memset(&Entry, 0, sizeof(Entry));
        Entry.ProcessorMask = (ULONG_PTR)rCore.fMask;
        Entry.Relationship = RelationProcessorCore;
        // Only online processors are in the mask, so a core whose sibling thread is offline is
        // reported without the SMT flag.
        Entry.u.ProcessorCore.Flags = __builtin_popcountll(rCore.fMask) > 1 ? LTP_PC_SMT : 0;
        rEntries.push_back(Entry);
    }
    for (CoreKey const &rPackage : aPackages)
    {
        memset(&Entry, 0, sizeof(Entry));
        Entry.ProcessorMask = (ULONG_PTR)rPackage.fMask;
        Entry.Relationship = RelationProcessorPackage;
        rEntries.push_back(Entry);
    }

    /* NUMA nodes; a system without node information is one node. */
    bool fAnyNode = false;
    // Node numbers can have gaps, so a missing node is skipped rather than ending the search.
    for (unsigned iNode = 0; iNode < 64; iNode++)
    {
        snprintf(szPath, sizeof(szPath), "/sys/devices/system/node/node%u/cpulist", iNode);
        uint64_t fMask = 0;
        if (!platSysReadCpuList(szPath, &fMask))
            continue;
        // Nodes left without an online processor, such as memory-only ones, get no record.
        fMask &= fOnline;
        if (!fMask)
            continue;
        memset(&Entry, 0, sizeof(Entry));
        Entry.ProcessorMask = (ULONG_PTR)fMask;
        Entry.Relationship = RelationNumaNode;
        Entry.u.NumaNode.NodeNumber = iNode;
        rEntries.push_back(Entry);
        fAnyNode = true;
    }
    if (!fAnyNode)
    {
        // Clearing the entry also makes this node number 0.
        memset(&Entry, 0, sizeof(Entry));
        Entry.ProcessorMask = (ULONG_PTR)fOnline;
        Entry.Relationship = RelationNumaNode;
        rEntries.push_back(Entry);
    }
}

// Callers usually ask for the size first and then call again with a buffer. The topology is
// rebuilt each time, so the needed size can differ between the two calls.
BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION paBuffer, PDWORD pcbBuffer)
{
    if (platFaultCheck("GetLogicalProcessorInformation"))
        return FALSE;
    if (!pcbBuffer)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> aEntries;
    // Growing the vectors can throw, and no exception may leave a Windows API function.
    try
    {
        platSysBuildTopology(aEntries);
    }
    catch (...)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Never 0: the online mask has at least one bit, which yields at least one core, one package
    // and one node record.
    DWORD const cbNeeded = (DWORD)(aEntries.size() * sizeof(aEntries[0]));
    // A null buffer is answered as too small whatever size is passed, and nothing is copied in
    // part.
    if (*pcbBuffer < cbNeeded || !paBuffer)
    {
        *pcbBuffer = cbNeeded;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(paBuffer, aEntries.data(), cbNeeded);
    *pcbBuffer = cbNeeded;
    return TRUE;
}
