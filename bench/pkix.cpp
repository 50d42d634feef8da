/*
 * Benchmarks of RSA-2048 PKCS #1 v1.5 verification of a SHA-256 signature
 * over 1 KiB, in one run:
 *  - Ours/RTCrPkixSignatureVerify: the digest object over the data plus the
 *    library's own check (big numbers) on a ready signature object;
 *  - Ours/RTCrPkixPubKeyVerifySignature: the whole-operation check with
 *    both passes (own check, then OpenSSL's), key decoding included;
 *  - Theirs/EVP_DigestVerify: OpenSSL's verification with a parsed key.
 * Also a SHA-256 digest object (create, update of 64 bytes, final, release)
 * against EVP_Digest of the same 64 bytes.
 */
#include <benchmark/benchmark.h>

#include <nelk/crypto/digest.h>
#include <nelk/crypto/pkix.h>
#include <nelk/crypto/x509.h>
#include <nelk/err.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Spki and SigBits are decoded in place over spki and sigBitsDer, so those vectors must not be
// changed or resized after decoding. The raw signature is kept too, because some calls take plain
// bytes and one takes a bit string object.
struct Material
{
    std::vector<uint8_t> data, spki, sig;
    RTCRX509SUBJECTPUBLICKEYINFO Spki;
    RTASN1BITSTRING SigBits;
    std::vector<uint8_t> sigBitsDer;
    RTASN1OBJID Sha256WithRsa;
};

std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The decoder is passed in, so the same cursor set-up serves the key and the bit string. Failure
// ends the program, and callers needn't check anything.
template<typename T, typename F>
void decode(const std::vector<uint8_t> &bytes, T *pThis, F pfnDecode)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "bench");
    if (pfnDecode(pCursor, 0, pThis, "bench") < 0)
        abort();
}

/** A 2048-bit key, 1 KiB of data and its SHA-256 signature, made once by openssl. */
Material &material()
{
    static Material *s_p;
    // Made on the first call and kept until the process ends. There is no lock, so that call must
    // come from a single thread.
    if (!s_p)
    {
        s_p = new Material;
        char szDir[] = "/tmp/bench-pkix-XXXXXX";
        if (!mkdtemp(szDir))
            abort();
        std::string const strDir = szDir;
        std::string const cmd = "cd '" + strDir + "' && head -c 1024 /dev/urandom > data.bin"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out k.pem 2>/dev/null"
            " && openssl pkey -in k.pem -pubout -outform DER -out pub.der"
            " && openssl dgst -sha256 -sign k.pem -out sig.bin data.bin";
        // The commands are joined with &&, so a failure in any of them gives a non-zero status and
        // stops the program. Key and data are new in each run.
        if (system(cmd.c_str()) != 0)
            abort();
        s_p->data = readFile(strDir + "/data.bin");
        s_p->spki = readFile(strDir + "/pub.der");
        s_p->sig  = readFile(strDir + "/sig.bin");
        (void)!system(("rm -rf '" + strDir + "'").c_str());
        decode(s_p->spki, &s_p->Spki, RTCrX509SubjectPublicKeyInfo_DecodeAsn1);
        // Wraps the raw signature as a DER BIT STRING: tag 03, then 82 for two length bytes, the
        // length, and 0 for no unused bits. The length includes that last byte, so a 256-byte
        // signature gives 257, written as 01 01. The two-byte form is right only for lengths of
        // 256 and up, which a 2048-bit key meets.
        s_p->sigBitsDer = { 0x03, 0x82, (uint8_t)((s_p->sig.size() + 1) >> 8), (uint8_t)(s_p->sig.size() + 1), 0 };
        s_p->sigBitsDer.insert(s_p->sigBitsDer.end(), s_p->sig.begin(), s_p->sig.end());
        // Decoding has to wait until the signature is appended, because the insert can move the
        // vector's memory.
        decode(s_p->sigBitsDer, &s_p->SigBits, RTAsn1BitString_DecodeAsn1);
        if (RTAsn1ObjId_InitFromString(&s_p->Sha256WithRsa, "1.2.840.113549.1.1.11", &g_RTAsn1DefaultAllocator) < 0)
            abort();
    }
    return *s_p;
}

