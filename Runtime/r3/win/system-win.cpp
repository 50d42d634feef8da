/*
 * System information on Windows: the product, release and service-pack texts
 * built from the version record start-up saved (init-win.cpp), the amount of
 * physical memory, and the shut-down request with its privilege retry.  The
 * DMI strings come from WMI (systemdmi-win.cpp).
 */
#include <nelk/system.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include "internal/initterm-win.h"

#include <windows.h>

#include <cstring>


/*
 * Operating-system texts.
 */

/** GetProductInfo (Vista and later). */
typedef BOOL (WINAPI *PFNGETPRODUCTINFO)(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                                         DWORD dwSpMinorVersion, PDWORD pdwReturnedProductType);

/** The edition text a Vista-generation product type adds to the product name. */
static const char *rtSystemWinEditionText(DWORD dwProductType)
{
    // Several numbers share a text, such as 1 and 28. A number without a case, including the 0 the
    // caller uses for a failed query, gives an empty string, so appending it changes nothing.
    switch (dwProductType)
    {
        case 1: case 28:    return " Ultimate Edition";
        case 2: case 5:     return " Home Basic Edition";
        case 3: case 26:    return " Home Premium Edition";
        case 4: case 27:    return " Enterprise Edition";
        case 6: case 16:    return " Business Edition";
        case 7:             return " Server Standard Edition (full installation)";
        case 8:             return " Server Datacenter Edition (full installation)";
        case 9:             return " Small Business Server";
        case 10:            return " Server Enterprise Edition (full installation)";
        case 11:            return " Starter Edition";
        case 12:            return " Server Datacenter Edition (core installation)";
        case 13:            return " Server Standard Edition (core installation)";
        case 14:            return " Server Enterprise Edition (core installation)";
        case 15:            return " Server Enterprise Edition for Itanium-based Systems";
        case 17:            return " Web Server Edition (full installation)";
        case 18:            return " Cluster Server Edition";
        case 19:            return " Home Server Edition";
        case 20:            return " Storage Server Express Edition";
        case 21:            return " Storage Server Standard Edition";
        case 22:            return " Storage Server Workgroup Edition";
        case 23:            return " Storage Server Enterprise Edition";
        case 24:            return " Server for Small Business Edition";
        case 25:            return " Small Business Server Premium Edition";
        case 29:            return " Web Server Edition (core installation)";
        default:            return "";
    }
}

/** Appends the Vista edition (from GetProductInfo, when kernel32 has it) to pszBuf. */
static void rtSystemWinAppendVistaEdition(char *pszBuf, size_t cbBuf)
{
    // The function is looked up at run time because kernel32 before Vista does not export it, and
    // a static import would keep the program from loading there. GetModuleHandleA takes no
    // reference, so there is nothing to release.
    DWORD dwProductType = 0;
    HMODULE hModKernel32 = GetModuleHandleA("kernel32.dll");
    PFNGETPRODUCTINFO pfnGetProductInfo = hModKernel32
                                        ? (PFNGETPRODUCTINFO)(void *)GetProcAddress(hModKernel32, "GetProductInfo")
                                        : NULL;
    // Version 6.0 is Vista, asked for without a service pack. On failure the type is forced to 0,
    // whatever the call may have stored in it.
    if (!pfnGetProductInfo || !pfnGetProductInfo(6, 0, 0, 0, &dwProductType))
        dwProductType = 0;
    RTStrCat(pszBuf, cbBuf, rtSystemWinEditionText(dwProductType));
}

