/*
 * The shell's known folders (shell32's SHGetFolderPathW), as far as the
 * layer has them: the user's profile (CSIDL_PROFILE, the POSIX home
 * directory: $HOME, or the password entry's directory only when HOME is
 * unset; not checked for existence) and the user's documents
 * (CSIDL_PERSONAL, <home>\Documents; S_FALSE with the path when that
 * directory is missing).  Other folders answer E_INVALIDARG.
 */
#ifndef PLATFORM_WINSHELL_H
#define PLATFORM_WINSHELL_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef HANDLE HWND;

#define CSIDL_PERSONAL          0x0005
#define CSIDL_PROFILE           0x0028
#define SHGFP_TYPE_CURRENT      0
#define SHGFP_TYPE_DEFAULT      1

/** Copies the folder's DOS path (at most MAX_PATH units with the terminator) into pwszPath. */
WINBASEAPI HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pwszPath);

PLATFORM_C_END

#endif /* PLATFORM_WINSHELL_H */
