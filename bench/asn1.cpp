/*
 * ASN.1 benchmarks over a certificate made by openssl (RSA 2048, SHA-256,
 * with extensions): the cursor walk plus the universal decoders against
 * OpenSSL's d2i_X509 + X509_free of the same bytes, and the DER encoding of
 * the decoded tree (reported only).
 */
#include <benchmark/benchmark.h>

#include "../tests/asn1/asn1-walk.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <openssl/x509.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

/** The certificate's DER bytes, made once into a temporary directory. */
const std::vector<uint8_t> &certBytes()
{
    static std::vector<uint8_t> s_Bytes;
    if (s_Bytes.empty())
    {
        char szDir[] = "/tmp/bench-asn1-XXXXXX";
        if (!mkdtemp(szDir))
            abort();
        // The script is found relative to this source: bench/asn1.cpp gives
        // bench/../tests/data/make-asn1-certs.sh. A relative __FILE__ is resolved against the
        // directory the benchmark is run from.
        std::string strSrc = __FILE__;
        std::string strScript = strSrc.substr(0, strSrc.rfind('/')) + "/../tests/data/make-asn1-certs.sh";
        if (system(("sh '" + strScript + "' '" + szDir + "'").c_str()) != 0)
            abort();
        std::ifstream in(std::string(szDir) + "/rsa.der", std::ios::binary);
        s_Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        system((std::string("rm -rf '") + szDir + "'").c_str());
        // Also catches a missing rsa.der, because a stream that failed to open yields no bytes.
        if (s_Bytes.empty())
            abort();
    }
    return s_Bytes;
}

// Fetching the certificate before the loop keeps the script run out of the timing. Tree.clear() is
// inside it, so the cost of dropping the decoded nodes counts here just as X509_free does in the
// OpenSSL benchmark.
void BM_Asn1CursorWalkDecode(benchmark::State &State)
{
    const std::vector<uint8_t> &der = certBytes();
    Asn1WalkTree Tree(512);
    Tree.pbInput = der.data();
    for (auto _ : State)
    {
        // Set up again for each pass so that the walk starts at the first byte.
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "Cert");
        int rc = Tree.walk(pCursor);
        // Stricter than RT_FAILURE: any status other than VINF_SUCCESS counts as a failed walk.
        if (rc != VINF_SUCCESS)
            State.SkipWithError("walk failed");
        benchmark::DoNotOptimize(Tree.cNodes);
        Tree.clear();
    }
}
BENCHMARK(BM_Asn1CursorWalkDecode);

void BM_OpenSslD2iX509(benchmark::State &State)
{
    const std::vector<uint8_t> &der = certBytes();
    for (auto _ : State)
    {
        // d2i_X509 moves the pointer past what it parsed, so each pass needs a fresh one. The NULL
        // first argument makes it allocate a new X509, which is freed below.
        const unsigned char *pb = der.data();
        X509 *pCert = d2i_X509(NULL, &pb, (long)der.size());
        if (!pCert)
            State.SkipWithError("d2i_X509 failed");
        benchmark::DoNotOptimize(pCert);
        X509_free(pCert);
    }
}
BENCHMARK(BM_OpenSslD2iX509);

// The certificate is decoded once, outside the timing; the loop measures just the two encoding
// calls on the finished tree. Tree has to stay alive throughout, as Root is set up from it.
void BM_Asn1EncodeDecodedTree(benchmark::State &State)
{
    const std::vector<uint8_t> &der = certBytes();
    Asn1WalkTree Tree(512);
    Tree.pbInput = der.data();
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "Cert");
    if (Tree.walk(pCursor) != VINF_SUCCESS)
        abort();
    Asn1WalkNode Root;
    asn1WalkInitRoot(&Root, &Tree);
    // Exactly the size of the input, because DER has one encoding for a given value and the
    // re-encoded tree should be as long as the original.
    std::vector<uint8_t> out(der.size());
    for (auto _ : State)
    {
        uint32_t cb = 0;
        // The total length comes back in cb and is compared with the certificate's size below.
        // Both steps are timed. Lengths are compared, not contents.
        int rc = RTAsn1EncodePrepare(&Root.u.Core, RTASN1ENCODE_F_DER, &cb, NULL);
        if (rc == VINF_SUCCESS)
            rc = RTAsn1EncodeToBuffer(&Root.u.Core, RTASN1ENCODE_F_DER, out.data(), out.size(), NULL);
        if (rc != VINF_SUCCESS || cb != der.size())
            State.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Asn1EncodeDecodedTree);

} // namespace

BENCHMARK_MAIN();
