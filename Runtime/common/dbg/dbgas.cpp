/*
 * Debug address spaces: debug modules placed at addresses, as whole images
 * or one segment at a time, with the look-ups a debugger asks of a running
 * program (which module covers an address, the nearest symbol or source
 * line, where a named symbol lives).  A space keeps its mappings in a range
 * tree, its modules in a table, a tree by handle and a string space by
 * name; one read/write semaphore guards them, and module calls are made
 * without it, the module kept alive by a reference.
 */
#include <nelk/dbg.h>

#include <nelk/avl.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/strspace.h>

#include <string.h>


/** RTDBGASINT::u32Magic while alive, and after destruction. */
#define RTDBGAS_MAGIC           UINT32_C(0x19380315)
// The bitwise complement of RTDBGAS_MAGIC, so a record marked dead cannot pass the comparison in
// rtDbgAsIsValid.
#define RTDBGAS_MAGIC_DEAD      UINT32_C(0xe6c7fcea)

// Declared ahead of the structure because module entries and mappings point at each other.
typedef struct RTDBGASMAP *PRTDBGASMAP;

/** A module linked into a space (one per module, however many mappings it has). */
typedef struct RTDBGASMOD
{
    /** Keyed by the module handle. */
    AVLUINTPTRNODECORE  Core;
    /** The module's mappings, by ascending first address. */
    PRTDBGASMAP         pMapHead;
    /** The next module entry with the same name. */
    struct RTDBGASMOD  *pNextName;
    /** Index in the module table. */
    uint32_t            iOrdinal;
} RTDBGASMOD;
typedef RTDBGASMOD *PRTDBGASMOD;

/** The modules of one name, most recently linked first. */
typedef struct RTDBGASNAME
{
    // Must stay the first member: look-ups, removal and the destroy callback cast between this
    // core and the whole record.
    RTSTRSPACECORE      StrCore;
    // Not NULL while the record is in the string space; rtDbgAsModuleUnlinkMod frees the record
    // once the list runs empty.
    PRTDBGASMOD         pHead;
    /** The name (the string space's key). */
    char                szName[1];
} RTDBGASNAME;
typedef RTDBGASNAME *PRTDBGASNAME;

/** A mapping: an address range holding a whole image or one segment. */
typedef struct RTDBGASMAP
{
    // Must stay the first member, as tree nodes are cast straight to PRTDBGASMAP and freed through
    // the node pointer. Key and KeyLast are the first and last address, both inclusive.
    AVLRUINTPTRNODECORE Core;
    // The module's next mapping, at a higher address.
    PRTDBGASMAP         pNext;
    // Holds no module reference of its own; the one reference belongs to the module entry, which
    // outlives its mappings except during rtDbgAsDestroy.
    PRTDBGASMOD         pMod;
    /** The segment mapped, or RTDBGSEGIDX_NIL for the whole image. */
    uint32_t            iSeg;
} RTDBGASMAP;

/** The address space record. */
typedef struct RTDBGASINT
{
    uint32_t            u32Magic;
    // Starts at 1 for the creator and is changed with atomics, outside hLock. The call that brings
    // it to 0 destroys the record.
    uint32_t volatile   cRefs;
    RTSEMRW             hLock;
    // Entries in use. Slots 0 to cModules - 1 of papModules are filled without gaps, and each
    // entry's iOrdinal equals its slot.
    uint32_t            cModules;
    // Grown in steps of 32 entries and not shrunk on unlinking; NULL until the first module is
    // linked.
    PRTDBGASMOD        *papModules;
    AVLUINTPTRTREE      ModTree;
    AVLRUINTPTRTREE     MapTree;
    RTSTRSPACE          NameSpace;
    // The bounds of the space, both inclusive. They are set at creation and not changed
    // afterwards, so they are read without the lock.
    RTUINTPTR           FirstAddr;
    RTUINTPTR           LastAddr;
    // Variable-length tail holding the name and its terminator; it has to remain the last member.
    char                szName[1];
} RTDBGASINT;
typedef RTDBGASINT *PRTDBGASINT;


// Tests the handle without taking a reference, so the caller must own one for as long as it goes
// on using the record. A count of zero is refused too, which keeps a record under destruction from
// being retained again.
static bool rtDbgAsIsValid(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    return RT_VALID_PTR(hDbgAs) && hDbgAs->u32Magic == RTDBGAS_MAGIC
        && __atomic_load_n(&hDbgAs->cRefs, __ATOMIC_RELAXED) != 0;
}

// These wrappers wait without a time limit, so a lock left held by an early return would stall the
// next writer for good. Code between lock and unlock therefore leaves by a single path.
static void rtDbgAsReadLock(PRTDBGASINT pThis) RT_NOEXCEPT   { RTSemRWRequestRead(pThis->hLock, RT_INDEFINITE_WAIT); }
static void rtDbgAsReadUnlock(PRTDBGASINT pThis) RT_NOEXCEPT { RTSemRWReleaseRead(pThis->hLock); }
static void rtDbgAsWriteLock(PRTDBGASINT pThis) RT_NOEXCEPT  { RTSemRWRequestWrite(pThis->hLock, RT_INDEFINITE_WAIT); }
static void rtDbgAsWriteUnlock(PRTDBGASINT pThis) RT_NOEXCEPT { RTSemRWReleaseWrite(pThis->hLock); }

// The tree key is the only place the entry stores its module handle, so the key must stay
// unchanged for the life of the entry.
static RTDBGMOD rtDbgAsModHandle(PRTDBGASMOD pMod) RT_NOEXCEPT
{
    return (RTDBGMOD)(uintptr_t)pMod->Core.Key;
}


/*
 * Creation and references.
 */

RTDECL(int) RTDbgAsCreate(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszName) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDbgAs) || !RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    // Equal bounds are refused as well, so a space spans at least two addresses and LastAddr is at
    // least 1.
    if (FirstAddr >= LastAddr)
        return VERR_INVALID_PARAMETER;

    size_t const cchName = strlen(pszName);
    // The offset of szName plus the length plus one leaves room for the terminator: a name of 6
    // characters adds 7 bytes. The zero fill also provides the empty trees, the empty string space
    // and the NULL module table.
    PRTDBGASINT pThis = (PRTDBGASINT)RTMemAllocZ(RT_UOFFSETOF(RTDBGASINT, szName) + cchName + 1);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic  = RTDBGAS_MAGIC;
    pThis->cRefs     = 1;
    pThis->FirstAddr = FirstAddr;
    pThis->LastAddr  = LastAddr;
    memcpy(pThis->szName, pszName, cchName + 1);
    // The handle is stored for the caller only after this has succeeded, so a failed creation
    // leaves *phDbgAs untouched.
    int rc = RTSemRWCreate(&pThis->hLock);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    *phDbgAs = pThis;
    return VINF_SUCCESS;
}


