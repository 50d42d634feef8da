/*
 * The offset heap inside caller memory (RTHeapOffset): blocks linked by
 * unsigned 32-bit offsets from the anchor (0 meaning none), 16-byte headers
 * and 16-byte granules behind a 32-byte anchor.  Since no absolute address
 * is stored, the heap works wherever its memory is mapped.
 *
 * The list algorithm is the one of heap-template.h; this file holds the
 * record layout, the offset links, the way an aligned address is reached
 * (a small free block is split off in front, so nothing moves),
 * initialisation and the dump.
 */
#include "heap-template.h"

#include <nelk/heap.h>
#include <nelk/err.h>

/** The anchor's magic. */
#define RTHEAPOFFSET_MAGIC      UINT32_C(0x19591031)
/** Anchor plus the first block's header: what a fresh heap cannot hand out. */
#define RTHEAPOFFSET_OVERHEAD   48

/** The header in front of every block. */
struct RTHEAPOFFSETBLOCK
{
    uint32_t    offNext;    /**< Next block in address order. */
    uint32_t    offPrev;    /**< Previous block in address order. */
    uint32_t    offSelf;    /**< This block's own offset: leads back to the anchor. */
    uint32_t    fFlags;     /**< RTHEAP_BLOCK_MAGIC, bit 0 while free. */
};
static_assert(sizeof(RTHEAPOFFSETBLOCK) == 16, "block header layout");

/** A free block: the header followed by the free-list links and the data size. */
struct RTHEAPOFFSETFREE
{
    RTHEAPOFFSETBLOCK   Core;
    uint32_t            offNext;    /**< Next free block in address order. */
    uint32_t            offPrev;    /**< Previous free block in address order. */
    uint32_t            cb;         /**< Data size. */
    uint32_t            u32Alignment;
};
static_assert(sizeof(RTHEAPOFFSETFREE) == 32, "free block layout");

/** The anchor at the start of the heap. */
struct RTHEAPOFFSETINTERNAL
{
    uint32_t    u32Magic;
    uint32_t    cbHeap;             /**< Usable size from the anchor on. */
    uint32_t    cbFree;             /**< Sum of the free blocks' data sizes. */
    uint32_t    offFreeHead;
    uint32_t    offFreeTail;
    uint32_t    au32Alignment[3];   /**< All ones. */
};
static_assert(sizeof(RTHEAPOFFSETINTERNAL) == 32, "anchor layout");

/** Offset links, converted to and from pointers at every access. */
struct RTHeapOffsetTraits
{
    using Anchor = RTHEAPOFFSETINTERNAL;
    using Block  = RTHEAPOFFSETBLOCK;
    using Free   = RTHEAPOFFSETFREE;
    static constexpr size_t s_cbGranule = 16;
    static constexpr size_t s_cbMinFree = 32;

