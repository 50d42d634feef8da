/*
 * White-box tests of the kLdr glue's own pieces: the "NELK" kLdr reader
 * over a runtime image reader, segment names handed to the runtime's
 * segment callback (unnamed, unterminated, too long) and the statuses of
 * the symbol and segment callbacks.
 */
#include "kldr-test.h"

#include "ldrimage/pe-images.h"

#include <nelk/assert.h>

using peimg::Bytes;
using peimg::Images;
using kldrtest::kmodOf;


namespace
{

/** Opens d64.dll through the glue from memory (a runtime memory reader). */
RTLDRMOD openThroughGlue()
{
    void *pvCopy = RTMemDup(Images::s_abDll64.data(), Images::s_abDll64.size());
    PRTLDRREADER pReader = NULL;
    EXPECT_EQ(rtldrMemCreate(&pReader, "glue-image", Images::s_abDll64.size(), peimg::copyRead, peimg::freeCopy, pvCopy),
              VINF_SUCCESS);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = rtldrkLdrOpen(pReader, 0, RTLDRARCH_WHATEVER, &hMod, NULL);
    EXPECT_EQ(rc, VINF_SUCCESS);
    if (RT_FAILURE(rc))
        pReader->pfnDestroy(pReader);
    return hMod;
}

struct SegNames
{
    std::vector<std::string> aNames;
    std::vector<uint32_t>    acch;
    int                      rcAnswer = VINF_SUCCESS;
};

DECLCALLBACK(int) collectNames(RTLDRMOD, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    SegNames *pNames = (SegNames *)pvUser;
    pNames->aNames.emplace_back(pSeg->pszName);
    pNames->acch.push_back(pSeg->cchName);
    return pNames->rcAnswer;
}

struct SymCount
{
    unsigned cCalls = 0;
    int      rcAnswer = VINF_SUCCESS;
};

DECLCALLBACK(int) countSym(RTLDRMOD, const char *, unsigned, RTLDRADDR, void *pvUser)
{
    SymCount *p = (SymCount *)pvUser;
    p->cCalls++;
    return p->rcAnswer;
}

} /* anonymous namespace */


