/*
 * The PKZIP reader: an FS stream ("PkzipFsStream") over an I/O stream that
 * holds a zip archive.  The reader works from the central directory: the
 * first Next finds the end-of-central-directory record near the end of the
 * input (at most 65557 bytes searched in 1 KiB windows), then each Next reads
 * one central directory header and the member's local header and hands the
 * member out: a name ending in '/' as a directory base object, anything else
 * as an I/O stream that inflates (or copies) the member's data on the fly
 * through the typed decompressor.  The input is read only at explicit
 * offsets, so it must answer a size query and random-access reads.
 */
#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include <string.h>

#include "zip-member.h"

/** Fixed part of the end-of-central-directory record. */
#define RTPKZIP_EOCD_SIZE           22
/** The largest comment plus the record: how far back the search goes. */
#define RTPKZIP_EOCD_MAX_DISTANCE   (65535 + RTPKZIP_EOCD_SIZE)
/** Size of one search window. */
#define RTPKZIP_EOCD_WINDOW         1024
/** Size of the ZIP64 end-of-central-directory locator. */
#define RTPKZIP_ZIP64_LOCATOR_SIZE  20
/** Fixed part of a central directory file header. */
#define RTPKZIP_CDFH_SIZE           46
/** Fixed part of a local file header. */
#define RTPKZIP_LFH_SIZE            30
/** Room for a name: at most 4099 characters and the NUL. */
#define RTPKZIP_NAME_MAX            4100
/** Scratch buffer of forward seeks inside a member. */
#define RTPKZIP_SKIP_CHUNK          1024
/** Open flags of a member stream: read, deny none, open existing. */
#define RTPKZIP_MEMBER_OPEN         UINT32_C(0x781)

#define RTPKZIP_EOCD_SIGNATURE      UINT32_C(0x06054b50)
#define RTPKZIP_ZIP64_LOC_SIGNATURE UINT32_C(0x07064b50)
#define RTPKZIP_CDFH_SIGNATURE      UINT32_C(0x02014b50)
#define RTPKZIP_LFH_SIGNATURE       UINT32_C(0x04034b50)
/** Extra-field block id of the ZIP64 extended information. */
#define RTPKZIP_EXTRA_ZIP64         UINT16_C(0x0001)

#define RTPKZIP_METHOD_STORED       0
#define RTPKZIP_METHOD_DEFLATED     8

/** A central directory file header as it lies in the archive (fixed part). */
typedef struct RTPKZIPCENTRDIRHDR
{
    uint32_t    u32Signature;
    uint16_t    u16VerMade;
    uint16_t    u16VerRequired;
    uint16_t    fFlags;
    uint16_t    u16ComprMethod;
    uint16_t    u16LastModFileTime;
    uint16_t    u16LastModFileDate;
    uint32_t    u32Crc;
    uint32_t    cbCompressed;
    uint32_t    cbUncompressed;
    uint16_t    cbFilename;
    uint16_t    cbExtra;
    uint16_t    cbComment;
    uint16_t    iDiskStart;
    uint16_t    fIntAttrib;
    uint32_t    fExtAttrib;
    uint32_t    offLocalFileHeader;
} __attribute__((packed)) RTPKZIPCENTRDIRHDR;
static_assert(sizeof(RTPKZIPCENTRDIRHDR) == RTPKZIP_CDFH_SIZE, "central directory header");

/** What the reader knows about the current central directory entry. */
typedef struct RTPKZIPENTRYSTATE
{
    bool                fHaveEocd;
    RTPKZIPCENTRDIRHDR  cdfh;
    /** ZIP64 extended information of the entry. */
    uint64_t            cbUncompressed64;
    uint64_t            cbCompressed64;
    uint64_t            offLocalFileHeader64;
    uint32_t            iDiskStart64;
    /** The ZIP64 locator lies before the end record. */
    bool                fZip64Archive;
    /** The entry carried a ZIP64 extended-information block. */
    bool                fZip64Entry;
    char                szName[RTPKZIP_NAME_MAX];
} RTPKZIPENTRYSTATE;
typedef RTPKZIPENTRYSTATE *PRTPKZIPENTRYSTATE;

/**
 * Instance of a directory member.  Members keep their own copy of what they
 * need, so one kept past the FS stream's release reads nothing freed.
 */
typedef struct RTPKZIPMEMBEROBJ
{
    RTFSOBJINFO         ObjInfo;
} RTPKZIPMEMBEROBJ;
typedef RTPKZIPMEMBEROBJ *PRTPKZIPMEMBEROBJ;

