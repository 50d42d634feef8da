/*
 * UTF-16 and Latin-1: allocation, length, copying, comparison, validation
 * (unpaired surrogates, endian indicators, limits that split a pair), code
 * points, the conversions with their caller-buffer rule, and purging.
 */
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

/** A heap copy of some units with nothing behind them. */
std::unique_ptr<RTUTF16[]> exactUnits(std::initializer_list<RTUTF16> List)
{
    // Sized to the units alone, so a function that reads past its limit leaves the allocation,
    // where a sanitizer build can catch it.
    std::unique_ptr<RTUTF16[]> p(new RTUTF16[List.size()]);
    size_t i = 0;
    for (RTUTF16 wc : List)
        p[i++] = wc;
    return p;
}

} /* anonymous namespace */

TEST(Utf16Alloc, AllocReallocDup)
{
    /* Odd sizes round up to whole units; the first unit is the terminator.
       (A sanitizer build checks the rounded size is really there.) */
    for (size_t cb : { 0, 1, 2, 5 })
    {
        PRTUTF16 pwsz = RTUtf16Alloc(cb);
        ASSERT_NE(pwsz, nullptr);
        EXPECT_EQ(pwsz[0], 0);
        // The sizes 0, 1, 2 and 5 give 1, 1, 1 and 3 units. The lower bound of one is there
        // because size 0 still yields a terminator.
        size_t const cwc = RT_MAX((cb + 1) / 2, 1U);
        pwsz[cwc - 1] = 0x1234;
        RTUtf16Free(pwsz);
    }

    PRTUTF16 pwsz = nullptr;
    // A null pointer makes this a fresh allocation. Both the first and the last unit are zero.
    ASSERT_EQ(RTUtf16Realloc(&pwsz, 5), VINF_SUCCESS);     /* new: 6 bytes */
    ASSERT_NE(pwsz, nullptr);
    EXPECT_EQ(pwsz[0], 0);
    EXPECT_EQ(pwsz[2], 0);
    pwsz[0] = 'a';
    pwsz[1] = 'b';
    // 20 bytes are 10 units. Growing keeps the old text and zeroes the new last unit, index 9, so
    // the buffer still ends in a terminator.
    ASSERT_EQ(RTUtf16Realloc(&pwsz, 20), VINF_SUCCESS);
    EXPECT_EQ(pwsz[0], 'a');
    EXPECT_EQ(pwsz[1], 'b');
    EXPECT_EQ(pwsz[9], 0);
    // Size zero frees the string and nulls the pointer, which is why no RTUtf16Free follows.
    ASSERT_EQ(RTUtf16Realloc(&pwsz, 0), VINF_SUCCESS);
    EXPECT_EQ(pwsz, nullptr);

    static const RTUTF16 s_wszAbc[] = { 'a', 'b', 'c', 0 };
    PRTUTF16 pwszDup = RTUtf16Dup(s_wszAbc);
    ASSERT_NE(pwszDup, nullptr);
    EXPECT_EQ(RTUtf16Cmp(pwszDup, s_wszAbc), 0);
    RTUtf16Free(pwszDup);

    pwszDup = nullptr;
    // The last argument asks for spare units behind the terminator: 3 + 1 + 3 = 7, so index 6 is
    // the last one that may be written.
    ASSERT_EQ(RTUtf16DupEx(&pwszDup, s_wszAbc, 3), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16Cmp(pwszDup, s_wszAbc), 0);
    pwszDup[6] = 0x4242;                                    /* room for three more units */
    RTUtf16Free(pwszDup);
}

