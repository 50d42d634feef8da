/*
 * The primitive universal types: INTEGER, BOOLEAN, NULL, BIT STRING, OCTET
 * STRING and OBJECT IDENTIFIER - decoding under each rule set (inputs end at
 * an inaccessible page), the in-memory initialisers, clone, compare, check,
 * the encode operations of the two string types and their encapsulated
 * objects.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/bignum.h>
#include <nelk/err.h>

namespace
{
// The rule set is handed to the cursor as its initial flags byte. BER is 0 because it sets no
// restriction flag, while CER and DER reuse the cursor's own flag values.
enum : uint8_t { BER = 0, CER = RTASN1CURSOR_FLAGS_CER, DER = RTASN1CURSOR_FLAGS_DER };

/** Decodes one object from hex; a failure must leave the record all zero. */
template<typename T, typename Fn>
int decodeHex(const char *pszHex, uint8_t fRules, Fn pfnDecode, T *pObj, PRTERRINFO pErrInfo, uint32_t fFlags = 0,
              GuardedBuf **ppBuf = NULL)
{
    // The input lives on the heap because a decoded record can point straight into it instead of
    // copying, so the buffer must be able to outlive this call. A caller that passes no ppBuf gets
    // a record whose content pointer dangles on return, and may then look only at the status and
    // at plain values such as fValue.
    GuardedBuf *pBuf = new GuardedBuf(hexBytes(pszHex));
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pBuf->data(), pBuf->size(), pErrInfo,
                                                    &g_RTAsn1DefaultAllocator, fRules, NULL);
    // Garbage is written first so that the zero check below proves the decoder cleared the record,
    // and did not merely leave untouched what was already zero.
    memset(pObj, 0x5a, sizeof(*pObj));
    int rc = pfnDecode(pCursor, fFlags, pObj, "Obj");
    if (RT_FAILURE(rc))
    {
        EXPECT_TRUE(isAllZero(*pObj)) << pszHex;
    }
    // The buffer is handed over on failure as well, so a caller that passes ppBuf has to delete it
    // whatever the status is.
    if (ppBuf)
        *ppBuf = pBuf;      /* the caller keeps the input alive */
    else
        delete pBuf;
    return rc;
}

}

/* ------------------------------------------------------------------------ INTEGER */

