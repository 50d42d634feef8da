/*
 * ASN.1 core records: allocation records and the two built-in allocators,
 * owned content (a block that starts with its own allocation record), the
 * core initialisers, the bare core type "RTAsn1Core" and the generic
 * dispatchers that reach any object through its operations table.
 */
#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/memef.h>
#include <nelk/string.h>

#include <string.h>

#include "asn1-internal.h"

/* ------------------------------------------------------------------------
 * Allocators
 * ------------------------------------------------------------------------ */

/** The default allocator's rounding: 64, 32 or 16 byte steps by size. */
static size_t rtAsn1DefaultRound(size_t cb)
{
    // The tests run from the largest step down, so the first match decides: 100 becomes 128, 40
    // becomes 64, 20 becomes 32, and 10 stays 10.
    if (cb >= 64)
        return RT_ALIGN_Z(cb, 64);
    if (cb >= 32)
        return RT_ALIGN_Z(cb, 32);
    if (cb >= 16)
        return RT_ALIGN_Z(cb, 16);
    return cb;
}

/** Stores a granted size, refusing sizes the 32-bit record cannot hold. */
static bool rtAsn1StoreGranted(PRTASN1ALLOCATION pAllocation, size_t cb)
{
    if (cb > UINT32_MAX)
        return false;
    pAllocation->cbAllocated = (uint32_t)cb;
    return true;
}

// The record is cleared after the block is released, so pAllocation must not lie inside pv. The
// content functions keep theirs at the head of the block and therefore pass a stack copy.
static DECLCALLBACK(void) rtAsn1DefaultFree(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void *pv)
{
    RTMemFree(pv);
    pAllocation->cbAllocated = 0;
}

static DECLCALLBACK(int) rtAsn1DefaultAlloc(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void **ppv, size_t cb)
{
    size_t cbReal = rtAsn1DefaultRound(cb);
    // Testing the rounded size matters because rounding can push a request just below 4 GiB past
    // what cbAllocated holds. It also means the rtAsn1StoreGranted call below cannot fail, so its
    // result is not looked at.
    if (cbReal > UINT32_MAX)
        return VERR_NO_MEMORY;
    void *pv = RTMemAllocZTag(cbReal, "Runtime/common/asn1/asn1-default-allocator");
    if (!pv)
        return VERR_NO_MEMORY;
    *ppv = pv;
    // The record gets the rounded size, not the requested one. That lets RTAsn1MemGrowArray and
    // RTAsn1ContentReallocZ use the slack without calling the allocator again.
    rtAsn1StoreGranted(pAllocation, cbReal);
    return VINF_SUCCESS;
}

// Nothing here clears the bytes gained by growing; the callers that promise zeroed memory do that
// themselves. On failure neither *ppvNew nor the record is written, so the caller's old block and
// its recorded size still belong together.
static DECLCALLBACK(int) rtAsn1DefaultRealloc(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void *pvOld,
                                              void **ppvNew, size_t cbNew)
{
    size_t cbReal = rtAsn1DefaultRound(cbNew);
    if (cbReal > UINT32_MAX)
        return VERR_NO_MEMORY;
    void *pv = RTMemReallocTag(pvOld, cbReal, "Runtime/common/asn1/asn1-default-allocator");
    if (!pv)
        return VERR_NO_MEMORY;
    *ppvNew = pv;
    rtAsn1StoreGranted(pAllocation, cbReal);
    return VINF_SUCCESS;
}

// The initialisers are positional, so they must stay in the order free, allocate, reallocate.
RTASN1ALLOCATORVTABLE const g_RTAsn1DefaultAllocator =
{
    rtAsn1DefaultFree,
    rtAsn1DefaultAlloc,
    rtAsn1DefaultRealloc,
};

static DECLCALLBACK(void) rtAsn1EFenceFree(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void *pv)
{
    RTMemEfFreeNP(pv);
    pAllocation->cbAllocated = 0;
}

// Unlike the default allocator this one does not round, so the recorded size is exactly the
// requested size and there is no slack for a small overrun to land in. Arrays and content grown
// through it go back to the allocator more often.
static DECLCALLBACK(int) rtAsn1EFenceAlloc(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void **ppv, size_t cb)
{
    if (cb > UINT32_MAX)
        return VERR_NO_MEMORY;
    void *pv = RTMemEfAllocZNP(cb, "Runtime/common/asn1/asn1-efence-allocator");
    if (!pv)
        return VERR_NO_MEMORY;
    *ppv = pv;
    rtAsn1StoreGranted(pAllocation, cb);
    return VINF_SUCCESS;
}

