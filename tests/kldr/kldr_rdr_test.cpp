/*
 * Tests of the kRdr reader interface: the dispatchers' record checks and
 * the file provider "NELK file" (reads with the cached position, the
 * counted whole-file copy, segment mappings with their protections,
 * refresh and the mapping limit).
 */
#include "kldr-test.h"

#include <nelk/path.h>

#include <platform/faultinject.h>
#include <winerror.h>

#include <sys/mman.h>

using namespace kldrtest;


namespace
{

/** A file of cb bytes whose byte i is (i * 7 + 3) & 0xff. */
std::string makePatternFile(const char *pszName, size_t cb, Bytes *pab = NULL)
{
    Bytes ab(cb);
    for (size_t i = 0; i < cb; i++)
        ab[i] = (uint8_t)(i * 7 + 3);
    if (pab)
        *pab = ab;
    return ScratchDir::write(pszName, ab);
}

PKRDR openFile(const std::string &strPath)
{
    PKRDR pRdr = NULL;
    EXPECT_EQ(g_pKrdrProviderHead->pfnCreate(&pRdr, strPath.c_str()), 0);
    return pRdr;
}

KLDRSEG makeSeg(KLDRADDR uRva, KLDRSIZE cbMapped, int32_t offFile, int32_t cbFile, KPROT enmProt)
{
    KLDRSEG Seg;
    memset(&Seg, 0, sizeof(Seg));
    Seg.RVA      = uRva;
    Seg.cbMapped = cbMapped;
    Seg.cb       = cbMapped;
    Seg.offFile  = offFile;
    Seg.cbFile   = cbFile;
    Seg.enmProt  = enmProt;
    Seg.LinkAddress = uRva;
    return Seg;
}

/** Whether the page holding pv is readable and writable as asked (checked with mprotect's view via msync-free probing). */
bool isWritable(void *pv)
{
    /* mprotect to the same protection cannot tell; ask /proc/self/maps. */
    uintptr_t const uAddr = (uintptr_t)pv;
    std::ifstream Maps("/proc/self/maps");
    std::string strLine;
    while (std::getline(Maps, strLine))
    {
        unsigned long long uStart = 0, uEnd = 0;
        char szPerm[8] = "";
        if (sscanf(strLine.c_str(), "%llx-%llx %7s", &uStart, &uEnd, szPerm) == 3 && uAddr >= uStart && uAddr < uEnd)
            return szPerm[1] == 'w';
    }
    return false;
}

} /* anonymous namespace */


