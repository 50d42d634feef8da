/*
 * The Authenticode records: signatures of a tiny PE image made by
 * osslsigncode (SHA-1 and SHA-256, with and without page hashes, time-stamped
 * and nested) decode, check, clone, compare and re-encode, and their digests
 * agree with OpenSSL's reading of the same signature; hand-made variants
 * cover the value kinds, the page-hash look-up, the choice numbers 2..4, the
 * setters and the size rules.
 */
#include <nelk/crypto/spc.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "asn1/asn1-test-util.h"
#include "crypto/crypto-material.h"
#include "crypto/authenticode-material.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

/** OpenSSL's reading of a signature: the DER of its inner content and the signer's digest identifier. */
struct OsslView
{
    // Holds the complete DER of the inner SEQUENCE, tag and length bytes included, so that it can
    // be fed to the decoder as it is and compared byte for byte with what the copy encodes to.
    std::vector<uint8_t> content;
    // Taken from the signer info and not from the inner content, which makes it an independent
    // value to compare the decoded DigestInfo with.
    std::string          strDigestOid;
    std::string          strContentOid;
};

// Gives the dotted-number form of an identifier, for example "1.3.14.3.2.26". The tests compare it
// with dotted strings, so OpenSSL's short and long names must not appear here.
std::string objText(const ASN1_OBJECT *pObj)
{
    char sz[128];
    // The last argument 1 asks for numbers even where OpenSSL knows a name. The output is cut to
    // fit the buffer and stays zero-terminated.
    OBJ_obj2txt(sz, sizeof(sz), pObj, 1);
    return sz;
}

// Fills the view from a bare DER PKCS#7 signature. It returns true only for signed data with
// exactly one signer and a non-empty SEQUENCE as content; after false, some fields may already be
// set, so callers must assert the result first.
bool osslView(const std::vector<uint8_t> &sig, OsslView *pView)
{
    // d2i_PKCS7 moves the pointer it is given past the parsed bytes, hence the separate variable.
    const unsigned char *pb = sig.data();
    PKCS7 *p7 = d2i_PKCS7(NULL, &pb, (long)sig.size());
    if (!p7)
        return false;
    bool fOk = false;
    if (PKCS7_type_is_signed(p7))
    {
        PKCS7 *pInner = p7->d.sign->contents;
        pView->strContentOid = objText(pInner->type);
        // The content type is not one of OpenSSL's built-in PKCS#7 types, so its value arrives as
        // a generic ASN1_TYPE. The union member may be read as a sequence only after this type
        // check.
        if (pInner->d.other && pInner->d.other->type == V_ASN1_SEQUENCE)
        {
            // For a SEQUENCE the generic value keeps the whole encoding including its header,
            // unlike a string type, where only the content bytes are kept.
            ASN1_STRING *pSeq = pInner->d.other->value.sequence;
            pView->content.assign(pSeq->data, pSeq->data + pSeq->length);
        }
        // The returned stack belongs to p7, as does the algorithm read from it. Neither is freed
        // here, and both must be read before PKCS7_free.
        STACK_OF(PKCS7_SIGNER_INFO) *pSigners = PKCS7_get_signer_info(p7);
        if (pSigners && sk_PKCS7_SIGNER_INFO_num(pSigners) == 1)
        {
            X509_ALGOR *pAlg = sk_PKCS7_SIGNER_INFO_value(pSigners, 0)->digest_alg;
            pView->strDigestOid = objText(pAlg->algorithm);
            fOk = !pView->content.empty();
        }
    }
    PKCS7_free(p7);
    return fOk;
}

/* Object identifiers as DER. */
const std::vector<uint8_t> g_OidPeImage = hexBytes("06 0a 2b 06 01 04 01 82 37 02 01 0f");  /* 1.3.6.1.4.1.311.2.1.15 */
// Each of these constants carries its own tag and length bytes, so cat() can place it in a
// structure without another tlv() around it.
const std::vector<uint8_t> g_OidHashV1  = hexBytes("06 0a 2b 06 01 04 01 82 37 02 03 01");  /* 1.3.6.1.4.1.311.2.3.1 */
const std::vector<uint8_t> g_OidHashV2  = hexBytes("06 0a 2b 06 01 04 01 82 37 02 03 02");  /* 1.3.6.1.4.1.311.2.3.2 */
const std::vector<uint8_t> g_OidOther   = hexBytes("06 03 2a 03 04");                       /* 1.2.3.4 */
const std::vector<uint8_t> g_OidSha256  = hexBytes("06 09 60 86 48 01 65 03 04 02 01");
/* The page-hash class identifier in the runtime's binary UUID layout. */
const std::vector<uint8_t> g_PageHashUuid = hexBytes("a6 b5 86 d5 b4 a1 24 66 ae 05 a2 17 da 8e 60 d6");