RTDECL(int) RTDbgAsCreateV(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszNameFmt,
                           va_list va) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszNameFmt))
        return VERR_INVALID_POINTER;
    char *pszName = NULL;
    // Success is judged by the pointer, which was set to NULL beforehand, and not by the returned
    // length.
    RTStrAPrintfV(&pszName, pszNameFmt, va);
    if (!pszName)
        return VERR_NO_MEMORY;
    int rc = RTDbgAsCreate(phDbgAs, FirstAddr, LastAddr, pszName);
    // RTDbgAsCreate has copied the name into its own record, so the formatted string can go
    // whether or not creation succeeded.
    RTStrFree(pszName);
    return rc;
}


RTDECL(int) RTDbgAsCreateF(PRTDBGAS phDbgAs, RTUINTPTR FirstAddr, RTUINTPTR LastAddr, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTDbgAsCreateV(phDbgAs, FirstAddr, LastAddr, pszNameFmt, va);
    va_end(va);
    return rc;
}


// The node is the first member of RTDBGASMAP, so freeing the node pointer frees the whole mapping.
static int rtDbgAsDestroyMapCallback(PAVLRUINTPTRNODECORE pNode, void *pvUser)
{
    RT_NOREF(pvUser);
    RTMemFree(pNode);
    return 0;
}


static DECLCALLBACK(int) rtDbgAsDestroyNameCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    RT_NOREF(pvUser);
    RTMemFree(pStr);
    return 0;
}


