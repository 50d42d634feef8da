/*
 * Files of the platform layer over POSIX descriptors: CreateFileW with its
 * dispositions, access rights, share modes and flags; synchronous ReadFile and
 * WriteFile (at an OVERLAPPED offset when one is given); the file pointer and
 * size calls; SetEndOfFile and FlushFileBuffers; byte-range locks; file types,
 * the standard handles and the handle inheritance flags; and the two disk
 * queries of DeviceIoControl.
 *
 * A file is a kind of the one kernel-object table (objects.h), so CloseHandle
 * and DuplicateHandle work on it; the descriptor closes with the last handle.
 * Every open of a regular file, directory or block device is entered under
 * its st_dev/st_ino in a registry of this process's opens.  The registry
 * enforces the Windows share modes between handles (a conflicting open
 * answers ERROR_SHARING_VIOLATION) and holds each file's byte-range locks
 * with Windows semantics: locks belong to the file object, an exclusive lock
 * overlaps nothing, a shared lock overlaps only shared locks and exclusive
 * locks of the same object, and reads and writes of other handles that touch
 * a locked range fail with ERROR_LOCK_VIOLATION (the test costs one relaxed
 * load while a file has no locks).  Both work between the handles of this
 * process only; other processes are not told.
 */
#include "file.h"
#include "iocp.h"

