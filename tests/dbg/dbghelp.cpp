/*
 * Tests of the debug interpreter over the system's debug-help library.  The
 * library does not exist here, so the first tests check that try-open fails
 * with the library's absence and leaves the module to other interpreters.
 * The others put a stand-in library where the debugging tools would be (the
 * program-files folder comes from the environment), built by the test with
 * the C compiler; it records how it is called and reports the symbols and
 * lines the test gives it in the library's own record layouts.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/strcache.h>

#include "internal/dbgmod.h"

#include <windows.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

/** The stand-in library's source: it copies the test's answers into the library's record layouts. */
const char g_szStandInSource[] = R"SRC(
#include <stdint.h>
#include <string.h>
typedef int BOOL;
typedef BOOL (*PFNSYMCB)(void *pSymInfo, uint32_t cbSymbol, void *pvUser);
typedef BOOL (*PFNLINECB)(void *pLineInfo, void *pvUser);
struct StandInSym  { uint64_t uAddr; uint32_t cb; const char *pszName; };
struct StandInLine { const uint16_t *pwszFile; uint32_t uLine; uint64_t uAddr; };
struct StandIn
{
    void (*pfnSetLastError)(uint32_t);
    /* What to answer. */
    uint32_t uInitError, uLoadError, uSymError, uLineError;
    uint64_t uModBase;
    const struct StandInSym *paSyms;  unsigned cSyms;
    const struct StandInLine *paLines; unsigned cLines;
    uint32_t fOptionsBefore;
    /* What was asked. */
    uintptr_t hInitContext; int fInitSearchPathNull; int fInvade;
    uint32_t fOptionsSet; unsigned cSetOptions;
    uint16_t wszLoadName[300]; uint64_t uLoadBase; uint32_t cbLoad; int fLoadOthersNull;
    uint64_t uEnumSymBase, uEnumLineBase; unsigned cUnloads; uint64_t uUnloadBase;
    unsigned cCleanups; uintptr_t hCleanupContext;
};
struct StandIn g_StandIn;
struct StandIn *StandInState(void) { return &g_StandIn; }
static BOOL fail(uint32_t uError) { g_StandIn.pfnSetLastError(uError); return 0; }
BOOL SymInitialize(void *hProcess, const char *pszSearchPath, BOOL fInvade)
{
    g_StandIn.hInitContext = (uintptr_t)hProcess;
    g_StandIn.fInitSearchPathNull = pszSearchPath == 0;
    g_StandIn.fInvade = fInvade;
    return g_StandIn.uInitError ? fail(g_StandIn.uInitError) : 1;
}
uint32_t SymGetOptions(void) { return g_StandIn.fOptionsBefore; }
uint32_t SymSetOptions(uint32_t fOptions) { g_StandIn.fOptionsSet = fOptions; g_StandIn.cSetOptions++; return fOptions; }
uint64_t SymLoadModuleExW(void *hProcess, void *hFile, const uint16_t *pwszImage, const uint16_t *pwszModule,
                          uint64_t uBase, uint32_t cb, void *pvData, uint32_t fFlags)
{
    (void)hProcess;
    unsigned i = 0;
    for (; pwszImage[i] && i < 299; i++)
        g_StandIn.wszLoadName[i] = pwszImage[i];
    g_StandIn.wszLoadName[i] = 0;
    g_StandIn.uLoadBase = uBase;
    g_StandIn.cbLoad = cb;
    g_StandIn.fLoadOthersNull = !hFile && !pwszModule && !pvData && !fFlags;
    if (g_StandIn.uLoadError)
        return fail(g_StandIn.uLoadError);
    return g_StandIn.uModBase;
}
BOOL SymEnumSymbols(void *hProcess, uint64_t uBase, const char *pszMask, PFNSYMCB pfn, void *pvUser)
{
    (void)hProcess; (void)pszMask;
    g_StandIn.uEnumSymBase = uBase;
    if (g_StandIn.uSymError)
        return fail(g_StandIn.uSymError);
    for (unsigned i = 0; i < g_StandIn.cSyms; i++)
    {
        uint8_t ab[84 + 2048];
        uint32_t cch = (uint32_t)strlen(g_StandIn.paSyms[i].pszName);
        memset(ab, 0, sizeof(ab));
        memcpy(&ab[56], &g_StandIn.paSyms[i].uAddr, 8);
        memcpy(&ab[76], &cch, 4);
        memcpy(&ab[84], g_StandIn.paSyms[i].pszName, cch);
        if (!pfn(ab, g_StandIn.paSyms[i].cb, pvUser))
            break;
    }
    return 1;
}
BOOL SymEnumLinesW(void *hProcess, uint64_t uBase, const uint16_t *pwszObj, const uint16_t *pwszFile, PFNLINECB pfn,
                   void *pvUser)
{
    (void)hProcess; (void)pwszObj; (void)pwszFile;
    g_StandIn.uEnumLineBase = uBase;
    if (g_StandIn.uLineError)
        return fail(g_StandIn.uLineError);
    for (unsigned i = 0; i < g_StandIn.cLines; i++)
    {
        uint8_t ab[1080];
        unsigned cwc = 0;
        memset(ab, 0, sizeof(ab));
        while (g_StandIn.paLines[i].pwszFile[cwc] && cwc < 260)
            cwc++;
        memcpy(&ab[546], g_StandIn.paLines[i].pwszFile, cwc * 2);
        memcpy(&ab[1068], &g_StandIn.paLines[i].uLine, 4);
        memcpy(&ab[1072], &g_StandIn.paLines[i].uAddr, 8);
        if (!pfn(ab, pvUser))
            return 0;
    }
    return 1;
}
BOOL SymUnloadModule64(void *hProcess, uint64_t uBase) { (void)hProcess; g_StandIn.cUnloads++; g_StandIn.uUnloadBase = uBase; return 1; }
BOOL SymCleanup(void *hProcess) { g_StandIn.cCleanups++; g_StandIn.hCleanupContext = (uintptr_t)hProcess; return 1; }
)SRC";