/** A serialized object with the given class identifier and attributes (each SEQUENCE { oid, SET { OCTET STRING } }). */
std::vector<uint8_t> serializedObject(const std::vector<uint8_t> &uuid, std::initializer_list<std::vector<uint8_t>> attrOids,
                                      uint8_t bTag = 0xa1)
{
    // Builds the attributes one after the other. The value of the n-th attribute is eight bytes of
    // the number n, counted from 1, so a test can tell which attribute a decoded value came from.
    std::vector<uint8_t> attrs;
    uint8_t b = 1;
    for (auto const &oid : attrOids)
        attrs = cat({ attrs, tlv(0x30, cat({ oid, tlv(0x31, tlv(0x04, std::vector<uint8_t>(8, b++))) })) });
    // The attribute SET is wrapped in an OCTET STRING, so an outer decoder sees plain bytes and
    // must parse them a second time. The default tag 0xa1 is the [1] form used inside a link; a
    // caller that decodes the object by itself passes 0x30.
    return tlv(bTag, cat({ tlv(0x04, uuid), tlv(0x04, tlv(0x31, attrs)) }));
}

/** An indirect-data content around the given data value. */
std::vector<uint8_t> indirectData(const std::vector<uint8_t> &dataOid, const std::vector<uint8_t> &value, size_t cbDigest = 32)
{
    // The algorithm is SHA-256 with NULL parameters, and the default digest length of 32 bytes
    // agrees with it. The digest bytes are filler: nothing is hashed.
    std::vector<uint8_t> digestInfo = tlv(0x30, cat({ tlv(0x30, cat({ g_OidSha256, hexBytes("05 00") })),
                                                      tlv(0x04, std::vector<uint8_t>(cbDigest, 0x5a)) }));
    return tlv(0x30, cat({ tlv(0x30, cat({ dataOid, value })), digestInfo }));
}

/** PE image data: flags and a [0] link. */
std::vector<uint8_t> peImage(const std::vector<uint8_t> &link, const char *pszFlags = "03 01 00")
{
    // The flags are a ready-made BIT STRING whose third byte gives the number of unused bits. "03
    // 02 05 a0" has one data byte with 5 unused bits, which leaves 3 bits; "03 01 00" has no data
    // byte and so 0 bits.
    return tlv(0x30, cat({ hexBytes(pszFlags), tlv(0xa0, link) }));
}

using Decoded = DecodedDer<RTCRSPCINDIRECTDATACONTENT, RTCrSpcIndirectDataContent_DecodeAsn1, RTCrSpcIndirectDataContent_Delete>;

// Counts visited nodes in the unsigned that pvUser points to. The caller must set that counter to
// zero beforehand.
int countEnum(PRTASN1CORE, const char *, uint32_t, void *pvUser)
{
    (*(unsigned *)pvUser)++;
    // A success status lets the walk go on, so the final count covers every node the enumerator
    // offers.
    return VINF_SUCCESS;
}


