/*
 * X.509 certificates made by openssl (a root, an intermediate with name
 * constraints, policies, mappings and an AKI with issuer and serial, a leaf
 * with every general-name kind and a long EKU list, a version-1 and an EC
 * certificate) and the system CA bundle: read statuses from files and
 * buffers, the extension summary cross-checked with OpenSSL's parsers, names
 * against X509_NAME_print_ex, copies that encode to the same DER, signatures
 * of copies and of records decoded in place; sanity rules on certificates
 * built in the test, duplicate extensions, the purpose table and matching.
 */
#include <nelk/crypto/x509.h>
#include <nelk/crypto/pem.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/time.h>

#include "asn1/asn1-test-util.h"
#include "crypto/x509-der.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <string>

namespace
{

/** The certificates of tests/data/make-x509-certs.sh, made once per program. */
class CertFiles
{
public:
    static ScriptMaterial &get()
    {
        // A function-local static is built on the first call, and later calls return the same
        // object, so the tests share one set of files. Each test checks ok() before it uses them.
        static ScriptMaterial s_Instance("make-x509-certs.sh");
        return s_Instance;
    }
};

/** A certificate decoded in place from bytes it owns. */
struct InPlace
{
    // The decoder is given the member and not the moved-from parameter, because Rec points into
    // these bytes afterwards. A failed decode does not throw; the test has to look at rc, and Err
    // holds the text.
    explicit InPlace(Der der) : bytes(std::move(der)) { rc = decodeDer(bytes, &Rec, RTCrX509Certificate_DecodeAsn1, "Cert", &Err); }
    // The destructor body runs before the members are destroyed, so Rec is deleted while its bytes
    // still exist. It also runs after a failed decode, which therefore has to leave Rec in a state
    // that can be deleted.
    ~InPlace() { RTCrX509Certificate_Delete(&Rec); }
    // Must not be resized or replaced while Rec is in use. The struct must not be copied either:
    // the second Rec would point into the first object's bytes.
    Der                 bytes;
    TestErrInfo         Err;
    RTCRX509CERTIFICATE Rec;
    int                 rc;
};

// Each name stands for a pair, name.der and name.pem, that must hold the same certificate.
const char * const g_apszCerts[] = { "root", "inter", "leaf", "v1", "ec" };

// Runs one table of files and flags through the file reader and the buffer reader, which must give
// the same status, and then checks that error texts name the file or the caller's tag.
TEST(X509Certificate, ReadStatuses)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    // With PEM_ONLY a plain DER file is not found, where flags 0 accept it. VINF_ASN1_MORE_DATA is
    // a success: a second PEM section or trailing bytes still give a certificate. The last two
    // rows use undefined flag bits, which are refused even for a good file.
    struct { const char *pszFile; uint32_t fFlags; int rc; } const aCases[] =
    {
        { "root.pem",  0, VINF_SUCCESS },
        { "root.der",  0, VINF_SUCCESS },
        { "root.pem",  RTCRX509CERT_READ_F_PEM_ONLY, VINF_SUCCESS },
        { "root.der",  RTCRX509CERT_READ_F_PEM_ONLY, VERR_NOT_FOUND },
        { "two.pem",   0, VINF_ASN1_MORE_DATA },
        { "trail.der", 0, VINF_ASN1_MORE_DATA },
        { "empty.bin", 0, VERR_EOF },
        { "text.txt",  RTCRX509CERT_READ_F_PEM_ONLY, VERR_NOT_FOUND },
        { "root.pem",  RT_BIT_32(0), VERR_INVALID_FLAGS },
        { "root.pem",  RT_BIT_32(5), VERR_INVALID_FLAGS },
    };
    for (const auto &c : aCases)
    {
        RTCRX509CERTIFICATE Cert;
        // Error paths may leave the record unwritten, and both the presence check and the Delete
        // below read it.
        memset(&Cert, 0, sizeof(Cert));
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509Certificate_ReadFromFile(&Cert, F.path(c.pszFile).c_str(), c.fFlags, &g_RTAsn1DefaultAllocator, &Err),
                  c.rc) << c.pszFile << ": " << Err.msg();
        // RT_SUCCESS also covers informational statuses, so the MORE_DATA rows expect a present
        // record.
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&Cert.SeqCore), RT_SUCCESS(c.rc)) << c.pszFile;
        RTCrX509Certificate_Delete(&Cert);

        Der bytes = F.bytes(c.pszFile);
        EXPECT_EQ(RTCrX509Certificate_ReadFromBuffer(&Cert, bytes.data(), bytes.size(), c.fFlags, &g_RTAsn1DefaultAllocator,
                                                     NULL, "buf"), c.rc) << c.pszFile;
        RTCrX509Certificate_Delete(&Cert);
    }

    /* An unreadable file; a text that is not DER; a decoding failure names the file. */
    RTCRX509CERTIFICATE Cert;
    memset(&Cert, 0, sizeof(Cert));
    EXPECT_LT(RTCrX509Certificate_ReadFromFile(&Cert, F.path("missing.pem").c_str(), 0, &g_RTAsn1DefaultAllocator, NULL), 0);
    TestErrInfo Err;
    EXPECT_LT(RTCrX509Certificate_ReadFromFile(&Cert, F.path("text.txt").c_str(), 0, &g_RTAsn1DefaultAllocator, &Err), 0);
    EXPECT_NE(Err.msg().find("text.txt"), std::string::npos) << Err.msg();
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Cert.SeqCore));
    Der bad = F.bytes("root.der");
    // Without its last byte the data is shorter than the outer SEQUENCE length claims, so decoding
    // has to fail.
    bad.resize(bad.size() - 1);
    EXPECT_LT(RTCrX509Certificate_ReadFromBuffer(&Cert, bad.data(), bad.size(), 0, &g_RTAsn1DefaultAllocator, &Err, "mytag"), 0);
    EXPECT_NE(Err.msg().find("mytag"), std::string::npos) << Err.msg();
}

/** OpenSSL's key usage bits in ours. */
uint32_t mapKu(uint32_t fOssl)
{
    // OpenSSL's constants follow the byte layout of the BIT STRING, where the first bit is the
    // high one, while ours give bit n the value 1 << n. For example keyCertSign, bit 5, is 0x04 in
    // OpenSSL and 0x20 here.
    static const struct { uint32_t fOssl, fOurs; } s_a[] =
    {
        { KU_DIGITAL_SIGNATURE, 0x1 }, { KU_NON_REPUDIATION, 0x2 }, { KU_KEY_ENCIPHERMENT, 0x4 }, { KU_DATA_ENCIPHERMENT, 0x8 },
        { KU_KEY_AGREEMENT, 0x10 }, { KU_KEY_CERT_SIGN, 0x20 }, { KU_CRL_SIGN, 0x40 }, { KU_ENCIPHER_ONLY, 0x80 },
        { KU_DECIPHER_ONLY, 0x100 },
    };
    uint32_t f = 0;
    for (auto const &r : s_a)
        if (fOssl & r.fOssl)
            f |= r.fOurs;
    return f;
}

