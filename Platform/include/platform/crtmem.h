/*
 * The C run time's aligned heap blocks (_aligned_malloc, _aligned_free), which
 * the Windows run time declares in <stdlib.h> and <malloc.h>.  A block comes
 * from _aligned_malloc and goes back only through _aligned_free.
 */
#ifndef PLATFORM_CRTMEM_H
#define PLATFORM_CRTMEM_H

#include <platform/wintypes.h>
#include <stddef.h>

PLATFORM_C_BEGIN

/**
 * A block of cb bytes whose address is a multiple of cbAlignment, a power of
 * two; NULL with errno EINVAL for any other alignment, ENOMEM when there is
 * no memory.
 */
WINBASEAPI void *_aligned_malloc(size_t cb, size_t cbAlignment);
/** Frees a block from _aligned_malloc; NULL is ignored. */
WINBASEAPI void  _aligned_free(void *pv);

PLATFORM_C_END

#endif /* PLATFORM_CRTMEM_H */
