/*
 * UTF-8: the validity rules at every boundary (overlong forms, surrogates,
 * endian indicators, beyond U+10FFFF, the five- and six-byte forms), the
 * encoder, validation flags, counting, the conversions with their caller
 * buffer rule, walking back and purging.
 *
 * Invalid input is also fed from exact-size heap buffers without a
 * terminator, so a sanitizer build catches any read past the given length.
 */
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** A heap copy of some bytes with nothing behind them. */
struct ExactBytes
{
    // Sole owner of the copy, so a pointer from get() is valid only as long as this object lives.
    std::unique_ptr<char[]> pch;
    size_t                  cb;
    // The literals arrive through std::string, so the copy ends before the first zero byte. An
    // empty string still allocates one byte, but cb stays 0.
    explicit ExactBytes(const std::string &str) : pch(new char[str.size() ? str.size() : 1]), cb(str.size())
    {
        std::memcpy(pch.get(), str.data(), str.size());
    }
    const char *get() const { return pch.get(); }
};

// One row of the decoder table. On failing rows uc and cbSeq are 0 and are not compared; the loop
// expects RTUNICP_INVALID and one byte consumed instead.
struct DECODECASE
{
    const char *pszBytes;
    int         rc;
    RTUNICP     uc;         /* expected code point on success */
    size_t      cbSeq;      /* bytes consumed on success */
};

