/*
 * Tests of the PE interpreter's open: the record it builds for real PE32 and
 * PE32+ images (compared with the headers read from the bytes), and one
 * byte-changed variant per rule of the file header, the optional header,
 * the data directories, the section table, the load configuration (both
 * widths, grown sizes, a Size field that differs from the directory, a
 * reader whose data changes between two reads) and the certificate table
 * (hand-made entries and the table osslsigncode writes), with the statuses,
 * the error texts and the effect of the open flags; reading by RVA straight
 * from the file; truncated and bit-flipped images give statuses.
 */
#include <gtest/gtest.h>

#include "pe-images.h"

#include <nelk/asm.h>
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>

#include "common/ldr/ldrPE.h"

#include <functional>
#include <string.h>

using namespace peimg;

namespace
{

// Edits the private copy of the image in place. The layout it gets was taken before the edit, so
// the offsets stay those of the intact image, even when the edit breaks a field from which offsets
// are derived.
typedef std::function<void(Bytes &ab, const Layout &L)> Mutator;

// One broken (or deliberately harmless) image: the edit, the status it must give without flags,
// and optionally the flags that must turn the same image into one that opens.
struct Variant
{
    const char     *pszWhat;
    Mutator         fnMutate;
    int             rc;         /**< with flags 0 */
    uint32_t        fFlagsOk;   /**< flags with which it opens (0: none tried) */
};

/** Opens a variant and returns the status; the message, when wanted. */
int openVariant(const Bytes &abBase, const Mutator &fnMutate, uint32_t fFlags, RTLDRARCH enmArch = RTLDRARCH_WHATEVER,
                std::string *pstrMsg = NULL)
{
    // Works on a copy because the base images are shared by all the tests; an edit made in place
    // would leak into every later variant.
    Bytes ab(abBase);
    // The temporary Layout is built before the mutator runs, so a variant that changes the section
    // count or the optional header size still gets the true positions.
    fnMutate(ab, Layout(ab));
    ErrInfo Err;
    int rc = openStatus(ab, fFlags, enmArch, Err.get());
    if (pstrMsg)
        *pstrMsg = Err.msg();
    return rc;
}

// Runs a table against one base image. A row with fFlagsOk 0 is opened only once, so it says
// nothing about what flags would do; tests that care about this open such a variant again by hand.
// EXPECT is used rather than ASSERT so that one failing row does not hide the rows after it, and
// pszWhat tells which row it was.
void runVariants(const Bytes &abBase, const Variant *paVariants, size_t cVariants)
{
    for (size_t i = 0; i < cVariants; i++)
    {
        const Variant &V = paVariants[i];
        EXPECT_EQ(openVariant(abBase, V.fnMutate, 0), V.rc) << V.pszWhat;
        if (V.fFlagsOk)
        {
            EXPECT_EQ(openVariant(abBase, V.fnMutate, V.fFlagsOk), VINF_SUCCESS) << V.pszWhat << " flags " << V.fFlagsOk;
        }
    }
}

/** Opens the bytes and keeps the handle. */
class OpenedImage
{
public:
    // Starts as NIL because the destructor closes the handle even when the open failed.
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int      rc;
    ErrInfo  Err;
    OpenedImage(const Bytes &ab, uint32_t fFlags = 0, RTLDRARCH enmArch = RTLDRARCH_WHATEVER)
    {
        // The status is kept instead of being asserted here, because some callers open images that
        // must fail. The handle and the error object are both constructed by the time this body
        // runs.
        rc = openBytes(ab, fFlags, enmArch, &hMod, Err.get());
    }
    // Closing must succeed in either case, so after a failed open this also checks that closing
    // the handle left behind is accepted. An instance must not be copied, as both copies would
    // close the same handle.
    ~OpenedImage() { EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS); }
    // The handle is the address of the interpreter's record, so a cast is enough. Look into the
    // record only after rc has been found successful; after a failed open there is none to look
    // at.
    PRTLDRMODPE pe() const { return (PRTLDRMODPE)hMod; }
};

// Offset of the flags within a section header. They are the last 4 bytes of the 40-byte entry: 36
// + 4 = 40.
const uint32_t kSectionCharacteristics = 36;

} /* anonymous namespace */


