/*
 * Saving and restoring the thread's error variables (RTErrVarsSave and
 * friends): the Win32 last error, the Winsock last error and errno.
 *
 * Code that reports a problem (assertions, messages) saves them first and
 * restores them afterwards, so that the report does not disturb the error the
 * caller is about to look at.
 */
#include <nelk/err.h>

#include <windows.h>

#include <errno.h>

RTDECL(PRTERRVARS) RTErrVarsSave(PRTERRVARS pVars) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pVars))
        return pVars;
    pVars->u32Magic      = RTERRVARS_MAGIC;
    pVars->iLastError    = (int32_t)GetLastError();
    pVars->iWsaLastError = WSAGetLastError();
    pVars->iErrno        = errno;
    return pVars;
}

RTDECL(void) RTErrVarsRestore(PCRTERRVARS pVars) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pVars) || pVars->u32Magic != RTERRVARS_MAGIC)
        return;
    errno = pVars->iErrno;
    /* Winsock may never have been started in this process; leave it alone then. */
    if (pVars->iWsaLastError != WSANOTINITIALISED)
        WSASetLastError(pVars->iWsaLastError);
    SetLastError((DWORD)pVars->iLastError);
}

RTDECL(bool) RTErrVarsAreEqual(PCRTERRVARS pVars1, PCRTERRVARS pVars2) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pVars1) || !RT_VALID_PTR(pVars2))
        return false;
    return pVars1->u32Magic      == pVars2->u32Magic
        && pVars1->iLastError    == pVars2->iLastError
        && pVars1->iWsaLastError == pVars2->iWsaLastError
        && pVars1->iErrno        == pVars2->iErrno;
}

RTDECL(bool) RTErrVarsHaveChanged(PCRTERRVARS pVars) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pVars) || pVars->u32Magic != RTERRVARS_MAGIC)
        return true;
    return pVars->iLastError    != (int32_t)GetLastError()
        || pVars->iWsaLastError != WSAGetLastError()
        || pVars->iErrno        != errno;
}
