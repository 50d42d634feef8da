/*
 * Tests of the hardened verification and loading and of the pre-init
 * hand-over: a launcher's block checked field by field against the built-in
 * installation table (counts, rows, markers, device handle rules, order),
 * the session then using the handed-over device; the verification entry
 * points; the application-directory check; the three loaders over a shared
 * object the test builds with g++ in a temporary directory.
 */
#include "sup-standin.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/ldr.h>
#include <nelk/path.h>
#include <nelk/pathexec.h>
#include <nelk/process.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

/** A launcher's pre-init block over its own copy of the installation table. */
struct LauncherBlock
{
    // Owns the text the rows point to. Assigning or growing a string here can move its buffer, so
    // whoever does that must set the row's pszFile again.
    std::vector<std::string>        aNames;
    std::vector<SUPINSTFILE>        aRows;
    // Each state gets a value of its own, so a result copied to the wrong row or from the wrong
    // table shows up in a byte comparison.
    std::vector<SUPVERIFIEDSTATE>   aFileStates;
    std::vector<SUPVERIFIEDSTATE>   aDirStates;
    // Points into the vectors above. A copy of the block would still refer to the original's rows
    // and states, so each test builds its own and passes it by reference.
    SUPPREINITDATA                  Data;

    // Builds a block that passes the check with flags 0 as it stands. A test then breaks one thing
    // in it and knows that this was the reason for a refusal. The vectors get their full size up
    // front, so the data() pointers stored at the end stay valid.
    LauncherBlock()
        : aNames(SUPLIB_INSTALL_FILES), aRows(SUPLIB_INSTALL_FILES), aFileStates(SUPLIB_INSTALL_FILES),
          aDirStates(SUPLIB_INSTALL_DIRS)
    {
        for (size_t i = 0; i < SUPLIB_INSTALL_FILES; i++)
        {
            aNames[i] = g_aSupInstallFiles[i].pszFile;
            aRows[i] = g_aSupInstallFiles[i];
            // The check has to compare the names as text, because a launcher is another image with
            // its own strings; comparing pointers would refuse this block.
            aRows[i].pszFile = aNames[i].c_str();   /* same text, other memory */
            // Row 3, for example, gets 0x1003 and the complement of 3, 0xfffffffffffffffc. Neither
            // half is zero in any row, which is what lets statesAreZero() tell a taken hand-over
            // from a refused one.
            aFileStates[i].au64[0] = 0x1000 + i;
            aFileStates[i].au64[1] = ~(uint64_t)i;
        }
        for (size_t i = 0; i < SUPLIB_INSTALL_DIRS; i++)
        {
            aDirStates[i].au64[0] = 0x2000 + i;
            aDirStates[i].au64[1] = 0x3000 + i;
        }
        std::memset(&Data, 0, sizeof(Data));
        Data.u32Magic        = SUPPREINITDATA_MAGIC;
        Data.hDevice         = (RTHCUINTPTR)g_hStandInDevice;
        // The opposite of what resetSession() leaves behind, so finding false in the session data
        // later proves that it came from the block.
        Data.fUnrestricted   = false;
        Data.cInstallFiles   = SUPLIB_INSTALL_FILES;
        Data.paInstallFiles  = aRows.data();
        Data.paVerifiedFiles = aFileStates.data();
        Data.cVerifiedDirs   = SUPLIB_INSTALL_DIRS;
        Data.paVerifiedDirs  = aDirStates.data();
        Data.u32EndMagic     = SUPPREINITDATA_MAGIC;
    }
};

// True when neither table holds a result, which is how both must look after a refused hand-over.
// One nonzero half in one entry is enough for false.
bool statesAreZero()
{
    for (SUPVERIFIEDSTATE const &rState : g_aSupVerifiedFiles)
        if (rState.au64[0] || rState.au64[1])
            return false;
    for (SUPVERIFIEDSTATE const &rState : g_aSupVerifiedDirs)
        if (rState.au64[0] || rState.au64[1])
            return false;
    return true;
}

