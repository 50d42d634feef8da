/*
 * Tests of the processor information: counts and sets against sysconf,
 * sched_getaffinity and sysfs, identifier conversions at the 64-processor
 * edge, the core count with its fallbacks, the description from CPUID, the
 * inside-a-VM test, and the system-symbol lookup behind the core count.
 */
#include <gtest/gtest.h>

#include <nelk/mp.h>
#include <nelk/system.h>
#include <nelk/ldr.h>
#include <nelk/err.h>

#include <windows.h>
#include <platform/faultinject.h>

#include "test-startup.h"

#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

/** A sysfs CPU list ("0-3,8") as a mask of processors 0 to 63. */
uint64_t readCpuList(const char *pszPath)
{
    // A file that can't be opened leaves strList empty, so the loop never runs and the mask stays
    // 0.
    std::ifstream File(pszPath);
    std::string strList;
    std::getline(File, strList);
    uint64_t fMask = 0;
    size_t off = 0;
    while (off < strList.size())
    {
        // One range per pass: "0-3,8" gives "0-3", which sets bits 0 to 3, then "8", so the mask
        // ends as 0x10f.
        size_t const offEnd = strList.find(',', off);
        std::string const strRange = strList.substr(off, offEnd == std::string::npos ? std::string::npos : offEnd - off);
        size_t const offDash = strRange.find('-');
        // std::stoul stops at the first character that is no digit, so "0-3" yields 0 here.
        unsigned long const iFirst = std::stoul(strRange);
        unsigned long const iLast = offDash == std::string::npos ? iFirst : std::stoul(strRange.substr(offDash + 1));
        // The bound of 64 keeps the shift inside the 64-bit mask and cuts short a range that names
        // higher processors.
        for (unsigned long i = iFirst; i <= iLast && i < 64; i++)
            fMask |= UINT64_C(1) << i;
        if (offEnd == std::string::npos)
            break;
        off = offEnd + 1;
    }
    return fMask;
}

/** Distinct (package, core) pairs of the online processors. */
size_t sysfsCoreCount()
{
    uint64_t const fOnline = readCpuList("/sys/devices/system/cpu/online");
    std::set<std::pair<long, long>> Cores;
    for (unsigned i = 0; i < 64; i++)
        if (fOnline & (UINT64_C(1) << i))
        {
            std::string const strTopo = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
            // These values survive when a topology file can't be opened; the processor's own
            // number then makes it count as a separate core.
            long idPackage = -1, idCore = (long)i;
            std::ifstream(strTopo + "physical_package_id") >> idPackage;
            std::ifstream(strTopo + "core_id") >> idCore;
            // Hardware threads of one core share a pair and collapse into one entry. The package
            // is part of the key because core numbers can repeat between packages.
            Cores.insert({ idPackage, idCore });
        }
    return Cores.size();
}

} // namespace

TEST(MpCounts, MatchTheSystem)
{
    RTCPUID const cCpus = RTMpGetCount();
    // The expectation is capped, so a system with 96 configured processors still has to report 64.
    EXPECT_EQ(cCpus, (RTCPUID)std::min<long>(sysconf(_SC_NPROCESSORS_CONF), 64));
    EXPECT_EQ(RTMpGetPresentCount(), cCpus);
    EXPECT_EQ(RTMpGetOnlineCount(), (RTCPUID)std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 64));
    EXPECT_LE(RTMpGetOnlineCount(), cCpus);

    cpu_set_t Affinity;
    CPU_ZERO(&Affinity);
    ASSERT_EQ(sched_getaffinity(0, sizeof(Affinity), &Affinity), 0);
    RTCPUSET Online;
    RTMpGetOnlineSet(&Online);
    EXPECT_EQ(Online.bmSet[0], readCpuList("/sys/devices/system/cpu/online"));
    // Word 0 covers processors 0 to 63, so the words after it must be empty.
    EXPECT_EQ(Online.bmSet[1] | Online.bmSet[2] | Online.bmSet[3], 0u);
    for (int i = 0; i < 64; i++)
    {
        /* We may only run where processors are online. */
        EXPECT_TRUE(!CPU_ISSET(i, &Affinity) || RTCpuSetIsMemberByIndex(&Online, i)) << i;
    }

    RTCPUSET Set;
    EXPECT_EQ(RTMpGetSet(&Set), &Set);
    EXPECT_EQ(RTCpuSetCount(&Set), (int)cCpus);
    // The set must run from 0 without gaps: with 8 processors, bits 0 to 7 are set and 8 to 63 are
    // clear.
    for (RTCPUID i = 0; i < 64; i++)
        EXPECT_EQ(RTCpuSetIsMemberByIndex(&Set, (int)i), i < cCpus) << i;
    EXPECT_EQ(Set.bmSet[1] | Set.bmSet[2] | Set.bmSet[3], 0u);
    RTCPUSET Present;
    EXPECT_EQ(RTMpGetPresentSet(&Present), &Present);
    EXPECT_EQ(memcmp(&Present, &Set, sizeof(Set)), 0);
}

