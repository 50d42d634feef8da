/*
 * The one first-fit list algorithm behind both heaps inside caller memory.
 *
 * RTHeapList<Traits> is instantiated by the simple heap (pointer links,
 * 32-byte granule) and by the offset heap (32-bit offset links, 16-byte
 * granule).  Both keep every block in one address-ordered list and the free
 * blocks in a second, address-ordered free list; a free block's header is
 * followed by its free-list links and its data size.  The traits give the
 * record types and read and write the links as plain pointers, so the
 * algorithm here never sees how a link is stored.  What truly differs stays
 * with each heap: the traits' AlignBlock (how a free block is made to start
 * at an aligned address), initialisation, the dump texts and relocation.
 *
 * The traits provide:
 *   Anchor, Block, Free                record types; a Free starts with its Block
 *   s_cbGranule, s_cbMinFree           allocation granule, smallest split-off block
 *   s_uMagic                           the anchor's magic
 *   heapOf(Block *)                    the anchor a block belongs to
 *   setHeapOf(Anchor *, Block *)       makes a new block lead to its anchor
 *   next/prev(Anchor *, Block *), setNext/setPrev(Anchor *, Block *, Block *)
 *   nextFree/prevFree(Anchor *, Free *), setNextFree/setPrevFree(Anchor *, Free *, Free *)
 *   freeHead/freeTail(Anchor *), setFreeHead/setFreeTail(Anchor *, Free *)
 *   cbFree(Anchor *), setCbFree(Anchor *, size_t), end(Anchor *), isValidHeap(Anchor *)
 *   AlignBlock(Anchor *, Free *, size_t cb, size_t cbAlignment) -> the aligned free
 *                                      block to carve from, or NULL when it does not fit
 */
#ifndef RT_COMMON_ALLOC_HEAP_TEMPLATE_H
#define RT_COMMON_ALLOC_HEAP_TEMPLATE_H

#include <nelk/heap.h>

#include <cstring>

/** The flags word of every block: this value, with bit 0 set while free. */
#define RTHEAP_BLOCK_MAGIC      UINT32_C(0xabcdef00)
#define RTHEAP_BLOCK_FREE       UINT32_C(0x00000001)
#define RTHEAP_BLOCK_MAGIC_MASK (~(uintptr_t)RTHEAP_BLOCK_FREE)

template<class a_Traits>
class RTHeapList
{
public:
    using Anchor = typename a_Traits::Anchor;
    using Block  = typename a_Traits::Block;
    using Free   = typename a_Traits::Free;
    static constexpr size_t s_cbHdr = sizeof(Block);

    static Free  *asFree(Block *pBlock)    { return reinterpret_cast<Free *>(pBlock); }
    static Block *asBlock(Free *pFree)     { return reinterpret_cast<Block *>(pFree); }
    static bool   isFree(const Block *p)   { return (p->fFlags & RTHEAP_BLOCK_FREE) != 0; }
    static void  *dataOf(Block *pBlock)    { return reinterpret_cast<uint8_t *>(pBlock) + s_cbHdr; }

    /** The data size of a block: up to the next block or the heap end. */
    static size_t dataSize(Anchor *pHeap, Block *pBlock)
    {
        Block         *pNext = a_Traits::next(pHeap, pBlock);
        uint8_t const *pbEnd = pNext ? reinterpret_cast<uint8_t *>(pNext) : a_Traits::end(pHeap);
        return (size_t)(pbEnd - reinterpret_cast<uint8_t *>(pBlock)) - s_cbHdr;
    }

    /**
     * The block behind a caller's pointer, or NULL when the pointer is no
     * block of an intact heap: implausible, misaligned, wrong flags word or
     * an anchor without its magic.
     */
    static Block *blockFromUser(void *pv)
    {
        if (!RT_VALID_PTR(pv) || ((uintptr_t)pv & (a_Traits::s_cbGranule - 1)) != 0)
            return nullptr;
        Block *pBlock = reinterpret_cast<Block *>(static_cast<uint8_t *>(pv) - s_cbHdr);
        if (!RT_VALID_PTR(pBlock) || (pBlock->fFlags & RTHEAP_BLOCK_MAGIC_MASK) != RTHEAP_BLOCK_MAGIC)
            return nullptr;
        if (!a_Traits::isValidHeap(a_Traits::heapOf(pBlock)))
            return nullptr;
        return pBlock;
    }

    /** Writes a fresh free block header (links cleared). */
    static void initFreeBlock(Anchor *pHeap, Free *pFree)
    {
        std::memset(static_cast<void *>(pFree), 0, sizeof(*pFree));
        Block *pBlock = asBlock(pFree);
        a_Traits::setHeapOf(pHeap, pBlock);
        pBlock->fFlags = RTHEAP_BLOCK_MAGIC | RTHEAP_BLOCK_FREE;
    }