TEST(KLdrGlueReader, NelkReaderSlots)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    RTLDRMOD hMod = openThroughGlue();
    ASSERT_NE(hMod, NIL_RTLDRMOD);
    PKRDR pRdr = kmodOf(hMod)->pRdr;
    ASSERT_NE(pRdr, nullptr);
    EXPECT_EQ(pRdr->u32Magic, KRDR_MAGIC);
    PCKRDROPS pOps = pRdr->pOps;
    EXPECT_STREQ(pOps->pszName, "NELK");
    EXPECT_EQ(pOps->pNext, nullptr);
    EXPECT_EQ(pOps->u32EndMarker, 42u);
    EXPECT_STREQ(kRdrName(pRdr), "glue-image");
    EXPECT_STREQ(kmodOf(hMod)->pszName, "glue-image");
    EXPECT_EQ(kRdrSize(pRdr), (KFOFF)Images::s_abDll64.size());
    EXPECT_EQ(pOps->pfnNativeFH(pRdr), -1);
    EXPECT_EQ(pOps->pfnPageSize(pRdr), 4096u);
    void *pvBase = NULL;
    EXPECT_EQ(kRdrMap(pRdr, &pvBase, 0, NULL, false), -1);
    EXPECT_EQ(kRdrRefresh(pRdr, pvBase, 0, NULL), -1);
    EXPECT_EQ(kRdrProtect(pRdr, pvBase, 0, NULL, true), -1);
    EXPECT_EQ(kRdrUnmap(pRdr, pvBase, 0, NULL), -1);
    pOps->pfnDone(pRdr);

    /* Reads and the whole-file copy go to the runtime reader, statuses converted. */
    uint8_t ab[2];
    EXPECT_EQ(kRdrRead(pRdr, ab, 2, 0), 0);
    EXPECT_EQ(memcmp(ab, "MZ", 2), 0);
    EXPECT_EQ(pOps->pfnTell(pRdr), 2);
    EXPECT_EQ(kRdrRead(pRdr, ab, 2, -1), KERR_INVALID_PARAMETER);   /* VERR_INVALID_PARAMETER converted */
    EXPECT_EQ(kRdrRead(pRdr, ab, 2, (KFOFF)Images::s_abDll64.size()), VERR_EOF);
    const void *pvBits = NULL;
    ASSERT_EQ(kRdrAllMap(pRdr, &pvBits), 0);
    EXPECT_EQ(memcmp(pvBits, Images::s_abDll64.data(), Images::s_abDll64.size()), 0);
    EXPECT_EQ(kRdrAllUnmap(pRdr, pvBits), 0);
    EXPECT_EQ(kRdrAllUnmap(pRdr, pvBits), KERR_INVALID_PARAMETER);

    /* Creating by file name is not offered: a failed assertion is reported. */
    bool const fQuiet = RTAssertSetQuiet(true);
    PKRDR pNew = NULL;
    EXPECT_EQ(pOps->pfnCreate(&pNew, "x"), -1);
    RTAssertSetQuiet(fQuiet);
    EXPECT_EQ(g_u32RTAssertLine, 235u);
    EXPECT_STREQ(g_pszRTAssertFunction, "rtkldrRdr_Create");

    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(KLdrGlueReader, SegmentNamesAndCallbackStatuses)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    RTLDRMOD hMod = openThroughGlue();
    ASSERT_NE(hMod, NIL_RTLDRMOD);
    PKLDRMOD pMod = kmodOf(hMod);
    ASSERT_GE(pMod->cSegments, 3u);
    KLDRSEG aSaved[3];
    memcpy(aSaved, pMod->aSegments, sizeof(aSaved));

    /* Segment 0 unnamed, segment 1 an unterminated 127-byte name, segment 2 unnamed too. */
    std::string const str127(127, 'n');
    std::string const str127x = str127 + "XYZ";
    pMod->aSegments[0].pchName = NULL;
    pMod->aSegments[0].cchName = 0;
    pMod->aSegments[1].pchName = str127x.c_str();
    pMod->aSegments[1].cchName = 127;
    pMod->aSegments[2].pchName = "ignored";
    pMod->aSegments[2].cchName = 0;
    SegNames Names;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectNames, &Names), VINF_SUCCESS);
    ASSERT_GE(Names.aNames.size(), 3u);
    EXPECT_EQ(Names.aNames[0], "Seg00");
    EXPECT_EQ(Names.acch[0], 5u);
    EXPECT_EQ(Names.aNames[1], str127);
    EXPECT_EQ(Names.acch[1], 127u);
    EXPECT_EQ(Names.aNames[2], "Seg02");

    /* A 200-byte unterminated name fails the walk before the callback sees that segment. */
    std::string const str201(201, 'm');
    pMod->aSegments[1].pchName = str201.c_str();
    pMod->aSegments[1].cchName = 200;
    SegNames Names2;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectNames, &Names2), VERR_INTERNAL_ERROR_3);
    EXPECT_EQ(Names2.aNames.size(), 1u);
    /* A terminated long name is passed as it stands. */
    std::string const str200(200, 'k');
    pMod->aSegments[1].pchName = str200.c_str();
    SegNames Names3;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectNames, &Names3), VINF_SUCCESS);
    EXPECT_EQ(Names3.aNames[1], str200);
    /* Any status other than success ends the walk, informational ones too. */
    SegNames Names4;
    Names4.rcAnswer = VINF_EOF;
    EXPECT_EQ(RTLdrEnumSegments(hMod, collectNames, &Names4), VINF_EOF);
    EXPECT_EQ(Names4.aNames.size(), 1u);
    memcpy(pMod->aSegments, aSaved, sizeof(aSaved));

    /* Symbols: an informational status does not stop the enumeration, a failure does and comes back. */
    size_t const cbImage = RTLdrSize(hMod);
    Bytes abBits(cbImage);
    ASSERT_EQ(RTLdrGetBits(hMod, abBits.data(), 0x10000, NULL, NULL), VINF_SUCCESS);
    SymCount Count;
    Count.rcAnswer = VINF_EOF;
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, abBits.data(), 0x10000, countSym, &Count), VINF_SUCCESS);
    EXPECT_GE(Count.cCalls, 1u);
    SymCount Fail;
    Fail.rcAnswer = VERR_CANCELLED;
    EXPECT_EQ(RTLdrEnumSymbols(hMod, 0, abBits.data(), 0x10000, countSym, &Fail), VERR_CANCELLED);
    EXPECT_EQ(Fail.cCalls, 1u);
    /* The "all symbols" flag reaches kLdr as its flag 1 (the PE interpreter lists exports either way). */
    SymCount All;
    EXPECT_EQ(RTLdrEnumSymbols(hMod, RTLDR_ENUM_SYMBOL_FLAGS_ALL, abBits.data(), 0x10000, countSym, &All), VINF_SUCCESS);
    EXPECT_EQ(All.cCalls, Count.cCalls);
    /* Done: none of the interpreters has anything to give back. */
    EXPECT_EQ(hMod->pOps->pfnDone(hMod), VINF_SUCCESS);

    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}
