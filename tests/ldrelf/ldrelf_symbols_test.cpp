/*
 * Tests of the ELF interpreter's symbols, layout and relocation: symbol
 * enumeration and look-ups compared with readelf's and nm's symbol tables,
 * relocatable objects of both classes laid out and relocated and compared
 * byte for byte with what ld makes of the same object placed at the same
 * addresses by a linker script, the relocation statuses (values that do not
 * fit, unsupported types, bad entries), and debug sections read with their
 * relocations applied, compared with readelf's relocation listing.
 */
#include "elf-tools.h"
#include "test-toolchain.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

using namespace elftest;


namespace
{

/** One line of "readelf -s -W" for the .symtab table. */
struct ReSym
{
    // Position in .symtab, the null entry 0 included; look-ups by index and the patched file
    // offsets rely on it.
    uint32_t    idx = 0;
    uint64_t    uValue = 0;
    std::string strType;
    std::string strBind;
    // A decimal section number or one of readelf's words such as UND and ABS, so it is compared as
    // text before strtoul turns it into a number.
    std::string strNdx;
    std::string strName;
};

// Splits readelf's listing into words and keeps table order, which the enumeration test compares
// entry by entry. Entry 0 is kept too, so the size of the result equals the number of entries in
// the table.
std::vector<ReSym> readelfSymbols(const std::string &strPath)
{
    std::vector<ReSym> aSyms;
    std::istringstream In(runOutput("readelf -s -W '" + strPath + "'"));
    std::string strLine;
    bool fInSymtab = false;
    while (std::getline(In, strLine))
    {
        if (strLine.find("Symbol table '") != std::string::npos)
        {
            // A shared library has a .dynsym listing as well. Each table heading switches the
            // flag, so rows of the dynamic table are passed over and its indexes do not mix with
            // those of .symtab.
            fInSymtab = strLine.find("'.symtab'") != std::string::npos;
            continue;
        }
        if (!fInSymtab)
            continue;
        std::istringstream Fields(strLine);
        std::vector<std::string> aTok;
        std::string strTok;
        while (Fields >> strTok)
            aTok.push_back(strTok);
        // A row reads number, value, size, type, binding, visibility, section and perhaps a name,
        // which makes seven words at least. The column heading has as many words and its first one
        // also ends in a colon, so "Num:" is excluded by name.
        if (aTok.size() < 7 || aTok[0].back() != ':' || aTok[0] == "Num:")
            continue;
        ReSym S;
        // strtoul stops at the colon, so "12:" gives 12.
        S.idx     = (uint32_t)strtoul(aTok[0].c_str(), NULL, 10);
        S.uValue  = strtoull(aTok[1].c_str(), NULL, 16);
        S.strType = aTok[3];
        S.strBind = aTok[4];
        S.strNdx  = aTok[6];
        // Nameless symbols, such as the null entry, end after the section column and keep an empty
        // name.
        if (aTok.size() > 7)
            S.strName = aTok[7];
        aSyms.push_back(S);
    }
    return aSyms;
}

/** One relocation of "readelf -r -W": the section it applies to, offset, symbol index, type name, addend. */
struct ReReloc
{
    std::string strSection;
    uint64_t    off = 0;
    uint64_t    iSym = 0;
    std::string strType;
    // Stays 0 for 32-bit objects, whose REL entries have no addend: there it is stored in the
    // field to be relocated.
    int64_t     iAddend = 0;
};

// Collects the rows of all relocation sections, each tagged with the section heading above it. The
// caller must pass the right class, since it decides how the info word is split and whether an
// addend is read.
std::vector<ReReloc> readelfRelocs(const std::string &strPath, bool f64)
{
    std::vector<ReReloc> aRelocs;
    std::istringstream In(runOutput("readelf -r -W '" + strPath + "'"));
    std::string strLine, strSection;
    while (std::getline(In, strLine))
    {
        size_t offQ = strLine.find("Relocation section '");
        if (offQ != std::string::npos)
        {
            // sizeof counts the terminating zero, hence the 1 taken off. The name runs to the next
            // quote: "Relocation section '.rela.text' at offset" gives ".rela.text".
            size_t offStart = offQ + sizeof("Relocation section '") - 1;
            strSection = strLine.substr(offStart, strLine.find('\'', offStart) - offStart);
            continue;
        }
        std::istringstream Fields(strLine);
        std::vector<std::string> aTok;
        std::string strTok;
        while (Fields >> strTok)
            aTok.push_back(strTok);
        // Data rows are told from headings and blank lines by the third word. rfind with position
        // 0 tests the start of the word and nothing further on.
        if (aTok.size() < 3 || aTok[2].rfind("R_", 0) != 0)
            continue;
        ReReloc R;
        R.strSection = strSection;
        R.off = strtoull(aTok[0].c_str(), NULL, 16);
        uint64_t const uInfo = strtoull(aTok[1].c_str(), NULL, 16);
        // The symbol index is in the upper 32 bits of a 64-bit info word and above the low 8 bits
        // of a 32-bit one. Symbol 5 with type 1 is 0x500000001 in the first form and 0x501 in the
        // second.
        R.iSym = f64 ? uInfo >> 32 : uInfo >> 8;
        R.strType = aTok[2];
        if (f64 && aTok.size() >= 2)
        {
            // readelf prints the addend as a sign and a bare hex number after the symbol, so "- 4"
            // gives -4 and "+ 1f" gives 31. When there is no symbol the word before the number is
            // the type name, and the addend is taken as positive.
            const std::string &strSign = aTok[aTok.size() - 2];
            uint64_t const uAddend = strtoull(aTok.back().c_str(), NULL, 16);
            R.iAddend = strSign == "-" ? -(int64_t)uAddend : (int64_t)uAddend;
        }
        aRelocs.push_back(R);
    }
    return aRelocs;
}

// What one enumeration callback received; the tests build their expected lists in the same form.
struct EnumSym
{
    std::string strName;
    uint32_t    uOrdinal;
    RTLDRADDR   Value;
};

// Runs an enumeration without image bits and returns the reports in the order they came. A failed
// status is recorded as a test failure, but what was gathered up to then is still returned.
std::vector<EnumSym> enumSymbols(RTLDRMOD hMod, unsigned fFlags, RTLDRADDR uBase)
{
    std::vector<EnumSym> aSyms;
    EXPECT_EQ(RTLdrEnumSymbols(hMod, fFlags, NULL, uBase,
                               [](RTLDRMOD, const char *pszSymbol, unsigned uSymbol, RTLDRADDR Value, void *pvUser) -> int
                               {
                                   ((std::vector<EnumSym> *)pvUser)->push_back({ pszSymbol, uSymbol, Value });
                                   // Any other status would end the enumeration early, as the end
                                   // of EnumerationMatchesReadelfAndNm shows.
                                   return VINF_SUCCESS;
                               }, &aSyms), VINF_SUCCESS);
    return aSyms;
}

/** The symbol table of a readelf section list (NULL when there is none). */
const Section *findSymtab(const std::vector<Section> &aSects)
{
    // The whole type is compared, so a DYNSYM section does not match. The result points into the
    // caller's vector, which must outlive it and not be resized.
    for (const Section &S : aSects)
        if (S.strType == "SYMTAB")
            return &S;
    return NULL;
}

/** The RVA of each section (segment index + 1), NIL for sections not allocated. */
std::vector<RTLDRADDR> sectionRvas(RTLDRMOD hMod)
{
    // The extra first element stands for the null section 0, which has no segment. With it a
    // section number from the symbol table can be used as the subscript directly.
    std::vector<RTLDRADDR> aRvas(1, NIL_RTLDRADDR);
    for (const RTLDRSEGMENT &Seg : segments(hMod))
        aRvas.push_back(Seg.RVA);
    return aRvas;
}

/** What the interpreter should report as a symbol's value. */
RTLDRADDR expectedValue(const ReSym &S, bool fObject, const std::vector<RTLDRADDR> &aRvas, RTLDRADDR uLink,
                        RTLDRADDR uBase)
{
    // Absolute symbols belong to no section and do not move with the base.
    if (S.strNdx == "ABS")
        return S.uValue;
    // In a relocatable object the value is an offset in the symbol's section. Offset 0x10 in a
    // section at RVA 0x40 gives 0x50 plus the base.
    if (fObject)
        return aRvas[strtoul(S.strNdx.c_str(), NULL, 10)] + S.uValue + uBase;
    // In a linked image the value is an address from link time. With a link address of 0x400000,
    // the value 0x401000 is RVA 0x1000, to which the base is added.
    return S.uValue - uLink + uBase;
}

/** Resolver with a table of import values; counts its calls and checks its arguments. */
struct Imports
{
    std::map<std::string, RTLDRADDR> Values;
    // Lets a test tell that imports were asked for, or that a refusal came before any were.
    unsigned cCalls = 0;
    // Status for names not in the table; RelocationStatuses changes it to see the resolver's own
    // failure come back.
    int      rcMissing = VERR_SYMBOL_NOT_FOUND;

