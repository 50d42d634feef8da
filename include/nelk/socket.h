/*
 * Sockets: a reference-counted handle (RTSOCKET) over a native IPv4 socket
 * with blocking and non-blocking reads and writes, datagrams, gather writes,
 * single-socket select, shutdown, address queries and inheritance control.
 *
 * One data-transfer operation may run on a socket at a time; a second one
 * from another thread fails with VERR_CONCURRENT_ACCESS instead of waiting.
 * Select, shutdown, inheritance and the address queries may run beside it
 * when the caller holds a reference of its own (VERR_CALLER_NO_REFERENCE
 * otherwise).  The TCP and UDP layers (<nelk/tcp.h>, <nelk/udp.h>) build on
 * these handles.
 */
#ifndef NELK_SOCKET_H
#define NELK_SOCKET_H

#include <nelk/types.h>
#include <nelk/net.h>
#include <nelk/sg.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/** A socket handle. */
typedef struct RTSOCKETINT *RTSOCKET;
typedef RTSOCKET *PRTSOCKET;
/** No socket. */
#define NIL_RTSOCKET                ((RTSOCKET)0)

/** @name Events of RTSocketSelectOneEx
 * @{ */
#define RTSOCKET_EVT_READ           UINT32_C(0x00000001)
#define RTSOCKET_EVT_WRITE          UINT32_C(0x00000002)
#define RTSOCKET_EVT_ERROR          UINT32_C(0x00000004)
#define RTSOCKET_EVT_VALID_MASK     UINT32_C(0x00000007)
/** @} */

/** Wraps a native socket (not duplicated; closed with the handle); -1 is VERR_INVALID_PARAMETER. */
RTDECL(int)      RTSocketFromNative(PRTSOCKET phSocket, intptr_t uNative) RT_NOEXCEPT;
/** The native socket, -1 for an invalid handle. */
RTDECL(intptr_t) RTSocketToNative(RTSOCKET hSocket) RT_NOEXCEPT;
RTDECL(uint32_t) RTSocketRetain(RTSOCKET hSocket) RT_NOEXCEPT;
/** Drops a reference; the last one closes the native socket.  0 for NIL, UINT32_MAX for a bad handle. */
RTDECL(uint32_t) RTSocketRelease(RTSOCKET hSocket) RT_NOEXCEPT;
/** Closes the native socket now and drops one reference. */
RTDECL(int)      RTSocketClose(RTSOCKET hSocket) RT_NOEXCEPT;
RTDECL(int)      RTSocketSetInheritance(RTSOCKET hSocket, bool fInheritable) RT_NOEXCEPT;

/**
 * Parses a host (dotted quad, numbers in any base the number parser takes,
 * or a name resolved with the name service) and a port into an IPv4
 * address record; a null or empty host is 0.0.0.0.
 */
RTDECL(int)      RTSocketParseInetAddress(const char *pszAddress, unsigned uPort, PRTNETADDR pAddr) RT_NOEXCEPT;
/** Not supported on this platform (VERR_NOT_SUPPORTED after checking the pointers). */
RTDECL(int)      RTSocketQueryAddressStr(const char *pszHost, char *pszResult, size_t *pcbResult,
                                         PRTNETADDRTYPE penmAddrType) RT_NOEXCEPT;

/** @name Blocking transfers
 * Without a count pointer the whole count moves (VERR_NET_SHUTDOWN when the
 * stream ends first); with one, a single receive (0 at the end of the stream).
 * @{ */
RTDECL(int)      RTSocketRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)      RTSocketWrite(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer) RT_NOEXCEPT;
RTDECL(int)      RTSocketReadFrom(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead,
                                  PRTNETADDR pSrcAddr) RT_NOEXCEPT;
RTDECL(int)      RTSocketWriteTo(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT;
/** Sends everything from the cursor on (the cursor itself does not move). */
RTDECL(int)      RTSocketSgWrite(RTSOCKET hSocket, PCRTSGBUF pSgBuf) RT_NOEXCEPT;
/** Gather write of cSegs (pointer, size) argument pairs. */
RTDECL(int)      RTSocketSgWriteL(RTSOCKET hSocket, size_t cSegs, ...) RT_NOEXCEPT;
RTDECL(int)      RTSocketSgWriteLV(RTSOCKET hSocket, size_t cSegs, va_list va) RT_NOEXCEPT;
/** @} */

/** @name Non-blocking transfers (VINF_TRY_AGAIN with 0 bytes when nothing can move now)
 * @{ */
RTDECL(int)      RTSocketReadNB(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT;
RTDECL(int)      RTSocketWriteNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)      RTSocketWriteToNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT;
RTDECL(int)      RTSocketSgWriteNB(RTSOCKET hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) RT_NOEXCEPT;
RTDECL(int)      RTSocketSgWriteLNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, ...) RT_NOEXCEPT;
RTDECL(int)      RTSocketSgWriteLVNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, va_list va) RT_NOEXCEPT;
/** @} */

/** Waits until the socket is readable or has an exceptional condition; VERR_TIMEOUT. */
RTDECL(int)      RTSocketSelectOne(RTSOCKET hSocket, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** Waits for any of fEvents (RTSOCKET_EVT_XXX) and reports those that occurred. */
RTDECL(int)      RTSocketSelectOneEx(RTSOCKET hSocket, uint32_t fEvents, uint32_t *pfEvents, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSocketShutdown(RTSOCKET hSocket, bool fRead, bool fWrite) RT_NOEXCEPT;
RTDECL(int)      RTSocketGetLocalAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT;
RTDECL(int)      RTSocketGetPeerAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SOCKET_H */