/** The EKU bits OpenSSL reports, in ours. */
uint64_t mapXku(uint32_t fOssl)
{
    // Just the purposes that both sides report as bits. Others, such as XKU_SGC, are dropped, so
    // the caller has to mask our value to the same set before comparing.
    static const struct { uint32_t fOssl; uint64_t fOurs; } s_a[] =
    {
        { XKU_SSL_SERVER, 0x2 }, { XKU_SSL_CLIENT, 0x4 }, { XKU_SMIME, 0x10 }, { XKU_CODE_SIGN, 0x8 },
        { XKU_OCSP_SIGN, 0x200 }, { XKU_TIMESTAMP, 0x100 }, { XKU_DVCS, 0x400 }, { XKU_ANYEKU, 0x1 },
    };
    uint64_t f = 0;
    for (auto const &r : s_a)
        if (fOssl & r.fOssl)
            f |= r.fOurs;
    return f;
}

// Prints a name in its encoded order with short attribute names and UTF-8 values, the form that
// ourName is expected to give. The rename at the end terminates because "Email=" does not contain
// the text searched for; 13 is the length of "emailAddress=".
std::string osslName(X509_NAME *pName)
{
    BIO *pBio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(pBio, pName, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT);
    char *pch;
    long cch = BIO_get_mem_data(pBio, &pch);
    // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO
    // is freed.
    std::string str(pch, (size_t)cch);
    BIO_free(pBio);
    /* OpenSSL's short name of the e-mail attribute is the long one. */
    for (size_t off; (off = str.find("emailAddress=")) != std::string::npos;)
        str.replace(off, 13, "Email=");
    return str;
}

// Returns the status as text on any result but VINF_SUCCESS. A failure thus shows up in the string
// comparison, and SystemBundle can recognise one particular status.
std::string ourName(PCRTCRX509NAME pName)
{
    char sz[512];
    int rc = RTCrX509Name_FormatAsString(pName, sz, sizeof(sz), NULL);
    if (rc != VINF_SUCCESS)
        return "status " + std::to_string(rc);
    return sz;
}

// Decodes each certificate with both libraries and compares presence flags, usages, names and the
// number of alternative names. It then reads the PEM twin as a copy and requires the same DER and
// the same summary.
TEST(X509Certificate, CrossCheckWithOpenSsl)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    for (const char *pszCert : g_apszCerts)
    {
        std::string const strName = pszCert;
        InPlace C(F.bytes(strName + ".der"));
        ASSERT_EQ(C.rc, VINF_SUCCESS) << strName << ": " << C.Err.msg();
        EXPECT_EQ(RTCrX509Certificate_CheckSanity(&C.Rec, 0, &C.Err, "Cert"), VINF_SUCCESS) << strName << ": " << C.Err.msg();

        // d2i_X509 advances the pointer it is given, so it gets a separate one.
        const unsigned char *pb = C.bytes.data();
        X509 *pX509 = d2i_X509(NULL, &pb, (long)C.bytes.size());
        ASSERT_NE(pX509, nullptr);
        uint32_t const fExFlags = X509_get_extension_flags(pX509);
        PCRTCRX509TBSCERTIFICATE pTbs = &C.Rec.TbsCertificate;
        EXPECT_EQ((pTbs->fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE) != 0, (fExFlags & EXFLAG_KUSAGE) != 0) << strName;
        EXPECT_EQ((pTbs->fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE) != 0, (fExFlags & EXFLAG_XKUSAGE) != 0) << strName;
        EXPECT_EQ((pTbs->fFlags & RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS) != 0, (fExFlags & EXFLAG_BCONS) != 0) << strName;
        // Holds for these files because none has an empty extension list; such a list also gives
        // PRESENT_NONE while [3] is there, as DuplicateExtensions shows.
        EXPECT_EQ(pTbs->fFlags == RTCRX509TBSCERTIFICATE_F_PRESENT_NONE, !RTASN1CORE_IS_PRESENT(&pTbs->T3.CtxTag3)) << strName;
        if (pTbs->pBasicConstraints)
        {
            EXPECT_EQ(pTbs->pBasicConstraints->CA.fValue, (fExFlags & EXFLAG_CA) != 0) << strName;
        }
        // The guard is needed because X509_get_key_usage returns all bits set when the extension
        // is absent, which mapKu would turn into 0x1ff.
        if (fExFlags & EXFLAG_KUSAGE)
        {
            EXPECT_EQ(pTbs->fKeyUsage, mapKu(X509_get_key_usage(pX509))) << strName;
        }
        if (fExFlags & EXFLAG_XKUSAGE)
        {
            // The bits that mapXku can produce. The leaf has further purposes for which OpenSSL
            // has no bit, so they are masked out here and checked in SummaryOfTheChain.
            uint64_t const fKnown = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x100 | 0x200 | 0x400;
            EXPECT_EQ(pTbs->fExtKeyUsage & fKnown, mapXku(X509_get_extended_key_usage(pX509))) << strName;
        }
        EXPECT_EQ(ourName(&pTbs->Subject), osslName(X509_get_subject_name(pX509))) << strName;
        EXPECT_EQ(ourName(&pTbs->Issuer), osslName(X509_get_issuer_name(pX509))) << strName;
        GENERAL_NAMES *pSan = (GENERAL_NAMES *)X509_get_ext_d2i(pX509, NID_subject_alt_name, NULL, NULL);
        // -1 stands for a missing extension, so that it does not compare equal to an empty list.
        EXPECT_EQ(pTbs->pSubjectAltName ? (int)pTbs->pSubjectAltName->cItems : -1, pSan ? sk_GENERAL_NAME_num(pSan) : -1) << strName;
        if (pSan)
            GENERAL_NAMES_free(pSan);
        X509_free(pX509);

        /* A copy (read from the file) encodes to the same DER, compares equal and has the same summary. */
        RTCRX509CERTIFICATE Copy;
        ASSERT_EQ(RTCrX509Certificate_ReadFromFile(&Copy, F.path(strName + ".pem").c_str(), 0, &g_RTAsn1DefaultAllocator, NULL),
                  VINF_SUCCESS) << strName;
        // The copy was read from PEM and is compared with the bytes of the DER file, so this also
        // ties the two files together.
        EXPECT_EQ(derEncode(&Copy.SeqCore), C.bytes) << strName;
        EXPECT_EQ(RTCrX509Certificate_Compare(&Copy, &C.Rec), 0) << strName;
        EXPECT_EQ(Copy.TbsCertificate.fFlags, pTbs->fFlags) << strName;
        EXPECT_EQ(Copy.TbsCertificate.fKeyUsage, pTbs->fKeyUsage) << strName;
        EXPECT_EQ(Copy.TbsCertificate.fExtKeyUsage, pTbs->fExtKeyUsage) << strName;
        // When the decoded record has alternative names, the copy must have them too: the pointer
        // is compared with NULL. When it has none, the comparison is with the dummy address 1 and
        // places no demand on the copy.
        EXPECT_NE(Copy.TbsCertificate.pSubjectAltName, pTbs->pSubjectAltName == NULL ? (void *)1 : NULL);
        RTCrX509Certificate_Delete(&Copy);
    }
}

