/*
 * File-system object calls of the platform layer by handle:
 * GetFileInformationByHandle and SetFileTime.
 *
 * A handle opened with FILE_FLAG_OPEN_REPARSE_POINT on a symbolic link holds
 * a path-only descriptor of the link, so both calls see the link itself.
 * Terminals answer ERROR_INVALID_HANDLE and other character devices (the
 * null device) ERROR_INVALID_FUNCTION, as console and device handles do.
 * The file index is the inode, the volume serial the device number.  Birth
 * times can be read (statx) but not set: a creation time given to
 * SetFileTime is accepted and not kept.
 */
#include "fileattr.h"

#include "file.h"
#include "sysdir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct timespec platTimespecFromFileTime(const FILETIME *pFt)
{
    uint64_t const u = ((uint64_t)pFt->dwHighDateTime << 32) | pFt->dwLowDateTime;
    int64_t const iUnits = (int64_t)(u / 10000000U) - INT64_C(11644473600);
    struct timespec Ts;
    Ts.tv_sec  = (time_t)iUnits;
    Ts.tv_nsec = (long)(u % 10000000U) * 100;
    return Ts;
}

} /* anonymous namespace */


BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION pInfo)
{
    if (platFaultCheck("GetFileInformationByHandle"))
        return FALSE;
    int const fd = platFileFdOfHandle(hFile);
    if (fd < 0)
        return FALSE;
    if (!pInfo)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (platFileSysDirOfHandle(hFile) != PLAT_SHOWNDIR_NONE)
    {
        /* A shown directory: a directory without times, as the placeholders are. */
        memset(pInfo, 0, sizeof(*pInfo));
        pInfo->dwFileAttributes = PLAT_SYSDIR_ATTRIBUTES;
        pInfo->nNumberOfLinks   = 1;
        return TRUE;
    }
    struct stat St;
    FILETIME    ftBirth;
    if (!platFileStatWithBirthTime(fd, "", AT_EMPTY_PATH, &St, &ftBirth))
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (S_ISCHR(St.st_mode))
    {
        SetLastError(isatty(fd) ? ERROR_INVALID_HANDLE : ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    pInfo->dwFileAttributes     = platFileAttributesOfFd(fd, &St);
    pInfo->ftCreationTime       = ftBirth;
    pInfo->ftLastAccessTime     = platFileTimeFromTimespec(&St.st_atim);
    pInfo->ftLastWriteTime      = platFileTimeFromTimespec(&St.st_mtim);
    pInfo->dwVolumeSerialNumber = (DWORD)St.st_dev;
    uint64_t const cb = S_ISDIR(St.st_mode) ? 0 : (uint64_t)St.st_size;
    pInfo->nFileSizeHigh        = (DWORD)(cb >> 32);
    pInfo->nFileSizeLow         = (DWORD)cb;
    pInfo->nNumberOfLinks       = (DWORD)St.st_nlink;
    pInfo->nFileIndexHigh       = (DWORD)((uint64_t)St.st_ino >> 32);
    pInfo->nFileIndexLow        = (DWORD)St.st_ino;
    return TRUE;
}


BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME *pCreationTime, const FILETIME *pLastAccessTime,
                        const FILETIME *pLastWriteTime)
{
    (void)pCreationTime;
    if (platFaultCheck("SetFileTime"))
        return FALSE;
    int const fd = platFileFdOfHandle(hFile);
    if (fd < 0)
        return FALSE;
    if (platFileSysDirOfHandle(hFile) != PLAT_SHOWNDIR_NONE)
    {
        /* A shown directory is read-only (its descriptor is one of "/", which must never change). */
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct timespec aTimes[2];
    aTimes[0].tv_sec = 0;
    aTimes[0].tv_nsec = UTIME_OMIT;
    aTimes[1] = aTimes[0];
    /* A zero FILETIME leaves the time unchanged, as on Windows. */
    if (pLastAccessTime && (pLastAccessTime->dwLowDateTime || pLastAccessTime->dwHighDateTime))
        aTimes[0] = platTimespecFromFileTime(pLastAccessTime);
    if (pLastWriteTime && (pLastWriteTime->dwLowDateTime || pLastWriteTime->dwHighDateTime))
        aTimes[1] = platTimespecFromFileTime(pLastWriteTime);
    if (aTimes[0].tv_nsec == UTIME_OMIT && aTimes[1].tv_nsec == UTIME_OMIT)
        return TRUE;
    if (utimensat(fd, "", aTimes, AT_EMPTY_PATH) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}


BOOL WINAPI VerifyConsoleIoHandle(HANDLE hHandle)
{
    DWORD const dwErrSaved = GetLastError();
    int const fd = platFileFdOfHandle(hHandle);
    SetLastError(dwErrSaved);
    return fd >= 0 && isatty(fd);
}
