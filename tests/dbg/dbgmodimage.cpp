/*
 * Debug modules from executable images: small PE DLLs built with mingw-w64
 * (stripped, with a CodeView record naming a PDB written by the linker,
 * with a build-id record naming no file), the
 * separate-file search they lead to (seen through the configuration's
 * log), DWARF read from an ELF object itself (the PE interpreter reports
 * no DWARF sections), files that are no images handed
 * to the debug readers, the export module made when no debug reader
 * accepts anything (named exports, "Ordinal%u" for
 * nameless ones, image-relative offsets from the lowest link address),
 * deferred PE modules and their size check, and the Mach-O creator's
 * arguments and bundle searches.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/uuid.h>

#include "internal/dbgmod.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

/** The test images, built once. */
class DbgModImageEnv : public ::testing::Environment
{
public:
    static std::string s_strDir;
    static std::string s_strSkip;

    void SetUp() override
    {
        char szTemplate[] = "/tmp/dbgmodimage-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        std::ofstream(s_strDir + "/img.c")
            << "__declspec(dllexport) int add(int a, int b) { return a + b; }\n"
               "int hidden_one(int a) { return a * 3; }\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n";
        std::ofstream(s_strDir + "/img.def") << "EXPORTS\nadd\nhidden_one @7 NONAME\n";
        std::string const strCc = "cd '" + s_strDir + "' && x86_64-w64-mingw32-gcc -O1 -shared -nostdlib "
                                  "-Wl,-e,DllEntry -Wl,--image-base=0x140000000 img.c img.def ";
        if (   std::system((strCc + "-s -o stripped.dll 2>/dev/null").c_str()) != 0
            || std::system((strCc + "-Wl,--pdb=foo.pdb -o pdbimg.dll 2>/dev/null").c_str()) != 0
            || std::system((strCc + "-s -Wl,--build-id -o bid.dll 2>/dev/null").c_str()) != 0
            || std::system(("cd '" + s_strDir + "' && printf 'int hidden_one(int a) { return a * 3; }\\n"
                            "int add(int a, int b) { return a + b; }\\n' > elf.c && gcc -g -O0 -c -o dwarf.o elf.c "
                            "2>/dev/null").c_str()) != 0)
            s_strSkip = "the mingw-w64 C compiler is needed for the PE test images";
        mkdir((s_strDir + "/cwd").c_str(), 0755);
    }

    void TearDown() override
    {
        if (!s_strDir.empty())
            (void)!std::system(("rm -rf '" + s_strDir + "'").c_str());
    }

    static std::string path(const std::string &strName) { return s_strDir + "/" + strName; }
};
std::string DbgModImageEnv::s_strDir;
std::string DbgModImageEnv::s_strSkip;
::testing::Environment * const g_pDbgModImageEnv = ::testing::AddGlobalTestEnvironment(new DbgModImageEnv);

#define SKIP_IF_NO_IMAGES() \
    do { if (!DbgModImageEnv::s_strSkip.empty()) GTEST_SKIP() << DbgModImageEnv::s_strSkip; } while (0)

DECLCALLBACK(void) collectLog(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszMsg, void *pvUser)
{
    RT_NOREF(hDbgCfg, iLevel);
    ((std::vector<std::string> *)pvUser)->push_back(pszMsg);
}

/** Whether a log line starts with the text. */
bool logHas(const std::vector<std::string> &vecLog, const std::string &strStart)
{
    for (auto const &str : vecLog)
        if (str.compare(0, strStart.size(), strStart) == 0)
            return true;
    return false;
}

/** Whether a log line contains the text. */
bool logContains(const std::vector<std::string> &vecLog, const std::string &strPart)
{
    for (auto const &str : vecLog)
        if (str.find(strPart) != std::string::npos)
            return true;
    return false;
}

/** The RVA of an export, read from the image itself. */
RTLDRADDR exportRva(const std::string &strImage, const char *pszName, uint32_t iOrdinal = UINT32_MAX)
{
    RTLDRMOD hLdrMod = NIL_RTLDRMOD;
    EXPECT_EQ(RTLdrOpen(strImage.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod), VINF_SUCCESS);
    RTLDRADDR uValue = NIL_RTLDRADDR;
    EXPECT_EQ(RTLdrGetSymbolEx(hLdrMod, NULL, 0, iOrdinal, pszName, &uValue), VINF_SUCCESS);
    RTLdrClose(hLdrMod);
    return uValue;
}

