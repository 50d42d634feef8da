/*
 * The entry kinds of the certificate stores that this library decodes: DER
 * X.509 certificates, decoded and checked with the certificate type and
 * matched by subject (RFC 5280 name matching, alternative names included),
 * by subject text, and by issuer and serial number; and RFC 5914 trust
 * anchor information, decoded and checked with the trust anchor type and
 * matched by the name of its certification path controls.  Decoding also
 * makes the UTF-8 forms of the names matched by subject, so that searches of
 * one store from several threads only read its entries.
 */
#include "store-internal.h"

#include <nelk/crypto/x509.h>
#include <nelk/crypto/taf.h>
#include <nelk/err.h>

#include "x509-certpaths-internal.h"

/**
 * Makes the UTF-8 form of every text value of a name.  Subject matching
 * compares values through these forms, made on first use and kept in the
 * string; a store's entries are searched from several threads at once, so
 * their forms are made once here, before the entry is shared.  A value whose
 * form cannot be made is left as it is (a match then fails on it as before).
 */
static bool rtCrStoreMakeNameUtf8(PCRTCRX509NAME pName, void *pvUser) RT_NOEXCEPT
{
    RT_NOREF(pvUser);
    for (uint32_t i = 0; i < pName->cItems; i++)
    {
        PCRTCRX509ATTRIBUTETYPEANDVALUES const pRdn = &pName->paItems[i];
        for (uint32_t j = 0; j < pRdn->cItems; j++)
            if (   pRdn->paItems[j].Value.enmType == RTASN1TYPE_STRING
                && RTASN1CORE_IS_PRESENT(&pRdn->paItems[j].Value.u.Core))
                RTAsn1String_QueryUtf8(&pRdn->paItems[j].Value.u.String, NULL, NULL);
    }
    return false; /* go on with the next name */
}

static DECLCALLBACK(int) rtCrStoreX509Decode(PRTASN1CURSOR pCursor, void *pvRecord, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = RTCrX509Certificate_DecodeAsn1(pCursor, 0, (PRTCRX509CERTIFICATE)pvRecord, pszErrorTag);
    if (RT_SUCCESS(rc))
        rtCrX509CertificateForEachSubjectName((PCRTCRX509CERTIFICATE)pvRecord, rtCrStoreMakeNameUtf8, NULL);
    return rc;
}

static DECLCALLBACK(int) rtCrStoreX509CheckSanity(void const *pvRecord, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTCrX509Certificate_CheckSanity((PCRTCRX509CERTIFICATE)pvRecord, 0, pErrInfo, pszErrorTag);
}

static DECLCALLBACK(bool) rtCrStoreX509MatchSubject(void const *pvRecord, struct RTCRX509NAME const *pName) RT_NOEXCEPT
{
    return RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280((PCRTCRX509CERTIFICATE)pvRecord, pName);
}

static DECLCALLBACK(bool) rtCrStoreX509MatchSubjectString(void const *pvRecord, const char *pszSubject) RT_NOEXCEPT
{
    return RTCrX509Name_MatchWithString(&((PCRTCRX509CERTIFICATE)pvRecord)->TbsCertificate.Subject, pszSubject);
}

static DECLCALLBACK(bool) rtCrStoreX509MatchIssuerAndSerialNo(void const *pvRecord, struct RTCRX509NAME const *pIssuer,
                                                              PCRTASN1INTEGER pSerialNo) RT_NOEXCEPT
{
    return RTCrX509Certificate_MatchIssuerAndSerialNumber((PCRTCRX509CERTIFICATE)pvRecord, pIssuer, pSerialNo);
}

RTCRSTOREENTRYKIND const g_rtCrStoreX509CertKind =
{
    sizeof(RTCRX509CERTIFICATE),
    "Cert",
    rtCrStoreX509Decode,
    rtCrStoreX509CheckSanity,
    rtCrStoreX509MatchSubject,
    rtCrStoreX509MatchSubjectString,
    rtCrStoreX509MatchIssuerAndSerialNo,
};

static DECLCALLBACK(int) rtCrStoreTaInfoDecode(PRTASN1CURSOR pCursor, void *pvRecord, const char *pszErrorTag) RT_NOEXCEPT
{
    int rc = RTCrTafTrustAnchorInfo_DecodeAsn1(pCursor, 0, (PRTCRTAFTRUSTANCHORINFO)pvRecord, pszErrorTag);
    if (RT_SUCCESS(rc) && RTASN1CORE_IS_PRESENT(&((PCRTCRTAFTRUSTANCHORINFO)pvRecord)->CertPath.SeqCore))
        rtCrStoreMakeNameUtf8(&((PCRTCRTAFTRUSTANCHORINFO)pvRecord)->CertPath.TaName, NULL);
    return rc;
}

static DECLCALLBACK(int) rtCrStoreTaInfoCheckSanity(void const *pvRecord, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTCrTafTrustAnchorInfo_CheckSanity((PCRTCRTAFTRUSTANCHORINFO)pvRecord, 0, pErrInfo, pszErrorTag);
}

/* A trust anchor has a subject only when it carries certification path controls. */
static DECLCALLBACK(bool) rtCrStoreTaInfoMatchSubject(void const *pvRecord, struct RTCRX509NAME const *pName) RT_NOEXCEPT
{
    PCRTCRTAFTRUSTANCHORINFO pTaInfo = (PCRTCRTAFTRUSTANCHORINFO)pvRecord;
    return RTASN1CORE_IS_PRESENT(&pTaInfo->CertPath.SeqCore)
        && RTCrX509Name_MatchByRfc5280(&pTaInfo->CertPath.TaName, pName);
}

RTCRSTOREENTRYKIND const g_rtCrStoreTaInfoKind =
{
    sizeof(RTCRTAFTRUSTANCHORINFO),
    "TaInfo",
    rtCrStoreTaInfoDecode,
    rtCrStoreTaInfoCheckSanity,
    rtCrStoreTaInfoMatchSubject,
    NULL,
    NULL,
};
