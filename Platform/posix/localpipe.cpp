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
 * it.  Abstract sockets carry no ACL, so security attributes are accepted and
 * not enforced.
 *
 * Overlapped operations that cannot finish at once go to one service thread,
 * which polls their sockets and completes them from readiness: the OVERLAPPED
 * record's status and count are written and its event is set.  CancelIo ends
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
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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
};

/** Guards the names, every pipe's fdConn changes and the pending operations. */
pthread_mutex_t                         g_LpLock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, PLATLPNAME *>    *g_pLpNames = nullptr;
std::vector<PLATLPIO *>                *g_papLpIos = nullptr;
int                                     g_fdLpWake = -1;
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
    pOv->InternalHigh = pIo->cbDone;
    __atomic_store_n(&pOv->Internal, (ULONG_PTR)(uint32_t)rcNt, __ATOMIC_RELEASE);
    HANDLE const hEvent = (HANDLE)((uintptr_t)pOv->hEvent & ~(uintptr_t)1);
    if (hEvent)
        SetEvent(hEvent);
    delete pIo;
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
                struct pollfd Pfd = { pPipe->fdConn, POLLIN, 0 };
                if (poll(&Pfd, 1, 0) <= 0)
                    return false;
                platLpComplete(pIo, STATUS_SUCCESS);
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

void *platLpService(void *pvUser)
{
    (void)pvUser;
    std::vector<struct pollfd> aPfds;
    std::vector<PLATLPIO *>    apIos;
    for (;;)
    {
        aPfds.clear();
        apIos.clear();
        aPfds.push_back({ g_fdLpWake, POLLIN, 0 });
        pthread_mutex_lock(&g_LpLock);
        for (PLATLPIO *pIo : *g_papLpIos)
        {
            if (pIo->fClaimed)
                continue;
            PLATLPIPE *pPipe = pIo->pPipe;
            int const  fd = pIo->enmKind == PLATLPIO_ACCEPT ? pPipe->pName->fdListen : pPipe->fdConn;
            aPfds.push_back({ fd, (short)(pIo->enmKind == PLATLPIO_WRITE ? POLLOUT : POLLIN), 0 });
        }
        pthread_mutex_unlock(&g_LpLock);

        int const cReady = poll(aPfds.data(), aPfds.size(), -1);
        if (cReady < 0 && errno != EINTR)
            continue;
        if (aPfds[0].revents)
        {
            uint64_t uDummy;
            ssize_t cbIgn = read(g_fdLpWake, &uDummy, sizeof(uDummy));
            (void)cbIgn;
        }
        /* Whatever is ready (or was added meanwhile) is tried under the lock; operations gone since are not seen. */
        pthread_mutex_lock(&g_LpLock);
        g_uLpGeneration++;
        pthread_cond_broadcast(&g_LpCond);
        std::vector<PLATLPIO *> &apList = *g_papLpIos;
        for (size_t i = 0; i < apList.size();)
        {
            if (!apList[i]->fClaimed && platLpIoTryLocked(apList[i]))
                apList.erase(apList.begin() + (ptrdiff_t)i);
            else
                i++;
        }
        g_cLpPending.store((uint32_t)apList.size(), std::memory_order_relaxed);
        pthread_mutex_unlock(&g_LpLock);
    }
    return nullptr;
}

void platLpInitOnce(void)
{
    g_pLpNames  = new std::map<std::string, PLATLPNAME *>();
    g_papLpIos  = new std::vector<PLATLPIO *>();
    g_fdLpWake  = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_t hThread;
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&hThread, &Attr, platLpService, nullptr);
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
    platLpWakeService();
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
 * Closes sockets the service thread may be polling: a descriptor in a poll
 * keeps its socket (and an abstract name bound to it) alive until the poll
 * returns, so the service is woken and the close waits until it has come out
 * of its poll.  Lock held on entry and exit.
 */
