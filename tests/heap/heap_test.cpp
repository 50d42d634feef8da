/*
 * Tests of the heaps inside caller memory: initialisation (sizes, alignment
 * of the start, bad arguments), allocation with rounding, zeroing and
 * alignment, freeing with merging, the exact dump texts, relocation of the
 * simple heap, moving the offset heap without relocation, and a random
 * workload on both heaps that checks contents, alignment and the free-byte
 * count against the dump.
 */
#include <gtest/gtest.h>

#include <nelk/heap.h>
#include <nelk/err.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

/** Memory for a heap, 4096-aligned, released at the end of the test. */
class HeapMemory
{
public:
    // aligned_alloc() wants a size that is a multiple of the alignment, hence the rounding. size()
    // still reports the requested number: 65544 bytes are asked for in one test and 69632
    // allocated.
    explicit HeapMemory(size_t cb) : m_cb(cb), m_pb(static_cast<uint8_t *>(std::aligned_alloc(4096, RT_ALIGN_Z(cb, 4096)))) {}
    ~HeapMemory() { std::free(m_pb); }
    uint8_t *get() const { return m_pb; }
    size_t   size() const { return m_cb; }
private:
    size_t   m_cb;
    uint8_t *m_pb;
};

/** The dump callback writes here. */
static std::string g_strDump;

// The dump callback has no user argument, so the text travels through g_strDump. It appends,
// because one dump arrives in several calls; each call is cut at 511 characters.
static void dumpPrintf(const char *pszFormat, ...)
{
    char szBuf[512];
    va_list va;
    va_start(va, pszFormat);
    std::vsnprintf(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    g_strDump += szBuf;
}

// Formats expected lines with the same function as dumpPrintf(), so %p and %#x look alike on both
// sides whatever the C library prints for null or zero.
static std::string fmt(const char *pszFormat, ...)
{
    char szBuf[512];
    va_list va;
    va_start(va, pszFormat);
    std::vsnprintf(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    return szBuf;
}

static std::string dumpSimple(RTHEAPSIMPLE hHeap)
{
    // dumpPrintf() appends, so without this the text of an earlier dump would come first.
    g_strDump.clear();
    RTHeapSimpleDump(hHeap, dumpPrintf);
    return g_strDump;
}

static std::string dumpOffset(RTHEAPOFFSET hHeap)
{
    // Shares g_strDump with dumpSimple(); the returned copy is what keeps one dump apart from the
    // next.
    g_strDump.clear();
    RTHeapOffsetDump(hHeap, dumpPrintf);
    return g_strDump;
}

/** Dump line formats. */
#define SIMPLE_HDR   "**** Dumping Heap %p - cbHeap=%zx cbFree=%zx ****\n"
// The values before the colon describe the block and its neighbours in memory. Those after it
// belong to the list of free blocks and repeat the size. The second column counts from the first
// block, so that one shows 0.
#define SIMPLE_FREE  "%p  %06x FREE pNext=%p pPrev=%p fFlags=%#x cb=%#06x : cb=%#06x pNext=%p pPrev=%p\n"
// A used block is in no free list, so the part after the colon is absent.
#define SIMPLE_USED  "%p  %06x USED pNext=%p pPrev=%p fFlags=%#x cb=%#06x\n"
#define OFFSET_HDR   "**** Dumping Heap %p - cbHeap=%x cbFree=%x ****\n"
// Links are printed as offsets from the start of the heap, with 0 for none. The first block
// therefore shows 0x20 in the second column, unlike in the simple heap.
#define OFFSET_FREE  "%p  %06x FREE offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x : cb=%#06x offNext=%06x offPrev=%06x\n"
#define OFFSET_USED  "%p  %06x USED offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x\n"
#define DUMP_END     "**** Done dumping Heap %p ****\n"

// Goes from refused arguments to sizes worked out by hand. The memory is 8192 bytes, so the upper
// half stays outside the heaps made here.
TEST(Heap, InitSizesAndBadArguments)
{
    HeapMemory Mem(8192);
    RTHEAPSIMPLE hSimple = NIL_RTHEAPSIMPLE;
    RTHEAPOFFSET hOffset = NIL_RTHEAPOFFSET;

    // One byte below 4096, the smallest size these tests see accepted.
    EXPECT_EQ(RTHeapSimpleInit(&hSimple, Mem.get(), 4095), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapOffsetInit(&hOffset, Mem.get(), 4095), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapOffsetInit(&hOffset, Mem.get(), 0xffffffff), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapSimpleInit(&hSimple, nullptr, 4096), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHeapOffsetInit(&hOffset, reinterpret_cast<void *>(64), 4096), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHeapSimpleInit(nullptr, Mem.get(), 4096), VERR_INVALID_POINTER);
    // The address plus this size runs past the end of the address space.
    EXPECT_EQ(RTHeapSimpleInit(&hSimple, reinterpret_cast<void *>(UINT64_C(0x7fff00000000)), ~(size_t)0 - 64),
              VERR_INVALID_PARAMETER);
    // Failed calls must leave the handle as it was.
    EXPECT_EQ(hSimple, NIL_RTHEAPSIMPLE);
    EXPECT_EQ(hOffset, NIL_RTHEAPOFFSET);

    /* 8 bytes past a 32-byte boundary: the heap starts 24 bytes later. */
    ASSERT_EQ(RTHeapSimpleInit(&hSimple, Mem.get() + 8, 4096), VINF_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(hSimple), Mem.get() + 32);
    // 4096 less the 24 skipped bytes is 4072, and rounding down to whole 32-byte units leaves
    // 4064.
    EXPECT_EQ(RTHeapSimpleGetHeapSize(hSimple), 4064u);
    // Each Init overwrites the heap made before it in the same memory, so the checks on a handle
    // have to come before the next Init.
    ASSERT_EQ(RTHeapOffsetInit(&hOffset, Mem.get() + 8, 4096), VINF_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(hOffset), Mem.get() + 32);
    EXPECT_EQ(RTHeapOffsetGetHeapSize(hOffset), 4064u);

    /* Aligned: the anchor and the first header are the only overhead. */
    ASSERT_EQ(RTHeapSimpleInit(&hSimple, Mem.get(), 4096), VINF_SUCCESS);
    EXPECT_EQ(RTHeapSimpleGetHeapSize(hSimple), 4096u);
    // 4096 less 64 for the anchor and 32 for the first block header.
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hSimple), 4000u);
    // The 15 surplus bytes do not fill a 16-byte unit and are dropped.
    ASSERT_EQ(RTHeapOffsetInit(&hOffset, Mem.get(), 4096 + 15), VINF_SUCCESS);
    EXPECT_EQ(RTHeapOffsetGetHeapSize(hOffset), 4096u);
    // 4096 less 32 for the anchor and 16 for the header.
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hOffset), 4048u);

    /* Bad heaps answer 0. */
    EXPECT_EQ(RTHeapSimpleGetHeapSize(NIL_RTHEAPSIMPLE), 0u);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(reinterpret_cast<RTHEAPSIMPLE>(Mem.get() + 4096)), 0u);
    EXPECT_EQ(RTHeapOffsetGetHeapSize(NIL_RTHEAPOFFSET), 0u);
    EXPECT_EQ(RTHeapOffsetGetFreeSize(reinterpret_cast<RTHEAPOFFSET>(16)), 0u);
}

