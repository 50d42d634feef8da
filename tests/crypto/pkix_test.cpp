/*
 * Signature objects and public-key verification: descriptor look-up by
 * identifier and alias, the object's state machine through a caller-made
 * descriptor, the RSA scheme over openssl's keys and signatures (every
 * verdict, tampered input included, cross-checked with EVP_DigestVerify),
 * the scheme's edges, bad keys and signatures, and the two whole-operation
 * checks over openssl's certificates.
 */
#include <nelk/crypto/pkix.h>
#include <nelk/crypto/rsa.h>
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

namespace
{

/** A SubjectPublicKeyInfo decoded from openssl's DER (the bytes stay with it). */
struct Spki
{
    // The argument is copied into the member first and the decode then runs over that copy, so
    // callers may pass a temporary, as the tests do with CryptoFiles::get().bytes(). The decoded
    // record refers to those bytes, so keep the object in place and leave the bytes alone while
    // Rec is in use.
    explicit Spki(const std::vector<uint8_t> &der) : bytes(der)
    {
        rc = decodeDer(bytes, &Rec, RTCrX509SubjectPublicKeyInfo_DecodeAsn1);
    }
    ~Spki()
    {
        // A failed decode leaves nothing to delete, so the record is released only when rc reports
        // success.
        if (rc >= 0)
            RTCrX509SubjectPublicKeyInfo_Delete(&Rec);
    }
    std::vector<uint8_t>            bytes;
    RTCRX509SUBJECTPUBLICKEYINFO    Rec;
    // Status of the decode. Tests assert it before they touch Rec, which has no defined content
    // after a failure.
    int                             rc;
};

/** A digest over @a data, finished. */
RTCRDIGEST digestOf(const char *pszOid, const std::vector<uint8_t> &data)
{
    // The handle starts as NIL so that a failed creation still returns a defined value. The checks
    // are EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
    // void.
    RTCRDIGEST hDigest = NIL_RTCRDIGEST;
    EXPECT_EQ(RTCrDigestCreateByObjIdString(&hDigest, pszOid), VINF_SUCCESS) << pszOid;
    EXPECT_EQ(RTCrDigestUpdate(hDigest, data.data(), data.size()), VINF_SUCCESS);
    // No output buffer is given: the hash stays inside the digest object, where the verification
    // reads it. The caller owns the returned reference and must release it.
    EXPECT_EQ(RTCrDigestFinal(hDigest, NULL, 0), VINF_SUCCESS);
    return hDigest;
}

/** OpenSSL's verdict on a PKCS #1 v1.5 signature of @a data. */
bool opensslVerifies(const std::vector<uint8_t> &spkiDer, const EVP_MD *pMd, const std::vector<uint8_t> &data,
                     const std::vector<uint8_t> &sig)
{
    // d2i_PUBKEY advances the pointer it is given, so it gets a local one.
    const unsigned char *pb = spkiDer.data();
    EVP_PKEY *pKey = d2i_PUBKEY(NULL, &pb, (long)spkiDer.size());
    // A key OpenSSL cannot parse counts as a refused signature.
    if (!pKey)
        return false;
    EVP_MD_CTX *pCtx = EVP_MD_CTX_new();
    // OpenSSL hashes the message itself here, which makes its verdict independent of the digest
    // built by digestOf. Both calls can return 0 or a negative value on failure, so only an exact
    // 1 is taken as success.
    bool fOk = EVP_DigestVerifyInit(pCtx, NULL, pMd, NULL, pKey) == 1
            && EVP_DigestVerify(pCtx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(pCtx);
    EVP_PKEY_free(pKey);
    return fOk;
}

// Ties together the names one hash goes by: the part used in file names, the digest identifier,
// the identifier of its RSA signature form, and the OpenSSL getter. The getter is kept as a
// function pointer and called when the verdict is needed.
struct MdRow
{
    const char *pszName;
    const char *pszDigestOid;
    const char *pszSigOid;
    const EVP_MD *(*pfnMd)(void);
};
// RsaAgainstOpenssl runs each row against each key size and builds the file name from both, for
// example rsa1024.sha1.sig. A new row therefore needs a signature file for all five key sizes.
const MdRow g_aMds[] =
{
    { "sha1",   "1.3.14.3.2.26",          "1.2.840.113549.1.1.5",  EVP_sha1 },
    { "sha224", "2.16.840.1.101.3.4.2.4", "1.2.840.113549.1.1.14", EVP_sha224 },
    { "sha256", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11", EVP_sha256 },
    { "sha384", "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12", EVP_sha384 },
    { "sha512", "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13", EVP_sha512 },
};

TEST(PkixSignature, DescriptorLookUp)
{
    EXPECT_STREQ(g_rtCrPkixSigningHashWithRsaDesc.pszName, "RSASSA-PKCS1-v1_5");
    EXPECT_STREQ(g_rtCrPkixSigningHashWithRsaDesc.pszObjId, "1.2.840.113549.1.1.1");
    static const char * const s_apszAliases[] =
    {
        "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",
        "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14",
        "1.3.14.3.2.11", "1.3.14.3.2.14", "1.3.14.3.2.15", "1.3.14.3.2.24", "1.3.14.3.2.25", "1.3.14.3.2.29",
    };
    // The index lives outside the loop because its final value is the number of aliases found
    // before the NULL terminator.
    size_t i = 0;
    for (; g_rtCrPkixSigningHashWithRsaDesc.papszObjIdAliases[i]; i++)
        ASSERT_STREQ(g_rtCrPkixSigningHashWithRsaDesc.papszObjIdAliases[i], s_apszAliases[i]);
    // The loop alone would also pass on a list that ends early, so the count is compared too.
    EXPECT_EQ(i, RT_ELEMENTS(s_apszAliases));

    ASSERT_TRUE(CryptoFiles::get().ok());
    Spki Key(CryptoFiles::get().bytes("rsa2048.pub.der"));
    ASSERT_EQ(Key.rc, VINF_SUCCESS);
    // An alias must lead to a descriptor that accepts an ordinary RSA key, not merely be listed.
    for (const char *psz : s_apszAliases)
    {
        RTCRPKIXSIGNATURE hSig;
        ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, psz, false, &Key.Rec.SubjectPublicKey, NULL), VINF_SUCCESS) << psz;
        // A count of 0 shows that creation handed out exactly one reference.
        EXPECT_EQ(RTCrPkixSignatureRelease(hSig), 0u);
    }
    RTCRPKIXSIGNATURE hSig;
    EXPECT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.1", false, &Key.Rec.SubjectPublicKey, NULL),
              VINF_SUCCESS);
    // Creation gives one reference, so the count goes 2, 1, 0 over the retain and the two
    // releases.
    EXPECT_EQ(RTCrPkixSignatureRetain(hSig), 2u);
    EXPECT_EQ(RTCrPkixSignatureRelease(hSig), 1u);
    EXPECT_EQ(RTCrPkixSignatureRelease(hSig), 0u);
    // Releasing NIL is allowed and returns 0, while a non-NIL value that is no signature object
    // returns UINT32_MAX from both calls.
    EXPECT_EQ(RTCrPkixSignatureRelease(NIL_RTCRPKIXSIGNATURE), 0u);
    EXPECT_EQ(RTCrPkixSignatureRetain((RTCRPKIXSIGNATURE)(uintptr_t)0x10), UINT32_MAX);
    EXPECT_EQ(RTCrPkixSignatureRelease((RTCRPKIXSIGNATURE)(uintptr_t)0x10), UINT32_MAX);

