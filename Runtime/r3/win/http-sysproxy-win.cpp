/*
 * The HTTP client's proxy decision from the system's Internet settings
 * (WinHTTP): the current user's settings (automatic detection, an
 * auto-configuration script or a manual proxy), or the machine's default,
 * evaluated for the request URL; the bypass list can select a direct
 * connection and the proxy list is matched against the URL's scheme.
 * winhttp.dll is resolved once per process; when it is missing nothing is
 * decided here and the client falls back on the environment.
 */
#include "internal/http.h"

#include <nelk/err.h>
#include <nelk/ldr.h>
#include <nelk/mem.h>
#include <nelk/net.h>
#include <nelk/once.h>
#include <nelk/string.h>
#include <nelk/uni.h>
#include <nelk/uri.h>
#include <nelk/utf16.h>

#include <windows.h>
#include <winhttp.h>

#include <string.h>


// Works in three stages: the user's or machine's settings are gathered, WinHTTP is asked about
// this URL when they call for automatic configuration, and the resulting access type is turned
// into calls on the client handle. VINF_NOT_SUPPORTED from the entry point means that no decision
// was made. The WinHTTP function pointers are shared process state and may be called only after
// the one-time resolver has succeeded. Strings that WinHTTP hands out belong to this code and go
// back through GlobalFree, while list matching runs on temporary UTF-8 copies that are cut up in
// place.
typedef HINTERNET (WINAPI *PFNWINHTTPOPEN)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
typedef BOOL (WINAPI *PFNWINHTTPCLOSEHANDLE)(HINTERNET);
typedef BOOL (WINAPI *PFNWINHTTPGETPROXYFORURL)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS *, WINHTTP_PROXY_INFO *);
typedef BOOL (WINAPI *PFNWINHTTPGETDEFAULTPROXYCONFIGURATION)(WINHTTP_PROXY_INFO *);
typedef BOOL (WINAPI *PFNWINHTTPGETIEPROXYCONFIGFORCURRENTUSER)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG *);

/** WinHTTP's entry points, resolved once. */
static RTONCE                                   g_WinHttpOnce = RTONCE_INITIALIZER;
// Null until the resolver succeeds. They are set together, so a caller that got past RTOnce need
// not test them one by one.
static PFNWINHTTPOPEN                           g_pfnWinHttpOpen;
static PFNWINHTTPCLOSEHANDLE                    g_pfnWinHttpCloseHandle;
static PFNWINHTTPGETPROXYFORURL                 g_pfnWinHttpGetProxyForUrl;
static PFNWINHTTPGETDEFAULTPROXYCONFIGURATION   g_pfnWinHttpGetDefaultProxyConfiguration;
static PFNWINHTTPGETIEPROXYCONFIGFORCURRENTUSER g_pfnWinHttpGetIEProxyConfigForCurrentUser;


/** Loads winhttp.dll (never unloaded) and resolves the five entry points. */
static DECLCALLBACK(int) rtHttpWinResolveImports(void *pvUser)
{
    RT_NOREF(pvUser);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = RTLdrLoadSystem("winhttp.dll", true /*fNoUnload*/, &hMod);
    if (RT_FAILURE(rc))
        return rc;

    // The addresses are collected in locals first, so a missing symbol leaves the globals
    // untouched instead of half filled.
    void *pvOpen = NULL, *pvClose = NULL, *pvForUrl = NULL, *pvDefault = NULL, *pvUser2 = NULL;
    rc = RTLdrGetSymbol(hMod, "WinHttpOpen", &pvOpen);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hMod, "WinHttpCloseHandle", &pvClose);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hMod, "WinHttpGetProxyForUrl", &pvForUrl);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hMod, "WinHttpGetDefaultProxyConfiguration", &pvDefault);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hMod, "WinHttpGetIEProxyConfigForCurrentUser", &pvUser2);
    // The module was loaded with fNoUnload, so giving up this handle does not invalidate the
    // addresses just fetched.
    RTLdrClose(hMod);
    if (RT_FAILURE(rc))
        return rc;

    g_pfnWinHttpOpen                           = (PFNWINHTTPOPEN)pvOpen;
    g_pfnWinHttpCloseHandle                    = (PFNWINHTTPCLOSEHANDLE)pvClose;
    g_pfnWinHttpGetProxyForUrl                 = (PFNWINHTTPGETPROXYFORURL)pvForUrl;
    g_pfnWinHttpGetDefaultProxyConfiguration   = (PFNWINHTTPGETDEFAULTPROXYCONFIGURATION)pvDefault;
    g_pfnWinHttpGetIEProxyConfigForCurrentUser = (PFNWINHTTPGETIEPROXYCONFIGFORCURRENTUSER)pvUser2;
    return VINF_SUCCESS;
}


