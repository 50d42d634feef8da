/*
 * The Windows back end of the standard generic handles: the process's
 * standard input, output or error taken from GetStdHandle, classified by its
 * file type (a pipe-type handle is a pipe when the named-pipe query works on
 * it, a socket otherwise; anything else is a file) and wrapped, without a
 * duplicate, as the handle of that kind.
 */
#include <nelk/handle.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/pipe.h>

#include <windows.h>

#include "internal/socket.h"

RTDECL(int) RTHandleGetStandard(RTHANDLESTD enmStdHandle, PRTHANDLE ph) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ph))
        return VERR_INVALID_POINTER;
    DWORD dwStdHandle;
    switch ((uint32_t)enmStdHandle)
    {
        case RTHANDLESTD_INPUT:  dwStdHandle = STD_INPUT_HANDLE;  break;
        case RTHANDLESTD_OUTPUT: dwStdHandle = STD_OUTPUT_HANDLE; break;
        case RTHANDLESTD_ERROR:  dwStdHandle = STD_ERROR_HANDLE;  break;
        default:                 return VERR_INVALID_PARAMETER;
    }

    HANDLE const hNative = GetStdHandle(dwStdHandle);
    if (hNative == INVALID_HANDLE_VALUE)
        return RTErrConvertFromWin32(GetLastError());
    DWORD fInfo = 0;
    if (!GetHandleInformation(hNative, &fInfo))
        return RTErrConvertFromWin32(GetLastError());
    bool const fInherit = (fInfo & HANDLE_FLAG_INHERIT) != 0;

    RTHANDLE Handle;
    int      rc;
    DWORD const dwType = GetFileType(hNative) & ~(DWORD)FILE_TYPE_REMOTE;
    if (dwType != FILE_TYPE_PIPE)
    {
        /* Disk files, consoles and other character devices all serve as files. */
        Handle.enmType = RTHANDLETYPE_FILE;
        rc = RTFileFromNative(&Handle.u.hFile, (intptr_t)hNative);
    }
    else if (GetNamedPipeInfo(hNative, NULL, NULL, NULL, NULL))
    {
        Handle.enmType = RTHANDLETYPE_PIPE;
        uint32_t const fFlags = (enmStdHandle == RTHANDLESTD_INPUT ? RTPIPE_N_READ : RTPIPE_N_WRITE)
                              | (fInherit ? RTPIPE_N_INHERIT : 0);
        rc = RTPipeFromNative(&Handle.u.hPipe, (intptr_t)hNative, fFlags);
    }
    else
    {
        /* A socket handed over as standard handle. */
        Handle.enmType = RTHANDLETYPE_SOCKET;
        rc = rtSocketWrapNative(&Handle.u.hSocket, (RTSOCKETNATIVE)hNative);
    }
    if (RT_SUCCESS(rc))
        *ph = Handle;
    return rc;
}
