/*
 * UDP servers and client sockets: the reference-counted server record with
 * its compare-exchange state machine, the serve loop that waits for the
 * bound socket to become readable (a second at a time, so that shutdown and
 * destroy are noticed) and calls the callback, which reads the datagram
 * itself; datagram reads and writes; and client sockets connected to one
 * peer.
 *
 * No lock is held: the state and the socket field change only by atomic
 * operations, and every server operation holds a reference on the record.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "internal/socket.h"
#include "netserver-win.h"

#include <nelk/udp.h>
#include <nelk/err.h>
#include <nelk/mempool.h>
#include <nelk/thread.h>

#include <cstring>

/** Live and dead magic of a server record. */
#define RTUDPSERVER_MAGIC           UINT32_C(0x19340527)
#define RTUDPSERVER_MAGIC_DEAD      UINT32_C(0xe6cbfad8)

struct RTUDPSERVER
{
    /** Magic, state and thread. */
    RTNETSERVERCORE     Core;
    RTSOCKET volatile   hSocket;
    PFNRTUDPSERVE       pfnServe;
    void               *pvUser;
};

/** The record head of a server pointer that is not validated yet. */
static inline RTNETSERVERCORE *rtUdpCore(RTUDPSERVER *pServer)
{
    return (RTNETSERVERCORE *)(void *)pServer;
}

static inline RTSOCKET rtUdpTakeSocket(RTUDPSERVER *pServer)
{
    return __atomic_exchange_n(&pServer->hSocket, NIL_RTSOCKET, __ATOMIC_ACQ_REL);
}

/**
 * Reads the socket field and retains the socket found, leaving the field as
 * it is (a write from another thread must not make the serve loop see no
 * socket).
 */
static RTSOCKET rtUdpServerBorrowSocket(RTUDPSERVER *pServer)
{
    RTSOCKET hSocket = __atomic_load_n(&pServer->hSocket, __ATOMIC_ACQUIRE);
    if (hSocket != NIL_RTSOCKET && RTSocketRetain(hSocket) == UINT32_MAX)
        hSocket = NIL_RTSOCKET;
    return hSocket;
}

/** The stop clean-up: takes the socket out, closes it and answers by state. */
static int rtUdpServerStopServing(RTUDPSERVER *pServer)
{
    RTSOCKET const hSocket = rtUdpTakeSocket(pServer);
    if (hSocket != NIL_RTSOCKET)
        RTSocketClose(hSocket);
    switch (rtNetServerGetState(&pServer->Core))
    {
        case RTNETSERVERSTATE_ACCEPTING:
            rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_STOPPED, RTNETSERVERSTATE_ACCEPTING);
            return VERR_UDP_SERVER_DESTROYED;
        case RTNETSERVERSTATE_STOPPING:
        case RTNETSERVERSTATE_STOPPED:
            return VERR_UDP_SERVER_SHUTDOWN;
        case RTNETSERVERSTATE_DESTROYING:
            return VERR_UDP_SERVER_DESTROYED;
        default:
            return VERR_INTERNAL_ERROR_4;
    }
}

