/*
 * Named pipes of the platform layer: CreateNamedPipeA, the client-end open
 * behind CreateFileA/CreateFileW on "\\.\pipe\NAME", ReadFile/WriteFile on
 * pipe ends (synchronous or overlapped), GetOverlappedResult, CancelIo,
 * PeekNamedPipe, GetNamedPipeInfo, GetNamedPipeHandleStateA, the pipe's local
 * information (NtQueryInformationFile class 24) and FlushFileBuffers.
 *
 * A named pipe is an instance record (PLATPIPEINST) entered under its name in
 * a namespace of this layer; its data flows through a pipe2 pair sized to the
 * pipe's quota.  Each end is a kernel object of the one handle table
 * (PLATPIPEEND) holding the descriptor of each direction it serves, so
 * CloseHandle, DuplicateHandle and the inheritance flags work on it as on
 * files.  Only inbound, byte-mode, single-instance pipes exist so far: the
 * server end reads, the one client end writes.  The record keeps the
 * directions, the instance count and the mode apart so that duplex and
 * multi-instance pipes can be carried by other descriptors later.
 *
 * Overlapped transfers: an end opened with FILE_FLAG_OVERLAPPED tries each
 * transfer at once on its non-blocking descriptor; what cannot finish becomes
 * a pending transfer (PLATPIPEIO) on one process-wide list.  A pending
 * transfer is finished by whoever gets to it first: the thread that started
 * it, when it waits for its event (platPipeWaitOwnIo polls the descriptor,
 * which costs no thread switch), or the I/O thread, which polls every pending
 * transfer nobody is finishing, so a write goes on without its caller.  The
 * transfers of one end and direction run in the order they were started.
 * Closing the last handle of an end cancels its pending transfers.
 *
 * Locking: the pipe lock guards the namespace, the instances and the pending
 * list, and is held across each non-blocking transfer attempt; it nests
 * outside the dispatcher lock (completing a transfer sets its event).  Both
 * survive fork: the child keeps every handle, drops the pending transfers
 * of its parent's threads (they complete as cancelled) and starts its own
 * I/O thread when it needs one.
 */
#include "pipe.h"
#include "localpipe.h"

#include "dospath.h"
#include "file.h"
#include "objects.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <vector>