TEST(Heap, FreshDumps)
{
    HeapMemory Mem(4096);
    RTHEAPSIMPLE hSimple;
    ASSERT_EQ(RTHeapSimpleInit(&hSimple, Mem.get(), 4096), VINF_SUCCESS);
    // The first block header follows the 64-byte anchor.
    uint8_t *pbFirst = Mem.get() + 64;
    // The whole dump is compared, so a change to a single character of the format shows up here.
    // 0xfa0 is the 4000 free bytes of a new heap, and fFlags ends in 1 for a free block.
    EXPECT_EQ(dumpSimple(hSimple),
              fmt(SIMPLE_HDR, (void *)hSimple, (size_t)0x1000, (size_t)0xfa0)
              + fmt(SIMPLE_FREE, (void *)pbFirst, 0u, nullptr, nullptr, 0xabcdef01u, 0xfa0u, 0xfa0u, nullptr, nullptr)
              + fmt(DUMP_END, (void *)hSimple));

    RTHEAPOFFSET hOffset;
    // Takes over the same memory, which ends the simple heap dumped above.
    ASSERT_EQ(RTHeapOffsetInit(&hOffset, Mem.get(), 4096), VINF_SUCCESS);
    EXPECT_EQ(dumpOffset(hOffset),
              fmt(OFFSET_HDR, (void *)hOffset, 0x1000u, 0xfd0u)
              + fmt(OFFSET_FREE, (void *)(Mem.get() + 32), 0x20u, 0u, 0u, 0xabcdef01u, 0xfd0u, 0xfd0u, 0u, 0u)
              + fmt(DUMP_END, (void *)hOffset));

    /* A bad heap or callback prints nothing. */
    EXPECT_EQ(dumpSimple(NIL_RTHEAPSIMPLE), "");
    EXPECT_EQ(dumpOffset(NIL_RTHEAPOFFSET), "");
    RTHeapSimpleDump(hSimple, nullptr);
}

