/*
 * Tests of the PE image laid out in memory: the layout against the section
 * table, reading ranges straight from the file against the laid-out image
 * (header area, gaps after raw data, beyond the last section), the segments
 * against what objdump reports for the same images, section names (all 8
 * bytes, empty ones) and the address conversions.
 */
#include <gtest/gtest.h>

#include "pe-rich.h"

#include <nelk/asm.h>
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "common/ldr/ldrPE.h"
#include "test-toolchain.h"

#include <sstream>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

using namespace peimg;
using perich::Opened;

namespace
{

// Stops at the first non-zero byte. A count of 0 yields true, so a caller whose range could be
// empty learns nothing from the result.
bool isZero(const void *pv, size_t cb)
{
    const uint8_t *pb = (const uint8_t *)pv;
    for (size_t i = 0; i < cb; i++)
        if (pb[i])
            return false;
    return true;
}

/** The image laid out by hand from the bytes and the section table. */
Bytes layOutByHand(const Bytes &ab)
{
    // Layout supplies the byte offsets of header fields within the file, and get32 reads the
    // values there. The expectation thus comes from the raw bytes and not from anything the loader
    // parsed.
    Layout L(ab);
    uint32_t const cbImage = get32(ab, L.optSizeOfImage());
    // Starting from zeros gives the gaps between sections, and the space behind short raw data,
    // their expected content without further work.
    Bytes abImg(cbImage, 0);
    memcpy(abImg.data(), ab.data(), get32(ab, L.optSizeOfHeaders()));
    for (unsigned i = 0; i < L.cSections; i++)
    {
        uint32_t const cbVirt = get32(ab, L.section(i) + 8);
        uint32_t const uRva   = get32(ab, L.section(i) + 12);
        uint32_t const cbRaw  = get32(ab, L.section(i) + 16);
        uint32_t const offRaw = get32(ab, L.section(i) + 20);
        // The copy length is the raw size, cut only at the end of the image and not at the virtual
        // size. A section with cbVirt 0x123 and cbRaw 0x200 therefore contributes all 0x200 bytes,
        // file padding included. uRva must lie below cbImage, or the subtraction wraps. NOLOAD
        // sections get no special treatment, so this can't serve as the expectation for images
        // that have them.
        if (cbVirt && cbRaw)
            memcpy(&abImg[uRva], &ab[offRaw], RT_MIN(cbRaw, cbImage - uRva));
    }
    return abImg;
}

// A segment kept past its callback. Seg is a plain copy of the structure, so its name still refers
// to the loader's storage; strName owns its characters and is the one to compare later.
struct SegInfo
{
    std::string strName;
    RTLDRSEGMENT Seg;
};

// pvUser must point to a std::vector<SegInfo>. Returning VINF_SUCCESS keeps the enumeration going,
// so the vector ends up in the order in which the loader reports segments: headers first, then the
// sections.
DECLCALLBACK(int) collectSegs(RTLDRMOD hMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    (void)hMod;
    // EXPECT and not ASSERT, because the fatal gtest macros can only be used in functions that
    // return void.
    EXPECT_EQ(strlen(pSeg->pszName), pSeg->cchName);
    ((std::vector<SegInfo> *)pvUser)->push_back(SegInfo{ pSeg->pszName, *pSeg });
    return VINF_SUCCESS;
}

// Returns whatever was collected even if the status differs from rcExpect. Callers that index into
// the result need to be sure of its size.
std::vector<SegInfo> segments(RTLDRMOD hMod, int rcExpect = VINF_SUCCESS)
{
    std::vector<SegInfo> aSegs;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectSegs, &aSegs), rcExpect);
    return aSegs;
}

/** One section line of "objdump -h". */
struct ObjdumpSection
{
    std::string strName;
    uint64_t cb, uVma, offFile;
    unsigned uAlignLog2;
};

