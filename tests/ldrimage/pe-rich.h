/*
 * Test material for the import, relocation, export and debug-directory
 * tests: a pair of DLLs per width built once per program with the mingw-w64
 * compilers, "base" exporting two functions and "rich" importing them,
 * exporting by name, by ordinal only and through forwarders (a .def file),
 * carrying base relocations (--dynamicbase) and a CodeView debug entry
 * (--build-id); plus objdump's view of the same files, a reader whose reads
 * of one file range fail, and small byte helpers.
 */
#ifndef TESTS_LDRIMAGE_PE_RICH_H
#define TESTS_LDRIMAGE_PE_RICH_H

#include "pe-images.h"

#include "common/ldr/ldrPE.h"

#include <stdio.h>
#include <string>

namespace perich
{

using peimg::Bytes;

/** The images of one width. */
struct RichImages
{
    Bytes       abBase;
    Bytes       abRich;
    std::string strRichPath;
    const char *pszObjdump;
};

class Env : public ::testing::Environment
{
public:
    static std::string s_strDir;
    static RichImages s_a64, s_a32;
    static std::string s_strSkip;

    void SetUp() override
    {
        char szTemplate[] = "/tmp/ldrrich-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        std::ofstream(s_strDir + "/base.c")
            << "__declspec(dllexport) int basefunc(int a) { return a * 3; }\n"
               "__declspec(dllexport) int basefunc2(int a) { return a * 5; }\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n";
        std::ofstream(s_strDir + "/rich.c")
            << "extern __declspec(dllimport) int basefunc(int);\n"
               "extern __declspec(dllimport) int basefunc2(int);\n"
               "int g_iData = 42;\n"
               "int *g_pData = &g_iData;\n"
               "int alpha(int a) { return basefunc(a) + *g_pData; }\n"
               "int beta(int a) { return basefunc2(a) + 1; }\n"
               "int gamma_(int a) { return a + 2; }\n"
               "int hidden(int a) { return a + 3; }\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n";
        std::ofstream(s_strDir + "/rich.def")
            << "LIBRARY rich\n"
               "EXPORTS\n"
               "  alpha @1\n"
               "  beta @2\n"
               "  gamma=gamma_ @3\n"
               "  hidden @7 NONAME\n"
               "  fwdsym = base.basefunc @4\n"
               "  fwdord = base.basefunc2 @5\n";
        if (   !buildPair("x86_64-w64-mingw32-gcc", "-Wl,-e,DllEntry", "64", s_a64)
            || !buildPair("i686-w64-mingw32-gcc", "-Wl,-e,_DllEntry@12", "32", s_a32))
            s_strSkip = "the mingw-w64 C compilers are needed for the PE test images";
        s_a64.pszObjdump = "x86_64-w64-mingw32-objdump";
        s_a32.pszObjdump = "i686-w64-mingw32-objdump";
    }

    void TearDown() override
    {
        if (!s_strDir.empty())
            (void)!system(("rm -rf '" + s_strDir + "'").c_str());
    }

private:
    static bool buildPair(const char *pszCc, const char *pszEntry, const char *pszSuffix, RichImages &Out)
    {
        std::string const strBase = s_strDir + "/base" + pszSuffix + ".dll";
        std::string const strRich = s_strDir + "/rich" + pszSuffix + ".dll";
        std::string const strCommon = std::string(pszCc) + " -O1 -s -shared -nostdlib " + pszEntry;
        if (system((strCommon + " -o '" + strBase + "' '" + s_strDir + "/base.c' 2>/dev/null").c_str()) != 0)
            return false;
        if (system((strCommon + " -Wl,--dynamicbase -Wl,--build-id -o '" + strRich + "' '" + s_strDir + "/rich.c' '"
                    + s_strDir + "/rich.def' '" + strBase + "' 2>/dev/null").c_str()) != 0)
            return false;
        Out.abBase = peimg::readFile(strBase);
        Out.abRich = peimg::readFile(strRich);
        Out.strRichPath = strRich;
        return Out.abBase.size() > 512 && Out.abRich.size() > 512;
    }
};

inline std::string Env::s_strDir;
inline RichImages Env::s_a64, Env::s_a32;
inline std::string Env::s_strSkip;
inline ::testing::Environment * const g_pRichEnv = ::testing::AddGlobalTestEnvironment(new Env);

#define PERICH_SKIP_IF_NO_IMAGES() \
    do { if (!perich::Env::s_strSkip.empty()) GTEST_SKIP() << perich::Env::s_strSkip; } while (0)

/** The output of a command. */
inline std::string runCommand(const std::string &strCmd)
{
    std::string strOut;
    FILE *pPipe = popen((strCmd + " 2>/dev/null").c_str(), "r");
    if (!pPipe)
        return strOut;
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, cb);
    pclose(pPipe);
    return strOut;
}

/** The file offset of an RVA inside a section's raw data; 0 when none holds it. */
inline size_t rvaToFileOffset(const Bytes &ab, uint32_t uRva)
{
    peimg::Layout L(ab);
    for (unsigned i = 0; i < L.cSections; i++)
    {
        uint32_t const uVa    = peimg::get32(ab, L.section(i) + 12);
        uint32_t const cbRaw  = peimg::get32(ab, L.section(i) + 16);
        uint32_t const offRaw = peimg::get32(ab, L.section(i) + 20);
        if (uRva >= uVa && uRva < uVa + cbRaw)
            return offRaw + (uRva - uVa);
    }
    return 0;
}

/** A memory reader over a copy of the bytes whose reads touching [offFail, offFail + cbFail) fail. */
struct FailingSource
{
    Bytes   ab;
    size_t  offFail;
    size_t  cbFail;
};

inline DECLCALLBACK(int) failingRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    FailingSource *pSrc = (FailingSource *)pvUser;
    if (off < pSrc->offFail + pSrc->cbFail && off + cb > pSrc->offFail)
        return VERR_READ_ERROR;
    memcpy(pvBuf, &pSrc->ab[off], cb);
    return VINF_SUCCESS;
}

inline DECLCALLBACK(void) failingFree(void *pvUser)
{
    delete (FailingSource *)pvUser;
}

/** Opens the bytes through a reader that fails on the given file range (the open itself must not touch it). */
inline int openFailing(const Bytes &ab, size_t offFail, size_t cbFail, RTLDRMOD *phMod)
{
    FailingSource *pSrc = new FailingSource{ ab, offFail, cbFail };
    PRTLDRREADER pReader = NULL;
    int rc = rtldrMemCreate(&pReader, "failing-image", ab.size(), failingRead, failingFree, pSrc);
    if (RT_FAILURE(rc))
    {
        delete pSrc;
        return rc;
    }
    rc = RTLdrOpenWithReader(pReader, 0, RTLDRARCH_WHATEVER, phMod, NULL);
    if (RT_FAILURE(rc))
        pReader->pfnDestroy(pReader);
    return rc;
}

/** Opens bytes through a memory reader and closes the handle at the end. */
struct Opened
{
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int      rc;
    explicit Opened(const Bytes &ab, uint32_t fFlags = 0) { rc = peimg::openBytes(ab, fFlags, RTLDRARCH_WHATEVER, &hMod); }
    ~Opened() { EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS); }
    PRTLDRMODPE pe() const { return (PRTLDRMODPE)hMod; }
};

} /* namespace perich */

#endif /* TESTS_LDRIMAGE_PE_RICH_H */
