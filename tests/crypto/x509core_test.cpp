/*
 * X.509 algorithm identifiers, validity and subject public key information:
 * the algorithm table row by row through the digest queries and the pairing
 * and combining rules, the decoding of Parameters (absent, NULL, any tag, two
 * values), validity edges with both ends inclusive, the sanity rules, and
 * public keys that openssl made.
 */
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

/** An algorithm identifier holding just @a pszOid. */
struct AlgId
{
    // The whole record is zeroed first, so everything but the OID, Parameters included, stays
    // zero. A string that will not parse is reported through EXPECT only, so the test carries on
    // and the destructor still runs on the record.
    explicit AlgId(const char *pszOid)
    {
        memset(&Rec, 0, sizeof(Rec));
        EXPECT_EQ(RTAsn1ObjId_InitFromString(&Rec.Algorithm, pszOid, &g_RTAsn1DefaultAllocator), VINF_SUCCESS) << pszOid;
    }
    // Deletes the OID alone, because it is the one member the constructor set up.
    ~AlgId() { RTAsn1ObjId_Delete(&Rec.Algorithm); }
    RTCRX509ALGORITHMIDENTIFIER Rec;
};

// One digest and what every query should say about it. The table drives the query, pairing and
// combining tests alike, so a new row is checked by all three.
struct AlgRow
{
    const char *pszDigest;
    int         iType;      /* QueryDigestType */
    // In bytes. It is set even in rows whose iType is 0, since the size query knows digests for
    // which the type query returns 0.
    uint32_t    cbHash;
    const char *pszRsa;     /* RSA-with-digest, NULL when none */
};

// PairingRowByRow sorts rows into three groups: pszRsa set pairs with 0, pszRsa NULL with a
// nonzero iType expects -1, and pszRsa NULL with iType 0 expects 1. A new row without an RSA
// identifier must fit one of the last two.
const AlgRow g_aRows[] =
{
    { "1.2.840.113549.2.5",     6, 16, "1.2.840.113549.1.1.4" },
    { "1.3.14.3.2.26",          7, 20, "1.2.840.113549.1.1.5" },
    { "2.16.840.1.101.3.4.2.1", 9, 32, "1.2.840.113549.1.1.11" },
    { "2.16.840.1.101.3.4.2.3", 11, 64, "1.2.840.113549.1.1.13" },
    { "1.2.840.113549.2.2",     0, 16, "1.2.840.113549.1.1.2" },
    { "1.2.840.113549.2.4",     0, 16, "1.2.840.113549.1.1.3" },
    { "2.16.840.1.101.3.4.2.2", 10, 48, "1.2.840.113549.1.1.12" },
    { "2.16.840.1.101.3.4.2.4", 8, 28, "1.2.840.113549.1.1.14" },
    { "2.16.840.1.101.3.4.2.5", 12, 28, NULL },
    { "2.16.840.1.101.3.4.2.6", 13, 32, NULL },
    { "1.0.10118.3.0.55",       0, 64, NULL },
};

// RSA without a digest. It is also a textual prefix of identifiers such as 1.2.840.113549.1.1.11,
// which makes it a good probe for matching that stops too early.
const char g_szRsa[] = "1.2.840.113549.1.1.1";

