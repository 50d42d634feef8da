/*
 * ASN.1 core records: allocator rounding, array growth, owned content, the
 * core initialisers and comparisons, the generic dispatchers and the deep
 * enumeration order.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"
#include "test-toolchain.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

// One allocation record goes through allocate, re-allocate and free in that order, and the granted
// size is read back from it after the first step.
TEST(Asn1Alloc, DefaultAllocatorRounding)
{
    // The sizes sit just below, on and just above a step: 31 and 32 both get 32 bytes, while 33
    // gets 64.
    static const struct { size_t cbAsk, cbGranted; } s_aCases[] = {
        { 1, 1 }, { 15, 15 }, { 16, 16 }, { 17, 32 }, { 31, 32 }, { 32, 32 }, { 33, 64 },
        { 63, 64 }, { 64, 64 }, { 65, 128 }, { 1000, 1024 },
    };
    for (const auto &c : s_aCases)
    {
        RTASN1ALLOCATION Alloc;
        RTAsn1MemInitAllocation(&Alloc, &g_RTAsn1DefaultAllocator);
        void *pv = NULL;
        ASSERT_EQ(RTAsn1MemAllocZ(&Alloc, &pv, c.cbAsk), VINF_SUCCESS);
        EXPECT_EQ(Alloc.cbAllocated, c.cbGranted) << c.cbAsk;
        // The loop runs to the granted size, not the asked one: for a request of 17, bytes 17 to
        // 31 must be zero too, because RTAsn1MemGrowArray later hands out spare bytes without
        // calling the allocator.
        for (size_t i = 0; i < c.cbGranted; i++)
            ASSERT_EQ(((uint8_t *)pv)[i], 0);
        void *pvNew = NULL;
        // The block may move here, so pvNew is the pointer to free from now on and pv is stale.
        ASSERT_EQ(g_RTAsn1DefaultAllocator.pfnRealloc(&g_RTAsn1DefaultAllocator, &Alloc, pv, &pvNew, c.cbAsk + 1), VINF_SUCCESS);
        RTAsn1MemFree(&Alloc, pvNew);
        EXPECT_EQ(Alloc.cbAllocated, 0u);
    }
}

TEST(Asn1Alloc, EFenceAllocatorExactSize)
{
#if defined(KIVORT_TEST_ASAN)      /* gcc's and clang's address sanitizer alike */
    // GTEST_SKIP returns from the test body, so none of the fence allocations below run in such a
    // build.
    GTEST_SKIP() << "freed fence pages stay inaccessible inside the sanitizer's heap, which its leak scan reads";
#endif
    /* The electric-fence allocator grants exactly the size asked. */
    RTASN1ALLOCATION Alloc;
    RTAsn1MemInitAllocation(&Alloc, &g_RTAsn1EFenceAllocator);
    void *pv = NULL;
    // Seventeen letters are copied without the terminating zero. The default allocator rounds 17
    // up to 32, so this size tells the two allocators apart.
    ASSERT_EQ(RTAsn1MemDup(&Alloc, &pv, "abcdefghijklmnopq", 17), VINF_SUCCESS);
    EXPECT_EQ(Alloc.cbAllocated, 17u);
    EXPECT_EQ(memcmp(pv, "abcdefghijklmnopq", 17), 0);
    RTAsn1MemFree(&Alloc, pv);
    EXPECT_EQ(Alloc.cbAllocated, 0u);
}

TEST(Asn1Alloc, NoAllocator)
{
    RTASN1ALLOCATION Alloc;
    RTAsn1MemInitAllocation(&Alloc, NULL);
    void *pv = NULL;
    EXPECT_EQ(RTAsn1MemAllocZ(&Alloc, &pv, 8), VERR_WRONG_ORDER);
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8, 0, 1), VERR_WRONG_ORDER);
    // Freeing NULL must not go through the allocator pointer, which is NULL here as well.
    RTAsn1MemFree(&Alloc, NULL);
}

