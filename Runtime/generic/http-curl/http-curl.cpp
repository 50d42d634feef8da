/*
 * HTTP client over libcurl: one client handle wraps one easy handle and
 * runs GET requests into memory (body or headers only) or into a file.
 * Every request configures the handle anew (URL, TLS, CA file, progress,
 * user agent), maps libcurl's result and the HTTP status to a status code,
 * and keeps the location of a 301 answer.  HTTPS requests without a CA file
 * get a temporary PEM file of the system's CA certificates, which the handle
 * keeps for later requests and deletes when replaced or destroyed.  Memory
 * responses are limited to 64 MiB less 2 bytes.
 */
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <nelk/http.h>
#include "internal/http.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/file.h>
#include <nelk/env.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/uni.h>
#include <nelk/uri.h>

#include <string.h>


/** The live handle's magic. */
#define RTHTTP_MAGIC            UINT32_C(0x18420225)
/** The magic of a destroyed handle. */
#define RTHTTP_MAGIC_DEAD       UINT32_C(0x19120330)
/** The largest memory response. */
#define RTHTTP_MAX_MEM_DOWNLOAD UINT32_C(0x3FFFFFE)
/** Held count marking an overflowed or failed memory response. */
#define RTHTTP_MEM_FAILED       UINT32_C(0x3FFFFFF)
/** Size of the temporary CA file's name buffer. */
#define RTHTTP_TMP_NAME_SIZE    4100
/** The user agent sent unless the caller gives one. */
#define RTHTTP_USER_AGENT       "Mozilla/5.0 (AgnosticOS; Blend) NELK/64.42"

/** The client record behind RTHTTP. */
typedef struct RTHTTPINTERNAL
{
    // Holds RTHTTP_MAGIC from creation until RTHttpDestroy swaps in the dead value; rtHttpValidate
    // compares it on entry to the API.
    uint32_t            u32Magic;
    CURL               *pCurl;
    // Response code of the latest transfer that ended with CURLE_OK; a transfer that fails inside
    // libcurl leaves the older value.
    long                lLastResp;
    // libcurl keeps a pointer to this list instead of copying it, so the list must outlive its use
    // by the easy handle.
    struct curl_slist  *pHeaders;
    char               *pszCaFile;
    // True only for a file made by RTHttpUseTemporaryCaFile; a file named by the caller is left on
    // disk.
    bool                fDeleteCaFile;
    // The default user agent is set on the easy handle, where it persists, so later requests need
    // not set it again.
    bool                fHaveSetUserAgent;
    bool                fHaveUserAgentHeader;
    // Starts true and is cleared by RTHttpSetProxy; while true, each request works out its proxy
    // anew from its URL.
    bool                fUseSystemProxySettings;
    // The five proxy fields mirror what the easy handle was last given. rtHttpApplyProxyInt
    // compares against them to skip settings that have not changed.
    char               *pszProxyHost;
    uint32_t            uProxyPort;
    uint32_t            enmProxyType;
    char               *pszProxyUsername;
    char               *pszProxyPassword;
    // Set by RTHttpAbort or by a failed memory write, polled in rtHttpProgress, and cleared when
    // the next request begins.
    bool volatile       fAbort;
    // Claimed by an atomic exchange in rtHttpBeginRequest and released as the last step of a
    // request; the per-request fields below belong to whoever holds it.
    bool volatile       fBusy;
    char               *pszRedirLocation;
    // The installed write function decides which member is live: cb counts the bytes held for a
    // memory response, hFile is the destination of a file response.
    union
    {
        size_t          cb;
        RTFILE          hFile;
    } Output;
    // Size of the block at pbResponse, which includes room for a terminator that Output.cb does
    // not count.
    size_t              cbAllocated;
    uint8_t            *pbResponse;
    // The write function's own status. libcurl reports no more than CURLE_WRITE_ERROR, so the real
    // reason travels through here to rtHttpMapResult.
    int32_t             rcOutput;
    // Total size announced for the download, 0 while unknown; rtHttpWriteToMem uses it to allocate
    // once instead of growing step by step.
    uint64_t            cbDownloadHint;
    PFNRTHTTPPROGRESS   pfnDownloadProgress;
    void               *pvDownloadProgressUser;
} RTHTTPINTERNAL;
typedef RTHTTPINTERNAL *PRTHTTPINTERNAL;


/** The handle when it is plausible and alive, else NULL. */
static PRTHTTPINTERNAL rtHttpValidate(RTHTTP hHttp)
{
    uintptr_t const uPtr = (uintptr_t)hHttp;
    // Rejects NULL, small integers and values from 2^47 upwards before the magic is read, since
    // reading through them would fault. A value inside the range is still dereferenced.
    if (uPtr < 4096 || uPtr >= (UINT64_C(1) << 47))
        return NULL;
    PRTHTTPINTERNAL pThis = hHttp;
    return pThis->u32Magic == RTHTTP_MAGIC ? pThis : NULL;
}


/** Frees a string after wiping it. */
static void rtHttpFreeWiped(char **ppsz)
{
    if (*ppsz)
    {
        // The wipe needs the string's length, so it has to come before the free.
        RTMemWipeThoroughly(*ppsz, strlen(*ppsz), 2);
        RTStrFree(*ppsz);
        *ppsz = NULL;
    }
}


/** Drops the CA file, deleting it when it is the handle's temporary one. */
static void rtHttpUnsetCaFile(PRTHTTPINTERNAL pThis)
{
    if (pThis->pszCaFile)
    {
        if (pThis->fDeleteCaFile)
            RTFileDelete(pThis->pszCaFile);
        RTStrFree(pThis->pszCaFile);
        pThis->pszCaFile = NULL;
    }
    // Reset even when there was no file, so that a path stored next is not deleted by mistake.
    pThis->fDeleteCaFile = false;
}


RTDECL(int) RTHttpCreate(PRTHTTP phHttp) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phHttp))
        return VERR_INVALID_PARAMETER;

    // libcurl counts global initialisations. Each successful one here is balanced by a single
    // curl_global_cleanup, either in the failure path below or in RTHttpDestroy.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return VERR_HTTP_INIT_FAILED;

    int rc;
    CURL *pCurl = curl_easy_init();
    if (pCurl)
    {
        PRTHTTPINTERNAL pThis = (PRTHTTPINTERNAL)RTMemAllocZ(sizeof(*pThis));
        if (pThis)
        {
            pThis->u32Magic                = RTHTTP_MAGIC;
            pThis->pCurl                   = pCurl;
            // A new handle follows the system's proxy settings until RTHttpSetProxy is called.
            pThis->fUseSystemProxySettings = true;
            pThis->Output.hFile            = NIL_RTFILE;
            pThis->Output.cb               = 0;
            *phHttp = pThis;
            return VINF_SUCCESS;
        }
        rc = VERR_NO_MEMORY;
        curl_easy_cleanup(pCurl);
    }
    else
        rc = VERR_HTTP_INIT_FAILED;
    // Reached when either the easy handle or the record could not be made; undoes the global
    // initialisation above.
    curl_global_cleanup();
    return rc;
}


