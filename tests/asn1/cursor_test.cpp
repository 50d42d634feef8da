/*
 * The ASN.1 decoding cursor: the header reader under BER, CER and DER with
 * every status and message, tag matching, the sub-cursor openers, the depth
 * limit, peeking, and the error path put in front of messages.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

namespace
{
// BER is the absence of both flags, so the three names can be passed directly as the cursor's rule
// flags.
enum : uint8_t { BER = 0, CER = RTASN1CURSOR_FLAGS_CER, DER = RTASN1CURSOR_FLAGS_DER };

/** Input of a header followed by cbContent filler bytes. */
std::vector<uint8_t> withContent(const char *pszHdr, size_t cbContent)
{
    std::vector<uint8_t> v = hexBytes(pszHdr);
    v.insert(v.end(), cbContent, 0x5a);
    return v;
}
}

// Rows repeat the same bytes under different rules to show where these part. Length 255 written as
// 82 00 ff needs only one length byte, so DER refuses it, while BER accepts it with a 4-byte
// header.
TEST(Asn1Cursor, ReadHeaderTable)
{
    static const struct
    {
        const char *pszHdr;
        // Filler that makes the announced length fit the buffer. Rows testing a length out of
        // bounds supply too little: 24 81 90 announces 144 bytes and gets 10.
        size_t      cbContent;
        uint8_t     fRules;
        int         rcExpect;
        const char *pszMsg;     /* NULL: no message expected */
        // The tag without its class bits. The messages print the whole identifier byte instead: 30
        // appears there as uTag=0x30 but is stored as tag 0x10 and class 0x20. Rows that fail
        // leave this and the fields after it at zero, as they are compared only on success.
        uint32_t    uTag;
        uint8_t     fClass;
        uint32_t    cb;
        // Identifier byte plus length bytes: 04 81 80 has a header of 3 bytes, 30 00 one of 2.
        uint8_t     cbHdr;
    } s_aCases[] = {
        { "",            0, BER, VERR_ASN1_CURSOR_NO_MORE_DATA, "Hdr: No more data reading BER header" },
        { "04",          0, DER, VERR_ASN1_CURSOR_TOO_LITTLE_DATA_LEFT, "Hdr: Too little data left to form a valid BER header" },
        { "1f 01 00",    0, BER, VERR_ASN1_CURSOR_LONG_TAG, "Hdr: Implement parsing of tags > 30: 0x1f (length=0x1)" },
        { "bf 05",       0, DER, VERR_ASN1_CURSOR_LONG_TAG, "Hdr: Implement parsing of tags > 30: 0xbf (length=0x5)" },
        { "30 80 00 00", 0, DER, VERR_ASN1_CURSOR_ILLEGAL_IDEFINITE_LENGTH,
          "Hdr: Indefinite length form not allowed in DER mode (uTag=0x30)." },
        { "30 80 00 00", 0, BER, VERR_ASN1_CURSOR_IDEFINITE_LENGTH_NOT_SUP, "Hdr: Indefinite BER/CER length not supported (uTag=0x30)" },
        { "30 80 00 00", 0, CER, VERR_ASN1_CURSOR_IDEFINITE_LENGTH_NOT_SUP, "Hdr: Indefinite BER/CER length not supported (uTag=0x30)" },
        { "04 81 05",    5, DER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING, "Hdr: Invalid DER/CER length encoding: cbEnc=1 cb=0x5 uTag=0x4" },
        { "04 81 05",    5, CER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING, "Hdr: Invalid DER/CER length encoding: cbEnc=1 cb=0x5 uTag=0x4" },
        { "04 81 05",    5, BER, VINF_SUCCESS, NULL, 4, 0, 5, 3 },
        { "04 82 00 ff", 255, DER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
          "Hdr: Invalid DER/CER length encoding: cb=0xff uTag=0x4 cbEnc=2 cbNeeded=1" },
        { "04 82 00 ff", 255, BER, VINF_SUCCESS, NULL, 4, 0, 255, 4 },
        { "04 84 00 00 01 00", 256, DER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
          "Hdr: Invalid DER/CER length encoding: cb=0x100 uTag=0x4 cbEnc=4 cbNeeded=2" },
        { "04 84 00 00 01 00", 256, BER, VINF_SUCCESS, NULL, 4, 0, 256, 6 },
        { "04 81 80",  128, DER, VINF_SUCCESS, NULL, 4, 0, 128, 3 },
        { "04 82 01 00", 256, CER, VINF_SUCCESS, NULL, 4, 0, 256, 4 },
        { "02 85 01 02 03 04 05", 0, BER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
          "Hdr: Too long/short extended BER length field: 0x5 (uTag=0x2)" },
        { "02 85 01 02", 0, BER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
          "Hdr: Extended BER length field longer than available data: 0x5 vs 0x2 (uTag=0x2)" },
        { "02 82 01",    0, DER, VERR_ASN1_CURSOR_BAD_LENGTH_ENCODING,
          "Hdr: Extended BER length field longer than available data: 0x2 vs 0x1 (uTag=0x2)" },
        { "04 05 01 02", 0, BER, VERR_ASN1_CURSOR_BAD_LENGTH, "Hdr: BER value length out of bounds: 0x5 (max=0x2 uTag=0x4)" },
        { "24 81 90",   10, BER, VERR_ASN1_CURSOR_BAD_LENGTH, "Hdr: BER value length out of bounds: 0x90 (max=0xa uTag=0x24)" },
        { "30 00",       0, DER, VINF_SUCCESS, NULL, 0x10, 0x20, 0, 2 },
        { "a3 01",       1, DER, VINF_SUCCESS, NULL, 3, 0xa0, 1, 2 },
        { "5e 00",       0, BER, VINF_SUCCESS, NULL, 0x1e, 0x40, 0, 2 },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(std::string(c.pszHdr) + " rules " + std::to_string(c.fRules));
        GuardedBuf Buf(withContent(c.pszHdr, c.cbContent));
        TestErrInfo ErrInfo;
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), &ErrInfo,
                                                        &g_RTAsn1DefaultAllocator, c.fRules, NULL);
        RTASN1CORE Core;
        // The pattern exposes fields the reader leaves unset. Even a failed read must clear
        // fFlags, so that the core does not pass for a present one.
        memset(&Core, 0xcc, sizeof(Core));
        int rc = RTAsn1CursorReadHdr(pCursor, &Core, "Hdr");
        EXPECT_EQ(rc, c.rcExpect);
        if (c.pszMsg)
        {
            EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
        }
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(ErrInfo.msg(), "");
            EXPECT_EQ(Core.uTag, c.uTag);
            EXPECT_EQ(Core.uRealTag, c.uTag);
            EXPECT_EQ(Core.fClass, c.fClass);
            EXPECT_EQ(Core.fRealClass, c.fClass);
            EXPECT_EQ(Core.cb, c.cb);
            EXPECT_EQ(Core.cbHdr, c.cbHdr);
            // RTASN1CORE_F_DECODED is not among the flags: reading a header does not mark the
            // value as decoded, whereas the sub-cursor openers do.
            EXPECT_EQ(Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT);
            EXPECT_EQ(Core.uData.pu8, Buf.data() + c.cbHdr);
            // The header reader knows no type, so the function table is left NULL for the caller
            // to fill in.
            EXPECT_EQ(Core.pOps, nullptr);
            EXPECT_EQ(pCursor->pbCur, Buf.data() + c.cbHdr);   /* content not consumed */
        }
        else
            EXPECT_EQ(Core.fFlags, 0u);
    }
}

