/*
 * Tests of the TCP layer on 127.0.0.1, on ports the test picks (it binds
 * port 0 first): servers on their own thread and on the caller's, the state
 * machine (stop from the callback, shutdown and destroy from another thread
 * while accepting, listen on a threaded server, disconnect with no client, a
 * second server on a taken port), single accepts, connects (refused,
 * cancelled before they start, timing out and cancelled while they wait on
 * a listener whose queue is full), the graceful close that drains the peer,
 * and end of stream with and without a count.
 */
#include <gtest/gtest.h>

#include <nelk/tcp.h>
#include <nelk/err.h>
#include <nelk/time.h>

#include <platform/faultinject.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tcp/netport-testutil.h"

namespace {


/** Echoes everything until the peer stops sending. */
DECLCALLBACK(int) echoServe(RTSOCKET hSocket, void *pvUser)
{
    std::atomic<int> *pcServed = (std::atomic<int> *)pvUser;
    (*pcServed)++;
    char abBuf[4096];
    for (;;)
    {
        size_t cbRead = 0;
        int rc = RTTcpRead(hSocket, abBuf, sizeof(abBuf), &cbRead);
        if (RT_FAILURE(rc) || cbRead == 0)
            return VINF_SUCCESS;
        rc = RTTcpWrite(hSocket, abBuf, cbRead);
        if (RT_FAILURE(rc))
            return VINF_SUCCESS;
    }
}

DECLCALLBACK(int) stopServe(RTSOCKET hSocket, void *pvUser)
{
    (void)pvUser;
    RTTcpWrite(hSocket, "bye", 3);
    return VERR_TCP_SERVER_STOP;
}

/** Connects, sends, reads the echo, closes. */
void echoRoundTrip(uint32_t uPort, const char *pszMsg)
{
    RTSOCKET hSocket;
    ASSERT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hSocket), VINF_SUCCESS);
    size_t const cch = std::strlen(pszMsg);
    EXPECT_EQ(RTTcpWrite(hSocket, pszMsg, cch), VINF_SUCCESS);
    char abBuf[256] = { 0 };
    EXPECT_EQ(RTTcpRead(hSocket, abBuf, cch, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(abBuf, pszMsg);
    EXPECT_EQ(RTTcpClientClose(hSocket), VINF_SUCCESS);
}

TEST(Tcp, ThreadedServerEchoes)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    std::atomic<int> cServed(0);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreate("127.0.0.1", uPort, RTTHREADTYPE_DEFAULT, "TcpEcho", echoServe, &cServed, &pServer),
              VINF_SUCCESS);
    echoRoundTrip(uPort, "first connection");
    echoRoundTrip(uPort, "second connection");
    EXPECT_EQ(cServed.load(), 2);

    /* The server is accepting on its own thread: listening on it too is refused. */
    EXPECT_EQ(RTTcpServerListen(pServer, echoServe, &cServed), VERR_INVALID_STATE);
    /* A second server cannot take the port. */
    PRTTCPSERVER pSecond;
    EXPECT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pSecond), VERR_NET_ADDRESS_IN_USE);

    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
    RTSOCKET hSocket;
    EXPECT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hSocket), VERR_NET_CONNECTION_REFUSED);
}