static DECLCALLBACK(int) rtAsn1EFenceRealloc(PCRTASN1ALLOCATORVTABLE, PRTASN1ALLOCATION pAllocation, void *pvOld,
                                             void **ppvNew, size_t cbNew)
{
    if (cbNew > UINT32_MAX)
        return VERR_NO_MEMORY;
    void *pv = RTMemEfReallocNP(pvOld, cbNew, "Runtime/common/asn1/asn1-efence-allocator");
    if (!pv)
        return VERR_NO_MEMORY;
    *ppvNew = pv;
    rtAsn1StoreGranted(pAllocation, cbNew);
    return VINF_SUCCESS;
}

RTASN1ALLOCATORVTABLE const g_RTAsn1EFenceAllocator =
{
    rtAsn1EFenceFree,
    rtAsn1EFenceAlloc,
    rtAsn1EFenceRealloc,
};

/* ------------------------------------------------------------------------
 * Allocation records
 * ------------------------------------------------------------------------ */

RTDECL(PRTASN1ALLOCATION) RTAsn1MemInitAllocation(PRTASN1ALLOCATION pAllocation, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // Only the record is set up; no memory is allocated. An earlier block tracked by the same
    // record is not released, so free it first.
    pAllocation->cbAllocated = 0;
    pAllocation->cReallocs   = 0;
    pAllocation->uReserved0  = 0;
    pAllocation->pAllocator  = pAllocator;
    return pAllocation;
}

// A record without an allocator has not been through RTAsn1MemInitAllocation, which is reported as
// VERR_WRONG_ORDER. Otherwise the allocator both fills *ppvMem and notes the granted size in the
// record.
RTDECL(int) RTAsn1MemAllocZ(PRTASN1ALLOCATION pAllocation, void **ppvMem, size_t cbMem) RT_NOEXCEPT
{
    if (!pAllocation->pAllocator)
        return VERR_WRONG_ORDER;
    return pAllocation->pAllocator->pfnAlloc(pAllocation->pAllocator, pAllocation, ppvMem, cbMem);
}

RTDECL(int) RTAsn1MemDup(PRTASN1ALLOCATION pAllocation, void **ppvMem, void const *pvSrc, size_t cbMem) RT_NOEXCEPT
{
    int rc = RTAsn1MemAllocZ(pAllocation, ppvMem, cbMem);
    // With a size of zero the copy is skipped, so pvSrc is not read and may then be NULL.
    if (RT_SUCCESS(rc) && cbMem)
        memcpy(*ppvMem, pvSrc, cbMem);
    return rc;
}

// The pointer is passed by value, so the caller's own variable still holds the old address
// afterwards and has to be reset there. A NULL pointer is ignored.
RTDECL(void) RTAsn1MemFree(PRTASN1ALLOCATION pAllocation, void *pv) RT_NOEXCEPT
{
    if (pv && pAllocation->pAllocator)
        pAllocation->pAllocator->pfnFree(pAllocation->pAllocator, pAllocation, pv);
}

// Makes room for cNew entries, where cCurrent is the number already in use. Entries beyond
// cCurrent come from zeroed memory as long as the caller has not written to them before. On
// failure *ppvArray keeps its old value and the old entries stay usable.
RTDECL(int) RTAsn1MemGrowArray(PRTASN1ALLOCATION pAllocation, void **ppvArray, size_t cbEntry,
                               uint32_t cCurrent, uint32_t cNew) RT_NOEXCEPT
{
    PCRTASN1ALLOCATORVTABLE pAllocator = pAllocation->pAllocator;
    if (!pAllocator)
        return VERR_WRONG_ORDER;
    if (cbEntry == 0 || cNew <= cCurrent)
        return VERR_INVALID_PARAMETER;
    if (cNew >= UINT32_C(0x100000))
        return VERR_OUT_OF_RANGE;

    // This counts calls that pass the checks above, including the first allocation and calls that
    // turn out to need no new memory. The count drives the over-allocation further down.
    pAllocation->cReallocs++;

    /* All sizes in 64 bits: a large item size times a count near the limit
       must not wrap into a small block that the items are then written past. */
    uint64_t const cbNeeded = (uint64_t)cNew * cbEntry;
    if (cbNeeded > UINT32_MAX)
        return VERR_OUT_OF_RANGE;
    if (cCurrent == 0)
    {
        // With no entries in use there must be no array yet, as the fresh allocation would
        // overwrite the only pointer to it.
        if (*ppvArray)
            return VERR_INVALID_PARAMETER;
        return pAllocator->pfnAlloc(pAllocator, pAllocation, ppvArray, (size_t)cbNeeded);
    }
    // Slack from an earlier call is enough. It was already cleared, either by the zeroing
    // allocation or by the memset at the end of this function.
    if (pAllocation->cbAllocated >= cbNeeded)
        return VINF_SUCCESS;

    // The first two calls ask for the exact size, later ones for growing headroom. With 8-byte
    // entries added one at a time, the third call needs 24 bytes and adds (3 + 2) * 8 = 40, giving
    // 64, so calls four to eight fit without reallocating. The ninth needs 72, adds (9 + 8) * 8 =
    // 136 and asks for 208, which the default allocator rounds to 256.
    uint64_t cbRequest = cbNeeded;
    uint16_t const cReallocs = pAllocation->cReallocs;
    if (cReallocs == 3)
        cbRequest += ((uint64_t)cNew + 2) * cbEntry;
    else if (cReallocs >= 4 && cReallocs <= 8)
        cbRequest += ((uint64_t)cNew + 4) * cbEntry;
    else if (cReallocs >= 9)
        cbRequest += ((uint64_t)cNew + 8) * cbEntry;
    if (cbRequest > UINT32_MAX)
        return VERR_OUT_OF_RANGE;

    // A separate variable receives the new block, so a failed reallocation cannot overwrite the
    // caller's pointer to the old one.
    void *pvNew = NULL;
    int rc = pAllocator->pfnRealloc(pAllocator, pAllocation, *ppvArray, &pvNew, (size_t)cbRequest);
    if (RT_FAILURE(rc))
        return rc;
    *ppvArray = pvNew;
    // Clearing runs to the end of the granted block, not just to cNew entries, because later calls
    // hand out that slack without touching it. Growing from 2 to 3 entries of 8 bytes with 64
    // granted clears bytes 16 to 63.
    size_t const offOld = (size_t)cCurrent * cbEntry;
    if (pAllocation->cbAllocated > offOld)
        memset((uint8_t *)pvNew + offOld, 0, pAllocation->cbAllocated - offOld);
    return VINF_SUCCESS;
}

