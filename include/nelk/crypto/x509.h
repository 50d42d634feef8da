/*
 * X.509 structures shared by certificates, signer information and trust
 * anchors: algorithm identifiers with the library's table of digest and
 * RSA signature identifiers, validity periods and subject public key
 * information; distinguished names and general names with their text form
 * and RFC 5280 matching; extensions and the values decoded from them;
 * certificates with their extension summary, matching, reading and
 * signature checks.
 */
#ifndef NELK_CRYPTO_X509_H
#define NELK_CRYPTO_X509_H

#include <nelk/types.h>
#include <nelk/asn1.h>
#include <nelk/time.h>
#include <nelk/crypto/x509-core-gen.h>
#include <nelk/crypto/x509-names-gen.h>
#include <nelk/crypto/x509-ext-gen.h>
#include <nelk/crypto/x509-cert-gen.h>

/* Gives the certificate code its shared vocabulary and the operations on the generated X.509
   records. Dotted identifiers name algorithms and extensions; the value kinds tell which decoded
   structure an extension carries, and the bit groups condense a certificate's extensions into
   words that can be tested quickly. Reading a certificate from a file or buffer fills a record,
   and the matching calls then compare names, serial numbers and constraints on it. Signature
   checks are separate calls that report a status, so a name match says nothing about a signature. */
RT_C_DECLS_BEGIN

/** @name Dotted object identifiers of the algorithm table
 * @{ */
#define RTCRX509ALGORITHMIDENTIFIERID_RSA                   "1.2.840.113549.1.1.1"
#define RTCRX509ALGORITHMIDENTIFIERID_MD2_WITH_RSA          "1.2.840.113549.1.1.2"
#define RTCRX509ALGORITHMIDENTIFIERID_MD4_WITH_RSA          "1.2.840.113549.1.1.3"
#define RTCRX509ALGORITHMIDENTIFIERID_MD5_WITH_RSA          "1.2.840.113549.1.1.4"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA1_WITH_RSA         "1.2.840.113549.1.1.5"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA256_WITH_RSA       "1.2.840.113549.1.1.11"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA384_WITH_RSA       "1.2.840.113549.1.1.12"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA512_WITH_RSA       "1.2.840.113549.1.1.13"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA224_WITH_RSA       "1.2.840.113549.1.1.14"
#define RTCRX509ALGORITHMIDENTIFIERID_MD2                   "1.2.840.113549.2.2"
#define RTCRX509ALGORITHMIDENTIFIERID_MD4                   "1.2.840.113549.2.4"
#define RTCRX509ALGORITHMIDENTIFIERID_MD5                   "1.2.840.113549.2.5"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA1                  "1.3.14.3.2.26"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA256                "2.16.840.1.101.3.4.2.1"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA384                "2.16.840.1.101.3.4.2.2"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA512                "2.16.840.1.101.3.4.2.3"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA224                "2.16.840.1.101.3.4.2.4"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA512T224            "2.16.840.1.101.3.4.2.5"
#define RTCRX509ALGORITHMIDENTIFIERID_SHA512T256            "2.16.840.1.101.3.4.2.6"
#define RTCRX509ALGORITHMIDENTIFIERID_WHIRLPOOL             "1.0.10118.3.0.55"
/** @} */

RTDECL(RTDIGESTTYPE) RTCrX509AlgorithmIdentifier_QueryDigestType(PCRTCRX509ALGORITHMIDENTIFIER pThis) RT_NOEXCEPT;
RTDECL(uint32_t)     RTCrX509AlgorithmIdentifier_QueryDigestSize(PCRTCRX509ALGORITHMIDENTIFIER pThis) RT_NOEXCEPT;
/* Returns an int, unlike the bool results of the Match calls below, so the two kinds cannot be
   swapped in a condition. */
RTDECL(int)          RTCrX509AlgorithmIdentifier_CompareWithString(PCRTCRX509ALGORITHMIDENTIFIER pThis, const char *pszObjId) RT_NOEXCEPT;
/* Takes a hash identifier and a signature identifier, in that order. SHA-256, for example, is
   2.16.840.1.101.3.4.2.1 as a hash and 1.2.840.113549.1.1.11 when combined with RSA. The last
   numbers of the two families do not run in parallel, so one cannot be computed from the other. */
RTDECL(int)          RTCrX509AlgorithmIdentifier_CompareDigestOidAndEncryptedDigestOid(const char *pszDigestOid,
                                                                                       const char *pszEncryptedDigestOid) RT_NOEXCEPT;
