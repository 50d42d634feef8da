/*
 * The PKCS #7 records: signed data made by osslsigncode, "openssl ts",
 * "openssl cms", "openssl smime" and "openssl crl2pkcs7" decode as content
 * information, agree with OpenSSL's reading of the same bytes, check, clone,
 * compare and re-encode; hand-made variants cover the content kinds, the
 * attribute kinds, the accessors (with a counter-signature chain), the
 * certificate choice and every signed-data rule.
 */
#include <nelk/crypto/pkcs7.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"
#include "crypto/authenticode-material.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string.h>

namespace
{

// The last argument asks OpenSSL for the dotted number even where it knows a name, which makes the
// text comparable with szObjId. The buffer limits the result to 127 characters.
std::string objText(const ASN1_OBJECT *pObj)
{
    char sz[128];
    OBJ_obj2txt(sz, sizeof(sz), pObj, 1);
    return sz;
}

/** DER of an object identifier. */
std::vector<uint8_t> oid(const char *pszOid)
{
    // The 1 restricts the input to dotted numbers, so names are not looked up.
    ASN1_OBJECT *pObj = OBJ_txt2obj(pszOid, 1);
    unsigned char *pb = NULL;
    // With a null output pointer OpenSSL allocates the buffer itself, and OPENSSL_free has to
    // release it. A negative length from a failed encoding is turned into an empty vector on the
    // next line.
    int cb = i2d_ASN1_OBJECT(pObj, &pb);
    std::vector<uint8_t> v(pb, pb + (cb > 0 ? cb : 0));
    OPENSSL_free(pb);
    ASN1_OBJECT_free(pObj);
    return v;
}

// Returns the content without tag and length, for comparing with OpenSSL strings, whose data also
// leaves the header out. Use tlvOf when the tag matters too.
std::vector<uint8_t> bytesOf(PCRTASN1CORE pCore)
{
    return std::vector<uint8_t>(pCore->uData.pu8, pCore->uData.pu8 + pCore->cb);
}

/** The whole encoding of a decoded value (header and content). */
std::vector<uint8_t> tlvOf(PCRTASN1CORE pCore)
{
    // Steps back by the header length, so the header must lie directly before the content in
    // memory. That fits values still pointing into the bytes they were decoded from; records that
    // were built or re-tagged go through encodeDer instead.
    return std::vector<uint8_t>(pCore->uData.pu8 - pCore->cbHdr, pCore->uData.pu8 + pCore->cb);
}

// Keeps the whole encoding rather than a number, because serial numbers may be wider than a long.
// The result has its header, so its counterpart on the decoder's side is tlvOf.
std::vector<uint8_t> osslInteger(const ASN1_INTEGER *pInt)
{
    unsigned char *pb = NULL;
    int cb = i2d_ASN1_INTEGER(pInt, &pb);
    std::vector<uint8_t> v(pb, pb + (cb > 0 ? cb : 0));
    OPENSSL_free(pb);
    return v;
}

/** OpenSSL's reading of one SignerInfo. */
struct OsslSigner
{
    // Has no initial value; osslSignedData sets it before the record is stored.
    long                     lVersion;
    std::vector<uint8_t>     serial;          /* DER */
    std::string              strDigestOid;
    std::vector<std::string> authAttrOids;
    std::vector<std::string> unauthAttrOids;
    std::vector<uint8_t>     signingTime;      /* content bytes of the UTCTime, empty when none */
    std::vector<uint8_t>     msTimestampGenTime; /* GenTime of a Microsoft time-stamp, empty when none */
};

/** OpenSSL's reading of a SignedData. */
struct OsslSignedData
{
    // Stays -1 until a signed-data structure has been read, so an unfilled record cannot pass for
    // a real version.
    long                     lVersion = -1;
    std::vector<std::string> digestOids;
    std::string              strInnerType;
    std::vector<std::vector<uint8_t>> certSerials; /* DER */
    // OpenSSL counts a missing stack as -1, so absence of CRLs is tested with "> 0" and not by
    // comparing with 0.
    int                      cCrls = 0;
    std::vector<OsslSigner>  signers;
    // False for a detached signature, whose inner content info names a type but carries no bytes.
    bool                     fInnerContent = false;
};

// Keeps the encoded order, since the tests compare the lists element by element. For a missing
// stack OpenSSL returns a count of -1, the loop does not run, and the result is empty just like
// that of ourAttrOids.
std::vector<std::string> attrOids(STACK_OF(X509_ATTRIBUTE) *pAttrs)
{
    std::vector<std::string> v;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(pAttrs); i++)
        v.push_back(objText(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(pAttrs, i))));
    return v;
}

/** The GenTime of the first Microsoft time-stamp among unauthenticated attributes, through OpenSSL. */
std::vector<uint8_t> osslMsTimestamp(STACK_OF(X509_ATTRIBUTE) *pAttrs)
{
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(pAttrs); i++)
    {
        X509_ATTRIBUTE *pAttr = sk_X509_ATTRIBUTE_value(pAttrs, i);
        if (objText(X509_ATTRIBUTE_get0_object(pAttr)) != RTCR_PKCS9_ID_MS_TIMESTAMP)
            continue;
        // Looks at the first value of the attribute only. If it is missing or not a SEQUENCE, the
        // search moves on to the next attribute.
        ASN1_TYPE *pType = X509_ATTRIBUTE_get0_type(pAttr, 0);
        if (!pType || pType->type != V_ASN1_SEQUENCE)
            continue;
        // For a SEQUENCE held in an ASN1_TYPE the string data includes the header, so it can be
        // handed to the PKCS #7 decoder as it is. The decoder advances pb, which is why a local
        // pointer is used.
        const unsigned char *pb = pType->value.sequence->data;
        PKCS7 *pToken = d2i_PKCS7(NULL, &pb, pType->value.sequence->length);
        std::vector<uint8_t> v;
        if (pToken)
        {
            TS_TST_INFO *pTst = PKCS7_to_TS_TST_INFO(pToken);
            if (pTst)
            {
                const ASN1_GENERALIZEDTIME *pTime = TS_TST_INFO_get_time(pTst);
                // The time belongs to pTst, so its bytes are copied before that is freed.
                v.assign(pTime->data, pTime->data + pTime->length);
                TS_TST_INFO_free(pTst);
            }
            PKCS7_free(pToken);
        }
        // The first attribute with a SEQUENCE value settles the result, even when it does not
        // parse as a token; the vector is then empty.
        return v;
    }
    return {};
}

// Reads the bytes with OpenSSL alone and copies what the tests compare into plain values. Returns
// false for bytes that do not parse or are not signed data, and leaves the output untouched in
// both cases.
bool osslSignedData(const std::vector<uint8_t> &der, OsslSignedData *pOut)
{
    const unsigned char *pb = der.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)der.size());
    if (!p7)
        return false;
    bool fOk = PKCS7_type_is_signed(p7);
    // The d member is a union chosen by the content type, so d.sign may be read only once the type
    // is known to be signed data.
    if (fOk)
    {
        PKCS7_SIGNED *pSd = p7->d.sign;
        pOut->lVersion = ASN1_INTEGER_get(pSd->version);
        for (int i = 0; i < sk_X509_ALGOR_num(pSd->md_algs); i++)
            pOut->digestOids.push_back(objText(sk_X509_ALGOR_value(pSd->md_algs, i)->algorithm));
        pOut->strInnerType  = objText(pSd->contents->type);
        pOut->fInnerContent = pSd->contents->d.ptr != NULL;
        for (int i = 0; i < sk_X509_num(pSd->cert); i++)
            pOut->certSerials.push_back(osslInteger(X509_get0_serialNumber(sk_X509_value(pSd->cert, i))));
        pOut->cCrls = sk_X509_CRL_num(pSd->crl);
        // The stack belongs to p7 and is not freed separately.
        STACK_OF(PKCS7_SIGNER_INFO) *pSigners = PKCS7_get_signer_info(p7);
        for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(pSigners); i++)
        {
            PKCS7_SIGNER_INFO *pSi = sk_PKCS7_SIGNER_INFO_value(pSigners, i);
            OsslSigner S;
            S.lVersion      = ASN1_INTEGER_get(pSi->version);
            S.serial        = osslInteger(pSi->issuer_and_serial->serial);
            S.strDigestOid  = objText(pSi->digest_alg->algorithm);
            S.authAttrOids  = attrOids(pSi->auth_attr);
            S.unauthAttrOids = attrOids(pSi->unauth_attr);
            ASN1_TYPE *pTime = PKCS7_get_signed_attribute(pSi, NID_pkcs9_signingTime);
            // Only a UTCTime is taken. An absent attribute and one in another time form both leave
            // signingTime empty.
            if (pTime && pTime->type == V_ASN1_UTCTIME)
                S.signingTime.assign(pTime->value.utctime->data, pTime->value.utctime->data + pTime->value.utctime->length);
            S.msTimestampGenTime = osslMsTimestamp(pSi->unauth_attr);
            pOut->signers.push_back(S);
        }
    }
    // Releases the certificates, signers and attributes read above as well, so nothing in pOut may
    // point into them; the helpers return copies.
    PKCS7_free(p7);
    return fOk;
}

using DecodedCi = DecodedDer<RTCRPKCS7CONTENTINFO, RTCrPkcs7ContentInfo_DecodeAsn1, RTCrPkcs7ContentInfo_Delete>;

// Counts each call in the unsigned behind pvUser. Returning success lets the enumeration go on.
int countEnum(PRTASN1CORE, const char *, uint32_t, void *pvUser)
{
    (*(unsigned *)pvUser)++;
    return VINF_SUCCESS;
}

// The counterpart of attrOids for decoded records: same order, same dotted text, and an empty list
// when the set is absent.
std::vector<std::string> ourAttrOids(PCRTCRPKCS7ATTRIBUTES pAttrs)
{
    std::vector<std::string> v;
    if (RTASN1CORE_IS_PRESENT(&pAttrs->SetCore))
        for (uint32_t i = 0; i < pAttrs->cItems; i++)
            v.push_back(pAttrs->paItems[i].Type.szObjId);
    return v;
}


