/*
 * Tests of the electric-fence allocator: block placement against the fence,
 * fill patterns, the entry points' sizes and fills, faults on overruns and on
 * freed blocks (in forked children), the release of queued blocks, damaged
 * guard bytes caught at free, bad frees and reallocation.
 */
#include <gtest/gtest.h>

#include <nelk/cdefs.h>
#include <nelk/memef.h>

#include <cstring>
#include <string>

#include "../../Runtime/r3/alloc-ef.h"
#include "../mem/procmaps.h"

namespace
{

// The mask in pageOf needs a power of two here. The tests also take distances modulo this value,
// so it has to match the page size the allocator places its fences by.
constexpr uintptr_t g_cbPage = 4096;

// Clears the low twelve bits to get the start of the page: 0x12f9c becomes 0x12000.
uintptr_t pageOf(const void *pv)
{
    return reinterpret_cast<uintptr_t>(pv) & ~(g_cbPage - 1);
}

bool isInaccessible(uintptr_t uAddr)
{
    // True only for an address whose page can be neither read nor written. An empty string counts
    // as not inaccessible, which the release test below relies on.
    std::string const strPerms = testMapsPerms(uAddr);
    return !strPerms.empty() && strPerms[0] == '-' && strPerms[1] == '-';
}

/** Distance from the block's start to the fence page. */
size_t distanceToFence(const void *pv)
{
    // Adding 1 before rounding up keeps the result in 1..4096. A block at page offset 0xf9c gives
    // 0x1000 - 0xf9c = 100, while a page-aligned block gives 4096 and not 0. Only the next page
    // boundary is found, so blocks longer than a page must be compared modulo g_cbPage.
    uintptr_t const uAddr = reinterpret_cast<uintptr_t>(pv);
    return static_cast<size_t>(RT_ALIGN_Z(uAddr + 1, g_cbPage) - uAddr);
}

// An empty range counts as matching, so callers can pass a slack or head length of 0 without a
// special case.
bool allBytes(const void *pv, size_t cb, uint8_t bValue)
{
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
        if (pb[i] != bValue)
            return false;
    return true;
}

class MemEfDeathTest : public testing::Test
{
protected:
    // In this style the child starts the test program afresh and runs the test up to its death
    // statement. Allocations and frees ahead of the statement are therefore repeated in the child,
    // and whatever the statement damages stays there.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} /* anonymous namespace */


TEST(MemEf, EntryPointsPlaceAndFill)
{
    // cbAligned is the expected distance from the block to its fence. It equals cb except for the
    // Var rows, which round up (5 to 8, 13 to 16, 17 to 32), and for size 0, which takes one byte
    // even through AllocVar.
    struct
    {
        const char *pszName;
        void     *(*pfnAlloc)(size_t cb);
        size_t      cb;
        size_t      cbAligned;
        uint8_t     bFill;
    } const s_aTests[] =
    {
        { "Alloc",        [](size_t cb) { return RTMemEfAlloc(cb, "t", RT_SRC_POS); },        100, 100, 0xef },
        { "AllocNP",      [](size_t cb) { return RTMemEfAllocNP(cb, "t"); },                   33,  33, 0xef },
        { "AllocZ",       [](size_t cb) { return RTMemEfAllocZ(cb, "t", RT_SRC_POS); },        100, 100, 0x00 },
        { "AllocZNP",     [](size_t cb) { return RTMemEfAllocZNP(cb, "t"); },                5000, 5000, 0x00 },
        { "TmpAlloc",     [](size_t cb) { return RTMemEfTmpAlloc(cb, "t", RT_SRC_POS); },       7,   7, 0xef },
        { "TmpAllocNP",   [](size_t cb) { return RTMemEfTmpAllocNP(cb, "t"); },                 7,   7, 0xef },
        { "TmpAllocZ",    [](size_t cb) { return RTMemEfTmpAllocZ(cb, "t", RT_SRC_POS); },      9,   9, 0x00 },
        { "TmpAllocZNP",  [](size_t cb) { return RTMemEfTmpAllocZNP(cb, "t"); },                9,   9, 0x00 },
        { "AllocVar 13",  [](size_t cb) { return RTMemEfAllocVar(cb, "t", RT_SRC_POS); },      13,  16, 0xef },
        { "AllocVar 5",   [](size_t cb) { return RTMemEfAllocVarNP(cb, "t"); },                 5,   8, 0xef },
        { "AllocVar 17",  [](size_t cb) { return RTMemEfAllocVar(cb, "t", RT_SRC_POS); },      17,  32, 0xef },
        { "AllocVar 32",  [](size_t cb) { return RTMemEfAllocVarNP(cb, "t"); },                32,  32, 0xef },
        { "AllocZVar 3",  [](size_t cb) { return RTMemEfAllocZVar(cb, "t", RT_SRC_POS); },      3,   8, 0x00 },
        { "AllocZVar 20", [](size_t cb) { return RTMemEfAllocZVarNP(cb, "t"); },               20,  32, 0x00 },
        { "Alloc 0",      [](size_t cb) { return RTMemEfAlloc(cb, "t", RT_SRC_POS); },          0,   1, 0xef },
        { "AllocZ 0",     [](size_t cb) { return RTMemEfAllocZNP(cb, "t"); },                   0,   1, 0x00 },
        { "AllocVar 0",   [](size_t cb) { return RTMemEfAllocVar(cb, "t", RT_SRC_POS); },       0,   1, 0xef },
        { "Alloc 4096",   [](size_t cb) { return RTMemEfAllocNP(cb, "t"); },                 4096, 4096, 0xef },
    };
    for (auto const &Test : s_aTests)
    {
        SCOPED_TRACE(Test.pszName);
        uint8_t *pb = static_cast<uint8_t *>(Test.pfnAlloc(Test.cb));
        ASSERT_NE(pb, nullptr);
        // A request for 0 bytes still yields one usable byte, and it must carry the fill.
        size_t const cbUser = Test.cb ? Test.cb : 1;
        // Both sides are reduced because a block may span pages: 5000 bytes start 904 bytes before
        // the next boundary, and 5000 % 4096 is 904. For 4096 both sides are 0.
        EXPECT_EQ(distanceToFence(pb) % g_cbPage, Test.cbAligned % g_cbPage);
        // The modulo check cannot tell which boundary is the fence, so the first byte after the
        // aligned size is looked up itself.
        EXPECT_TRUE(isInaccessible(reinterpret_cast<uintptr_t>(pb) + Test.cbAligned));
        EXPECT_TRUE(allBytes(pb, cbUser, Test.bFill));
        // Rounding slack holds the guard value: for 13 bytes these are offsets 13 to 15.
        EXPECT_TRUE(allBytes(pb + cbUser, Test.cbAligned - cbUser, 0xaa));
        // The guard also fills the first page up to the block. The 5000-byte row has 8192 - 5000 =
        // 3192 such bytes, the 4096-byte row none.
        EXPECT_TRUE(allBytes(reinterpret_cast<void *>(pageOf(pb)), reinterpret_cast<uintptr_t>(pb) - pageOf(pb), 0xaa));
        RTMemEfFree(pb, RT_SRC_POS);
    }
}


TEST_F(MemEfDeathTest, WritePastEndFaults)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfAlloc(100, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    pb[99] = 1;                     /* the last byte is fine */
    // Volatile keeps the compiler from dropping a store whose result is never used.
    volatile uint8_t *pbPast = pb + 100;
    EXPECT_DEATH(*pbPast = 1, "");
    RTMemEfFree(pb, RT_SRC_POS);
}


TEST_F(MemEfDeathTest, DamagedSlackIsCaughtAtFree)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfAllocVar(13, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(distanceToFence(pb), 16u);
    EXPECT_TRUE(allBytes(pb + 13, 3, 0xaa));
    // Exit code 0 together with the message shows that a damaged guard is reported but the free
    // returns, so the child reaches _Exit. The parent's block stays intact, which lets the second
    // case see only head damage and the last free see none.
    EXPECT_EXIT(
        {
            pb[14] = 0;             /* inside the block's pages, so no fault */
            RTMemEfFree(pb, RT_SRC_POS);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "RTMem error: Free: .*tail guard");
    EXPECT_EXIT(
        {
            pb[-1] = 0;
            RTMemEfFreeNP(pb);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "RTMem error: Free: .*head guard");
    RTMemEfFree(pb, RT_SRC_POS);
}


TEST_F(MemEfDeathTest, FreedBlockFaultsUntilReleased)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfAlloc(100, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    RTMemEfFree(pb, RT_SRC_POS);
    // Volatile again, as the discarded read could otherwise be optimised away and nothing would
    // fault.
    volatile uint8_t *pbFreed = pb;
    EXPECT_DEATH((void)*pbFreed, "");
    EXPECT_TRUE(isInaccessible(reinterpret_cast<uintptr_t>(pb)));

    /* More than 20 MiB of further frees push it out of the queue. */
    for (unsigned i = 0; i < 22; i++)
    {
        void *pv = RTMemEfAllocNP(1024 * 1024, "t");
        ASSERT_NE(pv, nullptr);
        RTMemEfFreeNP(pv);
    }
    EXPECT_FALSE(isInaccessible(reinterpret_cast<uintptr_t>(pb)));
}


TEST_F(MemEfDeathTest, BadFreesStopTheProcess)
{
    // Null must be ignored by all four entry points. These calls run in the test process itself,
    // so a stop here would end the test.
    RTMemEfFree(nullptr, RT_SRC_POS);
    RTMemEfFreeNP(nullptr);
    RTMemEfTmpFree(nullptr, RT_SRC_POS);
    RTMemEfTmpFreeNP(nullptr);

    static uint8_t s_abNotOurs[64];
    EXPECT_DEATH(RTMemEfFree(s_abNotOurs, RT_SRC_POS), "RTMem error: Free: pv=0x[0-9a-f]+ not found! Incorrect free!");
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfAlloc(10, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    // A block from Alloc may be released through TmpFree. It is then no longer found as a live
    // block, so the second free below stops the process.
    RTMemEfTmpFree(pb, RT_SRC_POS);
    EXPECT_DEATH(RTMemEfTmpFreeNP(pb), "not found! Incorrect free!");
    EXPECT_DEATH(RTMemEfRealloc(s_abNotOurs, 10, "t", RT_SRC_POS), "RTMem error: Realloc: pvOld=0x[0-9a-f]+ was not found!");
}


TEST_F(MemEfDeathTest, DupExOfWrappingSizesStopsTheProcess)
{
    /* Source and extra sizes whose sum wraps are exhausted memory, not a
       small block that the copy would then overrun. */
    static const char s_szSrc[] = "fence";
    // SIZE_MAX + 2 wraps to 1 and, in the next call, 2 + (SIZE_MAX - 1) wraps to 0, so each
    // operand is once the huge one.
    EXPECT_DEATH(RTMemEfDupEx(s_szSrc, SIZE_MAX, 2, "t", RT_SRC_POS), "RTMem error: Alloc: Failed to allocated");
    EXPECT_DEATH(RTMemEfDupExNP(s_szSrc, 2, SIZE_MAX - 1, "t"), "RTMem error: Alloc: Failed to allocated");
}


TEST(MemEf, ReallocAlwaysMovesAndKeepsContents)
{
    // Reallocating null acts as a plain allocation.
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfRealloc(nullptr, 40, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(distanceToFence(pb), 40u);
    // The values 1 to 40 differ from both 0xef and 0xaa, so fill or guard bytes cannot pass for
    // kept contents.
    for (unsigned i = 0; i < 40; i++)
        pb[i] = uint8_t(i + 1);

    struct
    {
        size_t cbNew;
        // Leading bytes that still carry the pattern. The last row has 20, not 40, because the
        // shrink before it dropped the rest.
        size_t cbKept;
    } const s_aTests[] = { { 40, 40 }, { 100, 40 }, { 20, 20 }, { 6000, 20 } };
    size_t cbCur = 40;
    for (auto const &Test : s_aTests)
    {
        uint8_t *pbNew = static_cast<uint8_t *>(RTMemEfReallocNP(pb, Test.cbNew, "t"));
        ASSERT_NE(pbNew, nullptr);
        // Even the 40 to 40 step has to move, since the old block is fenced off and not reused.
        EXPECT_NE(pbNew, pb);
        EXPECT_EQ(distanceToFence(pbNew) % g_cbPage, Test.cbNew % g_cbPage);
        for (size_t i = 0; i < Test.cbKept; i++)
            ASSERT_EQ(pbNew[i], uint8_t(i + 1)) << Test.cbNew;
        // Only growth leaves a tail to check: 40 to 100 gives 60 filled bytes, while a shrink
        // makes the length 0.
        EXPECT_TRUE(allBytes(pbNew + RT_MIN(cbCur, Test.cbNew), Test.cbNew - RT_MIN(cbCur, Test.cbNew), 0xef));
        EXPECT_TRUE(isInaccessible(reinterpret_cast<uintptr_t>(pb)));
        pb = pbNew;
        cbCur = Test.cbNew;
    }
    // Size 0 frees the block and returns null, so no separate free follows.
    EXPECT_EQ(RTMemEfRealloc(pb, 0, "t", RT_SRC_POS), nullptr);
    EXPECT_TRUE(isInaccessible(reinterpret_cast<uintptr_t>(pb)));
}


TEST(MemEf, DupCopiesAndZeroesExtra)
{
    static const char s_szSrc[] = "electric fence";
    // sizeof counts the terminator, which EXPECT_STREQ needs in the copy.
    char *psz = static_cast<char *>(RTMemEfDup(s_szSrc, sizeof(s_szSrc), "t", RT_SRC_POS));
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, s_szSrc);
    EXPECT_EQ(distanceToFence(psz), sizeof(s_szSrc));
    RTMemEfFree(psz, RT_SRC_POS);

    psz = static_cast<char *>(RTMemEfDupNP(s_szSrc, 8, "t"));
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::memcmp(psz, s_szSrc, 8), 0);
    RTMemEfFreeNP(psz);

    // The block is 8 + 24 = 32 bytes, and the extra part must be zero instead of the usual 0xef.
    uint8_t *pb = static_cast<uint8_t *>(RTMemEfDupEx(s_szSrc, 8, 24, "t", RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(std::memcmp(pb, s_szSrc, 8), 0);
    EXPECT_TRUE(allBytes(pb + 8, 24, 0));
    EXPECT_EQ(distanceToFence(pb), 32u);
    RTMemEfFree(pb, RT_SRC_POS);

    pb = static_cast<uint8_t *>(RTMemEfDupExNP(s_szSrc, 4, 4, "t"));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(std::memcmp(pb, s_szSrc, 4), 0);
    EXPECT_TRUE(allBytes(pb + 4, 4, 0));
    RTMemEfFreeNP(pb);
}


TEST(MemEf, WorkersDirectly)
{
    // The worker takes the requested and the aligned size separately: 10 bytes get the fill, the 6
    // up to 16 get the guard value, and the fence follows at 16.
    uint8_t *pb = static_cast<uint8_t *>(rtR3MemAlloc("Mine", RTMEMTYPE_RTMEMALLOC, 10, 16, "t", nullptr, RT_SRC_POS));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(distanceToFence(pb), 16u);
    EXPECT_TRUE(allBytes(pb, 10, 0xef));
    EXPECT_TRUE(allBytes(pb + 10, 6, 0xaa));
    // Realloc has no aligned size, so the block ends right at the fence. Null and 0 stand where
    // RT_SRC_POS would go and must be accepted.
    pb = static_cast<uint8_t *>(rtR3MemRealloc("Mine", RTMEMTYPE_RTMEMREALLOC, pb, 3, "t", nullptr, nullptr, 0, nullptr));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(distanceToFence(pb), 3u);
    rtR3MemFree("Mine", RTMEMTYPE_RTMEMFREE, pb, nullptr);
    rtR3MemFree("Mine", RTMEMTYPE_RTMEMFREE, nullptr, nullptr);
}
