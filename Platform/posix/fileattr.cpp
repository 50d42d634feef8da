/*
 * File attributes of the platform layer: SetFileAttributesW by path and the
 * attribute helpers of fileattr.h that every query shares.
 *
 * Read-only is the owner write bit: setting it clears every write bit,
 * clearing it gives the owner write permission back when no write bit is
 * left.  Directory and reparse point follow from the object's type.  The
 * attributes POSIX has no place for are stored as a 32-bit little-endian
 * word in the "user.dosattrib" extended attribute; objects that cannot carry
 * one (symbolic links, file systems without user attributes) keep them in a
 * table of this process keyed by device and inode, which lasts as long as
 * the process does.
 */
#include "fileattr.h"

#include "dospath.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <map>
#include <mutex>
#include <utility>

namespace
{

const char g_szAttrName[] = "user.dosattrib";

/** The table of stored attributes of objects without extended attributes. */
std::mutex                                  g_AttrTableLock;
std::map<std::pair<dev_t, ino_t>, DWORD>    g_AttrTable;

DWORD platAttrTableGet(const struct stat *pSt)
{
    std::lock_guard<std::mutex> Guard(g_AttrTableLock);
    auto It = g_AttrTable.find(std::make_pair(pSt->st_dev, pSt->st_ino));
    return It != g_AttrTable.end() ? It->second : 0;
}

void platAttrTableSet(const struct stat *pSt, DWORD fStored)
{
    try
    {
        std::lock_guard<std::mutex> Guard(g_AttrTableLock);
        if (fStored)
            g_AttrTable[std::make_pair(pSt->st_dev, pSt->st_ino)] = fStored;
        else
            g_AttrTable.erase(std::make_pair(pSt->st_dev, pSt->st_ino));
    }
    catch (...)
    {
        /* Out of memory: the attributes are lost, as on a file system that cannot keep them. */
    }
}

DWORD platAttrDecode(const unsigned char *pab, ssize_t cb)
{
    if (cb != 4)
        return 0;
    return ((DWORD)pab[0] | ((DWORD)pab[1] << 8) | ((DWORD)pab[2] << 16) | ((DWORD)pab[3] << 24))
         & PLAT_STORED_ATTRIBUTES;
}

/** The attributes derived from the type and the owner write bit, plus the stored ones. */
DWORD platAttrCombine(mode_t fMode, DWORD fStored)
{
    DWORD fAttr = fStored & PLAT_STORED_ATTRIBUTES;
    if (S_ISDIR(fMode))
        fAttr |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(fMode & S_IWUSR) && !S_ISLNK(fMode))
        fAttr |= FILE_ATTRIBUTE_READONLY;
    return fAttr;
}

DWORD platAttrFinish(DWORD fAttr)
{
    return fAttr ? fAttr : FILE_ATTRIBUTE_NORMAL;
}

/**
 * Reads the stored attributes of a directory entry with getxattrat (Linux
 * 6.13 and later, the same number on x86-64 and arm64); -1 with ENOSYS when
 * the system lacks it, which is then remembered.
 */
ssize_t platGetXattrAt(int fdDir, const char *pszName, void *pv, size_t cb)
{
#if defined(__x86_64__) || defined(__aarch64__)
    static std::atomic<bool> s_fNoSys{false};
    if (!s_fNoSys.load(std::memory_order_relaxed))
    {
        struct
        {
            uint64_t    uValue;
            uint32_t    cbSize;
            uint32_t    fFlags;
        } Args = { (uint64_t)(uintptr_t)pv, (uint32_t)cb, 0 };
        long const rc = syscall(464 /* getxattrat */, fdDir, pszName, AT_SYMLINK_NOFOLLOW, g_szAttrName, &Args,
                                sizeof(Args));
        if (rc >= 0 || errno != ENOSYS)
            return rc;
        s_fNoSys.store(true, std::memory_order_relaxed);
    }
#else
    (void)fdDir; (void)pszName; (void)pv; (void)cb;
#endif
    errno = ENOSYS;
    return -1;
}

} /* anonymous namespace */