namespace
{

/** The quota of each direction, and the size of the descriptor pair's buffer. */
constexpr DWORD     g_cbPipeQuota       = 65536;
/** A write found the reader gone (ERROR_NO_DATA). */
constexpr NTSTATUS  g_rcPipeClosing     = (NTSTATUS)0xC00000B1;

struct PLATPIPEEND;

/** One named pipe and its single instance. */
struct PLATPIPEINST
{
    /** The name's key in the namespace (case folded). */
    std::string     strKey;
    /** Entered in the namespace (until the server end closes). */
    bool            fNamed;
    /** The client end's descriptor until a client opens, else -1. */
    int             fdParked;
    bool            fClientOpened;
    DWORD           fOpenMode;
    DWORD           fPipeMode;
    DWORD           cMaxInstances;
    DWORD           cbOutBuffer;
    DWORD           cbInBuffer;
    /** The descriptor pair's buffer size. */
    DWORD           cbQuota;
    /** Ends referring to the instance. */
    uint32_t        cEnds;
};

/** One pipe end: what pipe handles refer to. */
struct PLATPIPEEND
{
    PLATOBJ         Core;
    /** The named pipe, or null for an end made over a FIFO descriptor. */
    PLATPIPEINST   *pInst;
    /** The descriptor data is read from / written to; -1 for a direction the end does not serve. */
    int             fdRead;
    int             fdWrite;
    bool            fServer;
    /** Opened with FILE_FLAG_OVERLAPPED: transfers may stay pending. */
    bool            fOverlapped;
    /** The granted rights (FILE_READ_DATA, FILE_WRITE_DATA, ...). */
    DWORD           fAccess;
    /** HANDLE_FLAG_PROTECT_FROM_CLOSE as set (inheritance lives in FD_CLOEXEC). */
    DWORD           fHandleFlags;
    /** Pending transfers by direction (0 read, 1 write); changed under the pipe lock, read without it. */
    uint32_t        acPending[2];
};

/** One pending overlapped transfer. */
struct PLATPIPEIO
{
    PLATPIPEIO     *pNext;
    PLATPIPEIO     *pPrev;
    PLATPIPEEND    *pEnd;
    LPOVERLAPPED    pOverlapped;
    /** The event to set on completion (the low "no port" bit cleared), or null. */
    HANDLE          hEvent;
    uint8_t        *pbBuf;
    DWORD           cbTotal;
    DWORD           cbDone;
    bool            fWrite;
    /** The starting thread is finishing it in its wait (the I/O thread leaves it alone). */
    bool            fClaimed;
    /** The I/O thread has been told about it. */
    bool            fKicked;
    /** The I/O thread saw it pending and unclaimed at its last tick. */
    bool            fSeenIdle;
    DWORD           idThread;
    uint64_t        idSerial;
};

pthread_mutex_t                         g_PipeLock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, PLATPIPEINST *>  *g_pNames = nullptr;
/** The pending list (oldest first); circular, anchored here. */
PLATPIPEIO                              g_IoList = { &g_IoList, &g_IoList, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                                     false, false, false, false, 0, 0 };
/**
 * Pending transfers, and the loose ones among them (neither handed to the I/O
 * thread nor claimed by their starter); read without the lock by the wait
 * hooks and the I/O thread's tick.
 */
uint32_t                                g_cIoPending = 0;
uint32_t                                g_cIoLoose = 0;
uint64_t                                g_idIoNext = 1;
/** The I/O thread's wake-up descriptor, whether the thread runs in this process, and whether it sleeps without a tick. */
int                                     g_fdEngineWake = -1;
bool                                    g_fEngineRunning = false;
bool                                    g_fEngineIdle = false;
/** The kernel does per-call non-blocking pipe I/O (RWF_NOWAIT); else the layer's descriptors are O_NONBLOCK. */
bool                                    g_fRwfNoWait = false;
pthread_once_t                          g_PipeInitOnce = PTHREAD_ONCE_INIT;

extern const PLATOBJOPS g_PipeEndOps;

BOOL platPipeFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

/** The Win32 error of an NT status a transfer completed with. */
DWORD platPipeStatusToWin32(NTSTATUS rcNt)
{
    switch ((uint32_t)rcNt)
    {
        case (uint32_t)STATUS_SUCCESS:          return ERROR_SUCCESS;
        case (uint32_t)STATUS_PIPE_BROKEN:      return ERROR_BROKEN_PIPE;
        case (uint32_t)g_rcPipeClosing:         return ERROR_NO_DATA;
        case (uint32_t)STATUS_CANCELLED:        return ERROR_OPERATION_ABORTED;
        case (uint32_t)STATUS_END_OF_FILE:      return ERROR_HANDLE_EOF;
        case (uint32_t)STATUS_INVALID_HANDLE:   return ERROR_INVALID_HANDLE;
        case (uint32_t)STATUS_ACCESS_VIOLATION: return ERROR_NOACCESS;
        case (uint32_t)STATUS_NO_MEMORY:        return ERROR_NOT_ENOUGH_MEMORY;
        default:                                return ERROR_GEN_FAILURE;
    }
}

/** The NT status of a failed transfer's errno. */
NTSTATUS platPipeErrnoToStatus(int iErrno)
{
    switch (iErrno)
    {
        case EPIPE:     return g_rcPipeClosing;
        case EBADF:     return STATUS_INVALID_HANDLE;
        case EFAULT:    return STATUS_ACCESS_VIOLATION;
        case ENOMEM:    return STATUS_NO_MEMORY;
        default:        return STATUS_UNSUCCESSFUL;
    }
}

/** The namespace key of a pipe name: names compare without regard to ASCII case. */
std::string platPipeNameKey(const std::string &strName)
{
    std::string strKey(strName);
    for (char &ch : strKey)
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
    return strKey;
}


/*
 * The I/O thread and fork.
 */

void platPipeIoCompleteLocked(PLATPIPEIO *pIo, NTSTATUS rcNt, DWORD cbDone);

void platPipeForkPrepare(void)
{
    pthread_mutex_lock(&g_PipeLock);
}

void platPipeForkParent(void)
{
    pthread_mutex_unlock(&g_PipeLock);
}

/** The child: no I/O thread, a wake-up descriptor of its own, and none of the parent's pending transfers. */
void platPipeForkChild(void)
{
    g_fEngineRunning = false;
    g_fEngineIdle    = false;
    if (g_fdEngineWake >= 0)
    {
        close(g_fdEngineWake);
        g_fdEngineWake = -1;
    }
    while (g_IoList.pNext != &g_IoList)
        platPipeIoCompleteLocked(g_IoList.pNext, STATUS_CANCELLED, g_IoList.pNext->cbDone);
    pthread_mutex_unlock(&g_PipeLock);
}

void platPipeInitOnce(void)
{
    /* Registered after the wait core's handlers, so the pipe lock is taken first and released last. */
    pthread_atfork(platPipeForkPrepare, platPipeForkParent, platPipeForkChild);
    platIgnoreSigPipeOnce();
    int afdProbe[2];
    if (pipe2(afdProbe, O_CLOEXEC) == 0)
    {
        uint8_t bIgnored;
        struct iovec Vec = { &bIgnored, 1 };
        g_fRwfNoWait = preadv2(afdProbe[0], &Vec, 1, -1, RWF_NOWAIT) < 0 && errno == EAGAIN;
        close(afdProbe[0]);
        close(afdProbe[1]);
    }
}

void platPipeInit(void)
{
    pthread_once(&g_PipeInitOnce, platPipeInitOnce);
}

/** Whether pIo is the oldest pending transfer of its end and direction.  Pipe lock held. */
bool platPipeIoIsHeadLocked(const PLATPIPEIO *pIo)
{
    for (const PLATPIPEIO *pCur = g_IoList.pNext; pCur != pIo; pCur = pCur->pNext)
        if (pCur->pEnd == pIo->pEnd && pCur->fWrite == pIo->fWrite)
            return false;
    return true;
}

/** The descriptor and poll events a pending transfer waits for. */
struct pollfd platPipeIoPollFd(const PLATPIPEIO *pIo)
{
    struct pollfd Fd;
    Fd.fd      = pIo->fWrite ? pIo->pEnd->fdWrite : pIo->pEnd->fdRead;
    Fd.events  = pIo->fWrite ? POLLOUT : POLLIN;
    Fd.revents = 0;
    return Fd;
}

/** Result of one attempt at a transfer. */
enum PLATPIPEXFER
{
    PLATPIPEXFER_DONE = 0,
    PLATPIPEXFER_AGAIN
};

/**
 * One read or write call.  Without waiting: RWF_NOWAIT where the kernel has
 * it (the layer's own descriptors then stay blocking, so a waiting transfer
 * sleeps inside the call as a plain pipe does), else the descriptor's own
 * O_NONBLOCK; a foreign descriptor without either is asked with poll first.
 * With waiting: a plain call (EAGAIN still possible on an O_NONBLOCK one).
 */
ssize_t platPipeSysIo(int fd, bool fWrite, void *pv, size_t cb, bool fNoWait)
{
    if (fNoWait && g_fRwfNoWait)
    {
        struct iovec Vec = { pv, cb };
        ssize_t const cbNow = fWrite ? pwritev2(fd, &Vec, 1, -1, RWF_NOWAIT) : preadv2(fd, &Vec, 1, -1, RWF_NOWAIT);
        if (cbNow >= 0 || errno != EOPNOTSUPP)
            return cbNow;
        struct pollfd Fd = { fd, (short)(fWrite ? POLLOUT : POLLIN), 0 };
        if (poll(&Fd, 1, 0) <= 0)
        {
            errno = EAGAIN;
            return -1;
        }
    }
    return fWrite ? write(fd, pv, cb) : read(fd, pv, cb);
}

/** Waits (without limit) until fd can move data in the given direction. */
void platPipeWaitFd(int fd, bool fWrite)
{
    struct pollfd Fd = { fd, (short)(fWrite ? POLLOUT : POLLIN), 0 };
    while (poll(&Fd, 1, -1) < 0 && errno == EINTR)
    { /* a signal handler ran */ }
}

/**
 * Moves data: a read takes what is there (a zero-byte read only waits for data
 * or the writer's end), a write adds to *pcbDone until everything is written.
 * Without fWait it answers PLATPIPEXFER_AGAIN instead of blocking; with it
 * it blocks until done.  Sets *prcNt when done.
 */
PLATPIPEXFER platPipeTransferStep(PLATPIPEEND *pEnd, bool fWrite, uint8_t *pbBuf, DWORD cbTotal, DWORD *pcbDone,
                                  NTSTATUS *prcNt, bool fWait)
{
    if (!fWrite)
    {
        int const fd = pEnd->fdRead;
        if (cbTotal == 0)
        {
            struct pollfd Fd = { fd, POLLIN, 0 };
            int cReady;
            while ((cReady = poll(&Fd, 1, fWait ? -1 : 0)) < 0 && errno == EINTR)
            { /* a signal handler ran */ }
            if (cReady <= 0)
                return PLATPIPEXFER_AGAIN;
            int cbAvail = 0;
            if (ioctl(fd, FIONREAD, &cbAvail) == 0 && cbAvail > 0)
                *prcNt = STATUS_SUCCESS;
            else
                *prcNt = (Fd.revents & (POLLHUP | POLLERR)) ? STATUS_PIPE_BROKEN : STATUS_SUCCESS;
            return PLATPIPEXFER_DONE;
        }
        for (;;)
        {
            ssize_t const cbNow = platPipeSysIo(fd, false /*fWrite*/, pbBuf, cbTotal, !fWait);
            if (cbNow > 0)
            {
                *pcbDone = (DWORD)cbNow;
                *prcNt = STATUS_SUCCESS;
                return PLATPIPEXFER_DONE;
            }
            if (cbNow == 0)
            {
                *prcNt = STATUS_PIPE_BROKEN;
                return PLATPIPEXFER_DONE;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
            {
                if (!fWait)
                    return PLATPIPEXFER_AGAIN;
                platPipeWaitFd(fd, false /*fWrite*/);
                continue;
            }
            *prcNt = platPipeErrnoToStatus(errno);
            return PLATPIPEXFER_DONE;
        }
    }

    while (*pcbDone < cbTotal)
    {
        ssize_t const cbNow = platPipeSysIo(pEnd->fdWrite, true /*fWrite*/, pbBuf + *pcbDone, cbTotal - *pcbDone, !fWait);
        if (cbNow > 0)
        {
            *pcbDone += (DWORD)cbNow;
            continue;
        }
        if (cbNow < 0 && errno == EINTR)
            continue;
        if (cbNow < 0 && errno == EAGAIN)
        {
            if (!fWait)
                return PLATPIPEXFER_AGAIN;
            platPipeWaitFd(pEnd->fdWrite, true /*fWrite*/);
            continue;
        }
        *prcNt = cbNow < 0 ? platPipeErrnoToStatus(errno) : STATUS_UNSUCCESSFUL;
        return PLATPIPEXFER_DONE;
    }
    *prcNt = STATUS_SUCCESS;
    return PLATPIPEXFER_DONE;
}

/** Moves what can move now without blocking (see platPipeTransferStep). */
PLATPIPEXFER platPipeTransferNow(PLATPIPEEND *pEnd, bool fWrite, uint8_t *pbBuf, DWORD cbTotal, DWORD *pcbDone,
                                 NTSTATUS *prcNt)
{
    return platPipeTransferStep(pEnd, fWrite, pbBuf, cbTotal, pcbDone, prcNt, false /*fWait*/);
}

/** A synchronous transfer: blocks until it is done. */
NTSTATUS platPipeTransferBlocking(PLATPIPEEND *pEnd, bool fWrite, uint8_t *pbBuf, DWORD cbTotal, DWORD *pcbDone)
{
    NTSTATUS rcNt = STATUS_SUCCESS;
    platPipeTransferStep(pEnd, fWrite, pbBuf, cbTotal, pcbDone, &rcNt, true /*fWait*/);
    return rcNt;
}

/** Stores a transfer's outcome in its OVERLAPPED record and sets the event. */
void platPipeOverlappedComplete(LPOVERLAPPED pOverlapped, HANDLE hEvent, NTSTATUS rcNt, DWORD cbDone)
{
    pOverlapped->InternalHigh = cbDone;
    __atomic_store_n(&pOverlapped->Internal, (ULONG_PTR)(uint32_t)rcNt, __ATOMIC_RELEASE);
    if (hEvent)
        SetEvent(hEvent);
}

/** Completes and frees a pending transfer.  Pipe lock held. */
void platPipeIoCompleteLocked(PLATPIPEIO *pIo, NTSTATUS rcNt, DWORD cbDone)
{
    pIo->pPrev->pNext = pIo->pNext;
    pIo->pNext->pPrev = pIo->pPrev;
    __atomic_store_n(&g_cIoPending, g_cIoPending - 1, __ATOMIC_RELAXED);
    uint32_t *pcEndPending = &pIo->pEnd->acPending[pIo->fWrite];
    __atomic_store_n(pcEndPending, *pcEndPending - 1, __ATOMIC_RELEASE);
    if (!pIo->fKicked && !pIo->fClaimed)
        __atomic_store_n(&g_cIoLoose, g_cIoLoose - 1, __ATOMIC_RELAXED);
    platPipeOverlappedComplete(pIo->pOverlapped, pIo->hEvent, rcNt, cbDone);
    free(pIo);
}

/** Tries to finish a pending transfer; true when it completed (and is gone).  Pipe lock held. */
bool platPipeIoAdvanceLocked(PLATPIPEIO *pIo)
{
    NTSTATUS rcNt = STATUS_SUCCESS;
    if (platPipeTransferNow(pIo->pEnd, pIo->fWrite, pIo->pbBuf, pIo->cbTotal, &pIo->cbDone, &rcNt) == PLATPIPEXFER_AGAIN)
        return false;
    platPipeIoCompleteLocked(pIo, rcNt, pIo->cbDone);
    return true;
}

/** The pending transfer with the given serial, or null.  Pipe lock held. */
PLATPIPEIO *platPipeIoBySerialLocked(uint64_t idSerial)
{
    for (PLATPIPEIO *pCur = g_IoList.pNext; pCur != &g_IoList; pCur = pCur->pNext)
        if (pCur->idSerial == idSerial)
            return pCur;
    return nullptr;
}

/** Ticks of the I/O thread with nothing loose before it sleeps without a tick. */
constexpr unsigned g_cEngineIdleTicks = 64;

/**
 * The I/O thread: polls every pending transfer it has been handed that nobody
 * is finishing and advances the ready ones.  It ticks every millisecond and
 * takes over the loose transfers that stayed loose for a whole tick (a write
 * whose caller went on, a read nobody waits for in its own thread).  A tick
 * with nothing loose costs one atomic read, no lock, so the threads that
 * finish their own transfers neither wake it nor meet it on the pipe lock;
 * after 64 such ticks it sleeps until woken (a new loose transfer wakes it).
 */
void *platPipeEngine(void *pvUser)
{
    (void)pvUser;
    std::vector<struct pollfd> aFds;
    std::vector<uint64_t>      aidSerials;
    unsigned                   cIdleTicks = 0;
    pthread_mutex_lock(&g_PipeLock);
    for (;;)
    {
        /* Take over what stayed loose since the last tick. */
        if (g_cIoLoose)
            for (PLATPIPEIO *pIo = g_IoList.pNext; pIo != &g_IoList; pIo = pIo->pNext)
            {
                if (pIo->fKicked || pIo->fClaimed)
                    pIo->fSeenIdle = false;
                else if (!pIo->fSeenIdle)
                    pIo->fSeenIdle = true;
                else
                {
                    pIo->fKicked = true;
                    __atomic_store_n(&g_cIoLoose, g_cIoLoose - 1, __ATOMIC_RELAXED);
                }
            }
        if (g_cIoLoose)
            cIdleTicks = 0;
        int const cMsTimeout = cIdleTicks < g_cEngineIdleTicks ? 1 : -1;
        g_fEngineIdle = cMsTimeout < 0;

        int const fdWake = g_fdEngineWake;
        aFds.clear();
        aidSerials.clear();
        try
        {
            aFds.push_back(pollfd{ fdWake, POLLIN, 0 });
            aidSerials.push_back(0);
            for (PLATPIPEIO *pIo = g_IoList.pNext; pIo != &g_IoList; pIo = pIo->pNext)
                if (pIo->fKicked && !pIo->fClaimed && platPipeIoIsHeadLocked(pIo))
                {
                    aFds.push_back(platPipeIoPollFd(pIo));
                    aidSerials.push_back(pIo->idSerial);
                }
        }
        catch (const std::bad_alloc &)
        {
            /* Poll what made it into the arrays; the wake-up descriptor is first. */
        }
        pthread_mutex_unlock(&g_PipeLock);

        int cReady = 0;
        if (aFds.empty())
        {
            struct timespec const Ts = { 0, 1000000L };
            nanosleep(&Ts, nullptr);
        }
        else
            for (;;)
            {
                cReady = poll(aFds.data(), (nfds_t)aFds.size(), cMsTimeout);
                if (cReady != 0 || cMsTimeout < 0)
                    break;
                /* A quiet tick: back under the lock when something is loose, or to fall asleep. */
                if (__atomic_load_n(&g_cIoLoose, __ATOMIC_RELAXED) != 0)
                {
                    cIdleTicks = 0;
                    break;
                }
                if (++cIdleTicks >= g_cEngineIdleTicks)
                    break;
            }
        if (cReady > 0 && (aFds[0].revents & POLLIN))
        {
            uint64_t uIgnored;
            ssize_t cbIgnored = read(fdWake, &uIgnored, sizeof(uIgnored));
            (void)cbIgnored;
        }

        pthread_mutex_lock(&g_PipeLock);
        for (size_t i = 1; cReady > 0 && i < aFds.size(); i++)
        {
            if (!aFds[i].revents)
                continue;
            PLATPIPEIO *pIo = platPipeIoBySerialLocked(aidSerials[i]);
            if (pIo && !pIo->fClaimed)
                platPipeIoAdvanceLocked(pIo);
        }
    }
    return nullptr;
}

/** Wakes the I/O thread (starting it when needed).  Pipe lock held. */
void platPipeEngineWakeLocked(void)
{
    if (g_fdEngineWake < 0)
    {
        g_fdEngineWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_fdEngineWake < 0)
            return;     /* the transfers then finish only in their starters' waits */
    }
    if (!g_fEngineRunning)
    {
        pthread_attr_t Attr;
        pthread_attr_init(&Attr);
        pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&Attr, 256 * 1024);
        pthread_t hThread;
        if (pthread_create(&hThread, &Attr, platPipeEngine, nullptr) == 0)
        {
            g_fEngineRunning = true;
            pthread_setname_np(hThread, "PipeIo");
        }
        pthread_attr_destroy(&Attr);
    }
    g_fEngineIdle = false;
    uint64_t const uOne = 1;
    ssize_t cbIgnored = write(g_fdEngineWake, &uOne, sizeof(uOne));
    (void)cbIgnored;
}