TEST(Utf16Length, LenNLenEnd)
{
    static const RTUTF16 s_wszAbc[] = { 'a', 'b', 'c', 0 };
    EXPECT_EQ(RTUtf16Len(s_wszAbc), 3U);
    EXPECT_EQ(RTUtf16Len(nullptr), 0U);
    EXPECT_EQ(RTUtf16NLen(s_wszAbc, 10), 3U);
    EXPECT_EQ(RTUtf16NLen(s_wszAbc, 2), 2U);
    // The limit counts the units looked at. The terminator at index 3 is found with 10 but lies
    // just outside a limit of 3, which gives null.
    EXPECT_EQ(RTUtf16End(s_wszAbc, 10), &s_wszAbc[3]);
    EXPECT_EQ(RTUtf16End(s_wszAbc, 3), nullptr);

    size_t cwc = 0;
    EXPECT_EQ(RTUtf16NLenEx(s_wszAbc, 4, &cwc), VINF_SUCCESS);
    EXPECT_EQ(cwc, 3U);
    // No terminator within the limit is an error here, where RTUtf16NLen just returns the limit.
    // The length is still set, to that limit.
    EXPECT_EQ(RTUtf16NLenEx(s_wszAbc, 2, &cwc), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cwc, 2U);
}

TEST(Utf16Copy, CopyAndCat)
{
    static const RTUTF16 s_wszAbc[] = { 'a', 'b', 'c', 0 };
    RTUTF16 awc[6];

    // The size counts the terminator, so 4 is an exact fit for three letters.
    EXPECT_EQ(RTUtf16Copy(awc, 4, s_wszAbc), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16Cmp(awc, s_wszAbc), 0);
    // Room for 3 takes two letters and a terminator: the overflow is reported, yet the buffer
    // holds a proper string.
    EXPECT_EQ(RTUtf16Copy(awc, 3, s_wszAbc), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTUtf16CmpAscii(awc, "ab"), 0);
    // A marker to show that size zero writes nothing, not even a terminator. The old content then
    // remains, so a caller cannot count on an empty string.
    awc[0] = 'z';
    EXPECT_EQ(RTUtf16Copy(awc, 0, s_wszAbc), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(awc[0], 'z');

    EXPECT_EQ(RTUtf16CopyAscii(awc, 6, "hello"), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16CmpAscii(awc, "hello"), 0);
    // A byte above 0x7f is not ASCII. It becomes 0x7f and the copy goes on, so the buffer is
    // usable although the status is a failure.
    EXPECT_EQ(RTUtf16CopyAscii(awc, 3, "\xe9"), VERR_OUT_OF_RANGE);
    EXPECT_EQ(awc[0], 0x7f);
    EXPECT_EQ(awc[1], 0);
    // There is room for one unit, so "xy" is cut off and the bad byte is replaced. Both errors
    // apply, but only the overflow is returned.
    EXPECT_EQ(RTUtf16CopyAscii(awc, 2, "\xe9xy"), VERR_BUFFER_OVERFLOW);   /* truncation wins */
    EXPECT_EQ(awc[0], 0x7f);
    EXPECT_EQ(awc[1], 0);
    EXPECT_EQ(RTUtf16CopyAscii(awc, 0, "a"), VERR_BUFFER_OVERFLOW);

    EXPECT_EQ(RTUtf16CopyAscii(awc, 6, "ab"), VINF_SUCCESS);
    // Two letters, three more and the terminator fill the 6 units exactly.
    EXPECT_EQ(RTUtf16Cat(awc, 6, s_wszAbc), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16CmpAscii(awc, "ababc"), 0);
    // The buffer is already full, so nothing is appended and the text stays terminated.
    EXPECT_EQ(RTUtf16CatAscii(awc, 6, "x"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTUtf16CmpAscii(awc, "ababc"), 0);
    EXPECT_EQ(RTUtf16CopyAscii(awc, 6, "ab"), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16CatAscii(awc, 6, "xyz"), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16CmpAscii(awc, "abxyz"), 0);

    // Overwrites every unit, terminator included. Appending has to find the end of the existing
    // text within the size, and without one both functions refuse.
    for (RTUTF16 &wc : awc)
        wc = 'q';
    EXPECT_EQ(RTUtf16Cat(awc, 6, s_wszAbc), VERR_INVALID_PARAMETER);       /* no terminator */
    EXPECT_EQ(RTUtf16CatAscii(awc, 6, "a"), VERR_INVALID_PARAMETER);
}

TEST(Utf16Compare, CaseSensitiveAndAscii)
{
    static const RTUTF16 s_wszAbc[] = { 'a', 'b', 'c', 0 };
    static const RTUTF16 s_wszAbd[] = { 'a', 'b', 'd', 0 };
    static const RTUTF16 s_wszHigh[] = { 'a', 0xe9, 0 };
    static const RTUTF16 s_wszB[] = { 'B', 0 };
    EXPECT_EQ(RTUtf16Cmp(s_wszAbc, s_wszAbc), 0);
    EXPECT_EQ(RTUtf16Cmp(nullptr, nullptr), 0);
    // Null sorts before a string, and two nulls are equal.
    EXPECT_EQ(RTUtf16Cmp(nullptr, s_wszAbc), -1);
    EXPECT_EQ(RTUtf16Cmp(s_wszAbc, nullptr), 1);
    EXPECT_EQ(RTUtf16Cmp(s_wszAbc, s_wszAbd), -1);
    EXPECT_GT(RTUtf16Cmp(s_wszHigh, s_wszAbc), 0);         /* unsigned units */

    EXPECT_EQ(RTUtf16CmpAscii(s_wszAbc, "abc"), 0);
    EXPECT_EQ(RTUtf16CmpAscii(s_wszAbc, "abd"), -1);
    // When one string is the start of the other, the shorter one sorts first.
    EXPECT_EQ(RTUtf16CmpAscii(s_wszAbc, "ab"), 1);
    EXPECT_EQ(RTUtf16CmpAscii(s_wszAbc, "abcd"), -1);

    // Folding decides only whether letters are equal. 'B' is 0x42 and 'a' is 0x61, so the result
    // is -1, though b comes after a in the alphabet.
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszB, "a"), -1);           /* order of the unfolded values */
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszB, "b"), 0);
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszB, "C"), -1);
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszAbc, "ABC"), 0);
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszHigh, "aE"), 1);        /* a unit of 0x80 or above */
    EXPECT_EQ(RTUtf16ICmpAscii(s_wszAbc, "AB"), 1);
}

