/*
 * Tests of the ELF interpreter's open and section side: objects, shared
 * objects and executables made by gcc/as/ld opened from memory and from
 * files, their segments compared with readelf's section table, the layout
 * of relocatable objects, address conversions, debug sections (gcc -g and
 * objcopy's debug links), header and section faults with their statuses,
 * and truncated or bit-flipped files that must fail cleanly (bit-flipped
 * files that still open are also read for symbols and laid out).
 */
#include "elf-tools.h"
#include "test-toolchain.h"

#include <nelk/crc.h>
#include <nelk/rand.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace elftest;


namespace
{

/** The section of a readelf table by name. */
const Section *findSect(const std::vector<Section> &aSects, const std::string &strName)
{
    // The first match wins. The pointer refers into the caller's vector and is good only as long
    // as that vector lives unchanged.
    for (const Section &S : aSects)
        if (S.strName == strName)
            return &S;
    return NULL;
}

/** Opens, enumerates segments and debug information and converts addresses; nothing may crash. */
void exercise(const Bytes &ab)
{
    // A failing open is an accepted outcome for damaged bytes. Only images that still open go
    // through the calls below.
    RTLDRMOD hMod = NIL_RTLDRMOD;
    if (RT_FAILURE(openBytes(ab, RTLDRARCH_WHATEVER, &hMod)))
        return;
    int rc;
    // Passing &rc keeps segments() from reporting a failed enumeration, which a damaged image may
    // well give.
    std::vector<RTLDRSEGMENT> aSegs = segments(hMod, NULL, &rc);
    std::vector<DbgRec> aDbg = dbgInfos(hMod, &rc);
    uint32_t iSeg;
    RTLDRADDR off, Rva;
    for (const RTLDRSEGMENT &Seg : aSegs)
    {
        // The addresses come straight from the image, so sums such as RVA + cb may land outside
        // it. The statuses are ignored; the calls just have to return.
        RTLdrLinkAddressToSegOffset(hMod, Seg.LinkAddress, &iSeg, &off);
        RTLdrLinkAddressToRva(hMod, Seg.LinkAddress + 1, &Rva);
        RTLdrRvaToSegOffset(hMod, Seg.RVA + Seg.cb, &iSeg, &off);
    }
    RTLdrSegOffsetToRva(hMod, 0, 0x10, &Rva);
    for (const DbgRec &Rec : aDbg)
        if (Rec.Info.enmType == RTLDRDEBUGINFOTYPE_DWARF)
        {
            // The extra byte keeps the buffer non-empty, and data() usable, for a debug section
            // whose size was damaged to 0.
            std::vector<uint8_t> abSect((size_t)Rec.Info.cb + 1);
            rtLdrReadAt(hMod, abSect.data(), Rec.Info.iDbgInfo, Rec.Info.offFile, (size_t)Rec.Info.cb);
        }

    /* Symbols and the layout (objects only; into memory of the reported size). */
    RTLdrEnumSymbols(hMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL, NULL, 0x10000,
                     [](RTLDRMOD, const char *pszSymbol, unsigned, RTLDRADDR, void *) -> int
                     { return pszSymbol && strlen(pszSymbol) < 4096 ? VINF_SUCCESS : VERR_INTERNAL_ERROR; }, NULL);
    RTLDRADDR Value;
    // Looks up once by name with no ordinal (UINT32_MAX) and once by ordinal 3 with no name, to
    // take both search paths through a possibly damaged symbol table.
    RTLdrGetSymbolEx(hMod, NULL, 0, UINT32_MAX, "global_func", &Value);
    RTLdrGetSymbolEx(hMod, NULL, 0, 3, NULL, &Value);
    size_t const cbImage = RTLdrSize(hMod);
    // Flipped bits can make the reported size huge, so images of 1 MiB and more are not laid out.
    // A size of 0 leaves nothing to lay out.
    if (cbImage > 0 && cbImage < ((size_t)1 << 20))
    {
        std::vector<uint8_t> abBits(cbImage);
        // The image is relocated for base 0x10000, and the callback gives each import it is asked
        // for the value 0x4000, so that unresolved externals do not stop the relocations from
        // being worked through.
        RTLdrGetBits(hMod, abBits.data(), 0x10000,
                     [](RTLDRMOD, const char *, const char *, unsigned, PRTLDRADDR pValue, void *) -> int
                     { *pValue = 0x4000; return VINF_SUCCESS; }, NULL);
    }
    // The one status that counts: whatever the earlier calls returned, the module must still close
    // properly.
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}

} /* anonymous namespace */


TEST(LdrElfOpen, RealFiles)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    struct Case
    {
        // The expected architecture follows from how Material built the file, and pszOps is the
        // name of the loader's operation table for that ELF class.
        const char *pszFile;
        RTLDRARCH   enmArch;
        const char *pszOps;
    } const aCases[] =
    {
        { "obj64.o",    RTLDRARCH_AMD64,  "elf64" },
        { "obj32.o",    RTLDRARCH_X86_32, "elf32" },
        { "lib64.so",   RTLDRARCH_AMD64,  "elf64" },
        { "exe64",      RTLDRARCH_AMD64,  "elf64" },
        { "layout32.o", RTLDRARCH_X86_32, "elf32" },
    };
    for (const Case &C : aCases)
    {
        RTLDRMOD hMod = NIL_RTLDRMOD;
        // This open reads the file by path, while openStatus and openBytes below open the same
        // content from memory, so both ways in are covered.
        ASSERT_EQ(RTLdrOpen(M.path(C.pszFile).c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS) << C.pszFile;
        EXPECT_EQ(RTLdrGetFormat(hMod), RTLDRFMT_ELF);
        // The loader reports the object type for shared objects and executables too, so this is
        // the same for all cases.
        EXPECT_EQ(RTLdrGetType(hMod), RTLDRTYPE_OBJECT);
        EXPECT_EQ(RTLdrGetEndian(hMod), RTLDRENDIAN_LITTLE);
        EXPECT_EQ(RTLdrGetArch(hMod), C.enmArch);
        EXPECT_EQ(hMod->eState, RTLDRSTATE_OPENED);
        EXPECT_STREQ(hMod->pOps->pszName, C.pszOps);
        EXPECT_EQ(hMod->pOps->uEndMarker, RTLDROPS_END_MARKER);
        /* Slot 3 answers a general failure for ELF images. */
        EXPECT_EQ(hMod->pOps->pfnDone(hMod), VERR_GENERAL_FAILURE);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

        /* The architecture asked for. */
        RTLDRARCH const enmOther = C.enmArch == RTLDRARCH_AMD64 ? RTLDRARCH_X86_32 : RTLDRARCH_AMD64;
        EXPECT_EQ(openStatus(M.bytes(C.pszFile), C.enmArch), VINF_SUCCESS);
        // A made-up non-nil handle shows that a failing open writes NIL_RTLDRMOD itself instead of
        // leaving the variable alone.
        hMod = (RTLDRMOD)(uintptr_t)0x1234;
        EXPECT_EQ(openBytes(M.bytes(C.pszFile), enmOther, &hMod), VERR_LDR_ARCH_MISMATCH) << C.pszFile;
        EXPECT_EQ(hMod, NIL_RTLDRMOD);
        // The expectation takes the host to be x86-64: the 64-bit files open and the 32-bit ones
        // give a mismatch.
        EXPECT_EQ(RTLdrOpen(M.path(C.pszFile).c_str(), 0, RTLDRARCH_HOST, &hMod),
                  C.enmArch == RTLDRARCH_AMD64 ? VINF_SUCCESS : VERR_LDR_ARCH_MISMATCH);
        RTLdrClose(hMod);
    }
}


