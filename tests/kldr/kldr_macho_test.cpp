/*
 * Tests of the kLdr Mach-O interpreter: images built by hand from the file
 * layout (header, segment commands with sections, symbol tables, UUIDs,
 * other load commands) for executables, dSYM files and object files, and
 * object files compiled by clang for x86-64 and i386, which are laid out,
 * relocated at chosen bases with imports resolved by the test, and whose
 * fixed-up instructions are checked against the addresses they must reach.
 */
#include "kldr-test.h"
#include "test-toolchain.h"
#include "../test-runcmd.h"

#include "kldr/kLdrInternal.h"

#include <nelk/ldr.h>
#include <nelk/mem.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

using namespace kldrtest;


namespace
{

// Extends the buffer when the field ends past it, so builders can write fields in any order
// without sizing first. The bytes go in host order, which the tests take to be the little-endian
// order of the images.
inline void put64(Bytes &ab, size_t off, uint64_t u) { if (ab.size() < off + 8) ab.resize(off + 8); memcpy(&ab[off], &u, 8); }
// The sign matters for rel32 displacements: a stub that reaches back to its table entry holds a
// negative value, which must stay negative when added to a 64-bit address.
inline int32_t geti32(const Bytes &ab, size_t off) { return (int32_t)get32(ab, off); }
// at() checks the field's last byte and throws when the field runs past the buffer; stepping back
// 7 then gives its first byte, so one check covers all eight.
inline uint64_t get64(const Bytes &ab, size_t off) { uint64_t u; memcpy(&u, &ab.at(off + 7) - 7, 8); return u; }

// Tests fill this as an aggregate, so the order of the members is part of its use: name, segment,
// address, size, file offset, alignment, flags, relocation offset and count, then the two reserved
// words. This is not the order in the file, where the flags follow the relocation fields; seg()
// puts them in place.
struct Sect
{
    // An empty strSeg takes the name of the enclosing segment when written. Object files set it
    // explicitly, because their one segment command has no name.
    std::string strSect, strSeg;
    uint64_t    uAddr, cb;
    // uAlign is a power of two, not a byte count: 4 stands for 16 bytes and 3 for 8, which
    // ExecutableLayout sees as segment alignments 16 and 8.
    uint32_t    off, uAlign;
    // The low byte is the section type (0 regular, 1 zero-fill, 9 init pointers and so on) and the
    // upper bits are attributes, such as 0x02000000 for debug sections.
    uint32_t    fFlags = 0;
    // File offset and number of 8-byte relocation entries. A count of 0 goes with an offset of 0;
    // the header checks expect an offset without a count to be refused.
    uint32_t    offReloc = 0, cReloc = 0;
    uint32_t    uRes1 = 0, uRes2 = 0;
};

// An aggregate like Sect: name, address, memory size, file offset, file size, sections. The
// protections and flags come last with defaults, so cases that need other values name a variable
// and set them before calling seg().
struct Seg
{
    std::string strName;
    uint64_t    uVmAddr, cbVm, offFile, cbFile;
    std::vector<Sect> aSects;
    // Protection bits are 1 read, 2 write, 4 execute. The initial protection has to be a subset of
    // the maximum one: 5 lies within 7, while the case with maximum 1 and initial 3 is refused.
    uint32_t    fMaxProt = 7, fInitProt = 5, fFlags = 0;
};

/** Writes a header and load commands; the caller places the data. */
struct MachOImage
{
    // Picks the magic, the header size and the width of address fields. seg() encodes a command at
    // once, so this must be set before the first segment is added; the case that mixes widths
    // flips it around a single seg() call for that reason.
    bool        f64 = true;
    // The defaults describe an x86-64 executable: CPU type 7 with the 64-bit bit 0x01000000,
    // subtype 3, file type 2. The tests use file type 1 for object files, 6 for a dylib and 10 for
    // a dSYM.
    uint32_t    uCpuType = 0x01000007, uCpuSubtype = 3, uFileType = 2, fFlags = 0;
    // Finished commands in file order. Tests patch the newest through back() to break one field,
    // or drop it with pop_back().
    std::vector<Bytes> aCmds;
    /** Added to the stated command count / size (to break the header). */
    int32_t     cCmdsAdj = 0, cbCmdsAdj = 0;

    // Writes a fixed 16-byte name field. A longer name is cut without a terminator, and a shorter
    // one relies on the zeros that resize() put there. The copy goes by the string's size, so a
    // name with an embedded NUL keeps the bytes behind it.
    static void name16(Bytes &ab, size_t off, const std::string &str)
    {
        if (ab.size() < off + 16) ab.resize(off + 16);
        memcpy(&ab[off], str.data(), std::min<size_t>(str.size(), 16));
    }

    // Encodes one segment command with its section headers behind it. Only the headers are
    // written: file offsets are stored as given and nothing checks that they fit, which lets the
    // cases describe broken layouts.
    void seg(const Seg &S)
    {
        Bytes ab;
        // The sizes add up from the fields: a 64-bit segment is 8 + 16 + 4 * 8 + 4 * 4 = 72 bytes
        // and a section 32 + 2 * 8 + 8 * 4 = 80; with 32-bit words they are 56 and 68.
        size_t const cbHdr = f64 ? 72 : 56, cbSect = f64 ? 80 : 68;
        put32(ab, 0, f64 ? 25 : 1);
        // The stated size covers the section headers too, for example 72 + 2 * 80 = 232 bytes for
        // the __DATA command of exeImage().
        put32(ab, 4, (uint32_t)(cbHdr + cbSect * S.aSects.size()));
        name16(ab, 8, S.strName);
        size_t off = 24;
        // Writes an address-sized field and moves the cursor along by its width. In a 32-bit image
        // the value is cut to its low 32 bits.
        auto word = [&](uint64_t u) { if (f64) { put64(ab, off, u); off += 8; } else { put32(ab, off, (uint32_t)u); off += 4; } };
        word(S.uVmAddr); word(S.cbVm); word(S.offFile); word(S.cbFile);
        put32(ab, off, S.fMaxProt); put32(ab, off + 4, S.fInitProt);
        put32(ab, off + 8, (uint32_t)S.aSects.size()); put32(ab, off + 12, S.fFlags);
        off += 16;
        for (const Sect &X : S.aSects)
        {
            name16(ab, off, X.strSect);
            name16(ab, off + 16, X.strSeg.empty() ? S.strName : X.strSeg);
            off += 32;
            word(X.uAddr); word(X.cb);
            // This is the file's order, with the relocation offset and count ahead of the flags,
            // so the list differs from the member order of Sect.
            for (uint32_t u : { X.off, X.uAlign, X.offReloc, X.cReloc, X.fFlags, X.uRes1, X.uRes2 })
            {
                put32(ab, off, u);
                off += 4;
            }
            // The 64-bit section header ends with a third reserved word. Without it the next
            // section would start 4 bytes early and the stated command size would not match.
            if (f64)
            {
                put32(ab, off, 0);
                off += 4;
            }
        }
        aCmds.push_back(ab);
    }
    // Command 2 records where the symbols and strings are and nothing else. The table itself comes
    // from writeSymbols(), called with the same offsets on the finished image.
    void symtab(uint32_t offSym, uint32_t cSyms, uint32_t offStr, uint32_t cbStr)
    {
        Bytes ab;
        put32(ab, 0, 2); put32(ab, 4, 24); put32(ab, 8, offSym); put32(ab, 12, cSyms); put32(ab, 16, offStr); put32(ab, 20, cbStr);
        aCmds.push_back(ab);
    }
    // The 16 bytes count up from bFirst, so uuid(0x10) gives 0x10 to 0x1f and a test can check
    // each position. They are appended right behind the 8 bytes of command number and size.
    void uuid(uint8_t bFirst)
    {
        Bytes ab;
        put32(ab, 0, 27); put32(ab, 4, 24);
        for (unsigned i = 0; i < 16; i++)
            ab.push_back((uint8_t)(bFirst + i));
        aCmds.push_back(ab);
    }
    // A command of zeros with only its number and size filled in, for commands whose contents do
    // not matter or are patched afterwards through aCmds.back().
    void raw(uint32_t uCmd, uint32_t cb)
    {
        Bytes ab(cb, 0);
        put32(ab, 0, uCmd); put32(ab, 4, cb);
        aCmds.push_back(ab);
    }
    // Sums the real sizes and ignores cCmdsAdj and cbCmdsAdj. Tests compare the result with their
    // first data offset, since load commands that grew past it would be overwritten by the data.
    size_t cbHeaders() const
    {
        size_t cb = f64 ? 32 : 28;
        for (const Bytes &C : aCmds)
            cb += C.size();
        return cb;
    }
    // Joins the header and the commands and pads with zeros up to cbFile. A file shorter than its
    // headers is not cut: the result is then longer than cbFile.
    Bytes build(size_t cbFile) const
    {
        Bytes ab;
        size_t cbCmds = 0;
        for (const Bytes &C : aCmds)
            cbCmds += C.size();
        put32(ab, 0, f64 ? 0xfeedfacf : 0xfeedface);
        put32(ab, 4, uCpuType); put32(ab, 8, uCpuSubtype); put32(ab, 12, uFileType);
        // The adjustments change only the numbers stated in the header, not the commands behind
        // it, so a test can claim a fifth command while four are present.
        put32(ab, 16, (uint32_t)((int32_t)aCmds.size() + cCmdsAdj)); put32(ab, 20, (uint32_t)((int32_t)cbCmds + cbCmdsAdj));
        put32(ab, 24, fFlags);
        // A reserved word brings the 64-bit header to 32 bytes; the 32-bit header ends after the
        // flags at 28.
        if (f64)
            put32(ab, 28, 0);
        for (const Bytes &C : aCmds)
            ab.insert(ab.end(), C.begin(), C.end());
        if (ab.size() < cbFile)
            ab.resize(cbFile, 0);
        return ab;
    }
};

/** A symbol for the symbol-table writer. */
struct Sym
{
    std::string strName;
    // Bit 0x01 marks an external symbol, 0x10 a private external one, 0x0e holds the kind (0x0e
    // defined in a section, 0x02 absolute, 0 undefined), and a value in 0xe0 makes it a debugging
    // entry. So 0x0f is an exported definition and 0x1f one hidden from lookup.
    uint8_t     fType;
    // Counts sections from 1 across the whole file, with 0 for none. In exeImage() 1 is __text, 2
    // __data and 3 __bss.
    uint8_t     iSect;
    // The tests use 0x80 for a weak definition and 0x40 for a weak reference, which may stay
    // unresolved and then counts as 0.
    uint16_t    fDesc;
    uint64_t    uValue;
};

/** Writes the symbols at offSym and their strings at offStr; the string-table size. */
uint32_t writeSymbols(Bytes &ab, bool f64, size_t offSym, size_t offStr, const std::vector<Sym> &aSyms)
{
    // The table starts with a NUL so that offset 0 can stand for an empty name; the first real
    // name therefore begins at offset 1.
    std::string strTab(1, '\0');
    for (size_t i = 0; i < aSyms.size(); i++)
    {
        const Sym &S = aSyms[i];
        // A symbol entry is 16 bytes in a 64-bit file and 12 in a 32-bit one, as just the value
        // field changes its width.
        size_t const off = offSym + i * (f64 ? 16 : 12);
        uint32_t offName = 0;
        if (!S.strName.empty())
        {
            offName = (uint32_t)strTab.size();
            strTab += S.strName;
            strTab += '\0';
        }
        put32(ab, off, offName);
        // These bytes are stored by plain indexing, which does not grow the buffer. Callers hand
        // in an image already long enough for the whole symbol table; only the string area is
        // extended below.
        ab[off + 4] = S.fType;
        ab[off + 5] = S.iSect;
        put16(ab, off + 6, S.fDesc);
        if (f64)
            put64(ab, off + 8, S.uValue);
        else
            put32(ab, off + 8, (uint32_t)S.uValue);
    }
    if (ab.size() < offStr + strTab.size())
        ab.resize(offStr + strTab.size());
    memcpy(&ab[offStr], strTab.data(), strTab.size());
    // The size is what the symbol-table command has to state, but that command must exist before
    // the image is built. Callers therefore run this once on a scratch buffer to learn the size
    // and again on the real image.
    return (uint32_t)strTab.size();
}

// The images are linked at 4 GiB, so an address that was not moved to the requested base stands
// out: _main answers 0x40410 at base 0x40000 but 0x100000410 at the link address.
constexpr uint64_t kExeBase = UINT64_C(0x100000000);

/**
 * A 64-bit executable: __TEXT (__text at +0x400), __DATA (__data, a zero-fill
 * __bss), __LINKEDIT with the symbol table at 0x2000, and a UUID.
 */
MachOImage exeImage(uint64_t uDataVm = kExeBase + 0x1000, bool fLinkEdit = true)
{
    // uDataVm moves __DATA and __LINKEDIT in memory while their file offsets stay at 0x1000 and
    // 0x2000. That is how a test opens an address gap without changing where the bytes lie.
    MachOImage Img;
    Img.seg({ "__TEXT", kExeBase, 0x1000, 0, 0x1000,
              { { "__text", "", kExeBase + 0x400, 0x100, 0x400, 4, 0x80000400 } } });
    // __bss has type 1 and file offset 0 because zero-fill sections own no file bytes; a nonzero
    // offset there is one of the refused cases.
    Img.seg({ "__DATA", uDataVm, 0x1000, 0x1000, 0x1000,
              { { "__data", "", uDataVm, 0x20, 0x1000, 3 },
                { "__bss", "", uDataVm + 0x20, 0x40, 0, 3, 1 } } });
    // The file range 0x2000 to 0x2200 holds the symbols at 0x2000 and the strings at 0x2100, so a
    // symbol-table command added later stays within it.
    if (fLinkEdit)
        Img.seg({ "__LINKEDIT", uDataVm + 0x1000, 0x1000, 0x2000, 0x200, {} });
    // Added last on purpose of the order: SegmentsCompactedAndNoUuid removes the UUID with a
    // single pop_back().
    Img.uuid(0x10);
    return Img;
}

// The order is the ordinal that SymbolLookup asks for. Entries 0 and 7 are both _main, at +0x400
// and +0x410, to show which one wins; 5 is a debugging entry and 6 is undefined, so both are
// refused by ordinal; 8 is the first number past the table. The strings take 49 bytes in all.
std::vector<Sym> exeSymbols()
{
    return {
        { "_main",     0x0f, 1, 0,    kExeBase + 0x400 },
        { "_data",     0x0f, 2, 0x80, kExeBase + 0x1008 },
        { "_priv",     0x1f, 1, 0,    kExeBase + 0x420 },
        { "_local",    0x0e, 1, 0,    kExeBase + 0x430 },
        { "_abs",      0x03, 0, 0,    0x1234 },
        { "stab",      0x24, 1, 0,    kExeBase + 0x400 },
        { "_undef",    0x01, 0, 0,    0 },
        { "_main",     0x0f, 1, 0,    kExeBase + 0x410 },
    };
}

Bytes exeBytes(const MachOImage &Img)
{
    Bytes ab = Img.build(0x2200);
    // Gives the code bytes that identify their offset: 0x400 holds 1, and 0x4ff holds 0xff + 1,
    // which wraps to 0 in a byte. ExecutableLayout checks both ends.
    for (size_t i = 0; i < 0x100; i++)
        ab[0x400 + i] = (uint8_t)(i + 1);
    for (size_t i = 0; i < 0x20; i++)
        ab[0x1000 + i] = (uint8_t)(0xa0 + i);
    return ab;
}

/** The executable with its symbol table filled in. */
Bytes exeWithSymbols(MachOImage Img = exeImage())
{
    std::vector<Sym> const aSyms = exeSymbols();
    // A scratch pass to learn the string-table size, which the command must state before the image
    // can be built. The second pass below uses the same offsets and symbols, so the numbers in the
    // command stay true.
    Bytes abTmp(0x2200, 0);
    uint32_t const cbStr = writeSymbols(abTmp, true, 0x2000, 0x2100, aSyms);
    Img.symtab(0x2000, (uint32_t)aSyms.size(), 0x2100, cbStr);
    Bytes ab = exeBytes(Img);
    writeSymbols(ab, true, 0x2000, 0x2100, aSyms);
    return ab;
}

/** A module opened over a memory reader, closed at the end. */
struct Mod
{
    // Declared before the module pointer and destroyed after the destructor's body, so the reader
    // is still there while the module is being closed.
    MemRdr   Rdr;
    PKLDRMOD pMod = NULL;
    // Tests check this before touching pMod, because a failed open leaves pMod NULL;
    // CutAndCorruptedImages asserts that for each failing cut.
    int      rc;
    Mod(const Bytes &ab, uint32_t fFlags = 0, KCPUARCH enmArch = KCPUARCH_UNKNOWN, const char *pszName = "/x/img.o")
        : Rdr(ab, pszName)
    {
        rc = kLdrModOpenFromRdr(Rdr.get(), fFlags, enmArch, &pMod);
    }
    // Closing is part of what is tested: a module that opened must also close with status 0,
    // whichever test used it. After a failed open there is nothing to close.
    ~Mod()
    {
        if (pMod)
        {
            EXPECT_EQ(kLdrModClose(pMod), 0);
        }
    }
    PCKLDRSEG seg(uint32_t i) const { return &pMod->aSegments[i]; }
    // Takes the length from cchName, so the comparison does not depend on a terminator behind the
    // name.
    std::string segName(uint32_t i) const { return std::string(seg(i)->pchName, seg(i)->cchName); }
    // Looks a symbol up by name: UINT32_MAX in the ordinal's place means that no ordinal is asked
    // for. Tests that need a lookup by ordinal call kLdrModQuerySymbol directly with a NULL name.
    int query(const char *pszName, KLDRADDR uBase, KLDRADDR *puValue, uint32_t *pfKind = NULL)
    {
        // Has to start at 0 since the kind is input as well as output: with
        // KLDRSYMKIND_REQ_SEGMENTED in it the same call answers KLDR_ERR_TODO, as SymbolLookup
        // shows.
        uint32_t fKind = 0;
        int rc = kLdrModQuerySymbol(pMod, NULL, uBase, UINT32_MAX, pszName, strlen(pszName), NULL, NULL, NULL, puValue,
                                    &fKind);
        if (pfKind)
            *pfKind = fKind;
        return rc;
    }
};

/** A linker-defined symbol's name and what looking it up answers. */
struct LinkerSymbol { const char *psz; int rc; KLDRADDR uValue; };

// Walks the whole table with EXPECT checks, so one wrong name does not hide the others. The value
// is compared only where success is expected; on a miss it says nothing.
void expectLinkerSymbols(Mod &M, KLDRADDR uBase, const std::vector<LinkerSymbol> &aSyms)
{
    for (const LinkerSymbol &L : aSyms)
    {
        KLDRADDR uValue = 0;
        EXPECT_EQ(M.query(L.psz, uBase, &uValue), L.rc) << L.psz;
        if (!L.rc)
        {
            EXPECT_EQ(uValue, L.uValue) << L.psz;
        }
    }
}

// A file that cannot be opened reads as empty, which is the same answer compileObject() gives for
// a failed compile. Binary mode keeps the bytes from being translated.
Bytes readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

/** Compiles C source with clang for the target; empty when clang cannot. */
Bytes compileObject(const char *pszName, const char *pszTarget, const char *pszSource, const char *pszFlags = "")
{
    // Source and object are named after pszName in the scratch directory, so callers pass distinct
    // names to keep one compile from replacing another's files.
    std::string const strSrc = ScratchDir::path((std::string(pszName) + ".c").c_str());
    std::string const strObj = ScratchDir::path((std::string(pszName) + ".o").c_str());
    {
        // The inner block closes the stream, and so flushes the source to disk, before clang is
        // started on it.
        std::ofstream Out(strSrc);
        Out << pszSource;
    }
    // Preset to a failure, so a command whose exit status was not stored also counts as one and
    // the caller skips its test.
    int rcExit = -1;
    runShellCommand("clang -c -O1 -target " + std::string(pszTarget) + " " + pszFlags + " -o '" + strObj + "' '" + strSrc
                    + "' 2>&1", &rcExit);
    if (rcExit != 0)
        return Bytes();
    return readFile(strObj);
}

/** Symbols listed by enumeration: name -> (value, kind). */
std::map<std::string, std::pair<KLDRADDR, uint32_t>> enumSymbols(PKLDRMOD pMod, KLDRADDR uBase, uint32_t fFlags, int *prc)
{
    // The callback has no captures, as it must convert to a plain function pointer; the map
    // travels through pvUser instead. A name listed twice keeps its later value, so the count of
    // names can be smaller than the number of calls. The status goes to prc, and on a failure the
    // map holds what was listed until then.
    std::map<std::string, std::pair<KLDRADDR, uint32_t>> Map;
    auto pfn = [](PKLDRMOD, uint32_t, const char *pch, size_t cch, const char *, KLDRADDR uValue, uint32_t fKind,
                  void *pvUser) -> int
    {
        auto *pMap = (std::map<std::string, std::pair<KLDRADDR, uint32_t>> *)pvUser;
        (*pMap)[pch ? std::string(pch, cch) : std::string("<null>")] = { uValue, fKind };
        // Returning 0 keeps the enumeration going; another value would end it and become its
        // status, which the pfnStop callbacks check.
        return 0;
    };
    *prc = kLdrModEnumSymbols(pMod, NULL, uBase, fFlags, pfn, &Map);
    return Map;
}

/** Import resolution from a name table; unknown names fail with VERR_SYMBOL_NOT_FOUND. */
struct Imports
{
    std::map<std::string, KLDRADDR> Values;
    // Records each request in order, known name or not, so tests can count how often the
    // relocation code asked.
    std::vector<std::string>        aAsked;
    // Checks on each call that Mach-O imports are requested by name alone, with no ordinal and no
    // version. On an unknown name the value is left as it was, and the error either ends the
    // relocation or, for a weak reference, turns into address 0.
    static int resolve(PKLDRMOD, uint32_t iImport, uint32_t, const char *pch, size_t cch, const char *pszVersion,
                       PKLDRADDR puValue, uint32_t *, void *pvUser)
    {
        Imports *pThis = (Imports *)pvUser;
        EXPECT_EQ(iImport, UINT32_MAX);
        EXPECT_EQ(pszVersion, nullptr);
        std::string const str(pch, cch);
        pThis->aAsked.push_back(str);
        auto It = pThis->Values.find(str);
        if (It == pThis->Values.end())
            return VERR_SYMBOL_NOT_FOUND;
        *puValue = It->second;
        return 0;
    }
};

} /* anonymous namespace */