    /* ecdsa-with-SHA256, rsaEncryption's parent and a PSS identifier are unknown. */
    for (const char *psz : { "1.2.840.10045.4.3.2", "1.2.840.113549.1.1", "1.2.840.113549.1.1.10" })
        EXPECT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, psz, false, &Key.Rec.SubjectPublicKey, NULL), VERR_NOT_FOUND);
    // The same look-up, starting from a decoded object identifier instead of a string. The key's
    // own algorithm field supplies it.
    EXPECT_EQ(RTCrPkixSignatureCreateByObjId(&hSig, &Key.Rec.Algorithm.Algorithm, false, &Key.Rec.SubjectPublicKey, NULL),
              VINF_SUCCESS);
    RTCrPkixSignatureRelease(hSig);

    /* Argument checks. */
    EXPECT_EQ(RTCrPkixSignatureCreate(NULL, &g_rtCrPkixSigningHashWithRsaDesc, NULL, false, &Key.Rec.SubjectPublicKey, NULL),
              VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrPkixSignatureCreate(&hSig, NULL, NULL, false, &Key.Rec.SubjectPublicKey, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrPkixSignatureCreate(&hSig, &g_rtCrPkixSigningHashWithRsaDesc, NULL, false, NULL, NULL), VERR_INVALID_POINTER);
    // A zeroed BIT STRING is a valid pointer to a value that is not present, so the expected
    // status is about the parameter and not about the pointer.
    RTASN1BITSTRING Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTCrPkixSignatureCreate(&hSig, &g_rtCrPkixSigningHashWithRsaDesc, NULL, false, &Absent, NULL), VERR_INVALID_PARAMETER);
}

TEST(PkixSignature, RsaParameters)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    Spki Key(CryptoFiles::get().bytes("rsa1024.pub.der"));
    ASSERT_EQ(Key.rc, VINF_SUCCESS);
    // The next step relies on this key carrying explicit NULL parameters, so that is asserted
    // before they are passed on.
    ASSERT_EQ(Key.Rec.Algorithm.Parameters.enmType, RTASN1TYPE_NULL);
    RTCRPKIXSIGNATURE hSig;
    /* NULL parameters count as none. */
    ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", false, &Key.Rec.SubjectPublicKey,
                                                   &Key.Rec.Algorithm.Parameters), VINF_SUCCESS);
    RTCrPkixSignatureRelease(hSig);
    /* An INTEGER is refused by the scheme. */
    RTASN1DYNTYPE Int;
    // The dynamic type is put together by hand: enmType has to name the union member that is
    // initialised below, since readers pick the member by it.
    memset(&Int, 0, sizeof(Int));
    Int.enmType = RTASN1TYPE_INTEGER;
    ASSERT_EQ(RTAsn1Integer_InitU64(&Int.u.Integer, 5, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The refused creation yields no object, so there is nothing to release here.
    EXPECT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", false, &Key.Rec.SubjectPublicKey, &Int),
              VERR_CR_PKIX_SIGNATURE_TAKES_NO_PARAMETERS);

    std::vector<uint8_t> data = CryptoFiles::get().bytes("data.bin");
    TestErrInfo Err;
    // The key's bits also stand in the signature argument. The parameters are refused whatever the
    // signature holds, so its content has no influence on the result. Note that the status differs
    // from the one the scheme gave for the same INTEGER.
    EXPECT_EQ(RTCrPkixPubKeyVerifySignature(&Key.Rec.Algorithm.Algorithm, &Int, &Key.Rec.SubjectPublicKey,
                                            &Key.Rec.SubjectPublicKey, data.data(), data.size(), &Err),
              VERR_CR_PKIX_CIPHER_ALGO_PARAMS_NOT_IMPL);
    EXPECT_EQ(Err.msg(), "Cipher algorithm parameters are not yet supported.");
    RTAsn1Integer_Delete(&Int.u.Integer);
}

