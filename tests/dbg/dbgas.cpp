/*
 * Tests of debug address spaces: creation and handles, tables of link,
 * replace and unlink cases with their statuses and the module table they
 * leave, mappings by index, modules by address and name, symbols and lines
 * added and looked up through whole-image and segment mappings (also for
 * a reader reporting image-relative symbols, placed without holding the
 * space), the module!symbol patterns, the search of absolute symbols, and lookups
 * running while another thread links and unlinks.
 */
#include <gtest/gtest.h>

#include <nelk/dbg.h>
#include <nelk/err.h>
#include <nelk/thread.h>

#include "internal/dbgmod.h"

#include <atomic>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

/** A module with the given segments (RVA, size). */
RTDBGMOD makeMod(const char *pszName, std::vector<std::pair<uint64_t, uint64_t>> const &aSegs)
{
    // EXPECT is used here and not ASSERT, because gtest's ASSERT macros return without a value and
    // so do not compile in a function that returns a handle. A failed creation is recorded and the
    // test carries on with whatever handle it got.
    RTDBGMOD hMod = NIL_RTDBGMOD;
    EXPECT_EQ(RTDbgModCreate(&hMod, pszName, 0, 0), VINF_SUCCESS);
    // Segments are added in the order given, so the position in aSegs is the segment index the
    // tests later pass: the second pair becomes "seg1", segment 1. An empty list leaves a module
    // without size, which LinkCases relies on.
    unsigned i = 0;
    for (auto const &Seg : aSegs)
    {
        std::string strName = "seg" + std::to_string(i++);
        EXPECT_EQ(RTDbgModSegmentAdd(hMod, Seg.first, Seg.second, strName.c_str(), 0, NULL), VINF_SUCCESS);
    }
    return hMod;
}

/** The module's reference count (the retain and release leave it as it was). */
uint32_t refsOf(RTDBGMOD hMod)
{
    // Retain returns the count with the new reference included, hence the minus one. The result is
    // a snapshot, meaningful only while no other thread retains or releases the module.
    uint32_t cRefs = RTDbgModRetain(hMod);
    RTDbgModRelease(hMod);
    return cRefs - 1;
}

/** A space and a few modules that each test releases at the end. */
class DbgAs : public ::testing::Test
{
protected:
    RTDBGAS                 m_hAs = NIL_RTDBGAS;
    // Holds the one reference each creation gave. Tests borrow these handles and must not release
    // them, or the check in TearDown fails.
    std::vector<RTDBGMOD>   m_aMods;

    void SetUp() override
    {
        // The last address is inclusive, so the space spans exactly 4 GiB. ASSERT makes a failed
        // creation skip the test body instead of running it on a NIL handle.
        ASSERT_EQ(RTDbgAsCreate(&m_hAs, 0, UINT64_C(0xffffffff), "test-space"), VINF_SUCCESS);
    }
    void TearDown() override
    {
        // The space has to go first: it holds a reference to each module still linked, and only
        // after it drops them can the releases below return 0. A handle that a test forgot to give
        // back shows up here as a count other than 0.
        EXPECT_EQ(RTDbgAsRelease(m_hAs), 0u);
        for (RTDBGMOD hMod : m_aMods)
            EXPECT_EQ(RTDbgModRelease(hMod), 0u);
    }
    RTDBGMOD mod(const char *pszName, std::vector<std::pair<uint64_t, uint64_t>> const &aSegs)
    {
        m_aMods.push_back(makeMod(pszName, aSegs));
        return m_aMods.back();
    }
    std::string nameAt(uint32_t i)
    {
        // The lookup returns a reference of its own, which is given back below. The name is copied
        // into the string before that, because its storage belongs to the module.
        RTDBGMOD hMod = RTDbgAsModuleByIndex(m_hAs, i);
        std::string str = hMod ? RTDbgModName(hMod) : "<none>";
        RTDbgModRelease(hMod);
        return str;
    }
};

} /* anonymous namespace */


