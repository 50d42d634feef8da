/*
 * HTTP client: GET downloads over HTTP or HTTPS into memory (the body or
 * only the response headers, as binary data or as text) or into a file.
 * A client handle owns one transfer object and keeps its request headers,
 * its CA certificate file, its proxy values, a download progress callback
 * and the redirect location of the last response.  Helpers gather the
 * system's CA certificates into a store or a PEM file.
 */
#ifndef NELK_HTTP_H
#define NELK_HTTP_H

#include <nelk/types.h>
#include <nelk/crypto/store.h>

RT_C_DECLS_BEGIN

/** An HTTP client handle. */
typedef struct RTHTTPINTERNAL  *RTHTTP;
typedef RTHTTP                 *PRTHTTP;
#define NIL_RTHTTP              ((RTHTTP)0)

/** Download progress: the handle, the user argument, the total size announced
 *  so far (0 while unknown) and the bytes received so far. */
typedef DECLCALLBACKPTR(void, PFNRTHTTPPROGRESS)(RTHTTP hHttp, void *pvUser, uint64_t cbDownloadTotal,
                                                 uint64_t cbDownloaded);

RTDECL(int)  RTHttpCreate(PRTHTTP phHttp) RT_NOEXCEPT;
RTDECL(void) RTHttpDestroy(RTHTTP hHttp) RT_NOEXCEPT;
/** Asks the running request to stop (it ends with VERR_HTTP_ABORTED). */
RTDECL(int)  RTHttpAbort(RTHTTP hHttp) RT_NOEXCEPT;
/** A copy (RTStrFree) of the location of the last 301 answer; VERR_HTTP_NOT_FOUND when none was kept. */
RTDECL(int)  RTHttpGetRedirLocation(RTHTTP hHttp, char **ppszRedirLocation) RT_NOEXCEPT;
/** Replaces the request header lines ("Name: value"); a count of 0 removes them. */
RTDECL(int)  RTHttpSetHeaders(RTHTTP hHttp, size_t cHeaders, const char * const *papszHeaders) RT_NOEXCEPT;
/** Uses the given CA certificate file (NULL for none); a temporary one made earlier is deleted. */
RTDECL(int)  RTHttpSetCAFile(RTHTTP hHttp, const char *pszCAFile) RT_NOEXCEPT;
/** Adds the system's CA certificates to a store. */
RTDECL(int)  RTHttpGatherCaCertsInStore(RTCRSTORE hStore, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Writes the system's CA certificates to a PEM file. */
RTDECL(int)  RTHttpGatherCaCertsInFile(const char *pszCaFile, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Makes a temporary PEM file of the system's CA certificates and uses it as the CA file. */
RTDECL(int)  RTHttpUseTemporaryCaFile(RTHTTP hHttp, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** Lets every request decide its proxy from the system's settings, then the environment (the default). */
RTDECL(int)  RTHttpUseSystemProxySettings(RTHTTP hHttp) RT_NOEXCEPT;
/** Uses a fixed HTTP proxy (port 0 means 1080) with optional user name and password. */
RTDECL(int)  RTHttpSetProxy(RTHTTP hHttp, const char *pszProxy, uint32_t uPort,
                            const char *pszProxyUser, const char *pszProxyPwd) RT_NOEXCEPT;
RTDECL(int)  RTHttpSetDownloadProgressCallback(RTHTTP hHttp, PFNRTHTTPPROGRESS pfnProgress, void *pvUser) RT_NOEXCEPT;

/** The body as text (free with RTHttpFreeResponseText). */
RTDECL(int)  RTHttpGetText(RTHTTP hHttp, const char *pszUrl, char **ppszNotUtf8) RT_NOEXCEPT;
/** The response headers as text (free with RTHttpFreeResponseText). */
RTDECL(int)  RTHttpGetHeaderText(RTHTTP hHttp, const char *pszUrl, char **ppszNotUtf8) RT_NOEXCEPT;
RTDECL(void) RTHttpFreeResponseText(char *pszNotUtf8) RT_NOEXCEPT;
/** The body as bytes (free with RTHttpFreeResponse). */
RTDECL(int)  RTHttpGetBinary(RTHTTP hHttp, const char *pszUrl, void **ppvResponse, size_t *pcb) RT_NOEXCEPT;
/** The response headers as bytes (free with RTHttpFreeResponse). */
RTDECL(int)  RTHttpGetHeaderBinary(RTHTTP hHttp, const char *pszUrl, void **ppvResponse, size_t *pcb) RT_NOEXCEPT;
RTDECL(void) RTHttpFreeResponse(void *pvResponse) RT_NOEXCEPT;
/** The body into a file, which is created or replaced. */
RTDECL(int)  RTHttpGetFile(RTHTTP hHttp, const char *pszUrl, const char *pszDstFile) RT_NOEXCEPT;

RT_C_DECLS_END

#endif
