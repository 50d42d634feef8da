/*
 * Test material for the ELF interpreter tests: objects, shared objects and
 * executables built by gcc, as and ld in a temporary directory (once per
 * program), the section tables and symbol lists that readelf and nm report
 * for them, byte helpers to patch headers, and an opener that hands a copy
 * of the bytes to RTLdrOpenInMemory.
 */
#ifndef TESTS_LDRELF_ELF_TOOLS_H
#define TESTS_LDRELF_ELF_TOOLS_H

#include <gtest/gtest.h>

#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "internal/ldr.h"

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace elftest
{

typedef std::vector<uint8_t> Bytes;

inline Bytes readFile(const std::string &strPath)
{
    /* A file that cannot be opened gives empty Bytes, not an error, because the iterators reach
       the end at once. Callers therefore see a missing file as one of size 0. */
    std::ifstream In(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &strPath, const Bytes &ab)
{
    std::ofstream Out(strPath, std::ios::binary);
    Out.write((const char *)ab.data(), (std::streamsize)ab.size());
}

inline void writeText(const std::string &strPath, const std::string &strText)
{
    std::ofstream Out(strPath);
    Out << strText;
}

/** Runs a shell command and returns its standard output; sets *pfOk to whether it exited with 0. */
inline std::string runOutput(const std::string &strCmd, bool *pfOk = NULL)
{
    /* Only standard output is captured; a command that wants its error text included has to
       redirect it, as Material::build does. */
    std::string strOut;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (pPipe)
    {
        char szBuf[4096];
        size_t cb;
        /* Reads up to the end of the pipe before pclose, because closing it earlier would cut off
           a command that is still writing. */
        while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
            strOut.append(szBuf, cb);
        /* pclose returns the wait status, which is 0 only for a normal exit with code 0. An exit
           code such as 1, a death by signal and a failing pclose (-1) all count as not ok. */
        int rc = pclose(pPipe);
        if (pfOk)
            *pfOk = rc == 0;
    }
    else if (pfOk)
        *pfOk = false;
    return strOut;
}

/* The six accessors use memcpy so that off need not be aligned. They copy in host byte order,
   which matches the little-endian test files on a little-endian host. There is no range check: off
   plus the field's width must lie within ab. */
inline uint16_t get16(const Bytes &ab, size_t off) { uint16_t u; memcpy(&u, &ab[off], 2); return u; }
inline uint32_t get32(const Bytes &ab, size_t off) { uint32_t u; memcpy(&u, &ab[off], 4); return u; }
inline uint64_t get64(const Bytes &ab, size_t off) { uint64_t u; memcpy(&u, &ab[off], 8); return u; }
inline void put16(Bytes &ab, size_t off, uint16_t u) { memcpy(&ab[off], &u, 2); }
inline void put32(Bytes &ab, size_t off, uint32_t u) { memcpy(&ab[off], &u, 4); }
inline void put64(Bytes &ab, size_t off, uint64_t u) { memcpy(&ab[off], &u, 8); }

/** Where the fields of the file and section headers lie, for either class. */
struct Layout
{
    /* Taken once from the class byte when the Layout is built, so patching ab[4] later does not
       move the offsets. Anything but 2, and an image of four bytes or fewer, gets the 32-bit
       layout. */
    bool f64;
    explicit Layout(const Bytes &ab) : f64(ab.size() > 4 && ab[4] == 2) {}
    size_t offType() const      { return 16; }
    size_t offMachine() const   { return 18; }
    size_t offVersion() const   { return 20; }
    /* The layouts part here because the entry address before this field, at 24 in both classes,
       takes 8 bytes in ELF64 and 4 in ELF32: 24 + 8 = 32 and 24 + 4 = 28. */
    size_t offPhOff() const     { return f64 ? 32 : 28; }
    size_t offShOff() const     { return f64 ? 40 : 32; }
    size_t offEhSize() const    { return f64 ? 52 : 40; }
    size_t offPhEntSize() const { return f64 ? 54 : 42; }
    size_t offPhNum() const     { return f64 ? 56 : 44; }
    size_t offShEntSize() const { return f64 ? 58 : 46; }
    size_t offShNum() const     { return f64 ? 60 : 48; }
    size_t offShStrNdx() const  { return f64 ? 62 : 50; }
    size_t cbShdr() const       { return f64 ? 64 : 40; }
    /* Read from the image on each call, so after the header's table offset is patched, shoff() and
       shdr() follow the new table. */
    uint64_t shoff(const Bytes &ab) const { return f64 ? get64(ab, offShOff()) : get32(ab, offShOff()); }
    /* Index 0 is the null section. With a 64-bit table at 0x200, header 3 lies at 0x200 + 3 * 64 =
       0x2c0. The index is not compared with the section count. */
    size_t shdr(const Bytes &ab, unsigned iSh) const { return (size_t)shoff(ab) + iSh * cbShdr(); }
    /* Section header fields relative to the header. */
    size_t shName() const   { return 0; }
    size_t shType() const   { return 4; }
    /* Same offset in both classes but not the same width: flags are a word field and go through
       putWord and getWord, whereas name, type, link and info are 32 bits in either class and take
       put32 and get32. */
    size_t shFlags() const  { return 8; }
    size_t shAddr() const   { return f64 ? 16 : 12; }
    size_t shOffset() const { return f64 ? 24 : 16; }
    size_t shSize() const   { return f64 ? 32 : 20; }
    size_t shLink() const   { return f64 ? 40 : 24; }
    size_t shInfo() const   { return f64 ? 44 : 28; }
    size_t shAlign() const  { return f64 ? 48 : 32; }
    /** Writes a word field (address, offset, size, alignment) of the class's width. */
    void putWord(Bytes &ab, size_t off, uint64_t u) const { if (f64) put64(ab, off, u); else put32(ab, off, (uint32_t)u); }
    /* A 32-bit field is widened with zeros, so callers can compute in 64 bits for either class. */
    uint64_t getWord(const Bytes &ab, size_t off) const { return f64 ? get64(ab, off) : get32(ab, off); }
};

/** One line of "readelf -S -W". */
struct Section
{
    /* Counts the null section as 0, so the loader's segment i corresponds to the section with idx
       i + 1. */
    unsigned    idx = 0;
    std::string strName;
    std::string strType;
    uint64_t    uAddr = 0;
    uint64_t    off = 0;
    uint64_t    cb = 0;
    /* Flag letters as readelf prints them; empty when the section has none. */
    std::string strFlags;
    unsigned    uLink = 0;
    unsigned    uInfo = 0;
    uint64_t    uAlign = 0;
    bool isAlloc() const { return strFlags.find('A') != std::string::npos; }
};

inline std::vector<Section> readelfSections(const std::string &strPath)
{
    /* Relies on the wide format, which keeps each section on one line. If readelf fails, the
       result is simply empty, so the tests assert a minimum size or look for the sections they
       need. */
    std::vector<Section> aSects;
    std::istringstream In(runOutput("readelf -S -W '" + strPath + "'"));
    std::string strLine;
    while (std::getline(In, strLine))
    {
        size_t offOpen = strLine.find('[');
        size_t offClose = strLine.find(']');
        if (offOpen == std::string::npos || offClose == std::string::npos || offClose < offOpen)
            continue;
        std::string strNr = strLine.substr(offOpen + 1, offClose - offOpen - 1);
        /* Blanks are allowed because readelf pads small numbers, as in "[ 1]". The heading "[Nr]"
           has letters and is dropped here. */
        if (strNr.find_first_not_of(" 0123456789") != std::string::npos)
            continue;
        Section S;
        S.idx = (unsigned)strtoul(strNr.c_str(), NULL, 10);
        std::istringstream Fields(strLine.substr(offClose + 1));
        std::vector<std::string> aTok;
        std::string strTok;
        while (Fields >> strTok)
            aTok.push_back(strTok);
        /* The null section has no name, so its line has too few fields for the parser below.
           Storing it with default values keeps a section's position in the vector equal to its
           index. */
        if (S.idx == 0)
        {
            aSects.push_back(S);
            continue;
        }
        /* Nine fields mean an empty flags column, ten mean that it is filled: name, type, address,
           offset, size, entry size, flags if present, link, info, alignment. */
        if (aTok.size() != 9 && aTok.size() != 10)
            continue;
        size_t i = 0;
        S.strName = aTok[i++];
        S.strType = aTok[i++];
        S.uAddr   = strtoull(aTok[i++].c_str(), NULL, 16);
        S.off     = strtoull(aTok[i++].c_str(), NULL, 16);
        S.cb      = strtoull(aTok[i++].c_str(), NULL, 16);
        i++; /* entry size */
        if (aTok.size() == 10)
            S.strFlags = aTok[i++];
        /* From here on readelf prints decimal numbers, while address, offset and size above are
           hexadecimal. */
        S.uLink   = (unsigned)strtoul(aTok[i++].c_str(), NULL, 10);
        S.uInfo   = (unsigned)strtoul(aTok[i++].c_str(), NULL, 10);
        S.uAlign  = strtoull(aTok[i++].c_str(), NULL, 10);
        aSects.push_back(S);
    }
    return aSects;
}

/** One line of "nm": the value, the type letter and the name. */
struct NmSymbol
{
    /* Stays 0 for an undefined symbol, for which nm prints no value. */
    uint64_t    uValue = 0;
    char        chType = 0;
    std::string strName;
};

inline std::vector<NmSymbol> nmSymbols(const std::string &strPath)
{
    std::vector<NmSymbol> aSyms;
    std::istringstream In(runOutput("nm '" + strPath + "'"));
    std::string strLine;
    while (std::getline(In, strLine))
    {
        std::istringstream Fields(strLine);
        std::vector<std::string> aTok;
        std::string strTok;
        while (Fields >> strTok)
            aTok.push_back(strTok);
        NmSymbol Sym;
        /* A defined symbol has three fields, such as "0000000000000000 T global_func"; an
           undefined one has two, such as "U ext_func". Lines of any other shape are dropped. */
        if (aTok.size() == 3)
        {
            Sym.uValue  = strtoull(aTok[0].c_str(), NULL, 16);
            Sym.chType  = aTok[1][0];
            Sym.strName = aTok[2];
        }
        else if (aTok.size() == 2)
        {
            Sym.chType  = aTok[0][0];
            Sym.strName = aTok[1];
        }
        else
            continue;
        aSyms.push_back(Sym);
    }
    return aSyms;
}

/** The files every test shares, built once per program in a temporary directory. */
class Material
{
public:
    static Material &get()
    {
        /* A function-local static is built on the first call and destroyed at program exit, so the
           compilers run only when a test first asks, and the directory lasts until all tests are
           done. */
        static Material s_Material;
        return s_Material;
    }

    bool ok() const { return m_fOk; }
    const std::string &dir() const { return m_strDir; }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
    Bytes bytes(const char *pszName) const { return readFile(path(pszName)); }

    /** Runs a build command in the directory; false (and a message) on failure. */
    bool build(const std::string &strCmd)
    {
        /* The command runs after a cd joined with &&, so it can use bare file names, and a failing
           cd fails the step. */
        bool fOk = false;
        std::string strOut = runOutput("cd '" + m_strDir + "' && " + strCmd + " 2>&1", &fOk);
        if (!fOk)
            fprintf(stderr, "build step failed: %s\n%s\n", strCmd.c_str(), strOut.c_str());
        return fOk;
    }

private:
    Material()
    {
        const char *pszTmp = getenv("KIVORT_TEST_TMP");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/ldrelf-XXXXXX";
        (void)!system(("mkdir -p '" + std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "'").c_str());
        /* mkdtemp overwrites the six X characters in place, so it needs a writable,
           null-terminated buffer instead of the string's c_str(). */
        std::vector<char> achTemplate(strTemplate.begin(), strTemplate.end());
        achTemplate.push_back('\0');
        if (!mkdtemp(achTemplate.data()))
            return;
        /* Set only once the directory exists, and before makeAll, which builds its paths from it.
           An early return leaves it empty and m_fOk false, and the destructor then removes
           nothing. */
        m_strDir = achTemplate.data();
        m_fOk = makeAll();
    }

    ~Material()
    {
        if (!m_strDir.empty())
            (void)!system(("rm -rf '" + m_strDir + "'").c_str());
    }

    bool makeAll()
    {
        /* A C module with global, weak, local and undefined symbols, data, bss and a call. */
        writeText(path("mod.c"),
                  "int g_iData = 42;\n"
                  "static int s_iLocal = 7;\n"
                  "int g_aBss[16];\n"
                  "const char g_szText[] = \"hello\";\n"
                  "extern int ext_value;\n"
                  "extern int ext_func(int);\n"
                  "__attribute__((weak)) int weak_func(int i) { return i + 1; }\n"
                  "static int local_func(int i) { return i * s_iLocal; }\n"
                  "int global_func(int i) { return local_func(i) + g_iData + ext_value + g_aBss[i & 15]; }\n"
                  "int call_ext(int i) { return ext_func(i) + weak_func(i); }\n"
                  "int *g_pData = &g_iData;\n");
        /* Text of 0x13 bytes aligned to 16, data of 8 bytes aligned to 8. */
        writeText(path("layout.s"),
                  "  .text\n  .balign 16\n  .fill 0x13, 1, 0x90\n"
                  "  .data\n  .balign 8\n  .quad 0x1122334455667788\n");
        /* The chain stops at the first failing step, so one missing tool, for example 32-bit
           support in gcc, makes ok() false and skips all tests that use the material. The shared
           object gets a text segment at 0x400000 so that its link addresses differ from its RVAs. */
        return build("gcc -c -O1 -g -fno-pic -o obj64.o mod.c")
            && build("gcc -m32 -c -O1 -g -fno-pic -o obj32.o mod.c")
            && build("gcc -shared -fPIC -O1 -g -Wl,-Ttext-segment=0x400000 -o lib64.so mod.c")
            && build("printf 'int ext_value = 3; int ext_func(int i) { return i; }\\n"
                     "extern int global_func(int); int main(void) { return global_func(1); }\\n' > main.c"
                     " && gcc -no-pie -O1 -o exe64 main.c mod.c")
            && build("as --64 -o layout64.o layout.s")
            && build("as --32 -o layout32.o layout.s");
    }

    std::string m_strDir;
    bool        m_fOk = false;
};

/* GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
   the first use of a file. */
#define ELF_SKIP_IF_NO_MATERIAL() \
    do { if (!elftest::Material::get().ok()) GTEST_SKIP() << "gcc/as/ld could not build the test files"; } while (0)

/** Opens a copy of the bytes through RTLdrOpenInMemory. */
inline int openBytes(const Bytes &ab, RTLDRARCH enmArch, RTLDRMOD *phMod, uint32_t fFlags = 0)
{
    /* The loader gets its own copy, so callers may patch or drop their bytes while the module is
       open. The copy is handed over with the call and not freed here, whatever the status. */
    void *pvCopy = RTMemDup(ab.data(), ab.size());
    if (!pvCopy)
        return VERR_NO_MEMORY;
    return RTLdrOpenInMemory("elf-test", fFlags, enmArch, ab.size(), NULL, NULL, pvCopy, phMod);
}

/** The status of opening the bytes (the handle closed again on success). */
inline int openStatus(const Bytes &ab, RTLDRARCH enmArch = RTLDRARCH_WHATEVER)
{
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = openBytes(ab, enmArch, &hMod);
    if (RT_SUCCESS(rc))
        RTLdrClose(hMod);
    return rc;
}

/** Collects every segment. */
inline std::vector<RTLDRSEGMENT> segments(RTLDRMOD hMod, std::vector<std::string> *paNames = NULL, int *prc = NULL)
{
    /* The callback captures nothing, so that it converts to a plain function pointer; its state
       travels through pvUser. Names are copied by their stated length, and callers that want them
       should use paNames. */
    struct State { std::vector<RTLDRSEGMENT> aSegs; std::vector<std::string> aNames; } St;
    int rc = RTLdrEnumSegments(hMod, [](RTLDRMOD, PCRTLDRSEGMENT pSeg, void *pvUser) -> int
    {
        State *pSt = (State *)pvUser;
        pSt->aSegs.push_back(*pSeg);
        pSt->aNames.push_back(std::string(pSeg->pszName, pSeg->cchName));
        return VINF_SUCCESS;
    }, &St);
    /* With prc the caller judges the status, as needed for damaged files; without it, anything but
       VINF_SUCCESS is reported as a test failure. ASSERT_EQ would not compile here, since it
       returns no value. */
    if (prc)
        *prc = rc;
    else
        EXPECT_EQ(rc, VINF_SUCCESS);
    if (paNames)
        *paNames = St.aNames;
    return St.aSegs;
}

/** Collects every debug-information record (the section name copied). */
struct DbgRec
{
    /* A plain copy of the callback's record, pointers included; the two strings below hold their
       own copies of the texts. */
    RTLDRDEBUGINFO  Info;
    std::string     strName;
    std::string     strExtFile;
};

inline std::vector<DbgRec> dbgInfos(RTLDRMOD hMod, int *prc)
{
    std::vector<DbgRec> aRecs;
    *prc = RTLdrEnumDbgInfo(hMod, NULL, [](RTLDRMOD, PCRTLDRDEBUGINFO pInfo, void *pvUser) -> int
    {
        DbgRec Rec;
        Rec.Info = *pInfo;
        /* The union member u.Dwarf is valid for this type only. For other records, such as debug
           links, strName stays empty. */
        if (pInfo->enmType == RTLDRDEBUGINFOTYPE_DWARF)
            Rec.strName = pInfo->u.Dwarf.pszSection;
        if (pInfo->pszExtFile)
            Rec.strExtFile = pInfo->pszExtFile;
        ((std::vector<DbgRec> *)pvUser)->push_back(Rec);
        return VINF_SUCCESS;
    }, &aRecs);
    return aRecs;
}

} /* namespace elftest */

#endif /* TESTS_LDRELF_ELF_TOOLS_H */
