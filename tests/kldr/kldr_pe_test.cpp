/*
 * Tests of the kLdr PE interpreter through the kLdr interface itself, read
 * by the file provider (which lays images out in page memory): header
 * checks and module values on byte-changed images, segments, queries
 * without bits, forwarders resolved through import modules, base
 * relocations of every type on hand-made blocks, import entries, and a
 * DLL built here that is mapped, fixed up and whose entry point is called.
 */
#include "kldr-test.h"
#include "test-toolchain.h"

#include "kldr/kLdrInternal.h"

#include "ldrimage/pe-rich.h"

#include <chrono>

using peimg::Bytes;
using peimg::Images;
using peimg::Layout;
using perich::Env;


namespace
{

/** The DLL whose entry point the tests call, with two marked areas (relocation blocks, targets). */
class EntryDll : public ::testing::Environment
{
public:
    // Stays empty when the DLL could not be built; the skip macro below keeps the tests from using
    // it then.
    static Bytes s_ab;
    // Set when the compiler fails, and tested by the skip macro: an empty string means that the
    // DLL is there.
    static std::string s_strSkip;
    // Runs once, before the first test. The DLL's pointer g_p needs a base relocation, and its
    // entry point returns 0 while that pointer does not lead to the value 5. For handle 0x2222 it
    // agrees only to the detach reasons 0 and 3, and for others to every reason.
    void SetUp() override
    {
        std::string const strDir = kldrtest::ScratchDir::path("entry");
        ASSERT_EQ(system(("mkdir -p '" + strDir + "'").c_str()), 0);
        // The stream is a temporary that ends with this statement, so the source is written out
        // and closed before the compiler is started.
        std::ofstream(strDir + "/entry.c")
            << "#include <stdint.h>\n"
               "struct Area { uint32_t Marker; uint8_t ab[252]; };\n"
               "__attribute__((used)) struct Area g_RelocArea = { 0x52454c41u, { 0 } };\n"
               "__attribute__((used)) struct Area g_TargetArea = { 0x54524754u, { 0 } };\n"
               "static int g_iValue = 5;\n"
               "int *volatile g_p = &g_iValue;\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p)\n"
               "{ (void)p; if (*g_p != 5) return 0; if (h == (void *)0x2222) return r == 0 || r == 3; return 1; }\n";
        std::string const strOut = strDir + "/entry.dll";
        // A failing compiler skips the tests instead of failing them. Its messages are thrown
        // away, and the text stored here is what the skip reports.
        if (system(("x86_64-w64-mingw32-gcc -O1 -s -shared -nostdlib -Wl,-e,DllEntry -Wl,--dynamicbase -o '" + strOut
                    + "' '" + strDir + "/entry.c' 2>/dev/null").c_str()) != 0)
            s_strSkip = "the mingw-w64 C compiler is needed for the entry-point DLL";
        else
            s_ab = peimg::readFile(strOut);
    }
};
inline Bytes EntryDll::s_ab;
inline std::string EntryDll::s_strSkip;
::testing::Environment * const g_pEntryEnv = ::testing::AddGlobalTestEnvironment(new EntryDll);

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// leave the test body itself.
#define KPE_SKIP_IF_NO_IMAGES() \
    do { \
        PEIMG_SKIP_IF_NO_IMAGES(); PERICH_SKIP_IF_NO_IMAGES(); \
        if (!EntryDll::s_strSkip.empty()) GTEST_SKIP() << EntryDll::s_strSkip; \
    } while (0)

/** A kLdr module opened from bytes written to a file (the file provider reads it); closed at the end. */
struct KMod
{
    // Stays null when the open fails, and the destructor goes by it. Tests must look at rc before
    // they touch the module.
    PKLDRMOD pMod = NULL;
    int      rc;
    // Takes the same way as a real file: the bytes are written out, the provider makes a reader
    // for the path, and the module layer sniffs the format. A failure of either step ends up in
    // rc.
    KMod(const Bytes &ab, const char *pszName, KCPUARCH enmArch = KCPUARCH_UNKNOWN)
    {
        std::string const strPath = kldrtest::ScratchDir::write(pszName, ab);
        PKRDR pRdr = NULL;
        rc = g_pKrdrProviderHead->pfnCreate(&pRdr, strPath.c_str());
        if (rc)
            return;
        // On success the module takes over the reader and gives it back when it is closed. On
        // failure the reader still belongs to the caller, hence the destroy call below.
        rc = kLdrModOpenFromRdr(pRdr, 0, enmArch, &pMod);
        if (rc)
        {
            EXPECT_EQ(kRdrDestroy(pRdr), 0);
        }
    }
    // Closing is checked too, so each test also covers the release of its module, including one
    // that is still mapped.
    ~KMod()
    {
        if (pMod)
        {
            EXPECT_EQ(kLdrModClose(pMod), 0);
        }
    }
    // Gives the tests the slots that they call directly instead of through a dispatcher. Needs an
    // open module, that is an rc of 0.
    PCKLDRMODOPS ops() const { return pMod->pOps; }
};

/** The status of opening the bytes. */
int openStatus(const Bytes &ab, KCPUARCH enmArch = KCPUARCH_UNKNOWN)
{
    // The module is closed before the caller sees the status, so the same file name can be written
    // again for the next call.
    KMod M(ab, "status.dll", enmArch);
    return M.rc;
}

// Gives the offset of the first match, or SIZE_MAX when there is none. Adding cb in the condition
// keeps the compare inside the vector, and for a vector shorter than cb the loop does not run at
// all.
size_t findBytes(const Bytes &ab, const void *pv, size_t cb)
{
    for (size_t off = 0; off + cb <= ab.size(); off++)
        if (memcmp(&ab[off], pv, cb) == 0)
            return off;
    return SIZE_MAX;
}

size_t findString(const Bytes &ab, const char *psz)
{
    // The terminator is part of the compare. Without it a search for "base.basefunc" could stop at
    // "base.basefunc2", which begins with the same letters.
    return findBytes(ab, psz, strlen(psz) + 1);
}

/** Records the forwarder or import callback's arguments. */
struct ImportCall
{
    // Values that no test expects, so a callback that did not run can't pass for one that got
    // index 0.
    uint32_t    iImport = 0x5555;
    uint32_t    iSymbol = 0x5555;
    std::string strName;
    bool        fNamed = false;
    // Counts every call, while the argument fields above keep those of the first one.
    unsigned    cCalls = 0;
    // Handed out as the symbol's value. Tests change it to try a value that does not fit, or to
    // find it again in the image.
    KLDRADDR    uAnswer = 0x4321;
    int         rcAnswer = 0;
};

// Serves both forwarders and plain imports. It answers every call with the value and status set in
// the record, which it gets through pvUser.
int recordImport(PKLDRMOD, uint32_t iImport, uint32_t iSymbol, const char *pchSymbol, size_t cchSymbol,
                 const char *pszVersion, PKLDRADDR puValue, uint32_t *pfKind, void *pvUser)
{
    ImportCall *pCall = (ImportCall *)pvUser;
    EXPECT_EQ(pszVersion, nullptr);
    EXPECT_NE(pfKind, nullptr);
    *puValue = pCall->uAnswer;
    // The counter is read before it is raised: the first call sees 0 and goes on to store its
    // arguments, later calls see 1 or more and leave here.
    if (pCall->cCalls++)
        return pCall->rcAnswer;     /* the first call's arguments are kept */
    pCall->iImport = iImport;
    pCall->iSymbol = iSymbol;
    pCall->fNamed  = pchSymbol != NULL;
    // The name comes with a length and is copied by it, so the record does not depend on a
    // terminator behind it.
    pCall->strName = pchSymbol ? std::string(pchSymbol, cchSymbol) : "";
    return pCall->rcAnswer;
}

} /* anonymous namespace */