TEST(KRdr, DispatchersCheckTheRecord)
{
    KRDR Bad;
    Bad.u32Magic = 0x12345678;
    Bad.pOps = &MemRdr::s_Ops;
    KRDR NoOps;
    NoOps.u32Magic = KRDR_MAGIC;
    NoOps.pOps = NULL;
    for (PKRDR pRdr : { &Bad, &NoOps, (PKRDR)NULL })
    {
        uint8_t ab[4];
        const void *pv = NULL;
        void *pvBase = NULL;
        EXPECT_EQ(kRdrDestroy(pRdr), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrRead(pRdr, ab, 4, 0), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrAllMap(pRdr, &pv), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrAllUnmap(pRdr, pv), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrSize(pRdr), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrName(pRdr), nullptr);
        EXPECT_EQ(kRdrMap(pRdr, &pvBase, 0, NULL, false), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrRefresh(pRdr, pvBase, 0, NULL), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrProtect(pRdr, pvBase, 0, NULL, false), KERR_INVALID_PARAMETER);
        EXPECT_EQ(kRdrUnmap(pRdr, pvBase, 0, NULL), KERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(g_pKrdrProviderHead, &g_kRdrFileOps);
    EXPECT_STREQ(g_kRdrFileOps.pszName, "NELK file");
    EXPECT_EQ(g_kRdrFileOps.pNext, nullptr);
    EXPECT_EQ(g_kRdrFileOps.u32EndMarker, 42u);
}


TEST(KRdrFile, CreateAndQueries)
{
    PKRDR pRdr = (PKRDR)(uintptr_t)0x1234;
    EXPECT_EQ(g_kRdrFileOps.pfnCreate(&pRdr, ScratchDir::path("missing").c_str()), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(pRdr, (PKRDR)(uintptr_t)0x1234);

    std::string const strPath = makePatternFile("plain.bin", 10000);
    /* A path with "." parts is reported in its canonical form. */
    std::string const strOdd = ScratchDir::s_strDir + "/./plain.bin";
    pRdr = openFile(strOdd);
    ASSERT_NE(pRdr, nullptr);
    char szReal[4100];
    ASSERT_EQ(RTPathReal(strPath.c_str(), szReal, sizeof(szReal)), VINF_SUCCESS);
    EXPECT_STREQ(kRdrName(pRdr), szReal);
    EXPECT_EQ(kRdrSize(pRdr), 10000);
    EXPECT_EQ(pRdr->pOps->pfnTell(pRdr), 0);
    EXPECT_EQ(pRdr->pOps->pfnPageSize(pRdr), 4096u);
    EXPECT_NE(pRdr->pOps->pfnNativeFH(pRdr), -1);
    pRdr->pOps->pfnDone(pRdr);
    EXPECT_EQ(kRdrDestroy(pRdr), 0);
}


TEST(KRdrFile, ReadsSeekOnlyWhenTheOffsetMoves)
{
    Bytes ab;
    std::string const strPath = makePatternFile("reads.bin", 5000, &ab);
    PKRDR pRdr = openFile(strPath);
    ASSERT_NE(pRdr, nullptr);

    uint8_t abBuf[64];
    ASSERT_EQ(kRdrRead(pRdr, abBuf, 16, 100), 0);
    EXPECT_EQ(memcmp(abBuf, &ab[100], 16), 0);
    EXPECT_EQ(pRdr->pOps->pfnTell(pRdr), 116);

    /* The next read continues at the position: no seek, so a failing seek does not matter. */
    platFaultInject("SetFilePointer", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(kRdrRead(pRdr, abBuf, 16, 116), 0);
    EXPECT_EQ(memcmp(abBuf, &ab[116], 16), 0);
    /* A read elsewhere seeks, fails, and leaves the position unknown; Tell then asks the file. */
    EXPECT_LT(kRdrRead(pRdr, abBuf, 16, 0), 0);
    platFaultReset();
    EXPECT_EQ(pRdr->pOps->pfnTell(pRdr), 132);
    EXPECT_EQ(kRdrRead(pRdr, abBuf, 16, 0), 0);
    EXPECT_EQ(memcmp(abBuf, &ab[0], 16), 0);

    /* Short reads fail. */
    EXPECT_LT(kRdrRead(pRdr, abBuf, 64, 4990), 0);
    EXPECT_EQ(kRdrRead(pRdr, abBuf, 10, 4990), 0);
    EXPECT_EQ(kRdrDestroy(pRdr), 0);
}


TEST(KRdrFile, WholeFileCopyIsCounted)
{
    Bytes ab;
    std::string const strPath = makePatternFile("whole.bin", 3000, &ab);
    PKRDR pRdr = openFile(strPath);
    ASSERT_NE(pRdr, nullptr);
    const void *pv1 = NULL, *pv2 = NULL;
    ASSERT_EQ(kRdrAllMap(pRdr, &pv1), 0);
    ASSERT_EQ(kRdrAllMap(pRdr, &pv2), 0);
    EXPECT_EQ(pv1, pv2);
    EXPECT_EQ(memcmp(pv1, ab.data(), ab.size()), 0);
    EXPECT_EQ(kRdrAllUnmap(pRdr, pv1), 0);
    EXPECT_EQ(kRdrAllUnmap(pRdr, pv2), 0);
    EXPECT_EQ(kRdrAllUnmap(pRdr, pv2), KERR_INVALID_PARAMETER);
    /* A copy left mapped goes with the reader. */
    ASSERT_EQ(kRdrAllMap(pRdr, &pv1), 0);
    EXPECT_EQ(kRdrDestroy(pRdr), 0);
}


TEST(KRdrFile, SegmentMappings)
{
    Bytes ab;
    std::string const strPath = makePatternFile("segs.bin", 0x3000, &ab);
    PKRDR pRdr = openFile(strPath);
    ASSERT_NE(pRdr, nullptr);

    /* Header page read-only, code page execute-read, data write-copy with 0x100 file bytes,
       an unmapped segment (RVA ~0), and the last one at 0x3000 of 0x1800 bytes: 0x5000 in all. */
    KLDRSEG aSegs[5] =
    {
        makeSeg(0, 0x1000, 0, 0x400, KPROT_READONLY),
        makeSeg(0x1000, 0x1000, 0x1000, 0x1000, KPROT_EXECUTE_READ),
        makeSeg(0x2000, 0x1000, 0x2000, 0x100, KPROT_WRITECOPY),
        makeSeg(NIL_KLDRADDR, 0x1000, 0, 0x1000, KPROT_READWRITE),
        makeSeg(0x3000, 0x1800, -1, -1, KPROT_READWRITE),
    };
    void *pvBase = NULL;
    ASSERT_EQ(kRdrMap(pRdr, &pvBase, 5, aSegs, false), 0);
    ASSERT_NE(pvBase, nullptr);
    uint8_t *pb = (uint8_t *)pvBase;
    EXPECT_EQ(memcmp(pb, &ab[0], 0x400), 0);
    EXPECT_EQ(pb[0x400], 0);
    EXPECT_EQ(memcmp(pb + 0x1000, &ab[0x1000], 0x1000), 0);
    EXPECT_EQ(memcmp(pb + 0x2000, &ab[0x2000], 0x100), 0);
    EXPECT_EQ(pb[0x2100], 0);
    EXPECT_EQ(pb[0x4fff], 0);   /* 0x5000 bytes are there */
    EXPECT_FALSE(isWritable(pb));
    EXPECT_TRUE(isWritable(pb + 0x2000));      /* write-copy is mapped read-write */
    EXPECT_TRUE(isWritable(pb + 0x4000));

    /* Unprotect, change bytes, protect again; refresh brings the file bits back and zeroes the rest. */
    ASSERT_EQ(kRdrProtect(pRdr, pvBase, 5, aSegs, true), 0);
    EXPECT_TRUE(isWritable(pb));
    pb[0x10] = 0xee;
    pb[0x1800] = 0xee;
    pb[0x2100] = 0xee;
    pb[0x4000] = 0xee;
    ASSERT_EQ(kRdrProtect(pRdr, pvBase, 5, aSegs, false), 0);
    EXPECT_FALSE(isWritable(pb));
    ASSERT_EQ(kRdrRefresh(pRdr, pvBase, 5, aSegs), 0);
    EXPECT_EQ(memcmp(pb, &ab[0], 0x400), 0);
    EXPECT_EQ(memcmp(pb + 0x1000, &ab[0x1000], 0x1000), 0);
    EXPECT_EQ(pb[0x2100], 0);
    EXPECT_EQ(pb[0x4000], 0);
    EXPECT_FALSE(isWritable(pb));

    /* Protections outside 1 to 8 end the unprotect walk with -1. */
    KLDRSEG aBad[1] = { makeSeg(0, 0x1000, 0, 0, (KPROT)9) };
    EXPECT_EQ(kRdrProtect(pRdr, pvBase, 1, aBad, true), -1);

    /* Unknown bases are refused. */
    EXPECT_EQ(kRdrProtect(pRdr, pb + 1, 5, aSegs, false), KERR_INVALID_PARAMETER);
    EXPECT_EQ(kRdrRefresh(pRdr, pb + 1, 5, aSegs), KERR_INVALID_PARAMETER);
    EXPECT_EQ(kRdrUnmap(pRdr, pb + 1, 5, aSegs), KERR_INVALID_PARAMETER);

    /* Four mappings at most. */
    void *apv[3] = { NULL, NULL, NULL };
    for (void *&pv : apv)
        ASSERT_EQ(kRdrMap(pRdr, &pv, 2, aSegs, true), 0);
    void *pvFifth = NULL;
    EXPECT_EQ(kRdrMap(pRdr, &pvFifth, 2, aSegs, false), KRDR_ERR_TOO_MANY_MAPPINGS);
    EXPECT_EQ(kRdrUnmap(pRdr, apv[0], 2, aSegs), 0);
    EXPECT_EQ(kRdrUnmap(pRdr, apv[0], 2, aSegs), KERR_INVALID_PARAMETER);
    ASSERT_EQ(kRdrMap(pRdr, &pvFifth, 2, aSegs, false), 0);
    EXPECT_EQ(kRdrUnmap(pRdr, pvFifth, 2, aSegs), 0);
    EXPECT_EQ(kRdrUnmap(pRdr, pvBase, 5, aSegs), 0);
    /* Mappings still recorded are freed with the reader. */
    EXPECT_EQ(kRdrDestroy(pRdr), 0);
}


TEST(KRdrFile, SegmentMappingFailures)
{
    std::string const strPath = makePatternFile("short.bin", 0x800);
    PKRDR pRdr = openFile(strPath);
    ASSERT_NE(pRdr, nullptr);
    void *pvBase = NULL;

    /* File bits beyond the end of the file. */
    KLDRSEG aSegs[2] = { makeSeg(0, 0x1000, 0, 0x400, KPROT_READONLY), makeSeg(0x1000, 0x1000, 0x700, 0x200, KPROT_READONLY) };
    EXPECT_LT(kRdrMap(pRdr, &pvBase, 2, aSegs, false), 0);

    /* File bits larger than the mapping are read only as far as the mapping goes. */
    KLDRSEG aBig[1] = { makeSeg(0, 0x100, 0, 0x800, KPROT_READWRITE) };
    ASSERT_EQ(kRdrMap(pRdr, &pvBase, 1, aBig, false), 0);
    EXPECT_EQ(kRdrUnmap(pRdr, pvBase, 1, aBig), 0);

    /* A protection the runtime refuses undoes the mapping. */
    KLDRSEG aBad[1] = { makeSeg(0, 0x1000, 0, 0x400, (KPROT)12) };
    EXPECT_LT(kRdrMap(pRdr, &pvBase, 1, aBad, false), 0);
    EXPECT_EQ(kRdrDestroy(pRdr), 0);
}
