/*
 * Tests of debug modules and their in-memory container: creation with its
 * argument checks, names and the initial segment; segments, symbols and
 * lines added and looked up by index, ordinal, name and address (overlaps,
 * duplicates, name-length limits, size adjustment, image-relative
 * addresses); removal; the allocating query variants; reference counting;
 * map-file creation without a matching reader; the image interpreter over
 * an image handle, driven on a small PE DLL built with mingw-w64.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/strcache.h>

#include "internal/dbgmod.h"
#include "ldrimage/pe-images.h"

#include <string.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace
{

/** An empty module that is released at the end of the test. */
class DbgModTest : public ::testing::Test
{
protected:
    // NIL tells TearDown() that there is nothing to release, which is also the case when the
    // creation failed.
    RTDBGMOD hMod = NIL_RTDBGMOD;

    void SetUp() override
    {
        // A size of 0 gives a module without segments, so in these tests the first addSeg() gets
        // index 0.
        ASSERT_EQ(RTDbgModCreate(&hMod, "test", 0, 0), VINF_SUCCESS);
    }
    void TearDown() override
    {
        if (hMod != NIL_RTDBGMOD)
        {
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
        }
    }
    // The index is both input and output: RTDBGSEGIDX_NIL leaves the choice to the module, which
    // writes back the index it gave. A failed add is reported here, and the caller's comparison of
    // the index then normally fails as well.
    uint32_t addSeg(uint64_t uRva, uint64_t cb, const char *pszName = "seg")
    {
        uint32_t iSeg = RTDBGSEGIDX_NIL;
        EXPECT_EQ(RTDbgModSegmentAdd(hMod, uRva, cb, pszName, 0, &iSeg), VINF_SUCCESS);
        return iSeg;
    }
};

