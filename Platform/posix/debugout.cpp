/*
 * Debugger output for the platform layer.  No debugger listens for
 * OutputDebugStringA text on this system, so the text is dropped, exactly as
 * Windows drops it when no debugger is attached.
 */
#include "platform-internal.h"
#include <platform/windebug.h>

void WINAPI OutputDebugStringA(LPCSTR pszOutputString)
{
    (void)pszOutputString;
}
