/*
 * Fuzz target of PE signature verification and image hashing: the first
 * byte picks the open flags (opening for debug information lets a damaged
 * certificate table through to the verification) and the digest type of the
 * image hash, the rest is the image, opened from an exact-size memory copy.
 * Checks that the verification callback is reached only when every check
 * passed and then sees Authenticode signed data, that a failure never calls
 * it, and that a hash that succeeds is text of the digest's length.
 */
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/spc.h>
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "fuzz-input.h"

#include <cstring>

static DECLCALLBACK(int) verifyCallback(RTLDRMOD hLdrMod, RTLDRSIGNATURETYPE enmSignature, void const *pvSignature,
                                        size_t cbSignature, PRTERRINFO pErrInfo, void *pvUser)
{
    (void)hLdrMod; (void)pErrInfo;
    FUZZ_CHECK(enmSignature == RTLDRSIGNATURETYPE_PKCS7_SIGNED_DATA);
    FUZZ_CHECK(cbSignature == sizeof(RTCRPKCS7CONTENTINFO));
    PCRTCRPKCS7CONTENTINFO pContentInfo = (PCRTCRPKCS7CONTENTINFO)pvSignature;
    FUZZ_CHECK(RTCrPkcs7ContentInfo_IsSignedData(pContentInfo));
    FUZZ_CHECK(pContentInfo->u.pSignedData != NULL);
    FUZZ_CHECK(std::strcmp(pContentInfo->u.pSignedData->ContentInfo.ContentType.szObjId,
                           RTCRSPCINDIRECTDATACONTENT_OID) == 0);
    ++*(unsigned *)pvUser;
    return VINF_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const bSel = In.byte();
    uint32_t const fFlags = (bSel & 1 ? RTLDROPEN_F_FOR_DEBUG : 0) | RTLDROPEN_F_ANY_ARCH;
    static RTDIGESTTYPE const s_aenmDigests[4] = { RTDIGESTTYPE_SHA256, RTDIGESTTYPE_SHA1, RTDIGESTTYPE_MD5,
                                                   RTDIGESTTYPE_SHA512 };
    static size_t const s_acchDigests[4] = { 64, 40, 32, 128 };
    unsigned const iDigest = (bSel >> 4) & 3;
    const uint8_t *pbImage = pbData + (cbData - In.left());
    size_t const cbImage = In.left();
    if (!cbImage)
        return 0;

    void *pvCopy = RTMemDup(pbImage, cbImage);
    FUZZ_CHECK(pvCopy != NULL);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    if (RT_FAILURE(RTLdrOpenInMemory("fuzz", fFlags, RTLDRARCH_WHATEVER, cbImage, NULL, NULL, pvCopy, &hMod)))
        return 0;

    unsigned cCalls = 0;
    int rc = RTLdrVerifySignature(hMod, verifyCallback, &cCalls, NULL);
    FUZZ_CHECK(RT_SUCCESS(rc) ? cCalls == 1 : cCalls == 0);

    char szDigest[160];
    rc = RTLdrHashImage(hMod, s_aenmDigests[iDigest], szDigest, sizeof(szDigest));
    if (RT_SUCCESS(rc))
        FUZZ_CHECK(std::strlen(szDigest) == s_acchDigests[iDigest]);
    FUZZ_CHECK(RTLdrClose(hMod) == VINF_SUCCESS);
    return 0;
}
