/*
 * Stand-in for the Windows SDK's <winerror.h>: the Win32, Winsock and
 * HRESULT error numbers the back ends and the error tables use.
 */
#ifndef PLATFORM_WINERROR_H
#define PLATFORM_WINERROR_H

#define ERROR_SUCCESS                   0L

#endif /* PLATFORM_WINERROR_H */