/** The stand-in driver and a process that has not seen a hand-over yet. */
class SupPreInit : public SupStandInTest
{
protected:
    void SetUp() override
    {
        SupStandInTest::SetUp();
        // The result tables belong to the process and resetSession() does not touch them. Results
        // left by an earlier test would make the next hand-over fail with VERR_WRONG_ORDER.
        resetStates();
    }
    void TearDown() override
    {
        SupStandInTest::TearDown();
        resetStates();
    }
    static void resetStates()
    {
        std::memset(g_aSupVerifiedFiles, 0, sizeof(g_aSupVerifiedFiles));
        std::memset(g_aSupVerifiedDirs, 0, sizeof(g_aSupVerifiedDirs));
    }
};

} /* anonymous namespace */


TEST(SupInstallTable, Shape)
{
    /* Every row names a file; names are unique; the directories are the seven of the installation. */
    for (size_t i = 0; i < SUPLIB_INSTALL_FILES; i++)
    {
        ASSERT_NE(g_aSupInstallFiles[i].pszFile, nullptr);
        EXPECT_LT(g_aSupInstallFiles[i].enmDir, (uint32_t)SUPLIB_INSTALL_DIRS) << i;
        // Compares each row with those before it, so every pair is looked at once.
        for (size_t j = 0; j < i; j++)
            EXPECT_STRNE(g_aSupInstallFiles[i].pszFile, g_aSupInstallFiles[j].pszFile);
    }
    EXPECT_STREQ(g_aSupInstallFiles[0].pszFile, SUPLIB_WIN_SERVICE_IMAGE);
}


TEST_F(SupPreInit, HandOverIsTakenAndUsed)
{
    LauncherBlock Block;
    // Flags 0 mean that a device must come with the block; the next test covers the other form.
    ASSERT_EQ(supR3PreInit(&Block.Data, 0), VINF_SUCCESS);
    EXPECT_TRUE(g_supLibData.fPreInited);
    EXPECT_EQ(g_supLibData.hDevice, (RTHCUINTPTR)g_hStandInDevice);
    EXPECT_FALSE(g_supLibData.fUnrestricted);
    // Compares whole tables, so count, order and both halves of every state have to match the
    // launcher's.
    EXPECT_EQ(std::memcmp(g_aSupVerifiedFiles, Block.aFileStates.data(), sizeof(g_aSupVerifiedFiles)), 0);
    EXPECT_EQ(std::memcmp(g_aSupVerifiedDirs, Block.aDirStates.data(), sizeof(g_aSupVerifiedDirs)), 0);

    /* Once only, and the session opens on the launcher's device. */
    EXPECT_EQ(supR3PreInit(&Block.Data, 0), VERR_WRONG_ORDER);
    ASSERT_EQ(SUPR3InitEx(false, nullptr), VINF_SUCCESS);
    // No open was recorded and the cookie exchange is the one request, so the session neither
    // opened the device a second time nor asked for the functions or the page mapping.
    EXPECT_TRUE(m_Drv.aOpens.empty());
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(m_Drv.aRequests[0].uCode, SUP_IOCTL_COOKIE);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}


TEST_F(SupPreInit, NoDeviceHandedOver)
{
    LauncherBlock Block;
    // The zero handle and the flag belong together. BadBlocks shows that either one without the
    // other is refused.
    Block.Data.hDevice = 0;
    ASSERT_EQ(supR3PreInit(&Block.Data, SUPPREINIT_F_DONT_OPEN_DEV), VINF_SUCCESS);
    // Without a device the session does not count as pre-initialised, yet the verification results
    // are taken over all the same.
    EXPECT_FALSE(g_supLibData.fPreInited);
    EXPECT_EQ(g_supLibData.hDevice, SUPLIB_DEVICE_NONE);
    EXPECT_FALSE(statesAreZero());
    /* The results are in: a second hand-over is refused. */
    EXPECT_EQ(supR3PreInit(&Block.Data, SUPPREINIT_F_DONT_OPEN_DEV), VERR_WRONG_ORDER);
    /* The session opens the device itself. */
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    // One recorded open shows that the device came from ntCreateFile this time and not from the
    // block.
    EXPECT_EQ(m_Drv.aOpens.size(), 1u);
}


