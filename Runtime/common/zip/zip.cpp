/*
 * Typed compression streams and blocks.  A compressed stream starts with
 * one byte naming the codec; the codec's data follows: unchanged bytes
 * (store), one zlib stream, one raw deflate stream, or LZF blocks, each a
 * 10-byte little-endian header (magic 0x565A, compressed length, reserved,
 * uncompressed length) and liblzf data for at most 32 KiB of input.
 *
 * The compressor hands its output to the caller's callback in blocks of its
 * 128 KiB buffer; the decompressor pulls input through the caller's
 * callback into a buffer of the same size.  Each instance is one allocation
 * holding all its buffers.  The block functions work on one memory buffer
 * without the type byte.
 */
#include <nelk/zip.h>
#include "zip-internal.h"
#include <nelk/err.h>
#include <nelk/mem.h>

#include <errno.h>
#include <string.h>
#include <lzf.h>
#include <zlib.h>

/** Size of the instance buffers. */
#define RTZIP_BUF_SIZE              (128 * 1024)
/** LZF block limits. */
#define RTZIPLZF_HDR_SIZE           10
// Stored low byte first, so a block starts with the bytes 0x5A 0x56.
#define RTZIPLZF_MAGIC              UINT16_C(0x565a)
// 16384 - 10 = 16374 bytes, so a header and its data together take at most 16 KiB, which is
// exactly RTZIPLZF_MIN_ROOM.
#define RTZIPLZF_MAX_DATA_SIZE      (16384 - RTZIPLZF_HDR_SIZE)
// 32768 still fits the header's 16-bit length field. The gathering and spill buffers have this
// size too, so either one can hold a whole block's plain data.
#define RTZIPLZF_MAX_UNCOMPRESSED   (32 * 1024)
/** The LZF compressor writes its buffer out when less room than this is left. */
#define RTZIPLZF_MIN_ROOM           (16 * 1024)
/** Chunks up to this size are gathered before LZF compression. */
#define RTZIPLZF_SMALL_CHUNK        128


/** The compressor. */
typedef struct RTZIPCOMP
{
    /** Output buffer; at the start of the stream its first byte is the codec number. */
    uint8_t         abBuffer[RTZIP_BUF_SIZE];
    // Receives the finished bytes; a failure status from it is passed back through the compress or
    // finish call that triggered it.
    PFNRTZIPOUT     pfnOut;
    void           *pvUser;
    // The three codec functions are set together in RTZipCompCreate and must match the union
    // member in use, as each one reads its own member without checking enmType.
    int           (*pfnCompress)(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf);
    int           (*pfnFinish)(PRTZIPCOMP pZip);
    int           (*pfnDestroy)(PRTZIPCOMP pZip);
    RTZIPTYPE       enmType;
    union
    {
        // Next free byte in abBuffer. It may stand one past the end, since a full buffer is
        // written out when the next byte arrives.
        struct
        {
            uint8_t    *pb;
        } Store;
        // next_out and avail_out describe the free rest of abBuffer. zlib's own state points back
        // at this structure, so the instance must not be moved or copied.
        z_stream        Zlib;
        struct
        {
            // Where the next block header goes in abBuffer; everything before it waits to be
            // handed to the callback.
            uint8_t    *pbOutput;
            // Next free byte in abInput; the distance from the start of abInput is the amount
            // gathered so far.
            uint8_t    *pbInput;
            // Kept in step with pbInput: the gathered bytes and this count add up to the size of
            // abInput.
            size_t      cbInputFree;
            /** The last block had to be halved: the next starts in a fresh buffer. */
            bool        fFreshBuffer;
            uint8_t     abInput[RTZIPLZF_MAX_UNCOMPRESSED];
        } LZF;
    } u;
} RTZIPCOMP;

/** The decompressor. */
typedef struct RTZIPDECOMP
{
    /** Input buffer. */
    uint8_t         abBuffer[RTZIP_BUF_SIZE];
    // Called with a count pointer where a short read is acceptable, and with NULL where the exact
    // number of bytes is needed.
    PFNRTZIPIN      pfnIn;
    void           *pvUser;
    /** NULL until the codec is known. */
    int           (*pfnDecompress)(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten);
    // Does nothing until a zlib stream has been initialised, so an instance can be destroyed
    // before its first read.
    int           (*pfnDestroy)(PRTZIPDECOMP pZip);
    /** 0 until the codec is known. */
    RTZIPTYPE       enmType;
    union
    {
        // Unread part of abBuffer: cbLeft bytes starting at pbRead. The buffer is refilled when
        // cbLeft reaches 0.
        struct
        {
            uint8_t    *pbRead;
            size_t      cbLeft;
        } Store;
        // next_in and avail_in refer to abBuffer and survive between calls, while next_out and
        // avail_out are set anew for each request.
        z_stream        Zlib;
        struct
        {
            // Decompressed bytes that did not fit the caller's buffer: cbSpill bytes from pbSpill
            // on. They must be handed out before another block is read.
            uint8_t    *pbSpill;
            size_t      cbSpill;
            uint8_t     abSpill[RTZIPLZF_MAX_UNCOMPRESSED];
        } LZF;
    } u;
} RTZIPDECOMP;


