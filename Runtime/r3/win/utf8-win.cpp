/*
 * The Windows back end of the code-page conversions and the locale-aware
 * UTF-16 comparison.
 *
 * UTF-8 and the process's ANSI code page meet through UTF-16: the UTF-8 side
 * goes through the library's own converters, the code-page side through
 * WideCharToMultiByte / MultiByteToWideChar.  Platform failures are reported
 * as the converted last Win32 error.
 */
#include <nelk/utf16.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <cstring>

/** The allocation tag of the conversions done for the caller's result. */
#define RTUTF8WIN_SOURCE_TAG    "Runtime/r3/win/utf8-win"

/** Hands out a one-byte empty string: the result of converting "". */
static int rtStrConvertEmpty(char **ppszString, const char *pszTag)
{
    char *psz = static_cast<char *>(RTMemAllocZTag(1, pszTag));
    if (!psz)
        return VERR_NO_TMP_MEMORY;
    *ppszString = psz;
    return VINF_SUCCESS;
}

RTDECL(int) RTStrUtf8ToCurrentCPTag(char **ppszString, const char *pszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    if (*pszString == '\0')
        return rtStrConvertEmpty(ppszString, pszTag);

    PRTUTF16 pwszString = nullptr;
    int rc = RTStrToUtf16Tag(pszString, &pwszString, pszTag);
    if (RT_FAILURE(rc))
        return rc;

    int const cbResult = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(pwszString), -1,
                                             nullptr, 0, nullptr, nullptr);
    if (cbResult <= 0)
        rc = RTErrConvertFromWin32(GetLastError());
    else
    {
        char *pszResult = static_cast<char *>(RTMemAllocTag(static_cast<size_t>(cbResult), pszTag));
        if (!pszResult)
            rc = VERR_NO_TMP_MEMORY;
        else if (WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(pwszString), -1,
                                     pszResult, cbResult, nullptr, nullptr) > 0)
        {
            *ppszString = pszResult;
            rc = VINF_SUCCESS;
        }
        else
        {
            rc = RTErrConvertFromWin32(GetLastError());
            RTMemFree(pszResult);
        }
    }
    RTUtf16Free(pwszString);
    return rc;
}

RTDECL(int) RTStrCurrentCPToUtf8Tag(char **ppszString, const char *pszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    if (*pszString == '\0')
        return rtStrConvertEmpty(ppszString, pszTag);

    int const cwcResult = MultiByteToWideChar(CP_ACP, 0, pszString, -1, nullptr, 0);
    if (cwcResult <= 0)
        return RTErrConvertFromWin32(GetLastError());

    PRTUTF16 pwszString = static_cast<PRTUTF16>(RTMemTmpAllocTag(static_cast<size_t>(cwcResult) * sizeof(RTUTF16),
                                                                 pszTag));
    if (!pwszString)
        return VERR_NO_TMP_MEMORY;

    int rc;
    if (MultiByteToWideChar(CP_ACP, 0, pszString, -1, reinterpret_cast<LPWSTR>(pwszString), cwcResult) > 0)
        rc = RTUtf16ToUtf8Tag(pwszString, ppszString, RTUTF8WIN_SOURCE_TAG);
    else
        rc = RTErrConvertFromWin32(GetLastError());
    RTMemTmpFree(pwszString);
    return rc;
}

RTDECL(int) RTUtf16LocaleICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;

    int const iResult = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, reinterpret_cast<PCWSTR>(pwsz1), -1,
                                       reinterpret_cast<PCWSTR>(pwsz2), -1);
    if (iResult == 0)
        return -2;
    return iResult - 2;
}
