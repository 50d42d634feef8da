/*
 * System information: the operating-system texts for each kind of Windows
 * (version records given to the start-up globals directly), the buffer
 * rules, the DMI strings where COM is absent, the memory figures against
 * sysinfo(2), and the shut-down request, which the platform always refuses.
 */
#include <nelk/system.h>

#include <nelk/err.h>
#include <nelk/initterm.h>

#include "internal/initterm-win.h"

#include <platform/faultinject.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>

// Steers what the system queries see and compares their answers with fixed texts, status codes or
// the machine's own figures. VersionRecord replaces the start-up globals for as long as it lives,
// and queryOsInfo then reads one text from them. platFaultInject makes a named platform call fail,
// and platFaultReset follows each use so that the fault does not reach later checks. The function
// declared here is called directly, because the rounding of the shut-down delay does not show in
// the refused requests.
DECLHIDDEN(DWORD) rtSystemWinShutdownTimeout(RTMSINTERVAL cMsDelay) RT_NOEXCEPT;

namespace
{

/** Puts a version record in place of the one start-up saved, and back afterwards. */
class VersionRecord
{
public:
    VersionRecord(DWORD uMajor, DWORD uMinor, DWORD uBuild, DWORD uPlatformId, BYTE bProductType,
                  WORD fSuiteMask = 0, WORD uSpMajor = 0, WORD uSpMinor = 0, const char16_t *pwszCsd = u"")
        : m_SavedInfo(g_WinOsInfoEx), m_enmSavedKind(g_enmWinVer)
    {
        OSVERSIONINFOEXW Info;
        // Zeroing also ends the service pack text: the loop below copies at most 127 of the 128
        // characters and writes no terminator.
        memset(&Info, 0, sizeof(Info));
        // A size of 0 would mark the record as not filled in, and the queries would fail with
        // VERR_WRONG_ORDER.
        Info.dwOSVersionInfoSize = sizeof(Info);
        Info.dwMajorVersion      = uMajor;
        Info.dwMinorVersion      = uMinor;
        Info.dwBuildNumber       = uBuild;
        Info.dwPlatformId        = uPlatformId;
        Info.wProductType        = bProductType;
        Info.wSuiteMask          = fSuiteMask;
        Info.wServicePackMajor   = uSpMajor;
        Info.wServicePackMinor   = uSpMinor;
        for (size_t i = 0; pwszCsd[i] && i < 127; i++)
            Info.szCSDVersion[i] = pwszCsd[i];
        g_WinOsInfoEx = Info;
        // The kind is worked out from the same record, so the two globals cannot contradict each
        // other.
        g_enmWinVer   = rtR3WinOsTypeFromVersion(&Info);
    }
    ~VersionRecord()
    {
        // Done in the destructor so that the real record returns even when an assertion leaves the
        // test early.
        g_WinOsInfoEx = m_SavedInfo;
        g_enmWinVer   = m_enmSavedKind;
    }

private:
    OSVERSIONINFOEXW m_SavedInfo;
    RTWINOSKIND      m_enmSavedKind;
};

// Returns one text. Without prc a failure is reported as a test failure here; with it the caller
// gets the status to judge.
std::string queryOsInfo(RTSYSOSINFO enmInfo, int *prc = nullptr)
{
    char szBuf[256];
    // The filler keeps a buffer that was never written from passing for an empty text.
    memset(szBuf, 'X', sizeof(szBuf));
    int rc = RTSystemQueryOSInfo(enmInfo, szBuf, sizeof(szBuf));
    if (prc)
        *prc = rc;
    else
        EXPECT_EQ(rc, VINF_SUCCESS);
    return szBuf;
}

} /* namespace */