/*
 * The instances are allocated without zeroing their buffers: the codec
 * buffers (the 128 KiB one and the LZF gathering or spill buffer, together
 * about 160 KiB) are only ever read after they were filled, so zeroing them
 * would cost every stream - e.g. every member of an archive - a 160 KiB
 * memset for nothing.  Only the bookkeeping between the leading buffer and
 * the trailing LZF buffer (followed by at most the tail padding) is
 * cleared; the z_stream, which reaches into the LZF buffer's place in the
 * union, is cleared whole.
 */
static_assert(RT_UOFFSETOF(RTZIPCOMP, abBuffer) == 0 && RT_UOFFSETOF(RTZIPDECOMP, abBuffer) == 0,
              "the codec buffer leads the instance");
// What may follow the LZF buffer is tail padding, which is smaller than the alignment. A field
// added behind the buffer would stay uncleared, and this check would normally catch it.
static_assert(sizeof(RTZIPCOMP) - (RT_UOFFSETOF(RTZIPCOMP, u.LZF.abInput) + RTZIPLZF_MAX_UNCOMPRESSED) < alignof(RTZIPCOMP),
              "the LZF gathering buffer ends the compressor");
static_assert(sizeof(RTZIPDECOMP) - (RT_UOFFSETOF(RTZIPDECOMP, u.LZF.abSpill) + RTZIPLZF_MAX_UNCOMPRESSED) < alignof(RTZIPDECOMP),
              "the LZF spill buffer ends the decompressor");

/** Allocates an instance of @a cbInstance bytes, clearing the bytes from @a offClearStart to @a offClearEnd. */
static void *rtZipAllocInstance(size_t cbInstance, size_t offClearStart, size_t offClearEnd)
{
    uint8_t *pb = (uint8_t *)RTMemAlloc(cbInstance);
    if (pb)
        memset(pb + offClearStart, 0, offClearEnd - offClearStart);
    return pb;
}

// Clearing starts right behind abBuffer, at 131072, and runs to the start of the LZF buffer or the
// end of the z_stream, whichever lies further. Zeroed zalloc and zfree members make zlib use its
// default allocator.
#define RTZIP_ALLOC_INSTANCE(a_Type, a_LzfBuf) \
    ((a_Type *)rtZipAllocInstance(sizeof(a_Type), RTZIP_BUF_SIZE, \
                                  RT_MAX(RT_UOFFSETOF(a_Type, u) + sizeof(z_stream), RT_UOFFSETOF(a_Type, u.LZF.a_LzfBuf))))


/** Converts the result of a deflate call (or its initialisation); Z_BUF_ERROR is a failure here. */
static int rtZipConvertDeflateErr(int zrc)
{
    // Z_STREAM_END is positive and counts as success here, but so would Z_NEED_DICT, which deflate
    // does not return.
    return zrc >= 0 ? VINF_SUCCESS : rtZipZlibFailureToStatus(zrc, false /*fInflate*/);
}

/** Converts the result of an inflate call (or its initialisation); Z_BUF_ERROR means the input ended early. */
static int rtZipConvertInflateErr(int zrc)
{
    // The two successes are named one by one because Z_NEED_DICT is positive as well and has to
    // end up as a failure. Z_BUF_ERROR comes out as VERR_ZIP_ERROR.
    return zrc == Z_OK || zrc == Z_STREAM_END ? VINF_SUCCESS : rtZipZlibFailureToStatus(zrc, true /*fInflate*/);
}


/*
 * Compressor: store.
 */

static int rtZipStoreCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf)
{
    uint8_t const *pbSrc = (uint8_t const *)pvBuf;
    while (cbBuf > 0)
    {
        // On a new stream this is 131071, as the codec byte already takes the first place.
        size_t cbRoom = (size_t)(&pZip->abBuffer[RTZIP_BUF_SIZE] - pZip->u.Store.pb);
        // The buffer is written out when more data needs the room, not when it becomes full. A
        // first write of exactly 131071 bytes therefore causes no callback; the next byte or the
        // finish call does.
        if (cbRoom == 0)
        {
            int rc = pZip->pfnOut(pZip->pvUser, pZip->abBuffer, RTZIP_BUF_SIZE);
            if (RT_FAILURE(rc))
                return rc;
            pZip->u.Store.pb = pZip->abBuffer;
            cbRoom = RTZIP_BUF_SIZE;
        }
        size_t const cb = RT_MIN(cbRoom, cbBuf);
        memcpy(pZip->u.Store.pb, pbSrc, cb);
        pZip->u.Store.pb += cb;
        pbSrc += cb;
        cbBuf -= cb;
    }
    return VINF_SUCCESS;
}

static int rtZipStoreFinish(PRTZIPCOMP pZip)
{
    // A stream that got no data still yields one byte here, the codec number. After a successful
    // finish the count is 0, and a second call writes nothing.
    size_t const cb = (size_t)(pZip->u.Store.pb - pZip->abBuffer);
    if (cb == 0)
        return VINF_SUCCESS;
    int rc = pZip->pfnOut(pZip->pvUser, pZip->abBuffer, cb);
    if (RT_SUCCESS(rc))
        pZip->u.Store.pb = pZip->abBuffer;
    return rc;
}

static int rtZipStoreDestroy(PRTZIPCOMP pZip)
{
    (void)pZip;
    return VINF_SUCCESS;
}


/*
 * Compressor: zlib and raw deflate.
 */

