/*
 * The pipe-end kind of the platform layer's handle table, as the other areas
 * of the layer reach it: the file calls (ReadFile, WriteFile,
 * FlushFileBuffers, GetFileType, the handle information calls) hand pipe
 * handles on to these functions, CreateFileW hands names under "\\.\pipe\"
 * to the client-end open, the standard handles wrap FIFO descriptors as pipe
 * ends, the wait core lets a thread complete its own pending pipe transfer
 * while it waits for its event, and NtQueryInformationFile reads a pipe
 * end's local information.
 */
#ifndef PLATFORM_POSIX_PIPE_H
#define PLATFORM_POSIX_PIPE_H

#include "platform-internal.h"

#include <nelk/nt/ntioapi.h>
#include <ntstatus.h>

#include <string>

/** Whether hObject is a pipe-end handle. */
bool     platPipeIsHandle(HANDLE hObject);
/** The descriptor that carries a pipe end's inheritance (-1 when hObject is no pipe end). */
int      platPipeFdOfHandle(HANDLE hObject);

/** ReadFile, WriteFile and FlushFileBuffers on a pipe end (ERROR_INVALID_HANDLE for any other handle). */
BOOL     platPipeReadFile(HANDLE hPipe, LPVOID pvBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped);
BOOL     platPipeWriteFile(HANDLE hPipe, LPCVOID pvBuffer, DWORD cbToWrite, LPDWORD pcbWritten, LPOVERLAPPED pOverlapped);
BOOL     platPipeFlushFileBuffers(HANDLE hPipe);

/**
 * Opens the client end of the pipe named strName (the text after
 * "\\.\pipe\"); fAccess holds mapped rights.  INVALID_HANDLE_VALUE with the
 * last error ERROR_FILE_NOT_FOUND (no such pipe), ERROR_PIPE_BUSY (its
 * instance is taken), ERROR_ACCESS_DENIED (a direction the pipe does not
 * carry) or ERROR_INVALID_PARAMETER.
 */
HANDLE   platPipeOpenClient(const std::string &strName, DWORD fAccess, DWORD fShareMode, LPSECURITY_ATTRIBUTES pSecAttr,
                            DWORD dwCreationDisposition, DWORD fFlagsAndAttributes);

/**
 * Makes a pipe-end handle over a FIFO descriptor (a standard handle) and
 * takes the descriptor over; fAccess gives the directions.  Null with the
 * last error on failure.
 */
HANDLE   platPipeHandleFromFd(int fd, DWORD fAccess);

/** Fills a pipe end's local information; STATUS_OBJECT_TYPE_MISMATCH for a handle of another kind, STATUS_INVALID_HANDLE for none. */
NTSTATUS platPipeQueryLocalInfo(HANDLE hPipe, FILE_PIPE_LOCAL_INFORMATION *pInfo);

/**
 * Called by a non-alertable single-object wait before it blocks: when hEvent
 * is the event of a pending pipe transfer that the calling thread started,
 * the thread completes that transfer itself, polling the descriptor for up to
 * cMillies; otherwise the pending transfers go to the I/O thread.  Returns the milliseconds left for the wait proper (cMillies
 * itself when nothing was done; INFINITE stays INFINITE).
 */
DWORD    platPipeWaitOwnIo(HANDLE hEvent, DWORD cMillies);

/** Called by every other wait: hands the pending transfers nobody finishes yet to the I/O thread. */
void     platPipeKickPending(void);

#endif /* PLATFORM_POSIX_PIPE_H */
