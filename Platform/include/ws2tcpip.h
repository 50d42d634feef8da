/*
 * Stand-in for the Windows SDK's <ws2tcpip.h>: the TCP/IP additions to
 * Winsock 2; the declarations the back ends use all live with <winsock2.h>.
 */
#ifndef PLATFORM_WS2TCPIP_H
#define PLATFORM_WS2TCPIP_H

#include <winsock2.h>

#endif /* PLATFORM_WS2TCPIP_H */
