/*
 * The structured-type engine through the generated test types (every member
 * kind, explicit tags, CHOICE with both numberings, collections of them) and
 * the twelve generated collections of the universal types: decode, re-encode,
 * enumeration names, compare, init, clone, set and the sanity checks with
 * their messages.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"
#include "asn1-test-types-gen.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

/* ------------------------------------------------------------------------
 * The hand-written rules the test descriptions name
 * ------------------------------------------------------------------------ */

static unsigned g_cPostClones = 0;

// Supplies the value of Flag when the input leaves it out, and also when a sequence is
// initialised. These rule functions have external linkage, unlike the helpers in the anonymous
// namespace, because the generated type code calls them.
DECLHIDDEN(int) rtTstSeq_DefaultFlag(PRTASN1BOOLEAN pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Boolean_InitDefault(pMember, false, pAllocator);
}

// Runs once the members are decoded, so it can look at Num. A failure returned here fails the
// whole decode and the record ends up zero. The message is set directly and not through the
// cursor, so it starts with "Obj" and lacks the "InMem." path.
DECLHIDDEN(int) rtTstSeq_PostDecode(PRTTSTSEQ pThis, uint32_t, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    if (RTAsn1Integer_UnsignedCompareWithU32(&pThis->Num, 666) == 0)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Num 666 refused", pszErrorTag);
    return VINF_SUCCESS;
}

// Only counts its calls, which lets a test prove that a clone ran it exactly once.
DECLHIDDEN(int) rtTstSeq_PostClone(PRTTSTSEQ, PCRTTSTSEQ, PCRTASN1ALLOCATORVTABLE)
{
    g_cPostClones++;
    return VINF_SUCCESS;
}

// Looks at bit 0 of fFlags alone, so the limit is opt-in: with flags 0 a Num of 5000 passes, with
// flags 1 it fails. The limit is exclusive, so 999 is the largest value accepted.
DECLHIDDEN(int) rtTstSeq_Check(PCRTTSTSEQ pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)
{
    if ((fFlags & 1) && RTAsn1Integer_UnsignedCompareWithU32(&pThis->Num, 1000) >= 0)
        return RTErrInfoSetF(pErrInfo, VERR_GENERAL_FAILURE, "%s: Num too large", pszErrorTag);
    return VINF_SUCCESS;
}

// Passes the limit of 16 bits to the decoder, which makes three data bytes (24 bits) a decode
// error.
DECLHIDDEN(int) rtTstSeq_DecodeBits(PRTASN1CURSOR pCursor, uint32_t fFlags, PRTASN1BITSTRING pThis, const char *pszErrorTag)
{
    return RTAsn1BitString_DecodeAsn1Ex(pCursor, fFlags, 16, pThis, pszErrorTag);
}

// Decides whether Opt is decoded at all. It relies on Null having been decoded before this call,
// so the member order matters, and it checks for a universal INTEGER (tag 2, class 0) as the next
// value.
DECLHIDDEN(bool) rtTstSet_OptPresent(PCRTTSTSET pThis, PRTASN1CURSOR pCursor)
{
    return RTASN1CORE_IS_PRESENT(&pThis->Null.Asn1Core) && RTAsn1CursorIsNextEx(pCursor, 2, 0);
}

namespace
{
struct NameLog
{
    std::vector<std::string> names;
};

// Stores each visit as name@depth, so one string comparison checks the name, the nesting level and
// the order of the walk. It returns VINF_SUCCESS so that the walk never stops early.
int logNames(PRTASN1CORE, const char *pszName, uint32_t uDepth, void *pvUser)
{
    ((NameLog *)pvUser)->names.push_back(std::string(pszName) + "@" + std::to_string(uDepth));
    return VINF_SUCCESS;
}

/** Decoder of one input with its own primary cursor; keeps the input alive. */
template<typename T>
struct Decoded
{
    // The cursor works on this buffer and on ErrInfo and Primary below, so they live as long as
    // the decoded object. There is no destructor that releases Obj: a test that decodes
    // successfully calls the type's delete function itself.
    GuardedBuf          Buf;
    TestErrInfo         ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR       pCursor;
    T                   Obj;
    int                 rc;

    template<typename Fn>
    Decoded(const std::vector<uint8_t> &bytes, Fn pfnDecode, uint8_t fRules = RTASN1CURSOR_FLAGS_DER)
        : Buf(bytes)
    {
        // The name "InMem" becomes the first part of the path in cursor error messages, as in
        // "InMem.Obj.Num".
        pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), ErrInfo.get(), &g_RTAsn1DefaultAllocator,
                                          fRules, "InMem");
        // Junk instead of zeros: a decoder that leaves a member unset is noticed, and the all-zero
        // check after a failure proves that the decoder cleared the record itself.
        memset(&Obj, 0x6b, sizeof(Obj));
        rc = pfnDecode(pCursor, 0, &Obj, "Obj");
        if (RT_FAILURE(rc))
        {
            // A failed decode must leave nothing to release, which is why the failure tests never
            // call a delete function on the object.
            EXPECT_TRUE(isAllZero(Obj));
        }
    }
};

/* SEQUENCE { [flag TRUE] 02 01 05, [1] 'AB', [0] { 02 01 02 }, 03 02 00 ff, 05 00 } */
const char *g_pszFullSeq = "30 16 01 01 ff 02 01 05 81 02 41 42 a0 03 02 01 02 03 03 00 ff 00 05 00";
}

/* ------------------------------------------------------------------------ SEQUENCE */