/** Hands every pending transfer to the I/O thread at once and wakes it.  Pipe lock held. */
void platPipeEngineKickLocked(void)
{
    if (g_cIoLoose)
    {
        for (PLATPIPEIO *pIo = g_IoList.pNext; pIo != &g_IoList; pIo = pIo->pNext)
            if (!pIo->fClaimed)
                pIo->fKicked = true;
        __atomic_store_n(&g_cIoLoose, 0, __ATOMIC_RELAXED);
    }
    platPipeEngineWakeLocked();
}


/*
 * Ends.
 */

/** Looks a pipe handle up and takes a reference for the call; null with ERROR_INVALID_HANDLE. */
PLATPIPEEND *platPipeEndRef(HANDLE hPipe)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hPipe, PLATOBJTYPE_PIPE);
    if (pObj)
        pObj->cRefs++;
    platDispatcherUnlock();
    if (!pObj)
        SetLastError(ERROR_INVALID_HANDLE);
    return (PLATPIPEEND *)pObj;
}

/** Holds a pipe-end reference for the scope of a call. */
class PlatPipeRef
{
public:
    explicit PlatPipeRef(HANDLE hPipe) : m_pEnd(platPipeEndRef(hPipe)) {}
    ~PlatPipeRef() { if (m_pEnd) platObjRelease(&m_pEnd->Core); }
    PlatPipeRef(const PlatPipeRef &) = delete;
    PlatPipeRef &operator=(const PlatPipeRef &) = delete;
    PLATPIPEEND *get() const { return m_pEnd; }
private:
    PLATPIPEEND *m_pEnd;
};