TEST(Heap, SimpleAllocSplitAndDump)
{
    HeapMemory Mem(4096);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
    uint8_t *pbFirst = Mem.get() + 64;

    /* One byte takes one 32-byte granule; freeing restores the free bytes exactly. */
    void *pv1 = RTHeapSimpleAlloc(hHeap, 1, 0);
    // The data starts right after the 32-byte block header.
    ASSERT_EQ(pv1, pbFirst + 32);
    EXPECT_EQ(RTHeapSimpleSize(hHeap, pv1), 32u);
    // Besides the 32 data bytes, the split costs another 32 for the header of the remaining free
    // block.
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 4000u - 32 - 32);
    RTHeapSimpleFree(hHeap, pv1);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 4000u);

    void *pv = RTHeapSimpleAlloc(hHeap, 100, 0);
    ASSERT_EQ(pv, pbFirst + 32);
    EXPECT_EQ(RTHeapSimpleSize(hHeap, pv), 128u);
    // Where the remainder begins: header plus the 128 bytes that 100 is rounded to. That is 160
    // past the first block, the 0xa0 in the dump, and leaves 4000 - 128 - 32 = 3840 = 0xf00 bytes
    // free.
    uint8_t *pbFree = pbFirst + 32 + 128;
    EXPECT_EQ(dumpSimple(hHeap),
              fmt(SIMPLE_HDR, (void *)hHeap, (size_t)0x1000, (size_t)0xf00)
              + fmt(SIMPLE_USED, (void *)pbFirst, 0u, (void *)pbFree, nullptr, 0xabcdef00u, 0x80u)
              + fmt(SIMPLE_FREE, (void *)pbFree, 0xa0u, nullptr, (void *)pbFirst, 0xabcdef01u, 0xf00u, 0xf00u, nullptr, nullptr)
              + fmt(DUMP_END, (void *)hHeap));
}

// Follows the filler through its life: it appears with the first aligned block, stays in use after
// that block is freed, and grows for the next one.
TEST(Heap, SimpleAlignedAllocUsesFiller)
{
    HeapMemory Mem(4096);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
    uint8_t *pbAnchor = Mem.get();

    /* The first data address (anchor + 96) is not 256-aligned: the header
       slides to anchor + 224 and a used filler owns the gap. */
    void *pv = RTHeapSimpleAlloc(hHeap, 1, 256);
    ASSERT_EQ(pv, pbAnchor + 256);
    // The filler's data runs from 96 to 224, which is 0x80 bytes. The block's 32 bytes end at 288,
    // where the free block's header starts, leaving 4096 - 288 - 32 = 3776 = 0xec0 free.
    EXPECT_EQ(dumpSimple(hHeap),
              fmt(SIMPLE_HDR, (void *)hHeap, (size_t)0x1000, (size_t)0xec0)
              + fmt(SIMPLE_USED, (void *)(pbAnchor + 64), 0u, (void *)(pbAnchor + 224), nullptr, 0xabcdef00u, 0x80u)
              + fmt(SIMPLE_USED, (void *)(pbAnchor + 224), 0xa0u, (void *)(pbAnchor + 288), (void *)(pbAnchor + 64),
                    0xabcdef00u, 0x20u)
              + fmt(SIMPLE_FREE, (void *)(pbAnchor + 288), 0xe0u, nullptr, (void *)(pbAnchor + 224), 0xabcdef01u,
                    0xec0u, 0xec0u, nullptr, nullptr)
              + fmt(DUMP_END, (void *)hHeap));

    /* Freeing merges back into one free block behind the filler. */
    RTHeapSimpleFree(hHeap, pv);
    EXPECT_EQ(dumpSimple(hHeap),
              fmt(SIMPLE_HDR, (void *)hHeap, (size_t)0x1000, (size_t)0xf00)
              + fmt(SIMPLE_USED, (void *)(pbAnchor + 64), 0u, (void *)(pbAnchor + 224), nullptr, 0xabcdef00u, 0x80u)
              + fmt(SIMPLE_FREE, (void *)(pbAnchor + 224), 0xa0u, nullptr, (void *)(pbAnchor + 64), 0xabcdef01u,
                    0xf00u, 0xf00u, nullptr, nullptr)
              + fmt(DUMP_END, (void *)hHeap));

    /* A second aligned block: the gap now goes to the filler in front. */
    void *pv2 = RTHeapSimpleAlloc(hHeap, 64, 512);
    ASSERT_EQ(pv2, pbAnchor + 512);
    // The filler answers a size query like any used block. It now reaches up to the new header at
    // 480, so its data is 480 - 96 = 384 bytes.
    EXPECT_EQ(RTHeapSimpleSize(hHeap, pbAnchor + 96), 512u - 96 - 32);
    RTHeapSimpleFree(hHeap, pv2);
    // The filler keeps its bytes, so the heap does not return to the initial 4000: free data
    // starts again at 512.
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 4096u - 512);
}

