/*
 * Fuzz target: the S3 client's listing bodies, fed to the bucket and the key
 * listing readers directly (no transfer).  A listing that is read gives a
 * list linked both ways in order, whose texts are terminated strings; the
 * lists are freed again.  libxml2's error messages are silenced here, so
 * that the run is not slowed by writing them.
 */
#include "fuzz-input.h"

#include <vector>

#include <nelk/err.h>
#include <nelk/s3.h>

#include "internal/s3.h"

#include <libxml/xmlerror.h>

/** Checks the links of a record list both ways and touches every text. */
template<typename a_Rec, char *a_Rec::*a_pszDate>
static void fuzzS3CheckList(a_Rec *pFirst)
{
    a_Rec *pPrev = nullptr;
    for (a_Rec *pRec = pFirst; pRec; pRec = pRec->pNext)
    {
        FUZZ_CHECK(pRec->pPrev == pPrev);
        if (pRec->pszName)
            FUZZ_CHECK(std::strlen(pRec->pszName) > 0);
        if (pRec->*a_pszDate)
            FUZZ_CHECK(std::strlen(pRec->*a_pszDate) > 0);
        pPrev = pRec;
    }
}

static void fuzzS3NoXmlMessage(void *pvCtx, const char *pszFormat, ...)
{
    RT_NOREF(pvCtx, pszFormat);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static bool s_fQuiet = false;
    if (!s_fQuiet)
    {
        s_fQuiet = true;
        xmlSetGenericErrorFunc(nullptr, fuzzS3NoXmlMessage);
    }

    /* An exact-size copy, so that a read past the body shows. */
    std::vector<char> vecBody(pbData, pbData + cbData);
    const char *pchBody = cbData ? vecBody.data() : "";

    PRTS3BUCKETREC pBuckets = nullptr;
    int rc = rtS3ParseBucketListing(pchBody, cbData, &pBuckets);
    if (RT_SUCCESS(rc))
        fuzzS3CheckList<RTS3BUCKETREC, &RTS3BUCKETREC::pszCreationDate>(pBuckets);
    else
        FUZZ_CHECK(pBuckets == nullptr);
    RTS3BucketsDestroy(pBuckets);

    PRTS3KEYREC pKeys = nullptr;
    rc = rtS3ParseKeyListing(pchBody, cbData, &pKeys);
    if (RT_SUCCESS(rc))
        fuzzS3CheckList<RTS3KEYREC, &RTS3KEYREC::pszLastModified>(pKeys);
    else
        FUZZ_CHECK(pKeys == nullptr);
    RTS3KeysDestroy(pKeys);
    return 0;
}