TEST(Utf16Compare, AgainstUtf8)
{
    static const RTUTF16 s_wszEmpty[] = { 0 };
    static const RTUTF16 s_wszPair[] = { 'a', 0xd83d, 0xde00, 0 };
    static const RTUTF16 s_wszLone[] = { 'a', 0xdc00, 0 };
    static const RTUTF16 s_wszE000[] = { 0xe000, 0 };
    // Null and the empty string are equal here, while null still sorts below a string with
    // content.
    EXPECT_EQ(RTUtf16CmpUtf8(nullptr, ""), 0);
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszEmpty, nullptr), 0);
    EXPECT_EQ(RTUtf16CmpUtf8(nullptr, "a"), -1);
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszPair, nullptr), 1);
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszPair, "a\xf0\x9f\x98\x80"), 0);
    // The last byte 0x81 makes U+1F601, one above the pair's U+1F600.
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszPair, "a\xf0\x9f\x98\x81"), -1);
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszPair, "a"), 1);
    /* Code-point order, not unit order: U+E000 sorts below U+1F600. */
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszE000, "\xf0\x9f\x98\x80"), -1);
    // Bad encoding on either side comes back as an ordinary order value, 1 for UTF-16 and -1 for
    // UTF-8, so the result alone does not reveal it.
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszLone, "a\xc3\xa9"), 1);   /* invalid UTF-16 */
    EXPECT_EQ(RTUtf16CmpUtf8(s_wszPair, "a\x80"), -1);      /* invalid UTF-8 */
}