TEST(Heap, OffsetAlignedAllocSplitsInFront)
{
    HeapMemory Mem(4096);
    RTHEAPOFFSET hHeap;
    ASSERT_EQ(RTHeapOffsetInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
    uint8_t *pbAnchor = Mem.get();

    /* The first data address (anchor + 48) is not 256-aligned: a small free
       block stays in front (16 + gap data bytes), the new one starts at 240. */
    void *pv = RTHeapOffsetAlloc(hHeap, 1, 256);
    ASSERT_EQ(pv, pbAnchor + 256);
    EXPECT_EQ(RTHeapOffsetSize(hHeap, pv), 16u);
    // From the end of the front block's header at 48 to the new header at 240: 192 bytes that
    // remain usable, where the simple heap gives its gap to a used filler.
    uint32_t const cbFront = 240 - 32 - 16;
    // The new block's 16 data bytes end at 272, and the header there takes 16 more, so 3808 bytes
    // remain.
    uint32_t const cbRest  = 4096 - 272 - 16;
    // Shows the two kinds of links apart. The front block's neighbour is the used block at 240,
    // but its next free block, after the colon, is the one at 272.
    EXPECT_EQ(dumpOffset(hHeap),
              fmt(OFFSET_HDR, (void *)hHeap, 0x1000u, cbFront + cbRest)
              + fmt(OFFSET_FREE, (void *)(pbAnchor + 32), 0x20u, 240u, 0u, 0xabcdef01u, cbFront, cbFront, 272u, 0u)
              + fmt(OFFSET_USED, (void *)(pbAnchor + 240), 240u, 272u, 32u, 0xabcdef00u, 16u)
              + fmt(OFFSET_FREE, (void *)(pbAnchor + 272), 272u, 0u, 240u, 0xabcdef01u, cbRest, cbRest, 0u, 32u)
              + fmt(DUMP_END, (void *)hHeap));

    /* Freeing merges all three back into the original block. */
    RTHeapOffsetFree(hHeap, pv);
    // All of 4048 is back, headers included, because nothing stays in use in front of the block.
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hHeap), 4048u);
    EXPECT_EQ(dumpOffset(hHeap),
              fmt(OFFSET_HDR, (void *)hHeap, 0x1000u, 0xfd0u)
              + fmt(OFFSET_FREE, (void *)(pbAnchor + 32), 0x20u, 0u, 0u, 0xabcdef01u, 0xfd0u, 0xfd0u, 0u, 0u)
              + fmt(DUMP_END, (void *)hHeap));
}

/** The two heaps behind one interface, for the tests both must pass. */
struct HEAPOPS
{
    const char *pszName;
    // Sizes are rounded up to this, and it is also the least alignment a block gets.
    size_t      cbGranule;
    size_t      cbInitialFree;  /* of a 4096-byte aligned heap */
    // Handles pass as void pointers so that both heaps share one signature; the lambdas cast them
    // back.
    int       (*pfnInit)(void **phHeap, void *pv, size_t cb);
    void     *(*pfnAlloc)(void *hHeap, size_t cb, size_t cbAlign);
    // Like pfnAlloc, but the block comes back zeroed over its full rounded size.
    void     *(*pfnAllocZ)(void *hHeap, size_t cb, size_t cbAlign);
    void      (*pfnFree)(void *hHeap, void *pv);
    size_t    (*pfnSize)(void *hHeap, void *pv);
    size_t    (*pfnFreeSize)(void *hHeap);
    std::string (*pfnDump)(void *hHeap);
};