TEST(DbgModCreate, ArgumentChecksAndNames)
{
    // A junk value instead of NIL, so that the checks below can tell that a failing create really
    // overwrites the handle. It is planted again before the next group for the same reason.
    RTDBGMOD hMod = (RTDBGMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgModCreate(NULL, "x", 0, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreate(&hMod, NULL, 0, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    hMod = (RTDBGMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgModCreate(&hMod, "", 0, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    // Flag value 2 is refused, while 1 is accepted in the create that follows.
    EXPECT_EQ(RTDbgModCreate(&hMod, "x", 0, 2), VERR_INVALID_PARAMETER);

    // The path mixes both separators and upper case. The module name is what follows the last
    // separator of either kind, in lower case; the image file keeps the text exactly as given.
    ASSERT_EQ(RTDbgModCreate(&hMod, "C:\\Dir/Sub\\My.DLL", 0x1000, 1), VINF_SUCCESS);
    EXPECT_STREQ(RTDbgModName(hMod), "my.dll");
    EXPECT_STREQ(RTDbgModImageFile(hMod), "C:\\Dir/Sub\\My.DLL");
    EXPECT_EQ(RTDbgModImageFileUsed(hMod), nullptr);
    EXPECT_EQ(RTDbgModDebugFile(hMod), nullptr);
    EXPECT_FALSE(RTDbgModIsDeferred(hMod));
    EXPECT_FALSE(RTDbgModIsExports(hMod));
    EXPECT_EQ(RTDbgModGetTag(hMod), 0u);
    // The value needs more than 32 bits, so a tag cut to 32 bits would come back different.
    EXPECT_EQ(RTDbgModSetTag(hMod, UINT64_C(0x123456789)), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModGetTag(hMod), UINT64_C(0x123456789));

    /* The initial segment. */
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 1u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_STREQ(Seg.szName, "default");
    EXPECT_EQ(Seg.uRva, 0u);
    EXPECT_EQ(Seg.cb, 0x1000u);
    EXPECT_EQ(Seg.Address, UINT64_MAX);
    EXPECT_EQ(Seg.iSeg, 0u);
    EXPECT_EQ(Seg.fFlags, 0u);
    EXPECT_EQ(RTDbgModImageSize(hMod), 0x1000u);
    EXPECT_EQ(RTDbgModSegmentSize(hMod, 0), 0x1000u);
    // Asking with the RVA index gives the size of the whole image, here the same as that of the
    // only segment.
    EXPECT_EQ(RTDbgModSegmentSize(hMod, RTDBGSEGIDX_RVA), 0x1000u);
    EXPECT_EQ(RTDbgModSegmentRva(hMod, 0), 0u);
    // An index that does not exist gives UINT64_MAX and not 0, because 0 is a proper RVA and a
    // proper size.
    EXPECT_EQ(RTDbgModSegmentSize(hMod, 1), UINT64_MAX);
    EXPECT_EQ(RTDbgModSegmentRva(hMod, 1), UINT64_MAX);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    /* Without a size there is no segment; a name ending in a separator gives an empty module name. */
    ASSERT_EQ(RTDbgModCreate(&hMod, "/usr/lib/", 0, 0), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 0u);
    EXPECT_EQ(RTDbgModImageSize(hMod), 0u);
    EXPECT_STREQ(RTDbgModName(hMod), "");
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST(DbgModCreate, ReferenceCountsAndInvalidHandles)
{
    RTDBGMOD hMod;
    // The creator holds the first reference. Retain and release both return the new count, and
    // releasing NIL is accepted and returns 0.
    ASSERT_EQ(RTDbgModCreate(&hMod, "refs", 0, 0), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModRetain(hMod), 2u);
    EXPECT_EQ(RTDbgModRelease(hMod), 1u);
    EXPECT_EQ(RTDbgModRelease(NIL_RTDBGMOD), 0u);

    /* A record that is not a live module. */
    RTDBGMODINT Fake;
    memset(&Fake, 0, sizeof(Fake));
    Fake.u32Magic = RTDBGMOD_MAGIC_DEAD;
    Fake.cRefs    = 1;
    RTDBGMOD hBad = &Fake;
    EXPECT_EQ(RTDbgModRelease(hBad), UINT32_MAX);
    EXPECT_EQ(RTDbgModRetain(hBad), UINT32_MAX);
    // Now the magic is that of a live module but the count is zero, which must be refused as well.
    // The record stays in this state for the loop below.
    Fake.u32Magic = RTDBGMOD_MAGIC;
    Fake.cRefs    = 0;
    EXPECT_EQ(RTDbgModRetain(hBad), UINT32_MAX);
    // A small address that is no valid pointer: the handle check has to reject it without reading
    // through it.
    RTDBGMOD hWild = (RTDBGMOD)(uintptr_t)16;

    // Each kind of result has its own way to say invalid handle: a status, NULL, false, UINT32_MAX
    // for counts, UINT64_MAX for sizes. The tag is the odd one, as its 0 is also what a new module
    // answers.
    for (RTDBGMOD h : { hBad, hWild })
    {
        RTDBGSYMBOL Sym;
        RTDBGLINE   Line;
        RTDBGSEGDESC Seg;
        EXPECT_EQ(RTDbgModName(h), nullptr);
        EXPECT_EQ(RTDbgModImageFile(h), nullptr);
        EXPECT_EQ(RTDbgModImageFileUsed(h), nullptr);
        EXPECT_EQ(RTDbgModDebugFile(h), nullptr);
        EXPECT_FALSE(RTDbgModIsDeferred(h));
        EXPECT_FALSE(RTDbgModIsExports(h));
        EXPECT_EQ(RTDbgModGetTag(h), 0u);
        EXPECT_EQ(RTDbgModSetTag(h, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModImageSize(h), UINT64_MAX);
        EXPECT_EQ(RTDbgModRvaToSegOff(h, 0, NULL), RTDBGSEGIDX_NIL);
        EXPECT_EQ(RTDbgModSegmentAdd(h, 0, 1, "s", 0, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModSegmentCount(h), UINT32_MAX);
        EXPECT_EQ(RTDbgModSegmentByIndex(h, 0, &Seg), VERR_INVALID_HANDLE);
        // The special index is refused before the handle is looked at, so even a bad handle gives
        // this status.
        EXPECT_EQ(RTDbgModSegmentByIndex(h, RTDBGSEGIDX_RVA, &Seg), VERR_DBG_SPECIAL_SEGMENT);
        EXPECT_EQ(RTDbgModSymbolAdd(h, "s", 0, 0, 0, 0, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModSymbolCount(h), UINT32_MAX);
        EXPECT_EQ(RTDbgModSymbolByOrdinal(h, 0, &Sym), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModSymbolByAddr(h, 0, 0, 0, NULL, &Sym), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModSymbolByName(h, "s", &Sym), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModLineAdd(h, "f", 1, 0, 0, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModLineCount(h), UINT32_MAX);
        EXPECT_EQ(RTDbgModLineByOrdinal(h, 0, &Line), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModLineByAddr(h, 0, 0, NULL, &Line), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgModRemoveAll(h, false), VERR_INVALID_HANDLE);
        // Starts out pointing at a real record, so the NULL afterwards shows that the allocating
        // variant clears the pointer on failure.
        PRTDBGSYMBOL pSym = (PRTDBGSYMBOL)&Sym;
        EXPECT_EQ(RTDbgModSymbolByOrdinalA(h, 0, &pSym), VERR_INVALID_HANDLE);
        EXPECT_EQ(pSym, nullptr);
    }

    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

TEST_F(DbgModTest, SegmentChecksAndConflicts)
{
    // UINT64_MAX with size 2 would end beyond the 64-bit range.
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, UINT64_MAX, 2, "wrap", 0, NULL), VERR_DBG_ADDRESS_WRAP);
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0, 1, "", 0, NULL), VERR_DBG_SEGMENT_NAME_OUT_OF_RANGE);
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0, 1, std::string(96, 'n').c_str(), 0, NULL),
              VERR_DBG_SEGMENT_NAME_OUT_OF_RANGE);
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0, 1, "f", 1, NULL), VERR_INVALID_PARAMETER);
    // A demanded index is passed in through the same variable that takes the result, so a special
    // index in it is an error of its own.
    uint32_t iSeg = RTDBGSEGIDX_RVA;
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0, 1, "s", 0, &iSeg), VERR_DBG_SPECIAL_SEGMENT);
    // None of the refused calls above may leave anything behind.
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 0u);

    /* A 95-byte name is accepted and comes back whole. */
    std::string const strLong(95, 'L');
    EXPECT_EQ(addSeg(0x1000, 0x1000, strLong.c_str()), 0u);
    RTDBGSEGDESC Seg;
    ASSERT_EQ(RTDbgModSegmentByIndex(hMod, 0, &Seg), VINF_SUCCESS);
    EXPECT_EQ(std::string(Seg.szName), strLong);

    // Segment 0 covers 0x1000 to 0x1fff. The second case runs to 0x10ff and so reaches into it,
    // while 0x2000 is the first address after it. The cases build on each other: the last one is
    // placed at an address where an empty segment was added two cases earlier.
    struct { uint64_t uRva, cb; int rc; } const s_aCases[] =
    {
        { 0x1800, 0x100, VERR_DBG_SEGMENT_INDEX_CONFLICT },  /* inside */
        { 0x0800, 0x900, VERR_DBG_SEGMENT_INDEX_CONFLICT },  /* overlapping the start */
        { 0x1fff, 0x10,  VERR_DBG_SEGMENT_INDEX_CONFLICT },  /* overlapping the end */
        { 0x1800, 0,     VERR_DBG_SEGMENT_INDEX_CONFLICT },  /* empty, in the middle */
        { 0x1000, 0,     VINF_SUCCESS },                     /* empty, at the first byte */
        { 0x1fff, 0,     VINF_SUCCESS },                     /* empty, at the last byte */
        { 0x2000, 0x10,  VINF_SUCCESS },                     /* adjacent */
        { 0x1fff, 0,     VINF_SUCCESS },                     /* empty next to the empty one */
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(RTDbgModSegmentAdd(hMod, Case.uRva, Case.cb, "x", 0, NULL), Case.rc)
            << std::hex << Case.uRva << "/" << Case.cb;
    // Segment 0 and the four cases that succeed. The failing ones use up no index, so the segment
    // at 0x2000 has index 3.
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 5u);
    EXPECT_EQ(RTDbgModImageSize(hMod), 0x2010u);

    /* A sized segment on top of an empty one must start or end at it. */
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0x5000, 0, "e", 0, NULL), VINF_SUCCESS);
    // This would cover 0x4f00 to 0x50ff with the empty segment at 0x5000 in its middle. With size
    // 0x101 in the next call the last byte is exactly 0x5000, which is allowed.
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0x4f00, 0x200, "over", 0, NULL), VERR_DBG_SEGMENT_INDEX_CONFLICT);
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0x4f00, 0x101, "end", 0, NULL), VINF_SUCCESS);

    /* Demanded index: only the next one. */
    iSeg = 5;
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0x9000, 0x10, "five", 0, &iSeg), VERR_DBG_INVALID_SEGMENT_INDEX);
    iSeg = 7;
    // Indexes 0 to 6 are in use by now: five from the table, then "e" and "end". That makes 7 the
    // next one, and 5 above a demand for one already taken.
    EXPECT_EQ(RTDbgModSegmentAdd(hMod, 0x9000, 0x10, "seven", 0, &iSeg), VINF_SUCCESS);
    EXPECT_EQ(iSeg, 7u);

    /* RVA to segment: empty segments never match. */
    uint64_t off = 0;
    // Two empty segments lie at 0x1fff as well, but the answer is the sized segment 0 with offset
    // 0x1fff - 0x1000 = 0xfff.
    EXPECT_EQ(RTDbgModRvaToSegOff(hMod, 0x1fff, &off), 0u);
    EXPECT_EQ(off, 0xfffu);
    EXPECT_EQ(RTDbgModRvaToSegOff(hMod, 0x2008, &off), 3u);
    EXPECT_EQ(off, 8u);
    // The address lies before the first segment. The offset pointer may be NULL when only the
    // index is wanted.
    EXPECT_EQ(RTDbgModRvaToSegOff(hMod, 0x500, NULL), RTDBGSEGIDX_NIL);
    EXPECT_EQ(RTDbgModSegmentByIndex(hMod, 8, &Seg), VERR_DBG_INVALID_SEGMENT_INDEX);
}