// Runs each tool-made file through one sequence: read it with OpenSSL, decode it, compare the
// members, examine the inner content, check the rules, then clone and re-encode. OpenSSL's reading
// supplies the expected members, so the table needs to hold only the inner content kind and the
// two check results.
TEST(Pkcs7Types, SignedDataFromTools)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    // The expected shape of the inner content: indirect data directly, a TSTInfo wrapped in an
    // OCTET STRING, plain data left undecoded, or no content at all.
    enum { kIndirect, kCmsTstInfo, kData, kNoContent };
    // rcFlags0 is the result without flags, rcFlags7 the one with all three. The bundles fail both
    // ways, because the rule on digest algorithms needs no flag.
    static const struct { const char *pszName; int iKind; int rcFlags0; int rcFlags7; } s_aCases[] =
    {
        { "sha1.sig",         kIndirect,   VINF_SUCCESS, VINF_SUCCESS },
        { "sha256.sig",       kIndirect,   VINF_SUCCESS, VINF_SUCCESS },
        { "sha256-ph.sig",    kIndirect,   VINF_SUCCESS, VINF_SUCCESS },
        { "sha256-ts.sig",    kIndirect,   VINF_SUCCESS, VINF_SUCCESS },
        { "sha256-nest.sig",  kIndirect,   VINF_SUCCESS, VINF_SUCCESS },
        { "ts-full.der",      kCmsTstInfo, VINF_SUCCESS, VINF_SUCCESS },
        { "ts-plain.der",     kCmsTstInfo, VINF_SUCCESS, VINF_SUCCESS },
        { "cms-data.der",     kData,       VINF_SUCCESS, VINF_SUCCESS },
        { "cms-detached.der", kNoContent,  VINF_SUCCESS, VINF_SUCCESS },
        { "smime.der",        kData,       VINF_SUCCESS, VINF_SUCCESS },
        /* Certificate bundles: no digest algorithms and no signers. */
        { "certs.p7b",        kNoContent,  VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS, VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS },
        { "certs-crl.p7b",    kNoContent,  VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS, VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszName);
        std::vector<uint8_t> der = AuthenticodeFiles::get().bytes(Case.pszName);
        OsslSignedData Ossl;
        ASSERT_TRUE(osslSignedData(der, &Ossl));

        DecodedCi D(der);
        ASSERT_EQ(D.rc, VINF_SUCCESS) << D.Err.msg();
        EXPECT_TRUE(RTCrPkcs7ContentInfo_IsSignedData(&D.r));
        // The outer signed data sits directly in the content, so no OCTET STRING wrapper record
        // exists.
        EXPECT_EQ(D.r.pCmsContent, nullptr);
        PCRTCRPKCS7SIGNEDDATA pSd = D.r.u.pSignedData;
        ASSERT_NE(pSd, nullptr);
        // The typed pointer and the encapsulated pointer are two views of one record. Code that
        // replaces or clones it has to keep both in step.
        EXPECT_EQ((void *)D.r.Content.pEncapsulated, (void *)pSd);

        /* The members as OpenSSL reads them. */
        EXPECT_EQ((long)pSd->Version.uValue.u, Ossl.lVersion);
        // This has to be an ASSERT, as the loop below indexes OpenSSL's list with the decoded
        // count.
        ASSERT_EQ(pSd->DigestAlgorithms.cItems, Ossl.digestOids.size());
        for (uint32_t i = 0; i < pSd->DigestAlgorithms.cItems; i++)
            EXPECT_EQ(pSd->DigestAlgorithms.paItems[i].Algorithm.szObjId, Ossl.digestOids[i]);
        EXPECT_EQ(pSd->ContentInfo.ContentType.szObjId, Ossl.strInnerType);
        ASSERT_EQ(pSd->Certificates.cItems, Ossl.certSerials.size());
        for (uint32_t i = 0; i < pSd->Certificates.cItems; i++)
        {
            // The union may be read as an X.509 certificate only after its choice is known, so a
            // different choice ends the test here.
            ASSERT_EQ(pSd->Certificates.paItems[i].enmChoice, RTCRPKCS7CERTCHOICE_X509_CERT);
            EXPECT_EQ(tlvOf(&pSd->Certificates.paItems[i].u.pX509Cert->TbsCertificate.SerialNumber.Asn1Core), Ossl.certSerials[i]);
        }
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&pSd->Crls), Ossl.cCrls > 0);
        ASSERT_EQ(pSd->SignerInfos.cItems, Ossl.signers.size());
        for (uint32_t i = 0; i < pSd->SignerInfos.cItems; i++)
        {
            PCRTCRPKCS7SIGNERINFO pSi = &pSd->SignerInfos.paItems[i];
            OsslSigner const &S = Ossl.signers[i];
            EXPECT_EQ((long)pSi->Version.uValue.u, S.lVersion);
            EXPECT_EQ(tlvOf(&pSi->IssuerAndSerialNumber.SerialNumber.Asn1Core), S.serial);
            EXPECT_EQ(pSi->DigestAlgorithm.Algorithm.szObjId, S.strDigestOid);
            EXPECT_EQ(ourAttrOids(&pSi->AuthenticatedAttributes), S.authAttrOids);
            EXPECT_EQ(ourAttrOids(&pSi->UnauthenticatedAttributes), S.unauthAttrOids);

            // A null iterator asks for the search to start at the signer itself.
            PCRTCRPKCS7SIGNERINFO pIter = NULL;
            PCRTASN1TIME pTime = RTCrPkcs7SignerInfo_GetSigningTime(pSi, &pIter);
            // OpenSSL was asked for the signer's own time only, while the getter goes on to
            // counter-signers. Expecting null here therefore also says that these files have no
            // counter-signer with a time where the signer has none.
            if (S.signingTime.empty())
                EXPECT_EQ(pTime, nullptr);
            else
            {
                ASSERT_NE(pTime, nullptr);
                EXPECT_EQ(pIter, pSi);
                EXPECT_EQ(bytesOf(&pTime->Asn1Core), S.signingTime);
            }

            // Starts as a non-null value so that the branch without a time-stamp can tell that the
            // getter cleared it.
            PCRTCRPKCS7CONTENTINFO pTsCi = (PCRTCRPKCS7CONTENTINFO)(uintptr_t)1;
            PCRTASN1TIME pGenTime = RTCrPkcs7SignerInfo_GetMsTimestamp(pSi, &pTsCi);
            if (S.msTimestampGenTime.empty())
            {
                EXPECT_EQ(pGenTime, nullptr);
                EXPECT_EQ(pTsCi, nullptr);
            }
            else
            {
                ASSERT_NE(pGenTime, nullptr);
                ASSERT_NE(pTsCi, nullptr);
                EXPECT_EQ(bytesOf(&pGenTime->Asn1Core), S.msTimestampGenTime);
                // The returned time is no copy: it is the GenTime member inside the token that
                // pTsCi reports, and so lives no longer than the decoded record.
                EXPECT_EQ(pGenTime, &pTsCi->u.pSignedData->ContentInfo.u.pTstInfo->GenTime);
            }

            /* The signer's certificate is shipped; another serial is not found. */
            PCRTCRX509CERTIFICATE pCert = RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(
                &pSd->Certificates, &pSi->IssuerAndSerialNumber.Name, &pSi->IssuerAndSerialNumber.SerialNumber);
            // Issuer and serial number together select the certificate. The serial is compared
            // again below to show that the right one of several was picked.
            ASSERT_NE(pCert, nullptr);
            EXPECT_EQ(tlvOf(&pCert->TbsCertificate.SerialNumber.Asn1Core), S.serial);
            // The issuer stays the same and the version integer, with value 1, serves as the
            // serial number. The null result shows that a matching issuer alone does not suffice.
            EXPECT_EQ(RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(&pSd->Certificates, &pSi->IssuerAndSerialNumber.Name,
                                                                          &pSd->Version /* 1 */), nullptr);
        }
        // Guards the comparison above: if both readers found no time-stamp they would agree, and
        // the time-stamp branch would go untested. This file is known to carry one.
        if (std::string(Case.pszName) == "sha256-ts.sig")
        {
            EXPECT_FALSE(Ossl.signers.at(0).msTimestampGenTime.empty());
        }

        /* The inner content by kind. */
        PCRTCRPKCS7CONTENTINFO pInner = &pSd->ContentInfo;
        switch (Case.iKind)
        {
            case kIndirect:
                EXPECT_STREQ(pInner->ContentType.szObjId, RTCRSPCINDIRECTDATACONTENT_OID);
                // Indirect data is encoded directly in the content, without the OCTET STRING that
                // a time-stamp token puts around its TSTInfo.
                EXPECT_EQ(pInner->pCmsContent, nullptr);
                ASSERT_NE(pInner->u.pIndirectDataContent, nullptr);
                EXPECT_EQ(pInner->u.pIndirectDataContent->Data.enmType, RTCRSPCAAOVTYPE_PE_IMAGE_DATA);
                break;
            case kCmsTstInfo:
                EXPECT_STREQ(pInner->ContentType.szObjId, RTCRTSPTSTINFO_OID);
                ASSERT_NE(pInner->pCmsContent, nullptr);
                // Two steps lead to the TSTInfo: the content encapsulates the OCTET STRING record,
                // and that one encapsulates the TSTInfo. The typed pointer is a shortcut to the
                // end of this chain.
                EXPECT_EQ((void *)pInner->Content.pEncapsulated, (void *)pInner->pCmsContent);
                ASSERT_NE(pInner->u.pTstInfo, nullptr);
                EXPECT_EQ((void *)pInner->pCmsContent->pEncapsulated, (void *)pInner->u.pTstInfo);
                EXPECT_EQ(pInner->u.pTstInfo->Version.uValue.u, 1u);
                break;
            case kData:
                EXPECT_STREQ(pInner->ContentType.szObjId, RTCR_PKCS7_DATA_OID);
                EXPECT_TRUE(Ossl.fInnerContent);
                // Plain data is present yet has no decoded form, so these pointers are null and
                // the bytes are reached through the raw core. A null pointer here does not mean
                // missing content.
                EXPECT_EQ(pInner->u.pCore, nullptr);
                EXPECT_EQ(pInner->pCmsContent, nullptr);
                EXPECT_EQ(pInner->Content.pEncapsulated, nullptr);
                /* The raw content: the OCTET STRING with the signed file. */
                EXPECT_EQ(bytesOf(&pInner->Content.Asn1Core), tlv(0x04, AuthenticodeFiles::get().bytes("tiny.c")));
                break;
            case kNoContent:
                EXPECT_STREQ(pInner->ContentType.szObjId, RTCR_PKCS7_DATA_OID);
                // Separates this kind from plain data, which also has a null typed pointer but
                // whose content core is present.
                EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&pInner->Content.Asn1Core));
                EXPECT_EQ(pInner->u.pCore, nullptr);
                break;
        }

        /* Sanity: the ContentInfo's own check reaches the SignedData rules without flags. */
        TestErrInfo Err;
        EXPECT_EQ(RTCrPkcs7ContentInfo_CheckSanity(&D.r, 0, &Err, "CI"), Case.rcFlags0) << Err.msg();
        EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(pSd, 0, &Err, "SD"), Case.rcFlags0) << Err.msg();
        EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(pSd, RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES | RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS
                                                  | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED, &Err, "SD"),
                  Case.rcFlags7) << Err.msg();

        /* Enumeration, clone (same shape, own pointers), compare and re-encoding. */
        unsigned cNodes = 0;
        // Walks the entire tree, so each nested record's enumeration function takes part.
        EXPECT_EQ(RTAsn1VtDeepEnum(&D.r.SeqCore, true, 0, countEnum, &cNodes), VINF_SUCCESS);
        // A lower bound only, as the number of nodes differs from file to file.
        EXPECT_GE(cNodes, 10u);
        // Re-encoding must give back the input byte for byte, including parts such as plain data
        // that were kept undecoded.
        EXPECT_EQ(encodeDer(&D.r.SeqCore), der);

        RTCRPKCS7CONTENTINFO Copy;
        ASSERT_EQ(RTCrPkcs7ContentInfo_Clone(&Copy, &D.r, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrPkcs7ContentInfo_Compare(&Copy, &D.r), 0);
        ASSERT_NE(Copy.u.pSignedData, nullptr);
        EXPECT_NE(Copy.u.pSignedData, D.r.u.pSignedData);
        // A clone has to rebuild its shortcut pointer. Copying the old value would leave the copy
        // pointing into the original, and deleting both would then touch the same record twice.
        EXPECT_EQ((void *)Copy.u.pSignedData, (void *)Copy.Content.pEncapsulated);
        PCRTCRPKCS7CONTENTINFO pCopyInner = &Copy.u.pSignedData->ContentInfo;
        // Shapes are compared as null or not null, because the addresses themselves are supposed
        // to differ.
        EXPECT_EQ(pCopyInner->pCmsContent != NULL, pInner->pCmsContent != NULL);
        EXPECT_EQ(pCopyInner->u.pCore != NULL, pInner->u.pCore != NULL);
        if (pInner->pCmsContent)
        {
            // The same two-step chain as in the original, but made of the copy's own records at
            // each step.
            EXPECT_NE(pCopyInner->pCmsContent, pInner->pCmsContent);
            EXPECT_EQ((void *)pCopyInner->pCmsContent, (void *)pCopyInner->Content.pEncapsulated);
            EXPECT_EQ((void *)pCopyInner->u.pTstInfo, (void *)pCopyInner->pCmsContent->pEncapsulated);
        }
        else if (pInner->u.pCore)
        {
            EXPECT_EQ((void *)pCopyInner->u.pCore, (void *)pCopyInner->Content.pEncapsulated);
        }
        // The copy must give the same result as the original, including the failure expected for
        // the certificate bundles.
        EXPECT_EQ(RTCrPkcs7ContentInfo_CheckSanity(&Copy, 0, NULL, "Copy"), Case.rcFlags0);
        for (uint32_t i = 0; i < Copy.u.pSignedData->SignerInfos.cItems; i++)
        {
            PCRTCRPKCS7CONTENTINFO pTsCi = NULL;
            // The look-up follows typed pointers inside nested content infos, so it shows that
            // deeper levels of the copy are wired up too.
            PCRTASN1TIME pGenTime = RTCrPkcs7SignerInfo_GetMsTimestamp(&Copy.u.pSignedData->SignerInfos.paItems[i], &pTsCi);
            EXPECT_EQ(pGenTime == NULL, Ossl.signers[i].msTimestampGenTime.empty());
        }
        EXPECT_EQ(encodeDer(&Copy.SeqCore), der);
        RTCrPkcs7ContentInfo_Delete(&Copy);
        // Deleting leaves the record zeroed, so no stale pointer or presence flag remains in it.
        EXPECT_TRUE(isAllZero(Copy));
    }
}


