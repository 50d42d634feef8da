/*
 * UDP servers and client sockets over the socket handles of <nelk/socket.h>.
 *
 * A server waits on one bound datagram socket and calls its callback each
 * time the socket is readable, on a thread of its own (RTUdpServerCreate)
 * or on the caller's (RTUdpServerListen); the callback reads the datagram
 * itself with RTUdpRead and may answer with RTUdpWrite.  Shutdown and
 * destroy may come from any thread; the serve loop notices within a second.
 */
#ifndef NELK_UDP_H
#define NELK_UDP_H

#include <nelk/socket.h>
#include <nelk/thread.h>

RT_C_DECLS_BEGIN

/** A UDP server. */
typedef struct RTUDPSERVER RTUDPSERVER;
typedef RTUDPSERVER *PRTUDPSERVER;
typedef PRTUDPSERVER *PPRTUDPSERVER;

/** Called when the server socket is readable; VERR_UDP_SERVER_STOP stops the server. */
typedef DECLCALLBACKPTR(int, PFNRTUDPSERVE)(RTSOCKET hSocket, void *pvUser);

RTDECL(int)  RTUdpServerCreateEx(const char *pszAddress, uint32_t uPort, PPRTUDPSERVER ppServer) RT_NOEXCEPT;
RTDECL(int)  RTUdpServerCreate(const char *pszAddress, unsigned uPort, RTTHREADTYPE enmType, const char *pszThrdName,
                               PFNRTUDPSERVE pfnServe, void *pvUser, PPRTUDPSERVER ppServer) RT_NOEXCEPT;
RTDECL(int)  RTUdpServerListen(PRTUDPSERVER pServer, PFNRTUDPSERVE pfnServe, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTUdpServerShutdown(PRTUDPSERVER pServer) RT_NOEXCEPT;
RTDECL(int)  RTUdpServerDestroy(PRTUDPSERVER pServer) RT_NOEXCEPT;

/** Reads one datagram; the count is required, the sender optional. */
RTDECL(int)  RTUdpRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead, PRTNETADDR pSrcAddr) RT_NOEXCEPT;
/** Sends one datagram through the server's socket (to the connected peer without a destination). */
RTDECL(int)  RTUdpWrite(PRTUDPSERVER pServer, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT;
/** A datagram socket connected to one peer, optionally bound to a local address first. */
RTDECL(int)  RTUdpCreateClientSocket(const char *pszAddress, uint32_t uPort, PRTNETADDR pLocalAddr, PRTSOCKET pSock) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_UDP_H */
