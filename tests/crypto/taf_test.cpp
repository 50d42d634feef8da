/*
 * Trust anchor types: trust anchor information built by hand around the key
 * and the certificate that openssl makes, the trust anchor choice with each
 * alternative, the size rules and their messages, damaged records, and trust
 * anchor entries in an in-memory certificate store.
 */
#include <nelk/crypto/taf.h>
#include <nelk/crypto/store.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>
#include "test-startup.h"
#include "crypto/x509-der.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

// Returns the file's bytes unchanged. A missing file gives an empty vector, which the size checks
// in SetUp turn into a failure.
Der readDer(std::string const &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    std::string str = Ss.str();
    return Der(str.begin(), str.end());
}

/** The parts of a trust anchor information record, encoded on demand. */
struct TaParts
{
    Der         Version;                /* empty = absent */
    Der         Spki;
    std::string strTitle = "Kivo TA";
    bool        fCertPath = true;
    // 0x82 is context tag [2], 0x02 the length and 0x05 the number of unused bits, so 8 - 5 = 3
    // bits of 0xa0 (1010 0000) count.
    Der         PolicyFlags = {0x82, 0x02, 0x05, 0xa0}; /* 3 bits: 101 */
    std::string strLangTag = "en";
    Der         Cert;
    Der         TaName;

    Der encode() const
    {
        // Overwriting the first byte turns the SEQUENCE tag 0x30 into context tag [0] and leaves
        // length and content alone, which is what implicit tagging asks for. It is done on a copy,
        // since tests also use Cert untagged. Cert must not be empty, even when fCertPath is
        // false.
        Der CertImplicit = Cert;
        CertImplicit[0] = 0xa0;
        Der CertPath = fCertPath
                     ? derSeq({TaName, CertImplicit, PolicyFlags, derTlv(0x84, Der{0x02})})
                     : Der();
        Der Ext = derSeq({derOid("2.5.29.19"), derTlv(0x04, derSeq({derTlv(0x01, Der{0xff})}))});
        // The fields must appear in this order. Empty parts add no bytes, which is how the
        // optional fields are left out. The four bytes 1, 2, 3, 4 are the key identifier. The
        // extension list keeps its own SEQUENCE inside the [1] wrapper, whereas the language tag
        // is written directly under tag [2].
        return derSeq({Version, Spki, derTlv(0x04, Der{1, 2, 3, 4}),
                       strTitle.empty() ? Der() : derStr(0x0c, strTitle),
                       CertPath, derTlv(0xa1, derSeq({Ext})),
                       strLangTag.empty() ? Der() : derStr(0x82, strLangTag)});
    }
};