/* ------------------------------------------------------------------------
 * Hand-made material
 * ------------------------------------------------------------------------ */

std::vector<uint8_t> seq(std::initializer_list<std::vector<uint8_t>> parts)
{
    return tlv(0x30, cat(parts));
}

// Parts stay in the order given; the re-encoding checks compare with exactly that order.
std::vector<uint8_t> setOf(std::initializer_list<std::vector<uint8_t>> parts)
{
    return tlv(0x31, cat(parts));
}

// For lists put together at run time, which an initializer list cannot hold. An empty list gives
// the two bytes 31 00, which the rules on missing digest algorithms and signers use.
std::vector<uint8_t> setOfVec(const std::vector<std::vector<uint8_t>> &parts)
{
    std::vector<uint8_t> v;
    for (auto const &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return tlv(0x31, v);
}

// Leaves out the terminating NUL.
std::vector<uint8_t> str(const char *psz)
{
    return std::vector<uint8_t>(psz, psz + strlen(psz));
}

// Wraps the text under the UTCTime tag without checking it; callers supply the form YYMMDDhhmmssZ.
std::vector<uint8_t> utc(const char *psz)
{
    return tlv(0x17, str(psz));
}

// An attribute is an identifier followed by a SET of values. With no values the SET is still there
// but empty, which is how the zero-value cases are made.
std::vector<uint8_t> attr(const char *pszOid, std::initializer_list<std::vector<uint8_t>> values)
{
    return seq({ oid(pszOid), setOf(values) });
}

// The content is wrapped in a constructed context tag 0 that goes around its own header instead of
// replacing it.
std::vector<uint8_t> contentInfo(const char *pszOid, const std::vector<uint8_t> &content)
{
    return seq({ oid(pszOid), tlv(0xa0, content) });
}

// Serves as version number 1 and also as a value of the wrong type where another type is expected.
const std::vector<uint8_t> g_Int1   = hexBytes("02 01 01");
const std::vector<uint8_t> g_Null   = hexBytes("05 00");

// Empty params add no bytes, so the parameters are absent. Passing g_Null gives an explicit NULL,
// which is a different encoding and is treated as different by the look-up of signer algorithms.
std::vector<uint8_t> algo(const char *pszOid, const std::vector<uint8_t> &params = {})
{
    return seq({ oid(pszOid), params });
}

/** The signer certificate of the Authenticode material: DER, issuer name DER and serial DER. */
struct SignerCert
{
    // Remain empty when the PEM text cannot be read.
    std::vector<uint8_t> cert, issuer, serial;
    SignerCert()
    {
        std::vector<uint8_t> pem = AuthenticodeFiles::get().bytes("signer.pem");
        // The BIO reads from this memory without copying it, so pem has to stay alive until the
        // certificate is parsed.
        BIO *pBio = BIO_new_mem_buf(pem.data(), (int)pem.size());
        X509 *pX509 = PEM_read_bio_X509(pBio, NULL, NULL, NULL);
        BIO_free(pBio);
        if (!pX509)
            return;
        unsigned char *pb = NULL;
        int cb = i2d_X509(pX509, &pb);
        cert.assign(pb, pb + cb);
        OPENSSL_free(pb);
        // Must be null again before the next call. Otherwise OpenSSL would write the name through
        // the old pointer, whose buffer was just freed.
        pb = NULL;
        cb = i2d_X509_NAME(X509_get_issuer_name(pX509), &pb);
        issuer.assign(pb, pb + cb);
        OPENSSL_free(pb);
        serial = osslInteger(X509_get0_serialNumber(pX509));
        X509_free(pX509);
    }
    // Created on first use and shared afterwards. SiParts and SdParts read it in their defaults,
    // so the tests assert that the Authenticode files are ready before they build either.
    static SignerCert const &get()
    {
        static SignerCert s_Instance;
        return s_Instance;
    }
};

/** The pieces of a SignerInfo. */
struct SiParts
{
    std::vector<uint8_t>              version   = g_Int1;
    std::vector<uint8_t>              issuer    = SignerCert::get().issuer;
    std::vector<uint8_t>              serial    = SignerCert::get().serial;
    std::vector<uint8_t>              digestAlg = algo("2.16.840.1.101.3.4.2.1");
    // False leaves out the [0] element. True with an empty auth list gives an empty [0] instead,
    // and the rules treat the two differently: no attributes is accepted, an empty set lacks its
    // content type.
    bool                              fAuth     = true;
    // The content type agrees with the plain data that SdParts signs. The digest is 32 filler
    // bytes: it has the length of a SHA-256 value but is no hash of the content, and the structure
    // checks accept it.
    std::vector<std::vector<uint8_t>> auth      = { attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID) }),
                                                    attr(RTCR_PKCS9_ID_MESSAGE_DIGEST_OID, { tlv(0x04, std::vector<uint8_t>(32, 7)) }) };
    // An empty list leaves out the [1] element; there is no way here to encode it as present but
    // empty.
    std::vector<std::vector<uint8_t>> unauth;
    // Encodes the members in their fixed order. Optional sets are told apart by their context
    // tags, so leaving one out does not shift the meaning of the rest.
    std::vector<uint8_t> der() const
    {
        std::vector<uint8_t> v = cat({ version, seq({ issuer, serial }), digestAlg });
        if (fAuth)
        {
            std::vector<uint8_t> a;
            for (auto const &x : auth)
                a = cat({ a, x });
            // The context tag replaces the SET tag, so the attributes follow it directly without a
            // 31 header.
            v = cat({ v, tlv(0xa0, a) });
        }
        // The signature is 16 filler bytes. Nothing in these tests verifies it, and it only has to
        // be present as an OCTET STRING.
        v = cat({ v, algo("1.2.840.113549.1.1.1", g_Null), tlv(0x04, std::vector<uint8_t>(16, 0x55)) });
        if (!unauth.empty())
        {
            std::vector<uint8_t> u;
            for (auto const &x : unauth)
                u = cat({ u, x });
            v = cat({ v, tlv(0xa1, u) });
        }
        return tlv(0x30, v);
    }
};

/** The pieces of a SignedData. */
struct SdParts
{
    std::vector<uint8_t>              version    = g_Int1;
    // Must list the algorithm named in SiParts::digestAlg, as a signer whose algorithm is not
    // listed is rejected even without flags.
    std::vector<std::vector<uint8_t>> digestAlgs = { algo("2.16.840.1.101.3.4.2.1") };
    std::vector<uint8_t>              content    = contentInfo(RTCR_PKCS7_DATA_OID, tlv(0x04, str("hello")));
    // False leaves out the certificates element, while true with an empty list encodes an empty
    // one. The rule on shipped certificates reports both alike.
    bool                              fCerts     = true;
    std::vector<std::vector<uint8_t>> certs      = { SignerCert::get().cert };
    std::vector<uint8_t>              crls;      /* [1] content, none when empty */
    std::vector<SiParts>              signers    = { SiParts() };
    // Certificates go under [0] and CRLs under [1], between the content and the signers. The SET
    // of signers is written even when it is empty.
    std::vector<uint8_t> der() const
    {
        std::vector<uint8_t> v = cat({ version, setOfVec(digestAlgs), content });
        if (fCerts)
        {
            std::vector<uint8_t> c;
            for (auto const &x : certs)
                c = cat({ c, x });
            v = cat({ v, tlv(0xa0, c) });
        }
        if (!crls.empty())
            v = cat({ v, tlv(0xa1, crls) });
        std::vector<std::vector<uint8_t>> si;
        for (auto const &x : signers)
            si.push_back(x.der());
        return tlv(0x30, cat({ v, setOfVec(si) }));
    }
    std::vector<uint8_t> contentInfoDer() const
    {
        return contentInfo(RTCRPKCS7SIGNEDDATA_OID, der());
    }
};


