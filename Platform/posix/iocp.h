/*
 * The completion-port kind as the file kind reaches it: queuing the packet
 * of an overlapped transfer that a bound file completed.
 */
#ifndef PLATFORM_POSIX_IOCP_H
#define PLATFORM_POSIX_IOCP_H

#include "objects.h"

/** Queues one packet to a port (dwError 0 for a transfer that succeeded).  No lock held. */
void platIocpQueue(PLATOBJ *pPort, ULONG_PTR uKey, LPOVERLAPPED pOverlapped, DWORD cbTransferred, DWORD dwError);

#endif /* PLATFORM_POSIX_IOCP_H */
