/*
 * Tests of start-up: the entry points and their flags, repeated and
 * wrong-order calls, the program path and the argument vector, the Windows
 * version and OS kind, the obtrusive settings, the support-driver flag, the
 * host-disk-cache variable and a later call racing a first one still under
 * way.  Every scenario that initialises runs in a fresh child process
 * (child.h); the parent tests below only pick scenarios and environments.
 */
#include <gtest/gtest.h>

#include "child.h"

#include <nelk/initterm.h>
#include <nelk/err.h>
#include <nelk/pathexec.h>
#include <nelk/process.h>
#include <nelk/string.h>
#include <nelk/sup.h>

#include "internal/initterm.h"
#include "internal/initterm-win.h"
#include "r3/fileio-internal.h"
#include "r3/win/process-win.h"

#include <windows.h>
#include <platform/faultinject.h>
#include <platform/wincmdline.h>
#include <platform/winversion.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

/** The executable as the platform reports it: C: and the POSIX path with backslashes. */
std::string expectedExePath(void)
{
    char szExe[4096];
    ssize_t cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    szExe[cch > 0 ? cch : 0] = '\0';
    std::string str = std::string("C:") + szExe;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    return str;
}

/** The process's arguments as started (/proc/self/cmdline). */
std::vector<std::string> procCmdLine(void)
{
    std::vector<std::string> vec;
    FILE *pFile = fopen("/proc/self/cmdline", "rb");
    std::string strArg;
    for (int ch; pFile && (ch = fgetc(pFile)) != EOF;)
    {
        if (ch)
            strArg += (char)ch;
        else
        {
            vec.push_back(strArg);
            strArg.clear();
        }
    }
    if (pFile)
        fclose(pFile);
    return vec;
}

/** The loader settings the platform recorded. */
PLATLOADERSETTINGS loaderSettings(void)
{
    PLATLOADERSETTINGS Settings;
    platLoaderSettingsQuery(&Settings);
    return Settings;
}

/** Whether kernel32 offers a function to GetProcAddress (else start-up skips that step). */
bool kernel32Exports(const char *pszName)
{
    return GetProcAddress(GetModuleHandleW(u"kernel32.dll"), pszName) != nullptr;
}