/** The test's view of the stand-in's state (same layout as in the source above). */
struct StandInSym  { uint64_t uAddr; uint32_t cb; const char *pszName; };
// File names are 16-bit units here and in the C source (char16_t against uint16_t), so the test
// can hand over u"" literals without conversion.
struct StandInLine { const char16_t *pwszFile; uint32_t uLine; uint64_t uAddr; };
struct StandIn
{
    // The library is compiled on its own with cc and links to nothing of the program, so it
    // reports errors through this pointer. It has to be set before an error field is made
    // non-zero, because fail() calls it without a check.
    void (*pfnSetLastError)(uint32_t);
    // Zero lets the matching call succeed; any other value makes that call return its failure
    // result after setting the value as last error.
    uint32_t uInitError, uLoadError, uSymError, uLineError;
    uint64_t uModBase;
    const StandInSym *paSyms;  unsigned cSyms;
    const StandInLine *paLines; unsigned cLines;
    uint32_t fOptionsBefore;
    // From here on the fields are written by the library, apart from the zeroing between tests,
    // and read by the test. Both declarations must keep the same order and types, since the test
    // reads the library's memory directly.
    uintptr_t hInitContext; int fInitSearchPathNull; int fInvade;
    uint32_t fOptionsSet; unsigned cSetOptions;
    // The library copies at most 299 units and then a terminator, so a longer path would arrive
    // cut rather than overrun the array.
    char16_t wszLoadName[300]; uint64_t uLoadBase; uint32_t cbLoad; int fLoadOthersNull;
    uint64_t uEnumSymBase, uEnumLineBase; unsigned cUnloads; uint64_t uUnloadBase;
    unsigned cCleanups; uintptr_t hCleanupContext;
};

// Runs inside the test program, so the error lands in the same last-error value that the program's
// own code reads.
void standInSetLastError(uint32_t uError)
{
    SetLastError(uError);
}