/** Unicode white space. */
static bool rtHttpWinIsUniSpace(RTUTF16 wc)
{
    return (wc >= 9 && wc <= 13) || wc == 0x20 || wc == 0x85 || wc == 0xa0 || wc == 0x1680
        || (wc >= 0x2000 && wc <= 0x200a) || wc == 0x2028 || wc == 0x2029 || wc == 0x202f
        || wc == 0x205f || wc == 0x3000;
}


/** Whether a WinHTTP list is null or holds only white space and semicolons. */
static bool rtHttpWinIsListEmpty(PCRTUTF16 pwszList)
{
    // Null, the empty string and a string such as " ; " all count as empty, so callers need no
    // null test of their own.
    if (!pwszList)
        return true;
    for (; *pwszList; pwszList++)
        if (*pwszList != ';' && !rtHttpWinIsUniSpace(*pwszList))
            return false;
    return true;
}


/** Separators of WinHTTP list entries: blanks, the control characters 9 to 13 and ';'. */
static bool rtHttpWinIsSep(char ch)
{
    // Narrower than the Unicode test above because it sees single UTF-8 bytes: a no-break space,
    // for instance, does not separate entries. Bytes above 0x7f fail each comparison whether char
    // is signed or not.
    return ch == ' ' || ch == ';' || (ch >= 9 && ch <= 13);
}


/**
 * Cuts the next entry out of a UTF-8 copy of a WinHTTP list, terminating it
 * in place; NULL at the end.  *ppsz moves past the entry.
 */
static char *rtHttpWinNextEntry(char **ppsz)
{
    // For " a;b" the first call returns "a" and leaves *ppsz at "b", the second returns "b", and
    // the third returns NULL. Runs of separators yield no empty entries.
    char *psz = *ppsz;
    while (rtHttpWinIsSep(*psz))
        psz++;
    if (!*psz)
        return NULL;
    char *pszEnd = psz;
    while (*pszEnd && !rtHttpWinIsSep(*pszEnd))
        pszEnd++;
    // Steps past the terminator only when a separator was overwritten. At the real end of the
    // string the pointer stays on the final zero, so the next call stops there instead of reading
    // beyond the buffer.
    if (*pszEnd)
        *pszEnd++ = '\0';
    *ppsz = pszEnd;
    return psz;
}


// True when one entry of the bypass list covers the URL's host. Failure to get the host or to
// convert the list answers false, which leaves the proxy in use.
bool rtHttpIsBypassedBySystem(const char *pszUrl, PCRTUTF16 pwszBypass) RT_NOEXCEPT
{
    if (!pszUrl || rtHttpWinIsListEmpty(pwszBypass))
        return false;

    char *pszHost = rtHttpUrlHost(pszUrl);
    if (!pszHost)
        return false;
    // Host and entries are both lowered, which makes the exact and the wildcard comparisons below
    // independent of case.
    RTStrToLower(pszHost);

    bool fRet = false;
    char *pszList = NULL;
    if (RT_SUCCESS(RTUtf16ToUtf8(pwszBypass, &pszList)))
    {
        RTNETADDRIPV4 HostAddr;
        // HostAddr holds a value only when this is true, so the network test below has to check
        // the flag first.
        bool const fHostIsIPv4 = RT_SUCCESS(RTNetStrToIPv4Addr(pszHost, &HostAddr));
        bool const fHostHasDot = strchr(pszHost, '.') != NULL;

        char *pszNext = pszList;
        char *psz;
        while (!fRet && (psz = rtHttpWinNextEntry(&pszNext)) != NULL)
        {
            RTStrToLower(psz);

            // "<local>" stands for host names without a dot: "intranet" matches,
            // "intranet.example" does not.
            if (strcmp(psz, "<local>") == 0)
                fRet = !fHostHasDot;
            else if (strpbrk(psz, "*?"))
                fRet = RTStrSimplePatternMatch(psz, pszHost);
            else
            {
                uint32_t uNetwork = 0, uMask = 0;
                if (fHostIsIPv4 && RT_SUCCESS(RTCidrStrToIPv4(psz, &uNetwork, &uMask)))
                    {
                    uint32_t const uHost = ((uint32_t)HostAddr.au8[0] << 24) | ((uint32_t)HostAddr.au8[1] << 16)
                                         | ((uint32_t)HostAddr.au8[2] << 8)  |  (uint32_t)HostAddr.au8[3];
                    fRet = (uHost & uMask) == uNetwork;
                }
                else
                    fRet = strcmp(psz, pszHost) == 0;
            }
        }
        RTStrFree(pszList);
    }
    RTStrFree(pszHost);
    return fRet;
}


