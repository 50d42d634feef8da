/*
 * crypt32's certificate stores, as far as the layer has them: the system
 * stores (provider 10) opened read-only, enumerated and closed.  "Root" and
 * "AuthRoot" hold the certificates of the machine's trusted CA bundle (the
 * PEM file PLATFORM_CA_BUNDLE names, else /etc/ssl/certs/ca-certificates.crt;
 * a missing or unreadable bundle leaves them empty) as X.509 contexts, for
 * the current-user and the local-machine location alike; "CA" and "MY"
 * exist and are empty; any other name answers ERROR_FILE_NOT_FOUND.
 */
#ifndef PLATFORM_WINCRYPT_H
#define PLATFORM_WINCRYPT_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef void       *HCERTSTORE;
typedef ULONG_PTR   HCRYPTPROV_LEGACY;

#define X509_ASN_ENCODING                   0x00000001
#define PKCS_7_ASN_ENCODING                 0x00010000

#define CERT_STORE_PROV_SYSTEM_W            ((LPCSTR)(ULONG_PTR)10)
#define CERT_STORE_PROV_SYSTEM              CERT_STORE_PROV_SYSTEM_W

#define CERT_STORE_OPEN_EXISTING_FLAG       0x00004000
#define CERT_STORE_READONLY_FLAG            0x00008000
#define CERT_SYSTEM_STORE_LOCATION_MASK     0x00FF0000
#define CERT_SYSTEM_STORE_CURRENT_USER      0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE     0x00020000

#define CERT_CLOSE_STORE_FORCE_FLAG         0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG         0x00000002

#ifndef CRYPT_E_PENDING_CLOSE
# define CRYPT_E_PENDING_CLOSE              ((HRESULT)0x8009201B)
#endif

typedef struct _CERT_INFO CERT_INFO, *PCERT_INFO;

/** A certificate of a store (Win64 layout). */
typedef struct _CERT_CONTEXT
{
    DWORD       dwCertEncodingType;
    BYTE       *pbCertEncoded;
    DWORD       cbCertEncoded;
    PCERT_INFO  pCertInfo;
    HCERTSTORE  hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT *PCCERT_CONTEXT;

/**
 * Opens a system store (pvPara: its UTF-16 name) of the location in dwFlags;
 * other providers answer ERROR_CALL_NOT_IMPLEMENTED, other locations
 * ERROR_INVALID_PARAMETER.
 */
WINBASEAPI HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                           HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void *pvPara);
/**
 * The certificate after pPrevCertContext (the first with NULL), which it
 * frees; NULL with CRYPT_E_NOT_FOUND after the last.
 */
WINBASEAPI PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
/**
 * Closes the store and frees its certificates.  With CERT_CLOSE_STORE_CHECK_FLAG
 * and a context of the store still handed out the answer is FALSE with
 * CRYPT_E_PENDING_CLOSE (the store is closed all the same).
 */
WINBASEAPI BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

PLATFORM_C_END

#endif /* PLATFORM_WINCRYPT_H */