/** An image interpreter answering segments and an image size only. */
struct FakeImage
{
    std::vector<RTLDRSEGMENT> aSegs;
    RTLDRADDR                 cbImage = 0x5000;
};
// The callbacks of the image table get no pointer to the fixture, so they reach the current test's
// image through this global. It is set in SetUp and cleared in TearDown; the segment and size
// callbacks dereference it without a check.
FakeImage *g_pFakeImage;

DECLCALLBACK(int) fakeImgClose(PRTDBGMODINT) { return VINF_SUCCESS; }
// Hands out the segments in vector order and stops at the first failing status of the callback,
// which becomes the result. There is no loader handle behind the image, so the callback gets
// NIL_RTLDRMOD.
DECLCALLBACK(int) fakeImgEnumSegments(PRTDBGMODINT pMod, PFNRTLDRENUMSEGS pfnCallback, void *pvUser)
{
    RT_NOREF(pMod);
    for (RTLDRSEGMENT const &rSeg : g_pFakeImage->aSegs)
    {
        int rc = pfnCallback(NIL_RTLDRMOD, &rSeg, pvUser);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
DECLCALLBACK(RTLDRADDR) fakeImgImageSize(PRTDBGMODINT) { return g_pFakeImage->cbImage; }

// The entries are positional and must follow the field order of RTDBGMODIMGOPS, with the magic at
// both ends. The NULL entries are operations the fake does not offer, so a test may only lead to
// close, segment enumeration and image size.
RTDBGMODIMGOPS const g_FakeImgOps =
{
    RTDBGMODIMGOPS_MAGIC, 0, "fake", NULL, fakeImgClose, NULL, fakeImgEnumSegments, NULL, fakeImgImageSize,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, RTDBGMODIMGOPS_MAGIC
};

// Fields not named here stay zero from the memset. The name is borrowed, not copied, so it must
// outlive the segment; the callers pass literals.
RTLDRSEGMENT makeSeg(const char *pszName, RTLDRADDR uLink, RTLDRADDR uRva, RTLDRADDR cb, RTLDRADDR cbMapped)
{
    RTLDRSEGMENT Seg;
    std::memset(&Seg, 0, sizeof(Seg));
    Seg.pszName     = pszName;
    Seg.cchName     = (uint32_t)std::strlen(pszName);
    Seg.LinkAddress = uLink;
    Seg.RVA         = uRva;
    Seg.cb          = cb;
    Seg.cbMapped    = cbMapped;
    return Seg;
}

/** The program-files variables pointed somewhere (or nowhere), restored afterwards. */
class DbgHelpTest : public ::testing::Test
{
protected:
    FakeImage   m_Image;
    // NIL means there is nothing for TearDown to release. A test that releases the module as its
    // last step has to set this back to NIL, or the handle would be released twice.
    RTDBGMOD    m_hMod = NIL_RTDBGMOD;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    }
    void SetUp() override
    {
        // Both segments give the same image base when the RVA is taken from the link address:
        // 0x140000000 - 0 and 0x140001000 - 0x1000. Size and mapped size differ on purpose, so a
        // test can tell which one was used.
        g_pFakeImage = &m_Image;
        m_Image.aSegs = { makeSeg("hdr", 0x140000000, 0, 0x400, 0x1000),
                          makeSeg(".text", 0x140001000, 0x1000, 0x2000, 0x1800) };
        // With both variables gone, an installation named by the caller's environment cannot
        // answer in place of the test's choice. The reset comes after that, so that a load result
        // kept from an earlier test does not decide this one.
        RTEnvUnsetEx(RTENV_DEFAULT, "ProgramFiles(x86)");
        RTEnvUnsetEx(RTENV_DEFAULT, "ProgramFiles");
        rtDbgModDbgHelpResetForTests();
    }
    void TearDown() override
    {
        if (m_hMod != NIL_RTDBGMOD)
        {
            // A count other than zero would mean that somebody still holds a reference to the
            // module.
            EXPECT_EQ(RTDbgModRelease(m_hMod), 0u);
        }
        RTEnvUnsetEx(RTENV_DEFAULT, "ProgramFiles");
        rtDbgModDbgHelpResetForTests();
        g_pFakeImage = nullptr;
    }

    /** A module with the fake image interpreter and the debug file (either may be left out). */
    PRTDBGMODINT makeModule(const char *pszDbgFile, bool fImage = true)
    {
        // A fresh module comes with a container as its debug interpreter. The container is closed
        // through its own table before the table is replaced; after the swap nothing would lead to
        // its private data any more. The size of 0 means no initial segment, so later segments
        // come from the interpreter under test.
        EXPECT_EQ(RTDbgModCreate(&m_hMod, "mod", 0, 0), VINF_SUCCESS);
        PRTDBGMODINT pMod = m_hMod;
        pMod->pDbgVt->pfnClose(pMod);
        pMod->pDbgVt    = &g_rtDbgModVtDbgDbgHelp;
        pMod->pvDbgPriv = NULL;
        // The string is entered in the module code's own cache, which is where release hands the
        // module's strings back. A plain literal would not belong to that cache.
        if (pszDbgFile)
            pMod->pszDbgFile = RTStrCacheEnter(g_hDbgModStrCache, pszDbgFile);
        if (fImage)
            pMod->pImgVt = &g_FakeImgOps;
        return pMod;
    }
    /** The try-open; a failure leaves an empty container so the module can be released. */
    int tryOpen(PRTDBGMODINT pMod)
    {
        // The result returned is that of the try-open; the status of the replacement container is
        // only checked, so callers can compare the original failure.
        int rc = g_rtDbgModVtDbgDbgHelp.pfnTryOpen(pMod, RTLDRARCH_AMD64);
        if (RT_FAILURE(rc))
        {
            EXPECT_EQ(rtDbgModContainerCreate(pMod, 0), VINF_SUCCESS);
        }
        return rc;
    }
};

TEST_F(DbgHelpTest, RefusesWithoutDebugFileOrImageAndFailsWithoutLibrary)
{
    // The first two modules each lack one of the two inputs: the debug file, then the image. Both
    // are refused with the status that lets other interpreters have a go, before the absence of
    // the library could show.
    PRTDBGMODINT pMod = makeModule(NULL);
    EXPECT_EQ(tryOpen(pMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(RTDbgModRelease(m_hMod), 0u);
    pMod = makeModule("/tmp/x.pdb", false /*fImage*/);
    EXPECT_EQ(tryOpen(pMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(RTDbgModRelease(m_hMod), 0u);

    /* No library anywhere: the module's absence, twice (loading is not tried again). */
    pMod = makeModule("/tmp/x.pdb");
    // Called directly and not through tryOpen(), which would put a container in the module after
    // the failure. The same module can so be tried a second time in the next line.
    EXPECT_EQ(g_rtDbgModVtDbgDbgHelp.pfnTryOpen(pMod, RTLDRARCH_AMD64), RTErrConvertFromWin32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(tryOpen(pMod), RTErrConvertFromWin32(ERROR_MOD_NOT_FOUND));
    EXPECT_STREQ(g_rtDbgModVtDbgDbgHelp.pszName, "dbghelp");
    EXPECT_EQ(g_rtDbgModVtDbgDbgHelp.fSupports, 0x8u);
}


/** The stand-in library built once per test program in a temporary program-files folder. */
class DbgHelpStandInTest : public DbgHelpTest
{
protected:
    // Stays empty when no directory could be made, which tells TearDownTestSuite() that there is
    // nothing to delete.
    static std::string  s_strDir;
    // A non-empty text is the reason why the library could not be built; SetUp() then skips each
    // test of the suite with it.
    static std::string  s_strSkip;
    // Points into the loaded library's own data, so it must not be used after the dlclose() in
    // TearDown().
    StandIn            *m_pStandIn = nullptr;
    void               *m_pvLib = nullptr;

    static void SetUpTestSuite()
    {
        // This function hides the one of the base class, so the runtime initialisation has to be
        // called by name.
        DbgHelpTest::SetUpTestSuite();
        // mkdtemp() replaces the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char szDir[] = "/tmp/dbghelp-test-XXXXXX";
        if (!mkdtemp(szDir))
        {
            s_strSkip = "no temporary directory";
            return;
        }
        s_strDir = szDir;
        std::string const strTools = s_strDir + "/Debugging Tools for Windows (x64)";
        std::string const strSrc = s_strDir + "/standin.c";
        { std::ofstream(strSrc) << g_szStandInSource; }
        // The source stream sits in its own block above, so the file is flushed and closed before
        // the compiler reads it. The quotes are needed because the tools folder has spaces and
        // parentheses in its name.
        std::string const strCmd = "mkdir -p '" + strTools + "' && cc -O1 -shared -fPIC -o '" + strTools
                                 + "/dbghelp.dll' '" + strSrc + "' 2>&1";
        // A failing mkdir ends here as well as a failing compiler, since the commands are joined
        // with &&.
        if (system(strCmd.c_str()) != 0)
            s_strSkip = "no C compiler for the stand-in library";
    }
    static void TearDownTestSuite()
    {
        if (!s_strDir.empty())
            (void)!system(("rm -rf '" + s_strDir + "'").c_str());
    }
    void SetUp() override
    {
        // The base part comes first because it unsets ProgramFiles, which is set again below. A
        // skip leaves m_pvLib null; TearDown() still runs then and checks for that.
        DbgHelpTest::SetUp();
        if (!s_strSkip.empty())
            GTEST_SKIP() << s_strSkip;
        ASSERT_EQ(RTEnvSetEx(RTENV_DEFAULT, "ProgramFiles", s_strDir.c_str()), VINF_SUCCESS);
        /* The same library the interpreter will load: its state is shared with the test. */
        m_pvLib = dlopen((s_strDir + "/Debugging Tools for Windows (x64)/dbghelp.dll").c_str(), RTLD_NOW);
        ASSERT_NE(m_pvLib, nullptr) << dlerror();
        auto pfnState = (StandIn *(*)(void))dlsym(m_pvLib, "StandInState");
        ASSERT_NE(pfnState, nullptr);
        m_pStandIn = pfnState();
        // The library may stay loaded from one test to the next, so records and answers of the
        // previous test are wiped. This has to come before the assignments below, as it clears the
        // error callback too.
        std::memset(m_pStandIn, 0, sizeof(*m_pStandIn));
        m_pStandIn->pfnSetLastError = standInSetLastError;
        m_pStandIn->uModBase        = UINT64_C(0x140000000);
        m_pStandIn->fOptionsBefore  = 0x206;
    }
    void TearDown() override
    {
        // The module is released and the interpreter reset while this fixture's handle still keeps
        // the library mapped; only then is the handle given up.
        DbgHelpTest::TearDown();
        if (m_pvLib)
            dlclose(m_pvLib);
    }
};
std::string DbgHelpStandInTest::s_strDir;
std::string DbgHelpStandInTest::s_strSkip;

TEST_F(DbgHelpStandInTest, CopiesSymbolsAndLines)
{
    // These names lie on either side of the container's limit for symbol names: 471 bytes are
    // taken, 472 are not.
    std::string const str471(471, 's'), str472(472, 'l');
    // Three of the five should arrive: main, helper and the 471-byte name. The third entry lies
    // 0x1000 below the module base and has no image-relative address; the last name is too long.
    // Neither may make the open fail.
    StandInSym const aSyms[] =
    {
        { 0x140001010, 0x20, "main" },
        { 0x140001100, 0x10, "helper" },
        { 0x13ffff000, 0x10, "below_base" },
        { 0x140001200, 0,    str471.c_str() },
        { 0x140001300, 0,    str472.c_str() },
    };
    // The file changes from main.c to helper.c and back, so a file name carried over from the
    // preceding line would show in the lookups. The last entry lies below the base and is dropped.
    StandInLine const aLines[] =
    {
        { u"C:\\src\\main.c",   10, 0x140001010 },
        { u"C:\\src\\main.c",   11, 0x140001018 },
        { u"C:\\src\\helper.c", 20, 0x140001100 },
        { u"C:\\src\\main.c",   12, 0x140001020 },
        { u"C:\\src\\below.c",  1,  0x13fff0000 },
    };
    // The library keeps only the pointers, so both arrays must live until the open is done.
    m_pStandIn->paSyms  = aSyms;
    m_pStandIn->cSyms   = RT_ELEMENTS(aSyms);
    m_pStandIn->paLines = aLines;
    m_pStandIn->cLines  = RT_ELEMENTS(aLines);

    PRTDBGMODINT pMod = makeModule("/tmp/dir/mod.pdb");
    uint32_t const uContextBefore = 0x3940000;
    ASSERT_EQ(tryOpen(pMod), VINF_SUCCESS);

    /* How the library was driven. */
    EXPECT_GT(m_pStandIn->hInitContext, uContextBefore);
    EXPECT_TRUE(m_pStandIn->fInitSearchPathNull);
    EXPECT_FALSE(m_pStandIn->fInvade);
    // The options found, 0x206, are kept and 0x10 is added: 0x206 | 0x10 = 0x216.
    EXPECT_EQ(m_pStandIn->fOptionsSet, 0x216u);
    EXPECT_EQ(std::u16string(m_pStandIn->wszLoadName), u"/tmp/dir/mod.pdb");
    // The base asked for comes from the segment at RVA 0, whose link address is 0x140000000; the
    // size in the next check is the fake image's cbImage.
    EXPECT_EQ(m_pStandIn->uLoadBase, UINT64_C(0x140000000));
    EXPECT_EQ(m_pStandIn->cbLoad, 0x5000u);
    EXPECT_TRUE(m_pStandIn->fLoadOthersNull);
    EXPECT_EQ(m_pStandIn->uEnumSymBase, UINT64_C(0x140000000));
    EXPECT_EQ(m_pStandIn->uEnumLineBase, UINT64_C(0x140000000));
    // Unload and cleanup are due after a success too: the answers are copied into the container
    // during the open and the library is not needed afterwards.
    EXPECT_EQ(m_pStandIn->cUnloads, 1u);
    EXPECT_EQ(m_pStandIn->uUnloadBase, UINT64_C(0x140000000));
    EXPECT_EQ(m_pStandIn->cCleanups, 1u);
    EXPECT_EQ(m_pStandIn->hCleanupContext, m_pStandIn->hInitContext);

    /* What the module answers now: the container's copy. */
    EXPECT_EQ(RTDbgModSegmentCount(m_hMod), 2u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(m_hMod, 1, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, ".text");
    EXPECT_EQ(Seg.uRva, 0x1000u);
    // This is the segment's cb; its smaller cbMapped of 0x1800 is not what gets stored.
    EXPECT_EQ(Seg.cb, 0x2000u);
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 3u);
    RTDBGSYMBOL Sym;
    /* Image-relative addresses land in the segment that holds them. */
    ASSERT_EQ(RTDbgModSymbolByName(m_hMod, "main", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iSeg, 1u);
    // 0x140001010 less the base 0x140000000 is RVA 0x1010, and less the segment's RVA 0x1000 that
    // leaves 0x10.
    EXPECT_EQ(Sym.Value, 0x10u);
    EXPECT_EQ(Sym.cb, 0x20u);
    ASSERT_EQ(RTDbgModSymbolByName(m_hMod, "helper", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iSeg, 1u);
    EXPECT_EQ(Sym.Value, 0x100u);
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, "below_base", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(m_hMod, str471.c_str(), &Sym), VINF_SUCCESS);
    // A lookup with an overlong name is refused whatever the module holds, so it is the count of 3
    // above that shows the symbol was not stored.
    EXPECT_NE(RTDbgModSymbolByName(m_hMod, str472.c_str(), &Sym), VINF_SUCCESS);

    EXPECT_EQ(RTDbgModLineCount(m_hMod), 4u);
    RTDBGLINE Line;
    int64_t offDisp = 0;
    ASSERT_EQ(RTDbgModLineByAddr(m_hMod, RTDBGSEGIDX_RVA, 0x1100, &offDisp, &Line), VINF_SUCCESS);
    EXPECT_STREQ(Line.szFilename, "C:\\src\\helper.c");
    EXPECT_EQ(Line.uLineNo, 20u);
    ASSERT_EQ(RTDbgModLineByAddr(m_hMod, RTDBGSEGIDX_RVA, 0x1020, &offDisp, &Line), VINF_SUCCESS);
    EXPECT_STREQ(Line.szFilename, "C:\\src\\main.c");
    EXPECT_EQ(Line.uLineNo, 12u);
    /* The image size is the greater of the container's and the image's. */
    EXPECT_EQ(RTDbgModImageSize(m_hMod), 0x5000u);
}

TEST_F(DbgHelpStandInTest, DefaultBaseAndFileWithoutLines)
{
    /* No segment at RVA 0: the image goes in at 0x4000000; missing line information is no failure. */
    m_Image.aSegs = { makeSeg(".text", 0x140001000, 0x1000, 0x2000, 0) };
    // The library answers with the same base it is asked for, so the symbol at 0x4001000 becomes
    // RVA 0x1000, the first byte of .text.
    m_pStandIn->uModBase   = UINT64_C(0x4000000);
    m_pStandIn->uLineError = ERROR_NOT_SUPPORTED;
    StandInSym const aSyms[] = { { 0x4001000, 8, "only" } };
    m_pStandIn->paSyms = aSyms;
    m_pStandIn->cSyms  = 1;
    PRTDBGMODINT pMod = makeModule("mod.pdb");
    ASSERT_EQ(tryOpen(pMod), VINF_SUCCESS);
    // Working back from .text would have given 0x140001000 - 0x1000 = 0x140000000; the default
    // shows that only a segment at RVA 0 supplies the base.
    EXPECT_EQ(m_pStandIn->uLoadBase, UINT64_C(0x4000000));
    EXPECT_EQ(RTDbgModSymbolCount(m_hMod), 1u);
    EXPECT_EQ(RTDbgModLineCount(m_hMod), 0u);
}

TEST_F(DbgHelpStandInTest, LibraryFailuresBecomeStatuses)
{
    // The member pointer picks the error field to set for the case. The two counts say how much
    // has to be undone at that point: nothing after a failed initialisation, only the cleanup
    // after a failed load, unload and cleanup once the module was loaded.
    struct Case { uint32_t StandIn::*pField; uint32_t uError; unsigned cUnloads; unsigned cCleanups; };
    Case const aCases[] =
    {
        { &StandIn::uInitError, ERROR_ACCESS_DENIED,    0, 0 },
        { &StandIn::uLoadError, ERROR_FILE_NOT_FOUND,   0, 1 },
        { &StandIn::uSymError,  ERROR_INVALID_DATA,     1, 1 },
        { &StandIn::uLineError, ERROR_NOT_ENOUGH_MEMORY, 1, 1 },
    };
    // In the last case the symbol enumeration succeeds with no symbols, so the line error is
    // reached. Unlike ERROR_NOT_SUPPORTED in the test above, this line error does fail the open.
    for (Case const &rCase : aCases)
    {
        SCOPED_TRACE(rCase.uError);
        // All rounds share one library state, so errors and counters of the previous round must go
        // before the next field is set.
        m_pStandIn->uInitError = m_pStandIn->uLoadError = m_pStandIn->uSymError = m_pStandIn->uLineError = 0;
        m_pStandIn->cUnloads = m_pStandIn->cCleanups = 0;
        m_pStandIn->*rCase.pField = rCase.uError;
        PRTDBGMODINT pMod = makeModule("mod.pdb");
        EXPECT_EQ(tryOpen(pMod), RTErrConvertFromWin32(rCase.uError));
        EXPECT_EQ(m_pStandIn->cUnloads, rCase.cUnloads);
        EXPECT_EQ(m_pStandIn->cCleanups, rCase.cCleanups);
        EXPECT_EQ(RTDbgModRelease(m_hMod), 0u);
        // The module is already released; without this TearDown() would release the last one
        // again.
        m_hMod = NIL_RTDBGMOD;
    }
}

} /* namespace */
