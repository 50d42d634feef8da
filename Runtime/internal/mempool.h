/*
 * The memory pool's internal operations for owners whose last reference must
 * do something before the block goes (the socket layer closes the native
 * socket), so that deciding who holds the last reference and dropping one
 * are a single atomic step.
 */
#ifndef NELK_INTERNAL_MEMPOOL_H
#define NELK_INTERNAL_MEMPOOL_H

#include <nelk/mempool.h>

RT_C_DECLS_BEGIN

/**
 * Drops one reference of a pool block unless it is the last one.
 * @returns the new count (at least 1) when a reference was dropped; 0 when
 *          the caller holds the last reference or the block is not a live
 *          pool block, and nothing changed.
 */
uint32_t rtMemPoolReleaseUnlessLast(void *pv) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_INTERNAL_MEMPOOL_H */