void platPipeCloseFd(int fd)
{
    if (fd >= 0)
        platFileCloseDescriptor(fd);
}

/** Drops an end's hold on its instance; the last end frees it.  Pipe lock held. */
void platPipeInstReleaseLocked(PLATPIPEINST *pInst)
{
    if (--pInst->cEnds != 0)
        return;
    if (pInst->fNamed && g_pNames)
        g_pNames->erase(pInst->strKey);
    platPipeCloseFd(pInst->fdParked);
    delete pInst;
}

/** The last handle of an end is gone: cancel its pending transfers, leave the namespace, close. */
void platPipeEndDestroy(PLATOBJ *pObj)
{
    PLATPIPEEND *pEnd = (PLATPIPEEND *)pObj;
    pthread_mutex_lock(&g_PipeLock);
    PLATPIPEIO *pIo = g_IoList.pNext;
    while (pIo != &g_IoList)
    {
        PLATPIPEIO *pNext = pIo->pNext;
        if (pIo->pEnd == pEnd)
            platPipeIoCompleteLocked(pIo, STATUS_CANCELLED, pIo->cbDone);
        pIo = pNext;
    }
    if (PLATPIPEINST *pInst = pEnd->pInst)
    {
        /* The server end owns the name: once it is closed, the name is free again. */
        if (pEnd->fServer && pInst->fNamed)
        {
            g_pNames->erase(pInst->strKey);
            pInst->fNamed = false;
        }
        platPipeInstReleaseLocked(pInst);
    }
    pthread_mutex_unlock(&g_PipeLock);
    platPipeCloseFd(pEnd->fdRead);
    if (pEnd->fdWrite != pEnd->fdRead)
        platPipeCloseFd(pEnd->fdWrite);
    free(pEnd);
}

const PLATOBJOPS g_PipeEndOps =
{
    PLATOBJTYPE_PIPE, nullptr, nullptr, nullptr, platPipeEndDestroy
};

/** Makes an end record (not yet in the table); null when out of memory. */
PLATPIPEEND *platPipeEndAlloc(PLATPIPEINST *pInst, int fdRead, int fdWrite, bool fServer, bool fOverlapped, DWORD fAccess)
{
    PLATPIPEEND *pEnd = (PLATPIPEEND *)calloc(1, sizeof(*pEnd));
    if (!pEnd)
        return nullptr;
    platObjInit(&pEnd->Core, &g_PipeEndOps);
    pEnd->pInst       = pInst;
    pEnd->fdRead      = fdRead;
    pEnd->fdWrite     = fdWrite;
    pEnd->fServer     = fServer;
    pEnd->fOverlapped = fOverlapped;
    pEnd->fAccess     = fAccess;
    return pEnd;
}

/** The descriptor whose pipe buffer holds the queued bytes of the end's pipe. */
int platPipeEndAnyFd(const PLATPIPEEND *pEnd)
{
    return pEnd->fdRead >= 0 ? pEnd->fdRead : pEnd->fdWrite;
}

/** Bytes queued in the pipe buffer behind the end. */
DWORD platPipeQueuedBytes(const PLATPIPEEND *pEnd)
{
    int cbQueued = 0;
    if (ioctl(platPipeEndAnyFd(pEnd), FIONREAD, &cbQueued) != 0 || cbQueued < 0)
        return 0;
    return (DWORD)cbQueued;
}

/** Whether the other end of the pipe is gone (no writer left for a reading end, no reader for a writing one). */
bool platPipeOtherEndGone(const PLATPIPEEND *pEnd)
{
    struct pollfd Fd = { pEnd->fdRead >= 0 ? pEnd->fdRead : pEnd->fdWrite,
                         (short)(pEnd->fdRead >= 0 ? POLLIN : POLLOUT), 0 };
    if (poll(&Fd, 1, 0) <= 0)
        return false;
    return (Fd.revents & (pEnd->fdRead >= 0 ? POLLHUP : POLLERR)) != 0;
}