// The string flag decides what happens to a constructed encoding, 0x24 instead of 0x04. Without it
// the class simply mismatches. With it BER accepts, DER refuses, and CER accepts from 1001 bytes
// on but not at 1000. With CER and DER both set the CER message appears, so CER is tested first.
TEST(Asn1Cursor, MatchTagClass)
{
    static const struct
    {
        uint8_t     bId;
        uint32_t    cb;
        uint8_t     fRules;
        bool        fString;
        // RTASN1CURSOR_GET_F_IMPLICIT turns off the comparison with the expected tag, which is why
        // 0x81 passes where tag 4 is asked for.
        uint32_t    fDecode;
        int         rcExpect;
        const char *pszMsg;
    } s_aCases[] = {
        { 0x04, 5, DER, true,  0, VINF_SUCCESS, "" },
        { 0x24, 5, BER, true,  0, VINF_SUCCESS, "" },
        { 0x24, 5, DER, true,  0, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Tag: DER encoding does not allow constructed OCTET STRING (cb=0x5 uTag=0x4 fClass=0x20)" },
        { 0x24, 5, CER, true,  0, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Tag: Constructed OCTET STRING only allowed for >1000 byte in CER encoding: cb=0x5 uTag=0x4 fClass=0x20" },
        { 0x24, 1001, CER, true, 0, VINF_SUCCESS, "" },
        { 0x24, 1000, CER | DER, true, 0, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Tag: Constructed OCTET STRING only allowed for >1000 byte in CER encoding: cb=0x3e8 uTag=0x4 fClass=0x20" },
        { 0x24, 5, BER, false, 0, VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH,
          "Tag: Unexpected OCTET STRING type/flags: 0x4/0x20 (expected 0x4/0x0)" },
        { 0x02, 5, BER, true,  0, VERR_ASN1_CURSOR_TAG_MISMATCH,
          "Tag: Unexpected OCTET STRING type/flags: 0x2/0x0 (expected 0x4/0x0)" },
        { 0x81, 5, DER, true,  RTASN1CURSOR_GET_F_IMPLICIT, VINF_SUCCESS, "" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.bId);
        TestErrInfo ErrInfo;
        RTASN1CURSORPRIMARY Primary;
        // One byte is enough although cb goes up to 1001: the match works on the core alone and
        // takes just the rules and the error record from the cursor.
        uint8_t ab[1] = { 0 };
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, ab, 1, &ErrInfo, &g_RTAsn1DefaultAllocator, c.fRules, NULL);
        RTASN1CORE Core;
        // The identifier byte is split into tag number and class bits: 0x24 gives 4 and 0x20, 0x81
        // gives 1 and 0x80.
        RTAsn1Core_InitEx(&Core, c.bId & 0x1f, c.bId & 0xe0, NULL, RTASN1CORE_F_PRESENT);
        Core.cb = c.cb;
        EXPECT_EQ(RTAsn1CursorMatchTagClassFlagsEx(pCursor, &Core, 4, 0, c.fString, c.fDecode, "Tag", "OCTET STRING"), c.rcExpect);
        EXPECT_EQ(ErrInfo.msg(), c.pszMsg);
        // Implicit tagging keeps the encoded pair 1/0x80 in uTag and fClass and stores the
        // expected pair 4/0 as the real one, so later code can still tell which type the value
        // has.
        if (c.fDecode & RTASN1CURSOR_GET_F_IMPLICIT)
        {
            EXPECT_TRUE(Core.fFlags & RTASN1CORE_F_IMPLICIT);
            EXPECT_EQ(Core.uTag, 1u);
            EXPECT_EQ(Core.fClass, 0x80);
            EXPECT_EQ(Core.uRealTag, 4);
            EXPECT_EQ(Core.fRealClass, 0);
        }
    }
}

TEST(Asn1Cursor, SubCursorOpeners)
{
    /* SEQUENCE { SET { [2] { 05 00 } } } followed by one extra byte. */
    GuardedBuf Buf(hexBytes("30 06 31 04 a2 02 05 00 aa bb cc"));
    TestErrInfo ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), &ErrInfo,
                                                    &g_RTAsn1DefaultAllocator, DER, "InMem");
    RTASN1CORE SeqCore, SetCore, CtxCore;
    RTASN1CURSOR SeqCursor, SetCursor, CtxCursor;
    ASSERT_EQ(RTAsn1CursorGetSequenceCursor(pCursor, 0, &SeqCore, &SeqCursor, "Seq"), VINF_SUCCESS);
    // Opening a cursor on the content also marks the core as decoded, in addition to the flags set
    // by the header reader.
    EXPECT_EQ(SeqCore.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_INPUT_CONTENT | RTASN1CORE_F_DECODED);
    EXPECT_EQ(pCursor->cbLeft, 3u);      /* the content moved to the child at once */
    EXPECT_EQ(SeqCursor.cbLeft, 6u);
    EXPECT_EQ(SeqCursor.cDepth, 1);
    // The child points at its parent and at the primary cursor, so both must stay alive and in
    // place while it is used. Error paths are built by following these links.
    EXPECT_EQ(SeqCursor.pUp, pCursor);
    EXPECT_EQ(SeqCursor.pPrimary, &Primary);
    EXPECT_EQ(SeqCursor.fFlags, DER);
    ASSERT_EQ(RTAsn1CursorGetSetCursor(&SeqCursor, 0, &SetCore, &SetCursor, "Set"), VINF_SUCCESS);
    // The data holds [2] but [3] is asked for. The cursor chain supplies the names InMem, Seq and
    // Set for the message.
    EXPECT_EQ(RTAsn1CursorGetContextTagNCursor(&SetCursor, 0, 3, &g_RTAsn1Core_Vtable, &CtxCore, &CtxCursor, "T3"),
              VERR_ASN1_CURSOR_TAG_MISMATCH);
    EXPECT_EQ(CtxCore.pOps, &g_RTAsn1Core_Vtable);      /* set whatever the outcome */
    EXPECT_EQ(ErrInfo.msg(), "InMem.Seq.Set.T3: Unexpected ctx tag type/flags: 0x2/0xa0 (expected 0x3/0xa0)");

    /* The same again, this time expecting [2]. */
    pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), &ErrInfo, &g_RTAsn1DefaultAllocator, DER, "InMem");
    // Opening had already moved the content out of the parent cursors, so the walk starts again
    // from a freshly initialised primary cursor.
    ASSERT_EQ(RTAsn1CursorGetSequenceCursor(pCursor, 0, &SeqCore, &SeqCursor, "Seq"), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1CursorGetSetCursor(&SeqCursor, 0, &SetCore, &SetCursor, "Set"), VINF_SUCCESS);
    ASSERT_EQ(RTAsn1CursorGetContextTagNCursor(&SetCursor, 0, 2, &g_RTAsn1Core_Vtable, &CtxCore, &CtxCursor, "T2"), VINF_SUCCESS);
    EXPECT_EQ(CtxCursor.cDepth, 3);
    // Tag and class must both match: the next byte 05 is tag 5 with class 0, so the same tag with
    // the constructed bit is not found.
    EXPECT_TRUE(RTAsn1CursorIsNextEx(&CtxCursor, 5, 0));
    EXPECT_FALSE(RTAsn1CursorIsNextEx(&CtxCursor, 5, 0x20));
    RTASN1CORE Null;
    ASSERT_EQ(RTAsn1CursorGetCore(&CtxCursor, 0, &Null, "Null"), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1CursorCheckEnd(&CtxCursor), VINF_SUCCESS);
    EXPECT_FALSE(RTAsn1CursorIsNextEx(&CtxCursor, 5, 0));   /* exhausted: false, no message */
    // This is still the text of the earlier failure: successful calls do not clear the message, so
    // it means something only right after a failing status.
    EXPECT_EQ(ErrInfo.msg(), "InMem.Seq.Set.T3: Unexpected ctx tag type/flags: 0x2/0xa0 (expected 0x3/0xa0)");
    // The inner cursor was at its end while the outermost still has aa bb cc. The check covers a
    // cursor's own range only, so each level needs its own.
    EXPECT_EQ(RTAsn1CursorCheckEnd(pCursor), VERR_ASN1_CURSOR_NOT_AT_END);
    EXPECT_EQ(ErrInfo.msg(), "InMem: 3 (0x3) bytes left over");

    /* Wrong class only, and implicit tagging on an opener. */
    GuardedBuf Buf2(hexBytes("10 00 a1 00"));
    pCursor = RTAsn1CursorInitPrimary(&Primary, Buf2.data(), Buf2.size(), &ErrInfo, &g_RTAsn1DefaultAllocator, DER, NULL);
    // Byte 10 has the right tag number but lacks the constructed bit 0x20, which gives the class
    // mismatch status and not the tag mismatch one.
    EXPECT_EQ(RTAsn1CursorGetSequenceCursor(pCursor, 0, &SeqCore, &SeqCursor, "Seq"), VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH);
    EXPECT_EQ(ErrInfo.msg(), "Seq: Unexpected sequence type/flags: 0x10/0x0 (expected 0x10/0x20)");
    // The refused header 10 00 has been consumed, so this call reads a1 00. After a failure the
    // cursor cannot be used to try the same element as another type.
    ASSERT_EQ(RTAsn1CursorGetSetCursor(pCursor, RTASN1CURSOR_GET_F_IMPLICIT, &SetCore, &SetCursor, "Set"), VINF_SUCCESS);
    EXPECT_EQ(SetCore.uTag, 1u);
    EXPECT_EQ(SetCore.fClass, 0xa0);
    EXPECT_EQ(SetCore.uRealTag, 0x11);
    EXPECT_EQ(SetCore.fRealClass, 0x20);
    EXPECT_TRUE(SetCore.fFlags & RTASN1CORE_F_IMPLICIT);

    /* An empty SEQUENCE opens a cursor with nothing left. */
    GuardedBuf Buf3(hexBytes("30 00"));
    pCursor = RTAsn1CursorInitPrimary(&Primary, Buf3.data(), Buf3.size(), &ErrInfo, &g_RTAsn1DefaultAllocator, DER, NULL);
    ASSERT_EQ(RTAsn1CursorGetSequenceCursor(pCursor, 0, &SeqCore, &SeqCursor, "Seq"), VINF_SUCCESS);
    EXPECT_EQ(SeqCursor.cbLeft, 0u);
    EXPECT_EQ(SeqCore.cbHdr, 2);
}