TEST(X509AlgorithmTable, DigestQueriesRowByRow)
{
    for (const AlgRow &Row : g_aRows)
    {
        AlgId Id(Row.pszDigest);
        // The enum is cast so that it compares as a plain int with the table's iType.
        EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Id.Rec), Row.iType) << Row.pszDigest;
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize(&Id.Rec), Row.cbHash) << Row.pszDigest;
        if (Row.pszRsa)
        {
            /* A signature identifier is no digest identifier. */
            AlgId Sig(Row.pszRsa);
            EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Sig.Rec), 0) << Row.pszRsa;
            // UINT32_MAX is the size query's answer for "not a digest"; the type query answers 0
            // in that case, but also for some digests whose size is known.
            EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize(&Sig.Rec), UINT32_MAX) << Row.pszRsa;
        }
    }
    // Near misses: 2.16.840.1.101.3.4.2 lacks the last arc of a row, while ...4.2.10 and
    // 113549.2.50 are the rows ending in 2.1 and 2.5 with one digit added. A lookup by prefix
    // would wrongly accept some of them.
    static const char * const s_apszMisses[] = { g_szRsa, "2.16.840.1.101.3.4.2", "2.16.840.1.101.3.4.2.10",
                                                 "1.2.840.113549.2.50", "1.2.840.10045.4.3.2" };
    for (const char *psz : s_apszMisses)
    {
        AlgId Id(psz);
        EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Id.Rec), 0) << psz;
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize(&Id.Rec), UINT32_MAX) << psz;
    }
    // No identifier at all gives the same answers as an unknown one.
    EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(NULL), 0);
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize(NULL), UINT32_MAX);
    // Pointers that are not NULL but cannot be real objects: 0x800 lies in the lowest page and
    // 0x800000000000 is 2 to the power 47. Both must be turned down before anything is read
    // through them, or the test would crash. With 32-bit pointers the second value is cut down to
    // 0.
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize((PCRTCRX509ALGORITHMIDENTIFIER)(uintptr_t)0x800), UINT32_MAX);
    EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType((PCRTCRX509ALGORITHMIDENTIFIER)(uintptr_t)0x800000000000ULL), 0);
}

TEST(X509AlgorithmTable, CompareWithString)
{
    // The order is that of the text, not of the arc numbers: ...1.1.2 sorts after ...1.1.11
    // because '2' is greater than '1' at the first difference. A string that is a prefix of the
    // other sorts first.
    static const struct { const char *pszId, *pszStr; int iExpect; } s_aCases[] =
    {
        { "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.11", 0 },
        { "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.1", 1 },
        { "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11", -1 },
        { "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.11", 1 },
        { "2.5.4.3", "1.2.3", 1 },
        { "1.2.3", "1.2.3.4", -1 },
    };
    for (const auto &C : s_aCases)
    {
        AlgId Id(C.pszId);
        // Compares with exactly -1, 0 or 1, so a result that merely has the right sign fails.
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareWithString(&Id.Rec, C.pszStr), C.iExpect) << C.pszId << " " << C.pszStr;
    }
}

// Three results are told apart: 0 when digest and signature belong together, 1 when the digest has
// a pairing rule and the other identifier breaks it, and -1 when the digest has no pairing rule.
TEST(X509AlgorithmTable, PairingRowByRow)
{
    for (const AlgRow &Row : g_aRows)
    {
        // Rows without an RSA identifier fall back to plain RSA, so for them iOwn and iRsa come
        // from the same call.
        int const iOwn = RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(Row.pszDigest,
                                                                                            Row.pszRsa ? Row.pszRsa : g_szRsa);
        int const iRsa = RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(Row.pszDigest, g_szRsa);
        if (Row.pszRsa)
        {
            EXPECT_EQ(iOwn, 0) << Row.pszDigest;
            EXPECT_EQ(iRsa, 1) << Row.pszDigest;
            /* Exact, length included. */
            std::string strLonger = std::string(Row.pszRsa) + "0";
            EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(Row.pszDigest, strLonger.c_str()), 1);
            // Dropping the last character turns ...1.1.11 into ...1.1.1, which is plain RSA, and
            // ...1.1.5 into ...1.1. with a trailing dot. Neither may pair.
            std::string strShorter(Row.pszRsa, strlen(Row.pszRsa) - 1);
            EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(Row.pszDigest, strShorter.c_str()), 1);

            // The same pair again through the variant that takes decoded identifiers, which must
            // agree with the string variant.
            AlgId Digest(Row.pszDigest), Sig(Row.pszRsa), Rsa(g_szRsa);
            EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestAndEncryptedDigest(&Digest.Rec, &Sig.Rec), 0);
            EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestAndEncryptedDigest(&Digest.Rec, &Rsa.Rec), 1);
        }
        else if (Row.iType == 0) /* Whirlpool never pairs */
        {
            EXPECT_EQ(iOwn, 1);
            EXPECT_EQ(iRsa, 1);
        }
        else
        {
            // These digests have a type and a size but no pairing rule, so the answer is -1 and
            // not the mismatch value 1.
            EXPECT_EQ(iOwn, -1) << Row.pszDigest;
            EXPECT_EQ(iRsa, -1) << Row.pszDigest;
        }
    }
    // Fixed examples of each result, spelled out apart from g_aRows so that an edit to the table
    // cannot change them along with the loop.
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("1.3.14.3.2.26", "1.2.840.113549.1.1.5"), 0);
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("1.3.14.3.2.26", g_szRsa), 1);
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("2.16.840.1.101.3.4.2.5", g_szRsa), -1);
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("1.0.10118.3.0.55", g_szRsa), 1);
    // The digest decides first: an unknown one gives -1 even though the signature identifier is a
    // known one.
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("1.2.3.4", "1.2.840.113549.1.1.5"), -1);
    /* A signature identifier as the digest is outside the pairing rows. */
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid("1.2.840.113549.1.1.5", "1.2.840.113549.1.1.5"), -1);
}

