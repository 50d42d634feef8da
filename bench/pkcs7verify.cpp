/*
 * Benchmarks of signed-data verification on the material of
 * tests/data/make-pkcs7-signatures.sh, in one run:
 *  - the Authenticode signature with an RFC 3161 time-stamp, decoded, with
 *    a trusted store holding the root: RTCrPkcs7VerifySignedData (after the
 *    signer's validity, so the time-stamp is verified and used) against
 *    PKCS7_verify with chain verification at the time-stamp's time;
 *  - the data signature of openssl cms: RTCrPkcs7VerifySignedData against
 *    CMS_verify, both on decoded messages;
 *  - decoding plus verifying from DER: ours against d2i_PKCS7 plus
 *    PKCS7_verify;
 *  - the OpenSSL cross-check our verification runs inside (store
 *    conversions, certificate decoding, d2i_PKCS7 and PKCS7_verify without
 *    chain checks), for the share of our time it takes.
 */
#include <benchmark/benchmark.h>

#include <nelk/crypto/pkcs7-verify.h>
#include <nelk/err.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

/** 2023-06-01, the signing and time-stamp time; 2025-01-01, after the signer's validity. */
time_t const g_tInside = 1685577600;
time_t const g_tAfter  = 1735689600;

// A file that can't be opened gives an empty vector, not an error, so a missing file shows up only
// when its bytes are decoded or added to the store.
std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The decoded messages point into the DER they were decoded from, so the byte vectors must stay
// alive and unchanged for as long as AcCi and CmsCi are used. The benchmarks share this one
// instance and only read it.
struct Material
{
    std::vector<uint8_t> ac, cms, root;
    RTCRPKCS7CONTENTINFO AcCi, CmsCi;
    RTCRSTORE            hTrusted = NIL_RTCRSTORE;
};

// Returns the decoder's status, negative on failure, and leaves it to the caller to judge. The
// cursor is needed only during the call, but the bytes must outlive the result. A caller that
// decodes repeatedly has to delete each result, as BM_OursDecodeVerify does.
int decode(const std::vector<uint8_t> &bytes, RTCRPKCS7CONTENTINFO *pCi)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "bench");
    return RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, pCi, "CI");
}

// Builds the material on the first call and returns the same object from then on. It is never
// freed, so references to it hold until the process ends. The pointer is tested without a lock, so
// the first call must come from a single thread. A failed step ends the program, since no
// benchmark can run without the material.
Material &material()
{
    static Material *s_p;
    if (!s_p)
    {
        s_p = new Material;
        char szDir[] = "/tmp/bench-pkcs7-XXXXXX";
        if (!mkdtemp(szDir))
            abort();
        std::string const strDir = szDir;
        std::string const cmd = std::string("sh '") + KIVORT_TEST_DATA_DIR + "/make-pkcs7-signatures.sh' '" + strDir + "'";
        if (system(cmd.c_str()) != 0)
            abort();
        // The three files must be in memory before the directory is removed on the next statement.
        // Decoding later works on these vectors and not on the files.
        s_p->ac   = readFile(strDir + "/ac-ts.sig");
        s_p->cms  = readFile(strDir + "/cms.der");
        s_p->root = readFile(strDir + "/root.cer");
        (void)!system(("rm -rf '" + strDir + "'").c_str());
        // The chain stops at the first failure. The store has to exist before the root can be
        // added to it, so the order of the last two calls matters.
        if (   decode(s_p->ac, &s_p->AcCi) < 0
            || decode(s_p->cms, &s_p->CmsCi) < 0
            || RTCrStoreCreateInMem(&s_p->hTrusted, 4) < 0
            || RTCrStoreCertAddEncoded(s_p->hTrusted, RTCRCERTCTX_F_ENC_X509_DER, s_p->root.data(), s_p->root.size(),
                                       NULL) < 0)
            abort();
    }
    return *s_p;
}

RTTIMESPEC timeSpec(time_t t)
{
    RTTIMESPEC Time;
    // The cast comes before the multiplication so that it is done in 64 bits: 1685577600 seconds
    // become 1685577600000000000 ns, well below the signed limit of about 9.22e18.
    Time.i64NanosecondsRelativeToUnixEpoch = (int64_t)t * 1000000000;
    return Time;
}

/** The bytes both PKCS7_verify and our check hash: the content of the inner content's object or data string. */
std::vector<uint8_t> signedContent(PCRTCRPKCS7CONTENTINFO pCi)
{
    PCRTCRPKCS7CONTENTINFO pInner = &pCi->u.pSignedData->ContentInfo;
    // When the inner content was decoded into a known structure, its core is used; otherwise the
    // raw content is, which may still begin with the header of an OCTET STRING.
    PCRTASN1CORE pCore = pInner->u.pCore ? pInner->u.pCore : &pInner->Content.Asn1Core;
    // The pointer and cb cover the content only, so the object's own tag and length bytes are left
    // out, as they are when the digest is made.
    std::vector<uint8_t> v(pCore->uData.pu8, pCore->uData.pu8 + pCore->cb);
    // Strips the tag and length of an OCTET STRING. With a short length such as 04 20, two bytes
    // go. With 04 82 01 00 the top bit of the second byte is set and its low bits say that two
    // length bytes follow, so 2 + 2 = 4 bytes go.
    if (!pInner->u.pCore && v.size() > 2 && v[0] == 0x04)
        v.erase(v.begin(), v.begin() + (v[1] & 0x80 ? 2 + (v[1] & 0x7f) : 2));
    return v;
}