// A plain TEST without the fixture, since creation itself is under test and the final release
// count must be that of this space alone.
TEST(DbgAsCreate, ArgumentsAndHandles)
{
    RTDBGAS hAs = NIL_RTDBGAS;
    // The first address must lie strictly below the last one; equal bounds are refused as well as
    // reversed ones.
    EXPECT_EQ(RTDbgAsCreate(&hAs, 0x1000, 0x1000, "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgAsCreate(&hAs, 0x2000, 0x1000, "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDbgAsCreate(NULL, 0, 0x1000, "x"), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgAsCreate(&hAs, 0, 0x1000, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgAsCreateF(&hAs, 0, 0x1000, NULL), VERR_INVALID_POINTER);
    // None of the refused calls has left a handle behind.
    EXPECT_EQ(hAs, NIL_RTDBGAS);

    ASSERT_EQ(RTDbgAsCreateF(&hAs, 0x1000, 0x1fff, "space-%u-%s", 7u, "x"), VINF_SUCCESS);
    EXPECT_STREQ(RTDbgAsName(hAs), "space-7-x");
    EXPECT_EQ(RTDbgAsFirstAddr(hAs), 0x1000u);
    EXPECT_EQ(RTDbgAsLastAddr(hAs), 0x1fffu);
    EXPECT_EQ(RTDbgAsModuleCount(hAs), 0u);
    // Retain and release both return the count after the operation: creation gives 1, the retain
    // makes it 2, and the release brings it back to 1.
    EXPECT_EQ(RTDbgAsRetain(hAs), 2u);
    EXPECT_EQ(RTDbgAsRelease(hAs), 1u);
    EXPECT_EQ(RTDbgAsLockExcl(hAs), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsLockExcl(hAs), VINF_SUCCESS);     /* the writer may take it again */
    // Asked by the thread that holds the space exclusively. The query must still get through, so a
    // reader call made by the lock's owner may not wait for that owner.
    EXPECT_EQ(RTDbgAsModuleCount(hAs), 0u);
    // Two exclusive locks were taken, so two unlocks are needed before other threads can get in.
    EXPECT_EQ(RTDbgAsUnlockExcl(hAs), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsUnlockExcl(hAs), VINF_SUCCESS);

    /* Handles that are not address spaces. */
    uint32_t au32Fake[64] = { 0x12345678, 1 };
    // Three kinds of bad handle: null, a small number that cannot be an object's address, and
    // readable memory whose contents are not those of a space.
    for (RTDBGAS hBad : { (RTDBGAS)NULL, (RTDBGAS)(uintptr_t)0x10, (RTDBGAS)(void *)au32Fake })
    {
        EXPECT_EQ(RTDbgAsRetain(hBad), hBad ? UINT32_MAX : UINT32_MAX);
        // Releasing a null handle does nothing and reports 0 references, which lets cleanup code
        // release unconditionally. Other bad handles give UINT32_MAX.
        EXPECT_EQ(RTDbgAsRelease(hBad), hBad ? UINT32_MAX : 0u);
        EXPECT_EQ(RTDbgAsName(hBad), nullptr);
        // The address and count getters have no status to return, so a bad handle reads as 0. A
        // caller cannot tell that from a space that really starts at 0.
        EXPECT_EQ(RTDbgAsFirstAddr(hBad), 0u);
        EXPECT_EQ(RTDbgAsLastAddr(hBad), 0u);
        EXPECT_EQ(RTDbgAsModuleCount(hBad), 0u);
        EXPECT_EQ(RTDbgAsLockExcl(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsUnlockExcl(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsModuleByIndex(hBad, 0), NIL_RTDBGMOD);
        EXPECT_EQ(RTDbgAsModuleLink(hBad, NIL_RTDBGMOD, 0, 0), VERR_INVALID_HANDLE);
        // On a valid space, unlinking the nil module succeeds (see UnlinkCases). The failure here
        // shows that the space handle is checked before that shortcut.
        EXPECT_EQ(RTDbgAsModuleUnlink(hBad, NIL_RTDBGMOD), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsModuleUnlinkByAddr(hBad, 0), VERR_INVALID_HANDLE);
        RTDBGMOD hMod;
        EXPECT_EQ(RTDbgAsModuleByAddr(hBad, 0, &hMod, NULL, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsModuleByName(hBad, "x", 0, &hMod), VERR_INVALID_HANDLE);
        uint32_t c = 1;
        RTDBGASMAPREC Rec;
        EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(hBad, 0, &Rec, &c, 0), VERR_INVALID_HANDLE);
        RTDBGSYMBOL Sym;
        EXPECT_EQ(RTDbgAsSymbolByAddr(hBad, 0, 0, NULL, &Sym, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsSymbolByName(hBad, "x", &Sym, NULL), VERR_INVALID_HANDLE);
        RTDBGLINE Line;
        EXPECT_EQ(RTDbgAsLineByAddr(hBad, 0, NULL, &Line, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsSymbolAdd(hBad, "x", 0, 1, 0, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTDbgAsLineAdd(hBad, "x", 1, 0, NULL), VERR_INVALID_HANDLE);
    }
    // A return of 0 proves that the retain and release above balanced out.
    EXPECT_EQ(RTDbgAsRelease(hAs), 0u);
}


TEST_F(DbgAs, LinkCases)
{
    // A space of only 64 KiB puts its upper end within reach of small modules, so the cases can
    // hit the boundary exactly.
    RTDBGAS hSmall = NIL_RTDBGAS;
    ASSERT_EQ(RTDbgAsCreate(&hSmall, 0, 0xffff, "small"), VINF_SUCCESS);
    RTDBGMOD const hMod  = mod("Two-Segs", { { 0, 0x1000 }, { 0x1000, 0x1000 } });   /* image size 0x2000 */
    RTDBGMOD const hEmpty = mod("empty", {});
    // The rows run in order against the same space, and each one depends on the mappings the
    // earlier rows left. Moving or inserting a row changes what the later ones meet.
    struct Case
    {
        const char *pszWhat;
        bool        fSeg;
        // Read only when fSeg is set; a whole-image link has no segment index.
        uint32_t    iSeg;
        RTUINTPTR   Addr;
        uint32_t    fFlags;
        int         rc;
    } const aCases[] =
    {
        { "image past the last address",            false, 0, 0x10000, 0, VERR_OUT_OF_RANGE },
        { "image ending past the last address",     false, 0, 0xf000,  0, VERR_OUT_OF_RANGE },
        { "image flags 2",                          false, 0, 0x1000,  2, VERR_INVALID_PARAMETER },
        { "segment 1 at the very end",              true,  1, 0xf000,  0, VINF_SUCCESS },
        { "image at 0xe000 (conflict with seg 1)",  false, 0, 0xe000,  0, VERR_ADDRESS_CONFLICT },
        { "segment 0 at 0",                         true,  0, 0,       0, VINF_SUCCESS },
        { "segment 0 overlapping by one byte",      true,  0, 0xfff,   0, VERR_ADDRESS_CONFLICT },
        { "segment 0 just after",                   true,  0, 0x1000,  0, VINF_SUCCESS },
        { "bad segment",                            true,  5, 0x4000,  0, VERR_OUT_OF_RANGE },
        { "image replacing what overlaps",          false, 0, 0xe000,  1, VINF_SUCCESS },
    };
    // Boundary sums for the 0x2000 image: at 0xf000 it would end at 0x10fff, past 0xffff, while at
    // 0xe000 it ends at 0xffff and fits, so only the overlap with segment 1 at 0xf000 stops it.
    // Segment 0 at 0 covers 0 to 0xfff, so 0xfff conflicts and 0x1000 does not. One segment may be
    // mapped twice. The last row succeeds by dropping segment 1's mapping.
    for (const Case &C : aCases)
    {
        int rc = C.fSeg ? RTDbgAsModuleLinkSeg(hSmall, hMod, C.iSeg, C.Addr, C.fFlags)
                        : RTDbgAsModuleLink(hSmall, hMod, C.Addr, C.fFlags);
        EXPECT_EQ(rc, C.rc) << C.pszWhat;
    }
    /* Left: segment 0 at 0 and at 0x1000, the image at 0xe000 covering [0xe000, 0xffff]. */
    RTDBGASMAPREC aRecs[4];
    // On input the capacity of the array, on output the number of records written.
    uint32_t c = 4;
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(hSmall, 0, aRecs, &c, 0), VINF_SUCCESS);
    // Fatal on a mismatch, because the checks below would otherwise read records that were never
    // filled in.
    ASSERT_EQ(c, 3u);
    EXPECT_EQ(aRecs[0].Address, 0u);        EXPECT_EQ(aRecs[0].iSeg, 0u);
    EXPECT_EQ(aRecs[1].Address, 0x1000u);   EXPECT_EQ(aRecs[1].iSeg, 0u);
    EXPECT_EQ(aRecs[2].Address, 0xe000u);   EXPECT_EQ(aRecs[2].iSeg, RTDBGSEGIDX_NIL);
    RTDBGMOD hFound = NIL_RTDBGMOD;
    RTUINTPTR MapAddr = 0;
    uint32_t iSeg = 0;
    // The lookup address is the very last one of the space, so the end of the mapping must be
    // treated as inclusive.
    EXPECT_EQ(RTDbgAsModuleByAddr(hSmall, 0xffff, &hFound, &MapAddr, &iSeg), VINF_SUCCESS);
    EXPECT_EQ(hFound, hMod);
    EXPECT_EQ(MapAddr, 0xe000u);
    // A NIL segment index is how a whole-image mapping is told apart from the mapping of a single
    // segment.
    EXPECT_EQ(iSeg, RTDBGSEGIDX_NIL);
    RTDbgModRelease(hFound);
    // The first address after segment 0's second mapping, which covers 0x1000 to 0x1fff.
    EXPECT_EQ(RTDbgAsModuleByAddr(hSmall, 0x2000, &hFound, &MapAddr, &iSeg), VERR_NOT_FOUND);

    /* A module without size, a bad module, and a range that wraps around. */
    EXPECT_EQ(RTDbgAsModuleLink(hSmall, hEmpty, 0x4000, 0), VERR_OUT_OF_RANGE);
    // The range is free and valid, so the module handle alone must cause the failure.
    EXPECT_EQ(RTDbgAsModuleLink(hSmall, (RTDBGMOD)(uintptr_t)0x10, 0x4000, 0), VERR_INVALID_HANDLE);
    RTDBGAS hHigh = NIL_RTDBGAS;
    ASSERT_EQ(RTDbgAsCreate(&hHigh, 0x1000, UINT64_MAX, "high"), VINF_SUCCESS);
    // The last byte would be UINT64_MAX - 0x10 + 0x1fff, which wraps to 0x1fee. That value lies
    // inside the space, so comparing only the computed end with the last address would wrongly
    // accept the link.
    EXPECT_EQ(RTDbgAsModuleLink(hHigh, hMod, UINT64_MAX - 0x10, 0), VERR_OUT_OF_RANGE);
    // The image would start below the first address 0x1000 but end at 0x27ff inside the space; a
    // partial fit is refused.
    EXPECT_EQ(RTDbgAsModuleLink(hHigh, hMod, 0x800, 0), VERR_OUT_OF_RANGE);
    // The highest place that fits: the image's last byte is UINT64_MAX itself, and nothing wraps.
    EXPECT_EQ(RTDbgAsModuleLink(hHigh, hMod, UINT64_MAX - 0x1fff, 0), VINF_SUCCESS);
    // Released with the module still linked; the space must give its reference back, or TearDown
    // finds the module's count too high.
    EXPECT_EQ(RTDbgAsRelease(hHigh), 0u);
    EXPECT_EQ(RTDbgAsRelease(hSmall), 0u);
}


TEST_F(DbgAs, ReplaceMovesTheLastModuleIntoTheFreedSlot)
{
    RTDBGMOD const hA = mod("a", { { 0, 0x2000 } });
    RTDBGMOD const hB = mod("b", { { 0, 0x1000 } });
    RTDBGMOD const hC = mod("c", { { 0, 0x1000 } });
    RTDBGMOD const hD = mod("d", { { 0, 0x3000 } });
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hA, 0x10000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hB, 0x20000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hC, 0x30000, 0), VINF_SUCCESS);
    // One reference is the test's, the other the space's.
    EXPECT_EQ(refsOf(hA), 2u);
    // D would cover 0x11000 to 0x13fff, while A occupies 0x10000 to 0x11fff, so they share 0x1000
    // bytes.
    EXPECT_EQ(RTDbgAsModuleLink(m_hAs, hD, 0x11000, 0), VERR_ADDRESS_CONFLICT);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 3u);
    // A refused link must not keep a reference to the module.
    EXPECT_EQ(refsOf(hD), 1u);

    /* D replaces A: A leaves, C (the last) takes index 0. */
    EXPECT_EQ(RTDbgAsModuleLink(m_hAs, hD, 0x11000, RTDBGASLINK_FLAGS_REPLACE), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 3u);
    // Indexes are not stable across a removal: a caller that stored index 2 for "c" would now get
    // "d".
    EXPECT_EQ(nameAt(0), "c");
    EXPECT_EQ(nameAt(1), "b");
    EXPECT_EQ(nameAt(2), "d");
    EXPECT_EQ(refsOf(hA), 1u);
    EXPECT_EQ(refsOf(hD), 2u);
    RTDBGMOD hFound = NIL_RTDBGMOD;
    // The replaced module has to leave the name lookup too, not only the address map and the index
    // table.
    EXPECT_EQ(RTDbgAsModuleByName(m_hAs, "a", 0, &hFound), VERR_NOT_FOUND);

    /* One link replacing two modules at once. */
    RTDBGMOD const hBig = mod("big", { { 0, 0x20000 } });
    // The new module covers 0x1f000 to 0x3efff and so hits B at 0x20000 and C at 0x30000, but not
    // D, which ends at 0x13fff. From the table c, b, d, removing the two in either order leaves d
    // at index 0, and the new one follows it.
    EXPECT_EQ(RTDbgAsModuleLink(m_hAs, hBig, 0x1f000, RTDBGASLINK_FLAGS_REPLACE), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 2u);
    EXPECT_EQ(nameAt(0), "d");
    EXPECT_EQ(nameAt(1), "big");
    EXPECT_EQ(refsOf(hB), 1u);
    EXPECT_EQ(refsOf(hC), 1u);
    // Index 2 was in use before this link; now it lies past the end and gives NIL.
    EXPECT_EQ(RTDbgAsModuleByIndex(m_hAs, 2), NIL_RTDBGMOD);
}


TEST_F(DbgAs, UnlinkCases)
{
    RTDBGMOD const hA = mod("a", { { 0, 0x1000 }, { 0x1000, 0x1000 } });
    RTDBGMOD const hB = mod("b", { { 0, 0x1000 } });
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 0, 0x1000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 1, 0x8000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hB, 0x20000, 0), VINF_SUCCESS);

    // iOp 0 unlinks by module handle and 1 by address, and cModules is the module count expected
    // afterwards. As with the link cases, the rows build on each other.
    struct Case { const char *pszWhat; int iOp; RTUINTPTR Addr; RTDBGMOD hMod; int rc; uint32_t cModules; } const aCases[] =
    {
        { "nil module",                 0, 0,       NIL_RTDBGMOD, VINF_SUCCESS,   2 },
        { "address in no mapping",      1, 0x5000,  NIL_RTDBGMOD, VERR_NOT_FOUND, 2 },
        { "one of a's two mappings",    1, 0x1fff,  NIL_RTDBGMOD, VINF_SUCCESS,   2 },
        { "the same address again",     1, 0x1000,  NIL_RTDBGMOD, VERR_NOT_FOUND, 2 },
        { "a's last mapping",           1, 0x8000,  NIL_RTDBGMOD, VINF_SUCCESS,   1 },
        { "a, no longer linked",        0, 0,       hA,           VERR_NOT_FOUND, 1 },
        { "b",                          0, 0,       hB,           VINF_SUCCESS,   0 },
    };
    // Any address inside a mapping selects it: 0x1fff is the last byte of segment 0 at 0x1000.
    // Only that mapping goes, and "a" stays counted because segment 1 is still at 0x8000. Once
    // that goes too, the module leaves the table, so unlinking it by handle finds nothing.
    for (const Case &C : aCases)
    {
        int rc = C.iOp == 0 ? RTDbgAsModuleUnlink(m_hAs, C.hMod) : RTDbgAsModuleUnlinkByAddr(m_hAs, C.Addr);
        EXPECT_EQ(rc, C.rc) << C.pszWhat;
        EXPECT_EQ(RTDbgAsModuleCount(m_hAs), C.cModules) << C.pszWhat;
    }
    // The space's reference to "a" went away with its last mapping, even though the module was
    // removed by address and never by handle.
    EXPECT_EQ(refsOf(hA), 1u);
    EXPECT_EQ(refsOf(hB), 1u);

    /* Relinking after the unlink works, and unlinking a module removes all its mappings. */
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 1, 0x8000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 0, 0x1000, 0), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsModuleUnlink(m_hAs, hA), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 0u);
    RTDBGMOD hFound = NIL_RTDBGMOD;
    // The module must be gone from the address lookup and from the name lookup alike.
    EXPECT_EQ(RTDbgAsModuleByAddr(m_hAs, 0x8000, &hFound, NULL, NULL), VERR_NOT_FOUND);
    EXPECT_EQ(RTDbgAsModuleByName(m_hAs, "a", 0, &hFound), VERR_NOT_FOUND);
}


