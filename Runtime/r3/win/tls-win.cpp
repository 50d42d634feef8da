/*
 * Thread-local storage indexes (RTTls) over the Win32 TLS slots: an RTTLS is
 * the slot index, NIL_RTTLS none.  Per-value destructors do not exist here.
 */
#include <nelk/tls.h>
#include <nelk/err.h>

#include <windows.h>

RTDECL(RTTLS) RTTlsAlloc(void) RT_NOEXCEPT
{
    DWORD const iTls = TlsAlloc();
    return iTls != TLS_OUT_OF_INDEXES ? (RTTLS)iTls : NIL_RTTLS;
}

RTDECL(int) RTTlsAllocEx(PRTTLS piTls, PFNRTTLSDTOR pfnDestructor) RT_NOEXCEPT
{
    if (pfnDestructor)
        return VERR_NOT_SUPPORTED;
    DWORD const iTls = TlsAlloc();
    if (iTls == TLS_OUT_OF_INDEXES)
        return VERR_NO_MEMORY;
    *piTls = (RTTLS)iTls;
    return VINF_SUCCESS;
}

RTDECL(int) RTTlsFree(RTTLS iTls) RT_NOEXCEPT
{
    if (iTls == NIL_RTTLS)
        return VINF_SUCCESS;
    if (TlsFree((DWORD)iTls))
        return VINF_SUCCESS;
    return RTErrConvertFromWin32(GetLastError());
}

RTDECL(void *) RTTlsGet(RTTLS iTls) RT_NOEXCEPT
{
    return TlsGetValue((DWORD)iTls);
}

RTDECL(int) RTTlsGetEx(RTTLS iTls, void **ppvValue) RT_NOEXCEPT
{
    void *pvValue = TlsGetValue((DWORD)iTls);
    if (pvValue)
    {
        *ppvValue = pvValue;
        return VINF_SUCCESS;
    }
    /* A null value is either what the slot holds (last error 0) or a failure. */
    *ppvValue = NULL;
    return RTErrConvertFromWin32(GetLastError());
}

RTDECL(int) RTTlsSet(RTTLS iTls, void *pvValue) RT_NOEXCEPT
{
    if (TlsSetValue((DWORD)iTls, pvValue))
        return VINF_SUCCESS;
    return RTErrConvertFromWin32(GetLastError());
}