/** Instance of a file member's I/O stream. */
typedef struct RTPKZIPMEMBERIOS
{
    RTFSOBJINFO         ObjInfo;
    /** Uncompressed size. */
    int64_t             cbFile;
    /** Position in the uncompressed data. */
    int64_t             offFile;
    /** Input offset of the member's compressed data. */
    uint64_t            offCompStart;
    /** Input offset of the next compressed byte to hand to the decompressor. */
    uint64_t            offComp;
    uint64_t            cbComp;
    /** The type byte is still to be handed to the decompressor. */
    bool                fPassZipType;
    bool                fEndOfStream;
    uint32_t            uMethod;
    uint8_t             bZipType;
    /** The decompressor; NULL until the first read. */
    PRTZIPDECOMP        pZip;
    /** The input; one reference. */
    RTVFSIOSTREAM       hVfsIos;
} RTPKZIPMEMBERIOS;
typedef RTPKZIPMEMBERIOS *PRTPKZIPMEMBERIOS;

/** Instance of the FS stream. */
typedef struct RTPKZIPFSSDATA
{
    RTVFSIOSTREAM       hVfsIos;
    /** The current member (base object handle), or NIL. */
    RTVFSOBJ            hVfsCurObj;
    /** The current file member, or NULL. */
    PRTPKZIPMEMBERIOS   pCurIosData;
    uint64_t            offFirstCdh;
    uint64_t            offNextCdh;
    uint64_t            cbCentrDir;
    /** Central directory headers read so far. */
    uint64_t            iCentrDirEntry;
    /** Entry count of the end record. */
    uint64_t            cCentrDirEntries;
    /** Sticky failure of Next (0: none). */
    int32_t             rcFatal;
    RTPKZIPENTRYSTATE   PkzipState;
} RTPKZIPFSSDATA;
typedef RTPKZIPFSSDATA *PRTPKZIPFSSDATA;


static uint16_t rtPkzipGetU16(uint8_t const *pb)
{
    return (uint16_t)(pb[0] | (pb[1] << 8));
}

static uint32_t rtPkzipGetU32(uint8_t const *pb)
{
    return (uint32_t)pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
}

static uint64_t rtPkzipGetU64(uint8_t const *pb)
{
    return (uint64_t)rtPkzipGetU32(pb) | ((uint64_t)rtPkzipGetU32(pb + 4) << 32);
}

/** The uncompressed size of the entry (ZIP64 value where the header says so). */
static uint64_t rtPkzipEntryUncompressed(PRTPKZIPENTRYSTATE pState)
{
    if (pState->fZip64Entry && pState->cdfh.cbUncompressed == UINT32_MAX)
        return pState->cbUncompressed64;
    return pState->cdfh.cbUncompressed;
}

static uint64_t rtPkzipEntryCompressed(PRTPKZIPENTRYSTATE pState)
{
    if (pState->fZip64Entry && pState->cdfh.cbCompressed == UINT32_MAX)
        return pState->cbCompressed64;
    return pState->cdfh.cbCompressed;
}

static uint64_t rtPkzipEntryLocalOffset(PRTPKZIPENTRYSTATE pState)
{
    if (pState->fZip64Entry && pState->cdfh.offLocalFileHeader == UINT32_MAX)
        return pState->offLocalFileHeader64;
    return pState->cdfh.offLocalFileHeader;
}


/*
 * Finding the end of central directory record.
 */

/** Reads the end record at @a offHit; *pfAccepted when it is the real one. */
static int rtPkzipCheckEocd(PRTPKZIPFSSDATA pThis, uint64_t offHit, uint64_t cbFile, bool *pfAccepted)
{
    *pfAccepted = false;
    /* A record that does not fit before the end cannot be the one (and must not end the search). */
    if (offHit + RTPKZIP_EOCD_SIZE > cbFile)
        return VINF_SUCCESS;
    uint8_t abEocd[RTPKZIP_EOCD_SIZE];
    int rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)offHit, abEocd, sizeof(abEocd), true /*fBlocking*/, NULL);
    if (RT_FAILURE(rc))
        return rc;
    if (   rtPkzipGetU32(&abEocd[0]) != RTPKZIP_EOCD_SIGNATURE
        || offHit + RTPKZIP_EOCD_SIZE + rtPkzipGetU16(&abEocd[20]) != cbFile)
        return VINF_SUCCESS;

    pThis->cCentrDirEntries     = rtPkzipGetU16(&abEocd[10]);
    pThis->cbCentrDir           = rtPkzipGetU32(&abEocd[12]);
    pThis->offFirstCdh          = rtPkzipGetU32(&abEocd[16]);
    pThis->offNextCdh           = pThis->offFirstCdh;
    pThis->iCentrDirEntry       = 0;
    pThis->PkzipState.fHaveEocd = true;
    *pfAccepted = true;
    return VINF_SUCCESS;
}

