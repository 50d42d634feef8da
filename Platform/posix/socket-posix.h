/*
 * The BSD-socket side of the layer's Winsock: thin calls on descriptors with
 * neutral names and types, so that the Winsock side (socket.cpp), which
 * reuses the BSD names with Winsock's meanings, never sees a C library
 * socket declaration.  Every call returns 0 or a Winsock error code taken
 * from errno through the one errno -> WSAE table.  Socket addresses are
 * passed as the bytes of a sockaddr_in, whose layout both sides share.
 * Descriptors are close-on-exec; they are blocking or not as the Winsock
 * mode says (platPxSetNonBlocking), and the transfers can also be asked not
 * to wait whatever the descriptor's mode.
 */
#ifndef PLATFORM_POSIX_SOCKET_POSIX_H
#define PLATFORM_POSIX_SOCKET_POSIX_H

#include <cstddef>
#include <cstdint>

/** The Winsock error of an errno value. */
int  platPxErrnoToWsa(int iErrno);

int  platPxSocket(int iFamily, int iType, int iProtocol, int *pfd);
int  platPxAccept(int fd, void *pvAddr, int *pcbAddr, int *pfdNew);
int  platPxBind(int fd, const void *pvAddr, int cbAddr);
int  platPxListen(int fd, int cBacklog);
/** Starts a connect; WSAEWOULDBLOCK while it is in progress. */
int  platPxConnect(int fd, const void *pvAddr, int cbAddr);
/** The pending error of a socket as a Winsock code (0 when none). */
int  platPxPendingError(int fd, int *piWsaError);
/** Receives (with the sender for a datagram); WSAEMSGSIZE when a datagram did not fit, the buffer full. */
int  platPxRecv(int fd, void *pvBuf, size_t cbBuf, int fFlags, void *pvFrom, int *pcbFrom, bool fDontWait, size_t *pcbRead);

/** One piece of a gather write (the layout of struct iovec). */
struct PLATPXBUF
{
    const void *pv;
    size_t      cb;
};
int  platPxSend(int fd, const PLATPXBUF *paBufs, size_t cBufs, int fFlags, const void *pvTo, int cbTo, bool fDontWait,
                size_t *pcbSent);
/** fHow: 0 receive, 1 send, 2 both. */
int  platPxShutdown(int fd, int fHow);
int  platPxGetName(int fd, bool fPeer, void *pvAddr, int *pcbAddr);

/** The socket options the layer maps. */
enum PLATPXOPT
{
    PLATPXOPT_REUSEADDR = 1,
    PLATPXOPT_ERROR,
    PLATPXOPT_TCP_NODELAY
};
int  platPxSetOptInt(int fd, PLATPXOPT enmOpt, int iValue);
int  platPxGetOptInt(int fd, PLATPXOPT enmOpt, int *piValue);
/** Makes the descriptor non-blocking or blocking. */
int  platPxSetNonBlocking(int fd, bool fNonBlocking);
/** Sets or clears close-on-exec; platPxGetInherit reads it. */
int  platPxSetInherit(int fd, bool fInherit);
int  platPxGetInherit(int fd, bool *pfInherit);
/** The number of bytes ready to be read. */
int  platPxBytesReadable(int fd, uint32_t *pcb);
void platPxClose(int fd);

/** Readiness bits of platPxPoll. */
#define PLATPX_POLL_IN      0x01
#define PLATPX_POLL_OUT     0x02
#define PLATPX_POLL_PRI     0x04
#define PLATPX_POLL_ERR     0x08
#define PLATPX_POLL_HUP     0x10
#define PLATPX_POLL_RDHUP   0x20
struct PLATPXPOLL
{
    int         fd;
    unsigned    fEvents;
    unsigned    fREvents;
};
/** Polls; cMsTimeout -1 waits for ever.  Returns 0 or a Winsock error; *pcReady the ready entries. */
int  platPxPoll(PLATPXPOLL *paFds, size_t cFds, int cMsTimeout, int *pcReady);

/** A wake-up descriptor: readable for ever once signalled. */
int  platPxWakeCreate(int *pfd);
void platPxWakeSignal(int fd);

/** The readiness reactor behind WSAEventSelect (epoll, one shot per arm). */
int  platPxReactorCreate(int *pfd);
int  platPxReactorArm(int fdReactor, int fd, unsigned fEvents, uint64_t uKey, bool fFirst);
void platPxReactorRemove(int fdReactor, int fd);
/** Waits for one readiness; returns false on a failure other than an interruption. */
bool platPxReactorWait(int fdReactor, uint64_t *puKey, unsigned *pfREvents);

/** Resolves a host name to IPv4 addresses (network order) and its canonical name. */
int  platPxResolveIPv4(const char *pszName, uint32_t *pauAddrs, unsigned cMax, unsigned *pcAddrs,
                       char *pszCanonical, size_t cbCanonical);

#endif /* PLATFORM_POSIX_SOCKET_POSIX_H */
