/*
 * The Windows part of start-up: the kernel32 and ntdll handles, the version
 * query and the OS kind derived from it, the "obtrusive" process settings
 * (error mode, DLL search path) and the Windows-directory function; plus the
 * conversion of the C run time's arguments from the wide command line.
 *
 * init.cpp calls rtR3WinInitFirst as the first step of the first
 * initialisation and rtR3WinInitObtrusive again when a later call leaves
 * unobtrusive mode.  The records written here are declared in
 * internal/initterm-win.h.
 */
#include "internal/initterm.h"
#include "internal/initterm-win.h"

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include <windows.h>
#include <shellapi.h>

#include <cstring>

DECLHIDDEN(HMODULE)          g_hModKernel32 = NULL;
DECLHIDDEN(HMODULE)          g_hModNtDll = NULL;
DECLHIDDEN(OSVERSIONINFOEXW) g_WinOsInfoEx;
DECLHIDDEN(RTWINOSKIND)      g_enmWinVer = RTWINOSKIND_UNKNOWN;
DECLHIDDEN(PFNRTGETWINDOWSDIRECTORYW) g_pfnGetSystemWindowsDirectoryW = NULL;

typedef LONG (NTAPI *PFNRTLGETVERSION)(PRTL_OSVERSIONINFOW pVersionInfo);
typedef BOOL (WINAPI *PFNSETDLLDIRECTORYW)(LPCWSTR pwszPathName);
typedef BOOL (WINAPI *PFNSETDEFAULTDLLDIRECTORIES)(DWORD fDirectoryFlags);


/** A kernel32 or ntdll export by name, as the function pointer type the caller wants. */
template<typename a_PFN>
static a_PFN rtR3WinGetProc(HMODULE hMod, const char *pszName)
{
    return (a_PFN)(void *)GetProcAddress(hMod, pszName);
}