/** Searches the end record backwards from the end of the input and notes a ZIP64 locator before it. */
static int rtPkzipFindEocd(PRTPKZIPFSSDATA pThis)
{
    RTFSOBJINFO Info;
    int rc = RTVfsIoStrmQueryInfo(pThis->hVfsIos, &Info, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return rc;
    if (Info.cbObject < RTPKZIP_EOCD_SIZE)
        return VERR_PKZIP_NO_EOCB;
    uint64_t const cbFile = (uint64_t)Info.cbObject;

    size_t const   cbWindow = (size_t)RT_MIN(cbFile, (uint64_t)RTPKZIP_EOCD_WINDOW);
    uint64_t const offMin   = cbFile >= RTPKZIP_EOCD_MAX_DISTANCE ? cbFile - RTPKZIP_EOCD_MAX_DISTANCE : 0;
    uint8_t       *pbWindow = (uint8_t *)RTMemAlloc(cbWindow);
    if (!pbWindow)
        return VERR_NO_MEMORY;

    uint64_t offHit   = 0;
    bool     fFound   = false;
    uint64_t offWindow = cbFile - cbWindow;
    for (;;)
    {
        rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)offWindow, pbWindow, cbWindow, true /*fBlocking*/, NULL);
        if (RT_FAILURE(rc))
            break;
        for (size_t i = cbWindow - 4 + 1; i-- > 0 && !fFound;)
        {
            if (   pbWindow[i] == 0x50 && pbWindow[i + 1] == 0x4b
                && pbWindow[i + 2] == 0x05 && pbWindow[i + 3] == 0x06)
            {
                rc = rtPkzipCheckEocd(pThis, offWindow + i, cbFile, &fFound);
                if (RT_FAILURE(rc))
                    break;
                offHit = offWindow + i;
            }
        }
        if (RT_FAILURE(rc) || fFound)
            break;
        if (offWindow == offMin)
        {
            rc = VERR_PKZIP_NO_EOCB;
            break;
        }
        /* Consecutive windows overlap by four bytes, so a signature across the seam is seen. */
        uint64_t const cbStep = cbWindow - 4;
        offWindow = offWindow - offMin > cbStep ? offWindow - cbStep : offMin;
    }
    RTMemFree(pbWindow);
    if (RT_FAILURE(rc))
        return rc;

    /* A ZIP64 locator right before the end record makes this a ZIP64 archive. */
    if (offHit > RTPKZIP_ZIP64_LOCATOR_SIZE)
    {
        uint8_t abLocator[RTPKZIP_ZIP64_LOCATOR_SIZE];
        rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)(offHit - RTPKZIP_ZIP64_LOCATOR_SIZE), abLocator,
                               sizeof(abLocator), true /*fBlocking*/, NULL);
        if (RT_SUCCESS(rc) && rtPkzipGetU32(abLocator) == RTPKZIP_ZIP64_LOC_SIGNATURE)
            pThis->PkzipState.fZip64Archive = true;
    }
    return rc;
}


/*
 * Reading the central directory.
 */

