/*
 * Manifest entries computed from data: the size and digests of the bytes
 * that pass through a "manifest passthru I/O stream" (read from or written
 * to the stream it wraps) become an entry's attributes when the stream is
 * closed or earlier on request; a whole stream can be read and entered at
 * once; and manifests are read from and written to files in the standard
 * text form of manifest.cpp.
 *
 * The pass-through stream hashes the inner stream's bytes from the position
 * it had when the wrapper was made, without holes: a read that starts beyond
 * what was hashed first reads and hashes the gap.
 */
#include <nelk/manifest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/md5.h>
#include <nelk/mem.h>
#include <nelk/sha.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/vfslowlevel.h>

#include <string.h>


/** The digests being computed for an entry. */
typedef struct RTMANIFESTHASHES
{
    /** RTMANIFEST_ATTR_XXX: what is computed. */
    uint32_t        fAttrs;
    /** Bytes hashed. */
    uint64_t        cbStream;
    RTMD5CTX        Md5Ctx;
    RTSHA1CTX       Sha1Ctx;
    RTSHA256CTX     Sha256Ctx;
    RTSHA512CTX     Sha512Ctx;
    uint8_t         abMd5Digest[RTMD5_HASH_SIZE];
    uint8_t         abSha1Digest[RTSHA1_HASH_SIZE];
    uint8_t         abSha256Digest[RTSHA256_HASH_SIZE];
    uint8_t         abSha512Digest[RTSHA512_HASH_SIZE];
} RTMANIFESTHASHES;
typedef RTMANIFESTHASHES *PRTMANIFESTHASHES;

/** The instance of a pass-through stream. */
typedef struct RTMANIFESTPTIOS
{
    /** The wrapped stream (one reference). */
    RTVFSIOSTREAM       hVfsIos;
    /** The digests. */
    PRTMANIFESTHASHES   pHashes;
    /** The stream position up to which the data has been hashed. */
    uint64_t            offCurPos;
    /** Reads are hashed when set, writes when clear. */
    bool                fReadOrWrite;
    /** The entry has been added. */
    bool                fAddedEntry;
    /** The entry name (heap copy). */
    char               *pszEntry;
    /** The manifest (one reference). */
    RTMANIFEST          hManifest;
} RTMANIFESTPTIOS;
typedef RTMANIFESTPTIOS *PRTMANIFESTPTIOS;
static_assert(sizeof(RTMANIFESTPTIOS) == 48, "the pass-through instance is 48 bytes");


/*
 * Digests of an entry.
 */

/** A zeroed hash state computing the attributes of @a fAttrs; NULL when out of memory. */
static PRTMANIFESTHASHES rtManifestHashesCreate(uint32_t fAttrs)
{
    PRTMANIFESTHASHES pHashes = (PRTMANIFESTHASHES)RTMemTmpAllocZ(sizeof(*pHashes));
    if (!pHashes)
        return NULL;
    pHashes->fAttrs = fAttrs;
    if (fAttrs & RTMANIFEST_ATTR_MD5)
        RTMd5Init(&pHashes->Md5Ctx);
    if (fAttrs & RTMANIFEST_ATTR_SHA1)
        RTSha1Init(&pHashes->Sha1Ctx);
    if (fAttrs & RTMANIFEST_ATTR_SHA256)
        RTSha256Init(&pHashes->Sha256Ctx);
    if (fAttrs & RTMANIFEST_ATTR_SHA512)
        RTSha512Init(&pHashes->Sha512Ctx);
    return pHashes;
}

/** Counts and hashes @a cb bytes. */
static void rtManifestHashesUpdate(PRTMANIFESTHASHES pHashes, const void *pv, size_t cb)
{
    pHashes->cbStream += cb;
    if (pHashes->fAttrs & RTMANIFEST_ATTR_MD5)
        RTMd5Update(&pHashes->Md5Ctx, pv, cb);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA1)
        RTSha1Update(&pHashes->Sha1Ctx, pv, cb);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA256)
        RTSha256Update(&pHashes->Sha256Ctx, pv, cb);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA512)
        RTSha512Update(&pHashes->Sha512Ctx, pv, cb);
}

/** Finishes the digests. */
static void rtManifestHashesFinal(PRTMANIFESTHASHES pHashes)
{
    if (pHashes->fAttrs & RTMANIFEST_ATTR_MD5)
        RTMd5Final(pHashes->abMd5Digest, &pHashes->Md5Ctx);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA1)
        RTSha1Final(&pHashes->Sha1Ctx, pHashes->abSha1Digest);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA256)
        RTSha256Final(&pHashes->Sha256Ctx, pHashes->abSha256Digest);
    if (pHashes->fAttrs & RTMANIFEST_ATTR_SHA512)
        RTSha512Final(&pHashes->Sha512Ctx, pHashes->abSha512Digest);
}

