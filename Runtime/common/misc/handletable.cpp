/*
 * Handle tables: creation and destruction, and the parts that both table
 * kinds share, namely handing out an entry (growing the table a page at a
 * time) and looking an entry up or freeing it.
 *
 * Memory is allocated and freed only with the lock released.  A thread that
 * grows the table therefore re-checks it after taking the lock again, and
 * throws its new page or level-1 array away when another thread got there
 * first.  The exported lookup and free functions of each kind live in
 * handletablesimple.cpp and handletablectx.cpp.
 */
#include "handletable-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cstring>


/** The first word of entry @a i, or null when the entry does not exist.  Lock held. */
static uintptr_t *rtHandleTableEntry(PRTHANDLETABLEINT pThis, uint32_t i)
{
    if (i >= pThis->cCur)
        return nullptr;
    void *pvPage = pThis->papvLevel1[i / RTHT_LEVEL2_ENTRIES];
    if (!pvPage)
        return nullptr;
    if (pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT)
        return &((PRTHTENTRYCTX)pvPage)[i % RTHT_LEVEL2_ENTRIES].uObj;
    return &((PRTHTENTRY)pvPage)[i % RTHT_LEVEL2_ENTRIES].uObj;
}


/** Appends the existing entry @a i, already marked as the end of a list, to the free list.  Lock held. */
static void rtHandleTableAppendFree(PRTHANDLETABLEINT pThis, uint32_t i)
{
    if (pThis->iFreeTail == RTHT_NIL_INDEX)
        pThis->iFreeHead = i;
    else
    {
        uintptr_t *puTail = rtHandleTableEntry(pThis, pThis->iFreeTail);
        if (puTail)
            *puTail = RTHT_SET_FREE_NEXT(i);
    }
    pThis->iFreeTail = i;
}


RTDECL(int) RTHandleTableCreateEx(PRTHANDLETABLE phHandleTable, uint32_t fFlags, uint32_t uBase, uint32_t cMax,
                                  PFNRTHANDLETABLERETAIN pfnRetain, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phHandleTable))
        return VERR_INVALID_POINTER;
    *phHandleTable = NIL_RTHANDLETABLE;
    if (pfnRetain && !RT_VALID_PTR(pfnRetain))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTHANDLETABLE_FLAGS_MASK)
        return VERR_INVALID_PARAMETER;
    if ((fFlags & RTHANDLETABLE_FLAGS_LOCKED) && (fFlags & RTHANDLETABLE_FLAGS_LOCKED_IRQ_SAFE))
        return VERR_INVALID_PARAMETER;
    if (cMax == 0)
        return VERR_INVALID_PARAMETER;
    if ((uint64_t)uBase + cMax > UINT32_MAX)
        return VERR_INVALID_PARAMETER;

    cMax = cMax > RTHT_MAX_ENTRIES ? RTHT_MAX_ENTRIES : RT_ALIGN_32(cMax, RTHT_LEVEL2_ENTRIES);
    uint32_t const cPages   = cMax / RTHT_LEVEL2_ENTRIES;
    uint32_t const cLevel1  = cPages < RTHT_LEVEL1_INLINE_LIMIT ? cPages : 0;

    PRTHANDLETABLEINT pThis = (PRTHANDLETABLEINT)RTMemAllocZTag(sizeof(*pThis) + cLevel1 * sizeof(void *), RTMEM_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic      = RTHANDLETABLE_MAGIC;
    pThis->fFlags        = fFlags;
    pThis->uBase         = uBase;
    pThis->cCur          = 0;
    pThis->hSpinlock     = NIL_RTSPINLOCK;
    pThis->papvLevel1    = cLevel1 ? (void **)(pThis + 1) : nullptr;
    pThis->pfnRetain     = pfnRetain;
    pThis->pvRetainUser  = pvUser;
    pThis->cMax          = cMax;
    pThis->cCurAllocated = 0;
    pThis->cLevel1       = cLevel1;
    pThis->iFreeHead     = RTHT_NIL_INDEX;
    pThis->iFreeTail     = RTHT_NIL_INDEX;

    if (fFlags & (RTHANDLETABLE_FLAGS_LOCKED | RTHANDLETABLE_FLAGS_LOCKED_IRQ_SAFE))
    {
        uint32_t const fSpinFlags = (fFlags & RTHANDLETABLE_FLAGS_LOCKED_IRQ_SAFE)
                                  ? RTSPINLOCK_FLAGS_INTERRUPT_SAFE : RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE;
        int rc = RTSpinlockCreate(&pThis->hSpinlock, fSpinFlags, "RTHandleTableCreateEx");
        if (RT_FAILURE(rc))
        {
            RTMemFree(pThis);
            return rc;
        }
    }

    *phHandleTable = pThis;
    return VINF_SUCCESS;
}


