/*
 * The socket layer's internal operations, used by the TCP and UDP layers, by
 * the generic standard-handle code (which wraps a native socket it finds)
 * and by poll sets (the four poll hooks).  A native socket is a Winsock
 * SOCKET; this header stays free of Winsock declarations so that any area
 * can include it.
 */
#ifndef NELK_INTERNAL_SOCKET_H
#define NELK_INTERNAL_SOCKET_H

#include <nelk/socket.h>

RT_C_DECLS_BEGIN

/** A native socket (Winsock SOCKET). */
typedef uintptr_t RTSOCKETNATIVE;
/** No native socket (INVALID_SOCKET). */
#define NIL_RTSOCKETNATIVE          (~(RTSOCKETNATIVE)0)
/** The connect time-out that means a plain blocking connect. */
#define RTSOCKET_CONNECT_DEFAULT_WAIT   UINT32_C(0xfffffffe)

/** A poll set, as the poll hooks see it. */
typedef struct RTPOLLSETINTERNAL *RTPOLLSET;

int rtSocketOpen(PRTSOCKET phSocket, int iAddressFamily, int iSocketType, int iProtocol);
/** Wraps a native socket without duplicating it; VERR_NO_MEMORY. */
int rtSocketWrapNative(PRTSOCKET phSocket, RTSOCKETNATIVE hNative);
/** Frees a record made by rtSocketWrapNative and not used since, leaving its native socket open. */
void rtSocketFreeWrapper(RTSOCKET hSocket);
int rtSocketBindAddress(RTSOCKET hSocket, PCRTNETADDR pAddr);
int rtSocketBindRaw(RTSOCKET hSocket, const void *pvAddr, size_t cbAddr);
int rtSocketStartListening(RTSOCKET hSocket, int cMaxPending);
int rtSocketAcceptClient(RTSOCKET hSocket, PRTSOCKET phClient, void *pvAddr, size_t *pcbAddr);
int rtSocketConnectTo(RTSOCKET hSocket, PCRTNETADDR pAddr, RTMSINTERVAL cMillies);
int rtSocketSetOption(RTSOCKET hSocket, int iLevel, int iOption, const void *pvValue, int cbValue);
int rtSocketSetBlocking(RTSOCKET hSocket, bool fBlocking);

/** @name Poll-set hooks
 * @{ */
int      rtSocketPollGetWaitHandle(RTSOCKET hSocket, uint32_t fEvents, void **phNative);
uint32_t rtSocketPollArm(RTSOCKET hSocket, RTPOLLSET hPollSet, uint32_t fEvents, bool fFinalEntry, bool fNoWait);
uint32_t rtSocketPollDisarm(RTSOCKET hSocket, uint32_t fEvents, bool fFinalEntry, bool fHarvestEvents);
/** The poll events (RTPOLL_EVT_XXX bits 1, 2, 4) that occurred, selecting more first when needed. */
uint32_t rtSocketPollEvents(RTSOCKET hSocket, uint32_t fEvents);
/** @} */

RT_C_DECLS_END

#endif /* NELK_INTERNAL_SOCKET_H */
