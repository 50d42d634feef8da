/*
 * The tar reader: an FS stream ("TarFsStream") over an I/O stream holding a
 * tar archive.  Each Next reads the next member's header blocks through a
 * small state machine (POSIX ustar, GNU and V7 headers, GNU long names and
 * long link targets, octal and base-256 numbers) and hands the member out as
 * a base object, a symbolic link or, for a regular file, an I/O stream that
 * reads the member's data straight from the input.  Nothing of a member is
 * buffered; only one 512-byte block is held at a time.
 *
 * Owner and group names and link targets are read from the parser, that is
 * from the header read last, so they are valid for the current member only.
 * The parser is shared by reference between the FS stream and its members,
 * so a member kept past the stream's end still reads valid memory.
 */
#include <nelk/zip.h>
#include "zip-member.h"
#include <nelk/vfslowlevel.h>
#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/time.h>

#include <string.h>

/** Size of a tar block. */
#define RTZIPTAR_BLOCKSIZE      512
/** Room for a name or link target: at most 4099 characters and the NUL. */
#define RTZIPTAR_NAME_MAX       4100
/** End blocks beyond this count are refused. */
#define RTZIPTAR_MAX_ZERO_HDRS  130
/** Open flags of a member stream: read, deny none, open existing. */
#define RTZIPTAR_MEMBER_OPEN    UINT32_C(0x781)

/** A tar header block as it lies in the archive. */
typedef struct RTZIPTARHDR
{
    char    name[100];
    char    mode[8];
    char    uid[8];
    char    gid[8];
    char    size[12];
    char    mtime[12];
    char    chksum[8];
    char    typeflag;
    char    linkname[100];
    char    magic[6];
    char    version[2];
    char    uname[32];
    char    gname[32];
    char    devmajor[8];
    char    devminor[8];
    char    prefix[155];
    char    padding[12];
} RTZIPTARHDR;
static_assert(sizeof(RTZIPTARHDR) == RTZIPTAR_BLOCKSIZE, "tar header block");
static_assert(RT_UOFFSETOF(RTZIPTARHDR, magic) == 257, "tar magic offset");
static_assert(RT_UOFFSETOF(RTZIPTARHDR, prefix) == 345, "tar prefix offset");

/** Header formats. */
typedef enum RTTARFORMAT
{
    RTTARFORMAT_NONE = 0,
    RTTARFORMAT_POSIX,
    RTTARFORMAT_GNU,
    RTTARFORMAT_V7
} RTTARFORMAT;

/** Parser states. */
typedef enum RTTARPARSERSTATE
{
    RTTARPARSERSTATE_INVALID = 0,
    /** Expect a header. */
    RTTARPARSERSTATE_HEADER,
    /** In the end blocks. */
    RTTARPARSERSTATE_ZERO,
    /** Receiving a GNU long name. */
    RTTARPARSERSTATE_GNU_LONGNAME,
    /** Receiving a GNU long link target. */
    RTTARPARSERSTATE_GNU_LONGLINK,
    /** Expect the header the long record belongs to. */
    RTTARPARSERSTATE_GNU_NEXT
} RTTARPARSERSTATE;

/** The header parser, shared by reference between the FS stream and its members. */
typedef struct RTTARHDRPARSER
{
    uint32_t volatile   cRefs;
    uint32_t            cZeroHdrs;
    RTTARPARSERSTATE    enmState;
    RTTARFORMAT         enmPrevFormat;
    RTTARFORMAT         enmFormat;
    /** The last header interpreted. */
    RTZIPTARHDR         Hdr;
    uint32_t            cbGnuLongExpect;
    uint32_t            offGnuLongCur;
    char                szName[RTZIPTAR_NAME_MAX];
    char                szLinkName[RTZIPTAR_NAME_MAX];
} RTTARHDRPARSER;
typedef RTTARHDRPARSER *PRTTARHDRPARSER;

/** Instance of a member handed out as a base object or symbolic link. */
typedef struct RTTARMEMBEROBJ
{
    /** Offset of the member's first header block in the input (-1 when closed). */
    int64_t             offHdr;
    PRTTARHDRPARSER     pParser;
    RTFSOBJINFO         ObjInfo;
} RTTARMEMBEROBJ;
typedef RTTARMEMBEROBJ *PRTTARMEMBEROBJ;

/** Instance of a regular-file member's I/O stream. */
typedef struct RTTARMEMBERIOS
{
    RTTARMEMBEROBJ      Core;
    int64_t             cbFile;
    /** Position within the data. */
    int64_t             offFile;
    /** Input offset of the data. */
    int64_t             offStart;
    /** Zero padding after the data. */
    uint32_t            cbPadding;
    bool                fEndOfData;
    /** The input; one reference. */
    RTVFSIOSTREAM       hVfsIos;
} RTTARMEMBERIOS;
typedef RTTARMEMBERIOS *PRTTARMEMBERIOS;

/** Instance of the FS stream. */
typedef struct RTTARFSSDATA
{
    RTVFSIOSTREAM       hVfsIos;
    /** The current member (base object handle), or NIL. */
    RTVFSOBJ            hVfsCurObj;
    /** The current regular member, or NULL. */
    PRTTARMEMBERIOS     pCurIosData;
    int64_t             offStart;
    int64_t             offNextHdr;
    bool                fEndOfStream;
    /** Sticky failure of Next (0: none). */
    int32_t             rcFatal;
    PRTTARHDRPARSER     pParser;
} RTTARFSSDATA;
typedef RTTARFSSDATA *PRTTARFSSDATA;


