/*
 * The HTTP client's proxy steps shared between the transfer code and the
 * Windows back end that asks the system's Internet settings (WinHTTP): the
 * back end decides and applies through the client's own apply routines.
 * The read-back of the kept proxy values serves white-box tests.
 */
#ifndef RT_INTERNAL_HTTP_H
#define RT_INTERNAL_HTTP_H

#include <nelk/http.h>

RT_C_DECLS_BEGIN

/** libcurl's proxy types as the client keeps them. */
#define RTHTTP_PROXY_TYPE_HTTP              0
#define RTHTTP_PROXY_TYPE_SOCKS4            4
#define RTHTTP_PROXY_TYPE_SOCKS5            5
#define RTHTTP_PROXY_TYPE_SOCKS4A           6
#define RTHTTP_PROXY_TYPE_SOCKS5_HOSTNAME   7

/** Hands a proxy to libcurl and keeps the values. */
int  rtHttpApplyProxy(RTHTTP hHttp, uint32_t enmType, const char *pszHost, uint32_t uPort,
                      const char *pszUsername, const char *pszPassword) RT_NOEXCEPT;
/** Resets libcurl to a direct connection. */
int  rtHttpUseNoProxy(RTHTTP hHttp) RT_NOEXCEPT;
/** Parses a proxy URL (or a bare host[:port]) and applies it. */
int  rtHttpApplyProxyUrl(RTHTTP hHttp, const char *pszProxyUrl) RT_NOEXCEPT;
/** Decides the proxy from the environment variables. */
int  rtHttpProxyFromEnv(RTHTTP hHttp, const char *pszUrl) RT_NOEXCEPT;
/** Whether the URL's host is excluded by a no_proxy list. */
bool rtHttpIsExcludedByEnv(const char *pszUrl, const char *pszNoProxyList) RT_NOEXCEPT;

/** The host of a URL as a new string (RTStrFree), or NULL when it has none or does not parse. */
char *rtHttpUrlHost(const char *pszUrl) RT_NOEXCEPT;

/** Decides the proxy from the system's Internet settings: 0 decided, VINF_NOT_SUPPORTED nothing decided. */
int  rtHttpProxyFromSystem(RTHTTP hHttp, const char *pszUrl) RT_NOEXCEPT;
/** Whether the URL's host is in a WinHTTP bypass list. */
bool rtHttpIsBypassedBySystem(const char *pszUrl, PCRTUTF16 pwszBypass) RT_NOEXCEPT;
/** Picks the entry of a WinHTTP proxy list that fits the URL's scheme and applies it. */
int  rtHttpApplyProxyList(RTHTTP hHttp, const char *pszUrl, PCRTUTF16 pwszProxies) RT_NOEXCEPT;

/** The proxy values the handle last gave libcurl (the strings stay owned by the handle). */
int  rtHttpQueryProxy(RTHTTP hHttp, uint32_t *penmType, uint32_t *puPort, const char **ppszHost,
                      const char **ppszUsername, const char **ppszPassword) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_HTTP_H */
