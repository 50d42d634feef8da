/*
 * The simple heap inside caller memory (RTHeapSimple): pointer-linked blocks
 * with 32-byte headers and 32-byte granules behind a 64-byte anchor.
 *
 * The list algorithm is the one of heap-template.h; this file holds the
 * record layout, the way a free block is moved up to an aligned address
 * (its header slides forward and the gap goes to the block in front, or to
 * a used filler block when there is none), initialisation, the dump and the
 * relocation after the caller moved the memory.
 */
#include "heap-template.h"

#include <nelk/heap.h>
#include <nelk/err.h>

/** The anchor's magic. */
#define RTHEAPSIMPLE_MAGIC      ((uintptr_t)0x19590105)
/** Anchor plus the first block's header: what a fresh heap cannot hand out. */
#define RTHEAPSIMPLE_OVERHEAD   96

struct RTHEAPSIMPLEFREE;

/** The header in front of every block. */
struct RTHEAPSIMPLEBLOCK
{
    RTHEAPSIMPLEBLOCK           *pNext;     /**< Next block in address order. */
    RTHEAPSIMPLEBLOCK           *pPrev;     /**< Previous block in address order. */
    struct RTHEAPSIMPLEINTERNAL *pHeap;     /**< The anchor. */
    uintptr_t                    fFlags;    /**< RTHEAP_BLOCK_MAGIC, bit 0 while free. */
};
static_assert(sizeof(RTHEAPSIMPLEBLOCK) == 32, "block header layout");

/** A free block: the header followed by the free-list links and the data size. */
struct RTHEAPSIMPLEFREE
{
    RTHEAPSIMPLEBLOCK   Core;
    RTHEAPSIMPLEFREE   *pNext;  /**< Next free block in address order. */
    RTHEAPSIMPLEFREE   *pPrev;  /**< Previous free block in address order. */
    size_t              cb;     /**< Data size. */
};

/** The anchor at the start of the heap. */
struct RTHEAPSIMPLEINTERNAL
{
    uintptr_t           uMagic;
    size_t              cbHeap;         /**< Usable size from the anchor on. */
    void               *pvEnd;          /**< Anchor + cbHeap. */
    size_t              cbFree;         /**< Sum of the free blocks' data sizes. */
    RTHEAPSIMPLEFREE   *pFreeHead;
    RTHEAPSIMPLEFREE   *pFreeTail;
    uintptr_t           auAlignment[2]; /**< All ones. */
};
static_assert(sizeof(RTHEAPSIMPLEINTERNAL) == 64, "anchor layout");

/** Pointer links: every accessor is the field itself. */
struct RTHeapSimpleTraits
{
    using Anchor = RTHEAPSIMPLEINTERNAL;
    using Block  = RTHEAPSIMPLEBLOCK;
    using Free   = RTHEAPSIMPLEFREE;
    static constexpr size_t s_cbGranule = 32;
    static constexpr size_t s_cbMinFree = 64;

    static bool    isValidHeap(Anchor *pHeap)
    {
        return RT_VALID_ALIGNED_PTR(pHeap, 32) && pHeap->uMagic == RTHEAPSIMPLE_MAGIC;
    }
    static Anchor *heapOf(Block *pBlock)                        { return pBlock->pHeap; }
    static void    setHeapOf(Anchor *pHeap, Block *pBlock)      { pBlock->pHeap = pHeap; }
    static Block  *next(Anchor *, Block *pBlock)                { return pBlock->pNext; }
    static Block  *prev(Anchor *, Block *pBlock)                { return pBlock->pPrev; }
    static void    setNext(Anchor *, Block *pBlock, Block *p)   { pBlock->pNext = p; }
    static void    setPrev(Anchor *, Block *pBlock, Block *p)   { pBlock->pPrev = p; }
    static Free   *nextFree(Anchor *, Free *pFree)              { return pFree->pNext; }
    static Free   *prevFree(Anchor *, Free *pFree)              { return pFree->pPrev; }
    static void    setNextFree(Anchor *, Free *pFree, Free *p)  { pFree->pNext = p; }
    static void    setPrevFree(Anchor *, Free *pFree, Free *p)  { pFree->pPrev = p; }
    static Free   *freeHead(Anchor *pHeap)                      { return pHeap->pFreeHead; }
    static Free   *freeTail(Anchor *pHeap)                      { return pHeap->pFreeTail; }
    static void    setFreeHead(Anchor *pHeap, Free *p)          { pHeap->pFreeHead = p; }
    static void    setFreeTail(Anchor *pHeap, Free *p)          { pHeap->pFreeTail = p; }
    static size_t  cbFree(Anchor *pHeap)                        { return pHeap->cbFree; }
    static void    setCbFree(Anchor *pHeap, size_t cb)          { pHeap->cbFree = cb; }
    static uint8_t *end(Anchor *pHeap)                          { return static_cast<uint8_t *>(pHeap->pvEnd); }
    static Block  *first(Anchor *pHeap)                         { return reinterpret_cast<Block *>(pHeap + 1); }