RTDECL(int) RTHandleTableCreate(PRTHANDLETABLE phHandleTable) RT_NOEXCEPT
{
    return RTHandleTableCreateEx(phHandleTable, RTHANDLETABLE_FLAGS_LOCKED, 1, 0xfffe, nullptr, nullptr);
}


RTDECL(int) RTHandleTableDestroy(RTHANDLETABLE hHandleTable, PFNRTHANDLETABLEDELETE pfnDelete, void *pvUser) RT_NOEXCEPT
{
    if (hHandleTable == NIL_RTHANDLETABLE)
        return VINF_SUCCESS;
    PRTHANDLETABLEINT pThis = hHandleTable;
    if (!RT_VALID_PTR(pThis) || __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) != RTHANDLETABLE_MAGIC)
        return VERR_INVALID_HANDLE;
    if (pfnDelete && !RT_VALID_PTR(pfnDelete))
        return VERR_INVALID_POINTER;

    /* Kill the magic; only one destroyer wins. */
    rtHandleTableLock(pThis);
    uint32_t u32Expected = RTHANDLETABLE_MAGIC;
    bool const fKilled = __atomic_compare_exchange_n(&pThis->u32Magic, &u32Expected, RTHANDLETABLE_MAGIC_DEAD,
                                                     false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    rtHandleTableUnlock(pThis);
    if (!fKilled)
        return VERR_INVALID_HANDLE;

    /* Let an operation still inside leave before the lock goes away. */
    if (pThis->hSpinlock != NIL_RTSPINLOCK)
    {
        RTSpinlockAcquire(pThis->hSpinlock);
        RTSpinlockRelease(pThis->hSpinlock);
        RTSpinlockDestroy(pThis->hSpinlock);
        pThis->hSpinlock = NIL_RTSPINLOCK;
    }

    bool const fCtx = RT_BOOL(pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT);
    if (pfnDelete)
    {
        uint32_t cLeft = pThis->cCurAllocated;
        for (uint32_t i1 = 0; cLeft > 0 && i1 < pThis->cLevel1; i1++)
        {
            void *pvPage = pThis->papvLevel1[i1];
            if (!pvPage)
                continue;
            for (uint32_t i2 = 0; i2 < RTHT_LEVEL2_ENTRIES; i2++)
            {
                uintptr_t uObj, uCtx;
                if (fCtx)
                {
                    uObj = ((PRTHTENTRYCTX)pvPage)[i2].uObj;
                    uCtx = ((PRTHTENTRYCTX)pvPage)[i2].uCtx;
                }
                else
                {
                    uObj = ((PRTHTENTRY)pvPage)[i2].uObj;
                    uCtx = 0;
                }
                if (RTHT_IS_FREE(uObj))
                    continue;
                pfnDelete(pThis, pThis->uBase + i1 * RTHT_LEVEL2_ENTRIES + i2, (void *)uObj, (void *)uCtx, pvUser);
                if (cLeft)
                    cLeft--;
            }
        }
    }

    for (uint32_t i1 = 0; i1 < pThis->cLevel1; i1++)
        RTMemFree(pThis->papvLevel1[i1]);
    if (pThis->cMax / RTHT_LEVEL2_ENTRIES >= RTHT_LEVEL1_INLINE_LIMIT)
        RTMemFree(pThis->papvLevel1);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}


