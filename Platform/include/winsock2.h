/*
 * Stand-in for the Windows SDK's <winsock2.h>: <windows.h> plus the platform
 * layer's Winsock 2 declarations.
 */
#ifndef PLATFORM_WINSOCK2_H
#define PLATFORM_WINSOCK2_H

#include <windows.h>
#include <platform/winsock.h>

#endif /* PLATFORM_WINSOCK2_H */