TEST(Asn1Engine, SequenceAllMembers)
{
    // The outer length 0x16 is 22: 3 bytes each for the flag and the number, 4 for [1], 5 for [0],
    // 5 for the bit string and 2 for the last value.
    Decoded<RTTSTSEQ> D(hexBytes(g_pszFullSeq), RTTstSeq_DecodeAsn1);
    ASSERT_EQ(D.rc, VINF_SUCCESS) << D.ErrInfo.msg();
    RTTSTSEQ &Seq = D.Obj;
    EXPECT_EQ(Seq.SeqCore.pOps->pszName, std::string("RTTstSeq"));
    EXPECT_EQ(Seq.Flag.fValue, 1);
    EXPECT_EQ(Seq.Num.uValue.u, 5u);
    EXPECT_EQ(Seq.Imp.Asn1Core.cb, 2u);
    // The byte 81 stands in place of the member's own tag, and this flag records the replacement.
    EXPECT_TRUE(Seq.Imp.Asn1Core.fFlags & RTASN1CORE_F_IMPLICIT);
    // An explicit tag needs two cores: CtxTag0 holds the a0 wrapper and Ver the INTEGER inside it.
    // Both have to be present or absent together.
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&Seq.T0.CtxTag0));
    EXPECT_EQ(Seq.T0.Ver.uValue.u, 2u);
    // Three content bytes, the first of them the count of unused bits: (3 - 1) * 8 - 0 = 16.
    EXPECT_EQ(Seq.Bits.cBits, 16u);
    // Extra takes whatever value comes next, here a NULL with tag 5.
    EXPECT_EQ(Seq.Extra.uTag, 5u);
    EXPECT_EQ(D.pCursor->cbLeft, 0u);

    /* Enumeration: the wrapper core under T0.CtxTag0, the wrapped member under T0.Ver. */
    NameLog Log;
    // The type's own enumeration covers one level, so it reports the wrapper but not Ver. Members
    // get the depth passed in plus one.
    EXPECT_EQ(RTTstSeq_Enum(&Seq, logNames, 0, &Log), VINF_SUCCESS);
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Flag@1", "Num@1", "Imp@1", "T0.CtxTag0@1", "Bits@1", "Extra@1" }));
    Log.names.clear();
    // The deep walk also enters the wrapper and therefore adds T0.Ver at depth 2, directly after
    // its wrapper.
    EXPECT_EQ(RTAsn1VtDeepEnum(&Seq.SeqCore, false, 0, logNames, &Log), VINF_SUCCESS);
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Flag@1", "Num@1", "Imp@1", "T0.CtxTag0@1", "T0.Ver@2", "Bits@1", "Extra@1" }));

    /* Re-encoding gives the same bytes, [0] member included. */
    EXPECT_EQ(encodeDer(&Seq.SeqCore), hexBytes(g_pszFullSeq));

    /* Clone, compare, check. */
    RTTSTSEQ Clone;
    // The counter is shared by the tests in this process, so the check uses the difference and not
    // an absolute number.
    unsigned const cPostClones = g_cPostClones;
    ASSERT_EQ(RTTstSeq_Clone(&Clone, &Seq, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(g_cPostClones, cPostClones + 1);
    EXPECT_EQ(RTTstSeq_Compare(&Clone, &Seq), 0);
    // The generic functions get just the core and find the type through pOps, so they must agree
    // with the typed calls.
    EXPECT_EQ(RTAsn1VtCompare(&Clone.SeqCore, &Seq.SeqCore), 0);
    EXPECT_EQ(encodeDer(&Clone.SeqCore), hexBytes(g_pszFullSeq));
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTTstSeq_CheckSanity(&Clone, 0, &ErrInfo, "Seq"), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1VtCheckSanity(&Clone.SeqCore, 0, &ErrInfo, "Seq"), VINF_SUCCESS);

    /* The explicit member orders by the wrapper's presence first. */
    RTAsn1Integer_Delete(&Clone.T0.Ver);
    memset(&Clone.T0.CtxTag0, 0, sizeof(Clone.T0.CtxTag0));
    // A difference in presence gives -1 in both directions. The result then means "not equal" and
    // cannot serve as a sort order.
    EXPECT_EQ(RTTstSeq_Compare(&Clone, &Seq), -1);
    EXPECT_EQ(RTTstSeq_Compare(&Seq, &Clone), -1);
    RTTstSeq_Delete(&Clone);
    EXPECT_TRUE(isAllZero(Clone));
    RTTstSeq_Delete(&D.Obj);
    EXPECT_TRUE(isAllZero(D.Obj));
    // The delete function accepts NULL.
    RTTstSeq_Delete(NULL);
}

namespace
{
/* Input: SEQUENCE { 02 01 07 } - only the mandatory member. */
}

TEST(Asn1Engine, SequenceDefaultAndOptionalAbsent)
{
    // Flag is missing, so the default rule fills it in; Num is the only member in the input and
    // the remaining ones are optional.
    Decoded<RTTSTSEQ> D(hexBytes("30 03 02 01 07"), RTTstSeq_DecodeAsn1);
    ASSERT_EQ(D.rc, VINF_SUCCESS);
    RTTSTSEQ &Seq = D.Obj;
    /* The DEFAULT member stands for FALSE and is never encoded. */
    EXPECT_EQ(Seq.Flag.Asn1Core.fFlags, RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DECODED | RTASN1CORE_F_IMPLICIT);
    // The default rule has to write the value too, since the record held junk before the decode.
    EXPECT_EQ(Seq.Flag.fValue, 0);
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Seq.Imp.Asn1Core));
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&Seq.T0.CtxTag0));
    NameLog Log;
    RTTstSeq_Enum(&Seq, logNames, 0, &Log);
    // A default is still enumerated although it is not encoded: Flag shows up here, while the
    // encoding below starts with the INTEGER.
    EXPECT_EQ(Log.names, (std::vector<std::string>{ "Flag@1", "Num@1" }));
    EXPECT_EQ(encodeDer(&Seq.SeqCore), hexBytes("30 03 02 01 07"));

    /* Init: the DEFAULT in place, the mandatory INTEGER 1, the rest absent. */
    RTTSTSEQ Init;
    ASSERT_EQ(RTTstSeq_Init(&Init, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Init.Flag.Asn1Core.fFlags, RTASN1CORE_F_DEFAULT | RTASN1CORE_F_DECODED | RTASN1CORE_F_IMPLICIT);
    EXPECT_EQ(encodeDer(&Init.SeqCore), hexBytes("30 03 02 01 01"));
    /* Setting the flag to TRUE makes it count. */
    RTAsn1Boolean_Set(&Init.Flag, true);
    EXPECT_EQ(encodeDer(&Init.SeqCore), hexBytes("30 06 01 01 ff 02 01 01"));
    RTTstSeq_Delete(&Init);
    RTTstSeq_Delete(&Seq);
}