static void rtZipTarParserRelease(PRTTARHDRPARSER pParser)
{
    if (pParser && __atomic_sub_fetch(&pParser->cRefs, 1, __ATOMIC_ACQ_REL) == 0)
        RTMemFree(pParser);
}

static PRTTARHDRPARSER rtZipTarParserRetain(PRTTARHDRPARSER pParser)
{
    __atomic_add_fetch(&pParser->cRefs, 1, __ATOMIC_RELAXED);
    return pParser;
}


/**
 * Reads a numeric field: base-256 when the first byte has bit 7 set (unless
 * @a fOctalOnly), else octal text with leading blanks and zeros and a tail
 * of NULs and blanks.
 */
static int rtZipTarHdrFieldToNum(const char *pachField, size_t cchField, bool fOctalOnly, int64_t *pi64)
{
    unsigned char const *puch = (unsigned char const *)pachField;
    if (!fOctalOnly && (puch[0] & 0x80))
    {
        if (!(puch[0] & 0x40))
        {
            uint64_t u64 = puch[0] & 0x3f;
            for (size_t i = 1; i < cchField; i++)
            {
                if (u64 > UINT64_C(0x7fffffffffffff))
                    return VERR_TAR_NUM_VALUE_TOO_LARGE;
                u64 = (u64 << 8) | puch[i];
            }
            *pi64 = (int64_t)u64;
        }
        else
        {
            int64_t i64 = (int64_t)(int8_t)(puch[0] | 0xc0);
            for (size_t i = 1; i < cchField; i++)
            {
                if (i64 < -(INT64_C(1) << 55))
                    return VERR_TAR_NUM_VALUE_TOO_LARGE;
                i64 = (int64_t)(((uint64_t)i64 << 8) | puch[i]);
            }
            *pi64 = i64;
        }
        return VINF_SUCCESS;
    }

    size_t i = 0;
    while (i < cchField && (pachField[i] == ' ' || pachField[i] == '0'))
        i++;
    int64_t i64 = 0;
    while (i < cchField && pachField[i] >= '0' && pachField[i] <= '7')
        i64 = i64 * 8 + (pachField[i++] - '0');
    for (; i < cchField; i++)
        if (pachField[i] != '\0' && pachField[i] != ' ')
            return i == 0 ? VERR_TAR_BAD_NUM_FIELD : VERR_TAR_BAD_NUM_FIELD_TERM;
    *pi64 = i64;
    return VINF_SUCCESS;
}

#define RTZIPTAR_FIELD_NUM(a_pHdr, a_Field, a_pi64) \
    rtZipTarHdrFieldToNum((a_pHdr)->a_Field, sizeof((a_pHdr)->a_Field), false /*fOctalOnly*/, (a_pi64))

static bool rtZipTarIsAllZeros(const void *pv)
{
    return ASMMemFirstNonZero(pv, RTZIPTAR_BLOCKSIZE) == NULL;
}


/** Checks a header block's checksum, finds its format and checks its type flag. */
static int rtZipTarHdrValidate(RTZIPTARHDR const *pHdr, RTTARFORMAT *penmFormat)
{
    /* Sums as unsigned and as signed bytes, the checksum field counted as eight blanks. */
    unsigned char const *puch = (unsigned char const *)pHdr;
    int32_t iUnsigned = 0, iSigned = 0;
    for (size_t i = 0; i < RTZIPTAR_BLOCKSIZE; i++)
    {
        iUnsigned += puch[i];
        iSigned   += (signed char)puch[i];
    }
    if (iUnsigned == 0)
        return VERR_TAR_ZERO_HEADER;
    for (size_t i = 0; i < sizeof(pHdr->chksum); i++)
    {
        iUnsigned -= (unsigned char)pHdr->chksum[i];
        iSigned   -= (signed char)pHdr->chksum[i];
    }
    iUnsigned += 8 * ' ';
    iSigned   += 8 * ' ';

    int64_t i64Chksum;
    if (RT_FAILURE(rtZipTarHdrFieldToNum(pHdr->chksum, sizeof(pHdr->chksum), true /*fOctalOnly*/, &i64Chksum)))
        return VERR_TAR_BAD_CHKSUM_FIELD;
    if (i64Chksum != iUnsigned && i64Chksum != iSigned)
        return VERR_TAR_CHKSUM_MISMATCH;

    RTTARFORMAT enmFormat;
    if (memcmp(pHdr->magic, "ustar", 5) == 0)
    {
        char const *pch = &pHdr->magic[5];     /* the three bytes at 262..264 */
        if (pch[0] == '\0' && pch[1] == '0' && pch[2] == '0')
            enmFormat = RTTARFORMAT_POSIX;
        else if (pch[0] == ' ' && pch[1] == ' ' && pch[2] == '\0')
            enmFormat = RTTARFORMAT_GNU;
        else if (pch[0] == '\0' && pch[1] == ' ' && pch[2] == '\0')
            enmFormat = RTTARFORMAT_POSIX;
        else
            return VERR_TAR_NOT_USTAR_V00;
    }
    else
        enmFormat = RTTARFORMAT_V7;

    char const chType = pHdr->typeflag;
    switch (enmFormat)
    {
        case RTTARFORMAT_POSIX:
            if (   chType != '\0'
                && !(chType >= '0' && chType <= '9')
                && !(chType >= 'a' && chType <= 'z')
                && !(chType >= 'A' && chType <= 'Z'))
                return VERR_TAR_UNKNOWN_TYPE_FLAG;
            break;
        case RTTARFORMAT_GNU:
            if (chType == 'D' || chType == 'M' || chType == 'S' || chType == 'V')
                return VERR_TAR_UNSUPPORTED_GNU_HDR_TYPE;
            if (chType != '\0' && !(chType >= '0' && chType <= '7') && chType != 'K' && chType != 'L')
                return VERR_TAR_UNKNOWN_TYPE_FLAG;
            break;
        default:
            if (   chType != '\0' && chType != '0' && chType != '1' && chType != '2'
                && chType != '5' && chType != '6' && chType != '7')
                return VERR_TAR_UNKNOWN_TYPE_FLAG;
            break;
    }
    *penmFormat = enmFormat;
    return VINF_SUCCESS;
}

