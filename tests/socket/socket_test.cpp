/*
 * Tests of the socket layer on real TCP and UDP peers on 127.0.0.1 (ports the
 * system picks): address parsing, handle life (retain, release, close with a
 * second reference, wrapping, the last two references released at once),
 * blocking reads with and without a count, end
 * of stream, non-blocking transfers, concurrent use refused, a read woken by
 * a close in another thread, gather writes from the cursor, select,
 * shutdown, address queries, datagrams, connects with a time-out, and the
 * poll-set hooks.
 */
#include <gtest/gtest.h>

#include <nelk/socket.h>
#include <nelk/err.h>
#include <nelk/mempool.h>
#include "internal/socket.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <winsock2.h>

namespace {

/** 127.0.0.1 with a port. */
RTNETADDR loopback(uint32_t uPort)
{
    RTNETADDR Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.enmType = RTNETADDRTYPE_IPV4;
    Addr.uAddr.IPv4.au8[0] = 127;
    Addr.uAddr.IPv4.au8[3] = 1;
    Addr.uPort = uPort;
    return Addr;
}

/** A listening TCP socket on 127.0.0.1 with a port the system picks. */
RTSOCKET listener(uint32_t *puPort)
{
    RTSOCKET hListen = NIL_RTSOCKET;
    EXPECT_EQ(rtSocketOpen(&hListen, AF_INET, SOCK_STREAM, IPPROTO_TCP), VINF_SUCCESS);
    RTNETADDR Addr = loopback(0);
    EXPECT_EQ(rtSocketBindAddress(hListen, &Addr), VINF_SUCCESS);
    EXPECT_EQ(rtSocketStartListening(hListen, 10), VINF_SUCCESS);
    EXPECT_EQ(RTSocketGetLocalAddress(hListen, &Addr), VINF_SUCCESS);
    *puPort = Addr.uPort;
    return hListen;
}

/** A connected TCP pair. */
struct TcpPair
{
    RTSOCKET hClient = NIL_RTSOCKET;
    RTSOCKET hServer = NIL_RTSOCKET;
    TcpPair()
    {
        uint32_t uPort;
        RTSOCKET hListen = listener(&uPort);
        EXPECT_EQ(rtSocketOpen(&hClient, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
        RTNETADDR Addr = loopback(uPort);
        EXPECT_EQ(rtSocketConnectTo(hClient, &Addr, RTSOCKET_CONNECT_DEFAULT_WAIT), VINF_SUCCESS);
        uint8_t abAddr[16];
        size_t  cbAddr = sizeof(abAddr);
        EXPECT_EQ(rtSocketAcceptClient(hListen, &hServer, abAddr, &cbAddr), VINF_SUCCESS);
        EXPECT_EQ(cbAddr, 16u);
        EXPECT_EQ(RTSocketClose(hListen), VINF_SUCCESS);
    }
    ~TcpPair()
    {
        RTSocketClose(hClient);
        RTSocketClose(hServer);
    }
};

TEST(Socket, ParseInetAddress)
{
    struct Case { const char *psz; uint8_t ab[4]; };
    const Case aCases[] =
    {
        { "10.0.0.1",       { 10, 0, 0, 1 } },
        { "010.0.0.1",      { 8, 0, 0, 1 } },      /* numbers in any base */
        { "0x7f.0.0.1",     { 127, 0, 0, 1 } },
        { "",               { 0, 0, 0, 0 } },
        { "localhost",      { 127, 0, 0, 1 } },
    };
    for (const Case &C : aCases)
    {
        RTNETADDR Addr;
        std::memset(&Addr, 0xcc, sizeof(Addr));
        ASSERT_EQ(RTSocketParseInetAddress(C.psz, 8080, &Addr), VINF_SUCCESS) << C.psz;
        EXPECT_EQ(Addr.enmType, RTNETADDRTYPE_IPV4) << C.psz;
        EXPECT_EQ(Addr.uPort, 8080u) << C.psz;
        EXPECT_EQ(std::memcmp(Addr.uAddr.IPv4.au8, C.ab, 4), 0) << C.psz;
        EXPECT_EQ(Addr.uAddr.abAddr[4], 0) << C.psz;    /* the whole record was zeroed */
    }
    RTNETADDR Addr;
    EXPECT_EQ(RTSocketParseInetAddress(nullptr, 80, &Addr), VINF_SUCCESS);
    EXPECT_EQ(Addr.uAddr.IPv4.u, 0u);
    EXPECT_EQ(Addr.uPort, 80u);
    EXPECT_EQ(RTSocketParseInetAddress("1.2.3.4", 0, &Addr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketParseInetAddress((const char *)(uintptr_t)16, 80, &Addr), VERR_INVALID_POINTER);

    char szBuf[64];
    size_t cbBuf = sizeof(szBuf);
    RTNETADDRTYPE enmType;
    EXPECT_EQ(RTSocketQueryAddressStr("localhost", szBuf, &cbBuf, &enmType), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTSocketQueryAddressStr(nullptr, szBuf, &cbBuf, &enmType), VERR_INVALID_POINTER);
}

TEST(Socket, HandleLife)
{
    EXPECT_EQ(RTSocketRelease(NIL_RTSOCKET), 0u);
    EXPECT_EQ(RTSocketClose(NIL_RTSOCKET), VINF_SUCCESS);
    RTSOCKET hBad = (RTSOCKET)(uintptr_t)0x10;
    EXPECT_EQ(RTSocketRelease(hBad), UINT32_MAX);
    EXPECT_EQ(RTSocketRetain(hBad), UINT32_MAX);
    EXPECT_EQ(RTSocketToNative(hBad), -1);
    EXPECT_EQ(RTSocketClose(hBad), VERR_INVALID_HANDLE);
    RTSOCKET hSocket;
    EXPECT_EQ(RTSocketFromNative(&hSocket, -1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketFromNative(nullptr, 4), VERR_INVALID_POINTER);

    /* Wrapping a native socket does not duplicate it. */
    SOCKET hNative = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(RTSocketFromNative(&hSocket, (intptr_t)hNative), VINF_SUCCESS);
    EXPECT_EQ(RTSocketToNative(hSocket), (intptr_t)hNative);

    /* A close with a second reference closes the native socket; the handle stays valid until the release. */
    EXPECT_EQ(RTSocketRetain(hSocket), 2u);
    EXPECT_EQ(RTSocketClose(hSocket), VINF_SUCCESS);
    EXPECT_EQ(RTSocketToNative(hSocket), -1);
    EXPECT_EQ(GetFileType((HANDLE)hNative), (DWORD)FILE_TYPE_UNKNOWN);   /* the native socket is gone */
    EXPECT_EQ(RTSocketRetain(hSocket), 2u);
    EXPECT_EQ(RTSocketRelease(hSocket), 1u);
    EXPECT_EQ(RTSocketRelease(hSocket), 0u);

    /* The last release closes the native socket too. */
    ASSERT_EQ(rtSocketOpen(&hSocket, AF_INET, SOCK_DGRAM, 0), VINF_SUCCESS);
    intptr_t const uNative = RTSocketToNative(hSocket);
    EXPECT_EQ(GetFileType((HANDLE)uNative), (DWORD)FILE_TYPE_PIPE);
    EXPECT_EQ(RTSocketSetInheritance(hSocket, false), VINF_SUCCESS);
    EXPECT_EQ(RTSocketRelease(hSocket), 0u);
    EXPECT_EQ(GetFileType((HANDLE)uNative), (DWORD)FILE_TYPE_UNKNOWN);
}

TEST(Socket, LastReferencesReleasedAtOnceCloseTheNativeSocket)
{
    /* Two holders drop the last two references at the same moment: one of them holds the last
       and must close the native socket, not both see the other's reference and leave it open. */
    std::atomic<unsigned> iRound{0}, cReady{0}, cDone{0};
    std::atomic<bool>     fQuit{false};
    RTSOCKET              hShared = NIL_RTSOCKET;
    std::atomic<uint32_t> acRefs[2];
    auto fnReleaser = [&](unsigned iThread) {
        unsigned iSeen = 0;
        for (;;)
        {
            while (iRound.load() == iSeen && !fQuit.load())
                std::this_thread::yield();
            if (fQuit.load())
                return;
            iSeen = iRound.load();
            /* Meet the other thread, then release together. */
            unsigned const cTarget = iSeen * 2;
            cReady++;
            while (cReady.load() < cTarget)
            { /* spin */ }
            acRefs[iThread] = RTSocketRelease(hShared);
            cDone++;
        }
    };
    std::thread Releaser0(fnReleaser, 0u), Releaser1(fnReleaser, 1u);

    unsigned cLeftOpen = 0;
    auto const Start = std::chrono::steady_clock::now();
    for (unsigned i = 1; cLeftOpen == 0 && std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(1500); i++)
    {
        ASSERT_EQ(rtSocketOpen(&hShared, AF_INET, SOCK_DGRAM, 0), VINF_SUCCESS);
        intptr_t const uNative = RTSocketToNative(hShared);
        EXPECT_EQ(RTSocketRetain(hShared), 2u);
        iRound = i;
        while (cDone.load() < i * 2)
            std::this_thread::yield();
        EXPECT_EQ(acRefs[0].load() + acRefs[1].load(), 1u);
        if (GetFileType((HANDLE)uNative) != (DWORD)FILE_TYPE_UNKNOWN)
        {
            cLeftOpen++;
            closesocket((SOCKET)uNative);
        }
    }
    fQuit = true;
    Releaser0.join();
    Releaser1.join();
    EXPECT_EQ(cLeftOpen, 0u) << "the native socket stayed open after the last reference went";
}

TEST(Socket, ReadWriteAndEndOfStream)
{
    TcpPair Pair;
    std::vector<uint8_t> vbOut(300 * 1024);
    for (size_t i = 0; i < vbOut.size(); i++)
        vbOut[i] = (uint8_t)(i * 31 + 7);
    std::thread Writer([&] { EXPECT_EQ(RTSocketWrite(Pair.hClient, vbOut.data(), vbOut.size()), VINF_SUCCESS); });
    std::vector<uint8_t> vbIn(vbOut.size());
    EXPECT_EQ(RTSocketRead(Pair.hServer, vbIn.data(), vbIn.size(), nullptr), VINF_SUCCESS);
    Writer.join();
    EXPECT_EQ(vbIn, vbOut);

    /* With a count: one receive. */
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "hello", 5), VINF_SUCCESS);
    char abBuf[64];
    size_t cbRead = 0;
    EXPECT_EQ(RTSocketSelectOne(Pair.hServer, 5000), VINF_SUCCESS);
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, sizeof(abBuf), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 5u);

    /* Nothing there: the non-blocking read says so. */
    EXPECT_EQ(RTSocketReadNB(Pair.hServer, abBuf, sizeof(abBuf), &cbRead), VINF_TRY_AGAIN);
    EXPECT_EQ(cbRead, 0u);
    size_t cbWritten = 0;
    EXPECT_EQ(RTSocketWriteNB(Pair.hClient, "abc", 3, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 3u);
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 3, nullptr), VINF_SUCCESS);