// Runs on the thread that dropped the last reference and takes no lock, as nobody else may be
// using the space by then. The mappings and name records go first; they only point at module
// entries and are not followed through those pointers here.
static void rtDbgAsDestroy(PRTDBGASINT pThis) RT_NOEXCEPT
{
    __atomic_store_n(&pThis->u32Magic, RTDBGAS_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    RTAvlrUIntPtrDestroy(&pThis->MapTree, rtDbgAsDestroyMapCallback, NULL);
    RTStrSpaceDestroy(&pThis->NameSpace, rtDbgAsDestroyNameCallback, NULL);
    // The entries are also the nodes of ModTree, so freeing them through the table disposes of
    // that tree too. It must not be walked after this loop.
    for (uint32_t i = pThis->cModules; i-- > 0;)
    {
        PRTDBGASMOD pMod = pThis->papModules[i];
        // Gives back the reference taken when the module was first linked. The handle is read out
        // of the entry, so this has to come before the entry is freed.
        RTDbgModRelease(rtDbgAsModHandle(pMod));
        pMod->iOrdinal = UINT32_MAX;
        RTMemFree(pMod);
    }
    RTMemFree(pThis->papModules);
    pThis->papModules = NULL;
    pThis->cModules   = 0;
    RTSemRWDestroy(pThis->hLock);
    pThis->hLock = NIL_RTSEMRW;
    RTMemFree(pThis);
}


// Returns the new count, or UINT32_MAX for an invalid handle. The caller must already hold a
// reference; this cannot revive a space whose count has reached zero.
RTDECL(uint32_t) RTDbgAsRetain(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return UINT32_MAX;
    return __atomic_add_fetch(&hDbgAs->cRefs, 1, __ATOMIC_SEQ_CST);
}


// Returns the remaining count. A result of 0 means either that the space was destroyed by this
// call or that the handle was NIL, while UINT32_MAX marks an invalid one.
RTDECL(uint32_t) RTDbgAsRelease(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    if (hDbgAs == NIL_RTDBGAS)
        return 0;
    if (!rtDbgAsIsValid(hDbgAs))
        return UINT32_MAX;
    // The decision rests on the value this atomic step returned, not on a second read of cRefs, so
    // exactly one of several releasing threads sees zero and destroys the space.
    uint32_t const cRefs = __atomic_sub_fetch(&hDbgAs->cRefs, 1, __ATOMIC_SEQ_CST);
    if (!cRefs)
        rtDbgAsDestroy(hDbgAs);
    return cRefs;
}


// Takes the same semaphore as the link calls and look-ups, so those wait in other threads until
// RTDbgAsUnlockExcl. The caller must keep its reference for the whole time.
RTDECL(int) RTDbgAsLockExcl(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    rtDbgAsWriteLock(hDbgAs);
    return VINF_SUCCESS;
}


RTDECL(int) RTDbgAsUnlockExcl(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    rtDbgAsWriteUnlock(hDbgAs);
    return VINF_SUCCESS;
}


// The returned pointer points into the record itself and is good only while the caller holds a
// reference.
RTDECL(const char *) RTDbgAsName(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    return rtDbgAsIsValid(hDbgAs) ? hDbgAs->szName : NULL;
}


// An invalid handle gives 0, which is also a possible first address, so the result alone does not
// prove the handle valid.
RTDECL(RTUINTPTR) RTDbgAsFirstAddr(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    return rtDbgAsIsValid(hDbgAs) ? hDbgAs->FirstAddr : 0;
}


// Here 0 does mean an invalid handle, because creation demands a last address above the first.
RTDECL(RTUINTPTR) RTDbgAsLastAddr(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    return rtDbgAsIsValid(hDbgAs) ? hDbgAs->LastAddr : 0;
}


// The count may be out of date as soon as it is returned. A loop using it with
// RTDbgAsModuleByIndex must accept a NIL handle.
RTDECL(uint32_t) RTDbgAsModuleCount(RTDBGAS hDbgAs) RT_NOEXCEPT
{
    return rtDbgAsIsValid(hDbgAs) ? hDbgAs->cModules : 0;
}


/*
 * Linking and unlinking (under the lock held for writing).
 */

/** Removes a module entry that has no mappings left. */
static void rtDbgAsModuleUnlinkMod(PRTDBGASINT pThis, PRTDBGASMOD pMod) RT_NOEXCEPT
{
    // Read out now because the entry is freed at the end, while the handle is still needed for the
    // name and the release.
    RTDBGMOD const hMod = rtDbgAsModHandle(pMod);

    /* Out of the list of its name; the name goes when no module has it any more. */
    PRTDBGASNAME pName = (PRTDBGASNAME)RTStrSpaceGet(&pThis->NameSpace, RTDbgModName(hMod));
    if (pName)
    {
        // The list is singly linked, so an entry other than the head can only be cut out by
        // finding its predecessor.
        if (pName->pHead == pMod)
            pName->pHead = pMod->pNextName;
        else
            for (PRTDBGASMOD pPrev = pName->pHead; pPrev; pPrev = pPrev->pNextName)
                if (pPrev->pNextName == pMod)
                {
                    pPrev->pNextName = pMod->pNextName;
                    break;
                }
        if (!pName->pHead)
        {
            // Removed before it is freed, since both the tree node and the key string lie inside
            // this record.
            RTStrSpaceRemove(&pThis->NameSpace, pName->StrCore.pszString);
            RTMemFree(pName);
        }
    }

    RTAvlUIntPtrRemove(&pThis->ModTree, pMod->Core.Key);

    /* The last entry takes the freed slot, so that the indexes have no gap. */
    uint32_t const iLast = --pThis->cModules;
    // With modules at 0, 1 and 2, removing index 0 gives iLast = 2, and module 2 moves to slot 0.
    // An unlink can thus change another module's index, so callers must not keep indexes across
    // one.
    if (pMod->iOrdinal != iLast)
    {
        PRTDBGASMOD pLast = pThis->papModules[iLast];
        pThis->papModules[pMod->iOrdinal] = pLast;
        pLast->iOrdinal = pMod->iOrdinal;
    }
    pThis->papModules[iLast] = NULL;

    // Comes after the name look-up because this may be the last reference, and the name belongs to
    // the module.
    RTDbgModRelease(hMod);
    pMod->iOrdinal = UINT32_MAX;
    RTMemFree(pMod);
}


/** Removes one mapping, and its module when that was its last. */
static void rtDbgAsModuleUnlinkMap(PRTDBGASINT pThis, PRTDBGASMAP pMap) RT_NOEXCEPT
{
    RTAvlrUIntPtrRemove(&pThis->MapTree, pMap->Core.Key);
    // Fetched before the mapping is freed; the pointer is needed again for the check at the end.
    PRTDBGASMOD pMod = pMap->pMod;
    if (pMod->pMapHead == pMap)
        pMod->pMapHead = pMap->pNext;
    else
        for (PRTDBGASMAP pPrev = pMod->pMapHead; pPrev; pPrev = pPrev->pNext)
            if (pPrev->pNext == pMap)
            {
                pPrev->pNext = pMap->pNext;
                break;
            }
    RTMemFree(pMap);
    // A module entry lives only as long as it has a mapping. After this call the caller must treat
    // pMod as gone if it removed the last one.
    if (!pMod->pMapHead)
        rtDbgAsModuleUnlinkMod(pThis, pMod);
}


/** The link step: conflicts, the module entry, the mapping. */
static int rtDbgAsModuleLinkCommon(PRTDBGASINT pThis, RTDBGMOD hDbgMod, const char *pszName, RTUINTPTR Addr,
                                   RTUINTPTR AddrLast, uint32_t iSeg, uint32_t fFlags) RT_NOEXCEPT
{
    /* Overlapping mappings: replaced with the flag, else a conflict. */
    for (;;)
    {
        // The nearest mapping starting at or below Addr overlaps only if it reaches Addr. Failing
        // that, the nearest one above overlaps only if it starts no later than AddrLast. For a new
        // range 0x2000 to 0x2fff, a mapping 0x1000 to 0x27ff is caught by the first test and one
        // starting at 0x2800 by the second.
        PAVLRUINTPTRNODECORE pOverlap = RTAvlrUIntPtrGetBestFit(&pThis->MapTree, Addr, false /*fAbove*/);
        if (!pOverlap || pOverlap->KeyLast < Addr)
        {
            pOverlap = RTAvlrUIntPtrGetBestFit(&pThis->MapTree, Addr, true /*fAbove*/);
            if (pOverlap && pOverlap->Key > AddrLast)
                pOverlap = NULL;
        }
        if (!pOverlap)
            break;
        if (!(fFlags & RTDBGASLINK_FLAGS_REPLACE))
            return VERR_ADDRESS_CONFLICT;
        // The whole old mapping goes, even if only part of it overlaps, and the loop then looks
        // for a further one. This can free the entry of the very module being linked, which is why
        // that entry is looked up only after the loop.
        rtDbgAsModuleUnlinkMap(pThis, (PRTDBGASMAP)pOverlap);
    }

    /* The module's entry, made on its first mapping. */
    PRTDBGASMOD pMod = (PRTDBGASMOD)RTAvlUIntPtrGet(&pThis->ModTree, (uintptr_t)hDbgMod);
    if (!pMod)
    {
        // Room is made when the count is 0, 32, 64 and so on; at 32 the table is resized to 64
        // entries. If unlinking brings the count back to such a multiple, the resize is simply
        // repeated and still leaves 32 free slots.
        if (!(pThis->cModules % 32))
        {
            // The result goes into a separate variable so that the existing table is not lost when
            // the allocation fails.
            void *pvNew = RTMemRealloc(pThis->papModules, sizeof(pThis->papModules[0]) * (pThis->cModules + 32));
            if (!pvNew)
                return VERR_NO_MEMORY;
            pThis->papModules = (PRTDBGASMOD *)pvNew;
        }
        pMod = (PRTDBGASMOD)RTMemAllocZ(sizeof(*pMod));
        if (!pMod)
            return VERR_NO_MEMORY;
        pMod->Core.Key = (uintptr_t)hDbgMod;
        RTAvlUIntPtrInsert(&pThis->ModTree, &pMod->Core);
        pMod->iOrdinal = pThis->cModules;
        pThis->papModules[pThis->cModules++] = pMod;
        // One reference per entry, however many mappings follow. It is balanced by
        // rtDbgAsModuleUnlinkMod or by rtDbgAsDestroy.
        RTDbgModRetain(hDbgMod);

        PRTDBGASNAME pName = (PRTDBGASNAME)RTStrSpaceGet(&pThis->NameSpace, pszName);
        if (pName)
        {
            // New entries go to the front, so index 0 in RTDbgAsModuleByName is the module linked
            // last under that name.
            pMod->pNextName = pName->pHead;
            pName->pHead = pMod;
        }
        else
        {
            size_t const cchName = strlen(pszName);
            pName = (PRTDBGASNAME)RTMemAllocZ(RT_UOFFSETOF(RTDBGASNAME, szName) + cchName + 1);
            if (!pName)
            {
                // Undoes the steps above by hand, because the entry is not in a name list yet. It
                // was just appended, so its slot is the last one and no other entry has to move.
                RTDbgModRelease(hDbgMod);
                pThis->papModules[--pThis->cModules] = NULL;
                RTAvlUIntPtrRemove(&pThis->ModTree, pMod->Core.Key);
                RTMemFree(pMod);
                return VERR_NO_MEMORY;
            }
            memcpy(pName->szName, pszName, cchName + 1);
            // The key points at the copy inside the record, so it lives exactly as long as the
            // node and does not depend on the module's own string.
            pName->StrCore.pszString = pName->szName;
            pName->pHead = pMod;
            RTStrSpaceInsert(&pThis->NameSpace, &pName->StrCore);
        }
    }

    /* The mapping, in the tree and in the module's list by address. */
    int rc;
    PRTDBGASMAP pMap = (PRTDBGASMAP)RTMemAllocZ(sizeof(*pMap));
    if (pMap)
    {
        pMap->Core.Key     = Addr;
        pMap->Core.KeyLast = AddrLast;
        pMap->pMod         = pMod;
        pMap->iSeg         = iSeg;
        // The tree refuses a range that collides with one it already holds, and that is reported
        // as an address conflict.
        if (RTAvlrUIntPtrInsert(&pThis->MapTree, &pMap->Core))
        {
            // Walks the links rather than the nodes, so that insertion at the head needs no
            // special case. With mappings at 0x1000 and 0x5000, adding 0x3000 stops at the link
            // leading to 0x5000. rtDbgAsPlaceSymbol depends on this ascending order to resume its
            // walk.
            PRTDBGASMAP *ppPrev = &pMod->pMapHead;
            while (*ppPrev && (*ppPrev)->Core.Key < Addr)
                ppPrev = &(*ppPrev)->pNext;
            pMap->pNext = *ppPrev;
            *ppPrev = pMap;
            return VINF_SUCCESS;
        }
        RTMemFree(pMap);
        rc = VERR_ADDRESS_CONFLICT;
    }
    else
        rc = VERR_NO_MEMORY;
    // An entry made just now must not stay without a mapping, since RTDbgAsModuleUnlink reads the
    // first mapping of an entry without testing for NULL. An entry that already had mappings is
    // kept.
    if (!pMod->pMapHead)
        rtDbgAsModuleUnlinkMod(pThis, pMod);
    return rc;
}


/** The checks shared by both link forms, then the link step under the lock. */
static int rtDbgAsModuleLinkWorker(RTDBGAS hDbgAs, RTDBGMOD hDbgMod, uint32_t iSeg, RTUINTPTR Addr, uint64_t cb,
                                   uint32_t fFlags, const char *pszName) RT_NOEXCEPT
{
    PRTDBGASINT pThis = hDbgAs;
    // An empty range has no last address: the subtraction below would give Addr - 1.
    if (!cb)
        return VERR_OUT_OF_RANGE;
    // Inclusive, so 0x200 bytes at 0x1000 end at 0x11ff. The sum may wrap round, which the
    // AddrLast < Addr test below catches.
    RTUINTPTR const AddrLast = Addr + cb - 1;
    if (   Addr < pThis->FirstAddr
        || Addr > pThis->LastAddr
        || AddrLast < pThis->FirstAddr
        || AddrLast > pThis->LastAddr
        || AddrLast < Addr)
        return VERR_OUT_OF_RANGE;
    if (fFlags & ~RTDBGASLINK_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    // The callers fetched the module's name and size before this point, so those module calls are
    // made outside the lock.
    rtDbgAsWriteLock(pThis);
    int rc = rtDbgAsModuleLinkCommon(pThis, hDbgMod, pszName, Addr, AddrLast, iSeg, fFlags);
    rtDbgAsWriteUnlock(pThis);
    return rc;
}


RTDECL(int) RTDbgAsModuleLink(RTDBGAS hDbgAs, RTDBGMOD hDbgMod, RTUINTPTR ImageAddr, uint32_t fFlags) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    // The name serves two ends: NULL marks a bad module handle, and otherwise it becomes the key
    // in the string space.
    const char *pszName = RTDbgModName(hDbgMod);
    if (!pszName)
        return VERR_INVALID_HANDLE;
    return rtDbgAsModuleLinkWorker(hDbgAs, hDbgMod, RTDBGSEGIDX_NIL, ImageAddr, RTDbgModImageSize(hDbgMod), fFlags,
                                   pszName);
}


RTDECL(int) RTDbgAsModuleLinkSeg(RTDBGAS hDbgAs, RTDBGMOD hDbgMod, uint32_t iSeg, RTUINTPTR SegAddr,
                                 uint32_t fFlags) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    const char *pszName = RTDbgModName(hDbgMod);
    if (!pszName)
        return VERR_INVALID_HANDLE;
    // The segments of one module are linked by separate calls and share a single module entry.
    // Only the address ranges are tested for conflicts, so nothing here stops a segment from being
    // mapped at two places.
    return rtDbgAsModuleLinkWorker(hDbgAs, hDbgMod, iSeg, SegAddr, RTDbgModSegmentSize(hDbgMod, iSeg), fFlags, pszName);
}