TEST_F(DbgModTest, ImageSizeLimitsAndManySegments)
{
    EXPECT_EQ(addSeg(0, 0x1000), 0u);
    EXPECT_EQ(addSeg(0x2000, 0x10), 1u);
    // The image size is the highest segment end, 0x2000 + 0x10, and not the sum of the sizes; the
    // gap from 0x1000 counts in.
    EXPECT_EQ(RTDbgModImageSize(hMod), 0x2010u);
    /* More segments than one growth step holds. */
    for (uint32_t i = 2; i < 20; i++)
        EXPECT_EQ(addSeg(0x10000 * i, 0x100), i);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 20u);
    // Segment 19 was added at 0x10000 * 19 = 0x130000, so earlier entries kept their place while
    // the table grew.
    EXPECT_EQ(RTDbgModSegmentRva(hMod, 19), 0x130000u);
    // With size 0 the end equals the start and nothing wraps, so the very last address is allowed;
    // the image size then reaches UINT64_MAX.
    EXPECT_EQ(addSeg(UINT64_MAX, 0), 20u);
    EXPECT_EQ(RTDbgModImageSize(hMod), UINT64_MAX);
}

TEST_F(DbgModTest, SymbolsAddAndLookUp)
{
    // Segment 0 covers RVA 0 to 0xfff and segment 1 covers 0x2000 to 0x2fff. The gap between them
    // serves the cases with an RVA that belongs to no segment.
    ASSERT_EQ(addSeg(0, 0x1000), 0u);
    ASSERT_EQ(addSeg(0x2000, 0x1000), 1u);

    // The order matters, as each case meets the symbols added before it. "first" takes 0x100 to
    // 0x10f, so "overlap" collides on its one byte at 0x10f. "cut" would run to 0x1100 in a
    // segment of 0x1000 bytes. "abs" covers 0x10000000 bytes, so an address 0x1000 further on is
    // taken.
    struct { const char *pszName; uint32_t iSeg; uint64_t off, cb; int rc; } const s_aCases[] =
    {
        { "first",    0, 0x100, 0x10,  VINF_SUCCESS },
        { "second",   0, 0x200, 0,     VINF_SUCCESS },
        { "first",    1, 0x500, 0,     VERR_DBG_DUPLICATE_SYMBOL },       /* same name, other segment */
        { "overlap",  0, 0x10f, 0x10,  VERR_DBG_ADDRESS_CONFLICT },
        { "same",     0, 0x200, 0,     VERR_DBG_ADDRESS_CONFLICT },       /* size 0 takes one address */
        { "cut",      0, 0xf00, 0x200, VINF_DBG_ADJUSTED_SYM_SIZE },
        { "atend",    1, 0x1000, 0,    VINF_SUCCESS },                    /* offset equal to the size */
        { "past",     1, 0x1001, 0,    VERR_DBG_INVALID_SEGMENT_OFFSET },
        { "noseg",    2, 0,     0,     VERR_DBG_INVALID_SEGMENT_INDEX },
        { "special",  0xfffffff2, 0, 0, VERR_DBG_INVALID_SEGMENT_INDEX },
        { "wrap",     0, UINT64_MAX, 2, VERR_DBG_ADDRESS_WRAP },
        { "",         0, 0,     0,     VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE },
        { "rva",      RTDBGSEGIDX_RVA, 0x2010, 4, VINF_SUCCESS },          /* segment 1, offset 0x10 */
        { "badrva",   RTDBGSEGIDX_RVA, 0x1800, 4, VERR_DBG_INVALID_RVA },
        { "abs",      RTDBGSEGIDX_ABS, UINT64_C(0xffff800000000000), UINT64_C(0x10000000), VINF_SUCCESS },
        { "absover",  RTDBGSEGIDX_ABS, UINT64_C(0xffff800000001000), 0, VERR_DBG_ADDRESS_CONFLICT },
    };
    // Ordinals count successful adds only, without gaps. The six successes above get 0 to 5.
    uint32_t iExpectOrdinal = 0;
    for (auto const &Case : s_aCases)
    {
        uint32_t iOrdinal = UINT32_MAX;
        EXPECT_EQ(RTDbgModSymbolAdd(hMod, Case.pszName, Case.iSeg, Case.off, Case.cb, 0, &iOrdinal), Case.rc)
            << Case.pszName;
        // The expected ordinal advances only when the add succeeds, and the adjusted-size status
        // counts as success. A failed add must leave the caller's variable at UINT32_MAX.
        EXPECT_EQ(iOrdinal, RT_SUCCESS(Case.rc) ? iExpectOrdinal++ : UINT32_MAX) << Case.pszName;
    }
    EXPECT_EQ(RTDbgModSymbolCount(hMod), iExpectOrdinal);
    EXPECT_EQ(RTDbgModSymbolAdd(hMod, "flags", 0, 0, 0, 1, NULL), VERR_INVALID_PARAMETER);

    /* Name limits: 471 bytes fit, 472 do not. */
    std::string const str471(471, 'a');
    EXPECT_EQ(RTDbgModSymbolAdd(hMod, str471.c_str(), 0, 0x800, 0, 0, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolAdd(hMod, std::string(472, 'b').c_str(), 0, 0x900, 0, 0, NULL),
              VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE);
    RTDBGSYMBOL Sym;
    ASSERT_EQ(RTDbgModSymbolByName(hMod, str471.c_str(), &Sym), VINF_SUCCESS);
    EXPECT_EQ(std::string(Sym.szName), str471);
    // A name that could not have been stored is reported as out of range, not as a symbol that was
    // not found. The empty name in the next check is treated alike.
    EXPECT_EQ(RTDbgModSymbolByName(hMod, std::string(472, 'a').c_str(), &Sym), VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "", &Sym), VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE);

    /* By name: exact and case-sensitive; the cut size is stored. */
    ASSERT_EQ(RTDbgModSymbolByName(hMod, "cut", &Sym), VINF_SUCCESS);
    // From 0xf00 to the end of the segment at 0x1000 there are 0x100 bytes left of the 0x200 asked
    // for.
    EXPECT_EQ(Sym.cb, 0x100u);
    EXPECT_EQ(Sym.Value, 0xf00u);
    EXPECT_EQ(Sym.offSeg, 0xf00u);
    EXPECT_EQ(Sym.iSeg, 0u);
    EXPECT_EQ(Sym.iOrdinal, 2u);
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "CUT", &Sym), VERR_SYMBOL_NOT_FOUND);
    // The beginning of a stored name is no match.
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "cu", &Sym), VERR_SYMBOL_NOT_FOUND);
    ASSERT_EQ(RTDbgModSymbolByName(hMod, "rva", &Sym), VINF_SUCCESS);
    // The symbol was added by RVA 0x2010 but is stored relative to its segment, so the RVA index
    // does not come back.
    EXPECT_EQ(Sym.iSeg, 1u);
    EXPECT_EQ(Sym.offSeg, 0x10u);

    /* By ordinal. */
    ASSERT_EQ(RTDbgModSymbolByOrdinal(hMod, 1, &Sym), VINF_SUCCESS);
    EXPECT_STREQ(Sym.szName, "second");
    // The count is the first ordinal that does not exist, since ordinals start at 0.
    EXPECT_EQ(RTDbgModSymbolByOrdinal(hMod, RTDbgModSymbolCount(hMod), &Sym), VERR_SYMBOL_NOT_FOUND);

    /* By address: only start addresses count. */
    struct { uint32_t iSeg; uint64_t off; uint32_t fFlags; int rc; const char *pszName; int64_t offDisp; } const s_aAddr[] =
    {
        { 0, 0x150, 0, VINF_SUCCESS, "first",  0x50 },
        { 0, 0x150, 1, VINF_SUCCESS, "second", -0xb0 },
        { 0, 0x105, 1, VINF_SUCCESS, "second", -0xfb },
        { 0, 0x100, 1, VINF_SUCCESS, "first",  0 },
        { 0, 0x0ff, 0, VERR_SYMBOL_NOT_FOUND, NULL, 0 },
        { 0, 0x1000, 0, VINF_SUCCESS, "cut",   0x100 },
        { 0, 0x1001, 0, VERR_DBG_INVALID_SEGMENT_OFFSET, NULL, 0 },
        { 1, 0x1000, 1, VINF_SUCCESS, "atend", 0 },
        { 1, 0x0, 0,    VERR_SYMBOL_NOT_FOUND, NULL, 0 },
        { 2, 0x0, 0,    VERR_DBG_INVALID_SEGMENT_INDEX, NULL, 0 },
        { RTDBGSEGIDX_RVA, 0x2018, 0, VINF_SUCCESS, "rva", 8 },
        { RTDBGSEGIDX_RVA, 0x1800, 0, VERR_DBG_INVALID_RVA, NULL, 0 },
        { RTDBGSEGIDX_ABS, UINT64_C(0xffff800000001000), 0, VINF_SUCCESS, "abs", 0x1000 },
        { RTDBGSEGIDX_ABS, 0x1000, 0, VERR_SYMBOL_NOT_FOUND, NULL, 0 },
        { 0, 0x150, 2, VERR_INVALID_PARAMETER, NULL, 0 },
    };
    for (auto const &Case : s_aAddr)
    {
        int64_t offDisp = 0x7777;
        memset(&Sym, 0, sizeof(Sym));
        EXPECT_EQ(RTDbgModSymbolByAddr(hMod, Case.iSeg, Case.off, Case.fFlags, &offDisp, &Sym), Case.rc)
            << Case.iSeg << " " << std::hex << Case.off;
        // The name and displacement in the failing rows are only fillers, so they are compared for
        // successes alone.
        if (RT_SUCCESS(Case.rc))
        {
            EXPECT_STREQ(Sym.szName, Case.pszName);
            EXPECT_EQ(offDisp, Case.offDisp) << Case.pszName;
        }
    }
}

