/*
 * Tests of the gzip streams: data compressed by the gzip tool and by zlib
 * decompressed, our compressor's output checked by the gzip tool, header
 * checks, position and direction checks, skipping, the sync point of Flush,
 * output block sizes, and bit-flipped and truncated input giving statuses.
 */
#include <gtest/gtest.h>

#include <nelk/zip.h>
#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include "../file/file-testdir.h"
#include "../vfs/vfs-testobj.h"
#include "zip-testutil.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

/** Text-like data that compresses, with some noise. */
std::vector<uint8_t> sampleData(size_t cb, unsigned uSeed = 1)
{
    std::mt19937 rng(uSeed);
    static const char *const s_apszWords[] = { "alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta " };
    std::vector<uint8_t> v;
    while (v.size() < cb)
    {
        const char *psz = s_apszWords[rng() % 6];
        v.insert(v.end(), psz, psz + strlen(psz));
        if (rng() % 7 == 0)
            v.push_back((uint8_t)rng());
    }
    v.resize(cb);
    return v;
}

std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &strPath, const std::vector<uint8_t> &v)
{
    std::ofstream f(strPath, std::ios::binary);
    f.write((const char *)v.data(), (std::streamsize)v.size());
}

/** Runs the gzip tool on @a vIn with @a pszArgs (reading from and writing to files in @a Dir). */
std::vector<uint8_t> runGzip(const FileTestDir &Dir, const char *pszArgs, const std::vector<uint8_t> &vIn)
{
    writeFile(Dir.file("in"), vIn);
    std::string strCmd = std::string("gzip ") + pszArgs + " < '" + Dir.file("in") + "' > '" + Dir.file("out") + "'";
    EXPECT_EQ(system(strCmd.c_str()), 0) << strCmd;
    return readFile(Dir.file("out"));
}

RTVFSIOSTREAM memStream(const std::vector<uint8_t> &v)
{
    RTVFSIOSTREAM hIos = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, v.data(), v.size(), &hIos), VINF_SUCCESS);
    return hIos;
}

/** Decompresses @a vIn to its end; returns the last read status and the bytes in @a pvOut. */
int gunzipAll(const std::vector<uint8_t> &vIn, std::vector<uint8_t> *pvOut, uint32_t fFlags = 0, size_t cbChunk = 7000)
{
    pvOut->clear();
    RTVFSIOSTREAM hIn = memStream(vIn);
    RTVFSIOSTREAM hGz = NIL_RTVFSIOSTREAM;
    int rc = RTZipGzipDecompressIoStream(hIn, fFlags, &hGz);
    RTVfsIoStrmRelease(hIn);
    if (RT_FAILURE(rc))
        return rc;
    std::vector<uint8_t> buf(cbChunk);
    for (;;)
    {
        size_t cb = 0;
        rc = RTVfsIoStrmRead(hGz, buf.data(), buf.size(), true, &cb);
        if (RT_FAILURE(rc))
            break;
        pvOut->insert(pvOut->end(), buf.begin(), buf.begin() + cb);
        if (rc == VINF_EOF)
            break;
    }
    RTVfsIoStrmRelease(hGz);
    return rc;
}

/** Compresses @a v with our compressor into a memory file and returns the file's bytes. */
std::vector<uint8_t> gzipOurs(const std::vector<uint8_t> &v, uint8_t uLevel = 6)
{
    RTVFSFILE hFile;
    EXPECT_EQ(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &hFile), VINF_SUCCESS);
    RTVFSIOSTREAM hDst = RTVfsFileToIoStream(hFile);
    RTVFSIOSTREAM hGz = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(RTZipGzipCompressIoStream(hDst, 0, uLevel, &hGz), VINF_SUCCESS);
    RTVfsIoStrmRelease(hDst);
    size_t off = 0;
    while (off < v.size())
    {
        size_t cb = std::min<size_t>(v.size() - off, 10000);
        size_t cbWritten = 0;
        EXPECT_EQ(RTVfsIoStrmWrite(hGz, &v[off], cb, true, &cbWritten), VINF_SUCCESS);
        EXPECT_EQ(cbWritten, cb);
        off += cb;
    }
    EXPECT_EQ(RTVfsIoStrmTell(hGz), (RTFOFF)v.size());
    RTVfsIoStrmRelease(hGz);    /* the close writes the trailer */
    uint64_t cbFile = 0;
    RTVfsFileGetSize(hFile, &cbFile);
    std::vector<uint8_t> out((size_t)cbFile);
    if (cbFile)
    {
        EXPECT_EQ(RTVfsFileReadAt(hFile, 0, out.data(), out.size(), NULL), VINF_SUCCESS);
    }
    RTVfsFileRelease(hFile);
    return out;
}

} // namespace