TEST(X509AlgorithmTable, CombiningRowByRow)
{
    for (const AlgRow &Row : g_aRows)
    {
        // Combining has a single failure value. The rows that pairing splits into 1 and -1 both
        // give a null pointer here.
        const char *pszFromDigest = RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(g_szRsa, Row.pszDigest);
        if (!Row.pszRsa)
        {
            EXPECT_EQ(pszFromDigest, nullptr) << Row.pszDigest;
            continue;
        }
        ASSERT_NE(pszFromDigest, nullptr) << Row.pszDigest;
        EXPECT_STREQ(pszFromDigest, Row.pszRsa);
        // The second argument may also be a signature identifier, which already names its digest.
        // EXPECT_EQ on two char pointers compares addresses, not text.
        const char *pszFromSig = RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(g_szRsa, Row.pszRsa);
        EXPECT_EQ(pszFromSig, pszFromDigest); /* the same static string */

        /* A signature identifier as the encryption comes back itself when it pairs. */
        std::string strSig = Row.pszRsa;
        // strSig is a private copy, so equal addresses prove that the caller's own pointer is
        // returned. Such a result lives only as long as the string passed in, unlike the static
        // one above.
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(strSig.c_str(), Row.pszDigest), strSig.c_str());
        // A signature identifier given as the encryption is still checked against the digest, and
        // a mismatch gives null.
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(strSig.c_str(), "1.0.10118.3.0.55"), nullptr);

        AlgId Rsa(g_szRsa), Digest(Row.pszDigest);
        EXPECT_STREQ(RTCrX509AlgorithmIdentifier_CombineEncryptionAndDigest(&Rsa.Rec, &Digest.Rec), Row.pszRsa);
    }
    EXPECT_STREQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(g_szRsa, "2.16.840.1.101.3.4.2.1"),
                 "1.2.840.113549.1.1.11");
    EXPECT_STREQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(g_szRsa, "1.2.840.113549.1.1.11"),
                 "1.2.840.113549.1.1.11");
    // The signature identifier belongs to the 1.3.14.3.2.26 row, so it cannot be combined with the
    // digest of another row.
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid("1.2.840.113549.1.1.5", "2.16.840.1.101.3.4.2.1"),
              nullptr);
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(g_szRsa, "1.2.3"), nullptr);
    // The digest is known here, but the encryption is neither plain RSA nor a signature identifier
    // from the table.
    EXPECT_EQ(RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid("1.2.840.10045.2.1", "2.16.840.1.101.3.4.2.1"),
              nullptr);
}