TEST_F(DbgModTest, SymbolOrdinalsOnEmptyAndAllocatingVariants)
{
    RTDBGSYMBOL Sym;
    // An empty module has its own status here; an ordinal past the end of a filled one gives
    // VERR_SYMBOL_NOT_FOUND.
    EXPECT_EQ(RTDbgModSymbolByOrdinal(hMod, 0, &Sym), VERR_DBG_NO_SYMBOLS);
    PRTDBGSYMBOL pSym = (PRTDBGSYMBOL)&Sym;
    EXPECT_EQ(RTDbgModSymbolByOrdinalA(hMod, 0, &pSym), VERR_DBG_NO_SYMBOLS);
    EXPECT_EQ(pSym, nullptr);

    ASSERT_EQ(addSeg(0, 0x100), 0u);
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "main", 0, 0x10, 0x20, 0, NULL), VINF_SUCCESS);
    // On success the caller owns the record and has to give it back with RTDbgSymbolFree().
    ASSERT_EQ(RTDbgModSymbolByOrdinalA(hMod, 0, &pSym), VINF_SUCCESS);
    ASSERT_NE(pSym, nullptr);
    EXPECT_STREQ(pSym->szName, "main");
    // The copy is a separate allocation with equal bytes, so both records are freed.
    PRTDBGSYMBOL pDup = RTDbgSymbolDup(pSym);
    ASSERT_NE(pDup, nullptr);
    EXPECT_EQ(memcmp(pDup, pSym, sizeof(*pSym)), 0);
    RTDbgSymbolFree(pDup);
    RTDbgSymbolFree(pSym);

    ASSERT_EQ(RTDbgModSymbolByNameA(hMod, "main", &pSym), VINF_SUCCESS);
    EXPECT_EQ(pSym->cb, 0x20u);
    RTDbgSymbolFree(pSym);
    // The pointer still holds the address freed above; that it comes back NULL keeps a caller from
    // using or freeing the old record again.
    EXPECT_EQ(RTDbgModSymbolByNameA(hMod, "nope", &pSym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(pSym, nullptr);
    int64_t offDisp;
    ASSERT_EQ(RTDbgModSymbolByAddrA(hMod, 0, 0x18, 0, &offDisp, &pSym), VINF_SUCCESS);
    // The symbol starts at 0x10, so 0x18 lies 8 bytes into it.
    EXPECT_EQ(offDisp, 8);
    RTDbgSymbolFree(pSym);
    // Freeing NULL is allowed and does nothing.
    RTDbgSymbolFree(NULL);

    // A new record is zeroed, which makes its name an empty string.
    PRTDBGSYMBOL pZero = RTDbgSymbolAlloc();
    ASSERT_NE(pZero, nullptr);
    EXPECT_EQ(pZero->szName[0], '\0');
    EXPECT_EQ(pZero->Value, 0u);
    RTDbgSymbolFree(pZero);
}

TEST_F(DbgModTest, LinesAddAndLookUp)
{
    RTDBGLINE Line;
    EXPECT_EQ(RTDbgModLineByOrdinal(hMod, 0, &Line), VERR_DBG_NO_LINE_NUMBERS);
    ASSERT_EQ(addSeg(0, 0x1000), 0u);
    ASSERT_EQ(addSeg(0x1000, 0x1000), 1u);
    // Segments alone do not change the answer: a module without lines gives this status for an
    // address that is valid.
    EXPECT_EQ(RTDbgModLineByAddr(hMod, 0, 0x10, NULL, &Line), VERR_DBG_NO_LINE_NUMBERS);

    // Lines are stricter than symbols: an offset equal to the segment size is refused, and so are
    // absolute addresses. The line numbers 0 and UINT32_MAX are both refused. RVA 0x2400 lies past
    // both segments, which end at 0x2000. The rows again depend on each other, as the second one
    // meets the address of the first.
    struct { const char *pszFile; uint32_t uLine; uint32_t iSeg; uint64_t off; int rc; } const s_aCases[] =
    {
        { "a.c", 10, 0, 0x100, VINF_SUCCESS },
        { "a.c", 11, 0, 0x100, VERR_DBG_ADDRESS_CONFLICT },
        { "b.c", 20, 0, 0x200, VINF_SUCCESS },
        { "b.c", 21, 0, 0x1000, VERR_DBG_INVALID_SEGMENT_OFFSET },          /* equal to the size */
        { "b.c", 21, 0, 0xfff, VINF_SUCCESS },
        { "c.c", 30, RTDBGSEGIDX_RVA, 0x1400, VINF_SUCCESS },               /* segment 1, offset 0x400 */
        { "c.c", 30, RTDBGSEGIDX_RVA, 0x2400, VERR_DBG_INVALID_RVA },
        { "c.c", 31, RTDBGSEGIDX_ABS, 0x10, VERR_DBG_INVALID_SEGMENT_INDEX },
        { "c.c", 31, 2, 0x10, VERR_DBG_INVALID_SEGMENT_INDEX },
        { "c.c", 0, 0, 0x10, VERR_INVALID_PARAMETER },
        { "c.c", UINT32_MAX, 0, 0x10, VERR_INVALID_PARAMETER },
        { "", 1, 0, 0x10, VERR_DBG_FILE_NAME_OUT_OF_RANGE },
    };
    // Four rows succeed and get the ordinals 0 to 3, so the line with the 259-byte file name added
    // later is number 4.
    uint32_t iExpectOrdinal = 0;
    for (auto const &Case : s_aCases)
    {
        uint32_t iOrdinal = UINT32_MAX;
        EXPECT_EQ(RTDbgModLineAdd(hMod, Case.pszFile, Case.uLine, Case.iSeg, Case.off, &iOrdinal), Case.rc)
            << Case.pszFile << ":" << Case.uLine << " " << std::hex << Case.off;
        EXPECT_EQ(iOrdinal, RT_SUCCESS(Case.rc) ? iExpectOrdinal++ : UINT32_MAX);
    }
    EXPECT_EQ(RTDbgModLineCount(hMod), iExpectOrdinal);

    /* File-name limits: 259 bytes fit, 260 do not. */
    std::string const str259(259, 'f');
    EXPECT_EQ(RTDbgModLineAdd(hMod, str259.c_str(), 5, 1, 0x800, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModLineAdd(hMod, std::string(260, 'f').c_str(), 5, 1, 0x900, NULL),
              VERR_DBG_FILE_NAME_OUT_OF_RANGE);
    ASSERT_EQ(RTDbgModLineByOrdinal(hMod, 4, &Line), VINF_SUCCESS);
    EXPECT_EQ(std::string(Line.szFilename), str259);
    EXPECT_EQ(RTDbgModLineByOrdinal(hMod, 5, &Line), VERR_DBG_LINE_NOT_FOUND);

    ASSERT_EQ(RTDbgModLineByOrdinal(hMod, 1, &Line), VINF_SUCCESS);
    EXPECT_STREQ(Line.szFilename, "b.c");
    EXPECT_EQ(Line.uLineNo, 20u);
    // In a module on its own, Address is the offset within the segment, the same value as offSeg.
    EXPECT_EQ(Line.Address, 0x200u);
    EXPECT_EQ(Line.offSeg, 0x200u);
    EXPECT_EQ(Line.iSeg, 0u);
    EXPECT_EQ(Line.iOrdinal, 1u);

    // Lookup goes to the nearest line at or below the address. Offset 0x3ff of segment 1 lies just
    // before its first line at 0x400 and does not fall back to the line at 0xfff of segment 0. RVA
    // 0x1404 is offset 0x404 there, 4 past that line.
    struct { uint32_t iSeg; uint64_t off; int rc; uint32_t uLine; int64_t offDisp; } const s_aAddr[] =
    {
        { 0, 0x150, VINF_SUCCESS, 10, 0x50 },
        { 0, 0x200, VINF_SUCCESS, 20, 0 },
        { 0, 0x0ff, VERR_DBG_LINE_NOT_FOUND, 0, 0 },
        { 0, 0x1000, VERR_DBG_INVALID_SEGMENT_OFFSET, 0, 0 },
        { 1, 0x3ff, VERR_DBG_LINE_NOT_FOUND, 0, 0 },
        { RTDBGSEGIDX_RVA, 0x1404, VINF_SUCCESS, 30, 4 },
        { 3, 0, VERR_DBG_INVALID_SEGMENT_INDEX, 0, 0 },
    };
    for (auto const &Case : s_aAddr)
    {
        int64_t offDisp = 0x7777;
        EXPECT_EQ(RTDbgModLineByAddr(hMod, Case.iSeg, Case.off, &offDisp, &Line), Case.rc)
            << Case.iSeg << " " << std::hex << Case.off;
        if (RT_SUCCESS(Case.rc))
        {
            EXPECT_EQ(Line.uLineNo, Case.uLine);
            EXPECT_EQ(offDisp, Case.offDisp);
        }
    }

    PRTDBGLINE pLine = NULL;
    // The displacement pointer may be NULL. Address 0x201 belongs to the line that starts at
    // 0x200, number 20.
    ASSERT_EQ(RTDbgModLineByAddrA(hMod, 0, 0x201, NULL, &pLine), VINF_SUCCESS);
    EXPECT_EQ(pLine->uLineNo, 20u);
    PRTDBGLINE pDup = RTDbgLineDup(pLine);
    ASSERT_NE(pDup, nullptr);
    EXPECT_EQ(memcmp(pDup, pLine, sizeof(*pLine)), 0);
    RTDbgLineFree(pDup);
    RTDbgLineFree(pLine);
    ASSERT_EQ(RTDbgModLineByOrdinalA(hMod, 0, &pLine), VINF_SUCCESS);
    EXPECT_EQ(pLine->uLineNo, 10u);
    RTDbgLineFree(pLine);
    EXPECT_EQ(RTDbgModLineByOrdinalA(hMod, 99, &pLine), VERR_DBG_LINE_NOT_FOUND);
    // As with symbols, a failure clears the pointer, which until now held a freed record.
    EXPECT_EQ(pLine, nullptr);
    RTDbgLineFree(NULL);
}

TEST_F(DbgModTest, RemoveAll)
{
    ASSERT_EQ(addSeg(0, 0x1000), 0u);
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "s1", 0, 0x10, 0, 0, NULL), VINF_SUCCESS);
    // The absolute symbol has the same value 0x10 as "s1" without a conflict, because absolute
    // addresses and segment offsets are kept apart. It is here to see that both kinds are emptied.
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "abs", RTDBGSEGIDX_ABS, 0x10, 0, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModLineAdd(hMod, "f.c", 1, 0, 0x10, NULL), VINF_SUCCESS);

    /* Keeping the segments. */
    EXPECT_EQ(RTDbgModRemoveAll(hMod, true), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 1u);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 0u);
    EXPECT_EQ(RTDbgModLineCount(hMod), 0u);
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgModSymbolByName(hMod, "s1", &Sym), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(RTDbgModSymbolByAddr(hMod, RTDBGSEGIDX_ABS, 0x10, 0, NULL, &Sym), VERR_SYMBOL_NOT_FOUND);
    uint32_t iOrdinal = 99;
    // The same name and address can be used again and the ordinals restart at 0, so nothing of the
    // old symbol is left in the lookups.
    EXPECT_EQ(RTDbgModSymbolAdd(hMod, "s1", 0, 0x10, 0, 0, &iOrdinal), VINF_SUCCESS);
    EXPECT_EQ(iOrdinal, 0u);
    EXPECT_EQ(RTDbgModLineAdd(hMod, "f.c", 1, 0, 0x10, &iOrdinal), VINF_SUCCESS);
    EXPECT_EQ(iOrdinal, 0u);

    /* Everything. */
    EXPECT_EQ(RTDbgModRemoveAll(hMod, false), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 0u);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 0u);
    EXPECT_EQ(RTDbgModLineCount(hMod), 0u);
    EXPECT_EQ(RTDbgModImageSize(hMod), 0u);
    // The indexes start again at 0, and the RVA 0x104 in the next step is resolved against this
    // new segment.
    EXPECT_EQ(addSeg(0x100, 0x10), 0u);
    EXPECT_EQ(RTDbgModSymbolAdd(hMod, "s1", RTDBGSEGIDX_RVA, 0x104, 0, 0, &iOrdinal), VINF_SUCCESS);
    EXPECT_EQ(iOrdinal, 0u);

    /* Only the container can be emptied. */
    PCRTDBGMODDBGOPS pSaved = hMod->pDbgVt;
    RTDBGMODDBGOPS Other = *pSaved;
    Other.pszName = "other";
    hMod->pDbgVt = &Other;
    EXPECT_EQ(RTDbgModRemoveAll(hMod, false), VERR_ACCESS_DENIED);
    hMod->pDbgVt = pSaved;
    // The refused call has removed nothing: the symbol added before it is still counted.
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 1u);
}

