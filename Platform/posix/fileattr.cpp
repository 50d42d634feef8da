/*
 * File attributes of the platform layer by path: SetFileAttributesW.
 *
 * Of the DOS attributes only FILE_ATTRIBUTE_READONLY has a POSIX meaning: it
 * clears every write permission bit, and clearing it gives the owner write
 * permission back when no write bit is left.  The others (archive, hidden,
 * not content indexed, ...) have no place in a POSIX file system and are
 * accepted without being stored.
 */
#include "dospath.h"

#include <errno.h>
#include <sys/stat.h>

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
    if (stat(strPath.c_str(), &St) != 0)
    {
        SetLastError(platPathErrnoToWin32(errno, strPath.c_str()));
        return FALSE;
    }
    mode_t const fWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    mode_t fMode = St.st_mode & 07777;
    if (fAttributes & FILE_ATTRIBUTE_READONLY)
        fMode &= ~fWriteBits;
    else if (!(fMode & fWriteBits))
        fMode |= S_IWUSR;
    if (fMode != (St.st_mode & 07777) && chmod(strPath.c_str(), fMode) != 0)
    {
        SetLastError(platPathErrnoToWin32(errno, strPath.c_str()));
        return FALSE;
    }
    return TRUE;
}