/* SEQUENCE { OID sha256WithRSAEncryption ... } with what follows the identifier. */
const char g_szSha256RsaOid[] = "06 09 2a 86 48 86 f7 0d 01 01 0b";

// Wraps the 11 byte OID and the tail in a SEQUENCE. With the tail "05 00" the header becomes 30
// 0d. The length is written as a single byte, so OID and tail together must stay below 128 bytes.
std::vector<uint8_t> algIdDer(const char *pszTail)
{
    std::vector<uint8_t> oid = hexBytes(g_szSha256RsaOid), tail = hexBytes(pszTail);
    std::vector<uint8_t> v = { 0x30, (uint8_t)(oid.size() + tail.size()) };
    v.insert(v.end(), oid.begin(), oid.end());
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

TEST(X509AlgorithmIdentifier, Parameters)
{
    // RTASN1TYPE_CORE marks a value that must be present but whose enmType is not compared. In the
    // two failing rows enmType is not looked at. They show that Parameters takes one value and
    // that a second one is an error, not ignored.
    static const struct { const char *pszTail; int rc; RTASN1TYPE enmType; } s_aCases[] =
    {
        { "",                   VINF_SUCCESS, RTASN1TYPE_NOT_PRESENT },
        { "05 00",              VINF_SUCCESS, RTASN1TYPE_NULL },
        { "02 01 07",           VINF_SUCCESS, RTASN1TYPE_INTEGER },
        { "30 03 02 01 01",     VINF_SUCCESS, RTASN1TYPE_CORE },
        { "05 00 05 00",        VERR_ASN1_CURSOR_NOT_AT_END, RTASN1TYPE_NOT_PRESENT },
        { "02 01 07 04 00",     VERR_ASN1_CURSOR_NOT_AT_END, RTASN1TYPE_NOT_PRESENT },
    };
    for (const auto &C : s_aCases)
    {
        std::vector<uint8_t> der = algIdDer(C.pszTail);
        // Declared ahead of the cursor and the records, so the encoded bytes outlive everything
        // decoded from them.
        GuardedBuf Buf(der);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, "test");
        // Inside this loop the variable hides the AlgId helper struct. It is a bare record, so it
        // has to be deleted by hand.
        RTCRX509ALGORITHMIDENTIFIER AlgId;
        int rc = RTCrX509AlgorithmIdentifier_DecodeAsn1(pCursor, 0, &AlgId, "AlgId");
        EXPECT_EQ(rc, C.rc) << C.pszTail;
        // Rows that expect a failure end here; the record is neither read nor deleted after a
        // failed decode.
        if (RT_FAILURE(rc))
            continue;
        EXPECT_STREQ(AlgId.Algorithm.szObjId, "1.2.840.113549.1.1.11");
        if (C.enmType == RTASN1TYPE_NOT_PRESENT)
        {
            EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&AlgId.Parameters.u.Core));
        }
        else
        {
            EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&AlgId.Parameters.u.Core)) << C.pszTail;
            if (C.enmType != RTASN1TYPE_CORE)
            {
                EXPECT_EQ(AlgId.Parameters.enmType, C.enmType) << C.pszTail;
            }
        }
        // Sanity holds for each of the decoded forms, whether Parameters is absent, NULL or
        // something else.
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_CheckSanity(&AlgId, 0, NULL, "AlgId"), VINF_SUCCESS);

        RTCRX509ALGORITHMIDENTIFIER Copy;
        ASSERT_EQ(RTCrX509AlgorithmIdentifier_Clone(&Copy, &AlgId, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_Compare(&Copy, &AlgId), 0);
        // The OID is a signature identifier, so the digest query answers 0 for the copy as well.
        EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Copy), 0);
        RTCrX509AlgorithmIdentifier_Delete(&Copy);
        RTCrX509AlgorithmIdentifier_Delete(&AlgId);
    }
}