    /** Takes a free block out of the free list. */
    static void unlinkFree(Anchor *pHeap, Free *pFree)
    {
        Free *pNextFree = a_Traits::nextFree(pHeap, pFree);
        Free *pPrevFree = a_Traits::prevFree(pHeap, pFree);
        if (pNextFree)
            a_Traits::setPrevFree(pHeap, pNextFree, pPrevFree);
        else
            a_Traits::setFreeTail(pHeap, pPrevFree);
        if (pPrevFree)
            a_Traits::setNextFree(pHeap, pPrevFree, pNextFree);
        else
            a_Traits::setFreeHead(pHeap, pNextFree);
    }

    /** Points the neighbours of @a pFree (both lists) at @a pNew, which has
     *  taken its place with the same links. */
    static void relinkNeighbours(Anchor *pHeap, Free *pNew)
    {
        Block *pBlock = asBlock(pNew);
        if (Block *pNext = a_Traits::next(pHeap, pBlock))
            a_Traits::setPrev(pHeap, pNext, pBlock);
        if (Block *pPrev = a_Traits::prev(pHeap, pBlock))
            a_Traits::setNext(pHeap, pPrev, pBlock);
        if (Free *pNextFree = a_Traits::nextFree(pHeap, pNew))
            a_Traits::setPrevFree(pHeap, pNextFree, pNew);
        else
            a_Traits::setFreeTail(pHeap, pNew);
        if (Free *pPrevFree = a_Traits::prevFree(pHeap, pNew))
            a_Traits::setNextFree(pHeap, pPrevFree, pNew);
        else
            a_Traits::setFreeHead(pHeap, pNew);
    }

    /** Allocates; cb and cbAlignment are already rounded and raised. */
    static void *alloc(Anchor *pHeap, size_t cb, size_t cbAlignment)
    {
        for (Free *pFree = a_Traits::freeHead(pHeap); pFree; pFree = a_Traits::nextFree(pHeap, pFree))
        {
            if (pFree->cb < cb)
                continue;
            if (((uintptr_t)dataOf(asBlock(pFree)) & (cbAlignment - 1)) != 0)
            {
                Free *pAligned = a_Traits::AlignBlock(pHeap, pFree, cb, cbAlignment);
                if (!pAligned)
                    continue;
                pFree = pAligned;
            }

            Block *pBlock = asBlock(pFree);
            if (pFree->cb < cb + a_Traits::s_cbMinFree)
            {
                /* Too small to leave a free block behind: hand it all out. */
                unlinkFree(pHeap, pFree);
                a_Traits::setCbFree(pHeap, a_Traits::cbFree(pHeap) - pFree->cb);
            }
            else
            {
                /* Split: the remainder takes the block's place in both lists. */
                Free *pRest = reinterpret_cast<Free *>(static_cast<uint8_t *>(dataOf(pBlock)) + cb);
                Free *pNextFree = a_Traits::nextFree(pHeap, pFree);
                Free *pPrevFree = a_Traits::prevFree(pHeap, pFree);
                Block *pNext = a_Traits::next(pHeap, pBlock);
                initFreeBlock(pHeap, pRest);
                Block *pRestBlock = asBlock(pRest);
                a_Traits::setNext(pHeap, pRestBlock, pNext);
                a_Traits::setPrev(pHeap, pRestBlock, pBlock);
                a_Traits::setNextFree(pHeap, pRest, pNextFree);
                a_Traits::setPrevFree(pHeap, pRest, pPrevFree);
                relinkNeighbours(pHeap, pRest);
                pRest->cb = (decltype(pRest->cb))dataSize(pHeap, pRestBlock);
                a_Traits::setCbFree(pHeap, a_Traits::cbFree(pHeap) - pFree->cb + pRest->cb);
            }
            pBlock->fFlags &= ~(decltype(pBlock->fFlags))RTHEAP_BLOCK_FREE;
            return dataOf(pBlock);
        }
        return nullptr;
    }

