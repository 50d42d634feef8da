/*
 * The XAR reader: an FS stream ("XarFsStream") over an I/O stream holding a
 * XAR archive.  At open the big-endian header is checked, the zlib-packed
 * XML table of contents is inflated, parsed into an xml::Document and its
 * digest compared with the one stored in the heap.  Next walks the TOC's
 * "file" elements depth-first and hands each out as a directory base
 * object, a symbolic link, a seekable file or raw I/O stream for stored
 * data, or a decompressing stream for gzip-encoded data.  Member data is
 * hashed while it passes and checked against the archived and extracted
 * digests of the TOC when the data has been read to its end.
 *
 * The members point into the FS stream's document (their "file" elements),
 * so they must not be used after the FS stream has gone.
 */
#include <nelk/zip.h>
#include "zip-member.h"
#include <nelk/vfslowlevel.h>
#include <nelk/cpp/xml.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/md5.h>
#include <nelk/mem.h>
#include <nelk/sha.h>
#include <nelk/string.h>
#include <nelk/strnum.h>
#include <nelk/time.h>
#include <nelk/utf8.h>

#include <new>
#include <string.h>

/** Size of the fixed header part. */
#define RTZIPXAR_HDR_SIZE           28
/** Largest TOC accepted, packed and unpacked. */
#define RTZIPXAR_TOC_MAX            UINT64_C(0x400000)
/** Smallest unpacked TOC accepted. */
#define RTZIPXAR_TOC_MIN            16
/** Longest member path handed out, in characters (as the other archive readers' names). */
#define RTZIPXAR_PATH_MAX_CCH       4099
/** Open flags of the member objects: read, deny none, open existing. */
#define RTZIPXAR_MEMBER_OPEN        UINT32_C(0x781)
/** Most attributes (namespace declarations included) a start tag of the TOC may have. */
#define RTZIPXAR_TOC_MAX_ATTRS      64
/** Most namespace declarations the whole TOC may have. */
#define RTZIPXAR_TOC_MAX_NS_DECLS   64

/** @name Hash functions, as in the header's algorithm field.
 * @{ */
#define XAR_HASH_NONE               0
#define XAR_HASH_SHA1               1
#define XAR_HASH_MD5                2
#define XAR_HASH_MAX                2
/** @} */

/** @name Member hash states.
 * @{ */
#define RTZIPXAR_HASH_PENDING           0
#define RTZIPXAR_HASH_OK                1
#define RTZIPXAR_HASH_FAILED_ARCHIVED   2
#define RTZIPXAR_HASH_FAILED_EXTRACTED  3
/** @} */

/** Member data encodings. */
typedef enum RTZIPXARENCODING
{
    RTZIPXARENCODING_INVALID = 0,
    RTZIPXARENCODING_STORE,
    RTZIPXARENCODING_GZIP,
    RTZIPXARENCODING_UNSUPPORTED
} RTZIPXARENCODING;

/** A hash context for any of the functions. */
typedef union RTZIPXARHASHCTX
{
    RTSHA1CTX   Sha1;
    RTMD5CTX    Md5;
} RTZIPXARHASHCTX;
typedef RTZIPXARHASHCTX *PRTZIPXARHASHCTX;

/** A digest of any of the functions. */
typedef union RTZIPXARHASHDIGEST
{
    uint8_t     abSha1[RTSHA1_HASH_SIZE];
    uint8_t     abMd5[RTMD5_HASH_SIZE];
} RTZIPXARHASHDIGEST;
typedef RTZIPXARHASHDIGEST *PRTZIPXARHASHDIGEST;
typedef RTZIPXARHASHDIGEST const *PCRTZIPXARHASHDIGEST;

/** A member's name in the walk's record of enclosing names. */
typedef struct RTXARPATHNAME
{
    /** The "name" value (in the document). */
    const char             *pszName;
    /** Its length. */
    size_t                  cchName;
    /** Length of the member's path (the enclosing names, slashes and its own name). */
    size_t                  cchPath;
} RTXARPATHNAME;

/** Instance of the FS stream. */
typedef struct RTXARFSSDATA
{
    /** The input; one reference. */
    RTVFSIOSTREAM           hVfsIos;
    /** The input as a file, or NIL when it is no file; one reference. */
    RTVFSFILE               hVfsFile;
    /** Input position at open. */
    int64_t                 offStart;
    /** Input position right after the TOC: where the heap starts. */
    int64_t                 offZero;
    /** The TOC's hash function and its digest length. */
    uint8_t                 uHashFunction;
    uint8_t                 cbHashDigest;
    bool                    fEndOfStream;
    /** Sticky failure of Next (0: none). */
    int32_t                 rcFatal;
    /** The "toc" element. */
    const xml::ElementNode *pTocElem;
    /** The TOC document (owned). */
    xml::Document          *pDoc;
    /** The current "file" element (none before the first Next). */
    const xml::ElementNode *pCurFile;
    /** Depth of the current element below "toc". */
    int32_t                 cCurDepth;
    /**
     * The name of the member handed out last at each depth.  In the
     * depth-first walk the entries below the current depth are the current
     * element's enclosing elements, so a member's path is put together
     * without looking up the names of its ancestors again.
     */
    RTXARPATHNAME          *paNames;
    /** Entries allocated at paNames. */
    uint32_t                cNamesAlloc;
} RTXARFSSDATA;
typedef RTXARFSSDATA *PRTXARFSSDATA;

/** The data attributes of a "file" element. */
typedef struct RTXARDATAATTR
{
    /** Offset of the data (absolute in the input once the member is made). */
    int64_t                 offData;
    /** Archived (stored) length. */
    int64_t                 cbDataArchived;
    /** Extracted size. */
    int64_t                 cbDataExtracted;
    RTZIPXARENCODING        enmEncoding;
    uint8_t                 uHashFunArchived;
    uint8_t                 uHashFunExtracted;
    RTZIPXARHASHDIGEST      DigestArchived;
    RTZIPXARHASHDIGEST      DigestExtracted;
} RTXARDATAATTR;
typedef RTXARDATAATTR *PRTXARDATAATTR;
typedef RTXARDATAATTR const *PCRTXARDATAATTR;

/** Instance of a member's raw stream. */
typedef struct RTXARMEMBERIOS
{
    const xml::ElementNode *pFileElem;
    /** Mode type bits (0x8000). */
    uint32_t                fModeType;
    RTXARDATAATTR           DataAttr;
    /** Position within the archived data. */
    int64_t                 offCurPos;
    /** The input; one reference. */
    RTVFSIOSTREAM           hVfsIos;
    bool                    fEndOfData;
    bool                    fSeekable;
    uint8_t                 uHashState;
    /** Bytes fed to the hash contexts so far. */
    int64_t                 cbDigested;
    RTZIPXARHASHCTX         CtxArchived;
    RTZIPXARHASHCTX         CtxExtracted;
} RTXARMEMBERIOS;
typedef RTXARMEMBERIOS *PRTXARMEMBERIOS;

/** Instance of a stored member handed out as a file. */
typedef struct RTXARMEMBERFILE
{
    RTXARMEMBERIOS          Ios;
    /** The input as a file; one reference. */
    RTVFSFILE               hVfsFile;
} RTXARMEMBERFILE;
typedef RTXARMEMBERFILE *PRTXARMEMBERFILE;

/** Instance of a gzip-encoded member's decompressing stream. */
typedef struct RTXARDECOMPIOS
{
    /** The gzip decompressor over the raw stream. */
    RTVFSIOSTREAM           hVfsIosDecompressor;
    /** The raw member stream; one reference. */
    RTVFSIOSTREAM           hVfsIosRaw;
    PRTXARMEMBERIOS         pIosRaw;
    /** Bytes handed out so far. */
    uint64_t                offCurPos;
    uint8_t                 uHashFunExtracted;
    uint8_t                 uHashState;
    RTZIPXARHASHCTX         CtxExtracted;
    RTZIPXARHASHDIGEST      DigestExtracted;
} RTXARDECOMPIOS;
typedef RTXARDECOMPIOS *PRTXARDECOMPIOS;

/** Instance of a directory or symbolic link member. */
typedef struct RTXARMEMBEROBJ
{
    const xml::ElementNode *pFileElem;
    /** Mode type bits (0x4000 or 0xA000). */
    uint32_t                fModeType;
} RTXARMEMBEROBJ;
typedef RTXARMEMBEROBJ *PRTXARMEMBEROBJ;


/*
 * Hashing.
 */

static unsigned rtZipXarHashDigestSize(uint8_t uHashFunction)
{
    switch (uHashFunction)
    {
        case XAR_HASH_SHA1: return RTSHA1_HASH_SIZE;
        case XAR_HASH_MD5:  return RTMD5_HASH_SIZE;
        default:            return 0;
    }
}

