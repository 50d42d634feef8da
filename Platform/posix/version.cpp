/*
 * The reported Windows version and the loader settings of the process
 * (platform/winversion.h; GetVersionExA of platform/winsysinfo.h).
 *
 * The version comes from PLATFORM_WINVER, read once, so tests can run child
 * processes that see other Windows versions; without it the layer reports a
 * Windows 10 workstation, 10.0.19045, NT platform, no service pack.  The
 * error mode and the DLL search-path settings are only recorded: nothing here
 * loads DLLs by a search path, but a program that sets them sees them
 * accepted and can read them back.
 */
#include "platform-internal.h"

#include <platform/winversion.h>
#include <ntstatus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

/** The version the layer reports. */
struct PlatWinVersion
{
    DWORD   uMajor;
    DWORD   uMinor;
    DWORD   uBuild;
    DWORD   uPlatformId;
    BYTE    bProductType;
};

std::once_flag          g_VersionOnce;
PlatWinVersion          g_Version = { 10, 0, 19045, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION };

std::atomic<UINT>       g_fErrorMode{0};
std::mutex              g_LoaderLock;
PLATLOADERSETTINGS      g_LoaderSettings;
/** The DLL directory set by SetDllDirectoryW (state 2). */
WCHAR                  *g_pwszDllDirectory = nullptr;

/** Reads a decimal number; advances the cursor; false when there is none or it overflows. */
bool platVerParseNumber(const char *&psz, DWORD &uValue)
{
    if (*psz < '0' || *psz > '9')
        return false;
    uint64_t u = 0;
    while (*psz >= '0' && *psz <= '9')
    {
        u = u * 10 + (uint64_t)(*psz++ - '0');
        if (u > 0xffffffffU)
            return false;
    }
    uValue = (DWORD)u;
    return true;
}

void platVerSkipBlanks(const char *&psz)
{
    while (*psz == ' ' || *psz == '\t')
        psz++;
}

/** Parses "MAJOR.MINOR.BUILD [PRODUCT [PLATFORMID]]"; false leaves the version unchanged. */
bool platVerParse(const char *psz, PlatWinVersion &Ver)
{
    PlatWinVersion New = { 0, 0, 0, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION };
    platVerSkipBlanks(psz);
    if (   !platVerParseNumber(psz, New.uMajor) || *psz++ != '.'
        || !platVerParseNumber(psz, New.uMinor) || *psz++ != '.'
        || !platVerParseNumber(psz, New.uBuild))
        return false;
    platVerSkipBlanks(psz);
    if (*psz)
    {
        static const struct { const char *pszName; BYTE bType; } s_aProducts[] =
        {
            { "workstation",      VER_NT_WORKSTATION },
            { "domaincontroller", VER_NT_DOMAIN_CONTROLLER },
            { "server",           VER_NT_SERVER },
        };
        size_t const cchWord = std::strcspn(psz, " \t");
        bool fFound = false;
        for (const auto &Product : s_aProducts)
            if (std::strlen(Product.pszName) == cchWord && std::strncmp(psz, Product.pszName, cchWord) == 0)
            {
                New.bProductType = Product.bType;
                fFound = true;
            }
        if (!fFound)
            return false;
        psz += cchWord;
        platVerSkipBlanks(psz);
        if (*psz)
        {
            if (!platVerParseNumber(psz, New.uPlatformId))
                return false;
            platVerSkipBlanks(psz);
            if (*psz)
                return false;
        }
    }
    Ver = New;
    return true;
}

const PlatWinVersion &platVerGet(void)
{
    std::call_once(g_VersionOnce, []()
    {
        const char *pszSetting = std::getenv("PLATFORM_WINVER");
        if (pszSetting)
            platVerParse(pszSetting, g_Version);
    });
    return g_Version;
}

/**
 * Fills a version record of the basic or extended size (the two sizes of its
 * wide or narrow layout); the numbers sit at the same offsets in all four,
 * the product type at the given offset of the extended one.  False for
 * another size.
 */
bool platVerFill(void *pvInfo, DWORD cbBasic, DWORD cbExtended, size_t offProductType)
{
    DWORD const cbInfo = ((OSVERSIONINFOW *)pvInfo)->dwOSVersionInfoSize;
    if (cbInfo != cbBasic && cbInfo != cbExtended)
        return false;
    const PlatWinVersion &Ver = platVerGet();
    std::memset((BYTE *)pvInfo + sizeof(DWORD), 0, cbInfo - sizeof(DWORD));
    OSVERSIONINFOW *pInfo = (OSVERSIONINFOW *)pvInfo;
    pInfo->dwMajorVersion = Ver.uMajor;
    pInfo->dwMinorVersion = Ver.uMinor;
    pInfo->dwBuildNumber  = Ver.uBuild;
    pInfo->dwPlatformId   = Ver.uPlatformId;
    if (cbInfo == cbExtended)
        ((BYTE *)pvInfo)[offProductType] = Ver.bProductType;
    return true;
}

