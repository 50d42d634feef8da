/*
 * The application directories: RTPathExecDir and its other names, all the
 * directory part of the program path that start-up recorded in the process
 * records (process-win.h).
 */
#include <nelk/pathexec.h>

#include <nelk/err.h>

#include "r3/win/process-win.h"

#include <cstring>

/** Copies the recorded directory part; see RTPathExecDir. */
static int rtPathCopyExecDir(char *pszPath, size_t cchPath)
{
    if (g_cchProcExePath == 0)
        return VERR_WRONG_ORDER;
    size_t const cchDir = g_cchProcExeDir;
    if (cchDir >= cchPath)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPath, g_szProcExePath, cchDir);
    pszPath[cchDir] = '\0';
    return VINF_SUCCESS;
}

RTDECL(int) RTPathExecDir(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}

RTDECL(int) RTPathAppPrivateNoArch(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}

RTDECL(int) RTPathAppPrivateArch(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}

RTDECL(int) RTPathAppPrivateArchTop(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}

RTDECL(int) RTPathSharedLibs(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}

RTDECL(int) RTPathAppDocs(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    return rtPathCopyExecDir(pszPath, cchPath);
}
