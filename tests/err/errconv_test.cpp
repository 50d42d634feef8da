/*
 * The converters from Win32/Winsock, errno and NT status values, and back to
 * errno: the listed mappings that matter, the defaults for unknown inputs, and
 * the Linux names that share a number.
 */
#include <nelk/err.h>

#include <windows.h>
#include <ntstatus.h>

#include <gtest/gtest.h>

#include <errno.h>

// Drives the four status converters through tables of inputs and expected results; a failing row
// prints its input and the remaining rows still run. The mappings are many to one, so a trip out
// and back can end on another value: VERR_NOT_A_DIRECTORY becomes ENOTDIR, which comes back as
// VERR_PATH_NOT_FOUND. Input without a mapping gives VERR_UNRESOLVED_ERROR, or EPROTO on the way
// to errno.
TEST(ErrConvert, FromWin32)
{
    // The converter matches the whole 32-bit value and strips no facility: 5 is
    // ERROR_ACCESS_DENIED, yet 0x80070005, whose low 16 bits are also 5, stays unresolved.
    // 0x80090008 converts because it is mapped as a full code. The cast on VERR_ACCESS_DENIED
    // turns a negative status into a large unsigned number.
    static const struct { uint32_t uNative; int rc; } s_aCases[] =
    {
        { ERROR_SUCCESS,                VINF_SUCCESS },
        { ERROR_FILE_NOT_FOUND,         VERR_FILE_NOT_FOUND },
        { ERROR_ACCESS_DENIED,          VERR_ACCESS_DENIED },
        { ERROR_INVALID_FLAGS,          VERR_INVALID_PARAMETER },
        { WAIT_TIMEOUT,                 VERR_TIMEOUT },
        { ERROR_ALREADY_EXISTS,         VERR_ALREADY_EXISTS },
        { ERROR_USER_MAPPED_FILE,       VERR_SHARING_VIOLATION },
        { ERROR_NOT_A_REPARSE_POINT,    VERR_NOT_SYMLINK },
        { ERROR_DIRECTORY,              VERR_NOT_A_DIRECTORY },
        { ERROR_NO_DATA,                VERR_NO_DATA },
        { ERROR_PRIVILEGE_NOT_HELD,     VERR_PRIVILEGE_NOT_HELD },
        { 10024,                        VERR_TOO_MANY_OPEN_FILES },   /* WSAEMFILE */
        { WSAENOTEMPTY,                 VERR_CANT_DELETE_DIRECTORY },
        { WSANO_DATA,                   VERR_NET_ADDRESS_NOT_AVAILABLE },
        { WSAEWOULDBLOCK,               VERR_TRY_AGAIN },
        { 0x80090008,                   VERR_CR_PKIX_UNKNOWN_DIGEST_TYPE },
        { 9999,                         VERR_UNRESOLVED_ERROR },
        { ERROR_IO_PENDING,             VERR_UNRESOLVED_ERROR },
        { 0x80070005,                   VERR_UNRESOLVED_ERROR },      /* an HRESULT is not a Win32 error */
        { (uint32_t)VERR_ACCESS_DENIED, VERR_UNRESOLVED_ERROR },      /* nor is a status */
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTErrConvertFromWin32(Case.uNative), Case.rc) << Case.uNative;
}

TEST(ErrConvert, FromErrno)
{
    // Inputs are positive errno values: -1, which is EPERM negated on Linux, is not folded back to
    // 1. ESHUTDOWN shows that a real errno can lack a mapping too. EAGAIN and EWOULDBLOCK are one
    // number on Linux, so their rows must agree.
    static const struct { int iErrno; int rc; } s_aCases[] =
    {
        { 0,            VINF_SUCCESS },
        { EPERM,        VERR_ACCESS_DENIED },
        { ENOENT,       VERR_FILE_NOT_FOUND },
        { ENOTDIR,      VERR_PATH_NOT_FOUND },
        { ERANGE,       VERR_INVALID_PARAMETER },
        { EOVERFLOW,    VERR_TOO_MUCH_DATA },
        { ECHILD,       VERR_PROCESS_NOT_FOUND },
        { EAGAIN,       VERR_TRY_AGAIN },
        { EWOULDBLOCK,  VERR_TRY_AGAIN },
        { EDEADLK,      VERR_DEADLOCK },
        { EDEADLOCK,    VERR_DEADLOCK },
        { ENOTSUP,      VERR_NOT_SUPPORTED },
        { EPROTO,       VERR_NET_PROTOCOL_ERROR },
        { ECONNRESET,   VERR_NET_CONNECTION_RESET_BY_PEER },
        { ENOEXEC,      VERR_BAD_EXE_FORMAT },
        { ESHUTDOWN,    VERR_UNRESOLVED_ERROR },
        { 9999,         VERR_UNRESOLVED_ERROR },
        { -1,           VERR_UNRESOLVED_ERROR },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTErrConvertFromErrno(Case.iErrno), Case.rc) << Case.iErrno;
}

