/*
 * Object caches: fixed-size objects carved from zeroed 4 KiB pages.
 *
 * Each page starts with a small header (owner, next page, the two bitmaps,
 * the slots and their count, the page's free count), followed by the
 * "constructed" bitmap; the "allocated" bitmap sits just below the slots,
 * which run to the page's end.  Allocation reserves a slot with an atomic
 * decrement of the cache's free count, picks a page by decrementing its free
 * count, and claims a bit with an atomic test-and-set; freeing reverses the
 * bit and the counts.  Only adding a page takes the critical section.  The
 * constructor runs when a slot is first handed out and the destructor when
 * the cache goes, so free objects stay constructed.  Small plain objects
 * (8 bytes or more, no callbacks) also go through a lock-free free list whose
 * whole content is taken and published by atomic exchange; objects that meet
 * a concurrently published list go back to their page bitmaps, so none is
 * lost.  While a thread holds the list it took, the objects on it are free
 * but out of everyone else's reach; an allocation that finds the limit
 * reached then waits for them (or for a slot given back meanwhile) instead
 * of failing, so the limit only refuses when every object is handed out.
 */
#include <nelk/memcache.h>

#include <nelk/asm.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/thread.h>

#include <cstring>

/** Magic of a live cache. */
#define RTMEMCACHE_MAGIC            UINT32_C(0x19230108)
/** Magic of a destroyed cache. */
#define RTMEMCACHE_MAGIC_DEAD       UINT32_C(0x20080305)
/** Size and alignment of a cache page. */
#define RTMEMCACHE_PAGE_SIZE        4096U
/** Largest object and alignment. */
#define RTMEMCACHE_MAX_OBJECT       512U
#define RTMEMCACHE_MAX_ALIGN        64U

struct RTMEMCACHEINT;

namespace
{

/** The header at the start of every cache page. */
struct RTMEMCACHEPAGE
{
    RTMEMCACHEINT          *pCache;
    RTMEMCACHEPAGE * volatile pNext;
    /** One bit per slot, set while handed out (and for slots beyond cObjects). */
    volatile uint32_t      *pbmAlloc;
    /** One bit per slot, set while the slot holds a constructed object. */
    volatile uint32_t      *pbmCtor;
    uint8_t                *pbObjects;
    uint32_t                cObjects;
    volatile int32_t        cFree;
};
typedef RTMEMCACHEPAGE *PRTMEMCACHEPAGE;
static_assert(sizeof(RTMEMCACHEPAGE) % 8 == 0, "the constructed bitmap follows 8-byte aligned");

/** A free object on the free list; its first 8 bytes link to the next one. */
struct RTMEMCACHEFREEOBJ;
typedef RTMEMCACHEFREEOBJ *PRTMEMCACHEFREEOBJ;

} /* anonymous namespace */

/** The cache record. */
struct RTMEMCACHEINT
{
    volatile uint32_t           u32Magic;
    uint32_t                    cbObject;
    uint32_t                    cbAlignment;
    uint32_t                    cPerPage;
    uint32_t                    cBits;
    uint32_t                    cMax;
    bool                        fUseFreeList;
    PRTMEMCACHEPAGE volatile    pPageHead;
    /** The next field of the last page (or the head) where a new page goes. */
    PRTMEMCACHEPAGE volatile   *ppPageNext;
    PFNMEMCACHECTOR             pfnCtor;
    PFNMEMCACHEDTOR             pfnDtor;
    void                       *pvUser;
    RTCRITSECT                  CritSect;
    volatile uint32_t           cTotal;
    /** Free slots not on the free list; below 0 while callers wait for a page. */
    volatile int32_t            cFree;
    PRTMEMCACHEPAGE volatile    pPageHint;
    PRTMEMCACHEFREEOBJ volatile pFreeTop;
    /** Free objects on the free list or on a part of it a thread has taken (their slots stay claimed). */
    volatile uint32_t           cFreeListed;
    /** Whether cFreeListed is kept: only the limit's retry reads it, and a limit of
        UINT32_MAX objects (32 GiB of slots at the least) is never met, so the
        caches of that limit spare the two atomic updates per allocation and free. */
    bool                        fCountListed;
};
typedef RTMEMCACHEINT *PRTMEMCACHEINT;