// Reads each expected value straight from the file's bytes through Layout and compares it with the
// field the open stored. A wrong offset in the interpreter for one width therefore shows up, as
// the loop covers both PE32+ and PE32 images.
TEST(LdrPe, RecordOfRealImages)
{
    // Has to come before anything touches the Images arrays, since the code after it uses their
    // contents without checking that they are filled.
    PEIMG_SKIP_IF_NO_IMAGES();
    const Bytes *apab[] = { &Images::s_abDll64, &Images::s_abDll32, &Images::s_abExe64 };
    for (const Bytes *pab : apab)
    {
        const Bytes &ab = *pab;
        Layout L(ab);
        OpenedImage Img(ab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        PRTLDRMODPE pPe = Img.pe();
        EXPECT_STREQ(pPe->Core.pOps->pszName, L.fPE32Plus ? "pe64" : "pe32");
        EXPECT_EQ(pPe->Core.pOps->uEndMarker, RTLDROPS_END_MARKER);
        // Opening only reads headers; no image bits are loaded at this point.
        EXPECT_EQ(pPe->pvBits, nullptr);
        EXPECT_EQ(pPe->offNtHdrs, L.offNt);
        // This is the end of the section table and not SizeOfHeaders, which is compared separately
        // as cbHeaders. With 10 sections the table takes 400 bytes after offSections.
        EXPECT_EQ(pPe->offEndOfHdrs, L.offSections + 40 * L.cSections);
        EXPECT_EQ(pPe->u16Machine, get16(ab, L.offFileHdr));
        EXPECT_EQ(pPe->fFile, get16(ab, L.offFileHdr + 18));
        EXPECT_EQ(pPe->cSections, L.cSections);
        // The section headers must be kept exactly as they stand in the file, with no field
        // adjusted on the way.
        EXPECT_EQ(memcmp(pPe->paSections, &ab[L.offSections], 40 * L.cSections), 0);
        EXPECT_EQ(pPe->uEntryPointRVA, get32(ab, L.optEntry()));
        // PE32+ has a 64-bit base at offset 24, read here as two little-endian halves: low
        // 0x80000000 and high 1 give 0x180000000. PE32 has a 32-bit base at offset 28, because
        // BaseOfData occupies offset 24 there.
        uint64_t const uImageBase = L.fPE32Plus ? get32(ab, L.offOptHdr + 24) | ((uint64_t)get32(ab, L.offOptHdr + 28) << 32)
                                                : get32(ab, L.offOptHdr + 28);
        EXPECT_EQ(pPe->uImageBase, uImageBase);
        // Guards the comparison above: two zeros would also be equal.
        EXPECT_NE(pPe->uImageBase, 0u);
        EXPECT_EQ(pPe->cbImage, get32(ab, L.optSizeOfImage()));
        EXPECT_EQ(pPe->cbHeaders, get32(ab, L.optSizeOfHeaders()));
        EXPECT_EQ(pPe->uTimestamp, get32(ab, L.offFileHdr + 4));
        // The open does not count the imports; it leaves this value in place of a real count.
        EXPECT_EQ(pPe->cImports, UINT32_MAX);
        EXPECT_EQ(pPe->fPE32Plus, L.fPE32Plus);
        // Directory indices used here and below: 0 export, 1 import, 4 certificates, 5 base
        // relocations, 6 debug. Each entry is a 4-byte address followed by a 4-byte size, hence
        // the + 4.
        EXPECT_EQ(pPe->ExportDir.VirtualAddress, get32(ab, L.dir(0)));
        EXPECT_EQ(pPe->ExportDir.Size, get32(ab, L.dir(0) + 4));
        EXPECT_EQ(pPe->ImportDir.VirtualAddress, get32(ab, L.dir(1)));
        EXPECT_EQ(pPe->RelocDir.VirtualAddress, get32(ab, L.dir(5)));
        EXPECT_EQ(pPe->DebugDir.VirtualAddress, get32(ab, L.dir(6)));
        // These images are not signed, so the certificate directory is empty and no signature
        // position may be recorded.
        EXPECT_EQ(pPe->SecurityDir.Size, 0u);
        EXPECT_EQ(pPe->offPkcs7SignedData, 0u);
        // Offset 70 serves both widths: the 4-byte BaseOfData and 4-byte ImageBase of PE32 take
        // the same 8 bytes as the ImageBase of PE32+, and the fields between them and this one
        // have equal sizes.
        EXPECT_EQ(pPe->fDllCharacteristics, get16(ab, L.offOptHdr + 70));
        EXPECT_EQ(RTLdrSize(Img.hMod), (size_t)get32(ab, L.optSizeOfImage()));
    }
}


TEST(LdrPe, FileHeaderRules)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // Offsets in the file header: 0 machine, 2 section count, 16 optional header size, 18
    // characteristics. The machine and the header size must agree. A PE32+ header is 112 + 16 * 8
    // = 240 bytes and a PE32 header 96 + 16 * 8 = 224, so x86 with 240 bytes fails just as AMD64
    // with 224 does. The last row sets bit 0 of the characteristics, the only fault here that a
    // flag can excuse.
    const Variant aVariants[] =
    {
        { "machine ARM",            [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr, 0x1c0); },         VERR_BAD_EXE_FORMAT, 0 },
        { "machine x86, 240 bytes", [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr, 0x14c); },         VERR_BAD_EXE_FORMAT, 0 },
        { "optional header 224",    [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr + 16, 224); },      VERR_BAD_EXE_FORMAT, 0 },
        { "no sections",            [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr + 2, 0); },         VERR_BAD_EXE_FORMAT, 0 },
        { "43 sections",            [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr + 2, 43); },        VERR_BAD_EXE_FORMAT, 0 },
        { "relocations stripped",   [](Bytes &ab, const Layout &L) { put16(ab, L.offFileHdr + 18, get16(ab, L.offFileHdr + 18) | 1); },
                                                                                                                VERR_BAD_EXE_FORMAT, RTLDROPEN_F_FOR_INSPECTION },
    };
    runVariants(Images::s_abDll64, aVariants, RT_ELEMENTS(aVariants));

    /* A DLL without base relocations opens with flag 1 or 2 and is of type 2; an executable of type 5. */
    Bytes ab(Images::s_abDll64);
    Layout L(ab);
    put16(ab, L.offFileHdr + 18, get16(ab, L.offFileHdr + 18) | 1);
    // runVariants only looks at the status. This loop keeps the handle open to see that the
    // missing relocations also change the reported type to a fixed one.
    for (uint32_t fFlags : { RTLDROPEN_F_FOR_DEBUG, RTLDROPEN_F_FOR_INSPECTION })
    {
        OpenedImage Img(ab, fFlags);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        EXPECT_EQ(RTLdrGetType(Img.hMod), RTLDRTYPE_SHARED_LIBRARY_FIXED);
    }
    Bytes abExe(Images::s_abExe64);
    Layout LE(abExe);
    put16(abExe, LE.offFileHdr + 18, get16(abExe, LE.offFileHdr + 18) | 1);
    OpenedImage Exe(abExe, RTLDROPEN_F_FOR_INSPECTION);
    ASSERT_EQ(Exe.rc, VINF_SUCCESS);
    EXPECT_EQ(RTLdrGetType(Exe.hMod), RTLDRTYPE_EXECUTABLE_FIXED);
}


TEST(LdrPe, ArchitectureRules)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // Leaves the image alone, so that in these calls the requested architecture and the flags
    // alone decide the result.
    Mutator const fnNone = [](Bytes &, const Layout &) {};
    std::string strMsg;
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNone, 0, RTLDRARCH_X86_32, &strMsg), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(strMsg, "Image is for 'AMD64', only accepting images for 'X86_32'.");
    EXPECT_EQ(openVariant(Images::s_abDll32, fnNone, 0, RTLDRARCH_AMD64, &strMsg), VERR_LDR_ARCH_MISMATCH);
    EXPECT_EQ(strMsg, "Image is for 'X86_32', only accepting images for 'AMD64'.");
    // The same mismatch that was refused above passes once any architecture is allowed.
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNone, RTLDROPEN_F_ANY_ARCH, RTLDRARCH_X86_32), VINF_SUCCESS);
    EXPECT_EQ(openVariant(Images::s_abDll32, fnNone, 0, RTLDRARCH_X86_32), VINF_SUCCESS);

    /* Foreign but without code: SizeOfCode first, then the sections. */
    Layout L(Images::s_abDll64);
    // Must not be zero: the first refusal below is the one that reports SizeOfCode, and with zero
    // that check would have nothing to object to.
    uint32_t const cbCode = get32(Images::s_abDll64, L.optSizeOfCode());
    ASSERT_NE(cbCode, 0u);
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNone, RTLDROPEN_F_FOREIGN_ARCH_NO_CODE, RTLDRARCH_X86_32, &strMsg),
              VERR_LDR_ARCH_MISMATCH);
    // Built at run time because the code size depends on the image. The %#x form gives the 0x
    // prefix, so a size of 4096 reads as (0x1000).
    char szExpect[160];
    snprintf(szExpect, sizeof(szExpect),
             "Image is for 'AMD64' and contains code (%#x), only accepting images for 'X86_32' with code.", cbCode);
    EXPECT_EQ(strMsg, szExpect);
    // Clears only the size field. The check then goes on to the section headers, which still carry
    // code or execute flags, and the image is refused a second time for that reason.
    Mutator const fnNoCodeSize = [](Bytes &ab, const Layout &L2) { put32(ab, L2.optSizeOfCode(), 0); };
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNoCodeSize, RTLDROPEN_F_FOREIGN_ARCH_NO_CODE, RTLDRARCH_X86_32, &strMsg),
              VERR_LDR_ARCH_MISMATCH);
    // The refusal based on section flags sets no text. openVariant assigns the string on each
    // call, so the message from the previous open cannot linger here.
    EXPECT_EQ(strMsg, "");
    // Removes every sign of code that is looked at: the size field, and in each section both the
    // content flag and the execute flag. Flags 0x60000020, for example, become 0x40000000. Leaving
    // either kind in place would keep the image refused.
    Mutator const fnNoCode = [](Bytes &ab, const Layout &L2)
    {
        put32(ab, L2.optSizeOfCode(), 0);
        for (unsigned i = 0; i < L2.cSections; i++)
            put32(ab, L2.section(i) + kSectionCharacteristics,
                  get32(ab, L2.section(i) + kSectionCharacteristics) & ~(IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE));
    };
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNoCode, RTLDROPEN_F_FOREIGN_ARCH_NO_CODE, RTLDRARCH_X86_32), VINF_SUCCESS);
    // Having no code is not enough by itself; without the flag the architecture must still match.
    EXPECT_EQ(openVariant(Images::s_abDll64, fnNoCode, 0, RTLDRARCH_X86_32), VERR_LDR_ARCH_MISMATCH);
}