RTDECL(int)          RTCrX509AlgorithmIdentifier_CompareDigestAndEncryptedDigest(PCRTCRX509ALGORITHMIDENTIFIER pDigest,
                                                                                 PCRTCRX509ALGORITHMIDENTIFIER pEncryptedDigest) RT_NOEXCEPT;
/* Goes from a bare encryption identifier and a hash to the combined signature identifier: RSA
   (1.2.840.113549.1.1.1) with SHA-1 (1.3.14.3.2.26) corresponds to 1.2.840.113549.1.1.5. Not every
   hash has a partner in the table above: SHA-512/224, SHA-512/256 and Whirlpool have no RSA entry
   there. */
RTDECL(const char *) RTCrX509AlgorithmIdentifier_CombineEncryptionOidAndDigestOid(const char *pszEncryptionOid,
                                                                                   const char *pszDigestOid) RT_NOEXCEPT;
RTDECL(const char *) RTCrX509AlgorithmIdentifier_CombineEncryptionAndDigest(PCRTCRX509ALGORITHMIDENTIFIER pEncryption,
                                                                             PCRTCRX509ALGORITHMIDENTIFIER pDigest) RT_NOEXCEPT;
/* RFC 5280 counts both notBefore and notAfter as part of the validity period. */
RTDECL(bool)         RTCrX509Validity_IsValidAtTimeSpec(PCRTCRX509VALIDITY pThis, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT;

/** @name Names: short attribute names, text form, recoding
 * @{ */
RTDECL(const char *) RTCrX509Name_GetShortRdn(PCRTASN1OBJID pRdnId) RT_NOEXCEPT;
RTDECL(int)          RTCrX509Name_FormatAsString(PCRTCRX509NAME pThis, char *pszBuf, size_t cbBuf, size_t *pcbActual) RT_NOEXCEPT;
/* Compares against text, which suits a subject typed in by a person or kept in a list such as
   RTCRCERTWANTED::pszSubject. To link a certificate to its issuer, use the RFC 5280 comparison of
   two decoded names instead. */
RTDECL(bool)         RTCrX509Name_MatchWithString(PCRTCRX509NAME pThis, const char *pszString) RT_NOEXCEPT;
/* Unlike the other calls in this group it takes a name that is not const, along with an allocator,
   because the name itself is rewritten. Do not run it on a name that other code is reading at the
   same time. */
RTDECL(int)          RTCrX509Name_RecodeAsUtf8(PRTCRX509NAME pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT;
/** @} */

/** @name RFC 5280 name comparison and name constraints
 * @{ */
RTDECL(bool) RTCrX509AttributeTypeAndValue_MatchAsRdnByRfc5280(PCRTCRX509ATTRIBUTETYPEANDVALUE pLeft,
                                                               PCRTCRX509ATTRIBUTETYPEANDVALUE pRight) RT_NOEXCEPT;
/* A relative distinguished name is an ASN.1 SET, so the order of its attributes carries no
   meaning. The order of the RDNs within a whole name does. */
RTDECL(bool) RTCrX509RelativeDistinguishedName_MatchByRfc5280(PCRTCRX509ATTRIBUTETYPEANDVALUES pLeft,
                                                              PCRTCRX509ATTRIBUTETYPEANDVALUES pRight) RT_NOEXCEPT;
RTDECL(bool) RTCrX509Name_MatchByRfc5280(PCRTCRX509NAME pLeft, PCRTCRX509NAME pRight) RT_NOEXCEPT;
/* The arguments are not interchangeable: the constraint comes first. Under RFC 5280 a directory
   name constraint covers the subtree below it, so C=US, O=Acme lies within the constraint C=US but
   not the other way round. */
RTDECL(bool) RTCrX509Name_ConstraintMatch(PCRTCRX509NAME pConstraint, PCRTCRX509NAME pName) RT_NOEXCEPT;
RTDECL(bool) RTCrX509GeneralName_ConstraintMatch(PCRTCRX509GENERALNAME pConstraint, PCRTCRX509GENERALNAME pName) RT_NOEXCEPT;
/** @} */

/** @name Extension identifiers
 * @{ */
#define RTCRX509_ID_CE_OLD_AUTHORITY_KEY_IDENTIFIER_OID     "2.5.29.1"
#define RTCRX509_ID_CE_SUBJECT_KEY_IDENTIFIER_OID           "2.5.29.14"
#define RTCRX509_ID_CE_KEY_USAGE_OID                        "2.5.29.15"
#define RTCRX509_ID_CE_SUBJECT_ALT_NAME_OID                 "2.5.29.17"
#define RTCRX509_ID_CE_ISSUER_ALT_NAME_OID                  "2.5.29.18"
#define RTCRX509_ID_CE_BASIC_CONSTRAINTS_OID                "2.5.29.19"
#define RTCRX509_ID_CE_NAME_CONSTRAINTS_OID                 "2.5.29.30"
#define RTCRX509_ID_CE_CERTIFICATE_POLICIES_OID             "2.5.29.32"
#define RTCRX509_ID_CE_POLICY_MAPPINGS_OID                  "2.5.29.33"
#define RTCRX509_ID_CE_AUTHORITY_KEY_IDENTIFIER_OID         "2.5.29.35"
#define RTCRX509_ID_CE_POLICY_CONSTRAINTS_OID               "2.5.29.36"
#define RTCRX509_ID_CE_EXT_KEY_USAGE_OID                    "2.5.29.37"
#define RTCRX509_ID_CE_ACCEPTABLE_CERT_POLICIES_OID         "2.5.29.52"
#define RTCRX509_ID_CE_INHIBIT_ANY_POLICY_OID               "2.5.29.54"
/** @} */

/** @name RTCRX509EXTENSION::enmValue: what ExtnValue.pEncapsulated holds
 * @{ */
#define RTCRX509EXTENSIONVALUE_NOT_DECODED                  UINT32_C(0)
/** Not a decoded identifier: ExtnValue keeps its raw content. */
#define RTCRX509EXTENSIONVALUE_UNKNOWN                      UINT32_C(1)
/* These kinds are plain numbers, not bits, so compare them with ==. The value 2 is not assigned
   here. RFC 5280 encodes key usage as a BIT STRING. */
#define RTCRX509EXTENSIONVALUE_BIT_STRING                   UINT32_C(3)
#define RTCRX509EXTENSIONVALUE_OCTET_STRING                 UINT32_C(4)
#define RTCRX509EXTENSIONVALUE_INTEGER                      UINT32_C(5)
/* The shape of an extended key usage extension, which lists its purposes as object identifiers. */
#define RTCRX509EXTENSIONVALUE_SEQ_OF_OBJ_IDS               UINT32_C(6)
#define RTCRX509EXTENSIONVALUE_AUTHORITY_KEY_IDENTIFIER     UINT32_C(7)
#define RTCRX509EXTENSIONVALUE_OLD_AUTHORITY_KEY_IDENTIFIER UINT32_C(8)
#define RTCRX509EXTENSIONVALUE_CERTIFICATE_POLICIES         UINT32_C(9)
#define RTCRX509EXTENSIONVALUE_POLICY_MAPPINGS              UINT32_C(10)
#define RTCRX509EXTENSIONVALUE_BASIC_CONSTRAINTS            UINT32_C(11)
#define RTCRX509EXTENSIONVALUE_NAME_CONSTRAINTS             UINT32_C(12)
#define RTCRX509EXTENSIONVALUE_POLICY_CONSTRAINTS           UINT32_C(13)
/* Subject and issuer alternative names are both GeneralNames, so this kind alone does not tell
   them apart; the extension's identifier does. */
#define RTCRX509EXTENSIONVALUE_GENERAL_NAMES                UINT32_C(14)
/** @} */

RTDECL(int)  RTCrX509Extension_ExtnValue_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTCRX509EXTENSION pThis,
                                                    const char *pszErrorTag) RT_NOEXCEPT;
/* Both sides are subtrees here, so the name to be tested has to be wrapped in one. The constraint
   again comes first. */
RTDECL(bool) RTCrX509GeneralSubtree_ConstraintMatch(PCRTCRX509GENERALSUBTREE pConstraint, PCRTCRX509GENERALSUBTREE pName) RT_NOEXCEPT;

/** @name RTCRX509TBSCERTIFICATE::fFlags: the extensions present
 * @{ */
#define RTCRX509TBSCERTIFICATE_F_PRESENT_KEY_USAGE                  UINT32_C(0x00000001)
/* Each extension identifier defined above has its own bit in this group, so presence can be tested
   without walking the extension list. */
#define RTCRX509TBSCERTIFICATE_F_PRESENT_EXT_KEY_USAGE              UINT32_C(0x00000002)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_KEY_IDENTIFIER     UINT32_C(0x00000004)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_SUBJECT_ALT_NAME           UINT32_C(0x00000008)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_ISSUER_ALT_NAME            UINT32_C(0x00000010)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_CERTIFICATE_POLICIES       UINT32_C(0x00000020)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_MAPPINGS            UINT32_C(0x00000040)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_BASIC_CONSTRAINTS          UINT32_C(0x00000080)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_NAME_CONSTRAINTS           UINT32_C(0x00000100)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_POLICY_CONSTRAINTS         UINT32_C(0x00000200)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_AUTHORITY_KEY_IDENTIFIER   UINT32_C(0x00000400)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_OLD_AUTHORITY_KEY_IDENTIFIER UINT32_C(0x00000800)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_ACCEPTABLE_CERT_POLICIES   UINT32_C(0x00001000)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_INHIBIT_ANY_POLICY         UINT32_C(0x00002000)
#define RTCRX509TBSCERTIFICATE_F_PRESENT_OTHER                      UINT32_C(0x00400000)
/* A certificate without extensions is expressed by a set bit, not by zero. Test this bit instead
   of comparing fFlags with 0. */
#define RTCRX509TBSCERTIFICATE_F_PRESENT_NONE                       UINT32_C(0x00800000)
/** @} */

/** @name RTCRX509TBSCERTIFICATE::fKeyUsage bits (RFC 5280 KeyUsage named bits)
 * @{ */
#define RTCRX509CERT_KEY_USAGE_F_DIGITAL_SIGNATURE      RT_BIT_32(0)
#define RTCRX509CERT_KEY_USAGE_F_CONTENT_COMMITTMENT    RT_BIT_32(1)
#define RTCRX509CERT_KEY_USAGE_F_KEY_ENCIPHERMENT       RT_BIT_32(2)
#define RTCRX509CERT_KEY_USAGE_F_DATA_ENCIPHERMENT      RT_BIT_32(3)
#define RTCRX509CERT_KEY_USAGE_F_KEY_AGREEMENT          RT_BIT_32(4)
/* Bit n here is named bit n of RFC 5280, whereas DER stores named bit 0 as the top bit of the
   first byte. Certificate signing plus CRL signing is thus 0x20 | 0x40 = 0x60 here, but the byte
   0x06 in the encoding. */
#define RTCRX509CERT_KEY_USAGE_F_KEY_CERT_SIGN          RT_BIT_32(5)
#define RTCRX509CERT_KEY_USAGE_F_CRL_SIGN               RT_BIT_32(6)
#define RTCRX509CERT_KEY_USAGE_F_ENCIPHERMENT_ONLY      RT_BIT_32(7)
/* The ninth named bit, 0x100, lies in the second byte of the encoded bit string and does not fit
   an 8-bit variable. RFC 5280 gives this bit and the one before it a meaning only together with
   key agreement. */
#define RTCRX509CERT_KEY_USAGE_F_DECIPHERMENT_ONLY      RT_BIT_32(8)
/** @} */

/** @name RTCRX509TBSCERTIFICATE::fExtKeyUsage purpose bits
 * @{ */
#define RTCRX509CERT_EKU_F_ANY                              RT_BIT_64(0)
#define RTCRX509CERT_EKU_F_SERVER_AUTH                      RT_BIT_64(1)
#define RTCRX509CERT_EKU_F_CLIENT_AUTH                      RT_BIT_64(2)
/* A certificate that lists the any-purpose identifier has a different bit for it, so a test for
   this bit alone does not cover that case. */
#define RTCRX509CERT_EKU_F_CODE_SIGNING                     RT_BIT_64(3)
#define RTCRX509CERT_EKU_F_EMAIL_PROTECTION                 RT_BIT_64(4)
#define RTCRX509CERT_EKU_F_IPSEC_END_SYSTEM                 RT_BIT_64(5)
#define RTCRX509CERT_EKU_F_IPSEC_TUNNEL                     RT_BIT_64(6)
#define RTCRX509CERT_EKU_F_IPSEC_USER                       RT_BIT_64(7)
#define RTCRX509CERT_EKU_F_TIMESTAMPING                     RT_BIT_64(8)
#define RTCRX509CERT_EKU_F_OCSP_SIGNING                     RT_BIT_64(9)
#define RTCRX509CERT_EKU_F_DVCS                             RT_BIT_64(10)
#define RTCRX509CERT_EKU_F_SBGP_CERT_AA_SERVICE_AUTH        RT_BIT_64(11)
#define RTCRX509CERT_EKU_F_EAP_OVER_PPP                     RT_BIT_64(12)
#define RTCRX509CERT_EKU_F_EAP_OVER_LAN                     RT_BIT_64(13)
#define RTCRX509CERT_EKU_F_OTHER                            RT_BIT_64(16)
#define RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING               RT_BIT_64(24)
#define RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING_DEVELOPMENT   RT_BIT_64(25)
#define RTCRX509CERT_EKU_F_APPLE_SOFTWARE_UPDATE_SIGNING    RT_BIT_64(26)
#define RTCRX509CERT_EKU_F_APPLE_CODE_SIGNING_THIRD_PARTY   RT_BIT_64(27)
#define RTCRX509CERT_EKU_F_APPLE_RESOURCE_SIGNING           RT_BIT_64(28)
#define RTCRX509CERT_EKU_F_APPLE_SYSTEM_IDENTITY            RT_BIT_64(29)
/* This bit is 0x100000000, so a purpose mask must stay 64 bits wide; storing it in a uint32_t
   drops the bit silently. It is also distinct from RTCRX509CERT_EKU_F_TIMESTAMPING, so code that
   accepts either purpose has to test both. */
#define RTCRX509CERT_EKU_F_MS_TIMESTAMP_SIGNING             RT_BIT_64(32)
/** @} */

/** Read flag: PEM sections only (no raw DER fall-back); same value as RTCRPEM_F_PEM_ONLY. */
#define RTCRX509CERT_READ_F_PEM_ONLY        RT_BIT_32(1)

/* The flags and usage words are a summary of the extension list and do not follow later changes to
   that list by themselves, which is why the record is passed as writable. */
RTDECL(int)  RTCrX509TbsCertificate_ReprocessExtensions(PRTCRX509TBSCERTIFICATE pThis, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(bool) RTCrX509Certificate_IsSelfSigned(PCRTCRX509CERTIFICATE pCertificate) RT_NOEXCEPT;
/* RFC 5280 requires serial numbers to be unique per issuer only, so both parts are needed to
   identify a certificate. */
RTDECL(bool) RTCrX509Certificate_MatchIssuerAndSerialNumber(PCRTCRX509CERTIFICATE pCertificate, PCRTCRX509NAME pIssuer,
                                                            PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT;
RTDECL(PCRTCRX509CERTIFICATE) RTCrX509Certificates_FindByIssuerAndSerialNumber(PCRTCRX509CERTIFICATES pCertificates,
                                                                               PCRTCRX509NAME pIssuer,
                                                                               PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT;
/* The alternative names matter because RFC 5280 lets a certificate carry a directory name there as
   well as in its subject field. */
RTDECL(bool) RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(PCRTCRX509CERTIFICATE pCertificate, PCRTCRX509NAME pName) RT_NOEXCEPT;
RTDECL(int)  RTCrX509Certificate_ReadFromFile(PRTCRX509CERTIFICATE pCertificate, const char *pszFilename, uint32_t fFlags,
                                              PCRTASN1ALLOCATORVTABLE pAllocator, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* A buffer has no file name, so pszErrorTag labels the input in error reports. Without
   RTCRX509CERT_READ_F_PEM_ONLY in fFlags, input that has no PEM sections may be read as raw DER. */
RTDECL(int)  RTCrX509Certificate_ReadFromBuffer(PRTCRX509CERTIFICATE pCertificate, const void *pvBuffer, size_t cbBuffer,
                                                uint32_t fFlags, PCRTASN1ALLOCATORVTABLE pAllocator, PRTERRINFO pErrInfo,
                                                const char *pszErrorTag) RT_NOEXCEPT;
/* pThis is the signed certificate, while the algorithm, parameters and key describe the signer.
   For a certificate issued by another, take all three from the issuer's subject public key
   information, not from pThis. */
RTDECL(int)  RTCrX509Certificate_VerifySignature(PCRTCRX509CERTIFICATE pThis, PCRTASN1OBJID pAlgorithm,
                                                 PCRTASN1DYNTYPE pParameters, PCRTASN1BITSTRING pPublicKey,
                                                 PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* Needs no key argument because the certificate's own public key is the one to check against.
   Success shows that the certificate is consistent with itself, not that it is trusted. */
RTDECL(int)  RTCrX509Certificate_VerifySignatureSelfSigned(PCRTCRX509CERTIFICATE pThis, PRTERRINFO pErrInfo) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_X509_H */