/** The product name by Windows kind. */
static void rtSystemWinProductText(char *pszBuf, size_t cbBuf)
{
    // A kind missing from this table is not an error: it falls through to the numeric texts after
    // the loop.
    static const struct { RTWINOSKIND enmKind; const char *pszText; } s_aNames[] =
    {
        { RTWINOSKIND_95,       "Windows 95" },
        { RTWINOSKIND_95SP1,    "Windows 95 (Service Pack 1)" },
        { RTWINOSKIND_95OSR2,   "Windows 95 (OSR 2)" },
        { RTWINOSKIND_98,       "Windows 98" },
        { RTWINOSKIND_98SP1,    "Windows 98 (Service Pack 1)" },
        { RTWINOSKIND_98SE,     "Windows 98 (Second Edition)" },
        { RTWINOSKIND_ME,       "Windows Me" },
        { RTWINOSKIND_NT351,    "Windows NT 3.51" },
        { RTWINOSKIND_NT4,      "Windows NT 4.0" },
        { RTWINOSKIND_2K,       "Windows 2000" },
        { RTWINOSKIND_XP,       "Windows XP" },
        { RTWINOSKIND_2003,     "Windows 2003" },
        { RTWINOSKIND_VISTA,    "Windows Vista" },
        { RTWINOSKIND_2008,     "Windows 2008" },
        { RTWINOSKIND_7,        "Windows 7" },
        { RTWINOSKIND_2008R2,   "Windows 2008 R2" },
        { RTWINOSKIND_8,        "Windows 8" },
        { RTWINOSKIND_2012,     "Windows 2012" },
        { RTWINOSKIND_81,       "Windows 8.1" },
        { RTWINOSKIND_2012R2,   "Windows 2012 R2" },
        { RTWINOSKIND_10,       "Windows 10" },
        { RTWINOSKIND_2016,     "Windows 2016" },
    };
    for (const auto &Name : s_aNames)
        if (Name.enmKind == g_enmWinVer)
        {
            RTStrCopy(pszBuf, cbBuf, Name.pszText);
            // XP and Vista are the kinds whose name gets a suffix, so the base name must already
            // be in the buffer for RTStrCat to extend.
            if (g_enmWinVer == RTWINOSKIND_XP)
            {
                // The suite bit has to be tested first, because the Home edition also reports
                // itself as a workstation and would otherwise be called Professional.
                if (g_WinOsInfoEx.wSuiteMask & VER_SUITE_PERSONAL)
                    RTStrCat(pszBuf, cbBuf, " Home");
                else if (g_WinOsInfoEx.wProductType == VER_NT_WORKSTATION)
                    RTStrCat(pszBuf, cbBuf, " Professional");
            }
            else if (g_enmWinVer == RTWINOSKIND_VISTA)
                rtSystemWinAppendVistaEdition(pszBuf, cbBuf);
            return;
        }
    if (g_enmWinVer == RTWINOSKIND_NT_UNKNOWN)
        RTStrPrintf(pszBuf, cbBuf, "Unknown NT v%u.%u",
                    (unsigned)g_WinOsInfoEx.dwMajorVersion, (unsigned)g_WinOsInfoEx.dwMinorVersion);
    else
        RTStrPrintf(pszBuf, cbBuf, "Unknown %d v%u.%u", (int)g_WinOsInfoEx.dwPlatformId,
                    (unsigned)g_WinOsInfoEx.dwMajorVersion, (unsigned)g_WinOsInfoEx.dwMinorVersion);
}

