/*
 * Inside the certificate stores: the provider operations table, the store
 * handle record, the private header of a certificate context, and the
 * decoders of the two kinds of entry (certificate, trust anchor), which the
 * in-memory provider runs on every entry it adds and the wanted-certificate
 * operations use to decode and match certificates.
 */
#ifndef RT_COMMON_CRYPTO_STORE_INTERNAL_H
#define RT_COMMON_CRYPTO_STORE_INTERNAL_H

#include <nelk/crypto/store.h>

RT_C_DECLS_BEGIN

/** The operations of a store provider. */
typedef struct RTCRSTOREPROVIDER
{
    const char *pszName;
    DECLCALLBACKPTR(void, pfnDestroyStore)(void *pvProvider);
    DECLCALLBACKPTR(int, pfnCertGetPrivateKey)(void *pvProvider, PCRTCRCERTCTX pCertCtx, uint8_t *pbKey,
                                                   size_t cbKey, size_t *pcbKeyRet);
    DECLCALLBACKPTR(int, pfnCertFindAll)(void *pvProvider, PRTCRSTORECERTSEARCH pSearch);
    DECLCALLBACKPTR(PCRTCRCERTCTX, pfnCertSearchNext)(void *pvProvider, PRTCRSTORECERTSEARCH pSearch);
    DECLCALLBACKPTR(void, pfnCertSearchDestroy)(void *pvProvider, PRTCRSTORECERTSEARCH pSearch);
    DECLCALLBACKPTR(int, pfnCertAddEncoded)(void *pvProvider, uint32_t fFlags, uint8_t const *pbEncoded,
                                                uint32_t cbEncoded, PRTERRINFO pErrInfo);
    DECLCALLBACKPTR(int, pfnCertFindByIssuerAndSerialNo)(void *pvProvider, struct RTCRX509NAME const *pIssuer,
                                                             PCRTASN1INTEGER pSerialNo, PRTCRSTORECERTSEARCH pSearch);
    uintptr_t   uEndMarker;
} RTCRSTOREPROVIDER;
typedef RTCRSTOREPROVIDER const *PCRTCRSTOREPROVIDER;

#define RTCRSTOREPROVIDER_END_MARKER    42

/** A certificate context's private header, in front of its public part. */
typedef struct RTCRCERTCTXINT
{
    uint32_t volatile   u32Magic;
    uint32_t volatile   cRefs;
    DECLCALLBACKPTR(void, pfnDtor)(struct RTCRCERTCTXINT *pCertCtx);
    RTCRCERTCTX         Public;
} RTCRCERTCTXINT;
typedef RTCRCERTCTXINT *PRTCRCERTCTXINT;

#define RTCRCERTCTXINT_MAGIC        UINT32_C(0x19120623)
#define RTCRCERTCTXINT_MAGIC_DEAD   UINT32_C(0x19540607)

/** Makes a store handle over a provider instance (the provider's DestroyStore runs when this fails). */
DECLHIDDEN(int) rtCrStoreCreate(PCRTCRSTOREPROVIDER pProvider, void *pvProvider, PRTCRSTORE phStore) RT_NOEXCEPT;

/** The provider instance of a live store of that provider, else NULL. */
DECLHIDDEN(void *) rtCrStoreProviderInstance(RTCRSTORE hStore, PCRTCRSTOREPROVIDER pProvider) RT_NOEXCEPT;
/** The number of slots of an in-memory store's array (UINT32_MAX for anything else). */
DECLHIDDEN(uint32_t) rtCrStoreInMemQueryCapacity(RTCRSTORE hStore) RT_NOEXCEPT;
/**
 * The OpenSSL certificate (an X509, with a reference for the caller) of an
 * X.509 entry of an in-memory store, decoded from its bytes once and kept by
 * the entry.  Returns false when the context is no such entry; true with NULL
 * when the bytes do not decode or the reference cannot be taken.
 */
DECLHIDDEN(bool) rtCrStoreInMemQueryOpenSslCert(PCRTCRCERTCTX pCertCtx, void **ppvOsslCert) RT_NOEXCEPT;

/**
 * The decoder of one kind of entry: the size of its decoded record, decoding
 * (DER) with the name given, the sanity check, and the subject and
 * issuer-and-serial matching of the generic searches.  The record starts
 * with its ASN.1 core, through which it is deleted.
 */
typedef struct RTCRSTOREENTRYKIND
{
    uint32_t    cbRecord;
    const char *pszName;
    DECLCALLBACKPTR(int, pfnDecode)(PRTASN1CURSOR pCursor, void *pvRecord, const char *pszErrorTag);
    DECLCALLBACKPTR(int, pfnCheckSanity)(void const *pvRecord, PRTERRINFO pErrInfo, const char *pszErrorTag);
    DECLCALLBACKPTR(bool, pfnMatchSubject)(void const *pvRecord, struct RTCRX509NAME const *pName);
    /** Subject against a name text (X.509 certificates; the wanted-certificate operations). */
    DECLCALLBACKPTR(bool, pfnMatchSubjectString)(void const *pvRecord, const char *pszSubject);
    DECLCALLBACKPTR(bool, pfnMatchIssuerAndSerialNo)(void const *pvRecord, struct RTCRX509NAME const *pIssuer,
                                                         PCRTASN1INTEGER pSerialNo);
} RTCRSTOREENTRYKIND;
typedef RTCRSTOREENTRYKIND const *PCRTCRSTOREENTRYKIND;

/** The kind of DER X.509 certificate entries. */
extern DECLHIDDEN(RTCRSTOREENTRYKIND const) g_rtCrStoreX509CertKind;
extern DECLHIDDEN(RTCRSTOREENTRYKIND const) g_rtCrStoreTaInfoKind;

/** The decoder of an entry kind (RTCRCERTCTX_F_ENC_X509_DER or _TAF_DER), NULL while it has none. */
DECLHIDDEN(PCRTCRSTOREENTRYKIND) rtCrStoreEntryKind(uint32_t uKind) RT_NOEXCEPT;
/** Installs the decoder of an entry kind (returns the previous one); the certificate and trust anchor types do. */
DECLHIDDEN(PCRTCRSTOREENTRYKIND) rtCrStoreSetEntryKind(uint32_t uKind, PCRTCRSTOREENTRYKIND pKind) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_COMMON_CRYPTO_STORE_INTERNAL_H */
