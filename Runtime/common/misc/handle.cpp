/*
 * Closing a generic handle: the record is handed to the closing function of
 * the kind it names, and its member is reset to nil afterwards whatever that
 * function answered.  Sockets and threads are closed through their own
 * interfaces, since closing them has more to it than releasing a handle.
 */
#include <nelk/handle.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/pipe.h>

#include <string.h>

RTDECL(int) RTHandleClose(PRTHANDLE ph) RT_NOEXCEPT
{
    if (!ph)
        return VINF_SUCCESS;
    /* The type comes from the caller's record: read it as a plain number, any value may be there. */
    int32_t iType;
    memcpy(&iType, &ph->enmType, sizeof(iType));
    int rc;
    switch (iType)
    {
        case RTHANDLETYPE_FILE:
            rc = RTFileClose(ph->u.hFile);
            ph->u.hFile = NIL_RTFILE;
            return rc;
        case RTHANDLETYPE_PIPE:
            rc = RTPipeClose(ph->u.hPipe);
            ph->u.hPipe = NIL_RTPIPE;
            return rc;
        case RTHANDLETYPE_SOCKET:
        case RTHANDLETYPE_THREAD:
            return VERR_NOT_SUPPORTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
}
