/*
 * Named pipes for local IPC: CreateNamedPipeW (duplex, overlapped, any
 * number of instances), ConnectNamedPipe, DisconnectNamedPipe and the client
 * open through CreateFileW, built over AF_UNIX stream sockets in the abstract
 * namespace so that other processes can connect.
 *
 * All instances of one name in a process share one listening socket bound to
 * "kivort-pipe/<run prefix>/<name>"; the name is compared without ASCII case,
 * and the run prefix comes from the environment variable
 * KIVORT_PLATFORM_PIPE_PREFIX (so that separate runs never meet).  Binding
 * fails when another process serves the name, which the first-instance flag
 * and later instances both answer with ERROR_ACCESS_DENIED.  A client
 * connects to the listening socket (a connection made before the server
 * listens waits in the backlog, and the next ConnectNamedPipe answers
 * ERROR_PIPE_CONNECTED); an instance takes one connection over by accepting
 * it.  The backlog is kept at the number of instances waiting for a client,
 * so that a client finding all of them taken gets ERROR_PIPE_BUSY.  Abstract sockets carry no ACL, so security attributes are accepted and
 * not enforced.
 *
 * Overlapped operations that cannot finish at once go to one service thread,
 * which waits for their sockets in an epoll set and completes them from
 * readiness: the OVERLAPPED record's status and count are written and its
 * event is set.  The issuing thread arms the socket in the set itself (one
 * shot, for the events its pending operations need), so queuing an operation
 * does not wake the service thread.  CancelIo ends
 * every pending operation of a handle with STATUS_CANCELLED from any thread,
 * and the last handle does the same before its sockets are closed.
 */
#include "localpipe.h"

#include "dospath.h"
#include "objects.h"

#include <ntstatus.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <vector>

namespace
{

constexpr NTSTATUS g_rcClosing = (NTSTATUS)0xC00000B1;  /* STATUS_PIPE_CLOSING: the reader is gone */

/** One listening socket, shared by the instances of a name. */
struct PLATLPNAME
{
    int         fdListen;
    uint32_t    cInstances;
    /** Instances waiting for a client; the listening socket's backlog lets that many connect. */
    uint32_t    cListening;
};

enum PLATLPIOKIND { PLATLPIO_ACCEPT, PLATLPIO_READ, PLATLPIO_WRITE };

struct PLATLPIPE;

/** A pending overlapped operation. */
struct PLATLPIO
{
    PLATLPIPE      *pPipe;
    PLATLPIOKIND    enmKind;
    uint8_t        *pb;
    DWORD           cb;
    DWORD           cbDone;
    LPOVERLAPPED    pOverlapped;
    /** Tells operations apart after one is freed and another takes its address. */
    uint64_t        idSerial;
    /** A thread waiting for the operation's event completes it itself; the service leaves it alone. */
    bool            fClaimed;
};

struct PLATLPIPE
{
    PLATOBJ         Core;
    bool            fServer;
    /** The name's key and its shared listening socket (server instances). */
    std::string     strKey;
    PLATLPNAME     *pName;
    /** The connected socket, -1 while a server instance waits for a client. */
    int             fdConn;
    /** A server instance that a client may connect to (made, or connecting again after a disconnect). */
    bool            fListening;
    /**
     * Threads reading or writing fdConn outside the lock (ReadFile and
     * WriteFile try the socket without holding it, so that a peer they wake
     * does not find the lock taken); DisconnectNamedPipe waits for none
     * before it closes the socket.
     */
    std::atomic<uint32_t> cIoBusy{0};
};

/** Guards the names, every pipe's fdConn changes and the pending operations. */
pthread_mutex_t                         g_LpLock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, PLATLPNAME *>    *g_pLpNames = nullptr;
std::vector<PLATLPIO *>                *g_papLpIos = nullptr;
int                                     g_fdLpWake = -1;
/** The service thread's epoll set: the wake-up eventfd and the sockets of pending operations. */
int                                     g_fdLpEpoll = -1;
/** Number of pending operations, readable without the lock. */
std::atomic<uint32_t>                   g_cLpPending{0};
uint64_t                                g_idLpNextSerial = 1;
pthread_once_t                          g_LpOnce = PTHREAD_ONCE_INIT;
/** Bumped by the service thread each time its poll returns (lock held); g_LpCond tells waiters. */
uint64_t                                g_uLpGeneration = 0;
pthread_cond_t                          g_LpCond = PTHREAD_COND_INITIALIZER;

BOOL platLpFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

/** The abstract socket address of a name key. */
socklen_t platLpAddress(const std::string &strKey, struct sockaddr_un *pAddr)
{
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sun_family = AF_UNIX;
    const char *pszPrefix = getenv("KIVORT_PLATFORM_PIPE_PREFIX");
    std::string strPath = std::string("kivort-pipe/") + (pszPrefix ? pszPrefix : "") + "/" + strKey;
    size_t const cbMax = sizeof(pAddr->sun_path) - 1;
    if (strPath.size() > cbMax)
    {
        /* Long names are shortened to a hash of the whole, which keeps them apart. */
        uint64_t uHash = UINT64_C(0xcbf29ce484222325);
        for (unsigned char ch : strPath)
            uHash = (uHash ^ ch) * UINT64_C(0x100000001b3);
        char szHash[24];
        snprintf(szHash, sizeof(szHash), "#%016llx", (unsigned long long)uHash);
        strPath = strPath.substr(0, cbMax - strlen(szHash)) + szHash;
    }
    memcpy(&pAddr->sun_path[1], strPath.data(), strPath.size());
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strPath.size());
}

