/*
 * Fuzz target: the gzip streams.  The input (after two option bytes: flags
 * and read size) is decompressed through the gzip decompressor, and what it
 * delivers must be a prefix of what zlib's own inflate makes of the same
 * bytes; then the input is compressed with our compressor at a level taken
 * from the options and decompressed again, which must give it back.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/zip.h>

#include <zlib.h>

namespace {

/** Cap on the output looked at, so that a small bomb stays quick. */
size_t const g_cbMaxOut = 4 * 1024 * 1024;

/** zlib's reading of the bytes (gzip or zlib header, as ours accepts them), capped. */
std::vector<uint8_t> zlibInflate(const uint8_t *pb, size_t cb)
{
    std::vector<uint8_t> out;
    z_stream Z;
    std::memset(&Z, 0, sizeof(Z));
    if (inflateInit2(&Z, 32 + 15) != Z_OK)
        return out;
    Z.next_in  = const_cast<Bytef *>(pb);
    Z.avail_in = (uInt)cb;
    uint8_t ab[16384];
    for (;;)
    {
        Z.next_out  = ab;
        Z.avail_out = sizeof(ab);
        int zrc = inflate(&Z, Z_NO_FLUSH);
        out.insert(out.end(), ab, ab + (sizeof(ab) - Z.avail_out));
        if (zrc != Z_OK || out.size() > g_cbMaxOut)
            break;
    }
    inflateEnd(&Z);
    return out;
}

std::vector<uint8_t> readAll(RTVFSIOSTREAM hIos, size_t cbChunk, int *prc)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(cbChunk);
    for (;;)
    {
        size_t cb = 0;
        int rc = RTVfsIoStrmRead(hIos, buf.data(), buf.size(), true, &cb);
        *prc = rc;
        if (RT_FAILURE(rc))
            break;
        FUZZ_CHECK(cb <= buf.size());
        out.insert(out.end(), buf.begin(), buf.begin() + cb);
        if (rc == VINF_EOF || out.size() > g_cbMaxOut)
            break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bFlags = In.byte();
    size_t const cbChunk = 1 + In.byte() * 97;
    std::string const strRest = In.rest();
    std::vector<uint8_t> const Data(strRest.begin(), strRest.end());

    RTVFSIOSTREAM hIn;
    FUZZ_CHECK(RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, Data.data(), Data.size(), &hIn) == VINF_SUCCESS);
    RTVFSIOSTREAM hGz;
    int rc = RTZipGzipDecompressIoStream(hIn, bFlags & 1, &hGz);
    if (RT_SUCCESS(rc))
    {
        int rcRead = VINF_SUCCESS;
        std::vector<uint8_t> Ours = readAll(hGz, cbChunk, &rcRead);
        std::vector<uint8_t> Ref = zlibInflate(Data.data(), Data.size());
        size_t const cbCmp = std::min(Ours.size(), g_cbMaxOut);
        FUZZ_CHECK(cbCmp <= Ref.size());
        FUZZ_CHECK(cbCmp == 0 || std::memcmp(Ours.data(), Ref.data(), cbCmp) == 0);
        RTVfsIoStrmRelease(hGz);
    }
    RTVfsIoStrmRelease(hIn);

    /* Compress and decompress the bytes. */
    RTVFSFILE hFile;
    FUZZ_CHECK(RTVfsMemFileCreate(NIL_RTVFSIOSTREAM, 0, &hFile) == VINF_SUCCESS);
    RTVFSIOSTREAM hDst = RTVfsFileToIoStream(hFile);
    FUZZ_CHECK(RTZipGzipCompressIoStream(hDst, 0, 1 + (bFlags >> 1) % 9, &hGz) == VINF_SUCCESS);
    FUZZ_CHECK(RTVfsIoStrmWrite(hGz, Data.data(), Data.size(), true, NULL) == VINF_SUCCESS);
    if (bFlags & 0x80)
        FUZZ_CHECK(RTVfsIoStrmFlush(hGz) == VINF_SUCCESS);
    RTVfsIoStrmRelease(hGz);
    FUZZ_CHECK(RTVfsFileSeek(hFile, 0, RTFILE_SEEK_FROM_START, NULL) == VINF_SUCCESS);
    FUZZ_CHECK(RTZipGzipDecompressIoStream(hDst, 0, &hGz) == VINF_SUCCESS);
    int rcRead = VINF_SUCCESS;
    std::vector<uint8_t> Back = readAll(hGz, cbChunk, &rcRead);
    FUZZ_CHECK(rcRead == VINF_EOF);
    FUZZ_CHECK(Back == Data);
    RTVfsIoStrmRelease(hGz);
    RTVfsIoStrmRelease(hDst);
    RTVfsFileRelease(hFile);
    return 0;
}