DECLHIDDEN(PRTHANDLETABLEINT) rtHandleTableResolve(RTHANDLETABLE hHandleTable, bool fCtx, int *prc) RT_NOEXCEPT
{
    PRTHANDLETABLEINT pThis = hHandleTable;
    if (!RT_VALID_PTR(pThis) || __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) != RTHANDLETABLE_MAGIC)
    {
        *prc = VERR_INVALID_HANDLE;
        return nullptr;
    }
    if (RT_BOOL(pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT) != fCtx)
    {
        *prc = VERR_INVALID_FUNCTION;
        return nullptr;
    }
    *prc = VINF_SUCCESS;
    return pThis;
}


/**
 * Adds one page of free entries at the end of the table.  Called and returns
 * with the lock held, except on VERR_NO_MEMORY, when the lock is released.
 */
static int rtHandleTableGrow(PRTHANDLETABLEINT pThis)
{
    bool const   fCtx    = RT_BOOL(pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT);
    size_t const cbEntry = fCtx ? sizeof(RTHTENTRYCTX) : sizeof(RTHTENTRY);

    /* Does the level-1 array have room for another page? */
    uint32_t cLevel1New = 0;
    if (pThis->cCur / RTHT_LEVEL2_ENTRIES >= pThis->cLevel1)
        cLevel1New = RT_MIN(pThis->cLevel1 + RTHT_LEVEL1_DYN_ALLOC_CHUNK, pThis->cMax / RTHT_LEVEL2_ENTRIES);

    rtHandleTableUnlock(pThis);
    void **papvNew = nullptr;
    if (cLevel1New)
    {
        papvNew = (void **)RTMemAllocTag(cLevel1New * sizeof(void *), RTMEM_TAG);
        if (!papvNew)
            return VERR_NO_MEMORY;
    }
    void *pvPage = RTMemAllocTag(RTHT_LEVEL2_ENTRIES * cbEntry, RTMEM_TAG);
    if (!pvPage)
    {
        RTMemFree(papvNew);
        return VERR_NO_MEMORY;
    }
    rtHandleTableLock(pThis);

    /* Install the new level-1 array unless someone grew it meanwhile. */
    if (papvNew)
    {
        void **papvFree = papvNew;
        if (pThis->cLevel1 < cLevel1New)
        {
            if (pThis->cLevel1)
                memcpy(papvNew, pThis->papvLevel1, pThis->cLevel1 * sizeof(void *));
            memset(&papvNew[pThis->cLevel1], 0, (cLevel1New - pThis->cLevel1) * sizeof(void *));
            papvFree          = pThis->papvLevel1;
            pThis->papvLevel1 = papvNew;
            pThis->cLevel1    = cLevel1New;
        }
        if (papvFree)
        {
            rtHandleTableUnlock(pThis);
            RTMemFree(papvFree);
            rtHandleTableLock(pThis);
        }
    }

    /* Someone else changed the table: drop the page and let the caller look again. */
    uint32_t const cCur = pThis->cCur;
    if (cCur / RTHT_LEVEL2_ENTRIES >= pThis->cLevel1 || cCur >= pThis->cMax)
    {
        rtHandleTableUnlock(pThis);
        RTMemFree(pvPage);
        rtHandleTableLock(pThis);
        return VINF_SUCCESS;
    }

    /* Chain the page's entries into one list and append it to the free list. */
    if (fCtx)
    {
        PRTHTENTRYCTX paEntries = (PRTHTENTRYCTX)pvPage;
        for (uint32_t k = 0; k < RTHT_LEVEL2_ENTRIES - 1; k++)
        {
            paEntries[k].uObj = RTHT_SET_FREE_NEXT(cCur + k + 1);
            paEntries[k].uCtx = RTHT_CTX_FREE;
        }
        paEntries[RTHT_LEVEL2_ENTRIES - 1].uObj = RTHT_SET_FREE_NEXT(RTHT_NIL_INDEX);
        paEntries[RTHT_LEVEL2_ENTRIES - 1].uCtx = RTHT_CTX_FREE;
    }
    else
    {
        PRTHTENTRY paEntries = (PRTHTENTRY)pvPage;
        for (uint32_t k = 0; k < RTHT_LEVEL2_ENTRIES - 1; k++)
            paEntries[k].uObj = RTHT_SET_FREE_NEXT(cCur + k + 1);
        paEntries[RTHT_LEVEL2_ENTRIES - 1].uObj = RTHT_SET_FREE_NEXT(RTHT_NIL_INDEX);
    }
    pThis->papvLevel1[cCur / RTHT_LEVEL2_ENTRIES] = pvPage;

    if (pThis->iFreeTail == RTHT_NIL_INDEX)
        pThis->iFreeHead = cCur;
    else
    {
        uintptr_t *puTail = rtHandleTableEntry(pThis, pThis->iFreeTail);
        if (puTail)
            *puTail = RTHT_SET_FREE_NEXT(cCur);
    }
    pThis->iFreeTail = cCur + RTHT_LEVEL2_ENTRIES - 1;
    pThis->cCur      = cCur + RTHT_LEVEL2_ENTRIES;
    return VINF_SUCCESS;
}


