/*
 * The library's small glue to OpenSSL, shared by the digest objects, the
 * signature checks and the signed-data verification: the one-time OpenSSL
 * start-up, an error-text callback that fills an RTERRINFO, a digest look-up
 * by object identifier, the conversion of a certificate into an entry of an
 * OpenSSL certificate stack, and the encoded bytes of a decoded record.
 */
#ifndef RT_COMMON_CRYPTO_OPENSSL_GLUE_H
#define RT_COMMON_CRYPTO_OPENSSL_GLUE_H

#include <nelk/types.h>
#include <nelk/asn1.h>

RT_C_DECLS_BEGIN

/** Starts OpenSSL once per process (no configuration file; digests and error strings). */
DECLHIDDEN(void) rtCrOpenSslInit(void) RT_NOEXCEPT;

/**
 * ERR_print_errors_cb callback: copies the text into the RTERRINFO given as
 * the user value (appending when a message is set); returns -1 so that only
 * the first error line is taken.
 */
DECLHIDDEN(int) rtCrOpenSslErrInfoCallback(const char *pach, size_t cch, void *pvUser) RT_NOEXCEPT;

/** The EVP_MD OpenSSL knows for a dotted object identifier, or NULL. */
DECLHIDDEN(void *) rtCrOpenSslDigestByObjIdString(const char *pszObjId) RT_NOEXCEPT;

/**
 * The encoded bytes of a record: its input bytes while the record still
 * points into its input with its own header (the header bytes before the
 * content give the record's tag and content length), otherwise a fresh DER
 * encoding in a temporary buffer returned through @a ppvFree (free it with
 * RTMemTmpFree; NULL when the input is used).  @a pcbHdr (optional) receives
 * the header size within the bytes.
 */
DECLHIDDEN(int) rtCrAsn1QueryEncodedBytes(PCRTASN1CORE pCore, uint8_t const **ppb, uint32_t *pcb, uint32_t *pcbHdr,
                                          void **ppvFree, PRTERRINFO pErrInfo) RT_NOEXCEPT;

/**
 * Decodes a certificate with d2i_X509 from its DER encoding and pushes it on
 * an OpenSSL certificate stack (STACK_OF(X509) *, passed as void *); the
 * bytes come from rtCrAsn1QueryEncodedBytes.
 */
DECLHIDDEN(int) rtCrOpenSslAddX509CertToStack(void *pvOsslStack, PRTASN1CORE pCertCore) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_COMMON_CRYPTO_OPENSSL_GLUE_H */
