/*
 * The thread-layer hooks of the locks (internal/thread-hooks.h) that need the
 * platform: the native thread id, yielding and sleeping; plus the
 * termination-registration hook and the assertion reporter (a strict
 * assertion: report both parts, stop in the debugger when one is attached
 * and RTAssertShouldPanic agrees, then continue).
 */
#include "internal/thread-hooks.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/initterm.h>

#include <windows.h>

#if defined(__GNUC__) && !defined(_WIN32)
thread_local RTNATIVETHREAD g_rtThreadHookNativeSelf __attribute__((tls_model("initial-exec"))) = NIL_RTNATIVETHREAD;
#else
thread_local RTNATIVETHREAD g_rtThreadHookNativeSelf = NIL_RTNATIVETHREAD;
#endif

DECLHIDDEN(RTNATIVETHREAD) rtThreadHookNativeSelfSlow(void) RT_NOEXCEPT
{
    RTNATIVETHREAD const hNativeSelf = (RTNATIVETHREAD)GetCurrentThreadId();
    g_rtThreadHookNativeSelf = hNativeSelf;
    return hNativeSelf;
}

DECLHIDDEN(void) rtThreadHookYield(void) RT_NOEXCEPT
{
    Sleep(0);
}

DECLHIDDEN(void) rtThreadHookSleep(RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    Sleep(cMillies);
}

DECLHIDDEN(int) rtTermHookRegisterCallback(PFNRTTERMHOOKCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    return RTTermRegisterCallback(pfnCallback, pvUser);
}

DECLHIDDEN(void) rtAssertHookFailed(const char *pszExpr, RT_SRC_POS_DECL, const char *pszFormat, ...) RT_NOEXCEPT
{
    RTAssertMsg1Weak(pszExpr, iLine, pszFile, pszFunction);
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2WeakV(pszFormat, va);
    va_end(va);
    /* Without a debugger attached a breakpoint would only end the process. */
    if (RTAssertShouldPanic() && IsDebuggerPresent())
        __asm__ __volatile__("int3");
}
