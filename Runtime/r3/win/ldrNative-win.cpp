/*
 * Symbols of system modules (RTLdrGetSystemSymbol): the module is loaded
 * from the system directory only, never from the application's or the
 * current directory, and stays loaded for the process.  The full native
 * loader builds on this file.
 */
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/utf8.h>
#include <nelk/strbase.h>

#include <windows.h>

RTDECL(void *) RTLdrGetSystemSymbol(const char *pszFilename, const char *pszSymbol) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(pszSymbol) || !*pszFilename)
        return NULL;
    PRTUTF16 pwszFilename = NULL;
    if (RT_FAILURE(RTStrToUtf16Tag(pszFilename, &pwszFilename, RTSTR_TAG)))
        return NULL;
    HMODULE hModule = LoadLibraryExW((LPCWSTR)pwszFilename, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    RTUtf16Free(pwszFilename);
    if (!hModule)
        return NULL;
    return (void *)GetProcAddress(hModule, pszSymbol);
}
