/*
 * The BSD-socket side of the layer's Winsock (see socket-posix.h): the calls
 * on descriptors, the one errno -> Winsock error table, poll, the wake-up
 * descriptors that let closesocket end calls blocked in other threads, the
 * epoll reactor behind WSAEventSelect and IPv4 name resolution.
 *
 * Every descriptor is close-on-exec and starts blocking, as a Winsock socket
 * does; sends carry MSG_NOSIGNAL, so a peer that went away gives an error
 * and never a signal.
 */
#include "socket-posix.h"

#include <winerror.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Turns Winsock-style requests on plain descriptors into Linux socket, poll, eventfd and epoll
// calls. Results travel through out parameters, while the return value is 0 or a Winsock code that
// the table below derives from errno right after the failing call. Readiness has its own
// PLATPX_POLL_* bits, which two small converters translate for poll and, on the way back, for
// epoll as well. A reactor is created once, then each descriptor is armed, fires at most once, and
// must be armed again before it reports anything more. No locks are taken and no socket state is
// kept here, so the lifetime of descriptors and the order of calls are up to the caller.
struct PlatErrnoToWsa
{
    int iErrno;
    int iWsa;
};

// Several errno values may share one Winsock code, so the mapping cannot be reversed: EPIPE and
// ECONNRESET both come out as WSAECONNRESET. EAGAIN also covers EWOULDBLOCK, which has the same
// value on Linux.
const PlatErrnoToWsa g_aErrnoToWsa[] =
{
    { EINTR,            WSAEINTR },
    { EBADF,            WSAENOTSOCK },
    { EACCES,           WSAEACCES },
    { EPERM,            WSAEACCES },
    { EFAULT,           WSAEFAULT },
    { EINVAL,           WSAEINVAL },
    { EMFILE,           WSAEMFILE },
    { ENFILE,           WSAEMFILE },
    { EAGAIN,           WSAEWOULDBLOCK },
    { EINPROGRESS,      WSAEWOULDBLOCK },   /* Winsock reports a started non-blocking connect so */
    { EALREADY,         WSAEALREADY },
    { ENOTSOCK,         WSAENOTSOCK },
    { EDESTADDRREQ,     WSAEDESTADDRREQ },
    { EMSGSIZE,         WSAEMSGSIZE },
    { EPROTOTYPE,       WSAEPROTOTYPE },
    { ENOPROTOOPT,      WSAENOPROTOOPT },
    { EPROTONOSUPPORT,  WSAEPROTONOSUPPORT },
    { ESOCKTNOSUPPORT,  WSAESOCKTNOSUPPORT },
    { EOPNOTSUPP,       WSAEOPNOTSUPP },
    { EPFNOSUPPORT,     WSAEPFNOSUPPORT },
    { EAFNOSUPPORT,     WSAEAFNOSUPPORT },
    { EADDRINUSE,       WSAEADDRINUSE },
    { EADDRNOTAVAIL,    WSAEADDRNOTAVAIL },
    { ENETDOWN,         WSAENETDOWN },
    { ENETUNREACH,      WSAENETUNREACH },
    { ENETRESET,        WSAENETRESET },
    { ECONNABORTED,     WSAECONNABORTED },
    { ECONNRESET,       WSAECONNRESET },
    { EPIPE,            WSAECONNRESET },
    { ENOBUFS,          WSAENOBUFS },
    { ENOMEM,           WSAENOBUFS },
    { EISCONN,          WSAEISCONN },
    { ENOTCONN,         WSAENOTCONN },
    { ESHUTDOWN,        WSAESHUTDOWN },
    { ETOOMANYREFS,     WSAETOOMANYREFS },
    { ETIMEDOUT,        WSAETIMEDOUT },
    { ECONNREFUSED,     WSAECONNREFUSED },
    { ELOOP,            WSAELOOP },
    { ENAMETOOLONG,     WSAENAMETOOLONG },
    { EHOSTDOWN,        WSAEHOSTDOWN },
    { EHOSTUNREACH,     WSAEHOSTUNREACH },
};

/** The Linux level and name of a mapped option. */
bool platPxOptLevelName(PLATPXOPT enmOpt, int *piLevel, int *piName)
{
    switch (enmOpt)
    {
        case PLATPXOPT_REUSEADDR:   *piLevel = SOL_SOCKET;  *piName = SO_REUSEADDR; return true;
        case PLATPXOPT_ERROR:       *piLevel = SOL_SOCKET;  *piName = SO_ERROR;     return true;
        case PLATPXOPT_TCP_NODELAY: *piLevel = IPPROTO_TCP; *piName = TCP_NODELAY;  return true;
    }
    // Reached for a value outside the enum; the outputs are then unset, and both option calls
    // answer WSAENOPROTOOPT without using them.
    return false;
}