TEST(GzipStream, DecompressesToolOutput)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    struct { size_t cb; const char *pszArgs; size_t cbChunk; } const aCases[] =
    {
        { 0,       "-c",       100 },
        { 1,       "-c -9",    100 },
        { 300000,  "-c",       7000 },
        { 300000,  "-c -1 -n", 1 << 20 },
        { 70000,   "-c",       1 },
    };
    for (auto const &t : aCases)
    {
        auto data = sampleData(t.cb);
        auto gz = runGzip(Dir, t.pszArgs, data);
        std::vector<uint8_t> out;
        EXPECT_EQ(gunzipAll(gz, &out, 0, t.cbChunk), VINF_EOF) << t.cb << " " << t.pszArgs;
        EXPECT_TRUE(out == data) << t.cb << " " << t.pszArgs;
    }

    /* A name in the header (gzip stores it without -n) is parsed by inflate. */
    writeFile(Dir.file("named.txt"), sampleData(5000));
    ASSERT_EQ(system(("gzip -k '" + Dir.file("named.txt") + "'").c_str()), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(gunzipAll(readFile(Dir.file("named.txt.gz")), &out), VINF_EOF);
    EXPECT_TRUE(out == sampleData(5000));
}

TEST(GzipStream, ZlibHeaderOnlyWhenAsked)
{
    auto data = sampleData(20000);
    uLongf cbZ = compressBound(data.size());
    std::vector<uint8_t> z(cbZ);
    ASSERT_EQ(compress2(z.data(), &cbZ, data.data(), data.size(), 6), Z_OK);
    z.resize(cbZ);

    std::vector<uint8_t> out;
    EXPECT_EQ(gunzipAll(z, &out), VERR_ZIP_BAD_HEADER);
    EXPECT_EQ(gunzipAll(z, &out, RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR), VINF_EOF);
    EXPECT_TRUE(out == data);

    /* A zlib stream that needs a preset dictionary cannot be read: a status, not success without bytes. */
    std::vector<uint8_t> const zDict = ZipTest::zlibWithDictionary(data);
    EXPECT_EQ(gunzipAll(zDict, &out, RTZIPGZIPDECOMP_F_ALLOW_ZLIB_HDR), VERR_ZIP_CORRUPTED);
    EXPECT_TRUE(out.empty());
}

TEST(GzipStream, HeaderChecks)
{
    FileTestDir Dir;
    auto gz = runGzip(Dir, "-c", sampleData(1000));
    ASSERT_GE(gz.size(), 18u);

    struct { size_t off; uint8_t b; uint32_t fFlags; int rcExp; } const aCases[] =
    {
        { 2, 7,    0, VERR_ZIP_UNSUPPORTED_METHOD },
        { 3, 0x20, 0, VERR_ZIP_BAD_HEADER },        /* not taken as gzip */
        { 3, 0x20, 1, VERR_ZIP_BAD_HEADER },        /* nor as zlib */
        { 0, 0x1e, 0, VERR_ZIP_BAD_HEADER },
        { 1, 0x8c, 0, VERR_ZIP_BAD_HEADER },
    };
    for (auto const &t : aCases)
    {
        auto v = gz;
        v[t.off] = t.b;
        std::vector<uint8_t> out;
        EXPECT_EQ(gunzipAll(v, &out, t.fFlags), t.rcExp) << t.off << "=" << (unsigned)t.b;
    }

    /* Fewer than 10 bytes fail creation with the read's status. */
    std::vector<uint8_t> out;
    EXPECT_EQ(gunzipAll(std::vector<uint8_t>(gz.begin(), gz.begin() + 9), &out), VERR_EOF);
    EXPECT_EQ(gunzipAll(std::vector<uint8_t>(), &out), VERR_EOF);
}

