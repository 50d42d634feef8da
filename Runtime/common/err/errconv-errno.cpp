/*
 * Conversions between errno values and statuses (RTErrConvertFromErrno,
 * RTErrConvertToErrno).
 *
 * Both directions are tables of pairs under the C run time's own errno names,
 * so the numbers are whatever the run time in use gives them.  Where Linux
 * gives one number two names, only one entry can exist per direction:
 *  - ENOTSUP and EOPNOTSUPP are both 95: an incoming 95 converts to the general
 *    VERR_NOT_SUPPORTED, because most calls that report it here are file, memory
 *    and device operations (fallocate, ioctl, extended attributes, ...) whose
 *    callers test for VERR_NOT_SUPPORTED; sockets report through Winsock, whose
 *    WSAEOPNOTSUPP still converts to VERR_NET_OPERATION_NOT_SUPPORTED.  Where
 *    the two names differ, EOPNOTSUPP keeps its network status.
 *  - EWOULDBLOCK and EAGAIN are both 11 and convert alike (VERR_TRY_AGAIN).
 *  - EDEADLOCK is EDEADLK and needs no entry of its own.
 * The compile-time checks below keep the tables free of unreachable entries.
 */
#include <nelk/err.h>

#include "errconv-map.h"

#include <errno.h>

/** errno -> status. */
static constexpr RTERRMAPENTRY<int> g_aErrnoToStatus[] =
{
    { EINVAL,           VERR_INVALID_PARAMETER },
    { EDOM,             VERR_INVALID_PARAMETER },
    { ERANGE,           VERR_INVALID_PARAMETER },
    { EBADF,            VERR_INVALID_HANDLE },
    { EFAULT,           VERR_INVALID_POINTER },
    { ENOMEM,           VERR_NO_MEMORY },
    { ENOTTY,           VERR_INVALID_FUNCTION },
    { ENODEV,           VERR_NOT_SUPPORTED },
    { ENOSYS,           VERR_NOT_SUPPORTED },
    { ENOTSUP,          VERR_NOT_SUPPORTED },
    { EPERM,            VERR_ACCESS_DENIED },
    { EACCES,           VERR_ACCESS_DENIED },
    { EINTR,            VERR_INTERRUPTED },
    { ETIMEDOUT,        VERR_TIMEOUT },
    { E2BIG,            VERR_TOO_MUCH_DATA },
    { EOVERFLOW,        VERR_TOO_MUCH_DATA },
    { ESRCH,            VERR_PROCESS_NOT_FOUND },
    { ECHILD,           VERR_PROCESS_NOT_FOUND },
    { EAGAIN,           VERR_TRY_AGAIN },
#if EWOULDBLOCK != EAGAIN
    { EWOULDBLOCK,      VERR_TRY_AGAIN },
#endif
    { EILSEQ,           VERR_NO_TRANSLATION },
    { ENOENT,           VERR_FILE_NOT_FOUND },
    { ENOTDIR,          VERR_PATH_NOT_FOUND },
    { EEXIST,           VERR_ALREADY_EXISTS },
    { ENFILE,           VERR_TOO_MANY_OPEN_FILES },
    { EMFILE,           VERR_TOO_MANY_OPEN_FILES },
    { ESPIPE,           VERR_SEEK_ON_DEVICE },
    { EROFS,            VERR_WRITE_PROTECT },
    { ETXTBSY,          VERR_SHARING_VIOLATION },
    { ENOLCK,           VERR_FILE_LOCK_FAILED },
    { EXDEV,            VERR_NOT_SAME_DEVICE },
    { ENAMETOOLONG,     VERR_FILENAME_TOO_LONG },
    { ENOTEMPTY,        VERR_DIR_NOT_EMPTY },
    { EISDIR,           VERR_IS_A_DIRECTORY },
    { EFBIG,            VERR_FILE_TOO_BIG },
    { EBUSY,            VERR_RESOURCE_BUSY },
    { ENOSPC,           VERR_DISK_FULL },
    { ELOOP,            VERR_TOO_MANY_SYMLINKS },
    { EIO,              VERR_DEV_IO_ERROR },
    { ENXIO,            VERR_DEV_IO_ERROR },
    { EPIPE,            VERR_BROKEN_PIPE },
    { ENODATA,          VERR_NO_DATA },
    { EDEADLK,          VERR_DEADLOCK },
    { EINPROGRESS,      VERR_NET_IN_PROGRESS },
    { EALREADY,         VERR_NET_ALREADY_IN_PROGRESS },
    { ENOTSOCK,         VERR_NET_NOT_SOCKET },
    { EDESTADDRREQ,     VERR_NET_DEST_ADDRESS_REQUIRED },
    { EMSGSIZE,         VERR_NET_MSG_SIZE },
    { EPROTOTYPE,       VERR_NET_PROTOCOL_TYPE },
    { ENOPROTOOPT,      VERR_NET_PROTOCOL_NOT_AVAILABLE },
    { EPROTONOSUPPORT,  VERR_NET_PROTOCOL_NOT_SUPPORTED },
#if EOPNOTSUPP != ENOTSUP
    { EOPNOTSUPP,       VERR_NET_OPERATION_NOT_SUPPORTED },
#endif
    { EAFNOSUPPORT,     VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED },
    { EADDRINUSE,       VERR_NET_ADDRESS_IN_USE },
    { EADDRNOTAVAIL,    VERR_NET_ADDRESS_NOT_AVAILABLE },
    { ENETDOWN,         VERR_NET_DOWN },
    { ENETUNREACH,      VERR_NET_UNREACHABLE },
    { ENETRESET,        VERR_NET_CONNECTION_RESET },
    { ECONNABORTED,     VERR_NET_CONNECTION_ABORTED },
    { ECONNRESET,       VERR_NET_CONNECTION_RESET_BY_PEER },
    { ENOBUFS,          VERR_NET_NO_BUFFER_SPACE },
    { EISCONN,          VERR_NET_ALREADY_CONNECTED },
    { ENOTCONN,         VERR_NET_NOT_CONNECTED },
    { ECONNREFUSED,     VERR_NET_CONNECTION_REFUSED },
    { EHOSTUNREACH,     VERR_NET_HOST_UNREACHABLE },
    { EPROTO,           VERR_NET_PROTOCOL_ERROR },
    { ENOEXEC,          VERR_BAD_EXE_FORMAT },
};
// Only the errno column must be unique; statuses may repeat, as EINVAL, EDOM and ERANGE all give
// VERR_INVALID_PARAMETER. The check compares numbers, not names, which is why EWOULDBLOCK and
// EOPNOTSUPP sit behind #if: on Linux they equal EAGAIN and ENOTSUP, and unguarded entries would
// stop the build here. A new errno name that is an alias on some platform needs the same kind of
// guard.
static_assert(rtErrMapHasUniqueKeys(g_aErrnoToStatus), "an errno value occurs twice");

