/*
 * The dynamic ASN.1 type (decoding by tag with every message, clone,
 * compare, check, enumeration) and the dump: one line of each kind, byte for
 * byte, through a printer that collects the output.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/string.h>

#include <string>
#include <utility>

namespace
{
/** Decodes a dynamic value from hex on a guarded buffer (kept alive by the caller). */
struct DecodedDyn
{
    RTASN1DYNTYPE           Dyn;
    // The destructor body runs before the members are destroyed, so this buffer is still there
    // while the value decoded from it is being deleted.
    GuardedBuf              Buf;
    TestErrInfo             Err;
    int                     rc;
    // Copied out of the cursor because the cursor is a local of the constructor and is gone once
    // that returns.
    uint32_t                cbLeft;
    // Runs a complete decode and stores the outcome in the members, so a test checks rc itself and
    // may build a value that is meant to fail. fRules goes to the cursor unchanged.
    DecodedDyn(const char *pszHex, uint8_t fRules = 0) : Buf(hexBytes(pszHex))
    {
        // Starts with an empty message, so the successful rows of the decode table can compare
        // against "" in the same way that failing rows compare against their text.
        Err.buf[0] = '\0';
        RTASN1CURSORPRIMARY Primary;
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), Err.get(), &g_RTAsn1DefaultAllocator,
                                                        fRules, NULL);
        // The non-zero fill makes the all-zero check below meaningful: after a failed decode the
        // structure can be zero throughout only if the decoder cleared it.
        memset(&Dyn, 0x5a, sizeof(Dyn));
        rc = RTAsn1DynType_DecodeAsn1(pCursor, 0, &Dyn, "Dyn");
        cbLeft = pCursor->cbLeft;
        if (RT_FAILURE(rc))
        {
            EXPECT_TRUE(isAllZero(Dyn)) << pszHex;
        }
    }
    // This also runs after a failed decode, when the value is all zero, so Delete has to accept
    // that state.
    ~DecodedDyn() { RTAsn1DynType_Delete(&Dyn); }
};

/** A test record whose enumeration reports a list of named members. */
struct DumpSeq
{
    // Must stay the first member: dumpSeqEnum gets a pointer to this core and casts it back to the
    // whole record.
    RTASN1CORE                                        Core;
    // Neither the cores nor the names are owned, so the values they point to must outlive the
    // dump. Their order is the order of the output lines.
    std::vector<std::pair<PRTASN1CORE, const char *>> Members;
};

// Hands the listed members to the callback in order, one level below the record's own depth. An
// empty list returns VINF_SUCCESS without a call.
DECLCALLBACK(int) dumpSeqEnum(PRTASN1CORE pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser)
{
    DumpSeq *pSeq = (DumpSeq *)pThis;
    for (auto &m : pSeq->Members)
    {
        int rc = pfnCallback(m.first, m.second, uDepth + 1, pvUser);
        // Any other status ends the walk and goes back to the caller unchanged, informational ones
        // included, not just failures.
        if (rc != VINF_SUCCESS)
            return rc;
    }
    return VINF_SUCCESS;
}

// The initialisers are positional, so dumpSeqEnum must stay in the enumeration slot. It is the
// sole operation supplied, and enough for the dump to reach the members.
const RTASN1COREVTABLE g_DumpSeqVtable =
{
    "DumpSeq", sizeof(RTASN1CORE), ASN1_TAG_SEQUENCE, 0x20, { 0, 0 }, NULL, dumpSeqEnum, NULL, NULL, NULL, NULL, NULL,
};

// Formats one piece of output and appends it to the std::string behind pvUser. Appending means
// that a line may arrive in several calls and still compare as one text.
DECLCALLBACK(void) collectPrintfV(void *pvUser, const char *pszFormat, va_list va)
{
    // One call's output, with its terminator, has to fit here to reach the string whole.
    char szBuf[4096];
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    *(std::string *)pvUser += szBuf;
}

