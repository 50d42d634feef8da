/*
 * Public-key signatures: signature objects (RTCrPkixSignature), reference-
 * counted handles that check a signature over a finished digest by driving a
 * signature descriptor; the built-in RSASSA-PKCS1-v1_5 scheme; and the whole-
 * operation checks that verify with the library's own code and with OpenSSL.
 */
#ifndef NELK_CRYPTO_PKIX_H
#define NELK_CRYPTO_PKIX_H

#include <nelk/types.h>
#include <nelk/asn1.h>
#include <nelk/errinfo.h>
#include <nelk/crypto/digest.h>

RT_C_DECLS_BEGIN

/** A signature scheme descriptor; constant data a signature object points to. */
typedef struct RTCRPKIXSIGNATUREDESC
{
    /** Scheme name, e.g. "RSASSA-PKCS1-v1_5". */
    const char             *pszName;
    /** Main dotted object identifier. */
    const char             *pszObjId;
    /** NULL-terminated further identifiers selecting the scheme, or NULL. */
    const char * const     *papszObjIdAliases;
    /** Bytes of scheme state kept inside the object (zeroed at creation). */
    uint32_t                cbState;
    uint32_t                uReserved;
    uintptr_t               uReserved2;
    /** Initialises the state from the key (optional). */
    DECLCALLBACKPTR(int, pfnInit)(struct RTCRPKIXSIGNATUREDESC const *pDesc, void *pvState, void *pvOpaque, bool fSigning,
                                  PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams);
    /** Readies a used state for the next operation (optional). */
    DECLCALLBACKPTR(int, pfnReset)(struct RTCRPKIXSIGNATUREDESC const *pDesc, void *pvState, bool fSigning);
    /** Releases what the state holds (optional). */
    DECLCALLBACKPTR(void, pfnDelete)(struct RTCRPKIXSIGNATUREDESC const *pDesc, void *pvState, bool fSigning);
    /** Verifies a signature over a finished digest. */
    DECLCALLBACKPTR(int, pfnVerify)(struct RTCRPKIXSIGNATUREDESC const *pDesc, void *pvState, RTCRDIGEST hDigest,
                                    void const *pvSignature, size_t cbSignature);
    /** Signs a finished digest; *pcbSignature is the buffer size in and the signature size out. */
    DECLCALLBACKPTR(int, pfnSign)(struct RTCRPKIXSIGNATUREDESC const *pDesc, void *pvState, RTCRDIGEST hDigest,
                                  void *pvSignature, size_t *pcbSignature);
} RTCRPKIXSIGNATUREDESC;
typedef RTCRPKIXSIGNATUREDESC *PRTCRPKIXSIGNATUREDESC;
typedef const RTCRPKIXSIGNATUREDESC *PCRTCRPKIXSIGNATUREDESC;

/** The built-in RSASSA-PKCS1-v1_5 descriptor. */
extern RTDATADECL(const RTCRPKIXSIGNATUREDESC) g_rtCrPkixSigningHashWithRsaDesc;

/** A signature object handle. */
typedef struct RTCRPKIXSIGNATUREINT *RTCRPKIXSIGNATURE;
typedef RTCRPKIXSIGNATURE *PRTCRPKIXSIGNATURE;
#define NIL_RTCRPKIXSIGNATURE   ((RTCRPKIXSIGNATURE)0)

RTDECL(int)      RTCrPkixSignatureCreate(PRTCRPKIXSIGNATURE phSignature, PCRTCRPKIXSIGNATUREDESC pDesc, void *pvOpaque,
                                         bool fSigning, PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureCreateByObjId(PRTCRPKIXSIGNATURE phSignature, PCRTASN1OBJID pObjId, bool fSigning,
                                                PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureCreateByObjIdString(PRTCRPKIXSIGNATURE phSignature, const char *pszObjId, bool fSigning,
                                                      PCRTASN1BITSTRING pKey, PCRTASN1DYNTYPE pParams) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrPkixSignatureRetain(RTCRPKIXSIGNATURE hSignature) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrPkixSignatureRelease(RTCRPKIXSIGNATURE hSignature) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureVerify(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                         void const *pvSignature, size_t cbSignature) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureVerifyBitString(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                                  PCRTASN1BITSTRING pSignature) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureVerifyOctetString(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                                    PCRTASN1OCTETSTRING pSignature) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixSignatureSign(RTCRPKIXSIGNATURE hSignature, RTCRDIGEST hDigest,
                                       void *pvSignature, size_t *pcbSignature) RT_NOEXCEPT;

RTDECL(int)      RTCrPkixPubKeyVerifySignature(PCRTASN1OBJID pAlgorithm, PCRTASN1DYNTYPE pParameters,
                                               PCRTASN1BITSTRING pPublicKey, PCRTASN1BITSTRING pSignatureValue,
                                               const void *pvData, size_t cbData, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(int)      RTCrPkixPubKeyVerifySignedDigest(PCRTASN1OBJID pAlgorithm, PCRTASN1DYNTYPE pParameters,
                                                  PCRTASN1BITSTRING pPublicKey, void const *pvSignedDigest,
                                                  size_t cbSignedDigest, RTCRDIGEST hDigest, PRTERRINFO pErrInfo) RT_NOEXCEPT;
RTDECL(const char *) RTCrPkixGetCiperOidFromSignatureAlgorithm(PCRTASN1OBJID pAlgorithm) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRYPTO_PKIX_H */