TEST(PkixSignature, RsaAgainstOpenssl)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    std::vector<uint8_t> const data = CryptoFiles::get().bytes("data.bin");
    std::vector<uint8_t> tampered = data;
    // One flipped bit in the message changes the hash but leaves the signature's length and range
    // as they were.
    tampered[100] ^= 1;
    // 1025 bits is the odd one out: the modulus takes 129 bytes with a single bit used in the top
    // byte, so code that rounds the bit count down to 128 bytes would fail here.
    for (unsigned cBits : { 1024u, 1025u, 2048u, 3072u, 4096u })
    {
        std::string const strBase = "rsa" + std::to_string(cBits);
        Spki Key(CryptoFiles::get().bytes(strBase + ".pub.der"));
        ASSERT_EQ(Key.rc, VINF_SUCCESS);
        for (const MdRow &Md : g_aMds)
        {
            std::vector<uint8_t> const sig = CryptoFiles::get().bytes(strBase + "." + Md.pszName + ".sig");
            std::vector<uint8_t> badSig = sig;
            // The flip is in the middle, byte 64 of a 128-byte signature. The length is unchanged
            // and the leading bytes that decide the comparison with the modulus stay as they were,
            // so the expected result is a mismatch and not a length or range error.
            badSig[badSig.size() / 2] ^= 0x40;
            // One good pair, then the message and the signature damaged in turn, so that a check
            // ignoring either input would show up.
            struct { const std::vector<uint8_t> *pData, *pSig; } const aCases[] =
            {
                { &data, &sig }, { &tampered, &sig }, { &data, &badSig },
            };
            for (const auto &C : aCases)
            {
                // The expected result is not written down per case: OpenSSL's verdict on the same
                // bytes decides it.
                bool const fOssl = opensslVerifies(Key.bytes, Md.pfnMd(), *C.pData, *C.pSig);
                // The digest depends on the message of the case, so it is made anew each time. It
                // then serves three verifications and stays owned by this loop.
                RTCRDIGEST hDigest = digestOf(Md.pszDigestOid, *C.pData);
                RTCRPKIXSIGNATURE hSig;
                ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, Md.pszSigOid, false, &Key.Rec.SubjectPublicKey, NULL),
                          VINF_SUCCESS);
                int rc = RTCrPkixSignatureVerify(hSig, hDigest, C.pSig->data(), C.pSig->size());
                EXPECT_EQ(rc == VINF_SUCCESS, fOssl) << strBase << " " << Md.pszName << " rc=" << rc;
                if (!fOssl)
                {
                    // Agreement on failure is not enough, as a length or key error would also
                    // count as a failure. The damaged inputs must get as far as the comparison.
                    EXPECT_EQ(rc, VERR_CR_PKIX_SIGNATURE_MISMATCH);
                }
                /* The same object again: a reset runs in between. */
                EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, C.pSig->data(), C.pSig->size()), rc);
                // Reaching 0 shows that the two verifications left no reference to the object
                // behind.
                EXPECT_EQ(RTCrPkixSignatureRelease(hSig), 0u);

                /* Both whole-operation checks. */
                TestErrInfo Err;
                // The identifier is the key's own, which names no hash, so the kind of hash has to
                // come from the digest object.
                int rc2 = RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey,
                                                           C.pSig->data(), C.pSig->size(), hDigest, &Err);
                EXPECT_EQ(rc2 == VINF_SUCCESS, fOssl) << rc2 << " " << Err.msg();
                RTCrDigestRelease(hDigest);
            }
        }
    }
}

/** Builds a BIT STRING with @a bytes as content (no unused bits) over @a pStore. */
void makeBitString(RTASN1BITSTRING *pBits, std::vector<uint8_t> &store, const std::vector<uint8_t> &bytes)
{
    // The first content byte of a BIT STRING counts the unused bits at its end. It is 0 for whole
    // bytes, and it is part of the encoded length.
    store.assign(1, 0);
    store.insert(store.end(), bytes.begin(), bytes.end());
    // DER demands the shortest length form: one byte below 128, 0x81 plus one byte up to 255, and
    // 0x82 plus two big-endian bytes above that. Three content bytes give 03 04 00 and the data; a
    // 256-byte signature makes 257 with the count byte and starts 03 82 01 01 00. Two length bytes
    // reach up to 65535.
    std::vector<uint8_t> der = { 0x03 };
    if (store.size() < 128)
        der.push_back((uint8_t)store.size());
    else if (store.size() < 256)
    {
        der.push_back(0x81);
        der.push_back((uint8_t)store.size());
    }
    else
    {
        der.push_back(0x82);
        der.push_back((uint8_t)(store.size() >> 8));
        der.push_back((uint8_t)store.size());
    }
    der.insert(der.end(), store.begin(), store.end());
    // The finished encoding replaces the work buffer, because the decoded value refers to these
    // bytes. The caller must keep store alive and unchanged for as long as it uses pBits.
    store = der;
    ASSERT_EQ(decodeDer(store, pBits, RTAsn1BitString_DecodeAsn1), VINF_SUCCESS);
}

