/*
 * Winsock 2 of the platform layer over BSD sockets: sockets as a kind of the
 * one handle table (a SOCKET is its handle value, so it fits 32 bits), the
 * blocking and non-blocking calls, select over poll, the network events of
 * WSAEventSelect, gethostbyname, and the Winsock last error.
 *
 * Each socket object owns a descriptor whose blocking mode follows the
 * Winsock mode (FIONBIO, WSAEventSelect).  A call in blocking mode blocks in
 * the kernel, counted in the object; closesocket then shuts the socket down,
 * which ends such calls, and they fail with WSAEINTR.  Calls that wait in
 * poll (select, connect, and transfers on a descriptor another process
 * made non-blocking) poll the object's wake-up descriptor too, which
 * closesocket signals.  The object lives on until every call returns: each
 * holds a reference.  The descriptor calls themselves are
 * in socket-posix.cpp, which turns errno into Winsock codes.
 *
 * Network events: WSAEventSelect arms the descriptor in one epoll reactor
 * (one shot, started on first use); when it fires, its thread records the
 * events and sets the event object.  WSAEnumNetworkEvents hands out the
 * record together with the readiness seen at that moment, resets the event
 * and re-arms; FD_READ, FD_WRITE, FD_ACCEPT and FD_OOB are reported only
 * while they still hold then.  This is level-triggered where Windows is
 * partly edge-triggered: FD_WRITE is reported whenever the socket can be written (not
 * only after a send that would have blocked), and FD_READ/FD_ACCEPT while
 * data or connections wait (Windows re-enables them with each recv/accept).
 */
#include "objects.h"
#include "socket-posix.h"

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unordered_map>

namespace
{

/** A socket object. */
struct PLATSOCKET
{
    PLATOBJ             Core;
    int                 fd;
    /** Signalled by closesocket to end waits in other threads. */
    int                 fdWake;
    std::atomic<bool>   fClosed;
    /** The Winsock mode: FIONBIO or an event selection made it non-blocking. */
    std::atomic<bool>   fNonBlocking;
    std::atomic<bool>   fListening;
    std::atomic<bool>   fExclusiveAddrUse;
    /** shutdown() ended the sending direction: sends fail with WSAESHUTDOWN, as in Winsock. */
    std::atomic<bool>   fSendShut;
    /** Calls blocked in the kernel on the descriptor (closesocket shuts it down to end them). */
    std::atomic<int>    cBlocked;
    /* The event selection, guarded by g_EvLock. */
    uint64_t            uEvKey;
    bool                fInReactor;
    HANDLE              hEvent;
    LONG                fSelected;
    LONG                fPending;
    int                 aiErrors[FD_MAX_EVENTS];
};

std::mutex                                  g_EvLock;
/* Never destroyed: the reactor thread looks sockets up in it until the very
   end of the process, after static destructors have run. */
std::unordered_map<uint64_t, PLATSOCKET *> &g_mapEvSockets = *new std::unordered_map<uint64_t, PLATSOCKET *>;
uint64_t                                    g_uEvNextKey = 1;
pthread_once_t                              g_ReactorOnce = PTHREAD_ONCE_INIT;
int                                         g_fdReactor = -1;

void platSocketDestroy(PLATOBJ *pObj);

const PLATOBJOPS g_SocketOps =
{
    PLATOBJTYPE_SOCKET,
    nullptr,                /* not waitable */
    nullptr,
    nullptr,
    platSocketDestroy,
};

/** Records a Winsock failure (both last-error values, as Windows keeps one) and returns SOCKET_ERROR. */
int platWsaFail(int iWsa)
{
    WSASetLastError(iWsa);
    SetLastError((DWORD)iWsa);
    return SOCKET_ERROR;
}

/** An armed fault for a Winsock function: the Winsock error is the injected one. */
bool platWsaFault(const char *pszFunction)
{
    if (!platFaultCheck(pszFunction))
        return false;
    WSASetLastError((int)GetLastError());
    return true;
}

/** Looks a socket up and takes a reference; null with WSAENOTSOCK set. */
PLATSOCKET *platSocketRef(SOCKET s)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked((HANDLE)(uintptr_t)s, PLATOBJTYPE_SOCKET);
    if (pObj)
        pObj->cRefs++;
    platDispatcherUnlock();
    if (!pObj)
        platWsaFail(WSAENOTSOCK);
    return (PLATSOCKET *)pObj;
}

/** Holds a reference for the length of one call. */
class PlatSocketRef
{
public:
    explicit PlatSocketRef(SOCKET s) : m_pSock(platSocketRef(s)) {}
    ~PlatSocketRef() { if (m_pSock) platObjRelease(&m_pSock->Core); }
    PlatSocketRef(const PlatSocketRef &) = delete;
    PlatSocketRef &operator=(const PlatSocketRef &) = delete;
    PLATSOCKET *get() const { return m_pSock; }
private:
    PLATSOCKET *m_pSock;
};

