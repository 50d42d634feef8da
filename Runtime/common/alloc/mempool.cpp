/*
 * Memory pools: reference-counted heap blocks listed by their pool.
 *
 * Every block is a plain heap block with a 32-byte header in front of the
 * caller's bytes: the owning pool, the links of the pool's block list and the
 * reference count.  A created pool links its blocks under a spinlock so that
 * destroying it can free whatever is left; the default pool (handle -2) is a
 * static record without a spinlock whose blocks are counted but not linked.
 * Reference counts and block counts are atomic.
 */
#include <nelk/mempool.h>
#include "internal/mempool.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/spinlock.h>

#include <cstring>

/** Magic of a live pool. */
#define RTMEMPOOL_MAGIC             UINT32_C(0x17751216)
/** Magic of a destroyed pool. */
#define RTMEMPOOL_MAGIC_DEAD        UINT32_C(0x18170718)
/** Reference count of a block freed by its last release. */
#define RTMEMPOOL_REFS_FREED        UINT32_C(0xfffffffd)
/** Reference count of a block freed by its pool's destruction. */
#define RTMEMPOOL_REFS_POOL_DEAD    UINT32_C(0xfffffffc)

struct RTMEMPOOLINT;

namespace
{

/** The header in front of every pool block. */
struct RTMEMPOOLENTRY
{
    /** The owning pool; null while the block moves between pools. */
    RTMEMPOOLINT * volatile pMemPool;
    RTMEMPOOLENTRY         *pNext;
    RTMEMPOOLENTRY         *pPrev;
    volatile uint32_t       cRefs;
    uint32_t                u32Padding;
};
typedef RTMEMPOOLENTRY *PRTMEMPOOLENTRY;
static_assert(sizeof(RTMEMPOOLENTRY) == 32, "the block header is 32 bytes");

} /* anonymous namespace */

/** The pool record. */
struct RTMEMPOOLINT
{
    volatile uint32_t   u32Magic;
    /** Guards the block list; NIL for the default pool. */
    RTSPINLOCK          hSpinlock;
    /** The newest block. */
    PRTMEMPOOLENTRY     pHead;
    /** Blocks belonging to the pool. */
    volatile int32_t    cEntries;
    /** The name (stored behind the record for created pools). */
    const char         *pszName;
};
typedef RTMEMPOOLINT *PRTMEMPOOLINT;

/** The default pool. */
static RTMEMPOOLINT g_rtMemPoolDefault = { RTMEMPOOL_MAGIC, NIL_RTSPINLOCK, nullptr, 0, "default" };


/** Resolves a handle to a live pool record, or null. */
static PRTMEMPOOLINT rtMemPoolResolve(RTMEMPOOL hMemPool)
{
    if (hMemPool == RTMEMPOOL_DEFAULT)
        return &g_rtMemPoolDefault;
    if (!RT_VALID_PTR(hMemPool))
        return nullptr;
    if (__atomic_load_n(&hMemPool->u32Magic, __ATOMIC_ACQUIRE) != RTMEMPOOL_MAGIC)
        return nullptr;
    return hMemPool;
}

/** The header of a caller's block when it looks like a live pool block, else null. */
static PRTMEMPOOLENTRY rtMemPoolValidateBlock(void *pv)
{
    if (!RT_VALID_PTR(pv) || (uintptr_t)pv < 4096 + sizeof(RTMEMPOOLENTRY))
        return nullptr;
    PRTMEMPOOLENTRY pEntry = (PRTMEMPOOLENTRY)pv - 1;
    if (!RT_VALID_PTR(pEntry))
        return nullptr;
    PRTMEMPOOLINT pMemPool = __atomic_load_n(&pEntry->pMemPool, __ATOMIC_ACQUIRE);
    if (!RT_VALID_PTR(pMemPool))
        return nullptr;
    if (__atomic_load_n(&pMemPool->u32Magic, __ATOMIC_ACQUIRE) != RTMEMPOOL_MAGIC)
        return nullptr;
    return pEntry;
}