    static Free   *AlignBlock(Anchor *pHeap, Free *pFree, size_t cb, size_t cbAlignment);
};

using RTHeapSimpleList = RTHeapList<RTHeapSimpleTraits>;

/**
 * Slides a free block's header forward to the next aligned data address.
 * The gap goes to the block in front; the heap's first block has none, so a
 * used filler block is written at the first-block position to own the gap.
 */
RTHEAPSIMPLEFREE *RTHeapSimpleTraits::AlignBlock(Anchor *pHeap, Free *pFree, size_t cb, size_t cbAlignment)
{
    uintptr_t const uData = (uintptr_t)RTHeapSimpleList::dataOf(&pFree->Core);
    size_t const    cbGap = cbAlignment - (uData & (cbAlignment - 1));
    if (pFree->cb < cbGap || pFree->cb - cbGap < cb)
        return nullptr;

    Free const Saved = *pFree;
    Free *pMoved = reinterpret_cast<Free *>(reinterpret_cast<uint8_t *>(pFree) + cbGap);
    *pMoved = Saved;
    if (!Saved.Core.pPrev)
    {
        Block *pFiller = reinterpret_cast<Block *>(pFree);
        pFiller->pNext  = &pMoved->Core;
        pFiller->pPrev  = nullptr;
        pFiller->pHeap  = pHeap;
        pFiller->fFlags = RTHEAP_BLOCK_MAGIC;
        pMoved->Core.pPrev = pFiller;
    }
    RTHeapSimpleList::relinkNeighbours(pHeap, pMoved);
    pHeap->cbFree -= cbGap;
    pMoved->cb    -= cbGap;
    return pMoved;
}


RTDECL(int) RTHeapSimpleInit(PRTHEAPSIMPLE phHeap, void *pvMemory, size_t cbMemory) RT_NOEXCEPT
{
    if (cbMemory < 4096)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvMemory) || !RT_VALID_PTR(phHeap))
        return VERR_INVALID_POINTER;
    uintptr_t const uMemory = (uintptr_t)pvMemory;
    if (uMemory + (cbMemory - 1) < uMemory)
        return VERR_INVALID_PARAMETER;

    uintptr_t const uStart = RT_ALIGN_Z(uMemory, 32);
    size_t const    cbHeap = (cbMemory - (uStart - uMemory)) & ~(size_t)31;

    RTHEAPSIMPLEINTERNAL *pHeap = reinterpret_cast<RTHEAPSIMPLEINTERNAL *>(uStart);
    RTHEAPSIMPLEFREE     *pFree = reinterpret_cast<RTHEAPSIMPLEFREE *>(RTHeapSimpleTraits::first(pHeap));
    pHeap->uMagic         = RTHEAPSIMPLE_MAGIC;
    pHeap->cbHeap         = cbHeap;
    pHeap->pvEnd          = reinterpret_cast<uint8_t *>(pHeap) + cbHeap;
    pHeap->cbFree         = cbHeap - RTHEAPSIMPLE_OVERHEAD;
    pHeap->pFreeHead      = pFree;
    pHeap->pFreeTail      = pFree;
    pHeap->auAlignment[0] = ~(uintptr_t)0;
    pHeap->auAlignment[1] = ~(uintptr_t)0;
    RTHeapSimpleList::initFreeBlock(pHeap, pFree);
    pFree->cb = cbHeap - RTHEAPSIMPLE_OVERHEAD;

    *phHeap = pHeap;
    return VINF_SUCCESS;
}