/*
 * Bitmaps: arrays of 32-bit words, bit n in word n / 32, changed and read
 * only atomically.
 */

/** Sets a bit atomically; true when it was set before. */
static bool rtMemCacheBitTestAndSet(volatile uint32_t *pbm, uint32_t iBit)
{
    uint32_t const fMask = RT_BIT_32(iBit % 32);
    return (__atomic_fetch_or(&pbm[iBit / 32], fMask, __ATOMIC_ACQ_REL) & fMask) != 0;
}

/** Clears a bit atomically; true when it was set before. */
static bool rtMemCacheBitTestAndClear(volatile uint32_t *pbm, uint32_t iBit)
{
    uint32_t const fMask = RT_BIT_32(iBit % 32);
    return (__atomic_fetch_and(&pbm[iBit / 32], ~fMask, __ATOMIC_ACQ_REL) & fMask) != 0;
}

/**
 * Index of the first clear bit, or -1.  The words are read atomically since
 * other threads set and clear bits meanwhile; the answer is only a candidate
 * that the caller claims with rtMemCacheBitTestAndSet.
 */
static int32_t rtMemCacheBitFirstClear(volatile uint32_t *pbm, uint32_t cBits)
{
    for (uint32_t iWord = 0; iWord < cBits / 32; iWord++)
    {
        uint32_t const uWord = __atomic_load_n(&pbm[iWord], __ATOMIC_ACQUIRE);
        if (uWord != UINT32_MAX)
            return (int32_t)(iWord * 32 + (uint32_t)__builtin_ctz(~uWord));
    }
    return -1;
}

static bool rtMemCacheBitTest(volatile uint32_t *pbm, uint32_t iBit)
{
    return (__atomic_load_n(&pbm[iBit / 32], __ATOMIC_ACQUIRE) & RT_BIT_32(iBit % 32)) != 0;
}


/* The link word of a free object; objects of a small alignment may place it
   unaligned, so it is copied rather than dereferenced. */
static PRTMEMCACHEFREEOBJ rtMemCacheGetLink(PRTMEMCACHEFREEOBJ pObj)
{
    PRTMEMCACHEFREEOBJ pNext;
    std::memcpy(&pNext, (void *)pObj, sizeof(pNext));
    return pNext;
}

static void rtMemCacheSetLink(PRTMEMCACHEFREEOBJ pObj, PRTMEMCACHEFREEOBJ pNext)
{
    std::memcpy((void *)pObj, &pNext, sizeof(pNext));
}


/*
 * Creation and destruction.
 */

/** The natural alignment of an object size. */
static uint32_t rtMemCacheDefaultAlignment(uint32_t cbObject)
{
    if (cbObject <= 2)
        return cbObject;
    for (uint32_t cbAlign = 4; cbAlign <= 32; cbAlign *= 2)
        if (cbObject <= cbAlign)
            return cbAlign;
    return RTMEMCACHE_MAX_ALIGN;
}

