/*
 * Fuzz target of the RSA key and trust anchor records: the first byte picks
 * the cursor rules (DER or BER), the rest (an exact-size copy, so over-reads
 * show) is decoded as an RSA public key, private key, other-prime list and
 * digest information, and as a trust anchor information, choice, list and
 * certification path controls.  A failed decode must leave the record all
 * zero.  A decoded record goes through its sanity check and enumeration; its
 * clone must compare equal, enumerate as many nodes and encode (DER) to the
 * same bytes as the original, whose encoding must be as long as prepared;
 * deleting the clone must leave it all zero.
 */
#include <nelk/crypto/rsa.h>
#include <nelk/crypto/taf.h>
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

/** DER encoding of a decoded record; false when it cannot be encoded.  The written size must be the prepared one. */
bool encode(PRTASN1CORE pCore, std::vector<uint8_t> *pOut)
{
    uint32_t cb = 0;
    if (RT_FAILURE(RTAsn1EncodePrepare(pCore, RTASN1ENCODE_F_DER, &cb, NULL)))
        return false;
    if (RT_FAILURE(RTAsn1EncodeWrite(pCore, RTASN1ENCODE_F_DER, fuzzVecWriter, pOut, NULL)))
        return false;
    FUZZ_CHECK(pOut->size() == cb);
    return true;
}

/** The operations every generated record has. */
template<typename T>
struct RecordOps
{
    int  (*pfnDecode)(PRTASN1CURSOR, uint32_t, T *, const char *);
    void (*pfnDelete)(T *);
    int  (*pfnClone)(T *, const T *, PCRTASN1ALLOCATORVTABLE);
    int  (*pfnCompare)(const T *, const T *);
    int  (*pfnCheckSanity)(const T *, uint32_t, PRTERRINFO, const char *);
};

/* Every record starts with its core (sequence core or choice dummy). */
template<typename T>
PRTASN1CORE coreOf(T *pThis)
{
    return (PRTASN1CORE)(void *)pThis;
}

template<typename T>
void fuzzRecord(const std::vector<uint8_t> &abInput, uint32_t fCursorFlags, const RecordOps<T> &Ops)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, abInput.empty() ? (const uint8_t *)"" : abInput.data(),
                                                    (uint32_t)abInput.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                    fCursorFlags, "fuzz");
    T Rec;
    memset(&Rec, 0xa5, sizeof(Rec));
    if (RT_FAILURE(Ops.pfnDecode(pCursor, 0, &Rec, "Rec")))
    {
        FUZZ_CHECK(fuzzAllZero(Rec));
        return;
    }

    (void)Ops.pfnCheckSanity(&Rec, 0, NULL, "Rec");
    unsigned cNodes = 0;
    FUZZ_CHECK(RTAsn1VtDeepEnum(coreOf(&Rec), true, 0, countNode, &cNodes) == VINF_SUCCESS);
    std::vector<uint8_t> abOrg;
    bool const fEncoded = encode(coreOf(&Rec), &abOrg);

    T Copy;
    if (RT_SUCCESS(Ops.pfnClone(&Copy, &Rec, &g_RTAsn1DefaultAllocator)))
    {
        FUZZ_CHECK(Ops.pfnCompare(&Copy, &Rec) == 0);
        FUZZ_CHECK(Ops.pfnCompare(&Rec, &Copy) == 0);
        unsigned cCopyNodes = 0;
        FUZZ_CHECK(RTAsn1VtDeepEnum(coreOf(&Copy), true, 0, countNode, &cCopyNodes) == VINF_SUCCESS);
        FUZZ_CHECK(cCopyNodes == cNodes);
        std::vector<uint8_t> abCopy;
        bool const fCopyEncoded = encode(coreOf(&Copy), &abCopy);
        FUZZ_CHECK(fCopyEncoded == fEncoded);
        if (fEncoded)
            FUZZ_CHECK(abCopy == abOrg);
        Ops.pfnDelete(&Copy);
        FUZZ_CHECK(fuzzAllZero(Copy));
    }
    Ops.pfnDelete(&Rec);
}

#define FUZZ_RECORD_OPS(a_Name) \
    { a_Name##_DecodeAsn1, a_Name##_Delete, a_Name##_Clone, a_Name##_Compare, a_Name##_CheckSanity }

} /* anonymous namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint32_t const fCursorFlags = In.byte() & 1 ? RTASN1CURSOR_FLAGS_DER : 0;
    std::string const strRest = In.rest();
    std::vector<uint8_t> const abInput(strRest.begin(), strRest.end());

    static const RecordOps<RTCRRSAPUBLICKEY>        s_PubKey     = FUZZ_RECORD_OPS(RTCrRsaPublicKey);
    static const RecordOps<RTCRRSAPRIVATEKEY>       s_PrivKey    = FUZZ_RECORD_OPS(RTCrRsaPrivateKey);
    static const RecordOps<RTCRRSAOTHERPRIMEINFOS>  s_OtherPrime = FUZZ_RECORD_OPS(RTCrRsaOtherPrimeInfos);
    static const RecordOps<RTCRRSADIGESTINFO>       s_DigestInfo = FUZZ_RECORD_OPS(RTCrRsaDigestInfo);
    static const RecordOps<RTCRTAFTRUSTANCHORINFO>  s_TaInfo     = FUZZ_RECORD_OPS(RTCrTafTrustAnchorInfo);
    static const RecordOps<RTCRTAFTRUSTANCHORCHOICE> s_TaChoice  = FUZZ_RECORD_OPS(RTCrTafTrustAnchorChoice);
    static const RecordOps<RTCRTAFTRUSTANCHORLIST>  s_TaList     = FUZZ_RECORD_OPS(RTCrTafTrustAnchorList);
    static const RecordOps<RTCRTAFCERTPATHCONTROLS> s_PathCtrls  = FUZZ_RECORD_OPS(RTCrTafCertPathControls);
    fuzzRecord(abInput, fCursorFlags, s_PubKey);
    fuzzRecord(abInput, fCursorFlags, s_PrivKey);
    fuzzRecord(abInput, fCursorFlags, s_OtherPrime);
    fuzzRecord(abInput, fCursorFlags, s_DigestInfo);
    fuzzRecord(abInput, fCursorFlags, s_TaInfo);
    fuzzRecord(abInput, fCursorFlags, s_TaChoice);
    fuzzRecord(abInput, fCursorFlags, s_TaList);
    fuzzRecord(abInput, fCursorFlags, s_PathCtrls);
    return 0;
}