// The checks run on copies of the cursor with a single field changed, so one bad field does not
// disturb the next case. A refused call must leave the parent's byte count as it was.
TEST(Asn1Cursor, InitSubChecks)
{
    uint8_t ab[4] = { 1, 2, 3, 4 };
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, ab, 4, NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1CURSOR Child;
    // Five bytes are asked of a parent that has four.
    EXPECT_EQ(RTAsn1CursorInitSub(pCursor, 5, &Child, "c"), VERR_ASN1_INTERNAL_ERROR_3);
    EXPECT_EQ(pCursor->cbLeft, 4u);
    ASSERT_EQ(RTAsn1CursorInitSub(pCursor, 3, &Child, "c"), VINF_SUCCESS);
    EXPECT_EQ(pCursor->cbLeft, 1u);
    // The child starts where the parent stood, while the parent moves past the 3 bytes handed over
    // and keeps 1.
    EXPECT_EQ(Child.pbCur, ab);

    RTASN1CURSOR NoPrimary = *pCursor;
    NoPrimary.pPrimary = NULL;
    EXPECT_EQ(RTAsn1CursorInitSub(&NoPrimary, 0, &Child, "c"), VERR_ASN1_INTERNAL_ERROR_1);
    RTASN1CURSOR NoBytes = *pCursor;
    NoBytes.pbCur = NULL;
    EXPECT_EQ(RTAsn1CursorInitSub(&NoBytes, 0, &Child, "c"), VERR_ASN1_INTERNAL_ERROR_2);
    RTASN1CURSOR Deep = *pCursor;
    // A child of this cursor would have depth 64. With a parent at 62 the child gets 63, the
    // deepest level allowed.
    Deep.cDepth = 63;
    EXPECT_EQ(RTAsn1CursorInitSub(&Deep, 0, &Child, "c"), VERR_ASN1_TOO_DEEPLY_NESTED);
    EXPECT_EQ(Deep.cbLeft, 1u);
    Deep.cDepth = 62;
    EXPECT_EQ(RTAsn1CursorInitSub(&Deep, 0, &Child, "c"), VINF_SUCCESS);
    EXPECT_EQ(Child.cDepth, 63);

    /* From a core: the parent does not move. */
    RTASN1CORE Core;
    RTAsn1Core_InitEx(&Core, 4, 0, NULL, RTASN1CORE_F_PRESENT);
    Core.uData.pv = ab;
    Core.cb = 4;
    // The child takes its range from the core, so it has 4 bytes even though the parent has only 1
    // left. This lets content be parsed again after the parent has moved past it.
    ASSERT_EQ(RTAsn1CursorInitSubFromCore(pCursor, &Core, &Child, "c"), VINF_SUCCESS);
    EXPECT_EQ(Child.cbLeft, 4u);
    EXPECT_EQ(pCursor->cbLeft, 1u);

    /* From a core the checks are the parent's: a parent without input is refused whatever the core holds,
       while a core without content (an empty in-memory string) gives an empty child. */
    RTASN1CURSOR NoInput = *pCursor;
    NoInput.pbCur = NULL;
    EXPECT_EQ(RTAsn1CursorInitSubFromCore(&NoInput, &Core, &Child, "c"), VERR_ASN1_INTERNAL_ERROR_2);
    RTASN1CORE Empty;
    RTAsn1Core_InitEx(&Empty, 4, 0, NULL, RTASN1CORE_F_PRESENT);
    // The core has a NULL pointer and length 0. That is accepted here, while a NULL position in
    // the parent is an error.
    ASSERT_EQ(RTAsn1CursorInitSubFromCore(pCursor, &Empty, &Child, "c"), VINF_SUCCESS);
    EXPECT_EQ(Child.cbLeft, 0u);
    EXPECT_EQ(Child.cDepth, 1);

    RTASN1ALLOCATION Alloc;
    // The pattern shows that all three fields are written: the allocator comes from the primary
    // cursor and both counters start at 0.
    memset(&Alloc, 0xff, sizeof(Alloc));
    RTAsn1CursorInitAllocation(&Child, &Alloc);
    EXPECT_EQ(Alloc.pAllocator, &g_RTAsn1DefaultAllocator);
    EXPECT_EQ(Alloc.cbAllocated, 0u);
    EXPECT_EQ(Alloc.cReallocs, 0);
}

