/*
 * OpenSSL glue shared by the crypto code (openssl-glue.h), in OpenSSL 3's
 * current calls: OPENSSL_init_crypto under a run-once record, digests by
 * name after OBJ_txt2nid/OBJ_nid2sn, the error-text callback, and certificate
 * stacks.
 */
#include "openssl-glue.h"

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/strbase.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

// Connects decoded ASN.1 records and RTERRINFO messages to OpenSSL. The digest look-up and the
// certificate conversion first call rtCrOpenSslInit, which uses the run-once record here to do the
// set-up a single time. A certificate goes from its record to DER bytes, borrowed from the input
// while the header there still fits or else freshly encoded, and then through d2i_X509 onto the
// caller's stack. Whoever asks for encoded bytes must free the temporary buffer when one is
// returned.
static RTONCE g_rtCrOpenSslInitOnce = RTONCE_INITIALIZER;

static DECLCALLBACK(int) rtCrOpenSslInitOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS
                        | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL);
    return VINF_SUCCESS;
}

DECLHIDDEN(void) rtCrOpenSslInit(void) RT_NOEXCEPT
{
    RTOnce(&g_rtCrOpenSslInitOnce, rtCrOpenSslInitOnce, NULL);
}

DECLHIDDEN(int) rtCrOpenSslErrInfoCallback(const char *pach, size_t cch, void *pvUser) RT_NOEXCEPT
{
    PRTERRINFO pErrInfo = (PRTERRINFO)pvUser;
    if (!pErrInfo || !pErrInfo->pszMsg || pErrInfo->cbMsg == 0)
        return -1;
    size_t offMsg = 0;
    // Appends behind an existing message. The length is capped at cbMsg - 1, so cbLeft is at least
    // 1: with cbMsg 64 and 60 characters present, cbLeft is 4 and at most 3 characters plus the
    // terminator are added.
    if (pErrInfo->fFlags & RTERRINFO_FLAGS_SET)
        offMsg = strnlen(pErrInfo->pszMsg, pErrInfo->cbMsg - 1);
    size_t const cbLeft = pErrInfo->cbMsg - offMsg;
    if (cbLeft > 1)
    {
        /* Truncate to the room left rather than fail. */
        size_t const cchCopy = RT_MIN(cch, cbLeft - 1);
        RTStrCopyEx(&pErrInfo->pszMsg[offMsg], cbLeft, pach, cchCopy);
    }
    return -1;
}

DECLHIDDEN(void *) rtCrOpenSslDigestByObjIdString(const char *pszObjId) RT_NOEXCEPT
{
    rtCrOpenSslInit();
    // For example, 2.16.840.1.101.3.4.2.1 gives NID_sha256, whose short name SHA256 is then used
    // to find the digest.
    int const iNid = OBJ_txt2nid(pszObjId);
    if (iNid == NID_undef)
        return NULL;
    const char *pszShortName = OBJ_nid2sn(iNid);
    if (!pszShortName)
        return NULL;
    return (void *)EVP_get_digestbyname(pszShortName);
}

/** Whether the bytes before the content are a header giving the record's own tag and content length. */
static bool rtCrAsn1HasOwnInputHeader(PCRTASN1CORE pCore)
{
    // These tests must pass before the bytes in front of the content are read. Tag numbers from 31
    // up are left out because they take more than one identifier byte.
    if (   !(pCore->fFlags & RTASN1CORE_F_DECODED)
        || (pCore->fFlags & RTASN1CORE_F_OWNS_CONTENT)
        || !pCore->uData.pu8
        || pCore->cbHdr < 2
        || pCore->uTag >= 0x1f)
        return false;
    uint8_t const *pbHdr = pCore->uData.pu8 - pCore->cbHdr;
    if (pbHdr[0] != (uint8_t)(pCore->fClass | pCore->uTag))
        return false;
    // Short form: the single length byte is the content size, at most 127.
    if (pCore->cbHdr == 2)
        return pbHdr[1] == pCore->cb && pCore->cb < 0x80;
    // Long form: the low seven bits count the length bytes. The header 30 82 01 0A has two, so
    // cbHdr must be 4 and the content 0x10A = 266 bytes.
    uint32_t const cbLen = pbHdr[1] & 0x7f;
    if (!(pbHdr[1] & 0x80) || cbLen != pCore->cbHdr - 2u || cbLen > 4)
        return false;
    uint32_t cb = 0;
    for (uint32_t i = 0; i < cbLen; i++)
        cb = (cb << 8) | pbHdr[2 + i];
    return cb == pCore->cb;
}

DECLHIDDEN(int) rtCrAsn1QueryEncodedBytes(PCRTASN1CORE pCore, uint8_t const **ppb, uint32_t *pcb, uint32_t *pcbHdr,
                                          void **ppvFree, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    *ppvFree = NULL;
    // These bytes are borrowed, so they stay valid only as long as the input buffer does.
    if (rtCrAsn1HasOwnInputHeader(pCore))
    {
        *ppb = pCore->uData.pu8 - pCore->cbHdr;
        *pcb = pCore->cbHdr + pCore->cb;
        if (pcbHdr)
            *pcbHdr = pCore->cbHdr;
        return VINF_SUCCESS;
    }

    /* A copy, a built or a re-encoded record: encode it afresh. */
    uint32_t cbEncoded = 0;
    // The cast is there because the prepare step takes a writable record; it may update pCore
    // although the parameter is const.
    int rc = RTAsn1EncodePrepare((PRTASN1CORE)pCore, RTASN1ENCODE_F_DER, &cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;
    void *pvBuf = RTMemTmpAlloc(cbEncoded ? cbEncoded : 1);
    if (!pvBuf)
        return VERR_NO_TMP_MEMORY;
    rc = RTAsn1EncodeToBuffer(pCore, RTASN1ENCODE_F_DER, pvBuf, cbEncoded, pErrInfo);
    if (RT_FAILURE(rc))
    {
        RTMemTmpFree(pvBuf);
        return rc;
    }
    *ppb = (uint8_t const *)pvBuf;
    *pcb = cbEncoded;
    if (pcbHdr)
        *pcbHdr = pCore->cbHdr;
    *ppvFree = pvBuf;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtCrOpenSslAddX509CertToStack(void *pvOsslStack, PRTASN1CORE pCertCore) RT_NOEXCEPT
{
    STACK_OF(X509) *pOsslStack = (STACK_OF(X509) *)pvOsslStack;

    uint8_t const *pbDer;
    uint32_t       cbDer;
    void          *pvFree;
    int rc = rtCrAsn1QueryEncodedBytes(pCertCore, &pbDer, &cbDer, NULL, &pvFree, NULL);
    if (RT_FAILURE(rc))
        return rc;

    rtCrOpenSslInit();
    // d2i_X509 advances the pointer it is given, so it gets a copy of pbDer.
    const unsigned char *pbCursor = pbDer;
    X509 *pOsslCert = d2i_X509(NULL, &pbCursor, (long)cbDer);
    if (pvFree)
        RTMemTmpFree(pvFree);
    if (!pOsslCert)
        return VERR_CR_X509_OSSL_D2I_FAILED;
    // A successful push hands the certificate to the stack; after a failed one it is still owned
    // here and has to be freed.
    if (!sk_X509_push(pOsslStack, pOsslCert))
    {
        X509_free(pOsslCert);
        return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}