// Must run directly after the failing call, before another library call can overwrite errno.
inline int platPxLastWsa(void)
{
    return platPxErrnoToWsa(errno);
}

} /* anonymous namespace */

// Scans the table from the top. Zero stays zero, which platPxPendingError relies on to report "no
// error"; an errno without a row becomes WSAEINVAL, so a failure is never mistaken for success.
int platPxErrnoToWsa(int iErrno)
{
    if (iErrno == 0)
        return 0;
    for (const PlatErrnoToWsa &Row : g_aErrnoToWsa)
        if (Row.iErrno == iErrno)
            return Row.iWsa;
    return WSAEINVAL;
}

// Close-on-exec is set in the same call that creates the socket, so a fork and exec in another
// thread cannot slip in between and inherit it. *pfd is written only on success.
int platPxSocket(int iFamily, int iType, int iProtocol, int *pfd)
{
    int fd = ::socket(iFamily, iType | SOCK_CLOEXEC, iProtocol);
    if (fd < 0)
        return platPxLastWsa();
    *pfd = fd;
    return 0;
}

// The new descriptor does not take over O_NONBLOCK from the listening one on Linux, so it starts
// out blocking whatever the listener's mode. *pcbAddr is the buffer size on entry and the address
// length on return; with a null pvAddr it is left alone.
int platPxAccept(int fd, void *pvAddr, int *pcbAddr, int *pfdNew)
{
    socklen_t cbAddr = pcbAddr ? (socklen_t)*pcbAddr : 0;
    int fdNew = ::accept4(fd, (struct sockaddr *)pvAddr, pvAddr ? &cbAddr : nullptr, SOCK_CLOEXEC);
    if (fdNew < 0)
        return platPxLastWsa();
    if (pcbAddr && pvAddr)
        *pcbAddr = (int)cbAddr;
    *pfdNew = fdNew;
    return 0;
}

int platPxBind(int fd, const void *pvAddr, int cbAddr)
{
    return ::bind(fd, (const struct sockaddr *)pvAddr, (socklen_t)cbAddr) == 0 ? 0 : platPxLastWsa();
}

int platPxListen(int fd, int cBacklog)
{
    return ::listen(fd, cBacklog) == 0 ? 0 : platPxLastWsa();
}

// On a non-blocking descriptor WSAEWOULDBLOCK means the attempt goes on. The outcome is known once
// the descriptor polls ready for PLATPX_POLL_OUT and platPxPendingError has been read.
int platPxConnect(int fd, const void *pvAddr, int cbAddr)
{
    return ::connect(fd, (const struct sockaddr *)pvAddr, (socklen_t)cbAddr) == 0 ? 0 : platPxLastWsa();
}

// The return value tells whether the query itself worked; the socket's own error goes to
// *piWsaError. Reading SO_ERROR also clears it, so a second call normally gives 0 and the first
// result must be kept.
int platPxPendingError(int fd, int *piWsaError)
{
    int       iErr = 0;
    socklen_t cb   = sizeof(iErr);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &iErr, &cb) != 0)
        return platPxLastWsa();
    *piWsaError = platPxErrnoToWsa(iErr);
    return 0;
}

int platPxRecv(int fd, void *pvBuf, size_t cbBuf, int fFlags, void *pvFrom, int *pcbFrom, bool fDontWait, size_t *pcbRead)
{
    /* recvmsg rather than recvfrom for the truncation flag: a datagram larger
       than the buffer fills the buffer, loses the rest and fails with
       WSAEMSGSIZE, as Winsock's receive calls do (the BSD calls truncate
       silently).  The flag is never set on stream sockets. */
    struct iovec Vec;
    Vec.iov_base = pvBuf;
    Vec.iov_len  = cbBuf;
    struct msghdr Msg;
    std::memset(&Msg, 0, sizeof(Msg));
    Msg.msg_name    = pvFrom;
    // A length of 0 goes with a missing address or length pointer, so the kernel stores no sender.
    Msg.msg_namelen = pvFrom && pcbFrom ? (socklen_t)*pcbFrom : 0;
    Msg.msg_iov     = &Vec;
    Msg.msg_iovlen  = 1;
    ssize_t cb = ::recvmsg(fd, &Msg, fFlags | (fDontWait ? MSG_DONTWAIT : 0));
    if (cb < 0)
        return platPxLastWsa();
    if (pvFrom && pcbFrom)
        *pcbFrom = (int)Msg.msg_namelen;
    *pcbRead = (size_t)cb;
    // Tested after the outputs are stored, so they are valid with this error too: a 1500-byte
    // datagram read into 1000 bytes gives *pcbRead = 1000 and WSAEMSGSIZE.
    if (Msg.msg_flags & MSG_TRUNC)
        return WSAEMSGSIZE;
    return 0;
}