RTDECL(int) RTMemCacheCreate(PRTMEMCACHE phMemCache, size_t cbObject, size_t cbAlignment, uint32_t cMaxObjects,
                             PFNMEMCACHECTOR pfnCtor, PFNMEMCACHEDTOR pfnDtor, void *pvUser, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phMemCache))
        return VERR_INVALID_POINTER;
    if (   (pfnDtor && !pfnCtor)
        || cbObject == 0
        || cbObject > RTMEMCACHE_MAX_OBJECT
        || fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_IS_POWER_OF_TWO(cbAlignment))
        return VERR_NOT_POWER_OF_TWO;
    if (cbAlignment > RTMEMCACHE_MAX_ALIGN)
        return VERR_OUT_OF_RANGE;
    uint32_t const cbAlign = cbAlignment ? (uint32_t)cbAlignment : rtMemCacheDefaultAlignment((uint32_t)cbObject);

    PRTMEMCACHEINT pThis = (PRTMEMCACHEINT)RTMemAllocZTag(sizeof(*pThis), RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTCritSectInit(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }

    /* As many objects as fit behind the header and both bitmaps. */
    uint32_t const cbObjectAligned = RT_ALIGN_32((uint32_t)cbObject, cbAlign);
    uint32_t const cbHeader = sizeof(RTMEMCACHEPAGE);
    uint32_t cPerPage = (RTMEMCACHE_PAGE_SIZE - RT_ALIGN_32(cbHeader, cbAlign)) / cbObjectAligned;
    while (cbHeader + 2 * (RT_ALIGN_32(cPerPage, 64) / 8) + cPerPage * cbObjectAligned > RTMEMCACHE_PAGE_SIZE)
        cPerPage--;

    pThis->cbObject     = cbObjectAligned;
    pThis->cbAlignment  = cbAlign;
    pThis->cPerPage     = cPerPage;
    pThis->cBits        = RT_ALIGN_32(cPerPage, 64);
    pThis->cMax         = cMaxObjects;
    pThis->fUseFreeList = cbObject >= 8 && !pfnCtor && !pfnDtor;
    pThis->pPageHead    = nullptr;
    pThis->ppPageNext   = &pThis->pPageHead;
    pThis->pfnCtor      = pfnCtor;
    pThis->pfnDtor      = pfnDtor;
    pThis->pvUser       = pvUser;
    pThis->cTotal       = 0;
    pThis->cFree        = 0;
    pThis->pPageHint    = nullptr;
    pThis->pFreeTop     = nullptr;
    pThis->cFreeListed  = 0;
    pThis->fCountListed = cMaxObjects != UINT32_MAX;
    __atomic_store_n(&pThis->u32Magic, RTMEMCACHE_MAGIC, __ATOMIC_RELEASE);
    *phMemCache = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTMemCacheDestroy(RTMEMCACHE hMemCache) RT_NOEXCEPT
{
    if (hMemCache == NIL_RTMEMCACHE)
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hMemCache))
        return VERR_INVALID_HANDLE;
    PRTMEMCACHEINT pThis = hMemCache;
    uint32_t uMagic = RTMEMCACHE_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &uMagic, RTMEMCACHE_MAGIC_DEAD, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return VERR_INVALID_HANDLE;

    RTCritSectDelete(&pThis->CritSect);

    PRTMEMCACHEPAGE pPage;
    while ((pPage = pThis->pPageHead) != nullptr)
    {
        pThis->pPageHead = pPage->pNext;
        pPage->cFree = 0;
        if (pThis->pfnDtor)
            for (uint32_t iObj = pPage->cObjects; iObj-- > 0;)
                if (rtMemCacheBitTestAndClear(pPage->pbmCtor, iObj))
                    pThis->pfnDtor(pThis, pPage->pbObjects + (size_t)iObj * pThis->cbObject, pThis->pvUser);
        RTMemPageFree(pPage, RTMEMCACHE_PAGE_SIZE);
    }
    pThis->ppPageNext = &pThis->pPageHead;
    pThis->pPageHint = nullptr;
    pThis->pFreeTop = nullptr;
    RTMemFree(pThis);
    return VINF_SUCCESS;
}


/*
 * Pages.
 */

