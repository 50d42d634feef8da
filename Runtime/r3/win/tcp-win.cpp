/*
 * TCP clients and servers: the reference-counted server record with its
 * compare-exchange state machine, the serve loop (on the server's own thread
 * or the caller's), single accepts, connects with time-out and cancellation,
 * the graceful close that drains the peer, and the socket operations under
 * their TCP names.
 *
 * No lock is held anywhere: the state, the listening socket and the client
 * socket change only by atomic exchange or compare-exchange.  Shutdown and
 * destroy take the listening socket out for good and close it, which makes
 * an accept in progress fail; the serve loop then finds the new state and
 * ends.  Every server operation holds a reference on the record, so a
 * server thread that is still unwinding never touches freed memory.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "internal/socket.h"
#include "netserver-win.h"

#include <nelk/tcp.h>
#include <nelk/err.h>
#include <nelk/mempool.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <cstring>

/** Live and dead magic of a server record. */
#define RTTCPSERVER_MAGIC           UINT32_C(0x19470304)
// The bitwise complement of the live magic.
#define RTTCPSERVER_MAGIC_DEAD      UINT32_C(0xe6b8fcfb)
/** The value a cancelled connect leaves in the cookie. */
#define RTTCP_CANCEL_MARKER         ((PRTTCPCLIENTCONNECTCANCEL)(uintptr_t)0xdead9999)
/** Graceful close: how long and how much to drain. */
#define RTTCP_DRAIN_MAX_MS          UINT64_C(30000)
// 1 GiB. Both limits are tested only between rounds, so the last read can pass this one by up to
// 16383 bytes and the last wait can pass the time limit by about a second.
#define RTTCP_DRAIN_MAX_BYTES       UINT64_C(0x40000000)

// Core has to stay the first member: rtTcpCore casts the record pointer straight to it so that the
// magic can be checked before anything else is used.
struct RTTCPSERVER
{
    /** Magic, state and thread. */
    RTNETSERVERCORE     Core;
    // Owns one reference while set. Whoever exchanges it for NIL_RTSOCKET takes over that
    // reference and must close the socket.
    RTSOCKET volatile   hServerSocket;
    // The client the serve loop is handling, with a reference of its own; NIL_RTSOCKET between
    // clients. Clients handed out by RTTcpServerListen2 are not recorded here.
    RTSOCKET volatile   hClientSocket;
    // Called by the serve loop with the client socket and pvUser. VERR_TCP_SERVER_STOP ends the
    // loop; any other status lets it accept the next client.
    PFNRTTCPSERVE       pfnServe;
    void               *pvUser;
};

/** The record head of a server pointer that is not validated yet. */
static inline RTNETSERVERCORE *rtTcpCore(RTTCPSERVER *pServer)
{
    return (RTNETSERVERCORE *)(void *)pServer;
}

// Swaps in hNew and returns the old handle. When several threads take a socket out at once, one
// gets the handle and the others get NIL_RTSOCKET, so it is closed once.
static inline RTSOCKET rtTcpXchgSocket(RTSOCKET volatile *phSocket, RTSOCKET hNew)
{
    return __atomic_exchange_n(phSocket, hNew, __ATOMIC_ACQ_REL);
}

/**
 * Closes a socket, first draining what the peer still sends when asked to
 * be graceful and the sending direction could be shut down.
 */