RTDECL(void *) RTHeapSimpleAlloc(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT
{
    return RTHeapSimpleList::allocEx(hHeap, cb, cbAlignment, false /*fZero*/);
}

RTDECL(void *) RTHeapSimpleAllocZ(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT
{
    return RTHeapSimpleList::allocEx(hHeap, cb, cbAlignment, true /*fZero*/);
}

RTDECL(void) RTHeapSimpleFree(RTHEAPSIMPLE hHeap, void *pv) RT_NOEXCEPT
{
    RT_NOREF(hHeap);
    RTHeapSimpleList::freeUser(pv);
}

RTDECL(size_t) RTHeapSimpleSize(RTHEAPSIMPLE hHeap, void *pv) RT_NOEXCEPT
{
    RT_NOREF(hHeap);
    return RTHeapSimpleList::sizeUser(pv);
}

RTDECL(size_t) RTHeapSimpleGetHeapSize(RTHEAPSIMPLE hHeap) RT_NOEXCEPT
{
    return RTHeapSimpleTraits::isValidHeap(hHeap) ? hHeap->cbHeap : 0;
}

RTDECL(size_t) RTHeapSimpleGetFreeSize(RTHEAPSIMPLE hHeap) RT_NOEXCEPT
{
    return RTHeapSimpleTraits::isValidHeap(hHeap) ? hHeap->cbFree : 0;
}

RTDECL(void) RTHeapSimpleDump(RTHEAPSIMPLE hHeap, PFNRTHEAPSIMPLEPRINTF pfnPrintf) RT_NOEXCEPT
{
    if (!RTHeapSimpleTraits::isValidHeap(hHeap) || !RT_VALID_PTR(pfnPrintf))
        return;
    pfnPrintf("**** Dumping Heap %p - cbHeap=%zx cbFree=%zx ****\n", (void *)hHeap, hHeap->cbHeap, hHeap->cbFree);

    RTHEAPSIMPLEBLOCK *pFirst  = RTHeapSimpleTraits::first(hHeap);
    size_t             cLeft   = hHeap->cbHeap / 32; /* more blocks than this means a broken list */
    for (RTHEAPSIMPLEBLOCK *pBlock = pFirst; pBlock && cLeft > 0; pBlock = pBlock->pNext, cLeft--)
    {
        unsigned const off    = (unsigned)((uint8_t *)pBlock - (uint8_t *)pFirst);
        unsigned const cbData = (unsigned)RTHeapSimpleList::dataSize(hHeap, pBlock);
        if (RTHeapSimpleList::isFree(pBlock))
        {
            RTHEAPSIMPLEFREE *pFree = RTHeapSimpleList::asFree(pBlock);
            pfnPrintf("%p  %06x FREE pNext=%p pPrev=%p fFlags=%#x cb=%#06x : cb=%#06x pNext=%p pPrev=%p\n",
                      (void *)pBlock, off, (void *)pBlock->pNext, (void *)pBlock->pPrev, (unsigned)pBlock->fFlags, cbData,
                      (unsigned)pFree->cb, (void *)pFree->pNext, (void *)pFree->pPrev);
        }
        else
            pfnPrintf("%p  %06x USED pNext=%p pPrev=%p fFlags=%#x cb=%#06x\n",
                      (void *)pBlock, off, (void *)pBlock->pNext, (void *)pBlock->pPrev, (unsigned)pBlock->fFlags, cbData);
    }
    pfnPrintf("**** Done dumping Heap %p ****\n", (void *)hHeap);
}

/** Adds a delta to a non-NULL pointer. */
template<typename T>
static inline void rtHeapSimpleRelocatePtr(T **pp, uintptr_t offDelta)
{
    if (*pp)
        *pp = reinterpret_cast<T *>((uintptr_t)*pp + offDelta);
}

RTDECL(int) RTHeapSimpleRelocate(RTHEAPSIMPLE hHeap, uintptr_t offDelta) RT_NOEXCEPT
{
    if (!RTHeapSimpleTraits::isValidHeap(hHeap))
        return VERR_INVALID_HANDLE;
    uintptr_t const uOldStart = (uintptr_t)hHeap->pvEnd - hHeap->cbHeap;
    if ((uintptr_t)hHeap - uOldStart != offDelta)
        return VERR_INVALID_PARAMETER;

    rtHeapSimpleRelocatePtr(&hHeap->pvEnd, offDelta);
    rtHeapSimpleRelocatePtr(&hHeap->pFreeHead, offDelta);
    rtHeapSimpleRelocatePtr(&hHeap->pFreeTail, offDelta);
    uint8_t * const pbEnd = RTHeapSimpleTraits::end(hHeap);
    for (RTHEAPSIMPLEBLOCK *pBlock = RTHeapSimpleTraits::first(hHeap);
         pBlock && (uint8_t *)pBlock < pbEnd;
         pBlock = pBlock->pNext)
    {
        rtHeapSimpleRelocatePtr(&pBlock->pNext, offDelta);
        rtHeapSimpleRelocatePtr(&pBlock->pPrev, offDelta);
        rtHeapSimpleRelocatePtr(&pBlock->pHeap, offDelta);
        if (RTHeapSimpleList::isFree(pBlock))
        {
            RTHEAPSIMPLEFREE *pFree = RTHeapSimpleList::asFree(pBlock);
            rtHeapSimpleRelocatePtr(&pFree->pNext, offDelta);
            rtHeapSimpleRelocatePtr(&pFree->pPrev, offDelta);
        }
    }
    return VINF_SUCCESS;
}