// Rows sit on both sides of each length limit. An overlong row packs the largest value of the
// shorter form into the longer one: c1 bf would be 0x7f, e0 9f bf 0x7ff, f0 8f bf bf 0xffff and f8
// 87 bf bf bf 0x1fffff. A valid row must hold exactly one code point, because the loop also
// expects a count of 1, and no row may contain a zero byte, because strlen measures it.
const DECODECASE g_aDecodeCases[] =
{
    { "A",                              VINF_SUCCESS,                     0x41,       1 },
    { "\xc2\x80",                       VINF_SUCCESS,                     0x80,       2 },
    { "\xc3\xa9",                       VINF_SUCCESS,                     0xe9,       2 },
    { "\xdf\xbf",                       VINF_SUCCESS,                     0x7ff,      2 },
    { "\xc0\x80",                       VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xc1\xbf",                       VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xe0\x80\x80",                   VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xe0\x9f\xbf",                   VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xe0\xa0\x80",                   VINF_SUCCESS,                     0x800,      3 },
    { "\xed\x9f\xbf",                   VINF_SUCCESS,                     0xd7ff,     3 },
    { "\xed\xa0\x80",                   VERR_CODE_POINT_SURROGATE,        0,          0 },
    { "\xed\xbf\xbf",                   VERR_CODE_POINT_SURROGATE,        0,          0 },
    { "\xee\x80\x80",                   VINF_SUCCESS,                     0xe000,     3 },
    { "\xef\xbf\xbd",                   VINF_SUCCESS,                     0xfffd,     3 },
    { "\xef\xbf\xbe",                   VERR_CODE_POINT_ENDIAN_INDICATOR, 0,          0 },
    { "\xef\xbf\xbf",                   VERR_CODE_POINT_ENDIAN_INDICATOR, 0,          0 },
    { "\xf0\x8f\xbf\xbf",               VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xf0\x90\x80\x80",               VINF_SUCCESS,                     0x10000,    4 },
    { "\xf0\x9f\x98\x80",               VINF_SUCCESS,                     0x1f600,    4 },
    { "\xf4\x8f\xbf\xbf",               VINF_SUCCESS,                     0x10ffff,   4 },
    { "\xf4\x90\x80\x80",               VINF_SUCCESS,                     0x110000,   4 },
    { "\xf7\xbf\xbf\xbf",               VINF_SUCCESS,                     0x1fffff,   4 },
    { "\xf8\x87\xbf\xbf\xbf",           VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xf8\x88\x80\x80\x80",           VINF_SUCCESS,                     0x200000,   5 },
    { "\xfb\xbf\xbf\xbf\xbf",           VINF_SUCCESS,                     0x3ffffff,  5 },
    { "\xfc\x83\xbf\xbf\xbf\xbf",       VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xfc\x84\x80\x80\x80\x80",       VINF_SUCCESS,                     0x4000000,  6 },
    { "\xfd\xbf\xbf\xbf\xbf\xbf",       VINF_SUCCESS,                     0x7fffffff, 6 },
    { "\x80",                           VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xbf",                           VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xfe\x80\x80\x80\x80\x80\x80",   VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xff",                           VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xc3",                           VERR_INVALID_UTF8_ENCODING,       0,          0 },  /* cut by the terminator */
    { "\xe2\x82",                       VERR_INVALID_UTF8_ENCODING,       0,          0 },
    { "\xe2\x28\xa1",                   VERR_INVALID_UTF8_ENCODING,       0,          0 },  /* missing continuation */
    { "\xfd\xbf\xbf\xbf\xbf",           VERR_INVALID_UTF8_ENCODING,       0,          0 },
};

} /* anonymous namespace */

// Feeds each row to the cursor decoder, the bounded decoder, the validators and the counter, so
// they cannot drift apart in what they accept.
TEST(Utf8Decode, TableThroughEveryDecoder)
{
    for (const DECODECASE &Case : g_aDecodeCases)
    {
        // The expectations below do not stop the loop, so the trace tells which row failed. Going
        // through std::string prints the bytes escaped.
        SCOPED_TRACE(testing::PrintToString(std::string(Case.pszBytes)));
        size_t const cb = std::strlen(Case.pszBytes);

        /* Cursor decoder: consumes the sequence, or one byte on failure. */
        const char *psz = Case.pszBytes;
        RTUNICP uc = 0;
        EXPECT_EQ(RTStrGetCpEx(&psz, &uc), Case.rc);
        EXPECT_EQ(uc, RT_SUCCESS(Case.rc) ? Case.uc : RTUNICP_INVALID);
        // A failed decode does not skip the whole broken sequence. For e2 28 a1 the cursor stops
        // at 28, which is then decoded as an ordinary character.
        EXPECT_EQ(static_cast<size_t>(psz - Case.pszBytes), RT_SUCCESS(Case.rc) ? Case.cbSeq : 1);
        EXPECT_EQ(RTStrGetCp(Case.pszBytes), RT_SUCCESS(Case.rc) ? Case.uc : RTUNICP_INVALID);

        /* Bounded decoder over an exact buffer: never reads past it. */
        ExactBytes Exact(Case.pszBytes);
        const char *pszN = Exact.get();
        // The terminator is not counted, so a truncated row such as e2 82 is cut here by the
        // length alone.
        size_t cchLeft = cb;
        EXPECT_EQ(RTStrGetCpNEx(&pszN, &cchLeft, &uc), Case.rc);
        size_t const cbUsed = RT_SUCCESS(Case.rc) ? Case.cbSeq : 1;
        EXPECT_EQ(static_cast<size_t>(pszN - Exact.get()), cbUsed);
        // Pointer and remaining length must move together: e2 28 a1 starts with 3 and leaves 2,
        // while f4 90 80 80 starts with 4 and leaves 0.
        EXPECT_EQ(cchLeft, cb - cbUsed);

        /* Validation and counting see the same status. */
        EXPECT_EQ(RTStrValidateEncoding(Case.pszBytes), Case.rc);
        EXPECT_EQ(RTStrValidateEncodingEx(Exact.get(), cb, 0), Case.rc);
        EXPECT_EQ(RTStrIsValidEncoding(Case.pszBytes), RT_SUCCESS(Case.rc));
        // RTStrUniLen has no status to return, so invalid text shows up as a count of 0.
        EXPECT_EQ(RTStrUniLen(Case.pszBytes), RT_SUCCESS(Case.rc) ? 1U : 0U);
    }
}

TEST(Utf8Decode, BoundedDecoderLimits)
{
    /* Remaining length 0: nothing consumed. */
    const char *psz = "abc";
    size_t cch = 0;
    RTUNICP uc = 0;
    // Readable bytes do follow, but the limit decides. This has its own status and, unlike an
    // encoding error, does not move the pointer by one.
    EXPECT_EQ(RTStrGetCpNExInternal(&psz, &cch, &uc), VERR_END_OF_STRING);
    EXPECT_EQ(uc, RTUNICP_INVALID);
    EXPECT_STREQ(psz, "abc");
    EXPECT_EQ(cch, 0U);

    /* A three-byte sequence cut by the limit fails; with its full length it decodes. */
    const char *pszEuro = "\xe2\x82\xac";
    psz = pszEuro;
    // The third byte is present in the literal, so a decoder that ignored the limit would wrongly
    // succeed here.
    cch = 2;
    EXPECT_EQ(RTStrGetCpNEx(&psz, &cch, &uc), VERR_INVALID_UTF8_ENCODING);
    // The one-byte rule holds for a cut sequence too: the pointer advances by 1 and the length
    // drops from 2 to 1.
    EXPECT_EQ(psz, pszEuro + 1);
    EXPECT_EQ(cch, 1U);
    EXPECT_EQ(RTStrValidateEncodingEx(pszEuro, 2, 0), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(RTStrValidateEncodingEx(pszEuro, 3, 0), VINF_SUCCESS);
    psz = pszEuro;
    cch = 3;
    EXPECT_EQ(RTStrGetCpNEx(&psz, &cch, &uc), VINF_SUCCESS);
    // e2 82 ac carries the bits 2, 02 and 2c, that is 0x2000 + 0x80 + 0x2c.
    EXPECT_EQ(uc, 0x20acU);
    EXPECT_EQ(cch, 0U);
}

TEST(Utf8Encode, PutCpTable)
{
    // Values that may not be encoded (surrogates, 0xfffe, 0xffff and anything above 0x7fffffff)
    // are expected to come out as the single byte 0x7f.
    static const struct { RTUNICP uc; const char *pszBytes; } s_aCases[] =
    {
        { 0x41,       "A" },
        { 0x7f,       "\x7f" },
        { 0x80,       "\xc2\x80" },
        { 0x7ff,      "\xdf\xbf" },
        { 0x800,      "\xe0\xa0\x80" },
        { 0xd7ff,     "\xed\x9f\xbf" },
        { 0xd800,     "\x7f" },
        { 0xdfff,     "\x7f" },
        { 0xfffd,     "\xef\xbf\xbd" },
        { 0xfffe,     "\x7f" },
        { 0xffff,     "\x7f" },
        { 0x10000,    "\xf0\x90\x80\x80" },
        { 0x10ffff,   "\xf4\x8f\xbf\xbf" },
        { 0x1fffff,   "\xf7\xbf\xbf\xbf" },
        { 0x200000,   "\xf8\x88\x80\x80\x80" },
        { 0x3ffffff,  "\xfb\xbf\xbf\xbf\xbf" },
        { 0x4000000,  "\xfc\x84\x80\x80\x80\x80" },
        { 0x7fffffff, "\xfd\xbf\xbf\xbf\xbf\xbf" },
        { 0x80000000, "\x7f" },
        { 0xffffffff, "\x7f" },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(Case.uc);
        // The longest form takes 6 bytes, so at least two zeros stay behind it and terminate the
        // text for the RTStrGetCp call below.
        char szBuf[8] = { 0 };
        char *pszEnd = RTStrPutCp(szBuf, Case.uc);
        size_t const cbExpect = std::strlen(Case.pszBytes);
        EXPECT_EQ(static_cast<size_t>(pszEnd - szBuf), cbExpect);
        EXPECT_EQ(std::memcmp(szBuf, Case.pszBytes, cbExpect), 0);
        // The size function must agree with the encoder for replaced values as well: 0xd800 has
        // size 1, not 3.
        EXPECT_EQ(RTStrCpSize(Case.uc), cbExpect);
        // A replaced value cannot round-trip, since 0xd800 would read back as 0x7f. The second
        // condition keeps the genuine 0x7f row in the check.
        if (std::strcmp(Case.pszBytes, "\x7f") != 0 || Case.uc == 0x7f)
        {
            EXPECT_EQ(RTStrGetCp(szBuf), Case.uc);      /* encodable values decode back */
        }
    }
}

TEST(Utf8Validate, ExFlags)
{
    // Flag 1 demands the terminator within cch, flag 2 demands that cch is the exact length, and
    // with both the terminator counts as part of it. For "abc", cch 3 with flag 1 overflows
    // because the terminator lies outside, cch 4 with flag 2 underflows because the text ends
    // after 3, and cch 4 with flags 3 fits exactly. Any other bit is refused.
    static const struct { size_t cch; uint32_t fFlags; int rc; } s_aCases[] =
    {
        { 4, 3, VINF_SUCCESS },
        { 3, 3, VERR_BUFFER_OVERFLOW },
        { 5, 2, VERR_BUFFER_UNDERFLOW },
        { 3, 2, VINF_SUCCESS },
        { 4, 2, VERR_BUFFER_UNDERFLOW },
        { 5, 3, VERR_BUFFER_UNDERFLOW },
        { 3, 1, VERR_BUFFER_OVERFLOW },
        { 4, 1, VINF_SUCCESS },
        { 2, 0, VINF_SUCCESS },
        { 4, 4, VERR_INVALID_PARAMETER },
        { 4, 0x80000000, VERR_INVALID_PARAMETER },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "cch=" << Case.cch << " flags=" << Case.fFlags);
        // The literal is 4 bytes with its terminator, so for the rows with cch 5 the walk has to
        // stop at the terminator instead of trusting the length.
        EXPECT_EQ(RTStrValidateEncodingEx("abc", Case.cch, Case.fFlags), Case.rc);
    }

    /* An unterminated exact buffer: exact length without flag 1 succeeds. */
    ExactBytes Exact("ab\xc3\xa9");
    EXPECT_EQ(RTStrValidateEncodingEx(Exact.get(), Exact.cb, 2), VINF_SUCCESS);
    // With flag 1 added, the terminator would have to be among the 4 bytes. The overflow must be
    // reported without looking at a fifth.
    EXPECT_EQ(RTStrValidateEncodingEx(Exact.get(), Exact.cb, 3), VERR_BUFFER_OVERFLOW);
}

TEST(Utf8Count, CodePointsUnitsAndBytes)
{
    // One code point each of 1, 2, 3 and 4 bytes: 10 bytes, 4 code points.
    EXPECT_EQ(RTStrUniLen("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4U);
    // U+1F600 needs a surrogate pair, so the units are 1 + 1 + 1 + 2.
    EXPECT_EQ(RTStrCalcUtf16Len("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 5U);
    EXPECT_EQ(RTStrCalcUtf16Len("\xf0\x9f\x98\x80"), 2U);
    EXPECT_EQ(RTStrCalcLatin1Len("a\xc3\xa9\xc3\xbf"), 3U);
    // U+0100 is the first code point past Latin-1. The plain length functions have no status, so
    // the failure appears as 0.
    EXPECT_EQ(RTStrCalcLatin1Len("\xc4\x80"), 0U);

    // A value that none of the calls below should produce, so a count left unwritten is noticed.
    size_t c = 42;
    EXPECT_EQ(RTStrUniLenEx("abc", 2, &c), VINF_SUCCESS);
    EXPECT_EQ(c, 2U);
    EXPECT_EQ(RTStrUniLenEx("\x80", 1, &c), VERR_INVALID_UTF8_ENCODING);
    // On failure this function sets the count to 0, whereas the UTF-16 and Latin-1 length
    // functions below set RTSTR_MAX.
    EXPECT_EQ(c, 0U);
    // The count pointer is optional.
    EXPECT_EQ(RTStrUniLenEx("abc", 2, nullptr), VINF_SUCCESS);

    /* Beyond U+10FFFF: valid UTF-8, one code point, not UTF-16. */
    const char *pszBeyond = "\xf4\x90\x80\x80";
    EXPECT_EQ(RTStrValidateEncoding(pszBeyond), VINF_SUCCESS);
    EXPECT_EQ(RTStrUniLen(pszBeyond), 1U);
    EXPECT_EQ(RTStrCalcUtf16Len(pszBeyond), 0U);
    EXPECT_EQ(RTStrCalcUtf16LenEx(pszBeyond, RTSTR_MAX, &c), VERR_CANT_RECODE_AS_UTF16);
    EXPECT_EQ(c, RTSTR_MAX);
    EXPECT_EQ(RTStrCalcUtf16LenEx("\xfd\xbf\xbf\xbf\xbf\xbf", RTSTR_MAX, &c), VERR_CANT_RECODE_AS_UTF16);
    // Decoded loosely this would be 0x1fffff, which is also out of UTF-16 range. The encoding
    // error has to win over the recoding error.
    EXPECT_EQ(RTStrCalcUtf16LenEx("\xf8\x87\xbf\xbf\xbf", RTSTR_MAX, &c), VERR_INVALID_UTF8_ENCODING);

    EXPECT_EQ(RTStrCalcLatin1LenEx("a\xc4\x80", RTSTR_MAX, &c), VERR_NO_TRANSLATION);
    // No partial length is reported, although the leading 'a' could be translated.
    EXPECT_EQ(c, RTSTR_MAX);
    EXPECT_EQ(RTStrCalcLatin1LenEx("a\xc3\xa9", 3, &c), VINF_SUCCESS);
    EXPECT_EQ(c, 2U);

    // Bytes from 0x80 up become two UTF-8 bytes, giving 1 + 2 + 2.
    EXPECT_EQ(RTLatin1CalcUtf8Len("a\xe9\xff"), 5U);
    EXPECT_EQ(RTLatin1CalcUtf8LenEx("a\xe9\xff", 2, &c), VINF_SUCCESS);
    // The limit of 2 counts input bytes, so only 'a' and e9 are measured: 1 + 2.
    EXPECT_EQ(c, 3U);
}

TEST(Utf8ToUtf16, PlainConversion)
{
    PRTUTF16 pwsz = nullptr;
    ASSERT_EQ(RTStrToUtf16("a\xc3\xa9\xf0\x9f\x98\x80", &pwsz), VINF_SUCCESS);
    ASSERT_NE(pwsz, nullptr);
    // 0x1f600 - 0x10000 is 0xf600. Its upper ten bits, 0x3d, give 0xd83d and its lower ten, 0x200,
    // give 0xde00. The final 0 puts the terminator under the comparison too.
    static const RTUTF16 s_awcExpect[] = { 'a', 0xe9, 0xd83d, 0xde00, 0 };
    EXPECT_EQ(std::memcmp(pwsz, s_awcExpect, sizeof(s_awcExpect)), 0);
    RTUtf16Free(pwsz);

    // Any non-null value would do; it is never dereferenced and only makes the reset visible.
    pwsz = reinterpret_cast<PRTUTF16>(&pwsz);   /* must be reset to null */
    EXPECT_EQ(RTStrToUtf16("\xf4\x90\x80\x80", &pwsz), VERR_CANT_RECODE_AS_UTF16);
    EXPECT_EQ(pwsz, nullptr);
    // The good "ab" in front does not lead to a partial result.
    EXPECT_EQ(RTStrToUtf16("ab\xed\xa0\x80", &pwsz), VERR_CODE_POINT_SURROGATE);
    EXPECT_EQ(pwsz, nullptr);

    // Empty input is a success with an allocated string that holds just the terminator, so it has
    // to be freed like any other.
    ASSERT_EQ(RTStrToUtf16("", &pwsz), VINF_SUCCESS);
    EXPECT_EQ(pwsz[0], 0);
    RTUtf16Free(pwsz);
}

TEST(Utf8ToUtf16, CallerBufferRule)
{
    const char *psz = "a\xc3\xa9\xf0\x9f\x98\x80";      /* 4 units */

    /* Exactly fitting: output length + 1. */
    RTUTF16 awc[8];
    // Fill with a marker that the conversion does not produce, so each written unit can be told
    // from an untouched one.
    for (RTUTF16 &wc : awc)
        wc = 0x5555;
    PRTUTF16 pwsz = awc;
    size_t cwc = 0;
    // Capacity is counted in units and includes the terminator: 4 + 1 = 5.
    EXPECT_EQ(RTStrToUtf16Ex(psz, RTSTR_MAX, &pwsz, 5, &cwc), VINF_SUCCESS);
    // An unchanged pointer shows that the caller's buffer was used and nothing was allocated.
    EXPECT_EQ(pwsz, awc);
    EXPECT_EQ(cwc, 4U);
    EXPECT_EQ(awc[2], 0xd83d);
    EXPECT_EQ(awc[4], 0);
    EXPECT_EQ(awc[5], 0x5555);

    /* One unit short: overflow, nothing written, length still reported. */
    for (RTUTF16 &wc : awc)
        wc = 0x5555;
    cwc = 0;
    EXPECT_EQ(RTStrToUtf16Ex(psz, RTSTR_MAX, &pwsz, 4, &cwc), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(pwsz, awc);
    // The length leaves out the terminator, so a caller can retry with cwc + 1 units.
    EXPECT_EQ(cwc, 4U);
    for (RTUTF16 wc : awc)
        EXPECT_EQ(wc, 0x5555);

    /* Invalid input: the output pointer and the length stay untouched. */
    cwc = 77;
    // Eight units would be plenty, so only the encoding can fail. RTStrToUtf16 sets the pointer to
    // null on error; here it must keep the caller's buffer.
    EXPECT_EQ(RTStrToUtf16Ex("\xc0\x80", RTSTR_MAX, &pwsz, 8, &cwc), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(pwsz, awc);
    EXPECT_EQ(cwc, 77U);

    /* No caller buffer: allocated with max(capacity, length + 1) units. */
    pwsz = nullptr;
    EXPECT_EQ(RTStrToUtf16Ex(psz, RTSTR_MAX, &pwsz, 64, &cwc), VINF_SUCCESS);
    ASSERT_NE(pwsz, nullptr);
    // The request for 64 exceeds the 5 units needed, so index 63 must lie inside the allocation.
    // Had only 5 been allocated, this write would be out of bounds.
    pwsz[63] = 0;                                       /* the whole capacity is usable */
    EXPECT_EQ(pwsz[4], 0);
    RTUtf16Free(pwsz);

    /* Capacity 0 with a buffer pointer given: allocation too. */
    pwsz = awc;
    // Capacity 0 requests an allocation whatever the pointer holds. The limit of 3 input bytes
    // covers 'a' and the two-byte e9, hence 2 units.
    EXPECT_EQ(RTStrToUtf16Ex(psz, 3, &pwsz, 0, &cwc), VINF_SUCCESS);
    EXPECT_NE(pwsz, awc);
    EXPECT_EQ(cwc, 2U);
    EXPECT_EQ(pwsz[1], 0xe9);
    EXPECT_EQ(pwsz[2], 0);
    RTUtf16Free(pwsz);

    /* A limit that cuts the four-byte sequence. */
    pwsz = nullptr;
    // Five bytes take in 'a', c3 a9 and only half of the last sequence. The length pointer may be
    // null.
    EXPECT_EQ(RTStrToUtf16Ex(psz, 5, &pwsz, 0, nullptr), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(pwsz, nullptr);

    /* From an exact, unterminated buffer. */
    ExactBytes Exact("x\xe2\x82\xac");
    pwsz = nullptr;
    EXPECT_EQ(RTStrToUtf16Ex(Exact.get(), Exact.cb, &pwsz, 0, &cwc), VINF_SUCCESS);
    EXPECT_EQ(cwc, 2U);
    EXPECT_EQ(pwsz[1], 0x20ac);
    RTUtf16Free(pwsz);
}

TEST(Utf8ToUni, Conversions)
{
    PRTUNICP paCps = nullptr;
    // Code points above U+10FFFF, which UTF-16 refuses, pass through unchanged here: f4 90 80 80
    // is (4 << 18) + (0x10 << 12) = 0x110000.
    ASSERT_EQ(RTStrToUni("a\xf4\x90\x80\x80\xfd\xbf\xbf\xbf\xbf\xbf", &paCps), VINF_SUCCESS);
    EXPECT_EQ(paCps[0], 0x61U);
    EXPECT_EQ(paCps[1], 0x110000U);
    EXPECT_EQ(paCps[2], 0x7fffffffU);
    EXPECT_EQ(paCps[3], 0U);
    RTUniFree(paCps);

    EXPECT_EQ(RTStrToUni("\xef\xbf\xbe", &paCps), VERR_CODE_POINT_ENDIAN_INDICATOR);
    // paCps still held the address freed above, so this also shows that the failing call overwrote
    // it.
    EXPECT_EQ(paCps, nullptr);

    RTUNICP aCps[3] = { 9, 9, 9 };
    PRTUNICP pCps = aCps;
    size_t cCps = 0;
    EXPECT_EQ(RTStrToUniEx("ab", RTSTR_MAX, &pCps, 3, &cCps), VINF_SUCCESS);
    EXPECT_EQ(cCps, 2U);
    EXPECT_EQ(aCps[2], 0U);
    // The successful call stored 'a' here. Put the marker back so that the overflow below can be
    // seen to write nothing.
    aCps[0] = 9;
    // Three code points need four elements with the terminator. The length is reported all the
    // same.
    EXPECT_EQ(RTStrToUniEx("abc", RTSTR_MAX, &pCps, 3, &cCps), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cCps, 3U);
    EXPECT_EQ(aCps[0], 9U);
}

TEST(Utf8ToLatin1, Conversions)
{
    char *psz = nullptr;
    ASSERT_EQ(RTStrToLatin1("\xc3\xa9", &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "\xe9");
    RTStrFree(psz);

    // The input is well-formed UTF-8 but has no Latin-1 byte, which is kept apart from the
    // encoding error two checks further down.
    EXPECT_EQ(RTStrToLatin1("\xc4\x80", &psz), VERR_NO_TRANSLATION);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(RTStrToLatin1("\xc3", &psz), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(psz, nullptr);

    char szBuf[4];
    std::memset(szBuf, 'x', sizeof(szBuf));
    char *pszBuf = szBuf;
    size_t cch = 0;
    // The 5 input bytes shrink to 3 characters, so a capacity of 4 is an exact fit.
    EXPECT_EQ(RTStrToLatin1Ex("a\xc3\xa9\xc3\xbf", RTSTR_MAX, &pszBuf, 4, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 3U);
    EXPECT_STREQ(szBuf, "a\xe9\xff");
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(RTStrToLatin1Ex("a\xc3\xa9\xc3\xbf", RTSTR_MAX, &pszBuf, 3, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'x');

    pszBuf = nullptr;
    // The limit counts UTF-8 bytes and stops before "zz".
    EXPECT_EQ(RTStrToLatin1Ex("a\xc3\xa9zz", 3, &pszBuf, 0, &cch), VINF_SUCCESS);
    EXPECT_STREQ(pszBuf, "a\xe9");
    RTStrFree(pszBuf);
}

TEST(Latin1ToUtf8, Conversions)
{
    char *psz = nullptr;
    ASSERT_EQ(RTLatin1ToUtf8("a\xe9\xff", &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "a\xc3\xa9\xc3\xbf");
    RTStrFree(psz);

    char szBuf[6];
    char *pszBuf = szBuf;
    size_t cch = 0;
    // Here the output grows: 3 input bytes become 5, plus the terminator makes 6. One byte less
    // must fail without writing.
    EXPECT_EQ(RTLatin1ToUtf8Ex("a\xe9\xff", RTSTR_MAX, &pszBuf, 6, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 5U);
    EXPECT_STREQ(szBuf, "a\xc3\xa9\xc3\xbf");
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(RTLatin1ToUtf8Ex("a\xe9\xff", RTSTR_MAX, &pszBuf, 5, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'x');

    ExactBytes Exact("\xe9\xe9");
    pszBuf = nullptr;
    EXPECT_EQ(RTLatin1ToUtf8Ex(Exact.get(), Exact.cb, &pszBuf, 0, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 4U);
    EXPECT_STREQ(pszBuf, "\xc3\xa9\xc3\xa9");
    RTStrFree(pszBuf);
}

// The first argument is the start of the text, the second the position to step back from. The
// start is also the answer when no well-formed sequence ends at the position, so a caller cannot
// tell that case from having reached the first character.
TEST(Utf8PrevCp, WalkingBack)
{
    const char *psz = "a\xc3\xa9";
    EXPECT_EQ(RTStrPrevCp(psz, psz), psz);
    // From the end, the step passes the continuation byte a9 and lands on its lead c3 at offset 1.
    EXPECT_EQ(RTStrPrevCp(psz, psz + 3), psz + 1);
    EXPECT_EQ(RTStrPrevCp(psz, psz + 1), psz);
    EXPECT_EQ(RTStrPrevCp(psz + 1, psz), psz + 1);              /* position before the start */

    const char *pszCont = "\xa9\xa9";
    // Only continuation bytes and no lead, so the walk falls back to the start.
    EXPECT_EQ(RTStrPrevCp(pszCont, pszCont + 2), pszCont);

    const char *pszLead = "ab\xc3";                             /* lead byte just before */
    // A lead without its continuation is not a sequence, so the result is the start and not offset
    // 2.
    EXPECT_EQ(RTStrPrevCp(pszLead, pszLead + 3), pszLead);

    const char *pszMismatch = "ab\xe2\x82";                     /* 3-byte lead, one continuation */
    EXPECT_EQ(RTStrPrevCp(pszMismatch, pszMismatch + 4), pszMismatch);

    const char *pszFour = "ab\xf0\x9f\x98\x80";
    // The lead at offset 2 announces 4 bytes, which end exactly at position 6.
    EXPECT_EQ(RTStrPrevCp(pszFour, pszFour + 6), pszFour + 2);

    const char *pszSix = "a\xfd\xbf\xbf\xbf\xbf\xbf";
    EXPECT_EQ(RTStrPrevCp(pszSix, pszSix + 7), pszSix + 1);

    const char *pszSeven = "a\xfe\xbf\xbf\xbf\xbf\xbf\xbf";  /* six continuations: too long */
    EXPECT_EQ(RTStrPrevCp(pszSeven, pszSeven + 8), pszSeven);
}

TEST(Utf8Purge, Encoding)
{
    // Each offending byte becomes one '?', so the length never changes. In the first row e2 is
    // replaced, 28 survives as '(' and the stray a1 is replaced, giving 2. The literals are split
    // because a following 'b' would otherwise be read as part of the hex escape.
    static const struct { const char *pszIn; const char *pszOut; size_t cReplaced; } s_aCases[] =
    {
        { "a\xe2\x28\xa1" "b",      "a?(?b",                    2 },
        { "plain",                  "plain",                    0 },
        { "\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80", 0 },
        { "\xed\xa0\x80",           "???",                      3 },
        { "\xef\xbf\xbe" "x",       "???x",                     3 },
        { "\xc3",                   "?",                        1 },
        { "\xf4\x90\x80\x80",       "\xf4\x90\x80\x80",         0 },
    };
    for (const auto &Case : s_aCases)
    {
        // Purging works in place, so it needs a writable copy of the literal.
        std::string str(Case.pszIn);
        EXPECT_EQ(RTStrPurgeEncoding(&str[0]), Case.cReplaced) << Case.pszOut;
        EXPECT_EQ(str, Case.pszOut);
        EXPECT_EQ(RTStrValidateEncoding(str.c_str()), VINF_SUCCESS);
    }
}

TEST(Utf8Purge, ComplementSet)
{
    // Pairs of first and last code point, both included, ended by a zero pair.
    static const RTUNICP s_auAsciiLetters[] = { 'a', 'z', 'A', 'Z', 0, 0 };
    std::string str("ab-\xc3\xa9" "Z1");
    // The count is in code points, the replacement in bytes: '-', the two-byte e9 and '1' count 3
    // but overwrite 4 bytes.
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auAsciiLetters, '_'), 3);
    EXPECT_EQ(str, "ab___Z_");

    /* Bad arguments: -1 before anything is touched. */
    static const RTUNICP s_auBadPairs[] = { 'a', 'z', 'A', 0, 0, 0 };
    str = "ab-";
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auBadPairs, '_'), -1);
    // A zero replacement would cut the string short, and 0x80 in the next call is not a valid
    // UTF-8 character by itself.
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auAsciiLetters, '\0'), -1);
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auAsciiLetters, static_cast<char>(0x80)), -1);
    EXPECT_EQ(str, "ab-");

    /* An invalid sequence ends the walk with -1; earlier replacements stay. */
    str = "1a\x80" "2";
    // The '2' after the bad byte is outside the set but stays, as the walk never reaches it. So -1
    // can also mean a partly changed string.
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auAsciiLetters, '?'), -1);
    EXPECT_EQ(str, "?a\x80" "2");

    /* An empty list replaces every code point. */
    static const RTUNICP s_auNone[] = { 0, 0 };
    str = "\xe2\x82\xac";
    // One code point of three bytes: the count is 1, but three dots are written.
    EXPECT_EQ(RTStrPurgeComplementSet(&str[0], s_auNone, '.'), 1);
    EXPECT_EQ(str, "...");
}
