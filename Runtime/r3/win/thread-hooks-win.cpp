/*
 * The thread-layer hooks of the locks (internal/thread-hooks.h) that need the
 * platform: the native thread id, yielding and sleeping; plus the neutral
 * termination-registration and assertion hooks.
 */
#include "internal/thread-hooks.h"

#include <nelk/err.h>
#include <nelk/initterm.h>

#include <windows.h>

DECLHIDDEN(RTNATIVETHREAD) rtThreadHookNativeSelf(void) RT_NOEXCEPT
{
    return (RTNATIVETHREAD)GetCurrentThreadId();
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
    RT_NOREF(pszExpr, pszFile, iLine, pszFunction, pszFormat);
}
