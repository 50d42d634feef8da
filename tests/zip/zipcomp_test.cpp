/*
 * Tests of the typed compression streams and blocks: round trips of every
 * codec with many write and read sizes, the type byte, the LZF block
 * framing (parsed and checked with liblzf directly), output block sizes,
 * zlib data made by zlib itself, refused codecs and headers, callback
 * failures and early ends, and the one-shot block functions.
 */
#include <gtest/gtest.h>

#include <nelk/zip.h>
#include <nelk/err.h>

#include <cstdlib>
#include <cstring>
#include <liblzf/lzf.h>
#include <random>
#include <vector>
#include <zlib.h>

#include "zip-testutil.h"

namespace {

// Makes repeatable test data: the same size and seed give the same bytes, which lets a test
// compress the data twice and compare the streams. About one byte in four is random; the rest
// follow a pattern with a period of 24 bytes, each letter three times (index 0 to 2 give 'a', 3 to
// 5 give 'b', 24 gives 'a' again). The mix compresses, but not to almost nothing.
std::vector<uint8_t> sample(size_t cb, unsigned uSeed = 1)
{
    std::mt19937 rng(uSeed);
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = rng() % 4 == 0 ? (uint8_t)rng() : (uint8_t)("abcdefgh"[(i / 3) % 8]);
    return v;
}

// Output side of a compression run. It keeps the joined bytes and also the size of each callback
// call, so a test can check how the output was cut into pieces as well as what it holds.
struct Sink
{
    std::vector<uint8_t> data;
    std::vector<size_t>  calls;
    int                  rcFail = VINF_SUCCESS;
    // Counts calls from 1, so 1 fails the first call; 0 means that no call fails.
    unsigned             iFailAt = 0;
};

int sinkOut(void *pvUser, const void *pvBuf, size_t cbBuf)
{
    Sink *p = (Sink *)pvUser;
    p->calls.push_back(cbBuf);
    // The call was recorded just above, so the size of calls is already the number of this call. A
    // failing call is therefore counted in calls, but its bytes do not reach data.
    if (p->iFailAt && p->calls.size() == p->iFailAt)
        return p->rcFail;
    p->data.insert(p->data.end(), (const uint8_t *)pvBuf, (const uint8_t *)pvBuf + cbBuf);
    return VINF_SUCCESS;
}

// Input side of a decompression run. off is the number of bytes handed out so far, which tests
// also read to see how much of the stream was consumed.
struct Source
{
    std::vector<uint8_t> data;
    size_t               off = 0;
    /** Largest amount handed out per call with a count (0: no limit). */
    size_t               cbMax = 0;
    // A failure status here makes each call fail before anything is copied, so off does not move.
    int                  rcFail = VINF_SUCCESS;
};

// Has two modes, chosen by pcbBuf. Without a count the request is all or nothing: asking for 10
// bytes with 4 left gives VERR_EOF and leaves off alone. With a count the call may return less
// than asked, and at the end of the data it succeeds with a count of 0.
int sourceIn(void *pvUser, void *pvBuf, size_t cbBuf, size_t *pcbBuf)
{
    Source *p = (Source *)pvUser;
    if (RT_FAILURE(p->rcFail))
        return p->rcFail;
    size_t const cbLeft = p->data.size() - p->off;
    if (!pcbBuf)
    {
        if (cbBuf > cbLeft)
            return VERR_EOF;
    }
    else
    {
        cbBuf = std::min(cbBuf, cbLeft);
        if (p->cbMax)
            cbBuf = std::min(cbBuf, p->cbMax);
        *pcbBuf = cbBuf;
    }
    // At the end of the data off equals the size of the vector, so indexing there would be out of
    // range; a copy of 0 bytes must skip this line.
    if (cbBuf)
        memcpy(pvBuf, &p->data[p->off], cbBuf);
    p->off += cbBuf;
    return VINF_SUCCESS;
}

/** Compresses @a data in chunks of @a cbChunk; returns the stream bytes. */
std::vector<uint8_t> compress(RTZIPTYPE enmType, RTZIPLEVEL enmLevel, const std::vector<uint8_t> &data, size_t cbChunk,
                              Sink *pSink = NULL)
{
    Sink LocalSink;
    // A caller that passes its own sink can inspect the call sizes afterwards. The sink is not
    // cleared here, so bytes it already held would be part of the returned stream.
    Sink &S = pSink ? *pSink : LocalSink;
    PRTZIPCOMP pZip = NULL;
    EXPECT_EQ(RTZipCompCreate(&pZip, &S, sinkOut, enmType, enmLevel), VINF_SUCCESS);
    if (!pZip)
        return {};
    // The last chunk is cut to what is left: 300000 bytes in chunks of 70000 make four full writes
    // and one of 20000. Empty data makes no write at all, so the stream is finished straight after
    // its creation.
    for (size_t off = 0; off < data.size(); off += cbChunk)
        EXPECT_EQ(RTZipCompress(pZip, &data[off], std::min(cbChunk, data.size() - off)), VINF_SUCCESS);
    EXPECT_EQ(RTZipCompFinish(pZip), VINF_SUCCESS);
    EXPECT_EQ(RTZipCompDestroy(pZip), VINF_SUCCESS);
    return S.data;
}

/** Decompresses @a stream in reads of @a cbRead (with counts unless @a fExact); returns the last status. */
int decompress(const std::vector<uint8_t> &stream, size_t cbRead, bool fExact, size_t cbExpect, std::vector<uint8_t> *pOut,
               size_t cbMaxIn = 0)
{
    Source Src;
    Src.data  = stream;
    Src.cbMax = cbMaxIn;
    PRTZIPDECOMP pZip = NULL;
    EXPECT_EQ(RTZipDecompCreate(&pZip, &Src, sourceIn), VINF_SUCCESS);
    pOut->clear();
    std::vector<uint8_t> buf(cbRead);
    int rc = VINF_SUCCESS;
    // With counts the limit is one byte higher, so a further read is made after the expected data
    // has arrived. For 300000 bytes in full reads of 1000, read 301 must report 0 bytes, which
    // ends the loop; surplus data would be appended and break the caller's comparison. Exact reads
    // stop at cbExpect and never look past it.
    while (pOut->size() < cbExpect + (fExact ? 0 : 1))
    {
        // Exact reads must not ask for more than remains: 300000 bytes in reads of 65536 end with
        // a read of 37856.
        size_t cb = fExact ? std::min(cbRead, cbExpect - pOut->size()) : cbRead;
        if (fExact && cb == 0)
            break;
        // Without a count the call does not report a size, so a success is taken to mean that the
        // whole request was filled and cbGot keeps this value.
        size_t cbGot = cb;
        rc = RTZipDecompress(pZip, buf.data(), cb, fExact ? NULL : &cbGot);
        if (RT_FAILURE(rc))
            break;
        // Reached after successful reads only. Whatever a failing read put into the buffer is not
        // appended, so pOut stays empty when the very first read fails.
        pOut->insert(pOut->end(), buf.begin(), buf.begin() + cbGot);
        if (cbGot == 0)
            break;
    }
    EXPECT_EQ(RTZipDecompDestroy(pZip), VINF_SUCCESS);
    return rc;
}

/** Splits the LZF block data after the type byte; checks each block with liblzf; returns the uncompressed sizes. */
std::vector<size_t> lzfBlocks(const std::vector<uint8_t> &stream, std::vector<uint8_t> *pData)
{
    std::vector<size_t> sizes;
    // Offset 0 holds the type byte, so the first block header begins at 1.
    size_t off = 1;
    while (off + 10 <= stream.size())
    {
        uint8_t const *p = &stream[off];
        // Header fields are little endian and are put together byte by byte, which works on any
        // host and at odd offsets. The magic is at 0, the compressed length at 2 and the
        // uncompressed length at 8; bytes 4 to 7 are not checked here.
        EXPECT_EQ(p[0] | (p[1] << 8), 0x565a);
        size_t const cbComp = p[2] | (p[3] << 8);
        size_t const cbData = p[8] | (p[9] << 8);
        // 16374 bytes of data and the 10 header bytes add up to 16384.
        EXPECT_LE(cbComp, 16374u);
        EXPECT_LE(cbData, 32768u);
        std::vector<uint8_t> v(cbData);
        // liblzf returns 0 on failure and the produced length otherwise, so this comparison
        // catches damaged data as well as a header that announces too much.
        EXPECT_EQ(lzf_decompress(p + 10, (unsigned)cbComp, v.data(), (unsigned)cbData), cbData);
        pData->insert(pData->end(), v.begin(), v.end());
        sizes.push_back(cbData);
        off += 10 + cbComp;
    }
    // Fails when a partial header is left over or when the last block claims to reach beyond the
    // end of the stream.
    EXPECT_EQ(off, stream.size());
    return sizes;
}

} // namespace