// The order matters: the two moving tests at the end use entry 0 as the simple heap and entry 1 as
// the offset heap.
static const HEAPOPS g_aHeaps[] =
{
    { "simple", 32, 4000,
      [](void **ph, void *pv, size_t cb) { return RTHeapSimpleInit(reinterpret_cast<PRTHEAPSIMPLE>(ph), pv, cb); },
      [](void *h, size_t cb, size_t cbAlign) { return RTHeapSimpleAlloc(static_cast<RTHEAPSIMPLE>(h), cb, cbAlign); },
      [](void *h, size_t cb, size_t cbAlign) { return RTHeapSimpleAllocZ(static_cast<RTHEAPSIMPLE>(h), cb, cbAlign); },
      [](void *h, void *pv) { RTHeapSimpleFree(static_cast<RTHEAPSIMPLE>(h), pv); },
      [](void *h, void *pv) { return RTHeapSimpleSize(static_cast<RTHEAPSIMPLE>(h), pv); },
      [](void *h) { return RTHeapSimpleGetFreeSize(static_cast<RTHEAPSIMPLE>(h)); },
      [](void *h) { return dumpSimple(static_cast<RTHEAPSIMPLE>(h)); } },
    { "offset", 16, 4048,
      [](void **ph, void *pv, size_t cb) { return RTHeapOffsetInit(reinterpret_cast<PRTHEAPOFFSET>(ph), pv, cb); },
      [](void *h, size_t cb, size_t cbAlign) { return RTHeapOffsetAlloc(static_cast<RTHEAPOFFSET>(h), cb, cbAlign); },
      [](void *h, size_t cb, size_t cbAlign) { return RTHeapOffsetAllocZ(static_cast<RTHEAPOFFSET>(h), cb, cbAlign); },
      [](void *h, void *pv) { RTHeapOffsetFree(static_cast<RTHEAPOFFSET>(h), pv); },
      [](void *h, void *pv) { return RTHeapOffsetSize(static_cast<RTHEAPOFFSET>(h), pv); },
      [](void *h) { return RTHeapOffsetGetFreeSize(static_cast<RTHEAPOFFSET>(h)); },
      [](void *h) { return dumpOffset(static_cast<RTHEAPOFFSET>(h)); } },
};

/** Checks the dump against the heap: free blocks' two sizes agree and add up
 *  to the free bytes; returns the number of free blocks. */
static size_t checkDump(const HEAPOPS &Ops, void *hHeap)
{
    std::string const strDump = Ops.pfnDump(hHeap);
    size_t cFree = 0, cbSum = 0;
    // The spaces keep the search from matching the cbFree field of the header line.
    for (size_t off = strDump.find(" FREE "); off != std::string::npos; off = strDump.find(" FREE ", off + 1))
    {
        // The first " cb=" after the word is the block's own size. The one with the colon is the
        // copy kept with the free list. The added 4 and 5 skip the search text itself, and
        // strtoul() accepts the 0x prefix.
        size_t const offCb1 = strDump.find(" cb=", off);
        size_t const offCb2 = strDump.find(": cb=", off);
        unsigned long const cb1 = std::strtoul(strDump.c_str() + offCb1 + 4, nullptr, 16);
        unsigned long const cb2 = std::strtoul(strDump.c_str() + offCb2 + 5, nullptr, 16);
        EXPECT_EQ(cb1, cb2) << Ops.pszName;
        cbSum += cb1;
        cFree++;
    }
    // Compares the sum of the blocks with the heap's own count, so a wrong count or a lost block
    // is noticed.
    EXPECT_EQ(cbSum, Ops.pfnFreeSize(hHeap)) << Ops.pszName;
    return cFree;
}

