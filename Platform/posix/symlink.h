/*
 * Symbolic links as reparse points: the reparse data of a descriptor that
 * a FILE_FLAG_OPEN_REPARSE_POINT open made on a link (DeviceIoControl's
 * FSCTL_GET_REPARSE_POINT).
 */
#ifndef PLATFORM_POSIX_SYMLINK_H
#define PLATFORM_POSIX_SYMLINK_H

#include "platform-internal.h"

/**
 * Fills the symbolic-link reparse buffer of the object behind fd.
 * @returns TRUE with *pcbReturned set; FALSE with the last error
 *          (ERROR_NOT_A_REPARSE_POINT for anything but a link,
 *          ERROR_INSUFFICIENT_BUFFER, ...).
 */
BOOL platSymlinkReparseQuery(int fd, void *pvOut, DWORD cbOut, LPDWORD pcbReturned);

#endif /* PLATFORM_POSIX_SYMLINK_H */
