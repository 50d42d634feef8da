/*
 * The S3 client: requests to an object store over the S3 REST interface
 * through one libcurl easy handle per client.
 *
 * Every request is prepared the same way (rtS3ResetHandle), carries "Host:",
 * "Date:" and an "Authorization:" header signed with HMAC-SHA1 over the
 * version 2 string to sign (method, empty Content-MD5, content type, date
 * and the resource "/bucket/key"), and its result is the HTTP status mapped
 * to a status code (rtS3Perform).  Bucket and key listings are XML documents
 * parsed with libxml2 into linked lists of records.
 */
#include <nelk/s3.h>
#include "internal/s3.h"
#include "internal/xmlquiet.h"

#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nelk/base64.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/time.h>

#include <string.h>


/** Magic of a live client. */
#define RTS3_MAGIC          UINT32_C(0x18750401)
/** Magic of a destroyed client. */
#define RTS3_MAGIC_DEAD     UINT32_C(0x19320210)

/** The client record. */
typedef struct RTS3CLIENTINT
{
    uint32_t            u32Magic;
    CURL               *pCurl;
    char               *pszAccessKey;
    char               *pszSecretKey;
    char               *pszBaseHost;
    char               *pszUserAgent;
    PFNRTS3PROGRESS     pfnProgressCallback;
    void               *pvUser;
    /** Response code of the last completed transfer. */
    long                lLastResp;
} RTS3CLIENTINT;

/** A response body collected in memory (NUL-terminated). */
typedef struct RTS3MEMBUF
{
    char   *pszBuf;
    size_t  cb;
    /** Growing the buffer failed; what came so far is lost. */
    bool    fNoMemory;
} RTS3MEMBUF;


/** True when @a hS3 points to a live client. */
static bool rtS3IsValid(RTS3CLIENT hS3)
{
    return RT_VALID_PTR(hS3) && hS3->u32Magic == RTS3_MAGIC;
}


/*
 * libcurl callbacks.
 */

/** Discards a response body. */
static size_t rtS3WriteNothingCallback(void *pvBuf, size_t cbItem, size_t cItems, void *pvUser)
{
    RT_NOREF(pvBuf, pvUser);
    return cbItem * cItems;
}

/** Appends to a body in memory. */
static size_t rtS3WriteMemoryCallback(void *pvBuf, size_t cbItem, size_t cItems, void *pvUser)
{
    RTS3MEMBUF  *pMem = (RTS3MEMBUF *)pvUser;
    size_t const cb   = cbItem * cItems;
    if (pMem->fNoMemory)
        return cb;
    char *pszNew = (char *)RTMemRealloc(pMem->pszBuf, pMem->cb + cb + 1);
    if (!pszNew)
    {
        RTMemFree(pMem->pszBuf);
        pMem->pszBuf    = NULL;
        pMem->cb        = 0;
        pMem->fNoMemory = true;
        return cb;
    }
    memcpy(&pszNew[pMem->cb], pvBuf, cb);
    pMem->cb += cb;
    pszNew[pMem->cb] = '\0';
    pMem->pszBuf = pszNew;
    return cb;
}

/** Writes a body into the download file. */
static size_t rtS3WriteFileCallback(void *pvBuf, size_t cbItem, size_t cItems, void *pvUser)
{
    size_t cbWritten = 0;
    RTFileWrite(*(RTFILE *)pvUser, pvBuf, cbItem * cItems, &cbWritten);
    return cbWritten;
}

/** Reads the upload file. */
static size_t rtS3ReadFileCallback(void *pvBuf, size_t cbItem, size_t cItems, void *pvUser)
{
    size_t cbRead = 0;
    RTFileRead(*(RTFILE *)pvUser, pvBuf, cbItem * cItems, &cbRead);
    return cbRead;
}

