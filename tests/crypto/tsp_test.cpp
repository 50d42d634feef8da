/*
 * The time-stamp records: the message imprint and accuracy of tokens made by
 * "openssl ts -reply" decode and agree with OpenSSL's reading of the same
 * token; a table of accuracies covers the range rules and their messages.
 */
#include <nelk/crypto/tsp.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"
#include "crypto/authenticode-material.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

/** The DER of OpenSSL's message imprint and accuracy of a token, and its accuracy values (-1 when absent). */
struct OsslTst
{
    // The accuracy stays empty when the token has none, and OpensslTokens uses that to skip the
    // accuracy half of its checks.
    std::vector<uint8_t> imprint, accuracy;
    long                 aAccuracy[3] = { -1, -1, -1 };
    std::string          strHashOid;
    // The whole TSTInfo as OpenSSL encodes it. It is the input of our decoder and also the bytes a
    // clone must encode back to.
    std::vector<uint8_t> tstInfo;
    long                 lVersion = -1;
    // Serial and nonce are kept as decimal text. A nonce of zero gives "0", so an empty strNonce
    // means that there is no nonce, or one that does not fit 64 bits.
    std::string          strPolicy, strGenTime, strSerial, strNonce;
    bool                 fOrdering = false, fTsa = false;
};

// Runs an OpenSSL i2d function in its allocating mode and copies the result into a vector. A
// failure shows as a length of zero or less and gives an empty vector.
template<typename T, typename F>
std::vector<uint8_t> toDer(const T *p, F pfnI2d)
{
    // Must start as NULL: given a buffer, i2d writes there and moves the pointer past the end, so
    // pb would no longer mark the start of the data.
    unsigned char *pb = NULL;
    int cb = pfnI2d(p, &pb);
    std::vector<uint8_t> v;
    if (cb > 0)
        v.assign(pb, pb + cb);
    OPENSSL_free(pb);
    return v;
}

// Reads a token with OpenSSL alone, so that its values are a reference independent of our decoder.
// It returns false when the PKCS #7 wrapper or the TSTInfo inside it does not parse; pOut is then
// untouched.
bool osslTst(const std::vector<uint8_t> &token, OsslTst *pOut)
{
    const unsigned char *pb = token.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)token.size());
    if (!p7)
        return false;
    // This decodes a new object out of the signed content, so the PKCS7 can be freed at once,
    // before the result is tested.
    TS_TST_INFO *pTst = PKCS7_to_TS_TST_INFO(p7);
    PKCS7_free(p7);
    if (!pTst)
        return false;
    pOut->tstInfo  = toDer(pTst, i2d_TS_TST_INFO);
    pOut->lVersion = TS_TST_INFO_get_version(pTst);
    char szPolicy[64];
    // The final 1 asks for dotted numbers even where OpenSSL knows a name, because our records are
    // compared with dotted text.
    OBJ_obj2txt(szPolicy, sizeof(szPolicy), TS_TST_INFO_get_policy_id(pTst), 1);
    pOut->strPolicy = szPolicy;
    const ASN1_GENERALIZEDTIME *pTime = TS_TST_INFO_get_time(pTst);
    pOut->strGenTime.assign((const char *)ASN1_STRING_get0_data(pTime), (size_t)ASN1_STRING_length(pTime));
    pOut->strSerial = std::to_string(ASN1_INTEGER_get(TS_TST_INFO_get_serial(pTst)));
    const ASN1_INTEGER *pNonce = TS_TST_INFO_get_nonce(pTst);
    uint64_t uNonce = 0;
    pOut->strNonce  = pNonce && ASN1_INTEGER_get_uint64(&uNonce, pNonce) == 1 ? std::to_string(uNonce) : "";
    pOut->fOrdering = TS_TST_INFO_get_ordering(pTst) != 0;
    pOut->fTsa      = TS_TST_INFO_get_tsa(pTst) != NULL;
    // The getters return pointers into pTst, which are not freed here. Whatever is needed from
    // them has to be copied out before TS_TST_INFO_free.
    TS_MSG_IMPRINT *pImprint = TS_TST_INFO_get_msg_imprint(pTst);
    pOut->imprint = toDer(pImprint, i2d_TS_MSG_IMPRINT);
    char sz[64];
    OBJ_obj2txt(sz, sizeof(sz), TS_MSG_IMPRINT_get_algo(pImprint)->algorithm, 1);
    pOut->strHashOid = sz;
    const TS_ACCURACY *pAcc = TS_TST_INFO_get_accuracy(pTst);
    if (pAcc)
    {
        pOut->accuracy = toDer(pAcc, i2d_TS_ACCURACY);
        const ASN1_INTEGER *apVals[3] = { TS_ACCURACY_get_seconds(pAcc), TS_ACCURACY_get_millis(pAcc), TS_ACCURACY_get_micros(pAcc) };
        // Each of the three fields is optional by itself; -1 keeps an absent field apart from one
        // that holds 0.
        for (unsigned i = 0; i < 3; i++)
            pOut->aAccuracy[i] = apVals[i] ? ASN1_INTEGER_get(apVals[i]) : -1;
    }
    TS_TST_INFO_free(pTst);
    return true;
}