// The padding depends on how many grow calls the record has seen, so the number and order of calls
// are part of the expected values. An extra call in the middle would shift the later sizes.
TEST(Asn1Alloc, GrowthRule)
{
    CountingAllocator Counter;
    RTASN1ALLOCATION Alloc;
    RTAsn1MemInitAllocation(&Alloc, Counter.vt());
    void *pv = NULL;

    /* Four single-item grows of 32-byte items ask for 32, 64, 32*3+32*5 and then nothing. */
    for (uint32_t i = 0; i < 4; i++)
    {
        // The third call asks for 3 + 5 = 8 items, or 256 bytes. The fourth needs 4 * 32 = 128
        // bytes, which that block already covers.
        ASSERT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 32, i, i + 1), VINF_SUCCESS);
        memset((uint8_t *)pv + i * 32, 0xAB, 32);
    }
    EXPECT_EQ(Counter.requests, (std::vector<size_t>{ 32, 64, 256 }));
    // Four calls but three requests: the field counts calls to RTAsn1MemGrowArray, not trips to
    // the allocator.
    EXPECT_EQ(Alloc.cReallocs, 4);
    /* The bytes past the items in use were zeroed. */
    for (size_t off = 4 * 32; off < Alloc.cbAllocated; off++)
        ASSERT_EQ(((uint8_t *)pv)[off], 0) << off;

    /* Later padding steps: +(n+4) for calls 4-8, +(n+8) from the ninth on. */
    Counter.requests.clear();
    // Calls 5 to 8 need at most 8 * 32 = 256 bytes and so make no request. Call 9 needs 288 bytes
    // and pads with 9 + 8 = 17 items, which gives 26 items or 832 bytes.
    for (uint32_t i = 4; i < 30; i++)
        ASSERT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 32, i, i + 1), VINF_SUCCESS);
    for (size_t cb : Counter.requests)
        EXPECT_EQ(cb % 32, 0u);
    ASSERT_FALSE(Counter.requests.empty());
    /* The first new request: at 9 items (call 9) = 9*32 + 17*32. */
    EXPECT_EQ(Counter.requests[0], (size_t)(9 * 32 + 17 * 32));

    /* A failing re-allocation keeps the old array and still counts a realloc. */
    uint16_t const cBefore = Alloc.cReallocs;
    uint32_t const cbBefore = Alloc.cbAllocated;
    // The index equals the number of requests logged since the clear, so the very next one fails.
    Counter.iFailAt = (int)Counter.requests.size();
    // cItems is the full capacity, so one more item cannot come from spare bytes and has to reach
    // the failing allocator.
    uint32_t const cItems = cbBefore / 32;
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 32, cItems, cItems + 1), VERR_NO_MEMORY);
    EXPECT_EQ(Alloc.cReallocs, cBefore + 1);
    EXPECT_EQ(Alloc.cbAllocated, cbBefore);
    EXPECT_EQ(((uint8_t *)pv)[0], 0xAB);
    RTAsn1MemFree(&Alloc, pv);
}

TEST(Asn1Alloc, GrowthParameterChecks)
{
    CountingAllocator Counter;
    RTASN1ALLOCATION Alloc;
    RTAsn1MemInitAllocation(&Alloc, Counter.vt());
    void *pv = (void *)&Alloc;
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8, 0, 1), VERR_INVALID_PARAMETER);  /* array must be NULL */
    EXPECT_EQ(Alloc.cReallocs, 1);
    // Reset, so that the refusals below come from their own arguments and not from the stray
    // pointer.
    pv = NULL;
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 0, 0, 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8, 1, 1), VERR_INVALID_PARAMETER);
    // This count is refused as a number, not for its size in bytes: 8 * 0x100000 is 8 MiB, which
    // fits 32 bits easily.
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8, 0, 0x100000), VERR_OUT_OF_RANGE);
    EXPECT_EQ(Counter.requests.size(), 0u);

    /* A count the granted size covers makes no allocator call but counts. */
    ASSERT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8, 0, 4), VINF_SUCCESS);
    uint16_t c = Alloc.cReallocs;
    // Eight items of 4 bytes need the same 32 bytes as four items of 8, so capacity is judged in
    // bytes and not in items.
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 4, 4, 8), VINF_SUCCESS);
    EXPECT_EQ(Alloc.cReallocs, c + 1);
    EXPECT_EQ(Counter.requests.size(), 1u);
    RTAsn1MemFree(&Alloc, pv);
}