namespace
{
/** n nested SEQUENCEs, the innermost empty. */
std::vector<uint8_t> nestedSequences(unsigned cLevels)
{
    // Built from the inside out: each round wraps the bytes so far in one more header, whose
    // length is therefore known before it is put in front.
    std::vector<uint8_t> v;
    for (unsigned i = 0; i < cLevels; i++)
    {
        uint32_t cb = (uint32_t)v.size();
        std::vector<uint8_t> hdr = { 0x30 };
        // Up to 64 levels the short form is enough: the outermost of 64 announces 63 * 2 = 126
        // bytes. The outermost of 200 levels announces 668 and is written as 30 82 02 9c.
        if (cb < 0x80)
            hdr.push_back((uint8_t)cb);
        else
        {
            hdr.push_back(0x82);
            hdr.push_back((uint8_t)(cb >> 8));
            hdr.push_back((uint8_t)cb);
        }
        v.insert(v.begin(), hdr.begin(), hdr.end());
    }
    return v;
}

// Opens one SEQUENCE inside the other until a cursor is empty or an opener fails. pcLevels counts
// the levels opened, so it is meaningful on failure too.
int walkNested(const std::vector<uint8_t> &bytes, unsigned *pcLevels)
{
    GuardedBuf Buf(bytes);
    RTASN1CURSORPRIMARY Primary;
    // Each level needs its own slot, because a child keeps a pointer to its parent. Reusing one
    // cursor would make it its own parent. The 260 slots cover the deepest input used here, 200
    // levels.
    RTASN1CURSOR aCursors[260];
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator,
                                                    DER, NULL);
    *pcLevels = 0;
    for (unsigned i = 0; pCursor->cbLeft > 0; i++)
    {
        RTASN1CORE Core;
        int rc = RTAsn1CursorGetSequenceCursor(pCursor, 0, &Core, &aCursors[i], "Seq");
        if (RT_FAILURE(rc))
            return rc;
        pCursor = &aCursors[i];
        // Counted only after success, so a failing level is left out.
        ++*pcLevels;
    }
    return VINF_SUCCESS;
}
}