/** Hands the whole output buffer to the callback and renews the room. */
static int rtZipZlibFlushFull(PRTZIPCOMP pZip)
{
    // The length is counted from the start of abBuffer and so includes the codec byte: with
    // avail_out at 130571 it is 131072 - 130571 = 501, one codec byte and 500 from deflate. The
    // room is renewed even when the callback fails, so the same bytes are not offered twice.
    int rc = pZip->pfnOut(pZip->pvUser, pZip->abBuffer, RTZIP_BUF_SIZE - pZip->u.Zlib.avail_out);
    pZip->u.Zlib.next_out  = pZip->abBuffer;
    pZip->u.Zlib.avail_out = RTZIP_BUF_SIZE;
    return rc;
}

static int rtZipZlibCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf)
{
    uint8_t const *pbSrc = (uint8_t const *)pvBuf;
    while (cbBuf > 0)
    {
        // avail_in is a 32-bit count, so larger input is fed in pieces.
        uInt const cbChunk = cbBuf > UINT32_MAX ? UINT32_MAX : (uInt)cbBuf;
        pZip->u.Zlib.next_in  = (Bytef *)pbSrc;
        pZip->u.Zlib.avail_in = cbChunk;
        while (pZip->u.Zlib.avail_in > 0)
        {
            // deflate must be given room, otherwise it could make no progress and would answer
            // Z_BUF_ERROR.
            if (pZip->u.Zlib.avail_out == 0)
            {
                int rc = rtZipZlibFlushFull(pZip);
                if (RT_FAILURE(rc))
                    return rc;
            }
            // With both input and room present deflate has to get on, so everything but Z_OK is a
            // failure, and Z_BUF_ERROR is turned into VERR_ZIP_ERROR. Input consumed here may stay
            // inside zlib until the finish call.
            int zrc = deflate(&pZip->u.Zlib, Z_NO_FLUSH);
            if (zrc != Z_OK)
                return rtZipConvertDeflateErr(zrc == Z_BUF_ERROR ? Z_DATA_ERROR : zrc);
        }
        pbSrc += cbChunk;
        cbBuf -= cbChunk;
    }
    return VINF_SUCCESS;
}

static int rtZipZlibFinish(PRTZIPCOMP pZip)
{
    for (;;)
    {
        if (pZip->u.Zlib.avail_out == 0)
        {
            int rc = rtZipZlibFlushFull(pZip);
            if (RT_FAILURE(rc))
                return rc;
        }
        // Z_FINISH must be repeated until Z_STREAM_END. Z_OK or Z_BUF_ERROR means that the room
        // ran out with output still pending, and the next round writes the buffer out first.
        int zrc = deflate(&pZip->u.Zlib, Z_FINISH);
        if (zrc == Z_STREAM_END)
            break;
        if (zrc != Z_OK && zrc != Z_BUF_ERROR)
            return rtZipConvertDeflateErr(zrc);
    }
    // The last, partly filled buffer. If nothing was added since the previous write, the callback
    // is not bothered with zero bytes.
    if (pZip->u.Zlib.avail_out < RTZIP_BUF_SIZE)
        return rtZipZlibFlushFull(pZip);
    return VINF_SUCCESS;
}

static int rtZipZlibCompDestroy(PRTZIPCOMP pZip)
{
    int zrc = deflateEnd(&pZip->u.Zlib);
    /* Z_DATA_ERROR: the stream was left unfinished, and zlib has freed its state all the same. */
    if (zrc == Z_DATA_ERROR)
        return VINF_SUCCESS;
    return rtZipConvertDeflateErr(zrc);
}


/*
 * Compressor: LZF blocks.
 */

static void rtZipLzfPutU16(uint8_t *pb, uint16_t u16)
{
    pb[0] = (uint8_t)u16;
    pb[1] = (uint8_t)(u16 >> 8);
}

static uint16_t rtZipLzfGetU16(uint8_t const *pb)
{
    // The bytes 0x5A, 0x56 give 0x5A | 0x5600 = 0x565A. Working bytewise keeps the format
    // independent of the host's byte order and of alignment.
    return (uint16_t)(pb[0] | (pb[1] << 8));
}