// Makes a single attempt and may send less than was asked on a stream; *pcbSent tells how much
// went, and the caller has to advance its pieces and call again for the rest.
int platPxSend(int fd, const PLATPXBUF *paBufs, size_t cBufs, int fFlags, const void *pvTo, int cbTo, bool fDontWait,
               size_t *pcbSent)
{
    // Only the size is checked here. The cast to iovec below also needs pv and cb to stay in the
    // order of iov_base and iov_len.
    static_assert(sizeof(PLATPXBUF) == sizeof(struct iovec), "gather pieces are iovecs");
    int const fSendFlags = fFlags | MSG_NOSIGNAL | (fDontWait ? MSG_DONTWAIT : 0);
    if (cBufs == 1)
    {
        /* One piece: sendto spares the kernel reading a message header and a vector. */
        ssize_t const cb = ::sendto(fd, paBufs[0].pv, paBufs[0].cb, fSendFlags, (const struct sockaddr *)pvTo,
                                    pvTo ? (socklen_t)cbTo : 0);
        if (cb < 0)
            return platPxLastWsa();
        *pcbSent = (size_t)cb;
        return 0;
    }
    // Taken for several pieces and also for none, where paBufs[0] must not be read.
    struct msghdr Msg;
    std::memset(&Msg, 0, sizeof(Msg));
    // msghdr serves receiving too and so has non-const pointers; sendmsg does not write through
    // them.
    Msg.msg_name    = const_cast<void *>(pvTo);
    Msg.msg_namelen = pvTo ? (socklen_t)cbTo : 0;
    Msg.msg_iov     = (struct iovec *)const_cast<PLATPXBUF *>(paBufs);
    Msg.msg_iovlen  = cBufs;
    ssize_t cb = ::sendmsg(fd, &Msg, fSendFlags);
    if (cb < 0)
        return platPxLastWsa();
    *pcbSent = (size_t)cb;
    return 0;
}

// Any fHow other than 0 or 1 shuts down both directions.
int platPxShutdown(int fd, int fHow)
{
    int const iHow = fHow == 0 ? SHUT_RD : fHow == 1 ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(fd, iHow) == 0 ? 0 : platPxLastWsa();
}

// *pcbAddr holds the buffer size on entry and the full address length on return; the kernel cuts
// an address that does not fit.
int platPxGetName(int fd, bool fPeer, void *pvAddr, int *pcbAddr)
{
    socklen_t cb = (socklen_t)*pcbAddr;
    int rc = fPeer ? ::getpeername(fd, (struct sockaddr *)pvAddr, &cb) : ::getsockname(fd, (struct sockaddr *)pvAddr, &cb);
    if (rc != 0)
        return platPxLastWsa();
    *pcbAddr = (int)cb;
    return 0;
}

int platPxSetOptInt(int fd, PLATPXOPT enmOpt, int iValue)
{
    int iLevel, iName;
    if (!platPxOptLevelName(enmOpt, &iLevel, &iName))
        return WSAENOPROTOOPT;
    return ::setsockopt(fd, iLevel, iName, &iValue, sizeof(iValue)) == 0 ? 0 : platPxLastWsa();
}

// PLATPXOPT_ERROR read this way yields the raw Linux errno value; platPxPendingError gives the
// Winsock code instead.
int platPxGetOptInt(int fd, PLATPXOPT enmOpt, int *piValue)
{
    int iLevel, iName;
    if (!platPxOptLevelName(enmOpt, &iLevel, &iName))
        return WSAENOPROTOOPT;
    socklen_t cb = sizeof(*piValue);
    return ::getsockopt(fd, iLevel, iName, piValue, &cb) == 0 ? 0 : platPxLastWsa();
}

// Changes one bit of the flags just read, so the other status flags survive, and skips the second
// call when nothing changes. O_NONBLOCK belongs to the open file description: duplicates of the
// descriptor, including those in other processes, change mode with it.
int platPxSetNonBlocking(int fd, bool fNonBlocking)
{
    int const fFl = ::fcntl(fd, F_GETFL);
    if (fFl < 0)
        return platPxLastWsa();
    int const fNew = fNonBlocking ? fFl | O_NONBLOCK : fFl & ~O_NONBLOCK;
    if (fNew != fFl && ::fcntl(fd, F_SETFL, fNew) != 0)
        return platPxLastWsa();
    return 0;
}

