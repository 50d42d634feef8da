/*
 * kHlp page memory over the runtime's page allocator and protection call.
 * kLdr protections are turned into the runtime's read/write/execute bits;
 * the write-copy kinds have no equivalent there and give all bits, which
 * the protection call refuses (callers fold write-copy into the plain
 * writable kinds first).
 */
#include "kldr/kHlp.h"

#include <nelk/err.h>
#include <nelk/mem.h>


unsigned kHlpPageProtToNative(KPROT enmProt)
{
    switch (enmProt)
    {
        case KPROT_NOACCESS:            return RTMEM_PROT_NONE;
        case KPROT_READONLY:            return RTMEM_PROT_READ;
        case KPROT_READWRITE:           return RTMEM_PROT_READ | RTMEM_PROT_WRITE;
        case KPROT_EXECUTE:             return RTMEM_PROT_EXEC;
        case KPROT_EXECUTE_READ:        return RTMEM_PROT_EXEC | RTMEM_PROT_READ;
        case KPROT_EXECUTE_READWRITE:   return RTMEM_PROT_EXEC | RTMEM_PROT_READ | RTMEM_PROT_WRITE;
        default:                        return ~0U;
    }
}

int kHlpPageAlloc(void **ppv, size_t cb, KPROT enmProt, int fFixed)
{
    if (fFixed)
        return KERR_FIXED_ADDRESS_REFUSED;
    void *pv = RTMemPageAllocTag(cb, RTMEM_TAG);
    if (!pv)
        return KERR_NO_MEMORY;
    int rc = RTMemProtect(pv, cb, kHlpPageProtToNative(enmProt));
    if (RT_FAILURE(rc))
    {
        RTMemPageFree(pv, cb);
        return rc;
    }
    *ppv = pv;
    return rc;
}

int kHlpPageProtect(void *pv, size_t cb, KPROT enmProt)
{
    return RTMemProtect(pv, cb, kHlpPageProtToNative(enmProt));
}

int kHlpPageFree(void *pv, size_t cb)
{
    /* The runtime's page memory comes from the heap: pages left read-only
       would fault when the heap hands them out again, so a caller that knows
       the size gets them back writable first. */
    if (pv && cb)
        RTMemProtect(pv, cb, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
    RTMemPageFree(pv, cb);
    return 0;
}
