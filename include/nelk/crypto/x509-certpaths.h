/*
 * Certificate paths: the tree of issuer chains that trusted and untrusted
 * certificate sources allow for one target certificate, the validation of
 * its trusted paths, its queries and dumps.
 */
#ifndef NELK_CRYPTO_X509_CERTPATHS_H
#define NELK_CRYPTO_X509_CERTPATHS_H

#include <nelk/types.h>
#include <nelk/asn1.h>
#include <nelk/time.h>
#include <nelk/errinfo.h>
#include <nelk/crypto/x509.h>
#include <nelk/crypto/store.h>

/* Works out how one target certificate can be chained to a trust anchor, behind an opaque,
   reference-counted handle. A caller creates the object for the target, supplies trusted and
   untrusted certificates and a time, either through the setters or in one call to the Ex form, and
   then builds the paths. The queries, validation and dumps that follow pick a built path by its
   index. The last reference is given up through the release call. */
RT_C_DECLS_BEGIN

struct RTCRPKCS7SETOFCERTS;

/** Handle of a certificate-paths object. */
typedef struct RTCRX509CERTPATHSINT *RTCRX509CERTPATHS;
typedef RTCRX509CERTPATHS          *PRTCRX509CERTPATHS;
#define NIL_RTCRX509CERTPATHS       ((RTCRX509CERTPATHS)0)

RTDECL(int)      RTCrX509CertPathsCreate(PRTCRX509CERTPATHS phCertPaths, PCRTCRX509CERTIFICATE pTarget) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsCreateEx(PRTCRX509CERTPATHS phCertPaths, PCRTCRX509CERTIFICATE pTarget,
                                           RTCRSTORE hTrustedStore, RTCRSTORE hUntrustedStore,
                                           PCRTCRX509CERTIFICATE paUntrustedCerts, uint32_t cUntrustedCerts,
                                           PCRTTIMESPEC pValidTime) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrX509CertPathsRetain(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrX509CertPathsRelease(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsSetTrustedStore(RTCRX509CERTPATHS hCertPaths, RTCRSTORE hTrustedStore) RT_NOEXCEPT;
/* Certificates from this source can link a chain together but give it no trust, so a root that is
   meant to end a path belongs in the trusted store. */
RTDECL(int)      RTCrX509CertPathsSetUntrustedStore(RTCRX509CERTPATHS hCertPaths, RTCRSTORE hUntrustedStore) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsSetUntrustedArray(RTCRX509CERTPATHS hCertPaths, PCRTCRX509CERTIFICATE paCerts,
                                                    uint32_t cCerts) RT_NOEXCEPT;
/* The set type is only forward-declared above, which keeps the PKCS #7 headers out of this one. */
RTDECL(int)      RTCrX509CertPathsSetUntrustedSet(RTCRX509CERTPATHS hCertPaths, struct RTCRPKCS7SETOFCERTS const *pSetOfCerts) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsSetValidTime(RTCRX509CERTPATHS hCertPaths, PCRTTIME pTime) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsSetValidTimeSpec(RTCRX509CERTPATHS hCertPaths, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT;
/* Configure the sources and the time before this call, since iPath in the calls below refers to
   the paths it produces. */
RTDECL(int)      RTCrX509CertPathsBuild(RTCRX509CERTPATHS hCertPaths, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrX509CertPathsGetPathCount(RTCRX509CERTPATHS hCertPaths) RT_NOEXCEPT;
/* Trust and verification are separate answers, pfTrusted and prcVerify. Subject and public key
   have their own outputs beside ppCert because a trust anchor may consist of a name and a key
   without a certificate. */
RTDECL(int)      RTCrX509CertPathsQueryPathInfo(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, bool *pfTrusted,
                                                uint32_t *pcNodes, PCRTCRX509NAME *ppSubject,
                                                PCRTCRX509SUBJECTPUBLICKEYINFO *ppPublicKeyInfo,
                                                PCRTCRX509CERTIFICATE *ppCert, PCRTCRCERTCTX *ppCertCtx,
                                                int *prcVerify) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrX509CertPathsGetPathLength(RTCRX509CERTPATHS hCertPaths, uint32_t iPath) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsGetPathVerifyResult(RTCRX509CERTPATHS hCertPaths, uint32_t iPath) RT_NOEXCEPT;
RTDECL(PCRTCRX509CERTIFICATE) RTCrX509CertPathsGetPathNodeCert(RTCRX509CERTPATHS hCertPaths, uint32_t iPath,
                                                               uint32_t iNode) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsValidateOne(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/* The number of valid paths comes back apart from the status, so a caller can tell how many passed
   as well as whether the call succeeded. */
RTDECL(int)      RTCrX509CertPathsValidateAll(RTCRX509CERTPATHS hCertPaths, uint32_t *pcValidPaths, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsDumpOne(RTCRX509CERTPATHS hCertPaths, uint32_t iPath, uint32_t uVerbosity,
                                          PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT;
RTDECL(int)      RTCrX509CertPathsDumpAll(RTCRX509CERTPATHS hCertPaths, uint32_t uVerbosity,
                                          PFNRTDUMPPRINTFV pfnPrintfV, void *pvUser) RT_NOEXCEPT;

RT_C_DECLS_END

#endif