    template<typename T>
    static T *toPtr(Anchor *pHeap, uint32_t off)
    {
        return off ? reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(pHeap) + off) : nullptr;
    }
    static uint32_t toOff(Anchor *pHeap, const void *pv)
    {
        return pv ? (uint32_t)(static_cast<const uint8_t *>(pv) - reinterpret_cast<const uint8_t *>(pHeap)) : 0;
    }

    static bool    isValidHeap(Anchor *pHeap)
    {
        return RT_VALID_ALIGNED_PTR(pHeap, 32) && pHeap->u32Magic == RTHEAPOFFSET_MAGIC;
    }
    static Anchor *heapOf(Block *pBlock)
    {
        return reinterpret_cast<Anchor *>(reinterpret_cast<uint8_t *>(pBlock) - pBlock->offSelf);
    }
    static void    setHeapOf(Anchor *pHeap, Block *pBlock)          { pBlock->offSelf = toOff(pHeap, pBlock); }
    static Block  *next(Anchor *pHeap, Block *pBlock)               { return toPtr<Block>(pHeap, pBlock->offNext); }
    static Block  *prev(Anchor *pHeap, Block *pBlock)               { return toPtr<Block>(pHeap, pBlock->offPrev); }
    static void    setNext(Anchor *pHeap, Block *pBlock, Block *p)  { pBlock->offNext = toOff(pHeap, p); }
    static void    setPrev(Anchor *pHeap, Block *pBlock, Block *p)  { pBlock->offPrev = toOff(pHeap, p); }
    static Free   *nextFree(Anchor *pHeap, Free *pFree)             { return toPtr<Free>(pHeap, pFree->offNext); }
    static Free   *prevFree(Anchor *pHeap, Free *pFree)             { return toPtr<Free>(pHeap, pFree->offPrev); }
    static void    setNextFree(Anchor *pHeap, Free *pFree, Free *p) { pFree->offNext = toOff(pHeap, p); }
    static void    setPrevFree(Anchor *pHeap, Free *pFree, Free *p) { pFree->offPrev = toOff(pHeap, p); }
    static Free   *freeHead(Anchor *pHeap)                          { return toPtr<Free>(pHeap, pHeap->offFreeHead); }
    static Free   *freeTail(Anchor *pHeap)                          { return toPtr<Free>(pHeap, pHeap->offFreeTail); }
    static void    setFreeHead(Anchor *pHeap, Free *p)              { pHeap->offFreeHead = toOff(pHeap, p); }
    static void    setFreeTail(Anchor *pHeap, Free *p)              { pHeap->offFreeTail = toOff(pHeap, p); }
    static size_t  cbFree(Anchor *pHeap)                            { return pHeap->cbFree; }
    static void    setCbFree(Anchor *pHeap, size_t cb)              { pHeap->cbFree = (uint32_t)cb; }
    static uint8_t *end(Anchor *pHeap)                              { return reinterpret_cast<uint8_t *>(pHeap) + pHeap->cbHeap; }
    static Block  *first(Anchor *pHeap)                             { return reinterpret_cast<Block *>(pHeap + 1); }

    static Free   *AlignBlock(Anchor *pHeap, Free *pFree, size_t cb, size_t cbAlignment);
};

using RTHeapOffsetList = RTHeapList<RTHeapOffsetTraits>;

/**
 * Splits a free block so that the part behind has an aligned data address:
 * a new free block starts 32 + gap bytes into the old one, which stays free
 * with the first 16 + gap data bytes.  Returns the new block.
 */
RTHEAPOFFSETFREE *RTHeapOffsetTraits::AlignBlock(Anchor *pHeap, Free *pFree, size_t cb, size_t cbAlignment)
{
    uintptr_t const uNewData = (uintptr_t)pFree + 32 + sizeof(Block);
    size_t const    cbGap    = (cbAlignment - (uNewData & (cbAlignment - 1))) & (cbAlignment - 1);
    if (pFree->cb < 32 || pFree->cb - 32 < cbGap || pFree->cb - 32 - cbGap < cb)
        return nullptr;

    Free  *pNew  = reinterpret_cast<Free *>(reinterpret_cast<uint8_t *>(pFree) + 32 + cbGap);
    Block *pNext = next(pHeap, &pFree->Core);
    RTHeapOffsetList::initFreeBlock(pHeap, pNew);
    setNext(pHeap, &pNew->Core, pNext);
    setPrev(pHeap, &pNew->Core, &pFree->Core);
    setNextFree(pHeap, pNew, nextFree(pHeap, pFree));
    setPrevFree(pHeap, pNew, pFree);
    RTHeapOffsetList::relinkNeighbours(pHeap, pNew);
    pNew->cb  = pFree->cb - 32 - (uint32_t)cbGap;
    pFree->cb = 16 + (uint32_t)cbGap;
    pHeap->cbFree -= 16;
    return pNew;
}