RTDECL(void) RTHttpDestroy(RTHTTP hHttp) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return;

    // The magic is retired first, so validation already turns the handle away while its parts are
    // being released.
    pThis->u32Magic = RTHTTP_MAGIC_DEAD;
    // The easy handle goes before the header list, because it still points at that list.
    curl_easy_cleanup(pThis->pCurl);
    pThis->pCurl = NULL;
    if (pThis->pHeaders)
        curl_slist_free_all(pThis->pHeaders);
    pThis->pHeaders = NULL;
    // Also removes the temporary CA file from disk if the handle made one.
    rtHttpUnsetCaFile(pThis);
    RTStrFree(pThis->pszRedirLocation);
    RTStrFree(pThis->pszProxyHost);
    RTStrFree(pThis->pszProxyUsername);
    rtHttpFreeWiped(&pThis->pszProxyPassword);
    RTMemFree(pThis);

    curl_global_cleanup();
}


RTDECL(int) RTHttpAbort(RTHTTP hHttp) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Only raises a flag. The transfer ends when libcurl next calls rtHttpProgress, which returns
    // 1, and the request then reports VERR_HTTP_ABORTED. With no request running the flag has no
    // lasting effect, as rtHttpBeginRequest clears it.
    __atomic_store_n(&pThis->fAbort, true, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}


RTDECL(int) RTHttpGetRedirLocation(RTHTTP hHttp, char **ppszRedirLocation) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!ppszRedirLocation)
        return VERR_INVALID_POINTER;
    *ppszRedirLocation = NULL;
    // Nothing is kept unless the latest completed transfer was a 301 with a usable location; a
    // request that fails before its transfer starts leaves the previous location in place.
    if (!pThis->pszRedirLocation)
        return VERR_HTTP_NOT_FOUND;
    *ppszRedirLocation = RTStrDup(pThis->pszRedirLocation);
    // The caller gets a copy of its own, which later requests on the handle do not affect.
    return *ppszRedirLocation ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
}


RTDECL(int) RTHttpSetHeaders(RTHTTP hHttp, size_t cHeaders, const char * const *papszHeaders) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;

    pThis->fHaveUserAgentHeader = false;
    if (!cHeaders)
    {
        // The easy handle must let go of the list before it is freed, or it would keep a dangling
        // pointer.
        if (pThis->pHeaders)
            curl_easy_setopt(pThis->pCurl, CURLOPT_HTTPHEADER, (struct curl_slist *)NULL);
        curl_slist_free_all(pThis->pHeaders);
        pThis->pHeaders = NULL;
        return VINF_SUCCESS;
    }
    if (!papszHeaders)
        return VERR_INVALID_POINTER;

    bool fUserAgent = false;
    // The new list is built completely before the old one is touched, so a NULL entry or a failed
    // allocation leaves the current headers in use.
    struct curl_slist *pNew = NULL;
    for (size_t i = 0; i < cHeaders; i++)
    {
        if (!papszHeaders[i])
        {
            curl_slist_free_all(pNew);
            return VERR_INVALID_POINTER;
        }
        // curl_slist_append copies the string and returns the list's head, so the caller's array
        // need not outlive this call.
        struct curl_slist *pAppended = curl_slist_append(pNew, papszHeaders[i]);
        if (!pAppended)
        {
            /* libcurl leaves the list as it was; nothing of it is used. */
            curl_slist_free_all(pNew);
            return VERR_NO_MEMORY;
        }
        pNew = pAppended;
        // 11 is the length of the name with its colon; the comparison is exact in case.
        if (strncmp(papszHeaders[i], "User-Agent:", 11) == 0)
            fUserAgent = true;
    }

    // libcurl is switched to the new list before the old one is freed below, so at no point does
    // it refer to freed memory.
    if (curl_easy_setopt(pThis->pCurl, CURLOPT_HTTPHEADER, pNew) != CURLE_OK)
    {
        curl_slist_free_all(pNew);
        return VERR_INVALID_PARAMETER;
    }
    curl_slist_free_all(pThis->pHeaders);
    pThis->pHeaders = pNew;
    pThis->fHaveUserAgentHeader = fUserAgent;

    // The caller's own header takes the place of the default user agent that an earlier request
    // set. Clearing the flag lets rtHttpConfigure set the default again once the header is gone.
    if (fUserAgent && pThis->fHaveSetUserAgent)
    {
        curl_easy_setopt(pThis->pCurl, CURLOPT_USERAGENT, (char *)NULL);
        pThis->fHaveSetUserAgent = false;
    }
    return VINF_SUCCESS;
}


RTDECL(int) RTHttpSetCAFile(RTHTTP hHttp, const char *pszCAFile) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // The old file is dropped before the copy is made: if the copy fails, the handle has no CA
    // file. A NULL path stops here too, and the next HTTPS request then makes a temporary file.
    rtHttpUnsetCaFile(pThis);
    if (pszCAFile)
    {
        // fDeleteCaFile stays false after the call above, which marks this file as the caller's.
        pThis->pszCaFile = RTStrDup(pszCAFile);
        if (!pThis->pszCaFile)
            return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}


/** Adds the certificates of one system snapshot to the store. */
static int rtHttpAddSnapshot(RTCRSTORE hStore, int idStore, PRTERRINFO pErrInfo)
{
    RTCRSTORE hSnapshot = NIL_RTCRSTORE;
    int rc = RTCrStoreCreateSnapshotById(&hSnapshot, idStore, pErrInfo);
    if (RT_SUCCESS(rc))
    {
        rc = RTCrStoreCertAddFromStore(hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND | RTCRCERTADD_F_CONTINUE_ON_ERROR,
                                       hSnapshot);
        // The snapshot is just a source to copy from, so it is released whether or not the copying
        // worked.
        RTCrStoreRelease(hSnapshot);
    }
    return rc;
}


RTDECL(int) RTHttpGatherCaCertsInStore(RTCRSTORE hStore, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(fFlags);
    // The count before and after is what tells whether anything was gained; UINT32_MAX is taken as
    // the sign of a bad store.
    uint32_t const cBefore = RTCrStoreCertCount(hStore);
    if (cBefore == UINT32_MAX)
        return VERR_INVALID_HANDLE;

    // Both sources are tried whatever the first one returns, since the certificates of one are
    // useful without the other.
    int const rcUser   = rtHttpAddSnapshot(hStore, RTCRSTOREID_USER_TRUSTED_CAS_AND_CERTIFICATES, pErrInfo);
    int const rcSystem = rtHttpAddSnapshot(hStore, RTCRSTOREID_SYSTEM_TRUSTED_CAS_AND_CERTIFICATES, pErrInfo);

    uint32_t const cAfter = RTCrStoreCertCount(hStore);
    if (cAfter != UINT32_MAX && cAfter > cBefore)
    {
        /* Something was added: failures become warnings. */
        if (RT_FAILURE(rcSystem))
            return -rcSystem;
        // Failure codes are negative, so a negated one is positive and passes RT_SUCCESS. Callers
        // therefore go on to export what was found. The system store's failure takes precedence
        // over the user store's.
        if (RT_FAILURE(rcUser))
            return -rcUser;
        // Neither source failed: an informational status is passed on, the system store's first.
        return rcSystem != VINF_SUCCESS ? rcSystem : rcUser;
    }
    if (RT_FAILURE(rcSystem))
        return rcSystem;
    if (RT_FAILURE(rcUser))
        return rcUser;
    // No source failed, yet the store did not grow. That includes a store which already held all
    // the certificates offered.
    return VERR_NOT_FOUND;
}


