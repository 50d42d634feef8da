/*
 * The entry kinds of the certificate stores that this library decodes: DER
 * X.509 certificates, decoded and checked with the certificate type and
 * matched by subject (RFC 5280 name matching, alternative names included),
 * by subject text, and by issuer and serial number; and RFC 5914 trust
 * anchor information, decoded and checked with the trust anchor type and
 * matched by the name of its certification path controls.
 */
#include "store-internal.h"

#include <nelk/crypto/x509.h>
#include <nelk/crypto/taf.h>

static DECLCALLBACK(int) rtCrStoreX509Decode(PRTASN1CURSOR pCursor, void *pvRecord, const char *pszErrorTag) RT_NOEXCEPT
{
    return RTCrX509Certificate_DecodeAsn1(pCursor, 0, (PRTCRX509CERTIFICATE)pvRecord, pszErrorTag);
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
    return RTCrTafTrustAnchorInfo_DecodeAsn1(pCursor, 0, (PRTCRTAFTRUSTANCHORINFO)pvRecord, pszErrorTag);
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