TEST(Asn1Integer, InitU64)
{
    // The expected content is the shortest big-endian magnitude, with no zero byte added for the
    // sign: 255 is "ff" and not "00 ff". Both sides of each width change are covered (255/256), as
    // are the two ends of the 64-bit range.
    static const struct { uint64_t u; const char *pszContent; } s_aCases[] = {
        { 0, "00" }, { 5, "05" }, { 31, "1f" }, { 32, "20" }, { 255, "ff" }, { 256, "01 00" }, { 0xffffff, "ff ff ff" },
        { UINT64_C(0x100000000), "01 00 00 00 00" }, { UINT64_MAX, "ff ff ff ff ff ff ff ff" },
    };
    for (const auto &c : s_aCases)
    {
        RTASN1INTEGER Int;
        ASSERT_EQ(RTAsn1Integer_InitU64(&Int, c.u, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(Int.Asn1Core.uData.pu8, Int.Asn1Core.uData.pu8 + Int.Asn1Core.cb), hexBytes(c.pszContent));
        EXPECT_EQ(Int.uValue.u, c.u);
        // The ownership flag is masked out here because it depends on the value; the next check
        // pins it down.
        EXPECT_EQ(Int.Asn1Core.fFlags & ~RTASN1CORE_F_OWNS_CONTENT, RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
        // Values below 32 have to work without content of their own, so 31 expects the flag clear
        // and 32 expects it set. The tests that pass a NULL allocator with 1, 5 or 7 rely on this.
        EXPECT_EQ(!!(Int.Asn1Core.fFlags & RTASN1CORE_F_OWNS_CONTENT), c.u >= 32);
        EXPECT_EQ(Int.Asn1Core.pOps, &g_RTAsn1Integer_Vtable);
        RTASN1INTEGER Clone;
        ASSERT_EQ(RTAsn1Integer_Clone(&Clone, &Int, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTAsn1Integer_Compare(&Clone, &Int), 0);
        EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU64(&Int, c.u), 0);
        RTAsn1Integer_Delete(&Clone);
        RTAsn1Integer_Delete(&Int);
        // Delete has to clear the whole record, since an all-zero record is what the other
        // functions take as an absent value.
        EXPECT_TRUE(isAllZero(Int));
    }

    RTASN1INTEGER Int;
    // Plain Init yields the value 1 with one content byte, and needs no allocator for it.
    RTAsn1Integer_Init(&Int, NULL);
    EXPECT_EQ(Int.uValue.u, 1u);
    EXPECT_EQ(Int.Asn1Core.cb, 1u);
    EXPECT_EQ(Int.Asn1Core.uData.pu8[0], 1);
    // 300 takes two content bytes (01 2c), hence the allocator. No Delete is needed before reusing
    // the record, as the value 1 was set up without allocating. A default value carries the
    // DEFAULT flag in place of PRESENT.
    ASSERT_EQ(RTAsn1Integer_InitDefault(&Int, 300, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Int.Asn1Core.fFlags & ~RTASN1CORE_F_OWNS_CONTENT, RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DECODED);
    RTAsn1Integer_Delete(&Int);

    /* A failing allocation zeroes the record. */
    CountingAllocator Counter;
    // Index 0 makes the very first allocation fail. The value used is 1000 because anything below
    // 32 would need no allocation and so would not reach the failure.
    Counter.iFailAt = 0;
    memset(&Int, 0x11, sizeof(Int));
    EXPECT_EQ(RTAsn1Integer_InitU64(&Int, 1000, Counter.vt()), VERR_NO_MEMORY);
    EXPECT_TRUE(isAllZero(Int));
}

TEST(Asn1Integer, DecodeAndCompare)
{
    TestErrInfo ErrInfo;
    RTASN1INTEGER Int;
    GuardedBuf *pBuf = NULL;
    // The content is 2^64: a one followed by eight zero bytes. uValue holds just the low 64 bits
    // and reads 0, so the comparisons below can give the right answer only by looking at the
    // content bytes too.
    ASSERT_EQ(decodeHex("02 09 01 00 00 00 00 00 00 00 00", DER, RTAsn1Integer_DecodeAsn1, &Int, &ErrInfo, 0, &pBuf), VINF_SUCCESS);
    EXPECT_EQ(Int.uValue.u, 0u);
    // Bits are numbered from 0 at the least significant end. The set bit is bit 0 of the top byte
    // with eight bytes below it, so 8 * 8 + 0 = 64.
    EXPECT_EQ(RTAsn1Integer_UnsignedLastBit(&Int), 64);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU64(&Int, 0), 1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU64(&Int, UINT64_MAX), 1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Int, UINT32_MAX), 1);
    // INPUT_CONTENT marks content that still lies in the input buffer, which is why the buffer is
    // deleted only after the last check on the record.
    EXPECT_EQ(Int.Asn1Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT | RTASN1CORE_F_DECODED);
    delete pBuf;

    /* Nine-byte values: 81 00.. orders above 80 ff..; the high byte decides. */
    RTASN1INTEGER A, B;
    GuardedBuf *pBufA = NULL, *pBufB = NULL;
    // The low 64 bits are chosen to mislead: they are all zero in A and all ones in B. A
    // comparison of uValue alone would give the opposite order.
    ASSERT_EQ(decodeHex("02 09 81 00 00 00 00 00 00 00 00", BER, RTAsn1Integer_DecodeAsn1, &A, &ErrInfo, 0, &pBufA), VINF_SUCCESS);
    ASSERT_EQ(decodeHex("02 09 80 ff ff ff ff ff ff ff ff", BER, RTAsn1Integer_DecodeAsn1, &B, &ErrInfo, 0, &pBufB), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&A, &B), 1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&B, &A), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&A, &A), 0);
    RTASN1INTEGER Small, Absent;
    // 7 is below 32, so a NULL allocator is enough.
    RTAsn1Integer_InitU64(&Small, 7, NULL);
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&Small, &A), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&A, &Small), 1);
    // An absent operand gives -1 on whichever side it stands, so the sign says nothing about order
    // unless both are present. Two absent values are equal.
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&Absent, &Small), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&Small, &Absent), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompare(&Absent, &Absent), 0);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Small, 8), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU32(&Small, 6), 1);
    // Compared with a plain number, an absent INTEGER gives 1 instead, unlike in the comparison of
    // two records.
    EXPECT_EQ(RTAsn1Integer_UnsignedCompareWithU64(&Absent, 6), 1);
    // -1 means that there is no set bit to report. For 7, binary 111, the highest set bit has
    // index 2.
    EXPECT_EQ(RTAsn1Integer_UnsignedLastBit(&Absent), -1);
    EXPECT_EQ(RTAsn1Integer_UnsignedLastBit(&Small), 2);

    /* Text forms. */
    char sz[64];
    size_t cbNeeded = 0;
    // A value of more than 8 bytes is printed as hex pairs separated by spaces. The size needed
    // counts the terminator: 9 * 2 digits + 8 spaces + 1 = 27.
    EXPECT_EQ(RTAsn1Integer_ToString(&B, sz, sizeof(sz), 0, &cbNeeded), VINF_SUCCESS);
    EXPECT_STREQ(sz, "80 ff ff ff ff ff ff ff ff");
    EXPECT_EQ(cbNeeded, 27u);
    // "0x7f" has four characters and needs five bytes with its terminator, so a size of 4 is one
    // short and 5 just fits. The needed size is reported on overflow too, which lets a caller
    // retry with a larger buffer.
    RTAsn1Integer_InitU64(&Small, 0x7f, &g_RTAsn1DefaultAllocator);
    EXPECT_EQ(RTAsn1Integer_ToString(&Small, sz, 4, 0, &cbNeeded), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cbNeeded, 5u);
    EXPECT_EQ(RTAsn1Integer_ToString(&Small, sz, 5, 0, &cbNeeded), VINF_SUCCESS);
    EXPECT_STREQ(sz, "0x7f");
    // 0x7f is not below 32, so its content was allocated and has to be freed before the record is
    // initialised again. The values 7 and 5 own nothing and need no such step.
    RTAsn1Integer_Delete(&Small);
    RTAsn1Integer_InitU64(&Small, 5, NULL);
    EXPECT_EQ(RTAsn1Integer_ToString(&Small, sz, sizeof(sz), 0, NULL), VINF_SUCCESS);
    EXPECT_STREQ(sz, "0x05");
    RTAsn1Integer_InitU64(&Small, 0x123456, &g_RTAsn1DefaultAllocator);
    EXPECT_EQ(RTAsn1Integer_ToString(&Small, sz, sizeof(sz), 0, NULL), VINF_SUCCESS);
    EXPECT_STREQ(sz, "0x123456");
    EXPECT_EQ(RTAsn1Integer_ToString(&Small, sz, sizeof(sz), 1, NULL), VERR_INVALID_FLAGS);
    RTAsn1Integer_Delete(&Small);
    EXPECT_EQ(RTAsn1Integer_ToString(&Absent, sz, sizeof(sz), 0, NULL), VERR_INVALID_PARAMETER);
    // One byte less than the 27 found above must already be refused.
    EXPECT_EQ(RTAsn1Integer_ToString(&B, sz, 26, 0, &cbNeeded), VERR_BUFFER_OVERFLOW);

    /* Cloning a big decoded value copies its content. */
    RTASN1INTEGER Clone;
    // The content of A lies in pBufA. The clone must own a copy, or it would depend on the
    // lifetime of a buffer it knows nothing about.
    ASSERT_EQ(RTAsn1Integer_Clone(&Clone, &A, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(Clone.Asn1Core.fFlags & RTASN1CORE_F_OWNS_CONTENT);
    EXPECT_EQ(RTAsn1Integer_Compare(&Clone, &A), 0);
    RTAsn1Integer_Delete(&Clone);
    // This is a shallow copy that shares its content pointer with A, so it is not deleted. Clone
    // has to notice from the vtable pointer that the source is not an INTEGER and refuse it.
    RTASN1INTEGER Wrong = A;
    Wrong.Asn1Core.pOps = &g_RTAsn1Null_Vtable;
    EXPECT_EQ(RTAsn1Integer_Clone(&Clone, &Wrong, NULL), VERR_INTERNAL_ERROR_3);
    delete pBufA;
    delete pBufB;
}

TEST(Asn1Integer, WideValuesCompareAsMagnitudes)
{
    /* Contents of more than 8 bytes on both sides order as unsigned big-endian
       numbers: leading zero bytes count for nothing, the highest differing byte
       decides.  Generated pairs: equal values (also with different zero padding),
       values differing in one byte anywhere, and values of different widths. */
    std::vector<std::vector<uint8_t>> aContents;
    // The fixed seed gives the same values on every run, so a failing index pair can be
    // reproduced. The low eight bits are shifted out because they repeat quickly in a generator of
    // this kind.
    uint32_t uSeed = 12345;
    auto nextRandom = [&uSeed]() { uSeed = uSeed * 1103515245 + 12345; return uSeed >> 8; };
    // The widths start just above the 8 bytes that uValue can hold, then sit around multiples of 8
    // and around 256, where a comparison working in words or with a one-byte length would go
    // wrong.
    for (size_t cbValue : { 9, 10, 15, 16, 17, 20, 33, 64, 255, 256, 257 })
        for (unsigned iVariant = 0; iVariant < 4; iVariant++)
        {
            std::vector<uint8_t> abValue(cbValue);
            for (uint8_t &b : abValue)
                b = (uint8_t)nextRandom();
            // Forcing the lowest bit keeps the first byte from being zero, so the value really has
            // cbValue significant bytes.
            abValue[0] |= 1;
            std::vector<uint8_t> abPadded(iVariant % 3, 0);   /* 0 to 2 leading zero bytes */
            abPadded.insert(abPadded.end(), abValue.begin(), abValue.end());
            aContents.push_back(abPadded);
            aContents.push_back(abValue);
            // The changed byte is the first, the second, the middle one, the last one before the
            // low 64 bits, the first one within them, and the very last. The smallest width is 9,
            // so cbValue - 9 cannot wrap. Positions that coincide for small widths only repeat a
            // case.
            for (size_t off : { (size_t)0, (size_t)1, cbValue / 2, cbValue - 9, cbValue - 8, cbValue - 1 })
            {
                std::vector<uint8_t> abChanged = abValue;
                // The amount added is 1 to 255 modulo 256, so the byte always changes.
                abChanged[off] += (uint8_t)(1 + nextRandom() % 255);
                // A zero first byte would shorten the value, so it becomes 1. If the original byte
                // was 1 as well, the two values end up equal, which does no harm because the
                // expected result is computed from the bytes.
                if (abChanged[0] == 0)
                    abChanged[0] = 1;
                aContents.push_back(abChanged);
            }
        }

    // This is the reference the library is checked against, and it reads nothing but the raw
    // content. It skips leading zeros, lets the longer remainder win, and compares equal lengths
    // byte by byte. For example 00 00 81 .. and 81 .. with the same tail are equal.
    auto magnitudeCompare = [](const std::vector<uint8_t> &L, const std::vector<uint8_t> &R)
    {
        size_t offL = 0, offR = 0;
        while (offL < L.size() && !L[offL])
            offL++;
        while (offR < R.size() && !R[offR])
            offR++;
        if (L.size() - offL != R.size() - offR)
            return L.size() - offL < R.size() - offR ? -1 : 1;
        int const iDiff = memcmp(L.data() + offL, R.data() + offR, L.size() - offL);
        // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 to match the
        // values expected from the library.
        return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
    };

    // All values are encoded before the first one is decoded. The records point into these
    // buffers, so aEncodings must stay unchanged and alive until the last comparison is done.
    std::vector<std::vector<uint8_t>> aEncodings;
    std::vector<RTASN1INTEGER> aInts(aContents.size());
    for (size_t i = 0; i < aContents.size(); i++)
    {
        // The length is written in the two-byte long form for every size: 9 bytes give 02 82 00 09
        // and 257 give 02 82 01 01. That is longer than necessary for short contents, which is why
        // the decoding below runs under BER and not DER.
        std::vector<uint8_t> abDer = { 0x02, 0x82, (uint8_t)(aContents[i].size() >> 8), (uint8_t)aContents[i].size() };
        abDer.insert(abDer.end(), aContents[i].begin(), aContents[i].end());
        aEncodings.push_back(abDer);
    }
    for (size_t i = 0; i < aContents.size(); i++)
    {
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, aEncodings[i].data(), (uint32_t)aEncodings[i].size(), NULL,
                                                        &g_RTAsn1DefaultAllocator, BER, NULL);
        ASSERT_EQ(RTAsn1Integer_DecodeAsn1(pCursor, 0, &aInts[i], "Int"), VINF_SUCCESS) << i;
    }
    // Every ordered pair is tried, including each value with itself and both orders of two values,
    // so a wrong sign in one direction shows up. There are 11 widths * 4 variants * 8 contents =
    // 352 values, or 123904 pairs.
    for (size_t i = 0; i < aInts.size(); i++)
        for (size_t j = 0; j < aInts.size(); j++)
        {
            int const iExpect = magnitudeCompare(aContents[i], aContents[j]);
            ASSERT_EQ(RTAsn1Integer_UnsignedCompare(&aInts[i], &aInts[j]), iExpect) << i << " " << j;
            ASSERT_EQ(RTAsn1Integer_Compare(&aInts[i], &aInts[j]), iExpect) << i << " " << j;
        }
    for (RTASN1INTEGER &Int : aInts)
        RTAsn1Integer_Delete(&Int);
}