/** Adds a page unless another thread already made room; under the critical section. */
static int rtMemCacheGrow(PRTMEMCACHEINT pThis)
{
    RTCritSectEnter(&pThis->CritSect);
    int rc = VINF_SUCCESS;
    if (__atomic_load_n(&pThis->cFree, __ATOMIC_ACQUIRE) < 0)
        do
        {
            uint32_t const cTotal = __atomic_load_n(&pThis->cTotal, __ATOMIC_ACQUIRE);
            if (cTotal >= pThis->cMax)
            {
                rc = VERR_MEM_CACHE_MAX_SIZE;
                break;
            }
            uint8_t *pbPage = (uint8_t *)RTMemPageAllocZTag(RTMEMCACHE_PAGE_SIZE, RTMEM_TAG);
            if (!pbPage)
            {
                rc = VERR_NO_MEMORY;
                break;
            }

            uint32_t const cObjects = RT_MIN(pThis->cPerPage, pThis->cMax - cTotal);
            uint32_t const cbBitmap = pThis->cBits / 8;
            PRTMEMCACHEPAGE pPage = (PRTMEMCACHEPAGE)pbPage;
            pPage->pCache    = pThis;
            pPage->pNext     = nullptr;
            pPage->cObjects  = cObjects;
            pPage->pbObjects = pbPage + RTMEMCACHE_PAGE_SIZE - (size_t)cObjects * pThis->cbObject;
            pPage->pbmCtor   = (volatile uint32_t *)(pbPage + sizeof(*pPage));
            pPage->pbmAlloc  = (volatile uint32_t *)(((uintptr_t)pPage->pbObjects - cbBitmap) & ~(uintptr_t)7);
            pPage->cFree     = (int32_t)cObjects;
            /* Slots this page does not have can never be claimed. */
            for (uint32_t iBit = cObjects; iBit < pThis->cBits; iBit++)
                rtMemCacheBitTestAndSet(pPage->pbmAlloc, iBit);

            __atomic_store_n(&pThis->pPageHint, pPage, __ATOMIC_RELEASE);
            __atomic_store_n(pThis->ppPageNext, pPage, __ATOMIC_RELEASE);
            pThis->ppPageNext = &pPage->pNext;
            __atomic_add_fetch(&pThis->cFree, (int32_t)cObjects, __ATOMIC_ACQ_REL);
            __atomic_add_fetch(&pThis->cTotal, cObjects, __ATOMIC_ACQ_REL);
        } while (0);
    RTCritSectLeave(&pThis->CritSect);
    return rc;
}

/** Reserves a slot of a page by decrementing its free count; the new count is the first index to try. */
static bool rtMemCacheTryReservePage(PRTMEMCACHEPAGE pPage, int32_t *piObj)
{
    if (__atomic_load_n(&pPage->cFree, __ATOMIC_ACQUIRE) <= 0)
        return false;
    int32_t const cFree = __atomic_sub_fetch(&pPage->cFree, 1, __ATOMIC_ACQ_REL);
    if (cFree < 0)
    {
        __atomic_add_fetch(&pPage->cFree, 1, __ATOMIC_ACQ_REL);
        return false;
    }
    *piObj = cFree;
    return true;
}

/** Finds a page with a reserved slot for an allocation that already holds a cache-level reservation. */
static PRTMEMCACHEPAGE rtMemCacheReserveSlot(PRTMEMCACHEINT pThis, int32_t *piObj)
{
    PRTMEMCACHEPAGE pPage = __atomic_load_n(&pThis->pPageHint, __ATOMIC_ACQUIRE);
    if (pPage && rtMemCacheTryReservePage(pPage, piObj))
        return pPage;
    for (;;)
    {
        for (pPage = __atomic_load_n(&pThis->pPageHead, __ATOMIC_ACQUIRE); pPage;
             pPage = __atomic_load_n(&pPage->pNext, __ATOMIC_ACQUIRE))
            if (rtMemCacheTryReservePage(pPage, piObj))
            {
                if (__atomic_load_n(&pPage->cFree, __ATOMIC_ACQUIRE) > 0)
                    __atomic_store_n(&pThis->pPageHint, pPage, __ATOMIC_RELEASE);
                return pPage;
            }
        ASMNopPause();
    }
}

/** Gives an object back to its page's bitmap and free counts. */
static void rtMemCacheFreeToPage(PRTMEMCACHEINT pThis, void *pvObj)
{
    PRTMEMCACHEPAGE pPage = (PRTMEMCACHEPAGE)((uintptr_t)pvObj & ~(uintptr_t)(RTMEMCACHE_PAGE_SIZE - 1));
    uint32_t const iObj = (uint32_t)(((uint8_t *)pvObj - pPage->pbObjects) / pThis->cbObject);
    if (rtMemCacheBitTestAndClear(pPage->pbmAlloc, iObj))
    {
        __atomic_add_fetch(&pPage->cFree, 1, __ATOMIC_ACQ_REL);
        __atomic_add_fetch(&pThis->cFree, 1, __ATOMIC_ACQ_REL);
    }
}

