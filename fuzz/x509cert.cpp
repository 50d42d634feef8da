/*
 * Fuzz target of X.509 certificate reading: arbitrary bytes through
 * RTCrX509Certificate_ReadFromBuffer (with and without the PEM-only flag),
 * then the sanity check, a clone that must compare equal, encode and verify
 * its own signature, the certificate decoded in place with its
 * self-signature check, the matching functions, and RTCrPemParseContent with
 * the certificate markers.
 */
#include <nelk/crypto/x509.h>
#include <nelk/crypto/pem.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "fuzz-input.h"

#include <cstring>
#include <vector>

/** Error information over a buffer of its own. */
struct FuzzErrInfo
{
    FuzzErrInfo() { RTErrInfoInit(&Core, szMsg, sizeof(szMsg)); }
    RTERRINFO Core;
    char      szMsg[256];
};

static void fuzzCertificate(PRTCRX509CERTIFICATE pCert)
{
    FuzzErrInfo ErrInfo;
    (void)RTCrX509Certificate_CheckSanity(pCert, 0, &ErrInfo.Core, "Cert");

    RTCRX509CERTIFICATE Copy;
    int rc = RTCrX509Certificate_Clone(&Copy, pCert, &g_RTAsn1DefaultAllocator);
    if (RT_SUCCESS(rc))
    {
        FUZZ_CHECK(RTCrX509Certificate_Compare(&Copy, pCert) == 0);
        FUZZ_CHECK(Copy.TbsCertificate.fFlags == pCert->TbsCertificate.fFlags);
        uint32_t cb = 0;
        (void)RTAsn1EncodePrepare(&Copy.SeqCore, RTASN1ENCODE_F_DER, &cb, NULL);
        (void)RTCrX509Certificate_VerifySignatureSelfSigned(&Copy, &ErrInfo.Core);
        RTCrX509Certificate_Delete(&Copy);
    }
    (void)RTCrX509Certificate_VerifySignatureSelfSigned(pCert, &ErrInfo.Core);
    (void)RTCrX509Certificate_IsSelfSigned(pCert);
    (void)RTCrX509Certificate_MatchSubjectOrAltSubjectByRfc5280(pCert, &pCert->TbsCertificate.Issuer);
    (void)RTCrX509Certificate_MatchIssuerAndSerialNumber(pCert, &pCert->TbsCertificate.Issuer, &pCert->TbsCertificate.SerialNumber);
    char szName[128];
    (void)RTCrX509Name_FormatAsString(&pCert->TbsCertificate.Subject, szName, sizeof(szName), NULL);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    /* An exact-size copy so that reads past the end show. */
    std::vector<uint8_t> abContent(pbData, pbData + cbData);
    uint8_t const *pbContent = cbData ? abContent.data() : (const uint8_t *)"";

    for (uint32_t fFlags : { 0u, (uint32_t)RTCRX509CERT_READ_F_PEM_ONLY })
    {
        RTCRX509CERTIFICATE Cert;
        memset(&Cert, 0, sizeof(Cert));
        FuzzErrInfo ErrInfo;
        int rc = RTCrX509Certificate_ReadFromBuffer(&Cert, pbContent, cbData, fFlags, &g_RTAsn1DefaultAllocator,
                                                    &ErrInfo.Core, "fuzz");
        if (RT_SUCCESS(rc))
            fuzzCertificate(&Cert);
        else
            FUZZ_CHECK(!RTASN1CORE_IS_PRESENT(&Cert.SeqCore));
        RTCrX509Certificate_Delete(&Cert);
    }

    /* Decoded in place: the signature check reads the input bytes. */
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pbContent, (uint32_t)cbData, NULL, &g_RTAsn1DefaultAllocator,
                                                    RTASN1CURSOR_FLAGS_DER, "fuzz");
    RTCRX509CERTIFICATE Cert;
    if (RT_SUCCESS(RTCrX509Certificate_DecodeAsn1(pCursor, 0, &Cert, "Cert")))
    {
        fuzzCertificate(&Cert);
        RTCrX509Certificate_Delete(&Cert);
    }

    PCRTCRPEMSECTION pHead = NULL;
    if (RT_SUCCESS(RTCrPemParseContent(pbContent, cbData, 0, g_aRTCrX509CertificateMarkers, g_cRTCrX509CertificateMarkers,
                                       &pHead, NULL)))
        RTCrPemFreeSections(pHead);
    return 0;
}
