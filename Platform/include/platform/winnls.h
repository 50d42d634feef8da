/*
 * National language support: the process code pages (GetACP, GetOEMCP), the
 * conversions between a multi-byte code page and UTF-16
 * (MultiByteToWideChar, WideCharToMultiByte) and locale string comparison
 * (CompareStringW), with their code-page, flag, locale and result constants.
 *
 * On this platform the ANSI and OEM code pages are both UTF-8 (65001).
 */
#ifndef PLATFORM_WINNLS_H
#define PLATFORM_WINNLS_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef DWORD LCID;

/* Code pages. */
#define CP_ACP                      0
#define CP_OEMCP                    1
#define CP_THREAD_ACP               3
#define CP_UTF8                     65001

/* Conversion flags. */
#define MB_ERR_INVALID_CHARS        0x00000008
#define WC_ERR_INVALID_CHARS        0x00000080

/* Locales. */
#define LOCALE_INVARIANT            0x007f
#define LOCALE_USER_DEFAULT         0x0400
#define LOCALE_SYSTEM_DEFAULT       0x0800

/* Comparison flags and results. */
#define NORM_IGNORECASE             0x00000001
#define CSTR_LESS_THAN              1
#define CSTR_EQUAL                  2
#define CSTR_GREATER_THAN           3

WINBASEAPI UINT WINAPI GetACP(void);
WINBASEAPI UINT WINAPI GetOEMCP(void);
WINBASEAPI int  WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                           LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int  WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                           LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                           LPBOOL lpUsedDefaultChar);
WINBASEAPI int  WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCWSTR lpString1, int cchCount1,
                                      PCWSTR lpString2, int cchCount2);

PLATFORM_C_END

#endif /* PLATFORM_WINNLS_H */