/** The service-pack text. */
static void rtSystemWinServicePackText(char *pszBuf, size_t cbBuf)
{
    // The numeric fields win over the text. Major 3 with minor 0 gives "3", and major 3 with minor
    // 1 gives "3.1".
    if (g_WinOsInfoEx.wServicePackMajor)
    {
        if (g_WinOsInfoEx.wServicePackMinor)
            RTStrPrintf(pszBuf, cbBuf, "%u.%u", (unsigned)g_WinOsInfoEx.wServicePackMajor,
                        (unsigned)g_WinOsInfoEx.wServicePackMinor);
        else
            RTStrPrintf(pszBuf, cbBuf, "%u", (unsigned)g_WinOsInfoEx.wServicePackMajor);
        return;
    }
    if (g_WinOsInfoEx.szCSDVersion[0])
    {
        /* The record's own text, at most its 128 units, without trailing blanks. */
        size_t cwc = 0;
        // The bound keeps the scan inside the array if the text fills it without a terminator; the
        // length found is then passed on explicitly.
        while (cwc < RT_ELEMENTS(g_WinOsInfoEx.szCSDVersion) && g_WinOsInfoEx.szCSDVersion[cwc])
            cwc++;
        char *pszDst = pszBuf;
        // A text that cannot be converted or does not fit becomes an empty string, not an error,
        // so the query still succeeds.
        if (RT_FAILURE(RTUtf16ToUtf8Ex((PCRTUTF16)g_WinOsInfoEx.szCSDVersion, cwc, &pszDst, cbBuf, NULL)))
            *pszBuf = '\0';
        RTStrStripR(pszBuf);
        return;
    }
    // For these two kinds the service pack is known from the kind itself, so it can be reported
    // even when the record has neither number nor text. Otherwise an empty string means no service
    // pack.
    if (g_enmWinVer == RTWINOSKIND_95SP1 || g_enmWinVer == RTWINOSKIND_98SP1)
        RTStrCopy(pszBuf, cbBuf, "1");
    else
        *pszBuf = '\0';
}

// Builds the text in a local buffer first, so that truncation is handled in one place for every
// kind of query. The caller must pass a valid pointer and a cchInfo of at least 1: the terminator
// is written at once, and cchInfo - 1 would wrap for 0.
DECLHIDDEN(int) rtSystemWinQueryOSVersion(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo) RT_NOEXCEPT
{
    *pszInfo = '\0';
    // A size of zero means that the version record has not been filled in yet, so there is nothing
    // to build a text from.
    if (g_WinOsInfoEx.dwOSVersionInfoSize == 0)
        return VERR_WRONG_ORDER;

    char szTmp[512];
    szTmp[0] = '\0';
    switch (enmInfo)
    {
        case RTSYSOSINFO_PRODUCT:
            rtSystemWinProductText(szTmp, sizeof(szTmp));
            break;
        case RTSYSOSINFO_RELEASE:
            RTStrPrintf(szTmp, sizeof(szTmp), "%u.%u.%u", (unsigned)g_WinOsInfoEx.dwMajorVersion,
                        (unsigned)g_WinOsInfoEx.dwMinorVersion, (unsigned)g_WinOsInfoEx.dwBuildNumber);
            break;
        case RTSYSOSINFO_SERVICE_PACK:
            rtSystemWinServicePackText(szTmp, sizeof(szTmp));
            break;
        default:
            return VERR_INVALID_PARAMETER;
    }

    size_t const cchTmp = strlen(szTmp);
    // The comparison is strict to leave room for the terminator. "Windows 7" has 9 characters and
    // needs a cchInfo of 10.
    if (cchTmp < cchInfo)
    {
        memcpy(pszInfo, szTmp, cchTmp + 1);
        return VINF_SUCCESS;
    }
    // The caller still gets the part that fits, terminated: with a cchInfo of 5, "Windows 7"
    // becomes "Wind" along with the overflow status.
    memcpy(pszInfo, szTmp, cchInfo - 1);
    pszInfo[cchInfo - 1] = '\0';
    return VERR_BUFFER_OVERFLOW;
}

RTDECL(int) RTSystemQueryOSInfo(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo) RT_NOEXCEPT
{
    if (enmInfo <= RTSYSOSINFO_INVALID || enmInfo >= RTSYSOSINFO_END)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszInfo))
        return VERR_INVALID_POINTER;
    // This must come before anything is written, since a zero-sized buffer cannot hold even the
    // terminator.
    if (cchInfo == 0)
        return VERR_BUFFER_OVERFLOW;
    // The value is a valid query but has no text here, so it is answered separately from a bad
    // parameter and leaves an empty string.
    if (enmInfo == RTSYSOSINFO_VERSION)
    {
        *pszInfo = '\0';
        return VERR_NOT_SUPPORTED;
    }
    return rtSystemWinQueryOSVersion(enmInfo, pszInfo, cchInfo);
}


