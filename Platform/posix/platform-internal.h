/*
 * Helpers shared by the platform layer's implementation files (not part of
 * the layer's Windows-named interface).
 */
#ifndef PLATFORM_POSIX_INTERNAL_H
#define PLATFORM_POSIX_INTERNAL_H

#include <windows.h>
#include <platform/faultinject.h>

/** The one errno -> Win32 error mapping of the layer. */
DWORD platErrnoToWin32(int iErrno);
/** SetLastError(platErrnoToWin32(iErrno)). */
void  platSetLastErrorFromErrno(int iErrno);
/** RtlGetVersion's answer without its fault check (what the system writes into the PEB at
    process start); false for a null pointer or a size field it does not know. */
bool  platVerQueryNt(PRTL_OSVERSIONINFOW pVersionInfo);

#endif /* PLATFORM_POSIX_INTERNAL_H */
