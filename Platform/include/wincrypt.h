/*
 * Stand-in for the Windows SDK's <wincrypt.h>: crypt32's certificate stores.
 */
#ifndef PLATFORM_WINCRYPT_STANDIN_H
#define PLATFORM_WINCRYPT_STANDIN_H

#include <windows.h>
#include <platform/wincrypt.h>

#endif /* PLATFORM_WINCRYPT_STANDIN_H */