TEST(ZipComp, RoundTrips)
{
    auto data = sample(300000);
    // bType is the expected first byte of the stream. The automatic type has no byte of its own:
    // it must show up as store (2) at the store level and as zlib (3) at the fast and maximum
    // levels.
    struct { RTZIPTYPE enmType; RTZIPLEVEL enmLevel; uint8_t bType; } const aCodecs[] =
    {
        { RTZIPTYPE_STORE,          RTZIPLEVEL_DEFAULT, 2 },
        { RTZIPTYPE_ZLIB,           RTZIPLEVEL_FAST,    3 },
        { RTZIPTYPE_ZLIB,           RTZIPLEVEL_MAX,     3 },
        { RTZIPTYPE_ZLIB_NO_HEADER, RTZIPLEVEL_DEFAULT, 8 },
        { RTZIPTYPE_LZF,            RTZIPLEVEL_DEFAULT, 5 },
        { RTZIPTYPE_AUTO,           RTZIPLEVEL_STORE,   2 },
        { RTZIPTYPE_AUTO,           RTZIPLEVEL_FAST,    3 },
        { RTZIPTYPE_AUTO,           RTZIPLEVEL_MAX,     3 },
    };
    for (auto const &c : aCodecs)
        for (size_t cbChunk : { (size_t)1, (size_t)100, (size_t)128, (size_t)129, (size_t)70000, (size_t)300000 })
        {
            if (cbChunk == 1 && data.size() > 50000 && c.enmType == RTZIPTYPE_ZLIB && c.enmLevel == RTZIPLEVEL_MAX)
                continue;   /* slow and adds nothing */
            auto stream = compress(c.enmType, c.enmLevel, data, cbChunk);
            ASSERT_FALSE(stream.empty());
            EXPECT_EQ(stream[0], c.bType);
            // Each pair is a read size and whether to read without a count. 17 does not divide
            // 300000, so the last exact read is a single byte, and 400000 asks for more than the
            // stream holds.
            for (auto const &r : { std::make_pair((size_t)1000, false), std::make_pair((size_t)65536, true),
                                   std::make_pair((size_t)17, true), std::make_pair((size_t)400000, false) })
            {
                /* LZF data has no end mark: reading past the last block is the input callback's
                   failure, so LZF is read with the exact size. */
                bool const fExact = r.second || c.bType == 5;
                std::vector<uint8_t> out;
                // The 5000 limits each counted input call, so the decompressor has to refill its
                // input many times even when a read asks for a lot.
                EXPECT_EQ(decompress(stream, r.first, fExact, data.size(), &out, 5000), VINF_SUCCESS)
                    << (int)c.bType << " chunk " << cbChunk << " read " << r.first;
                EXPECT_TRUE(out == data) << (int)c.bType << " chunk " << cbChunk << " read " << r.first;
            }
        }
}