TEST(PkixSignature, RsaEdges)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    std::vector<uint8_t> const data = CryptoFiles::get().bytes("data.bin");
    Spki Key(CryptoFiles::get().bytes("rsa2048.pub.der"));
    ASSERT_EQ(Key.rc, VINF_SUCCESS);
    std::vector<uint8_t> const sig = CryptoFiles::get().bytes("rsa2048.sha256.sig");
    RTCRDIGEST hDigest = digestOf("2.16.840.1.101.3.4.2.1", data);
    RTCRPKIXSIGNATURE hSig;
    // Created with rsaEncryption, which fixes no hash, so one object can be tried with SHA-256,
    // SHA-1 and SHA-3 digests below.
    ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.1", false, &Key.Rec.SubjectPublicKey, NULL),
              VINF_SUCCESS);

    /* Every length other than the modulus's fails before any arithmetic; above 2048 bytes the length test comes first. */
    std::vector<uint8_t> big(4100, 0x01);
    // The range runs from an empty signature to the full 4100 bytes, so both sides of the limit
    // are met: 2048 still gives the wrong-length status, 2049 the too-long one.
    for (size_t cb = 0; cb <= big.size(); cb++)
    {
        // 256 bytes is the right length for this key. It would pass the length test and give a
        // different status, so it is left out.
        if (cb == sig.size())
            continue;
        int rc = RTCrPkixSignatureVerify(hSig, hDigest, big.data(), cb);
        ASSERT_EQ(rc, cb > 2048 ? VERR_CR_PKIX_SIGNATURE_TOO_LONG : VERR_CR_PKIX_INVALID_SIGNATURE_LENGTH) << cb;
    }
    /* The OCTET STRING form verifies the content bytes. */
    std::vector<uint8_t> octDer = { 0x04, 0x82, (uint8_t)(sig.size() >> 8), (uint8_t)sig.size() };
    octDer.insert(octDer.end(), sig.begin(), sig.end());
    RTASN1OCTETSTRING Oct;
    ASSERT_EQ(decodeDer(octDer, &Oct, RTAsn1OctetString_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ(RTCrPkixSignatureVerifyOctetString(hSig, hDigest, &Oct), VINF_SUCCESS);
    // Oct refers to octDer's storage, so changing the last byte there changes the signature that
    // is verified, without decoding again. The vector must not grow between the decode and the
    // delete, as a reallocation would move the bytes.
    octDer.back() ^= 1;
    EXPECT_EQ(RTCrPkixSignatureVerifyOctetString(hSig, hDigest, &Oct), VERR_CR_PKIX_SIGNATURE_MISMATCH);
    RTAsn1OctetString_Delete(&Oct);
    RTASN1OCTETSTRING OctAbsent;
    // As with the absent key above, a zeroed value is a parameter error, while a NULL pointer is a
    // pointer error.
    memset(&OctAbsent, 0, sizeof(OctAbsent));
    EXPECT_EQ(RTCrPkixSignatureVerifyOctetString(hSig, hDigest, &OctAbsent), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrPkixSignatureVerifyOctetString(hSig, hDigest, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrPkixSignatureVerifyBitString(hSig, hDigest, NULL), VERR_INVALID_POINTER);
    /* The modulus itself, and all ones. */
    RTCRRSAPUBLICKEY Pub;
    std::vector<uint8_t> const rsapub = CryptoFiles::get().bytes("rsa2048.rsapub.der");
    ASSERT_EQ(decodeDer(rsapub, &Pub, RTCrRsaPublicKey_DecodeAsn1), VINF_SUCCESS);
    std::vector<uint8_t> modulus(Pub.Modulus.Asn1Core.uData.pu8, Pub.Modulus.Asn1Core.uData.pu8 + Pub.Modulus.Asn1Core.cb);
    // A DER INTEGER is signed, so a modulus with its top bit set is stored with a leading zero
    // byte: 257 bytes for 2048 bits. The zero is dropped to get a value of exactly the signature's
    // length, which is needed to get past the length test.
    if (modulus[0] == 0)
        modulus.erase(modulus.begin());
    ASSERT_EQ(modulus.size(), sig.size());
    // A signature is a number below the modulus, so equality is the first value that has to be
    // refused.
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, modulus.data(), modulus.size()), VERR_CR_PKIX_SIGNATURE_GE_KEY);
    std::vector<uint8_t> ones(sig.size(), 0xff);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ones.data(), ones.size()), VERR_CR_PKIX_SIGNATURE_GE_KEY);
    // An RSA modulus is odd, so taking 1 from the last byte needs no borrow and gives n - 1, the
    // largest value in range. With an odd exponent it decrypts to n - 1 again, which has no valid
    // padding, hence a mismatch instead of a range error.
    modulus.back() -= 1;
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, modulus.data(), modulus.size()), VERR_CR_PKIX_SIGNATURE_MISMATCH);
    /* Zero decrypts to zero: the encoded length comes from the decrypted value's width (1 byte here). */
    std::vector<uint8_t> zeros(sig.size(), 0);
    // The length is right and zero is below the modulus, so the earlier tests pass. A 32-byte hash
    // cannot fit in a width of 1 byte.
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, zeros.data(), zeros.size()), VERR_CR_PKIX_HASH_TOO_LONG_FOR_KEY);
    RTCrRsaPublicKey_Delete(&Pub);

    /* The raw-hash form verifies by the second comparison; OpenSSL's DigestVerify refuses it. */
    std::vector<uint8_t> const raw = CryptoFiles::get().bytes("rsa2048.rawsha256.sig");
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, raw.data(), raw.size()), VINF_SUCCESS);
    EXPECT_FALSE(opensslVerifies(Key.bytes, EVP_sha256(), data, raw));
    // The usual form is checked once more to show that the raw one left nothing behind in the
    // object.
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, sig.data(), sig.size()), VINF_SUCCESS);

    /* A digest of the wrong kind for the signature, and one without a prefix row. */
    RTCRDIGEST hSha1 = digestOf("1.3.14.3.2.26", data);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hSha1, sig.data(), sig.size()), VERR_CR_PKIX_SIGNATURE_MISMATCH);
    RTCRDIGEST hSha3;
    // The check runs only where this digest can be created; elsewhere it is skipped without
    // failing the test.
    if (RTCrDigestCreateByObjIdString(&hSha3, "2.16.840.1.101.3.4.2.8") == VINF_SUCCESS)
    {
        RTCrDigestUpdate(hSha3, data.data(), data.size());
        RTCrDigestFinal(hSha3, NULL, 0);
        EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hSha3, sig.data(), sig.size()), VERR_CR_PKIX_UNKNOWN_DIGEST_TYPE);
        RTCrDigestRelease(hSha3);
    }
    /* Invalid digest handle; signing is refused for a verifying object. */
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, (RTCRDIGEST)(uintptr_t)0x20, sig.data(), sig.size()), VERR_INVALID_HANDLE);
    size_t cb = 16;
    uint8_t ab[16];
    // The refusal is about the object's direction, fixed at creation, and not about the 16-byte
    // buffer.
    EXPECT_EQ(RTCrPkixSignatureSign(hSig, hDigest, ab, &cb), VERR_INVALID_FUNCTION);
    EXPECT_EQ(RTCrPkixSignatureVerify((RTCRPKIXSIGNATURE)(uintptr_t)0x20, hDigest, sig.data(), sig.size()), VERR_INVALID_HANDLE);
    RTCrPkixSignatureRelease(hSig);

    /* A 512-bit key with SHA-1 fits (64 >= 20 + 15 + 11). */
    Spki Key512(CryptoFiles::get().bytes("rsa512.pub.der"));
    ASSERT_EQ(Key512.rc, VINF_SUCCESS);
    std::vector<uint8_t> const sig512 = CryptoFiles::get().bytes("rsa512.sha1.sig");
    ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.5", false, &Key512.Rec.SubjectPublicKey, NULL),
              VINF_SUCCESS);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hSha1, sig512.data(), sig512.size()), VINF_SUCCESS);
    EXPECT_TRUE(opensslVerifies(Key512.bytes, EVP_sha1(), data, sig512));
    RTCrPkixSignatureRelease(hSig);

    /* A 44-byte key: SHA-1 needs 46 bytes with the prefix. */
    std::vector<uint8_t> rsa44 = { 0x30, 0x31, 0x02, 0x2c };
    // A top byte below 0x80 keeps the INTEGER positive without a leading zero, so the modulus is
    // exactly 44 bytes wide.
    rsa44.push_back(0x7f);
    for (int i = 1; i < 44; i++)
        rsa44.push_back(0xf1);
    // The exponent, INTEGER 3.
    rsa44.insert(rsa44.end(), { 0x02, 0x01, 0x03 });
    RTASN1BITSTRING Key44;
    std::vector<uint8_t> store44;
    makeBitString(&Key44, store44, rsa44);
    // Creation succeeds because the key decodes. Whether a hash fits is known only once a digest
    // is supplied, so the limit shows up during verification.
    ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.5", false, &Key44, NULL), VINF_SUCCESS);
    // 44 bytes match the modulus length, and 0x11 at the top is below its 0x7f, so neither the
    // length nor the range test ends the call early.
    std::vector<uint8_t> sig44(44, 0x11);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hSha1, sig44.data(), sig44.size()), VERR_CR_PKIX_HASH_TOO_LONG_FOR_KEY);
    RTCrPkixSignatureRelease(hSig);

    RTCrDigestRelease(hSha1);
    RTCrDigestRelease(hDigest);
}