TEST(Asn1Alloc, GrowthSizesDoNotWrap)
{
    /* Large items with a count just below the limit: the padded request does
       not fit 32 bits and must be refused rather than wrapped. */
    CountingAllocator Counter;
    RTASN1ALLOCATION Alloc;
    RTAsn1MemInitAllocation(&Alloc, Counter.vt());
    void *pv = NULL;
    ASSERT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 2048, 0, 1), VINF_SUCCESS);
    // The first grow left the count at 1 and this raises it to 11, so the next call falls under
    // the padding rule for late calls, n + 8 extra items.
    for (int i = 0; i < 10; i++)
        Alloc.cReallocs++;
    // Unpadded, 2048 * 0xFFFFF is just under 2^31. Padded it is 2048 * (2 * 0xFFFFF + 8) = 2^32 +
    // 12288, which would wrap to a block of only 12288 bytes.
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 2048, 1, 0xFFFFF), VERR_OUT_OF_RANGE);
    // 8192 * 0x80000 is exactly 2^32, so even the unpadded size would wrap, to 0.
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 8192, 1, 0x80000), VERR_OUT_OF_RANGE);
    EXPECT_EQ(Counter.requests.size(), 1u);
    RTAsn1MemFree(&Alloc, pv);
    pv = NULL;
    // A fresh record restarts the call count, so the last case is a first call, which adds no
    // padding. 65536 * 0x10000 is again 2^32.
    RTAsn1MemInitAllocation(&Alloc, Counter.vt());
    EXPECT_EQ(RTAsn1MemGrowArray(&Alloc, &pv, 65536, 0, 0x10000), VERR_OUT_OF_RANGE);
}