/** Turns libcurl's progress into the caller's percentage; a non-zero answer aborts the transfer. */
static int rtS3ProgressCallback(void *pvUser, double dDlTotal, double dDlNow, double dUlTotal, double dUlNow)
{
    RTS3CLIENT hS3 = (RTS3CLIENT)pvUser;
    if (!hS3 || !hS3->pfnProgressCallback)
        return 0;
    double dPercent;
    if (dDlTotal > 0)
        dPercent = 100.0 / dDlTotal * dDlNow;
    else if (dUlTotal > 0)
        dPercent = 100.0 / dUlTotal * dUlNow;
    else
        return 0;
    if (hS3->pfnProgressCallback((unsigned)dPercent, hS3->pvUser) != 0)
        return -1;
    return 0;
}


/*
 * Requests.
 */

/** Prepares the easy handle for a new request. */
static void rtS3ResetHandle(RTS3CLIENT hS3)
{
    curl_easy_reset(hS3->pCurl);
    curl_easy_setopt(hS3->pCurl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
    if (hS3->pszUserAgent)
        curl_easy_setopt(hS3->pCurl, CURLOPT_USERAGENT, hS3->pszUserAgent);
    if (hS3->pfnProgressCallback)
    {
        curl_easy_setopt(hS3->pCurl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(hS3->pCurl, CURLOPT_PROGRESSFUNCTION, rtS3ProgressCallback);
        curl_easy_setopt(hS3->pCurl, CURLOPT_PROGRESSDATA, hS3);
    }
    curl_easy_setopt(hS3->pCurl, CURLOPT_WRITEFUNCTION, rtS3WriteNothingCallback);
}

/**
 * Runs the transfer and maps its result.  @a pfAnswered tells whether a
 * response came (its code is then the handle's HTTP status).
 */
static int rtS3Perform(RTS3CLIENT hS3, bool *pfAnswered = NULL)
{
    if (pfAnswered)
        *pfAnswered = false;
    CURLcode const rcCurl = curl_easy_perform(hS3->pCurl);
    if (rcCurl == CURLE_OK)
    {
        if (pfAnswered)
            *pfAnswered = true;
        curl_easy_getinfo(hS3->pCurl, CURLINFO_RESPONSE_CODE, &hS3->lLastResp);
        switch (hS3->lLastResp)
        {
            case 200:
            case 204: return VINF_SUCCESS;
            case 403: return VERR_S3_ACCESS_DENIED;
            case 404: return VERR_S3_NOT_FOUND;
            default:  return VERR_INTERNAL_ERROR;
        }
    }
    switch (rcCurl)
    {
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_REMOTE_ACCESS_DENIED:
            return VERR_S3_ACCESS_DENIED;
        case CURLE_ABORTED_BY_CALLBACK:
            return VERR_S3_CANCELED;
        default:
            return VERR_INTERNAL_ERROR;
    }
}

/** The request URL: base host, "bucket.host" or "bucket.host/key"; NULL when out of memory. */
static char *rtS3Url(RTS3CLIENT hS3, const char *pszBucket, const char *pszKey)
{
    char *pszUrl = NULL;
    if (!pszBucket || !*pszBucket)
        RTStrAPrintf(&pszUrl, "%s", hS3->pszBaseHost);
    else if (!pszKey || !*pszKey)
        RTStrAPrintf(&pszUrl, "%s.%s", pszBucket, hS3->pszBaseHost);
    else
        RTStrAPrintf(&pszUrl, "%s.%s/%s", pszBucket, hS3->pszBaseHost, pszKey);
    return pszUrl;
}

/** The "Host:" header of a request for @a pszBucket (which may be empty). */
static char *rtS3HostHeader(RTS3CLIENT hS3, const char *pszBucket)
{
    char *pszHeader = NULL;
    if (!pszBucket || !*pszBucket)
        RTStrAPrintf(&pszHeader, "Host: %s", hS3->pszBaseHost);
    else
        RTStrAPrintf(&pszHeader, "Host: %s.%s", pszBucket, hS3->pszBaseHost);
    return pszHeader;
}

/** The "Date:" header with the current time in UTC. */
static char *rtS3DateHeader(void)
{
    static const char * const s_apszDays[]   = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static const char * const s_apszMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    RTTIMESPEC Now;
    RTTIME     Time;
    RTTimeExplode(&Time, RTTimeNow(&Now));
    char *pszHeader = NULL;
    RTStrAPrintf(&pszHeader, "Date: %s, %02u %s %04d %02u:%02u:%02u UTC",
                 s_apszDays[Time.u8WeekDay % 7], Time.u8MonthDay, s_apszMonths[(Time.u8Month + 11) % 12],
                 Time.i32Year, Time.u8Hour, Time.u8Minute, Time.u8Second);
    return pszHeader;
}

/** The text after @a pszPrefix of the first header line beginning with it, else "". */
static const char *rtS3HeaderValue(char **papszHeaders, size_t cHeaders, const char *pszPrefix)
{
    size_t const cchPrefix = strlen(pszPrefix);
    for (size_t i = 0; i < cHeaders; i++)
        if (papszHeaders[i] && !strncmp(papszHeaders[i], pszPrefix, cchPrefix))
            return papszHeaders[i] + cchPrefix;
    return "";
}

/**
 * The "Authorization:" header: the access key and the Base64 text of the
 * HMAC-SHA1 (keyed with the secret key) of the string to sign.
 */
static char *rtS3CreateSignature(RTS3CLIENT hS3, const char *pszAction, const char *pszBucket, const char *pszKey,
                                 char **papszHeaders, size_t cHeaders)
{
    const char *pszContentType = rtS3HeaderValue(papszHeaders, cHeaders, "Content-Type: ");
    const char *pszDate        = rtS3HeaderValue(papszHeaders, cHeaders, "Date: ");

    char *pszSigText = NULL;
    if (RTStrAPrintf(&pszSigText, "%s\n\n%s\n%s\n/%s%s%s", pszAction, pszContentType, pszDate,
                     pszBucket && *pszBucket ? pszBucket : "", pszBucket && *pszBucket ? "/" : "",
                     pszKey && *pszKey ? pszKey : "") < 0)
        return NULL;

    unsigned char abSig[1024];
    unsigned int  cbSig = sizeof(abSig);
    unsigned char *pbSig = HMAC(EVP_sha1(), hS3->pszSecretKey, (int)strlen(hS3->pszSecretKey),
                                (const unsigned char *)pszSigText, strlen(pszSigText), abSig, &cbSig);
    RTStrFree(pszSigText);
    if (!pbSig)
        return NULL;

    size_t const cchBase64 = RTBase64EncodedLength(cbSig);
    char *pszBase64 = (char *)RTMemAlloc(cchBase64 + 1);
    if (!pszBase64)
        return NULL;
    char *pszHeader = NULL;
    if (RT_SUCCESS(RTBase64Encode(abSig, cbSig, pszBase64, cchBase64 + 1, NULL)))
        RTStrAPrintf(&pszHeader, "Authorization: AWS %s:%s", hS3->pszAccessKey, pszBase64);
    RTMemFree(pszBase64);
    return pszHeader;
}

/** Room for the header lines of a request: the operation's own, then Host, Date and Authorization. */
#define RTS3_MAX_HEADERS    5

/**
 * Builds the request: URL, the operation's own header lines (copied; may
 * be none) followed by Host, Date and Authorization signed for @a pszAction.
 * On success the header list is set on the handle; the caller frees it with
 * rtS3FreeHeaders after the transfer.
 */
static int rtS3SetupRequest(RTS3CLIENT hS3, const char *pszAction, const char *pszBucket, const char *pszKey,
                            const char * const *papszOwn, size_t cOwn, char **papszHeaders, struct curl_slist **ppList)
{
    *ppList = NULL;
    char *pszUrl = rtS3Url(hS3, pszBucket, pszKey);
    if (!pszUrl)
        return VERR_NO_MEMORY;
    curl_easy_setopt(hS3->pCurl, CURLOPT_URL, pszUrl);
    RTStrFree(pszUrl);

    size_t cHeaders = 0;
    for (size_t i = 0; i < cOwn; i++)
        papszHeaders[cHeaders++] = RTStrDup(papszOwn[i]);
    papszHeaders[cHeaders++] = rtS3HostHeader(hS3, pszBucket);
    papszHeaders[cHeaders++] = rtS3DateHeader();
    papszHeaders[cHeaders]   = rtS3CreateSignature(hS3, pszAction, pszBucket, pszKey, papszHeaders, cHeaders);
    cHeaders++;

    struct curl_slist *pList = NULL;
    for (size_t i = 0; i < cHeaders; i++)
    {
        struct curl_slist *pNew = papszHeaders[i] ? curl_slist_append(pList, papszHeaders[i]) : NULL;
        if (!pNew)
        {
            curl_slist_free_all(pList);
            return VERR_NO_MEMORY;
        }
        pList = pNew;
    }
    curl_easy_setopt(hS3->pCurl, CURLOPT_HTTPHEADER, pList);
    *ppList = pList;
    return VINF_SUCCESS;
}

/** Frees the header list and the header strings of a request. */
static void rtS3FreeHeaders(char **papszHeaders, struct curl_slist *pList)
{
    curl_slist_free_all(pList);
    for (size_t i = 0; i < RTS3_MAX_HEADERS; i++)
        RTStrFree(papszHeaders[i]);
}

/**
 * A request without a body to send or keep: prepare, sign, transfer.
 * @a pMem collects the response body when given.
 */
static int rtS3SimpleRequest(RTS3CLIENT hS3, const char *pszAction, const char *pszBucket, const char *pszKey,
                             const char * const *papszOwn, size_t cOwn, RTS3MEMBUF *pMem, bool *pfAnswered)
{
    char *apszHeaders[RTS3_MAX_HEADERS] = { NULL };
    struct curl_slist *pList;
    int rc = rtS3SetupRequest(hS3, pszAction, pszBucket, pszKey, papszOwn, cOwn, apszHeaders, &pList);
    if (RT_SUCCESS(rc))
    {
        if (pMem)
        {
            curl_easy_setopt(hS3->pCurl, CURLOPT_WRITEFUNCTION, rtS3WriteMemoryCallback);
            curl_easy_setopt(hS3->pCurl, CURLOPT_WRITEDATA, pMem);
        }
        rc = rtS3Perform(hS3, pfAnswered);
        if (RT_SUCCESS(rc) && pMem && pMem->fNoMemory)
            rc = VERR_NO_MEMORY;
    }
    rtS3FreeHeaders(apszHeaders, pList);
    return rc;
}


/*
 * The client object.
 */

RTDECL(int) RTS3Create(PRTS3CLIENT phS3, const char *pszAccessKey, const char *pszSecretKey, const char *pszBaseHost,
                       const char *pszUserAgent) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phS3))
        return VERR_INVALID_POINTER;
    if (!pszBaseHost || !RT_VALID_PTR(pszBaseHost) || !*pszBaseHost)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszAccessKey) || !RT_VALID_PTR(pszSecretKey) || (pszUserAgent && !RT_VALID_PTR(pszUserAgent)))
        return VERR_INVALID_POINTER;

    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return VERR_INTERNAL_ERROR;
    RTS3CLIENTINT *pThis = (RTS3CLIENTINT *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
    {
        curl_global_cleanup();
        return VERR_NO_MEMORY;
    }
    pThis->pCurl = curl_easy_init();
    if (!pThis->pCurl)
    {
        RTMemFree(pThis);
        curl_global_cleanup();
        return VERR_INTERNAL_ERROR;
    }
    pThis->pszAccessKey = RTStrDup(pszAccessKey);
    pThis->pszSecretKey = RTStrDup(pszSecretKey);
    pThis->pszBaseHost  = RTStrDup(pszBaseHost);
    if (pszUserAgent)
        pThis->pszUserAgent = RTStrDup(pszUserAgent);
    pThis->u32Magic = RTS3_MAGIC;
    if (!pThis->pszAccessKey || !pThis->pszSecretKey || !pThis->pszBaseHost || (pszUserAgent && !pThis->pszUserAgent))
    {
        RTS3Destroy(pThis);
        return VERR_NO_MEMORY;
    }
    *phS3 = pThis;
    return VINF_SUCCESS;
}

