/*
 * The platform layer's one errno -> Win32 error table.
 *
 * Every function of the layer that fails because a POSIX call failed sets its
 * last error through here, so a given errno always becomes the same Windows
 * error.  Where Windows answers one POSIX condition with different errors
 * depending on the call (ERROR_FILE_NOT_FOUND versus ERROR_PATH_NOT_FOUND for a
 * missing name, ERROR_FILE_EXISTS for CreateFile versus ERROR_ALREADY_EXISTS
 * for CreateDirectory), the calling area picks the specific error itself and
 * this table gives the general one.
 */
#include "platform-internal.h"

#include <errno.h>

namespace
{

struct PlatErrnoMapping
{
    int   iErrno;
    DWORD dwWin32;
};

const PlatErrnoMapping g_aErrnoToWin32[] =
{
    { 0,            ERROR_SUCCESS },
    { EPERM,        ERROR_ACCESS_DENIED },
    { ENOENT,       ERROR_FILE_NOT_FOUND },
    { ESRCH,        ERROR_INVALID_PARAMETER },
    { EINTR,        ERROR_OPERATION_ABORTED },
    { EIO,          ERROR_GEN_FAILURE },
    { ENXIO,        ERROR_BAD_UNIT },
    { ENOEXEC,      ERROR_BAD_EXE_FORMAT },
    { EBADF,        ERROR_INVALID_HANDLE },
    { ECHILD,       ERROR_WAIT_NO_CHILDREN },
    { EAGAIN,       ERROR_NO_SYSTEM_RESOURCES },
    { ENOMEM,       ERROR_NOT_ENOUGH_MEMORY },
    { EACCES,       ERROR_ACCESS_DENIED },
    { EFAULT,       ERROR_NOACCESS },
    { EBUSY,        ERROR_BUSY },
    { EEXIST,       ERROR_ALREADY_EXISTS },
    { EXDEV,        ERROR_NOT_SAME_DEVICE },
    { ENODEV,       ERROR_BAD_UNIT },
    { ENOTDIR,      ERROR_PATH_NOT_FOUND },
    { EISDIR,       ERROR_ACCESS_DENIED },
    { EINVAL,       ERROR_INVALID_PARAMETER },
    { ENFILE,       ERROR_TOO_MANY_OPEN_FILES },
    { EMFILE,       ERROR_TOO_MANY_OPEN_FILES },
    { ENOTTY,       ERROR_INVALID_FUNCTION },
    { ETXTBSY,      ERROR_SHARING_VIOLATION },
    { EFBIG,        ERROR_FILE_TOO_LARGE },
    { ENOSPC,       ERROR_DISK_FULL },
    { ESPIPE,       ERROR_SEEK_ON_DEVICE },
    { EROFS,        ERROR_WRITE_PROTECT },
    { EPIPE,        ERROR_BROKEN_PIPE },
    { EDEADLK,      ERROR_POSSIBLE_DEADLOCK },
    { ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE },
    { ENOLCK,       ERROR_LOCK_FAILED },
    { ENOSYS,       ERROR_NOT_SUPPORTED },
    { ENOTEMPTY,    ERROR_DIR_NOT_EMPTY },
    { ELOOP,        ERROR_CANT_RESOLVE_FILENAME },
    { EILSEQ,       ERROR_NO_UNICODE_TRANSLATION },
    { ENOBUFS,      ERROR_NO_SYSTEM_RESOURCES },
    { EOPNOTSUPP,   ERROR_NOT_SUPPORTED },
    { ETIMEDOUT,    ERROR_TIMEOUT },
    { EDQUOT,       ERROR_DISK_FULL },
    { ECANCELED,    ERROR_CANCELLED },
};

} /* anonymous namespace */

DWORD platErrnoToWin32(int iErrno)
{
    for (const PlatErrnoMapping &Entry : g_aErrnoToWin32)
        if (Entry.iErrno == iErrno)
            return Entry.dwWin32;
    /* A condition no Windows error describes better. */
    return ERROR_GEN_FAILURE;
}

void platSetLastErrorFromErrno(int iErrno)
{
    SetLastError(platErrnoToWin32(iErrno));
}
