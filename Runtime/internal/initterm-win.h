/*
 * The Windows state that start-up records (init-win.cpp) and subsystem code
 * reads: the kernel32 and ntdll module handles, the saved extended version
 * record, the OS kind derived from it, and the Windows-directory function.
 * Written once during the first initialisation, read without a lock after.
 */
#ifndef RT_INTERNAL_INITTERM_WIN_H
#define RT_INTERNAL_INITTERM_WIN_H

#include <nelk/types.h>

#include <windows.h>

RT_C_DECLS_BEGIN

/** The kind of Windows the process runs on (signed 32-bit). */
typedef enum RTWINOSKIND
{
    RTWINOSKIND_UNKNOWN = 0,
    RTWINOSKIND_95 = 1,
    RTWINOSKIND_95SP1 = 2,
    RTWINOSKIND_95OSR2 = 3,
    RTWINOSKIND_98 = 4,
    RTWINOSKIND_98SP1 = 5,
    RTWINOSKIND_98SE = 6,
    RTWINOSKIND_ME = 7,
    RTWINOSKIND_NT351 = 101,
    RTWINOSKIND_NT4 = 102,
    RTWINOSKIND_2K = 103,
    RTWINOSKIND_XP = 104,
    /* 105 is never produced. */
    RTWINOSKIND_2003 = 106,
    RTWINOSKIND_VISTA = 107,
    RTWINOSKIND_2008 = 108,
    RTWINOSKIND_7 = 109,
    RTWINOSKIND_2008R2 = 110,
    RTWINOSKIND_8 = 111,
    RTWINOSKIND_2012 = 112,
    RTWINOSKIND_81 = 113,
    RTWINOSKIND_2012R2 = 114,
    RTWINOSKIND_10 = 115,
    RTWINOSKIND_2016 = 116,
    RTWINOSKIND_NT_UNKNOWN = 199,
    RTWINOSKIND_32BIT_HACK = 0x7fffffff
} RTWINOSKIND;

/** kernel32's module handle (NULL until start-up has run). */
extern DECLHIDDEN(HMODULE)          g_hModKernel32;
/** ntdll's module handle (NULL until start-up has run). */
extern DECLHIDDEN(HMODULE)          g_hModNtDll;
/** The saved version record (284 bytes; all zero when no query succeeded). */
extern DECLHIDDEN(OSVERSIONINFOEXW) g_WinOsInfoEx;
/** The OS kind (RTWINOSKIND_UNKNOWN until derived). */
extern DECLHIDDEN(RTWINOSKIND)      g_enmWinVer;

/** The Windows-directory function type (GetSystemWindowsDirectoryW / GetWindowsDirectoryW). */
typedef UINT (WINAPI *PFNRTGETWINDOWSDIRECTORYW)(LPWSTR pwszBuffer, UINT cchBuffer);
/** The Windows-directory function start-up found in kernel32; NULL when absent. */
extern DECLHIDDEN(PFNRTGETWINDOWSDIRECTORYW) g_pfnGetSystemWindowsDirectoryW;

/** Derives the OS kind from a version record. */
DECLHIDDEN(RTWINOSKIND) rtR3WinOsTypeFromVersion(const OSVERSIONINFOEXW *pOsInfo) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_INITTERM_WIN_H */
