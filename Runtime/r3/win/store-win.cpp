/*
 * Snapshots of the Windows system certificate stores: the "AuthRoot", "CA",
 * "MY" and "Root" stores of the current user or of the local machine, read
 * through crypt32 (loaded from the system directory for the call) into a new
 * in-memory store; and the snapshot of both locations together.
 */
#include <nelk/crypto/store.h>
#include <nelk/crypto/x509.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include <nelk/ldr.h>

#include <windows.h>
#include <wincrypt.h>

// Copies the certificates of the Windows system stores into an in-memory store that the caller
// then owns. The first function takes one location, opens its named stores one after another,
// checks that each X.509 certificate decodes and adds its encoded bytes. The second runs it for
// the current user and then the local machine and merges the two results. Negative statuses are
// hard failures, while a positive one made by negating an error means that a usable but possibly
// incomplete store was handed out.
typedef HCERTSTORE (WINAPI *PFNCERTOPENSTORE)(LPCSTR pszStoreProvider, DWORD dwEncodingType,
                                              HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void *pvParam);
typedef BOOL (WINAPI *PFNCERTCLOSESTORE)(HCERTSTORE hCertStore, DWORD dwFlags);
typedef PCCERT_CONTEXT (WINAPI *PFNCERTENUMCERTIFICATESINSTORE)(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);


// The id is 1 for the current user and 2 for the local machine. Once the in-memory store exists it
// is the caller's to release, whatever happens later, since the remaining problems come back as
// positive statuses.
RTDECL(int) RTCrStoreCreateSnapshotById(PRTCRSTORE phStore, int enmStoreId, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phStore))
        return VERR_INVALID_POINTER;
    *phStore = NIL_RTCRSTORE;
    DWORD fLocation;
    if (enmStoreId == 1)
        fLocation = CERT_SYSTEM_STORE_CURRENT_USER;
    else if (enmStoreId == 2)
        fLocation = CERT_SYSTEM_STORE_LOCAL_MACHINE;
    else
        return VERR_INVALID_PARAMETER;

    RTCRSTORE hStore;
    int rc = RTCrStoreCreateInMem(&hStore, 128);
    if (RT_FAILURE(rc))
        return RTErrInfoSet(pErrInfo, rc, "RTCrStoreCreateInMem failed");
    *phStore = hStore;

    RTLDRMOD hLdrMod;
    rc = RTLdrLoadSystem("crypt32.dll", false /*fNoUnload*/, &hLdrMod);
    // The handle is already in *phStore, so the negated status reports an empty store rather than
    // a failure that hands out nothing.
    if (RT_FAILURE(rc))
        return RTErrInfoSet(pErrInfo, -rc, "Error loading crypt32.dll");

    PFNCERTOPENSTORE                pfnCertOpenStore = NULL;
    PFNCERTCLOSESTORE               pfnCertCloseStore = NULL;
    PFNCERTENUMCERTIFICATESINSTORE  pfnCertEnumCertificatesInStore = NULL;
    rc = RTLdrGetSymbol(hLdrMod, "CertOpenStore", (void **)&pfnCertOpenStore);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hLdrMod, "CertCloseStore", (void **)&pfnCertCloseStore);
    if (RT_SUCCESS(rc))
        rc = RTLdrGetSymbol(hLdrMod, "CertEnumCertificatesInStore", (void **)&pfnCertEnumCertificatesInStore);
    if (RT_FAILURE(rc))
    {
        RTLdrClose(hLdrMod);
        return RTErrInfoSet(pErrInfo, -rc, "Error resolving crypt32.dll APIs");
    }

    static const char16_t * const s_apwszStores[] = { u"AuthRoot", u"CA", u"MY", u"Root" };
    rc = VINF_SUCCESS;
    for (const char16_t *pwszStore : s_apwszStores)
    {
        HCERTSTORE hWinStore = pfnCertOpenStore(CERT_STORE_PROV_SYSTEM_W, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0,
                                                fLocation | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                                (LPCWSTR)pwszStore);
        if (!hWinStore)
        {
            DWORD const dwErr = GetLastError();
            // With CERT_STORE_OPEN_EXISTING_FLAG an absent store is not created but fails with
            // this error; that is normal and leaves the status alone. Other errors are recorded
            // and the next store is still tried.
            if (dwErr != ERROR_FILE_NOT_FOUND)
            {
                RTErrInfoAddF(pErrInfo, -RTErrConvertFromWin32(dwErr), " CertOpenStore(%#x,'%ls') failed: %u",
                              (unsigned)fLocation, pwszStore, (unsigned)dwErr);
                rc = -RTErrConvertFromWin32(dwErr);
            }
            continue;
        }

        PCCERT_CONTEXT pCurCtx = NULL;
        // Each call frees the context passed in and returns the next, or NULL at the end, so a
        // continue leaks nothing. Leaving the loop early would require freeing pCurCtx.
        while ((pCurCtx = pfnCertEnumCertificatesInStore(hWinStore, pCurCtx)) != NULL)
        {
            if (!(pCurCtx->dwCertEncodingType & X509_ASN_ENCODING))
                continue;
            char szMsg[3072];
            RTERRINFO StaticErrInfo;
            RTErrInfoInit(&StaticErrInfo, szMsg, sizeof(szMsg));
            RTASN1CURSORPRIMARY PrimaryCursor;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&PrimaryCursor, pCurCtx->pbCertEncoded, pCurCtx->cbCertEncoded,
                                                            &StaticErrInfo, &g_RTAsn1DefaultAllocator, RTASN1CURSOR_FLAGS_DER,
                                                            "CurCtx");
            RTCRX509CERTIFICATE MyCert;
            // The decoded form serves as a check and is deleted again; what gets added is the
            // original encoding, and only if this succeeds.
            int rc2 = RTCrX509Certificate_DecodeAsn1(pCursor, 0, &MyCert, "Cert");
            if (RT_SUCCESS(rc2))
            {
                rc2 = RTCrStoreCertAddEncoded(hStore, RTCRCERTCTX_F_ENC_X509_DER | RTCRCERTCTX_F_ADD_IF_NOT_FOUND,
                                              pCurCtx->pbCertEncoded, pCurCtx->cbCertEncoded, &StaticErrInfo);
                RTCrX509Certificate_Delete(&MyCert);
            }
            if (RT_FAILURE(rc2))
            {
                // One bad certificate does not stop the enumeration. The last failure decides the
                // returned status, while the texts accumulate in pErrInfo.
                rc = -rc2;
                if (StaticErrInfo.fFlags & RTERRINFO_FLAGS_SET)
                    RTErrInfoAddF(pErrInfo, -rc2, "  %s", StaticErrInfo.pszMsg);
                else
                    RTErrInfoAddF(pErrInfo, -rc2, "  %Rrc adding cert", rc2);
            }
        }
        pfnCertCloseStore(hWinStore, CERT_CLOSE_STORE_CHECK_FLAG);
    }
    RTLdrClose(hLdrMod);
    return rc;
}


