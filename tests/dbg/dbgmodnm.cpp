/*
 * Tests of the symbol-map reader: maps in the nm and kernel symbol-list
 * forms written by the test, and maps that nm itself prints for objects the
 * test compiles, read into debug modules through RTDbgModCreateFromMap and
 * compared symbol by symbol.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/err.h>

#include "internal/dbgmod.h"
#include "test-runcmd.h"
#include "longname-source.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <unistd.h>


namespace
{

/** A temporary directory removed with everything in it. */
class TmpDir
{
public:
    // mkdtemp replaces the six X characters in place, so m_szDir ends up holding the real
    // directory name. On failure it is set to an empty string, which is the one state that ok()
    // and the destructor test. A test must check ok() before calling path() or write(), as an
    // empty m_szDir would turn "case.map" into "/case.map" in the root directory.
    TmpDir()
    {
        strcpy(m_szDir, "/tmp/dbgnm-XXXXXX");
        if (!mkdtemp(m_szDir))
            m_szDir[0] = '\0';
    }
    ~TmpDir()
    {
        // An empty name means that no directory was made, so there is nothing to remove.
        if (m_szDir[0])
        {
            std::string strCmd = std::string("rm -rf '") + m_szDir + "'";
            if (system(strCmd.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", m_szDir);
        }
    }
    std::string path(const char *pszName) const { return std::string(m_szDir) + "/" + pszName; }
    // Mode "wb" creates the file or empties an existing one, so a test can write the same name
    // again and again. The bytes go out exactly as given, which matters for maps whose last line
    // has no line feed. The path is returned even when the file could not be opened.
    std::string write(const char *pszName, const std::string &strContent) const
    {
        std::string strPath = path(pszName);
        FILE *pFile = fopen(strPath.c_str(), "wb");
        if (pFile)
        {
            fwrite(strContent.data(), 1, strContent.size(), pFile);
            fclose(pFile);
        }
        return strPath;
    }
    bool ok() const { return m_szDir[0] != '\0'; }
private:
    char m_szDir[64];
};

// One symbol a map must yield. The offset counts from the start of segment 0, except with
// RTDBGSEGIDX_ABS, where it is the address from the map itself.
struct ExpectedSym
{
    const char *pszName;
    uint32_t    iSeg;
    uint64_t    off;
};

// One map text with its expected outcome. When rc is a failure, the segment and symbol fields are
// not looked at.
struct MapCase
{
    const char *pszDesc;
    const char *pszMap;
    int         rc;
    /* For successes: segment "main" and the symbols (0-terminated list). */
    uint64_t    uSegRva;
    // Distance from the lowest to the highest non-absolute address, plus one, since a map gives no
    // symbol sizes: 0x1000 and 0x1040 make 0x41. With only absolute symbols it is 0.
    uint64_t    cbSeg;
    // Entries left out of an initializer are zero, so a NULL name ends the list. The test also
    // stops after the fourth entry, so a full array needs no terminator.
    ExpectedSym aSyms[4];
};

// Some expected values need a closer look. A module column becomes a name prefix, so "mod_init
// [snd]" is looked up as "snd.mod_init". In the last case "alias" is dropped because "f" already
// holds 0x100, and the second "f" is dropped because the name is taken, yet its address still
// widens the segment: 0x200 - 0x100 + 1 = 0x101. Skipped letters, in contrast, leave the size
// alone: there "f" at 0x100 gives a size of 1 despite the lines up to 0x500.
const MapCase g_aMapCases[] =
{
    { "two 16-digit text symbols 0x20 apart",
      "ffffffff81000000 T _stext\nffffffff81000020 t helper\n", VINF_SUCCESS,
      UINT64_C(0xffffffff81000000), 0x21, { { "_stext", 0, 0 }, { "helper", 0, 0x20 } } },
    { "kernel form with and without a module column",
      "ffffffffc0001000 t mod_init\t[snd]\nffffffffc0001010 T core_fn\nffffffffc0001020 d mod_data [snd]  \n",
      VINF_SUCCESS, UINT64_C(0xffffffffc0001000), 0x21,
      { { "snd.mod_init", 0, 0 }, { "core_fn", 0, 0x10 }, { "snd.mod_data", 0, 0x20 } } },
    { "12-digit address on the first line",
      "000000001000 T main\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "a 0x prefix is not a digit: six digits set width 16",
      "0x123456 T main\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "two-column list, every symbol text",
      "00001000 start\n00001040 finish\n", VINF_SUCCESS, 0x1000, 0x41,
      { { "start", 0, 0 }, { "finish", 0, 0x40 } } },
    { "absolute symbol does not widen main",
      "00002000 T code\n00009000 A limit\n00002010 r table\n", VINF_SUCCESS, 0x2000, 0x11,
      { { "code", 0, 0 }, { "limit", RTDBGSEGIDX_ABS, 0x9000 }, { "table", 0, 0x10 } } },
    { "undefined symbols with blanks for the address are skipped",
      "                 U printf\n                 w __gmon_start__\n0000000000001100 T main\n",
      VINF_SUCCESS, 0x1100, 1, { { "main", 0, 0 } } },
    { "undefined symbol in an 8-digit map",
      "         U puts\n00000010 T f\n", VINF_SUCCESS, 0x10, 1, { { "f", 0, 0 } } },
    { "only absolute symbols",
      "0000000000000010 A one\n0000000000000020 a two\n", VINF_SUCCESS, 0, 0,
      { { "one", RTDBGSEGIDX_ABS, 0x10 }, { "two", RTDBGSEGIDX_ABS, 0x20 } } },
    { "skipped letters",
      "00000100 T f\n00000200 N dbg\n00000300 V weakobj\n00000400 u uniq\n00000500 - stab\n", VINF_SUCCESS,
      0x100, 1, { { "f", 0, 0 } } },
    { "empty lines and trailing blanks",
      "\n00000100 T f   \n   \n\n", VINF_SUCCESS, 0x100, 1, { { "f", 0, 0 } } },
    { "last line without a line feed is read",
      "00000100 T f\n00000108 T g", VINF_SUCCESS, 0x100, 9, { { "f", 0, 0 }, { "g", 0, 8 } } },
    { "unknown type letter", "00000100 T f\n00000200 X what\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "8-digit map then a 16-digit address",
      "00000100 T f\n0000000000000200 T g\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "blank type letter", "00000100 T f\n00000200   g\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "name starting with a blank", "00000100 T  f\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "address alone", "00000100\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "address and separator only", "00000100 \n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "garbage after the name", "00000100 T f junk\n", VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "unclosed module column", "00000100 T f [mod\n", VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "text after the module column", "00000100 T f [mod] x\n", VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "module name of 128 characters",
      "00000100 T f [mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm]\n",
      VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "vertical tab after the name (blanks are spaces and tabs)", "00000100 T f\v\n",
      VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "form feed after the module column", "00000100 T f [mod]\f\n", VERR_DBG_NOT_LINUX_KALLSYMS, 0, 0, {} },
    { "line of a form feed is not empty", "00000100 T f\n\f\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "tabs after the name and the module column", "00000100 T f\t[mod]\t \n00000108 T g \t\n",
      VINF_SUCCESS, 0x100, 9, { { "mod.f", 0, 0 }, { "g", 0, 8 } } },
    { "line that is neither symbol nor undefined", "hello world, this is text\n",
      VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "undefined letter in the wrong column", "                U printf\n", VERR_DBG_NOT_NM_MAP_FILE, 0, 0, {} },
    { "duplicate names and addresses are ignored",
      "00000100 T f\n00000100 T alias\n00000200 t f\n", VINF_SUCCESS, 0x100, 0x101, { { "f", 0, 0 } } },
};

} /* namespace */


// Each case is written over the same file and read into a fresh module. SCOPED_TRACE adds the case
// description to a failure message. A failed ASSERT leaves the whole test, so the cases after it
// are not run.
TEST(DbgModNm, MapCases)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    for (const MapCase &Case : g_aMapCases)
    {
        SCOPED_TRACE(Case.pszDesc);
        std::string strMap = Dir.write("case.map", Case.pszMap);
        RTDBGMOD hMod = NIL_RTDBGMOD;
        int rc = RTDbgModCreateFromMap(&hMod, strMap.c_str(), "case", 0, NIL_RTDBGCFG);
        ASSERT_EQ(rc, Case.rc);
        if (RT_FAILURE(rc))
        {
            EXPECT_EQ(hMod, NIL_RTDBGMOD);
            continue;
        }
        // There is one segment even when the map has only absolute symbols; it is then empty and
        // at address 0.
        ASSERT_EQ(RTDbgModSegmentCount(hMod), 1u);
        RTDBGSEGDESC Seg;
        ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
        EXPECT_STREQ(Seg.szName, "main");
        EXPECT_EQ(Seg.uRva, Case.uSegRva);
        EXPECT_EQ(Seg.cb, Case.cbSeg);

        uint32_t cExpected = 0;
        for (const ExpectedSym &Exp : Case.aSyms)
        {
            if (!Exp.pszName)
                break;
            cExpected++;
            RTDBGSYMBOL Sym;
            ASSERT_EQ(RTDbgModSymbolByName(hMod, Exp.pszName, &Sym), VINF_SUCCESS) << Exp.pszName;
            EXPECT_EQ(Sym.iSeg, Exp.iSeg) << Exp.pszName;
            EXPECT_EQ(Sym.offSeg, Exp.off) << Exp.pszName;
            EXPECT_EQ(Sym.cb, 0u) << Exp.pszName;
        }
        // Looking up the expected names cannot reveal surplus ones. The total does, for example
        // when a skipped or duplicate line was added after all.
        EXPECT_EQ(RTDbgModSymbolCount(hMod), cExpected);
        // The release returns the number of references left, so 0 shows that nothing else still
        // holds the module.
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

// The module prefix counts towards the length limit: "mod." takes 4 of the 471 characters, leaving
// 467 of the 480 x's. With no module name passed in, the module is named after the map file.
TEST(DbgModNm, LongNamesAreCut)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string strLong(480, 'x');
    std::string strMap = Dir.write("long.map", "00000100 T " + strLong + " [mod]\n");
    RTDBGMOD hMod;
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByOrdinal(hMod, 0, &Sym), VINF_SUCCESS);
    EXPECT_EQ(strlen(Sym.szName), 471u);
    EXPECT_EQ(std::string(Sym.szName), "mod." + strLong.substr(0, 467));
    EXPECT_STREQ(RTDbgModName(hMod), "long.map");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModNm, MissingFileAndNotApplicable)
{
    // A value that is neither NIL nor a real handle, so the check below proves that the failing
    // call itself reset it.
    RTDBGMOD hMod = (RTDBGMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, "/nonexistent/dir/x.map", NULL, 0, NIL_RTDBGCFG),
              VERR_FILE_NOT_FOUND);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);

    /* The reader refuses modules without a debug file, or with an image. */
    RTDBGMOD hCnt;
    // An empty container module has neither a debug file nor an image. Calling the reader's table
    // entry directly tests its own refusal, without the creation function in between.
    ASSERT_EQ(RTDbgModCreate(&hCnt, "x", 0, 0), VINF_SUCCESS);
    EXPECT_EQ(g_rtDbgModVtDbgNm.pfnTryOpen(hCnt, RTLDRARCH_WHATEVER), VERR_DBG_NO_MATCHING_INTERPRETER);
    hCnt->pszDbgFile = "whatever.map";
    // The debug file is now set, so the image table is the only remaining reason to refuse.
    hCnt->pImgVt = &g_rtDbgModVtImgLdr;
    EXPECT_EQ(g_rtDbgModVtDbgNm.pfnTryOpen(hCnt, RTLDRARCH_WHATEVER), VERR_DBG_NO_MATCHING_INTERPRETER);
    // Both fields were set by hand, to a string literal and to an image that was never opened.
    // They are put back before the release, so that it finds the module as it was created.
    hCnt->pszDbgFile = NULL;
    hCnt->pImgVt = NULL;
    EXPECT_EQ(RTDbgModRelease(hCnt), 0u);
}

