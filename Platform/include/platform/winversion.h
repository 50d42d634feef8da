/*
 * The reported Windows version and the process-wide loader settings that a
 * program adjusts at start-up (sysinfoapi, errhandlingapi, libloaderapi):
 * GetVersionExW and ntdll's RtlGetVersion over the version records, the
 * error mode, and the DLL search path (SetDllDirectoryW,
 * SetDefaultDllDirectories), plus the Windows-directory queries.
 *
 * The layer reports the version given by the environment variable
 * PLATFORM_WINVER, "MAJOR.MINOR.BUILD [PRODUCT [PLATFORMID]]" with PRODUCT
 * one of "workstation", "domaincontroller" or "server" (default
 * workstation) and PLATFORMID a number (default 2, NT); without it (or when
 * it cannot be read) a Windows 10 workstation, 10.0.19045.  The loader
 * settings are accepted and recorded (there is no Windows loader here);
 * platLoaderSettingsQuery lets tests read them back.
 */
#ifndef PLATFORM_WINVERSION_H
#define PLATFORM_WINVERSION_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

/** The basic version record (276 bytes). */
typedef struct _OSVERSIONINFOW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

/** The extended version record (284 bytes). */
typedef struct _OSVERSIONINFOEXW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD  wServicePackMajor;
    WORD  wServicePackMinor;
    WORD  wSuiteMask;
    BYTE  wProductType;
    BYTE  wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;

#ifdef __cplusplus
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW layout");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW layout");
static_assert(__builtin_offsetof(OSVERSIONINFOEXW, dwPlatformId) == 16, "OSVERSIONINFOEXW layout");
static_assert(__builtin_offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276, "OSVERSIONINFOEXW layout");
static_assert(__builtin_offsetof(OSVERSIONINFOEXW, wProductType) == 282, "OSVERSIONINFOEXW layout");
#endif

/** dwPlatformId values. */
#define VER_PLATFORM_WIN32s             0
#define VER_PLATFORM_WIN32_WINDOWS      1
#define VER_PLATFORM_WIN32_NT           2

/** wSuiteMask bits. */
#define VER_SUITE_PERSONAL              0x0200

/** wProductType values. */
#define VER_NT_WORKSTATION              1
#define VER_NT_DOMAIN_CONTROLLER        2
#define VER_NT_SERVER                   3

WINBASEAPI BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW pVersionInfo);
/** ntdll: fills the basic or extended record by its size field; STATUS_SUCCESS or STATUS_INVALID_PARAMETER. */
NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW pVersionInfo);

/** Error-mode flags. */
#define SEM_FAILCRITICALERRORS          0x0001
#define SEM_NOGPFAULTERRORBOX           0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT      0x0004
#define SEM_NOOPENFILEERRORBOX          0x8000

/** Sets the process's error mode and returns the previous one. */
WINBASEAPI UINT WINAPI SetErrorMode(UINT fMode);
/** The process's error mode. */
WINBASEAPI UINT WINAPI GetErrorMode(void);

/** SetDefaultDllDirectories flags. */
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR    0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS       0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32        0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS    0x00001000

/** Sets (a string), takes out (the empty string) or restores (NULL) the DLL directory of the search path. */
WINBASEAPI BOOL  WINAPI SetDllDirectoryW(LPCWSTR pwszPathName);
/** Copies the DLL directory; returns its length (0 for none) or the size needed. */
WINBASEAPI DWORD WINAPI GetDllDirectoryW(DWORD cchBuffer, LPWSTR pwszBuffer);
/** Sets the default DLL search directories (a non-zero combination of the LOAD_LIBRARY_SEARCH_* flags). */
WINBASEAPI BOOL  WINAPI SetDefaultDllDirectories(DWORD fDirectoryFlags);

/** The Windows directory ("C:\Windows"); returns the length, or the size needed when the buffer is too small. */
WINBASEAPI UINT WINAPI GetWindowsDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer);
/** The system directory ("C:\\Windows\\System32"); returns the length, or the size needed when the buffer is too small. */
WINBASEAPI UINT WINAPI GetSystemDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer);
/** The shared Windows directory; the same directory here. */
WINBASEAPI UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer);

/** Test-only: the recorded loader settings. */
typedef struct PLATLOADERSETTINGS
{
    /** Number of successful SetDllDirectoryW calls. */
    unsigned    cSetDllDirectoryCalls;
    /** The DLL directory state: 0 default (none set), 1 taken out (empty), 2 a directory is set. */
    unsigned    uDllDirectoryState;
    /** The flags of the last successful SetDefaultDllDirectories call (0 while none). */
    DWORD       fDefaultDllDirectories;
} PLATLOADERSETTINGS;
WINBASEAPI void platLoaderSettingsQuery(PLATLOADERSETTINGS *pSettings);

PLATFORM_C_END

#endif /* PLATFORM_WINVERSION_H */
