/*
 * Object caches: fixed-size objects carved from whole pages.
 *
 * A cache hands out objects of one size (1 to 512 bytes) and alignment.  The
 * optional constructor runs the first time a slot is handed out and the
 * destructor when the cache is destroyed, so an object keeps its constructed
 * state while it is free.  Allocation and free take no lock; only adding a
 * page does.  An optional limit caps the number of objects.
 */
#ifndef NELK_MEMCACHE_H
#define NELK_MEMCACHE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** An object cache handle. */
typedef struct RTMEMCACHEINT *RTMEMCACHE;
typedef RTMEMCACHE *PRTMEMCACHE;
/** No cache. */
#define NIL_RTMEMCACHE          ((RTMEMCACHE)0)

/** Constructor: prepares a new object slot; a failure status fails the allocation. */
typedef DECLCALLBACKPTR(int, PFNMEMCACHECTOR)(RTMEMCACHE hMemCache, void *pvObj, void *pvUser);
/** Destructor: undoes the constructor when the cache is destroyed. */
typedef DECLCALLBACKPTR(void, PFNMEMCACHEDTOR)(RTMEMCACHE hMemCache, void *pvObj, void *pvUser);

/**
 * Creates a cache of objects of @a cbObject bytes aligned to @a cbAlignment
 * (0: a natural alignment for the size), at most @a cMaxObjects of them; a
 * destructor needs a constructor; @a fFlags must be 0.
 */
RTDECL(int)    RTMemCacheCreate(PRTMEMCACHE phMemCache, size_t cbObject, size_t cbAlignment, uint32_t cMaxObjects,
                                PFNMEMCACHECTOR pfnCtor, PFNMEMCACHEDTOR pfnDtor, void *pvUser,
                                uint32_t fFlags) RT_NOEXCEPT;
/** Destroys a cache, destructing every constructed slot; NIL succeeds and does nothing. */
RTDECL(int)    RTMemCacheDestroy(RTMEMCACHE hMemCache) RT_NOEXCEPT;
/** Allocates an object; VERR_MEM_CACHE_MAX_SIZE at the limit. */
RTDECL(int)    RTMemCacheAllocEx(RTMEMCACHE hMemCache, void **ppvObj) RT_NOEXCEPT;
/** Allocates an object, or NULL. */
RTDECL(void *) RTMemCacheAlloc(RTMEMCACHE hMemCache) RT_NOEXCEPT;
/** Gives an object back to its cache; NULL is ignored. */
RTDECL(void)   RTMemCacheFree(RTMEMCACHE hMemCache, void *pvObj) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_MEMCACHE_H */