/** Compresses @a cbBuf bytes into blocks in the output buffer, writing it out as it fills. */
static int rtZipLzfCompressBuffer(PRTZIPCOMP pZip, uint8_t const *pbSrc, size_t cbBuf)
{
    while (cbBuf > 0)
    {
        size_t cbRoom = (size_t)(&pZip->abBuffer[RTZIP_BUF_SIZE] - pZip->u.LZF.pbOutput);
        // Less than 16 KiB of room could not take a header with the largest data block.
        // fFreshBuffer forces the same write-out after a halved block, even with room left; this
        // moves the callback boundaries but not the bytes of the stream.
        if (cbRoom < RTZIPLZF_MIN_ROOM || pZip->u.LZF.fFreshBuffer)
        {
            int rc = pZip->pfnOut(pZip->pvUser, pZip->abBuffer, (size_t)(pZip->u.LZF.pbOutput - pZip->abBuffer));
            if (RT_FAILURE(rc))
                return rc;
            pZip->u.LZF.pbOutput     = pZip->abBuffer;
            pZip->u.LZF.fFreshBuffer = false;
            cbRoom = RTZIP_BUF_SIZE;
        }

        // The header is laid out first with zero lengths, since both are known only after the data
        // behind it has been compressed. Bytes 4 to 7 are the reserved field and stay zero.
        uint8_t *pbHdr = pZip->u.LZF.pbOutput;
        rtZipLzfPutU16(&pbHdr[0], RTZIPLZF_MAGIC);
        rtZipLzfPutU16(&pbHdr[2], 0);
        memset(&pbHdr[4], 0, 4);
        rtZipLzfPutU16(&pbHdr[8], 0);

        // With at least 16384 bytes of room, the first operand is never below 16374, so a block's
        // data limit does not depend on the fill level of the buffer.
        size_t const cbMaxOut = RT_MIN(cbRoom - RTZIPLZF_HDR_SIZE, (size_t)RTZIPLZF_MAX_DATA_SIZE);
        size_t cbIn = RT_MIN(cbBuf, (size_t)RTZIPLZF_MAX_UNCOMPRESSED);
        unsigned cbOut;
        for (;;)
        {
            // liblzf returns 0 when the result does not fit, and then half the input is tried.
            // Incompressible data costs one extra byte per 32: 32768 bytes need 33792 and 16384
            // need 16896, both above 16374, but 8192 need 8448 and fit.
            cbOut = lzf_compress(pbSrc, (unsigned)cbIn, &pbHdr[RTZIPLZF_HDR_SIZE], (unsigned)cbMaxOut);
            if (cbOut > 0)
                break;
            cbIn /= 2;
            if (cbIn == 0)
                return VERR_INTERNAL_ERROR;
            pZip->u.LZF.fFreshBuffer = true;
        }
        rtZipLzfPutU16(&pbHdr[2], (uint16_t)cbOut);
        // The halved length, not the one first tried, goes into the header; the remaining input
        // becomes further blocks in the outer loop.
        rtZipLzfPutU16(&pbHdr[8], (uint16_t)cbIn);
        pZip->u.LZF.pbOutput += RTZIPLZF_HDR_SIZE + cbOut;
        pbSrc += cbIn;
        cbBuf -= cbIn;
    }
    return VINF_SUCCESS;
}

/** Compresses what is gathered and empties the gathering buffer. */
static int rtZipLzfCompressGathered(PRTZIPCOMP pZip)
{
    // The amount is taken before the pointers are reset. Resetting first is harmless, because the
    // compression below reads abInput and does not gather into it.
    size_t const cb = (size_t)(pZip->u.LZF.pbInput - pZip->u.LZF.abInput);
    pZip->u.LZF.pbInput     = pZip->u.LZF.abInput;
    pZip->u.LZF.cbInputFree = sizeof(pZip->u.LZF.abInput);
    return cb ? rtZipLzfCompressBuffer(pZip, pZip->u.LZF.abInput, cb) : VINF_SUCCESS;
}

static int rtZipLzfCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf)
{
    // A chunk of 129 bytes or more is compressed straight from the caller's memory. What was
    // gathered earlier has to go out first, or the stream would change the order of the data.
    if (cbBuf > RTZIPLZF_SMALL_CHUNK)
    {
        int rc = rtZipLzfCompressGathered(pZip);
        if (RT_FAILURE(rc))
            return rc;
        return rtZipLzfCompressBuffer(pZip, (uint8_t const *)pvBuf, cbBuf);
    }
    // With 50 bytes free and a chunk of 100, the 32718 gathered bytes are compressed and the chunk
    // starts the emptied buffer. Afterwards there is room for 32768 bytes, so a small chunk fits
    // without being split.
    if (cbBuf > pZip->u.LZF.cbInputFree)
    {
        int rc = rtZipLzfCompressGathered(pZip);
        if (RT_FAILURE(rc))
            return rc;
    }
    memcpy(pZip->u.LZF.pbInput, pvBuf, cbBuf);
    pZip->u.LZF.pbInput     += cbBuf;
    pZip->u.LZF.cbInputFree -= cbBuf;
    return VINF_SUCCESS;
}

static int rtZipLzfFinish(PRTZIPCOMP pZip)
{
    // Gathered input must become blocks before the output buffer is handed over; otherwise the
    // last small chunks would be missing from the stream.
    int rc = rtZipLzfCompressGathered(pZip);
    if (RT_SUCCESS(rc))
    {
        rc = pZip->pfnOut(pZip->pvUser, pZip->abBuffer, (size_t)(pZip->u.LZF.pbOutput - pZip->abBuffer));
        pZip->u.LZF.pbOutput = pZip->abBuffer;
    }
    return rc;
}