std::string platLpKey(const std::string &strName)
{
    std::string strKey(strName);
    for (char &ch : strKey)
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
    return strKey;
}

void platLpComplete(PLATLPIO *pIo, NTSTATUS rcNt)
{
    LPOVERLAPPED pOv = pIo->pOverlapped;
    /* The event is read first: once the status is stored, its caller may see the
       operation done and reuse or free the record. */
    HANDLE const hEvent = (HANDLE)((uintptr_t)pOv->hEvent & ~(uintptr_t)1);
    pOv->InternalHigh = pIo->cbDone;
    __atomic_store_n(&pOv->Internal, (ULONG_PTR)(uint32_t)rcNt, __ATOMIC_RELEASE);
    if (hEvent)
        SetEvent(hEvent);
    delete pIo;
}

/**
 * What a zero-byte read finds on a connection: 1 when data waits, 0 when the
 * other end is gone and nothing is left (the read fails with a broken pipe, as
 * it does on a named pipe whose client closed), -1 when it has to wait.
 */
int platLpZeroReadState(int fd)
{
    char ch;
    ssize_t const cb = recv(fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
    if (cb > 0)
        return 1;
    if (cb < 0 && (errno == EAGAIN || errno == EINTR))
        return -1;
    return 0;
}

/**
 * Marks a server instance as waiting for a client or not, and sizes the
 * listening socket's backlog to the instances that wait: a client that finds
 * none of them gets ERROR_PIPE_BUSY at once, as with a named pipe whose
 * instances are all taken (a backlog of n lets n + 1 connections wait; with
 * no instance waiting one still may).  Lock held.
 */
void platLpSetListeningLocked(PLATLPIPE *pPipe, bool fListening)
{
    if (!pPipe->pName || pPipe->fListening == fListening)
        return;
    pPipe->fListening = fListening;
    PLATLPNAME *pName = pPipe->pName;
    pName->cListening += fListening ? 1 : -1;
    listen(pName->fdListen, pName->cListening > 0 ? (int)pName->cListening - 1 : 0);
}

/** Tries a pending operation once; true when it is done (and completed).  Lock held. */
bool platLpIoTryLocked(PLATLPIO *pIo)
{
    PLATLPIPE *pPipe = pIo->pPipe;
    switch (pIo->enmKind)
    {
        case PLATLPIO_ACCEPT:
        {
            int fd = accept4(pPipe->pName->fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return false;
            pPipe->fdConn = fd;
            platLpSetListeningLocked(pPipe, false);
            platLpComplete(pIo, STATUS_SUCCESS);
            return true;
        }
        case PLATLPIO_READ:
        {
            if (pPipe->fdConn < 0)
            {
                platLpComplete(pIo, STATUS_PIPE_BROKEN);
                return true;
            }
            if (pIo->cb == 0)
            {
                int const iState = platLpZeroReadState(pPipe->fdConn);
                if (iState < 0)
                    return false;
                platLpComplete(pIo, iState > 0 ? STATUS_SUCCESS : STATUS_PIPE_BROKEN);
                return true;
            }
            ssize_t cb = recv(pPipe->fdConn, pIo->pb, pIo->cb, MSG_DONTWAIT);
            if (cb < 0 && (errno == EAGAIN || errno == EINTR))
                return false;
            if (cb <= 0)
            {
                platLpComplete(pIo, STATUS_PIPE_BROKEN);
                return true;
            }
            pIo->cbDone = (DWORD)cb;
            platLpComplete(pIo, STATUS_SUCCESS);
            return true;
        }
        case PLATLPIO_WRITE:
        {
            if (pPipe->fdConn < 0)
            {
                platLpComplete(pIo, g_rcClosing);
                return true;
            }
            while (pIo->cbDone < pIo->cb)
            {
                ssize_t cb = send(pPipe->fdConn, pIo->pb + pIo->cbDone, pIo->cb - pIo->cbDone,
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
                if (cb < 0 && errno == EINTR)
                    continue;
                if (cb < 0 && errno == EAGAIN)
                    return false;
                if (cb <= 0)
                {
                    platLpComplete(pIo, g_rcClosing);
                    return true;
                }
                pIo->cbDone += (DWORD)cb;
            }
            platLpComplete(pIo, STATUS_SUCCESS);
            return true;
        }
    }
    return false;
}

/** The descriptor and poll events a pending operation waits for.  Lock held. */
struct pollfd platLpIoPollFd(const PLATLPIO *pIo)
{
    PLATLPIPE *pPipe = pIo->pPipe;
    int const  fd = pIo->enmKind == PLATLPIO_ACCEPT ? pPipe->pName->fdListen : pPipe->fdConn;
    return { fd, (short)(pIo->enmKind == PLATLPIO_WRITE ? POLLOUT : POLLIN), 0 };
}

/**
 * Arms fd in the service's epoll set for what the unclaimed pending
 * operations on it wait for (one shot), or disarms it when there are none.
 * Lock held.
 */
void platLpArmLocked(int fd)
{
    if (fd < 0)
        return;
    uint32_t fEvents = 0;
    for (PLATLPIO *pIo : *g_papLpIos)
        if (!pIo->fClaimed)
        {
            struct pollfd const Pfd = platLpIoPollFd(pIo);
            if (Pfd.fd == fd)
                fEvents |= Pfd.events == POLLOUT ? (uint32_t)EPOLLOUT : (uint32_t)EPOLLIN;
        }
    /* A one-shot registration without events reports at most one error or hang-up. */
    struct epoll_event Ev;
    memset(&Ev, 0, sizeof(Ev));
    Ev.events  = fEvents | EPOLLONESHOT;
    Ev.data.fd = fd;
    if (epoll_ctl(g_fdLpEpoll, EPOLL_CTL_MOD, fd, &Ev) != 0 && errno == ENOENT && fEvents)
        epoll_ctl(g_fdLpEpoll, EPOLL_CTL_ADD, fd, &Ev);
}

void *platLpService(void *pvUser)
{
    (void)pvUser;
    struct epoll_event aEvents[64];
    std::vector<int>   afdReady;
    for (;;)
    {
        int const cEvents = epoll_wait(g_fdLpEpoll, aEvents, (int)(sizeof(aEvents) / sizeof(aEvents[0])), -1);
        afdReady.clear();
        for (int i = 0; i < cEvents; i++)
        {
            if (aEvents[i].data.fd == g_fdLpWake)
            {
                uint64_t uDummy;
                ssize_t cbIgn = read(g_fdLpWake, &uDummy, sizeof(uDummy));
                (void)cbIgn;
            }
            else
                afdReady.push_back(aEvents[i].data.fd);
        }

        /*
         * Operations on the ready sockets are tried under the lock, and so is
         * any whose socket is gone (it completes as broken); operations gone
         * since are not seen.  The ready sockets are armed again for what is
         * still pending on them.
         */
        pthread_mutex_lock(&g_LpLock);
        g_uLpGeneration++;
        pthread_cond_broadcast(&g_LpCond);
        std::vector<PLATLPIO *> &apList = *g_papLpIos;
        for (size_t i = 0; i < apList.size();)
        {
            PLATLPIO *pIo = apList[i];
            int const fd  = platLpIoPollFd(pIo).fd;
            bool const fTry = !pIo->fClaimed && (fd < 0 || std::find(afdReady.begin(), afdReady.end(), fd) != afdReady.end());
            if (fTry && platLpIoTryLocked(pIo))
                apList.erase(apList.begin() + (ptrdiff_t)i);
            else
                i++;
        }
        for (int fd : afdReady)
            platLpArmLocked(fd);
        g_cLpPending.store((uint32_t)apList.size(), std::memory_order_relaxed);
        pthread_mutex_unlock(&g_LpLock);
    }
    return nullptr;
}

/** Whether this process has the service thread (a forked child has none). */
bool g_fLpServiceRunning = false;

/* A fork happens with the lock taken, so that the child's copy of it is free and its lists whole. */
void platLpAtForkPrepare(void)
{
    pthread_mutex_lock(&g_LpLock);
}

void platLpAtForkParent(void)
{
    pthread_mutex_unlock(&g_LpLock);
}

/**
 * A forked child gets an epoll set of its own: the inherited one is the
 * parent's, and the child's sockets (the same files as the parent's) would
 * otherwise arm and disarm the parent's registrations.  The child has no
 * service thread, so closing a socket there waits for none.
 */
void platLpAtForkChild(void)
{
    g_fLpServiceRunning = false;
    if (g_fdLpEpoll >= 0)
    {
        close(g_fdLpEpoll);
        g_fdLpEpoll = epoll_create1(EPOLL_CLOEXEC);
    }
    pthread_mutex_unlock(&g_LpLock);
}

void platLpInitOnce(void)
{
    g_pLpNames  = new std::map<std::string, PLATLPNAME *>();
    g_papLpIos  = new std::vector<PLATLPIO *>();
    g_fdLpWake  = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_fdLpEpoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event Ev;
    memset(&Ev, 0, sizeof(Ev));
    Ev.events  = EPOLLIN;
    Ev.data.fd = g_fdLpWake;
    epoll_ctl(g_fdLpEpoll, EPOLL_CTL_ADD, g_fdLpWake, &Ev);
    pthread_atfork(platLpAtForkPrepare, platLpAtForkParent, platLpAtForkChild);
    pthread_t hThread;
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&hThread, &Attr, platLpService, nullptr) == 0)
        g_fLpServiceRunning = true;
    pthread_attr_destroy(&Attr);
}

void platLpInit(void)
{
    pthread_once(&g_LpOnce, platLpInitOnce);
}

void platLpWakeService(void)
{
    uint64_t const uOne = 1;
    ssize_t cbIgn = write(g_fdLpWake, &uOne, sizeof(uOne));
    (void)cbIgn;
}

/** Queues a pending operation (lock held) and marks the OVERLAPPED record pending. */
BOOL platLpQueueLocked(PLATLPIPE *pPipe, PLATLPIOKIND enmKind, uint8_t *pb, DWORD cb, DWORD cbDone,
                       LPOVERLAPPED pOverlapped)
{
    PLATLPIO *pIo = new (std::nothrow) PLATLPIO{ pPipe, enmKind, pb, cb, cbDone, pOverlapped, 0, false };
    if (!pIo)
        return platLpFail(ERROR_NOT_ENOUGH_MEMORY);
    pOverlapped->InternalHigh = 0;
    __atomic_store_n(&pOverlapped->Internal, (ULONG_PTR)(uint32_t)STATUS_PENDING, __ATOMIC_RELEASE);
    HANDLE const hEvent = (HANDLE)((uintptr_t)pOverlapped->hEvent & ~(uintptr_t)1);
    if (hEvent)
        ResetEvent(hEvent);
    pIo->idSerial = g_idLpNextSerial++;
    g_papLpIos->push_back(pIo);
    g_cLpPending.store((uint32_t)g_papLpIos->size(), std::memory_order_relaxed);
    platLpArmLocked(platLpIoPollFd(pIo).fd);
    return platLpFail(ERROR_IO_PENDING);
}

/** Completes an OVERLAPPED record of an operation that finished at once. */
void platLpDoneAtOnce(LPOVERLAPPED pOverlapped, DWORD cbDone)
{
    if (!pOverlapped)
        return;
    pOverlapped->InternalHigh = cbDone;
    __atomic_store_n(&pOverlapped->Internal, (ULONG_PTR)0, __ATOMIC_RELEASE);
    HANDLE const hEvent = (HANDLE)((uintptr_t)pOverlapped->hEvent & ~(uintptr_t)1);
    if (hEvent)
        SetEvent(hEvent);
}

/** Ends every pending operation of a pipe with STATUS_CANCELLED.  Lock held. */
void platLpCancelLocked(PLATLPIPE *pPipe)
{
    std::vector<PLATLPIO *> &apList = *g_papLpIos;
    for (size_t i = 0; i < apList.size();)
    {
        if (apList[i]->pPipe == pPipe)
        {
            platLpComplete(apList[i], STATUS_CANCELLED);
            apList.erase(apList.begin() + (ptrdiff_t)i);
        }
        else
            i++;
    }
    g_cLpPending.store((uint32_t)apList.size(), std::memory_order_relaxed);
}

/**
 * Closes sockets the service thread may be waiting for: they leave its epoll
 * set first, and the close waits until the service has begun a new pass, so
 * that no descriptor number it took from a wait before is still in use when
 * the number may be given out again.  Lock held on entry and exit.
 */
void platLpCloseSocketsLocked(int fd1, int fd2)
{
    if (fd1 < 0 && fd2 < 0)
        return;
    if (fd1 >= 0)
        epoll_ctl(g_fdLpEpoll, EPOLL_CTL_DEL, fd1, nullptr);
    if (fd2 >= 0)
        epoll_ctl(g_fdLpEpoll, EPOLL_CTL_DEL, fd2, nullptr);
    uint64_t const uGen = g_uLpGeneration;
    platLpWakeService();
    while (g_fLpServiceRunning && g_uLpGeneration == uGen)
        pthread_cond_wait(&g_LpCond, &g_LpLock);
    if (fd1 >= 0)
        close(fd1);
    if (fd2 >= 0)
        close(fd2);
}

void platLpDestroy(PLATOBJ *pObj)
{
    PLATLPIPE *pPipe = (PLATLPIPE *)pObj;
    pthread_mutex_lock(&g_LpLock);
    platLpCancelLocked(pPipe);
    int const fdConn = pPipe->fdConn;
    pPipe->fdConn = -1;
    platLpSetListeningLocked(pPipe, false);
    int fdListen = -1;
    if (pPipe->pName && --pPipe->pName->cInstances == 0)
    {
        fdListen = pPipe->pName->fdListen;
        g_pLpNames->erase(pPipe->strKey);
        delete pPipe->pName;
    }
    platLpCloseSocketsLocked(fdConn, fdListen);
    pthread_mutex_unlock(&g_LpLock);
    delete pPipe;
}

const PLATOBJOPS g_LpOps =
{
    PLATOBJTYPE_LOCALPIPE, nullptr, nullptr, nullptr, platLpDestroy
};

PLATLPIPE *platLpRef(HANDLE hPipe)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hPipe, PLATOBJTYPE_LOCALPIPE);
    if (pObj)
        pObj->cRefs++;
    platDispatcherUnlock();
    return (PLATLPIPE *)pObj;
}

