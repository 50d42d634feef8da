/*
 * Tests of the platform layer's Winsock over BSD sockets, on 127.0.0.1 with
 * ports the system picks: sockets as handles, the Windows option values,
 * blocking calls woken by closesocket in another thread, non-blocking
 * connect, select with Windows fd_sets, SO_REUSEADDR keeping its Linux
 * meaning, gather sends, network events, name look-up and sends to a peer
 * that went away (an error, never SIGPIPE).
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <unistd.h>
#include <cstring>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

class WinsockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA Data;
        // 0x0101 asks for version 1.1, and the same version must come back as the one in use. The
        // assertion keeps a test from running without a started Winsock.
        ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
        EXPECT_EQ(Data.wVersion, 0x0101);
    }

    // Builds an IPv4 address for 127.0.0.1. Port and address are stored in network byte order, so
    // the port is passed in host order; 0 leaves the choice to the system.
    static struct sockaddr_in loopback(u_short uPort)
    {
        struct sockaddr_in Addr;
        std::memset(&Addr, 0, sizeof(Addr));
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(uPort);
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return Addr;
    }

    /** A listening TCP socket on a port the system picks; the port in *puPort. */
    static SOCKET listener(u_short *puPort)
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        struct sockaddr_in Addr = loopback(0);
        EXPECT_EQ(bind(s, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
        EXPECT_EQ(listen(s, 10), 0);
        int cb = sizeof(Addr);
        // After binding to port 0 only the socket knows its real port. Reading it back avoids
        // fixed ports, which could clash with another process.
        EXPECT_EQ(getsockname(s, (struct sockaddr *)&Addr, &cb), 0);
        *puPort = ntohs(Addr.sin_port);
        return s;
    }

    /** A connected pair (client, server side). */
    static void pair(SOCKET *phClient, SOCKET *phServer)
    {
        u_short uPort;
        SOCKET hListen = listener(&uPort);
        *phClient = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        struct sockaddr_in Addr = loopback(uPort);
        // The connect completes before accept is called, because the listener's queue takes the
        // connection; so one thread can play both sides.
        ASSERT_EQ(connect(*phClient, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
        *phServer = accept(hListen, nullptr, nullptr);
        ASSERT_NE(*phServer, INVALID_SOCKET);
        // The listener was only needed for the handshake; closing it does not affect the accepted
        // connection.
        closesocket(hListen);
    }
};

TEST_F(WinsockTest, SocketsAreHandles)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // Windows handle values are multiples of 4, and sockets keep to that, so code that treats them
    // as general handles works.
    EXPECT_EQ(s % 4, 0u);
    // The value fits in 32 bits, so a caller that stores a socket in a 32-bit variable does not
    // lose part of it.
    EXPECT_LT(s, (SOCKET)UINT32_MAX);
    EXPECT_EQ(GetFileType((HANDLE)s), (DWORD)FILE_TYPE_PIPE);
    /* Inheritance lives in the descriptor (created not inheritable). */
    DWORD fInfo = 0xff;
    // fInfo starts at 0xff, so a call that does not write it would show the inherit bit as set.
    EXPECT_TRUE(GetHandleInformation((HANDLE)s, &fInfo));
    EXPECT_EQ(fInfo & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_TRUE(SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(GetHandleInformation((HANDLE)s, &fInfo));
    EXPECT_EQ(fInfo & HANDLE_FLAG_INHERIT, (DWORD)HANDLE_FLAG_INHERIT);
    EXPECT_TRUE(SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0));
    EXPECT_TRUE(GetHandleInformation((HANDLE)s, &fInfo));
    EXPECT_EQ(fInfo & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(closesocket(s), 0);
    // The second close finds no socket behind the value, which shows that the first one really
    // retired the handle.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Only the family is at fault here, as the same call with AF_INET works above.
    EXPECT_EQ(socket(23 /* AF_INET6 */, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    /* A file handle is no socket. */
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The event is a valid handle of another kind; the failed close leaves it open, so CloseHandle
    // is still needed.
    EXPECT_EQ(closesocket((SOCKET)hEvent), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    CloseHandle(hEvent);
}

TEST_F(WinsockTest, OptionsWithWindowsValues)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int iOne = 1, iValue = 0, cb = sizeof(iValue);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&iOne, sizeof(iOne)), 0);
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, (char *)&iValue, &cb), 0);
    // Only zero or not zero is checked, since an option that is on need not read back as exactly
    // 1.
    EXPECT_NE(iValue, 0);
    EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&iOne, sizeof(iOne)), 0);
    // The length is both input and output, so it is set again before each getsockopt.
    cb = sizeof(iValue);
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, (char *)&iValue, &cb), 0);
    EXPECT_NE(iValue, 0);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char *)&iOne, sizeof(iOne)), 0);
    cb = sizeof(iValue);
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&iValue, &cb), 0);
    // A fresh socket has no pending error, and the option calls before this one leave none.
    EXPECT_EQ(iValue, 0);
    // An option number the layer does not know is refused and not passed over in silence.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, (const char *)&iOne, sizeof(iOne)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);
}

