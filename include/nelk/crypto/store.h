/*
 * Certificate stores: reference-counted handles over a provider that hand
 * out reference-counted certificate contexts (one encoded certificate or
 * trust anchor with its decoded form), searches walked with search-next
 * calls, and the in-memory store.
 */
#ifndef NELK_CRYPTO_STORE_H
#define NELK_CRYPTO_STORE_H

#include <nelk/types.h>
#include <nelk/asn1.h>

RT_C_DECLS_BEGIN

struct RTCRX509CERTIFICATE;
struct RTCRTAFTRUSTANCHORINFO;
struct RTCRX509NAME;

/** A certificate store. */
typedef struct RTCRSTOREINT *RTCRSTORE;
typedef RTCRSTORE           *PRTCRSTORE;
#define NIL_RTCRSTORE       ((RTCRSTORE)0)

/** A search's state, owned by the caller. */
typedef struct RTCRSTORECERTSEARCH
{
    uint64_t    auOpaque[4];
} RTCRSTORECERTSEARCH;
typedef RTCRSTORECERTSEARCH *PRTCRSTORECERTSEARCH;

/** The public part of a certificate context. */
typedef struct RTCRCERTCTX
{
    /** The kind of entry in the low byte (RTCRCERTCTX_F_ENC_XXX). */
    uint32_t                            fFlags;
    uint32_t                            cbEncoded;
    uint8_t const                      *pabEncoded;
    /** The decoded certificate (X.509 entries) or NULL. */
    struct RTCRX509CERTIFICATE const   *pCert;
    /** The decoded trust anchor information (trust anchor entries) or NULL. */
    struct RTCRTAFTRUSTANCHORINFO const *pTaInfo;
} RTCRCERTCTX;
typedef RTCRCERTCTX *PRTCRCERTCTX;
typedef RTCRCERTCTX const *PCRTCRCERTCTX;

/** @name Context flags and add flags
 * @{ */
#define RTCRCERTCTX_F_ENC_MASK          UINT32_C(0x000000ff)
/** DER-encoded X.509 certificate. */
#define RTCRCERTCTX_F_ENC_X509_DER      UINT32_C(0x00000000)
/** DER-encoded trust anchor information (TrustAnchorInfo). */
#define RTCRCERTCTX_F_ENC_TAF_DER       UINT32_C(0x00000001)
/** Add only when the store does not hold the same encoding yet. */
#define RTCRCERTCTX_F_ADD_IF_NOT_FOUND  UINT32_C(0x00010000)
/** Fillers: go on after a failed add (PEM files: carry on over bad sections). */
#define RTCRCERTADD_F_CONTINUE_ON_ERROR UINT32_C(0x00020000)
/** @} */

/** @name Store ids of the system snapshots
 * @{ */
#define RTCRSTOREID_USER_TRUSTED_CAS_AND_CERTIFICATES      1
#define RTCRSTOREID_SYSTEM_TRUSTED_CAS_AND_CERTIFICATES    2
/** @} */

#ifndef RTSTRTUPLE_DEFINED
# define RTSTRTUPLE_DEFINED
/** A text and its length (suffix filters). */
typedef struct RTSTRTUPLE
{
    const char *psz;
    size_t      cch;
} RTSTRTUPLE;
typedef RTSTRTUPLE *PRTSTRTUPLE;
typedef RTSTRTUPLE const *PCRTSTRTUPLE;
#endif