RTDECL(int) RTDbgAsModuleUnlink(RTDBGAS hDbgAs, RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    // Unlinking the NIL module counts as done, while a real handle that is not linked gives
    // VERR_NOT_FOUND.
    if (hDbgMod == NIL_RTDBGMOD)
        return VINF_SUCCESS;

    PRTDBGASINT pThis = hDbgAs;
    rtDbgAsWriteLock(pThis);
    int rc = VERR_NOT_FOUND;
    PRTDBGASMOD pMod = (PRTDBGASMOD)RTAvlUIntPtrGet(&pThis->ModTree, (uintptr_t)hDbgMod);
    if (pMod)
    {
        /* The last mapping's removal removes the entry too. */
        for (;;)
        {
            // A linked module has at least one mapping, so pMap is not NULL here.
            PRTDBGASMAP pMap = pMod->pMapHead;
            // Must be read before the removal, which frees pMap and, for the last mapping, pMod as
            // well; neither may be looked at afterwards.
            bool const fLast = !pMap->pNext;
            rtDbgAsModuleUnlinkMap(pThis, pMap);
            if (fLast)
                break;
        }
        rc = VINF_SUCCESS;
    }
    rtDbgAsWriteUnlock(pThis);
    return rc;
}


// Removes only the one mapping that covers Addr, which may be an address anywhere inside it. Other
// mappings of the same module stay, and the module with them.
RTDECL(int) RTDbgAsModuleUnlinkByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    PRTDBGASINT pThis = hDbgAs;
    rtDbgAsWriteLock(pThis);
    int rc = VERR_NOT_FOUND;
    PRTDBGASMAP pMap = (PRTDBGASMAP)RTAvlrUIntPtrRangeGet(&pThis->MapTree, Addr);
    if (pMap)
    {
        rtDbgAsModuleUnlinkMap(pThis, pMap);
        rc = VINF_SUCCESS;
    }
    rtDbgAsWriteUnlock(pThis);
    return rc;
}


/*
 * Module queries.
 */

