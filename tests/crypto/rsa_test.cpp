/*
 * The PKCS #1 records: openssl's public and private keys (two and three
 * primes) decode, check, clone and compare; a hand-made key with two other
 * primes, a public key with a third INTEGER, a missing member, and a
 * comparison that differs only in Exponent2; the DigestInfo.
 */
#include <nelk/crypto/rsa.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Each key goes through decode, sanity check, clone, compare and delete. ASSERT guards the steps
// whose output later lines read, so a failed decode or clone ends the test before an unfilled
// structure is used, while EXPECT lets the remaining checks run.
TEST(RsaKeys, OpensslKeys)
{
    ASSERT_TRUE(CryptoFiles::get().ok());
    // 1025 covers the other sign-byte case: a 1024-bit modulus has its top bit set, so DER puts a
    // 00 byte before it, while a 1025-bit one begins with 01 and needs no padding. Both take 129
    // content bytes.
    for (unsigned cBits : { 1024u, 1025u, 2048u, 3072u, 4096u })
    {
        std::string strBase = "rsa" + std::to_string(cBits);
        std::vector<uint8_t> const privBytes = CryptoFiles::get().bytes(strBase + ".priv.der");
        std::vector<uint8_t> const pubBytes  = CryptoFiles::get().bytes(strBase + ".rsapub.der");
        RTCRRSAPRIVATEKEY Priv;
        ASSERT_EQ(decodeDer(privBytes, &Priv, RTCrRsaPrivateKey_DecodeAsn1), VINF_SUCCESS);
        EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Priv.OtherPrimeInfos.SeqCore));
        EXPECT_EQ(RTCrRsaPrivateKey_CheckSanity(&Priv, 0, NULL, "Priv"), VINF_SUCCESS);

        RTCRRSAPUBLICKEY Pub;
        ASSERT_EQ(decodeDer(pubBytes, &Pub, RTCrRsaPublicKey_DecodeAsn1), VINF_SUCCESS);
        EXPECT_EQ(RTCrRsaPublicKey_CheckSanity(&Pub, 0, NULL, "Pub"), VINF_SUCCESS);
        // The two structures come from separate files and separate decoders, so equal modulus and
        // exponent show that both decoders put the same numbers in the right members.
        EXPECT_EQ(RTAsn1Integer_Compare(&Pub.Modulus, &Priv.Modulus), 0);
        EXPECT_EQ(RTAsn1Integer_Compare(&Pub.PublicExponent, &Priv.PublicExponent), 0);
        EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Pub.PublicExponent, 65537), 0);

        RTCRRSAPRIVATEKEY Copy;
        ASSERT_EQ(RTCrRsaPrivateKey_Clone(&Copy, &Priv, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrRsaPrivateKey_Compare(&Copy, &Priv), 0);
        // The clone is a structure of its own, so it needs its own Delete besides the one for its
        // source.
        RTCrRsaPrivateKey_Delete(&Copy);
        RTCrRsaPublicKey_Delete(&Pub);
        RTCrRsaPrivateKey_Delete(&Priv);
    }

    std::vector<uint8_t> const priv3Bytes = CryptoFiles::get().bytes("rsa3p.priv.der");
    RTCRRSAPRIVATEKEY Priv3;
    ASSERT_EQ(decodeDer(priv3Bytes, &Priv3, RTCrRsaPrivateKey_DecodeAsn1), VINF_SUCCESS);
    // Presence is asserted before cItems is read. The count is 1 for a three-prime key because the
    // first two primes sit in the fixed members and only the third is listed here; PKCS #1 marks
    // such a key with version 1.
    ASSERT_TRUE(RTASN1CORE_IS_PRESENT(&Priv3.OtherPrimeInfos.SeqCore));
    EXPECT_EQ(Priv3.OtherPrimeInfos.cItems, 1u);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Priv3.Version, 1), 0);
    EXPECT_EQ(RTCrRsaPrivateKey_CheckSanity(&Priv3, 0, NULL, "Priv"), VINF_SUCCESS);
    RTCRRSAPRIVATEKEY Copy3;
    ASSERT_EQ(RTCrRsaPrivateKey_Clone(&Copy3, &Priv3, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTCrRsaPrivateKey_Compare(&Copy3, &Priv3), 0);
    EXPECT_EQ(Copy3.OtherPrimeInfos.cItems, 1u);
    RTCrRsaPrivateKey_Delete(&Copy3);
    RTCrRsaPrivateKey_Delete(&Priv3);
}

