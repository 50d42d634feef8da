/*
 * The file name of a loaded module (libloaderapi's GetModuleFileNameW).
 * NULL names the process's executable; a shared object's HMODULE (its
 * dlopen handle) names that object's file.  The name is reported as a DOS
 * path (C:\...).  Modules the layer only emulates have no file here and
 * answer ERROR_MOD_NOT_FOUND.
 */
#ifndef PLATFORM_WINMODULEFILE_H
#define PLATFORM_WINMODULEFILE_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

/**
 * Copies the module's file name; returns its length.  When the buffer is too
 * small the name is cut to cchBuffer - 1 units and terminated, the return
 * value is cchBuffer and the last error ERROR_INSUFFICIENT_BUFFER.  0 on
 * failure, with the last error set.
 */
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR pwszFilename, DWORD cchBuffer);

PLATFORM_C_END

#endif /* PLATFORM_WINMODULEFILE_H */