RTDECL(RTDBGMOD) RTDbgAsModuleByIndex(RTDBGAS hDbgAs, uint32_t iModule) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return NIL_RTDBGMOD;
    PRTDBGASINT pThis = hDbgAs;
    RTDBGMOD hMod = NIL_RTDBGMOD;
    rtDbgAsReadLock(pThis);
    if (iModule < pThis->cModules)
    {
        hMod = rtDbgAsModHandle(pThis->papModules[iModule]);
        // Taken while the lock is still held; otherwise an unlink in another thread could drop the
        // last reference first. The caller has to release the handle it gets.
        RTDbgModRetain(hMod);
    }
    rtDbgAsReadUnlock(pThis);
    return hMod;
}


RTDECL(int) RTDbgAsModuleByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, PRTDBGMOD phMod, RTUINTPTR *pAddr,
                                uint32_t *piSeg) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    // The three out pointers are optional: NULL skips that answer, and without phMod no reference
    // is taken.
    if (   (phMod && !RT_VALID_PTR(phMod))
        || (pAddr && !RT_VALID_PTR(pAddr))
        || (piSeg && !RT_VALID_PTR(piSeg)))
        return VERR_INVALID_POINTER;
    PRTDBGASINT pThis = hDbgAs;
    int rc = VERR_NOT_FOUND;
    rtDbgAsReadLock(pThis);
    PRTDBGASMAP pMap = (PRTDBGASMAP)RTAvlrUIntPtrRangeGet(&pThis->MapTree, Addr);
    if (pMap)
    {
        if (phMod)
        {
            *phMod = rtDbgAsModHandle(pMap->pMod);
            RTDbgModRetain(*phMod);
        }
        if (pAddr)
            *pAddr = pMap->Core.Key;
        // Here a whole-image mapping is reported as RTDBGSEGIDX_NIL, unlike the segment
        // rtDbgAsModuleByAddrRetained passes on to module calls.
        if (piSeg)
            *piSeg = pMap->iSeg;
        rc = VINF_SUCCESS;
    }
    rtDbgAsReadUnlock(pThis);
    return rc;
}


// iName picks among modules of the same name, counted from 0 at the latest linked. An unknown name
// gives VERR_NOT_FOUND, and a known name with too few modules gives VERR_OUT_OF_RANGE. *phMod is
// NIL in both cases.
RTDECL(int) RTDbgAsModuleByName(RTDBGAS hDbgAs, const char *pszName, uint32_t iName, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phMod) || !RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    *phMod = NIL_RTDBGMOD;

    PRTDBGASINT pThis = hDbgAs;
    int rc;
    rtDbgAsReadLock(pThis);
    PRTDBGASNAME pName = (PRTDBGASNAME)RTStrSpaceGet(&pThis->NameSpace, pszName);
    if (pName)
    {
        PRTDBGASMOD pMod = pName->pHead;
        while (iName-- > 0 && pMod)
            pMod = pMod->pNextName;
        if (pMod)
        {
            *phMod = rtDbgAsModHandle(pMod);
            RTDbgModRetain(*phMod);
            rc = VINF_SUCCESS;
        }
        else
            rc = VERR_OUT_OF_RANGE;
    }
    else
        rc = VERR_NOT_FOUND;
    rtDbgAsReadUnlock(pThis);
    return rc;
}


RTDECL(int) RTDbgAsModuleQueryMapByIndex(RTDBGAS hDbgAs, uint32_t iModule, PRTDBGASMAPREC paMappings,
                                         uint32_t *pcMappings, uint32_t fFlags) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    // The array may be missing only when the given capacity is 0.
    if (!RT_VALID_PTR(pcMappings) || (*pcMappings && !RT_VALID_PTR(paMappings)))
        return VERR_INVALID_POINTER;
    if (fFlags)
        return VERR_INVALID_PARAMETER;

    PRTDBGASINT pThis = hDbgAs;
    int rc = VINF_SUCCESS;
    rtDbgAsReadLock(pThis);
    if (iModule < pThis->cModules)
    {
        uint32_t const cMax = *pcMappings;
        uint32_t c = 0;
        PRTDBGASMAP pMap = pThis->papModules[iModule]->pMapHead;
        for (; pMap && c < cMax; pMap = pMap->pNext, c++)
        {
            paMappings[c].Address = pMap->Core.Key;
            paMappings[c].iSeg    = pMap->iSeg;
        }
        // A mapping left over means the array was too small. With three mappings and room for two,
        // two are copied, the count becomes 2 and not 3, and the status is VINF_BUFFER_OVERFLOW,
        // which is still a success code.
        if (pMap)
            rc = VINF_BUFFER_OVERFLOW;
        *pcMappings = c;
    }
    else
        rc = VERR_OUT_OF_RANGE;
    rtDbgAsReadUnlock(pThis);
    return rc;
}


/*
 * Routing addresses to modules and back.
 */

/**
 * Finds the mapping holding an address and takes a reference on its module;
 * gives the module's segment index (RTDBGSEGIDX_RVA for a whole image), the
 * offset and the mapping's first address and segment.  NIL when none.
 */
static RTDBGMOD rtDbgAsModuleByAddrRetained(PRTDBGASINT pThis, RTUINTPTR Addr, uint32_t *piSeg, RTUINTPTR *poffSeg,
                                            RTUINTPTR *pMapAddr, uint32_t *piMapSeg) RT_NOEXCEPT
{
    // The out values are written only when a mapping is found, so callers must test the handle
    // before using them.
    RTDBGMOD hMod = NIL_RTDBGMOD;
    rtDbgAsReadLock(pThis);
    PRTDBGASMAP pMap = (PRTDBGASMAP)RTAvlrUIntPtrRangeGet(&pThis->MapTree, Addr);
    if (pMap)
    {
        hMod = rtDbgAsModHandle(pMap->pMod);
        // This reference lets the callers ask the module after the lock is gone, even if it is
        // unlinked meanwhile.
        RTDbgModRetain(hMod);
        *piSeg    = pMap->iSeg == RTDBGSEGIDX_NIL ? RTDBGSEGIDX_RVA : pMap->iSeg;
        *poffSeg  = Addr - pMap->Core.Key;
        *pMapAddr = pMap->Core.Key;
        *piMapSeg = pMap->iSeg;
    }
    rtDbgAsReadUnlock(pThis);
    return hMod;
}