// Works from good images, changes one field at a time and expects the status of the check that
// guards it. A change that trips an earlier check would give another status, so the statuses also
// pin the order of the checks.
TEST(KLdrPE, HeaderChecksAndModuleValues)
{
    KPE_SKIP_IF_NO_IMAGES();
    Bytes const &ab64 = Images::s_abDll64;
    Bytes const &ab32 = Images::s_abDll32;
    // Layout finds the header fields as file offsets, so the patches below follow wherever the
    // linker put the headers.
    Layout const L64(ab64), L32(ab32);
    // One patched field for each case. An optional header of 0xe1 = 225 bytes fits neither PE32
    // (224) nor PE32+ (240) and fails in the file header check. A size of 240 in a PE32 file
    // passes that check and fails only when the optional header is judged for its machine.
    struct Case
    {
        const char *pszWhat;
        const Bytes *pab;
        size_t      off;
        unsigned    cb;
        uint32_t    uValue;
        int         rc;
    } const aCases[] =
    {
        { "more than 4096 sections",    &ab64, L64.offFileHdr + 2,  2, 4097,   KLDR_ERR_PE_BAD_FILE_HEADER },
        { "optional header of 0xe1",    &ab64, L64.offFileHdr + 16, 2, 0xe1,   KLDR_ERR_PE_BAD_FILE_HEADER },
        { "not an executable image",    &ab64, L64.offFileHdr + 18, 2, 0x2000, KLDR_ERR_PE_BAD_FILE_HEADER },
        { "machine 0x1c0",              &ab64, L64.offFileHdr + 0,  2, 0x1c0,  KLDR_ERR_PE_UNSUPPORTED_MACHINE },
        { "PE32+ with magic 0x10b",     &ab64, L64.offOptHdr,       2, 0x10b,  KLDR_ERR_PE_BAD_OPTIONAL_HEADER },
        { "PE32 with magic 0x20b",      &ab32, L32.offOptHdr,       2, 0x20b,  KLDR_ERR_PE_BAD_OPTIONAL_HEADER },
        { "PE32 optional header of 240", &ab32, L32.offFileHdr + 16, 2, 240,   KLDR_ERR_PE_BAD_OPTIONAL_HEADER },
    };
    for (const Case &C : aCases)
    {
        // A copy for each case, since the images are shared by all tests.
        Bytes ab = *C.pab;
        if (C.cb == 2)
            peimg::put16(ab, C.off, (uint16_t)C.uValue);
        else
            peimg::put32(ab, C.off, C.uValue);
        EXPECT_EQ(openStatus(ab), C.rc) << C.pszWhat;
    }

    /* The interpreter's own signature check (the module layer would not send it there). */
    {
        Bytes ab = ab64;
        // The low half still spells "PE" and the upper half is wrong, so a check of just two bytes
        // would let it through.
        peimg::put32(ab, L64.offNt, 0x00014550);
        kldrtest::MemRdr Rdr(ab);
        PKLDRMOD pMod = NULL;
        // The create slot is called directly, with the header offset the module layer would have
        // worked out. Through that layer the file would be refused while sniffing, with the same
        // status.
        EXPECT_EQ(g_kLdrModPEOps.pfnCreate(&g_kLdrModPEOps, Rdr.get(), 0, KCPUARCH_UNKNOWN, L64.offNt, &pMod),
                  KLDR_ERR_UNKNOWN_FORMAT);
        /* A negative header offset means 0: a bare PE header. */
        Bytes const abBare = peimg::makeBarePeHeader(ab64);
        kldrtest::MemRdr Bare(abBare);
        // The offset -5 stands for a file that begins with its PE header. On success the module
        // owns the reader, although the reader object itself lives in this block.
        ASSERT_EQ(g_kLdrModPEOps.pfnCreate(&g_kLdrModPEOps, Bare.get(), 0, KCPUARCH_UNKNOWN, -5, &pMod), 0);
        EXPECT_EQ(kLdrModClose(pMod), 0);
        // Shows the ownership rule: closing the module has destroyed the reader it was given.
        EXPECT_TRUE(Bare.fDestroyed);
    }

    /* Cut files and read failures. */
    for (size_t cb : { L64.offOptHdr + 10, L64.offSections + 20 })
    {
        // The first cut ends 10 bytes into the optional header, the second 20 bytes into the first
        // section header, which is half of its 40 bytes.
        Bytes ab(ab64.begin(), ab64.begin() + (ptrdiff_t)cb);
        EXPECT_EQ(openStatus(ab), VERR_EOF) << cb;
    }
    /* The section headers are read before the optional header's magic is judged. */
    {
        Bytes ab(ab64.begin(), ab64.begin() + (ptrdiff_t)(L64.offSections + 20));
        // The file now has two faults, the cut section table and the wrong magic. Getting the
        // end-of-file status shows which of them is met first.
        peimg::put16(ab, L64.offOptHdr, 0x10b);
        EXPECT_EQ(openStatus(ab), VERR_EOF);
    }

    /* Architecture requests go through the create wrap-up. */
    EXPECT_EQ(openStatus(ab32, KCPUARCH_AMD64), KLDR_ERR_CPU_ARCH_MISMATCH);
    // A mismatch is refused in both directions, so a 64-bit image is not taken for a 32-bit
    // request either.
    EXPECT_EQ(openStatus(ab64, KCPUARCH_X86_32), KLDR_ERR_CPU_ARCH_MISMATCH);
    EXPECT_EQ(openStatus(ab32, KCPUARCH_X86_32), 0);

    /* Types from the characteristics. */
    struct { const Bytes *pab; bool fStripped; KLDRTYPE enmType; } const aTypes[] =
    {
        { &ab32, true, KLDRTYPE_SHARED_LIBRARY_FIXED }, { &ab64, false, KLDRTYPE_SHARED_LIBRARY_RELOCATABLE },
        { &Images::s_abExe64, false, KLDRTYPE_EXECUTABLE_RELOCATABLE }, { &Images::s_abExe64, true, KLDRTYPE_EXECUTABLE_FIXED },
    };
    for (auto const &T : aTypes)
    {
        Bytes ab = *T.pab;
        Layout L(ab);
        uint16_t fChars = peimg::get16(ab, L.offFileHdr + 18);
        // Bit 0 of the characteristics says that the relocations were stripped. With it set the
        // module counts as fixed, without it as relocatable; whether it is a library or an
        // executable comes from other bits that stay as they are.
        fChars = T.fStripped ? (uint16_t)(fChars | 1) : (uint16_t)(fChars & ~1);
        peimg::put16(ab, L.offFileHdr + 18, fChars);
        KMod M(ab, "type.bin");
        ASSERT_EQ(M.rc, 0);
        EXPECT_EQ(M.pMod->enmType, T.enmType);
        EXPECT_EQ(M.pMod->enmFmt, KLDRFMT_PE);
        EXPECT_EQ(M.pMod->enmEndian, KLDRENDIAN_LITTLE);
        EXPECT_EQ(M.pMod->fFlags, 0u);
        // The name is the last part of the path, not the scratch directory in front of it.
        EXPECT_STREQ(M.pMod->pszName, "type.bin");
        EXPECT_EQ(M.pMod->cchName, 8u);
    }
}


