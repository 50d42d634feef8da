/*
 * Fuzz target of the PEM reader: arbitrary content through RTCrPemParseContent
 * with every flag combination and the certificate markers plus two-word ones,
 * then RTCrPemFindFirstSectionInContent.  Checks that failures leave no list,
 * that a raw section is a copy of the whole content, that a first section the
 * parse found is also found by the search, and that every pointer the search
 * returns lies inside the content.
 */
#include <nelk/crypto/pem.h>
#include <nelk/err.h>

#include "fuzz-input.h"

#include <cstring>
#include <vector>

static RTCRPEMMARKERWORD const g_aWordsCert[]    = { { "CERTIFICATE", 11 } };
static RTCRPEMMARKERWORD const g_aWordsTrusted[] = { { "TRUSTED", 7 }, { "CERTIFICATE", 11 } };
static RTCRPEMMARKERWORD const g_aWordsX509[]    = { { "X509", 4 }, { "CERTIFICATE", 11 } };
static RTCRPEMMARKER const g_aMarkers[] = { { g_aWordsCert, 1 }, { g_aWordsTrusted, 2 }, { g_aWordsX509, 2 } };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    /* An exact-size copy so that reads past the end show. */
    std::vector<uint8_t> abContent(pbData, pbData + cbData);
    uint8_t const *pbContent = cbData ? abContent.data() : (const uint8_t *)"";

    for (uint32_t fFlags = 0; fFlags < 4; fFlags++)
    {
        PCRTCRPEMSECTION pHead = NULL;
        int rc = RTCrPemParseContent(pbContent, cbData, fFlags, g_aMarkers, RT_ELEMENTS(g_aMarkers), &pHead, NULL);
        if (RT_FAILURE(rc))
            FUZZ_CHECK(pHead == NULL);
        if (rc == VINF_EOF || rc == VWRN_NOT_FOUND)
            FUZZ_CHECK(pHead == NULL);
        if (pHead && !pHead->pMarker)
        {
            FUZZ_CHECK(!(fFlags & RTCRPEM_F_PEM_ONLY));
            FUZZ_CHECK(pHead->cbData == cbData && memcmp(pHead->pbData, pbContent, cbData) == 0);
            FUZZ_CHECK(pHead->pNext == NULL);
        }
        if (pHead && pHead->pMarker)
            FUZZ_CHECK(RTCrPemFindFirstSectionInContent(pbContent, cbData, g_aMarkers, RT_ELEMENTS(g_aMarkers)) != NULL);
        RTCrPemFreeSections(pHead);
    }

    const char *psz = RTCrPemFindFirstSectionInContent(pbContent, cbData, g_aMarkers, RT_ELEMENTS(g_aMarkers));
    if (psz)
        FUZZ_CHECK((const uint8_t *)psz >= pbContent && (const uint8_t *)psz < pbContent + cbData && *psz == '-');
    return 0;
}
