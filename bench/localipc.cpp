/*
 * Local IPC benchmark: a 64-byte request and its 64-byte response over a
 * session (an echo thread on the server side) against the same exchange over
 * an AF_UNIX stream socketpair with an echo thread.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/localipc.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Measures the round trip of a fixed-size message between the benchmark thread and an echo thread,
// over a local IPC session and over a socket pair. The benchmark thread waits for each reply
// before sending again, so one message is under way at a time. Teardown follows the same order in
// both: close the client end so the echo loop ends, join the thread, then close the end it was
// using.
constexpr size_t g_cbMsg = 64;

void BM_LocalIpcSession(benchmark::State &State)
{
    RTR3InitExeNoArguments(0);
    // The final 0 keeps a value already set in the environment.
    setenv("KIVORT_PLATFORM_PIPE_PREFIX", ("bench-" + std::to_string(getpid())).c_str(), 0);
    // The process id keeps runs at the same time from using the same name.
    std::string const strName = "bench-echo-" + std::to_string(getpid());
    RTLOCALIPCSERVER  hServer;
    RTLOCALIPCSESSION hClient, hServerSide;
    // One thread does all three steps, so the connect has to finish before the listen call picks
    // the session up.
    if (   RTLocalIpcServerCreate(&hServer, strName.c_str(), 0) != VINF_SUCCESS
        || RTLocalIpcSessionConnect(&hClient, strName.c_str(), 0) != VINF_SUCCESS
        || RTLocalIpcServerListen(hServer, &hServerSide) != VINF_SUCCESS)
    {
        State.SkipWithError("setup failed");
        return;
    }
    std::thread Echo([hServerSide] {
        uint8_t abBuf[g_cbMsg];
        while (RTLocalIpcSessionRead(hServerSide, abBuf, sizeof(abBuf), nullptr) == VINF_SUCCESS)
            if (RTLocalIpcSessionWrite(hServerSide, abBuf, sizeof(abBuf)) != VINF_SUCCESS)
                break;
    });
    uint8_t abMsg[g_cbMsg] = { 1, 2, 3 };
    for (auto _ : State)
    {
        RTLocalIpcSessionWrite(hClient, abMsg, sizeof(abMsg));
        RTLocalIpcSessionRead(hClient, abMsg, sizeof(abMsg), nullptr);
    }
    RTLocalIpcSessionClose(hClient);
    Echo.join();
    RTLocalIpcSessionClose(hServerSide);
    RTLocalIpcServerDestroy(hServer);
}
BENCHMARK(BM_LocalIpcSession)->UseRealTime();

// A stream socket may move fewer bytes than asked: if a read returns 40 of 64, the next pass asks
// for 24. Returns false on end of file or error.
bool fullIo(int fd, uint8_t *pb, size_t cb, bool fWrite)
{
    while (cb)
    {
        ssize_t n = fWrite ? write(fd, pb, cb) : read(fd, pb, cb);
        if (n <= 0)
            return false;
        pb += n;
        cb -= (size_t)n;
    }
    return true;
}

void BM_SocketPair(benchmark::State &State)
{
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
    {
        State.SkipWithError("socketpair failed");
        return;
    }
    std::thread Echo([fd = afd[1]] {
        uint8_t abBuf[g_cbMsg];
        while (fullIo(fd, abBuf, sizeof(abBuf), false) && fullIo(fd, abBuf, sizeof(abBuf), true))
            ;
    });
    uint8_t abMsg[g_cbMsg] = { 1, 2, 3 };
    for (auto _ : State)
    {
        fullIo(afd[0], abMsg, sizeof(abMsg), true);
        fullIo(afd[0], abMsg, sizeof(abMsg), false);
    }
    // The echo thread's read now returns 0, fullIo gives false and the join can complete.
    close(afd[0]);
    Echo.join();
    close(afd[1]);
}
BENCHMARK(BM_SocketPair)->UseRealTime();

} /* anonymous namespace */

BENCHMARK_MAIN();