TEST(Heap, FreeOrderMergesToOneBlock)
{
    for (const HEAPOPS &Ops : g_aHeaps)
    {
        HeapMemory Mem(4096);
        void *hHeap;
        ASSERT_EQ(Ops.pfnInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
        /* Three adjacent blocks filling the heap, freed first, third, second. */
        void *pv1 = Ops.pfnAlloc(hHeap, 1000, 0);
        void *pv2 = Ops.pfnAlloc(hHeap, 1000, 0);
        // Asks for one granule less than is left. That remainder could hold a header but no data,
        // so it goes along with the block and the free size drops to 0. In the simple heap, 1888
        // bytes are free and 1856 are requested.
        void *pv3 = Ops.pfnAlloc(hHeap, Ops.pfnFreeSize(hHeap) - Ops.cbGranule, 0);
        ASSERT_TRUE(pv1 && pv2 && pv3) << Ops.pszName;
        EXPECT_EQ(Ops.pfnFreeSize(hHeap), 0u) << Ops.pszName;
        EXPECT_EQ(Ops.pfnAlloc(hHeap, 1, 0), nullptr) << Ops.pszName;
        Ops.pfnFree(hHeap, pv1);
        Ops.pfnFree(hHeap, pv3);
        // The second block is still in use and keeps the two free ones apart.
        EXPECT_EQ(checkDump(Ops, hHeap), 2u) << Ops.pszName;
        // Has a free neighbour on both sides, so this one call must merge in both directions and
        // give back the headers in between.
        Ops.pfnFree(hHeap, pv2);
        EXPECT_EQ(checkDump(Ops, hHeap), 1u) << Ops.pszName;
        EXPECT_EQ(Ops.pfnFreeSize(hHeap), Ops.cbInitialFree) << Ops.pszName;
    }
}

TEST(Heap, BadPointersAndRequests)
{
    for (const HEAPOPS &Ops : g_aHeaps)
    {
        HeapMemory Mem(8192);
        void *hHeap;
        ASSERT_EQ(Ops.pfnInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
        void *pv = Ops.pfnAlloc(hHeap, 64, 0);
        ASSERT_NE(pv, nullptr);
        // Some pointers tried below lie inside this block. Zeros make sure that the bytes in front
        // of them do not happen to look like a block header.
        std::memset(pv, 0, 64);
        // The half behind the heap serves as memory that is no heap, and as the place of a pointer
        // outside it.
        std::memset(Mem.get() + 4096, 0, 4096);
        size_t const cbFree = Ops.pfnFreeSize(hHeap);

        /* Requests that can never be met. */
        EXPECT_EQ(Ops.pfnAlloc(hHeap, 8192, 0), nullptr) << Ops.pszName;
        // Rounding the largest size_t up would wrap to a tiny number, so the size has to be
        // checked before it is used.
        EXPECT_EQ(Ops.pfnAlloc(hHeap, ~(size_t)0, 0), nullptr) << Ops.pszName;
        // 48 is not a power of two.
        EXPECT_EQ(Ops.pfnAlloc(hHeap, 64, 48), nullptr) << Ops.pszName;
        EXPECT_EQ(Ops.pfnAlloc(hHeap, 64, (size_t)1 << 40), nullptr) << Ops.pszName;
        EXPECT_EQ(Ops.pfnAlloc(nullptr, 64, 0), nullptr) << Ops.pszName;
        EXPECT_EQ(Ops.pfnAlloc(Mem.get() + 4096, 64, 0), nullptr) << Ops.pszName; /* no magic */

        /* Pointers that are no blocks: sizes are 0, frees do nothing. */
        void *const apvBad[] = { nullptr, reinterpret_cast<void *>(64), static_cast<uint8_t *>(pv) + 1,
                                 static_cast<uint8_t *>(pv) + Ops.cbGranule, Mem.get() + 4096 + 64 };
        for (void *pvBad : apvBad)
        {
            // Stands for null, a low address, a misaligned pointer, one inside a block and one
            // past the heap. The unchanged free size after each call proves that the free was
            // ignored.
            EXPECT_EQ(Ops.pfnSize(hHeap, pvBad), 0u) << Ops.pszName;
            Ops.pfnFree(hHeap, pvBad);
            EXPECT_EQ(Ops.pfnFreeSize(hHeap), cbFree) << Ops.pszName;
        }

        /* A second free of the same block changes nothing. */
        Ops.pfnFree(hHeap, pv);
        EXPECT_EQ(Ops.pfnFreeSize(hHeap), Ops.cbInitialFree) << Ops.pszName;
        // By now the block has merged with the free space behind it. Counting it again would push
        // the free size above the initial one.
        Ops.pfnFree(hHeap, pv);
        EXPECT_EQ(Ops.pfnFreeSize(hHeap), Ops.cbInitialFree) << Ops.pszName;
        EXPECT_EQ(checkDump(Ops, hHeap), 1u) << Ops.pszName;
    }
}

TEST(Heap, AllocZAndRounding)
{
    // Requested size, then the expected block size in each heap: 33 becomes 64 with 32-byte units
    // and 48 with 16-byte ones. Zero bytes still get a full unit.
    static const struct { size_t cb; size_t cbSimple; size_t cbOffset; } s_aCases[] =
    {
        { 0, 32, 16 }, { 1, 32, 16 }, { 16, 32, 16 }, { 17, 32, 32 }, { 32, 32, 32 }, { 33, 64, 48 }, { 100, 128, 112 },
    };
    for (const HEAPOPS &Ops : g_aHeaps)
        for (const auto &Case : s_aCases)
        {
            HeapMemory Mem(4096);
            // Filled before Init, so any zero found later was written by the heap and not left
            // over from new memory.
            std::memset(Mem.get(), 0xaa, Mem.size());
            void *hHeap;
            ASSERT_EQ(Ops.pfnInit(&hHeap, Mem.get(), 4096), VINF_SUCCESS);
            uint8_t *pb = static_cast<uint8_t *>(Ops.pfnAllocZ(hHeap, Case.cb, 0));
            ASSERT_NE(pb, nullptr);
            size_t const cbExpect = Ops.cbGranule == 32 ? Case.cbSimple : Case.cbOffset;
            EXPECT_EQ(Ops.pfnSize(hHeap, pb), cbExpect) << Ops.pszName << " " << Case.cb;
            // Checks up to the rounded size, since pfnSize tells the caller that all of it is
            // usable.
            for (size_t i = 0; i < cbExpect; i++)
                ASSERT_EQ(pb[i], 0) << Ops.pszName << " " << Case.cb << " @" << i;
        }
}

TEST(Heap, RandomWorkload)
{
    for (const HEAPOPS &Ops : g_aHeaps)
    {
        // The 8 additional bytes let the heap start off a 32-byte boundary and still have 65536
        // bytes.
        HeapMemory Mem(65536 + 8);
        void *hHeap;
        ASSERT_EQ(Ops.pfnInit(&hHeap, Mem.get() + 8, 65536), VINF_SUCCESS);
        // Measured, because cbInitialFree in the table holds for a 4096-byte heap.
        size_t const cbInitialFree = Ops.pfnFreeSize(hHeap);

        struct Allocation { uint8_t *pb; size_t cb; uint8_t bFill; };
        std::vector<Allocation> aAllocs;
        // The fixed seed repeats the same sequence, so a failure can be reproduced by its round
        // number.
        std::mt19937 Rng(42);
        static const size_t s_acbAlign[] = { 0, 16, 32, 64, 128, 256, 1024 };
        for (unsigned iRound = 0; iRound < 3000; iRound++)
        {
            // About two allocations for each free, so the heap fills up and the case without space
            // is reached as well.
            if (aAllocs.empty() || Rng() % 3 != 0)
            {
                size_t const cb      = Rng() % 700;
                size_t const cbAlign = s_acbAlign[Rng() % RT_ELEMENTS(s_acbAlign)];
                uint8_t *pb = static_cast<uint8_t *>(Ops.pfnAlloc(hHeap, cb, cbAlign));
                // Refusal is a normal outcome here. The round ends at once, without the periodic
                // dump check.
                if (!pb)
                    continue;
                // Requests of 0 or 16 still get the heap's own unit, 32 bytes in the simple heap.
                size_t const cbAlignEff = cbAlign > Ops.cbGranule ? cbAlign : Ops.cbGranule;
                ASSERT_EQ((uintptr_t)pb & (cbAlignEff - 1), 0u) << Ops.pszName;
                ASSERT_GE(Ops.pfnSize(hHeap, pb), cb) << Ops.pszName;
                uint8_t const bFill = (uint8_t)Rng();
                // A random fill per block: if two blocks overlapped, the later one would overwrite
                // the earlier one's bytes, which the loop before the free detects.
                std::memset(pb, bFill, cb);
                aAllocs.push_back({ pb, cb, bFill });
            }
            else
            {
                size_t const i = Rng() % aAllocs.size();
                for (size_t off = 0; off < aAllocs[i].cb; off++)
                    ASSERT_EQ(aAllocs[i].pb[off], aAllocs[i].bFill) << Ops.pszName << " round " << iRound;
                Ops.pfnFree(hHeap, aAllocs[i].pb);
                aAllocs.erase(aAllocs.begin() + (ptrdiff_t)i);
            }
            if (iRound % 250 == 0)
                checkDump(Ops, hHeap);
        }
        checkDump(Ops, hHeap);
        for (const Allocation &Alloc : aAllocs)
            Ops.pfnFree(hHeap, Alloc.pb);
        /* Aligned allocations may leave fillers or small front blocks, but
           nothing is lost: everything free again forms few blocks. */
        checkDump(Ops, hHeap);
        // Not equality, because a filler of the simple heap stays in use after its aligned block
        // is freed.
        EXPECT_LE(Ops.pfnFreeSize(hHeap), cbInitialFree) << Ops.pszName;
        // One request for nearly everything. It succeeds only if a single free block holds all but
        // 4096 bytes and two granules, so it limits how much the workload may leave scattered.
        void *pvAll = Ops.pfnAlloc(hHeap, Ops.pfnFreeSize(hHeap) - 2 * Ops.cbGranule - 4096, 0);
        EXPECT_NE(pvAll, nullptr) << Ops.pszName;
    }
}

TEST(Heap, SimpleRelocate)
{
    HeapMemory Old(8192), New(8192);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, Old.get(), 8192), VINF_SUCCESS);
    void *apv[6];
    for (size_t i = 0; i < RT_ELEMENTS(apv); i++)
    {
        // Sizes run from 100 to 350 bytes. Block 3 asks for 512-byte alignment, which leaves a gap
        // in front of it that must survive the move too.
        apv[i] = RTHeapSimpleAlloc(hHeap, 100 + i * 50, i == 3 ? 512 : 0);
        ASSERT_NE(apv[i], nullptr);
        std::memset(apv[i], (int)i, 100);
    }
    // Freeing blocks 1 and 4, which have used neighbours, gives the free list several entries
    // whose links need adjusting.
    RTHeapSimpleFree(hHeap, apv[1]);
    RTHeapSimpleFree(hHeap, apv[4]);
    size_t const cbFree = RTHeapSimpleGetFreeSize(hHeap);

    std::memcpy(New.get(), Old.get(), 8192);
    // Wipes the old copy, so a link that was not adjusted leads to 0xdd bytes and not to data that
    // still looks right.
    std::memset(Old.get(), 0xdd, 8192);
    // Unsigned arithmetic: if the new memory lies lower, the difference wraps, and adding it wraps
    // back to the right address.
    uintptr_t const offDelta = (uintptr_t)New.get() - (uintptr_t)Old.get();
    RTHEAPSIMPLE hMoved = reinterpret_cast<RTHEAPSIMPLE>(reinterpret_cast<uint8_t *>(hHeap) + offDelta);

    // A distance that does not match the move is refused, and before any link changes, as the
    // correct call below still has to work.
    EXPECT_EQ(RTHeapSimpleRelocate(hMoved, offDelta + 32), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapSimpleRelocate(nullptr, offDelta), VERR_INVALID_HANDLE);
    // The old place holds 0xdd now and is no longer recognised as a heap.
    EXPECT_EQ(RTHeapSimpleRelocate(reinterpret_cast<RTHEAPSIMPLE>(Old.get()), offDelta), VERR_INVALID_HANDLE);
    ASSERT_EQ(RTHeapSimpleRelocate(hMoved, offDelta), VINF_SUCCESS);
    EXPECT_EQ(RTHeapSimpleRelocate(hMoved, 0), VINF_SUCCESS); /* in place now */
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hMoved), cbFree);
    /* No link in the dump points into the old memory any more. */
    std::string const strDump = dumpSimple(hMoved);
    // Visits every number with a 0x prefix. Sizes and flags are caught as well, but they do not
    // fall into the old address range.
    for (size_t off = strDump.find("0x"); off != std::string::npos; off = strDump.find("0x", off + 2))
    {
        uintptr_t const uAddr = std::strtoull(strDump.c_str() + off, nullptr, 16);
        EXPECT_FALSE(uAddr >= (uintptr_t)Old.get() && uAddr < (uintptr_t)Old.get() + 8192) << strDump;
    }

    for (size_t i : { 0, 2, 3, 5 })
    {
        // The old pointer is not followed, just shifted by the same distance as the heap.
        uint8_t *pb = static_cast<uint8_t *>(apv[i]) + offDelta;
        // The last of the 100 bytes filled before the move.
        EXPECT_EQ(pb[99], (uint8_t)i);
        EXPECT_GE(RTHeapSimpleSize(hMoved, pb), 100 + i * 50);
        RTHeapSimpleFree(hMoved, pb);
    }
    // A single free block also means that the gap in front of block 3 belonged to a neighbour and
    // came back with it, not to a filler that stays in use.
    EXPECT_EQ(checkDump(g_aHeaps[0], hMoved), 1u);
    void *pv = RTHeapSimpleAlloc(hMoved, 1000, 0);
    ASSERT_NE(pv, nullptr);
    EXPECT_GE((uintptr_t)pv, (uintptr_t)New.get());
    EXPECT_LT((uintptr_t)pv, (uintptr_t)New.get() + 8192);
}