RTDECL(int) RTHeapOffsetInit(PRTHEAPOFFSET phHeap, void *pvMemory, size_t cbMemory) RT_NOEXCEPT
{
    if (cbMemory < 4096 || cbMemory >= UINT32_C(0xffffffff))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvMemory) || !RT_VALID_PTR(phHeap))
        return VERR_INVALID_POINTER;
    uintptr_t const uMemory = (uintptr_t)pvMemory;
    if (uMemory + (cbMemory - 1) < uMemory)
        return VERR_INVALID_PARAMETER;

    uintptr_t const uStart = RT_ALIGN_Z(uMemory, 32);
    uint32_t const  cbHeap = (uint32_t)((cbMemory - (uStart - uMemory)) & ~(size_t)15);

    RTHEAPOFFSETINTERNAL *pHeap = reinterpret_cast<RTHEAPOFFSETINTERNAL *>(uStart);
    RTHEAPOFFSETFREE     *pFree = reinterpret_cast<RTHEAPOFFSETFREE *>(RTHeapOffsetTraits::first(pHeap));
    pHeap->u32Magic    = RTHEAPOFFSET_MAGIC;
    pHeap->cbHeap      = cbHeap;
    pHeap->cbFree      = cbHeap - RTHEAPOFFSET_OVERHEAD;
    pHeap->offFreeHead = RTHeapOffsetTraits::toOff(pHeap, pFree);
    pHeap->offFreeTail = pHeap->offFreeHead;
    for (uint32_t &u32 : pHeap->au32Alignment)
        u32 = UINT32_MAX;
    RTHeapOffsetList::initFreeBlock(pHeap, pFree);
    pFree->cb = cbHeap - RTHEAPOFFSET_OVERHEAD;

    *phHeap = pHeap;
    return VINF_SUCCESS;
}

RTDECL(void *) RTHeapOffsetAlloc(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT
{
    return RTHeapOffsetList::allocEx(hHeap, cb, cbAlignment, false /*fZero*/);
}

RTDECL(void *) RTHeapOffsetAllocZ(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT
{
    return RTHeapOffsetList::allocEx(hHeap, cb, cbAlignment, true /*fZero*/);
}

RTDECL(void) RTHeapOffsetFree(RTHEAPOFFSET hHeap, void *pv) RT_NOEXCEPT
{
    RT_NOREF(hHeap);
    RTHeapOffsetList::freeUser(pv);
}

RTDECL(size_t) RTHeapOffsetSize(RTHEAPOFFSET hHeap, void *pv) RT_NOEXCEPT
{
    RT_NOREF(hHeap);
    return RTHeapOffsetList::sizeUser(pv);
}

RTDECL(size_t) RTHeapOffsetGetHeapSize(RTHEAPOFFSET hHeap) RT_NOEXCEPT
{
    return RTHeapOffsetTraits::isValidHeap(hHeap) ? hHeap->cbHeap : 0;
}

RTDECL(size_t) RTHeapOffsetGetFreeSize(RTHEAPOFFSET hHeap) RT_NOEXCEPT
{
    return RTHeapOffsetTraits::isValidHeap(hHeap) ? hHeap->cbFree : 0;
}

RTDECL(void) RTHeapOffsetDump(RTHEAPOFFSET hHeap, PFNRTHEAPOFFSETPRINTF pfnPrintf) RT_NOEXCEPT
{
    if (!RTHeapOffsetTraits::isValidHeap(hHeap) || !RT_VALID_PTR(pfnPrintf))
        return;
    pfnPrintf("**** Dumping Heap %p - cbHeap=%x cbFree=%x ****\n", (void *)hHeap, hHeap->cbHeap, hHeap->cbFree);

    size_t cLeft = hHeap->cbHeap / 16; /* more blocks than this means a broken list */
    for (RTHEAPOFFSETBLOCK *pBlock = RTHeapOffsetTraits::first(hHeap); pBlock && cLeft > 0;
         pBlock = RTHeapOffsetTraits::next(hHeap, pBlock), cLeft--)
    {
        unsigned const cbData = (unsigned)RTHeapOffsetList::dataSize(hHeap, pBlock);
        if (RTHeapOffsetList::isFree(pBlock))
        {
            RTHEAPOFFSETFREE *pFree = RTHeapOffsetList::asFree(pBlock);
            pfnPrintf("%p  %06x FREE offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x : cb=%#06x offNext=%06x offPrev=%06x\n",
                      (void *)pBlock, pBlock->offSelf, pBlock->offNext, pBlock->offPrev, pBlock->fFlags, cbData,
                      pFree->cb, pFree->offNext, pFree->offPrev);
        }
        else
            pfnPrintf("%p  %06x USED offNext=%06x offPrev=%06x fFlags=%#x cb=%#06x\n",
                      (void *)pBlock, pBlock->offSelf, pBlock->offNext, pBlock->offPrev, pBlock->fFlags, cbData);
    }
    pfnPrintf("**** Done dumping Heap %p ****\n", (void *)hHeap);
}