RTDECL(int) RTHttpGatherCaCertsInFile(const char *pszCaFile, uint32_t fFlags, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    RT_NOREF(fFlags);
    RTCRSTORE hStore = NIL_RTCRSTORE;
    int rc = RTCrStoreCreateInMem(&hStore, 256);
    if (RT_SUCCESS(rc))
    {
        rc = RTHttpGatherCaCertsInStore(hStore, 0, pErrInfo);
        // The export's status replaces the one from gathering, so a warning about a single source
        // does not reach the caller once the file is written.
        if (RT_SUCCESS(rc))
            rc = RTCrStoreCertExportAsPem(hStore, 0, pszCaFile);
        RTCrStoreRelease(hStore);
    }
    return rc;
}


RTDECL(int) RTHttpUseTemporaryCaFile(RTHTTP hHttp, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;

    // The buffer receives the generated name and, on success, becomes pszCaFile itself, so it is
    // not freed on that path.
    char *pszName = (char *)RTMemAllocZ(RTHTTP_TMP_NAME_SIZE);
    if (!pszName)
        return VERR_NO_STR_MEMORY;

    RTFILE hFile = NIL_RTFILE;
    // Mode 0600 limits the file to its owner. Sharing is left open because the export below writes
    // to the file by name while hFile is still open.
    int rc = RTFileOpenTemp(&hFile, pszName, RTHTTP_TMP_NAME_SIZE,
                            RTFILE_OPEN_CREATE | RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE
                            | (UINT64_C(0600) << RTFILE_OPEN_CREATE_MODE_SHIFT));
    if (RT_FAILURE(rc))
    {
        RTErrInfoAddF(pErrInfo, rc, "Error creating temorary file: %Rrc", rc);
        RTMemFree(pszName);
        return rc;
    }

    RTCRSTORE hStore = NIL_RTCRSTORE;
    rc = RTCrStoreCreateInMem(&hStore, 256);
    if (RT_SUCCESS(rc))
    {
        rc = RTHttpGatherCaCertsInStore(hStore, 0, pErrInfo);
        if (RT_SUCCESS(rc))
            rc = RTCrStoreCertExportAsPem(hStore, 0, pszName);
        RTCrStoreRelease(hStore);
    }
    // Closed before the outcome is examined, as the file is either handed to libcurl by name or
    // deleted next.
    RTFileClose(hFile);

    if (RT_SUCCESS(rc))
    {
        // The previous CA file is given up only now that the new one is complete; any failure
        // above leaves the handle with what it had.
        rtHttpUnsetCaFile(pThis);
        pThis->pszCaFile     = pszName;
        pThis->fDeleteCaFile = true;
        return VINF_SUCCESS;
    }
    // The file exists by now, possibly half written, so failure has to remove it as well as free
    // its name.
    RTFileDelete(pszName);
    RTMemFree(pszName);
    return rc;
}


RTDECL(int) RTHttpSetDownloadProgressCallback(RTHTTP hHttp, PFNRTHTTPPROGRESS pfnProgress, void *pvUser) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // NULL turns reporting off: rtHttpProgress tests the pointer before each call, and size hints
    // and aborts work without it.
    pThis->pfnDownloadProgress    = pfnProgress;
    pThis->pvDownloadProgressUser = pvUser;
    return VINF_SUCCESS;
}


/** Converts one of libcurl's progress figures to a byte count. */
static uint64_t rtHttpProgressBytes(double rd)
{
    // Written as a negation so that NaN also gives 0, along with zero and negative figures.
    if (!(rd > 0))
        return 0;
    // As a double the constant rounds to 2^64, the first value that does not fit. Converting it or
    // anything larger would be undefined behaviour, hence the clamp.
    if (rd >= 18446744073709551615.0)
        return UINT64_MAX;
    return (uint64_t)rd;
}


/** libcurl's progress function: records the size hint, reports, and aborts on request. */
static int rtHttpProgress(void *pvUser, double rdTotalDownload, double rdDownloaded,
                          double rdTotalUpload, double rdUploaded)
{
    RT_NOREF(rdTotalUpload, rdUploaded);
    PRTHTTPINTERNAL pThis = (PRTHTTPINTERNAL)pvUser;
    // A non-zero return makes libcurl give up the transfer.
    if (!pThis || pThis->u32Magic != RTHTTP_MAGIC)
        return 1;

    // Stored before the callback is called, and whether or not one is set, because
    // rtHttpWriteToMem relies on it.
    pThis->cbDownloadHint = rtHttpProgressBytes(rdTotalDownload);
    if (pThis->pfnDownloadProgress)
        pThis->pfnDownloadProgress(pThis, pThis->pvDownloadProgressUser, pThis->cbDownloadHint,
                                   rtHttpProgressBytes(rdDownloaded));
    // Returning 1 ends the transfer with CURLE_ABORTED_BY_CALLBACK. This is how a request to abort
    // takes effect.
    return __atomic_load_n(&pThis->fAbort, __ATOMIC_SEQ_CST) ? 1 : 0;
}


/*
 * Proxy settings.
 */

