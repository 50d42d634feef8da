/*
 * Tests of the DWARF reader.  Real DWARF comes from shared objects and
 * executables gcc builds with -gdwarf-2, -3, -4 and -5, read over a stand-in
 * image and through the ELF image interpreter; the symbols are compared with
 * what nm prints and the source lines with objdump's decoded line table and
 * addr2line, also for names too long for the container.  Hand-
 * built sections cover the edge cases: section names and duplicates, the
 * segment-collecting pass, image symbols, unit and entry decoding, and the
 * line-number state machine; damaged data gives statuses.
 */
#include <gtest/gtest.h>

#include "dwarf-fixture.h"
#include "longname-source.h"
#include "test-runcmd.h"
#include "test-toolchain.h"
#include "ldrimage/pe-images.h"
#include "../../Runtime/common/dbg/dbgmoddwarf.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <chrono>
#include <map>
#include <sstream>
#include <set>

using namespace dwarftest;

namespace
{

/* DWARF numbers the hand-built data uses. */
enum
{
    TAG_label = 0x0a, TAG_compile_unit = 0x11, TAG_subprogram = 0x2e, TAG_variable = 0x34, TAG_base_type = 0x24,
    AT_name = 0x03, AT_stmt_list = 0x10, AT_low_pc = 0x11, AT_high_pc = 0x12, AT_language = 0x13,
    AT_external = 0x3f, AT_segment = 0x46, AT_specification = 0x47, AT_ranges = 0x55, AT_linkage_name = 0x6e,
    AT_declaration = 0x3c, AT_byte_size = 0x0b,
    FORM_addr = 0x01, FORM_block2 = 0x03, FORM_data2 = 0x05, FORM_data4 = 0x06, FORM_data8 = 0x07,
    FORM_string = 0x08, FORM_block1 = 0x0a, FORM_data1 = 0x0b, FORM_flag = 0x0c, FORM_strp = 0x0e,
    FORM_udata = 0x0f, FORM_ref4 = 0x13, FORM_indirect = 0x16, FORM_sec_offset = 0x17, FORM_exprloc = 0x18,
    FORM_flag_present = 0x19,
};

/** A temporary directory removed with everything in it. */
class TmpDir
{
public:
    TmpDir()
    {
        strcpy(m_szDir, "/tmp/dbgdwarf-XXXXXX");
        if (!mkdtemp(m_szDir))
            m_szDir[0] = '\0';
    }
    ~TmpDir()
    {
        if (m_szDir[0])
            runShellCommand(std::string("rm -rf '") + m_szDir + "'");
    }
    std::string path(const char *pszName) const { return std::string(m_szDir) + "/" + pszName; }
    void write(const char *pszName, const char *pszContent) const
    {
        FILE *pFile = fopen(path(pszName).c_str(), "w");
        if (pFile)
        {
            fputs(pszContent, pFile);
            fclose(pFile);
        }
    }
    bool ok() const { return m_szDir[0] != '\0'; }
private:
    char m_szDir[64];
};

/** The file-name part of a path, either slash. */
std::string baseName(const std::string &str)
{
    size_t off = str.find_last_of("/\\");
    return off == std::string::npos ? str : str.substr(off + 1);
}

/** The bytes of an extended set-address operation with an 8-byte address. */
Bytes setAddress(uint64_t uAddr)
{
    Bytes b;
    b.u8(0).uleb(9).u8(2).u64(uAddr);
    return b;
}

/** An image with one segment ".text" covering RVAs 0 to 1 MiB, and the given DWARF sections. */
FakeImage makeImage(const Bytes &abAbbrev, const Bytes &abInfo, const Bytes *pabLine = NULL, const Bytes *pabStr = NULL)
{
    FakeImage Img;
    Img.aSegments.push_back({ ".text", 0, 0x100000 });
    Img.addSection(".debug_abbrev", abAbbrev);
    Img.addSection(".debug_info", abInfo);
    if (pabLine)
        Img.addSection(".debug_line", *pabLine);
    if (pabStr)
        Img.addSection(".debug_str", *pabStr);
    return Img;
}

/**
 * Abbreviations 1 (unit with children), 2 (subprogram name/low/high addr) and
 * 3 (subprogram, high as data4), then the declarations in @a Extra.
 */
Bytes basicAbbrevs(const Bytes &Extra = Bytes())
{
    Bytes b;
    b.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    b.raw(abbrevDecl(2, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                 { AT_high_pc, FORM_addr } }));
    b.raw(abbrevDecl(3, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                 { AT_high_pc, FORM_data4 } }));
    b.raw(Extra);
    b.u8(0);
    return b;
}

/** A unit body: the unit entry, then what follows, then the end of the children. */
Bytes unitBody(const Bytes &Children)
{
    Bytes b;
    b.uleb(1).str("unit.c").raw(Children).u8(0);
    return b;
}

Bytes subprogAbs(const char *pszName, uint64_t uLow, uint64_t uHigh)
{
    Bytes b;
    b.uleb(2).str(pszName).u64(uLow).u64(uHigh);
    return b;
}

/** Looks a symbol up by name: its RVA (segment RVA + offset) and size. */
::testing::AssertionResult symbolIs(RTDBGMOD hMod, const char *pszName, uint64_t uRva, uint64_t cb)
{
    RTDBGSYMBOL Sym;
    int rc = RTDbgModSymbolByName(hMod, pszName, &Sym);
    if (rc != VINF_SUCCESS)
        return ::testing::AssertionFailure() << pszName << ": lookup gave " << rc;
    uint64_t const uSymRva = (Sym.iSeg == RTDBGSEGIDX_ABS ? 0 : RTDbgModSegmentRva(hMod, Sym.iSeg)) + Sym.offSeg;
    if (uSymRva != uRva || Sym.cb != cb)
        return ::testing::AssertionFailure() << pszName << ": at " << std::hex << uSymRva << " size " << Sym.cb
                                             << ", expected " << uRva << " size " << cb;
    return ::testing::AssertionSuccess();
}

} /* namespace */


/*********************************************************************************************************************************
*   Real DWARF from gcc                                                                                                          *
*********************************************************************************************************************************/

/** Builds a shared object with the given debug option into the directory; false when the tools fail. */
static bool buildSharedObject(const TmpDir &Dir, const char *pszDebugOpt, std::string *pstrSo)
{
    Dir.write("m.c",
              "#include \"h.h\"\n"
              "int g_i = 3;\n"
              "static int helper(int i)\n"
              "{\n"
              "    return twice(i) + g_i;\n"
              "}\n"
              "int exported(int i)\n"
              "{\n"
              "    int j = helper(i);\n"
              "    return j * 2;\n"
              "}\n");
    runShellCommand("mkdir -p '" + Dir.path("inc") + "' '" + Dir.path("sub") + "'");
    Dir.write("inc/h.h",
              "static inline int twice(int i)\n"
              "{\n"
              "    return i * 2;\n"
              "}\n");
    Dir.write("sub/aux.c",
              "int aux_fn(int a, int b)\n"
              "{\n"
              "    if (a > b)\n"
              "        return a - b;\n"
              "    return b - a;\n"
              "}\n");
    Dir.write("noinfo.c", "int noinfo_fn(int a) { return a + 1; }\n");
    std::string strSo = std::string("m") + pszDebugOpt + ".so";
    for (char &ch : strSo)
        if (ch == ' ')
            ch = '_';
    int rc = -1;
    runShellCommand("cd '" + Dir.path("") + "' && gcc -c -fPIC -O0 -o noinfo.o noinfo.c && "
                    "gcc -shared -fPIC -O0 " + pszDebugOpt + " -Iinc -o " + strSo + " m.c sub/aux.c noinfo.o 2>&1", &rc);
    *pstrSo = Dir.path(strSo.c_str());
    return rc == 0;
}

/** The lines of a command's output. */
static std::vector<std::string> outputLines(const std::string &strCmd)
{
    std::vector<std::string> aLines;
    std::string const strOut = runShellCommand(strCmd);
    size_t off = 0;
    while (off < strOut.size())
    {
        size_t offEnd = strOut.find('\n', off);
        if (offEnd == std::string::npos)
            offEnd = strOut.size();
        aLines.push_back(strOut.substr(off, offEnd - off));
        off = offEnd + 1;
    }
    return aLines;
}

/** Functions nm lists as text with a size: name -> (address, size). */
static std::map<std::string, std::pair<uint64_t, uint64_t>> nmFunctions(const std::string &strSo)
{
    std::map<std::string, std::pair<uint64_t, uint64_t>> Map;
    for (std::string const &strLine : outputLines("nm -S --defined-only '" + strSo + "'"))
    {
        unsigned long long uAddr, cb;
        char chType;
        char szName[256];
        if (sscanf(strLine.c_str(), "%llx %llx %c %255s", &uAddr, &cb, &chType, szName) == 4
            && (chType == 'T' || chType == 't'))
            Map[szName] = { uAddr, cb };
    }
    return Map;
}

/** One decoded row objdump prints. */
struct LineRow
{
    std::string strFile;
    uint32_t    uLine;
    uint64_t    uAddr;
};

/** The rows of objdump's decoded line table, first row per address only. */
static std::vector<LineRow> objdumpLines(const std::string &strSo)
{
    std::vector<LineRow> aRows;
    std::set<uint64_t> Seen;
    for (std::string const &strLine : outputLines("objdump --dwarf=decodedline '" + strSo + "'"))
    {
        char szFile[256];
        unsigned uLine;
        unsigned long long uAddr;
        if (sscanf(strLine.c_str(), "%255s %u 0x%llx", szFile, &uLine, &uAddr) != 3)
            continue;
        if (uLine == 0 || !Seen.insert(uAddr).second)
            continue;
        aRows.push_back({ szFile, uLine, uAddr });
    }
    return aRows;
}

/** Checks a module read from a gcc-built shared object against what nm and objdump print. */
static void checkAgainstTools(RTDBGMOD hMod, const std::string &strSo, bool fV5)
{
    auto const Funcs = nmFunctions(strSo);
    for (const char *pszFn : { "exported", "helper", "twice", "aux_fn" })
    {
        auto It = Funcs.find(pszFn);
        ASSERT_NE(It, Funcs.end()) << pszFn;
        /* Version 5 units are not read: the image's symbol table supplies one-byte symbols. */
        EXPECT_TRUE(symbolIs(hMod, pszFn, It->second.first, fV5 ? 1 : It->second.second));
    }
    /* A function without debug information comes from the image's symbol table. */
    auto ItNoInfo = Funcs.find("noinfo_fn");
    ASSERT_NE(ItNoInfo, Funcs.end());
    EXPECT_TRUE(symbolIs(hMod, "noinfo_fn", ItNoInfo->second.first, 1));

    std::vector<LineRow> const aRows = objdumpLines(strSo);
    ASSERT_FALSE(aRows.empty());
    if (fV5)
    {
        EXPECT_EQ(RTDbgModLineCount(hMod), 0u);
        return;
    }
    EXPECT_EQ(RTDbgModLineCount(hMod), (uint32_t)aRows.size());
    for (LineRow const &Row : aRows)
    {
        RTDBGLINE Line;
        int64_t offDisp = -1;
        ASSERT_EQ(RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, Row.uAddr, &offDisp, &Line), VINF_SUCCESS)
            << std::hex << Row.uAddr;
        EXPECT_EQ(offDisp, 0);
        EXPECT_EQ(Line.uLineNo, Row.uLine) << std::hex << Row.uAddr;
        EXPECT_EQ(baseName(Line.szFilename), Row.strFile) << Line.szFilename;
    }
    /* Files in other directories carry their directory. */
    RTDBGLINE Line;
    ASSERT_EQ(RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, Funcs.at("aux_fn").first, NULL, &Line), VINF_SUCCESS);
    std::string strFile = Line.szFilename;
    EXPECT_TRUE(strFile == "sub/aux.c" || strFile == "sub\\aux.c") << strFile;
}

