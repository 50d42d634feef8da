/*
 * Fuzz target: the ASN.1 decoders.  The first byte picks the encoding rules
 * (BER, CER or DER); the rest, copied to an exact-size heap block so that
 * any read past it shows, goes through a cursor walk over everything (sub-
 * cursors for constructed values, the universal decoders for primitives),
 * each universal decoder and each of the twelve universal collections.
 * Whatever decodes is re-encoded as DER; input accepted under DER must come
 * back byte for byte.  A failed decode must leave its record all zero.
 * The character strings (every kind's decoder and the any-kind one), both
 * time kinds and the dynamic type are decoded too: a string that decodes is
 * converted to UTF-8 and checked (a string that passes its check converts,
 * to valid UTF-8 of the length QueryUtf8Len gives), a time must carry
 * calendar fields in range, a dynamic value must clone to an equal one, and
 * everything that decodes is dumped into a printer that formats and drops.
 */
#include "fuzz-input.h"
#include "../tests/asn1/asn1-walk.h"

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>
#include <nelk/utf8.h>

#include <string>

namespace
{
/** Re-encodes a decoded object; under DER it must give back the bytes it was read from. */
void checkReencode(PRTASN1CORE pCore, const uint8_t *pbFrom, size_t cbFrom, bool fDer)
{
    uint32_t cb = 0;
    int rc = RTAsn1EncodePrepare(pCore, RTASN1ENCODE_F_DER, &cb, NULL);
    if (RT_FAILURE(rc))
        return;
    std::vector<uint8_t> out;
    rc = RTAsn1EncodeWrite(pCore, RTASN1ENCODE_F_DER, fuzzVecWriter, &out, NULL);
    if (RT_FAILURE(rc))
        return;
    FUZZ_CHECK(out.size() == cb);
    if (fDer)
    {
        FUZZ_CHECK(out.size() == cbFrom && (cbFrom == 0 || memcmp(out.data(), pbFrom, cbFrom) == 0));
    }
}

/** The null printer of the dumps: formats every piece, keeps nothing. */
DECLCALLBACK(void) nullPrintfV(void *, const char *pszFormat, va_list va)
{
    char szBuf[1024];
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
}

/** A record whose enumeration reports one object, so that the dump prints it. */
struct DumpHolder
{
    RTASN1CORE  Core;
    PRTASN1CORE pObj;
};

DECLCALLBACK(int) dumpHolderEnum(PRTASN1CORE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    return pfnCallback(((DumpHolder *)pThis)->pObj, "obj", uDepth + 1, pvUser);
}

const RTASN1COREVTABLE g_DumpHolderVt =
{
    "DumpHolder", sizeof(DumpHolder), 0x10, 0x20, { 0, 0 }, NULL, dumpHolderEnum, NULL, NULL, NULL, NULL, NULL
};

void dumpObject(PRTASN1CORE pObj)
{
    DumpHolder Holder;
    memset(&Holder, 0, sizeof(Holder));
    Holder.Core.fFlags = RTASN1CORE_F_PRESENT;
    Holder.Core.pOps   = &g_DumpHolderVt;
    Holder.pObj        = pObj;
    FUZZ_CHECK(RTAsn1Dump(&Holder.Core, 0, 0, nullPrintfV, NULL) == VINF_SUCCESS);
}

/** Checks a decoded string: conversion, check and length agree. */
void checkString(PRTASN1STRING pStr)
{
    size_t cchLen = 0;
    int const rcLen = RTAsn1String_QueryUtf8Len(pStr, &cchLen);
    int const rcCheck = RTAsn1String_CheckSanity(pStr, 0, NULL, "Str");
    const char *psz = NULL;
    size_t cch = 0;
    int const rc = RTAsn1String_QueryUtf8(pStr, &psz, &cch);
    FUZZ_CHECK(RT_SUCCESS(rc) == RT_SUCCESS(rcCheck) && RT_SUCCESS(rc) == RT_SUCCESS(rcLen));
    if (RT_SUCCESS(rc))
    {
        FUZZ_CHECK(cch == cchLen && psz && psz[cch] == '\0');
        /* Valid UTF-8; the runtime's validator also refuses the non-characters U+FFFE and U+FFFF, which
           BMP and universal strings may hold and which convert to their standard three-byte form. */
        std::string const str(psz, cch);
        if (   str.find('\0') == std::string::npos
            && str.find("\xef\xbf\xbe") == std::string::npos
            && str.find("\xef\xbf\xbf") == std::string::npos)
            FUZZ_CHECK(RT_SUCCESS(RTStrValidateEncodingEx(psz, cch, 0)));
        FUZZ_CHECK(RTAsn1String_CompareWithString(pStr, psz, cch) == 0);
    }
    else
        FUZZ_CHECK(pStr->pszUtf8 == NULL);
    dumpObject(&pStr->Asn1Core);
}

void checkTime(PRTASN1TIME pTime)
{
    FUZZ_CHECK(RTAsn1Time_CheckSanity(pTime, 0, NULL, "Time") == VINF_SUCCESS);
    FUZZ_CHECK(pTime->Time.u8Month >= 1 && pTime->Time.u8Month <= 12);
    FUZZ_CHECK(pTime->Time.u8MonthDay >= 1 && pTime->Time.u8MonthDay <= 31);
    FUZZ_CHECK(pTime->Time.u8Hour < 24 && pTime->Time.u8Minute < 60 && pTime->Time.u8Second < 60);
    FUZZ_CHECK(pTime->Time.u32Nanosecond < 1000000000);
    FUZZ_CHECK(RTAsn1Time_Compare(pTime, pTime) == 0);
    dumpObject(&pTime->Asn1Core);
}

void decodeDynType(const uint8_t *pb, uint32_t cb, uint8_t fRules)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pb, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, "Fuzz");
    RTASN1DYNTYPE Dyn;
    memset(&Dyn, 0xa5, sizeof(Dyn));
    int rc = RTAsn1DynType_DecodeAsn1(pCursor, 0, &Dyn, "Dyn");
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(fuzzAllZero(Dyn));
        return;
    }
    FUZZ_CHECK(Dyn.enmType > RTASN1TYPE_NOT_PRESENT && Dyn.enmType < RTASN1TYPE_END);
    RTAsn1DynType_CheckSanity(&Dyn, 0, NULL, "Dyn");
    RTASN1DYNTYPE Clone;
    if (RT_SUCCESS(RTAsn1DynType_Clone(&Clone, &Dyn, &g_RTAsn1DefaultAllocator)))
    {
        FUZZ_CHECK(RTAsn1DynType_Compare(&Clone, &Dyn) == 0);
        RTAsn1DynType_Delete(&Clone);
    }
    if (Dyn.enmType == RTASN1TYPE_STRING)
        checkString(&Dyn.u.String);
    else
        dumpObject(&Dyn.u.Core);
    RTAsn1DynType_Delete(&Dyn);
    FUZZ_CHECK(fuzzAllZero(Dyn));
}