/* A small private key: version, n, e, d, p, q, dp, dq, qinv as one-byte INTEGERs 0..8, then @a pszTail. */
std::vector<uint8_t> privDer(const char *pszTail)
{
    // The outer SEQUENCE length starts as 0 and is filled in once the tail is known.
    std::vector<uint8_t> v = { 0x30, 0 };
    for (uint8_t i = 0; i < 9; i++)
    {
        v.push_back(0x02);
        v.push_back(0x01);
        v.push_back(i);
    }
    std::vector<uint8_t> tail = hexBytes(pszTail);
    v.insert(v.end(), tail.begin(), tail.end());
    // The length excludes the two header bytes: nine INTEGERs of three bytes give 27 with an empty
    // tail, and a 24-byte tail gives 51. This is the one-byte short form, so the content must stay
    // below 128 bytes, which leaves room for a tail of at most 100.
    v[1] = (uint8_t)(v.size() - 2);
    return v;
}

TEST(RsaKeys, OtherPrimeInfos)
{
    /* Two OtherPrimeInfo sequences. */
    std::vector<uint8_t> const two = privDer("30 16 30 09 02 01 0b 02 01 0c 02 01 0d 30 09 02 01 15 02 01 16 02 01 17");
    RTCRRSAPRIVATEKEY Priv;
    ASSERT_EQ(decodeDer(two, &Priv,
                        RTCrRsaPrivateKey_DecodeAsn1), VINF_SUCCESS);
    // This has to hold before paItems[1] is read. The two values checked next are the first member
    // of the first item and the last member of the last, so a shift in either item would show.
    ASSERT_EQ(Priv.OtherPrimeInfos.cItems, 2u);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Priv.OtherPrimeInfos.paItems[1].Coefficient, 0x17), 0);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Priv.OtherPrimeInfos.paItems[0].Prime, 0x0b), 0);
    // Version is still 0 and the numbers form no real RSA key, yet the check passes: it does not
    // tie Version to OtherPrimeInfos or test the arithmetic between members.
    EXPECT_EQ(RTCrRsaPrivateKey_CheckSanity(&Priv, 0, NULL, "Priv"), VINF_SUCCESS);
    RTCrRsaPrivateKey_Delete(&Priv);

    /* Ending after Coefficient: absent. */
    std::vector<uint8_t> const none = privDer("");
    ASSERT_EQ(decodeDer(none, &Priv, RTCrRsaPrivateKey_DecodeAsn1), VINF_SUCCESS);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Priv.OtherPrimeInfos.SeqCore));
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Priv.Coefficient, 8), 0);
    RTCrRsaPrivateKey_Delete(&Priv);

    /* Something other than a SEQUENCE after Coefficient is left over; an item short of a member fails. */
    EXPECT_EQ(decodeDer(privDer("02 01 09"), &Priv, RTCrRsaPrivateKey_DecodeAsn1), VERR_ASN1_CURSOR_NOT_AT_END);
    // The lengths agree with the bytes (8 = 2 + 6), so the failure comes from the item's absent
    // third INTEGER and not from truncated data.
    EXPECT_LT(decodeDer(privDer("30 08 30 06 02 01 0b 02 01 0c"), &Priv, RTCrRsaPrivateKey_DecodeAsn1), 0);
    /* A key short of Coefficient fails. */
    std::vector<uint8_t> shortKey = privDer("");
    // Cutting three bytes removes the whole Coefficient INTEGER. The outer length is then set to
    // 24 to match, so that the decoder meets a well-formed SEQUENCE with one member too few.
    shortKey.resize(shortKey.size() - 3);
    shortKey[1] = (uint8_t)(shortKey.size() - 2);
    EXPECT_LT(decodeDer(shortKey, &Priv, RTCrRsaPrivateKey_DecodeAsn1), 0);
}

TEST(RsaKeys, PublicKeyShapes)
{
    std::vector<uint8_t> const ok = hexBytes("30 06 02 01 05 02 01 03");
    RTCRRSAPUBLICKEY Pub;
    EXPECT_EQ(decodeDer(ok, &Pub, RTCrRsaPublicKey_DecodeAsn1), VINF_SUCCESS);
    RTCrRsaPublicKey_Delete(&Pub);
    EXPECT_EQ(decodeDer(hexBytes("30 09 02 01 05 02 01 03 02 01 01"), &Pub, RTCrRsaPublicKey_DecodeAsn1),
              VERR_ASN1_CURSOR_NOT_AT_END);
    // Three different failures follow: no exponent at all, an exponent tagged as OCTET STRING
    // (04), and data that stops early, where the header promises 7 bytes but only 5 follow.
    EXPECT_LT(decodeDer(hexBytes("30 03 02 01 05"), &Pub, RTCrRsaPublicKey_DecodeAsn1), 0);
    EXPECT_LT(decodeDer(hexBytes("30 06 02 01 05 04 01 03"), &Pub, RTCrRsaPublicKey_DecodeAsn1), 0);
    EXPECT_LT(decodeDer(hexBytes("30 07 02 01 05 02 01"), &Pub, RTCrRsaPublicKey_DecodeAsn1), 0);
}