/*
 * Layout of hand-made images.
 */

TEST(KLdrMachO, ExecutableLayout)
{
    // Opened for information only. The layout, the UUID and the not-mapped answers below need no
    // more than that.
    Mod M(exeWithSymbols(), KLDRMOD_OPEN_FLAGS_FOR_INFO);
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    EXPECT_EQ(pMod->enmFmt, KLDRFMT_MACHO);
    EXPECT_EQ(pMod->enmType, KLDRTYPE_EXECUTABLE_FIXED);
    EXPECT_EQ(pMod->enmArch, KCPUARCH_AMD64);
    EXPECT_EQ(pMod->enmCpu, KCPU_AMD64_BLEND);
    EXPECT_EQ(pMod->enmEndian, KLDRENDIAN_LITTLE);
    EXPECT_EQ(pMod->fFlags, 0u);
    EXPECT_STREQ(pMod->pszName, "img.o");
    EXPECT_STREQ(pMod->pOps->pszName, "Mach-O");
    ASSERT_EQ(pMod->cSegments, 3u);

    EXPECT_EQ(M.segName(0), "__TEXT");
    EXPECT_EQ(M.seg(0)->RVA, 0u);
    EXPECT_EQ(M.seg(0)->cb, 0x1000u);
    // The segment takes the alignment of its section: 4 in the header is 1 << 4 = 16 here, and 3
    // for __DATA becomes 8 below.
    EXPECT_EQ(M.seg(0)->Alignment, 16u);
    EXPECT_EQ(M.seg(0)->cbMapped, 0x1000u);
    EXPECT_EQ(M.seg(0)->LinkAddress, kExeBase);
    EXPECT_EQ(M.seg(0)->offFile, 0);
    EXPECT_EQ(M.seg(0)->cbFile, 0x1000);
    EXPECT_EQ(M.seg(0)->enmProt, KPROT_EXECUTE_WRITECOPY);
    EXPECT_EQ(M.segName(1), "__DATA");
    EXPECT_EQ(M.seg(1)->RVA, 0x1000u);
    EXPECT_EQ(M.seg(1)->Alignment, 8u);
    EXPECT_EQ(M.seg(1)->cbMapped, 0x1000u);
    /* __LINKEDIT is last: not mapped, and the image ends with __DATA. */
    EXPECT_EQ(M.segName(2), "__LINKEDIT");
    EXPECT_EQ(M.seg(2)->RVA, NIL_KLDRADDR);
    EXPECT_EQ(M.seg(2)->cbMapped, 0u);
    // 0x1000 for __TEXT and 0x1000 for __DATA. The 0x1000 of __LINKEDIT address space does not
    // count, since that segment has no place in the image.
    EXPECT_EQ(kLdrModSize(pMod), 0x2000u);

    /* Layout-only slots. */
    uint8_t abUuid[20];
    // Prefilled with a value that is neither part of the UUID nor zero, so both the copy and the
    // clearing of the spare bytes behind it can be seen.
    memset(abUuid, 0xee, sizeof(abUuid));
    EXPECT_EQ(kLdrModQueryImageUuid(pMod, NULL, abUuid, sizeof(abUuid)), 0);
    for (unsigned i = 0; i < 16; i++)
        EXPECT_EQ(abUuid[i], 0x10 + i);
    // The buffer is 20 bytes and the UUID 16: the rest is zeroed, while a buffer of 15 is refused.
    EXPECT_EQ(abUuid[16], 0);
    EXPECT_EQ(kLdrModQueryImageUuid(pMod, NULL, abUuid, 15), KERR_UUID_BUFFER_TOO_SMALL);
    EXPECT_EQ(pMod->pOps->pfnHasDbgInfo(pMod, NULL), KLDR_ERR_NO_DEBUG_INFO);
    EXPECT_EQ(pMod->pOps->pfnNumberOfImports(pMod, NULL), 0);
    char szName[16];
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, sizeof(szName)), KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS);
    // Starts with ones so that the expected NIL and 0 values must have been written by the call.
    KLDRSTACKINFO Stack = { 1, 1, 1, 1 };
    EXPECT_EQ(pMod->pOps->pfnGetStackInfo(pMod, NULL, KLDRMOD_BASEADDRESS_LINK, &Stack), 0);
    EXPECT_EQ(Stack.Address, NIL_KLDRADDR);
    EXPECT_EQ(Stack.LinkAddress, NIL_KLDRADDR);
    EXPECT_EQ(Stack.cbStack, 0u);
    EXPECT_EQ(Stack.cbStackThread, 0u);
    KLDRADDR uEntry = 0;
    EXPECT_EQ(pMod->pOps->pfnQueryMainEntrypoint(pMod, NULL, KLDRMOD_BASEADDRESS_LINK, &uEntry), 0);
    EXPECT_EQ(uEntry, NIL_KLDRADDR);
    EXPECT_EQ(pMod->pOps->pfnAllocTLS(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnUnmap(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnReload(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnFixupMapping(pMod, NULL, NULL), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pMod->pOps->pfnCallInit(pMod, 0), 0);
    EXPECT_EQ(pMod->pOps->pfnCallTerm(pMod, 0), 0);
    EXPECT_EQ(pMod->pOps->pfnCallThread(pMod, 0, 1), 0);
    // These two slots are optional and empty for Mach-O, so a caller of the table has to test them
    // before calling.
    EXPECT_EQ(pMod->pOps->pfnCanExecuteOn, nullptr);
    EXPECT_EQ(pMod->pOps->pfnMostlyDone, nullptr);

    /* No __DWARF sections: nothing enumerated. */
    unsigned cDbg = 0;
    EXPECT_EQ(kLdrModEnumDbgInfo(pMod, NULL, [](PKLDRMOD, uint32_t, KLDRDBGINFOTYPE, int16_t, int16_t, const char *, KFOFF,
                                                KLDRADDR, KLDRSIZE, const char *, void *pv) -> int
                                 { ++*(unsigned *)pv; return 0; }, &cDbg), 0);
    EXPECT_EQ(cDbg, 0u);

    /* Get bits reads the segments, then relocation refuses anything but an object file. */
    std::vector<uint8_t> abBits(0x2000, 0x55);
    EXPECT_EQ(kLdrModGetBits(pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, NULL, NULL), KLDR_ERR_TODO);
    // The status is an error, yet the buffer has been filled: the low byte of the magic 0xfeedfacf
    // is at offset 0, the code counts from 1 at 0x400, and 0x4ff shows the wrapped 0. Callers
    // cannot take a failing status to mean an untouched buffer.
    EXPECT_EQ(abBits[0], 0xcf);
    EXPECT_EQ(abBits[0x400], 1);
    EXPECT_EQ(abBits[0x4ff], 0);
    EXPECT_EQ(abBits[0x1000], 0xa0);
    EXPECT_EQ(abBits[0x1fff], 0);
    EXPECT_EQ(kLdrModRelocateBits(pMod, abBits.data(), 0x5000, KLDRMOD_BASEADDRESS_LINK, NULL, NULL), KLDR_ERR_TODO);

    /* The memory reader cannot map; the reader's status comes back. */
    EXPECT_EQ(pMod->pOps->pfnMap(pMod), -1);
}

TEST(KLdrMachO, SegmentsCompactedAndNoUuid)
{
    /* __DATA 2 MiB above the end of __TEXT: pulled down, flag set. */
    MachOImage Img = exeImage(kExeBase + 0x1000 + 0x200000, false);
    Img.aCmds.pop_back(); /* no UUID */
    Mod M(exeBytes(Img));
    ASSERT_EQ(M.rc, 0);
    EXPECT_EQ(M.pMod->fFlags, KLDRMOD_FLAGS_SEGMENTS_COMPACTED);
    ASSERT_EQ(M.pMod->cSegments, 2u);
    EXPECT_EQ(M.seg(1)->RVA, 0x1000u);
    EXPECT_EQ(M.seg(1)->LinkAddress, kExeBase + 0x201000);
    EXPECT_EQ(kLdrModSize(M.pMod), 0x2000u);
    uint8_t abUuid[16];
    memset(abUuid, 0xee, sizeof(abUuid));
    EXPECT_EQ(kLdrModQueryImageUuid(M.pMod, NULL, abUuid, sizeof(abUuid)), KLDR_ERR_NO_IMAGE_UUID);
    // The buffer is cleared even though there is no UUID to report.
    EXPECT_EQ(abUuid[0], 0);

    /* Less than 1 MiB above: the gap is kept. */
    Mod M2(exeBytes(exeImage(kExeBase + 0x1000 + 0x80000, false)));
    ASSERT_EQ(M2.rc, 0);
    EXPECT_EQ(M2.pMod->fFlags, 0u);
    EXPECT_EQ(M2.seg(1)->RVA, 0x81000u);
    EXPECT_EQ(M2.seg(0)->cbMapped, 0x81000u);
    EXPECT_EQ(kLdrModSize(M2.pMod), 0x82000u);
}

TEST(KLdrMachO, DsymSectionsAndDebugInfo)
{
    // exeImage() serves only for the header fields here; its commands are thrown away and replaced
    // by segments without file contents, as in a dSYM.
    MachOImage Img = exeImage();
    Img.uFileType = 10;
    Img.aCmds.clear();
    /* dSYM: section offsets 0 in segments at offset 0 have no file bits. */
    Img.seg({ "__TEXT", kExeBase, 0x1000, 0, 0, { { "__text", "", kExeBase + 0x400, 0x100, 0, 4, 0x80000400 } } });
    Img.seg({ "__DATA", kExeBase + 0x1000, 0x1000, 0, 0, { { "__data", "", kExeBase + 0x1000, 0x20, 0, 3 } } });
    Img.seg({ "__LINKEDIT", kExeBase + 0x2000, 0x1000, 0x1200, 0x100, {} });
    // Both sections carry the debug attribute 0x02000000. They do not become a module segment,
    // which leaves three, but they are laid out behind the image and reported by the debug-info
    // enumeration.
    Img.seg({ "__DWARF", 0, 0x200, 0x1000, 0x200,
              { { "__debug_info", "", 0, 0x30, 0x1000, 0, 0x02000000 },
                { "__debug_abbrev", "", 0x30, 0x10, 0x1030, 0, 0x02000000 } } });
    Mod M(Img.build(0x1300));
    ASSERT_EQ(M.rc, 0);
    EXPECT_EQ(M.pMod->enmType, KLDRTYPE_DEBUG_INFO);
    ASSERT_EQ(M.pMod->cSegments, 3u);
    EXPECT_EQ(M.segName(2), "__LINKEDIT");
    // -1 means no file bytes, as opposed to offset 0, which would point at the file's header.
    EXPECT_EQ(M.seg(0)->offFile, -1);
    /* 0x2000 for the mapped segments, then both DWARF sections rounded to 64 bytes. */
    EXPECT_EQ(kLdrModSize(M.pMod), 0x2080u);

    struct Dbg { uint32_t i; KLDRDBGINFOTYPE enmType; std::string strName; KFOFF off; KLDRADDR uLink; KLDRSIZE cb; };
    std::vector<Dbg> aDbg;
    auto pfn = [](PKLDRMOD, uint32_t i, KLDRDBGINFOTYPE enmType, int16_t iMajor, int16_t iMinor, const char *pszPart,
                  KFOFF off, KLDRADDR uLink, KLDRSIZE cb, const char *pszExt, void *pv) -> int
    {
        EXPECT_EQ(iMajor, 0);
        EXPECT_EQ(iMinor, 0);
        EXPECT_EQ(pszExt, nullptr);
        ((std::vector<Dbg> *)pv)->push_back({ i, enmType, pszPart, off, uLink, cb });
        return 0;
    };
    ASSERT_EQ(kLdrModEnumDbgInfo(M.pMod, NULL, pfn, &aDbg), 0);
    ASSERT_EQ(aDbg.size(), 2u);
    // The number counts sections over the whole file from 0: __text is 0, __data 1, and __LINKEDIT
    // has none, so the first DWARF section is 2.
    EXPECT_EQ(aDbg[0].i, 2u);
    EXPECT_EQ(aDbg[0].enmType, KLDRDBGINFOTYPE_DWARF);
    EXPECT_EQ(aDbg[0].strName, "__debug_info");
    EXPECT_EQ(aDbg[0].off, 0x1000);
    EXPECT_EQ(aDbg[0].cb, 0x30u);
    EXPECT_EQ(aDbg[1].strName, "__debug_abbrev");
    EXPECT_EQ(aDbg[1].off, 0x1030);
    EXPECT_EQ(aDbg[1].uLink, 0x30u);

    /* A callback status ends the walk. */
    auto pfnStop = [](PKLDRMOD, uint32_t, KLDRDBGINFOTYPE, int16_t, int16_t, const char *, KFOFF, KLDRADDR, KLDRSIZE,
                      const char *, void *pv) -> int { ++*(unsigned *)pv; return 77; };
    unsigned cCalls = 0;
    EXPECT_EQ(kLdrModEnumDbgInfo(M.pMod, NULL, pfnStop, &cCalls), 77);
    EXPECT_EQ(cCalls, 1u);
}

TEST(KLdrMachO, ObjectGotSegment)
{
    /* An AMD64 object file with 10 symbols: table 80 -> 128 bytes, 80 bytes of stubs, 208 in all, 256 mapped. */
    MachOImage Img;
    Img.uFileType = 1;
    // In an object file one nameless segment holds the sections, and each section states its own
    // segment. They become module segments named "segment.section".
    Img.seg({ "", 0, 0x18, 0x200, 0x18,
              { { "__text", "__TEXT", 0, 0x10, 0x200, 4, 0x80000400 },
                { "__const", "__DATA", 0x10, 0x8, 0x210, 3 } } });
    std::vector<Sym> aSyms;
    // Even symbols lie in __text at value i, odd ones in __const at 0x10, so neighbouring table
    // entries get different targets and a mix-up of indexes would show.
    for (unsigned i = 0; i < 10; i++)
        aSyms.push_back({ "_s" + std::to_string(i), 0x0f, (uint8_t)(1 + i % 2), 0, i % 2 ? 0x10u : i });
    // Ten entries of 16 bytes take 0xa0, so the strings start right behind the symbols at 0x3a0.
    // The scratch buffer is as long as the final image because writeSymbols() indexes into it.
    Bytes abTmp(0x400, 0);
    uint32_t const cbStr = writeSymbols(abTmp, true, 0x300, 0x3a0, aSyms);
    Img.symtab(0x300, 10, 0x3a0, cbStr);
    Bytes ab = Img.build(0x400);
    writeSymbols(ab, true, 0x300, 0x3a0, aSyms);

    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    EXPECT_EQ(M.pMod->enmType, KLDRTYPE_OBJECT);
    ASSERT_EQ(M.pMod->cSegments, 3u);
    EXPECT_EQ(M.segName(0), "__TEXT.__text");
    EXPECT_EQ(M.seg(0)->Alignment, 16u);
    EXPECT_EQ(M.seg(0)->offFile, 0x200);
    EXPECT_EQ(M.segName(1), "__DATA.__const");
    EXPECT_EQ(M.seg(1)->RVA, 0x10u);
    PCKLDRSEG pGot = M.seg(2);
    EXPECT_EQ(M.segName(2), "GOT");
    EXPECT_EQ(pGot->enmProt, KPROT_READONLY);
    EXPECT_EQ(pGot->cb, 208u);
    EXPECT_EQ(pGot->cbMapped, 256u);
    EXPECT_EQ(pGot->Alignment, 64u);
    EXPECT_EQ(pGot->RVA, 0x18u);
    EXPECT_EQ(pGot->LinkAddress, 0x18u);
    EXPECT_EQ(pGot->offFile, -1);
    EXPECT_EQ(kLdrModSize(M.pMod), 0x18u + 256u);

    /* Relocated at a base: the GOT holds every symbol's address, every stub jumps through its entry. */
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod));
    // No callback is needed, since the ten symbols are all defined here.
    ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x7000, NULL, NULL), 0);
    Bytes const Bits(abBits.begin(), abBits.end());
    for (unsigned i = 0; i < 10; i++)
    {
        // Symbol 3 is odd and so reads 0x7000 + 0x10, symbol 4 reads 0x7000 + 4.
        EXPECT_EQ(get64(Bits, 0x18 + i * 8), 0x7000u + (i % 2 ? 0x10u : i)) << i;
        size_t const offStub = 0x18 + 128 + i * 8;
        // ff 25 is the x86-64 jump through a RIP-relative memory operand, 6 bytes long; two int3
        // bytes (0xcc) pad each stub to 8.
        EXPECT_EQ(Bits[offStub], 0xff);
        EXPECT_EQ(Bits[offStub + 1], 0x25);
        // The displacement counts from the end of the 6-byte jump. Stub 0 is at 0x98 and its entry
        // at 0x18, which gives 0x18 - 0x9e = -0x86; entries and stubs both advance by 8, so the
        // other stubs hold the same value.
        EXPECT_EQ(offStub + 6 + geti32(Bits, offStub + 2), 0x18u + i * 8);
        EXPECT_EQ(Bits[offStub + 6], 0xcc);
        EXPECT_EQ(Bits[offStub + 7], 0xcc);
    }
}