TEST(X509AlgorithmIdentifier, InitLeavesParametersAbsent)
{
    RTCRX509ALGORITHMIDENTIFIER AlgId;
    ASSERT_EQ(RTCrX509AlgorithmIdentifier_Init(&AlgId, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // Init makes the mandatory Algorithm member present before any OID has been assigned, and
    // leaves the optional one out.
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&AlgId.Algorithm.Asn1Core));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&AlgId.Parameters.u.Core));
    RTCrX509AlgorithmIdentifier_Delete(&AlgId);
}

/** SEQUENCE { UTCTime or GeneralizedTime, UTCTime or GeneralizedTime }. */
std::vector<uint8_t> validityDer(const char *pszNotBefore, const char *pszNotAfter)
{
    std::vector<uint8_t> v = { 0x30, 0 };
    for (const char *psz : { pszNotBefore, pszNotAfter })
    {
        size_t cch = strlen(psz);
        // The form is picked by length: 13 characters such as 200101000000Z get the UTCTime tag
        // 0x17, anything else gets the GeneralizedTime tag 0x18.
        v.push_back(cch == 13 ? 0x17 : 0x18);
        v.push_back((uint8_t)cch);
        v.insert(v.end(), psz, psz + cch);
    }
    // The outer length is known only now. One 13 and one 15 character time with two header bytes
    // each give 32, and the single byte holds values up to 127.
    v[1] = (uint8_t)(v.size() - 2);
    return v;
}