// Reads our INTEGER with the same convention as OsslTst::aAccuracy, -1 for absent, so that
// presence and value are compared in one step.
long accuracyValue(PCRTASN1INTEGER pInt)
{
    return RTASN1CORE_IS_PRESENT(&pInt->Asn1Core) ? (long)pInt->uValue.u : -1;
}


// Takes the imprint and accuracy of each token through decode, sanity check, clone, compare and
// encode. The clone must give exactly OpenSSL's bytes, which shows that no field or tag is lost on
// the way.
TEST(TspTypes, OpensslTokens)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    for (const char *pszName : { "ts-full.der", "ts-plain.der" })
    {
        SCOPED_TRACE(pszName);
        OsslTst Ossl;
        ASSERT_TRUE(osslTst(AuthenticodeFiles::get().bytes(pszName), &Ossl));

        RTCRTSPMESSAGEIMPRINT Imprint;
        ASSERT_EQ(decodeDer(Ossl.imprint, &Imprint, RTCrTspMessageImprint_DecodeAsn1), VINF_SUCCESS);
        EXPECT_EQ(RTCrTspMessageImprint_CheckSanity(&Imprint, 0, NULL, "Imprint"), VINF_SUCCESS);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&Imprint.HashAlgorithm.Algorithm, Ossl.strHashOid.c_str()), 0);
        EXPECT_EQ(Imprint.HashedMessage.Asn1Core.cb, 32u);
        RTCRTSPMESSAGEIMPRINT ImprintCopy;
        ASSERT_EQ(RTCrTspMessageImprint_Clone(&ImprintCopy, &Imprint, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrTspMessageImprint_Compare(&ImprintCopy, &Imprint), 0);
        EXPECT_EQ(encodeDer(&ImprintCopy.SeqCore), Ossl.imprint);
        RTCrTspMessageImprint_Delete(&ImprintCopy);
        RTCrTspMessageImprint_Delete(&Imprint);

        // Just ts-plain.der may lack an accuracy; the name check keeps a lost accuracy in
        // ts-full.der from being skipped silently. The imprint records are already deleted when
        // the loop goes on.
        if (Ossl.accuracy.empty())
        {
            EXPECT_EQ(std::string(pszName), "ts-plain.der");
            continue;
        }
        RTCRTSPACCURACY Acc;
        ASSERT_EQ(decodeDer(Ossl.accuracy, &Acc, RTCrTspAccuracy_DecodeAsn1), VINF_SUCCESS);
        EXPECT_EQ(accuracyValue(&Acc.Seconds), Ossl.aAccuracy[0]);
        EXPECT_EQ(accuracyValue(&Acc.Millis), Ossl.aAccuracy[1]);
        EXPECT_EQ(accuracyValue(&Acc.Micros), Ossl.aAccuracy[2]);
        // Pins the value itself. Without it, two readings that both came out as -1 would agree and
        // pass.
        EXPECT_EQ(Ossl.aAccuracy[1], 500);
        // The field is tagged [0] IMPLICIT, so tag number 0 and the context-specific class 0x80
        // replace the universal INTEGER tag.
        EXPECT_EQ(Acc.Millis.Asn1Core.uTag, 0u);
        EXPECT_EQ(Acc.Millis.Asn1Core.fClass, 0x80);
        EXPECT_EQ(RTCrTspAccuracy_CheckSanity(&Acc, 0, NULL, "Acc"), VINF_SUCCESS);
        RTCRTSPACCURACY AccCopy;
        ASSERT_EQ(RTCrTspAccuracy_Clone(&AccCopy, &Acc, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrTspAccuracy_Compare(&AccCopy, &Acc), 0);
        EXPECT_EQ(encodeDer(&AccCopy.SeqCore), Ossl.accuracy);
        RTCrTspAccuracy_Delete(&AccCopy);
        RTCrTspAccuracy_Delete(&Acc);
    }
}


