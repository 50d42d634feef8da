/*
 * The ASN.1 character strings: validation of every kind with its messages,
 * the UTF-8 form (byte-decoded and ISO/IEC 2022-decoded T.61 text, BMP and
 * universal strings), the T.61 failures, comparisons with text, recoding,
 * the decoders under BER, CER and DER, the per-kind families and the string
 * collections.  Inputs end right before an inaccessible page.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/err.h>

#include <string>

namespace
{
// BER is 0 because it adds no rule flag to the cursor. These values go straight in as the cursor
// flags, both through decodeStr and in the direct RTAsn1CursorInitPrimary calls.
enum : uint8_t { BER = 0, CER = RTASN1CURSOR_FLAGS_CER, DER = RTASN1CURSOR_FLAGS_DER };

/** A string made in memory from raw content bytes. */
struct MemString
{
    // Owned by the object and deleted in its destructor. Tests pass its address on and may change
    // it in place, as RTAsn1String_RecodeAsUtf8 does, but they must leave a record that can still
    // be deleted.
    RTASN1STRING Str;
    MemString(uint32_t uTag, const std::vector<uint8_t> &content)
    {
        // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot
        // be used in a constructor. A failure is recorded and the test goes on.
        EXPECT_EQ(RTAsn1String_InitEx(&Str, uTag, content.data(), content.size(), &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    }
    // The length comes from strlen, so the terminator is not part of the content and a zero byte
    // cannot be given this way. Content with zero bytes, such as BMP text, goes through the vector
    // constructor.
    MemString(uint32_t uTag, const char *psz) : MemString(uTag, std::vector<uint8_t>(psz, psz + strlen(psz))) {}
    ~MemString() { RTAsn1String_Delete(&Str); }
    // Returns a copy of the text, so the result does not depend on the record's lifetime. A failed
    // query gives the marker "<fail>", which the tables use as expected text; prc receives the
    // exact status for tests that need it.
    std::string utf8(int *prc = NULL)
    {
        const char *psz = NULL;
        size_t cch = 0;
        int rc = RTAsn1String_QueryUtf8(&Str, &psz, &cch);
        if (prc)
            *prc = rc;
        return RT_SUCCESS(rc) ? std::string(psz, cch) : std::string("<fail>");
    }
};

/** Decodes a string with a decoder from hex on a guarded buffer. */
template<typename Fn>
int decodeStr(const char *pszHex, uint8_t fRules, Fn pfnDecode, PRTASN1STRING pStr, TestErrInfo &Err, GuardedBuf **ppBuf = NULL)
{
    // On the heap so that it can outlive this call when the caller passes ppBuf, which then owns
    // it. Without ppBuf the input is gone on return, so the caller should look at the status, the
    // message and the record's own fields, not at the content bytes.
    GuardedBuf *pBuf = new GuardedBuf(hexBytes(pszHex));
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pBuf->data(), pBuf->size(), Err.get(),
                                                    &g_RTAsn1DefaultAllocator, fRules, NULL);
    // Filled with a non-zero pattern so that the zero check after a failure proves that the
    // decoder itself cleared the record.
    memset(pStr, 0x5a, sizeof(*pStr));
    int rc = pfnDecode(pCursor, 0, pStr, "Str");
    if (RT_FAILURE(rc))
    {
        // A failed decode must leave the record all zero. Callers rely on this: some reuse the
        // record at once without deleting it, others delete it whatever the status was.
        EXPECT_TRUE(isAllZero(*pStr)) << pszHex;
    }
    if (ppBuf)
        *ppBuf = pBuf;
    else
        delete pBuf;
    return rc;
}
}