TEST_F(DbgAs, MappingsByIndex)
{
    RTDBGMOD const hA = mod("a", { { 0, 0x1000 }, { 0x1000, 0x1000 } });
    /* Linked high segment first: the records still come by ascending address. */
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 1, 0x8000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hA, 0, 0x1000, 0), VINF_SUCCESS);

    RTDBGASMAPREC aRecs[3];
    // Filling with 0xff makes an untouched iSeg read as UINT32_MAX, so a write beyond the given
    // capacity is noticed.
    memset(aRecs, 0xff, sizeof(aRecs));
    uint32_t c = 1;
    // Room for one record but two mappings: the first is delivered, and the status is an
    // informational one that RT_SUCCESS would accept. Callers who need the full list must compare
    // with VINF_SUCCESS.
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, 0, aRecs, &c, 0), VINF_BUFFER_OVERFLOW);
    // The count returned is the number of records written, not the number needed.
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(aRecs[0].Address, 0x1000u);
    EXPECT_EQ(aRecs[0].iSeg, 0u);
    EXPECT_EQ(aRecs[1].iSeg, UINT32_MAX);   /* untouched */
    // The call overwrites the count, so the capacity has to be set again before each query.
    c = 3;
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, 0, aRecs, &c, 0), VINF_SUCCESS);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(aRecs[1].Address, 0x8000u);
    EXPECT_EQ(aRecs[1].iSeg, 1u);
    c = 0;
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, 0, aRecs, &c, 0), VINF_BUFFER_OVERFLOW);
    EXPECT_EQ(c, 0u);
    c = 3;
    // The index counts modules, not mappings: "a" has two mappings but is the only module, so 1 is
    // already out of range.
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, 1, aRecs, &c, 0), VERR_OUT_OF_RANGE);
    // No flags are defined for this query; a nonzero value is refused even though the index is
    // valid.
    EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, 0, aRecs, &c, 1), VERR_INVALID_PARAMETER);
}


