/*
 * File-system object calls of the platform layer by path:
 * GetFileAttributesW/ExW, DeleteFileW and MoveFileExW.
 *
 * Attributes come from lstat and fileattr.h (a symbolic link reports itself
 * as a reparse point).  DeleteFileW refuses directories and, as Windows
 * does, read-only files with ERROR_ACCESS_DENIED.  MoveFileExW without
 * MOVEFILE_REPLACE_EXISTING never replaces (renameat2 with RENAME_NOREPLACE,
 * ERROR_ALREADY_EXISTS); across file systems it answers
 * ERROR_NOT_SAME_DEVICE unless MOVEFILE_COPY_ALLOWED lets it copy a regular
 * file and delete the source.
 */
#include "fileattr.h"

#include "dospath.h"
#include "sysdir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{

/** Maps a DOS path argument; false with the last error set when it names no file-system object. */
bool platFileInfoPath(LPCWSTR pwszName, std::string &strPath)
{
    // A null name is refused here, so the conversion below only gets a real pointer from this
    // helper.
    if (!pwszName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    PLATDOSPATHKIND enmKind;
    DWORD const dwErr = platDosPathToPosix(pwszName, strPath, &enmKind);
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr);
        return false;
    }
    // Only pipe names stop here. A path of any other kind goes on to the caller's system call,
    // which decides whether it fits, while SetFileAttributesW accepts the POSIX kind alone.
    if (enmKind == PLATDOSPATHKIND_PIPE)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Returns false in every case, so a caller can set the last error and leave in one statement; in
// the BOOL functions the false becomes FALSE. The errno value is passed in, so a caller with
// clean-up to do must save it first.
bool platFailPath(int iErrno, const std::string &strPath)
{
    SetLastError(platPathErrnoToWin32(iErrno, strPath.c_str()));
    return false;
}

/**
 * Maps the path and lstat's the object, with its birth time in the same
 * system call when pftBirth is given; false with the last error set.
 */
bool platFileInfoLStat(LPCWSTR pwszName, std::string &strPath, struct stat *pSt, FILETIME *pftBirth = nullptr)
{
    if (!platFileInfoPath(pwszName, strPath))
        return false;
    // Both branches look at a link itself and leave the reason for a failure in errno, so one
    // error path serves both. Nothing may come between this call and the errno test.
    bool const fOk = pftBirth
                   ? platFileStatWithBirthTime(AT_FDCWD, strPath.c_str(), AT_SYMLINK_NOFOLLOW, pSt, pftBirth)
                   : lstat(strPath.c_str(), pSt) == 0;
    if (!fOk)
        return platFailPath(errno, strPath);
    return true;
}

/** Copies a regular file's data and permissions to a new file (for moves across file systems). */
bool platCopyForMove(const char *pszSrc, const char *pszDst, const struct stat *pStSrc, bool fReplace)
{
    int const fdSrc = open(pszSrc, O_RDONLY | O_CLOEXEC);
    if (fdSrc < 0)
        return platFailPath(errno, pszSrc);
    // O_EXCL carries the no-replace rule into the copy: a target that has appeared since the
    // rename attempt makes the open fail with EEXIST. With fReplace an existing file is emptied
    // instead. The mask drops the type bits, so mode 0100644 is passed as 0644.
    int const fdDst = open(pszDst, O_WRONLY | O_CREAT | O_CLOEXEC | (fReplace ? O_TRUNC : O_EXCL),
                           pStSrc->st_mode & 07777);
    if (fdDst < 0)
    {
        // Saved because close may overwrite errno before the error is mapped.
        int const iErr = errno;
        close(fdSrc);
        return platFailPath(iErr, pszDst);
    }
    char abBuf[65536];
    bool fOk = true;
    for (;;)
    {
        ssize_t const cbRead = read(fdSrc, abBuf, sizeof(abBuf));
        if (cbRead == 0)
            break;
        if (cbRead < 0)
        {
            // A signal arrived before any data was read, so the same read is simply repeated.
            if (errno == EINTR)
                continue;
            fOk = platFailPath(errno, pszSrc);
            break;
        }
        // write may take less than it is given, so the loop goes on from where it stopped: of
        // 65536 bytes read, a write of 4096 leaves 61440 to write from offset 4096.
        for (ssize_t off = 0; off < cbRead; )
        {
            ssize_t const cbWritten = write(fdDst, abBuf + off, (size_t)(cbRead - off));
            if (cbWritten < 0)
            {
                if (errno == EINTR)
                    continue;
                fOk = platFailPath(errno, pszDst);
                break;
            }
            off += cbWritten;
        }
        // The break on a write error leaves only the inner loop; this one ends the copy.
        if (!fOk)
            break;
    }
    close(fdSrc);
    // Some file systems report a failed write only at close, so its result counts too. The close
    // comes first in the condition so that it runs in every case, and fOk keeps an earlier error
    // from being overwritten.
    if (close(fdDst) != 0 && fOk)
        fOk = platFailPath(errno, pszDst);
    if (!fOk)
        unlink(pszDst);
    return fOk;
}

} /* anonymous namespace */


