/*
 * The "codeview" debug reader: finds Microsoft CodeView data (generations
 * NB00 to NB11) and COFF symbol tables in an image's debug directory, in a
 * separate .DBG file or at the end of a file that carries a CodeView
 * trailer; loads the subsection directory; establishes segments from the
 * image, the .DBG section headers or the CodeView segment map; translates
 * CodeView segment:offset addresses; and turns the module, symbol, global
 * symbol, source-module and C13 subsections as well as the COFF symbols and
 * line numbers into an in-memory container that every query is forwarded to.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/strcache.h>
#include <nelk/strformat.h>
#include <nelk/utf8.h>

#include <string.h>

#include <algorithm>


/*********************************************************************************************************************************
*   Formats and the reader record                                                                                                *
*********************************************************************************************************************************/

/** The CodeView signatures, the four bytes read as a little-endian word. */
#define RTCV_MAGIC(a, b, c, d)      ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define RTCV_MAGIC_NB00             RTCV_MAGIC('N', 'B', '0', '0')
#define RTCV_MAGIC_NB02             RTCV_MAGIC('N', 'B', '0', '2')
#define RTCV_MAGIC_NB04             RTCV_MAGIC('N', 'B', '0', '4')
#define RTCV_MAGIC_NB05             RTCV_MAGIC('N', 'B', '0', '5')
#define RTCV_MAGIC_NB08             RTCV_MAGIC('N', 'B', '0', '8')
#define RTCV_MAGIC_NB09             RTCV_MAGIC('N', 'B', '0', '9')
#define RTCV_MAGIC_NB11             RTCV_MAGIC('N', 'B', '1', '1')

/** Where the data came from. */
#define RTCVFILETYPE_IMAGE          UINT32_C(1)
#define RTCVFILETYPE_DBG            UINT32_C(2)
#define RTCVFILETYPE_OTHER_AT_END   UINT32_C(4)

/** Subsection types. */
#define kCvSst_Module               UINT16_C(0x120)
#define kCvSst_Symbols              UINT16_C(0x124)
#define kCvSst_Public               UINT16_C(0x123)
#define kCvSst_PublicSym            UINT16_C(0x125)
#define kCvSst_SrcModule            UINT16_C(0x127)
#define kCvSst_GlobalSym            UINT16_C(0x129)
#define kCvSst_GlobalPub            UINT16_C(0x12a)
#define kCvSst_SegMap               UINT16_C(0x12d)
#define kCvSst_SegName              UINT16_C(0x12e)
#define kCvSst_StaticSym            UINT16_C(0x134)
#define kCvSst_OldModule            UINT16_C(0x101)

/** The only module style read: "CV" as a little-endian word. */
#define RTCV_STYLE_CV               UINT16_C(0x5643)

/** Segment-map descriptor flags. */
#define RTDBGCVSEGDESC_F_SEL        UINT16_C(0x0100)
#define RTDBGCVSEGDESC_F_ABS        UINT16_C(0x0200)
#define RTDBGCVSEGDESC_F_GROUP      UINT16_C(0x1000)

/** C13 subsection types. */
#define RTCV8_DEBUG_S_SYMBOLS       UINT32_C(0xf1)
#define RTCV8_DEBUG_S_LINES         UINT32_C(0xf2)
#define RTCV8_DEBUG_S_STRINGTABLE   UINT32_C(0xf3)
#define RTCV8_DEBUG_S_FILECHKSMS    UINT32_C(0xf4)

/** Bytes of zeros after the copy of a file-checksum table. */
#define RTCV_CHKSUM_PADDING         24

/** A subsection directory entry, widened for the old generations. */
typedef struct RTDBGCVDIRENT
{
    uint16_t    uSubSectType;
    uint16_t    iMod;
    uint32_t    off;
    uint32_t    cb;
} RTDBGCVDIRENT;
typedef RTDBGCVDIRENT *PRTDBGCVDIRENT;
typedef const RTDBGCVDIRENT *PCRTDBGCVDIRENT;

/** A segment-map descriptor as it lies in the subsection. */
typedef struct RTDBGCVSEGDESC
{
    uint16_t    fFlags;
    uint16_t    iOverlay;
    /** The group; after the map is processed, the container segment it maps to. */
    uint16_t    iGroup;
    uint16_t    iFrame;
    uint16_t    offSegName;
    uint16_t    offClassName;
    uint32_t    off;
    uint32_t    cb;
} RTDBGCVSEGDESC;
static_assert(sizeof(RTDBGCVSEGDESC) == 20, "segment-map descriptor layout");
typedef RTDBGCVSEGDESC *PRTDBGCVSEGDESC;
typedef const RTDBGCVSEGDESC *PCRTDBGCVSEGDESC;

/** The segment map: its header and the descriptors after it. */
typedef struct RTDBGCVSEGMAP
{
    uint16_t        cSegs;
    uint16_t        cLogSegs;
    RTDBGCVSEGDESC  aDescs[1];
} RTDBGCVSEGMAP;
typedef RTDBGCVSEGMAP *PRTDBGCVSEGMAP;

/** The reader's private record; the container handle must stay first. */
typedef struct RTDBGMODCV
{
    RTDBGMOD        hCnt;
    uint32_t        u32CvMagic;
    uint32_t        offBase;
    uint32_t        cbDbgInfo;
    uint32_t        offDir;

    uint32_t        offCoffDbgInfo;
    uint32_t        cbCoffDbgInfo;
    /** The COFF debug-information header fields. */
    uint32_t        cCoffSymbols;
    uint32_t        offCoffSymbols;
    uint32_t        cCoffLineNums;
    uint32_t        offCoffLineNums;
    uint32_t        uCoffRvaFirstCode;
    uint32_t        uCoffRvaLastCode;
    uint32_t        uCoffRvaFirstData;
    uint32_t        uCoffRvaLastData;

    uint32_t        enmType;
    RTFILE          hFile;
    PRTDBGMODINT    pMod;
    uint32_t        cbImage;
    bool            fHaveLoadedSegments;
    bool            fHaveDosFrames;

    uint32_t        cDirEnts;
    PRTDBGCVDIRENT  paDirEnts;

    uint16_t        uCurStyle;

    PRTDBGCVSEGMAP  pSegMap;
    /** The segments with bytes a 16:16 map made, in address order, for placing addresses
     *  outside the descriptor they are given in (null without such a map). */
    struct RTDBGCVDOSSEG
    {
        uint64_t    uStart;
        uint64_t    cb;
        uint32_t    iSeg;
    }              *paDosSegs;
    uint32_t        cDosSegs;
    char           *pszzSegNames;
    uint32_t        cbSegNames;

    size_t          cbSrcStrings;
    size_t          cbSrcStringsAlloc;
    char           *pchSrcStrings;
    size_t          cbSrcInfo;
    size_t          cbSrcInfoAlloc;
    uint8_t        *pbSrcInfo;
} RTDBGMODCV;
typedef RTDBGMODCV *PRTDBGMODCV;

/** The open flags: read, deny writes to others, existing files only. */
#define RTDBGMODCV_FILE_OPEN_FLAGS  (RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_EXISTING)

static inline uint16_t rtCvU16(const uint8_t *pb) { return (uint16_t)(pb[0] | ((uint16_t)pb[1] << 8)); }
static inline uint32_t rtCvU32(const uint8_t *pb)
{
    return (uint32_t)pb[0] | ((uint32_t)pb[1] << 8) | ((uint32_t)pb[2] << 16) | ((uint32_t)pb[3] << 24);
}


/*********************************************************************************************************************************
*   Reading                                                                                                                      *
*********************************************************************************************************************************/

/** Reads at a file offset, through the file or the image interpreter (no record hint). */
static int rtDbgModCvReadAtFile(PRTDBGMODCV pThis, uint64_t off, void *pvBuf, size_t cb)
{
    if (pThis->hFile != NIL_RTFILE)
        return RTFileReadAt(pThis->hFile, (RTFOFF)off, pvBuf, cb, NULL);
    PRTDBGMODINT pMod = pThis->pMod;
    return pMod->pImgVt->pfnReadAt(pMod, UINT32_MAX, (RTFOFF)off, pvBuf, cb);
}

/** Reads at an offset from the start of the CodeView data. */
static int rtDbgModCvReadAt(PRTDBGMODCV pThis, uint32_t off, void *pvBuf, size_t cb)
{
    return rtDbgModCvReadAtFile(pThis, (uint64_t)pThis->offBase + off, pvBuf, cb);
}

/** Allocates a buffer of @a cb bytes (plus a terminating zero byte) and reads into it. */
static int rtDbgModCvReadAtAlloc(PRTDBGMODCV pThis, uint64_t offFile, void **ppv, size_t cb)
{
    /* The size comes from the data, which may declare far more than the file holds: its last
       byte is read first, so that such a range fails before a buffer of that size is made. */
    if (cb)
    {
        uint8_t bLast;
        int rc = rtDbgModCvReadAtFile(pThis, offFile + cb - 1, &bLast, 1);
        if (RT_FAILURE(rc))
            return rc;
    }
    uint8_t *pb = (uint8_t *)RTMemAlloc(cb + 1);
    if (!pb)
        return VERR_NO_MEMORY;
    int rc = rtDbgModCvReadAtFile(pThis, offFile, pb, cb);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pb);
        return rc;
    }
    pb[cb] = '\0';
    *ppv = pb;
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   Names and symbols                                                                                                            *
*********************************************************************************************************************************/

/**
 * Enters a name into the module string cache: valid UTF-8 as it is, else a
 * copy with NULs turned into "_" and bad sequences purged.
 */
