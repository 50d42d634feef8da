/*
 * Heaps inside caller memory: two small first-fit heaps laid into a block the
 * caller provides.
 *
 * The simple heap (RTHeapSimple) keeps its bookkeeping in pointers and hands
 * out 32-byte aligned blocks; when its memory moves, RTHeapSimpleRelocate
 * adjusts it.  The offset heap (RTHeapOffset) keeps 32-bit offsets from its
 * start, so it stays valid wherever its memory is mapped, and hands out
 * 16-byte aligned blocks.  Neither locks: the caller serialises all calls on
 * one heap.
 */
#ifndef NELK_HEAP_H
#define NELK_HEAP_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A simple heap: points at its anchor inside the caller's memory. */
typedef struct RTHEAPSIMPLEINTERNAL *RTHEAPSIMPLE;
typedef RTHEAPSIMPLE *PRTHEAPSIMPLE;
#define NIL_RTHEAPSIMPLE    ((RTHEAPSIMPLE)0)

/** An offset heap: points at its anchor inside the caller's memory. */
typedef struct RTHEAPOFFSETINTERNAL *RTHEAPOFFSET;
typedef RTHEAPOFFSET *PRTHEAPOFFSET;
#define NIL_RTHEAPOFFSET    ((RTHEAPOFFSET)0)

/** The printf-like callback the dump functions print through. */
typedef void FNRTHEAPSIMPLEPRINTF(const char *pszFormat, ...);
typedef FNRTHEAPSIMPLEPRINTF *PFNRTHEAPSIMPLEPRINTF;
typedef void FNRTHEAPOFFSETPRINTF(const char *pszFormat, ...);
typedef FNRTHEAPOFFSETPRINTF *PFNRTHEAPOFFSETPRINTF;

/** @name The simple heap.
 * @{ */
/** Lays a heap into @a cbMemory bytes at @a pvMemory (at least 4096 bytes).
 *  @returns VINF_SUCCESS, VERR_INVALID_PARAMETER or VERR_INVALID_POINTER. */
RTDECL(int)    RTHeapSimpleInit(PRTHEAPSIMPLE phHeap, void *pvMemory, size_t cbMemory) RT_NOEXCEPT;
/** Allocates @a cb bytes (rounded up to 32) aligned to @a cbAlignment (at
 *  least 32, a power of two); NULL when nothing fits. */
RTDECL(void *) RTHeapSimpleAlloc(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT;
/** RTHeapSimpleAlloc, with the rounded size zeroed. */
RTDECL(void *) RTHeapSimpleAllocZ(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT;
/** Frees a block (NULL is ignored); the block leads to its heap. */
RTDECL(void)   RTHeapSimpleFree(RTHEAPSIMPLE hHeap, void *pv) RT_NOEXCEPT;
/** The data size of a block; 0 for NULL or a pointer that is no block. */
RTDECL(size_t) RTHeapSimpleSize(RTHEAPSIMPLE hHeap, void *pv) RT_NOEXCEPT;
/** The heap's usable size; 0 for a bad heap. */
RTDECL(size_t) RTHeapSimpleGetHeapSize(RTHEAPSIMPLE hHeap) RT_NOEXCEPT;
/** The sum of the free blocks' data sizes; 0 for a bad heap. */
RTDECL(size_t) RTHeapSimpleGetFreeSize(RTHEAPSIMPLE hHeap) RT_NOEXCEPT;
/** Prints every block through @a pfnPrintf. */
RTDECL(void)   RTHeapSimpleDump(RTHEAPSIMPLE hHeap, PFNRTHEAPSIMPLEPRINTF pfnPrintf) RT_NOEXCEPT;
/** Adjusts the heap after its memory moved by @a offDelta bytes; @a hHeap is
 *  the heap's new address.
 *  @returns VINF_SUCCESS, VERR_INVALID_HANDLE or VERR_INVALID_PARAMETER (the
 *           delta does not match the move). */
RTDECL(int)    RTHeapSimpleRelocate(RTHEAPSIMPLE hHeap, uintptr_t offDelta) RT_NOEXCEPT;
/** @} */

/** @name The offset heap.
 * @{ */
/** Lays a heap into @a cbMemory bytes at @a pvMemory (4096 bytes up to below 4 GiB).
 *  @returns VINF_SUCCESS, VERR_INVALID_PARAMETER or VERR_INVALID_POINTER. */
RTDECL(int)    RTHeapOffsetInit(PRTHEAPOFFSET phHeap, void *pvMemory, size_t cbMemory) RT_NOEXCEPT;
/** Allocates @a cb bytes (rounded up to 16) aligned to @a cbAlignment (at
 *  least 16, a power of two); NULL when nothing fits. */
RTDECL(void *) RTHeapOffsetAlloc(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT;
/** RTHeapOffsetAlloc, with the rounded size zeroed. */
RTDECL(void *) RTHeapOffsetAllocZ(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) RT_NOEXCEPT;
/** Frees a block (NULL is ignored); the block leads to its heap. */
RTDECL(void)   RTHeapOffsetFree(RTHEAPOFFSET hHeap, void *pv) RT_NOEXCEPT;
/** The data size of a block; 0 for NULL or a pointer that is no block. */
RTDECL(size_t) RTHeapOffsetSize(RTHEAPOFFSET hHeap, void *pv) RT_NOEXCEPT;
/** The heap's usable size; 0 for a bad heap. */
RTDECL(size_t) RTHeapOffsetGetHeapSize(RTHEAPOFFSET hHeap) RT_NOEXCEPT;
/** The sum of the free blocks' data sizes; 0 for a bad heap. */
RTDECL(size_t) RTHeapOffsetGetFreeSize(RTHEAPOFFSET hHeap) RT_NOEXCEPT;
/** Prints every block through @a pfnPrintf. */
RTDECL(void)   RTHeapOffsetDump(RTHEAPOFFSET hHeap, PFNRTHEAPOFFSETPRINTF pfnPrintf) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_HEAP_H */