TEST_F(WinsockTest, ReuseAddrKeepsLinuxMeaning)
{
    u_short uPort;
    // The port has to have a live listener: that is the case in which Windows would let
    // SO_REUSEADDR share the port, while Linux refuses the bind.
    SOCKET hListen = listener(&uPort);
    SOCKET s2 = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int iOne = 1;
    EXPECT_EQ(setsockopt(s2, SOL_SOCKET, SO_REUSEADDR, (const char *)&iOne, sizeof(iOne)), 0);
    struct sockaddr_in Addr = loopback(uPort);
    EXPECT_EQ(bind(s2, (struct sockaddr *)&Addr, sizeof(Addr)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(s2);
    closesocket(hListen);
}

/*
 * Waits until the Linux thread tid sleeps in the kernel (state 'S' in its
 * stat file), that is, until a blocking call it was about to make has
 * really blocked; a fixed sleep is not enough on a loaded machine.
 */
static void waitUntilBlocked(std::atomic<pid_t> const &tid)
{
    // Both loops share this start time, so the function waits about ten seconds at most. It then
    // returns without reporting a failure and leaves the verdict to the caller's checks.
    auto const tsStart = std::chrono::steady_clock::now();
    // The id is 0 until the new thread has stored its own, and without it there is no path to
    // read.
    while (tid.load() == 0 && std::chrono::steady_clock::now() - tsStart < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string const strPath = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
    while (std::chrono::steady_clock::now() - tsStart < std::chrono::seconds(10))
    {
        // The file is opened anew in each round, as the state is a snapshot taken when it is read.
        std::ifstream File(strPath);
        std::string strStat((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself contain spaces or parentheses, so
        // the search runs from the end. In "123 (name) S" the last ')' is at index 9 and the state
        // at 9 + 2 = 11. If the file cannot be read the string is empty, nothing is found and the
        // loop tries again.
        size_t const offParen = strStat.rfind(')');
        if (offParen != std::string::npos && offParen + 2 < strStat.size() && strStat[offParen + 2] == 'S')
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    /* A little more, so that the sleep is the call's and not a step on the way. */
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(WinsockTest, CloseWakesBlockedCalls)
{
    SOCKET hClient, hServer;
    pair(&hClient, &hServer);
    // Plain variables are enough for the results, because they are read after the join. The thread
    // id is atomic because it is polled while the thread runs.
    int rcRecv = 0, iErr = 0;
    std::atomic<pid_t> tid{0};
    std::thread Reader([&] {
        char ch;
        // Stored right before the blocking call, so that the first sleep seen afterwards is most
        // likely that of the call.
        tid = gettid();
        rcRecv = recv(hServer, &ch, 1, 0);
        iErr = WSAGetLastError();
    });
    // Closing earlier could hit the socket before recv has begun, and then the wake-up would not
    // be tested.
    waitUntilBlocked(tid);
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(closesocket(hServer), 0);
    Reader.join();
    // The peer sends nothing and stays open until later, so only the close can have ended the
    // recv.
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(2));
    EXPECT_EQ(rcRecv, SOCKET_ERROR);
    // The error is that of an interrupted call, not of a bad socket: the call had begun while the
    // handle was still valid.
    EXPECT_EQ(iErr, WSAEINTR);
    closesocket(hClient);

    /* A send blocked on a peer that does not read. */
    SOCKET hSendClient, hSendServer;
    pair(&hSendClient, &hSendServer);
    // 64 MiB is more than the socket buffers of both ends are expected to hold, so a peer that
    // does not read makes the send block.
    std::vector<char> vbSend(64 * 1024 * 1024, 'f');
    // Reset to 0, or the wait below would look at the id of the thread that has already ended.
    tid = 0;
    std::thread Sender([&] {
        tid = gettid();
        rcRecv = send(hSendClient, vbSend.data(), (int)vbSend.size(), 0);
        iErr = WSAGetLastError();
    });
    waitUntilBlocked(tid);
    // The sender's own socket is closed, not the peer's; the peer stays open so that the result
    // cannot come from a lost connection.
    EXPECT_EQ(closesocket(hSendClient), 0);
    Sender.join();
    // Part of the data has already gone into the buffers, yet the call reports an error and not a
    // partial count.
    EXPECT_EQ(rcRecv, SOCKET_ERROR);
    EXPECT_EQ(iErr, WSAEINTR);
    closesocket(hSendServer);

    /* A datagram receive, too. */
    SOCKET hDgram = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The socket is bound to a port that no one in this test sends to, so the receive has nothing
    // to return.
    struct sockaddr_in DgramAddr = loopback(0);
    ASSERT_EQ(bind(hDgram, (struct sockaddr *)&DgramAddr, sizeof(DgramAddr)), 0);
    tid = 0;
    std::thread DgramReader([&] {
        char ab[16];
        tid = gettid();
        rcRecv = recvfrom(hDgram, ab, sizeof(ab), 0, nullptr, nullptr);
        iErr = WSAGetLastError();
    });
    waitUntilBlocked(tid);
    EXPECT_EQ(closesocket(hDgram), 0);
    DgramReader.join();
    EXPECT_EQ(rcRecv, SOCKET_ERROR);
    EXPECT_EQ(iErr, WSAEINTR);

    /* An accept, too. */
    u_short uPort;
    SOCKET hListen = listener(&uPort);
    // Starts at 0 so that INVALID_SOCKET below can only come from accept.
    SOCKET hAccepted = 0;
    tid = 0;
    std::thread Acceptor([&] { tid = gettid(); hAccepted = accept(hListen, nullptr, nullptr); iErr = WSAGetLastError(); });
    waitUntilBlocked(tid);
    EXPECT_EQ(closesocket(hListen), 0);
    Acceptor.join();
    EXPECT_EQ(hAccepted, INVALID_SOCKET);
    EXPECT_EQ(iErr, WSAEINTR);
}

TEST_F(WinsockTest, NonBlockingConnectAndSelect)
{
    u_short uPort;
    SOCKET hListen = listener(&uPort);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long uOn = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &uOn), 0);
    struct sockaddr_in Addr = loopback(uPort);
    int rc = connect(s, (struct sockaddr *)&Addr, sizeof(Addr));
    // On the loopback interface the connect may finish at once or still be under way; both are
    // accepted, but the only error allowed is WSAEWOULDBLOCK.
    if (rc != 0)
    {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    fd_set WriteSet;
    FD_ZERO(&WriteSet);
    FD_SET(s, &WriteSet);
    struct timeval Timeout = { 5, 0 };
    // Writable means here that the connect has completed. The first argument of select is ignored
    // by Winsock, so 0 is passed.
    EXPECT_EQ(select(0, nullptr, &WriteSet, nullptr, &Timeout), 1);
    EXPECT_TRUE(FD_ISSET(s, &WriteSet));

    /* The listener is readable (a connection waits); the client is not readable yet. */
    fd_set ReadSet;
    FD_ZERO(&ReadSet);
    FD_SET(hListen, &ReadSet);
    FD_SET(s, &ReadSet);
    // A Windows fd_set is a counted list of handles and not a bit field, so the count can be
    // checked directly.
    EXPECT_EQ(ReadSet.fd_count, 2u);
    Timeout = { 5, 0 };
    // Of the two sockets in the set one is ready, and select removes the other from the set.
    EXPECT_EQ(select(0, &ReadSet, nullptr, nullptr, &Timeout), 1);
    EXPECT_TRUE(FD_ISSET(hListen, &ReadSet));
    EXPECT_FALSE(FD_ISSET(s, &ReadSet));

    /* Nothing ready within the time-out. */
    SOCKET hServer = accept(hListen, nullptr, nullptr);
    FD_ZERO(&ReadSet);
    FD_SET(hServer, &ReadSet);
    // 50000 microseconds, that is 50 ms: long enough to show the time-out path without slowing the
    // tests.
    Timeout = { 0, 50000 };
    EXPECT_EQ(select(0, &ReadSet, nullptr, nullptr, &Timeout), 0);
    // On a time-out the set comes back empty, so a caller that only looks at the set sees nothing
    // ready.
    EXPECT_EQ(ReadSet.fd_count, 0u);
    /* A non-blocking recv with nothing there. */
    char ch;
    // The socket was switched to non-blocking above and the server side has sent nothing, so the
    // call returns and does not wait.
    EXPECT_EQ(recv(s, &ch, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    /* Empty sets and non-sockets are refused. */
    EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &Timeout), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    FD_ZERO(&ReadSet);
    // The number is a multiple of 4 and so looks like a handle, but no socket belongs to it. One
    // such entry makes the whole call fail.
    FD_SET((SOCKET)12345676, &ReadSet);
    EXPECT_EQ(select(0, &ReadSet, nullptr, nullptr, &Timeout), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    closesocket(hServer);
    closesocket(s);
    closesocket(hListen);
}

TEST_F(WinsockTest, RefusedConnect)
{
    u_short uPort;
    // The listener is opened only to learn a port that is free, and is closed so that a connect
    // there is refused.
    SOCKET hListen = listener(&uPort);
    closesocket(hListen);   /* nobody listens there now */
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in Addr = loopback(uPort);
    EXPECT_EQ(connect(s, (struct sockaddr *)&Addr, sizeof(Addr)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);

    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long uOn = 1;
    ioctlsocket(s, FIONBIO, &uOn);
    // The result is left unchecked, because the refusal may come at once or only later; it is read
    // through SO_ERROR below.
    connect(s, (struct sockaddr *)&Addr, sizeof(Addr));
    fd_set WriteSet;
    FD_ZERO(&WriteSet);
    FD_SET(s, &WriteSet);
    struct timeval Timeout = { 5, 0 };
    // A refused connect also makes the socket writable here, so writable alone does not mean
    // connected; callers have to ask for SO_ERROR.
    EXPECT_EQ(select(0, nullptr, &WriteSet, nullptr, &Timeout), 1);
    int iErr = 0, cb = sizeof(iErr);
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&iErr, &cb), 0);
    // The pending error comes back as a Winsock value, not as the errno of the system below.
    EXPECT_EQ(iErr, WSAECONNREFUSED);
    closesocket(s);
}

TEST_F(WinsockTest, GatherSendAndPeerGone)
{
    SOCKET hClient, hServer;
    pair(&hClient, &hServer);
    char szA[] = "gather", szB[] = "-", szC[] = "write";
    // The lengths leave out the terminators: 6 + 1 + 5 = 12 bytes, sent in array order as one
    // stream.
    WSABUF aBufs[3] = { { 6, szA }, { 1, szB }, { 5, szC } };
    DWORD cbSent = 0;
    EXPECT_EQ(WSASend(hClient, aBufs, 3, &cbSent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(cbSent, 12u);
    char abBuf[32] = { 0 };
    int cbGot = 0;
    // TCP keeps no message borders, so the 12 bytes may arrive in several pieces.
    while (cbGot < 12)
    {
        // At most 31 of the 32 bytes are ever filled, so the zero at the end stays and the buffer
        // can be compared as a string.
        int cb = recv(hServer, abBuf + cbGot, sizeof(abBuf) - 1 - cbGot, 0);
        ASSERT_GT(cb, 0);
        cbGot += cb;
    }
    EXPECT_STREQ(abBuf, "gather-write");

    /* The peer goes away: sends fail with an error and the process lives on. */
    closesocket(hServer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int rc = 0;
    // The first send may still succeed, because the peer's reset only comes back in answer to it.
    // The loop goes on until an error shows, with 20 tries as the limit.
    for (int i = 0; i < 20 && rc != SOCKET_ERROR; i++)
        rc = send(hClient, abBuf, 16, 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    // On Linux a write to a lost connection can raise SIGPIPE and end the process; reaching this
    // line shows that the layer turned it into an error code.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(hClient);
}

TEST_F(WinsockTest, NetworkEvents)
{
    u_short uPort;
    SOCKET hListen = listener(&uPort);
    WSAEVENT hEvent = WSACreateEvent();
    ASSERT_NE(hEvent, WSA_INVALID_EVENT);
    ASSERT_EQ(WSAEventSelect(hListen, hEvent, FD_ACCEPT), 0);
    // A wait of 0 only polls: with no client yet, the selection alone must not signal the event.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), (DWORD)WAIT_TIMEOUT);

    SOCKET hClient = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in Addr = loopback(uPort);
    ASSERT_EQ(connect(hClient, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 5000), (DWORD)WAIT_OBJECT_0);
    WSANETWORKEVENTS NetEvts;
    // This call returns the recorded events, clears the record and resets the event object, so the
    // next wait needs something new.
    ASSERT_EQ(WSAEnumNetworkEvents(hListen, hEvent, &NetEvts), 0);
    EXPECT_EQ(NetEvts.lNetworkEvents, FD_ACCEPT);
    /* An event selection makes the socket non-blocking, and keeps it so. */
    u_long uOff = 0;
    // Going back to blocking mode is refused as long as a selection is active, here the one for
    // FD_ACCEPT.
    EXPECT_EQ(ioctlsocket(hListen, FIONBIO, &uOff), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    SOCKET hServer = accept(hListen, nullptr, nullptr);
    ASSERT_NE(hServer, INVALID_SOCKET);
    // A mask of 0 cancels the selection; only then can the socket be made blocking again, as the
    // next call shows.
    ASSERT_EQ(WSAEventSelect(hListen, nullptr, 0), 0);
    EXPECT_EQ(ioctlsocket(hListen, FIONBIO, &uOff), 0);

    /* FD_READ when data arrives, FD_CLOSE when the peer closes. */
    ASSERT_EQ(WSAEventSelect(hServer, hEvent, FD_READ | FD_CLOSE), 0);
    // Nothing has been sent yet, so the record is empty, and the reset makes sure that the wait
    // below is ended by the new data.
    ASSERT_EQ(WSAEnumNetworkEvents(hServer, hEvent, &NetEvts), 0);
    EXPECT_EQ(NetEvts.lNetworkEvents, 0);
    EXPECT_EQ(send(hClient, "x", 1, 0), 1);
    EXPECT_EQ(WaitForSingleObject(hEvent, 5000), (DWORD)WAIT_OBJECT_0);
    ASSERT_EQ(WSAEnumNetworkEvents(hServer, hEvent, &NetEvts), 0);
    EXPECT_EQ(NetEvts.lNetworkEvents, FD_READ);
    // The error array is indexed by bit number (FD_READ_BIT), not by the mask FD_READ.
    EXPECT_EQ(NetEvts.iErrorCode[FD_READ_BIT], 0);
    char ch;
    EXPECT_EQ(recv(hServer, &ch, 1, 0), 1);
    // The only byte has been read, so no second FD_READ may be recorded for data that is no longer
    // there.
    ASSERT_EQ(WSAEnumNetworkEvents(hServer, hEvent, &NetEvts), 0);
    EXPECT_EQ(NetEvts.lNetworkEvents, 0);
    closesocket(hClient);
    EXPECT_EQ(WaitForSingleObject(hEvent, 5000), (DWORD)WAIT_OBJECT_0);
    ASSERT_EQ(WSAEnumNetworkEvents(hServer, hEvent, &NetEvts), 0);
    // Only the close bit is tested, so another event reported together with it does not fail the
    // test.
    EXPECT_TRUE(NetEvts.lNetworkEvents & FD_CLOSE);

    closesocket(hServer);
    closesocket(hListen);
    EXPECT_TRUE(WSACloseEvent(hEvent));
}

TEST_F(WinsockTest, HostByName)
{
    // A dotted address is accepted as a name. The result belongs to the library: it is not freed
    // here, and a later call may overwrite it.
    struct hostent *pHost = gethostbyname("127.0.0.1");
    ASSERT_NE(pHost, nullptr);
    EXPECT_EQ(pHost->h_addrtype, AF_INET);
    EXPECT_EQ(pHost->h_length, 4);
    ASSERT_NE(pHost->h_addr_list[0], nullptr);
    // The address bytes are in network order, so 127 comes first on every machine.
    const uint8_t abLoopback[4] = { 127, 0, 0, 1 };
    EXPECT_EQ(std::memcmp(pHost->h_addr_list[0], abLoopback, 4), 0);
    pHost = gethostbyname("localhost");
    ASSERT_NE(pHost, nullptr);
    EXPECT_EQ(pHost->h_addrtype, AF_INET);
    // Only the first byte is checked, as any address in 127.x.x.x is a loopback address.
    EXPECT_EQ(pHost->h_addr_list[0][0], 127);
}

TEST_F(WinsockTest, Datagrams)
{
    SOCKET hA = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET hB = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Port 0 again: the system picks one, and getsockname below puts it into Addr, which then
    // serves as the destination.
    struct sockaddr_in Addr = loopback(0);
    ASSERT_EQ(bind(hA, (struct sockaddr *)&Addr, sizeof(Addr)), 0);
    int cb = sizeof(Addr);
    ASSERT_EQ(getsockname(hA, (struct sockaddr *)&Addr, &cb), 0);
    // hB was never bound; sending gives it a port of its own.
    EXPECT_EQ(sendto(hB, "ping", 4, 0, (struct sockaddr *)&Addr, sizeof(Addr)), 4);
    char abBuf[16];
    struct sockaddr_in From;
    int cbFrom = sizeof(From);
    // The datagram waits in the queue of hA, so one thread can send and then receive. The result
    // is the length of the datagram, 4, and not the size of the buffer.
    EXPECT_EQ(recvfrom(hA, abBuf, sizeof(abBuf), 0, (struct sockaddr *)&From, &cbFrom), 4);
    EXPECT_EQ(std::memcmp(abBuf, "ping", 4), 0);
    // cbFrom goes in as the space available and comes back as the size of the sender's address.
    EXPECT_EQ(cbFrom, (int)sizeof(From));
    EXPECT_EQ(From.sin_family, AF_INET);
    EXPECT_EQ(From.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    closesocket(hA);
    closesocket(hB);
}

} /* anonymous namespace */
