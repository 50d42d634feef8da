/*
 * gzip streams: the "gzip" VFS I/O stream in two directions over another
 * I/O stream.  The decompressor reads gzip (or, when asked, zlib) data from
 * its input and delivers the inflated bytes; the compressor deflates what is
 * written to it and writes gzip data to its output, whose trailer follows
 * when the stream is closed.
 *
 * Each stream carries one 64 KiB buffer: compressed input not yet inflated,
 * or compressed output not yet written.  The compressor writes its buffer
 * out only when less than 4 KiB of room remain, so its output reaches the
 * wrapped stream in blocks of nearly 64 KiB.  Every zlib failure sets a
 * fatal flag; a compressor with it set does not try to finish its output.
 */
#include <nelk/zip.h>
#include "zip-internal.h"
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include <string.h>
#include <zlib.h>

/** Size of the stream's compressed-data buffer. */
#define RTZIPGZIP_BUF_SIZE      65536
/** The compressor writes its buffer out when less room than this is left. */
#define RTZIPGZIP_MIN_ROOM      4096

/** The instance of a gzip stream. */
typedef struct RTZIPGZIPSTREAM
{
    /** Input of the decompressor or output of the compressor; one reference. */
    RTVFSIOSTREAM   hVfsIos;
    bool            fDecompress;
    /** Set by every zlib failure. */
    bool            fFatalError;
    /** The decompressor saw the end of the compressed data. */
    bool            fEndOfStream;
    /** Uncompressed bytes delivered or accepted. */
    uint64_t        offStream;
    z_stream        Zlib;
    uint8_t         abBuffer[RTZIPGZIP_BUF_SIZE];
    RTSGSEG         SgSeg;
    RTSGBUF         SgBuf;
} RTZIPGZIPSTREAM;
typedef RTZIPGZIPSTREAM *PRTZIPGZIPSTREAM;


/** Converts a zlib result to a status; failures set the fatal flag. */
static int rtZipGzipConvertErr(PRTZIPGZIPSTREAM pThis, int zrc)
{
    if (zrc == Z_OK || zrc == Z_BUF_ERROR || zrc == Z_STREAM_END)
        return VINF_SUCCESS;
    pThis->fFatalError = true;
    return rtZipZlibFailureToStatus(zrc, pThis->fDecompress);
}

/** Points the one-segment buffer at @a cb bytes of the stream buffer from @a off on. */
static void rtZipGzipSetupSg(PRTZIPGZIPSTREAM pThis, size_t off, size_t cb)
{
    pThis->SgSeg.pvSeg = &pThis->abBuffer[off];
    pThis->SgSeg.cbSeg = cb;
    RTSgBufInit(&pThis->SgBuf, &pThis->SgSeg, 1);
}


/**
 * Writes the compressor's pending output to the wrapped stream once.  A
 * partial write keeps the rest at the buffer's start.
 */
static int rtZipGzipWriteOutputBuffer(PRTZIPGZIPSTREAM pThis, bool fBlocking)
{
    size_t const cbPending = RTZIPGZIP_BUF_SIZE - pThis->Zlib.avail_out;
    if (cbPending == 0)
        return VINF_SUCCESS;

    size_t cbWritten;
    int rc;
    do
    {
        rtZipGzipSetupSg(pThis, 0, cbPending);
        cbWritten = 0;
        rc = RTVfsIoStrmSgWrite(pThis->hVfsIos, -1, &pThis->SgBuf, fBlocking, &cbWritten);
    } while (rc == VERR_INTERRUPTED);

    if (RT_FAILURE(rc) || rc == VINF_TRY_AGAIN)
        return cbWritten ? VERR_INTERNAL_ERROR_3 : rc;
    if (rc != VINF_SUCCESS && cbWritten == 0)
        return rc;
    if (cbWritten < 1 || cbWritten > cbPending)
        return VERR_INTERNAL_ERROR_4;

    if (cbWritten == cbPending)
    {
        pThis->Zlib.next_out  = pThis->abBuffer;
        pThis->Zlib.avail_out = RTZIPGZIP_BUF_SIZE;
    }
    else
    {
        size_t const cbRest = cbPending - cbWritten;
        memmove(pThis->abBuffer, &pThis->abBuffer[cbWritten], cbRest);
        pThis->Zlib.next_out   = &pThis->abBuffer[cbRest];
        pThis->Zlib.avail_out += (uInt)cbWritten;
    }
    return VINF_SUCCESS;
}