// Yields an empty list when the pipe can't be opened or when the tool is missing and prints
// nothing. The caller treats an empty list as a reason to skip.
std::vector<ObjdumpSection> objdumpSections(const char *pszObjdump, const std::string &strPath)
{
    std::vector<ObjdumpSection> aSecs;
    // The shell's complaint about a missing tool goes to /dev/null, which keeps it out of the test
    // output. The quotes let the path contain spaces.
    std::string const strCmd = std::string(pszObjdump) + " -h '" + strPath + "' 2>/dev/null";
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return aSecs;
    char szLine[512];
    while (fgets(szLine, sizeof(szLine), pPipe))
    {
        unsigned idx, uAlign;
        char szName[64];
        unsigned long long cb, uVma, uLma, offFile;
        // Demanding all seven conversions filters out headings and the flag lines below each
        // section. A line such as "0 .text 00001a2c 0000000180001000 0000000180001000 00000400
        // 2**4" gives cb 0x1a2c, uVma 0x180001000, offFile 0x400 and alignment exponent 4. The
        // limit of 63 leaves room for the terminator in szName.
        if (sscanf(szLine, " %u %63s %llx %llx %llx %llx 2**%u", &idx, szName, &cb, &uVma, &uLma, &offFile, &uAlign) == 7)
            aSecs.push_back(ObjdumpSection{ szName, cb, uVma, offFile, uAlign });
    }
    pclose(pPipe);
    return aSecs;
}

} /* namespace */


TEST(LdrPeLayout, LoadBitsMatchesSectionTable)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    for (const Bytes *pab : { &Images::s_abDll64, &Images::s_abDll32, &Images::s_abExe64 })
    {
        Opened Img(*pab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        Bytes const abExpect = layOutByHand(*pab);
        EXPECT_EQ(RTLdrSize(Img.hMod), abExpect.size());
        // The 0xcc fill makes any byte that the loader leaves unwritten show up as a difference,
        // so the loader has to zero the gaps itself.
        Bytes abBits(abExpect.size(), 0xcc);
        ASSERT_EQ(rtldrPeLoadBits(Img.pe(), abBits.data()), VINF_SUCCESS);
        EXPECT_TRUE(abBits == abExpect);

        /* The cached copy is the same and is made once. */
        ASSERT_EQ(rtldrPeCacheBits(Img.pe()), VINF_SUCCESS);
        // Remembered so that the second rtldrPeCacheBits call can be shown to keep the same block.
        void *pvCached = Img.pe()->pvBits;
        ASSERT_NE(pvCached, nullptr);
        EXPECT_EQ(memcmp(pvCached, abExpect.data(), abExpect.size()), 0);
        ASSERT_EQ(rtldrPeCacheBits(Img.pe()), VINF_SUCCESS);
        EXPECT_EQ(Img.pe()->pvBits, pvCached);
    }
    Opened Img(Images::s_abDll64);
    // A missing destination buffer is reported as VERR_NO_MEMORY.
    EXPECT_EQ(rtldrPeLoadBits(Img.pe(), NULL), VERR_NO_MEMORY);
}


/** The resident size of the process in bytes. */
static uint64_t residentBytes()
{
    unsigned long long cPagesTotal = 0, cPagesResident = 0;
    FILE *pFile = fopen("/proc/self/statm", "r");
    if (pFile)
    {
        // The first two fields of statm are the total and the resident size, both in pages. If
        // they can't be read, the result is 0.
        if (fscanf(pFile, "%llu %llu", &cPagesTotal, &cPagesResident) != 2)
            cPagesResident = 0;
        fclose(pFile);
    }
    // Each page counts as 4096 bytes, so 2560 resident pages give 10485760.
    return (uint64_t)cPagesResident * 4096;
}


