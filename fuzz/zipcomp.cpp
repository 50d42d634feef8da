/*
 * Fuzz target: the typed decompressor and the block functions.  After one
 * option byte the input is read as a typed compressed stream through an
 * input callback that hands out pieces of sizes the option byte picks, and
 * decompressed in reads of varying size; then it is handed to the block
 * decompressor as zlib and as LZF data into a bounded buffer; finally it is
 * compressed with the codec the option byte picks and must come back
 * unchanged.  Counts must never exceed what was asked for.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/zip.h>

namespace {

struct FuzzSource
{
    const uint8_t *pb;
    size_t         cb;
    size_t         off;
    size_t         cbPiece;
};

int fuzzIn(void *pvUser, void *pvBuf, size_t cbBuf, size_t *pcbBuf)
{
    FuzzSource *p = (FuzzSource *)pvUser;
    size_t const cbLeft = p->cb - p->off;
    if (!pcbBuf)
    {
        if (cbBuf > cbLeft)
            return VERR_EOF;
    }
    else
    {
        cbBuf = std::min(std::min(cbBuf, cbLeft), p->cbPiece);
        *pcbBuf = cbBuf;
    }
    if (cbBuf)
        std::memcpy(pvBuf, p->pb + p->off, cbBuf);
    p->off += cbBuf;
    return VINF_SUCCESS;
}

int fuzzOut(void *pvUser, const void *pvBuf, size_t cbBuf)
{
    std::vector<uint8_t> *pv = (std::vector<uint8_t> *)pvUser;
    pv->insert(pv->end(), (const uint8_t *)pvBuf, (const uint8_t *)pvBuf + cbBuf);
    return VINF_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    uint8_t const bOpts = In.byte();
    std::string const strRest = In.rest();
    std::vector<uint8_t> const Data(strRest.begin(), strRest.end());

    /* Streaming decompression, capped at 8 MiB of output. */
    FuzzSource Src = { Data.data(), Data.size(), 0, (size_t)1 + (bOpts & 0x0f) * 4099 };
    PRTZIPDECOMP pDecomp;
    FUZZ_CHECK(RTZipDecompCreate(&pDecomp, &Src, fuzzIn) == VINF_SUCCESS);
    std::vector<uint8_t> Buf(1 + (bOpts >> 4) * 5003);
    size_t cbTotal = 0;
    for (unsigned i = 0; i < 10000 && cbTotal < 8 * 1024 * 1024; i++)
    {
        size_t cb = 0;
        size_t const cbAsk = 1 + (i * 7919) % Buf.size();
        int rc = RTZipDecompress(pDecomp, Buf.data(), cbAsk, &cb);
        if (RT_FAILURE(rc))
            break;
        FUZZ_CHECK(cb <= cbAsk);
        if (cb == 0)
            break;
        cbTotal += cb;
    }
    FUZZ_CHECK(RTZipDecompDestroy(pDecomp) == VINF_SUCCESS);

    /* Blocks. */
    std::vector<uint8_t> Dst(64 * 1024);
    for (RTZIPTYPE enmType : { RTZIPTYPE_ZLIB, RTZIPTYPE_LZF, RTZIPTYPE_STORE })
    {
        size_t cbSrc = 0, cbDst = 0;
        int rc = RTZipBlockDecompress(enmType, 0, Data.data(), Data.size(), &cbSrc, Dst.data(), Dst.size(), &cbDst);
        if (RT_SUCCESS(rc))
        {
            FUZZ_CHECK(cbSrc <= Data.size());
            FUZZ_CHECK(cbDst <= Dst.size());
        }
    }

    /* Round trip through the compressor. */
    static RTZIPTYPE const s_aTypes[] = { RTZIPTYPE_STORE, RTZIPTYPE_ZLIB, RTZIPTYPE_LZF, RTZIPTYPE_ZLIB_NO_HEADER };
    std::vector<uint8_t> Stream;
    PRTZIPCOMP pComp;
    FUZZ_CHECK(RTZipCompCreate(&pComp, &Stream, fuzzOut, s_aTypes[bOpts % 4], (RTZIPLEVEL)((bOpts >> 2) % 4)) == VINF_SUCCESS);
    size_t const cbPiece = 1 + (bOpts >> 4) * 61;
    for (size_t off = 0; off < Data.size(); off += cbPiece)
        FUZZ_CHECK(RTZipCompress(pComp, &Data[off], std::min(cbPiece, Data.size() - off)) == VINF_SUCCESS);
    FUZZ_CHECK(RTZipCompFinish(pComp) == VINF_SUCCESS);
    FUZZ_CHECK(RTZipCompDestroy(pComp) == VINF_SUCCESS);
    FuzzSource Src2 = { Stream.data(), Stream.size(), 0, (size_t)1 + (bOpts & 0x0f) * 977 };
    FUZZ_CHECK(RTZipDecompCreate(&pDecomp, &Src2, fuzzIn) == VINF_SUCCESS);
    std::vector<uint8_t> Back(Data.size());
    if (!Back.empty())
        FUZZ_CHECK(RTZipDecompress(pDecomp, Back.data(), Back.size(), NULL) == VINF_SUCCESS);
    FUZZ_CHECK(Back == Data);
    FUZZ_CHECK(RTZipDecompDestroy(pDecomp) == VINF_SUCCESS);
    return 0;
}