// One core is carried through all the steps. Its bytes, its flags and the counters in its
// allocation record pass from one step to the next, so the steps cannot be reordered without
// changing the expected values.
TEST(Asn1Content, AllocDupReallocFree)
{
    CountingAllocator Counter;
    RTASN1CORE Core;
    memset(&Core, 0, sizeof(Core));
    EXPECT_EQ(RTAsn1ContentAllocZ(&Core, 8, NULL), VERR_WRONG_ORDER);
    EXPECT_EQ(RTAsn1ContentAllocZ(&Core, 0, Counter.vt()), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTAsn1ContentAllocZ(&Core, 0x40000000, Counter.vt()), VERR_INVALID_PARAMETER);
    // Failing the first request lets the largest accepted size be tried without needing a gigabyte
    // of memory.
    Counter.iFailAt = 0;
    EXPECT_EQ(RTAsn1ContentAllocZ(&Core, 0x3FFFFFFF, Counter.vt()), VERR_NO_MEMORY);
    // The request covers the content plus the record in front of it. It is number 0 because the
    // refused calls above did not reach the allocator.
    EXPECT_EQ(Counter.requests[0], 0x3FFFFFFFu + sizeof(RTASN1ALLOCATION));
    Counter.iFailAt = -1;

    ASSERT_EQ(RTAsn1ContentDup(&Core, "hello", 5, Counter.vt()), VINF_SUCCESS);
    EXPECT_EQ(Core.cb, 5u);
    // Ownership is the only flag set: giving a core content does not mark it as present.
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_OWNS_CONTENT);
    EXPECT_EQ(memcmp(Core.uData.pv, "hello", 5), 0);
    /* The allocation record sits right in front of the content. */
    PCRTASN1ALLOCATION pHdr = (PCRTASN1ALLOCATION)Core.uData.pu8 - 1;
    EXPECT_EQ(pHdr->pAllocator, Counter.vt());
    EXPECT_EQ(pHdr->cbAllocated, 5 + sizeof(RTASN1ALLOCATION));
    // A core that owns content refuses a second allocation, which would otherwise overwrite the
    // only pointer to the first block.
    EXPECT_EQ(RTAsn1ContentAllocZ(&Core, 4, Counter.vt()), VERR_INVALID_STATE);

    /* Growing with the same allocator keeps the bytes and zeroes the rest. */
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 9, NULL), VINF_SUCCESS);
    EXPECT_EQ(Core.cb, 9u);
    EXPECT_EQ(memcmp(Core.uData.pv, "hello\0\0\0\0", 9), 0);
    // The re-allocation may have moved the block, so the record has to be located again from the
    // new content pointer.
    pHdr = (PCRTASN1ALLOCATION)Core.uData.pu8 - 1;
    EXPECT_EQ(pHdr->cReallocs, 1);
    EXPECT_EQ(Counter.cReallocs, 1u);

    /* Shrinking needs no call; growing again within the block zeroes the tail. */
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 2, Counter.vt()), VINF_SUCCESS);
    // Growing from 2 back to 4 exposes the two bytes that held "ll" before. They must read as
    // zero, not as old content.
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 4, Counter.vt()), VINF_SUCCESS);
    EXPECT_EQ(memcmp(Core.uData.pv, "he\0\0", 4), 0);
    EXPECT_EQ(Counter.cReallocs, 1u);

    /* A failing re-allocation leaves the content intact. */
    Counter.iFailAt = (int)Counter.requests.size();
    EXPECT_EQ(RTAsn1ContentReallocZ(&Core, 100, Counter.vt()), VERR_NO_MEMORY);
    EXPECT_EQ(Core.cb, 4u);
    EXPECT_EQ(memcmp(Core.uData.pv, "he\0\0", 4), 0);
    Counter.iFailAt = -1;

    /* Another allocator moves the content into its own block. */
    unsigned cFreesBefore = Counter.cFrees;
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 6, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Counter.cFrees, cFreesBefore + 1);
    pHdr = (PCRTASN1ALLOCATION)Core.uData.pu8 - 1;
    EXPECT_EQ(pHdr->pAllocator, &g_RTAsn1DefaultAllocator);
    // The count travels with the content into the new block: the resizes to 9, 2 and 4, the failed
    // one to 100 and this one to 6 make 5.
    EXPECT_EQ(pHdr->cReallocs, 5);
    EXPECT_EQ(memcmp(Core.uData.pv, "he\0\0\0\0", 6), 0);

    /* Resizing to 0 frees. */
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 0, NULL), VINF_SUCCESS);
    EXPECT_EQ(Core.cb, 0u);
    EXPECT_EQ(Core.uData.pv, nullptr);
    EXPECT_EQ(Core.fFlags & RTASN1CORE_F_OWNS_CONTENT, 0u);
    // The oversized request is reported as such although no allocator is given either.
    EXPECT_EQ(RTAsn1ContentReallocZ(&Core, 0x40000000, NULL), VERR_INVALID_PARAMETER);
}

TEST(Asn1Content, ReallocOfInputContentGivesZeroedOwnedBuffer)
{
    static const uint8_t s_abInput[] = { 0x04, 0x03, 1, 2, 3 };
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, s_abInput, sizeof(s_abInput), NULL,
                                                    &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1CORE Core;
    ASSERT_EQ(RTAsn1CursorGetCore(pCursor, 0, &Core, "x"), VINF_SUCCESS);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT);
    // The core only borrows the input bytes, so this acts as a new allocation: the size stays 3,
    // but the result is zeroes and not 1, 2, 3. Code that needs the old bytes must copy them
    // first.
    ASSERT_EQ(RTAsn1ContentReallocZ(&Core, 3, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(memcmp(Core.uData.pv, "\0\0\0", 3), 0);
    // The input flag stays set after the content is replaced, so it alone does not tell where
    // uData points.
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT | RTASN1CORE_F_OWNS_CONTENT);
    RTAsn1ContentFree(&Core);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT);
    RTAsn1ContentFree(NULL);
}