TEST(LdrPe, OptionalHeaderRules)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // Each row breaks one rule of the 64-bit DLL, and several sit right at a limit. Addresses
    // equal to the image size are already outside, since the last valid one is a byte lower. For
    // an image of 0x6000 bytes with its exports at 0x5000, a directory size of 0x1000 ends exactly
    // at the image end and opens, while 0x1001 is refused. The reserve rows write 0, which falls
    // below the commit size that stays in the header.
    const Variant aVariants[] =
    {
        { "magic",                  [](Bytes &ab, const Layout &L) { put16(ab, L.offOptHdr, 0x10b); },          VERR_BAD_EXE_FORMAT, 0 },
        { "image size above 1 GiB", [](Bytes &ab, const Layout &L) { put32(ab, L.optSizeOfImage(), 0x40001000); }, VERR_BAD_EXE_FORMAT, 0 },
        { "image size tiny",        [](Bytes &ab, const Layout &L) { put32(ab, L.optSizeOfImage(), (uint32_t)L.offSections - 1); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "entry point at the end", [](Bytes &ab, const Layout &L) { put32(ab, L.optEntry(), get32(ab, L.optSizeOfImage())); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "base of code at the end", [](Bytes &ab, const Layout &L) { put32(ab, L.optBaseOfCode(), get32(ab, L.optSizeOfImage())); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "headers as big as the image", [](Bytes &ab, const Layout &L) { put32(ab, L.optSizeOfHeaders(), get32(ab, L.optSizeOfImage())); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "headers end before the section table", [](Bytes &ab, const Layout &L)
          { put32(ab, L.optSizeOfHeaders(), (uint32_t)(L.offSections + 40 * L.cSections - 1)); },           VERR_BAD_EXE_FORMAT, 0 },
        { "subsystem 0",            [](Bytes &ab, const Layout &L) { put16(ab, L.optSubsystem(), 0); },         VERR_BAD_EXE_FORMAT, 0 },
        { "stack reserve below commit", [](Bytes &ab, const Layout &L) { put64(ab, L.optStackReserve(), 0); },  VERR_BAD_EXE_FORMAT, 0 },
        { "heap reserve below commit", [](Bytes &ab, const Layout &L) { put64(ab, L.optStackReserve() + 16, 0); }, VERR_BAD_EXE_FORMAT, 0 },
        { "15 directories",         [](Bytes &ab, const Layout &L) { put32(ab, L.optNumberOfRvaAndSizes(), 15); }, VERR_BAD_EXE_FORMAT, 0 },
        { "reserved directory",     [](Bytes &ab, const Layout &L) { put32(ab, L.dir(15), 0x1000); put32(ab, L.dir(15) + 4, 8); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "global pointer",         [](Bytes &ab, const Layout &L) { put32(ab, L.dir(8), 0x1000); put32(ab, L.dir(8) + 4, 8); },
                                                                                                                VERR_LDRPE_GLOBALPTR, 0 },
        { "TLS",                    [](Bytes &ab, const Layout &L) { put32(ab, L.dir(9), 0x1000); put32(ab, L.dir(9) + 4, 0x28); },
                                                                                                                VERR_LDRPE_TLS, RTLDROPEN_F_FOR_INSPECTION },
        { "delay import",           [](Bytes &ab, const Layout &L) { put32(ab, L.dir(13), 0x1000); put32(ab, L.dir(13) + 4, 0x20); },
                                                                                                                VERR_LDRPE_DELAY_IMPORT, RTLDROPEN_F_FOR_DEBUG },
        { "COM descriptor",         [](Bytes &ab, const Layout &L) { put32(ab, L.dir(14), 0x1000); put32(ab, L.dir(14) + 4, 0x48); },
                                                                                                                VERR_LDRPE_COM_DESCRIPTOR, RTLDROPEN_F_FOR_INSPECTION },
        { "export beyond the image", [](Bytes &ab, const Layout &L) { put32(ab, L.dir(0), get32(ab, L.optSizeOfImage())); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "export too long",        [](Bytes &ab, const Layout &L) { put32(ab, L.dir(0) + 4, get32(ab, L.optSizeOfImage()) - get32(ab, L.dir(0)) + 1); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "export to the end",      [](Bytes &ab, const Layout &L) { put32(ab, L.dir(0) + 4, get32(ab, L.optSizeOfImage()) - get32(ab, L.dir(0))); },
                                                                                                                VINF_SUCCESS, 0 },
        { "certificate table of 8 bytes", [](Bytes &ab, const Layout &L) { put32(ab, L.dir(4), 0x200); put32(ab, L.dir(4) + 4, 8); },
                                                                                                                VERR_LDRPE_CERT_MALFORMED, 0 },
        { "certificate table of 4 MiB", [](Bytes &ab, const Layout &L) { put32(ab, L.dir(4), 0x200); put32(ab, L.dir(4) + 4, 0x400000); },
                                                                                                                VERR_LDRPE_CERT_MALFORMED, 0 },
        { "certificate table beyond the file", [](Bytes &ab, const Layout &L)
          { put32(ab, L.dir(4), (uint32_t)((ab.size() + 7) & ~(size_t)7)); put32(ab, L.dir(4) + 4, 16); },  VERR_BAD_EXE_FORMAT, RTLDROPEN_F_FOR_DEBUG },
    };
    // The row with a certificate table beyond the file rounds the file size up to a multiple of 8,
    // for example 0x2e01 to 0x2e08. Otherwise the table could be refused for its alignment, and
    // the row would no longer test its position.
    runVariants(Images::s_abDll64, aVariants, RT_ELEMENTS(aVariants));

    /* Never accepted, whatever the flags. */
    Mutator const fnGp = aVariants[12].fnMutate;
    // Passes all valid flags at once, so no combination is left that might excuse the directory.
    EXPECT_EQ(openVariant(Images::s_abDll64, fnGp, RTLDROPEN_F_VALID_MASK), VERR_LDRPE_GLOBALPTR);
    // Rows are picked by position: 11 is the reserved directory and, above, 12 the global pointer.
    // Inserting or removing a row before them shifts both indices.
    Mutator const fnReserved = aVariants[11].fnMutate;
    EXPECT_EQ(openVariant(Images::s_abDll64, fnReserved, RTLDROPEN_F_VALID_MASK), VERR_BAD_EXE_FORMAT);
    // 0x204 is 4 past a multiple of 8, while 16 bytes is an acceptable size, so the alignment is
    // what gets refused. Unlike a table beyond the file, this fault is not excused by the debug
    // flag.
    Mutator const fnOddCert = [](Bytes &ab, const Layout &L) { put32(ab, L.dir(4), 0x204); put32(ab, L.dir(4) + 4, 16); };
    EXPECT_EQ(openVariant(Images::s_abDll64, fnOddCert, 0), VERR_LDRPE_CERT_MALFORMED);
    EXPECT_EQ(openVariant(Images::s_abDll64, fnOddCert, RTLDROPEN_F_FOR_DEBUG), VERR_LDRPE_CERT_MALFORMED);
    /* An accepted TLS directory still has to lie inside the image. */
    Mutator const fnTlsOut = [](Bytes &ab, const Layout &L) { put32(ab, L.dir(9), get32(ab, L.optSizeOfImage())); put32(ab, L.dir(9) + 4, 8); };
    // Inspection lifts only the refusal of TLS as such. The status is therefore
    // VERR_BAD_EXE_FORMAT from the range check and no longer VERR_LDRPE_TLS.
    EXPECT_EQ(openVariant(Images::s_abDll64, fnTlsOut, RTLDROPEN_F_FOR_INSPECTION), VERR_BAD_EXE_FORMAT);

    /* The PE32 layout's own offsets (the header is widened before these checks). */
    const Variant aVariants32[] =
    {
        { "PE32 magic",             [](Bytes &ab, const Layout &L) { put16(ab, L.offOptHdr, 0x20b); },          VERR_BAD_EXE_FORMAT, 0 },
        { "PE32 stack reserve",     [](Bytes &ab, const Layout &L) { put32(ab, L.offOptHdr + 72, 0); },         VERR_BAD_EXE_FORMAT, 0 },
        { "PE32 heap reserve",      [](Bytes &ab, const Layout &L) { put32(ab, L.offOptHdr + 80, 0); },         VERR_BAD_EXE_FORMAT, 0 },
        { "PE32 16 directories",    [](Bytes &ab, const Layout &L) { put32(ab, L.offOptHdr + 92, 17); },        VERR_BAD_EXE_FORMAT, 0 },
        { "PE32 TLS",               [](Bytes &ab, const Layout &L) { put32(ab, L.dir(9), 0x1000); put32(ab, L.dir(9) + 4, 0x18); },
                                                                                                                VERR_LDRPE_TLS, RTLDROPEN_F_FOR_DEBUG },
    };
    // In PE32 the stack and heap sizes are 4 bytes each: stack reserve at 72, its commit at 76,
    // heap reserve at 80. That is why these rows write 32 bits where the 64-bit table writes 64.
    // The directory count at 92 is set to 17, above the required 16; the 64-bit table tries 15,
    // below it.
    runVariants(Images::s_abDll32, aVariants32, RT_ELEMENTS(aVariants32));
}


TEST(LdrPe, SectionRules)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Layout L0(Images::s_abDll64);
    // With at least three sections, indices 0, 1 and the last one are different headers, so a row
    // that edits the last section never touches one that another edit in this table relies on as
    // its neighbour.
    ASSERT_GE(L0.cSections, 3u);
    // Offsets within a section header: 8 virtual size, 12 virtual address, 16 raw size, 20 raw
    // data position, 36 flags. Rows that expect success mark where a check must stop, next to the
    // rows that show it refusing.
    const Variant aVariants[] =
    {
        { "debug-only flag 0x8000", [](Bytes &ab, const Layout &L) { put32(ab, L.section(1) + 36, get32(ab, L.section(1) + 36) | 0x8000); },
                                                                                                                VERR_BAD_EXE_FORMAT, RTLDROPEN_F_FOR_DEBUG },
        { "debug-only flag 0x80000", [](Bytes &ab, const Layout &L) { put32(ab, L.section(0) + 36, get32(ab, L.section(0) + 36) | 0x80000); },
                                                                                                                VERR_BAD_EXE_FORMAT, RTLDROPEN_F_FOR_DEBUG },
        { "address not aligned",    [](Bytes &ab, const Layout &L) { put32(ab, L.section(1) + 12, get32(ab, L.section(1) + 12) + 0x10); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "address inside the previous section", [](Bytes &ab, const Layout &L) { put32(ab, L.section(1) + 12, get32(ab, L.section(0) + 12)); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "address inside the headers", [](Bytes &ab, const Layout &L) { put32(ab, L.section(0) + 12, 0); },   VERR_BAD_EXE_FORMAT, 0 },
        { "address beyond the image", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(L.cSections - 1) + 12, get32(ab, L.optSizeOfImage()) + 0x1000); },            VERR_BAD_EXE_FORMAT, 0 },
        { "not loaded: address unchecked", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(L.cSections - 1) + 36, get32(ab, L.section(L.cSections - 1) + 36) | IMAGE_SCN_TYPE_NOLOAD);
            // The same address is refused in the row before; only the flag set just above makes it
            // acceptable here.
            put32(ab, L.section(L.cSections - 1) + 12, get32(ab, L.optSizeOfImage()) + 0x1000); },            VINF_SUCCESS, 0 },
        { "empty section: address unchecked", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(L.cSections - 1) + 8, 0); put32(ab, L.section(L.cSections - 1) + 12, 0x123); }, VINF_SUCCESS, 0 },
        { "end of a section not loaded wraps past 4 GiB", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(0) + 36, get32(ab, L.section(0) + 36) | IMAGE_SCN_TYPE_NOLOAD);
            // 0xfffff000 + 0x2000 is 0x100001000, which cut to 32 bits would be a harmless-looking
            // 0x1000. The flag switches off the address checks but not this one on the end.
            put32(ab, L.section(0) + 12, 0xfffff000); put32(ab, L.section(0) + 8, 0x2000); },              VERR_BAD_EXE_FORMAT, 0 },
        { "raw data beyond the file", [](Bytes &ab, const Layout &L) { put32(ab, L.section(0) + 20, (uint32_t)ab.size() + 0x200); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "raw size beyond the file", [](Bytes &ab, const Layout &L) { put32(ab, L.section(0) + 16, (uint32_t)ab.size() + 1); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "raw data end beyond the file", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(L.cSections - 1) + 16, (uint32_t)ab.size() - get32(ab, L.section(L.cSections - 1) + 20) + 0x200); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "raw data to the end of the file", [](Bytes &ab, const Layout &L)
          { put32(ab, L.section(L.cSections - 1) + 16, (uint32_t)ab.size() - get32(ab, L.section(L.cSections - 1) + 20)); },
                                                                                                                VINF_SUCCESS, 0 },
        { "raw data not aligned",   [](Bytes &ab, const Layout &L) { put32(ab, L.section(0) + 20, get32(ab, L.section(0) + 20) + 4); },
                                                                                                                VERR_BAD_EXE_FORMAT, 0 },
        { "section alignment 0",    [](Bytes &ab, const Layout &L) { put32(ab, L.optSectionAlign(), 0); },     VERR_BAD_EXE_FORMAT, 0 },
        { "file alignment 0",       [](Bytes &ab, const Layout &L) { put32(ab, L.optFileAlign(), 0); },        VERR_BAD_EXE_FORMAT, 0 },
        { "section alignment 0x10000", [](Bytes &ab, const Layout &L) { put32(ab, L.optSectionAlign(), 0x10000); }, VERR_BAD_EXE_FORMAT, 0 },
        { "file alignment 3",       [](Bytes &ab, const Layout &L) { put32(ab, L.optFileAlign(), 3); },        VERR_BAD_EXE_FORMAT, 0 },
    };
    // The two rows on the raw data's end differ by 0x200 bytes. In a file of 0x3000 bytes whose
    // last section starts at 0x2e00, a raw size of 0x200 ends exactly at the file's end and opens,
    // while 0x400 goes past it and fails.
    runVariants(Images::s_abDll64, aVariants, RT_ELEMENTS(aVariants));
}