/** Hands a proxy to libcurl and keeps the values, leaving unchanged ones alone. */
static int rtHttpApplyProxyInt(PRTHTTPINTERNAL pThis, uint32_t enmType, const char *pszHost, uint32_t uPort,
                               const char *pszUsername, const char *pszPassword)
{
    // Tested before anything is changed. After this point a failure can leave the earlier settings
    // applied and the later ones as they were.
    if (!pszHost)
        return VERR_INVALID_PARAMETER;

    if (enmType != pThis->enmProxyType)
    {
        // The type goes to libcurl as a plain number, so the RTHTTP_PROXY_TYPE values must equal
        // libcurl's CURLPROXY ones. The stored copy changes only after libcurl has accepted the
        // value, so a refused one is tried again next time.
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYTYPE, (long)enmType) != CURLE_OK)
            return VERR_HTTP_CURL_PROXY_CONFIG;
        pThis->enmProxyType = enmType;
    }

    if (uPort != pThis->uProxyPort)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYPORT, (long)uPort) != CURLE_OK)
            return VERR_HTTP_CURL_PROXY_CONFIG;
        pThis->uProxyPort = uPort;
    }

    // Pointers are compared, not text. A string obtained from rtHttpQueryProxy and passed back
    // counts as unchanged, which also prevents the free below from destroying the very string
    // about to be copied. Equal text at another address is simply applied again.
    if (pszUsername != pThis->pszProxyUsername)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYUSERNAME, pszUsername) != CURLE_OK)
            return VERR_HTTP_CURL_PROXY_CONFIG;
        // libcurl made its own copy of the string in the call above, so the stored one can go.
        RTStrFree(pThis->pszProxyUsername);
        pThis->pszProxyUsername = NULL;
        if (pszUsername)
        {
            pThis->pszProxyUsername = RTStrDup(pszUsername);
            if (!pThis->pszProxyUsername)
                return VERR_NO_STR_MEMORY;
        }
    }

    // Same scheme as for the user name, except that the old password is wiped before it is freed.
    if (pszPassword != pThis->pszProxyPassword)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYPASSWORD, pszPassword) != CURLE_OK)
            return VERR_HTTP_CURL_PROXY_CONFIG;
        rtHttpFreeWiped(&pThis->pszProxyPassword);
        if (pszPassword)
        {
            pThis->pszProxyPassword = RTStrDup(pszPassword);
            if (!pThis->pszProxyPassword)
                return VERR_NO_STR_MEMORY;
        }
    }

    // Unlike the user name and password, the host cannot be NULL here, as the check at the top has
    // ruled that out.
    if (pszHost != pThis->pszProxyHost)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_PROXY, pszHost) != CURLE_OK)
            return VERR_HTTP_CURL_PROXY_CONFIG;
        RTStrFree(pThis->pszProxyHost);
        pThis->pszProxyHost = RTStrDup(pszHost);
        if (!pThis->pszProxyHost)
            return VERR_NO_STR_MEMORY;
    }
    return VINF_SUCCESS;
}


int rtHttpApplyProxy(RTHTTP hHttp, uint32_t enmType, const char *pszHost, uint32_t uPort,
                     const char *pszUsername, const char *pszPassword) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // fBusy is not tested, unlike in RTHttpSetProxy.
    return rtHttpApplyProxyInt(pThis, enmType, pszHost, uPort, pszUsername, pszPassword);
}


int rtHttpUseNoProxy(RTHTTP hHttp) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;

    // All five settings are attempted and the stored copies reset even if one of them is refused;
    // the results are judged together at the end.
    CURLcode const rc1 = curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYTYPE, (long)CURLPROXY_HTTP);
    pThis->enmProxyType = RTHTTP_PROXY_TYPE_HTTP;
    CURLcode const rc2 = curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYPORT, 1080L);
    // Matches the port just given to libcurl, so a later proxy on 1080 needs no port change while
    // any other port does.
    pThis->uProxyPort = 1080;
    CURLcode const rc3 = curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYUSERNAME, (char *)NULL);
    RTStrFree(pThis->pszProxyUsername);
    pThis->pszProxyUsername = NULL;
    CURLcode const rc4 = curl_easy_setopt(pThis->pCurl, CURLOPT_PROXYPASSWORD, (char *)NULL);
    rtHttpFreeWiped(&pThis->pszProxyPassword);
    CURLcode const rc5 = curl_easy_setopt(pThis->pCurl, CURLOPT_PROXY, (char *)NULL);
    RTStrFree(pThis->pszProxyHost);
    pThis->pszProxyHost = NULL;
    if (rc1 != CURLE_OK || rc2 != CURLE_OK || rc3 != CURLE_OK || rc4 != CURLE_OK || rc5 != CURLE_OK)
        return VERR_INTERNAL_ERROR_2;
    return VINF_SUCCESS;
}


int rtHttpApplyProxyUrl(RTHTTP hHttp, const char *pszProxyUrl) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!pszProxyUrl)
        return VERR_INVALID_POINTER;

    char *pszTmp = NULL;
    if (!strstr(pszProxyUrl, "://"))
    {
        size_t const cch = strlen(pszProxyUrl);
        pszTmp = (char *)RTMemTmpAlloc(sizeof("http://") - 1 + cch + 1);
        if (!pszTmp)
            return VERR_NO_TMP_MEMORY;
        memcpy(pszTmp, "http://", sizeof("http://") - 1);
        // Copies cch + 1 bytes to bring the terminator along.
        memcpy(pszTmp + sizeof("http://") - 1, pszProxyUrl, cch + 1);
        pszProxyUrl = pszTmp;
    }

    RTURIPARSED Parsed;
    int rc = RTUriParse(pszProxyUrl, &Parsed);
    if (RT_SUCCESS(rc))
    {
        char *pszHost = RTUriParsedAuthorityHost(pszProxyUrl, &Parsed);
        if (pszHost)
        {
            char *pszUsername = RTUriParsedAuthorityUsername(pszProxyUrl, &Parsed);
            char *pszPassword = RTUriParsedAuthorityPassword(pszProxyUrl, &Parsed);
            uint32_t uPort    = RTUriParsedAuthorityPort(pszProxyUrl, &Parsed);

            // These defaults hold for any scheme the chain below does not recognise: an HTTP proxy
            // on port 8080. A value without a scheme was given "http" above and so defaults to
            // port 80, while the socks schemes default to 1080.
            uint32_t enmType = RTHTTP_PROXY_TYPE_HTTP;
            uint32_t uDefPort = 8080;
            if (RTUriIsSchemeMatch(pszProxyUrl, "http"))
                uDefPort = 80;
            else if (RTUriIsSchemeMatch(pszProxyUrl, "socks4") || RTUriIsSchemeMatch(pszProxyUrl, "socks"))
                enmType = RTHTTP_PROXY_TYPE_SOCKS4, uDefPort = 1080;
            else if (RTUriIsSchemeMatch(pszProxyUrl, "socks4a"))
                enmType = RTHTTP_PROXY_TYPE_SOCKS4A, uDefPort = 1080;
            else if (RTUriIsSchemeMatch(pszProxyUrl, "socks5"))
                enmType = RTHTTP_PROXY_TYPE_SOCKS5, uDefPort = 1080;
            else if (RTUriIsSchemeMatch(pszProxyUrl, "socks5h"))
                enmType = RTHTTP_PROXY_TYPE_SOCKS5_HOSTNAME, uDefPort = 1080;
            // UINT32_MAX means the URL names no port.
            if (uPort == UINT32_MAX)
                uPort = uDefPort;

            // The strings are fresh copies, so the pointer comparison in there sees them as
            // changed, and they are applied and duplicated on each call. The copies made here
            // remain ours to free.
            rc = rtHttpApplyProxyInt(pThis, enmType, pszHost, uPort, pszUsername, pszPassword);

            RTStrFree(pszHost);
            RTStrFree(pszUsername);
            // The handle keeps a separate copy of the password, so this one is wiped before it is
            // released.
            if (pszPassword)
                RTMemWipeThoroughly(pszPassword, strlen(pszPassword), 2);
            RTStrFree(pszPassword);
        }
    }

    if (pszTmp)
        RTMemTmpFree(pszTmp);
    return rc;
}