TEST(ZipComp, EmptyStreamsAndLzfBlocks)
{
    // An empty store or LZF stream is the type byte alone. An empty zlib stream is longer, because
    // the zlib format has a header and an end even without data.
    EXPECT_EQ(compress(RTZIPTYPE_STORE, RTZIPLEVEL_DEFAULT, {}, 1), std::vector<uint8_t>({ 2 }));
    EXPECT_EQ(compress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, {}, 1), std::vector<uint8_t>({ 5 }));
    auto z = compress(RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT, {}, 1);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 3);
    uint8_t b;
    uLongf cb = 1;
    // zlib gets the stream from index 1, since the type byte is not part of its format. cb goes in
    // as the room of one byte and must come back as 0.
    EXPECT_EQ(uncompress(&b, &cb, &z[1], z.size() - 1), Z_OK);
    EXPECT_EQ(cb, 0u);

    /* 100000 equal bytes in one call: blocks of 32768, 32768, 32768 and 1696. */
    std::vector<uint8_t> same(100000, 0x42);
    auto lzf = compress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, same, same.size());
    std::vector<uint8_t> back;
    EXPECT_EQ(lzfBlocks(lzf, &back), std::vector<size_t>({ 32768, 32768, 32768, 1696 }));
    EXPECT_TRUE(back == same);

    /* Small writes are gathered to full blocks; incompressible data makes smaller blocks. */
    std::vector<uint8_t> data(100000);
    // The letter pattern shifts by one every 5000 bytes. The data still compresses well, so block
    // sizes are set by the uncompressed limit and not by the compressed one.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)("abcdefgh"[(i / 3) % 8] + i / 5000);
    back.clear();
    auto sizes = lzfBlocks(compress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, data, 100), &back);
    EXPECT_TRUE(back == data);
    // Three blocks of 32700 hold 98100 bytes, which leaves 1900 for the fourth. A 328th write
    // would bring a block to 32800, above the limit of 32768, so the block has to end before it.
    ASSERT_EQ(sizes.size(), 4u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(sizes[i], 32700u);    /* 327 writes of 100 bytes fill the gathering buffer */
    // Random bytes do not shrink, so a block reaches the compressed limit of 16374 long before it
    // could take in 32768 bytes.
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(200000);
    for (auto &x : noise)
        x = (uint8_t)rng();
    back.clear();
    Sink S;
    sizes = lzfBlocks(compress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, noise, noise.size(), &S), &back);
    EXPECT_TRUE(back == noise);
    for (size_t cbBlock : sizes)
        EXPECT_LT(cbBlock, 32768u);
    // However large the write, one output call gets at most 128 KiB.
    for (size_t cbCall : S.calls)
        EXPECT_LE(cbCall, 128u * 1024);
}