TEST(LdrPeLayout, CachedCopyTouchesOnlyWhatTheFileHolds)
{
    PEIMG_SKIP_IF_NO_IMAGES();
#if defined(KIVORT_TEST_ASAN)
    GTEST_SKIP() << "the address sanitizer's shadow of a gigabyte block is resident itself";
#elif defined(KIVORT_TEST_TSAN)
    GTEST_SKIP() << "the thread sanitizer's allocator writes zeros over every zeroed block it hands out";
#endif
    /* An image of 1 GiB from a file of a few KB: the cached copy is zeroed memory the file's bytes are read
       into, not a gigabyte written over. */
    Bytes ab = Images::s_abDll64;
    Layout L(ab);
    // The original size is needed again below, to build a small expectation instead of a second
    // block of 1 GiB.
    uint32_t const cbImageOrg = get32(ab, L.optSizeOfImage());
    put32(ab, L.optSizeOfImage(), UINT32_C(0x40000000));
    Opened Img(ab);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    // Taken after opening, so that only the memory used by rtldrPeCacheBits enters the difference.
    uint64_t const cbBefore = residentBytes();
    ASSERT_EQ(rtldrPeCacheBits(Img.pe()), VINF_SUCCESS);
    uint64_t const cbAfter = residentBytes();
    // 64 MiB leaves ample room for allocator noise, yet is a sixteenth of what writing over the
    // whole image would make resident.
    EXPECT_LT(cbAfter - cbBefore, UINT64_C(64) * 1024 * 1024);
    const uint8_t *pbCached = (const uint8_t *)Img.pe()->pvBits;
    ASSERT_NE(pbCached, nullptr);
    // With the original size back in the header, layOutByHand allocates only the original image.
    put32(ab, L.optSizeOfImage(), cbImageOrg);
    Bytes abExpect = layOutByHand(ab);
    // The cached headers carry the enlarged size, so the expectation needs it too. The file offset
    // works here as well because the headers sit at the start of the image.
    put32(abExpect, L.optSizeOfImage(), UINT32_C(0x40000000));
    EXPECT_EQ(memcmp(pbCached, abExpect.data(), abExpect.size()), 0);
    EXPECT_TRUE(isZero(pbCached + abExpect.size(), 4096));
    // The last page of the image, from 0x3ffff000 on. Reading these pages can make them resident,
    // so the checks have to follow the measurement.
    EXPECT_TRUE(isZero(pbCached + UINT32_C(0x40000000) - 4096, 4096));
}


// The image bits are never cached in this test and NULL is passed for them, which is what makes
// rtldrPeReadByRva assemble each range from the file.
TEST(LdrPeLayout, ReadByRvaFromFile)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    for (const Bytes *pab : { &Images::s_abDll64, &Images::s_abDll32 })
    {
        Opened Img(*pab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        PRTLDRMODPE pPe = Img.pe();
        Bytes const abImg = layOutByHand(*pab);
        uint32_t const cbImage = pPe->cbImage;
        IMAGE_SECTION_HEADER const *paSh = pPe->paSections;

        /* Ranges around every section boundary, compared with the laid-out image. */
        std::vector<std::pair<uint32_t, uint32_t>> aRanges = { { 0, cbImage }, { 0, 16 }, { 0x3c, 0x100 } };
        for (uint32_t i = 0; i < pPe->cSections; i++)
        {
            uint32_t const uVa = paSh[i].VirtualAddress;
            // 8 bytes before the section and 16 bytes inside it.
            aRanges.push_back({ uVa - 8, 24 });
            // The last 4 raw bytes and the 28 that follow them, where the data from the file ends.
            aRanges.push_back({ uVa + paSh[i].SizeOfRawData - 4, 32 });
            // The section's full virtual size. It must not be 0, since an empty read returns a
            // null pointer and would trip the assertion in the loop below.
            aRanges.push_back({ uVa, paSh[i].Misc.VirtualSize });
        }
        for (auto const &R : aRanges)
        {
            const void *pv = NULL;
            ASSERT_EQ(rtldrPeReadByRva(pPe, NULL, R.first, R.second, &pv), VINF_SUCCESS) << R.first;
            ASSERT_NE(pv, nullptr);
            EXPECT_EQ(memcmp(pv, &abImg[R.first], R.second), 0) << "rva " << R.first << " cb " << R.second;
            // A part goes back with the same bits argument it was read with; here that is NULL.
            rtldrPeFreePart(pPe, NULL, pv);
        }

        /* Between the end of a section's raw data and the end of its span: zeros, though the file has bytes there. */
        uint32_t const uGap = paSh[0].VirtualAddress + paSh[0].SizeOfRawData;
        // The 16 bytes must end before the next section starts, or they would hold its data
        // instead of a gap.
        ASSERT_LT(uGap + 16, paSh[1].VirtualAddress);
        // The file must go on past the raw data. Only then would a read that simply ran on in the
        // file return other bytes, and the check for zeros mean something.
        ASSERT_LT(paSh[0].PointerToRawData + paSh[0].SizeOfRawData + 16, pab->size());
        const void *pv = NULL;
        ASSERT_EQ(rtldrPeReadByRva(pPe, NULL, uGap, 16, &pv), VINF_SUCCESS);
        EXPECT_TRUE(isZero(pv, 16));
        rtldrPeFreePart(pPe, NULL, pv);

        /* From the header area into the first section: file bytes, zeros, then the section. */
        uint32_t const uFirst = paSh[0].VirtualAddress;
        uint32_t const offRaw = paSh[0].PointerToRawData;
        // One read over three kinds of source. With offRaw 0x400 and uFirst 0x1000, the result is
        // file bytes up to 0x3ff, zeros from 0x400 to 0xfff, then the first 32 bytes of the
        // section.
        ASSERT_EQ(rtldrPeReadByRva(pPe, NULL, 0, uFirst + 32, &pv), VINF_SUCCESS);
        const uint8_t *pb = (const uint8_t *)pv;
        EXPECT_EQ(memcmp(pb, pab->data(), offRaw), 0);
        EXPECT_TRUE(isZero(pb + offRaw, uFirst - offRaw));
        EXPECT_EQ(memcmp(pb + uFirst, &(*pab)[offRaw], 32), 0);
        rtldrPeFreePart(pPe, NULL, pv);

        /* Beyond the last section's span: zeros and success. */
        ASSERT_EQ(rtldrPeReadByRva(pPe, NULL, cbImage + 0x1000, 64, &pv), VINF_SUCCESS);
        EXPECT_TRUE(isZero(pv, 64));
        rtldrPeFreePart(pPe, NULL, pv);

        /* A count of 0 gives none. */
        pv = (const void *)1;
        EXPECT_EQ(rtldrPeReadByRva(pPe, NULL, 0x10, 0, &pv), VINF_SUCCESS);
        EXPECT_EQ(pv, nullptr);
    }
}