// Changes the section headers of a good DLL and compares the segments made from them. Segment 0 is
// the headers, so section n is segment n + 1 throughout.
TEST(KLdrPE, Segments)
{
    KPE_SKIP_IF_NO_IMAGES();
    Bytes ab = Images::s_abDll64;
    Layout const L(ab);
    // The patches below reach up to section 2.
    ASSERT_GE(L.cSections, 3u);
    uint32_t const uVa0 = peimg::get32(ab, L.section(0) + 12);
    /* Section 0: "text" padded with blanks, raw size 0x3000 with section 1 placed 0x2000 further, aligned to 16. */
    memcpy(&ab[L.section(0)], "text    ", 8);
    // The raw size now reaches 0x1000 past the place where section 1 will begin, so the segment
    // has to be cut to the gap between the two sections.
    peimg::put32(ab, L.section(0) + 16, 0x3000);
    peimg::put32(ab, L.section(1) + 12, uVa0 + 0x2000);
    // The digit 5 in bits 20 to 23 means an alignment of 1 << (5 - 1) = 16, and the top digit 6 is
    // read (4) plus execute (2).
    peimg::put32(ab, L.section(0) + 36, UINT32_C(0x60500020));     /* code, align 16, execute, read */
    /* Section 2: not loaded; its alignment field says 15 (none). */
    uint32_t const fChars2 = peimg::get32(ab, L.section(2) + 36);
    // The alignment field is cleared before the new one goes in, and bit 0x2 marks the section as
    // not loaded.
    peimg::put32(ab, L.section(2) + 36, (fChars2 & ~UINT32_C(0x00f00000)) | 0x2 | UINT32_C(0x00f00000));
    KMod M(ab, "segs.dll");
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    // One segment for each section and one for the headers; a section that is not loaded keeps its
    // place in the array.
    ASSERT_EQ(pMod->cSegments, L.cSections + 1);

    PCKLDRSEG pHdr = &pMod->aSegments[0];
    // Segment names are compared with their length, since they need not be terminated.
    EXPECT_EQ(std::string(pHdr->pchName, pHdr->cchName), "TheHeaders");
    EXPECT_EQ(pHdr->enmProt, KPROT_READONLY);
    EXPECT_EQ(pHdr->cb, peimg::get32(ab, L.optSizeOfHeaders()));
    EXPECT_EQ(pHdr->Alignment, peimg::get32(ab, L.optSectionAlign()));
    // The size is that of the headers alone, but the mapped size fills the gap up to the first
    // section, so that no hole is left in front of it.
    EXPECT_EQ(pHdr->cbMapped, uVa0);
    EXPECT_EQ(pHdr->offFile, 0);
    EXPECT_EQ(pHdr->RVA, 0u);

    PCKLDRSEG pText = &pMod->aSegments[1];
    // The 8-byte name field holds "text" and four blanks, and the blanks do not count.
    EXPECT_EQ(pText->cchName, 4u);
    EXPECT_EQ(std::string(pText->pchName, 4), "text");
    // Section 1 begins 0x2000 behind this one, so both the mapped size and the size in the file
    // are cut from 0x3000 to 0x2000. Otherwise the two segments would overlap.
    EXPECT_EQ(pText->cbMapped, 0x2000u);
    EXPECT_EQ(pText->cbFile, 0x2000);
    EXPECT_EQ(pText->Alignment, 16u);
    EXPECT_EQ(pText->enmProt, KPROT_EXECUTE_READ);
    EXPECT_EQ(pText->RVA, uVa0);
    EXPECT_EQ(pText->pvUser, nullptr);

    PCKLDRSEG pNoLoad = &pMod->aSegments[3];
    EXPECT_EQ(pNoLoad->cb, 0u);
    EXPECT_EQ(pNoLoad->cbMapped, 0u);
    // The link address is marked as none, while the RVA is plain 0. The segment is told from the
    // headers, which have RVA 0 too, by its sizes.
    EXPECT_EQ(pNoLoad->LinkAddress, NIL_KLDRADDR);
    EXPECT_EQ(pNoLoad->RVA, 0u);
    EXPECT_EQ(pNoLoad->Alignment, 0u);

    /* The protection table, one section at a time. */
    struct { uint32_t fTop; KPROT enmProt; } const aProts[] =
    {
        { 0x0, KPROT_NOACCESS }, { 0x2, KPROT_EXECUTE }, { 0x4, KPROT_READONLY }, { 0x6, KPROT_EXECUTE_READ },
        { 0x8, KPROT_WRITECOPY }, { 0xc, KPROT_WRITECOPY }, { 0x9, KPROT_READWRITE }, { 0xd, KPROT_READWRITE },
        { 0xa, KPROT_EXECUTE_WRITECOPY }, { 0xe, KPROT_EXECUTE_WRITECOPY }, { 0xb, KPROT_EXECUTE_READWRITE },
        { 0xf, KPROT_EXECUTE_READWRITE }, { 0x1, KPROT_NOACCESS }, { 0x3, KPROT_EXECUTE },
    };
    // In fTop, 8 is write, 4 read, 2 execute and 1 shared. For example 0x6 gives 0x60000000 and
    // execute-read. Write means copy-on-write with or without read, and shared turns it into plain
    // read-write: 0xc is WRITECOPY, 0xd is READWRITE. Shared without write changes nothing.
    for (auto const &P : aProts)
    {
        Bytes abP = Images::s_abDll64;
        uint32_t const fChars = peimg::get32(abP, L.section(0) + 36);
        /* Bits of 0xf0000000 in the order write, read, execute, shared. */
        uint32_t const fTop = ((P.fTop & 8) ? UINT32_C(0x80000000) : 0) | ((P.fTop & 4) ? UINT32_C(0x40000000) : 0)
                            | ((P.fTop & 2) ? UINT32_C(0x20000000) : 0) | ((P.fTop & 1) ? UINT32_C(0x10000000) : 0);
        // Only the top four bits are replaced; the section's kind and alignment stay as the linker
        // set them.
        peimg::put32(abP, L.section(0) + 36, (fChars & UINT32_C(0x0fffffff)) | fTop);
        KMod MP(abP, "prot.dll");
        ASSERT_EQ(MP.rc, 0);
        EXPECT_EQ(MP.pMod->aSegments[1].enmProt, P.enmProt) << std::hex << fTop;
    }

    /* Alignment field values 1 to 14 are powers of two from 1. */
    for (uint32_t uAlign = 1; uAlign <= 14; uAlign++)
    {
        Bytes abA = Images::s_abDll64;
        uint32_t const fChars = peimg::get32(abA, L.section(0) + 36);
        // The field is cleared first, as the old value would otherwise mix with the new one.
        peimg::put32(abA, L.section(0) + 36, (fChars & ~UINT32_C(0x00f00000)) | (uAlign << 20));
        KMod MA(abA, "align.dll");
        ASSERT_EQ(MA.rc, 0);
        // Field value 1 gives 1 and value 14 gives 1 << 13 = 8192. Value 15 is left out here
        // because it means no alignment, as tried above.
        EXPECT_EQ(MA.pMod->aSegments[1].Alignment, UINT64_C(1) << (uAlign - 1));
    }
}


