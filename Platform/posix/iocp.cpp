/*
 * I/O completion ports of the platform layer as a kind of the kernel-object
 * core (objects.h): CreateIoCompletionPort, GetQueuedCompletionStatus and
 * PostQueuedCompletionStatus.
 *
 * A port is a first-in first-out queue of packets under its own lock, with
 * one condition variable (CLOCK_MONOTONIC) that takers sleep on.  A bound
 * file holds a reference on its port, so a port lives until its last handle
 * and its last bound file are gone.  Packets of transfers carry the failure
 * the transfer ended with; GetQueuedCompletionStatus answers FALSE with the
 * overlapped record and that error for them, FALSE without a record and
 * WAIT_TIMEOUT when nothing came in time.
 */
#include "iocp.h"
#include "file.h"

#include <cerrno>
#include <ctime>
#include <deque>
#include <new>

namespace
{

struct PLATIOCPPACKET
{
    ULONG_PTR       uKey;
    LPOVERLAPPED    pOverlapped;
    DWORD           cbTransferred;
    DWORD           dwError;
};

struct PLATIOCP
{
    PLATOBJ                     Core;
    pthread_mutex_t             Lock;
    pthread_cond_t              Cond;
    std::deque<PLATIOCPPACKET>  Packets;
};

void platIocpDestroy(PLATOBJ *pObj)
{
    PLATIOCP *pPort = (PLATIOCP *)pObj;
    pthread_cond_destroy(&pPort->Cond);
    pthread_mutex_destroy(&pPort->Lock);
    delete pPort;
}

const PLATOBJOPS g_IocpOps =
{
    PLATOBJTYPE_IOCP, nullptr, nullptr, nullptr, platIocpDestroy
};

/** Looks a port handle up and takes a reference; null with ERROR_INVALID_HANDLE. */
PLATIOCP *platIocpRef(HANDLE hPort)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hPort, PLATOBJTYPE_IOCP);
    if (pObj)
        pObj->cRefs++;
    platDispatcherUnlock();
    if (!pObj)
        SetLastError(ERROR_INVALID_HANDLE);
    return (PLATIOCP *)pObj;
}

/** A new port with one reference (not in the table); null when out of memory. */
PLATIOCP *platIocpAlloc(void)
{
    PLATIOCP *pPort = new (std::nothrow) PLATIOCP;
    if (!pPort)
        return nullptr;
    platObjInit(&pPort->Core, &g_IocpOps);
    pthread_mutex_init(&pPort->Lock, nullptr);
    pthread_condattr_t Attr;
    pthread_condattr_init(&Attr);
    pthread_condattr_setclock(&Attr, CLOCK_MONOTONIC);
    pthread_cond_init(&pPort->Cond, &Attr);
    pthread_condattr_destroy(&Attr);
    return pPort;
}

void platIocpPush(PLATIOCP *pPort, const PLATIOCPPACKET &Packet)
{
    pthread_mutex_lock(&pPort->Lock);
    pPort->Packets.push_back(Packet);
    pthread_cond_signal(&pPort->Cond);
    pthread_mutex_unlock(&pPort->Lock);
}

} /* anonymous namespace */

void platIocpQueue(PLATOBJ *pPort, ULONG_PTR uKey, LPOVERLAPPED pOverlapped, DWORD cbTransferred, DWORD dwError)
{
    platIocpPush((PLATIOCP *)pPort, PLATIOCPPACKET{ uKey, pOverlapped, cbTransferred, dwError });
}

HANDLE WINAPI CreateIoCompletionPort(HANDLE hFile, HANDLE hExistingPort, ULONG_PTR uCompletionKey,
                                     DWORD cConcurrentThreads)
{
    (void)cConcurrentThreads;
    if (platFaultCheck("CreateIoCompletionPort"))
        return nullptr;
    if (hFile == INVALID_HANDLE_VALUE && hExistingPort)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    /* The port: the existing one, or a new one entered in the table. */
    PLATIOCP *pPort;
    HANDLE    hPort = hExistingPort;
    if (hExistingPort)
    {
        pPort = platIocpRef(hExistingPort);
        if (!pPort)
            return nullptr;
    }
    else
    {
        pPort = platIocpAlloc();
        if (!pPort)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        pPort->Core.cRefs++;            /* the call's own reference, besides the table's */
        hPort = platHandleInsert(&pPort->Core);
        if (!hPort)
        {
            platObjRelease(&pPort->Core);
            platObjRelease(&pPort->Core);
            return nullptr;
        }
    }

    if (hFile != INVALID_HANDLE_VALUE && !platFileBindPort(hFile, &pPort->Core, uCompletionKey))
    {
        DWORD const dwErr = GetLastError();
        platObjRelease(&pPort->Core);
        if (!hExistingPort)
            CloseHandle(hPort);
        SetLastError(dwErr);
        return nullptr;
    }
    platObjRelease(&pPort->Core);
    return hPort;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE hPort, LPDWORD pcbTransferred, PULONG_PTR puCompletionKey,
                                      LPOVERLAPPED *ppOverlapped, DWORD cMillies)
{
    if (ppOverlapped)
        *ppOverlapped = nullptr;
    if (platFaultCheck("GetQueuedCompletionStatus"))
        return FALSE;
    if (!pcbTransferred || !puCompletionKey || !ppOverlapped)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PLATIOCP *pPort = platIocpRef(hPort);
    if (!pPort)
        return FALSE;

    struct timespec Deadline = {};
    if (cMillies != INFINITE)
    {
        clock_gettime(CLOCK_MONOTONIC, &Deadline);
        Deadline.tv_sec  += cMillies / 1000;
        Deadline.tv_nsec += (long)(cMillies % 1000) * 1000000L;
        if (Deadline.tv_nsec >= 1000000000L)
        {
            Deadline.tv_sec++;
            Deadline.tv_nsec -= 1000000000L;
        }
    }

    pthread_mutex_lock(&pPort->Lock);
    while (pPort->Packets.empty())
    {
        if (cMillies == 0)
            break;
        if (cMillies == INFINITE)
            pthread_cond_wait(&pPort->Cond, &pPort->Lock);
        else if (pthread_cond_timedwait(&pPort->Cond, &pPort->Lock, &Deadline) == ETIMEDOUT)
            break;
    }
    if (pPort->Packets.empty())
    {
        pthread_mutex_unlock(&pPort->Lock);
        platObjRelease(&pPort->Core);
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    PLATIOCPPACKET const Packet = pPort->Packets.front();
    pPort->Packets.pop_front();
    pthread_mutex_unlock(&pPort->Lock);
    platObjRelease(&pPort->Core);

    *pcbTransferred  = Packet.cbTransferred;
    *puCompletionKey = Packet.uKey;
    *ppOverlapped    = Packet.pOverlapped;
    if (Packet.dwError != 0)
    {
        SetLastError(Packet.dwError);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE hPort, DWORD cbTransferred, ULONG_PTR uCompletionKey,
                                       LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("PostQueuedCompletionStatus"))
        return FALSE;
    PLATIOCP *pPort = platIocpRef(hPort);
    if (!pPort)
        return FALSE;
    platIocpPush(pPort, PLATIOCPPACKET{ uCompletionKey, pOverlapped, cbTransferred, 0 });
    platObjRelease(&pPort->Core);
    return TRUE;
}
