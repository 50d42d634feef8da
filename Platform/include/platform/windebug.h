/*
 * Debugger output.  A process has no kernel debugger channel here, so text
 * handed to OutputDebugStringA goes nowhere, as it does on Windows when no
 * debugger listens.
 */
#ifndef PLATFORM_WINDEBUG_H
#define PLATFORM_WINDEBUG_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR pszOutputString);

PLATFORM_C_END

#endif /* PLATFORM_WINDEBUG_H */