TEST(DbgModDwarf, GccSharedObjects)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    static const char * const s_apszVersions[] =
        { "-gdwarf-2", "-gdwarf-3", "-gdwarf-4", "-gdwarf-5", "-gdwarf-3 -gdwarf64", "-gdwarf-4 -gdwarf64" };
    for (const char *pszVer : s_apszVersions)
    {
        SCOPED_TRACE(pszVer);
        std::string strSo;
        ASSERT_TRUE(buildSharedObject(Dir, pszVer, &strSo));
        FakeImage Img;
        ASSERT_TRUE(fakeImageFromElf(strSo, &Img));
        ASSERT_NE(Img.section(".debug_info"), nullptr);

        RTDBGMOD hMod;
        ASSERT_EQ(openDwarfModule(&Img, &hMod, strSo.c_str()), VINF_SUCCESS);
        EXPECT_EQ(Img.cMapped, 0);
        EXPECT_STREQ(RTDbgModName(hMod), baseName(strSo).c_str());
        EXPECT_EQ(RTDbgModSegmentCount(hMod), (uint32_t)Img.aSegments.size());
        EXPECT_GE(RTDbgModImageSize(hMod), 0x1000u);
        checkAgainstTools(hMod, strSo, !strcmp(pszVer, "-gdwarf-5"));
        /* The 64-bit format: units open with 0xffffffff. */
        if (strstr(pszVer, "-gdwarf64"))
        {
            Bytes const &abInfo = Img.section(".debug_info")->abData;
            ASSERT_GE(abInfo.size(), 4u);
            EXPECT_EQ(abInfo[0] & abInfo[1] & abInfo[2] & abInfo[3], 0xff);
        }
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

/** An allocated section of an ELF file: its segment index (section index - 1), name, link address and size. */
struct ElfAllocSection
{
    uint32_t    iSeg;
    std::string strName;
    uint64_t    uAddr;
    uint64_t    cb;
};

/** The allocated, non-empty sections of a 64-bit ELF file, read from its section headers. */
static std::vector<ElfAllocSection> elfSections(const std::string &strPath)
{
    std::vector<ElfAllocSection> aSects;
    Bytes const ab = readFileBytes(strPath);
    Elf64_Ehdr Ehdr;
    if (ab.size() < sizeof(Ehdr))
        return aSects;
    memcpy(&Ehdr, ab.data(), sizeof(Ehdr));
    if (   Ehdr.e_shentsize != sizeof(Elf64_Shdr) || Ehdr.e_shstrndx >= Ehdr.e_shnum
        || Ehdr.e_shoff + (uint64_t)Ehdr.e_shnum * sizeof(Elf64_Shdr) > ab.size())
        return aSects;
    Elf64_Shdr StrTab;
    memcpy(&StrTab, &ab[Ehdr.e_shoff + Ehdr.e_shstrndx * sizeof(StrTab)], sizeof(StrTab));
    for (unsigned i = 1; i < Ehdr.e_shnum; i++)
    {
        Elf64_Shdr Shdr;
        memcpy(&Shdr, &ab[Ehdr.e_shoff + i * sizeof(Shdr)], sizeof(Shdr));
        if (!(Shdr.sh_flags & SHF_ALLOC) || !Shdr.sh_size)
            continue;
        std::string strName;
        if (StrTab.sh_offset + Shdr.sh_name < ab.size())
            strName = (const char *)&ab[StrTab.sh_offset + Shdr.sh_name];
        aSects.push_back({ i - 1, strName, Shdr.sh_addr, Shdr.sh_size });
    }
    return aSects;
}

/** Segment and offset of a link address by the section headers; false when no section holds it. */
static bool linkToSegOff(std::vector<ElfAllocSection> const &aSects, uint64_t uAddr, uint32_t *piSeg, uint64_t *poff)
{
    for (auto const &Sect : aSects)
        if (uAddr >= Sect.uAddr && uAddr - Sect.uAddr < Sect.cb)
        {
            *piSeg = Sect.iSeg;
            *poff  = uAddr - Sect.uAddr;
            return true;
        }
    return false;
}

/** What addr2line prints for addresses: (file name part, line) per address. */
static std::vector<std::pair<std::string, uint32_t>> addr2lineRows(const std::string &strImage,
                                                                   std::vector<uint64_t> const &aAddrs)
{
    std::string strCmd = "addr2line -e '" + strImage + "'";
    char szAddr[32];
    for (uint64_t uAddr : aAddrs)
    {
        snprintf(szAddr, sizeof(szAddr), " %#llx", (unsigned long long)uAddr);
        strCmd += szAddr;
    }
    std::vector<std::pair<std::string, uint32_t>> aRows;
    for (std::string const &strLine : outputLines(strCmd))
    {
        size_t const offColon = strLine.rfind(':');
        if (offColon == std::string::npos)
            continue;
        aRows.push_back({ baseName(strLine.substr(0, offColon)), (uint32_t)strtoul(strLine.c_str() + offColon + 1, NULL, 10) });
    }
    return aRows;
}

/** Every symbol of a module: name -> (segment, offset, size) of each symbol with that name. */
static std::multimap<std::string, RTDBGSYMBOL> moduleSymbols(RTDBGMOD hMod)
{
    std::multimap<std::string, RTDBGSYMBOL> Map;
    uint32_t const cSyms = RTDbgModSymbolCount(hMod);
    for (uint32_t i = 0; i < cSyms; i++)
    {
        RTDBGSYMBOL Sym;
        if (RTDbgModSymbolByOrdinal(hMod, i, &Sym) == VINF_SUCCESS)
            Map.insert({ Sym.szName, Sym });
    }
    return Map;
}

/** Opens an image file through the library's image and debug readers; the module must be read by the DWARF reader. */
static int openImageWithDwarf(const std::string &strImage, RTDBGMOD *phMod)
{
    int rc = RTDbgModCreateFromImage(phMod, strImage.c_str(), NULL, RTLDRARCH_WHATEVER, NIL_RTDBGCFG);
    if (RT_SUCCESS(rc) && (*phMod)->pDbgVt != &g_rtDbgModVtDbgDwarf)
    {
        RTDbgModRelease(*phMod);
        *phMod = NIL_RTDBGMOD;
        rc = VERR_DBG_NO_MATCHING_INTERPRETER;
    }
    return rc;
}

TEST(DbgModDwarf, LinkedElfImages)
{
    /* Shared objects, position-independent and fixed executables as gcc links them, read through
       the ELF image interpreter: DWARF holds link addresses, which must land in the sections nm,
       objdump and addr2line put them in, where the image's own symbols are too.  The fixed
       executable drops an unused function (its DWARF entry keeps low address 0). */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string strSo;
    ASSERT_TRUE(buildSharedObject(Dir, "-gdwarf-4", &strSo)); /* writes the sources */
    Dir.write("main.c",
              "int exported(int i);\n"
              "int aux_fn(int a, int b);\n"
              "int noinfo_fn(int a);\n"
              "int main(void)\n"
              "{\n"
              "    return exported(1) + aux_fn(2, 3) + noinfo_fn(4);\n"
              "}\n");
    Dir.write("gone.c",
              "int gone_fn(int a)\n"
              "{\n"
              "    return a * 7;\n"
              "}\n");
    static struct { const char *pszName, *pszLink; } const s_aKinds[] =
    {
        { "so",     "-shared -fPIC" },
        { "pie",    "-pie -fPIE main.c" },
        { "fixed",  "-no-pie -fno-pie -ffunction-sections -Wl,--gc-sections main.c" },
    };
    for (auto const &Kind : s_aKinds)
        for (const char *pszDbg : { "-gdwarf-2", "-gdwarf-4", "-gdwarf-5" })
        {
            SCOPED_TRACE(std::string(Kind.pszName) + " " + pszDbg);
            std::string const strImage = Dir.path((std::string(Kind.pszName) + &pszDbg[1]).c_str());
            int rcExit = -1;
            std::string const strOut = runShellCommand("cd '" + Dir.path("") + "' && gcc -O0 " + Kind.pszLink + " "
                                                       + pszDbg + " -Iinc -o '" + strImage
                                                       + "' m.c sub/aux.c gone.c noinfo.o 2>&1", &rcExit);
            ASSERT_EQ(rcExit, 0) << strOut;
            bool const fV5 = !strcmp(pszDbg, "-gdwarf-5");
            std::vector<ElfAllocSection> const aSects = elfSections(strImage);
            ASSERT_FALSE(aSects.empty());
            ASSERT_NE(aSects[0].uAddr, 0u); /* linked above 0: link addresses are not RVAs */

            RTDBGMOD hMod;
            ASSERT_EQ(openImageWithDwarf(strImage, &hMod), VINF_SUCCESS);

            /* Functions: one symbol each (DWARF and image symbols agree), at nm's address. */
            auto const Funcs = nmFunctions(strImage);
            auto const Syms  = moduleSymbols(hMod);
            bool const fGone = !strcmp(Kind.pszName, "fixed");
            EXPECT_EQ(Funcs.count("gone_fn"), fGone ? 0u : 1u);
            EXPECT_EQ(Syms.count("gone_fn"), fGone ? 0u : 1u);
            std::vector<uint64_t> aFnAddrs;
            for (const char *pszFn : { "exported", "helper", "twice", "aux_fn", "main", "gone_fn", "noinfo_fn" })
            {
                auto const It = Funcs.find(pszFn);
                if (It == Funcs.end())
                {
                    EXPECT_TRUE(!strcmp(pszFn, "gone_fn") || (!strcmp(pszFn, "main") && Kind.pszName[0] == 's')) << pszFn;
                    continue;
                }
                uint32_t iSeg;
                uint64_t off;
                ASSERT_TRUE(linkToSegOff(aSects, It->second.first, &iSeg, &off)) << pszFn;
                RTDBGSYMBOL Sym;
                int64_t offDisp = -1;
                ASSERT_EQ(RTDbgModSymbolByAddr(hMod, iSeg, off, 0, &offDisp, &Sym), VINF_SUCCESS) << pszFn;
                EXPECT_EQ(offDisp, 0) << pszFn;
                EXPECT_STREQ(Sym.szName, pszFn);
                EXPECT_EQ(Syms.count(pszFn), 1u) << pszFn;
                /* Without DWARF symbols (version 5 units are not read) the image's one-byte symbols remain. */
                bool const fFromDwarf = !fV5 && strcmp(pszFn, "noinfo_fn");
                EXPECT_EQ(Sym.cb, fFromDwarf ? It->second.second : 1u) << pszFn;
                if (fFromDwarf)
                    aFnAddrs.push_back(It->second.first);
            }

            /* Source lines: every row objdump decodes in the image's sections, and addr2line's
               answer for each function's first address. */
            if (fV5)
                EXPECT_EQ(RTDbgModLineCount(hMod), 0u);
            else
            {
                uint32_t cRows = 0;
                for (LineRow const &Row : objdumpLines(strImage))
                {
                    uint32_t iSeg;
                    uint64_t off;
                    if (!linkToSegOff(aSects, Row.uAddr, &iSeg, &off))
                        continue; /* the dropped function's rows */
                    cRows++;
                    RTDBGLINE Line;
                    int64_t offDisp = -1;
                    ASSERT_EQ(RTDbgModLineByAddr(hMod, iSeg, off, &offDisp, &Line), VINF_SUCCESS) << std::hex << Row.uAddr;
                    EXPECT_EQ(offDisp, 0);
                    EXPECT_EQ(Line.uLineNo, Row.uLine) << std::hex << Row.uAddr;
                    EXPECT_EQ(baseName(Line.szFilename), Row.strFile) << Line.szFilename;
                }
                EXPECT_EQ(RTDbgModLineCount(hMod), cRows);
                auto const aA2l = addr2lineRows(strImage, aFnAddrs);
                ASSERT_EQ(aA2l.size(), aFnAddrs.size());
                for (size_t i = 0; i < aFnAddrs.size(); i++)
                {
                    uint32_t iSeg;
                    uint64_t off;
                    ASSERT_TRUE(linkToSegOff(aSects, aFnAddrs[i], &iSeg, &off));
                    RTDBGLINE Line;
                    ASSERT_EQ(RTDbgModLineByAddr(hMod, iSeg, off, NULL, &Line), VINF_SUCCESS);
                    EXPECT_EQ(baseName(Line.szFilename), aA2l[i].first) << std::hex << aFnAddrs[i];
                    EXPECT_EQ(Line.uLineNo, aA2l[i].second) << std::hex << aFnAddrs[i];
                }
            }
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        }
}

TEST(DbgModDwarf, ThreadLocalZeroFill)
{
    /* Thread-local zero fill (".tbss") takes no room in the image: gcc places it at the address of
       the section after it.  Images with it open, through the DWARF reader and, stripped of their
       debug information, through the image's own symbols; the zero fill's segment keeps no bytes,
       and the section after it keeps its own. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    Dir.write("tls.c",
              "static __thread char tls_buf[256];\n"
              "__thread int tls_init = 5;\n"
              "int tls_fn(int i)\n"
              "{\n"
              "    tls_buf[i & 255] += (char)i;\n"
              "    return tls_buf[(i + 1) & 255] + tls_init;\n"
              "}\n"
              "int main(void)\n"
              "{\n"
              "    return tls_fn(3);\n"
              "}\n");
    static struct { const char *pszName, *pszLink; } const s_aKinds[] =
    {
        { "so",     "-shared -fPIC" },
        { "pie",    "-pie -fPIE" },
        { "fixed",  "-no-pie -fno-pie" },
    };
    for (auto const &Kind : s_aKinds)
        for (bool fStripped : { false, true })
        {
            SCOPED_TRACE(std::string(Kind.pszName) + (fStripped ? " stripped" : " dwarf-4"));
            std::string const strImage = Dir.path((std::string(Kind.pszName) + (fStripped ? "-s" : "-g")).c_str());
            int rcExit = -1;
            std::string strCmd = "cd '" + Dir.path("") + "' && gcc -O0 -gdwarf-4 " + Kind.pszLink + " -o '" + strImage
                               + "' tls.c 2>&1";
            if (fStripped)
                strCmd += " && strip -g '" + strImage + "' 2>&1";
            std::string const strOut = runShellCommand(strCmd, &rcExit);
            ASSERT_EQ(rcExit, 0) << strOut;

            /* The zero fill shares its address with the next allocated section. */
            std::vector<ElfAllocSection> const aSects = elfSections(strImage);
            size_t iTbss = 0;
            while (iTbss < aSects.size() && aSects[iTbss].strName != ".tbss")
                iTbss++;
            ASSERT_LT(iTbss + 1, aSects.size());
            ASSERT_EQ(aSects[iTbss].cb, 256u);
            ASSERT_EQ(aSects[iTbss + 1].uAddr, aSects[iTbss].uAddr);

            RTDBGMOD hMod;
            if (fStripped)
                ASSERT_EQ(RTDbgModCreateFromImage(&hMod, strImage.c_str(), NULL, RTLDRARCH_WHATEVER, NIL_RTDBGCFG),
                          VINF_SUCCESS);
            else
                ASSERT_EQ(openImageWithDwarf(strImage, &hMod), VINF_SUCCESS);

            RTDBGSEGDESC Seg;
            ASSERT_EQ(RTDbgModSegmentByIndex(hMod, aSects[iTbss].iSeg, &Seg), VINF_SUCCESS);
            EXPECT_STREQ(Seg.szName, ".tbss");
            EXPECT_EQ(Seg.cb, 0u);
            ASSERT_EQ(RTDbgModSegmentByIndex(hMod, aSects[iTbss + 1].iSeg, &Seg), VINF_SUCCESS);
            EXPECT_STREQ(Seg.szName, aSects[iTbss + 1].strName.c_str());
            EXPECT_GE(Seg.cb, aSects[iTbss + 1].cb);

            /* The functions are where nm puts them, with addr2line's line when DWARF is read. */
            auto const Funcs = nmFunctions(strImage);
            for (const char *pszFn : { "tls_fn", "main" })
            {
                auto const It = Funcs.find(pszFn);
                ASSERT_NE(It, Funcs.end()) << pszFn;
                uint32_t iSeg;
                uint64_t off;
                ASSERT_TRUE(linkToSegOff(aSects, It->second.first, &iSeg, &off)) << pszFn;
                RTDBGSYMBOL Sym;
                int64_t offDisp = -1;
                ASSERT_EQ(RTDbgModSymbolByAddr(hMod, iSeg, off, 0, &offDisp, &Sym), VINF_SUCCESS) << pszFn;
                EXPECT_EQ(offDisp, 0) << pszFn;
                EXPECT_STREQ(Sym.szName, pszFn);
                if (!fStripped)
                {
                    auto const aA2l = addr2lineRows(strImage, { It->second.first });
                    ASSERT_EQ(aA2l.size(), 1u);
                    RTDBGLINE Line;
                    ASSERT_EQ(RTDbgModLineByAddr(hMod, iSeg, off, NULL, &Line), VINF_SUCCESS) << pszFn;
                    EXPECT_EQ(baseName(Line.szFilename), aA2l[0].first) << pszFn;
                    EXPECT_EQ(Line.uLineNo, aA2l[0].second) << pszFn;
                }
            }
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        }
}