// The module is open but not mapped, and the callers pass NULL for the bits, so the interpreter
// has to get the image from its reader. Slots that need a real mapping have to refuse instead.
TEST(KLdrPE, QueriesWithoutBits)
{
    KPE_SKIP_IF_NO_IMAGES();
    Bytes const &ab = Env::s_a64.abRich;
    Layout const L(ab);
    KMod M(ab, "rich64q.dll");
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;

    /* The file provider lays the image out for the queries. */
    KLDRADDR uValue = 0;
    uint32_t fKind = 0;
    // An ordinal of UINT32_MAX means that the symbol is looked up by name.
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0x10000, UINT32_MAX, "alpha", 5, NULL, NULL, NULL, &uValue, &fKind), 0);
    EXPECT_EQ(fKind, KLDRSYMKIND_64BIT);
    /* The same value the runtime's interpreter gives. */
    RTLDRMOD hMod = NIL_RTLDRMOD;
    // A second interpreter reads the same file at the same base, which gives an expected value
    // without a fixed address in the test.
    ASSERT_EQ(RTLdrOpen(Env::s_a64.strRichPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    RTLDRADDR uRuntime = 0;
    EXPECT_EQ(RTLdrGetSymbolEx(hMod, NULL, 0x10000, UINT32_MAX, "alpha", &uRuntime), VINF_SUCCESS);
    EXPECT_EQ(uValue, uRuntime);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    /* Special base addresses: the link address, and the map address of segment 0 (not mapped: 0). */
    KLDRADDR uLink = 0, uMap = 1;
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, KLDRMOD_BASEADDRESS_LINK, UINT32_MAX, "alpha", 5, NULL, NULL, NULL, &uLink, NULL), 0);
    // The difference uValue - 0x10000 is the symbol's RVA, so this is the RVA on top of the
    // address the image was linked for.
    EXPECT_EQ(uLink, uValue - 0x10000 + pMod->aSegments[0].LinkAddress);
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, KLDRMOD_BASEADDRESS_MAP, UINT32_MAX, "alpha", 5, NULL, NULL, NULL, &uMap, NULL), 0);
    // With nothing mapped the base is 0 and the query gives the bare RVA. uMap starts at 1, so a
    // value left alone would not pass as a cleared one.
    EXPECT_EQ(uMap, uValue - 0x10000);
    /* A name given with a length: only that many bytes count. */
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0, UINT32_MAX, "alphaXYZ", 5, NULL, NULL, NULL, &uValue, NULL), 0);
    // Length 4 asks for "alph", which is not exported: a name that is just the beginning of
    // another one does not match.
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0, UINT32_MAX, "alpha", 4, NULL, NULL, NULL, &uValue, NULL),
              KLDR_ERR_SYMBOL_NOT_FOUND);
    // The name is the one found above, so it is the version asked for that makes this query fail.
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0, UINT32_MAX, "alpha", 5, "v1", NULL, NULL, &uValue, NULL),
              KLDR_ERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(kLdrModQuerySymbol(pMod, NULL, 0, UINT32_MAX, "alpha", 5, "", NULL, NULL, &uValue, NULL), 0);

    /* Imports. */
    EXPECT_EQ(M.ops()->pfnNumberOfImports(pMod, NULL), 1);
    char szName[64];
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, sizeof(szName)), 0);
    EXPECT_STREQ(szName, "base64.dll");
    // A buffer of 5 bytes gets the first four letters and a terminator. The text is usable though
    // cut short, and the status tells that it is not complete.
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, 5), KERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szName, "base");
    // The name has 10 letters, so 11 bytes are the smallest buffer that takes it with its
    // terminator.
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 0, szName, 11), 0);
    // The image imports from one module, so index 1 is the first one out of range.
    EXPECT_EQ(kLdrModGetImport(pMod, NULL, 1, szName, sizeof(szName)), KLDR_ERR_IMPORT_ORDINAL_OUT_OF_BOUNDS);

    /* Stack, entry point, debug information, TLS and UUID. */
    KLDRSTACKINFO Stack;
    EXPECT_EQ(M.ops()->pfnGetStackInfo(pMod, NULL, 0, &Stack), 0);
    // The image gives a stack size but no place for the stack, so both addresses are marked as
    // none.
    EXPECT_EQ(Stack.Address, NIL_KLDRADDR);
    EXPECT_EQ(Stack.LinkAddress, NIL_KLDRADDR);
    uint64_t cbStackReserve = 0;
    // The reserve is an 8-byte field in a 64-bit image, hence the copy of 8 bytes.
    memcpy(&cbStackReserve, &ab[L.optStackReserve()], 8);
    EXPECT_EQ(Stack.cbStack, cbStackReserve);
    EXPECT_EQ(Stack.cbStackThread, cbStackReserve);
    KLDRADDR uEntry = 0;
    EXPECT_EQ(M.ops()->pfnQueryMainEntrypoint(pMod, NULL, 0x10000, &uEntry), 0);
    // The header holds the entry point as an RVA; the base passed in is added to it.
    EXPECT_EQ(uEntry, 0x10000 + peimg::get32(ab, L.optEntry()));
    EXPECT_EQ(M.ops()->pfnHasDbgInfo(pMod, NULL), 0);
    uint8_t abUuid[16];
    EXPECT_EQ(kLdrModQueryImageUuid(pMod, NULL, abUuid, sizeof(abUuid)), KLDR_ERR_NO_IMAGE_UUID);
    // These slots work on the image in memory, which does not exist before pfnMap. The refusal
    // comes first, so neither the handle 0x1111 nor the missing callback is ever used.
    EXPECT_EQ(M.ops()->pfnAllocTLS(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(M.ops()->pfnReload(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(M.ops()->pfnUnmap(pMod), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(M.ops()->pfnFixupMapping(pMod, NULL, NULL), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(M.ops()->pfnCallInit(pMod, 0x1111), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(kLdrModSize(pMod), peimg::get32(ab, L.optSizeOfImage()));

    // A DLL without imports and debug information gives the opposite answers to the rich one.
    // Having no imports is a count of 0, but having no debug information is a status.
    KMod Plain(Images::s_abDll64, "plain.dll");
    ASSERT_EQ(Plain.rc, 0);
    EXPECT_EQ(Plain.ops()->pfnHasDbgInfo(Plain.pMod, NULL), KLDR_ERR_NO_DEBUG_INFO);
    EXPECT_EQ(Plain.ops()->pfnNumberOfImports(Plain.pMod, NULL), 0);
    /* An executable's entry point calls need nothing: it is not a DLL. */
    KMod Exe(Images::s_abExe64, "plain.exe");
    ASSERT_EQ(Exe.rc, 0);
    // The executable is not mapped, and still the call succeeds: that the module is not a DLL is
    // found out before the mapping is asked for.
    EXPECT_EQ(Exe.ops()->pfnCallInit(Exe.pMod, 0x1111), 0);
    EXPECT_EQ(Exe.ops()->pfnCallThread(Exe.pMod, 0x1111, 1), 0);
}


// A forwarder is a text such as base.basefunc in place of an address. The part before the dot is
// looked up among the import modules, and the rest is given to the import callback with that
// module's index, as a name or as an ordinal.
TEST(KLdrPE, Forwarders)
{
    KPE_SKIP_IF_NO_IMAGES();
    /* The rich image forwards fwdsym to base.basefunc and fwdord to base.basefunc2; its import module is
       "base64.dll", which the module part "base" does not match until the import is renamed. */
    Bytes abBase = Env::s_a64.abRich;
    size_t const offImport = findString(abBase, "base64.dll");
    size_t const offFwd1   = findString(abBase, "base.basefunc");
    // The search includes the terminator, so this and the search before it find two different
    // strings although one begins with the other.
    size_t const offFwd2   = findString(abBase, "base.basefunc2");
    ASSERT_NE(offImport, SIZE_MAX);
    ASSERT_NE(offFwd1, SIZE_MAX);
    ASSERT_NE(offFwd2, SIZE_MAX);

    {
        KMod M(abBase, "fwd0.dll");
        ASSERT_EQ(M.rc, 0);
        ImportCall Call;
        KLDRADDR uValue = 0;
        // The callback is there, but "base" does not stand for "base64.dll", so no import index
        // can be found for it.
        EXPECT_EQ(kLdrModQuerySymbol(M.pMod, NULL, 0, UINT32_MAX, "fwdsym", 6, NULL, recordImport, &Call, &uValue, NULL),
                  KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND);
        // The import would not be found here either, yet the status is another one: a missing
        // callback is noticed before the import modules are searched.
        EXPECT_EQ(kLdrModQuerySymbol(M.pMod, NULL, 0, UINT32_MAX, "fwdsym", 6, NULL, NULL, NULL, &uValue, NULL),
                  KLDR_ERR_FORWARDER_SYMBOL);
    }

    // The module part matches without regard to case, and the import name may end there or go on
    // with ".dll": "base.dllx" still matches, "base.exe" and "based" do not. After "#" comes an
    // ordinal, decimal or with 0x in hexadecimal, so 0x1f is 31. A character that is no digit, an
    // empty symbol or a missing dot makes the forwarder bad.
    struct Case
    {
        const char *pszImport;      /* the import module's new name (fits in "base64.dll") */
        const char *pszForwarder;   /* fwdord's new forwarder text (fits in "base.basefunc2") */
        int         rc;
        uint32_t    iSymbol;        /* expected ordinal, UINT32_MAX for a name */
        // NULL when the symbol is asked for by ordinal. Together with iSymbol it is compared only
        // in the cases that succeed.
        const char *pszName;
    } const aCases[] =
    {
        { "base.dll",   "base.basefunc2", 0, UINT32_MAX, "basefunc2" },
        { "BASE.DLL",   "base.basefunc2", 0, UINT32_MAX, "basefunc2" },
        { "base",       "BASE.basefunc2", 0, UINT32_MAX, "basefunc2" },
        { "base.dllx",  "base.basefunc2", 0, UINT32_MAX, "basefunc2" },
        { "base.exe",   "base.basefunc2", KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND, 0, "" },
        { "based",      "base.basefunc2", KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND, 0, "" },
        { "base.dll",   "base.#0x1f",     0, 31, NULL },
        { "base.dll",   "base.#0X1F",     0, 31, NULL },
        { "base.dll",   "base.#12",       0, 12, NULL },
        { "base.dll",   "base.#1g",       KLDR_ERR_PE_BAD_FORWARDER, 0, NULL },
        { "base.dll",   "base.#0x1g",     KLDR_ERR_PE_BAD_FORWARDER, 0, NULL },
        { "base.dll",   "base.#1 ",       KLDR_ERR_PE_BAD_FORWARDER, 0, NULL },
        { "base.dll",   "base.",          KLDR_ERR_PE_BAD_FORWARDER, 0, NULL },
        { "base.dll",   "basebasefunc",   KLDR_ERR_PE_BAD_FORWARDER, 0, NULL },
        { "base.dll",   "other.func",     KLDR_ERR_PE_FORWARDER_IMPORT_NOT_FOUND, 0, NULL },
    };
    for (const Case &C : aCases)
    {
        Bytes ab = abBase;
        // Clears the 10 letters of "base64.dll" and the terminator, so a shorter name is
        // terminated and nothing of the old one shows behind it.
        memset(&ab[offImport], 0, 11);
        memcpy(&ab[offImport], C.pszImport, strlen(C.pszImport));
        // The same for the 14 letters of "base.basefunc2" and its terminator.
        memset(&ab[offFwd2], 0, 15);
        memcpy(&ab[offFwd2], C.pszForwarder, strlen(C.pszForwarder));
        KMod M(ab, "fwd.dll");
        ASSERT_EQ(M.rc, 0);
        ImportCall Call;
        KLDRADDR uValue = 0;
        uint32_t fKind = 0;
        // The export asked for is fwdord, the one whose text was just replaced.
        int rc = kLdrModQuerySymbol(M.pMod, NULL, 0, UINT32_MAX, "fwdord", 6, NULL, recordImport, &Call, &uValue, &fKind);
        EXPECT_EQ(rc, C.rc) << C.pszImport << " " << C.pszForwarder;
        if (rc == 0)
        {
            EXPECT_EQ(Call.cCalls, 1u);
            EXPECT_EQ(Call.iImport, 0u);
            // For a name the ordinal argument is UINT32_MAX, which tells the callback to go by the
            // name.
            EXPECT_EQ(Call.iSymbol, C.iSymbol);
            EXPECT_EQ(Call.fNamed, C.pszName != NULL);
            if (C.pszName)
            {
                EXPECT_EQ(Call.strName, C.pszName);
            }
            // The callback's default answer comes through unchanged, without the base being added
            // to it.
            EXPECT_EQ(uValue, 0x4321u);
            // The flag for a forwarder is set in the kind on top of whatever else the kind says.
            EXPECT_EQ(fKind & KLDRSYMKIND_FORWARDER, KLDRSYMKIND_FORWARDER);
        }
    }

    /* A failing forwarder callback's status comes back; by ordinal the same export. */
    Bytes ab = abBase;
    // Ten bytes replace the ten letters, and the old terminator behind them stays.
    memcpy(&ab[offImport], "base.dll\0\0", 10);
    KMod M(ab, "fwd2.dll");
    ASSERT_EQ(M.rc, 0);
    ImportCall Call;
    Call.rcAnswer = VERR_SYMBOL_NOT_FOUND;
    KLDRADDR uValue = 0;
    // Ordinal 4 is the export fwdsym, so the lookup by ordinal leads to the same forwarder as the
    // lookup by name.
    EXPECT_EQ(kLdrModQuerySymbol(M.pMod, NULL, 0, 4, NULL, 0, NULL, recordImport, &Call, &uValue, NULL),
              VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(Call.strName, "basefunc");
}


// The DLL holds two marked areas. The test writes relocation blocks into one, points the
// relocation directory at it, and lets the blocks change a value in the other. All results are
// read from a buffer filled through the module, not from a mapping.
TEST(KLdrPE, BaseRelocationTypes)
{
    KPE_SKIP_IF_NO_IMAGES();
    Bytes abDll = EntryDll::s_ab;
    Layout const L(abDll);
    uint32_t const uRelocMarker = 0x52454c41, uTargetMarker = 0x54524754;
    // The markers are searched as the four bytes they have in memory, so the areas are found
    // wherever the linker placed them.
    size_t const offReloc  = findBytes(abDll, &uRelocMarker, 4);
    size_t const offTarget = findBytes(abDll, &uTargetMarker, 4);
    ASSERT_NE(offReloc, SIZE_MAX);
    ASSERT_NE(offTarget, SIZE_MAX);
    // The patches go into the file and need file offsets, while the blocks and the laid out image
    // need RVAs, so both are kept.
    uint32_t const uRvaReloc  = peimg::fileOffsetToRva(abDll, offReloc);
    uint32_t const uRvaTarget = peimg::fileOffsetToRva(abDll, offTarget);
    ASSERT_NE(uRvaReloc, 0u);
    /* The relocation directory now points at the 256-byte area. */
    peimg::put32(abDll, L.dir(5), uRvaReloc);
    // The size covers the whole area with its marker, which the blocks overwrite.
    peimg::put32(abDll, L.dir(5) + 4, 256);

    // The sum is 0x123458765. It does not fit 32 bits, so the types that use the whole of it
    // differ from those that use a part: the low 32 bits are 0x23458765, the upper word of these
    // 0x2345 and the lower 0x8765.
    uint64_t const uDelta = UINT64_C(0x0000000123450000) + 0x8765;
    struct Case
    {
        const char             *pszWhat;
        std::vector<uint16_t>   aWords;     /* block entries; the target offset is added by the test */
        uint64_t                uInitial;
        // Examples: HIGH adds 0x2345 to the low word 0x4444, which gives 0x6789. HIGHADJ takes its
        // second word as the low half: 0x123458765 + 0x9000 + 0x8000 = 0x123469765, whose word
        // 0x2346 plus 0x10 is 0x2356. Type 11 adds 0x00561234 and 0x80008000, gets 0x1a39c1999 and
        // adds the 1 above bit 31 to 0x20, giving 0x21.
        uint64_t                uExpect;
        int                     rc;
    } const aCases[] =
    {
        { "type 0",             { 0x0000 },                 0x1111222233334444, 0x1111222233334444, 0 },
        { "type 3 HIGHLOW",     { 0x3000 },                 0x1111222233334444, 0x1111222233334444 + (uint32_t)uDelta - 0, 0 },
        { "type 10 DIR64",      { 0xa000 },                 0x1111222233334444, 0x1111222233334444 + uDelta, 0 },
        { "type 1 HIGH",        { 0x1000 },                 0x1111222233334444, 0x1111222233334444 - 0x4444 + (uint16_t)(0x4444 + (uint16_t)(uDelta >> 16)), 0 },
        { "type 2 LOW",         { 0x2000 },                 0x1111222233334444, 0x1111222233334444 - 0x4444 + (uint16_t)(0x4444 + (uint16_t)uDelta), 0 },
        { "type 4 HIGHADJ",     { 0x4000, 0x9000 },         0x0000000000000010, (uint16_t)(0x10 + (uint16_t)((uDelta + 0x9000 + 0x8000) >> 16)), 0 },
        { "type 11",            { 0xb000, 0x1234, 0x0056 }, 0x0000000000000020, (uint16_t)(0x20 + (uint16_t)((uDelta + 0x00561234 + UINT64_C(0x80008000)) >> 32)), 0 },
        { "type 5",             { 0x5000 },                 0x00000000c0000100, 0, 0 },
        { "type 4 last",        { 0x4000 },                 0, 0, KLDR_ERR_PE_BAD_FIXUP },
        { "type 11 one word",   { 0xb000, 0x1234 },         0, 0, KLDR_ERR_PE_BAD_FIXUP },
        { "type 6",             { 0x6000 },                 0, 0, KLDR_ERR_PE_BAD_FIXUP },
        { "type 9",             { 0x9000 },                 0, 0, KLDR_ERR_PE_BAD_FIXUP },
        { "type 12",            { 0xc000 },                 0, 0, KLDR_ERR_PE_BAD_FIXUP },
        { "type 15",            { 0xf000 },                 0, 0, KLDR_ERR_PE_BAD_FIXUP },
    };
    for (const Case &C : aCases)
    {
        Bytes ab = abDll;
        // Behind the block the area is zero, so what follows looks like a block of size 0. The
        // good cases show that this does not count as an error.
        memset(&ab[offReloc], 0, 256);
        /* One block: page = the target area's RVA; words; an odd count leaves room in the block size. */
        peimg::put32(ab, offReloc, uRvaTarget);
        // The size includes the 8-byte block header, so it is 10 for a single entry and 14 for the
        // three words of type 11. Cutting off a word that types 4 and 11 need makes the block bad.
        peimg::put32(ab, offReloc + 4, (uint32_t)(8 + 2 * C.aWords.size()));
        // Only the first word is an entry with an offset; the following ones are operands of types
        // 4 and 11 and must stay as given. The offset 0x10 keeps the target clear of the area's
        // marker.
        for (size_t i = 0; i < C.aWords.size(); i++)
            peimg::put16(ab, offReloc + 8 + 2 * i, (uint16_t)(C.aWords[i] | (i == 0 ? 0x10 : 0)));
        peimg::put64(ab, offTarget + 0x10, C.uInitial);

        KMod M(ab, "relocs.dll");
        ASSERT_EQ(M.rc, 0);
        KLDRADDR const uLink = M.pMod->aSegments[0].LinkAddress;
        Bytes abBits(kLdrModSize(M.pMod), 0);
        // The bad blocks pass here as well, so with the base equal to the link address the blocks
        // are not even looked at.
        ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), uLink, NULL, NULL), 0);   /* equal bases: nothing applied */
        uint64_t uNow = 0;
        memcpy(&uNow, &abBits[uRvaTarget + 0x10], 8);
        EXPECT_EQ(uNow, C.uInitial) << C.pszWhat;

        // The new base comes before the old one, and their difference is uDelta. The bits were
        // laid out for the link address just before.
        int rc = kLdrModRelocateBits(M.pMod, abBits.data(), uLink + uDelta, uLink, NULL, NULL);
        EXPECT_EQ(rc, C.rc) << C.pszWhat;
        memcpy(&uNow, &abBits[uRvaTarget + 0x10], 8);
        // Type 5 has no expected value in the table and is worked out below. After a failure the
        // target's content is not judged.
        if (!C.rc && strcmp(C.pszWhat, "type 5"))
        {
            EXPECT_EQ(uNow, C.uExpect) << C.pszWhat << std::hex << " got " << uNow;
        }
        if (!strcmp(C.pszWhat, "type 5"))
        {
            uint32_t const uOld = 0xc0000100;
            // The low 30 bits hold a distance in units of 4 and the top two bits are kept. With
            // these numbers 0xc0000100 * 4 + 0x123458765 = 0x423458b65; shifted down by 2 and cut
            // to 32 bits this is 0x08d162d9, and with the top bits 0xc8d162d9.
            uint32_t const uNew = (uint32_t)((int64_t)(uDelta + (uint64_t)uOld * 4) >> 2) | (uOld & 0xc0000000);
            EXPECT_EQ((uint32_t)uNow, uNew);
        }
        /* Equal bases: nothing happens at all. */
        EXPECT_EQ(kLdrModRelocateBits(M.pMod, abBits.data(), 5, 5, NULL, NULL), 0);
    }

    /* Targets outside the image, blocks below 8 bytes and a block larger than the directory. */
    {
        Bytes ab = abDll;
        memset(&ab[offReloc], 0, 256);
        // The page lies far behind the image, and the block of 10 bytes holds one DIR64 entry. The
        // write would go outside the caller's buffer, so it has to be refused.
        peimg::put32(ab, offReloc, 0x7fff0000);
        peimg::put32(ab, offReloc + 4, 10);
        peimg::put16(ab, offReloc + 8, 0xa000);
        KMod M(ab, "relocs2.dll");
        ASSERT_EQ(M.rc, 0);
        Bytes abBits(kLdrModSize(M.pMod), 0);
        // The base has to differ from the link address, or the block would not be looked at.
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x10000, NULL, NULL), KLDR_ERR_PE_BAD_FIXUP);
    }
    {
        Bytes ab = abDll;
        memset(&ab[offReloc], 0, 256);
        peimg::put32(ab, offReloc, uRvaTarget);
        // Within the 256 bytes of the directory there is room for (256 - 8) / 2 = 124 words. The
        // first is the DIR64 entry below and the rest are zeros, that is entries of type 0, which
        // do nothing.
        peimg::put32(ab, offReloc + 4, 0x7ffffff0);     /* larger than the directory: entries up to its end */
        peimg::put16(ab, offReloc + 8, 0xa010);
        peimg::put64(ab, offTarget + 0x10, 100);
        KMod M(ab, "relocs3.dll");
        ASSERT_EQ(M.rc, 0);
        Bytes abBits(kLdrModSize(M.pMod), 0);
        EXPECT_EQ(kLdrModGetBits(M.pMod, abBits.data(), M.pMod->aSegments[0].LinkAddress + 0x1000, NULL, NULL), 0);
        uint64_t uNow = 0;
        memcpy(&uNow, &abBits[uRvaTarget + 0x10], 8);
        // The target held 100 and the base is 0x1000 above the link address, so the entry was
        // applied exactly once.
        EXPECT_EQ(uNow, 100u + 0x1000);
    }
}


// Runs the same checks on the 64-bit and the 32-bit image, which differ in the size of an entry
// and in the bit that marks an ordinal. The bits are laid out once and each case changes a copy of
// them.
TEST(KLdrPE, ImportEntries)
{
    KPE_SKIP_IF_NO_IMAGES();
    for (const perich::RichImages *pImgs : { &Env::s_a64, &Env::s_a32 })
    {
        bool const f64 = pImgs == &Env::s_a64;
        KMod M(pImgs->abRich, f64 ? "imp64.dll" : "imp32.dll");
        ASSERT_EQ(M.rc, 0);
        Layout const L(pImgs->abRich);
        Bytes abBits(kLdrModSize(M.pMod), 0);
        ImportCall Call;
        // A base that fits 32 bits, as the 32-bit image could not be relocated to a higher one.
        ASSERT_EQ(kLdrModGetBits(M.pMod, abBits.data(), 0x10000000, recordImport, &Call), 0);
        // The image imports two symbols from its one module, hence two calls with import index 0.
        EXPECT_EQ(Call.cCalls, 2u);
        EXPECT_EQ(Call.iImport, 0u);
        EXPECT_EQ(Call.iSymbol, UINT32_MAX);

        /* The first lookup entry: its RVA is the descriptor's OriginalFirstThunk (or FirstThunk). */
        uint32_t const uRvaDesc = peimg::get32(pImgs->abRich, L.dir(1));
        uint32_t uRvaLookup = 0;
        // Offset 0 of the descriptor is the lookup table's RVA. When it is 0, the address table at
        // offset 16 serves as the lookup table too.
        memcpy(&uRvaLookup, &abBits[uRvaDesc], 4);
        if (!uRvaLookup)
            memcpy(&uRvaLookup, &abBits[uRvaDesc + 16], 4);
        ASSERT_NE(uRvaLookup, 0u);
        uint32_t uRvaThunk = 0;
        memcpy(&uRvaThunk, &abBits[uRvaDesc + 16], 4);

        // The second case starts 2 bytes before the image's end: the hint just fits, but no byte
        // is left for the name. The ordinal case sets the top bit of the entry, bit 63 or bit 31.
        struct { const char *pszWhat; uint64_t uEntry; int rc; uint32_t iSymbol; } const aEntries[] =
        {
            { "hint/name beyond the image", kLdrModSize(M.pMod), KLDR_ERR_PE_BAD_IMPORT, 0 },
            { "hint/name at the image end", kLdrModSize(M.pMod) - 2, KLDR_ERR_PE_BAD_IMPORT, 0 },
            { "by ordinal",                 f64 ? UINT64_C(0x8000000000000123) : UINT64_C(0x80010123), 0, 0x123 },
        };
        for (auto const &E : aEntries)
        {
            Bytes abCopy = abBits;
            // The number of bytes is the entry size of the image, and on this little-endian host
            // the first 4 bytes of the value are its low half.
            memcpy(&abCopy[uRvaLookup], &E.uEntry, f64 ? 8 : 4);
            ImportCall Call2;
            // Both bases are the same, so no relocation is applied, but the imports are resolved
            // all the same. The test uses this to run the import part alone on bits that are
            // already laid out.
            EXPECT_EQ(kLdrModRelocateBits(M.pMod, abCopy.data(), 0x10000000, 0x10000000, recordImport, &Call2), E.rc)
                << E.pszWhat;
            if (!E.rc)
            {
                EXPECT_FALSE(Call2.fNamed);
                // The changed first entry and the untouched second one are both resolved.
                EXPECT_EQ(Call2.cCalls, 2u);
            }
        }
        if (f64)
        {
            /* A 64-bit entry whose low 32 bits are 0 is not the list's end, and names nothing in the image. */
            Bytes abCopy = abBits;
            // The end of the list is an entry that is 0 in all 64 bits. Judging by the low half
            // alone would end the list here and report success.
            uint64_t const uEntry = UINT64_C(0x100000000);
            memcpy(&abCopy[uRvaLookup], &uEntry, 8);
            ImportCall Call2;
            EXPECT_EQ(kLdrModRelocateBits(M.pMod, abCopy.data(), 1, 1, recordImport, &Call2), KLDR_ERR_PE_BAD_IMPORT);
        }
        else
        {
            /* A value that does not fit 32 bits. */
            ImportCall Call2;
            // The answer is one more than the largest 32-bit value. The 32-bit image has 4-byte
            // entries, so storing it would lose the upper bit.
            Call2.uAnswer = UINT64_C(0x100000000);
            Bytes abCopy = abBits;
            EXPECT_EQ(kLdrModRelocateBits(M.pMod, abCopy.data(), 1, 1, recordImport, &Call2), KLDR_ERR_ADDRESS_OVERFLOW);
        }
        /* The values land in the first-thunk array. */
        Bytes abCopy = abBits;
        ImportCall Call3;
        Call3.uAnswer = 0x7654321;
        EXPECT_EQ(kLdrModRelocateBits(M.pMod, abCopy.data(), 1, 1, recordImport, &Call3), 0);
        uint32_t uThunk = 0;
        memcpy(&uThunk, &abCopy[uRvaThunk], 4);
        // Read through the address table's RVA, not the lookup table's, which shows where the
        // result was stored.
        EXPECT_EQ(uThunk, 0x7654321u);
        /* A failing callback ends the resolution with its status. */
        Call3.rcAnswer = VERR_NOT_FOUND;
        // The record is used again, so its counter is already above 0; the callback then returns
        // the new status without storing any arguments.
        EXPECT_EQ(kLdrModRelocateBits(M.pMod, abCopy.data(), 1, 1, recordImport, &Call3), VERR_NOT_FOUND);
    }
}


// If each descriptor were resolved by itself, 20000 * 40000 = 800 million callbacks would follow
// from a small file. The test wants the sharing refused quickly, and the same tables accepted when
// a single descriptor uses them.
TEST(KLdrPE, DescriptorsSharingImportEntriesAreRefused)
{
    /* 20000 import descriptors all naming one lookup table and one address table of 40000 entries: every
       descriptor would resolve and write the same entries again.  One descriptor has them to itself. */
    struct Counter
    {
        unsigned cCalls = 0;
        // Taken when the counter is made, which is right before the bits are asked for, so opening
        // the file is not part of the time.
        ThreadCpuClock::time_point Start = ThreadCpuClock::now();
        // Static, as the callback type is a plain function pointer; the object comes in through
        // pvUser. The clock is read on every 4096th call only, to keep its cost out of the
        // measurement.
        static int cb(PKLDRMOD, uint32_t, uint32_t iSymbol, const char *, size_t, const char *, PKLDRADDR puValue,
                      uint32_t *, void *pvUser)
        {
            Counter *pThis = (Counter *)pvUser;
            *puValue = 0x70000000 + iSymbol;
            /* Gives up on a walk that takes far too long. */
            return ++pThis->cCalls % 4096 == 0 && ThreadCpuClock::now() - pThis->Start > std::chrono::seconds(5)
                 ? VERR_TIMEOUT : 0;
        }
    };
    for (uint32_t cDescs : { 20000u, 1u })
    {
        // Filled in with the file offset of the address table, which the last check needs.
        size_t offIat = 0;
        KMod M(peimg::makeSharedThunksImage(cDescs, 40000, &offIat), "shared.dll");
        ASSERT_EQ(M.rc, 0);
        Bytes abBits(kLdrModSize(M.pMod), 0);
        Counter C;
        int const rc = kLdrModGetBits(M.pMod, abBits.data(), 0x10000000, Counter::cb, &C);
        auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - C.Start).count();
        if (cDescs > 1)
        {
            EXPECT_EQ(rc, KLDR_ERR_PE_BAD_IMPORT);
            // The status alone would not do: the refusal must also come before a long walk through
            // the entries.
            EXPECT_LT(cMs, KIVORT_TEST_COST_MS_ALLOWED);
            continue;
        }
        EXPECT_EQ(rc, 0);
        // One callback for each entry, so the terminating entry is not resolved.
        EXPECT_EQ(C.cCalls, 40000u);
        uint64_t uEntry = 0;
        // Turns the file offset into an RVA, for a section at 0x200 in the file that is loaded at
        // 0x1000. Index 39999 is the last of the 40000 entries, each 8 bytes long.
        memcpy(&uEntry, &abBits[offIat - 0x200 + 0x1000 + 8 * 39999], 8);
        // The callback adds the ordinal to 0x70000000, so the last entry was asked for as ordinal
        // 40000.
        EXPECT_EQ(uEntry, 0x70000000u + 40000);
    }
}


// Follows the order a loader has to keep: map, allocate TLS, fix up, call the entry point, and
// unmap at the end. Calls out of this order are tried on the way and have to be refused.
TEST(KLdrPE, MapFixupAndCallTheEntryPoint)
{
    KPE_SKIP_IF_NO_IMAGES();
    KMod M(EntryDll::s_ab, "entry.dll");
    ASSERT_EQ(M.rc, 0);
    PKLDRMOD pMod = M.pMod;
    PCKLDRMODOPS pOps = M.ops();

    ASSERT_EQ(pOps->pfnMap(pMod), 0);
    // A second mapping is refused and leaves the first one in place; the checks below go on using
    // it.
    EXPECT_EQ(pOps->pfnMap(pMod), KLDR_ERR_ALREADY_MAPPED);
    // Segment 0 is the headers at RVA 0, so its map address is the base of the whole image.
    uintptr_t const uBase = pMod->aSegments[0].MapAddress;
    ASSERT_NE(uBase, 0u);
    for (uint32_t i = 1; i < pMod->cSegments; i++)
        if (pMod->aSegments[i].RVA != NIL_KLDRADDR)
        {
            // The image is mapped in one piece, with each segment at its RVA from the common base.
            EXPECT_EQ(pMod->aSegments[i].MapAddress, uBase + pMod->aSegments[i].RVA);
        }
    // The first 64 bytes are the DOS header, which mapping takes over from the file as it is.
    EXPECT_EQ(memcmp((const void *)uBase, EntryDll::s_ab.data(), 64), 0);
    EXPECT_EQ(pOps->pfnAllocTLS(pMod), 0);
    pOps->pfnFreeTLS(pMod);

    /* The entry point reads a global through a pointer that only base relocation makes right. */
    ASSERT_EQ(pOps->pfnFixupMapping(pMod, NULL, NULL), 0);
    // Runs code of the DLL. A pointer that was not relocated would make the entry point return 0,
    // or read from a wrong address, so a status of 0 proves the fix-up above.
    EXPECT_EQ(pOps->pfnCallInit(pMod, 0x1111), 0);
    EXPECT_EQ(pOps->pfnCallThread(pMod, 0x1111, 1), 0);
    // The last argument tells attaching (1) from detaching (0). The DLL agrees to both for this
    // handle.
    EXPECT_EQ(pOps->pfnCallThread(pMod, 0x1111, 0), 0);
    EXPECT_EQ(pOps->pfnCallTerm(pMod, 0x1111), 0);
    /* The handle 0x2222 makes it refuse attaching. */
    EXPECT_EQ(pOps->pfnCallInit(pMod, 0x2222), KLDR_ERR_MODULE_INIT_FAILED);
    // The entry point returns 0 for this handle on a thread attach, and the slot turns that into a
    // status of its own.
    EXPECT_EQ(pOps->pfnCallThread(pMod, 0x2222, 1), KLDR_ERR_THREAD_ATTACH_FAILED);
    // For detaching, the DLL returns 1 for this handle as well, so neither this call nor the
    // termination below fails.
    EXPECT_EQ(pOps->pfnCallThread(pMod, 0x2222, 0), 0);
    EXPECT_EQ(pOps->pfnCallTerm(pMod, 0x2222), 0);

    /* Reload reads the file bits again (undoing the fix-ups); unmapping clears the map addresses. */
    EXPECT_EQ(pOps->pfnReload(pMod), 0);
    // The base is still the one from the first mapping: reloading fills the same memory again and
    // does not move the image.
    EXPECT_EQ(memcmp((const void *)uBase, EntryDll::s_ab.data(), 64), 0);
    EXPECT_EQ(pOps->pfnUnmap(pMod), 0);
    for (uint32_t i = 0; i < pMod->cSegments; i++)
    {
        // Cleared for every segment, the headers included, so no address into the released memory
        // stays behind.
        EXPECT_EQ(pMod->aSegments[i].MapAddress, 0u);
    }
    EXPECT_EQ(pOps->pfnUnmap(pMod), KLDR_ERR_NOT_MAPPED);
    // With the mapping gone the entry point can't be reached, so these calls are refused as they
    // were before the first mapping.
    EXPECT_EQ(pOps->pfnCallInit(pMod, 0x1111), KLDR_ERR_NOT_MAPPED);
    EXPECT_EQ(pOps->pfnCallTerm(pMod, 0x1111), KLDR_ERR_NOT_MAPPED);

    /* Mapped again and left mapped: destroying the module gives the mapping back. */
    ASSERT_EQ(pOps->pfnMap(pMod), 0);

    /* 32-bit code cannot run in this process. */
    KMod M32(Images::s_abDll32, "entry32.dll");
    ASSERT_EQ(M32.rc, 0);
    // Mapping and fixing up only handle the image as data, so they work for a 32-bit DLL too; it
    // is the call into its code that is refused.
    ASSERT_EQ(M32.ops()->pfnMap(M32.pMod), 0);
    EXPECT_EQ(M32.ops()->pfnFixupMapping(M32.pMod, NULL, NULL), 0);
    EXPECT_EQ(M32.ops()->pfnCallInit(M32.pMod, 0x1111), KLDR_ERR_CPU_ARCH_MISMATCH);
    EXPECT_EQ(M32.ops()->pfnUnmap(M32.pMod), 0);
}