DECLHIDDEN(int) rtHandleTableAllocEntry(PRTHANDLETABLEINT pThis, void *pvObj, void *pvCtx, uint32_t *ph) RT_NOEXCEPT
{
    *ph = pThis->uBase - 1;
    rtHandleTableLock(pThis);

    while (pThis->iFreeHead == RTHT_NIL_INDEX)
    {
        if (pThis->cCur >= pThis->cMax)
        {
            rtHandleTableUnlock(pThis);
            return VERR_NO_MORE_HANDLES;
        }
        int rc = rtHandleTableGrow(pThis);
        if (RT_FAILURE(rc))
            return rc; /* the lock is already released */
    }

    uint32_t const i = pThis->iFreeHead;
    uintptr_t *puEntry = rtHandleTableEntry(pThis, i);
    if (i == pThis->iFreeTail)
    {
        pThis->iFreeHead = RTHT_NIL_INDEX;
        pThis->iFreeTail = RTHT_NIL_INDEX;
    }
    else
        pThis->iFreeHead = RTHT_GET_FREE_NEXT(*puEntry);
    pThis->cCurAllocated++;
    puEntry[0] = (uintptr_t)pvObj;
    if (pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT)
        puEntry[1] = (uintptr_t)pvCtx;
    *ph = pThis->uBase + i;

    rtHandleTableUnlock(pThis);
    return VINF_SUCCESS;
}


DECLHIDDEN(void *) rtHandleTableLookupOrFree(PRTHANDLETABLEINT pThis, uint32_t h, void *pvCtx, bool fFree) RT_NOEXCEPT
{
    bool const fCtx  = RT_BOOL(pThis->fFlags & RTHANDLETABLE_FLAGS_CONTEXT);
    void      *pvObj = nullptr;

    rtHandleTableLock(pThis);
    uint32_t const i = h - pThis->uBase;
    uintptr_t *puEntry = rtHandleTableEntry(pThis, i);
    if (   puEntry
        && (!fCtx || puEntry[1] == (uintptr_t)pvCtx)
        && !RTHT_IS_FREE(puEntry[0]))
    {
        pvObj = (void *)puEntry[0];
        int rc = VINF_SUCCESS;
        if (pThis->pfnRetain)
            rc = pThis->pfnRetain(pThis, pvObj, fCtx ? pvCtx : nullptr, pThis->pvRetainUser);
        if (RT_FAILURE(rc))
            pvObj = nullptr;
        else if (fFree && pvObj)
        {
            puEntry[0] = RTHT_SET_FREE_NEXT(RTHT_NIL_INDEX);
            if (fCtx)
                puEntry[1] = RTHT_CTX_FREE;
            rtHandleTableAppendFree(pThis, i);
            pThis->cCurAllocated--;
        }
    }
    rtHandleTableUnlock(pThis);
    return pvObj;
}