TEST(KLdrMachO, HeaderAndLoadCommandChecks)
{
    // Each case names one change to a valid image, the open flags and the status expected. Edit
    // runs on the MachOImage before it is built, so it can add a segment, patch the newest command
    // in place or alter header fields. The braces inside seg() follow the member order of Seg and
    // Sect.
    struct Case { const char *pszWhat; std::function<void(MachOImage &)> Edit; uint32_t fFlags; int rc; };
    // The base image has four commands of 152 + 232 + 72 + 24 = 480 bytes. One extra command
    // passes the count test (5 * 8 = 40) and fails when the walk runs out; 200 extra fail it at
    // once (204 * 8 = 1632). A thread command of 24 bytes has 8 bytes of header, 8 of flavour and
    // count and room for two words, so a count of 3 is short and 28 bytes leave 4 spare. Offset 64
    // of a 64-bit segment command is its section count.
    Case const aCases[] =
    {
        { "valid",                          [](MachOImage &) {}, 0, 0 },
        { "4 spare bytes in the commands",  [](MachOImage &I) { I.cbCmdsAdj = 4; }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "one command too many",           [](MachOImage &I) { I.cCmdsAdj = 1; }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "commands beyond the file",       [](MachOImage &I) { I.cbCmdsAdj = 0x3000; }, 0, KLDR_ERR_MACHO_BAD_HEADER },
        { "count*8 above the size",         [](MachOImage &I) { I.cCmdsAdj = 200; }, 0, KLDR_ERR_MACHO_BAD_HEADER },
        { "header flags 0x2000000",         [](MachOImage &I) { I.fFlags = 0x2000000; }, 0, KLDR_ERR_MACHO_BAD_HEADER },
        { "header flags 0x1ffffff",         [](MachOImage &I) { I.fFlags = 0x1ffffff; }, 0, 0 },
        { "PowerPC",                        [](MachOImage &I) { I.uCpuType = 18; }, 0, KLDR_ERR_MACHO_UNSUPPORTED_MACHINE },
        { "AMD64 subtype 4",                [](MachOImage &I) { I.uCpuSubtype = 4; }, 0, KLDR_ERR_MACHO_UNSUPPORTED_MACHINE },
        { "AMD64 subtype 3 + capability",   [](MachOImage &I) { I.uCpuSubtype = 0x80000003; }, 0, 0 },
        { "core file",                      [](MachOImage &I) { I.uFileType = 4; }, 0, KLDR_ERR_MACHO_UNSUPPORTED_FILE_TYPE },
        { "32-bit segment in 64-bit image", [](MachOImage &I) { I.f64 = false; I.seg({ "__X", 0, 0, 0, 0, {} }); I.f64 = true; },
          0, KLDR_ERR_MACHO_BIT_MIX },
        { "duplicate segment name",         [](MachOImage &I) { I.seg({ "__DATA", kExeBase + 0x3000, 0, 0, 0, {} }); },
          0, KLDR_ERR_DUPLICATE_SEGMENT_NAME },
        { "init section",                   [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__mod_init_func", "", kExeBase + 0x3000, 8, 0, 3, 9 } } }); },
          0, KLDR_ERR_MACHO_UNSUPPORTED_INIT_SECTION },
        { "init section for info",          [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0x1000, 0x10, { { "__mod_init_func", "", kExeBase + 0x3000, 8, 0x1000, 3, 9 } } }); },
          KLDRMOD_OPEN_FLAGS_FOR_INFO, 0 },
        { "term section",                   [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__mod_term_func", "", kExeBase + 0x3000, 8, 0, 3, 10 } } }); },
          0, KLDR_ERR_MACHO_UNSUPPORTED_TERM_SECTION },
        { "section type 12",                [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 12 } } }); },
          0, KLDR_ERR_MACHO_UNSUPPORTED_SECTION },
        { "section type 17",                [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 17 } } }); },
          0, KLDR_ERR_MACHO_UNKNOWN_SECTION },
        { "refused attribute bit",          [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 0x1000001 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "section of another segment",     [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "__J", kExeBase + 0x3000, 8, 0, 3, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "section beyond its segment",     [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "", kExeBase + 0x3008, 0x10, 0, 3, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "misaligned section",             [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, { { "__x", "", kExeBase + 0x3004, 8, 0, 3, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "__unwind_info aligned 4 at 4",   [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__unwind_info", "", kExeBase + 0x3004, 8, 0, 4, 1 } } }); },
          0, 0 },
        { "other name aligned 4 at 4",      [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__unwind_inf", "", kExeBase + 0x3004, 8, 0, 4, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "alignment 31",                   [](MachOImage &I) { I.seg({ "__I", 0, 0x20, 0, 0, { { "__x", "", 0, 8, 0, 31, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "sections overlapping",           [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__x", "", kExeBase + 0x3000, 0x10, 0, 3, 1 }, { "__y", "", kExeBase + 0x3008, 8, 0, 3, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "file offset out of order",       [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0x1000, 0x20, { { "__x", "", kExeBase + 0x3008, 8, 0x1000, 3, 0 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION_ORDER },
        { "zero fill with a file offset",   [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0x1000, 3, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "relocations without count",      [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 1, 0x100, 0 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "relocations beyond the file",    [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 1, 0x2100, 0x100 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "symbol pointers reserved2",      [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0, 0, { { "__x", "", kExeBase + 0x3000, 8, 0, 3, 6, 0, 0, 0, 1 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "stubs reserved2 64",             [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x20, 0x1000, 0x20, { { "__x", "", kExeBase + 0x3000, 8, 0x1000, 3, 8, 0, 0, 0, 64 } } }); },
          0, KLDR_ERR_MACHO_BAD_SECTION },
        { "segment bits beyond the file",   [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x1000, 0x2000, 0x1000, {} }); },
          0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "segment file size above VM size",[](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0x1000, 0x20, {} }); },
          0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "init prot beyond max prot",      [](MachOImage &I) { Seg S{ "__I", kExeBase + 0x3000, 0x10, 0, 0, {} }; S.fMaxProt = 1; S.fInitProt = 3; I.seg(S); },
          0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "segment flag bit 4",             [](MachOImage &I) { Seg S{ "__I", kExeBase + 0x3000, 0x10, 0, 0, {} }; S.fFlags = 0x10; I.seg(S); },
          0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "sections beyond the command",    [](MachOImage &I) { I.seg({ "__I", kExeBase + 0x3000, 0x10, 0, 0, {} }); put32(I.aCmds.back(), 64, 1); },
          0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "short segment command",          [](MachOImage &I) { I.raw(25, 64); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "symtab beyond the file",         [](MachOImage &I) { I.symtab(0x2000, 0x100, 0x2100, 0x10); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "strings beyond the file",        [](MachOImage &I) { I.symtab(0x2000, 1, 0x2100, 0x200); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "UUID of size 28",                [](MachOImage &I) { I.raw(27, 28); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "version-min of size 24",         [](MachOImage &I) { I.raw(36, 24); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "version-min of size 16",         [](MachOImage &I) { I.raw(36, 16); }, 0, 0 },
        { "thread state filling",           [](MachOImage &I) { I.raw(5, 24); put32(I.aCmds.back(), 12, 2); }, 0, 0 },
        { "thread state short",             [](MachOImage &I) { I.raw(5, 24); put32(I.aCmds.back(), 12, 3); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "thread state spare",             [](MachOImage &I) { I.raw(5, 28); put32(I.aCmds.back(), 12, 2); }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "command size 4",                 [](MachOImage &I) { I.raw(11, 8); put32(I.aCmds.back(), 4, 4); I.cbCmdsAdj = 0; }, 0, KLDR_ERR_MACHO_BAD_LOAD_COMMAND },
        { "dynamic symbols ignored",        [](MachOImage &I) { I.raw(11, 80); }, 0, 0 },
        { "load dylib",                     [](MachOImage &I) { I.raw(12, 24); }, 0, KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND },
        { "load dylib for info",            [](MachOImage &I) { I.raw(12, 24); }, KLDRMOD_OPEN_FLAGS_FOR_INFO, 0 },
        { "dyld info for info",             [](MachOImage &I) { I.raw(0x80000022, 48); }, KLDRMOD_OPEN_FLAGS_FOR_INFO, 0 },
        { "symseg",                         [](MachOImage &I) { I.raw(3, 16); }, KLDRMOD_OPEN_FLAGS_FOR_INFO, KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND },
        { "build version",                  [](MachOImage &I) { I.raw(50, 24); }, KLDRMOD_OPEN_FLAGS_FOR_INFO, KLDR_ERR_MACHO_UNKNOWN_LOAD_COMMAND },
        { "no segments",                    [](MachOImage &I) { I.aCmds.clear(); I.uuid(1); }, 0, KLDR_ERR_MACHO_BAD_OBJECT_FILE },
        { "object file, two segment cmds",  [](MachOImage &I) { I.uFileType = 1; }, 0, KLDR_ERR_MACHO_BAD_OBJECT_FILE },
    };
    // The file is 0x2200 bytes, which sets the limits for the range cases: relocations at 0x2100
    // with 0x100 entries end at 0x2900, 0x100 symbols at 0x2000 end at 0x3000, and strings at
    // 0x2100 of 0x200 bytes end at 0x2300.
    for (const Case &C : aCases)
    {
        // A fresh image per case, so that changes do not add up. The first case makes none and
        // shows that a refusal comes from the edit and not from the base.
        MachOImage Img = exeImage();
        C.Edit(Img);
        EXPECT_EQ(openStatus(exeBytes(Img), KCPUARCH_UNKNOWN, C.fFlags), C.rc) << C.pszWhat;
    }

    /* Byte-swapped headers and the architecture request. */
    Bytes ab = exeBytes(exeImage());
    EXPECT_EQ(openStatus(ab, KCPUARCH_X86_32), KLDR_ERR_CPU_ARCH_MISMATCH);
    EXPECT_EQ(openStatus(ab, KCPUARCH_AMD64), 0);
    // Only the magic is stored in the other byte order; the rest of the header stays as it was.
    // The refusal thus rests on the magic alone, for the 64-bit and the 32-bit value.
    put32be(ab, 0, 0xfeedfacf);
    EXPECT_EQ(openStatus(ab), KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED);
    put32be(ab, 0, 0xfeedface);
    EXPECT_EQ(openStatus(ab), KLDR_ERR_MACHO_OTHER_ENDIAN_NOT_SUPPORTED);

    /* 32-bit images and their CPU subtypes. */
    struct Cpu { uint32_t uSubtype; uint32_t uFileType; int rc; KCPU enmCpu; } const aCpus[] =
    {
        { 3, 2, 0, KCPU_X86_32_BLEND }, { 4, 2, 0, KCPU_I486 }, { 5, 2, 0, KCPU_I586 }, { 8, 2, 0, KCPU_I686 },
        { 119, 2, 0, KCPU_I686 }, { 9, 2, 0, KCPU_P4 }, { 28, 2, 0, KCPU_P4 }, { 132, 2, 0, KCPU_I486SX },
        { 0, 2, KLDR_ERR_MACHO_UNSUPPORTED_MACHINE, KCPU_INVALID }, { 11, 2, KLDR_ERR_MACHO_UNSUPPORTED_MACHINE, KCPU_INVALID },
        { 0, 1, 0, KCPU_X86_32_BLEND },
    };
    for (const Cpu &C : aCpus)
    {
        MachOImage Img;
        Img.f64 = false;
        Img.uCpuType = 7;
        Img.uCpuSubtype = C.uSubtype;
        Img.uFileType = C.uFileType;
        // Object files get the nameless segment and other types "__TEXT". The last entry of the
        // table needs this: subtype 0 is refused in an executable but accepted in an object file,
        // where it yields the blend CPU.
        Img.seg({ C.uFileType == 1 ? "" : "__TEXT", 0x1000, 0x100, 0x100, 0x100, { { "__text", "__TEXT", 0x1000, 0x10, 0x100, 2 } } });
        Mod M(Img.build(0x200));
        EXPECT_EQ(M.rc, C.rc) << C.uSubtype;
        if (!M.rc)
        {
            EXPECT_EQ(M.pMod->enmArch, KCPUARCH_X86_32);
            EXPECT_EQ(M.pMod->enmCpu, C.enmCpu) << C.uSubtype;
        }
    }
}

TEST(KLdrMachO, InspectionOnlyImages)
{
    /* A dylib with dynamic-linker commands: only for information, and then get bits refuses at once. */
    MachOImage Img = exeImage();
    Img.uFileType = 6;
    Img.raw(14, 24);
    Bytes const ab = exeBytes(Img);
    EXPECT_EQ(openStatus(ab), KLDR_ERR_MACHO_UNSUPPORTED_LOAD_COMMAND);
    Mod M(ab, KLDRMOD_OPEN_FLAGS_FOR_INFO);
    ASSERT_EQ(M.rc, 0);
    EXPECT_EQ(M.pMod->enmType, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE);
    std::vector<uint8_t> abBits(0x2000, 0x55);
    // The count of reads and the 0x55 fill show that the refusal comes before any work. This
    // differs from ExecutableLayout, where the same status arrives after the segments have been
    // read.
    unsigned const cReads = M.Rdr.cReads;
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, NULL, NULL), KLDR_ERR_TODO);
    EXPECT_EQ(abBits[0], 0x55);
    EXPECT_EQ(M.Rdr.cReads, cReads);
    EXPECT_EQ(M.pMod->pOps->pfnMap(M.pMod), KLDR_ERR_TODO);

    /* Symbol pointers also clear can-load. */
    MachOImage Img2 = exeImage();
    // Type 7 is a section of lazy symbol pointers, with 5 in the first reserved word. It opens
    // without the information flag, unlike the dynamic-linker command above, and is stopped only
    // when the bits are asked for.
    Img2.seg({ "__I", kExeBase + 0x3000, 0x20, 0x1000, 0x20, { { "__la_symbol_ptr", "", kExeBase + 0x3000, 8, 0x1000, 3, 7, 0, 0, 5, 0 } } });
    Mod M2(exeBytes(Img2));
    ASSERT_EQ(M2.rc, 0);
    EXPECT_EQ(kLdrModGetBits(M2.pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, NULL, NULL), KLDR_ERR_TODO);
}

TEST(KLdrMachO, FatSliceAndImageOffset)
{
    /* The executable behind a fat header (i386 slice of junk first): file offsets include the slice offset. */
    Bytes const abExe = exeWithSymbols();
    // The first 0x1000 bytes hold the fat header and the junk slice. Fat headers are big-endian
    // whatever the slices are, hence put32be().
    Bytes ab(0x1000, 0);
    put32be(ab, 0, 0xcafebabe);
    put32be(ab, 4, 2);
    // Five words per slice: CPU type, subtype, offset, size and alignment as a power of two. 11
    // stands for 0x800 and 12 for 0x1000, matching the two slice offsets.
    put32be(ab, 8, 7);  put32be(ab, 12, 3); put32be(ab, 16, 0x800); put32be(ab, 20, 0x10); put32be(ab, 24, 11);
    put32be(ab, 28, 0x01000007); put32be(ab, 32, 3); put32be(ab, 36, 0x1000); put32be(ab, 40, (uint32_t)abExe.size());
    put32be(ab, 44, 12);
    // Lands at offset 0x1000 because the buffer was created with just that size, which is the
    // offset stated for the AMD64 slice.
    ab.insert(ab.end(), abExe.begin(), abExe.end());
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    // 0x1000 of slice offset plus the segment's own offset: 0 for __TEXT and 0x1000 for __DATA.
    // Reads through the module must add it once, which the contents below confirm.
    EXPECT_EQ(M.seg(0)->offFile, 0x1000);
    EXPECT_EQ(M.seg(1)->offFile, 0x2000);
    std::vector<uint8_t> abBits(0x2000, 0);
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), KLDRMOD_BASEADDRESS_LINK, NULL, NULL), KLDR_ERR_TODO);
    EXPECT_EQ(abBits[0x400], 1);
    EXPECT_EQ(abBits[0x1000], 0xa0);
    KLDRADDR uValue = 0;
    EXPECT_EQ(M.query("_main", 0, &uValue), 0);
    EXPECT_EQ(uValue, 0x410u);

    /* The i386 slice is picked for x86 and is junk there. */
    EXPECT_EQ(openStatus(ab, KCPUARCH_X86_32), KLDR_ERR_UNKNOWN_FORMAT);
}


/*
 * Symbols.
 */

TEST(KLdrMachO, SymbolLookup)
{
    Mod M(exeWithSymbols());
    ASSERT_EQ(M.rc, 0);
    KLDRADDR uValue = 1;
    uint32_t fKind = 0;

    /* The last matching external definition wins. */
    EXPECT_EQ(M.query("_main", 0x40000, &uValue, &fKind), 0);
    EXPECT_EQ(uValue, 0x40410u);
    EXPECT_EQ(fKind, KLDRSYMKIND_64BIT | KLDRSYMKIND_CODE);
    EXPECT_EQ(M.query("_main", KLDRMOD_BASEADDRESS_LINK, &uValue), 0);
    EXPECT_EQ(uValue, kExeBase + 0x410);
    EXPECT_EQ(M.query("_main", KLDRMOD_BASEADDRESS_MAP, &uValue), 0);
    EXPECT_EQ(uValue, 0x410u); /* not mapped: segment 0's map address is 0 */
    EXPECT_EQ(M.query("_data", 0x40000, &uValue, &fKind), 0);
    EXPECT_EQ(uValue, 0x41008u);
    // Weak comes from the 0x80 in the symbol's description, and the code bit is absent because
    // __data has no instruction attribute.
    EXPECT_EQ(fKind, KLDRSYMKIND_64BIT | KLDRSYMKIND_WEAK);
    EXPECT_EQ(M.query("_abs", 0x40000, &uValue), 0);
    // An absolute symbol keeps its value at whatever base is asked for.
    EXPECT_EQ(uValue, 0x1234u);
    // Each name fails for its own reason: private external, not external, debugging entry,
    // undefined, a prefix of _main, an extension of it, no underscore, and empty.
    for (const char *psz : { "_priv", "_local", "stab", "_undef", "_mai", "_main2", "main", "" })
        EXPECT_EQ(M.query(psz, 0, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND) << psz;
    /* A name at least as long as the string table. */
    std::string const strLong(200, 'x');
    EXPECT_EQ(M.query(strLong.c_str(), 0, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);

    /* By ordinal: every non-stab defined entry, exported or not. */
    auto byOrdinal = [&](uint32_t i, KLDRADDR *pu) {
        uint32_t fK = 0;
        return kLdrModQuerySymbol(M.pMod, NULL, 0x40000, i, NULL, 0, NULL, NULL, NULL, pu, &fK);
    };
    EXPECT_EQ(byOrdinal(0, &uValue), 0);
    EXPECT_EQ(uValue, 0x40400u);
    EXPECT_EQ(byOrdinal(3, &uValue), 0);
    EXPECT_EQ(uValue, 0x40430u);
    // 5 is the debugging entry, 6 the undefined symbol and 8 one past the last of the eight
    // entries.
    EXPECT_EQ(byOrdinal(5, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(byOrdinal(6, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(byOrdinal(8, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);

    /* A segmented request. */
    fKind = KLDRSYMKIND_REQ_SEGMENTED;
    EXPECT_EQ(kLdrModQuerySymbol(M.pMod, NULL, 0, UINT32_MAX, "_main", 5, NULL, NULL, NULL, &uValue, &fKind), KLDR_ERR_TODO);

    /* Linker-defined boundary symbols. */
    std::vector<LinkerSymbol> const aLnk =
    {
        { "section$start$__TEXT$__text",    0, 0x40400 },
        { "section$end$__TEXT$__text",      0, 0x40500 },
        { "_section$end$__TEXT$__text",     0, 0x40500 },
        { "section$start$__DATA$__bss",     0, 0x41020 },
        { "segment$start$__DATA",           0, 0x41000 },
        { "segment$end$__DATA",             0, 0x42000 },
        { "segment$end$__TEXT",             0, 0x41000 },
        { "segment$start$__TEX",            KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "section$start$__TEXT$__data",    KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "section$start$__TEXT",           KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "section$start$__TEXT$__text_longer_than_16", KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$__NONE",           KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "sxgment$start$__TEXT",           KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
    };
    expectLinkerSymbols(M, 0x40000, aLnk);

    /* Enumeration: exported ones, or all defined non-stab entries. */
    int rc = -1;
    auto Syms = enumSymbols(M.pMod, 0x40000, 0, &rc);
    EXPECT_EQ(rc, 0);
    // _main, _data and _abs: the map folds the two _main entries into one. With the flag for all
    // symbols _priv and _local come in, which makes five below.
    EXPECT_EQ(Syms.size(), 3u);
    EXPECT_EQ(Syms["_main"].first, 0x40410u); /* both listed, the later one last */
    EXPECT_EQ(Syms["_data"].second, KLDRSYMKIND_64BIT | KLDRSYMKIND_WEAK);
    EXPECT_EQ(Syms["_abs"].first, 0x1234u);
    Syms = enumSymbols(M.pMod, 0x40000, KLDRMOD_ENUM_SYMS_FLAGS_ALL, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Syms.size(), 5u);
    EXPECT_EQ(Syms["_priv"].first, 0x40420u);
    EXPECT_EQ(Syms["_local"].first, 0x40430u);
    unsigned cCalls = 0;
    auto pfnStop = [](PKLDRMOD, uint32_t, const char *, size_t, const char *, KLDRADDR, uint32_t, void *pv) -> int
    { ++*(unsigned *)pv; return 5; };
    EXPECT_EQ(kLdrModEnumSymbols(M.pMod, NULL, 0, 0, pfnStop, &cCalls), 5);
    EXPECT_EQ(cCalls, 1u);
}

TEST(KLdrMachO, BadSymbols)
{
    // Section 1 covers +0x400 to +0x500. A value on the end is still accepted, one byte further is
    // not. The image base lies below the section and is accepted as well, while +0xfff for section
    // 2, one byte ahead of its start, is refused.
    struct Case { const char *pszWhat; Sym S; int rcQuery; int rcEnum; } const aCases[] =
    {
        { "section 0",             { "_a", 0x0f, 0, 0, kExeBase + 0x400 },   KLDR_ERR_MACHO_BAD_SYMBOL, KLDR_ERR_MACHO_BAD_SYMBOL },
        { "section beyond count",  { "_a", 0x0f, 9, 0, kExeBase + 0x400 },   KLDR_ERR_MACHO_BAD_SYMBOL, KLDR_ERR_MACHO_BAD_SYMBOL },
        { "value past section",    { "_a", 0x0f, 1, 0, kExeBase + 0x501 },   KLDR_ERR_MACHO_BAD_SYMBOL, KLDR_ERR_MACHO_BAD_SYMBOL },
        { "value at section end",  { "_a", 0x0f, 1, 0, kExeBase + 0x500 },   0, 0 },
        { "at the image base",     { "_a", 0x0f, 1, 0, kExeBase },           0, 0 },
        { "below section 2",       { "_a", 0x0f, 2, 0, kExeBase + 0xfff },   KLDR_ERR_MACHO_BAD_SYMBOL, KLDR_ERR_MACHO_BAD_SYMBOL },
        { "indirect",              { "_a", 0x0b, 0, 0, 0 },                  KLDR_ERR_TODO, KLDR_ERR_TODO },
        { "prebound",              { "_a", 0x0d, 0, 0, 0 },                  KLDR_ERR_TODO, KLDR_ERR_TODO },
        { "kind 4",                { "_a", 0x05, 0, 0, 0 },                  KLDR_ERR_MACHO_BAD_SYMBOL, KLDR_ERR_MACHO_BAD_SYMBOL },
    };
    for (const Case &C : aCases)
    {
        MachOImage Img = exeImage();
        Bytes abTmp(0x2200, 0);
        uint32_t const cbStr = writeSymbols(abTmp, true, 0x2000, 0x2100, { C.S });
        Img.symtab(0x2000, 1, 0x2100, cbStr);
        Bytes ab = exeBytes(Img);
        writeSymbols(ab, true, 0x2000, 0x2100, { C.S });
        Mod M(ab);
        // The open succeeds with a bad symbol in the table; the values are checked when symbols
        // are looked up or enumerated.
        ASSERT_EQ(M.rc, 0);
        KLDRADDR uValue = 0;
        EXPECT_EQ(M.query("_a", 0, &uValue), C.rcQuery) << C.pszWhat;
        int rc = -1;
        enumSymbols(M.pMod, 0, 0, &rc);
        EXPECT_EQ(rc, C.rcEnum) << C.pszWhat;
    }

    /* A string index beyond the table: not found by name, refused by enumeration. */
    MachOImage Img = exeImage();
    Img.symtab(0x2000, 1, 0x2100, 8);
    Bytes ab = exeBytes(Img);
    writeSymbols(ab, true, 0x2000, 0x2100, { { "_abc", 0x03, 0, 0, 5 } });
    // The command states 8 bytes of strings, so offset 8 is the first one outside. The lookup
    // passes over such an entry, whereas the enumeration has to produce a name for it and fails.
    put32(ab, 0x2000, 8);
    {
        Mod M(ab);
        ASSERT_EQ(M.rc, 0);
        KLDRADDR uValue = 0;
        EXPECT_EQ(M.query("_abc", 0, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);
        int rc = -1;
        enumSymbols(M.pMod, 0, 0, &rc);
        EXPECT_EQ(rc, KLDR_ERR_MACHO_BAD_SYMBOL);
    }

    /* Symbols without an offset, and a read failure of the table. */
    MachOImage Img2 = exeImage();
    // One symbol at file offset 0. Opening still works, and the first lookup reports the object as
    // bad.
    Img2.symtab(0, 1, 0x2100, 8);
    {
        Mod M(exeBytes(Img2));
        ASSERT_EQ(M.rc, 0);
        KLDRADDR uValue = 0;
        EXPECT_EQ(M.query("_abc", 0, &uValue), KLDR_ERR_MACHO_BAD_OBJECT_FILE);
    }
    {
        Mod M(exeWithSymbols());
        ASSERT_EQ(M.rc, 0);
        // The reader is told to fail only after the open, so the error shows that the symbol table
        // is read at the first lookup.
        M.Rdr.offFail = 0x2000;
        KLDRADDR uValue = 0;
        EXPECT_EQ(M.query("_main", 0, &uValue), VERR_READ_ERROR);
        M.Rdr.offFail = -1;
        // The failed read leaves nothing behind: once the reader works again, the same lookup
        // succeeds.
        EXPECT_EQ(M.query("_main", 0, &uValue), 0);
    }
}


/*
 * Object files compiled by clang, relocated.
 */

namespace
{

// Each line calls for one kind of fixup. f() reads g and s_l by PC-relative fields, h() calls ext
// directly and loads extdata's address from the global offset table, and the two pointers need
// 8-byte absolute fixups, one to an exported symbol and one to a static.
const char g_szSource64[] =
    "int g = 5;\n"
    "static int s_l = 7;\n"
    "extern int ext(void);\n"
    "extern int extdata;\n"
    "int f(void) { return g + s_l; }\n"
    "int h(void) { return ext() + extdata; }\n"
    "int *pg = &g;\n"
    "int *ps = &s_l;\n";

/** The target of the rel32 field at off of the bits relocated at uBase. */
KLDRADDR rel32Target(const Bytes &Bits, KLDRADDR uBase, size_t off)
{
    // The displacement counts from the end of its 4-byte field. A field at 0x10 holding 0x20 at
    // base 0x1000 reaches 0x1034. This holds for instructions that end with the field, without an
    // immediate behind it.
    return uBase + off + 4 + (int64_t)geti32(Bits, off);
}

/** Relocation entries of a section of a clang object as (address, symbol-or-section, pcrel, length, extern, type). */
struct Reloc { uint32_t off, iSym; bool fPcRel; uint32_t uLen; bool fExtern; uint32_t uType; };

std::vector<Reloc> relocsOf(const Bytes &ab, size_t offRelocs, uint32_t cRelocs)
{
    std::vector<Reloc> a;
    for (uint32_t i = 0; i < cRelocs; i++)
    {
        // An entry is two 32-bit words: the address within the section, then the packed fields.
        uint32_t const w0 = get32(ab, offRelocs + i * 8), w1 = get32(ab, offRelocs + i * 8 + 4);
        // From the low end the second word holds 24 bits of symbol or section number, the
        // PC-relative bit, two bits of length as a power of two, the external bit and four bits of
        // type. 1 | (3 << 25) is thus section 1, 8 bytes, type 0. Scattered entries are laid out
        // differently and are not decoded here.
        a.push_back({ w0, w1 & 0xffffff, ((w1 >> 24) & 1) != 0, (w1 >> 25) & 3, ((w1 >> 27) & 1) != 0, w1 >> 28 });
    }
    return a;
}

/** A section header of a 64-bit/32-bit object with one segment command right after the header. */
struct ObjSect { std::string strName, strSeg; uint64_t uAddr, cb; uint32_t off, offReloc, cReloc, fFlags; };

// An independent reading of the section headers, so that the module's view can be checked against
// the file. It trusts the first command to be the segment, which has no check here, and is meant
// for compiler-made objects.
std::vector<ObjSect> objSections(const Bytes &ab)
{
    bool const f64 = get32(ab, 0) == 0xfeedfacf;
    size_t const offCmd = f64 ? 32 : 28;
    // The section count is at offset 64 of a 64-bit segment command and at 48 of a 32-bit one.
    uint32_t const cSects = get32(ab, offCmd + (f64 ? 64 : 48));
    std::vector<ObjSect> a;
    for (uint32_t i = 0; i < cSects; i++)
    {
        size_t const off = offCmd + (f64 ? 72 : 56) + i * (f64 ? 80 : 68);
        ObjSect S;
        // A name that fills all 16 bytes has no terminator, so the length is bounded by the field.
        S.strName.assign((const char *)&ab[off], strnlen((const char *)&ab[off], 16));
        S.strSeg.assign((const char *)&ab[off + 16], strnlen((const char *)&ab[off + 16], 16));
        size_t o = off + 32;
        if (f64) { S.uAddr = get64(ab, o); S.cb = get64(ab, o + 8); o += 16; }
        else     { S.uAddr = get32(ab, o); S.cb = get32(ab, o + 4); o += 8; }
        // The word at o + 4 is the alignment, which no test needs, so it is passed over.
        S.off = get32(ab, o);
        S.offReloc = get32(ab, o + 8);
        S.cReloc = get32(ab, o + 12);
        S.fFlags = get32(ab, o + 16);
        a.push_back(S);
    }
    return a;
}

} /* anonymous namespace */

TEST(KLdrMachO, ClangObjectAmd64)
{
    Bytes const ab = compileObject("amd64", "x86_64-apple-macos10.13", g_szSource64);
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit x86-64 Mach-O objects here";
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    EXPECT_EQ(pMod->enmType, KLDRTYPE_OBJECT);
    EXPECT_EQ(pMod->enmArch, KCPUARCH_AMD64);
    std::vector<ObjSect> const aSects = objSections(ab);

    /* Module segments: every section without the debug attribute, then "GOT". */
    std::vector<std::string> aExpected;
    // Debug sections are left out because they do not become module segments; the rest must appear
    // in file order with the table segment last.
    for (const ObjSect &S : aSects)
        if (!(S.fFlags & 0x02000000) && S.strSeg != "__DWARF")
            aExpected.push_back(S.strSeg + "." + S.strName);
    aExpected.push_back("GOT");
    ASSERT_EQ(pMod->cSegments, aExpected.size());
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        EXPECT_EQ(M.segName(i), aExpected[i]);
    EXPECT_EQ(M.segName(0), "__TEXT.__text");
    PCKLDRSEG pGot = M.seg(pMod->cSegments - 1);

    /* Linker-defined symbols in an object file: segment$start$__TEXT is the __TEXT.__text segment. */
    KLDRADDR uValue = 0;
    EXPECT_EQ(M.query("segment$start$__TEXT", 0x1000, &uValue), 0);
    EXPECT_EQ(uValue, 0x1000u + M.seg(0)->RVA);
    // In an object file the end of __DATA is the end of the first module segment whose name begins
    // with it, which is segment 1 in this object.
    EXPECT_EQ(M.query("segment$end$__DATA", 0x1000, &uValue), 0);
    EXPECT_EQ(uValue, 0x1000u + M.seg(1)->RVA + M.seg(1)->cb);

    /* Symbols. */
    KLDRADDR uF = 0, uH = 0, uG = 0, uPg = 0, uPs = 0;
    uint32_t fKind = 0;
    // High above 4 GiB, so addresses do not fit in 32 bits and an import near 4 GiB is out of
    // reach of a rel32 field.
    KLDRADDR const uBase = UINT64_C(0x7f0000000000);
    ASSERT_EQ(M.query("_f", uBase, &uF, &fKind), 0);
    EXPECT_EQ(fKind, KLDRSYMKIND_64BIT | KLDRSYMKIND_CODE);
    ASSERT_EQ(M.query("_h", uBase, &uH), 0);
    ASSERT_EQ(M.query("_g", uBase, &uG, &fKind), 0);
    EXPECT_EQ(fKind, KLDRSYMKIND_64BIT);
    ASSERT_EQ(M.query("_pg", uBase, &uPg), 0);
    ASSERT_EQ(M.query("_ps", uBase, &uPs), 0);
    EXPECT_EQ(M.query("_s_l", uBase, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(M.query("_ext", uBase, &uValue), KLDR_ERR_SYMBOL_NOT_FOUND);
    int rc = -1;
    // s_l is static and cannot be found by name, so its address is taken from the full enumeration
    // instead.
    auto Syms = enumSymbols(pMod, uBase, KLDRMOD_ENUM_SYMS_FLAGS_ALL, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(Syms.count("_s_l"), 1u);
    KLDRADDR const uSl = Syms["_s_l"].first;
    EXPECT_EQ(Syms.count("_ext"), 0u);

    /* Relocation with the imports near and far. */
    KLDRADDR const uExtNear = uBase + 0x10000, uExtData = uBase + 0x20000, uExtFar = UINT64_C(0x100000000);
    for (KLDRADDR uExt : { uExtNear, uExtFar })
    {
        Imports Imp;
        Imp.Values["_ext"] = uExt;
        Imp.Values["_extdata"] = uExtData;
        std::vector<uint8_t> abBits((size_t)kLdrModSize(pMod), 0x55);
        ASSERT_EQ(kLdrModGetBits(pMod, abBits.data(), uBase, Imports::resolve, &Imp), 0);
        // One request for each undefined symbol, however many fixups use it.
        EXPECT_EQ(Imp.aAsked.size(), 2u);
        Bytes const Bits(abBits.begin(), abBits.end());

        /* Data pointers. */
        EXPECT_EQ(get64(Bits, (size_t)(uPg - uBase)), uG);
        EXPECT_EQ(get64(Bits, (size_t)(uPs - uBase)), uSl);

        /* Every text fixup reaches its target. */
        const ObjSect &Text = aSects[0];
        ASSERT_EQ(Text.strName, "__text");
        uint32_t iSymExt = UINT32_MAX, iSymExtData = UINT32_MAX;
        for (const Reloc &R : relocsOf(ab, Text.offReloc, Text.cReloc))
        {
            // A relocation's address counts from its section, so the section's place in the image
            // is added to find the field.
            size_t const off = (size_t)(M.seg(0)->RVA + R.off);
            KLDRADDR const uTarget = rel32Target(Bits, uBase, off);
            switch (R.uType)
            {
                case 1: /* signed: _g or _s_l */
                    EXPECT_TRUE(uTarget == uG || uTarget == uSl) << std::hex << uTarget;
                    break;
                // The near import is reached by the branch itself. For the far one the branch
                // lands on an 8-byte stub behind the address table, and the stub's jump reads the
                // table entry of the same symbol, which holds the real address.
                case 2: /* branch to _ext: directly, or through the stub of its symbol */
                    iSymExt = R.iSym;
                    if (uExt == uExtNear)
                        EXPECT_EQ(uTarget, uExtNear);
                    else
                    {
                        size_t const offStub = (size_t)(uTarget - uBase);
                        EXPECT_GE(offStub, pGot->RVA + 8 * R.iSym + 8);
                        EXPECT_EQ((offStub - pGot->RVA) % 8, 0u);
                        EXPECT_EQ(Bits[offStub], 0xff);
                        EXPECT_EQ(Bits[offStub + 1], 0x25);
                        // Base 0 makes the result an offset in the image. The displacement starts
                        // 2 bytes into the stub, behind the ff 25 opcode.
                        size_t const offEntry = (size_t)rel32Target(Bits, 0, offStub + 2);
                        EXPECT_EQ(offEntry, pGot->RVA + 8 * R.iSym);
                        EXPECT_EQ(get64(Bits, offEntry), uExtFar);
                    }
                    break;
                case 3: /* GOT load of _extdata */
                    iSymExtData = R.iSym;
                    // The table is indexed by symbol number with 8 bytes per entry, so symbol 3
                    // would be at offset 24. The instruction must reach the entry, and the entry
                    // must hold the import's address.
                    EXPECT_EQ(uTarget, uBase + pGot->RVA + 8 * R.iSym);
                    EXPECT_EQ(get64(Bits, (size_t)(uTarget - uBase)), uExtData);
                    break;
                default:
                    ADD_FAILURE() << "unexpected fixup type " << R.uType;
            }
        }
        // Guards against an empty check: if clang emitted neither fixup, the loop would pass
        // without having tested anything.
        EXPECT_NE(iSymExt, UINT32_MAX);
        EXPECT_NE(iSymExtData, UINT32_MAX);
    }

    /* Relocating twice at different bases equals relocating once at the second. */
    Imports Imp;
    Imp.Values["_ext"] = uExtNear;
    Imp.Values["_extdata"] = uExtData;
    std::vector<uint8_t> abOnce((size_t)kLdrModSize(pMod)), abTwice;
    ASSERT_EQ(kLdrModGetBits(pMod, abOnce.data(), uBase + 0x1000, Imports::resolve, &Imp), 0);
    abTwice = abOnce;
    // The new base comes first and the base the bits are at now second. If the old base were not
    // taken out, pointers would be off by 0x1000 from the directly relocated copy.
    ASSERT_EQ(kLdrModRelocateBits(pMod, abTwice.data(), uBase, uBase + 0x1000, Imports::resolve, &Imp), 0);
    std::vector<uint8_t> abDirect((size_t)kLdrModSize(pMod));
    ASSERT_EQ(kLdrModGetBits(pMod, abDirect.data(), uBase, Imports::resolve, &Imp), 0);
    EXPECT_EQ(abTwice, abDirect);

    /* A failing import stops before any fixup; without a callback nothing resolves. */
    Imports Missing;
    // _extdata has no value here, so resolving the imports fails. The buffer of zeros must stay as
    // it is, which shows that imports are resolved before the first fixup is written.
    Missing.Values["_ext"] = uExtNear;
    std::vector<uint8_t> abBits((size_t)kLdrModSize(pMod), 0);
    EXPECT_EQ(kLdrModRelocateBits(pMod, abBits.data(), uBase, KLDRMOD_BASEADDRESS_LINK, Imports::resolve, &Missing),
              VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(std::count(abBits.begin(), abBits.end(), 0), (long)abBits.size());
    // With no callback the module answers with its own status, not with the one Imports::resolve
    // returns.
    EXPECT_EQ(kLdrModRelocateBits(pMod, abBits.data(), uBase, KLDRMOD_BASEADDRESS_LINK, NULL, NULL),
              KLDR_ERR_SYMBOL_NOT_FOUND);
}

TEST(KLdrMachO, ClangObjectAmd64OverflowAndWeak)
{
    // Hidden visibility makes clang address hid directly instead of through the global offset
    // table, so there is no table entry to help when it is far away. The weak function is tested
    // for null and so is loaded through the table.
    Bytes const ab = compileObject("hid", "x86_64-apple-macos10.13",
                                   "__attribute__((visibility(\"hidden\"))) extern int hid;\n"
                                   "extern int weakf(void) __attribute__((weak_import));\n"
                                   "int k(void) { return hid + (weakf ? weakf() : 0); }\n");
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit x86-64 Mach-O objects here";
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    KLDRADDR const uBase = 0x10000000;
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0);

    /* hid is reached by a 32-bit PC-relative field: 4 GiB away does not fit. */
    Imports Far;
    // Exactly 4 GiB above the base, twice the reach of a signed 32-bit displacement.
    Far.Values["_hid"] = uBase + UINT64_C(0x100000000);
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Imports::resolve, &Far), KLDR_ERR_ADDRESS_OVERFLOW);

    /* The weak reference the callback cannot resolve becomes 0 and relocation goes on. */
    Imports Near;
    // _weakf is left out on purpose. The callback is still asked for it, hence two requests, but
    // its failure does not stop the relocation.
    Near.Values["_hid"] = uBase + 0x5000;
    ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Imports::resolve, &Near), 0);
    EXPECT_EQ(Near.aAsked.size(), 2u);
    PCKLDRSEG pGot = M.seg(M.pMod->cSegments - 1);
    Bytes const Bits(abBits.begin(), abBits.end());
    std::vector<ObjSect> const aSects = objSections(ab);
    bool fSawGot = false;
    for (const Reloc &R : relocsOf(ab, aSects[0].offReloc, aSects[0].cReloc))
    {
        // No segment offset is added, as __text is the first section and starts at offset 0 of the
        // image.
        KLDRADDR const uTarget = rel32Target(Bits, uBase, R.off);
        if (R.uType == 1)
        {
            EXPECT_EQ(uTarget, uBase + 0x5000);
        }
        else if (R.uType == 3 || R.uType == 4)
        {
            fSawGot = true;
            EXPECT_EQ(uTarget, uBase + pGot->RVA + 8 * R.iSym);
            // A table entry of 0 is what makes the source's test for weakf come out false at run
            // time.
            EXPECT_EQ(get64(Bits, (size_t)(uTarget - uBase)), 0u);
        }
    }
    EXPECT_TRUE(fSawGot);
}

TEST(KLdrMachO, ClangObjectX86)
{
    static const char s_szSource[] =
        "int g = 5;\n"
        "extern int ext(void);\n"
        "int f(void) { return g + ext(); }\n"
        "int *pg = &g;\n";
    // Without position-independent code the object has plain absolute and PC-relative fields,
    // which the module applies; the default i386 form is tried at the end of this test.
    Bytes const ab = compileObject("x86", "i386-apple-macos10.13", s_szSource, "-fno-pic");
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit i386 Mach-O objects here";
    Mod M(ab, 0, KCPUARCH_X86_32);
    ASSERT_EQ(M.rc, 0);
    EXPECT_EQ(M.pMod->enmArch, KCPUARCH_X86_32);
    EXPECT_EQ(M.pMod->enmCpu, KCPU_X86_32_BLEND);
    /* No global offset table for i386. */
    for (uint32_t i = 0; i < M.pMod->cSegments; i++)
        EXPECT_NE(M.segName(i), "GOT");

    KLDRADDR const uBase = 0x400000;
    KLDRADDR uG = 0, uPg = 0;
    uint32_t fKind = 0;
    ASSERT_EQ(M.query("_g", uBase, &uG, &fKind), 0);
    EXPECT_EQ(fKind, KLDRSYMKIND_32BIT);
    ASSERT_EQ(M.query("_pg", uBase, &uPg), 0);

    Imports Imp;
    Imp.Values["_ext"] = 0x12345678;
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0);
    ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Imports::resolve, &Imp), 0);
    Bytes const Bits(abBits.begin(), abBits.end());
    EXPECT_EQ(get32(Bits, (size_t)(uPg - uBase)), uG);
    std::vector<ObjSect> const aSects = objSections(ab);
    unsigned cChecked = 0;
    for (const Reloc &R : relocsOf(ab, aSects[0].offReloc, aSects[0].cReloc))
    {
        if (R.fPcRel)
        {
            // The target is computed in 64 bits and narrowed, as i386 addresses are 32 bits wide.
            EXPECT_EQ((uint32_t)rel32Target(Bits, uBase, R.off), 0x12345678u);
        }
        else
        {
            // The load of g holds its absolute address, so the field itself is compared rather
            // than a displacement.
            EXPECT_EQ(get32(Bits, R.off), uG);
        }
        cChecked++;
    }
    // One fixup for g and one for the call of ext. An exact count catches both a lost entry and an
    // object without fixups.
    EXPECT_EQ(cChecked, 2u);

    /* An import above 4 GiB does not fit a 32-bit symbol value. */
    Imports Far;
    Far.Values["_ext"] = UINT64_C(0x100000000);
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uBase, Imports::resolve, &Far), KLDR_ERR_ADDRESS_OVERFLOW);

    /* Position-independent i386 code uses section-difference fixups, which are not applied. */
    Bytes const abPic = compileObject("x86pic", "i386-apple-macos10.13", s_szSource);
    // An assertion and not a skip: clang has already produced an i386 object above, so a failure
    // here is a real one.
    ASSERT_FALSE(abPic.empty());
    Mod P(abPic);
    ASSERT_EQ(P.rc, 0);
    std::vector<uint8_t> abPicBits((size_t)kLdrModSize(P.pMod), 0);
    EXPECT_EQ(kLdrModGetBits(P.pMod, abPicBits.data(), uBase, Imports::resolve, &Imp),
              KLDR_ERR_MACHO_UNSUPPORTED_FIXUP_TYPE);
}

TEST(KLdrMachO, ClangObjectWithDwarf)
{
    // The same source as before with debug information, so the segment layout can be compared with
    // an object without it.
    Bytes const ab = compileObject("dwarf", "x86_64-apple-macos10.13", g_szSource64, "-g");
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit x86-64 Mach-O objects here";
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    std::vector<std::string> aNames;
    auto pfn = [](PKLDRMOD, uint32_t, KLDRDBGINFOTYPE enmType, int16_t, int16_t, const char *pszPart, KFOFF off,
                  KLDRADDR, KLDRSIZE cb, const char *, void *pv) -> int
    {
        EXPECT_EQ(enmType, KLDRDBGINFOTYPE_DWARF);
        EXPECT_GT(off, 0);
        EXPECT_GT(cb, 0u);
        ((std::vector<std::string> *)pv)->push_back(pszPart);
        return 0;
    };
    ASSERT_EQ(kLdrModEnumDbgInfo(M.pMod, NULL, pfn, &aNames), 0);
    EXPECT_NE(std::find(aNames.begin(), aNames.end(), "__debug_info"), aNames.end());
    EXPECT_NE(std::find(aNames.begin(), aNames.end(), "__debug_abbrev"), aNames.end());
    for (uint32_t i = 0; i < M.pMod->cSegments; i++)
        EXPECT_EQ(M.segName(i).find("__DWARF"), std::string::npos);

    /* Relocation also fixes the debug sections laid out behind the image. */
    Imports Imp;
    Imp.Values["_ext"] = 0x10000;
    Imp.Values["_extdata"] = 0x20000;
    // kLdrModSize() includes the debug sections behind the segments, so a buffer of that size has
    // room for their fixups too.
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0);
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x100000, Imports::resolve, &Imp), 0);
}

TEST(KLdrMachO, CutAndCorruptedImages)
{
    /* Every cut of an object file and of the executable opens or fails with a status; the opened ones are walked. */
    Bytes abObj = compileObject("cut", "x86_64-apple-macos10.13", g_szSource64);
    std::vector<Bytes> aImages = { exeWithSymbols() };
    if (!abObj.empty())
        aImages.push_back(abObj);
    for (const Bytes &abFull : aImages)
    {
        // Cuts go byte by byte up to 0x300, which covers the executable's 32 + 504 bytes of header
        // and commands, and then in steps of 7 to keep the number of opens down.
        for (size_t cb = 0; cb <= abFull.size(); cb += cb < 0x300 ? 1 : 7)
        {
            Bytes ab(abFull.begin(), abFull.begin() + (ptrdiff_t)cb);
            // The information flag lets more images through the open, so more of them reach the
            // code that reads bits and symbols.
            Mod M(ab, KLDRMOD_OPEN_FLAGS_FOR_INFO);
            if (M.rc)
            {
                EXPECT_EQ(M.pMod, nullptr);
                continue;
            }
            // The extra byte keeps the buffer from being empty should the size be 0, as an empty
            // vector may return a null pointer.
            std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod) + 1);
            // Knows no names, so a strong import fails. The statuses are ignored on purpose: what
            // counts is that damaged input ends in a status and not in a crash.
            Imports Imp;
            (void)kLdrModGetBits(M.pMod, abBits.data(), 0x1000, Imports::resolve, &Imp);
            int rc;
            enumSymbols(M.pMod, 0, KLDRMOD_ENUM_SYMS_FLAGS_ALL, &rc);
        }
    }
}

TEST(KLdrMachO, ObjectMappedThroughFileProvider)
{
    Bytes const ab = compileObject("mapped", "x86_64-apple-macos10.13", g_szSource64);
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit x86-64 Mach-O objects here";
    std::string const strPath = ScratchDir::write("mapped.o", ab);
    PKRDR pRdr = NULL;
    // Uses a real file reader, since mapping is what the memory reader of the other tests refuses.
    ASSERT_EQ(g_pKrdrProviderHead->pfnCreate(&pRdr, strPath.c_str()), 0);
    PKLDRMOD pMod = NULL;
    ASSERT_EQ(kLdrModOpenFromRdr(pRdr, 0, KCPUARCH_AMD64, &pMod), 0);
    PCKLDRMODOPS const pOps = pMod->pOps;

    ASSERT_EQ(pOps->pfnMap(pMod), 0);
    EXPECT_EQ(pOps->pfnMap(pMod), KLDR_ERR_ALREADY_MAPPED);
    // Allowed once the module is mapped and refused with KLDR_ERR_NOT_MAPPED after the unmap
    // below.
    EXPECT_EQ(pOps->pfnAllocTLS(pMod), 0);
    pOps->pfnFreeTLS(pMod);
    uintptr_t const uMap = pMod->aSegments[0].MapAddress;
    ASSERT_NE(uMap, 0u);
    // The segments form one block: each lies at its image offset from the first one's address.
    for (uint32_t i = 0; i < pMod->cSegments; i++)
        EXPECT_EQ(pMod->aSegments[i].MapAddress, uMap + pMod->aSegments[i].RVA) << i;

    /* Fixed up in place: the same bytes as laid out into a buffer at the mapping's address. */
    Imports Imp;
    // Both imports are placed close to the mapping so that they are in reach of 32-bit fields
    // wherever the system put it.
    Imp.Values["_ext"] = uMap + 0x10000;
    Imp.Values["_extdata"] = uMap + 0x20000;
    ASSERT_EQ(pOps->pfnFixupMapping(pMod, Imports::resolve, &Imp), 0);
    size_t const cbImage = (size_t)kLdrModSize(pMod);
    std::vector<uint8_t> abBits(cbImage);
    // Relocated for the address of the mapping, so the two ways of fixing up must give equal
    // bytes.
    ASSERT_EQ(kLdrModGetBits(pMod, abBits.data(), uMap, Imports::resolve, &Imp), 0);
    for (uint32_t i = 0; i < pMod->cSegments; i++)
    {
        PCKLDRSEG pSeg = &pMod->aSegments[i];
        // Compares cb bytes, the segment's own contents, and leaves out what lies between
        // segments.
        EXPECT_EQ(memcmp((const void *)pSeg->MapAddress, &abBits[(size_t)pSeg->RVA], (size_t)pSeg->cb), 0) << i;
    }
    KLDRADDR uValue = 0;
    uint32_t fKind = 0;
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, KLDRMOD_BASEADDRESS_MAP, UINT32_MAX, "_f", 2, NULL, NULL, NULL, &uValue, &fKind), 0);
    // Now that the module is mapped, the map base gives the real address. SymbolLookup gets 0x410
    // for the same kind of request on an unmapped module.
    EXPECT_EQ(uValue, uMap + pMod->aSegments[0].RVA);

    /* Reload brings the file's bits back; unmap clears the addresses. */
    ASSERT_EQ(pOps->pfnReload(pMod), 0);
    // The comparison is with the file's own bytes, so the fixups written before must be gone after
    // the reload.
    EXPECT_EQ(memcmp((const void *)uMap, &ab[(size_t)pMod->aSegments[0].offFile], (size_t)pMod->aSegments[0].cbFile), 0);
    ASSERT_EQ(pOps->pfnUnmap(pMod), 0);
    EXPECT_EQ(pMod->aSegments[0].MapAddress, 0u);
    EXPECT_EQ(pOps->pfnUnmap(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pOps->pfnAllocTLS(pMod), KLDR_ERR_NOT_MAPPED);
    /* Mapped again and left for destroy to release. */
    ASSERT_EQ(pOps->pfnMap(pMod), 0);
    // Closing with the mapping still in place is intended: the close has to succeed without an
    // unmap by the caller.
    EXPECT_EQ(kLdrModClose(pMod), 0);
}

TEST(KLdrMachO, ThroughTheRuntimeOpener)
{
    Bytes const ab = compileObject("rt", "x86_64-apple-macos10.13", g_szSource64);
    if (ab.empty())
        GTEST_SKIP() << "clang cannot emit x86-64 Mach-O objects here";
    std::string const strPath = ScratchDir::write("rt.o", ab);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_MACHO);
    EXPECT_EQ(RTLdrGetType(hMod), RTLDRTYPE_OBJECT);
    EXPECT_GT(RTLdrSize(hMod), 0u);
    std::vector<std::string> aSegs;
    // The segment names seen through the runtime are the same as in the module, with the object's
    // first section in front and the generated table at the end.
    EXPECT_EQ(RTLdrEnumSegments(hMod, [](RTLDRMOD, PCRTLDRSEGMENT pSeg, void *pv) -> int
                                { ((std::vector<std::string> *)pv)->push_back(pSeg->pszName); return VINF_SUCCESS; },
                                &aSegs), VINF_SUCCESS);
    ASSERT_FALSE(aSegs.empty());
    EXPECT_EQ(aSegs.front(), "__TEXT.__text");
    EXPECT_EQ(aSegs.back(), "GOT");
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* A byte-swapped header is refused through the runtime opener too. */
    Bytes abSwapped = ab;
    put32be(abSwapped, 0, 0xfeedfacf);
    std::string const strSwapped = ScratchDir::write("swapped.o", abSwapped);
    EXPECT_NE(RTLdrOpen(strSwapped.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
}

TEST(KLdrMachO, FixupFieldInsideItsSection)
{
    /* An 8-byte unsigned fixup must fit its section: at address 0 it is applied, at the last byte refused. */
    for (uint32_t offFixup : { 0u, 1u, 7u })
    {
        MachOImage Img;
        Img.uFileType = 1;
        Img.seg({ "", 0, 0x18, 0x200, 0x18,
                  { { "__text", "__TEXT", 0, 0x10, 0x200, 4, 0x80000400 },
                    { "__const", "__DATA", 0x10, 0x8, 0x210, 3, 0, 0x280, 1 } } });
        Bytes ab = Img.build(0x300);
        // The stored value is an address to be moved: 4 lies in section 1, which starts at 0, so
        // at base 0x9000 the field must read 0x9004.
        put64(ab, 0x210, 4);
        put32(ab, 0x280, offFixup);
        put32(ab, 0x284, 1 | (3u << 25)); /* section 1, 8 bytes, not external, unsigned */
        Mod M(ab);
        ASSERT_EQ(M.rc, 0);
        // 16 bytes beyond the image give room behind the last section in case a refused fixup is
        // written after all.
        std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod) + 16, 0);
        int const rc = kLdrModGetBits(M.pMod, abBits.data(), 0x9000, NULL, NULL);
        if (offFixup == 0)
        {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(get64(Bytes(abBits.begin(), abBits.end()), 0x10), 0x9004u);
        }
        else
        {
            EXPECT_EQ(rc, KLDR_ERR_BAD_FIXUP) << offFixup;
        }
    }
}

TEST(KLdrMachO, SectionsSharingRelocationEntriesAreRefused)
{
    /* An i386 object file of 64 sections with 512 relocation entries each: their own entries are applied; the
       same entries named by every section (more entries than the file holds) are refused at the open, for each
       section would have them read, kept and applied again. */
    unsigned const cSects = 64, cRelocs = 512;
    for (bool fShared : { false, true })
    {
        MachOImage Img;
        Img.f64 = false;
        Img.uCpuType = 7;
        Img.uCpuSubtype = 3;
        Img.uFileType = 1;
        // The segment spans 64 * 16 bytes and each section takes the next 16, both in memory and
        // from file offset 0x2000 on.
        Seg S = { "", 0, cSects * 16, 0, 0, {} };
        for (unsigned i = 0; i < cSects; i++)
            S.aSects.push_back({ "__s" + std::to_string(i), "__DATA", i * 16u, 16, 0x2000 + i * 16, 0, 0,
                                 0x3000 + (fShared ? 0 : i * cRelocs * 8), cRelocs });
        Img.seg(S);
        // 28 + 56 + 64 * 68 = 4436 bytes of headers, which must end before the section data.
        ASSERT_LT(Img.cbHeaders(), 0x2000u);
        /* Zero entries: one byte at the section's start, not external, no section to add. */
        Bytes const ab = Img.build(0x3000 + (fShared ? 1 : cSects) * cRelocs * 8);
        Mod M(ab);
        if (fShared)
        {
            EXPECT_EQ(M.rc, KLDR_ERR_MACHO_BAD_SECTION);
            continue;
        }
        ASSERT_EQ(M.rc, 0);
        std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0x55);
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x9000, NULL, NULL), 0);
        // The first byte of the second section: the file's 0 replaced the 0x55 fill, and 512
        // fixups that add nothing left it at 0.
        EXPECT_EQ(abBits[16], 0);
    }
}

TEST(KLdrMachO, ManySegmentCommandsAreCheckedForDuplicateNamesInLinearTime)
{
    /* 50000 segment commands without sections (2.8 MB of load commands), all names distinct. */
    auto make = [](uint32_t cSegs, const std::function<void(std::vector<Seg> &)> &Edit)
    {
        MachOImage Img;
        Img.f64 = false;
        Img.uCpuType = 7;
        Img.uCpuSubtype = 3;
        std::vector<Seg> aSegs;
        for (uint32_t i = 0; i < cSegs; i++)
        {
            // "__SEG" and six digits are 11 characters, which fit the buffer and the 16-byte name
            // field.
            char szName[16];
            snprintf(szName, sizeof(szName), "__SEG%06u", i);
            aSegs.push_back({ szName, 0x1000 + i * 0x1000u, 0x1000, 0, 0, {} });
        }
        Edit(aSegs);
        for (const Seg &S : aSegs)
            Img.seg(S);
        return Img.build(Img.cbHeaders());
    };
    auto none = [](std::vector<Seg> &) {};
    Bytes const ab = make(50000, none);
    // CPU time of this thread, so other work on the machine does not count against the limit.
    // Comparing each name with the earlier ones would take about 1.25 billion comparisons for
    // 50000 segments.
    auto const tsStart = ThreadCpuClock::now();
    {
        Mod M(ab);
        EXPECT_EQ(M.rc, 0);
        if (!M.rc)
        {
            EXPECT_EQ(M.pMod->cSegments, 50000u);
        }
    }
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_LT(cMs, 1000);

    /* What is a duplicate: a command named as an earlier one making a segment, skipped or not itself. */
    struct Case { const char *pszWhat; std::function<void(std::vector<Seg> &)> Edit; int rc; };
    // Names end at the first NUL, so two that differ only behind it are alike; the explicit length
    // 13 keeps those bytes in the string. Segments that make no module segment, such as __DWARF or
    // an empty __CTF, do not reserve their name, but they are still compared with earlier ones
    // that do. That is why the order of the two __CTF commands decides.
    Case const aCases[] =
    {
        { "last as the first",        [](std::vector<Seg> &a) { a[4].strName = a[0].strName; }, KLDR_ERR_DUPLICATE_SEGMENT_NAME },
        { "named alike up to a NUL",  [](std::vector<Seg> &a) { a[1].strName = std::string("__SEG000000\0x", 13);
                                                                a[3].strName = std::string("__SEG000000\0y", 13); },
          KLDR_ERR_DUPLICATE_SEGMENT_NAME },
        { "two skipped __DWARF",      [](std::vector<Seg> &a) { a[1].strName = "__DWARF"; a[3].strName = "__DWARF"; }, 0 },
        { "skipped __CTF behind one", [](std::vector<Seg> &a) { a[1].strName = "__CTF"; a[3].strName = "__CTF"; a[3].cbVm = 0; },
          KLDR_ERR_DUPLICATE_SEGMENT_NAME },
        { "skipped __CTF before one", [](std::vector<Seg> &a) { a[1].strName = "__CTF"; a[1].cbVm = 0; a[3].strName = "__CTF"; }, 0 },
    };
    for (const Case &C : aCases)
    {
        Mod M(make(5, C.Edit));
        EXPECT_EQ(M.rc, C.rc) << C.pszWhat;
    }
}

TEST(KLdrMachO, ScatteredFixupTargetsAreFoundWithoutWalkingTheSections)
{
    /* An i386 object file of 21000 sections (1.4 MB of load commands), the first with 196608 scattered
       fixups whose targets lie in the last section. */
    uint32_t const cSects = 21000, cFixups = 196608, cbFirst = 0x10000;
    MachOImage Img;
    Img.f64 = false;
    Img.uCpuType = 7;
    Img.uCpuSubtype = 3;
    Img.uFileType = 1;
    Seg S = { "", 0, cbFirst + (cSects - 1) * 16, 0, 0, {} };
    uint32_t const offData = 0x180000, offRelocs = offData + cbFirst;
    S.aSects.push_back({ "__s0", "__DATA", 0, cbFirst, offData, 0, 0, offRelocs, cFixups });
    // The later sections share the same 16 file bytes, which keeps the file small; their contents
    // do not matter, as only their addresses are used as targets.
    for (uint32_t i = 1; i < cSects; i++)
        S.aSects.push_back({ "__s" + std::to_string(i), "__DATA", cbFirst + (i - 1) * 16, 16, offData, 0, 0 });
    Img.seg(S);
    ASSERT_LT(Img.cbHeaders(), offData);
    Bytes ab = Img.build(offRelocs + cFixups * 8);
    // Start of the last section: 0x10000 + 20998 * 16 = 0x62060.
    uint32_t const uLastAddr = cbFirst + (cSects - 2) * 16;
    for (uint32_t i = 0; i < cFixups; i++)
    {
        // Wraps after 16384 fields, so each field is named by 12 entries. The expected value has
        // the base added once, so the entries must work from the stored value and not from one
        // another's result.
        uint32_t const offFixup = i * 4 % cbFirst;
        put32(ab, offRelocs + i * 8, UINT32_C(0x80000000) | (2u << 28) | offFixup); /* scattered, 4 bytes, vanilla */
        // A scattered entry gives the target's address instead of a section number. Going through
        // i % 16 moves it over the 16 bytes of the last section.
        put32(ab, offRelocs + i * 8 + 4, uLastAddr + i % 16);
        put32(ab, offData + offFixup, uLastAddr + 8);
    }
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0x55);
    auto const tsStart = ThreadCpuClock::now();
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x100000, NULL, NULL), 0);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_LT(cMs, 1000);
    Bytes const Bits(abBits.begin(), abBits.end());
    EXPECT_EQ(get32(Bits, 0), 0x100000u + uLastAddr + 8);
    EXPECT_EQ(get32(Bits, cbFirst - 4), 0x100000u + uLastAddr + 8);

    /* Which section a target belongs to: the lowest-numbered holding it (sections at address 0 overlap the
       first), else the highest-numbered ending at it; none is a bad fixup. */
    struct Case { uint32_t uTarget; uint32_t iSect; } const aCases[] =
    {
        { 0x10, 0 }, { 0x20, 0 }, { 0x105, 1 }, { 0x110, 3 }, { 0x11f, 3 }, { 0x120, 3 }, { 0x200, UINT32_MAX },
    };
    for (const Case &C : aCases)
    {
        MachOImage I;
        I.f64 = false;
        I.uCpuType = 7;
        I.uCpuSubtype = 3;
        I.uFileType = 1;
        I.seg({ "", 0, 0x200, 0, 0,
                { { "__s0", "__DATA", 0, 0x100, 0x800, 0, 0, 0x900, 1 },
                  { "__s1", "__DATA", 0x100, 0x10, 0x800, 0, 0 },
                  { "__s2", "__DATA", 0x110, 0, 0x800, 0, 0 },
                  { "__s3", "__DATA", 0x110, 0x10, 0x800, 0, 0 },
                  { "__s4", "__DATA", 0, 0x20, 0x800, 0, 0 } } });
        Bytes abImg = I.build(0x1000);
        put32(abImg, 0x900, UINT32_C(0x80000000) | (2u << 28) | 0x40);
        put32(abImg, 0x904, C.uTarget);
        Mod X(abImg);
        ASSERT_EQ(X.rc, 0) << C.uTarget;
        ASSERT_EQ(X.pMod->cSegments, 5u);
        // __s4 overlaps __s0 in link addresses but is moved elsewhere in the image. The two must
        // be shifted by different amounts, or choosing the wrong one would give the same result.
        ASSERT_NE(X.seg(4)->RVA - X.seg(4)->LinkAddress, X.seg(0)->RVA - X.seg(0)->LinkAddress);
        std::vector<uint8_t> abB((size_t)kLdrModSize(X.pMod), 0x55);
        int const rc = kLdrModGetBits(X.pMod, abB.data(), 0x100000, NULL, NULL);
        if (C.iSect == UINT32_MAX)
        {
            EXPECT_EQ(rc, KLDR_ERR_BAD_FIXUP) << C.uTarget;
            continue;
        }
        ASSERT_EQ(rc, 0) << C.uTarget;
        PCKLDRSEG const pSeg = X.seg(C.iSect);
        // The field stores 0, so what remains is the base plus the shift of the chosen section
        // from its link address. This makes the choice visible from outside.
        EXPECT_EQ(get32(Bytes(abB.begin(), abB.end()), 0x40), (uint32_t)(0x100000 + pSeg->RVA - pSeg->LinkAddress))
            << C.uTarget;
    }
}

