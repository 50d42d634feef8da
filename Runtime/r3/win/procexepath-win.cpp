/*
 * The executable's path as start-up records it: the file name of the
 * process's main module, read as UTF-16 and converted to UTF-8.
 */
#include "internal/initterm.h"

#include <nelk/err.h>
#include <nelk/utf16.h>

#include <windows.h>

DECLHIDDEN(int) rtProcInitExePath(char *pszPath, size_t cbPath) RT_NOEXCEPT
{
    WCHAR wszPath[4100];
    SetLastError(ERROR_SUCCESS);
    DWORD const cwcPath = GetModuleFileNameW(NULL, wszPath, RT_ELEMENTS(wszPath));
    if (cwcPath == 0)
        return RTErrConvertFromWin32(GetLastError());

    int rc = RTUtf16ToUtf8Ex((PCRTUTF16)wszPath, cwcPath, &pszPath, cbPath, NULL);
    return RT_SUCCESS(rc) ? VINF_SUCCESS : rc;
}