/**
 * Gives the entry the finished attributes: "SIZE" in decimal, then the
 * digests in lower-case hexadecimal.  Every one is attempted; the first
 * failure is returned.
 */
static int rtManifestHashesSetAttrs(PRTMANIFESTHASHES pHashes, RTMANIFEST hManifest, const char *pszEntry)
{
    char szValue[136];
    int  rcRet = VINF_SUCCESS;
    int  rc;
#define RTMANIFEST_HASHES_SET(a_fAttr, a_pszName, a_ToString) \
    if (pHashes->fAttrs & (a_fAttr)) \
    { \
        rc = (a_ToString); \
        if (RT_SUCCESS(rc)) \
            rc = RTManifestEntrySetAttr(hManifest, pszEntry, a_pszName, szValue, a_fAttr); \
        if (RT_FAILURE(rc) && RT_SUCCESS(rcRet)) \
            rcRet = rc; \
    }
    RTMANIFEST_HASHES_SET(RTMANIFEST_ATTR_SIZE, "SIZE",
                          (RTStrPrintf(szValue, sizeof(szValue), "%RU64", pHashes->cbStream), VINF_SUCCESS))
    RTMANIFEST_HASHES_SET(RTMANIFEST_ATTR_MD5, "MD5", RTMd5ToString(pHashes->abMd5Digest, szValue, sizeof(szValue)))
    RTMANIFEST_HASHES_SET(RTMANIFEST_ATTR_SHA1, "SHA1",
                          RTSha1ToString(pHashes->abSha1Digest, szValue, sizeof(szValue)))
    RTMANIFEST_HASHES_SET(RTMANIFEST_ATTR_SHA256, "SHA256",
                          RTSha256ToString(pHashes->abSha256Digest, szValue, sizeof(szValue)))
    RTMANIFEST_HASHES_SET(RTMANIFEST_ATTR_SHA512, "SHA512",
                          RTSha512ToString(pHashes->abSha512Digest, szValue, sizeof(szValue)))
#undef RTMANIFEST_HASHES_SET
    return rcRet;
}


/*
 * The pass-through stream.
 */

/** Hashes the bytes of the segments that a transfer of @a cbDone bytes filled or took (all with SIZE_MAX). */
static void rtManifestPtIosHashSegs(PRTMANIFESTPTIOS pThis, PRTSGBUF pSgBuf, size_t cbDone)
{
    while (cbDone)
    {
        size_t cbSeg = 0;
        void  *pvSeg = RTSgBufGetNextSegment(pSgBuf, &cbSeg);
        if (!pvSeg)
            break;
        if (!cbSeg)
            continue; /* an empty segment; taking it moved the cursor on */
        if (cbSeg > cbDone)
            cbSeg = cbDone;
        if (!pThis->fAddedEntry)
            rtManifestHashesUpdate(pThis->pHashes, pvSeg, cbSeg);
        pThis->offCurPos += cbSeg;
        cbDone -= cbSeg;
    }
}

/** Finishes the digests and adds the entry with its attributes. */
static int rtManifestPtIosAddEntry(PRTMANIFESTPTIOS pThis)
{
    pThis->fAddedEntry = true;
    rtManifestHashesFinal(pThis->pHashes);
    return rtManifestHashesSetAttrs(pThis->pHashes, pThis->hManifest, pThis->pszEntry);
}

static DECLCALLBACK(int) rtManifestPtIos_Close(void *pvThis)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    int rc = VINF_SUCCESS;
    if (!pThis->fAddedEntry)
        rc = rtManifestPtIosAddEntry(pThis);
    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    RTMemTmpFree(pThis->pHashes);
    pThis->pHashes = NULL;
    RTStrFree(pThis->pszEntry);
    pThis->pszEntry = NULL;
    RTManifestRelease(pThis->hManifest);
    pThis->hManifest = NIL_RTMANIFEST;
    return rc;
}

static DECLCALLBACK(int) rtManifestPtIos_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    return RTVfsIoStrmQueryInfo(pThis->hVfsIos, pObjInfo, enmAddAttr);
}