static void rtZipXarHashInit(PRTZIPXARHASHCTX pCtx, uint8_t uHashFunction)
{
    switch (uHashFunction)
    {
        case XAR_HASH_SHA1: RTSha1Init(&pCtx->Sha1); break;
        case XAR_HASH_MD5:  RTMd5Init(&pCtx->Md5); break;
        default:            memset(pCtx, 0, sizeof(*pCtx)); break;
    }
}

static void rtZipXarHashUpdate(PRTZIPXARHASHCTX pCtx, uint8_t uHashFunction, const void *pv, size_t cb)
{
    switch (uHashFunction)
    {
        case XAR_HASH_SHA1: RTSha1Update(&pCtx->Sha1, pv, cb); break;
        case XAR_HASH_MD5:  RTMd5Update(&pCtx->Md5, pv, cb); break;
        default:            break;
    }
}

/** Finishes the hash and compares it with @a pExpected; function none always matches. */
static bool rtZipXarHashFinalAndCompare(PRTZIPXARHASHCTX pCtx, uint8_t uHashFunction, PCRTZIPXARHASHDIGEST pExpected)
{
    RTZIPXARHASHDIGEST Digest;
    switch (uHashFunction)
    {
        case XAR_HASH_SHA1:
            RTSha1Final(&pCtx->Sha1, Digest.abSha1);
            return memcmp(Digest.abSha1, pExpected->abSha1, RTSHA1_HASH_SIZE) == 0;
        case XAR_HASH_MD5:
            RTMd5Final(Digest.abMd5, &pCtx->Md5);
            return memcmp(Digest.abMd5, pExpected->abMd5, RTMD5_HASH_SIZE) == 0;
        default:
            return true;
    }
}

/** Hash function from a checksum element's "style" text (letter case ignored). */
static int rtZipXarParseHashFunction(const char *pszStyle, uint8_t *puHashFunction)
{
    if (!pszStyle)
        return VERR_XAR_BAD_CHECKSUM_ELEMENT;
    if (RTStrICmp(pszStyle, "none") == 0)
        *puHashFunction = XAR_HASH_NONE;
    else if (RTStrICmp(pszStyle, "sha1") == 0)
        *puHashFunction = XAR_HASH_SHA1;
    else if (RTStrICmp(pszStyle, "md5") == 0)
        *puHashFunction = XAR_HASH_MD5;
    else
        return VERR_XAR_BAD_CHECKSUM_ELEMENT;
    return VINF_SUCCESS;
}


/*
 * TOC element helpers.
 */

/** The value text of the child element @a pszName, or NULL. */
static const char *rtZipXarChildValue(const xml::ElementNode *pElem, const char *pszName)
{
    const xml::ElementNode *pChild = pElem->findChildElement(pszName);
    return pChild ? pChild->getValue() : NULL;
}

/**
 * Converts the child element @a pszName as a signed 64-bit number (automatic
 * base) within @a iMin to @a iMax (inclusive).
 */
static int rtZipXarGetNumber(const xml::ElementNode *pElem, const char *pszName, int64_t iMin, int64_t iMax,
                             int rcMissing, int rcBad, int64_t *pi64)
{
    const xml::ElementNode *pChild = pElem->findChildElement(pszName);
    if (!pChild)
        return rcMissing;
    const char *pszValue = pChild->getValue();
    if (!pszValue)
        return rcBad;
    int64_t i64 = 0;
    int rc = RTStrToInt64Full(pszValue, 0, &i64);
    if (RT_FAILURE(rc) || rc == VWRN_NUMBER_TOO_BIG)
        return rcBad;
    if (i64 < iMin || i64 > iMax)
        return rcBad;
    *pi64 = i64;
    return VINF_SUCCESS;
}

#define RTZIPXAR_OFFSET_MAX     INT64_C(0x3fffffffffffffff)
#define RTZIPXAR_SIZE_MAX       (INT64_C(0x7fffffffffefffff) - 1)

static int rtZipXarGetOffsetSizeLength(const xml::ElementNode *pElem, int64_t *poff, int64_t *pcbSize,
                                       int64_t *pcbLength)
{
    int rc = rtZipXarGetNumber(pElem, "offset", 0, RTZIPXAR_OFFSET_MAX, VERR_XAR_MISSING_OFFSET_ELEMENT,
                               VERR_XAR_BAD_OFFSET_ELEMENT, poff);
    if (RT_SUCCESS(rc))
        rc = rtZipXarGetNumber(pElem, "size", 0, RTZIPXAR_SIZE_MAX, VERR_XAR_MISSING_SIZE_ELEMENT,
                               VERR_XAR_BAD_SIZE_ELEMENT, pcbSize);
    if (RT_SUCCESS(rc) && pcbLength)
        rc = rtZipXarGetNumber(pElem, "length", 0, RTZIPXAR_SIZE_MAX, VERR_XAR_MISSING_LENGTH_ELEMENT,
                               VERR_XAR_BAD_LENGTH_ELEMENT, pcbLength);
    return rc;
}

/** Reads an optional "archived-checksum" / "extracted-checksum" element. */
static int rtZipXarParseChecksumElem(const xml::ElementNode *pElem, uint8_t *puHashFunction, PRTZIPXARHASHDIGEST pDigest)
{
    *puHashFunction = XAR_HASH_NONE;
    memset(pDigest, 0, sizeof(*pDigest));
    if (!pElem)
        return VINF_SUCCESS;

    int rc = rtZipXarParseHashFunction(pElem->findAttributeValue("style"), puHashFunction);
    if (RT_FAILURE(rc))
        return rc;
    if (*puHashFunction == XAR_HASH_NONE)
        return VINF_SUCCESS;

    const char *pszDigest = pElem->getValue();
    if (!pszDigest)
        return VERR_XAR_BAD_CHECKSUM_ELEMENT;
    if (*puHashFunction == XAR_HASH_SHA1)
        return RTSha1FromString(pszDigest, pDigest->abSha1);
    return RTMd5FromString(pszDigest, pDigest->abMd5);
}

/** Reads the data attributes of a "file" element (offset relative to the heap). */
static int rtZipXarGetDataAttributes(const xml::ElementNode *pFileElem, PRTXARDATAATTR pDataAttr)
{
    const xml::ElementNode *pDataElem = pFileElem->findChildElement("data");
    if (!pDataElem)
        return VERR_XAR_MISSING_DATA_ELEMENT;

    int rc = rtZipXarParseChecksumElem(pDataElem->findChildElement("extracted-checksum"),
                                       &pDataAttr->uHashFunExtracted, &pDataAttr->DigestExtracted);
    if (RT_FAILURE(rc))
        return rc;
    rc = rtZipXarParseChecksumElem(pDataElem->findChildElement("archived-checksum"),
                                   &pDataAttr->uHashFunArchived, &pDataAttr->DigestArchived);
    if (RT_FAILURE(rc))
        return rc;

    const xml::ElementNode *pEncodingElem = pDataElem->findChildElement("encoding");
    const char *pszEncoding = pEncodingElem ? pEncodingElem->findAttributeValue("style") : NULL;
    if (!pszEncoding)
        return VERR_XAR_NO_ENCODING;
    if (strcmp(pszEncoding, "application/octet-stream") == 0)
        pDataAttr->enmEncoding = RTZIPXARENCODING_STORE;
    else if (strcmp(pszEncoding, "application/x-gzip") == 0)
        pDataAttr->enmEncoding = RTZIPXARENCODING_GZIP;
    else
        pDataAttr->enmEncoding = RTZIPXARENCODING_UNSUPPORTED;

    rc = rtZipXarGetOffsetSizeLength(pDataElem, &pDataAttr->offData, &pDataAttr->cbDataExtracted,
                                     &pDataAttr->cbDataArchived);
    if (RT_FAILURE(rc))
        return rc;
    if (   pDataAttr->enmEncoding == RTZIPXARENCODING_STORE
        && pDataAttr->cbDataArchived != pDataAttr->cbDataExtracted)
        return VERR_XAR_ARCHIVED_AND_EXTRACTED_SIZES_MISMATCH;
    return VINF_SUCCESS;
}

/** Converts an optional unsigned number element; absent gives 0. */
template<typename T>
static int rtZipXarGetOptionalNumber(const xml::ElementNode *pFileElem, const char *pszName, int rcBad, T *pValue)
{
    *pValue = 0;
    const xml::ElementNode *pElem = pFileElem->findChildElement(pszName);
    if (pElem && !pElem->getElementValue(pValue))
        return rcBad;
    return VINF_SUCCESS;
}

/** An optional time element; absent gives 0. */
static int rtZipXarGetTime(const xml::ElementNode *pFileElem, const char *pszName, PRTTIMESPEC pTime)
{
    RTTimeSpecSetNano(pTime, 0);
    const xml::ElementNode *pElem = pFileElem->findChildElement(pszName);
    if (!pElem)
        return VINF_SUCCESS;
    const char *pszValue = pElem->getValue();
    if (!pszValue || !RTTimeSpecFromString(pTime, pszValue))
        return VERR_XAR_BAD_FILE_TIMESTAMP;
    return VINF_SUCCESS;
}