TEST(PkixSignature, DamagedKeys)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    std::vector<uint8_t> const rsapub = CryptoFiles::get().bytes("rsa1024.rsapub.der");
    /* Every truncation and a few flipped header bytes give a status, never a crash. */
    for (size_t cb = 0; cb < rsapub.size(); cb += (cb < 16 ? 1 : 13))
    {
        std::vector<uint8_t> part(rsapub.begin(), rsapub.begin() + cb);
        RTASN1BITSTRING Key;
        std::vector<uint8_t> store;
        // The shortened key is wrapped in a well-formed BIT STRING, so the failure must come from
        // decoding the key and not from the wrapper.
        makeBitString(&Key, store, part);
        RTCRPKIXSIGNATURE hSig;
        EXPECT_LT(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", false, &Key, NULL), 0) << cb;
    }
    // For a key of this size these offsets fall on the tag and length of the SEQUENCE and on the
    // tag and length of the modulus.
    for (size_t off : { (size_t)0, (size_t)1, (size_t)3, (size_t)4 })
    {
        std::vector<uint8_t> bad = rsapub;
        bad[off] ^= 0x55;
        RTASN1BITSTRING Key;
        std::vector<uint8_t> store;
        makeBitString(&Key, store, bad);
        RTCRPKIXSIGNATURE hSig;
        int rc = RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", false, &Key, NULL);
        // No particular status is asked for, as the point is that the call returns. An object that
        // was created all the same must be released.
        if (RT_SUCCESS(rc))
            RTCrPkixSignatureRelease(hSig);
    }
    /* A private key for signing decodes; signing is not implemented. */
    std::vector<uint8_t> const priv = CryptoFiles::get().bytes("rsa1024.priv.der");
    RTASN1BITSTRING Key;
    std::vector<uint8_t> store;
    makeBitString(&Key, store, priv);
    RTCRPKIXSIGNATURE hSig;
    // The true argument asks for a signing object, which makes the key bits be decoded as a
    // private key.
    ASSERT_EQ(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", true, &Key, NULL), VINF_SUCCESS);
    RTCRDIGEST hDigest = digestOf("2.16.840.1.101.3.4.2.1", priv);
    // 128 bytes is the size of a 1024-bit signature, so the buffer gives no reason for a refusal.
    size_t cb = 128;
    uint8_t ab[128];
    EXPECT_EQ(RTCrPkixSignatureSign(hSig, hDigest, ab, &cb), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, cb), VERR_INVALID_FUNCTION);
    RTCrPkixSignatureRelease(hSig);
    RTCrDigestRelease(hDigest);
    /* The public key is no private key. */
    std::vector<uint8_t> store2;
    makeBitString(&Key, store2, rsapub);
    EXPECT_LT(RTCrPkixSignatureCreateByObjIdString(&hSig, "1.2.840.113549.1.1.11", true, &Key, NULL), 0);
}

/* A caller-made descriptor that records what the object asks of it. */
struct TestSigState
{
    int cInits, cResets, cVerifies, cSigns;
    // Results the callbacks hand back. A test changes rcReset through the state pointer to make
    // the next reset fail.
    int rcReset, rcSign;
};
// What testSigInit returns. It is a global because Init runs inside the creation call, before a
// test can reach the state. A test that changes it must set it back.
int g_rcTestInit = VINF_SUCCESS;
// The state of the object created last, which a test has no other way to reach from the opaque
// handle. It is overwritten by the next Init and is valid only as long as its object.
TestSigState *g_pLastState = NULL;

DECLCALLBACK(int) testSigInit(PCRTCRPKIXSIGNATUREDESC, void *pvState, void *, bool, PCRTASN1BITSTRING, PCRTASN1DYNTYPE)
{
    // The pointer is recorded before the status is returned, so a failing Init replaces
    // g_pLastState too. Do not use it after a failed creation.
    TestSigState *p = (TestSigState *)pvState;
    g_pLastState = p;
    p->cInits++;
    return g_rcTestInit;
}
DECLCALLBACK(int) testSigReset(PCRTCRPKIXSIGNATUREDESC, void *pvState, bool)
{
    TestSigState *p = (TestSigState *)pvState;
    p->cResets++;
    return p->rcReset;
}
DECLCALLBACK(int) testSigVerify(PCRTCRPKIXSIGNATUREDESC, void *pvState, RTCRDIGEST, void const *, size_t cb)
{
    ((TestSigState *)pvState)->cVerifies++;
    // The verdict depends on the length alone: 1 byte is a good signature, anything else a
    // mismatch. A test can thus choose the outcome without real signatures.
    return cb == 1 ? VINF_SUCCESS : VERR_CR_PKIX_SIGNATURE_MISMATCH;
}
DECLCALLBACK(int) testSigSign(PCRTCRPKIXSIGNATUREDESC, void *pvState, RTCRDIGEST, void *, size_t *pcb)
{
    // Follows the usual size protocol: with too little room it reports the 8 bytes needed and
    // fails, otherwise it reports 8 as the size used. The buffer itself is not written. cSigns
    // goes up before the size test, so overflowing calls count as well.
    TestSigState *p = (TestSigState *)pvState;
    p->cSigns++;
    if (*pcb < 8)
    {
        *pcb = 8;
        return VERR_BUFFER_OVERFLOW;
    }
    *pcb = 8;
    return p->rcSign;
}
// An empty alias list is still a list and needs its NULL terminator.
const char * const g_apszTestAliases[] = { NULL };
// The initialisers are positional and must follow the field order of the structure. The tests pass
// this descriptor straight to RTCrPkixSignatureCreate, so its identifier is not looked up.
const RTCRPKIXSIGNATUREDESC g_TestSigDesc =
{
    "test", "1.2.3.4", g_apszTestAliases, sizeof(TestSigState), 0, 0,
    testSigInit, testSigReset, NULL, testSigVerify, testSigSign
};