TEST(LdrPe, RawDataEndIsNotCutTo32Bits)
{
    /* A file of 3.75 GiB (a reader serving the DLL's bytes, zeros behind them): the last section's raw data
       at 0xf0000000 for 0x20000000 bytes end 4 GiB past the file, though the end cut to 32 bits lies within. */
    PEIMG_SKIP_IF_NO_IMAGES();
    // The file is 0xf0001000 bytes long. The first case ends at 0xf0000000 + 0x20000000 =
    // 0x110000000, which in 32 bits would be 0x10000000 and seem to fit. The second ends at
    // 0xe0000000 + 0x10001000 = 0xf0001000, exactly the file size, and must still open.
    struct Case { uint32_t offRaw, cbRaw; int rc; } const aCases[] =
    {
        { 0xf0000000, 0x20000000, VERR_BAD_EXE_FORMAT },
        { 0xe0000000, 0x10001000, VINF_SUCCESS },       /* up to the end of the file */
    };
    for (const Case &C : aCases)
    {
        // Allocated on the heap because the free callback given to the open deletes it. The test
        // itself does not delete it, whether the open succeeds or fails.
        Bytes *pab = new Bytes(Images::s_abDll64);
        Layout const L(*pab);
        // Both positions used are multiples of 0x1000, so the raw data alignment rule does not
        // interfere with the rule being tested.
        put32(*pab, L.section(L.cSections - 1) + 20, C.offRaw);
        put32(*pab, L.section(L.cSections - 1) + 16, C.cbRaw);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        int rc = RTLdrOpenInMemory("big", 0, RTLDRARCH_WHATEVER, UINT32_C(0xf0001000),
                                   [](void *pvBuf, size_t cb, size_t off, void *pvUser) -> int
                                   {
                                       const Bytes &ab = *(const Bytes *)pvUser;
                                       // Zeroes the whole buffer first and then lays the real
                                       // bytes over its start. A read of 0x40 bytes beginning 0x10
                                       // before the end of the DLL gets 0x10 real bytes and 0x30
                                       // zeros.
                                       memset(pvBuf, 0, cb);
                                       // Needed before the subtraction below: with an offset past
                                       // the real bytes, the unsigned difference would wrap to a
                                       // huge count.
                                       if (off < ab.size())
                                           memcpy(pvBuf, &ab[off], RT_MIN(cb, ab.size() - off));
                                       return VINF_SUCCESS;
                                   },
                                   [](void *pvUser) { delete (Bytes *)pvUser; }, pab, &hMod);
        EXPECT_EQ(rc, C.rc) << C.offRaw;
        // Only a successful open hands out a module that has to be closed.
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
        }
    }
}