TEST(DbgModDwarf, NamesTheContainerCannotHold)
{
    /* A C++ function whose name is too long for the container, and a source file whose path is,
       are left out; the rest of the image's debug information is read. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    Dir.write("long.cpp", dbgtest::longNameSource().c_str());
    std::string strDeepDir = "deep";
    for (int i = 0; i < 5; i++)
        strDeepDir += "/directory_with_a_rather_long_name_to_make_the_path_grow_" + std::to_string(i);
    runShellCommand("mkdir -p '" + Dir.path(strDeepDir.c_str()) + "'");
    Dir.write((strDeepDir + "/deep.c").c_str(),
              "int deep_fn(int a)\n"
              "{\n"
              "    return a - 1;\n"
              "}\n");
    for (const char *pszDbg : { "-gdwarf-2", "-gdwarf-4" })
    {
        SCOPED_TRACE(pszDbg);
        std::string const strSo = Dir.path((std::string("long") + pszDbg + ".so").c_str());
        int rcExit = -1;
        std::string const strOut = runShellCommand("cd '" + Dir.path("") + "' && g++ -c -fPIC -O0 " + pszDbg
                                                   + " -o long.o long.cpp && gcc -c -fPIC -O0 " + pszDbg
                                                   + " -o deep.o " + strDeepDir + "/deep.c && g++ -shared -o '" + strSo
                                                   + "' long.o deep.o 2>&1", &rcExit);
        ASSERT_EQ(rcExit, 0) << strOut;
        std::vector<ElfAllocSection> const aSects = elfSections(strSo);
        /* Function symbols nm lists with a size, names whole (a template instance is weak). */
        std::map<std::string, std::pair<uint64_t, uint64_t>> Funcs;
        std::string strLong, strShort;
        for (std::string const &strLine : outputLines("nm -S --defined-only '" + strSo + "'"))
        {
            std::istringstream Stream(strLine);
            std::string strAddr, strSize, strType, strName;
            if (!(Stream >> strAddr >> strSize >> strType >> strName) || strchr("TtWw", strType[0]) == NULL)
                continue;
            Funcs[strName] = { strtoull(strAddr.c_str(), NULL, 16), strtoull(strSize.c_str(), NULL, 16) };
            if (strName.find("long_named") != std::string::npos)
                strLong = strName;
            else if (strName.find("short_named") != std::string::npos)
                strShort = strName;
        }
        ASSERT_GE(strLong.size(), (size_t)RTDBG_SYMBOL_NAME_LENGTH);
        ASSERT_FALSE(strShort.empty());
        ASSERT_EQ(Funcs.count("deep_fn"), 1u);

        RTDBGMOD hMod;
        ASSERT_EQ(openImageWithDwarf(strSo, &hMod), VINF_SUCCESS);
        for (std::string const &strFn : { strShort, std::string("deep_fn") })
        {
            auto const &Fn = Funcs.at(strFn);
            uint32_t iSeg;
            uint64_t off;
            ASSERT_TRUE(linkToSegOff(aSects, Fn.first, &iSeg, &off)) << strFn;
            RTDBGSYMBOL Sym;
            int64_t offDisp = -1;
            ASSERT_EQ(RTDbgModSymbolByAddr(hMod, iSeg, off, 0, &offDisp, &Sym), VINF_SUCCESS) << strFn;
            EXPECT_EQ(offDisp, 0);
            EXPECT_NE(strstr(Sym.szName, strFn == "deep_fn" ? "deep_fn" : "short_named"), nullptr) << Sym.szName;
            EXPECT_EQ(Sym.cb, Fn.second) << strFn;
        }
        /* Nothing starts where the long-named function does. */
        uint32_t iSeg;
        uint64_t off;
        ASSERT_TRUE(linkToSegOff(aSects, Funcs.at(strLong).first, &iSeg, &off));
        RTDBGSYMBOL Sym;
        int64_t offDisp = 0;
        int rc = RTDbgModSymbolByAddr(hMod, iSeg, off, 0, &offDisp, &Sym);
        EXPECT_TRUE(RT_FAILURE(rc) || offDisp != 0) << Sym.szName;

        /* The lines of long.cpp are all there, those of the deeply nested file are not. */
        uint32_t cRows = 0;
        for (LineRow const &Row : objdumpLines(strSo))
        {
            if (Row.strFile != "long.cpp")
                continue;
            cRows++;
            ASSERT_TRUE(linkToSegOff(aSects, Row.uAddr, &iSeg, &off));
            RTDBGLINE Line;
            ASSERT_EQ(RTDbgModLineByAddr(hMod, iSeg, off, &offDisp, &Line), VINF_SUCCESS) << std::hex << Row.uAddr;
            EXPECT_EQ(offDisp, 0);
            EXPECT_EQ(Line.uLineNo, Row.uLine);
            EXPECT_EQ(baseName(Line.szFilename), "long.cpp");
        }
        EXPECT_GE(cRows, 4u);
        EXPECT_EQ(RTDbgModLineCount(hMod), cRows);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

TEST(DbgModDwarf, MachOSectionNamesAndDuplicates)
{
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string strSo;
    ASSERT_TRUE(buildSharedObject(Dir, "-gdwarf-4", &strSo));
    FakeImage Img;
    ASSERT_TRUE(fakeImageFromElf(strSo, &Img));
    uint32_t cSymsElf, cLinesElf;
    {
        RTDBGMOD hMod;
        ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
        cSymsElf  = RTDbgModSymbolCount(hMod);
        cLinesElf = RTDbgModLineCount(hMod);
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
    EXPECT_GT(cLinesElf, 10u);

    /* The Mach-O prefix, with a second (damaged) copy of each section after the first, and an
       ignored Apple section. */
    FakeImage ImgMachO = Img;
    for (auto &Sect : ImgMachO.aSections)
        Sect.strName = "__debug_" + Sect.strName.substr(7);
    std::vector<FakeSection> aDups = ImgMachO.aSections;
    for (auto &Sect : aDups)
    {
        for (auto &b : Sect.abData)
            b = 0xff;
        ImgMachO.aSections.push_back(Sect);
    }
    ImgMachO.addSection("__apple_names", Bytes{ 1, 2, 3 });
    ImgMachO.addSection(".WATCOM_references", Bytes{ 1, 2, 3 });
    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&ImgMachO, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), cSymsElf);
    EXPECT_EQ(RTDbgModLineCount(hMod), cLinesElf);
    EXPECT_EQ(ImgMachO.cMapped, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, NotApplicable)
{
    /* No info section. */
    FakeImage Img;
    Img.aSegments.push_back({ ".text", 0, 0x1000 });
    Img.addSection(".debug_abbrev", basicAbbrevs());
    Img.addSection(".debug_line", Bytes{ 0 });
    Img.addSection(".debug_infox", Bytes{ 0 });
    RTDBGMOD hMod;
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);

    /* No image interpreter at all. */
    RTDBGMOD hCnt;
    ASSERT_EQ(RTDbgModCreate(&hCnt, "x", 0, 0), VINF_SUCCESS);
    EXPECT_EQ(g_rtDbgModVtDbgDwarf.pfnTryOpen(hCnt, RTLDRARCH_WHATEVER), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(RTDbgModRelease(hCnt), 0u);

    /* A map file is not for the DWARF reader (it has no image). */
    EXPECT_EQ(g_rtDbgModVtDbgDwarf.fSupports, RT_DBGTYPE_DWARF);
    EXPECT_STREQ(g_rtDbgModVtDbgDwarf.pszName, "dwarf");
}


TEST(DbgModDwarf, SeparateDebugFile)
{
    FakeImage Img = makeImage(basicAbbrevs(), infoUnit(4, 0, 8, unitBody(subprogAbs("f", 0x10, 0x20))));
    RTDBGMOD hMod;

    /* A debug file that cannot be opened: the sections come from the image. */
    ASSERT_EQ(openDwarfModule(&Img, &hMod, "fake.so", "/nonexistent/dir/fake.debug"), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "f", 0x10, 0x10));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* The debug file is the image file in use: no nested module either. */
    ASSERT_EQ(openDwarfModule(&Img, &hMod, "fake.so", "/tmp/same.so", "/tmp/same.so"), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 1u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* A PE debug file opens as the nested module; the PE interpreter reports no ".debug_*" sections
       (only debug-directory entries), even for a DLL built with -g, so nothing matches. */
    PEIMG_SKIP_IF_NO_IMAGES();
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    Dir.write("g.c", "__declspec(dllexport) int add(int a, int b) { return a + b; }\n");
    int rc = -1;
    runShellCommand("x86_64-w64-mingw32-gcc -g -O0 -shared -o '" + Dir.path("g.dll") + "' '" + Dir.path("g.c") + "' 2>&1",
                    &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_NE(runShellCommand("x86_64-w64-mingw32-objdump -h '" + Dir.path("g.dll") + "'").find(".debug_info"),
              std::string::npos);
    EXPECT_EQ(openDwarfModule(&Img, &hMod, "fake.so", Dir.path("g.dll").c_str()), VERR_DBG_NO_MATCHING_INTERPRETER);
    EXPECT_EQ(Img.cMapped, 0);
}


/*********************************************************************************************************************************
*   Cursor                                                                                                                       *
*********************************************************************************************************************************/

/** A cursor over bytes the test holds (no image behind it). */
static void cursorOver(RTDBGDWARFCUR *pCursor, const Bytes &ab)
{
    memset(pCursor, 0, sizeof(*pCursor));
    pCursor->pb = pCursor->pbStart = ab.data();
    pCursor->cbLeft = pCursor->cbUnitLeft = ab.size();
    pCursor->cbNativeAddr = 4;
    pCursor->fNativeEndian = true;
}

TEST(DbgModDwarf, CursorLeb128AndFixedReads)
{
    RTDBGDWARFCUR Cursor;
    Bytes ab;
    ab.uleb(UINT64_C(1) << 40).sleb(-129).uleb(0x7f).sleb(63).sleb(-64);
    cursorOver(&Cursor, ab);
    EXPECT_EQ(rtDwarfCursor_GetULeb128(&Cursor, 0), UINT64_C(1) << 40);
    EXPECT_EQ(rtDwarfCursor_GetSLeb128(&Cursor, 0), -129);
    EXPECT_EQ(rtDwarfCursor_GetULeb128(&Cursor, 0), 0x7fu);
    EXPECT_EQ(rtDwarfCursor_GetSLeb128(&Cursor, 0), 63);
    EXPECT_EQ(rtDwarfCursor_GetSLeb128(&Cursor, 0), -64);
    EXPECT_EQ(Cursor.rc, VINF_SUCCESS);
    EXPECT_TRUE(rtDwarfCursor_IsAtEndOfUnit(&Cursor));

    /* Ten bytes: consumed, overflow, default. */
    Bytes abTen{ 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x05 };
    cursorOver(&Cursor, abTen);
    EXPECT_EQ(rtDwarfCursor_GetULeb128(&Cursor, 42), 42u);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_LEB_OVERFLOW);
    EXPECT_EQ(Cursor.cbUnitLeft, 1u);
    /* Sticky: later reads give their defaults. */
    EXPECT_EQ(rtDwarfCursor_GetU8(&Cursor, 9), 9u);

    /* Nine bytes are fine. */
    Bytes abNine{ 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 };
    cursorOver(&Cursor, abNine);
    EXPECT_EQ(rtDwarfCursor_GetULeb128(&Cursor, 0), (UINT64_C(1) << 56) | 1);
    EXPECT_EQ(Cursor.rc, VINF_SUCCESS);

    /* Running out in a LEB128 value and in a fixed read. */
    Bytes abShort{ 0x80, 0x80 };
    cursorOver(&Cursor, abShort);
    EXPECT_EQ(rtDwarfCursor_GetULeb128(&Cursor, 7), 7u);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_UNEXPECTED_END);
    Bytes abThree{ 1, 2, 3 };
    cursorOver(&Cursor, abThree);
    EXPECT_EQ(rtDwarfCursor_GetU32(&Cursor, 0xdead), 0xdeadu);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_UNEXPECTED_END);
    EXPECT_EQ(Cursor.cbUnitLeft, 0u);

    /* 32-bit values over 32 bits, bad sizes. */
    Bytes abBig;
    abBig.uleb(UINT64_C(0x100000000));
    cursorOver(&Cursor, abBig);
    EXPECT_EQ(rtDwarfCursor_GetULeb128AsU32(&Cursor, 5), 5u);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_LEB_OVERFLOW);
    cursorOver(&Cursor, abBig);
    EXPECT_EQ(rtDwarfCursor_GetVarSizedU(&Cursor, 3, 1), 1u);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_BAD_INFO);
    cursorOver(&Cursor, abBig);
    Cursor.cbNativeAddr = 3;
    EXPECT_EQ(rtDwarfCursor_GetNativeUOff(&Cursor, 1), 1u);
    EXPECT_EQ(Cursor.rc, VERR_INTERNAL_ERROR_2);
    Bytes abLe{ 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
    cursorOver(&Cursor, abLe);
    EXPECT_EQ(rtDwarfCursor_GetU16(&Cursor, 0), 0x2211u);
    EXPECT_EQ(rtDwarfCursor_GetVarSizedU(&Cursor, 2, 0), 0x4433u);
    Cursor.cbNativeAddr = 2;
    EXPECT_EQ(rtDwarfCursor_GetNativeUOff(&Cursor, 0), 0x6655u);
}