namespace
{

/** An i386 object file of sections "__DATA.__s<n>" of 16 bytes one behind the other, all their bytes at offData. */
MachOImage i386ObjectOfSections(uint32_t cSects, uint32_t offData)
{
    // The sections have consecutive addresses but read the same 16 file bytes, so thousands of
    // them need little more than their headers. The caller checks that offData lies behind those
    // headers and sizes the file.
    MachOImage Img;
    Img.f64 = false;
    Img.uCpuType = 7;
    Img.uCpuSubtype = 3;
    Img.uFileType = 1;
    Seg S = { "", 0, cSects * 16, 0, 0, {} };
    for (uint32_t i = 0; i < cSects; i++)
        S.aSects.push_back({ "__s" + std::to_string(i), "__DATA", i * 16, 16, offData, 0, 0 });
    Img.seg(S);
    return Img;
}

} /* anonymous namespace */

TEST(KLdrMachO, UndefinedLinkerSymbolsDoNotWalkTheSegments)
{
    /* An i386 object file of 20000 sections (each a module segment) and 40000 undefined weak symbols, all
       named "segment$start$__DATA.__s", which no segment answers: each is resolved as the object is laid out
       (1.9 MB). */
    uint32_t const cSects = 20000, cSyms = 40000;
    // Headers take 28 + 56 + 20000 * 68 = 1360084 bytes, below offData at 1441792. A search
    // through the segments for each symbol would cost 800 million name comparisons.
    uint32_t const offData = 0x160000, offSyms = offData + 16, offStrs = offSyms + cSyms * 12;
    MachOImage Img = i386ObjectOfSections(cSects, offData);
    // A single string at offset 1, behind the leading NUL, that all the symbols share; this keeps
    // the file small while each symbol still has to be resolved.
    std::string const strName = std::string(1, '\0') + "segment$start$__DATA.__s" + std::string(1, '\0');
    Img.symtab(offSyms, cSyms, offStrs, (uint32_t)strName.size());
    ASSERT_LT(Img.cbHeaders(), offData);
    Bytes ab = Img.build(offStrs + strName.size());
    for (uint32_t i = 0; i < cSyms; i++)
    {
        put32(ab, offSyms + i * 12, 1);
        ab[offSyms + i * 12 + 4] = 0x01;                /* undefined, external */
        put16(ab, offSyms + i * 12 + 6, 0x40);          /* weak reference: 0 when not found */
    }
    memcpy(&ab[offStrs], strName.data(), strName.size());
    Mod M(ab);
    ASSERT_EQ(M.rc, 0);
    ASSERT_EQ(M.pMod->cSegments, cSects);
    std::vector<uint8_t> abBits((size_t)kLdrModSize(M.pMod), 0x55);
    auto const tsStart = ThreadCpuClock::now();
    // Succeeds with no callback because the references are weak: a name that nothing answers
    // becomes 0 instead of an error.
    EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x100000, NULL, NULL), 0);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_LT(cMs, KIVORT_TEST_COST_MS_ALLOWED);

    /* What the names answer: in an object file a segment is named by the part before its section. */
    std::vector<LinkerSymbol> const aLnk =
    {
        { "segment$start$__DATA",           0, 0x1000 },
        { "segment$end$__DATA",             0, 0x1010 },
        { "section$start$__DATA$__s0",      0, 0x1000 },
        { "section$end$__DATA$__s0",        0, 0x1010 },
        { "section$start$__DATA$__s1",      KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$__DATA.__s1",      KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$__DATA.__s",       KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$__DAT",            KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$__DATA_",          KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
        { "segment$start$_",                KLDR_ERR_SYMBOL_NOT_FOUND, 0 },
    };
    expectLinkerSymbols(M, 0x1000, aLnk);
}