TEST(ZipComp, OutputBlocksAreFull)
{
    auto data = sample(1000000, 9);
    for (RTZIPTYPE enmType : { RTZIPTYPE_STORE, RTZIPTYPE_ZLIB })
    {
        Sink S;
        // The store level keeps the output large, so there are several output calls to look at.
        compress(enmType, RTZIPLEVEL_STORE, data, 4000, &S);
        ASSERT_GE(S.calls.size(), 2u);
        // The last call carries the remainder and may be shorter, so it is left out; the calls
        // before it must be exactly 131072 bytes.
        for (size_t i = 0; i + 1 < S.calls.size(); i++)
            EXPECT_EQ(S.calls[i], 128u * 1024) << (int)enmType;
    }
}

TEST(ZipComp, DecompressesZlibMadeData)
{
    auto data = sample(77777, 4);
    uLongf cbZ = compressBound(data.size());
    std::vector<uint8_t> z(cbZ + 1);
    // cbZ goes in as the available room and comes back as the real length. Writing from index 1
    // keeps index 0 free for the type byte, which zlib does not know about.
    ASSERT_EQ(compress2(&z[1], &cbZ, data.data(), data.size(), 9), Z_OK);
    z.resize(cbZ + 1);
    z[0] = 3;
    std::vector<uint8_t> out;
    /* Into a buffer exactly as large as the data, without a count. */
    EXPECT_EQ(decompress(z, data.size(), true, data.size(), &out), VINF_SUCCESS);
    EXPECT_TRUE(out == data);

    /* Raw deflate. */
    z_stream Z;
    memset(&Z, 0, sizeof(Z));
    // Negative window bits make zlib write raw deflate data without its header and checksum, the
    // form that goes with type byte 8.
    ASSERT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> raw(compressBound(data.size()) + 1);
    Z.next_in = data.data();
    Z.avail_in = (uInt)data.size();
    Z.next_out = &raw[1];
    // One byte less than the vector, because the output starts at index 1.
    Z.avail_out = (uInt)raw.size() - 1;
    ASSERT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    raw.resize(Z.total_out + 1);
    deflateEnd(&Z);
    raw[0] = 8;
    EXPECT_EQ(decompress(raw, 5000, false, data.size(), &out), VINF_SUCCESS);
    EXPECT_TRUE(out == data);

    /* Truncated: the input ends inside the stream. */
    std::vector<uint8_t> cut(z.begin(), z.begin() + z.size() / 2);
    // Running out of input inside a stream gives VERR_ZIP_ERROR here, whereas the block function
    // reports truncated data as VERR_ZIP_CORRUPTED.
    EXPECT_EQ(decompress(cut, 5000, false, data.size(), &out), VERR_ZIP_ERROR);
    /* Asked for more than there is, without a count. */
    EXPECT_EQ(decompress(z, data.size() + 10, true, data.size() + 10, &out), VERR_NO_DATA);
    auto st = compress(RTZIPTYPE_STORE, RTZIPLEVEL_DEFAULT, data, 1000);
    EXPECT_EQ(decompress(st, data.size() + 10, true, data.size() + 10, &out), VERR_NO_DATA);
    /* Corrupted deflate data. */
    auto bad = z;
    // Starting at 10 leaves the type byte and the two bytes of zlib header intact, so the damage
    // is met in the compressed data itself. The XOR value is not zero, so each of the 30 bytes
    // really changes.
    for (size_t i = 10; i < 40; i++)
        bad[i] ^= 0x5a;
    EXPECT_EQ(decompress(bad, 5000, false, data.size(), &out), VERR_ZIP_CORRUPTED);

    /* A stream that needs a preset dictionary: corrupted, with and without a count (never claimed as filled). */
    std::vector<uint8_t> dict = ZipTest::zlibWithDictionary(data);
    dict.insert(dict.begin(), (uint8_t)RTZIPTYPE_ZLIB);
    EXPECT_EQ(decompress(dict, 5000, false, data.size(), &out), VERR_ZIP_CORRUPTED);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(decompress(dict, data.size(), true, data.size(), &out), VERR_ZIP_CORRUPTED);
    EXPECT_TRUE(out.empty());
    size_t cbSrc = 0, cbDst = 0;
    std::vector<uint8_t> blk(data.size());
    // The block function is told the codec by its caller, so it gets the data without the type
    // byte.
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, &dict[1], dict.size() - 1, &cbSrc, blk.data(), blk.size(), &cbDst),
              VERR_ZIP_CORRUPTED);
}