/** Object information of a member from its "file" element. */
static int rtZipXarGetObjInfo(const xml::ElementNode *pFileElem, uint32_t fModeType, PCRTXARDATAATTR pDataAttr,
                              PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    memset(pObjInfo, 0, sizeof(*pObjInfo));
    try
    {
        if (pDataAttr)
        {
            pObjInfo->cbObject    = pDataAttr->cbDataArchived;
            pObjInfo->cbAllocated = pDataAttr->cbDataArchived;
        }

        uint32_t fMode = 0755;
        const xml::ElementNode *pModeElem = pFileElem->findChildElement("mode");
        if (pModeElem && !pModeElem->getElementValue(&fMode))
            return VERR_XAR_BAD_FILE_MODE;
        if (fMode & RTFS_TYPE_MASK)
            return VERR_XAR_BAD_FILE_MODE;
        pObjInfo->Attr.fMode = (fMode & 0xfff) | fModeType;

        int rc = rtZipXarGetTime(pFileElem, "atime", &pObjInfo->AccessTime);
        if (RT_SUCCESS(rc))
            rc = rtZipXarGetTime(pFileElem, "ctime", &pObjInfo->ChangeTime);
        if (RT_SUCCESS(rc))
            rc = rtZipXarGetTime(pFileElem, "mtime", &pObjInfo->ModificationTime);
        if (RT_FAILURE(rc))
            return rc;
        pObjInfo->BirthTime = pObjInfo->AccessTime;
        if (RTTimeSpecGetNano(&pObjInfo->ChangeTime) < RTTimeSpecGetNano(&pObjInfo->BirthTime))
            pObjInfo->BirthTime = pObjInfo->ChangeTime;
        if (RTTimeSpecGetNano(&pObjInfo->ModificationTime) < RTTimeSpecGetNano(&pObjInfo->BirthTime))
            pObjInfo->BirthTime = pObjInfo->ModificationTime;

        switch (enmAddAttr)
        {
            case RTFSOBJATTRADD_NOTHING:
            case RTFSOBJATTRADD_UNIX:
                pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_UNIX;
                rc = rtZipXarGetOptionalNumber(pFileElem, "uid", VERR_XAR_BAD_FILE_UID, &pObjInfo->Attr.u.Unix.uid);
                if (RT_SUCCESS(rc))
                    rc = rtZipXarGetOptionalNumber(pFileElem, "gid", VERR_XAR_BAD_FILE_GID, &pObjInfo->Attr.u.Unix.gid);
                if (RT_SUCCESS(rc))
                    rc = rtZipXarGetOptionalNumber(pFileElem, "deviceno", VERR_XAR_BAD_FILE_DEVICE_NO,
                                                   &pObjInfo->Attr.u.Unix.INodeIdDevice);
                if (RT_SUCCESS(rc))
                    rc = rtZipXarGetOptionalNumber(pFileElem, "inode", VERR_XAR_BAD_FILE_INODE,
                                                   &pObjInfo->Attr.u.Unix.INodeId);
                if (RT_FAILURE(rc))
                    return rc;
                pObjInfo->Attr.u.Unix.cHardlinks   = 1;
                pObjInfo->Attr.u.Unix.fFlags       = 0;
                pObjInfo->Attr.u.Unix.GenerationId = 0;
                pObjInfo->Attr.u.Unix.Device       = 0;
                return VINF_SUCCESS;

            case RTFSOBJATTRADD_UNIX_OWNER:
            {
                pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_UNIX_OWNER;
                rc = rtZipXarGetOptionalNumber(pFileElem, "uid", VERR_XAR_BAD_FILE_UID, &pObjInfo->Attr.u.UnixOwner.uid);
                if (RT_FAILURE(rc))
                    return rc;
                const char *pszUser = rtZipXarChildValue(pFileElem, "user");
                if (pszUser)
                    RTStrCopy(pObjInfo->Attr.u.UnixOwner.szName, sizeof(pObjInfo->Attr.u.UnixOwner.szName), pszUser);
                return VINF_SUCCESS;
            }

            case RTFSOBJATTRADD_UNIX_GROUP:
            {
                pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_UNIX_GROUP;
                rc = rtZipXarGetOptionalNumber(pFileElem, "gid", VERR_XAR_BAD_FILE_GID, &pObjInfo->Attr.u.UnixGroup.gid);
                if (RT_FAILURE(rc))
                    return rc;
                const char *pszGroup = rtZipXarChildValue(pFileElem, "group");
                if (pszGroup)
                    RTStrCopy(pObjInfo->Attr.u.UnixGroup.szName, sizeof(pObjInfo->Attr.u.UnixGroup.szName), pszGroup);
                return VINF_SUCCESS;
            }

            case RTFSOBJATTRADD_EASIZE:
                pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_EASIZE;
                pObjInfo->Attr.u.EASize.cb = 0;
                return VINF_SUCCESS;

            default:
                return VERR_NOT_SUPPORTED;
        }
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}


/*
 * Directories and symbolic links.
 */

static int rtZipXarFssBaseObj_Close(void *pvThis)
{
    (void)pvThis;
    return VINF_SUCCESS;
}

static int rtZipXarFssBaseObj_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    PRTXARMEMBEROBJ pThis = (PRTXARMEMBEROBJ)pvThis;
    return rtZipXarGetObjInfo(pThis->pFileElem, pThis->fModeType, NULL, pObjInfo, enmAddAttr);
}

static const RTVFSOBJOPS g_rtZipXarFssBaseObjOps =
{
    RTVFSOBJOPS_VERSION,
    RTVFSOBJTYPE_BASE,
    "XarFsStream::Obj",
    rtZipXarFssBaseObj_Close,
    rtZipXarFssBaseObj_QueryInfo,
    RTVFSOBJOPS_VERSION
};

static int rtZipXarFssSym_Read(void *pvThis, char *pszTarget, size_t cbTarget)
{
    (void)pvThis; (void)pszTarget; (void)cbTarget;
    return VERR_NOT_IMPLEMENTED;
}

static const RTVFSSYMLINKOPS g_rtZipXarFssSymOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_SYMLINK,
        "XarFsStream::Symlink",
        rtZipXarFssBaseObj_Close,
        rtZipXarFssBaseObj_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSSYMLINKOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSSYMLINKOPS, ObjSet),
        rtZipMemberSetMode,
        rtZipMemberSetTimes,
        rtZipMemberSetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    rtZipXarFssSym_Read,
    RTVFSSYMLINKOPS_VERSION
};


/*
 * Raw member streams and stored member files.
 */

static int rtZipXarFssIos_Close(void *pvThis)
{
    PRTXARMEMBERIOS pThis = (PRTXARMEMBERIOS)pvThis;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    return VINF_SUCCESS;
}

static int rtZipXarFssIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    PRTXARMEMBERIOS pThis = (PRTXARMEMBERIOS)pvThis;
    return rtZipXarGetObjInfo(pThis->pFileElem, pThis->fModeType, &pThis->DataAttr, pObjInfo, enmAddAttr);
}

/** The status a member whose digest check failed keeps answering. */
static int rtZipXarHashFailureStatus(uint8_t uHashState)
{
    if (uHashState == RTZIPXAR_HASH_FAILED_ARCHIVED)
        return VERR_XAR_ARCHIVED_HASH_MISMATCH;
    if (uHashState == RTZIPXAR_HASH_FAILED_EXTRACTED)
        return VERR_XAR_EXTRACTED_HASH_MISMATCH;
    return VINF_SUCCESS;
}

