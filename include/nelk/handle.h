/*
 * Generic handles: one record that names an open file, pipe, socket or
 * thread, so that operations taking any kind of handle (a child process's
 * standard handles, poll sets) take one argument type; closing one closes the
 * object it names; and the calling process's standard input, output and
 * error wrapped as generic handles.  The record is the caller's and holds no
 * reference of its own.
 */
#ifndef NELK_HANDLE_H
#define NELK_HANDLE_H

#include <nelk/types.h>
#include <nelk/pipe.h>

RT_C_DECLS_BEGIN

/** A socket (the socket layer's handle). */
typedef struct RTSOCKETINT *RTSOCKET;

/** What a generic handle names. */
typedef enum RTHANDLETYPE
{
    RTHANDLETYPE_INVALID = 0,
    RTHANDLETYPE_FILE,
    RTHANDLETYPE_PIPE,
    RTHANDLETYPE_SOCKET,
    RTHANDLETYPE_THREAD,
    RTHANDLETYPE_END,
    RTHANDLETYPE_32BIT_HACK = 0x7fffffff
} RTHANDLETYPE;

/** A generic handle: the type and the handle of that type. */
typedef struct RTHANDLE
{
    RTHANDLETYPE    enmType;
    union RTHANDLEUNION
    {
        RTFILE      hFile;
        RTPIPE      hPipe;
        RTSOCKET    hSocket;
        RTTHREAD    hThread;
        RTHCUINTPTR uInt;
    } u;
} RTHANDLE;
typedef RTHANDLE       *PRTHANDLE;
typedef const RTHANDLE *PCRTHANDLE;

/** The standard-handle selector. */
typedef enum RTHANDLESTD
{
    RTHANDLESTD_INPUT = 0,
    RTHANDLESTD_OUTPUT,
    RTHANDLESTD_ERROR,
    RTHANDLESTD_END,
    RTHANDLESTD_32BIT_HACK = 0x7fffffff
} RTHANDLESTD;

/** Closes what the record names (files and pipes; sockets and threads have their own close). */
RTDECL(int) RTHandleClose(PRTHANDLE ph) RT_NOEXCEPT;
/** Fills the record for the process's standard input, output or error (no duplicate is made). */
RTDECL(int) RTHandleGetStandard(RTHANDLESTD enmStdHandle, PRTHANDLE ph) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_HANDLE_H */