// On success the caller owns the instance and is expected to feed it, finish it and then destroy
// it. On failure nothing is left allocated and *ppZip is not written.
RTDECL(int) RTZipCompCreate(PRTZIPCOMP *ppZip, void *pvUser, PFNRTZIPOUT pfnOut, RTZIPTYPE enmType,
                            RTZIPLEVEL enmLevel) RT_NOEXCEPT
{
    // The casts to unsigned let one comparison reject negative values too. The level check also
    // guards the table lookup further down.
    if ((unsigned)enmType > RTZIPTYPE_ZLIB_NO_HEADER || (unsigned)enmLevel > RTZIPLEVEL_MAX)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pfnOut) || !RT_VALID_PTR(ppZip))
        return VERR_INVALID_POINTER;

    PRTZIPCOMP pZip = RTZIP_ALLOC_INSTANCE(RTZIPCOMP, abInput);
    if (!pZip)
        return VERR_NO_MEMORY;
    // Resolved before the type is stored, so that the stream's first byte names a real codec the
    // decompressor can select.
    if (enmType == RTZIPTYPE_AUTO)
        enmType = enmLevel == RTZIPLEVEL_STORE ? RTZIPTYPE_STORE : RTZIPTYPE_ZLIB;
    pZip->pfnOut      = pfnOut;
    pZip->pvUser      = pvUser;
    pZip->enmType     = enmType;
    pZip->abBuffer[0] = (uint8_t)enmType;

    int rc = VINF_SUCCESS;
    switch (enmType)
    {
        case RTZIPTYPE_STORE:
            pZip->pfnCompress = rtZipStoreCompress;
            pZip->pfnFinish   = rtZipStoreFinish;
            pZip->pfnDestroy  = rtZipStoreDestroy;
            pZip->u.Store.pb  = &pZip->abBuffer[1];
            break;

        case RTZIPTYPE_ZLIB:
        case RTZIPTYPE_ZLIB_NO_HEADER:
        {
            // Indexed directly by enmLevel, so the table needs an entry for each value up to
            // RTZIPLEVEL_MAX; raising that limit means extending it.
            static int const s_aiLevels[] = { 0, 2, Z_DEFAULT_COMPRESSION, 9 };
            pZip->pfnCompress = rtZipZlibCompress;
            pZip->pfnFinish   = rtZipZlibFinish;
            pZip->pfnDestroy  = rtZipZlibCompDestroy;
            // Output starts behind the codec byte, hence one byte less room. The negative window
            // size passed below makes zlib write raw deflate data without header and checksum.
            pZip->u.Zlib.next_out  = &pZip->abBuffer[1];
            pZip->u.Zlib.avail_out = RTZIP_BUF_SIZE - 1;
            pZip->u.Zlib.opaque    = pZip;
            rc = rtZipConvertDeflateErr(deflateInit2(&pZip->u.Zlib, s_aiLevels[enmLevel], Z_DEFLATED,
                                                     enmType == RTZIPTYPE_ZLIB ? MAX_WBITS : -MAX_WBITS,
                                                     8, Z_DEFAULT_STRATEGY));
            break;
        }

        case RTZIPTYPE_LZF:
            pZip->pfnCompress = rtZipLzfCompress;
            pZip->pfnFinish   = rtZipLzfFinish;
            // LZF keeps its whole state inside the instance, so the store codec's empty destroy
            // function serves it as well.
            pZip->pfnDestroy  = rtZipStoreDestroy;
            pZip->u.LZF.pbOutput    = &pZip->abBuffer[1];
            pZip->u.LZF.pbInput     = pZip->u.LZF.abInput;
            pZip->u.LZF.cbInputFree = sizeof(pZip->u.LZF.abInput);
            break;

        default:
            rc = VERR_NOT_IMPLEMENTED;
            break;
    }
    if (RT_FAILURE(rc))
    {
        // Freeing the memory is enough: deflateInit2 releases its own allocations when it fails,
        // and the other cases allocate nothing.
        RTMemFree(pZip);
        return rc;
    }
    *ppZip = pZip;
    return VINF_SUCCESS;
}

// Success means that the data was accepted, not that it reached the callback; parts may remain in
// the instance's buffers until RTZipCompFinish.
RTDECL(int) RTZipCompress(PRTZIPCOMP pZip, const void *pvBuf, size_t cbBuf) RT_NOEXCEPT
{
    if (!cbBuf)
        return VINF_SUCCESS;
    return pZip->pfnCompress(pZip, pvBuf, cbBuf);
}

// Needed before RTZipCompDestroy, which writes nothing out: without it, buffered data and the end
// of a zlib stream are lost.
RTDECL(int) RTZipCompFinish(PRTZIPCOMP pZip) RT_NOEXCEPT
{
    return pZip->pfnFinish(pZip);
}

// If the codec's clean-up fails, the instance is not freed and still belongs to the caller.
RTDECL(int) RTZipCompDestroy(PRTZIPCOMP pZip) RT_NOEXCEPT
{
    int rc = pZip->pfnDestroy(pZip);
    if (RT_FAILURE(rc))
        return rc;
    pZip->enmType = RTZIPTYPE_INVALID;
    RTMemFree(pZip);
    return VINF_SUCCESS;
}


/*
 * Decompressor.
 */

static int rtZipDecompNotSupported(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten)
{
    (void)pZip; (void)pvBuf; (void)cbBuf; (void)pcbWritten;
    return VERR_NOT_SUPPORTED;
}

static int rtZipDecompDestroyNothing(PRTZIPDECOMP pZip)
{
    (void)pZip;
    return VINF_SUCCESS;
}

