/*
 * Stand-in for the Windows SDK's <shlobj.h>: the shell's known folders.
 */
#ifndef PLATFORM_SHLOBJ_H
#define PLATFORM_SHLOBJ_H

#include <windows.h>
#include <platform/winshell.h>

#endif /* PLATFORM_SHLOBJ_H */
