/*
 * The C run time's aligned heap blocks over posix_memalign: the C library's
 * free releases them, so _aligned_free is free.
 */
#include <platform/crtmem.h>

#include <errno.h>
#include <stdlib.h>

void *_aligned_malloc(size_t cb, size_t cbAlignment)
{
    if (cbAlignment == 0 || (cbAlignment & (cbAlignment - 1)) != 0)
    {
        errno = EINVAL;
        return NULL;
    }
    /* posix_memalign wants at least the alignment of a pointer; Windows takes smaller ones too. */
    if (cbAlignment < sizeof(void *))
        cbAlignment = sizeof(void *);
    void *pv = NULL;
    int const rc = posix_memalign(&pv, cbAlignment, cb ? cb : 1);
    if (rc != 0)
    {
        errno = rc;
        return NULL;
    }
    return pv;
}

void _aligned_free(void *pv)
{
    free(pv);
}