TEST(SystemOsInfo, TextsByWindowsKind)
{
    // Start-up comes first, so that each VersionRecord saves and restores a filled-in record.
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    static const struct
    {
        // The platform id picks the family: 1 gives the Windows 95 line, 2 the NT line, and 3 ends
        // up as "Unknown 3 v5.0". A version without a name keeps its numbers, as in "Unknown NT
        // v11.0".
        DWORD uMajor, uMinor, uBuild, uPlatformId;
        // Tells desktop from server where the version is the same: 6.0 is Windows Vista with 1 and
        // Windows 2008 with 3.
        BYTE bProductType;
        // Suite bit 0x200 turns 5.1 into Home instead of Professional. Service pack numbers win
        // over the text: 2 and 1 give "2.1", while 2 and 0 give just "2".
        WORD fSuiteMask, uSpMajor, uSpMinor;
        // Used when both numbers are 0, with blanks cut from the end only: " A " becomes " A".
        // Some old builds get "1" without any text, such as 4.0.1000.
        const char16_t *pwszCsd;
        const char *pszProduct, *pszRelease, *pszServicePack;
    } s_aCases[] =
    {
        { 4, 0,  950,   1, 1, 0,     0, 0, u"",                  "Windows 95",                  "4.0.950",    ""  },
        { 4, 0,  1000,  1, 1, 0,     0, 0, u"",                  "Windows 95 (Service Pack 1)", "4.0.1000",   "1" },
        { 4, 10, 2222,  1, 1, 0,     0, 0, u" A ",               "Windows 98 (Second Edition)", "4.10.2222",  " A" },
        { 4, 10, 2000,  1, 1, 0,     0, 0, u"",                  "Windows 98 (Service Pack 1)", "4.10.2000",  "1" },
        { 4, 90, 3000,  1, 1, 0,     0, 0, u"",                  "Windows Me",                  "4.90.3000",  ""  },
        { 5, 1,  2600,  2, 1, 0x200, 2, 0, u"Service Pack 2",    "Windows XP Home",             "5.1.2600",   "2" },
        { 5, 1,  2600,  2, 1, 0,     3, 0, u"Service Pack 3",    "Windows XP Professional",     "5.1.2600",   "3" },
        { 5, 1,  2600,  2, 3, 0,     0, 0, u"Service Pack 1a  ", "Windows XP",                  "5.1.2600",   "Service Pack 1a" },
        { 5, 2,  3790,  2, 3, 0,     2, 1, u"",                  "Windows 2003",                "5.2.3790",   "2.1" },
        { 6, 0,  6002,  2, 1, 0,     2, 0, u"",                  "Windows Vista",               "6.0.6002",   "2" },
        { 6, 0,  6002,  2, 3, 0,     0, 0, u"",                  "Windows 2008",                "6.0.6002",   ""  },
        { 6, 1,  7601,  2, 1, 0,     1, 0, u"",                  "Windows 7",                   "6.1.7601",   "1" },
        { 6, 3,  9600,  2, 1, 0,     0, 0, u"",                  "Windows 8.1",                 "6.3.9600",   ""  },
        { 10, 0, 19045, 2, 1, 0,     0, 0, u"",                  "Windows 10",                  "10.0.19045", ""  },
        { 10, 0, 14393, 2, 3, 0,     0, 0, u"",                  "Windows 2016",                "10.0.14393", ""  },
        { 11, 0, 22000, 2, 1, 0,     0, 0, u"",                  "Unknown NT v11.0",            "11.0.22000", ""  },
        { 5, 0,  2195,  3, 1, 0,     0, 0, u"",                  "Unknown 3 v5.0",              "5.0.2195",   ""  },
    };
    for (const auto &Case : s_aCases)
    {
        // Names the row in a failure message, as all rows share the same three checks.
        SCOPED_TRACE(Case.pszProduct);
        VersionRecord Record(Case.uMajor, Case.uMinor, Case.uBuild, Case.uPlatformId, Case.bProductType,
                             Case.fSuiteMask, Case.uSpMajor, Case.uSpMinor, Case.pwszCsd);
        EXPECT_EQ(queryOsInfo(RTSYSOSINFO_PRODUCT), Case.pszProduct);
        EXPECT_EQ(queryOsInfo(RTSYSOSINFO_RELEASE), Case.pszRelease);
        EXPECT_EQ(queryOsInfo(RTSYSOSINFO_SERVICE_PACK), Case.pszServicePack);
    }
}

