/*
 * The user's home and documents directories on Windows.  Both come first
 * from shell32's SHGetFolderPathW (looked up at run time, since shell32 is
 * not always there); the home directory falls back on the USERPROFILE and
 * HOMEDRIVE/HOMEPATH environment variables, accepting only a candidate that
 * names an existing directory.
 */
#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include <windows.h>

#include <string.h>

/** SHGetFolderPathW's folder numbers: the user's profile and documents. */
#define RTPATHWIN_CSIDL_PROFILE     40
#define RTPATHWIN_CSIDL_PERSONAL    5

typedef HRESULT (WINAPI *PFNRTSHGETFOLDERPATHW)(void *hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pwszPath);

/** Asks shell32 for a folder into pwszPath (MAX_PATH units); the HRESULT, or E_FAIL when shell32 cannot be asked. */
static HRESULT rtPathWinShellFolder(int iFolder, PRTUTF16 pwszPath)
{
    RTLDRMOD hShell32;
    if (RT_FAILURE(RTLdrLoadSystem("Shell32.dll", true /*fNoUnload*/, &hShell32)))
        return E_FAIL;
    HRESULT hrc = E_FAIL;
    PFNRTSHGETFOLDERPATHW pfnSHGetFolderPathW = (PFNRTSHGETFOLDERPATHW)RTLdrGetFunction(hShell32, "SHGetFolderPathW");
    if (pfnSHGetFolderPathW)
        hrc = pfnSHGetFolderPathW(NULL, iFolder, NULL, 0, (LPWSTR)pwszPath);
    RTLdrClose(hShell32);
    return hrc;
}

/** Whether a UTF-16 path names an existing directory. */
static bool rtPathWinIsDir(PCRTUTF16 pwszPath)
{
    DWORD const fAttr = GetFileAttributesW((LPCWSTR)pwszPath);
    return fAttr != INVALID_FILE_ATTRIBUTES && (fAttr & FILE_ATTRIBUTE_DIRECTORY);
}

/** Copies an environment variable's value into pwszBuf (cwcBuf units); false when unset or too long. */
static bool rtPathWinGetEnv(const char *pszName, PRTUTF16 pwszBuf, size_t cwcBuf)
{
    RTUTF16 wszName[32];
    size_t i = 0;
    for (; pszName[i] && i < RT_ELEMENTS(wszName) - 1; i++)
        wszName[i] = (RTUTF16)pszName[i];
    wszName[i] = '\0';
    const WCHAR *pwszValue = _wgetenv((const WCHAR *)wszName);
    if (!pwszValue)
        return false;
    size_t cwc = 0;
    while (pwszValue[cwc])
        cwc++;
    if (cwc >= cwcBuf)
        return false;
    memcpy(pwszBuf, pwszValue, (cwc + 1) * sizeof(RTUTF16));
    return true;
}


RTDECL(int) RTPathUserHome(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!cchPath)
        return VERR_INVALID_PARAMETER;

    RTUTF16 wszPath[RTPATH_MAX];
    bool fFound = rtPathWinShellFolder(RTPATHWIN_CSIDL_PROFILE, wszPath) == S_OK && rtPathWinIsDir(wszPath);
    if (!fFound)
        fFound = rtPathWinGetEnv("USERPROFILE", wszPath, RT_ELEMENTS(wszPath)) && rtPathWinIsDir(wszPath);
    if (!fFound)
    {
        if (!rtPathWinGetEnv("HOMEDRIVE", wszPath, RT_ELEMENTS(wszPath)))
            return VERR_PATH_NOT_FOUND;
        size_t cwcDrive = 0;
        while (wszPath[cwcDrive])
            cwcDrive++;
        if (!rtPathWinGetEnv("HOMEPATH", &wszPath[cwcDrive], RT_ELEMENTS(wszPath) - cwcDrive))
            return VERR_PATH_NOT_FOUND;
        fFound = rtPathWinIsDir(wszPath);
    }
    if (!fFound)
        return VERR_PATH_NOT_FOUND;
    return RTUtf16ToUtf8Ex(wszPath, RTSTR_MAX, &pszPath, cchPath, NULL);
}


RTDECL(int) RTPathUserDocuments(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!cchPath)
        return VERR_INVALID_PARAMETER;

    RTUTF16 wszPath[RTPATH_MAX];
    HRESULT const hrc = rtPathWinShellFolder(RTPATHWIN_CSIDL_PERSONAL, wszPath);
    if (hrc != S_OK && hrc != S_FALSE)
        return VERR_PATH_NOT_FOUND;
    return RTUtf16ToUtf8Ex(wszPath, RTSTR_MAX, &pszPath, cchPath, NULL);
}