    /* The peer stops sending after half: without a count VERR_NET_SHUTDOWN, then 0 with success. */
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "12345", 5), VINF_SUCCESS);
    EXPECT_EQ(RTSocketShutdown(Pair.hClient, false, true), VINF_SUCCESS);
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 10, nullptr), VERR_NET_SHUTDOWN);
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTSocketReadNB(Pair.hServer, abBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);

    /* Sending after the own sending direction was shut down is refused as shut down (the peer
       reset nothing), in every form; the other direction still carries data. */
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "x", 1), VERR_NET_SHUTDOWN);
    cbWritten = 99;
    EXPECT_EQ(RTSocketWriteNB(Pair.hClient, "x", 1, &cbWritten), VERR_NET_SHUTDOWN);
    EXPECT_EQ(cbWritten, 0u);
    EXPECT_EQ(RTSocketSgWriteL(Pair.hClient, 1, "x", (size_t)1), VERR_NET_SHUTDOWN);
    EXPECT_EQ(RTSocketWrite(Pair.hServer, "back", 4), VINF_SUCCESS);
    EXPECT_EQ(RTSocketRead(Pair.hClient, abBuf, 4, nullptr), VINF_SUCCESS);

    EXPECT_EQ(RTSocketShutdown(Pair.hServer, false, false), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSocketRead((RTSOCKET)nullptr, abBuf, 1, nullptr), VERR_INVALID_HANDLE);
}