RTDECL(void) RTS3Destroy(RTS3CLIENT hS3) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return;
    curl_easy_cleanup(hS3->pCurl);
    hS3->pCurl    = NULL;
    hS3->u32Magic = RTS3_MAGIC_DEAD;
    RTStrFree(hS3->pszAccessKey);
    RTStrFree(hS3->pszSecretKey);
    RTStrFree(hS3->pszBaseHost);
    RTStrFree(hS3->pszUserAgent);
    RTMemFree(hS3);
    curl_global_cleanup();
}

RTDECL(void) RTS3SetProgressCallback(RTS3CLIENT hS3, PFNRTS3PROGRESS pfnProgressCallback, void *pvUser) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return;
    hS3->pfnProgressCallback = pfnProgressCallback;
    hS3->pvUser              = pvUser;
}


/*
 * Listings.
 */

/** The text content of an element (all its descendants' text) as a heap string; NULL when it has none. */
static char *rtS3NodeText(xmlDocPtr pDoc, xmlNodePtr pNode)
{
    RT_NOREF(pDoc);
    xmlChar *pszText = xmlNodeGetContent(pNode);
    if (!pszText)
        return NULL;
    char *psz = *pszText ? RTStrDup((const char *)pszText) : NULL;
    xmlFree(pszText);
    return psz;
}