class CrTaf : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/crtaf-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        // Certificate and public key file come from the same ta.key, so a test can expect the key
        // in the record and the key in the certificate to be equal.
        std::string strCmd = "cd '" + m_strDir + "' && "
                             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 "
                             "  -subj '/CN=Kivo TA' -keyout ta.key -outform DER -out ta.der 2>/dev/null && "
                             "openssl pkey -in ta.key -pubout -outform DER -out spki.der 2>/dev/null";
        // Here the exit status is checked directly: it is 0 only if both openssl commands succeed.
        ASSERT_EQ(system(strCmd.c_str()), 0);
        m_Parts.Cert   = readDer(m_strDir + "/ta.der");
        m_Parts.Spki   = readDer(m_strDir + "/spki.der");
        // This hand-built common name repeats the subject given to openssl above. The name
        // comparison in the decoding test relies on the two staying the same.
        m_Parts.TaName = derName({{"2.5.4.3", 0x0c, "Kivo TA"}});
        // Guards against empty output files, which encode() could not handle because it writes to
        // the first byte of the certificate.
        ASSERT_GT(m_Parts.Cert.size(), 100u);
        ASSERT_GT(m_Parts.Spki.size(), 50u);
        // Ties m_ErrInfo to m_szMsg, so tests pass the former to a call and read the text from the
        // latter.
        RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + m_strDir + "'";
        (void)system(strCmd.c_str());
    }

    /** A decoded record points into the bytes it was decoded from: the decoders
     *  work on a copy that lives as long as the test, so that callers may pass
     *  a temporary encoding. */
    Der const &keep(Der const &Enc)
    {
        // A std::list does not move its elements when it grows, so the returned reference and the
        // pointers of earlier decoded records stay valid while more encodings are added.
        return m_Kept.emplace_back(Enc);
    }
    // On success the caller owns the content of pInfo and must delete it. On failure the callers
    // in this file leave it alone. The cursor is a local because it serves the decoding only.
    int decodeInfo(Der const &EncIn, PRTCRTAFTRUSTANCHORINFO pInfo)
    {
        Der const &Enc = keep(EncIn);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Enc.data(), (uint32_t)Enc.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "test");
        return RTCrTafTrustAnchorInfo_DecodeAsn1(pCursor, 0, pInfo, "TaInfo");
    }
    int decodeChoice(Der const &EncIn, PRTCRTAFTRUSTANCHORCHOICE pChoice)
    {
        Der const &Enc = keep(EncIn);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Enc.data(), (uint32_t)Enc.size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "test");
        return RTCrTafTrustAnchorChoice_DecodeAsn1(pCursor, 0, pChoice, "Choice");
    }
    // Returns the decoder's error if decoding fails, otherwise the result of the sanity check.
    // m_ErrInfo is not used before decoding has succeeded, so after a decoding error m_szMsg still
    // holds its earlier text. Tests that compare messages from several calls clear it first.
    int checkInfo(Der const &Enc)
    {
        RTCRTAFTRUSTANCHORINFO Info;
        int rc = decodeInfo(Enc, &Info);
        if (rc < 0)
            return rc;
        RTErrInfoInit(&m_ErrInfo, m_szMsg, sizeof(m_szMsg));
        rc = RTCrTafTrustAnchorInfo_CheckSanity(&Info, 0, &m_ErrInfo, "TaInfo");
        RTCrTafTrustAnchorInfo_Delete(&Info);
        return rc;
    }

    std::string m_strDir;
    TaParts     m_Parts;
    std::list<Der> m_Kept;
    RTERRINFO   m_ErrInfo;
    char        m_szMsg[512];
};

