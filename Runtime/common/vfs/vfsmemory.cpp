/*
 * Memory files: the "MemFile" VFS file, whose contents live on the heap as
 * a sorted list of non-overlapping extents, and its constructors (a scratch
 * file, optionally filled from a stream; a caller's buffer as a file or a
 * stream; a stream memorised as a file for random access).
 *
 * Unallocated ranges read as zeros, and runs of zero bytes written into
 * them are not stored, so sparse contents take no memory.  Extents start at
 * 4 KiB and grow by doubling up to 2 MiB, a step taken only when the total
 * allocated so far is aligned to the new size, so large files end up with
 * few naturally aligned extents.
 */
#include "vfs-internal.h"

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>

#include <string.h>

/** Largest and smallest extent lengths. */
#define RTVFSMEM_EXTENT_MIN     UINT32_C(0x1000)
#define RTVFSMEM_EXTENT_MAX     UINT32_C(0x200000)

/** One extent: a list node, where it lies in the file and its bytes. */
typedef struct RTVFSMEMEXTENT
{
    RTLISTNODE  Entry;
    uint64_t    off;
    uint32_t    cb;
    uint8_t     abData[1];
} RTVFSMEMEXTENT;
typedef RTVFSMEMEXTENT *PRTVFSMEMEXTENT;

/** The instance of a memory file. */
typedef struct RTVFSMEMFILE
{
    /** Returned by QueryInfo; the object size is the file size, the allocated size the extents' total. */
    RTFSOBJINFO     ObjInfo;
    int64_t         offCurPos;
    /** The extent last used, or NULL. */
    PRTVFSMEMEXTENT pCurExt;
    /** The extents, ordered by offset. */
    RTLISTANCHOR    ExtentHead;
    /** Length of the next extent. */
    uint32_t        cbExtent;
} RTVFSMEMFILE;
typedef RTVFSMEMFILE *PRTVFSMEMFILE;


/** @name Extent list.
 * @{ */
static PRTVFSMEMEXTENT rtVfsMemExtFromNode(PRTLISTNODE pNode)
{
    return (PRTVFSMEMEXTENT)((uint8_t *)pNode - RT_UOFFSETOF(RTVFSMEMEXTENT, Entry));
}

static PRTVFSMEMEXTENT rtVfsMemFirst(PRTVFSMEMFILE pThis)
{
    PRTLISTNODE pNode = pThis->ExtentHead.pNext;
    return pNode != &pThis->ExtentHead ? rtVfsMemExtFromNode(pNode) : NULL;
}

static PRTVFSMEMEXTENT rtVfsMemLast(PRTVFSMEMFILE pThis)
{
    PRTLISTNODE pNode = pThis->ExtentHead.pPrev;
    return pNode != &pThis->ExtentHead ? rtVfsMemExtFromNode(pNode) : NULL;
}

static PRTVFSMEMEXTENT rtVfsMemNext(PRTVFSMEMFILE pThis, PRTVFSMEMEXTENT pExt)
{
    PRTLISTNODE pNode = pExt->Entry.pNext;
    return pNode != &pThis->ExtentHead ? rtVfsMemExtFromNode(pNode) : NULL;
}

static PRTVFSMEMEXTENT rtVfsMemPrev(PRTVFSMEMFILE pThis, PRTVFSMEMEXTENT pExt)
{
    PRTLISTNODE pNode = pExt->Entry.pPrev;
    return pNode != &pThis->ExtentHead ? rtVfsMemExtFromNode(pNode) : NULL;
}

static bool rtVfsMemContains(PRTVFSMEMEXTENT pExt, uint64_t off)
{
    return off >= pExt->off && off - pExt->off < pExt->cb;
}
/** @} */


/**
 * Finds the extent holding @a off (*pfHit true; it becomes the current
 * extent) or else the first extent beginning beyond it, or NULL.  The
 * current extent and its successor are tried first, for sequential access.
 */