/** Links a block into its pool and counts it. */
static void rtMemPoolLink(PRTMEMPOOLINT pMemPool, PRTMEMPOOLENTRY pEntry)
{
    pEntry->pNext = nullptr;
    pEntry->pPrev = nullptr;
    __atomic_store_n(&pEntry->pMemPool, pMemPool, __ATOMIC_RELEASE);
    if (pMemPool->hSpinlock != NIL_RTSPINLOCK)
    {
        RTSpinlockAcquire(pMemPool->hSpinlock);
        pEntry->pNext = pMemPool->pHead;
        if (pMemPool->pHead)
            pMemPool->pHead->pPrev = pEntry;
        pMemPool->pHead = pEntry;
        RTSpinlockRelease(pMemPool->hSpinlock);
    }
    __atomic_add_fetch(&pMemPool->cEntries, 1, __ATOMIC_RELAXED);
}

/** Unlinks a block from its pool, uncounts it and clears its pool pointer. */
static void rtMemPoolUnlink(PRTMEMPOOLENTRY pEntry)
{
    PRTMEMPOOLINT pMemPool = pEntry->pMemPool;
    if (pMemPool->hSpinlock != NIL_RTSPINLOCK)
    {
        RTSpinlockAcquire(pMemPool->hSpinlock);
        if (pEntry->pPrev)
            pEntry->pPrev->pNext = pEntry->pNext;
        else
            pMemPool->pHead = pEntry->pNext;
        if (pEntry->pNext)
            pEntry->pNext->pPrev = pEntry->pPrev;
        RTSpinlockRelease(pMemPool->hSpinlock);
    }
    pEntry->pNext = nullptr;
    pEntry->pPrev = nullptr;
    __atomic_store_n(&pEntry->pMemPool, (PRTMEMPOOLINT)nullptr, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&pMemPool->cEntries, 1, __ATOMIC_RELAXED);
}

/** The allocation behind all four forms: @a cbCopy bytes from @a pvSrc, the rest zeroed when asked. */
static void *rtMemPoolAllocInternal(RTMEMPOOL hMemPool, size_t cb, bool fZero, const void *pvSrc, size_t cbCopy)
{
    PRTMEMPOOLINT pMemPool = rtMemPoolResolve(hMemPool);
    if (!pMemPool)
        return nullptr;
    if (cb > SIZE_MAX - sizeof(RTMEMPOOLENTRY))
        return nullptr;
    size_t const cbBlock = cb + sizeof(RTMEMPOOLENTRY);
    PRTMEMPOOLENTRY pEntry = (PRTMEMPOOLENTRY)(fZero ? RTMemAllocZTag(cbBlock, RTMEM_TAG)
                                                     : RTMemAllocTag(cbBlock, RTMEM_TAG));
    if (!pEntry)
        return nullptr;
    if (cbCopy)
    {
        std::memcpy(pEntry + 1, pvSrc, cbCopy);
        if (cb > cbCopy)
            std::memset((uint8_t *)(pEntry + 1) + cbCopy, 0, cb - cbCopy);
    }
    pEntry->cRefs = 1;
    pEntry->u32Padding = 0;
    rtMemPoolLink(pMemPool, pEntry);
    return pEntry + 1;
}