TEST(SystemOsInfo, ReportedVersionAfterStartUp)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    /* The platform's default: Windows 10 workstation, 10.0.19045 (unless PLATFORM_WINVER says otherwise). */
    if (getenv("PLATFORM_WINVER"))
        GTEST_SKIP() << "PLATFORM_WINVER is set";
    // No VersionRecord here: this reads what start-up itself stored, so it relies on the earlier
    // tests having put that back.
    EXPECT_EQ(queryOsInfo(RTSYSOSINFO_PRODUCT), "Windows 10");
    EXPECT_EQ(queryOsInfo(RTSYSOSINFO_RELEASE), "10.0.19045");
    EXPECT_EQ(queryOsInfo(RTSYSOSINFO_SERVICE_PACK), "");
}

TEST(SystemOsInfo, BufferAndArgumentRules)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    VersionRecord Record(10, 0, 19045, 2, 1);
    char szBuf[16];

    memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_VERSION, szBuf, sizeof(szBuf)), VERR_NOT_SUPPORTED);
    // A refused query still leaves an empty string behind, not the filler.
    EXPECT_STREQ(szBuf, "");

    memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, szBuf, 0), VERR_BUFFER_OVERFLOW);
    // With a size of 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(szBuf[0], 'X');
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, szBuf, 5), VERR_BUFFER_OVERFLOW);
    // A short buffer gets what fits: 5 bytes hold four characters and the terminator.
    EXPECT_STREQ(szBuf, "Wind");
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, szBuf, 10), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "Windows 1");
    // "Windows 10" has 10 characters, so 11 bytes is the smallest size that succeeds; with 10 the
    // last character was lost.
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, szBuf, 11), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "Windows 10");

    // These two values lie just outside the valid kinds, one at each end.
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_INVALID, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_END, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, nullptr, sizeof(szBuf)), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_PRODUCT, (char *)(uintptr_t)64, sizeof(szBuf)), VERR_INVALID_POINTER);
}

TEST(SystemOsInfo, BeforeStartUpFilledTheRecord)
{
    VersionRecord Record(10, 0, 19045, 2, 1);
    // Imitates a program that has not run start-up. The guard above restores the real size
    // afterwards.
    g_WinOsInfoEx.dwOSVersionInfoSize = 0;
    char szBuf[32];
    memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTSystemQueryOSInfo(RTSYSOSINFO_RELEASE, szBuf, sizeof(szBuf)), VERR_WRONG_ORDER);
    EXPECT_STREQ(szBuf, "");
}

TEST(SystemDmi, NoComHere)
{
    char szBuf[64];
    memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_NAME, szBuf, sizeof(szBuf)), VERR_NOT_SUPPORTED);
    EXPECT_STREQ(szBuf, "");

    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_END, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_INVALID, szBuf, sizeof(szBuf)), VERR_INVALID_PARAMETER);
    // A size of 0 is an invalid parameter here, whereas the OS query reports it as a buffer
    // overflow.
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_UUID, szBuf, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_PRODUCT_UUID, nullptr, sizeof(szBuf)), VERR_INVALID_POINTER);

    /* A thread already in another COM mode goes on to the query (which finds no WMI). */
    platFaultInject("CoInitializeEx", (DWORD)RPC_E_CHANGED_MODE, 1);
    memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTSystemQueryDmiString(RTSYSDMISTR_MANUFACTURER, szBuf, sizeof(szBuf)), VERR_NOT_SUPPORTED);
    EXPECT_STREQ(szBuf, "");
    platFaultReset();
}