static int rtTcpCloseSocket(RTSOCKET hSocket, bool fTryGracefulShutdown)
{
    // Lets callers pass the result of an exchange without testing it first.
    if (hSocket == NIL_RTSOCKET)
        return VINF_SUCCESS;
    // Only the sending direction is shut down: the peer sees the end of the stream while its own
    // data can still be read. Closing with unread data would make TCP send a reset, which can cost
    // the peer data it has not read yet.
    if (fTryGracefulShutdown && RT_SUCCESS(RTSocketShutdown(hSocket, false, true)))
    {
        uint64_t const msStart = RTTimeMilliTS();
        uint64_t       cbDrained = 0;
        while (cbDrained < RTTCP_DRAIN_MAX_BYTES && RTTimeMilliTS() - msStart < RTTCP_DRAIN_MAX_MS)
        {
            uint32_t fEvents = 0;
            int rc = RTSocketSelectOneEx(hSocket, RTSOCKET_EVT_READ | RTSOCKET_EVT_ERROR, &fEvents, 1000);
            // A silent peer just uses up time: each wait lasts up to 1000 ms, so about 30 of them
            // reach the time limit.
            if (rc == VERR_TIMEOUT)
                continue;
            if (RT_FAILURE(rc) || (fEvents & RTSOCKET_EVT_ERROR))
                break;
            uint8_t abDiscard[16384];
            size_t  cbRead = 0;
            rc = RTSocketReadNB(hSocket, abDiscard, sizeof(abDiscard), &cbRead);
            // Zero bytes with a plain success is the peer's orderly end of stream; with
            // VINF_TRY_AGAIN it only means nothing was there to read yet.
            if (RT_FAILURE(rc) || (cbRead == 0 && rc != VINF_TRY_AGAIN))
                break;
            cbDrained += cbRead;
        }
    }
    // Problems while draining are not reported; the caller gets the status of the close alone.
    return RTSocketClose(hSocket);
}

/** Shuts a listening socket down both ways and closes it without draining. */
static void rtTcpServerCloseListener(RTSOCKET hSocket)
{
    if (hSocket == NIL_RTSOCKET)
        return;
    RTSocketShutdown(hSocket, true, true);
    rtTcpCloseSocket(hSocket, false);
}

/** The listen clean-up: takes the listening socket out, closes it and answers by state. */
static int rtTcpServerStopListening(RTTCPSERVER *pServer)
{
    // Another thread may already have taken the listener, in which case this closes nothing and
    // only the state decides the answer.
    rtTcpServerCloseListener(rtTcpXchgSocket(&pServer->hServerSocket, NIL_RTSOCKET));
    uint32_t const enmState = rtNetServerGetState(&pServer->Core);
    switch (enmState)
    {
        case RTNETSERVERSTATE_ACCEPTING:
            // Still accepting means nobody asked for a stop and the listener failed by itself. The
            // compare-exchange leaves the state alone if a shutdown or destroy changes it at this
            // moment.
            rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_STOPPED, RTNETSERVERSTATE_ACCEPTING);
            return VERR_TCP_SERVER_DESTROYED;
        case RTNETSERVERSTATE_STOPPING:
        case RTNETSERVERSTATE_STOPPED:
            return VERR_TCP_SERVER_SHUTDOWN;
        case RTNETSERVERSTATE_DESTROYING:
            return VERR_TCP_SERVER_DESTROYED;
        // Reached for instance from the created or serving state, where this clean-up is not
        // expected.
        default:
            return VERR_INTERNAL_ERROR_4;
    }
}

/** Borrows the listening socket: a reference of its own, the field left as it was. */
static RTSOCKET rtTcpServerBorrowListener(RTTCPSERVER *pServer)
{
    RTSOCKET hSocket = rtTcpXchgSocket(&pServer->hServerSocket, NIL_RTSOCKET);
    if (hSocket != NIL_RTSOCKET)
    {
        // The reference is taken before the handle goes back into the field, since from then on
        // another thread may take it out and close it. The caller releases the borrowed reference
        // when done.
        RTSocketRetain(hSocket);
        rtTcpXchgSocket(&pServer->hServerSocket, hSocket);
    }
    return hSocket;
}

/**
 * Moves the server to accepting (from enmFrom or serving) and accepts the
 * next connection on a borrowed listening socket.
 * @returns the accept's status; with *pfGone set, the listen clean-up's
 *          status because the state no longer allows accepting.
 */