/** Walks the extra field of the current entry and takes a ZIP64 block. */
static int rtPkzipParseExtra(PRTPKZIPENTRYSTATE pState, uint8_t const *pbExtra, size_t cbExtra)
{
    while (cbExtra >= 4)
    {
        uint16_t const idBlock = rtPkzipGetU16(pbExtra);
        uint16_t const cbBlock = rtPkzipGetU16(pbExtra + 2);
        pbExtra += 4;
        cbExtra -= 4;
        if (cbBlock > cbExtra)
            break;
        if (idBlock == RTPKZIP_EXTRA_ZIP64)
        {
            if (!pState->fZip64Archive)
                return VERR_PKZIP_ZIP64EX_IN_ZIP32;
            /* Each field is there only when its central header field holds all ones. */
            uint8_t const *pb   = pbExtra;
            size_t         cbLeft = cbBlock;
            if (pState->cdfh.cbUncompressed == UINT32_MAX)
            {
                if (cbLeft < 8)
                    return VERR_PKZIP_BAD_CDF_HEADER;
                pState->cbUncompressed64 = rtPkzipGetU64(pb);
                /* The object size is signed: a larger one would make the member empty (or negative). */
                if (pState->cbUncompressed64 > (uint64_t)INT64_MAX)
                    return VERR_PKZIP_BAD_CDF_HEADER;
                pb += 8;
                cbLeft -= 8;
            }
            if (pState->cdfh.cbCompressed == UINT32_MAX)
            {
                if (cbLeft < 8)
                    return VERR_PKZIP_BAD_CDF_HEADER;
                pState->cbCompressed64 = rtPkzipGetU64(pb);
                pb += 8;
                cbLeft -= 8;
            }
            if (pState->cdfh.offLocalFileHeader == UINT32_MAX)
            {
                if (cbLeft < 8)
                    return VERR_PKZIP_BAD_CDF_HEADER;
                pState->offLocalFileHeader64 = rtPkzipGetU64(pb);
                pb += 8;
                cbLeft -= 8;
            }
            if (pState->cdfh.iDiskStart == UINT16_MAX && cbLeft >= 4)
                pState->iDiskStart64 = rtPkzipGetU32(pb);
            pState->fZip64Entry = true;
        }
        pbExtra += cbBlock;
        cbExtra -= cbBlock;
    }
    return VINF_SUCCESS;
}

/** Checks the member's local header and works out where its data starts. */
static int rtPkzipReadLocalHeader(PRTPKZIPFSSDATA pThis, uint64_t *poffData)
{
    uint64_t const offLfh = rtPkzipEntryLocalOffset(&pThis->PkzipState);
    if (offLfh > (uint64_t)INT64_MAX - RTPKZIP_LFH_SIZE)
        return VERR_PKZIP_BAD_LF_HEADER;
    uint8_t abLfh[RTPKZIP_LFH_SIZE];
    int rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)offLfh, abLfh, sizeof(abLfh), true /*fBlocking*/, NULL);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_PKZIP_BAD_LF_HEADER : rc;
    if (rtPkzipGetU32(abLfh) != RTPKZIP_LFH_SIGNATURE)
        return VERR_PKZIP_BAD_LF_HEADER;
    uint16_t const cbName  = rtPkzipGetU16(&abLfh[26]);
    uint16_t const cbExtra = rtPkzipGetU16(&abLfh[28]);
    if (cbName >= RTPKZIP_NAME_MAX)
        return VERR_PKZIP_NAME_TOO_LONG;
    *poffData = offLfh + RTPKZIP_LFH_SIZE + cbName + cbExtra;
    return VINF_SUCCESS;
}

/**
 * Reads the next central directory header with its name, extra field and
 * comment, and the member's local header; hands out the compression method,
 * the compressed size and the data offset.
 */
static int rtPkzipReadNextEntry(PRTPKZIPFSSDATA pThis, uint32_t *puMethod, uint64_t *pcbComp, uint64_t *poffData)
{
    PRTPKZIPENTRYSTATE pState = &pThis->PkzipState;
    uint64_t const cbConsumed = pThis->offNextCdh - pThis->offFirstCdh;
    if (   pThis->iCentrDirEntry >= pThis->cCentrDirEntries
        && cbConsumed + RTPKZIP_CDFH_SIZE > pThis->cbCentrDir)
        return VERR_EOF;

    if (pThis->offNextCdh > (uint64_t)INT64_MAX - RTPKZIP_CDFH_SIZE)
        return VERR_PKZIP_BAD_CDF_HEADER;
    RTPKZIPCENTRDIRHDR cdfh;
    /*
     * From here on a header is due, so an input that ends first is a broken
     * (or unsupported) directory, not the end of the archive: VERR_EOF would
     * make a caller take the members not read for absent.
     */
    int rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)pThis->offNextCdh, &cdfh, sizeof(cdfh), true /*fBlocking*/, NULL);
    if (RT_FAILURE(rc))
        return rc == VERR_EOF ? VERR_PKZIP_BAD_CDF_HEADER : rc;
    uint64_t const offVar = pThis->offNextCdh + RTPKZIP_CDFH_SIZE;
    pThis->offNextCdh = offVar;
    pThis->iCentrDirEntry++;
    if (cdfh.u32Signature != RTPKZIP_CDFH_SIGNATURE)
        return VERR_PKZIP_BAD_CDF_HEADER;
    if (cdfh.cbFilename >= RTPKZIP_NAME_MAX)
        return VERR_PKZIP_NAME_TOO_LONG;

    pState->cdfh        = cdfh;
    pState->fZip64Entry = false;
    size_t const cbVar = (size_t)cdfh.cbFilename + cdfh.cbExtra + cdfh.cbComment;
    /*
     * A header that does not fit the directory ends the walk when it lies
     * beyond the entry count; one the count promises means a broken directory,
     * whose members would otherwise just go missing.
     */
    if (cbConsumed + RTPKZIP_CDFH_SIZE + cbVar > pThis->cbCentrDir)
        return pThis->iCentrDirEntry > pThis->cCentrDirEntries ? VERR_EOF : VERR_PKZIP_BAD_CDF_HEADER;

    uint8_t *pbVar = (uint8_t *)RTMemAlloc(cbVar + 1);
    if (!pbVar)
        return VERR_NO_MEMORY;
    if (cbVar)
        rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)offVar, pbVar, cbVar, true /*fBlocking*/, NULL);
    if (rc == VERR_EOF)
        rc = VERR_PKZIP_BAD_CDF_HEADER;
    if (RT_SUCCESS(rc))
    {
        memcpy(pState->szName, pbVar, cdfh.cbFilename);
        pState->szName[cdfh.cbFilename] = '\0';
        rc = rtPkzipParseExtra(pState, pbVar + cdfh.cbFilename, cdfh.cbExtra);
        if (RT_SUCCESS(rc))
        {
            *puMethod = cdfh.u16ComprMethod;
            *pcbComp  = rtPkzipEntryCompressed(pState);
            rc = rtPkzipReadLocalHeader(pThis, poffData);
        }
    }
    pThis->offNextCdh += cbVar;
    RTMemFree(pbVar);
    return rc;
}