/** Returns every object of a detached free list to its page. */
static void rtMemCacheFreeList(PRTMEMCACHEINT pThis, PRTMEMCACHEFREEOBJ pObj)
{
    while (pObj)
    {
        PRTMEMCACHEFREEOBJ pNext = rtMemCacheGetLink(pObj);
        rtMemCacheSetLink(pObj, nullptr);
        rtMemCacheFreeToPage(pThis, pObj);
        if (pThis->fCountListed)
            __atomic_sub_fetch(&pThis->cFreeListed, 1, __ATOMIC_ACQ_REL);
        pObj = pNext;
    }
}

/** Tells whether a pointer is the start of a slot of one of this cache's pages. */
static bool rtMemCacheIsObject(PRTMEMCACHEINT pThis, void *pvObj)
{
    if (!RT_VALID_PTR(pvObj))
        return false;
    PRTMEMCACHEPAGE pPage = (PRTMEMCACHEPAGE)((uintptr_t)pvObj & ~(uintptr_t)(RTMEMCACHE_PAGE_SIZE - 1));
    if (pPage->pCache != pThis)
        return false;
    uintptr_t const offObj = (uintptr_t)pvObj - (uintptr_t)pPage->pbObjects;
    return (uintptr_t)pvObj >= (uintptr_t)pPage->pbObjects
        && offObj % pThis->cbObject == 0
        && offObj / pThis->cbObject < pPage->cObjects;
}


/*
 * Allocation and free.
 */

/**
 * Tells an allocation that met the limit whether to try again: some object is
 * still free, either on the free list (possibly taken by a thread that is
 * about to put it back or return it to its page) or given back to a page
 * after the caller's reservation failed.  The caller has undone its
 * reservation; the thread holding the list gets the processor meanwhile.
 */
static bool rtMemCacheRetryAtLimit(PRTMEMCACHEINT pThis)
{
    if (   __atomic_load_n(&pThis->cFreeListed, __ATOMIC_ACQUIRE) == 0
        && __atomic_load_n(&pThis->cFree, __ATOMIC_ACQUIRE) <= 0)
        return false;
    RTThreadYield();
    return true;
}