TEST(LdrElfOpen, SegmentsMatchReadelf)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so", "exe64" })
    {
        SCOPED_TRACE(pszFile);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        ASSERT_GT(aSects.size(), 2u);

        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<std::string> aNames;
        std::vector<RTLDRSEGMENT> aSegs = segments(hMod, &aNames);
        // The null section gets no segment, hence one fewer. This equality is also what lets the
        // loop below pair segment i with section i + 1.
        ASSERT_EQ(aSegs.size(), aSects.size() - 1);

        // Matches the relocatable files only: "lib64.so" contains ".so", which does not match
        // ".o", and "exe64" has no dot.
        bool const fObject = strstr(pszFile, ".o") != NULL;
        // The lowest address of an allocated section is the base that RVAs count from. In a
        // relocatable object it is 0, because the sections have no address yet.
        uint64_t uLink = UINT64_MAX;
        for (const Section &S : aSects)
            if (S.isAlloc())
                uLink = std::min(uLink, S.uAddr);
        uint64_t cbImage = 0;
        for (size_t i = 0; i < aSegs.size(); i++)
        {
            const Section &S = aSects[i + 1];
            const RTLDRSEGMENT &Seg = aSegs[i];
            SCOPED_TRACE(S.strName);
            EXPECT_EQ(aNames[i], S.strName);
            EXPECT_EQ(Seg.cchName, S.strName.size());
            EXPECT_EQ(Seg.cb, S.cb);
            EXPECT_EQ(Seg.Alignment, S.uAlign);
            EXPECT_EQ(Seg.SelFlat, 0);
            EXPECT_EQ(Seg.fFlags, 0u);
            // Reading is expected for each section, even one that is not allocated; writing and
            // execution follow the W and X flags.
            uint32_t fProt = RTMEM_PROT_READ;
            if (S.strFlags.find('W') != std::string::npos)
                fProt |= RTMEM_PROT_WRITE;
            if (S.strFlags.find('X') != std::string::npos)
                fProt |= RTMEM_PROT_EXEC;
            EXPECT_EQ(Seg.fProt, fProt);
            // NOBITS sections have no bytes in the file, so the file side is -1 and 0 while cb,
            // checked above, still gives their size in memory.
            if (S.strType == "NOBITS")
            {
                EXPECT_EQ(Seg.offFile, -1);
                EXPECT_EQ(Seg.cbFile, 0);
            }
            else
            {
                EXPECT_EQ((uint64_t)Seg.offFile, S.off);
                EXPECT_EQ((uint64_t)Seg.cbFile, S.cb);
            }
            if (S.isAlloc())
            {
                EXPECT_EQ(Seg.LinkAddress, S.uAddr);
                // In a linked file the RVA is the link address less the base. In an object the
                // loader picks the places itself, so only the alignment can be compared with
                // readelf, and an alignment of 0 must not reach the modulo.
                if (!fObject)
                {
                    EXPECT_EQ(Seg.RVA, S.uAddr - uLink);
                }
                else if (S.uAlign)
                {
                    EXPECT_EQ(Seg.RVA % S.uAlign, 0u);
                }
                EXPECT_NE(Seg.cbMapped, NIL_RTLDRADDR);
                // Collects the highest end of the allocated sections, which has to equal RTLdrSize
                // after the loop.
                cbImage = std::max(cbImage, Seg.RVA + Seg.cb);

                /* Conversions back and forth. */
                RTLDRADDR Rva = 0;
                EXPECT_EQ(RTLdrSegOffsetToRva(hMod, (uint32_t)i, 0, &Rva), VINF_SUCCESS);
                EXPECT_EQ(Rva, Seg.RVA);
                // Offset 1 has to lie inside the section and not at its end, where a neighbour may
                // claim the address, hence more than one byte. Objects are left out because their
                // sections all start at link address 0, which makes address 1 ambiguous.
                if (!fObject && S.cb > 1)
                {
                    uint32_t iSeg = 0;
                    RTLDRADDR off = 0;
                    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, S.uAddr + 1, &iSeg, &off), VINF_SUCCESS);
                    EXPECT_EQ(iSeg, (uint32_t)i);
                    EXPECT_EQ(off, 1u);
                    EXPECT_EQ(RTLdrLinkAddressToRva(hMod, S.uAddr + 1, &Rva), VINF_SUCCESS);
                    EXPECT_EQ(Rva, S.uAddr - uLink + 1);
                    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, S.uAddr - uLink + 1, &iSeg, &off), VINF_SUCCESS);
                    EXPECT_EQ(iSeg, (uint32_t)i);
                    EXPECT_EQ(off, 1u);
                }
            }
            else
            {
                // Sections that are not allocated have no place in the image: the three address
                // fields are nil, and even offset 0 does not convert.
                EXPECT_EQ(Seg.LinkAddress, NIL_RTLDRADDR);
                EXPECT_EQ(Seg.RVA, NIL_RTLDRADDR);
                EXPECT_EQ(Seg.cbMapped, NIL_RTLDRADDR);
                RTLDRADDR Rva = 0;
                EXPECT_EQ(RTLdrSegOffsetToRva(hMod, (uint32_t)i, 0, &Rva), VERR_LDR_INVALID_SEG_OFFSET);
            }
        }
        EXPECT_EQ(RTLdrSize(hMod), cbImage);
        RTLDRADDR Rva = 0;
        // The index just past the last segment must be refused, not read.
        EXPECT_EQ(RTLdrSegOffsetToRva(hMod, (uint32_t)aSegs.size(), 0, &Rva), VERR_LDR_INVALID_SEG_OFFSET);

        /* A non-zero callback status ends the enumeration with it. */
        EXPECT_EQ(RTLdrEnumSegments(hMod, [](RTLDRMOD, PCRTLDRSEGMENT, void *) -> int { return 77; }, NULL), 77);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


