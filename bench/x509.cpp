/*
 * Benchmarks of X.509 certificate decoding against OpenSSL, in one run:
 *  - a full certificate decode (RTCrX509Certificate_DecodeAsn1 in place,
 *    then Delete) against d2i_X509 + X509_free on the same DER, over the
 *    certificates of the system CA bundle (one iteration decodes them all);
 *  - reading a 150-certificate PEM bundle (RTCrPemParseContent, then decoding
 *    every section) against a PEM_read_bio_X509 loop over the same bytes.
 * The bundle is /etc/ssl/certs/ca-certificates.crt; the 150-certificate text
 * repeats its first certificates as needed.
 */
#include <benchmark/benchmark.h>

#include <nelk/crypto/pem.h>
#include <nelk/crypto/x509.h>
#include <nelk/err.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string &bundleText()
{
    static const std::string s_str = []() {
        std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return s_str;
}

/** The DER of every certificate of the bundle. */
const std::vector<std::vector<uint8_t>> &bundleDers()
{
    static const std::vector<std::vector<uint8_t>> s_v = []() {
        std::vector<std::vector<uint8_t>> v;
        PCRTCRPEMSECTION pHead = NULL;
        const std::string &str = bundleText();
        if (RT_SUCCESS(RTCrPemParseContent(str.data(), str.size(), RTCRPEM_F_PEM_ONLY, g_aRTCrX509CertificateMarkers,
                                           g_cRTCrX509CertificateMarkers, &pHead, NULL)))
            for (PCRTCRPEMSECTION p = pHead; p; p = p->pNext)
                v.emplace_back(p->pbData, p->pbData + p->cbData);
        RTCrPemFreeSections(pHead);
        return v;
    }();
    return s_v;
}

/** 150 PEM certificates: the bundle's blocks, repeated from the start as needed. */
const std::string &pem150()
{
    static const std::string s_str = []() {
        const std::string &str = bundleText();
        std::vector<std::string> blocks;
        for (size_t off = 0; (off = str.find("-----BEGIN CERTIFICATE-----", off)) != std::string::npos;)
        {
            size_t const offEnd = str.find("-----END CERTIFICATE-----", off);
            if (offEnd == std::string::npos)
                break;
            blocks.push_back(str.substr(off, offEnd + 25 - off) + "\n");
            off = offEnd;
        }
        std::string out;
        for (size_t i = 0; i < 150 && !blocks.empty(); i++)
            out += blocks[i % blocks.size()];
        return out;
    }();
    return s_str;
}

void ourDecode(benchmark::State &state)
{
    const auto &ders = bundleDers();
    for (auto _ : state)
        for (const auto &der : ders)
        {
            RTASN1CURSORPRIMARY Primary;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), NULL,
                                                            &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "bench");
            RTCRX509CERTIFICATE Cert;
            if (RT_FAILURE(RTCrX509Certificate_DecodeAsn1(pCursor, 0, &Cert, "Cert")))
                state.SkipWithError("decode failed");
            RTCrX509Certificate_Delete(&Cert);
        }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)ders.size());
}

void theirDecode(benchmark::State &state)
{
    const auto &ders = bundleDers();
    for (auto _ : state)
        for (const auto &der : ders)
        {
            const unsigned char *pb = der.data();
            X509 *pX509 = d2i_X509(NULL, &pb, (long)der.size());
            if (!pX509)
                state.SkipWithError("d2i_X509 failed");
            X509_free(pX509);
        }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)ders.size());
}

void ourPemBundle(benchmark::State &state)
{
    const std::string &str = pem150();
    for (auto _ : state)
    {
        PCRTCRPEMSECTION pHead = NULL;
        if (RT_FAILURE(RTCrPemParseContent(str.data(), str.size(), RTCRPEM_F_PEM_ONLY, g_aRTCrX509CertificateMarkers,
                                           g_cRTCrX509CertificateMarkers, &pHead, NULL)))
            state.SkipWithError("parse failed");
        for (PCRTCRPEMSECTION p = pHead; p; p = p->pNext)
        {
            RTASN1CURSORPRIMARY Primary;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, p->pbData, (uint32_t)p->cbData, NULL,
                                                            &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "bench");
            RTCRX509CERTIFICATE Cert;
            if (RT_FAILURE(RTCrX509Certificate_DecodeAsn1(pCursor, 0, &Cert, "Cert")))
                state.SkipWithError("decode failed");
            RTCrX509Certificate_Delete(&Cert);
        }
        RTCrPemFreeSections(pHead);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 150);
}

void theirPemBundle(benchmark::State &state)
{
    const std::string &str = pem150();
    for (auto _ : state)
    {
        BIO *pBio = BIO_new_mem_buf(str.data(), (int)str.size());
        unsigned cCerts = 0;
        for (X509 *pX509; (pX509 = PEM_read_bio_X509(pBio, NULL, NULL, NULL)) != NULL; cCerts++)
            X509_free(pX509);
        BIO_free(pBio);
        if (cCerts != 150)
            state.SkipWithError("PEM_read_bio_X509 count");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 150);
}

BENCHMARK(ourDecode)->Name("Ours/RTCrX509Certificate_DecodeAsn1/bundle");
BENCHMARK(theirDecode)->Name("Theirs/d2i_X509/bundle");
BENCHMARK(ourPemBundle)->Name("Ours/RTCrPemParseContent+decode/150");
BENCHMARK(theirPemBundle)->Name("Theirs/PEM_read_bio_X509/150");

} // namespace

BENCHMARK_MAIN();
