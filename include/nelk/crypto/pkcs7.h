/*
 * PKCS #7 (RFC 2315) message records: content information with its content
 * decoded by type, signed data, signer informations, attributes, the
 * certificate choice and the sets of them; the accessors of signing times,
 * time-stamps and shipped certificates, and the signed-data sanity rules.
 */
#ifndef NELK_CRYPTO_PKCS7_H
#define NELK_CRYPTO_PKCS7_H

#include <nelk/crypto/x509.h>
#include <nelk/crypto/pkcs7-core-gen.h>
#include <nelk/crypto/pkcs7-select.h>
#include <nelk/crypto/pkcs7-gen.h>
#include <nelk/crypto/spc.h>
#include <nelk/crypto/tsp.h>

RT_C_DECLS_BEGIN

/** Content types. */
#define RTCRPKCS7SIGNEDDATA_OID                 "1.2.840.113549.1.7.2"
#define RTCR_PKCS7_DATA_OID                     "1.2.840.113549.1.7.1"
/** Attribute types. */
#define RTCR_PKCS9_ID_CONTENT_TYPE_OID          "1.2.840.113549.1.9.3"
#define RTCR_PKCS9_ID_MESSAGE_DIGEST_OID        "1.2.840.113549.1.9.4"
#define RTCR_PKCS9_ID_SIGNING_TIME_OID          "1.2.840.113549.1.9.5"
#define RTCR_PKCS9_ID_COUNTER_SIGNATURE_OID     "1.2.840.113549.1.9.6"
#define RTCR_PKCS9_ID_MS_TIMESTAMP              "1.3.6.1.4.1.311.3.3.1"

/** Check flags of RTCrPkcs7SignedData_CheckSanity (the low 16 bits are for the SignedData itself). */
/** Authenticode shape: one digest algorithm, no CRLs, one SignerInfo. */
#define RTCRPKCS7SD_SANITY_F_AUTHENTICODE_RULES     UINT32_C(0x00000001)
/** Every digest algorithm is known and has no parameters other than NULL. */
#define RTCRPKCS7SD_SANITY_F_KNOWN_DIGESTS          UINT32_C(0x00000002)
/** Certificates are carried and each signer's is among them. */
#define RTCRPKCS7SD_SANITY_F_SIGNER_CERTS_SHIPPED   UINT32_C(0x00000004)

/** True when the content type is signed data. */
RTDECL(bool) RTCrPkcs7ContentInfo_IsSignedData(PCRTCRPKCS7CONTENTINFO pThis) RT_NOEXCEPT;

/**
 * The first value of a signing-time attribute: the signer's own first, then
 * each counter-signer's in order.  @a ppSignerInfo (optional, in/out) is the
 * iterator: NULL in, it receives the SignerInfo that carries the returned time.
 */
RTDECL(PCRTASN1TIME) RTCrPkcs7SignerInfo_GetSigningTime(PCRTCRPKCS7SIGNERINFO pThis,
                                                        PCRTCRPKCS7SIGNERINFO *ppSignerInfo) RT_NOEXCEPT;

/** The GenTime of the first Microsoft RFC 3161 time-stamp of the signer (its ContentInfo through @a ppContentInfo). */
RTDECL(PCRTASN1TIME) RTCrPkcs7SignerInfo_GetMsTimestamp(PCRTCRPKCS7SIGNERINFO pThis,
                                                        PCRTCRPKCS7CONTENTINFO *ppContentInfo) RT_NOEXCEPT;

/** The first X.509 certificate of the set with the given issuer and serial number, or NULL. */
RTDECL(PCRTCRX509CERTIFICATE) RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(PCRTCRPKCS7SETOFCERTS pCertificates,
                                                                                  PCRTCRX509NAME pIssuer,
                                                                                  PCRTASN1INTEGER pSerialNumber) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_PKCS7_H */
