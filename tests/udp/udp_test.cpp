/*
 * Tests of the UDP layer on 127.0.0.1, on ports the test picks (it binds
 * port 0 first): echo servers on their own thread and on the caller's, stop
 * from the callback, shutdown from another thread while waiting, shutdown of
 * a server never started, writes after destroy, and client sockets with and
 * without a local address.
 */
#include <gtest/gtest.h>

#include <nelk/udp.h>
#include <nelk/err.h>
#include <nelk/mempool.h>

#include <platform/faultinject.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tcp/netport-testutil.h"

namespace {


struct EchoCtx
{
    std::atomic<PRTUDPSERVER> pServer{ nullptr };
    std::atomic<int>          cServed{ 0 };
};

/** Reads one datagram and sends it back; "stop" stops the server. */
DECLCALLBACK(int) echoServe(RTSOCKET hSocket, void *pvUser)
{
    EchoCtx *pCtx = (EchoCtx *)pvUser;
    char abBuf[512];
    size_t cbRead = 0;
    RTNETADDR From;
    int rc = RTUdpRead(hSocket, abBuf, sizeof(abBuf), &cbRead, &From);
    if (RT_FAILURE(rc))
        return rc;
    pCtx->cServed++;
    while (!pCtx->pServer.load())
        std::this_thread::yield();
    rc = RTUdpWrite(pCtx->pServer.load(), abBuf, cbRead, &From);
    EXPECT_EQ(rc, VINF_SUCCESS);
    if (cbRead == 4 && std::memcmp(abBuf, "stop", 4) == 0)
        return VERR_UDP_SERVER_STOP;
    return VINF_SUCCESS;
}

/** Sends a datagram through a connected client socket and waits for the echo. */
void echoRoundTrip(RTSOCKET hClient, const char *pszMsg)
{
    size_t const cch = std::strlen(pszMsg);
    EXPECT_EQ(RTSocketWrite(hClient, pszMsg, cch), VINF_SUCCESS);
    EXPECT_EQ(RTSocketSelectOne(hClient, 5000), VINF_SUCCESS);
    char abBuf[512] = { 0 };
    size_t cbRead = 0;
    EXPECT_EQ(RTUdpRead(hClient, abBuf, sizeof(abBuf) - 1, &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbRead, cch);
    EXPECT_STREQ(abBuf, pszMsg);
}

TEST(Udp, EchoOnTheServersThread)
{
    uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
    EchoCtx Ctx;
    PRTUDPSERVER pServer;
    ASSERT_EQ(RTUdpServerCreate("127.0.0.1", uPort, RTTHREADTYPE_DEFAULT, "UdpEcho", echoServe, &Ctx, &pServer),
              VINF_SUCCESS);
    Ctx.pServer = pServer;
    RTSOCKET hClient;
    ASSERT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, nullptr, &hClient), VINF_SUCCESS);
    echoRoundTrip(hClient, "one");
    echoRoundTrip(hClient, "two datagrams");
    EXPECT_EQ(Ctx.cServed.load(), 2);
    /* A server thread is waiting already: listening as well is refused. */
    EXPECT_EQ(RTUdpServerListen(pServer, echoServe, &Ctx), VERR_INVALID_STATE);

    /* Shutdown closes the socket; the thread notices within a second. */
    EXPECT_EQ(RTUdpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTUdpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);
    RTSocketClose(hClient);
}

TEST(Udp, EchoOnTheCallersThreadAndStop)
{
    uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
    EchoCtx Ctx;
    PRTUDPSERVER pServer;
    ASSERT_EQ(RTUdpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    Ctx.pServer = pServer;
    EXPECT_EQ(RTUdpServerShutdown(pServer), VERR_INVALID_STATE);     /* never started */
    std::atomic<int> rcListen(VINF_SUCCESS);
    std::thread Listener([&] { rcListen = RTUdpServerListen(pServer, echoServe, &Ctx); });
    RTSOCKET hClient;
    ASSERT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, nullptr, &hClient), VINF_SUCCESS);
    echoRoundTrip(hClient, "hello");
    echoRoundTrip(hClient, "stop");
    Listener.join();
    EXPECT_EQ(rcListen.load(), VERR_UDP_SERVER_STOP);
    EXPECT_EQ(RTUdpServerShutdown(pServer), VINF_SUCCESS);  /* stopped already */

    /* After destroy, writes are refused (the test keeps the record alive to look). */
    EXPECT_NE(RTMemPoolRetain(pServer), UINT32_MAX);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTUdpWrite(pServer, "x", 1, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VERR_INVALID_HANDLE);
    RTMemPoolRelease(RTMEMPOOL_DEFAULT, pServer);
    RTSocketClose(hClient);
}