TEST(DbgModDwarf, CursorLengthsStringsPositions)
{
    RTDBGDWARFCUR Cursor;
    /* 64-bit format: 8-byte offsets; the window is the smaller of length and section. */
    Bytes ab64;
    ab64.u32(0xffffffff).u64(12).u64(UINT64_C(0x1122334455667788)).u32(0xabcd).u32(0x1234);
    cursorOver(&Cursor, ab64);
    EXPECT_EQ(rtDwarfCursor_GetInitialLength(&Cursor), 12u);
    EXPECT_TRUE(Cursor.f64BitDwarf);
    EXPECT_EQ(Cursor.cbUnitLeft, 12u);
    EXPECT_EQ(rtDwarfCursor_GetUOff(&Cursor, 0), UINT64_C(0x1122334455667788));
    EXPECT_EQ(rtDwarfCursor_GetU32(&Cursor, 0), 0xabcdu);
    EXPECT_TRUE(rtDwarfCursor_IsAtEndOfUnit(&Cursor));
    rtDwarfCursor_SkipUnit(&Cursor);
    EXPECT_EQ(Cursor.cbLeft, 4u);
    EXPECT_EQ(rtDwarfCursor_GetInitialLength(&Cursor), 0x1234u);
    EXPECT_FALSE(Cursor.f64BitDwarf);
    EXPECT_EQ(Cursor.cbUnitLeft, 0u);

    /* Strings inside the unit only. */
    Bytes abStr;
    abStr.str("abc").u8('x').u8('y');
    cursorOver(&Cursor, abStr);
    EXPECT_STREQ(rtDwarfCursor_GetSZ(&Cursor, NULL), "abc");
    EXPECT_EQ(rtDwarfCursor_GetSZ(&Cursor, NULL), nullptr);
    EXPECT_EQ(Cursor.rc, VERR_DWARF_BAD_STRING);
    EXPECT_EQ(Cursor.cbUnitLeft, 0u);

    /* Positions: backwards and beyond the unit. */
    Bytes abPos;
    abPos.resize(16);
    cursorOver(&Cursor, abPos);
    EXPECT_EQ(rtDwarfCursor_SkipBytes(&Cursor, 4), VINF_SUCCESS);
    EXPECT_EQ(rtDwarfCursor_AdvanceToPos(&Cursor, abPos.data() + 8), VINF_SUCCESS);
    EXPECT_EQ(rtDwarfCursor_Offset(&Cursor), 8u);
    EXPECT_EQ(rtDwarfCursor_AdvanceToPos(&Cursor, abPos.data() + 2), VERR_DWARF_BAD_POS);
    cursorOver(&Cursor, abPos);
    Cursor.cbUnitLeft = 10;
    EXPECT_EQ(rtDwarfCursor_AdvanceToPos(&Cursor, abPos.data() + 12), VERR_DWARF_BAD_POS);
    EXPECT_EQ(rtDwarfCursor_Offset(&Cursor), 10u);
    cursorOver(&Cursor, abPos);
    EXPECT_EQ(rtDwarfCursor_SkipBytes(&Cursor, 17), VERR_DWARF_UNEXPECTED_END);
    Bytes abLeb{ 0x80, 0x80 };
    cursorOver(&Cursor, abLeb);
    EXPECT_EQ(rtDwarfCursor_SkipLeb128(&Cursor), VERR_DWARF_UNEXPECTED_END);
}


/*********************************************************************************************************************************
*   Segments and image symbols                                                                                                   *
*********************************************************************************************************************************/

/** Abbreviations with a segment location (block1) on subprograms. */
static Bytes segAbbrevs()
{
    Bytes b;
    b.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    b.raw(abbrevDecl(2, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                 { AT_high_pc, FORM_addr }, { AT_segment, FORM_block1 } }));
    b.u8(0);
    return b;
}

static Bytes subprogSeg(const char *pszName, uint64_t uLow, uint64_t uHigh, uint8_t uSeg)
{
    Bytes b;
    b.uleb(2).str(pszName).u64(uLow).u64(uHigh).u8(2).u8(0x08 /*const1u*/).u8(uSeg);
    return b;
}

TEST(DbgModDwarf, SegmentsCollectedFromDwarf)
{
    Bytes Children;
    Children.raw(subprogSeg("f10", 0x100, 0x180, 0x10)).raw(subprogSeg("f20", 0x40, 0x60, 0x20))
            .raw(subprogSeg("f30", 0x10, 0x2000, 0x30)).raw(subprogSeg("g10", 0x200, 0x210, 0x10));
    Bytes const abInfo = infoUnit(4, 0, 8, unitBody(Children));
    FakeImage Img = makeImage(segAbbrevs(), abInfo);
    /* No segment of the image has an RVA. */
    Img.aSegments.clear();
    Img.aSegments.push_back({ "nothing", NIL_RTLDRADDR, 0x1000 });
    Img.aSymbols.push_back({ "imgsym", 0x100050 });
    Img.aSymbols.push_back({ "nowhere", 0x5000 });     /* in no segment: not added */

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModSegmentCount(hMod), 3u);
    static const struct { const char *pszName; uint64_t uRva, cb; } s_aSegs[] =
    {
        { "seg-0x10h", 0x100000, 0x210 }, { "seg-0x20h", 0x200000, 0x60 }, { "seg-0x30h", 0x300000, 0x2000 },
    };
    for (uint32_t i = 0; i < 3; i++)
    {
        RTDBGSEGDESC Seg;
        ASSERT_EQ(RTDbgModSegmentByIndex(hMod, i, &Seg), VINF_SUCCESS);
        EXPECT_STREQ(Seg.szName, s_aSegs[i].pszName);
        EXPECT_EQ(Seg.uRva, s_aSegs[i].uRva);
        EXPECT_EQ(Seg.cb, s_aSegs[i].cb);
    }
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByName(hMod, "f20", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iSeg, 1u);
    EXPECT_EQ(Sym.offSeg, 0x40u);
    EXPECT_EQ(Sym.cb, 0x20u);
    ASSERT_EQ(RTDbgModSymbolByName(hMod, "g10", &Sym), VINF_SUCCESS);
    EXPECT_EQ(Sym.iSeg, 0u);
    EXPECT_EQ(Sym.offSeg, 0x200u);
    /* Image symbols are merged in the second round only, at their RVA. */
    EXPECT_TRUE(symbolIs(hMod, "imgsym", 0x100050, 1));
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "nowhere", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Small segment numbers close together are refused. */
    Bytes Low;
    Low.raw(subprogSeg("a", 0x10, 0x20, 1)).raw(subprogSeg("b", 0x10, 0x20, 2)).raw(subprogSeg("c", 0x10, 0x20, 3));
    FakeImage ImgLow = makeImage(segAbbrevs(), infoUnit(4, 0, 8, unitBody(Low)));
    ImgLow.aSegments.clear();
    EXPECT_EQ(openDwarfModule(&ImgLow, &hMod), VERR_DWARF_TODO);
    EXPECT_EQ(ImgLow.cMapped, 0);

    /* Nothing to collect. */
    FakeImage ImgNone = makeImage(segAbbrevs(), infoUnit(4, 0, 8, unitBody(Bytes())));
    ImgNone.aSegments.clear();
    EXPECT_EQ(openDwarfModule(&ImgNone, &hMod), VERR_DWARF_BAD_INFO);
}

TEST(DbgModDwarf, ImageSymbolsMerged)
{
    Bytes Children;
    Children.raw(subprogAbs("dwarf_fn", 0x2000, 0x2040));
    FakeImage Img = makeImage(basicAbbrevs(), infoUnit(3, 0, 8, unitBody(Children)));
    Img.aSymbols.push_back({ "img_fn", 0x1000 });          /* no DWARF symbol there: added */
    Img.aSymbols.push_back({ "dup_of_dwarf", 0x2000 });    /* a DWARF symbol starts there: skipped */
    Img.aSymbols.push_back({ "inside_dwarf", 0x2010 });    /* inside one: offered, the container refuses it */
    Img.aSymbols.push_back({ "too_far", 0x40000000 });     /* 1 GiB or more: skipped */
    Img.aSymbols.push_back({ "below_base", (uint64_t)-0x100000 }); /* value 0x100000: skipped */

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "dwarf_fn", 0x2000, 0x40));
    EXPECT_TRUE(symbolIs(hMod, "img_fn", 0x1000, 1));
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "dup_of_dwarf", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "inside_dwarf", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "too_far", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "below_base", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}


/*********************************************************************************************************************************
*   Units and entries                                                                                                            *
*********************************************************************************************************************************/

TEST(DbgModDwarf, KernelLinkAddresses)
{
    /* A kernel's DWARF holds link addresses: for a module whose file names contain "mach_kernel"
       they are translated as such, otherwise as RVAs. */
    uint64_t const uLinkBase = UINT64_C(0xffffff8000200000);
    Bytes Children;
    Children.raw(subprogAbs("kfn", uLinkBase + 0x3000, uLinkBase + 0x3040));
    LineHdr Hdr;
    Hdr.aFiles = { { "k.c", 0 } };
    Bytes Prog;
    Prog.raw(setAddress(uLinkBase + 0x3000)).u8(0x01).raw(Bytes{ 0, 1, 1 });
    Bytes const abLine = lineProgram(Hdr, Prog);
    FakeImage Img = makeImage(basicAbbrevs(), infoUnit(4, 0, 8, unitBody(Children)), &abLine);
    Img.uLinkBase = uLinkBase;

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod, "/System/Library/mach_kernel"), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "kfn", 0x3000, 0x40));
    EXPECT_EQ(RTDbgModLineCount(hMod), 1u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    ASSERT_EQ(openDwarfModule(&Img, &hMod, "/tmp/x", "/tmp/mach_kernel.dSYM/x"), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "kfn", 0x3000, 0x40));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Any other name: the addresses are taken as RVAs, which lie in no segment; the subprogram
       has non-zero addresses, so its translation failure ends the open. */
    EXPECT_EQ(openDwarfModule(&Img, &hMod, "/boot/kernel"), VERR_LDR_INVALID_RVA);
}

TEST(DbgModDwarf, LinkedImageAddresses)
{
    /* An image whose segments all lie one distance below their link addresses (an executable or
       shared object laid out from its lowest section): DWARF addresses are link addresses.  Code
       at an address in no segment (a function the linker dropped keeps low address 0) is left
       out instead of ending the open. */
    uint64_t const uLinkBase = 0x400000;
    Bytes const Abbr = basicAbbrevs(abbrevDecl(4, TAG_label, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                                       { AT_external, FORM_flag } }));
    Bytes Children;
    Children.uleb(3).str("fn").u64(uLinkBase + 0x1100).u32(0x40);
    Children.uleb(3).str("dropped").u64(0).u32(0x20);
    Children.uleb(4).str("lbl").u64(uLinkBase + 0x2010).u8(1);
    Children.uleb(4).str("droppedlbl").u64(0x10).u8(1);
    LineHdr Hdr;
    Hdr.aFiles = { { "l.c", 0 } };
    Bytes Prog;
    Prog.raw(setAddress(uLinkBase + 0x1100)).u8(0x01).raw(setAddress(0x20)).u8(0x01).raw(Bytes{ 0, 1, 1 });
    Bytes const abLine = lineProgram(Hdr, Prog);
    FakeImage Img;
    Img.aSegments.push_back({ ".text", 0x1000, 0x1000 });
    Img.aSegments.push_back({ ".data", 0x2000, 0x1000 });
    Img.addSection(".debug_abbrev", Abbr);
    Img.addSection(".debug_info", infoUnit(4, 0, 8, unitBody(Children)));
    Img.addSection(".debug_line", abLine);
    Img.uLinkBase     = uLinkBase;
    Img.uSegLinkShift = uLinkBase;

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "fn", 0x1100, 0x40));
    EXPECT_TRUE(symbolIs(hMod, "lbl", 0x2010, 0));
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2u);
    EXPECT_EQ(RTDbgModLineCount(hMod), 1u);
    RTDBGLINE Line;
    ASSERT_EQ(RTDbgModLineByAddr(hMod, 0, 0x100, NULL, &Line), VINF_SUCCESS);
    EXPECT_STREQ(Line.szFilename, "l.c");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* With link addresses equal to the RVAs the same data is taken as RVAs, which lie in no
       segment: the subprogram's failed translation ends the open, as before. */
    Img.uSegLinkShift = 0;
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_LDR_INVALID_RVA);
}