char *rtHttpUrlHost(const char *pszUrl) RT_NOEXCEPT
{
    RTURIPARSED Parsed;
    // NULL stands for a missing URL as well as one that cannot be parsed. A host that is returned
    // must be freed with RTStrFree, as rtHttpIsExcludedByEnv does.
    if (!pszUrl || RT_FAILURE(RTUriParse(pszUrl, &Parsed)))
        return NULL;
    return RTUriParsedAuthorityHost(pszUrl, &Parsed);
}


/** Blanks and the control characters 9 to 13. */
static bool rtHttpIsBlankOrCtrl(char ch)
{
    // Tab, line feed, vertical tab, form feed and carriage return, besides the space.
    return ch == ' ' || (ch >= 9 && ch <= 13);
}


bool rtHttpIsExcludedByEnv(const char *pszUrl, const char *pszNoProxyList) RT_NOEXCEPT
{
    if (!pszUrl || !pszNoProxyList)
        return false;
    // The asterisk excludes every host only when it is the whole list.
    if (strcmp(pszNoProxyList, "*") == 0)
        return true;
    if (!*pszNoProxyList)
        return false;

    char *pszHost = rtHttpUrlHost(pszUrl);
    if (!pszHost)
        return false;
    size_t const cchHost = strlen(pszHost);

    bool fRet = false;
    const char *psz = pszNoProxyList;
    for (;;)
    {
        // Leading dots are skipped together with the separators, so ".lab.test" and "lab.test"
        // mean the same. Since an entry then starts on some other character, each round advances
        // and the loop ends.
        while (*psz == ',' || *psz == '.' || rtHttpIsBlankOrCtrl(*psz))
            psz++;
        if (!*psz)
            break;
        const char *pszEnd = psz;
        // Just a comma or a space ends an entry; a tab or line break before the comma is trimmed
        // afterwards.
        while (*pszEnd && *pszEnd != ',' && *pszEnd != ' ')
            pszEnd++;
        size_t cchEntry = (size_t)(pszEnd - psz);
        while (cchEntry > 0 && rtHttpIsBlankOrCtrl(psz[cchEntry - 1]))
            cchEntry--;

        if (cchEntry == cchHost)
        {
            if (RTStrNICmp(psz, pszHost, cchHost) == 0)
            {
                fRet = true;
                break;
            }
        }
        else if (   cchEntry > 0
                 && cchEntry < cchHost
                 && RTStrNICmp(psz, &pszHost[cchHost - cchEntry], cchEntry) == 0
                 && pszHost[cchHost - cchEntry - 1] == '.')
        {
            fRet = true;
            break;
        }
        psz = pszEnd;
    }

    RTStrFree(pszHost);
    return fRet;
}


int rtHttpProxyFromEnv(RTHTTP hHttp, const char *pszUrl) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;

    /* Exclusions first. */
    char   szTmp[1024];
    char  *pszNoProxy = szTmp;
    size_t cchActual  = 0;
    // The upper-case name is consulted only if the lower-case one is not set at all; an empty
    // lower-case variable still counts as set.
    int rc = RTEnvGetEx(RTENV_DEFAULT, "no_proxy", szTmp, sizeof(szTmp), &cchActual);
    if (rc == VERR_ENV_VAR_NOT_FOUND)
        rc = RTEnvGetEx(RTENV_DEFAULT, "NO_PROXY", szTmp, sizeof(szTmp), &cchActual);
    if (rc == VERR_BUFFER_OVERFLOW)
    {
        // cchActual now holds the value's length. The extra 1024 bytes cover the terminator and
        // some growth of the variable before it is read again; a length of 3000 gives 4024 bytes.
        size_t const cbNeeded = cchActual + 1024;
        pszNoProxy = (char *)RTMemTmpAlloc(cbNeeded);
        if (!pszNoProxy)
            return VERR_NO_TMP_MEMORY;
        // Both names are asked again in the same order, because which of them overflowed was not
        // recorded.
        rc = RTEnvGetEx(RTENV_DEFAULT, "no_proxy", pszNoProxy, cbNeeded, NULL);
        if (rc == VERR_ENV_VAR_NOT_FOUND)
            rc = RTEnvGetEx(RTENV_DEFAULT, "NO_PROXY", pszNoProxy, cbNeeded, NULL);
    }
    // A list that cannot be read excludes nothing. RTStrStrip may return a pointer into the middle
    // of the buffer, so the buffer is freed through pszNoProxy.
    bool const fExcluded = RT_SUCCESS(rc) && rtHttpIsExcludedByEnv(pszUrl, RTStrStrip(pszNoProxy));
    if (pszNoProxy != szTmp)
        RTMemTmpFree(pszNoProxy);
    // Clears what an earlier request on this handle may have set for a host that is not excluded.
    if (fExcluded)
        return rtHttpUseNoProxy(pThis);

    /* The variables for the URL's scheme. */
    static const char * const s_apszHttp[]  = { "http_proxy", "all_proxy", "ALL_PROXY", NULL };
    // The http list above has no upper-case HTTP_PROXY, so that variable is not read here; https
    // and ftp accept both spellings.
    static const char * const s_apszHttps[] = { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", NULL };
    static const char * const s_apszFtp[]   = { "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", NULL };
    const char * const *papszVars;
    if (RTStrIStartsWith(pszUrl, "http:"))
        papszVars = s_apszHttp;
    else if (RTStrIStartsWith(pszUrl, "https:"))
        papszVars = s_apszHttps;
    else if (RTStrIStartsWith(pszUrl, "ftp:"))
        papszVars = s_apszFtp;
    else
        return VERR_NOT_SUPPORTED;

    // Stays success when none of the variables is set; the proxy is then left as it is.
    rc = VINF_SUCCESS;
    for (unsigned i = 0; papszVars[i]; i++)
    {
        char szValue[1016 + sizeof("http://") - 1];
        char *pszValue = &szValue[sizeof("http://") - 1];
        int rc2 = RTEnvGetEx(RTENV_DEFAULT, papszVars[i], pszValue, 1016, NULL);
        if (RT_SUCCESS(rc2))
        {
            // A variable that is set but empty asks for no proxy and ends the search.
            if (!*pszValue)
                return rtHttpUseNoProxy(pThis);
            if (!strstr(pszValue, "://"))
            {
                pszValue -= sizeof("http://") - 1;
                memcpy(pszValue, "http://", sizeof("http://") - 1);
            }
            rc2 = rtHttpApplyProxyUrl(pThis, pszValue);
            if (RT_SUCCESS(rc2))
                rc = rc2;
        }
        else if (rc2 != VERR_ENV_VAR_NOT_FOUND)
        {
            // The first read error is kept, but a variable that is applied successfully replaces
            // it.
            if (RT_SUCCESS(rc))
                rc = rc2;
        }
    }
    return rc;
}