TEST(MpIds, EdgesOfThe64ProcessorRange)
{
    // Identifier and set index are the same number up to 63, so one table serves both directions;
    // from 64 on both must answer UINT32_MAX.
    struct { RTCPUID idCpu; uint32_t iExpect; } const aConv[] =
    {
        { 0, 0 }, { 1, 1 }, { 63, 63 }, { 64, UINT32_MAX }, { 255, UINT32_MAX }, { NIL_RTCPUID, UINT32_MAX },
    };
    for (auto const &Case : aConv)
    {
        EXPECT_EQ(RTMpCpuIdToSetIndex(Case.idCpu), Case.iExpect) << Case.idCpu;
        EXPECT_EQ(RTMpCpuIdFromSetIndex(Case.idCpu), Case.iExpect) << Case.idCpu;
    }
    EXPECT_EQ(RTMpGetMaxCpuId(), 63u);

    RTCPUID const cCpus = RTMpGetCount();
    RTCPUSET Online;
    RTMpGetOnlineSet(&Online);
    // The last processor and the one after it probe the edge of the real count; 63, 64 and the nil
    // identifier probe the edge of the set.
    for (RTCPUID idCpu : { (RTCPUID)0, cCpus - 1, cCpus, (RTCPUID)63, (RTCPUID)64, NIL_RTCPUID })
    {
        bool const fPossible = idCpu < 64 && idCpu < cCpus;
        EXPECT_EQ(RTMpIsCpuPossible(idCpu), fPossible) << idCpu;
        EXPECT_EQ(RTMpIsCpuPresent(idCpu), fPossible) << idCpu;
        // The range test comes first, so the set is not asked about 64 or the nil identifier.
        EXPECT_EQ(RTMpIsCpuOnline(idCpu), idCpu < 64 && RTCpuSetIsMemberByIndex(&Online, (int)idCpu)) << idCpu;
        EXPECT_EQ(RTMpGetCurFrequency(idCpu), 0u);
        EXPECT_EQ(RTMpGetMaxFrequency(idCpu), 0u);
    }
}

TEST(MpCores, CountAndFallbacks)
{
    // Taken before a fault is injected, as the later checks compare against this undisturbed
    // value.
    RTCPUID const cCores = RTMpGetCoreCount();
    EXPECT_EQ(cCores, (RTCPUID)sysfsCoreCount());
    EXPECT_EQ(RTMpGetOnlineCoreCount(), cCores);
    EXPECT_EQ(RTMpGetPresentCoreCount(), cCores);
    EXPECT_GE(cCores, 1u);
    EXPECT_LE(cCores, RTMpGetCount());

    /* The information function failing, or a version query that fails: the processor count. */
    platFaultInject("GetLogicalProcessorInformation", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTMpGetCoreCount(), RTMpGetCount());
    platFaultInject("GetVersionExA", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTMpGetCoreCount(), RTMpGetCount());
    /* A first answer of "buffer too small" makes it grow the buffer and ask again. */
    platFaultInject("GetLogicalProcessorInformation", ERROR_INSUFFICIENT_BUFFER, 1);
    // Unlike the two failures above, this one must end in the real core count and not in the
    // processor count.
    EXPECT_EQ(RTMpGetCoreCount(), cCores);
    // Clear the injection state so that it can't reach the tests that run after this one.
    platFaultReset();
}

