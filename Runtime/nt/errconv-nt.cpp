/*
 * Conversion of NT status values to statuses (RTErrConvertFromNtStatus).
 *
 * A table of pairs under the platform's STATUS_ names; success is 0 and every
 * status not listed is VERR_UNRESOLVED_ERROR.  The NT back ends call this for
 * whatever their own tables do not handle.
 */
#include <nelk/err.h>

#include "common/err/errconv-map.h"

#include <windows.h>
#include <ntstatus.h>

static constexpr RTERRMAPENTRY<NTSTATUS> g_aNtStatusToStatus[] =
{
    { STATUS_USER_APC,                  VERR_INTERRUPTED },
    { STATUS_ALERTED,                   VERR_INTERRUPTED },
    { STATUS_DATATYPE_MISALIGNMENT,     VERR_INVALID_POINTER },
    { STATUS_NO_MORE_FILES,             VERR_NO_MORE_FILES },
    { STATUS_NO_MORE_ENTRIES,           VERR_NO_MORE_FILES },
    { STATUS_INVALID_HANDLE,            VERR_INVALID_HANDLE },
    { STATUS_INVALID_PARAMETER,         VERR_INVALID_PARAMETER },
    { STATUS_NO_SUCH_DEVICE,            VERR_FILE_NOT_FOUND },
    { STATUS_NO_SUCH_FILE,              VERR_FILE_NOT_FOUND },
    { STATUS_OBJECT_NAME_NOT_FOUND,     VERR_FILE_NOT_FOUND },
    { STATUS_INVALID_DEVICE_REQUEST,    VERR_IO_BAD_COMMAND },
    { STATUS_NO_MEMORY,                 VERR_NO_MEMORY },
    { STATUS_ACCESS_DENIED,             VERR_ACCESS_DENIED },
    { STATUS_OBJECT_TYPE_MISMATCH,      VERR_UNEXPECTED_FS_OBJ_TYPE },
    { STATUS_OBJECT_NAME_INVALID,       VERR_INVALID_NAME },
    { STATUS_OBJECT_PATH_INVALID,       VERR_INVALID_NAME },
    { STATUS_OBJECT_PATH_SYNTAX_BAD,    VERR_INVALID_NAME },
    { STATUS_OBJECT_PATH_NOT_FOUND,     VERR_PATH_NOT_FOUND },
    { STATUS_BAD_NETWORK_PATH,          VERR_NET_PATH_NOT_FOUND },
    { STATUS_UNEXPECTED_NETWORK_ERROR,  VERR_NET_IO_ERROR },
    { STATUS_NOT_A_DIRECTORY,           VERR_NOT_A_DIRECTORY },
};
static_assert(rtErrMapHasUniqueKeys(g_aNtStatusToStatus), "an NT status occurs twice");

RTDECL(int) RTErrConvertFromNtStatus(int32_t lNativeCode) RT_NOEXCEPT
{
    if (lNativeCode == STATUS_SUCCESS)
        return VINF_SUCCESS;
    return rtErrMapLookup(g_aNtStatusToStatus, (NTSTATUS)lNativeCode, VERR_UNRESOLVED_ERROR);
}