TEST_F(DbgModTest, ManySymbolsAndLinesAreReleased)
{
    ASSERT_EQ(addSeg(0, 0x100000), 0u);
    for (uint32_t i = 0; i < 2000; i++)
    {
        std::string strName = "sym" + std::to_string(i);
        // Each symbol is 0x10 bytes long and begins where the one before ends, so the symbols fill
        // the range without a gap or an overlap.
        ASSERT_EQ(RTDbgModSymbolAdd(hMod, strName.c_str(), 0, i * 0x10, 0x10, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgModLineAdd(hMod, "same-file.c", i + 1, 0, i * 0x10, NULL), VINF_SUCCESS);
    }
    RTDBGSYMBOL Sym;
    // 0x4567 / 0x10 is 0x456, which is 1110, with 7 bytes left over: the address lies inside
    // sym1110. Lines are numbered from 1, so the line found there is 1111.
    ASSERT_EQ(RTDbgModSymbolByAddr(hMod, 0, 0x4567, 0, NULL, &Sym), VINF_SUCCESS);
    EXPECT_STREQ(Sym.szName, "sym1110");
    RTDBGLINE Line;
    ASSERT_EQ(RTDbgModLineByAddr(hMod, 0, 0x4567, NULL, &Line), VINF_SUCCESS);
    EXPECT_EQ(Line.uLineNo, 1111u);
    /* The release in TearDown frees everything (checked by the sanitizer build). */
}

TEST_F(DbgModTest, ConcurrentAddsAndReferences)
{
    ASSERT_EQ(addSeg(0, 0x100000), 0u);
    std::vector<std::thread> aThreads;
    for (uint32_t t = 0; t < 4; t++)
        aThreads.emplace_back([this, t]()
        {
            for (uint32_t i = 0; i < 500; i++)
            {
                // Each thread works on its own range of 500 numbers, for example 1500 to 1999 for
                // the last one. Names and addresses never collide, so a failing add can only come
                // from the concurrent access.
                uint32_t const iSym = t * 500 + i;
                std::string const strName = "t" + std::to_string(iSym);
                // The exact count depends on what the other threads hold at the moment. At least 2
                // is certain, from the fixture's reference and this one, and after the release
                // below at least the fixture's is left.
                EXPECT_GE(RTDbgModRetain(hMod), 2u);
                EXPECT_EQ(RTDbgModSymbolAdd(hMod, strName.c_str(), 0, iSym * 0x10, 8, 0, NULL), VINF_SUCCESS);
                EXPECT_EQ(RTDbgModLineAdd(hMod, "t.c", iSym + 1, 0, iSym * 0x10, NULL), VINF_SUCCESS);
                RTDBGSYMBOL Sym;
                EXPECT_EQ(RTDbgModSymbolByName(hMod, strName.c_str(), &Sym), VINF_SUCCESS);
                EXPECT_GE(RTDbgModRelease(hMod), 1u);
            }
        });
    for (auto &Thread : aThreads)
        Thread.join();
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2000u);
    EXPECT_EQ(RTDbgModLineCount(hMod), 2000u);
    // All threads are joined and have given back their references, so this one is the second
    // again.
    EXPECT_EQ(RTDbgModRetain(hMod), 2u);
    EXPECT_EQ(RTDbgModRelease(hMod), 1u);
    /* Every ordinal is there exactly once. */
    std::vector<bool> afSeen(2000);
    // Ordinals follow the order in which the adds got through, which differs from run to run. The
    // symbol's number is therefore worked out from its offset, and each number may turn up only
    // once.
    for (uint32_t i = 0; i < 2000; i++)
    {
        RTDBGSYMBOL Sym;
        ASSERT_EQ(RTDbgModSymbolByOrdinal(hMod, i, &Sym), VINF_SUCCESS);
        EXPECT_EQ(Sym.iOrdinal, i);
        uint32_t const iSym = (uint32_t)(Sym.offSeg / 0x10);
        // An assertion and not an expectation, because the value is used as an index into the
        // vector next.
        ASSERT_LT(iSym, 2000u);
        EXPECT_FALSE(afSeen[iSym]);
        afSeen[iSym] = true;
    }
}

