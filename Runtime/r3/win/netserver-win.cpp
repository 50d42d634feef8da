/*
 * The part of the TCP and UDP servers that is not header-only: opening the
 * bound (and, for TCP, listening) server socket with the options every
 * server sets.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "netserver-win.h"

int rtNetServerOpenSocket(const char *pszAddress, uint32_t uPort, int iSockType, int iProtocol, bool fListen,
                          PRTSOCKET phSocket)
{
    RTNETADDR LocalAddr;
    int rc = RTSocketParseInetAddress(pszAddress, uPort, &LocalAddr);
    if (RT_FAILURE(rc))
        return rc;
    RTSOCKET hSocket;
    rc = rtSocketOpen(&hSocket, AF_INET, iSockType, iProtocol);
    if (RT_FAILURE(rc))
        return rc;
    /* A server socket that child processes could inherit would keep the port
       open after the server is gone, so a failure here fails the creation. */
    rc = RTSocketSetInheritance(hSocket, false);
    int32_t const fOne = 1;
    if (RT_SUCCESS(rc))
        rc = rtSocketSetOption(hSocket, SOL_SOCKET, SO_REUSEADDR, &fOne, sizeof(fOne));
    if (RT_SUCCESS(rc))
    {
        rtSocketSetOption(hSocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &fOne, sizeof(fOne));
        rc = rtSocketBindAddress(hSocket, &LocalAddr);
    }
    if (RT_SUCCESS(rc) && fListen)
        rc = rtSocketStartListening(hSocket, 10);
    if (RT_FAILURE(rc))
    {
        RTSocketClose(hSocket);
        return rc;
    }
    *phSocket = hSocket;
    return VINF_SUCCESS;
}