#include "dospath.h"
#include "objects.h"
#include "pipe.h"
#include "symlink.h"
#include "sysdir.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace
{

struct PLATFILE;

/** One byte-range lock. */
struct PLATFILELOCK
{
    uint64_t    off;
    uint64_t    cb;
    bool        fExclusive;
    PLATFILE   *pOwner;
};

/** A file of the registry: the opens of one st_dev/st_ino and its locks. */
struct PLATFILENODE
{
    dev_t                       idDev;
    ino_t                       idIno;
    std::vector<PLATFILE *>     apOpens;
    std::vector<PLATFILELOCK>   aLocks;
    /** Number of locks, readable without the registry lock. */
    std::atomic<uint32_t>       cLocks{0};
    /** Blocking lock requests wait here (with the registry lock). */
    std::condition_variable     CondUnlocked;
};

/** A file object: what file handles refer to. */
struct PLATFILE
{
    PLATOBJ         Core;
    int             fd;
    /** The granted rights (generic rights mapped). */
    DWORD           fAccess;
    DWORD           fShare;
    /** FILE_FLAG_* of the open. */
    DWORD           fFlags;
    /** HANDLE_FLAG_PROTECT_FROM_CLOSE as set (inheritance lives in FD_CLOEXEC). */
    DWORD           fHandleFlags;
    /** FILE_TYPE_DISK, FILE_TYPE_CHAR or FILE_TYPE_PIPE. */
    DWORD           uType;
    bool            fBlockDevice;
    /** The registry entry, or null for devices and pipes. */
    PLATFILENODE   *pNode;
    /** Data another area of the layer keeps with the object (a directory scan), and its destructor. */
    void           *pvExt;
    void          (*pfnExtFree)(void *pvExt);
    /** The completion port the file is bound to (a reference), or null; set once. */
    std::atomic<PLATOBJ *> pPort;
    ULONG_PTR       uPortKey;
    /** The shown directory opened (sysdir.h; the descriptor is then a path-only one of "/"), or 0. */
    unsigned        idSysDir;
};

/** Guards the registry, every node's open list and locks. */
std::mutex                                              g_FileLock;
std::map<std::pair<dev_t, ino_t>, PLATFILENODE *>       g_Nodes;

/** Rights that read data, write data, or delete: the ones share modes are about. */
constexpr DWORD g_fReadRights   = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD g_fWriteRights  = FILE_WRITE_DATA | FILE_APPEND_DATA;

DWORD platFileMapGenericRights(DWORD fAccess)
{
    if (fAccess & GENERIC_READ)
        fAccess |= FILE_GENERIC_READ;
    if (fAccess & GENERIC_WRITE)
        fAccess |= FILE_GENERIC_WRITE;
    if (fAccess & GENERIC_EXECUTE)
        fAccess |= FILE_GENERIC_EXECUTE;
    if (fAccess & GENERIC_ALL)
        fAccess |= FILE_ALL_ACCESS;
    return fAccess & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

bool platShareConflicts(DWORD fAccessNew, DWORD fShareNew, DWORD fAccessOld, DWORD fShareOld)
{
    /* Opens for attributes (or synchronisation) only take no part in sharing. */
    DWORD const fSharedRights = g_fReadRights | g_fWriteRights | DELETE;
    if (!(fAccessNew & fSharedRights) || !(fAccessOld & fSharedRights))
        return false;
    if ((fAccessNew & g_fReadRights)  && !(fShareOld & FILE_SHARE_READ))   return true;
    if ((fAccessNew & g_fWriteRights) && !(fShareOld & FILE_SHARE_WRITE))  return true;
    if ((fAccessNew & DELETE)         && !(fShareOld & FILE_SHARE_DELETE)) return true;
    if ((fAccessOld & g_fReadRights)  && !(fShareNew & FILE_SHARE_READ))   return true;
    if ((fAccessOld & g_fWriteRights) && !(fShareNew & FILE_SHARE_WRITE))  return true;
    if ((fAccessOld & DELETE)         && !(fShareNew & FILE_SHARE_DELETE)) return true;
    return false;
}

DWORD platFileTypeOfMode(mode_t fMode)
{
    if (S_ISCHR(fMode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(fMode) || S_ISSOCK(fMode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

/**
 * Enters a file object in the registry when its file has an identity there,
 * checking the share modes against the other opens.  fAccessCheck is the
 * access to check with (an overwriting open counts as a writer).
 */
DWORD platFileRegister(PLATFILE *pFile, const struct stat &St, DWORD fAccessCheck)
{
    if (!S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode) && !S_ISBLK(St.st_mode))
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> Guard(g_FileLock);
    try
    {
        auto It = g_Nodes.find(std::make_pair(St.st_dev, St.st_ino));
        PLATFILENODE *pNode = It != g_Nodes.end() ? It->second : nullptr;
        if (pNode)
        {
            for (PLATFILE *pOther : pNode->apOpens)
                if (platShareConflicts(fAccessCheck, pFile->fShare, pOther->fAccess, pOther->fShare))
                    return ERROR_SHARING_VIOLATION;
            pNode->apOpens.push_back(pFile);
        }
        else
        {
            pNode = new PLATFILENODE;
            pNode->idDev = St.st_dev;
            pNode->idIno = St.st_ino;
            try
            {
                pNode->apOpens.push_back(pFile);
                g_Nodes.emplace(std::make_pair(St.st_dev, St.st_ino), pNode);
            }
            catch (const std::bad_alloc &)
            {
                delete pNode;
                throw;
            }
        }
        pFile->pNode = pNode;
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

/** Takes a file object out of the registry, dropping its locks. */
void platFileUnregister(PLATFILE *pFile)
{
    PLATFILENODE *pNode = pFile->pNode;
    if (!pNode)
        return;
    std::lock_guard<std::mutex> Guard(g_FileLock);
    size_t const cLocksBefore = pNode->aLocks.size();
    for (size_t i = pNode->aLocks.size(); i-- > 0;)
        if (pNode->aLocks[i].pOwner == pFile)
            pNode->aLocks.erase(pNode->aLocks.begin() + (ptrdiff_t)i);
    if (pNode->aLocks.size() != cLocksBefore)
    {
        pNode->cLocks.store((uint32_t)pNode->aLocks.size(), std::memory_order_relaxed);
        pNode->CondUnlocked.notify_all();
    }
    for (size_t i = 0; i < pNode->apOpens.size(); i++)
        if (pNode->apOpens[i] == pFile)
        {
            pNode->apOpens.erase(pNode->apOpens.begin() + (ptrdiff_t)i);
            break;
        }
    pFile->pNode = nullptr;
    if (pNode->apOpens.empty())
    {
        g_Nodes.erase(std::make_pair(pNode->idDev, pNode->idIno));
        delete pNode;
    }
}

/** Closes a descriptor; the standard descriptors are pointed at /dev/null so their numbers are never reused. */
void platFileCloseFd(int fd)
{
    if (fd < 0)
        return;
    if (fd <= STDERR_FILENO)
    {
        int const fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fdNull >= 0)
        {
            dup2(fdNull, fd);
            close(fdNull);
            return;
        }
    }
    close(fd);
}

void platFileDestroy(PLATOBJ *pObj)
{
    PLATFILE *pFile = (PLATFILE *)pObj;
    platFileUnregister(pFile);
    platFileCloseFd(pFile->fd);
    if (pFile->pfnExtFree)
        pFile->pfnExtFree(pFile->pvExt);
    if (PLATOBJ *pPort = pFile->pPort.load(std::memory_order_acquire))
        platObjRelease(pPort);
    free(pFile);
}

const PLATOBJOPS g_FileOps =
{
    PLATOBJTYPE_FILE, nullptr, nullptr, nullptr, platFileDestroy
};

/** Makes a file object over fd (not yet registered or in the table); null when out of memory. */
PLATFILE *platFileAlloc(int fd, DWORD fAccess, DWORD fShare, DWORD fFlags, const struct stat &St)
{
    PLATFILE *pFile = (PLATFILE *)calloc(1, sizeof(*pFile));
    if (!pFile)
        return nullptr;
    platObjInit(&pFile->Core, &g_FileOps);
    pFile->fd           = fd;
    pFile->fAccess      = fAccess;
    pFile->fShare       = fShare;
    pFile->fFlags       = fFlags;
    pFile->uType        = platFileTypeOfMode(St.st_mode);
    pFile->fBlockDevice = S_ISBLK(St.st_mode);
    return pFile;
}

/** Looks a file handle up and takes a reference for the call; null with ERROR_INVALID_HANDLE. */
PLATFILE *platFileRef(HANDLE hFile)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_FILE);
    if (pObj)
        pObj->cRefs++;
    platDispatcherUnlock();
    if (!pObj)
        SetLastError(ERROR_INVALID_HANDLE);
    return (PLATFILE *)pObj;
}

void platFileUnref(PLATFILE *pFile)
{
    platObjRelease(&pFile->Core);
}

/** Holds a file reference for the scope of a call. */
class PlatFileRef
{
public:
    explicit PlatFileRef(HANDLE hFile) : m_pFile(platFileRef(hFile)) {}
    ~PlatFileRef() { if (m_pFile) platFileUnref(m_pFile); }
    PlatFileRef(const PlatFileRef &) = delete;
    PlatFileRef &operator=(const PlatFileRef &) = delete;
    PLATFILE *get() const { return m_pFile; }
private:
    PLATFILE *m_pFile;
};

BOOL platFail(DWORD dwErr)
{
    SetLastError(dwErr);
    return FALSE;
}

/*
 * Byte-range locks.
 */

bool platRangesOverlap(uint64_t off1, uint64_t cb1, uint64_t off2, uint64_t cb2)
{
    if (!cb1 || !cb2)
        return false;
    return off1 <= off2 + (cb2 - 1) && off2 <= off1 + (cb1 - 1);
}

/** Would a new lock conflict with the existing ones?  Registry lock held. */
bool platLockConflictsLocked(PLATFILENODE *pNode, PLATFILE *pOwner, uint64_t off, uint64_t cb, bool fExclusive)
{
    for (const PLATFILELOCK &Lock : pNode->aLocks)
    {
        if (!platRangesOverlap(Lock.off, Lock.cb, off, cb))
            continue;
        if (fExclusive)
            return true;
        if (Lock.fExclusive && Lock.pOwner != pOwner)
            return true;
    }
    return false;
}

/**
 * Does a transfer of pFile over [off, off + cb) touch a range another lock
 * denies it?  Reads are denied by other objects' exclusive locks, writes by
 * those and by every shared lock.
 */
bool platFileIoBlockedByLock(PLATFILE *pFile, uint64_t off, uint64_t cb, bool fWrite)
{
    PLATFILENODE *pNode = pFile->pNode;
    if (!pNode || pNode->cLocks.load(std::memory_order_relaxed) == 0 || !cb)
        return false;
    if (off + (cb - 1) < off)
        cb = UINT64_MAX - off + 1;
    std::lock_guard<std::mutex> Guard(g_FileLock);
    for (const PLATFILELOCK &Lock : pNode->aLocks)
    {
        if (!platRangesOverlap(Lock.off, Lock.cb, off, cb))
            continue;
        if (Lock.pOwner != pFile && Lock.fExclusive)
            return true;
        if (fWrite && !Lock.fExclusive)
            return true;
    }
    return false;
}

/** Checks a lock range: a non-empty range must not run past the 64-bit end. */
bool platLockRangeValid(uint64_t off, uint64_t cb)
{
    return cb == 0 || off + (cb - 1) >= off;
}

/** The offset an OVERLAPPED record carries. */
uint64_t platOverlappedOffset(const OVERLAPPED *pOverlapped)
{
    return ((uint64_t)pOverlapped->OffsetHigh << 32) | pOverlapped->Offset;
}

/** Completes an OVERLAPPED record of a synchronous transfer. */
void platOverlappedComplete(LPOVERLAPPED pOverlapped, ULONG_PTR uStatus, ULONG_PTR cbDone)
{
    if (!pOverlapped)
        return;
    pOverlapped->Internal     = uStatus;
    pOverlapped->InternalHigh = cbDone;
    /* The low bit of the event handle only keeps the completion from a port; the event is set all the same. */
    HANDLE const hEvent = (HANDLE)((uintptr_t)pOverlapped->hEvent & ~(uintptr_t)1);
    if (hEvent)
        SetEvent(hEvent);
}

constexpr ULONG_PTR g_uStatusSuccess    = 0;
constexpr ULONG_PTR g_uStatusEndOfFile  = 0xc0000011;

/**
 * The checks of an overlapped transfer on a file opened without buffering:
 * offset, size and buffer are multiples of the 512-byte sector.
 */
bool platFileUnbufferedMisaligned(PLATFILE *pFile, const void *pvBuffer, DWORD cb, LPOVERLAPPED pOverlapped)
{
    if (!pOverlapped || !(pFile->fFlags & FILE_FLAG_NO_BUFFERING) || !(pFile->fFlags & FILE_FLAG_OVERLAPPED))
        return false;
    return ((platOverlappedOffset(pOverlapped) | cb | (uintptr_t)pvBuffer) & 511) != 0;
}

/** Queues the packet of a transfer that answered TRUE to the file's port, if it has one. */
void platFilePostCompletion(PLATFILE *pFile, LPOVERLAPPED pOverlapped, DWORD cbDone)
{
    if (!pOverlapped || ((uintptr_t)pOverlapped->hEvent & 1))
        return;
    PLATOBJ *pPort = pFile->pPort.load(std::memory_order_acquire);
    if (pPort)
        platIocpQueue(pPort, pFile->uPortKey, pOverlapped, cbDone, 0);
}

/** The file's current position, or -1 (errno set). */
int64_t platFileTell(PLATFILE *pFile)
{
    return (int64_t)lseek(pFile->fd, 0, SEEK_CUR);
}

/**
 * Moves the file position.  Targets before the start answer
 * ERROR_NEGATIVE_SEEK and targets the file system cannot reach ERROR_SEEK.
 */
bool platFileSeek(PLATFILE *pFile, int64_t offDistance, DWORD dwMethod, int64_t *poffNew)
{
    static const int s_aiWhence[3] = { SEEK_SET, SEEK_CUR, SEEK_END };
    if (dwMethod > FILE_END)
        return platFail(ERROR_INVALID_PARAMETER);
    if (dwMethod == FILE_BEGIN && offDistance < 0)
        return platFail(ERROR_NEGATIVE_SEEK);
    off_t const offNew = lseek(pFile->fd, (off_t)offDistance, s_aiWhence[dwMethod]);
    if (offNew < 0)
    {
        if (errno == EINVAL || errno == EOVERFLOW)
            return platFail(offDistance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_SEEK);
        return platFail(platErrnoToWin32(errno));
    }
    if (poffNew)
        *poffNew = offNew;
    return true;
}

/*
 * Opening.
 */

/** Opens with O_CREAT|O_EXCL only when asked; retries EINTR. */
int platOpenRetry(const char *pszPath, int fOpen, mode_t fMode)
{
    int fd;
    do
        fd = open(pszPath, fOpen, fMode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

/** Truncates a freshly opened file to size 0, through a writable re-open when fd cannot. */
bool platFileTruncateNew(int fd, bool fFdWritable)
{
    if (fFdWritable)
        return ftruncate(fd, 0) == 0;
    char szProc[64];
    snprintf(szProc, sizeof(szProc), "/proc/self/fd/%d", fd);
    int const fdWrite = platOpenRetry(szProc, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fdWrite < 0)
        return false;
    bool const fOk = ftruncate(fdWrite, 0) == 0;
    int const iSavedErrno = errno;
    close(fdWrite);
    errno = iSavedErrno;
    return fOk;
}

std::once_flag g_SigPipeOnce;

} /* anonymous namespace */

void platFileCloseDescriptor(int fd)
{
    platFileCloseFd(fd);
}

void platIgnoreSigPipeOnce(void)
{
    std::call_once(g_SigPipeOnce, []()
    {
        struct sigaction Old;
        if (sigaction(SIGPIPE, nullptr, &Old) != 0)
            return;
        /* Leave a handler the process installed itself alone. */
        if (!(Old.sa_flags & SA_SIGINFO) && Old.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

HANDLE platFileHandleFromFd(int fd, DWORD fAccess, DWORD fShare, DWORD fFlags)
{
    platIgnoreSigPipeOnce();
    struct stat St;
    if (fstat(fd, &St) != 0)
    {
        int const iErrno = errno;
        platFileCloseFd(fd);
        SetLastError(platErrnoToWin32(iErrno));
        return nullptr;
    }
    PLATFILE *pFile = platFileAlloc(fd, platFileMapGenericRights(fAccess), fShare, fFlags, St);
    if (!pFile)
    {
        platFileCloseFd(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD const dwErr = platFileRegister(pFile, St, pFile->fAccess);
    if (dwErr != ERROR_SUCCESS)
    {
        platFileDestroy(&pFile->Core);
        SetLastError(dwErr);
        return nullptr;
    }
    HANDLE const hFile = platHandleInsert(&pFile->Core);
    if (!hFile)
    {
        platFileDestroy(&pFile->Core);
        return nullptr;
    }
    return hFile;
}

BOOL platFileBindPort(HANDLE hFile, PLATOBJ *pPort, ULONG_PTR uKey)
{
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    /* The key is stored before the port is published, so a transfer that sees the port sees its key. */
    platDispatcherLock();
    bool const fBound = pFile->pPort.load(std::memory_order_relaxed) != nullptr;
    if (!fBound)
    {
        pPort->cRefs++;
        pFile->uPortKey = uKey;
        pFile->pPort.store(pPort, std::memory_order_release);
    }
    platDispatcherUnlock();
    return fBound ? platFail(ERROR_INVALID_PARAMETER) : TRUE;
}

int platFileFdOfHandle(HANDLE hFile)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_FILE);
    int const fd = pObj ? ((PLATFILE *)pObj)->fd : -1;
    platDispatcherUnlock();
    if (fd < 0)
        SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

unsigned platFileSysDirOfHandle(HANDLE hFile)
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_FILE);
    unsigned const idSysDir = pObj ? ((PLATFILE *)pObj)->idSysDir : PLAT_SHOWNDIR_NONE;
    platDispatcherUnlock();
    return idSysDir;
}

int platFileExtOfHandle(HANDLE hFile, void ***pppvExt, void (***pppfnExtFree)(void *))
{
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hFile, PLATOBJTYPE_FILE);
    int fd = -1;
    if (pObj)
    {
        PLATFILE *pFile = (PLATFILE *)pObj;
        fd = pFile->fd;
        *pppvExt = &pFile->pvExt;
        *pppfnExtFree = &pFile->pfnExtFree;
    }
    platDispatcherUnlock();
    if (fd < 0)
        SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

HANDLE WINAPI CreateFileW(LPCWSTR pwszName, DWORD fDesiredAccess, DWORD fShareMode, LPSECURITY_ATTRIBUTES pSecAttr,
                          DWORD dwCreationDisposition, DWORD fFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)hTemplateFile;
    if (platFaultCheck("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    platIgnoreSigPipeOnce();
    if (!pwszName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING
        || (fShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD const fAccess = platFileMapGenericRights(fDesiredAccess);
    if (dwCreationDisposition == TRUNCATE_EXISTING && !(fAccess & FILE_WRITE_DATA))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    std::string     strPath;
    PLATDOSPATHKIND enmKind;
    DWORD dwErr = platDosPathToPosix(pwszName, strPath, &enmKind);
    if (dwErr == ERROR_SUCCESS && enmKind == PLATDOSPATHKIND_PIPE)
        return platPipeOpenClient(strPath, fAccess, fShareMode, pSecAttr, dwCreationDisposition, fFlagsAndAttributes);
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    const char * const pszPath = strPath.c_str();

    /* Descriptor flags from the rights and flags. */
    bool const fRead  = (fAccess & FILE_READ_DATA) != 0;
    bool const fWrite = (fAccess & g_fWriteRights) != 0;
    int fOpenBase = O_NOCTTY | O_NONBLOCK;
    if (!pSecAttr || !pSecAttr->bInheritHandle)
        fOpenBase |= O_CLOEXEC;
    if (fWrite && !(fAccess & FILE_WRITE_DATA))
        fOpenBase |= O_APPEND;
    if (fFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH)
        fOpenBase |= O_DSYNC;
    int const fAccMode = fRead && fWrite ? O_RDWR : fWrite ? O_WRONLY : O_RDONLY;
    int const fOpenExisting = fRead || fWrite ? fOpenBase | fAccMode : O_PATH | (fOpenBase & O_CLOEXEC);
    int const fOpenCreate = fOpenBase | fAccMode | O_CREAT | O_EXCL;
    /* FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself (a path-only descriptor). */
    int const fNoFollow = (fFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0;

    /* Open, telling an existing file from a created one. */
    int  fd = -1;
    bool fExisted = false;
    unsigned const idSysDir = platSysDirShown(pwszName);
    if (idSysDir != PLAT_SHOWNDIR_NONE)
    {
        /* A shown directory opens for listing only, like a directory on a read-only volume. */
        if (fWrite || (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS)
            || !(fFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        fd = platSysDirOpen();
        fExisted = fd >= 0;
    }
    else if (platSysDirPlaceholder(pwszName))
    {
        /* A system module's placeholder file opens for reading only. */
        if (fWrite || (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        fd = platSysDirPlaceholderOpen();
        fExisted = fd >= 0;
    }
    for (unsigned cTries = 0; fd < 0 && cTries < 16; cTries++)
    {
        if (dwCreationDisposition == CREATE_NEW)
        {
            fd = platOpenRetry(pszPath, fOpenCreate, 0666);
            break;
        }
        fd = platOpenRetry(pszPath, fOpenExisting | fNoFollow, 0);
        if (fd < 0 && fNoFollow && errno == ELOOP)
            fd = platOpenRetry(pszPath, O_PATH | O_NOFOLLOW | (fOpenBase & O_CLOEXEC), 0); /* the link itself */
        if (fd >= 0)
        {
            fExisted = true;
            break;
        }
        if (errno != ENOENT || dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING)
            break;
        fd = platOpenRetry(pszPath, fOpenCreate, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        int const iErrno = errno;
        if (iErrno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetLastError(platPathErrnoToWin32(iErrno, pszPath));
        return INVALID_HANDLE_VALUE;
    }

    struct stat St;
    if (fstat(fd, &St) != 0)
    {
        int const iErrno = errno;
        close(fd);
        SetLastError(platErrnoToWin32(iErrno));
        return INVALID_HANDLE_VALUE;
    }
    if (S_ISDIR(St.st_mode) && !(fFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
    {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISREG(St.st_mode) && (fOpenExisting & O_PATH) == 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    PLATFILE *pFile = platFileAlloc(fd, fAccess, fShareMode, fFlagsAndAttributes & 0xfff00000U, St);
    if (!pFile)
    {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    pFile->idSysDir = idSysDir;

    /* Sharing: an open that overwrites an existing file counts as a writer. */
    bool const fOverwrite = fExisted && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
    dwErr = platFileRegister(pFile, St, fOverwrite ? fAccess | FILE_WRITE_DATA : fAccess);
    if (dwErr == ERROR_SUCCESS && fOverwrite && S_ISREG(St.st_mode) && !platFileTruncateNew(fd, fWrite))
        dwErr = platErrnoToWin32(errno);
    if (dwErr != ERROR_SUCCESS)
    {
        platFileUnregister(pFile);
        close(fd);
        free(pFile);
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }

    HANDLE const hFile = platHandleInsert(&pFile->Core);
    if (!hFile)
    {
        platFileUnregister(pFile);
        close(fd);
        free(pFile);
        return INVALID_HANDLE_VALUE;
    }
    bool const fReportExisting = fExisted && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
    SetLastError(fReportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return hFile;
}

HANDLE WINAPI CreateFileA(LPCSTR pszName, DWORD fDesiredAccess, DWORD fShareMode, LPSECURITY_ATTRIBUTES pSecAttr,
                          DWORD dwCreationDisposition, DWORD fFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (platFaultCheck("CreateFileA"))
        return INVALID_HANDLE_VALUE;
    std::u16string wstrName;
    if (!pszName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!platUtf8ToUtf16(pszName, wstrName))
    {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wstrName.c_str(), fDesiredAccess, fShareMode, pSecAttr, dwCreationDisposition,
                       fFlagsAndAttributes, hTemplateFile);
}

/*
 * Transfers.
 */

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("ReadFile"))
        return FALSE;
    if (pcbRead)
        *pcbRead = 0;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return platPipeReadFile(hFile, pvBuffer, cbToRead, pcbRead, pOverlapped);
    if (!(pFile->fAccess & FILE_READ_DATA))
        return platFail(ERROR_ACCESS_DENIED);
    if (!pvBuffer && cbToRead)
        return platFail(ERROR_NOACCESS);
    if (platFileUnbufferedMisaligned(pFile, pvBuffer, cbToRead, pOverlapped))
        return platFail(ERROR_INVALID_PARAMETER);

    bool const     fPositioned = pOverlapped != nullptr && pFile->uType == FILE_TYPE_DISK;
    uint64_t const offStart    = fPositioned ? platOverlappedOffset(pOverlapped) : 0;
    if (pFile->pNode && pFile->pNode->cLocks.load(std::memory_order_relaxed))
    {
        int64_t const offCur = fPositioned ? (int64_t)offStart : platFileTell(pFile);
        if (offCur >= 0 && platFileIoBlockedByLock(pFile, (uint64_t)offCur, cbToRead, false /*fWrite*/))
            return platFail(ERROR_LOCK_VIOLATION);
    }

    /* Disk files are read until the count is complete or the end is reached; devices and pipes once. */
    uint8_t *pb = (uint8_t *)pvBuffer;
    DWORD    cbDone = 0;
    while (cbDone < cbToRead)
    {
        ssize_t cbNow = fPositioned
                      ? pread(pFile->fd, pb + cbDone, cbToRead - cbDone, (off_t)(offStart + cbDone))
                      : read(pFile->fd, pb + cbDone, cbToRead - cbDone);
        if (cbNow < 0)
        {
            if (errno == EINTR)
                continue;
            if (cbDone)
                break;
            return platFail(errno == EISDIR ? ERROR_INVALID_FUNCTION : platErrnoToWin32(errno));
        }
        if (cbNow == 0)
            break;
        cbDone += (DWORD)cbNow;
        if (pFile->uType != FILE_TYPE_DISK)
            break;
    }
    if (cbDone == 0 && cbToRead > 0 && pFile->uType == FILE_TYPE_PIPE)
        return platFail(ERROR_BROKEN_PIPE);
    if (fPositioned && !(pFile->fFlags & FILE_FLAG_OVERLAPPED))
        lseek(pFile->fd, (off_t)(offStart + cbDone), SEEK_SET);     /* only synchronous handles keep a file pointer */
    if (pcbRead)
        *pcbRead = cbDone;
    if (fPositioned && cbDone == 0 && cbToRead > 0)
    {
        platOverlappedComplete(pOverlapped, g_uStatusEndOfFile, 0);
        return platFail(ERROR_HANDLE_EOF);
    }
    platOverlappedComplete(pOverlapped, g_uStatusSuccess, cbDone);
    platFilePostCompletion(pFile, pOverlapped, cbDone);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten, LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("WriteFile"))
        return FALSE;
    platIgnoreSigPipeOnce();
    if (pcbWritten)
        *pcbWritten = 0;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return platPipeWriteFile(hFile, pvBuffer, cbToWrite, pcbWritten, pOverlapped);
    if (!(pFile->fAccess & g_fWriteRights))
        return platFail(ERROR_ACCESS_DENIED);
    if (!pvBuffer && cbToWrite)
        return platFail(ERROR_NOACCESS);
    if (platFileUnbufferedMisaligned(pFile, pvBuffer, cbToWrite, pOverlapped))
        return platFail(ERROR_INVALID_PARAMETER);

    /* Where the bytes go: the OVERLAPPED offset (all ones: the end), else the file position. */
    bool const fAppendOnly = !(pFile->fAccess & FILE_WRITE_DATA);
    bool       fPositioned = pOverlapped != nullptr && pFile->uType == FILE_TYPE_DISK && !fAppendOnly;
    uint64_t   offStart    = fPositioned ? platOverlappedOffset(pOverlapped) : 0;
    if (fPositioned && offStart == UINT64_MAX)
    {
        off_t const offEnd = lseek(pFile->fd, 0, SEEK_END);
        if (offEnd < 0)
            return platFail(platErrnoToWin32(errno));
        fPositioned = false;
    }
    if (pFile->pNode && pFile->pNode->cLocks.load(std::memory_order_relaxed))
    {
        int64_t offCur = (int64_t)offStart;
        if (fAppendOnly)
        {
            struct stat St;
            offCur = fstat(pFile->fd, &St) == 0 ? (int64_t)St.st_size : -1;
        }
        else if (!fPositioned)
            offCur = platFileTell(pFile);
        if (offCur >= 0 && platFileIoBlockedByLock(pFile, (uint64_t)offCur, cbToWrite, true /*fWrite*/))
            return platFail(ERROR_LOCK_VIOLATION);
    }

    const uint8_t *pb = (const uint8_t *)pvBuffer;
    DWORD          cbDone = 0;
    while (cbDone < cbToWrite)
    {
        ssize_t cbNow = fPositioned
                      ? pwrite(pFile->fd, pb + cbDone, cbToWrite - cbDone, (off_t)(offStart + cbDone))
                      : write(pFile->fd, pb + cbDone, cbToWrite - cbDone);
        if (cbNow < 0)
        {
            if (errno == EINTR)
                continue;
            if (cbDone)
                break;
            int const iErrno = errno;
            if (iErrno == EPIPE)
                return platFail(ERROR_NO_DATA);
            /* A file the file system cannot make that large answers like a full disk, as NTFS and FAT do. */
            if (iErrno == EFBIG)
                return platFail(ERROR_DISK_FULL);
            return platFail(platErrnoToWin32(iErrno));
        }
        if (cbNow == 0)
            break;
        cbDone += (DWORD)cbNow;
        if (pFile->uType == FILE_TYPE_PIPE)
            break;
    }
    if (fPositioned && !(pFile->fFlags & FILE_FLAG_OVERLAPPED))
        lseek(pFile->fd, (off_t)(offStart + cbDone), SEEK_SET);     /* only synchronous handles keep a file pointer */
    if (pcbWritten)
        *pcbWritten = cbDone;
    platOverlappedComplete(pOverlapped, g_uStatusSuccess, cbDone);
    platFilePostCompletion(pFile, pOverlapped, cbDone);
    return TRUE;
}

/*
 * Position, size, end of file, flushing.
 */

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG plDistanceToMoveHigh, DWORD dwMoveMethod)
{
    if (platFaultCheck("SetFilePointer"))
        return INVALID_SET_FILE_POINTER;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return INVALID_SET_FILE_POINTER;
    int64_t const offDistance = plDistanceToMoveHigh
                              ? (int64_t)(((uint64_t)(uint32_t)*plDistanceToMoveHigh << 32) | (uint32_t)lDistanceToMove)
                              : (int64_t)lDistanceToMove;
    int64_t offOld = 0;
    if (!plDistanceToMoveHigh && (offOld = platFileTell(pFile)) < 0)
    {
        SetLastError(platErrnoToWin32(errno));
        return INVALID_SET_FILE_POINTER;
    }
    int64_t offNew = 0;
    if (!platFileSeek(pFile, offDistance, dwMoveMethod, &offNew))
        return INVALID_SET_FILE_POINTER;
    if (!plDistanceToMoveHigh && offNew >= (int64_t)INVALID_SET_FILE_POINTER)
    {
        /* A position that the 32-bit form cannot report is refused. */
        lseek(pFile->fd, (off_t)offOld, SEEK_SET);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (plDistanceToMoveHigh)
        *plDistanceToMoveHigh = (LONG)(uint32_t)((uint64_t)offNew >> 32);
    if ((DWORD)offNew == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return (DWORD)offNew;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER pliNewPointer, DWORD dwMoveMethod)
{
    if (platFaultCheck("SetFilePointerEx"))
        return FALSE;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    int64_t offNew = 0;
    if (!platFileSeek(pFile, liDistanceToMove.QuadPart, dwMoveMethod, &offNew))
        return FALSE;
    if (pliNewPointer)
        pliNewPointer->QuadPart = offNew;
    return TRUE;
}

/** The size of a file; block devices answer ERROR_INVALID_FUNCTION (their size comes from the disk queries). */
static bool platFileQuerySize(HANDLE hFile, uint64_t *pcbSize)
{
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return false;
    if (pFile->fBlockDevice)
        return platFail(ERROR_INVALID_FUNCTION);
    struct stat St;
    if (fstat(pFile->fd, &St) != 0)
        return platFail(platErrnoToWin32(errno));
    *pcbSize = (uint64_t)St.st_size;
    return true;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD pcbFileSizeHigh)
{
    if (platFaultCheck("GetFileSize"))
        return INVALID_FILE_SIZE;
    uint64_t cbSize = 0;
    if (!platFileQuerySize(hFile, &cbSize))
        return INVALID_FILE_SIZE;
    if (pcbFileSizeHigh)
        *pcbFileSizeHigh = (DWORD)(cbSize >> 32);
    if ((DWORD)cbSize == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS);
    return (DWORD)cbSize;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER pcbFileSize)
{
    if (platFaultCheck("GetFileSizeEx"))
        return FALSE;
    if (!pcbFileSize)
        return platFail(ERROR_INVALID_PARAMETER);
    uint64_t cbSize = 0;
    if (!platFileQuerySize(hFile, &cbSize))
        return FALSE;
    pcbFileSize->QuadPart = (LONGLONG)cbSize;
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile)
{
    if (platFaultCheck("SetEndOfFile"))
        return FALSE;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    if (!(pFile->fAccess & FILE_WRITE_DATA))
        return platFail(ERROR_ACCESS_DENIED);
    int64_t const offCur = platFileTell(pFile);
    if (offCur < 0)
        return platFail(platErrnoToWin32(errno));
    int rc;
    do
        rc = ftruncate(pFile->fd, (off_t)offCur);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return platFail(errno == EFBIG ? ERROR_DISK_FULL : platErrnoToWin32(errno));
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile)
{
    if (platFaultCheck("FlushFileBuffers"))
        return FALSE;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return platPipeFlushFileBuffers(hFile);
    if (!(pFile->fAccess & g_fWriteRights))
        return platFail(ERROR_ACCESS_DENIED);
    if (pFile->uType != FILE_TYPE_DISK)
        return TRUE;    /* nothing of devices and pipes is held back here */
    if (fsync(pFile->fd) != 0 && errno != EINVAL)
        return platFail(platErrnoToWin32(errno));
    return TRUE;
}

/*
 * Locks.
 */

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD fFlags, DWORD dwReserved, DWORD cbLockLow, DWORD cbLockHigh,
                       LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("LockFileEx"))
        return FALSE;
    if (!pOverlapped || dwReserved != 0 || (fFlags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK)))
        return platFail(ERROR_INVALID_PARAMETER);
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    if (!(pFile->fAccess & (g_fReadRights | g_fWriteRights)))
        return platFail(ERROR_ACCESS_DENIED);
    PLATFILENODE *pNode = pFile->pNode;
    if (!pNode)
        return platFail(ERROR_INVALID_FUNCTION);
    uint64_t const off = platOverlappedOffset(pOverlapped);
    uint64_t const cb  = ((uint64_t)cbLockHigh << 32) | cbLockLow;
    if (!platLockRangeValid(off, cb))
        return platFail(ERROR_INVALID_PARAMETER);
    bool const fExclusive = (fFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0;

    {
        std::unique_lock<std::mutex> Guard(g_FileLock);
        while (platLockConflictsLocked(pNode, pFile, off, cb, fExclusive))
        {
            if (fFlags & LOCKFILE_FAIL_IMMEDIATELY)
                return platFail(ERROR_LOCK_VIOLATION);
            pNode->CondUnlocked.wait(Guard);
        }
        try
        {
            pNode->aLocks.push_back(PLATFILELOCK{ off, cb, fExclusive, pFile });
        }
        catch (const std::bad_alloc &)
        {
            return platFail(ERROR_NOT_ENOUGH_MEMORY);
        }
        pNode->cLocks.store((uint32_t)pNode->aLocks.size(), std::memory_order_relaxed);
    }
    platOverlappedComplete(pOverlapped, g_uStatusSuccess, 0);
    return TRUE;
}

/** Removes the lock of pFile over exactly [off, off + cb); ERROR_NOT_LOCKED when it holds none. */
static BOOL platFileUnlockRange(HANDLE hFile, uint64_t off, uint64_t cb)
{
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    PLATFILENODE *pNode = pFile->pNode;
    if (!pNode)
        return platFail(ERROR_NOT_LOCKED);
    std::lock_guard<std::mutex> Guard(g_FileLock);
    for (size_t i = 0; i < pNode->aLocks.size(); i++)
    {
        const PLATFILELOCK &Lock = pNode->aLocks[i];
        if (Lock.pOwner != pFile || Lock.off != off || Lock.cb != cb)
            continue;
        pNode->aLocks.erase(pNode->aLocks.begin() + (ptrdiff_t)i);
        pNode->cLocks.store((uint32_t)pNode->aLocks.size(), std::memory_order_relaxed);
        pNode->CondUnlocked.notify_all();
        return TRUE;
    }
    return platFail(ERROR_NOT_LOCKED);
}

BOOL WINAPI UnlockFile(HANDLE hFile, DWORD offLow, DWORD offHigh, DWORD cbUnlockLow, DWORD cbUnlockHigh)
{
    if (platFaultCheck("UnlockFile"))
        return FALSE;
    return platFileUnlockRange(hFile, ((uint64_t)offHigh << 32) | offLow, ((uint64_t)cbUnlockHigh << 32) | cbUnlockLow);
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD cbUnlockLow, DWORD cbUnlockHigh, LPOVERLAPPED pOverlapped)
{
    if (platFaultCheck("UnlockFileEx"))
        return FALSE;
    if (!pOverlapped || dwReserved != 0)
        return platFail(ERROR_INVALID_PARAMETER);
    if (!platFileUnlockRange(hFile, platOverlappedOffset(pOverlapped), ((uint64_t)cbUnlockHigh << 32) | cbUnlockLow))
        return FALSE;
    platOverlappedComplete(pOverlapped, g_uStatusSuccess, 0);
    return TRUE;
}

/*
 * Types, standard handles, handle information, disk queries.
 */

DWORD WINAPI GetFileType(HANDLE hFile)
{
    if (platFaultCheck("GetFileType"))
        return FILE_TYPE_UNKNOWN;
    PlatFileRef Ref(hFile);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
    {
        /* Pipe ends and sockets are of the pipe type, as on Windows. */
        if (!platPipeIsHandle(hFile) && !platSocketIsHandle(hFile))
            return FILE_TYPE_UNKNOWN;
        SetLastError(ERROR_SUCCESS);
        return FILE_TYPE_PIPE;
    }
    return pFile->uType;
}

namespace
{

std::mutex  g_StdLock;
HANDLE      g_ahStd[3];
bool        g_afStdSet[3];

int platStdIndex(DWORD nStdHandle)
{
    switch (nStdHandle)
    {
        case STD_INPUT_HANDLE:  return 0;
        case STD_OUTPUT_HANDLE: return 1;
        case STD_ERROR_HANDLE:  return 2;
        default:                return -1;
    }
}

/** Wraps standard descriptor fd in a file handle; null when the process has no such descriptor. */
HANDLE platStdHandleMake(int fd)
{
    int const fOpen = fcntl(fd, F_GETFL);
    if (fOpen < 0)
        return nullptr;
    DWORD fAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    if ((fOpen & O_ACCMODE) != O_WRONLY)
        fAccess |= FILE_GENERIC_READ;
    if ((fOpen & O_ACCMODE) != O_RDONLY)
        fAccess |= (fOpen & O_APPEND) ? FILE_GENERIC_WRITE & ~FILE_WRITE_DATA : FILE_GENERIC_WRITE;
    struct stat St;
    if (fstat(fd, &St) == 0 && S_ISFIFO(St.st_mode))
        return platPipeHandleFromFd(fd, fAccess);
    /* A socket handed over as standard handle is a socket, as on Windows. */
    if (fstat(fd, &St) == 0 && S_ISSOCK(St.st_mode))
        return platSocketHandleFromFd(fd);
    return platFileHandleFromFd(fd, fAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
}

} /* anonymous namespace */

HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
    if (platFaultCheck("GetStdHandle"))
        return INVALID_HANDLE_VALUE;
    int const iStd = platStdIndex(nStdHandle);
    if (iStd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> Guard(g_StdLock);
    if (!g_afStdSet[iStd])
    {
        g_ahStd[iStd] = platStdHandleMake(iStd);
        g_afStdSet[iStd] = g_ahStd[iStd] != nullptr;
    }
    return g_ahStd[iStd];
}

BOOL WINAPI SetStdHandle(DWORD nStdHandle, HANDLE hHandle)
{
    if (platFaultCheck("SetStdHandle"))
        return FALSE;
    int const iStd = platStdIndex(nStdHandle);
    if (iStd < 0)
        return platFail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> Guard(g_StdLock);
    g_ahStd[iStd]    = hHandle;
    g_afStdSet[iStd] = true;
    return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD pfFlags)
{
    if (platFaultCheck("GetHandleInformation"))
        return FALSE;
    if (!pfFlags)
        return platFail(ERROR_INVALID_PARAMETER);
    platDispatcherLock();
    PLATOBJ *pObj = platHandleLookupLocked(hObject, PLATOBJTYPE_INVALID);
    int   fd = -1;
    DWORD fFlags = 0;
    if (pObj && pObj->pOps->enmType == PLATOBJTYPE_FILE)
    {
        fd     = ((PLATFILE *)pObj)->fd;
        fFlags = ((PLATFILE *)pObj)->fHandleFlags;
    }
    platDispatcherUnlock();
    if (pObj && fd < 0)
        fd = platPipeFdOfHandle(hObject);
    if (pObj && fd < 0)
        fd = platSocketFdOfHandle(hObject);
    if (!pObj)
        return platFail(ERROR_INVALID_HANDLE);
    /* Only descriptors carry inheritance; other kinds are never inherited here. */
    if (fd >= 0)
    {
        int const fFd = fcntl(fd, F_GETFD);
        if (fFd < 0)
            return platFail(platErrnoToWin32(errno));
        if (!(fFd & FD_CLOEXEC))
            fFlags |= HANDLE_FLAG_INHERIT;
    }
    *pfFlags = fFlags;
    return TRUE;
}

BOOL platFdSetInherit(int fd, bool fInherit)
{
    int const fFd = fcntl(fd, F_GETFD);
    if (fFd < 0)
        return platFail(platErrnoToWin32(errno));
    int const fFdNew = fInherit ? fFd & ~FD_CLOEXEC : fFd | FD_CLOEXEC;
    if (fFdNew != fFd && fcntl(fd, F_SETFD, fFdNew) != 0)
        return platFail(platErrnoToWin32(errno));
    return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD fMask, DWORD fFlags)
{
    if (platFaultCheck("SetHandleInformation"))
        return FALSE;
    if (fMask & ~(HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE))
        return platFail(ERROR_INVALID_PARAMETER);
    PlatFileRef Ref(hObject);
    PLATFILE *pFile = Ref.get();
    int fdPipe = pFile ? -1 : platPipeFdOfHandle(hObject);
    if (fdPipe < 0 && !pFile)
        fdPipe = platSocketFdOfHandle(hObject);
    if (fdPipe >= 0)
    {
        /* A pipe end or socket keeps inheritance in its descriptor; protection from closing is not tracked for it. */
        return !(fMask & HANDLE_FLAG_INHERIT) || platFdSetInherit(fdPipe, (fFlags & HANDLE_FLAG_INHERIT) != 0);
    }
    if (!pFile)
    {
        platDispatcherLock();
        bool const fOtherKind = platHandleLookupLocked(hObject, PLATOBJTYPE_INVALID) != nullptr;
        platDispatcherUnlock();
        if (!fOtherKind)
            return FALSE;
        SetLastError(ERROR_SUCCESS);
        return TRUE;    /* kinds without a descriptor have nothing a child could inherit */
    }
    if ((fMask & HANDLE_FLAG_INHERIT) && !platFdSetInherit(pFile->fd, (fFlags & HANDLE_FLAG_INHERIT) != 0))
        return FALSE;
    if (fMask & HANDLE_FLAG_PROTECT_FROM_CLOSE)
        pFile->fHandleFlags = (pFile->fHandleFlags & ~HANDLE_FLAG_PROTECT_FROM_CLOSE)
                            | (fFlags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD uIoControlCode, LPVOID pvInBuffer, DWORD cbInBuffer,
                            LPVOID pvOutBuffer, DWORD cbOutBuffer, LPDWORD pcbReturned, LPOVERLAPPED pOverlapped)
{
    (void)pvInBuffer; (void)cbInBuffer;
    if (platFaultCheck("DeviceIoControl"))
        return FALSE;
    PlatFileRef Ref(hDevice);
    PLATFILE *pFile = Ref.get();
    if (!pFile)
        return FALSE;
    if (uIoControlCode == FSCTL_GET_REPARSE_POINT)
    {
        if (!platSymlinkReparseQuery(pFile->fd, pvOutBuffer, cbOutBuffer, pcbReturned))
            return FALSE;
        platOverlappedComplete(pOverlapped, g_uStatusSuccess, pcbReturned ? *pcbReturned : 0);
        return TRUE;
    }
    if (   !pFile->fBlockDevice
        || (uIoControlCode != IOCTL_DISK_GET_DRIVE_GEOMETRY && uIoControlCode != IOCTL_DISK_GET_LENGTH_INFO))
        return platFail(ERROR_INVALID_FUNCTION);

    uint64_t cbDisk = 0;
    if (ioctl(pFile->fd, BLKGETSIZE64, &cbDisk) != 0)
        return platFail(platErrnoToWin32(errno));
    DWORD cbResult;
    if (uIoControlCode == IOCTL_DISK_GET_LENGTH_INFO)
    {
        cbResult = sizeof(GET_LENGTH_INFORMATION);
        if (!pvOutBuffer || cbOutBuffer < cbResult)
            return platFail(ERROR_INSUFFICIENT_BUFFER);
        ((PGET_LENGTH_INFORMATION)pvOutBuffer)->Length.QuadPart = (LONGLONG)cbDisk;
    }
    else
    {
        cbResult = sizeof(DISK_GEOMETRY);
        if (!pvOutBuffer || cbOutBuffer < cbResult)
            return platFail(ERROR_INSUFFICIENT_BUFFER);
        int cbSector = 512;
        if (ioctl(pFile->fd, BLKSSZGET, &cbSector) != 0 || cbSector <= 0)
            cbSector = 512;
        /* The customary translated geometry: 255 heads of 63 sectors. */
        PDISK_GEOMETRY pGeometry = (PDISK_GEOMETRY)pvOutBuffer;
        pGeometry->TracksPerCylinder  = 255;
        pGeometry->SectorsPerTrack    = 63;
        pGeometry->BytesPerSector     = (DWORD)cbSector;
        pGeometry->MediaType          = FixedMedia;
        pGeometry->Cylinders.QuadPart = (LONGLONG)(cbDisk / (255ULL * 63ULL * (uint64_t)cbSector));
    }
    if (pcbReturned)
        *pcbReturned = cbResult;
    platOverlappedComplete(pOverlapped, g_uStatusSuccess, cbResult);
    return TRUE;
}