// Checks literal values of three certificates. The cross-check compares two readings with each
// other; this test pins what the extensions must contain.
TEST(X509Certificate, SummaryOfTheChain)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    InPlace Inter(F.bytes("inter.der")), Leaf(F.bytes("leaf.der")), V1(F.bytes("v1.der"));
    ASSERT_EQ(Inter.rc, VINF_SUCCESS);
    ASSERT_EQ(Leaf.rc, VINF_SUCCESS);
    ASSERT_EQ(V1.rc, VINF_SUCCESS);

    PCRTCRX509TBSCERTIFICATE pI = &Inter.Rec.TbsCertificate;
    // An exact match of the mask also rules out flags for extensions that the certificate does not
    // carry.
    EXPECT_EQ(pI->fFlags, 0x27e5u);
    ASSERT_NE(pI->pNameConstraints, nullptr);
    EXPECT_EQ(pI->pNameConstraints->PermittedSubtrees.cItems, 4u);
    EXPECT_EQ(pI->pNameConstraints->ExcludedSubtrees.cItems, 1u);
    ASSERT_NE(pI->pCertificatePolicies, nullptr);
    EXPECT_EQ(pI->pCertificatePolicies->cItems, 2u);
    ASSERT_NE(pI->pPolicyMappings, nullptr);
    EXPECT_STREQ(pI->pPolicyMappings->paItems[0].SubjectDomainPolicy.szObjId, "1.2.3.4.6");
    ASSERT_NE(pI->pPolicyConstraints, nullptr);
    EXPECT_EQ(pI->pPolicyConstraints->InhibitPolicyMapping.uValue.u, 1u);
    ASSERT_NE(pI->pInhibitAnyPolicy, nullptr);
    EXPECT_EQ(pI->pInhibitAnyPolicy->uValue.u, 2u);
    ASSERT_NE(pI->pAuthorityKeyIdentifier, nullptr);
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&pI->pAuthorityKeyIdentifier->AuthorityCertIssuer.SeqCore));
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&pI->pAuthorityKeyIdentifier->AuthorityCertSerialNumber.Asn1Core));
    EXPECT_EQ(pI->pBasicConstraints->PathLenConstraint.uValue.u, 1u);

    PCRTCRX509TBSCERTIFICATE pL = &Leaf.Rec.TbsCertificate;
    ASSERT_NE(pL->pSubjectAltName, nullptr);
    // Collects the name kinds as a set of bits, so order and repeats do not matter, while the
    // equality below still rejects a kind that is not listed.
    uint32_t fChoices = 0;
    for (uint32_t i = 0; i < pL->pSubjectAltName->cItems; i++)
        fChoices |= RT_BIT_32(pL->pSubjectAltName->paItems[i].enmChoice);
    EXPECT_EQ(fChoices, RT_BIT_32(1) | RT_BIT_32(2) | RT_BIT_32(3) | RT_BIT_32(5) | RT_BIT_32(7) | RT_BIT_32(8) | RT_BIT_32(9));
    ASSERT_NE(pL->pIssuerAltName, nullptr);
    EXPECT_EQ(pL->pIssuerAltName->cItems, 2u);
    EXPECT_EQ(pL->fKeyUsage, 0x1fu);
    /* 1..14 but 12, any, MS time-stamp signing, Apple, other (12 and a private one); the other MS one sets nothing. */
    EXPECT_EQ(pL->fExtKeyUsage, UINT64_C(0x1) | UINT64_C(0x3ffe) | UINT64_C(0x10000) | UINT64_C(0x100000000)
                                | UINT64_C(0x1000000) | UINT64_C(0x20000000));

    // A version 1 certificate writes neither the [0] version wrapper nor extensions, so the
    // summary has no flags and its pointers stay NULL.
    EXPECT_EQ(V1.Rec.TbsCertificate.fFlags, RTCRX509TBSCERTIFICATE_F_PRESENT_NONE);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&V1.Rec.TbsCertificate.T0.CtxTag0));
    EXPECT_EQ(V1.Rec.TbsCertificate.pBasicConstraints, nullptr);
    EXPECT_EQ(V1.Rec.TbsCertificate.pSubjectAltName, nullptr);
}

// Covers the lookups that build chains: self-signed detection, issuer with serial number, subject
// or alternative directory name, and a search in a set.
TEST(X509Certificate, Matching)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    InPlace Root(F.bytes("root.der")), Inter(F.bytes("inter.der")), Leaf(F.bytes("leaf.der")), V1(F.bytes("v1.der"));
    EXPECT_TRUE(RTCrX509Certificate_IsSelfSigned(&Root.Rec));
    EXPECT_TRUE(RTCrX509Certificate_IsSelfSigned(&V1.Rec));
    EXPECT_FALSE(RTCrX509Certificate_IsSelfSigned(&Leaf.Rec));
    EXPECT_FALSE(RTCrX509Certificate_IsSelfSigned(NULL));

    PCRTCRX509TBSCERTIFICATE pL = &Leaf.Rec.TbsCertificate;
    EXPECT_TRUE(RTCrX509Certificate_MatchIssuerAndSerialNumber(&Leaf.Rec, &pL->Issuer, &pL->SerialNumber));
    // Both parts have to match: first the issuer is replaced by the subject, then the serial
    // number by the root's, and either change must give no match.
    EXPECT_FALSE(RTCrX509Certificate_MatchIssuerAndSerialNumber(&Leaf.Rec, &pL->Subject, &pL->SerialNumber));
    EXPECT_FALSE(RTCrX509Certificate_MatchIssuerAndSerialNumber(&Leaf.Rec, &pL->Issuer, &Root.Rec.TbsCertificate.SerialNumber));

    /* The leaf's subject, and the directory name of its SAN. */
    EXPECT_TRUE(RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(&Leaf.Rec, &pL->Subject));
    Der dir = derName({{"2.5.4.6", 0x13, "us"}, {"2.5.4.10", 0x0c, "EXAMPLE"}, {"2.5.4.3", 0x0c, "joe"}});
    RTCRX509NAME Dir;
    // Dir was encoded by hand and shares no bytes with the leaf, so the match has to come from
    // comparing the attributes.
    ASSERT_EQ(decodeDer(dir, &Dir, RTCrX509Name_DecodeAsn1), VINF_SUCCESS);
    EXPECT_TRUE(RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(&Leaf.Rec, &Dir));
    EXPECT_FALSE(RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(&Root.Rec, &Dir));
    RTCrX509Name_Delete(&Dir);

    /* A set of certificates. */
    Der set = derTlv(0x31, derCat({Root.bytes, Inter.bytes, Leaf.bytes}));
    RTCRX509CERTIFICATES Set;
    ASSERT_EQ(decodeDer(set, &Set, RTCrX509Certificates_DecodeAsn1), VINF_SUCCESS);
    EXPECT_EQ(Set.cItems, 3u);
    EXPECT_EQ(RTCrX509Certificates_CheckSanity(&Set, 0, NULL, "Set"), VINF_SUCCESS);
    // The result is a pointer into Set and ends with it. Index 2 relies on the decoder keeping the
    // encoded order, in which the leaf is third.
    EXPECT_EQ(RTCrX509Certificates_FindByIssuerAndSerialNumber(&Set, &pL->Issuer, &pL->SerialNumber), &Set.paItems[2]);
    EXPECT_EQ(RTCrX509Certificates_FindByIssuerAndSerialNumber(&Set, &pL->Subject, &pL->SerialNumber), nullptr);
    RTCrX509Certificates_Delete(&Set);
}