TEST(DbgModDwarf, ElfObjectFiles)
{
    /* Relocatable objects keep their section-relative addresses: each function, in a section of
       its own, is found in that section where objdump and addr2line place it. */
    TmpDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string strSo;
    ASSERT_TRUE(buildSharedObject(Dir, "-gdwarf-4", &strSo)); /* writes the sources */
    for (const char *pszDbg : { "-gdwarf-2", "-gdwarf-4" })
    {
        SCOPED_TRACE(pszDbg);
        std::string const strObj = Dir.path((std::string("m") + pszDbg + ".o").c_str());
        int rcExit = -1;
        std::string const strOut = runShellCommand("cd '" + Dir.path("") + "' && gcc -c -O0 -ffunction-sections "
                                                   + pszDbg + " -Iinc -o '" + strObj + "' m.c 2>&1", &rcExit);
        ASSERT_EQ(rcExit, 0) << strOut;
        std::map<std::string, uint32_t> SectIdx;
        for (auto const &Sect : elfSections(strObj))
            SectIdx[Sect.strName] = Sect.iSeg;

        RTDBGMOD hMod;
        ASSERT_EQ(openImageWithDwarf(strObj, &hMod), VINF_SUCCESS);
        unsigned cChecked = 0;
        for (std::string const &strLine : outputLines("objdump -t '" + strObj + "'"))
        {
            /* "0000000000000000 g     F .text.exported	0000000000000022 exported" */
            std::istringstream Stream(strLine.size() > 25 ? strLine.substr(25) : std::string());
            std::string strSect, strSize, strName;
            if (strLine.size() < 25 || strLine[23] != 'F' || !(Stream >> strSect >> strSize >> strName))
                continue;
            uint64_t const off = strtoull(strLine.c_str(), NULL, 16);
            ASSERT_EQ(SectIdx.count(strSect), 1u) << strSect;
            RTDBGSYMBOL Sym;
            int64_t offDisp = -1;
            ASSERT_EQ(RTDbgModSymbolByAddr(hMod, SectIdx[strSect], off, 0, &offDisp, &Sym), VINF_SUCCESS) << strName;
            EXPECT_EQ(offDisp, 0);
            EXPECT_EQ(Sym.szName, strName);
            EXPECT_EQ(Sym.cb, strtoull(strSize.c_str(), NULL, 16)) << strName;

            std::string const strA2l = runShellCommand("addr2line -e '" + strObj + "' -j " + strSect + " "
                                                       + std::to_string(off));
            size_t const offColon = strA2l.rfind(':');
            ASSERT_NE(offColon, std::string::npos) << strA2l;
            RTDBGLINE Line;
            ASSERT_EQ(RTDbgModLineByAddr(hMod, SectIdx[strSect], off, &offDisp, &Line), VINF_SUCCESS) << strName;
            EXPECT_EQ(offDisp, 0);
            EXPECT_EQ(baseName(Line.szFilename), baseName(strA2l.substr(0, offColon))) << strName;
            EXPECT_EQ(Line.uLineNo, strtoul(strA2l.c_str() + offColon + 1, NULL, 10)) << strName;
            cChecked++;
        }
        EXPECT_EQ(cChecked, 3u); /* exported, helper, twice */
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

TEST(DbgModDwarf, SubprogramRanges)
{
    Bytes Children;
    Children.raw(subprogAbs("high_below_low", 0x3000, 0x2000));
    Children.uleb(3).str("rel_high").u64(0x1000).u32(0x20);
    FakeImage Img = makeImage(basicAbbrevs(), infoUnit(2, 0, 8, unitBody(Children)));

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "rel_high", 0x1000, 0x20));
    EXPECT_TRUE(symbolIs(hMod, "high_below_low", 0x3000, 1));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, EntryCases)
{
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_strp }, { AT_language, FORM_data1 },
                                                     { AT_low_pc, FORM_addr }, { AT_high_pc, FORM_data8 },
                                                     { AT_stmt_list, FORM_sec_offset } }));
    Abbr.raw(abbrevDecl(2, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                    { AT_high_pc, FORM_addr } }));
    /* A declaration: name only, with children (a parameter below). */
    Abbr.raw(abbrevDecl(3, TAG_subprogram, true, { { AT_name, FORM_string }, { AT_linkage_name, FORM_strp },
                                                   { AT_declaration, FORM_flag_present } }));
    /* A definition referring to it. */
    Abbr.raw(abbrevDecl(4, TAG_subprogram, false, { { AT_specification, FORM_ref4 }, { AT_low_pc, FORM_addr },
                                                    { AT_high_pc, FORM_data4 } }));
    /* Name and linkage name. */
    Abbr.raw(abbrevDecl(5, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_linkage_name, FORM_string },
                                                    { AT_low_pc, FORM_addr }, { AT_high_pc, FORM_data4 } }));
    /* Ranges instead of low/high. */
    Abbr.raw(abbrevDecl(6, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_ranges, FORM_sec_offset } }));
    /* Labels, external or not. */
    Abbr.raw(abbrevDecl(7, TAG_label, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                               { AT_external, FORM_flag } }));
    /* A parameter-ish child (core descriptor) with an indirect form. */
    Abbr.raw(abbrevDecl(8, 0x05, false, { { AT_name, FORM_indirect } }));
    /* A lexical block with children (core), holding a nested subprogram. */
    Abbr.raw(abbrevDecl(9, 0x0b, true, { { AT_low_pc, FORM_addr } }));
    Abbr.u8(0);

    Bytes Str;
    Str.str("unit-name.c").str("_ZN2ns4declEv");

    Bytes Ranges;
    Ranges.u64(0x100).u64(0x200).u64(0).u64(0);

    Bytes Body;
    Body.uleb(1).u32(0).u8(0x0c).u64(0x1000).u64(0x9000).u32(0);
    size_t const offDecl = 11 + Body.size();     /* unit header is 11 bytes */
    Body.uleb(3).str("decl").u32(12);
    Body.uleb(8).uleb(FORM_string).str("param");
    Body.u8(0);
    Body.uleb(4).u32((uint32_t)offDecl).u64(0x5000).u32(0x10);
    Body.uleb(5).str("foo").str("_ZN2ns3fooEv").u64(0x6000).u32(0x10);   /* namespace-qualified: linkage name */
    Body.uleb(5).str("bar").str("_Z3barv").u64(0x6100).u32(0x10);        /* plain mangled: name */
    /* A linkage name shorter than four characters holds no name past its start; the address
       bytes after it ("x" then a zero) are not part of it. */
    Body.uleb(5).str("x").str("abc").u64(0x78).u32(0x10);
    Body.uleb(6).str("ranged").u32(0);
    Body.uleb(7).str("ext_label").u64(0x7000).u8(1);
    Body.uleb(7).str("local_label").u64(0x7010).u8(0);
    Body.uleb(9).u64(0x8000);
    Body.raw(subprogAbs("nested", 0x8000, 0x8010));
    Body.raw(subprogAbs("nested", 0x8100, 0x8110));                      /* duplicate name: reading goes on */
    Body.u8(0);
    Body.raw(subprogAbs("last", 0x8800, 0x8810));
    Body.u8(0);

    /* A version 5 unit first: skipped, the next one read. */
    Bytes Info;
    Info.raw(infoUnit(5, 0, 8, Bytes{ 0x01, 0x00 }));
    size_t const cbV5 = Info.size();
    Info.raw(infoUnit(4, 0, 8, Body));
    (void)cbV5;
    /* The reference of entry 4 is relative to the start of its unit. */
    FakeImage Img = makeImage(Abbr, Info, NULL, &Str);
    Img.addSection(".debug_ranges", Ranges);

    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    /* The declaration's names: its linkage name holds the name past the mangling prefix. */
    EXPECT_TRUE(symbolIs(hMod, "_ZN2ns4declEv", 0x5000, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "_ZN2ns3fooEv", 0x6000, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "bar", 0x6100, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "x", 0x78, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "ext_label", 0x7000, 0));
    EXPECT_TRUE(symbolIs(hMod, "nested", 0x8000, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "last", 0x8800, 0x10));
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "ranged", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "local_label", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "foo", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 7u);
    EXPECT_EQ(Img.cMapped, 0);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

/** One damaged-data case: abbreviations and a unit body, and the status the open gives. */
struct BadInfoCase
{
    const char *pszDesc;
    Bytes       abAbbrev;
    Bytes       abInfo;
    int         rc;
};

TEST(DbgModDwarf, BadInfo)
{
    Bytes const Basic = basicAbbrevs();
    std::vector<BadInfoCase> aCases;
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_byte_size, 0x02 } })).u8(0);
        aCases.push_back({ "form 0x02 skipped by form", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0, 0 }),
                           VERR_DWARF_UNKNOWN_FORM });
    }
    aCases.push_back({ "first code 0", Basic, infoUnit(4, 0, 8, Bytes{ 0x00 }), VERR_DWARF_BAD_INFO });
    aCases.push_back({ "unknown first code", Basic, infoUnit(4, 0, 8, Bytes{ 0x09 }), VERR_DWARF_ABBREV_NOT_FOUND });
    aCases.push_back({ "first entry not a unit", Basic, infoUnit(4, 0, 8, subprogAbs("x", 1, 2)), VERR_DWARF_BAD_INFO });
    {
        Bytes Body = unitBody(Bytes());
        Body.insert(Body.end() - 1, 0x07);
        aCases.push_back({ "unknown child code", Basic, infoUnit(4, 0, 8, Body), VERR_DWARF_ABBREV_NOT_FOUND });
    }
    aCases.push_back({ "abbreviation offset past the section", Basic, infoUnit(4, 0x1000, 8, Bytes{ 0x01 }),
                       VERR_DWARF_ABBREV_NOT_FOUND });
    {
        Bytes Info = infoUnit(4, 0, 8, unitBody(subprogAbs("cut", 0x10, 0x20)));
        Info.resize(Info.size() - 6);
        aCases.push_back({ "truncated section", Basic, Info, VERR_DWARF_UNEXPECTED_END });
    }
    {
        Bytes Info = infoUnit(4, 0, 8, unitBody(Bytes()));
        Info[0] += 20;   /* the length claims more than the section holds: the window is cut */
        aCases.push_back({ "length beyond the section", Basic, Info, VINF_SUCCESS });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_strp } })).u8(0);
        aCases.push_back({ "string offset without a str section", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0, 0, 0, 0 }),
                           VERR_DWARF_BAD_INFO });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } })).u8(0);
        Bytes Info = infoUnit(4, 0, 8, Bytes{ 0x01, 'a', 'b' });
        aCases.push_back({ "unterminated inline string", Abbr, Info, VERR_DWARF_BAD_STRING });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_language, FORM_data2 } }))
            .raw(abbrevDecl(2, TAG_label, false, { { AT_external, FORM_flag } })).u8(0);
        aCases.push_back({ "flag byte 2", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0x0c, 0x00, 0x02, 0x02 }),
                           VERR_DWARF_BAD_INFO });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_language, FORM_string } })).u8(0);
        aCases.push_back({ "unexpected form for an unsigned", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 'x', 0 }),
                           VERR_DWARF_UNEXPECTED_FORM });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_language, FORM_data4 } })).u8(0);
        aCases.push_back({ "language over 16 bits", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0, 0, 1, 0 }),
                           VERR_OUT_OF_RANGE });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_low_pc, FORM_addr }, { AT_low_pc, FORM_addr } })).u8(0);
        Bytes Body{ 0x01 };
        Body.u64(1).u64(2);
        aCases.push_back({ "second low pc", Abbr, infoUnit(4, 0, 8, Body), VERR_DWARF_BAD_INFO });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_ranges, FORM_sec_offset } })).u8(0);
        aCases.push_back({ "ranges without a ranges section", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0, 0, 0, 0 }),
                           VERR_DWARF_BAD_POS });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}))
            .raw(abbrevDecl(2, TAG_subprogram, false, { { AT_specification, FORM_ref4 } })).u8(0);
        aCases.push_back({ "reference past the unit", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0xff, 0, 0, 0 }),
                           VERR_DWARF_BAD_POS });
    }
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}))
            .raw(abbrevDecl(2, TAG_label, false, { { AT_segment, FORM_block1 } })).u8(0);
        aCases.push_back({ "empty segment block", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x00 }), VERR_NOT_FOUND });
        aCases.push_back({ "segment block past the unit", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x09, 0x30 }),
                           VERR_DWARF_BAD_POS });
        aCases.push_back({ "segment expression with a register", Abbr,
                           infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x01, 0x50 }), VERR_DWARF_TODO });
        aCases.push_back({ "segment expression with an unknown opcode", Abbr,
                           infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x01, 0xe0 }), VERR_DWARF_UNKNOWN_LOC_OPCODE });
        aCases.push_back({ "segment expression leaving nothing", Abbr,
                           infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x01, 0x96 }), VERR_DWARF_STACK_UNDERFLOW });
        aCases.push_back({ "segment expression cut short", Abbr,
                           infoUnit(4, 0, 8, Bytes{ 0x01, 0x02, 0x02, 0x0a, 0x01 }), VERR_DWARF_UNEXPECTED_END });
    }
    {
        Bytes Abbr;
        Abbr.uleb(1).uleb(0x10000).u8(1).u8(0).u8(0).u8(0);
        aCases.push_back({ "tag over 16 bits", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01 }), VERR_DWARF_ABBREV_NOT_FOUND });
    }
    {
        Bytes Abbr;
        Abbr.uleb(1).uleb(TAG_compile_unit).u8(2).u8(0).u8(0).u8(0);
        aCases.push_back({ "children byte 2", Abbr, infoUnit(4, 0, 8, Bytes{ 0x01 }), VERR_DWARF_ABBREV_NOT_FOUND });
    }
    {
        Bytes Info = infoUnit(4, 0, 8, Bytes{ 0x01 });
        Info[9] = 0x10;
        aCases.push_back({ "huge abbreviation offset", Basic, Info, VERR_DWARF_ABBREV_NOT_FOUND });
        Bytes Info64;
        Info64.u32(0xffffffff).u64(12).u16(4).u64(UINT64_C(0x100000000)).u8(8).u8(1);
        aCases.push_back({ "abbreviation offset over 32 bits", Basic, Info64, VERR_DWARF_BAD_INFO });
    }

    for (BadInfoCase const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszDesc);
        FakeImage Img = makeImage(Case.abAbbrev, Case.abInfo);
        RTDBGMOD hMod;
        EXPECT_EQ(openDwarfModule(&Img, &hMod), Case.rc);
        EXPECT_EQ(Img.cMapped, 0);
        if (hMod != NIL_RTDBGMOD)
        {
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        }
    }
}

TEST(DbgModDwarf, MapFailures)
{
    FakeImage Img = makeImage(basicAbbrevs(), infoUnit(4, 0, 8, unitBody(subprogAbs("f", 0x10, 0x20))));
    Img.rcMap = VERR_READ_ERROR;
    RTDBGMOD hMod;
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_READ_ERROR);
    Img.rcMap = VINF_SUCCESS;
    Img.fNegativeOffsets = true;
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_OUT_OF_RANGE);
    EXPECT_EQ(Img.cMapped, 0);
}