TEST(PkixSignature, StateMachine)
{
    // The callbacks ignore the key, so its content is arbitrary, but creation wants a BIT STRING
    // that is present.
    std::vector<uint8_t> const keyBytes = { 1, 2, 3 };
    RTASN1BITSTRING Key;
    std::vector<uint8_t> store;
    makeBitString(&Key, store, keyBytes);
    RTCRDIGEST hDigest = digestOf("2.16.840.1.101.3.4.2.1", keyBytes);
    uint8_t ab[16] = { 0 };

    /* Verifying: Reset runs before the second and later verifications. */
    RTCRPKIXSIGNATURE hSig;
    ASSERT_EQ(RTCrPkixSignatureCreate(&hSig, &g_TestSigDesc, NULL, false, &Key, NULL), VINF_SUCCESS);
    // Kept in a local because the next creation replaces g_pLastState.
    TestSigState *pState = g_pLastState;
    EXPECT_EQ(pState->cInits, 1);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 1), VINF_SUCCESS);
    EXPECT_EQ(pState->cResets, 0);
    // A mismatch counts as a finished verification: the object stays usable, and the next call
    // resets it as after a success.
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 2), VERR_CR_PKIX_SIGNATURE_MISMATCH);
    EXPECT_EQ(pState->cResets, 1);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 1), VINF_SUCCESS);
    EXPECT_EQ(pState->cResets, 2);
    /* A failed reset leaves the object dead. */
    pState->rcReset = VERR_INTERNAL_ERROR_3;
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 1), VERR_INTERNAL_ERROR_3);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 1), VERR_INVALID_STATE);
    // Five calls were made, but the one with the failed reset and the one on the dead object did
    // not get as far as the Verify callback.
    EXPECT_EQ(pState->cVerifies, 3);
    // One reference from creation plus this one make 2. A higher count would mean that a
    // verification, perhaps one of the failed ones, had kept its reference. The release below
    // takes back the extra one.
    EXPECT_EQ(RTCrDigestRetain(hDigest), 2u); /* the digest's references came back */
    RTCrDigestRelease(hDigest);
    EXPECT_EQ(RTCrPkixSignatureRelease(hSig), 0u);

    /* Signing: a buffer overflow keeps the state, so a retry needs no reset. */
    ASSERT_EQ(RTCrPkixSignatureCreate(&hSig, &g_TestSigDesc, NULL, true, &Key, NULL), VINF_SUCCESS);
    pState = g_pLastState;
    // 4 is below the 8 bytes the callback asks for, which forces the overflow.
    size_t cb = 4;
    EXPECT_EQ(RTCrPkixSignatureSign(hSig, hDigest, ab, &cb), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 8u);
    // cb is both input and output and now holds 8, so the real buffer size is put back before each
    // further call.
    cb = sizeof(ab);
    EXPECT_EQ(RTCrPkixSignatureSign(hSig, hDigest, ab, &cb), VINF_SUCCESS);
    EXPECT_EQ(pState->cResets, 0);
    cb = sizeof(ab);
    // The previous signing succeeded, so this one has to be preceded by a reset, as the count of 1
    // confirms.
    EXPECT_EQ(RTCrPkixSignatureSign(hSig, hDigest, ab, &cb), VINF_SUCCESS);
    EXPECT_EQ(pState->cResets, 1);
    EXPECT_EQ(RTCrPkixSignatureVerify(hSig, hDigest, ab, 1), VERR_INVALID_FUNCTION);
    RTCrPkixSignatureRelease(hSig);

    /* A failing Init leaves no object. */
    g_rcTestInit = VERR_CR_PKIX_INTERNAL_ERROR;
    // The variable still holds the released handle. Setting it to NIL lets the check below show
    // that the failed creation stored nothing in it.
    hSig = NIL_RTCRPKIXSIGNATURE;
    EXPECT_EQ(RTCrPkixSignatureCreate(&hSig, &g_TestSigDesc, NULL, false, &Key, NULL), VERR_CR_PKIX_INTERNAL_ERROR);
    EXPECT_EQ(hSig, NIL_RTCRPKIXSIGNATURE);
    // The global would otherwise make later creations with this descriptor fail, for example when
    // the tests are repeated in one process.
    g_rcTestInit = VINF_SUCCESS;
    RTCrDigestRelease(hDigest);
}