static int rtZipStoreDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten)
{
    uint8_t *pbDst = (uint8_t *)pvBuf;
    size_t   cbDone = 0;
    while (cbBuf > 0)
    {
        if (pZip->u.Store.cbLeft == 0)
        {
            size_t cbRead = 0;
            int rc = pZip->pfnIn(pZip->pvUser, pZip->abBuffer, RTZIP_BUF_SIZE, &cbRead);
            if (RT_FAILURE(rc))
                return rc;
            // The count comes from the caller's callback and later bounds the copies out of
            // abBuffer; a larger value would make them read beyond it.
            if (cbRead > RTZIP_BUF_SIZE)
                return VERR_INTERNAL_ERROR_4;
            // End of input. A caller with pcbWritten gets success and a short count, possibly 0;
            // one without it could not notice the shortage and gets VERR_NO_DATA.
            if (cbRead == 0)
            {
                if (!pcbWritten)
                    return VERR_NO_DATA;
                break;
            }
            pZip->u.Store.pbRead = pZip->abBuffer;
            pZip->u.Store.cbLeft = cbRead;
        }
        size_t const cb = RT_MIN(cbBuf, pZip->u.Store.cbLeft);
        memcpy(pbDst, pZip->u.Store.pbRead, cb);
        pZip->u.Store.pbRead += cb;
        pZip->u.Store.cbLeft -= cb;
        pbDst  += cb;
        cbDone += cb;
        cbBuf  -= cb;
    }
    if (pcbWritten)
        *pcbWritten = cbDone;
    return VINF_SUCCESS;
}

static int rtZipZlibDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten)
{
    // avail_out is a 32-bit count. The request is refused rather than split.
    if (cbBuf > UINT32_MAX)
        return VERR_OUT_OF_RANGE;
    pZip->u.Zlib.next_out  = (Bytef *)pvBuf;
    pZip->u.Zlib.avail_out = (uInt)cbBuf;
    while (pZip->u.Zlib.avail_out > 0)
    {
        // Input left over from the previous call is used up before the callback is asked again,
        // since next_in still points into abBuffer.
        if (pZip->u.Zlib.avail_in == 0)
        {
            size_t cbRead = 0;
            int rc = pZip->pfnIn(pZip->pvUser, pZip->abBuffer, RTZIP_BUF_SIZE, &cbRead);
            if (RT_FAILURE(rc))
                return rc;
            if (cbRead > RTZIP_BUF_SIZE)
                return VERR_INTERNAL_ERROR_4;
            // A read of zero bytes is not treated as the end here, because inflate may still hold
            // output. If it can do nothing more it returns Z_BUF_ERROR, which becomes a failure
            // below.
            pZip->u.Zlib.next_in  = pZip->abBuffer;
            pZip->u.Zlib.avail_in = (uInt)cbRead;
        }
        int zrc = inflate(&pZip->u.Zlib, Z_NO_FLUSH);
        if (zrc == Z_STREAM_END)
        {
            // For a 1000-byte request with 300 bytes of room left this gives 700. A further call
            // after the end meets Z_STREAM_END again and reports 0 bytes.
            size_t const cbDone = cbBuf - pZip->u.Zlib.avail_out;
            if (pcbWritten)
                *pcbWritten = cbDone;
            else if (cbDone < cbBuf)
                return VERR_NO_DATA;
            return VINF_SUCCESS;
        }
        if (zrc != Z_OK)
            return rtZipConvertInflateErr(zrc);
    }
    if (pcbWritten)
        *pcbWritten = cbBuf;
    return VINF_SUCCESS;
}

static int rtZipZlibDecompDestroy(PRTZIPDECOMP pZip)
{
    return rtZipConvertInflateErr(inflateEnd(&pZip->u.Zlib));
}

static int rtZipLzfDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten)
{
    uint8_t *pbDst  = (uint8_t *)pvBuf;
    size_t   cbDone = 0;
    while (cbBuf > 0)
    {
        // Leftovers of the previous block come first. The next block is read only when they are
        // used up, so abSpill is free to be overwritten.
        if (pZip->u.LZF.cbSpill > 0)
        {
            size_t const cb = RT_MIN(cbBuf, pZip->u.LZF.cbSpill);
            memcpy(pbDst, pZip->u.LZF.pbSpill, cb);
            pZip->u.LZF.pbSpill += cb;
            pZip->u.LZF.cbSpill -= cb;
            pbDst  += cb;
            cbDone += cb;
            cbBuf  -= cb;
            continue;
        }

        uint8_t abHdr[RTZIPLZF_HDR_SIZE];
        // No count is requested, so the code relies on the callback to deliver the whole header or
        // fail; the same holds for the block data below.
        int rc = pZip->pfnIn(pZip->pvUser, abHdr, sizeof(abHdr), NULL);
        if (RT_FAILURE(rc))
            return rc;
        uint16_t const cbComp   = rtZipLzfGetU16(&abHdr[2]);
        uint16_t const cbUncomp = rtZipLzfGetU16(&abHdr[8]);
        // These limits protect the buffers: the compressed length bounds the read into abBuffer,
        // the uncompressed length the write into abSpill. Zero lengths are refused as well, so
        // each accepted block yields data and the loop advances.
        if (   rtZipLzfGetU16(&abHdr[0]) != RTZIPLZF_MAGIC
            || cbComp < 1 || cbComp > RTZIPLZF_MAX_DATA_SIZE
            || cbUncomp < 1 || cbUncomp > RTZIPLZF_MAX_UNCOMPRESSED)
            return VERR_GENERAL_FAILURE;
        rc = pZip->pfnIn(pZip->pvUser, pZip->abBuffer, cbComp, NULL);
        if (RT_FAILURE(rc))
            return rc;

        // A block that fits goes directly to the caller, saving a copy. Otherwise it is unpacked
        // into abSpill and the next round serves the request: asked for 100 bytes of a 32768-byte
        // block, it copies 100 and keeps 32668.
        if (cbBuf >= cbUncomp)
        {
            // liblzf must produce exactly the length the header promised; a shorter result or its
            // error value 0 both fail this comparison.
            if (lzf_decompress(pZip->abBuffer, cbComp, pbDst, cbUncomp) != cbUncomp)
                return VERR_GENERAL_FAILURE;
            pbDst  += cbUncomp;
            cbDone += cbUncomp;
            cbBuf  -= cbUncomp;
        }
        else
        {
            if (lzf_decompress(pZip->abBuffer, cbComp, pZip->u.LZF.abSpill, cbUncomp) != cbUncomp)
                return VERR_GENERAL_FAILURE;
            pZip->u.LZF.pbSpill = pZip->u.LZF.abSpill;
            pZip->u.LZF.cbSpill = cbUncomp;
        }
    }
    if (pcbWritten)
        *pcbWritten = cbDone;
    return VINF_SUCCESS;
}