void platLpCloseSocketsLocked(int fd1, int fd2)
{
    if (fd1 < 0 && fd2 < 0)
        return;
    uint64_t const uGen = g_uLpGeneration;
    platLpWakeService();
    while (g_uLpGeneration == uGen)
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
    pPipe->fServer = true;
    pPipe->strKey  = strKey;
    pPipe->pName   = nullptr;
    pPipe->fdConn  = -1;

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
        }
    }
    else
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_un Addr;
        socklen_t const cbAddr = platLpAddress(strKey, &Addr);
        if (fd < 0)
            dwErr = platErrnoToWin32(errno);
        else if (bind(fd, (struct sockaddr *)&Addr, cbAddr) != 0 || listen(fd, 64) != 0)
        {
            /* Served by another process. */
            dwErr = errno == EADDRINUSE ? ERROR_ACCESS_DENIED : platErrnoToWin32(errno);
            close(fd);
        }
        else
        {
            pPipe->pName = new (std::nothrow) PLATLPNAME{ fd, 1 };
            if (!pPipe->pName)
            {
                close(fd);
                dwErr = ERROR_NOT_ENOUGH_MEMORY;
            }
            else
                (*g_pLpNames)[strKey] = pPipe->pName;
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
    for (;;)
    {
        int fd = accept4(pPipe->pName->fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
        {
            /* A client that connected earlier. */
            pPipe->fdConn = fd;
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
    pPipe->fServer = false;
    pPipe->pName   = nullptr;
    pPipe->fdConn  = fd;
    HANDLE hPipe = platLpInsert(pPipe);
    if (hPipe != INVALID_HANDLE_VALUE)
        SetLastError(ERROR_SUCCESS);
    return hPipe;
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
        pthread_mutex_lock(&g_LpLock);
        int const fd = pPipe->fdConn;
        if (fd < 0)
        {
            pthread_mutex_unlock(&g_LpLock);
            return platLpFail(pPipe->fServer ? ERROR_PIPE_LISTENING : ERROR_BROKEN_PIPE);
        }
        ssize_t cb;
        if (cbToRead == 0)
        {
            /* A zero-byte read completes on data or on the end of the stream. */
            struct pollfd Pfd = { fd, POLLIN, 0 };
            cb = poll(&Pfd, 1, 0) > 0 ? 0 : -1;
            if (cb < 0)
                errno = EAGAIN;
        }
        else
            cb = recv(fd, pvBuffer, cbToRead, MSG_DONTWAIT);
        if (cb > 0 || (cb == 0 && cbToRead == 0))
        {
            pthread_mutex_unlock(&g_LpLock);
            if (pcbRead)
                *pcbRead = (DWORD)cb;
            platLpDoneAtOnce(pOverlapped, (DWORD)cb);
            return TRUE;
        }
        if (cb < 0 && errno == EINTR)
        {
            pthread_mutex_unlock(&g_LpLock);
            continue;
        }
        if (cb == 0 || errno != EAGAIN)
        {
            pthread_mutex_unlock(&g_LpLock);
            return platLpFail(ERROR_BROKEN_PIPE);
        }
        if (pOverlapped)
        {
            BOOL fRc = platLpQueueLocked(pPipe, PLATLPIO_READ, (uint8_t *)pvBuffer, cbToRead, 0, pOverlapped);
            pthread_mutex_unlock(&g_LpLock);
            return fRc;
        }
        pthread_mutex_unlock(&g_LpLock);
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
        pthread_mutex_lock(&g_LpLock);
        int const fd = pPipe->fdConn;
        if (fd < 0)
        {
            pthread_mutex_unlock(&g_LpLock);
            return platLpFail(pPipe->fServer ? ERROR_PIPE_LISTENING : ERROR_NO_DATA);
        }
        while (cbDone < cbToWrite)
        {
            ssize_t cb = send(fd, (const uint8_t *)pvBuffer + cbDone, cbToWrite - cbDone, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (cb < 0 && errno == EINTR)
                continue;
            if (cb < 0 && errno == EAGAIN)
                break;
            if (cb <= 0)
            {
                pthread_mutex_unlock(&g_LpLock);
                return platLpFail(ERROR_NO_DATA);
            }
            cbDone += (DWORD)cb;
        }
        if (cbDone == cbToWrite)
        {
            pthread_mutex_unlock(&g_LpLock);
            if (pcbWritten)
                *pcbWritten = cbDone;
            platLpDoneAtOnce(pOverlapped, cbDone);
            return TRUE;
        }
        if (pOverlapped)
        {
            BOOL fRc = platLpQueueLocked(pPipe, PLATLPIO_WRITE, (uint8_t *)pvBuffer, cbToWrite, cbDone, pOverlapped);
            pthread_mutex_unlock(&g_LpLock);
            return fRc;
        }
        pthread_mutex_unlock(&g_LpLock);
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
    uint64_t const idSerial = pIo->idSerial;
    struct timespec Start;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    DWORD cMsLeft = cMillies;
    for (;;)
    {
        if (platLpIoTryLocked(pIo))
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
        int const   fd = pIo->enmKind == PLATLPIO_ACCEPT ? pIo->pPipe->pName->fdListen : pIo->pPipe->fdConn;
        short const fEvents = pIo->enmKind == PLATLPIO_WRITE ? POLLOUT : POLLIN;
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
                platLpWakeService();
                cMsLeft = 0;
                break;
            }
            cMsLeft = cMillies - (DWORD)cMsElapsed;
        }
        pthread_mutex_unlock(&g_LpLock);
        struct pollfd Pfd = { fd, fEvents, 0 };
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
            platLpWakeService();
            break;
        }
    }
    pthread_mutex_unlock(&g_LpLock);
    return cMsLeft;
}