/** Appends at most @a cchMax characters of the (possibly unterminated) field to @a pszDst. */
static int rtZipTarAppendField(char *pszDst, const char *pachField, size_t cchMax)
{
    size_t const cchDst = strlen(pszDst);
    size_t const cch    = RTStrNLen(pachField, cchMax);
    if (cchDst + cch >= RTZIPTAR_NAME_MAX)
        return VERR_BUFFER_OVERFLOW;
    memcpy(&pszDst[cchDst], pachField, cch);
    pszDst[cchDst + cch] = '\0';
    return VINF_SUCCESS;
}

/** Interprets @a pHdr as a header; @a fFirst for the first header of a member. */
static int rtZipTarParserInterpretHeader(PRTTARHDRPARSER pThis, RTZIPTARHDR const *pHdr, bool fFirst)
{
    RTTARFORMAT enmFormat = RTTARFORMAT_NONE;
    int rc = rtZipTarHdrValidate(pHdr, &enmFormat);
    if (rc == VERR_TAR_ZERO_HEADER)
    {
        pThis->cZeroHdrs = 1;
        pThis->enmState  = RTTARPARSERSTATE_ZERO;
        return VINF_SUCCESS;
    }
    if (RT_FAILURE(rc))
        return rc;
    if (fFirst)
    {
        pThis->enmFormat = enmFormat;
        if (pThis->enmPrevFormat == RTTARFORMAT_NONE)
            pThis->enmPrevFormat = enmFormat;
    }

    switch (pHdr->typeflag)
    {
        case '\0': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        {
            if (pHdr->name[0] == '\0')
                return VERR_TAR_EMPTY_NAME;
            switch (pThis->enmFormat)
            {
                case RTTARFORMAT_POSIX:
                    pThis->szName[0] = '\0';
                    if (pHdr->prefix[0] != '\0')
                    {
                        rc = rtZipTarAppendField(pThis->szName, pHdr->prefix, sizeof(pHdr->prefix));
                        if (RT_SUCCESS(rc))
                            rc = rtZipTarAppendField(pThis->szName, "/", 1);
                    }
                    if (RT_SUCCESS(rc))
                        rc = rtZipTarAppendField(pThis->szName, pHdr->name, sizeof(pHdr->name));
                    break;
                default:
                    /* GNU keeps a long name already received. */
                    if (pThis->enmFormat == RTTARFORMAT_GNU && pThis->szName[0] != '\0')
                        break;
                    pThis->szName[0] = '\0';
                    rc = rtZipTarAppendField(pThis->szName, pHdr->name, sizeof(pHdr->name));
                    break;
            }
            if (RT_FAILURE(rc))
                return rc;

            if (pHdr->typeflag == '1' || pHdr->typeflag == '2')
            {
                if (pThis->enmFormat != RTTARFORMAT_GNU || pThis->szLinkName[0] == '\0')
                {
                    pThis->szLinkName[0] = '\0';
                    rc = rtZipTarAppendField(pThis->szLinkName, pHdr->linkname, sizeof(pHdr->linkname));
                    if (RT_FAILURE(rc))
                        return rc;
                }
            }
            else
                pThis->szLinkName[0] = '\0';
            pThis->Hdr = *pHdr;
            return VINF_SUCCESS;
        }

        case 'K':
        case 'L':
        {
            static char const s_szLongLink[] = "././@LongLink";
            if (memcmp(pHdr->name, s_szLongLink, sizeof(s_szLongLink)) != 0)
                return VERR_TAR_MALFORMED_GNU_LONGXXXX;
            int64_t cb;
            rc = RTZIPTAR_FIELD_NUM(pHdr, size, &cb);
            if (RT_FAILURE(rc) || cb < 0 || cb > 0x100000)
                return VERR_TAR_MALFORMED_GNU_LONGXXXX;
            if (cb >= RTZIPTAR_NAME_MAX)
                return VERR_TAR_NAME_TOO_LONG;
            pThis->cbGnuLongExpect = (uint32_t)cb;
            pThis->offGnuLongCur   = 0;
            pThis->enmState = pHdr->typeflag == 'K' ? RTTARPARSERSTATE_GNU_LONGLINK : RTTARPARSERSTATE_GNU_LONGNAME;
            return VINF_SUCCESS;
        }

        case 'D': case 'M': case 'S': case 'V':
            return VERR_TAR_UNSUPPORTED_GNU_HDR_TYPE;
        case 'X':
            return VERR_TAR_UNSUPPORTED_SOLARIS_HDR_TYPE;
        case 'g': case 'x':
            return VERR_TAR_UNSUPPORTED_PAX_TYPE;
        default:
            return VERR_TAR_UNKNOWN_TYPE_FLAG;
    }
}