TEST(ZipComp, RefusedCodecsAndHeaders)
{
    Sink S;
    PRTZIPCOMP pComp = NULL;
    EXPECT_EQ(RTZipCompCreate(&pComp, &S, sinkOut, (RTZIPTYPE)9, RTZIPLEVEL_DEFAULT), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipCompCreate(&pComp, &S, sinkOut, RTZIPTYPE_ZLIB, (RTZIPLEVEL)4), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipCompCreate(&pComp, &S, NULL, RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT), VERR_INVALID_POINTER);
    EXPECT_EQ(RTZipCompCreate(NULL, &S, sinkOut, RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT), VERR_INVALID_POINTER);
    // These are values of the type that have no compressor, and they get a different status from a
    // number outside the range such as 9.
    for (RTZIPTYPE enmType : { RTZIPTYPE_INVALID, RTZIPTYPE_BZLIB, RTZIPTYPE_LZJB, RTZIPTYPE_LZO })
        EXPECT_EQ(RTZipCompCreate(&pComp, &S, sinkOut, enmType, RTZIPLEVEL_DEFAULT), VERR_NOT_IMPLEMENTED);
    // The refused calls must leave the handle as it was, so a caller never sees a pointer to
    // destroy.
    EXPECT_EQ(pComp, nullptr);
    PRTZIPDECOMP pDecomp = NULL;
    EXPECT_EQ(RTZipDecompCreate(&pDecomp, NULL, NULL), VERR_INVALID_POINTER);

    /* Unknown and reserved type bytes; after a failed selection nothing more is read. */
    struct { uint8_t bType; int rcFirst; } const aTypes[] =
    {
        { 9, VERR_INVALID_MAGIC }, { 0, VERR_INVALID_MAGIC }, { 1, VERR_INVALID_MAGIC },
        { 4, VERR_NOT_SUPPORTED }, { 6, VERR_NOT_SUPPORTED }, { 7, VERR_NOT_SUPPORTED },
    };
    for (auto const &t : aTypes)
    {
        Source Src;
        Src.data = { t.bType, 1, 2, 3 };
        ASSERT_EQ(RTZipDecompCreate(&pDecomp, &Src, sourceIn), VINF_SUCCESS);
        uint8_t ab[4];
        size_t cb;
        // A read of 0 bytes succeeds without calling for input. The type byte is fetched by the
        // first read that wants data, so creation and empty reads cannot report a bad type.
        EXPECT_EQ(RTZipDecompress(pDecomp, ab, 0, &cb), VINF_SUCCESS);
        EXPECT_EQ(Src.off, 0u);
        EXPECT_EQ(RTZipDecompress(pDecomp, ab, sizeof(ab), &cb), t.rcFirst) << (int)t.bType;
        // After the failed selection the status is VERR_NOT_SUPPORTED for each type, even where
        // the first read said VERR_INVALID_MAGIC. The unchanged offset of 1 shows that the three
        // bytes after the type byte were left alone.
        EXPECT_EQ(RTZipDecompress(pDecomp, ab, sizeof(ab), &cb), VERR_NOT_SUPPORTED);
        EXPECT_EQ(Src.off, 1u);
        EXPECT_EQ(RTZipDecompDestroy(pDecomp), VINF_SUCCESS);
    }

    /* Bad LZF block headers. */
    auto good = compress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, sample(1000), 1000);
    // off counts from the start of the stream, so it is one more than the offset in the header:
    // magic at 1, compressed length at 3, uncompressed length at 9. The bytes are low first: 0xf7,
    // 0x3f is 0x3ff7 or 16375, one above the limit, and 0x01, 0x80 is 0x8001 or 32769.
    struct { size_t off; uint8_t b0, b1; } const aHdrs[] =
    {
        { 1, 0x5b, 0x56 },  /* magic 0x565B */
        { 3, 0, 0 },        /* compressed length 0 */
        { 3, 0xf7, 0x3f },  /* 16375 */
        { 9, 0x01, 0x80 },  /* uncompressed length 32769 */
        { 9, 0, 0 },        /* 0 */
    };
    for (auto const &h : aHdrs)
    {
        auto v = good;
        v[h.off] = h.b0;
        v[h.off + 1] = h.b1;
        std::vector<uint8_t> out;
        EXPECT_EQ(decompress(v, 5000, false, 1000, &out), VERR_GENERAL_FAILURE) << h.off;
    }
    /* A block whose data does not decompress to its announced length. */
    auto v = good;
    // 1000 is 0x03e8, so the low byte goes from 0xe8 to 0xe9 without a carry and the header
    // announces 1001. That length is within the limits, so the mismatch can show up only when the
    // data is decompressed.
    v[9] = (uint8_t)(v[9] + 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(decompress(v, 5000, false, 1000, &out), VERR_GENERAL_FAILURE);
}