TEST(LdrPe, LoadConfig64)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    const Bytes &abBase = Images::s_abDll64;
    struct Case
    {
        // The size given in the data directory, as opposed to the one the block states about
        // itself.
        uint32_t    cbDir;
        // The block's own first field. It may differ from the directory's size, and the rows show
        // that it decides how many bytes are judged.
        uint32_t    cbSizeField;
        uint32_t    offNonZero;     /**< a byte set in the block (0: none) */
        int         rc;
        const char *pszMsg;         /**< NULL: not compared */
    } const aCases[] =
    {
        { 192, 192, 0,   VINF_SUCCESS, "" },
        { 160, 160, 0,   VINF_SUCCESS, "" },
        { 148, 148, 0,   VINF_SUCCESS, "" },
        { 112, 112, 0,   VINF_SUCCESS, "" },
        { 256, 256, 0,   VINF_SUCCESS, "" },
        { 768, 768, 0,   VINF_SUCCESS, "" },
        { 192, 160, 0,   VINF_SUCCESS, "" },
        { 192, 112, 150, VINF_SUCCESS, "" },                /* only the Size field's bytes are judged */
        { 256, 256, 200, VERR_LDRPE_LOAD_CONFIG_SIZE, "Grown load config (192 to 256 bytes) includes non-zero bytes: " },
        { 100, 100, 0,   VERR_LDRPE_LOAD_CONFIG_SIZE,
          "Unexpected load config dir size of 100 bytes; supported sized: 192, 160, 148, 112, or 112" },
        { 769, 769, 0,   VERR_LDRPE_LOAD_CONFIG_SIZE, NULL },
        { 64,  64,  0,   VERR_LDRPE_LOAD_CONFIG_SIZE, NULL },
        { 192, 100, 0,   VERR_LDRPE_LOAD_CONFIG_SIZE,
          "Unexpected load config header size of 100 bytes (dir 192); supported sized: 192, 160, 148, 112, or 112" },
        { 192, 0,   0,   VERR_LDRPE_LOAD_CONFIG_SIZE, NULL },
        { 192, 320, 300, VERR_LDRPE_LOAD_CONFIG_SIZE, "Grown load config (192 to 320 bytes, dir 192) includes non-zero bytes: " },
        { 192, 320, 0,   VINF_SUCCESS, "" },
    };
    // Sizes 192, 160, 148 and 112 are known layouts. A larger block, up to 768 bytes, is accepted
    // as a later layout if everything past byte 192 is zero, so 256 passes when clear and fails
    // with byte 200 set. The Size field is held to the same rules: with a directory of 192 and a
    // field of 320, the bytes up to 320 are examined, which is how byte 300 is found.
    for (const Case &C : aCases)
    {
        Bytes ab(abBase);
        // Returns the block's file offset, so offsets within the load configuration can be added
        // to it directly.
        size_t const offBlock = setLoadCfg(ab, C.cbDir, C.cbSizeField);
        // Zero can stand for no byte, because offset 0 belongs to the Size field and would not be
        // set this way.
        if (C.offNonZero)
            ab[offBlock + C.offNonZero] = 0x5a;
        ErrInfo Err;
        EXPECT_EQ(openStatus(ab, 0, RTLDRARCH_WHATEVER, Err.get()), C.rc) << C.cbDir << "/" << C.cbSizeField;
        if (C.pszMsg)
        {
            // Compares only as many characters as the expected text has, as the messages about
            // grown blocks go on with a long dump of the bytes. The exact form of that dump is
            // checked once, after the loop.
            EXPECT_EQ(Err.msg().substr(0, strlen(C.pszMsg)), C.pszMsg) << C.cbDir << "/" << C.cbSizeField;
        }
    }

    /* The grown bytes are shown in hexadecimal. */
    Bytes ab(abBase);
    // 200 - 192 leaves 8 bytes beyond the known layout. Byte 199 is the last of them, so the dump
    // shows seven zeros and then the value set.
    size_t const offBlock = setLoadCfg(ab, 200, 200);
    ab[offBlock + 199] = 0xab;
    ErrInfo Err;
    EXPECT_EQ(openStatus(ab, 0, RTLDRARCH_WHATEVER, Err.get()), VERR_LDRPE_LOAD_CONFIG_SIZE);
    EXPECT_EQ(Err.msg(), "Grown load config (192 to 200 bytes) includes non-zero bytes: 00 00 00 00 00 00 00 ab");
}