class PlatLpRef
{
public:
    explicit PlatLpRef(HANDLE hPipe) : m_pPipe(platLpRef(hPipe)) {}
    ~PlatLpRef() { if (m_pPipe) platObjRelease(&m_pPipe->Core); }
    PlatLpRef(const PlatLpRef &) = delete;
    PlatLpRef &operator=(const PlatLpRef &) = delete;
    PLATLPIPE *get() const { return m_pPipe; }
private:
    PLATLPIPE *m_pPipe;
};

HANDLE platLpInsert(PLATLPIPE *pPipe)
{
    HANDLE hPipe = platHandleInsert(&pPipe->Core);
    if (!hPipe)
    {
        platLpDestroy(&pPipe->Core);
        return INVALID_HANDLE_VALUE;
    }
    return hPipe;
}

/** Waits until fd is ready for reading or writing (blocking calls). */
void platLpWaitFd(int fd, bool fWrite)
{
    struct pollfd Pfd = { fd, (short)(fWrite ? POLLOUT : POLLIN), 0 };
    while (poll(&Pfd, 1, -1) < 0 && errno == EINTR)
        ;
}

} /* anonymous namespace */

bool platLocalPipeIsHandle(HANDLE hObject)
{
    platDispatcherLock();
    bool const fIs = platHandleLookupLocked(hObject, PLATOBJTYPE_LOCALPIPE) != nullptr;
    platDispatcherUnlock();
    return fIs;
}