static const char *rtDbgModCvEnterName(const char *pch, size_t cch)
{
    if (RT_SUCCESS(RTStrValidateEncodingEx(pch, cch, RTSTR_VALIDATE_ENCODING_EXACT_LENGTH)))
        return RTStrCacheEnterN(g_hDbgModStrCache, pch, cch);
    char *pszCopy = (char *)RTMemAlloc(cch + 1);
    if (!pszCopy)
        return NULL;
    for (size_t i = 0; i < cch; i++)
        pszCopy[i] = pch[i] ? pch[i] : '_';
    pszCopy[cch] = '\0';
    RTStrPurgeEncoding(pszCopy);
    const char *psz = RTStrCacheEnterN(g_hDbgModStrCache, pszCopy, cch);
    RTMemFree(pszCopy);
    return psz;
}

/** Translates a CodeView (segment, offset) to a container segment and offset. */
static int rtDbgModCvAdjustSegAndOffset(PRTDBGMODCV pThis, uint32_t *piSeg, uint64_t *poff)
{
    uint32_t iSeg = *piSeg;
    if (iSeg == 0)
    {
        *piSeg = RTDBGSEGIDX_ABS;
        return VINF_SUCCESS;
    }
    PRTDBGCVSEGMAP const pSegMap = pThis->pSegMap;
    if (!pSegMap)
        return VINF_SUCCESS;
    if (iSeg > pSegMap->cSegs)
        return VERR_CV_BAD_FORMAT;

    PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[iSeg - 1];
    uint64_t off = *poff;
    if (pThis->fHaveDosFrames)
    {
        if (off >= pDesc->off && off <= (uint64_t)pDesc->off + pDesc->cb)
            off -= pDesc->off;
        else
        {
            /* The descriptor whose frame covers the linear address.  The segments made from
               the map do not overlap, so only the one starting last at or below the address
               can cover it, and the descriptors covering it are all of that segment. */
            uint64_t const uAddr = (uint64_t)pDesc->iFrame * 16 + off;
            RTDBGMODCV::RTDBGCVDOSSEG const *pBegin = pThis->paDosSegs;
            RTDBGMODCV::RTDBGCVDOSSEG const *pEnd   = pBegin + pThis->cDosSegs;
            RTDBGMODCV::RTDBGCVDOSSEG const *pSeg   = std::upper_bound(pBegin, pEnd, uAddr,
                                                                       [](uint64_t uAddrFind, RTDBGMODCV::RTDBGCVDOSSEG const &Seg)
                                                                       { return uAddrFind < Seg.uStart; });
            if (pSeg == pBegin || pSeg[-1].cb <= uAddr - pSeg[-1].uStart)
                return VERR_CV_BAD_FORMAT;
            *piSeg = pSeg[-1].iSeg;
            *poff  = uAddr - pSeg[-1].uStart;
            return VINF_SUCCESS;
        }
    }
    else
    {
        if (off > pDesc->cb)
            return VERR_CV_BAD_FORMAT;
        off += pDesc->off;
    }
    *piSeg = pDesc->fFlags & RTDBGCVSEGDESC_F_ABS ? RTDBGSEGIDX_ABS : pDesc->iGroup;
    *poff  = off;
    return VINF_SUCCESS;
}

/** Adds a CodeView symbol, renaming duplicates with "_<n>" suffixes. */
static int rtDbgModCvAddSymbol(PRTDBGMODCV pThis, uint32_t iSeg, uint64_t off, const char *pchName, size_t cchName,
                               uint64_t cbSym)
{
    const char *pszName = rtDbgModCvEnterName(pchName, cchName);
    if (!pszName)
        return VERR_NO_STR_MEMORY;
    int rc = rtDbgModCvAdjustSegAndOffset(pThis, &iSeg, &off);
    if (RT_SUCCESS(rc))
    {
        rc = RTDbgModSymbolAdd(pThis->hCnt, pszName, iSeg, off, cbSym, 0 /*fFlags*/, NULL);
        if (rc == VERR_DBG_DUPLICATE_SYMBOL)
        {
            size_t const cch = strlen(pszName);
            if (cch < 2048)
            {
                char szTmp[2048 + 16];
                for (unsigned i = 1; i <= 31 && rc == VERR_DBG_DUPLICATE_SYMBOL; i++)
                {
                    RTStrPrintf(szTmp, sizeof(szTmp), "%s_%u", pszName, i);
                    rc = RTDbgModSymbolAdd(pThis->hCnt, szTmp, iSeg, off, cbSym, 0 /*fFlags*/, NULL);
                }
            }
            else
                rc = VINF_SUCCESS;
        }
        if (rc == VERR_DBG_ADDRESS_CONFLICT || rc == VERR_DBG_DUPLICATE_SYMBOL || rtDbgModIsNameRefused(rc))
            rc = VINF_SUCCESS;
    }
    RTStrCacheRelease(g_hDbgModStrCache, pszName);
    return rc;
}

/** Finds the end of a NUL-terminated name in [offName, cbRec); false when there is no NUL. */
static bool rtDbgModCvFindNul(const uint8_t *pbRec, size_t cbRec, size_t offName, size_t *pcchName)
{
    if (offName >= cbRec)
        return false;
    const void *pvNul = memchr(&pbRec[offName], 0, cbRec - offName);
    if (!pvNul)
        return false;
    *pcchName = (size_t)((const uint8_t *)pvNul - &pbRec[offName]);
    return true;
}

/** Walks CodeView 4 and later symbol records and adds the data, public and procedure symbols. */
static int rtDbgModCvSsProcessV4PlusSymTab(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    int rc = VINF_SUCCESS;
    while (cb >= 2 && RT_SUCCESS(rc))
    {
        size_t const cbRec = rtCvU16(pb);
        if (cbRec + 2 > cb)
        {
            rc = VERR_CV_BAD_FORMAT;
            break;
        }
        if (cbRec >= 2)
        {
            size_t const cbTotal = cbRec + 2;
            uint16_t const uType = rtCvU16(pb + 2);
            /* Length-prefixed names: offset, segment and size fields, name-length byte position. */
            uint32_t offName = 0, cbMinRec = 0;
            uint32_t iSeg = 0;
            uint64_t off = 0, cbSym = 0;
            bool fPrefixed = false, fNulTerm = false;
            switch (uType)
            {
                case 0x101: case 0x102: case 0x103:
                    fPrefixed = true; offName = 10; cbMinRec = 9;
                    if (cbRec > 9) { off = rtCvU16(pb + 4); iSeg = rtCvU16(pb + 6); }
                    break;
                case 0x104: case 0x105:
                    fPrefixed = true; offName = 29; cbMinRec = 28;
                    if (cbRec > 28) { off = rtCvU16(pb + 22); iSeg = rtCvU16(pb + 24); cbSym = rtCvU16(pb + 16); }
                    break;
                case 0x201: case 0x202: case 0x203:
                    fPrefixed = true; offName = 12; cbMinRec = 11;
                    if (cbRec > 11) { off = rtCvU32(pb + 4); iSeg = rtCvU16(pb + 8); }
                    break;
                case 0x204: case 0x205:
                    fPrefixed = true; offName = 37; cbMinRec = 36;
                    if (cbRec > 36) { off = rtCvU32(pb + 28); iSeg = rtCvU16(pb + 32); }
                    break;
                case 0x1105:
                    fNulTerm = true; offName = 11; cbMinRec = 8;
                    if (cbRec >= 8) { off = rtCvU32(pb + 4); iSeg = rtCvU16(pb + 8); }
                    break;
                case 0x110c: case 0x110d: case 0x110e:
                    fNulTerm = true; offName = 14; cbMinRec = 12;
                    if (cbRec >= 12) { off = rtCvU32(pb + 8); iSeg = rtCvU16(pb + 12); }
                    break;
                case 0x110f: case 0x1110:
                    fNulTerm = true; offName = 39; cbMinRec = 36;
                    if (cbRec >= 36) { off = rtCvU32(pb + 32); iSeg = rtCvU16(pb + 36); cbSym = rtCvU32(pb + 16); }
                    break;
                default:
                    break;
            }
            if (fPrefixed)
            {
                if (cbRec <= cbMinRec)
                    rc = VERR_CV_BAD_FORMAT;
                else
                {
                    size_t const cchName = pb[offName];
                    if (!cchName || cbRec < cchName + cbMinRec)
                        rc = VERR_CV_BAD_FORMAT;
                    else
                        rc = rtDbgModCvAddSymbol(pThis, iSeg, off, (const char *)&pb[offName + 1], cchName, cbSym);
                }
            }
            else if (fNulTerm)
            {
                size_t cchName;
                if (cbRec < cbMinRec)
                    rc = VERR_CV_BAD_FORMAT;
                else if (   rtDbgModCvFindNul(pb, cbTotal, offName, &cchName)
                         && cchName > 0
                         && RT_SUCCESS(RTStrValidateEncodingEx((const char *)&pb[offName], cchName,
                                                               RTSTR_VALIDATE_ENCODING_EXACT_LENGTH)))
                    rc = rtDbgModCvAddSymbol(pThis, iSeg, off, (const char *)&pb[offName], cchName, cbSym);
            }
        }
        pb += cbRec + 2;
        cb -= cbRec + 2;
    }
    if (RT_SUCCESS(rc) && cb != 0)
        rc = VERR_CV_BAD_FORMAT;
    return rc;
}


/*********************************************************************************************************************************
*   Subsection handlers                                                                                                          *
*********************************************************************************************************************************/

/** Module subsection: sets the style and starts a new set of C13 tables. */
static int rtDbgModCvSs_Module(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    if (cb < 9)
        return VERR_CV_BAD_FORMAT;
    uint16_t const uStyle = rtCvU16(pb + 6);
    pThis->uCurStyle    = uStyle ? uStyle : RTCV_STYLE_CV;
    pThis->cbSrcStrings = 0;
    pThis->cbSrcInfo    = 0;
    size_t const cSegs = rtCvU16(pb + 4);
    size_t const offNameLen = 8 + 12 * cSegs;
    if (cb < offNameLen + 1 || cb < offNameLen + 1 + pb[offNameLen])
        return VERR_CV_BAD_FORMAT;
    if (pThis->uCurStyle != RTCV_STYLE_CV)
        return VERR_CV_BAD_FORMAT;
    return VINF_SUCCESS;
}