    // Static so that it can be passed as a plain callback; the object comes back through pvUser,
    // which must therefore point to an Imports. ELF imports name no module and have no ordinal,
    // hence the empty module name and UINT32_MAX.
    static DECLCALLBACK(int) resolve(RTLDRMOD, const char *pszModule, const char *pszSymbol, unsigned uSymbol,
                                     PRTLDRADDR pValue, void *pvUser)
    {
        Imports *pThis = (Imports *)pvUser;
        pThis->cCalls++;
        EXPECT_STREQ(pszModule, "");
        EXPECT_EQ(uSymbol, UINT32_MAX);
        // A NULL name is looked up as an empty one, since a std::string must not be made from
        // NULL.
        auto It = pThis->Values.find(pszSymbol ? pszSymbol : "");
        if (It == pThis->Values.end())
            return pThis->rcMissing;
        *pValue = It->second;
        return VINF_SUCCESS;
    }
};

/* Assembly with every relocation type the interpreter applies, against local, global and imported symbols. */
const char g_szReloc64[] =
    "  .text\n"
    "  .globl gfunc\n"
    "gfunc:\n"
    "  movl data_word(%rip), %eax\n"        /* PC32 against a global in .data */
    "  movl local_word(%rip), %ecx\n"       /* PC32 against a local (section symbol) */
    "  movq $gfunc, %rax\n"                 /* 32S */
    "  movl $ext_value, %edx\n"             /* 32 against an import */
    "  ret\n"
    "  .data\n"
    "  .balign 8\n"
    "  .globl data_word\n"
    "data_word:\n"
    "  .long 5\n"
    "local_word:\n"
    "  .long 6\n"
    "  .quad gfunc + 3\n"                   /* 64 */
    "  .quad ext_value - 8\n"               /* 64 against an import with an addend */
    "  .long data_word + 16\n"              /* 32 */
    "  .long gfunc - .\n"                   /* PC32 across sections */
    "  .long ext_func - .\n"                /* PC32 against an import */
    "  .section .rodata\n"
    "  .balign 16\n"
    "  .quad local_word\n"
    "  .bss\n"
    "  .space 24\n";

// The i386 entries are of the REL kind: the addend of each line below is in the bytes of the field
// itself, not in the relocation entry.
const char g_szReloc32[] =
    "  .text\n"
    "  .globl gfunc\n"
    "gfunc:\n"
    "  movl data_word, %eax\n"              /* 32 */
    "  movl local_word+4, %ecx\n"           /* 32 with an addend in the word */
    "  ret\n"
    "  .data\n"
    "  .balign 4\n"
    "  .globl data_word\n"
    "data_word:\n"
    "  .long 5\n"
    "local_word:\n"
    "  .long 6\n"
    "  .long gfunc + 3\n"                   /* 32 */
    "  .long ext_value - 8\n"               /* 32 against an import */
    "  .long gfunc - .\n"                   /* PC32 */
    "  .long ext_func - . + 2\n"            /* PC32 against an import */
    "  .section .rodata\n"
    "  .balign 16\n"
    "  .long local_word\n"
    "  .bss\n"
    "  .space 24\n";

/** Assembles the two relocation objects (rel64.o, rel32.o) into the material directory. */
bool buildRelocObjects(Material &M)
{
    // Each test that needs these objects calls this first, so that it can also be run alone.
    writeText(M.path("rel64.s"), g_szReloc64);
    writeText(M.path("rel32.s"), g_szReloc32);
    return M.build("as --64 -o rel64.o rel64.s && as --32 -o rel32.o rel32.s");
}

} /* anonymous namespace */