TEST(RsaKeys, CompareAndMissingMember)
{
    std::vector<uint8_t> const der = privDer("");
    RTCRRSAPRIVATEKEY A, B;
    ASSERT_EQ(decodeDer(der, &A, RTCrRsaPrivateKey_DecodeAsn1), VINF_SUCCESS);
    ASSERT_EQ(RTCrRsaPrivateKey_Clone(&B, &A, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTCrRsaPrivateKey_Compare(&A, &B), 0);
    // The cloned value is released before the member is initialised again. A keeps 7 in Exponent2,
    // its index in privDer, and B gets 200.
    RTAsn1Integer_Delete(&B.Exponent2);
    ASSERT_EQ(RTAsn1Integer_InitU64(&B.Exponent2, 200, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    int const iExp = RTAsn1Integer_Compare(&A.Exponent2, &B.Exponent2);
    EXPECT_NE(iExp, 0);
    // All members before Exponent2 are equal, so the key comparison must return exactly what
    // comparing that one member returns; the next line checks this with the operands swapped.
    EXPECT_EQ(RTCrRsaPrivateKey_Compare(&A, &B), iExp);
    EXPECT_EQ(RTCrRsaPrivateKey_Compare(&B, &A), RTAsn1Integer_Compare(&B.Exponent2, &A.Exponent2));

    // Deleting a member leaves it not present, which is what the sanity check reports. This comes
    // after the comparisons, which need B to differ in Exponent2 alone. The message is built from
    // the tag passed in, the member name and the structure name.
    RTAsn1Integer_Delete(&B.Coefficient);
    TestErrInfo Err;
    EXPECT_EQ(RTCrRsaPrivateKey_CheckSanity(&B, 0, &Err, "PrivateKey"), -1);
    EXPECT_EQ(Err.msg(), "PrivateKey: Missing member Coefficient (RTCRRSAPRIVATEKEY).");
    RTCrRsaPrivateKey_Delete(&B);
    RTCrRsaPrivateKey_Delete(&A);

    /* Init makes every mandatory member, and leaves OtherPrimeInfos absent. */
    RTCRRSAPRIVATEKEY C;
    ASSERT_EQ(RTCrRsaPrivateKey_Init(&C, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&C.Coefficient.Asn1Core));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&C.OtherPrimeInfos.SeqCore));
    EXPECT_EQ(RTCrRsaPrivateKey_CheckSanity(&C, 0, NULL, "PrivateKey"), VINF_SUCCESS);
    RTCrRsaPrivateKey_Delete(&C);

    RTCRRSAOTHERPRIMEINFO Info;
    ASSERT_EQ(RTCrRsaOtherPrimeInfo_Init(&Info, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    RTAsn1Integer_Delete(&Info.Exponent);
    // Err is used a second time, and the expected text holds only the new message, not the earlier
    // one about Coefficient.
    EXPECT_EQ(RTCrRsaOtherPrimeInfo_CheckSanity(&Info, 0, &Err, "Info"), -1);
    EXPECT_EQ(Err.msg(), "Info: Missing member Exponent (RTCRRSAOTHERPRIMEINFO).");
    RTCrRsaOtherPrimeInfo_Delete(&Info);
}

TEST(RsaDigestInfo, DecodeAndCheck)
{
    /* The SHA-256 DigestInfo prefix followed by a 32-byte hash. */
    std::vector<uint8_t> der = hexBytes("30 31 30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    for (uint8_t i = 0; i < 32; i++)
        der.push_back(i);
    RTCRRSADIGESTINFO Info;
    ASSERT_EQ(decodeDer(der, &Info, RTCrRsaDigestInfo_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Info.DigestAlgorithm), 9);
    // cb counts content bytes only, so the two header bytes are not part of the 32.
    EXPECT_EQ(Info.Digest.Asn1Core.cb, 32u);
    EXPECT_EQ(RTCrRsaDigestInfo_CheckSanity(&Info, 0, NULL, "DigestInfo"), VINF_SUCCESS);
    RTCRRSADIGESTINFO Copy;
    ASSERT_EQ(RTCrRsaDigestInfo_Clone(&Copy, &Info, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTCrRsaDigestInfo_Compare(&Copy, &Info), 0);
    RTCrRsaDigestInfo_Delete(&Copy);
    RTCrRsaDigestInfo_Delete(&Info);

    /* The digest must be an OCTET STRING. */
    der[17] = 0x03;
    EXPECT_LT(decodeDer(der, &Info, RTCrRsaDigestInfo_DecodeAsn1), 0);
}

} /* anonymous namespace */