/** Image size of a file as the image loader sees it. */
uint32_t imageSize(const std::string &strImage)
{
    RTLDRMOD hLdrMod = NIL_RTLDRMOD;
    EXPECT_EQ(RTLdrOpen(strImage.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod), VINF_SUCCESS);
    size_t cb = RTLdrSize(hLdrMod);
    RTLdrClose(hLdrMod);
    return (uint32_t)cb;
}

/** Checks that an export sits at its RVA in the module. */
void expectExportAt(RTDBGMOD hMod, const char *pszSymbol, RTLDRADDR uRva)
{
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByName(hMod, pszSymbol, &Sym), VINF_SUCCESS) << pszSymbol;
    uint64_t offSeg = 0;
    uint32_t const iSeg = RTDbgModRvaToSegOff(hMod, uRva, &offSeg);
    EXPECT_EQ(Sym.iSeg, iSeg) << pszSymbol;
    EXPECT_EQ(Sym.offSeg, offSeg) << pszSymbol;
}


class DbgModImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szOldCwd, sizeof(m_szOldCwd)), nullptr);
        if (!DbgModImageEnv::s_strDir.empty())
        {
            ASSERT_EQ(chdir(DbgModImageEnv::path("cwd").c_str()), 0);
        }
        ASSERT_EQ(RTDbgCfgCreate(&m_hCfg, NULL, false), VINF_SUCCESS);
        ASSERT_EQ(RTDbgCfgSetLogCallback(m_hCfg, collectLog, &m_vecLog), VINF_SUCCESS);
    }

    void TearDown() override
    {
        RTDbgModRelease(m_hMod);
        RTDbgCfgRelease(m_hCfg);
        EXPECT_EQ(chdir(m_szOldCwd), 0);
    }

    char                     m_szOldCwd[4096];
    RTDBGCFG                 m_hCfg = NIL_RTDBGCFG;
    RTDBGMOD                 m_hMod = NIL_RTDBGMOD;
    std::vector<std::string> m_vecLog;
};


TEST_F(DbgModImageTest, ArgumentChecks)
{
    RTDBGMOD hMod = (RTDBGMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod, "x.dll", NULL, RTLDRARCH_INVALID, NIL_RTDBGCFG), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod, "x.dll", NULL, (RTLDRARCH)5, NIL_RTDBGCFG), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromImage(NULL, "x.dll", NULL, RTLDRARCH_WHATEVER, NIL_RTDBGCFG), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod, NULL, NULL, RTLDRARCH_WHATEVER, NIL_RTDBGCFG), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod, "", NULL, RTLDRARCH_WHATEVER, NIL_RTDBGCFG), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod, "x.dll", (const char *)(uintptr_t)8, RTLDRARCH_WHATEVER, NIL_RTDBGCFG),
              VERR_INVALID_POINTER);

    EXPECT_EQ(RTDbgModCreateFromPeImage(&hMod, "x.dll", NULL, (RTLDRMOD)&m_vecLog, 0, 0, NIL_RTDBGCFG),
              VERR_INVALID_HANDLE);
    EXPECT_EQ(RTDbgModCreateFromPeImage(&hMod, "", NULL, NIL_RTLDRMOD, 0, 0, NIL_RTDBGCFG), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromPeImage(&hMod, "x.dll", NULL, NIL_RTLDRMOD, 0, 0, (RTDBGCFG)&m_vecLog),
              VERR_INVALID_HANDLE);

    RTDBGSEGDESC aSegs[3] = {};
    static const RTUUID s_Uuid = {};
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0x1000, 3, aSegs, NULL, NIL_RTDBGCFG, 0),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0, 1024, aSegs, NULL, NIL_RTDBGCFG, 0),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0, 3, (PCRTDBGSEGDESC)(uintptr_t)8,
                                           NULL, NIL_RTDBGCFG, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0, 0, NULL, NULL, NIL_RTDBGCFG, 0),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0x1000, 0, NULL,
                                           (PCRTUUID)(uintptr_t)8, NIL_RTDBGCFG, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&hMod, "x", NULL, RTLDRARCH_AMD64, 0x1000, 0, NULL, &s_Uuid,
                                           NIL_RTDBGCFG, 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
}