RTDECL(int) RTCrStoreCreateSnapshotOfUserAndSystemTrustedCAsAndCerts(PRTCRSTORE phStore, PRTERRINFO pErrInfo) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phStore))
        return VERR_INVALID_POINTER;
    RTCRSTORE hStore = NIL_RTCRSTORE;
    int rc = RTCrStoreCreateSnapshotById(&hStore, 1, pErrInfo);
    if (rc >= 0)
    {
        RTCRSTORE hSecondStore = NIL_RTCRSTORE;
        rc = RTCrStoreCreateSnapshotById(&hSecondStore, 2, pErrInfo);
        if (rc >= 0)
        {
            // A certificate present in both locations is added once, and one that fails does not
            // keep the others from being tried.
            int rc2 = RTCrStoreCertAddFromStore(hStore, RTCRCERTCTX_F_ADD_IF_NOT_FOUND | RTCRCERTADD_F_CONTINUE_ON_ERROR,
                                                hSecondStore);
            if (rc2 < 0)
                rc = rc2;
        }
        RTCrStoreRelease(hSecondStore);
        if (rc >= 0)
        {
            *phStore = hStore;
            return rc;
        }
        // The user's certificates are still worth returning when the machine half failed, so the
        // error turns positive. Running out of memory, an empty store or a count of UINT32_MAX
        // keeps it a failure and releases the store.
        if (rc != VERR_NO_MEMORY && RTCrStoreCertCount(hStore) > 0 && RTCrStoreCertCount(hStore) != UINT32_MAX)
        {
            *phStore = hStore;
            return -rc;
        }
    }
    RTCrStoreRelease(hStore);
    *phStore = NIL_RTCRSTORE;
    return rc;
}