TEST(Asn1Cursor, DepthLimit)
{
    unsigned cLevels = 0;
    EXPECT_EQ(walkNested(nestedSequences(63), &cLevels), VINF_SUCCESS);
    EXPECT_EQ(cLevels, 63u);
    EXPECT_EQ(walkNested(nestedSequences(64), &cLevels), VERR_ASN1_TOO_DEEPLY_NESTED);
    // The primary cursor has depth 0, so the 63 levels opened fill depths 1 to 63 and the 64th is
    // refused. The two inputs differ by one level, which pins the limit exactly.
    EXPECT_EQ(cLevels, 63u);
    EXPECT_EQ(walkNested(nestedSequences(200), &cLevels), VERR_ASN1_TOO_DEEPLY_NESTED);
}

TEST(Asn1Cursor, PeekLeavesNoTrace)
{
    GuardedBuf Buf(hexBytes("1f 00"));
    TestErrInfo ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), &ErrInfo, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1CORE Core;
    // Peeking reports the failure by status alone. A long tag makes the header reader fail, and a
    // plain read would have left a message.
    EXPECT_EQ(RTAsn1CursorPeek(pCursor, &Core), VERR_ASN1_CURSOR_LONG_TAG);
    EXPECT_EQ(ErrInfo.msg(), "");
    // The error record must be attached again after the peek, or later failures on this cursor
    // chain would lose their text.
    EXPECT_EQ(Primary.pErrInfo, ErrInfo.get());
    EXPECT_EQ(pCursor->cbLeft, 2u);
    EXPECT_EQ(pCursor->pbCur, Buf.data());
}