/** Reads what nm prints for an object and checks every defined symbol. */
static void checkNmListing(const TmpDir &Dir, const std::string &strObj, const char *pszNm)
{
    int rcCmd = -1;
    std::string strListing = runShellCommand(std::string(pszNm) + " '" + strObj + "'", &rcCmd);
    ASSERT_EQ(rcCmd, 0);
    ASSERT_FALSE(strListing.empty());
    std::string strMap = Dir.write("nm.map", strListing);

    RTDBGMOD hMod;
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    // nm prints full addresses while the module stores offsets from its segment, so this base is
    // subtracted below.
    uint64_t const uBase = RTDbgModSegmentRva(hMod, 0);

    /* Parse the listing the simple way and look every kept symbol up. */
    size_t cChecked = 0;
    size_t off = 0;
    while (off < strListing.size())
    {
        // Without a final line feed, find returns npos. substr then clamps the huge count to the
        // end of the text, and the next statement ends the loop.
        size_t offEnd = strListing.find('\n', off);
        std::string strLine = strListing.substr(off, offEnd - off);
        off = offEnd == std::string::npos ? strListing.size() : offEnd + 1;
        char szName[512];
        unsigned long long uAddr;
        char chType;
        // An undefined symbol has blanks for its address, so its type letter meets %llx and the
        // conversion fails, which skips the line. The width 511 leaves room for the terminator in
        // szName.
        if (sscanf(strLine.c_str(), "%llx %c %511s", &uAddr, &chType, szName) != 3)
            continue;
        // Letters in neither list, such as N, V and u, are passed over, in line with the "skipped
        // letters" case of the table.
        bool const fAbs = strchr("?Aa", chType) != NULL;
        if (!fAbs && !strchr("BCDGIRSTWbcdgirstw", chType))
            continue;
        uint32_t const iSeg = fAbs ? RTDBGSEGIDX_ABS : 0;
        uint64_t const offSym = fAbs ? uAddr : uAddr - uBase;
        RTDBGSYMBOL Sym;
        int rc = RTDbgModSymbolByName(hMod, szName, &Sym);
        if (rc == VINF_SUCCESS)
        {
            EXPECT_EQ(Sym.iSeg, iSeg) << szName;
            EXPECT_EQ(Sym.offSeg, offSym) << szName;
            cChecked++;
        }
        else
        {
            /* Several names may share an address: the first of them holds it. */
            EXPECT_EQ(rc, VERR_SYMBOL_NOT_FOUND) << szName;
            // Starting from -1 makes the check for 0 prove that the call stored a displacement.
            int64_t offDisp = -1;
            RTDBGSYMBOL Other;
            EXPECT_EQ(RTDbgModSymbolByAddr(hMod, iSeg, offSym, 0, &offDisp, &Other), VINF_SUCCESS) << szName;
            EXPECT_EQ(offDisp, 0) << szName;
        }
    }
    // Guards against a run that passes because hardly a line was matched by name.
    EXPECT_GT(cChecked, 3u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModNm, ListingsPrintedByNm)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // The source is chosen for its spread of type letters: initialized and zeroed data, a
    // constant, static, weak and global functions, and an undefined puts.
    std::string strSrc = Dir.write("m.c",
        "int g_iData = 3;\n"
        "static int s_iBss;\n"
        "const char g_szText[] = \"text\";\n"
        "extern int puts(const char *);\n"
        "static int helper(int i) { return i + s_iBss; }\n"
        "int __attribute__((weak)) weakfn(void) { return 1; }\n"
        "int exported(int i) { puts(g_szText); return helper(i) + g_iData; }\n"
        "int other(void) { return weakfn(); }\n");

    /* A 64-bit shared object (16-digit addresses, undefined symbols with blanks). */
    int rc = -1;
    runShellCommand("gcc -shared -fPIC -O0 -o '" + Dir.path("m.so") + "' '" + strSrc + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    checkNmListing(Dir, Dir.path("m.so"), "nm");

    /* A 32-bit object (8-digit addresses). */
    runShellCommand("gcc -m32 -c -O0 -o '" + Dir.path("m32.o") + "' '" + strSrc + "' 2>&1", &rc);
    // The 32-bit build is optional, as not every compiler setup supports it. In an unlinked object
    // the addresses count from each section's start, so the first function and the first variable
    // both sit at 0. This is what exercises the shared-address branch of checkNmListing.
    if (rc == 0)
        checkNmListing(Dir, Dir.path("m32.o"), "nm");
    else
        printf("note: gcc -m32 not usable, 32-bit listing not checked\n");
}

TEST(DbgModNm, LinesLongerThanTheLineBuffer)
{
    /* A line longer than the reader's line buffer gives its symbol, cut, and the rest of that line
       is not read as a line of its own; the symbols after it are all read. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    // These characters are all hexadecimal digits, so a remainder wrongly read as a new line would
    // look like the start of an address.
    std::string const strLong = "f" + std::string(700, '0');
    std::string strMap = Dir.write("long.map", "00000100 T " + strLong + "\n00000200 T after\n");
    RTDBGMOD hMod;
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2u);
    RTDBGSYMBOL Sym;
    // The stored name keeps one character less than RTDBG_SYMBOL_NAME_LENGTH, for the terminator,
    // so the lookup uses the name cut the same way.
    ASSERT_EQ(RTDbgModSymbolByName(hMod, strLong.substr(0, RTDBG_SYMBOL_NAME_LENGTH - 1).c_str(), &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.offSeg, 0u);
    ASSERT_EQ(RTDbgModSymbolByName(hMod, "after", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.offSeg, 0x100u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* The same as the last line, without a line feed. */
    strMap = Dir.write("last.map", "00000100 T before\n00000200 T " + strLong);
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2u);
    ASSERT_EQ(RTDbgModSymbolByName(hMod, strLong.substr(0, RTDBG_SYMBOL_NAME_LENGTH - 1).c_str(), &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.offSeg, 0x100u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* What nm prints for a C++ shared object with a mangled name of over 500 bytes. */
    std::string const strSrc = Dir.write("long.cpp", dbgtest::longNameSource());
    int rc = -1;
    runShellCommand("g++ -shared -fPIC -O0 -o '" + Dir.path("long.so") + "' '" + strSrc + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    std::string const strListing = runShellCommand("nm '" + Dir.path("long.so") + "'");
    size_t const offLong = strListing.find("_Z10long_named");
    ASSERT_NE(offLong, std::string::npos);
    // Makes sure that the compiler really produced an overlong name; otherwise the checks below
    // would prove nothing about cutting.
    ASSERT_GT(strListing.find('\n', offLong) - offLong, (size_t)512);
    strMap = Dir.write("nm.map", strListing);
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    uint64_t const uBase = RTDbgModSegmentRva(hMod, 0);
    uint32_t cDefined = 0;
    bool fSeenShort = false, fSeenLong = false;
    size_t off = 0;
    while (off < strListing.size())
    {
        size_t const offEnd = strListing.find('\n', off);
        std::string const strLine = strListing.substr(off, offEnd - off);
        off = offEnd == std::string::npos ? strListing.size() : offEnd + 1;
        // In a 64-bit listing columns 0 to 15 hold the address, 17 the type letter and 19 onwards
        // the name. The length test comes first so that the indexing and substr(19) stay in range.
        if (strLine.size() < 20 || strLine[0] == ' ' || strLine[16] != ' ' || !strchr("TtWw", strLine[17]))
            continue;
        cDefined++;
        std::string const strName = strLine.substr(19).substr(0, RTDBG_SYMBOL_NAME_LENGTH - 1);
        ASSERT_EQ(RTDbgModSymbolByName(hMod, strName.c_str(), &Sym), VINF_SUCCESS) << strName;
        // strtoull stops at the blank after the address, so the whole line can be passed.
        EXPECT_EQ(Sym.offSeg, strtoull(strLine.c_str(), NULL, 16) - uBase) << strName;
        fSeenShort |= strName == "_Z11short_namedi";
        fSeenLong  |= strName.size() == RTDBG_SYMBOL_NAME_LENGTH - 1;
    }
    EXPECT_TRUE(fSeenShort);
    EXPECT_TRUE(fSeenLong);
    // Not an equality, because the module also holds data and other symbols that this loop does
    // not count.
    EXPECT_GE(RTDbgModSymbolCount(hMod), cDefined);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}