TEST(DbgModCreateFromMap, ChecksAndSymbolMapReader)
{
    RTDBGMOD hMod = (RTDBGMOD)(uintptr_t)0x1234;
    EXPECT_EQ(RTDbgModCreateFromMap(NULL, "x.map", NULL, 0, NIL_RTDBGCFG), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, NULL, NULL, 0, NIL_RTDBGCFG), VERR_INVALID_POINTER);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, "", NULL, 0, NIL_RTDBGCFG), VERR_INVALID_PARAMETER);
    // The module name may be NULL, as later calls show, but a pointer that is neither NULL nor
    // valid is refused.
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, "x.map", (const char *)(uintptr_t)8, 0, NIL_RTDBGCFG),
              VERR_INVALID_POINTER);
    // Only 0 is supported for the fourth argument; another value is refused before the file is
    // looked at, which does not exist here.
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, "x.map", NULL, 0x1000, NIL_RTDBGCFG), VERR_NOT_IMPLEMENTED);

    /* The symbol-map reader takes an nm listing and refuses other text. */
    char szDir[] = "/tmp/dbgmod-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string strMap = std::string(szDir) + "/kernel.map";
    FILE *pFile = fopen(strMap.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    // Two lines in the form that nm prints: address, type letter, name. The file is closed before
    // the create so that the text has really been written.
    fputs("0000000000001000 T main\n0000000000001010 t helper\n", pFile);
    fclose(pFile);
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), "Kernel", 0, NIL_RTDBGCFG), VINF_SUCCESS);
    EXPECT_EQ(RTDbgModSymbolCount(hMod), 2u);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    // Opening with "w" empties the file, so the same path now holds only the other text, and the
    // content alone makes the difference.
    pFile = fopen(strMap.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    fputs("not a map\n", pFile);
    fclose(pFile);
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, strMap.c_str(), "Kernel", 0, NIL_RTDBGCFG), VERR_DBG_NOT_NM_MAP_FILE);
    EXPECT_EQ(hMod, NIL_RTDBGMOD);
    // The file goes first, since rmdir() removes only an empty directory.
    unlink(strMap.c_str());
    rmdir(szDir);
}