/** The serve loop of RTUdpServerListen and the server thread. */
static int rtUdpServerServe(RTUDPSERVER *pServer)
{
    unsigned cFailures = 0;
    for (;;)
    {
        uint32_t const enmState = rtNetServerGetState(&pServer->Core);
        RTSOCKET const hSocket = rtUdpServerBorrowSocket(pServer);
        if (enmState != RTNETSERVERSTATE_ACCEPTING && enmState != RTNETSERVERSTATE_SERVING)
        {
            RTSocketRelease(hSocket);
            return rtUdpServerStopServing(pServer);
        }
        if (!rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_ACCEPTING, enmState))
        {
            RTSocketRelease(hSocket);
            continue;
        }

        uint32_t fEvents = 0;
        int rc = RTSocketSelectOneEx(hSocket, RTSOCKET_EVT_READ | RTSOCKET_EVT_ERROR, &fEvents, 1000);
        if (rc == VERR_TIMEOUT)
        {
            RTSocketRelease(hSocket);
            continue;
        }
        if (RT_FAILURE(rc))
        {
            RTSocketRelease(hSocket);
            if (rc == VERR_NET_NOT_SOCKET || rc == VERR_INVALID_HANDLE || rc == VERR_INVALID_PARAMETER)
                return rtUdpServerStopServing(pServer);
            rtNetServerBackOff(&cFailures);    /* retried, but no busy loop */
            continue;
        }
        cFailures = 0;
        if (   (fEvents & RTSOCKET_EVT_ERROR)
            || !rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_SERVING, RTNETSERVERSTATE_ACCEPTING))
        {
            RTSocketRelease(hSocket);
            return rtUdpServerStopServing(pServer);
        }

        /* The borrowed reference is kept while the callback runs, so that a
           shutdown in another thread cannot free the socket under it. */
        rc = pServer->pfnServe(hSocket, pServer->pvUser);
        RTSocketRelease(hSocket);
        if (rc != VERR_UDP_SERVER_STOP)
            continue;

        if (rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_STOPPING, RTNETSERVERSTATE_SERVING))
        {
            RTSOCKET const hOwn = rtUdpTakeSocket(pServer);
            rtNetServerSetState(&pServer->Core, RTNETSERVERSTATE_STOPPED);
            if (hOwn != NIL_RTSOCKET)
                RTSocketClose(hOwn);
        }
        else
            rtUdpServerStopServing(pServer);
        return VERR_UDP_SERVER_STOP;
    }
}


/*
 * Creating, listening, stopping.
 */

RTDECL(int) RTUdpServerCreateEx(const char *pszAddress, uint32_t uPort, PPRTUDPSERVER ppServer) RT_NOEXCEPT
{
    if (uPort == 0 || !RT_VALID_PTR(ppServer))
        return VERR_INVALID_PARAMETER;
    RTSOCKET hSocket;
    int rc = rtNetServerOpenSocket(pszAddress, uPort, SOCK_DGRAM, IPPROTO_UDP, false, &hSocket);
    if (RT_FAILURE(rc))
        return rc;

    RTUDPSERVER *pServer = (RTUDPSERVER *)RTMemPoolAlloc(RTMEMPOOL_DEFAULT, sizeof(*pServer));
    if (!pServer)
    {
        RTSocketClose(hSocket);
        return VERR_NO_MEMORY;
    }
    std::memset(pServer, 0, sizeof(*pServer));
    pServer->Core.enmState      = RTNETSERVERSTATE_CREATED;
    pServer->Core.hServerThread = NIL_RTTHREAD;
    pServer->hSocket            = hSocket;
    __atomic_store_n(&pServer->Core.u32Magic, RTUDPSERVER_MAGIC, __ATOMIC_RELEASE);
    *ppServer = pServer;
    return VINF_SUCCESS;
}

RTDECL(int) RTUdpServerCreate(const char *pszAddress, unsigned uPort, RTTHREADTYPE enmType, const char *pszThrdName,
                              PFNRTUDPSERVE pfnServe, void *pvUser, PPRTUDPSERVER ppServer) RT_NOEXCEPT
{
    return rtNetServerCreateThreaded<RTUDPSERVER, RTUdpServerCreateEx, RTUdpServerDestroy, rtUdpServerServe, rtUdpServerStopServing>(pszAddress, uPort, enmType, pszThrdName,
                                                                  pfnServe, pvUser, ppServer);
}

RTDECL(int) RTUdpServerListen(PRTUDPSERVER pServer, PFNRTUDPSERVE pfnServe, void *pvUser) RT_NOEXCEPT
{
    return rtNetServerListen<RTUDPSERVER, rtUdpServerServe>(pServer, RTUDPSERVER_MAGIC, pfnServe, pvUser);
}