/** Writes the pending output out, blocking, until the buffer is empty. */
static int rtZipGzipWriteOutputAll(PRTZIPGZIPSTREAM pThis)
{
    while (pThis->Zlib.avail_out < RTZIPGZIP_BUF_SIZE)
    {
        int rc = rtZipGzipWriteOutputBuffer(pThis, true /*fBlocking*/);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}


static int rtZipGzip_Close(void *pvThis)
{
    PRTZIPGZIPSTREAM pThis = (PRTZIPGZIPSTREAM)pvThis;
    int rc = VINF_SUCCESS;
    if (pThis->fDecompress)
        rc = rtZipGzipConvertErr(pThis, inflateEnd(&pThis->Zlib));
    else
    {
        if (!pThis->fFatalError)
        {
            for (;;)
            {
                rc = rtZipGzipWriteOutputAll(pThis);
                if (RT_FAILURE(rc))
                    break;
                int zrc = deflate(&pThis->Zlib, Z_FINISH);
                if (zrc == Z_OK)
                    continue;
                if (zrc == Z_STREAM_END)
                    rc = rtZipGzipWriteOutputAll(pThis);
                else
                {
                    rtZipGzipWriteOutputBuffer(pThis, true /*fBlocking*/);
                    rc = rtZipGzipConvertErr(pThis, zrc);
                }
                break;
            }
        }
        int rc2 = rtZipGzipConvertErr(pThis, deflateEnd(&pThis->Zlib));
        if (RT_SUCCESS(rc))
            rc = rc2;
    }

    RTVfsIoStrmRelease(pThis->hVfsIos);
    pThis->hVfsIos = NIL_RTVFSIOSTREAM;
    return rc;
}

static int rtZipGzip_QueryInfo(void *pvThis, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAddAttr)
{
    return RTVfsIoStrmQueryInfo(((PRTZIPGZIPSTREAM)pvThis)->hVfsIos, pObjInfo, enmAddAttr);
}

static int rtZipGzip_Read(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead)
{
    PRTZIPGZIPSTREAM pThis = (PRTZIPGZIPSTREAM)pvThis;
    if (!pThis->fDecompress)
        return VERR_ACCESS_DENIED;
    if (off != -1 && (uint64_t)off != pThis->offStream)
        return VERR_INVALID_PARAMETER;
    if (pcbRead)
        *pcbRead = 0;
    if (pThis->fEndOfStream)
        return pcbRead ? VINF_EOF : VERR_EOF;

    RTSGSEG const Seg = { pSgBuf->pvSegCur, pSgBuf->cbSegLeft };
    if (Seg.cbSeg >= UINT64_C(0x100000000))
        return VERR_OUT_OF_RANGE;
    pThis->Zlib.next_out  = (Bytef *)Seg.pvSeg;
    pThis->Zlib.avail_out = (uInt)Seg.cbSeg;

    int rc = VINF_SUCCESS;
    for (;;)
    {
        if (pThis->Zlib.avail_out == 0 && pThis->Zlib.avail_in > 0)
            break;

        if (pThis->Zlib.avail_in == 0)
        {
            size_t cbReadIn;
            do
            {
                rtZipGzipSetupSg(pThis, 0, RTZIPGZIP_BUF_SIZE);
                cbReadIn = 0;
                rc = RTVfsIoStrmSgRead(pThis->hVfsIos, -1, &pThis->SgBuf, fBlocking, &cbReadIn);
            } while (rc == VERR_INTERRUPTED);
            if (RT_FAILURE(rc) || rc == VINF_TRY_AGAIN || cbReadIn == 0)
            {
                /* The input ended before the end of the compressed data: the stream is cut short, which
                   must not pass for a clean end of the data (the trailer with its CRC was never seen). */
                if (rc == VINF_EOF && cbReadIn == 0)
                {
                    pThis->fFatalError = true;
                    rc = VERR_ZIP_CORRUPTED;
                }
                break;
            }
            if (cbReadIn > RTZIPGZIP_BUF_SIZE)
            {
                rc = VERR_INTERNAL_ERROR_4;
                break;
            }
            pThis->Zlib.next_in  = pThis->abBuffer;
            pThis->Zlib.avail_in = (uInt)cbReadIn;
        }

        int zrc = inflate(&pThis->Zlib, Z_NO_FLUSH);
        if (zrc == Z_OK || zrc == Z_BUF_ERROR)
        {
            rc = VINF_SUCCESS;
            continue;
        }
        if (zrc == Z_STREAM_END)
        {
            pThis->fEndOfStream = true;
            rc = pThis->Zlib.avail_out == 0 ? VINF_SUCCESS : pcbRead ? VINF_EOF : VERR_EOF;
        }
        else
            rc = rtZipGzipConvertErr(pThis, zrc);
        break;
    }

    size_t const cbProduced = Seg.cbSeg - pThis->Zlib.avail_out;
    pThis->offStream += cbProduced;
    if (pcbRead)
        *pcbRead = cbProduced;
    else if (RT_SUCCESS(rc) && cbProduced < Seg.cbSeg)
        rc = VERR_EOF;      /* the whole request was asked for and the input ended short of it */
    return rc;
}

static int rtZipGzip_Write(void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbWritten)
{
    PRTZIPGZIPSTREAM pThis = (PRTZIPGZIPSTREAM)pvThis;
    if (pThis->fDecompress)
        return VERR_ACCESS_DENIED;
    if (off != -1 && (uint64_t)off != pThis->offStream)
        return VERR_INVALID_PARAMETER;

    uint8_t const *pbSrc  = (uint8_t const *)pSgBuf->pvSegCur;
    size_t         cbLeft = pSgBuf->cbSegLeft;
    size_t         cbDone = 0;
    int            rc     = VINF_SUCCESS;
    while (cbLeft > 0 && rc == VINF_SUCCESS)
    {
        uInt const cbChunk = cbLeft < UINT32_MAX ? (uInt)cbLeft : (uInt)INT32_MAX;
        pThis->Zlib.next_in  = (Bytef *)pbSrc;
        pThis->Zlib.avail_in = cbChunk;
        while (pThis->Zlib.avail_in > 0)
        {
            if (pThis->Zlib.avail_out < RTZIPGZIP_MIN_ROOM)
            {
                rc = rtZipGzipWriteOutputBuffer(pThis, fBlocking);
                if (rc != VINF_SUCCESS)
                    break;
            }
            int zrc = deflate(&pThis->Zlib, Z_NO_FLUSH);
            if (zrc != Z_OK)
            {
                rc = rtZipGzipConvertErr(pThis, zrc);
                if (rc == VINF_SUCCESS)
                    rc = VERR_ZIP_ERROR;    /* no progress: never loop on it */
                break;
            }
        }
        size_t const cbConsumed = cbChunk - pThis->Zlib.avail_in;
        pbSrc  += cbConsumed;
        cbLeft -= cbConsumed;
        cbDone += cbConsumed;
    }
    pThis->Zlib.avail_in = 0;

    pThis->offStream += cbDone;
    if (pcbWritten)
        *pcbWritten = cbDone;
    return rc;
}

static int rtZipGzip_Flush(void *pvThis)
{
    PRTZIPGZIPSTREAM pThis = (PRTZIPGZIPSTREAM)pvThis;
    if (!pThis->fDecompress)
    {
        int zrc;
        for (;;)
        {
            int rc = rtZipGzipWriteOutputAll(pThis);
            if (RT_FAILURE(rc))
                return rc;
            zrc = deflate(&pThis->Zlib, Z_SYNC_FLUSH);
            if (zrc != Z_OK || pThis->Zlib.avail_out >= 64)
                break;
        }
        if (zrc != Z_OK && zrc != Z_STREAM_END)
        {
            rtZipGzipWriteOutputBuffer(pThis, true /*fBlocking*/);
            int rc = rtZipGzipConvertErr(pThis, zrc);
            if (RT_FAILURE(rc))
                return rc;
        }
        else
        {
            /* The sync point must reach the wrapped stream, not stay in our buffer. */
            int rc = rtZipGzipWriteOutputAll(pThis);
            if (RT_FAILURE(rc))
                return rc;
        }
    }
    return RTVfsIoStrmFlush(pThis->hVfsIos);
}

static int rtZipGzip_PollOne(void *pvThis, uint32_t fEvents, RTMSINTERVAL cMillies, bool fIntr, uint32_t *pfRetEvents)
{
    PRTZIPGZIPSTREAM pThis = (PRTZIPGZIPSTREAM)pvThis;
    uint32_t fReady = pThis->fFatalError ? RTPOLL_EVT_ERROR : 0;
    if (pThis->fDecompress)
    {
        fEvents &= ~RTPOLL_EVT_WRITE;
        if (pThis->Zlib.avail_in > 0)
            fReady = RTPOLL_EVT_READ;
    }
    else
    {
        fEvents &= ~RTPOLL_EVT_READ;
        if (pThis->Zlib.avail_out > 0)
            fReady = RTPOLL_EVT_WRITE;
    }
    if (fEvents & fReady)
    {
        *pfRetEvents = fEvents & fReady;
        return VINF_SUCCESS;
    }
    return RTVfsIoStrmPoll(pThis->hVfsIos, fEvents, cMillies, fIntr, pfRetEvents);
}

static int rtZipGzip_Tell(void *pvThis, PRTFOFF poffActual)
{
    *poffActual = (RTFOFF)((PRTZIPGZIPSTREAM)pvThis)->offStream;
    return VINF_SUCCESS;
}

static const RTVFSIOSTREAMOPS g_rtZipGzipOps =
{
    { /* Obj */
        RTVFSOBJOPS_VERSION,
        RTVFSOBJTYPE_IO_STREAM,
        "gzip",
        rtZipGzip_Close,
        rtZipGzip_QueryInfo,
        RTVFSOBJOPS_VERSION
    },
    RTVFSIOSTREAMOPS_VERSION,
    RTVFSIOSTREAMOPS_FEAT_NO_SG,
    rtZipGzip_Read,
    rtZipGzip_Write,
    rtZipGzip_Flush,
    rtZipGzip_PollOne,
    rtZipGzip_Tell,
    NULL /*Skip*/,
    NULL /*ZeroFill*/,
    RTVFSIOSTREAMOPS_VERSION,
};


/** Makes the stream over @a hVfsIos (retained here) with @a fOpen; the reference goes with the stream. */
static int rtZipGzipNew(RTVFSIOSTREAM hVfsIos, uint32_t fOpen, bool fDecompress, PRTVFSIOSTREAM phVfsIosNew,
                        PRTZIPGZIPSTREAM *ppThis)
{
    if (RTVfsIoStrmRetain(hVfsIos) == UINT32_MAX)
        return VERR_INVALID_HANDLE;
    PRTZIPGZIPSTREAM pThis;
    int rc = RTVfsNewIoStream(&g_rtZipGzipOps, sizeof(*pThis), fOpen, NIL_RTVFS, NIL_RTVFSLOCK, phVfsIosNew,
                              (void **)&pThis);
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIos);
        return rc;
    }
    pThis->hVfsIos     = hVfsIos;
    pThis->fDecompress = fDecompress;
    pThis->Zlib.opaque = pThis;
    *ppThis = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTZipGzipDecompressIoStream(RTVFSIOSTREAM hVfsIosIn, uint32_t fFlags, PRTVFSIOSTREAM phVfsIosOut) RT_NOEXCEPT
{
    if (fFlags & ~RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(hVfsIosIn))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVfsIosOut))
        return VERR_INVALID_POINTER;

    RTVFSIOSTREAM    hVfsIos;
    PRTZIPGZIPSTREAM pThis;
    int rc = rtZipGzipNew(hVfsIosIn, RTFILE_OPEN_READ, true /*fDecompress*/, &hVfsIos, &pThis);
    if (RT_FAILURE(rc))
        return rc;

    /* 32 + 15: zlib and gzip headers recognised, 32 KiB window. */
    rc = rtZipGzipConvertErr(pThis, inflateInit2(&pThis->Zlib, 32 + 15));
    if (RT_SUCCESS(rc))
        rc = RTVfsIoStrmRead(hVfsIosIn, pThis->abBuffer, 10, true /*fBlocking*/, NULL);
    if (RT_SUCCESS(rc))
    {
        uint8_t const *pb = pThis->abBuffer;
        if (pb[0] == 0x1f && pb[1] == 0x8b && pb[3] < 0x20)
        {
            if (pb[2] != Z_DEFLATED)
                rc = VERR_ZIP_UNSUPPORTED_METHOD;
        }
        else if (   !(fFlags & RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR)
                 || ((unsigned)pb[0] * 256 + pb[1]) % 31 != 0
                 || (pb[0] & 0xf) != Z_DEFLATED)
            rc = VERR_ZIP_BAD_HEADER;
    }
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIos);
        return rc;
    }
    pThis->Zlib.next_in  = pThis->abBuffer;
    pThis->Zlib.avail_in = 10;
    *phVfsIosOut = hVfsIos;
    return VINF_SUCCESS;
}