/** Feeds one block to the parser; *pfDone is set when a member's header is complete. */
static int rtZipTarParserParseBlock(PRTTARHDRPARSER pThis, void const *pvBlock, bool *pfDone)
{
    RTZIPTARHDR const *pHdr = (RTZIPTARHDR const *)pvBlock;
    int rc;
    switch (pThis->enmState)
    {
        case RTTARPARSERSTATE_HEADER:
            pThis->enmPrevFormat   = pThis->enmFormat;
            pThis->enmFormat       = RTTARFORMAT_NONE;
            pThis->Hdr.typeflag    = 0x7f;
            pThis->cbGnuLongExpect = 0;
            pThis->offGnuLongCur   = 0;
            pThis->szName[0]       = '\0';
            pThis->szLinkName[0]   = '\0';
            rc = rtZipTarParserInterpretHeader(pThis, pHdr, true /*fFirst*/);
            break;

        case RTTARPARSERSTATE_ZERO:
            if (!rtZipTarIsAllZeros(pvBlock))
                return VERR_TAR_ZERO_HEADER;
            pThis->cZeroHdrs++;
            if (pThis->cZeroHdrs > RTZIPTAR_MAX_ZERO_HDRS)
                return VERR_TAR_ZERO_HEADER;
            rc = VINF_SUCCESS;
            break;

        case RTTARPARSERSTATE_GNU_LONGNAME:
        case RTTARPARSERSTATE_GNU_LONGLINK:
        {
            size_t const cchText = RTStrNLen((const char *)pvBlock, RTZIPTAR_BLOCKSIZE);
            bool const   fNul    = cchText < RTZIPTAR_BLOCKSIZE;
            size_t const cbThis  = cchText + (fNul ? 1 : 0);
            if (   pThis->offGnuLongCur + cbThis > pThis->cbGnuLongExpect
                || (fNul && pThis->offGnuLongCur + cbThis != pThis->cbGnuLongExpect))
                return VERR_TAR_MALFORMED_GNU_LONGXXXX;
            char *pszDst = pThis->enmState == RTTARPARSERSTATE_GNU_LONGNAME ? pThis->szName : pThis->szLinkName;
            memcpy(&pszDst[pThis->offGnuLongCur], pvBlock, cbThis);
            pThis->offGnuLongCur += (uint32_t)cbThis;
            pszDst[pThis->offGnuLongCur] = '\0';     /* expected lengths stay below the buffer size */
            if (pThis->offGnuLongCur == pThis->cbGnuLongExpect)
                pThis->enmState = RTTARPARSERSTATE_GNU_NEXT;
            rc = VINF_SUCCESS;
            break;
        }

        case RTTARPARSERSTATE_GNU_NEXT:
            pThis->enmState = RTTARPARSERSTATE_HEADER;
            rc = rtZipTarParserInterpretHeader(pThis, pHdr, false /*fFirst*/);
            break;

        default:
            return VERR_INTERNAL_ERROR_5;
    }
    *pfDone = RT_SUCCESS(rc) && pThis->enmState == RTTARPARSERSTATE_HEADER;
    return rc;
}

/** Whether @a i64 fits in 32 bits, signed or unsigned. */
static bool rtZipTarFits32(int64_t i64)
{
    return i64 >= INT32_MIN && i64 <= (int64_t)UINT32_MAX;
}

