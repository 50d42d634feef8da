/*
 * Internals of the plain allocator (alloc.cpp) that white-box tests reach.
 */
#ifndef RUNTIME_R3_ALLOC_INTERNAL_H
#define RUNTIME_R3_ALLOC_INTERNAL_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** The size RTMemAllocVarTag allocates: multiples of 8 below 16 bytes, of 16 above. */
DECLHIDDEN(size_t) rtMemAllocVarSize(size_t cbUnaligned) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RUNTIME_R3_ALLOC_INTERNAL_H */