TEST(ZipComp, CallbackFailuresAndUnfinishedDestroy)
{
    auto data = sample(400000, 2);
    for (RTZIPTYPE enmType : { RTZIPTYPE_STORE, RTZIPTYPE_ZLIB, RTZIPTYPE_LZF })
    {
        Sink S;
        S.iFailAt = 1;
        S.rcFail  = VERR_DISK_FULL;
        PRTZIPCOMP pZip;
        ASSERT_EQ(RTZipCompCreate(&pZip, &S, sinkOut, enmType, RTZIPLEVEL_STORE), VINF_SUCCESS);
        int rc = RTZipCompress(pZip, data.data(), data.size());
        // Output is buffered, so the callback may first run during the write or not until the
        // finish. Either call may deliver the failure, but the status must be the callback's own.
        if (rc == VINF_SUCCESS)
            rc = RTZipCompFinish(pZip);
        EXPECT_EQ(rc, VERR_DISK_FULL) << (int)enmType;
        /* Destroying without a finished stream still frees everything. */
        EXPECT_EQ(RTZipCompDestroy(pZip), VINF_SUCCESS);
    }

    Source Src;
    Src.data = compress(RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT, data, 50000);
    // Set after the stream was made, so the data is good and the very first input call fails. The
    // read must pass on this status and not turn it into one about bad data.
    Src.rcFail = VERR_READ_ERROR;
    PRTZIPDECOMP pDecomp;
    ASSERT_EQ(RTZipDecompCreate(&pDecomp, &Src, sourceIn), VINF_SUCCESS);
    uint8_t ab[100];
    EXPECT_EQ(RTZipDecompress(pDecomp, ab, sizeof(ab), NULL), VERR_READ_ERROR);
    EXPECT_EQ(RTZipDecompDestroy(pDecomp), VINF_SUCCESS);
}