// Inheriting is the opposite of FD_CLOEXEC, so true clears the bit. Unlike O_NONBLOCK, this flag
// belongs to the one descriptor and leaves duplicates alone.
int platPxSetInherit(int fd, bool fInherit)
{
    int const fFd = ::fcntl(fd, F_GETFD);
    if (fFd < 0)
        return platPxLastWsa();
    int const fNew = fInherit ? fFd & ~FD_CLOEXEC : fFd | FD_CLOEXEC;
    if (fNew != fFd && ::fcntl(fd, F_SETFD, fNew) != 0)
        return platPxLastWsa();
    return 0;
}

int platPxGetInherit(int fd, bool *pfInherit)
{
    int const fFd = ::fcntl(fd, F_GETFD);
    if (fFd < 0)
        return platPxLastWsa();
    *pfInherit = !(fFd & FD_CLOEXEC);
    return 0;
}

// On a datagram socket Linux gives the size of the next waiting datagram, not the sum of all.
int platPxBytesReadable(int fd, uint32_t *pcb)
{
    int cb = 0;
    if (::ioctl(fd, FIONREAD, &cb) != 0)
        return platPxLastWsa();
    *pcb = (uint32_t)cb;
    return 0;
}

// Negative values are ignored so that error paths can pass a descriptor that was never opened.
void platPxClose(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

/*
 * Poll and wake-ups.
 */

static short platPxToPoll(unsigned fEvents)
{
    // PLATPX_POLL_ERR and PLATPX_POLL_HUP need no request bit: poll reports both conditions
    // whether asked or not.
    short fPoll = 0;
    if (fEvents & PLATPX_POLL_IN)    fPoll |= POLLIN;
    if (fEvents & PLATPX_POLL_OUT)   fPoll |= POLLOUT;
    if (fEvents & PLATPX_POLL_PRI)   fPoll |= POLLPRI;
    if (fEvents & PLATPX_POLL_RDHUP) fPoll |= POLLRDHUP;
    return fPoll;
}

static unsigned platPxFromPoll(unsigned fPoll)
{
    unsigned fEvents = 0;
    if (fPoll & POLLIN)    fEvents |= PLATPX_POLL_IN;
    if (fPoll & POLLOUT)   fEvents |= PLATPX_POLL_OUT;
    if (fPoll & POLLPRI)   fEvents |= PLATPX_POLL_PRI;
    if (fPoll & POLLERR)   fEvents |= PLATPX_POLL_ERR;
    if (fPoll & POLLHUP)   fEvents |= PLATPX_POLL_HUP;
    if (fPoll & POLLRDHUP) fEvents |= PLATPX_POLL_RDHUP;
    return fEvents;
}

int platPxPoll(PLATPXPOLL *paFds, size_t cFds, int cMsTimeout, int *pcReady)
{
    // Up to 16 entries avoid the heap. A select uses two per socket, so 8 sockets still fit and 9
    // need 18 entries and an allocation.
    struct pollfd aStack[16];
    struct pollfd *paPoll = cFds <= 16 ? aStack : new (std::nothrow) struct pollfd[cFds];
    if (!paPoll)
        return WSAENOBUFS;
    for (size_t i = 0; i < cFds; i++)
    {
        paPoll[i].fd      = paFds[i].fd;
        paPoll[i].events  = platPxToPoll(paFds[i].fEvents);
        paPoll[i].revents = 0;
    }
    int cReady = ::poll(paPoll, (nfds_t)cFds, cMsTimeout);
    // Read before delete[] below, which could disturb errno. An interrupting signal comes back as
    // WSAEINTR; retrying is left to the caller.
    int iWsa = cReady < 0 ? platPxLastWsa() : 0;
    // After a timeout or failure each fREvents is cleared, so no stale readiness from an earlier
    // poll remains.
    for (size_t i = 0; i < cFds; i++)
        paFds[i].fREvents = cReady > 0 ? platPxFromPoll((unsigned)paPoll[i].revents) : 0;
    if (paPoll != aStack)
        delete[] paPoll;
    *pcReady = cReady < 0 ? 0 : cReady;
    return iWsa;
}

int platPxWakeCreate(int *pfd)
{
    // The counter starts at 0 and is therefore not readable until platPxWakeSignal adds to it.
    // Since waiters only poll it and never read it, one signal reaches all of them, including
    // those that start waiting later.
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return platPxLastWsa();
    *pfd = fd;
    return 0;
}

void platPxWakeSignal(int fd)
{
    // An eventfd accepts only writes of a full 8-byte integer.
    uint64_t const uOne = 1;
    ssize_t cb = ::write(fd, &uOne, sizeof(uOne));
    (void)cb;   /* only an overflowing counter can fail, and it stays readable */
}

/*
 * The reactor.
 */

int platPxReactorCreate(int *pfd)
{
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return platPxLastWsa();
    *pfd = fd;
    return 0;
}

// fFirst must match the registration: adding a descriptor already present fails, and so does
// modifying an absent one. After firing, a descriptor stays registered but silent, so re-arming
// passes false. uKey comes back unchanged from platPxReactorWait.
int platPxReactorArm(int fdReactor, int fd, unsigned fEvents, uint64_t uKey, bool fFirst)
{
    struct epoll_event Ev;
    std::memset(&Ev, 0, sizeof(Ev));
    Ev.events = EPOLLONESHOT;
    if (fEvents & PLATPX_POLL_IN)    Ev.events |= EPOLLIN;
    if (fEvents & PLATPX_POLL_OUT)   Ev.events |= EPOLLOUT;
    if (fEvents & PLATPX_POLL_PRI)   Ev.events |= EPOLLPRI;
    if (fEvents & PLATPX_POLL_RDHUP) Ev.events |= EPOLLRDHUP;
    Ev.data.u64 = uKey;
    if (::epoll_ctl(fdReactor, fFirst ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &Ev) != 0)
        return platPxLastWsa();
    return 0;
}

// Closing alone is not enough when the socket is shared, because epoll keeps the registration
// while any duplicate is open. An event already fetched by the waiting thread can still arrive
// afterwards, so its key has to be looked up again.
void platPxReactorRemove(int fdReactor, int fd)
{
    ::epoll_ctl(fdReactor, EPOLL_CTL_DEL, fd, nullptr);
}

// Blocks without a time limit and hands over one event per call; a signal merely restarts the
// wait.
bool platPxReactorWait(int fdReactor, uint64_t *puKey, unsigned *pfREvents)
{
    for (;;)
    {
        struct epoll_event Ev;
        int c = ::epoll_wait(fdReactor, &Ev, 1, -1);
        if (c == 1)
        {
            *puKey = Ev.data.u64;
            *pfREvents = platPxFromPoll(Ev.events);     /* EPOLL* bits equal the POLL* ones */
            return true;
        }
        if (c < 0 && errno != EINTR)
            return false;
    }
}

/*
 * Names.
 */

int platPxResolveIPv4(const char *pszName, uint32_t *pauAddrs, unsigned cMax, unsigned *pcAddrs,
                      char *pszCanonical, size_t cbCanonical)
{
    struct addrinfo Hints;
    std::memset(&Hints, 0, sizeof(Hints));
    Hints.ai_family   = AF_INET;
    // Without a socket type getaddrinfo would list the same address once for each type.
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags    = AI_CANONNAME;
    struct addrinfo *pList = nullptr;
    int rc = ::getaddrinfo(pszName, nullptr, &Hints, &pList);
    if (rc != 0)
    {
        switch (rc)
        {
            case EAI_AGAIN:     return WSATRY_AGAIN;
            case EAI_NODATA:    return WSANO_DATA;
            case EAI_FAIL:      return WSANO_RECOVERY;
            case EAI_MEMORY:    return WSAENOBUFS;
            // Everything else, an unknown name included, counts as host not found.
            default:            return WSAHOST_NOT_FOUND;
        }
    }
    unsigned cAddrs = 0;
    // Addresses beyond cMax are dropped silently: with room for 16 and 20 found, the first 16 are
    // kept.
    for (struct addrinfo *p = pList; p && cAddrs < cMax; p = p->ai_next)
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(struct sockaddr_in))
            pauAddrs[cAddrs++] = ((struct sockaddr_in *)p->ai_addr)->sin_addr.s_addr;
    // Only the first list entry carries the canonical name; the name asked for stands in when
    // there is none.
    const char *pszCanon = pList && pList->ai_canonname ? pList->ai_canonname : pszName;
    size_t cchCanon = std::strlen(pszCanon);
    // Cuts the name to leave room for the terminator: a 256-byte buffer takes at most 255
    // characters. cbCanonical must be at least 1.
    if (cchCanon >= cbCanonical)
        cchCanon = cbCanonical - 1;
    // Has to come before freeaddrinfo, since pszCanon may point into the list.
    std::memcpy(pszCanonical, pszCanon, cchCanon);
    pszCanonical[cchCanon] = '\0';
    ::freeaddrinfo(pList);
    *pcAddrs = cAddrs;
    return cAddrs ? 0 : WSANO_DATA;
}