/** Fills the object information of the current entry. */
static void rtPkzipEntryToObjInfo(PRTPKZIPENTRYSTATE pState, PRTFSOBJINFO pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    uint64_t const cbUncompressed = rtPkzipEntryUncompressed(pState);
    pInfo->cbObject    = (int64_t)cbUncompressed;
    pInfo->cbAllocated = (int64_t)cbUncompressed;

    uint16_t const uDate = pState->cdfh.u16LastModFileDate;
    uint16_t const uTime = pState->cdfh.u16LastModFileTime;
    RTTIME Time;
    memset(&Time, 0, sizeof(Time));
    Time.fFlags     = RTTIME_FLAGS_TYPE_UTC;
    Time.i32Year    = 1980 + (uDate >> 9);
    Time.u8Month    = (uint8_t)((uDate >> 5) & 0xf);
    Time.u8MonthDay = (uint8_t)(uDate & 0x1f);
    Time.u8Hour     = (uint8_t)(uTime >> 11);
    Time.u8Minute   = (uint8_t)((uTime >> 5) & 0x3f);
    Time.u8Second   = (uint8_t)(2 * (uTime & 0x1f));
    RTTIMESPEC TimeSpec;
    memset(&TimeSpec, 0, sizeof(TimeSpec));
    /* A date the calendar cannot take (month or day 0) leaves the times at zero. */
    if (RTTimeNormalize(&Time) && RTTimeImplode(&TimeSpec, &Time))
    {
        pInfo->AccessTime       = TimeSpec;
        pInfo->ModificationTime = TimeSpec;
        pInfo->ChangeTime       = TimeSpec;
        pInfo->BirthTime        = TimeSpec;
    }

    size_t const cchName = strlen(pState->szName);
    if (cchName > 0 && pState->szName[cchName - 1] == '/')
        pInfo->Attr.fMode = RTFS_TYPE_DIRECTORY | 0755;
    else
        pInfo->Attr.fMode = RTFS_TYPE_FILE | 0644;
    pInfo->Attr.enmAdditional       = RTFSOBJATTRADD_UNIX;
    pInfo->Attr.u.Unix.cHardlinks   = 1;
}


/*
 * Members: directories.
 */

static int rtPkzipFssBaseObj_Close(void *pvThis)
{
    (void)pvThis;
    return VINF_SUCCESS;
}

/** Every kind of additional attributes is answered with the stored Unix record. */
static int rtPkzipQueryStoredInfo(PCRTFSOBJINFO pStored, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    if (enmAddAttr < RTFSOBJATTRADD_NOTHING || enmAddAttr > RTFSOBJATTRADD_LAST)
        return VERR_NOT_SUPPORTED;
    *pObjInfo = *pStored;
    return VINF_SUCCESS;
}

