/*
 * TCP loopback benchmark: throughput in 64 KiB blocks and 64-byte
 * request/response round trips, through the library (RTTcpWrite/RTTcpRead
 * over the layer's Winsock) against plain BSD sockets (write/read on the
 * descriptors), both on 127.0.0.1 with a port the system picks.
 */
#include <benchmark/benchmark.h>

#include <nelk/tcp.h>
#include <nelk/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t g_cbBlock = 64 * 1024;
constexpr size_t g_cbMsg   = 64;

/*
 * Plain BSD sockets.
 */

/** A connected loopback pair of descriptors. */
void bsdPair(int *pfdClient, int *pfdServer)
{
    int fdListen = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fdListen, (struct sockaddr *)&Addr, sizeof(Addr));
    listen(fdListen, 1);
    socklen_t cb = sizeof(Addr);
    getsockname(fdListen, (struct sockaddr *)&Addr, &cb);
    *pfdClient = socket(AF_INET, SOCK_STREAM, 0);
    connect(*pfdClient, (struct sockaddr *)&Addr, sizeof(Addr));
    *pfdServer = accept(fdListen, nullptr, nullptr);
    close(fdListen);
    int iOne = 1;
    setsockopt(*pfdClient, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    setsockopt(*pfdServer, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
}

bool bsdWriteAll(int fd, const void *pv, size_t cb)
{
    const char *pch = (const char *)pv;
    while (cb)
    {
        ssize_t cbDone = send(fd, pch, cb, MSG_NOSIGNAL);
        if (cbDone <= 0)
            return false;
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

bool bsdReadAll(int fd, void *pv, size_t cb)
{
    char *pch = (char *)pv;
    while (cb)
    {
        ssize_t cbDone = recv(fd, pch, cb, 0);
        if (cbDone <= 0)
            return false;
        pch += cbDone;
        cb -= (size_t)cbDone;
    }
    return true;
}

void BM_BsdThroughput64K(benchmark::State &State)
{
    int fdClient, fdServer;
    bsdPair(&fdClient, &fdServer);
    std::thread Reader([&] {
        std::vector<char> vb(g_cbBlock);
        while (recv(fdServer, vb.data(), vb.size(), 0) > 0) {}
    });
    std::vector<char> vb(g_cbBlock, 'x');
    for (auto _ : State)
        bsdWriteAll(fdClient, vb.data(), vb.size());
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbBlock);
    shutdown(fdClient, SHUT_WR);
    Reader.join();
    close(fdClient);
    close(fdServer);
}
BENCHMARK(BM_BsdThroughput64K)->UseRealTime();

void BM_BsdRoundTrip64B(benchmark::State &State)
{
    int fdClient, fdServer;
    bsdPair(&fdClient, &fdServer);
    std::thread Echo([&] {
        char ab[g_cbMsg];
        while (bsdReadAll(fdServer, ab, sizeof(ab)) && bsdWriteAll(fdServer, ab, sizeof(ab))) {}
    });
    char ab[g_cbMsg] = { 'q' };
    for (auto _ : State)
    {
        bsdWriteAll(fdClient, ab, sizeof(ab));
        bsdReadAll(fdClient, ab, sizeof(ab));
    }
    shutdown(fdClient, SHUT_WR);
    Echo.join();
    close(fdClient);
    close(fdServer);
}
BENCHMARK(BM_BsdRoundTrip64B)->UseRealTime();

/*
 * The library.
 */

/** A connected loopback pair of library sockets (client, served side). */
bool rtPair(PRTTCPSERVER *ppServer, RTSOCKET *phClient, RTSOCKET *phServer)
{
    /* A port the system picks: bind port 0 with a plain socket, then hand it to the server. */
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&Addr, sizeof(Addr));
    socklen_t cb = sizeof(Addr);
    getsockname(fd, (struct sockaddr *)&Addr, &cb);
    close(fd);
    uint32_t const uPort = ntohs(Addr.sin_port);
    if (RT_FAILURE(RTTcpServerCreateEx("127.0.0.1", uPort, ppServer)))
        return false;
    std::thread Connector([&] { RTTcpClientConnect("127.0.0.1", uPort, phClient); });
    int rc = RTTcpServerListen2(*ppServer, phServer);
    Connector.join();
    if (RT_FAILURE(rc))
        return false;
    RTTcpSetSendCoalescing(*phClient, false);
    RTTcpSetSendCoalescing(*phServer, false);
    return true;
}

void rtUnpair(PRTTCPSERVER pServer, RTSOCKET hClient, RTSOCKET hServer)
{
    RTTcpClientCloseEx(hClient, false);
    RTTcpClientCloseEx(hServer, false);
    RTTcpServerDestroy(pServer);
}

void BM_RTTcpThroughput64K(benchmark::State &State)
{
    PRTTCPSERVER pServer;
    RTSOCKET hClient, hServer;
    if (!rtPair(&pServer, &hClient, &hServer))
    {
        State.SkipWithError("no connection");
        return;
    }
    std::thread Reader([&] {
        std::vector<char> vb(g_cbBlock);
        size_t cbRead = 0;
        while (RT_SUCCESS(RTTcpRead(hServer, vb.data(), vb.size(), &cbRead)) && cbRead > 0) {}
    });
    std::vector<char> vb(g_cbBlock, 'x');
    for (auto _ : State)
        RTTcpWrite(hClient, vb.data(), vb.size());
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbBlock);
    RTSocketShutdown(hClient, false, true);
    Reader.join();
    rtUnpair(pServer, hClient, hServer);
}
BENCHMARK(BM_RTTcpThroughput64K)->UseRealTime();

void BM_RTTcpRoundTrip64B(benchmark::State &State)
{
    PRTTCPSERVER pServer;
    RTSOCKET hClient, hServer;
    if (!rtPair(&pServer, &hClient, &hServer))
    {
        State.SkipWithError("no connection");
        return;
    }
    std::thread Echo([&] {
        char ab[g_cbMsg];
        while (RT_SUCCESS(RTTcpRead(hServer, ab, sizeof(ab), nullptr)) && RT_SUCCESS(RTTcpWrite(hServer, ab, sizeof(ab)))) {}
    });
    char ab[g_cbMsg] = { 'q' };
    for (auto _ : State)
    {
        RTTcpWrite(hClient, ab, sizeof(ab));
        RTTcpRead(hClient, ab, sizeof(ab), nullptr);
    }
    RTSocketShutdown(hClient, false, true);
    Echo.join();
    rtUnpair(pServer, hClient, hServer);
}
BENCHMARK(BM_RTTcpRoundTrip64B)->UseRealTime();

} /* anonymous namespace */

BENCHMARK_MAIN();