// Verifies each link of the chain in place and as a copy, and then goes through the refusals, from
// a wrong key to NULL arguments, with their statuses and texts.
TEST(X509Certificate, Signatures)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    InPlace Root(F.bytes("root.der")), Inter(F.bytes("inter.der")), Leaf(F.bytes("leaf.der")), Ec(F.bytes("ec.der"));
    TestErrInfo Err;
    EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&Root.Rec, &Err), VINF_SUCCESS) << Err.msg();

    /* The chain, in place and as copies. */
    struct { const char *pszCert; InPlace *pIssuer; } const aChain[] = { { "root", &Root }, { "inter", &Root }, { "leaf", &Inter } };
    for (const auto &c : aChain)
    {
        // The key comes from the issuer: the root's for itself and for the intermediate, the
        // intermediate's for the leaf.
        PCRTCRX509SUBJECTPUBLICKEYINFO pKey = &c.pIssuer->Rec.TbsCertificate.SubjectPublicKeyInfo;
        InPlace Cert(F.bytes(std::string(c.pszCert) + ".der"));
        // Passes the key's algorithm parameters, whereas the copy below passes NULL for them; both
        // ways must verify.
        EXPECT_EQ(RTCrX509Certificate_VerifySignature(&Cert.Rec, &pKey->Algorithm.Algorithm, &pKey->Algorithm.Parameters,
                                                      &pKey->SubjectPublicKey, &Err), VINF_SUCCESS) << c.pszCert << ": " << Err.msg();
        RTCRX509CERTIFICATE Copy;
        ASSERT_EQ(RTCrX509Certificate_ReadFromFile(&Copy, F.path(std::string(c.pszCert) + ".pem").c_str(), 0,
                                                   &g_RTAsn1DefaultAllocator, NULL), VINF_SUCCESS);
        EXPECT_EQ(RTCrX509Certificate_VerifySignature(&Copy, &pKey->Algorithm.Algorithm, NULL, &pKey->SubjectPublicKey, &Err),
                  VINF_SUCCESS) << c.pszCert << ": " << Err.msg();
        /* The wrong key fails. */
        PCRTCRX509SUBJECTPUBLICKEYINFO pOwn = &Copy.TbsCertificate.SubjectPublicKeyInfo;
        // The root is its own issuer, so its own key is the right one and must be left out of the
        // wrong-key check.
        if (c.pIssuer != &Root || strcmp(c.pszCert, "root") != 0)
        {
            EXPECT_LT(RTCrX509Certificate_VerifySignature(&Copy, &pOwn->Algorithm.Algorithm, NULL, &pOwn->SubjectPublicKey, NULL), 0)
                << c.pszCert;
        }
        RTCrX509Certificate_Delete(&Copy);
    }

    /* A key whose algorithm is not the signature's cipher: refused before any cryptography. */
    PCRTCRX509SUBJECTPUBLICKEYINFO pEcKey = &Ec.Rec.TbsCertificate.SubjectPublicKeyInfo;
    EXPECT_EQ(RTCrX509Certificate_VerifySignature(&Root.Rec, &pEcKey->Algorithm.Algorithm, NULL, &pEcKey->SubjectPublicKey, &Err),
              VERR_CR_X509_CERT_SIGN_ALGO_MISMATCH);
    // The text gives the cipher behind the signature, RSA, then in parentheses the signature
    // algorithm, SHA-256 with RSA, and last the key's algorithm, EC.
    EXPECT_EQ(Err.msg(), "Certificate signature cipher algorithm mismatch: cert uses 1.2.840.113549.1.1.1 (1.2.840.113549.1.1.11)"
                         " while key uses 1.2.840.10045.2.1");
    /* An algorithm the library does not know (ECDSA). */
    EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&Ec.Rec, &Err), VERR_CR_X509_UNKNOWN_CERT_SIGN_ALGO);
    EXPECT_EQ(Err.msg(), "Certificate signature algorithm not known: 1.2.840.10045.4.3.2");

    /* Bad arguments. */
    PCRTCRX509SUBJECTPUBLICKEYINFO pKey = &Root.Rec.TbsCertificate.SubjectPublicKeyInfo;
    EXPECT_EQ(RTCrX509Certificate_VerifySignature(NULL, &pKey->Algorithm.Algorithm, NULL, &pKey->SubjectPublicKey, NULL),
              VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrX509Certificate_VerifySignature(&Root.Rec, NULL, NULL, &pKey->SubjectPublicKey, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCrX509Certificate_VerifySignature(&Root.Rec, &pKey->Algorithm.Algorithm, NULL, NULL, NULL), VERR_INVALID_POINTER);
    RTCRX509CERTIFICATE Absent;
    // A zeroed record is a valid pointer to an absent certificate. It gives
    // VERR_INVALID_PARAMETER, while a NULL pointer gives VERR_INVALID_POINTER.
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&Absent, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(NULL, NULL), VERR_INVALID_POINTER);
}