static int rtTcpServerAcceptNext(RTTCPSERVER *pServer, uint32_t enmFrom, PRTSOCKET phClient, bool *pfGone)
{
    for (;;)
    {
        // Read before the listener is borrowed. The compare-exchange below expects this same
        // value, so a state change in between makes it fail and the round start over.
        uint32_t const enmState = rtNetServerGetState(&pServer->Core);
        RTSOCKET const hListener = rtTcpServerBorrowListener(pServer);
        // enmFrom is accepting for the serve loop and created for RTTcpServerListen2. Serving is
        // allowed for both, as that is the state the previous client left behind.
        if (enmState != enmFrom && enmState != RTNETSERVERSTATE_SERVING)
        {
            RTSocketRelease(hListener);
            *pfGone = true;
            return rtTcpServerStopListening(pServer);
        }
        // For the serve loop's first round this goes from accepting to accepting, which changes
        // nothing but still proves that no stop came in between.
        if (!rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_ACCEPTING, enmState))
        {
            RTSocketRelease(hListener);
            continue;
        }
        *pfGone = false;
        // Room for one IPv4 socket address, which is 16 bytes. The peer's address is not passed
        // on; RTTcpGetPeerAddress can fetch it later.
        uint8_t abAddr[16];
        size_t  cbAddr = sizeof(abAddr);
        // The borrowed reference keeps the socket record alive during the accept, even if a
        // shutdown closes the listener meanwhile.
        int rc = rtSocketAcceptClient(hListener, phClient, abAddr, &cbAddr);
        RTSocketRelease(hListener);
        return rc;
    }
}

/** The serve loop of RTTcpServerListen and the server thread. */
static int rtTcpServerServe(RTTCPSERVER *pServer)
{
    // Counts accept failures in a row for the back-off; a successful accept resets it.
    unsigned cFailures = 0;
    for (;;)
    {
        RTSOCKET hClient = NIL_RTSOCKET;
        bool     fGone;
        // The state must already be accepting when the loop starts; after the first client it is
        // found as serving.
        int rc = rtTcpServerAcceptNext(pServer, RTNETSERVERSTATE_ACCEPTING, &hClient, &fGone);
        if (fGone)
            return rc;
        if (RT_FAILURE(rc))
        {
            // These statuses mean the listener itself is unusable, so trying again could not
            // succeed. Other failures are retried after a back-off, with the state still
            // accepting.
            if (rc == VERR_NET_NOT_SOCKET || rc == VERR_INVALID_HANDLE || rc == VERR_INVALID_PARAMETER)
                return rtTcpServerStopListening(pServer);
            rtNetServerBackOff(&cFailures);
            continue;
        }
        cFailures = 0;
        RTSocketSetInheritance(hClient, false);
        // Fails when a shutdown or destroy changed the state during the accept. The new client is
        // then closed without the callback ever seeing it.
        if (!rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_SERVING, RTNETSERVERSTATE_ACCEPTING))
        {
            rtTcpCloseSocket(hClient, true);
            return rtTcpServerStopListening(pServer);
        }

        // Two references from here on: the loop's own, released after the callback, and the one
        // the field holds. The handle therefore stays valid for the callback even if
        // RTTcpServerDisconnectClient closes the client under it.
        RTSocketRetain(hClient);
        rtTcpXchgSocket(&pServer->hClientSocket, hClient);
        // Runs on the loop's thread, so clients are served one at a time and the next accept waits
        // for the callback to return.
        rc = pServer->pfnServe(hClient, pServer->pvUser);
        // NIL_RTSOCKET here means a disconnect or destroy has taken the client and closes it,
        // leaving only the loop's reference to drop.
        RTSOCKET const hStill = rtTcpXchgSocket(&pServer->hClientSocket, NIL_RTSOCKET);
        if (hStill != NIL_RTSOCKET)
            rtTcpCloseSocket(hStill, true);
        RTSocketRelease(hClient);
        // The state stays serving, which rtTcpServerAcceptNext accepts as a starting point.
        if (rc != VERR_TCP_SERVER_STOP)
            continue;

        // Winning this exchange makes the loop itself the one that stops the server. Losing it
        // means another thread has changed the state, so the common clean-up runs; its status is
        // dropped because the callback's stop is what gets reported.
        if (rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_STOPPING, RTNETSERVERSTATE_SERVING))
        {
            RTSOCKET const hSocket = rtTcpXchgSocket(&pServer->hServerSocket, NIL_RTSOCKET);
            rtNetServerSetState(&pServer->Core, RTNETSERVERSTATE_STOPPED);
            rtTcpCloseSocket(hSocket, false);
        }
        else
            rtTcpServerStopListening(pServer);
        return VERR_TCP_SERVER_STOP;
    }
}