DWORD WINAPI GetFileAttributesW(LPCWSTR pwszName)
{
    if (platFaultCheck("GetFileAttributesW"))
        return INVALID_FILE_ATTRIBUTES;
    // The special directories are answered before the path is mapped, so no lstat is made for
    // them. The placeholder test comes first here and in GetFileAttributesExW, so both give the
    // same attributes for a name.
    if (platSysDirPlaceholder(pwszName))
        return PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES;
    if (platSysDirShown(pwszName) != PLAT_SHOWNDIR_NONE)
        return PLAT_SYSDIR_ATTRIBUTES;
    std::string strPath;
    struct stat St;
    if (!platFileInfoLStat(pwszName, strPath, &St))
        return INVALID_FILE_ATTRIBUTES;
    return platFileAttributesOfPath(strPath.c_str(), &St);
}


BOOL WINAPI GetFileAttributesExW(LPCWSTR pwszName, GET_FILEEX_INFO_LEVELS enmInfoLevel, LPVOID pvInfo)
{
    if (platFaultCheck("GetFileAttributesExW"))
        return FALSE;
    if (enmInfoLevel != GetFileExInfoStandard || !pvInfo)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FILE_ATTRIBUTE_DATA *pData = (WIN32_FILE_ATTRIBUTE_DATA *)pvInfo;
    bool const fPlaceholder = platSysDirPlaceholder(pwszName);
    if (fPlaceholder || platSysDirShown(pwszName) != PLAT_SHOWNDIR_NONE)
    {
        // Times and size stay zero, since no file-system object is queried for these names.
        memset(pData, 0, sizeof(*pData));
        pData->dwFileAttributes = fPlaceholder ? PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES : PLAT_SYSDIR_ATTRIBUTES;
        return TRUE;
    }
    std::string strPath;
    struct stat St;
    FILETIME    ftBirth;
    if (!platFileInfoLStat(pwszName, strPath, &St, &ftBirth))
        return FALSE;
    pData->dwFileAttributes = platFileAttributesOfPath(strPath.c_str(), &St);
    pData->ftCreationTime   = ftBirth;
    pData->ftLastAccessTime = platFileTimeFromTimespec(&St.st_atim);
    pData->ftLastWriteTime  = platFileTimeFromTimespec(&St.st_mtim);
    // Directories report size 0 whatever st_size holds. A file of 5368709120 bytes gives a high
    // part of 1 and a low part of 1073741824.
    uint64_t const cb = S_ISDIR(St.st_mode) ? 0 : (uint64_t)St.st_size;
    pData->nFileSizeHigh    = (DWORD)(cb >> 32);
    pData->nFileSizeLow     = (DWORD)cb;
    return TRUE;
}


BOOL WINAPI DeleteFileW(LPCWSTR pwszName)
{
    if (platFaultCheck("DeleteFileW"))
        return FALSE;
    std::string strPath;
    struct stat St;
    if (!platFileInfoLStat(pwszName, strPath, &St))
        return FALSE;
    // unlink asks for write permission on the directory, not on the file, so without this test a
    // file of mode 0444 would be deleted. The owner write bit is the one platAttrCombine reports
    // as read-only. Links are exempt because only the link goes, not its target.
    if (S_ISDIR(St.st_mode) || (!S_ISLNK(St.st_mode) && !(St.st_mode & S_IWUSR)))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(strPath.c_str()) != 0)
        return platFailPath(errno, strPath);
    // The count was taken before the unlink, so 1 means the last name is gone. With other hard
    // links left, the object lives on and keeps its table entry; after the last one, the inode
    // number may be reused and a new file would inherit the entry.
    if (St.st_nlink <= 1)
        platFileAttributesForget(&St);
    return TRUE;
}


