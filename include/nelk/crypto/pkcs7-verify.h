/*
 * Verification of PKCS #7 SignedData messages (Authenticode signatures, data
 * signatures and RFC 3161 time-stamp tokens): the content digests, the
 * signer certificates found in stores or in the message, path building and
 * validation at a signing time, a time-stamp's time or the caller's time, the
 * authenticated attributes, the signatures, and a second verdict by OpenSSL;
 * plus two ready-made certificate callbacks.
 *
 * Behaviour worth knowing:
 *  - A NULL validation time validates certificate paths without validity
 *    periods (no certificate expires).
 *  - A signer certificate found in the trusted store is not path-validated:
 *    the certificate callback alone judges it (with a NIL paths handle).
 *  - The signer's own signing-time attribute is tried first, with
 *    RTCRPKCS7VERIFYCERT_F_TIMESTAMP added to the purpose flags; then the
 *    counter-signers' signing times, a Microsoft time-stamp, and last the
 *    caller's time.
 *  - A Microsoft time-stamp counts only when its message imprint is the hash
 *    of the signer's encrypted digest (unless its check is skipped).
 *  - Bit 31 of the flags is internal and cleared on entry.
 */
#ifndef NELK_CRYPTO_PKCS7_VERIFY_H
#define NELK_CRYPTO_PKCS7_VERIFY_H

#include <nelk/time.h>
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/store.h>
#include <nelk/crypto/x509-certpaths.h>

RT_C_DECLS_BEGIN

/** @name RTCrPkcs7VerifySignedData flags
 * @{ */
/** A failure at a signing time is final for the signer. */
#define RTCRPKCS7VERIFY_SD_F_NO_RETRY_AFTER_SIGNING_TIME    UINT32_C(0x00000001)
/** A failure with a Microsoft time-stamp is final (no fall-back to the caller's time). */
#define RTCRPKCS7VERIFY_SD_F_NO_RETRY_AFTER_MS_TIMESTAMP    UINT32_C(0x00000002)
/** The signer's own signing-time attribute is passed over. */
#define RTCRPKCS7VERIFY_SD_F_IGNORE_OWN_SIGNING_TIME        UINT32_C(0x00000004)
/** Counter-signers' signing times are used without verifying the counter-signatures. */
#define RTCRPKCS7VERIFY_SD_F_SKIP_COUNTER_SIGNATURE_CHECK   UINT32_C(0x00000008)
/** A Microsoft time-stamp's time is used without verifying the time-stamp. */
#define RTCRPKCS7VERIFY_SD_F_SKIP_MS_TIMESTAMP_CHECK        UINT32_C(0x00000010)
/** Microsoft time-stamps are not looked for. */
#define RTCRPKCS7VERIFY_SD_F_IGNORE_MS_TIMESTAMPS           UINT32_C(0x00000020)
/** The message is a time-stamp: certificates are judged for time stamping, no OpenSSL cross-check. */
#define RTCRPKCS7VERIFY_SD_F_VERIFYING_TIMESTAMP            UINT32_C(0x00000040)
/** @} */

/** @name Certificate purpose flags given to the certificate callback
 * @{ */
/** The certificate signs the message content. */
#define RTCRPKCS7VERIFYCERT_F_SIGNED_DATA   UINT32_C(0x00000001)
/** The certificate signs a time-stamp or a signing time. */
#define RTCRPKCS7VERIFYCERT_F_TIMESTAMP     UINT32_C(0x00000002)
/** @} */

/**
 * Judges a signer certificate: (certificate, its validated paths or NIL when
 * it came from the trusted store, purpose flags, user pointer, error info);
 * a negative status rejects it.
 */
typedef DECLCALLBACKPTR(int, PFNRTCRPKCS7VERIFYCERTCALLBACK)(PCRTCRX509CERTIFICATE pCert, RTCRX509CERTPATHS hCertPaths,
                                                             uint32_t fFlags, void *pvUser, PRTERRINFO pErrInfo);

/** Requires digitalSignature (when key usage is given) for content signers and the time-stamping purpose for
 * time-stamp signers. */
RTDECL(int) RTCrPkcs7VerifyCertCallbackDefault(PCRTCRX509CERTIFICATE pCert, RTCRX509CERTPATHS hCertPaths,
                                               uint32_t fFlags, void *pvUser, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** As the default, and content signers must also carry the code-signing extended key usage. */
RTDECL(int) RTCrPkcs7VerifyCertCallbackCodeSigning(PCRTCRX509CERTIFICATE pCert, RTCRX509CERTPATHS hCertPaths,
                                                   uint32_t fFlags, void *pvUser, PRTERRINFO pErrInfo) RT_NOEXCEPT;

/**
 * Verifies a SignedData content information.
 *
 * @returns 0 or the first failing signer's status (or the OpenSSL
 *          cross-check's, when our own verdict was positive).
 * @param   pContentInfo        The message (only read).
 * @param   fFlags              RTCRPKCS7VERIFY_SD_F_XXX.
 * @param   hAdditionalCerts    Untrusted certificates for finding the signer and building paths (may be NIL).
 * @param   hTrustedCerts       Trust anchors (may be NIL).
 * @param   pValidationTime     The caller's time; NULL validates without validity periods.
 * @param   pfnVerifyCert       Certificate callback; NULL selects RTCrPkcs7VerifyCertCallbackDefault.
 * @param   pvUser              Passed to the callback.
 * @param   pErrInfo            Error information (may be NULL).
 */
RTDECL(int) RTCrPkcs7VerifySignedData(PCRTCRPKCS7CONTENTINFO pContentInfo, uint32_t fFlags, RTCRSTORE hAdditionalCerts,
                                      RTCRSTORE hTrustedCerts, PCRTTIMESPEC pValidationTime,
                                      PFNRTCRPKCS7VERIFYCERTCALLBACK pfnVerifyCert, void *pvUser,
                                      PRTERRINFO pErrInfo) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_PKCS7_VERIFY_H */