/** True for an element named @a pszName. */
static bool rtS3IsElement(xmlNodePtr pNode, const char *pszName)
{
    return pNode->type == XML_ELEMENT_NODE && !xmlStrcmp(pNode->name, (const xmlChar *)pszName);
}

/**
 * Parses a listing body (@a cbXml bytes), checks that its root element is
 * @a pszRoot and hands the document to @a pfnParse, which makes the records
 * and stores the list in @a pvList.  VERR_PARSE_ERROR without a document or
 * with another root element.
 */
static int rtS3ParseListing(const char *pchXml, size_t cbXml, const char *pszRoot,
                            int (*pfnParse)(xmlDocPtr pDoc, xmlNodePtr pRoot, void *pvList), void *pvList)
{
    if (!pchXml || cbXml > INT32_MAX)
        return VERR_PARSE_ERROR;
    xmlDocPtr pDoc;
    {
        RTXmlQuietScope quiet;
        pDoc = xmlReadMemory(pchXml, (int)cbXml, "", "ISO-8859-1", XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    }
    if (!pDoc)
        return VERR_PARSE_ERROR;
    xmlNodePtr pRoot = xmlDocGetRootElement(pDoc);
    int rc = VERR_PARSE_ERROR;
    if (pRoot && rtS3IsElement(pRoot, pszRoot))
        rc = pfnParse(pDoc, pRoot, pvList);
    xmlFreeDoc(pDoc);
    return rc;
}

/**
 * The first element named @a pszName among the descendants of @a pNode,
 * depth first: each child, then its descendants, before the next child.  The
 * recursion is as deep as the tree, which libxml2 bounds itself (the listing
 * is parsed without XML_PARSE_HUGE), so no depth of its own is imposed.
 */
static xmlNodePtr rtS3FindDescendant(xmlNodePtr pNode, const char *pszName)
{
    for (xmlNodePtr pChild = pNode->children; pChild; pChild = pChild->next)
    {
        if (rtS3IsElement(pChild, pszName))
            return pChild;
        xmlNodePtr pFound = rtS3FindDescendant(pChild, pszName);
        if (pFound)
            return pFound;
    }
    return NULL;
}

/** Frees a list of records along the next pointers: the name, the date text of @a a_pszDate and the record. */
template<typename a_Rec, char *a_Rec::*a_pszDate>
static void rtS3FreeRecords(a_Rec *pRec)
{
    while (pRec)
    {
        a_Rec *pNext = pRec->pNext;
        RTStrFree(pRec->pszName);
        RTStrFree(pRec->*a_pszDate);
        RTMemFree(pRec);
        pRec = pNext;
    }
}

RTDECL(int) RTS3BucketsDestroy(PRTS3BUCKETREC pBuckets) RT_NOEXCEPT
{
    rtS3FreeRecords<RTS3BUCKETREC, &RTS3BUCKETREC::pszCreationDate>(pBuckets);
    return VINF_SUCCESS;
}

RTDECL(int) RTS3KeysDestroy(PRTS3KEYREC pKeys) RT_NOEXCEPT
{
    rtS3FreeRecords<RTS3KEYREC, &RTS3KEYREC::pszLastModified>(pKeys);
    return VINF_SUCCESS;
}

/** Fills a bucket record from one child element of its "Bucket" element. */
static void rtS3BucketField(xmlDocPtr pDoc, xmlNodePtr pField, PRTS3BUCKETREC pRec)
{
    if (rtS3IsElement(pField, "Name") && !pRec->pszName)
        pRec->pszName = rtS3NodeText(pDoc, pField);
    else if (rtS3IsElement(pField, "CreationDate") && !pRec->pszCreationDate)
        pRec->pszCreationDate = rtS3NodeText(pDoc, pField);
}

/** Fills a key record from one child element of its "Contents" element. */
static void rtS3KeyField(xmlDocPtr pDoc, xmlNodePtr pField, PRTS3KEYREC pRec)
{
    if (rtS3IsElement(pField, "Key") && !pRec->pszName)
        pRec->pszName = rtS3NodeText(pDoc, pField);
    else if (rtS3IsElement(pField, "LastModified") && !pRec->pszLastModified)
        pRec->pszLastModified = rtS3NodeText(pDoc, pField);
    else if (rtS3IsElement(pField, "Size"))
    {
        char *pszSize = rtS3NodeText(pDoc, pField);
        pRec->cbFile = pszSize ? RTStrToUInt64(pszSize) : 0;
        RTStrFree(pszSize);
    }
}

/**
 * Makes one record, linked in document order, for each child element of
 * @a pParent (which may be NULL: no records) named @a pszRecord, its fields
 * filled from that element's children by @a pfnField.
 */
template<typename a_Rec, char *a_Rec::*a_pszDate>
static int rtS3ParseRecords(xmlDocPtr pDoc, xmlNodePtr pParent, const char *pszRecord,
                            void (*pfnField)(xmlDocPtr, xmlNodePtr, a_Rec *), a_Rec **ppFirst)
{
    a_Rec *pFirst = NULL, *pLast = NULL;
    for (xmlNodePtr pCur = pParent ? pParent->children : NULL; pCur; pCur = pCur->next)
    {
        if (!rtS3IsElement(pCur, pszRecord))
            continue;
        a_Rec *pRec = (a_Rec *)RTMemAllocZ(sizeof(*pRec));
        if (!pRec)
        {
            rtS3FreeRecords<a_Rec, a_pszDate>(pFirst);
            return VERR_NO_MEMORY;
        }
        for (xmlNodePtr pField = pCur->children; pField; pField = pField->next)
            pfnField(pDoc, pField, pRec);
        pRec->pPrev = pLast;
        if (pLast)
            pLast->pNext = pRec;
        else
            pFirst = pRec;
        pLast = pRec;
    }
    *ppFirst = pFirst;
    return VINF_SUCCESS;
}

/** The "Bucket" elements of the first "Buckets" found in a document whose root is checked. */
static int rtS3ParseBucketsCallback(xmlDocPtr pDoc, xmlNodePtr pRoot, void *pvList)
{
    return rtS3ParseRecords<RTS3BUCKETREC, &RTS3BUCKETREC::pszCreationDate>(
        pDoc, rtS3FindDescendant(pRoot, "Buckets"), "Bucket", rtS3BucketField, (PRTS3BUCKETREC *)pvList);
}

/** The root's "Contents" elements. */
static int rtS3ParseKeysCallback(xmlDocPtr pDoc, xmlNodePtr pRoot, void *pvList)
{
    return rtS3ParseRecords<RTS3KEYREC, &RTS3KEYREC::pszLastModified>(pDoc, pRoot, "Contents", rtS3KeyField,
                                                                     (PRTS3KEYREC *)pvList);
}

int rtS3ParseBucketListing(const char *pchXml, size_t cbXml, PRTS3BUCKETREC *ppBuckets) RT_NOEXCEPT
{
    *ppBuckets = NULL;
    return rtS3ParseListing(pchXml, cbXml, "ListAllMyBucketsResult", rtS3ParseBucketsCallback, ppBuckets);
}

int rtS3ParseKeyListing(const char *pchXml, size_t cbXml, PRTS3KEYREC *ppKeys) RT_NOEXCEPT
{
    *ppKeys = NULL;
    return rtS3ParseListing(pchXml, cbXml, "ListBucketResult", rtS3ParseKeysCallback, ppKeys);
}

/**
 * Runs a listing request for @a pszBucket (NULL: the account's buckets) and
 * hands the body to @a pfnParse, which stores the list in @a ppvList.
 */
template<typename a_Rec>
static int rtS3GetListing(RTS3CLIENT hS3, const char *pszBucket,
                          int (*pfnParse)(const char *pchXml, size_t cbXml, a_Rec **ppList) RT_NOEXCEPT, a_Rec **ppList)
{
    rtS3ResetHandle(hS3);
    RTS3MEMBUF Mem = { NULL, 0, false };
    int rc = rtS3SimpleRequest(hS3, "GET", pszBucket, NULL, NULL, 0, &Mem, NULL);
    if (RT_SUCCESS(rc))
        rc = pfnParse(Mem.pszBuf, Mem.cb, ppList);
    RTMemFree(Mem.pszBuf);
    return rc;
}

RTDECL(int) RTS3GetBuckets(RTS3CLIENT hS3, PRTS3BUCKETREC *ppBuckets) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(ppBuckets))
        return VERR_INVALID_POINTER;
    *ppBuckets = NULL;
    return rtS3GetListing(hS3, NULL, rtS3ParseBucketListing, ppBuckets);
}