RTDECL(int) RTMemCacheAllocEx(RTMEMCACHE hMemCache, void **ppvObj) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(hMemCache) || __atomic_load_n(&hMemCache->u32Magic, __ATOMIC_ACQUIRE) != RTMEMCACHE_MAGIC)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ppvObj))
        return VERR_INVALID_POINTER;
    PRTMEMCACHEINT pThis = hMemCache;

    for (;;)
    {
        /* The free list first: take all of it, keep the top, put the rest back. */
        if (pThis->fUseFreeList && __atomic_load_n(&pThis->pFreeTop, __ATOMIC_ACQUIRE))
        {
            PRTMEMCACHEFREEOBJ pObj = __atomic_exchange_n(&pThis->pFreeTop, (PRTMEMCACHEFREEOBJ)nullptr,
                                                          __ATOMIC_ACQ_REL);
            if (pObj)
            {
                PRTMEMCACHEFREEOBJ pNext = rtMemCacheGetLink(pObj);
                if (pNext)
                {
                    PRTMEMCACHEFREEOBJ pOther = __atomic_exchange_n(&pThis->pFreeTop, pNext, __ATOMIC_ACQ_REL);
                    if (pOther)
                        rtMemCacheFreeList(pThis, pOther);
                }
                rtMemCacheSetLink(pObj, nullptr);
                if (pThis->fCountListed)
                    __atomic_sub_fetch(&pThis->cFreeListed, 1, __ATOMIC_ACQ_REL);
                *ppvObj = (void *)pObj;
                return VINF_SUCCESS;
            }
        }

        /* Reserve a slot in the cache, adding a page when none is free. */
        int32_t const cNewFree = __atomic_sub_fetch(&pThis->cFree, 1, __ATOMIC_ACQ_REL);
        if (cNewFree >= 0)
            break;
        uint32_t const cTotal  = __atomic_load_n(&pThis->cTotal, __ATOMIC_ACQUIRE);
        uint32_t const cNeeded = cTotal - (uint32_t)cNewFree;
        int rc = cNeeded > pThis->cMax || cNeeded < cTotal ? VERR_MEM_CACHE_MAX_SIZE : rtMemCacheGrow(pThis);
        if (RT_SUCCESS(rc))
            break;
        __atomic_add_fetch(&pThis->cFree, 1, __ATOMIC_ACQ_REL);
        if (rc != VERR_MEM_CACHE_MAX_SIZE || !rtMemCacheRetryAtLimit(pThis))
            return rc;
    }

    /* Pick a page and claim a bit on it. */
    int32_t iObj = 0;
    PRTMEMCACHEPAGE pPage = rtMemCacheReserveSlot(pThis, &iObj);
    if (rtMemCacheBitTestAndSet(pPage->pbmAlloc, (uint32_t)iObj))
        for (;;)
        {
            iObj = rtMemCacheBitFirstClear(pPage->pbmAlloc, pThis->cBits);
            if (iObj >= 0 && !rtMemCacheBitTestAndSet(pPage->pbmAlloc, (uint32_t)iObj))
                break;
        }

    void *pvObj = pPage->pbObjects + (size_t)iObj * pThis->cbObject;
    if (pThis->pfnCtor && !rtMemCacheBitTestAndSet(pPage->pbmCtor, (uint32_t)iObj))
    {
        int rc = pThis->pfnCtor(pThis, pvObj, pThis->pvUser);
        if (RT_FAILURE(rc))
        {
            rtMemCacheBitTestAndClear(pPage->pbmCtor, (uint32_t)iObj);
            rtMemCacheFreeToPage(pThis, pvObj);
            return rc;
        }
    }
    *ppvObj = pvObj;
    return VINF_SUCCESS;
}

RTDECL(void *) RTMemCacheAlloc(RTMEMCACHE hMemCache) RT_NOEXCEPT
{
    void *pvObj = nullptr;
    int rc = RTMemCacheAllocEx(hMemCache, &pvObj);
    return RT_SUCCESS(rc) ? pvObj : nullptr;
}

RTDECL(void) RTMemCacheFree(RTMEMCACHE hMemCache, void *pvObj) RT_NOEXCEPT
{
    if (!pvObj)
        return;
    if (!RT_VALID_PTR(hMemCache) || __atomic_load_n(&hMemCache->u32Magic, __ATOMIC_ACQUIRE) != RTMEMCACHE_MAGIC)
        return;
    PRTMEMCACHEINT pThis = hMemCache;
    if (!rtMemCacheIsObject(pThis, pvObj))
        return;
    /* A slot that is not handed out (a double free) is left alone. */
    PRTMEMCACHEPAGE pPage = (PRTMEMCACHEPAGE)((uintptr_t)pvObj & ~(uintptr_t)(RTMEMCACHE_PAGE_SIZE - 1));
    if (!rtMemCacheBitTest(pPage->pbmAlloc, (uint32_t)(((uint8_t *)pvObj - pPage->pbObjects) / pThis->cbObject)))
        return;

    if (pThis->fUseFreeList)
    {
        PRTMEMCACHEFREEOBJ pObj = (PRTMEMCACHEFREEOBJ)pvObj;
        if (pThis->fCountListed)
            __atomic_add_fetch(&pThis->cFreeListed, 1, __ATOMIC_ACQ_REL);
        rtMemCacheSetLink(pObj, __atomic_exchange_n(&pThis->pFreeTop, (PRTMEMCACHEFREEOBJ)nullptr, __ATOMIC_ACQ_REL));
        PRTMEMCACHEFREEOBJ pOther = __atomic_exchange_n(&pThis->pFreeTop, pObj, __ATOMIC_ACQ_REL);
        if (pOther)
            rtMemCacheFreeList(pThis, pOther);
        return;
    }
    rtMemCacheFreeToPage(pThis, pvObj);
}