// Builds the expected list from readelf for both flag choices at two bases and compares it in
// order with the enumeration. nm then serves as a second witness for the global names.
TEST(LdrElfSymbols, EnumerationMatchesReadelfAndNm)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so", "exe64" })
    {
        SCOPED_TRACE(pszFile);
        // ".so" does not contain ".o", so the shared library counts as linked.
        bool const fObject = strstr(pszFile, ".o") != NULL;
        std::vector<ReSym> aReSyms = readelfSymbols(M.path(pszFile));
        // Guards against a readelf listing that could not be parsed: two empty lists would compare
        // equal.
        ASSERT_GT(aReSyms.size(), 5u);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<RTLDRADDR> aRvas = sectionRvas(hMod);
        // Link address of the segment at RVA 0, needed to turn a linked image's symbol values into
        // RVAs. Objects leave it 0, as their values are offsets in sections.
        RTLDRADDR uLink = 0;
        if (!fObject)
            for (const RTLDRSEGMENT &Seg : segments(hMod))
                if (Seg.RVA == 0 && Seg.LinkAddress != NIL_RTLDRADDR)
                    uLink = Seg.LinkAddress;

        // At base 0 a value to which the base was not added would look right; the second base
        // brings that out.
        for (RTLDRADDR uBase : { (RTLDRADDR)0, (RTLDRADDR)0x10000000 })
        {
            /* What readelf says each flag choice must give, in table order. */
            std::vector<EnumSym> aGlobal, aAll;
            for (const ReSym &S : aReSyms)
            {
                // The interpreter is to leave out the null entry, undefined symbols, nameless ones
                // and section symbols. Named file symbols stay in and are expected when all
                // symbols are asked for.
                if (S.idx == 0 || S.strNdx == "UND" || S.strName.empty() || S.strType == "SECTION")
                    continue;
                EnumSym E = { S.strName, UINT32_MAX, expectedValue(S, fObject, aRvas, uLink, uBase) };
                aAll.push_back(E);
                // Without the flag just GLOBAL binding is reported; weak and local symbols appear
                // with RTLDR_ENUM_SYMBOL_FLAGS_ALL.
                if (S.strBind == "GLOBAL")
                    aGlobal.push_back(E);
            }
            for (unsigned fFlags : { 0u, (unsigned)RTLDR_ENUM_SYMBOL_FLAGS_ALL })
            {
                std::vector<EnumSym> aGot = enumSymbols(hMod, fFlags, uBase);
                std::vector<EnumSym> const &aWant = fFlags ? aAll : aGlobal;
                // Must end the test on a mismatch, because the loop below uses one index for both
                // lists.
                ASSERT_EQ(aGot.size(), aWant.size()) << fFlags;
                for (size_t i = 0; i < aGot.size(); i++)
                {
                    EXPECT_EQ(aGot[i].strName, aWant[i].strName);
                    EXPECT_EQ(aGot[i].uOrdinal, UINT32_MAX);
                    EXPECT_EQ(aGot[i].Value, aWant[i].Value) << aGot[i].strName;
                }
            }
        }

        /* nm agrees on the global names (upper-case letters other than undefined and weak). */
        std::set<std::string> NmGlobal, Got;
        // nm marks external symbols with an upper-case letter, but U is undefined and W and V are
        // weak, none of which a plain enumeration reports.
        for (const NmSymbol &S : nmSymbols(M.path(pszFile)))
            if (isupper((unsigned char)S.chType) && S.chType != 'U' && S.chType != 'W' && S.chType != 'V')
                NmGlobal.insert(S.strName);
        for (const EnumSym &E : enumSymbols(hMod, 0, 0))
            Got.insert(E.strName);
        EXPECT_EQ(Got, NmGlobal);

        /* A callback status ends the enumeration. */
        EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, 0, [](RTLDRMOD, const char *, unsigned, RTLDRADDR, void *) -> int
                                   { return 55; }, NULL), 55);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// Looks up each symbol of the table by index and then by name. Unlike the plain enumeration, a
// look-up also finds weak symbols, while locals are refused even though their index is valid.
TEST(LdrElfSymbols, LookUpByNameAndIndex)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so" })
    {
        SCOPED_TRACE(pszFile);
        bool const fObject = strstr(pszFile, ".o") != NULL;
        std::vector<ReSym> aReSyms = readelfSymbols(M.path(pszFile));
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<RTLDRADDR> aRvas = sectionRvas(hMod);
        RTLDRADDR uLink = 0;
        if (!fObject)
            for (const RTLDRSEGMENT &Seg : segments(hMod))
                if (Seg.RVA == 0 && Seg.LinkAddress != NIL_RTLDRADDR)
                    uLink = Seg.LinkAddress;
        RTLDRADDR const uBase = 0x20000;

        bool fSawWeak = false;
        for (const ReSym &S : aReSyms)
        {
            if (S.idx == 0 || S.strType == "SECTION" || S.strType == "FILE")
                continue;
            // Undefined and local entries must give VERR_SYMBOL_NOT_FOUND, also when they are
            // asked for by index.
            bool const fFindable = S.strNdx != "UND" && (S.strBind == "GLOBAL" || S.strBind == "WEAK");
            RTLDRADDR Value = 0;
            // An index goes with a NULL name here; the look-up by name below passes UINT32_MAX in
            // place of the index.
            int rc = RTLdrGetSymbolEx(hMod, NULL, uBase, S.idx, NULL, &Value);
            EXPECT_EQ(rc, fFindable ? VINF_SUCCESS : VERR_SYMBOL_NOT_FOUND) << S.strName;
            if (fFindable)
            {
                EXPECT_EQ(Value, expectedValue(S, fObject, aRvas, uLink, uBase)) << S.strName;
                fSawWeak |= S.strBind == "WEAK";
            }
            if (S.strName.empty())
                continue;
            /* By name: the first findable symbol of that name (names are unique in these files). */
            bool fNameFindable = false;
            // The entry at hand may be local or undefined, so the expected status depends on
            // whether some entry of that name can be found.
            for (const ReSym &T : aReSyms)
                if (T.strName == S.strName && T.strNdx != "UND" && (T.strBind == "GLOBAL" || T.strBind == "WEAK"))
                    fNameFindable = true;
            Value = 0;
            rc = RTLdrGetSymbolEx(hMod, NULL, uBase, UINT32_MAX, S.strName.c_str(), &Value);
            EXPECT_EQ(rc, fNameFindable ? VINF_SUCCESS : VERR_SYMBOL_NOT_FOUND) << S.strName;
            if (fFindable)
            {
                EXPECT_EQ(Value, expectedValue(S, fObject, aRvas, uLink, uBase)) << S.strName;
            }
        }
        // Shows that the weak case was reached in this file; without a weak symbol the checks
        // above would pass without testing it.
        EXPECT_TRUE(fSawWeak);

        RTLDRADDR Value = 0;
        // Entry 0 is the null symbol and is never a result.
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, 0, NULL, &Value), VERR_SYMBOL_NOT_FOUND);
        // The list includes entry 0, so its size is the first index past the table.
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, (uint32_t)aReSyms.size(), NULL, &Value), VERR_SYMBOL_NOT_FOUND);
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "no_such_symbol", &Value), VERR_SYMBOL_NOT_FOUND);
        // A mere beginning of "global_func": names must match in full, not just up to the length
        // asked for.
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "global_fun", &Value), VERR_SYMBOL_NOT_FOUND);
        // The name of a local symbol is treated like one that does not exist.
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "local_func", &Value), VERR_SYMBOL_NOT_FOUND);
        /* The plain look-up (base 0). */
        void *pv = NULL;
        EXPECT_EQ(RTLdrGetSymbol(hMod, "global_func", &pv), VINF_SUCCESS);
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "global_func", &Value), VINF_SUCCESS);
        EXPECT_EQ((RTLDRADDR)(uintptr_t)pv, Value);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// Changes global_func's entry, or the size of the string table, in copies of obj64.o. Each case