/** An OpenSSL store with the root, verifying at @a t for any purpose. */
X509_STORE *osslStore(time_t t)
{
    Material &M = material();
    const unsigned char *pb = M.root.data();
    X509 *pRoot = d2i_X509(NULL, &pb, (long)M.root.size());
    X509_STORE *pStore = X509_STORE_new();
    // The store takes its own reference to the certificate, so the local one is dropped right
    // after. The caller owns the returned store and must free it.
    X509_STORE_add_cert(pStore, pRoot);
    X509_free(pRoot);
    X509_VERIFY_PARAM *pParam = X509_STORE_get0_param(pStore);
    // The parameters belong to the store and must not be freed here. A fixed time keeps the result
    // independent of the system clock.
    X509_VERIFY_PARAM_set_time(pParam, t);
    // Without this, OpenSSL would apply its default S/MIME signing purpose to the signer, which a
    // code signing certificate need not meet.
    X509_VERIFY_PARAM_set_purpose(pParam, X509_PURPOSE_ANY);
    return pStore;
}

void BM_OursAuthenticode(benchmark::State &State)
{
    Material &M = material();
    RTTIMESPEC const Time = timeSpec(g_tAfter);
    // Only exactly VINF_SUCCESS counts, so even an informational status is reported as an error.
    // As the time given lies after the signer's validity, success here depends on the time-stamp
    // being accepted.
    for (auto _ : State)
        if (RTCrPkcs7VerifySignedData(&M.AcCi, 0, NIL_RTCRSTORE, M.hTrusted, &Time, NULL, NULL, NULL) != VINF_SUCCESS)
            State.SkipWithError("verification failed");
}
BENCHMARK(BM_OursAuthenticode)->Name("Ours/RTCrPkcs7VerifySignedData(authenticode+ts)");

void BM_TheirsAuthenticode(benchmark::State &State)
{
    Material &M = material();
    const unsigned char *pb = M.ac.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)M.ac.size());
    // PKCS7_verify doesn't take its time from the time-stamp, so the store is set to the signing
    // time directly. Our side is given the later time and has to work this out itself, which is
    // extra work to keep in mind when comparing the two.
    X509_STORE *pStore = osslStore(g_tInside);
    std::vector<uint8_t> const content = signedContent(&M.AcCi);
    for (auto _ : State)
    {
        // Verification reads the BIO to its end, so each pass needs a new one. It refers to the
        // vector's memory without copying it, which is why content is made before the loop and
        // outlives every BIO.
        BIO *pBio = BIO_new_mem_buf(content.data(), (int)content.size());
        if (PKCS7_verify(p7, NULL, pStore, pBio, NULL, PKCS7_BINARY) != 1)
            State.SkipWithError("verification failed");
        BIO_free(pBio);
    }
    X509_STORE_free(pStore);
    PKCS7_free(p7);
}
BENCHMARK(BM_TheirsAuthenticode)->Name("Theirs/PKCS7_verify(authenticode, chain)");

void BM_OursData(benchmark::State &State)
{
    Material &M = material();
    // This time lies inside the signer's validity, so the check doesn't depend on a time-stamp.
    RTTIMESPEC const Time = timeSpec(g_tInside);
    for (auto _ : State)
        if (RTCrPkcs7VerifySignedData(&M.CmsCi, 0, NIL_RTCRSTORE, M.hTrusted, &Time, NULL, NULL, NULL) != VINF_SUCCESS)
            State.SkipWithError("verification failed");
}
BENCHMARK(BM_OursData)->Name("Ours/RTCrPkcs7VerifySignedData(data)");

void BM_TheirsData(benchmark::State &State)
{
    Material &M = material();
    const unsigned char *pb = M.cms.data();
    CMS_ContentInfo *pCms = d2i_CMS_ContentInfo(NULL, &pb, (long)M.cms.size());
    X509_STORE *pStore = osslStore(g_tInside);
    for (auto _ : State)
        if (CMS_verify(pCms, NULL, pStore, NULL, NULL, CMS_BINARY) != 1)
            State.SkipWithError("verification failed");
    X509_STORE_free(pStore);
    CMS_ContentInfo_free(pCms);
}
BENCHMARK(BM_TheirsData)->Name("Theirs/CMS_verify(data)");

