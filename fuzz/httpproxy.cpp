/*
 * Fuzz target: the HTTP client's proxy strings, without any transfer.  A
 * proxy URL (or bare host[:port]) is applied to one client handle and the
 * values the handle keeps are read back: a success keeps the URL's host and
 * its port (or the scheme's default); a URL without host changes nothing.  The no_proxy exclusion list, the
 * WinHTTP bypass list and the WinHTTP proxy list (UTF-16 made of the input's
 * byte pairs, so invalid UTF-16 comes too) are matched against a URL.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/http.h>
#include <nelk/string.h>
#include <nelk/uri.h>
#include <nelk/utf8.h>

#include "internal/http.h"

/** The one client handle of the process (kept to the end; libcurl's set-up is slow). */
static RTHTTP fuzzHttpHandle()
{
    static RTHTTP s_hHttp = NIL_RTHTTP;
    if (s_hHttp == NIL_RTHTTP)
    {
        fuzzInitRuntime();
        FUZZ_CHECK(RT_SUCCESS(RTHttpCreate(&s_hHttp)));
    }
    return s_hHttp;
}

/** Applies a proxy URL and checks what the handle keeps against the URL's own parts. */
static void fuzzHttpApplyProxyUrl(RTHTTP hHttp, const std::string &strProxy)
{
    const char *pszHostBefore = nullptr;
    FUZZ_CHECK(RT_SUCCESS(rtHttpQueryProxy(hHttp, nullptr, nullptr, &pszHostBefore, nullptr, nullptr)));

    FuzzCStr Proxy(strProxy);
    int rc = rtHttpApplyProxyUrl(hHttp, Proxy.get());
    if (RT_FAILURE(rc))
        return;

    std::string const strUrl = strProxy.find("://") == std::string::npos ? "http://" + strProxy : strProxy;
    RTURIPARSED Parsed;
    FUZZ_CHECK(RT_SUCCESS(RTUriParse(strUrl.c_str(), &Parsed)));
    char *pszHost = RTUriParsedAuthorityHost(strUrl.c_str(), &Parsed);

    uint32_t    enmType = UINT32_MAX, uPort = 0;
    const char *pszKeptHost = nullptr, *pszKeptUser = nullptr, *pszKeptPassword = nullptr;
    FUZZ_CHECK(RT_SUCCESS(rtHttpQueryProxy(hHttp, &enmType, &uPort, &pszKeptHost, &pszKeptUser, &pszKeptPassword)));
    if (!pszHost)
    {
        /* Without a host nothing is applied. */
        FUZZ_CHECK(pszKeptHost == pszHostBefore);
        return;
    }
    FUZZ_CHECK(pszKeptHost && std::strcmp(pszKeptHost, pszHost) == 0);
    uint32_t const uUrlPort = RTUriParsedAuthorityPort(strUrl.c_str(), &Parsed);
    if (uUrlPort != UINT32_MAX)
        FUZZ_CHECK(uPort == uUrlPort);
    else
        FUZZ_CHECK(uPort == 80 || uPort == 1080 || uPort == 8080);
    FUZZ_CHECK(   enmType == RTHTTP_PROXY_TYPE_HTTP || enmType == RTHTTP_PROXY_TYPE_SOCKS4
               || enmType == RTHTTP_PROXY_TYPE_SOCKS4A || enmType == RTHTTP_PROXY_TYPE_SOCKS5
               || enmType == RTHTTP_PROXY_TYPE_SOCKS5_HOSTNAME);
    RTStrFree(pszHost);
}

/** A NUL-terminated UTF-16 string of the text's byte pairs (an odd last byte stands alone). */
static std::vector<RTUTF16> fuzzHttpUtf16(const std::string &str)
{
    std::vector<RTUTF16> wstr;
    for (size_t i = 0; i < str.size(); i += 2)
    {
        RTUTF16 wc = (unsigned char)str[i];
        if (i + 1 < str.size())
            wc = (RTUTF16)(wc | ((unsigned char)str[i + 1] << 8));
        if (!wc)
            break;
        wstr.push_back(wc);
    }
    wstr.push_back(0);
    return wstr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    RTHTTP const hHttp = fuzzHttpHandle();
    FuzzInput In(pbData, cbData);
    uint8_t const bWhat = In.byte();
    std::string const strUrl  = In.str();
    std::string const strList = In.str();
    FuzzCStr Url(strUrl);
    FuzzCStr List(strList);

    fuzzHttpApplyProxyUrl(hHttp, strUrl);
    fuzzHttpApplyProxyUrl(hHttp, strList);

    /* The no_proxy list: "*" excludes everything, the URL's own host excludes the URL. */
    rtHttpIsExcludedByEnv(Url.get(), List.get());
    FUZZ_CHECK(rtHttpIsExcludedByEnv(Url.get(), "*"));
    char *pszHost = rtHttpUrlHost(Url.get());
    if (pszHost)
    {
        if (!std::strpbrk(pszHost, ", \t\n\v\f\r") && pszHost[0] != '.')
            FUZZ_CHECK(rtHttpIsExcludedByEnv(Url.get(), pszHost));
        RTStrFree(pszHost);
    }

    /* The WinHTTP lists, as UTF-16 of the byte pairs or of the text converted. */
    std::vector<RTUTF16> const wstrList = fuzzHttpUtf16(strList);
    PRTUTF16 pwszConverted = nullptr;
    PCRTUTF16 pwszList = nullptr;
    if (bWhat & 1)
        pwszList = wstrList.data();
    else if (RT_SUCCESS(RTStrToUtf16(List.get(), &pwszConverted)))
        pwszList = pwszConverted;
    if (pwszList)
    {
        rtHttpIsBypassedBySystem(Url.get(), pwszList);
        rtHttpApplyProxyList(hHttp, Url.get(), pwszList);
    }
    RTUtf16Free(pwszConverted);

    if (bWhat & 2)
        rtHttpUseNoProxy(hHttp);
    return 0;
}