static DECLCALLBACK(int) rtManifestPtIos_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    RTFOFF offRead = off;
    if (offRead < 0)
    {
        offRead = RTVfsIoStrmTell(pThis->hVfsIos);
        if (offRead < 0)
            return (int)offRead;
    }

    /* Hash the bytes between what was hashed and where the read starts, so
       that the digests have no holes. */
    while (pThis->offCurPos < (uint64_t)offRead)
    {
        uint8_t      abBuf[8192];
        uint64_t     cbGap    = (uint64_t)offRead - pThis->offCurPos;
        size_t const cbToRead = cbGap < sizeof(abBuf) ? (size_t)cbGap : sizeof(abBuf);
        size_t       cbRead   = 0;
        int rc = RTVfsIoStrmReadAt(pThis->hVfsIos, (RTFOFF)pThis->offCurPos, abBuf, cbToRead, fBlocking, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        if (cbRead > cbToRead)
            cbRead = cbToRead;
        if (!pThis->fAddedEntry)
            rtManifestHashesUpdate(pThis->pHashes, abBuf, cbRead);
        pThis->offCurPos += cbRead;
        if (rc == VINF_TRY_AGAIN)
        {
            if (pcbRead)
                *pcbRead = 0;
            return rc;
        }
        if (rc == VINF_EOF || cbRead == 0)
        {
            if (!pcbRead)
                return VERR_EOF;
            *pcbRead = 0;
            return VINF_EOF;
        }
    }

    /* The caller's read; its bytes are hashed when it starts where the hashing stands. */
    RTSGBUF SgBufStart;
    RTSgBufClone(&SgBufStart, pSgBuf);
    int rc = RTVfsIoStrmSgRead(pThis->hVfsIos, off, pSgBuf, fBlocking, pcbRead);
    if (RT_SUCCESS(rc) && pThis->offCurPos == (uint64_t)offRead)
        rtManifestPtIosHashSegs(pThis, &SgBufStart, pcbRead ? *pcbRead : SIZE_MAX);
    return rc;
}

static DECLCALLBACK(int) rtManifestPtIos_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking,
                                               size_t *pcbWritten)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    if (off != -1 && (uint64_t)off != pThis->offCurPos)
        return VERR_WRONG_ORDER;

    RTSGBUF SgBufStart;
    RTSgBufClone(&SgBufStart, pSgBuf);
    int rc = RTVfsIoStrmSgWrite(pThis->hVfsIos, -1, pSgBuf, fBlocking, pcbWritten);
    if (RT_SUCCESS(rc))
        rtManifestPtIosHashSegs(pThis, &SgBufStart, pcbWritten ? *pcbWritten : SIZE_MAX);
    return rc;
}

static DECLCALLBACK(int) rtManifestPtIos_Flush(void *pvThis)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    return RTVfsIoStrmFlush(pThis->hVfsIos);
}

static DECLCALLBACK(int) rtManifestPtIos_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr,
                                                 uint32_t *pfRetEvents)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    return RTVfsIoStrmPoll(pThis->hVfsIos, fEvents, cMillies, fIntr, pfRetEvents);
}

static DECLCALLBACK(int) rtManifestPtIos_Tell(void *pvThis, PRTFOFF poffActual)
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)pvThis;
    RTFOFF off = RTVfsIoStrmTell(pThis->hVfsIos);
    if (off < 0)
        return (int)off;
    *poffActual = off;
    return VINF_SUCCESS;
}

/** The pass-through stream's operations. */
static const RTVFSIOSTREAMOPS g_rtManifestPassthruIosOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "manifest passthru I/O stream",
        rtManifestPtIos_Close,
        rtManifestPtIos_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    0 /*fFeatures*/,
    rtManifestPtIos_Read,
    rtManifestPtIos_Write,
    rtManifestPtIos_Flush,
    rtManifestPtIos_PollOne,
    rtManifestPtIos_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};

RTDECL(int) RTManifestEntryAddPassthruIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry,
                                               uint32_t fAttrs, bool fReadOrWrite, PRTVFSIOSTREAM phVfsIosPassthru) RT_NOEXCEPT
{
    if (fAttrs > RTMANIFEST_ATTR_ALL)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszEntry) || !RT_VALID_PTR(phVfsIosPassthru))
        return VERR_INVALID_POINTER;

    RTFOFF const offStart = RTVfsIoStrmTell(hVfsIos);
    if (offStart < 0)
        return (int)offStart;

    if (RTManifestRetain(hManifest) == UINT32_MAX)
        return VERR_INVALID_HANDLE;
    if (RTVfsIoStrmRetain(hVfsIos) == UINT32_MAX)
    {
        RTManifestRelease(hManifest);
        return VERR_INVALID_HANDLE;
    }

    RTVFSIOSTREAM    hVfsIosPt;
    PRTMANIFESTPTIOS pThis;
    int rc = RTVfsNewIoStream(&g_rtManifestPassthruIosOps, sizeof(*pThis),
                              fReadOrWrite ? RTFILE_OPEN_READ : RTFILE_OPEN_WRITE, NIL_RTVFS, NIL_RTVFSLOCK,
                              &hVfsIosPt, (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIos);
        RTManifestRelease(hManifest);
        return rc;
    }

    pThis->hVfsIos      = hVfsIos;
    pThis->pHashes      = rtManifestHashesCreate(fAttrs);
    pThis->offCurPos    = (uint64_t)offStart;
    pThis->fReadOrWrite = fReadOrWrite;
    pThis->fAddedEntry  = false;
    pThis->hManifest    = hManifest;
    pThis->pszEntry     = RTStrDup(pszEntry);
    if (!pThis->pHashes || !pThis->pszEntry)
    {
        /* The close must not add an entry of a stream that never was. */
        pThis->fAddedEntry = true;
        RTVfsIoStrmRelease(hVfsIosPt);
        return VERR_NO_TMP_MEMORY;
    }
    *phVfsIosPassthru = hVfsIosPt;
    return VINF_SUCCESS;
}

