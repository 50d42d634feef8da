/*
 * kHlp heap allocation over the runtime's tagged allocator: every block the
 * kLdr interpreters take from the heap carries this file's path as its tag.
 */
#include "kldr/kHlp.h"

#include <nelk/mem.h>


void *kHlpAlloc(size_t cb)
{
    return RTMemAllocTag(cb, RTMEM_TAG);
}

void *kHlpAllocZ(size_t cb)
{
    return RTMemAllocZTag(cb, RTMEM_TAG);
}

void kHlpFree(void *pv)
{
    RTMemFree(pv);
}
