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
    int const iNid = OBJ_txt2nid(pszObjId);
    if (iNid == NID_undef)
        return NULL;
    const char *pszShortName = OBJ_nid2sn(iNid);
    if (!pszShortName)
        return NULL;
    return (void *)EVP_get_digestbyname(pszShortName);
}

DECLHIDDEN(int) rtCrOpenSslAddX509CertToStack(void *pvOsslStack, PRTASN1CORE pCertCore) RT_NOEXCEPT
{
    STACK_OF(X509) *pOsslStack = (STACK_OF(X509) *)pvOsslStack;

    /* The input bytes, while the record still points into them with its own header. */
    uint8_t const *pbDer = NULL;
    uint32_t       cbDer = 0;
    void          *pvFree = NULL;
    if (   (pCertCore->fFlags & RTASN1CORE_F_DECODED)
        && !(pCertCore->fFlags & RTASN1CORE_F_OWNS_CONTENT)
        && pCertCore->uData.pu8
        && pCertCore->cbHdr > 0)
    {
        pbDer = pCertCore->uData.pu8 - pCertCore->cbHdr;
        cbDer = pCertCore->cbHdr + pCertCore->cb;
    }
    else
    {
        /* A copy or a built certificate has no input bytes: encode it. */
        int rc = RTAsn1EncodePrepare(pCertCore, RTASN1ENCODE_F_DER, &cbDer, NULL);
        if (RT_FAILURE(rc))
            return rc;
        pvFree = RTMemTmpAlloc(cbDer ? cbDer : 1);
        if (!pvFree)
            return VERR_NO_TMP_MEMORY;
        rc = RTAsn1EncodeToBuffer(pCertCore, RTASN1ENCODE_F_DER, pvFree, cbDer, NULL);
        if (RT_FAILURE(rc))
        {
            RTMemTmpFree(pvFree);
            return rc;
        }
        pbDer = (uint8_t const *)pvFree;
    }

    rtCrOpenSslInit();
    const unsigned char *pbCursor = pbDer;
    X509 *pOsslCert = d2i_X509(NULL, &pbCursor, (long)cbDer);
    if (pvFree)
        RTMemTmpFree(pvFree);
    if (!pOsslCert)
        return VERR_CR_X509_OSSL_D2I_FAILED;
    if (!sk_X509_push(pOsslStack, pOsslCert))
    {
        X509_free(pOsslCert);
        return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}