TEST(KLdrMachO, AddressConversionsDoNotWalkTheSegments)
{
    /* An i386 object file of 30000 sections of 16 bytes (each a module segment; 2 MB of load commands) opened
       through the runtime, and 100000 addresses converted each way, as the debug reader converts the address
       of every line. */
    uint32_t const cSects = 30000, cAddrs = 100000;
    // Leaves room for 28 + 56 + 30000 * 68 = 2040084 bytes of headers.
    uint32_t const offData = 0x200000;
    MachOImage Img = i386ObjectOfSections(cSects, offData);
    ASSERT_LT(Img.cbHeaders(), offData);
    Bytes const ab = Img.build(offData + 16);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(RTLdrOpenInMemory("many.o", 0, RTLDRARCH_WHATEVER, ab.size(), NULL, NULL, RTMemDup(ab.data(), ab.size()),
                                &hMod), VINF_SUCCESS);
    ASSERT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_MACHO);
    auto const tsStart = ThreadCpuClock::now();
    unsigned cBad = 0;
    for (uint32_t i = 0; i < cAddrs; i++)
    {
        // 7919 is a prime that does not divide 30000, so the steps visit the sections in scattered
        // order and reach each of them. Remembering the last answer would not help a slow search.
        uint32_t const iSect = i * 7919 % cSects;
        // 4 bytes into the section, so the offset that comes back must be 4; the last conversion
        // adds 8 and must give 12. Link address and image offset agree here because the sections
        // are packed from 0.
        RTLDRADDR const uAddr = iSect * 16 + 4;
        uint32_t iSeg = UINT32_MAX;
        RTLDRADDR off = 0, Rva = 0;
        // Counts wrong answers instead of checking each one, as 300000 separate checks would add
        // to the time being measured.
        cBad += RTLdrLinkAddressToSegOffset(hMod, uAddr, &iSeg, &off) != VINF_SUCCESS || iSeg != iSect || off != 4;
        cBad += RTLdrLinkAddressToRva(hMod, uAddr, &Rva) != VINF_SUCCESS || Rva != uAddr;
        cBad += RTLdrRvaToSegOffset(hMod, uAddr + 8, &iSeg, &off) != VINF_SUCCESS || iSeg != iSect || off != 12;
        /* Gives up on walks that take far too long. */
        if (i % 1024 == 0 && ThreadCpuClock::now() - tsStart > std::chrono::seconds(5))
            break;
    }
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_EQ(cBad, 0u);
    EXPECT_LT(cMs, KIVORT_TEST_COST_MS_ALLOWED);
    uint32_t iSeg = 0;
    RTLDRADDR off = 0;
    // The first address behind the last section belongs to no segment. The two directions refuse
    // it with different statuses.
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, cSects * 16, &iSeg, &off), VERR_LDR_INVALID_RVA);
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, cSects * 16, &iSeg, &off), VERR_LDR_INVALID_LINK_ADDRESS);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}

