/*
 * The Windows side of path globbing: the Windows directory and its drive,
 * read through the Windows-directory function that start-up resolved.
 */
#include "internal/pathglob.h"
#include "internal/initterm-win.h"

#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include <windows.h>


// Fetches the Windows directory afresh on each call into a stack buffer of UTF-16, then hands the
// caller the whole path or just its drive as UTF-8; both queries fail with VERR_SYMBOL_NOT_FOUND
// while the function pointer is null.
DECLHIDDEN(int) rtPathGlobQuerySystemRoot(char *pszBuf, size_t cbBuf, size_t *pcchValue) RT_NOEXCEPT
{
    PFNRTGETWINDOWSDIRECTORYW const pfnGetWinDir = g_pfnGetSystemWindowsDirectoryW;
    if (!pfnGetWinDir)
        return VERR_SYMBOL_NOT_FOUND;
    RTUTF16 wszWinDir[MAX_PATH];
    UINT const cwc = pfnGetWinDir((LPWSTR)wszWinDir, MAX_PATH);
    if (cwc == 0)
        return RTErrConvertFromWin32(GetLastError());
    // On success the count excludes the terminator, so 259 is the longest that fits; a larger
    // value is the size needed, not a length.
    if (cwc >= MAX_PATH)
        return VERR_BUFFER_OVERFLOW;     /* the directory does not fit the 260-unit buffer */
    return RTUtf16ToUtf8Ex(wszWinDir, cwc, &pszBuf, cbBuf, pcchValue);
}


// Keeps the first two characters: "C:\Windows" yields "C:" and length 2.
DECLHIDDEN(int) rtPathGlobQuerySystemDrive(char *pszBuf, size_t cbBuf, size_t *pcchValue) RT_NOEXCEPT
{
    if (cbBuf < 3)
        return VERR_BUFFER_OVERFLOW;
    PFNRTGETWINDOWSDIRECTORYW const pfnGetWinDir = g_pfnGetSystemWindowsDirectoryW;
    if (!pfnGetWinDir)
        return VERR_SYMBOL_NOT_FOUND;
    RTUTF16 wszWinDir[MAX_PATH];
    UINT const cwc = pfnGetWinDir((LPWSTR)wszWinDir, MAX_PATH);
    // A failed call returns 0 and ends here too, without its Win32 error.
    if (   cwc < 2 || cwc >= MAX_PATH
        || !((wszWinDir[0] >= 'A' && wszWinDir[0] <= 'Z') || (wszWinDir[0] >= 'a' && wszWinDir[0] <= 'z'))
        || wszWinDir[1] != ':')
        return VERR_INTERNAL_ERROR_4;
    // Known to be an ASCII letter by now, so the narrowing loses nothing.
    pszBuf[0] = (char)wszWinDir[0];
    pszBuf[1] = ':';
    pszBuf[2] = '\0';
    *pcchValue = 2;
    return VINF_SUCCESS;
}