TEST(LdrPe, LoadConfigFields)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    struct Case
    {
        const Bytes *pab;
        uint32_t    cbDir;
        // Counted in the layout of the image's own width, so the same field has different offsets
        // in the PE32 and PE32+ rows.
        uint32_t    offField;
        uint32_t    cbField;
        int         rc;
        const char *pszMsg;
    } const aCases[] =
    {
        /* PE32+ offsets. */
        { &Images::s_abDll64, 192, 40,  8, VERR_LDRPE_LOCK_PREFIX_TABLE, "Lock prefix table not supported: 1122" },
        { &Images::s_abDll64, 192, 32,  8, VINF_SUCCESS,                 "" },     /* DeCommitTotalFreeThreshold */
        { &Images::s_abDll64, 192, 80,  8, VERR_BAD_EXE_FORMAT,          "Load config EditList=1122 is not supported" },
        { &Images::s_abDll64, 192, 112, 8, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 1122,0,0,0,0,0,0,0,0!" },
        { &Images::s_abDll64, 192, 144, 4, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,0,0,0,1122,0,0,0,0!" },
        { &Images::s_abDll64, 192, 184, 8, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,0,0,0,0,0,0,0,1122!" },
        { &Images::s_abDll64, 148, 184, 8, VINF_SUCCESS,                 "" },     /* beyond the size read */
        { &Images::s_abDll64, 192, 88,  8, VINF_SUCCESS,                 "" },     /* the security cookie */
        /* PE32 offsets, widened. */
        { &Images::s_abDll32, 120, 32,  4, VERR_LDRPE_LOCK_PREFIX_TABLE, "Lock prefix table not supported: 1122" },
        { &Images::s_abDll32, 120, 56,  4, VERR_BAD_EXE_FORMAT,          "Load config EditList=1122 is not supported" },
        { &Images::s_abDll32, 120, 76,  4, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,1122,0,0,0,0,0,0,0!" },
        { &Images::s_abDll32, 120, 88,  4, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,0,0,0,1122,0,0,0,0!" },
        { &Images::s_abDll32, 120, 104, 4, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,0,0,0,0,1122,0,0,0!" },
        { &Images::s_abDll32, 120, 116, 4, VERR_LDRPE_GUARD_CF_STUFF,    "Guard bits in load config: 0,0,0,0,0,0,0,0,1122!" },
        { &Images::s_abDll32, 72,  64,  4, VINF_SUCCESS,                 "" },     /* SEHandlerTable */
    };
    // The place of 1122 in the guard message tells which field was picked up. Offset 144 in PE32+
    // and offset 88 in PE32 both appear in the fifth place, which shows that the 32-bit block is
    // widened field by field to the right position. In the row with a 148-byte block, the value at
    // 184 lies outside the block and must go unnoticed.
    for (const Case &C : aCases)
    {
        Bytes ab(*C.pab);
        size_t const offBlock = setLoadCfg(ab, C.cbDir, C.cbDir);
        // Writes 4 bytes, which in an 8-byte field is the low half; the message prints the whole
        // field as 1122, so the high half has to be zero.
        put32(ab, offBlock + C.offField, 0x1122);
        ErrInfo Err;
        EXPECT_EQ(openStatus(ab, 0, RTLDRARCH_WHATEVER, Err.get()), C.rc) << C.cbDir << "/" << C.offField;
        EXPECT_EQ(Err.msg(), C.pszMsg) << C.cbDir << "/" << C.offField;
        /* Images opened to be examined carry them. */
        EXPECT_EQ(openStatus(ab, RTLDROPEN_F_FOR_INSPECTION), VINF_SUCCESS) << C.cbDir << "/" << C.offField;
        EXPECT_EQ(openStatus(ab, RTLDROPEN_F_FOR_DEBUG), VINF_SUCCESS) << C.cbDir << "/" << C.offField;
    }
}


TEST(LdrPe, LoadConfig32Sizes)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // This layout knows the sizes 120, 104, 92, 72 and 64. 112 falls between two of them and is
    // refused, while 192 counts as 120 bytes plus 72 zero bytes. A Size field of 0 is tolerated
    // only with a directory of 64; with 72 it is an error.
    struct Case { uint32_t cbDir; uint32_t cbSizeField; int rc; } const aCases[] =
    {
        { 64,  0,   VINF_SUCCESS },         /* the old layout without a Size field */
        { 64,  64,  VINF_SUCCESS },
        { 72,  72,  VINF_SUCCESS },
        { 92,  92,  VINF_SUCCESS },
        { 104, 104, VINF_SUCCESS },
        { 120, 120, VINF_SUCCESS },
        { 120, 64,  VINF_SUCCESS },
        { 72,  0,   VERR_LDRPE_LOAD_CONFIG_SIZE },
        { 112, 112, VERR_LDRPE_LOAD_CONFIG_SIZE },
        { 192, 192, VINF_SUCCESS },         /* grown for this layout */
    };
    for (const Case &C : aCases)
    {
        Bytes ab(Images::s_abDll32);
        // The block's offset is not needed, as no byte inside the block is changed afterwards.
        setLoadCfg(ab, C.cbDir, C.cbSizeField);
        EXPECT_EQ(openStatus(ab), C.rc) << C.cbDir << "/" << C.cbSizeField;
    }
    Bytes ab(Images::s_abDll32);
    // 100 bytes is refused for both widths, but the text must list the sizes of the 32-bit layout.
    setLoadCfg(ab, 100, 100);
    ErrInfo Err;
    EXPECT_EQ(openStatus(ab, 0, RTLDRARCH_WHATEVER, Err.get()), VERR_LDRPE_LOAD_CONFIG_SIZE);
    EXPECT_EQ(Err.msg(), "Unexpected load config dir size of 100 bytes; supported sized: 120, 104, 92, 72, or 64");
}


namespace
{

/** A reader whose load configuration's Size field changes after the first read of it. */
struct ChangingImage
{
    Bytes       ab;
    // Position in the file. It equals the start of the block, because Size is the first field.
    size_t      offSizeField;
    // Counts the reads that cover all 4 bytes of the field. It triggers the change, and the test
    // uses it at the end to check how often the field was fetched.
    unsigned    cReadsOfField;
};

// The copy is made before the change, so the first read still delivers the old value and only
// later reads see the new one.
DECLCALLBACK(int) changingRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    ChangingImage *pImg = (ChangingImage *)pvUser;
    memcpy(pvBuf, &pImg->ab[off], cb);
    // The counter is incremented last in the condition, so reads elsewhere in the file do not
    // count. The change happens once, when the counter reaches 1; later reads of the field only
    // add to the count.
    if (off <= pImg->offSizeField && off + cb >= pImg->offSizeField + 4 && ++pImg->cReadsOfField == 1)
        put32(pImg->ab, pImg->offSizeField, 148);
    return VINF_SUCCESS;
}

// Nothing to free: the ChangingImage lives on the test's stack.
DECLCALLBACK(void) changingFree(void *) {}

} /* anonymous namespace */


// The open fetches Size to learn how much to read, then reads the block, which contains Size
// again. If the two differ, the length already chosen no longer fits the data, and the image must
// be refused even though 160 and 148 are both known sizes.
TEST(LdrPe, LoadConfigChangingUnderneath)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    ChangingImage Img;
    Img.ab = Images::s_abDll64;
    // The directory says 192 and the field 160; changingRead turns the field into 148 after its
    // first read, which gives the two numbers in the expected message.
    Img.offSizeField = setLoadCfg(Img.ab, 192, 160);
    Img.cReadsOfField = 0;
    PRTLDRREADER pReader = NULL;
    ASSERT_EQ(rtldrMemCreate(&pReader, "changing", Img.ab.size(), changingRead, changingFree, &Img), VINF_SUCCESS);
    ErrInfo Err;
    RTLDRMOD hMod = NIL_RTLDRMOD;
    EXPECT_EQ(RTLdrOpenWithReader(pReader, 0, RTLDRARCH_AMD64, &hMod, Err.get()), VERR_LDRPE_LOAD_CONFIG_SIZE);
    EXPECT_EQ(Err.msg(), "Data changed while reading! (148 vs 160)\n");
    // Exactly two fetches: one for the size alone and one as part of the block. An extra read
    // would mean that another value could go uncompared.
    EXPECT_EQ(Img.cReadsOfField, 2u);
    // After the failed open the reader still belongs to the caller, so the test destroys it.
    EXPECT_EQ(pReader->pfnDestroy(pReader), VINF_SUCCESS);
}


TEST(LdrPe, CertificateTable)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    struct Case
    {
        const char             *pszWhat;
        // Each entry is given as length, revision and type. The length includes the entry's 8-byte
        // header.
        std::vector<CertEntry>  aEntries;
        int                     rc;
        const char             *pszMsg;
        int                     iSigEntry;  /**< the entry recorded as the signature, -1 none */
    } const aCases[] =
    {
        { "one PKCS #7 entry",        { { 0x40, 0x200, 2 } },                       VINF_SUCCESS, "", 0 },
        { "X.509 then PKCS #7",       { { 0x20, 0x100, 1 }, { 0x31, 0x200, 2 } },  VINF_SUCCESS, "", 1 },
        { "two PKCS #7 entries",      { { 0x18, 0x200, 2 }, { 0x20, 0x200, 2 } },   VINF_SUCCESS, "", 0 },
        { "other accepted types",     { { 0x10, 0x200, 0xef0 }, { 0x10, 0x100, 0xef1 } }, VINF_SUCCESS, "", -1 },
        { "length 12",                { { 12, 0x200, 2 } },                         VERR_LDRPE_CERT_MALFORMED,
          "Cert at 0x0 LB 0x10: Bad header length value: 0xc", -1 },
        { "length beyond the table",  { { 0x20, 0x200, 2 }, { 0x10, 0x200, 2 } },   VERR_LDRPE_CERT_MALFORMED, NULL, -1 },
        { "revision 0x150",           { { 0x10, 0x150, 2 } },                       VERR_LDRPE_CERT_MALFORMED,
          "Cert at 0x0 LB 0x10: Malformed revision: 0x150", -1 },
        { "revision 0x300",           { { 0x10, 0x300, 2 } },                       VERR_LDRPE_CERT_UNSUPPORTED,
          "Cert at 0x0 LB 0x10: Unsupported revision: 0x300", -1 },
        { "type 0",                   { { 0x10, 0x200, 2 }, { 0x10, 0x200, 0 } },   VERR_LDRPE_CERT_MALFORMED,
          "Cert at 0x10 LB 0x20: Malformed certificate type: 0x0", -1 },
        { "type 3",                   { { 0x10, 0x200, 3 } },                       VERR_LDRPE_CERT_UNSUPPORTED,
          "Cert at 0x0 LB 0x10: Unsupported certificate type: 0x3", -1 },
    };
    // In the expected texts, the first number is the entry's offset within the table and LB is the
    // size of the whole table. The bad second entry of type 0 is therefore reported at 0x10 in a
    // table of 0x20 bytes.
    for (const Case &C : aCases)
    {
        Bytes ab(Images::s_abDll64);
        size_t const offTable = appendCertTable(ab, C.aEntries);
        // Changes the first length from 0x20 to 0x28. The walk then looks for the next header at
        // 0x28, which is 8 bytes inside the second entry.
        if (!strcmp(C.pszWhat, "length beyond the table"))
            put32(ab, offTable, 0x28);
        ErrInfo Err;
        {
            OpenedImage Img(ab);
            EXPECT_EQ(Img.rc, C.rc) << C.pszWhat;
            if (C.pszMsg)
            {
                EXPECT_EQ(Img.Err.msg(), C.pszMsg) << C.pszWhat;
            }
            if (RT_SUCCESS(Img.rc))
            {
                // Recomputes where the signature entry starts by stepping over the entries before
                // it. Each one takes its length rounded up to 8, so a length of 0x31 would occupy
                // 0x38 bytes. For index 0 or -1 the loop does not run.
                size_t offEntry = offTable;
                for (int i = 0; i < C.iSigEntry; i++)
                    offEntry += (C.aEntries[i].cbLength + 7) & ~7U;
                // The signature begins behind the 8-byte entry header. When there are two PKCS #7
                // entries, the first is the one recorded.
                EXPECT_EQ(Img.pe()->offPkcs7SignedData, C.iSigEntry >= 0 ? offEntry + 8 : 0) << C.pszWhat;
                // Uses the stated length without rounding: 0x31 gives 0x29 bytes of signature,
                // leaving out the padding.
                EXPECT_EQ(Img.pe()->cbPkcs7SignedData, C.iSigEntry >= 0 ? C.aEntries[C.iSigEntry].cbLength - 8 : 0)
                    << C.pszWhat;
                EXPECT_EQ(Img.pe()->SecurityDir.VirtualAddress, offTable);
            }
        }
        /* Images opened for their debug information ignore the table's faults, keeping the text. */
        OpenedImage Dbg(ab, RTLDROPEN_F_FOR_DEBUG);
        EXPECT_EQ(Dbg.rc, VINF_SUCCESS) << C.pszWhat;
        if (C.pszMsg)
        {
            EXPECT_EQ(Dbg.Err.msg(), C.pszMsg) << C.pszWhat;
        }
    }

    /* A table whose last bytes cannot hold an entry header. */
    Bytes ab(Images::s_abDll64);
    size_t const offTable = appendCertTable(ab, { { 0x10, 0x200, 2 } });
    // Adds bytes that are present in the file but not in the table, so reading a header at 0x10
    // gets 0xffffffff as its length.
    ab.resize(ab.size() + 8, 0xff);
    Layout L(ab);
    // The table now has 0x14 bytes, of which the first entry uses 0x10. The 4 that remain are
    // fewer than the 8 bytes of an entry header.
    put32(ab, L.dir(4) + 4, 0x14);
    ErrInfo Err;
    EXPECT_EQ(openStatus(ab, 0, RTLDRARCH_WHATEVER, Err.get()), VERR_LDRPE_CERT_MALFORMED);
    EXPECT_EQ(Err.msg(), "Cert at 0x10 LB 0x14: Bad header length value: 0xffffffff");
    (void)offTable;
}


TEST(LdrPe, SignedByOsslsigncode)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    std::string const strDir = Images::s_strDir;
    // Steps are joined with &&, so a failure anywhere gives a non-zero result and the test is
    // skipped. The unsigned DLLs must already lie in that directory, and everything created stays
    // there as well.
    std::string const strCmd =
        "cd '" + strDir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=ldr-test"
        " -days 2 >/dev/null 2>&1 && osslsigncode sign -certs c.pem -key k.pem -in d64.dll -out s64.dll >/dev/null 2>&1"
        " && osslsigncode sign -certs c.pem -key k.pem -in d32.dll -out s32.dll >/dev/null 2>&1";
    if (system(strCmd.c_str()) != 0)
        GTEST_SKIP() << "openssl and osslsigncode are needed for signed images";
    for (const char *pszName : { "s64.dll", "s32.dll" })
    {
        Bytes const ab = readFile(Images::path(pszName));
        Layout L(ab);
        // For certificates the directory holds a file offset and not an RVA, so it can index the
        // bytes directly.
        uint32_t const offTable = get32(ab, L.dir(4));
        uint32_t const cbTable  = get32(ab, L.dir(4) + 4);
        // Makes sure the tool really added a table; otherwise the checks below would read a header
        // at offset 0.
        ASSERT_NE(cbTable, 0u);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        // Opens the file from disk by its path, where most of the other tests serve the image from
        // memory.
        ASSERT_EQ(RTLdrOpen(Images::path(pszName).c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS) << pszName;
        PRTLDRMODPE pPe = (PRTLDRMODPE)hMod;
        EXPECT_EQ(pPe->offPkcs7SignedData, offTable + 8);
        // The entry's length field counts its own 8-byte header, which is not part of the
        // signature.
        EXPECT_EQ(pPe->cbPkcs7SignedData, get32(ab, offTable) - 8);
        EXPECT_LE(pPe->offPkcs7SignedData + pPe->cbPkcs7SignedData, ab.size());
        EXPECT_EQ(ab[pPe->offPkcs7SignedData], 0x30);   /* a DER SEQUENCE */
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


TEST(LdrPe, ReadFileByRva)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    const Bytes &ab = Images::s_abDll64;
    Layout L(ab);
    OpenedImage Img(ab);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = Img.pe();
    IMAGE_SECTION_HEADER const *paSh = pPe->paSections;

    /* From the headers into the gap below the first section. */
    uint8_t abBuf[0x2000];
    // The filler is not zero, so the zeros expected in gaps must have been written by the read and
    // cannot be left over from before.
    memset(abBuf, 0xcc, sizeof(abBuf));
    uint32_t const cbHdrs = pPe->cbHeaders;
    // Asks for 0x10 bytes more than the headers hold. These lie below the first section and have
    // no bytes in the file that belong to them, so they must come back as zeros instead of
    // whatever follows in the file.
    ASSERT_EQ(rtldrPeReadFileByRva(pPe, abBuf, cbHdrs + 0x10, 0), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abBuf, ab.data(), cbHdrs), 0);
    EXPECT_EQ(ASMMemFirstNonZero(&abBuf[cbHdrs], 0x10), nullptr);

    /* Across the end of a section into the gap and the next section. */
    uint32_t const uEnd0 = paSh[0].VirtualAddress + paSh[0].Misc.VirtualSize;
    memset(abBuf, 0xcc, sizeof(abBuf));
    // Covers the last 8 bytes of section 0, the gap, and 0x20 bytes of section 1. If section 0
    // ends at 0x2234 and section 1 starts at 0x3000, the gap is 0xdcc and the span 0xdf4.
    uint32_t const cbSpan = paSh[1].VirtualAddress - uEnd0 + 0x20 + 8;
    ASSERT_EQ(rtldrPeReadFileByRva(pPe, abBuf, cbSpan, uEnd0 - 8), VINF_SUCCESS);
    // Locates the tail in the file from the raw data position plus the virtual size, which holds
    // as long as the section's virtual size is not larger than its raw data.
    EXPECT_EQ(memcmp(abBuf, &ab[paSh[0].PointerToRawData + paSh[0].Misc.VirtualSize - 8], 8), 0);
    EXPECT_EQ(ASMMemFirstNonZero(&abBuf[8], paSh[1].VirtualAddress - uEnd0), nullptr);
    EXPECT_EQ(memcmp(&abBuf[8 + paSh[1].VirtualAddress - uEnd0], &ab[paSh[1].PointerToRawData], 0x20), 0);

    /* Up to the end of the image, and beyond it. */
    EXPECT_EQ(rtldrPeReadFileByRva(pPe, abBuf, 16, pPe->cbImage - 16), VINF_SUCCESS);
    // The read starts inside the image but would end 8 bytes past it. It is refused as a whole and
    // not shortened.
    EXPECT_EQ(rtldrPeReadFileByRva(pPe, abBuf, 16, pPe->cbImage - 8), VERR_INTERNAL_ERROR);
    EXPECT_EQ(rtldrPeReadFileByRva(pPe, abBuf, 16, pPe->cbImage), VERR_INTERNAL_ERROR);
}


TEST(LdrPe, MachineNames)
{
    // Needs no images, so there is no skip. Machine 0 has a name of its own, while a value outside
    // the list, 0x1234 here, gives the fallback text.
    struct Case { uint16_t uMachine; const char *pszName; } const aCases[] =
    {
        { 0, "UNKNOWN" }, { 0x14c, "X86_32" }, { 0x166, "R4000" }, { 0x169, "WCEMIPSV2" }, { 0x1a2, "SH3" },
        { 0x1a3, "SH3DSP" }, { 0x1a6, "SH4" }, { 0x1a8, "SH5" }, { 0x1c0, "ARM" }, { 0x1c2, "THUMB" },
        { 0x1c4, "ARMNT" }, { 0x1d3, "AM33" }, { 0x1f0, "POWERPC" }, { 0x1f1, "POWERPCFP" }, { 0x200, "IA64" },
        { 0x266, "MIPS16" }, { 0x366, "MIPSFPU" }, { 0x466, "MIPSFPU16" }, { 0xebc, "EBC" }, { 0x8664, "AMD64" },
        { 0x9041, "M32R" }, { 0xaa64, "ARM64" }, { 0x1234, "UnknownMachine" },
    };
    for (const Case &C : aCases)
        EXPECT_STREQ(rtldrPeMachineName(C.uMachine), C.pszName);
}


TEST(LdrPe, TruncatedAndFlippedImages)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    /* Every cut of the headers fails with a status; nothing opens short of the whole file's sections. */
    const Bytes &abBase = Images::s_abDll64;
    Layout L(abBase);
    size_t const cbHdrs = L.offSections + 40 * L.cSections;
    // Goes 8 bytes past the section table, so cuts with a complete table but missing section data
    // are tried too. The debug flag is used because it excuses more faults; an image cut short
    // must fail even then.
    for (size_t cb = 1; cb <= cbHdrs + 8; cb++)
    {
        Bytes ab(abBase.begin(), abBase.begin() + (ptrdiff_t)cb);
        EXPECT_TRUE(RT_FAILURE(openStatus(ab, RTLDROPEN_F_FOR_DEBUG))) << cb;
    }
    /* Single bit flips all over the headers and a signed image's table: statuses or opened images, no crash. */
    Bytes abSigned(abBase);
    // Gives the image a certificate table and a known load configuration, so that flipped bits
    // also reach the code that reads those two structures.
    appendCertTable(abSigned, { { 0x20, 0x200, 1 }, { 0x30, 0x200, 2 } });
    setLoadCfg(abSigned, 192, 192);
    unsigned cOpened = 0;
    // Tries each byte of the first 0x400 and of the last 0x60, and in between only every 61st to
    // keep the run short. As 61 is odd, the steps do not keep landing on the same byte of aligned
    // fields.
    for (size_t off = 0; off < abSigned.size(); off += (off < 0x400 || off + 0x60 > abSigned.size()) ? 1 : 61)
        for (unsigned iBit = 0; iBit < 8; iBit += 3)
        {
            // Starts from the intact bytes each time, so flips never add up. The bits tried are 0,
            // 3 and 6, that is the masks 0x01, 0x08 and 0x40.
            Bytes ab(abSigned);
            ab[off] ^= (uint8_t)(1 << iBit);
            for (uint32_t fFlags : { 0u, RTLDROPEN_F_FOR_DEBUG })
                if (RT_SUCCESS(openStatus(ab, fFlags)))
                    cOpened++;
        }
    // No single flip has a required result, but if nothing opened at all, the base image itself
    // would be broken and the loop would prove little.
    EXPECT_GT(cOpened, 0u);
}