TEST(LdrPeLayout, ReadByRvaFromBits)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Opened Img(Images::s_abDll64);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = Img.pe();
    uint32_t const cbImage = pPe->cbImage;
    // The contents don't matter, as only pointers and status codes are compared.
    Bytes abBits(cbImage);

    /* Caller bits are served in place and never freed. */
    const void *pv = NULL;
    ASSERT_EQ(rtldrPeReadByRva(pPe, abBits.data(), 0x100, 8, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, abBits.data() + 0x100);
    // Passing the caller's bits tells the free routine that the part lies inside them. abBits has
    // to stay usable for the cases below.
    rtldrPeFreePart(pPe, abBits.data(), pv);

    /* So are the cached bits. */
    ASSERT_EQ(rtldrPeCacheBits(pPe), VINF_SUCCESS);
    ASSERT_EQ(rtldrPeReadByRva(pPe, NULL, 0x200, 8, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, (uint8_t *)pPe->pvBits + 0x200);
    rtldrPeFreePart(pPe, NULL, pv);

    /* A range that leaves the image is refused instead of handing out a pointer past the bits. */
    struct { uint64_t uRva; size_t cb; int rc; } const aCases[] =
    {
        { cbImage - 8, 8, VINF_SUCCESS },
        { cbImage - 8, 9, VERR_BAD_EXE_FORMAT },
        { cbImage, 1, VERR_BAD_EXE_FORMAT },
        { UINT64_C(0xffffffff), 2, VERR_BAD_EXE_FORMAT },
        { 8, SIZE_MAX, VERR_BAD_EXE_FORMAT },
    };
    // The first case ends exactly at the image end and is allowed; one byte more is not. The last
    // two catch wrapping sums: 0xffffffff + 2 is 1 in 32 bits, and 8 + SIZE_MAX comes out as 7 in
    // size_t, both of which would look like small, valid ends.
    for (auto const &C : aCases)
    {
        pv = (const void *)1;
        EXPECT_EQ(rtldrPeReadByRva(pPe, abBits.data(), C.uRva, C.cb, &pv), C.rc) << C.uRva;
        if (RT_FAILURE(C.rc))
        {
            EXPECT_EQ(pv, nullptr);
        }
    }
}


TEST(LdrPeLayout, ReadAtFileOffset)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Opened Img(Images::s_abDll32);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    const void *pv = NULL;
    // The offset counts from the start of the file and doesn't go through the section table, so
    // the bytes are compared with the file directly.
    ASSERT_EQ(rtldrPeReadAtFileOffset(Img.pe(), 0x40, 32, &pv), VINF_SUCCESS);
    EXPECT_EQ(memcmp(pv, &Images::s_abDll32[0x40], 32), 0);
    rtldrPeFreePart(Img.pe(), NULL, pv);
    pv = (const void *)1;
    // Only 4 of the 8 bytes exist. The read has to fail as a whole and clear the pointer, not
    // return a short part.
    EXPECT_NE(rtldrPeReadAtFileOffset(Img.pe(), Images::s_abDll32.size() - 4, 8, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(rtldrPeReadAtFileOffset(Img.pe(), 0, 0, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, nullptr);
}


TEST(LdrPeLayout, SegmentsMatchObjdump)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    struct { const Bytes *pab; const char *pszFile; const char *pszObjdump; } const aImgs[] =
    {
        { &Images::s_abDll64, "d64.dll", "x86_64-w64-mingw32-objdump" },
        { &Images::s_abDll32, "d32.dll", "i686-w64-mingw32-objdump" },
        { &Images::s_abExe64, "e64.exe", "x86_64-w64-mingw32-objdump" },
    };
    for (auto const &I : aImgs)
    {
        // The file on disk must hold the same image as the bytes in pab, since objdump reads the
        // one and the loader the other.
        std::vector<ObjdumpSection> const aExpect = objdumpSections(I.pszObjdump, Images::path(I.pszFile));
        if (aExpect.empty())
            GTEST_SKIP() << "objdump of binutils-mingw-w64 is needed";
        Opened Img(*I.pab);
        ASSERT_EQ(Img.rc, VINF_SUCCESS);
        PRTLDRMODPE pPe = Img.pe();
        std::vector<SegInfo> const aSegs = segments(Img.hMod);
        // The loader reports the headers as an extra first segment, so section i is segment i + 1
        // throughout.
        ASSERT_EQ(aSegs.size(), aExpect.size() + 1) << I.pszFile;

        /* The headers. */
        RTLDRSEGMENT const &Hdr = aSegs[0].Seg;
        EXPECT_EQ(aSegs[0].strName, "NtHdrs");
        EXPECT_EQ(Hdr.cchName, 6u);
        EXPECT_EQ(Hdr.fProt, 1u);
        EXPECT_EQ(Hdr.cb, pPe->cbHeaders);
        EXPECT_EQ(Hdr.Alignment, 1u);
        EXPECT_EQ(Hdr.LinkAddress, pPe->uImageBase);
        EXPECT_EQ(Hdr.offFile, 0);
        EXPECT_EQ(Hdr.cbFile, (RTFOFF)pPe->cbHeaders);
        EXPECT_EQ(Hdr.RVA, 0u);
        // The header segment's mapping reaches up to the first section, whereas its cb covers only
        // the headers.
        EXPECT_EQ(Hdr.cbMapped, pPe->paSections[0].VirtualAddress);

        for (size_t i = 0; i < aExpect.size(); i++)
        {
            RTLDRSEGMENT const &Seg = aSegs[i + 1].Seg;
            ObjdumpSection const &E = aExpect[i];
            EXPECT_EQ(aSegs[i + 1].strName, E.strName) << I.pszFile;
            EXPECT_EQ(Seg.cb, E.cb) << E.strName;
            EXPECT_EQ(Seg.LinkAddress, E.uVma) << E.strName;
            // objdump gives addresses with the image base included.
            EXPECT_EQ(Seg.RVA, E.uVma - pPe->uImageBase) << E.strName;
            EXPECT_EQ((uint64_t)Seg.offFile, E.offFile) << E.strName;
            /* (objdump derives its alignment column for images; the field in the section header is what counts.) */
            unsigned const uAlignField = (pPe->paSections[i].Characteristics >> 20) & 0xf;
            // The field holds the exponent plus one: 5 means 2^4 = 16 bytes, and 0 means that no
            // alignment is given.
            EXPECT_EQ(Seg.Alignment, uAlignField ? UINT64_C(1) << (uAlignField - 1) : 0) << E.strName;
            EXPECT_EQ(Seg.cbFile, (RTFOFF)pPe->paSections[i].SizeOfRawData) << E.strName;
            // A section maps everything up to the start of the next one. The last has no successor
            // and is rounded up to its own alignment, so 0x123 bytes aligned to 16 map 0x130.
            RTLDRADDR const cbMapped = i + 1 < aExpect.size() ? aExpect[i + 1].uVma - E.uVma
                                     : Seg.Alignment ? RT_ALIGN_64(E.cb, Seg.Alignment) : E.cb;
            EXPECT_EQ(Seg.cbMapped, cbMapped) << E.strName;
            uint32_t const fChars = pPe->paSections[i].Characteristics;
            // Moves the read, write and execute flags of the section header to the bits 1, 2 and
            // 4. Read plus execute gives 5, read plus write gives 3.
            uint32_t const fProt = (fChars & 0x40000000 ? 1 : 0) | (fChars & 0x80000000 ? 2 : 0) | (fChars & 0x20000000 ? 4 : 0);
            EXPECT_EQ(Seg.fProt, fProt) << E.strName;
            // The literal values for .text and .data are a check that doesn't depend on the
            // conversion above.
            if (E.strName == ".text")
            {
                EXPECT_EQ(Seg.fProt, 5u);
            }
            if (E.strName == ".data")
            {
                EXPECT_EQ(Seg.fProt, 3u);
            }
        }
    }
}


TEST(LdrPeLayout, SegmentDetails)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Bytes ab(Images::s_abDll64);
    Layout L(ab);
    // The edits below touch sections 1 to 3, and five sections keep them clear of the last one,
    // whose mapped size follows a different rule.
    ASSERT_GE(L.cSections, 5u);
    // A name that fills the field has no terminator in the file, so the loader must stop after 8
    // characters and add one.
    memcpy(&ab[L.section(1)], "12345678", 8);            /* all 8 bytes used */
    memset(&ab[L.section(3)], 0, 8);                     /* the fourth: empty name */
    // Offset 36 in a section header is Characteristics; the mask clears the four alignment bits.
    put32(ab, L.section(2) + 36, (get32(ab, L.section(2) + 36) & ~UINT32_C(0x00f00000)));   /* no alignment */
    put32(ab, L.section(2) + 16, 0);                     /* no raw data */
    Opened Img(ab);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    std::vector<SegInfo> const aSegs = segments(Img.hMod);
    ASSERT_EQ(aSegs.size(), L.cSections + 1);
    EXPECT_EQ(aSegs[2].strName, "12345678");
    EXPECT_EQ(aSegs[2].Seg.cchName, 8u);
    // The made-up name carries the zero-based section index, 03, and not the segment index 4.
    EXPECT_EQ(aSegs[4].strName, "UnamedSect03");
    EXPECT_EQ(aSegs[4].Seg.cchName, 12u);
    EXPECT_EQ(aSegs[3].Seg.Alignment, 0u);
    // The file offset in the header was left as it was, so the -1 follows from the raw size of 0
    // alone.
    EXPECT_EQ(aSegs[3].Seg.offFile, -1);
    EXPECT_EQ(aSegs[3].Seg.cbFile, 0);

    /* The last section without alignment maps its virtual size unrounded. */
    Bytes ab2(Images::s_abDll64);
    Layout L2(ab2);
    size_t const offLast = L2.section(L2.cSections - 1);
    put32(ab2, offLast + 36, get32(ab2, offLast + 36) & ~UINT32_C(0x00f00000));
    Opened Img2(ab2);
    ASSERT_EQ(Img2.rc, VINF_SUCCESS);
    std::vector<SegInfo> const aSegs2 = segments(Img2.hMod);
    // Offset 8 in the section header is the virtual size.
    EXPECT_EQ(aSegs2.back().Seg.cbMapped, get32(ab2, offLast + 8));

    /* A callback status ends the enumeration. */
    struct Stop
    {
        static DECLCALLBACK(int) cb(RTLDRMOD, PCRTLDRSEGMENT pSeg, void *pvUser)
        {
            ++*(unsigned *)pvUser;
            // Only the header segment has RVA 0, so the first call continues and the second, for
            // the first section, stops. That accounts for the count of 2 below, and the callback's
            // status is what the enumeration returns.
            return pSeg->RVA == 0 ? VINF_SUCCESS : VERR_CANCELLED;
        }
    };
    unsigned cCalls = 0;
    EXPECT_EQ(RTLdrEnumSegments(Img2.hMod, Stop::cb, &cCalls), VERR_CANCELLED);
    EXPECT_EQ(cCalls, 2u);
}


TEST(LdrPeLayout, NoLoadSections)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Bytes ab(Images::s_abDll64);
    Layout L(ab);
    size_t const offSh = L.section(1);
    put32(ab, offSh + 36, get32(ab, offSh + 36) | IMAGE_SCN_TYPE_NOLOAD);
    // Setting the lowest bit guarantees that the size is no multiple of 4, so rounding has a
    // visible effect.
    put32(ab, L.section(0) + 8, get32(ab, L.section(0) + 8) | 1);     /* an odd size to round */
    put32(ab, L.section(0) + 36, (get32(ab, L.section(0) + 36) & ~UINT32_C(0x00f00000)) | UINT32_C(0x00300000));
    Opened Img(ab);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = Img.pe();
    std::vector<SegInfo> const aSegs = segments(Img.hMod);
    // Section 1 is segment 2. It keeps its place in the enumeration but has no address, and its
    // mapped size is the plain virtual size.
    EXPECT_EQ(aSegs[2].Seg.LinkAddress, NIL_RTLDRADDR);
    EXPECT_EQ(aSegs[2].Seg.RVA, NIL_RTLDRADDR);
    EXPECT_EQ(aSegs[2].Seg.cbMapped, pPe->paSections[1].Misc.VirtualSize);
    /* The section before a NOLOAD one maps its own size rounded to its alignment (here 2^(3-1)). */
    EXPECT_EQ(aSegs[1].Seg.Alignment, 4u);
    // A size of 0x1235, for example, becomes 0x1238. The distance to the following section plays
    // no part here.
    EXPECT_EQ(aSegs[1].Seg.cbMapped, RT_ALIGN_64(pPe->paSections[0].Misc.VirtualSize, 4));

    /* Laying out leaves it zero; conversions skip it. */
    Bytes abBits(pPe->cbImage);
    ASSERT_EQ(rtldrPeLoadBits(pPe, abBits.data()), VINF_SUCCESS);
    // The buffer starts out zeroed, so any raw data copied for the NOLOAD section would show.
    EXPECT_TRUE(isZero(&abBits[pPe->paSections[1].VirtualAddress], pPe->paSections[1].Misc.VirtualSize));
    RTLDRADDR uRva = 0;
    EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, 2, 0, &uRva), VERR_LDR_INVALID_SEG_OFFSET);
    uint32_t iSeg = 0;
    RTLDRADDR off = 0;
    // An address inside the NOLOAD section counts as part of the loaded section before it. With
    // sections at 0x1000 and 0x2000, RVA 0x2004 becomes segment 1, offset 0x1004.
    ASSERT_EQ(RTLdrRvaToSegOffset(Img.hMod, pPe->paSections[1].VirtualAddress + 4, &iSeg, &off), VINF_SUCCESS);
    EXPECT_EQ(iSeg, 1u);
    EXPECT_EQ(off, pPe->paSections[1].VirtualAddress + 4 - pPe->paSections[0].VirtualAddress);

    /* The header segment maps only the headers when the first section is NOLOAD. */
    Bytes ab2(Images::s_abDll64);
    put32(ab2, L.section(0) + 36, get32(ab2, L.section(0) + 36) | IMAGE_SCN_TYPE_NOLOAD);
    Opened Img2(ab2);
    ASSERT_EQ(Img2.rc, VINF_SUCCESS);
    EXPECT_EQ(segments(Img2.hMod)[0].Seg.cbMapped, Img2.pe()->cbHeaders);
}