TEST(TspTypes, AccuracyRanges)
{
    // A NULL message marks a sane accuracy. Seconds has tag 02, millis 80 and micros 81. For
    // example 80 02 03 e8 is millis 0x3e8 = 1000, one above the limit 0x3e7 = 999. In the 2^64 - 1
    // row the leading 00 keeps the INTEGER positive; 2^64 needs a ninth significant byte, and its
    // message shows 0xffffffff instead of the value.
    static const struct { const char *pszDer; const char *pszMsg; } s_aCases[] =
    {
        { "30 00",                               NULL },
        { "30 03 02 01 05",                      NULL },
        { "30 0b 02 09 00 ff ff ff ff ff ff ff ff", NULL },                            /* 2^64 - 1 */
        { "30 0b 02 09 01 00 00 00 00 00 00 00 00",
          "Acc::Seconds: Out of range: 0xffffffff not in {0x0..0xffffffffffffffff}" },   /* 2^64 */
        { "30 06 02 01 01 80 01 01",             NULL },
        { "30 04 81 02 03 e7",                   NULL },                               /* 999 us */
        { "30 03 80 01 00",                      "Acc::Millis: Out of range: 0x0 not in {0x1..0x3e7}" },
        { "30 04 80 02 03 e8",                   "Acc::Millis: Out of range: 0x3e8 not in {0x1..0x3e7}" },
        { "30 03 81 01 00",                      "Acc::Micros: Out of range: 0x0 not in {0x1..0x3e7}" },
        { "30 04 81 02 03 e8",                   "Acc::Micros: Out of range: 0x3e8 not in {0x1..0x3e7}" },
        /* The first failure wins. */
        { "30 07 80 01 00 81 02 03 e8",          "Acc::Millis: Out of range: 0x0 not in {0x1..0x3e7}" },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszDer);
        std::vector<uint8_t> const der = hexBytes(Case.pszDer);
        RTCRTSPACCURACY Acc;
        // Rows with a value out of range must decode too: the range is a rule of CheckSanity, not
        // of the decoder.
        ASSERT_EQ(decodeDer(der, &Acc, RTCrTspAccuracy_DecodeAsn1), VINF_SUCCESS);
        TestErrInfo Err;
        int rc = RTCrTspAccuracy_CheckSanity(&Acc, 0, &Err, "Acc");
        if (Case.pszMsg)
        {
            EXPECT_EQ(rc, VERR_GENERAL_FAILURE);
            EXPECT_EQ(Err.msg(), Case.pszMsg);
        }
        else
            EXPECT_EQ(rc, VINF_SUCCESS) << Err.msg();
        RTCrTspAccuracy_Delete(&Acc);
    }

    /* Init takes the record alone; the empty accuracy is sane and encodes as an empty SEQUENCE. */
    RTCRTSPACCURACY Acc;
    ASSERT_EQ(RTCrTspAccuracy_Init(&Acc), VINF_SUCCESS);
    EXPECT_EQ(RTCrTspAccuracy_CheckSanity(&Acc, 0, NULL, "Acc"), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Acc.SeqCore), hexBytes("30 00"));
    RTCrTspAccuracy_Delete(&Acc);
}

/** The content of the outer SEQUENCE of @a der (short or 0x81/0x82 long form). */
std::vector<uint8_t> seqContent(const std::vector<uint8_t> &der)
{
    // Two bytes, tag and length, precede the content in the short form. 30 81 xx puts it at offset
    // 3 and 30 82 xx xx at offset 4. The input must hold at least two bytes, since der[1] is read
    // unchecked.
    size_t off = 2;
    if (der[1] == 0x81)
        off = 3;
    else if (der[1] == 0x82)
        off = 4;
    return std::vector<uint8_t>(der.begin() + (long)off, der.end());
}


