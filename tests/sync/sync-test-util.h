/*
 * Helpers shared by the synchronisation tests: elapsed time, a handle to the
 * calling thread for queued calls, and a thread that interrupts another one's
 * alertable wait after a delay.
 */
#ifndef TESTS_SYNC_SYNC_TEST_UTIL_H
#define TESTS_SYNC_SYNC_TEST_UTIL_H

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace synctest {

using Clock = std::chrono::steady_clock;

inline int64_t msSince(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

inline HANDLE dupSelf()
{
    HANDLE hThread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return hThread;
}

inline void WINAPI noopApc(ULONG_PTR) {}

/** Queues a call to hThread after cMsDelay milliseconds, from another thread. */
class Interrupter
{
public:
    Interrupter(HANDLE hThread, unsigned cMsDelay)
        : m_Thread([hThread, cMsDelay] { Sleep(cMsDelay); QueueUserAPC(noopApc, hThread, 0); })
    {}
    ~Interrupter() { m_Thread.join(); }
private:
    std::thread m_Thread;
};

} // namespace synctest

#endif /* TESTS_SYNC_SYNC_TEST_UTIL_H */