TEST(Tcp, StopFromTheCallback)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDisconnectClient(pServer), VINF_TCP_SERVER_NO_CLIENT);
    std::atomic<int> rcListen(VINF_SUCCESS);
    std::thread Listener([&] { rcListen = RTTcpServerListen(pServer, stopServe, nullptr); });
    RTSOCKET hSocket;
    ASSERT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hSocket), VINF_SUCCESS);
    char abBuf[8] = { 0 };
    EXPECT_EQ(RTTcpRead(hSocket, abBuf, 3, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(abBuf, "bye");
    /* The server closes gracefully: end of stream, with and without a count. */
    size_t cbRead = 1;
    EXPECT_EQ(RTTcpRead(hSocket, abBuf, sizeof(abBuf), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTTcpRead(hSocket, abBuf, sizeof(abBuf), nullptr), VERR_NET_SHUTDOWN);
    EXPECT_EQ(RTTcpClientCloseEx(hSocket, false), VINF_SUCCESS);
    Listener.join();
    EXPECT_EQ(rcListen.load(), VERR_TCP_SERVER_STOP);
    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);    /* stopped already */
    EXPECT_EQ(RTTcpServerListen(pServer, stopServe, nullptr), VERR_INVALID_STATE);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, ShutdownAndDestroyWhileAccepting)
{
    struct Case { bool fDestroy; int rcExpected; };
    for (const Case &C : { Case{ false, VERR_TCP_SERVER_SHUTDOWN }, Case{ true, VERR_TCP_SERVER_DESTROYED } })
    {
        uint32_t const uPort = netTestFreePort(SOCK_STREAM);
        PRTTCPSERVER pServer;
        ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
        std::atomic<int> cServed(0);
        std::atomic<int> rcListen(VINF_SUCCESS);
        std::thread Listener([&] { rcListen = RTTcpServerListen(pServer, echoServe, &cServed); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));    /* in the accept by now */
        auto const tsStart = std::chrono::steady_clock::now();
        int const rcStop = C.fDestroy ? RTTcpServerDestroy(pServer) : RTTcpServerShutdown(pServer);
        EXPECT_EQ(rcStop, VINF_SUCCESS);
        Listener.join();
        EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(5));
        EXPECT_EQ(rcListen.load(), C.rcExpected) << C.fDestroy;
        if (!C.fDestroy)
        {
            EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
        }
    }

    /* The same with a server on its own thread: shutdown ends it, destroy succeeds. */
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    std::atomic<int> cServed(0);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreate("127.0.0.1", uPort, RTTHREADTYPE_DEFAULT, "TcpAcc", echoServe, &cServed, &pServer),
              VINF_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RTTcpServerShutdown(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, SingleAccepts)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreateEx(nullptr, uPort, &pServer), VINF_SUCCESS);     /* any address */
    for (int i = 0; i < 2; i++)
    {
        RTSOCKET hClient = NIL_RTSOCKET;
        std::thread Connector([&] { EXPECT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hClient), VINF_SUCCESS); });
        RTSOCKET hServed = (RTSOCKET)(uintptr_t)1;
        ASSERT_EQ(RTTcpServerListen2(pServer, &hServed), VINF_SUCCESS);
        Connector.join();
        EXPECT_EQ(RTTcpWrite(hClient, "hi", 2), VINF_SUCCESS);
        char abBuf[4] = { 0 };
        EXPECT_EQ(RTTcpRead(hServed, abBuf, 2, nullptr), VINF_SUCCESS);
        EXPECT_STREQ(abBuf, "hi");
        RTNETADDR Local, Peer;
        EXPECT_EQ(RTTcpGetLocalAddress(hClient, &Local), VINF_SUCCESS);
        EXPECT_EQ(RTTcpGetPeerAddress(hServed, &Peer), VINF_SUCCESS);
        EXPECT_EQ(Local.uPort, Peer.uPort);
        EXPECT_EQ(RTTcpSetSendCoalescing(hClient, false), VINF_SUCCESS);
        EXPECT_EQ(RTTcpFlush(hClient), VINF_SUCCESS);
        EXPECT_EQ(RTTcpClientCloseEx(hClient, false), VINF_SUCCESS);
        EXPECT_EQ(RTTcpServerDisconnectClient2(hServed), VINF_SUCCESS);
    }
    /* The server record holds no reference to handed-out clients. */
    EXPECT_EQ(RTTcpServerDisconnectClient(pServer), VINF_TCP_SERVER_NO_CLIENT);
    RTSOCKET hSocket;
    EXPECT_EQ(RTTcpServerListen2(pServer, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTcpServerListen2(nullptr, &hSocket), VERR_INVALID_HANDLE);
    EXPECT_EQ(hSocket, NIL_RTSOCKET);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, GracefulCloseDrainsThePeer)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    RTSOCKET hClient = NIL_RTSOCKET;
    std::thread Connector([&] { EXPECT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hClient), VINF_SUCCESS); });
    RTSOCKET hServed;
    ASSERT_EQ(RTTcpServerListen2(pServer, &hServed), VINF_SUCCESS);
    Connector.join();

    /* The server closes gracefully while the client still sends: the client
       sees the end of stream, and the close returns once the client is done. */
    std::atomic<bool> fClosed(false);
    std::thread Closer([&] { EXPECT_EQ(RTTcpServerDisconnectClient2(hServed), VINF_SUCCESS); fClosed = true; });
    char abBuf[64];
    size_t cbRead = 1;
    EXPECT_EQ(RTTcpRead(hClient, abBuf, sizeof(abBuf), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    std::vector<char> vbData(200000, 'd');
    EXPECT_EQ(RTTcpWrite(hClient, vbData.data(), vbData.size()), VINF_SUCCESS);   /* drained, not refused */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fClosed.load());
    EXPECT_EQ(RTTcpClientCloseEx(hClient, false), VINF_SUCCESS);
    Closer.join();
    EXPECT_TRUE(fClosed.load());
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, DrainEndsAfterOneGiB)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    RTSOCKET hClient = NIL_RTSOCKET;
    std::thread Connector([&] { EXPECT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hClient), VINF_SUCCESS); });
    RTSOCKET hServed;
    ASSERT_EQ(RTTcpServerListen2(pServer, &hServed), VINF_SUCCESS);
    Connector.join();

    /* A peer that never stops sending: the drain ends after 1 GiB (or 30 seconds on a slow machine). */
    std::atomic<uint64_t> cbSent(0);
    std::thread Sender([&] {
        std::vector<char> vb(256 * 1024, 's');
        while (RT_SUCCESS(RTTcpWrite(hClient, vb.data(), vb.size())))
            cbSent += vb.size();
    });
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTTcpServerDisconnectClient2(hServed), VINF_SUCCESS);
    uint64_t const cMsDrain = RTTimeMilliTS() - msStart;
    Sender.join();      /* its writes fail once the server closed */
    EXPECT_LT(cMsDrain, 40000u);
    EXPECT_TRUE(cbSent.load() >= UINT64_C(0x40000000) || cMsDrain >= 30000) << cbSent.load() << " bytes in " << cMsDrain << " ms";
    EXPECT_EQ(RTTcpClientCloseEx(hClient, false), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, SetupFailureClosesTheSocket)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    PRTTCPSERVER pServer;
    platFaultInject("setsockopt", WSAENOBUFS, 1);   /* the SO_REUSEADDR step */
    EXPECT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VERR_NET_NO_BUFFER_SPACE);
    platFaultReset();
    /* The port is free again. */
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);

    /* Failing to make the socket non-inheritable fails the creation too. */
    platFaultInject("SetHandleInformation", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VERR_ACCESS_DENIED);
    platFaultReset();
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
}

