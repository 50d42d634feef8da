/*
 * Safer memory: page-granular blocks for secrets, framed by two inaccessible
 * guard pages, placed at a random 16-byte-aligned offset in their first data
 * page and surrounded by random bytes.  Pages come from the support driver
 * (locked into physical memory) when it can supply them, else from the page
 * allocator unless the caller insists on locked pages.  Freeing wipes the
 * block before the pages go back.
 *
 * The tracking records live in an AVL tree keyed by a disguised address
 * ((address XOR mask) rotated right), so that the tree never holds a block
 * address in the clear.  The key, mask and rotate count are drawn once per
 * process; a read/write critical section guards the tree.
 */
#include <nelk/memsafer.h>

#include <nelk/avl.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/rand.h>
#include <nelk/sup.h>

#include <cstdlib>
#include <cstring>

namespace
{

/** Allocation kinds of a tracking record. */
constexpr uint32_t g_uRTMemSaferKindPages = 1;  /**< RTMemPageAllocTag */
constexpr uint32_t g_uRTMemSaferKindSupR3 = 2;  /**< SUPR3PageAllocEx */

/** The tracking record of one block. */
struct RTMEMSAFERBLOCK
{
    /** Tree node; the key is the disguised user address. */
    AVLUINTPTRNODECORE  Core;
    /** The allocation flags. */
    uint32_t            fFlags;
    /** Offset of the user block within the first data page (multiple of 16, 0 to 2048). */
    uint32_t            offUser;
    /** The current user size. */
    size_t              cbUser;
    /** Pages of the whole allocation, both guard pages included. */
    uint32_t            cPages;
    /** One of the allocation kinds above. */
    uint32_t            uKind;
};

/** Initialisation of the process-wide state. */
RTONCE              g_MemSaferOnce = RTONCE_INITIALIZER;
/** The scramble key. */
uint64_t            g_uMemSaferScramblerXor;
/** The address mask of the disguised keys. */
uint64_t            g_uMemSaferPtrScramblerXor;
/** The rotate count of the disguised keys (0 to 63). */
uint32_t            g_cMemSaferPtrScramblerRotate;
/** Guards g_pMemSaferTree. */
RTCRITSECTRW        g_MemSaferCritSect;
/** The tracking records, keyed by disguised address. */
AVLUINTPTRTREE      g_pMemSaferTree;


DECLCALLBACK(int) rtMemSaferOnceInit(void *pvUser)
{
    RT_NOREF(pvUser);
    g_uMemSaferScramblerXor       = RTRandU64();
    g_uMemSaferPtrScramblerXor    = RTRandU64();
    g_cMemSaferPtrScramblerRotate = RTRandU32Ex(0, 63);
    return RTCritSectRwInit(&g_MemSaferCritSect);
}


DECLCALLBACK(void) rtMemSaferOnceTerm(void *pvUser, bool fLazyCleanUpOk)
{
    RT_NOREF(pvUser);
    if (!fLazyCleanUpOk)
        RTCritSectRwDelete(&g_MemSaferCritSect);
}


int rtMemSaferInit()
{
    if (__atomic_load_n(&g_MemSaferOnce.iState, __ATOMIC_ACQUIRE) == RTONCESTATE_DONE)
        return __atomic_load_n(&g_MemSaferOnce.rc, __ATOMIC_RELAXED);
    return RTOnceSlow(&g_MemSaferOnce, rtMemSaferOnceInit, rtMemSaferOnceTerm, NULL);
}


/** The disguised tree key of a user address. */
RTUINTPTR rtMemSaferScramblePointer(const void *pvUser)
{
    uint64_t const uXored  = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pvUser)) ^ g_uMemSaferPtrScramblerXor;
    uint32_t const cRotate = g_cMemSaferPtrScramblerRotate & 63;
    uint64_t const uKey    = cRotate ? (uXored >> cRotate) | (uXored << (64 - cRotate)) : uXored;
    return static_cast<RTUINTPTR>(uKey);
}


void rtMemSaferNodeInsert(RTMEMSAFERBLOCK *pThis, void *pvUser)
{
    pThis->Core.Key = rtMemSaferScramblePointer(pvUser);
    RTCritSectRwEnterExcl(&g_MemSaferCritSect);
    RTAvlUIntPtrInsert(&g_pMemSaferTree, &pThis->Core);
    RTCritSectRwLeaveExcl(&g_MemSaferCritSect);
}


RTMEMSAFERBLOCK *rtMemSaferNodeLookup(void *pvUser)
{
    RTCritSectRwEnterShared(&g_MemSaferCritSect);
    PAVLUINTPTRNODECORE pNode = RTAvlUIntPtrGet(&g_pMemSaferTree, rtMemSaferScramblePointer(pvUser));
    RTCritSectRwLeaveShared(&g_MemSaferCritSect);
    return reinterpret_cast<RTMEMSAFERBLOCK *>(pNode);
}


