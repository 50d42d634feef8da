/*
 * I/O completion ports of the platform layer (ioapiset): making a port,
 * binding a file handle to it with a key, and taking and posting completion
 * packets.
 *
 * A file handle joins one port only.  Overlapped reads and writes of a bound
 * file run at once at the OVERLAPPED offset; whenever such a call answers
 * TRUE (or ERROR_IO_PENDING) it queues one packet to the port, unless the low
 * bit of the OVERLAPPED event handle is set.  A call that fails at once
 * queues nothing.  A bound file opened with FILE_FLAG_NO_BUFFERING refuses
 * offsets, sizes and buffers that are not multiples of 512 bytes with
 * ERROR_INVALID_PARAMETER.
 */
#ifndef PLATFORM_WINIOCP_H
#define PLATFORM_WINIOCP_H

#include <platform/wintypes.h>
#include <platform/winfile.h>

PLATFORM_C_BEGIN

WINBASEAPI HANDLE WINAPI CreateIoCompletionPort(HANDLE hFile, HANDLE hExistingPort, ULONG_PTR uCompletionKey,
                                                DWORD cConcurrentThreads);
WINBASEAPI BOOL   WINAPI GetQueuedCompletionStatus(HANDLE hPort, LPDWORD pcbTransferred, PULONG_PTR puCompletionKey,
                                                   LPOVERLAPPED *ppOverlapped, DWORD cMillies);
WINBASEAPI BOOL   WINAPI PostQueuedCompletionStatus(HANDLE hPort, DWORD cbTransferred, ULONG_PTR uCompletionKey,
                                                    LPOVERLAPPED pOverlapped);

PLATFORM_C_END

#endif /* PLATFORM_WINIOCP_H */