RTDECL(int) RTHttpUseSystemProxySettings(RTHTTP hHttp) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    // Refused during a request, because rtHttpConfigure reads this setting while it runs.
    if (__atomic_load_n(&pThis->fBusy, __ATOMIC_SEQ_CST))
        return VERR_WRONG_ORDER;
    // Just the choice is recorded; the proxy itself is determined by the next request, for that
    // request's URL.
    pThis->fUseSystemProxySettings = true;
    return VINF_SUCCESS;
}


RTDECL(int) RTHttpSetProxy(RTHTTP hHttp, const char *pszProxy, uint32_t uPort,
                           const char *pszProxyUser, const char *pszProxyPwd) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszProxy))
        return VERR_INVALID_PARAMETER;
    if (__atomic_load_n(&pThis->fBusy, __ATOMIC_SEQ_CST))
        return VERR_WRONG_ORDER;
    // From here on requests leave the proxy alone, even if applying it below fails.
    pThis->fUseSystemProxySettings = false;
    // Port 0 selects 1080. The user name and password may be NULL, which clears them.
    return rtHttpApplyProxyInt(pThis, RTHTTP_PROXY_TYPE_HTTP, pszProxy, uPort ? uPort : 1080,
                               pszProxyUser, pszProxyPwd);
}


// Hands out the handle's own strings, not copies. They stay valid until the proxy changes or the
// handle is destroyed, and the caller must not free them. Each output is optional.
int rtHttpQueryProxy(RTHTTP hHttp, uint32_t *penmType, uint32_t *puPort, const char **ppszHost,
                     const char **ppszUsername, const char **ppszPassword) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (penmType)
        *penmType = pThis->enmProxyType;
    if (puPort)
        *puPort = pThis->uProxyPort;
    if (ppszHost)
        *ppszHost = pThis->pszProxyHost;
    if (ppszUsername)
        *ppszUsername = pThis->pszProxyUsername;
    if (ppszPassword)
        *ppszPassword = pThis->pszProxyPassword;
    return VINF_SUCCESS;
}


/** Sets up the easy handle for a GET of the URL. */
static int rtHttpConfigure(PRTHTTPINTERNAL pThis, const char *pszUrl)
{
    if (curl_easy_setopt(pThis->pCurl, CURLOPT_URL, pszUrl) != CURLE_OK)
        return VERR_INVALID_PARAMETER;

    /* The proxy: the system's settings decide first, the environment when
       they decide nothing.  A caller-set proxy stays as it was given. */
    if (pThis->fUseSystemProxySettings)
    {
        // A positive status means the system settings made no decision, and the environment is
        // asked; VINF_SUCCESS means they did. A failure from either ends the request before any
        // transfer.
        int rc = rtHttpProxyFromSystem(pThis, pszUrl);
        if (rc > 0)
            rc = rtHttpProxyFromEnv(pThis, pszUrl);
        if (RT_FAILURE(rc))
            return rc;
    }

    // Sets TLS 1.0 as the lowest version, not the exact one; libcurl may negotiate a later one.
    if (curl_easy_setopt(pThis->pCurl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1) != CURLE_OK)
        return VERR_INVALID_PARAMETER;

    // Covers the caller's file as well as a temporary one from an earlier HTTPS request, so the
    // certificates are gathered once per handle, not once per request.
    if (pThis->pszCaFile)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_CAINFO, pThis->pszCaFile) != CURLE_OK)
            return VERR_HTTP_CURL_ERROR;
    }
    else if (RTStrIStartsWith(pszUrl, "https:"))
    {
        // On success this fills in pszCaFile, which the next step passes on.
        int rc = RTHttpUseTemporaryCaFile(pThis, NULL);
        if (RT_FAILURE(rc))
            return rc;
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_CAINFO, pThis->pszCaFile) != CURLE_OK)
            return VERR_HTTP_CURL_ERROR;
    }

    // libcurl calls the progress function only with NOPROGRESS at 0. Without it neither the size
    // hint nor RTHttpAbort would work, so it is set even when the caller has no callback.
    if (   curl_easy_setopt(pThis->pCurl, CURLOPT_PROGRESSFUNCTION, rtHttpProgress) != CURLE_OK
        || curl_easy_setopt(pThis->pCurl, CURLOPT_PROGRESSDATA, (void *)pThis) != CURLE_OK
        || curl_easy_setopt(pThis->pCurl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK)
        return VERR_HTTP_CURL_ERROR;

    // Skipped when the default is already in place or the caller's headers carry their own user
    // agent.
    if (!pThis->fHaveSetUserAgent && !pThis->fHaveUserAgentHeader)
    {
        if (curl_easy_setopt(pThis->pCurl, CURLOPT_USERAGENT, RTHTTP_USER_AGENT) != CURLE_OK)
            return VERR_HTTP_CURL_ERROR;
        pThis->fHaveSetUserAgent = true;
    }

    // Options persist on the easy handle, so this undoes what an earlier headers-only request
    // switched on; rtHttpGetToMem switches it on again after this if needed.
    if (   curl_easy_setopt(pThis->pCurl, CURLOPT_NOBODY, 0L) != CURLE_OK
        || curl_easy_setopt(pThis->pCurl, CURLOPT_HEADER, 0L) != CURLE_OK)
        return VERR_HTTP_CURL_ERROR;
    return VINF_SUCCESS;
}