// Runs each content through RTAsn1String_CheckSanity and RTAsn1String_QueryUtf8Len and expects the
// same status from both, so validation and conversion cannot drift apart. The message is compared
// as a whole.
TEST(Asn1String, ValidationPerKind)
{
    // Rows sit on both sides of a limit where there is one. For universal strings 0x10ffff passes
    // and 0x110000 fails; for visible strings 0x20 and 0x7e pass while 0x1f and 0x7f fail. BMP
    // units are read high byte first, so "d8 00" is the surrogate 0xd800 and is refused, while "ff
    // fe" is 0xfffe and is accepted.
    static const struct
    {
        uint32_t    uTag;
        const char *pszHex;
        int         rc;
        const char *pszMsg;
    } s_aCases[] =
    {
        { ASN1_TAG_PRINTABLE_STRING, "41 62 31 20 28 78 29", VINF_SUCCESS, "" },
        { ASN1_TAG_PRINTABLE_STRING, "41 2a", VERR_ASN1_INVALID_PRINTABLE_STRING_ENCODING, "S: Bad printable string: ch=0x2a" },
        { ASN1_TAG_PRINTABLE_STRING, "40", VERR_ASN1_INVALID_PRINTABLE_STRING_ENCODING, "S: Bad printable string: ch=0x40" },
        { ASN1_TAG_PRINTABLE_STRING, "27 2b 2c 2d 2e 2f 3a 3d 3f", VINF_SUCCESS, "" },
        { ASN1_TAG_NUMERIC_STRING,   "30 39 20", VINF_SUCCESS, "" },
        { ASN1_TAG_NUMERIC_STRING,   "30 41", VERR_ASN1_INVALID_NUMERIC_STRING_ENCODING, "S: Bad numberic string: ch=0x41" },
        { ASN1_TAG_IA5_STRING,       "41 7f", VINF_SUCCESS, "" },
        { ASN1_TAG_IA5_STRING,       "41 00", VERR_ASN1_INVALID_IA5_STRING_ENCODING, "S: Bad IA5 string: ch=0x0" },
        { ASN1_TAG_IA5_STRING,       "80", VERR_ASN1_INVALID_IA5_STRING_ENCODING, "S: Bad IA5 string: ch=0x80" },
        { ASN1_TAG_VISIBLE_STRING,   "20 7e", VINF_SUCCESS, "" },
        { ASN1_TAG_VISIBLE_STRING,   "7f", VERR_ASN1_INVALID_VISIBLE_STRING_ENCODING, "S: Bad visible string: ch=0x7f" },
        { ASN1_TAG_VISIBLE_STRING,   "1f", VERR_ASN1_INVALID_VISIBLE_STRING_ENCODING, "S: Bad visible string: ch=0x1f" },
        { ASN1_TAG_UTF8_STRING,      "43 61 66 c3 a9", VINF_SUCCESS, "" },
        { ASN1_TAG_UTF8_STRING,      "c3", VERR_ASN1_INVALID_UTF8_STRING_ENCODING, "S: Bad UTF-8 encoding (VERR_INVALID_UTF8_ENCODING)" },
        { ASN1_TAG_BMP_STRING,       "00 41 00", VERR_ASN1_INVALID_BMP_STRING_ENCODING, "S: Bad BMP string: odd number of bytes cch=0x3" },
        { ASN1_TAG_BMP_STRING,       "d8 00", VERR_ASN1_INVALID_BMP_STRING_ENCODING, "S: Bad BMP string: uc=0xd800" },
        { ASN1_TAG_BMP_STRING,       "00 41 ff fe", VINF_SUCCESS, "" },
        { ASN1_TAG_UNIVERSAL_STRING, "00 00 00", VERR_ASN1_INVALID_UNIVERSAL_STRING_ENCODING,
          "S: Bad universal string: size not a multiple of 4: cch=0x3" },
        { ASN1_TAG_UNIVERSAL_STRING, "00 11 00 00", VERR_ASN1_INVALID_UNIVERSAL_STRING_ENCODING, "S: Bad universal string: uc=0x110000" },
        { ASN1_TAG_UNIVERSAL_STRING, "00 00 df ff", VERR_ASN1_INVALID_UNIVERSAL_STRING_ENCODING, "S: Bad universal string: uc=0xdfff" },
        { ASN1_TAG_UNIVERSAL_STRING, "00 10 ff ff", VINF_SUCCESS, "" },
        { ASN1_TAG_VIDEOTEX_STRING,  "41", VERR_ASN1_STRING_TYPE_NOT_IMPLEMENTED, "" },
        { ASN1_TAG_GRAPHIC_STRING,   "41", VERR_ASN1_STRING_TYPE_NOT_IMPLEMENTED, "" },
        { ASN1_TAG_GENERAL_STRING,   "41", VERR_ASN1_STRING_TYPE_NOT_IMPLEMENTED, "" },
        { ASN1_TAG_CHARACTER_STRING, "41", VERR_INTERNAL_ERROR_3, "" },
        { ASN1_TAG_T61_STRING,       "1b 25 47", VERR_ASN1_TELETEX_UNSUPPORTED_ESC_SEQ, "@0: ESC DOCS not supported\n" },
    };
    for (auto const &c : s_aCases)
    {
        MemString S(c.uTag, hexBytes(c.pszHex));
        TestErrInfo Err;
        // Emptied first because the rows with an empty expected message, including failures that
        // report only a status, would otherwise compare against whatever the buffer held.
        Err.buf[0] = '\0';
        EXPECT_EQ(RTAsn1String_CheckSanity(&S.Str, 0, &Err, "S"), c.rc) << c.pszHex;
        EXPECT_EQ(Err.msg(), c.pszMsg) << c.pszHex;
        size_t cch = 0;
        EXPECT_EQ(RTAsn1String_QueryUtf8Len(&S.Str, &cch), c.rc) << c.pszHex;
    }

    // An all-zero record stands for an absent string. That is a different state from a present
    // string with no content, which passes the check in EmptyInMemoryStrings.
    RTASN1STRING Absent;
    memset(&Absent, 0, sizeof(Absent));
    TestErrInfo Err;
    EXPECT_EQ(RTAsn1String_CheckSanity(&Absent, 0, &Err, "S"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "S: Missing (STRING).");
}

// Converts content of several kinds and compares the UTF-8 bytes. T.61 text takes one of two
// paths: byte decoding, where each byte stands for one character, or the ISO/IEC 2022 decoder,
// where escape sequences and shifts change what the later bytes mean.
TEST(Asn1String, Utf8Forms)
{
    // In "24 1b 28 42 24" the first 0x24 is read in the initial set and gives U+00A4; after ESC (
    // B has put ASCII in G0, the same byte gives '$'. In "1b 29 42 0e 5c 0f 41" ASCII goes to G1,
    // 0x0e shifts to it, so 0x5c is a backslash, and 0x0f returns to G0 for the 'A'. Put 0x5c
    // after the 0x0f instead and it fails, since the initial set has no character there.
    static const struct
    {
        uint32_t    uTag;
        const char *pszHex;
        const char *pszUtf8;
    } s_aCases[] =
    {
        /* T.61 byte decoding. */
        { ASN1_TAG_T61_STRING, "43 61 66 e9", "Caf\xc3\xa9" },
        { ASN1_TAG_T61_STRING, "80", "\xe2\x82\xac" },
        { ASN1_TAG_T61_STRING, "81", "\xc2\x81" },
        { ASN1_TAG_T61_STRING, "9f a0 ff", "\xc5\xb8\xc2\xa0\xc3\xbf" },
        { ASN1_TAG_T61_STRING, "5c 24", "\\$" },
        { ASN1_TAG_T61_STRING, "", "" },
        /* 0x81 decides nothing: the ESC behind it still selects the ISO/IEC 2022 decoder, which refuses the C1 byte. */
        /* T.61 through the ISO/IEC 2022 decoder. */
        { ASN1_TAG_T61_STRING, "61 62 1b 28 42 63", "abc" },
        { ASN1_TAG_T61_STRING, "24 1b 28 42 24", "\xc2\xa4$" },
        { ASN1_TAG_T61_STRING, "1b 28 42 5c", "\\" },               /* the designation acts in GL at once */
        { ASN1_TAG_T61_STRING, "0e 0f 41", "A" },                   /* SO to an empty G1, SI back */
        { ASN1_TAG_T61_STRING, "1b 29 42 0e 5c 0f 5c 41", "<fail>" },
        { ASN1_TAG_T61_STRING, "1b 29 42 0e 5c 0f 41", "\\A" },     /* G1 = ASCII, locking shifts */
        { ASN1_TAG_T61_STRING, "1b 2a 42", "<fail>" },              /* ASCII has no G2 designation */
        { ASN1_TAG_T61_STRING, "1b 28 42 1b 2a 75 19 5c", "<fail>" },    /* single shift to T.61 in G2: '\' unused there */
        { ASN1_TAG_T61_STRING, "1b 28 42 1b 2a 75 19 41 5c", "A\\" }, /* after the single shift GL is G0 again */
        { ASN1_TAG_T61_STRING, "81 1b 28 42 5c", "<fail>" },             /* 0x81 decides nothing; ESC does */
        { ASN1_TAG_T61_STRING, "80 1b 28", "\xe2\x82\xac\x1b(" },       /* 0x80 decides first: byte decoding */
        { ASN1_TAG_T61_STRING, "1b 29 42 1b 7e c1 41", "A\x41" },   /* GR = G1 = ASCII */
        { ASN1_TAG_T61_STRING, "1b 28 75 0a 0d 1a", "\n\r\n" },     /* 0x1A keeps U+000A */
        /* Kinds copied as they are, BMP and universal. */
        { ASN1_TAG_PRINTABLE_STRING, "41 62", "Ab" },
        { ASN1_TAG_BMP_STRING, "00 41 00 e9 20 ac ff fe", "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbe" },
        { ASN1_TAG_UNIVERSAL_STRING, "00 00 00 41 00 01 f6 00", "A\xf0\x9f\x98\x80" },
    };
    for (auto const &c : s_aCases)
    {
        MemString S(c.uTag, hexBytes(c.pszHex));
        EXPECT_EQ(S.utf8(), c.pszUtf8) << c.pszHex;
        // Starts at a value that is no row's length, so the comparison below passes only if the
        // query has written the result.
        size_t cch = 99;
        if (strcmp(c.pszUtf8, "<fail>") != 0)
        {
            // Asked after the text itself has been queried on the same record, whereas
            // ValidationPerKind asks for the length without a text query before it. Here the
            // answer must match the converted text without its terminator: 4 bytes for U+1F600,
            // and 5 for that row with its 'A'.
            EXPECT_EQ(RTAsn1String_QueryUtf8Len(&S.Str, &cch), VINF_SUCCESS);
            EXPECT_EQ(cch, strlen(c.pszUtf8)) << c.pszHex;
        }
    }
}

// Pins down the status and the message for T.61 content that the ISO/IEC 2022 decoder refuses:
// unused positions, characters outside a set, cut pairs, cut escape sequences and designations it
// does not support.
TEST(Asn1String, T61Failures)
{
    // The number after '@' is the offset of the byte or sequence at fault, counted from the start
    // of the content. In "1b 28 42 5c 1b 28 75 5c" the 0x5c at offset 3 is accepted as ASCII, then
    // ESC ( u changes the set and the same byte at offset 7 fails. In "1b 24 29 45 0e 21" the pair
    // begins at offset 5 and has no second byte.
    static const struct
    {
        const char *pszHex;
        int         rc;
        const char *pszMsg;
    } s_aCases[] =
    {
        { "1b 28 42 5c 1b 28 75 5c", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@7: GL b=0x5c is marked unused in map #102 range 96." },
        { "1b 25 47", VERR_ASN1_TELETEX_UNSUPPORTED_ESC_SEQ, "@0: ESC DOCS not supported\n" },
        { "41 1b 3f", VERR_ASN1_TELETEX_UNKNOWN_ESC_SEQ, "@1: Unknown escape sequence: ESC 0x3f...\n" },
        { "1b 28 5a", VERR_ASN1_TELETEX_UNSUPPORTED_CHARSET, "" },
        { "1b 2d 46 0e 41", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@4: GL b=0x41 is outside map #126 range 0." },
        { "1b 2d 46 1b 7e a1", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@5: GR b=0xa1 is outside map #126 range 0" },
        { "1b 24 28 45 21 21", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@4: GL u16=0x101 (b0=0x21 b1=0x21) is outside map #165 range 0." },
        { "1b 24 29 45 0e 21", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@5: EOS reading 2nd byte for GL b=0x21 (map #165)." },
        { "1b 24 29 45 0e 21 10", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@5: 2nd GL byte outside GL range: b0=0x21 b1=0x10 (map #165)" },
        { "1b", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@0: Unexpected EOS parsing ESC..." },
        { "1b 24", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@0: Unexpected EOS parsing ESC 0x24..." },
        { "1b 28 42 01", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@3: C0 b=0x1 is marked unused in map #106." },
        { "1b 28 42 a1", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@3: GR b=0xa1 is outside map #65535 range 0" },
        { "1b 28 42 84", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@3: C1 b=0x84 is marked unused in map #107." },
        { "1b 24 28 45 1b 24 7e 20", VERR_ASN1_TELETEX_UNSUPPORTED_CHARSET, "" },
        { "0e 41", VERR_ASN1_INVALID_T61_STRING_ENCODING, "@1: GL b=0x41 is outside map #65535 range 0." },
    };
    for (auto const &c : s_aCases)
    {
        MemString S(ASN1_TAG_T61_STRING, hexBytes(c.pszHex));
        TestErrInfo Err;
        Err.buf[0] = '\0';
        EXPECT_EQ(RTAsn1String_CheckSanity(&S.Str, 0, &Err, "S"), c.rc) << c.pszHex;
        EXPECT_EQ(Err.msg(), c.pszMsg) << c.pszHex;
        // Starts as success although every row expects a failure, so the comparison also shows
        // that the query's status came back.
        int rc = VINF_SUCCESS;
        S.utf8(&rc);
        EXPECT_EQ(rc, c.rc) << c.pszHex;       /* the query fails with the validation status and keeps nothing */
        EXPECT_TRUE(S.Str.pszUtf8 == NULL);
        EXPECT_EQ(S.Str.Allocation.cbAllocated, 0u);
    }
}

// The UTF-8 form is built on the first query, kept in the string and returned again later. It
// comes from the allocator given at initialization, which is why a counting allocator can follow
// it.
TEST(Asn1String, QueryUtf8CachesThroughOwnAllocation)
{
    CountingAllocator Alloc;
    RTASN1STRING Str;
    std::vector<uint8_t> v = hexBytes("00 41 00 e9");
    ASSERT_EQ(RTAsn1String_InitEx(&Str, ASN1_TAG_BMP_STRING, v.data(), v.size(), Alloc.vt()), VINF_SUCCESS);
    // Taken after initialization so that only the allocations made by the queries are compared.
    unsigned const cAllocs = Alloc.cAllocs;
    const char *psz1 = NULL, *psz2 = NULL;
    size_t cch = 0;
    ASSERT_EQ(RTAsn1String_QueryUtf8(&Str, &psz1, &cch), VINF_SUCCESS);
    EXPECT_EQ(Alloc.cAllocs, cAllocs + 1);
    // U+0041 takes one byte and U+00E9 two, which makes three, and the fourth is the terminator.
    EXPECT_EQ(Alloc.requests.back(), 4u);
    // The length pointer may be NULL when only the text is wanted. The same pointer and an
    // unchanged allocation count show that nothing was converted again.
    ASSERT_EQ(RTAsn1String_QueryUtf8(&Str, &psz2, NULL), VINF_SUCCESS);
    EXPECT_EQ(psz1, psz2);
    EXPECT_EQ(Alloc.cAllocs, cAllocs + 1);
    EXPECT_STREQ(psz1, "A\xc3\xa9");
    RTAsn1String_Delete(&Str);
    // Deleting the string must release both the content copy and the cached text. This also means
    // that psz1 and psz2 are dead from here on.
    EXPECT_EQ(Alloc.cFrees, Alloc.cAllocs);

    /* An allocation failure is returned and leaves no cache. */
    CountingAllocator Failing;
    ASSERT_EQ(RTAsn1String_InitEx(&Str, ASN1_TAG_BMP_STRING, v.data(), v.size(), Failing.vt()), VINF_SUCCESS);
    // iFailAt is the zero-based index of the request that fails. The number of requests made so
    // far is therefore the index of the next one, the allocation for the UTF-8 text.
    Failing.iFailAt = (int)Failing.requests.size();
    EXPECT_EQ(RTAsn1String_QueryUtf8(&Str, &psz1, &cch), VERR_NO_MEMORY);
    EXPECT_TRUE(Str.pszUtf8 == NULL);
    // The failed query left the string itself intact, so its content still has to be released.
    RTAsn1String_Delete(&Str);
}

// Compares strings with UTF-8 text, where the results are exactly -1, 0 or 1, then turns a BMP
// string into a UTF-8 string in place.
TEST(Asn1String, CompareWithStringAndRecode)
{
    MemString P(ASN1_TAG_PRINTABLE_STRING, "abc");
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "abd", 3), -1);
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "ab", 2), 1);
    // The largest length means that the text runs to its terminator. A smaller one cuts the text:
    // "abcd" limited to 3 equals "abc" below, while the whole "abcd" sorts after it.
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "abc", (size_t)UINT64_MAX), 0);
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "abcd", (size_t)UINT64_MAX), -1);
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "abcd", 3), 0);

    MemString B(ASN1_TAG_BMP_STRING, hexBytes("00 41 00 e9"));
    EXPECT_EQ(RTAsn1String_CompareWithString(&B.Str, "A\xc3\xa9", (size_t)UINT64_MAX), 0);   /* through the UTF-8 form */
    EXPECT_EQ(RTAsn1String_CompareWithString(&B.Str, "A", (size_t)UINT64_MAX), 1);
    EXPECT_EQ(RTAsn1String_CompareWithString(&B.Str, "B", (size_t)UINT64_MAX), -1);
    MemString Bad(ASN1_TAG_BMP_STRING, hexBytes("00"));
    // One byte is half a BMP character and has no UTF-8 form. Such a string sorts before any text,
    // so it does not equal even the empty text; the absent string below behaves the same way.
    EXPECT_EQ(RTAsn1String_CompareWithString(&Bad.Str, "", 0), -1);
    RTASN1STRING Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1String_CompareWithString(&Absent, "", 0), -1);

    // Recoding replaces both tag and content: the four BMP bytes become the three bytes 41 c3 a9
    // under tag 12, with the terminator left out of the length. The same record is then valid for
    // the UTF-8 family, and the MemString destructor still deletes it.
    ASSERT_EQ(RTAsn1String_RecodeAsUtf8(&B.Str, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(B.Str.Asn1Core.uTag, 12u);
    ASSERT_EQ(B.Str.Asn1Core.cb, 3u);
    EXPECT_EQ(memcmp(B.Str.Asn1Core.uData.pv, "\x41\xc3\xa9", 3), 0);
    TestErrInfo Err;
    EXPECT_EQ(RTAsn1Utf8String_CheckSanity(&B.Str, 0, &Err, "S"), VINF_SUCCESS);
    // The status of the failed conversion is passed on unchanged.
    EXPECT_EQ(RTAsn1String_RecodeAsUtf8(&Bad.Str, &g_RTAsn1DefaultAllocator), VERR_ASN1_INVALID_BMP_STRING_ENCODING);
}

// Covers the order between strings, the checks and clones that are bound to one kind, and the tags
// that the initializers accept.
TEST(Asn1String, CompareAndFamilies)
{
    MemString P1(ASN1_TAG_PRINTABLE_STRING, "abc");
    MemString P2(ASN1_TAG_PRINTABLE_STRING, "abd");
    MemString I1(ASN1_TAG_IA5_STRING, "abc");
    RTASN1STRING Absent;
    memset(&Absent, 0, sizeof(Absent));
    EXPECT_EQ(RTAsn1String_Compare(&P1.Str, &P2.Str), -1);
    EXPECT_EQ(RTAsn1String_Compare(&P1.Str, &I1.Str), -1);        /* 19 before 22 */
    EXPECT_EQ(RTAsn1String_Compare(&I1.Str, &P1.Str), 1);
    // Looks at the content alone, so two kinds with the same bytes are equal here although
    // RTAsn1String_Compare orders them by tag.
    EXPECT_EQ(RTAsn1String_CompareValues(&P1.Str, &I1.Str), 0);
    // An absent string sorts before a present one, and two absent ones are equal.
    EXPECT_EQ(RTAsn1String_Compare(&Absent, &P1.Str), -1);
    EXPECT_EQ(RTAsn1String_Compare(&P1.Str, &Absent), 1);
    EXPECT_EQ(RTAsn1String_Compare(&Absent, &Absent), 0);
    EXPECT_EQ(RTAsn1Ia5String_Compare(&P1.Str, &P1.Str), -1);      /* equal, but of a kind below the family's */
    // The mirror case: PrintableString is 19, above the family's 12, so the result is 1 even when
    // a record is compared with itself. Only strings of the family's own kind can give 0.
    EXPECT_EQ(RTAsn1Utf8String_Compare(&P1.Str, &P1.Str), 1);
    EXPECT_EQ(RTAsn1PrintableString_Compare(&P1.Str, &P1.Str), 0);

    TestErrInfo Err;
    EXPECT_EQ(RTAsn1Ia5String_CheckSanity(&P1.Str, 0, &Err, "S"), VERR_ASN1_STRING_TAG_MISMATCH);
    EXPECT_EQ(Err.msg(), "S: uTag=0x13, expected 0x16 (IA5 STRING)");
    // Absence is reported before the kind is looked at, so an absent string gives the missing
    // status and not a tag mismatch.
    EXPECT_EQ(RTAsn1BmpString_CheckSanity(&Absent, 0, &Err, "S"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "S: Missing (STRING).");
    EXPECT_EQ(RTAsn1PrintableString_CheckSanity(&P1.Str, 0, &Err, "S"), VINF_SUCCESS);

    MemString Bmp(ASN1_TAG_BMP_STRING, hexBytes("00 41"));
    RTASN1STRING Clone;
    EXPECT_EQ(RTAsn1Utf8String_Clone(&Clone, &Bmp.Str, &g_RTAsn1DefaultAllocator), VERR_ASN1_STRING_TAG_MISMATCH);
    // Cloning an absent string succeeds for any family and gives an absent string, since there is
    // no kind to disagree with.
    EXPECT_EQ(RTAsn1Utf8String_Clone(&Clone, &Absent, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_TRUE(isAllZero(Clone));
    ASSERT_EQ(RTAsn1BmpString_Clone(&Clone, &Bmp.Str, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1String_Compare(&Clone, &Bmp.Str), 0);
    EXPECT_TRUE(Clone.pszUtf8 == NULL);
    RTAsn1String_Delete(&Clone);

    static const uint32_t s_auGood[] = { 12, 18, 19, 20, 21, 22, 25, 26, 27, 28, 29, 30 };
    for (uint32_t uTag : s_auGood)
    {
        RTASN1STRING S;
        EXPECT_EQ(RTAsn1String_InitEx(&S, uTag, NULL, 0, &g_RTAsn1DefaultAllocator), VINF_SUCCESS) << uTag;
        EXPECT_EQ(S.Asn1Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
        EXPECT_EQ(S.Asn1Core.pOps, &g_RTAsn1String_Vtable);
        RTAsn1String_Delete(&S);
    }
    // 23 and 24 lie between the string numbers but are the two time types, and 4 is the octet
    // string. After a refusal the record is not deleted.
    for (uint32_t uTag : { 0u, 4u, 23u, 24u, 31u })
    {
        RTASN1STRING S;
        EXPECT_EQ(RTAsn1String_InitEx(&S, uTag, NULL, 0, &g_RTAsn1DefaultAllocator), VERR_INVALID_PARAMETER) << uTag;
    }
    RTASN1STRING S;
    ASSERT_EQ(RTAsn1T61String_Init(&S, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(S.Asn1Core.uTag, 20u);
    RTAsn1String_Delete(&S);
    // Text given without a tag becomes a UTF-8 string, tag 12.
    ASSERT_EQ(RTAsn1String_InitWithValue(&S, "hi", &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(S.Asn1Core.uTag, 12u);
    EXPECT_EQ(RTAsn1String_CompareWithString(&S, "hi", 2), 0);
    RTAsn1String_Delete(&S);
}

TEST(Asn1String, EmptyInMemoryStrings)
{
    /* A string made without text has no content pointer; it is still a valid, empty string of its kind. */
    for (uint32_t uTag : { 12u, 18u, 19u, 20u, 22u, 26u, 28u, 30u })
    {
        MemString S(uTag, std::vector<uint8_t>());
        TestErrInfo Err;
        EXPECT_EQ(RTAsn1String_CheckSanity(&S.Str, 0, &Err, "S"), VINF_SUCCESS) << uTag << " " << Err.msg();
        // Starts as a failure so that the success expected below can only come from the query.
        int rc = VERR_GENERAL_FAILURE;
        EXPECT_EQ(S.utf8(&rc), "") << uTag;
        EXPECT_EQ(rc, VINF_SUCCESS) << uTag;
    }
    RTASN1STRING Utf8;
    ASSERT_EQ(RTAsn1Utf8String_Init(&Utf8, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The error info may be NULL when only the status is wanted.
    EXPECT_EQ(RTAsn1Utf8String_CheckSanity(&Utf8, 0, NULL, "S"), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1String_RecodeAsUtf8(&Utf8, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    RTAsn1String_Delete(&Utf8);

    /* Compared with text straight from the (absent) content. */
    MemString P(ASN1_TAG_PRINTABLE_STRING, std::vector<uint8_t>());
    // A present but empty string equals the empty text, unlike the absent string in
    // CompareWithStringAndRecode, which gives -1.
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "", UINT64_MAX), 0);
    EXPECT_EQ(RTAsn1String_CompareWithString(&P.Str, "a", UINT64_MAX), -1);
}

TEST(Asn1String, InitExAllocationFailureLeavesRecordDeleted)
{
    CountingAllocator Alloc;
    // Request 0, the first one this allocator sees, fails.
    Alloc.iFailAt = 0;
    RTASN1STRING S;
    // The pattern makes sure that zeros found afterwards were written by the failing call.
    memset(&S, 0x5a, sizeof(S));
    EXPECT_EQ(RTAsn1String_InitEx(&S, ASN1_TAG_PRINTABLE_STRING, "abc", 3, Alloc.vt()), VERR_NO_MEMORY);
    EXPECT_TRUE(isAllZero(S));
    memset(&S, 0x5a, sizeof(S));
    // The same allocator goes on counting. Request 0 was used up by the call above, so 1 is the
    // first request of this one.
    Alloc.iFailAt = 1;
    EXPECT_EQ(RTAsn1String_InitWithValue(&S, "abc", Alloc.vt()), VERR_NO_MEMORY);
    EXPECT_TRUE(isAllZero(S));
}

TEST(Asn1String, FamilyCloneOfOtherKindLeavesDestinationDeleted)
{
    /* The caller never cleans up after a failed clone: the destination must be absent, not left as it was. */
    MemString Bmp(ASN1_TAG_BMP_STRING, hexBytes("00 41"));
    RTASN1STRING Clone;
    // Without the pattern, a clone that returned early and never touched the destination could
    // pass on memory that happened to be zero.
    memset(&Clone, 0x5a, sizeof(Clone));
    EXPECT_EQ(RTAsn1Utf8String_Clone(&Clone, &Bmp.Str, &g_RTAsn1DefaultAllocator), VERR_ASN1_STRING_TAG_MISMATCH);
    EXPECT_TRUE(isAllZero(Clone));
}

// Checks the decoder that takes any string kind under the three rule sets, then the decoders bound
// to one kind.
TEST(Asn1String, Decoders)
{
    // The first byte carries class, constructed bit and tag number: 0x33 is 0x20 plus 0x13, a
    // constructed PrintableString, and 0x93 is 0x80 plus 0x13, context class. The same bytes "33
    // 03 13 01 41" fail differently by rule set: DER forbids the form, CER wants more than 1000
    // bytes and finds 3, and BER allows it but the decoder does not implement it. Tag 0x1d is
    // refused here although RTAsn1String_InitEx accepts 29.
    static const struct
    {
        const char *pszHex;
        uint8_t     fRules;
        int         rc;
        const char *pszMsg;
    } s_aCases[] =
    {
        { "13 03 41 42 43", DER, VINF_SUCCESS, "" },
        { "1e 02 00 41", DER, VINF_SUCCESS, "" },
        { "0c 00", DER, VINF_SUCCESS, "" },
        { "17 01 30", DER, VERR_ASN1_CURSOR_TAG_MISMATCH, "Str: Not a string object: fClass=0x0 / uTag=0x17" },
        { "18 01 30", DER, VERR_ASN1_CURSOR_TAG_MISMATCH, "Str: Not a string object: fClass=0x0 / uTag=0x18" },
        { "1d 01 30", DER, VERR_ASN1_CURSOR_TAG_MISMATCH, "Str: Not a string object: fClass=0x0 / uTag=0x1d" },
        { "33 03 13 01 41", DER, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Str: DER encoding does not allow constructed strings (cb=0x3 uTag=0x13 fClass=0x20)" },
        { "33 03 13 01 41", CER, VERR_ASN1_CURSOR_ILLEGAL_CONSTRUCTED_STRING,
          "Str: Constructed strings only allowed for >1000 byte in CER encoding: cb=0x3 uTag=0x13 fClass=0x20" },
        { "33 03 13 01 41", BER, VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL, "Str: Support for constructed strings is not implemented" },
        { "93 01 41", BER, VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH, "Str: Not a valid string object: fClass=0x80 / uTag=0x13" },
    };
    for (auto const &c : s_aCases)
    {
        TestErrInfo Err;
        Err.buf[0] = '\0';
        RTASN1STRING Str;
        EXPECT_EQ(decodeStr(c.pszHex, c.fRules, RTAsn1String_DecodeAsn1, &Str, Err), c.rc) << c.pszHex;
        if (RT_FAILURE(c.rc))
        {
            EXPECT_EQ(Err.msg(), c.pszMsg) << c.pszHex;
        }
        else
        {
            EXPECT_EQ(Str.Asn1Core.pOps, &g_RTAsn1String_Vtable);
            EXPECT_TRUE(Str.Asn1Core.fFlags & RTASN1CORE_F_DECODED);
            EXPECT_TRUE(Str.pszUtf8 == NULL);
        }
        // Also runs after a failed decode, where the record is all zero, so deleting an absent
        // string must do nothing harmful.
        RTAsn1String_Delete(&Str);
    }

    /* The implicit flag is refused by the any-kind decoder. */
    GuardedBuf Buf(hexBytes("13 01 41"));
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
    RTASN1STRING Str;
    EXPECT_EQ(RTAsn1String_DecodeAsn1(pCursor, RTASN1CURSOR_GET_F_IMPLICIT, &Str, "Str"), VERR_INVALID_PARAMETER);

    /* Kind decoders: the right kind, another kind, constructed, and implicitly tagged. */
    TestErrInfo Err;
    // The family decoders and the cursor getters take the same arguments in the same order, which
    // lets decodeStr call either through its template parameter.
    EXPECT_EQ(decodeStr("16 02 61 62", DER, RTAsn1Ia5String_DecodeAsn1, &Str, Err), VINF_SUCCESS);
    RTAsn1String_Delete(&Str);
    EXPECT_EQ(decodeStr("16 02 61 62", DER, RTAsn1CursorGetIa5String, &Str, Err), VINF_SUCCESS);
    RTAsn1String_Delete(&Str);
    EXPECT_EQ(decodeStr("0c 02 61 62", DER, RTAsn1CursorGetUtf8String, &Str, Err), VINF_SUCCESS);
    RTAsn1String_Delete(&Str);
    EXPECT_EQ(decodeStr("1e 02 00 62", DER, RTAsn1CursorGetBmpString, &Str, Err), VINF_SUCCESS);
    RTAsn1String_Delete(&Str);
    // No delete follows the two failing calls, because decodeStr has already checked that the
    // record is zero.
    EXPECT_EQ(decodeStr("13 02 61 62", DER, RTAsn1Ia5String_DecodeAsn1, &Str, Err), VERR_ASN1_CURSOR_TAG_MISMATCH);
    EXPECT_EQ(decodeStr("36 03 16 01 41", BER, RTAsn1Ia5String_DecodeAsn1, &Str, Err), VERR_ASN1_CONSTRUCTED_STRING_NOT_IMPL);
    EXPECT_EQ(Err.msg(), "Str: Constructed IA5 STRING not implemented.");
}

TEST(Asn1String, TruncatedInputs)
{
    /* Every prefix of these encodings decodes or fails cleanly, and what decodes converts or fails cleanly. */
    static const char *s_apszHex[] =
    {
        "14 0a 61 1b 24 29 45 0e 21 21 1b 28",
        "14 08 1b 2d 46 1b 7e a1 c1 e9",
        "1e 06 00 41 d8 00 00 42",
        "1c 08 00 00 00 41 00 00 00 42",
        "0c 04 43 c3 a9 e2",
    };
    for (const char *pszHex : s_apszHex)
    {
        std::vector<uint8_t> v = hexBytes(pszHex);
        // Runs from empty input up to the full encoding. The header states the full length
        // throughout, so only the last round holds a complete value; the shorter ones exercise
        // header and length checks.
        for (size_t cb = 0; cb <= v.size(); cb++)
        {
            // Holds exactly cb bytes before the inaccessible page, so a read past the prefix
            // faults at once and does not go unnoticed.
            GuardedBuf Buf(v.data(), cb);
            RTASN1CURSORPRIMARY Primary;
            PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL,
                                                            &g_RTAsn1DefaultAllocator, BER, NULL);
            RTASN1STRING Str;
            if (RT_SUCCESS(RTAsn1String_DecodeAsn1(pCursor, 0, &Str, "Str")))
            {
                const char *psz = NULL;
                size_t cch = 0;
                // The statuses here are ignored on purpose. Some of the complete values are bad,
                // such as the UTF-8 text that ends in the lone lead byte e2, and the test only
                // asks that handling them stays within bounds.
                RTAsn1String_QueryUtf8(&Str, &psz, &cch);
                TestErrInfo Err;
                RTAsn1String_CheckSanity(&Str, 0, &Err, "Str");
                RTAsn1String_Delete(&Str);
            }
            // Set up again because the first decode may have moved the cursor; the second decoder
            // has to start from the same bytes.
            pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator, BER, NULL);
            RTASN1DYNTYPE Dyn;
            if (RT_SUCCESS(RTAsn1DynType_DecodeAsn1(pCursor, 0, &Dyn, "Dyn")))
                RTAsn1DynType_Delete(&Dyn);
        }
    }
}

// Takes a sequence of strings through decode, check, clone and delete, then a set with a bad item
// and a sequence with an item that is no string.
TEST(Asn1String, Collections)
{
    // A sequence with 8 content bytes: the PrintableString "AB" and the IA5String "ab", 4 bytes
    // each. The items of one collection may be of different kinds.
    GuardedBuf Buf(hexBytes("30 08 13 02 41 42 16 02 61 62"));
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator, DER, NULL);
    RTASN1SEQOFSTRINGS Seq;
    ASSERT_EQ(RTAsn1SeqOfStrings_DecodeAsn1(pCursor, 0, &Seq, "Seq"), VINF_SUCCESS);
    ASSERT_EQ(Seq.cItems, 2u);
    EXPECT_STREQ(Seq.SeqCore.pOps->pszName, "RTAsn1SeqOfStrings");
    EXPECT_EQ(RTAsn1String_CompareWithString(&Seq.paItems[1], "ab", 2), 0);
    TestErrInfo Err;
    EXPECT_EQ(RTAsn1SeqOfStrings_CheckSanity(&Seq, 0, &Err, "Seq"), VINF_SUCCESS);

    RTASN1SEQOFSTRINGS Clone;
    ASSERT_EQ(RTAsn1SeqOfStrings_Clone(&Clone, &Seq, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1SeqOfStrings_Compare(&Clone, &Seq), 0);
    // Makes the first item absent while cItems still counts it, so the check meets a missing item.
    // The message then names the item array and not the tag passed in.
    RTAsn1String_Delete(&Clone.paItems[0]);
    EXPECT_EQ(RTAsn1SeqOfStrings_CheckSanity(&Clone, 0, &Err, "Seq"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "RTASN1SEQOFSTRINGS::paItems[#]: Missing (STRING).");
    // Must cope with the item that was already deleted above, and leaves the whole record zero.
    RTAsn1SeqOfStrings_Delete(&Clone);
    EXPECT_TRUE(isAllZero(Clone));
    // A missing collection gives a general failure, whereas a missing string inside one gives
    // VERR_ASN1_NOT_PRESENT.
    EXPECT_EQ(RTAsn1SeqOfStrings_CheckSanity(&Clone, 0, &Err, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err.msg(), "Seq: Missing (RTASN1SEQOFSTRINGS).");
    RTAsn1SeqOfStrings_Delete(&Seq);

    /* A bad item: its validation message under the item check tag. */
    GuardedBuf Buf2(hexBytes("31 03 13 01 2a"));
    // The same cursor record is set up anew on the second buffer; Seq was deleted before this.
    pCursor = RTAsn1CursorInitPrimary(&Primary, Buf2.data(), Buf2.size(), NULL, &g_RTAsn1DefaultAllocator, DER, NULL);
    RTASN1SETOFSTRINGS Set;
    // Decoding looks at tags and lengths only, so the 0x2a gets through here and is refused by the
    // check that follows.
    ASSERT_EQ(RTAsn1SetOfStrings_DecodeAsn1(pCursor, 0, &Set, "Set"), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1SetOfStrings_CheckSanity(&Set, 0, &Err, "Set"), VERR_ASN1_INVALID_PRINTABLE_STRING_ENCODING);
    EXPECT_EQ(Err.msg(), "RTASN1SETOFSTRINGS::paItems[#]: Bad printable string: ch=0x2a");
    RTAsn1SetOfStrings_Delete(&Set);

    /* A non-string item fails the decode and leaves the record zero. */
    GuardedBuf Buf3(hexBytes("30 05 13 01 41 02 00"));
    pCursor = RTAsn1CursorInitPrimary(&Primary, Buf3.data(), Buf3.size(), NULL, &g_RTAsn1DefaultAllocator, DER, NULL);
    // The first item is a good string and the second, 02 00, has the INTEGER tag. The failure
    // comes after one item has been decoded, and that item must not be left behind in the record.
    EXPECT_EQ(RTAsn1SeqOfStrings_DecodeAsn1(pCursor, 0, &Seq, "Seq"), VERR_ASN1_CURSOR_TAG_MISMATCH);
    EXPECT_TRUE(isAllZero(Seq));
    // Seq can be initialized again without a delete because the failed decode left it zero.
    EXPECT_EQ(RTAsn1SeqOfStrings_Init(&Seq, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The bare tag number 16; the constructed bit that makes it 0x30 in an encoding is not part of
    // uTag.
    EXPECT_EQ(Seq.SeqCore.uTag, 0x10u);
    EXPECT_EQ(Seq.cItems, 0u);
    RTAsn1SeqOfStrings_Delete(&Seq);
}
