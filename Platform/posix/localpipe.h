/*
 * The local-IPC flavour of named pipes (duplex, overlapped, any number of
 * instances, reachable from other processes) as the rest of the layer reaches
 * it: the file and pipe calls hand its handles and its names on to these.
 */
#ifndef PLATFORM_POSIX_LOCALPIPE_H
#define PLATFORM_POSIX_LOCALPIPE_H

#include "platform-internal.h"

#include <string>

/** Whether hObject is a local-IPC pipe handle. */
bool   platLocalPipeIsHandle(HANDLE hObject);
BOOL   platLocalPipeReadFile(HANDLE hPipe, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped);
BOOL   platLocalPipeWriteFile(HANDLE hPipe, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten,
                              LPOVERLAPPED pOverlapped);
/** Cancels every pending operation of the handle, whichever thread started it. */
BOOL   platLocalPipeCancelIo(HANDLE hPipe);
BOOL   platLocalPipePeek(HANDLE hPipe, LPVOID pvBuffer, DWORD cbBuffer, LPDWORD pcbRead, LPDWORD pcbTotalAvail,
                         LPDWORD pcbLeftThisMessage);
/**
 * Connects a client to the server of strName (the text after "\\.\pipe\");
 * INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nobody serves the name.
 */
HANDLE platLocalPipeOpenClient(const std::string &strName, DWORD fFlagsAndAttributes);

/**
 * Called by a non-alertable single-object wait before it blocks: when hEvent
 * is the event of a pending local-IPC operation, the waiting thread polls and
 * completes it itself for up to cMillies.  Returns the milliseconds left for
 * the wait proper (INFINITE stays INFINITE).
 */
DWORD  platLocalPipeWaitOwnIo(HANDLE hEvent, DWORD cMillies);

#endif /* PLATFORM_POSIX_LOCALPIPE_H */
