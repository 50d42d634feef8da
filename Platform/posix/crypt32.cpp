/*
 * crypt32's system certificate stores (platform/wincrypt.h) over the
 * machine's trusted CA bundle.  Opening "Root" or "AuthRoot" reads the PEM
 * bundle with OpenSSL and keeps each certificate's DER encoding as an X.509
 * context of the store; "CA" and "MY" open empty.  The stores are read-only
 * snapshots: each open reads the bundle anew.
 */
#include "platform-internal.h"

#include <platform/wincrypt.h>
#include <platform/faultinject.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

namespace
{

uint32_t const PLAT_CERTSTORE_MAGIC = 0x63727970;

/** A context of a store with its encoding. */
struct PLATCERTCTX
{
    CERT_CONTEXT            Ctx;
    std::vector<BYTE>       abEncoded;
};

/** An open system store. */
struct PLATCERTSTORE
{
    uint32_t                    u32Magic;
    std::vector<PLATCERTCTX *>  apCtxs;
    /** Index + 1 of the context last handed out by the enumeration, 0 when none is out. */
    size_t                      iOut;
};

/** The bundle's file: PLATFORM_CA_BUNDLE, else the Debian location. */
const char *platCryptBundlePath(void)
{
    const char *pszPath = getenv("PLATFORM_CA_BUNDLE");
    return pszPath && *pszPath ? pszPath : "/etc/ssl/certs/ca-certificates.crt";
}

/** Adds every certificate of the PEM bundle to the store (nothing when the file cannot be read). */
bool platCryptLoadBundle(PLATCERTSTORE *pStore)
{
    BIO *pBio = BIO_new_file(platCryptBundlePath(), "r");
    if (!pBio)
    {
        ERR_clear_error();
        return true;
    }
    bool fOk = true;
    for (;;)
    {
        X509 *pX509 = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr);
        if (!pX509)
            break;
        int const cb = i2d_X509(pX509, nullptr);
        if (cb > 0)
        {
            PLATCERTCTX *pCtx = new (std::nothrow) PLATCERTCTX();
            if (!pCtx)
            {
                X509_free(pX509);
                fOk = false;
                break;
            }
            pCtx->abEncoded.resize((size_t)cb);
            unsigned char *pb = pCtx->abEncoded.data();
            i2d_X509(pX509, &pb);
            pCtx->Ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
            pCtx->Ctx.pbCertEncoded = pCtx->abEncoded.data();
            pCtx->Ctx.cbCertEncoded = (DWORD)cb;
            pCtx->Ctx.pCertInfo = nullptr;
            pCtx->Ctx.hCertStore = pStore;
            pStore->apCtxs.push_back(pCtx);
        }
        X509_free(pX509);
    }
    ERR_clear_error(); /* the end of the file reads as an error */
    BIO_free(pBio);
    return fOk;
}

void platCryptFreeStore(PLATCERTSTORE *pStore)
{
    pStore->u32Magic = ~PLAT_CERTSTORE_MAGIC;
    for (PLATCERTCTX *pCtx : pStore->apCtxs)
        delete pCtx;
    delete pStore;
}

/** Case-insensitive comparison of a UTF-16 name with an ASCII one. */
bool platCryptNameEquals(const WCHAR *pwszName, const char *pszAscii)
{
    for (;; pwszName++, pszAscii++)
    {
        WCHAR wc = *pwszName;
        char ch = *pszAscii;
        if (wc >= 'A' && wc <= 'Z')
            wc = (WCHAR)(wc - 'A' + 'a');
        if (ch >= 'A' && ch <= 'Z')
            ch = (char)(ch - 'A' + 'a');
        if (wc != (WCHAR)(unsigned char)ch)
            return false;
        if (!ch)
            return true;
    }
}

} /* anonymous namespace */

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                DWORD dwFlags, const void *pvPara)
{
    (void)dwEncodingType;
    (void)hCryptProv;
    if (platFaultCheck("CertOpenStore"))
        return nullptr;
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    DWORD const fLocation = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (   (fLocation != CERT_SYSTEM_STORE_CURRENT_USER && fLocation != CERT_SYSTEM_STORE_LOCAL_MACHINE)
        || !pvPara)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const WCHAR *pwszName = (const WCHAR *)pvPara;
    bool const fBundle = platCryptNameEquals(pwszName, "Root") || platCryptNameEquals(pwszName, "AuthRoot");
    if (!fBundle && !platCryptNameEquals(pwszName, "CA") && !platCryptNameEquals(pwszName, "MY"))
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    PLATCERTSTORE *pStore = new (std::nothrow) PLATCERTSTORE();
    if (!pStore)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pStore->u32Magic = PLAT_CERTSTORE_MAGIC;
    pStore->iOut = 0;
    if (fBundle && !platCryptLoadBundle(pStore))
    {
        platCryptFreeStore(pStore);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pStore;
}

PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext)
{
    if (platFaultCheck("CertEnumCertificatesInStore"))
        return nullptr;
    PLATCERTSTORE *pStore = (PLATCERTSTORE *)hCertStore;
    if (!pStore || pStore->u32Magic != PLAT_CERTSTORE_MAGIC)
    {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    size_t iNext = 0;
    if (pPrevCertContext)
    {
        /* Only the context last handed out can continue the enumeration. */
        if (   pPrevCertContext->hCertStore != hCertStore
            || pStore->iOut == 0
            || &pStore->apCtxs[pStore->iOut - 1]->Ctx != pPrevCertContext)
        {
            SetLastError((DWORD)E_INVALIDARG);
            return nullptr;
        }
        iNext = pStore->iOut;
    }
    if (iNext >= pStore->apCtxs.size())
    {
        pStore->iOut = 0;
        SetLastError((DWORD)CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    pStore->iOut = iNext + 1;
    return &pStore->apCtxs[iNext]->Ctx;
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags)
{
    if (platFaultCheck("CertCloseStore"))
        return FALSE;
    if (!hCertStore)
        return TRUE;
    PLATCERTSTORE *pStore = (PLATCERTSTORE *)hCertStore;
    if (pStore->u32Magic != PLAT_CERTSTORE_MAGIC)
    {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    bool const fPending = pStore->iOut != 0;
    platCryptFreeStore(pStore);
    if (fPending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG))
    {
        SetLastError((DWORD)CRYPT_E_PENDING_CLOSE);
        return FALSE;
    }
    return TRUE;
}