TEST(Utf16Validate, Surrogates)
{
    // In the sixth row the first high surrogate is followed by another high one, so the good pair
    // behind it does not help. 0xfffe and 0xffff pass here although reading or converting them
    // fails, so a valid string may still be refused by a conversion.
    static const struct { std::vector<RTUTF16> awc; int rc; } s_aCases[] =
    {
        { { 'a', 'b', 0 },                  VINF_SUCCESS },
        { { 0xd83d, 0xde00, 0 },            VINF_SUCCESS },
        { { 0xdc00, 0 },                    VERR_INVALID_UTF16_ENCODING },
        { { 0xd800, 0 },                    VERR_INVALID_UTF16_ENCODING },
        { { 0xd800, 'a', 0 },               VERR_INVALID_UTF16_ENCODING },
        { { 0xd800, 0xd800, 0xdc00, 0 },    VERR_INVALID_UTF16_ENCODING },
        { { 0xfffe, 0 },                    VINF_SUCCESS },
        { { 0xffff, 'x', 0 },               VINF_SUCCESS },
    };
    for (const auto &Case : s_aCases)
    {
        EXPECT_EQ(RTUtf16ValidateEncoding(Case.awc.data()), Case.rc);
        EXPECT_EQ(RTUtf16IsValidEncoding(Case.awc.data()), RT_SUCCESS(Case.rc));
    }

    /* A limit right after a high surrogate fails, even with its low half behind it. */
    static const RTUTF16 s_wszPair[] = { 'a', 0xd83d, 0xde00, 0 };
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 2, 0), VERR_INVALID_UTF16_ENCODING);
    // With 0 as the last argument no terminator is needed within the limit.
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 3, 0), VINF_SUCCESS);
    // The terminator is at index 3. With 3 as the last argument a limit of 4 includes it and
    // passes, while a limit of 3 misses it and overflows.
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 4, 3), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 3, 3), VERR_BUFFER_OVERFLOW);
    // With 2, a limit of 5 reaches past the terminator, which is an underflow.
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 5, 2), VERR_BUFFER_UNDERFLOW);
    EXPECT_EQ(RTUtf16ValidateEncodingEx(s_wszPair, 4, 4), VERR_INVALID_PARAMETER);

    /* An unterminated high surrogate at the end of an exact buffer. */
    auto pExact = exactUnits({ 'a', 0xd800 });
    // Looking for the low half in a third unit would read outside the allocation, so the limit has
    // to be tested first.
    EXPECT_EQ(RTUtf16ValidateEncodingEx(pExact.get(), 2, 0), VERR_INVALID_UTF16_ENCODING);
}

TEST(Utf16CodePoints, GetAndPut)
{
    // The rows sit on the edges: both sides of the surrogate range, the first and last code points
    // that need a pair, and the two endian indicators. cwc is how far the pointer moves, which is
    // one unit on failure too, so a caller can go on behind the bad unit.
    static const struct { std::vector<RTUTF16> awc; int rc; RTUNICP uc; size_t cwc; } s_aCases[] =
    {
        { { 'a', 0 },               VINF_SUCCESS,                     0x61,     1 },
        { { 0xd7ff, 0 },            VINF_SUCCESS,                     0xd7ff,   1 },
        { { 0xe000, 0 },            VINF_SUCCESS,                     0xe000,   1 },
        { { 0xfffd, 0 },            VINF_SUCCESS,                     0xfffd,   1 },
        { { 0xd800, 0xdc00, 0 },    VINF_SUCCESS,                     0x10000,  2 },
        { { 0xdbff, 0xdfff, 0 },    VINF_SUCCESS,                     0x10ffff, 2 },
        { { 0xdc00, 0 },            VERR_INVALID_UTF16_ENCODING,      0,        1 },
        { { 0xd800, 0 },            VERR_INVALID_UTF16_ENCODING,      0,        1 },
        { { 0xd800, 0xd800, 0 },    VERR_INVALID_UTF16_ENCODING,      0,        1 },
        { { 0xfffe, 0 },            VERR_CODE_POINT_ENDIAN_INDICATOR, 0,        1 },
        { { 0xffff, 0 },            VERR_CODE_POINT_ENDIAN_INDICATOR, 0,        1 },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(Case.awc[0]);
        // The functions without a status report failure as RTUNICP_INVALID. The 0 in the failing
        // rows is only a filler.
        RTUNICP const ucExpect = RT_SUCCESS(Case.rc) ? Case.uc : RTUNICP_INVALID;
        EXPECT_EQ(RTUtf16GetCp(Case.awc.data()), ucExpect);
        EXPECT_EQ(RTUtf16GetCpInternal(Case.awc.data()), ucExpect);
        PCRTUTF16 pwc = Case.awc.data();
        // Starts at 0 so that RTUNICP_INVALID must have been stored by the failing call.
        RTUNICP uc = 0;
        EXPECT_EQ(RTUtf16GetCpEx(&pwc, &uc), Case.rc);
        EXPECT_EQ(uc, ucExpect);
        EXPECT_EQ(static_cast<size_t>(pwc - Case.awc.data()), Case.cwc);
    }

    // Writing has no status to return. Surrogates, 0xfffe, 0xffff and values above 0x10ffff come
    // out as a single 0x7f, so the pointer moves on even for a bad value.
    static const struct { RTUNICP uc; std::vector<RTUTF16> awc; } s_aPut[] =
    {
        { 0x41,       { 0x41 } },
        { 0xd7ff,     { 0xd7ff } },
        { 0xd800,     { 0x7f } },
        { 0xdfff,     { 0x7f } },
        { 0xe000,     { 0xe000 } },
        { 0xfffd,     { 0xfffd } },
        { 0xfffe,     { 0x7f } },
        { 0xffff,     { 0x7f } },
        { 0x10000,    { 0xd800, 0xdc00 } },
        { 0x1f600,    { 0xd83d, 0xde00 } },
        { 0x10ffff,   { 0xdbff, 0xdfff } },
        { 0x110000,   { 0x7f } },
        { 0xffffffff, { 0x7f } },
    };
    for (const auto &Case : s_aPut)
    {
        SCOPED_TRACE(Case.uc);
        RTUTF16 awc[3] = { 1, 1, 1 };
        PRTUTF16 pwcEnd = RTUtf16PutCp(awc, Case.uc);
        // Has to stop the test on a mismatch, as the loop below relies on the count.
        ASSERT_EQ(static_cast<size_t>(pwcEnd - awc), Case.awc.size());
        for (size_t i = 0; i < Case.awc.size(); i++)
            EXPECT_EQ(awc[i], Case.awc[i]);
        EXPECT_EQ(RTUtf16PutCpInternal(awc, Case.uc), pwcEnd);
    }
}