static int rtZipXarFssIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTXARMEMBERIOS pThis = (PRTXARMEMBERIOS)pvThis;
    if (off < -1 || pSgBuf->cSegs != 1)
        return VERR_INVALID_PARAMETER;
    if (off == -1)
        off = pThis->offCurPos;
    int64_t const cbData = pThis->DataAttr.cbDataArchived;
    if (off > cbData)
        return VERR_EOF;

    if (pThis->fEndOfData)
    {
        if (off >= cbData)
        {
            int rcHash = rtZipXarHashFailureStatus(pThis->uHashState);
            if (RT_FAILURE(rcHash))
                return rcHash;
            if (!pcbRead)
                return VERR_EOF;
            *pcbRead = 0;
            return VINF_EOF;
        }
        if (!pThis->fSeekable)
            return VERR_SEEK_ON_DEVICE;
        pThis->fEndOfData = false;
    }

    size_t cbToRead = pSgBuf->cbSegLeft;
    if ((uint64_t)(cbData - off) < cbToRead)
    {
        if (!pcbRead)
            return VERR_EOF;
        cbToRead = (size_t)(cbData - off);
    }

    size_t cbRead = 0;
    int rc;
    if (cbToRead > 0)
    {
        rc = RTVfsIoStrmReadAt(pThis->hVfsIos, pThis->DataAttr.offData + off, pSgBuf->pvSegCur, cbToRead, fBlocking,
                               pcbRead ? &cbRead : NULL);
        if (RT_FAILURE(rc))
            return rc;
        if (!pcbRead)
            cbRead = cbToRead;
        /* The input ended before the member's data did: the archive is cut short, and the member must not
           read as complete (nothing after it would notice, its digest being checked only at its end). */
        else if (rc == VINF_EOF && off + (int64_t)cbRead < cbData)
        {
            *pcbRead = 0;
            return VERR_EOF;
        }
    }
    else    /* nothing asked for: the end only when the offset is there */
        rc = pcbRead && off >= cbData ? VINF_EOF : VINF_SUCCESS;

    /* Hash what was read when it continues the digested part. */
    if (pThis->uHashState == RTZIPXAR_HASH_PENDING && cbRead > 0)
    {
        const uint8_t *pbRead = (const uint8_t *)pSgBuf->pvSegCur;
        size_t offHash = SIZE_MAX;
        if (pThis->cbDigested == off)
            offHash = 0;
        else if (pThis->cbDigested > off && pThis->cbDigested < off + (int64_t)cbRead)
            offHash = (size_t)(pThis->cbDigested - off);
        if (offHash != SIZE_MAX)
        {
            rtZipXarHashUpdate(&pThis->CtxArchived, pThis->DataAttr.uHashFunArchived, &pbRead[offHash], cbRead - offHash);
            rtZipXarHashUpdate(&pThis->CtxExtracted, pThis->DataAttr.uHashFunExtracted, &pbRead[offHash], cbRead - offHash);
            pThis->cbDigested += (int64_t)(cbRead - offHash);
        }
    }

    pThis->offCurPos = off + (int64_t)cbRead;
    if (pcbRead)
        *pcbRead = cbRead;

    if (pThis->offCurPos >= cbData)
    {
        pThis->fEndOfData = true;
        if (pThis->uHashState == RTZIPXAR_HASH_PENDING && pThis->cbDigested == cbData)
        {
            if (!rtZipXarHashFinalAndCompare(&pThis->CtxArchived, pThis->DataAttr.uHashFunArchived,
                                             &pThis->DataAttr.DigestArchived))
                pThis->uHashState = RTZIPXAR_HASH_FAILED_ARCHIVED;
            else if (!rtZipXarHashFinalAndCompare(&pThis->CtxExtracted, pThis->DataAttr.uHashFunExtracted,
                                                  &pThis->DataAttr.DigestExtracted))
                pThis->uHashState = RTZIPXAR_HASH_FAILED_EXTRACTED;
            else
                pThis->uHashState = RTZIPXAR_HASH_OK;
        }
        int rcHash = rtZipXarHashFailureStatus(pThis->uHashState);
        if (RT_FAILURE(rcHash))
            return rcHash;
    }
    return rc;
}

static int rtZipXarFssIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    PRTXARMEMBERIOS pThis = (PRTXARMEMBERIOS)pvThis;
    return rtZipMemberPollOne(pThis->hVfsIos, pThis->fEndOfData, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtZipXarFssIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = ((PRTXARMEMBERIOS)pvThis)->offCurPos;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtZipXarFssIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "XarFsStream::IoStream",
        rtZipXarFssIos_Close,
        rtZipXarFssIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    0,
    rtZipXarFssIos_Read,
    rtZipMemberWrite,
    rtZipMemberFlush,
    rtZipXarFssIos_PollOne,
    rtZipXarFssIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};

static int rtZipXarFssFile_Close(void *pvThis)
{
    PRTXARMEMBERFILE pThis = (PRTXARMEMBERFILE)pvThis;
    RTVfsFileRelease(pThis->hVfsFile);
    pThis->hVfsFile = NIL_RTVFSFILE;
    return rtZipXarFssIos_Close(&pThis->Ios);
}

static int rtZipXarFssFile_SetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    (void)pvThis; (void)fMode; (void)fMask;
    return VERR_NOT_SUPPORTED;
}

static int rtZipXarFssFile_SetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                    PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime)
{
    (void)pvThis; (void)pAccessTime; (void)pModificationTime; (void)pChangeTime; (void)pBirthTime;
    return VERR_NOT_SUPPORTED;
}

static int rtZipXarFssFile_SetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    (void)pvThis; (void)uid; (void)gid;
    return VERR_NOT_SUPPORTED;
}

static int rtZipXarFssFile_Seek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    PRTXARMEMBERFILE pThis = (PRTXARMEMBERFILE)pvThis;
    int64_t const cbData = pThis->Ios.DataAttr.cbDataArchived;
    int64_t offBase;
    switch (uMethod)
    {
        case RTFILE_SEEK_FROM_START:   offBase = 0; break;
        case RTFILE_SEEK_FROM_CURRENT: offBase = pThis->Ios.offCurPos; break;
        case RTFILE_SEEK_FROM_END:    offBase = cbData; break;
        default:                  return VERR_INVALID_PARAMETER;
    }
    /* Clamp to 0 .. length without overflowing. */
    int64_t offNew;
    if (offSeek < 0)
        offNew = offSeek == INT64_MIN || -offSeek >= offBase ? 0 : offBase + offSeek;
    else
        offNew = offSeek >= cbData - offBase ? cbData : offBase + offSeek;
    pThis->Ios.offCurPos  = offNew;
    pThis->Ios.fEndOfData = offNew >= cbData;
    if (poffActual)
        *poffActual = offNew;
    return VINF_SUCCESS;
}

static int rtZipXarFssFile_QuerySize(void *pvThis, uint64_t *pcbFile)
{
    *pcbFile = (uint64_t)((PRTXARMEMBERFILE)pvThis)->Ios.DataAttr.cbDataArchived;
    return VINF_SUCCESS;
}

static int rtZipXarFssFile_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return rtZipXarFssIos_QueryInfo(&((PRTXARMEMBERFILE)pvThis)->Ios, pObjInfo, enmAddAttr);
}

static int rtZipXarFssFile_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    return rtZipXarFssIos_Read(&((PRTXARMEMBERFILE)pvThis)->Ios, off, pSgBuf, fBlocking, pcbRead);
}

static int rtZipXarFssFile_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    return rtZipXarFssIos_PollOne(&((PRTXARMEMBERFILE)pvThis)->Ios, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtZipXarFssFile_Tell(void *pvThis, PRTFOFF poffActual)
{
    return rtZipXarFssIos_Tell(&((PRTXARMEMBERFILE)pvThis)->Ios, poffActual);
}

static const RTVFSFILEOPS g_rtZipXarFssFileOps =
{
    { /* Stream */
        { /* Obj */
            RTVFSOBJOPS_VERSION,
            RTVFSOBJTYPE_FILE,
            "XarFsStream::File",
            rtZipXarFssFile_Close,
            rtZipXarFssFile_QueryInfo,
            RTVFSOBJOPS_VERSION
        },
        RTVFSIOSTREAMOPS_VERSION,
        RTVFSIOSTREAMOPS_FEAT_NO_SG,
        rtZipXarFssFile_Read,
        rtZipMemberWrite,
        rtZipMemberFlush,
        rtZipXarFssFile_PollOne,
        rtZipXarFssFile_Tell,
        NULL /*Skip*/,
        NULL /*ZeroFill*/,
        RTVFSIOSTREAMOPS_VERSION,
    },
    RTVFSFILEOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet),
        rtZipXarFssFile_SetMode,
        rtZipXarFssFile_SetTimes,
        rtZipXarFssFile_SetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    rtZipXarFssFile_Seek,
    rtZipXarFssFile_QuerySize,
    RTVFSFILEOPS_VERSION
};


/*
 * Decompressing member streams.
 */

static int rtZipXarFssDecompIos_Close(void *pvThis)
{
    PRTXARDECOMPIOS pThis = (PRTXARDECOMPIOS)pvThis;
    RTVfsIoStrmRelease(pThis->hVfsIosDecompressor);
    pThis->hVfsIosDecompressor = NIL_RTVFSIOSTREAM;
    RTVfsIoStrmRelease(pThis->hVfsIosRaw);
    pThis->hVfsIosRaw = NIL_RTVFSIOSTREAM;
    pThis->pIosRaw = NULL;
    return VINF_SUCCESS;
}

static int rtZipXarFssDecompIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    PRTXARDECOMPIOS pThis = (PRTXARDECOMPIOS)pvThis;
    int rc = rtZipXarFssIos_QueryInfo(pThis->pIosRaw, pObjInfo, enmAddAttr);
    pObjInfo->cbObject = pThis->pIosRaw->DataAttr.cbDataExtracted;
    return rc;
}