/*
 * Creating, listening, stopping.
 */

RTDECL(int) RTTcpServerCreateEx(const char *pszAddress, uint32_t uPort, PPRTTCPSERVER ppServer) RT_NOEXCEPT
{
    // Port 0 would let the system choose a port, which is refused here.
    if (uPort == 0 || !RT_VALID_PTR(ppServer))
        return VERR_INVALID_PARAMETER;
    RTSOCKET hSocket;
    int rc = rtNetServerOpenSocket(pszAddress, uPort, SOCK_STREAM, IPPROTO_TCP, true, &hSocket);
    if (RT_FAILURE(rc))
        return rc;

    RTTCPSERVER *pServer = (RTTCPSERVER *)RTMemPoolAlloc(RTMEMPOOL_DEFAULT, sizeof(*pServer));
    if (!pServer)
    {
        // No record exists yet to own the socket, so it is closed directly.
        rtTcpCloseSocket(hSocket, false);
        return VERR_NO_MEMORY;
    }
    // The magic stays 0 until the last store, so the record does not pass for a live server while
    // it is being filled in.
    std::memset(pServer, 0, sizeof(*pServer));
    pServer->Core.enmState      = RTNETSERVERSTATE_CREATED;
    pServer->Core.hServerThread = NIL_RTTHREAD;
    pServer->hServerSocket      = hSocket;
    pServer->hClientSocket      = NIL_RTSOCKET;
    // Stored last and with release order, so a thread that reads the live magic with acquire order
    // also sees the fields set above.
    __atomic_store_n(&pServer->Core.u32Magic, RTTCPSERVER_MAGIC, __ATOMIC_RELEASE);
    *ppServer = pServer;
    return VINF_SUCCESS;
}

// The shared template does the work; this instance supplies the TCP create, destroy, serve loop
// and listen clean-up.
RTDECL(int) RTTcpServerCreate(const char *pszAddress, unsigned uPort, RTTHREADTYPE enmType, const char *pszThrdName,
                              PFNRTTCPSERVE pfnServe, void *pvUser, PPRTTCPSERVER ppServer) RT_NOEXCEPT
{
    return rtNetServerCreateThreaded<RTTCPSERVER, RTTcpServerCreateEx, RTTcpServerDestroy, rtTcpServerServe, rtTcpServerStopListening>(pszAddress, uPort, enmType, pszThrdName,
                                                                  pfnServe, pvUser, ppServer);
}

// Hands the server to rtTcpServerServe through the shared template, which gets the live magic to
// check the record against.
RTDECL(int) RTTcpServerListen(PRTTCPSERVER pServer, PFNRTTCPSERVE pfnServe, void *pvUser) RT_NOEXCEPT
{
    return rtNetServerListen<RTTCPSERVER, rtTcpServerServe>(pServer, RTTCPSERVER_MAGIC, pfnServe, pvUser);
}

// Accepts a single client and hands its socket to the caller, who owns it and closes it, for
// example with RTTcpServerDisconnectClient2. The state is left at serving, from where the next
// call carries on.
RTDECL(int) RTTcpServerListen2(PRTTCPSERVER pServer, PRTSOCKET phClientSocket) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phClientSocket))
        return VERR_INVALID_HANDLE;
    *phClientSocket = NIL_RTSOCKET;
    // Keeps the record alive until the release at the end, even if another thread destroys the
    // server during the accept.
    if (!rtNetServerRetain(rtTcpCore(pServer), RTTCPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;

    int rc;
    for (;;)
    {
        RTSOCKET hClient = NIL_RTSOCKET;
        bool     fGone;
        rc = rtTcpServerAcceptNext(pServer, RTNETSERVERSTATE_CREATED, &hClient, &fGone);
        if (fGone)
            break;
        if (RT_FAILURE(rc))
        {
            // An ordinary accept failure puts the state back to created, so the caller can try
            // again and sees the accept's own status. If the state has moved on, the status of the
            // clean-up replaces it.
            if (!rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_CREATED, RTNETSERVERSTATE_ACCEPTING))
                rc = rtTcpServerStopListening(pServer);
            break;
        }
        RTSocketSetInheritance(hClient, false);
        if (rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_SERVING, RTNETSERVERSTATE_ACCEPTING))
        {
            *phClientSocket = hClient;
            rc = VINF_SUCCESS;
        }
        else
        {
            // The server was stopped while the client came in: the client is closed and the
            // caller's handle stays NIL_RTSOCKET.
            rtTcpCloseSocket(hClient, true);
            rc = rtTcpServerStopListening(pServer);
        }
        break;
    }
    rtNetServerRelease(&pServer->Core);
    return rc;
}