TEST(Utf16ToUtf8, Conversions)
{
    // The characters take 1, 2, 3 and 4 bytes in UTF-8, one of each length, which makes the 10
    // expected below.
    static const RTUTF16 s_wszMixed[] = { 'a', 0xe9, 0x20ac, 0xd83d, 0xde00, 0 };
    static const char s_szMixed[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    char *psz = nullptr;
    ASSERT_EQ(RTUtf16ToUtf8(s_wszMixed, &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, s_szMixed);
    RTStrFree(psz);
    EXPECT_EQ(RTUtf16CalcUtf8Len(s_wszMixed), 10U);

    // Passes the validation functions but has no accepted UTF-8 form here.
    static const RTUTF16 s_wszFffe[] = { 0xfffe, 0 };
    EXPECT_EQ(RTUtf16ToUtf8(s_wszFffe, &psz), VERR_CODE_POINT_ENDIAN_INDICATOR);
    EXPECT_EQ(psz, nullptr);
    static const RTUTF16 s_wszLone[] = { 'a', 0xdc00, 0 };
    EXPECT_EQ(RTUtf16ToUtf8(s_wszLone, &psz), VERR_INVALID_UTF16_ENCODING);
    EXPECT_EQ(psz, nullptr);
    // Zero is also the length of an empty string. Only the Ex form tells the two apart, through
    // its status and by setting the length to RTSTR_MAX.
    EXPECT_EQ(RTUtf16CalcUtf8Len(s_wszLone), 0U);
    size_t cch = 0;
    EXPECT_EQ(RTUtf16CalcUtf8LenEx(s_wszLone, RTSTR_MAX, &cch), VERR_INVALID_UTF16_ENCODING);
    EXPECT_EQ(cch, RTSTR_MAX);
    // A limit of 1 ends before the lone surrogate, which is then never examined.
    EXPECT_EQ(RTUtf16CalcUtf8LenEx(s_wszLone, 1, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 1U);

    /* Caller buffer: exact fit, then one byte short (unwritten). */
    char szBuf[11];
    std::memset(szBuf, 'x', sizeof(szBuf));
    // A non-null pointer together with a size selects the caller's buffer, so this result must not
    // be freed.
    char *pszBuf = szBuf;
    // 10 bytes and the terminator need 11. The returned length leaves the terminator out.
    EXPECT_EQ(RTUtf16ToUtf8Ex(s_wszMixed, RTSTR_MAX, &pszBuf, 11, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 10U);
    EXPECT_STREQ(szBuf, s_szMixed);
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(RTUtf16ToUtf8Ex(s_wszMixed, RTSTR_MAX, &pszBuf, 10, &cch), VERR_BUFFER_OVERFLOW);
    // The size is settled before anything is written, so there is no shortened text as there is
    // with RTUtf16Copy.
    EXPECT_EQ(szBuf[0], 'x');

    /* A limit inside the pair fails; before it, converts the prefix. */
    pszBuf = nullptr;
    // A null pointer with size 0 makes the function allocate. The limit of 4 ends after 0xd83d at
    // index 3, and the half pair is an error, not a shorter result.
    EXPECT_EQ(RTUtf16ToUtf8Ex(s_wszMixed, 4, &pszBuf, 0, &cch), VERR_INVALID_UTF16_ENCODING);
    EXPECT_EQ(pszBuf, nullptr);
    EXPECT_EQ(RTUtf16ToUtf8Ex(s_wszMixed, 3, &pszBuf, 0, &cch), VINF_SUCCESS);
    // The first three characters take 1 + 2 + 3 = 6 bytes.
    EXPECT_STREQ(pszBuf, "a\xc3\xa9\xe2\x82\xac");
    RTStrFree(pszBuf);
}

TEST(Utf16ToLatin1, Conversions)
{
    // Latin-1 covers the code points up to 0xff with equal values, so each unit here becomes one
    // byte.
    static const RTUTF16 s_wszOk[] = { 'a', 0xe9, 0xff, 0 };
    char *psz = nullptr;
    ASSERT_EQ(RTUtf16ToLatin1(s_wszOk, &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "a\xe9\xff");
    RTStrFree(psz);
    EXPECT_EQ(RTUtf16CalcLatin1Len(s_wszOk), 3U);

    // A whole pair is a proper character that Latin-1 lacks, so it fails for want of a
    // translation. A lone surrogate is an encoding error instead.
    static const struct { std::vector<RTUTF16> awc; int rc; } s_aFailures[] =
    {
        { { 0x100, 0 },             VERR_NO_TRANSLATION },
        { { 0xd83d, 0xde00, 0 },    VERR_NO_TRANSLATION },
        { { 0xdc00, 0 },            VERR_INVALID_UTF16_ENCODING },
        { { 0xfffe, 0 },            VERR_CODE_POINT_ENDIAN_INDICATOR },
    };
    for (const auto &Case : s_aFailures)
    {
        // Any non-null value will do. It is never read through and only lets the check below show
        // that failure nulls the output.
        psz = reinterpret_cast<char *>(&psz);
        EXPECT_EQ(RTUtf16ToLatin1(Case.awc.data(), &psz), Case.rc);
        EXPECT_EQ(psz, nullptr);
        EXPECT_EQ(RTUtf16CalcLatin1Len(Case.awc.data()), 0U);
        size_t cch = 0;
        EXPECT_EQ(RTUtf16CalcLatin1LenEx(Case.awc.data(), RTSTR_MAX, &cch), Case.rc);
        EXPECT_EQ(cch, RTSTR_MAX);
    }

    char szBuf[4];
    char *pszBuf = szBuf;
    size_t cch = 0;
    EXPECT_EQ(RTUtf16ToLatin1Ex(s_wszOk, RTSTR_MAX, &pszBuf, 4, &cch), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "a\xe9\xff");
    szBuf[0] = 'q';
    // Three bytes lack room for the terminator, so the call fails and the marker stays.
    EXPECT_EQ(RTUtf16ToLatin1Ex(s_wszOk, RTSTR_MAX, &pszBuf, 3, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'q');
    // The same size is enough once the limit cuts the input to two units.
    EXPECT_EQ(RTUtf16ToLatin1Ex(s_wszOk, 2, &pszBuf, 3, &cch), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "a\xe9");
}

TEST(Latin1ToUtf16, Conversions)
{
    PRTUTF16 pwsz = nullptr;
    ASSERT_EQ(RTLatin1ToUtf16("a\xe9\xff", &pwsz), VINF_SUCCESS);
    static const RTUTF16 s_wszExpect[] = { 'a', 0xe9, 0xff, 0 };
    EXPECT_EQ(RTUtf16Cmp(pwsz, s_wszExpect), 0);
    RTUtf16Free(pwsz);
    EXPECT_EQ(RTLatin1CalcUtf16Len("a\xe9\xff"), 3U);
    size_t cwc = 0;
    // The limit counts input bytes, and each gives one unit, so the length is also 2.
    EXPECT_EQ(RTLatin1CalcUtf16LenEx("a\xe9\xff", 2, &cwc), VINF_SUCCESS);
    EXPECT_EQ(cwc, 2U);

    RTUTF16 awc[4] = { 9, 9, 9, 9 };
    PRTUTF16 pwszBuf = awc;
    EXPECT_EQ(RTLatin1ToUtf16Ex("a\xe9\xff", RTSTR_MAX, &pwszBuf, 4, &cwc), VINF_SUCCESS);
    EXPECT_EQ(RTUtf16Cmp(awc, s_wszExpect), 0);
    awc[0] = 9;
    // The size is in units and 3 leaves no room for the terminator. As in the other direction,
    // nothing is written.
    EXPECT_EQ(RTLatin1ToUtf16Ex("a\xe9\xff", RTSTR_MAX, &pwszBuf, 3, &cwc), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(awc[0], 9);
    EXPECT_EQ(cwc, 3U);

    // Two bytes with no terminator behind them. They are given one by one because in a string
    // literal the 'b' would be read as a further digit of the hex escape.
    std::unique_ptr<char[]> pExact(new char[2] { '\xe9', 'b' });
    pwszBuf = nullptr;
    EXPECT_EQ(RTLatin1ToUtf16Ex(pExact.get(), 2, &pwszBuf, 0, &cwc), VINF_SUCCESS);
    EXPECT_EQ(pwszBuf[0], 0xe9);
    EXPECT_EQ(pwszBuf[1], 'b');
    // The result is terminated even though the source is not.
    EXPECT_EQ(pwszBuf[2], 0);
    RTUtf16Free(pwszBuf);
}

TEST(Utf16Purge, ComplementSet)
{
    // The permitted code points are given as pairs of first and last, and a pair of zeros ends the
    // list.
    static const RTUNICP s_auLetters[] = { 'a', 'z', 0, 0 };
    RTUTF16 awc[] = { 'a', '-', 0xd83d, 0xde00, 'b', 0 };
    // The count is of characters, not units: '-' and the surrogate pair make 2. The pair is
    // overwritten with two '_', so three appear and the string keeps its length.
    EXPECT_EQ(RTUtf16PurgeComplementSet(awc, s_auLetters, '_'), 2);
    static const RTUTF16 s_awcExpect[] = { 'a', '_', '_', '_', 'b', 0 };
    // The size takes in the terminator, so this also shows that it survived.
    EXPECT_EQ(std::memcmp(awc, s_awcExpect, sizeof(awc)), 0);

    RTUTF16 awcBad[] = { '1', 0xdc00, '2', 0 };
    // Work stops at the lone surrogate with what was done so far left in place: '1' is already
    // replaced and '2' was never reached. After -1 the string may be partly changed.
    EXPECT_EQ(RTUtf16PurgeComplementSet(awcBad, s_auLetters, '?'), -1);
    EXPECT_EQ(awcBad[0], '?');
    EXPECT_EQ(awcBad[2], '2');

    // A range from 'a' to 0 runs backwards and is refused.
    static const RTUNICP s_auBad[] = { 'a', 0, 0, 0 };
    RTUTF16 awcKeep[] = { '1', 0 };
    EXPECT_EQ(RTUtf16PurgeComplementSet(awcKeep, s_auBad, '?'), -1);
    // The replacement has to be ASCII, and 0xff is not.
    EXPECT_EQ(RTUtf16PurgeComplementSet(awcKeep, s_auLetters, static_cast<char>(0xff)), -1);
    // Bad arguments are refused before the string is touched, unlike the bad encoding above.
    EXPECT_EQ(awcKeep[0], '1');
}