HANDLE WINAPI CreateNamedPipeW(LPCWSTR pwszName, DWORD fOpenMode, DWORD fPipeMode, DWORD cMaxInstances,
                               DWORD cbOutBuffer, DWORD cbInBuffer, DWORD cMsDefaultTimeout,
                               LPSECURITY_ATTRIBUTES pSecAttr)
{
    (void)cMaxInstances; (void)cbOutBuffer; (void)cbInBuffer; (void)cMsDefaultTimeout; (void)pSecAttr;
    if (platFaultCheck("CreateNamedPipeW"))
        return INVALID_HANDLE_VALUE;
    platLpInit();
    std::string strName;
    if (!pwszName || !platUtf16ToUtf8(pwszName, strName))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    static const char s_szPrefix[] = "\\\\.\\pipe\\";
    if (strName.size() <= sizeof(s_szPrefix) - 1 || platLpKey(strName.substr(0, sizeof(s_szPrefix) - 1)) != s_szPrefix)
    {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (   (fOpenMode & PIPE_ACCESS_DUPLEX) != PIPE_ACCESS_DUPLEX
        || (fPipeMode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string const strKey = platLpKey(strName.substr(sizeof(s_szPrefix) - 1));

    PLATLPIPE *pPipe = new (std::nothrow) PLATLPIPE;
    if (!pPipe)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    platObjInit(&pPipe->Core, &g_LpOps);
    pPipe->fServer    = true;
    pPipe->strKey     = strKey;
    pPipe->pName      = nullptr;
    pPipe->fdConn     = -1;
    pPipe->fListening = false;

    DWORD dwErr = ERROR_SUCCESS;
    pthread_mutex_lock(&g_LpLock);
    auto It = g_pLpNames->find(strKey);
    if (It != g_pLpNames->end())
    {
        if (fOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE)
            dwErr = ERROR_ACCESS_DENIED;
        else
        {
            pPipe->pName = It->second;
            pPipe->pName->cInstances++;
            platLpSetListeningLocked(pPipe, true);
        }
    }
    else
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_un Addr;
        socklen_t const cbAddr = platLpAddress(strKey, &Addr);
        if (fd < 0)
            dwErr = platErrnoToWin32(errno);
        else if (bind(fd, (struct sockaddr *)&Addr, cbAddr) != 0 || listen(fd, 0) != 0)
        {
            /* Served by another process. */
            dwErr = errno == EADDRINUSE ? ERROR_ACCESS_DENIED : platErrnoToWin32(errno);
            close(fd);
        }
        else
        {
            pPipe->pName = new (std::nothrow) PLATLPNAME{ fd, 1, 0 };
            if (!pPipe->pName)
            {
                close(fd);
                dwErr = ERROR_NOT_ENOUGH_MEMORY;
            }
            else
            {
                (*g_pLpNames)[strKey] = pPipe->pName;
                platLpSetListeningLocked(pPipe, true);
            }
        }
    }
    pthread_mutex_unlock(&g_LpLock);
    if (dwErr != ERROR_SUCCESS)
    {
        delete pPipe;
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE hPipe = platLpInsert(pPipe);
    if (hPipe != INVALID_HANDLE_VALUE)
        SetLastError(ERROR_SUCCESS);
    return hPipe;
}

BOOL WINAPI ConnectNamedPipe(HANDLE hPipe, LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("ConnectNamedPipe"))
        return FALSE;
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe || !pPipe->fServer)
        return platLpFail(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&g_LpLock);
    if (pPipe->fdConn >= 0)
    {
        pthread_mutex_unlock(&g_LpLock);
        return platLpFail(ERROR_PIPE_CONNECTED);
    }
    /* An instance disconnected from its client takes one again from here on. */
    platLpSetListeningLocked(pPipe, true);
    for (;;)
    {
        int fd = accept4(pPipe->pName->fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
        {
            /* A client that connected earlier. */
            pPipe->fdConn = fd;
            platLpSetListeningLocked(pPipe, false);
            pthread_mutex_unlock(&g_LpLock);
            return platLpFail(ERROR_PIPE_CONNECTED);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
        {
            DWORD const dwErr = platErrnoToWin32(errno);
            pthread_mutex_unlock(&g_LpLock);
            return platLpFail(dwErr);
        }
        if (pOverlapped)
        {
            BOOL fRc = platLpQueueLocked(pPipe, PLATLPIO_ACCEPT, nullptr, 0, 0, pOverlapped);
            pthread_mutex_unlock(&g_LpLock);
            return fRc;
        }
        int const fdListen = pPipe->pName->fdListen;
        pthread_mutex_unlock(&g_LpLock);
        platLpWaitFd(fdListen, false);
        pthread_mutex_lock(&g_LpLock);
    }
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hPipe)
{
    if (platFaultCheck("DisconnectNamedPipe"))
        return FALSE;
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe || !pPipe->fServer)
        return platLpFail(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&g_LpLock);
    platLpCancelLocked(pPipe);
    int const fdConn = pPipe->fdConn;
    pPipe->fdConn = -1;
    /* A disconnected instance takes no client until it is connected again. */
    platLpSetListeningLocked(pPipe, false);
    /* Attempts on the socket outside the lock are non-blocking and short. */
    while (pPipe->cIoBusy.load(std::memory_order_acquire) != 0)
    {
        pthread_mutex_unlock(&g_LpLock);
        sched_yield();
        pthread_mutex_lock(&g_LpLock);
    }
    platLpCloseSocketsLocked(fdConn, -1);
    pthread_mutex_unlock(&g_LpLock);
    return TRUE;
}

HANDLE platLocalPipeOpenClient(const std::string &strName, DWORD fFlagsAndAttributes)
{
    (void)fFlagsAndAttributes;
    platLpInit();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        platSetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct sockaddr_un Addr;
    socklen_t const cbAddr = platLpAddress(platLpKey(strName), &Addr);
    if (connect(fd, (struct sockaddr *)&Addr, cbAddr) != 0)
    {
        int const iErr = errno;
        close(fd);
        SetLastError(iErr == EAGAIN ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PLATLPIPE *pPipe = new (std::nothrow) PLATLPIPE;
    if (!pPipe)
    {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    platObjInit(&pPipe->Core, &g_LpOps);
    pPipe->fServer    = false;
    pPipe->pName      = nullptr;
    pPipe->fdConn     = fd;
    pPipe->fListening = false;
    HANDLE hPipe = platLpInsert(pPipe);
    if (hPipe != INVALID_HANDLE_VALUE)
        SetLastError(ERROR_SUCCESS);
    return hPipe;
}

/**
 * Takes the pipe's connected socket for an attempt outside the lock; -1 when
 * there is none.  platLpIoEnd ends the attempt.
 */
int platLpIoBegin(PLATLPIPE *pPipe)
{
    pthread_mutex_lock(&g_LpLock);
    int const fd = pPipe->fdConn;
    if (fd >= 0)
        pPipe->cIoBusy.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_LpLock);
    return fd;
}

void platLpIoEnd(PLATLPIPE *pPipe)
{
    pPipe->cIoBusy.fetch_sub(1, std::memory_order_release);
}

/**
 * Ends an attempt that would block and takes the lock to queue the
 * operation; false (lock not held) when the socket was disconnected
 * meanwhile, and the caller starts over.
 */
bool platLpIoEndAndLock(PLATLPIPE *pPipe, int fd)
{
    pthread_mutex_lock(&g_LpLock);
    platLpIoEnd(pPipe);
    if (pPipe->fdConn == fd)
        return true;
    pthread_mutex_unlock(&g_LpLock);
    return false;
}

BOOL platLocalPipeReadFile(HANDLE hPipe, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe)
        return platLpFail(ERROR_INVALID_HANDLE);
    if (!pvBuffer && cbToRead)
        return platLpFail(ERROR_NOACCESS);
    for (;;)
    {
        int const fd = platLpIoBegin(pPipe);
        if (fd < 0)
            return platLpFail(pPipe->fServer ? ERROR_PIPE_LISTENING : ERROR_BROKEN_PIPE);
        ssize_t cb;
        if (cbToRead == 0)
        {
            /* A zero-byte read completes when data waits and fails once the other end is gone. */
            int const iState = platLpZeroReadState(fd);
            cb = iState > 0 ? 0 : -1;
            if (cb < 0)
                errno = iState < 0 ? EAGAIN : EPIPE;
        }
        else
            cb = recv(fd, pvBuffer, cbToRead, MSG_DONTWAIT);
        if (cb > 0 || (cb == 0 && cbToRead == 0))
        {
            platLpIoEnd(pPipe);
            if (pcbRead)
                *pcbRead = (DWORD)cb;
            platLpDoneAtOnce(pOverlapped, (DWORD)cb);
            return TRUE;
        }
        if (cb < 0 && errno == EINTR)
        {
            platLpIoEnd(pPipe);
            continue;
        }
        if (cb == 0 || errno != EAGAIN)
        {
            platLpIoEnd(pPipe);
            return platLpFail(ERROR_BROKEN_PIPE);
        }
        if (pOverlapped)
        {
            if (!platLpIoEndAndLock(pPipe, fd))
                continue;
            BOOL fRc = platLpQueueLocked(pPipe, PLATLPIO_READ, (uint8_t *)pvBuffer, cbToRead, 0, pOverlapped);
            pthread_mutex_unlock(&g_LpLock);
            return fRc;
        }
        platLpIoEnd(pPipe);
        platLpWaitFd(fd, false);
    }
}

BOOL platLocalPipeWriteFile(HANDLE hPipe, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten,
                            LPOVERLAPPED pOverlapped)
{
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe)
        return platLpFail(ERROR_INVALID_HANDLE);
    if (!pvBuffer && cbToWrite)
        return platLpFail(ERROR_NOACCESS);
    DWORD cbDone = 0;
    for (;;)
    {
        int const fd = platLpIoBegin(pPipe);
        if (fd < 0)
            return platLpFail(pPipe->fServer ? ERROR_PIPE_LISTENING : ERROR_NO_DATA);
        while (cbDone < cbToWrite)
        {
            ssize_t cb = send(fd, (const uint8_t *)pvBuffer + cbDone, cbToWrite - cbDone, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (cb < 0 && errno == EINTR)
                continue;
            if (cb < 0 && errno == EAGAIN)
                break;
            if (cb <= 0)
            {
                platLpIoEnd(pPipe);
                return platLpFail(ERROR_NO_DATA);
            }
            cbDone += (DWORD)cb;
        }
        if (cbDone == cbToWrite)
        {
            platLpIoEnd(pPipe);
            if (pcbWritten)
                *pcbWritten = cbDone;
            platLpDoneAtOnce(pOverlapped, cbDone);
            return TRUE;
        }
        if (pOverlapped)
        {
            if (!platLpIoEndAndLock(pPipe, fd))
                continue;
            BOOL fRc = platLpQueueLocked(pPipe, PLATLPIO_WRITE, (uint8_t *)pvBuffer, cbToWrite, cbDone, pOverlapped);
            pthread_mutex_unlock(&g_LpLock);
            return fRc;
        }
        platLpIoEnd(pPipe);
        platLpWaitFd(fd, true);
    }
}

BOOL platLocalPipeCancelIo(HANDLE hPipe)
{
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe)
        return platLpFail(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&g_LpLock);
    platLpCancelLocked(pPipe);
    pthread_mutex_unlock(&g_LpLock);
    platLpWakeService();
    return TRUE;
}

BOOL platLocalPipePeek(HANDLE hPipe, LPVOID pvBuffer, DWORD cbBuffer, LPDWORD pcbRead, LPDWORD pcbTotalAvail,
                       LPDWORD pcbLeftThisMessage)
{
    PlatLpRef Ref(hPipe);
    PLATLPIPE *pPipe = Ref.get();
    if (!pPipe)
        return platLpFail(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&g_LpLock);
    int const fd = pPipe->fdConn;
    int cbAvail = 0;
    bool fBroken = fd < 0;
    if (!fBroken && ioctl(fd, FIONREAD, &cbAvail) != 0)
        fBroken = true;
    if (!fBroken && cbAvail == 0)
    {
        char ch;
        ssize_t cb = recv(fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
        fBroken = cb == 0 || (cb < 0 && errno != EAGAIN && errno != EINTR);
    }
    DWORD cbCopied = 0;
    if (!fBroken && pvBuffer && cbBuffer && cbAvail > 0)
    {
        ssize_t cb = recv(fd, pvBuffer, cbBuffer, MSG_PEEK | MSG_DONTWAIT);
        cbCopied = cb > 0 ? (DWORD)cb : 0;
    }
    pthread_mutex_unlock(&g_LpLock);
    if (fBroken)
        return platLpFail(fd < 0 && pPipe->fServer ? ERROR_PIPE_LISTENING : ERROR_BROKEN_PIPE);
    if (pcbRead)
        *pcbRead = cbCopied;
    if (pcbTotalAvail)
        *pcbTotalAvail = (DWORD)cbAvail;
    if (pcbLeftThisMessage)
        *pcbLeftThisMessage = 0;
    return TRUE;
}

DWORD platLocalPipeWaitOwnIo(HANDLE hEvent, DWORD cMillies)
{
    if (g_cLpPending.load(std::memory_order_relaxed) == 0 || !hEvent || cMillies == 0)
        return cMillies;
    pthread_mutex_lock(&g_LpLock);
    PLATLPIO *pIo = nullptr;
    for (PLATLPIO *pCur : *g_papLpIos)
        if (!pCur->fClaimed && (HANDLE)((uintptr_t)pCur->pOverlapped->hEvent & ~(uintptr_t)1) == hEvent)
        {
            pIo = pCur;
            break;
        }
    if (!pIo)
    {
        pthread_mutex_unlock(&g_LpLock);
        return cMillies;
    }

    /*
     * The waiting thread claims the operation and polls its socket itself,
     * which saves two hand-overs through the service thread.  It polls in short
     * slices and looks the operation up by serial after each, so that a cancel
     * (which completes the operation and sets the event) ends the loop; when
     * the time runs out the claim goes back to the service thread.
     */
    pIo->fClaimed = true;
    platLpArmLocked(platLpIoPollFd(pIo).fd);
    uint64_t const idSerial = pIo->idSerial;
    struct timespec Start;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    DWORD cMsLeft = cMillies;
    /* The issuer tried the operation just before queuing it: the first round polls straight away. */
    bool fTry = platLpIoPollFd(pIo).fd < 0;
    for (;; fTry = true)
    {
        if (fTry && platLpIoTryLocked(pIo))
        {
            std::vector<PLATLPIO *> &apList = *g_papLpIos;
            for (size_t i = 0; i < apList.size(); i++)
                if (apList[i] == pIo)
                {
                    apList.erase(apList.begin() + (ptrdiff_t)i);
                    break;
                }
            g_cLpPending.store((uint32_t)apList.size(), std::memory_order_relaxed);
            break;
        }
        struct pollfd Pfd = platLpIoPollFd(pIo);
        if (cMillies != INFINITE)
        {
            struct timespec Now;
            clock_gettime(CLOCK_MONOTONIC, &Now);
            uint64_t const cMsElapsed = (uint64_t)(Now.tv_sec - Start.tv_sec) * 1000
                                      + (uint64_t)((Now.tv_nsec - Start.tv_nsec) / 1000000);
            if (cMsElapsed >= cMillies)
            {
                /* Time is up: the service thread takes the operation back. */
                pIo->fClaimed = false;
                platLpArmLocked(platLpIoPollFd(pIo).fd);
                cMsLeft = 0;
                break;
            }
            cMsLeft = cMillies - (DWORD)cMsElapsed;
        }
        pthread_mutex_unlock(&g_LpLock);
        poll(&Pfd, 1, (int)(cMsLeft < 10 ? cMsLeft : 10));
        /* Someone else set the event (a cancel that leaves the operation running): the wait proper ends. */
        bool const fSignalled = WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0;
        pthread_mutex_lock(&g_LpLock);
        /* Still pending (not cancelled meanwhile)? */
        PLATLPIO *pFound = nullptr;
        for (PLATLPIO *pCur : *g_papLpIos)
            if (pCur->idSerial == idSerial)
            {
                pFound = pCur;
                break;
            }
        if (!pFound)
            break;
        pIo = pFound;
        if (fSignalled)
        {
            pIo->fClaimed = false;
            platLpArmLocked(platLpIoPollFd(pIo).fd);
            break;
        }
    }
    pthread_mutex_unlock(&g_LpLock);
    return cMsLeft;
}
