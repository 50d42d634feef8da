/*
 * Test-only fault injection: a small table of armed platform functions, each
 * with the error to report and the number of calls left to fail.
 *
 * platFaultCheck sits at the entry of every platform function that can fail,
 * so the common case (nothing armed) is one relaxed load of a counter; only
 * when something is armed is the table searched under its lock.
 */
#include "platform-internal.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{

struct PlatFault
{
    char     szFunction[64];
    DWORD    dwError;
    unsigned cCallsLeft;
};

/** Number of table entries with calls left; zero makes the check free. */
std::atomic<unsigned> g_cArmedFaults{0};
std::mutex            g_FaultLock;
PlatFault             g_aFaults[32];

} /* anonymous namespace */

void platFaultInject(const char *pszFunction, DWORD dwError, unsigned cCalls)
{
    if (!pszFunction || std::strlen(pszFunction) >= sizeof(g_aFaults[0].szFunction))
        return;
    std::lock_guard<std::mutex> Guard(g_FaultLock);

    /* Re-arm the function's entry when it has one, else take a free one. */
    PlatFault *pFree = nullptr;
    for (PlatFault &Fault : g_aFaults)
    {
        if (Fault.cCallsLeft && std::strcmp(Fault.szFunction, pszFunction) == 0)
        {
            Fault.dwError = dwError;
            if (!cCalls)
                g_cArmedFaults.fetch_sub(1, std::memory_order_relaxed);
            Fault.cCallsLeft = cCalls;
            return;
        }
        if (!Fault.cCallsLeft && !pFree)
            pFree = &Fault;
    }
    if (!cCalls || !pFree)
        return;
    std::strcpy(pFree->szFunction, pszFunction);
    pFree->dwError    = dwError;
    pFree->cCallsLeft = cCalls;
    g_cArmedFaults.fetch_add(1, std::memory_order_relaxed);
}

void platFaultReset(void)
{
    std::lock_guard<std::mutex> Guard(g_FaultLock);
    for (PlatFault &Fault : g_aFaults)
        Fault.cCallsLeft = 0;
    g_cArmedFaults.store(0, std::memory_order_relaxed);
}

bool platFaultCheck(const char *pszFunction)
{
    if (__builtin_expect(g_cArmedFaults.load(std::memory_order_relaxed) == 0, 1))
        return false;
    std::lock_guard<std::mutex> Guard(g_FaultLock);
    for (PlatFault &Fault : g_aFaults)
    {
        if (!Fault.cCallsLeft || std::strcmp(Fault.szFunction, pszFunction) != 0)
            continue;
        if (--Fault.cCallsLeft == 0)
            g_cArmedFaults.fetch_sub(1, std::memory_order_relaxed);
        SetLastError(Fault.dwError);
        return true;
    }
    return false;
}
