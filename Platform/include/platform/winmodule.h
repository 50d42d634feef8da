/*
 * Modules of the platform layer (libloaderapi): loading, finding and freeing
 * modules and looking their exports up, plus the library entry point that
 * the layer calls as a loader would.
 *
 * System modules (kernel32.dll, ntdll.dll, advapi32.dll, ... by file name,
 * with or without ".dll", in any case, alone or behind the system directory
 * C:\Windows\System32) resolve to the layer's own export tables:
 * GetProcAddress finds exactly the functions the layer implements, so a
 * lookup of anything else fails with ERROR_PROC_NOT_FOUND as on an older
 * system.  kernel32.dll and ntdll.dll are always loaded; the others count
 * their loads.  Any other name loads a shared object with dlopen (a DOS path
 * is mapped to its POSIX path first); HMODULEs of both kinds may be passed
 * to every function here.
 */
#ifndef PLATFORM_WINMODULE_H
#define PLATFORM_WINMODULE_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef intptr_t (WINAPI *FARPROC)(void);

/* LoadLibraryExW flags the layer accepts. */
#define DONT_RESOLVE_DLL_REFERENCES         0x00000001
#define LOAD_WITH_ALTERED_SEARCH_PATH       0x00000008
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS    0x00001000
#define LOAD_LIBRARY_SEARCH_SYSTEM32        0x00000800

WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR pwszName);
WINBASEAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR pwszName, HANDLE hFile, DWORD fFlags);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR pwszName);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR pszName);
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR pszProcName);
WINBASEAPI BOOL    WINAPI FreeLibrary(HMODULE hModule);

/*
 * The library entry point.  When the library defines DllMain, the layer
 * calls it with DLL_THREAD_DETACH (and a null module handle) first thing when
 * a thread that used the layer ends, while the thread's TLS slots and
 * kernel-object state are still intact.
 */
#define DLL_PROCESS_DETACH                  0
#define DLL_PROCESS_ATTACH                  1
#define DLL_THREAD_ATTACH                   2
#define DLL_THREAD_DETACH                   3
BOOL WINAPI DllMain(HINSTANCE hInstDll, DWORD fdwReason, LPVOID pvReserved);

PLATFORM_C_END

#endif /* PLATFORM_WINMODULE_H */