/* ------------------------------------------------------------------------
 * Owned content
 * ------------------------------------------------------------------------ */

/** The allocation record stored in front of owned content. */
static PRTASN1ALLOCATION rtAsn1ContentRecord(PCRTASN1CORE pAsn1Core)
{
    // Valid only while RTASN1CORE_F_OWNS_CONTENT is set and uData.pv is not NULL. For content that
    // was not allocated here, the bytes in front are not an allocation record.
    return (PRTASN1ALLOCATION)((uint8_t *)(uintptr_t)pAsn1Core->uData.pv - sizeof(RTASN1ALLOCATION));
}

// Gives the core a zeroed content block of its own. Any pointer the core held to content it does
// not own is simply replaced. The core is changed only once the allocation has succeeded.
RTDECL(int) RTAsn1ContentAllocZ(PRTASN1CORE pAsn1Core, size_t cb, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    if (!pAllocator)
        return VERR_WRONG_ORDER;
    // The 1 GiB limit keeps the content plus its leading record well inside the 32-bit size field.
    // Zero is refused too, so callers with possibly empty content must test for it first, as
    // RTAsn1Core_CloneContent does.
    if (cb == 0 || cb >= UINT32_C(0x40000000))
        return VERR_INVALID_PARAMETER;
    // Replacing a block the core already owns would leak it; such a core has to go through
    // RTAsn1ContentReallocZ or RTAsn1ContentFree.
    if (pAsn1Core->fFlags & RTASN1CORE_F_OWNS_CONTENT)
        return VERR_INVALID_STATE;

    // The record is to live inside the block that is about to be allocated, so it starts on the
    // stack, where the allocator can write the granted size, and is copied to the head of the
    // block afterwards.
    RTASN1ALLOCATION Allocation;
    RTAsn1MemInitAllocation(&Allocation, pAllocator);
    void *pv = NULL;
    int rc = pAllocator->pfnAlloc(pAllocator, &Allocation, &pv, cb + sizeof(Allocation));
    if (RT_FAILURE(rc))
        return rc;
    memcpy(pv, &Allocation, sizeof(Allocation));
    pAsn1Core->cb        = (uint32_t)cb;
    pAsn1Core->fFlags   |= RTASN1CORE_F_OWNS_CONTENT;
    // uData.pv points past the record, so users see plain content. It must never be passed to an
    // allocator directly, since the block really starts one record earlier.
    pAsn1Core->uData.pv  = (uint8_t *)pv + sizeof(Allocation);
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1ContentDup(PRTASN1CORE pAsn1Core, void const *pvSrc, size_t cbSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    int rc = RTAsn1ContentAllocZ(pAsn1Core, cbSrc, pAllocator);
    if (RT_SUCCESS(rc))
        memcpy((void *)(uintptr_t)pAsn1Core->uData.pv, pvSrc, cbSrc);
    return rc;
}

// Resizes owned content, keeping the first min(old, new) bytes and zeroing what is added. A core
// that owns nothing gets a fresh zeroed block instead, without a copy of the bytes it pointed to.
// If an allocation fails, the core keeps its old pointer and length.
RTDECL(int) RTAsn1ContentReallocZ(PRTASN1CORE pAsn1Core, size_t cb, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    if (cb >= UINT32_C(0x40000000))
        return VERR_INVALID_PARAMETER;
    if (cb == 0)
    {
        RTAsn1ContentFree(pAsn1Core);
        return VINF_SUCCESS;
    }
    // The flag is dropped before the call because RTAsn1ContentAllocZ refuses a core that is
    // marked as owning content, even when its pointer is NULL.
    if (!(pAsn1Core->fFlags & RTASN1CORE_F_OWNS_CONTENT) || !pAsn1Core->uData.pv)
    {
        pAsn1Core->fFlags &= ~RTASN1CORE_F_OWNS_CONTENT;
        return RTAsn1ContentAllocZ(pAsn1Core, cb, pAllocator);
    }

    PRTASN1ALLOCATION pHdr = rtAsn1ContentRecord(pAsn1Core);
    uint32_t const    cbOld = pAsn1Core->cb;
    // A NULL pAllocator means "keep the one in the record". This works only for content already
    // owned; the fresh allocation above needs a real allocator.
    if (!pAllocator || pAllocator == pHdr->pAllocator)
    {
        pHdr->cReallocs++;
        // Shrinking, or growing within the granted size, stays in the same block. The record's own
        // size is part of the comparison because cbAllocated covers the whole block.
        if (pHdr->cbAllocated < cb + sizeof(RTASN1ALLOCATION))
        {
            // The record sits in the very block being reallocated, which may move or vanish during
            // the call. The allocator therefore works on a stack copy, which is written back to
            // the new block with the updated size.
            RTASN1ALLOCATION Allocation = *pHdr;
            void *pvNew = NULL;
            int rc = Allocation.pAllocator->pfnRealloc(Allocation.pAllocator, &Allocation, pHdr, &pvNew,
                                                       cb + sizeof(RTASN1ALLOCATION));
            if (RT_FAILURE(rc))
                return rc;
            memcpy(pvNew, &Allocation, sizeof(Allocation));
            pHdr = (PRTASN1ALLOCATION)pvNew;
            pAsn1Core->uData.pv = (uint8_t *)pvNew + sizeof(RTASN1ALLOCATION);
        }
        // Needed even when the block did not move: after shrinking from 50 to 10 bytes the old
        // data is still there, so growing to 30 must clear bytes 10 to 29.
        if (cb > cbOld)
            memset((uint8_t *)(uintptr_t)pAsn1Core->uData.pv + cbOld, 0, cb - cbOld);
        pAsn1Core->cb = (uint32_t)cb;
        return VINF_SUCCESS;
    }

    /* A different allocator: move the content into a new block of its own. */
    RTASN1ALLOCATION Allocation;
    RTAsn1MemInitAllocation(&Allocation, pAllocator);
    // The reallocation count carries over, so the history of the content survives the change of
    // allocator.
    Allocation.cReallocs = (uint16_t)(pHdr->cReallocs + 1);
    void *pvNew = NULL;
    int rc = pAllocator->pfnAlloc(pAllocator, &Allocation, &pvNew, cb + sizeof(RTASN1ALLOCATION));
    if (RT_FAILURE(rc))
        return rc;
    uint8_t *pbNew = (uint8_t *)pvNew + sizeof(RTASN1ALLOCATION);
    memcpy(pbNew, pAsn1Core->uData.pv, RT_MIN(cbOld, cb));
    if (cb > cbOld)
        memset(pbNew + cbOld, 0, cb - cbOld);
    memcpy(pvNew, &Allocation, sizeof(Allocation));
    // The old block goes last, once its content has been copied, so every failure above leaves the
    // core intact. It is released by the allocator that made it, through a stack copy, because the
    // free function writes to the record after the memory is gone.
    RTASN1ALLOCATION OldAllocation = *pHdr;
    OldAllocation.pAllocator->pfnFree(OldAllocation.pAllocator, &OldAllocation, pHdr);
    pAsn1Core->fFlags  |= RTASN1CORE_F_OWNS_CONTENT;
    pAsn1Core->cb       = (uint32_t)cb;
    pAsn1Core->uData.pv = pbNew;
    return VINF_SUCCESS;
}

// Leaves the core with no content whether or not it owned any; content it does not own is merely
// forgotten. Tag, class and operations table stay, so the core can be given new content
// afterwards.
RTDECL(void) RTAsn1ContentFree(PRTASN1CORE pAsn1Core) RT_NOEXCEPT
{
    if (!pAsn1Core)
        return;
    pAsn1Core->cb = 0;
    if (pAsn1Core->fFlags & RTASN1CORE_F_OWNS_CONTENT)
    {
        pAsn1Core->fFlags &= ~RTASN1CORE_F_OWNS_CONTENT;
        if (pAsn1Core->uData.pv)
        {
            PRTASN1ALLOCATION pHdr = rtAsn1ContentRecord(pAsn1Core);
            // The copy outlives the block. The free function clears cbAllocated after releasing
            // the memory, which would otherwise be a write into freed memory.
            RTASN1ALLOCATION  Allocation = *pHdr;
            if (Allocation.pAllocator)
                Allocation.pAllocator->pfnFree(Allocation.pAllocator, &Allocation, pHdr);
        }
    }
    pAsn1Core->uData.pv = NULL;
}

/* ------------------------------------------------------------------------
 * Core records
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1Core_InitEx(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass, PCRTASN1COREVTABLE pOps, uint32_t fFlags) RT_NOEXCEPT
{
    // Every field is overwritten without looking at the old values, so this works on uninitialised
    // memory but would leak content the core still owns. The real tag starts out equal to the
    // visible one and is kept in a single byte.
    pAsn1Core->uTag       = uTag;
    pAsn1Core->fClass     = fClass;
    pAsn1Core->uRealTag   = (uint8_t)uTag;
    pAsn1Core->fRealClass = fClass;
    pAsn1Core->cbHdr      = 0;
    pAsn1Core->cb         = 0;
    pAsn1Core->fFlags     = fFlags;
    pAsn1Core->uData.pv   = NULL;
    pAsn1Core->pOps       = pOps;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Core_InitDefault(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT
{
    // There is no operations table here, so RTAsn1VtDelete and RTAsn1VtDeepEnum do nothing for
    // such a core until one is set.
    return RTAsn1Core_InitEx(pAsn1Core, uTag, fClass, NULL, RTASN1CORE_F_DEFAULT);
}

RTDECL(int) RTAsn1Core_SetTagAndFlags(PRTASN1CORE pAsn1Core, uint32_t uTag, uint8_t fClass) RT_NOEXCEPT
{
    // The original tag is saved only on the first override. If a SEQUENCE (16) is retagged to 0
    // and then to 1, uRealTag remains 16, so RTAsn1Core_ResetImplict still gets back to the true
    // type.
    if (!(pAsn1Core->fFlags & RTASN1CORE_F_IMPLICIT))
    {
        pAsn1Core->uRealTag   = (uint8_t)pAsn1Core->uTag;
        pAsn1Core->fRealClass = pAsn1Core->fClass;
        pAsn1Core->fFlags    |= RTASN1CORE_F_IMPLICIT;
    }
    pAsn1Core->uTag   = uTag;
    pAsn1Core->fClass = fClass;
    return VINF_SUCCESS;
}

// Changes the underlying type tag. While an implicit tag is in force the visible uTag belongs to
// that override and is left alone; the new value shows up once the override is reset.
RTDECL(int) RTAsn1Core_ChangeTag(PRTASN1CORE pAsn1Core, uint32_t uTag) RT_NOEXCEPT
{
    pAsn1Core->uRealTag = (uint8_t)uTag;
    if (!(pAsn1Core->fFlags & RTASN1CORE_F_IMPLICIT))
        pAsn1Core->uTag = uTag;
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1Core_ResetImplict(PRTASN1CORE pThis) RT_NOEXCEPT
{
    if (pThis && (pThis->fFlags & RTASN1CORE_F_IMPLICIT))
    {
        pThis->fFlags &= ~RTASN1CORE_F_IMPLICIT;
        pThis->uTag    = pThis->uRealTag;
        pThis->fClass  = pThis->fRealClass;
    }
}

// For structured types, whose members are cloned separately. The length is copied although
// uData.pv is NULL, so a nonzero cb does not prove that there are bytes to read. The ownership
// flag is masked out, as otherwise freeing the clone would treat it as owner of a block it never
// had.
RTDECL(int) RTAsn1Core_CloneNoContent(PRTASN1CORE pThis, PCRTASN1CORE pSrc) RT_NOEXCEPT
{
    pThis->uTag       = pSrc->uTag;
    pThis->fClass     = pSrc->fClass;
    pThis->uRealTag   = pSrc->uRealTag;
    pThis->fRealClass = pSrc->fRealClass;
    pThis->cbHdr      = pSrc->cbHdr;
    pThis->fFlags     = pSrc->fFlags & ~(RTASN1CORE_F_OWNS_CONTENT | RTASN1CORE_F_INPUT_CONTENT);
    pThis->pOps       = pSrc->pOps;
    pThis->cb         = pSrc->cb;
    pThis->uData.pv   = NULL;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Core_CloneContent(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    RTAsn1Core_CloneNoContent(pThis, pSrc);
    // The length copied above has no bytes behind it yet; RTAsn1ContentDup sets it again together
    // with the pointer. Empty source content skips that call, which would reject a size of zero.
    pThis->cb = 0;
    if (pSrc->cb)
    {
        int rc = RTAsn1ContentDup(pThis, pSrc->uData.pv, pSrc->cb, pAllocator);
        if (RT_FAILURE(rc))
        {
            RT_ZERO(*pThis);
            return rc;
        }
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Core_CompareEx(PCRTASN1CORE pLeft, PCRTASN1CORE pRight, bool fIgnoreTagAndClass) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(pLeft);
    bool const fRight = RTASN1CORE_IS_PRESENT(pRight);
    if (!fLeft)
        return fRight ? -1 : 0;
    if (!fRight)
        return -1;

    // Content decides first, then length, and the tag and class come last. For "AB" against "ABC"
    // the two common bytes match and the shorter side sorts first, giving -1. With no common bytes
    // memcmp is not called, so NULL content pointers are fine.
    uint32_t const cbMin = RT_MIN(pLeft->cb, pRight->cb);
    int iDiff = cbMin ? memcmp(pLeft->uData.pv, pRight->uData.pv, cbMin) : 0;
    if (iDiff)
        return iDiff < 0 ? -1 : 1;
    if (pLeft->cb != pRight->cb)
        return pLeft->cb < pRight->cb ? -1 : 1;
    if (fIgnoreTagAndClass)
        return 0;
    if (pLeft->uTag != pRight->uTag)
        return pLeft->uTag < pRight->uTag ? -1 : 1;
    if (pLeft->fClass != pRight->fClass)
        return pLeft->fClass < pRight->fClass ? -1 : 1;
    return 0;
}

/* ------------------------------------------------------------------------
 * The bare core type
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1Core_Init(PRTASN1CORE pThis) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(pThis, 0, ASN1_TAGCLASS_CONTEXT, &g_RTAsn1Core_Vtable, RTASN1CORE_F_PRESENT);
}

RTDECL(int) RTAsn1Core_Clone(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The target is wiped without being deleted, so content it still owns must be released
    // beforehand. An absent source leaves it as all zeros.
    RT_ZERO(*pThis);
    if (RTASN1CORE_IS_PRESENT(pSrc))
        return RTAsn1Core_CloneContent(pThis, pSrc, pAllocator);
    return VINF_SUCCESS;
}

RTDECL(void) RTAsn1Core_Delete(PRTASN1CORE pThis) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(pThis))
    {
        RTAsn1ContentFree(pThis);
        // Wiping also removes the operations table, so a later RTAsn1VtDelete on this core finds
        // no destructor to call.
        RT_ZERO(*pThis);
    }
}

// A bare core has no members to report, so the callback is not called and deep enumeration stops
// here.
RTDECL(int) RTAsn1Core_Enum(PRTASN1CORE, PFNRTASN1ENUMCALLBACK, uint32_t, void *) RT_NOEXCEPT
{
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1Core_Compare(PCRTASN1CORE pLeft, PCRTASN1CORE pRight) RT_NOEXCEPT
{
    return RTAsn1Core_CompareEx(pLeft, pRight, false);
}

RTDECL(int) RTAsn1Core_CheckSanity(PCRTASN1CORE pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    if (RTASN1CORE_IS_PRESENT(pThis))
        return VINF_SUCCESS;
    return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Missing (RTASN1CORE).", pszErrorTag);
}

RTDECL(int) RTAsn1Core_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t, PRTASN1CORE pThis, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = RTAsn1CursorReadHdr(pCursor, pThis, pszErrorTag);
    if (RT_FAILURE(rc))
    {
        RT_ZERO(*pThis);
        return rc;
    }
    // The header read leaves the cursor at the content. Skipping cb bytes puts it at the next
    // record, so the content is stepped over without being interpreted.
    rtAsn1CursorSkip(pCursor, pThis->cb);
    pThis->pOps = &g_RTAsn1Core_Vtable;
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1CursorGetCore(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1CORE pAsn1Core, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTAsn1Core_DecodeAsn1(pCursor, fFlags, pAsn1Core, pszErrorTag);
}

static DECLCALLBACK(void) rtAsn1CoreVt_Dtor(PRTASN1CORE pThis)
{
    RTAsn1Core_Delete(pThis);
}

static DECLCALLBACK(int) rtAsn1CoreVt_Clone(PRTASN1CORE pThis, PCRTASN1CORE pSrc, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Core_Clone(pThis, pSrc, pAllocator);
}

// Positional initialisers again: the entries must follow the member order of RTASN1COREVTABLE.
RTASN1COREVTABLE const g_RTAsn1Core_Vtable =
{
    "RTAsn1Core",
    sizeof(RTASN1CORE),
    UINT8_MAX,
    UINT8_MAX,
    { 0, 0 },
    rtAsn1CoreVt_Dtor,
    RTAsn1Core_Enum,
    rtAsn1CoreVt_Clone,
    RTAsn1Core_Compare,
    RTAsn1Core_CheckSanity,
    NULL,
    NULL,
};

/* ------------------------------------------------------------------------
 * Core initialisers of the structured types
 * ------------------------------------------------------------------------ */

RTDECL(int) RTAsn1SequenceCore_Init(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(pSeqCore, ASN1_TAG_SEQUENCE, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED, pVtable,
                             RTASN1CORE_F_PRESENT);
}

RTDECL(int) RTAsn1SeqOfCore_Init(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT
{
    // In ASN.1 encoding SEQUENCE OF has the same tag as SEQUENCE, so only the operations table
    // tells the two apart.
    return RTAsn1SequenceCore_Init(pSeqCore, pVtable);
}

RTDECL(int) RTAsn1SetCore_Init(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(pSetCore, ASN1_TAG_SET, ASN1_TAGCLASS_UNIVERSAL | ASN1_TAGFLAG_CONSTRUCTED, pVtable,
                             RTASN1CORE_F_PRESENT);
}

RTDECL(int) RTAsn1SetOfCore_Init(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT
{
    return RTAsn1SetCore_Init(pSetCore, pVtable);
}

// Copies only the core; the caller clones the members. The source must carry exactly the expected
// operations table, which catches a source of another type before its members are read with the
// wrong layout. On a mismatch the target is not touched.
RTDECL(int) RTAsn1SequenceCore_Clone(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT
{
    if (pSrc->pOps != pVtable)
        return VERR_ASN1_INTERNAL_ERROR_5;
    return RTAsn1Core_CloneNoContent(pSeqCore, pSrc);
}

RTDECL(int) RTAsn1SeqOfCore_Clone(PRTASN1CORE pSeqCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT
{
    return RTAsn1SequenceCore_Clone(pSeqCore, pVtable, pSrc);
}

RTDECL(int) RTAsn1SetCore_Clone(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT
{
    return RTAsn1SequenceCore_Clone(pSetCore, pVtable, pSrc);
}

RTDECL(int) RTAsn1SetOfCore_Clone(PRTASN1CORE pSetCore, PCRTASN1COREVTABLE pVtable, PCRTASN1CORE pSrc) RT_NOEXCEPT
{
    return RTAsn1SequenceCore_Clone(pSetCore, pVtable, pSrc);
}

RTDECL(int) RTAsn1ContextTagN_Init(PRTASN1CORE pCtxTag, uint32_t uTag, PCRTASN1COREVTABLE pVtable) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(pCtxTag, uTag, ASN1_TAGCLASS_CONTEXT | ASN1_TAGFLAG_CONSTRUCTED, pVtable, RTASN1CORE_F_PRESENT);
}

// The tag number argument is unused because the tag is copied from the source core.
RTDECL(int) RTAsn1ContextTagN_Clone(PRTASN1CORE pCtxTag, PCRTASN1CORE pSrc, uint32_t) RT_NOEXCEPT
{
    return RTAsn1Core_CloneNoContent(pCtxTag, pSrc);
}

RTDECL(int) RTAsn1Dummy_InitEx(PRTASN1CORE pAsn1Core) RT_NOEXCEPT
{
    return RTAsn1Core_InitEx(pAsn1Core, UINT32_MAX, ASN1_TAGCLASS_PRIVATE | ASN1_TAGFLAG_CONSTRUCTED, NULL, RTASN1CORE_F_DUMMY);
}

/* ------------------------------------------------------------------------
 * Generic dispatchers
 * ------------------------------------------------------------------------ */

/** Not within 4 KiB of zero and no bit of 47-63 set. */
DECLHIDDEN(bool) rtAsn1IsPlausiblePtr(const void *pv)
{
    uint64_t const u = (uint64_t)(uintptr_t)pv;
    // Adding 0x1000 wraps for the top 4 KiB of the address space, so one comparison covers both
    // sides of zero: 0xfff gives 0x1fff and is refused, 0x1000 gives 0x2000 and passes, and an
    // address of all ones wraps to 0xfff and is refused. This is a check of the value only; the
    // memory is not touched.
    return u + 0x1000 >= 0x2000 && (u >> 47) == 0;
}

RTDECL(void) RTAsn1VtDelete(PRTASN1CORE pThisCore) RT_NOEXCEPT
{
    if (pThisCore && pThisCore->pOps && pThisCore->pOps->pfnDtor)
        pThisCore->pOps->pfnDtor(pThisCore);
}

namespace
{
/** The caller's callback and user value during a deep enumeration. */
struct RTASN1DEEPENUMCTX
{
    PFNRTASN1ENUMCALLBACK   pfnCallback;
    void                   *pvUser;
};
}

// Reports members before the object holding them. It passes itself to pfnEnum as the callback, so
// it recurses into each member reported; pvUser is therefore the context record on the way down,
// and the caller's own value is unpacked only for the final call.
static DECLCALLBACK(int) rtAsn1VtDeepEnumDepthFirst(PRTASN1CORE pCore, const char *pszName, uint32_t uDepth, void *pvUser)
{
    if (!pCore)
        return VINF_SUCCESS;
    RTASN1DEEPENUMCTX *pCtx = (RTASN1DEEPENUMCTX *)pvUser;
    if (pCore->pOps && pCore->pOps->pfnEnum)
    {
        int rc = pCore->pOps->pfnEnum(pCore, rtAsn1VtDeepEnumDepthFirst, uDepth, pvUser);
        // Any status other than VINF_SUCCESS, informational ones included, ends the whole walk and
        // is handed back to the caller.
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return pCtx->pfnCallback(pCore, pszName, uDepth, pCtx->pvUser);
}

// The mirror image: the object is reported before its members, so a callback can stop the walk
// before they are visited.
static DECLCALLBACK(int) rtAsn1VtDeepEnumObjectFirst(PRTASN1CORE pCore, const char *pszName, uint32_t uDepth, void *pvUser)
{
    if (!pCore)
        return VINF_SUCCESS;
    RTASN1DEEPENUMCTX *pCtx = (RTASN1DEEPENUMCTX *)pvUser;
    int rc = pCtx->pfnCallback(pCore, pszName, uDepth, pCtx->pvUser);
    if (rc != VINF_SUCCESS)
        return rc;
    if (pCore->pOps && pCore->pOps->pfnEnum)
        return pCore->pOps->pfnEnum(pCore, rtAsn1VtDeepEnumObjectFirst, uDepth, pvUser);
    return VINF_SUCCESS;
}

RTDECL(int) RTAsn1VtDeepEnum(PRTASN1CORE pThisCore, bool fDepthFirst, uint32_t uDepth,
                             PFNRTASN1ENUMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!RTASN1CORE_IS_PRESENT(pThisCore) || !pThisCore->pOps || !pThisCore->pOps->pfnEnum)
        return VINF_SUCCESS;
    // The context lives on this stack frame, which is enough because the walk finishes before the
    // function returns. The starting object itself is not passed to the callback, only what its
    // pfnEnum reports.
    RTASN1DEEPENUMCTX Ctx = { pfnCallback, pvUser };
    return pThisCore->pOps->pfnEnum(pThisCore, fDepthFirst ? rtAsn1VtDeepEnumDepthFirst : rtAsn1VtDeepEnumObjectFirst,
                                    uDepth, &Ctx);
}

RTDECL(int) RTAsn1VtClone(PRTASN1CORE pThisCore, PRTASN1CORE pSrcCore, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT
{
    // The allocator is checked up front, so NULL is refused even when the source turns out to be
    // absent and nothing would be allocated.
    if (!rtAsn1IsPlausiblePtr(pThisCore) || !rtAsn1IsPlausiblePtr(pSrcCore) || !rtAsn1IsPlausiblePtr(pAllocator))
        return VERR_INVALID_POINTER;
    if (!RTASN1CORE_IS_PRESENT(pSrcCore))
    {
        RT_ZERO(*pThisCore);
        return VINF_SUCCESS;
    }
    if (!rtAsn1IsPlausiblePtr(pSrcCore->pOps))
        return VERR_INVALID_POINTER;
    if (!pSrcCore->pOps->pfnClone)
        return VERR_INVALID_POINTER;
    return pSrcCore->pOps->pfnClone(pThisCore, pSrcCore, pAllocator);
}

RTDECL(int) RTAsn1VtCompare(PCRTASN1CORE pLeftCore, PCRTASN1CORE pRightCore) RT_NOEXCEPT
{
    bool const fLeft  = RTASN1CORE_IS_PRESENT(pLeftCore);
    bool const fRight = RTASN1CORE_IS_PRESENT(pRightCore);
    if (!fLeft)
        return fRight ? -1 : 0;
    if (!fRight)
        return 1;
    // Objects of the same type are compared by that type's own function, and count as equal if it
    // has none. Different types are ordered by table address, which is consistent within a run but
    // says nothing about their content.
    if (pLeftCore->pOps == pRightCore->pOps)
        return pLeftCore->pOps && pLeftCore->pOps->pfnCompare ? pLeftCore->pOps->pfnCompare(pLeftCore, pRightCore) : 0;
    return (uintptr_t)pLeftCore->pOps < (uintptr_t)pRightCore->pOps ? -1 : 1;
}

RTDECL(int) RTAsn1VtCheckSanity(PCRTASN1CORE pThisCore, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    // Each missing piece has its own status code, so a caller can tell an absent object from a
    // type without a table or without a check function.
    if (!RTASN1CORE_IS_PRESENT(pThisCore))
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NOT_PRESENT, "%s: Not present.", pszErrorTag);
    if (!pThisCore->pOps)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NO_VTABLE, "%s: Has no Vtable function.", pszErrorTag);
    if (!pThisCore->pOps->pfnCheckSanity)
        return RTErrInfoSetF(pErrInfo, VERR_ASN1_NO_CHECK_SANITY_METHOD, "%s: Has no pfnCheckSanity function.", pszErrorTag);
    return pThisCore->pOps->pfnCheckSanity(pThisCore, fFlags, pErrInfo, pszErrorTag);
}