// starts again from the original bytes and opens a handle of its own, so the faults do not add up.
// Opening succeeds each time; the fault shows when the symbols are read.
TEST(LdrElfSymbols, SymbolFaults)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    Bytes abOrg = M.bytes("obj64.o");
    Layout const L(abOrg);
    std::vector<Section> aSects = readelfSections(M.path("obj64.o"));
    std::vector<ReSym> aReSyms = readelfSymbols(M.path("obj64.o"));
    const Section *pSymtab = findSymtab(aSects);
    ASSERT_NE(pSymtab, nullptr);
    uint32_t iGlobal = 0;
    // 0 can mean "not found" here because entry 0 is the null symbol.
    for (const ReSym &S : aReSyms)
        if (S.strName == "global_func")
            iGlobal = S.idx;
    ASSERT_NE(iGlobal, 0u);
    // A 64-bit symbol entry takes 24 bytes: the name offset at 0, the section index at 6 and the
    // value at 8, which are the fields patched below. Entry 10, for example, starts 240 bytes into
    // the table.
    size_t const offSym = (size_t)pSymtab->off + iGlobal * 24;
    // The symbol table's link field is the section number of its string table, and the section
    // list is indexed by that number.
    uint32_t const cbStr = (uint32_t)aSects[pSymtab->uLink].cb;

    /* A name offset beyond the string table: the look-up by name fails, the enumeration passes it over. */
    Bytes ab = abOrg;
    put32(ab, offSym, cbStr + 10);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    RTLDRADDR Value = 0;
    // The name asked for is a different one: the bad entry stops the search itself, not just the
    // look-up of its own name.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "g_pData", &Value), VERR_LDRELF_INVALID_SYMBOL_NAME_OFFSET);
    std::vector<EnumSym> aGot = enumSymbols(hMod, 0, 0);
    for (const EnumSym &E : aGot)
        EXPECT_NE(E.strName, "global_func");
    // By index the name is not needed, so the symbol is still found.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, iGlobal, NULL, &Value), VINF_SUCCESS);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* A section index beyond the sections (and not absolute): the enumeration ends with a bad format. */
    ab = abOrg;
    // Sections are numbered from 0, so their count is the first number that names none.
    put16(ab, offSym + 6, (uint16_t)aSects.size());
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, NULL, 0, [](RTLDRMOD, const char *, unsigned, RTLDRADDR, void *) -> int
                               { return VINF_SUCCESS; }, NULL), VERR_BAD_EXE_FORMAT);
    // The look-up by index needs the section to work out the value, so it fails in the same way.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, iGlobal, NULL, &Value), VERR_BAD_EXE_FORMAT);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* An absolute symbol is reported with its own value whatever the base. */
    ab = abOrg;
    // 0xfff1 is SHN_ABS, which is also above the section count but is no section number and must
    // not be refused as one.
    put16(ab, offSym + 6, 0xfff1);
    put64(ab, offSym + 8, 0x1234);
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    for (RTLDRADDR uBase : { (RTLDRADDR)0, (RTLDRADDR)0x777000 })
    {
        bool fFound = false;
        for (const EnumSym &E : enumSymbols(hMod, 0, uBase))
            if (E.strName == "global_func")
            {
                fFound = true;
                EXPECT_EQ(E.Value, 0x1234u);
            }
        EXPECT_TRUE(fFound);
        EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, uBase, UINT32_MAX, "global_func", &Value), VINF_SUCCESS);
        EXPECT_EQ(Value, 0x1234u);
    }
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* A string table whose last name is not terminated: that name is never matched or reported. */
    ab = abOrg;
    // File position of the size field in the string table's section header, not of the table
    // itself.
    size_t const offStrSize = L.shdr(ab, pSymtab->uLink) + L.shSize();
    uint64_t const cbStrOrg = get64(ab, offStrSize);
    // The table must end in a zero byte for the next step to work: taking one byte off the size
    // then cuts off the last name's terminator and nothing else.
    ASSERT_EQ(ab[aSects[pSymtab->uLink].off + cbStrOrg - 1], 0);
    put64(ab, offStrSize, cbStrOrg - 1);
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    for (const EnumSym &E : enumSymbols(hMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL, 0))
        EXPECT_LT(E.strName.size(), 64u);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


/*
 * A string table of 8 MiB without a terminator and 100000 symbols that all name its start: every
 * name runs off the table and is passed over, in time proportional to the tables (the table is not
 * searched again for each symbol, which took many seconds).
 */
TEST(LdrElfSymbols, UnterminatedNamesAreNotSearchedPerSymbol)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    Bytes ab = M.bytes("obj64.o");
    Layout const L(ab);
    std::vector<Section> aSects = readelfSections(M.path("obj64.o"));
    const Section *pSymtab = findSymtab(aSects);
    ASSERT_NE(pSymtab, nullptr);

    size_t const cbStr = (size_t)8 << 20;
    uint32_t const cSyms = 100000;
    // The new tables go at the end of the file and the two section headers are pointed at them, so
    // the offsets of everything else stay valid.
    size_t const offStr = ab.size();
    ab.resize(offStr + cbStr, 'a');
    // Rounds up to the next multiple of 8, the alignment of 64-bit symbol entries; 0x1003 would
    // become 0x1008.
    size_t const offSyms = (ab.size() + 7) & ~(size_t)7;
    ab.resize(offSyms + (size_t)cSyms * 24, 0);
    // Entry 0 stays all zero, as the null symbol has to.
    for (uint32_t iSym = 1; iSym < cSyms; iSym++)
    {
        ab[offSyms + iSym * 24 + 4] = 0x10;             /* global, no type; st_name 0 */
        put16(ab, offSyms + iSym * 24 + 6, 1);          /* defined in section 1 */
    }
    // Offset and size of both tables are changed together. The symbol table's link field stays as
    // it was, since the string table keeps its section number.
    L.putWord(ab, L.shdr(ab, pSymtab->idx) + L.shOffset(), offSyms);
    L.putWord(ab, L.shdr(ab, pSymtab->idx) + L.shSize(), (uint64_t)cSyms * 24);
    L.putWord(ab, L.shdr(ab, pSymtab->uLink) + L.shOffset(), offStr);
    L.putWord(ab, L.shdr(ab, pSymtab->uLink) + L.shSize(), cbStr);

    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    auto const tsStart = ThreadCpuClock::now();
    unsigned cReported = 0;
    // All symbols are asked for, so the unterminated name is what keeps an entry from being
    // reported, not its binding.
    EXPECT_EQ(RTLdrEnumSymbols(hMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL, NULL, 0,
                               [](RTLDRMOD, const char *, unsigned, RTLDRADDR, void *pvUser) -> int
                               { ++*(unsigned *)pvUser; return VINF_SUCCESS; }, &cReported), VINF_SUCCESS);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_EQ(cReported, 0u);
    // A search of the table for each symbol would read about 100000 times 8 MiB, some 840 thousand
    // million bytes, while a single pass reads 8 MiB. The limit leaves slow machines ample room
    // and still tells the two apart.
    EXPECT_LT(cMs, 2000);
    RTLDRADDR Value = 0;
    // Offset 0 lies inside the table, so this is a plain miss and not the invalid name offset that
    // SymbolFaults gets for an offset past the end.
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "aaaa", &Value), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