// Reads each signature twice, once with OpenSSL and once with the decoder under test, and then
// puts the decoded record through check, look-up, enumeration, clone, comparison, encoding and
// deletion.
TEST(SpcTypes, OsslsigncodeSignatures)
{
    // Without the generated signature files each case below would fail for a reason unrelated to
    // the decoder, so the test stops here.
    ASSERT_TRUE(AuthenticodeFiles::get().ok());
    // iPageHashKind is 0 for a signature without page hashes and otherwise the attribute type
    // expected in it. The code below tests for version 1 by the number 3, so that enum value and
    // this comparison must stay in step.
    static const struct { const char *pszName; const char *pszDigestOid; uint32_t cbDigest; int iPageHashKind; } s_aCases[] =
    {
        { "sha1.sig",        "1.3.14.3.2.26",          20, 0 },
        { "sha256.sig",      "2.16.840.1.101.3.4.2.1", 32, 0 },
        { "sha1-ph.sig",     "1.3.14.3.2.26",          20, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1 },
        { "sha256-ph.sig",   "2.16.840.1.101.3.4.2.1", 32, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2 },
        { "sha256-ts.sig",   "2.16.840.1.101.3.4.2.1", 32, 0 },
        { "sha256-nest.sig", "1.3.14.3.2.26",          20, 0 },   /* the outer signature is the first (SHA-1) one */
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszName);
        OsslView View;
        ASSERT_TRUE(osslView(AuthenticodeFiles::get().bytes(Case.pszName), &View));
        EXPECT_EQ(View.strContentOid, RTCRSPCINDIRECTDATACONTENT_OID);
        // For the nested file this proves which signature was read: the outer one uses SHA-1, so
        // its view gives "1.3.14.3.2.26" although the file name speaks of SHA-256.
        EXPECT_EQ(View.strDigestOid, Case.pszDigestOid);

        Decoded D(View.content);
        // Asserted and not just expected, because the following lines read members of the record,
        // and a failed decode leaves nothing to read.
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        TestErrInfo Err;
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanity(&D.r, 0, &Err, "Ind"), VINF_SUCCESS) << Err.msg();
        EXPECT_EQ(D.r.Data.enmType, RTCRSPCAAOVTYPE_PE_IMAGE_DATA);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&D.r.Data.Type, RTCRSPCPEIMAGEDATA_OID), 0);
        EXPECT_EQ(RTAsn1ObjId_CompareWithString(&D.r.DigestInfo.DigestAlgorithm.Algorithm, View.strDigestOid.c_str()), 0);
        // The length is checked from two sides: the digest bytes actually present, and the size
        // looked up from the algorithm identifier. Both must be 20 for SHA-1 and 32 for SHA-256.
        EXPECT_EQ(D.r.DigestInfo.Digest.Asn1Core.cb, Case.cbDigest);
        EXPECT_EQ(RTCrX509AlgorithmIdentifier_QueryDigestSize(&D.r.DigestInfo.DigestAlgorithm), Case.cbDigest);

        ASSERT_NE(D.r.Data.uValue.pPeImage, nullptr);
        PCRTCRSPCLINK pLink = &D.r.Data.uValue.pPeImage->T0.File;
        // Both versions are looked up for every case, so that the kind that should not be there is
        // checked as well as the one that should.
        PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pAttr1 =
            RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1);
        PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pAttr2 =
            RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2);
        if (Case.iPageHashKind)
        {
            // The choice number says which member of the union is valid, so it is asserted before
            // pMoniker is followed.
            ASSERT_EQ(pLink->enmChoice, RTCRSPCLINKCHOICE_MONIKER);
            EXPECT_EQ(pLink->u.pMoniker->enmType, RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES);
            PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pHit = Case.iPageHashKind == 3 ? pAttr1 : pAttr2;
            ASSERT_NE(pHit, nullptr);
            // The other version must give null: a signature made with SHA-1 page hashes has no
            // version 2 attribute, and the reverse.
            EXPECT_EQ(Case.iPageHashKind == 3 ? pAttr2 : pAttr1, nullptr);
            PCRTCRSPCSERIALIZEDPAGEHASHES pHashes = pHit->u.pPageHashes;
            // pData is no separate buffer but a typed view of the bytes held by RawData, so it is
            // valid only as long as they are.
            EXPECT_EQ(pHashes->pData, pHashes->RawData.Asn1Core.uData.pu8);
            /* Each entry is a 4-byte offset and a digest; the table ends with an entry for the image end. */
            EXPECT_EQ(pHashes->RawData.Asn1Core.cb % (4 + Case.cbDigest), 0u);
            // At least two entries are needed, one for a page and one for the end. That is 48
            // bytes with SHA-1 (2 * (4 + 20)) and 72 with SHA-256 (2 * (4 + 32)).
            EXPECT_GE(pHashes->RawData.Asn1Core.cb, 2 * (4 + Case.cbDigest));
        }
        else
        {
            /* osslsigncode links to the obsolete file name as a [2] SpcString: choice 4 holding choice 2. */
            ASSERT_EQ(pLink->enmChoice, RTCRSPCLINKCHOICE_FILE);
            // A second choice nested in the first, so this one too has to be asserted before its
            // union is read.
            ASSERT_EQ(pLink->u.pT2->File.enmChoice, RTCRSPCSTRINGCHOICE_UCS2);
            const char *psz = NULL;
            // The string is stored as 16-bit characters. The query supplies it as UTF-8, which
            // allows a comparison with a plain literal.
            ASSERT_EQ(RTAsn1String_QueryUtf8(pLink->u.pT2->File.u.pUcs2, &psz, NULL), VINF_SUCCESS);
            EXPECT_STREQ(psz, "<<<Obsolete>>>");
            EXPECT_EQ(pAttr1, nullptr);
            EXPECT_EQ(pAttr2, nullptr);
        }

        /* Enumeration walks the whole tree; the copy compares equal, re-encodes to the same bytes and
           finds its own page hashes. */
        unsigned cNodes = 0;
        EXPECT_EQ(RTAsn1VtDeepEnum(&D.r.SeqCore, true, 0, countEnum, &cNodes), VINF_SUCCESS);
        // Only a lower bound, since the number of nodes differs between signatures with and
        // without page hashes. The exact number is compared further down, between the original and
        // its copy.
        EXPECT_GE(cNodes, 8u);

        RTCRSPCINDIRECTDATACONTENT Copy;
        // Copy is not initialised beforehand; the clone fills the whole record. D stays alive
        // meanwhile, so the two can be compared and their pointers told apart.
        ASSERT_EQ(RTCrSpcIndirectDataContent_Clone(&Copy, &D.r, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTCrSpcIndirectDataContent_Compare(&Copy, &D.r), 0);
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanity(&Copy, 0, NULL, "Copy"), VINF_SUCCESS);
        unsigned cCopyNodes = 0;
        EXPECT_EQ(RTAsn1VtDeepEnum(&Copy.SeqCore, true, 0, countEnum, &cCopyNodes), VINF_SUCCESS);
        EXPECT_EQ(cCopyNodes, cNodes);
        // Re-encoding must give exactly the bytes OpenSSL extracted. This catches members that a
        // clone drops but the comparison function does not look at.
        EXPECT_EQ(encodeDer(&Copy.SeqCore), View.content);
        if (Case.iPageHashKind)
        {
            PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pCopyHit = RTCrSpcIndirectDataContent_GetPeImageObjAttrib(
                &Copy, (RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE)Case.iPageHashKind);
            ASSERT_NE(pCopyHit, nullptr);
            // A different address shows that the copy has attributes of its own and does not share
            // those of the original.
            EXPECT_NE(pCopyHit, Case.iPageHashKind == 3 ? pAttr1 : pAttr2);
            // A clone that merely copied the pData pointer would still point into the original's
            // bytes. It has to be set anew to the copy's own RawData.
            EXPECT_EQ(pCopyHit->u.pPageHashes->pData, pCopyHit->u.pPageHashes->RawData.Asn1Core.uData.pu8);
            EXPECT_EQ(pCopyHit->u.pPageHashes->RawData.Asn1Core.cb,
                      (Case.iPageHashKind == 3 ? pAttr1 : pAttr2)->u.pPageHashes->RawData.Asn1Core.cb);
        }
        RTCrSpcIndirectDataContent_Delete(&Copy);
        // Delete leaves the whole record zeroed, not just its pointers released.
        EXPECT_TRUE(isAllZero(Copy));
    }
}