TEST(Asn1Engine, SequenceDecodeFailures)
{
    // The path in each message shows which member gave up. In the first row the INTEGER takes 3 of
    // the 6 bytes, Extra takes 05 00 and one byte remains. In the fourth, Num claims 2 bytes with
    // 1 left. 02 9a is 2 * 256 + 154 = 666, the value the post-decode rule refuses. In the last
    // row the BOOLEAN is taken as Flag, so Num finds no data.
    static const struct { const char *pszHex; int rc; const char *pszMsg; } s_aCases[] = {
        /* One byte left over after the last member. */
        { "30 06 02 01 07 05 00 00", VERR_ASN1_CURSOR_NOT_AT_END, "InMem.Obj: 1 (0x1) bytes left over" },
        { "30 01 00",                VERR_ASN1_CURSOR_TOO_LITTLE_DATA_LEFT, "InMem.Obj.Num: Too little data left to form a valid BER header" },
        { "31 03 02 01 07",          VERR_ASN1_CURSOR_TAG_MISMATCH, "InMem.Obj: Unexpected sequence type/flags: 0x11/0x20 (expected 0x10/0x20)" },
        { "30 03 02 02 9a",          VERR_ASN1_CURSOR_BAD_LENGTH, "InMem.Obj.Num: BER value length out of bounds: 0x2 (max=0x1 uTag=0x2)" },
        { "30 04 02 02 02 9a",       VERR_GENERAL_FAILURE, "Obj: Num 666 refused" },
        /* [0] wrapper with two bytes more than its member. */
        { "30 09 02 01 07 a0 04 02 01 02 05", VERR_ASN1_CURSOR_NOT_AT_END, "InMem.Obj.T0: 1 (0x1) bytes left over" },
        { "30 08 02 01 07 a0 04 02 01 02", VERR_ASN1_CURSOR_BAD_LENGTH, "InMem.Obj.Extra: BER value length out of bounds: 0x4 (max=0x3 uTag=0xa0)" },
        { "30 0a 02 01 07 a0 05 02 01 02 05 00", VERR_ASN1_CURSOR_NOT_AT_END, "InMem.Obj.T0: 2 (0x2) bytes left over" },
        /* A BIT STRING above its 16-bit limit. */
        { "30 09 02 01 07 03 04 00 ff ff ff", VERR_ASN1_INVALID_BITSTRING_ENCODING,
          "InMem.Obj.Bits: Size mismatch: cb=0x4, expected 0x3 (cMaxBits=0x10)" },
        /* The mandatory INTEGER replaced by a BOOLEAN. */
        { "30 03 01 01 00 ",         VERR_ASN1_CURSOR_NO_MORE_DATA, NULL },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHex);
        Decoded<RTTSTSEQ> D(hexBytes(c.pszHex), RTTstSeq_DecodeAsn1);
        EXPECT_EQ(D.rc, c.rc);
        if (c.pszMsg)
        {
            EXPECT_EQ(D.ErrInfo.msg(), c.pszMsg);
        }
    }
}

TEST(Asn1Engine, SequenceChecks)
{
    Decoded<RTTSTSEQ> D(hexBytes(g_pszFullSeq), RTTstSeq_DecodeAsn1);
    ASSERT_EQ(D.rc, VINF_SUCCESS);
    RTTSTSEQ &Seq = D.Obj;
    TestErrInfo ErrInfo;

    /* Presence mix-up of the explicit member in both directions. */
    RTASN1CORE SavedCtx = Seq.T0.CtxTag0;
    RTASN1INTEGER SavedVer = Seq.T0.Ver;
    // The wrapper stays while its content goes, which no decode produces; the check has to catch
    // records changed by hand.
    memset(&Seq.T0.Ver, 0, sizeof(Seq.T0.Ver));
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Seq::T0.Ver: Explict tag precense mixup; CtxTag0=1 Ver=0.");
    Seq.T0.Ver = SavedVer;
    memset(&Seq.T0.CtxTag0, 0, sizeof(Seq.T0.CtxTag0));
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Seq::T0.Ver: Explict tag precense mixup; CtxTag0=0 Ver=1.");
    memset(&Seq.T0.Ver, 0, sizeof(Seq.T0.Ver));
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VINF_SUCCESS);     /* both absent */
    Seq.T0.CtxTag0 = SavedCtx;
    Seq.T0.Ver = SavedVer;

    /* The type's own rule gets the low flags; members only the high ones. */
    RTASN1INTEGER SavedNum = Seq.Num;
    // 5000 is above the limit of rtTstSeq_Check, yet it passes with flags 0 because that rule
    // looks at bit 0 first.
    RTAsn1Integer_InitU64(&Seq.Num, 5000, &g_RTAsn1DefaultAllocator);
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VINF_SUCCESS);
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 1, &ErrInfo, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Seq: Num too large");
    // Releases the value made for this step and also leaves Num absent, which the next check
    // depends on.
    RTAsn1Integer_Delete(&Seq.Num);

    /* A missing mandatory member, a member's own failure with its check tag, an absent record. */
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Seq: Missing member Num (RTTSTSEQ).");
    Seq.Num = SavedNum;
    // The 16 decoded bits now exceed the member's own limit. The message begins with
    // RTTSTSEQ::Bits instead of "Seq", since members are checked under a tag made from the type
    // and member name.
    Seq.Bits.cMaxBits = 8;
    EXPECT_EQ(RTTstSeq_CheckSanity(&Seq, 0, &ErrInfo, "Seq"), VERR_ASN1_BITSTRING_OUT_OF_BOUNDS);
    EXPECT_EQ(ErrInfo.msg(), "RTTSTSEQ::Bits: Exceeding max bits: cBits=16 cMaxBits=8.");
    Seq.Bits.cMaxBits = 16;
    RTTSTSEQ Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTTstSeq_CheckSanity(&Absent, 0, &ErrInfo, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Seq: Missing (RTTSTSEQ).");
    // As with the explicit member, absent against present gives -1 either way; only two absent
    // records are equal.
    EXPECT_EQ(RTTstSeq_Compare(&Seq, &Absent), -1);
    EXPECT_EQ(RTTstSeq_Compare(&Absent, &Seq), -1);
    EXPECT_EQ(RTTstSeq_Compare(&Absent, &Absent), 0);

    /* Clone refuses a source whose table is another type's. */
    RTTSTSEQ Clone;
    PCRTASN1COREVTABLE pSaved = Seq.SeqCore.pOps;
    // Clone compares the source's table with its own type's before copying. The real table is put
    // back below so that the next clone gets past this check and reaches the allocator.
    Seq.SeqCore.pOps = &g_RTAsn1Core_Vtable;
    EXPECT_EQ(RTTstSeq_Clone(&Clone, &Seq, &g_RTAsn1DefaultAllocator), VERR_ASN1_INTERNAL_ERROR_5);
    EXPECT_TRUE(isAllZero(Clone));
    Seq.SeqCore.pOps = pSaved;

    /* A failing allocation during Clone deletes the partial copy. */
    CountingAllocator Counter;
    // Makes the first allocation fail.
    Counter.iFailAt = 0;
    EXPECT_EQ(RTTstSeq_Clone(&Clone, &Seq, Counter.vt()), VERR_NO_MEMORY);
    EXPECT_TRUE(isAllZero(Clone));
    // The one request without a matching free is the one that failed; everything obtained before a
    // failure has to be given back.
    EXPECT_EQ(Counter.cAllocs, Counter.cFrees + 1u);
    RTTstSeq_Delete(&Seq);
}