TEST_F(DbgAs, ModulesByName)
{
    // Both names are stored as "foo", so the two modules share one name and only the iName
    // argument can tell them apart.
    RTDBGMOD const hFirst  = mod("Foo", { { 0, 0x1000 } });
    RTDBGMOD const hSecond = mod("foo", { { 0, 0x1000 } });
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hFirst, 0x1000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hSecond, 0x2000, 0), VINF_SUCCESS);
    // iName counts through the modules of one name with the latest linked first, so 0 is hSecond
    // and 1 is hFirst. Running past the last one gives VERR_OUT_OF_RANGE, whereas an unknown name
    // gives VERR_NOT_FOUND.
    struct Case { const char *pszName; uint32_t iName; int rc; RTDBGMOD hWant; } const aCases[] =
    {
        { "foo", 0, VINF_SUCCESS,      hSecond },
        { "foo", 1, VINF_SUCCESS,      hFirst },
        { "foo", 2, VERR_OUT_OF_RANGE, NIL_RTDBGMOD },
        { "Foo", 0, VERR_NOT_FOUND,    NIL_RTDBGMOD },   /* module names are lower case */
        { "bar", 0, VERR_NOT_FOUND,    NIL_RTDBGMOD },
    };
    for (const Case &C : aCases)
    {
        // A made-up value that a failing lookup must replace with NIL; left in place, it would be
        // passed to the release below.
        RTDBGMOD hMod = (RTDBGMOD)(uintptr_t)0x1234;
        EXPECT_EQ(RTDbgAsModuleByName(m_hAs, C.pszName, C.iName, &hMod), C.rc) << C.pszName << C.iName;
        EXPECT_EQ(hMod, C.hWant);
        RTDbgModRelease(hMod);
    }
    EXPECT_EQ(RTDbgAsModuleByName(m_hAs, "foo", 0, NULL), VERR_INVALID_POINTER);

    /* The name survives the unlink of one of its modules. */
    EXPECT_EQ(RTDbgAsModuleUnlink(m_hAs, hSecond), VINF_SUCCESS);
    RTDBGMOD hMod = NIL_RTDBGMOD;
    // With hSecond gone, index 0 moves on to the older module of that name.
    EXPECT_EQ(RTDbgAsModuleByName(m_hAs, "foo", 0, &hMod), VINF_SUCCESS);
    EXPECT_EQ(hMod, hFirst);
    RTDbgModRelease(hMod);
}