TEST(Asn1Cursor, ErrorPathPrefix)
{
    static const struct
    {
        // The size includes the terminating zero: "Tag: " with 16 digits takes 21 characters plus
        // the zero, and "Cert." and "InMem." bring it to 33. Names are added from the innermost
        // outwards while they fit, so a tight buffer loses the outer ones first.
        size_t      cbBuf;
        const char *pszFmt;     /* "%s" gets "Tag" */
        // For the text of 30 characters without "%s:", 33 bytes give no path and 34 give only ":
        // ". At 37 "Cert" fits as well, since 30 + 2 + 4 + 1 = 37.
        const char *pszExpect;
    } s_aCases[] = {
        /* 32 bytes or less: no path at all. */
        { 32, "%s: 0123456789012345",           "Tag: 0123456789012345" },
        /* 33: both names fit exactly (22 + 5 + 6 = 33). */
        { 33, "%s: 0123456789012345",           "InMem.Cert.Tag: 0123456789012345" },
        /* 40: a longer text leaves room for the inner name only. */
        { 40, "%s: 0123456789012345678901234567", "Cert.Tag: 0123456789012345678901234567" },
        /* No "%s:" at the start: ": " is put in front and the next name joins without a dot. */
        { 33, "x%s",                            "InMem.Cert: xTag" },
        { 17, "x%s",                            "xTag" },
        { 33, "x%s01234567890123456789012345",  "xTag01234567890123456789012345" },
        { 34, "x%s01234567890123456789012345",  ": xTag01234567890123456789012345" },
        { 37, "x%s01234567890123456789012345",  "Cert: xTag01234567890123456789012345" },
        { 40, "x%s",                            "InMem.Cert: xTag" },
        { 32, "x%s",                            "xTag" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.cbBuf);
        TestErrInfo ErrInfo(c.cbBuf);
        RTASN1CURSORPRIMARY Primary;
        uint8_t ab[4] = { 0 };
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, ab, 4, &ErrInfo, &g_RTAsn1DefaultAllocator, 0, "InMem");
        RTASN1CURSOR Unnamed, Child;
        // A cursor without a name sits in the middle of the chain. It adds nothing to the path,
        // not even a dot, so the result reads InMem.Cert.
        ASSERT_EQ(RTAsn1CursorInitSub(pCursor, 4, &Unnamed, NULL), VINF_SUCCESS);
        ASSERT_EQ(RTAsn1CursorInitSub(&Unnamed, 4, &Child, "Cert"), VINF_SUCCESS);
        // The status comes back unchanged, so callers can return the result of this call directly.
        // It is also stored in the error record.
        EXPECT_EQ(RTAsn1CursorSetInfo(&Child, -42, c.pszFmt, "Tag"), -42);
        EXPECT_EQ(ErrInfo.msg(), c.pszExpect);
        EXPECT_EQ(ErrInfo.Core.rc, -42);
    }

    /* The documented example path. */
    TestErrInfo ErrInfo;
    RTASN1CURSORPRIMARY Primary;
    uint8_t ab[4] = { 0 };
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, ab, 4, &ErrInfo, &g_RTAsn1DefaultAllocator, 0, "InMem");
    RTASN1CURSOR C1, C2, C3;
    // Each cursor is opened from the one before it, so the path is the chain of names from the
    // outermost to C3, followed by the formatted text.
    RTAsn1CursorInitSub(pCursor, 4, &C1, "Cert");
    RTAsn1CursorInitSub(&C1, 4, &C2, "TbsCertificate");
    RTAsn1CursorInitSub(&C2, 4, &C3, "T0");
    RTAsn1CursorSetInfo(&C3, -1, "%s: bad %u", "Version", 7);
    EXPECT_EQ(ErrInfo.msg(), "InMem.Cert.TbsCertificate.T0.Version: bad 7");

    /* Without error info only the status comes back. */
    pCursor = RTAsn1CursorInitPrimary(&Primary, ab, 4, NULL, &g_RTAsn1DefaultAllocator, 0, "InMem");
    // Callers need not test for an error record themselves: without one the status still passes
    // through.
    EXPECT_EQ(RTAsn1CursorSetInfo(pCursor, -3, "%s", "x"), -3);
}