/** status -> errno. */
static constexpr RTERRMAPENTRY<int> g_aStatusToErrno[] =
{
    { VERR_ACCESS_DENIED,                       EPERM },
    { VERR_FILE_NOT_FOUND,                      ENOENT },
    { VERR_PROCESS_NOT_FOUND,                   ESRCH },
    { VERR_INTERRUPTED,                         EINTR },
    { VERR_DEV_IO_ERROR,                        EIO },
    { VERR_TOO_MUCH_DATA,                       E2BIG },
    { VERR_BAD_EXE_FORMAT,                      ENOEXEC },
    { VERR_INVALID_HANDLE,                      EBADF },
    { VERR_TRY_AGAIN,                           EAGAIN },
    { VERR_NO_MEMORY,                           ENOMEM },
    { VERR_INVALID_POINTER,                     EFAULT },
    { VERR_RESOURCE_BUSY,                       EBUSY },
    { VERR_ALREADY_EXISTS,                      EEXIST },
    { VERR_NOT_SAME_DEVICE,                     EXDEV },
    { VERR_NOT_A_DIRECTORY,                     ENOTDIR },
    { VERR_PATH_NOT_FOUND,                      ENOTDIR },
    { VERR_IS_A_DIRECTORY,                      EISDIR },
    { VERR_INVALID_PARAMETER,                   EINVAL },
    { VERR_TOO_MANY_OPEN_FILES,                 ENFILE },
    { VERR_INVALID_FUNCTION,                    ENOTTY },
    { VERR_FILE_TOO_BIG,                        EFBIG },
    { VERR_DISK_FULL,                           ENOSPC },
    { VERR_SEEK_ON_DEVICE,                      ESPIPE },
    { VERR_WRITE_PROTECT,                       EROFS },
    { VERR_BROKEN_PIPE,                         EPIPE },
    { VERR_DEADLOCK,                            EDEADLK },
    { VERR_FILENAME_TOO_LONG,                   ENAMETOOLONG },
    { VERR_FILE_LOCK_FAILED,                    ENOLCK },
    { VERR_NOT_SUPPORTED,                       ENOSYS },
    { VERR_NOT_IMPLEMENTED,                     ENOSYS },
    { VERR_DIR_NOT_EMPTY,                       ENOTEMPTY },
    { VERR_NO_TRANSLATION,                      EILSEQ },
    { VERR_NET_ADDRESS_IN_USE,                  EADDRINUSE },
    { VERR_NET_ADDRESS_NOT_AVAILABLE,           EADDRNOTAVAIL },
    { VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED,    EAFNOSUPPORT },
    { VERR_NET_ALREADY_IN_PROGRESS,             EALREADY },
    { VERR_NET_CONNECTION_ABORTED,              ECONNABORTED },
    { VERR_NET_CONNECTION_REFUSED,              ECONNREFUSED },
    { VERR_NET_CONNECTION_RESET_BY_PEER,        ECONNRESET },
    { VERR_NET_DEST_ADDRESS_REQUIRED,           EDESTADDRREQ },
    { VERR_NET_HOST_UNREACHABLE,                EHOSTUNREACH },
    { VERR_NET_IN_PROGRESS,                     EINPROGRESS },
    { VERR_NET_ALREADY_CONNECTED,               EISCONN },
    { VERR_TOO_MANY_SYMLINKS,                   ELOOP },
    { VERR_NET_MSG_SIZE,                        EMSGSIZE },
    { VERR_NET_DOWN,                            ENETDOWN },
    { VERR_NET_CONNECTION_RESET,                ENETRESET },
    { VERR_NET_UNREACHABLE,                     ENETUNREACH },
    { VERR_NET_NO_BUFFER_SPACE,                 ENOBUFS },
    { VERR_NO_DATA,                             ENODATA },
    { VERR_NET_PROTOCOL_NOT_AVAILABLE,          ENOPROTOOPT },
    { VERR_NET_NOT_CONNECTED,                   ENOTCONN },
    { VERR_NET_NOT_SOCKET,                      ENOTSOCK },
    { VERR_NET_OPERATION_NOT_SUPPORTED,         EOPNOTSUPP },
    { VERR_NET_PROTOCOL_NOT_SUPPORTED,          EPROTONOSUPPORT },
    { VERR_NET_PROTOCOL_TYPE,                   EPROTOTYPE },
    { VERR_TIMEOUT,                             ETIMEDOUT },
    { VERR_SHARING_VIOLATION,                   ETXTBSY },
};
// Here the status is the key and the errno may repeat: VERR_NOT_A_DIRECTORY and
// VERR_PATH_NOT_FOUND both give ENOTDIR, VERR_NOT_SUPPORTED and VERR_NOT_IMPLEMENTED both give
// ENOSYS. For that reason EOPNOTSUPP needs no #if in this table, even where it has the same number
// as ENOTSUP.
static_assert(rtErrMapHasUniqueKeys(g_aStatusToErrno), "a status occurs twice");

