/*
 * GetModuleFileNameW (platform/winmodulefile.h): the file behind an HMODULE.
 *
 * A shared object's HMODULE is its dlopen handle, which glibc makes the
 * object's link map.  The handle is only trusted after it has been found in
 * the process's chain of link maps, so a handle of an emulated system module
 * (or anything else) is answered with ERROR_MOD_NOT_FOUND rather than read.
 * The executable's map has no name; /proc/self/exe gives its file.
 */
#include "platform-internal.h"
#include "dospath.h"

#include <platform/winmodulefile.h>

#include <cstring>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace
{

/** The POSIX file of a module; false when the handle is not a loaded object. */
bool platModuleFilePosix(HMODULE hModule, std::string &strPosix)
{
    void *pvMain = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (!pvMain)
        return false;
    struct link_map *pMainMap = nullptr;
    int rc = dlinfo(pvMain, RTLD_DI_LINKMAP, &pMainMap);
    dlclose(pvMain);
    if (rc != 0 || !pMainMap)
        return false;

    struct link_map *pMap = pMainMap;
    if (hModule)
    {
        while (pMap && (void *)pMap != (void *)hModule)
            pMap = pMap->l_next;
        if (!pMap)
            return false;
    }
    if (pMap != pMainMap && pMap->l_name && pMap->l_name[0])
    {
        strPosix = pMap->l_name;
        return true;
    }

    char szExe[4096];
    ssize_t cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (cch <= 0)
        return false;
    strPosix.assign(szExe, (size_t)cch);
    return true;
}

} /* anonymous namespace */


DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR pwszFilename, DWORD cchBuffer)
{
    if (platFaultCheck("GetModuleFileNameW"))
        return 0;
    try
    {
        std::string strPosix;
        if (!platModuleFilePosix(hModule, strPosix))
        {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        std::string strDos;
        if (platDosPathFromPosix(strPosix.c_str(), strDos) != ERROR_SUCCESS)
        {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        std::u16string wstrDos;
        if (!platUtf8ToUtf16(strDos.c_str(), wstrDos))
        {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
        if (cchBuffer == 0 || !pwszFilename)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        if (wstrDos.size() >= cchBuffer)
        {
            std::memcpy(pwszFilename, wstrDos.data(), (cchBuffer - 1) * sizeof(WCHAR));
            pwszFilename[cchBuffer - 1] = 0;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return cchBuffer;
        }
        std::memcpy(pwszFilename, wstrDos.c_str(), (wstrDos.size() + 1) * sizeof(WCHAR));
        return (DWORD)wstrDos.size();
    }
    catch (...)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