template<typename T>
void noCheck(T *)
{
}

/** Decodes one object of type T from the start of the input; what decodes is checked, re-encoded and deleted. */
template<typename T, typename FnDecode, typename FnDelete, typename FnCheck>
void decodeOne(const uint8_t *pb, uint32_t cb, uint8_t fRules, FnDecode pfnDecode, FnDelete pfnDelete, FnCheck pfnCheck)
{
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pb, cb, NULL, &g_RTAsn1DefaultAllocator, fRules, "Fuzz");
    T Obj;
    memset(&Obj, 0xa5, sizeof(Obj));
    int rc = pfnDecode(pCursor, 0, &Obj, "Obj");
    if (RT_FAILURE(rc))
    {
        FUZZ_CHECK(fuzzAllZero(Obj));
        return;
    }
    FUZZ_CHECK(pCursor->cbLeft <= cb);
    pfnCheck(&Obj);
    checkReencode((PRTASN1CORE)&Obj, pb, cb - pCursor->cbLeft, fRules == RTASN1CURSOR_FLAGS_DER);
    pfnDelete(&Obj);
    FUZZ_CHECK(fuzzAllZero(Obj));
}

template<typename T, typename FnDecode, typename FnDelete>
void decodeOne(const uint8_t *pb, uint32_t cb, uint8_t fRules, FnDecode pfnDecode, FnDelete pfnDelete)
{
    decodeOne<T>(pb, cb, fRules, pfnDecode, pfnDelete, noCheck<T>);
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
            FUZZ_CHECK(RTAsn1Dump(&Root.u.Core, 0, 0, nullPrintfV, NULL) == VINF_SUCCESS);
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
    FUZZ_COLLECTION(RTAsn1SeqOfStrings, RTASN1SEQOFSTRINGS);
    FUZZ_COLLECTION(RTAsn1SetOfStrings, RTASN1SETOFSTRINGS);
    FUZZ_COLLECTION(RTAsn1SeqOfTimes, RTASN1SEQOFTIMES);
    FUZZ_COLLECTION(RTAsn1SetOfTimes, RTASN1SETOFTIMES);
#undef FUZZ_COLLECTION

    /* Strings: the any-kind decoder and every kind's own. */
    decodeOne<RTASN1STRING>(pb, cb, fRules, RTAsn1String_DecodeAsn1, RTAsn1String_Delete, checkString);
#define FUZZ_STRING_KIND(a_Name) decodeOne<RTASN1STRING>(pb, cb, fRules, a_Name##_DecodeAsn1, a_Name##_Delete, checkString)
    FUZZ_STRING_KIND(RTAsn1Utf8String);
    FUZZ_STRING_KIND(RTAsn1NumericString);
    FUZZ_STRING_KIND(RTAsn1PrintableString);
    FUZZ_STRING_KIND(RTAsn1T61String);
    FUZZ_STRING_KIND(RTAsn1VideotexString);
    FUZZ_STRING_KIND(RTAsn1Ia5String);
    FUZZ_STRING_KIND(RTAsn1GraphicString);
    FUZZ_STRING_KIND(RTAsn1VisibleString);
    FUZZ_STRING_KIND(RTAsn1GeneralString);
    FUZZ_STRING_KIND(RTAsn1UniversalString);
    FUZZ_STRING_KIND(RTAsn1BmpString);
#undef FUZZ_STRING_KIND

    /* Times, and the dynamic type. */
    decodeOne<RTASN1TIME>(pb, cb, fRules, RTAsn1Time_DecodeAsn1, RTAsn1Time_Delete, checkTime);
    decodeOne<RTASN1TIME>(pb, cb, fRules, RTAsn1UtcTime_DecodeAsn1, RTAsn1UtcTime_Delete, checkTime);
    decodeOne<RTASN1TIME>(pb, cb, fRules, RTAsn1GeneralizedTime_DecodeAsn1, RTAsn1GeneralizedTime_Delete, checkTime);
    decodeDynType(pb, cb, fRules);

    /* The content of a T.61 string as it is, so that escape sequences are exercised without a header. */
    {
        RTASN1STRING Str;
        if (RT_SUCCESS(RTAsn1String_InitEx(&Str, ASN1_TAG_T61_STRING, pb, cb, &g_RTAsn1DefaultAllocator)))
        {
            checkString(&Str);
            RTAsn1String_Delete(&Str);
        }
    }
    delete[] pb;
    return 0;
}