RTMEMSAFERBLOCK *rtMemSaferNodeRemove(void *pvUser)
{
    RTCritSectRwEnterExcl(&g_MemSaferCritSect);
    PAVLUINTPTRNODECORE pNode = RTAvlUIntPtrRemove(&g_pMemSaferTree, rtMemSaferScramblePointer(pvUser));
    RTCritSectRwLeaveExcl(&g_MemSaferCritSect);
    return reinterpret_cast<RTMEMSAFERBLOCK *>(pNode);
}


/** The user address of a block. */
uint8_t *rtMemSaferUserPtr(uint8_t *pbPages, RTMEMSAFERBLOCK const *pThis)
{
    return pbPages + PAGE_SIZE_RT + pThis->offUser;
}


/** The start of the allocation holding a user block. */
uint8_t *rtMemSaferPagesPtr(void *pvUser, RTMEMSAFERBLOCK const *pThis)
{
    return static_cast<uint8_t *>(pvUser) - pThis->offUser - PAGE_SIZE_RT;
}


/** Bytes of the data pages (the allocation less both guard pages). */
size_t rtMemSaferDataArea(RTMEMSAFERBLOCK const *pThis)
{
    return static_cast<size_t>(pThis->cPages - 2) * PAGE_SIZE_RT;
}


/** Fills a fresh allocation: random bytes around a zeroed user block. */
void rtMemSaferInitializePages(RTMEMSAFERBLOCK const *pThis, uint8_t *pbPages)
{
    uint8_t *pbUser = rtMemSaferUserPtr(pbPages, pThis);
    RTRandBytes(pbPages, static_cast<size_t>(pbUser - pbPages));
    std::memset(pbUser, 0, pThis->cbUser);
    size_t const cbTotal = static_cast<size_t>(pThis->cPages) * PAGE_SIZE_RT;
    size_t const cbAfter = cbTotal - static_cast<size_t>(pbUser - pbPages) - pThis->cbUser;
    RTRandBytes(pbUser + pThis->cbUser, cbAfter);
}