/** Converts the saved header into object information. */
static int rtZipTarParserToObjInfo(PRTTARHDRPARSER pThis, PRTFSOBJINFO pObjInfo)
{
    RTZIPTARHDR const *pHdr = &pThis->Hdr;
    memset(pObjInfo, 0, sizeof(*pObjInfo));

    /* The fields are taken in this order, so the first faulty one of them decides the status. */
    int64_t cbSize;
    int rc = RTZIPTAR_FIELD_NUM(pHdr, size, &cbSize);
    if (RT_FAILURE(rc))
        return rc;
    /* A negative size or one whose rounding up would overflow cannot be laid out. */
    if (cbSize < 0 || cbSize > INT64_MAX - (RTZIPTAR_BLOCKSIZE - 1))
        return VERR_TAR_NUM_VALUE_TOO_LARGE;
    pObjInfo->cbObject    = cbSize;
    pObjInfo->cbAllocated = (int64_t)RT_ALIGN_64(cbSize, RTZIPTAR_BLOCKSIZE);

    int64_t i64MTime, i64Nano;
    rc = RTZIPTAR_FIELD_NUM(pHdr, mtime, &i64MTime);
    if (RT_FAILURE(rc))
        return rc;
    if (__builtin_mul_overflow(i64MTime, INT64_C(1000000000), &i64Nano))
        return VERR_TAR_NUM_VALUE_TOO_LARGE;
    RTTimeSpecSetNano(&pObjInfo->AccessTime, i64Nano);
    RTTimeSpecSetNano(&pObjInfo->ModificationTime, i64Nano);
    RTTimeSpecSetNano(&pObjInfo->ChangeTime, i64Nano);
    RTTimeSpecSetNano(&pObjInfo->BirthTime, i64Nano);

    int64_t i64Mode, i64Uid, i64Gid;
    rc = RTZIPTAR_FIELD_NUM(pHdr, mode, &i64Mode);
    if (RT_SUCCESS(rc))
        rc = RTZIPTAR_FIELD_NUM(pHdr, uid, &i64Uid);
    if (RT_SUCCESS(rc))
        rc = RTZIPTAR_FIELD_NUM(pHdr, gid, &i64Gid);
    if (RT_FAILURE(rc))
        return rc;
    if (!rtZipTarFits32(i64Mode) || !rtZipTarFits32(i64Uid) || !rtZipTarFits32(i64Gid))
        return VERR_TAR_NUM_VALUE_TOO_LARGE;
    pObjInfo->Attr.enmAdditional     = RTFSOBJATTRADD_UNIX;
    pObjInfo->Attr.u.Unix.uid        = (uint32_t)i64Uid;
    pObjInfo->Attr.u.Unix.gid        = (uint32_t)i64Gid;
    pObjInfo->Attr.u.Unix.cHardlinks = 1;

    char const chType = pHdr->typeflag;
    if (chType == '3' || chType == '4')
    {
        if (pThis->enmFormat == RTTARFORMAT_V7)
            return VERR_TAR_UNKNOWN_TYPE_FLAG;
        int64_t i64Major, i64Minor;
        rc = RTZIPTAR_FIELD_NUM(pHdr, devmajor, &i64Major);
        if (RT_SUCCESS(rc))
            rc = RTZIPTAR_FIELD_NUM(pHdr, devminor, &i64Minor);
        if (RT_FAILURE(rc))
            return rc;
        if (!rtZipTarFits32(i64Major) || !rtZipTarFits32(i64Minor))
            return VERR_TAR_NUM_VALUE_TOO_LARGE;
        uint32_t const uMajor = (uint32_t)i64Major, uMinor = (uint32_t)i64Minor;
        if (uMajor > 255 || uMinor > 0xffffff)
            return VERR_TAR_DEV_VALUE_TOO_LARGE;
        pObjInfo->Attr.u.Unix.Device = uMajor << 24 | uMinor;
    }

    RTFMODE fMode = (RTFMODE)(uint32_t)i64Mode;
    if (pThis->enmFormat == RTTARFORMAT_POSIX && (fMode & ~RTFS_UNIX_MASK))
        return VERR_TAR_BAD_MODE_FIELD;
    fMode &= RTFS_UNIX_MASK;

    RTFMODE fType;
    switch (chType)
    {
        case '1':
            fType = RTFS_TYPE_FILE;
            pObjInfo->cbObject = pObjInfo->cbAllocated = 0;
            break;
        case '2':   fType = RTFS_TYPE_SYMLINK; break;
        case '3':   fType = RTFS_TYPE_DEV_CHAR; break;
        case '4':   fType = RTFS_TYPE_DEV_BLOCK; break;
        case '5':   fType = RTFS_TYPE_DIRECTORY; break;
        case '6':   fType = RTFS_TYPE_FIFO; break;
        default:
        {
            size_t const cchName = strlen(pThis->szName);
            fType = cchName > 0 && pThis->szName[cchName - 1] == '/' ? RTFS_TYPE_DIRECTORY : RTFS_TYPE_FILE;
            break;
        }
    }
    if ((fMode & RTFS_TYPE_MASK) && (fMode & RTFS_TYPE_MASK) != fType)
        return VERR_TAR_MODE_WITH_TYPE;
    pObjInfo->Attr.fMode = fMode | fType;

    if (chType >= '3' && chType <= '6')
        pObjInfo->cbObject = pObjInfo->cbAllocated = 0;
    return VINF_SUCCESS;
}


/*
 * Members: base objects and symbolic links.
 */

static int rtZipTarFssBaseObj_Close(void *pvThis)
{
    PRTTARMEMBEROBJ pThis = (PRTTARMEMBEROBJ)pvThis;
    pThis->offHdr = -1;
    rtZipTarParserRelease(pThis->pParser);
    pThis->pParser = NULL;
    return VINF_SUCCESS;
}

/** Copies the owner or group name field of the current header into @a pszDst (124 bytes). */
static void rtZipTarCopyOwnerName(PRTTARHDRPARSER pParser, const char *pachField, size_t cchField, char *pszDst)
{
    pszDst[0] = '\0';
    if (pParser && (pParser->enmFormat == RTTARFORMAT_POSIX || pParser->enmFormat == RTTARFORMAT_GNU))
    {
        size_t const cch = RTStrNLen(pachField, cchField);
        memcpy(pszDst, pachField, cch);
        pszDst[cch] = '\0';
    }
}