TEST(LdrPeLayout, AddressConversions)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    Opened Img(Images::s_abDll32);
    ASSERT_EQ(Img.rc, VINF_SUCCESS);
    PRTLDRMODPE pPe = Img.pe();
    uint64_t const uBase = pPe->uImageBase;
    uint32_t const cbImage = pPe->cbImage;
    uint32_t const cSections = pPe->cSections;
    uint32_t const uVa0 = pPe->paSections[0].VirtualAddress;
    uint32_t const uVaLast = pPe->paSections[cSections - 1].VirtualAddress;

    // Segment 0 is the headers, where the offset equals the RVA, and it extends to the byte before
    // the first section. The RVA equal to cbImage is still accepted as the end of the last
    // segment; one more is refused, and both outputs then hold their invalid values.
    struct { RTLDRADDR uRva; int rc; uint32_t iSeg; RTLDRADDR off; } const aRva[] =
    {
        { 0x10, VINF_SUCCESS, 0, 0x10 },
        { uVa0 - 1, VINF_SUCCESS, 0, uVa0 - 1 },
        { uVa0, VINF_SUCCESS, 1, 0 },
        { uVa0 + 0x123, VINF_SUCCESS, 1, 0x123 },
        { uVaLast + 4, VINF_SUCCESS, cSections, 4 },
        { cbImage, VINF_SUCCESS, cSections, cbImage - uVaLast },
        { (RTLDRADDR)cbImage + 1, VERR_LDR_INVALID_RVA, UINT32_MAX, NIL_RTLDRADDR },
    };
    for (auto const &C : aRva)
    {
        uint32_t iSeg = 0;
        RTLDRADDR off = 0;
        EXPECT_EQ(RTLdrRvaToSegOffset(Img.hMod, C.uRva, &iSeg, &off), C.rc) << C.uRva;
        EXPECT_EQ(iSeg, C.iSeg) << C.uRva;
        EXPECT_EQ(off, C.off) << C.uRva;

        // The link address functions accept the same range but report a failure with a status of
        // their own.
        int const rcLink = C.rc == VINF_SUCCESS ? VINF_SUCCESS : VERR_LDR_INVALID_LINK_ADDRESS;
        EXPECT_EQ(RTLdrLinkAddressToSegOffset(Img.hMod, uBase + C.uRva, &iSeg, &off), rcLink) << C.uRva;
        EXPECT_EQ(iSeg, C.iSeg) << C.uRva;
        EXPECT_EQ(off, C.off) << C.uRva;

        RTLDRADDR uRva = 0;
        EXPECT_EQ(RTLdrLinkAddressToRva(Img.hMod, uBase + C.uRva, &uRva), rcLink) << C.uRva;
        if (rcLink == VINF_SUCCESS)
        {
            EXPECT_EQ(uRva, C.uRva);
            /* And back. */
            RTLDRADDR uRva2 = 0;
            // Converting back must give the starting RVA, also for the end of the image.
            EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, C.iSeg, C.off, &uRva2), VINF_SUCCESS);
            EXPECT_EQ(uRva2, C.uRva);
        }
    }
    /* A link address below the image base wraps to a huge RVA. */
    uint32_t iSeg = 0;
    RTLDRADDR off = 0;
    EXPECT_EQ(RTLdrLinkAddressToSegOffset(Img.hMod, uBase - 1, &iSeg, &off), VERR_LDR_INVALID_LINK_ADDRESS);

    RTLDRADDR uRva = 0;
    EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, 1, 0x10, &uRva), VINF_SUCCESS);
    EXPECT_EQ(uRva, uVa0 + 0x10u);
    EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, 0, 0x20, &uRva), VINF_SUCCESS);
    EXPECT_EQ(uRva, 0x20u);
    EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, cSections, UINT32_C(0x100000), &uRva), VINF_SUCCESS);   /* the offset is not checked */
    EXPECT_EQ(uRva, uVaLast + 0x100000u);
    // Segment numbers run from 0 for the headers to cSections for the last section, so this is the
    // first invalid one. The output is set to NIL_RTLDRADDR on failure.
    EXPECT_EQ(RTLdrSegOffsetToRva(Img.hMod, cSections + 1, 0, &uRva), VERR_LDR_INVALID_SEG_OFFSET);
    EXPECT_EQ(uRva, NIL_RTLDRADDR);
}