TEST_F(SupPreInit, BadBlocks)
{
    // One deviation per case. The counts lie on either side of 44 files and below seven
    // directories, and the altered rows include the first (0) and the last (43), so a comparison
    // that stops early would be noticed. The "name" case flips bit 0x20 of the last character in
    // place, which for a letter changes only its case and keeps the length and the pointer. The
    // "longer name" case may move the string and therefore sets pszFile again.
    struct
    {
        const char *pszWhat;
        // The lambdas capture nothing, so they convert to plain function pointers; what they
        // change has to come through the reference.
        void      (*pfnBreak)(LauncherBlock &);
        uint32_t    fFlags;
        int         rc;
    } const aCases[] =
    {
        { "start marker",   [](LauncherBlock &r) { r.Data.u32Magic = 0xbeef0002; }, 0, VERR_INVALID_MAGIC },
        { "end marker",     [](LauncherBlock &r) { r.Data.u32EndMagic = 0; }, 0, VERR_INVALID_MAGIC },
        { "no device",      [](LauncherBlock &r) { r.Data.hDevice = 0; }, 0, VERR_INVALID_HANDLE },
        { "unwanted device", [](LauncherBlock &) {}, SUPPREINIT_F_DONT_OPEN_DEV, VERR_INVALID_PARAMETER },
        { "43 files",       [](LauncherBlock &r) { r.Data.cInstallFiles = 43; }, 0, VERR_VERSION_MISMATCH },
        { "45 files",       [](LauncherBlock &r) { r.Data.cInstallFiles = 45; }, 0, VERR_VERSION_MISMATCH },
        { "6 directories",  [](LauncherBlock &r) { r.Data.cVerifiedDirs = 6; }, 0, VERR_VERSION_MISMATCH },
        { "optional flag",  [](LauncherBlock &r) { r.aRows[17].fOptional = !r.aRows[17].fOptional; }, 0,
          VERR_VERSION_MISMATCH },
        { "kind",           [](LauncherBlock &r) { r.aRows[0].enmKind = SUPINSTFILE_KIND_DLL; }, 0,
          VERR_VERSION_MISMATCH },
        { "directory",      [](LauncherBlock &r) { r.aRows[43].enmDir = SUPINSTDIR_BIN; }, 0, VERR_VERSION_MISMATCH },
        { "name",           [](LauncherBlock &r) { r.aNames[30].back() ^= 0x20; }, 0, VERR_VERSION_MISMATCH },
        { "longer name",    [](LauncherBlock &r) { r.aNames[5] += "x"; r.aRows[5].pszFile = r.aNames[5].c_str(); }, 0,
          VERR_VERSION_MISMATCH },
        { "no name",        [](LauncherBlock &r) { r.aRows[2].pszFile = nullptr; }, 0, VERR_VERSION_MISMATCH },
        { "no rows",        [](LauncherBlock &r) { r.Data.paInstallFiles = nullptr; }, 0, VERR_INVALID_POINTER },
        { "no states",      [](LauncherBlock &r) { r.Data.paVerifiedDirs = nullptr; }, 0, VERR_INVALID_POINTER },
    };
    for (auto const &Case : aCases)
    {
        // A fresh block for each case keeps the breaks from adding up. The session and the tables
        // are not reset in between, so a block accepted by mistake would also make later cases
        // fail with VERR_WRONG_ORDER.
        LauncherBlock Block;
        Case.pfnBreak(Block);
        EXPECT_EQ(supR3PreInit(&Block.Data, Case.fFlags), Case.rc) << Case.pszWhat;
        // A refusal must leave nothing half done: no flag, no device and no results, whichever
        // check stopped it.
        EXPECT_FALSE(g_supLibData.fPreInited) << Case.pszWhat;
        EXPECT_EQ(g_supLibData.hDevice, SUPLIB_DEVICE_NONE) << Case.pszWhat;
        EXPECT_TRUE(statesAreZero()) << Case.pszWhat;
    }
    EXPECT_EQ(supR3PreInit(nullptr, 0), VERR_INVALID_POINTER);
    // A pointer that is not null but far too low must be turned down without being read.
    EXPECT_EQ(supR3PreInit(reinterpret_cast<PSUPPREINITDATA>(uintptr_t(0x10)), 0), VERR_INVALID_POINTER);

    /* The check alone, and after a session opened. */
    LauncherBlock Block;
    EXPECT_EQ(supR3CheckPreInitData(&Block.Data), VINF_SUCCESS);
    // The first check alone is enough to have a second one refused, although no device was taken
    // over.
    EXPECT_EQ(supR3CheckPreInitData(&Block.Data), VERR_WRONG_ORDER);
    // Clears what the check left, so that the next refusal can only be due to the open session and
    // the last expectation starts from empty tables.
    resetStates();
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(supR3PreInit(&Block.Data, 0), VERR_WRONG_ORDER);
    EXPECT_TRUE(statesAreZero());
}