/** Turns a module's answer (segment iSeg, value *pValue) into an address of the space. */
static void rtDbgAsAdjustAddress(RTDBGMOD hMod, uint32_t iSeg, uint64_t *pValue, RTUINTPTR MapAddr,
                                 uint32_t iMapSeg) RT_NOEXCEPT
{
    // Both markers count as a whole image, whose MapAddr is the address of image offset 0. For a
    // segment mapping, MapAddr is the address of that segment's first byte.
    bool const fWholeImage = iMapSeg == RTDBGSEGIDX_RVA || iMapSeg == RTDBGSEGIDX_NIL;
    if (iSeg == RTDBGSEGIDX_ABS)
        return;
    if (iSeg == RTDBGSEGIDX_RVA)
    {
        if (fWholeImage)
            *pValue += MapAddr;
        else
        {
            // The value counts from the image start but MapAddr from the segment start, so the
            // segment's own offset is taken off. Value 0x1020, segment RVA 0x1000 and mapping
            // 0x7000 give 0x7020. If the module has no RVA for the segment, the value stays as it
            // was.
            uint64_t const uRvaSeg = RTDbgModSegmentRva(hMod, iMapSeg);
            if (uRvaSeg != UINT64_MAX)
                *pValue += MapAddr - uRvaSeg;
        }
    }
    else if (fWholeImage)
    {
        // The value counts from the segment start, so the segment's place in the image is added.
        // Value 0x20 in a segment at RVA 0x1000, with the image at 0x400000, gives 0x401020.
        uint64_t const uRvaSeg = RTDbgModSegmentRva(hMod, iSeg);
        if (uRvaSeg != UINT64_MAX)
            *pValue += MapAddr + uRvaSeg;
    }
    else
        *pValue += MapAddr;
}


RTDECL(int) RTDbgAsSymbolAdd(RTDBGAS hDbgAs, const char *pszSymbol, RTUINTPTR Addr, RTUINTPTR cb, uint32_t fFlags,
                             uint32_t *piOrdinal) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    uint32_t iSeg, iMapSeg;
    RTUINTPTR offSeg, MapAddr;
    // For an image mapped at 0x400000, address 0x401234 becomes RTDBGSEGIDX_RVA with offset
    // 0x1234. In a segment mapping the segment's own index goes with the offset. The symbol is
    // thus stored relative to the module, not to this space.
    RTDBGMOD hMod = rtDbgAsModuleByAddrRetained(hDbgAs, Addr, &iSeg, &offSeg, &MapAddr, &iMapSeg);
    if (hMod == NIL_RTDBGMOD)
        return VERR_NOT_FOUND;
    int rc = RTDbgModSymbolAdd(hMod, pszSymbol, iSeg, offSeg, cb, fFlags, piOrdinal);
    RTDbgModRelease(hMod);
    return rc;
}


// Routes the address in the same way as RTDbgAsSymbolAdd; an address without a mapping gives
// VERR_NOT_FOUND.
RTDECL(int) RTDbgAsLineAdd(RTDBGAS hDbgAs, const char *pszFile, uint32_t uLineNo, RTUINTPTR Addr,
                           uint32_t *piOrdinal) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    uint32_t iSeg, iMapSeg;
    RTUINTPTR offSeg, MapAddr;
    RTDBGMOD hMod = rtDbgAsModuleByAddrRetained(hDbgAs, Addr, &iSeg, &offSeg, &MapAddr, &iMapSeg);
    if (hMod == NIL_RTDBGMOD)
        return VERR_NOT_FOUND;
    int rc = RTDbgModLineAdd(hMod, pszFile, uLineNo, iSeg, offSeg, piOrdinal);
    RTDbgModRelease(hMod);
    return rc;
}


/** Hands a module reference to the caller, or drops it when no out pointer was given. */
static void rtDbgAsHandOut(RTDBGMOD hMod, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (phMod)
        *phMod = hMod;
    else
        RTDbgModRelease(hMod);
}


/** A copy of the module table with a reference on each module; NULL when out of memory. */
static RTDBGMOD *rtDbgAsSnapshotModules(PRTDBGASINT pThis, uint32_t *pcModules) RT_NOEXCEPT
{
    rtDbgAsReadLock(pThis);
    uint32_t const cModules = pThis->cModules;
    // At least one element is requested, so that an empty space still yields a pointer and NULL
    // can only mean a failed allocation.
    RTDBGMOD *pahMods = (RTDBGMOD *)RTMemTmpAlloc(sizeof(RTDBGMOD) * (cModules ? cModules : 1));
    if (pahMods)
        for (uint32_t i = 0; i < cModules; i++)
        {
            pahMods[i] = rtDbgAsModHandle(pThis->papModules[i]);
            // The references are taken under the lock, so the handles stay usable in the caller's
            // loop while other threads link and unlink.
            RTDbgModRetain(pahMods[i]);
        }
    rtDbgAsReadUnlock(pThis);
    *pcModules = cModules;
    return pahMods;
}


/** Drops the snapshot's references (except the one at iKeep, UINT32_MAX for none) and frees it. */
static void rtDbgAsSnapshotRelease(RTDBGMOD *pahMods, uint32_t cModules, uint32_t iKeep) RT_NOEXCEPT
{
    // The reference at iKeep is skipped because rtDbgAsHandOut has already passed it on or dropped
    // it; releasing it here would count it twice.
    for (uint32_t i = 0; i < cModules; i++)
        if (i != iKeep)
            RTDbgModRelease(pahMods[i]);
    RTMemTmpFree(pahMods);
}


RTDECL(int) RTDbgAsSymbolByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, uint32_t fFlags, int64_t *poffDisp,
                                PRTDBGSYMBOL pSymbol, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    if (phMod && !RT_VALID_PTR(phMod))
        return VERR_INVALID_POINTER;
    if (phMod)
        *phMod = NIL_RTDBGMOD;
    PRTDBGASINT pThis = hDbgAs;

    uint32_t iSeg, iMapSeg;
    RTUINTPTR offSeg, MapAddr;
    RTDBGMOD hMod = rtDbgAsModuleByAddrRetained(pThis, Addr, &iSeg, &offSeg, &MapAddr, &iMapSeg);
    if (hMod != NIL_RTDBGMOD)
    {
        int rc = RTDbgModSymbolByAddr(hMod, iSeg, offSeg, fFlags, poffDisp, pSymbol);
        if (RT_SUCCESS(rc))
            rtDbgAsAdjustAddress(hMod, pSymbol->iSeg, &pSymbol->Value, MapAddr, iMapSeg);
        // Done whatever the look-up returned: with phMod set, the caller receives the covering
        // module and its reference even when no symbol was found, and must release it.
        rtDbgAsHandOut(hMod, phMod);
        return rc;
    }

    /* No mapping: the nearest absolute symbol of any module. */
    uint32_t cModules = 0;
    // The symbols compared here are looked up by absolute address, so their values need no
    // adjustment afterwards.
    RTDBGMOD *pahMods = rtDbgAsSnapshotModules(pThis, &cModules);
    if (!pahMods)
        return VERR_NO_TMP_MEMORY;
    uint32_t iBest = UINT32_MAX;
    uint64_t offBest = 0;
    for (uint32_t i = 0; i < cModules; i++)
    {
        int64_t offDisp = 0;
        RTDBGSYMBOL Sym;
        if (RT_SUCCESS(RTDbgModSymbolByAddr(pahMods[i], RTDBGSEGIDX_ABS, Addr, fFlags, &offDisp, &Sym)))
        {
            // The displacement may be negative, so distances are compared without sign. The
            // subtraction is done in unsigned arithmetic because negating the lowest int64_t would
            // overflow.
            uint64_t const offAbs = offDisp >= 0 ? (uint64_t)offDisp : 0 - (uint64_t)offDisp;
            // Strictly smaller, so of two equally near symbols the one from the lower module index
            // wins.
            if (iBest == UINT32_MAX || offAbs < offBest)
            {
                iBest   = i;
                offBest = offAbs;
            }
        }
    }
    int rc = VERR_NOT_FOUND;
    if (iBest != UINT32_MAX)
    {
        // The loop used local records to leave the caller's buffers alone; the winner is asked
        // again to fill them. The module could have changed in between, so the result is checked
        // once more.
        rc = RTDbgModSymbolByAddr(pahMods[iBest], RTDBGSEGIDX_ABS, Addr, fFlags, poffDisp, pSymbol);
        if (RT_SUCCESS(rc))
            rtDbgAsHandOut(pahMods[iBest], phMod);
        else
            iBest = UINT32_MAX;
    }
    rtDbgAsSnapshotRelease(pahMods, cModules, iBest);
    return rc;
}


RTDECL(int) RTDbgAsSymbolByAddrA(RTDBGAS hDbgAs, RTUINTPTR Addr, uint32_t fFlags, int64_t *poffDisp,
                                 PRTDBGSYMBOL *ppSymbol, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    if (phMod && !RT_VALID_PTR(phMod))
        return VERR_INVALID_POINTER;
    if (phMod)
        *phMod = NIL_RTDBGMOD;

    uint32_t iSeg, iMapSeg;
    RTUINTPTR offSeg, MapAddr;
    // Unlike RTDbgAsSymbolByAddr, this variant does not search for absolute symbols when no
    // mapping covers the address.
    RTDBGMOD hMod = rtDbgAsModuleByAddrRetained(hDbgAs, Addr, &iSeg, &offSeg, &MapAddr, &iMapSeg);
    if (hMod == NIL_RTDBGMOD)
        return VERR_NOT_FOUND;
    int rc = RTDbgModSymbolByAddrA(hMod, iSeg, offSeg, fFlags, poffDisp, ppSymbol);
    if (RT_SUCCESS(rc))
        rtDbgAsAdjustAddress(hMod, (*ppSymbol)->iSeg, &(*ppSymbol)->Value, MapAddr, iMapSeg);
    rtDbgAsHandOut(hMod, phMod);
    return rc;
}


/**
 * Finds where a symbol a module reported lies in the space and turns its
 * value into that address; false when no mapping of the module places it.
 *
 * The module's mappings are walked in address order under the lock.  Where
 * only the module can tell whether a mapped segment holds the symbol (an
 * image-relative symbol and a segment mapping), the lock is left before the
 * module is asked, and the walk goes on after that mapping's address.
 */
static bool rtDbgAsPlaceSymbol(PRTDBGASINT pThis, RTDBGMOD hMod, PRTDBGSYMBOL pSymbol) RT_NOEXCEPT
{
    // An absolute value is already an address and needs no mapping.
    if (pSymbol->iSeg == RTDBGSEGIDX_ABS)
        return true;

    bool      fAfter    = false;    /* look only at mappings above AddrAfter */
    RTUINTPTR AddrAfter = 0;
    for (;;)
    {
        bool      fFound  = false;
        bool      fAsk    = false;
        RTUINTPTR MapAddr = 0;
        uint32_t  iMapSeg = RTDBGSEGIDX_NIL;
        rtDbgAsReadLock(pThis);
        // Looked up afresh on each pass, because the module may have been unlinked while the lock
        // was free. Then pMod is NULL and the search ends without a place.
        PRTDBGASMOD pMod = (PRTDBGASMOD)RTAvlUIntPtrGet(&pThis->ModTree, (uintptr_t)hMod);
        for (PRTDBGASMAP pMap = pMod ? pMod->pMapHead : NULL; pMap; pMap = pMap->pNext)
        {
            if (fAfter && pMap->Core.Key <= AddrAfter)
                continue;
            // A mapping of the symbol's own segment or of the whole image settles the matter at
            // once. An image-relative symbol against a segment mapping stays open and is decided
            // outside the lock.
            fFound = pMap->iSeg == pSymbol->iSeg || pMap->iSeg == RTDBGSEGIDX_NIL;
            fAsk   = !fFound && pSymbol->iSeg == RTDBGSEGIDX_RVA;
            if (fFound || fAsk)
            {
                MapAddr = pMap->Core.Key;
                iMapSeg = pMap->iSeg;
                break;
            }
        }
        rtDbgAsReadUnlock(pThis);

        if (fAsk)
        {
            uint64_t const uRvaSeg = RTDbgModSegmentRva(hMod, iMapSeg);
            // Take RVA 0x2010, with segment 0 (RVA 0x1000, size 0x1000) at 0x10000 and segment 1
            // (RVA 0x2000, size 0x800) at 0x20000. The first leaves 0x1010, beyond its size; the
            // second leaves 0x10 and fits, so the address is 0x20010. The lower bound is tested
            // first so that the subtraction cannot wrap.
            fFound = uRvaSeg != UINT64_MAX
                  && pSymbol->Value >= uRvaSeg
                  && pSymbol->Value - uRvaSeg < RTDbgModSegmentSize(hMod, iMapSeg);
        }
        if (fFound)
        {
            rtDbgAsAdjustAddress(hMod, pSymbol->iSeg, &pSymbol->Value, MapAddr, iMapSeg);
            return true;
        }
        if (!fAsk)
            return false;
        // The walk resumes by address and not by a kept pointer, since the mapping may have been
        // freed after the lock was left.
        fAfter    = true;
        AddrAfter = MapAddr;
    }
}


/**
 * The by-name search shared by both variants: the module pattern before a
 * '!', then each qualifying module in index order until one has the symbol
 * at a place of the space.  pSymbol receives the record (or, with ppSymbol,
 * a new record is allocated for it).
 */
