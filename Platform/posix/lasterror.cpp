/*
 * The per-thread last-error values (Win32 and Winsock), kept in thread-local
 * storage exactly like the system keeps them in the thread's environment block.
 */
#include "platform-internal.h"

static thread_local DWORD t_dwLastError = 0;
static thread_local int   t_iWsaLastError = 0;

DWORD WINAPI GetLastError(void)
{
    return t_dwLastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    t_dwLastError = dwErrCode;
}

int WSAAPI WSAGetLastError(void)
{
    return t_iWsaLastError;
}

void WSAAPI WSASetLastError(int iError)
{
    t_iWsaLastError = iError;
}