/** Makes a socket object over a descriptor (taken over) and enters it in the handle table. */
SOCKET platSocketWrap(int fd, bool fNonBlocking)
{
    int fdWake = -1;
    int iWsa = platPxWakeCreate(&fdWake);
    PLATSOCKET *pSock = iWsa == 0 ? new (std::nothrow) PLATSOCKET() : nullptr;
    if (!pSock)
    {
        platPxClose(fd);
        platPxClose(fdWake);
        platWsaFail(iWsa ? iWsa : WSAENOBUFS);
        return INVALID_SOCKET;
    }
    platObjInit(&pSock->Core, &g_SocketOps);
    pSock->fd = fd;
    pSock->fdWake = fdWake;
    pSock->fNonBlocking = fNonBlocking;
    HANDLE hSock = platHandleInsert(&pSock->Core);
    if (!hSock)
    {
        platSocketDestroy(&pSock->Core);
        platWsaFail(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    return (SOCKET)(uintptr_t)hSock;
}

void platSocketDestroy(PLATOBJ *pObj)
{
    PLATSOCKET *pSock = (PLATSOCKET *)pObj;
    HANDLE hEvent = nullptr;
    {
        std::lock_guard<std::mutex> Guard(g_EvLock);
        if (pSock->uEvKey)
            g_mapEvSockets.erase(pSock->uEvKey);
        if (pSock->fInReactor)
            platPxReactorRemove(g_fdReactor, pSock->fd);
        hEvent = pSock->hEvent;
        pSock->hEvent = nullptr;
    }
    if (hEvent)
        CloseHandle(hEvent);
    platPxClose(pSock->fd);
    platPxClose(pSock->fdWake);
    delete pSock;
}

/**
 * Waits until the descriptor shows one of fEvents (PLATPX_POLL_*), the
 * socket is closed, or the time is up.
 * @returns 0 when ready, WSAEINTR when closed, WSAETIMEDOUT, or a poll error.
 */
int platSocketWait(PLATSOCKET *pSock, unsigned fEvents, int cMsTimeout)
{
    for (;;)
    {
        if (pSock->fClosed.load())
            return WSAEINTR;
        PLATPXPOLL aFds[2] = { { pSock->fd, fEvents, 0 }, { pSock->fdWake, PLATPX_POLL_IN, 0 } };
        int cReady = 0;
        int iWsa = platPxPoll(aFds, 2, cMsTimeout, &cReady);
        if (iWsa == WSAEINTR)
            continue;
        if (iWsa)
            return iWsa;
        if (aFds[1].fREvents || pSock->fClosed.load())
            return WSAEINTR;
        if (cReady == 0)
            return WSAETIMEDOUT;
        return 0;
    }
}

/**
 * Runs a descriptor call (fnCall(fDontWait)) as the Winsock mode wants: at
 * once in non-blocking mode; in blocking mode blocking in the kernel, and
 * waiting in poll between tries when the descriptor does not block after all.
 */
template<typename Fn>
int platSocketRetry(PLATSOCKET *pSock, unsigned fEvents, Fn &&fnCall)
{
    for (;;)
    {
        if (pSock->fClosed.load())
            return WSAEINTR;
        if (pSock->fNonBlocking.load())
            return fnCall(true);
        pSock->cBlocked.fetch_add(1);
        int iWsa = WSAEINTR;
        if (!pSock->fClosed.load())
            iWsa = fnCall(false);
        pSock->cBlocked.fetch_sub(1);
        /* A close meanwhile ends a call that had not completed; one that did
           (bytes sent, a connection accepted) keeps its outcome. */
        if (iWsa && pSock->fClosed.load())
            return WSAEINTR;
        if (iWsa == WSAEINTR)
            continue;   /* a signal, not a close */
        if (iWsa != WSAEWOULDBLOCK)
            return iWsa;
        iWsa = platSocketWait(pSock, fEvents, -1);
        if (iWsa)
            return iWsa;
    }
}

/** Checks a caller's socket-address buffer (at least a sockaddr_in). */
bool platSocketAddrOk(const void *pvAddr, int cbAddr)
{
    return pvAddr && cbAddr >= (int)sizeof(struct sockaddr_in);
}

/*
 * The reactor.
 */

/** The network events (FD_*) a readiness means, and their error code. */
LONG platSocketEventsOf(PLATSOCKET *pSock, unsigned fREvents, int *piError)
{
    LONG fEvents = 0;
    *piError = 0;
    if (fREvents & PLATPX_POLL_IN)
        fEvents |= pSock->fListening.load() ? FD_ACCEPT : FD_READ;
    if (fREvents & PLATPX_POLL_PRI)
        fEvents |= FD_OOB;
    if (fREvents & PLATPX_POLL_OUT)
        fEvents |= FD_WRITE | FD_CONNECT;
    if (fREvents & (PLATPX_POLL_RDHUP | PLATPX_POLL_HUP))
        fEvents |= FD_CLOSE;
    if (fREvents & PLATPX_POLL_ERR)
    {
        platPxPendingError(pSock->fd, piError);
        fEvents |= FD_CLOSE | FD_CONNECT;
    }
    return fEvents;
}

/** The readiness to arm for a set of network events. */
unsigned platSocketArmEventsOf(LONG fSelected)
{
    unsigned fArm = 0;
    if (fSelected & (FD_READ | FD_ACCEPT))
        fArm |= PLATPX_POLL_IN;
    if (fSelected & FD_OOB)
        fArm |= PLATPX_POLL_PRI;
    if (fSelected & (FD_WRITE | FD_CONNECT))
        fArm |= PLATPX_POLL_OUT;
    if (fSelected & FD_CLOSE)
        fArm |= PLATPX_POLL_RDHUP | PLATPX_POLL_IN;
    return fArm;
}

/** Records events on a socket; g_EvLock held.  Returns true when the event object is to be set. */
bool platSocketRecordLocked(PLATSOCKET *pSock, LONG fEvents, int iError)
{
    fEvents &= pSock->fSelected;
    for (unsigned iBit = 0; iBit < FD_MAX_EVENTS; iBit++)
        if ((fEvents & (1 << iBit)) && !(pSock->fPending & (1 << iBit)))
            pSock->aiErrors[iBit] = (iBit == FD_CLOSE_BIT || iBit == FD_CONNECT_BIT) ? iError : 0;
    pSock->fPending |= fEvents;
    return fEvents != 0;
}

/** (Re-)arms a selected socket in the reactor; g_EvLock held. */
int platSocketArmLocked(PLATSOCKET *pSock)
{
    int iWsa = platPxReactorArm(g_fdReactor, pSock->fd, platSocketArmEventsOf(pSock->fSelected), pSock->uEvKey,
                                !pSock->fInReactor);
    if (iWsa == 0)
        pSock->fInReactor = true;
    return iWsa;
}

void *platSocketReactorThread(void *pvUser)
{
    (void)pvUser;
    for (;;)
    {
        uint64_t uKey;
        unsigned fREvents;
        if (!platPxReactorWait(g_fdReactor, &uKey, &fREvents))
            return nullptr;
        std::lock_guard<std::mutex> Guard(g_EvLock);
        auto It = g_mapEvSockets.find(uKey);
        if (It == g_mapEvSockets.end())
            continue;
        PLATSOCKET *pSock = It->second;
        int iError;
        LONG fEvents = platSocketEventsOf(pSock, fREvents, &iError);
        /* Nothing selected happened (an error or hang-up nobody asked for): stay
           disarmed until the next enumeration instead of firing for ever. */
        if (platSocketRecordLocked(pSock, fEvents, iError) && pSock->hEvent)
            SetEvent(pSock->hEvent);
    }
}

void platSocketReactorStart(void)
{
    if (platPxReactorCreate(&g_fdReactor) != 0)
        return;
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_t hThread;
    if (pthread_create(&hThread, &Attr, platSocketReactorThread, nullptr) != 0)
    {
        platPxClose(g_fdReactor);
        g_fdReactor = -1;
    }
    pthread_attr_destroy(&Attr);
}

} /* anonymous namespace */


/*
 * Start-up, sockets, addresses.
 */

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA pWsaData)
{
    if (platWsaFault("WSAStartup"))
        return WSAGetLastError();
    if (!pWsaData)
        return WSAEFAULT;
    BYTE const bMajor = (BYTE)(wVersionRequested & 0xff);
    BYTE const bMinor = (BYTE)(wVersionRequested >> 8);
    if (bMajor < 1 || (bMajor == 1 && bMinor < 1))
        return WSAVERNOTSUPPORTED;
    std::memset(pWsaData, 0, sizeof(*pWsaData));
    pWsaData->wVersion     = bMajor > 2 || (bMajor == 2 && bMinor >= 2) ? 0x0202 : wVersionRequested;
    pWsaData->wHighVersion = 0x0202;
    std::strcpy(pWsaData->szDescription, "WinSock 2.0");
    std::strcpy(pWsaData->szSystemStatus, "Running");
    return 0;
}