void BM_OursDecodeVerify(benchmark::State &State)
{
    Material &M = material();
    RTTIMESPEC const Time = timeSpec(g_tAfter);
    for (auto _ : State)
    {
        RTCRPKCS7CONTENTINFO Ci;
        if (   decode(M.ac, &Ci) != VINF_SUCCESS
            || RTCrPkcs7VerifySignedData(&Ci, 0, NIL_RTCRSTORE, M.hTrusted, &Time, NULL, NULL, NULL) != VINF_SUCCESS)
            State.SkipWithError("verification failed");
        // Frees what this pass decoded, inside the timed loop, to match the PKCS7_free on the
        // OpenSSL side. Without it memory would grow with each iteration.
        RTCrPkcs7ContentInfo_Delete(&Ci);
    }
}
BENCHMARK(BM_OursDecodeVerify)->Name("Ours/decode+verify(authenticode+ts)");

void BM_TheirsDecodeVerify(benchmark::State &State)
{
    Material &M = material();
    X509_STORE *pStore = osslStore(g_tInside);
    // The content is extracted from the shared decoded message before the loop, so this
    // preparation isn't part of the measured time.
    std::vector<uint8_t> const content = signedContent(&M.AcCi);
    for (auto _ : State)
    {
        const unsigned char *pb = M.ac.data();
        PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)M.ac.size());
        BIO *pBio = BIO_new_mem_buf(content.data(), (int)content.size());
        // A failed parse skips the verification. The frees below still run, and both accept NULL.
        if (!p7 || PKCS7_verify(p7, NULL, pStore, pBio, NULL, PKCS7_BINARY) != 1)
            State.SkipWithError("verification failed");
        BIO_free(pBio);
        PKCS7_free(p7);
    }
    X509_STORE_free(pStore);
}
BENCHMARK(BM_TheirsDecodeVerify)->Name("Theirs/d2i_PKCS7+PKCS7_verify(authenticode)");

/** What the cross-check inside our verification does, from the same public pieces. */
void crossCheck(const std::vector<uint8_t> &der, PCRTCRPKCS7CONTENTINFO pCi, const std::vector<uint8_t> &content,
                benchmark::State &State)
{
    Material &M = material();
    const unsigned char *pb = der.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)der.size());
    STACK_OF(X509) *pStack = sk_X509_new_null();
    void *pvTrustedStack = NULL;
    RTCrStoreConvertToOpenSslCertStack(M.hTrusted, 0, &pvTrustedStack);
    X509 *pCert;
    // Each shift removes a certificate from the converted stack and the push hands it to pStack,
    // so ownership moves without a change of reference count. Afterwards only the empty container
    // is left to free.
    while ((pCert = sk_X509_shift((STACK_OF(X509) *)pvTrustedStack)) != NULL)
        sk_X509_push(pStack, pCert);
    sk_X509_free((STACK_OF(X509) *)pvTrustedStack);
    PCRTCRPKCS7SETOFCERTS pCerts = &pCi->u.pSignedData->Certificates;
    for (uint32_t i = 0; i < pCerts->cItems; i++)
    {
        PCRTASN1CORE pCore = &pCerts->paItems[i].u.pX509Cert->SeqCore;
        // pu8 points at the content of the certificate's SEQUENCE, while d2i_X509 needs the whole
        // element. Stepping back by cbHdr reaches the tag: with a header of 30 82 and two length
        // bytes that is 4 bytes, and the length passed is 4 + cb. A local pointer is used because
        // d2i_X509 advances it.
        const unsigned char *pbCert = pCore->uData.pu8 - pCore->cbHdr;
        sk_X509_push(pStack, d2i_X509(NULL, &pbCert, (long)(pCore->cbHdr + pCore->cb)));
    }
    void *pvStore = NULL;
    RTCrStoreConvertToOpenSslCertStore(M.hTrusted, 0, &pvStore);
    BIO *pBio = BIO_new_mem_buf(content.data(), (int)content.size());
    // PKCS7_NOVERIFY leaves out the chain check of the signer's certificate, while the digest and
    // signature are still checked. The signer may be found in pStack as well as in the message.
    if (!p7 || PKCS7_verify(p7, pStack, (X509_STORE *)pvStore, pBio, NULL, PKCS7_NOCHAIN | PKCS7_NOVERIFY) != 1)
        State.SkipWithError("verification failed");
    BIO_free(pBio);
    X509_STORE_free((X509_STORE *)pvStore);
    // Releases the certificates along with the stack, both those moved from the trusted store and
    // those decoded from the message.
    sk_X509_pop_free(pStack, X509_free);
    PKCS7_free(p7);
}

void BM_CrossCheckAuthenticode(benchmark::State &State)
{
    Material &M = material();
    std::vector<uint8_t> const content = signedContent(&M.AcCi);
    // Everything in crossCheck is timed, including the store conversions and the parsing, while
    // extracting the content is not.
    for (auto _ : State)
        crossCheck(M.ac, &M.AcCi, content, State);
}
BENCHMARK(BM_CrossCheckAuthenticode)->Name("Ours-part/cross-check(authenticode+ts)");

void BM_CrossCheckData(benchmark::State &State)
{
    Material &M = material();
    std::vector<uint8_t> const content = signedContent(&M.CmsCi);
    for (auto _ : State)
        crossCheck(M.cms, &M.CmsCi, content, State);
}
BENCHMARK(BM_CrossCheckData)->Name("Ours-part/cross-check(data)");

} /* namespace */

BENCHMARK_MAIN();