TEST_F(DbgAs, SymbolsAndLinesThroughMappings)
{
    /* Segment 1 at RVA 0x2000; a symbol at its offset 0x10, an absolute one, a line. */
    RTDBGMOD const hMod = mod("image", { { 0, 0x2000 }, { 0x2000, 0x1000 } });
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "sym", 1, 0x10, 4, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "abs", RTDBGSEGIDX_ABS, 0x5000, 0, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgModLineAdd(hMod, "file.c", 42, 1, 0x10, NULL), VINF_SUCCESS);

    // SymAddr is where "sym" must appear. For the whole image that is 0x400000 + RVA 0x2000 +
    // offset 0x10 = 0x402010; with segment 1 mapped alone, the RVA plays no part and it is 0x9000
    // + 0x10 = 0x9010.
    struct Placement { bool fWhole; RTUINTPTR Addr; RTUINTPTR SymAddr; } const aPlacements[] =
    {
        { true,  0x400000, 0x402010 },      /* whole image */
        { false, 0x9000,   0x9010 },        /* segment 1 alone */
    };
    for (const Placement &P : aPlacements)
    {
        SCOPED_TRACE(P.fWhole ? "whole image" : "segment 1");
        ASSERT_EQ(P.fWhole ? RTDbgAsModuleLink(m_hAs, hMod, P.Addr, 0) : RTDbgAsModuleLinkSeg(m_hAs, hMod, 1, P.Addr, 0),
                  VINF_SUCCESS);

        RTDBGSYMBOL Sym;
        int64_t offDisp = -1;
        RTDBGMOD hFound = NIL_RTDBGMOD;
        // Two bytes into the symbol, so the lookup must find it by range and report a displacement
        // of 2.
        EXPECT_EQ(RTDbgAsSymbolByAddr(m_hAs, P.SymAddr + 2, 0, &offDisp, &Sym, &hFound), VINF_SUCCESS);
        EXPECT_STREQ(Sym.szName, "sym");
        // The module stores the symbol as segment 1, offset 0x10; the space must hand it out
        // translated to its own addresses.
        EXPECT_EQ(Sym.Value, P.SymAddr);
        EXPECT_EQ(offDisp, 2);
        EXPECT_EQ(hFound, hMod);
        RTDbgModRelease(hFound);

        PRTDBGSYMBOL pSym = NULL;
        EXPECT_EQ(RTDbgAsSymbolByAddrA(m_hAs, P.SymAddr, 0, NULL, &pSym, NULL), VINF_SUCCESS);
        ASSERT_NE(pSym, nullptr);
        EXPECT_EQ(pSym->Value, P.SymAddr);
        // The allocating variants return a copy that the caller frees with the matching function.
        RTDbgSymbolFree(pSym);

        EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, "sym", &Sym, NULL), VINF_SUCCESS);
        EXPECT_EQ(Sym.Value, P.SymAddr);
        // The form with a module name must reach the same symbol as the bare name above.
        EXPECT_EQ(RTDbgAsSymbolByNameA(m_hAs, "image!sym", &pSym, &hFound), VINF_SUCCESS);
        EXPECT_EQ(pSym->Value, P.SymAddr);
        EXPECT_EQ(hFound, hMod);
        RTDbgSymbolFree(pSym);
        RTDbgModRelease(hFound);
        /* An absolute symbol needs no mapping and keeps its value. */
        EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, "abs", &Sym, NULL), VINF_SUCCESS);
        EXPECT_EQ(Sym.Value, 0x5000u);

        RTDBGLINE Line;
        // One byte past the line's address: the lookup takes the line at or before the address and
        // puts the difference in offDisp.
        EXPECT_EQ(RTDbgAsLineByAddr(m_hAs, P.SymAddr + 1, &offDisp, &Line, &hFound), VINF_SUCCESS);
        EXPECT_EQ(Line.Address, P.SymAddr);
        EXPECT_EQ(Line.uLineNo, 42u);
        EXPECT_STREQ(Line.szFilename, "file.c");
        EXPECT_EQ(offDisp, 1);
        RTDbgModRelease(hFound);
        PRTDBGLINE pLine = NULL;
        EXPECT_EQ(RTDbgAsLineByAddrA(m_hAs, P.SymAddr, NULL, &pLine, NULL), VINF_SUCCESS);
        ASSERT_NE(pLine, nullptr);
        EXPECT_EQ(pLine->Address, P.SymAddr);
        RTDbgLineFree(pLine);

        /* Symbols and lines added through the space land in the module, seen at the same address. */
        uint32_t iOrdinal = UINT32_MAX;
        // The space turns the address back into a module position, here segment 1 offset 0x110, in
        // both placements.
        EXPECT_EQ(RTDbgAsSymbolAdd(m_hAs, P.fWhole ? "added-w" : "added-s", P.SymAddr + 0x100, 8, 0, &iOrdinal),
                  VINF_SUCCESS);
        EXPECT_NE(iOrdinal, UINT32_MAX);
        // Four bytes into the 8-byte symbol just added, which must win over "sym" further down.
        EXPECT_EQ(RTDbgAsSymbolByAddr(m_hAs, P.SymAddr + 0x104, 0, NULL, &Sym, NULL), VINF_SUCCESS);
        EXPECT_EQ(Sym.Value, P.SymAddr + 0x100);
        EXPECT_EQ(RTDbgAsLineAdd(m_hAs, "other.c", 7, P.SymAddr + 0x200, NULL), VINF_SUCCESS);
        EXPECT_EQ(RTDbgAsLineByAddr(m_hAs, P.SymAddr + 0x200, NULL, &Line, NULL), VINF_SUCCESS);
        EXPECT_EQ(Line.uLineNo, 7u);
        EXPECT_EQ(Line.Address, P.SymAddr + 0x200);

        /* Addresses outside every mapping. */
        EXPECT_EQ(RTDbgAsSymbolAdd(m_hAs, "nowhere", 0x100, 1, 0, NULL), VERR_NOT_FOUND);
        // Address 0x100 lies below both placements, so there is no module that could take the
        // line.
        EXPECT_EQ(RTDbgAsLineAdd(m_hAs, "nowhere.c", 1, 0x100, NULL), VERR_NOT_FOUND);
        // A failed line lookup must leave the out handle as it was; the marker value proves that
        // nothing was written.
        hFound = (RTDBGMOD)(uintptr_t)0x1234;
        EXPECT_EQ(RTDbgAsLineByAddr(m_hAs, 0x100, NULL, &Line, &hFound), VERR_NOT_FOUND);
        EXPECT_EQ(hFound, (RTDBGMOD)(uintptr_t)0x1234);
        // Puts the module back to its starting contents for the next placement. The segments are
        // still there afterwards, since the adds that follow refer to segment 1.
        EXPECT_EQ(RTDbgModRemoveAll(hMod, true), VINF_SUCCESS);
        ASSERT_EQ(RTDbgModSymbolAdd(hMod, "sym", 1, 0x10, 4, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgModSymbolAdd(hMod, "abs", RTDBGSEGIDX_ABS, 0x5000, 0, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgModLineAdd(hMod, "file.c", 42, 1, 0x10, NULL), VINF_SUCCESS);
        // Without this, the next pass would have segment 1 mapped in two places, and a lookup by
        // name could answer with either address.
        EXPECT_EQ(RTDbgAsModuleUnlink(m_hAs, hMod), VINF_SUCCESS);
    }
}


