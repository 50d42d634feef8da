/*
 * What the TCP and UDP servers share: the head of the server record (magic,
 * state, thread), the seven states they pass through, compare-exchange on
 * the state, the per-call reference on the record, the state steps of
 * shutdown and destroy, and starting the server thread.  The socket fields
 * and their closing stay with each server.
 */
#ifndef NELK_R3_WIN_NETSERVER_WIN_H
#define NELK_R3_WIN_NETSERVER_WIN_H

#include "internal/socket.h"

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

/**
 * Opens a server socket: parsed address (null or empty = any), a socket of
 * the type that is not inherited, SO_REUSEADDR, SO_EXCLUSIVEADDRUSE (best
 * effort: a system that refuses the pair keeps the first), bound, and with
 * fListen listening with a backlog of 10.  A failing step closes the socket
 * and its status is returned.
 */
int rtNetServerOpenSocket(const char *pszAddress, uint32_t uPort, int iSockType, int iProtocol, bool fListen,
                          PRTSOCKET phSocket);

/**
 * The server thread: moves starting to accepting and runs the serve loop, or
 * only the stop clean-up when the state changed meanwhile; then drops the
 * thread's reference.
 */
template<typename T, int (*a_pfnServe)(T *), int (*a_pfnStop)(T *)>
static DECLCALLBACK(int) rtNetServerThread(RTTHREAD hThreadSelf, void *pvServer)
{
    (void)hThreadSelf;
    T *pServer = (T *)pvServer;
    if (rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_ACCEPTING, RTNETSERVERSTATE_STARTING))
        a_pfnServe(pServer);
    else
        a_pfnStop(pServer);
    rtNetServerRelease(&pServer->Core);
    return VINF_SUCCESS;
}

/**
 * Makes a server (a_pfnCreateEx) and starts its thread, destroying the server
 * again (a_pfnDestroy) when the thread cannot start.
 */
template<typename T, int (*a_pfnCreateEx)(const char *, uint32_t, T **), int (*a_pfnDestroy)(T *),
         int (*a_pfnServe)(T *), int (*a_pfnStop)(T *), typename PFNSERVE>
static int rtNetServerCreateThreaded(const char *pszAddress, unsigned uPort, RTTHREADTYPE enmType,
                                     const char *pszThrdName, PFNSERVE pfnServe, void *pvUser, T **ppServer)
{
    if (uPort == 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pfnServe) || !RT_VALID_PTR(pszThrdName) || !RT_VALID_PTR(ppServer))
        return VERR_INVALID_POINTER;
    T *pServer;
    int rc = a_pfnCreateEx(pszAddress, uPort, &pServer);
    if (RT_FAILURE(rc))
        return rc;
    pServer->pfnServe = pfnServe;
    pServer->pvUser   = pvUser;
    rc = rtNetServerStartThread(&pServer->Core, rtNetServerThread<T, a_pfnServe, a_pfnStop>, enmType, pszThrdName);
    if (RT_FAILURE(rc))
    {
        a_pfnDestroy(pServer);
        return rc;
    }
    *ppServer = pServer;
    return VINF_SUCCESS;
}

/** Serves in the calling thread: created moves to accepting, else VERR_INVALID_STATE. */
template<typename T, int (*a_pfnServe)(T *), typename PFNSERVE>
static int rtNetServerListen(T *pServer, uint32_t uMagic, PFNSERVE pfnServe, void *pvUser)
{
    if (!RT_VALID_PTR(pfnServe))
        return VERR_INVALID_POINTER;
    if (!rtNetServerRetain((RTNETSERVERCORE *)(void *)pServer, uMagic))
        return VERR_INVALID_HANDLE;
    int rc = VERR_INVALID_STATE;
    if (rtNetServerTrySetState(&pServer->Core, RTNETSERVERSTATE_ACCEPTING, RTNETSERVERSTATE_CREATED))
    {
        pServer->pfnServe           = pfnServe;
        pServer->pvUser             = pvUser;
        pServer->Core.hServerThread = RTThreadSelf();
        rc = a_pfnServe(pServer);
    }
    rtNetServerRelease(&pServer->Core);
    return rc;
}

#endif /* NELK_R3_WIN_NETSERVER_WIN_H */