static int rtZipTarFssBaseObj_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    PRTTARMEMBEROBJ pThis = (PRTTARMEMBEROBJ)pvThis;
    *pObjInfo = pThis->ObjInfo;
    switch (enmAddAttr)
    {
        case RTFSOBJATTRADD_NOTHING:
        case RTFSOBJATTRADD_UNIX:
            return VINF_SUCCESS;
        case RTFSOBJATTRADD_UNIX_OWNER:
            pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_UNIX_OWNER;
            pObjInfo->Attr.u.UnixOwner.uid = pThis->ObjInfo.Attr.u.Unix.uid;
            rtZipTarCopyOwnerName(pThis->pParser, pThis->pParser->Hdr.uname, sizeof(pThis->pParser->Hdr.uname),
                                  pObjInfo->Attr.u.UnixOwner.szName);
            return VINF_SUCCESS;
        case RTFSOBJATTRADD_UNIX_GROUP:
            pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_UNIX_GROUP;
            pObjInfo->Attr.u.UnixGroup.gid = pThis->ObjInfo.Attr.u.Unix.gid;
            rtZipTarCopyOwnerName(pThis->pParser, pThis->pParser->Hdr.gname, sizeof(pThis->pParser->Hdr.gname),
                                  pObjInfo->Attr.u.UnixGroup.szName);
            return VINF_SUCCESS;
        case RTFSOBJATTRADD_EASIZE:
            pObjInfo->Attr.enmAdditional = RTFSOBJATTRADD_EASIZE;
            memset(&pObjInfo->Attr.u, 0, sizeof(pObjInfo->Attr.u));
            pObjInfo->Attr.u.EASize.cb = 0;
            return VINF_SUCCESS;
        default:
            return VERR_NOT_SUPPORTED;
    }
}

static const RTVFSOBJOPS g_rtZipTarFssBaseObjOps =
{
    RTVFSOBJOPS_VERSION,
    RTVFSOBJTYPE_BASE,
    "TarFsStream::Obj",
    rtZipTarFssBaseObj_Close,
    rtZipTarFssBaseObj_QueryInfo,
    RTVFSOBJOPS_VERSION
};

static int rtZipTarFssSym_Read(void *pvThis, char *pszTarget, size_t cbTarget)
{
    return RTStrCopy(pszTarget, cbTarget, ((PRTTARMEMBEROBJ)pvThis)->pParser->szLinkName);
}

static const RTVFSSYMLINKOPS g_rtZipTarFssSymOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_SYMLINK,
        "TarFsStream::Symlink",
        rtZipTarFssBaseObj_Close,
        rtZipTarFssBaseObj_QueryInfo,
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
    rtZipTarFssSym_Read,
    RTVFSSYMLINKOPS_VERSION
};


/*
 * Members: regular files.
 */

static int rtZipTarFssIos_Close(void *pvThis)
{
    PRTTARMEMBERIOS pThis = (PRTTARMEMBERIOS)pvThis;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    return rtZipTarFssBaseObj_Close(&pThis->Core);
}

static int rtZipTarFssIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return rtZipTarFssBaseObj_QueryInfo(&((PRTTARMEMBERIOS)pvThis)->Core, pObjInfo, enmAddAttr);
}

static int rtZipTarFssIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTTARMEMBERIOS pThis = (PRTTARMEMBERIOS)pvThis;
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

    size_t cbRead = 0;
    int rc = RTVfsIoStrmReadAt(pThis->hVfsIos, pThis->offStart + off, pSgBuf->pvSegCur, cbToRead, fBlocking, &cbRead);
    pThis->offFile = off + (int64_t)cbRead;
    /* The input ending before the member's data does is a damaged archive, not the end of the member. */
    if (RT_SUCCESS(rc) && cbRead < cbToRead && (rc == VINF_EOF || !pcbRead))
        rc = VERR_TAR_UNEXPECTED_EOS;
    if (pcbRead)
        *pcbRead = cbRead;

    if (pThis->offFile >= pThis->cbFile && !pThis->fEndOfData)
    {
        /* Done with the data: move the input past the padding (once). */
        pThis->fEndOfData = true;
        if (pThis->cbPadding && RT_SUCCESS(rc))
        {
            int rc2 = RTVfsIoStrmSkip(pThis->hVfsIos, pThis->cbPadding);
            if (RT_FAILURE(rc2))
                rc = rc2;
        }
    }
    return rc;
}

static int rtZipTarFssIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    PRTTARMEMBERIOS pThis = (PRTTARMEMBERIOS)pvThis;
    return rtZipMemberPollOne(pThis->hVfsIos, pThis->fEndOfData, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtZipTarFssIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = ((PRTTARMEMBERIOS)pvThis)->offFile;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtZipTarFssIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "TarFsStream::IoStream",
        rtZipTarFssIos_Close,
        rtZipTarFssIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    RTVFSIOSTREAMOPS_FEAT_NO_SG,
    rtZipTarFssIos_Read,
    rtZipMemberWrite,
    rtZipMemberFlush,
    rtZipTarFssIos_PollOne,
    rtZipTarFssIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/*
 * The FS stream.
 */

static int rtZipTarFss_Close(void *pvThis)
{
    PRTTARFSSDATA pThis = (PRTTARFSSDATA)pvThis;
    RTVfsObjRelease(pThis->hVfsCurObj);
    pThis->hVfsCurObj  = NIL_RTVFSOBJ;
    pThis->pCurIosData = NULL;
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    rtZipTarParserRelease(pThis->pParser);
    pThis->pParser = NULL;
    return VINF_SUCCESS;
}

static int rtZipTarFss_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTVfsIoStrmQueryInfo(((PRTTARFSSDATA)pvThis)->hVfsIos, pObjInfo, enmAddAttr);
}