/** Copies a wide string with its terminator when it fits; returns the length, or the size needed. */
UINT platCopyWideResult(const WCHAR *pwszSrc, LPWSTR pwszBuffer, UINT cchBuffer)
{
    size_t cchSrc = 0;
    while (pwszSrc[cchSrc])
        cchSrc++;
    if (!pwszBuffer || cchBuffer <= cchSrc)
        return (UINT)(cchSrc + 1);
    std::memcpy(pwszBuffer, pwszSrc, (cchSrc + 1) * sizeof(WCHAR));
    return (UINT)cchSrc;
}

} /* anonymous namespace */


BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW pVersionInfo)
{
    if (platFaultCheck("GetVersionExW"))
        return FALSE;
    if (!pVersionInfo)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (!platVerFill(pVersionInfo, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW),
                     offsetof(OSVERSIONINFOEXW, wProductType)))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA pVersionInfo)
{
    if (platFaultCheck("GetVersionExA"))
        return FALSE;
    if (!pVersionInfo)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (!platVerFill(pVersionInfo, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA),
                     offsetof(OSVERSIONINFOEXA, wProductType)))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

bool platVerQueryNt(PRTL_OSVERSIONINFOW pVersionInfo)
{
    return pVersionInfo
        && platVerFill(pVersionInfo, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW),
                       offsetof(OSVERSIONINFOEXW, wProductType));
}

LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW pVersionInfo)
{
    if (platFaultCheck("RtlGetVersion"))
        return STATUS_INVALID_PARAMETER;
    return platVerQueryNt(pVersionInfo) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}


UINT WINAPI SetErrorMode(UINT fMode)
{
    return g_fErrorMode.exchange(fMode);
}

UINT WINAPI GetErrorMode(void)
{
    return g_fErrorMode.load();
}

BOOL WINAPI SetDllDirectoryW(LPCWSTR pwszPathName)
{
    if (platFaultCheck("SetDllDirectoryW"))
        return FALSE;

    WCHAR *pwszNew = nullptr;
    unsigned uState = 0;
    if (pwszPathName)
    {
        size_t cwc = 0;
        while (pwszPathName[cwc])
            cwc++;
        uState = cwc ? 2 : 1;
        if (cwc)
        {
            pwszNew = (WCHAR *)std::malloc((cwc + 1) * sizeof(WCHAR));
            if (!pwszNew)
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            std::memcpy(pwszNew, pwszPathName, (cwc + 1) * sizeof(WCHAR));
        }
    }

    std::lock_guard<std::mutex> Guard(g_LoaderLock);
    std::free(g_pwszDllDirectory);
    g_pwszDllDirectory = pwszNew;
    g_LoaderSettings.uDllDirectoryState = uState;
    g_LoaderSettings.cSetDllDirectoryCalls++;
    return TRUE;
}

DWORD WINAPI GetDllDirectoryW(DWORD cchBuffer, LPWSTR pwszBuffer)
{
    std::lock_guard<std::mutex> Guard(g_LoaderLock);
    static const WCHAR s_wszEmpty[] = u"";
    return platCopyWideResult(g_pwszDllDirectory ? g_pwszDllDirectory : s_wszEmpty, pwszBuffer, cchBuffer);
}

BOOL WINAPI SetDefaultDllDirectories(DWORD fDirectoryFlags)
{
    if (platFaultCheck("SetDefaultDllDirectories"))
        return FALSE;
    DWORD const fValid = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS
                       | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (fDirectoryFlags == 0 || (fDirectoryFlags & ~fValid))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> Guard(g_LoaderLock);
    g_LoaderSettings.fDefaultDllDirectories = fDirectoryFlags;
    return TRUE;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer)
{
    return platCopyWideResult(u"C:\\Windows", pwszBuffer, cchBuffer);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer)
{
    if (platFaultCheck("GetSystemDirectoryW"))
        return 0;
    return platCopyWideResult(u"C:\\Windows\\System32", pwszBuffer, cchBuffer);
}

UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR pwszBuffer, UINT cchBuffer)
{
    return GetWindowsDirectoryW(pwszBuffer, cchBuffer);
}

void platLoaderSettingsQuery(PLATLOADERSETTINGS *pSettings)
{
    std::lock_guard<std::mutex> Guard(g_LoaderLock);
    *pSettings = g_LoaderSettings;
}
