/*
 * Handle tables: the exported allocate, look-up and free functions of simple
 * tables, where each handle maps to an object pointer only.  They validate
 * their arguments and hand over to the shared code in handletable.cpp.
 */
#include "handletable-internal.h"

#include <nelk/err.h>


RTDECL(int) RTHandleTableAlloc(RTHANDLETABLE hHandleTable, void *pvObj, uint32_t *ph) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, false /*fCtx*/, &rc);
    if (!pThis)
        return rc;
    if (RTHT_IS_FREE(pvObj))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ph))
        return VERR_INVALID_POINTER;
    return rtHandleTableAllocEntry(pThis, pvObj, nullptr, ph);
}


RTDECL(void *) RTHandleTableLookup(RTHANDLETABLE hHandleTable, uint32_t h) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, false /*fCtx*/, &rc);
    if (!pThis)
        return nullptr;
    return rtHandleTableLookupOrFree(pThis, h, nullptr, false /*fFree*/);
}


RTDECL(void *) RTHandleTableFree(RTHANDLETABLE hHandleTable, uint32_t h) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, false /*fCtx*/, &rc);
    if (!pThis)
        return nullptr;
    return rtHandleTableLookupOrFree(pThis, h, nullptr, true /*fFree*/);
}
