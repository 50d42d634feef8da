/*
 * TerminateThread of the platform layer.
 *
 * A POSIX thread cannot be ended from outside without running its unwinding
 * (pthread_cancel would tear through C++ frames and leave locks held), so a
 * thread that still runs answers ERROR_NOT_SUPPORTED and callers take their
 * path for a thread that could not be ended.  A thread that has already ended
 * needs nothing and succeeds; a bad handle answers ERROR_INVALID_HANDLE.
 */
#include "objects.h"

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode)
{
    (void)dwExitCode;
    if (platFaultCheck("TerminateThread"))
        return FALSE;
    platDispatcherLock();
    PLATTHREADOBJ *pThreadObj = (PLATTHREADOBJ *)platHandleLookupLocked(hThread, PLATOBJTYPE_THREAD);
    bool const fEnded = pThreadObj && pThreadObj->fTerminated;
    platDispatcherUnlock();
    if (!pThreadObj)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fEnded)
        return TRUE;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