// Works on the value passed in and does not read errno itself, so the caller has to pick errno up
// before another call can change it. The number is expected as errno holds it, positive; a negated
// one such as -EINVAL matches no entry and comes back as VERR_UNRESOLVED_ERROR.
RTDECL(int) RTErrConvertFromErrno(int iNativeCode) RT_NOEXCEPT
{
    // Zero needs its own test because the table has no entry for it: errno names stand for
    // non-zero values, so the lookup would turn success into VERR_UNRESOLVED_ERROR.
    if (iNativeCode == 0)
        return VINF_SUCCESS;
    // An errno without an entry, ESTALE for one, becomes VERR_UNRESOLVED_ERROR and its number is
    // lost, so a caller that wants to report it must keep it. Several errno values share a status,
    // which means that callers cannot tell EPERM from EACCES after this point.
    return rtErrMapLookup(g_aErrnoToStatus, iNativeCode, VERR_UNRESOLVED_ERROR);
}

// Not an exact inverse of RTErrConvertFromErrno, since that one folds several errno values into
// one status and this one has to settle on a single errno. EACCES becomes VERR_ACCESS_DENIED and
// returns as EPERM, EMFILE returns as ENFILE, and ENOTSUP becomes VERR_NOT_SUPPORTED and returns
// as ENOSYS. Code that compares the result with a particular errno has to allow for this.
RTDECL(int) RTErrConvertToErrno(int rc) RT_NOEXCEPT
{
    // Statuses from zero up are successes, including informational ones such as VINF_EOF. They all
    // become 0, so whatever extra meaning they carry does not survive the conversion.
    if (rc >= 0)
        return 0;
    // EPROTO doubles as the answer for a failure without an entry, so an error never comes out as
    // 0. VERR_NET_PROTOCOL_ERROR has no entry and still converts to EPROTO through this default;
    // changing the default would therefore change that status too. VERR_UNRESOLVED_ERROR takes the
    // same way, so an errno unknown to the first table returns as EPROTO.
    return rtErrMapLookup(g_aStatusToErrno, rc, EPROTO);
}