/** Makes the member object for the header just parsed. */
static int rtZipTarFssMakeMember(PRTTARFSSDATA pThis, PCRTFSOBJINFO pInfo, int64_t offHdr, RTVFSOBJTYPE *penmType)
{
    PRTTARHDRPARSER pParser = pThis->pParser;
    RTFMODE const fType = pInfo->Attr.fMode & RTFS_TYPE_MASK;
    int rc;
    if (pParser->Hdr.typeflag == '1' || fType == RTFS_TYPE_SYMLINK)
    {
        RTVFSSYMLINK    hSym;
        PRTTARMEMBEROBJ pObj;
        rc = RTVfsNewSymlink(&g_rtZipTarFssSymOps, sizeof(*pObj), NIL_RTVFS, NIL_RTVFSLOCK, &hSym, (void **)&pObj);
        if (RT_FAILURE(rc))
            return rc;
        pObj->offHdr  = offHdr;
        pObj->pParser = rtZipTarParserRetain(pParser);
        pObj->ObjInfo = *pInfo;
        pThis->hVfsCurObj = RTVfsObjFromSymlink(hSym);
        RTVfsSymlinkRelease(hSym);
        *penmType = RTVFSOBJTYPE_SYMLINK;
    }
    else if (fType == RTFS_TYPE_FILE)
    {
        RTFOFF const offData = RTVfsIoStrmTell(pThis->hVfsIos);
        if (offData < 0)
            return (int)offData;
        /* The data and its padding must end at an offset the input can have. */
        if (pInfo->cbAllocated > INT64_MAX - offData)
            return VERR_TAR_NUM_VALUE_TOO_LARGE;
        RTVFSIOSTREAM   hIos;
        PRTTARMEMBERIOS pIos;
        rc = RTVfsNewIoStream(&g_rtZipTarFssIosOps, sizeof(*pIos), RTZIPTAR_MEMBER_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                              &hIos, (void **)&pIos);
        if (RT_FAILURE(rc))
            return rc;
        pIos->Core.offHdr  = offHdr;
        pIos->Core.pParser = rtZipTarParserRetain(pParser);
        pIos->Core.ObjInfo = *pInfo;
        pIos->cbFile       = pInfo->cbObject;
        pIos->offFile      = 0;
        pIos->offStart     = offData;
        pIos->cbPadding    = (uint32_t)(pInfo->cbAllocated - pInfo->cbObject);
        pIos->fEndOfData   = false;
        RTVfsIoStrmRetain(pThis->hVfsIos);
        pIos->hVfsIos      = pThis->hVfsIos;
        pThis->pCurIosData = pIos;
        pThis->offNextHdr += pIos->cbFile + pIos->cbPadding;
        pThis->hVfsCurObj  = RTVfsObjFromIoStream(hIos);
        RTVfsIoStrmRelease(hIos);
        *penmType = RTVFSOBJTYPE_IO_STREAM;
    }
    else
    {
        RTVFSOBJ        hObj;
        PRTTARMEMBEROBJ pObj;
        rc = RTVfsNewBaseObj(&g_rtZipTarFssBaseObjOps, sizeof(*pObj), NIL_RTVFS, NIL_RTVFSLOCK, &hObj, (void **)&pObj);
        if (RT_FAILURE(rc))
            return rc;
        pObj->offHdr  = offHdr;
        pObj->pParser = rtZipTarParserRetain(pParser);
        pObj->ObjInfo = *pInfo;
        pThis->hVfsCurObj = hObj;
        *penmType = RTVFSOBJTYPE_BASE;
    }
    return VINF_SUCCESS;
}

/** Whether @a off lies beyond the end of @a hVfsIos when that is a file (other streams cannot tell). */
static bool rtZipTarIsBeyondFileEnd(RTVFSIOSTREAM hVfsIos, int64_t off)
{
    RTVFSFILE const hVfsFile = RTVfsIoStrmToFile(hVfsIos);
    if (hVfsFile == NIL_RTVFSFILE)
        return false;
    uint64_t cbFile = 0;
    int const rc = RTVfsFileGetSize(hVfsFile, &cbFile);
    RTVfsFileRelease(hVfsFile);
    return RT_SUCCESS(rc) && off >= 0 && (uint64_t)off > cbFile;
}