RTDECL(int) RTS3GetBucketKeys(RTS3CLIENT hS3, const char *pszBucketName, PRTS3KEYREC *ppKeys) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(ppKeys))
        return VERR_INVALID_POINTER;
    *ppKeys = NULL;
    if (!RT_VALID_PTR(pszBucketName))
        return VERR_INVALID_POINTER;
    return rtS3GetListing(hS3, pszBucketName, rtS3ParseKeyListing, ppKeys);
}


/*
 * Buckets and keys.
 */

RTDECL(int) RTS3CreateBucket(RTS3CLIENT hS3, const char *pszBucketName) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszBucketName))
        return VERR_INVALID_POINTER;

    rtS3ResetHandle(hS3);
    curl_easy_setopt(hS3->pCurl, CURLOPT_PUT, 1L);
    curl_easy_setopt(hS3->pCurl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(hS3->pCurl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)0);
    static const char * const s_apszOwn[] = { "Content-Length: 0" };
    bool fAnswered;
    int rc = rtS3SimpleRequest(hS3, "PUT", pszBucketName, NULL, s_apszOwn, RT_ELEMENTS(s_apszOwn), NULL, &fAnswered);
    if (RT_FAILURE(rc) && fAnswered && hS3->lLastResp == 409)
        rc = VERR_S3_BUCKET_ALREADY_EXISTS;
    return rc;
}