TEST(Asn1Engine, SetWithPresenceTest)
{
    /* SET { OID 1.2, NULL, INTEGER 9 } and the same without the optional member. */
    Decoded<RTTSTSET> D(hexBytes("31 08 06 01 2a 05 00 02 01 09"), RTTstSet_DecodeAsn1);
    ASSERT_EQ(D.rc, VINF_SUCCESS) << D.ErrInfo.msg();
    EXPECT_EQ(D.Obj.Opt.uValue.u, 9u);
    EXPECT_TRUE(D.Obj.Opt.Asn1Core.fFlags & RTASN1CORE_F_DECODED);
    EXPECT_EQ(encodeDer(&D.Obj.SetCore), hexBytes("31 08 06 01 2a 05 00 02 01 09"));
    Decoded<RTTSTSET> D2(hexBytes("31 05 06 01 2a 05 00"), RTTstSet_DecodeAsn1);
    ASSERT_EQ(D2.rc, VINF_SUCCESS);
    // The input ends after NULL, so the presence rule answers false and Opt stays absent instead
    // of failing the decode.
    EXPECT_FALSE(RTASN1CORE_IS_PRESENT(&D2.Obj.Opt.Asn1Core));
    EXPECT_EQ(RTTstSet_Compare(&D2.Obj, &D.Obj), -1);

    RTTSTSET Init;
    ASSERT_EQ(RTTstSet_Init(&Init, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Init.SetCore.uTag, 0x11u);
    EXPECT_EQ(encodeDer(&Init.SetCore), hexBytes("31 07 06 03 2b 06 01 05 00"));
    RTTstSet_Delete(&Init);
    RTTstSet_Delete(&D.Obj);
    RTTstSet_Delete(&D2.Obj);
}

/* ------------------------------------------------------------------------ CHOICE */

TEST(Asn1Engine, ChoiceAlternatives)
{
    // Each row takes a different alternative by its first byte. Only the last two rows have
    // different shallow and deep results: the explicit tag hides Exp behind its wrapper, and the
    // SET has members of its own at depth 2.
    static const struct { const char *pszHex; uint32_t enmChoice; const char *pszEnum; const char *pszDeep; } s_aCases[] = {
        { "02 01 05",                        RTTSTCHOICECHOICE_INT, "u.pInt@1",     "u.pInt@1" },
        { "82 02 41 42",                     RTTSTCHOICECHOICE_IMP, "u.pT2_Imp@1",  "u.pT2_Imp@1" },
        { "a3 03 02 01 07",                  RTTSTCHOICECHOICE_EXP, "T3.CtxTag3@1", "T3.CtxTag3@1 T3.Exp@2" },
        { "31 05 06 01 2a 05 00",            RTTSTCHOICECHOICE_SET, "u.pSet@1",     "u.pSet@1 Oid@2 Null@2" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszHex);
        Decoded<RTTSTCHOICE> D(hexBytes(c.pszHex), RTTstChoice_DecodeAsn1);
        ASSERT_EQ(D.rc, VINF_SUCCESS) << D.ErrInfo.msg();
        RTTSTCHOICE &Choice = D.Obj;
        EXPECT_EQ((uint32_t)Choice.enmChoice, c.enmChoice);
        // Dummy is the CHOICE's own core. It has no tag or header of its own, and it serves as the
        // handle for the generic functions.
        EXPECT_EQ(Choice.Dummy.fFlags, RTASN1CORE_F_DUMMY);
        EXPECT_EQ(Choice.Dummy.cbHdr, 0);
        NameLog Log;
        RTTstChoice_Enum(&Choice, logNames, 0, &Log);
        EXPECT_EQ(Log.names, std::vector<std::string>{ c.pszEnum });
        Log.names.clear();
        RTAsn1VtDeepEnum(&Choice.Dummy, false, 0, logNames, &Log);
        std::string deep;
        for (auto &s : Log.names)
            deep += (deep.empty() ? "" : " ") + s;
        EXPECT_EQ(deep, c.pszDeep);
        /* A CHOICE contributes exactly its alternative's bytes. */
        EXPECT_EQ(encodeDer(&Choice.Dummy), hexBytes(c.pszHex));
        TestErrInfo ErrInfo;
        EXPECT_EQ(RTTstChoice_CheckSanity(&Choice, 0, &ErrInfo, "Ch"), VINF_SUCCESS) << ErrInfo.msg();

        /* A clone carries the type's table and re-encodes to the same bytes. */
        RTTSTCHOICE Clone;
        ASSERT_EQ(RTTstChoice_Clone(&Clone, &Choice, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(Clone.Dummy.pOps, Choice.Dummy.pOps);
        EXPECT_EQ(Clone.enmChoice, Choice.enmChoice);
        EXPECT_EQ(RTTstChoice_Compare(&Clone, &Choice), 0);
        EXPECT_EQ(encodeDer(&Clone.Dummy), hexBytes(c.pszHex));
        RTASN1CORE CloneByVt;
        RTTSTCHOICE Clone2;
        (void)CloneByVt;
        // The generic clone gets only a core pointer yet fills a whole RTTSTCHOICE, because the
        // type's size and functions come from pOps. The target must therefore be a full record and
        // not a lone core.
        ASSERT_EQ(RTAsn1VtClone(&Clone2.Dummy, &Clone.Dummy, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
        EXPECT_EQ(RTAsn1VtCompare(&Clone2.Dummy, &Choice.Dummy), 0);
        RTAsn1VtDelete(&Clone2.Dummy);
        // The generic delete clears the whole record, the choice number and the pointer included,
        // not just the core it was given.
        EXPECT_TRUE(isAllZero(Clone2));
        RTTstChoice_Delete(&Clone);
        EXPECT_TRUE(isAllZero(Clone));
        RTTstChoice_Delete(&Choice);
    }
}

TEST(Asn1Engine, ChoiceFailuresAndChecks)
{
    /* An unlisted tag: -1 with the message, nothing consumed, the record zero. */
    GuardedBuf Buf(hexBytes("04 01 00"));
    TestErrInfo ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), ErrInfo.get(), &g_RTAsn1DefaultAllocator,
                                                    RTASN1CURSOR_FLAGS_DER, NULL);
    RTTSTCHOICE Choice;
    EXPECT_EQ(RTTstChoice_DecodeAsn1(pCursor, 0, &Choice, "Ch"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Ch: Unknown choice: tag=0x4 fClass=0x0");
    // The tag is only looked at, so a caller can still try another type at the same position.
    EXPECT_EQ(pCursor->cbLeft, 3u);
    EXPECT_TRUE(isAllZero(Choice));

    /* The explicit alternative's wrapper with bytes left over. */
    Decoded<RTTSTCHOICE> D(hexBytes("a3 04 02 01 07 00"), RTTstChoice_DecodeAsn1);
    EXPECT_EQ(D.rc, VERR_ASN1_CURSOR_NOT_AT_END);
    EXPECT_EQ(D.ErrInfo.msg(), "InMem.T3: 1 (0x1) bytes left over");
    /* Inside the wrapper the alternative is decoded under its own name. */
    Decoded<RTTSTCHOICE> W(hexBytes("a3 03 02 02 07"), RTTstChoice_DecodeAsn1);
    EXPECT_EQ(W.rc, VERR_ASN1_CURSOR_BAD_LENGTH);
    EXPECT_EQ(W.ErrInfo.msg(), "InMem.T3.Exp: BER value length out of bounds: 0x2 (max=0x1 uTag=0x2)");
    // With no bytes there is no tag to choose by, so the error is the cursor's and not "Unknown
    // choice".
    Decoded<RTTSTCHOICE> E(hexBytes(""), RTTstChoice_DecodeAsn1);
    EXPECT_EQ(E.rc, VERR_ASN1_CURSOR_NO_MORE_DATA);

    /* Checks: tag mismatch, not present, invalid number, absent. */
    Decoded<RTTSTCHOICE> I(hexBytes("82 01 41"), RTTstChoice_DecodeAsn1);
    ASSERT_EQ(I.rc, VINF_SUCCESS);
    // Changes only the tag, so the alternative no longer matches enmChoice; the check compares it
    // with the tag and class that number calls for.
    I.Obj.u.pT2_Imp->Asn1Core.uTag = 5;
    EXPECT_EQ(RTTstChoice_CheckSanity(&I.Obj, 0, &ErrInfo, "Ch"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Ch::Imp: Tag/class mismatch: expected 0x2/0x80, actual 0x5/80.");
    I.Obj.u.pT2_Imp->Asn1Core.uTag = 2;
    // Enumeration and clone need the number to find the alternative, so they fail with an internal
    // error, while the sanity check reports it as ordinary bad data.
    I.Obj.enmChoice = (RTTSTCHOICECHOICE)9;
    EXPECT_EQ(RTTstChoice_CheckSanity(&I.Obj, 0, &ErrInfo, "Ch"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Ch: Invalid enmChoice value: 9");
    NameLog Log;
    EXPECT_EQ(RTTstChoice_Enum(&I.Obj, logNames, 0, &Log), VERR_INTERNAL_ERROR_3);
    RTTSTCHOICE Clone;
    EXPECT_EQ(RTTstChoice_Clone(&Clone, &I.Obj, &g_RTAsn1DefaultAllocator), VERR_INTERNAL_ERROR_3);
    EXPECT_TRUE(isAllZero(Clone));
    EXPECT_EQ(RTTstChoice_Compare(&I.Obj, &I.Obj), 0);
    // The number goes back before the delete, because it tells which union member is in use.
    I.Obj.enmChoice = RTTSTCHOICECHOICE_IMP;
    RTTstChoice_Delete(&I.Obj);

    RTTSTCHOICE Absent;
    // An initialised CHOICE has nothing selected and is all zero, so it counts as absent until a
    // set function gives it an alternative.
    ASSERT_EQ(RTTstChoice_Init(&Absent, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(isAllZero(Absent));
    EXPECT_EQ(RTTstChoice_CheckSanity(&Absent, 0, &ErrInfo, "Ch"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Ch: Missing (RTTSTCHOICE).");

    Decoded<RTTSTCHOICE> X(hexBytes("a3 03 02 01 07"), RTTstChoice_DecodeAsn1);
    ASSERT_EQ(X.rc, VINF_SUCCESS);
    // Only the wrapped INTEGER goes and the wrapper core stays, so the check has to look inside
    // the explicit tag as well.
    RTAsn1Integer_Delete(&X.Obj.u.pT3->Exp);
    EXPECT_EQ(RTTstChoice_CheckSanity(&X.Obj, 0, &ErrInfo, "Ch"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "Ch::Exp: Not present.");
    RTTstChoice_Delete(&X.Obj);

    /* Different alternatives order by their number. */
    Decoded<RTTSTCHOICE> A(hexBytes("02 01 05"), RTTstChoice_DecodeAsn1);
    Decoded<RTTSTCHOICE> B(hexBytes("82 01 41"), RTTstChoice_DecodeAsn1);
    // Unlike a difference in presence, different alternatives give a true order: -1 one way and 1
    // the other.
    EXPECT_EQ(RTTstChoice_Compare(&A.Obj, &B.Obj), -1);
    EXPECT_EQ(RTTstChoice_Compare(&B.Obj, &A.Obj), 1);
    RTTstChoice_Delete(&A.Obj);
    RTTstChoice_Delete(&B.Obj);
}

TEST(Asn1Engine, ChoiceSetFunctions)
{
    RTTSTCHOICE Choice;
    RTTstChoice_Init(&Choice, &g_RTAsn1DefaultAllocator);
    RTASN1INTEGER Int;
    // 300 is 0x012c, hence two content bytes. Int is handed to two set functions below and deleted
    // by the test at the end, so the caller keeps ownership of it.
    RTAsn1Integer_InitU64(&Int, 300, &g_RTAsn1DefaultAllocator);

    ASSERT_EQ(RTTstChoice_SetInt(&Choice, &Int, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Choice.enmChoice, RTTSTCHOICECHOICE_INT);
    EXPECT_NE(Choice.Dummy.pOps, nullptr);      /* the table is stored, so the value is encoded */
    EXPECT_EQ(encodeDer(&Choice.Dummy), hexBytes("02 02 01 2c"));
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTTstChoice_CheckSanity(&Choice, 0, &ErrInfo, "Ch"), VINF_SUCCESS) << ErrInfo.msg();

    // The choice already holds a value here; a set function replaces it without a delete call in
    // between.
    ASSERT_EQ(RTTstChoice_SetExp(&Choice, &Int, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Choice.enmChoice, RTTSTCHOICECHOICE_EXP);
    // The wrapper a3 has length 4, the size of the complete INTEGER 02 02 01 2c inside it.
    EXPECT_EQ(encodeDer(&Choice.Dummy), hexBytes("a3 04 02 02 01 2c"));
    EXPECT_EQ(RTTstChoice_CheckSanity(&Choice, 0, &ErrInfo, "Ch"), VINF_SUCCESS) << ErrInfo.msg();

    RTASN1OCTETSTRING Oct;
    RTAsn1OctetString_Init(&Oct, &g_RTAsn1DefaultAllocator);
    // Gives the string its own copy of the two bytes 78 79. The set function then encodes them
    // under tag 82 instead of the OCTET STRING's 04.
    RTAsn1ContentDup(&Oct.Asn1Core, "xy", 2, &g_RTAsn1DefaultAllocator);
    ASSERT_EQ(RTTstChoice_SetImp(&Choice, &Oct, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Choice.Dummy), hexBytes("82 02 78 79"));
    EXPECT_EQ(RTTstChoice_CheckSanity(&Choice, 0, &ErrInfo, "Ch"), VINF_SUCCESS) << ErrInfo.msg();

    /* The set alternative inside a collection of choices. */
    RTTSTSET Set;
    RTTstSet_Init(&Set, &g_RTAsn1DefaultAllocator);
    ASSERT_EQ(RTTstChoice_SetSet(&Choice, &Set, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Choice.Dummy), hexBytes("31 07 06 03 2b 06 01 05 00"));

    CountingAllocator Counter;
    // A set call that runs out of memory may leave the choice changed, but it must still be
    // deletable down to all zeros.
    Counter.iFailAt = 0;
    EXPECT_EQ(RTTstChoice_SetInt(&Choice, &Int, Counter.vt()), VERR_NO_MEMORY);
    RTTstChoice_Delete(&Choice);
    EXPECT_TRUE(isAllZero(Choice));
    RTTstSet_Delete(&Set);
    RTAsn1OctetString_Delete(&Oct);
    RTAsn1Integer_Delete(&Int);
}

TEST(Asn1Engine, ChoiceNumbersFromTwo)
{
    // This type's numbers start at 2, so the valid range differs per type: the boolean is 2 and
    // the OID 3.
    Decoded<RTTSTCHOICE2> B(hexBytes("01 01 ff"), RTTstChoice2_DecodeAsn1);
    ASSERT_EQ(B.rc, VINF_SUCCESS);
    EXPECT_EQ(B.Obj.enmChoice, RTTSTCHOICE2CHOICE_BOOL);
    EXPECT_EQ((int)B.Obj.enmChoice, 2);
    Decoded<RTTSTCHOICE2> O(hexBytes("06 01 2a"), RTTstChoice2_DecodeAsn1);
    ASSERT_EQ(O.rc, VINF_SUCCESS);
    EXPECT_EQ((int)O.Obj.enmChoice, 3);
    EXPECT_STREQ(O.Obj.u.pOid->szObjId, "1.2");
    EXPECT_EQ(RTTstChoice2_Compare(&B.Obj, &O.Obj), -1);
    RTTSTCHOICE2 Clone;
    ASSERT_EQ(RTTstChoice2_Clone(&Clone, &O.Obj, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Clone.Dummy), hexBytes("06 01 2a"));
    // Would select a valid alternative only if numbering began at 1. The proper number is restored
    // before the delete, as it names the union member to release.
    O.Obj.enmChoice = (RTTSTCHOICE2CHOICE)1;      /* 1 is not a number of this type */
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTTstChoice2_CheckSanity(&O.Obj, 0, &ErrInfo, "C2"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "C2: Invalid enmChoice value: 1");
    O.Obj.enmChoice = RTTSTCHOICE2CHOICE_OID;
    RTTstChoice2_Delete(&Clone);
    RTTstChoice2_Delete(&O.Obj);
    RTTstChoice2_Delete(&B.Obj);
}

/* ------------------------------------------------------------------------ collections */

TEST(Asn1Engine, CollectionsOfStructuredTypes)
{
    /* SEQUENCE OF CHOICE, one of each alternative. */
    const char *pszHex = "30 13 02 01 05 82 02 41 42 a3 03 02 01 07 31 05 06 01 2a 05 00";
    // The four items take 3 + 4 + 5 + 7 = 19 bytes, which is the 13 in the header. Since a CHOICE
    // has no header, the items are told apart by their own first bytes.
    Decoded<RTTSTSEQOFCHOICES> D(hexBytes(pszHex), RTTstSeqOfChoices_DecodeAsn1);
    ASSERT_EQ(D.rc, VINF_SUCCESS) << D.ErrInfo.msg();
    ASSERT_EQ(D.Obj.cItems, 4u);
    EXPECT_EQ(D.Obj.paItems[2].enmChoice, RTTSTCHOICECHOICE_EXP);
    EXPECT_EQ(encodeDer(&D.Obj.SeqCore), hexBytes(pszHex));
    RTTSTSEQOFCHOICES Clone;
    ASSERT_EQ(RTTstSeqOfChoices_Clone(&Clone, &D.Obj, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(encodeDer(&Clone.SeqCore), hexBytes(pszHex));
    EXPECT_EQ(RTTstSeqOfChoices_Compare(&Clone, &D.Obj), 0);
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTTstSeqOfChoices_CheckSanity(&Clone, 0, &ErrInfo, "L"), VINF_SUCCESS);
    // Item messages carry the type and array name with a literal "#" in place of the index, not
    // the "L" passed in.
    Clone.paItems[1].enmChoice = (RTTSTCHOICECHOICE)0;
    EXPECT_EQ(RTTstSeqOfChoices_CheckSanity(&Clone, 0, &ErrInfo, "L"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "RTTSTSEQOFCHOICES::paItems[#]: Invalid enmChoice value: 0");
    Clone.paItems[1].enmChoice = RTTSTCHOICECHOICE_IMP;
    RTTstSeqOfChoices_Delete(&Clone);
    RTTstSeqOfChoices_Delete(&D.Obj);

    /* SET OF SEQUENCE: an item failure deletes the items decoded so far. */
    Decoded<RTTSTSETOFSEQS> S(hexBytes("31 0a 30 03 02 01 01 30 03 02 01"), RTTstSetOfSeqs_DecodeAsn1);
    EXPECT_EQ(S.rc, VERR_ASN1_CURSOR_BAD_LENGTH);
    EXPECT_EQ(S.ErrInfo.msg(), "InMem.Obj: BER value length out of bounds: 0xa (max=0x9 uTag=0x31)");
    // The first item decodes and the second fails: its content is 02 01, an INTEGER that claims
    // one byte with none left.
    Decoded<RTTSTSETOFSEQS> S2(hexBytes("31 09 30 03 02 01 01 30 02 02 01"), RTTstSetOfSeqs_DecodeAsn1);
    EXPECT_EQ(S2.rc, VERR_ASN1_CURSOR_BAD_LENGTH);
    EXPECT_EQ(S2.ErrInfo.msg(), "InMem.Obj.paItems[#].Num: BER value length out of bounds: 0x1 (max=0x0 uTag=0x2)");
}

namespace
{
/** One row per generated universal collection. */
struct CollectionCase
{
    const char *pszName;
    const char *pszBer;        /* BER input, long-form lengths allowed */
    const char *pszDer;        /* its DER re-encoding */
    uint32_t    cItems;
    // One signature for all types, so that a single table can hold rows for different collections.
    int (*pfnRoundTrip)(const std::vector<uint8_t> &ber, std::vector<uint8_t> *pDer, uint32_t *pcItems, bool fSet);
};

// The type's functions are template arguments, so each instance is an ordinary function whose
// address fits in the table.
template<typename T, auto a_Decode, auto a_Clone, auto a_Compare, auto a_Check, auto a_Delete, auto a_Init>
int roundTrip(const std::vector<uint8_t> &ber, std::vector<uint8_t> *pDer, uint32_t *pcItems, bool fSet)
{
    GuardedBuf Buf(ber);
    TestErrInfo ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    // No DER flag, so long-form lengths such as 81 01 are accepted on input.
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), ErrInfo.get(), &g_RTAsn1DefaultAllocator,
                                                    0, NULL);
    T Obj, Clone, Empty;
    int rc = a_Decode(pCursor, 0, &Obj, "C");
    if (RT_FAILURE(rc))
        return rc;
    *pcItems = Obj.cItems;
    // The allocator is recorded even for an empty collection, whose array is never allocated.
    EXPECT_EQ(Obj.Allocation.pAllocator, &g_RTAsn1DefaultAllocator);
    rc = a_Clone(&Clone, &Obj, &g_RTAsn1DefaultAllocator);
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(a_Compare(&Clone, &Obj), 0);
    EXPECT_EQ(a_Check(&Clone, 0, ErrInfo.get(), "C"), VINF_SUCCESS) << ErrInfo.msg();
    *pDer = encodeDer((PRTASN1CORE)&Clone);
    // The clone and the original must encode alike, so the shorter lengths come from the encoder
    // and not from cloning.
    EXPECT_EQ(encodeDer((PRTASN1CORE)&Obj), *pDer);
    /* Counts order before items. */
    EXPECT_EQ(a_Init(&Empty, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(((PRTASN1CORE)&Empty)->uTag, fSet ? 0x11u : 0x10u);
    // An empty collection would compare equal to Empty, so the order is checked only when there
    // are items.
    if (Obj.cItems)
    {
        EXPECT_EQ(a_Compare(&Empty, &Obj), -1);
        EXPECT_EQ(a_Compare(&Obj, &Empty), 1);
    }
    a_Delete(&Empty);
    a_Delete(&Clone);
    EXPECT_TRUE(isAllZero(Clone));
    a_Delete(&Obj);
    EXPECT_TRUE(isAllZero(Obj));
    return VINF_SUCCESS;
}

// Builds the function names by pasting suffixes onto a_Name and also stores it as text, which the
// test uses to tell SET from SEQUENCE.
#define COLLECTION_ROW(a_Name, a_Type, a_pszBer, a_pszDer, a_cItems) \
    { #a_Name, a_pszBer, a_pszDer, a_cItems, \
      roundTrip<a_Type, a_Name##_DecodeAsn1, a_Name##_Clone, a_Name##_Compare, a_Name##_CheckSanity, a_Name##_Delete, a_Name##_Init> }
}

TEST(Asn1Engine, UniversalCollections)
{
    // Inner lengths shrink as well as the outer one: 31 81 04 01 81 01 ff becomes 31 03 01 01 ff,
    // because the item loses its extra length byte and the content goes from 4 bytes to 3.
    static const CollectionCase s_aCases[] = {
        COLLECTION_ROW(RTAsn1SeqOfCores, RTASN1SEQOFCORES, "30 81 08 04 81 01 41 a1 02 05 00", "30 07 04 01 41 a1 02 05 00", 2),
        COLLECTION_ROW(RTAsn1SetOfCores, RTASN1SETOFCORES, "31 82 00 02 05 00", "31 02 05 00", 1),
        COLLECTION_ROW(RTAsn1SeqOfBooleans, RTASN1SEQOFBOOLEANS, "30 06 01 01 00 01 01 ff", "30 06 01 01 00 01 01 ff", 2),
        COLLECTION_ROW(RTAsn1SetOfBooleans, RTASN1SETOFBOOLEANS, "31 81 04 01 81 01 ff", "31 03 01 01 ff", 1),
        COLLECTION_ROW(RTAsn1SeqOfIntegers, RTASN1SEQOFINTEGERS, "30 84 00 00 00 08 02 01 05 02 82 00 01 00",
                       "30 06 02 01 05 02 01 00", 2),
        COLLECTION_ROW(RTAsn1SetOfIntegers, RTASN1SETOFINTEGERS, "31 00", "31 00", 0),
        COLLECTION_ROW(RTAsn1SeqOfBitStrings, RTASN1SEQOFBITSTRINGS, "30 05 03 03 04 ab c0", "30 05 03 03 04 ab c0", 1),
        COLLECTION_ROW(RTAsn1SetOfBitStrings, RTASN1SETOFBITSTRINGS, "31 83 00 00 04 03 81 01 00", "31 03 03 01 00", 1),
        COLLECTION_ROW(RTAsn1SeqOfOctetStrings, RTASN1SEQOFOCTETSTRINGS, "30 81 06 04 00 04 82 00 00", "30 04 04 00 04 00", 2),
        COLLECTION_ROW(RTAsn1SetOfOctetStrings, RTASN1SETOFOCTETSTRINGS, "31 03 04 01 7f", "31 03 04 01 7f", 1),
        COLLECTION_ROW(RTAsn1SeqOfObjIds, RTASN1SEQOFOBJIDS, "30 81 0a 06 03 55 04 03 06 03 2a 03 04",
                       "30 0a 06 03 55 04 03 06 03 2a 03 04", 2),
        COLLECTION_ROW(RTAsn1SetOfObjIds, RTASN1SETOFOBJIDS, "31 03 06 01 2a", "31 03 06 01 2a", 1),
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> der;
        // A value no row expects, so a round trip that fails before storing the count is noticed.
        uint32_t cItems = UINT32_MAX;
        // The ninth character of the name is "t" in RTAsn1SetOf and "q" in RTAsn1SeqOf, which
        // gives the fSet argument.
        EXPECT_EQ(c.pfnRoundTrip(hexBytes(c.pszBer), &der, &cItems, c.pszName[8] == 't'), VINF_SUCCESS);
        EXPECT_EQ(cItems, c.cItems);
        EXPECT_EQ(der, hexBytes(c.pszDer));
    }

    /* An empty collection: present, no items, no array. */
    Decoded<RTASN1SEQOFINTEGERS> E(hexBytes("30 00"), RTAsn1SeqOfIntegers_DecodeAsn1);
    ASSERT_EQ(E.rc, VINF_SUCCESS);
    EXPECT_TRUE(RTASN1CORE_IS_PRESENT(&E.Obj.SeqCore));
    EXPECT_EQ(E.Obj.cItems, 0u);
    EXPECT_EQ(E.Obj.paItems, nullptr);
    RTAsn1SeqOfIntegers_Delete(&E.Obj);

    /* Item checks use the item check tag; enumeration the item name. */
    Decoded<RTASN1SEQOFBOOLEANS> B(hexBytes("30 03 01 01 00"), RTAsn1SeqOfBooleans_DecodeAsn1);
    ASSERT_EQ(B.rc, VINF_SUCCESS);
    NameLog Log;
    // The starting depth 3 makes the item appear at 4.
    RTAsn1SeqOfBooleans_Enum(&B.Obj, logNames, 3, &Log);
    EXPECT_EQ(Log.names, std::vector<std::string>{ "paItems[#]@4" });
    // The item becomes absent while cItems stays 1, so the check still visits it and reports the
    // item's own status, VERR_ASN1_NOT_PRESENT. A missing collection gives VERR_GENERAL_FAILURE
    // instead, as seen below.
    memset(&B.Obj.paItems[0], 0, sizeof(B.Obj.paItems[0]));
    TestErrInfo ErrInfo;
    EXPECT_EQ(RTAsn1SeqOfBooleans_CheckSanity(&B.Obj, 0, &ErrInfo, "L"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(ErrInfo.msg(), "RTASN1SEQOFBOOLEANS::paItems[#]: Missing (BOOLEAN).");
    RTASN1SETOFOBJIDS Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1SetOfObjIds_CheckSanity(&Absent, 0, &ErrInfo, "L"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(ErrInfo.msg(), "L: Missing (RTASN1SETOFOBJIDS).");
    RTAsn1SeqOfBooleans_Delete(&B.Obj);

    /* A failing item in the middle leaves the whole collection zero. */
    Decoded<RTASN1SEQOFOBJIDS> F(hexBytes("30 05 06 01 2a 06 00"), RTAsn1SeqOfObjIds_DecodeAsn1);
    EXPECT_EQ(F.rc, VERR_ASN1_INVALID_OBJID_ENCODING);
    EXPECT_EQ(F.ErrInfo.msg(), "InMem.Obj.paItems[#]: Zero length object ID content");
    /* A SET OF read as a SEQUENCE OF is refused. */
    Decoded<RTASN1SEQOFCORES> M(hexBytes("31 00"), RTAsn1SeqOfCores_DecodeAsn1);
    EXPECT_EQ(M.rc, VERR_ASN1_CURSOR_TAG_MISMATCH);
}

// Gives FALSE to a member left out of the input, the same rule as rtTstSeq_DefaultFlag but for
// another type.
DECLHIDDEN(int) rtTstExtension_DefaultCritical(PRTASN1BOOLEAN pMember, PCRTASN1ALLOCATORVTABLE pAllocator)
{
    return RTAsn1Boolean_InitDefault(pMember, false, pAllocator);
}
