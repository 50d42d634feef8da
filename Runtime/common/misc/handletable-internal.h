/*
 * Internals of the handle tables shared by handletable.cpp (creation,
 * destruction and allocation of entries) and the two lookup/free families in
 * handletablesimple.cpp and handletablectx.cpp: the table record, the entry
 * layouts with their free-entry encoding, and the lock helpers.
 *
 * Entries live in pages of 2048; entry index e is slot e % 2048 of page
 * e / 2048, and its handle value is base + e (unsigned 32-bit).  A free entry
 * keeps the index of the next free entry shifted left by 2 with both low bits
 * set in its object word; the last one holds the encoding of 0xFFFFFFFF.
 */
#ifndef RT_COMMON_MISC_HANDLETABLE_INTERNAL_H
#define RT_COMMON_MISC_HANDLETABLE_INTERNAL_H

#include <nelk/handletable.h>
#include <nelk/spinlock.h>

/** Magic of a live table. */
#define RTHANDLETABLE_MAGIC             UINT32_C(0x19830808)
/** Magic of a destroyed table (the bitwise complement). */
#define RTHANDLETABLE_MAGIC_DEAD        UINT32_C(0xe67cf7f7)

/** Entries per page (level-2 array). */
#define RTHT_LEVEL2_ENTRIES             UINT32_C(2048)
/** Level-1 entries added each time a separate level-1 array grows. */
#define RTHT_LEVEL1_DYN_ALLOC_CHUNK     UINT32_C(512)
/** Below this many pages the level-1 array is part of the table's own block. */
#define RTHT_LEVEL1_INLINE_LIMIT        UINT32_C(256)
/** The largest maximum a table may have. */
#define RTHT_MAX_ENTRIES                UINT32_C(0xfffff800)
/** Index meaning "no entry" (free list empty / end of list). */
#define RTHT_NIL_INDEX                  UINT32_C(0xffffffff)
/** Context word of a free entry in a context-keyed table. */
#define RTHT_CTX_FREE                   (~(uintptr_t)7)

/** Whether an object word marks a free entry. */
#define RTHT_IS_FREE(uWord)             (((uintptr_t)(uWord) & 3) == 3)
/** Encodes the next-free index into an object word. */
#define RTHT_SET_FREE_NEXT(iNext)       (((uintptr_t)(uint32_t)(iNext) << 2) | 3)
/** Decodes the next-free index from an object word. */
#define RTHT_GET_FREE_NEXT(uWord)       ((uint32_t)((uintptr_t)(uWord) >> 2))

/** Entry of a simple table. */
typedef struct RTHTENTRY
{
    /** The object pointer, or the free-list link. */
    uintptr_t   uObj;
} RTHTENTRY;
typedef RTHTENTRY *PRTHTENTRY;

/** Entry of a context-keyed table. */
typedef struct RTHTENTRYCTX
{
    /** The object pointer, or the free-list link. */
    uintptr_t   uObj;
    /** The context pointer, or RTHT_CTX_FREE. */
    uintptr_t   uCtx;
} RTHTENTRYCTX;
typedef RTHTENTRYCTX *PRTHTENTRYCTX;

/** The table record; an inline level-1 array follows it for small maxima. */
struct RTHANDLETABLEINT
{
    volatile uint32_t       u32Magic;
    uint32_t                fFlags;
    /** Handle value of entry 0. */
    uint32_t                uBase;
    /** Entries that exist (a multiple of 2048). */
    uint32_t                cCur;
    /** The lock, NIL for an unlocked table. */
    RTSPINLOCK              hSpinlock;
    /** Page pointers; null pages do not exist yet. */
    void                  **papvLevel1;
    PFNRTHANDLETABLERETAIN  pfnRetain;
    void                   *pvRetainUser;
    /** The most entries the table may ever have (a multiple of 2048). */
    uint32_t                cMax;
    /** Entries in use. */
    uint32_t                cCurAllocated;
    /** Entries of the level-1 array. */
    uint32_t                cLevel1;
    /** Free-list head and tail entry indexes (RTHT_NIL_INDEX when empty). */
    uint32_t                iFreeHead;
    uint32_t                iFreeTail;
};
typedef RTHANDLETABLEINT *PRTHANDLETABLEINT;

/** Takes the table's lock, if it has one. */
DECLINLINE(void) rtHandleTableLock(PRTHANDLETABLEINT pThis)
{
    if (pThis->hSpinlock != NIL_RTSPINLOCK)
        RTSpinlockAcquire(pThis->hSpinlock);
}

/** Releases the table's lock, if it has one. */
DECLINLINE(void) rtHandleTableUnlock(PRTHANDLETABLEINT pThis)
{
    if (pThis->hSpinlock != NIL_RTSPINLOCK)
        RTSpinlockRelease(pThis->hSpinlock);
}

/**
 * Resolves a handle to a live table of the wanted kind.
 * @returns The table, or null for a bad handle (*prc = VERR_INVALID_HANDLE)
 *          or the wrong kind (*prc = VERR_INVALID_FUNCTION).
 */
DECLHIDDEN(PRTHANDLETABLEINT) rtHandleTableResolve(RTHANDLETABLE hHandleTable, bool fCtx, int *prc) RT_NOEXCEPT;

/**
 * Allocates an entry for @a pvObj (and @a pvCtx in a context-keyed table) in
 * a validated table; takes and releases the lock itself.
 */
DECLHIDDEN(int) rtHandleTableAllocEntry(PRTHANDLETABLEINT pThis, void *pvObj, void *pvCtx, uint32_t *ph) RT_NOEXCEPT;

/**
 * Looks up handle @a h and, with @a fFree, frees it; the common part of the
 * lookup and free functions of both table kinds.  @a pvCtx is compared with
 * the entry's context in a context-keyed table and ignored otherwise.
 * @returns The object, or null.
 */
DECLHIDDEN(void *) rtHandleTableLookupOrFree(PRTHANDLETABLEINT pThis, uint32_t h, void *pvCtx, bool fFree) RT_NOEXCEPT;

#endif /* RT_COMMON_MISC_HANDLETABLE_INTERNAL_H */