/** Maps the result of a transfer and the response code to a status; keeps a 301's location. */
static int rtHttpMapResult(PRTHTTPINTERNAL pThis, CURLcode rcCurl)
{
    // Dropped before the result is looked at, so a location from an older request cannot be taken
    // for this one's.
    RTStrFree(pThis->pszRedirLocation);
    pThis->pszRedirLocation = NULL;

    switch (rcCurl)
    {
        case CURLE_OK:
        {
            long lResp = 0;
            curl_easy_getinfo(pThis->pCurl, CURLINFO_RESPONSE_CODE, &lResp);
            pThis->lLastResp = lResp;
            switch (lResp)
            {
                // Only 200 and 204 count as success. Other codes without a case of their own, such
                // as 201 or 302, end up as VERR_HTTP_CURL_ERROR.
                case 200:
                case 204:
                    return VINF_SUCCESS;
                case 301:
                {
                    // libcurl owns this string, so it has to be copied to outlast the next
                    // transfer.
                    const char *pszRedir = NULL;
                    if (   curl_easy_getinfo(pThis->pCurl, CURLINFO_REDIRECT_URL, &pszRedir) == CURLE_OK
                        && pszRedir)
                    {
                        size_t const cch = strlen(pszRedir);
                        // An empty location or one over 2047 characters is not kept; the status
                        // still says redirected, and RTHttpGetRedirLocation then finds nothing.
                        if (cch >= 1 && cch <= 2047)
                            pThis->pszRedirLocation = RTStrDup(pszRedir);
                    }
                    return VERR_HTTP_REDIRECTED;
                }
                case 400: return VERR_HTTP_BAD_REQUEST;
                case 403: return VERR_HTTP_ACCESS_DENIED;
                case 404: return VERR_HTTP_NOT_FOUND;
                default:  return VERR_HTTP_CURL_ERROR;
            }
        }
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_HOST:    return VERR_HTTP_HOST_NOT_FOUND;
        case CURLE_COULDNT_RESOLVE_PROXY:   return VERR_HTTP_PROXY_NOT_FOUND;
        case CURLE_COULDNT_CONNECT:         return VERR_HTTP_COULDNT_CONNECT;
        // rcOutput tells why the write function stopped. It is still a success after a short file
        // write, and VERR_WRITE_ERROR stands in.
        case CURLE_WRITE_ERROR:             return RT_FAILURE(pThis->rcOutput) ? pThis->rcOutput : VERR_WRITE_ERROR;
        case CURLE_SSL_CONNECT_ERROR:       return VERR_HTTP_SSL_CONNECT_ERROR;
        case CURLE_ABORTED_BY_CALLBACK:     return VERR_HTTP_ABORTED;
        case CURLE_PEER_FAILED_VERIFICATION: return VERR_HTTP_CACERT_CANNOT_AUTHENTICATE;
        case CURLE_SSL_CACERT_BADFILE:      return VERR_HTTP_CACERT_WRONG_FORMAT;
        default:                            return VERR_HTTP_CURL_ERROR;
    }
}


/** libcurl's write function for memory responses. */
static size_t rtHttpWriteToMem(char *pchData, size_t cbElem, size_t cElems, void *pvUser)
{
    PRTHTTPINTERNAL pThis = (PRTHTTPINTERNAL)pvUser;
    size_t const cb = cbElem * cElems;
    size_t const cbHeld = pThis->Output.cb;
    // The division detects a product that wrapped, and limiting cb alone first keeps the sum from
    // wrapping. With 0x3FFFFF0 bytes held, 14 more just fit and 16 are too many. After a failure
    // the held count is one above the limit, so every later call fails here as well.
    if (   (cElems && cb / cElems != cbElem)
        || cb > RTHTTP_MAX_MEM_DOWNLOAD
        || cbHeld + cb > RTHTTP_MAX_MEM_DOWNLOAD)
        pThis->rcOutput = VERR_TOO_MUCH_DATA;
    else
    {
        // The extra byte is for the terminator written after the data.
        bool fRoom = cbHeld + cb + 1 <= pThis->cbAllocated;
        if (!fRoom)
        {
            /* Grow in 64-byte steps, or at once to the announced size. */
            size_t cbNew = (cbHeld + cb + 64) & ~(size_t)63;
            // Both roundings leave room for the terminator: 100 bytes give 164 rounded down to
            // 128, and 63 give 64. With 1000 bytes announced, the first chunk of 100 allocates
            // 1024 at once. The upper bound keeps an oversized announcement from allocating more
            // than 64 MiB.
            if (pThis->cbDownloadHint >= cbNew && pThis->cbDownloadHint < RTHTTP_MEM_FAILED)
                cbNew = (size_t)((pThis->cbDownloadHint + 64) & ~(uint64_t)63);
            // If this fails the old block is still valid, and the common failure path below frees
            // it.
            void *pvNew = RTMemRealloc(pThis->pbResponse, cbNew);
            if (pvNew)
            {
                pThis->pbResponse  = (uint8_t *)pvNew;
                pThis->cbAllocated = cbNew;
                fRoom = true;
            }
            else
                pThis->rcOutput = VERR_NO_MEMORY;
        }
        if (fRoom)
        {
            memcpy(&pThis->pbResponse[cbHeld], pchData, cb);
            // Not counted in Output.cb; it lets rtHttpGetText return the buffer directly as a
            // string.
            pThis->pbResponse[cbHeld + cb] = '\0';
            pThis->Output.cb = cbHeld + cb;
            return cb;
        }
    }

    /* Overflow or no memory: drop the response and end the transfer. */
    RTMemFree(pThis->pbResponse);
    // Cleared so that rtHttpGetToMem does not free the block a second time.
    pThis->pbResponse  = NULL;
    pThis->cbAllocated = 0;
    pThis->Output.cb   = RTHTTP_MEM_FAILED;
    __atomic_store_n(&pThis->fAbort, true, __ATOMIC_SEQ_CST);
    // Taking fewer bytes than were delivered makes libcurl stop with CURLE_WRITE_ERROR, for which
    // rtHttpMapResult returns rcOutput.
    return 0;
}


/** libcurl's write function for file responses. */
static size_t rtHttpWriteToFile(char *pchData, size_t cbElem, size_t cElems, void *pvUser)
{
    PRTHTTPINTERNAL pThis = (PRTHTTPINTERNAL)pvUser;
    size_t cbWritten = 0;
    // A short write is passed on as its true count, which libcurl treats as an error because it
    // differs from the size delivered.
    int rc = RTFileWrite(pThis->Output.hFile, pchData, cbElem * cElems, &cbWritten);
    if (RT_SUCCESS(rc))
        return cbWritten;
    pThis->rcOutput = rc;
    return 0;
}


/** Starts a request: marks the handle busy, clears the per-request state and configures. */
static int rtHttpBeginRequest(PRTHTTPINTERNAL pThis, const char *pszUrl)
{
    // Test and claim are one atomic step, so of two threads starting a request at once just one
    // gets the handle. The other returns without touching fBusy or the running request's state.
    if (__atomic_exchange_n(&pThis->fBusy, true, __ATOMIC_SEQ_CST))
        return VERR_WRONG_ORDER;
    // Cleared only after the claim, so that a refused second request cannot cancel an abort meant
    // for the running one.
    __atomic_store_n(&pThis->fAbort, false, __ATOMIC_SEQ_CST);
    pThis->rcOutput       = VINF_SUCCESS;
    pThis->cbDownloadHint = 0;
    // On failure the claim is released right here and callers simply return; on success the caller
    // must release it when the transfer is over.
    int rc = pszUrl ? rtHttpConfigure(pThis, pszUrl) : VERR_INVALID_POINTER;
    if (RT_FAILURE(rc))
        __atomic_store_n(&pThis->fBusy, false, __ATOMIC_SEQ_CST);
    return rc;
}


