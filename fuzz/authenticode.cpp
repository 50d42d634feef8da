/*
 * Fuzz target of the PKCS #7, Authenticode and time-stamp records: the input
 * decodes as a content information (DER and BER), an indirect-data content
 * (DER and BER), a time-stamp token information, an accuracy and a message
 * imprint.  A decoded record must pass through the sanity check, both
 * page-hash look-ups (a hit must be an attribute of the asked kind whose
 * table pointer is its raw data), enumeration and a clone that compares
 * equal, finds the same kinds of page hashes and encodes to the same size;
 * a failed decode must leave the record all zero.  A content information
 * also goes through the signed-data rules under every flag, the checks of
 * its indirect data against the signed data, the signing-time iteration to
 * its end, the time-stamp and certificate look-ups, and its clone must have
 * the same content pointers' shape.
 */
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/spc.h>
#include <nelk/crypto/tsp.h>
#include <nelk/err.h>

#include "fuzz-input.h"

#include <cstring>
#include <vector>

namespace
{

int countNode(PRTASN1CORE, const char *, uint32_t, void *pvUser)
{
    (*(unsigned *)pvUser)++;
    return VINF_SUCCESS;
}

template<typename T>
bool allZero(const T &obj)
{
    static const T s_Zero = {};
    return memcmp(&obj, &s_Zero, sizeof(obj)) == 0;
}

template<typename T, typename F>
int decode(const std::vector<uint8_t> &bytes, uint8_t fCursorFlags, T *pThis, F pfnDecode)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, bytes.data(), (uint32_t)bytes.size(), NULL,
                                                    &g_RTAsn1DefaultAllocator, fCursorFlags, "fuzz");
    return pfnDecode(pCursor, 0, pThis, "Fuzz");
}

void checkIndirectData(PRTCRSPCINDIRECTDATACONTENT pThis)
{
    (void)RTCrSpcIndirectDataContent_CheckSanity(pThis, 0, NULL, "Ind");
    PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE apHits[2];
    for (unsigned i = 0; i < 2; i++)
    {
        RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE const enmKind = i == 0 ? RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1
                                                                    : RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2;
        apHits[i] = RTCrSpcIndirectDataContent_GetPeImageObjAttrib(pThis, enmKind);
        if (apHits[i])
        {
            FUZZ_CHECK(apHits[i]->enmType == enmKind);
            FUZZ_CHECK(apHits[i]->u.pPageHashes->pData == apHits[i]->u.pPageHashes->RawData.Asn1Core.uData.pu8);
        }
    }
    unsigned cNodes = 0;
    FUZZ_CHECK(RTAsn1VtDeepEnum(&pThis->SeqCore, true, 0, countNode, &cNodes) == VINF_SUCCESS);

    RTCRSPCINDIRECTDATACONTENT Copy;
    if (RT_SUCCESS(RTCrSpcIndirectDataContent_Clone(&Copy, pThis, &g_RTAsn1DefaultAllocator)))
    {
        FUZZ_CHECK(RTCrSpcIndirectDataContent_Compare(&Copy, pThis) == 0);
        for (unsigned i = 0; i < 2; i++)
            FUZZ_CHECK((RTCrSpcIndirectDataContent_GetPeImageObjAttrib(
                            &Copy, i == 0 ? RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1
                                          : RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2) != NULL) == (apHits[i] != NULL));
        unsigned cCopyNodes = 0;
        FUZZ_CHECK(RTAsn1VtDeepEnum(&Copy.SeqCore, true, 0, countNode, &cCopyNodes) == VINF_SUCCESS);
        FUZZ_CHECK(cCopyNodes == cNodes);
        uint32_t cbOrg = 0, cbCopy = 0;
        int rcOrg  = RTAsn1EncodePrepare(&pThis->SeqCore, RTASN1ENCODE_F_DER, &cbOrg, NULL);
        int rcCopy = RTAsn1EncodePrepare(&Copy.SeqCore, RTASN1ENCODE_F_DER, &cbCopy, NULL);
        FUZZ_CHECK(RT_SUCCESS(rcOrg) == RT_SUCCESS(rcCopy));
        if (RT_SUCCESS(rcOrg))
            FUZZ_CHECK(cbOrg == cbCopy);
        RTCrSpcIndirectDataContent_Delete(&Copy);
    }
    FUZZ_CHECK(allZero(Copy));
}