RTDECL(int) RTTcpServerDisconnectClient(PRTTCPSERVER pServer) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtTcpCore(pServer), RTTCPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    // Works while the callback is still using the client: the serve loop finds the field empty
    // afterwards and does not close it again. The graceful close can keep this call busy for the
    // whole drain time.
    RTSOCKET const hClient = rtTcpXchgSocket(&pServer->hClientSocket, NIL_RTSOCKET);
    int rc = hClient != NIL_RTSOCKET ? rtTcpCloseSocket(hClient, true) : VINF_TCP_SERVER_NO_CLIENT;
    rtNetServerRelease(&pServer->Core);
    return rc;
}

RTDECL(int) RTTcpServerDisconnectClient2(RTSOCKET hClientSocket) RT_NOEXCEPT
{
    return rtTcpCloseSocket(hClientSocket, true);
}

RTDECL(int) RTTcpServerShutdown(PRTTCPSERVER pServer) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtTcpCore(pServer), RTTCPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    int rc;
    // The state is changed before the listener is closed, so that an accept failing because of the
    // close finds the new state.
    if (rtNetServerShutdownBegin(&pServer->Core, VERR_TCP_SERVER_DESTROYED, &rc))
    {
        /* The client being served is left alone. */
        rtTcpServerCloseListener(rtTcpXchgSocket(&pServer->hServerSocket, NIL_RTSOCKET));
        rtNetServerShutdownEnd(&pServer->Core);
    }
    rtNetServerRelease(&pServer->Core);
    return rc;
}

RTDECL(int) RTTcpServerDestroy(PRTTCPSERVER pServer) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtTcpCore(pServer), RTTCPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    // On failure only this call's reference is dropped. The creator's reference goes only with the
    // call that gets past this point.
    if (!rtNetServerDestroyBegin(&pServer->Core, RTTCPSERVER_MAGIC_DEAD))
    {
        rtNetServerRelease(&pServer->Core);
        return VERR_INTERNAL_ERROR;
    }
    rtTcpServerCloseListener(rtTcpXchgSocket(&pServer->hServerSocket, NIL_RTSOCKET));
    // The client is drained as well, so destroying a server that is serving can take as long as a
    // graceful close.
    rtTcpCloseSocket(rtTcpXchgSocket(&pServer->hClientSocket, NIL_RTSOCKET), true);
    rtNetServerRelease(&pServer->Core);     /* this call's */
    rtNetServerRelease(&pServer->Core);     /* the creator's */
    return VINF_SUCCESS;
}


/*
 * Clients.
 */