TEST(Asn1Integer, DecodeFailures)
{
    // The second case has a wrong tag number and the third the right number with the constructed
    // bit set (0x22 = 0x20 | 0x02), and each has a status of its own. The last case announces two
    // content bytes where one is left, so the cursor refuses it before the INTEGER code sees any
    // content.
    static const struct { const char *pszHex; uint8_t fRules; int rc; const char *pszMsg; } s_aCases[] = {
        { "02 00",       BER, VERR_ASN1_CURSOR_BAD_LENGTH, "Obj: Invalid INTEGER length: 0x0" },
        { "04 01 00",    BER, VERR_ASN1_CURSOR_TAG_MISMATCH, "Obj: Unexpected INTEGER type/flags: 0x4/0x0 (expected 0x2/0x0)" },
        { "22 01 00",    BER, VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH, "Obj: Unexpected INTEGER type/flags: 0x2/0x20 (expected 0x2/0x0)" },
        { "02 02 01",    DER, VERR_ASN1_CURSOR_BAD_LENGTH, "Obj: BER value length out of bounds: 0x2 (max=0x1 uTag=0x2)" },
    };
    for (const auto &c : s_aCases)
    {
        TestErrInfo ErrInfo;
        RTASN1INTEGER Int;
        EXPECT_EQ(decodeHex(c.pszHex, c.fRules, RTAsn1Integer_DecodeAsn1, &Int, &ErrInfo), c.rc) << c.pszHex;
        // Messages are compared character by character, so their wording in the library and in
        // these tables can only change together. The "Obj" prefix is the tag name that decodeHex
        // passes in.
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
    }
    /* Implicit tagging is accepted when asked for. */
    RTASN1INTEGER Int;
    GuardedBuf *pBuf = NULL;
    // 0x83 is the context-specific class 0x80 with tag 3. The record keeps the tag found in the
    // input in uTag and the universal type in uRealTag, so that encoding can write the same tag
    // back.
    ASSERT_EQ(decodeHex("83 01 2a", DER, RTAsn1Integer_DecodeAsn1, &Int, NULL, RTASN1CURSOR_GET_F_IMPLICIT, &pBuf), VINF_SUCCESS);
    EXPECT_EQ(Int.uValue.u, 42u);
    EXPECT_EQ(Int.Asn1Core.uTag, 3u);
    EXPECT_EQ(Int.Asn1Core.uRealTag, 2);
    EXPECT_EQ(encodeDer(&Int.Asn1Core), hexBytes("83 01 2a"));
    delete pBuf;

    TestErrInfo ErrInfo;
    RTASN1INTEGER Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1Integer_CheckSanity(&Absent, 0, &ErrInfo, "Int"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "Int: Missing (INTEGER).");
}

/* ------------------------------------------------------------------------ BOOLEAN and NULL */