// Completes the record's core and returns the dumped text. Callers zero the core and fill Members
// first, and can change Members and call again. uLevel shifts the output by two spaces a level:
// members start at column 2 for level 0 and column 4 for level 1.
std::string dump(DumpSeq &Seq, uint32_t uLevel = 0)
{
    Seq.Core.pOps   = &g_DumpSeqVtable;
    Seq.Core.fFlags = RTASN1CORE_F_PRESENT;
    std::string out;
    // An EXPECT is needed here, since the ASSERT macros return without a value and do not compile
    // in a function that returns a string.
    EXPECT_EQ(RTAsn1Dump(&Seq.Core, 0, uLevel, collectPrintfV, &out), VINF_SUCCESS);
    return out;
}
}

// Runs a table of encodings through the decoder. Bit 0x20 of the first byte marks a constructed
// encoding, so 0x2e is constructed tag 14 and 0x33 is a constructed PRINTABLE STRING (0x13). Rows
// fail when that bit contradicts the type, when the tag has no decoder, or when the content is bad
// or cut short.
TEST(Asn1DynType, DecodeByTag)
{
    static const struct
    {
        const char *pszHex;
        int         rc;
        RTASN1TYPE  enmType;
        // The full expected text, or NULL to skip the check. The tag refusals have nothing before
        // the colon, while the time and constructed string errors begin with the name passed to
        // the decoder.
        const char *pszMsg;
    } s_aCases[] =
    {
        { "01 01 ff", VINF_SUCCESS, RTASN1TYPE_BOOLEAN, "" },
        { "02 01 05", VINF_SUCCESS, RTASN1TYPE_INTEGER, "" },
        { "03 02 07 80", VINF_SUCCESS, RTASN1TYPE_BIT_STRING, "" },
        { "04 01 00", VINF_SUCCESS, RTASN1TYPE_OCTET_STRING, "" },
        { "05 00", VINF_SUCCESS, RTASN1TYPE_NULL, "" },
        { "06 03 55 04 03", VINF_SUCCESS, RTASN1TYPE_OBJID, "" },
        { "0c 01 41", VINF_SUCCESS, RTASN1TYPE_STRING, "" },
        { "1e 02 00 41", VINF_SUCCESS, RTASN1TYPE_STRING, "" },
        { "17 0b 30 30 30 31 30 31 30 30 30 30 5a", VINF_SUCCESS, RTASN1TYPE_TIME, "" },
        { "18 01 30", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, RTASN1TYPE_NOT_PRESENT, "Dyn: Bad GeneralizedTime length: 0x1" },
        { "30 00", VINF_SUCCESS, RTASN1TYPE_CORE, "" },
        { "31 03 02 01 05", VINF_SUCCESS, RTASN1TYPE_CORE, "" },
        { "a1 03 02 01 05", VINF_SUCCESS, RTASN1TYPE_CORE, "" },
        { "43 00", VINF_SUCCESS, RTASN1TYPE_CORE, "" },
        { "10 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 SEQUENCE shall be constructed." },
        { "11 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 SET shall be constructed." },
        { "09 01 00", VERR_ASN1_DYNTYPE_TAG_NOT_IMPL, RTASN1TYPE_NOT_PRESENT, ": Primitive tag 9 (0x9) not implemented." },
        { "1d 00", VERR_ASN1_DYNTYPE_TAG_NOT_IMPL, RTASN1TYPE_NOT_PRESENT, ": Primitive tag 29 (0x1d) not implemented." },
        { "21 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 BOOLEAN shall be primitive." },
        { "22 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 INTEGER shall be primitive." },
        { "25 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 NULL shall be primitive." },
        { "26 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 OBJECT ID shall be primitive." },
        { "29 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 REAL shall be primitive." },
        { "2a 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 ENUMERATED shall be primitive." },
        { "2d 00", VERR_ASN1_DYNTYPE_BAD_TAG, RTASN1TYPE_NOT_PRESENT, ": ASN.1 RELATIVE OID shall be primitive." },
        { "2e 00", VERR_ASN1_DYNTYPE_TAG_NOT_IMPL, RTASN1TYPE_NOT_PRESENT, ": Constructed tag 14 (0xe) not implemented." },
        { "33 03 13 01 41", VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, RTASN1TYPE_NOT_PRESENT,
          "Dyn: Support for constructed strings is not implemented" },
        { "02", VERR_ASN1_CURSOR_TOO_LITTLE_DATA_LEFT, RTASN1TYPE_NOT_PRESENT, NULL },
    };
    for (auto const &c : s_aCases)
    {
        DecodedDyn D(c.pszHex);
        EXPECT_EQ(D.rc, c.rc) << c.pszHex;
        EXPECT_EQ(D.Dyn.enmType, c.enmType) << c.pszHex;
        if (c.pszMsg)
        {
            EXPECT_EQ(D.Err.msg(), c.pszMsg) << c.pszHex;
        }
        // The whole encoding must be consumed, even where the result is a bare core: for "31 03 02
        // 01 05" the cursor has to move past the three content bytes as well as the two header
        // bytes.
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ(D.cbLeft, 0u) << c.pszHex;
            TestErrInfo Err;
            EXPECT_EQ(RTAsn1DynType_CheckSanity(&D.Dyn, 0, &Err, "Dyn"), VINF_SUCCESS) << c.pszHex;
        }
    }

    // The byte 0xa1 splits into class and constructed bits 0xa0 and tag number 1. The size of 3
    // counts the content alone, without the two header bytes.
    DecodedDyn Ctx("a1 03 02 01 05");
    EXPECT_EQ(Ctx.Dyn.u.Core.uTag, 1u);
    EXPECT_EQ(Ctx.Dyn.u.Core.fClass, 0xa0);
    EXPECT_EQ(Ctx.Dyn.u.Core.cb, 3u);
    EXPECT_TRUE(Ctx.Dyn.u.Core.pOps == NULL);
    DecodedDyn Int("02 01 05");
    EXPECT_EQ(Int.Dyn.u.Integer.uValue.u, 5u);
}

