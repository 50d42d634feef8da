/*
 * Benchmark of waiting on a poll set at its limit: RTPoll over 64 UDP
 * sockets of which only the last holds a datagram (so every other member is
 * armed and disarmed on each wait), against epoll_wait over 64 plain UDP
 * sockets set up the same way (registered once), in one run.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/poll.h>
#include <nelk/socket.h>

#include "internal/socket.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

static_assert(AF_INET == 2 && SOCK_DGRAM == 2 && IPPROTO_UDP == 17, "socket constants");

namespace
{

constexpr unsigned g_cSockets = 64;
/* Winsock and the BSD socket headers cannot meet in one file; the values are the same in both. */
constexpr int g_iAfInet = 2, g_iSockDgram = 2, g_iProtoUdp = 17;

void BM_RTPoll64(benchmark::State &State)
{
    RTR3InitExeNoArguments(0);
    std::vector<RTSOCKET> vecSockets(g_cSockets, NIL_RTSOCKET);
    RTPOLLSET hSet = NIL_RTPOLLSET;
    RTPollSetCreate(&hSet);
    RTNETADDR Addr;
    for (unsigned i = 0; i < g_cSockets; i++)
    {
        std::memset(&Addr, 0, sizeof(Addr));
        Addr.enmType = RTNETADDRTYPE_IPV4;
        Addr.uAddr.IPv4.au8[0] = 127;
        Addr.uAddr.IPv4.au8[3] = 1;
        if (   RT_FAILURE(rtSocketOpen(&vecSockets[i], g_iAfInet, g_iSockDgram, g_iProtoUdp))
            || RT_FAILURE(rtSocketBindAddress(vecSockets[i], &Addr)))
        {
            State.SkipWithError("socket set-up failed");
            return;
        }
        RTHANDLE h;
        h.enmType = RTHANDLETYPE_SOCKET;
        h.u.hSocket = vecSockets[i];
        RTPollSetAdd(hSet, &h, RTPOLL_EVT_READ, i);
    }
    /* The last one gets a datagram it never reads. */
    RTSocketGetLocalAddress(vecSockets[g_cSockets - 1], &Addr);
    RTSocketWriteTo(vecSockets[0], "x", 1, &Addr);
    uint32_t fEvents = 0, id = 0;
    RTPoll(hSet, RT_INDEFINITE_WAIT, &fEvents, &id);
    for (auto _ : State)
    {
        int rc = RTPoll(hSet, RT_INDEFINITE_WAIT, &fEvents, &id);
        if (rc != VINF_SUCCESS || id != g_cSockets - 1)
        {
            State.SkipWithError("RTPoll failed");
            break;
        }
    }
    RTPollSetDestroy(hSet);
    for (RTSOCKET hSocket : vecSockets)
        RTSocketClose(hSocket);
}
BENCHMARK(BM_RTPoll64);

void BM_EpollWait64(benchmark::State &State)
{
    int const fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> vecFds(g_cSockets, -1);
    struct sockaddr_in Addr;
    for (unsigned i = 0; i < g_cSockets; i++)
    {
        vecFds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        std::memset(&Addr, 0, sizeof(Addr));
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (vecFds[i] < 0 || bind(vecFds[i], (struct sockaddr *)&Addr, sizeof(Addr)) != 0)
        {
            State.SkipWithError("socket set-up failed");
            return;
        }
        struct epoll_event Event;
        std::memset(&Event, 0, sizeof(Event));
        Event.events = EPOLLIN;
        Event.data.u32 = i;
        epoll_ctl(fdEpoll, EPOLL_CTL_ADD, vecFds[i], &Event);
    }
    socklen_t cbAddr = sizeof(Addr);
    getsockname(vecFds[g_cSockets - 1], (struct sockaddr *)&Addr, &cbAddr);
    sendto(vecFds[0], "x", 1, 0, (struct sockaddr *)&Addr, sizeof(Addr));
    for (auto _ : State)
    {
        struct epoll_event Event;
        int const cReady = epoll_wait(fdEpoll, &Event, 1, -1);
        if (cReady != 1 || Event.data.u32 != g_cSockets - 1)
        {
            State.SkipWithError("epoll_wait failed");
            break;
        }
    }
    for (int fd : vecFds)
        close(fd);
    close(fdEpoll);
}
BENCHMARK(BM_EpollWait64);

} /* namespace */

BENCHMARK_MAIN();