// Repeats the checks on the certificates of the machine it runs on. The contents vary from one
// system to another, so the test counts what it covered instead of expecting particular
// certificates.
TEST(X509Certificate, SystemBundle)
{
    Der bundle;
    {
        // The path does not exist on each system. GTEST_SKIP returns from the test, so nothing
        // below runs without a bundle.
        std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        if (!in)
            GTEST_SKIP() << "no system CA bundle";
        bundle.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    PCRTCRPEMSECTION pSections = NULL;
    // The sections form a linked list that the caller owns and that RTCrPemFreeSections releases
    // after the loop.
    ASSERT_EQ(RTCrPemParseContent(bundle.data(), bundle.size(), RTCRPEM_F_PEM_ONLY, g_aRTCrX509CertificateMarkers,
                                  g_cRTCrX509CertificateMarkers, &pSections, NULL), VINF_SUCCESS);
    unsigned cCerts = 0, cRsaSelfSigned = 0, cNamesCompared = 0;
    RTTIMESPEC Now;
    RTTimeNow(&Now);
    for (PCRTCRPEMSECTION pSection = pSections; pSection; pSection = pSection->pNext)
    {
        // InPlace takes its argument by value and so keeps bytes of its own; der stays available
        // for OpenSSL, for the buffer reader and for the final comparison.
        Der der(pSection->pbData, pSection->pbData + pSection->cbData);
        InPlace C(der);
        ASSERT_EQ(C.rc, VINF_SUCCESS) << cCerts << ": " << C.Err.msg();
        EXPECT_EQ(RTCrX509Certificate_CheckSanity(&C.Rec, 0, &C.Err, "Cert"), VINF_SUCCESS) << cCerts << ": " << C.Err.msg();
        cCerts++;

        const unsigned char *pb = der.data();
        X509 *pX509 = d2i_X509(NULL, &pb, (long)der.size());
        ASSERT_NE(pX509, nullptr);
        /* Names with attributes outside the short-name table do not format; the others read as OpenSSL's. */
        std::string const strOurs = ourName(&C.Rec.TbsCertificate.Subject);
        // One status is accepted as a reason to skip the comparison. Any other failure text goes
        // on to the comparison with OpenSSL's name and fails there.
        if (strOurs != "status " + std::to_string(VERR_CR_X509_NAME_MISSING_RDN_MAP_ENTRY))
        {
            EXPECT_EQ(strOurs, osslName(X509_get_subject_name(pX509))) << cCerts;
            cNamesCompared++;
        }
        uint32_t const fExFlags = X509_get_extension_flags(pX509);
        if (fExFlags & EXFLAG_KUSAGE)
        {
            EXPECT_EQ(C.Rec.TbsCertificate.fKeyUsage, mapKu(X509_get_key_usage(pX509))) << cCerts;
        }
        X509_free(pX509);

        // Limited to RSA keys because the library does not know ECDSA signatures, as the
        // Signatures test shows for the EC certificate.
        if (   RTCrX509Certificate_IsSelfSigned(&C.Rec)
            && RTAsn1ObjId_CompareWithString(&C.Rec.TbsCertificate.SubjectPublicKeyInfo.Algorithm.Algorithm,
                                             "1.2.840.113549.1.1.1") == 0)
        {
            cRsaSelfSigned++;
            EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&C.Rec, &C.Err), VINF_SUCCESS) << cCerts << ": " << C.Err.msg();
            RTCRX509CERTIFICATE Copy;
            ASSERT_EQ(RTCrX509Certificate_ReadFromBuffer(&Copy, der.data(), der.size(), 0, &g_RTAsn1DefaultAllocator, NULL, "b"),
                      VINF_SUCCESS);
            EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&Copy, &C.Err), VINF_SUCCESS) << cCerts << ": " << C.Err.msg();
            // The bytes must match after the signature check on the same record, so verifying must
            // not change what it encodes to.
            EXPECT_EQ(derEncode(&Copy.SeqCore), der) << cCerts;
            RTCrX509Certificate_Delete(&Copy);
        }
    }
    RTCrPemFreeSections(pSections);
    // Lower bounds against an empty pass: without them a loop over no sections, or one that
    // skipped each name or signature, would succeed.
    EXPECT_GT(cCerts, 50u);
    EXPECT_GT(cRsaSelfSigned, 20u);
    EXPECT_GT(cNamesCompared, 50u);
}

/* ------------------------------------------------------------------------
 * Certificates built in the test
 * ------------------------------------------------------------------------ */

Der g_sha256Rsa() { return derSeq({derOid("1.2.840.113549.1.1.11"), Der{0x05, 0x00}}); }

// The parts of a certificate for makeCert. The defaults give a sane version 3 certificate without
// extensions, so a test changes just the field it is about. Except for iVersion the fields hold
// complete DER elements, tag and length included, which also allows malformed ones.
struct TbsSpec
{
    // The encoded number is one less than the version's name: 2 is version 3 and 1 is version 2.
    // Without the field, version 1 applies.
    int  iVersion = 2;          /* -1: absent */
    Der  serial = Der{0x02, 0x01, 0x01};
    Der  subject = derName({{"2.5.4.3", 0x0c, "Test"}});
    // Inserted as it is after the public key; left empty it adds nothing.
    Der  uniqueIds;
    Der  exts;                  /* the SEQUENCE OF Extension; empty: no [3] */
    // Used for the outer algorithm alone. The one inside the signed part is fixed in makeCert, so
    // a change here makes the two disagree.
    Der  sigAlg = g_sha256Rsa();
    // Starts as a UTCTime (0x17) and ends as a GeneralizedTime (0x18) with 99991231235959Z, the
    // value that stands for no expiry.
    Der  validity = derSeq({derStr(0x17, "200101000000Z"), derStr(0x18, "99991231235959Z")});
};

// Assembles a certificate in the order that X.509 prescribes. The key and the signature are a few
// arbitrary bytes, so the result is fit for decoding and sanity checks but cannot pass a signature
// check.
Der makeCert(const TbsSpec &s)
{
    Der tbsContent;
    // For version 3 this gives a0 03 02 01 02. A single content byte is written, so the value must
    // stay below 128 to remain positive.
    if (s.iVersion >= 0)
        tbsContent = derTlv(0xa0, Der{0x02, 0x01, (uint8_t)s.iVersion});
    Der spki = derSeq({derSeq({derOid("1.2.840.113549.1.1.1"), Der{0x05, 0x00}}), Der{0x03, 0x06, 0x00, 1, 2, 3, 4, 5}});
    tbsContent = derCat({tbsContent, s.serial, g_sha256Rsa(), derName({{"2.5.4.3", 0x0c, "Issuer"}}), s.validity, s.subject, spki,
                         s.uniqueIds});
    // The test is on bytes, not on entries: derSeq({}) is 30 00 and thus not empty, and gives a
    // [3] wrapper around an empty list.
    if (!s.exts.empty())
        tbsContent = derCat({tbsContent, derTlv(0xa3, s.exts)});
    return derSeq({derTlv(0x30, tbsContent), s.sigAlg, Der{0x03, 0x02, 0x00, 0x00}});
}