/** Copies a C13 table over a reader buffer, keeping @a cbPad zero bytes after it. */
static int rtDbgModCvCopyTable(char **ppchBuf, size_t *pcbAlloc, size_t *pcbUsed, const uint8_t *pb, size_t cb,
                               size_t cbPad)
{
    if (cb + cbPad > *pcbAlloc)
    {
        size_t const cbNew = RT_ALIGN_Z(cb + cbPad, 64);
        char *pchNew = (char *)RTMemRealloc(*ppchBuf, cbNew);
        if (!pchNew)
            return VERR_NO_MEMORY;
        *ppchBuf  = pchNew;
        *pcbAlloc = cbNew;
    }
    memcpy(*ppchBuf, pb, cb);
    memset(*ppchBuf + cb, 0, cbPad);
    *pcbUsed = cb;
    return VINF_SUCCESS;
}

/** C13 line block: file blocks of (offset, line word) pairs. */
static int rtDbgModCvSsProcessC13Lines(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    if (cb < 12)
        return VERR_CV_BAD_FORMAT;
    uint32_t const offHdr = rtCvU32(pb);
    uint16_t const iSegHdr = rtCvU16(pb + 4);
    size_t off = 12;
    while (off < cb)
    {
        if (cb - off < 12)
            return VERR_CV_BAD_FORMAT;
        uint32_t const offChksum = rtCvU32(pb + off);
        uint32_t const cLines    = rtCvU32(pb + off + 4);
        uint32_t const cbBlock   = rtCvU32(pb + off + 8);
        if (cbBlock != 12 + (uint64_t)cLines * 8 || (offChksum & 3) || cbBlock > cb - off)
            return VERR_CV_BAD_FORMAT;
        uint32_t const offName = (uint64_t)offChksum + 4 <= pThis->cbSrcInfo ? rtCvU32(pThis->pbSrcInfo + offChksum) : 0;
        const char *pszFile = offName < pThis->cbSrcStrings ? &pThis->pchSrcStrings[offName] : "unknown.c";
        /* A name too long for the container has every line refused: it is measured no further
           than that, as many blocks may name one long string. */
        size_t const cchFile = RTStrNLen(pszFile, RTDBG_FILE_NAME_LENGTH);
        if ((uint64_t)offChksum + 4 <= pThis->cbSrcInfo && cchFile < RTDBG_FILE_NAME_LENGTH)
        {
            const char *pszName = rtDbgModCvEnterName(pszFile, cchFile);
            if (!pszName)
                return VERR_NO_STR_MEMORY;
            const uint8_t *pbLine = pb + off + 12;
            for (uint32_t i = 0; i < cLines; i++, pbLine += 8)
            {
                uint32_t iSeg = iSegHdr;
                uint64_t offLine = (uint32_t)(offHdr + rtCvU32(pbLine));
                if (RT_SUCCESS(rtDbgModCvAdjustSegAndOffset(pThis, &iSeg, &offLine)))
                    RTDbgModLineAdd(pThis->hCnt, pszName, rtCvU32(pbLine + 4) & UINT32_C(0x3fffffff), iSeg, offLine, NULL);
            }
            RTStrCacheRelease(g_hDbgModStrCache, pszName);
        }
        off += cbBlock;
    }
    return VINF_SUCCESS;
}

/**
 * One pass over the subsections of a C13 block: the first copies the string
 * and checksum tables, the second reads symbols and lines.
 */
static int rtDbgModCvSsProcessC13Pass(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb, bool fFirst)
{
    size_t off = 0;
    for (;;)
    {
        if (cb - off < 8)
            return VERR_CV_BAD_FORMAT;
        uint32_t const uType = rtCvU32(pb + off);
        uint32_t const cbSub = rtCvU32(pb + off + 4);
        if (cbSub > cb - off - 8)
            return VERR_CV_BAD_FORMAT;
        const uint8_t *pbSub = pb + off + 8;
        int rc = VINF_SUCCESS;
        if (fFirst)
        {
            if (uType == RTCV8_DEBUG_S_STRINGTABLE)
                rc = rtDbgModCvCopyTable(&pThis->pchSrcStrings, &pThis->cbSrcStringsAlloc, &pThis->cbSrcStrings,
                                         pbSub, cbSub, 1);
            else if (uType == RTCV8_DEBUG_S_FILECHKSMS)
                rc = rtDbgModCvCopyTable((char **)&pThis->pbSrcInfo, &pThis->cbSrcInfoAlloc, &pThis->cbSrcInfo,
                                         pbSub, cbSub, RTCV_CHKSUM_PADDING);
        }
        else if (uType == RTCV8_DEBUG_S_SYMBOLS)
            rc = rtDbgModCvSsProcessV4PlusSymTab(pThis, pbSub, cbSub);
        else if (uType == RTCV8_DEBUG_S_LINES)
            rc = rtDbgModCvSsProcessC13Lines(pThis, pbSub, cbSub);
        if (RT_FAILURE(rc))
            return rc;

        uint64_t const offNext = (uint64_t)off + 8 + RT_ALIGN_64(cbSub, 4);
        if (offNext >= cb)
            return VINF_SUCCESS;
        if (cb - offNext <= 8)
            return VERR_CV_BAD_FORMAT;
        off = (size_t)offNext;
    }
}

/** Symbol block: CodeView 4 symbol records or a C13 block. */
static int rtDbgModCvSs_Symbols(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    if (pThis->uCurStyle != RTCV_STYLE_CV || cb < 8)
        return VERR_CV_BAD_FORMAT;
    uint32_t const uSig = rtCvU32(pb);
    if (uSig == 1)
        return rtDbgModCvSsProcessV4PlusSymTab(pThis, pb + 4, cb - 4);
    if (uSig == 4)
    {
        int rc = rtDbgModCvSsProcessC13Pass(pThis, pb + 4, cb - 4, true /*fFirst*/);
        if (RT_SUCCESS(rc))
            rc = rtDbgModCvSsProcessC13Pass(pThis, pb + 4, cb - 4, false /*fFirst*/);
        return rc;
    }
    return VERR_CV_BAD_FORMAT;
}

/** Global-symbol subsection: a hash header and the symbol records. */
static int rtDbgModCvSs_GlobalSym(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    if (cb < 16)
        return VERR_CV_BAD_FORMAT;
    uint16_t const iSymHash  = rtCvU16(pb);
    uint16_t const iAddrHash = rtCvU16(pb + 2);
    uint32_t const cbSymbols = rtCvU32(pb + 4);
    uint32_t const cbSymHash = rtCvU32(pb + 8);
    uint32_t const cbAddrHash = rtCvU32(pb + 12);
    if ((uint64_t)cbSymbols + cbSymHash + cbAddrHash > cb - 16 || iSymHash >= 32 || iAddrHash >= 32)
        return VERR_CV_BAD_FORMAT;
    if (!cbSymbols)
        return VINF_SUCCESS;
    return rtDbgModCvSsProcessV4PlusSymTab(pThis, pb + 16, cbSymbols);
}