/** Probes the map-file path with a stand-in reader registered at the head of the list. */
static int g_rcFakeTryOpen;
// The path that the last probe saw, so the test can tell that the reader was asked and with which
// file.
static std::string g_strFakeDbgFile;
// Checks the state in which a reader is probed: no private data yet, and no particular
// architecture asked for. On success it fills the module with a container of 0x100 bytes, which is
// why the module then has one segment.
static DECLCALLBACK(int) fakeTryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    EXPECT_EQ(enmArch, RTLDRARCH_WHATEVER);
    EXPECT_EQ(pMod->pvDbgPriv, nullptr);
    g_strFakeDbgFile = pMod->pszDbgFile ? pMod->pszDbgFile : "<null>";
    if (RT_FAILURE(g_rcFakeTryOpen))
        return g_rcFakeTryOpen;
    /* Keep the stand-in's own table installed, over a container's private data. */
    PCRTDBGMODDBGOPS const pVt = pMod->pDbgVt;
    // Creating the container also installs the container's table, so the table saved above is put
    // back after it.
    int rc = rtDbgModContainerCreate(pMod, 0x100);
    pMod->pDbgVt = pVt;
    return RT_SUCCESS(rc) ? g_rcFakeTryOpen : rc;
}

TEST(DbgModCreateFromMap, ProbesReadersOfMapFiles)
{
    // The interpreter lists are set up before the head is swapped, so that pOldHead holds the list
    // that has to come back at the end.
    ASSERT_EQ(rtDbgModLazyInit(), VINF_SUCCESS);
    static RTDBGMODDBGOPS s_Fake;
    // A copy of the container's table, so its other functions work on the container data that
    // fakeTryOpen() creates. Only the name, the supported type and the try-open differ.
    s_Fake = g_rtDbgModVtDbgContainer;
    s_Fake.pszName    = "fake";
    s_Fake.fSupports  = RT_DBGTYPE_SYM;
    s_Fake.pfnTryOpen = fakeTryOpen;
    /* The stand-in alone, so that its status is the one reported. */
    RTDBGMODREGDBG Node = { NULL, &s_Fake, 0 };
    PRTDBGMODREGDBG const pOldHead = g_pDbgHead;
    // Node is a local variable, so each module that uses it must be released and the old head
    // restored before the test returns.
    g_pDbgHead = &Node;

    RTDBGMOD hMod;
    g_rcFakeTryOpen = VERR_DBG_NOT_NM_MAP_FILE;
    EXPECT_EQ(RTDbgModCreateFromMap(&hMod, "/some/dir/Vmlinux.MAP", NULL, 0, NIL_RTDBGCFG),
              VERR_DBG_NOT_NM_MAP_FILE);
    EXPECT_EQ(g_strFakeDbgFile, "/some/dir/Vmlinux.MAP");
    // A reader that refused the file must not stay counted as in use.
    EXPECT_EQ(Node.cUsers, 0u);

    g_rcFakeTryOpen = VINF_SUCCESS;
    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, "/some/dir/Vmlinux.MAP", NULL, 0, NIL_RTDBGCFG), VINF_SUCCESS);
    // The module counts as one user of the reader that opened it.
    EXPECT_EQ(Node.cUsers, 1u);
    // Without a name argument the module is named after the file, in lower case, while the debug
    // file below keeps its spelling.
    EXPECT_STREQ(RTDbgModName(hMod), "vmlinux.map");
    EXPECT_STREQ(RTDbgModDebugFile(hMod), "/some/dir/Vmlinux.MAP");
    // The path was given as a debug file, so the module has no image file.
    EXPECT_EQ(RTDbgModImageFile(hMod), nullptr);
    EXPECT_EQ(RTDbgModSegmentCount(hMod), 1u);
    /* Symbols from a reader's own table cannot be removed. */
    EXPECT_EQ(RTDbgModRemoveAll(hMod, false), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    ASSERT_EQ(RTDbgModCreateFromMap(&hMod, "x.map", "MyName", 0, NIL_RTDBGCFG), VINF_SUCCESS);
    EXPECT_STREQ(RTDbgModName(hMod), "myname");
    /* The export-table and deferred flags hide the debug file. */
    hMod->fFlags = RTDBGMOD_F_EXPORTS;
    EXPECT_TRUE(RTDbgModIsExports(hMod));
    EXPECT_EQ(RTDbgModDebugFile(hMod), nullptr);
    hMod->fFlags = RTDBGMOD_F_DEFERRED;
    EXPECT_TRUE(RTDbgModIsDeferred(hMod));
    EXPECT_EQ(RTDbgModDebugFile(hMod), nullptr);
    hMod->fFlags = 0;
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);

    g_pDbgHead = pOldHead;
}

/** Export enumeration callback: collects the names. */
static DECLCALLBACK(int) collectSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, unsigned uSymbol, RTLDRADDR Value,
                                       void *pvUser)
{
    RT_NOREF(hLdrMod, uSymbol, Value);
    // The separator after each name makes the joined text show the order and the borders of the
    // names, so comparing two strings compares two whole enumerations. An entry without a name
    // appears as a question mark.
    static_cast<std::string *>(pvUser)->append(pszSymbol ? pszSymbol : "?").append(";");
    return VINF_SUCCESS;
}

/** Segment enumeration callback: counts. */
static DECLCALLBACK(int) countSegment(RTLDRMOD hLdrMod, PCRTLDRSEGMENT pSeg, void *pvUser)
{
    RT_NOREF(hLdrMod, pSeg);
    ++*static_cast<unsigned *>(pvUser);
    return VINF_SUCCESS;
}