// Builds content infos of each supported kind and some broken ones. For those that decode, it
// follows the pointers from the outer record to the decoded content, and then does the same on a
// clone.
TEST(Pkcs7Types, ContentKinds)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    /* Real inner contents: the indirect data of an Authenticode signature and a time-stamp token's wrapped TSTInfo. */
    DecodedCi Sig(AuthenticodeFiles::get().bytes("sha256.sig"));
    DecodedCi Ts(AuthenticodeFiles::get().bytes("ts-full.der"));
    // Needed before the next lines, which follow pointers that a failed decoding leaves null.
    ASSERT_EQ(Sig.rc, VINF_SUCCESS);
    ASSERT_EQ(Ts.rc, VINF_SUCCESS);
    std::vector<uint8_t> const indirectCi = tlvOf(&Sig.r.u.pSignedData->ContentInfo.SeqCore);
    std::vector<uint8_t> const cmsTstCi   = tlvOf(&Ts.r.u.pSignedData->ContentInfo.SeqCore);
    // Taken without its OCTET STRING, so one TSTInfo can be presented wrapped and bare and must
    // decode to the same bytes.
    std::vector<uint8_t> const tstInfo    = tlvOf(&Ts.r.u.pSignedData->ContentInfo.u.pTstInfo->SeqCore);

    enum { kNone, kSignedData, kIndirect, kTstInfo };
    struct Case
    {
        const char          *pszName;
        std::vector<uint8_t> der;
        // An exact status, or -1 for any failure where the table does not fix which one the inner
        // decoder gives.
        int                  rc;
        int                  iKind;
        bool                 fCms;
    };
    // Unknown types and plain data succeed without a decoded form, even with no content. A
    // recognised type without content fails, as does one with bytes left over after its value: the
    // two "+ junk" rows append a NULL.
    std::vector<Case> const aCases =
    {
        { "signed data",           SdParts().contentInfoDer(),                               VINF_SUCCESS, kSignedData, false },
        { "indirect data",         indirectCi,                                               VINF_SUCCESS, kIndirect,   false },
        { "CMS-wrapped TSTInfo",   cmsTstCi,                                                 VINF_SUCCESS, kTstInfo,    true  },
        { "bare TSTInfo",          contentInfo(RTCRTSPTSTINFO_OID, tstInfo),                 VINF_SUCCESS, kTstInfo,    false },
        { "data",                  contentInfo(RTCR_PKCS7_DATA_OID, tlv(0x04, str("abc"))), VINF_SUCCESS, kNone,       false },
        { "unknown type",          contentInfo("1.2.3.4", hexBytes("02 01 05")),             VINF_SUCCESS, kNone,       false },
        { "unknown, no content",   seq({ oid("1.2.3.4") }),                                  VINF_SUCCESS, kNone,       false },
        /* A decoded type needs its content. */
        { "signed data, no [0]",   seq({ oid(RTCRPKCS7SIGNEDDATA_OID) }),                    VERR_ASN1_CURSOR_NO_MORE_DATA, kNone, false },
        { "TSTInfo, no [0]",       seq({ oid(RTCRTSPTSTINFO_OID) }),                         VERR_ASN1_CURSOR_NO_MORE_DATA, kNone, false },
        { "indirect, not a SEQ",   contentInfo(RTCRSPCINDIRECTDATACONTENT_OID, hexBytes("02 01 05")), -1, kNone, false },
        { "CMS string + junk",     contentInfo(RTCRTSPTSTINFO_OID, cat({ tlv(0x04, tstInfo), hexBytes("05 00") })), -1, kNone, false },
        { "CMS string of junk",    contentInfo(RTCRTSPTSTINFO_OID, tlv(0x04, hexBytes("05 00"))), -1, kNone, false },
        { "TSTInfo + junk",        contentInfo(RTCRTSPTSTINFO_OID, cat({ tstInfo, hexBytes("05 00") })), -1, kNone, false },
    };
    for (auto const &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        DecodedCi D(C.der);
        if (C.rc == -1)
        {
            EXPECT_LT(D.rc, 0);
        }
        else
        {
            EXPECT_EQ(D.rc, C.rc) << D.Err.msg();
        }
        if (RT_FAILURE(D.rc))
        {
            // A failed decoding clears the whole record, so half-built content is not left behind
            // for the caller to free.
            EXPECT_TRUE(isAllZero(D.r));
            continue;
        }
        EXPECT_EQ(D.r.pCmsContent != NULL, C.fCms);
        switch (C.iKind)
        {
            case kNone:
                EXPECT_EQ(D.r.u.pCore, nullptr);
                EXPECT_EQ(D.r.Content.pEncapsulated, nullptr);
                break;
            case kSignedData:
                ASSERT_NE(D.r.u.pSignedData, nullptr);
                EXPECT_EQ(D.r.u.pSignedData->SignerInfos.cItems, 1u);
                break;
            case kIndirect:
                ASSERT_NE(D.r.u.pIndirectDataContent, nullptr);
                EXPECT_EQ(D.r.u.pIndirectDataContent->Data.enmType, RTCRSPCAAOVTYPE_PE_IMAGE_DATA);
                break;
            case kTstInfo:
                ASSERT_NE(D.r.u.pTstInfo, nullptr);
                // Holds for both forms, wrapped and bare, so users of pTstInfo need not care which
                // one was encoded.
                EXPECT_EQ(tlvOf(&D.r.u.pTstInfo->SeqCore), tstInfo);
                break;
        }
        if (C.fCms)
        {
            EXPECT_EQ((void *)D.r.Content.pEncapsulated, (void *)D.r.pCmsContent);
            EXPECT_EQ((void *)D.r.pCmsContent->pEncapsulated, (void *)D.r.u.pCore);
        }
        else if (C.iKind != kNone)
        {
            // Without a wrapper the content encapsulates the typed record directly, one step
            // instead of two.
            EXPECT_EQ((void *)D.r.Content.pEncapsulated, (void *)D.r.u.pCore);
        }
        EXPECT_EQ(RTCrPkcs7ContentInfo_CheckSanity(&D.r, 0, NULL, "CI"), VINF_SUCCESS);
        EXPECT_EQ(encodeDer(&D.r.SeqCore), C.der);

        /* The copy has the same shape with its own records. */
        RTCRPKCS7CONTENTINFO Copy;
        ASSERT_EQ(RTCrPkcs7ContentInfo_Clone(&Copy, &D.r, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrPkcs7ContentInfo_Compare(&Copy, &D.r), 0);
        EXPECT_EQ(Copy.pCmsContent != NULL, C.fCms);
        EXPECT_EQ(Copy.u.pCore != NULL, C.iKind != kNone);
        if (C.iKind != kNone)
        {
            EXPECT_NE(Copy.u.pCore, D.r.u.pCore);
            // The address must come from the copy's own chain, through the wrapper record when
            // there is one.
            EXPECT_EQ((void *)Copy.u.pCore, C.fCms ? (void *)Copy.pCmsContent->pEncapsulated : (void *)Copy.Content.pEncapsulated);
        }
        if (C.fCms)
        {
            EXPECT_NE(Copy.pCmsContent, D.r.pCmsContent);
            EXPECT_EQ((void *)Copy.pCmsContent, (void *)Copy.Content.pEncapsulated);
        }
        EXPECT_EQ(encodeDer(&Copy.SeqCore), C.der);
        RTCrPkcs7ContentInfo_Delete(&Copy);
    }

    /* Compare: content type first, then the content. */
    DecodedCi A(contentInfo(RTCR_PKCS7_DATA_OID, tlv(0x04, str("abc"))));
    // Differs from A in the last content byte, and Z differs in the type only, so each comparison
    // depends on one part.
    DecodedCi B(contentInfo(RTCR_PKCS7_DATA_OID, tlv(0x04, str("abd"))));
    DecodedCi Z(contentInfo("1.2.3.4", tlv(0x04, str("abc"))));
    EXPECT_NE(RTCrPkcs7ContentInfo_Compare(&A.r, &B.r), 0);
    EXPECT_NE(RTCrPkcs7ContentInfo_Compare(&A.r, &Z.r), 0);
    EXPECT_FALSE(RTCrPkcs7ContentInfo_IsSignedData(&A.r));

    /* Init gives an empty record without content. */
    RTCRPKCS7CONTENTINFO Init;
    // An initialised record has no content but is valid to delete.
    EXPECT_EQ(RTCrPkcs7ContentInfo_Init(&Init, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Init.u.pCore, nullptr);
    EXPECT_EQ(Init.pCmsContent, nullptr);
    RTCrPkcs7ContentInfo_Delete(&Init);
}


/** Records the names an enumeration reports at the first level. */
int collectNames(PRTASN1CORE, const char *pszName, uint32_t, void *pvUser)
{
    ((std::vector<std::string> *)pvUser)->push_back(pszName);
    return VINF_SUCCESS;
}

using DecodedAttr = DecodedDer<RTCRPKCS7ATTRIBUTE, RTCrPkcs7Attribute_DecodeAsn1, RTCrPkcs7Attribute_Delete>;

// Checks that the attribute type selects how the values are decoded, and that enumeration, checks,
// comparison and cloning follow that choice. Later in the loop the decoded record is damaged on
// purpose and put back after each step.
TEST(Pkcs7Types, AttributeKinds)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    struct Case
    {
        const char          *pszName;
        std::vector<uint8_t> der;
        int                  iKind;     /* 0: decoding fails */
        // The name that enumeration reports for the values. The check's message uses the same one,
        // so it serves both comparisons.
        const char          *pszMember;
        uint32_t             cValues;
    };
    // An unrecognised type keeps its values as generic cores of mixed types, here a SEQUENCE and
    // an INTEGER. For a recognised type the number and length of values are not limited at this
    // level: two message digests of 8 and 1 bytes pass.
    std::vector<Case> const aCases =
    {
        { "content type",      attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID) }),
          RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS, "uValues.pObjIds", 1 },
        { "message digest",    attr(RTCR_PKCS9_ID_MESSAGE_DIGEST_OID, { tlv(0x04, str("12345678")), tlv(0x04, str("9")) }),
          RTCRPKCS7ATTRIBUTETYPE_OCTET_STRINGS, "uValues.pOctetStrings", 2 },
        { "counter-signature", attr(RTCR_PKCS9_ID_COUNTER_SIGNATURE_OID, { SiParts().der() }),
          RTCRPKCS7ATTRIBUTETYPE_COUNTER_SIGNATURES, "uValues.pCounterSignatures", 1 },
        { "signing time",      attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, { utc("231114221320Z") }),
          RTCRPKCS7ATTRIBUTETYPE_SIGNING_TIME, "uValues.pSigningTime", 1 },
        { "signing time, none", attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, {}),
          RTCRPKCS7ATTRIBUTETYPE_SIGNING_TIME, "uValues.pSigningTime", 0 },
        { "MS time-stamp",     attr(RTCR_PKCS9_ID_MS_TIMESTAMP, { AuthenticodeFiles::get().bytes("ts-plain.der") }),
          RTCRPKCS7ATTRIBUTETYPE_CONTENT_INFOS, "uValues.pContentInfos", 1 },
        { "other type",        attr("1.2.840.113549.1.9.15", { seq({ seq({ oid("2.16.840.1.101.3.4.1.42") }) }), g_Int1 }),
          RTCRPKCS7ATTRIBUTETYPE_CORES, "uValues.pCores", 2 },
        /* The values must be of the selected kind. */
        { "content type INT",  attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { g_Int1 }), 0, NULL, 0 },
        { "signing time INT",  attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, { g_Int1 }), 0, NULL, 0 },
        { "values not a SET",  seq({ oid(RTCR_PKCS9_ID_CONTENT_TYPE_OID), seq({}) }), 0, NULL, 0 },
        { "trailing value",    seq({ oid("1.2.3.4"), setOf({}), setOf({}) }), 0, NULL, 0 },
    };
    for (auto const &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        DecodedAttr D(C.der);
        if (!C.iKind)
        {
            EXPECT_LT(D.rc, 0);
            EXPECT_TRUE(isAllZero(D.r));
            continue;
        }
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        EXPECT_EQ((int)D.r.enmType, C.iKind);
        /* Every values record starts with the collection header. */
        ASSERT_NE(D.r.uValues.pCores, nullptr);
        EXPECT_EQ(D.r.uValues.pCores->cItems, C.cValues);
        std::vector<std::string> names;
        EXPECT_EQ(RTCrPkcs7Attribute_Enum(&D.r, collectNames, 0, &names), VINF_SUCCESS);
        // Exactly two names in this order: the values are reported under the member for the
        // decoded kind and not under several union names.
        EXPECT_EQ(names, (std::vector<std::string>{ "Type", C.pszMember }));
        TestErrInfo Err;
        EXPECT_EQ(RTCrPkcs7Attribute_CheckSanity(&D.r, 0, &Err, "A"), VINF_SUCCESS) << Err.msg();
        EXPECT_EQ(encodeDer(&D.r.SeqCore), C.der);

        RTCRPKCS7ATTRIBUTE Copy;
        ASSERT_EQ(RTCrPkcs7Attribute_Clone(&Copy, &D.r, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(Copy.enmType, D.r.enmType);
        // Only the kind is copied by value; the values record must be a separate one.
        EXPECT_NE(Copy.uValues.pCores, D.r.uValues.pCores);
        EXPECT_EQ(RTCrPkcs7Attribute_Compare(&Copy, &D.r), 0);
        EXPECT_EQ(encodeDer(&Copy.SeqCore), C.der);
        RTCrPkcs7Attribute_Delete(&Copy);
        EXPECT_TRUE(isAllZero(Copy));

        /* A values record that is not there is reported under its member's check tag. */
        uint32_t const fSaved = D.r.uValues.pCores->SetCore.fFlags;
        // Clearing the flags marks the set as not present while its memory stays valid. They are
        // put back below so that the following steps see an intact record.
        D.r.uValues.pCores->SetCore.fFlags = 0;
        EXPECT_EQ(RTCrPkcs7Attribute_CheckSanity(&D.r, 0, &Err, "A"), VERR_GENERAL_FAILURE);
        // The message starts with the type and member name, not with the "A" passed to the check.
        // Only this prefix is compared.
        EXPECT_EQ(Err.msg().rfind(std::string("RTCRPKCS7ATTRIBUTE::") + C.pszMember + ": Missing", 0), 0u) << Err.msg();
        D.r.uValues.pCores->SetCore.fFlags = fSaved;

        /* Kinds outside 1..7. */
        RTCRPKCS7ATTRIBUTETYPE const enmSaved = D.r.enmType;
        // The first number past the known kinds. The values pointer still belongs to the old kind,
        // so the functions have to refuse before following it.
        D.r.enmType = (RTCRPKCS7ATTRIBUTETYPE)8;
        EXPECT_EQ(RTCrPkcs7Attribute_CheckSanity(&D.r, 0, &Err, "A"), VERR_GENERAL_FAILURE);
        EXPECT_EQ(Err.msg(), "A: Invalid enmType value: 8");
        // Drops the names from the earlier enumeration. After the failing call only the status is
        // compared.
        names.clear();
        EXPECT_EQ(RTCrPkcs7Attribute_Enum(&D.r, collectNames, 0, &names), VERR_INTERNAL_ERROR_3);
        EXPECT_EQ(RTCrPkcs7Attribute_Clone(&Copy, &D.r, &g_RTAsn1DefaultAllocator), VERR_INTERNAL_ERROR_3);
        EXPECT_TRUE(isAllZero(Copy));
        // Restored before D goes out of scope, because the kind tells which type of values record
        // has to be released.
        D.r.enmType = enmSaved;
    }

    /* Different types compare unequal; the same type with other values too. */
    DecodedAttr T1(attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, { utc("231114221320Z") }));
    // One second later than T1, so only the values differ.
    DecodedAttr T2(attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, { utc("231114221321Z") }));
    DecodedAttr Ct(attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID) }));
    EXPECT_NE(RTCrPkcs7Attribute_Compare(&T1.r, &T2.r), 0);
    EXPECT_NE(RTCrPkcs7Attribute_Compare(&T1.r, &Ct.r), 0);

    /* Init: kind 1, no values; enumeration reports no values, the check rejects it, a clone has no values. */
    RTCRPKCS7ATTRIBUTE Init;
    // The initial kind is a valid state for Init, Enum and Clone, while CheckSanity rejects it: an
    // attribute without values is allowed in memory but not as finished data.
    ASSERT_EQ(RTCrPkcs7Attribute_Init(&Init, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Init.enmType, RTCRPKCS7ATTRIBUTETYPE_NOT_PRESENT);
    EXPECT_EQ(Init.uValues.pCores, nullptr);
    std::vector<std::string> names;
    EXPECT_EQ(RTCrPkcs7Attribute_Enum(&Init, collectNames, 0, &names), VINF_SUCCESS);
    // The number of "Type" entries equals the number of all entries, so no values member was
    // reported.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Type")), (long)names.size());
    TestErrInfo Err;
    EXPECT_EQ(RTCrPkcs7Attribute_CheckSanity(&Init, 0, &Err, "A"), VERR_GENERAL_FAILURE);
    // This kind is reported by name, whereas an unknown number such as 8 above is printed as a
    // number.
    EXPECT_EQ(Err.msg(), "A: Invalid enmType value: RTCRPKCS7ATTRIBUTETYPE_NOT_PRESENT");
    RTCRPKCS7ATTRIBUTE InitCopy;
    EXPECT_EQ(RTCrPkcs7Attribute_Clone(&InitCopy, &Init, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(InitCopy.enmType, RTCRPKCS7ATTRIBUTETYPE_NOT_PRESENT);
    EXPECT_EQ(InitCopy.uValues.pCores, nullptr);
    RTCrPkcs7Attribute_Delete(&InitCopy);
    RTCrPkcs7Attribute_Delete(&Init);
}


using DecodedSi = DecodedDer<RTCRPKCS7SIGNERINFO, RTCrPkcs7SignerInfo_DecodeAsn1, RTCrPkcs7SignerInfo_Delete>;

/** A counter-signer with the given authenticated attributes. */
SiParts counterSigner(std::vector<std::vector<uint8_t>> auth)
{
    // Keeps the other defaults of SiParts, so counter-signers share issuer and serial number and
    // differ only in these attributes.
    SiParts P;
    P.auth = std::move(auth);
    return P;
}

// Gives a missing time a text of its own, so that the end of the iteration can be compared like
// any other step.
std::string timeText(PCRTASN1TIME pTime)
{
    return pTime ? std::string((const char *)pTime->Asn1Core.uData.pu8, pTime->Asn1Core.cb) : std::string("(none)");
}

// The iterator is both input and output: it names the signer found last, and the next call goes on
// after it. The test walks a chain spread over two counter-signature attributes, then starts from
// chosen points and from signers that lack attributes.
TEST(Pkcs7Types, SigningTimeThroughCounterSignatures)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    // The last digits of each time are distinct, so the text alone shows which signer it came
    // from.
    auto const st = [](const char *psz) { return attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, { utc(psz) }); };
    std::vector<uint8_t> const ct = attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID) });
    // One attribute with three counter-signers. The second gives no step of its own, and the third
    // has two signing-time attributes of which only the second holds a value.
    std::vector<uint8_t> const counterSigs1 = attr(RTCR_PKCS9_ID_COUNTER_SIGNATURE_OID, {
        counterSigner({ ct, st("230101000001Z") }).der(),
        counterSigner({ ct }).der(),                                          /* no signing time */
        counterSigner({ attr(RTCR_PKCS9_ID_SIGNING_TIME_OID, {}), st("230101000003Z") }).der(), /* the empty one is passed over */
    });
    std::vector<uint8_t> const counterSigs2 = attr(RTCR_PKCS9_ID_COUNTER_SIGNATURE_OID, {
        counterSigner({ st("230101000004Z") }).der() });

    SiParts Own;
    Own.auth.push_back(st("230101000000Z"));
    // An unrelated attribute stands between the two counter-signature ones, so the walk has to
    // skip it and go on to index 2.
    Own.unauth = { counterSigs1, attr("1.2.3.4", { g_Int1 }), counterSigs2 };
    DecodedSi S(Own.der());
    ASSERT_EQ(S.rc, VINF_SUCCESS);
    // Attributes 0 and 2 hold the counter-signers. Pointers to their records are needed because
    // the iterator is compared by address.
    PCRTCRPKCS7SIGNERINFOS pCs1 = S.r.UnauthenticatedAttributes.paItems[0].uValues.pCounterSignatures;
    PCRTCRPKCS7SIGNERINFOS pCs2 = S.r.UnauthenticatedAttributes.paItems[2].uValues.pCounterSignatures;
    ASSERT_NE(pCs1, nullptr);
    ASSERT_NE(pCs2, nullptr);

    /* Iterating: the signer's own time, then each counter-signer's in order, then nothing. */
    struct Step { const char *pszTime; PCRTCRPKCS7SIGNERINFO pWho; };
    // The counter-signer at index 1 has no time and does not appear; the walk goes from index 0 to
    // index 2. At the end the iterator is null again.
    Step const aSteps[] =
    {
        { "230101000000Z", &S.r },
        { "230101000001Z", &pCs1->paItems[0] },
        { "230101000003Z", &pCs1->paItems[2] },
        { "230101000004Z", &pCs2->paItems[0] },
        { "(none)",        NULL },
    };
    // Declared outside the loop because each call continues from what the previous one left.
    PCRTCRPKCS7SIGNERINFO pIter = NULL;
    for (auto const &Step : aSteps)
    {
        SCOPED_TRACE(Step.pszTime);
        EXPECT_EQ(timeText(RTCrPkcs7SignerInfo_GetSigningTime(&S.r, &pIter)), Step.pszTime);
        EXPECT_EQ(pIter, Step.pWho);
    }

    /* Without an iterator: the signer's own.  Starting at a counter-signer: the next one, never the signer's own. */
    EXPECT_EQ(timeText(RTCrPkcs7SignerInfo_GetSigningTime(&S.r, NULL)), "230101000000Z");
    // The starting point itself need not have a time: from index 1 the next one found is index 2.
    pIter = &pCs1->paItems[1];
    EXPECT_EQ(timeText(RTCrPkcs7SignerInfo_GetSigningTime(&S.r, &pIter)), "230101000003Z");
    // The last entry of the first attribute, so the walk has to cross into the second one.
    pIter = &pCs1->paItems[2];
    EXPECT_EQ(timeText(RTCrPkcs7SignerInfo_GetSigningTime(&S.r, &pIter)), "230101000004Z");
    EXPECT_EQ(pIter, &pCs2->paItems[0]);
    /* A SignerInfo that is none of them finds nothing. */
    DecodedSi Foreign(SiParts().der());
    // Well formed but not part of S. The search ends without a time and clears the iterator
    // instead of starting over at the signer.
    pIter = &Foreign.r;
    EXPECT_EQ(RTCrPkcs7SignerInfo_GetSigningTime(&S.r, &pIter), nullptr);
    EXPECT_EQ(pIter, nullptr);

    /* A signer without its own time starts with the first counter-signer's. */
    SiParts NoOwn;
    NoOwn.unauth = { counterSigs1 };
    // The default attributes hold a content type and a message digest, so the signer has
    // authenticated attributes but no time among them.
    DecodedSi N(NoOwn.der());
    ASSERT_EQ(N.rc, VINF_SUCCESS);
    pIter = NULL;
    EXPECT_EQ(timeText(RTCrPkcs7SignerInfo_GetSigningTime(&N.r, &pIter)), "230101000001Z");
    EXPECT_EQ(pIter, &N.r.UnauthenticatedAttributes.paItems[0].uValues.pCounterSignatures->paItems[0]);
    /* No attributes at all. */
    SiParts Bare;
    Bare.fAuth = false;
    DecodedSi B(Bare.der());
    ASSERT_EQ(B.rc, VINF_SUCCESS);
    // Starting at the signer itself asks for what follows it, and with no counter-signers that is
    // nothing.
    pIter = &B.r;
    EXPECT_EQ(RTCrPkcs7SignerInfo_GetSigningTime(&B.r, &pIter), nullptr);
    EXPECT_EQ(pIter, nullptr);
    PCRTCRPKCS7CONTENTINFO pTsCi = (PCRTCRPKCS7CONTENTINFO)(uintptr_t)1;
    EXPECT_EQ(RTCrPkcs7SignerInfo_GetMsTimestamp(&B.r, &pTsCi), nullptr);
    EXPECT_EQ(pTsCi, nullptr);
}