/** Gets the pages from the support driver and sets up the guard pages. */
int rtMemSaferSupR3AllocPages(RTMEMSAFERBLOCK *pThis, uint8_t **ppbPages)
{
    void *pvPages = NULL;
    int rc = SUPR3PageAllocEx(pThis->cPages, 0 /*fFlags*/, &pvPages, NULL, NULL);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t *pbPages = static_cast<uint8_t *>(pvPages);
    rtMemSaferInitializePages(pThis, pbPages);

    rc = SUPR3PageProtect(pbPages, 0, 0, PAGE_SIZE_RT, RTMEM_PROT_NONE);
    if (rc == VERR_NOT_SUPPORTED)
    {
        /* The driver cannot change protections: the block goes without guards. */
        *ppbPages = pbPages;
        return VINF_SUCCESS;
    }
    if (RT_FAILURE(rc))
    {
        SUPR3PageFreeEx(pbPages, pThis->cPages);
        return rc;
    }

    uint32_t const offLast = (pThis->cPages - 1) * PAGE_SIZE_RT;
    rc = SUPR3PageProtect(pbPages, 0, offLast, PAGE_SIZE_RT, RTMEM_PROT_NONE);
    if (RT_FAILURE(rc))
    {
        SUPR3PageProtect(pbPages, 0, 0, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        SUPR3PageFreeEx(pbPages, pThis->cPages);
        return rc;
    }
    *ppbPages = pbPages;
    return VINF_SUCCESS;
}


/** Gets ordinary pages and sets up the guard pages. */
int rtMemSaferMemAllocPages(RTMEMSAFERBLOCK *pThis, uint8_t **ppbPages, const char *pszTag)
{
    size_t const cbTotal = static_cast<size_t>(pThis->cPages) * PAGE_SIZE_RT;
    uint8_t *pbPages = static_cast<uint8_t *>(RTMemPageAllocTag(cbTotal, pszTag));
    if (!pbPages)
        return VERR_NO_PAGE_MEMORY;
    rtMemSaferInitializePages(pThis, pbPages);

    int rc = RTMemProtect(pbPages, PAGE_SIZE_RT, RTMEM_PROT_NONE);
    if (RT_FAILURE(rc))
    {
        RTMemPageFree(pbPages, cbTotal);
        return rc;
    }
    rc = RTMemProtect(pbPages + cbTotal - PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_NONE);
    if (RT_FAILURE(rc))
    {
        RTMemProtect(pbPages, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        RTMemPageFree(pbPages, cbTotal);
        return rc;
    }
    *ppbPages = pbPages;
    return VINF_SUCCESS;
}


/** Wipes a user block, makes the guard pages accessible again and releases the pages. */
void rtMemSaferReleaseBlock(RTMEMSAFERBLOCK *pThis, void *pvUser, size_t cbWipe)
{
    RTMemWipeThoroughly(pvUser, cbWipe, 3);

    uint8_t *pbPages = rtMemSaferPagesPtr(pvUser, pThis);
    size_t const cbTotal = static_cast<size_t>(pThis->cPages) * PAGE_SIZE_RT;
    if (pThis->uKind == g_uRTMemSaferKindPages)
    {
        RTMemProtect(pbPages, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        RTMemProtect(pbPages + cbTotal - PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        RTMemPageFree(pbPages, cbTotal);
    }
    else
    {
        SUPR3PageProtect(pbPages, 0, 0, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        SUPR3PageProtect(pbPages, 0, static_cast<uint32_t>(cbTotal - PAGE_SIZE_RT), PAGE_SIZE_RT,
                         RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        SUPR3PageFreeEx(pbPages, pThis->cPages);
    }

    pThis->Core.Key = 0;
    pThis->offUser  = 0;
    pThis->cbUser   = 0;
    std::free(pThis);
}

} /* anonymous namespace */


RTDECL(int) RTMemSaferAllocZExTag(void **ppvNew, size_t cb, uint32_t fFlags, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvNew))
        return VERR_INVALID_PARAMETER;
    *ppvNew = NULL;
    if (!cb)
        return VERR_INVALID_PARAMETER;
    if (cb > RTMEMSAFER_MAX_ALLOC)
        return VERR_ALLOCATION_TOO_BIG;
    if (fFlags & ~RTMEMSAFER_F_VALID_MASK)
        return VERR_INVALID_FLAGS;

    int rc = rtMemSaferInit();
    if (RT_FAILURE(rc))
        return rc;

    RTMEMSAFERBLOCK *pThis = static_cast<RTMEMSAFERBLOCK *>(std::calloc(1, sizeof(*pThis)));
    if (!pThis)
        return VERR_NO_MEMORY;
    uint32_t const uRandom = RTRandU32Ex(0, 128);
    pThis->fFlags  = fFlags;
    pThis->cbUser  = cb;
    pThis->offUser = (uRandom * 16) & PAGE_OFFSET_MASK_RT;
    pThis->cPages  = static_cast<uint32_t>((cb + uRandom * 16 + PAGE_OFFSET_MASK_RT) / PAGE_SIZE_RT + 2);

    uint8_t *pbPages = NULL;
    rc = rtMemSaferSupR3AllocPages(pThis, &pbPages);
    if (RT_SUCCESS(rc))
        pThis->uKind = g_uRTMemSaferKindSupR3;
    else if (!(fFlags & RTMEMSAFER_F_REQUIRE_NOT_PAGABLE))
    {
        rc = rtMemSaferMemAllocPages(pThis, &pbPages, pszTag);
        if (RT_SUCCESS(rc))
            pThis->uKind = g_uRTMemSaferKindPages;
    }
    if (RT_FAILURE(rc))
    {
        std::free(pThis);
        return rc;
    }

    void *pvUser = rtMemSaferUserPtr(pbPages, pThis);
    *ppvNew = pvUser;
    rtMemSaferNodeInsert(pThis, pvUser);
    return VINF_SUCCESS;
}


RTDECL(void *) RTMemSaferAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    void *pvNew = NULL;
    int rc = RTMemSaferAllocZExTag(&pvNew, cb, 0 /*fFlags*/, pszTag);
    return RT_SUCCESS(rc) ? pvNew : NULL;
}


RTDECL(void) RTMemSaferFree(void *pv, size_t cb) RT_NOEXCEPT
{
    if (!pv)
        return;
    /* Nothing was ever tracked before the state exists. */
    if (__atomic_load_n(&g_MemSaferOnce.iState, __ATOMIC_ACQUIRE) != RTONCESTATE_DONE || RT_FAILURE(g_MemSaferOnce.rc))
        return;
    RTMEMSAFERBLOCK *pThis = rtMemSaferNodeRemove(pv);
    if (!pThis)
        return;

    /* Wipe at least the block's own size whatever the caller says, and never
       past the data pages: a short size would leave secret bytes behind and a
       long one would run into the guard page. */
    size_t const cbRoom = rtMemSaferDataArea(pThis) - pThis->offUser;
    size_t       cbWipe = RT_MAX(RT_ALIGN_Z(cb, 16), RT_ALIGN_Z(pThis->cbUser, 16));
    if (cbWipe > cbRoom || cbWipe < cb)
        cbWipe = cbRoom;
    rtMemSaferReleaseBlock(pThis, pv, cbWipe);
}


RTDECL(int) RTMemSaferReallocZExTag(size_t cbOld, void *pvOld, size_t cbNew, void **ppvNew, uint32_t fFlags,
                                    const char *pszTag) RT_NOEXCEPT
{
    if (!cbNew)
    {
        if (!cbOld)
            return RTMemSaferAllocZExTag(ppvNew, 0, fFlags, pszTag);
        if (!RT_VALID_PTR(ppvNew))
            return VERR_INVALID_PARAMETER;
        RTMemSaferFree(pvOld, cbOld);
        *ppvNew = NULL;
        return VINF_SUCCESS;
    }
    if (!cbOld)
        return RTMemSaferAllocZExTag(ppvNew, cbNew, fFlags, pszTag);
    if (!RT_VALID_PTR(ppvNew))
        return VERR_INVALID_PARAMETER;

    int rc = rtMemSaferInit();
    if (RT_FAILURE(rc))
        return rc;
    RTMEMSAFERBLOCK *pThis = rtMemSaferNodeLookup(pvOld);
    if (!pThis)
        return VERR_INVALID_POINTER;
    size_t const cbCur = pThis->cbUser;

    bool fNewAlloc = false;
    if (fFlags != pThis->fFlags)
    {
        if (pThis->fFlags)
            return VERR_INVALID_FLAGS;
        fNewAlloc = true;
    }

    if (!fNewAlloc && cbNew <= cbCur)
    {
        /* Shrinking: the bytes given up end up random. */
        if (cbNew < cbCur)
            RTMemWipeThoroughly(static_cast<uint8_t *>(pvOld) + cbNew, cbCur - cbNew, 3);
        pThis->cbUser = cbNew;
        *ppvNew = pvOld;
        return VINF_SUCCESS;
    }

    size_t const cbData = rtMemSaferDataArea(pThis);
    if (!fNewAlloc && cbData >= cbNew)
    {
        size_t const cbGrow  = cbNew - cbCur;
        size_t const cbAfter = cbData - pThis->offUser - cbCur;
        if (cbAfter >= cbGrow)
        {
            std::memset(static_cast<uint8_t *>(pvOld) + cbCur, 0, cbGrow);
            pThis->cbUser = cbNew;
            *ppvNew = pvOld;
            return VINF_SUCCESS;
        }

        /* Move the block towards the start of the data area. */
        RTMEMSAFERBLOCK *pRemoved = rtMemSaferNodeRemove(pvOld);
        if (pRemoved != pThis)
            return VERR_INTERNAL_ERROR_3;

        uint32_t offNew = pThis->offUser;
        do
            offNew /= 2;
        while (cbAfter + (pThis->offUser - offNew) < cbGrow);
        offNew &= ~UINT32_C(15);
        size_t const cbDistance = pThis->offUser - offNew;

        uint8_t *pbOld = static_cast<uint8_t *>(pvOld);
        uint8_t *pbNew = pbOld - cbDistance;
        std::memmove(pbNew, pbOld, cbCur);
        std::memset(pbNew + cbCur, 0, cbGrow);
        if (cbDistance > cbGrow)
            RTMemWipeThoroughly(pbNew + cbNew, cbDistance - cbGrow, 3);

        pThis->offUser = offNew;
        pThis->cbUser  = cbNew;
        rtMemSaferNodeInsert(pThis, pbNew);
        *ppvNew = pbNew;
        return VINF_SUCCESS;
    }

    /* A new allocation: beyond the data area, or locked pages now wanted. */
    void *pvNew = NULL;
    rc = RTMemSaferAllocZExTag(&pvNew, cbNew, fFlags, pszTag);
    if (RT_FAILURE(rc))
        return rc;
    std::memcpy(pvNew, pvOld, RT_MIN(cbCur, cbNew));
    RTMemSaferFree(pvOld, cbCur);
    *ppvNew = pvNew;
    return VINF_SUCCESS;
}


RTDECL(void *) RTMemSaferReallocZTag(size_t cbOld, void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT
{
    void *pvNew = NULL;
    int rc = RTMemSaferReallocZExTag(cbOld, pvOld, cbNew, &pvNew, 0 /*fFlags*/, pszTag);
    return RT_SUCCESS(rc) ? pvNew : NULL;
}


RTDECL(int) RTMemSaferScramble(void *pv, size_t cb) RT_NOEXCEPT
{
    uint8_t     *pb   = static_cast<uint8_t *>(pv);
    size_t const cbAl = RT_ALIGN_Z(cb, 16);
    uint64_t const uKey = g_uMemSaferScramblerXor;
    for (size_t off = 0; off < cbAl; off += sizeof(uint64_t))
    {
        uint64_t u;
        std::memcpy(&u, pb + off, sizeof(u));
        u ^= uKey;
        std::memcpy(pb + off, &u, sizeof(u));
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTMemSaferUnscramble(void *pv, size_t cb) RT_NOEXCEPT
{
    return RTMemSaferScramble(pv, cb);
}