/** The parts of a certificate: to-be-signed bytes, signature algorithm and signature value. */
struct CertParts
{
    // Walks the outer SEQUENCE of a certificate and takes its three members in their fixed order;
    // each decode moves the cursor to the next one. The first failure stops the walk and stays in
    // rc, so the members count only when rc is a success. The decoded parts refer to the copy in
    // bytes.
    explicit CertParts(const std::vector<uint8_t> &der) : bytes(der)
    {
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "cert");
        RTASN1CURSOR Seq;
        RTASN1CORE   SeqCore, TbsCore;
        rc = RTAsn1CursorGetSequenceCursor(pCursor, 0, &SeqCore, &Seq, "Cert");
        if (rc >= 0)
            rc = RTAsn1Core_DecodeAsn1(&Seq, 0, &TbsCore, "Tbs");
        if (rc >= 0)
        {
            // The signature covers the element's own tag and length as well as its content. The
            // data pointer stands at the content, so the copy starts cbHdr bytes before it.
            tbs.assign(TbsCore.uData.pu8 - TbsCore.cbHdr, TbsCore.uData.pu8 + TbsCore.cb);
            rc = RTCrX509AlgorithmIdentifier_DecodeAsn1(&Seq, 0, &SigAlg, "SigAlg");
        }
        if (rc >= 0)
            rc = RTAsn1BitString_DecodeAsn1(&Seq, 0, &SigValue, "SigValue");
    }
    std::vector<uint8_t>        bytes, tbs;
    // There is no destructor for the two decoded members: whoever uses the structure deletes
    // SigAlg and SigValue.
    RTCRX509ALGORITHMIDENTIFIER SigAlg;
    RTASN1BITSTRING             SigValue;
    int                         rc;
};

TEST(PkixPubKey, Certificates)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    // Includes MD5, which the table of raw signatures above leaves out.
    static const struct { const char *pszMd; const char *pszOid; const EVP_MD *(*pfnMd)(void); } s_aCerts[] =
    {
        { "md5", "1.2.840.113549.1.1.4", EVP_md5 },
        { "sha1", "1.2.840.113549.1.1.5", EVP_sha1 },
        { "sha256", "1.2.840.113549.1.1.11", EVP_sha256 },
    };
    for (const auto &C : s_aCerts)
    {
        std::string const strBase = std::string("cert-") + C.pszMd;
        CertParts Cert(CryptoFiles::get().bytes(strBase + ".der"));
        ASSERT_EQ(Cert.rc, VINF_SUCCESS) << C.pszMd;
        EXPECT_STREQ(Cert.SigAlg.Algorithm.szObjId, C.pszOid);
        EXPECT_STREQ(RTCrPkixGetCiperOidFromSignatureAlgorithm(&Cert.SigAlg.Algorithm), "1.2.840.113549.1.1.1");
        Spki Key(CryptoFiles::get().bytes(strBase + ".pub.der"));
        ASSERT_EQ(Key.rc, VINF_SUCCESS);

        // The bit count is rounded up to whole bytes: 2048 bits give (2048 + 7) / 8 = 256.
        std::vector<uint8_t> sig(Cert.SigValue.uBits.pu8, Cert.SigValue.uBits.pu8 + (Cert.SigValue.cBits + 7) / 8);
        std::vector<uint8_t> tampered = Cert.tbs;
        // The changed byte may leave the encoding malformed. That does not matter, because these
        // bytes are only hashed from here on.
        tampered[tampered.size() - 5] ^= 0x01;
        for (const std::vector<uint8_t> *pData : { &Cert.tbs, &tampered })
        {
            bool const fOssl = opensslVerifies(Key.bytes, C.pfnMd(), *pData, sig);
            // Checks the material itself: if OpenSSL refused both inputs, the comparisons below
            // would agree without proving anything.
            EXPECT_EQ(fOssl, pData == &Cert.tbs);
            TestErrInfo Err;
            int rc = RTCrPkixPubKeyVerifySignature(&Cert.SigAlg.Algorithm, &Cert.SigAlg.Parameters, &Key.Rec.SubjectPublicKey,
                                                   &Cert.SigValue, pData->data(), pData->size(), &Err);
            EXPECT_EQ(rc == VINF_SUCCESS, fOssl) << C.pszMd << " rc=" << rc << " " << Err.msg();
            if (!fOssl)
            {
                // The status is the one from the library's own check, while the text comes from
                // OpenSSL's, which ran after it and replaced the message.
                EXPECT_EQ(rc, VERR_CR_PKIX_SIGNATURE_MISMATCH);
                EXPECT_EQ(Err.msg(), "EVP_VerifyFinal failed"); /* the last message set */
            }

            /* The signed-digest form, with the key algorithm and with the signature algorithm. */
            RTCRDIGEST hDigest;
            // A digest can be created from a signature algorithm identifier as well; the hash is
            // the one that identifier names.
            ASSERT_EQ(RTCrDigestCreateByObjId(&hDigest, &Cert.SigAlg.Algorithm), VINF_SUCCESS);
            RTCrDigestUpdate(hDigest, pData->data(), pData->size());
            RTCrDigestFinal(hDigest, NULL, 0);
            // The first identifier names just the cipher, the second names the hash too. Both have
            // to give the same verdict with the same finished digest.
            for (PCRTASN1OBJID pAlg : { &Key.Rec.Algorithm.Algorithm, &Cert.SigAlg.Algorithm })
            {
                rc = RTCrPkixPubKeyVerifySignedDigest(pAlg, NULL, &Key.Rec.SubjectPublicKey, sig.data(), sig.size(), hDigest, &Err);
                EXPECT_EQ(rc == VINF_SUCCESS, fOssl) << C.pszMd << " rc=" << rc << " " << Err.msg();
                if (!fOssl)
                {
                    EXPECT_EQ(rc, VERR_CR_PKIX_SIGNATURE_MISMATCH);
                    EXPECT_EQ(Err.msg(), "EVP_PKEY_verify failed (0)");
                }
            }
            RTCrDigestRelease(hDigest);
        }
        // Done in each round while Cert still holds the bytes that both values refer to.
        RTCrX509AlgorithmIdentifier_Delete(&Cert.SigAlg);
        RTAsn1BitString_Delete(&Cert.SigValue);
    }
}