// Shared libraries and executables can be opened and their symbols read, but laying them out and
// relocating them are both refused, with a status that tells the two kinds apart.
TEST(LdrElfSymbols, LinkedImagesAreNotLaidOut)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    struct Case { const char *pszFile; int rc; } const aCases[] =
    {
        { "lib64.so", VERR_LDRELF_DYN },
        { "exe64",    VERR_LDRELF_EXEC },
    };
    for (const Case &C : aCases)
    {
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(C.pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<uint8_t> abBits(RTLdrSize(hMod));
        Imports Imp;
        EXPECT_EQ(RTLdrGetBits(hMod, abBits.data(), 0x10000, Imports::resolve, &Imp), C.rc) << C.pszFile;
        EXPECT_EQ(RTLdrRelocate(hMod, abBits.data(), 0x10000, 0, Imports::resolve, &Imp), C.rc) << C.pszFile;
        // The refusal comes before any import is resolved.
        EXPECT_EQ(Imp.cCalls, 0u);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// Uses ld as the reference: the object is linked with its sections at the addresses the
// interpreter chose and the imports at the values the resolver gives. Each section's bytes must
// then be the same in both. Afterwards a move to another base is compared with a fresh layout
// there.
TEST(LdrElfSymbols, RelocationMatchesLd)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    ASSERT_TRUE(buildRelocObjects(M));

    // The bases have to suit the narrowest field. rel64.o holds a sign-extended 32-bit address of
    // gfunc, so its bases stay below 2 GiB; rel32.o may also lie in the upper half of the 32-bit
    // space.
    struct Case
    {
        const char *pszObj;
        const char *pszEmulation;
        RTLDRADDR   uBase;
    } const aCases[] =
    {
        { "rel64", "elf_x86_64", 0x10000000 },
        { "rel64", "elf_x86_64", 0x400000 },
        { "rel32", "elf_i386",   0x08048000 },
        { "rel32", "elf_i386",   0xc0000000 },
    };
    RTLDRADDR const uExtValue = 0x00123450, uExtFunc = 0x00200010;
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(std::string(C.pszObj) + " at " + std::to_string(C.uBase));
        std::string const strObj = std::string(C.pszObj) + ".o";
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(strObj.c_str()), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<std::string> aNames;
        std::vector<RTLDRSEGMENT> aSegs = segments(hMod, &aNames);

        /* A linker script that puts every allocated section where the interpreter lays it out. */
        std::string strScript = "SECTIONS {\n";
        // Sections that are not allocated have no address and get no rule. The addresses are
        // written in decimal, which ld accepts as well as hex.
        for (size_t i = 0; i < aSegs.size(); i++)
            if (aSegs[i].RVA != NIL_RTLDRADDR)
                strScript += "  " + aNames[i] + " " + std::to_string(C.uBase + aSegs[i].RVA) + " : { *(" + aNames[i]
                           + ") }\n";
        strScript += "  /DISCARD/ : { *(.note.GNU-stack) }\n}\n";
        // The base is part of the name, so the two cases of one object do not overwrite each
        // other's script and output.
        std::string const strLinked = std::string(C.pszObj) + "-" + std::to_string(C.uBase);
        writeText(M.path((strLinked + ".ld").c_str()), strScript);
        // --defsym gives ld the same import values as the resolver below; if they differed, the
        // fields that use them would not match. The entry address is given as 0 because the
        // objects define no start symbol.
        ASSERT_TRUE(M.build("ld -m " + std::string(C.pszEmulation) + " -e 0 -T " + strLinked + ".ld"
                            " --defsym=ext_value=" + std::to_string(uExtValue)
                            + " --defsym=ext_func=" + std::to_string(uExtFunc) + " -o " + strLinked + " " + strObj));

        Imports Imp;
        Imp.Values["ext_value"] = uExtValue;
        Imp.Values["ext_func"]  = uExtFunc;
        // Filled with a byte other than zero, so that a .bss or a section the layout fails to
        // write shows up in the comparison.
        std::vector<uint8_t> abBits(RTLdrSize(hMod), 0xcc);
        ASSERT_EQ(RTLdrGetBits(hMod, abBits.data(), C.uBase, Imports::resolve, &Imp), VINF_SUCCESS);
        // One call at least for each of the two imports; how often a name that several fields use
        // is asked for is left open.
        EXPECT_GE(Imp.cCalls, 2u);

        Bytes const abLinked = M.bytes(strLinked.c_str());
        std::vector<Section> aLinked = readelfSections(M.path(strLinked.c_str()));
        unsigned cCompared = 0;
        for (size_t i = 0; i < aSegs.size(); i++)
        {
            // Sections without an address are not in the image, and an empty one has no bytes to
            // compare and may be missing from ld's output.
            if (aSegs[i].RVA == NIL_RTLDRADDR || !aSegs[i].cb)
                continue;
            const Section *pOut = NULL;
            for (const Section &S : aLinked)
                if (S.strName == aNames[i])
                    pOut = &S;
            ASSERT_NE(pOut, nullptr) << aNames[i];
            EXPECT_EQ(pOut->uAddr, C.uBase + aSegs[i].RVA);
            // Must end the test when it fails: the comparison below takes its length from ld's
            // section and reads that many bytes from both buffers.
            ASSERT_EQ(pOut->cb, aSegs[i].cb);
            // Such a section has no bytes in the linked file, so the image is checked for zeros
            // instead.
            if (pOut->strType == "NOBITS")
            {
                for (size_t off = 0; off < aSegs[i].cb; off++)
                    EXPECT_EQ(abBits[aSegs[i].RVA + off], 0) << aNames[i];
                continue;
            }
            EXPECT_TRUE(std::equal(abLinked.begin() + (ptrdiff_t)pOut->off,
                                   abLinked.begin() + (ptrdiff_t)(pOut->off + pOut->cb),
                                   abBits.begin() + (ptrdiff_t)aSegs[i].RVA)) << aNames[i];
            cCompared++;
        }
        // .text, .data and .rodata at least; keeps a mistake in matching names from turning the
        // loop into a test of nothing.
        EXPECT_GE(cCompared, 3u);

        /* Relocating again to another base gives what a fresh layout there gives. */
        RTLDRADDR const uOther = C.uBase + 0x100000;
        // Both buffers start with the same fill because they are compared whole, including gaps
        // between sections that a layout may leave alone.
        std::vector<uint8_t> abFresh(abBits.size(), 0xcc);
        ASSERT_EQ(RTLdrGetBits(hMod, abFresh.data(), uOther, Imports::resolve, &Imp), VINF_SUCCESS);
        std::vector<uint8_t> abMoved(abBits.size(), 0xcc);
        ASSERT_EQ(RTLdrGetBits(hMod, abMoved.data(), C.uBase, Imports::resolve, &Imp), VINF_SUCCESS);
        // The new base comes before the old one. The fields already hold values for the old base,
        // so adding the addend or the symbol to them a second time would show as a difference from
        // the fresh layout.
        ASSERT_EQ(RTLdrRelocate(hMod, abMoved.data(), uOther, C.uBase, Imports::resolve, &Imp), VINF_SUCCESS);
        EXPECT_EQ(abMoved, abFresh);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// Checks which status each kind of unusable base, import or relocation entry gives. Where two
// things are wrong at once, the expected status also fixes which check comes first.
TEST(LdrElfSymbols, RelocationStatuses)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    ASSERT_TRUE(buildRelocObjects(M));
    writeText(M.path("plt.s"), "  .text\n  call ext_func@PLT\n  ret\n");
    ASSERT_TRUE(M.build("as --64 -o plt.o plt.s"));

    Imports Imp;
    Imp.Values["ext_value"] = 0x1000;
    Imp.Values["ext_func"]  = 0x2000;
    // Opens, lays out and closes one object and returns the first failure, or the layout's status.
    // Given patched bytes it uses them in place of the file, and a NULL pImp means that no
    // resolver is passed at all.
    auto layOut = [&](const char *pszFile, RTLDRADDR uBase, Imports *pImp, const Bytes *pabPatched = NULL) -> int
    {
        RTLDRMOD hMod = NIL_RTLDRMOD;
        int rc = openBytes(pabPatched ? *pabPatched : M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod);
        if (RT_FAILURE(rc))
            return rc;
        std::vector<uint8_t> abBits(RTLdrSize(hMod));
        rc = RTLdrGetBits(hMod, abBits.data(), uBase, pImp ? Imports::resolve : NULL, pImp);
        RTLdrClose(hMod);
        return rc;
    };

    /* Bases and import values that do not fit. */
    EXPECT_EQ(layOut("rel32.o", UINT64_C(0x100000000), &Imp), VERR_IMAGE_BASE_TOO_HIGH);
    // 4096 below 4 GiB: as a base this still fits in 32 bits, where 0x100000000 above does not.
    EXPECT_EQ(layOut("rel32.o", UINT64_C(0xfffff000), &Imp), VINF_SUCCESS);
    // A 64-bit object may lie that high, but this one has 32-bit absolute fields, such as the
    // address of gfunc in .text, that cannot hold such an address.
    EXPECT_EQ(layOut("rel64.o", UINT64_C(0x7f0000000000), &Imp), VERR_SYMBOL_VALUE_TOO_BIG);
    Imports Far = Imp;
    Far.Values["ext_value"] = UINT64_C(0x100000000);
    // The field holds ext_value - 8, and 0x100000000 - 8 = 0xfffffff8 would fit in 32 bits. The
    // import's own value is what gets refused, before the addend comes into it.
    EXPECT_EQ(layOut("rel32.o", 0x10000, &Far), VERR_SYMBOL_VALUE_TOO_BIG);
    EXPECT_EQ(layOut("rel64.o", 0x10000, &Far), VERR_SYMBOL_VALUE_TOO_BIG);
    /* The call target 3 GiB away from a PC32 place: written truncated, then refused. */
    {
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes("rel64.o"), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<uint8_t> abBits(RTLdrSize(hMod), 0);
        // A layout that succeeds, kept to work out below what the truncated field must contain.
        ASSERT_EQ(RTLdrGetBits(hMod, abBits.data(), 0x10000, Imports::resolve, &Imp), VINF_SUCCESS);
        std::vector<uint8_t> abFar(abBits.size(), 0);
        Imports Far3 = Imp;
        // A PC32 field is a signed 32-bit distance and reaches about 2 GiB either way, so 3 GiB is
        // out of range.
        Far3.Values["ext_func"] = 0x10000 + UINT64_C(0xc0000000);
        EXPECT_EQ(RTLdrGetBits(hMod, abFar.data(), 0x10000, Imports::resolve, &Far3), VERR_SYMBOL_VALUE_TOO_BIG);
        /* The last .data entry is the PC32 against ext_func: its truncated value is there. */
        std::vector<std::string> aNames;
        std::vector<RTLDRSEGMENT> aSegs = segments(hMod, &aNames);
        for (size_t i = 0; i < aSegs.size(); i++)
            if (aNames[i] == ".data")
            {
                // Skips data_word and local_word (8 bytes), the two .quad values (16), data_word +
                // 16 (4) and gfunc - . (4), which makes 32 bytes into .data.
                size_t const offField = (size_t)aSegs[i].RVA + 8 + 16 + 4 + 4;
                uint32_t uNear, uFarField;
                memcpy(&uNear, &abBits[offField], 4);
                memcpy(&uFarField, &abFar[offField], 4);
                // Place and addend are the same in both layouts, so the fields differ by the
                // distance between the two targets: 0x10000 + 0xc0000000 - 0x2000 = 0xc000e000,
                // taken modulo 2^32.
                EXPECT_EQ(uFarField, uNear + UINT32_C(0xc0000000) - 0x2000 + 0x10000);
            }
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }

    /* Imports: the resolver's failure, and no resolver at all. */
    Imports Missing;
    Missing.rcMissing = VERR_NOT_FOUND;
    // The resolver's status comes back as it is and is not turned into VERR_SYMBOL_NOT_FOUND.
    EXPECT_EQ(layOut("rel64.o", 0x10000, &Missing), VERR_NOT_FOUND);
    EXPECT_EQ(layOut("rel32.o", 0x10000, &Missing), VERR_NOT_FOUND);
    EXPECT_EQ(layOut("rel64.o", 0x10000, NULL), VERR_SYMBOL_NOT_FOUND);
    // A missing resolver matters just when an import has to be resolved; this object lays out
    // without one.
    EXPECT_EQ(layOut("layout64.o", 0x10000, NULL), VINF_SUCCESS);

    /* A PLT32 call (gcc's calls), and the compiler's object which has them. */
    EXPECT_EQ(layOut("plt.o", 0x10000, &Imp), VERR_LDRELF_RELOCATION_NOT_SUPPORTED);
    EXPECT_EQ(layOut("obj64.o", 0x10000, &Imp), VERR_LDRELF_RELOCATION_NOT_SUPPORTED);

    /* Bad entries, patched into the first entry of the .data relocations. */
    for (const char *pszFile : { "rel64.o", "rel32.o" })
    {
        SCOPED_TRACE(pszFile);
        Bytes const abOrg = M.bytes(pszFile);
        // Byte 4 of an ELF file is its class; 2 means 64-bit.
        bool const f64 = abOrg[4] == 2;
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        const Section *pRel = NULL, *pData = NULL;
        for (const Section &S : aSects)
        {
            if (S.strName == (f64 ? ".rela.data" : ".rel.data"))
                pRel = &S;
            if (S.strName == ".data")
                pData = &S;
        }
        ASSERT_TRUE(pRel && pData);
        size_t const offEntry = (size_t)pRel->off;
        // The null symbol is counted, so this is the first index that is out of range.
        unsigned const cSyms = (unsigned)readelfSymbols(M.path(pszFile)).size();
        // Writes the info word, which follows the offset word: at byte 8 of a 64-bit entry and at
        // byte 4 of a 32-bit one. Symbol and type are packed the way readelfRelocs takes them
        // apart.
        auto setInfo = [&](Bytes &ab, uint64_t iSym, uint32_t uType)
        {
            if (f64)
                put64(ab, offEntry + 8, (iSym << 32) | uType);
            else
                put32(ab, offEntry + 4, (uint32_t)(iSym << 8) | uType);
        };
        auto setOffset = [&](Bytes &ab, uint64_t off)
        {
            if (f64)
                put64(ab, offEntry, off);
            else
                put32(ab, offEntry, (uint32_t)off);
        };
        // The original symbol and type, so that a case can change one of them and leave the other
        // valid.
        uint64_t const iSymOrg = f64 ? get64(abOrg, offEntry + 8) >> 32 : get32(abOrg, offEntry + 4) >> 8;
        uint32_t const uTypeOrg = f64 ? (uint32_t)(get64(abOrg, offEntry + 8) & 0xff) : get32(abOrg, offEntry + 4) & 0xff;
        // The first .data entry fills an 8-byte field in rel64.o and a 4-byte one in rel32.o. With
        // 36 bytes of .data in rel64.o, offset 34 is inside the section but the field would end at
        // 42, while 36 - 8 = 28 is the last that fits. The type 0 case carries a symbol index out
        // of range as well: such an entry is skipped before its symbol is looked at.
        struct Case { const char *pszWhat; std::function<void(Bytes &)> Patch; int rc; } const aCases[] =
        {
            { "unchanged",            [](Bytes &) {},                                         VINF_SUCCESS },
            { "type 0 is skipped",    [&](Bytes &ab) { setInfo(ab, cSyms + 5, 0); },          VINF_SUCCESS },
            { "symbol index = count", [&](Bytes &ab) { setInfo(ab, cSyms, uTypeOrg); },       VERR_LDRELF_INVALID_SYMBOL_INDEX },
            { "type 3",               [&](Bytes &ab) { setInfo(ab, iSymOrg, 3); },            VERR_LDRELF_RELOCATION_NOT_SUPPORTED },
            { "type 99",              [&](Bytes &ab) { setInfo(ab, iSymOrg, 99); },           VERR_LDRELF_RELOCATION_NOT_SUPPORTED },
            { "offset = section size",[&](Bytes &ab) { setOffset(ab, pData->cb); },           VERR_LDRELF_INVALID_RELOCATION_OFFSET },
            { "field past the end",   [&](Bytes &ab) { setOffset(ab, pData->cb - 2); },       VERR_LDRELF_INVALID_RELOCATION_OFFSET },
            { "last field",           [&](Bytes &ab) { setOffset(ab, pData->cb - (f64 ? 8 : 4)); }, VINF_SUCCESS },
            /* The place lies in the section: an unknown type there is unsupported (it writes no field). */
            { "type 99 in the last bytes", [&](Bytes &ab) { setInfo(ab, iSymOrg, 99); setOffset(ab, pData->cb - 2); },
              VERR_LDRELF_RELOCATION_NOT_SUPPORTED },
            { "type 99 past the end", [&](Bytes &ab) { setInfo(ab, iSymOrg, 99); setOffset(ab, pData->cb); },
              VERR_LDRELF_INVALID_RELOCATION_OFFSET },
        };
        for (const Case &C : aCases)
        {
            // A fresh copy for each case, so that no patch carries over into the next.
            Bytes ab = abOrg;
            C.Patch(ab);
            EXPECT_EQ(layOut(pszFile, 0x10000, &Imp, &ab), C.rc) << C.pszWhat;
        }
    }
}


/*
 * Relocation sections of a sound file lie apart, so together they fit in the file.  5000 more
 * relocation sections on the same 256 KiB of entries would apply them over and over (work of the
 * header table times the file); such a file is refused before anything is applied.  One more
 * section on those entries is applied as usual.
 */
TEST(LdrElfSymbols, OverlappingRelocationSectionsAreRefused)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    ASSERT_TRUE(buildRelocObjects(M));
    for (const char *pszFile : { "rel64.o", "rel32.o" })
    {
        SCOPED_TRACE(pszFile);
        Bytes const abOrg = M.bytes(pszFile);
        Layout const L(abOrg);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        const Section *pRel = NULL;
        for (const Section &S : aSects)
            if (S.strName == (L.f64 ? ".rela.data" : ".rel.data"))
                pRel = &S;
        ASSERT_NE(pRel, nullptr);
        unsigned const cOrgShdrs = get16(abOrg, L.offShNum());

        // With 5000 sections of 256 KiB the relocation data adds up to about 1.2 GiB in a file of
        // less than 1 MiB, which cannot be unless they overlap. With one extra section the sum
        // still fits in the file.
        for (unsigned cExtra : { 1u, 5000u })
        {
            SCOPED_TRACE(cExtra);
            /* The entries of .rel[a].data repeated over 256 KiB, then the section table with the extra sections. */
            Bytes ab = abOrg;
            size_t const offEntries = (ab.size() + 7) & ~(size_t)7;
            size_t const cbEntries = (size_t)256 << 10;
            ab.resize(offEntries + cbEntries, 0);
            // Whole copies only. In rel64.o the five entries take 120 bytes, so 2184 copies fit
            // and 64 bytes stay zero; zero entries have type 0 and are skipped.
            for (size_t off = 0; off + pRel->cb <= cbEntries; off += (size_t)pRel->cb)
                memcpy(&ab[offEntries + off], &abOrg[(size_t)pRel->off], (size_t)pRel->cb);
            // The section headers must be contiguous, so the table is copied to the end of the
            // file, where it can grow, and the ELF header is pointed at the copy further down.
            size_t const offShdrs = ab.size();
            ab.insert(ab.end(), abOrg.begin() + (ptrdiff_t)L.shoff(abOrg),
                      abOrg.begin() + (ptrdiff_t)(L.shoff(abOrg) + cOrgShdrs * L.cbShdr()));
            for (unsigned i = 0; i < cExtra; i++)
            {
                size_t const offShdr = ab.size();
                // A copy of the .rel[a].data header keeps its type, its symbol table and its
                // target section .data; just the position and size of the entries are replaced.
                ab.insert(ab.end(), abOrg.begin() + (ptrdiff_t)L.shdr(abOrg, pRel->idx),
                          abOrg.begin() + (ptrdiff_t)(L.shdr(abOrg, pRel->idx) + L.cbShdr()));
                L.putWord(ab, offShdr + L.shOffset(), offEntries);
                L.putWord(ab, offShdr + L.shSize(), cbEntries);
            }
            L.putWord(ab, L.offShOff(), offShdrs);
            // The header's count has 16 bits; 5000 and the few original sections fit well.
            put16(ab, L.offShNum(), (uint16_t)(cOrgShdrs + cExtra));

            RTLDRMOD hMod = NIL_RTLDRMOD;
            ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
            std::vector<uint8_t> abBits(RTLdrSize(hMod), 0);
            EXPECT_EQ(RTLdrGetBits(hMod, abBits.data(), 0x10000,
                                   [](RTLDRMOD, const char *, const char *, unsigned, PRTLDRADDR pValue, void *) -> int
                                   { *pValue = 0x4000; return VINF_SUCCESS; }, NULL),
                      cExtra == 1 ? VINF_SUCCESS : VERR_BAD_EXE_FORMAT);
            EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
        }
    }
}