/** The decoded content is the encapsulated object of the string that owns it. */
void checkContentPointers(PCRTCRPKCS7CONTENTINFO pThis)
{
    if (pThis->pCmsContent)
    {
        FUZZ_CHECK(pThis->Content.pEncapsulated == &pThis->pCmsContent->Asn1Core);
        FUZZ_CHECK(pThis->u.pCore == pThis->pCmsContent->pEncapsulated);
    }
    else if (pThis->u.pCore)
        FUZZ_CHECK(pThis->u.pCore == pThis->Content.pEncapsulated);
}

void checkSignedData(PCRTCRPKCS7SIGNEDDATA pSd)
{
    for (uint32_t fFlags = 0; fFlags <= 7; fFlags++)
        (void)RTCrPkcs7SignedData_CheckSanity(pSd, fFlags, NULL, "SD");
    checkContentPointers(&pSd->ContentInfo);
    if (pSd->ContentInfo.u.pIndirectDataContent
        && RTAsn1ObjId_CompareWithString(&pSd->ContentInfo.ContentType, RTCRSPCINDIRECTDATACONTENT_OID) == 0)
        for (uint32_t fFlags = 0; fFlags <= 3; fFlags++)
            (void)RTCrSpcIndirectDataContent_CheckSanityEx(pSd->ContentInfo.u.pIndirectDataContent, pSd, fFlags, NULL);
    for (uint32_t i = 0; i < pSd->SignerInfos.cItems; i++)
    {
        PCRTCRPKCS7SIGNERINFO pSigner = &pSd->SignerInfos.paItems[i];
        /* Each step moves on, so the iteration ends. */
        PCRTCRPKCS7SIGNERINFO pIter = NULL;
        unsigned cSteps = 0;
        while (RTCrPkcs7SignerInfo_GetSigningTime(pSigner, &pIter))
        {
            FUZZ_CHECK(pIter != NULL);
            FUZZ_CHECK(++cSteps < 100000);
        }
        FUZZ_CHECK(pIter == NULL);
        PCRTCRPKCS7CONTENTINFO pTsCi = NULL;
        PCRTASN1TIME pGenTime = RTCrPkcs7SignerInfo_GetMsTimestamp(pSigner, &pTsCi);
        FUZZ_CHECK((pGenTime == NULL) == (pTsCi == NULL));
        PCRTCRX509CERTIFICATE pCert = RTCrPkcs7SetOfCerts_FindX509ByIssuerAndSerialNumber(
            &pSd->Certificates, &pSigner->IssuerAndSerialNumber.Name, &pSigner->IssuerAndSerialNumber.SerialNumber);
        if (pCert)
            FUZZ_CHECK(RTCrX509Certificate_MatchIssuerAndSerialNumber(pCert, &pSigner->IssuerAndSerialNumber.Name,
                                                                      &pSigner->IssuerAndSerialNumber.SerialNumber));
    }
}

