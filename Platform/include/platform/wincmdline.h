/*
 * The process's command line as the C run time and kernel32 give it: the
 * wide command line (GetCommandLineW), the run time's own narrow argument
 * count and vector (__argc, __argv, in the ANSI code page), and the local
 * heap (LocalAlloc, LocalFree) that CommandLineToArgvW (<shellapi.h>)
 * allocates its result on, and the global heap's GlobalFree, with which
 * callers release strings that system libraries hand out.
 *
 * Here __argc/__argv are the count and vector the process was started with
 * (the very array main receives), and the wide command line is built once
 * from /proc/self/cmdline, each argument quoted so that CommandLineToArgvW
 * splits it back into the same arguments.
 */
#ifndef PLATFORM_WINCMDLINE_H
#define PLATFORM_WINCMDLINE_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

/** The process's wide command line; valid for the life of the process. */
WINBASEAPI LPWSTR WINAPI GetCommandLineW(void);

WINBASEAPI int   *WINAPI __p___argc(void);
WINBASEAPI char ***WINAPI __p___argv(void);
/** The C run time's argument count and narrow vector. */
#define __argc  (*__p___argc())
#define __argv  (*__p___argv())

typedef HANDLE HLOCAL;
#define LMEM_FIXED      0x0000
#define LMEM_ZEROINIT   0x0040
#define LPTR            (LMEM_FIXED | LMEM_ZEROINIT)

/** Allocates a fixed block of the local heap (only LMEM_FIXED with or without LMEM_ZEROINIT). */
WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT fFlags, SIZE_T cbBytes);
/** Frees a local block; returns NULL on success (NULL itself is accepted). */
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);

typedef HANDLE HGLOBAL;
/** Frees a global block; returns NULL on success (NULL itself is accepted). */
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);

PLATFORM_C_END

#endif /* PLATFORM_WINCMDLINE_H */