TEST(GzipStream, ArgumentChecks)
{
    RTVFSIOSTREAM hIn = memStream(sampleData(100));
    RTVFSIOSTREAM hOut = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(RTZipGzipDecompressIoStream(hIn, 2, &hOut), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipGzipDecompressIoStream(NIL_RTVFSIOSTREAM, 0, &hOut), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTZipGzipDecompressIoStream(hIn, 0, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTZipGzipCompressIoStream(hIn, 0, 0, &hOut), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipGzipCompressIoStream(hIn, 0, 10, &hOut), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipGzipCompressIoStream(hIn, 1, 5, &hOut), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTZipGzipCompressIoStream(NIL_RTVFSIOSTREAM, 0, 5, &hOut), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTZipGzipCompressIoStream(hIn, 0, 5, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(hOut, NIL_RTVFSIOSTREAM);
    /* Every failure gave the input's reference back. */
    EXPECT_EQ(RTVfsIoStrmRetain(hIn), 2u);
    EXPECT_EQ(RTVfsIoStrmRelease(hIn), 1u);
    RTVfsIoStrmRelease(hIn);
}

TEST(GzipStream, RoundTripThroughTool)
{
    FileTestDir Dir;
    for (uint8_t uLevel : { 1, 6, 9 })
    {
        auto data = sampleData(400000, uLevel);
        auto gz = gzipOurs(data, uLevel);
        ASSERT_GE(gz.size(), 18u);
        EXPECT_EQ(gz[0], 0x1f);
        EXPECT_EQ(gz[1], 0x8b);
        EXPECT_EQ(gz[2], 8);
        EXPECT_TRUE(runGzip(Dir, "-dc", gz) == data) << (unsigned)uLevel;
        std::vector<uint8_t> out;
        EXPECT_EQ(gunzipAll(gz, &out), VINF_EOF);
        EXPECT_TRUE(out == data);
    }
    /* Nothing written still makes a complete gzip file of empty content. */
    auto gz = gzipOurs(std::vector<uint8_t>());
    EXPECT_TRUE(runGzip(Dir, "-dc", gz).empty());
}

TEST(GzipStream, PositionsDirectionsAndSkip)
{
    auto data = sampleData(200000);
    FileTestDir Dir;
    auto gz = runGzip(Dir, "-c", data);
    RTVFSIOSTREAM hIn = memStream(gz);
    RTVFSIOSTREAM hGz;
    ASSERT_EQ(RTZipGzipDecompressIoStream(hIn, 0, &hGz), VINF_SUCCESS);

    uint32_t fEvents = 0;
    EXPECT_EQ(RTVfsIoStrmPoll(hGz, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE, 0, false, &fEvents), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);

    uint8_t ab[100];
    EXPECT_EQ(RTVfsIoStrmReadAt(hGz, 0, ab, sizeof(ab), true, NULL), VINF_SUCCESS);
    EXPECT_EQ(0, memcmp(ab, data.data(), sizeof(ab)));
    EXPECT_EQ(RTVfsIoStrmReadAt(hGz, 100, ab, sizeof(ab), true, NULL), VINF_SUCCESS);
    EXPECT_EQ(0, memcmp(ab, &data[100], sizeof(ab)));
    EXPECT_EQ(RTVfsIoStrmReadAt(hGz, 50, ab, sizeof(ab), true, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTVfsIoStrmReadAt(hGz, 1000, ab, sizeof(ab), true, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTVfsIoStrmWrite(hGz, ab, sizeof(ab), true, NULL), VERR_ACCESS_DENIED);

    /* Skipping reads and discards. */
    EXPECT_EQ(RTVfsIoStrmSkip(hGz, 150000), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmTell(hGz), 150200);
    EXPECT_EQ(RTVfsIoStrmRead(hGz, ab, sizeof(ab), true, NULL), VINF_SUCCESS);
    EXPECT_EQ(0, memcmp(ab, &data[150200], sizeof(ab)));

    /* A full read without a count that meets the end is VERR_EOF; then the end stays. */
    std::vector<uint8_t> big(100000);
    EXPECT_EQ(RTVfsIoStrmRead(hGz, big.data(), big.size(), true, NULL), VERR_EOF);
    size_t cb = 1;
    EXPECT_EQ(RTVfsIoStrmRead(hGz, ab, sizeof(ab), true, &cb), VINF_EOF);
    EXPECT_EQ(cb, 0u);
    EXPECT_TRUE(RTVfsIoStrmIsAtEnd(hGz));
    RTVfsIoStrmRelease(hGz);

    /* The compressor refuses reads and foreign offsets. */
    RTVFSFILE hFile;
    ASSERT_EQ(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &hFile), VINF_SUCCESS);
    RTVFSIOSTREAM hDst = RTVfsFileToIoStream(hFile);
    ASSERT_EQ(RTZipGzipCompressIoStream(hDst, 0, 6, &hGz), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmRead(hGz, ab, sizeof(ab), true, NULL), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTVfsIoStrmWriteAt(hGz, 0, ab, sizeof(ab), true, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTVfsIoStrmWriteAt(hGz, 5, ab, sizeof(ab), true, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTVfsIoStrmPoll(hGz, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE, 0, false, &fEvents), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_WRITE);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hDst);
    RTVfsFileRelease(hFile);
    RTVfsIoStrmRelease(hIn);
}

TEST(GzipStream, FlushMakesSyncPointAndBlocksAreLarge)
{
    /* Incompressible data into a recording stream. */
    std::mt19937 rng(99);
    std::vector<uint8_t> data(600000);
    for (auto &b : data)
        b = (uint8_t)rng();
    TstVfsState St;
    RTVFSIOSTREAMOPS Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, false, false, false);
    RTVFSIOSTREAM hDst;
    ASSERT_EQ(tstVfsNewIoStream(&Ops, &St, RTFILE_OPEN_WRITE, &hDst), VINF_SUCCESS);
    RTVFSIOSTREAM hGz;
    ASSERT_EQ(RTZipGzipCompressIoStream(hDst, 0, 6, &hGz), VINF_SUCCESS);
    ASSERT_EQ(RTVfsIoStrmWrite(hGz, data.data(), data.size(), true, NULL), VINF_SUCCESS);
    for (size_t cb : St.writeSizes)
        EXPECT_GE(cb, 65536u - 4096u);
    ASSERT_EQ(RTVfsIoStrmFlush(hGz), VINF_SUCCESS);
    EXPECT_GE(St.cFlush, 1u);

    /* Everything written so far can be inflated from what reached the stream, before the trailer. */
    z_stream Z;
    memset(&Z, 0, sizeof(Z));
    ASSERT_EQ(inflateInit2(&Z, 16 + 15), Z_OK);
    std::vector<uint8_t> out(data.size() + 16);
    Z.next_in   = St.data.data();
    Z.avail_in  = (uInt)St.data.size();
    Z.next_out  = out.data();
    Z.avail_out = (uInt)out.size();
    int zrc = inflate(&Z, Z_SYNC_FLUSH);
    EXPECT_TRUE(zrc == Z_OK || zrc == Z_BUF_ERROR) << zrc;
    EXPECT_EQ(Z.total_out, data.size());
    EXPECT_EQ(0, memcmp(out.data(), data.data(), data.size()));
    inflateEnd(&Z);

    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hDst);
    std::vector<uint8_t> back;
    EXPECT_EQ(gunzipAll(St.data, &back), VINF_EOF);
    EXPECT_TRUE(back == data);
}

TEST(GzipStream, MemorisedDecompressorHasTheDataSize)
{
    /* The decompressor reports its input's information; the memorised file's size is the data's. */
    FileTestDir Dir;
    auto data = sampleData(50000);
    auto gz = runGzip(Dir, "-c", data);
    RTVFSIOSTREAM hIn = memStream(gz);
    RTVFSIOSTREAM hGz;
    ASSERT_EQ(RTZipGzipDecompressIoStream(hIn, 0, &hGz), VINF_SUCCESS);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTVfsIoStrmQueryInfo(hGz, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, (int64_t)gz.size());
    RTVFSFILE hFile;
    ASSERT_EQ(RTVfsMemorizeIoStreamAsFile(hGz, RTFILE_OPEN_READ, &hFile), VINF_SUCCESS);
    uint64_t cbFile = 0;
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, data.size());
    std::vector<uint8_t> v(data.size());
    EXPECT_EQ(RTVfsFileRead(hFile, v.data(), v.size(), NULL), VINF_SUCCESS);
    EXPECT_TRUE(v == data);
    RTVfsFileRelease(hFile);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hIn);

    /* Small data memorised from a gzip stream that is larger than the data. */
    auto tiny = sampleData(3);
    auto gzTiny = runGzip(Dir, "-c", tiny);
    hIn = memStream(gzTiny);
    ASSERT_EQ(RTZipGzipDecompressIoStream(hIn, 0, &hGz), VINF_SUCCESS);
    ASSERT_EQ(RTVfsMemorizeIoStreamAsFile(hGz, RTFILE_OPEN_READ, &hFile), VINF_SUCCESS);
    EXPECT_EQ(RTVfsFileGetSize(hFile, &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, 3u);
    RTVfsFileRelease(hFile);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hIn);
}

TEST(GzipStream, DamagedInputGivesStatuses)
{
    FileTestDir Dir;
    auto data = sampleData(30000);
    auto gz = runGzip(Dir, "-c -n", data);

    /* A flipped bit in the deflate data or the trailer is always noticed (block structure or CRC). */
    std::mt19937 rng(7);
    for (unsigned i = 0; i < 300; i++)
    {
        auto v = gz;
        size_t const off = 10 + rng() % (v.size() - 10);
        v[off] ^= (uint8_t)(1u << (rng() % 8));
        std::vector<uint8_t> out;
        int rc = gunzipAll(v, &out);
        EXPECT_TRUE(rc == VERR_ZIP_CORRUPTED || out != data) << "offset " << off << " rc " << rc;
        EXPECT_LE(out.size(), data.size() + 65536);
    }

    /* Input that ends before the end of the compressed data (down to a missing last trailer byte) is
       corrupted, never a clean end; what came out before is a prefix of the data. */
    for (size_t cb = 10; cb < gz.size(); cb += cb + 1 < gz.size() ? 1 + cb / 8 : 1)
    {
        std::vector<uint8_t> out;
        int rc = gunzipAll(std::vector<uint8_t>(gz.begin(), gz.begin() + cb), &out);
        EXPECT_EQ(rc, VERR_ZIP_CORRUPTED) << cb;
        ASSERT_LE(out.size(), data.size());
        EXPECT_TRUE(out.empty() || memcmp(out.data(), data.data(), out.size()) == 0) << cb;
    }
    {
        std::vector<uint8_t> out;
        EXPECT_EQ(gunzipAll(std::vector<uint8_t>(gz.begin(), gz.end() - 1), &out), VERR_ZIP_CORRUPTED);
    }
    /* Without a count as well, and the stream stays corrupted. */
    RTVFSIOSTREAM hIn = memStream(std::vector<uint8_t>(gz.begin(), gz.begin() + gz.size() / 2));
    RTVFSIOSTREAM hGz;
    ASSERT_EQ(RTZipGzipDecompressIoStream(hIn, 0, &hGz), VINF_SUCCESS);
    std::vector<uint8_t> big(data.size());
    EXPECT_EQ(RTVfsIoStrmRead(hGz, big.data(), big.size(), true, NULL), VERR_ZIP_CORRUPTED);
    size_t cbRead = 1;
    EXPECT_EQ(RTVfsIoStrmRead(hGz, big.data(), big.size(), true, &cbRead), VERR_ZIP_CORRUPTED);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hIn);
}