// Picks one entry of the proxy list for the URL's scheme and hands it to the client. An empty list
// gives VINF_NOT_SUPPORTED, so the caller sees that nothing was decided.
int rtHttpApplyProxyList(RTHTTP hHttp, const char *pszUrl, PCRTUTF16 pwszProxies) RT_NOEXCEPT
{
    if (rtHttpWinIsListEmpty(pwszProxies))
        return VINF_NOT_SUPPORTED;

    RTURIPARSED Parsed;
    if (RT_FAILURE(RTUriParse(pszUrl, &Parsed)))
        return VINF_SUCCESS;
    char *pszScheme = RTUriParsedScheme(pszUrl, &Parsed);
    if (!pszScheme)
        return VERR_NO_STR_MEMORY;
    size_t const cchScheme = strlen(pszScheme);

    char *pszList = NULL;
    int rc = RTUtf16ToUtf8(pwszProxies, &pszList);
    if (RT_SUCCESS(rc))
    {
        const char *pszChosen = NULL;   /* points into pszList, terminated in place */
        bool        fChosenFits = false;
        char *pszNext = pszList;
        char *psz;
        while ((psz = rtHttpWinNextEntry(&pszNext)) != NULL)
        {

            /* A scheme selector ("https=host:port") is looked for before any "://". */
            char *pszEqual = strchr(psz, '=');
            // An equal sign after "://" is part of the proxy URL, not a selector. One before it
            // still selects, so a selector's value may itself be a full URL.
            char *pszSlashes = strstr(psz, "://");
            if (pszEqual && pszSlashes && pszEqual > pszSlashes)
                pszEqual = NULL;
            if (pszEqual)
            {
                // The length test keeps scheme "http" from accepting "https=", whose first four
                // characters also match. Selectors for other schemes are passed over and do not
                // serve as a fallback.
                if (   (size_t)(pszEqual - psz) == cchScheme
                    && RTStrNICmp(psz, pszScheme, cchScheme) == 0)
                {
                    pszChosen = pszEqual + 1;
                    break;
                }
            }
            else
            {
                // The "://" test runs only after the scheme has matched, which proves that the
                // entry is long enough for the offset.
                bool const fFits =    RTStrNICmp(psz, pszScheme, cchScheme) == 0
                                   && strncmp(psz + cchScheme, "://", 3) == 0;
                if (!pszChosen || (!fChosenFits && fFits))
                {
                    pszChosen   = psz;
                    fChosenFits = fFits;
                }
            }
        }

        // Must come before the list is freed, as the choice points into it. Nothing is chosen when
        // the list holds only selectors for other schemes.
        if (pszChosen)
            rtHttpApplyProxyUrl(hHttp, pszChosen);
        RTStrFree(pszList);
    }
    RTStrFree(pszScheme);
    return rc;
}