TEST(Asn1Core, InitialisersAndTags)
{
    RTASN1CORE Core;
    RTAsn1Core_Init(&Core);
    EXPECT_EQ(Core.uTag, 0u);
    EXPECT_EQ(Core.fClass, 0x80);
    EXPECT_EQ(Core.fRealClass, 0x80);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT);
    EXPECT_EQ(Core.pOps, &g_RTAsn1Core_Vtable);

    RTAsn1Core_InitEx(&Core, 0x102, 0x40, NULL, 0x9);
    EXPECT_EQ(Core.uTag, 0x102u);
    // The own tag has a narrower field than uTag: of 0x102 the low byte 0x02 remains.
    EXPECT_EQ(Core.uRealTag, 0x02);

    /* SetTagAndFlags twice keeps the first saved own tag; ResetImplict restores it. */
    RTAsn1Core_InitEx(&Core, 4, 0, NULL, RTASN1CORE_F_PRESENT);
    // The first call saves the own pair 4/0 and marks the core implicit. The second changes only
    // the outer pair, from 1/0x80 to 2/0xa0.
    RTAsn1Core_SetTagAndFlags(&Core, 1, 0x80);
    RTAsn1Core_SetTagAndFlags(&Core, 2, 0xa0);
    EXPECT_EQ(Core.uTag, 2u);
    EXPECT_EQ(Core.fClass, 0xa0);
    EXPECT_EQ(Core.uRealTag, 4);
    EXPECT_EQ(Core.fRealClass, 0);
    RTAsn1Core_ChangeTag(&Core, 7);     /* implicit: only the own tag changes */
    EXPECT_EQ(Core.uTag, 2u);
    EXPECT_EQ(Core.uRealTag, 7);
    RTAsn1Core_ChangeTag(&Core, 4);
    RTAsn1Core_ResetImplict(&Core);
    EXPECT_EQ(Core.uTag, 4u);
    EXPECT_EQ(Core.fClass, 0);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT);

    RTAsn1Core_InitDefault(&Core, 1, 0);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_DEFAULT);
    EXPECT_EQ(Core.pOps, nullptr);
    RTAsn1Dummy_InitEx(&Core);
    EXPECT_EQ(Core.uTag, UINT32_MAX);
    EXPECT_EQ(Core.fClass, 0xe0);
    EXPECT_EQ(Core.fFlags, RTASN1CORE_F_DUMMY);
    // The dummy lacks RTASN1CORE_F_PRESENT but still counts as present, so code should use the
    // macro and not test that one bit.
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Core));
    RTAsn1ContextTagN_Init(&Core, 3, &g_RTAsn1Core_Vtable);
    EXPECT_EQ(Core.uTag, 3u);
    EXPECT_EQ(Core.fClass, 0xa0);
    RTAsn1SequenceCore_Init(&Core, &g_RTAsn1Core_Vtable);
    EXPECT_EQ(Core.uTag, 0x10u);
    EXPECT_EQ(Core.fClass, 0x20);
    RTAsn1SetOfCore_Init(&Core, NULL);
    EXPECT_EQ(Core.uTag, 0x11u);

    RTASN1CORE Clone;
    // This table has the tag and class of a sequence, so the refusal below is about table
    // identity, not about tag values.
    static const RTASN1COREVTABLE s_Other = { "Other", sizeof(RTASN1CORE), 0x10, 0x20, {0, 0},
                                              NULL, NULL, NULL, NULL, NULL, NULL, NULL };
    RTAsn1SequenceCore_Init(&Core, &g_RTAsn1Core_Vtable);
    EXPECT_EQ(RTAsn1SequenceCore_Clone(&Clone, &s_Other, &Core), VERR_ASN1_INTERNAL_ERROR_5);
    // The set clone checks the table but not the tag: it takes a sequence core and copies tag 0x10
    // unchanged.
    EXPECT_EQ(RTAsn1SetOfCore_Clone(&Clone, &g_RTAsn1Core_Vtable, &Core), VINF_SUCCESS);
    EXPECT_EQ(Clone.uTag, 0x10u);
}