// Compares the complete TSTInfo with OpenSSL's reading, then bends the decoded record to reach
// sanity failures, and last decodes variants of the same bytes with a member appended. Tst is
// reused for these, so each successful decode is followed by a Delete before the next.
TEST(TspTypes, TstInfoFromOpensslTokens)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    for (const char *pszName : { "ts-full.der", "ts-plain.der" })
    {
        SCOPED_TRACE(pszName);
        // Selects the expectations below: ordering, accuracy and TSA name belong to the full token
        // and must be missing from the plain one.
        bool const fFull = std::string(pszName) == "ts-full.der";
        OsslTst Ossl;
        ASSERT_TRUE(osslTst(AuthenticodeFiles::get().bytes(pszName), &Ossl));
        RTCRTSPTSTINFO Tst;
        ASSERT_EQ(decodeDer(Ossl.tstInfo, &Tst, RTCrTspTstInfo_DecodeAsn1), VINF_SUCCESS);
        TestErrInfo Err;
        EXPECT_EQ(RTCrTspTstInfo_CheckSanity(&Tst, 0, &Err, "Tst"), VINF_SUCCESS) << Err.msg();
        EXPECT_EQ((long)Tst.Version.uValue.u, Ossl.lVersion);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&Tst.Policy, Ossl.strPolicy.c_str()), 0);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&Tst.MessageImprint.HashAlgorithm.Algorithm, Ossl.strHashOid.c_str()), 0);
        EXPECT_EQ(std::to_string(Tst.SerialNumber.uValue.u), Ossl.strSerial);
        // The content is not terminated text, so the string is built with its length.
        EXPECT_EQ(std::string(Tst.GenTime.Asn1Core.uData.pch, Tst.GenTime.Asn1Core.cb), Ossl.strGenTime);
        EXPECT_EQ(Tst.GenTime.Asn1Core.uTag, 24u);
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&Tst.Nonce.Asn1Core), !Ossl.strNonce.empty());
        if (!Ossl.strNonce.empty())
        {
            EXPECT_EQ(std::to_string(Tst.Nonce.uValue.u), Ossl.strNonce);
        }
        EXPECT_EQ(Tst.Ordering.fValue, Ossl.fOrdering);
        EXPECT_EQ(Tst.Ordering.fValue, fFull);
        EXPECT_EQ(Tst.Ordering.Asn1Core.uTag, 1u);
        /* Without ordering the member holds its default. */
        EXPECT_EQ((Tst.Ordering.Asn1Core.fFlags & RTASN1CORE_F_DEFAULT) != 0, !fFull);
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&Tst.Accuracy.SeqCore), fFull);
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&Tst.T0.CtxTag0), Ossl.fTsa);
        EXPECT_EQ(Ossl.fTsa, fFull);
        if (fFull)
        {
            EXPECT_EQ(Tst.T0.Tsa.enmChoice, RTCRX509GENERALNAMECHOICE_DIRECTORYNAME);
            EXPECT_EQ((long)Tst.Accuracy.Millis.uValue.u, 500);
        }
        EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tst.Extensions.SeqCore));

        RTCRTSPTSTINFO Copy;
        ASSERT_EQ(RTCrTspTstInfo_Clone(&Copy, &Tst, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrTspTstInfo_Compare(&Copy, &Tst), 0);
        // In the plain token the clone carries a defaulted ordering. DER leaves defaults out, so
        // writing it would make these bytes differ.
        EXPECT_EQ(encodeDer(&Copy.SeqCore), Ossl.tstInfo);
        RTCrTspTstInfo_Delete(&Copy);
        EXPECT_TRUE(isAllZero(Copy));

        if (fFull)
        {
            /* An accuracy out of range fails the token's check through its member. */
            RTASN1INTEGER *pMillis = &Tst.Accuracy.Millis;
            // A decoded INTEGER holds its value twice, as content bytes and as uValue. Both are
            // changed together so that the check sees a consistent zero.
            uint64_t const uSaved = pMillis->uValue.u;
            uint8_t abZero[1] = { 0 };
            void const *pvSaved = pMillis->Asn1Core.uData.pv;
            pMillis->Asn1Core.uData.pv = abZero;
            pMillis->Asn1Core.cb = 1;
            pMillis->uValue.u = 0;
            TestErrInfo Err2;
            EXPECT_EQ(RTCrTspTstInfo_CheckSanity(&Tst, 0, &Err2, "Tst"), VERR_GENERAL_FAILURE);
            EXPECT_EQ(Err2.msg(), "RTCRTSPTSTINFO::Accuracy::Millis: Out of range: 0x0 not in {0x1..0x3e7}");
            // abZero ends with this block, so the record must point at its own bytes again. The
            // length returns to 2 because 500 is 0x01f4.
            pMillis->Asn1Core.uData.pv = pvSaved;
            pMillis->Asn1Core.cb = 2;
            pMillis->uValue.u = uSaved;

            /* Wrapper without name (and the reverse) is a presence mix-up. */
            uint32_t const fSavedFlags = Tst.T0.Tsa.Dummy.fFlags;
            // Clearing the flags makes the name read as absent while its [0] wrapper stays
            // present, hence CtxTag0=1 and Tsa=0 in the message.
            Tst.T0.Tsa.Dummy.fFlags = 0;
            TestErrInfo Err3;
            EXPECT_EQ(RTCrTspTstInfo_CheckSanity(&Tst, 0, &Err3, "Tst"), VERR_GENERAL_FAILURE);
            EXPECT_EQ(Err3.msg(), "Tst::T0.Tsa: Explict tag precense mixup; CtxTag0=1 Tsa=0.");
            Tst.T0.Tsa.Dummy.fFlags = fSavedFlags;
            // Shows that both edits were undone completely before the record is deleted.
            EXPECT_EQ(RTCrTspTstInfo_CheckSanity(&Tst, 0, NULL, "Tst"), VINF_SUCCESS);
        }
        RTCrTspTstInfo_Delete(&Tst);

        /* Re-encoded variants: extensions under [1] decode as X.509 extensions; an empty [0] fails. */
        std::vector<uint8_t> const content = seqContent(Ossl.tstInfo);
        std::vector<uint8_t> const ext = hexBytes("a1 0e 30 0c 06 03 55 1d 0e 04 05 04 03 01 02 03");
        // Extensions come last in a TSTInfo, so appending them keeps the order right for both
        // tokens; tlv writes a new outer length.
        std::vector<uint8_t> const withExt = tlv(0x30, cat({ content, ext }));
        ASSERT_EQ(decodeDer(withExt, &Tst, RTCrTspTstInfo_DecodeAsn1), VINF_SUCCESS);
        ASSERT_EQ(Tst.Extensions.cItems, 1u);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&Tst.Extensions.paItems[0].ExtnId, "2.5.29.14"), 0);
        EXPECT_EQ(Tst.Extensions.SeqCore.uTag, 1u);
        EXPECT_EQ(RTCrTspTstInfo_CheckSanity(&Tst, 0, NULL, "Tst"), VINF_SUCCESS);
        EXPECT_EQ(encodeDer(&Tst.SeqCore), withExt);
        RTCrTspTstInfo_Delete(&Tst);
        // The full token already has a [0] member, so an appended one would be a repeat and not
        // the empty wrapper meant here.
        if (!fFull)
        {
            std::vector<uint8_t> const emptyTsa = tlv(0x30, cat({ content, hexBytes("a0 00") }));
            EXPECT_LT(decodeDer(emptyTsa, &Tst, RTCrTspTstInfo_DecodeAsn1), 0);
            // A failed decode must leave the record zeroed, which is why no Delete follows.
            EXPECT_TRUE(isAllZero(Tst));
        }
    }
}


// A fresh record has its mandatory members present and its optional ones absent. Ordering counts
// as present, with the default FALSE under the universal BOOLEAN tag, 1.
TEST(TspTypes, TstInfoInit)
{
    RTCRTSPTSTINFO Tst;
    ASSERT_EQ(RTCrTspTstInfo_Init(&Tst, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Tst.Version.Asn1Core));
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Tst.GenTime.Asn1Core));
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Tst.Ordering.Asn1Core));
    EXPECT_FALSE(Tst.Ordering.fValue);
    EXPECT_EQ(Tst.Ordering.Asn1Core.uTag, 1u);
    EXPECT_EQ(Tst.Ordering.Asn1Core.fClass, 0);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tst.Accuracy.SeqCore));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tst.Nonce.Asn1Core));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tst.T0.CtxTag0));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tst.Extensions.SeqCore));
    RTCrTspTstInfo_Delete(&Tst);
    EXPECT_TRUE(isAllZero(Tst));
}

} /* anonymous namespace */