static int rtPkzipFssBaseObj_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return rtPkzipQueryStoredInfo(&((PRTPKZIPMEMBEROBJ)pvThis)->ObjInfo, pObjInfo, enmAddAttr);
}

static const RTVFSOBJOPS g_rtPkzipFssBaseObjOps =
{
    RTVFSOBJOPS_VERSION,
    RTVFSOBJTYPE_BASE,
    "PkzipFsStream::Obj",
    rtPkzipFssBaseObj_Close,
    rtPkzipFssBaseObj_QueryInfo,
    RTVFSOBJOPS_VERSION
};


/*
 * Members: files.
 */

/** Input callback of the member's decompressor: the type byte, then the compressed bytes. */
static int rtPkzipFssIosReadHelper(void *pvThis, void *pvBuf, size_t cbToRead, size_t *pcbRead)
{
    PRTPKZIPMEMBERIOS pThis = (PRTPKZIPMEMBERIOS)pvThis;
    if (pcbRead)
        *pcbRead = 0;
    if (!cbToRead)
        return VINF_SUCCESS;

    uint8_t *pbBuf  = (uint8_t *)pvBuf;
    size_t   cbType = 0;
    if (pThis->fPassZipType)
    {
        pbBuf[0] = pThis->bZipType;
        pThis->fPassZipType = false;
        pbBuf++;
        cbToRead--;
        cbType = 1;
        if (!cbToRead)
        {
            if (pcbRead)
                *pcbRead = 1;
            return VINF_SUCCESS;
        }
    }

    uint64_t const cbUsed = pThis->offComp - pThis->offCompStart;
    uint64_t const cbLeft = pThis->cbComp > cbUsed ? pThis->cbComp - cbUsed : 0;
    size_t const   cbRead = (size_t)RT_MIN((uint64_t)cbToRead, cbLeft);
    size_t         cbDone = 0;
    int rc = VINF_SUCCESS;
    if (cbRead)
        rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)pThis->offComp, pbBuf, cbRead, true /*fBlocking*/, &cbDone);
    if (RT_SUCCESS(rc) && cbToRead > cbLeft)
        rc = pcbRead ? VINF_EOF : VERR_EOF;
    else if (RT_SUCCESS(rc) && !pcbRead && cbDone < cbRead)
        rc = VERR_EOF;      /* the input ended inside the member's data */
    pThis->offComp += cbDone;
    if (pcbRead)
        *pcbRead = cbDone + cbType;
    return rc;
}

/** Starts decompressing from the member's first byte again. */
static int rtPkzipFssIosRewind(PRTPKZIPMEMBERIOS pThis)
{
    switch (pThis->uMethod)
    {
        case RTPKZIP_METHOD_STORED:   pThis->bZipType = RTZIPTYPE_STORE; break;
        case RTPKZIP_METHOD_DEFLATED: pThis->bZipType = RTZIPTYPE_ZLIB_NO_HEADER; break;
        default:                      pThis->bZipType = RTZIPTYPE_INVALID; break;
    }
    if (pThis->pZip)
    {
        RTZipDecompDestroy(pThis->pZip);
        pThis->pZip = NULL;
    }
    pThis->offComp      = pThis->offCompStart;
    pThis->fPassZipType = true;
    pThis->offFile      = 0;
    return RTZipDecompCreate(&pThis->pZip, pThis, rtPkzipFssIosReadHelper);
}

static int rtPkzipFssIos_Close(void *pvThis)
{
    PRTPKZIPMEMBERIOS pThis = (PRTPKZIPMEMBERIOS)pvThis;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    if (pThis->pZip)
    {
        RTZipDecompDestroy(pThis->pZip);
        pThis->pZip = NULL;
    }
    return VINF_SUCCESS;
}

static int rtPkzipFssIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return rtPkzipQueryStoredInfo(&((PRTPKZIPMEMBERIOS)pvThis)->ObjInfo, pObjInfo, enmAddAttr);
}