/*
 * Memory.
 */

typedef BOOL (WINAPI *PFNGLOBALMEMORYSTATUSEX)(LPMEMORYSTATUSEX pBuffer);

/** GlobalMemoryStatusEx, looked up once (null when kernel32 lacks it). */
static PFNGLOBALMEMORYSTATUSEX rtSystemWinGlobalMemoryStatusEx(void)
{
    static PFNGLOBALMEMORYSTATUSEX s_pfn = NULL;
    static bool                    s_fLookedUp = false;
    // The acquire load pairs with the release store below: a thread that sees the flag set also
    // sees the pointer. Threads racing through the first call repeat the lookup and store the same
    // value.
    if (!__atomic_load_n(&s_fLookedUp, __ATOMIC_ACQUIRE))
    {
        HMODULE hModKernel32 = GetModuleHandleA("kernel32.dll");
        PFNGLOBALMEMORYSTATUSEX pfn = hModKernel32
                                    ? (PFNGLOBALMEMORYSTATUSEX)(void *)GetProcAddress(hModKernel32, "GlobalMemoryStatusEx")
                                    : NULL;
        __atomic_store_n(&s_pfn, pfn, __ATOMIC_RELAXED);
        // The flag is set even when the lookup gave NULL, so a missing export is remembered and
        // not searched for again. It must be stored after the pointer, or another thread could
        // take the initial NULL for the answer.
        __atomic_store_n(&s_fLookedUp, true, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&s_pfn, __ATOMIC_RELAXED);
}

/** Total (fAvailable false) or available physical memory. */
static int rtSystemWinQueryRam(uint64_t *pcb, bool fAvailable)
{
    if (!RT_VALID_PTR(pcb))
        return VERR_INVALID_POINTER;
    PFNGLOBALMEMORYSTATUSEX pfnGlobalMemoryStatusEx = rtSystemWinGlobalMemoryStatusEx();
    if (pfnGlobalMemoryStatusEx)
    {
        MEMORYSTATUSEX MemStatus;
        memset(&MemStatus, 0, sizeof(MemStatus));
        // The API requires the structure's size to be filled in beforehand and fails without it.
        MemStatus.dwLength = sizeof(MemStatus);
        if (!pfnGlobalMemoryStatusEx(&MemStatus))
            return RTErrConvertFromWin32(GetLastError());
        *pcb = fAvailable ? MemStatus.ullAvailPhys : MemStatus.ullTotalPhys;
        return VINF_SUCCESS;
    }
    // The older call returns no status, so this path cannot report an error. Its fields are
    // pointer-sized, which limits a 32-bit process to 32-bit amounts.
    MEMORYSTATUS MemStatus;
    memset(&MemStatus, 0, sizeof(MemStatus));
    MemStatus.dwLength = sizeof(MemStatus);
    GlobalMemoryStatus(&MemStatus);
    *pcb = fAvailable ? MemStatus.dwAvailPhys : MemStatus.dwTotalPhys;
    return VINF_SUCCESS;
}

RTDECL(int) RTSystemQueryTotalRam(uint64_t *pcb) RT_NOEXCEPT
{
    return rtSystemWinQueryRam(pcb, false);
}

RTDECL(int) RTSystemQueryAvailableRam(uint64_t *pcb) RT_NOEXCEPT
{
    return rtSystemWinQueryRam(pcb, true);
}


/*
 * Shut-down.
 */

/** The shut-down time-out in whole seconds, rounded from the half: 1499 ms gives 1 s, 1500 ms 2 s. */
DECLHIDDEN(DWORD) rtSystemWinShutdownTimeout(RTMSINTERVAL cMsDelay) RT_NOEXCEPT
{
    // The sum is formed in 64 bits so that a very long delay does not wrap: 4294967295 ms gives
    // 4294967 s. Anything below 500 ms gives 0, which means no waiting time.
    return (DWORD)(((uint64_t)cMsDelay + 500) / 1000);
}

/** Enables the shut-down privilege in the thread's or the process's token and tries once more. */
static int rtSystemWinShutdownWithPrivilege(PRTUTF16 pwszMsg, DWORD cSecsTimeout, BOOL fForce, BOOL fReboot, int rcFirst)
{
    HANDLE hToken = NULL;
    // A thread that is not impersonating has no token of its own and fails with ERROR_NO_TOKEN;
    // the process token is then used. For any other error the caller's first status is returned,
    // as the retry was never made.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE /*OpenAsSelf*/, &hToken))
    {
        if (   GetLastError() != ERROR_NO_TOKEN
            || !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &hToken))
            return rcFirst;
    }

    TOKEN_PRIVILEGES Privileges;
    memset(&Privileges, 0, sizeof(Privileges));
    Privileges.PrivilegeCount = 1;
    Privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The privilege's LUID is looked up by name because it is not a fixed number. Neither result
    // is turned into a status: whether the privilege took effect shows in the second shut-down
    // attempt.
    if (LookupPrivilegeValueA(NULL, "SeShutdownPrivilege", &Privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(hToken, FALSE, &Privileges, 0, NULL, NULL);

    int rc = VINF_SUCCESS;
    // The error is fetched before CloseHandle, which could overwrite the thread's last-error
    // value.
    if (!InitiateSystemShutdownW(NULL, (LPWSTR)pwszMsg, cSecsTimeout, fForce, fReboot))
        rc = RTErrConvertFromWin32(GetLastError());
    CloseHandle(hToken);
    return rc;
}

RTDECL(int) RTSystemShutdown(RTMSINTERVAL cMsDelay, uint32_t fFlags, const char *pszLogMsg) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszLogMsg))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTSYSTEM_SHUTDOWN_VALID_MASK)
        return VERR_INVALID_PARAMETER;

    // From the successful conversion on, this function owns the string, and both the direct
    // attempt and the retry use it, so it is freed once at the end.
    PRTUTF16 pwszMsg = NULL;
    int rc = RTStrToUtf16(pszLogMsg, &pwszMsg);
    if (RT_FAILURE(rc))
        return rc;

    DWORD const cSecsTimeout = rtSystemWinShutdownTimeout(cMsDelay);
    uint32_t const fAction   = fFlags & RTSYSTEM_SHUTDOWN_ACTION_MASK;
    // The Windows call can only choose between restarting and not restarting. A halt request
    // therefore succeeds with a status telling the caller that the machine may power off as well.
    int const rcSuccess      = fAction == RTSYSTEM_SHUTDOWN_HALT ? VINF_SYS_MAY_POWER_OFF : VINF_SUCCESS;
    BOOL const fForce        = (fFlags & RTSYSTEM_SHUTDOWN_FORCE) ? TRUE : FALSE;
    BOOL const fReboot       = fAction == RTSYSTEM_SHUTDOWN_REBOOT ? TRUE : FALSE;

    if (InitiateSystemShutdownW(NULL, (LPWSTR)pwszMsg, cSecsTimeout, fForce, fReboot))
        rc = rcSuccess;
    else
    {
        DWORD const dwErr = GetLastError();
        rc = RTErrConvertFromWin32(dwErr);
        // Only a denied request can be helped by enabling the privilege; other errors are returned
        // as converted.
        if (dwErr == ERROR_ACCESS_DENIED)
        {
            rc = rtSystemWinShutdownWithPrivilege(pwszMsg, cSecsTimeout, fForce, fReboot, rc);
            // The retry reports plain success, so the status chosen for the action is put in its
            // place, keeping a halt distinguishable on this path too.
            if (RT_SUCCESS(rc))
                rc = rcSuccess;
        }
    }
    RTUtf16Free(pwszMsg);
    return rc;
}