/** The quota of each direction of the end's pipe. */
DWORD platPipeQuota(const PLATPIPEEND *pEnd)
{
    if (pEnd->pInst)
        return pEnd->pInst->cbQuota;
    int const cb = fcntl(platPipeEndAnyFd(pEnd), F_GETPIPE_SZ);
    return cb > 0 ? (DWORD)cb : g_cbPipeQuota;
}

/** ReadFile and WriteFile on a pipe end. */
BOOL platPipeTransfer(HANDLE hPipe, bool fWrite, uint8_t *pbBuf, DWORD cbTotal, LPDWORD pcbDone, LPOVERLAPPED pOverlapped)
{
    PlatPipeRef Ref(hPipe);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
        return FALSE;
    if (fWrite ? pEnd->fdWrite < 0 || !(pEnd->fAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA))
               : pEnd->fdRead < 0 || !(pEnd->fAccess & FILE_READ_DATA))
        return platPipeFail(ERROR_ACCESS_DENIED);
    if (!pbBuf && cbTotal)
        return platPipeFail(ERROR_NOACCESS);
    if (fWrite)
        platIgnoreSigPipeOnce();

    DWORD    cbDone = 0;
    NTSTATUS rcNt = STATUS_SUCCESS;
    HANDLE const hEvent = pOverlapped ? (HANDLE)((uintptr_t)pOverlapped->hEvent & ~(uintptr_t)1) : nullptr;
    if (!pEnd->fOverlapped || !pOverlapped)
        rcNt = platPipeTransferBlocking(pEnd, fWrite, pbBuf, cbTotal, &cbDone);
    else
    {
        /*
         * With nothing of this end and direction pending, the first attempt needs no lock: no
         * other transfer of ours can be moving the same data (this one only queues behind them).
         */
        bool const fTried = __atomic_load_n(&pEnd->acPending[fWrite], __ATOMIC_ACQUIRE) == 0;
        bool       fDone  = fTried
                         && platPipeTransferNow(pEnd, fWrite, pbBuf, cbTotal, &cbDone, &rcNt) == PLATPIPEXFER_DONE;
        pthread_mutex_lock(&g_PipeLock);
        if (   !fDone
            && !fTried
            && pEnd->acPending[fWrite] == 0)
            fDone = platPipeTransferNow(pEnd, fWrite, pbBuf, cbTotal, &cbDone, &rcNt) == PLATPIPEXFER_DONE;
        if (!fDone)
        {
            PLATPIPEIO *pIo = (PLATPIPEIO *)malloc(sizeof(*pIo));
            if (!pIo)
            {
                pthread_mutex_unlock(&g_PipeLock);
                /* Bytes a write already moved stay moved; report them like a short write. */
                if (fWrite && cbDone)
                {
                    if (pcbDone)
                        *pcbDone = cbDone;
                    platPipeOverlappedComplete(pOverlapped, hEvent, STATUS_SUCCESS, cbDone);
                    return TRUE;
                }
                return platPipeFail(ERROR_NOT_ENOUGH_MEMORY);
            }
            pIo->pEnd        = pEnd;
            pIo->pOverlapped = pOverlapped;
            pIo->hEvent      = hEvent;
            pIo->pbBuf       = pbBuf;
            pIo->cbTotal     = cbTotal;
            pIo->cbDone      = cbDone;
            pIo->fWrite      = fWrite;
            pIo->fClaimed    = false;
            pIo->fKicked     = false;
            pIo->idThread    = GetCurrentThreadId();
            pIo->idSerial    = g_idIoNext++;
            pIo->pNext       = &g_IoList;
            pIo->pPrev       = g_IoList.pPrev;
            g_IoList.pPrev->pNext = pIo;
            g_IoList.pPrev   = pIo;
            __atomic_store_n(&g_cIoPending, g_cIoPending + 1, __ATOMIC_RELAXED);
            __atomic_store_n(&pEnd->acPending[fWrite], pEnd->acPending[fWrite] + 1, __ATOMIC_RELEASE);
            pOverlapped->InternalHigh = cbDone;
            __atomic_store_n(&pOverlapped->Internal, (ULONG_PTR)(uint32_t)STATUS_PENDING, __ATOMIC_RELEASE);
            /*
             * The starter usually finishes it in its own wait; other waits hand it to the I/O
             * thread at once (platPipeWaitOwnIo, platPipeKickPending), and the I/O thread's
             * tick takes it over when nobody claims it (a write goes on without its caller).
             */
            pIo->fKicked   = false;
            pIo->fSeenIdle = false;
            __atomic_store_n(&g_cIoLoose, g_cIoLoose + 1, __ATOMIC_RELAXED);
            if (!g_fEngineRunning || g_fEngineIdle)
                platPipeEngineWakeLocked();
            pthread_mutex_unlock(&g_PipeLock);
            return platPipeFail(ERROR_IO_PENDING);
        }
        pthread_mutex_unlock(&g_PipeLock);
    }

    if (pOverlapped)
        platPipeOverlappedComplete(pOverlapped, hEvent, rcNt, cbDone);
    if (rcNt != STATUS_SUCCESS)
        return platPipeFail(platPipeStatusToWin32(rcNt));
    if (pcbDone)
        *pcbDone = cbDone;
    return TRUE;
}

/** Reserves a name in the namespace for a new instance; the Win32 error otherwise.  Pipe lock held. */
DWORD platPipeNameReserveLocked(const std::string &strKey, bool fFirstInstance, PLATPIPEINST *pInst)
{
    try
    {
        if (!g_pNames)
            g_pNames = new std::map<std::string, PLATPIPEINST *>;
        if (g_pNames->count(strKey))
            return fFirstInstance ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY;
        g_pNames->emplace(strKey, pInst);
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

} /* anonymous namespace */


/*
 * Layer-internal interface (pipe.h).
 */

bool platPipeIsHandle(HANDLE hObject)
{
    platDispatcherLock();
    bool const fPipe = platHandleLookupLocked(hObject, PLATOBJTYPE_PIPE) != nullptr;
    platDispatcherUnlock();
    return fPipe;
}

int platPipeFdOfHandle(HANDLE hObject)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hObject, PLATOBJTYPE_PIPE);
    int const fd = pObj ? platPipeEndAnyFd((PLATPIPEEND *)pObj) : -1;
    platDispatcherUnlock();
    return fd;
}

BOOL platPipeReadFile(HANDLE hPipe, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    if (platLocalPipeIsHandle(hPipe))
        return platLocalPipeReadFile(hPipe, pvBuffer, cbToRead, pcbRead, pOverlapped);
    return platPipeTransfer(hPipe, false /*fWrite*/, (uint8_t *)pvBuffer, cbToRead, pcbRead, pOverlapped);
}

BOOL platPipeWriteFile(HANDLE hPipe, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten, LPOVERLAPPED pOverlapped)
{
    if (platLocalPipeIsHandle(hPipe))
        return platLocalPipeWriteFile(hPipe, pvBuffer, cbToWrite, pcbWritten, pOverlapped);
    return platPipeTransfer(hPipe, true /*fWrite*/, (uint8_t *)pvBuffer, cbToWrite, pcbWritten, pOverlapped);
}