TEST(Tcp, Connects)
{
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    RTSOCKET hSocket = NIL_RTSOCKET;
    EXPECT_EQ(RTTcpClientConnect("127.0.0.1", uPort, &hSocket), VERR_NET_CONNECTION_REFUSED);
    EXPECT_EQ(RTTcpClientConnectEx("127.0.0.1", uPort, &hSocket, 5000, nullptr), VERR_NET_CONNECTION_REFUSED);
    EXPECT_EQ(RTTcpClientConnect("127.0.0.1", 0, &hSocket), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTcpClientConnect(nullptr, uPort, &hSocket), VERR_INVALID_POINTER);

    /* Cancelled before it starts: the connect fails and leaves the cookie null. */
    PRTTCPCLIENTCONNECTCANCEL volatile pCookie = nullptr;
    EXPECT_EQ(RTTcpClientCancelConnect(&pCookie), VINF_SUCCESS);
    EXPECT_EQ(RTTcpClientCancelConnect(&pCookie), VINF_SUCCESS);     /* the marker is never closed */
    EXPECT_EQ(RTTcpClientConnectEx("127.0.0.1", uPort, &hSocket, 5000, &pCookie), VERR_CANCELLED);
    EXPECT_EQ(pCookie, nullptr);
    EXPECT_EQ(RTTcpClientCancelConnect(nullptr), VERR_INVALID_POINTER);

    /* With an idle cookie a connect works and leaves it null. */
    PRTTCPSERVER pServer;
    ASSERT_EQ(RTTcpServerCreateEx("127.0.0.1", uPort, &pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpClientConnectEx("127.0.0.1", uPort, &hSocket, 5000, &pCookie), VINF_SUCCESS);
    EXPECT_EQ(pCookie, nullptr);
    EXPECT_EQ(RTTcpClientCloseEx(hSocket, false), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(pServer), VINF_SUCCESS);
    EXPECT_EQ(RTTcpServerDestroy(nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTcpServerCreateEx("127.0.0.1", 0, &pServer), VERR_INVALID_PARAMETER);
}

} /* anonymous namespace */

namespace {

TEST(Tcp, ConnectTimesOutAndIsCancelledWhileItWaits)
{
    /* A listener that never accepts and whose queue is full: further connects get no answer. */
    uint32_t const uPort = netTestFreePort(SOCK_STREAM);
    SOCKET hListen = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sin_family      = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Addr.sin_port        = htons((u_short)uPort);
    ASSERT_EQ(bind(hListen, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
    ASSERT_EQ(listen(hListen, 0), 0);
    std::vector<RTSOCKET> vhQueued;
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < 16 && rc == VINF_SUCCESS; i++)
    {
        RTSOCKET hSocket = NIL_RTSOCKET;
        rc = RTTcpClientConnectEx("127.0.0.1", uPort, &hSocket, 300, nullptr);
        if (rc == VINF_SUCCESS)
            vhQueued.push_back(hSocket);
    }
    EXPECT_EQ(rc, VERR_TIMEOUT);

    /* A cancel from another thread once the connect has put its socket in the cookie ends it,
       with a time-out and with the plain blocking connect. */
    for (RTMSINTERVAL cMillies : { RT_INDEFINITE_WAIT, UINT32_C(0xfffffffe) })
    {
        PRTTCPCLIENTCONNECTCANCEL volatile pCookie = nullptr;
        std::atomic<int> rcCancel{VERR_INTERNAL_ERROR};
        std::thread Canceller([&] {
            while (__atomic_load_n(&pCookie, __ATOMIC_ACQUIRE) == nullptr)
                RTThreadSleep(1);
            rcCancel = RTTcpClientCancelConnect(&pCookie);
        });
        RTSOCKET hSocket = NIL_RTSOCKET;
        EXPECT_EQ(RTTcpClientConnectEx("127.0.0.1", uPort, &hSocket, cMillies, &pCookie), VERR_CANCELLED) << cMillies;
        Canceller.join();
        EXPECT_EQ(rcCancel.load(), VINF_SUCCESS);
        EXPECT_EQ(pCookie, nullptr);
        EXPECT_EQ(hSocket, NIL_RTSOCKET);
    }
    for (RTSOCKET hSocket : vhQueued)
        EXPECT_EQ(RTTcpClientCloseEx(hSocket, false), VINF_SUCCESS);
    closesocket(hListen);
}

} /* anonymous namespace */
