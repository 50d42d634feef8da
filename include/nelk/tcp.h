/*
 * TCP clients and servers over the socket handles of <nelk/socket.h>.
 *
 * A server accepts connections and hands each to a serve callback, one at a
 * time, on a thread of its own (RTTcpServerCreate) or on the caller's
 * (RTTcpServerListen); RTTcpServerListen2 accepts a single connection.
 * Shutdown, destroy and disconnect may come from any thread.  Clients
 * connect with a time-out and an optional cancel cookie; closing drains
 * what the peer still sends (up to 30 seconds or 1 GiB) before closing.
 */
#ifndef NELK_TCP_H
#define NELK_TCP_H

#include <nelk/socket.h>
#include <nelk/thread.h>

RT_C_DECLS_BEGIN

/** A TCP server. */
typedef struct RTTCPSERVER RTTCPSERVER;
typedef RTTCPSERVER *PRTTCPSERVER;
typedef PRTTCPSERVER *PPRTTCPSERVER;

/** Serves one accepted connection; VERR_TCP_SERVER_STOP stops the server. */
typedef DECLCALLBACKPTR(int, PFNRTTCPSERVE)(RTSOCKET hSocket, void *pvUser);

/** The cancel cookie of RTTcpClientConnectEx: a variable the caller owns, null when idle. */
typedef struct RTTCPCLIENTCONNECTCANCEL *PRTTCPCLIENTCONNECTCANCEL;

RTDECL(int)  RTTcpServerCreateEx(const char *pszAddress, uint32_t uPort, PPRTTCPSERVER ppServer) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerCreate(const char *pszAddress, unsigned uPort, RTTHREADTYPE enmType, const char *pszThrdName,
                               PFNRTTCPSERVE pfnServe, void *pvUser, PPRTTCPSERVER ppServer) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerListen(PRTTCPSERVER pServer, PFNRTTCPSERVE pfnServe, void *pvUser) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerListen2(PRTTCPSERVER pServer, PRTSOCKET phClientSocket) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerDisconnectClient(PRTTCPSERVER pServer) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerDisconnectClient2(RTSOCKET hClientSocket) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerShutdown(PRTTCPSERVER pServer) RT_NOEXCEPT;
RTDECL(int)  RTTcpServerDestroy(PRTTCPSERVER pServer) RT_NOEXCEPT;

RTDECL(int)  RTTcpClientConnect(const char *pszAddress, uint32_t uPort, PRTSOCKET pSock) RT_NOEXCEPT;
RTDECL(int)  RTTcpClientConnectEx(const char *pszAddress, uint32_t uPort, PRTSOCKET pSock, RTMSINTERVAL cMillies,
                                  PRTTCPCLIENTCONNECTCANCEL volatile *ppCancelCookie) RT_NOEXCEPT;
RTDECL(int)  RTTcpClientCancelConnect(PRTTCPCLIENTCONNECTCANCEL volatile *ppCancelCookie) RT_NOEXCEPT;
RTDECL(int)  RTTcpClientClose(RTSOCKET hSocket) RT_NOEXCEPT;
RTDECL(int)  RTTcpClientCloseEx(RTSOCKET hSocket, bool fGracefulShutdown) RT_NOEXCEPT;

/** @name The socket operations under TCP names
 * @{ */
RTDECL(int)  RTTcpRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)  RTTcpWrite(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer) RT_NOEXCEPT;
RTDECL(int)  RTTcpReadNB(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)  RTTcpWriteNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWrite(RTSOCKET hSocket, PCRTSGBUF pSgBuf) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWriteL(RTSOCKET hSocket, size_t cSegs, ...) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWriteLV(RTSOCKET hSocket, size_t cSegs, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWriteNB(RTSOCKET hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWriteLNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, ...) RT_NOEXCEPT;
RTDECL(int)  RTTcpSgWriteLVNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTTcpSelectOne(RTSOCKET hSocket, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTTcpSelectOneEx(RTSOCKET hSocket, uint32_t fEvents, uint32_t *pfEvents, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTTcpGetLocalAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT;
RTDECL(int)  RTTcpGetPeerAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT;
/** @} */

/** Turns send coalescing (Nagle) on or off. */
RTDECL(int)  RTTcpSetSendCoalescing(RTSOCKET hSocket, bool fEnable) RT_NOEXCEPT;
/** Pushes out coalesced data. */
RTDECL(int)  RTTcpFlush(RTSOCKET hSocket) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_TCP_H */