BOOL platPipeFlushFileBuffers(HANDLE hPipe)
{
    PlatPipeRef Ref(hPipe);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
        return FALSE;
    if (pEnd->fdWrite < 0 || !(pEnd->fAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
        return platPipeFail(ERROR_ACCESS_DENIED);
    /* Done when the reader has taken every byte, the pending ones included; a reader that is gone never will. */
    for (unsigned cMsSleep = 1;; cMsSleep = cMsSleep < 8 ? cMsSleep * 2 : 8)
    {
        pthread_mutex_lock(&g_PipeLock);
        bool const fPending = pEnd->acPending[1] != 0;
        pthread_mutex_unlock(&g_PipeLock);
        if (platPipeOtherEndGone(pEnd))
            return platPipeFail(ERROR_BROKEN_PIPE);
        if (!fPending && platPipeQueuedBytes(pEnd) == 0)
            return TRUE;
        struct timespec Ts = { 0, (long)cMsSleep * 1000000L };
        nanosleep(&Ts, nullptr);
    }
}

HANDLE platPipeOpenClient(const std::string &strName, DWORD fAccess, DWORD fShareMode, LPSECURITY_ATTRIBUTES pSecAttr,
                          DWORD dwCreationDisposition, DWORD fFlagsAndAttributes)
{
    (void)fShareMode;
    platPipeInit();
    if (dwCreationDisposition != OPEN_EXISTING)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    pthread_mutex_lock(&g_PipeLock);
    PLATPIPEINST *pInst = nullptr;
    if (g_pNames)
    {
        auto It = g_pNames->find(platPipeNameKey(strName));
        if (It != g_pNames->end())
            pInst = It->second;
    }
    DWORD dwErr = ERROR_SUCCESS;
    if (!pInst)
    {
        /* Not one of this process's pipe pairs: a local-IPC server, maybe of another process. */
        pthread_mutex_unlock(&g_PipeLock);
        return platLocalPipeOpenClient(strName, fFlagsAndAttributes);
    }
    else if (pInst->fClientOpened || pInst->fdParked < 0)
        dwErr = ERROR_PIPE_BUSY;
    else if (fAccess & FILE_READ_DATA)
        dwErr = ERROR_ACCESS_DENIED;        /* an inbound pipe carries nothing to its client */
    PLATPIPEEND *pEnd = nullptr;
    if (dwErr == ERROR_SUCCESS)
    {
        pEnd = platPipeEndAlloc(pInst, -1, pInst->fdParked, false /*fServer*/,
                                (fFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, fAccess);
        if (!pEnd)
            dwErr = ERROR_NOT_ENOUGH_MEMORY;
    }
    HANDLE hPipe = nullptr;
    if (dwErr == ERROR_SUCCESS)
    {
        hPipe = platHandleInsert(&pEnd->Core);
        if (!hPipe)
        {
            free(pEnd);
            dwErr = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (dwErr != ERROR_SUCCESS)
    {
        pthread_mutex_unlock(&g_PipeLock);
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    platFdSetInherit(pInst->fdParked, pSecAttr && pSecAttr->bInheritHandle);
    pInst->fdParked      = -1;
    pInst->fClientOpened = true;
    pInst->cEnds++;
    pthread_mutex_unlock(&g_PipeLock);
    SetLastError(ERROR_SUCCESS);
    return hPipe;
}

HANDLE platPipeHandleFromFd(int fd, DWORD fAccess)
{
    platPipeInit();
    bool const fRead  = (fAccess & FILE_READ_DATA) != 0;
    bool const fWrite = (fAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    /* As with anonymous pipes, the reading end counts as the server end. */
    PLATPIPEEND *pEnd = platPipeEndAlloc(nullptr, fRead ? fd : -1, fWrite ? fd : -1, fRead, false /*fOverlapped*/, fAccess);
    if (!pEnd)
    {
        platPipeCloseFd(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE const hPipe = platHandleInsert(&pEnd->Core);
    if (!hPipe)
        platPipeEndDestroy(&pEnd->Core);
    return hPipe;
}

NTSTATUS platPipeQueryLocalInfo(HANDLE hPipe, FILE_PIPE_LOCAL_INFORMATION *pInfo)
{
    PLATPIPEEND *pEnd = platPipeEndRef(hPipe);
    if (!pEnd)
    {
        platDispatcherLock();
        bool const fOtherKind = platHandleLookupLocked(hPipe, PLATOBJTYPE_INVALID) != nullptr;
        platDispatcherUnlock();
        return fOtherKind ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    }
    DWORD const cbQuota  = platPipeQuota(pEnd);
    DWORD const cbQueued = platPipeQueuedBytes(pEnd);
    bool  const fReader  = pEnd->fdRead >= 0;
    bool  const fWriter  = pEnd->fdWrite >= 0;

    pthread_mutex_lock(&g_PipeLock);
    bool const fListening = pEnd->pInst && pEnd->fServer && !pEnd->pInst->fClientOpened;
    pthread_mutex_unlock(&g_PipeLock);

    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->NamedPipeType          = 0;
    pInfo->NamedPipeConfiguration = fReader && fWriter ? FILE_PIPE_FULL_DUPLEX
                                  : fReader == pEnd->fServer ? FILE_PIPE_INBOUND : FILE_PIPE_OUTBOUND;
    pInfo->MaximumInstances       = pEnd->pInst ? pEnd->pInst->cMaxInstances : 1;
    pInfo->CurrentInstances       = 1;
    pInfo->InboundQuota           = cbQuota;
    pInfo->ReadDataAvailable      = fReader ? cbQueued : 0;
    pInfo->OutboundQuota          = cbQuota;
    pInfo->WriteQuotaAvailable    = fWriter ? (cbQueued < cbQuota ? cbQuota - cbQueued : 0) : 0;
    pInfo->NamedPipeState         = fListening ? FILE_PIPE_LISTENING_STATE
                                  : platPipeOtherEndGone(pEnd) ? FILE_PIPE_CLOSING_STATE : FILE_PIPE_CONNECTED_STATE;
    pInfo->NamedPipeEnd           = pEnd->fServer ? FILE_PIPE_SERVER_END : FILE_PIPE_CLIENT_END;
    platObjRelease(&pEnd->Core);
    return STATUS_SUCCESS;
}

void platPipeKickPending(void)
{
    if (__atomic_load_n(&g_cIoLoose, __ATOMIC_RELAXED) == 0)
        return;
    pthread_mutex_lock(&g_PipeLock);
    if (g_cIoLoose)
        platPipeEngineKickLocked();
    pthread_mutex_unlock(&g_PipeLock);
}

DWORD platPipeWaitOwnIo(HANDLE hEvent, DWORD cMillies)
{
    cMillies = platLocalPipeWaitOwnIo(hEvent, cMillies);
    if (__atomic_load_n(&g_cIoPending, __ATOMIC_RELAXED) == 0)
        return cMillies;
    if (!hEvent || cMillies == 0)
    {
        platPipeKickPending();
        return cMillies;
    }
    DWORD const idSelf = GetCurrentThreadId();
    pthread_mutex_lock(&g_PipeLock);
    PLATPIPEIO *pIo = g_IoList.pNext;
    while (   pIo != &g_IoList
           && (pIo->hEvent != hEvent || pIo->idThread != idSelf || pIo->fClaimed || !platPipeIoIsHeadLocked(pIo)))
        pIo = pIo->pNext;
    if (pIo == &g_IoList)
    {
        if (g_cIoLoose)
            platPipeEngineKickLocked();
        pthread_mutex_unlock(&g_PipeLock);
        return cMillies;
    }
    /* Claim it; the end stays referenced (and its descriptor open) while this thread polls without the lock. */
    if (!pIo->fKicked)
        __atomic_store_n(&g_cIoLoose, g_cIoLoose - 1, __ATOMIC_RELAXED);
    pIo->fClaimed = true;
    PLATPIPEEND   *pEnd = pIo->pEnd;
    uint64_t const idSerial = pIo->idSerial;
    struct pollfd  FdTemplate = platPipeIoPollFd(pIo);
    platDispatcherLock();
    pEnd->Core.cRefs++;
    platDispatcherUnlock();

    if (cMillies == INFINITE)
    {
        /* No limit: block in the transfer itself, as a plain pipe user would. */
        uint8_t *pbBuf   = pIo->pbBuf;
        DWORD    cbTotal = pIo->cbTotal;
        bool     fWrite  = pIo->fWrite;
        DWORD    cbDone  = pIo->cbDone;
        pthread_mutex_unlock(&g_PipeLock);
        NTSTATUS const rcNt = platPipeTransferBlocking(pEnd, fWrite, pbBuf, cbTotal, &cbDone);
        pthread_mutex_lock(&g_PipeLock);
        pIo = platPipeIoBySerialLocked(idSerial);
        if (pIo)
            platPipeIoCompleteLocked(pIo, rcNt, cbDone);
        pthread_mutex_unlock(&g_PipeLock);
        platObjRelease(&pEnd->Core);
        return cMillies;
    }
    pthread_mutex_unlock(&g_PipeLock);

    struct timespec Start;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    DWORD cMsLeft = cMillies;
    for (;;)
    {
        struct pollfd Fd = FdTemplate;
        int const cReady = poll(&Fd, 1, cMsLeft == INFINITE ? -1 : (int)std::min<DWORD>(cMsLeft, 0x7fffffffU));
        if (cMsLeft != INFINITE)
        {
            struct timespec Now;
            clock_gettime(CLOCK_MONOTONIC, &Now);
            uint64_t const cMsElapsed = (uint64_t)(Now.tv_sec - Start.tv_sec) * 1000
                                      + (uint64_t)((Now.tv_nsec - Start.tv_nsec) / 1000000);
            cMsLeft = cMsElapsed >= cMillies ? 0 : cMillies - (DWORD)cMsElapsed;
        }
        pthread_mutex_lock(&g_PipeLock);
        pIo = platPipeIoBySerialLocked(idSerial);
        if (!pIo || (cReady > 0 && platPipeIoAdvanceLocked(pIo)))
        {
            pthread_mutex_unlock(&g_PipeLock);
            break;
        }
        if (cMsLeft == 0)
        {
            /* Give it back to the I/O thread; the wait proper then answers the timeout. */
            pIo->fClaimed = false;
            if (!pIo->fKicked)
                __atomic_store_n(&g_cIoLoose, g_cIoLoose + 1, __ATOMIC_RELAXED);
            platPipeEngineKickLocked();
            pthread_mutex_unlock(&g_PipeLock);
            break;
        }
        pthread_mutex_unlock(&g_PipeLock);
    }
    platObjRelease(&pEnd->Core);
    return cMsLeft;
}


/*
 * The Windows interface.
 */

HANDLE WINAPI CreateNamedPipeA(LPCSTR pszName, DWORD fOpenMode, DWORD fPipeMode, DWORD cMaxInstances,
                               DWORD cbOutBuffer, DWORD cbInBuffer, DWORD cMsDefaultTimeout,
                               LPSECURITY_ATTRIBUTES pSecAttr)
{
    (void)cMsDefaultTimeout;
    if (platFaultCheck("CreateNamedPipeA"))
        return INVALID_HANDLE_VALUE;
    platPipeInit();
    if (!pszName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string     strName;
    PLATDOSPATHKIND enmKind;
    DWORD dwErr = platDosPathToPosixUtf8(pszName, strName, &enmKind);
    if (dwErr == ERROR_SUCCESS && (enmKind != PLATDOSPATHKIND_PIPE || strName.empty()))
        dwErr = ERROR_INVALID_NAME;
    /* Inbound byte pipes of one instance; the other modes are not provided. */
    DWORD const fOpenFlags = fOpenMode & ~(DWORD)PIPE_ACCESS_DUPLEX;
    if (   dwErr == ERROR_SUCCESS
        && (   (fOpenMode & PIPE_ACCESS_DUPLEX) != PIPE_ACCESS_INBOUND
            || (fOpenFlags & ~(FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH))
            || (fPipeMode & ~PIPE_REJECT_REMOTE_CLIENTS)
            || cMaxInstances != 1))
        dwErr = ERROR_INVALID_PARAMETER;
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }

    PLATPIPEINST *pInst = new (std::nothrow) PLATPIPEINST();
    if (!pInst)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    int afd[2] = { -1, -1 };
    PLATPIPEEND *pEnd = nullptr;
    HANDLE       hPipe = nullptr;
    pthread_mutex_lock(&g_PipeLock);
    try
    {
        pInst->strKey = platPipeNameKey(strName);
        dwErr = platPipeNameReserveLocked(pInst->strKey, (fOpenFlags & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0, pInst);
    }
    catch (const std::bad_alloc &)
    {
        dwErr = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dwErr == ERROR_SUCCESS)
    {
        pInst->fNamed = true;
        if (pipe2(afd, g_fRwfNoWait ? O_CLOEXEC : O_CLOEXEC | O_NONBLOCK) != 0)
            dwErr = platErrnoToWin32(errno);
    }
    if (dwErr == ERROR_SUCCESS)
    {
        /* The pair's buffer is the quota; a kernel that refuses the size keeps its own. */
        DWORD const cbWanted = cbInBuffer ? cbInBuffer : g_cbPipeQuota;
        fcntl(afd[1], F_SETPIPE_SZ, (int)std::min<DWORD>(cbWanted, 1024U * 1024U));
        int const cbActual = fcntl(afd[1], F_GETPIPE_SZ);
        pInst->cbQuota       = cbActual > 0 ? (DWORD)cbActual : g_cbPipeQuota;
        pInst->fdParked      = afd[1];
        pInst->fOpenMode     = fOpenMode;
        pInst->fPipeMode     = fPipeMode;
        pInst->cMaxInstances = cMaxInstances;
        pInst->cbOutBuffer   = cbOutBuffer;
        pInst->cbInBuffer    = cbInBuffer;
        pInst->cEnds         = 1;
        if (pSecAttr && pSecAttr->bInheritHandle)
            platFdSetInherit(afd[0], true);
        pEnd = platPipeEndAlloc(pInst, afd[0], -1, true /*fServer*/, (fOpenFlags & FILE_FLAG_OVERLAPPED) != 0,
                                FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES);
        if (pEnd)
            hPipe = platHandleInsert(&pEnd->Core);
        if (!hPipe)
            dwErr = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dwErr != ERROR_SUCCESS)
    {
        if (pInst->fNamed)
            g_pNames->erase(pInst->strKey);
        pthread_mutex_unlock(&g_PipeLock);
        free(pEnd);
        if (afd[0] >= 0)
            close(afd[0]);
        if (afd[1] >= 0)
            close(afd[1]);
        delete pInst;
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    pthread_mutex_unlock(&g_PipeLock);
    SetLastError(ERROR_SUCCESS);
    return hPipe;
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED pOverlapped, LPDWORD pcbTransferred, BOOL fWait)
{
    if (platFaultCheck("GetOverlappedResult"))
        return FALSE;
    if (!pOverlapped || !pcbTransferred)
        return platPipeFail(ERROR_INVALID_PARAMETER);
    ULONG_PTR uStatus = __atomic_load_n(&pOverlapped->Internal, __ATOMIC_ACQUIRE);
    if (uStatus == (ULONG_PTR)(uint32_t)STATUS_PENDING)
    {
        if (!fWait)
            return platPipeFail(ERROR_IO_INCOMPLETE);
        HANDLE const hEvent = (HANDLE)((uintptr_t)pOverlapped->hEvent & ~(uintptr_t)1);
        if (WaitForSingleObject(hEvent ? hEvent : hFile, INFINITE) == WAIT_FAILED)
            return FALSE;
        uStatus = __atomic_load_n(&pOverlapped->Internal, __ATOMIC_ACQUIRE);
        if (uStatus == (ULONG_PTR)(uint32_t)STATUS_PENDING)
            return platPipeFail(ERROR_IO_INCOMPLETE);   /* the event was set by someone else */
    }
    *pcbTransferred = (DWORD)pOverlapped->InternalHigh;
    DWORD const dwErr = platPipeStatusToWin32((NTSTATUS)(uint32_t)uStatus);
    if (dwErr != ERROR_SUCCESS)
        return platPipeFail(dwErr);
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE hFile)
{
    if (platFaultCheck("CancelIo"))
        return FALSE;
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_INVALID);
    platDispatcherUnlock();
    if (!pObj)
        return platPipeFail(ERROR_INVALID_HANDLE);
    if (pObj->pOps->enmType == PLATOBJTYPE_LOCALPIPE)
        return platLocalPipeCancelIo(hFile);
    PlatPipeRef Ref(hFile);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
    {
        SetLastError(ERROR_SUCCESS);
        return TRUE;    /* other kinds complete every transfer at once: nothing is pending */
    }
    DWORD const idSelf = GetCurrentThreadId();
    pthread_mutex_lock(&g_PipeLock);
    PLATPIPEIO *pIo = g_IoList.pNext;
    while (pIo != &g_IoList)
    {
        PLATPIPEIO *pNext = pIo->pNext;
        if (pIo->pEnd == pEnd && pIo->idThread == idSelf)
            platPipeIoCompleteLocked(pIo, STATUS_CANCELLED, pIo->cbDone);
        pIo = pNext;
    }
    pthread_mutex_unlock(&g_PipeLock);
    return TRUE;
}

BOOL WINAPI PeekNamedPipe(HANDLE hPipe, LPVOID pvBuffer, DWORD cbBuffer, LPDWORD pcbRead, LPDWORD pcbTotalAvail,
                          LPDWORD pcbLeftThisMessage)
{
    if (platFaultCheck("PeekNamedPipe"))
        return FALSE;
    if (platLocalPipeIsHandle(hPipe))
        return platLocalPipePeek(hPipe, pvBuffer, cbBuffer, pcbRead, pcbTotalAvail, pcbLeftThisMessage);
    PlatPipeRef Ref(hPipe);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
        return FALSE;
    if (pEnd->fdRead < 0 || !(pEnd->fAccess & FILE_READ_DATA))
        return platPipeFail(ERROR_ACCESS_DENIED);
    DWORD const cbAvail = platPipeQueuedBytes(pEnd);
    if (cbAvail == 0 && platPipeOtherEndGone(pEnd))
        return platPipeFail(ERROR_BROKEN_PIPE);

    /* Copy without consuming: tee the front of the pipe into a scratch pipe and read that. */
    DWORD cbCopied = 0;
    if (pvBuffer && cbBuffer && cbAvail)
    {
        int afdScratch[2];
        if (pipe2(afdScratch, O_CLOEXEC | O_NONBLOCK) != 0)
            return platPipeFail(platErrnoToWin32(errno));
        ssize_t const cbTee = tee(pEnd->fdRead, afdScratch[1], std::min<DWORD>(cbBuffer, cbAvail), SPLICE_F_NONBLOCK);
        ssize_t const cbGot = cbTee > 0 ? read(afdScratch[0], pvBuffer, (size_t)cbTee) : 0;
        close(afdScratch[0]);
        close(afdScratch[1]);
        cbCopied = cbGot > 0 ? (DWORD)cbGot : 0;
    }
    if (pcbRead)
        *pcbRead = cbCopied;
    if (pcbTotalAvail)
        *pcbTotalAvail = cbAvail;
    if (pcbLeftThisMessage)
        *pcbLeftThisMessage = 0;
    return TRUE;
}

BOOL WINAPI GetNamedPipeInfo(HANDLE hPipe, LPDWORD pfFlags, LPDWORD pcbOutBuffer, LPDWORD pcbInBuffer,
                             LPDWORD pcMaxInstances)
{
    if (platFaultCheck("GetNamedPipeInfo"))
        return FALSE;
    PlatPipeRef Ref(hPipe);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
        return FALSE;
    DWORD const cbQuota = platPipeQuota(pEnd);
    PLATPIPEINST const *pInst = pEnd->pInst;
    if (pfFlags)
        *pfFlags = (pEnd->fServer ? PIPE_SERVER_END : PIPE_CLIENT_END)
                 | (pInst && (pInst->fPipeMode & PIPE_TYPE_MESSAGE) ? PIPE_TYPE_MESSAGE : 0);
    if (pcbOutBuffer)
        *pcbOutBuffer = pInst ? pInst->cbOutBuffer : cbQuota;
    if (pcbInBuffer)
        *pcbInBuffer = pInst ? pInst->cbInBuffer : cbQuota;
    if (pcMaxInstances)
        *pcMaxInstances = pInst ? pInst->cMaxInstances : 1;
    return TRUE;
}

BOOL WINAPI GetNamedPipeHandleStateA(HANDLE hPipe, LPDWORD pfState, LPDWORD pcCurInstances,
                                     LPDWORD pcMaxCollectionCount, LPDWORD pcMsCollectDataTimeout,
                                     LPSTR pszUserName, DWORD cchUserName)
{
    if (platFaultCheck("GetNamedPipeHandleStateA"))
        return FALSE;
    PlatPipeRef Ref(hPipe);
    PLATPIPEEND *pEnd = Ref.get();
    if (!pEnd)
        return FALSE;
    /* Collection counts belong to remote client ends, which do not exist here. */
    if (pcMaxCollectionCount || pcMsCollectDataTimeout)
        return platPipeFail(ERROR_INVALID_PARAMETER);
    if (pfState)
        *pfState = pEnd->pInst ? pEnd->pInst->fPipeMode & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE) : 0;
    if (pcCurInstances)
        *pcCurInstances = 1;
    if (pszUserName && cchUserName)
        pszUserName[0] = '\0';
    return TRUE;
}