DWORD platFileAttributesOfEntry(int fdDir, const char *pszDirPath, const char *pszName, const struct stat *pLSt)
{
    if (!S_ISLNK(pLSt->st_mode))
    {
        unsigned char ab[8];
        ssize_t const cb = platGetXattrAt(fdDir, pszName, ab, sizeof(ab));
        if (cb >= 0 || errno != ENOSYS)
        {
            DWORD const fStored = cb >= 0 ? platAttrDecode(ab, cb) : platAttrTableGet(pLSt);
            return platAttrFinish(platAttrCombine(pLSt->st_mode, fStored));
        }
    }
    std::string const strPath = std::string(pszDirPath) + pszName;
    return platFileAttributesOfPath(strPath.c_str(), pLSt);
}


DWORD platFileAttributesOfPath(const char *pszPosix, const struct stat *pLSt)
{
    if (S_ISLNK(pLSt->st_mode))
    {
        DWORD fAttr = FILE_ATTRIBUTE_REPARSE_POINT | (platAttrTableGet(pLSt) & PLAT_STORED_ATTRIBUTES);
        struct stat StTarget;
        if (stat(pszPosix, &StTarget) == 0 && S_ISDIR(StTarget.st_mode))
            fAttr |= FILE_ATTRIBUTE_DIRECTORY;
        return fAttr;
    }
    DWORD fStored = 0;
    unsigned char ab[8];
    ssize_t const cb = getxattr(pszPosix, g_szAttrName, ab, sizeof(ab));
    if (cb >= 0)
        fStored = platAttrDecode(ab, cb);
    else
        fStored = platAttrTableGet(pLSt);
    return platAttrFinish(platAttrCombine(pLSt->st_mode, fStored));
}


DWORD platFileAttributesOfFd(int fd, const struct stat *pSt)
{
    DWORD fStored = 0;
    unsigned char ab[8];
    ssize_t const cb = S_ISLNK(pSt->st_mode) ? -1 : fgetxattr(fd, g_szAttrName, ab, sizeof(ab));
    if (cb >= 0)
        fStored = platAttrDecode(ab, cb);
    else
        fStored = platAttrTableGet(pSt);
    DWORD fAttr = platAttrCombine(pSt->st_mode, fStored);
    if (S_ISLNK(pSt->st_mode))
        fAttr |= FILE_ATTRIBUTE_REPARSE_POINT;
    return platAttrFinish(fAttr);
}


void platFileAttributesStore(const char *pszPosix, const struct stat *pLSt, DWORD fAttributes)
{
    DWORD const fStored = fAttributes & PLAT_STORED_ATTRIBUTES;
    if (!S_ISLNK(pLSt->st_mode))
    {
        int rc;
        if (fStored)
        {
            unsigned char const ab[4] = { (unsigned char)fStored, (unsigned char)(fStored >> 8),
                                          (unsigned char)(fStored >> 16), (unsigned char)(fStored >> 24) };
            rc = setxattr(pszPosix, g_szAttrName, ab, sizeof(ab), 0);
        }
        else
        {
            rc = removexattr(pszPosix, g_szAttrName);
            if (rc != 0 && errno == ENODATA)
                rc = 0;
        }
        if (rc == 0)
        {
            platAttrTableSet(pLSt, 0);
            return;
        }
    }
    platAttrTableSet(pLSt, fStored);
}


void platFileAttributesForget(const struct stat *pLSt)
{
    platAttrTableSet(pLSt, 0);
}


FILETIME platFileTimeFromTimespec(const struct timespec *pTs)
{
    int64_t const iSecsFrom1601 = (int64_t)pTs->tv_sec + INT64_C(11644473600);
    uint64_t u = 0;
    if (iSecsFrom1601 >= 0)
        u = (uint64_t)iSecsFrom1601 * 10000000U + (uint64_t)pTs->tv_nsec / 100;
    FILETIME Ft;
    Ft.dwLowDateTime  = (DWORD)u;
    Ft.dwHighDateTime = (DWORD)(u >> 32);
    return Ft;
}


FILETIME platFileBirthTime(int fdDir, const char *pszPosix, int fAtFlags, const struct stat *pSt)
{
    struct statx Stx;
    if (   statx(fdDir, pszPosix, fAtFlags | AT_STATX_DONT_SYNC, STATX_BTIME, &Stx) == 0
        && (Stx.stx_mask & STATX_BTIME))
    {
        struct timespec Ts;
        Ts.tv_sec  = Stx.stx_btime.tv_sec;
        Ts.tv_nsec = Stx.stx_btime.tv_nsec;
        return platFileTimeFromTimespec(&Ts);
    }
    return platFileTimeFromTimespec(&pSt->st_ctim);
}