DECLHIDDEN(RTWINOSKIND) rtR3WinOsTypeFromVersion(const OSVERSIONINFOEXW *pOsInfo) RT_NOEXCEPT
{
    DWORD const uMajor = pOsInfo->dwMajorVersion;
    DWORD const uMinor = pOsInfo->dwMinorVersion;
    DWORD const uBuild = pOsInfo->dwBuildNumber & 0xffff;
    bool const fWorkstation = pOsInfo->wProductType == VER_NT_WORKSTATION;

    if (pOsInfo->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
    {
        if (uMajor != 4)
            return RTWINOSKIND_UNKNOWN;
        if (uMinor < 10)
        {
            if (uBuild == 950)
                return RTWINOSKIND_95;
            if (uBuild >= 951 && uBuild <= 1080)
                return RTWINOSKIND_95SP1;
            if (uBuild > 1080)
                return RTWINOSKIND_95OSR2;
            return RTWINOSKIND_UNKNOWN;
        }
        if (uMinor == 10)
        {
            if (uBuild == 1998)
                return RTWINOSKIND_98;
            if (uBuild >= 1999 && uBuild <= 2182)
                return RTWINOSKIND_98SP1;
            if (uBuild >= 2183)
                return RTWINOSKIND_98SE;
            return RTWINOSKIND_UNKNOWN;
        }
        if (uMinor == 90)
            return RTWINOSKIND_ME;
        return RTWINOSKIND_UNKNOWN;
    }

    if (pOsInfo->dwPlatformId != VER_PLATFORM_WIN32_NT)
        return RTWINOSKIND_UNKNOWN;

    if (uMajor == 3 && uMinor == 51)
        return RTWINOSKIND_NT351;
    if (uMajor == 4 && uMinor == 0)
        return RTWINOSKIND_NT4;
    if (uMajor == 5 && uMinor == 0)
        return RTWINOSKIND_2K;
    if (uMajor == 5 && uMinor == 1)
        return RTWINOSKIND_XP;
    if (uMajor == 5 && uMinor == 2)
        return RTWINOSKIND_2003;
    if (uMajor == 6 && uMinor == 0)
        return fWorkstation ? RTWINOSKIND_VISTA : RTWINOSKIND_2008;
    if (uMajor == 6 && uMinor == 1)
        return fWorkstation ? RTWINOSKIND_7 : RTWINOSKIND_2008R2;
    if (uMajor == 6 && uMinor == 2)
        return fWorkstation ? RTWINOSKIND_8 : RTWINOSKIND_2012;
    if (uMajor == 6 && uMinor == 3)
        return fWorkstation ? RTWINOSKIND_81 : RTWINOSKIND_2012R2;
    if ((uMajor == 6 && uMinor == 4) || (uMajor == 10 && uMinor == 0))
        return fWorkstation ? RTWINOSKIND_10 : RTWINOSKIND_2016;
    return RTWINOSKIND_NT_UNKNOWN;
}

/** Zeroes the saved record and sets its size field. */
static void rtR3WinResetVersionRecord(DWORD cbSize)
{
    std::memset(&g_WinOsInfoEx, 0, sizeof(g_WinOsInfoEx));
    g_WinOsInfoEx.dwOSVersionInfoSize = cbSize;
}

/**
 * Fills the saved version record: ntdll's RtlGetVersion (which is not subject
 * to compatibility shims), else GetVersionExW with the extended record, else
 * with the basic one; all zero when everything fails.
 */
static void rtR3WinQueryOsVersion(void)
{
    rtR3WinResetVersionRecord(sizeof(OSVERSIONINFOEXW));
    PFNRTLGETVERSION pfnRtlGetVersion = rtR3WinGetProc<PFNRTLGETVERSION>(g_hModNtDll, "RtlGetVersion");
    bool fOk = pfnRtlGetVersion && pfnRtlGetVersion((PRTL_OSVERSIONINFOW)&g_WinOsInfoEx) >= 0;
    if (!fOk)
    {
        rtR3WinResetVersionRecord(sizeof(OSVERSIONINFOEXW));
        fOk = GetVersionExW((LPOSVERSIONINFOW)&g_WinOsInfoEx) != FALSE;
    }
    if (!fOk)
    {
        rtR3WinResetVersionRecord(sizeof(OSVERSIONINFOW));
        fOk = GetVersionExW((LPOSVERSIONINFOW)&g_WinOsInfoEx) != FALSE;
    }
    if (!fOk)
        std::memset(&g_WinOsInfoEx, 0, sizeof(g_WinOsInfoEx));

    if (g_WinOsInfoEx.dwOSVersionInfoSize != 0)
        g_enmWinVer = rtR3WinOsTypeFromVersion(&g_WinOsInfoEx);
}

DECLHIDDEN(int) rtR3WinInitObtrusive(uint32_t fFlags) RT_NOEXCEPT
{
    /* No critical-error or open-file message boxes. */
    UINT const fExtraModes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    UINT const fOldModes = SetErrorMode(fExtraModes);
    SetErrorMode(fOldModes | fExtraModes);

    /* Take the current directory out of the DLL search path. */
    int rc = VINF_SUCCESS;
    PFNSETDLLDIRECTORYW pfnSetDllDirectoryW = rtR3WinGetProc<PFNSETDLLDIRECTORYW>(g_hModKernel32, "SetDllDirectoryW");
    if (pfnSetDllDirectoryW && !pfnSetDllDirectoryW((LPCWSTR)u""))
        rc = VERR_INTERNAL_ERROR_3;

    /* Search the system directory (and, unless restricted to it, the application directory) only. */
    if (g_enmWinVer > RTWINOSKIND_VISTA || (fFlags & RTR3INIT_FLAGS_SYSTEM32_ONLY))
    {
        PFNSETDEFAULTDLLDIRECTORIES pfnSetDefaultDllDirectories
            = rtR3WinGetProc<PFNSETDEFAULTDLLDIRECTORIES>(g_hModKernel32, "SetDefaultDllDirectories");
        if (pfnSetDefaultDllDirectories)
        {
            DWORD const fDirs = (fFlags & RTR3INIT_FLAGS_SYSTEM32_ONLY)
                              ? LOAD_LIBRARY_SEARCH_SYSTEM32
                              : LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR;
            if (!pfnSetDefaultDllDirectories(fDirs) && RT_SUCCESS(rc))
                rc = VERR_INTERNAL_ERROR_4;
        }
    }
    return rc;
}

DECLHIDDEN(int) rtR3WinInitFirst(uint32_t fFlags) RT_NOEXCEPT
{
    g_hModKernel32 = GetModuleHandleW((LPCWSTR)u"kernel32.dll");
    if (!g_hModKernel32)
        return VERR_INTERNAL_ERROR_2;
    g_hModNtDll = GetModuleHandleW((LPCWSTR)u"ntdll.dll");
    if (!g_hModNtDll)
        return VERR_INTERNAL_ERROR_2;

    rtR3WinQueryOsVersion();

    int rc = VINF_SUCCESS;
    if (!(fFlags & RTR3INIT_FLAGS_UNOBTRUSIVE))
        rc = rtR3WinInitObtrusive(fFlags);

    g_pfnGetSystemWindowsDirectoryW
        = rtR3WinGetProc<PFNRTGETWINDOWSDIRECTORYW>(g_hModKernel32, "GetSystemWindowsDirectoryW");
    if (!g_pfnGetSystemWindowsDirectoryW)
        g_pfnGetSystemWindowsDirectoryW
            = rtR3WinGetProc<PFNRTGETWINDOWSDIRECTORYW>(g_hModKernel32, "GetWindowsDirectoryW");
    return rc;
}

DECLHIDDEN(bool) rtR3WinConvertCrtArgs(int cArgs, char **papszArgs, char **papszDst, int *prc) RT_NOEXCEPT
{
    if (papszArgs != __argv || cArgs != __argc)
        return false;
    int cwArgs = 0;
    LPWSTR *papwszArgs = CommandLineToArgvW(GetCommandLineW(), &cwArgs);
    if (!papwszArgs)
        return false;
    /* Only a split that matches the run time's count is known to line up with its entries. */
    if (cwArgs != cArgs)
    {
        LocalFree(papwszArgs);
        return false;
    }

    int rc = VINF_SUCCESS;
    for (int i = 0; i < cArgs; i++)
    {
        rc = RTUtf16ToUtf8Tag((PCRTUTF16)papwszArgs[i], &papszDst[i], "will-leak:rtR3InitArgv");
        if (RT_FAILURE(rc))
        {
            while (i-- > 0)
            {
                RTStrFree(papszDst[i]);
                papszDst[i] = NULL;
            }
            break;
        }
    }
    LocalFree(papwszArgs);
    *prc = rc;
    return true;
}