TEST(SystemRam, AgainstSysinfo)
{
    struct sysinfo Info;
    ASSERT_EQ(sysinfo(&Info), 0);
    uint64_t cbTotal = 0, cbAvail = 0;
    ASSERT_EQ(RTSystemQueryTotalRam(&cbTotal), VINF_SUCCESS);
    // totalram counts units of mem_unit bytes; the cast comes before the multiplication so that it
    // is done in 64 bits.
    EXPECT_EQ(cbTotal, (uint64_t)Info.totalram * Info.mem_unit);
    ASSERT_EQ(RTSystemQueryAvailableRam(&cbAvail), VINF_SUCCESS);
    EXPECT_GT(cbAvail, 0u);
    EXPECT_LE(cbAvail, cbTotal);

    /* MemAvailable of /proc/meminfo, give or take what other processes did meanwhile. */
    FILE *pFile = fopen("/proc/meminfo", "r");
    ASSERT_NE(pFile, nullptr);
    char szLine[256];
    // Stays 0 if the line is not found, and the comparison is then skipped.
    unsigned long long cKiB = 0;
    while (fgets(szLine, sizeof(szLine), pFile))
        if (sscanf(szLine, "MemAvailable: %llu kB", &cKiB) == 1)
            break;
    fclose(pFile);
    if (cKiB)
    {
        // Worked out in floating point because the difference may be negative, which would wrap
        // around in unsigned arithmetic.
        double const rDiff = (double)cbAvail - (double)cKiB * 1024;
        // The two figures are read at different moments, so a tenth of the total is allowed: 1.6
        // GiB on a machine with 16.
        EXPECT_LT(rDiff < 0 ? -rDiff : rDiff, (double)cbTotal / 10);
    }

    EXPECT_EQ(RTSystemQueryTotalRam(nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSystemQueryAvailableRam(nullptr), VERR_INVALID_POINTER);

    platFaultInject("GlobalMemoryStatusEx", ERROR_ACCESS_DENIED, 1);
    // The injected Windows error has to come back converted to the library's own status.
    EXPECT_EQ(RTSystemQueryTotalRam(&cbTotal), VERR_ACCESS_DENIED);
    platFaultReset();
}

TEST(SystemShutdown, RefusedHereWithThePrivilegeRetry)
{
    EXPECT_EQ(RTSystemShutdown(0, RTSYSTEM_SHUTDOWN_POWER_OFF, nullptr), VERR_INVALID_POINTER);
    // The message is valid here, so only the flag value 16 can be the reason for the refusal.
    EXPECT_EQ(RTSystemShutdown(0, 16, "x"), VERR_INVALID_PARAMETER);

    /* Access denied, then the privilege is enabled and the second try is refused too. */
    EXPECT_EQ(RTSystemShutdown(1000, RTSYSTEM_SHUTDOWN_HALT, "test"), VERR_ACCESS_DENIED);
    // An empty message is accepted, unlike a null one: the request gets as far as the platform's
    // refusal.
    EXPECT_EQ(RTSystemShutdown(0, RTSYSTEM_SHUTDOWN_REBOOT | RTSYSTEM_SHUTDOWN_FORCE | RTSYSTEM_SHUTDOWN_PLANNED, ""),
              VERR_ACCESS_DENIED);

    /* Without any token the first failure stands. */
    platFaultInject("OpenProcessToken", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTSystemShutdown(0, RTSYSTEM_SHUTDOWN_POWER_OFF, "x"), VERR_ACCESS_DENIED);
    platFaultReset();

    /* Another failure is converted without a retry. */
    platFaultInject("InitiateSystemShutdownW", ERROR_NOT_SUPPORTED, 1);
    // Differs from the usual access-denied result, which shows that the injected error is the one
    // reported.
    EXPECT_EQ(RTSystemShutdown(0, RTSYSTEM_SHUTDOWN_POWER_OFF, "x"), VERR_NOT_SUPPORTED);
    platFaultReset();

    /* An invalid UTF-8 message is refused before anything is asked. */
    EXPECT_EQ(RTSystemShutdown(0, 0, "\xff"), VERR_INVALID_UTF8_ENCODING);

    // Milliseconds are rounded to the nearest second, halves upwards: 1499 gives 1 and 1500 gives
    // 2. The last row guards against overflow: adding 500 to 0xffffffff in 32 bits would wrap to
    // 499 and give 0 instead of 4294967.
    static const struct { RTMSINTERVAL cMs; DWORD cSecs; } s_aTimeouts[] =
        { { 0, 0 }, { 499, 0 }, { 500, 1 }, { 1499, 1 }, { 1500, 2 }, { 0xffffffff, 4294967 } };
    for (const auto &Case : s_aTimeouts)
        EXPECT_EQ(rtSystemWinShutdownTimeout(Case.cMs), Case.cSecs) << Case.cMs;
}