static int rtDbgAsSymbolByNameWorker(PRTDBGASINT pThis, const char *pszSymbol, PRTDBGSYMBOL pSymbol,
                                     PRTDBGSYMBOL *ppSymbol, PRTDBGMOD phMod) RT_NOEXCEPT
{
    const char *pszPattern = NULL;
    size_t      cchPattern = 0;
    // Only the first '!' splits the text: "a!b!c" means pattern "a" and symbol "b!c". Without one,
    // all modules qualify.
    const char *pszBang = strchr(pszSymbol, '!');
    if (pszBang)
    {
        pszPattern = pszSymbol;
        cchPattern = (size_t)(pszBang - pszSymbol);
        pszSymbol  = pszBang + 1;
        if (!*pszSymbol)
            return VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE;
    }

    uint32_t cModules = 0;
    RTDBGMOD *pahMods = rtDbgAsSnapshotModules(pThis, &cModules);
    if (!pahMods)
        return VERR_NO_TMP_MEMORY;
    for (uint32_t i = 0; i < cModules; i++)
    {
        RTDBGMOD const hMod = pahMods[i];
        if (pszPattern)
        {
            // The pattern is not terminated where it ends, so its length is passed along.
            const char *pszModName = RTDbgModName(hMod);
            if (!pszModName || !RTStrSimplePatternNMatch(pszPattern, cchPattern, pszModName, RTSTR_MAX))
                continue;
        }
        int rc;
        PRTDBGSYMBOL pFound;
        if (ppSymbol)
        {
            rc = RTDbgModSymbolByNameA(hMod, pszSymbol, ppSymbol);
            pFound = RT_SUCCESS(rc) ? *ppSymbol : NULL;
        }
        else
        {
            rc = RTDbgModSymbolByName(hMod, pszSymbol, pSymbol);
            pFound = pSymbol;
        }
        // A failure in one module does not stop the search, whatever its code; if no module
        // succeeds, the result is VERR_SYMBOL_NOT_FOUND.
        if (RT_FAILURE(rc))
            continue;
        // A module may know the symbol although the part holding it is not mapped in this space.
        // Such a find is passed over and the next module gets its turn.
        if (rtDbgAsPlaceSymbol(pThis, hMod, pFound))
        {
            rtDbgAsHandOut(hMod, phMod);
            rtDbgAsSnapshotRelease(pahMods, cModules, i);
            return rc;
        }
        if (ppSymbol)
        {
            // The rejected record was allocated for this module and would leak when the next find
            // overwrites the pointer. In the other variant, pSymbol may still hold a rejected find
            // after a failed search.
            RTDbgSymbolFree(*ppSymbol);
            *ppSymbol = NULL;
        }
    }
    rtDbgAsSnapshotRelease(pahMods, cModules, UINT32_MAX);
    return VERR_SYMBOL_NOT_FOUND;
}


RTDECL(int) RTDbgAsSymbolByName(RTDBGAS hDbgAs, const char *pszSymbol, PRTDBGSYMBOL pSymbol, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszSymbol) || !RT_VALID_PTR(pSymbol) || (phMod && !RT_VALID_PTR(phMod)))
        return VERR_INVALID_POINTER;
    if (phMod)
        *phMod = NIL_RTDBGMOD;
    return rtDbgAsSymbolByNameWorker(hDbgAs, pszSymbol, pSymbol, NULL, phMod);
}


RTDECL(int) RTDbgAsSymbolByNameA(RTDBGAS hDbgAs, const char *pszSymbol, PRTDBGSYMBOL *ppSymbol, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    // This pointer is checked apart from the others so that *ppSymbol can be cleared before
    // further checks fail; from then on a failing call leaves NULL there.
    if (!RT_VALID_PTR(ppSymbol))
        return VERR_INVALID_POINTER;
    *ppSymbol = NULL;
    if (!RT_VALID_PTR(pszSymbol) || (phMod && !RT_VALID_PTR(phMod)))
        return VERR_INVALID_POINTER;
    if (phMod)
        *phMod = NIL_RTDBGMOD;
    return rtDbgAsSymbolByNameWorker(hDbgAs, pszSymbol, NULL, ppSymbol, phMod);
}


/** Both line look-ups: pLine is filled, or with ppLine a new record is allocated. */
static int rtDbgAsLineByAddrWorker(RTDBGAS hDbgAs, RTUINTPTR Addr, int64_t *poffDisp, PRTDBGLINE pLine,
                                   PRTDBGLINE *ppLine, PRTDBGMOD phMod) RT_NOEXCEPT
{
    if (!rtDbgAsIsValid(hDbgAs))
        return VERR_INVALID_HANDLE;
    if (phMod && !RT_VALID_PTR(phMod))
        return VERR_INVALID_POINTER;
    // *phMod is written only on success here; it is not set to NIL beforehand, so callers must go
    // by the status.
    uint32_t iSeg, iMapSeg;
    RTUINTPTR offSeg, MapAddr;
    RTDBGMOD hMod = rtDbgAsModuleByAddrRetained(hDbgAs, Addr, &iSeg, &offSeg, &MapAddr, &iMapSeg);
    if (hMod == NIL_RTDBGMOD)
        return VERR_NOT_FOUND;
    int rc = ppLine ? RTDbgModLineByAddrA(hMod, iSeg, offSeg, poffDisp, ppLine)
                    : RTDbgModLineByAddr(hMod, iSeg, offSeg, poffDisp, pLine);
    if (RT_SUCCESS(rc))
    {
        PRTDBGLINE pFound = ppLine ? *ppLine : pLine;
        // Has to precede the hand-out, which may drop the reference, because the adjustment can
        // still ask the module for a segment's RVA.
        rtDbgAsAdjustAddress(hMod, pFound->iSeg, &pFound->Address, MapAddr, iMapSeg);
        rtDbgAsHandOut(hMod, phMod);
    }
    else
        RTDbgModRelease(hMod);
    return rc;
}


RTDECL(int) RTDbgAsLineByAddr(RTDBGAS hDbgAs, RTUINTPTR Addr, int64_t *poffDisp, PRTDBGLINE pLine,
                              PRTDBGMOD phMod) RT_NOEXCEPT
{
    return rtDbgAsLineByAddrWorker(hDbgAs, Addr, poffDisp, pLine, NULL, phMod);
}


RTDECL(int) RTDbgAsLineByAddrA(RTDBGAS hDbgAs, RTUINTPTR Addr, int64_t *poffDisp, PRTDBGLINE *ppLine,
                               PRTDBGMOD phMod) RT_NOEXCEPT
{
    return rtDbgAsLineByAddrWorker(hDbgAs, Addr, poffDisp, NULL, ppLine, phMod);
}