TEST_F(CrTaf, DecodeTrustAnchorInfo)
{
    Der Enc = m_Parts.encode();
    RTCRTAFTRUSTANCHORINFO Info;
    // Enc is kept in a variable because the re-encoded clone is compared with it further down.
    ASSERT_EQ(decodeInfo(Enc, &Info), VINF_SUCCESS);
    EXPECT_EQ(RTCrTafTrustAnchorInfo_CheckSanity(&Info, 0, &m_ErrInfo, "TaInfo"), VINF_SUCCESS) << m_szMsg;

    /* Version absent: the default 1 with the INTEGER tag. */
    EXPECT_EQ(Info.Version.uValue.u, 1u);
    EXPECT_EQ(Info.Version.Asn1Core.uTag, 2u);
    EXPECT_EQ(Info.KeyIdentifier.Asn1Core.cb, 4u);
    // The length has to be passed because the text lies inside the encoded record, where no
    // terminator follows it.
    EXPECT_EQ(std::string(Info.TaTitle.Asn1Core.uData.pch, Info.TaTitle.Asn1Core.cb), "Kivo TA");
    EXPECT_EQ(std::string(Info.TaTitleLangTag.Asn1Core.uData.pch, Info.TaTitleLangTag.Asn1Core.cb), "en");
    ASSERT_TRUE(RTASN1CORE_IS_PRESENT(&Info.CertPath.SeqCore));
    EXPECT_EQ(Info.CertPath.PolicyFlags.cBits, 3u);
    EXPECT_EQ(Info.CertPath.PathLenConstraint.uValue.u, 2u);
    ASSERT_TRUE(RTASN1CORE_IS_PRESENT(&Info.CertPath.Certificate.SeqCore));
    // The name built by hand must equal the subject that openssl wrote, and the record's own key
    // must equal the one in the certificate. This shows that the embedded certificate was decoded
    // in full despite its [0] tag.
    EXPECT_EQ(RTCrX509Name_Compare(&Info.CertPath.TaName, &Info.CertPath.Certificate.TbsCertificate.Subject), 0);
    EXPECT_EQ(RTCrX509SubjectPublicKeyInfo_Compare(&Info.PubKey,
                                                   &Info.CertPath.Certificate.TbsCertificate.SubjectPublicKeyInfo), 0);
    EXPECT_EQ(Info.T1.Exts.cItems, 1u);

    /* An encoded version 1 compares equal; version 2 does not. */
    TaParts Parts = m_Parts;
    // INTEGER, length 1, value 1. The record now has a version field that Enc lacks, so the
    // comparison must go by value and not by whether the field was encoded.
    Parts.Version = Der{0x02, 0x01, 0x01};
    RTCRTAFTRUSTANCHORINFO Info1;
    ASSERT_EQ(decodeInfo(Parts.encode(), &Info1), VINF_SUCCESS);
    EXPECT_EQ(RTCrTafTrustAnchorInfo_Compare(&Info, &Info1), 0);
    // Info1 is used again for version 2, so its content has to be deleted before the next
    // decoding.
    RTCrTafTrustAnchorInfo_Delete(&Info1);
    Parts.Version = Der{0x02, 0x01, 0x02};
    ASSERT_EQ(decodeInfo(Parts.encode(), &Info1), VINF_SUCCESS);
    EXPECT_NE(RTCrTafTrustAnchorInfo_Compare(&Info, &Info1), 0);
    RTCrTafTrustAnchorInfo_Delete(&Info1);

    /* A clone compares equal and re-encodes to the same bytes. */
    RTCRTAFTRUSTANCHORINFO Clone;
    ASSERT_EQ(RTCrTafTrustAnchorInfo_Clone(&Clone, &Info, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTCrTafTrustAnchorInfo_Compare(&Info, &Clone), 0);
    // Enc has no version field, so equal bytes also show that the default version is not written
    // out for the clone.
    EXPECT_EQ(derEncode(&Clone.SeqCore), Enc);
    RTCrTafTrustAnchorInfo_Delete(&Clone);
    RTCrTafTrustAnchorInfo_Delete(&Info);

    /* The bare minimum: key and key identifier. */
    Parts = m_Parts;
    Parts.strTitle.clear();
    Parts.strLangTag.clear();
    Parts.fCertPath = false;
    EXPECT_EQ(checkInfo(Parts.encode()), VINF_SUCCESS) << m_szMsg;
}

TEST_F(CrTaf, SanityRules)
{
    TaParts Parts = m_Parts;
    // 64 is the longest title allowed. One more character gives 0x41, which still decodes and is
    // refused by the sanity check with the range in its message.
    Parts.strTitle = std::string(64, 't');
    EXPECT_EQ(checkInfo(Parts.encode()), VINF_SUCCESS) << m_szMsg;
    Parts.strTitle = std::string(65, 't');
    EXPECT_EQ(checkInfo(Parts.encode()), VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "TaInfo::TaTitle: Content size is out of range: 0x41 not in {0x1..0x40}");

    // The lengths 1, 2, 4 and 5 lie on both sides of the limits 2 and 4, so a limit that is off by
    // one in either direction changes a result.
    static struct { const char *pszTag; int rc; const char *pszMsg; } const s_aLang[] =
    {
        { "e",     VERR_GENERAL_FAILURE, "TaInfo::TaTitleLangTag: Content size is out of range: 0x1 not in {0x2..0x4}" },
        { "en",    VINF_SUCCESS,         "" },
        { "en-a",  VINF_SUCCESS,         "" },
        { "en-us", VERR_GENERAL_FAILURE, "TaInfo::TaTitleLangTag: Content size is out of range: 0x5 not in {0x2..0x4}" },
    };
    for (auto const &C : s_aLang)
    {
        Parts = m_Parts;
        Parts.strLangTag = C.pszTag;
        // Cleared so that the text of an earlier case can't pass for the message of this one.
        m_szMsg[0] = '\0';
        EXPECT_EQ(checkInfo(Parts.encode()), C.rc) << C.pszTag;
        if (C.rc < 0)
        {
            EXPECT_STREQ(m_szMsg, C.pszMsg);
        }
    }

    /* Policy flags: four bits are read under the three-bit limit and fail the check. */
    Parts = m_Parts;
    // With 4 unused bits, 8 - 4 = 4 flag bits remain, one more than the type has.
    Parts.PolicyFlags = Der{0x82, 0x02, 0x04, 0xf0};
    m_szMsg[0] = '\0';
    EXPECT_LT(checkInfo(Parts.encode()), 0);
    EXPECT_STREQ(m_szMsg, "RTCRTAFCERTPATHCONTROLS::PolicyFlags: Exceeding max bits: cBits=4 cMaxBits=3.");
    RTCRTAFTRUSTANCHORINFO Info;
    ASSERT_EQ(decodeInfo(m_Parts.encode(), &Info), VINF_SUCCESS);
    // Raising cMaxBits to 8 gets the four bits past the limit that stopped the encoded record
    // above, so the separate range rule of 0 to 3 is reached and gives its own message. This is
    // done on the decoded record, as an encoded one would fail at the first limit.
    Info.CertPath.PolicyFlags.cBits    = 4;
    Info.CertPath.PolicyFlags.cMaxBits = 8;
    EXPECT_EQ(RTCrTafCertPathControls_CheckSanity(&Info.CertPath, 0, &m_ErrInfo, "Cpc"), VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "Cpc::PolicyFlags: Bit size is out of range: 0x4 not in {0x0..0x3}");
    // Both values are put back so that the next check on Info can fail for the extensions alone.
    Info.CertPath.PolicyFlags.cBits    = 3;
    Info.CertPath.PolicyFlags.cMaxBits = 3;

    /* Extensions wrapper without content. */
    RTASN1CORE const SavedExts = Info.T1.Exts.SeqCore;
    // With its flags cleared the list counts as absent while its [1] wrapper is still present,
    // which the message reports as CtxTag1=1 and Exts=0. The saved core is put back before Info is
    // deleted.
    Info.T1.Exts.SeqCore.fFlags = 0;
    EXPECT_EQ(RTCrTafTrustAnchorInfo_CheckSanity(&Info, 0, &m_ErrInfo, "TaInfo"), VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "TaInfo::T1.Exts: Explict tag precense mixup; CtxTag1=1 Exts=0.");
    Info.T1.Exts.SeqCore = SavedExts;
    RTCrTafTrustAnchorInfo_Delete(&Info);

    /* Missing key identifier. */
    Der Enc = derSeq({m_Parts.Spki});
    EXPECT_LT(decodeInfo(Enc, &Info), 0);
}

TEST_F(CrTaf, Choice)
{
    /* The certificate alternative is the untagged certificate. */
    RTCRTAFTRUSTANCHORCHOICE Choice;
    ASSERT_EQ(decodeChoice(m_Parts.Cert, &Choice), VINF_SUCCESS);
    ASSERT_EQ(Choice.enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_CERTIFICATE);
    EXPECT_EQ(RTCrTafTrustAnchorChoice_CheckSanity(&Choice, 0, &m_ErrInfo, "Choice"), VINF_SUCCESS) << m_szMsg;
    RTCRX509CERTIFICATE Cert;
    // Cloned before the tag is spoiled below, because the setters need an intact certificate after
    // Choice is gone. The clone has its own delete at the end of the setter part.
    ASSERT_EQ(RTCrX509Certificate_Clone(&Cert, Choice.u.pCertificate, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);

    /* A wrong tag on the certificate is caught by the check. */
    Choice.u.pCertificate->SeqCore.fClass = 0xa0;
    EXPECT_EQ(RTCrTafTrustAnchorChoice_CheckSanity(&Choice, 0, &m_ErrInfo, "Choice"), VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "Choice::Certificate: Tag/class mismatch: expected 0x10/0x20, actual 0x10/a0.");
    RTCrTafTrustAnchorChoice_Delete(&Choice);

    /* The setters. */
    RTCRTAFTRUSTANCHORCHOICE Set;
    // The same object goes through all three setters without being deleted in between, so each
    // setter has to replace the alternative that was there before.
    ASSERT_EQ(RTCrTafTrustAnchorChoice_Init(&Set, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(RTCrTafTrustAnchorChoice_SetCertificate(&Set, &Cert, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Set.enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_CERTIFICATE);
    EXPECT_EQ(RTCrTafTrustAnchorChoice_CheckSanity(&Set, 0, &m_ErrInfo, "Choice"), VINF_SUCCESS) << m_szMsg;
    EXPECT_EQ(derEncode(&Set.u.pCertificate->SeqCore), m_Parts.Cert);
    ASSERT_EQ(RTCrTafTrustAnchorChoice_SetTbsCert(&Set, &Cert.TbsCertificate, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Set.enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_TBSCERT);
    EXPECT_EQ(RTCrTafTrustAnchorChoice_CheckSanity(&Set, 0, &m_ErrInfo, "Choice"), VINF_SUCCESS) << m_szMsg;

    RTCRTAFTRUSTANCHORINFO Info;
    ASSERT_EQ(decodeInfo(m_Parts.encode(), &Info), VINF_SUCCESS);
    ASSERT_EQ(RTCrTafTrustAnchorChoice_SetTaInfo(&Set, &Info, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Set.enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_TAINFO);
    EXPECT_EQ(RTCrTafTrustAnchorInfo_Compare(&Set.u.pT2->TaInfo, &Info), 0);
    RTCrTafTrustAnchorInfo_Delete(&Info);

    /* An unknown choice number: check and clone refuse it. */
    RTCRTAFTRUSTANCHORCHOICE Bad = Set;
    Bad.enmChoice = (RTCRTAFTRUSTANCHORCHOICECHOICE)9;
    EXPECT_EQ(RTCrTafTrustAnchorChoice_CheckSanity(&Bad, 0, &m_ErrInfo, "Choice"), VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "Choice: Invalid enmChoice value: 9");
    RTCRTAFTRUSTANCHORCHOICE Clone;
    // The clone fails with a different code from the check. Clone holds nothing afterwards and is
    // not deleted.
    EXPECT_EQ(RTCrTafTrustAnchorChoice_Clone(&Clone, &Bad, &g_RTAsn1DefaultAllocator), VERR_INTERNAL_ERROR_3);
    RTCrTafTrustAnchorChoice_Delete(&Set);
    RTCrX509Certificate_Delete(&Cert);

    /* A list of a certificate and a [2] trust anchor information decodes. */
    Der TaInfoEnc = m_Parts.encode();
    // The certificate stands in the list with its plain SEQUENCE tag, whereas the information
    // record keeps its own SEQUENCE inside a [2] wrapper. The decoder has to pick the alternative
    // by that tag, item by item. List outlives TaList here, so keep() is not needed.
    Der List = derSeq({m_Parts.Cert, derTlv(0xa2, TaInfoEnc)});
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, List.data(), (uint32_t)List.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER, "test");
    RTCRTAFTRUSTANCHORLIST TaList;
    ASSERT_EQ(RTCrTafTrustAnchorList_DecodeAsn1(pCursor, 0, &TaList, "List"), VINF_SUCCESS);
    ASSERT_EQ(TaList.cItems, 2u);
    EXPECT_EQ(TaList.paItems[0].enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_CERTIFICATE);
    EXPECT_EQ(TaList.paItems[1].enmChoice, RTCRTAFTRUSTANCHORCHOICECHOICE_TAINFO);
    EXPECT_EQ(RTCrTafTrustAnchorList_CheckSanity(&TaList, 0, &m_ErrInfo, "List"), VINF_SUCCESS) << m_szMsg;
    RTCrTafTrustAnchorList_Delete(&TaList);

    /* A context [0] element is no alternative. */
    Der Ctx0 = m_Parts.Cert;
    // The rest of the certificate is intact, so the refusal depends on the first byte alone.
    Ctx0[0] = 0xa0;
    EXPECT_LT(decodeChoice(Ctx0, &Choice), 0);
}

TEST_F(CrTaf, DamagedRecords)
{
    Der Enc = m_Parts.encode();
    // Covers all proper prefixes, the empty one included. The outer length always promises more
    // bytes than are there, so none may decode.
    for (size_t cb = 0; cb < Enc.size(); cb++)
    {
        Der Trunc(Enc.begin(), Enc.begin() + cb);
        RTCRTAFTRUSTANCHORINFO Info;
        EXPECT_LT(decodeInfo(Trunc, &Info), 0) << cb;
    }
    for (size_t off = 0; off < Enc.size(); off++)
        for (unsigned iBit = 0; iBit < 8; iBit += 3)
        {
            Der Flip = Enc;
            Flip[off] ^= (uint8_t)(1u << iBit);
            RTCRTAFTRUSTANCHORINFO Info;
            if (decodeInfo(Flip, &Info) >= 0)
            {
                (void)RTCrTafTrustAnchorInfo_CheckSanity(&Info, 0, NULL, "TaInfo");
                RTCrTafTrustAnchorInfo_Delete(&Info);
            }
        }
}

TEST_F(CrTaf, StoreEntries)
{
    RTCRSTORE hStore;
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 4), VINF_SUCCESS);
    Der Enc = m_Parts.encode();
    ASSERT_EQ(RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_TAF_DER, Enc.data(), Enc.size(), &m_ErrInfo), VINF_SUCCESS)
        << m_szMsg;
    EXPECT_EQ(RTCrStoreCertCount(hStore), 1u);

    /* Failing the sanity rules adds nothing and tells why. */
    TaParts Parts = m_Parts;
    // Five characters decode well but break the limit of four. The store must therefore run the
    // sanity check itself before it adds an entry, and the unchanged count shows that it did.
    Parts.strLangTag = "en-us";
    Der Bad = Parts.encode();
    EXPECT_EQ(RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_TAF_DER, Bad.data(), Bad.size(), &m_ErrInfo),
              VERR_GENERAL_FAILURE);
    EXPECT_STREQ(m_szMsg, "TaInfo::TaTitleLangTag: Content size is out of range: 0x5 not in {0x2..0x4}");
    EXPECT_EQ(RTCrStoreCertCount(hStore), 1u);

    /* Found by the name of its path controls. */
    RTCRTAFTRUSTANCHORINFO Info;
    ASSERT_EQ(decodeInfo(Enc, &Info), VINF_SUCCESS);
    RTCRSTORECERTSEARCH Search;
    // The name belongs to Info, which is deleted only after this search has been destroyed.
    ASSERT_EQ(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(hStore, &Info.CertPath.TaName, &Search), VINF_SUCCESS);
    PCRTCRCERTCTX pCtx = RTCrStoreCertSearchNext(hStore, &Search);
    ASSERT_NE(pCtx, nullptr);
    // The mask picks out the encoding bits, so other flags on the entry don't matter.
    EXPECT_EQ(pCtx->fFlags & RTCRCERTCTX_F_ENC_MASK, RTCRCERTCTX_F_ENC_TAF_DER);
    ASSERT_NE(pCtx->pTaInfo, nullptr);
    // An anchor entry fills pTaInfo and leaves pCert null, even though this record carries a
    // certificate in its path controls.
    EXPECT_EQ(pCtx->pCert, nullptr);
    EXPECT_EQ(RTCrTafTrustAnchorInfo_Compare(pCtx->pTaInfo, &Info), 0);
    RTCrCertCtxRelease(pCtx);
    EXPECT_EQ(RTCrStoreCertSearchNext(hStore, &Search), nullptr);
    RTCrStoreCertSearchDestroy(hStore, &Search);
    RTCrTafTrustAnchorInfo_Delete(&Info);

    /* Without path controls there is no subject to find. */
    Parts = m_Parts;
    Parts.fCertPath = false;
    Der NoPath = Parts.encode();
    ASSERT_EQ(RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_TAF_DER, NoPath.data(), NoPath.size(), NULL), VINF_SUCCESS);
    // The name to search for is taken from the first record, since the one just added has none.
    ASSERT_EQ(decodeInfo(Enc, &Info), VINF_SUCCESS);
    ASSERT_EQ(RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(hStore, &Info.CertPath.TaName, &Search), VINF_SUCCESS);
    unsigned cFound = 0;
    while ((pCtx = RTCrStoreCertSearchNext(hStore, &Search)) != NULL)
    {
        cFound++;
        RTCrCertCtxRelease(pCtx);
    }
    // The store holds two entries now, but just the one with path controls may match. An entry
    // without a name must be passed over, not taken as a match.
    EXPECT_EQ(cFound, 1u);
    RTCrStoreCertSearchDestroy(hStore, &Search);
    RTCrTafTrustAnchorInfo_Delete(&Info);
    EXPECT_EQ(RTCrStoreRelease(hStore), 0u);
}

} /* namespace */