RTDECL(int) RTTcpClientConnectEx(const char *pszAddress, uint32_t uPort, PRTSOCKET pSock, RTMSINTERVAL cMillies,
                                 PRTTCPCLIENTCONNECTCANCEL volatile *ppCancelCookie) RT_NOEXCEPT
{
    if (uPort == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszAddress) || !RT_VALID_PTR(pSock) || (ppCancelCookie && !RT_VALID_PTR(ppCancelCookie)))
        return VERR_INVALID_POINTER;
    RTNETADDR Addr;
    int rc = RTSocketParseInetAddress(pszAddress, uPort, &Addr);
    if (RT_FAILURE(rc))
        return rc;
    RTSOCKET hSocket;
    // Connects over IPv4 only.
    rc = rtSocketOpen(&hSocket, AF_INET, SOCK_STREAM, 0);
    if (RT_FAILURE(rc))
        return rc;
    RTSocketSetInheritance(hSocket, false);

    if (!ppCancelCookie)
        rc = rtSocketConnectTo(hSocket, &Addr, cMillies);
    else
    {
        // This extra reference belongs to the cookie. A cancelling thread that takes the handle
        // out closes it with this reference, while the handle here stays valid.
        RTSocketRetain(hSocket);
        PRTTCPCLIENTCONNECTCANCEL pExpected = nullptr;
        // The cookie has to be null to start. If a cancel came first, the marker is found instead
        // and no connect is attempted.
        if (!__atomic_compare_exchange_n(ppCancelCookie, &pExpected, (PRTTCPCLIENTCONNECTCANCEL)hSocket, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        {
            RTSocketRelease(hSocket);
            rc = VERR_CANCELLED;
        }
        else
        {
            rc = rtSocketConnectTo(hSocket, &Addr, cMillies);
            // The cookie should still hold this socket. If it does, it goes back to null and the
            // extra reference is dropped; if not, the result is VERR_CANCELLED even when the
            // connect itself succeeded.
            pExpected = (PRTTCPCLIENTCONNECTCANCEL)hSocket;
            if (__atomic_compare_exchange_n(ppCancelCookie, &pExpected, (PRTTCPCLIENTCONNECTCANCEL)nullptr, false,
                                            __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                RTSocketRelease(hSocket);
            else
                rc = VERR_CANCELLED;    /* a cancel took the socket (and its extra reference) meanwhile */
        }
    }

    if (RT_SUCCESS(rc))
    {
        *pSock = hSocket;
        return VINF_SUCCESS;
    }
    // Every failure after the socket was opened ends here, and the caller's *pSock is left
    // untouched.
    rtTcpCloseSocket(hSocket, false);
    // Clears the cancel marker too, so the same cookie can be used for another connect.
    if (ppCancelCookie)
        __atomic_store_n(ppCancelCookie, (PRTTCPCLIENTCONNECTCANCEL)nullptr, __ATOMIC_RELEASE);
    return rc;
}

RTDECL(int) RTTcpClientConnect(const char *pszAddress, uint32_t uPort, PRTSOCKET pSock) RT_NOEXCEPT
{
    return RTTcpClientConnectEx(pszAddress, uPort, pSock, RTSOCKET_CONNECT_DEFAULT_WAIT, nullptr);
}

RTDECL(int) RTTcpClientCancelConnect(PRTTCPCLIENTCONNECTCANCEL volatile *ppCancelCookie) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppCancelCookie))
        return VERR_INVALID_POINTER;
    // The marker stays behind, so a connect that has not yet stored its socket fails with
    // VERR_CANCELLED when it tries. A second cancel finds the marker and has nothing to close.
    PRTTCPCLIENTCONNECTCANCEL const pOld = __atomic_exchange_n(ppCancelCookie, RTTCP_CANCEL_MARKER, __ATOMIC_ACQ_REL);
    if (pOld != nullptr && pOld != RTTCP_CANCEL_MARKER)
    {
        // Closes with the reference the connect left in the cookie, without draining.
        int rc = rtTcpCloseSocket((RTSOCKET)pOld, false);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

RTDECL(int) RTTcpClientCloseEx(RTSOCKET hSocket, bool fGracefulShutdown) RT_NOEXCEPT
{
    return rtTcpCloseSocket(hSocket, fGracefulShutdown);
}

// Always graceful, so it can block while the peer keeps sending; RTTcpClientCloseEx with false
// skips the drain.
RTDECL(int) RTTcpClientClose(RTSOCKET hSocket) RT_NOEXCEPT
{
    return rtTcpCloseSocket(hSocket, true);
}


/*
 * Options and the socket operations under TCP names.
 */

RTDECL(int) RTTcpSetSendCoalescing(RTSOCKET hSocket, bool fEnable) RT_NOEXCEPT
{
    // TCP_NODELAY is the opposite of coalescing: enabling coalescing sets it to 0, disabling it
    // sets it to 1.
    int32_t const fNoDelay = fEnable ? 0 : 1;
    return rtSocketSetOption(hSocket, IPPROTO_TCP, TCP_NODELAY, &fNoDelay, sizeof(fNoDelay));
}

RTDECL(int) RTTcpFlush(RTSOCKET hSocket) RT_NOEXCEPT
{
    // Turning TCP_NODELAY on makes the stack send what it was holding back for coalescing. It is
    // then set to 0, so coalescing is enabled after a successful flush whatever it was before.
    int32_t fNoDelay = 1;
    int rc = rtSocketSetOption(hSocket, IPPROTO_TCP, TCP_NODELAY, &fNoDelay, sizeof(fNoDelay));
    if (RT_FAILURE(rc))
        return rc;
    fNoDelay = 0;
    return rtSocketSetOption(hSocket, IPPROTO_TCP, TCP_NODELAY, &fNoDelay, sizeof(fNoDelay));
}

RTDECL(int) RTTcpRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT
{
    return RTSocketRead(hSocket, pvBuffer, cbBuffer, pcbRead);
}

RTDECL(int) RTTcpWrite(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer) RT_NOEXCEPT
{
    return RTSocketWrite(hSocket, pvBuffer, cbBuffer);
}

RTDECL(int) RTTcpReadNB(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead) RT_NOEXCEPT
{
    return RTSocketReadNB(hSocket, pvBuffer, cbBuffer, pcbRead);
}

RTDECL(int) RTTcpWriteNB(RTSOCKET hSocket, const void *pvBuffer, size_t cbBuffer, size_t *pcbWritten) RT_NOEXCEPT
{
    return RTSocketWriteNB(hSocket, pvBuffer, cbBuffer, pcbWritten);
}

RTDECL(int) RTTcpSgWrite(RTSOCKET hSocket, PCRTSGBUF pSgBuf) RT_NOEXCEPT
{
    return RTSocketSgWrite(hSocket, pSgBuf);
}

// cSegs has to match the segments in va, since a va_list carries no count of its own.
RTDECL(int) RTTcpSgWriteLV(RTSOCKET hSocket, size_t cSegs, va_list va) RT_NOEXCEPT
{
    return RTSocketSgWriteLV(hSocket, cSegs, va);
}

RTDECL(int) RTTcpSgWriteL(RTSOCKET hSocket, size_t cSegs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cSegs);
    int rc = RTSocketSgWriteLV(hSocket, cSegs, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTTcpSgWriteNB(RTSOCKET hSocket, PCRTSGBUF pSgBuf, size_t *pcbWritten) RT_NOEXCEPT
{
    return RTSocketSgWriteNB(hSocket, pSgBuf, pcbWritten);
}

RTDECL(int) RTTcpSgWriteLVNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, va_list va) RT_NOEXCEPT
{
    return RTSocketSgWriteLVNB(hSocket, cSegs, pcbWritten, va);
}

RTDECL(int) RTTcpSgWriteLNB(RTSOCKET hSocket, size_t cSegs, size_t *pcbWritten, ...) RT_NOEXCEPT
{
    va_list va;
    // pcbWritten is the last named parameter, so the segments start right after it.
    va_start(va, pcbWritten);
    int rc = RTSocketSgWriteLVNB(hSocket, cSegs, pcbWritten, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTTcpSelectOne(RTSOCKET hSocket, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return RTSocketSelectOne(hSocket, cMillies);
}

RTDECL(int) RTTcpSelectOneEx(RTSOCKET hSocket, uint32_t fEvents, uint32_t *pfEvents, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    return RTSocketSelectOneEx(hSocket, fEvents, pfEvents, cMillies);
}

RTDECL(int) RTTcpGetLocalAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT
{
    return RTSocketGetLocalAddress(hSocket, pAddr);
}

RTDECL(int) RTTcpGetPeerAddress(RTSOCKET hSocket, PRTNETADDR pAddr) RT_NOEXCEPT
{
    return RTSocketGetPeerAddress(hSocket, pAddr);
}
