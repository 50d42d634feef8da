/*
 * A stand-in certificate decoder for the store tests: an X.509 entry is
 * decoded as one raw ASN.1 element that must be a SEQUENCE, and the
 * subject and issuer matchers look for the text a "name" pointer points to
 * in the element's bytes.
 */
#ifndef TESTS_CRYPTO_STORE_FAKE_KIND_H
#define TESTS_CRYPTO_STORE_FAKE_KIND_H

#include <nelk/err.h>
#include <nelk/errinfo.h>
#include "common/crypto/store-internal.h"

#include <cstring>

namespace
{

/** Whether the element's bytes hold the text the "name" points to. */
inline bool fakeHasText(void const *pvRecord, const char *pszText)
{
    PCRTASN1CORE pCore = (PCRTASN1CORE)pvRecord;
    size_t const cch = strlen(pszText);
    return pCore->cb >= cch && memmem(pCore->uData.pv, pCore->cb, pszText, cch) != NULL;
}

inline RTCRSTOREENTRYKIND const g_FakeCertKind =
{
    sizeof(RTASN1CORE), "Cert",
    [](PRTASN1CURSOR pCursor, void *pvRecord, const char *pszErrorTag) -> int
    {
        int rc = RTAsn1Core_DecodeAsn1(pCursor, 0, (PRTASN1CORE)pvRecord, pszErrorTag);
        if (RT_SUCCESS(rc))
            rc = RTAsn1CursorCheckEnd(pCursor);
        if (RT_FAILURE(rc))
            RTAsn1VtDelete((PRTASN1CORE)pvRecord);
        return rc;
    },
    [](void const *pvRecord, PRTERRINFO pErrInfo, const char *pszErrorTag) -> int
    {
        PCRTASN1CORE pCore = (PCRTASN1CORE)pvRecord;
        if (pCore->uTag != 16)
            return RTErrInfoSetF(pErrInfo, VERR_INVALID_PARAMETER, "%s: not a SEQUENCE", pszErrorTag);
        return VINF_SUCCESS;
    },
    [](void const *pvRecord, struct RTCRX509NAME const *pName) -> bool
    {
        return fakeHasText(pvRecord, (const char *)pName);
    },
    [](void const *pvRecord, const char *pszSubject) -> bool
    {
        return fakeHasText(pvRecord, pszSubject);
    },
    [](void const *pvRecord, struct RTCRX509NAME const *pIssuer, PCRTASN1INTEGER pSerialNo) -> bool
    {
        (void)pSerialNo;
        return fakeHasText(pvRecord, (const char *)pIssuer);
    },
};

/** Installs the stand-in decoder for X.509 entries for one scope. */
class FakeCertKindScope
{
public:
    FakeCertKindScope() : m_pOld(rtCrStoreSetEntryKind(RTCRCERTCTX_F_ENC_X509_DER, &g_FakeCertKind)) {}
    ~FakeCertKindScope() { rtCrStoreSetEntryKind(RTCRCERTCTX_F_ENC_X509_DER, m_pOld); }
private:
    PCRTCRSTOREENTRYKIND m_pOld;
};

} /* anonymous namespace */

#endif /* TESTS_CRYPTO_STORE_FAKE_KIND_H */