/* Streams made in memory that earlier held other data (here blocks of about the instance size filled
   with a pattern and freed just before) make the same bytes as the first stream and read back whole:
   nothing an instance reads may depend on what its memory held before. */
TEST(ZipComp, InstancesInReusedMemoryActAsNew)
{
    auto data = sample(200000, 3);
    struct { RTZIPTYPE enmType; RTZIPLEVEL enmLevel; size_t cbChunk; } const aCases[] =
    {
        { RTZIPTYPE_STORE,          RTZIPLEVEL_DEFAULT, 70000 },
        { RTZIPTYPE_ZLIB,           RTZIPLEVEL_DEFAULT, 70000 },
        { RTZIPTYPE_ZLIB_NO_HEADER, RTZIPLEVEL_FAST,    70000 },
        { RTZIPTYPE_LZF,            RTZIPLEVEL_DEFAULT, 100 },      /* gathered small chunks */
        { RTZIPTYPE_LZF,            RTZIPLEVEL_DEFAULT, 70000 },
    };
    // Fills and frees blocks from 160 to 168 KiB in steps of 1 KiB, then one of 164 KiB, so that
    // an instance of about that size is likely to get memory holding the pattern. An ASSERT in
    // here leaves the lambda only, not the test.
    auto dirtyHeap = [](uint8_t bFill)
    {
        for (size_t cb = 160 * 1024; cb <= 168 * 1024; cb += 1024)
        {
            void *pv = malloc(cb);
            ASSERT_NE(pv, nullptr);
            memset(pv, bFill, cb);
            free(pv);
        }
        void *pv = malloc(164 * 1024);
        ASSERT_NE(pv, nullptr);
        memset(pv, bFill, 164 * 1024);
        free(pv);
    };
    for (auto const &c : aCases)
    {
        // Made before the first fill of this case, as the stream the later ones are compared with.
        auto const reference = compress(c.enmType, c.enmLevel, data, c.cbChunk);
        ASSERT_FALSE(reference.empty());
        for (uint8_t bFill : { (uint8_t)0xff, (uint8_t)0xa5, (uint8_t)0x01 })
        {
            dirtyHeap(bFill);
            auto stream = compress(c.enmType, c.enmLevel, data, c.cbChunk);
            EXPECT_TRUE(stream == reference) << (int)c.enmType << " fill " << (int)bFill;
            // The compression above has used and freed memory since the last fill, so the pattern
            // is laid down again for the decompressor.
            dirtyHeap(bFill);
            std::vector<uint8_t> out;
            EXPECT_EQ(decompress(reference, 65536, true, data.size(), &out), VINF_SUCCESS) << (int)c.enmType;
            EXPECT_TRUE(out == data) << (int)c.enmType << " fill " << (int)bFill;
        }
    }
}