TEST(Asn1DynType, Operations)
{
    DecodedDyn Int("02 01 05");
    DecodedDyn Int6("02 01 06");
    DecodedDyn Str("13 02 41 42");
    RTASN1DYNTYPE Absent;
    ASSERT_EQ(RTAsn1DynType_Init(&Absent, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Absent.enmType, RTASN1TYPE_NOT_PRESENT);

    // An absent value sorts before a present one, and two absent values are equal. Among present
    // values the type decides first, and the content counts only when the types match.
    EXPECT_EQ(RTAsn1DynType_Compare(&Int.Dyn, &Absent), 1);
    EXPECT_EQ(RTAsn1DynType_Compare(&Absent, &Int.Dyn), -1);
    EXPECT_EQ(RTAsn1DynType_Compare(&Absent, &Absent), 0);
    EXPECT_EQ(RTAsn1DynType_Compare(&Int.Dyn, &Str.Dyn), -1);   /* INTEGER (3) before STRING (5) */
    EXPECT_EQ(RTAsn1DynType_Compare(&Int.Dyn, &Int6.Dyn), -1);
    EXPECT_EQ(RTAsn1DynType_Compare(&Int.Dyn, &Int.Dyn), 0);

    TestErrInfo Err;
    EXPECT_EQ(RTAsn1DynType_CheckSanity(&Absent, 0, &Err, "Dyn"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "Dyn: Missing (DYNTYPE).");

    // Reused as the target of several clones. Whenever it holds a value it is deleted before the
    // next clone, because cloning writes over the target.
    RTASN1DYNTYPE Clone;
    ASSERT_EQ(RTAsn1DynType_Clone(&Clone, &Str.Dyn, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Clone.enmType, RTASN1TYPE_STRING);
    EXPECT_EQ(RTAsn1DynType_Compare(&Clone, &Str.Dyn), 0);
    RTAsn1DynType_Delete(&Clone);
    EXPECT_TRUE(isAllZero(Clone));
    ASSERT_EQ(RTAsn1DynType_Clone(&Clone, &Absent, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Clone.enmType, RTASN1TYPE_NOT_PRESENT);

    // A plain structure copy that shares whatever Int.Dyn points to. It is therefore not deleted;
    // the destructor of Int does that once.
    RTASN1DYNTYPE Bad = Int.Dyn;
    // A type number outside the known ones. Clone and CheckSanity must report an internal error,
    // and a failed clone must leave its target zeroed.
    Bad.enmType = (RTASN1TYPE)42;
    EXPECT_EQ(RTAsn1DynType_Clone(&Clone, &Bad, &g_RTAsn1DefaultAllocator), VERR_ASN1_INTERNAL_ERROR_2);
    EXPECT_TRUE(isAllZero(Clone));
    EXPECT_EQ(RTAsn1DynType_CheckSanity(&Bad, 0, &Err, "Dyn"), VERR_ASN1_INTERNAL_ERROR_2);
    // With an unknown type even a value compared with itself gives -1, unlike the 0 that Int gives
    // above.
    EXPECT_EQ(RTAsn1DynType_Compare(&Bad, &Bad), -1);

    /* A bare core without a table (context tag) owns its content once cloned; Delete frees it. */
    DecodedDyn Ctx("a1 03 02 01 05");
    // A separate allocator keeps the other decodes and clones out of the counts, so the one
    // allocation and one free belong to the copy of the three content bytes.
    CountingAllocator Alloc;
    ASSERT_EQ(RTAsn1DynType_Clone(&Clone, &Ctx.Dyn, Alloc.vt()), VINF_SUCCESS);
    EXPECT_TRUE(Clone.u.Core.pOps == NULL);
    EXPECT_EQ(Alloc.cAllocs, 1u);
    RTAsn1DynType_Delete(&Clone);
    EXPECT_EQ(Alloc.cFrees, 1u);

    /* A held collection is enumerated with its members; a leaf has none. */
    int cCalls = 0;
    // The lambda captures nothing, which lets it convert to a plain function pointer; the counter
    // has to travel through pvUser instead.
    auto pfnCount = [](PRTASN1CORE, const char *, uint32_t, void *pvUser) -> int { (*(int *)pvUser)++; return VINF_SUCCESS; };
    EXPECT_EQ(RTAsn1DynType_Enum(&Int.Dyn, pfnCount, 0, &cCalls), VINF_SUCCESS);
    EXPECT_EQ(cCalls, 0);
}

TEST(Asn1Dump, OneLineOfEachKind)
{
    // Big has nine content bytes, too many for a 64-bit number, so its line shows bytes instead of
    // a value. Bits has one data byte with 7 unused bits, which leaves 8 - 7 = 1 bit; cb=2 in its
    // line also counts the byte holding the 7.
    DecodedDyn Bool("01 01 ff"), Int("02 01 05"), Big("02 09 01 02 03 04 05 06 07 08 09"), Bits("03 02 07 80");
    // The first OID byte packs two arcs as 40 * first + second: 0x55 is 85, giving 2.5, and 0x2a
    // is 42, giving 1.2. Just the first of these OIDs is expected to print with a name.
    DecodedDyn Oct("04 03 01 02 03"), Null("05 00"), Cn("06 03 55 04 03"), Unknown("06 02 2a 03");
    // Prt holds a quote (0x27) and a byte above ASCII (0x80), both of which the dump must write as
    // \x escapes.
    DecodedDyn Prt("13 04 41 27 42 80"), Empty("16 00"), Utf8("0c 03 41 c3 a9"), Utc("17 0b 30 30 30 31 30 31 30 30 30 30 5a");
    // The top two bits of the first byte choose the class: 0xa1 is context tag 1, 0x43 application
    // tag 3 and 0xc2 private tag 2.
    DecodedDyn Seq("30 00"), Set("31 03 02 01 05"), Ctx("a1 03 02 01 05"), App("43 00"), Priv("c2 00");
    ASSERT_EQ(RTAsn1String_QueryUtf8(&Utf8.Dyn.u.String, NULL, NULL), VINF_SUCCESS);

    /* Bare cores with universal tags: no value fields behind them. */
    std::vector<uint8_t> vRaw = hexBytes("01 01 07 02 01 05 17 02 39 39 06 01 2a 03 01 00 0e 00 09 01 00 13 01 80");
    GuardedBuf RawBuf(vRaw);
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, RawBuf.data(), RawBuf.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    // The size must equal the number of encodings in vRaw, and the member list refers to them by
    // position: aRaw[3] is the OID "06 01 2a" and aRaw[4] the BIT STRING "03 01 00".
    RTASN1CORE aRaw[8];
    for (auto &Raw : aRaw)
        ASSERT_EQ(RTAsn1Core_DecodeAsn1(pCursor, 0, &Raw, "Raw"), VINF_SUCCESS);

    // Never decoded, so it stands for a field left out of the encoding; its line reads DEFAULT
    // instead of showing a value.
    RTASN1BOOLEAN Default;
    RTAsn1Boolean_InitDefault(&Default, false, &g_RTAsn1DefaultAllocator);
    RTASN1CORE Dummy;
    RTAsn1Dummy_InitEx(&Dummy);

    DumpSeq S;
    // Clears the core alone, because a memset over the whole record would overwrite the live
    // vector.
    memset(&S.Core, 0, sizeof(S.Core));
    S.Members = {
        { &Bool.Dyn.u.Core, "bool" }, { &aRaw[0], "rawbool" }, { &Default.Asn1Core, "defbool" },
        { &Int.Dyn.u.Core, "int" }, { &Big.Dyn.u.Core, "big" }, { &aRaw[1], "rawint" },
        { &Bits.Dyn.u.Core, "bits" }, { &aRaw[4], "rawbits" }, { &Oct.Dyn.u.Core, "oct" }, { &Null.Dyn.u.Core, "null" },
        { &Cn.Dyn.u.Core, "cn" }, { &Unknown.Dyn.u.Core, "oid" }, { &aRaw[3], "rawoid" },
        { &Prt.Dyn.u.Core, "prt" }, { &Empty.Dyn.u.Core, "empty" }, { &Utf8.Dyn.u.Core, "utf8" }, { &aRaw[7], "rawprt" },
        { &Utc.Dyn.u.Core, "utc" }, { &aRaw[2], "rawutc" },
        { &Seq.Dyn.u.Core, "seq" }, { &Set.Dyn.u.Core, "set" }, { &aRaw[5], "u14" }, { &aRaw[6], "real" },
        { &Ctx.Dyn.u.Core, "ctx" }, { &App.Dyn.u.Core, "app" }, { &Priv.Dyn.u.Core, "priv" }, { &Dummy, "dummy" },
    };
    std::string out = dump(S);
    // Names are padded to 16 columns and followed by a space. The raw entries show the fallback
    // for a core without value fields: rawbool prints the byte 7 where bool prints true, and
    // rawutc prints its two characters '99' where utc prints a parsed date.
    EXPECT_EQ(out,
              "  bool             BOOLEAN -- value: true \n"   /* %RTbool pads true to the width of false */
              "  rawbool          BOOLEAN -- value: 7\n"
              "  defbool          BOOLEAN DEFAULT false\n"
              "  int              INTEGER -- value: 5 / 0x5\n"
              "  big              INTEGER -- value: 01 02 03 04 05 06 07 08 09\n"
              "  rawint           INTEGER -- value: 05\n"
              "  bits             BIT STRING -- cb=2 cBits=0x1 cMaxBits=0xffffffff value=0x1\n"
              "  rawbits          BIT STRING -- cb=1\n"
              "  oct              OCTET STRING -- cb=3\n"
              "  null             NULL\n"
              "  cn               OBJECT IDENTIFIER commonName ('2.5.4.3')\n"
              "  oid              OBJECT IDENTIFIER '1.2.3'\n"
              "  rawoid           OBJECT IDENTIFIER  -- cb=1\n"
              "  prt              PRINTABLE STRING 'A\\x27B\\x80'\n"
              "  empty            IA5 STRING-- cb=0\n"
              "  utf8             UTF8 STRING 'A\xc3\xa9' -- utf-8\n"
              "  rawprt           PRINTABLE STRING '\\x80'\n"
              "  utc              UTC TIME -- 2000-01-01 00:00:00.000000000Z\n"
              "  rawutc           UTC TIME '99'\n"
              "  seq              SEQUENCE -- cb=0\n"
              "  set              SET -- cb=3\n"
              "  u14              [UNIVERSAL 14]\n"
              "  real             REAL -- cb=1 TODO\n"
              "  ctx              [1]\n"
              "  app              [APPLICATION 3]\n"
              "  priv             [PRIVATE 2]\n"
              "  dummy            DUMMY\n");
}

TEST(Asn1Dump, RemainingKinds)
{
    /* Universal tags without a type of their own, read as bare cores. */
    std::string big = "02 21";
    // The count must match the length byte 0x21, which is 33.
    for (int i = 0; i < 33; i++)
        big += " 11";
    // Length 0x11 is 17, the number of characters in the time text below: 14 digits and ".5Z".
    std::string gen = "18 11";
    for (char ch : std::string("20240102030405.5Z"))
    {
        // Room for a space, two hex digits and the terminator. The uint8_t cast keeps the value
        // within two digits.
        char sz[4];
        snprintf(sz, sizeof(sz), " %02x", (uint8_t)ch);
        gen += sz;
    }
    std::string longTime = "17 20";
    // 32 characters to match the length byte 0x20. A text this long is not printed as rawutc's
    // '99' is; its line gives just the size.
    for (int i = 0; i < 32; i++)
        longTime += " 30";
    // Nine encodings in a row: six short ones, then the 33-byte integer at index 6, the long time
    // at 7 and an empty VISIBLE STRING at 8. The same integer text is decoded again below as a
    // typed value, so both paths meet the hex dump form.
    std::vector<uint8_t> vRaw = hexBytes(("07 00 08 00 0a 01 00 0b 00 0d 00 1d 00 " + big + " " + longTime + " 1a 00").c_str());
    GuardedBuf RawBuf(vRaw);
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, RawBuf.data(), RawBuf.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1CORE aRaw[9];
    for (auto &Raw : aRaw)
        ASSERT_EQ(RTAsn1Core_DecodeAsn1(pCursor, 0, &Raw, "Raw"), VINF_SUCCESS);
    // Bits has content length 10: a zero unused-bits byte and nine data bytes, so 72 bits or 0x48.
    // That is more than 64, and its line carries no value.
    DecodedDyn Gen(gen.c_str()), Bits("03 0a 00 01 02 03 04 05 06 07 08 09"), BigInt(big.c_str());

    DumpSeq S;
    memset(&S.Core, 0, sizeof(S.Core));
    S.Members = {
        { &aRaw[0], "odesc" }, { &aRaw[1], "ext" }, { &aRaw[2], "enum" }, { &aRaw[3], "pdv" }, { &aRaw[4], "roid" },
        { &aRaw[5], "chr" }, { &aRaw[6], "bigraw" }, { &aRaw[7], "longutc" }, { &aRaw[8], "vis" },
        { &Gen.Dyn.u.Core, "gen" }, { &Bits.Dyn.u.Core, "bits" }, { &BigInt.Dyn.u.Core, "bigint" },
    };
    /* The hex dump lines carry the content's address. */
    auto hexdump = [](const void *pv) {
        char sz[4096];
        // The 33 is the content size of both integers and has to change together with the loop
        // that builds them. Each expected text is made from that integer's own pointer, as the two
        // sit at different addresses.
        RTStrPrintf(sz, sizeof(sz), "%.*Rhxd", 33, pv);
        return std::string(sz);
    };
    std::string out = dump(S);
    EXPECT_EQ(out,
              "  odesc            OBJECT DESCRIPTOR -- cb=0 TODO\n"
              "  ext              EXTERNAL -- cb=0 TODO\n"
              "  enum             ENUMERATED -- cb=1 TODO\n"
              "  pdv              EMBEDDED PDV -- cb=0 TODO\n"
              "  roid             RELATIVE OBJECT IDENTIFIER -- cb=0 TODO\n"
              "  chr              CHARACTER STRING -- cb=0 TODO\n"
              "  bigraw           INTEGER -- value:\n" + hexdump(aRaw[6].uData.pv) + "\n"
              "  longutc          UTC TIME -- cb=32\n"
              "  vis              VISIBLE STRING-- cb=0\n"
              "  gen              GENERALIZED TIME -- 2024-01-02 03:04:05.500000000Z\n"
              "  bits             BIT STRING -- cb=10 cBits=0x48 cMaxBits=0xffffffff\n"
              "  bigint           INTEGER -- value:\n" + hexdump(BigInt.Dyn.u.Core.uData.pv) + "\n");
}

TEST(Asn1Dump, IndentsImplicitTagsAndLongStrings)
{
    DecodedDyn Int("02 01 05");
    /* [0] IMPLICIT OCTET STRING of 3 bytes. */
    GuardedBuf Buf(hexBytes("80 03 01 02 03"));
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1OCTETSTRING Oct;
    // The implicit flag lets the decoder take context tag 0 (0x80) where it would otherwise want
    // the OCTET STRING tag. The dump then puts [0] in front of the type name.
    ASSERT_EQ(RTAsn1OctetString_DecodeAsn1(pCursor, RTASN1CURSOR_GET_F_IMPLICIT, &Oct, "Oct"), VINF_SUCCESS);

    DumpSeq S;
    memset(&S.Core, 0, sizeof(S.Core));
    S.Members = { { &Int.Dyn.u.Core, "Version" }, { &Oct.Asn1Core, "KeyId" } };
    EXPECT_EQ(dump(S), "  Version          INTEGER -- value: 5 / 0x5\n"
                       "  KeyId            [0] OCTET STRING -- cb=3\n");
    EXPECT_EQ(dump(S, 1), "    Version          INTEGER -- value: 5 / 0x5\n"
                          "    KeyId            [0] OCTET STRING -- cb=3\n");

    /* A 60-byte PRINTABLE STRING goes on a new line one level deeper; deep levels indent in pieces. */
    std::string text(60, 'x');
    RTASN1STRING Long;
    ASSERT_EQ(RTAsn1String_InitEx(&Long, ASN1_TAG_PRINTABLE_STRING, text.data(), text.size(), &g_RTAsn1DefaultAllocator),
              VINF_SUCCESS);
    DumpSeq S2;
    memset(&S2.Core, 0, sizeof(S2.Core));
    S2.Members = { { &Long.Asn1Core, "Long" } };
    EXPECT_EQ(dump(S2), "  Long             PRINTABLE STRING\n     '" + text + "'\n");
    // Members of level 24 are at level 25, so they indent by 25 * 2 = 50 spaces; the text goes one
    // level deeper, to 52, plus the space before its quote.
    EXPECT_EQ(dump(S2, 24), std::string(50, ' ') + "Long             PRINTABLE STRING\n" + std::string(52, ' ') + " '" + text + "'\n");
    RTAsn1String_Delete(&Long);

    /* Objects without an enumeration print nothing; absent members are skipped. */
    std::string out;
    // The dumped object gets no line of its own, which is why the DumpSeq record does not show up
    // in the other outputs either.
    EXPECT_EQ(RTAsn1Dump(&Int.Dyn.u.Core, 0, 0, collectPrintfV, &out), VINF_SUCCESS);
    EXPECT_EQ(out, "");
    RTASN1CORE Absent;
    // A zeroed core lacks RTASN1CORE_F_PRESENT, which is what marks it as absent.
    memset(&Absent, 0, sizeof(Absent));
    S.Members = { { &Absent, "Gone" } };
    EXPECT_EQ(dump(S), "");

    /* A collection's members are dumped one level deeper. */
    GuardedBuf SeqBuf(hexBytes("30 03 13 01 41"));
    // Starts the same cursor storage over on a new buffer; the OCTET STRING read through it
    // earlier is not dumped again.
    pCursor = RTAsn1CursorInitPrimary(&Primary, SeqBuf.data(), SeqBuf.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1SEQOFSTRINGS Strings;
    ASSERT_EQ(RTAsn1SeqOfStrings_DecodeAsn1(pCursor, 0, &Strings, "Seq"), VINF_SUCCESS);
    S.Members = { { &Strings.SeqCore, "Names" } };
    // The item's name is printed literally as "paItems[#]", with no index filled in.
    EXPECT_EQ(dump(S), "  Names            SEQUENCE -- cb=3\n"
                       "    paItems[#]       PRINTABLE STRING 'A'\n");
    RTAsn1SeqOfStrings_Delete(&Strings);
}