TEST_F(DbgModImageTest, FilesThatAreNoImagesGoToTheDebugReaders)
{
    SKIP_IF_NO_IMAGES();
    /* A symbol map: the nm reader takes it as the module's debug file. */
    std::string const strMap = DbgModImageEnv::path("syms.map");
    std::ofstream(strMap) << "0000000000001100 T main\n0000000000001200 t helper\n";
    ASSERT_EQ(RTDbgModCreateFromImage(&m_hMod, strMap.c_str(), NULL, RTLDRARCH_WHATEVER, m_hCfg), VINF_SUCCESS);
    EXPECT_STREQ(RTDbgModDebugFile(m_hMod), strMap.c_str());
    EXPECT_STREQ(m_hMod->pDbgVt->pszName, "nm");
    EXPECT_EQ(m_hMod->pImgVt, nullptr);
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "helper", &Sym), VINF_SUCCESS);

    /* Neither an image nor anything a reader knows. */
    RTDBGMOD hMod2 = (RTDBGMOD)(uintptr_t)0x1234;
    std::string const strJunk = DbgModImageEnv::path("junk.bin");
    std::ofstream(strJunk) << "\x01\x02 not an image, not a map\n";
    EXPECT_EQ(RTDbgModCreateFromImage(&hMod2, strJunk.c_str(), NULL, RTLDRARCH_WHATEVER, m_hCfg),
              VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(hMod2, NIL_RTDBGMOD);
}


TEST_F(DbgModImageTest, DwarfInsideTheImage)
{
    SKIP_IF_NO_IMAGES();
    /* An ELF object built with -g: the DWARF reader reads the image's own sections. */
    std::string const strDll = DbgModImageEnv::path("dwarf.o");
    ASSERT_EQ(RTDbgModCreateFromImage(&m_hMod, strDll.c_str(), NULL, RTLDRARCH_WHATEVER, m_hCfg), VINF_SUCCESS);
    EXPECT_FALSE(RTDbgModIsExports(m_hMod));
    EXPECT_STREQ(m_hMod->pDbgVt->pszName, "dwarf");
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "hidden_one", &Sym), VINF_SUCCESS);   /* not exported */
}


TEST_F(DbgModImageTest, ExportModuleOfAStrippedImage)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("stripped.dll");
    ASSERT_EQ(RTDbgModCreateFromImage(&m_hMod, strDll.c_str(), NULL, RTLDRARCH_WHATEVER, m_hCfg), VINF_SUCCESS);
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
    EXPECT_FALSE(RTDbgModIsDeferred(m_hMod));
    EXPECT_STREQ(RTDbgModName(m_hMod), "stripped.dll");
    EXPECT_STREQ(RTDbgModImageFile(m_hMod), strDll.c_str());
    EXPECT_EQ(RTDbgModDebugFile(m_hMod), nullptr);
    EXPECT_GE(RTDbgModSegmentCount(m_hMod), 2u);
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 2u);

    /* Offsets are image-relative: value less the lowest link address 0x140000000. */
    expectExportAt(m_hMod, "add", exportRva(strDll, "add"));
    expectExportAt(m_hMod, "Ordinal7", exportRva(strDll, NULL, 7));
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(m_hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_EQ(Seg.uRva, 0u);

    /* No debug-directory record: nothing was looked for. */
    EXPECT_FALSE(logHas(m_vecLog, "Looking for"));

    /* The module name can be given; it is kept in lower case. */
    RTDBGMOD hMod2 = NIL_RTDBGMOD;
    ASSERT_EQ(RTDbgModCreateFromImage(&hMod2, strDll.c_str(), "MyMod.DLL", RTLDRARCH_AMD64, NIL_RTDBGCFG),
              VINF_SUCCESS);
    EXPECT_STREQ(RTDbgModName(hMod2), "mymod.dll");
    EXPECT_EQ(RTDbgModRelease(hMod2), 0u);
}