BOOL WINAPI MoveFileExW(LPCWSTR pwszExisting, LPCWSTR pwszNew, DWORD fFlags)
{
    if (platFaultCheck("MoveFileExW"))
        return FALSE;
    if (fFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string strSrc, strDst;
    if (!platFileInfoPath(pwszExisting, strSrc) || !platFileInfoPath(pwszNew, strDst))
        return FALSE;
    struct stat StSrc;
    // Done before any rename because later steps rely on it: the type decides about replacing and
    // copying, and a later ENOENT can be put down to the target.
    if (lstat(strSrc.c_str(), &StSrc) != 0)
        return platFailPath(errno, strSrc);
    bool const fReplace = (fFlags & MOVEFILE_REPLACE_EXISTING) != 0;

    int rc;
    if (fReplace)
    {
        /* Windows never replaces a directory, and never puts a directory over a file. */
        struct stat StDst;
        // A directory moved onto its own path has the same device and inode on both sides and is
        // let through to rename.
        if (lstat(strDst.c_str(), &StDst) == 0 && (S_ISDIR(StDst.st_mode) || S_ISDIR(StSrc.st_mode))
            && !(StDst.st_dev == StSrc.st_dev && StDst.st_ino == StSrc.st_ino))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        rc = rename(strSrc.c_str(), strDst.c_str());
    }
    else
    {
        // The kernel tests for the target and renames in one step, so no other process can create
        // the target in between.
        rc = renameat2(AT_FDCWD, strSrc.c_str(), AT_FDCWD, strDst.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL)
        {
            /* A file system without the no-replace form: test, then rename. */
            struct stat StDst;
            if (lstat(strDst.c_str(), &StDst) == 0)
            {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            rc = rename(strSrc.c_str(), strDst.c_str());
        }
    }
    if (rc == 0)
        return TRUE;
    int const iErr = errno;
    // A directory that is not empty counts as an existing target only when replacing was not asked
    // for; otherwise ENOTEMPTY goes to the general mapping below.
    if (iErr == EEXIST || (iErr == ENOTEMPTY && !fReplace))
    {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (iErr == EXDEV)
    {
        if (!(fFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(StSrc.st_mode))
        {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        if (!platCopyForMove(strSrc.c_str(), strDst.c_str(), &StSrc, fReplace))
            return FALSE;
        // The source goes only after the copy is complete and closed, so a failed copy leaves it
        // in place.
        if (unlink(strSrc.c_str()) != 0)
            return platFailPath(errno, strSrc);
        return TRUE;
    }
    if (iErr == ENOENT)
    {
        /* The source exists (see above), so the target's directory is missing. */
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return platFailPath(iErr, strSrc);
}


BOOL WINAPI CreateDirectoryW(LPCWSTR pwszName, LPSECURITY_ATTRIBUTES pSecAttr)
{
    (void)pSecAttr;
    if (platFaultCheck("CreateDirectoryW"))
        return FALSE;
    std::string strPath;
    if (!platFileInfoPath(pwszName, strPath))
        return FALSE;
    if (mkdir(strPath.c_str(), 0777) == 0)
        return TRUE;
    // mkdir answers EEXIST for an object of any type at the path, a plain file included.
    if (errno == EEXIST)
    {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // The last component need not exist for mkdir, so ENOENT points to a missing parent.
    if (errno == ENOENT)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return platFailPath(errno, strPath);
}


BOOL WINAPI RemoveDirectoryW(LPCWSTR pwszName)
{
    if (platFaultCheck("RemoveDirectoryW"))
        return FALSE;
    std::string strPath;
    struct stat St;
    if (!platFileInfoLStat(pwszName, strPath, &St))
        return FALSE;
    if (S_ISLNK(St.st_mode))
    {
        /* A link to a directory is removed as a directory; any other link is not one. */
        struct stat StTarget;
        if (stat(strPath.c_str(), &StTarget) != 0 || !S_ISDIR(StTarget.st_mode))
        {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        // rmdir does not accept a link, so the link is unlinked; its target directory and contents
        // stay.
        if (unlink(strPath.c_str()) != 0)
            return platFailPath(errno, strPath);
        platFileAttributesForget(&St);
        return TRUE;
    }
    if (!S_ISDIR(St.st_mode))
    {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (rmdir(strPath.c_str()) != 0)
    {
        // POSIX lets rmdir report a directory with entries by either code.
        if (errno == ENOTEMPTY || errno == EEXIST)
        {
            SetLastError(ERROR_DIR_NOT_EMPTY);
            return FALSE;
        }
        return platFailPath(errno, strPath);
    }
    platFileAttributesForget(&St);
    return TRUE;
}