TEST(Asn1Boolean, DecodeInitSetCompare)
{
    TestErrInfo ErrInfo;
    RTASN1BOOLEAN Bool;
    GuardedBuf *pBuf = NULL;
    // Under BER a byte other than 0xff may stand for true. The raw byte is kept next to the
    // decoded value, so the object can be written back as it was read.
    ASSERT_EQ(decodeHex("01 01 01", BER, RTAsn1Boolean_DecodeAsn1, &Bool, &ErrInfo, 0, &pBuf), VINF_SUCCESS);
    EXPECT_EQ(Bool.fValue, 1);
    EXPECT_EQ(Bool.Asn1Core.uData.pu8[0], 1);
    /* A clone keeps the exact non-canonical byte. */
    RTASN1BOOLEAN Clone;
    // The input byte is 01, neither of the two canonical ones, so the clone has to own a copy of
    // it.
    ASSERT_EQ(RTAsn1Boolean_Clone(&Clone, &Bool, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Clone.Asn1Core.uData.pu8[0], 1);
    EXPECT_TRUE(Clone.Asn1Core.fFlags & RTASN1CORE_F_OWNS_CONTENT);
    RTAsn1Boolean_Delete(&Clone);
    delete pBuf;

    // 01 and 7f are refused only because of the DER and CER rules. The length cases fail under BER
    // as well, since a BOOLEAN is exactly one byte under any rule set.
    static const struct { const char *pszHex; uint8_t fRules; int rc; const char *pszMsg; } s_aCases[] = {
        { "01 01 01",    DER, VERR_ASN1_INVALID_BOOLEAN_ENCODING, "Obj: Invalid CER/DER boolean value: 0x1, valid: 0, 0xff" },
        { "01 01 7f",    CER, VERR_ASN1_INVALID_BOOLEAN_ENCODING, "Obj: Invalid CER/DER boolean value: 0x7f, valid: 0, 0xff" },
        { "01 02 00 00", BER, VERR_ASN1_INVALID_BOOLEAN_ENCODING, "Obj: Invalid boolean length, exepcted 1: 0x2" },
        { "01 00",       BER, VERR_ASN1_INVALID_BOOLEAN_ENCODING, "Obj: Invalid boolean length, exepcted 1: 0x0" },
        { "02 01 00",    BER, VERR_ASN1_CURSOR_TAG_MISMATCH, "Obj: Unexpected BOOLEAN type/flags: 0x2/0x0 (expected 0x1/0x0)" },
    };
    for (const auto &c : s_aCases)
    {
        EXPECT_EQ(decodeHex(c.pszHex, c.fRules, RTAsn1Boolean_DecodeAsn1, &Bool, &ErrInfo), c.rc) << c.pszHex;
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
    }
    // fValue is reduced to 0 or 1, so the content byte ff reads as 1. No ppBuf is passed, so the
    // input is gone by now and the content pointer must not be followed.
    ASSERT_EQ(decodeHex("01 01 ff", DER, RTAsn1Boolean_DecodeAsn1, &Bool, &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(Bool.fValue, 1);

    /* InitDefault TRUE: points at 0xff with cb 0; Set makes it present with cb 1. */
    RTAsn1Boolean_InitDefault(&Bool, true, NULL);
    EXPECT_EQ(Bool.Asn1Core.cb, 0u);
    EXPECT_EQ(Bool.Asn1Core.uData.pu8[0], 0xff);
    EXPECT_EQ(Bool.Asn1Core.fFlags, RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DECODED);
    // A value that is merely the default is left out when encoding, so the output is empty.
    EXPECT_EQ(encodeDer(&Bool.Asn1Core), std::vector<uint8_t>{});
    // Set turns the default into a present value, and after that even false is written out.
    RTAsn1Boolean_Set(&Bool, false);
    EXPECT_EQ(Bool.Asn1Core.cb, 1u);
    EXPECT_EQ(Bool.Asn1Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    EXPECT_EQ(encodeDer(&Bool.Asn1Core), hexBytes("01 01 00"));
    RTASN1BOOLEAN Absent;
    memset(&Absent, 0, sizeof(Absent));
    // Set also works on an all-zero record, for which it must supply the tag as well as the
    // content, or the encoding below could not come out complete.
    RTAsn1Boolean_Set(&Absent, true);
    EXPECT_EQ(encodeDer(&Absent.Asn1Core), hexBytes("01 01 ff"));

    memset(&Absent, 0, sizeof(Absent));
    // As with INTEGER, an absent operand gives -1 on either side.
    EXPECT_EQ(RTAsn1Boolean_Compare(&Bool, &Absent), -1);
    EXPECT_EQ(RTAsn1Boolean_Compare(&Absent, &Bool), -1);
    RTASN1BOOLEAN True;
    // Init yields true, as the two comparisons with the false value in Bool show.
    RTAsn1Boolean_Init(&True, NULL);
    EXPECT_EQ(RTAsn1Boolean_Compare(&Bool, &True), -1);
    EXPECT_EQ(RTAsn1Boolean_Compare(&True, &Bool), 1);
    EXPECT_EQ(RTAsn1Boolean_CheckSanity(&Absent, 0, &ErrInfo, "B"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "B: Missing (BOOLEAN).");
    // The length is spoiled by hand, because Clone has to refuse a record whose content is not
    // exactly one byte.
    True.Asn1Core.cb = 2;
    EXPECT_EQ(RTAsn1Boolean_Clone(&Bool, &True, NULL), VERR_INTERNAL_ERROR_4);
}

TEST(Asn1Null, DecodeCompareClone)
{
    TestErrInfo ErrInfo;
    RTASN1NULL Null;
    EXPECT_EQ(decodeHex("05 01 00", BER, RTAsn1Null_DecodeAsn1, &Null, &ErrInfo), VERR_ASN1_INVALID_NULL_ENCODING);
    EXPECT_EQ(ErrInfo.msg(), "Obj: Expected NULL object to have zero length: 0x1");
    ASSERT_EQ(decodeHex("05 00", DER, RTAsn1Null_DecodeAsn1, &Null, &ErrInfo), VINF_SUCCESS);
    EXPECT_EQ(Null.Asn1Core.pOps, &g_RTAsn1Null_Vtable);
    RTASN1NULL Absent, Clone;
    memset(&Absent, 0, sizeof(Absent));
    // Here a present value orders above an absent one in both directions, unlike the INTEGER and
    // BOOLEAN comparisons, where absent gives -1 on either side.
    EXPECT_EQ(RTAsn1Null_Compare(&Null, &Absent), 1);
    EXPECT_EQ(RTAsn1Null_Compare(&Absent, &Null), -1);
    EXPECT_EQ(RTAsn1Null_Compare(&Null, &Null), 0);
    // A NULL has no content to copy, so cloning it works without an allocator.
    ASSERT_EQ(RTAsn1Null_Clone(&Clone, &Null, NULL), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Clone.Asn1Core), hexBytes("05 00"));
    RTAsn1Null_Init(&Null);
    EXPECT_EQ(Null.Asn1Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    // Any content length other than zero marks the record as broken, and Clone must not copy it.
    Null.Asn1Core.cb = 1;
    EXPECT_EQ(RTAsn1Null_Clone(&Clone, &Null, NULL), VERR_INTERNAL_ERROR_4);
    EXPECT_EQ(RTAsn1Null_CheckSanity(&Absent, 0, &ErrInfo, "N"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "N: Missing (NULL).");
}

/* ------------------------------------------------------------------------ BIT STRING */

namespace
{
// This fixes the limit at 9 bits so that the function has the four-argument shape decodeHex
// expects of a decoder.
int decodeBits9(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszTag)
{
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, 9, pThis, pszTag);
}
}

TEST(Asn1BitString, Decode)
{
    static const struct
    {
        const char *pszHex;
        uint8_t     fRules;
        // The limit is checked in whole bytes: 9 bits need 2 bytes, plus the leading count byte,
        // which gives the 3 in the message. Content of 3 bytes therefore passes although it holds
        // 16 bits, and 4 bytes fail.
        bool        fMax9;
        int         rc;
        const char *pszMsg;
        // The bit count follows from the content length and the unused count in the first byte.
        // For 04 ab c0 it is 2 * 8 - 4 = 12.
        uint32_t    cBits;
        // The first bit of the string, the top bit of the first byte, becomes bit 0 of the number,
        // so each byte appears mirrored. For a0 01 the set bits are 0, 2 and 15, which gives
        // 0x8005. For the 12 bits of ab c0, ab becomes d5 and the two ones of c0 become bits 8 and
        // 9, giving 0x3d5.
        uint64_t    uValue;
    } s_aCases[] = {
        { "03 01 00",       DER, false, VINF_SUCCESS, "", 0, 0 },
        { "03 01 01",       BER, false, VERR_ASN1_INVALID_BITSTRING_ENCODING, "Obj: Bad unused bit count: 0x1 (cb=0x1)" },
        { "03 00",          BER, false, VERR_ASN1_INVALID_BITSTRING_ENCODING,
          "Obj: Size mismatch: cb=0x0, expected 0x20000001 (cMaxBits=0xffffffff)" },
        { "03 02 08 00",    BER, false, VERR_ASN1_INVALID_BITSTRING_ENCODING, "Obj: Bad unused bit count: 0x8 (cb=0x2)" },
        { "03 02 07 80",    DER, false, VINF_SUCCESS, "", 1, 1 },
        { "03 02 07 81",    BER, false, VINF_SUCCESS, "", 1, 1 },
        { "03 02 07 81",    DER, false, VERR_ASN1_INVALID_BITSTRING_ENCODING,
          "Obj: Unused bits shall be zero in DER/CER mode: last byte=0x81 cUnused=0x7" },
        { "03 03 00 a0 01", DER, true,  VINF_SUCCESS, "", 16, 0x8005 },
        { "03 04 00 a0 01 02", DER, true, VERR_ASN1_INVALID_BITSTRING_ENCODING,
          "Obj: Size mismatch: cb=0x4, expected 0x3 (cMaxBits=0x9)" },
        { "23 02 00 00",    BER, false, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "Obj: Constructed BIT STRING not implemented." },
        { "23 02 00 00",    DER, false, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Obj: DER encoding does not allow constructed BIT STRING (cb=0x2 uTag=0x3 fClass=0x20)" },
        { "03 03 04 ab c0", DER, false, VINF_SUCCESS, "", 12, 0x3d5 },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHex);
        TestErrInfo ErrInfo;
        RTASN1BITSTRING Bits;
        GuardedBuf *pBuf = NULL;
        int rc = c.fMax9 ? decodeHex(c.pszHex, c.fRules, decodeBits9, &Bits, &ErrInfo, 0, &pBuf)
                         : decodeHex(c.pszHex, c.fRules, RTAsn1BitString_DecodeAsn1, &Bits, &ErrInfo, 0, &pBuf);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(Bits.cBits, c.cBits);
            EXPECT_EQ(RTAsn1BitString_GetAsUInt64(&Bits), c.uValue);
            // The bits begin after the count byte of the content. An empty string has no bits to
            // point at and gives NULL.
            EXPECT_EQ(Bits.uBits.pu8, c.cBits ? Bits.Asn1Core.uData.pu8 + 1 : nullptr);
            /* Written back unchanged. */
            EXPECT_EQ(encodeDer(&Bits.Asn1Core), hexBytes(c.pszHex));
            /* 16 bits pass the size rule of a 9-bit limit but not the check. */
            EXPECT_EQ(RTAsn1BitString_CheckSanity(&Bits, 0, &ErrInfo, "B"),
                      Bits.cBits > Bits.cMaxBits ? VERR_ASN1_BITSTRING_OUT_OF_BOUNDS : VINF_SUCCESS);
        }
        delete pBuf;
    }

    /* An initialised BIT STRING whose content was never set cannot be written. */
    RTASN1BITSTRING Bits;
    RTAsn1BitString_Init(&Bits, &g_RTAsn1DefaultAllocator);
    int rc;
    // There is neither content nor an encapsulated object to build it from, so the encoder has
    // nothing to write and must fail. The status comes back through the second argument.
    encodeDer(&Bits.Asn1Core, &rc);
    EXPECT_EQ(rc, VERR_INTERNAL_ERROR_3);
    // The fields are set by hand because a count above the limit is wanted here without going
    // through the decoder.
    Bits.cBits = 10;
    Bits.cMaxBits = 9;
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1BitString_CheckSanity(&Bits, 0, &ErrInfo, "B"), VERR_ASN1_BITSTRING_OUT_OF_BOUNDS);
    EXPECT_EQ(ErrInfo.msg(), "B: Exceeding max bits: cBits=10 cMaxBits=9.");
    memset(&Bits, 0, sizeof(Bits));
    EXPECT_EQ(RTAsn1BitString_CheckSanity(&Bits, 0, &ErrInfo, "B"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "B: Missing (BIT STRING).");
}

TEST(Asn1BitString, EncapsulatedObject)
{
    /* A BIT STRING carrying an INTEGER: the content is regenerated from it. */
    RTASN1BITSTRING Bits;
    RTAsn1BitString_Init(&Bits, &g_RTAsn1DefaultAllocator);
    void *pv = NULL;
    // The memory is recorded in the string's own EncapsulatedAllocation, so it belongs to the
    // string and the test never frees it directly.
    ASSERT_EQ(RTAsn1MemAllocZ(&Bits.EncapsulatedAllocation, &pv, sizeof(RTASN1INTEGER)), VINF_SUCCESS);
    RTAsn1Integer_InitU64((PRTASN1INTEGER)pv, 0x1234, &g_RTAsn1DefaultAllocator);
    Bits.pEncapsulated = (PRTASN1CORE)pv;
    // The object has been attached but no content made from it yet, so there is nothing valid to
    // reuse. Encoding still works, because it derives the bytes from the object.
    EXPECT_FALSE(RTAsn1BitString_AreContentBitsValid(&Bits, RTASN1ENCODE_F_DER));
    // The content is the count byte 00 followed by the whole INTEGER 02 02 12 34, so the length is
    // 1 + 4 = 5. An encapsulated object fills whole bytes, hence no unused bits.
    EXPECT_EQ(encodeDer(&Bits.Asn1Core), hexBytes("03 05 00 02 02 12 34"));
    ASSERT_EQ(RTAsn1BitString_RefreshContent(&Bits, RTASN1ENCODE_F_DER, &g_RTAsn1DefaultAllocator, NULL), VINF_SUCCESS);
    EXPECT_TRUE(RTAsn1BitString_AreContentBitsValid(&Bits, RTASN1ENCODE_F_DER));
    // Four bytes of encoded INTEGER are 4 * 8 = 32 bits; the count byte is not included.
    EXPECT_EQ(Bits.cBits, 32u);
    EXPECT_EQ(std::vector<uint8_t>(Bits.Asn1Core.uData.pu8, Bits.Asn1Core.uData.pu8 + Bits.Asn1Core.cb), hexBytes("00 02 02 12 34"));

    /* Enumeration reports the object; clone copies it; compare looks through it. */
    struct Log { std::vector<std::string> names; } log;
    // A lambda without captures converts to the plain function pointer that the call takes, so the
    // log has to travel through the user pointer.
    EXPECT_EQ(RTAsn1BitString_Enum(&Bits, [](PRTASN1CORE, const char *psz, uint32_t, void *pv) -> int {
                  ((Log *)pv)->names.push_back(psz); return 0; }, 0, &log), 0);
    EXPECT_EQ(log.names, std::vector<std::string>{ "Encapsulated" });
    RTASN1BITSTRING Clone;
    ASSERT_EQ(RTAsn1BitString_Clone(&Clone, &Bits, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_NE(Clone.pEncapsulated, nullptr);
    // The clone must have an object of its own. Otherwise the change made to it below would alter
    // the original, and both Delete calls would release the same object.
    EXPECT_NE(Clone.pEncapsulated, Bits.pEncapsulated);
    EXPECT_EQ(RTAsn1BitString_Compare(&Clone, &Bits), 0);
    EXPECT_EQ(encodeDer(&Clone.Asn1Core), hexBytes("03 05 00 02 02 12 34"));
    ((PRTASN1INTEGER)Clone.pEncapsulated)->uValue.u = 0x1235;
    // Only uValue was changed, while the content bytes of both strings are still the same. A
    // result of 1 shows that the comparison follows the encapsulated objects and not the bytes.
    EXPECT_EQ(RTAsn1BitString_Compare(&Clone, &Bits), 1);
    RTAsn1BitString_Delete(&Clone);
    RTAsn1BitString_Delete(&Bits);
    EXPECT_TRUE(isAllZero(Bits));
    // Delete has zeroed the record, so there is no object left to refresh from.
    EXPECT_EQ(RTAsn1BitString_RefreshContent(&Bits, RTASN1ENCODE_F_DER, NULL, NULL), VERR_INVALID_STATE);
}

/* ------------------------------------------------------------------------ OCTET STRING */

TEST(Asn1OctetString, DecodeAndEncapsulated)
{
    // The same bytes 24 03 04 01 41 are refused as an unsupported constructed string under BER and
    // as illegal under DER, yet pass with the implicit flag, since the tag and class are then not
    // checked against OCTET STRING. 81 is context-specific tag 1 and passes for the same reason.
    static const struct { const char *pszHex; uint8_t fRules; uint32_t fFlags; int rc; const char *pszMsg; } s_aCases[] = {
        { "04 00",          DER, 0, VINF_SUCCESS, "" },
        { "04 02 41 42",    DER, 0, VINF_SUCCESS, "" },
        { "24 03 04 01 41", BER, 0, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "Obj: Constructed OCTET STRING not implemented." },
        { "24 03 04 01 41", BER, RTASN1CURSOR_GET_F_IMPLICIT, VINF_SUCCESS, "" },
        { "24 03 04 01 41", DER, 0, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING, "Obj: Not OCTET STRING: fClass=0x20 / uTag=0x4" },
        { "02 01 00",       DER, 0, VERR_ASN1_CURSOR_TAG_MISMATCH, "Obj: Not OCTET STRING: fClass=0x0 / uTag=0x2" },
        { "81 01 41",       DER, RTASN1CURSOR_GET_F_IMPLICIT, VINF_SUCCESS, "" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHex);
        TestErrInfo ErrInfo;
        RTASN1OCTETSTRING Oct;
        GuardedBuf *pBuf = NULL;
        int rc = decodeHex(c.pszHex, c.fRules, RTAsn1OctetString_DecodeAsn1, &Oct, &ErrInfo, c.fFlags, &pBuf);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
        // The constructed string accepted through the implicit flag is left out of the write-back
        // check.
        if (RT_SUCCESS(rc) && !(Oct.Asn1Core.fClass & 0x20))
        {
            EXPECT_EQ(encodeDer(&Oct.Asn1Core), hexBytes(c.pszHex));
        }
        delete pBuf;
    }

    /* Two strings with encapsulated objects of different types compare by content. */
    RTASN1OCTETSTRING A, B;
    RTAsn1OctetString_Init(&A, &g_RTAsn1DefaultAllocator);
    RTAsn1OctetString_Init(&B, &g_RTAsn1DefaultAllocator);
    void *pvA = NULL, *pvB = NULL;
    // Each block is sized for the type placed in it, and goes into the allocation record of the
    // string that will hold the object.
    ASSERT_EQ(RTAsn1MemAllocZ(&A.EncapsulatedAllocation, &pvA, sizeof(RTASN1INTEGER)), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1MemAllocZ(&B.EncapsulatedAllocation, &pvB, sizeof(RTASN1BOOLEAN)), VINF_SUCCESS);
    RTAsn1Integer_InitU64((PRTASN1INTEGER)pvA, 1, NULL);
    RTAsn1Boolean_Init((PRTASN1BOOLEAN)pvB, NULL);
    A.pEncapsulated = (PRTASN1CORE)pvA;
    B.pEncapsulated = (PRTASN1CORE)pvB;
    EXPECT_EQ(RTAsn1OctetString_Compare(&A, &B), 1);    /* 02 01 01 > 01 01 ff */
    // Nobody refreshed A explicitly. An INTEGER and a BOOLEAN cannot be compared as values, so the
    // comparison above had to produce the content bytes first, and they stay in the record.
    EXPECT_TRUE(RTAsn1OctetString_AreContentBytesValid(&A, RTASN1ENCODE_F_DER));
    EXPECT_EQ(std::vector<uint8_t>(A.Asn1Core.uData.pu8, A.Asn1Core.uData.pu8 + A.Asn1Core.cb), hexBytes("02 01 01"));
    EXPECT_EQ(encodeDer(&B.Asn1Core), hexBytes("04 03 01 01 ff"));
    RTASN1OCTETSTRING Clone;
    ASSERT_EQ(RTAsn1OctetString_Clone(&Clone, &B, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1OctetString_Compare(&Clone, &B), 0);
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1OctetString_CheckSanity(&Clone, 0, &ErrInfo, "O"), VINF_SUCCESS);
    RTAsn1OctetString_Delete(&Clone);
    RTAsn1OctetString_Delete(&A);
    RTAsn1OctetString_Delete(&B);
    // The deleted A serves as the absent value here.
    EXPECT_EQ(RTAsn1OctetString_CheckSanity(&A, 0, &ErrInfo, "O"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "O: Missing (OCTET STRING).");
}

/* ------------------------------------------------------------------------ OBJECT IDENTIFIER */

TEST(Asn1ObjId, Decode)
{
    // The first number packs two components as 40 * first + second: 2a is 42, so 1.2, and 88 37 is
    // 8 * 128 + 55 = 1079 = 80 + 999, so 2.999. 84 80 80 80 00 is 4 * 2^28 = 1073741824, while 88
    // with five more bytes is beyond what a component may hold. 80 01 starts with an empty group,
    // which is not the shortest form, and 81 82 ends while the continuation bit still announces
    // another byte.
    static const struct { const char *pszHex; int rc; const char *pszText; const char *pszMsg; } s_aCases[] = {
        { "06 03 55 04 03",             VINF_SUCCESS, "2.5.4.3", "" },
        { "06 01 2a",                   VINF_SUCCESS, "1.2", "" },
        { "06 02 88 37",                VINF_SUCCESS, "2.999", "" },
        { "06 01 00",                   VINF_SUCCESS, "0.0", "" },
        { "06 06 2a 84 80 80 80 00",    VINF_SUCCESS, "1.2.1073741824", "" },
        { "06 09 2a 86 48 86 f7 0d 01 01 0b", VINF_SUCCESS, "1.2.840.113549.1.1.11", "" },
        { "06 00",                      VERR_ASN1_INVALID_OBJID_ENCODING, NULL, "Obj: Zero length object ID content" },
        { "06 02 80 01",                VERR_ASN1_INVALID_OBJID_ENCODING, NULL, "Obj: Bad object ID component #1 encoding: 80 01" },
        { "06 03 2a 81 82",             VERR_ASN1_INVALID_OBJID_ENCODING, NULL, "Obj: Bad object ID component #2 encoding: 81 82" },
        { "06 07 2a 88 80 80 80 80 00", VERR_ASN1_OBJID_COMPONENT_TOO_BIG, NULL,
          "Obj: Bad object ID component #2 encoding: 88 80 80 80 80 00" },
        { "04 01 2a",                   VERR_ASN1_CURSOR_TAG_MISMATCH, NULL, "Obj: Unexpected OID type/flags: 0x4/0x0 (expected 0x6/0x0)" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHex);
        TestErrInfo ErrInfo;
        RTASN1OBJID ObjId;
        GuardedBuf *pBuf = NULL;
        int rc = decodeHex(c.pszHex, DER, RTAsn1ObjId_DecodeAsn1, &ObjId, &ErrInfo, 0, &pBuf);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
        if (RT_SUCCESS(rc))
        {
            EXPECT_STREQ(ObjId.szObjId, c.pszText);
            EXPECT_EQ(RTAsn1ObjId_CompareWithString(&ObjId, c.pszText), 0);
            EXPECT_EQ(encodeDer(&ObjId.Asn1Core), hexBytes(c.pszHex));
            /* Built from the text it gives the same content. */
            RTASN1OBJID FromText;
            // A failure here is passed over on purpose: the parser does not take every text the
            // decoder produces. "1.2" decodes from 2a, for instance, but is refused as input text.
            if (RT_SUCCESS(RTAsn1ObjId_InitFromString(&FromText, c.pszText, &g_RTAsn1DefaultAllocator)))
            {
                EXPECT_EQ(RTAsn1ObjId_Compare(&FromText, &ObjId), 0);
                EXPECT_EQ(encodeDer(&FromText.Asn1Core), hexBytes(c.pszHex));
                RTAsn1ObjId_Delete(&FromText);
            }
            RTASN1OBJID Clone;
            ASSERT_EQ(RTAsn1ObjId_Clone(&Clone, &ObjId, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
            EXPECT_STREQ(Clone.szObjId, c.pszText);
            EXPECT_EQ(RTAsn1ObjId_Compare(&Clone, &ObjId), 0);
            RTAsn1ObjId_Delete(&Clone);
            RTAsn1ObjId_Delete(&ObjId);
        }
        delete pBuf;
    }

    RTASN1OBJID ObjId;
    GuardedBuf *pBuf = NULL;
    ASSERT_EQ(decodeHex("06 03 55 04 03", DER, RTAsn1ObjId_DecodeAsn1, &ObjId, NULL, 0, &pBuf), VINF_SUCCESS);
    // Three content bytes give four components, because the first one holds two.
    EXPECT_EQ(RTAsn1ObjIdCountComponents(&ObjId), 4);
    EXPECT_EQ(RTAsn1ObjIdGetComponentsAsUInt32(&ObjId, 0), 2u);
    EXPECT_EQ(RTAsn1ObjIdGetComponentsAsUInt32(&ObjId, 3), 3u);
    // An index past the end gives UINT32_MAX and no error, so that value cannot be told apart from
    // a real component of the same size.
    EXPECT_EQ(RTAsn1ObjIdGetComponentsAsUInt32(&ObjId, 200), UINT32_MAX);
    EXPECT_EQ(RTAsn1ObjIdGetLastComponentsAsUInt32(&ObjId), 3u);
    RTAsn1ObjId_Delete(&ObjId);
    delete pBuf;
}

TEST(Asn1ObjId, DecodeLimits)
{
    /* 127 components decode, 128 do not; text of 86 characters decodes, 87 do not. */
    auto build = [](unsigned cExtra, uint32_t uComp) {
        // 2a contributes the first two components, "1.2", and each extra adds one more, so
        // build(41, 1) has 43.
        std::vector<uint8_t> content = { 0x2a };
        for (unsigned i = 0; i < cExtra; i++)
        {
            if (uComp >= 128)
            {
                content.push_back((uint8_t)(0x80 | (uComp >> 21 & 0x7f)));
                content.push_back((uint8_t)(0x80 | (uComp >> 14 & 0x7f)));
                content.push_back((uint8_t)(0x80 | (uComp >> 7 & 0x7f)));
            }
            content.push_back((uint8_t)(uComp & 0x7f));
        }
        std::vector<uint8_t> v = { 0x06 };
        if (content.size() >= 0x80)
            v.push_back(0x81);
        v.push_back((uint8_t)content.size());
        v.insert(v.end(), content.begin(), content.end());
        return v;
    };
    auto decode = [](const std::vector<uint8_t> &bytes, TestErrInfo &ErrInfo, RTASN1OBJID *pObjId) {
        GuardedBuf Buf(bytes);
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), ErrInfo.get(),
                                                        &g_RTAsn1DefaultAllocator, DER, NULL);
        int rc = RTAsn1ObjId_DecodeAsn1(pCursor, 0, pObjId, "Obj");
        // The record is deleted after a failed decode too, which works because failure leaves it
        // all zero. It has to go before the local buffer does, and callers get nothing but the
        // status.
        RTAsn1ObjId_Delete(pObjId);
        return rc;
    };
    TestErrInfo ErrInfo;
    RTASN1OBJID ObjId;
    /* "1.2" + 41 * ".1" = 3 + 82 = 85 characters, 43 components. */
    EXPECT_EQ(decode(build(41, 1), ErrInfo, &ObjId), VINF_SUCCESS);
    /* 86 characters: "1.2" + 40 * ".1" + ".12" */
    std::vector<uint8_t> v86 = build(40, 1);
    // Byte 1 is the length. It must grow by one together with the appended component; 41 + 1 = 42
    // still fits the one-byte form.
    v86[1] += 1;
    v86.push_back(12);
    EXPECT_EQ(decode(v86, ErrInfo, &ObjId), VINF_SUCCESS);
    std::vector<uint8_t> v87 = build(40, 1);
    v87[1] += 1;
    // ".123" adds four characters to the 83 that build(40, 1) yields, making 87 (0x57). The limit
    // in the message is 0x57 as well, so the length has to stay below it.
    v87.push_back(123);
    EXPECT_EQ(decode(v87, ErrInfo, &ObjId), VERR_ASN1_OBJID_TOO_LONG_STRING_FORM);
    EXPECT_EQ(ErrInfo.msg(), "Obj: Object ID has a too long string form: 0x57 (max 0x57)");
    // 1 + 126 content bytes make 128 components. Their text would also be far too long (3 + 126 *
    // 2 = 255 characters), so this fixes that the component count is reported first.
    EXPECT_EQ(decode(build(126, 0), ErrInfo, &ObjId), VERR_ASN1_OBJID_TOO_MANY_COMPONENTS);
    EXPECT_EQ(ErrInfo.msg(), "Obj: Object ID has too many components: 0x80 (max 127)");
    // The header 82 04 00 gives a length of 1024 in its shortest form, so the cursor accepts it
    // and the refusal comes from the limit on the content itself. That check also has to come
    // before the count of components.
    std::vector<uint8_t> vLong = { 0x06, 0x82, 0x04, 0x00 };
    vLong.insert(vLong.end(), 1024, 0x01);
    EXPECT_EQ(decode(vLong, ErrInfo, &ObjId), VERR_ASN1_INVALID_OBJID_ENCODING);
    EXPECT_EQ(ErrInfo.msg(), "Obj: Object ID content is loo long: 0x400");
}

TEST(Asn1ObjId, InitFromString)
{
    // 4294967215 is UINT32_MAX - 80, the largest second component that still fits 32 bits after 2
    // * 40 is added, and the same limit holds for later components. After 0 or 1 the second
    // component ends at 39: 1.40 would pack to 80, which already means 2.0.
    static const struct { const char *psz; int rc; } s_aCases[] = {
        { "1.2.840.113549", VINF_SUCCESS },
        { "2.5", VINF_SUCCESS },
        { "2.999.3", VINF_SUCCESS },
        { "1.05.1", VINF_SUCCESS },
        { "1.39.1", VINF_SUCCESS },
        { "1.2.999999999", VINF_SUCCESS },
        { "1.2.4294967215", VINF_SUCCESS },
        { "2.4294967215", VINF_SUCCESS },
        { "1.2.4294967216", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.2.12345678901", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.2", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.39", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.2.0840", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "3.1", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.40.1", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.2.", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1..2", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "1.2.3x", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
        { "2.05", VERR_ASN1_OBJID_INVALID_DOTTED_STRING },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.psz);
        RTASN1OBJID ObjId;
        // The pattern makes the zero check after a failed parse meaningful.
        memset(&ObjId, 0x33, sizeof(ObjId));
        int rc = RTAsn1ObjId_InitFromString(&ObjId, c.psz, &g_RTAsn1DefaultAllocator);
        EXPECT_EQ(rc, c.rc);
        if (RT_SUCCESS(rc))
        {
            EXPECT_STREQ(ObjId.szObjId, c.psz);     /* the caller's text, unchanged */
            /* Its DER content decodes back to the same components. */
            std::vector<uint8_t> der = encodeDer(&ObjId.Asn1Core);
            RTASN1OBJID Decoded;
            RTASN1CURSORPRIMARY Primary;
            // The decoded record points into der, so der must live until the comparison below is
            // done.
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, der.data(), (uint32_t)der.size(), NULL,
                                                            &g_RTAsn1DefaultAllocator, DER, NULL);
            ASSERT_EQ(RTAsn1ObjId_DecodeAsn1(pCursor, 0, &Decoded, "x"), VINF_SUCCESS);
            // For "1.05.1" the stored text keeps its zero while the decoder would write none, so
            // the two can be equal only because Compare looks at the encoded content and not at
            // the text.
            EXPECT_EQ(RTAsn1ObjId_Compare(&Decoded, &ObjId), 0);
            RTAsn1ObjId_Delete(&Decoded);
            RTAsn1ObjId_Delete(&ObjId);
        }
        else
            EXPECT_TRUE(isAllZero(ObjId));
    }

    /* 85 characters are accepted, 86 refused with the too-long status. */
    std::string s85 = "1.2";
    // Starting from 3 characters and adding 2 each time, the length stays odd and lands exactly on
    // 85 after 41 rounds.
    while (s85.size() < 85)
        s85 += ".1";
    ASSERT_EQ(s85.size(), 85u);
    RTASN1OBJID ObjId;
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&ObjId, s85.c_str(), &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    RTAsn1ObjId_Delete(&ObjId);
    // The extra digit turns the last ".1" into ".11", so the number of components is unchanged and
    // only the length can cause the refusal. The parser stops one character earlier than the
    // decoder, which takes 86.
    EXPECT_EQ(RTAsn1ObjId_InitFromString(&ObjId, (s85 + "1").c_str(), &g_RTAsn1DefaultAllocator), VERR_ASN1_OBJID_TOO_LONG_STRING_FORM);
}

TEST(Asn1ObjId, CompareAndPrefix)
{
    RTASN1OBJID A, B, C, Absent;
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&A, "1.2.3", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&B, "1.2.3.4", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&C, "1.2.4", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1ObjId_Compare(&A, &B), -1);
    EXPECT_EQ(RTAsn1ObjId_Compare(&C, &B), 1);
    EXPECT_EQ(RTAsn1ObjId_Compare(&A, &Absent), 1);
    EXPECT_EQ(RTAsn1ObjId_Compare(&Absent, &A), -1);
    EXPECT_EQ(RTAsn1ObjId_Compare(&Absent, &Absent), 0);
    EXPECT_TRUE(RTAsn1ObjId_StartsWith(&B, "1.2.3"));
    EXPECT_TRUE(RTAsn1ObjId_StartsWith(&A, "1.2.3"));
    RTASN1OBJID D;
    ASSERT_EQ(RTAsn1ObjId_InitFromString(&D, "1.2.30", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The text "1.2.30" does begin with "1.2.3", but a prefix counts only if it ends where a
    // component ends.
    EXPECT_FALSE(RTAsn1ObjId_StartsWith(&D, "1.2.3"));
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(&A, "1.2.3"), 0);
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(&A, "1.2.30"), -1);
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(&A, "1.2"), 1);
    // An absent record has an empty text, which equals the empty string.
    EXPECT_EQ(RTAsn1ObjId_CompareWithString(&Absent, ""), 0);
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1ObjId_CheckSanity(&Absent, 0, &ErrInfo, "Oid"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "Oid: Missing (OBJID).");

    /* The built-in default needs no allocation and clones like any other. */
    RTASN1OBJID Def, Clone;
    RTAsn1ObjId_Init(&Def, NULL);
    EXPECT_EQ(Def.Allocation.cbAllocated, 0u);
    EXPECT_STREQ(Def.szObjId, "1.3.6.1");
    EXPECT_EQ(encodeDer(&Def.Asn1Core), hexBytes("06 03 2b 06 01"));
    ASSERT_EQ(RTAsn1ObjId_Clone(&Clone, &Def, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1ObjId_Compare(&Clone, &Def), 0);
    RTAsn1ObjId_Delete(&Def);
    for (PRTASN1OBJID p : { &A, &B, &C, &D, &Clone })
        RTAsn1ObjId_Delete(p);
}

/* ------------------------------------------------------------------------ INTEGER and big numbers */

TEST(Asn1Integer, BigNumbers)
{
    RTASN1INTEGER Int;
    GuardedBuf *pBuf = NULL;
    ASSERT_EQ(decodeHex("02 03 01 00 00", DER, RTAsn1Integer_DecodeAsn1, &Int, NULL, 0, &pBuf), VINF_SUCCESS);
    RTBIGNUM Num;
    ASSERT_EQ(RTAsn1Integer_ToBigNum(&Int, &Num, 0), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumCompareWithU64(&Num, 65536), 0);
    RTBigNumDestroy(&Num);
    // 0x20 is not a flag this call accepts. Num is not set up on failure, so there is no
    // RTBigNumDestroy after it.
    EXPECT_EQ(RTAsn1Integer_ToBigNum(&Int, &Num, 0x20), VERR_INVALID_PARAMETER);
    delete pBuf;

    /* Signed unless asked otherwise. */
    ASSERT_EQ(decodeHex("02 01 ff", DER, RTAsn1Integer_DecodeAsn1, &Int, NULL, 0, &pBuf), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1Integer_ToBigNum(&Int, &Num, 0), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumCompareWithS64(&Num, -1), 0);
    RTBigNumDestroy(&Num);
    ASSERT_EQ(RTAsn1Integer_ToBigNum(&Int, &Num, RTBIGNUMINIT_F_UNSIGNED), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumCompareWithU64(&Num, 255), 0);
    RTBigNumDestroy(&Num);
    delete pBuf;

    RTASN1INTEGER Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1Integer_ToBigNum(&Absent, &Num, 0), VERR_INVALID_PARAMETER);

    /* A wide number round-trips; an absent INTEGER is made present first. */
    static const uint8_t s_abWide[] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x10, 0x32, 0x54, 0x76 };
    // The array starts with its most significant byte, so the big-endian flag is required. Its top
    // byte 01 has a clear sign bit, so the content comes out as the same 12 bytes with no zero
    // byte in front.
    ASSERT_EQ(RTBigNumInit(&Num, RTBIGNUMINIT_F_UNSIGNED | RTBIGNUMINIT_F_ENDIAN_BIG, s_abWide, sizeof(s_abWide)), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1Integer_FromBigNum(&Absent, &Num, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(Absent.Asn1Core.uData.pu8, Absent.Asn1Core.uData.pu8 + Absent.Asn1Core.cb),
              std::vector<uint8_t>(s_abWide, s_abWide + sizeof(s_abWide)));
    // uValue takes the last eight of the twelve bytes; the top four, 01 23 45 67, are found only
    // in the content.
    EXPECT_EQ(Absent.uValue.u, UINT64_C(0x89abcdef10325476));
    EXPECT_EQ(Absent.Asn1Core.fFlags & RTASN1CORE_F_PRESENT, RTASN1CORE_F_PRESENT);
    RTBIGNUM Back;
    // Absent owns its content, so no input buffer has to be kept for the conversion back.
    ASSERT_EQ(RTAsn1Integer_ToBigNum(&Absent, &Back, RTBIGNUMINIT_F_UNSIGNED), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumCompare(&Back, &Num), 0);
    RTBigNumDestroy(&Back);
    RTBigNumDestroy(&Num);

    /* Zero becomes the one content byte 00 and succeeds. */
    ASSERT_EQ(RTBigNumInitZero(&Num, 0), VINF_SUCCESS);
    // The record still holds the twelve bytes from before, and no Delete comes in between.
    // FromBigNum has to replace them and shrink the content to one byte, since an INTEGER must not
    // be empty.
    ASSERT_EQ(RTAsn1Integer_FromBigNum(&Absent, &Num, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Absent.Asn1Core.cb, 1u);
    EXPECT_EQ(Absent.Asn1Core.uData.pu8[0], 0);
    EXPECT_EQ(Absent.uValue.u, 0u);
    EXPECT_EQ(encodeDer(&Absent.Asn1Core), hexBytes("02 01 00"));
    RTBigNumDestroy(&Num);
    RTAsn1Integer_Delete(&Absent);
}