TEST_F(DbgModImageTest, NamedPdbIsSearchedThenExportsUsed)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("pdbimg.dll");
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, DbgModImageEnv::s_strDir.c_str()),
              VINF_SUCCESS);
    ASSERT_EQ(RTDbgModCreateFromImage(&m_hMod, strDll.c_str(), NULL, RTLDRARCH_WHATEVER, m_hCfg), VINF_SUCCESS);

    /* The linker's PDB is found on the search path; no reader here takes it (the DbgHelp reader finds
       no dbghelp.dll), so the exports are used. */
    EXPECT_TRUE(logHas(m_vecLog, "Looking for 'foo.pdb' w/ cache subdir '"));
    EXPECT_TRUE(logHas(m_vecLog, "Trying '" + DbgModImageEnv::path("foo.pdb") + "'...")) << m_vecLog.size();
    EXPECT_TRUE(logContains(m_vecLog, " opening '" + DbgModImageEnv::path("foo.pdb") + "'."));   /* refused */
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
    EXPECT_EQ(RTDbgModDebugFile(m_hMod), nullptr);
    expectExportAt(m_hMod, "add", exportRva(strDll, "add"));
}


TEST_F(DbgModImageTest, UnnamedPdbRecordUsesTheModuleName)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("bid.dll");
    ASSERT_EQ(RTDbgModCreateFromImage(&m_hMod, strDll.c_str(), "Bid.Dll", RTLDRARCH_WHATEVER, m_hCfg), VINF_SUCCESS);
    EXPECT_TRUE(logHas(m_vecLog, "Looking for 'bid.pdb' w/ cache subdir '"));
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
}


TEST_F(DbgModImageTest, DeferredPeModuleLoadsOnFirstUse)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("stripped.dll");
    uint32_t const cbImage = imageSize(strDll);
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "deferred"), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModCreateFromPeImage(&m_hMod, strDll.c_str(), NULL, NIL_RTLDRMOD, cbImage, 0x12345678, m_hCfg),
              VINF_SUCCESS);
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));
    EXPECT_EQ(RTDbgModImageSize(m_hMod), cbImage);
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));
    EXPECT_TRUE(m_vecLog.empty());

    /* The first query searches for the image (by its rooted name) and builds the export module. */
    expectExportAt(m_hMod, "add", exportRva(strDll, "add"));
    EXPECT_FALSE(RTDbgModIsDeferred(m_hMod));
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
    EXPECT_TRUE(logHas(m_vecLog, "Looking for '" + strDll + "' w/ cache subdir '12345678"));
    EXPECT_TRUE(logHas(m_vecLog, "Found '" + strDll + "'."));
}


TEST_F(DbgModImageTest, DeferredPeModuleOfTheWrongSize)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("stripped.dll");
    uint32_t const cbImage = imageSize(strDll) + 0x1000;
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "deferred"), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModCreateFromPeImage(&m_hMod, strDll.c_str(), NULL, NIL_RTLDRMOD, cbImage, 1, m_hCfg),
              VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 2u);               /* the placeholders */
    EXPECT_TRUE(logHas(m_vecLog, "Error VERR_DBG_FILE_MISMATCH opening '" + strDll + "'."));
    EXPECT_TRUE(RTDbgModIsDeferred(m_hMod));
    EXPECT_FALSE(RTDbgModIsExports(m_hMod));
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "add", &Sym), VERR_SYMBOL_NOT_FOUND);

    /* Loading at once fails the creation with the search's status. */
    RTDBGMOD hMod2 = (RTDBGMOD)(uintptr_t)0x1234;
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "0"), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModCreateFromPeImage(&hMod2, strDll.c_str(), NULL, NIL_RTLDRMOD, cbImage, 1, m_hCfg),
              VERR_DBG_FILE_MISMATCH);
    EXPECT_EQ(hMod2, NIL_RTDBGMOD);
}


