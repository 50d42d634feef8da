/*
 * The entry kinds of the certificate stores that this library decodes: DER
 * X.509 certificates, decoded and checked with the certificate type and
 * matched by subject (RFC 5280 name matching, alternative names included),
 * by subject text, and by issuer and serial number.
 */
#include "store-internal.h"

#include <nelk/crypto/x509.h>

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