// Applies readelf's relocation listing by hand to the raw bytes of each debug section and compares
// the result with what the interpreter returns. The library is there for sections without
// relocations, which must come back as they are in the file.
TEST(LdrElfSymbols, DebugSectionsRelocated)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so" })
    {
        SCOPED_TRACE(pszFile);
        Bytes const abFile = M.bytes(pszFile);
        bool const f64 = abFile[4] == 2;
        bool const fObject = strstr(pszFile, ".o") != NULL;
        std::vector<ReSym> aReSyms = readelfSymbols(M.path(pszFile));
        std::vector<ReReloc> aRelocs = readelfRelocs(M.path(pszFile), f64);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(abFile, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<RTLDRADDR> aRvas = sectionRvas(hMod);
        int rc = VERR_INTERNAL_ERROR;
        std::vector<DbgRec> aRecs = dbgInfos(hMod, &rc);
        ASSERT_EQ(rc, VINF_SUCCESS);

        unsigned cChecked = 0;
        for (const DbgRec &Rec : aRecs)
        {
            // The index, offset and size are passed just as they were enumerated; the requests at
            // the end of the test show that others are refused.
            std::vector<uint8_t> abSect((size_t)Rec.Info.cb);
            ASSERT_EQ(rtLdrReadAt(hMod, abSect.data(), Rec.Info.iDbgInfo, Rec.Info.offFile, abSect.size()), VINF_SUCCESS)
                << Rec.strName;
            std::vector<uint8_t> abRaw(abFile.begin() + (ptrdiff_t)Rec.Info.offFile,
                                       abFile.begin() + (ptrdiff_t)(Rec.Info.offFile + Rec.Info.cb));
            std::string const strRelName = (f64 ? ".rela" : ".rel") + Rec.strName;
            std::vector<uint8_t> abWant = abRaw;
            for (const ReReloc &R : aRelocs)
            {
                if (R.strSection != strRelName)
                    continue;
                // The linker has already applied the debug relocations of lib64.so, so a listed
                // one there means the test material is not as expected.
                ASSERT_TRUE(fObject);
                const ReSym *pSym = NULL;
                for (const ReSym &S : aReSyms)
                    if (S.idx == R.iSym)
                        pSym = &S;
                ASSERT_NE(pSym, nullptr);
                // The sum follows the rule for objects at base 0: the symbol's value plus the
                // address of its section.
                RTLDRADDR S = pSym->uValue;
                if (pSym->strNdx != "ABS")
                {
                    RTLDRADDR const Rva = aRvas[strtoul(pSym->strNdx.c_str(), NULL, 10)];
                    S += Rva != NIL_RTLDRADDR ? Rva : 0;    /* debug sections stay at their own address, 0 */
                }
                if (R.strType == "R_X86_64_32")
                {
                    // The addend comes from the relocation entry, so whatever the field held
                    // before is overwritten.
                    uint32_t u = (uint32_t)(S + R.iAddend);
                    memcpy(&abWant[R.off], &u, 4);
                }
                else if (R.strType == "R_X86_64_64")
                {
                    uint64_t u = S + R.iAddend;
                    memcpy(&abWant[R.off], &u, 8);
                }
                else if (R.strType == "R_386_32")
                {
                    uint32_t u;
                    // Here the addend is the field's content in the file, so it is read from the
                    // raw bytes and the symbol is added to it.
                    memcpy(&u, &abRaw[R.off], 4);
                    u += (uint32_t)S;
                    memcpy(&abWant[R.off], &u, 4);
                }
                else
                    ADD_FAILURE() << "relocation type " << R.strType;
                cChecked++;
            }
            EXPECT_EQ(abSect, abWant) << Rec.strName;
        }
        // Works both ways: the objects must have had at least 5 relocations checked, so the
        // comparison was not an empty one, and the library fewer.
        EXPECT_EQ(cChecked >= 5, fObject);

        /* Requests that do not describe a debug section as enumerated. */
        ASSERT_FALSE(aRecs.empty());
        const RTLDRDEBUGINFO &Info = aRecs[0].Info;
        // Larger than the section, so that the request for one byte too many below still has room.
        std::vector<uint8_t> abBuf((size_t)Info.cb + 16);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        // Debug info indexes count from section 1, that is, the section number less one, as
        // segment indexes do. The section list has the null section in front, hence the + 1 where
        // .text is looked up in it below.
        uint32_t iText = 0;
        for (const Section &S : aSects)
            if (S.strName == ".text")
                iText = S.idx - 1;
        // Apart from the indexes out of range, each request misses in one point: the offset, the
        // size, or a section that does exist, with its true offset and size, but is allocated and
        // so no debug section.
        struct Case { const char *pszWhat; uint32_t iDbgInfo; RTFOFF off; size_t cb; } const aCases[] =
        {
            { "index = section count",      (uint32_t)aSects.size(),     Info.offFile,     (size_t)Info.cb },
            { "index of the last section",  (uint32_t)aSects.size() - 1, Info.offFile,     (size_t)Info.cb },
            { "other offset",               Info.iDbgInfo,               Info.offFile + 1, (size_t)Info.cb },
            { "other size",                 Info.iDbgInfo,               Info.offFile,     (size_t)Info.cb + 1 },
            { "an allocated section",       iText,                       (RTFOFF)aSects[iText + 1].off,
                                                                         (size_t)aSects[iText + 1].cb },
        };
        for (const Case &C : aCases)
            EXPECT_EQ(rtLdrReadAt(hMod, abBuf.data(), C.iDbgInfo, C.off, C.cb), VERR_INVALID_PARAMETER) << C.pszWhat;
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


// First a debug section that refers to an undefined symbol: the read takes no resolver, so there
// is nothing to ask and it fails. Then debug sections of obj64.o are read before and after an
// enumeration on the same handle.
TEST(LdrElfSymbols, DebugRelocationAgainstAnImport)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    // The .quad gives a 64-bit relocation against ext_value at offset 4 of .debug_info, behind the
    // .long.
    writeText(M.path("dbgimp.s"),
              "  .text\n  ret\n"
              "  .section .debug_info,\"\",@progbits\n  .long 1\n  .quad ext_value\n");
    ASSERT_TRUE(M.build("as --64 -o dbgimp.o dbgimp.s"));
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(M.bytes("dbgimp.o"), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    int rc = VERR_INTERNAL_ERROR;
    std::vector<DbgRec> aRecs = dbgInfos(hMod, &rc);
    const DbgRec *pInfo = NULL;
    for (const DbgRec &Rec : aRecs)
        if (Rec.strName == ".debug_info")
            pInfo = &Rec;
    ASSERT_NE(pInfo, nullptr);
    std::vector<uint8_t> abSect((size_t)pInfo->Info.cb);
    EXPECT_EQ(rtLdrReadAt(hMod, abSect.data(), pInfo->Info.iDbgInfo, pInfo->Info.offFile, abSect.size()),
              VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* Read from a fresh handle, before anything made the mapping: the bytes come through the reader and
       the mapping is made for the relocations; the result is the same. */
    std::vector<Section> aSects = readelfSections(M.path("obj64.o"));
    for (const char *pszSect : { ".debug_info", ".debug_str" })
    {
        const Section *pSect = NULL;
        for (const Section &S : aSects)
            if (S.strName == pszSect)
                pSect = &S;
        ASSERT_NE(pSect, nullptr);
        std::vector<uint8_t> abFresh((size_t)pSect->cb), abAgain((size_t)pSect->cb);
        // Opened by path instead of from bytes in memory, and a new handle for each section, so
        // that the first read meets a handle nothing else has used.
        ASSERT_EQ(RTLdrOpen(M.path("obj64.o").c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        // Index and offset come from readelf's section list, because enumerating the debug info to
        // get them would already use the handle.
        EXPECT_EQ(rtLdrReadAt(hMod, abFresh.data(), pSect->idx - 1, (RTFOFF)pSect->off, abFresh.size()), VINF_SUCCESS);
        // Run for its effect on the handle, so that the second read no longer starts from a fresh
        // one.
        dbgInfos(hMod, &rc);
        EXPECT_EQ(rtLdrReadAt(hMod, abAgain.data(), pSect->idx - 1, (RTFOFF)pSect->off, abAgain.size()), VINF_SUCCESS);
        EXPECT_EQ(abFresh, abAgain) << pszSect;
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}