/** Reads the type byte and sets the codec up; any failure leaves the decompressor refusing. */
static int rtZipDecompSelect(PRTZIPDECOMP pZip)
{
    // Set before the first read, so that after a failure pfnDecompress is no longer NULL. Later
    // calls then get VERR_NOT_SUPPORTED instead of taking the next input byte for a codec number.
    pZip->pfnDecompress = rtZipDecompNotSupported;
    uint8_t bType = 0;
    int rc = pZip->pfnIn(pZip->pvUser, &bType, 1, NULL);
    if (RT_FAILURE(rc))
        return rc;
    switch (bType)
    {
        case RTZIPTYPE_STORE:
            pZip->u.Store.pbRead = pZip->abBuffer;
            pZip->u.Store.cbLeft = 0;
            pZip->pfnDecompress  = rtZipStoreDecompress;
            break;
        case RTZIPTYPE_ZLIB:
        case RTZIPTYPE_ZLIB_NO_HEADER:
            pZip->u.Zlib.opaque = pZip;
            rc = rtZipConvertInflateErr(inflateInit2(&pZip->u.Zlib, bType == RTZIPTYPE_ZLIB ? MAX_WBITS : -MAX_WBITS));
            if (RT_FAILURE(rc))
                return rc;
            // Installed only after inflateInit2 has succeeded, so that destroying the instance
            // does not call inflateEnd on a stream without state.
            pZip->pfnDestroy    = rtZipZlibDecompDestroy;
            pZip->pfnDecompress = rtZipZlibDecompress;
            break;
        case RTZIPTYPE_LZF:
            pZip->u.LZF.pbSpill = pZip->u.LZF.abSpill;
            pZip->u.LZF.cbSpill = 0;
            pZip->pfnDecompress = rtZipLzfDecompress;
            break;
        // Known codec numbers without a decoder here are told apart from bytes that name no codec.
        case RTZIPTYPE_BZLIB:
        case RTZIPTYPE_LZJB:
        case RTZIPTYPE_LZO:
            return VERR_NOT_SUPPORTED;
        default:
            return VERR_INVALID_MAGIC;
    }
    pZip->enmType = (RTZIPTYPE)bType;
    return VINF_SUCCESS;
}

RTDECL(int) RTZipDecompCreate(PRTZIPDECOMP *ppZip, void *pvUser, PFNRTZIPIN pfnIn) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pfnIn) || !RT_VALID_PTR(ppZip))
        return VERR_INVALID_POINTER;
    // The cleared bookkeeping leaves pfnDecompress NULL, which RTZipDecompress takes as the sign
    // to read the codec byte. The input callback is therefore not called during creation.
    PRTZIPDECOMP pZip = RTZIP_ALLOC_INSTANCE(RTZIPDECOMP, abSpill);
    if (!pZip)
        return VERR_NO_MEMORY;
    pZip->pfnIn      = pfnIn;
    pZip->pvUser     = pvUser;
    pZip->pfnDestroy = rtZipDecompDestroyNothing;
    *ppZip = pZip;
    return VINF_SUCCESS;
}

RTDECL(int) RTZipDecompress(PRTZIPDECOMP pZip, void *pvBuf, size_t cbBuf, size_t *pcbWritten) RT_NOEXCEPT
{
    // An empty request returns before the codec is selected, so it reads no input and leaves
    // *pcbWritten as it was.
    if (!cbBuf)
        return VINF_SUCCESS;
    if (!pZip->pfnDecompress)
    {
        int rc = rtZipDecompSelect(pZip);
        if (RT_FAILURE(rc))
            return rc;
    }
    return pZip->pfnDecompress(pZip, pvBuf, cbBuf, pcbWritten);
}

RTDECL(int) RTZipDecompDestroy(PRTZIPDECOMP pZip) RT_NOEXCEPT
{
    int rc = pZip->pfnDestroy(pZip);
    if (RT_FAILURE(rc))
        return rc;
    pZip->enmType = RTZIPTYPE_INVALID;
    RTMemFree(pZip);
    return VINF_SUCCESS;
}


/*
 * Blocks.
 */