TEST_F(DbgModImageTest, PeModuleOverAnOpenImage)
{
    SKIP_IF_NO_IMAGES();
    std::string const strDll = DbgModImageEnv::path("stripped.dll");
    RTLDRMOD hLdrMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpen(strDll.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModCreateFromPeImage(&m_hMod, strDll.c_str(), NULL, hLdrMod, 0, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
    expectExportAt(m_hMod, "add", exportRva(strDll, "add"));

    /* Deferred over an open image: only the debug side waits. */
    ASSERT_EQ(RTLdrOpen(strDll.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod), VINF_SUCCESS);
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "deferred"), VINF_SUCCESS);
    RTDBGMOD hMod2 = NIL_RTDBGMOD;
    ASSERT_EQ(RTDbgModCreateFromPeImage(&hMod2, strDll.c_str(), NULL, hLdrMod, 0, 0, m_hCfg), VINF_SUCCESS);
    EXPECT_TRUE(RTDbgModIsDeferred(hMod2));
    EXPECT_STREQ(hMod2->pImgVt->pszName, "RTLdr");
    EXPECT_EQ(RTDbgModSymbolCount(hMod2), 2u);
    EXPECT_FALSE(RTDbgModIsDeferred(hMod2));
    EXPECT_EQ(RTDbgModRelease(hMod2), 0u);
}


TEST_F(DbgModImageTest, MachOBundleSearches)
{
    SKIP_IF_NO_IMAGES();
    /* No Mach-O reader here: a PE image stands in for the files found in bundles. */
    std::string const strBundles = DbgModImageEnv::path("bundles");
    std::string const strDsym = strBundles + "/foo.dSYM/Contents/Resources/DWARF";
    std::string const strApp  = strBundles + "/foo.app/Contents/Resources/DWARF";
    ASSERT_EQ(std::system(("mkdir -p '" + strDsym + "' '" + strApp + "' && cp '" + DbgModImageEnv::path("stripped.dll")
                           + "' '" + strDsym + "/foo' && cp '" + DbgModImageEnv::path("stripped.dll") + "' '"
                           + strApp + "/foo'").c_str()), 0);
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_PATH, RTDBGCFGOP_SET, strBundles.c_str()), VINF_SUCCESS);

    /* With a UUID the image must carry the same one: a PE image has none. */
    RTUUID Uuid;
    ASSERT_EQ(RTUuidFromStr(&Uuid, "a1b2c3d4-0001-0002-0003-0123456789ab"), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModCreateFromMachOImage(&m_hMod, "foo", NULL, RTLDRARCH_AMD64, 0x1000, 0, NULL, &Uuid, m_hCfg, 1),
              VERR_DBG_FILE_MISMATCH);
    EXPECT_TRUE(logHas(m_vecLog, "Error VERR_DBG_FILE_MISMATCH opening '" + strDsym + "/foo'."));

    /* Without one: the dSYM file finds no DWARF reader, the image in the image bundle becomes an export module. */
    m_vecLog.clear();
    ASSERT_EQ(RTDbgModCreateFromMachOImage(&m_hMod, "foo", NULL, RTLDRARCH_AMD64, 0x1000, 0, NULL, NULL, m_hCfg, 1),
              VINF_SUCCESS);
    EXPECT_TRUE(logHas(m_vecLog, "Found '" + strApp + "/foo'."));
    EXPECT_TRUE(RTDbgModIsExports(m_hMod));
    EXPECT_STREQ(RTDbgModImageFileUsed(m_hMod), (strApp + "/foo").c_str());

    /* Deferred (no flag 1): returned at once, searched on first use. */
    RTDBGMOD hMod2 = NIL_RTDBGMOD;
    ASSERT_EQ(RTDbgCfgChangeString(m_hCfg, RTDBGCFGPROP_FLAGS, RTDBGCFGOP_SET, "deferred"), VINF_SUCCESS);
    m_vecLog.clear();
    ASSERT_EQ(RTDbgModCreateFromMachOImage(&hMod2, "foo", NULL, RTLDRARCH_AMD64, 0x1000, 0, NULL, NULL, m_hCfg, 0),
              VINF_SUCCESS);
    EXPECT_TRUE(RTDbgModIsDeferred(hMod2));
    EXPECT_TRUE(m_vecLog.empty());
    EXPECT_EQ(RTDbgModImageSize(hMod2), 0x1000u);
    EXPECT_EQ(RTDbgModSymbolCount(hMod2), 2u);
    EXPECT_FALSE(RTDbgModIsDeferred(hMod2));
    EXPECT_EQ(RTDbgModRelease(hMod2), 0u);
}

} /* namespace */