static PRTVFSMEMEXTENT rtVfsMemFile_LocateExtent(PRTVFSMEMFILE pThis, uint64_t off, bool *pfHit)
{
    PRTVFSMEMEXTENT pExt = pThis->pCurExt;
    if (pExt)
    {
        if (rtVfsMemContains(pExt, off))
        {
            *pfHit = true;
            return pExt;
        }
        PRTVFSMEMEXTENT pNext = rtVfsMemNext(pThis, pExt);
        if (pNext && rtVfsMemContains(pNext, off))
        {
            pThis->pCurExt = pNext;
            *pfHit = true;
            return pNext;
        }
    }

    if (!pExt || pExt->off > off)
    {
        PRTVFSMEMEXTENT pLast = rtVfsMemLast(pThis);
        if (pLast && pLast->off <= off)
        {
            if (rtVfsMemContains(pLast, off))
            {
                pThis->pCurExt = pLast;
                *pfHit = true;
                return pLast;
            }
            *pfHit = false;
            return NULL;
        }
        pExt = rtVfsMemFirst(pThis);
    }

    while (pExt)
    {
        if (rtVfsMemContains(pExt, off))
        {
            pThis->pCurExt = pExt;
            *pfHit = true;
            return pExt;
        }
        if (pExt->off > off)
            break;
        pExt = rtVfsMemNext(pThis, pExt);
    }
    *pfHit = false;
    return pExt;
}

static bool rtVfsMemIsPowerOfTwo(uint32_t u)
{
    return u && !(u & (u - 1));
}

/**
 * Allocates an extent for @a off, @a cbLeft bytes still to be written,
 * before @a pNext (NULL: at the end).  Returns NULL when out of memory.
 */
static PRTVFSMEMEXTENT rtVfsMemFile_AllocExtent(PRTVFSMEMFILE pThis, uint64_t off, size_t cbLeft, PRTVFSMEMEXTENT pNext)
{
    /* Grow the extent size. */
    if (pThis->cbExtent != RTVFSMEM_EXTENT_MAX)
    {
        if (cbLeft >= RTVFSMEM_EXTENT_MAX)
            pThis->cbExtent = RTVFSMEM_EXTENT_MAX;
        else if (rtVfsMemFirst(pThis))
        {
            uint32_t cbCand;
            if (rtVfsMemIsPowerOfTwo(pThis->cbExtent))
                cbCand = pThis->cbExtent * 2;
            else
            {
                cbCand = RTVFSMEM_EXTENT_MIN;
                while (cbCand < pThis->cbExtent)
                    cbCand *= 2;
            }
            if (((uint64_t)pThis->ObjInfo.cbAllocated + cbCand) % cbCand == 0)
                pThis->cbExtent = cbCand;
        }
    }

    PRTVFSMEMEXTENT pPrev = pNext ? rtVfsMemPrev(pThis, pNext) : rtVfsMemLast(pThis);
    uint64_t offStart = off - off % pThis->cbExtent;
    if (pPrev && offStart < pPrev->off + pPrev->cb)
        offStart = pPrev->off + pPrev->cb;
    uint32_t cb = pThis->cbExtent;
    if (pNext && offStart + cb > pNext->off)
        cb = (uint32_t)(pNext->off - offStart);

    PRTVFSMEMEXTENT pExt = (PRTVFSMEMEXTENT)RTMemAllocZ(RT_UOFFSETOF(RTVFSMEMEXTENT, abData) + cb);
    if (!pExt)
        return NULL;
    pExt->off = offStart;
    pExt->cb  = cb;

    PRTLISTNODE pAfter = pPrev ? &pPrev->Entry : &pThis->ExtentHead;
    pExt->Entry.pPrev = pAfter;
    pExt->Entry.pNext = pAfter->pNext;
    pAfter->pNext->pPrev = &pExt->Entry;
    pAfter->pNext = &pExt->Entry;

    pThis->ObjInfo.cbAllocated += cb;
    return pExt;
}