TEST_F(DbgAs, FailedLookupsInsideTheModule)
{
    /* A mapped address below the module's first symbol: the symbol lookup hands the module out anyway,
       the line lookup leaves the out module alone. */
    RTDBGMOD const hMod = mod("m", { { 0, 0x1000 } });
    // The only symbol starts at offset 0x800, so offset 0x10 has nothing at or below it.
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "late", 0, 0x800, 4, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hMod, 0x10000, 0), VINF_SUCCESS);
    RTDBGSYMBOL Sym;
    RTDBGMOD hFound = NIL_RTDBGMOD;
    // The address is mapped, so the status is VERR_SYMBOL_NOT_FOUND; VERR_NOT_FOUND is what an
    // address outside the mappings gives.
    EXPECT_EQ(RTDbgAsSymbolByAddr(m_hAs, 0x10010, 0, NULL, &Sym, &hFound), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(hFound, hMod);
    // The handle comes with a reference even though the lookup failed. Callers that release only
    // on success would leak it.
    RTDbgModRelease(hFound);
    PRTDBGSYMBOL pSym = NULL;
    hFound = NIL_RTDBGMOD;
    EXPECT_EQ(RTDbgAsSymbolByAddrA(m_hAs, 0x10010, 0, NULL, &pSym, &hFound), VERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(hFound, hMod);
    RTDbgModRelease(hFound);
    RTDBGLINE Line;
    hFound = (RTDBGMOD)(uintptr_t)0x1234;
    // Only failure is required here; the exact status is left open.
    EXPECT_NE(RTDbgAsLineByAddr(m_hAs, 0x10010, NULL, &Line, &hFound), VINF_SUCCESS);
    EXPECT_EQ(hFound, (RTDBGMOD)(uintptr_t)0x1234);
    EXPECT_EQ(refsOf(hMod), 2u);    /* ours and the space's */
}


TEST_F(DbgAs, SymbolNamePatterns)
{
    struct ModDef { const char *pszName; RTUINTPTR Addr; } const aDefs[] =
    {
        { "foo1",   0x10000 },
        { "foobar", 0x20000 },
        { "bar",    0x30000 },
        { "xfoo",   0x40000 },
    };
    for (const ModDef &D : aDefs)
    {
        RTDBGMOD hMod = mod(D.pszName, { { 0, 0x1000 } });
        // Each module has the same symbol at the same offset, so the module pattern alone decides
        // the answer, and Addr + 0x20 shows which module was picked.
        ASSERT_EQ(RTDbgModSymbolAdd(hMod, "bar", 0, 0x20, 1, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hMod, D.Addr, 0), VINF_SUCCESS);
    }
    /* A module whose symbol's segment is not mapped is passed over. */
    RTDBGMOD const hHidden = mod("foo0", { { 0, 0x1000 }, { 0x1000, 0x1000 } });
    ASSERT_EQ(RTDbgModSymbolAdd(hHidden, "bar", 1, 0x20, 1, 0, NULL), VINF_SUCCESS);
    // Only segment 0 is mapped, while the symbol lies in segment 1 and therefore has no address in
    // the space.
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hHidden, 0, 0x50000, 0), VINF_SUCCESS);

    // The text before the "!" is matched against module names with * and ?. Where several match,
    // foo1, linked first, is expected to win, as for "bar" and "foo*!bar". A missing symbol name
    // after the "!" has a status of its own. A null pszModule marks the rows that must fail.
    struct Case { const char *pszName; int rc; RTUINTPTR Value; const char *pszModule; } const aCases[] =
    {
        { "bar",        VINF_SUCCESS,                       0x10020, "foo1" },
        { "foo*!bar",   VINF_SUCCESS,                       0x10020, "foo1" },
        { "foob*!bar",  VINF_SUCCESS,                       0x20020, "foobar" },
        { "b?r!bar",    VINF_SUCCESS,                       0x30020, "bar" },
        { "*foo!bar",   VINF_SUCCESS,                       0x40020, "xfoo" },
        { "foo0!bar",   VERR_SYMBOL_NOT_FOUND,              0,       NULL },
        { "zz*!bar",    VERR_SYMBOL_NOT_FOUND,              0,       NULL },
        { "foo*!",      VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE,  0,       NULL },
        { "!bar",       VERR_SYMBOL_NOT_FOUND,              0,       NULL },    /* an empty pattern matches no name */
        { "foo*!nope",  VERR_SYMBOL_NOT_FOUND,              0,       NULL },
    };
    for (const Case &C : aCases)
    {
        RTDBGSYMBOL Sym;
        RTDBGMOD hFound = NIL_RTDBGMOD;
        EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, C.pszName, &Sym, &hFound), C.rc) << C.pszName;
        if (C.pszModule)
        {
            EXPECT_EQ(Sym.Value, C.Value) << C.pszName;
            EXPECT_STREQ(RTDbgModName(hFound), C.pszModule) << C.pszName;
        }
        else
            EXPECT_EQ(hFound, NIL_RTDBGMOD) << C.pszName;
        RTDbgModRelease(hFound);

        // The allocating variant must set the pointer to null on failure, so it starts with a
        // value that is neither null nor usable.
        PRTDBGSYMBOL pSym = (PRTDBGSYMBOL)(uintptr_t)0x1234;
        EXPECT_EQ(RTDbgAsSymbolByNameA(m_hAs, C.pszName, &pSym, NULL), C.rc) << C.pszName;
        if (C.pszModule)
        {
            ASSERT_NE(pSym, nullptr);
            EXPECT_EQ(pSym->Value, C.Value);
        }
        else
            EXPECT_EQ(pSym, nullptr);
        // Failing rows pass NULL, so that a marker value left in place is reported above but never
        // freed.
        RTDbgSymbolFree(C.pszModule ? pSym : NULL);
    }
    RTDBGSYMBOL Sym;
    EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, NULL, &Sym, NULL), VERR_INVALID_POINTER);
    // The symbol buffer is mandatory, unlike the module handle, which the calls above leave out.
    EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, "bar", NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTDbgAsSymbolByNameA(m_hAs, "bar", NULL, NULL), VERR_INVALID_POINTER);
}


/*
 * A reader that reports its symbols image-relative: the by-name search asks
 * the module where its mapped segments lie, and the space must not be held
 * while it does (a writer gets in meanwhile).
 */
static RTDBGAS  g_hRvaAs;
// Set when the writer thread finished while the lookup was still inside the reader's callback,
// which is possible only if the space was not held.
static bool     g_fRvaWriterGotIn;
// Limits the experiment to the first segment query; later queries go straight to the container.
static bool     g_fRvaAsked;
// Not NIL only while a writer thread remains to be waited for.
static RTTHREAD g_hRvaWriter = NIL_RTTHREAD;

// Lets the container find the symbol, then converts segment and offset to an RVA: segment 1,
// offset 0x10 becomes 0x2000 + 0x10 = 0x2010. Absolute symbols pass through unchanged.
static DECLCALLBACK(int) rvaSymbolByName(PRTDBGMODINT pMod, const char *pszSymbol, size_t cchSymbol, PRTDBGSYMBOL pSym)
{
    int rc = g_rtDbgModVtDbgContainer.pfnSymbolByName(pMod, pszSymbol, cchSymbol, pSym);
    if (RT_SUCCESS(rc) && pSym->iSeg != RTDBGSEGIDX_ABS)
    {
        RTDBGSEGDESC Seg;
        // Goes to the container's table directly. Through the module's own table this call would
        // land in rvaSegmentByIndex and start the writer too early, before the space has its
        // answer.
        EXPECT_EQ(g_rtDbgModVtDbgContainer.pfnSegmentByIndex(pMod, pSym->iSeg, &Seg), VINF_SUCCESS);
        pSym->Value += Seg.uRva;
        pSym->iSeg   = RTDBGSEGIDX_RVA;
    }
    return rc;
}

// Runs in the middle of the lookup by name. It starts a thread that takes the space exclusively
// and waits for it; if the lookup held the space, the thread could not finish and the wait would
// run out after five seconds.
static DECLCALLBACK(int) rvaSegmentByIndex(PRTDBGMODINT pMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo)
{
    if (g_hRvaAs != NIL_RTDBGAS && !g_fRvaAsked)
    {
        g_fRvaAsked = true;
        // The lambda captures nothing, as it must to convert to a plain thread function, and so
        // reaches the space through the global.
        auto writer = [](RTTHREAD, void *) -> int
        {
            RTDbgAsLockExcl(g_hRvaAs);
            RTDbgAsUnlockExcl(g_hRvaAs);
            return VINF_SUCCESS;
        };
        EXPECT_EQ(RTThreadCreate(&g_hRvaWriter, writer, NULL, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                                 "aswrite"), VINF_SUCCESS);
        // The limit on the wait turns a lookup that holds the space into a failed check instead of
        // a deadlock.
        g_fRvaWriterGotIn = RTThreadWait(g_hRvaWriter, 5000, NULL) == VINF_SUCCESS;
        if (g_fRvaWriterGotIn)
            g_hRvaWriter = NIL_RTTHREAD;
    }
    return g_rtDbgModVtDbgContainer.pfnSegmentByIndex(pMod, iSeg, pSegInfo);
}