TEST(Asn1Core, CloneDropsOwnershipBitsAndCompare)
{
    static const uint8_t s_abInput[] = { 0x04, 0x02, 'a', 'b' };
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, s_abInput, sizeof(s_abInput), NULL,
                                                    &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1CORE Core, Clone, Clone2;
    ASSERT_EQ(RTAsn1Core_DecodeAsn1(pCursor, 0, &Core, "x"), VINF_SUCCESS);
    EXPECT_EQ(Core.pOps, &g_RTAsn1Core_Vtable);
    EXPECT_EQ(pCursor->cbLeft, 0u);
    ASSERT_EQ(RTAsn1Core_Clone(&Clone, &Core, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Clone.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_OWNS_CONTENT);
    EXPECT_NE(Clone.uData.pv, Core.uData.pv);
    EXPECT_EQ(RTAsn1Core_Compare(&Core, &Clone), 0);
    // The source owns its block. A copy with the same ownership flag would lead to the block being
    // freed twice.
    RTAsn1Core_CloneNoContent(&Clone2, &Clone);
    EXPECT_EQ(Clone2.fFlags, RTASN1CORE_F_PRESENT);
    EXPECT_EQ(Clone2.uData.pv, nullptr);
    EXPECT_EQ(Clone2.cb, 2u);

    RTASN1CORE Absent;
    memset(&Absent, 0, sizeof(Absent));
    // With one side absent the result is -1 in both orders, so it only says that the two differ.
    // RTAsn1VtCompare further down gives -1 and 1 and does order them.
    EXPECT_EQ(RTAsn1Core_CompareEx(&Core, &Absent, false), -1);
    EXPECT_EQ(RTAsn1Core_CompareEx(&Absent, &Core, false), -1);
    EXPECT_EQ(RTAsn1Core_CompareEx(&Absent, &Absent, false), 0);
    EXPECT_EQ(RTAsn1VtCompare(&Absent, &Core), -1);
    EXPECT_EQ(RTAsn1VtCompare(&Core, &Absent), 1);

    /* Content first, then length, then tag and class. */
    RTASN1CORE Other = Core;
    Other.uTag = 5;
    EXPECT_EQ(RTAsn1Core_CompareEx(&Core, &Other, true), 0);
    EXPECT_EQ(RTAsn1Core_CompareEx(&Core, &Other, false), -1);
    // The contents agree on the first byte, so the length decides: 2 against 1 gives 1, although
    // tag 4 against 5 alone would give -1.
    Other.cb = 1;
    EXPECT_EQ(RTAsn1Core_CompareEx(&Core, &Other, false), 1);
    Other = Core;
    Other.fClass = 0x80;
    EXPECT_EQ(RTAsn1Core_CompareEx(&Other, &Core, false), 1);

    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1Core_CheckSanity(&Absent, 0, &ErrInfo, "Tag"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "Tag: Missing (RTASN1CORE).");
    EXPECT_EQ(RTAsn1Core_CheckSanity(&Core, 0, &ErrInfo, "Tag"), VINF_SUCCESS);

    RTAsn1VtDelete(&Clone);
    EXPECT_TRUE(isAllZero(Clone));
    RTAsn1Core_Delete(&Core);
    EXPECT_TRUE(isAllZero(Core));
    RTAsn1VtDelete(NULL);
}

TEST(Asn1Core, CloneContentFailureZeroes)
{
    CountingAllocator Counter;
    Counter.iFailAt = 0;
    RTASN1CORE Src, Dst;
    RTAsn1Core_Init(&Src);
    Src.uData.pv = "abc";
    Src.cb = 3;
    // The fill pattern makes it visible that a failed clone clears the whole destination and
    // leaves no half-copied pointer or ownership flag.
    memset(&Dst, 0x55, sizeof(Dst));
    EXPECT_EQ(RTAsn1Core_CloneContent(&Dst, &Src, Counter.vt()), VERR_NO_MEMORY);
    EXPECT_TRUE(isAllZero(Dst));
}

TEST(Asn1Dispatch, VtCloneAndCheckSanity)
{
    RTASN1CORE Src, Dst;
    RTAsn1Core_Init(&Src);
    Src.uData.pv = "xy";
    Src.cb = 2;
    EXPECT_EQ(RTAsn1VtClone(&Dst, &Src, NULL), VERR_INVALID_POINTER);
    // Both bad addresses, 0x10 here and 2^47 in the next call, must be rejected by value. Reading
    // through them could crash the test.
    EXPECT_EQ(RTAsn1VtClone((PRTASN1CORE)(uintptr_t)0x10, &Src, &g_RTAsn1DefaultAllocator), VERR_INVALID_POINTER);
    EXPECT_EQ(RTAsn1VtClone(&Dst, (PRTASN1CORE)(uintptr_t)0x800000000000, &g_RTAsn1DefaultAllocator), VERR_INVALID_POINTER);
    RTASN1CORE Bad = Src;
    Bad.pOps = (PCRTASN1COREVTABLE)(uintptr_t)0x20;
    EXPECT_EQ(RTAsn1VtClone(&Dst, &Bad, &g_RTAsn1DefaultAllocator), VERR_INVALID_POINTER);
    ASSERT_EQ(RTAsn1VtClone(&Dst, &Src, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1VtCompare(&Dst, &Src), 0);
    RTAsn1VtDelete(&Dst);

    RTASN1CORE Absent;
    memset(&Absent, 0, sizeof(Absent));
    // An absent source still writes the destination, turning the pattern into an absent core. It
    // has no table, so presence is tested before the table is.
    memset(&Dst, 0x77, sizeof(Dst));
    EXPECT_EQ(RTAsn1VtClone(&Dst, &Absent, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(isAllZero(Dst));

    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1VtCheckSanity(&Absent, 0, &ErrInfo, "E"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "E: Not present.");
    RTASN1CORE NoOps = Src;
    NoOps.pOps = NULL;
    EXPECT_EQ(RTAsn1VtCheckSanity(&NoOps, 0, &ErrInfo, "E"), VERR_ASN1_NO_VTABLE);
    EXPECT_EQ(ErrInfo.msg(), "E: Has no Vtable function.");
    static const RTASN1COREVTABLE s_NoCheck = { "NoCheck", sizeof(RTASN1CORE), 0xff, 0xff, {0, 0},
                                                NULL, NULL, NULL, NULL, NULL, NULL, NULL };
    NoOps.pOps = &s_NoCheck;
    EXPECT_EQ(RTAsn1VtCheckSanity(&NoOps, 0, &ErrInfo, "E"), VERR_ASN1_NO_CHECK_SANITY_METHOD);
    EXPECT_EQ(ErrInfo.msg(), "E: Has no pfnCheckSanity function.");
    EXPECT_EQ(RTAsn1VtCheckSanity(&Src, 0, &ErrInfo, "E"), VINF_SUCCESS);

    /* Different tables order by the table address. */
    PCRTASN1COREVTABLE pLow  = &s_NoCheck < &g_RTAsn1Core_Vtable ? &s_NoCheck : &g_RTAsn1Core_Vtable;
    PCRTASN1COREVTABLE pHigh = pLow == &s_NoCheck ? &g_RTAsn1Core_Vtable : &s_NoCheck;
    RTASN1CORE L = Src, R = Src;
    L.pOps = pLow;
    R.pOps = pHigh;
    EXPECT_EQ(RTAsn1VtCompare(&L, &R), -1);
    EXPECT_EQ(RTAsn1VtCompare(&R, &L), 1);
}

/* A small hand-made tree for the deep enumeration: each node reports its children. */
namespace
{
// Core has to stay the first member, because treeEnum casts the core pointer back to the node.
// Unused child slots are NULL and skipped.
struct TreeNode
{
    RTASN1CORE  Core;
    const char *pszName;
    TreeNode   *apChildren[3];
};

// Reports direct children only, one level below uDepth; going deeper is left to RTAsn1VtDeepEnum.
// Any status other than VINF_SUCCESS, positive ones included, ends the loop and is passed up.
int treeEnum(PRTASN1CORE pCore, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    TreeNode *pNode = (TreeNode *)pCore;
    for (TreeNode *pChild : pNode->apChildren)
        if (pChild)
        {
            int rc = pfnCallback(&pChild->Core, pChild->pszName, uDepth + 1, pvUser);
            if (rc != VINF_SUCCESS)
                return rc;
        }
    return VINF_SUCCESS;
}

const RTASN1COREVTABLE g_TreeVt = { "Tree", sizeof(TreeNode), 0x10, 0x20, {0, 0}, NULL, treeEnum, NULL, NULL, NULL, NULL, NULL };

struct EnumLog
{
    std::vector<std::string> names;
    std::string stopAt;
};

// The name is logged before the stop test, so the node that ends the walk is the last one in the
// log.
int logCallback(PRTASN1CORE, const char *pszName, uint32_t uDepth, void *pvUser)
{
    EnumLog *pLog = (EnumLog *)pvUser;
    pLog->names.push_back(std::string(pszName) + "@" + std::to_string(uDepth));
    return pLog->stopAt == pszName ? 5 : VINF_SUCCESS;
}
}

TEST(Asn1Dispatch, DeepEnumerationOrder)
{
    TreeNode Leaf1{}, Leaf2{}, Mid{}, Leaf3{}, Root{};
    for (TreeNode *p : { &Leaf1, &Leaf2, &Mid, &Leaf3, &Root })
        RTAsn1Core_InitEx(&p->Core, 0x10, 0x20, &g_TreeVt, RTASN1CORE_F_PRESENT);
    Leaf1.pszName = "Leaf1";
    Leaf2.pszName = "Leaf2";
    Leaf3.pszName = "Leaf3";
    Mid.pszName = "Mid";
    Root.pszName = "Root";
    // The tree is Root with children Mid and Leaf3, and Mid with children Leaf1 and Leaf2.
    Mid.apChildren[0] = &Leaf1;
    Mid.apChildren[1] = &Leaf2;
    Root.apChildren[0] = &Mid;
    Root.apChildren[1] = &Leaf3;

    EnumLog Log;
    // With true, children come before their parent: both leaves of Mid precede Mid. The root
    // itself is not reported, and its children have depth 1 because the walk starts at 0.
    EXPECT_EQ(RTAsn1VtDeepEnum(&Root.Core, true, 0, logCallback, &Log), VINF_SUCCESS);
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Leaf1@2", "Leaf2@2", "Mid@1", "Leaf3@1" }));
    Log.names.clear();
    EXPECT_EQ(RTAsn1VtDeepEnum(&Root.Core, false, 0, logCallback, &Log), VINF_SUCCESS);
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Mid@1", "Leaf1@2", "Leaf2@2", "Leaf3@1" }));

    /* A callback result of 5 at any depth ends the walk with 5. */
    Log.names.clear();
    Log.stopAt = "Leaf1";
    EXPECT_EQ(RTAsn1VtDeepEnum(&Root.Core, false, 0, logCallback, &Log), 5);
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Mid@1", "Leaf1@2" }));
    Log.names.clear();
    EXPECT_EQ(RTAsn1VtDeepEnum(&Root.Core, true, 0, logCallback, &Log), 5);
    // Mid is missing because its children go first and the stop at Leaf1 comes before its turn.
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Leaf1@2" }));

    /* Absent roots and roots without pfnEnum report nothing. */
    Log.names.clear();
    RTASN1CORE Bare;
    RTAsn1Core_InitEx(&Bare, 4, 0, NULL, RTASN1CORE_F_PRESENT);
    EXPECT_EQ(RTAsn1VtDeepEnum(&Bare, true, 0, logCallback, &Log), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1VtDeepEnum(NULL, true, 0, logCallback, &Log), VINF_SUCCESS);
    EXPECT_TRUE(Log.names.empty());
}
