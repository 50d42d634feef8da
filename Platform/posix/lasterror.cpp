/*
 * The per-thread last-error values (Win32 and Winsock), kept in thread-local
 * storage exactly like the system keeps them in the thread's environment block.
 */
#include "platform-internal.h"

/* The initial-exec model makes each access a single segment-relative load or
   store; the default model of shared objects would call __tls_get_addr on
   every lock and TLS operation that touches the last error. */
static thread_local DWORD t_dwLastError __attribute__((tls_model("initial-exec"))) = 0;
static thread_local int   t_iWsaLastError __attribute__((tls_model("initial-exec"))) = 0;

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