static int rtVfsMemFile_Close(void *pvThis)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    PRTLISTNODE pNode = pThis->ExtentHead.pNext;
    while (pNode && pNode != &pThis->ExtentHead)
    {
        PRTLISTNODE pNextNode = pNode->pNext;
        PRTVFSMEMEXTENT pExt = rtVfsMemExtFromNode(pNode);
        pExt->off = UINT64_MAX;
        pExt->cb  = UINT32_MAX;
        RTMemFree(pExt);
        pNode = pNextNode;
    }
    pThis->ExtentHead.pNext = pThis->ExtentHead.pPrev = &pThis->ExtentHead;
    pThis->pCurExt = NULL;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    if (enmAddAttr != RTFSOBJATTRADD_NOTHING && enmAddAttr != RTFSOBJATTRADD_UNIX)
        return VERR_NOT_SUPPORTED;
    *pObjInfo = ((PRTVFSMEMFILE)pvThis)->ObjInfo;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    (void)fBlocking;
    RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, 0);
    if (off == -1)
        off = pThis->offCurPos;
    if (off < 0)
        return VERR_INVALID_PARAMETER;

    if (off >= pThis->ObjInfo.cbObject)
    {
        if (!pcbRead)
            return VERR_EOF;
        *pcbRead = 0;
        pThis->offCurPos = off;
        return VINF_EOF;
    }

    size_t cbToRead = Seg.cbSeg;
    uint64_t const cbAvail = (uint64_t)(pThis->ObjInfo.cbObject - off);
    if (cbToRead > cbAvail)
    {
        if (!pcbRead)
            return VERR_EOF;
        cbToRead = (size_t)cbAvail;
    }

    uint8_t *pbDst   = (uint8_t *)Seg.pvSeg;
    uint64_t offCur  = (uint64_t)off;
    size_t   cbLeft  = cbToRead;
    bool     fHit    = false;
    PRTVFSMEMEXTENT pExt = cbLeft ? rtVfsMemFile_LocateExtent(pThis, offCur, &fHit) : NULL;
    while (cbLeft > 0)
    {
        size_t cbThis;
        if (pExt && offCur >= pExt->off)
        {
            uint64_t const offInExt = offCur - pExt->off;
            cbThis = (size_t)RT_MIN((uint64_t)cbLeft, pExt->cb - offInExt);
            memcpy(pbDst, &pExt->abData[offInExt], cbThis);
            pThis->pCurExt = pExt;
            pExt = rtVfsMemNext(pThis, pExt);
        }
        else
        {
            cbThis = pExt ? (size_t)RT_MIN((uint64_t)cbLeft, pExt->off - offCur) : cbLeft;
            memset(pbDst, 0, cbThis);
        }
        pbDst  += cbThis;
        offCur += cbThis;
        cbLeft -= cbThis;
    }

    pThis->offCurPos = (int64_t)offCur;
    if (pcbRead)
        *pcbRead = cbToRead;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    (void)fBlocking;
    RTSGSEG const Seg = rtVfsSgBufSegment(pSgBuf, 0);
    if (Seg.cbSeg == 0)
    {
        if (pcbWritten)
            *pcbWritten = 0;
        return VINF_SUCCESS;
    }
    if (off == -1)
        off = pThis->offCurPos;
    if (off < 0)
        return VERR_INVALID_PARAMETER;
    if (Seg.cbSeg >= (uint64_t)INT64_MAX || (uint64_t)off + Seg.cbSeg >= (uint64_t)INT64_MAX)
        return VERR_OUT_OF_RANGE;

    uint8_t const *pbSrc = (uint8_t const *)Seg.pvSeg;
    uint64_t       offCur = (uint64_t)off;
    size_t         cbLeft = Seg.cbSeg;
    int            rc     = VINF_SUCCESS;
    bool           fHit   = false;
    PRTVFSMEMEXTENT pExt = rtVfsMemFile_LocateExtent(pThis, offCur, &fHit);
    while (cbLeft > 0)
    {
        if (fHit)
        {
            uint64_t const offInExt = offCur - pExt->off;
            size_t const cbThis = (size_t)RT_MIN((uint64_t)cbLeft, pExt->cb - offInExt);
            memcpy(&pExt->abData[offInExt], pbSrc, cbThis);
            pThis->pCurExt = pExt;
            pbSrc  += cbThis;
            offCur += cbThis;
            cbLeft -= cbThis;
            pExt = rtVfsMemNext(pThis, pExt);
            fHit = pExt && pExt->off == offCur;
            continue;
        }

        /* A gap before pExt (or after the last extent): leading zeros stay a hole. */
        uint8_t const *pbNonZero = (uint8_t const *)ASMMemFirstNonZero(pbSrc, cbLeft);
        uint64_t cbSkip = pbNonZero ? (uint64_t)(pbNonZero - pbSrc) : cbLeft;
        if (pExt && cbSkip > pExt->off - offCur)
            cbSkip = pExt->off - offCur;
        pbSrc  += cbSkip;
        offCur += cbSkip;
        cbLeft -= (size_t)cbSkip;
        if (!cbLeft)
            break;
        if (pExt && pExt->off == offCur)
        {
            fHit = true;
            continue;
        }
        pExt = rtVfsMemFile_AllocExtent(pThis, offCur, cbLeft, pExt);
        if (!pExt)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        fHit = true;
    }

    pThis->offCurPos = (int64_t)offCur;
    if (pThis->ObjInfo.cbObject < pThis->offCurPos)
        pThis->ObjInfo.cbObject = pThis->offCurPos;
    if (pcbWritten)
        *pcbWritten = Seg.cbSeg - cbLeft;
    return rc;
}

