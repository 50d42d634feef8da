/*
 * Named pipes of the platform layer (namedpipeapi, ioapiset): creating a
 * named pipe and opening its client end (CreateFileA/CreateFileW on
 * "\\.\pipe\NAME"), the pipe queries, and the overlapped-I/O calls that every
 * handle kind answers (GetOverlappedResult, CancelIo).
 *
 * Pipe names live in a namespace of the layer's own, visible to this process
 * (and to children forked from it, which inherit the handles).  Byte-mode,
 * inbound, single-instance pipes are provided; other modes answer
 * ERROR_INVALID_PARAMETER.  A pipe end opened with FILE_FLAG_OVERLAPPED
 * completes reads and writes asynchronously: ReadFile/WriteFile answer
 * ERROR_IO_PENDING when they cannot finish at once, the OVERLAPPED record's
 * event is set when they do, and GetOverlappedResult collects the outcome.
 */
#ifndef PLATFORM_WINPIPE_H
#define PLATFORM_WINPIPE_H

#include <platform/wintypes.h>
#include <platform/winsync.h>
#include <platform/winfile.h>

PLATFORM_C_BEGIN

/* Open modes of CreateNamedPipe (low bits: the direction of the data). */
#define PIPE_ACCESS_INBOUND             0x00000001U
#define PIPE_ACCESS_OUTBOUND            0x00000002U
#define PIPE_ACCESS_DUPLEX              0x00000003U
#define FILE_FLAG_FIRST_PIPE_INSTANCE   0x00080000U

/* Pipe modes. */
#define PIPE_WAIT                       0x00000000U
#define PIPE_NOWAIT                     0x00000001U
#define PIPE_READMODE_BYTE              0x00000000U
#define PIPE_READMODE_MESSAGE           0x00000002U
#define PIPE_TYPE_BYTE                  0x00000000U
#define PIPE_TYPE_MESSAGE               0x00000004U
#define PIPE_ACCEPT_REMOTE_CLIENTS      0x00000000U
#define PIPE_REJECT_REMOTE_CLIENTS      0x00000008U
#define PIPE_UNLIMITED_INSTANCES        255U

/* GetNamedPipeInfo flags. */
#define PIPE_CLIENT_END                 0x00000000U
#define PIPE_SERVER_END                 0x00000001U

WINBASEAPI HANDLE WINAPI CreateNamedPipeA(LPCSTR pszName, DWORD fOpenMode, DWORD fPipeMode, DWORD cMaxInstances,
                                          DWORD cbOutBuffer, DWORD cbInBuffer, DWORD cMsDefaultTimeout,
                                          LPSECURITY_ATTRIBUTES pSecAttr);
WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR pszName, DWORD fDesiredAccess, DWORD fShareMode,
                                     LPSECURITY_ATTRIBUTES pSecAttr, DWORD dwCreationDisposition,
                                     DWORD fFlagsAndAttributes, HANDLE hTemplateFile);
/*
 * Local-IPC pipes: CreateNamedPipeW makes duplex, overlapped pipes with any
 * number of instances that other processes reach through CreateFileW on
 * "\\.\pipe\NAME" (names compare without case).  FILE_FLAG_FIRST_PIPE_INSTANCE
 * on a name already served answers ERROR_ACCESS_DENIED.  ConnectNamedPipe
 * answers ERROR_PIPE_CONNECTED at once for a client that connected earlier;
 * CancelIo ends the handle's pending operations from any thread.
 */
WINBASEAPI HANDLE WINAPI CreateNamedPipeW(LPCWSTR pwszName, DWORD fOpenMode, DWORD fPipeMode, DWORD cMaxInstances,
                                          DWORD cbOutBuffer, DWORD cbInBuffer, DWORD cMsDefaultTimeout,
                                          LPSECURITY_ATTRIBUTES pSecAttr);
WINBASEAPI BOOL   WINAPI ConnectNamedPipe(HANDLE hPipe, LPOVERLAPPED pOverlapped);
WINBASEAPI BOOL   WINAPI DisconnectNamedPipe(HANDLE hPipe);
WINBASEAPI BOOL   WINAPI PeekNamedPipe(HANDLE hPipe, LPVOID pvBuffer, DWORD cbBuffer, LPDWORD pcbRead,
                                       LPDWORD pcbTotalAvail, LPDWORD pcbLeftThisMessage);
WINBASEAPI BOOL   WINAPI GetNamedPipeInfo(HANDLE hPipe, LPDWORD pfFlags, LPDWORD pcbOutBuffer, LPDWORD pcbInBuffer,
                                          LPDWORD pcMaxInstances);
WINBASEAPI BOOL   WINAPI GetNamedPipeHandleStateA(HANDLE hPipe, LPDWORD pfState, LPDWORD pcCurInstances,
                                                  LPDWORD pcMaxCollectionCount, LPDWORD pcMsCollectDataTimeout,
                                                  LPSTR pszUserName, DWORD cchUserName);
WINBASEAPI BOOL   WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED pOverlapped, LPDWORD pcbTransferred,
                                             BOOL fWait);
WINBASEAPI BOOL   WINAPI CancelIo(HANDLE hFile);

PLATFORM_C_END

#endif /* PLATFORM_WINPIPE_H */
