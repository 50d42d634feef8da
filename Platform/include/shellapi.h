/*
 * Stand-in for the Windows SDK's <shellapi.h>: the shell's command-line
 * splitter.
 */
#ifndef PLATFORM_SHELLAPI_H
#define PLATFORM_SHELLAPI_H

#include <platform/wincmdline.h>

PLATFORM_C_BEGIN

/**
 * Splits a wide command line into arguments by the Windows rules and returns
 * them as one LocalAlloc block (an array of *pcArgs pointers followed by the
 * strings), which the caller frees with LocalFree; NULL with the last error
 * set on failure.  An empty command line gives the executable's path.
 */
WINBASEAPI LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR pwszCmdLine, int *pcArgs);

PLATFORM_C_END

#endif /* PLATFORM_SHELLAPI_H */
