/*
 * Handle tables: the exported allocate, look-up and free functions of
 * context-keyed tables, where each handle maps to an object and a context
 * pointer that the caller must present again.  They validate their arguments
 * and hand over to the shared code in handletable.cpp.
 */
#include "handletable-internal.h"

#include <nelk/err.h>


RTDECL(int) RTHandleTableAllocWithCtx(RTHANDLETABLE hHandleTable, void *pvObj, void *pvCtx, uint32_t *ph) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, true /*fCtx*/, &rc);
    if (!pThis)
        return rc;
    if (RTHT_IS_FREE(pvObj))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(ph))
        return VERR_INVALID_POINTER;
    return rtHandleTableAllocEntry(pThis, pvObj, pvCtx, ph);
}


RTDECL(void *) RTHandleTableLookupWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, true /*fCtx*/, &rc);
    if (!pThis)
        return nullptr;
    return rtHandleTableLookupOrFree(pThis, h, pvCtx, false /*fFree*/);
}


RTDECL(void *) RTHandleTableFreeWithCtx(RTHANDLETABLE hHandleTable, uint32_t h, void *pvCtx) RT_NOEXCEPT
{
    int rc;
    PRTHANDLETABLEINT pThis = rtHandleTableResolve(hHandleTable, true /*fCtx*/, &rc);
    if (!pThis)
        return nullptr;
    return rtHandleTableLookupOrFree(pThis, h, pvCtx, true /*fFree*/);
}