void checkContentInfo(PRTCRPKCS7CONTENTINFO pThis)
{
    (void)RTCrPkcs7ContentInfo_CheckSanity(pThis, 0, NULL, "CI");
    checkContentPointers(pThis);
    if (RTCrPkcs7ContentInfo_IsSignedData(pThis) && pThis->u.pSignedData)
        checkSignedData(pThis->u.pSignedData);
    if (pThis->u.pIndirectDataContent
        && RTAsn1ObjId_CompareWithString(&pThis->ContentType, RTCRSPCINDIRECTDATACONTENT_OID) == 0)
        checkIndirectData(pThis->u.pIndirectDataContent);
    unsigned cNodes = 0;
    FUZZ_CHECK(RTAsn1VtDeepEnum(&pThis->SeqCore, true, 0, countNode, &cNodes) == VINF_SUCCESS);

    RTCRPKCS7CONTENTINFO Copy;
    if (RT_SUCCESS(RTCrPkcs7ContentInfo_Clone(&Copy, pThis, &g_RTAsn1DefaultAllocator)))
    {
        FUZZ_CHECK(RTCrPkcs7ContentInfo_Compare(&Copy, pThis) == 0);
        FUZZ_CHECK((Copy.pCmsContent == NULL) == (pThis->pCmsContent == NULL));
        FUZZ_CHECK((Copy.u.pCore == NULL) == (pThis->u.pCore == NULL));
        checkContentPointers(&Copy);
        unsigned cCopyNodes = 0;
        FUZZ_CHECK(RTAsn1VtDeepEnum(&Copy.SeqCore, true, 0, countNode, &cCopyNodes) == VINF_SUCCESS);
        FUZZ_CHECK(cCopyNodes == cNodes);
        uint32_t cbOrg = 0, cbCopy = 0;
        int rcOrg  = RTAsn1EncodePrepare(&pThis->SeqCore, RTASN1ENCODE_F_DER, &cbOrg, NULL);
        int rcCopy = RTAsn1EncodePrepare(&Copy.SeqCore, RTASN1ENCODE_F_DER, &cbCopy, NULL);
        FUZZ_CHECK(RT_SUCCESS(rcOrg) == RT_SUCCESS(rcCopy));
        if (RT_SUCCESS(rcOrg))
            FUZZ_CHECK(cbOrg == cbCopy);
        if (Copy.u.pSignedData && RTCrPkcs7ContentInfo_IsSignedData(&Copy))
            checkSignedData(Copy.u.pSignedData);
        RTCrPkcs7ContentInfo_Delete(&Copy);
    }
    FUZZ_CHECK(allZero(Copy));
}

} /* anonymous namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    /* An exact-size copy so that reads past the end show. */
    std::vector<uint8_t> const abInput(pbData, pbData + cbData);

    for (uint8_t fCursorFlags : { (uint8_t)RTASN1CURSOR_FLAGS_DER, (uint8_t)0 })
    {
        RTCRPKCS7CONTENTINFO Ci;
        if (RT_SUCCESS(decode(abInput, fCursorFlags, &Ci, RTCrPkcs7ContentInfo_DecodeAsn1)))
        {
            checkContentInfo(&Ci);
            RTCrPkcs7ContentInfo_Delete(&Ci);
        }
        FUZZ_CHECK(allZero(Ci));
    }

    for (uint8_t fCursorFlags : { (uint8_t)RTASN1CURSOR_FLAGS_DER, (uint8_t)0 })
    {
        RTCRSPCINDIRECTDATACONTENT Ind;
        if (RT_SUCCESS(decode(abInput, fCursorFlags, &Ind, RTCrSpcIndirectDataContent_DecodeAsn1)))
        {
            checkIndirectData(&Ind);
            RTCrSpcIndirectDataContent_Delete(&Ind);
        }
        FUZZ_CHECK(allZero(Ind));
    }

    RTCRTSPTSTINFO Tst;
    if (RT_SUCCESS(decode(abInput, RTASN1CURSOR_FLAGS_DER, &Tst, RTCrTspTstInfo_DecodeAsn1)))
    {
        (void)RTCrTspTstInfo_CheckSanity(&Tst, 0, NULL, "Tst");
        FUZZ_CHECK(RTASN1CORE_IS_PRESENT(&Tst.Ordering.Asn1Core));
        unsigned cNodes = 0;
        FUZZ_CHECK(RTAsn1VtDeepEnum(&Tst.SeqCore, true, 0, countNode, &cNodes) == VINF_SUCCESS);
        RTCRTSPTSTINFO Copy;
        if (RT_SUCCESS(RTCrTspTstInfo_Clone(&Copy, &Tst, &g_RTAsn1DefaultAllocator)))
        {
            FUZZ_CHECK(RTCrTspTstInfo_Compare(&Copy, &Tst) == 0);
            RTCrTspTstInfo_Delete(&Copy);
        }
        RTCrTspTstInfo_Delete(&Tst);
    }
    FUZZ_CHECK(allZero(Tst));

    RTCRTSPACCURACY Acc;
    if (RT_SUCCESS(decode(abInput, RTASN1CURSOR_FLAGS_DER, &Acc, RTCrTspAccuracy_DecodeAsn1)))
    {
        (void)RTCrTspAccuracy_CheckSanity(&Acc, 0, NULL, "Acc");
        RTCRTSPACCURACY Copy;
        if (RT_SUCCESS(RTCrTspAccuracy_Clone(&Copy, &Acc, &g_RTAsn1DefaultAllocator)))
        {
            FUZZ_CHECK(RTCrTspAccuracy_Compare(&Copy, &Acc) == 0);
            RTCrTspAccuracy_Delete(&Copy);
        }
        RTCrTspAccuracy_Delete(&Acc);
    }
    FUZZ_CHECK(allZero(Acc));

    RTCRTSPMESSAGEIMPRINT Imprint;
    if (RT_SUCCESS(decode(abInput, RTASN1CURSOR_FLAGS_DER, &Imprint, RTCrTspMessageImprint_DecodeAsn1)))
    {
        (void)RTCrTspMessageImprint_CheckSanity(&Imprint, 0, NULL, "Imprint");
        RTCrTspMessageImprint_Delete(&Imprint);
    }
    FUZZ_CHECK(allZero(Imprint));
    return 0;
}
