/*
 * Handle tables: small 32-bit handle values handed out for object pointers.
 *
 * Allocation stores a pointer and returns a handle value, lookup maps the
 * value back to the pointer and free releases the value and returns the
 * pointer.  A simple table maps each handle to an object; a context-keyed
 * table also stores a context pointer that the caller must present again to
 * look the handle up or free it.  A table created with one of the locking
 * flags guards itself with a spinlock; an optional retain callback runs under
 * that lock for every object a lookup or free is about to return.  Lookups
 * and frees never report errors: they answer null.
 */
#ifndef NELK_HANDLETABLE_H
#define NELK_HANDLETABLE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A handle table. */
typedef struct RTHANDLETABLEINT *RTHANDLETABLE;
typedef RTHANDLETABLE *PRTHANDLETABLE;
/** No table. */
#define NIL_RTHANDLETABLE                       ((RTHANDLETABLE)0)

/** @name Table flags (RTHandleTableCreateEx).
 * @{ */
/** Each handle carries a context pointer (the WithCtx functions). */
#define RTHANDLETABLE_FLAGS_CONTEXT             UINT32_C(0x00000001)
/** Guarded by an ordinary spinlock. */
#define RTHANDLETABLE_FLAGS_LOCKED              UINT32_C(0x00000002)
/** Guarded by an interrupt-safe spinlock (excludes RTHANDLETABLE_FLAGS_LOCKED). */
#define RTHANDLETABLE_FLAGS_LOCKED_IRQ_SAFE     UINT32_C(0x00000004)
/** All valid flags. */
#define RTHANDLETABLE_FLAGS_MASK                UINT32_C(0x00000007)
/** @} */

/**
 * Called with the table's lock held for every object that a lookup or free
 * is about to return; a failure status makes that operation answer null.
 * Must not block or use the table.  @a pvCtx is null for simple tables.
 */
typedef int (*PFNRTHANDLETABLERETAIN)(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, void *pvUser);

/**
 * Called by RTHandleTableDestroy, after the table is dead and without its
 * lock, once for every handle still in use.  @a pvCtx is null for simple
 * tables.
 */
typedef void (*PFNRTHANDLETABLEDELETE)(RTHANDLETABLE hHandleTable, uint32_t h, void *pvObj, void *pvCtx, void *pvUser);

/**
 * Creates a handle table.
 *
 * @a uBase is the handle value of the first entry; @a cMax the most handles
 * the table may ever give out (rounded up to a multiple of 2048, at most
 * 0xFFFFF800); uBase + cMax must not exceed 0xFFFFFFFF.
 */
RTDECL(int)    RTHandleTableCreateEx(PRTHANDLETABLE phHandleTable, uint32_t fFlags, uint32_t uBase, uint32_t cMax,
                                     PFNRTHANDLETABLERETAIN pfnRetain, void *pvUser) RT_NOEXCEPT;
/** Creates a simple, locked table with base 1 and maximum 0xFFFE, without callback. */
RTDECL(int)    RTHandleTableCreate(PRTHANDLETABLE phHandleTable) RT_NOEXCEPT;
/** Destroys a table, calling @a pfnDelete (may be null) for every handle in use; NIL succeeds. */
RTDECL(int)    RTHandleTableDestroy(RTHANDLETABLE hHandleTable, PFNRTHANDLETABLEDELETE pfnDelete, void *pvUser) RT_NOEXCEPT;

/** @name Simple tables.
 * @{ */
/** Allocates a handle for @a pvObj (null allowed, both low bits set not). */
RTDECL(int)    RTHandleTableAlloc(RTHANDLETABLE hHandleTable, void *pvObj, uint32_t *ph) RT_NOEXCEPT;
/** The object of handle @a h, or null. */
RTDECL(void *) RTHandleTableLookup(RTHANDLETABLE hHandleTable, uint32_t h) RT_NOEXCEPT;
/** Frees handle @a h and returns its object, or null (a null object keeps its handle). */
RTDECL(void *) RTHandleTableFree(RTHANDLETABLE hHandleTable, uint32_t h) RT_NOEXCEPT;
/** @} */

/** @name Context-keyed tables.
 * @{ */
/** Allocates a handle for @a pvObj and @a pvCtx. */
RTDECL(int)    RTHandleTableAllocWithCtx(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, uint32_t *ph) RT_NOEXCEPT;
/** The object of handle @a h when @a pvCtx matches its context, or null. */
RTDECL(void *) RTHandleTableLookupWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) RT_NOEXCEPT;
/** Frees handle @a h when @a pvCtx matches its context and returns its object, or null. */
RTDECL(void *) RTHandleTableFreeWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_HANDLETABLE_H */