TEST(KLdrMachO, SectionSizesThatWrapTheImageAreRefused)
{
    /* AMD64 object files whose section sizes run the laid-out image past 2^64, so that the image size comes out
       smaller than the sections before it: a section with fixups ending past the image would have them written
       past the caller's buffer.  A zero-fill section of 2^64 - 0x1000 bytes at address 0 (which the running
       address check lets by) either behind the image (a debug section) or as a module segment. */
    uint64_t const cbHuge = UINT64_C(0) - 0x1000;
    struct Case { const char *pszWhat; bool fDebugHuge; } const aCases[] =
    {
        { "debug section behind the image", true },
        { "module segment",                 false },
    };
    for (const Case &C : aCases)
    {
        MachOImage Img;
        // The largest segment size there is, so that the huge section stays within its segment and
        // the refusal comes from the sum of the sizes.
        Seg S = { "", 0, UINT64_MAX, 0, 0, {} };
        S.aSects.push_back({ "__text", "__TEXT", 0, 0x10, 0x400, 0 });
        /* 0x2000 bytes with one 8-byte fixup at 0x1800 (not external, no section: the stored value is kept). */
        S.aSects.push_back({ "__data", C.fDebugHuge ? "__DWARF" : "__DATA", 0x10, 0x2000, 0x800, 0,
                             C.fDebugHuge ? UINT32_C(0x02000000) : 0, 0x3000, 1 });
        // Type 1, zero-fill, so the section needs no file bytes in spite of its size. With the
        // debug attribute it goes behind the image, without it it becomes a module segment; both
        // paths add up sizes and both are tested.
        S.aSects.push_back({ "__huge", C.fDebugHuge ? "__DWARF" : "__DATA", 0, cbHuge, 0, 0,
                             C.fDebugHuge ? UINT32_C(0x02000001) : 1 });
        Img.seg(S);
        Img.uFileType = 1;
        ASSERT_LT(Img.cbHeaders(), 0x400u);
        Bytes ab = Img.build(0x3008);
        put32(ab, 0x3000, 0x1800);
        put32(ab, 0x3004, (3u << 25));                  /* length 8, unsigned, not pc-relative */
        put64(ab, 0x800 + 0x1800, UINT64_C(0x1122334455667788));
        Mod M(ab);
        EXPECT_EQ(M.rc, KLDR_ERR_MACHO_BAD_SECTION) << C.pszWhat;
        if (M.rc)
            continue;
        /* The old layout: the fixup lands behind the image size handed out (a guard area here). */
        size_t const cbImage = (size_t)kLdrModSize(M.pMod);
        // Reached only if the open succeeds. The 0x4000 bytes behind the stated size keep their
        // 0x55 unless something writes there, and are wide enough to catch the fixup.
        std::vector<uint8_t> abBits(cbImage + 0x4000, 0x55);
        (void)kLdrModGetBits(M.pMod, abBits.data(), 0x100000, NULL, NULL);
        EXPECT_EQ(std::count(abBits.begin() + (ptrdiff_t)cbImage, abBits.end(), 0x55), 0x4000) << C.pszWhat;
    }
}