bool platFileStatWithBirthTime(int fdDir, const char *pszPath, int fAtFlags, struct stat *pSt, FILETIME *pftBirth)
{
    /* fstatat does not trigger an automount at the last component (the kernel
       adds AT_NO_AUTOMOUNT for it); a plain statx would mount it and answer for
       the mounted root, so the flag is given here too. */
    struct statx Stx;
    if (statx(fdDir, pszPath, fAtFlags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &Stx) != 0)
    {
        /* statx answers a path as fstatat does (one look-up in the kernel); only a
           system without it (or a filter refusing it) is asked the other way. */
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL)
            return false;
        if (fstatat(fdDir, pszPath, pSt, fAtFlags) != 0)
            return false;
        *pftBirth = platFileBirthTime(fdDir, pszPath, fAtFlags, pSt);
        return true;
    }
    memset(pSt, 0, sizeof(*pSt));
    pSt->st_dev          = makedev(Stx.stx_dev_major, Stx.stx_dev_minor);
    pSt->st_ino          = (ino_t)Stx.stx_ino;
    pSt->st_mode         = (mode_t)Stx.stx_mode;
    pSt->st_nlink        = (nlink_t)Stx.stx_nlink;
    pSt->st_uid          = (uid_t)Stx.stx_uid;
    pSt->st_gid          = (gid_t)Stx.stx_gid;
    pSt->st_rdev         = makedev(Stx.stx_rdev_major, Stx.stx_rdev_minor);
    pSt->st_size         = (off_t)Stx.stx_size;
    pSt->st_blksize      = (blksize_t)Stx.stx_blksize;
    pSt->st_blocks       = (blkcnt_t)Stx.stx_blocks;
    pSt->st_atim.tv_sec  = (time_t)Stx.stx_atime.tv_sec;
    pSt->st_atim.tv_nsec = (long)Stx.stx_atime.tv_nsec;
    pSt->st_mtim.tv_sec  = (time_t)Stx.stx_mtime.tv_sec;
    pSt->st_mtim.tv_nsec = (long)Stx.stx_mtime.tv_nsec;
    pSt->st_ctim.tv_sec  = (time_t)Stx.stx_ctime.tv_sec;
    pSt->st_ctim.tv_nsec = (long)Stx.stx_ctime.tv_nsec;
    if (Stx.stx_mask & STATX_BTIME)
    {
        struct timespec Ts;
        Ts.tv_sec  = (time_t)Stx.stx_btime.tv_sec;
        Ts.tv_nsec = (long)Stx.stx_btime.tv_nsec;
        *pftBirth = platFileTimeFromTimespec(&Ts);
    }
    else
        *pftBirth = platFileTimeFromTimespec(&pSt->st_ctim);
    return true;
}


BOOL WINAPI SetFileAttributesW(LPCWSTR pwszName, DWORD fAttributes)
{
    if (platFaultCheck("SetFileAttributesW"))
        return FALSE;
    std::string     strPath;
    PLATDOSPATHKIND enmKind;
    DWORD const dwErr = platDosPathToPosix(pwszName, strPath, &enmKind);
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return FALSE;
    }
    if (enmKind != PLATDOSPATHKIND_POSIX)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat St;
    if (lstat(strPath.c_str(), &St) != 0)
    {
        SetLastError(platPathErrnoToWin32(errno, strPath.c_str()));
        return FALSE;
    }
    if (!S_ISLNK(St.st_mode))
    {
        mode_t const fWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
        mode_t fMode = St.st_mode & 07777;
        if (fAttributes & FILE_ATTRIBUTE_READONLY)
            fMode &= ~fWriteBits;
        else if (!(fMode & S_IWUSR))
            fMode |= S_IWUSR;
        if (fMode != (St.st_mode & 07777) && chmod(strPath.c_str(), fMode) != 0)
        {
            SetLastError(platPathErrnoToWin32(errno, strPath.c_str()));
            return FALSE;
        }
    }
    platFileAttributesStore(strPath.c_str(), &St, fAttributes);
    return TRUE;
}