RTDECL(int) RTManifestPtIosAddEntryNow(RTVFSIOSTREAM hVfsPtIos) RT_NOEXCEPT
{
    PRTMANIFESTPTIOS pThis = (PRTMANIFESTPTIOS)RTVfsIoStreamToPrivate(hVfsPtIos, &g_rtManifestPassthruIosOps);
    if (!pThis)
        return VERR_INVALID_HANDLE;
    if (pThis->fAddedEntry)
        return VERR_WRONG_ORDER;
    return rtManifestPtIosAddEntry(pThis);
}

RTDECL(bool) RTManifestPtIosIsInstanceOf(RTVFSIOSTREAM hVfsPtIos) RT_NOEXCEPT
{
    if (hVfsPtIos == NIL_RTVFSIOSTREAM)
        return false;
    return RTVfsIoStreamToPrivate(hVfsPtIos, &g_rtManifestPassthruIosOps) != NULL;
}


/*
 * Whole streams and files.
 */

RTDECL(int) RTManifestEntryAddIoStream(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, const char *pszEntry,
                                       uint32_t fAttrs) RT_NOEXCEPT
{
    if (fAttrs > RTMANIFEST_ATTR_ALL)
        return VERR_INVALID_PARAMETER;
    PRTMANIFESTHASHES pHashes = rtManifestHashesCreate(fAttrs);
    if (!pHashes)
        return VERR_NO_TMP_MEMORY;

    size_t cbBuf = 1024 * 1024;
    void  *pvBuf = RTMemTmpAlloc(cbBuf);
    if (!pvBuf)
    {
        cbBuf = 4096;
        pvBuf = RTMemTmpAlloc(cbBuf);
        if (!pvBuf)
        {
            RTMemTmpFree(pHashes);
            return VERR_NO_TMP_MEMORY;
        }
    }

    int rc;
    for (;;)
    {
        size_t cbRead = 0;
        rc = RTVfsIoStrmRead(hVfsIos, pvBuf, cbBuf, true /*fBlocking*/, &cbRead);
        if (RT_FAILURE(rc) || (rc == VINF_EOF && cbRead == 0))
            break;
        rtManifestHashesUpdate(pHashes, pvBuf, cbRead);
    }
    RTMemTmpFree(pvBuf);

    if (RT_SUCCESS(rc))
    {
        rtManifestHashesFinal(pHashes);
        rc = RTManifestEntryAdd(hManifest, pszEntry);
        if (RT_SUCCESS(rc))
            rc = rtManifestHashesSetAttrs(pHashes, hManifest, pszEntry);
    }
    RTMemTmpFree(pHashes);
    return rc;
}

/**
 * Opens a file with @a fOpen, wraps it as an I/O stream (leaving the file
 * open) and hands the stream to the reader or writer @a pfnWorker.
 */
static int rtManifestFileWorker(RTMANIFEST hManifest, const char *pszFilename, uint64_t fOpen,
                                int (*pfnWorker)(RTMANIFEST, RTVFSIOSTREAM) RT_NOEXCEPT)
{
    RTFILE hFile;
    int rc = RTFileOpen(&hFile, pszFilename, fOpen);
    if (RT_FAILURE(rc))
        return rc;
    RTVFSIOSTREAM hVfsIos;
    rc = RTVfsIoStrmFromRTFile(hFile, fOpen, true /*fLeaveOpen*/, &hVfsIos);
    if (RT_SUCCESS(rc))
    {
        rc = pfnWorker(hManifest, hVfsIos);
        RTVfsIoStrmRelease(hVfsIos);
    }
    RTFileClose(hFile);
    return rc;
}

RTDECL(int) RTManifestReadStandardFromFile(RTMANIFEST hManifest, const char *pszFilename) RT_NOEXCEPT
{
    return rtManifestFileWorker(hManifest, pszFilename, RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_EXISTING,
                                RTManifestReadStandard);
}

RTDECL(int) RTManifestWriteStandardToFile(RTMANIFEST hManifest, const char *pszFilename) RT_NOEXCEPT
{
    return rtManifestFileWorker(hManifest, pszFilename,
                                RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_CREATE_REPLACE,
                                RTManifestWriteStandard);
}