TEST(KLdrMachO, MappedObjectDebugSectionsAreNotFixedUpPastTheMapping)
{
    /* An i386 object whose debug section (1 MiB, with a fixup near its end) lies behind the image's only
       segment: the reader's mapping holds the segments alone (no global offset table covers the area behind
       them in i386 objects), so that section is not there to be fixed up when the mapping is. */
    MachOImage Img;
    Img.f64 = false;
    Img.uCpuType = 7;
    Img.uCpuSubtype = 3;
    Img.uFileType = 1;
    uint32_t const cbDebug = 0x100000, offReloc = 0x1000 + cbDebug;
    Img.seg({ "", 0, 0x10 + cbDebug, 0, 0,
              { { "__text", "__TEXT", 0, 0x10, 0x400, 0 },
                { "__debug_info", "__DWARF", 0x10, cbDebug, 0x1000, 0, UINT32_C(0x02000000), offReloc, 1 } } });
    ASSERT_LT(Img.cbHeaders(), 0x400u);
    Bytes ab = Img.build(offReloc + 8);
    put32(ab, offReloc, cbDebug - 0x10);            /* near the section's end: 4 bytes, plus section 1 (__text) */
    // Section 1, 4 bytes, not external: the stored 4 is an address in __text and moves with the
    // base.
    put32(ab, offReloc + 4, 1 | (2u << 25));
    put32(ab, 0x1000 + cbDebug - 0x10, 0x4);
    for (unsigned i = 0; i < 0x10; i++)
        ab[0x400 + i] = (uint8_t)(0x90 + i);
    std::string const strPath = ScratchDir::write("x86dbg.o", ab);
    PKRDR pRdr = NULL;
    ASSERT_EQ(g_pKrdrProviderHead->pfnCreate(&pRdr, strPath.c_str()), 0);
    PKLDRMOD pMod = NULL;
    ASSERT_EQ(kLdrModOpenFromRdr(pRdr, 0, KCPUARCH_X86_32, &pMod), 0);
    ASSERT_EQ(pMod->cSegments, 1u);
    size_t const cbImage = (size_t)kLdrModSize(pMod);
    // The size counts the debug section although it is not a segment. Code that uses the mapping
    // must therefore go by the segments and not by this size.
    EXPECT_EQ(cbImage, 0x10u + cbDebug);

    ASSERT_EQ(pMod->pOps->pfnMap(pMod), 0);
    // Success is expected with the debug section left alone, and the 16 code bytes, which have no
    // fixups, must still match the file.
    EXPECT_EQ(pMod->pOps->pfnFixupMapping(pMod, NULL, NULL), 0);
    EXPECT_EQ(memcmp((const void *)pMod->aSegments[0].MapAddress, &ab[0x400], 0x10), 0);

    /* Laid out into bits of the image's size, the debug section's fixup is applied. */
    std::vector<uint8_t> abBits(cbImage, 0x55);
    EXPECT_EQ(kLdrModGetBits(pMod, abBits.data(), 0x100000, NULL, NULL), 0);
    // 0x10 + cbDebug - 0x10 is the field's place: the section starts at 0x10 and the fixup lies
    // 0x10 before its end. The stored 4 plus the base 0x100000 gives the value.
    EXPECT_EQ(get32(Bytes(abBits.begin(), abBits.end()), 0x10 + cbDebug - 0x10), 0x100000u + 4);
    EXPECT_EQ(kLdrModClose(pMod), 0);
}
