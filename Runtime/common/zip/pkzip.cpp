/*
 * One member of a zip archive held in memory, extracted into a heap block:
 * a small read-only I/O stream ("MemFsStream::IoStream") over the caller's
 * bytes feeds the PKZIP FS stream (pkzipvfs.cpp), whose members are walked
 * until the asked name turns up.
 */
#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/mem.h>
#include <nelk/string.h>

#include <string.h>

/** Open flags of the memory stream: read, deny write, open existing. */
#define RTPKZIP_MEMIOS_OPEN     UINT32_C(0x721)
/** Most bytes deflate can make of one compressed byte. */
#define RTPKZIP_MAX_INFLATE_RATIO   UINT64_C(1032)

/** Instance of the memory stream. */
typedef struct RTPKZIPMEMIOS
{
    size_t          cbMem;
    uint8_t const  *pbMem;
    /** Current position. */
    size_t          off;
} RTPKZIPMEMIOS;
typedef RTPKZIPMEMIOS *PRTPKZIPMEMIOS;


static int rtPkzipMemIos_Close(void *pvThis)
{
    (void)pvThis;
    return VINF_SUCCESS;
}

static int rtPkzipMemIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    if (enmAddAttr != RTFSOBJATTRADD_NOTHING && enmAddAttr != RTFSOBJATTRADD_UNIX)
        return VERR_NOT_SUPPORTED;
    memset(pObjInfo, 0, sizeof(*pObjInfo));
    pObjInfo->cbObject = (int64_t)((PRTPKZIPMEMIOS)pvThis)->cbMem;
    return VINF_SUCCESS;
}

static int rtPkzipMemIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTPKZIPMEMIOS pThis = (PRTPKZIPMEMIOS)pvThis;
    (void)fBlocking;
    if (off == -1)
        off = (RTFOFF)pThis->off;
    if (off < 0)
        return VERR_INVALID_PARAMETER;
    if ((uint64_t)off >= pThis->cbMem)
    {
        if (!pcbRead)
            return VERR_EOF;
        *pcbRead = 0;
        return VINF_EOF;
    }

    size_t cbToRead = pSgBuf->cbSegLeft;
    size_t const cbLeft = pThis->cbMem - (size_t)off;
    if (cbToRead > cbLeft)
    {
        if (!pcbRead)
            return VERR_EOF;
        cbToRead = cbLeft;
    }
    memcpy(pSgBuf->pvSegCur, &pThis->pbMem[off], cbToRead);
    pThis->off = (size_t)off + cbToRead;
    if (pcbRead)
        *pcbRead = cbToRead;
    return VINF_SUCCESS;
}

static int rtPkzipMemIos_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    (void)pvThis; (void)off; (void)pSgBuf; (void)fBlocking; (void)pcbWritten;
    return VERR_NOT_IMPLEMENTED;
}

static int rtPkzipMemIos_Flush(void *pvThis)
{
    (void)pvThis;
    return VERR_NOT_IMPLEMENTED;
}

static int rtPkzipMemIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    (void)pvThis; (void)fEvents; (void)cMillies; (void)fIntr; (void)pfRetEvents;
    return VERR_NOT_IMPLEMENTED;
}

static int rtPkzipMemIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = (RTFOFF)((PRTPKZIPMEMIOS)pvThis)->off;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtPkzipMemIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "MemFsStream::IoStream",
        rtPkzipMemIos_Close,
        rtPkzipMemIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    RTVFSIOSTREAMOPS_FEAT_NO_SG,
    rtPkzipMemIos_Read,
    rtPkzipMemIos_Write,
    rtPkzipMemIos_Flush,
    rtPkzipMemIos_PollOne,
    rtPkzipMemIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/** Reads the whole member @a hObj into a new heap block. */
static int rtPkzipMemReadMember(RTVFSOBJ hObj, size_t cbSrc, void **ppvDst, size_t *pcbDst)
{
    RTFSOBJINFO Info;
    int rc = RTVfsObjQueryInfo(hObj, &Info, RTFSOBJATTRADD_UNIX);
    if (RT_FAILURE(rc))
        return rc;
    if (Info.cbObject < 0 || (uint64_t)Info.cbObject > SIZE_MAX - 1)
        return VERR_NO_MEMORY;
    /* The buffer is allocated from the size the archive declares, before anything is read.  No
       member can be larger than its archive's bytes can make: stored data one byte per byte,
       deflated data at most RTPKZIP_MAX_INFLATE_RATIO (258-byte matches in two bits each).  A
       larger size means the data ends early, which the read would report the same way. */
    if ((uint64_t)Info.cbObject / RTPKZIP_MAX_INFLATE_RATIO > cbSrc)
        return VERR_NO_DATA;
    size_t const cbMember = (size_t)Info.cbObject;
    /* One byte more so that an empty member still gets a block of its own. */
    void *pvDst = RTMemAllocTag(cbMember + 1, RTMEM_TAG);
    if (!pvDst)
        return VERR_NO_MEMORY;

    RTVFSIOSTREAM hIos = RTVfsObjToIoStream(hObj);
    if (hIos == NIL_RTVFSIOSTREAM)
        rc = VERR_NOT_SUPPORTED;    /* a directory has no bytes */
    else
    {
        rc = cbMember ? RTVfsIoStrmRead(hIos, pvDst, cbMember, true /*fBlocking*/, NULL) : VINF_SUCCESS;
        RTVfsIoStrmRelease(hIos);
    }
    if (RT_FAILURE(rc))
    {
        RTMemFree(pvDst);
        return rc;
    }
    *ppvDst = pvDst;
    *pcbDst = cbMember;
    return rc;
}

RTDECL(int) RTZipPkzipMemDecompress(void **ppvDst, size_t *pcbDst, const void *pvSrc, size_t cbSrc,
                                    const char *pszObject) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvDst) || !RT_VALID_PTR(pcbDst) || !RT_VALID_PTR(pszObject) || (cbSrc && !RT_VALID_PTR(pvSrc)))
        return VERR_INVALID_POINTER;

    RTVFSIOSTREAM  hIosMem;
    PRTPKZIPMEMIOS pMem;
    int rc = RTVfsNewIoStream(&g_rtPkzipMemIosOps, sizeof(*pMem), RTPKZIP_MEMIOS_OPEN, NIL_RTVFS, NIL_RTVFSLOCK,
                              &hIosMem, (void **)&pMem);
    if (RT_FAILURE(rc))
        return rc;
    pMem->cbMem = cbSrc;
    pMem->pbMem = (uint8_t const *)pvSrc;
    pMem->off   = 0;

    RTVFSFSSTREAM hFss;
    rc = RTZipPkzipFsStreamFromIoStream(hIosMem, 0 /*fFlags*/, &hFss);
    RTVfsIoStrmRelease(hIosMem);
    if (RT_FAILURE(rc))
        return rc;

    for (;;)
    {
        char    *pszName = NULL;
        RTVFSOBJ hObj    = NIL_RTVFSOBJ;
        rc = RTVfsFsStrmNext(hFss, &pszName, NULL, &hObj);
        if (RT_FAILURE(rc))
            break;
        bool const fMatch = strcmp(pszName, pszObject) == 0;
        if (fMatch)
            rc = rtPkzipMemReadMember(hObj, cbSrc, ppvDst, pcbDst);
        RTVfsObjRelease(hObj);
        RTStrFree(pszName);
        if (fMatch)
            break;
    }
    RTVfsFsStrmRelease(hFss);
    return rc;
}