static int rtPkzipFssIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTPKZIPMEMBERIOS pThis = (PRTPKZIPMEMBERIOS)pvThis;
    (void)fBlocking;
    if (off == -1)
        off = pThis->offFile;
    if (off < 0)
        return VERR_INVALID_PARAMETER;
    if (off >= pThis->cbFile)
    {
        if (!pcbRead)
            return VERR_EOF;
        *pcbRead = 0;
        return VINF_EOF;
    }

    size_t cbToRead = pSgBuf->cbSegLeft;
    if ((uint64_t)(pThis->cbFile - off) < cbToRead)
    {
        if (!pcbRead)
            return VERR_EOF;
        cbToRead = (size_t)(pThis->cbFile - off);
    }

    int rc;
    if (!pThis->pZip || off == 0 || off < pThis->offFile)
    {
        rc = rtPkzipFssIosRewind(pThis);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* Forward seek: decompress into a scratch buffer up to the offset. */
    rc = VINF_SUCCESS;
    while (pThis->offFile < off)
    {
        uint8_t abScratch[RTPKZIP_SKIP_CHUNK];
        size_t const cbSkip = (size_t)RT_MIN((uint64_t)(off - pThis->offFile), (uint64_t)sizeof(abScratch));
        rc = RTZipDecompress(pThis->pZip, abScratch, cbSkip, NULL);
        if (RT_FAILURE(rc))
            break;
        pThis->offFile += (int64_t)cbSkip;
    }

    size_t cbRead = 0;
    if (RT_SUCCESS(rc))
    {
        rc = RTZipDecompress(pThis->pZip, pSgBuf->pvSegCur, cbToRead, pcbRead ? &cbRead : NULL);
        if (RT_SUCCESS(rc))
        {
            if (!pcbRead)
                cbRead = cbToRead;
            else if (cbRead == 0 && cbToRead > 0)
                rc = VERR_NO_DATA;  /* the data ended before the member's size; never report success with nothing */
        }
    }
    if (RT_FAILURE(rc))
    {
        /* The decompressor's place is unknown now: the next read starts over. */
        RTZipDecompDestroy(pThis->pZip);
        pThis->pZip = NULL;
        if (pcbRead)
            *pcbRead = 0;
        return rc;
    }

    pThis->offFile = off + (int64_t)cbRead;
    if (pThis->offFile >= pThis->cbFile)
        pThis->fEndOfStream = true;
    if (pcbRead)
        *pcbRead = cbRead;
    return rc;
}

static int rtPkzipFssIos_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    (void)pvThis; (void)off; (void)pSgBuf; (void)fBlocking; (void)pcbWritten;
    return VERR_NOT_IMPLEMENTED;
}

static int rtPkzipFssIos_Flush(void *pvThis)
{
    (void)pvThis;
    return VERR_NOT_IMPLEMENTED;
}

static int rtPkzipFssIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    PRTPKZIPMEMBERIOS pThis = (PRTPKZIPMEMBERIOS)pvThis;
    return rtZipMemberPollOne(pThis->hVfsIos, pThis->fEndOfStream, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtPkzipFssIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = ((PRTPKZIPMEMBERIOS)pvThis)->offFile;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtPkzipFssIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "PkzipFsStream::IoStream",
        rtPkzipFssIos_Close,
        rtPkzipFssIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    RTVFSIOSTREAMOPS_FEAT_NO_SG,
    rtPkzipFssIos_Read,
    rtPkzipFssIos_Write,
    rtPkzipFssIos_Flush,
    rtPkzipFssIos_PollOne,
    rtPkzipFssIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/*
 * The FS stream.
 */

static int rtPkzipFss_Close(void *pvThis)
{
    PRTPKZIPFSSDATA pThis = (PRTPKZIPFSSDATA)pvThis;
    RTVfsObjRelease(pThis->hVfsCurObj);
    pThis->hVfsCurObj  = NIL_RTVFSOBJ;
    pThis->pCurIosData = NULL;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    return VINF_SUCCESS;
}

static int rtPkzipFss_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTVfsIoStrmQueryInfo(((PRTPKZIPFSSDATA)pvThis)->hVfsIos, pObjInfo, enmAddAttr);
}