TEST(Pkcs7Types, MsTimestampLookup)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    std::vector<uint8_t> const token = AuthenticodeFiles::get().bytes("ts-full.der");
    /* Time-stamp candidates that do not count: data, and signed data that holds data. */
    SdParts DataSd;
    SiParts P;
    // The first attribute has two content infos of the right outer form but without a TSTInfo
    // inside. A search that took the first value, or any signed data, would stop there.
    P.unauth = { attr(RTCR_PKCS9_ID_MS_TIMESTAMP, { contentInfo(RTCR_PKCS7_DATA_OID, tlv(0x04, str("x"))), DataSd.contentInfoDer() }),
                 attr(RTCR_PKCS9_ID_MS_TIMESTAMP, { token }) };
    DecodedSi S(P.der());
    ASSERT_EQ(S.rc, VINF_SUCCESS);
    PCRTCRPKCS7CONTENTINFO pTsCi = NULL;
    PCRTASN1TIME pGenTime = RTCrPkcs7SignerInfo_GetMsTimestamp(&S.r, &pTsCi);
    ASSERT_NE(pGenTime, nullptr);
    // The token is the first value of the second attribute, which shows that all candidates of the
    // first attribute were passed over.
    EXPECT_EQ(pTsCi, &S.r.UnauthenticatedAttributes.paItems[1].uValues.pContentInfos->paItems[0]);

    /* The same GenTime as OpenSSL's reading of the token. */
    const unsigned char *pb = token.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)token.size());
    // These asserts protect the reads that follow, as OpenSSL returns null on failure.
    ASSERT_NE(p7, nullptr);
    TS_TST_INFO *pTst = PKCS7_to_TS_TST_INFO(p7);
    ASSERT_NE(pTst, nullptr);
    const ASN1_GENERALIZEDTIME *pTime = TS_TST_INFO_get_time(pTst);
    // The bytes are copied for the comparison, so the OpenSSL objects can be freed right after it.
    EXPECT_EQ(bytesOf(&pGenTime->Asn1Core), std::vector<uint8_t>(pTime->data, pTime->data + pTime->length));
    TS_TST_INFO_free(pTst);
    PKCS7_free(p7);

    /* Without an out pointer. */
    EXPECT_EQ(RTCrPkcs7SignerInfo_GetMsTimestamp(&S.r, NULL), pGenTime);
}


using DecodedCerts = DecodedDer<RTCRPKCS7SETOFCERTS, RTCrPkcs7SetOfCerts_DecodeAsn1, RTCrPkcs7SetOfCerts_Delete>;

