/*
 * The thread's last-error values: the Win32 last error and the Winsock error.
 * Both are per thread; the platform layer's functions set them exactly as the
 * Windows functions they stand in for do.
 */
#ifndef PLATFORM_WINERRAPI_H
#define PLATFORM_WINERRAPI_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void  WINAPI SetLastError(DWORD dwErrCode);
WINBASEAPI int   WSAAPI WSAGetLastError(void);
WINBASEAPI void  WSAAPI WSASetLastError(int iError);

PLATFORM_C_END

#endif /* PLATFORM_WINERRAPI_H */
