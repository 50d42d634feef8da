/*
 * Internals of the thorough wipe (memwipe.cpp): the random fill it uses for
 * the last fill of every pass, reachable so that white-box tests can count
 * the passes.
 */
#ifndef RUNTIME_COMMON_ALLOC_MEMWIPE_H
#define RUNTIME_COMMON_ALLOC_MEMWIPE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Fills a block with random bytes. */
typedef void FNRTMEMWIPEFILL(void *pv, size_t cb);
typedef FNRTMEMWIPEFILL *PFNRTMEMWIPEFILL;

/** The random fill RTMemWipeThoroughly calls; tests may swap it. */
extern DECLHIDDEN(PFNRTMEMWIPEFILL) g_pfnRTMemWipeRandomFill;

RT_C_DECLS_END

#endif /* RUNTIME_COMMON_ALLOC_MEMWIPE_H */
