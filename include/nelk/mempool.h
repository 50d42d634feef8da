/*
 * Memory pools: reference-counted heap blocks that a pool keeps track of.
 *
 * A block starts with one reference; retaining adds one and releasing the
 * last one frees it.  Destroying a pool frees every block still in it.  The
 * pool value RTMEMPOOL_DEFAULT selects a default pool that needs no creation
 * and is never destroyed.  All functions are thread safe.
 */
#ifndef NELK_MEMPOOL_H
#define NELK_MEMPOOL_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A memory pool handle. */
typedef struct RTMEMPOOLINT *RTMEMPOOL;
typedef RTMEMPOOL *PRTMEMPOOL;
/** No pool. */
#define NIL_RTMEMPOOL           ((RTMEMPOOL)0)
/** The default pool. */
#define RTMEMPOOL_DEFAULT       ((RTMEMPOOL)-2)

/** Creates a pool; the name is copied. */
RTDECL(int)      RTMemPoolCreate(PRTMEMPOOL phMemPool, const char *pszName) RT_NOEXCEPT;
/** Destroys a pool and frees its blocks; NIL and the default pool succeed and do nothing. */
RTDECL(int)      RTMemPoolDestroy(RTMEMPOOL hMemPool) RT_NOEXCEPT;
/** Allocates a block with one reference, or NULL. */
RTDECL(void *)   RTMemPoolAlloc(RTMEMPOOL hMemPool, size_t cb) RT_NOEXCEPT;
/** Allocates a zeroed block with one reference, or NULL. */
RTDECL(void *)   RTMemPoolAllocZ(RTMEMPOOL hMemPool, size_t cb) RT_NOEXCEPT;
/** Allocates a block holding a copy of @a cb bytes, or NULL. */
RTDECL(void *)   RTMemPoolDup(RTMEMPOOL hMemPool, const void *pvSrc, size_t cb) RT_NOEXCEPT;
/** Allocates a block holding a copy of @a cbSrc bytes and @a cbExtra zero bytes, or NULL. */
RTDECL(void *)   RTMemPoolDupEx(RTMEMPOOL hMemPool, const void *pvSrc, size_t cbSrc, size_t cbExtra) RT_NOEXCEPT;
/** Resizes a block with one reference and moves it to @a hMemPool; size 0 releases, NULL allocates. */
RTDECL(void *)   RTMemPoolRealloc(RTMEMPOOL hMemPool, void *pvOld, size_t cbNew) RT_NOEXCEPT;
/** Releases a block (the same as RTMemPoolRelease). */
RTDECL(void)     RTMemPoolFree(RTMEMPOOL hMemPool, void *pv) RT_NOEXCEPT;
/** Adds a reference; returns the new count, UINT32_MAX for an invalid block. */
RTDECL(uint32_t) RTMemPoolRetain(void *pv) RT_NOEXCEPT;
/** Drops a reference; returns the new count (0 when freed or for NULL), UINT32_MAX for an invalid block. */
RTDECL(uint32_t) RTMemPoolRelease(RTMEMPOOL hMemPool, void *pv) RT_NOEXCEPT;
/** The current reference count, UINT32_MAX for an invalid block. */
RTDECL(uint32_t) RTMemPoolRefCount(void *pv) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MEMPOOL_H */