TEST(DbgModDwarf, AbbreviationCache)
{
    /* Codes out of order, beyond 64 (growing the cache), and beyond 0xffff (scratch entry). */
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    Abbr.raw(abbrevDecl(100, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                      { AT_high_pc, FORM_addr } }));
    Abbr.raw(abbrevDecl(70000, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                        { AT_high_pc, FORM_addr } }));
    Abbr.raw(abbrevDecl(5, TAG_variable, false, { { AT_name, FORM_string } }));
    Abbr.u8(0);
    size_t const offSecond = Abbr.size();
    /* A second table where code 100 is something else. */
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}));
    Abbr.raw(abbrevDecl(100, TAG_base_type, false, { { AT_byte_size, FORM_data1 } }));
    Abbr.u8(0);

    Bytes Body1;
    Body1.uleb(1).str("u1");
    Body1.uleb(100).str("hundred").u64(0x100).u64(0x110);
    Body1.uleb(70000).str("big").u64(0x200).u64(0x210);
    Body1.uleb(5).str("var");
    Body1.uleb(100).str("hundred2").u64(0x300).u64(0x310);
    Body1.u8(0);
    Bytes Body2;
    Body2.uleb(1).uleb(100).u8(4).u8(0);
    Bytes Info = infoUnit(4, 0, 8, Body1);
    Info.raw(infoUnit(4, (uint32_t)offSecond, 8, Body2));
    Info.raw(infoUnit(4, 0, 8, Body1));     /* back to the first table */

    FakeImage Img = makeImage(Abbr, Info);
    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "hundred", 0x100, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "hundred2", 0x300, 0x10));
    EXPECT_TRUE(symbolIs(hMod, "big", 0x200, 0x10));
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 3u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* A code missing from the second table is not answered from the first. */
    Bytes Body3;
    Body3.uleb(1).uleb(5).str("x").u8(0);
    Bytes Info3 = infoUnit(4, 0, 8, Body1);
    Info3.raw(infoUnit(4, (uint32_t)offSecond, 8, Body3));
    FakeImage Img3 = makeImage(Abbr, Info3);
    EXPECT_EQ(openDwarfModule(&Img3, &hMod), VERR_DWARF_ABBREV_NOT_FOUND);
}


/*********************************************************************************************************************************
*   Line-number programs                                                                                                         *
*********************************************************************************************************************************/

/** An image with a minimal unit and the given line section. */
static FakeImage lineImage(const Bytes &abLine)
{
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, false, { { AT_name, FORM_string } })).u8(0);
    Bytes Info = infoUnit(4, 0, 8, Bytes{ 0x01, 'u', 0 });
    return makeImage(Abbr, Info, &abLine);
}

static Bytes endSequence()
{
    return Bytes{ 0, 1, 1 };
}

/** The line at an RVA, or 0 when none starts exactly there. */
static uint32_t lineAt(RTDBGMOD hMod, uint64_t uRva, std::string *pstrFile = NULL)
{
    RTDBGLINE Line;
    int64_t offDisp = -1;
    if (RTDbgModLineByAddr(hMod, RTDBGSEGIDX_RVA, uRva, &offDisp, &Line) != VINF_SUCCESS || offDisp != 0)
        return 0;
    if (pstrFile)
        *pstrFile = Line.szFilename;
    return Line.uLineNo;
}

TEST(DbgModDwarf, LineStateMachine)
{
    LineHdr Hdr;
    Hdr.uVer = 3;
    Hdr.cbMinInstr = 2;
    Hdr.aIncDirs = { "/abs/dir", "rel" };
    Hdr.aFiles = { { "a.c", 0 }, { "b.c", 1 }, { "c.c", 2 }, { "/root/abs.c", 7 }, { "C:\\win\\d.c", 9 } };

    Bytes Prog;
    Prog.raw(setAddress(0x1000));
    Prog.u8(0x01);                                  /* copy: line 1 at 0x1000, a.c */
    Prog.u8(13 + (2 - (-5)) + 14 * 1);              /* special: line +2, address +1*2 -> line 3 at 0x1002 */
    Prog.u8(0x08);                                  /* const add pc: (255-13)/14 = 17 -> +34 */
    Prog.u8(0x01);                                  /* line 3 at 0x1024 */
    Prog.u8(0x04).uleb(2);                          /* file b.c */
    Prog.u8(0x03).sleb(-3);                         /* line 0 */
    Prog.u8(0x02).uleb(4);                          /* advance pc 4*2 */
    Prog.u8(0x01);                                  /* line 0 at 0x102c: not added */
    Prog.u8(0x03).sleb(10);
    Prog.u8(0x09).u16(0x10);                        /* fixed advance: 0x103c */
    Prog.u8(0x01);                                  /* line 10 at 0x103c, b.c */
    Prog.u8(0x04).uleb(0).u8(0x02).uleb(1).u8(0x01);            /* file 0 at 0x103e */
    Prog.u8(0x04).uleb(40).u8(0x02).uleb(1).u8(0x01);           /* file past the table at 0x1040 */
    Prog.u8(0x04).uleb(3).u8(0x02).uleb(1).u8(0x01);            /* c.c in "rel" at 0x1042 */
    Prog.u8(0x04).uleb(4).u8(0x02).uleb(1).u8(0x01);            /* absolute, bad dir index, 0x1044 */
    Prog.u8(0x04).uleb(5).u8(0x02).uleb(1).u8(0x01);            /* drive letter, 0x1046 */
    Prog.u8(0x05).uleb(7).u8(0x06).u8(0x07).u8(0x0a).u8(0x0b).u8(0x0c).uleb(1);
    Prog.u8(0x00).uleb(8).u8(0x03).str("e.c").uleb(2).uleb(0).uleb(0);   /* define file 6: rel/e.c */
    Prog.u8(0x04).uleb(6).u8(0x02).uleb(1).u8(0x01);            /* 0x1048 */
    Prog.u8(0x00).uleb(3).u8(0x80).u8(0).u8(0);                 /* unknown extended opcode: ignored */
    Prog.u8(0x02).uleb(1).u8(0x01);                             /* 0x104a, same file and line */
    Prog.u8(0x02).uleb(8);
    Prog.raw(endSequence());                                    /* 0x105a: no line */
    Prog.raw(setAddress(0x2000)).u8(0x01);                      /* reset: line 1, a.c at 0x2000 */
    Prog.raw(endSequence());

    Bytes Line = lineProgram(Hdr, Prog);
    /* A version 5 program after it is skipped, and one more version 2 program is read. */
    Bytes V5;
    V5.u32(4).u16(5).u16(0);
    Line.raw(V5);
    LineHdr Hdr2;
    Hdr2.uVer = 2;
    Hdr2.aFiles = { { "v2.c", 0 } };
    Bytes Prog2;
    Prog2.raw(setAddress(0x3000)).u8(0x01).raw(endSequence());
    Line.raw(lineProgram(Hdr2, Prog2));

    FakeImage Img = lineImage(Line);
    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    std::string strFile;
    EXPECT_EQ(lineAt(hMod, 0x1000, &strFile), 1u);
    EXPECT_EQ(strFile, "a.c");
    EXPECT_EQ(lineAt(hMod, 0x1002), 3u);
    EXPECT_EQ(lineAt(hMod, 0x1024), 3u);
    EXPECT_EQ(lineAt(hMod, 0x102c), 0u);
    EXPECT_EQ(lineAt(hMod, 0x103c, &strFile), 10u);
    EXPECT_TRUE(strFile == "/abs/dir/b.c" || strFile == "/abs/dir\\b.c") << strFile;
    EXPECT_EQ(lineAt(hMod, 0x103e, &strFile), 10u);
    EXPECT_EQ(strFile, "/<bad-zero-file-name-entry>");
    EXPECT_EQ(lineAt(hMod, 0x1040, &strFile), 10u);
    EXPECT_EQ(strFile, "<bad file name index>");
    EXPECT_EQ(lineAt(hMod, 0x1042, &strFile), 10u);
    EXPECT_TRUE(strFile == "rel/c.c" || strFile == "rel\\c.c") << strFile;
    EXPECT_EQ(lineAt(hMod, 0x1044, &strFile), 10u);
    EXPECT_EQ(strFile, "/root/abs.c");
    EXPECT_EQ(lineAt(hMod, 0x1046, &strFile), 10u);
    EXPECT_EQ(strFile, "C:\\win\\d.c");
    EXPECT_EQ(lineAt(hMod, 0x1048, &strFile), 10u);
    EXPECT_TRUE(strFile == "rel/e.c" || strFile == "rel\\e.c") << strFile;
    EXPECT_EQ(lineAt(hMod, 0x104a), 10u);
    EXPECT_EQ(lineAt(hMod, 0x105a), 0u);
    EXPECT_EQ(lineAt(hMod, 0x2000, &strFile), 1u);
    EXPECT_EQ(strFile, "a.c");
    EXPECT_EQ(lineAt(hMod, 0x3000, &strFile), 1u);
    EXPECT_EQ(strFile, "v2.c");
    EXPECT_EQ(RTDbgModLineCount(hMod), 13u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, LineOperationIndex)
{
    /* Version 4 with 4 operations per instruction of 4 bytes: advance 6 -> +4 bytes, index 2; advance 3 -> +4, index 1. */
    LineHdr Hdr;
    Hdr.uVer = 4;
    Hdr.cbMinInstr = 4;
    Hdr.cMaxOps = 4;
    Hdr.aFiles = { { "vliw.c", 0 } };
    Bytes Prog;
    Prog.raw(setAddress(0x4000)).u8(0x02).uleb(6).u8(0x01).u8(0x02).uleb(3).u8(0x03).sleb(1).u8(0x01)
        .raw(endSequence());
    FakeImage Img = lineImage(lineProgram(Hdr, Prog));
    RTDBGMOD hMod;
    ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
    EXPECT_EQ(lineAt(hMod, 0x4004), 1u);
    EXPECT_EQ(lineAt(hMod, 0x4008), 2u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, LineSegmentOperand)
{
    /* Segment records from DWARF: the same bytes set the segment in version 2, the discriminator in version 3. */
    Bytes Children;
    Children.raw(subprogSeg("f", 0x10, 0x100, 0x10)).raw(subprogSeg("g", 0x10, 0x100, 0x20));
    for (unsigned uVer : { 2u, 3u })
    {
        SCOPED_TRACE(uVer);
        LineHdr Hdr;
        Hdr.uVer = uVer;
        Hdr.aFiles = { { "seg.c", 0 } };
        Bytes Prog;
        Prog.raw(setAddress(0x20)).u8(0x00).uleb(3).u8(0x04).u16(0x20).u8(0x01).raw(endSequence());
        Bytes const abLine = lineProgram(Hdr, Prog);
        FakeImage Img = makeImage(segAbbrevs(), infoUnit(4, 0, 8, unitBody(Children)), &abLine);
        Img.aSegments.clear();
        RTDBGMOD hMod;
        ASSERT_EQ(openDwarfModule(&Img, &hMod), VINF_SUCCESS);
        RTDBGLINE Line;
        ASSERT_EQ(RTDbgModLineByOrdinal(hMod, 0, &Line), VINF_SUCCESS);
        EXPECT_EQ(Line.offSeg, 0x20u);
        if (uVer == 2)
        {
            /* Segment 0x20: the second record. */
            EXPECT_EQ(RTDbgModSegmentCount(hMod), 2u);
            EXPECT_EQ(Line.iSeg, 1u);
        }
        else
        {
            /* A discriminator; the row is in segment 0, which got a record of its own. */
            EXPECT_EQ(RTDbgModSegmentCount(hMod), 3u);
            EXPECT_EQ(Line.iSeg, 0u);
            RTDBGSEGDESC Seg;
            ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
            EXPECT_STREQ(Seg.szName, "seg-0x00h");
            EXPECT_EQ(Seg.cb, 0x21u);
        }
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

TEST(DbgModDwarf, BadLinePrograms)
{
    struct { const char *pszDesc; LineHdr Hdr; Bytes Prog; int rc; } aCases[6];
    aCases[0] = { "opcode base 0", LineHdr(), Bytes(), VERR_DWARF_BAD_LINE_NUMBER_HEADER };
    aCases[0].Hdr.uOpcodeBase = 0;
    aCases[1] = { "line range 0", LineHdr(), Bytes(), VERR_DWARF_BAD_LINE_NUMBER_HEADER };
    aCases[1].Hdr.uLineRange = 0;
    aCases[2] = { "default is-statement 2", LineHdr(), Bytes(), VERR_DWARF_BAD_LINE_NUMBER_HEADER };
    aCases[2].Hdr.fDefIsStmt = 2;
    aCases[3] = { "relative file with a bad directory", LineHdr(), Bytes(), VERR_DWARF_BAD_LINE_NUMBER_HEADER };
    aCases[3].Hdr.aFiles = { { "x.c", 3 } };
    aCases[4] = { "extended operation longer than the unit", LineHdr(), Bytes{ 0x00, 0x40, 0x02 }, VERR_DWARF_BAD_LNE };
    aCases[5] = { "advance line beyond 32 bits", LineHdr(), Bytes(), VERR_DWARF_LEB_OVERFLOW };
    aCases[5].Prog.u8(0x03).sleb(INT64_C(0x100000000));
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszDesc);
        FakeImage Img = lineImage(lineProgram(Case.Hdr, Case.Prog));
        RTDBGMOD hMod;
        EXPECT_EQ(openDwarfModule(&Img, &hMod), Case.rc);
        EXPECT_EQ(Img.cMapped, 0);
    }

    /* Maximum operations 0 in version 4; a header length beyond the unit; set address of 3 bytes. */
    LineHdr Hdr4;
    Hdr4.uVer = 4;
    Hdr4.cMaxOps = 0;
    FakeImage Img = lineImage(lineProgram(Hdr4, Bytes()));
    RTDBGMOD hMod;
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_DWARF_BAD_LINE_NUMBER_HEADER);
    Bytes Long = lineProgram(LineHdr(), Bytes());
    Long[6] = 0x7f;
    Img = lineImage(Long);
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_DWARF_BAD_POS);
    Img = lineImage(lineProgram(LineHdr(), Bytes{ 0x00, 0x04, 0x02, 1, 2, 3 }));
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_DWARF_BAD_INFO);
    /* Unterminated directory table. */
    Bytes Cut = lineProgram(LineHdr(), Bytes());
    Cut.resize(Cut.size() - 2);
    Cut[0] -= 2;
    Cut[6] -= 2;
    Img = lineImage(Cut);
    EXPECT_EQ(openDwarfModule(&Img, &hMod), VERR_DWARF_BAD_STRING);
}

/** The milliseconds a timed open may take: one second, ten under a sanitizer, whose instrumentation makes
    the reading several times slower (the costs these checks catch took seconds unsanitized). */
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
static int64_t const g_cMsAllowed = 10000;
#else
static int64_t const g_cMsAllowed = 1000;
#endif