// Wraps the value in the OCTET STRING of an Extension without looking at it. The critical flag is
// written just when it is TRUE, as DER leaves out the default FALSE.
Der extOf(const char *pszOid, const Der &value, bool fCritical = false)
{
    if (fCritical)
        return derSeq({derOid(pszOid), Der{0x01, 0x01, 0xff}, derTlv(0x04, value)});
    return derSeq({derOid(pszOid), derTlv(0x04, value)});
}

// Each row breaks one rule, or sits just inside it, and is checked twice: on the record decoded in
// place and through ReadFromBuffer, which has to give the same status.
TEST(X509Certificate, SanityRules)
{
    Der bc = extOf("2.5.29.19", derSeq({}));
    Der san = extOf("2.5.29.17", derSeq({derStr(0x82, "www.example.com")}), true);
    // 0x11 has its top bit clear, so the numbers are positive without a padding byte and the
    // serial lengths are exactly 1024 and 1025.
    Der big1024(1024, 0x11), big1025(1025, 0x11);
    struct { const char *pszWhat; TbsSpec s; int rc; const char *pszMsg; } aCases[] =
    {
        { "v3 with extensions", {}, VINF_SUCCESS, NULL },
        { "no version, extensions", {}, VERR_CR_X509_TBSCERT_EXTS_REQ_V3, "RTCRX509CERTIFICATE::TbsCertificate: Extensions requires version 3" },
        { "v2, extensions", {}, VERR_CR_X509_TBSCERT_EXTS_REQ_V3, NULL },
        { "version 3 (value)", {}, VERR_CR_X509_TBSCERT_UNSUPPORTED_VERSION, "RTCRX509CERTIFICATE::TbsCertificate: Unknown Version number: 3" },
        { "serial 1024", {}, VINF_SUCCESS, NULL },
        { "serial 1025", {}, VERR_CR_X509_TBSCERT_SERIAL_NUMBER_OUT_OF_BOUNDS, "RTCRX509CERTIFICATE::TbsCertificate: Bad SerialNumber length: 1025" },
        { "serial empty", {}, VERR_CR_X509_TBSCERT_SERIAL_NUMBER_OUT_OF_BOUNDS, "RTCRX509CERTIFICATE::TbsCertificate: Bad SerialNumber length: 0" },
        { "v2 unique id", {}, VINF_SUCCESS, NULL },
        { "v1 unique id", {}, VERR_CR_X509_TBSCERT_UNIQUE_IDS_REQ_V2,
          "RTCRX509CERTIFICATE::TbsCertificate: IssuerUniqueId and SubjectUniqueId requires version 2" },
        { "algorithm mismatch", {}, VERR_CR_X509_CERT_TBS_SIGN_ALGO_MISMATCH,
          "Cert: SignatureAlgorithm (1.2.840.113549.1.1.5) does not match TbsCertificate.Signature (1.2.840.113549.1.1.11)." },
        { "empty subject with SAN", {}, VINF_SUCCESS, NULL },
        { "empty subject without SAN", {}, VERR_CR_X509_NAME_EMPTY_SET, "RTCRX509TBSCERTIFICATE::Subject: Has no components." },
        { "no expiry", {}, VINF_SUCCESS, NULL },
    };
    // The specs are filled in by row index, so a row inserted into or removed from the table
    // shifts these assignments. The first and the last row show the accepted cases, and the last
    // one needs no change because the default validity has no expiry.
    aCases[0].s.exts = derSeq({bc});
    aCases[1].s.exts = derSeq({bc});
    aCases[1].s.iVersion = -1;
    aCases[2].s.exts = derSeq({bc});
    aCases[2].s.iVersion = 1;
    aCases[3].s.iVersion = 3;
    aCases[4].s.serial = derTlv(0x02, big1024);
    aCases[5].s.serial = derTlv(0x02, big1025);
    aCases[6].s.serial = Der{0x02, 0x00};
    aCases[7].s.iVersion = 1;
    // [1] IMPLICIT BIT STRING of two bytes: no unused bits, then 0xaa.
    aCases[7].s.uniqueIds = Der{0x81, 0x02, 0x00, 0xaa};
    aCases[8].s.iVersion = -1;
    aCases[8].s.uniqueIds = Der{0x81, 0x02, 0x00, 0xaa};
    aCases[9].s.sigAlg = derSeq({derOid("1.2.840.113549.1.1.5"), Der{0x05, 0x00}});
    aCases[10].s.subject = derTlv(0x30, Der());
    aCases[10].s.exts = derSeq({san});
    aCases[11].s.subject = derTlv(0x30, Der());
    aCases[11].s.exts = derSeq({bc});
    for (auto &c : aCases)
    {
        Der der = makeCert(c.s);
        InPlace C(der);
        // Picks the row with the empty serial out of the two that share this status: its element
        // is 02 00, two bytes long. It already fails in the decoder, so the sanity status of the
        // row is not reached here.
        if (c.rc == VERR_CR_X509_TBSCERT_SERIAL_NUMBER_OUT_OF_BOUNDS && c.s.serial.size() == 2)
        {
            /* An INTEGER without content bytes does not decode (DER); build it by hand instead. */
            EXPECT_LT(C.rc, 0);
            continue;
        }
        // The other defects are well-formed DER and must decode, which leaves the refusal to the
        // sanity check.
        ASSERT_EQ(C.rc, VINF_SUCCESS) << c.pszWhat << ": " << C.Err.msg();
        TestErrInfo Err;
        EXPECT_EQ(RTCrX509Certificate_CheckSanity(&C.Rec, 0, &Err, "Cert"), c.rc) << c.pszWhat << ": " << Err.msg();
        if (c.pszMsg)
        {
            EXPECT_EQ(Err.msg(), c.pszMsg) << c.pszWhat;
        }
        /* Read through the buffer path: the same verdict, and the record is only written on success. */
        RTCRX509CERTIFICATE Copy;
        // Zeroed because a refused certificate must leave the record as it was, and the presence
        // check below then finds it absent.
        memset(&Copy, 0, sizeof(Copy));
        int rc = RTCrX509Certificate_ReadFromBuffer(&Copy, der.data(), der.size(), 0, &g_RTAsn1DefaultAllocator, NULL, "b");
        EXPECT_EQ(rc, c.rc) << c.pszWhat;
        EXPECT_EQ(RTASN1CORE_IS_PRESENT(&Copy.SeqCore), RT_SUCCESS(c.rc)) << c.pszWhat;
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(derEncode(&Copy.SeqCore), der) << c.pszWhat;
        }
        RTCrX509Certificate_Delete(&Copy);
    }

    /* 99991231235959Z counts as valid now. */
    InPlace NoExpiry(makeCert(TbsSpec()));
    RTTIMESPEC Now;
    EXPECT_TRUE(RTCrX509Validity_IsValidAtTimeSpec(&NoExpiry.Rec.TbsCertificate.Validity, RTTimeNow(&Now)));

    /* A serial INTEGER with no content bytes, made by hand in the decoded record. */
    InPlace Hand(makeCert(TbsSpec()));
    // Changing the length in the decoded record reaches the lower bound of the serial check, which
    // no encoded certificate gets to because the decoder refuses it first.
    Hand.Rec.TbsCertificate.SerialNumber.Asn1Core.cb = 0;
    TestErrInfo Err;
    EXPECT_EQ(RTCrX509Certificate_CheckSanity(&Hand.Rec, 0, &Err, "Cert"), VERR_CR_X509_TBSCERT_SERIAL_NUMBER_OUT_OF_BOUNDS);
    EXPECT_EQ(Err.msg(), "RTCRX509CERTIFICATE::TbsCertificate: Bad SerialNumber length: 0");
}

