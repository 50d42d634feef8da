/*
 * Modules of the platform layer: LoadLibraryW/LoadLibraryExW,
 * GetModuleHandleW/A, GetProcAddress and FreeLibrary.
 *
 * System modules are descriptors in a static table, each with the export
 * table of the functions the layer implements under that module; their
 * HMODULE is the descriptor's address.  kernel32.dll and ntdll.dll are loaded
 * from the start and never unloaded; the others count their loads and are
 * "loaded" while the count is not zero.  Every other module is a shared
 * object opened with dlopen, its HMODULE the dlopen handle, kept in a list so
 * that handles can be checked before use.  An export table is extended by
 * adding a row when the layer implements another function of that module.
 */
#include "objects.h"
#include "dospath.h"
#include "sysdir.h"

#include <platform/winmodulefile.h>
#include <platform/winversion.h>
#include <platform/winshell.h>
#include <platform/wincrypt.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <string>

namespace
{

struct PLATEXPORT
{
    const char *pszName;
    FARPROC     pfn;
};

#define PLAT_EXPORT(a_Name) { #a_Name, (FARPROC)(void (*)(void))&a_Name }

const PLATEXPORT g_aKernel32Exports[] =
{
    PLAT_EXPORT(CloseHandle),
    PLAT_EXPORT(CreateEventW),
    PLAT_EXPORT(CreateMutexW),
    PLAT_EXPORT(CreateSymbolicLinkW),
    PLAT_EXPORT(CreateThread),
    PLAT_EXPORT(DuplicateHandle),
    PLAT_EXPORT(FreeLibrary),
    PLAT_EXPORT(GetCurrentProcess),
    PLAT_EXPORT(GetCurrentProcessId),
    PLAT_EXPORT(GetCurrentProcessorNumber),
    PLAT_EXPORT(GetCurrentThread),
    PLAT_EXPORT(GetCurrentThreadId),
    PLAT_EXPORT(GetDllDirectoryW),
    PLAT_EXPORT(GetErrorMode),
    PLAT_EXPORT(GetExitCodeThread),
    PLAT_EXPORT(GetLastError),
    PLAT_EXPORT(GetLogicalProcessorInformation),
    PLAT_EXPORT(GetModuleFileNameW),
    PLAT_EXPORT(GetModuleHandleA),
    PLAT_EXPORT(GetModuleHandleW),
    PLAT_EXPORT(GetProcAddress),
    PLAT_EXPORT(GetProcessAffinityMask),
    PLAT_EXPORT(GetSystemDirectoryW),
    PLAT_EXPORT(GetSystemInfo),
    PLAT_EXPORT(GetSystemWindowsDirectoryW),
    PLAT_EXPORT(GetThreadPriority),
    PLAT_EXPORT(GetThreadTimes),
    PLAT_EXPORT(GetVersionExA),
    PLAT_EXPORT(GetVersionExW),
    PLAT_EXPORT(GetWindowsDirectoryW),
    PLAT_EXPORT(GlobalMemoryStatusEx),
    PLAT_EXPORT(IsDebuggerPresent),
    PLAT_EXPORT(LoadLibraryExW),
    PLAT_EXPORT(LoadLibraryW),
    PLAT_EXPORT(QueueUserAPC),
    PLAT_EXPORT(RaiseException),
    PLAT_EXPORT(ReleaseMutex),
    PLAT_EXPORT(ResetEvent),
    PLAT_EXPORT(SetDefaultDllDirectories),
    PLAT_EXPORT(SetDllDirectoryW),
    PLAT_EXPORT(SetErrorMode),
    PLAT_EXPORT(SetEvent),
    PLAT_EXPORT(SetLastError),
    PLAT_EXPORT(SetThreadAffinityMask),
    PLAT_EXPORT(SetThreadPriority),
    PLAT_EXPORT(Sleep),
    PLAT_EXPORT(SleepEx),
    PLAT_EXPORT(SwitchToThread),
    PLAT_EXPORT(TlsAlloc),
    PLAT_EXPORT(TlsFree),
    PLAT_EXPORT(TlsGetValue),
    PLAT_EXPORT(TlsSetValue),
    PLAT_EXPORT(VerifyConsoleIoHandle),
    PLAT_EXPORT(WaitForMultipleObjects),
    PLAT_EXPORT(WaitForMultipleObjectsEx),
    PLAT_EXPORT(WaitForSingleObject),
    PLAT_EXPORT(WaitForSingleObjectEx),
};

const PLATEXPORT g_aNtDllExports[] =
{
    PLAT_EXPORT(RtlGetVersion),
};

const PLATEXPORT g_aAdvapi32Exports[] =
{
    PLAT_EXPORT(CloseServiceHandle),
    PLAT_EXPORT(ControlService),
    PLAT_EXPORT(ConvertStringSecurityDescriptorToSecurityDescriptorW),
    PLAT_EXPORT(CreateServiceA),
    PLAT_EXPORT(DeleteService),
    PLAT_EXPORT(OpenSCManagerA),
    PLAT_EXPORT(OpenServiceA),
    PLAT_EXPORT(QueryServiceStatus),
    PLAT_EXPORT(StartServiceA),
};

const PLATEXPORT g_aShell32Exports[] =
{
    PLAT_EXPORT(SHGetFolderPathW),
};

const PLATEXPORT g_aCrypt32Exports[] =
{
    PLAT_EXPORT(CertCloseStore),
    PLAT_EXPORT(CertEnumCertificatesInStore),
    PLAT_EXPORT(CertOpenStore),
};

/** A system module of the layer. */
struct PLATSYSMODULE
{
    /** Lower-case file name without the ".dll". */
    const char         *pszBaseName;
    const PLATEXPORT   *paExports;
    size_t              cExports;
    /** Always loaded (kernel32, ntdll). */
    bool                fPinned;
    /** Loads not yet freed (dispatcher-independent: guarded by g_ModuleLock). */
    uint32_t            cLoads;
};

PLATSYSMODULE g_aSysModules[] =
{
    { "kernel32", g_aKernel32Exports, sizeof(g_aKernel32Exports) / sizeof(g_aKernel32Exports[0]), true, 0 },
    { "ntdll",    g_aNtDllExports, sizeof(g_aNtDllExports) / sizeof(g_aNtDllExports[0]), true, 0 },
    { "advapi32", g_aAdvapi32Exports, sizeof(g_aAdvapi32Exports) / sizeof(g_aAdvapi32Exports[0]), false, 0 },
    { "user32",   nullptr, 0, false, 0 },
    { "userenv",  nullptr, 0, false, 0 },
    { "shell32",  g_aShell32Exports, sizeof(g_aShell32Exports) / sizeof(g_aShell32Exports[0]), false, 0 },
    { "ole32",    nullptr, 0, false, 0 },
    { "oleaut32", nullptr, 0, false, 0 },
    { "rpcrt4",   nullptr, 0, false, 0 },
    { "ws2_32",   nullptr, 0, false, 0 },
    { "crypt32",  g_aCrypt32Exports, sizeof(g_aCrypt32Exports) / sizeof(g_aCrypt32Exports[0]), false, 0 },
};

/** A shared object loaded through LoadLibrary. */
struct PLATDLMODULE
{
    PLATDLMODULE   *pNext;
    void           *pvDl;
    uint32_t        cLoads;
};

pthread_mutex_t g_ModuleLock = PTHREAD_MUTEX_INITIALIZER;
PLATDLMODULE   *g_pDlModules = nullptr;

/** The system directory: both spellings name it, with either separator, in any case. */
const char * const g_apszSystemDirs[] = { "c:\\windows\\system32", "\\windows\\system32" };

std::string platModuleLower(std::string const &rStr)
{
    std::string strLower(rStr);
    for (char &ch : strLower)
    {
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
        else if (ch == '/')
            ch = '\\';
    }
    return strLower;
}

/** The system module a name designates (its file name alone or behind the system directory), or null. */
PLATSYSMODULE *platModuleFindSystem(std::string const &rName)
{
    std::string const strLower = platModuleLower(rName);
    size_t const offSep = strLower.rfind('\\');
    std::string strBase = offSep == std::string::npos ? strLower : strLower.substr(offSep + 1);
    if (offSep != std::string::npos)
    {
        std::string const strDir = strLower.substr(0, offSep);
        bool fSystemDir = false;
        for (const char *pszDir : g_apszSystemDirs)
            fSystemDir |= strDir == pszDir;
        if (!fSystemDir)
            return nullptr;
    }
    if (strBase.size() > 4 && strBase.compare(strBase.size() - 4, 4, ".dll") == 0)
        strBase.resize(strBase.size() - 4);
    for (PLATSYSMODULE &rModule : g_aSysModules)
        if (strBase == rModule.pszBaseName)
            return &rModule;
    return nullptr;
}

bool platModuleIsSystemHandle(HMODULE hModule)
{
    uintptr_t const uHandle = (uintptr_t)hModule;
    uintptr_t const uFirst = (uintptr_t)&g_aSysModules[0];
    uintptr_t const uEnd = (uintptr_t)&g_aSysModules[sizeof(g_aSysModules) / sizeof(g_aSysModules[0])];
    return uHandle >= uFirst && uHandle < uEnd && (uHandle - uFirst) % sizeof(PLATSYSMODULE) == 0;
}

/** The list entry of a dlopen handle; g_ModuleLock held. */
PLATDLMODULE *platModuleFindDlLocked(void *pvDl, PLATDLMODULE ***pppPrev = nullptr)
{
    PLATDLMODULE **ppPrev = &g_pDlModules;
    for (PLATDLMODULE *pModule = g_pDlModules; pModule; ppPrev = &pModule->pNext, pModule = pModule->pNext)
        if (pModule->pvDl == pvDl)
        {
            if (pppPrev)
                *pppPrev = ppPrev;
            return pModule;
        }
    return nullptr;
}

/** Converts a module name to UTF-8; false (last error set) when it is missing or malformed. */
bool platModuleNameToUtf8(LPCWSTR pwszName, std::string &rName)
{
    if (!pwszName || !*pwszName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!platUtf16ToUtf8(pwszName, rName))
    {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

/** The POSIX name dlopen gets: a name with a directory part is a DOS path; a bare name is searched. */
DWORD platModulePosixName(std::string const &rName, std::string &rPosix)
{
    if (rName.find_first_of("\\/:") == std::string::npos)
    {
        rPosix = rName;
        return ERROR_SUCCESS;
    }
    PLATDOSPATHKIND enmKind = PLATDOSPATHKIND_POSIX;
    DWORD dwErr = platDosPathToPosixUtf8(rName.c_str(), rPosix, &enmKind);
    if (dwErr == ERROR_SUCCESS && enmKind != PLATDOSPATHKIND_POSIX)
        dwErr = ERROR_MOD_NOT_FOUND;
    return dwErr;
}

} /* anonymous namespace */


bool platSysDirPlaceholderUtf8(const char *pszDosPath)
{
    if (!pszDosPath)
        return false;
    std::string const strLower = platModuleLower(pszDosPath);
    size_t const offSep = strLower.rfind('\\');
    if (offSep == std::string::npos)
        return false;
    /* A file name, as Windows matches it: the whole name with its ".dll", in any case. */
    std::string const strBase = strLower.substr(offSep + 1);
    if (strBase.size() <= 4 || strBase.compare(strBase.size() - 4, 4, ".dll") != 0)
        return false;
    return platModuleFindSystem(strLower) != nullptr;
}

int platSysDirPlaceholderOpen(void)
{
    /* An anonymous empty file, made read-only and reopened for reading. */
    int const fdMem = memfd_create("system-module", MFD_CLOEXEC);
    if (fdMem < 0)
        return -1;
    fchmod(fdMem, 0444);
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/self/fd/%d", fdMem);
    int const fd = open(szPath, O_RDONLY | O_CLOEXEC);
    int const iErrno = errno;
    close(fdMem);
    errno = iErrno;
    return fd;
}

/**
 * Whether a DOS path can name the Windows directory or something in it: it
 * starts with "c:" and a separator, or a separator, then "windows" in any
 * case.  Every other path is told apart here without converting it.
 */
static bool platSysDirPrefix(LPCWSTR pwszDosPath)
{
    size_t off = 0;
    if ((pwszDosPath[0] == u'c' || pwszDosPath[0] == u'C') && pwszDosPath[1] == u':')
        off = 2;
    if (pwszDosPath[off] != u'\\' && pwszDosPath[off] != u'/')
        return false;
    off++;
    for (const char *pch = "windows"; *pch; pch++, off++)
        if (pwszDosPath[off] != (WCHAR)*pch && pwszDosPath[off] != (WCHAR)(*pch - 'a' + 'A'))
            return false;
    return true;
}

unsigned platSysDirShown(LPCWSTR pwszDosPath)
{
    std::string strName;
    if (!pwszDosPath || !platSysDirPrefix(pwszDosPath) || !platUtf16ToUtf8(pwszDosPath, strName))
        return PLAT_SHOWNDIR_NONE;
    std::string strLower = platModuleLower(strName);
    while (strLower.size() > 1 && strLower.back() == '\\')
        strLower.pop_back();
    unsigned idDir = PLAT_SHOWNDIR_NONE;
    for (const char *pszDir : g_apszSystemDirs)
    {
        if (strLower == pszDir)
            idDir = PLAT_SHOWNDIR_SYSTEM32;
        else if (strLower.size() + sizeof("\\system32") - 1 == strlen(pszDir)
                 && strLower.compare(0, strLower.size(), pszDir, strLower.size()) == 0)
            idDir = PLAT_SHOWNDIR_WINDOWS;
    }
    if (idDir == PLAT_SHOWNDIR_NONE)
        return PLAT_SHOWNDIR_NONE;
    /* A real directory of that name (a drive mapped onto a Windows tree) is listed as it is. */
    std::string     strPosix;
    PLATDOSPATHKIND enmKind;
    struct stat     St;
    if (   platDosPathToPosix(pwszDosPath, strPosix, &enmKind) == ERROR_SUCCESS && enmKind == PLATDOSPATHKIND_POSIX
        && lstat(strPosix.c_str(), &St) == 0)
        return PLAT_SHOWNDIR_NONE;
    return idDir;
}

int platSysDirOpen(void)
{
    return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void platSysDirEntryNames(unsigned idDir, std::vector<std::string> &aNames)
{
    aNames.clear();
    if (idDir == PLAT_SHOWNDIR_WINDOWS)
        aNames.push_back("System32");
    else if (idDir == PLAT_SHOWNDIR_SYSTEM32)
        for (const PLATSYSMODULE &rModule : g_aSysModules)
            aNames.push_back(std::string(rModule.pszBaseName) + ".dll");
}

DWORD platSysDirEntryAttributes(unsigned idDir, const char *pszName)
{
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0 || idDir == PLAT_SHOWNDIR_WINDOWS)
        return PLAT_SYSDIR_ATTRIBUTES;
    return PLAT_SYSDIR_PLACEHOLDER_ATTRIBUTES;
}

bool platSysDirPlaceholder(LPCWSTR pwszDosPath)
{
    std::string strName;
    if (!pwszDosPath || !platSysDirPrefix(pwszDosPath) || !platUtf16ToUtf8(pwszDosPath, strName))
        return false;
    return platSysDirPlaceholderUtf8(strName.c_str());
}


HMODULE WINAPI LoadLibraryExW(LPCWSTR pwszName, HANDLE hFile, DWORD fFlags)
{
    if (platFaultCheck("LoadLibraryExW"))
        return nullptr;
    DWORD const fValid = DONT_RESOLVE_DLL_REFERENCES | LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
                       | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS
                       | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (hFile || (fFlags & ~fValid))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string strName;
    if (!platModuleNameToUtf8(pwszName, strName))
        return nullptr;

    if (PLATSYSMODULE *pSysModule = platModuleFindSystem(strName))
    {
        pthread_mutex_lock(&g_ModuleLock);
        pSysModule->cLoads++;
        pthread_mutex_unlock(&g_ModuleLock);
        return (HMODULE)pSysModule;
    }
    /*
     * A name with a path loads that file whatever search flags come with it
     * (they only govern where its dependencies are looked for); a bare name
     * searched in the system directory alone finds only system modules.
     */
    bool const fHasPath = strName.find_first_of("\\/:") != std::string::npos;
    if (!fHasPath && (fFlags & LOAD_LIBRARY_SEARCH_SYSTEM32))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    std::string strPosix;
    DWORD dwErr = platModulePosixName(strName, strPosix);
    if (dwErr != ERROR_SUCCESS)
    {
        SetLastError(dwErr == ERROR_PATH_NOT_FOUND || dwErr == ERROR_FILE_NOT_FOUND ? ERROR_MOD_NOT_FOUND : dwErr);
        return nullptr;
    }
    void *pvDl = dlopen(strPosix.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!pvDl)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    pthread_mutex_lock(&g_ModuleLock);
    PLATDLMODULE *pModule = platModuleFindDlLocked(pvDl);
    if (pModule)
        pModule->cLoads++;
    else if ((pModule = new (std::nothrow) PLATDLMODULE) != nullptr)
    {
        pModule->pNext = g_pDlModules;
        pModule->pvDl = pvDl;
        pModule->cLoads = 1;
        g_pDlModules = pModule;
    }
    pthread_mutex_unlock(&g_ModuleLock);
    if (!pModule)
    {
        dlclose(pvDl);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    /* The list counts the loads; dlopen's own count holds one reference for all of them. */
    if (pModule->cLoads > 1)
        dlclose(pvDl);
    return (HMODULE)pvDl;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR pwszName)
{
    return LoadLibraryExW(pwszName, nullptr, 0);
}

/** GetModuleHandle on a UTF-8 name: loaded system modules, then shared objects already loaded. */
static HMODULE platModuleGetHandle(std::string const &rName)
{
    if (PLATSYSMODULE *pSysModule = platModuleFindSystem(rName))
    {
        pthread_mutex_lock(&g_ModuleLock);
        bool const fLoaded = pSysModule->fPinned || pSysModule->cLoads > 0;
        pthread_mutex_unlock(&g_ModuleLock);
        if (fLoaded)
            return (HMODULE)pSysModule;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string strPosix;
    void *pvDl = nullptr;
    if (platModulePosixName(rName, strPosix) == ERROR_SUCCESS)
        pvDl = dlopen(strPosix.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!pvDl)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(pvDl);      /* NOLOAD took a reference; the module stays as loaded as it was */
    pthread_mutex_lock(&g_ModuleLock);
    bool const fOurs = platModuleFindDlLocked(pvDl) != nullptr;
    pthread_mutex_unlock(&g_ModuleLock);
    if (!fOurs)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return (HMODULE)pvDl;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR pwszName)
{
    if (platFaultCheck("GetModuleHandleW"))
        return nullptr;
    std::string strName;
    if (!platModuleNameToUtf8(pwszName, strName))
        return nullptr;
    return platModuleGetHandle(strName);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR pszName)
{
    if (platFaultCheck("GetModuleHandleA"))
        return nullptr;
    if (!pszName || !*pszName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platModuleGetHandle(pszName);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR pszProcName)
{
    if (platFaultCheck("GetProcAddress"))
        return nullptr;
    /* Names only: ordinals (values below 64 Ki) export nothing here. */
    bool const fByName = (uintptr_t)pszProcName >= 0x10000;
    if (platModuleIsSystemHandle(hModule))
    {
        PLATSYSMODULE const *pSysModule = (PLATSYSMODULE const *)hModule;
        for (size_t i = 0; fByName && i < pSysModule->cExports; i++)
            if (strcmp(pSysModule->paExports[i].pszName, pszProcName) == 0)
                return pSysModule->paExports[i].pfn;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    pthread_mutex_lock(&g_ModuleLock);
    bool const fOurs = hModule && platModuleFindDlLocked(hModule) != nullptr;
    pthread_mutex_unlock(&g_ModuleLock);
    if (!fOurs)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *pvSym = fByName ? dlsym(hModule, pszProcName) : nullptr;
    if (!pvSym)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return (FARPROC)pvSym;
}

BOOL WINAPI FreeLibrary(HMODULE hModule)
{
    if (platFaultCheck("FreeLibrary"))
        return FALSE;
    if (platModuleIsSystemHandle(hModule))
    {
        PLATSYSMODULE *pSysModule = (PLATSYSMODULE *)hModule;
        pthread_mutex_lock(&g_ModuleLock);
        if (pSysModule->cLoads > 0)
            pSysModule->cLoads--;
        pthread_mutex_unlock(&g_ModuleLock);
        return TRUE;
    }
    PLATDLMODULE **ppPrev = nullptr;
    pthread_mutex_lock(&g_ModuleLock);
    PLATDLMODULE *pModule = hModule ? platModuleFindDlLocked(hModule, &ppPrev) : nullptr;
    bool fClose = false;
    if (pModule && --pModule->cLoads == 0)
    {
        *ppPrev = pModule->pNext;
        fClose = true;
    }
    pthread_mutex_unlock(&g_ModuleLock);
    if (!pModule)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fClose)
    {
        delete pModule;
        dlclose(hModule);
    }
    return TRUE;
}
