/*
 * Fuzz target: Base64 and hexadecimal bytes.  Decoding any text with and
 * without a length limit and an end pointer, into a buffer of the announced
 * size and into smaller ones; the decoded size matches what decoding
 * produces; any bytes encode into a buffer of exactly the encoded length and
 * decode back to themselves; hex text converts into buffers of every size,
 * and a digest read from hex text (every digest size) is written back as
 * text that reads to the same digest.
 */
#include "fuzz-input.h"

#include <nelk/base64.h>
#include <nelk/err.h>
#include <nelk/md2.h>
#include <nelk/md5.h>
#include <nelk/sha.h>
#include <nelk/strbase.h>
#include <nelk/strnum.h>

#include <memory>

/** A digest's text form and back: one row per digest size. */
struct FUZZDIGESTTEXT
{
    int  (*pfnFromString)(char const *, uint8_t *) RT_NOEXCEPT;
    int  (*pfnToString)(uint8_t const *, char *, size_t) RT_NOEXCEPT;
    size_t cbDigest;
};

static const FUZZDIGESTTEXT g_aFuzzDigests[] =
{
    { RTMd2FromString,          RTMd2ToString,          RTMD2_HASH_SIZE },
    { RTMd5FromString,          RTMd5ToString,          RTMD5_HASH_SIZE },
    { RTSha1FromString,         RTSha1ToString,         RTSHA1_HASH_SIZE },
    { RTSha224FromString,       RTSha224ToString,       RTSHA224_HASH_SIZE },
    { RTSha256FromString,       RTSha256ToString,       RTSHA256_HASH_SIZE },
    { RTSha384FromString,       RTSha384ToString,       RTSHA384_HASH_SIZE },
    { RTSha512FromString,       RTSha512ToString,       RTSHA512_HASH_SIZE },
    { RTSha512t224FromString,   RTSha512t224ToString,   RTSHA512T224_HASH_SIZE },
    { RTSha512t256FromString,   RTSha512t256ToString,   RTSHA512T256_HASH_SIZE },
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    unsigned const uWhat  = In.choose(3);
    size_t const   cbBuf  = In.byte();
    size_t const   cchMax = In.limit();

    if (uWhat == 0)
    {
        /* Decoding. */
        std::string const strText = In.str();
        FuzzCStr Text(strText);
        char *pszEnd = nullptr;
        ssize_t const cbDecoded = RTBase64DecodedSizeEx(Text.get(), cchMax, &pszEnd);
        if (pszEnd)
            FUZZ_CHECK(pszEnd >= Text.get() && pszEnd <= Text.get() + strText.size());
        (void)RTBase64DecodedSize(Text.get(), nullptr);
        if (cbDecoded >= 0)
        {
            std::unique_ptr<uint8_t[]> pabOut(new uint8_t[cbDecoded ? cbDecoded : 1]);
            size_t cbActual = 0;
            int const rc = RTBase64DecodeEx(Text.get(), cchMax, pabOut.get(), (size_t)cbDecoded, &cbActual, &pszEnd);
            if (RT_SUCCESS(rc))
                FUZZ_CHECK(cbActual == (size_t)cbDecoded);
        }
        std::unique_ptr<uint8_t[]> pabSmall(new uint8_t[cbBuf ? cbBuf : 1]);
        size_t cbActual = 0;
        RTBase64DecodeEx(Text.get(), cchMax, pabSmall.get(), cbBuf, &cbActual, nullptr);
        RTBase64DecodeEx(Text.get(), cchMax, pabSmall.get(), cbBuf, nullptr, &pszEnd);
        RTBase64Decode(Text.get(), pabSmall.get(), cbBuf, &cbActual, nullptr);
    }
    else if (uWhat == 1)
    {
        /* Encoding and back. */
        std::string const strBytes = In.rest();
        size_t const cchEncoded = RTBase64EncodedLength(strBytes.size());
        std::unique_ptr<char[]> pachEncoded(new char[cchEncoded + 1]);
        size_t cchActual = 0;
        FUZZ_CHECK(RT_SUCCESS(RTBase64Encode(strBytes.data(), strBytes.size(), pachEncoded.get(), cchEncoded + 1,
                                             &cchActual)));
        FUZZ_CHECK(cchActual == cchEncoded);
        if (cchEncoded)
            FUZZ_CHECK(RTBase64Encode(strBytes.data(), strBytes.size(), pachEncoded.get(), cchEncoded, nullptr)
                       == VERR_BUFFER_OVERFLOW);
        FUZZ_CHECK(RT_SUCCESS(RTBase64Encode(strBytes.data(), strBytes.size(), pachEncoded.get(), cchEncoded + 1,
                                             nullptr)));
        FUZZ_CHECK(RTBase64DecodedSize(pachEncoded.get(), nullptr) == (ssize_t)strBytes.size());
        std::unique_ptr<uint8_t[]> pabBack(new uint8_t[strBytes.size() + 1]);
        size_t cbBack = 0;
        FUZZ_CHECK(RT_SUCCESS(RTBase64Decode(pachEncoded.get(), pabBack.get(), strBytes.size(), &cbBack, nullptr)));
        FUZZ_CHECK(cbBack == strBytes.size() && std::memcmp(pabBack.get(), strBytes.data(), cbBack) == 0);
        /* Into a buffer of the caller's size. */
        std::unique_ptr<char[]> pachSmall(new char[cbBuf ? cbBuf : 1]);
        RTBase64Encode(strBytes.data(), strBytes.size(), pachSmall.get(), cbBuf, &cchActual);
    }
    else
    {
        /* Hexadecimal bytes. */
        uint32_t const fFlags = In.byte() & 0x7;
        std::string const strText = In.str();
        FuzzCStr Text(strText);
        std::unique_ptr<uint8_t[]> pabOut(new uint8_t[cbBuf ? cbBuf : 1]);
        RTStrConvertHexBytes(Text.get(), pabOut.get(), cbBuf, fFlags);
        std::unique_ptr<char[]> pachHex(new char[cbBuf ? cbBuf : 1]);
        RTStrPrintHexBytes(pachHex.get(), cbBuf, strText.data(), strText.size(), fFlags);

        /* Digests in exact-size arrays, so that a write or read past them shows. */
        for (auto const &Digest : g_aFuzzDigests)
        {
            std::unique_ptr<uint8_t[]> pabDigest(new uint8_t[Digest.cbDigest]);
            if (RT_FAILURE(Digest.pfnFromString(Text.get(), pabDigest.get())))
                continue;
            std::unique_ptr<char[]> pachDigest(new char[Digest.cbDigest * 2 + 1]);
            FUZZ_CHECK(RT_SUCCESS(Digest.pfnToString(pabDigest.get(), pachDigest.get(), Digest.cbDigest * 2 + 1)));
            std::unique_ptr<uint8_t[]> pabAgain(new uint8_t[Digest.cbDigest]);
            FUZZ_CHECK(RT_SUCCESS(Digest.pfnFromString(pachDigest.get(), pabAgain.get())));
            FUZZ_CHECK(std::memcmp(pabAgain.get(), pabDigest.get(), Digest.cbDigest) == 0);
        }
    }
    return 0;
}