// Gives each extension that the summary has a flag for twice and then once, and afterwards covers
// the kinds that may repeat, the empty list and a second pass over changed extensions.
TEST(X509Certificate, DuplicateExtensions)
{
    struct { const char *pszOid; Der value; const char *pszFlag; } const aCases[] =
    {
        { "2.5.29.15", Der{0x03, 0x02, 0x07, 0x80}, "RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE" },
        { "2.5.29.37", derSeq({derOid("1.3.6.1.5.5.7.3.1")}), "RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE" },
        { "2.5.29.14", Der{0x04, 0x01, 0x01}, "RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_KEY_IDENTIFIER" },
        { "2.5.29.17", derSeq({derStr(0x82, "a")}), "RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_ALT_NAME" },
        { "2.5.29.18", derSeq({derStr(0x82, "a")}), "RTCRX509TBSCERTIFICATE_F_PRESENT_ISSUER_ALT_NAME" },
        { "2.5.29.32", derSeq({derSeq({derOid("1.2.3")})}), "RTCRX509TBSCERTIFICATE_F_PRESENT_CERTIFICATE_POLICIES" },
        { "2.5.29.33", derSeq({derSeq({derOid("1.2.3"), derOid("1.2.4")})}), "RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_MAPPINGS" },
        { "2.5.29.19", derSeq({}), "RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS" },
        { "2.5.29.30", derSeq({}), "RTCRX509TBSCERTIFICATE_F_PRESENT_NAME_CONSTRAINTS" },
        { "2.5.29.36", derSeq({}), "RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_CONSTRAINTS" },
        { "2.5.29.35", derSeq({}), "RTCRX509TBSCERTIFICATE_F_PRESENT_AUTHORITY_KEY_IDENTIFIER" },
        { "2.5.29.1",  derSeq({}), "RTCRX509TBSCERTIFICATE_F_PRESENT_OLD_AUTHORITY_KEY_IDENTIFIER" },
        { "2.5.29.54", Der{0x02, 0x01, 0x00}, "RTCRX509TBSCERTIFICATE_F_PRESENT_INHIBIT_ANY_POLICY" },
    };
    for (const auto &c : aCases)
    {
        TbsSpec s;
        s.exts = derSeq({extOf(c.pszOid, c.value), extOf(c.pszOid, c.value)});
        InPlace C(makeCert(s));
        // The duplicate is reported by decoding itself, before any sanity check, because the
        // summary is built at that point.
        EXPECT_EQ(C.rc, VERR_CR_X509_TBSCERT_DUPLICATE_EXTENSION) << c.pszOid;
        EXPECT_EQ(C.Err.msg(), std::string("Duplicate extension ") + c.pszFlag);
        // A record that failed to decode must read as absent, though the extensions before the
        // duplicate had been processed.
        EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&C.Rec.SeqCore));

        /* Once is fine. */
        s.exts = derSeq({extOf(c.pszOid, c.value)});
        InPlace Once(makeCert(s));
        EXPECT_EQ(Once.rc, VINF_SUCCESS) << c.pszOid << ": " << Once.Err.msg();
    }
    /* Repeating identifiers outside the table, and acceptable policies. */
    TbsSpec s;
    s.exts = derSeq({extOf("1.2.3.4", Der{1}), extOf("1.2.3.4", Der{2}), extOf("2.5.29.52", Der{}), extOf("2.5.29.52", Der{})});
    InPlace C(makeCert(s));
    ASSERT_EQ(C.rc, VINF_SUCCESS) << C.Err.msg();
    // Both kinds may repeat. The values here, a lone byte or nothing at all, are not valid DER
    // either, so the test also requires that their content is not parsed.
    EXPECT_EQ(C.Rec.TbsCertificate.fFlags, RTCRX509TBSCERTIFICATE_F_PRESENT_OTHER | RTCRX509TBSCERTIFICATE_F_PRESENT_ACCEPTABLE_CERT_POLICIES);

    /* An empty extension list. */
    TbsSpec e;
    e.exts = derSeq({});
    InPlace Empty(makeCert(e));
    // 30 00 inside [3] decodes and counts as no extensions at all.
    ASSERT_EQ(Empty.rc, VINF_SUCCESS);
    EXPECT_EQ(Empty.Rec.TbsCertificate.fFlags, RTCRX509TBSCERTIFICATE_F_PRESENT_NONE);

    /* Reprocessing stops at a duplicate and keeps what came before. */
    TbsSpec k;
    k.exts = derSeq({extOf("2.5.29.19", derSeq({})), extOf("2.5.29.14", Der{0x04, 0x01, 0x01})});
    InPlace K(makeCert(k));
    ASSERT_EQ(K.rc, VINF_SUCCESS);
    PRTCRX509TBSCERTIFICATE pTbs = &K.Rec.TbsCertificate;
    // A plain structure copy, good as long as the original is put back before the record is
    // deleted. Until then both items share the content of the first identifier.
    RTASN1OBJID Saved = pTbs->T3.Extensions.paItems[1].ExtnId;
    pTbs->T3.Extensions.paItems[1].ExtnId = pTbs->T3.Extensions.paItems[0].ExtnId;
    TestErrInfo Err;
    EXPECT_EQ(RTCrX509TbsCertificate_ReprocessExtensions(pTbs, &Err), VERR_CR_X509_TBSCERT_DUPLICATE_EXTENSION);
    // Decoding had set the subject key identifier flag as well. Its absence shows that
    // reprocessing starts from an empty summary and stops at the second item, which now reads as
    // another basicConstraints.
    EXPECT_EQ(pTbs->fFlags, RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS);
    EXPECT_NE(pTbs->pBasicConstraints, nullptr);
    pTbs->T3.Extensions.paItems[1].ExtnId = Saved;
    // With the identifier restored the same record processes cleanly, and the error argument may
    // be NULL.
    EXPECT_EQ(RTCrX509TbsCertificate_ReprocessExtensions(pTbs, NULL), VINF_SUCCESS);
}

