/*
 * The module handle core: validation, the header getters, symbol look-up
 * through the format's operation table, and closing.  Every kind of module
 * (interpreted images and DLLs loaded by the system) goes through here.
 */
#include "internal/ldr.h"

#include <nelk/err.h>
#include <nelk/mem.h>


// The handle must pass the pointer test before its magic is read. RTLdrClose changes the magic,
// which ends the record's life as a module.
DECLHIDDEN(bool) rtldrIsValid(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    return RT_VALID_PTR(hLdrMod) && hLdrMod->u32Magic == RTLDRMOD_MAGIC;
}


// Uses the format's plain look-up when it has one. The ELF tables leave that slot NULL, so ELF
// symbols take the extended look-up below.
RTDECL(int) RTLdrGetSymbol(RTLDRMOD hLdrMod, const char *pszSymbol, void **ppvValue) RT_NOEXCEPT
{
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    if (!pszSymbol || !RT_VALID_PTR(ppvValue))
        return VERR_INVALID_PARAMETER;
    PRTLDRMODINTERNAL pMod = hLdrMod;
    if (pMod->pOps->pfnGetSymbol)
        return pMod->pOps->pfnGetSymbol(pMod, pszSymbol, ppvValue);
    if (!pMod->pOps->pfnGetSymbolEx)
        return VERR_NOT_SUPPORTED;
    RTLDRADDR Value = 0;
    // No caller bits, base address 0 and UINT32_MAX as the ordinal: the name alone selects the
    // symbol.
    int rc = pMod->pOps->pfnGetSymbolEx(pMod, NULL, 0, UINT32_MAX, pszSymbol, &Value);
    if (RT_SUCCESS(rc))
        *ppvValue = (void *)(uintptr_t)Value;
    return rc;
}


// NULL stands for every failure, and also for a symbol whose value is 0; RTLdrGetSymbol tells the
// two apart by its status.
RTDECL(void *) RTLdrGetFunction(RTLDRMOD hLdrMod, const char *pszSymbol) RT_NOEXCEPT
{
    void *pvValue = NULL;
    if (RT_FAILURE(RTLdrGetSymbol(hLdrMod, pszSymbol, &pvValue)))
        return NULL;
    return pvValue;
}


RTDECL(RTLDRFMT) RTLdrGetFormat(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    return rtldrIsValid(hLdrMod) ? hLdrMod->enmFormat : RTLDRFMT_INVALID;
}


RTDECL(RTLDRTYPE) RTLdrGetType(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    return rtldrIsValid(hLdrMod) ? hLdrMod->enmType : RTLDRTYPE_INVALID;
}


RTDECL(RTLDRENDIAN) RTLdrGetEndian(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    return rtldrIsValid(hLdrMod) ? hLdrMod->enmEndian : RTLDRENDIAN_INVALID;
}


RTDECL(RTLDRARCH) RTLdrGetArch(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    return rtldrIsValid(hLdrMod) ? hLdrMod->enmArch : RTLDRARCH_INVALID;
}


// Closing NIL_RTLDRMOD succeeds, while another invalid handle is an error.
RTDECL(int) RTLdrClose(RTLDRMOD hLdrMod) RT_NOEXCEPT
{
    if (hLdrMod == NIL_RTLDRMOD)
        return VINF_SUCCESS;
    if (!rtldrIsValid(hLdrMod))
        return VERR_INVALID_HANDLE;
    PRTLDRMODINTERNAL pMod = hLdrMod;
    // Must come before the reader is destroyed: the ELF close unmaps the file through pReader.
    if (pMod->pOps->pfnClose)
        pMod->pOps->pfnClose(pMod);     /* its status does not change the outcome */
    pMod->u32Magic++;
    pMod->eState = RTLDRSTATE_INVALID;
    if (pMod->pReader)
    {
        pMod->pReader->pfnDestroy(pMod->pReader);
        pMod->pReader = NULL;
    }
    RTMemFree(pMod);
    return VINF_SUCCESS;
}