RTDECL(int) RTS3DeleteBucket(RTS3CLIENT hS3, const char *pszBucketName) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszBucketName))
        return VERR_INVALID_POINTER;

    rtS3ResetHandle(hS3);
    curl_easy_setopt(hS3->pCurl, CURLOPT_CUSTOMREQUEST, "DELETE");
    bool fAnswered;
    int rc = rtS3SimpleRequest(hS3, "DELETE", pszBucketName, NULL, NULL, 0, NULL, &fAnswered);
    if (RT_FAILURE(rc) && fAnswered && hS3->lLastResp == 409)
        rc = VERR_S3_BUCKET_NOT_EMPTY;
    return rc;
}

RTDECL(int) RTS3DeleteKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName) RT_NOEXCEPT
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszBucketName) || !RT_VALID_PTR(pszKeyName))
        return VERR_INVALID_POINTER;

    rtS3ResetHandle(hS3);
    curl_easy_setopt(hS3->pCurl, CURLOPT_CUSTOMREQUEST, "DELETE");
    return rtS3SimpleRequest(hS3, "DELETE", pszBucketName, pszKeyName, NULL, 0, NULL, NULL);
}

/** Checks the handle and the names of a download or upload. */
static int rtS3CheckKeyFileArgs(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName,
                                const char *pszFilename)
{
    if (!rtS3IsValid(hS3))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszBucketName) || !RT_VALID_PTR(pszKeyName) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_POINTER;
    return VINF_SUCCESS;
}