// Puts each purpose identifier into a certificate by itself and checks the exact bits it sets.
TEST(X509Certificate, PurposeTable)
{
    // The bit 0x10000 collects identifiers that the table does not know. An identifier one arc
    // longer than a known one, or one arc shorter, lands there too, so matching is on the whole
    // identifier. Rows with 0 are known purposes that set nothing, which differs from being
    // unknown.
    struct { const char *pszOid; uint64_t fBit; } const aCases[] =
    {
        { "2.5.29.37.0", 0x1 },
        { "1.3.6.1.5.5.7.3.1", 0x2 }, { "1.3.6.1.5.5.7.3.2", 0x4 }, { "1.3.6.1.5.5.7.3.3", 0x8 }, { "1.3.6.1.5.5.7.3.4", 0x10 },
        { "1.3.6.1.5.5.7.3.5", 0x20 }, { "1.3.6.1.5.5.7.3.6", 0x40 }, { "1.3.6.1.5.5.7.3.7", 0x80 }, { "1.3.6.1.5.5.7.3.8", 0x100 },
        { "1.3.6.1.5.5.7.3.9", 0x200 }, { "1.3.6.1.5.5.7.3.10", 0x400 }, { "1.3.6.1.5.5.7.3.11", 0x800 },
        { "1.3.6.1.5.5.7.3.12", 0x10000 }, { "1.3.6.1.5.5.7.3.13", 0x1000 }, { "1.3.6.1.5.5.7.3.14", 0x2000 },
        { "1.3.6.1.5.5.7.3.15", 0x10000 }, { "1.3.6.1.5.5.7.3.1.1", 0x10000 }, { "1.3.6.1.5.5.7.3", 0x10000 },
        { "1.2.840.113635.100.4.1", 0x1000000 }, { "1.2.840.113635.100.4.1.1", 0x2000000 },
        { "1.2.840.113635.100.4.1.2", 0x4000000 }, { "1.2.840.113635.100.4.1.3", 0x8000000 },
        { "1.2.840.113635.100.4.1.4", 0x10000000 }, { "1.2.840.113635.100.4.4", 0x20000000 },
        { "1.2.840.113635.100.4.2", 0x10000 },
        { "1.3.6.1.4.1.311.10.3.2", UINT64_C(0x100000000) },
        { "1.3.6.1.4.1.311.10.3.6", 0 }, { "1.3.6.1.4.1.311.10.3.7", 0 }, { "1.3.6.1.4.1.311.10.3.8", 0 },
        { "1.3.6.1.4.1.311.61.1.1", 0 }, { "1.3.6.1.4.1.311.10.3.13", 0 }, { "1.3.6.1.4.1.311.10.5.1", 0 },
        { "1.3.6.1.4.1.311.10.5.2", 0 }, { "1.3.6.1.4.1.311.10.3.1", 0x10000 },
        { "1.2.3.4", 0x10000 },
    };
    for (const auto &c : aCases)
    {
        TbsSpec s;
        s.exts = derSeq({extOf("2.5.29.37", derSeq({derOid(c.pszOid)}))});
        InPlace C(makeCert(s));
        ASSERT_EQ(C.rc, VINF_SUCCESS) << c.pszOid;
        EXPECT_EQ(C.Rec.TbsCertificate.fExtKeyUsage, c.fBit) << c.pszOid;
    }
    TbsSpec s;
    s.exts = derSeq({extOf("2.5.29.37", derSeq({derOid("1.3.6.1.5.5.7.3.3"), derOid("1.3.6.1.5.5.7.3.12")}))});
    InPlace C(makeCert(s));
    // Several purposes add up: code signing gives 0x8 and the unlisted arc 12 gives 0x10000.
    EXPECT_EQ(C.Rec.TbsCertificate.fExtKeyUsage, 0x10008u);

    /* Key usage of 9 bits. */
    s.exts = derSeq({extOf("2.5.29.15", Der{0x03, 0x03, 0x07, 0x86, 0x80})});
    InPlace K(makeCert(s));
    ASSERT_EQ(K.rc, VINF_SUCCESS);
    // The value bytes are 07 86 80: seven unused bits, then 1000 0110 and 1000 0000. Counted from
    // the top bit, bits 0, 5, 6 and 8 are set, giving 0x1, 0x20, 0x40 and 0x100. Bit 8 lies in the
    // second byte, so a reader that stopped after one byte would miss it.
    EXPECT_EQ(K.Rec.TbsCertificate.fKeyUsage, 0x1u | 0x20u | 0x40u | 0x100u);
}

// Covers records that were not decoded from bytes: a clone must verify, a changed clone must not,
// and an initialised TbsCertificate must be empty of optional parts.
TEST(X509Certificate, InMemoryBuiltIsEncodedForTheSignature)
{
    ScriptMaterial &F = CertFiles::get();
    ASSERT_TRUE(F.ok());
    InPlace Root(F.bytes("root.der"));
    ASSERT_EQ(Root.rc, VINF_SUCCESS);
    /* A clone has no decoded content: its signature is checked over a fresh encoding. */
    RTCRX509CERTIFICATE Copy;
    ASSERT_EQ(RTCrX509Certificate_Clone(&Copy, &Root.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // Confirms the premise of the test: without content bytes the signature check cannot fall back
    // on the original encoding.
    EXPECT_EQ(Copy.TbsCertificate.SeqCore.uData.pv, nullptr);
    EXPECT_EQ(RTCrX509Certificate_VerifySignatureSelfSigned(&Copy, NULL), VINF_SUCCESS);
    /* Change the copy: the signature no longer holds. */
    RTCrX509Certificate_Delete(&Copy);
    ASSERT_EQ(RTCrX509Certificate_Clone(&Copy, &Root.Rec, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The old serial is released first, because the Init call that follows sets the member up
    // anew.
    RTAsn1Integer_Delete(&Copy.TbsCertificate.SerialNumber);
    ASSERT_EQ(RTAsn1Integer_InitU64(&Copy.TbsCertificate.SerialNumber, 12345, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The signature covers the old serial number, so the encoding with 12345 must no longer match
    // it. A check that reused the original bytes would pass here by mistake.
    EXPECT_LT(RTCrX509Certificate_VerifySignatureSelfSigned(&Copy, NULL), 0);
    RTCrX509Certificate_Delete(&Copy);

    RTCRX509TBSCERTIFICATE Tbs;
    ASSERT_EQ(RTCrX509TbsCertificate_Init(&Tbs, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Tbs.fFlags, 0u);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tbs.T0.CtxTag0));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Tbs.T3.CtxTag3));
    RTCrX509TbsCertificate_Delete(&Tbs);
}

} /* anonymous namespace */
