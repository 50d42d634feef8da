/*
 * What the TCP and UDP servers share: the head of the server record (magic,
 * state, thread), the seven states they pass through, compare-exchange on
 * the state, the per-call reference on the record, the state steps of
 * shutdown and destroy, and starting the server thread.  The socket fields
 * and their closing stay with each server.
 */
#ifndef NELK_R3_WIN_NETSERVER_WIN_H
#define NELK_R3_WIN_NETSERVER_WIN_H

#include <nelk/err.h>
#include <nelk/mempool.h>
#include <nelk/thread.h>

/** Server states (the UDP server's "waiting" is the accepting value). */
enum RTNETSERVERSTATE
{
    RTNETSERVERSTATE_INVALID = 0,
    RTNETSERVERSTATE_CREATED,
    RTNETSERVERSTATE_STARTING,
    RTNETSERVERSTATE_ACCEPTING,
    RTNETSERVERSTATE_SERVING,
    RTNETSERVERSTATE_STOPPING,
    RTNETSERVERSTATE_STOPPED,
    RTNETSERVERSTATE_DESTROYING
};

/** The head of a server record (the record is a block of the default memory pool). */
struct RTNETSERVERCORE
{
    uint32_t volatile   u32Magic;
    uint32_t volatile   enmState;
    RTTHREAD volatile   hServerThread;
};

static inline uint32_t rtNetServerGetState(RTNETSERVERCORE *pCore)
{
    return __atomic_load_n(&pCore->enmState, __ATOMIC_ACQUIRE);
}

static inline bool rtNetServerTrySetState(RTNETSERVERCORE *pCore, uint32_t enmNew, uint32_t enmOld)
{
    return __atomic_compare_exchange_n(&pCore->enmState, &enmOld, enmNew, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

static inline void rtNetServerSetState(RTNETSERVERCORE *pCore, uint32_t enmNew)
{
    __atomic_store_n(&pCore->enmState, enmNew, __ATOMIC_RELEASE);
}

/** Validates a server (plausible pointer, live magic) and takes a reference for the call. */
static inline bool rtNetServerRetain(RTNETSERVERCORE *pCore, uint32_t uMagic)
{
    if (!RT_VALID_PTR(pCore) || __atomic_load_n(&pCore->u32Magic, __ATOMIC_ACQUIRE) != uMagic)
        return false;
    return RTMemPoolRetain(pCore) != UINT32_MAX;
}

static inline void rtNetServerRelease(RTNETSERVERCORE *pCore)
{
    RTMemPoolRelease(RTMEMPOOL_DEFAULT, pCore);
}

/**
 * The state step of a shutdown: accepting or serving move to stopping (the
 * caller then closes its socket and calls rtNetServerShutdownEnd).
 * @returns true when the caller is to stop the server; otherwise *prc is the
 *          answer (success when stopping or stopped already).
 */
static inline bool rtNetServerShutdownBegin(RTNETSERVERCORE *pCore, int rcDestroyed, int *prc)
{
    for (;;)
    {
        uint32_t const enmState = rtNetServerGetState(pCore);
        switch (enmState)
        {
            case RTNETSERVERSTATE_ACCEPTING:
            case RTNETSERVERSTATE_SERVING:
                if (!rtNetServerTrySetState(pCore, RTNETSERVERSTATE_STOPPING, enmState))
                    continue;
                *prc = VINF_SUCCESS;
                return true;
            case RTNETSERVERSTATE_STOPPING:
            case RTNETSERVERSTATE_STOPPED:
                *prc = VINF_SUCCESS;
                return false;
            case RTNETSERVERSTATE_DESTROYING:
                *prc = rcDestroyed;
                return false;
            default:
                *prc = VERR_INVALID_STATE;
                return false;
        }
    }
}

static inline void rtNetServerShutdownEnd(RTNETSERVERCORE *pCore)
{
    rtNetServerTrySetState(pCore, RTNETSERVERSTATE_STOPPED, RTNETSERVERSTATE_STOPPING);
}

/**
 * The state step of a destroy: every state but stopping (left as it is) and
 * destroying moves to destroying; then the magic dies.
 * @returns false when the state does not allow a destroy.
 */
static inline bool rtNetServerDestroyBegin(RTNETSERVERCORE *pCore, uint32_t uMagicDead)
{
    for (;;)
    {
        uint32_t const enmState = rtNetServerGetState(pCore);
        if (   enmState == RTNETSERVERSTATE_CREATED || enmState == RTNETSERVERSTATE_STARTING
            || enmState == RTNETSERVERSTATE_ACCEPTING || enmState == RTNETSERVERSTATE_SERVING
            || enmState == RTNETSERVERSTATE_STOPPED)
        {
            if (!rtNetServerTrySetState(pCore, RTNETSERVERSTATE_DESTROYING, enmState))
                continue;
        }
        else if (enmState != RTNETSERVERSTATE_STOPPING)
            return false;
        __atomic_exchange_n(&pCore->u32Magic, uMagicDead, __ATOMIC_ACQ_REL);
        return true;
    }
}

/**
 * Starts the server thread with a reference of its own, in state starting.
 * On failure the thread's reference is dropped and the state is created
 * again; the caller destroys the server.
 */
static inline int rtNetServerStartThread(RTNETSERVERCORE *pCore, PFNRTTHREAD pfnThread, RTTHREADTYPE enmType,
                                         const char *pszThrdName)
{
    RTMemPoolRetain(pCore);
    rtNetServerSetState(pCore, RTNETSERVERSTATE_STARTING);
    RTTHREAD hThread;
    int rc = RTThreadCreate(&hThread, pfnThread, pCore, 0, enmType, 0, pszThrdName);
    if (RT_FAILURE(rc))
    {
        rtNetServerRelease(pCore);
        rtNetServerTrySetState(pCore, RTNETSERVERSTATE_CREATED, RTNETSERVERSTATE_STARTING);
        return rc;
    }
    pCore->hServerThread = hThread;
    return VINF_SUCCESS;
}

/** Sleeps a little after a repeated failure, so that a failure that persists is no busy loop. */
static inline void rtNetServerBackOff(unsigned *pcFailures)
{
    if (++*pcFailures > 1)
        RTThreadSleep(*pcFailures < 10 ? 10 * *pcFailures : 100);
}

#endif /* NELK_R3_WIN_NETSERVER_WIN_H */