TEST(LdrElfOpen, SharedObjectLinkAddress)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    std::vector<Section> aSects = readelfSections(M.path("lib64.so"));
    uint64_t uLowest = UINT64_MAX;
    for (const Section &S : aSects)
        if (S.isAlloc())
            uLowest = std::min(uLowest, S.uAddr);
    // The file header sits at the text segment's start, 0x400000, so the first section follows it
    // within the same page. The test needs a base other than 0; otherwise RVAs and link addresses
    // would be equal.
    ASSERT_GE(uLowest, 0x400000u);
    ASSERT_LT(uLowest, 0x401000u);

    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(M.bytes("lib64.so"), RTLDRARCH_AMD64, &hMod), VINF_SUCCESS);
    const Section *pText = findSect(aSects, ".text");
    ASSERT_NE(pText, nullptr);
    RTLDRADDR Rva = 0;
    EXPECT_EQ(RTLdrLinkAddressToRva(hMod, pText->uAddr, &Rva), VINF_SUCCESS);
    EXPECT_EQ(Rva, pText->uAddr - uLowest);
    /* An address below every section. */
    EXPECT_EQ(RTLdrLinkAddressToRva(hMod, 0x1000, &Rva), VERR_LDR_INVALID_LINK_ADDRESS);
    // Failing conversions overwrite their outputs, with NIL_RTLDRADDR for addresses and UINT32_MAX
    // for the segment number, so a caller does not go on with an old value.
    EXPECT_EQ(Rva, NIL_RTLDRADDR);
    uint32_t iSeg = 0;
    RTLDRADDR off = 0;
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0x1000, &iSeg, &off), VERR_LDR_INVALID_LINK_ADDRESS);
    EXPECT_EQ(iSeg, UINT32_MAX);
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, UINT64_C(0x7fffffff00000000), &iSeg, &off), VERR_LDR_INVALID_RVA);

    /* The end of the highest allocated section belongs to it, at its size. */
    const Section *pLast = NULL;
    for (const Section &S : aSects)
        if (S.isAlloc() && (!pLast || S.uAddr >= pLast->uAddr))
            pLast = &S;
    ASSERT_NE(pLast, nullptr);
    // An RVA equal to the end still converts, giving an offset equal to the section's size. One
    // byte further, below, belongs to no section.
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, pLast->uAddr - uLowest + pLast->cb, &iSeg, &off), VINF_SUCCESS);
    EXPECT_EQ(iSeg, pLast->idx - 1);
    EXPECT_EQ(off, pLast->cb);
    EXPECT_EQ(RTLdrRvaToSegOffset(hMod, pLast->uAddr - uLowest + pLast->cb + 1, &iSeg, &off), VERR_LDR_INVALID_RVA);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrElfOpen, ObjectLayoutAndConversions)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "layout64.o", "layout32.o" })
    {
        SCOPED_TRACE(pszFile);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        const Section *pText = findSect(aSects, ".text");
        const Section *pData = findSect(aSects, ".data");
        const Section *pBss  = findSect(aSects, ".bss");
        ASSERT_TRUE(pText && pData && pBss);
        ASSERT_EQ(pText->cb, 0x13u);
        ASSERT_EQ(pText->uAlign, 16u);
        ASSERT_EQ(pData->cb, 8u);
        ASSERT_EQ(pData->uAlign, 8u);
        ASSERT_EQ(pBss->cb, 0u);
        // The three sections must follow each other directly, because the loader lays sections out
        // in table order and the RVAs below count on nothing lying between them.
        ASSERT_EQ(pText->idx + 1, pData->idx);
        ASSERT_EQ(pData->idx + 1, pBss->idx);
        uint32_t const iSegText = pText->idx - 1, iSegData = pData->idx - 1, iSegBss = pBss->idx - 1;

        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<RTLDRSEGMENT> aSegs = segments(hMod);
        // The layout by hand: .text takes 0 to 0x13; .data needs alignment 8, so 0x13 rounds up to
        // 0x18 and it ends at 0x20; the empty .bss is placed at 0x20, which is also the image
        // size.
        EXPECT_EQ(aSegs[iSegText].RVA, 0u);
        EXPECT_EQ(aSegs[iSegData].RVA, 0x18u);
        EXPECT_EQ(aSegs[iSegBss].RVA, 0x20u);
        // cbMapped reaches to the next allocated section, so it takes in the 5 bytes of padding
        // after the 0x13 bytes of .text.
        EXPECT_EQ(aSegs[iSegText].cbMapped, 0x18u);    /* up to .data */
        EXPECT_EQ(aSegs[iSegData].cbMapped, 8u);       /* up to .bss */
        EXPECT_EQ(RTLdrSize(hMod), 0x20u);
        EXPECT_EQ(aSegs[iSegText].LinkAddress, 0u);

        /* Offsets into the gap after a section, up to the next allocated one, convert. */
        struct Conv { uint32_t iSeg; RTLDRADDR off; int rc; RTLDRADDR Rva; } const aConv[] =
        {
            { iSegText, 0,    VINF_SUCCESS, 0 },
            { iSegText, 0x13, VINF_SUCCESS, 0x13 },
            { iSegText, 0x18, VINF_SUCCESS, 0x18 },
            { iSegText, 0x19, VERR_LDR_INVALID_SEG_OFFSET, NIL_RTLDRADDR },
            { iSegData, 4,    VINF_SUCCESS, 0x1c },
            { iSegData, 8,    VINF_SUCCESS, 0x20 },
            { iSegData, 9,    VERR_LDR_INVALID_SEG_OFFSET, NIL_RTLDRADDR },
        };
        // The limit is cbMapped, end included. For .data at 0x18 with 8 mapped bytes, offset 4
        // gives 0x1c, offset 8 gives 0x20, and offset 9 is refused.
        for (const Conv &C : aConv)
        {
            // Starts at 0 so that the nil value expected after a failure has to come from the
            // call.
            RTLDRADDR Rva = 0;
            EXPECT_EQ(RTLdrSegOffsetToRva(hMod, C.iSeg, C.off, &Rva), C.rc) << C.iSeg << " " << C.off;
            EXPECT_EQ(Rva, C.Rva);
        }

        /* RVAs back to sections: the walk goes down from the last allocated section. */
        struct Back { RTLDRADDR Rva; int rc; uint32_t iSeg; RTLDRADDR off; } const aBack[] =
        {
            { 0,    VINF_SUCCESS, iSegText, 0 },
            { 0x12, VINF_SUCCESS, iSegText, 0x12 },
            { 0x14, VINF_SUCCESS, iSegText, 0x14 },
            { 0x1c, VINF_SUCCESS, iSegData, 4 },
            { 0x20, VINF_SUCCESS, iSegBss,  0 },
            { 0x21, VERR_LDR_INVALID_RVA, UINT32_MAX, NIL_RTLDRADDR },
        };
        // 0x14 lies in the padding and still counts as .text, at offset 0x14. 0x20 is both the end
        // of .data and the start of .bss; going down from the last section, .bss is met first, so
        // the answer is .bss at 0. 0x21 lies past the whole image.
        for (const Back &B : aBack)
        {
            uint32_t iSeg = 0;
            RTLDRADDR off = 0;
            EXPECT_EQ(RTLdrRvaToSegOffset(hMod, B.Rva, &iSeg, &off), B.rc) << B.Rva;
            EXPECT_EQ(iSeg, B.iSeg) << B.Rva;
            EXPECT_EQ(off, B.off) << B.Rva;
        }

        /* Every allocated section of an object is linked at 0: the last one holding the address wins. */
        uint32_t iSeg = 0;
        RTLDRADDR off = 0;
        // Address 4 lies in both .text (0 to 0x13) and .data (0 to 8), and the later section,
        // .data, is chosen. Address 0x10 lies beyond .data, so only .text holds it.
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 4, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, iSegData);
        EXPECT_EQ(off, 4u);
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0x10, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, iSegText);
        EXPECT_EQ(off, 0x10u);
        RTLDRADDR Rva = 0;
        // Goes through the same choice of section: .data at RVA 0x18 plus 4 gives 0x1c, not the 4
        // that .text would give.
        EXPECT_EQ(RTLdrLinkAddressToRva(hMod, 4, &Rva), VINF_SUCCESS);
        EXPECT_EQ(Rva, 0x1cu);
        /* Address 0 is the end of the empty .bss and inside .data: .data holds it. */
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, iSegData);
        /* The end of .text: the only section ending there. */
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0x13, &iSeg, &off), VINF_SUCCESS);
        EXPECT_EQ(iSeg, iSegText);
        EXPECT_EQ(off, 0x13u);
        // Unlike the segment offsets above, link addresses do not reach into the padding: 0x14 is
        // refused although .text is mapped up to 0x18.
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(hMod, 0x14, &iSeg, &off), VERR_LDR_INVALID_LINK_ADDRESS);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

        /* Alignments that are not powers of two still round up to a multiple of themselves. */
        struct Align { uint64_t uAlign; RTLDRADDR RvaData; size_t cbImage; } const aAligns[] =
        {
            { 12, 0x18, 0x20 },
            { 5,  0x14, 0x1c },
            { 7,  0x15, 0x1d },
        };
        // .text ends at 0x13, which is 19. The next multiple of 12 is 24 (0x18), of 5 it is 20
        // (0x14), and of 7 it is 21 (0x15). The 8 bytes of .data on top give the image sizes.
        // Rounding with a bit mask would get these wrong.
        for (const Align &A : aAligns)
        {
            Bytes ab = M.bytes(pszFile);
            Layout const L(ab);
            // Only the alignment word of .data changes, in a fresh copy each time, so the cases do
            // not add up.
            L.putWord(ab, L.shdr(ab, pData->idx) + L.shAlign(), A.uAlign);
            ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
            aSegs = segments(hMod);
            EXPECT_EQ(aSegs[iSegData].RVA, A.RvaData) << A.uAlign;
            EXPECT_EQ(RTLdrSize(hMod), A.cbImage) << A.uAlign;
            EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
        }
    }
}