static int rtZipXarFssDecompIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTXARDECOMPIOS pThis = (PRTXARDECOMPIOS)pvThis;
    if (pSgBuf->cSegs != 1)
        return VERR_INVALID_PARAMETER;
    uint64_t const cbExtracted = (uint64_t)pThis->pIosRaw->DataAttr.cbDataExtracted;
    if (pThis->offCurPos > cbExtracted)
        return VERR_XAR_EXTRACTED_SIZE_EXCEEDED;

    void * const pvBuf = pSgBuf->pvSegCur;
    size_t const cbBuf = pSgBuf->cbSegLeft;
    int rc = RTVfsIoStrmReadAt(pThis->hVfsIosDecompressor, off, pvBuf, cbBuf, fBlocking, pcbRead);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cbRead = pcbRead ? *pcbRead : cbBuf;
    pThis->offCurPos += cbRead;
    if (pThis->uHashState == RTZIPXAR_HASH_PENDING)
        rtZipXarHashUpdate(&pThis->CtxExtracted, pThis->uHashFunExtracted, pvBuf, cbRead);

    if (rc != VINF_EOF)
        return rc;

    if (pThis->offCurPos != cbExtracted)
        return VERR_XAR_EXTRACTED_SIZE_EXCEEDED;
    if (pThis->uHashState == RTZIPXAR_HASH_PENDING)
        pThis->uHashState = rtZipXarHashFinalAndCompare(&pThis->CtxExtracted, pThis->uHashFunExtracted,
                                                        &pThis->DigestExtracted)
                          ? RTZIPXAR_HASH_OK : RTZIPXAR_HASH_FAILED_EXTRACTED;
    if (pThis->uHashState == RTZIPXAR_HASH_FAILED_EXTRACTED)
        return VERR_XAR_EXTRACTED_HASH_MISMATCH;

    /* The archived bytes must all have been consumed and checked. */
    PRTXARMEMBERIOS pRaw = pThis->pIosRaw;
    if (!pRaw->fEndOfData || pRaw->uHashState == RTZIPXAR_HASH_PENDING)
        return VERR_XAR_UNUSED_ARCHIVED_DATA;
    if (pRaw->uHashState != RTZIPXAR_HASH_OK)
        return VERR_XAR_ARCHIVED_HASH_MISMATCH;
    return VINF_EOF;
}

static int rtZipXarFssDecompIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                        uint32_t *pfRetEvents)
{
    return RTVfsIoStrmPoll(((PRTXARDECOMPIOS)pvThis)->hVfsIosDecompressor, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtZipXarFssDecompIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = (RTFOFF)((PRTXARDECOMPIOS)pvThis)->offCurPos;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtZipXarFssDecompIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "XarFsStream::DecompIoStream",
        rtZipXarFssDecompIos_Close,
        rtZipXarFssDecompIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    0,
    rtZipXarFssDecompIos_Read,
    rtZipMemberWrite,
    rtZipMemberFlush,
    rtZipXarFssDecompIos_PollOne,
    rtZipXarFssDecompIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/*
 * The FS stream.
 */

static int rtZipXarFss_Close(void *pvThis)
{
    PRTXARFSSDATA pThis = (PRTXARFSSDATA)pvThis;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    RTVfsFileRelease(pThis->hVfsFile);
    pThis->hVfsFile = NIL_RTVFSFILE;
    delete pThis->pDoc;
    pThis->pDoc      = NULL;
    RTMemFree(pThis->paNames);
    pThis->paNames     = NULL;
    pThis->cNamesAlloc = 0;
    pThis->pTocElem  = NULL;
    pThis->pCurFile  = NULL;
    pThis->cCurDepth = 0;
    return VINF_SUCCESS;
}

static int rtZipXarFss_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTVfsIoStrmQueryInfo(((PRTXARFSSDATA)pvThis)->hVfsIos, pObjInfo, enmAddAttr);
}

/** The next "file" element of the depth-first walk, or NULL when the walk is over. */
static const xml::ElementNode *rtZipXarGetNextFileElement(PRTXARFSSDATA pThis)
{
    const xml::ElementNode *pCur = pThis->pCurFile;
    if (!pCur)
    {
        pThis->cCurDepth = 0;
        return pThis->pTocElem->findChildElement("file");
    }

    const xml::ElementNode *pNext = pCur->findChildElement("file");
    if (pNext)
    {
        pThis->cCurDepth++;
        return pNext;
    }
    pNext = pCur->findNextSibilingElement("file");
    if (pNext)
        return pNext;
    while (pThis->cCurDepth > 0)
    {
        pCur = static_cast<const xml::ElementNode *>(pCur->getParent());
        pThis->cCurDepth--;
        if (!pCur)
            break;
        pNext = pCur->findNextSibilingElement("file");
        if (pNext)
            return pNext;
    }
    return NULL;
}

/** Checks a member's own name: not empty, no separators, not "..". */
static bool rtZipXarIsValidName(const char *pszName)
{
    if (!*pszName || strcmp(pszName, "..") == 0)
        return false;
    return strpbrk(pszName, "/\\:") == NULL;
}

/** Makes the member object of a "file" element of type "file". */
static int rtZipXarFssMakeFileMember(PRTXARFSSDATA pThis, const xml::ElementNode *pFileElem, RTVFSOBJ *phVfsObj,
                                     RTVFSOBJTYPE *penmType)
{
    RTXARDATAATTR DataAttr;
    memset(&DataAttr, 0, sizeof(DataAttr));
    int rc = rtZipXarGetDataAttributes(pFileElem, &DataAttr);
    if (RT_FAILURE(rc))
        return rc;
    /* The heap start plus offset and length must stay representable. */
    if (DataAttr.offData > INT64_MAX - pThis->offZero - DataAttr.cbDataArchived)
        return VERR_XAR_BAD_OFFSET_ELEMENT;
    DataAttr.offData += pThis->offZero;

    PRTXARMEMBERIOS pIos;
    RTVFSIOSTREAM   hVfsIos = NIL_RTVFSIOSTREAM;
    if (pThis->hVfsFile != NIL_RTVFSFILE && DataAttr.enmEncoding == RTZIPXARENCODING_STORE)
    {
        PRTXARMEMBERFILE pFile;
        RTVFSFILE        hVfsFile;
        rc = RTVfsNewFile(&g_rtZipXarFssFileOps, sizeof(*pFile), RTZIPXAR_MEMBER_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                          &hVfsFile, (void **)&pFile);
        if (RT_FAILURE(rc))
            return rc;
        RTVfsFileRetain(pThis->hVfsFile);
        pFile->hVfsFile = pThis->hVfsFile;
        pIos = &pFile->Ios;
        pIos->fSeekable = true;
        *phVfsObj = RTVfsObjFromFile(hVfsFile);
        RTVfsFileRelease(hVfsFile);
        *penmType = RTVFSOBJTYPE_FILE;
    }
    else
    {
        rc = RTVfsNewIoStream(&g_rtZipXarFssIosOps, sizeof(*pIos), RTZIPXAR_MEMBER_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                              &hVfsIos, (void **)&pIos);
        if (RT_FAILURE(rc))
            return rc;
        pIos->fSeekable = pThis->hVfsFile != NIL_RTVFSFILE;
        *penmType = RTVFSOBJTYPE_IO_STREAM;
    }

    pIos->pFileElem  = pFileElem;
    pIos->fModeType  = RTFS_TYPE_FILE;
    pIos->DataAttr   = DataAttr;
    pIos->offCurPos  = 0;
    RTVfsIoStrmRetain(pThis->hVfsIos);
    pIos->hVfsIos    = pThis->hVfsIos;
    pIos->fEndOfData = false;
    pIos->uHashState = RTZIPXAR_HASH_PENDING;
    pIos->cbDigested = 0;
    rtZipXarHashInit(&pIos->CtxArchived, DataAttr.uHashFunArchived);
    rtZipXarHashInit(&pIos->CtxExtracted, DataAttr.uHashFunExtracted);

    if (DataAttr.enmEncoding != RTZIPXARENCODING_GZIP)
    {
        /* Stored bytes are the extracted bytes: one digest of a function is enough. */
        if (pIos->DataAttr.uHashFunExtracted == pIos->DataAttr.uHashFunArchived)
            pIos->DataAttr.uHashFunExtracted = XAR_HASH_NONE;
        if (hVfsIos == NIL_RTVFSIOSTREAM)
            return VINF_SUCCESS;        /* the file form, handed out above */
        *phVfsObj = RTVfsObjFromIoStream(hVfsIos);
        RTVfsIoStrmRelease(hVfsIos);
        return VINF_SUCCESS;
    }

    /* gzip: the decompressing stream takes over the extracted digest. */
    PRTXARDECOMPIOS pDecomp;
    RTVFSIOSTREAM   hVfsIosDecomp;
    rc = RTVfsNewIoStream(&g_rtZipXarFssDecompIosOps, sizeof(*pDecomp), RTZIPXAR_MEMBER_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                          &hVfsIosDecomp, (void **)&pDecomp);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIos);
        return rc;
    }
    pDecomp->hVfsIosDecompressor = NIL_RTVFSIOSTREAM;
    pDecomp->hVfsIosRaw          = hVfsIos;     /* takes our reference */
    pDecomp->pIosRaw             = pIos;
    pDecomp->offCurPos           = 0;
    pDecomp->uHashFunExtracted   = DataAttr.uHashFunExtracted;
    pDecomp->uHashState          = RTZIPXAR_HASH_PENDING;
    pDecomp->DigestExtracted     = DataAttr.DigestExtracted;
    rtZipXarHashInit(&pDecomp->CtxExtracted, DataAttr.uHashFunExtracted);
    pIos->DataAttr.uHashFunExtracted = XAR_HASH_NONE;

    rc = RTZipGzipDecompressIoStream(hVfsIos, RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR, &pDecomp->hVfsIosDecompressor);
    if (RT_FAILURE(rc))
    {
        /* Data too short for the gzip header is a broken member, not the end of the archive (which is
           what VERR_EOF from Next means). */
        if (rc == VERR_EOF)
            rc = VERR_ZIP_BAD_HEADER;
        pDecomp->hVfsIosDecompressor = NIL_RTVFSIOSTREAM;
        RTVfsIoStrmRelease(hVfsIosDecomp);
        return rc;
    }
    *phVfsObj = RTVfsObjFromIoStream(hVfsIosDecomp);
    RTVfsIoStrmRelease(hVfsIosDecomp);
    return VINF_SUCCESS;
}