RTDECL(int) RTS3GetKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName,
                       const char *pszFilename) RT_NOEXCEPT
{
    int rc = rtS3CheckKeyFileArgs(hS3, pszBucketName, pszKeyName, pszFilename);
    if (RT_FAILURE(rc))
        return rc;

    /* A new file only: an existing one fails before any request. */
    RTFILE hFile;
    rc = RTFileOpen(&hFile, pszFilename, RTFILE_OPEN_CREATE | RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE);
    if (RT_FAILURE(rc))
        return rc;

    rtS3ResetHandle(hS3);
    curl_easy_setopt(hS3->pCurl, CURLOPT_WRITEFUNCTION, rtS3WriteFileCallback);
    curl_easy_setopt(hS3->pCurl, CURLOPT_WRITEDATA, &hFile);
    rc = rtS3SimpleRequest(hS3, "GET", pszBucketName, pszKeyName, NULL, 0, NULL, NULL);

    RTFileClose(hFile);
    if (RT_FAILURE(rc))
        RTFileDelete(pszFilename);
    return rc;
}

RTDECL(int) RTS3PutKey(RTS3CLIENT hS3, const char *pszBucketName, const char *pszKeyName,
                       const char *pszFilename) RT_NOEXCEPT
{
    int rc = rtS3CheckKeyFileArgs(hS3, pszBucketName, pszKeyName, pszFilename);
    if (RT_FAILURE(rc))
        return rc;

    RTFILE hFile;
    rc = RTFileOpen(&hFile, pszFilename, RTFILE_OPEN_EXISTING | RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    rc = RTFileGetSize(hFile, &cbFile);
    if (RT_FAILURE(rc))
    {
        RTFileClose(hFile);
        return rc;
    }

    rtS3ResetHandle(hS3);
    curl_easy_setopt(hS3->pCurl, CURLOPT_PUT, 1L);
    curl_easy_setopt(hS3->pCurl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(hS3->pCurl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)cbFile);
    curl_easy_setopt(hS3->pCurl, CURLOPT_READFUNCTION, rtS3ReadFileCallback);
    curl_easy_setopt(hS3->pCurl, CURLOPT_READDATA, &hFile);
    curl_easy_setopt(hS3->pCurl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1);

    char szContentLength[64];
    RTStrPrintf(szContentLength, sizeof(szContentLength), "Content-Length: %RU64", cbFile);
    const char * const apszOwn[] = { "Content-Type: octet-stream", szContentLength };
    rc = rtS3SimpleRequest(hS3, "PUT", pszBucketName, pszKeyName, apszOwn, RT_ELEMENTS(apszOwn), NULL, NULL);

    RTFileClose(hFile);
    return rc;
}