static int rtVfsMemFile_Flush(void *pvThis)
{
    (void)pvThis;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    (void)pvThis;
    return RTVfsUtilDummyPollOne(fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtVfsMemFile_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = ((PRTVFSMEMFILE)pvThis)->offCurPos;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_SetMode(void *pvThis, RTFMODE fMode, RTFMODE fMask)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    pThis->ObjInfo.Attr.fMode = fMode | (pThis->ObjInfo.Attr.fMode & ~fMask);
    return VINF_SUCCESS;
}

static int rtVfsMemFile_SetTimes(void *pvThis, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                                 PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    if (pAccessTime)
        pThis->ObjInfo.AccessTime = *pAccessTime;
    if (pModificationTime)
        pThis->ObjInfo.ModificationTime = *pModificationTime;
    if (pChangeTime)
        pThis->ObjInfo.ChangeTime = *pChangeTime;
    if (pBirthTime)
        pThis->ObjInfo.BirthTime = *pBirthTime;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_SetOwner(void *pvThis, RTUID uid, RTGID gid)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    if (uid != NIL_RTUID)
        pThis->ObjInfo.Attr.u.Unix.uid = uid;
    if (gid != NIL_RTGID)
        pThis->ObjInfo.Attr.u.Unix.gid = gid;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_Seek(void *pvThis, RTFOFF offSeek, unsigned uMethod, PRTFOFF poffActual)
{
    PRTVFSMEMFILE pThis = (PRTVFSMEMFILE)pvThis;
    int64_t offBase;
    switch (uMethod)
    {
        case RTFILE_SEEK_FROM_START:    offBase = 0; break;
        case RTFILE_SEEK_FROM_CURRENT:  offBase = pThis->offCurPos; break;
        case RTFILE_SEEK_FROM_END:      offBase = pThis->ObjInfo.cbObject; break;
        default:                        return VERR_INTERNAL_ERROR_5;
    }

    int64_t offNew;
    if (offSeek >= 0)
        offNew = offSeek > INT64_MAX - offBase ? INT64_MAX : offBase + offSeek;
    else if ((uint64_t)0 - (uint64_t)offSeek >= (uint64_t)offBase)
        offNew = 0;
    else
        offNew = offBase + offSeek;

    if (pThis->pCurExt && !rtVfsMemContains(pThis->pCurExt, (uint64_t)offNew))
        pThis->pCurExt = NULL;
    pThis->offCurPos = offNew;
    *poffActual = offNew;
    return VINF_SUCCESS;
}

static int rtVfsMemFile_QuerySize(void *pvThis, uint64_t *pcbFile)
{
    *pcbFile = (uint64_t)((PRTVFSMEMFILE)pvThis)->ObjInfo.cbObject;
    return VINF_SUCCESS;
}

static const RTVFSFILEOPS g_rtVfsMemFileOps =
{
    { /* Stream */
        { /* Obj */
            RTVFSOBJOPS_VERSION,
            RTVFSOBJTYPE_FILE,
            "MemFile",
            rtVfsMemFile_Close,
            rtVfsMemFile_QueryInfo,
            RTVFSOBJOPS_VERSION
        },
        RTVFSIOSTREAMOPS_VERSION,
        RTVFSIOSTREAMOPS_FEAT_NO_SG,
        rtVfsMemFile_Read,
        rtVfsMemFile_Write,
        rtVfsMemFile_Flush,
        rtVfsMemFile_PollOne,
        rtVfsMemFile_Tell,
        NULL /*Skip*/,
        NULL /*ZeroFill*/,
        RTVFSIOSTREAMOPS_VERSION,
    },
    RTVFSFILEOPS_VERSION,
    0,
    { /* ObjSet */
        RTVFSOBJSETOPS_VERSION,
        -(int32_t)RT_UOFFSETOF(RTVFSFILEOPS, ObjSet),
        rtVfsMemFile_SetMode,
        rtVfsMemFile_SetTimes,
        rtVfsMemFile_SetOwner,
        RTVFSOBJSETOPS_VERSION
    },
    rtVfsMemFile_Seek,
    rtVfsMemFile_QuerySize,
    RTVFSFILEOPS_VERSION
};


/** Mode of a new memory file: regular, owner rwx, DOS normal. */
#define RTVFSMEMFILE_MODE   UINT32_C(0x008081c0)

/** Makes an empty memory file with @a fOpen and extent size @a cbExtent. */
static int rtVfsMemFile_New(uint64_t fOpen, uint32_t cbExtent, PRTVFSFILE phVfsFile, PRTVFSMEMFILE *ppThis)
{
    PRTVFSMEMFILE pThis;
    int rc = RTVfsNewFile(&g_rtVfsMemFileOps, sizeof(*pThis), (uint32_t)fOpen, NIL_RTVFS, NIL_RTVFSLOCK, phVfsFile,
                          (void **)&pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->ObjInfo.Attr.fMode         = RTVFSMEMFILE_MODE;
    pThis->ObjInfo.Attr.enmAdditional = RTFSOBJATTRADD_UNIX;
    pThis->ExtentHead.pNext = pThis->ExtentHead.pPrev = &pThis->ExtentHead;
    pThis->cbExtent = cbExtent;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

/** Extent size for contents of @a cbContents bytes opened with @a fOpen. */
static uint32_t rtVfsMemFile_ExtentSizeFor(int64_t cbContents, uint64_t fOpen)
{
    if (cbContents <= 0)
        return RTVFSMEM_EXTENT_MIN;
    if (cbContents >= (int64_t)RTVFSMEM_EXTENT_MAX)
        return RTVFSMEM_EXTENT_MAX;
    if (fOpen & RTFILE_OPEN_WRITE)
        return RTVFSMEM_EXTENT_MIN;
    return (uint32_t)cbContents;
}

/** Pumps @a hVfsIosSrc into the file's stream view with the extent size as buffer hint. */
static int rtVfsMemFile_PumpIn(RTVFSFILE hVfsFile, PRTVFSMEMFILE pThis, RTVFSIOSTREAM hVfsIosSrc)
{
    RTVFSIOSTREAM hVfsIosDst = RTVfsFileToIoStream(hVfsFile);
    int rc = RTVfsUtilPumpIoStreams(hVfsIosSrc, hVfsIosDst, pThis->cbExtent);
    RTVfsIoStrmRelease(hVfsIosDst);
    return rc;
}

/** Back to the start, with the first extent as the current one. */
static void rtVfsMemFile_Rewind(PRTVFSMEMFILE pThis)
{
    pThis->offCurPos = 0;
    pThis->pCurExt   = rtVfsMemFirst(pThis);
}


RTDECL(int) RTVfsMemFileCreate(RTVFSIOSTREAM hVfsIos, int64_t cbEstimate, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    PRTVFSMEMFILE pThis;
    RTVFSFILE     hVfsFile;
    int rc = rtVfsMemFile_New(RTFILE_OPEN_READ | RTFILE_OPEN_WRITE,
                              cbEstimate >= (int64_t)RTVFSMEM_EXTENT_MAX ? RTVFSMEM_EXTENT_MAX : RTVFSMEM_EXTENT_MIN,
                              &hVfsFile, &pThis);
    if (RT_FAILURE(rc))
        return rc;
    if (hVfsIos != NIL_RTVFSIOSTREAM)
    {
        rc = rtVfsMemFile_PumpIn(hVfsFile, pThis, hVfsIos);
        if (RT_FAILURE(rc))
        {
            RTVfsFileRelease(hVfsFile);
            return rc;
        }
    }
    *phVfsFile = hVfsFile;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsFileFromBuffer(uint32_t fFlags, void const *pvBuf, size_t cbBuf, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    PRTVFSMEMFILE pThis;
    RTVFSFILE     hVfsFile;
    int64_t const cbContents = cbBuf > (size_t)INT64_MAX ? -1 : (int64_t)cbBuf;
    int rc = rtVfsMemFile_New(fFlags | RTFILE_OPEN_WRITE, rtVfsMemFile_ExtentSizeFor(cbContents, fFlags), &hVfsFile,
                              &pThis);
    if (RT_FAILURE(rc))
        return rc;
    pThis->ObjInfo.cbObject = cbContents < 0 ? 0 : cbContents;
    rc = RTVfsFileWrite(hVfsFile, pvBuf, cbBuf, NULL);
    if (RT_FAILURE(rc))
    {
        RTVfsFileRelease(hVfsFile);
        return rc;
    }
    rtVfsMemFile_Rewind(pThis);
    *phVfsFile = hVfsFile;
    return VINF_SUCCESS;
}

RTDECL(int) RTVfsIoStrmFromBuffer(uint32_t fFlags, void const *pvBuf, size_t cbBuf, PRTVFSIOSTREAM phVfsIos) RT_NOEXCEPT
{
    RTVFSFILE hVfsFile;
    int rc = RTVfsFileFromBuffer(fFlags, pvBuf, cbBuf, &hVfsFile);
    if (RT_SUCCESS(rc))
    {
        *phVfsIos = RTVfsFileToIoStream(hVfsFile);
        RTVfsFileRelease(hVfsFile);
    }
    return rc;
}

RTDECL(int) RTVfsMemorizeIoStreamAsFile(RTVFSIOSTREAM hVfsIos, uint32_t fFlags, PRTVFSFILE phVfsFile) RT_NOEXCEPT
{
    RTFSOBJINFO ObjInfo;
    int rc = RTVfsIoStrmQueryInfo(hVfsIos, &ObjInfo, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return rc;

    PRTVFSMEMFILE pThis;
    RTVFSFILE     hVfsFile;
    rc = rtVfsMemFile_New(fFlags | RTFILE_OPEN_WRITE, rtVfsMemFile_ExtentSizeFor(ObjInfo.cbObject, fFlags), &hVfsFile,
                          &pThis);
    if (RT_FAILURE(rc))
        return rc;
    /* The source's information; the size and allocated size come from the bytes pumped in (a stream's
       reported size need not be its length: a decompressor reports its input's). */
    pThis->ObjInfo = ObjInfo;
    pThis->ObjInfo.cbObject    = 0;
    pThis->ObjInfo.cbAllocated = 0;
    rc = rtVfsMemFile_PumpIn(hVfsFile, pThis, hVfsIos);
    if (RT_FAILURE(rc))
    {
        RTVfsFileRelease(hVfsFile);
        return rc;
    }
    rtVfsMemFile_Rewind(pThis);
    *phVfsFile = hVfsFile;
    return VINF_SUCCESS;
}