/** Makes a directory or symbolic link member. */
static int rtZipXarFssMakeObjMember(const xml::ElementNode *pFileElem, bool fDir, RTVFSOBJ *phVfsObj)
{
    PRTXARMEMBEROBJ pObj;
    int rc;
    if (fDir)
    {
        RTVFSOBJ hObj;
        rc = RTVfsNewBaseObj(&g_rtZipXarFssBaseObjOps, sizeof(*pObj), NIL_RTVFS, NIL_RTVFSLOCK, &hObj, (void **)&pObj);
        if (RT_FAILURE(rc))
            return rc;
        pObj->pFileElem = pFileElem;
        pObj->fModeType = RTFS_TYPE_DIRECTORY;
        *phVfsObj = hObj;
    }
    else
    {
        RTVFSSYMLINK hSym;
        rc = RTVfsNewSymlink(&g_rtZipXarFssSymOps, sizeof(*pObj), NIL_RTVFS, NIL_RTVFSLOCK, &hSym, (void **)&pObj);
        if (RT_FAILURE(rc))
            return rc;
        pObj->pFileElem = pFileElem;
        pObj->fModeType = RTFS_TYPE_SYMLINK;
        *phVfsObj = RTVfsObjFromSymlink(hSym);
        RTVfsSymlinkRelease(hSym);
    }
    return VINF_SUCCESS;
}

/**
 * Remembers @a pszName as the name of the member at the current depth; a
 * path longer than RTZIPXAR_PATH_MAX_CCH characters is refused (every one
 * below it would be longer still).
 */
static int rtZipXarFssRememberName(PRTXARFSSDATA pThis, const char *pszName)
{
    uint32_t const iDepth  = (uint32_t)pThis->cCurDepth;
    size_t const   cchName = strlen(pszName);
    size_t const   cchPath = (iDepth > 0 ? pThis->paNames[iDepth - 1].cchPath + 1 : 0) + cchName;
    if (cchPath > RTZIPXAR_PATH_MAX_CCH)
        return VERR_XAR_INVALID_FILE_NAME;
    if (iDepth >= pThis->cNamesAlloc)
    {
        uint32_t const cNew = RT_MAX(iDepth + 1, pThis->cNamesAlloc * 2 + 16);
        RTXARPATHNAME *paNew = (RTXARPATHNAME *)RTMemRealloc(pThis->paNames, cNew * sizeof(paNew[0]));
        if (!paNew)
            return VERR_NO_MEMORY;
        pThis->paNames     = paNew;
        pThis->cNamesAlloc = cNew;
    }
    pThis->paNames[iDepth].pszName = pszName;
    pThis->paNames[iDepth].cchName = cchName;
    pThis->paNames[iDepth].cchPath = cchPath;
    return VINF_SUCCESS;
}

/** The current member's path: the names of the enclosing "file" elements and its own, joined by '/'. */
static int rtZipXarFssBuildName(PRTXARFSSDATA pThis, char **ppszName)
{
    uint32_t const iDepth = (uint32_t)pThis->cCurDepth;
    char *psz = RTStrAllocTag(pThis->paNames[iDepth].cchPath + 1, RTSTR_TAG);
    if (!psz)
        return VERR_NO_STR_MEMORY;
    size_t off = 0;
    for (uint32_t i = 0; i <= iDepth; i++)
    {
        if (i > 0)
            psz[off++] = '/';
        memcpy(&psz[off], pThis->paNames[i].pszName, pThis->paNames[i].cchName);
        off += pThis->paNames[i].cchName;
    }
    psz[off] = '\0';
    *ppszName = psz;
    return VINF_SUCCESS;
}