// Each block decodes one hand-made content and lets its record go at the closing brace, so the
// blocks are independent of each other.
TEST(SpcTypes, ValueKindsAndPageHashLookup)
{
    /* Data of another type: kind 2, raw; no page-hash look-up. */
    {
        Decoded D(indirectData(g_OidOther, hexBytes("02 01 07")));
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        EXPECT_EQ(D.r.Data.enmType, RTCRSPCAAOVTYPE_UNKNOWN);
        // Tag 2 is an ASN.1 INTEGER, the value passed in above. It is kept as a generic element
        // because the data type is not recognised.
        EXPECT_EQ(D.r.Data.uValue.pCore->uTag, 2u);
        // The look-up must test the data type first: here the union holds a generic element, and
        // following it as a PE image would read the wrong structure.
        EXPECT_EQ(RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1), nullptr);
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanity(&D.r, 0, NULL, "Ind"), VINF_SUCCESS);
    }
    /* A data value that ends after its type fails in the raw element's decoder. */
    {
        std::vector<uint8_t> digestInfo = tlv(0x30, cat({ tlv(0x30, g_OidSha256), tlv(0x04, std::vector<uint8_t>(32, 1)) }));
        // The first inner SEQUENCE holds the type identifier and nothing after it, while the
        // digest part is well-formed. The decode can therefore fail only on the absent value.
        Decoded D(tlv(0x30, cat({ tlv(0x30, g_OidOther), digestInfo })));
        EXPECT_LT(D.rc, 0);
        // A failed decode must clean up what it had already read, so the caller has nothing to
        // delete.
        EXPECT_TRUE(isAllZero(D.r));
    }
    /* Another class identifier leaves the data uninterpreted. */
    {
        std::vector<uint8_t> uuid = g_PageHashUuid;
        // One flipped bit is enough to make the class identifier unknown, while its length stays
        // at the required 16 bytes.
        uuid[0] ^= 1;
        Decoded D(indirectData(g_OidPeImage, peImage(serializedObject(uuid, { g_OidHashV1 }))));
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        PCRTCRSPCSERIALIZEDOBJECT pObj = D.r.Data.uValue.pPeImage->T0.File.u.pMoniker;
        EXPECT_EQ(pObj->enmType, RTCRSPCSERIALIZEDOBJECTTYPE_INVALID);
        EXPECT_EQ(pObj->u.pData, nullptr);
        // The octets were not parsed at all, although they hold a valid version 1 attribute. An
        // unknown class is thus no decode error, and the look-up below merely finds nothing.
        EXPECT_EQ(pObj->SerializedData.pEncapsulated, nullptr);
        EXPECT_EQ(RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1), nullptr);
    }
    /* Unknown, version 1 and version 2 attributes: the look-up returns the wanted kind, never the unknown one. */
    {
        Decoded D(indirectData(g_OidPeImage, peImage(serializedObject(g_PageHashUuid, { g_OidOther, g_OidHashV1, g_OidHashV2 }))));
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        PCRTCRSPCSERIALIZEDOBJECTATTRIBUTES pAttrs = D.r.Data.uValue.pPeImage->T0.File.u.pMoniker->u.pData;
        ASSERT_NE(pAttrs, nullptr);
        // Asserted because items 0 to 2 are indexed below. The decoder keeps the items in the
        // order in which they were encoded.
        ASSERT_EQ(pAttrs->cItems, 3u);
        EXPECT_EQ(pAttrs->paItems[0].enmType, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_UNKNOWN);
        EXPECT_EQ(RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2),
                  &pAttrs->paItems[2]);
        EXPECT_EQ(RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1),
                  &pAttrs->paItems[1]);
        // The kind is matched as a plain value: a caller who asks for UNKNOWN gets the unknown
        // attribute, here item 0.
        EXPECT_EQ(RTCrSpcIndirectDataContent_GetPeImageObjAttrib(&D.r, RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_UNKNOWN),
                  &pAttrs->paItems[0]);
        // Item 2 was built third, so its eight value bytes are all 3. This ties the returned
        // attribute to its own data and not just to its position.
        EXPECT_EQ(pAttrs->paItems[2].u.pPageHashes->pData[0], 3);
        EXPECT_EQ(RTCrSpcIndirectDataContent_CheckSanity(&D.r, 0, NULL, "Ind"), VINF_SUCCESS);

        /* Attributes compare by type, then kind. */
        EXPECT_LT(RTCrSpcSerializedObjectAttribute_Compare(&pAttrs->paItems[1], &pAttrs->paItems[2]), 0);
        EXPECT_EQ(RTCrSpcSerializedObjectAttribute_Compare(&pAttrs->paItems[1], &pAttrs->paItems[1]), 0);
    }
    /* A bad attribute set inside the serialized data fails the decode. */
    {
        // The SET holds a SEQUENCE with the single byte 06, a tag without a length. The enclosing
        // OCTET STRING is well-formed, so the error shows up only in the second parse and must be
        // passed up from there.
        std::vector<uint8_t> obj = tlv(0xa1, cat({ tlv(0x04, g_PageHashUuid), tlv(0x04, hexBytes("31 03 30 01 06")) }));
        Decoded D(indirectData(g_OidPeImage, peImage(obj)));
        EXPECT_LT(D.rc, 0);
        EXPECT_TRUE(isAllZero(D.r));
    }
}