/* Linux gives ENOTSUP and EOPNOTSUPP one number; it converts to the general status. */
TEST(ErrConvert, FromErrnoSharedNumbers)
{
#if EOPNOTSUPP == ENOTSUP
    // With one shared number the converter cannot tell which name the caller meant, so the result
    // has to match the ENOTSUP row above.
    EXPECT_EQ(RTErrConvertFromErrno(EOPNOTSUPP), VERR_NOT_SUPPORTED);
#else
    EXPECT_EQ(RTErrConvertFromErrno(EOPNOTSUPP), VERR_NET_OPERATION_NOT_SUPPORTED);
#endif
    // Going back, the two statuses are still distinct: this one yields EOPNOTSUPP whichever branch
    // was compiled, while VERR_NOT_SUPPORTED yields ENOSYS.
    EXPECT_EQ(RTErrConvertToErrno(VERR_NET_OPERATION_NOT_SUPPORTED), EOPNOTSUPP);
}

TEST(ErrConvert, ToErrno)
{
    // Informational and warning statuses count as success and give 0, so VWRN_NOT_FOUND leaves no
    // trace in errno. An unknown negative status such as -123456 must give a nonzero errno, or a
    // failure would read as success.
    static const struct { int rc; int iErrno; } s_aCases[] =
    {
        { VINF_SUCCESS,             0 },
        { VINF_TRY_AGAIN,           0 },
        { VWRN_NOT_FOUND,           0 },
        { VERR_PATH_NOT_FOUND,      ENOTDIR },
        { VERR_NOT_A_DIRECTORY,     ENOTDIR },
        { VERR_NO_MEMORY,           ENOMEM },
        { VERR_NOT_SUPPORTED,       ENOSYS },
        { VERR_NOT_IMPLEMENTED,     ENOSYS },
        { VERR_TOO_MANY_OPEN_FILES, ENFILE },
        { VERR_SHARING_VIOLATION,   ETXTBSY },
        { VERR_WRONG_ORDER,         EPROTO },
        { VERR_UNRESOLVED_ERROR,    EPROTO },
        { -123456,                  EPROTO },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTErrConvertToErrno(Case.rc), Case.iErrno) << Case.rc;
}

TEST(ErrConvert, FromNtStatus)
{
    // A status that is not negative is no proof of success: STATUS_USER_APC and STATUS_ALERTED are
    // positive but convert to VERR_INTERRUPTED, and STATUS_PENDING is unresolved. A new mapping
    // for one of the unresolved rows needs its row changed here as well.
    static const struct { NTSTATUS lNative; int rc; } s_aCases[] =
    {
        { STATUS_SUCCESS,                   VINF_SUCCESS },
        { STATUS_USER_APC,                  VERR_INTERRUPTED },
        { STATUS_ALERTED,                   VERR_INTERRUPTED },
        { STATUS_DATATYPE_MISALIGNMENT,     VERR_INVALID_POINTER },
        { STATUS_NO_MORE_ENTRIES,           VERR_NO_MORE_FILES },
        { STATUS_OBJECT_NAME_NOT_FOUND,     VERR_FILE_NOT_FOUND },
        { STATUS_OBJECT_TYPE_MISMATCH,      VERR_UNEXPECTED_FS_OBJ_TYPE },
        { STATUS_OBJECT_PATH_SYNTAX_BAD,    VERR_INVALID_NAME },
        { STATUS_OBJECT_PATH_NOT_FOUND,     VERR_PATH_NOT_FOUND },
        { STATUS_NOT_A_DIRECTORY,           VERR_NOT_A_DIRECTORY },
        { STATUS_PENDING,                   VERR_UNRESOLVED_ERROR },
        { STATUS_UNSUCCESSFUL,              VERR_UNRESOLVED_ERROR },
        /* Common file-system statuses that are not part of the table. */
        { STATUS_OBJECT_NAME_COLLISION,     VERR_UNRESOLVED_ERROR },
        { STATUS_SHARING_VIOLATION,         VERR_UNRESOLVED_ERROR },
        { STATUS_FILE_IS_A_DIRECTORY,       VERR_UNRESOLVED_ERROR },
        { STATUS_DIRECTORY_NOT_EMPTY,       VERR_UNRESOLVED_ERROR },
        { STATUS_BUFFER_OVERFLOW,           VERR_UNRESOLVED_ERROR },
        { VERR_ACCESS_DENIED,               VERR_UNRESOLVED_ERROR },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTErrConvertFromNtStatus(Case.lNative), Case.rc) << std::hex << Case.lNative;
}
