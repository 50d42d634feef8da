/*
 * Digest objects (RTCrDigest): a reference-counted handle that computes one
 * hash over data fed in pieces by driving a digest descriptor, a constant
 * table naming an algorithm, its object identifiers and its operations.
 * MD2, MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 are built in; any
 * other digest OpenSSL knows by object identifier is reached through the
 * "OpenSSL EVP" descriptor.
 */
#ifndef NELK_CRYPTO_DIGEST_H
#define NELK_CRYPTO_DIGEST_H

#include <nelk/types.h>
#include <nelk/errinfo.h>

RT_C_DECLS_BEGIN

struct RTASN1OBJID;

/** A digest descriptor; constant data a digest object points to. */
typedef struct RTCRDIGESTDESC
{
    /** Name, e.g. "sha-256". */
    const char             *pszName;
    /** Dotted object identifier of the algorithm, or NULL. */
    const char             *pszObjId;
    /** NULL-terminated further identifiers selecting the same digest, or NULL. */
    const char * const     *papszObjIdAliases;
    /** The digest type. */
    RTDIGESTTYPE            enmType;
    /** Hash size in bytes (the largest, for descriptors whose size varies). */
    uint32_t                cbHash;
    /** Bytes of algorithm state kept inside the digest object. */
    uint32_t                cbState;
    /** Flags (0; read by no operation). */
    uint32_t                fFlags;
    /** Allocates a state (optional; the state lives in the object otherwise). */
    DECLCALLBACKPTR(void *, pfnNew)(void);
    /** Frees a state pfnNew made (optional). */
    DECLCALLBACKPTR(void, pfnFree)(void *pvState);
    /** Feeds bytes (required). */
    DECLCALLBACKPTR(void, pfnUpdate)(void *pvState, const void *pvData, size_t cbData);
    /** Finishes into the hash buffer (required). */
    DECLCALLBACKPTR(void, pfnFinal)(void *pvState, uint8_t *pbHash);
    /** Initialises (optional): opaque value from creation (NULL on reset), fReInit true on reset. */
    DECLCALLBACKPTR(int, pfnInit)(void *pvState, void *pvOpaque, bool fReInit);
    /** Releases what the state holds, before pfnFree (optional). */
    DECLCALLBACKPTR(void, pfnDelete)(void *pvState);
    /** Copies a state (optional; the bytes are copied otherwise). */
    DECLCALLBACKPTR(int, pfnClone)(void *pvState, void const *pvSrcState);
    /** The hash size of this state (optional). */
    DECLCALLBACKPTR(uint32_t, pfnGetHashSize)(void *pvState);
    /** The digest type of this state (optional). */
    DECLCALLBACKPTR(RTDIGESTTYPE, pfnGetDigestType)(void *pvState);
} RTCRDIGESTDESC;
typedef RTCRDIGESTDESC *PRTCRDIGESTDESC;
typedef const RTCRDIGESTDESC *PCRTCRDIGESTDESC;

/** A digest object handle. */
typedef struct RTCRDIGESTINT *RTCRDIGEST;
typedef RTCRDIGEST *PRTCRDIGEST;
#define NIL_RTCRDIGEST  ((RTCRDIGEST)0)

RTDECL(int)          RTCrDigestCreate(PRTCRDIGEST phDigest, PCRTCRDIGESTDESC pDesc, void *pvOpaque) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestClone(PRTCRDIGEST phDigest, RTCRDIGEST hSrc) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestReset(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(uint32_t)     RTCrDigestRetain(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(uint32_t)     RTCrDigestRelease(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestUpdate(RTCRDIGEST hDigest, void const *pvData, size_t cbData) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestFinal(RTCRDIGEST hDigest, void *pvHash, size_t cbHash) RT_NOEXCEPT;
RTDECL(bool)         RTCrDigestMatch(RTCRDIGEST hDigest, void const *pvHash, size_t cbHash) RT_NOEXCEPT;
RTDECL(uint8_t const *) RTCrDigestGetHash(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(uint32_t)     RTCrDigestGetHashSize(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(uint64_t)     RTCrDigestGetConsumedSize(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(bool)         RTCrDigestIsFinalized(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(RTDIGESTTYPE) RTCrDigestGetType(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(const char *) RTCrDigestGetAlgorithmOid(RTCRDIGEST hDigest) RT_NOEXCEPT;
RTDECL(const char *) RTCrDigestTypeToAlgorithmOid(RTDIGESTTYPE enmDigestType) RT_NOEXCEPT;

RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByObjIdString(const char *pszObjId, void **ppvOpaque) RT_NOEXCEPT;
RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByObjId(struct RTASN1OBJID const *pObjId, void **ppvOpaque) RT_NOEXCEPT;
RTDECL(PCRTCRDIGESTDESC) RTCrDigestFindByType(RTDIGESTTYPE enmDigestType) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestCreateByObjIdString(PRTCRDIGEST phDigest, const char *pszObjId) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestCreateByObjId(PRTCRDIGEST phDigest, struct RTASN1OBJID const *pObjId) RT_NOEXCEPT;
RTDECL(int)          RTCrDigestCreateByType(PRTCRDIGEST phDigest, RTDIGESTTYPE enmDigestType) RT_NOEXCEPT;

/** A VFS file handle (nelk/vfs.h). */
typedef struct RTVFSFILEINTERNAL *RTVFSFILE;
/**
 * Feeds the rest of a VFS file (all of it with @a fRewindFile) to the
 * digest; the status of the last update, or of a failing seek or read.
 */
RTDECL(int)          RTCrDigestUpdateFromVfsFile(RTCRDIGEST hDigest, RTVFSFILE hVfsFile, bool fRewindFile) RT_NOEXCEPT;

/** The built-in descriptors. */
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestMd2Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestMd5Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestSha1Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestSha256Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestSha512Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestSha224Desc;
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestSha384Desc;
/** The descriptor over OpenSSL's EVP digests. */
extern RTDATADECL(const RTCRDIGESTDESC) g_rtCrDigestOpenSslDesc;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_DIGEST_H */