int rtHttpProxyFromSystem(RTHTTP hHttp, const char *pszUrl) RT_NOEXCEPT
{
    if (RT_FAILURE(RTOnce(&g_WinHttpOnce, rtHttpWinResolveImports, NULL)))
        return VINF_NOT_SUPPORTED;

    int rcRet = VINF_NOT_SUPPORTED;
    WINHTTP_AUTOPROXY_OPTIONS AutoProxy;
    // Zero flags mean that no automatic lookup is wanted. Likewise, a zeroed ProxyInfo has the
    // default-proxy access type, which matches neither branch at the end and so leaves
    // VINF_NOT_SUPPORTED standing.
    memset(&AutoProxy, 0, sizeof(AutoProxy));
    WINHTTP_PROXY_INFO ProxyInfo;
    memset(&ProxyInfo, 0, sizeof(ProxyInfo));

    /* The current user's settings, else the machine's default. */
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG IeProxyConfig;
    memset(&IeProxyConfig, 0, sizeof(IeProxyConfig));
    if (g_pfnWinHttpGetIEProxyConfigForCurrentUser(&IeProxyConfig))
    {
        AutoProxy.fAutoLogonIfChallenged = FALSE;
        // Kept even when detection is on, because the script serves as the second attempt if
        // detection fails. AutoProxy now owns the string.
        AutoProxy.lpszAutoConfigUrl      = IeProxyConfig.lpszAutoConfigUrl;
        if (IeProxyConfig.fAutoDetect)
        {
            AutoProxy.dwFlags           = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_RUN_INPROCESS;
            AutoProxy.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        else if (AutoProxy.lpszAutoConfigUrl)
            AutoProxy.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        else
            ProxyInfo.dwAccessType = IeProxyConfig.lpszProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                                             : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
        // Ownership of both strings passes to ProxyInfo; IeProxyConfig keeps mere aliases and must
        // not be freed as well.
        ProxyInfo.lpszProxy       = IeProxyConfig.lpszProxy;
        ProxyInfo.lpszProxyBypass = IeProxyConfig.lpszProxyBypass;
    }
    else if (!g_pfnWinHttpGetDefaultProxyConfiguration(&ProxyInfo))
        memset(&ProxyInfo, 0, sizeof(ProxyInfo));

    /* Automatic settings: ask WinHTTP for this URL. */
    if (AutoProxy.dwFlags)
    {
        // The session itself goes direct, since the proxy is what is still being worked out.
        HINTERNET hSession = g_pfnWinHttpOpen(NULL, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, 0);
        if (hSession)
        {
            PRTUTF16 pwszUrl = NULL;
            int rc = RTStrToUtf16(pszUrl, &pwszUrl);
            if (RT_SUCCESS(rc))
            {
                WINHTTP_PROXY_INFO NewInfo;
                memset(&NewInfo, 0, sizeof(NewInfo));
                BOOL fOk = g_pfnWinHttpGetProxyForUrl(hSession, (LPCWSTR)pwszUrl, &AutoProxy, &NewInfo);
                // The error is saved at once, before another call can replace it. After the
                // retries it describes the last attempt, and that one decides below.
                DWORD dwErr = fOk ? 0 : GetLastError();
                // Automatic logon is enabled only after an attempt without it was refused.
                if (!fOk && dwErr == ERROR_WINHTTP_LOGIN_FAILURE)
                {
                    AutoProxy.fAutoLogonIfChallenged = TRUE;
                    fOk = g_pfnWinHttpGetProxyForUrl(hSession, (LPCWSTR)pwszUrl, &AutoProxy, &NewInfo);
                    dwErr = fOk ? 0 : GetLastError();
                }
                // Detection failed but a script URL is configured: start over with the script
                // alone and with logon off again. With both logon retries this makes at most four
                // queries. If the script was already the first choice, repeating it would gain
                // nothing.
                if (   !fOk
                    && AutoProxy.dwFlags != WINHTTP_AUTOPROXY_CONFIG_URL
                    && AutoProxy.lpszAutoConfigUrl)
                {
                    AutoProxy.fAutoLogonIfChallenged = FALSE;
                    AutoProxy.dwFlags                = WINHTTP_AUTOPROXY_CONFIG_URL;
                    AutoProxy.dwAutoDetectFlags      = 0;
                    fOk = g_pfnWinHttpGetProxyForUrl(hSession, (LPCWSTR)pwszUrl, &AutoProxy, &NewInfo);
                    dwErr = fOk ? 0 : GetLastError();
                    if (!fOk && dwErr == ERROR_WINHTTP_LOGIN_FAILURE)
                    {
                        AutoProxy.fAutoLogonIfChallenged = TRUE;
                        fOk = g_pfnWinHttpGetProxyForUrl(hSession, (LPCWSTR)pwszUrl, &AutoProxy, &NewInfo);
                        dwErr = fOk ? 0 : GetLastError();
                    }
                }
                if (fOk)
                {
                    // The old strings must be released before the structure is overwritten, or
                    // their only owning pointers would be lost. NewInfo's strings then belong to
                    // ProxyInfo.
                    if (ProxyInfo.lpszProxy)
                        GlobalFree(ProxyInfo.lpszProxy);
                    if (ProxyInfo.lpszProxyBypass)
                        GlobalFree(ProxyInfo.lpszProxyBypass);
                    ProxyInfo = NewInfo;
                }
                else if (dwErr == ERROR_WINHTTP_AUTODETECTION_FAILED)
                    rcRet = rtHttpUseNoProxy(hHttp);
                RTUtf16Free(pwszUrl);
            }
            else
                rcRet = rc;
            g_pfnWinHttpCloseHandle(hSession);
        }
    }

    /* Act on what was found. */
    if (ProxyInfo.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY)
        rcRet = rtHttpUseNoProxy(hHttp);
    else if (ProxyInfo.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    {
        // Checked before the proxy list, so a bypassed host goes direct whatever proxies are
        // listed. The bypass list may come from the settings or from WinHTTP's answer for this
        // URL.
        if (rtHttpIsBypassedBySystem(pszUrl, (PCRTUTF16)ProxyInfo.lpszProxyBypass))
            rcRet = rtHttpUseNoProxy(hHttp);
        else
            rcRet = rtHttpApplyProxyList(hHttp, pszUrl, (PCRTUTF16)ProxyInfo.lpszProxy);
    }

    // By now ProxyInfo and AutoProxy hold the remaining WinHTTP strings, whichever path was taken,
    // so this one exit releases each of them once.
    if (ProxyInfo.lpszProxy)
        GlobalFree(ProxyInfo.lpszProxy);
    if (ProxyInfo.lpszProxyBypass)
        GlobalFree(ProxyInfo.lpszProxyBypass);
    if (AutoProxy.lpszAutoConfigUrl)
        GlobalFree((HGLOBAL)AutoProxy.lpszAutoConfigUrl);
    return rcRet;
}