TEST(LdrElfOpen, SectionsWithoutANameGetANumberedOne)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o" })
    {
        SCOPED_TRACE(pszFile);
        Bytes ab = M.bytes(pszFile);
        Layout const L(ab);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        ASSERT_GT(aSects.size(), 2u);
        /* Offset 0 of the section-name table is the empty name; give it to section 1 too. */
        put32(ab, L.shdr(ab, 1) + L.shName(), 0);

        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        std::vector<std::string> aNames;
        std::vector<RTLDRSEGMENT> aSegs = segments(hMod, &aNames);
        ASSERT_EQ(aSegs.size(), aSects.size() - 1);
        // The name is made from the section's number, 1, written with two digits, not from the
        // segment's number, 0. Its length of 12 is checked below.
        EXPECT_EQ(aNames[0], "UnamedSect01");
        EXPECT_EQ(aSegs[0].cchName, 12u);
        // The section after it keeps its own name, so the replacement is limited to the empty one.
        EXPECT_EQ(aNames[1], aSects[2].strName);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


/*
 * 40000 more sections whose names all start at a run of 6 MiB of the section-name table that no
 * terminator ends: each name is cut at 255 characters, and the segments and debug sections are
 * enumerated in time proportional to the tables (the run is not searched again for each section).
 */
TEST(LdrElfOpen, UnterminatedSectionNamesAreNotSearchedPerSection)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    Bytes ab = M.bytes("layout64.o");
    Layout const L(ab);
    // Counts and offsets of the original tables, taken before the image is changed; the code below
    // needs the old values after the header fields have been rewritten.
    unsigned const cOrgShdrs = get16(ab, L.offShNum());
    unsigned const iShStr = get16(ab, L.offShStrNdx());
    uint64_t const offOrgShStr = L.getWord(ab, L.shdr(ab, iShStr) + L.shOffset());
    uint64_t const cbOrgShStr = L.getWord(ab, L.shdr(ab, iShStr) + L.shSize());
    // Searching the run once per section would mean 40000 times 6 MiB, about 250 billion bytes,
    // which is far beyond the time limit at the end.
    size_t const cbRun = (size_t)6 << 20;
    // Large enough to make such a search show, yet together with the original sections still small
    // enough for the 16-bit section count in the header.
    unsigned const cExtra = 40000;

    /* The new name table: the old one and the run. */
    size_t const offShStr = ab.size();
    ab.insert(ab.end(), ab.begin() + (ptrdiff_t)offOrgShStr, ab.begin() + (ptrdiff_t)(offOrgShStr + cbOrgShStr));
    // The run is the last part of the new name table, so a name starting in it has no terminator
    // before the table's end.
    ab.resize(ab.size() + cbRun, 'a');
    /* The new section table: the old sections and empty PROGBITS sections named by the run. */
    size_t const offShdrs = (ab.size() + 7) & ~(size_t)7;
    ab.resize(offShdrs, 0);
    ab.insert(ab.end(), ab.begin() + (ptrdiff_t)L.shoff(ab), ab.begin() + (ptrdiff_t)(L.shoff(ab) + cOrgShdrs * L.cbShdr()));
    // The new headers start as zeros, so apart from the name and type set below they are empty,
    // unallocated and without flags.
    ab.resize(offShdrs + (size_t)(cOrgShdrs + cExtra) * L.cbShdr(), 0);
    for (unsigned i = 0; i < cExtra; i++)
    {
        size_t const offShdr = offShdrs + (size_t)(cOrgShdrs + i) * L.cbShdr();
        // The old table's size is the offset of the first byte behind it in the new table, so each
        // added section is named by the start of the run.
        put32(ab, offShdr + L.shName(), (uint32_t)cbOrgShStr);
        put32(ab, offShdr + L.shType(), 1 /* PROGBITS */);
    }
    // From this line on L.shdr() resolves into the new table. The two patches of the name table's
    // header further down must come after it, or they would change the old table, which is no
    // longer used.
    L.putWord(ab, L.offShOff(), offShdrs);
    put16(ab, L.offShNum(), (uint16_t)(cOrgShdrs + cExtra));
    L.putWord(ab, L.shdr(ab, iShStr) + L.shOffset(), offShStr);
    L.putWord(ab, L.shdr(ab, iShStr) + L.shSize(), cbOrgShStr + cbRun);

    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(ab, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    // Started after the open, so the time covers the two enumerations and not the checks made
    // while opening.
    auto const tsStart = ThreadCpuClock::now();
    std::vector<std::string> aNames;
    std::vector<RTLDRSEGMENT> aSegs = segments(hMod, &aNames);
    int rc = VERR_INTERNAL_ERROR;
    std::vector<DbgRec> aRecs = dbgInfos(hMod, &rc);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_EQ(rc, VINF_SUCCESS);
    // The object was assembled without debug information, and names made of the letter a do not
    // mark debug sections, so a correct run finds no records however many sections it looks at.
    EXPECT_TRUE(aRecs.empty());
    // The original sections without the null one, plus the added ones.
    ASSERT_EQ(aSegs.size(), cOrgShdrs - 1 + cExtra);
    EXPECT_EQ(aNames.back(), std::string(255, 'a'));
    EXPECT_EQ(aSegs.back().cchName, 255u);
    // A normal, terminated name from the old part of the table must still come out whole.
    EXPECT_EQ(aNames[0], ".text");
    EXPECT_LT(cMs, 2000);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrElfOpen, DebugSections)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so" })
    {
        SCOPED_TRACE(pszFile);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        std::vector<const Section *> apWanted;
        // rfind with position 0 tests for the prefix only. Together with the type test this leaves
        // out relocation sections such as .rela.debug_info.
        for (const Section &S : aSects)
            if (S.strName.rfind(".debug_", 0) == 0 && S.strType == "PROGBITS" && !S.isAlloc())
                apWanted.push_back(&S);
        // Makes sure that the files really carry debug information; with an empty list, the
        // comparison below would pass without testing anything.
        ASSERT_GE(apWanted.size(), 3u);

        RTLDRMOD hMod = NIL_RTLDRMOD;
        ASSERT_EQ(openBytes(M.bytes(pszFile), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        // Starts as an error, so the check below shows that the enumeration itself reported
        // success.
        int rc = VERR_INTERNAL_ERROR;
        std::vector<DbgRec> aRecs = dbgInfos(hMod, &rc);
        EXPECT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(aRecs.size(), apWanted.size());
        // The records must come in section order, since they are compared by position.
        for (size_t i = 0; i < aRecs.size(); i++)
        {
            EXPECT_EQ(aRecs[i].Info.enmType, RTLDRDEBUGINFOTYPE_DWARF);
            EXPECT_EQ(aRecs[i].strName, apWanted[i]->strName);
            // Debug records number the sections as segments do, without the null section, hence
            // idx - 1.
            EXPECT_EQ(aRecs[i].Info.iDbgInfo, apWanted[i]->idx - 1);
            EXPECT_EQ((uint64_t)aRecs[i].Info.offFile, apWanted[i]->off);
            EXPECT_EQ(aRecs[i].Info.cb, apWanted[i]->cb);
            EXPECT_EQ(aRecs[i].Info.LinkAddress, NIL_RTLDRADDR);
            // No external file is named, because the data lies in the image itself, at offFile.
            EXPECT_EQ(aRecs[i].Info.pszExtFile, nullptr);
        }

        /* A non-zero callback status ends the enumeration with it. */
        EXPECT_EQ(RTLdrEnumDbgInfo(hMod, NULL, [](RTLDRMOD, PCRTLDRDEBUGINFO, void *) -> int { return 1234; }, NULL),
                  1234);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


TEST(LdrElfOpen, DebugLink)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    // Makes three files: the debug information on its own, an object stripped of it that has a
    // link to that file, and an object whose .gnu_debuglink section holds just six letters.
    ASSERT_TRUE(M.build("objcopy --only-keep-debug obj64.o dl-obj64.debug"
                        " && objcopy --strip-debug --add-gnu-debuglink=dl-obj64.debug obj64.o dl-linked64.o"
                        " && printf 'abcdef' > dl-six.bin"
                        " && objcopy --add-section .gnu_debuglink=dl-six.bin obj64.o dl-bad64.o"));
    Bytes const abDebug = M.bytes("dl-obj64.debug");
    // A debug link stores the CRC-32 of the entire debug file, so the expected value is computed
    // here from its bytes.
    uint32_t const uCrc = RTCrc32(abDebug.data(), abDebug.size());

    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(M.bytes("dl-linked64.o"), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    std::vector<Section> const aSects = readelfSections(M.path("dl-linked64.o"));
    const Section *pLink = findSect(aSects, ".gnu_debuglink");
    ASSERT_NE(pLink, nullptr);
    int rc = VERR_INTERNAL_ERROR;
    std::vector<DbgRec> aRecs = dbgInfos(hMod, &rc);
    EXPECT_EQ(rc, VINF_SUCCESS);
    // Stripping removed the .debug_ sections, so the link is the only record left.
    ASSERT_EQ(aRecs.size(), 1u);
    EXPECT_EQ(aRecs[0].Info.enmType, RTLDRDEBUGINFOTYPE_DWARF_LINK);
    EXPECT_EQ(aRecs[0].Info.iDbgInfo, pLink->idx - 1);
    // The record describes another file, so it has no offset, size or address in this one; only
    // the file name and the checksum carry information.
    EXPECT_EQ(aRecs[0].Info.offFile, -1);
    EXPECT_EQ(aRecs[0].Info.cb, 0u);
    EXPECT_EQ(aRecs[0].Info.LinkAddress, NIL_RTLDRADDR);
    EXPECT_EQ(aRecs[0].strExtFile, "dl-obj64.debug");
    EXPECT_EQ(aRecs[0].Info.u.DwarfLink.uCrc32, uCrc);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* Six bytes: not a debug link. */
    ASSERT_EQ(openBytes(M.bytes("dl-bad64.o"), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    // The records are ignored because this object still has its own debug sections, which may be
    // reported before the bad link is reached. What counts is the final status.
    dbgInfos(hMod, &rc);
    EXPECT_EQ(rc, VERR_BAD_EXE_FORMAT);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrElfOpen, HeaderAndSectionFaults)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "obj64.o", "obj32.o", "lib64.so" })
    {
        SCOPED_TRACE(pszFile);
        Bytes const abOrg = M.bytes(pszFile);
        Layout const L(abOrg);
        std::vector<Section> aSects = readelfSections(M.path(pszFile));
        const Section *pText = findSect(aSects, ".text");
        ASSERT_NE(pText, nullptr);
        unsigned const cShdrs = get16(abOrg, L.offShNum());
        unsigned const iShStr = get16(abOrg, L.offShStrNdx());
        // Offsets are worked out from the unpatched image and captured by the patches, so they
        // stay right whatever field a case changes first.
        size_t const offText = L.shdr(abOrg, pText->idx);
        size_t const offShStr = L.shdr(abOrg, iShStr);
        uint64_t const cbShStr = L.getWord(abOrg, offShStr + L.shSize());
        // The correct entry size for the class, so that the cases with bad program header offsets
        // get past the entry size check and fail on the offset.
        uint16_t const cbPhdr = L.f64 ? 56 : 32;
        // The largest value that a word field of this class can hold; adding a size to an offset
        // near it wraps around.
        uint64_t const uMax = L.f64 ? UINT64_MAX : UINT32_MAX;

        struct Case
        {
            const char *pszWhat;
            // Changes a copy of the file in place, mostly in a single field, so that a case points
            // to one check.
            std::function<void(Bytes &)> Patch;
            int rc;
        };
        // The first case changes nothing and proves that the file itself is accepted; without it,
        // a failure for some other reason could pass for the expected one. A few patches must
        // still open, which keeps the checks from growing too strict.
        const Case aCases[] =
        {
            { "unchanged",              [](Bytes &) {},                                        VINF_SUCCESS },
            { "big-endian",             [](Bytes &ab) { ab[5] = 2; },                          VERR_LDRELF_ODD_ENDIAN },
            { "no data encoding",       [](Bytes &ab) { ab[5] = 0; },                          VERR_LDRELF_ODD_ENDIAN },
            { "class 3",                [](Bytes &ab) { ab[4] = 3; },                          VERR_BAD_EXE_FORMAT },
            { "class 0",                [](Bytes &ab) { ab[4] = 0; },                          VERR_BAD_EXE_FORMAT },
            { "version 2",              [&](Bytes &ab) { put32(ab, L.offVersion(), 2); },      VERR_LDRELF_VERSION },
            { "machine ARM",            [&](Bytes &ab) { put16(ab, L.offMachine(), 40); },     VERR_LDRELF_MACHINE },
            { "machine of the other class",
              [&](Bytes &ab) { put16(ab, L.offMachine(), L.f64 ? 3 : 62); },                   VERR_LDRELF_MACHINE },
            { "type 0",                 [&](Bytes &ab) { put16(ab, L.offType(), 0); },         VERR_BAD_EXE_FORMAT },
            { "type 4 (core)",          [&](Bytes &ab) { put16(ab, L.offType(), 4); },         VERR_BAD_EXE_FORMAT },
            { "header size",            [&](Bytes &ab) { put16(ab, L.offEhSize(), 60); },      VERR_BAD_EXE_FORMAT },
            { "section entry size",     [&](Bytes &ab) { put16(ab, L.offShEntSize(), 48); },   VERR_BAD_EXE_FORMAT },
            { "program entry size with entries",
              [&](Bytes &ab) { put16(ab, L.offPhEntSize(), 12); put16(ab, L.offPhNum(), 1);
                               L.putWord(ab, L.offPhOff(), 64); },                             VERR_BAD_EXE_FORMAT },
            { "program entries at offset 0",
              [&](Bytes &ab) { put16(ab, L.offPhEntSize(), cbPhdr); put16(ab, L.offPhNum(), 1);
                               L.putWord(ab, L.offPhOff(), 0); },                              VERR_BAD_EXE_FORMAT },
            { "program entries beyond the end",
              [&](Bytes &ab) { put16(ab, L.offPhEntSize(), cbPhdr); put16(ab, L.offPhNum(), 1);
                               // Leaves 8 bytes for an entry of 56 or 32 bytes, so the start lies
                               // inside the file and only the end lies outside.
                               L.putWord(ab, L.offPhOff(), ab.size() - 8); },                  VERR_BAD_EXE_FORMAT },
            { "program entries wrap around",
              [&](Bytes &ab) { put16(ab, L.offPhEntSize(), cbPhdr); put16(ab, L.offPhNum(), 2);
                               // Two 56-byte entries starting at uMax - 8 end, after wrapping, at
                               // 103, which looks like a small valid offset. A check that only
                               // compares the end with the file size would accept it.
                               L.putWord(ab, L.offPhOff(), uMax - 8); },                       VERR_BAD_EXE_FORMAT },
            { "section table at 0",     [&](Bytes &ab) { L.putWord(ab, L.offShOff(), 0); },    VERR_BAD_EXE_FORMAT },
            { "section table beyond the end",
              [&](Bytes &ab) { L.putWord(ab, L.offShOff(), ab.size() - 16); },                 VERR_BAD_EXE_FORMAT },
            { "section table wraps around",
              [&](Bytes &ab) { L.putWord(ab, L.offShOff(), uMax - 16); },                      VERR_BAD_EXE_FORMAT },
            { "no sections",            [&](Bytes &ab) { put16(ab, L.offShNum(), 0); },        VERR_BAD_EXE_FORMAT },
            { "name table index 0",     [&](Bytes &ab) { put16(ab, L.offShStrNdx(), 0); },     VERR_BAD_EXE_FORMAT },
            { "name table index = section count",
              [&](Bytes &ab) { put16(ab, L.offShStrNdx(), (uint16_t)cShdrs); },                VERR_BAD_EXE_FORMAT },
            { "name table not STRTAB",
              [&](Bytes &ab) { put32(ab, offShStr + L.shType(), 1); },                         VERR_BAD_EXE_FORMAT },
            { "name table empty",
              [&](Bytes &ab) { L.putWord(ab, offShStr + L.shSize(), 0); },                     VERR_BAD_EXE_FORMAT },
            { "section 0 with a type",
              [&](Bytes &ab) { put32(ab, L.shdr(ab, 0) + L.shType(), 1); },                    VERR_BAD_EXE_FORMAT },
            { "section 0 with an info word",
              [&](Bytes &ab) { put32(ab, L.shdr(ab, 0) + L.shInfo(), 5); },                    VINF_SUCCESS },
            { "name beyond the name table",
              [&](Bytes &ab) { put32(ab, offText + L.shName(), (uint32_t)cbShStr); },          VERR_BAD_EXE_FORMAT },
            { "link beyond the sections",
              [&](Bytes &ab) { put32(ab, offText + L.shLink(), cShdrs); },                     VERR_BAD_EXE_FORMAT },
            { "bytes beyond the end",
              [&](Bytes &ab) { L.putWord(ab, offText + L.shOffset(), ab.size() - 1); },        VERR_BAD_EXE_FORMAT },
            { "bytes inside the header",
              [&](Bytes &ab) { L.putWord(ab, offText + L.shOffset(), 8); },                    VERR_BAD_EXE_FORMAT },
            { "bytes wrap around",
              [&](Bytes &ab) { L.putWord(ab, offText + L.shSize(), uMax); },                   VERR_BAD_EXE_FORMAT },
            { "bytes beyond the end as NOBITS",
              [&](Bytes &ab) { put32(ab, offText + L.shType(), 8);
                               // The same kind of offset that fails for PROGBITS is accepted here,
                               // because a NOBITS section has no bytes in the file to be found.
                               L.putWord(ab, offText + L.shOffset(), ab.size() + 100); },      VINF_SUCCESS },
            { "second symbol table",
              [&](Bytes &ab) { put32(ab, offText + L.shType(), 2); },                          VERR_LDRELF_MULTIPLE_SYMTABS },
            { "allocated section wraps around",
              [&](Bytes &ab) { put32(ab, offText + L.shType(), 8);
                               // As NOBITS the section escapes the check against the file size, so
                               // the huge size must be caught when addresses are worked out, and
                               // with a different status.
                               L.putWord(ab, offText + L.shSize(), uMax - 2); },               VERR_IMAGE_TOO_BIG },
        };
        for (const Case &C : aCases)
        {
            // Each case starts again from the original bytes, so patches do not pile up.
            Bytes ab = abOrg;
            C.Patch(ab);
            EXPECT_EQ(openStatus(ab), C.rc) << C.pszWhat;
        }
    }
}


TEST(LdrElfOpen, ExecutableWithoutAllocatedSections)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    Bytes ab = M.bytes("exe64");
    Layout const L(ab);
    unsigned const cShdrs = get16(ab, L.offShNum());
    // Starts at 1 to leave the null section as it is, since a changed section 0 may be refused for
    // its own reasons.
    for (unsigned iSh = 1; iSh < cShdrs; iSh++)
    {
        size_t const off = L.shdr(ab, iSh) + L.shFlags();
        // Clears only the bit for allocated sections (2) and keeps the other flags, so nothing but
        // the missing allocation sets this file apart from the working one.
        L.putWord(ab, off, L.getWord(ab, off) & ~(uint64_t)2);
    }
    // The base of an executable is the lowest address of its allocated sections; with none left
    // there is no base, and the open has to fail.
    EXPECT_EQ(openStatus(ab), VERR_LDR_GENERAL_FAILURE);
}


// Needs none of the built files, so it also runs without a compiler. A valid 16-byte
// identification passes and then fails with VERR_EOF for want of the rest of the header. The bad
// byte order and class 7 must be reported as such, which shows that they are checked before that
// read.
TEST(LdrElfOpen, Identification)
{
    /* Only the identification: the class and byte order are judged before the class's header is read. */
    struct Case { const char *pszWhat; Bytes ab; int rc; } const aCases[] =
    {
        { "identification only, ELF64", Bytes{ 0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, VERR_EOF },
        { "identification only, ELF32", Bytes{ 0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, VERR_EOF },
        { "big-endian identification",  Bytes{ 0x7f, 'E', 'L', 'F', 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                                        VERR_LDRELF_ODD_ENDIAN },
        { "class 7",                    Bytes{ 0x7f, 'E', 'L', 'F', 7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                                        VERR_BAD_EXE_FORMAT },
        { "short identification",       Bytes{ 0x7f, 'E', 'L', 'F', 2, 1 },                              VERR_EOF },
    };
    for (const Case &C : aCases)
        EXPECT_EQ(openStatus(C.ab), C.rc) << C.pszWhat;
}


TEST(LdrElfOpen, TruncatedFilesFail)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "layout64.o", "layout32.o", "obj64.o" })
    {
        Bytes const ab = M.bytes(pszFile);
        // Built from the whole file, whose table end is compared with the file size below. If a
        // tool put something behind the table, the shorter copies could be valid and the test
        // would mean nothing.
        Layout const L(ab);
        /* These files end with their section table, so every shorter copy lacks part of it. */
        ASSERT_EQ(L.shoff(ab) + get16(ab, L.offShNum()) * L.cbShdr(), ab.size());
        // Tries each length below 1024, where the headers are, and then every seventh, to keep the
        // number of opens down for the larger object.
        for (size_t cb = 1; cb < ab.size(); cb += (cb < 1024 ? 1 : 7))
        {
            Bytes abShort(ab.begin(), ab.begin() + (ptrdiff_t)cb);
            // Accepts any failure status, because the cut meets a different check depending on its
            // place.
            EXPECT_TRUE(RT_FAILURE(openStatus(abShort))) << pszFile << " " << cb;
        }
    }
}


TEST(LdrElfOpen, BitFlipsNeverCrash)
{
    ELF_SKIP_IF_NO_MATERIAL();
    Material &M = Material::get();
    for (const char *pszFile : { "layout64.o", "obj32.o", "obj64.o", "lib64.so" })
    {
        Bytes const abOrg = M.bytes(pszFile);
        Layout const L(abOrg);
        /* Mostly the header and the section table. */
        size_t const offShdrs = (size_t)L.shoff(abOrg);
        for (unsigned iRound = 0; iRound < 1500; iRound++)
        {
            Bytes ab = abOrg;
            // One to four flips. Several at once can get past a first check and reach code that a
            // single flip does not; two may also hit the same bit and cancel out.
            unsigned const cFlips = 1 + RTRandU32() % 4;
            for (unsigned i = 0; i < cFlips; i++)
            {
                size_t off;
                // A third of the flips go to the first 64 bytes, which cover the file header of
                // either class, a third to the section table up to the file's end, and the rest
                // anywhere.
                switch (RTRandU32() % 3)
                {
                    case 0:  off = RTRandU32() % 64; break;
                    case 1:  off = offShdrs + RTRandU32() % (abOrg.size() - offShdrs); break;
                    default: off = RTRandU32() % abOrg.size(); break;
                }
                ab[off] ^= (uint8_t)(1u << (RTRandU32() % 8));
            }
            // No particular status is expected here, since a flip may be harmless; exercise() only
            // insists that an opened image closes properly.
            exercise(ab);
        }
    }
}


/*
 * Address conversions of images with many sections.
 */
namespace
{

/** One section of a hand-made image: NOBITS, allocated or not. */
struct BssSect { bool fAlloc; uint64_t uAddr; uint64_t cb; };

/** An x86-64 executable of the given sections behind the null one, with the section-name table last. */
Bytes makeElf64Exec(const std::vector<BssSect> &aSects)
{
    // Two headers more than asked for: the null one in front and the name table's at the end. For
    // two sections that makes four headers, from 64 to 320, with the name table at 320.
    size_t const cShdrs = aSects.size() + 2, offShdrs = 64, offNames = offShdrs + cShdrs * 64;
    // The added byte is the entire name table, a single terminator. The image starts as zeros, so
    // the name offsets of all sections point to that empty name.
    Bytes ab(offNames + 1, 0);
    // The literal is split because a hexadecimal escape takes as many digits as follow; in one
    // piece, the E of ELF would become part of the number.
    memcpy(&ab[0], "\x7f" "ELF\x02\x01\x01", 7);
    put16(ab, 16, 2 /* executable */);
    put16(ab, 18, 62);
    put32(ab, 20, 1);
    put64(ab, 40, offShdrs);
    put16(ab, 52, 64);
    // The regular size of a program header, though the count stays 0 and the image has none.
    put16(ab, 54, 56);
    put16(ab, 58, 64);
    // The count has 16 bits, so callers must keep the sections plus two within that range.
    put16(ab, 60, (uint16_t)cShdrs);
    put16(ab, 62, (uint16_t)(cShdrs - 1));
    for (size_t i = 0; i < aSects.size(); i++)
    {
        size_t const off = offShdrs + (i + 1) * 64;
        // NOBITS lets a section claim any size without bytes behind it, which keeps images with
        // huge or overlapping sections small.
        put32(ab, off + 4, 8 /* NOBITS */);
        put64(ab, off + 8, aSects[i].fAlloc ? 2 : 0);
        put64(ab, off + 16, aSects[i].uAddr);
        put64(ab, off + 32, aSects[i].cb);
    }
    size_t const offNameSh = offShdrs + (cShdrs - 1) * 64;
    put32(ab, offNameSh + 4, 3 /* STRTAB */);
    put64(ab, offNameSh + 24, offNames);
    // Not 0, since the loader refuses an empty name table.
    put64(ab, offNameSh + 32, 1);
    return ab;
}

} /* anonymous namespace */

TEST(LdrElfOpen, AddressConversionsDoNotWalkTheSections)
{
    /* 30000 allocated sections of 0x80 bytes, one every 0x100 bytes from 0x10000 (1.9 MB of headers), and
       100000 addresses converted each way, as the debug reader converts the address of every line (a line
       may take a single byte of the line program). */
    uint32_t const cSects = 30000, cAddrs = 100000;
    std::vector<BssSect> aSects;
    // The sections are in ascending order with gaps of 0x80 bytes, so each link address tested
    // below lies in exactly one of them.
    for (uint32_t i = 0; i < cSects; i++)
        aSects.push_back({ true, 0x10000 + (uint64_t)i * 0x100, 0x80 });
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(makeElf64Exec(aSects), RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    auto const tsStart = ThreadCpuClock::now();
    unsigned cBad = 0;
    for (uint32_t i = 0; i < cAddrs; i++)
    {
        // 7919 shares no factor with 30000, so the first 30000 rounds visit each section once, in
        // jumps instead of in order, which gives no advantage to a search that starts at the last
        // hit. The product stays below 792 million and fits 32 bits.
        uint32_t const iSect = i * 7919 % cSects;
        // The middle of the section: for section 1 it is 0x10000 + 0x100 + 0x40 = 0x10140.
        RTLDRADDR const uLink = 0x10000 + (uint64_t)iSect * 0x100 + 0x40;
        uint32_t iSeg = UINT32_MAX;
        RTLDRADDR off = 0, Rva = 0;
        // Adds 1 when any part of the answer is wrong. Counting keeps gtest's own cost out of the
        // measured loop and gives one report instead of up to 300000.
        cBad += RTLdrLinkAddressToSegOffset(hMod, uLink, &iSeg, &off) != VINF_SUCCESS || iSeg != iSect || off != 0x40;
        cBad += RTLdrLinkAddressToRva(hMod, uLink, &Rva) != VINF_SUCCESS || Rva != uLink - 0x10000;
        // Moves on by 0x30, so the offset is 0x40 + 0x30 = 0x70, still inside the 0x80 bytes of
        // the section.
        cBad += RTLdrRvaToSegOffset(hMod, uLink - 0x10000 + 0x30, &iSeg, &off) != VINF_SUCCESS || iSeg != iSect
             || off != 0x70;
        /* Gives up on walks that take far too long. */
        if (i % 1024 == 0 && ThreadCpuClock::now() - tsStart > std::chrono::seconds(5))
            break;
    }
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_EQ(cBad, 0u);
    EXPECT_LT(cMs, KIVORT_TEST_COST_MS_ALLOWED);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

    /* What the conversions answer for overlapping and empty sections.  Link addresses: the highest-numbered
       section holding one, else the lowest-numbered ending at it.  Laid-out addresses (link address less
       0x1000): the highest-numbered section whose span, up to the next-higher-numbered one's address (the
       whole address space above when that lies below), holds one. */
    ASSERT_EQ(openBytes(makeElf64Exec({ { true, 0x1000, 0x100 }, { true, 0x1080, 0x100 }, { false, 0x1000, 0x1000 },
                                        { true, 0x2000, 0 }, { true, 0x1f00, 0x100 } }),
                        RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    // Some rows traced: link address 0x1090 lies in sections 0 and 1, so 1 wins at 0x10. No
    // section holds 0x2000, but 3 (empty) and 4 both end there, so the lower number, 3, wins. As
    // an RVA, 0x1000 goes to section 4, which starts at 0xf00, at offset 0x100. 0x5000 is past the
    // end of 4 and falls to 3, whose span is open upwards, at 0x5000 - 0x1000 = 0x4000.
    struct Conv { bool fRva; RTLDRADDR uAddr; int rc; uint32_t iSeg; RTLDRADDR off; } const aConv[] =
    {
        { false, 0x1000, VINF_SUCCESS, 0, 0 },
        { false, 0x1090, VINF_SUCCESS, 1, 0x10 },
        { false, 0x1180, VINF_SUCCESS, 1, 0x100 },
        { false, 0x2000, VINF_SUCCESS, 3, 0 },
        { false, 0x1190, VERR_LDR_INVALID_LINK_ADDRESS, UINT32_MAX, NIL_RTLDRADDR },
        { false, 0xfff,  VERR_LDR_INVALID_LINK_ADDRESS, UINT32_MAX, NIL_RTLDRADDR },
        { true,  0,      VINF_SUCCESS, 0, 0 },
        { true,  0x7f,   VINF_SUCCESS, 0, 0x7f },
        { true,  0x80,   VINF_SUCCESS, 1, 0 },
        { true,  0xeff,  VINF_SUCCESS, 1, 0xe7f },
        { true,  0x1000, VINF_SUCCESS, 4, 0x100 },
        { true,  0x5000, VINF_SUCCESS, 3, 0x4000 },
        { true,  UINT64_MAX, VINF_SUCCESS, 3, UINT64_MAX - 0x1000 },
    };
    for (const Conv &C : aConv)
    {
        // Both outputs start at 0, a value that differs from those expected after a failure, so
        // the two failing rows also prove that the outputs are written.
        uint32_t iSeg = 0;
        RTLDRADDR off = 0;
        // One table serves both directions, because the two calls take the same arguments and
        // differ only in how the address is read.
        int const rc = C.fRva ? RTLdrRvaToSegOffset(hMod, C.uAddr, &iSeg, &off)
                              : RTLdrLinkAddressToSegOffset(hMod, C.uAddr, &iSeg, &off);
        EXPECT_EQ(rc, C.rc) << C.fRva << " " << C.uAddr;
        EXPECT_EQ(iSeg, C.iSeg) << C.fRva << " " << C.uAddr;
        EXPECT_EQ(off, C.off) << C.fRva << " " << C.uAddr;
    }
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}