TEST(X509Validity, TimeEdgesAndSanity)
{
    /* 2020-01-01 00:00:00 to 2051-06-30 12:00:00 (the second one only fits GeneralizedTime). */
    std::vector<uint8_t> der = validityDer("200101000000Z", "20510630120000Z");
    RTCRX509VALIDITY Validity;
    ASSERT_EQ(decodeDer(der, &Validity, RTCrX509Validity_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509Validity_CheckSanity(&Validity, 0, NULL, "Validity"), VINF_SUCCESS);

    int64_t const iNotBefore = 1577836800;     /* 2020-01-01T00:00:00Z */
    int64_t const iNotAfter  = 2571739200;     /* 2051-06-30T12:00:00Z */
    // One second outside, on and inside each end, which catches a strict comparison at either
    // edge.
    struct { int64_t iSecs; bool fValid; } const aTimes[] =
    {
        { iNotBefore - 1, false }, { iNotBefore, true }, { iNotBefore + 1, true },
        { iNotAfter - 1, true }, { iNotAfter, true }, { iNotAfter + 1, false },
    };
    for (const auto &T : aTimes)
    {
        RTTIMESPEC Ts;
        RTTimeSpecSetSeconds(&Ts, T.iSecs);
        EXPECT_EQ(RTCrX509Validity_IsValidAtTimeSpec(&Validity, &Ts), T.fValid) << T.iSecs;
    }
    RTCrX509Validity_Delete(&Validity);

    /* Swapped ends fail the sanity check with the caller's name. */
    der = validityDer("300101000000Z", "200101000000Z");
    // Decoding does not compare the two times, so the swapped pair passes here and is left for
    // CheckSanity to reject.
    ASSERT_EQ(decodeDer(der, &Validity, RTCrX509Validity_DecodeAsn1), VINF_SUCCESS);
    TestErrInfo Err;
    EXPECT_EQ(RTCrX509Validity_CheckSanity(&Validity, 0, &Err, "Cert::Validity"), VERR_CR_X509_VALIDITY_SWAPPED);
    EXPECT_EQ(Err.msg(), "Cert::Validity: NotBefore is after NotAfter");
    RTTIMESPEC Ts;
    // The moment lies in 2023, between the two ends. It is still not valid, because it is before
    // NotBefore (2030) and after NotAfter (2020).
    EXPECT_FALSE(RTCrX509Validity_IsValidAtTimeSpec(&Validity, RTTimeSpecSetSeconds(&Ts, 1700000000)));
    RTCrX509Validity_Delete(&Validity);

    /* Equal ends are sane and valid at exactly that second. */
    der = validityDer("250101000000Z", "250101000000Z");
    ASSERT_EQ(decodeDer(der, &Validity, RTCrX509Validity_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ(RTCrX509Validity_CheckSanity(&Validity, 0, NULL, "Validity"), VINF_SUCCESS);
    // 2025-01-01T00:00:00Z. RTTimeSpecSetSeconds returns its first argument, so the time can be
    // set and passed on in one expression.
    EXPECT_TRUE(RTCrX509Validity_IsValidAtTimeSpec(&Validity, RTTimeSpecSetSeconds(&Ts, 1735689600)));
    EXPECT_FALSE(RTCrX509Validity_IsValidAtTimeSpec(&Validity, RTTimeSpecSetSeconds(&Ts, 1735689601)));
    RTCrX509Validity_Delete(&Validity);

    /* A missing NotAfter fails decoding; a non-time member too. */
    std::vector<uint8_t> one = validityDer("200101000000Z", "200101000000Z");
    // Keeps the SEQUENCE header of 2 bytes and the first time of 15 bytes, which are tag, length
    // and 13 characters. The outer length is corrected next, so that the only thing wrong is the
    // missing member.
    one.resize(2 + 15);
    one[1] = 15;
    // Any negative status will do; the exact error code is not pinned down.
    EXPECT_LT(decodeDer(one, &Validity, RTCrX509Validity_DecodeAsn1), 0);
    EXPECT_LT(decodeDer(hexBytes("30 06 02 01 01 02 01 02"), &Validity, RTCrX509Validity_DecodeAsn1), 0);
}

/** SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING with @a cbBits bytes and @a cUnused unused bits }. */
std::vector<uint8_t> spkiDer(uint8_t cbBits, uint8_t cUnused)
{
    std::vector<uint8_t> alg = hexBytes("30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00");
    std::vector<uint8_t> v = { 0x30, 0 };
    v.insert(v.end(), alg.begin(), alg.end());
    v.push_back(0x03);
    // The content of a BIT STRING starts with the count of unused bits, hence one byte more than
    // cbBits.
    v.push_back((uint8_t)(cbBits + 1));
    v.push_back(cUnused);
    // DER wants unused bits to be zero. The last byte is therefore 0x80 when there are any, which
    // suits the 7 used below: one used bit, then seven zeros. The filler 0x5a has low bits set and
    // would break that.
    for (uint8_t i = 0; i < cbBits; i++)
        v.push_back(i + 1 == cbBits && cUnused ? (uint8_t)0x80 : (uint8_t)0x5a);
    v[1] = (uint8_t)(v.size() - 2);
    return v;
}

TEST(X509SubjectPublicKeyInfo, SizeRule)
{
    // The bit count is cb * 8 - cUnused, so 5 bytes with 7 unused bits give 33. That is the
    // smallest accepted size here, and 32 is still too small, which fixes the limit to the bit.
    static const struct { uint8_t cb, cUnused; uint32_t cBits; int rc; } s_aCases[] =
    {
        { 4, 0, 32, VERR_CR_X509_PUBLIC_KEY_TOO_SMALL },
        { 5, 7, 33, VINF_SUCCESS },
        { 5, 0, 40, VINF_SUCCESS },
        { 1, 0, 8, VERR_CR_X509_PUBLIC_KEY_TOO_SMALL },
    };
    for (const auto &C : s_aCases)
    {
        std::vector<uint8_t> const der = spkiDer(C.cb, C.cUnused);
        RTCRX509SUBJECTPUBLICKEYINFO Spki;
        // The key bytes are only filler and not an RSA key, yet decoding succeeds for all rows:
        // the bit string is not parsed at this level.
        ASSERT_EQ(decodeDer(der, &Spki, RTCrX509SubjectPublicKeyInfo_DecodeAsn1), VINF_SUCCESS);
        EXPECT_EQ(Spki.SubjectPublicKey.cBits, C.cBits);
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509SubjectPublicKeyInfo_CheckSanity(&Spki, 0, &Err, "Spki"), C.rc) << C.cBits;
        if (C.rc != VINF_SUCCESS)
        {
            EXPECT_EQ(Err.msg(), "Spki: SubjectPublicKey is too small, only " + std::to_string(C.cBits) + " bits");
        }
        RTCrX509SubjectPublicKeyInfo_Delete(&Spki);
    }
}

TEST(X509SubjectPublicKeyInfo, OpensslKeys)
{
    // Stops the test at once when the key material is not available, before any file is asked for.
    ASSERT_TRUE(CryptoFiles::get().ok());
    // 1025 is the odd one out, a modulus size that is not a whole number of bytes.
    for (unsigned cBits : { 1024u, 1025u, 2048u, 3072u, 4096u })
    {
        std::vector<uint8_t> der = CryptoFiles::get().bytes("rsa" + std::to_string(cBits) + ".pub.der");
        GuardedBuf Buf(der);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                        RTASN1CURSOR_FLAGS_DER, "test");
        RTCRX509SUBJECTPUBLICKEYINFO Spki;
        ASSERT_EQ(RTCrX509SubjectPublicKeyInfo_DecodeAsn1(pCursor, 0, &Spki, "Spki"), VINF_SUCCESS) << cBits;
        EXPECT_STREQ(Spki.Algorithm.Algorithm.szObjId, "1.2.840.113549.1.1.1");
        EXPECT_EQ(Spki.Algorithm.Parameters.enmType, RTASN1TYPE_NULL);
        EXPECT_EQ(RTCrX509SubjectPublicKeyInfo_CheckSanity(&Spki, 0, NULL, "Spki"), VINF_SUCCESS);
        // The bit string holds the whole encoded RSA public key, modulus and exponent with their
        // headers, so it is longer than the modulus alone. This is not a way to read the key size.
        EXPECT_GT(Spki.SubjectPublicKey.cBits, cBits);

        RTCRX509SUBJECTPUBLICKEYINFO Copy;
        // The clone is deleted separately from the original, so each record needs its own Delete.
        ASSERT_EQ(RTCrX509SubjectPublicKeyInfo_Clone(&Copy, &Spki, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509SubjectPublicKeyInfo_Compare(&Copy, &Spki), 0);
        RTCrX509SubjectPublicKeyInfo_Delete(&Copy);
        RTCrX509SubjectPublicKeyInfo_Delete(&Spki);
    }
}

TEST(X509AlgorithmIdentifiers, SetOf)
{
    /* SET { {sha256}, {sha1, NULL} } */
    std::vector<uint8_t> der = hexBytes("31 18 30 0b 06 09 60 86 48 01 65 03 04 02 01 30 09 06 05 2b 0e 03 02 1a 05 00");
    RTCRX509ALGORITHMIDENTIFIERS Set;
    ASSERT_EQ(decodeDer(der, &Set, RTCrX509AlgorithmIdentifiers_DecodeAsn1), VINF_SUCCESS);
    // Must be an ASSERT, since the lines below index both items.
    ASSERT_EQ(Set.cItems, 2u);
    // Items keep the order of the encoding. Sorting by bytes would put the item starting 30 09
    // first, but here the one starting 30 0b stays at index 0.
    EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Set.paItems[0]), 9);
    EXPECT_EQ((int)RTCrX509AlgorithmIdentifier_QueryDigestType(&Set.paItems[1]), 7);
    EXPECT_EQ(RTCrX509AlgorithmIdentifiers_CheckSanity(&Set, 0, NULL, "Set"), VINF_SUCCESS);
    RTCrX509AlgorithmIdentifiers_Delete(&Set);
}

} /* anonymous namespace */