TEST(SupHardened, VerificationEntryPoints)
{
    EXPECT_EQ(SUPR3HardenedVerifyInit(), VINF_SUCCESS);
    EXPECT_EQ(SUPR3HardenedVerifyTerm(), VINF_SUCCESS);
    // Asking for a file handle gives VERR_NOT_IMPLEMENTED; passing null for it gives VINF_SUCCESS.
    RTFILE hFile = NIL_RTFILE;
    EXPECT_EQ(SUPR3HardenedVerifyFile("C:\\Kivo\\KivoRT.dll", "test", &hFile), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(SUPR3HardenedVerifyFile("C:\\Kivo\\KivoRT.dll", "test", nullptr), VINF_SUCCESS);

    char szMsg[64];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    // Puts in an old error first. A successful call has to clear the flag, the status and the
    // text, so that a caller does not report a failure that is not its own.
    RTErrInfoSet(&ErrInfo, VERR_ACCESS_DENIED, "left over");
    EXPECT_EQ(SUPR3HardenedVerifyDir("C:\\Kivo", true, true, &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(ErrInfo.fFlags & RTERRINFO_FLAGS_SET, 0u);
    EXPECT_EQ(ErrInfo.rc, VINF_SUCCESS);
    EXPECT_STREQ(szMsg, "");
    // Set again because the call before emptied it; otherwise the plug-in check would pass without
    // clearing anything.
    RTErrInfoSet(&ErrInfo, VERR_ACCESS_DENIED, "left over");
    EXPECT_EQ(SUPR3HardenedVerifyPlugIn("C:\\Kivo\\plugin.dll", &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(ErrInfo.rc, VINF_SUCCESS);
    EXPECT_STREQ(szMsg, "");
    EXPECT_EQ(SUPR3HardenedVerifyDir("C:\\Kivo", false, false, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3HardenedVerifyPlugIn("C:\\Kivo\\plugin.dll", nullptr), VINF_SUCCESS);
}


TEST(SupHardened, VerifySelf)
{
    // Matching text is not enough: a separator must follow the directory. "C:\App\b" begins
    // "C:\App\bin\tool.exe", but the next character is 'i', so the answer is false. The directory
    // by itself has nothing after it and is false too, while a trailing backslash makes it true. A
    // forward slash counts as a separator, and subdirectories are inside.
    struct { const char *pszExe, *pszDir; bool fIn; } const aDirs[] =
    {
        { "C:\\App\\bin\\tool.exe",     "C:\\App\\bin", true  },
        { "C:\\App\\bin\\tool.exe",     "C:\\App\\b",   false },
        { "C:\\App\\bin/tool.exe",      "C:\\App\\bin", true  },
        { "C:\\App\\bin\\sub\\tool.exe", "C:\\App\\bin", true },
        { "C:\\App\\bin",               "C:\\App\\bin", false },
        { "C:\\App\\bin\\",             "C:\\App\\bin", true  },
        { "C:\\Other\\tool.exe",        "C:\\App\\bin", false },
    };
    for (auto const &Case : aDirs)
        EXPECT_EQ(supR3HardenedIsInAppDir(Case.pszExe, Case.pszDir), Case.fIn) << Case.pszExe << " " << Case.pszDir;

    /* This process: its own path is argv[0], from the application directory. */
    char szExe[RTPATH_MAX];
    ASSERT_NE(RTProcGetExecutablePath(szExe, sizeof(szExe)), nullptr);
    char szMsg[512];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    // With false as the second argument argv[0] is not compared, so any text passes.
    EXPECT_EQ(SUPR3HardenedVerifySelf("anything", false, &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(SUPR3HardenedVerifySelf(szExe, true, &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(SUPR3HardenedVerifySelf(szExe, true, nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3HardenedVerifySelf("C:\\elsewhere\\tool.exe", true, &ErrInfo), VERR_SUPLIB_INVALID_ARGV0_INTERNAL);
    EXPECT_EQ(ErrInfo.rc, VERR_SUPLIB_INVALID_ARGV0_INTERNAL);
    // The message quotes the given argv[0] first and the real image path second.
    EXPECT_EQ(std::string(szMsg),
              std::string("argv[0] does not match the executable image path: 'C:\\elsewhere\\tool.exe' != '") + szExe
              + "'");
    EXPECT_EQ(SUPR3HardenedVerifySelf("C:\\elsewhere\\tool.exe", true, nullptr), VERR_SUPLIB_INVALID_ARGV0_INTERNAL);
}


namespace
{

/** A shared object built once for the loader tests, as "plugin.DLL" in a temporary directory. */
class SupHardenedLdr : public testing::Test
{
protected:
    // Static because SetUpTestSuite() runs before there is a fixture object, and the tests of the
    // suite share the one build.
    static std::string s_strDir;

    static void SetUpTestSuite()
    {
        // An array rather than a pointer to a literal, since mkdtemp() writes the final name over
        // the X characters.
        char szDir[] = "/tmp/sup-ldr-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        s_strDir = szDir;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the source before g++ reads it. extern "C" keeps the symbol name unmangled, so it can be
        // looked up as "plugin_add".
        std::ofstream(s_strDir + "/plugin.cpp") << "extern \"C\" int plugin_add(int a, int b) { return a + b; }\n";
        // The suffix is in capitals because that is how the loaders append it to a name without
        // one, and file names here are case-sensitive.
        std::string const strCmd = "g++ -shared -fPIC -o '" + s_strDir + "/plugin.DLL' '" + s_strDir + "/plugin.cpp'";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        std::string const strCmd = "rm -rf '" + s_strDir + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }

    /** Loaded: the function answers; then closed. */
    static void expectWorking(RTLDRMOD hLdrMod)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(hLdrMod, NIL_RTLDRMOD);
        typedef int FNADD(int, int);
        FNADD *pfnAdd = (FNADD *)RTLdrGetFunction(hLdrMod, "plugin_add");
        ASSERT_NE(pfnAdd, nullptr);
        EXPECT_EQ(pfnAdd(2, 3), 5);
        // Closing here lets a test load the same file again without keeping the earlier handle.
        EXPECT_EQ(RTLdrClose(hLdrMod), VINF_SUCCESS);
    }
};
std::string SupHardenedLdr::s_strDir;

// Neither NIL nor a real module. Handles are set to it before a call, so finding NIL_RTLDRMOD
// after a failure proves that the loader wrote it.
RTLDRMOD const g_hBadMod = reinterpret_cast<RTLDRMOD>(uintptr_t(0x1234));

} /* anonymous namespace */


TEST_F(SupHardenedLdr, LoadByPath)
{
    RTLDRMOD hLdrMod = g_hBadMod;
    /* With and without the suffix. */
    ASSERT_EQ(SUPR3HardenedLdrLoad((s_strDir + "/plugin.DLL").c_str(), &hLdrMod, 0, nullptr), VINF_SUCCESS);
    expectWorking(hLdrMod);
    hLdrMod = g_hBadMod;
    ASSERT_EQ(SUPR3HardenedLdrLoad((s_strDir + "/plugin").c_str(), &hLdrMod, RTLDRLOAD_SAFE_SEARCH, nullptr),
              VINF_SUCCESS);
    expectWorking(hLdrMod);

    /* Only names with a path. */
    hLdrMod = g_hBadMod;
    // A bare name would leave the choice of directory to a search, so it is refused and the handle
    // is set to NIL.
    EXPECT_EQ(SUPR3HardenedLdrLoad("name.dll", &hLdrMod, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    EXPECT_EQ(SUPR3HardenedLdrLoad(nullptr, &hLdrMod, 0, nullptr), VERR_INVALID_POINTER);
    // The name has a path, which leaves the null handle pointer as the only reason to refuse.
    EXPECT_EQ(SUPR3HardenedLdrLoad("C:\\x\\name.dll", nullptr, 0, nullptr), VERR_INVALID_POINTER);

    /* The loader's failure comes through with its error information. */
    char szMsg[256];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    hLdrMod = g_hBadMod;
    int const rc = SUPR3HardenedLdrLoad((s_strDir + "/missing").c_str(), &hLdrMod, 0, &ErrInfo);
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    RTLDRMOD hDirect = NIL_RTLDRMOD;
    // Loads the name with its suffix directly and expects the same status, so the test does not
    // depend on which error the system gives for a missing file.
    EXPECT_EQ(RTLdrLoadEx((s_strDir + "/missing.DLL").c_str(), &hDirect, 0, nullptr), rc);
}


TEST_F(SupHardenedLdr, LoadFromTheApplicationDirectory)
{
    RTLDRMOD hLdrMod = g_hBadMod;
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv("KivoRT", nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    // This loader takes a plain file name: either slash or a drive colon rules it out. A null name
    // gives VERR_INVALID_PARAMETER here, where SUPR3HardenedLdrLoad gives VERR_INVALID_POINTER.
    for (const char *pszBad : { static_cast<const char *>(nullptr), "sub/name.dll", "sub\\name.dll", "C:name.dll" })
    {
        hLdrMod = g_hBadMod;
        EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv(pszBad, &hLdrMod, 0, nullptr), VERR_INVALID_PARAMETER)
            << (pszBad ? pszBad : "(null)");
        EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    }
    // One character over the longest accepted name. The length is counted before the suffix: 3074
    // characters get through below and become 3078 with ".DLL".
    std::string const str3075(3075, 'n');
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv(str3075.c_str(), &hLdrMod, 0, nullptr), VERR_INVALID_PARAMETER);

    /* Not there: the log says where it was looked for. */
    char szAppDir[RTPATH_MAX];
    ASSERT_EQ(RTPathAppPrivateArch(szAppDir, sizeof(szAppDir)), VINF_SUCCESS);
    // Starts after the refused names, so the capture covers just the three lookups that follow.
    ReleaseLogCapture Log;
    ASSERT_TRUE(Log.ok());
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv("no-such-module", &hLdrMod, 0, nullptr), VERR_FILE_NOT_FOUND);
    // A name that already has a suffix keeps it; the expected log shows no ".DLL" after ".so".
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv("no-such-module.so", &hLdrMod, 0, nullptr), VERR_FILE_NOT_FOUND);
    std::string const str3074(3074, 'n');
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv(str3074.c_str(), &hLdrMod, 0, nullptr), VERR_FILE_NOT_FOUND);
    // text() ends the capture, so it has to come after the last lookup. Comparing the whole text
    // also fixes the order of the lines and rules out extra ones.
    EXPECT_EQ(Log.text(),
              std::string("SUPR3HardenedLdrLoadAppPriv: \"") + szAppDir + "\\no-such-module.DLL\" not found\n"
              + "SUPR3HardenedLdrLoadAppPriv: \"" + szAppDir + "\\no-such-module.so\" not found\n"
              + "SUPR3HardenedLdrLoadAppPriv: \"" + szAppDir + "\\" + str3074 + ".DLL\" not found\n");
}


TEST_F(SupHardenedLdr, LoadPlugIn)
{
    RTLDRMOD hLdrMod = g_hBadMod;
    ASSERT_EQ(SUPR3HardenedLdrLoadPlugIn((s_strDir + "/plugin.DLL").c_str(), &hLdrMod, nullptr), VINF_SUCCESS);
    expectWorking(hLdrMod);

    // A plug-in needs a full path: "sub/plugin.DLL" contains a separator but is still relative,
    // and is refused like the bare name.
    for (const char *pszBad : { static_cast<const char *>(nullptr), "plugin.DLL", "sub/plugin.DLL" })
    {
        hLdrMod = g_hBadMod;
        EXPECT_EQ(SUPR3HardenedLdrLoadPlugIn(pszBad, &hLdrMod, nullptr), VERR_INVALID_PARAMETER);
        EXPECT_EQ(hLdrMod, NIL_RTLDRMOD);
    }
    // The path is the one that loaded above, so the refusal is due to the null handle pointer.
    EXPECT_EQ(SUPR3HardenedLdrLoadPlugIn((s_strDir + "/plugin.DLL").c_str(), nullptr, nullptr), VERR_INVALID_PARAMETER);
}