/** The body of Next: finds the entry and makes its member object. */
static int rtPkzipFss_NextWorker(PRTPKZIPFSSDATA pThis, RTVFSOBJTYPE *penmType)
{
    int rc;
    if (!pThis->PkzipState.fHaveEocd)
    {
        rc = rtPkzipFindEocd(pThis);
        if (RT_FAILURE(rc))
            return rc;
    }

    uint32_t uMethod = 0;
    uint64_t cbComp  = 0;
    uint64_t offData = 0;
    rc = rtPkzipReadNextEntry(pThis, &uMethod, &cbComp, &offData);
    if (RT_FAILURE(rc))
        return rc;

    RTFSOBJINFO Info;
    rtPkzipEntryToObjInfo(&pThis->PkzipState, &Info);

    if (RTFS_IS_DIRECTORY(Info.Attr.fMode))
    {
        RTVFSOBJ          hObj;
        PRTPKZIPMEMBEROBJ pObj;
        rc = RTVfsNewBaseObj(&g_rtPkzipFssBaseObjOps, sizeof(*pObj), NIL_RTVFS, NIL_RTVFSLOCK, &hObj, (void **)&pObj);
        if (RT_FAILURE(rc))
            return rc;
        pObj->ObjInfo = Info;
        pThis->hVfsCurObj = hObj;
        *penmType = RTVFSOBJTYPE_BASE;
        return VINF_SUCCESS;
    }

    RTVFSIOSTREAM     hIos;
    PRTPKZIPMEMBERIOS pIos;
    rc = RTVfsNewIoStream(&g_rtPkzipFssIosOps, sizeof(*pIos), RTPKZIP_MEMBER_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                          &hIos, (void **)&pIos);
    if (RT_FAILURE(rc))
        return rc;
    pIos->ObjInfo      = Info;
    pIos->cbFile       = Info.cbObject;
    pIos->offFile      = 0;
    pIos->offCompStart = offData;
    pIos->offComp      = offData;
    pIos->cbComp       = cbComp;
    pIos->fPassZipType = true;
    pIos->fEndOfStream = false;
    pIos->uMethod      = uMethod;
    pIos->bZipType     = RTZIPTYPE_INVALID;
    pIos->pZip         = NULL;
    RTVfsIoStrmRetain(pThis->hVfsIos);
    pIos->hVfsIos      = pThis->hVfsIos;
    pThis->pCurIosData = pIos;
    pThis->hVfsCurObj  = RTVfsObjFromIoStream(hIos);
    RTVfsIoStrmRelease(hIos);
    *penmType = RTVFSOBJTYPE_IO_STREAM;
    return VINF_SUCCESS;
}

static int rtPkzipFss_Next(void *pvThis, char **ppszName, RTVFSOBJTYPE *penmType, PRTVFSOBJ phVfsObj)
{
    PRTPKZIPFSSDATA pThis = (PRTPKZIPFSSDATA)pvThis;

    /* Retire the current member; a file member reads as ended from now on. */
    if (pThis->hVfsCurObj != NIL_RTVFSOBJ)
    {
        if (pThis->pCurIosData)
        {
            pThis->pCurIosData->offFile      = pThis->pCurIosData->cbFile;
            pThis->pCurIosData->fEndOfStream = true;
            pThis->pCurIosData = NULL;
        }
        RTVfsObjRelease(pThis->hVfsCurObj);
        pThis->hVfsCurObj = NIL_RTVFSOBJ;
    }

    if (pThis->rcFatal != 0)
        return pThis->rcFatal;

    RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
    int rc = rtPkzipFss_NextWorker(pThis, &enmType);
    if (RT_FAILURE(rc))
    {
        pThis->rcFatal = rc;
        return rc;
    }

    if (ppszName)
    {
        rc = RTStrDupExTag(ppszName, pThis->PkzipState.szName, RTSTR_TAG);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (penmType)
        *penmType = enmType;
    if (phVfsObj)
    {
        RTVfsObjRetain(pThis->hVfsCurObj);
        *phVfsObj = pThis->hVfsCurObj;
    }
    return VINF_SUCCESS;
}

static const RTVFSFSSTREAMOPS g_rtPkzipFssOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_FS_STREAM,
        "PkzipFsStream",
        rtPkzipFss_Close,
        rtPkzipFss_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSFSSTREAMOPS_VERSION,
    0,
    rtPkzipFss_Next,
    RTVFSFSSTREAMOPS_VERSION
};


RTDECL(int) RTZipPkzipFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phVfsFss))
        return VERR_INVALID_HANDLE;
    *phVfsFss = NIL_RTVFSFSSTREAM;
    if (!RT_VALID_PTR(hVfsIosIn))
        return VERR_INVALID_HANDLE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (RTVfsIoStrmRetain(hVfsIosIn) == UINT32_MAX)
        return VERR_INVALID_HANDLE;

    PRTPKZIPFSSDATA pThis;
    RTVFSFSSTREAM   hVfsFss;
    int rc = RTVfsNewFsStream(&g_rtPkzipFssOps, sizeof(*pThis), NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIosIn);
        return rc;
    }
    pThis->hVfsIos     = hVfsIosIn;
    pThis->hVfsCurObj  = NIL_RTVFSOBJ;
    pThis->pCurIosData = NULL;
    pThis->rcFatal     = 0;
    *phVfsFss = hVfsFss;
    return VINF_SUCCESS;
}