TEST_F(DbgAs, ImageRelativeSymbolsArePlacedWithoutHoldingTheSpace)
{
    // Static because the module keeps a pointer to the table, not a copy of it.
    static RTDBGMODDBGOPS s_Rva;
    s_Rva = g_rtDbgModVtDbgContainer;
    s_Rva.pszName           = "rva";
    s_Rva.pfnSymbolByName   = rvaSymbolByName;
    s_Rva.pfnSegmentByIndex = rvaSegmentByIndex;

    /* Segment 1 at RVA 0x2000 mapped alone at 0x9000, segment 0 at 0x1000: the symbol at RVA 0x2010 lies at 0x9010. */
    RTDBGMOD const hMod = mod("rvamod", { { 0, 0x2000 }, { 0x2000, 0x1000 } });
    ASSERT_EQ(RTDbgModSymbolAdd(hMod, "inseg1", 1, 0x10, 4, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hMod, 0, 0x1000, 0), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLinkSeg(m_hAs, hMod, 1, 0x9000, 0), VINF_SUCCESS);
    // Swapped only after the symbol and segments are in place. The container's private data stays
    // with the module, which works because both replacements hand over to the container's
    // functions.
    hMod->pDbgVt = &s_Rva;

    // Arms the callback for this one lookup; setting it back to NIL below keeps later segment
    // queries from starting a thread.
    g_hRvaAs = m_hAs;
    RTDBGSYMBOL Sym;
    RTDBGMOD hFound = NIL_RTDBGMOD;
    EXPECT_EQ(RTDbgAsSymbolByName(m_hAs, "rvamod!inseg1", &Sym, &hFound), VINF_SUCCESS);
    g_hRvaAs = NIL_RTDBGAS;
    // Had the wait in the callback timed out, the writer could get in only now. It must finish
    // before TearDown releases the space it uses.
    if (g_hRvaWriter != NIL_RTTHREAD)   /* a writer kept out until the search left the space */
    {
        EXPECT_EQ(RTThreadWait(g_hRvaWriter, RT_INDEFINITE_WAIT, NULL), VINF_SUCCESS);
    }
    EXPECT_TRUE(g_fRvaAsked);
    EXPECT_TRUE(g_fRvaWriterGotIn);
    // RVA 0x2010 falls into segment 1, mapped at 0x9000, which gives 0x9000 + (0x2010 - 0x2000).
    EXPECT_EQ(Sym.Value, 0x9010u);
    // The index still says RVA although the value is now an address of the space, so callers must
    // not add an image base to it.
    EXPECT_EQ(Sym.iSeg, RTDBGSEGIDX_RVA);
    EXPECT_EQ(hFound, hMod);
    RTDbgModRelease(hFound);
    // The module gets its own operations back before TearDown closes it.
    hMod->pDbgVt = &g_rtDbgModVtDbgContainer;
}


TEST_F(DbgAs, AbsoluteSymbolsOutsideEveryMapping)
{
    // Outside both mappings made below (0x10000 to 0x10fff and 0x20000 to 0x20fff), so the lookup
    // must fall back on the modules' absolute symbols.
    RTUINTPTR const Addr = 0x800000;
    struct Case
    {
        const char *pszWhat;
        int64_t     offA, offB;     /* where each module's absolute symbol lies relative to Addr */
        uint32_t    fFlags;
        const char *pszWinner;
    } const aCases[] =
    {
        { "the second is closer",               -0x10, -0x8, RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL,    "mb" },
        { "the first is closer",                -0x4,  -0x8, RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL,    "ma" },
        { "equally close: the first stays",     -0x8,  -0x8, RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL,    "ma" },
        { "above, the second closer",           0x10,  0x8,  RTDBGSYMADDR_FLAGS_GREATER_OR_EQUAL, "mb" },
        { "only the second finds one below",    0x10,  -0x8, RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL,    "mb" },
        { "none below",                         0x10,  0x8,  RTDBGSYMADDR_FLAGS_LESS_OR_EQUAL,    NULL },
    };
    // In the first row the symbols lie at 0x7ffff0 and 0x7ffff8; the search asks both modules and
    // keeps the nearer one, 8 bytes below. A tie keeps the module linked first, and a symbol on
    // the wrong side for the flag does not count.
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        RTDBGAS hAs = NIL_RTDBGAS;
        ASSERT_EQ(RTDbgAsCreate(&hAs, 0, UINT64_C(0xffffffff), "abs"), VINF_SUCCESS);
        // Made with makeMod and not through the fixture, so that the references can be counted and
        // dropped within each pass.
        RTDBGMOD hA = makeMod("ma", { { 0, 0x1000 } });
        RTDBGMOD hB = makeMod("mb", { { 0, 0x1000 } });
        ASSERT_EQ(RTDbgModSymbolAdd(hA, "absa", RTDBGSEGIDX_ABS, Addr + C.offA, 0, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgModSymbolAdd(hB, "absb", RTDBGSEGIDX_ABS, Addr + C.offB, 0, 0, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTDbgAsModuleLink(hAs, hA, 0x10000, 0), VINF_SUCCESS);
        ASSERT_EQ(RTDbgAsModuleLink(hAs, hB, 0x20000, 0), VINF_SUCCESS);

        RTDBGSYMBOL Sym;
        int64_t offDisp = 0;
        RTDBGMOD hFound = (RTDBGMOD)(uintptr_t)0x1234;
        int rc = RTDbgAsSymbolByAddr(hAs, Addr, C.fFlags, &offDisp, &Sym, &hFound);
        if (C.pszWinner)
        {
            EXPECT_EQ(rc, VINF_SUCCESS);
            EXPECT_STREQ(RTDbgModName(hFound), C.pszWinner);
            EXPECT_EQ(Sym.Value, Addr + (strcmp(C.pszWinner, "ma") ? C.offB : C.offA));
            // The displacement is the address asked for minus the symbol's value: positive for a
            // symbol below, and -8 in the row where the nearer one lies 8 above.
            EXPECT_EQ(offDisp, -(strcmp(C.pszWinner, "ma") ? C.offB : C.offA));
            RTDbgModRelease(hFound);
        }
        else
        {
            EXPECT_EQ(rc, VERR_NOT_FOUND);
            // Here a failure does overwrite the out handle with NIL, unlike the line lookup, which
            // leaves it alone.
            EXPECT_EQ(hFound, NIL_RTDBGMOD);
        }

        /* The allocating variant does not search absolute symbols. */
        PRTDBGSYMBOL pSym = NULL;
        hFound = (RTDBGMOD)(uintptr_t)0x1234;
        EXPECT_EQ(RTDbgAsSymbolByAddrA(hAs, Addr, C.fFlags, NULL, &pSym, &hFound), VERR_NOT_FOUND);
        EXPECT_EQ(hFound, NIL_RTDBGMOD);

        // Releases the space with both modules still linked.
        EXPECT_EQ(RTDbgAsRelease(hAs), 0u);
        /* The space's references are gone with it. */
        EXPECT_EQ(RTDbgModRelease(hA), 0u);
        EXPECT_EQ(RTDbgModRelease(hB), 0u);
    }
}


TEST_F(DbgAs, ManyModulesGrowTheTable)
{
    // Borrowed handles kept in link order; the fixture still owns the references.
    std::vector<RTDBGMOD> aMods;
    for (unsigned i = 0; i < 70; i++)
    {
        aMods.push_back(mod(("m" + std::to_string(i)).c_str(), { { 0, 0x100 } }));
        // The modules sit 0x1000 apart and are 0x100 long, from 0x1000 up to 0x46000, so none of
        // them overlap.
        ASSERT_EQ(RTDbgAsModuleLink(m_hAs, aMods.back(), 0x1000 * (i + 1), 0), VINF_SUCCESS);
    }
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 70u);
    // With nothing removed yet, the index equals the link order.
    for (unsigned i = 0; i < 70; i++)
        EXPECT_EQ(nameAt(i), "m" + std::to_string(i));
    /* Removing from the front keeps the indexes dense. */
    for (unsigned i = 0; i < 35; i++)
        ASSERT_EQ(RTDbgAsModuleUnlink(m_hAs, aMods[i]), VINF_SUCCESS);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 35u);
    // Which module has which index after the removals is left open. The check is that the tables
    // agree: the mapping listed for index i must lead back, by address, to the module at index i.
    for (uint32_t i = 0; i < 35; i++)
    {
        RTDBGMOD hMod = RTDbgAsModuleByIndex(m_hAs, i);
        ASSERT_NE(hMod, NIL_RTDBGMOD);
        RTDBGASMAPREC Rec;
        // Each module has one mapping, so room for one record is enough and the status is a plain
        // VINF_SUCCESS.
        uint32_t c = 1;
        EXPECT_EQ(RTDbgAsModuleQueryMapByIndex(m_hAs, i, &Rec, &c, 0), VINF_SUCCESS);
        RTDBGMOD hAt = NIL_RTDBGMOD;
        EXPECT_EQ(RTDbgAsModuleByAddr(m_hAs, Rec.Address, &hAt, NULL, NULL), VINF_SUCCESS);
        EXPECT_EQ(hAt, hMod);
        RTDbgModRelease(hAt);
        RTDbgModRelease(hMod);
    }
}


