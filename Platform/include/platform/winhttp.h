/*
 * The WinHTTP proxy interfaces' records and constants: the current user's
 * Internet settings, the automatic-proxy options and the proxy information
 * that WinHttpGetIEProxyConfigForCurrentUser, WinHttpGetDefaultProxyConfiguration
 * and WinHttpGetProxyForUrl fill (strings released with GlobalFree), and the
 * access types, flags and errors they use.
 *
 * winhttp.dll itself is not part of this layer: callers resolve its entry
 * points at run time and find the module missing here, as on a Windows
 * installation without it.
 */
#ifndef PLATFORM_WINHTTP_H
#define PLATFORM_WINHTTP_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef LPVOID HINTERNET;

/* Access types (WinHttpOpen, WINHTTP_PROXY_INFO). */
#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY   0
#define WINHTTP_ACCESS_TYPE_NO_PROXY        1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY     3
#define WINHTTP_NO_PROXY_NAME               NULL
#define WINHTTP_NO_PROXY_BYPASS             NULL

/* Automatic-proxy flags and detection types. */
#define WINHTTP_AUTOPROXY_AUTO_DETECT       0x00000001
#define WINHTTP_AUTOPROXY_CONFIG_URL        0x00000002
#define WINHTTP_AUTOPROXY_RUN_INPROCESS     0x00010000
#define WINHTTP_AUTO_DETECT_TYPE_DHCP       0x00000001
#define WINHTTP_AUTO_DETECT_TYPE_DNS_A      0x00000002

/* Errors. */
#define WINHTTP_ERROR_BASE                  12000
#define ERROR_WINHTTP_LOGIN_FAILURE         (WINHTTP_ERROR_BASE + 15)
#define ERROR_WINHTTP_AUTODETECTION_FAILED  (WINHTTP_ERROR_BASE + 180)

typedef struct
{
    DWORD   dwAccessType;
    LPWSTR  lpszProxy;
    LPWSTR  lpszProxyBypass;
} WINHTTP_PROXY_INFO, *LPWINHTTP_PROXY_INFO;

typedef struct
{
    BOOL    fAutoDetect;
    LPWSTR  lpszAutoConfigUrl;
    LPWSTR  lpszProxy;
    LPWSTR  lpszProxyBypass;
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

typedef struct
{
    DWORD   dwFlags;
    DWORD   dwAutoDetectFlags;
    LPCWSTR lpszAutoConfigUrl;
    LPVOID  lpvReserved;
    DWORD   dwReserved;
    BOOL    fAutoLogonIfChallenged;
} WINHTTP_AUTOPROXY_OPTIONS;

PLATFORM_C_END

#endif /* PLATFORM_WINHTTP_H */