TEST(Socket, ConcurrentReadersAndCloseWakesReader)
{
    TcpPair Pair;
    /* One reader blocks; a second one is refused and the socket stays usable. */
    std::atomic<int> rcFirst(VERR_INTERNAL_ERROR);
    char abFirst[4];
    std::thread Reader([&] { rcFirst = RTSocketRead(Pair.hServer, abFirst, 4, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char ch;
    EXPECT_EQ(RTSocketRead(Pair.hServer, &ch, 1, nullptr), VERR_CONCURRENT_ACCESS);
    size_t cb;
    EXPECT_EQ(RTSocketReadNB(Pair.hServer, &ch, 1, &cb), VERR_CONCURRENT_ACCESS);
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "data", 4), VINF_SUCCESS);
    Reader.join();
    EXPECT_EQ(rcFirst.load(), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(abFirst, "data", 4), 0);

    /* A blocked read ends at once when another thread closes the socket. */
    EXPECT_EQ(RTSocketRetain(Pair.hServer), 2u);
    std::atomic<int> rcRead(VINF_SUCCESS);
    std::thread Blocked([&] { rcRead = RTSocketRead(Pair.hServer, &ch, 1, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(RTSocketClose(Pair.hServer), VINF_SUCCESS);
    Blocked.join();
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(2));
    EXPECT_LT(rcRead.load(), 0);
    EXPECT_EQ(RTSocketRelease(Pair.hServer), 0u);
    Pair.hServer = NIL_RTSOCKET;
}

TEST(Socket, GatherWritesStartAtTheCursor)
{
    TcpPair Pair;
    char szA[] = "0123", szB[] = "4567", szC[] = "89";
    RTSGSEG aSegs[3] = { { szA, 4 }, { szB, 4 }, { szC, 2 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 3);
    size_t cbSkip = 5;
    RTSgBufGetNextSegment(&SgBuf, &cbSkip);     /* 4 bytes: the rest of the first segment */
    cbSkip = 1;
    RTSgBufGetNextSegment(&SgBuf, &cbSkip);     /* 1 more */
    EXPECT_EQ(RTSocketSgWrite(Pair.hClient, &SgBuf), VINF_SUCCESS);
    char abBuf[16] = { 0 };
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 5, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(abBuf, "56789");

    EXPECT_EQ(RTSocketSgWriteL(Pair.hClient, 2, szA, (size_t)4, szC, (size_t)2), VINF_SUCCESS);
    std::memset(abBuf, 0, sizeof(abBuf));
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 6, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(abBuf, "012389");

    size_t cbWritten = 0;
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(RTSocketSgWriteNB(Pair.hClient, &SgBuf, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 10u);
    EXPECT_EQ(RTSocketSgWriteLNB(Pair.hClient, 1, &cbWritten, szB, (size_t)4), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 4u);
    std::memset(abBuf, 0, sizeof(abBuf));
    EXPECT_EQ(RTSocketRead(Pair.hServer, abBuf, 14, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(abBuf, "01234567894567");

    /* A large gather write from the middle of a segment arrives whole and in order. */
    std::vector<uint8_t> vb1(200000), vb2(300000);
    for (size_t i = 0; i < vb1.size(); i++) vb1[i] = (uint8_t)i;
    for (size_t i = 0; i < vb2.size(); i++) vb2[i] = (uint8_t)(i * 7);
    RTSGSEG aBig[2] = { { vb1.data(), vb1.size() }, { vb2.data(), vb2.size() } };
    RTSgBufInit(&SgBuf, aBig, 2);
    cbSkip = 1000;
    RTSgBufGetNextSegment(&SgBuf, &cbSkip);
    std::thread Writer([&] { EXPECT_EQ(RTSocketSgWrite(Pair.hClient, &SgBuf), VINF_SUCCESS); });
    std::vector<uint8_t> vbIn(vb1.size() - 1000 + vb2.size());
    EXPECT_EQ(RTSocketRead(Pair.hServer, vbIn.data(), vbIn.size(), nullptr), VINF_SUCCESS);
    Writer.join();
    EXPECT_EQ(std::memcmp(vbIn.data(), vb1.data() + 1000, vb1.size() - 1000), 0);
    EXPECT_EQ(std::memcmp(vbIn.data() + vb1.size() - 1000, vb2.data(), vb2.size()), 0);

    RTSgBufInit(&SgBuf, aSegs, 0);
    EXPECT_EQ(RTSocketSgWrite(Pair.hClient, &SgBuf), VERR_INVALID_PARAMETER);
}

TEST(Socket, SelectAndAddresses)
{
    TcpPair Pair;
    uint32_t fEvents = 0xff;
    EXPECT_EQ(RTSocketSelectOneEx(Pair.hServer, RTSOCKET_EVT_READ, &fEvents, 50), VERR_TIMEOUT);
    EXPECT_EQ(fEvents, 0u);
    EXPECT_EQ(RTSocketSelectOne(Pair.hServer, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTSocketSelectOneEx(Pair.hServer, RTSOCKET_EVT_WRITE | RTSOCKET_EVT_READ, &fEvents, 5000), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTSOCKET_EVT_WRITE);
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "x", 1), VINF_SUCCESS);
    EXPECT_EQ(RTSocketSelectOneEx(Pair.hServer, RTSOCKET_EVT_READ | RTSOCKET_EVT_ERROR, &fEvents, 5000), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTSOCKET_EVT_READ);
    EXPECT_EQ(RTSocketSelectOneEx(Pair.hServer, 8, &fEvents, 0), VERR_INVALID_PARAMETER);

    RTNETADDR Local, Peer;
    EXPECT_EQ(RTSocketGetLocalAddress(Pair.hClient, &Local), VINF_SUCCESS);
    EXPECT_EQ(RTSocketGetPeerAddress(Pair.hServer, &Peer), VINF_SUCCESS);
    EXPECT_EQ(Local.enmType, RTNETADDRTYPE_IPV4);
    EXPECT_EQ(Local.uPort, Peer.uPort);
    EXPECT_EQ(Local.uAddr.IPv4.u, Peer.uAddr.IPv4.u);
    EXPECT_EQ(Peer.uAddr.IPv4.au8[0], 127);
}

TEST(Socket, ConnectsWithTimeout)
{
    uint32_t uPort;
    RTSOCKET hListen = listener(&uPort);
    RTSOCKET hClient;
    ASSERT_EQ(rtSocketOpen(&hClient, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
    RTNETADDR Addr = loopback(uPort);
    EXPECT_EQ(rtSocketConnectTo(hClient, &Addr, 5000), VINF_SUCCESS);
    /* Back in blocking mode afterwards. */
    char ch;
    EXPECT_EQ(RTSocketWrite(hClient, "z", 1), VINF_SUCCESS);
    RTSocketClose(hClient);
    RTSocketClose(hListen);

    /* Nobody listens any more: refused. */
    ASSERT_EQ(rtSocketOpen(&hClient, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
    EXPECT_EQ(rtSocketConnectTo(hClient, &Addr, 5000), VERR_NET_CONNECTION_REFUSED);
    RTSocketClose(hClient);
    ASSERT_EQ(rtSocketOpen(&hClient, AF_INET, SOCK_STREAM, 0), VINF_SUCCESS);
    EXPECT_EQ(rtSocketConnectTo(hClient, &Addr, RTSOCKET_CONNECT_DEFAULT_WAIT), VERR_NET_CONNECTION_REFUSED);
    RTNETADDR Bad = Addr;
    Bad.enmType = RTNETADDRTYPE_IPV6;
    EXPECT_EQ(rtSocketConnectTo(hClient, &Bad, 5000), VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(rtSocketBindAddress(hClient, &Bad), VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED);
    RTSocketClose(hClient);
    (void)ch;
}

TEST(Socket, Datagrams)
{
    RTSOCKET hA, hB;
    ASSERT_EQ(rtSocketOpen(&hA, AF_INET, SOCK_DGRAM, IPPROTO_UDP), VINF_SUCCESS);
    ASSERT_EQ(rtSocketOpen(&hB, AF_INET, SOCK_DGRAM, IPPROTO_UDP), VINF_SUCCESS);
    RTNETADDR Addr = loopback(0);
    ASSERT_EQ(rtSocketBindAddress(hA, &Addr), VINF_SUCCESS);
    ASSERT_EQ(RTSocketGetLocalAddress(hA, &Addr), VINF_SUCCESS);
    EXPECT_EQ(RTSocketWriteTo(hB, "dgram", 5, &Addr), VINF_SUCCESS);
    char abBuf[32];
    size_t cbRead = 0;
    RTNETADDR From;
    EXPECT_EQ(RTSocketReadFrom(hA, abBuf, sizeof(abBuf), &cbRead, &From), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 5u);
    EXPECT_EQ(From.uAddr.IPv4.au8[0], 127);
    EXPECT_EQ(RTSocketWriteToNB(hA, "back", 4, &From), VINF_SUCCESS);
    EXPECT_EQ(RTSocketReadFrom(hB, abBuf, sizeof(abBuf), &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 4u);
    EXPECT_EQ(RTSocketReadFrom(hB, abBuf, 0, &cbRead, nullptr), VERR_INVALID_PARAMETER);
    RTSocketClose(hA);
    RTSocketClose(hB);
}

TEST(Socket, PollHooks)
{
    TcpPair Pair;
    void *pvEvent = nullptr;
    ASSERT_EQ(rtSocketPollGetWaitHandle(Pair.hServer, 1, &pvEvent), VINF_SUCCESS);
    ASSERT_NE(pvEvent, nullptr);
    RTPOLLSET hSet = (RTPOLLSET)(uintptr_t)0x123000;

    /* Nothing ready: the final entry registers and keeps the reference. */
    EXPECT_EQ(rtSocketPollArm(Pair.hServer, hSet, 1, true, false), 0u);
    char ch;
    EXPECT_EQ(RTSocketRead(Pair.hServer, &ch, 1, nullptr), VERR_CONCURRENT_ACCESS);     /* armed */
    EXPECT_EQ(rtSocketPollArm(Pair.hServer, (RTPOLLSET)(uintptr_t)0x456000, 1, true, false), UINT32_MAX);
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "p", 1), VINF_SUCCESS);
    EXPECT_EQ(WaitForSingleObject((HANDLE)pvEvent, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(rtSocketPollDisarm(Pair.hServer, 1, true, true), 1u);

    /* Ready at once: answered by the arm, which gives the socket back. */
    EXPECT_EQ(rtSocketPollArm(Pair.hServer, hSet, 1, true, false), 1u);
    EXPECT_EQ(RTSocketRead(Pair.hServer, &ch, 1, nullptr), VINF_SUCCESS);

    /* A readiness seen by a disarm that does not harvest is reported by the next arm. */
    EXPECT_EQ(rtSocketPollArm(Pair.hServer, hSet, 1, true, false), 0u);
    EXPECT_EQ(RTSocketWrite(Pair.hClient, "q", 1), VINF_SUCCESS);
    EXPECT_EQ(WaitForSingleObject((HANDLE)pvEvent, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(rtSocketPollDisarm(Pair.hServer, 1, true, false), 0u);
    EXPECT_EQ(rtSocketPollArm(Pair.hServer, hSet, 1, true, true), 1u);
    /* The socket is back in blocking mode and usable. */
    EXPECT_EQ(RTSocketRead(Pair.hServer, &ch, 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ch, 'q');
    /* The peer closing is an error event. */
    RTSocketClose(Pair.hClient);
    Pair.hClient = NIL_RTSOCKET;
    uint32_t fReady = rtSocketPollArm(Pair.hServer, hSet, 4, true, false);
    if (fReady == 0)
    {
        EXPECT_EQ(WaitForSingleObject((HANDLE)pvEvent, 5000), (DWORD)WAIT_OBJECT_0);
        fReady = rtSocketPollDisarm(Pair.hServer, 4, true, true);
    }
    EXPECT_EQ(fReady, 4u);
}

} /* anonymous namespace */