TEST(Udp, ShutdownWhileWaiting)
{
    uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
    EchoCtx Ctx;
    PRTUDPSERVER pServer;
    ASSERT_EQ(RTUdpServerCreateEx(nullptr, uPort, &pServer), VINF_SUCCESS);
    Ctx.pServer = pServer;
    std::atomic<int> rcListen(VINF_SUCCESS);
    std::thread Listener([&] { rcListen = RTUdpServerListen(pServer, echoServe, &Ctx); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(RTUdpServerShutdown(pServer), VINF_SUCCESS);
    Listener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(3));
    EXPECT_EQ(rcListen.load(), VERR_UDP_SERVER_SHUTDOWN);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Udp, SetupFailureClosesTheSocket)
{
    /* Each set-up step of a server socket that fails fails the creation with its status. */
    struct Fault { const char *pszFunction; DWORD dwError; int rc; };
    static const Fault s_aFaults[] =
    {
        { "setsockopt",           WSAENOBUFS,          VERR_NET_NO_BUFFER_SPACE },  /* SO_REUSEADDR */
        { "SetHandleInformation", ERROR_ACCESS_DENIED, VERR_ACCESS_DENIED },        /* not inheritable */
    };
    for (const Fault &F : s_aFaults)
    {
        uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
        PRTUDPSERVER pServer = nullptr;
        platFaultInject(F.pszFunction, F.dwError, 1);
        EXPECT_EQ(RTUdpServerCreateEx("127.0.0.1", uPort, &pServer), F.rc) << F.pszFunction;
        platFaultReset();
        ASSERT_EQ(RTUdpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS) << F.pszFunction;
        EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);

        /* The same for a client socket. */
        if (!std::strcmp(F.pszFunction, "SetHandleInformation"))
        {
            RTSOCKET hClient = NIL_RTSOCKET;
            platFaultInject(F.pszFunction, F.dwError, 1);
            EXPECT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, nullptr, &hClient), F.rc);
            platFaultReset();
            EXPECT_EQ(hClient, NIL_RTSOCKET);
        }
    }
}

TEST(Udp, ClientSockets)
{
    uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
    uint32_t const uLocalPort = netTestFreePort(SOCK_DGRAM);
    PRTUDPSERVER pServer;
    ASSERT_EQ(RTUdpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);

    /* With a local address: bound there before connecting. */
    RTNETADDR Local;
    ASSERT_EQ(RTSocketParseInetAddress("127.0.0.1", uLocalPort, &Local), VINF_SUCCESS);
    RTSOCKET hClient;
    ASSERT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, &Local, &hClient), VINF_SUCCESS);
    RTNETADDR Addr;
    EXPECT_EQ(RTSocketGetLocalAddress(hClient, &Addr), VINF_SUCCESS);
    EXPECT_EQ(Addr.uPort, uLocalPort);
    EXPECT_EQ(RTSocketGetPeerAddress(hClient, &Addr), VINF_SUCCESS);
    EXPECT_EQ(Addr.uPort, uPort);
    RTSocketClose(hClient);
    /* Without one the system picks the local port. */
    ASSERT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, nullptr, &hClient), VINF_SUCCESS);
    EXPECT_EQ(RTSocketGetLocalAddress(hClient, &Addr), VINF_SUCCESS);
    EXPECT_NE(Addr.uPort, 0u);
    /* The server's own socket writes to an explicit destination. */
    EXPECT_EQ(RTUdpWrite(pServer, "to client", 9, &Addr), VINF_SUCCESS);
    char abBuf[32] = { 0 };
    size_t cbRead = 0;
    EXPECT_EQ(RTUdpRead(hClient, abBuf, sizeof(abBuf), &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 9u);
    EXPECT_EQ(RTUdpRead(hClient, abBuf, sizeof(abBuf), nullptr, nullptr), VERR_INVALID_POINTER);
    RTSocketClose(hClient);

    EXPECT_EQ(RTUdpCreateClientSocket("127.0.0.1", 0, nullptr, &hClient), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUdpCreateClientSocket(nullptr, uPort, nullptr, &hClient), VERR_INVALID_POINTER);
    EXPECT_EQ(RTUdpServerCreateEx("127.0.0.1", 0, &pServer), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Udp, DatagramLargerThanTheBuffer)
{
    /* The buffer gets the first bytes, the read fails with the message-size
       status, and the rest of that datagram is gone: the next read sees the
       next datagram whole. */
    uint32_t const uPort = netTestFreePort(SOCK_DGRAM);
    PRTUDPSERVER pServer;
    ASSERT_EQ(RTUdpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    RTSOCKET hClient;
    ASSERT_EQ(RTUdpCreateClientSocket("127.0.0.1", uPort, nullptr, &hClient), VINF_SUCCESS);
    RTNETADDR Addr;
    ASSERT_EQ(RTSocketGetLocalAddress(hClient, &Addr), VINF_SUCCESS);
    EXPECT_EQ(RTUdpWrite(pServer, "0123456789abcdef", 16, &Addr), VINF_SUCCESS);
    EXPECT_EQ(RTUdpWrite(pServer, "next", 4, &Addr), VINF_SUCCESS);
    char abBuf[16] = { 0 };
    size_t cbRead = 77;
    EXPECT_EQ(RTUdpRead(hClient, abBuf, 10, &cbRead, nullptr), VERR_NET_MSG_SIZE);
    EXPECT_EQ(std::string(abBuf, 10), "0123456789");
    EXPECT_EQ(cbRead, 77u);
    RTNETADDR From;
    EXPECT_EQ(RTUdpRead(hClient, abBuf, sizeof(abBuf), &cbRead, &From), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 4u);
    EXPECT_EQ(std::string(abBuf, 4), "next");
    EXPECT_EQ(From.uPort, uPort);
    /* A datagram that fills the buffer exactly is no truncation. */
    EXPECT_EQ(RTUdpWrite(pServer, "exact", 5, &Addr), VINF_SUCCESS);
    EXPECT_EQ(RTUdpRead(hClient, abBuf, 5, &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 5u);
    RTSocketClose(hClient);
    EXPECT_EQ(RTUdpServerDestroy(pServer), VINF_SUCCESS);
}

} /* anonymous namespace */