RTDECL(int) RTUdpServerShutdown(PRTUDPSERVER pServer) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtUdpCore(pServer), RTUDPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    int rc;
    if (rtNetServerShutdownBegin(&pServer->Core, VERR_UDP_SERVER_DESTROYED, &rc))
    {
        RTSOCKET const hSocket = rtUdpTakeSocket(pServer);
        if (hSocket != NIL_RTSOCKET)
            RTSocketClose(hSocket);
        rtNetServerShutdownEnd(&pServer->Core);
    }
    rtNetServerRelease(&pServer->Core);
    return rc;
}

RTDECL(int) RTUdpServerDestroy(PRTUDPSERVER pServer) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtUdpCore(pServer), RTUDPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    if (!rtNetServerDestroyBegin(&pServer->Core, RTUDPSERVER_MAGIC_DEAD))
    {
        rtNetServerRelease(&pServer->Core);
        return VERR_INTERNAL_ERROR;
    }
    RTSOCKET const hSocket = rtUdpTakeSocket(pServer);
    if (hSocket != NIL_RTSOCKET)
        RTSocketClose(hSocket);
    rtNetServerRelease(&pServer->Core);     /* this call's */
    rtNetServerRelease(&pServer->Core);     /* the creator's */
    return VINF_SUCCESS;
}


/*
 * Datagrams and client sockets.
 */

RTDECL(int) RTUdpRead(RTSOCKET hSocket, void *pvBuffer, size_t cbBuffer, size_t *pcbRead, PRTNETADDR pSrcAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcbRead))
        return VERR_INVALID_POINTER;
    return RTSocketReadFrom(hSocket, pvBuffer, cbBuffer, pcbRead, pSrcAddr);
}

RTDECL(int) RTUdpWrite(PRTUDPSERVER pServer, const void *pvBuffer, size_t cbBuffer, PCRTNETADDR pDstAddr) RT_NOEXCEPT
{
    if (!rtNetServerRetain(rtUdpCore(pServer), RTUDPSERVER_MAGIC))
        return VERR_INVALID_HANDLE;
    int rc;
    RTSOCKET const hSocket = rtUdpServerBorrowSocket(pServer);
    if (hSocket == NIL_RTSOCKET)
        rc = VERR_INVALID_HANDLE;
    else
    {
        uint32_t const enmState = rtNetServerGetState(&pServer->Core);
        if (enmState >= RTNETSERVERSTATE_CREATED && enmState <= RTNETSERVERSTATE_STOPPING)
            rc = RTSocketWriteTo(hSocket, pvBuffer, cbBuffer, pDstAddr);
        else
            rc = VERR_INVALID_STATE;
        RTSocketRelease(hSocket);
    }
    rtNetServerRelease(&pServer->Core);
    return rc;
}

RTDECL(int) RTUdpCreateClientSocket(const char *pszAddress, uint32_t uPort, PRTNETADDR pLocalAddr, PRTSOCKET pSock) RT_NOEXCEPT
{
    if (uPort == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszAddress) || !RT_VALID_PTR(pSock) || (pLocalAddr && !RT_VALID_PTR(pLocalAddr)))
        return VERR_INVALID_POINTER;
    RTNETADDR Addr;
    int rc = RTSocketParseInetAddress(pszAddress, uPort, &Addr);
    if (RT_FAILURE(rc))
        return rc;
    RTSOCKET hSocket;
    rc = rtSocketOpen(&hSocket, AF_INET, SOCK_DGRAM, 0);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTSocketSetInheritance(hSocket, false);
    if (RT_SUCCESS(rc) && pLocalAddr)
        rc = rtSocketBindAddress(hSocket, pLocalAddr);
    if (RT_SUCCESS(rc))
        rc = rtSocketConnectTo(hSocket, &Addr, RTSOCKET_CONNECT_DEFAULT_WAIT);
    if (RT_FAILURE(rc))
    {
        RTSocketClose(hSocket);
        return rc;
    }
    *pSock = hSocket;
    return VINF_SUCCESS;
}