TEST(Heap, OffsetHeapWorksAfterMoving)
{
    HeapMemory Old(8192), New(8192);
    RTHEAPOFFSET hHeap;
    ASSERT_EQ(RTHeapOffsetInit(&hHeap, Old.get(), 8192), VINF_SUCCESS);
    void *pv1 = RTHeapOffsetAlloc(hHeap, 200, 0);
    // The alignment leaves a free piece between the two blocks, so the copied heap has more than
    // one free block to keep track of.
    void *pv2 = RTHeapOffsetAlloc(hHeap, 300, 128);
    ASSERT_TRUE(pv1 && pv2);
    std::memcpy(New.get(), Old.get(), 8192);
    std::memset(Old.get(), 0xdd, 8192);

    uintptr_t const offDelta = (uintptr_t)New.get() - (uintptr_t)Old.get();
    // No relocation call follows: links are offsets from the heap's start, so the copy is usable
    // as it stands.
    RTHEAPOFFSET hMoved = reinterpret_cast<RTHEAPOFFSET>(reinterpret_cast<uint8_t *>(hHeap) + offDelta);
    void *pv2Moved = static_cast<uint8_t *>(pv2) + offDelta;
    // 300 rounded up to a multiple of 16.
    EXPECT_EQ(RTHeapOffsetSize(hMoved, pv2Moved), 304u);
    RTHeapOffsetFree(hMoved, pv2Moved);
    RTHeapOffsetFree(hMoved, static_cast<uint8_t *>(pv1) + offDelta);
    EXPECT_EQ(checkDump(g_aHeaps[1], hMoved), 1u);
    // Everything but the 32-byte anchor and one 16-byte header, as in a new heap of this size.
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hMoved), 8192u - 48);
}