    /** Frees a block, merging it with free neighbours. */
    static void free(Anchor *pHeap, Block *pBlock)
    {
        /* The free neighbours: the first free block behind, and the free
           block in front of that one (or the tail when none is behind). */
        Free *pLeft  = nullptr;
        Free *pRight = nullptr;
        if (a_Traits::freeHead(pHeap))
        {
            Block *pWalk = a_Traits::next(pHeap, pBlock);
            while (pWalk && !isFree(pWalk))
                pWalk = a_Traits::next(pHeap, pWalk);
            pRight = pWalk ? asFree(pWalk) : nullptr;
            pLeft  = pRight ? a_Traits::prevFree(pHeap, pRight) : a_Traits::freeTail(pHeap);
        }
        if (pLeft == asFree(pBlock))
            return; /* already free */

        Free *pMerged;
        if (!pLeft)
        {
            pMerged = asFree(pBlock);
            pBlock->fFlags |= RTHEAP_BLOCK_FREE;
            a_Traits::setPrevFree(pHeap, pMerged, nullptr);
            a_Traits::setNextFree(pHeap, pMerged, pRight);
            if (pRight)
                a_Traits::setPrevFree(pHeap, pRight, pMerged);
            else
                a_Traits::setFreeTail(pHeap, pMerged);
            a_Traits::setFreeHead(pHeap, pMerged);
        }
        else if (a_Traits::next(pHeap, asBlock(pLeft)) == pBlock)
        {
            Block *pNext = a_Traits::next(pHeap, pBlock);
            a_Traits::setNext(pHeap, asBlock(pLeft), pNext);
            if (pNext)
                a_Traits::setPrev(pHeap, pNext, asBlock(pLeft));
            a_Traits::setCbFree(pHeap, a_Traits::cbFree(pHeap) - pLeft->cb);
            pMerged = pLeft;
        }
        else
        {
            pMerged = asFree(pBlock);
            pBlock->fFlags |= RTHEAP_BLOCK_FREE;
            a_Traits::setPrevFree(pHeap, pMerged, pLeft);
            a_Traits::setNextFree(pHeap, pMerged, pRight);
            a_Traits::setNextFree(pHeap, pLeft, pMerged);
            if (pRight)
                a_Traits::setPrevFree(pHeap, pRight, pMerged);
            else
                a_Traits::setFreeTail(pHeap, pMerged);
        }

        Block *pMergedBlock = asBlock(pMerged);
        if (pRight && a_Traits::next(pHeap, pMergedBlock) == asBlock(pRight))
        {
            Block *pNext = a_Traits::next(pHeap, asBlock(pRight));
            a_Traits::setNext(pHeap, pMergedBlock, pNext);
            if (pNext)
                a_Traits::setPrev(pHeap, pNext, pMergedBlock);
            Free *pNextFree = a_Traits::nextFree(pHeap, pRight);
            a_Traits::setNextFree(pHeap, pMerged, pNextFree);
            if (pNextFree)
                a_Traits::setPrevFree(pHeap, pNextFree, pMerged);
            else
                a_Traits::setFreeTail(pHeap, pMerged);
            a_Traits::setCbFree(pHeap, a_Traits::cbFree(pHeap) - pRight->cb);
        }

        pMerged->cb = (decltype(pMerged->cb))dataSize(pHeap, pMergedBlock);
        a_Traits::setCbFree(pHeap, a_Traits::cbFree(pHeap) + pMerged->cb);
    }

    /** Rounds a request up to the granule and raises the alignment; false
     *  when the request can never be met (size overflow, alignment not a
     *  power of two). */
    static bool normaliseRequest(size_t *pcb, size_t *pcbAlignment)
    {
        size_t cb = *pcb;
        if (cb > ~(size_t)0 - a_Traits::s_cbGranule)
            return false;
        cb = cb ? RT_ALIGN_Z(cb, a_Traits::s_cbGranule) : a_Traits::s_cbGranule;
        size_t cbAlignment = *pcbAlignment;
        if (cbAlignment < a_Traits::s_cbGranule)
            cbAlignment = a_Traits::s_cbGranule;
        if (!RT_IS_POWER_OF_TWO(cbAlignment))
            return false;
        *pcb          = cb;
        *pcbAlignment = cbAlignment;
        return true;
    }

    /** The allocation entry point shared by Alloc and AllocZ. */
    static void *allocEx(Anchor *pHeap, size_t cb, size_t cbAlignment, bool fZero)
    {
        if (!a_Traits::isValidHeap(pHeap) || !normaliseRequest(&cb, &cbAlignment))
            return nullptr;
        void *pv = alloc(pHeap, cb, cbAlignment);
        if (pv && fZero)
            std::memset(pv, 0, cb);
        return pv;
    }

    /** The free entry point: NULL and pointers that are no block are ignored. */
    static void freeUser(void *pv)
    {
        if (!pv)
            return;
        Block *pBlock = blockFromUser(pv);
        if (pBlock)
            free(a_Traits::heapOf(pBlock), pBlock);
    }

    /** The size entry point: 0 for NULL and pointers that are no block. */
    static size_t sizeUser(void *pv)
    {
        Block *pBlock = pv ? blockFromUser(pv) : nullptr;
        return pBlock ? dataSize(a_Traits::heapOf(pBlock), pBlock) : 0;
    }
};

#endif /* RT_COMMON_ALLOC_HEAP_TEMPLATE_H */