/** GET into memory, the body or only the headers.  The handle is checked before the outputs. */
static int rtHttpGetToMem(RTHTTP hHttp, const char *pszUrl, bool fHeadersOnly, void **ppvResponse, size_t *pcb)
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!ppvResponse || !pcb)
        return VERR_INVALID_POINTER;
    *ppvResponse = NULL;
    *pcb = 0;

    int rc = rtHttpBeginRequest(pThis, pszUrl);
    if (RT_FAILURE(rc))
        return rc;

    // Done after the claim, because until then these fields may belong to another request.
    pThis->Output.cb   = 0;
    pThis->cbAllocated = 0;
    pThis->pbResponse  = NULL;
    // For headers only, HEADER sends the header lines to the write function and NOBODY leaves the
    // body out. rtHttpConfigure has just reset both, so they must be set after it.
    if (   curl_easy_setopt(pThis->pCurl, CURLOPT_WRITEFUNCTION, rtHttpWriteToMem) != CURLE_OK
        || curl_easy_setopt(pThis->pCurl, CURLOPT_WRITEDATA, (void *)pThis) != CURLE_OK
        || (   fHeadersOnly
            && (   curl_easy_setopt(pThis->pCurl, CURLOPT_NOBODY, 1L) != CURLE_OK
                || curl_easy_setopt(pThis->pCurl, CURLOPT_HEADER, 1L) != CURLE_OK)))
        rc = VERR_HTTP_CURL_ERROR;
    else
    {
        CURLcode const rcCurl = curl_easy_perform(pThis->pCurl);
        rc = rtHttpMapResult(pThis, rcCurl);
        if (RT_SUCCESS(rc) && RT_FAILURE(pThis->rcOutput))
            rc = pThis->rcOutput;
        // Any failure discards what was received, including the page sent with a 404, and the
        // outputs stay NULL and 0. An empty response that succeeds also gives NULL and 0, but with
        // a success status.
        if (RT_FAILURE(rc))
            RTMemFree(pThis->pbResponse);
        else
        {
            *ppvResponse = pThis->pbResponse;
            *pcb         = pThis->Output.cb;
            rc = pThis->rcOutput;
        }
    }

    // The buffer now belongs to the caller or is freed, so the handle forgets it. This must
    // precede the release of fBusy, after which another request may use the fields.
    pThis->pbResponse  = NULL;
    pThis->cbAllocated = 0;
    pThis->Output.cb   = 0;
    __atomic_store_n(&pThis->fBusy, false, __ATOMIC_SEQ_CST);
    return rc;
}


/** The text forms: a successful empty response becomes an empty string; no text on failure. */
static int rtHttpGetText(RTHTTP hHttp, const char *pszUrl, bool fHeadersOnly, char **ppszNotUtf8)
{
    if (!rtHttpValidate(hHttp))
    {
        // rtHttpGetToMem leaves the outputs alone on a bad handle; the text forms set theirs to
        // NULL.
        if (ppszNotUtf8)
            *ppszNotUtf8 = NULL;
        return VERR_INVALID_HANDLE;
    }
    if (!ppszNotUtf8)
        return VERR_INVALID_POINTER;
    void  *pv = NULL;
    size_t cb = 0;
    int rc = rtHttpGetToMem(hHttp, pszUrl, fHeadersOnly, &pv, &cb);
    // An empty response has no buffer, since the write function stored nothing; one zeroed byte
    // serves as the empty string.
    if (RT_SUCCESS(rc) && !pv)
        pv = RTMemAllocZ(1);
    *ppszNotUtf8 = (char *)pv;
    return rc;
}


RTDECL(int) RTHttpGetText(RTHTTP hHttp, const char *pszUrl, char **ppszNotUtf8) RT_NOEXCEPT
{
    // The bytes are returned as received, with no check or conversion of their encoding. The
    // caller releases them with RTHttpFreeResponseText.
    return rtHttpGetText(hHttp, pszUrl, false, ppszNotUtf8);
}


RTDECL(int) RTHttpGetHeaderText(RTHTTP hHttp, const char *pszUrl, char **ppszNotUtf8) RT_NOEXCEPT
{
    return rtHttpGetText(hHttp, pszUrl, true, ppszNotUtf8);
}


RTDECL(void) RTHttpFreeResponseText(char *pszNotUtf8) RT_NOEXCEPT
{
    RTMemFree(pszNotUtf8);
}


RTDECL(int) RTHttpGetBinary(RTHTTP hHttp, const char *pszUrl, void **ppvResponse, size_t *pcb) RT_NOEXCEPT
{
    // The block holds one terminating byte beyond the size reported in pcb. It is released with
    // RTHttpFreeResponse.
    return rtHttpGetToMem(hHttp, pszUrl, false, ppvResponse, pcb);
}


RTDECL(int) RTHttpGetHeaderBinary(RTHTTP hHttp, const char *pszUrl, void **ppvResponse, size_t *pcb) RT_NOEXCEPT
{
    return rtHttpGetToMem(hHttp, pszUrl, true, ppvResponse, pcb);
}


RTDECL(void) RTHttpFreeResponse(void *pvResponse) RT_NOEXCEPT
{
    RTMemFree(pvResponse);
}


RTDECL(int) RTHttpGetFile(RTHTTP hHttp, const char *pszUrl, const char *pszDstFile) RT_NOEXCEPT
{
    PRTHTTPINTERNAL pThis = rtHttpValidate(hHttp);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (!pszDstFile)
        return VERR_INVALID_POINTER;

    int rc = rtHttpBeginRequest(pThis, pszUrl);
    if (RT_FAILURE(rc))
        return rc;

    // Takes over the union from the memory form, whose count would otherwise be read as a file
    // handle.
    pThis->Output.hFile = NIL_RTFILE;
    if (   curl_easy_setopt(pThis->pCurl, CURLOPT_WRITEFUNCTION, rtHttpWriteToFile) != CURLE_OK
        || curl_easy_setopt(pThis->pCurl, CURLOPT_WRITEDATA, (void *)pThis) != CURLE_OK)
        rc = VERR_HTTP_CURL_ERROR;
    else
    {
        // Opened only once the request is fully configured, so a bad URL or a failing proxy setup
        // does not replace an existing file. After this point a failed transfer leaves the file
        // with whatever was written, such as the body of a 404.
        rc = RTFileOpen(&pThis->Output.hFile, pszDstFile,
                        RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_WRITE);
        if (RT_SUCCESS(rc))
        {
            CURLcode const rcCurl = curl_easy_perform(pThis->pCurl);
            rc = rtHttpMapResult(pThis, rcCurl);
            if (RT_SUCCESS(rc))
                rc = pThis->rcOutput;
            // Closed on every outcome of the transfer. A close error is reported only if all went
            // well before, so it does not hide the first failure.
            int const rcClose = RTFileClose(pThis->Output.hFile);
            if (RT_SUCCESS(rc) && RT_FAILURE(rcClose))
                rc = rcClose;
        }
    }

    // Reset before fBusy is released, so that the next request's handle cannot be overwritten.
    pThis->Output.hFile = NIL_RTFILE;
    __atomic_store_n(&pThis->fBusy, false, __ATOMIC_SEQ_CST);
    return rc;
}