// Decodes one set holding each of the five alternatives, then covers unknown tags, the setters,
// the choice checks and the look-up. Index i in the set goes with choice i + 1, and from index 1
// on with context tag i - 1.
TEST(Pkcs7Types, CertificateChoice)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    std::vector<uint8_t> const cert = SignerCert::get().cert;
    // A small SEQUENCE holding the INTEGER 7. It is no certificate, which is enough for
    // alternatives whose content is not decoded.
    std::vector<uint8_t> const raw  = hexBytes("30 03 02 01 07");
    std::vector<uint8_t> const der  = setOf({ cert, tlv(0xa0, raw), tlv(0xa1, raw), tlv(0xa2, raw), tlv(0xa3, raw) });
    DecodedCerts D(der);
    ASSERT_EQ(D.rc, VINF_SUCCESS) << D.Err.msg();
    ASSERT_EQ(D.r.cItems, 5u);
    static const struct { RTCRPKCS7CERTCHOICE enmChoice; const char *pszName; } s_aAlts[] =
    {
        { RTCRPKCS7CERTCHOICE_X509_CERT,     "u.pX509Cert" },
        { RTCRPKCS7CERTCHOICE_EXTENDED_CERT, "u.pExtendedCert" },
        { RTCRPKCS7CERTCHOICE_AC_V1,         "u.pAcV1" },
        { RTCRPKCS7CERTCHOICE_AC_V2,         "u.pAcV2" },
        { RTCRPKCS7CERTCHOICE_OTHER_CERT,    "u.pOtherCert" },
    };
    for (uint32_t i = 0; i < 5; i++)
    {
        SCOPED_TRACE(s_aAlts[i].pszName);
        PRTCRPKCS7CERT pCert = &D.r.paItems[i];
        EXPECT_EQ(pCert->enmChoice, s_aAlts[i].enmChoice);
        std::vector<std::string> names;
        EXPECT_EQ(RTCrPkcs7Cert_Enum(pCert, collectNames, 0, &names), VINF_SUCCESS);
        // Only the chosen alternative is reported, although the union has five names for one
        // pointer.
        EXPECT_EQ(names, std::vector<std::string>{ s_aAlts[i].pszName });
        if (i > 0)
        {
            /* The other alternatives stay undecoded cores with their content. */
            EXPECT_EQ(pCert->u.pExtendedCert->uTag, i - 1);
            // Class bits for context-specific together with the constructed bit. The four
            // undecoded alternatives hold the same core type, so reading them through
            // pExtendedCert works for each.
            EXPECT_EQ(pCert->u.pExtendedCert->fClass, 0xa0);
            EXPECT_EQ(bytesOf(pCert->u.pExtendedCert), raw);
        }
        TestErrInfo Err;
        EXPECT_EQ(RTCrPkcs7Cert_CheckSanity(pCert, 0, &Err, "C"), VINF_SUCCESS) << Err.msg();
        RTCRPKCS7CERT Copy;
        ASSERT_EQ(RTCrPkcs7Cert_Clone(&Copy, pCert, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrPkcs7Cert_Compare(&Copy, pCert), 0);
        // For i = 2 this is tag a1 around the raw bytes: the copy keeps the tag of its
        // alternative.
        EXPECT_EQ(encodeDer(&Copy.Dummy), i == 0 ? cert : tlv((uint8_t)(0xa0 + i - 1), raw));
        RTCrPkcs7Cert_Delete(&Copy);
        EXPECT_TRUE(isAllZero(Copy));
    }
    // The content of these two is identical; only the choice makes them unequal.
    EXPECT_NE(RTCrPkcs7Cert_Compare(&D.r.paItems[1], &D.r.paItems[2]), 0);
    EXPECT_EQ(encodeDer(&D.r.SetCore), der);
    EXPECT_EQ(RTCrPkcs7SetOfCerts_CheckSanity(&D.r, 0, NULL, "Certs"), VINF_SUCCESS);

    /* Any other tag or class is no certificate choice. */
    for (uint8_t bTag : { (uint8_t)0xa4, (uint8_t)0x80, (uint8_t)0x31 })
    {
        SCOPED_TRACE(bTag);
        // Each value misses by one property: a4 is a context number past the last alternative, 80
        // has a known number but lacks the constructed bit, and 31 is a SET where a certificate is
        // a SEQUENCE.
        DecodedCerts Bad(setOf({ tlv(bTag, raw) }));
        EXPECT_EQ(Bad.rc, VERR_GENERAL_FAILURE);
        EXPECT_THAT(Bad.Err.msg(), ::testing::HasSubstr("Unknown choice: tag="));
        EXPECT_TRUE(isAllZero(Bad.r));
    }

    /* The setters copy and re-tag; their results encode. */
    RTCRPKCS7CERT Cert;
    // The setters are used on a zeroed record, without a call to an Init function.
    memset(&Cert, 0, sizeof(Cert));
    ASSERT_EQ(RTCrPkcs7Cert_SetX509Cert(&Cert, D.r.paItems[0].u.pX509Cert, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Cert.enmChoice, RTCRPKCS7CERTCHOICE_X509_CERT);
    EXPECT_EQ(encodeDer(&Cert.Dummy), cert);
    RTASN1CORE Raw;
    std::vector<uint8_t> const rawBytes = raw;
    ASSERT_EQ(decodeDer(rawBytes, &Raw, RTAsn1Core_DecodeAsn1), VINF_SUCCESS);
    typedef int FNSET(PRTCRPKCS7CERT, PCRTASN1CORE, PCRTASN1ALLOCATORVTABLE);
    // The order follows the context tags 0 to 3, since the loop derives the expected tag and
    // choice from the index.
    static FNSET * const s_apfnSet[] = { RTCrPkcs7Cert_SetExtendedCert, RTCrPkcs7Cert_SetAcV1, RTCrPkcs7Cert_SetAcV2,
                                         RTCrPkcs7Cert_SetOtherCert };
    for (unsigned i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        // Cert is not emptied between rounds, so each setter has to cope with a record that holds
        // the previous alternative.
        ASSERT_EQ(s_apfnSet[i](&Cert, &Raw, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(Cert.enmChoice, (RTCRPKCS7CERTCHOICE)(i + 2));
        // The context tag takes the place of the SEQUENCE tag: 30 03 02 01 07 becomes a0 03 02 01
        // 07 for i = 0. The decoded set above has the SEQUENCE inside the tag instead, a0 05 30 03
        // 02 01 07.
        EXPECT_EQ(encodeDer(&Cert.Dummy), tlv((uint8_t)(0xa0 + i), bytesOf(&Raw)));   /* implicitly re-tagged */
        EXPECT_EQ(RTCrPkcs7Cert_CheckSanity(&Cert, 0, NULL, "C"), VINF_SUCCESS);
    }

    /* The choice checks: tag and class, presence, the choice number. */
    TestErrInfo Err;
    // After the loop Cert holds the last alternative, whose tag is 3. Each damage is put back
    // before the next one, so that each message has a single cause.
    Cert.u.pOtherCert->uTag = 5;
    EXPECT_EQ(RTCrPkcs7Cert_CheckSanity(&Cert, 0, &Err, "C"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err.msg(), "C::OtherCert: Tag/class mismatch: expected 0x3/0xa0, actual 0x5/a0.");
    Cert.u.pOtherCert->uTag = 3;
    uint32_t const fSaved = Cert.u.pOtherCert->fFlags;
    Cert.u.pOtherCert->fFlags = 0;
    EXPECT_EQ(RTCrPkcs7Cert_CheckSanity(&Cert, 0, &Err, "C"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err.msg(), "C::OtherCert: Not present.");
    Cert.u.pOtherCert->fFlags = fSaved;
    // Choices run from 1 to 5, so 6 is the first invalid one. It is put back before Delete, which
    // has to release the alternative that is really there.
    Cert.enmChoice = (RTCRPKCS7CERTCHOICE)6;
    EXPECT_EQ(RTCrPkcs7Cert_CheckSanity(&Cert, 0, &Err, "C"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err.msg(), "C: Invalid enmChoice value: 6");
    Cert.enmChoice = RTCRPKCS7CERTCHOICE_OTHER_CERT;
    RTCrPkcs7Cert_Delete(&Cert);
    RTAsn1Core_Delete(&Raw);

    /* Look-up by issuer and serial number skips the other alternatives. */
    DecodedCerts Mixed(setOf({ tlv(0xa0, raw), cert }));
    // The undecoded alternative comes first, so the look-up must check the choice before reading
    // issuer and serial number.
    ASSERT_EQ(Mixed.rc, VINF_SUCCESS);
    PCRTCRX509CERTIFICATE pX509 = Mixed.r.paItems[1].u.pX509Cert;
    EXPECT_EQ(RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(&Mixed.r, &pX509->TbsCertificate.Issuer,
                                                                  &pX509->TbsCertificate.SerialNumber), pX509);
    // Right serial number but the subject as issuer name. This can fail only because subject and
    // issuer of the signer certificate differ.
    EXPECT_EQ(RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(&Mixed.r, &pX509->TbsCertificate.Subject,
                                                                  &pX509->TbsCertificate.SerialNumber), nullptr);
}


using DecodedSd = DecodedDer<RTCRPKCS7SIGNEDDATA, RTCrPkcs7SignedData_DecodeAsn1, RTCrPkcs7SignedData_Delete>;

// Each row changes the passing defaults, encodes and decodes them, and runs the check with chosen
// flags. A rule that depends on a flag gets one row with the flag and one without, so both sides
// of the condition are covered.
TEST(Pkcs7Types, SignedDataRules)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    uint32_t const fAll = RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES | RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS
                        | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED;
    std::vector<uint8_t> const ct  = attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID) });
    std::vector<uint8_t> const md  = attr(RTCR_PKCS9_ID_MESSAGE_DIGEST_OID, { tlv(0x04, std::vector<uint8_t>(32, 7)) });
    std::vector<uint8_t> const sha256 = algo("2.16.840.1.101.3.4.2.1");
    std::vector<uint8_t> const sha1   = algo("1.3.14.3.2.26");
    struct Case
    {
        const char                  *pszName;
        // Called on fresh parts before encoding, so one row cannot affect another.
        std::function<void(SdParts &)> pfnMutate;
        uint32_t                     fFlags;
        // Some rules share a status: missing and repeated content-type attributes give the same
        // one, and only the message tells them apart.
        int                          rc;
        const char                  *pszMsg;    /* NULL: not compared */
    };
    // The numbers in the names stand for the flags: 1 for the Authenticode rules, 2 for known
    // digests, 4 for shipped signer certificates.
    std::vector<Case> const aCases =
    {
        { "baseline",                 [](SdParts &) {}, fAll, VINF_SUCCESS, NULL },
        { "version 3",                [](SdParts &P) { P.version = hexBytes("02 01 03"); }, fAll, VINF_SUCCESS, NULL },
        { "version 5",                [](SdParts &P) { P.version = hexBytes("02 01 05"); }, fAll, VINF_SUCCESS, NULL },
        { "version 2",                [](SdParts &P) { P.version = hexBytes("02 01 02"); }, 0,
          VERR_CR_PKCS7_SIGNED_DATA_VERSION, "SignedData version is 2, expected 1" },
        { "version 6",                [](SdParts &P) { P.version = hexBytes("02 01 06"); }, 0,
          VERR_CR_PKCS7_SIGNED_DATA_VERSION, "SignedData version is 6, expected 1" },
        /* Versions are compared as whole unsigned numbers; the message shows the cached low 64 bits. */
        { "version 2^64 + 1",         [](SdParts &P) { P.version = hexBytes("02 09 01 00 00 00 00 00 00 00 01"); }, 0,
          VERR_CR_PKCS7_SIGNED_DATA_VERSION, "SignedData version is 1, expected 1" },
        { "no digest algorithms",     [](SdParts &P) { P.digestAlgs.clear(); }, 0,
          VERR_CR_PKCS7_SIGNED_DATA_NO_DIGEST_ALGOS, "SignedData.DigestAlgorithms is empty" },
        { "two digests, no flag 1",   [=](SdParts &P) { P.digestAlgs.push_back(sha1); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED, VINF_SUCCESS, NULL },
        { "two digests, flag 1",      [=](SdParts &P) { P.digestAlgs.push_back(sha1); }, RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES,
          VERR_CR_SPC_NOT_EXACTLY_ONE_DIGEST_ALGO, "SD: SignedData.DigestAlgorithms has more than one algorithm (2)" },
        { "unknown digest, no flag 2", [=](SdParts &P) { P.digestAlgs.insert(P.digestAlgs.begin(), algo("1.2.3.4")); }, 0,
          VINF_SUCCESS, NULL },
        { "unknown digest, flag 2",   [=](SdParts &P) { P.digestAlgs.insert(P.digestAlgs.begin(), algo("1.2.3.4")); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VERR_CR_PKCS7_UNKNOWN_DIGEST_ALGORITHM,
          "SD: SignedData.DigestAlgorithms[0] is not known: 1.2.3.4" },
        { "NULL parameters, flag 2",  [=](SdParts &P) { P.digestAlgs.push_back(algo("1.3.14.3.2.26", g_Null)); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VINF_SUCCESS, NULL },
        { "INTEGER parameters, flag 2", [=](SdParts &P) { P.digestAlgs.push_back(algo("1.3.14.3.2.26", g_Int1)); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VERR_CR_PKCS7_DIGEST_PARAMS_NOT_IMPL,
          "SD: SignedData.DigestAlgorithms[1] has parameters: tag=2" },
        { "no certificates, no flag 4", [](SdParts &P) { P.fCerts = false; },
          RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES | RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VINF_SUCCESS, NULL },
        { "no certificates, flag 4",  [](SdParts &P) { P.fCerts = false; }, RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED,
          VERR_CR_PKCS7_NO_CERTIFICATES, "SD: SignedData.Certifcates is empty, expected at least one certificate" },
        { "empty certificates, flag 4", [](SdParts &P) { P.certs.clear(); }, RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED,
          VERR_CR_PKCS7_NO_CERTIFICATES, "SD: SignedData.Certifcates is empty, expected at least one certificate" },
        { "CRLs, no flag 1",          [](SdParts &P) { P.crls = hexBytes("30 00"); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED, VINF_SUCCESS, NULL },
        { "CRLs, flag 1",             [](SdParts &P) { P.crls = hexBytes("30 00"); }, RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES,
          VERR_CR_PKCS7_EXPECTED_NO_CRLS, "SD: SignedData.Crls is not empty as expected for authenticode." },
        { "no signers",               [](SdParts &P) { P.signers.clear(); }, 0,
          VERR_CR_PKCS7_NO_SIGNER_INFOS, "SD: SignedData.SignerInfos is empty?" },
        { "two signers, no flag 1",   [](SdParts &P) { P.signers.push_back(SiParts()); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS | RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED, VINF_SUCCESS, NULL },
        { "two signers, flag 1",      [](SdParts &P) { P.signers.push_back(SiParts()); }, RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES,
          VERR_CR_PKCS7_EXPECTED_ONE_SIGNER_INFO, "SD: SignedData.SignerInfos should have one entry for authenticode: 2" },
        { "signer version 3",         [](SdParts &P) { P.signers.push_back(SiParts()); P.signers[1].version = hexBytes("02 01 03"); },
          0, VERR_CR_PKCS7_SIGNER_INFO_VERSION, "SD: SignedData.SignerInfos[1] version is 3, expected 1" },
        { "signer version 2^64 + 1",  [](SdParts &P) { P.signers[0].version = hexBytes("02 09 01 00 00 00 00 00 00 00 01"); },
          0, VERR_CR_PKCS7_SIGNER_INFO_VERSION, "SD: SignedData.SignerInfos[0] version is 1, expected 1" },
        { "empty issuer name",        [](SdParts &P) { P.signers[0].issuer = hexBytes("30 00"); }, 0,
          VERR_CR_X509_NAME_EMPTY_SET, NULL },
        { "signer cert not shipped, no flag 4", [](SdParts &P) { P.signers[0].serial = hexBytes("02 01 7f"); },
          RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES | RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VINF_SUCCESS, NULL },
        { "signer cert not shipped, flag 4", [](SdParts &P) { P.signers[0].serial = hexBytes("02 01 7f"); },
          RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED, VERR_CR_PKCS7_SIGNER_CERT_NOT_SHIPPED,
          "SD: SignedData.SignerInfos[0].IssuerAndSerialNumber not found in T0.Certificates" },
        { "signer digest not listed", [=](SdParts &P) { P.signers[0].digestAlg = sha1; }, 0,
          VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST,
          "SD: SignedData.SignerInfos[0].DigestAlgorithm (1.3.14.3.2.26) not found in SignedData.DigestAlgorithms" },
        { "signer digest second in list", [=](SdParts &P) { P.digestAlgs.insert(P.digestAlgs.begin(), sha1); },
          RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS, VINF_SUCCESS, NULL },
        { "no authenticated attributes", [](SdParts &P) { P.signers[0].fAuth = false; }, fAll, VINF_SUCCESS, NULL },
        { "empty authenticated attributes", [](SdParts &P) { P.signers[0].auth.clear(); }, 0,
          VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB, "SD: Missing authenticated content-type attribute." },
        { "no content type",          [=](SdParts &P) { P.signers[0].auth = { md }; }, 0,
          VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB, "SD: Missing authenticated content-type attribute." },
        { "no message digest",        [=](SdParts &P) { P.signers[0].auth = { ct }; }, 0,
          VERR_CR_PKCS7_MISSING_MESSAGE_DIGEST_ATTRIB, "SD: Missing authenticated message-digest attribute." },
        { "two content types",        [=](SdParts &P) { P.signers[0].auth = { ct, md, ct }; }, 0,
          VERR_CR_PKCS7_MISSING_CONTENT_TYPE_ATTRIB, "SD: Multiple authenticated content-type attributes." },
        { "two message digests",      [=](SdParts &P) { P.signers[0].auth = { md, ct, md }; }, 0,
          VERR_CR_PKCS7_MISSING_MESSAGE_DIGEST_ATTRIB, "SD: Multiple authenticated message-digest attributes." },
        { "content type, two values", [=](SdParts &P) {
              // The identifiers are both well formed, so the count of values is the only thing
              // wrong.
              P.signers[0].auth = { attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, { oid(RTCR_PKCS7_DATA_OID), oid("1.2.3") }), md }; }, 0,
          VERR_CR_PKCS7_BAD_CONTENT_TYPE_ATTRIB, "SD: Expected exactly one value for content-type attrib, found: 2" },
        { "content type, no value",   [=](SdParts &P) { P.signers[0].auth = { attr(RTCR_PKCS9_ID_CONTENT_TYPE_OID, {}), md }; }, 0,
          VERR_CR_PKCS7_BAD_CONTENT_TYPE_ATTRIB, "SD: Expected exactly one value for content-type attrib, found: 0" },
        { "message digest, two values", [=](SdParts &P) {
              // The digests are a single byte each. The message names the count, not the length.
              P.signers[0].auth = { ct, attr(RTCR_PKCS9_ID_MESSAGE_DIGEST_OID, { tlv(0x04, str("a")), tlv(0x04, str("b")) }) }; }, 0,
          VERR_CR_PKCS7_BAD_MESSAGE_DIGEST_ATTRIB, "SD: Expected exactly one value for message-digest attrib, found: 2" },
        /* The first failing rule wins. */
        { "version 2 and no signers", [](SdParts &P) { P.version = hexBytes("02 01 02"); P.signers.clear(); }, fAll,
          VERR_CR_PKCS7_SIGNED_DATA_VERSION, "SignedData version is 2, expected 1" },
        { "two digests, no certs",    [=](SdParts &P) { P.digestAlgs.push_back(sha1); P.fCerts = false; }, fAll,
          VERR_CR_SPC_NOT_EXACTLY_ONE_DIGEST_ALGO, "SD: SignedData.DigestAlgorithms has more than one algorithm (2)" },
    };
    for (auto const &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        SdParts P;
        C.pfnMutate(P);
        DecodedSd D(P.der());
        // Broken rules must still decode: the decoder accepts the structure, and the limits on
        // versions, counts and attributes are enforced by the check alone.
        ASSERT_EQ(D.rc, VINF_SUCCESS) << D.Err.msg();
        TestErrInfo Err;
        EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(&D.r, C.fFlags, &Err, "SD"), C.rc) << Err.msg();
        if (C.pszMsg)
        {
            EXPECT_EQ(Err.msg(), C.pszMsg);
        }
        /* The flags stop at the SignedData: through its ContentInfo only the flagless rules apply. */
        DecodedCi Ci(contentInfo(RTCRPKCS7SIGNEDDATA_OID, P.der()));
        ASSERT_EQ(Ci.rc, VINF_SUCCESS);
        // Computed for each row instead of listed, so the expected result is whatever the direct
        // check says without flags. A row that fails only because of a flag must therefore pass
        // through the content info.
        int const rcNoFlags = RTCrPkcs7SignedData_CheckSanity(&D.r, 0, NULL, "SD");
        EXPECT_EQ(RTCrPkcs7ContentInfo_CheckSanity(&Ci.r, C.fFlags, NULL, "CI"), rcNoFlags);
    }

    /* An attribute of the content-type or message-digest type that is not of its kind is an internal error. */
    DecodedSd D(SdParts().der());
    ASSERT_EQ(D.rc, VINF_SUCCESS);
    // The first authenticated attribute of the default signer is its content type.
    PRTCRPKCS7ATTRIBUTE pCt = &D.r.SignerInfos.paItems[0].AuthenticatedAttributes.paItems[0];
    // The Type identifier still says content type while the kind claims generic cores. The check
    // has to notice the contradiction before it reads the values as identifiers.
    pCt->enmType = RTCRPKCS7ATTRIBUTETYPE_CORES;
    TestErrInfo Err;
    EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(&D.r, 0, &Err, "SD"), VERR_INTERNAL_ERROR_3);
    pCt->enmType = RTCRPKCS7ATTRIBUTETYPE_OBJ_IDS;
    /* A serial number without content. */
    PRTASN1INTEGER pSerial = &D.r.SignerInfos.paItems[0].IssuerAndSerialNumber.SerialNumber;
    uint32_t const cbSaved = pSerial->Asn1Core.cb;
    // A zero length stands for a missing serial number. The core stays present otherwise, so the
    // length alone triggers the message.
    pSerial->Asn1Core.cb = 0;
    EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(&D.r, 0, &Err, "SD"), VERR_CR_PKCS7_SIGNER_INFO_NO_ISSUER_SERIAL_NO);
    EXPECT_EQ(Err.msg(), "SD: SignedData.SignerInfos[0].IssuerAndSerialNumber.SerialNumber is missing (zero length)");
    pSerial->Asn1Core.cb = cbSaved;
    // Shows that both changes were undone and that the record passes with all flags again.
    EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(&D.r, fAll, NULL, "SD"), VINF_SUCCESS);

    /* The set of SignedData and of ContentInfos are ordinary sets. */
    std::vector<uint8_t> const two = setOf({ SdParts().der(), SdParts().der() });
    // Filled by the decoder, without a call to an Init function before it.
    RTCRPKCS7SETOFSIGNEDDATA Set;
    ASSERT_EQ(decodeDer(two, &Set, RTCrPkcs7SetOfSignedData_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ(Set.cItems, 2u);
    EXPECT_EQ(RTCrPkcs7SetOfSignedData_CheckSanity(&Set, 0, NULL, "Set"), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Set.SetCore), two);
    RTCrPkcs7SetOfSignedData_Delete(&Set);
}


// Checks the indirect data against the signed data around it: the digest algorithm has to agree in
// the digest info, in the list and at the signer, and the digest length has to fit it.
TEST(Pkcs7Types, IndirectDataAgainstSignedData)
{
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    uint32_t const fBoth = RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH | RTCRSPCINDIRECTDATACONTENT_SANITY_F_PE_IMAGE;
    /* The signatures of the tools pass. */
    for (const char *pszName : { "sha1.sig", "sha256.sig", "sha256-ph.sig", "sha256-ts.sig", "sha256-nest.sig" })
    {
        SCOPED_TRACE(pszName);
        DecodedCi D(AuthenticodeFiles::get().bytes(pszName));
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        PCRTCRPKCS7SIGNEDDATA pSd = D.r.u.pSignedData;
        TestErrInfo Err;
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanityEx(pSd->ContentInfo.u.pIndirectDataContent, pSd, fBoth, &Err),
                  VINF_SUCCESS) << Err.msg();
    }

    /* Hand-made variants around the PE image data of a real signature. */
    DecodedCi Sig(AuthenticodeFiles::get().bytes("sha256.sig"));
    ASSERT_EQ(Sig.rc, VINF_SUCCESS);
    // Real image data is reused because the rule on PE images needs a properly decoded value; the
    // hand-made parts around it vary.
    std::vector<uint8_t> const peData = tlvOf(&Sig.r.u.pSignedData->ContentInfo.u.pIndirectDataContent->Data.SeqCore);
    std::vector<uint8_t> const sha256 = algo("2.16.840.1.101.3.4.2.1");
    std::vector<uint8_t> const sha1   = algo("1.3.14.3.2.26");
    // The signed data together with the three pieces its content is built from. Default members
    // are consistent with SHA-256.
    struct Parts
    {
        SdParts              Sd;
        std::vector<uint8_t> data, digestAlg;
        // The length of a SHA-256 value. A row that switches to SHA-1 sets 20, so that the length
        // does not cause the failure.
        size_t               cbDigest = 32;
    };
    struct Case
    {
        const char                   *pszName;
        std::function<void(Parts &)>  pfnMutate;
        uint32_t                      fFlags;
        int                           rc;
        const char                   *pszMsg;
    };
    // The "two signers" row breaks three rules at once: two signers, two algorithms and a one-byte
    // digest. The signer count is reported, which fixes it as the first rule checked.
    std::vector<Case> const aCases =
    {
        { "baseline",            [](Parts &) {}, fBoth, VINF_SUCCESS, NULL },
        { "two signers",         [=](Parts &P) { P.Sd.signers.push_back(SiParts()); P.Sd.digestAlgs.push_back(sha1); P.cbDigest = 1; },
          fBoth, VERR_CR_SPC_NOT_EXACTLY_ONE_SIGNER_INFOS,
          "SpcIndirectDataContent expects SignedData to have exactly one SignerInfos entries, found: 2" },
        { "no signers",          [](Parts &P) { P.Sd.signers.clear(); }, 0, VERR_CR_SPC_NOT_EXACTLY_ONE_SIGNER_INFOS,
          "SpcIndirectDataContent expects SignedData to have exactly one SignerInfos entries, found: 0" },
        { "two digest algorithms", [=](Parts &P) { P.Sd.digestAlgs.push_back(sha1); }, 0, VERR_CR_SPC_NOT_EXACTLY_ONE_DIGEST_ALGO,
          "SpcIndirectDataContent expects SignedData to have exactly one DigestAlgorithms entries, found: 2" },
        { "signer algorithm differs", [=](Parts &P) { P.digestAlg = sha1; P.cbDigest = 20; }, 0,
          VERR_CR_SPC_SIGNED_IND_DATA_DIGEST_ALGO_MISMATCH,
          "SpcIndirectDataContent DigestInfo and SignerInfos algorithms mismatch: 1.3.14.3.2.26 vs 2.16.840.1.101.3.4.2.1" },
        { "listed algorithm differs", [=](Parts &P) { P.Sd.digestAlgs = { sha1 }; }, 0,
          VERR_CR_SPC_IND_DATA_DIGEST_ALGO_NOT_IN_DIGEST_ALGOS,
          "SpcIndirectDataContent DigestInfo and SignedData.DigestAlgorithms[0] mismatch: 2.16.840.1.101.3.4.2.1 vs 1.3.14.3.2.26" },
        { "unknown algorithm, bit 0", [=](Parts &P) {
              // The unknown algorithm is put in all three places; otherwise a mismatch would be a
              // second reason to fail.
              P.digestAlg = algo("1.2.3.4"); P.Sd.digestAlgs = { P.digestAlg }; P.Sd.signers[0].digestAlg = P.digestAlg; },
          RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH, VERR_CR_SPC_UNKNOWN_DIGEST_ALGO,
          "SpcIndirectDataContent DigestAlgortihm is not known: 1.2.3.4" },
        { "unknown algorithm, bit 1 only", [=](Parts &P) {
              // Without the known-hash flag no length is known for this algorithm, so seven bytes
              // are accepted.
              P.digestAlg = algo("1.2.3.4"); P.Sd.digestAlgs = { P.digestAlg }; P.Sd.signers[0].digestAlg = P.digestAlg; P.cbDigest = 7; },
          RTCRSPCINDIRECTDATACONTENT_SANITY_F_PE_IMAGE, VINF_SUCCESS, NULL },
        { "20-byte digest under SHA-256", [](Parts &P) { P.cbDigest = 20; }, 0, VERR_CR_SPC_IND_DATA_DIGEST_SIZE_MISMATCH,
          "SpcIndirectDataContent Digest size mismatch with algorithm: 20, expected 32 (2.16.840.1.101.3.4.2.1)" },
        { "other data, bit 1",   [=](Parts &P) { P.data = seq({ oid("1.2.3.4"), g_Int1 }); }, RTCRSPCINDIRECTDATACONTENT_SANITY_F_PE_IMAGE,
          VERR_CR_SPC_EXPECTED_PE_IMAGE_DATA,
          "SpcIndirectDataContent.Data.Type is 1.2.3.4, expected 1.3.6.1.4.1.311.2.1.15 (SpcPeImageData) [enmType=2]" },
        { "other data, bit 0",   [=](Parts &P) { P.data = seq({ oid("1.2.3.4"), g_Int1 }); },
          RTCRSPCINDIRECTDATACONTENT_SANITY_F_ONLY_KNOWN_HASH, VINF_SUCCESS, NULL },
    };
    for (auto const &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        Parts P;
        // Set before the mutation so that a row can replace them.
        P.data      = peData;
        P.digestAlg = sha256;
        C.pfnMutate(P);
        // Built after the mutation, since the content is a fixed encoding of data, algorithm and
        // digest; changes made later would not reach it. This also replaces the plain data that
        // SdParts starts with.
        P.Sd.content = contentInfo(RTCRSPCINDIRECTDATACONTENT_OID,
                                   seq({ P.data, seq({ P.digestAlg, tlv(0x04, std::vector<uint8_t>(P.cbDigest, 0x11)) }) }));
        DecodedCi D(P.Sd.contentInfoDer());
        ASSERT_EQ(D.rc, VINF_SUCCESS) << D.Err.msg();
        PCRTCRPKCS7SIGNEDDATA pSd = D.r.u.pSignedData;
        // The check takes this pointer, so the test stops here if the content was not decoded as
        // indirect data.
        ASSERT_NE(pSd->ContentInfo.u.pIndirectDataContent, nullptr);
        TestErrInfo Err;
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanityEx(pSd->ContentInfo.u.pIndirectDataContent, pSd, C.fFlags, &Err), C.rc)
            << Err.msg();
        if (C.pszMsg)
        {
            EXPECT_EQ(Err.msg(), C.pszMsg);
        }
    }

    /* PE image data whose value record is missing. */
    PRTCRSPCINDIRECTDATACONTENT pInd = Sig.r.u.pSignedData->ContentInfo.u.pIndirectDataContent;
    PRTCRSPCPEIMAGEDATA pSaved = pInd->Data.uValue.pPeImage;
    // The type still announces PE image data while the record is gone, so the check must test the
    // pointer before using it.
    pInd->Data.uValue.pPeImage = NULL;
    TestErrInfo Err;
    EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanityEx(pInd, Sig.r.u.pSignedData, fBoth, &Err), VERR_CR_SPC_PEIMAGE_DATA_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "SpcIndirectDataContent.Data.uValue/PEImage is missing");
    // Put back so that the record is still owned by Sig when that goes out of scope.
    pInd->Data.uValue.pPeImage = pSaved;
}

// With the check's time growing as signers plus algorithms instead of their product, each row
// stays within the limit. The rows also make sure that a faster look-up still compares whole
// algorithm identifiers, parameters included.
TEST(Pkcs7Types, SignerDigestAlgorithmsCostInProportion)
{
    /* 10,000 small signers and 20,009 digest algorithms (1 MB): each signer's algorithm
       was searched through the whole list (200 million comparisons, seconds).  Algorithms that differ
       only in their parameters are told apart; an algorithm not listed is still found out. */
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    uint32_t const cSigners = 10000;
    std::vector<uint8_t> const sha256 = algo("2.16.840.1.101.3.4.2.1");
    struct Row
    {
        const char           *pszWhat;
        std::vector<uint8_t>  LastSignerAlgo;
        int                   rc;
    };
    // Only the last signer's algorithm varies. Integer 5 is among the listed parameters 1 to 8 and
    // is found; 99 (hex 63) is not. An explicit NULL is not the same as the absent parameters of
    // the listed entry.
    Row const aRows[] =
    {
        { "listed last",                 sha256,                                                   VINF_SUCCESS },
        { "same identifier, integer 5",  algo("2.16.840.1.101.3.4.2.1", hexBytes("02 01 05")),     VINF_SUCCESS },
        { "same identifier, integer 99", algo("2.16.840.1.101.3.4.2.1", hexBytes("02 01 63")),     VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST },
        { "same identifier, NULL",       algo("2.16.840.1.101.3.4.2.1", g_Null),                   VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST },
        { "not listed",                  algo("1.2.3.4.99999"),                                    VERR_CR_PKCS7_DIGEST_ALGO_NOT_FOUND_IN_LIST },
    };
    for (Row const &R : aRows)
    {
        SCOPED_TRACE(R.pszWhat);
        SdParts P;
        P.digestAlgs.clear();
        // 20,000 distinct identifiers that no signer uses fill the front of the list; with the
        // eight below and the final one that makes 20,009.
        for (uint32_t i = 0; i < 2 * cSigners; i++)
            P.digestAlgs.push_back(algo(("1.2.3.4." + std::to_string(i)).c_str()));
        // Eight entries with one identifier and different INTEGER parameters, so a look-up by
        // identifier alone would find the wrong entry.
        for (uint8_t b = 1; b <= 8; b++)
            P.digestAlgs.push_back(algo("2.16.840.1.101.3.4.2.1", tlv(0x02, { b })));
        // Placed at the very end, where a search from the front takes longest for the 9,999 or
        // more signers that use it.
        P.digestAlgs.push_back(sha256);
        SiParts Small;
        // A name with a single short attribute. It cannot be left empty, because an empty issuer
        // name is rejected by a rule of its own.
        Small.issuer = hexBytes("30 0c 31 0a 30 08 06 03 55 04 03 0c 01 78");
        // Leaving out the attributes keeps each signer small and avoids their rules, so the time
        // goes into the algorithm look-up.
        Small.fAuth  = false;
        P.signers.assign(cSigners, Small);
        // The odd one is last, so an expected failure is reached only after the 9,999 signers
        // before it have passed.
        P.signers.back().digestAlg = R.LastSignerAlgo;
        DecodedDer<RTCRPKCS7SIGNEDDATA, RTCrPkcs7SignedData_DecodeAsn1, RTCrPkcs7SignedData_Delete> D(P.der());
        ASSERT_EQ(D.rc, VINF_SUCCESS) << D.Err.msg();
        TestErrInfo Err;
        // Started after building and decoding, so only the check itself is timed.
        auto const tsStart = std::chrono::steady_clock::now();
        EXPECT_EQ(RTCrPkcs7SignedData_CheckSanity(&D.r, 0, &Err, "SD"), R.rc) << Err.msg();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - tsStart).count(), g_cCostSecondsAllowed);
        if (R.rc != VINF_SUCCESS)
        {
            // The index in the message shows that the last signer failed and none before it.
            EXPECT_EQ(Err.msg().rfind("SD: SignedData.SignerInfos[9999].DigestAlgorithm (", 0), 0u) << Err.msg();
        }
    }
}

} /* namespace */
