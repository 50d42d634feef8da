/*
 * String caches: interned, reference-counted, read-only strings.
 *
 * Entering a string into a cache returns a shared copy; equal strings entered
 * into one cache share that copy, so they can be compared by pointer.  Every
 * enter takes a reference that a release gives back; the copy goes away with
 * the last reference or with the cache.  RTSTRCACHE_DEFAULT selects one
 * process-wide cache that is made on first use and never destroyed.  All
 * functions are thread safe.
 */
#ifndef NELK_STRCACHE_H
#define NELK_STRCACHE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A string cache handle. */
typedef struct RTSTRCACHEINT *RTSTRCACHE;
typedef RTSTRCACHE *PRTSTRCACHE;
/** No cache. */
#define NIL_RTSTRCACHE          ((RTSTRCACHE)0)
/** The process-wide default cache. */
#define RTSTRCACHE_DEFAULT      ((RTSTRCACHE)-2)

/** Creates a cache; the name is not kept. */
RTDECL(int)          RTStrCacheCreate(PRTSTRCACHE phStrCache, const char *pszName) RT_NOEXCEPT;
/** Destroys a cache and every string in it; NIL and the default cache succeed and do nothing. */
RTDECL(int)          RTStrCacheDestroy(RTSTRCACHE hStrCache) RT_NOEXCEPT;
/** Enters at most @a cchString bytes (stopping at a terminator); null on failure. */
RTDECL(const char *) RTStrCacheEnterN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) RT_NOEXCEPT;
/** Enters a whole string; null on failure. */
RTDECL(const char *) RTStrCacheEnter(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT;
/** Enters the lower-case form of at most @a cchString bytes; null on failure. */
RTDECL(const char *) RTStrCacheEnterLowerN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) RT_NOEXCEPT;
/** Enters the lower-case form of a whole string; null on failure. */
RTDECL(const char *) RTStrCacheEnterLower(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT;
/** Adds a reference to a cached string; returns the new count (UINT32_MAX for a bad pointer). */
RTDECL(uint32_t)     RTStrCacheRetain(const char *psz) RT_NOEXCEPT;
/** Drops a reference; returns the new count, 0 when freed or for null, UINT32_MAX for a bad handle. */
RTDECL(uint32_t)     RTStrCacheRelease(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT;
/** The length of a cached string (0 for null), without scanning it. */
RTDECL(size_t)       RTStrCacheLength(const char *psz) RT_NOEXCEPT;
/** Returns the number of strings held (UINT32_MAX for a bad handle) and the counters asked for. */
RTDECL(uint32_t)     RTStrCacheGetStats(RTSTRCACHE hStrCache, size_t *pcbStrings, size_t *pcbChunks,
                                        size_t *pcbBigEntries, uint32_t *pcHashCollisions,
                                        uint32_t *pcHashCollisions2, uint32_t *pcHashInserts,
                                        uint32_t *pcRehashes) RT_NOEXCEPT;
/** True: this is the real cache, not a stand-in that copies every string. */
RTDECL(bool)         RTStrCacheIsRealImpl(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_STRCACHE_H */