TEST_F(DbgAs, LookupsWhileLinking)
{
    // Stays linked throughout, so the lookups of it must succeed however the other module moves.
    RTDBGMOD const hStable = mod("stable", { { 0, 0x1000 } });
    ASSERT_EQ(RTDbgModSymbolAdd(hStable, "stable_sym", 0, 0x10, 4, 0, NULL), VINF_SUCCESS);
    ASSERT_EQ(RTDbgAsModuleLink(m_hAs, hStable, 0x100000, 0), VINF_SUCCESS);
    RTDBGMOD const hMoving = mod("moving", { { 0, 0x1000 } });
    ASSERT_EQ(RTDbgModSymbolAdd(hMoving, "moving_sym", 0, 0x20, 4, 0, NULL), VINF_SUCCESS);

    // Passed to the threads by pointer. The handles are set before the threads start and only read
    // afterwards, while the flag and the error counter change during the run and are therefore
    // atomic.
    struct Shared { RTDBGAS hAs; RTDBGMOD hMoving; std::atomic<bool> fStop; std::atomic<unsigned> cErrors; } S;
    S.hAs = m_hAs;
    S.hMoving = hMoving;
    S.fStop = false;
    S.cErrors = 0;
    auto linker = [](RTTHREAD, void *pvUser) -> int
    {
        Shared *pS = (Shared *)pvUser;
        for (unsigned i = 0; i < 2000; i++)
        {
            // Cycles through seven places from 0x200000 to 0x206000; the lookers use these bounds
            // to check their answers.
            RTUINTPTR const Addr = 0x200000 + (RTUINTPTR)(i % 7) * 0x1000;
            if (RTDbgAsModuleLink(pS->hAs, pS->hMoving, Addr, RTDBGASLINK_FLAGS_REPLACE) != VINF_SUCCESS)
                pS->cErrors++;
            if (RTDbgAsModuleUnlink(pS->hAs, pS->hMoving) != VINF_SUCCESS)
                pS->cErrors++;
        }
        // Ends the lookers' loops once the linking is over.
        pS->fStop = true;
        return VINF_SUCCESS;
    };
    auto looker = [](RTTHREAD, void *pvUser) -> int
    {
        Shared *pS = (Shared *)pvUser;
        while (!pS->fStop)
        {
            RTDBGSYMBOL Sym;
            RTDBGMOD hMod = NIL_RTDBGMOD;
            // Offset 0x14 is one byte past the 4-byte symbol at 0x10. With flags 0 the nearest
            // symbol at or below still counts, so the answer must be 0x100010.
            if (RTDbgAsSymbolByAddr(pS->hAs, 0x100014, 0, NULL, &Sym, &hMod) != VINF_SUCCESS || Sym.Value != 0x100010)
                pS->cErrors++;
            RTDbgModRelease(hMod);
            // Not finding the symbol is fine, as the module may be unlinked at that moment. If it
            // is found, the value must be one of the seven placements plus 0x20; anything else
            // means the mapping changed halfway through the lookup.
            if (RTDbgAsSymbolByName(pS->hAs, "moving_sym", &Sym, NULL) == VINF_SUCCESS
                && (Sym.Value < 0x200020 || Sym.Value > 0x206020 || (Sym.Value & 0xfff) != 0x20))
                pS->cErrors++;
            // Takes and drops references while the other thread unlinks. Index 1 may be empty, so
            // NIL handles reach the release as well.
            for (uint32_t i = 0; i < 2; i++)
                RTDbgModRelease(RTDbgAsModuleByIndex(pS->hAs, i));
        }
        return VINF_SUCCESS;
    };
    RTTHREAD ahThreads[3];
    ASSERT_EQ(RTThreadCreate(&ahThreads[0], linker, &S, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "aslink"),
              VINF_SUCCESS);
    for (unsigned i = 1; i < 3; i++)
        ASSERT_EQ(RTThreadCreate(&ahThreads[i], looker, &S, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "aslook"),
                  VINF_SUCCESS);
    // The threads use S on this stack frame, so they must be done before its counter is read and
    // the function returns.
    for (RTTHREAD hThread : ahThreads)
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, NULL), VINF_SUCCESS);
    EXPECT_EQ(S.cErrors.load(), 0u);
    EXPECT_EQ(RTDbgAsModuleCount(m_hAs), 1u);
    // Two thousand links and the lookups' temporary references must have been given back, leaving
    // only the fixture's own.
    EXPECT_EQ(refsOf(hMoving), 1u);
}