static int rtZipXarFss_Next(void *pvThis, char **ppszName, RTVFSOBJTYPE *penmType, PRTVFSOBJ phVfsObj)
{
    PRTXARFSSDATA pThis = (PRTXARFSSDATA)pvThis;
    if (pThis->fEndOfStream)
        return VERR_EOF;
    if (pThis->rcFatal != 0)
        return pThis->rcFatal;

    try
    {
        const xml::ElementNode *pFileElem = rtZipXarGetNextFileElement(pThis);
        pThis->pCurFile = pFileElem;
        if (!pFileElem)
        {
            pThis->fEndOfStream = true;
            return VERR_EOF;
        }

        /* Name and type, then the object. */
        RTVFSOBJ     hVfsObj = NIL_RTVFSOBJ;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        int rc;
        const char *pszName = rtZipXarChildValue(pFileElem, "name");
        const char *pszType = rtZipXarChildValue(pFileElem, "type");
        if (!pszName || !pszType)
            rc = VERR_XAR_BAD_FILE_ELEMENT;
        else if (!rtZipXarIsValidName(pszName))
            rc = VERR_XAR_INVALID_FILE_NAME;
        else    /* the members below this one need its name for their paths, whether or not a name is asked for now */
            rc = rtZipXarFssRememberName(pThis, pszName);
        if (RT_SUCCESS(rc))
        {
            if (strcmp(pszType, "file") == 0)
                rc = rtZipXarFssMakeFileMember(pThis, pFileElem, &hVfsObj, &enmType);
            else if (strcmp(pszType, "directory") == 0)
            {
                rc = rtZipXarFssMakeObjMember(pFileElem, true /*fDir*/, &hVfsObj);
                enmType = RTVFSOBJTYPE_BASE;
            }
            else if (strcmp(pszType, "symlink") == 0)
            {
                rc = rtZipXarFssMakeObjMember(pFileElem, false /*fDir*/, &hVfsObj);
                enmType = RTVFSOBJTYPE_SYMLINK;
            }
            else
                rc = VERR_XAR_UNKNOWN_FILE_TYPE;
        }
        if (RT_FAILURE(rc))
        {
            pThis->rcFatal = rc;
            return rc;
        }

        if (ppszName)
        {
            rc = rtZipXarFssBuildName(pThis, ppszName);
            if (RT_FAILURE(rc))
            {
                RTVfsObjRelease(hVfsObj);
                return rc;
            }
        }
        if (phVfsObj)
            *phVfsObj = hVfsObj;
        else
            RTVfsObjRelease(hVfsObj);
        if (penmType)
            *penmType = enmType;
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

static const RTVFSFSSTREAMOPS g_rtZipXarFssOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_FS_STREAM,
        "XarFsStream",
        rtZipXarFss_Close,
        rtZipXarFss_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSFSSTREAMOPS_VERSION,
    0,
    rtZipXarFss_Next,
    RTVFSFSSTREAMOPS_VERSION
};


/*
 * Opening.
 */

static uint16_t rtZipXarBe16(const uint8_t *pb) { return (uint16_t)((pb[0] << 8) | pb[1]); }
static uint32_t rtZipXarBe32(const uint8_t *pb) { return ((uint32_t)rtZipXarBe16(pb) << 16) | rtZipXarBe16(pb + 2); }
static uint64_t rtZipXarBe64(const uint8_t *pb) { return ((uint64_t)rtZipXarBe32(pb) << 32) | rtZipXarBe32(pb + 4); }

/** The parts of the header the reader uses. */
typedef struct RTZIPXARHDR
{
    uint16_t    cbHeader;
    uint16_t    uVersion;
    uint64_t    cbTocCompressed;
    uint64_t    cbTocUncompressed;
    uint32_t    uHashFunction;
} RTZIPXARHDR;

static int rtZipXarValidateHeader(const uint8_t *pbHdr, RTZIPXARHDR *pHdr)
{
    pHdr->cbHeader          = rtZipXarBe16(&pbHdr[4]);
    pHdr->uVersion          = rtZipXarBe16(&pbHdr[6]);
    pHdr->cbTocCompressed   = rtZipXarBe64(&pbHdr[8]);
    pHdr->cbTocUncompressed = rtZipXarBe64(&pbHdr[16]);
    pHdr->uHashFunction     = rtZipXarBe32(&pbHdr[24]);
    if (memcmp(pbHdr, "xar!", 4) != 0)
        return VERR_XAR_WRONG_MAGIC;
    if (pHdr->uVersion > 1)
        return VERR_XAR_UNSUPPORTED_VERSION;
    if (pHdr->cbHeader < RTZIPXAR_HDR_SIZE)
        return VERR_XAR_BAD_HDR_SIZE;
    if (pHdr->uHashFunction > XAR_HASH_MAX)
        return VERR_XAR_UNSUPPORTED_HASH_FUNCTION;
    if (pHdr->cbTocUncompressed < RTZIPXAR_TOC_MIN)
        return VERR_XAR_TOC_TOO_SMALL;
    if (pHdr->cbTocUncompressed > RTZIPXAR_TOC_MAX)
        return VERR_XAR_TOC_TOO_BIG;
    if (pHdr->cbTocCompressed > RTZIPXAR_TOC_MAX)
        return VERR_XAR_TOC_TOO_BIG_COMPRESSED;
    return VINF_SUCCESS;
}

/** The end of the first @a pszNeedle at or after @a pch (before @a pchEnd), or NULL. */
static const char *rtZipXarTocSkipPast(const char *pch, const char *pchEnd, const char *pszNeedle)
{
    size_t const cchNeedle = strlen(pszNeedle);
    while ((size_t)(pchEnd - pch) >= cchNeedle)
    {
        const char *pchHit = (const char *)memchr(pch, pszNeedle[0], (size_t)(pchEnd - pch) - cchNeedle + 1);
        if (!pchHit)
            return NULL;
        if (memcmp(pchHit, pszNeedle, cchNeedle) == 0)
            return pchHit + cchNeedle;
        pch = pchHit + 1;
    }
    return NULL;
}

static bool rtZipXarTocIsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

/**
 * Whether the XML declaration at the start of the TOC names an encoding other
 * than UTF-8.  The parser decodes the text after it in that encoding, which
 * is not what the UTF-8 check of the text saw, and in an encoding that is not
 * based on ASCII (EBCDIC) the markup would pass the cost check unseen.  Every
 * well-formed "encoding" pseudo-attribute in the declaration counts, as the
 * parser may come to any of them after an error.
 */
static bool rtZipXarTocDeclaresOtherEncoding(const char *pchToc, const char *pchEnd)
{
    const char *pchDecl = pchToc;
    if (pchEnd - pchDecl >= 3 && memcmp(pchDecl, "\xef\xbb\xbf", 3) == 0)
        pchDecl += 3;
    if (pchEnd - pchDecl < 6 || memcmp(pchDecl, "<?xml", 5) != 0 || !rtZipXarTocIsBlank(pchDecl[5]))
        return false;
    const char *pchDeclEnd = (const char *)memchr(pchDecl, '>', (size_t)(pchEnd - pchDecl));
    if (!pchDeclEnd)
        pchDeclEnd = pchEnd;

    const char *pch = pchDecl;
    while ((pch = rtZipXarTocSkipPast(pch, pchDeclEnd, "encoding")) != NULL)
    {
        const char *pchValue = pch;
        while (pchValue < pchDeclEnd && rtZipXarTocIsBlank(*pchValue))
            pchValue++;
        if (pchValue >= pchDeclEnd || *pchValue++ != '=')
            continue;
        while (pchValue < pchDeclEnd && rtZipXarTocIsBlank(*pchValue))
            pchValue++;
        if (pchValue >= pchDeclEnd || (*pchValue != '"' && *pchValue != '\''))
            continue;
        char const  chQuote  = *pchValue++;
        const char *pchClose = pchValue;
        while (   pchClose < pchDeclEnd
               && (   (*pchClose >= 'a' && *pchClose <= 'z') || (*pchClose >= 'A' && *pchClose <= 'Z')
                   || (*pchClose >= '0' && *pchClose <= '9') || *pchClose == '.' || *pchClose == '_' || *pchClose == '-'))
            pchClose++;
        if (pchClose >= pchDeclEnd || *pchClose != chQuote)
            continue;
        /* "UTF-8" or "UTF8" in any letter case. */
        size_t const cchValue = (size_t)(pchClose - pchValue);
        bool const   fDash    = cchValue == 5 && pchValue[3] == '-';
        if (   (cchValue != 4 && !fDash)
            || (pchValue[0] | 0x20) != 'u' || (pchValue[1] | 0x20) != 't' || (pchValue[2] | 0x20) != 'f'
            || pchValue[cchValue - 1] != '8')
            return true;
    }
    return false;
}

/**
 * Whether the TOC text holds what makes the XML parser's work grow with the
 * square of the text rather than with the text: the parser compares every
 * attribute of a start tag with all attributes before it, looks every
 * element's namespace up among all declarations in scope, and walks the
 * default attributes a document type declaration gives an element at each of
 * its start tags.  So a start tag with more than RTZIPXAR_TOC_MAX_ATTRS
 * attributes, more than RTZIPXAR_TOC_MAX_NS_DECLS namespace declarations in
 * all, and a document type declaration are refused, and so is an XML
 * declaration naming another encoding than UTF-8; an archive's TOC has none
 * of them (a 450 KB archive whose TOC gave one element 200,000 attributes
 * took minutes to open).
 *
 * The check goes through the text once and never passes over text that the
 * parser reads as markup, also when it recovers from errors: it skips
 * comments to their "-->", CDATA sections to their "]]>" and processing
 * instructions only to their first '>' (the parser goes on after a damaged
 * XML declaration from there).  A start tag ends at its first '>' outside
 * quotes or at the next '<' (which no attribute value may hold), so each
 * attribute of it adds one '=' to the count; namespace declarations are the
 * attribute names "xmlns" and "xmlns:..." there.  Text that is no markup may
 * be counted too, which can only refuse text the parser refuses anyway or
 * that no archive has.
 */
static bool rtZipXarIsTocTooCostlyToParse(const char *pchToc, size_t cchToc)
{
    const char * const pchEnd   = pchToc + cchToc;
    if (rtZipXarTocDeclaresOtherEncoding(pchToc, pchEnd))
        return true;
    uint32_t           cNsDecls = 0;
    const char        *pch      = pchToc;
    while ((pch = (const char *)memchr(pch, '<', (size_t)(pchEnd - pch))) != NULL)
    {
        size_t const cchLeft = (size_t)(pchEnd - pch);
        if (cchLeft >= 4 && memcmp(pch, "<!--", 4) == 0)
            pch = rtZipXarTocSkipPast(pch + 4, pchEnd, "-->");
        else if (cchLeft >= 9 && memcmp(pch, "<![CDATA[", 9) == 0)
            pch = rtZipXarTocSkipPast(pch + 9, pchEnd, "]]>");
        else if (cchLeft >= 2 && pch[1] == '?')
            pch = rtZipXarTocSkipPast(pch + 2, pchEnd, ">");
        else if (cchLeft >= 9 && memcmp(pch, "<!DOCTYPE", 9) == 0)
            return true;
        else if (cchLeft >= 2 && (pch[1] == '/' || pch[1] == '!'))
            pch += 2;   /* end tags and other declarations have no attributes */
        else
        {
            uint32_t cAttrs  = 0;
            char     chQuote = 0;
            for (pch++; pch < pchEnd && *pch != '<'; pch++)
            {
                char const ch = *pch;
                if (chQuote)
                {
                    if (ch == chQuote)
                        chQuote = 0;
                }
                else if (ch == '"' || ch == '\'')
                    chQuote = ch;
                else if (ch == '>')
                    break;
                else if (ch == '=')
                {
                    if (++cAttrs > RTZIPXAR_TOC_MAX_ATTRS)
                        return true;
                }
                else if (   ch == 'x'
                         && (size_t)(pchEnd - pch) > 5
                         && memcmp(pch, "xmlns", 5) == 0
                         && rtZipXarTocIsBlank(pch[-1])
                         && (pch[5] == ':' || pch[5] == '=' || rtZipXarTocIsBlank(pch[5])))
                {
                    if (++cNsDecls > RTZIPXAR_TOC_MAX_NS_DECLS)
                        return true;
                }
            }
        }
        if (!pch || pch >= pchEnd)
            break;      /* the rest is inside something unterminated, which the parser reads to the end */
    }
    return false;
}

/** Reads, checks, inflates and parses the TOC into @a pDoc; the digest of the packed bytes goes to @a pTocDigest. */
static int rtZipXarReadAndParseToc(RTVFSIOSTREAM hVfsIosIn, RTZIPXARHDR const *pHdr, xml::Document *pDoc,
                                   PRTZIPXARHASHDIGEST pTocDigest)
{
    size_t const cbUncomp = (size_t)pHdr->cbTocUncompressed;
    size_t const cbComp   = (size_t)pHdr->cbTocCompressed;
    char    *pszOutput = (char *)RTMemTmpAllocTag(cbUncomp + 1, RTMEM_TAG);
    uint8_t *pbInput   = (uint8_t *)RTMemTmpAllocTag(cbComp ? cbComp : 1, RTMEM_TAG);
    int rc = VINF_SUCCESS;
    if (!pszOutput || !pbInput)
        rc = VERR_NO_TMP_MEMORY;
    if (RT_SUCCESS(rc) && cbComp)
        rc = RTVfsIoStrmRead(hVfsIosIn, pbInput, cbComp, true /*fBlocking*/, NULL);
    if (RT_SUCCESS(rc))
    {
        memset(pTocDigest, 0, sizeof(*pTocDigest));
        if (pHdr->uHashFunction == XAR_HASH_SHA1)
            RTSha1(pbInput, cbComp, pTocDigest->abSha1);
        else if (pHdr->uHashFunction == XAR_HASH_MD5)
            RTMd5(pbInput, cbComp, pTocDigest->abMd5);

        size_t cbActual = 0;
        rc = RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0 /*fFlags*/, pbInput, cbComp, NULL, pszOutput, cbUncomp, &cbActual);
        if (rc == VERR_BUFFER_OVERFLOW)
            rc = VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH;     /* more text than the header announced */
        else if (RT_SUCCESS(rc) && cbActual != cbUncomp)
            rc = VERR_XAR_TOC_UNCOMP_SIZE_MISMATCH;
    }
    if (RT_SUCCESS(rc))
    {
        pszOutput[cbUncomp] = '\0';
        size_t const cchToc = strlen(pszOutput);
        if (cchToc != cbUncomp && cchToc + 1 != cbUncomp)
            rc = VERR_XAR_TOC_STRLEN_MISMATCH;
        else if (RT_FAILURE(RTStrValidateEncoding(pszOutput)))
            rc = VERR_XAR_TOC_UTF8_ENCODING;
        else if (rtZipXarIsTocTooCostlyToParse(pszOutput, cchToc))
            rc = VERR_XAR_TOC_XML_PARSE_ERROR;
        else
        {
            try
            {
                xml::XmlMemParser Parser;
                Parser.read(pszOutput, cchToc, RTCString("xar-toc.xml"), *pDoc);
            }
            catch (xml::XmlError &)
            {
                rc = VERR_XAR_TOC_XML_PARSE_ERROR;
            }
            catch (...)
            {
                rc = VERR_NO_MEMORY;
            }
        }
    }
    RTMemTmpFree(pbInput);
    RTMemTmpFree(pszOutput);
    return rc;
}