RTDECL(int) RTMemPoolCreate(PRTMEMPOOL phMemPool, const char *pszName) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phMemPool) || !RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    size_t const cchName = std::strlen(pszName);
    PRTMEMPOOLINT pMemPool = (PRTMEMPOOLINT)RTMemAllocTag(sizeof(*pMemPool) + cchName + 1, RTMEM_TAG);
    if (!pMemPool)
        return VERR_NO_MEMORY;
    int rc = RTSpinlockCreate(&pMemPool->hSpinlock, RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE, "RTMemPoolCreate");
    if (RT_FAILURE(rc))
    {
        RTMemFree(pMemPool);
        return rc;
    }
    char *pszCopy = (char *)(pMemPool + 1);
    std::memcpy(pszCopy, pszName, cchName + 1);
    pMemPool->pszName = pszCopy;
    pMemPool->pHead = nullptr;
    pMemPool->cEntries = 0;
    __atomic_store_n(&pMemPool->u32Magic, RTMEMPOOL_MAGIC, __ATOMIC_RELEASE);
    *phMemPool = pMemPool;
    return VINF_SUCCESS;
}

RTDECL(int) RTMemPoolDestroy(RTMEMPOOL hMemPool) RT_NOEXCEPT
{
    if (hMemPool == NIL_RTMEMPOOL || hMemPool == RTMEMPOOL_DEFAULT)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hMemPool))
        return VERR_INVALID_HANDLE;
    PRTMEMPOOLINT pMemPool = hMemPool;
    if (__atomic_load_n(&pMemPool->u32Magic, __ATOMIC_ACQUIRE) != RTMEMPOOL_MAGIC)
        return VERR_INVALID_HANDLE;
    if (pMemPool == &g_rtMemPoolDefault)
        return VINF_SUCCESS;
    uint32_t uMagic = RTMEMPOOL_MAGIC;
    if (!__atomic_compare_exchange_n(&pMemPool->u32Magic, &uMagic, RTMEMPOOL_MAGIC_DEAD, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return VERR_INVALID_HANDLE;

    RTSpinlockDestroy(pMemPool->hSpinlock);
    pMemPool->hSpinlock = NIL_RTSPINLOCK;

    PRTMEMPOOLENTRY pEntry = pMemPool->pHead;
    pMemPool->pHead = nullptr;
    while (pEntry)
    {
        PRTMEMPOOLENTRY pNext = pEntry->pNext;
        __atomic_store_n(&pEntry->pMemPool, (PRTMEMPOOLINT)nullptr, __ATOMIC_RELEASE);
        pEntry->pNext = nullptr;
        pEntry->pPrev = nullptr;
        __atomic_store_n(&pEntry->cRefs, RTMEMPOOL_REFS_POOL_DEAD, __ATOMIC_RELAXED);
        RTMemFree(pEntry);
        pEntry = pNext;
    }
    RTMemFree(pMemPool);
    return VINF_SUCCESS;
}

RTDECL(void *) RTMemPoolAlloc(RTMEMPOOL hMemPool, size_t cb) RT_NOEXCEPT
{
    return rtMemPoolAllocInternal(hMemPool, cb, false, nullptr, 0);
}

RTDECL(void *) RTMemPoolAllocZ(RTMEMPOOL hMemPool, size_t cb) RT_NOEXCEPT
{
    return rtMemPoolAllocInternal(hMemPool, cb, true, nullptr, 0);
}

RTDECL(void *) RTMemPoolDup(RTMEMPOOL hMemPool, const void *pvSrc, size_t cb) RT_NOEXCEPT
{
    if (cb && !RT_VALID_PTR(pvSrc))
        return nullptr;
    return rtMemPoolAllocInternal(hMemPool, cb, false, pvSrc, cb);
}

RTDECL(void *) RTMemPoolDupEx(RTMEMPOOL hMemPool, const void *pvSrc, size_t cbSrc, size_t cbExtra) RT_NOEXCEPT
{
    if (cbSrc && !RT_VALID_PTR(pvSrc))
        return nullptr;
    if (cbExtra > SIZE_MAX - cbSrc)
        return nullptr;
    if (!cbSrc)
        return rtMemPoolAllocInternal(hMemPool, cbExtra, true, nullptr, 0);
    return rtMemPoolAllocInternal(hMemPool, cbSrc + cbExtra, false, pvSrc, cbSrc);
}

RTDECL(void *) RTMemPoolRealloc(RTMEMPOOL hMemPool, void *pvOld, size_t cbNew) RT_NOEXCEPT
{
    if (!cbNew)
    {
        RTMemPoolRelease(hMemPool, pvOld);
        return nullptr;
    }
    if (!pvOld)
        return RTMemPoolAlloc(hMemPool, cbNew);

    PRTMEMPOOLINT pNewPool = rtMemPoolResolve(hMemPool);
    if (!pNewPool)
        return nullptr;
    PRTMEMPOOLENTRY pEntry = rtMemPoolValidateBlock(pvOld);
    if (!pEntry)
        return nullptr;
    if (__atomic_load_n(&pEntry->cRefs, __ATOMIC_ACQUIRE) != 1)
        return nullptr;
    if (cbNew > SIZE_MAX - sizeof(RTMEMPOOLENTRY))
        return nullptr;

    PRTMEMPOOLINT pOldPool = pEntry->pMemPool;
    rtMemPoolUnlink(pEntry);
    PRTMEMPOOLENTRY pNewEntry = (PRTMEMPOOLENTRY)RTMemReallocTag(pEntry, cbNew + sizeof(RTMEMPOOLENTRY), RTMEM_TAG);
    if (!pNewEntry)
    {
        rtMemPoolLink(pOldPool, pEntry);
        return nullptr;
    }
    rtMemPoolLink(pNewPool, pNewEntry);
    return pNewEntry + 1;
}

RTDECL(uint32_t) RTMemPoolRetain(void *pv) RT_NOEXCEPT
{
    PRTMEMPOOLENTRY pEntry = rtMemPoolValidateBlock(pv);
    if (!pEntry)
        return UINT32_MAX;
    return __atomic_add_fetch(&pEntry->cRefs, 1, __ATOMIC_ACQ_REL);
}

RTDECL(uint32_t) RTMemPoolRelease(RTMEMPOOL hMemPool, void *pv) RT_NOEXCEPT
{
    RT_NOREF(hMemPool);
    if (!pv)
        return 0;
    PRTMEMPOOLENTRY pEntry = rtMemPoolValidateBlock(pv);
    if (!pEntry)
        return UINT32_MAX;
    if (__atomic_load_n(&pEntry->cRefs, __ATOMIC_ACQUIRE) == 0)
        return UINT32_MAX;

    uint32_t const cRefs = __atomic_sub_fetch(&pEntry->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs == 0)
    {
        rtMemPoolUnlink(pEntry);
        __atomic_store_n(&pEntry->cRefs, RTMEMPOOL_REFS_FREED, __ATOMIC_RELAXED);
        RTMemFree(pEntry);
    }
    return cRefs;
}

uint32_t rtMemPoolReleaseUnlessLast(void *pv) RT_NOEXCEPT
{
    PRTMEMPOOLENTRY pEntry = rtMemPoolValidateBlock(pv);
    if (!pEntry)
        return 0;
    uint32_t cRefs = __atomic_load_n(&pEntry->cRefs, __ATOMIC_ACQUIRE);
    while (cRefs > 1 && cRefs != RTMEMPOOL_REFS_FREED)
        if (__atomic_compare_exchange_n(&pEntry->cRefs, &cRefs, cRefs - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return cRefs - 1;
    return 0;
}

RTDECL(void) RTMemPoolFree(RTMEMPOOL hMemPool, void *pv) RT_NOEXCEPT
{
    RTMemPoolRelease(hMemPool, pv);
}

RTDECL(uint32_t) RTMemPoolRefCount(void *pv) RT_NOEXCEPT
{
    PRTMEMPOOLENTRY pEntry = rtMemPoolValidateBlock(pv);
    if (!pEntry)
        return UINT32_MAX;
    return __atomic_load_n(&pEntry->cRefs, __ATOMIC_ACQUIRE);
}