RTDECL(int) RTZipBlockCompress(RTZIPTYPE enmType, RTZIPLEVEL enmLevel, uint32_t fFlags, void const *pvSrc, size_t cbSrc,
                               void *pvDst, size_t cbDst, size_t *pcbDstActual) RT_NOEXCEPT
{
    (void)enmLevel; (void)fFlags;
    if (enmType < RTZIPTYPE_STORE || enmType > RTZIPTYPE_LZO)
        return VERR_INVALID_PARAMETER;
    switch (enmType)
    {
        case RTZIPTYPE_STORE:
            // The copy is made whole or not at all; the required size is simply cbSrc.
            if (cbDst < cbSrc)
                return VERR_BUFFER_OVERFLOW;
            if (cbSrc)
                memcpy(pvDst, pvSrc, cbSrc);
            *pcbDstActual = cbSrc;
            return VINF_SUCCESS;

        case RTZIPTYPE_LZF:
        {
            if (cbSrc > UINT32_MAX)
                return VERR_TOO_MUCH_DATA;
            if (cbSrc == 0)
                return VERR_BUFFER_OVERFLOW;    /* what liblzf answers for nothing to compress */
            // The result is bare liblzf data without the 10-byte block header of the streams, so
            // the caller has to keep both lengths. Clamping cbDst keeps a larger size from being
            // cut to a small one by the cast.
            unsigned const cbOut = lzf_compress(pvSrc, (unsigned)cbSrc, pvDst, (unsigned)RT_MIN(cbDst, (size_t)UINT32_MAX));
            if (cbOut == 0)
                return VERR_BUFFER_OVERFLOW;
            *pcbDstActual = cbOut;
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}

RTDECL(int) RTZipBlockDecompress(RTZIPTYPE enmType, uint32_t fFlags, void const *pvSrc, size_t cbSrc, size_t *pcbSrcActual,
                                 void *pvDst, size_t cbDst, size_t *pcbDstActual) RT_NOEXCEPT
{
    (void)fFlags;
    if (enmType < RTZIPTYPE_STORE || enmType > RTZIPTYPE_LZO)
        return VERR_INVALID_PARAMETER;
    switch (enmType)
    {
        case RTZIPTYPE_STORE:
            if (cbDst < cbSrc)
                return VERR_BUFFER_OVERFLOW;
            if (cbSrc)
                memcpy(pvDst, pvSrc, cbSrc);
            if (pcbSrcActual)
                *pcbSrcActual = cbSrc;
            if (pcbDstActual)
                *pcbDstActual = cbSrc;
            return VINF_SUCCESS;

        case RTZIPTYPE_ZLIB:
        {
            if (cbSrc > UINT32_MAX)
                return VERR_TOO_MUCH_DATA;
            if (cbDst > UINT32_MAX)
                return VERR_OUT_OF_RANGE;
            z_stream Z;
            memset(&Z, 0, sizeof(Z));
            Z.next_in   = (Bytef *)pvSrc;
            Z.avail_in  = (uInt)cbSrc;
            Z.next_out  = (Bytef *)pvDst;
            Z.avail_out = (uInt)cbDst;
            int zrc = inflateInit(&Z);
            if (zrc != Z_OK)
                return rtZipConvertInflateErr(zrc);
            // The whole input and output are present, so one call with Z_FINISH has to reach
            // Z_STREAM_END; anything else is a failure.
            zrc = inflate(&Z, Z_FINISH);
            if (zrc == Z_STREAM_END)
            {
                // Bytes behind the end of the zlib stream are allowed and not counted: with cbSrc
                // 100 and 8 bytes unread, 92 is reported.
                if (pcbSrcActual)
                    *pcbSrcActual = cbSrc - Z.avail_in;
                if (pcbDstActual)
                    *pcbDstActual = Z.total_out;
                return rtZipConvertInflateErr(inflateEnd(&Z));
            }
            uInt const cbInLeft = Z.avail_in;
            inflateEnd(&Z);
            switch (zrc)
            {
                // Unread input is taken to mean that the output buffer was full, and no input left
                // that the stream was cut short.
                case Z_BUF_ERROR:   return cbInLeft ? VERR_BUFFER_OVERFLOW : VERR_ZIP_CORRUPTED;
                case Z_NEED_DICT:   return VERR_ZIP_CORRUPTED;
                case Z_OK:          return VERR_GENERAL_FAILURE;
                default:            return rtZipZlibFailureToStatus(zrc, true /*fInflate*/);
            }
        }

        case RTZIPTYPE_LZF:
        {
            if (cbSrc > UINT32_MAX)
                return VERR_TOO_MUCH_DATA;
            /* liblzf reads its first control byte before looking at the length: never hand it nothing. */
            if (cbSrc == 0)
                return VERR_GENERAL_FAILURE;
            // liblzf returns 0 for each of its errors and tells them apart through errno. Clearing
            // it keeps an old E2BIG from being mistaken for a full output buffer.
            errno = 0;
            unsigned const cbOut = lzf_decompress(pvSrc, (unsigned)cbSrc, pvDst, (unsigned)RT_MIN(cbDst, (size_t)UINT32_MAX));
            if (cbOut == 0)
                return errno == E2BIG ? VERR_BUFFER_OVERFLOW : VERR_GENERAL_FAILURE;
            if (pcbSrcActual)
                *pcbSrcActual = cbSrc;
            if (pcbDstActual)
                *pcbDstActual = cbOut;
            return VINF_SUCCESS;
        }

        default:
            return VERR_NOT_SUPPORTED;
    }
}