/** Checks the root and finds the "toc" element. */
static int rtZipXarFindToc(xml::Document *pDoc, const xml::ElementNode **ppTocElem)
{
    const xml::ElementNode *pRoot = pDoc->getRootElement();
    if (!pRoot || !pRoot->nameEquals("xar"))
        return VERR_XML_TOC_ELEMENT_MISSING;
    const xml::ElementNode *pTocElem = pRoot->findChildElement("toc");
    if (!pTocElem)
        return VERR_XML_TOC_ELEMENT_MISSING;
    if (pTocElem->getPrevSibiling() || pTocElem->getNextSibiling())
        return VERR_XML_TOC_ELEMENT_HAS_SIBLINGS;
    *ppTocElem = pTocElem;
    return VINF_SUCCESS;
}

/** Compares the TOC digest with the one the "checksum" element points at in the heap. */
static int rtZipXarValidateTocChecksum(PRTXARFSSDATA pThis, PCRTZIPXARHASHDIGEST pTocDigest)
{
    const xml::ElementNode *pChecksumElem = pThis->pTocElem->findChildElement("checksum");
    if (!pChecksumElem)
        return pThis->uHashFunction == XAR_HASH_NONE ? VINF_SUCCESS : VERR_XAR_BAD_CHECKSUM_ELEMENT;

    uint8_t uHashFunction;
    int rc = rtZipXarParseHashFunction(pChecksumElem->findAttributeValue("style"), &uHashFunction);
    if (RT_FAILURE(rc))
        return rc;
    if (uHashFunction != pThis->uHashFunction)
        return VERR_XAR_HASH_FUNCTION_MISMATCH;
    if (uHashFunction == XAR_HASH_NONE)
        return VINF_SUCCESS;

    int64_t off = 0, cb = 0;
    rc = rtZipXarGetOffsetSizeLength(pChecksumElem, &off, &cb, NULL);
    if (RT_FAILURE(rc))
        return rc;
    if (cb != pThis->cbHashDigest)
        return VERR_XAR_BAD_DIGEST_LENGTH;
    if (off != 0 && pThis->hVfsFile == NIL_RTVFSFILE)
        return VERR_XAR_NOT_STREAMBLE_ELEMENT_ORDER;

    RTZIPXARHASHDIGEST StoredDigest;
    rc = RTVfsIoStrmReadAt(pThis->hVfsIos, pThis->offZero + off, &StoredDigest, (size_t)cb, true /*fBlocking*/, NULL);
    if (RT_FAILURE(rc))
        return rc;
    if (memcmp(&StoredDigest, pTocDigest, (size_t)cb) != 0)
        return VERR_XAR_TOC_DIGEST_MISMATCH;
    return VINF_SUCCESS;
}


RTDECL(int) RTZipXarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVfsFss))
        return VERR_INVALID_HANDLE;
    *phVfsFss = NIL_RTVFSFSSTREAM;
    if (!RT_VALID_PTR(hVfsIosIn))
        return VERR_INVALID_HANDLE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;

    RTFOFF const offStart = RTVfsIoStrmTell(hVfsIosIn);
    if (offStart < 0)
        return (int)offStart;
    if (RTVfsIoStrmRetain(hVfsIosIn) == UINT32_MAX)
        return VERR_INVALID_HANDLE;

    /* The header. */
    uint8_t     abHdr[RTZIPXAR_HDR_SIZE];
    RTZIPXARHDR Hdr;
    int rc = RTVfsIoStrmRead(hVfsIosIn, abHdr, sizeof(abHdr), true /*fBlocking*/, NULL);
    if (RT_SUCCESS(rc))
        rc = rtZipXarValidateHeader(abHdr, &Hdr);
    if (RT_SUCCESS(rc) && Hdr.cbHeader > RTZIPXAR_HDR_SIZE)
        rc = RTVfsIoStrmSkip(hVfsIosIn, Hdr.cbHeader - RTZIPXAR_HDR_SIZE);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIosIn);
        return rc;
    }

    /* The TOC. */
    xml::Document *pDoc = new (std::nothrow) xml::Document();
    if (!pDoc)
    {
        RTVfsIoStrmRelease(hVfsIosIn);
        return VERR_NO_MEMORY;
    }
    RTZIPXARHASHDIGEST      TocDigest;
    const xml::ElementNode *pTocElem = NULL;
    rc = rtZipXarReadAndParseToc(hVfsIosIn, &Hdr, pDoc, &TocDigest);
    if (RT_SUCCESS(rc))
        rc = rtZipXarFindToc(pDoc, &pTocElem);
    RTFOFF offZero = 0;
    if (RT_SUCCESS(rc))
    {
        offZero = RTVfsIoStrmTell(hVfsIosIn);
        if (offZero < 0)
            rc = (int)offZero;
    }
    PRTXARFSSDATA pThis = NULL;
    RTVFSFSSTREAM hVfsFss = NIL_RTVFSFSSTREAM;
    if (RT_SUCCESS(rc))
        rc = RTVfsNewFsStream(&g_rtZipXarFssOps, sizeof(*pThis), NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        delete pDoc;
        RTVfsIoStrmRelease(hVfsIosIn);
        return rc;
    }

    pThis->hVfsIos       = hVfsIosIn;
    pThis->hVfsFile      = RTVfsIoStrmToFile(hVfsIosIn);
    pThis->offStart      = offStart;
    pThis->offZero       = offZero;
    pThis->uHashFunction = (uint8_t)Hdr.uHashFunction;
    pThis->cbHashDigest  = (uint8_t)rtZipXarHashDigestSize(pThis->uHashFunction);
    pThis->fEndOfStream  = false;
    pThis->rcFatal       = VINF_SUCCESS;
    pThis->pDoc          = pDoc;
    pThis->pTocElem      = pTocElem;
    pThis->pCurFile      = NULL;
    pThis->cCurDepth     = 0;
    pThis->paNames       = NULL;
    pThis->cNamesAlloc   = 0;

    try
    {
        rc = rtZipXarValidateTocChecksum(pThis, &TocDigest);
    }
    catch (...)
    {
        rc = VERR_NO_MEMORY;
    }
    if (RT_FAILURE(rc))
    {
        RTVfsFsStrmRelease(hVfsFss);
        return rc;
    }
    *phVfsFss = hVfsFss;
    return VINF_SUCCESS;
}