/** Checks the obtrusive settings: error mode and, where kernel32 has the functions, the DLL search path. */
void expectObtrusiveSettings(DWORD fExpectedDefaultDirs)
{
    UINT const fErrorMode = SetErrorMode(0);
    SetErrorMode(fErrorMode);
    EXPECT_EQ(fErrorMode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              (UINT)(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    PLATLOADERSETTINGS const Settings = loaderSettings();
    if (kernel32Exports("SetDllDirectoryW"))
    {
        EXPECT_EQ(Settings.cSetDllDirectoryCalls, 1u);
        EXPECT_EQ(Settings.uDllDirectoryState, 1u); /* taken out */
    }
    if (kernel32Exports("SetDefaultDllDirectories"))
    {
        EXPECT_EQ(Settings.fDefaultDllDirectories, fExpectedDefaultDirs);
    }
}

} /* anonymous namespace */


/*
 * Scenarios (each runs alone in a child process).
 */

/** A first RTR3InitExe with the run time's own vector, then repeated and wrong-order calls. */
TEST(InitChild, DISABLED_FirstAndRepeatedCalls)
{
    EXPECT_FALSE(RTR3InitIsInitialized());
    char szBuf[64];
    EXPECT_EQ(RTPathExecDir(szBuf, sizeof(szBuf)), VERR_WRONG_ORDER);

    int cArgs = __argc;
    char **papszArgs = __argv;
    ASSERT_EQ(RTR3InitExe(cArgs, &papszArgs, 0), VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsInitialized());
    EXPECT_FALSE(RTR3InitIsUnobtrusive());
    EXPECT_EQ(rtR3InitFlags(), 0u);

    /* The arguments, converted from the wide command line, are those the process was started with. */
    std::vector<std::string> const vecExpected = procCmdLine();
    ASSERT_EQ((size_t)cArgs, vecExpected.size());
    EXPECT_NE(papszArgs, __argv);
    for (int i = 0; i < cArgs; i++)
        EXPECT_STREQ(papszArgs[i], vecExpected[i].c_str()) << i;
    EXPECT_EQ(papszArgs[cArgs], nullptr);
    char **papszRecorded = nullptr;
    EXPECT_EQ(rtR3InitArgs(&papszRecorded), cArgs);
    EXPECT_EQ(papszRecorded, papszArgs);

    /* Process id, program path and its directory, start time, Windows state. */
    EXPECT_EQ(g_pidProcSelf, (RTPROCESS)getpid());
    std::string const strExe = expectedExePath();
    char szPath[4100];
    ASSERT_EQ(RTProcGetExecutablePath(szPath, sizeof(szPath)), szPath);
    EXPECT_EQ(std::string(szPath), strExe);
    EXPECT_EQ(std::string(RTProcShortName()), strExe.substr(strExe.rfind('\\') + 1));
    ASSERT_EQ(RTPathExecDir(szPath, sizeof(szPath)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strExe.substr(0, strExe.rfind('\\')));
    EXPECT_NE(g_u64ProgramStartNanoTS, 0u);
    EXPECT_EQ(g_u64ProgramStartMilliTS, g_u64ProgramStartNanoTS / 1000000);
    EXPECT_NE(g_hModKernel32, nullptr);
    EXPECT_NE(g_hModNtDll, nullptr);
    EXPECT_EQ(g_WinOsInfoEx.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(g_WinOsInfoEx.dwMajorVersion, 10u);
    EXPECT_EQ(g_WinOsInfoEx.dwBuildNumber, 19045u);
    EXPECT_EQ(g_enmWinVer, RTWINOSKIND_10);
    if (kernel32Exports("GetSystemWindowsDirectoryW") || kernel32Exports("GetWindowsDirectoryW"))
    {
        EXPECT_NE(g_pfnGetSystemWindowsDirectoryW, nullptr);
    }
    expectObtrusiveSettings(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);

    /* Later calls: the same count and variable succeed, anything else is out of order. */
    EXPECT_EQ(RTR3InitExe(cArgs, &papszArgs, 0), VINF_SUCCESS);
    int cOther = cArgs + 1;
    EXPECT_EQ(RTR3InitExe(cOther, &papszArgs, 0), VERR_WRONG_ORDER);
    char **papszOther = __argv;
    EXPECT_EQ(RTR3InitExe(cArgs, &papszOther, 0), VERR_WRONG_ORDER);
    EXPECT_EQ(papszOther, __argv);
    EXPECT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    EXPECT_EQ(RTR3InitDll(0), VINF_SUCCESS);
    EXPECT_EQ(RTR3InitEx(2, 0, 0, nullptr, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_TRUE(RTR3InitIsInitialized());

    /* Later calls merge only flags 0x01 and 0x08; a DLL call's 0x02 and a late 0x10 are not recorded. */
    EXPECT_EQ(RTR3InitExeNoArguments(RTR3INIT_FLAGS_UTF8_ARGV | RTR3INIT_FLAGS_SYSTEM32_ONLY), VINF_SUCCESS);
    EXPECT_EQ(rtR3InitFlags(), RTR3INIT_FLAGS_UTF8_ARGV);
}

/** Arguments not from the run time: converted from the current code page, or taken as UTF-8 unchanged. */
TEST(InitChild, DISABLED_CallerVectors)
{
    bool const fUtf8 = childEnv("KIVORT_TEST_UTF8_ARGV") == "1";
    static char s_szArg0[] = "prog", s_szArg1[] = "gr\xc3\xbc\xc3\x9f" "e", s_szArg2[] = "with space";
    char *apszArgs[] = { s_szArg0, s_szArg1, s_szArg2, nullptr };
    char **papszArgs = apszArgs;
    ASSERT_EQ(RTR3InitExe(3, &papszArgs, fUtf8 ? RTR3INIT_FLAGS_UTF8_ARGV : 0), VINF_SUCCESS);
    if (fUtf8)
    {
        EXPECT_EQ(papszArgs, apszArgs);
    }
    else
    {
        EXPECT_NE(papszArgs, apszArgs);
    }
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(papszArgs[i], apszArgs[i]);
    EXPECT_EQ(rtR3InitFlags(), fUtf8 ? RTR3INIT_FLAGS_UTF8_ARGV : 0u);
    EXPECT_EQ(RTR3InitExe(3, &papszArgs, 0), VINF_SUCCESS);
    char **papszOrg = apszArgs;
    EXPECT_EQ(RTR3InitExe(3, &papszOrg, 0), fUtf8 ? VINF_SUCCESS : VERR_WRONG_ORDER);
}

/** No arguments first; a later call with arguments converts and records them. */
TEST(InitChild, DISABLED_NoArgumentsThenArguments)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    EXPECT_EQ(rtR3InitArgs(nullptr), -1);

    int cArgs = __argc;
    char **papszArgs = __argv;
    ASSERT_EQ(RTR3InitExe(cArgs, &papszArgs, 0), VINF_SUCCESS);
    EXPECT_NE(papszArgs, __argv);
    EXPECT_EQ(rtR3InitArgs(nullptr), cArgs);
    std::vector<std::string> const vecExpected = procCmdLine();
    ASSERT_EQ((size_t)cArgs, vecExpected.size());
    for (int i = 0; i < cArgs; i++)
        EXPECT_STREQ(papszArgs[i], vecExpected[i].c_str());
    EXPECT_EQ(RTR3InitExe(cArgs, &papszArgs, 0), VINF_SUCCESS);
}

/** Unobtrusive first call, then a call without the flag leaves unobtrusive mode. */
TEST(InitChild, DISABLED_LeaveUnobtrusive)
{
    ASSERT_EQ(RTR3InitDll(RTR3INIT_FLAGS_UNOBTRUSIVE), VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsUnobtrusive());
    EXPECT_EQ(rtR3InitFlags(), RTR3INIT_FLAGS_DLL | RTR3INIT_FLAGS_UNOBTRUSIVE);
    EXPECT_EQ(GetErrorMode(), 0u);
    PLATLOADERSETTINGS Settings = loaderSettings();
    EXPECT_EQ(Settings.cSetDllDirectoryCalls, 0u);
    EXPECT_EQ(Settings.fDefaultDllDirectories, 0u);

    /* Still unobtrusive while later calls pass the flag. */
    ASSERT_EQ(RTR3InitDll(RTR3INIT_FLAGS_UNOBTRUSIVE), VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsUnobtrusive());

    ASSERT_EQ(RTR3InitExeNoArguments(RTR3INIT_FLAGS_SYSTEM32_ONLY), VINF_SUCCESS);
    EXPECT_FALSE(RTR3InitIsUnobtrusive());
    EXPECT_EQ(rtR3InitFlags(), RTR3INIT_FLAGS_DLL | RTR3INIT_FLAGS_SYSTEM32_ONLY);
    expectObtrusiveSettings(LOAD_LIBRARY_SEARCH_SYSTEM32);

    /* Never back. */
    ASSERT_EQ(RTR3InitDll(RTR3INIT_FLAGS_UNOBTRUSIVE), VINF_SUCCESS);
    EXPECT_FALSE(RTR3InitIsUnobtrusive());
}

/** The OS kind for the version the platform reports (PLATFORM_WINVER) and the DLL directories it leads to. */
TEST(InitChild, DISABLED_OsKind)
{
    uint32_t const fFlags = childEnv("KIVORT_TEST_SYSTEM32") == "1" ? RTR3INIT_FLAGS_SYSTEM32_ONLY : 0;
    ASSERT_EQ(RTR3InitExeNoArguments(fFlags), VINF_SUCCESS);
    EXPECT_EQ((int)g_enmWinVer, std::stoi(childEnv("KIVORT_TEST_OS_KIND")));
    if (kernel32Exports("SetDefaultDllDirectories"))
    {
        EXPECT_EQ(loaderSettings().fDefaultDllDirectories, (DWORD)std::stoul(childEnv("KIVORT_TEST_DLL_DIRS"), nullptr, 0));
    }
}

/** The version query's fall-backs: RtlGetVersion, GetVersionExW extended, then basic, then nothing. */
TEST(InitChild, DISABLED_VersionFallbacks)
{
    unsigned const cFailures = (unsigned)std::stoul(childEnv("KIVORT_TEST_VERSION_FAILURES"));
    if (cFailures >= 1)
        platFaultInject("RtlGetVersion", ERROR_NOT_SUPPORTED, 1);
    if (cFailures >= 2)
        platFaultInject("GetVersionExW", ERROR_INSUFFICIENT_BUFFER, cFailures - 1);
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    platFaultReset();
    static const DWORD s_acbExpected[] = { 284, 284, 276, 0 };
    EXPECT_EQ(g_WinOsInfoEx.dwOSVersionInfoSize, s_acbExpected[cFailures]);
    if (cFailures <= 2)
    {
        EXPECT_EQ(g_WinOsInfoEx.dwMajorVersion, 6u);
        EXPECT_EQ(g_WinOsInfoEx.dwMinorVersion, 1u);
        /* The basic record has no product type, so 6.1 counts as a server there. */
        EXPECT_EQ(g_enmWinVer, cFailures == 2 ? RTWINOSKIND_2008R2 : RTWINOSKIND_7);
    }
    else
    {
        EXPECT_EQ(g_enmWinVer, RTWINOSKIND_UNKNOWN);
    }
}

/** A first call whose Windows step fails gives the status and leaves the counter at 0. */
TEST(InitChild, DISABLED_ObtrusiveFailures)
{
    std::string const strFault = childEnv("KIVORT_TEST_FAULT");
    int const rcExpected = std::stoi(childEnv("KIVORT_TEST_RC"));
    for (size_t off = 0; off < strFault.size();)
    {
        size_t offEnd = strFault.find(',', off);
        if (offEnd == std::string::npos)
            offEnd = strFault.size();
        platFaultInject(strFault.substr(off, offEnd - off).c_str(), ERROR_ACCESS_DENIED, 1);
        off = offEnd + 1;
    }
    EXPECT_EQ(RTR3InitExeNoArguments(0), rcExpected);
    EXPECT_FALSE(RTR3InitIsInitialized());
    platFaultReset();

    /* The next call runs the body again. */
    EXPECT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsInitialized());
}

/** Program paths given by the caller: the length limit, recording on later calls, the directory part. */
TEST(InitChild, DISABLED_ProgramPath)
{
    std::string const strTooLong = "C:\\" + std::string(4065, 'x');   /* 4068 bytes */
    EXPECT_EQ(RTR3InitEx(RTR3INIT_VER_1, 0, 0, nullptr, strTooLong.c_str()), VERR_BUFFER_OVERFLOW);
    EXPECT_FALSE(RTR3InitIsInitialized());
    EXPECT_EQ(RTR3InitEx(2, 0, 0, nullptr, "C:\\x.exe"), VERR_NOT_SUPPORTED);
    EXPECT_FALSE(RTR3InitIsInitialized());

    std::string const strLongest = strTooLong.substr(0, 4067);
    ASSERT_EQ(RTR3InitEx(RTR3INIT_VER_1, 0, 0, nullptr, strLongest.c_str()), VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsInitialized());
    static char s_szPath[4100];
    ASSERT_EQ(RTProcGetExecutablePath(s_szPath, sizeof(s_szPath)), s_szPath);
    EXPECT_EQ(std::string(s_szPath), strLongest);
    EXPECT_EQ(RTProcGetExecutablePath(s_szPath, 4067), nullptr);

    /* A later call that is too long changes nothing. */
    EXPECT_EQ(RTR3InitEx(RTR3INIT_VER_1, 0, 0, nullptr, strTooLong.c_str()), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(g_cchProcExePath, 4067u);

    static const struct { const char *pszPath; const char *pszDir; const char *pszName; } s_aCases[] =
    {
        { "C:\\dir\\prog.exe",      "C:\\dir",      "prog.exe" },
        { "C:\\prog.exe",           "C:",           "prog.exe" },
        { "C:/a/b/c/tool",          "C:/a/b/c",     "tool" },
        { "relative\\name.exe",     "relative",     "name.exe" },
    };
    for (const auto &Case : s_aCases)
    {
        ASSERT_EQ(RTR3InitEx(RTR3INIT_VER_1, 0, 0, nullptr, Case.pszPath), VINF_SUCCESS) << Case.pszPath;
        EXPECT_STREQ(RTProcGetExecutablePath(s_szPath, sizeof(s_szPath)), Case.pszPath);
        EXPECT_STREQ(RTProcShortName(), Case.pszName);
        char szDir[64];
        size_t const cchDir = strlen(Case.pszDir);
        for (auto pfnGetter : { RTPathExecDir, RTPathAppPrivateNoArch, RTPathAppPrivateArch, RTPathAppPrivateArchTop,
                                RTPathSharedLibs, RTPathAppDocs })
        {
            ASSERT_EQ(pfnGetter(szDir, cchDir + 1), VINF_SUCCESS) << Case.pszPath;
            EXPECT_STREQ(szDir, Case.pszDir);
            EXPECT_EQ(pfnGetter(szDir, cchDir), VERR_BUFFER_OVERFLOW) << Case.pszPath;
        }
    }
}

/** KIVO_DISABLE_HOST_DISK_CACHE forces write-through on the writing kinds when set, non-empty and not "0". */
TEST(InitChild, DISABLED_HostDiskCache)
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    uint32_t const fExpected = childEnv("KIVORT_TEST_WRITE_THROUGH") == "1" ? (uint32_t)RTFILE_OPEN_WRITE_THROUGH : 0;
    EXPECT_EQ(g_fOpenWriteSet, fExpected);
    EXPECT_EQ(g_fOpenReadWriteSet, fExpected);
    EXPECT_EQ(g_fOpenReadSet, 0u);
    EXPECT_EQ(g_fOpenWriteMask | g_fOpenReadWriteMask | g_fOpenReadMask, 0u);
}

/** Flag 0x01 opens the support-driver session: fatal on the first call, ignored on later ones. */
TEST(InitChild, DISABLED_SupportDriver)
{
    bool const fFake = childEnv("KIVO_SUPLIB_FAKE") == "fake";
    if (!fFake)
    {
        int rc = RTR3InitExeNoArguments(RTR3INIT_FLAGS_SUPLIB);
        EXPECT_TRUE(RT_FAILURE(rc)) << rc;
        EXPECT_FALSE(RTR3InitIsInitialized());
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        EXPECT_EQ(RTR3InitExeNoArguments(RTR3INIT_FLAGS_SUPLIB), VINF_SUCCESS);
        EXPECT_EQ(rtR3InitFlags() & RTR3INIT_FLAGS_SUPLIB, RTR3INIT_FLAGS_SUPLIB);
        return;
    }
    ASSERT_EQ(RTR3InitExeNoArguments(RTR3INIT_FLAGS_SUPLIB), VINF_SUCCESS);
    EXPECT_NE(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(rtR3InitFlags(), RTR3INIT_FLAGS_SUPLIB);
}

/**
 * A later call on another thread while the first still runs (here: in the
 * 20 ms settling of the clock that a mapped information page asks for)
 * returns only when the runtime is initialised.
 */
TEST(InitChild, DISABLED_ConcurrentLaterCallWaits)
{
    std::atomic<int> rcFirst{VERR_INTERNAL_ERROR};
    std::thread First([&]() { rcFirst = RTR3InitExeNoArguments(RTR3INIT_FLAGS_SUPLIB); });
    /* Wait until the first call's body has recorded its flags: it then still has the settling sleep ahead. */
    while (!(rtR3InitFlags() & RTR3INIT_FLAGS_SUPLIB))
        std::this_thread::yield();
    int rcLater = VERR_INTERNAL_ERROR;
    std::thread Later([&]() { rcLater = RTR3InitDll(0); });
    Later.join();
    EXPECT_EQ(rcLater, VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsInitialized());
    EXPECT_NE(g_u64ProgramStartNanoTS, 0u);
    First.join();
    EXPECT_EQ(rcFirst.load(), VINF_SUCCESS);
}

/** A later call waiting for a first call that fails becomes the first and initialises. */
TEST(InitChild, DISABLED_ConcurrentLaterCallAfterFailedFirst)
{
    /* Without a driver the first call fails in SUPR3Init, after its flags are recorded. */
    std::atomic<int> rcFirst{VINF_SUCCESS};
    std::atomic<bool> fGo{false};
    int rcLater = VERR_INTERNAL_ERROR;
    std::thread First([&]() { fGo = true; rcFirst = RTR3InitExeNoArguments(RTR3INIT_FLAGS_SUPLIB); });
    while (!fGo)
        std::this_thread::yield();
    std::thread Later([&]() { rcLater = RTR3InitDll(0); });
    First.join();
    Later.join();
    /* Whichever call ran first, the later one reports success only for an initialised runtime. */
    EXPECT_EQ(rcLater, VINF_SUCCESS);
    EXPECT_TRUE(RTR3InitIsInitialized());
}


/*
 * The parent tests.
 */

TEST(Init, FirstAndRepeatedCalls)
{
    /* Arguments that need quoting on the wide command line come back unchanged. */
    EXPECT_CHILD_PASSES("FirstAndRepeatedCalls", {},
                        { "plain", "with space", "tab\there", "quote\"inside", "back\\slash\\", "\\\"", "",
                          "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80" });
}

TEST(Init, CallerVectors)
{
    EXPECT_CHILD_PASSES("CallerVectors", { { "KIVORT_TEST_UTF8_ARGV", "0" } });
    EXPECT_CHILD_PASSES("CallerVectors", { { "KIVORT_TEST_UTF8_ARGV", "1" } });
}

TEST(Init, NoArgumentsThenArguments)
{
    EXPECT_CHILD_PASSES("NoArgumentsThenArguments", {}, { "one", "two words" });
}

TEST(Init, LeaveUnobtrusive)
{
    EXPECT_CHILD_PASSES("LeaveUnobtrusive");
}

TEST(Init, OsKindOfReportedVersion)
{
    static const struct { const char *pszWinVer; const char *pszSystem32; int iKind; const char *pszDllDirs; } s_aCases[] =
    {
        { "10.0.19045 workstation",     "0", 115, "0xa00" },
        { "10.0.17763 server",          "0", 116, "0xa00" },
        { "6.1.7601 server",            "0", 110, "0xa00" },
        { "6.1.7601 workstation",       "0", 109, "0xa00" },
        { "6.0.6002 workstation",       "0", 107, "0" },      /* Vista: only with flag 0x10 */
        { "6.0.6002 workstation",       "1", 107, "0x800" },
        { "5.1.2600",                   "1", 104, "0x800" },
        { "11.0.22000 workstation",     "0", 199, "0xa00" },
        { "4.10.2222 workstation 1",    "0", 6,   "0" },      /* 98 SE: below Vista */
        { "5.0.2195 workstation 3",     "0", 0,   "0" },      /* unknown platform */
        { "garbage",                    "0", 115, "0xa00" },  /* unreadable setting: the default */
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszWinVer);
        EXPECT_CHILD_PASSES("OsKind", { { "PLATFORM_WINVER", Case.pszWinVer }, { "KIVORT_TEST_SYSTEM32", Case.pszSystem32 },
                                        { "KIVORT_TEST_OS_KIND", std::to_string(Case.iKind) },
                                        { "KIVORT_TEST_DLL_DIRS", Case.pszDllDirs } });
    }
}

TEST(Init, VersionQueryFallbacks)
{
    for (int cFailures = 0; cFailures <= 3; cFailures++)
    {
        SCOPED_TRACE(cFailures);
        EXPECT_CHILD_PASSES("VersionFallbacks", { { "PLATFORM_WINVER", "6.1.7601 workstation" },
                                                  { "KIVORT_TEST_VERSION_FAILURES", std::to_string(cFailures) } });
    }
}

TEST(Init, WindowsStepFailures)
{
    std::vector<std::pair<std::string, int>> vecCases = { { "GetModuleHandleW", VERR_INTERNAL_ERROR_2 } };
    /* The DLL search-path failures need kernel32 to offer the functions. */
    if (kernel32Exports("SetDllDirectoryW"))
        vecCases.push_back({ "SetDllDirectoryW", VERR_INTERNAL_ERROR_3 });
    if (kernel32Exports("SetDefaultDllDirectories"))
        vecCases.push_back({ "SetDefaultDllDirectories", VERR_INTERNAL_ERROR_4 });
    if (kernel32Exports("SetDllDirectoryW") && kernel32Exports("SetDefaultDllDirectories"))
        vecCases.push_back({ "SetDllDirectoryW,SetDefaultDllDirectories", VERR_INTERNAL_ERROR_3 });
    for (const auto &Case : vecCases)
    {
        SCOPED_TRACE(Case.first);
        EXPECT_CHILD_PASSES("ObtrusiveFailures", { { "KIVORT_TEST_FAULT", Case.first },
                                                   { "KIVORT_TEST_RC", std::to_string(Case.second) } });
    }
}

TEST(Init, ProgramPath)
{
    EXPECT_CHILD_PASSES("ProgramPath");
}

TEST(Init, HostDiskCacheVariable)
{
    static const struct { const char *pszValue; const char *pszWriteThrough; } s_aCases[] =
    {
        { nullptr, "0" }, { "", "0" }, { "0", "0" }, { "1", "1" }, { "00", "1" }, { "yes", "1" },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszValue ? Case.pszValue : "(unset)");
        ChildEnv Env = { { "KIVORT_TEST_WRITE_THROUGH", Case.pszWriteThrough } };
        if (Case.pszValue)
            Env.push_back({ "KIVO_DISABLE_HOST_DISK_CACHE", Case.pszValue });
        EXPECT_CHILD_PASSES("HostDiskCache", Env);
    }
}

TEST(Init, SupportDriverFlag)
{
    EXPECT_CHILD_PASSES("SupportDriver", { { "KIVO_SUPLIB_FAKE", "" } });
    EXPECT_CHILD_PASSES("SupportDriver", { { "KIVO_SUPLIB_FAKE", "fake" } });
}

TEST(Init, ConcurrentLaterCallWaitsForFirst)
{
    EXPECT_CHILD_PASSES("ConcurrentLaterCallWaits", { { "KIVO_SUPLIB_FAKE", "fake" } });
    EXPECT_CHILD_PASSES("ConcurrentLaterCallAfterFailedFirst", { { "KIVO_SUPLIB_FAKE", "" } });
}

TEST(Init, EntryPointsBeforeInit)
{
    /* Nothing in this process initialises the runtime. */
    EXPECT_FALSE(RTR3InitIsInitialized());
    EXPECT_FALSE(RTR3InitIsUnobtrusive());
    char szBuf[16];
    EXPECT_EQ(RTPathExecDir(szBuf, sizeof(szBuf)), VERR_WRONG_ORDER);
    EXPECT_EQ(RTR3InitEx(0, 0, 0, nullptr, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_FALSE(RTR3InitIsInitialized());
}