void BM_OursSignatureVerify(benchmark::State &State)
{
    Material &M = material();
    RTCRPKIXSIGNATURE hSig;
    // The signature object is made once, outside the loop, so preparing the key isn't timed here,
    // unlike in BM_OursPubKeyVerifySignature.
    if (RTCrPkixSignatureCreateByObjId(&hSig, &M.Sha256WithRsa, false, &M.Spki.SubjectPublicKey, NULL) < 0)
        abort();
    for (auto _ : State)
    {
        RTCRDIGEST hDigest;
        RTCrDigestCreateByType(&hDigest, RTDIGESTTYPE_SHA256);
        RTCrDigestUpdate(hDigest, M.data.data(), M.data.size());
        // Finishes the hash without copying it out. The verification below takes the value from
        // the digest object itself.
        RTCrDigestFinal(hDigest, NULL, 0);
        if (RTCrPkixSignatureVerify(hSig, hDigest, M.sig.data(), M.sig.size()) != VINF_SUCCESS)
            State.SkipWithError("verification failed");
        // Each pass creates its own digest object, so each must release it.
        RTCrDigestRelease(hDigest);
    }
    RTCrPkixSignatureRelease(hSig);
}
BENCHMARK(BM_OursSignatureVerify)->Name("Ours/RTCrPkixSignatureVerify");

void BM_OursPubKeyVerifySignature(benchmark::State &State)
{
    Material &M = material();
    for (auto _ : State)
        if (RTCrPkixPubKeyVerifySignature(&M.Sha256WithRsa, NULL, &M.Spki.SubjectPublicKey, &M.SigBits, M.data.data(),
                                          M.data.size(), NULL) != VINF_SUCCESS)
            State.SkipWithError("verification failed");
}
BENCHMARK(BM_OursPubKeyVerifySignature)->Name("Ours/RTCrPkixPubKeyVerifySignature");

void BM_TheirsDigestVerify(benchmark::State &State)
{
    Material &M = material();
    const unsigned char *pb = M.spki.data();
    // The key is parsed once before the loop, so this side measures hashing and verification
    // without key decoding.
    EVP_PKEY *pKey = d2i_PUBKEY(NULL, &pb, (long)M.spki.size());
    EVP_MD_CTX *pCtx = EVP_MD_CTX_new();
    for (auto _ : State)
    {
        // Only 1 means a valid signature; 0 and negative values are failures, hence the comparison
        // with 1. The context is set up again on each pass and reset at its end, which lets one
        // allocation serve the whole run.
        if (   EVP_DigestVerifyInit(pCtx, NULL, EVP_sha256(), NULL, pKey) != 1
            || EVP_DigestVerify(pCtx, M.sig.data(), M.sig.size(), M.data.data(), M.data.size()) != 1)
            State.SkipWithError("verification failed");
        EVP_MD_CTX_reset(pCtx);
    }
    EVP_MD_CTX_free(pCtx);
    EVP_PKEY_free(pKey);
}
BENCHMARK(BM_TheirsDigestVerify)->Name("Theirs/EVP_DigestVerify");

void BM_OursDigest64(benchmark::State &State)
{
    // The remaining 61 bytes are zero. The OpenSSL counterpart uses the same input.
    uint8_t abData[64] = { 1, 2, 3 };
    uint8_t abHash[32];
    for (auto _ : State)
    {
        RTCRDIGEST hDigest;
        RTCrDigestCreateByType(&hDigest, RTDIGESTTYPE_SHA256);
        RTCrDigestUpdate(hDigest, abData, sizeof(abData));
        RTCrDigestFinal(hDigest, abHash, sizeof(abHash));
        RTCrDigestRelease(hDigest);
        benchmark::DoNotOptimize(abHash);
    }
}
BENCHMARK(BM_OursDigest64)->Name("Ours/RTCrDigest-sha256-64");

void BM_TheirsDigest64(benchmark::State &State)
{
    uint8_t abData[64] = { 1, 2, 3 };
    uint8_t abHash[32];
    for (auto _ : State)
    {
        unsigned cb = 0;
        // EVP_Digest sets up and releases its own context inside the call, so it is comparable
        // with the create and release of our digest object.
        EVP_Digest(abData, sizeof(abData), abHash, &cb, EVP_sha256(), NULL);
        benchmark::DoNotOptimize(abHash);
    }
}
BENCHMARK(BM_TheirsDigest64)->Name("Theirs/EVP_Digest-sha256-64");

} /* namespace */

BENCHMARK_MAIN();