TEST(PkixPubKey, StatusesAndMessages)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    std::vector<uint8_t> const data = CryptoFiles::get().bytes("data.bin");
    Spki Key(CryptoFiles::get().bytes("rsa2048.pub.der"));
    ASSERT_EQ(Key.rc, VINF_SUCCESS);
    std::vector<uint8_t> const sig = CryptoFiles::get().bytes("rsa2048.sha256.sig");
    RTASN1BITSTRING SigBits;
    std::vector<uint8_t> store;
    makeBitString(&SigBits, store, sig);

    RTASN1OBJID Oid;
    TestErrInfo Err;
    // Key, message and signature stay the same, so a different result can only come from the
    // identifier. The initialisation uses EXPECT because the lambda returns a value.
    auto verify = [&](const char *pszOid) {
        EXPECT_EQ(RTAsn1ObjId_InitFromString(&Oid, pszOid, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        int rc = RTCrPkixPubKeyVerifySignature(&Oid, NULL, &Key.Rec.SubjectPublicKey, &SigBits, data.data(), data.size(), &Err);
        RTAsn1ObjId_Delete(&Oid);
        return rc;
    };
    EXPECT_EQ(verify("1.2.840.113549.1.1.11"), VINF_SUCCESS);
    EXPECT_EQ(verify("1.2.840.10045.4.3.2"), VERR_CR_PKIX_CIPHER_ALGO_NOT_KNOWN);
    EXPECT_EQ(Err.msg(), "Unknown public key algorithm [NELK]: 1.2.840.10045.4.3.2");
    /* rsaEncryption names no digest: the own pass fails on it, OpenSSL's name look-up then ends the check. */
    EXPECT_EQ(verify("1.2.840.113549.1.1.1"), VERR_CR_PKIX_OSSL_CIPHER_ALGO_NOT_KNOWN_EVP);
    EXPECT_EQ(Err.msg(), "EVP_get_digestbyname failed on rsaEncryption (1.2.840.113549.1.1.1)");
    /* A SHA-1 signature identifier over a SHA-256 signature: both passes fail; the own status comes back. */
    EXPECT_EQ(verify("1.2.840.113549.1.1.5"), VERR_CR_PKIX_SIGNATURE_MISMATCH);
    EXPECT_EQ(Err.msg(), "EVP_VerifyFinal failed");

    /* Argument checks. */
    EXPECT_EQ(RTCrPkixPubKeyVerifySignature(NULL, NULL, &Key.Rec.SubjectPublicKey, &SigBits, data.data(), data.size(), NULL),
              VERR_INVALID_POINTER);
    // No data with a size of 1 is a pointer error; the next call has data with a size of 0, which
    // is a parameter error.
    EXPECT_EQ(RTCrPkixPubKeyVerifySignature(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, &SigBits, NULL, 1,
                                            NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrPkixPubKeyVerifySignature(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, &SigBits,
                                            data.data(), 0, NULL), VERR_INVALID_PARAMETER);
    RTCRDIGEST hDigest = digestOf("2.16.840.1.101.3.4.2.1", data);
    EXPECT_EQ(RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, sig.data(),
                                               sig.size(), (RTCRDIGEST)(uintptr_t)0x30, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, sig.data(), 0,
                                               hDigest, NULL), VERR_INVALID_PARAMETER);
    // The key's parameters, passed as they were decoded, are accepted in the same way as no
    // parameters at all.
    EXPECT_EQ(RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, &Key.Rec.Algorithm.Parameters,
                                               &Key.Rec.SubjectPublicKey, sig.data(), sig.size(), hDigest, &Err), VINF_SUCCESS);
    /* The raw-hash form: the own pass accepts it by the letter, OpenSSL does not. */
    std::vector<uint8_t> const raw = CryptoFiles::get().bytes("rsa2048.rawsha256.sig");
    // Success takes both passes. When only OpenSSL's fails, its status is returned, unlike the
    // mismatch cases above where the library's own status wins.
    EXPECT_EQ(RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, raw.data(),
                                               raw.size(), hDigest, &Err), VERR_CR_PKIX_OSSL_VERIFY_FINAL_FAILED);
    EXPECT_EQ(Err.msg(), "EVP_PKEY_verify failed (0)");
    /* A short signature: the own failure is noted and returned. */
    EXPECT_EQ(RTCrPkixPubKeyVerifySignedDigest(&Key.Rec.Algorithm.Algorithm, NULL, &Key.Rec.SubjectPublicKey, sig.data(),
                                               sig.size() - 1, hDigest, &Err), VERR_CR_PKIX_INVALID_SIGNATURE_LENGTH);
    RTCrDigestRelease(hDigest);
}

TEST(PkixPubKey, CipherOidFromSignatureAlgorithm)
{
    // Between the accepted identifiers stand near misses: rsaEncryption itself, neighbours such as
    // 1.2.840.113549.1.1.6 and .15, the SHA-1 digest identifier 1.3.14.3.2.26, and
    // 1.2.840.113549.1.1.11.1, which a comparison by prefix would wrongly take for
    // 1.2.840.113549.1.1.11.
    static const struct { const char *pszOid; bool fRsa; } s_aCases[] =
    {
        { "1.2.840.113549.1.1.1", false }, { "1.2.840.113549.1.1.2", true }, { "1.2.840.113549.1.1.5", true },
        { "1.2.840.113549.1.1.6", false }, { "1.2.840.113549.1.1.10", false }, { "1.2.840.113549.1.1.11", true },
        { "1.2.840.113549.1.1.14", true }, { "1.2.840.113549.1.1.15", false }, { "1.2.840.113549.1.1.11.1", false },
        { "1.3.14.3.2.11", true }, { "1.3.14.3.2.14", true }, { "1.3.14.3.2.15", true }, { "1.3.14.3.2.24", true },
        { "1.3.14.3.2.25", true }, { "1.3.14.3.2.29", true }, { "1.3.14.3.2.26", false }, { "1.3.14.3.2.12", false },
        { "1.2.840.10045.4.3.2", false },
    };
    for (const auto &C : s_aCases)
    {
        RTASN1OBJID Oid;
        ASSERT_EQ(RTAsn1ObjId_InitFromString(&Oid, C.pszOid, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        // Returns the identifier of the cipher, the same rsaEncryption string for each accepted
        // entry, or NULL when the signature algorithm is not one it maps.
        const char *psz = RTCrPkixGetCiperOidFromSignatureAlgorithm(&Oid);
        if (C.fRsa)
        {
            EXPECT_STREQ(psz, "1.2.840.113549.1.1.1") << C.pszOid;
        }
        else
        {
            EXPECT_EQ(psz, nullptr) << C.pszOid;
        }
        // Deleted after the checks, so the result is compared while the identifier it was looked
        // up with still exists.
        RTAsn1ObjId_Delete(&Oid);
    }
}

} /* anonymous namespace */