/** The body of Next; a failure here becomes sticky, except the end answers (which set the end flag). */
static int rtZipTarFss_NextWorker(PRTTARFSSDATA pThis, RTVFSOBJTYPE *penmType, bool *pfEndAnswer)
{
    /* Move the input to the next header. */
    RTFOFF off = RTVfsIoStrmTell(pThis->hVfsIos);
    if (off < 0)
        return (int)off;
    while (off < pThis->offNextHdr)
    {
        int rc = RTVfsIoStrmSkip(pThis->hVfsIos, pThis->offNextHdr - off);
        if (RT_FAILURE(rc))     /* an input ending inside a member is a damaged archive, not its end */
            return rc == VERR_EOF ? VERR_TAR_UNEXPECTED_EOS : rc;
        RTFOFF offNew = RTVfsIoStrmTell(pThis->hVfsIos);
        if (offNew < 0)
            return (int)offNew;
        if (offNew <= off)
            return VERR_INTERNAL_ERROR_3;   /* a skip that does not move would loop forever */
        off = offNew;
    }
    if (off > pThis->offNextHdr)
        return VERR_INTERNAL_ERROR_3;

    /* Read header blocks until the parser has a member. */
    PRTTARHDRPARSER pParser = pThis->pParser;
    int64_t const offHdr = off;
    size_t cbConsumed = 0;
    for (;;)
    {
        union
        {
            RTZIPTARHDR Hdr;
            uint8_t     ab[RTZIPTAR_BLOCKSIZE];
        } Block;
        size_t cbRead = 0;
        int rc = RTVfsIoStrmRead(pThis->hVfsIos, &Block, sizeof(Block), true /*fBlocking*/, &cbRead);
        /* A pipe whose writer is gone answers a read at its end with a broken pipe instead of the end. */
        if (rc == VERR_BROKEN_PIPE && cbRead == 0)
            rc = VINF_EOF;
        if (RT_FAILURE(rc))
            return rc;
        if (cbRead == 0 && rc == VINF_EOF)
        {
            *pfEndAnswer = true;
            /* Skipping a member on a file seeks; a seek past the file's end also reads as its end. */
            if (cbConsumed == 0 && rtZipTarIsBeyondFileEnd(pThis->hVfsIos, offHdr))
                return VERR_TAR_UNEXPECTED_EOS;
            if (pParser->enmState == RTTARPARSERSTATE_ZERO)
                return pParser->cZeroHdrs >= (pParser->enmPrevFormat == RTTARFORMAT_POSIX ? 2u : 1u)
                     ? VERR_EOF : VERR_TAR_UNEXPECTED_EOS;
            if (pParser->enmState == RTTARPARSERSTATE_HEADER && pParser->enmPrevFormat == RTTARFORMAT_GNU)
                return VERR_EOF;
            return VERR_TAR_UNEXPECTED_EOS;
        }
        if (cbRead != sizeof(Block))
            return VERR_TAR_UNEXPECTED_EOS;
        cbConsumed += cbRead;

        bool fDone = false;
        rc = rtZipTarParserParseBlock(pParser, &Block, &fDone);
        if (RT_FAILURE(rc))
            return rc;
        if (fDone)
            break;
    }
    pThis->offNextHdr = offHdr + (int64_t)cbConsumed;

    RTFSOBJINFO Info;
    int rc = rtZipTarParserToObjInfo(pParser, &Info);
    if (RT_FAILURE(rc))
        return rc;
    return rtZipTarFssMakeMember(pThis, &Info, offHdr, penmType);
}

static int rtZipTarFss_Next(void *pvThis, char **ppszName, RTVFSOBJTYPE *penmType, PRTVFSOBJ phVfsObj)
{
    PRTTARFSSDATA pThis = (PRTTARFSSDATA)pvThis;

    /* Retire the current member; a regular one reads as ended from now on. */
    if (pThis->hVfsCurObj != NIL_RTVFSOBJ)
    {
        if (pThis->pCurIosData)
        {
            pThis->pCurIosData->offFile    = pThis->pCurIosData->cbFile;
            pThis->pCurIosData->fEndOfData = true;
            pThis->pCurIosData = NULL;
        }
        RTVfsObjRelease(pThis->hVfsCurObj);
        pThis->hVfsCurObj = NIL_RTVFSOBJ;
    }

    if (pThis->fEndOfStream)
        return VERR_EOF;
    if (pThis->rcFatal != 0)
        return pThis->rcFatal;

    RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
    bool fEndAnswer = false;
    int rc = rtZipTarFss_NextWorker(pThis, &enmType, &fEndAnswer);
    if (RT_FAILURE(rc))
    {
        if (fEndAnswer)
            pThis->fEndOfStream = true;
        else
            pThis->rcFatal = rc;
        return rc;
    }

    if (ppszName)
    {
        rc = RTStrDupEx(ppszName, pThis->pParser->szName);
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

static const RTVFSFSSTREAMOPS g_rtZipTarFssOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_FS_STREAM,
        "TarFsStream",
        rtZipTarFss_Close,
        rtZipTarFss_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSFSSTREAMOPS_VERSION,
    0,
    rtZipTarFss_Next,
    RTVFSFSSTREAMOPS_VERSION
};


RTDECL(int) RTZipTarFsStreamFromIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSFSSTREAM phVfsFss) RT_NOEXCEPT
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

    PRTTARHDRPARSER pParser = (PRTTARHDRPARSER)RTMemAllocZ(sizeof(*pParser));
    if (!pParser)
        return VERR_NO_MEMORY;
    pParser->cRefs    = 1;
    pParser->enmState = RTTARPARSERSTATE_HEADER;

    if (RTVfsIoStrmRetain(hVfsIosIn) == UINT32_MAX)
    {
        RTMemFree(pParser);
        return VERR_INVALID_HANDLE;
    }

    PRTTARFSSDATA pThis;
    RTVFSFSSTREAM hVfsFss;
    int rc = RTVfsNewFsStream(&g_rtZipTarFssOps, sizeof(*pThis), NIL_RTVFS, NIL_RTVFSLOCK, &hVfsFss, (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIosIn);
        RTMemFree(pParser);
        return rc;
    }
    pThis->hVfsIos      = hVfsIosIn;
    pThis->hVfsCurObj   = NIL_RTVFSOBJ;
    pThis->pCurIosData  = NULL;
    pThis->offStart     = offStart;
    pThis->offNextHdr   = offStart;
    pThis->fEndOfStream = false;
    pThis->rcFatal      = 0;
    pThis->pParser      = pParser;
    *phVfsFss = hVfsFss;
    return VINF_SUCCESS;
}
