/*
 * Stand-in for the Windows SDK's <winhttp.h>: the records and constants of
 * the WinHTTP proxy interfaces.
 */
#ifndef PLATFORM_WINHTTP_STANDIN_H
#define PLATFORM_WINHTTP_STANDIN_H

#include <windows.h>
#include <platform/winhttp.h>

#endif /* PLATFORM_WINHTTP_STANDIN_H */