/** Source-module subsection: files, their line blocks and the (offset, line) pairs. */
static int rtDbgModCvSs_SrcModule(PRTDBGMODCV pThis, const uint8_t *pb, size_t cb)
{
    if (cb < 4)
        return VERR_CV_BAD_FORMAT;
    size_t const cFiles = rtCvU16(pb);
    size_t const cSegs  = rtCvU16(pb + 2);
    if (cb < 8 + 4 * cFiles + 10 * cSegs)
        return VERR_CV_BAD_FORMAT;

    /* Each line block has bytes of its own in the subsection, so the blocks read cannot add up
       to more than it holds.  Offsets naming the same bytes again are refused once they do,
       else a few bytes of offsets would have one large block read over and over. */
    size_t cbBlocksLeft = cb;
    for (size_t iFile = 0; iFile < cFiles; iFile++)
    {
        uint32_t const offFile = rtCvU32(pb + 4 + 4 * iFile);
        if (offFile > cb - 4)
            return VERR_CV_BAD_FORMAT;
        size_t const cFileSegs = rtCvU16(pb + offFile);
        size_t const offNameLen = (size_t)offFile + 4 + 12 * cFileSegs;
        if (offNameLen + 1 > cb || offNameLen + 1 + pb[offNameLen] > cb)
            return VERR_CV_BAD_FORMAT;
        const char *pszName = rtDbgModCvEnterName((const char *)&pb[offNameLen + 1], pb[offNameLen]);
        if (!pszName)
            return VERR_NO_STR_MEMORY;

        int rc = VINF_SUCCESS;
        for (size_t iBlock = 0; iBlock < cFileSegs && RT_SUCCESS(rc); iBlock++)
        {
            uint32_t const offBlock = rtCvU32(pb + offFile + 4 + 4 * iBlock);
            if (offBlock > cb - 4)
            {
                rc = VERR_CV_BAD_FORMAT;
                break;
            }
            uint16_t const iSegBlock = rtCvU16(pb + offBlock);
            size_t const cPairs = rtCvU16(pb + offBlock + 2);
            if ((size_t)offBlock + 4 + 6 * cPairs > cb || 4 + 6 * cPairs > cbBlocksLeft)
            {
                rc = VERR_CV_BAD_FORMAT;
                break;
            }
            cbBlocksLeft -= 4 + 6 * cPairs;
            const uint8_t *pbOffs  = pb + offBlock + 4;
            const uint8_t *pbLines = pbOffs + 4 * cPairs;
            for (size_t i = 0; i < cPairs; i++)
            {
                uint32_t iSeg = iSegBlock;
                uint64_t off  = rtCvU32(pbOffs + 4 * i);
                if (RT_SUCCESS(rtDbgModCvAdjustSegAndOffset(pThis, &iSeg, &off)))
                    RTDbgModLineAdd(pThis->hCnt, pszName, rtCvU16(pbLines + 2 * i), iSeg, off, NULL);
            }
        }
        RTStrCacheRelease(g_hDbgModStrCache, pszName);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   Segment map                                                                                                                  *
*********************************************************************************************************************************/

/** The name of a descriptor's segment or class, or NULL for none. */
static const char *rtDbgModCvSegName(PRTDBGMODCV pThis, uint16_t off)
{
    return off != UINT16_MAX && pThis->pszzSegNames ? &pThis->pszzSegNames[off] : NULL;
}

/** Adds a segment named @a pszName, or "Seg%02u" with @a iSeg when it has none. */
static int rtDbgModCvAddSegment(PRTDBGMODCV pThis, uint64_t uRva, uint64_t cb, const char *pszName, uint32_t iSeg)
{
    char szName[16];
    if (!pszName)
    {
        RTStrPrintf(szName, sizeof(szName), "Seg%02u", iSeg);
        pszName = szName;
    }
    return RTDbgModSegmentAdd(pThis->hCnt, uRva, cb, pszName, 0 /*fFlags*/, NULL);
}

/** The linear address of a 16:16 descriptor. */
static uint64_t rtDbgModCvDosAddr(PCRTDBGCVSEGDESC pDesc)
{
    return (uint64_t)pDesc->iFrame * 16 + pDesc->off;
}

/**
 * Creates the segments of a 16:16 map: one per distinct linear address, in
 * address order, with the size of the largest descriptor there (the first of
 * the largest names it).  The descriptors are sorted by address once, rather
 * than searched for the next address for every segment.
 */
static int rtDbgModCvCreateDosSegments(PRTDBGMODCV pThis)
{
    PRTDBGCVSEGMAP const pSegMap = pThis->pSegMap;
    uint32_t const cSegs = pSegMap->cSegs;
    uint32_t *paiByAddr = (uint32_t *)RTMemAlloc(RT_MAX(cSegs, 1) * sizeof(paiByAddr[0]));
    if (!paiByAddr)
        return VERR_NO_MEMORY;
    RTMemFree(pThis->paDosSegs);
    pThis->paDosSegs = (RTDBGMODCV::RTDBGCVDOSSEG *)RTMemAlloc(RT_MAX(cSegs, 1) * sizeof(pThis->paDosSegs[0]));
    if (!pThis->paDosSegs)
    {
        RTMemFree(paiByAddr);
        return VERR_NO_MEMORY;
    }
    pThis->cDosSegs = 0;
    for (uint32_t i = 0; i < cSegs; i++)
        paiByAddr[i] = i;
    /* Stable, so that of descriptors at one address the first stays first; a merge sort costs
       n log n on any order the input picks. */
    std::stable_sort(paiByAddr, paiByAddr + cSegs, [pSegMap](uint32_t i1, uint32_t i2)
                     { return rtDbgModCvDosAddr(&pSegMap->aDescs[i1]) < rtDbgModCvDosAddr(&pSegMap->aDescs[i2]); });
    int rc = VINF_SUCCESS;
    uint64_t const uBase = cSegs ? rtDbgModCvDosAddr(&pSegMap->aDescs[paiByAddr[0]]) : 0;

    uint32_t iSeg = 0;
    for (uint32_t iFirst = 0; iFirst < cSegs && RT_SUCCESS(rc); iSeg++)
    {
        uint64_t const uAddr = rtDbgModCvDosAddr(&pSegMap->aDescs[paiByAddr[iFirst]]);
        uint32_t iEnd = iFirst;
        PCRTDBGCVSEGDESC pBest = &pSegMap->aDescs[paiByAddr[iFirst]];
        while (iEnd < cSegs && rtDbgModCvDosAddr(&pSegMap->aDescs[paiByAddr[iEnd]]) == uAddr)
        {
            if (pSegMap->aDescs[paiByAddr[iEnd]].cb > pBest->cb)
                pBest = &pSegMap->aDescs[paiByAddr[iEnd]];
            iEnd++;
        }
        rc = rtDbgModCvAddSegment(pThis, uAddr - uBase, pBest->cb, rtDbgModCvSegName(pThis, pBest->offSegName), iSeg);
        if (pBest->cb)
        {
            pThis->paDosSegs[pThis->cDosSegs].uStart = uAddr;
            pThis->paDosSegs[pThis->cDosSegs].cb     = pBest->cb;
            pThis->paDosSegs[pThis->cDosSegs].iSeg   = iSeg;
            pThis->cDosSegs++;
        }
        for (; iFirst < iEnd; iFirst++)
            pSegMap->aDescs[paiByAddr[iFirst]].iGroup = (uint16_t)iSeg;
    }
    RTMemFree(paiByAddr);
    if (RT_FAILURE(rc))
        return rc;
    pThis->fHaveDosFrames      = true;
    pThis->fHaveLoadedSegments = true;
    return VINF_SUCCESS;
}

/** Reads and checks the segment map, creates segments from it if needed and numbers its descriptors. */
static int rtDbgModCvProcessSegmentMap(PRTDBGMODCV pThis)
{
    /* The map and names among the global entries at the end of the directory; the earliest wins. */
    PCRTDBGCVDIRENT pMapEnt = NULL, pNamesEnt = NULL;
    for (uint32_t i = pThis->cDirEnts; i-- > 0;)
    {
        PCRTDBGCVDIRENT pEnt = &pThis->paDirEnts[i];
        if (pEnt->iMod != 0xffff && pEnt->iMod != 0)
            break;
        if (pEnt->uSubSectType == kCvSst_SegMap)
            pMapEnt = pEnt;
        else if (pEnt->uSubSectType == kCvSst_SegName)
            pNamesEnt = pEnt;
    }
    if (!pMapEnt)
        return VINF_SUCCESS;
    if (pMapEnt->cb < 4 || (pNamesEnt && pNamesEnt->cb == 0))
        return VERR_CV_BAD_FORMAT;

    void *pv;
    int rc = rtDbgModCvReadAtAlloc(pThis, (uint64_t)pThis->offBase + pMapEnt->off, &pv, pMapEnt->cb);
    if (RT_FAILURE(rc))
        return rc;
    PRTDBGCVSEGMAP const pSegMap = (PRTDBGCVSEGMAP)pv;
    pThis->pSegMap = pSegMap;
    if (pNamesEnt)
    {
        rc = rtDbgModCvReadAtAlloc(pThis, (uint64_t)pThis->offBase + pNamesEnt->off, &pv, pNamesEnt->cb);
        if (RT_FAILURE(rc))
            return rc;
        pThis->pszzSegNames = (char *)pv;
        pThis->cbSegNames   = pNamesEnt->cb;
        if (pThis->pszzSegNames[pThis->cbSegNames - 1] != '\0')
            return VERR_CV_BAD_FORMAT;
    }

    uint32_t const cSegs = pSegMap->cSegs;
    uint32_t const cLogSegs = pSegMap->cLogSegs;
    if (pMapEnt->cb < 4 + 20 * (uint64_t)cSegs || cSegs < cLogSegs)
        return VERR_CV_BAD_FORMAT;
    bool const fNoGroups = cSegs == cLogSegs;
    RTLDRFMT const enmImgFmt = pThis->pMod->pImgVt ? pThis->pMod->pImgVt->pfnGetFormat(pThis->pMod) : RTLDRFMT_INVALID;
    bool const fPeOrDbg = enmImgFmt == RTLDRFMT_PE || pThis->enmType == RTCVFILETYPE_DBG;

    /* Check the descriptors. */
    bool fHaveDosFrames = false;
    for (uint32_t i = 0; i < cSegs; i++)
    {
        PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
        if (pDesc->offSegName != UINT16_MAX && pDesc->offSegName >= pThis->cbSegNames)
            return VERR_CV_BAD_FORMAT;
        if (pDesc->offClassName != UINT16_MAX && pDesc->offClassName >= pThis->cbSegNames)
            return VERR_CV_BAD_FORMAT;
        if (pDesc->iGroup != 0)
        {
            if (   fNoGroups
                || (pDesc->fFlags & RTDBGCVSEGDESC_F_GROUP)
                || pDesc->iGroup < cLogSegs
                || pDesc->iGroup >= cSegs
                || !(pSegMap->aDescs[pDesc->iGroup].fFlags & RTDBGCVSEGDESC_F_GROUP))
                return VERR_CV_BAD_FORMAT;
        }
        if ((pDesc->fFlags & RTDBGCVSEGDESC_F_GROUP) && pDesc->off != 0)
            return VERR_CV_BAD_FORMAT;
        if (   fNoGroups
            && pDesc->iFrame != 0
            && (pDesc->fFlags & (RTDBGCVSEGDESC_F_SEL | RTDBGCVSEGDESC_F_ABS))
            && pDesc->iOverlay == 0)
            fHaveDosFrames = true;
    }
    if (enmImgFmt == RTLDRFMT_PE || pThis->enmType == RTCVFILETYPE_DBG)
        fHaveDosFrames = false;

    for (uint32_t i = 0; i < cSegs; i++)
    {
        PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
        if (fHaveDosFrames)
        {
            if (pDesc->iOverlay != 0
                || (pDesc->fFlags & (RTDBGCVSEGDESC_F_SEL | RTDBGCVSEGDESC_F_ABS)) != RTDBGCVSEGDESC_F_SEL)
                return VERR_CV_BAD_FORMAT;
        }
        else if (fNoGroups && pDesc->off != 0)
            return VERR_CV_BAD_FORMAT;
    }

    /* The flat extent of the plain descriptors outside every group. */
    uint64_t cbFlat = 0;
    const char *pszFlatName = NULL;
    if (!fNoGroups && !fHaveDosFrames)
        for (uint32_t i = 0; i < cSegs; i++)
        {
            PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
            if (   !(pDesc->fFlags & (RTDBGCVSEGDESC_F_GROUP | RTDBGCVSEGDESC_F_ABS))
                && pDesc->iGroup == 0)
            {
                cbFlat = RT_MAX(cbFlat, (uint64_t)pDesc->off + pDesc->cb);
                if (!pszFlatName)
                    pszFlatName = rtDbgModCvSegName(pThis, pDesc->offClassName);
            }
        }

    /* Create segments when neither the image nor a .DBG file gave any. */
    if (!pThis->fHaveLoadedSegments)
    {
        if (fHaveDosFrames)
            return rtDbgModCvCreateDosSegments(pThis);
        uint64_t uRva = 0;
        uint32_t iSeg = 0;
        if (!fNoGroups)
        {
            if (cbFlat)
            {
                rc = rtDbgModCvAddSegment(pThis, 0, cbFlat, pszFlatName, 0);
                if (RT_FAILURE(rc))
                    return rc;
                uRva = cbFlat;
                iSeg = 1;
            }
            for (uint32_t i = 0; i < cSegs; i++)
            {
                PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
                if (!(pDesc->fFlags & RTDBGCVSEGDESC_F_GROUP))
                    continue;
                rc = rtDbgModCvAddSegment(pThis, uRva, pDesc->cb, rtDbgModCvSegName(pThis, pDesc->offSegName), iSeg);
                if (RT_FAILURE(rc))
                    return rc;
                uRva += pDesc->cb;
                iSeg++;
            }
        }
        else
            for (uint32_t i = 0; i < cSegs; i++)
            {
                PCRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
                rc = rtDbgModCvAddSegment(pThis, uRva, pDesc->cb, rtDbgModCvSegName(pThis, pDesc->offSegName), i);
                if (RT_FAILURE(rc))
                    return rc;
                uRva += pDesc->cb;
            }
        pThis->fHaveLoadedSegments = true;
    }
    if (fHaveDosFrames)
        return VINF_SUCCESS; /* segments known already: 16:16 maps are not renumbered */

    /* Number the descriptors with container segments. */
    uint16_t iSeg = (uint16_t)((cbFlat ? 1 : 0) + (fPeOrDbg ? 1 : 0));
    for (uint32_t i = 0; i < cSegs; i++)
    {
        PRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
        if (pDesc->fFlags & RTDBGCVSEGDESC_F_ABS)
            continue;
        if (fNoGroups || (pDesc->fFlags & RTDBGCVSEGDESC_F_GROUP))
            pDesc->iGroup = iSeg++;
    }
    if (!fNoGroups)
        for (uint32_t i = 0; i < cSegs; i++)
        {
            PRTDBGCVSEGDESC pDesc = &pSegMap->aDescs[i];
            if (pDesc->fFlags & (RTDBGCVSEGDESC_F_GROUP | RTDBGCVSEGDESC_F_ABS))
                continue;
            pDesc->iGroup = pDesc->iGroup ? pSegMap->aDescs[pDesc->iGroup].iGroup : (uint16_t)(fPeOrDbg ? 1 : 0);
        }
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   Directory and CodeView loading                                                                                               *
*********************************************************************************************************************************/

/** Directory order: module index, then subsection type. */
static bool rtDbgModCvDirEntLess(RTDBGCVDIRENT const &Ent1, RTDBGCVDIRENT const &Ent2)
{
    if (Ent1.iMod != Ent2.iMod)
        return Ent1.iMod < Ent2.iMod;
    return Ent1.uSubSectType < Ent2.uSubSectType;
}

/** Reads the directory entries at @a off: 10 bytes each with a 16-bit size, or 12 with a 32-bit one. */
static int rtDbgModCvReadDirEntries(PRTDBGMODCV pThis, uint32_t off, uint32_t cEnts, bool fOld)
{
    size_t const cbEnt = fOld ? 10 : 12;
    uint8_t *pbEnts = (uint8_t *)RTMemAlloc(cEnts * cbEnt);
    pThis->paDirEnts = (PRTDBGCVDIRENT)RTMemAlloc(cEnts * sizeof(RTDBGCVDIRENT));
    if (!pbEnts || !pThis->paDirEnts)
    {
        RTMemFree(pbEnts);
        return VERR_NO_MEMORY;
    }
    int rc = rtDbgModCvReadAt(pThis, off, pbEnts, cEnts * cbEnt);
    if (RT_SUCCESS(rc))
    {
        for (uint32_t i = 0; i < cEnts; i++)
        {
            const uint8_t *pb = &pbEnts[i * cbEnt];
            pThis->paDirEnts[i].uSubSectType = rtCvU16(pb);
            pThis->paDirEnts[i].iMod         = rtCvU16(pb + 2);
            pThis->paDirEnts[i].off          = rtCvU32(pb + 4);
            pThis->paDirEnts[i].cb           = fOld ? rtCvU16(pb + 8) : rtCvU32(pb + 8);
        }
        pThis->cDirEnts = cEnts;
    }
    RTMemFree(pbEnts);
    return rc;
}

/** Reads, sorts and checks the subsection directory. */
static int rtDbgModCvLoadDirectory(PRTDBGMODCV pThis)
{
    int rc;
    if (pThis->u32CvMagic == RTCV_MAGIC_NB00 || pThis->u32CvMagic == RTCV_MAGIC_NB02)
    {
        uint8_t abCount[2];
        rc = rtDbgModCvReadAt(pThis, pThis->offDir, abCount, sizeof(abCount));
        if (RT_FAILURE(rc))
            return rc;
        uint32_t const cEnts = rtCvU16(abCount);
        if (cEnts < 3 || cEnts > 65503)
            return VERR_CV_BAD_FORMAT;
        rc = rtDbgModCvReadDirEntries(pThis, pThis->offDir + 2, cEnts, true /*fOld*/);
    }
    else
    {
        uint8_t abHdr[16];
        rc = rtDbgModCvReadAt(pThis, pThis->offDir, abHdr, sizeof(abHdr));
        if (RT_FAILURE(rc))
            return rc;
        uint16_t const cbHdr   = rtCvU16(abHdr);
        uint16_t const cbEntry = rtCvU16(abHdr + 2);
        uint32_t const cEnts   = rtCvU32(abHdr + 4);
        if (   (cbHdr != 8 && cbHdr != 16)
            || (cbHdr == 16 && (rtCvU32(abHdr + 8) != 0 || rtCvU32(abHdr + 12) != 0))
            || cbEntry != 12
            || cEnts < 2
            || cEnts > UINT32_C(0x7ffff))
            return VERR_CV_BAD_FORMAT;
        rc = rtDbgModCvReadDirEntries(pThis, pThis->offDir + cbHdr, cEnts, false /*fOld*/);
    }
    if (RT_FAILURE(rc))
        return rc;

    /* By module and type, entries of equal keys in directory order (a merge sort: n log n on any order). */
    std::stable_sort(pThis->paDirEnts, pThis->paDirEnts + pThis->cDirEnts, rtDbgModCvDirEntLess);

    /* Check every entry, remembering the failure. */
    bool const fMod0Ok = pThis->u32CvMagic == RTCV_MAGIC_NB00 || pThis->u32CvMagic == RTCV_MAGIC_NB02
                      || pThis->u32CvMagic == RTCV_MAGIC_NB04;
    bool fHaveGlobal = false;
    uint16_t iModPrev = 0;
    rc = VINF_SUCCESS;
    for (uint32_t i = 0; i < pThis->cDirEnts; i++)
    {
        PCRTDBGCVDIRENT pEnt = &pThis->paDirEnts[i];
        if (   pEnt->off >= pThis->cbDbgInfo
            || pEnt->cb >= pThis->cbDbgInfo
            || (uint64_t)pEnt->off + pEnt->cb > pThis->cbDbgInfo)
            rc = VERR_CV_BAD_FORMAT;
        if (pEnt->iMod == 0 && !fMod0Ok)
            rc = VERR_CV_BAD_FORMAT;
        if (pEnt->iMod == 0 || pEnt->iMod == 0xffff)
            fHaveGlobal = true;
        else if (pEnt->iMod != iModPrev)
        {
            if (pEnt->iMod != iModPrev + 1)
                rc = VERR_CV_BAD_FORMAT;
            if (pEnt->uSubSectType != kCvSst_Module && pEnt->uSubSectType != kCvSst_OldModule)
                rc = VERR_CV_BAD_FORMAT;
            iModPrev = pEnt->iMod;
        }
    }
    if (!fHaveGlobal)
        rc = VERR_CV_BAD_FORMAT;
    return rc;
}

/** Loads the directory and segment map, then runs every subsection through its handler. */
static int rtDbgModCvLoadCodeViewInfo(PRTDBGMODCV pThis)
{
    int rc = rtDbgModCvLoadDirectory(pThis);
    if (RT_SUCCESS(rc))
        rc = rtDbgModCvProcessSegmentMap(pThis);
    if (RT_SUCCESS(rc) && !pThis->fHaveLoadedSegments)
        pThis->cbImage = 4096;

    /* The subsections read lie side by side in the data, so together they cannot be larger
       than it.  Entries naming the same bytes again are refused once they are, else every
       twelve bytes of directory would have one large subsection read and walked again. */
    uint64_t cbRead = 0;
    for (uint32_t i = 0; i < pThis->cDirEnts && RT_SUCCESS(rc); i++)
    {
        PCRTDBGCVDIRENT pEnt = &pThis->paDirEnts[i];
        int (*pfnHandler)(PRTDBGMODCV, const uint8_t *, size_t) = NULL;
        switch (pEnt->uSubSectType)
        {
            case kCvSst_Module:
                pfnHandler = rtDbgModCvSs_Module;
                break;
            case kCvSst_Public:
            case kCvSst_Symbols:
            case kCvSst_PublicSym:
                pfnHandler = rtDbgModCvSs_Symbols;
                break;
            case kCvSst_SrcModule:
                pfnHandler = rtDbgModCvSs_SrcModule;
                break;
            case kCvSst_GlobalSym:
            case kCvSst_GlobalPub:
            case kCvSst_StaticSym:
                pfnHandler = rtDbgModCvSs_GlobalSym;
                break;
            default:
                break;
        }
        if (!pfnHandler)
            continue;
        cbRead += pEnt->cb;
        if (cbRead > pThis->cbDbgInfo)
        {
            rc = VERR_CV_BAD_FORMAT;
            break;
        }
        void *pv;
        rc = rtDbgModCvReadAtAlloc(pThis, (uint64_t)pThis->offBase + pEnt->off, &pv, pEnt->cb);
        if (RT_SUCCESS(rc))
        {
            rc = pfnHandler(pThis, (const uint8_t *)pv, pEnt->cb);
            RTMemFree(pv);
        }
    }

    RTMemFree(pThis->pchSrcStrings);
    pThis->pchSrcStrings = NULL;
    pThis->cbSrcStrings = pThis->cbSrcStringsAlloc = 0;
    RTMemFree(pThis->pbSrcInfo);
    pThis->pbSrcInfo = NULL;
    pThis->cbSrcInfo = pThis->cbSrcInfoAlloc = 0;
    return rc;
}


/*********************************************************************************************************************************
*   COFF                                                                                                                         *
*********************************************************************************************************************************/

/** COFF storage classes read. */
#define RTCOFF_SYM_CLASS_EXTERNAL   2
#define RTCOFF_SYM_CLASS_STATIC     3
#define RTCOFF_SYM_CLASS_FILE       0x67
/** Bytes of a COFF symbol and of a line number. */
#define RTCOFF_SYMBOL_SIZE          18
#define RTCOFF_LINENUM_SIZE         6

/** The container segment of a COFF section number. */
static uint32_t rtDbgModCvCoffSeg(int16_t iSection)
{
    return iSection == -1 ? RTDBGSEGIDX_ABS : RTDBGSEGIDX_RVA;
}

/** A section-defining static symbol whose line numbers are taken once the table is walked. */
typedef struct RTDBGCVCOFFSECTSYM
{
    /** Index of the symbol. */
    uint32_t    iSym;
    /** Index of the last file symbol before it, UINT32_MAX for none. */
    uint32_t    iFileSym;
} RTDBGCVCOFFSECTSYM;

/**
 * Reads the COFF symbol table into symbols and lines.
 *
 * The line numbers are handed out section by section in ascending section
 * order: the section-defining statics of section 1 take theirs first, in
 * table order, then those of section 2, and so on, each under the name of
 * the last file symbol before it.  The table is walked once; the statics are
 * put in that order by a counting sort over the section numbers, so the work
 * does not grow with the highest section number a symbol claims.
 */
static int rtDbgModCvLoadCoffInfo(PRTDBGMODCV pThis)
{
    void *pv;
    int rc = rtDbgModCvReadAtAlloc(pThis, pThis->offCoffDbgInfo, &pv, pThis->cbCoffDbgInfo);
    if (RT_FAILURE(rc))
        return rc;
    const uint8_t *pb = (const uint8_t *)pv;
    uint32_t const cSyms = pThis->cCoffSymbols;
    const uint8_t *pbSyms = pb + pThis->offCoffSymbols;
    const uint8_t *pbLines = pb + pThis->offCoffLineNums;
    uint32_t const cLines = pThis->cCoffLineNums;
    size_t const offStrTab = (size_t)pThis->offCoffSymbols + (size_t)cSyms * RTCOFF_SYMBOL_SIZE;
    /* The buffer has a zero byte after the end, so every string-table name ends inside it. */
    const char *pchStrTab = (const char *)pb + offStrTab;
    size_t const cbStrTab = pThis->cbCoffDbgInfo - offStrTab;

    char *pszFile = (char *)RTMemAlloc(4100);
    if (!pszFile)
    {
        RTMemFree(pv);
        return VERR_NO_MEMORY;
    }

    /* Symbols, and the section-defining statics with the file symbol before each. */
    RTDBGCVCOFFSECTSYM *paSectSyms = NULL;
    uint32_t cSectSyms = 0, cSectSymsAlloc = 0;
    uint32_t iFileSym = UINT32_MAX;
    int16_t  iMaxSection = 0;
    for (uint32_t iSym = 0; iSym < cSyms && RT_SUCCESS(rc);)
    {
        const uint8_t *pbSym = pbSyms + (size_t)iSym * RTCOFF_SYMBOL_SIZE;
        uint32_t const cAux = pbSym[17];
        /* Auxiliary records must lie in the table, else they would be read past its end. */
        if (cAux >= cSyms || cAux > cSyms - iSym - 1)
        {
            rc = VERR_CV_BAD_FORMAT;
            break;
        }
        char szShort[9];
        const char *pszName;
        if (rtCvU32(pbSym) == 0)
        {
            uint32_t const offName = rtCvU32(pbSym + 4);
            if (offName >= cbStrTab)
            {
                rc = VERR_CV_BAD_FORMAT;
                break;
            }
            pszName = pchStrTab + offName;
        }
        else
        {
            memcpy(szShort, pbSym, 8);
            szShort[8] = '\0';
            pszName = szShort;
        }
        uint32_t const uValue   = rtCvU32(pbSym + 8);
        int16_t const  iSection = (int16_t)rtCvU16(pbSym + 12);
        uint16_t const uType    = rtCvU16(pbSym + 14);
        uint8_t const  uClass   = pbSym[16];

        switch (uClass)
        {
            case RTCOFF_SYM_CLASS_FILE:
                if (!cAux)
                    rc = VERR_CV_BAD_FORMAT;
                else
                {
                    /* Converted here to refuse a bad one; converted again when its lines are taken. */
                    rc = RTLatin1ToUtf8ExTag((const char *)pbSym + RTCOFF_SYMBOL_SIZE, cAux * RTCOFF_SYMBOL_SIZE,
                                             &pszFile, 4100, NULL, RTSTR_TAG);
                    if (RT_SUCCESS(rc))
                        iFileSym = iSym;
                }
                break;

            case RTCOFF_SYM_CLASS_EXTERNAL:
                if (   (uType == 0 || ((uType >> 4) & 3) == 2)
                    && cAux == 0
                    && *pszName
                    && iSection != 0
                    && iSection != -2)
                    RTDbgModSymbolAdd(pThis->hCnt, pszName, rtDbgModCvCoffSeg(iSection), uValue, 0, 0, NULL);
                break;

            case RTCOFF_SYM_CLASS_STATIC:
                if (cAux == 1)
                {
                    if (iSection > 0)
                    {
                        if (cSectSyms == cSectSymsAlloc)
                        {
                            uint32_t const cNew = cSectSymsAlloc ? cSectSymsAlloc * 2 : 64;
                            void *pvNew = RTMemRealloc(paSectSyms, cNew * sizeof(paSectSyms[0]));
                            if (!pvNew)
                            {
                                rc = VERR_NO_MEMORY;
                                break;
                            }
                            paSectSyms     = (RTDBGCVCOFFSECTSYM *)pvNew;
                            cSectSymsAlloc = cNew;
                        }
                        paSectSyms[cSectSyms].iSym     = iSym;
                        paSectSyms[cSectSyms].iFileSym = iFileSym;
                        cSectSyms++;
                        if (iSection > iMaxSection)
                            iMaxSection = iSection;
                    }
                }
                else if (   cAux == 0
                         && iSection != 0 && iSection != -1 && iSection != -2
                         && uValue != 0
                         && *pszName)
                    RTDbgModSymbolAdd(pThis->hCnt, pszName, RTDBGSEGIDX_RVA, uValue, 0, 0, NULL);
                break;

            default:
                break;
        }
        iSym += 1 + cAux;
    }

    /* The line numbers, by section and then in table order. */
    if (RT_SUCCESS(rc) && cSectSyms && cLines)
    {
        uint32_t *paiFirst = (uint32_t *)RTMemAllocZ(((size_t)iMaxSection + 2) * sizeof(uint32_t));
        RTDBGCVCOFFSECTSYM *paSorted = (RTDBGCVCOFFSECTSYM *)RTMemAlloc(cSectSyms * sizeof(paSorted[0]));
        if (paiFirst && paSorted)
        {
            for (uint32_t i = 0; i < cSectSyms; i++)
                paiFirst[(int16_t)rtCvU16(pbSyms + (size_t)paSectSyms[i].iSym * RTCOFF_SYMBOL_SIZE + 12) + 1]++;
            for (uint32_t iSect = 1; iSect <= (uint32_t)iMaxSection + 1; iSect++)
                paiFirst[iSect] += paiFirst[iSect - 1];
            for (uint32_t i = 0; i < cSectSyms; i++)
                paSorted[paiFirst[(int16_t)rtCvU16(pbSyms + (size_t)paSectSyms[i].iSym * RTCOFF_SYMBOL_SIZE + 12)]++]
                    = paSectSyms[i];

            uint32_t iLineNext = 0;
            uint32_t iFileConverted = UINT32_MAX;
            for (uint32_t i = 0; i < cSectSyms && iLineNext < cLines && RT_SUCCESS(rc); i++)
            {
                const uint8_t *pbSym = pbSyms + (size_t)paSorted[i].iSym * RTCOFF_SYMBOL_SIZE;
                uint32_t const iFile = paSorted[i].iFileSym;
                if (iFile != UINT32_MAX && iFile != iFileConverted)
                {
                    const uint8_t *pbFileSym = pbSyms + (size_t)iFile * RTCOFF_SYMBOL_SIZE;
                    rc = RTLatin1ToUtf8ExTag((const char *)pbFileSym + RTCOFF_SYMBOL_SIZE,
                                             pbFileSym[17] * RTCOFF_SYMBOL_SIZE, &pszFile, 4100, NULL, RTSTR_TAG);
                    iFileConverted = iFile;
                }
                uint32_t cTake = rtCvU16(pbSym + RTCOFF_SYMBOL_SIZE + 6);
                cTake = RT_MIN(cTake, cLines - iLineNext);
                for (uint32_t iLine = 0; iLine < cTake && iFile != UINT32_MAX; iLine++)
                {
                    const uint8_t *pbLine = pbLines + (size_t)(iLineNext + iLine) * RTCOFF_LINENUM_SIZE;
                    uint16_t const uLine = rtCvU16(pbLine + 4);
                    if (uLine)
                        RTDbgModLineAdd(pThis->hCnt, pszFile, uLine, RTDBGSEGIDX_RVA, rtCvU32(pbLine), NULL);
                }
                iLineNext += cTake;
            }
        }
        else
            rc = VERR_NO_MEMORY;
        RTMemFree(paSorted);
        RTMemFree(paiFirst);
    }

    RTMemFree(paSectSyms);
    RTMemFree(pszFile);
    RTMemFree(pv);
    return rc;
}


/*********************************************************************************************************************************
*   Locating the data                                                                                                            *
*********************************************************************************************************************************/

/** Frees the record and everything it holds and clears the module's private data. */
static void rtDbgModCvDestroy(PRTDBGMODINT pMod)
{
    PRTDBGMODCV pThis = (PRTDBGMODCV)pMod->pvDbgPriv;
    if (!pThis)
        return;
    RTDbgModRelease(pThis->hCnt);
    if (pThis->hFile != NIL_RTFILE)
        RTFileClose(pThis->hFile);
    RTMemFree(pThis->paDirEnts);
    RTMemFree(pThis->pSegMap);
    RTMemFree(pThis->paDosSegs);
    RTMemFree(pThis->pszzSegNames);
    RTMemFree(pThis->pchSrcStrings);
    RTMemFree(pThis->pbSrcInfo);
    RTMemFree(pThis);
    pMod->pvDbgPriv = NULL;
}

/** Creates the private record, or hands back the one the module already has. */
static int rtDbgModCvCreateInstance(PRTDBGMODINT pMod, uint32_t enmType, RTFILE hFile, PRTDBGMODCV *ppThis)
{
    if (pMod->pvDbgPriv)
    {
        *ppThis = (PRTDBGMODCV)pMod->pvDbgPriv;
        return VINF_SUCCESS;
    }
    PRTDBGMODCV pThis = (PRTDBGMODCV)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTDbgModCreate(&pThis->hCnt, pMod->pszName, 0 /*cbSeg*/, 0 /*fFlags*/);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    pThis->enmType        = enmType;
    pThis->hFile          = hFile;
    pThis->pMod           = pMod;
    pThis->offBase        = UINT32_MAX;
    pThis->offCoffDbgInfo = UINT32_MAX;
    pMod->pvDbgPriv = pThis;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

/** Tells whether a CodeView signature is of an accepted generation. */
static bool rtDbgModCvIsKnownMagic(uint32_t u32Magic)
{
    switch (u32Magic)
    {
        case RTCV_MAGIC_NB00: case RTCV_MAGIC_NB02: case RTCV_MAGIC_NB04: case RTCV_MAGIC_NB05:
        case RTCV_MAGIC_NB08: case RTCV_MAGIC_NB09: case RTCV_MAGIC_NB11:
            return true;
        default:
            return false;
    }
}

/** Takes CodeView data whose 8-byte header @a pbHdr was read at @a off. */
static int rtDbgModCvAddCodeViewInfo(PRTDBGMODINT pMod, const uint8_t *pbHdr, uint32_t off, uint32_t cb,
                                     uint32_t enmType, RTFILE hFile)
{
    uint32_t const u32Magic = rtCvU32(pbHdr);
    uint32_t const offDir   = rtCvU32(pbHdr + 4);
    if (!rtDbgModCvIsKnownMagic(u32Magic) || offDir < 8 || offDir >= cb)
        return VERR_DBG_NO_MATCHING_INTERPRETER;
    PRTDBGMODCV pThis;
    int rc = rtDbgModCvCreateInstance(pMod, enmType, hFile, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->u32CvMagic = u32Magic;
    pThis->offBase    = off;
    pThis->cbDbgInfo  = cb;
    pThis->offDir     = offDir;
    return VINF_SUCCESS;
}

/** Takes the COFF debug information at @a off after checking its header. */
static int rtDbgModCvAddCoffDebugInfo(PRTDBGMODINT pMod, uint32_t off, uint32_t cb, uint32_t enmType, RTFILE hFile)
{
    if (cb < 32 || cb >= UINT32_C(0x8000000))
        return VERR_BAD_EXE_FORMAT;
    uint8_t abHdr[32];
    int rc = hFile != NIL_RTFILE
           ? RTFileReadAt(hFile, off, abHdr, sizeof(abHdr), NULL)
           : pMod->pImgVt->pfnReadAt(pMod, UINT32_MAX, off, abHdr, sizeof(abHdr));
    if (RT_FAILURE(rc))
        return rc;
    uint32_t aFields[8];
    for (unsigned i = 0; i < 8; i++)
        aFields[i] = rtCvU32(&abHdr[i * 4]);
    uint32_t const cSyms = aFields[0], offSyms = aFields[1], cLines = aFields[2], offLines = aFields[3];
    if (   cb < (uint64_t)cSyms * RTCOFF_SYMBOL_SIZE + offSyms
        || (cSyms && offSyms < 32)
        || cb < (uint64_t)cLines * RTCOFF_LINENUM_SIZE + offLines
        || (cLines && offLines < 32))
        return VERR_BAD_EXE_FORMAT;
    if (cSyms < 2)
        return VERR_NO_DATA;

    PRTDBGMODCV pThis;
    rc = rtDbgModCvCreateInstance(pMod, enmType, hFile, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->offCoffDbgInfo    = off;
    pThis->cbCoffDbgInfo     = cb;
    pThis->cCoffSymbols      = cSyms;
    pThis->offCoffSymbols    = offSyms;
    pThis->cCoffLineNums     = cLines;
    pThis->offCoffLineNums   = offLines;
    pThis->uCoffRvaFirstCode = aFields[4];
    pThis->uCoffRvaLastCode  = aFields[5];
    pThis->uCoffRvaFirstData = aFields[6];
    pThis->uCoffRvaLastData  = aFields[7];
    return VINF_SUCCESS;
}

/** Debug-information enumeration: takes the image's CodeView and COFF records. */
static DECLCALLBACK(int) rtDbgModCvEnumCallback(RTLDRMOD hLdrMod, PCRTLDRDEBUGINFO pDbgInfo, void *pvUser)
{
    RT_NOREF(hLdrMod);
    PRTDBGMODINT pMod = (PRTDBGMODINT)pvUser;
    if (pDbgInfo->pszExtFile)
        return VINF_SUCCESS;
    if (pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_CODEVIEW)
    {
        uint8_t abHdr[8];
        int rc = pMod->pImgVt->pfnReadAt(pMod, pDbgInfo->iDbgInfo, pDbgInfo->offFile, abHdr, sizeof(abHdr));
        if (RT_SUCCESS(rc))
            rtDbgModCvAddCodeViewInfo(pMod, abHdr, (uint32_t)pDbgInfo->offFile, (uint32_t)pDbgInfo->cb,
                                      RTCVFILETYPE_IMAGE, NIL_RTFILE);
    }
    else if (pDbgInfo->enmType == RTLDRDEBUGINFOTYPE_COFF)
        rtDbgModCvAddCoffDebugInfo(pMod, (uint32_t)pDbgInfo->offFile, (uint32_t)pDbgInfo->cb,
                                   RTCVFILETYPE_IMAGE, NIL_RTFILE);
    return VINF_SUCCESS;
}

/** Adds the segments of the .DBG section headers: "NtHdrs" and one per section. */
static int rtDbgModCvAddSegmentsFromDbg(PRTDBGMODCV pThis, const uint8_t *pbDbgHdr)
{
    uint32_t const cSections = rtCvU32(pbDbgHdr + 24);
    uint32_t const uAlign    = rtCvU32(pbDbgHdr + 36);
    uint32_t const cbImage   = rtCvU32(pbDbgHdr + 20);
    if (cSections < 1 || cSections > 4096 || (uAlign & (uAlign - 1)))
        return VERR_CV_BAD_FORMAT;
    size_t const cbShdrs = (size_t)cSections * 40;
    uint8_t *pbShdrs = (uint8_t *)RTMemAlloc(cbShdrs);
    if (!pbShdrs)
        return VERR_NO_MEMORY;
    int rc = RTFileReadAt(pThis->hFile, 48, pbShdrs, cbShdrs, NULL);
    if (RT_SUCCESS(rc))
    {
        uint64_t uRvaFirst = UINT64_MAX;
        uint64_t uRvaEnd = 0;
        for (uint32_t i = 0; i < cSections && RT_SUCCESS(rc); i++)
        {
            const uint8_t *pbShdr = &pbShdrs[i * 40];
            if (rtCvU32(pbShdr + 36) & 0x2)
                continue;
            uint32_t const cbVirt = rtCvU32(pbShdr + 8);
            uint32_t const uRva   = rtCvU32(pbShdr + 12);
            if (   uRva < uRvaEnd
                || uRva > cbImage
                || cbVirt > cbImage
                || (uint64_t)uRva + cbVirt > cbImage
                || (uAlign && (uRva & (uAlign - 1))))
                rc = VERR_CV_BAD_FORMAT;
            if (uRvaFirst == UINT64_MAX)
                uRvaFirst = uRva;
            uRvaEnd = (uint64_t)uRva + cbVirt;
        }
        if (RT_SUCCESS(rc) && (uRvaFirst == UINT64_MAX || uRvaFirst == 0))
            rc = VERR_CV_BAD_FORMAT;
        if (RT_SUCCESS(rc))
            rc = RTDbgModSegmentAdd(pThis->hCnt, 0, uRvaFirst, "NtHdrs", 0 /*fFlags*/, NULL);
        for (uint32_t i = 0; i < cSections && RT_SUCCESS(rc); i++)
        {
            const uint8_t *pbShdr = &pbShdrs[i * 40];
            char szName[9];
            memcpy(szName, pbShdr, 8);
            szName[8] = '\0';
            bool const fNotLoaded = (rtCvU32(pbShdr + 36) & 0x2) != 0;
            rc = RTDbgModSegmentAdd(pThis->hCnt, fNotLoaded ? 0 : rtCvU32(pbShdr + 12),
                                    fNotLoaded ? 0 : rtCvU32(pbShdr + 8), szName, 0 /*fFlags*/, NULL);
        }
        if (RT_SUCCESS(rc))
            pThis->fHaveLoadedSegments = true;
    }
    RTMemFree(pbShdrs);
    return rc;
}

/** Opens a file as a .DBG file, or as a file ending with a CodeView trailer. */
static int rtDbgModCvProbeFile(PRTDBGMODINT pMod, const char *pszFile, RTLDRARCH enmArch)
{
    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszFile, RTDBGMODCV_FILE_OPEN_FLAGS);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t abDbgHdr[48];
    rc = RTFileReadAt(hFile, 0, abDbgHdr, sizeof(abDbgHdr), NULL);
    if (RT_SUCCESS(rc) && rtCvU16(abDbgHdr) == 0x4944)
    {
        uint16_t const uMachine = rtCvU16(abDbgHdr + 4);
        if (   (enmArch == RTLDRARCH_X86_32 && uMachine != 0x14c)
            || (enmArch == RTLDRARCH_AMD64 && uMachine != 0x8664))
        {
            RTFileClose(hFile);
            return VERR_LDR_ARCH_MISMATCH;
        }
        uint64_t const offDbgDir = 48 + (uint64_t)rtCvU32(abDbgHdr + 24) * 40 + rtCvU32(abDbgHdr + 28);
        uint32_t const cEntries  = rtCvU32(abDbgHdr + 32) / 28;
        for (uint32_t i = 0; i < cEntries; i++)
        {
            uint8_t abEnt[28];
            if (RT_FAILURE(RTFileReadAt(hFile, (RTFOFF)(offDbgDir + (uint64_t)i * 28), abEnt, sizeof(abEnt), NULL)))
                break;
            uint32_t const uType  = rtCvU32(abEnt + 12);
            uint32_t const cbData = rtCvU32(abEnt + 16);
            uint32_t const offData = rtCvU32(abEnt + 24);
            if (uType == 2)
            {
                uint8_t abCvHdr[8];
                if (RT_SUCCESS(RTFileReadAt(hFile, offData, abCvHdr, sizeof(abCvHdr), NULL)))
                    rtDbgModCvAddCodeViewInfo(pMod, abCvHdr, offData, cbData, RTCVFILETYPE_DBG, hFile);
            }
            else if (uType == 1)
                rtDbgModCvAddCoffDebugInfo(pMod, offData, cbData, RTCVFILETYPE_DBG, hFile);
        }
        PRTDBGMODCV pThis = (PRTDBGMODCV)pMod->pvDbgPriv;
        if (pThis)
        {
            pThis->cbImage = rtCvU32(abDbgHdr + 20);
            if (pMod->pImgVt)
                return VINF_SUCCESS;
            rc = rtDbgModCvAddSegmentsFromDbg(pThis, abDbgHdr);
            if (RT_FAILURE(rc))
                rtDbgModCvDestroy(pMod);
            return rc;
        }
    }

    /* A CodeView trailer at the end of the file. */
    uint64_t offTrailer;
    rc = RTFileSeek(hFile, -8, RTFILE_SEEK_FROM_END, &offTrailer);
    if (RT_SUCCESS(rc))
    {
        uint8_t abTrailer[8];
        rc = RTFileRead(hFile, abTrailer, sizeof(abTrailer), NULL);
        if (RT_SUCCESS(rc))
        {
            uint64_t const cbFile = offTrailer + 8;
            uint32_t const cbDist = rtCvU32(abTrailer + 4);
            rc = VERR_DBG_NO_MATCHING_INTERPRETER;
            if (cbDist <= cbFile && cbFile - cbDist <= UINT32_MAX)
            {
                uint32_t const offCv = (uint32_t)(cbFile - cbDist);
                uint8_t abCvHdr[8];
                rc = RTFileReadAt(hFile, offCv, abCvHdr, sizeof(abCvHdr), NULL);
                if (RT_SUCCESS(rc))
                    rc = rtDbgModCvAddCodeViewInfo(pMod, abCvHdr, offCv, cbDist, RTCVFILETYPE_OTHER_AT_END, hFile);
            }
        }
    }
    if (RT_FAILURE(rc))
        RTFileClose(hFile);
    return rc;
}


/*********************************************************************************************************************************
*   Operation table                                                                                                              *
*********************************************************************************************************************************/

static DECLCALLBACK(int) rtDbgModCv_TryOpen(PRTDBGMODINT pMod, RTLDRARCH enmArch)
{
    int rc = VERR_DBG_NO_MATCHING_INTERPRETER;
    if (pMod->pszDbgFile)
        rc = rtDbgModCvProbeFile(pMod, pMod->pszDbgFile, enmArch);
    if (!pMod->pvDbgPriv && pMod->pImgVt)
    {
        int rc2 = pMod->pImgVt->pfnEnumDbgInfo(pMod, rtDbgModCvEnumCallback, pMod);
        if (RT_FAILURE(rc2))
            rc = rc2;
        if (!pMod->pvDbgPriv && pMod->pszImgFile)
        {
            rc2 = rtDbgModCvProbeFile(pMod, pMod->pszImgFile, enmArch);
            if (RT_FAILURE(rc2) && (RT_SUCCESS(rc) || rc == VERR_DBG_NO_MATCHING_INTERPRETER))
                rc = rc2;
        }
    }
    PRTDBGMODCV pThis = (PRTDBGMODCV)pMod->pvDbgPriv;
    if (!pThis)
        return RT_FAILURE(rc) ? rc : VERR_DBG_NO_MATCHING_INTERPRETER;

    rc = VINF_SUCCESS;
    if (pMod->pImgVt)
    {
        rc = pMod->pImgVt->pfnEnumSegments(pMod, rtDbgModFwd_AddImageSegment, pThis);
        if (RT_SUCCESS(rc))
            pThis->fHaveLoadedSegments = true;
    }
    if (RT_SUCCESS(rc) && pThis->offBase != UINT32_MAX)
        rc = rtDbgModCvLoadCodeViewInfo(pThis);
    if (RT_SUCCESS(rc) && pThis->offCoffDbgInfo != UINT32_MAX)
        rc = rtDbgModCvLoadCoffInfo(pThis);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;
    rtDbgModCvDestroy(pMod);
    return rc;
}

static DECLCALLBACK(int) rtDbgModCv_Close(PRTDBGMODINT pMod)
{
    rtDbgModCvDestroy(pMod);
    return VINF_SUCCESS;
}

static DECLCALLBACK(uint64_t) rtDbgModCv_ImageSize(PRTDBGMODINT pMod)
{
    PRTDBGMODCV pThis = (PRTDBGMODCV)pMod->pvDbgPriv;
    if (pThis->cbImage)
        return pThis->cbImage;
    return RTDbgModImageSize(pThis->hCnt);
}

const RTDBGMODDBGOPS g_rtDbgModVtDbgCodeView =
{
    /*.u32Magic = */            RTDBGMODDBGOPS_MAGIC,
    /*.fSupports = */           RT_DBGTYPE_CODEVIEW,
    /*.pszName = */             "codeview",
    /*.pfnTryOpen = */          rtDbgModCv_TryOpen,
    /*.pfnClose = */            rtDbgModCv_Close,
    /*.pfnRvaToSegOff = */      rtDbgModFwd_RvaToSegOff,
    /*.pfnImageSize = */        rtDbgModCv_ImageSize,
    /*.pfnSegmentAdd = */       rtDbgModFwd_SegmentAdd,
    /*.pfnSegmentCount = */     rtDbgModFwd_SegmentCount,
    /*.pfnSegmentByIndex = */   rtDbgModFwd_SegmentByIndex,
    /*.pfnSymbolAdd = */        rtDbgModFwd_SymbolAdd,
    /*.pfnSymbolCount = */      rtDbgModFwd_SymbolCount,
    /*.pfnSymbolByOrdinal = */  rtDbgModFwd_SymbolByOrdinal,
    /*.pfnSymbolByName = */     rtDbgModFwd_SymbolByName,
    /*.pfnSymbolByAddr = */     rtDbgModFwd_SymbolByAddr,
    /*.pfnLineAdd = */          rtDbgModFwd_LineAdd,
    /*.pfnLineCount = */        rtDbgModFwd_LineCount,
    /*.pfnLineByOrdinal = */    rtDbgModFwd_LineByOrdinal,
    /*.pfnLineByAddr = */       rtDbgModFwd_LineByAddr,
    /*.u32EndMagic = */         RTDBGMODDBGOPS_MAGIC
};
