/*
 * Fuzz target: the ASN.1 decoders.  The first byte picks the encoding rules
 * (BER, CER or DER); the rest, copied to an exact-size heap block so that
 * any read past it shows, goes through a cursor walk over everything (sub-
 * cursors for constructed values, the universal decoders for primitives),
 * each universal decoder and each of the twelve universal collections.
 * Whatever decodes is re-encoded as DER; input accepted under DER must come
 * back byte for byte.  A failed decode must leave its record all zero.
 */
#include "fuzz-input.h"
#include "../tests/asn1/asn1-walk.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

namespace
{
int vecWriter(const void *pv, size_t cb, void *pvUser, PRTERRINFO)
{
    std::vector<uint8_t> *pVec = (std::vector<uint8_t> *)pvUser;
    pVec->insert(pVec->end(), (const uint8_t *)pv, (const uint8_t *)pv + cb);
    return VINF_SUCCESS;
}

template<typename T>
bool allZero(const T &Obj)
{
    const uint8_t *pb = (const uint8_t *)&Obj;
    for (size_t i = 0; i < sizeof(Obj); i++)
        if (pb[i])
            return false;
    return true;
}

/** Re-encodes a decoded object; under DER it must give back the bytes it was read from. */
void checkReencode(PRTASN1CORE pCore, const uint8_t *pbFrom, size_t cbFrom, bool fDer)
{
    uint32_t cb = 0;
    int rc = RTAsn1EncodePrepare(pCore, RTASN1ENCODE_F_DER, &cb, NULL);
    if (RT_FAILURE(rc))
        return;
    std::vector<uint8_t> out;
    rc = RTAsn1EncodeWrite(pCore, RTASN1ENCODE_F_DER, vecWriter, &out, NULL);
    if (RT_FAILURE(rc))
        return;
    FUZZ_CHECK(out.size() == cb);
    if (fDer)
    {
        FUZZ_CHECK(out.size() == cbFrom && (cbFrom == 0 || memcmp(out.data(), pbFrom, cbFrom) == 0));
    }
}

/** Decodes one object of type T from the start of the input. */
template<typename T, typename FnDecode, typename FnDelete>
void decodeOne(const uint8_t *pb, uint32_t cb, uint8_t fRules, FnDecode pfnDecode, FnDelete pfnDelete)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pb, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, "Fuzz");
    T Obj;
    memset(&Obj, 0xa5, sizeof(Obj));
    int rc = pfnDecode(pCursor, 0, &Obj, "Obj");
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(allZero(Obj));
        return;
    }
    FUZZ_CHECK(pCursor->cbLeft <= cb);
    checkReencode((PRTASN1CORE)&Obj, pb, cb - pCursor->cbLeft, fRules == RTASN1CURSOR_FLAGS_DER);
    pfnDelete(&Obj);
    FUZZ_CHECK(allZero(Obj));
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData < 1 || cbData > 65536)
        return 0;
    static const uint8_t s_afRules[] = { 0, RTASN1CURSOR_FLAGS_CER, RTASN1CURSOR_FLAGS_DER };
    uint8_t const fRules = s_afRules[pbData[0] % 3];
    uint32_t const cb = (uint32_t)(cbData - 1);
    uint8_t *pb = new uint8_t[cb ? cb : 1];
    if (cb)
        memcpy(pb, pbData + 1, cb);

    /* The walk over everything. */
    {
        Asn1WalkTree Tree(1024);
        Tree.pbInput = pb;
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pb, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, "Fuzz");
        int rc = Tree.walk(pCursor);
        if (RT_SUCCESS(rc))
        {
            Asn1WalkNode Root;
            asn1WalkInitRoot(&Root, &Tree);
            checkReencode(&Root.u.Core, pb, cb, fRules == RTASN1CURSOR_FLAGS_DER);
        }
    }

    decodeOne<RTASN1CORE>(pb, cb, fRules, RTAsn1Core_DecodeAsn1, RTAsn1Core_Delete);
    decodeOne<RTASN1NULL>(pb, cb, fRules, RTAsn1Null_DecodeAsn1, RTAsn1Null_Delete);
    decodeOne<RTASN1BOOLEAN>(pb, cb, fRules, RTAsn1Boolean_DecodeAsn1, RTAsn1Boolean_Delete);
    decodeOne<RTASN1INTEGER>(pb, cb, fRules, RTAsn1Integer_DecodeAsn1, RTAsn1Integer_Delete);
    decodeOne<RTASN1BITSTRING>(pb, cb, fRules, RTAsn1BitString_DecodeAsn1, RTAsn1BitString_Delete);
    decodeOne<RTASN1OCTETSTRING>(pb, cb, fRules, RTAsn1OctetString_DecodeAsn1, RTAsn1OctetString_Delete);
    decodeOne<RTASN1OBJID>(pb, cb, fRules, RTAsn1ObjId_DecodeAsn1, RTAsn1ObjId_Delete);
#define FUZZ_COLLECTION(a_Name, a_Type) decodeOne<a_Type>(pb, cb, fRules, a_Name##_DecodeAsn1, a_Name##_Delete)
    FUZZ_COLLECTION(RTAsn1SeqOfCores, RTASN1SEQOFCORES);
    FUZZ_COLLECTION(RTAsn1SetOfCores, RTASN1SETOFCORES);
    FUZZ_COLLECTION(RTAsn1SeqOfBooleans, RTASN1SEQOFBOOLEANS);
    FUZZ_COLLECTION(RTAsn1SetOfBooleans, RTASN1SETOFBOOLEANS);
    FUZZ_COLLECTION(RTAsn1SeqOfIntegers, RTASN1SEQOFINTEGERS);
    FUZZ_COLLECTION(RTAsn1SetOfIntegers, RTASN1SETOFINTEGERS);
    FUZZ_COLLECTION(RTAsn1SeqOfBitStrings, RTASN1SEQOFBITSTRINGS);
    FUZZ_COLLECTION(RTAsn1SetOfBitStrings, RTASN1SETOFBITSTRINGS);
    FUZZ_COLLECTION(RTAsn1SeqOfOctetStrings, RTASN1SEQOFOCTETSTRINGS);
    FUZZ_COLLECTION(RTAsn1SetOfOctetStrings, RTASN1SETOFOCTETSTRINGS);
    FUZZ_COLLECTION(RTAsn1SeqOfObjIds, RTASN1SEQOFOBJIDS);
    FUZZ_COLLECTION(RTAsn1SetOfObjIds, RTASN1SETOFOBJIDS);
#undef FUZZ_COLLECTION
    delete[] pb;
    return 0;
}