/** Opens a module over @a pImg with the DWARF reader; the milliseconds it took, the status in @a prc. */
static int64_t openDwarfModuleTimed(FakeImage *pImg, RTDBGMOD *phMod, int *prc)
{
    auto const Start = std::chrono::steady_clock::now();
    *prc = openDwarfModule(pImg, phMod);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

TEST(DbgModDwarf, OverlongFileNamesCostLittlePerRow)
{
    /* 500,000 rows naming a file of 500,000 characters: each row is left out, and the name is
       not measured whole for every one of them (1 MB took seconds). */
    LineHdr Hdr;
    Hdr.aFiles = { { "/" + std::string(500000, 'a'), 0 }, { "short.c", 0 } };
    Bytes Prog;
    Prog.raw(setAddress(0x1000));
    for (unsigned i = 0; i < 500000; i++)
        Prog.u8(13 + 5 + 14 * 1);                   /* special: line +0, address +1 */
    Prog.u8(0x04).uleb(2).u8(0x01);                 /* short.c at 0x1000 + 500000 */
    Prog.raw(endSequence());
    FakeImage Img = lineImage(lineProgram(Hdr, Prog));
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTDbgModLineCount(hMod), 1u);
    std::string strFile;
    EXPECT_EQ(lineAt(hMod, 0x1000 + 500000, &strFile), 1u);
    EXPECT_EQ(strFile, "short.c");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, LongIncludeDirectoriesAreNotCopiedPerFile)
{
    /* 4,000 files in a directory of 250,000 characters (1 MB of file names once joined), and
       files in a directory ending in 250,000 separators: joining costs what it produces. */
    LineHdr Hdr;
    Hdr.aIncDirs = { std::string(250000, 'd'), "/top" + std::string(250000, '/'), "\\\\srv\\\\\\\\" };
    for (unsigned i = 0; i < 4000; i++)
        Hdr.aFiles.push_back({ "f.c", 1 });
    Hdr.aFiles.push_back({ "g.c", 2 });
    Hdr.aFiles.push_back({ "h.c", 3 });
    Bytes Prog;
    Prog.raw(setAddress(0x1000)).u8(0x01);                      /* the first long-directory file */
    Prog.u8(0x04).uleb(4001).u8(0x02).uleb(1).u8(0x01);         /* g.c at 0x1001 */
    Prog.u8(0x04).uleb(4002).u8(0x02).uleb(1).u8(0x01);         /* h.c at 0x1002 */
    Prog.u8(0x00).uleb(5).u8(0x03).str("").uleb(3).uleb(0).uleb(0);  /* define file 4003: the directory */
    Prog.u8(0x04).uleb(4003).u8(0x02).uleb(1).u8(0x01);         /* 0x1003 */
    Prog.raw(endSequence());
    FakeImage Img = lineImage(lineProgram(Hdr, Prog));
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTDbgModLineCount(hMod), 3u);
    std::string strFile;
    EXPECT_EQ(lineAt(hMod, 0x1000), 0u);
    EXPECT_EQ(lineAt(hMod, 0x1001, &strFile), 1u);
    EXPECT_EQ(strFile, "/top/g.c");
    EXPECT_EQ(lineAt(hMod, 0x1002, &strFile), 1u);
    EXPECT_EQ(strFile, "\\\\srv\\\\h.c");
    EXPECT_EQ(lineAt(hMod, 0x1003, &strFile), 1u);
    EXPECT_EQ(strFile, "\\\\srv\\\\\\\\");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, StringReferencesAreNotSearchedPerUse)
{
    /* 250,000 entries whose names all start near the head of one 1,000,000-character string:
       its end is not searched for from every reference (2.3 MB took seconds). */
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_strp } }))
        .raw(abbrevDecl(2, TAG_label, false, { { AT_name, FORM_strp } }))
        .raw(abbrevDecl(3, TAG_subprogram, false, { { AT_name, FORM_strp }, { AT_low_pc, FORM_addr },
                                                    { AT_high_pc, FORM_addr } }))
        .u8(0);
    Bytes Str;
    Str.str("fn");
    uint32_t const offLong = (uint32_t)Str.size();
    Str.insert(Str.end(), 1000000, 'a');
    Str.u8(0);
    Bytes Body;
    Body.uleb(1).u32(offLong);
    for (unsigned i = 0; i < 250000; i++)
        Body.uleb(2).u32(offLong + (i & 7));
    Body.uleb(3).u32(0).u64(0x1000).u64(0x1010);
    Body.uleb(2).u32((uint32_t)Str.size() - 1);     /* the last zero byte: an empty name */
    Body.u8(0);
    Bytes const Info = infoUnit(4, 0, 8, Body);
    FakeImage Img = makeImage(Abbr, Info, NULL, &Str);
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "fn", 0x1000, 0x10));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* A reference to the tail after the last zero byte is still refused. */
    Bytes Tail = Str;
    Tail.insert(Tail.end(), { 'x', 'y' });
    Bytes BadBody;
    BadBody.uleb(1).u32(offLong).uleb(2).u32((uint32_t)Tail.size() - 2).u8(0);
    FakeImage BadImg = makeImage(Abbr, infoUnit(4, 0, 8, BadBody), NULL, &Tail);
    EXPECT_EQ(openDwarfModule(&BadImg, &hMod), VERR_DWARF_BAD_STRING);
}

TEST(DbgModDwarf, ManyCollectedSegments)
{
    /* A version 2 line program naming 65,520 segment numbers in descending order (400 KB):
       collecting them, creating the segments and placing every row cost what they hand out. */
    LineHdr Hdr;
    Hdr.uVer = 2;
    Hdr.aFiles = { { "seg.c", 0 } };
    Bytes Prog;
    Prog.raw(setAddress(0x20));
    for (uint32_t uSeg = 0xffff; uSeg >= 0x10; uSeg--)
        Prog.u8(0x00).uleb(3).u8(0x04).u16(uSeg).u8(0x01);
    Prog.raw(endSequence());
    Bytes const abLine = lineProgram(Hdr, Prog);
    FakeImage Img = makeImage(segAbbrevs(), infoUnit(4, 0, 8, unitBody(Bytes())), &abLine);
    Img.aSegments.clear();
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 0xfff0u);
    EXPECT_EQ(RTDbgModLineCount(hMod), 0xfff0u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0x1234 - 0x10, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "seg-0x1234h");
    EXPECT_EQ(Seg.uRva, UINT64_C(0x12340000));
    EXPECT_EQ(Seg.cb, 0x21u);
    RTDBGLINE Line;
    ASSERT_EQ(RTDbgModLineByOrdinal(hMod, 0, &Line), VINF_SUCCESS);
    EXPECT_EQ(Line.iSeg, 0xffffu - 0x10);
    EXPECT_EQ(Line.offSeg, 0x20u);
    EXPECT_EQ(RTDbgModRvaToSegOff(hMod, UINT64_C(0x12340010), NULL), 0x1234u - 0x10);
    EXPECT_EQ(RTDbgModRvaToSegOff(hMod, UINT64_C(0x12340021), NULL), RTDBGSEGIDX_NIL);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, LargeAbbreviationCodesAreNotSearchedPerEntry)
{
    /* 20,000 declarations with codes above the cache's reach and 50,000 entries using the last
       one (290 KB): the table is not scanned for every entry.  A code declared twice answers
       with its first declaration. */
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    Abbr.raw(abbrevDecl(0x20000, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                          { AT_high_pc, FORM_addr } }));
    for (uint32_t i = 0; i < 20000; i++)
        Abbr.raw(abbrevDecl(0x30000 + i, TAG_variable, false, {}));
    Abbr.raw(abbrevDecl(0x20000, TAG_variable, false, {}));
    Abbr.u8(0);
    Bytes Body;
    Body.uleb(1).str("unit.c");
    for (unsigned i = 0; i < 50000; i++)
        Body.uleb(0x30000 + 19999);
    Body.uleb(0x20000).str("big").u64(0x100).u64(0x110);
    Body.u8(0);
    FakeImage Img = makeImage(Abbr, infoUnit(4, 0, 8, Body));
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), 1000);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_TRUE(symbolIs(hMod, "big", 0x100, 0x10));
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* A large code missing from the table, or declared only past a damaged declaration. */
    for (bool fDamaged : { false, true })
    {
        Bytes Abbr2;
        Abbr2.raw(abbrevDecl(1, TAG_compile_unit, true, {}));
        if (fDamaged)
            Abbr2.uleb(0x40000).uleb(TAG_variable).u8(2).u8(0).u8(0);   /* children flag 2 */
        Abbr2.raw(abbrevDecl(0x50000, TAG_variable, false, {})).u8(0);
        Bytes Body2;
        Body2.uleb(1).uleb(fDamaged ? 0x50000 : 0x60000).u8(0);
        FakeImage Img2 = makeImage(Abbr2, infoUnit(4, 0, 8, Body2));
        EXPECT_EQ(openDwarfModule(&Img2, &hMod), VERR_DWARF_ABBREV_NOT_FOUND) << fDamaged;
    }
}

TEST(DbgModDwarf, AbbreviationCacheGrowthCostsLittle)
{
    /* A table of 65,000 declarations in code order (1 MB) and entries using every 64th code in
       turn: growing the cache does not have the table read again for every step of 64. */
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    for (uint32_t uCode = 2; uCode <= 65000; uCode++)
        Abbr.raw(abbrevDecl(uCode, TAG_variable, false, { { AT_name, FORM_data1 }, { AT_language, FORM_data1 },
                                                          { AT_low_pc, FORM_data1 }, { AT_high_pc, FORM_data1 },
                                                          { AT_stmt_list, FORM_data1 } }));
    Abbr.u8(0);
    Bytes Body;
    Body.uleb(1).str("unit.c");
    for (uint32_t uCode = 64; uCode <= 65000; uCode += 64)
        Body.uleb(uCode).u8(0).u8(0).u8(0).u8(0).u8(0);
    Body.u8(0);
    FakeImage Img = makeImage(Abbr, infoUnit(4, 0, 8, Body));
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), 1000);
    ASSERT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModDwarf, AbbreviationTablesAreReadOncePerTable)
{
    /* Three shapes that had a table read again for every unit or entry: units taking turns
       between two tables of 16,000 declarations, each using the last one (430 KB took nine
       seconds); one table of 30,000 declarations in falling code order used in table order;
       and 20,000 units each starting their table at the next (or the previous) declaration of
       one table. */
    uint32_t const cAlt = 16000;
    Bytes AltAbbr;
    uint32_t aoffAlt[2];
    for (unsigned iTab = 0; iTab < 2; iTab++)
    {
        aoffAlt[iTab] = (uint32_t)AltAbbr.size();
        AltAbbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}));
        for (uint32_t uCode = 2; uCode < 2 + cAlt; uCode++)
            AltAbbr.raw(abbrevDecl(uCode, iTab ? TAG_label : TAG_variable, false, {}));
        AltAbbr.raw(abbrevDecl(2 + cAlt, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                                   { AT_high_pc, FORM_addr } }));
        AltAbbr.u8(0);
    }
    Bytes AltInfo;
    for (uint32_t iUnit = 0; iUnit < cAlt; iUnit++)
    {
        Bytes Body;
        Body.uleb(1).uleb(1 + cAlt);
        if (iUnit == cAlt - 1)
            Body.uleb(2 + cAlt).str("last").u64(0x100).u64(0x110);
        Body.u8(0);
        AltInfo.raw(infoUnit(4, aoffAlt[iUnit & 1], 8, Body));
    }

    uint32_t const cDesc = 30000;
    Bytes DescAbbr;
    DescAbbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}));
    for (uint32_t uCode = cDesc + 1; uCode >= 2; uCode--)
        DescAbbr.raw(abbrevDecl(uCode, TAG_variable, false, {}));
    DescAbbr.u8(0);
    Bytes DescBody;
    DescBody.uleb(1);
    for (uint32_t uCode = cDesc + 1; uCode >= 2; uCode--)
        DescBody.uleb(uCode);
    DescBody.u8(0);
    Bytes const DescInfo = infoUnit(4, 0, 8, DescBody);

    uint32_t const cSuffix = 20000;
    Bytes SufAbbr;
    std::vector<uint32_t> aoffSuffix;
    for (uint32_t i = 0; i < cSuffix; i++)
    {
        aoffSuffix.push_back((uint32_t)SufAbbr.size());
        SufAbbr.raw(abbrevDecl(2, TAG_variable, false, {}));
    }
    SufAbbr.raw(abbrevDecl(1, TAG_compile_unit, false, {})).u8(0);
    Bytes SufInfo;
    for (uint32_t i = 0; i < cSuffix; i++)
        SufInfo.raw(infoUnit(4, aoffSuffix[i], 8, Bytes{ 0x01 }));
    Bytes RevInfo;                          /* the same from the last declaration backwards */
    for (uint32_t i = cSuffix; i-- > 0;)
        RevInfo.raw(infoUnit(4, aoffSuffix[i], 8, Bytes{ 0x01 }));

    /* More tables taking turns than are kept: each is read only as far as its units need
       (five tables of 16,000 declarations in falling code order, units using the first). */
    uint32_t const cCycled = 16000;
    Bytes CycAbbr;
    uint32_t aoffCyc[5];
    for (unsigned iTab = 0; iTab < RT_ELEMENTS(aoffCyc); iTab++)
    {
        aoffCyc[iTab] = (uint32_t)CycAbbr.size();
        CycAbbr.raw(abbrevDecl(cCycled + 1, TAG_compile_unit, false, {}));
        for (uint32_t uCode = cCycled; uCode >= 1; uCode--)
            CycAbbr.raw(abbrevDecl(uCode, TAG_variable, false, {}));
        CycAbbr.u8(0);
    }
    Bytes CycBody;
    CycBody.uleb(cCycled + 1);
    Bytes CycInfo;
    for (uint32_t iUnit = 0; iUnit < cCycled; iUnit++)
        CycInfo.raw(infoUnit(4, aoffCyc[iUnit % RT_ELEMENTS(aoffCyc)], 8, CycBody));

    struct { const char *pszShape; Bytes const *pAbbr; Bytes const *pInfo; } const aShapes[] =
    {
        { "taking turns", &AltAbbr, &AltInfo },
        { "falling codes", &DescAbbr, &DescInfo },
        { "suffixes", &SufAbbr, &SufInfo },
        { "suffixes backwards", &SufAbbr, &RevInfo },
        { "five taking turns", &CycAbbr, &CycInfo },
    };
    for (auto const &Shape : aShapes)
    {
        FakeImage Img = makeImage(*Shape.pAbbr, *Shape.pInfo);
        RTDBGMOD hMod;
        int rc;
        EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed) << Shape.pszShape;
        ASSERT_EQ(rc, VINF_SUCCESS) << Shape.pszShape;
        if (Shape.pAbbr == &AltAbbr)
        {
            EXPECT_TRUE(symbolIs(hMod, "last", 0x100, 0x10));
        }
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
}

