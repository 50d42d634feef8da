/*
 * Tests of the plain allocator and the byte primitives: variable-size
 * rounding, duplication, page-aligned blocks and the exported zero block.
 */
#include <gtest/gtest.h>

#include <nelk/mem.h>
#include <windows.h>

#include "r3/alloc-internal.h"

#include <cstring>

// Rounding goes in steps of 8 bytes up to 16 and in steps of 16 above that: 9 gives 16, but 17
// gives 32 rather than 24. Zero stays zero.
TEST(MemAlloc, VarSizeRounding)
{
    static const struct { size_t cbIn, cbOut; } s_aCases[] =
    {
        { 0, 0 }, { 1, 8 }, { 8, 8 }, { 9, 16 }, { 15, 16 }, { 16, 16 }, { 17, 32 }, { 32, 32 }, { 33, 48 },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(rtMemAllocVarSize(Case.cbIn), Case.cbOut) << Case.cbIn;

    uint8_t *pb = static_cast<uint8_t *>(RTMemAllocZVar(9));
    ASSERT_NE(pb, nullptr);
    // The request was 9 bytes, yet 16 are read: zeroing has to cover the rounded size, including
    // bytes 9 to 15.
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(pb[i], 0) << i;
    RTMemFree(pb);

    /* A size whose rounding would wrap around to a tiny block is refused. */
    for (size_t cb : { SIZE_MAX, SIZE_MAX - 14 })
    {
        // SIZE_MAX - 14 is the smallest size that wraps when 15 is added for the rounding; the sum
        // is then 0.
        EXPECT_EQ(RTMemAllocVar(cb), nullptr) << cb;
        EXPECT_EQ(RTMemAllocZVar(cb), nullptr) << cb;
    }
}

TEST(MemAlloc, DupCopiesAndDupExTerminates)
{
    static const char s_szText[] = "kivo";
    // Only the four letters are copied, without their terminator. The string comparison below
    // therefore depends on the one extra byte being zero.
    char *psz = static_cast<char *>(RTMemDupEx(s_szText, 4, 1));
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "kivo");
    RTMemFree(psz);

    void *pv = RTMemDup(s_szText, sizeof(s_szText));
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(std::memcmp(pv, s_szText, sizeof(s_szText)), 0);
    RTMemFree(pv);

    /* A total that does not fit size_t gives no block at all. */
    EXPECT_EQ(RTMemDupEx(s_szText, 4, SIZE_MAX - 2), nullptr);
    RTMemFree(nullptr);
}

TEST(MemAlloc, BytePrimitives)
{
    static const char s_abData[] = "a/b/c";
    // The text has slashes at offsets 1 and 3, and the search from the end must report the later
    // one.
    EXPECT_EQ(RTMemRChr(s_abData, '/', 5), &s_abData[3]);
    EXPECT_EQ(RTMemRChr(s_abData, 'x', 5), nullptr);
    char abDst[8];
    // The result points just past the copied bytes, so that a caller can append there.
    EXPECT_EQ(RTMemPCpy(abDst, "abc", 3), &abDst[3]);
}

TEST(MemAlloc, PageBlocksAreAlignedAndZeroedOverTheRoundedSize)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemPageAllocZ(100));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pb) & 4095, 0u);
    for (size_t i = 0; i < 4096; i++)
        ASSERT_EQ(pb[i], 0) << i;
    RTMemPageFree(pb, 100);

    void *pv = RTMemPageAlloc(4097);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) & 4095, 0u);
    // 4097 bytes round up to two pages, so writing 8192 bytes must not fault.
    std::memset(pv, 0x11, 8192);
    // The size is given as 0 for a two-page block, so the free may not depend on it.
    RTMemPageFree(pv, 0);
    RTMemPageFree(nullptr, 0);
    EXPECT_EQ(RTMemPageAlloc(SIZE_MAX - 10), nullptr);
}

TEST(MemAlloc, ZeroBlockIsOneReadOnlyBlock)
{
    const void *apv[] = { g_abRTZero4K, g_abRTZero8K, g_abRTZero16K, g_abRTZero32K, g_abRTZero64K };
    for (const void *pv : apv)
        EXPECT_EQ(pv, static_cast<const void *>(g_abRTZeroPage));
    for (size_t i = 0; i < sizeof(g_abRTZeroPage); i++)
        ASSERT_EQ(g_abRTZeroPage[i], 0) << i;

    MEMORY_BASIC_INFORMATION Info;
    // The last byte is queried so that the protection is checked at the far end of the block.
    ASSERT_EQ(VirtualQuery(&g_abRTZeroPage[sizeof(g_abRTZeroPage) - 1], &Info, sizeof(Info)), sizeof(Info));
    EXPECT_EQ(Info.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(Info.Protect, DWORD(PAGE_READONLY));
}