// Sizes are a matter for CheckSanity and not for the decoder: every row decodes, and the rows with
// a message then fail the check.
TEST(SpcTypes, SizeRulesAndKindChecks)
{
    // A null pszMsg marks a row that must pass. In the third row one data byte with 4 unused bits
    // gives 4 flag bits, one above the limit of 3; the last two rows put the identifier just below
    // and just above 16 bytes.
    static const struct { const char *pszFlags; size_t cbUuid; size_t cbDigest; const char *pszMsg; } s_aCases[] =
    {
        { "03 01 00", 16, 32, NULL },
        { "03 02 05 a0", 16, 32, NULL },             /* 3 bits */
        { "03 02 04 00", 16, 32, "RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE::uValue.pPeImage"
                                 "::Flags: Bit size is out of range: 0x4 not in {0x0..0x3}" },
        { "03 01 00", 15, 32, "::Uuid: Content size is out of range: 0xf not in {0x10..0x10}" },
        { "03 01 00", 17, 32, "::Uuid: Content size is out of range: 0x11 not in {0x10..0x10}" },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszFlags);
        // Filled with 0x11, so it never equals the page-hash class. The attributes stay unparsed,
        // and the outcome depends on the sizes alone.
        std::vector<uint8_t> uuid(Case.cbUuid, 0x11);
        Decoded D(indirectData(g_OidPeImage, peImage(serializedObject(uuid, { g_OidHashV1 }), Case.pszFlags), Case.cbDigest));
        ASSERT_EQ(D.rc, VINF_SUCCESS);
        TestErrInfo Err;
        int rc = RTCrSpcIndirectDataContent_CheckSanity(&D.r, 0, &Err, "Ind");
        if (!Case.pszMsg)
            EXPECT_EQ(rc, VINF_SUCCESS) << Err.msg();
        else
        {
            EXPECT_EQ(rc, VERR_GENERAL_FAILURE);
            // Searched for as a part of the message, because the full text begins with the path of
            // the outer members.
            EXPECT_NE(Err.msg().find(Case.pszMsg), std::string::npos) << Err.msg();
        }
    }

    /* The kinds outside the decoded ones. */
    RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE Aaov;
    ASSERT_EQ(RTCrSpcAttributeTypeAndOptionalValue_Init(&Aaov, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Aaov.enmType, RTCRSPCAAOVTYPE_NOT_PRESENT);
    // A valid type identifier is set first, so that the kind is the only thing left for the check
    // to object to.
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&Aaov.Type, "1.2.3", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    TestErrInfo Err1;
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_CheckSanity(&Aaov, 0, &Err1, "Aaov"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err1.msg(), "Aaov: Invalid enmType value: RTCRSPCAAOVTYPE_NOT_PRESENT");
    RTCRSPCATTRIBUTETYPEANDOPTIONALVALUE Copy;
    // NOT_PRESENT is refused by the check but not by the clone: a record without a value can still
    // be copied and compares equal.
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_Clone(&Copy, &Aaov, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_Compare(&Copy, &Aaov), 0);
    RTCrSpcAttributeTypeAndOptionalValue_Delete(&Copy);
    // A number outside the enum. The message then shows the number itself, where the case above
    // showed the name of the constant.
    Aaov.enmType = (RTCRSPCAAOVTYPE)9;
    TestErrInfo Err2;
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_CheckSanity(&Aaov, 0, &Err2, "Aaov"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err2.msg(), "Aaov: Invalid enmType value: 9");
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_Clone(&Copy, &Aaov, &g_RTAsn1DefaultAllocator), VERR_INTERNAL_ERROR_3);
    // The failed clone must leave nothing behind, not even the type identifier, which was valid
    // and could be copied.
    EXPECT_TRUE(isAllZero(Copy));
    unsigned cNodes = 0;
    EXPECT_EQ(RTCrSpcAttributeTypeAndOptionalValue_Enum(&Aaov, countEnum, 0, &cNodes), VERR_INTERNAL_ERROR_3);
    // Delete has to cope with the unknown kind too, as the type identifier still needs to be
    // released.
    RTCrSpcAttributeTypeAndOptionalValue_Delete(&Aaov);
    EXPECT_TRUE(isAllZero(Aaov));

    RTCRSPCSERIALIZEDOBJECTATTRIBUTE Soa;
    ASSERT_EQ(RTCrSpcSerializedObjectAttribute_Init(&Soa, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&Soa.Type, "1.2.3", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    TestErrInfo Err3;
    EXPECT_EQ(RTCrSpcSerializedObjectAttribute_CheckSanity(&Soa, 0, &Err3, "Soa"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err3.msg(), "Soa: Invalid enmType value: RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_NOT_PRESENT");
    RTCrSpcSerializedObjectAttribute_Delete(&Soa);
}


// The choice numbers start at 2 while the context tags start at 0, so choice n is encoded with tag
// n - 2: choice 2 as [0], 3 as [1] and 4 as [2].
TEST(SpcTypes, ChoiceNumbersAndSetters)
{
    /* Source strings. */
    RTASN1STRING Ucs2, Ascii;
    ASSERT_EQ(RTAsn1BmpString_Init(&Ucs2, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    std::vector<uint8_t> const ia5 = hexBytes("16 05 68 65 6c 6c 6f");
    ASSERT_EQ(decodeDer(ia5, &Ascii, RTAsn1Ia5String_DecodeAsn1), VINF_SUCCESS);
    std::vector<uint8_t> const bmp = hexBytes("1e 04 00 68 00 69");
    // The initialised string is released before the decoder writes a new value into the same
    // variable.
    RTAsn1BmpString_Delete(&Ucs2);
    ASSERT_EQ(decodeDer(bmp, &Ucs2, RTAsn1BmpString_DecodeAsn1), VINF_SUCCESS);

    /* SpcString: choices 2 and 3. */
    RTCRSPCSTRING Str;
    ASSERT_EQ(RTCrSpcString_Init(&Str, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(isAllZero(Str));
    ASSERT_EQ(RTCrSpcString_SetUcs2(&Str, &Ucs2, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Str.enmChoice, RTCRSPCSTRINGCHOICE_UCS2);
    // The context tag 80 takes the place of the string's own tag 1e, while length and content stay
    // the same. Encoding starts at Dummy and emits just the chosen member.
    EXPECT_EQ(encodeDer(&Str.Dummy), hexBytes("80 04 00 68 00 69"));
    // Set on a string that already has a value: the new choice takes over, and the encoding below
    // shows nothing of the former one.
    ASSERT_EQ(RTCrSpcString_SetAscii(&Str, &Ascii, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ((int)Str.enmChoice, 3);
    EXPECT_EQ(encodeDer(&Str.Dummy), hexBytes("81 05 68 65 6c 6c 6f"));
    EXPECT_EQ(RTCrSpcString_CheckSanity(&Str, 0, NULL, "Str"), VINF_SUCCESS);

    /* SpcLink: choices 2, 3 and 4; each result encodes, decodes back, enumerates, clones and deletes. */
    RTCRSPCSERIALIZEDOBJECT Obj;
    // Built with the plain SEQUENCE tag 0x30, because here the object is decoded by itself and not
    // as a member of a link.
    std::vector<uint8_t> const objBytes = serializedObject(g_PageHashUuid, { g_OidHashV2 }, 0x30);
    ASSERT_EQ(decodeDer(objBytes, &Obj, RTCrSpcSerializedObject_DecodeAsn1), VINF_SUCCESS);
    ASSERT_EQ(Obj.enmType, RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES);

    // Drops the tag and the one-byte length. This works because the content is 48 bytes (18 for
    // the identifier, 30 for the attributes); from 128 bytes on the length field would be longer.
    std::vector<uint8_t> const objContent(objBytes.begin() + 2, objBytes.end());
    static const char * const s_apszNames[] = { "Url", "Moniker", "File" };
    for (int iChoice = 2; iChoice <= 4; iChoice++)
    {
        SCOPED_TRACE(s_apszNames[iChoice - 2]);
        RTCRSPCLINK Link;
        ASSERT_EQ(RTCrSpcLink_Init(&Link, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        std::vector<uint8_t> expected;
        if (iChoice == 2)
        {
            // Ascii is used again in later blocks and deleted at the end of the test, so the
            // setter must leave its source intact.
            ASSERT_EQ(RTCrSpcLink_SetUrl(&Link, &Ascii, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
            expected = hexBytes("80 05 68 65 6c 6c 6f");
        }
        else if (iChoice == 3)
        {
            ASSERT_EQ(RTCrSpcLink_SetMoniker(&Link, &Obj, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
            // Implicit tagging: a1 replaces the SEQUENCE tag, and the content follows without an
            // inner header.
            expected = tlv(0xa1, objContent);
        }
        else
        {
            ASSERT_EQ(RTCrSpcLink_SetFile(&Link, &Str, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
            // Explicit tagging: the string is itself a choice, so its own tag 81 must be kept
            // inside a2. Str still holds the ASCII value set above.
            expected = tlv(0xa2, hexBytes("81 05 68 65 6c 6c 6f"));
        }
        EXPECT_EQ((int)Link.enmChoice, iChoice);
        EXPECT_EQ(RTCrSpcLink_CheckSanity(&Link, 0, NULL, "Link"), VINF_SUCCESS);
        std::vector<uint8_t> const enc = encodeDer(&Link.Dummy);
        EXPECT_EQ(enc, expected);

        RTCRSPCLINK Back;
        ASSERT_EQ(decodeDer(enc, &Back, RTCrSpcLink_DecodeAsn1), VINF_SUCCESS);
        EXPECT_EQ((int)Back.enmChoice, iChoice);
        EXPECT_EQ(RTCrSpcLink_Compare(&Back, &Link), 0);
        unsigned cNodes = 0;
        EXPECT_EQ(RTCrSpcLink_Enum(&Back, countEnum, 0, &cNodes), VINF_SUCCESS);
        // This enumerator reports only the chosen member and does not descend into it, so the
        // count is 1 even for a moniker with attributes inside.
        EXPECT_EQ(cNodes, 1u);
        RTCRSPCLINK Copy;
        ASSERT_EQ(RTCrSpcLink_Clone(&Copy, &Back, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ((int)Copy.enmChoice, iChoice);
        EXPECT_EQ(RTCrSpcLink_Compare(&Copy, &Back), 0);
        EXPECT_EQ(encodeDer(&Copy.Dummy), expected);
        if (iChoice == 3)
        {
            /* The copied moniker keeps its page-hash attributes reachable. */
            EXPECT_EQ(Copy.u.pMoniker->enmType, RTCRSPCSERIALIZEDOBJECTTYPE_ATTRIBUTES);
            ASSERT_NE(Copy.u.pMoniker->u.pData, nullptr);
            // The decoded attributes are copied along with the object; a shared pointer would be
            // released twice by the two deletes below.
            EXPECT_NE(Copy.u.pMoniker->u.pData, Back.u.pMoniker->u.pData);
            EXPECT_EQ(Copy.u.pMoniker->u.pData->cItems, 1u);
        }
        RTCrSpcLink_Delete(&Copy);
        RTCrSpcLink_Delete(&Back);
        EXPECT_TRUE(isAllZero(Back));
        RTCrSpcLink_Delete(&Link);
    }

    /* Numbers outside 2..4 (1 included) fail Enum, Clone and the check. */
    for (int iBad : { 1, 5 })
    {
        RTCRSPCLINK Link;
        ASSERT_EQ(RTCrSpcLink_SetUrl(&Link, &Ascii, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        // The true choice is kept so that it can be put back before Delete, which then sees a
        // choice that fits the stored value.
        RTCRSPCLINKCHOICE const enmSaved = Link.enmChoice;
        Link.enmChoice = (RTCRSPCLINKCHOICE)iBad;
        unsigned cNodes = 0;
        EXPECT_EQ(RTCrSpcLink_Enum(&Link, countEnum, 0, &cNodes), VERR_INTERNAL_ERROR_3);
        RTCRSPCLINK Copy;
        EXPECT_EQ(RTCrSpcLink_Clone(&Copy, &Link, &g_RTAsn1DefaultAllocator), VERR_INTERNAL_ERROR_3);
        TestErrInfo Err;
        EXPECT_EQ(RTCrSpcLink_CheckSanity(&Link, 0, &Err, "Link"), VERR_GENERAL_FAILURE);
        EXPECT_EQ(Err.msg(), "Link: Invalid enmChoice value: " + std::to_string(iBad));
        Link.enmChoice = enmSaved;
        RTCrSpcLink_Delete(&Link);
    }

    /* A choice whose value lost its tag fails the check. */
    {
        RTCRSPCSTRING Bad;
        ASSERT_EQ(RTCrSpcString_SetAscii(&Bad, &Ascii, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        // Only the tag number is cleared, and the context class stays. The check therefore finds
        // [0] where the ASCII choice needs [1].
        Bad.u.pAscii->Asn1Core.uTag = 0;
        TestErrInfo Err;
        EXPECT_EQ(RTCrSpcString_CheckSanity(&Bad, 0, &Err, "Str"), VERR_GENERAL_FAILURE);
        EXPECT_EQ(Err.msg(), "Str::Ascii: Tag/class mismatch: expected 0x1/0x80, actual 0x0/80.");
        RTCrSpcString_Delete(&Bad);
    }

    // The source values go last. The links and strings filled from them were deleted on their own,
    // without touching them.
    RTCrSpcSerializedObject_Delete(&Obj);
    RTCrSpcString_Delete(&Str);
    RTAsn1BmpString_Delete(&Ucs2);
    RTAsn1Ia5String_Delete(&Ascii);
}

} /* anonymous namespace */