TEST(ZipBlock, CompressAndDecompress)
{
    auto data = sample(50000, 6);
    std::vector<uint8_t> dst(60000);
    size_t cb = 0, cbSrc = 0;

    /* LZF blocks are bare liblzf data. */
    ASSERT_EQ(RTZipBlockCompress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, 0, data.data(), data.size(), dst.data(), dst.size(), &cb),
              VINF_SUCCESS);
    std::vector<uint8_t> back(data.size());
    // Decoding with liblzf directly shows that a block has neither the type byte nor the 10 byte
    // header of the stream format.
    EXPECT_EQ(lzf_decompress(dst.data(), (unsigned)cb, back.data(), (unsigned)back.size()), data.size());
    EXPECT_TRUE(back == data);
    size_t cbOut = 0;
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, dst.data(), cb, &cbSrc, back.data(), back.size(), &cbOut), VINF_SUCCESS);
    EXPECT_EQ(cbOut, data.size());
    EXPECT_EQ(cbSrc, cb);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, dst.data(), cb, NULL, back.data(), back.size() - 1, NULL),
              VERR_BUFFER_OVERFLOW);
    // In LZF a first byte of 0xff starts a back reference, and with no output before it there is
    // nothing to refer to.
    uint8_t abGarbage[] = { 0xff, 0xff, 0xff, 0xff };
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, abGarbage, sizeof(abGarbage), NULL, back.data(), back.size(), NULL),
              VERR_GENERAL_FAILURE);
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, 0, data.data(), data.size(), dst.data(), 100, &cb),
              VERR_BUFFER_OVERFLOW);
    /* An empty source is refused without reading from it. */
    std::vector<uint8_t> none;
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZF, 0, none.data(), 0, NULL, back.data(), back.size(), NULL),
              VERR_GENERAL_FAILURE);
    // The target has 60000 bytes, yet an empty source gives the same status as a target that is
    // too small, so callers cannot tell the two apart by the status.
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_LZF, RTZIPLEVEL_DEFAULT, 0, none.data(), 0, dst.data(), dst.size(), &cb),
              VERR_BUFFER_OVERFLOW);

    /* Store. */
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_STORE, RTZIPLEVEL_DEFAULT, 0, data.data(), data.size(), dst.data(), 100, &cb),
              VERR_BUFFER_OVERFLOW);
    // A target of exactly the source size is enough, since store adds no bytes.
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_STORE, RTZIPLEVEL_DEFAULT, 0, data.data(), 1000, dst.data(), 1000, &cb),
              VINF_SUCCESS);
    EXPECT_EQ(cb, 1000u);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_STORE, 0, dst.data(), 1000, &cbSrc, back.data(), 1000, &cbOut), VINF_SUCCESS);
    EXPECT_EQ(cbSrc, 1000u);
    EXPECT_EQ(cbOut, 1000u);
    EXPECT_EQ(0, memcmp(back.data(), data.data(), 1000));

    /* Codec checks. */
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_ZLIB, RTZIPLEVEL_DEFAULT, 0, data.data(), 10, dst.data(), dst.size(), &cb),
              VERR_NOT_SUPPORTED);
    // Two kinds of refusal are kept apart: zlib is a known block codec without block compression,
    // while the headerless and automatic types are not accepted as block types. Decompression
    // below makes the same split with LZO and the headerless type.
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_ZLIB_NO_HEADER, RTZIPLEVEL_DEFAULT, 0, data.data(), 10, dst.data(), dst.size(), &cb),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipBlockCompress(RTZIPTYPE_AUTO, RTZIPLEVEL_DEFAULT, 0, data.data(), 10, dst.data(), dst.size(), &cb),
              VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_LZO, 0, data.data(), 10, NULL, dst.data(), dst.size(), NULL), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB_NO_HEADER, 0, data.data(), 10, NULL, dst.data(), dst.size(), NULL),
              VERR_INVALID_PARAMETER);

    /* zlib data made by zlib: exact, one byte short, truncated, trailing bytes. */
    uLongf cbZ = compressBound(data.size());
    // The 7 extra bytes stand after the zlib data and are passed as source too. Decompression must
    // stop at the end of the stream and report cbZ consumed, not cbZ + 7.
    std::vector<uint8_t> z(cbZ + 7);
    ASSERT_EQ(compress2(z.data(), &cbZ, data.data(), data.size(), 6), Z_OK);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, z.data(), cbZ + 7, &cbSrc, back.data(), back.size(), &cbOut),
              VINF_SUCCESS);
    EXPECT_EQ(cbSrc, (size_t)cbZ);
    EXPECT_EQ(cbOut, data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, z.data(), cbZ, NULL, back.data(), back.size() - 1, NULL),
              VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, z.data(), cbZ / 2, NULL, back.data(), back.size(), NULL),
              VERR_ZIP_CORRUPTED);
    // Changes the first byte of the zlib header. The two header bytes, read as one number, must be
    // a multiple of 31; this moves the number by 4096, which is not a multiple of 31, so the
    // header check fails before any data is decoded.
    z[0] ^= 0x10;
    EXPECT_EQ(RTZipBlockDecompress(RTZIPTYPE_ZLIB, 0, z.data(), cbZ, NULL, back.data(), back.size(), NULL),
              VERR_ZIP_CORRUPTED);
}