TEST(DbgModDwarf, AbbreviationLookupsAnswerAsAScanOfTheTable)
{
    /* Random tables (codes declared twice, multi-byte codes and tags, damaged declarations,
       missing terminators) looked up from random offsets, declaration starts and others, in
       runs as units do, against a plain scan from the table's start. */
    srand(42);
    Bytes Abbr;
    std::vector<uint32_t> aoffDecls;
    static uint32_t const s_auCodes[] = { 1, 2, 3, 4, 5, 200, 70000 };
    while (Abbr.size() < 3000)
    {
        unsigned const cDecls = 1 + rand() % 12;
        for (unsigned i = 0; i < cDecls; i++)
        {
            aoffDecls.push_back((uint32_t)Abbr.size());
            Abbr.uleb(s_auCodes[rand() % RT_ELEMENTS(s_auCodes)]).uleb(rand() % 3 ? rand() % 100 : 300 + rand() % 70000);
            Abbr.u8(rand() % 40 ? rand() % 2 : 2);
            for (unsigned cAttrs = rand() % 4; cAttrs > 0; cAttrs--)
                Abbr.uleb(1 + rand() % 200).uleb(rand() % 30);
            Abbr.u8(0).u8(0);
        }
        if (rand() % 8)
            Abbr.u8(0);
    }
    Abbr.raw(abbrevDecl(3, TAG_variable, false, {}));      /* the last table runs to the end of the section */

    RTDBGDWARFREADER *pThis = (RTDBGDWARFREADER *)RTMemAllocZ(sizeof(*pThis));
    ASSERT_TRUE(pThis != NULL);
    pThis->aSections[RTDBGDWARFSECT_ABBREV].pv       = Abbr.data();
    pThis->aSections[RTDBGDWARFSECT_ABBREV].cb       = Abbr.size();
    pThis->aSections[RTDBGDWARFSECT_ABBREV].fPresent = true;

    /* The first declaration of the code from the table's start, as a scan finds it. */
    auto const Scan = [&](uint32_t offTable, uint32_t uCode, RTDBGDWARFABBR *pFound) -> bool
    {
        RTDBGDWARFCUR Cursor;
        if (RT_FAILURE(rtDwarfCursor_InitWithOffset(&Cursor, pThis, RTDBGDWARFSECT_ABBREV, offTable)))
            return false;
        while (!rtDwarfCursor_IsAtEnd(&Cursor))
        {
            uint32_t const uDeclCode = rtDwarfCursor_GetULeb128AsU32(&Cursor, 0);
            if (RT_FAILURE(Cursor.rc) || !uDeclCode)
                return false;
            uint64_t const uTag = rtDwarfCursor_GetULeb128(&Cursor, 0);
            uint8_t const fChildren = rtDwarfCursor_GetU8(&Cursor, 0);
            if (RT_FAILURE(Cursor.rc) || uTag > UINT16_MAX || fChildren > 1)
                return false;
            uint64_t const offSpec = rtDwarfCursor_Offset(&Cursor);
            for (;;)
            {
                uint64_t const uAttr = rtDwarfCursor_GetULeb128(&Cursor, 0);
                rtDwarfCursor_GetULeb128(&Cursor, 0);
                if (RT_FAILURE(Cursor.rc))
                    return false;
                if (!uAttr)
                    break;
            }
            if (uDeclCode == uCode)
            {
                pFound->uTag      = (uint16_t)uTag;
                pFound->fChildren = fChildren;
                pFound->offSpec   = (uint32_t)offSpec;
                return true;
            }
        }
        return false;
    };

    /* Random runs, then one at each declaration from the last backwards (tables running into
       the start of the one used before), and forwards. */
    unsigned cFound = 0;
    unsigned const cRandomRuns = 3000;
    for (unsigned iRun = 0; iRun < cRandomRuns + 2 * aoffDecls.size(); iRun++)
    {
        uint32_t const offTable = iRun >= cRandomRuns + aoffDecls.size() ? aoffDecls[iRun - cRandomRuns - aoffDecls.size()]
                                : iRun >= cRandomRuns ? aoffDecls[aoffDecls.size() - 1 - (iRun - cRandomRuns)]
                                : rand() % 4 ? aoffDecls[rand() % aoffDecls.size()] : (uint32_t)(rand() % (Abbr.size() + 1));
        pThis->offCachedAbbrev = offTable;
        for (unsigned cLookups = 1 + rand() % 6; cLookups > 0; cLookups--)
        {
            uint32_t const uCode = s_auCodes[rand() % RT_ELEMENTS(s_auCodes)];
            RTDBGDWARFABBR Expected;
            bool const fExpected = Scan(offTable, uCode, &Expected);
            PCRTDBGDWARFABBR pGot = rtDwarfAbbrev_Lookup(pThis, uCode);
            ASSERT_EQ(pGot != NULL, fExpected) << "table " << offTable << " code " << uCode << " run " << iRun;
            if (pGot)
            {
                EXPECT_EQ(pGot->uTag, Expected.uTag) << offTable << "/" << uCode;
                EXPECT_EQ(pGot->fChildren, Expected.fChildren) << offTable << "/" << uCode;
                EXPECT_EQ(pGot->offSpec, Expected.offSpec) << offTable << "/" << uCode;
                cFound++;
            }
        }
    }
    EXPECT_GT(cFound, 3000u);
    rtDwarfAbbrev_FreeAll(pThis);
    RTMemFree(pThis);
}

/** Opens @a pImg within the time bound: a declaration within its limit reads as before (the
 *  subprogram @a pszSymbol at @a uRva, @a cb bytes), one beyond it is damaged. */
static void expectBoundedDeclarationOpen(FakeImage *pImg, bool fWithinLimit, const char *pszSymbol, uint64_t uRva,
                                         uint64_t cb)
{
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(pImg, &hMod, &rc), g_cMsAllowed);
    if (fWithinLimit)
    {
        ASSERT_EQ(rc, VINF_SUCCESS);
        EXPECT_TRUE(symbolIs(hMod, pszSymbol, uRva, cb));
        EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
    else
        EXPECT_EQ(rc, VERR_DWARF_ABBREV_NOT_FOUND);
}

TEST(DbgModDwarf, PresentFlagsAreBoundedPerDeclaration)
{
    /* Flags of form DW_FORM_flag_present take no bytes of the entries: 20,000 of them in one
       declaration used by 20,000 one-byte entries (60 KB) took seconds.  A declaration with
       that many is damaged; one with 64 is read as before. */
    for (uint32_t const cFlags : { 64u, 20000u })
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
        Abbr.raw(abbrevDecl(2, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                        { AT_high_pc, FORM_addr } }));
        Abbr.uleb(3).uleb(TAG_variable).u8(0);
        for (uint32_t i = 0; i < cFlags; i++)
            Abbr.uleb(i & 1 ? AT_external : AT_declaration).uleb(FORM_flag_present);
        Abbr.u8(0).u8(0).u8(0);
        Bytes Body;
        Body.uleb(1).str("unit.c");
        for (uint32_t i = 0; i < 20000; i++)
            Body.uleb(3);
        Body.raw(subprogAbs("after", 0x100, 0x110)).u8(0);
        FakeImage Img = makeImage(Abbr, infoUnit(4, 0, 8, Body));
        SCOPED_TRACE(cFlags);
        expectBoundedDeclarationOpen(&Img, cFlags == 64, "after", 0x100, 0x10);
    }
}

TEST(DbgModDwarf, AttributesAreBoundedPerDeclaration)
{
    /* An entry named by 16,000 specification references is decoded again for each of them: with
       16,000 attributes in its declaration (240 KB) that took seconds.  A declaration with more
       than 256 attributes is damaged; one with 256 is read as before. */
    for (uint32_t const cAttrs : { 256u, 16000u })
    {
        Bytes Abbr;
        Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, {}));
        Abbr.uleb(4).uleb(TAG_subprogram).u8(0);
        for (uint32_t i = 0; i < cAttrs - 1; i++)
            Abbr.uleb(AT_byte_size).uleb(FORM_data1);
        Abbr.uleb(AT_name).uleb(FORM_string).u8(0).u8(0);
        Abbr.raw(abbrevDecl(5, TAG_subprogram, false, { { AT_specification, FORM_ref4 }, { AT_low_pc, FORM_addr },
                                                        { AT_high_pc, FORM_data1 } }));
        Abbr.u8(0);
        Bytes Body;
        Body.uleb(1);
        uint32_t const offSpec = 11 + (uint32_t)Body.size();
        Body.uleb(4);
        Body.insert(Body.end(), cAttrs - 1, 1);
        Body.str("fn");
        for (uint32_t i = 0; i < 16000; i++)
            Body.uleb(5).u32(offSpec).u64(0x1000 + 16 * i).u8(8);
        Body.u8(0);
        FakeImage Img = makeImage(Abbr, infoUnit(4, 0, 8, Body));
        SCOPED_TRACE(cAttrs);
        expectBoundedDeclarationOpen(&Img, cAttrs == 256, "fn", 0x1000, 8);
    }
}

TEST(DbgModDwarf, EntriesKeptAreBoundedByTheDepth)
{
    /* The records of entries that have children are kept while those are read: 500,000 entries
       below the unit that each open and close a level (1 MB) had all of theirs kept until the
       unit ended (200 MB), and as many levels of nesting likewise.  Ended entries are freed as
       they end, also below the unit, and entries may be nested 16,384 deep. */
    Bytes Abbr;
    Abbr.raw(abbrevDecl(1, TAG_compile_unit, true, { { AT_name, FORM_string } }));
    Abbr.raw(abbrevDecl(2, TAG_subprogram, false, { { AT_name, FORM_string }, { AT_low_pc, FORM_addr },
                                                    { AT_high_pc, FORM_addr } }));
    Abbr.raw(abbrevDecl(3, TAG_subprogram, true, {}));
    Abbr.u8(0);
    struct { const char *pszShape; uint32_t cLevels; uint32_t cSiblings; int rcExpected; } const aShapes[] =
    {
        { "siblings", 1, 500000, VINF_SUCCESS },
        { "deepest", 16384, 1, VINF_SUCCESS },
        { "too deep", 16385, 1, VERR_DWARF_BAD_INFO },
    };
    for (auto const &Shape : aShapes)
    {
        Bytes Body;
        Body.uleb(1).str("unit.c");
        for (uint32_t i = 0; i < Shape.cSiblings; i++)
        {
            Body.insert(Body.end(), Shape.cLevels, 3);
            if (i + 1 == Shape.cSiblings)
                Body.raw(subprogAbs("innermost", 0x100, 0x110));
            Body.insert(Body.end(), Shape.cLevels, 0);
        }
        Body.u8(0);
        FakeImage Img = makeImage(Abbr, infoUnit(4, 0, 8, Body));

        /* What the heap holds while the innermost entry is placed. */
        size_t cbHeld = 0;
        struct mallinfo2 const Before = mallinfo2();
        Img.fnOnPlaceAddress = [&]()
        {
            struct mallinfo2 const Now = mallinfo2();
            cbHeld = RT_MAX(cbHeld, Now.uordblks + Now.hblkhd - RT_MIN(Now.uordblks + Now.hblkhd,
                                                                       Before.uordblks + Before.hblkhd));
        };
        RTDBGMOD hMod;
        int rc;
        EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed) << Shape.pszShape;
        ASSERT_EQ(rc, Shape.rcExpected) << Shape.pszShape;
        if (RT_SUCCESS(rc))
        {
            EXPECT_TRUE(symbolIs(hMod, "innermost", 0x100, 0x10)) << Shape.pszShape;
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
#ifndef KIVORT_TEST_SANITIZER_ALLOCATOR /* (another allocator stands in for the heap) */
            EXPECT_LT(cbHeld, (size_t)32 << 20) << Shape.pszShape;
#endif
        }
    }
}

TEST(DbgModDwarf, ManyLineHeaderEntriesCostLittle)
{
    /* 100,000 include directories, 100,000 files and 20,000 files defined by the program
       (1.3 MB): the tables grew two entries at a time, which where the heap moves a block it
       cannot grow in place (as under the address sanitizer) took over a minute. */
    LineHdr Hdr;
    for (unsigned i = 0; i < 100000; i++)
        Hdr.aIncDirs.push_back("/d/");
    for (unsigned i = 0; i < 100000; i++)
        Hdr.aFiles.push_back({ "f" + std::to_string(i) + ".c", 1 + i % 100000 });
    Bytes Prog;
    for (unsigned i = 0; i < 20000; i++)
        Prog.u8(0x00).uleb(7).u8(0x03).str("/g").uleb(0).uleb(0).uleb(0);
    Prog.raw(setAddress(0x1000));
    Prog.u8(0x04).uleb(99999).u8(0x01);                         /* f99998.c at 0x1000 */
    Prog.u8(0x04).uleb(120000).u8(0x02).uleb(1).u8(0x01);       /* the last defined one at 0x1001 */
    Prog.raw(endSequence());
    FakeImage Img = lineImage(lineProgram(Hdr, Prog));
    RTDBGMOD hMod;
    int rc;
    EXPECT_LT(openDwarfModuleTimed(&Img, &hMod, &rc), g_cMsAllowed);
    ASSERT_EQ(rc, VINF_SUCCESS);
    std::string strFile;
    EXPECT_EQ(lineAt(hMod, 0x1000, &strFile), 1u);
    EXPECT_EQ(strFile, "/d/f99998.c");
    EXPECT_EQ(lineAt(hMod, 0x1001, &strFile), 1u);
    EXPECT_EQ(strFile, "/g");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}