RTDECL(int)      RTCrStoreCreateInMem(PRTCRSTORE phStore, uint32_t cSizeHint) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrStoreRetain(RTCRSTORE hStore) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrStoreRelease(RTCRSTORE hStore) RT_NOEXCEPT;
RTDECL(int)      RTCrStoreCertAddEncoded(RTCRSTORE hStore, uint32_t fFlags, void const *pvSrc, size_t cbSrc,
                                         PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int)      RTCrStoreCertFindAll(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT;
RTDECL(int)      RTCrStoreCertFindBySubjectOrAltSubjectByRfc5280(RTCRSTORE hStore, struct RTCRX509NAME const *pSubject,
                                                                 PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT;
RTDECL(PCRTCRCERTCTX) RTCrStoreCertSearchNext(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT;
RTDECL(int)      RTCrStoreCertSearchDestroy(RTCRSTORE hStore, PRTCRSTORECERTSEARCH pSearch) RT_NOEXCEPT;
RTDECL(PCRTCRCERTCTX) RTCrStoreCertByIssuerAndSerialNo(RTCRSTORE hStore, struct RTCRX509NAME const *pIssuer,
                                                       PCRTASN1INTEGER pSerialNo) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrStoreCertCount(RTCRSTORE hStore) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrCertCtxRetain(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrCertCtxRelease(PCRTCRCERTCTX pCertCtx) RT_NOEXCEPT;
/** A new OpenSSL X509_STORE (passed as void *) holding the store's X.509 certificates. */
RTDECL(int)      RTCrStoreConvertToOpenSslCertStore(RTCRSTORE hStore, uint32_t fFlags, void **ppvOpenSslStore) RT_NOEXCEPT;
/** A new OpenSSL STACK_OF(X509) (passed as void *) holding the store's X.509 certificates. */
RTDECL(int)      RTCrStoreConvertToOpenSslCertStack(RTCRSTORE hStore, uint32_t fFlags, void **ppvOpenSslStack) RT_NOEXCEPT;

/** A wanted certificate: picked by subject text and/or fingerprints of its DER encoding. */
typedef struct RTCRCERTWANTED
{
    /** Subject name text (RTCrX509Name_MatchWithString) or NULL. */
    const char *pszSubject;
    /** The encoding's size; 0 for any. */
    uint16_t    cbEncoded;
    bool        fSha1Fingerprint;
    bool        fSha512Fingerprint;
    uint8_t     abSha1[20];
    uint8_t     abSha512[64];
    /** Not read by the store operations. */
    const void *pvUser;
} RTCRCERTWANTED;
typedef RTCRCERTWANTED const *PCRTCRCERTWANTED;
#ifdef __cplusplus
static_assert(sizeof(RTCRCERTWANTED) == 104, "RTCRCERTWANTED layout");
static_assert(__builtin_offsetof(RTCRCERTWANTED, abSha512) == 32, "RTCRCERTWANTED layout");
#endif

/** @name Filling and exporting
 * @{ */
RTDECL(int) RTCrStoreCertAddFromStore(RTCRSTORE hStore, uint32_t fFlags, RTCRSTORE hStoreSrc) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddFromFile(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddFromDir(RTCRSTORE hStore, uint32_t fFlags, const char *pszDir, PCRTSTRTUPLE paSuffixes,
                                    size_t cSuffixes, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddFromJavaKeyStoreInMem(RTCRSTORE hStore, uint32_t fFlags, void const *pvContent, size_t cbContent,
                                                  const char *pszErrorName, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddFromJavaKeyStore(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename,
                                             PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertCheckWanted(RTCRSTORE hStore, PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFound) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddWantedFromStore(RTCRSTORE hStore, uint32_t fFlags, RTCRSTORE hSrcStore, PCRTCRCERTWANTED paWanted,
                                            size_t cWanted, bool *pafFound) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddWantedFromFile(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename, PCRTCRCERTWANTED paWanted,
                                           size_t cWanted, bool *pafFound, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddWantedFromDir(RTCRSTORE hStore, uint32_t fFlags, const char *pszDir, PCRTSTRTUPLE paSuffixes,
                                          size_t cSuffixes, PCRTCRCERTWANTED paWanted, size_t cWanted, bool *pafFound,
                                          PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertAddWantedFromFishingExpedition(RTCRSTORE hStore, uint32_t fFlags, PCRTCRCERTWANTED paWanted,
                                                        size_t cWanted, bool *pafFound, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCertExportAsPem(RTCRSTORE hStore, uint32_t fFlags, const char *pszFilename) RT_NOEXCEPT;
/** A new in-memory store with the Windows system stores of a location (RTCRSTOREID_XXX). */
RTDECL(int) RTCrStoreCreateSnapshotById(PRTCRSTORE phStore, int enmStoreId, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int) RTCrStoreCreateSnapshotOfUserAndSystemTrustedCAsAndCerts(PRTCRSTORE phStore, PRTERRINFO pErrInfo) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_CRYPTO_STORE_H */