TEST(DbgModImage, LdrInterpreterOverAnImage)
{
    // The registration of the interpreters happens here; before it, the head of the image list may
    // still be null.
    ASSERT_EQ(rtDbgModLazyInit(), VINF_SUCCESS);
    ASSERT_NE(g_pImgHead, nullptr);
    EXPECT_STREQ(g_pImgHead->pVt->pszName, "RTLdr");
    EXPECT_EQ(g_pImgHead->pVt->u32Magic, RTDBGMODIMGOPS_MAGIC);
    EXPECT_EQ(g_pImgHead->pVt->u32EndMagic, RTDBGMODIMGOPS_MAGIC);
    EXPECT_EQ(g_pImgHead->pNext, nullptr);
    EXPECT_STREQ(g_rtDbgModVtDbgContainer.pszName, "container");
    EXPECT_EQ(g_rtDbgModVtDbgContainer.fSupports, 0u);
    EXPECT_EQ(g_rtDbgModVtDbgContainer.u32EndMagic, RTDBGMODDBGOPS_MAGIC);
    // The container supports no debug type and its try-open only returns an internal error: it is
    // not meant to be found by probing but is created directly.
    EXPECT_EQ(g_rtDbgModVtDbgContainer.pfnTryOpen(NULL, RTLDRARCH_WHATEVER), VERR_INTERNAL_ERROR_5);
    // The skip comes after the checks that need no image, so those run even where the test DLL
    // could not be built.
    if (!peimg::Images::s_strSkip.empty())
        GTEST_SKIP() << peimg::Images::s_strSkip;

    std::string const strDll = peimg::Images::path("d64.dll");
    RTDBGMOD hMod;
    ASSERT_EQ(RTDbgModCreate(&hMod, strDll.c_str(), 0, 0), VINF_SUCCESS);
    PRTDBGMODINT pMod = hMod;

    /* A file that does not exist: the open's status, nothing installed. */
    pMod->pszImgFile = RTStrCacheEnter(g_hDbgModStrCache, "/nonexistent/dir/image.dll");
    EXPECT_STREQ(RTDbgModImageFileUsed(hMod), "/nonexistent/dir/image.dll");
    int rc = rtDbgModAdoptImg(pMod, g_pImgHead, RTLDRARCH_WHATEVER);
    // The exact status depends on how the open fails, so only the failure counts, together with
    // the two pointers that must stay null.
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    EXPECT_EQ(pMod->pImgVt, nullptr);
    EXPECT_EQ(pMod->pvImgPriv, nullptr);
    // The reference is given back before the pointer is overwritten below; otherwise nothing would
    // release the string.
    RTStrCacheRelease(g_hDbgModStrCache, pMod->pszImgFile);

    /* The same text as the given name is the same cache entry, so not reported as "used". */
    pMod->pszImgFile = RTStrCacheEnter(g_hDbgModStrCache, strDll.c_str());
    EXPECT_EQ(RTDbgModImageFileUsed(hMod), nullptr);
    // Compared with a starting value, as the list is shared by the whole program and other modules
    // may count as users.
    uint32_t const cUsersBefore = g_pImgHead->cUsers;
    ASSERT_EQ(rtDbgModAdoptImg(pMod, g_pImgHead, RTLDRARCH_WHATEVER), VINF_SUCCESS);
    EXPECT_EQ(g_pImgHead->cUsers, cUsersBefore + 1);
    PCRTDBGMODIMGOPS pVt = pMod->pImgVt;
    ASSERT_EQ(pVt, &g_rtDbgModVtImgLdr);
    EXPECT_EQ(pVt->pfnGetFormat(pMod), RTLDRFMT_PE);
    EXPECT_EQ(pVt->pfnGetArch(pMod), RTLDRARCH_AMD64);
    EXPECT_GT(pVt->pfnImageSize(pMod), 0u);

    /* Export enumeration answers as the image handle itself does (without image bits). */
    RTLDRMOD hLdrDirect;
    ASSERT_EQ(RTLdrOpen(strDll.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrDirect), VINF_SUCCESS);
    std::string strSyms, strSymsDirect;
    // Both enumerations use the same base and run within this one check. Their statuses are
    // compared with each other and not with success, so the test holds whatever the loader answers
    // for this image; the names follow below.
    EXPECT_EQ(pVt->pfnEnumSymbols(pMod, 0, 0x10000000, collectSymbol, &strSyms),
              RTLdrEnumSymbols(hLdrDirect, 0, NULL, 0x10000000, collectSymbol, &strSymsDirect));
    EXPECT_EQ(strSyms, strSymsDirect);
    EXPECT_EQ(RTLdrClose(hLdrDirect), VINF_SUCCESS);
    unsigned cSegs = 0;
    EXPECT_EQ(pVt->pfnEnumSegments(pMod, countSegment, &cSegs), VINF_SUCCESS);
    EXPECT_GT(cSegs, 0u);

    uint8_t abHdr[2];
    // Offset 0 gives the first two bytes of the file although the second argument is 7.
    ASSERT_EQ(pVt->pfnReadAt(pMod, 7, 0, abHdr, sizeof(abHdr)), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abHdr, "MZ", 2), 0);
    void const *pvMap = NULL;
    ASSERT_EQ(pVt->pfnMapPart(pMod, UINT32_MAX, 0, 16, &pvMap), VINF_SUCCESS);
    ASSERT_NE(pvMap, nullptr);
    EXPECT_EQ(memcmp(pvMap, "MZ", 2), 0);
    // Unmapping takes the same size as the mapping and the address of the pointer, which it
    // clears.
    EXPECT_EQ(pVt->pfnUnmapPart(pMod, 16, &pvMap), VINF_SUCCESS);
    EXPECT_EQ(pvMap, nullptr);
    /* Reading past the end fails and hands out nothing. */
    pvMap = (void const *)abHdr;
    EXPECT_TRUE(RT_FAILURE(pVt->pfnMapPart(pMod, UINT32_MAX, INT64_C(0x7fffffff0000), 16, &pvMap)));
    EXPECT_EQ(pvMap, nullptr);
    EXPECT_TRUE(RT_FAILURE(pVt->pfnReadAt(pMod, 0, INT64_C(0x7fffffff0000), abHdr, sizeof(abHdr))));

    /* Wrapping an image handle opened by the caller. */
    RTLDRMOD hLdrMod;
    ASSERT_EQ(RTLdrOpen(strDll.c_str(), RTLDROPEN_F_FOR_DEBUG, RTLDRARCH_WHATEVER, &hLdrMod), VINF_SUCCESS);
    RTDBGMOD hMod2;
    ASSERT_EQ(RTDbgModCreate(&hMod2, "wrapped", 0, 0), VINF_SUCCESS);
    hMod2->pImgVt = &g_rtDbgModVtImgLdr;
    // After success the handle belongs to the module: the test does not close it, and the release
    // below ends its use. The image table is set by hand above because rtDbgModAdoptImg() is not
    // used here.
    ASSERT_EQ(rtDbgModLdrOpenFromHandle(hMod2, hLdrMod), VINF_SUCCESS);
    EXPECT_EQ(hMod2->pImgVt->pfnGetFormat(hMod2), RTLDRFMT_PE);
    EXPECT_EQ(RTDbgModRelease(hMod2), 0u);

    /* Release closes the debug interpreter, then the image interpreter, then frees the strings. */
    EXPECT_EQ(RTDbgModRelease(hMod), 0u);
}

} /* namespace */