TEST(MpDescription, BrandOrVendorOfTheCurrentProcessor)
{
    char szDesc[64];
    ASSERT_EQ(RTMpGetDescription(NIL_RTCPUID, szDesc, sizeof(szDesc)), VINF_SUCCESS);
    EXPECT_GT(strlen(szDesc), 0u);
    // CPUID brand strings may be padded with blanks, so both ends must come back trimmed.
    EXPECT_NE(szDesc[0], ' ');
    EXPECT_NE(szDesc[strlen(szDesc) - 1], ' ');

    /* /proc/cpuinfo's model name is the same brand string. */
    std::ifstream CpuInfo("/proc/cpuinfo");
    // Only the first "model name" line is compared. Where /proc/cpuinfo has none, the loop ends
    // without a check.
    for (std::string strLine; std::getline(CpuInfo, strLine);)
        if (strLine.rfind("model name", 0) == 0)
        {
            std::string strModel = strLine.substr(strLine.find(':') + 1);
            strModel.erase(0, strModel.find_first_not_of(' '));
            strModel.erase(strModel.find_last_not_of(' ') + 1);
            EXPECT_EQ(strModel, szDesc);
            break;
        }

    char szSame[64];
    // Processor 0 may be offline, so the expected status follows its online state.
    EXPECT_EQ(RTMpGetDescription(0, szSame, sizeof(szSame)), RTMpIsCpuOnline(0) ? VINF_SUCCESS : VERR_CPU_OFFLINE);
    // The exact fit: a text of 10 characters needs 11 bytes with its terminator, and the call
    // below with 10 must overflow.
    EXPECT_EQ(RTMpGetDescription(NIL_RTCPUID, szSame, strlen(szDesc) + 1), VINF_SUCCESS);
    EXPECT_STREQ(szSame, szDesc);
    EXPECT_EQ(RTMpGetDescription(NIL_RTCPUID, szSame, strlen(szDesc)), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTMpGetDescription(NIL_RTCPUID, szSame, 1), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTMpGetDescription(64, szSame, sizeof(szSame)), VERR_CPU_NOT_FOUND);
    RTCPUID const cCpus = RTMpGetCount();
    // With 64 processors this would only repeat the check above.
    if (cCpus < 64)
    {
        EXPECT_EQ(RTMpGetDescription(cCpus, szSame, sizeof(szSame)), VERR_CPU_NOT_FOUND);
    }
}

TEST(MpSystem, InsideVmFollowsTheHypervisorFlag)
{
    bool fHypervisor = false;
    std::ifstream CpuInfo("/proc/cpuinfo");
    // The match is tied to the start of the line, so a "vmx flags" line is passed over.
    for (std::string strLine; std::getline(CpuInfo, strLine);)
        if (strLine.rfind("flags", 0) == 0)
        {
            // The added blank lets the flag match as a whole word even when it is the last on the
            // line.
            fHypervisor = (strLine + " ").find(" hypervisor ") != std::string::npos;
            break;
        }
    EXPECT_EQ(RTSystemIsInsideVM(), fHypervisor);
}

TEST(MpLdr, SystemSymbols)
{
    EXPECT_EQ(RTLdrGetSystemSymbol("kernel32.dll", "GetLogicalProcessorInformation"),
              (void *)&GetLogicalProcessorInformation);
    EXPECT_EQ(RTLdrGetSystemSymbol("KERNEL32.DLL", "GetSystemInfo"), (void *)&GetSystemInfo);
    // Each row must give null: exports that can't be found, a library outside the system
    // directory, and empty or null names.
    struct { const char *pszModule; const char *pszSymbol; } const aMissing[] =
    {
        { "kernel32.dll", "GetLogicalProcessorInformationEx" }, { "ntdll.dll", "NoSuchExport" },
        { "wintrust.dll", "WinVerifyTrust" }, { "libz.so.1", "zlibVersion" },       /* system directory only */
        { "", "x" }, { nullptr, "x" }, { "kernel32.dll", nullptr },
    };
    // The "(null)" texts keep a null pointer out of the failure message, since streaming one as a
    // string is undefined.
    for (auto const &Case : aMissing)
        EXPECT_EQ(RTLdrGetSystemSymbol(Case.pszModule, Case.pszSymbol), nullptr)
            << (Case.pszModule ? Case.pszModule : "(null)") << "!" << (Case.pszSymbol ? Case.pszSymbol : "(null)");
}