RTDECL(int) RTZipGzipCompressIoStream(RTVFSIOSTREAM hVfsIosDst, uint32_t fFlags, uint8_t uLevel,
                                      PRTVFSIOSTREAM phVfsIosZip) RT_NOEXCEPT
{
    if (fFlags != 0 || uLevel < 1 || uLevel > 9)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(hVfsIosDst))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(phVfsIosZip))
        return VERR_INVALID_POINTER;

    RTVFSIOSTREAM    hVfsIos;
    PRTZIPGZIPSTREAM pThis;
    int rc = rtZipGzipNew(hVfsIosDst, RTFILE_OPEN_WRITE, false /*fDecompress*/, &hVfsIos, &pThis);
    if (RT_FAILURE(rc))
        return rc;

    pThis->Zlib.next_out  = pThis->abBuffer;
    pThis->Zlib.avail_out = RTZIPGZIP_BUF_SIZE;
    /* 16 + 15: gzip wrapper, 32 KiB window. */
    rc = rtZipGzipConvertErr(pThis, deflateInit2(&pThis->Zlib, uLevel, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY));
    if (RT_FAILURE(rc))
    {
        RTVfsIoStrmRelease(hVfsIos);
        return rc;
    }
    *phVfsIosZip = hVfsIos;
    return VINF_SUCCESS;
}