int WSAAPI WSACleanup(void)
{
    return 0;
}

SOCKET WSAAPI socket(int af, int type, int protocol)
{
    if (platWsaFault("socket"))
        return INVALID_SOCKET;
    if (af != AF_INET)
    {
        platWsaFail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM)
    {
        platWsaFail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd;
    int iWsa = platPxSocket(af, type, protocol, &fd);
    if (iWsa)
    {
        platWsaFail(iWsa);
        return INVALID_SOCKET;
    }
    return platSocketWrap(fd, false);
}

int WSAAPI closesocket(SOCKET s)
{
    if (platWsaFault("closesocket"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    /* Calls blocked on the socket in other threads fail at once; they keep the
       object (and its descriptor) until they return. */
    if (!pSock->fClosed.exchange(true))
    {
        platPxWakeSignal(pSock->fdWake);
        if (pSock->cBlocked.load() > 0)
            platPxShutdown(pSock->fd, 2);   /* ends calls blocked in the kernel */
    }
    if (!CloseHandle((HANDLE)(uintptr_t)s))
        return platWsaFail(WSAENOTSOCK);
    return 0;
}

int WSAAPI bind(SOCKET s, const struct sockaddr *pName, int cbName)
{
    if (platWsaFault("bind"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    if (!Ref.get())
        return SOCKET_ERROR;
    if (!platSocketAddrOk(pName, cbName))
        return platWsaFail(WSAEFAULT);
    int iWsa = platPxBind(Ref.get()->fd, pName, (int)sizeof(struct sockaddr_in));
    return iWsa ? platWsaFail(iWsa) : 0;
}

int WSAAPI listen(SOCKET s, int cBacklog)
{
    if (platWsaFault("listen"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    if (!Ref.get())
        return SOCKET_ERROR;
    int iWsa = platPxListen(Ref.get()->fd, cBacklog);
    if (iWsa)
        return platWsaFail(iWsa);
    Ref.get()->fListening = true;
    return 0;
}

SOCKET WSAAPI accept(SOCKET s, struct sockaddr *pAddr, int *pcbAddr)
{
    if (platWsaFault("accept"))
        return INVALID_SOCKET;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return INVALID_SOCKET;
    if (pAddr && (!pcbAddr || !platSocketAddrOk(pAddr, *pcbAddr)))
    {
        platWsaFail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    int fdNew = -1;
    int iWsa = platSocketRetry(pSock, PLATPX_POLL_IN, [&](bool) { return platPxAccept(pSock->fd, pAddr, pcbAddr, &fdNew); });
    if (iWsa)
    {
        platWsaFail(iWsa);
        return INVALID_SOCKET;
    }
    return platSocketWrap(fdNew, false);
}

int WSAAPI connect(SOCKET s, const struct sockaddr *pName, int cbName)
{
    if (platWsaFault("connect"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (!platSocketAddrOk(pName, cbName))
        return platWsaFail(WSAEFAULT);
    /* Started without blocking in the kernel, so that closesocket can end the wait. */
    bool const fBlocking = !pSock->fNonBlocking.load();
    int iWsa = fBlocking ? platPxSetNonBlocking(pSock->fd, true) : 0;
    if (iWsa == 0)
        iWsa = platPxConnect(pSock->fd, pName, (int)sizeof(struct sockaddr_in));
    if (fBlocking)
    {
        platPxSetNonBlocking(pSock->fd, false);
        if (iWsa == WSAEWOULDBLOCK)
        {
            iWsa = platSocketWait(pSock, PLATPX_POLL_OUT, -1);
            if (iWsa == 0)
            {
                int iPending = 0;
                iWsa = platPxPendingError(pSock->fd, &iPending);
                if (iWsa == 0)
                    iWsa = iPending;
            }
        }
    }
    return iWsa ? platWsaFail(iWsa) : 0;
}

int WSAAPI shutdown(SOCKET s, int how)
{
    if (platWsaFault("shutdown"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    if (!Ref.get())
        return SOCKET_ERROR;
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH)
        return platWsaFail(WSAEINVAL);
    int iWsa = platPxShutdown(Ref.get()->fd, how);
    if (iWsa)
        return platWsaFail(iWsa);
    if (how != SD_RECEIVE)
        Ref.get()->fSendShut = true;
    return 0;
}

static int platSocketGetName(SOCKET s, bool fPeer, struct sockaddr *pName, int *pcbName)
{
    PlatSocketRef Ref(s);
    if (!Ref.get())
        return SOCKET_ERROR;
    if (!pcbName || !platSocketAddrOk(pName, *pcbName))
        return platWsaFail(WSAEFAULT);
    int iWsa = platPxGetName(Ref.get()->fd, fPeer, pName, pcbName);
    return iWsa ? platWsaFail(iWsa) : 0;
}

int WSAAPI getsockname(SOCKET s, struct sockaddr *pName, int *pcbName)
{
    if (platWsaFault("getsockname"))
        return SOCKET_ERROR;
    return platSocketGetName(s, false, pName, pcbName);
}

int WSAAPI getpeername(SOCKET s, struct sockaddr *pName, int *pcbName)
{
    if (platWsaFault("getpeername"))
        return SOCKET_ERROR;
    return platSocketGetName(s, true, pName, pcbName);
}


/*
 * Data transfer.
 */

int WSAAPI recv(SOCKET s, char *pchBuf, int cbBuf, int fFlags)
{
    return recvfrom(s, pchBuf, cbBuf, fFlags, nullptr, nullptr);
}

int WSAAPI recvfrom(SOCKET s, char *pchBuf, int cbBuf, int fFlags, struct sockaddr *pFrom, int *pcbFrom)
{
    if (platWsaFault("recv"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (cbBuf < 0 || (cbBuf > 0 && !pchBuf) || (fFlags & ~(MSG_OOB | MSG_PEEK)))
        return platWsaFail(WSAEINVAL);
    if (pFrom && (!pcbFrom || !platSocketAddrOk(pFrom, *pcbFrom)))
        return platWsaFail(WSAEFAULT);
    size_t cbRead = 0;
    int iWsa = platSocketRetry(pSock, PLATPX_POLL_IN,
                               [&](bool fDontWait) {
                                   int iWsaRecv = platPxRecv(pSock->fd, pchBuf, (size_t)cbBuf, fFlags, pFrom, pcbFrom,
                                                             fDontWait, &cbRead);
                                   /* Nothing read because a close shut the descriptor down: interrupted. */
                                   if (!iWsaRecv && !cbRead && cbBuf > 0 && pSock->fClosed.load())
                                       return WSAEINTR;
                                   return iWsaRecv;
                               });
    return iWsa ? platWsaFail(iWsa) : (int)cbRead;
}

/**
 * Sends the pieces: in blocking mode until everything is sent (as Winsock's
 * blocking sends do), else what goes at once.
 */
static int platSocketSendV(PLATSOCKET *pSock, PLATPXBUF *paBufs, size_t cBufs, int fFlags,
                           const struct sockaddr *pTo, size_t *pcbSent)
{
    size_t cbTotal = 0;
    *pcbSent = 0;
    for (;;)
    {
        size_t cbSent = 0;
        int iWsa = platSocketRetry(pSock, PLATPX_POLL_OUT, [&](bool fDontWait) {
            return platPxSend(pSock->fd, paBufs, cBufs, fFlags, pTo, pTo ? (int)sizeof(struct sockaddr_in) : 0, fDontWait,
                              &cbSent); });
        /* The kernel answers a send after the own shutdown as a broken connection. */
        if (iWsa == WSAECONNRESET && pSock->fSendShut)
            iWsa = WSAESHUTDOWN;
        if (iWsa)
            return iWsa;
        cbTotal += cbSent;
        /* Advance past what went. */
        while (cBufs && cbSent >= paBufs->cb)
        {
            cbSent -= paBufs->cb;
            paBufs++;
            cBufs--;
        }
        if (cBufs)
        {
            paBufs->pv = (const uint8_t *)paBufs->pv + cbSent;
            paBufs->cb -= cbSent;
        }
        /* Skip empty pieces so that an all-empty rest ends the loop. */
        while (cBufs && paBufs->cb == 0)
        {
            paBufs++;
            cBufs--;
        }
        if (!cBufs || pSock->fNonBlocking.load() || pTo)
        {
            *pcbSent = cbTotal;
            return 0;
        }
    }
}

int WSAAPI send(SOCKET s, const char *pchBuf, int cbBuf, int fFlags)
{
    return sendto(s, pchBuf, cbBuf, fFlags, nullptr, 0);
}

int WSAAPI sendto(SOCKET s, const char *pchBuf, int cbBuf, int fFlags, const struct sockaddr *pTo, int cbTo)
{
    if (platWsaFault("send"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (cbBuf < 0 || (cbBuf > 0 && !pchBuf) || (fFlags & ~MSG_OOB))
        return platWsaFail(WSAEINVAL);
    if (pTo && !platSocketAddrOk(pTo, cbTo))
        return platWsaFail(WSAEFAULT);
    PLATPXBUF Buf = { pchBuf, (size_t)cbBuf };
    size_t cbSent = 0;
    int iWsa = platSocketSendV(pSock, &Buf, 1, fFlags, pTo, &cbSent);
    return iWsa ? platWsaFail(iWsa) : (int)cbSent;
}

int WSAAPI WSASend(SOCKET s, LPWSABUF paBuffers, DWORD cBuffers, LPDWORD pcbSent, DWORD fFlags,
                   LPWSAOVERLAPPED pOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE pfnCompletion)
{
    if (platWsaFault("WSASend"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (pOverlapped || pfnCompletion)
        return platWsaFail(WSAEOPNOTSUPP);  /* overlapped sends are not provided */
    if ((cBuffers && !paBuffers) || (fFlags & ~(DWORD)MSG_OOB))
        return platWsaFail(WSAEINVAL);
    PLATPXBUF  aStack[16];
    PLATPXBUF *paBufs = cBuffers <= 16 ? aStack : new (std::nothrow) PLATPXBUF[cBuffers];
    if (!paBufs)
        return platWsaFail(WSAENOBUFS);
    for (DWORD i = 0; i < cBuffers; i++)
    {
        paBufs[i].pv = paBuffers[i].buf;
        paBufs[i].cb = paBuffers[i].len;
    }
    size_t cbSent = 0;
    int iWsa = platSocketSendV(pSock, paBufs, cBuffers, (int)fFlags, nullptr, &cbSent);
    if (paBufs != aStack)
        delete[] paBufs;
    if (iWsa)
        return platWsaFail(iWsa);
    if (pcbSent)
        *pcbSent = (DWORD)cbSent;
    return 0;
}


/*
 * select.
 */

int WSAAPI plat_ws_FDIsSet(SOCKET s, fd_set *pSet)
{
    for (u_int i = 0; i < pSet->fd_count; i++)
        if (pSet->fd_array[i] == s)
            return 1;
    return 0;
}

int WSAAPI select(int nfds, fd_set *pReadFds, fd_set *pWriteFds, fd_set *pExceptFds, const struct timeval *pTimeout)
{
    (void)nfds;
    if (platWsaFault("select"))
        return SOCKET_ERROR;
    fd_set * const apSets[3] = { pReadFds, pWriteFds, pExceptFds };
    static const unsigned s_afWanted[3] = { PLATPX_POLL_IN | PLATPX_POLL_RDHUP, PLATPX_POLL_OUT, PLATPX_POLL_PRI };
    static const unsigned s_afReady[3]  = { PLATPX_POLL_IN | PLATPX_POLL_RDHUP | PLATPX_POLL_HUP | PLATPX_POLL_ERR,
                                            PLATPX_POLL_OUT | PLATPX_POLL_ERR,
                                            PLATPX_POLL_PRI | PLATPX_POLL_ERR };
    size_t cEntries = 0;
    for (fd_set *pSet : apSets)
        if (pSet)
        {
            if (pSet->fd_count > FD_SETSIZE)
                return platWsaFail(WSAEINVAL);
            cEntries += pSet->fd_count;
        }
    if (cEntries == 0)
        return platWsaFail(WSAEINVAL);

    /* Take a reference on every member; two poll entries each (descriptor, wake-up). */
    PLATSOCKET *apSocks[3 * FD_SETSIZE];
    PLATPXPOLL  aFds[2 * 3 * FD_SETSIZE];
    size_t      cRefs = 0;
    int         iWsa = 0;
    for (unsigned iSet = 0; iSet < 3 && !iWsa; iSet++)
        if (apSets[iSet])
            for (u_int i = 0; i < apSets[iSet]->fd_count; i++)
            {
                PLATSOCKET *pSock = platSocketRef(apSets[iSet]->fd_array[i]);
                if (!pSock)
                {
                    iWsa = WSAENOTSOCK;
                    break;
                }
                aFds[cRefs * 2]     = { pSock->fd, s_afWanted[iSet], 0 };
                aFds[cRefs * 2 + 1] = { pSock->fdWake, PLATPX_POLL_IN, 0 };
                apSocks[cRefs++] = pSock;
            }

    int cReady = 0;
    if (!iWsa)
    {
        int cMsTimeout = -1;
        if (pTimeout)
        {
            int64_t const cMs = (int64_t)pTimeout->tv_sec * 1000 + ((int64_t)pTimeout->tv_usec + 999) / 1000;
            cMsTimeout = cMs < 0 ? 0 : cMs > INT32_MAX ? INT32_MAX : (int)cMs;
        }
        do
        {
            int cPolled = 0;
            iWsa = platPxPoll(aFds, cRefs * 2, cMsTimeout, &cPolled);
        } while (iWsa == WSAEINTR);
        for (size_t i = 0; i < cRefs && !iWsa; i++)
            if (aFds[i * 2 + 1].fREvents || apSocks[i]->fClosed.load())
                iWsa = WSAEINTR;    /* closed in another thread */
    }
    if (!iWsa)
    {
        /* Keep only the ready members in each set. */
        size_t iEntry = 0;
        for (unsigned iSet = 0; iSet < 3; iSet++)
            if (apSets[iSet])
            {
                u_int cKept = 0;
                for (u_int i = 0; i < apSets[iSet]->fd_count; i++, iEntry++)
                    if (aFds[iEntry * 2].fREvents & s_afReady[iSet])
                        apSets[iSet]->fd_array[cKept++] = apSets[iSet]->fd_array[i];
                apSets[iSet]->fd_count = cKept;
                cReady += (int)cKept;
            }
    }
    for (size_t i = 0; i < cRefs; i++)
        platObjRelease(&apSocks[i]->Core);
    return iWsa ? platWsaFail(iWsa) : cReady;
}


/*
 * Options and modes.
 */

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *pvOptVal, int cbOptVal)
{
    if (platWsaFault("setsockopt"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (!pvOptVal || cbOptVal < (int)sizeof(int))
        return platWsaFail(WSAEFAULT);
    int iValue;
    std::memcpy(&iValue, pvOptVal, sizeof(iValue));
    int iWsa;
    if (level == SOL_SOCKET && optname == SO_REUSEADDR)
        iWsa = platPxSetOptInt(pSock->fd, PLATPXOPT_REUSEADDR, iValue != 0);    /* the Linux meaning */
    else if (level == SOL_SOCKET && optname == SO_EXCLUSIVEADDRUSE)
    {
        /* Linux never lets a second socket take a port that a socket listens on. */
        pSock->fExclusiveAddrUse = iValue != 0;
        iWsa = 0;
    }
    else if (level == IPPROTO_TCP && optname == TCP_NODELAY)
        iWsa = platPxSetOptInt(pSock->fd, PLATPXOPT_TCP_NODELAY, iValue != 0);
    else
        iWsa = WSAENOPROTOOPT;
    return iWsa ? platWsaFail(iWsa) : 0;
}

int WSAAPI getsockopt(SOCKET s, int level, int optname, char *pvOptVal, int *pcbOptVal)
{
    if (platWsaFault("getsockopt"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (!pvOptVal || !pcbOptVal || *pcbOptVal < (int)sizeof(int))
        return platWsaFail(WSAEFAULT);
    int iValue = 0;
    int iWsa;
    if (level == SOL_SOCKET && optname == SO_ERROR)
        iWsa = platPxPendingError(pSock->fd, &iValue);
    else if (level == SOL_SOCKET && optname == SO_REUSEADDR)
        iWsa = platPxGetOptInt(pSock->fd, PLATPXOPT_REUSEADDR, &iValue);
    else if (level == SOL_SOCKET && optname == SO_EXCLUSIVEADDRUSE)
    {
        iValue = pSock->fExclusiveAddrUse.load();
        iWsa = 0;
    }
    else if (level == IPPROTO_TCP && optname == TCP_NODELAY)
        iWsa = platPxGetOptInt(pSock->fd, PLATPXOPT_TCP_NODELAY, &iValue);
    else
        iWsa = WSAENOPROTOOPT;
    if (iWsa)
        return platWsaFail(iWsa);
    std::memcpy(pvOptVal, &iValue, sizeof(iValue));
    *pcbOptVal = (int)sizeof(iValue);
    return 0;
}

int WSAAPI ioctlsocket(SOCKET s, LONG cmd, u_long *pArg)
{
    if (platWsaFault("ioctlsocket"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (!pArg)
        return platWsaFail(WSAEFAULT);
    if (cmd == FIONBIO)
    {
        if (*pArg == 0)
        {
            /* As on Windows, an event selection keeps the socket non-blocking. */
            std::lock_guard<std::mutex> Guard(g_EvLock);
            if (pSock->fSelected)
                return platWsaFail(WSAEINVAL);
        }
        int iWsa = platPxSetNonBlocking(pSock->fd, *pArg != 0);
        if (iWsa)
            return platWsaFail(iWsa);
        pSock->fNonBlocking = *pArg != 0;
        return 0;
    }
    if (cmd == FIONREAD)
    {
        uint32_t cb = 0;
        int iWsa = platPxBytesReadable(pSock->fd, &cb);
        if (iWsa)
            return platWsaFail(iWsa);
        *pArg = cb;
        return 0;
    }
    return platWsaFail(WSAEINVAL);
}


/*
 * Network events.
 */

WSAEVENT WSAAPI WSACreateEvent(void)
{
    if (platWsaFault("WSACreateEvent"))
        return WSA_INVALID_EVENT;
    HANDLE hEvent = CreateEventW(nullptr, TRUE /*fManualReset*/, FALSE, nullptr);
    if (!hEvent)
        WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
    return hEvent;
}

BOOL WSAAPI WSACloseEvent(WSAEVENT hEvent)
{
    return CloseHandle(hEvent);
}

BOOL WSAAPI WSASetEvent(WSAEVENT hEvent)
{
    return SetEvent(hEvent);
}

BOOL WSAAPI WSAResetEvent(WSAEVENT hEvent)
{
    return ResetEvent(hEvent);
}

int WSAAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents)
{
    if (platWsaFault("WSAEventSelect"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (lNetworkEvents & ~(LONG)FD_ALL_EVENTS)
        return platWsaFail(WSAEINVAL);

    /* The selection holds a handle of its own on the event object. */
    HANDLE hEventDup = nullptr;
    if (lNetworkEvents)
    {
        if (!hEventObject
            || !DuplicateHandle(GetCurrentProcess(), hEventObject, GetCurrentProcess(), &hEventDup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS))
            return platWsaFail(WSA_INVALID_HANDLE);
        pthread_once(&g_ReactorOnce, platSocketReactorStart);
        if (g_fdReactor < 0)
        {
            CloseHandle(hEventDup);
            return platWsaFail(WSAENOBUFS);
        }
    }

    HANDLE hEventOld;
    int    iWsa = 0;
    {
        std::lock_guard<std::mutex> Guard(g_EvLock);
        hEventOld = pSock->hEvent;
        pSock->hEvent    = hEventDup;
        pSock->fSelected = lNetworkEvents;
        pSock->fPending  = 0;
        std::memset(pSock->aiErrors, 0, sizeof(pSock->aiErrors));
        if (lNetworkEvents)
        {
            iWsa = platPxSetNonBlocking(pSock->fd, true);
            pSock->fNonBlocking = true;
            if (!pSock->uEvKey)
            {
                pSock->uEvKey = g_uEvNextKey++;
                g_mapEvSockets[pSock->uEvKey] = pSock;
            }
            if (iWsa == 0)
                iWsa = platSocketArmLocked(pSock);
        }
        else if (pSock->fInReactor)
        {
            platPxReactorRemove(g_fdReactor, pSock->fd);
            pSock->fInReactor = false;
        }
    }
    if (hEventOld)
        CloseHandle(hEventOld);
    return iWsa ? platWsaFail(iWsa) : 0;
}

int WSAAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS pNetworkEvents)
{
    if (platWsaFault("WSAEnumNetworkEvents"))
        return SOCKET_ERROR;
    PlatSocketRef Ref(s);
    PLATSOCKET *pSock = Ref.get();
    if (!pSock)
        return SOCKET_ERROR;
    if (!pNetworkEvents)
        return platWsaFail(WSAEFAULT);

    /* What is ready right now counts too (the level-triggered reading). */
    PLATPXPOLL Fd = { pSock->fd, 0, 0 };
    {
        std::lock_guard<std::mutex> Guard(g_EvLock);
        Fd.fEvents = platSocketArmEventsOf(pSock->fSelected);
    }
    int cReady = 0;
    if (Fd.fEvents)
        platPxPoll(&Fd, 1, 0, &cReady);

    std::lock_guard<std::mutex> Guard(g_EvLock);
    /* Readiness counts as it is now: a recorded FD_READ, FD_WRITE, FD_ACCEPT or
       FD_OOB that no longer holds (the data was read meanwhile) is dropped;
       FD_CLOSE and FD_CONNECT stay once seen. */
    pSock->fPending &= FD_CLOSE | FD_CONNECT;
    if (cReady)
    {
        int iError;
        LONG fNow = platSocketEventsOf(pSock, Fd.fREvents, &iError);
        platSocketRecordLocked(pSock, fNow, iError);
    }
    pNetworkEvents->lNetworkEvents = pSock->fPending;
    std::memcpy(pNetworkEvents->iErrorCode, pSock->aiErrors, sizeof(pNetworkEvents->iErrorCode));
    pSock->fPending = 0;
    std::memset(pSock->aiErrors, 0, sizeof(pSock->aiErrors));
    if (hEventObject)
        ResetEvent(hEventObject);
    if (pSock->fSelected)
        platSocketArmLocked(pSock);
    return 0;
}


/*
 * Names and byte order.
 */

struct hostent * WSAAPI gethostbyname(const char *pszName)
{
    /* One result per thread, as Winsock keeps it. */
    struct PLATHOSTENT
    {
        struct hostent  Host;
        char            szName[256];
        uint32_t        au32Addrs[16];
        char           *apszAddrs[17];
        char           *apszAliases[1];
    };
    static thread_local PLATHOSTENT t_Host;
    if (platWsaFault("gethostbyname"))
        return nullptr;
    if (!pszName)
    {
        platWsaFail(WSAEFAULT);
        return nullptr;
    }
    unsigned cAddrs = 0;
    int iWsa = platPxResolveIPv4(pszName, t_Host.au32Addrs, 16, &cAddrs, t_Host.szName, sizeof(t_Host.szName));
    if (iWsa)
    {
        platWsaFail(iWsa);
        return nullptr;
    }
    for (unsigned i = 0; i < cAddrs; i++)
        t_Host.apszAddrs[i] = (char *)&t_Host.au32Addrs[i];
    t_Host.apszAddrs[cAddrs] = nullptr;
    t_Host.apszAliases[0] = nullptr;
    t_Host.Host.h_name      = t_Host.szName;
    t_Host.Host.h_aliases   = t_Host.apszAliases;
    t_Host.Host.h_addrtype  = AF_INET;
    t_Host.Host.h_length    = 4;
    t_Host.Host.h_addr_list = t_Host.apszAddrs;
    return &t_Host.Host;
}

u_short WSAAPI htons(u_short u16)
{
    return (u_short)((u16 >> 8) | (u16 << 8));
}

u_short WSAAPI ntohs(u_short u16)
{
    return htons(u16);
}

u_long WSAAPI htonl(u_long u32)
{
    return __builtin_bswap32(u32);
}

u_long WSAAPI ntohl(u_long u32)
{
    return htonl(u32);
}


/*
 * The socket kind for the rest of the layer.
 */

HANDLE platSocketHandleFromFd(int fd)
{
    /* The descriptor may be shared with another process and keep its mode:
       a blocking-mode call on it that does not block waits in poll. */
    SOCKET const s = platSocketWrap(fd, false);
    return s == INVALID_SOCKET ? nullptr : (HANDLE)(uintptr_t)s;
}

int platSocketFdOfHandle(HANDLE hObject)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hObject, PLATOBJTYPE_SOCKET);
    int const fd = pObj ? ((PLATSOCKET *)pObj)->fd : -1;
    platDispatcherUnlock();
    return fd;
}

bool platSocketIsHandle(HANDLE hObject)
{
    platDispatcherLock();
    bool const fSocket = platHandleLookupLocked(hObject, PLATOBJTYPE_SOCKET) != nullptr;
    platDispatcherUnlock();
    return fSocket;
}
