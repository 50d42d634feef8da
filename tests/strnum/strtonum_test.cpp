/*
 * Tests of text-to-number conversion: the 64-bit parsers with their signs,
 * base prefixes, overflow and trailing-text statuses, the narrower Ex forms,
 * the Full forms, the plain forms, and that no parser reads past the
 * terminator.
 */
#include <gtest/gtest.h>

#include <nelk/strnum.h>
#include <nelk/err.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

// Feeds text to the number parsers and compares the value and, where the form has them, the status
// and the stop position. callEx, callFull and callPlain turn a Width into a call of the matching
// typed function and widen its result to int64_t, so one table can mix widths. Two rules differ
// between the families: without digits an Ex form stores 0 where a Full form stores nothing, and
// an overflow status outranks trailing text in Ex but yields to it in Full.
TEST(StrToNum, UInt64Ex)
{
    // offNext is the expected distance from the start to the returned end pointer. In the sign
    // rows a minus flips the sign and a plus resets it to positive, so "--5" and "-+5" both give
    // 5. A 0x prefix counts only with a hex digit behind it; otherwise the 0 is the number and
    // parsing stops at the x, offset 1. In base 0 a leading 0 means octal, but "08" is read as
    // decimal 8. Values too big keep their low 64 bits, and the end pointer still moves past all
    // digits.
    static const struct { const char *psz; unsigned uBase; uint64_t u64; int rc; size_t offNext; } s_aCases[] =
    {
        { "0x1F",                   0, 31,                          VINF_SUCCESS,            4 },
        { "0x",                     0, 0,                           VWRN_TRAILING_CHARS,     1 },
        { "0X1f",                   0, 31,                          VINF_SUCCESS,            4 },
        { "010",                    0, 8,                           VINF_SUCCESS,            3 },
        { "08",                     0, 8,                           VINF_SUCCESS,            2 },
        { "0",                      0, 0,                           VINF_SUCCESS,            1 },
        { "0789",                   0, 7,                           VWRN_TRAILING_CHARS,     2 },
        { "1x",                     0, 1,                           VWRN_TRAILING_CHARS,     1 },
        { "-1",                     0, UINT64_MAX,                  VWRN_NEGATIVE_UNSIGNED,  2 },
        { "-0",                     0, 0,                           VWRN_NEGATIVE_UNSIGNED,  2 },
        { "--5",                   10, 5,                           VINF_SUCCESS,            3 },
        { "+-5",                   10, (uint64_t)-5,                VWRN_NEGATIVE_UNSIGNED,  3 },
        { "-+5",                   10, 5,                           VINF_SUCCESS,            3 },
        { " 5",                    10, 0,                           VERR_NO_DIGITS,          0 },
        { "",                       0, 0,                           VERR_NO_DIGITS,          0 },
        { "-",                      0, 0,                           VERR_NO_DIGITS,          1 },
        { "\xc3\xa9",               0, 0,                           VERR_NO_DIGITS,          0 },
        { "18446744073709551615",  10, UINT64_MAX,                  VINF_SUCCESS,           20 },
        { "18446744073709551616",  10, 0,                           VWRN_NUMBER_TOO_BIG,    20 },
        /* 10 * (2^61 - 1): the last step wraps to a value above the previous one. */
        { "23058430092136939510",  10, UINT64_C(4611686018427387894), VWRN_NUMBER_TOO_BIG, 20 },
        { "-18446744073709551616", 10, 0,                           VWRN_NUMBER_TOO_BIG,    21 },
        { "184467440737095516150 ",10, UINT64_C(18446744073709551606), VWRN_NUMBER_TOO_BIG, 21 },
        { "00000000000000000000000000042", 10, 42,                  VINF_SUCCESS,           29 },
        { "0xffffffffffffffff",     0, UINT64_MAX,                  VINF_SUCCESS,           18 },
        { "0x10000000000000000",    0, 0,                           VWRN_NUMBER_TOO_BIG,    19 },
        { "12 ",                   10, 12,                          VWRN_TRAILING_SPACES,    2 },
        { "12\t \t",               10, 12,                          VWRN_TRAILING_SPACES,    2 },
        { "12ab",                  10, 12,                          VWRN_TRAILING_CHARS,     2 },
        { "12 x",                  10, 12,                          VWRN_TRAILING_CHARS,     2 },
        { "12\n",                  10, 12,                          VWRN_TRAILING_CHARS,     2 },
        { "ff",                    16, 255,                         VINF_SUCCESS,            2 },
        { "0xfF",                  16, 255,                         VINF_SUCCESS,            4 },
        { "0xg",                   16, 0,                           VWRN_TRAILING_CHARS,     1 },
        { "0x10",                  10, 0,                           VWRN_TRAILING_CHARS,     1 },
        { "0x1F",                   8, 0,                           VWRN_TRAILING_CHARS,     1 },
        { "777",                    8, 511,                         VINF_SUCCESS,            3 },
        { "102",                    2, 2,                           VWRN_TRAILING_CHARS,     2 },
        { "Zz",                    36, 35 * 36 + 35,                VINF_SUCCESS,            2 },
    };
    for (const auto &Case : s_aCases)
    {
        // A start value that no row expects, so a parser that stores nothing is noticed. Rows with
        // VERR_NO_DIGITS expect 0 here, not the old value.
        uint64_t u64   = 0x5555;
        char    *pszNext = nullptr;
        EXPECT_EQ(RTStrToUInt64Ex(Case.psz, &pszNext, Case.uBase, &u64), Case.rc) << Case.psz;
        EXPECT_EQ(u64, Case.u64) << Case.psz;
        // Without digits the pointer still moves past signs: "-" ends at 1, while " 5" ends at 0
        // because leading blanks aren't skipped.
        EXPECT_EQ((size_t)(pszNext - Case.psz), Case.offNext) << Case.psz;
        /* The end and value pointers are optional. */
        EXPECT_EQ(RTStrToUInt64Ex(Case.psz, nullptr, Case.uBase, nullptr), Case.rc) << Case.psz;
    }
}

// Builds each string digit by digit and computes its value alongside in 128 bits, then expects the
// parser to agree in value, status and end pointer. The fixed seed makes a failing string come up
// again on the next run.
TEST(StrToNum, DecimalEveryLengthMatchesReference)
{
    /* Random digit strings of every length around the 64-bit limit, with
       blanks or letters behind some, against a wide-integer reference. */
    std::mt19937 Rng(7);
    // UINT64_MAX has 20 digits, so the lengths run from well below the limit to well above it.
    for (unsigned cDigits = 1; cDigits <= 25; cDigits++)
        for (unsigned iRound = 0; iRound < 200; iRound++)
        {
            std::string str;
            unsigned __int128 uRef = 0;
            bool fTooBig = false;
            for (unsigned i = 0; i < cDigits; i++)
            {
                // Round 0 is all nines, the largest value of its length, and round 1 is all zeros,
                // where many digits must not count as an overflow. The other rounds are random.
                unsigned const uDigit = iRound == 0 ? 9 : iRound == 1 ? 0 : Rng() % 10;
                str += (char)('0' + uDigit);
                uRef = uRef * 10 + uDigit;
                if (uRef > UINT64_MAX)
                {
                    // The flag has to stick, because the reduced value may look small again:
                    // 18446744073709551616 becomes 0. Cutting to 64 bits at each step leaves the
                    // same low bits as cutting once at the end, and it keeps the next
                    // multiplication by 10 within 128 bits.
                    fTooBig = true;
                    uRef &= UINT64_MAX;
                }
            }
            static const char * const s_apszTails[] = { "", " ", "x" };
            const char *pszTail = s_apszTails[iRound % 3];
            str += pszTail;
            // Too big comes first: an overflowing number reports that even with a blank or a
            // letter behind it.
            int const rcExpect = fTooBig ? VWRN_NUMBER_TOO_BIG
                               : *pszTail == ' ' ? VWRN_TRAILING_SPACES : *pszTail ? VWRN_TRAILING_CHARS : VINF_SUCCESS;
            for (unsigned uBase : { 10u, 0u })
            {
                // The decimal reference doesn't hold for octal text. A lone 0 is still tested,
                // also as "0x", where the value is 0 and the x is trailing text.
                if (uBase == 0 && str[0] == '0' && cDigits > 1)
                    continue; /* octal */
                uint64_t u64 = 0;
                char *pszNext = nullptr;
                ASSERT_EQ(RTStrToUInt64Ex(str.c_str(), &pszNext, uBase, &u64), rcExpect) << str;
                ASSERT_EQ(u64, (uint64_t)uRef) << str;
                // The tail is never part of the number, and digits beyond the limit are consumed
                // too.
                ASSERT_EQ((size_t)(pszNext - str.c_str()), cDigits) << str;
            }
        }
}

TEST(StrToNum, Int64Ex)
{
    // This form reports VWRN_NUMBER_TOO_BIG as soon as the magnitude reaches 2^63, whatever the
    // sign. So "-9223372036854775808" yields INT64_MIN together with the warning, and
    // 18446744073709551615 yields its bit pattern, -1. The warning also hides trailing text, as
    // the row with " x" shows.
    static const struct { const char *psz; unsigned uBase; int64_t i64; int rc; } s_aCases[] =
    {
        { "-5",                     10, -5,         VINF_SUCCESS },
        { "+-5",                    10, -5,         VINF_SUCCESS },
        { "--5",                    10, 5,          VINF_SUCCESS },
        { "-1",                      0, -1,         VINF_SUCCESS },
        { "-0x10",                   0, -16,        VINF_SUCCESS },
        { "9223372036854775807",    10, INT64_MAX,  VINF_SUCCESS },
        { "-9223372036854775807",   10, -INT64_MAX, VINF_SUCCESS },
        { "9223372036854775808",    10, INT64_MIN,  VWRN_NUMBER_TOO_BIG },
        { "-9223372036854775808",   10, INT64_MIN,  VWRN_NUMBER_TOO_BIG },
        { "-9223372036854775808 x", 10, INT64_MIN,  VWRN_NUMBER_TOO_BIG },
        { "18446744073709551615",   10, -1,         VWRN_NUMBER_TOO_BIG },
        { "-12 ",                   10, -12,        VWRN_TRAILING_SPACES },
        { "-",                      10, 0,          VERR_NO_DIGITS },
    };
    for (const auto &Case : s_aCases)
    {
        int64_t i64 = 0x5555;
        // The null end pointer is deliberate: the stop position is covered by the unsigned table.
        EXPECT_EQ(RTStrToInt64Ex(Case.psz, nullptr, Case.uBase, &i64), Case.rc) << Case.psz;
        EXPECT_EQ(i64, Case.i64) << Case.psz;
    }
}

/** The widths of the narrower forms, for one table over all of them. */
enum class Width { U32, U16, U8, I32, I16, I8, U64, I64 };

// Calls the Ex form for the width and returns its status. Widening keeps the value: an unsigned
// 255 stays 255 and a signed -1 stays -1. The 0x55 start value fits even int8_t, so it would show
// up unchanged if the parser stored nothing.
static int callEx(Width enmWidth, const char *psz, unsigned uBase, int64_t *pi64, char **ppszNext)
{
    int rc;
    switch (enmWidth)
    {
        case Width::U32: { uint32_t u = 0x55; rc = RTStrToUInt32Ex(psz, ppszNext, uBase, &u); *pi64 = u; break; }
        case Width::U16: { uint16_t u = 0x55; rc = RTStrToUInt16Ex(psz, ppszNext, uBase, &u); *pi64 = u; break; }
        case Width::U8:  { uint8_t  u = 0x55; rc = RTStrToUInt8Ex(psz, ppszNext, uBase, &u);  *pi64 = u; break; }
        case Width::I32: { int32_t  i = 0x55; rc = RTStrToInt32Ex(psz, ppszNext, uBase, &i);  *pi64 = i; break; }
        case Width::I16: { int16_t  i = 0x55; rc = RTStrToInt16Ex(psz, ppszNext, uBase, &i);  *pi64 = i; break; }
        case Width::I8:  { int8_t   i = 0x55; rc = RTStrToInt8Ex(psz, ppszNext, uBase, &i);   *pi64 = i; break; }
        // UINT64_MAX doesn't fit int64_t and comes out as -1, so tables must write large U64
        // results as negative numbers.
        case Width::U64: { uint64_t u = 0x55; rc = RTStrToUInt64Ex(psz, ppszNext, uBase, &u); *pi64 = (int64_t)u; break; }
        // Stands for I64. Being the default, it also makes sure that rc and *pi64 are set on every
        // path, so a new Width needs its own case or it is tested as 64-bit signed.
        default:         { int64_t  i = 0x55; rc = RTStrToInt64Ex(psz, ppszNext, uBase, &i);  *pi64 = i; break; }
    }
    return rc;
}

// Same scheme as callEx, without an end pointer. Here the 0x55 matters to the tables: it is the
// expected value when the text has no digits.
static int callFull(Width enmWidth, const char *psz, unsigned uBase, int64_t *pi64)
{
    int rc;
    switch (enmWidth)
    {
        case Width::U32: { uint32_t u = 0x55; rc = RTStrToUInt32Full(psz, uBase, &u); *pi64 = u; break; }
        case Width::U16: { uint16_t u = 0x55; rc = RTStrToUInt16Full(psz, uBase, &u); *pi64 = u; break; }
        case Width::U8:  { uint8_t  u = 0x55; rc = RTStrToUInt8Full(psz, uBase, &u);  *pi64 = u; break; }
        case Width::I32: { int32_t  i = 0x55; rc = RTStrToInt32Full(psz, uBase, &i);  *pi64 = i; break; }
        case Width::I16: { int16_t  i = 0x55; rc = RTStrToInt16Full(psz, uBase, &i);  *pi64 = i; break; }
        case Width::I8:  { int8_t   i = 0x55; rc = RTStrToInt8Full(psz, uBase, &i);   *pi64 = i; break; }
        case Width::U64: { uint64_t u = 0x55; rc = RTStrToUInt64Full(psz, uBase, &u); *pi64 = (int64_t)u; break; }
        default:         { int64_t  i = 0x55; rc = RTStrToInt64Full(psz, uBase, &i);  *pi64 = i; break; }
    }
    return rc;
}

// The plain forms take no base and return no status, so the value alone can be checked. Large U64
// values again turn negative.
static int64_t callPlain(Width enmWidth, const char *psz)
{
    switch (enmWidth)
    {
        case Width::U32: return RTStrToUInt32(psz);
        case Width::U16: return RTStrToUInt16(psz);
        case Width::U8:  return RTStrToUInt8(psz);
        case Width::I32: return RTStrToInt32(psz);
        case Width::I16: return RTStrToInt16(psz);
        case Width::I8:  return RTStrToInt8(psz);
        case Width::U64: return (int64_t)RTStrToUInt64(psz);
        default:         return RTStrToInt64(psz);
    }
}

TEST(StrToNum, NarrowEx)
{
    // A value that doesn't fit is cut to the low bits and reported as too big: 300 - 256 = 44,
    // 70000 - 65536 = 4464, and -129 + 256 = 127 for I8. This replaces the other warnings, so "-1"
    // as U32 is too big and not VWRN_NEGATIVE_UNSIGNED, while "-0" fits and keeps that status.
    // Unlike the 64-bit signed form, the smallest value, such as -128 for I8, is plain success.
    static const struct { Width enmWidth; const char *psz; int64_t iValue; int rc; } s_aCases[] =
    {
        { Width::U32, "-1",           0xffffffff,  VWRN_NUMBER_TOO_BIG },
        { Width::U32, "-0",           0,           VWRN_NEGATIVE_UNSIGNED },
        { Width::U32, "4294967295",   0xffffffff,  VINF_SUCCESS },
        { Width::U32, "4294967296",   0,           VWRN_NUMBER_TOO_BIG },
        { Width::U32, "12 ",          12,          VWRN_TRAILING_SPACES },
        { Width::U32, "x",            0,           VERR_NO_DIGITS },
        { Width::U16, "65535",        65535,       VINF_SUCCESS },
        { Width::U16, "65536",        0,           VWRN_NUMBER_TOO_BIG },
        { Width::U16, "70000 x",      4464,        VWRN_NUMBER_TOO_BIG },
        { Width::U8,  "255",          255,         VINF_SUCCESS },
        { Width::U8,  "256",          0,           VWRN_NUMBER_TOO_BIG },
        { Width::U8,  "300",          44,          VWRN_NUMBER_TOO_BIG },
        { Width::U8,  "0xff",         255,         VINF_SUCCESS },
        { Width::U8,  " 1",           0,           VERR_NO_DIGITS },
        { Width::I32, "2147483647",   INT32_MAX,   VINF_SUCCESS },
        { Width::I32, "2147483648",   INT32_MIN,   VWRN_NUMBER_TOO_BIG },
        { Width::I32, "-2147483648",  INT32_MIN,   VINF_SUCCESS },
        { Width::I32, "-2147483649",  INT32_MAX,   VWRN_NUMBER_TOO_BIG },
        { Width::I16, "-32768",       INT16_MIN,   VINF_SUCCESS },
        { Width::I16, "32768",        INT16_MIN,   VWRN_NUMBER_TOO_BIG },
        { Width::I8,  "127",          127,         VINF_SUCCESS },
        { Width::I8,  "128",          -128,        VWRN_NUMBER_TOO_BIG },
        { Width::I8,  "-128",         -128,        VINF_SUCCESS },
        { Width::I8,  "-129",         127,         VWRN_NUMBER_TOO_BIG },
        { Width::I8,  "-1 ",          -1,          VWRN_TRAILING_SPACES },
    };
    for (const auto &Case : s_aCases)
    {
        int64_t iValue;
        char   *pszNext = nullptr;
        EXPECT_EQ(callEx(Case.enmWidth, Case.psz, 0, &iValue, &pszNext), Case.rc) << Case.psz;
        EXPECT_EQ(iValue, Case.iValue) << Case.psz;
        // Only checks that the narrow forms pass an end pointer back; its exact position is left
        // to the 64-bit tests.
        EXPECT_NE(pszNext, nullptr) << Case.psz;
    }
}

TEST(StrToNum, Full)
{
    // Trailing text is an error here and wins over the warnings: "300 " as U8 gives
    // VERR_TRAILING_SPACES, yet the cut value 44 is stored. Without trailing text the warnings
    // come through as they are. The base decides what counts as trailing: "12ab" fails in base 10
    // and is 0x12ab in base 16.
    static const struct { Width enmWidth; const char *psz; unsigned uBase; int64_t iValue; int rc; } s_aCases[] =
    {
        { Width::U64, "12",                     10, 12,            VINF_SUCCESS },
        { Width::U64, "12 ",                    10, 12,            VERR_TRAILING_SPACES },
        { Width::U64, "12ab",                   10, 12,            VERR_TRAILING_CHARS },
        { Width::U64, "12ab",                   16, 0x12ab,        VINF_SUCCESS },
        { Width::U64, "-1",                     10, -1,            VWRN_NEGATIVE_UNSIGNED },
        { Width::U64, "-1 \t",                  10, -1,            VERR_TRAILING_SPACES },
        { Width::U64, "-1 x",                   10, -1,            VERR_TRAILING_CHARS },
        { Width::U64, "18446744073709551616",   10, 0,             VWRN_NUMBER_TOO_BIG },
        { Width::U64, "18446744073709551616 ",  10, 0,             VERR_TRAILING_SPACES },
        { Width::U64, "18446744073709551616x",  10, 0,             VERR_TRAILING_CHARS },
        { Width::U64, "",                       10, 0x55,          VERR_NO_DIGITS },   /* value left as it was */
        { Width::I64, "-9223372036854775808",   10, INT64_MIN,     VWRN_NUMBER_TOO_BIG },
        { Width::I64, "-12",                     0, -12,           VINF_SUCCESS },
        { Width::U32, "4294967296",             10, 0,             VWRN_NUMBER_TOO_BIG },
        { Width::U16, "-1",                     10, 0xffff,        VWRN_NUMBER_TOO_BIG },
        { Width::U8,  "300",                    10, 44,            VWRN_NUMBER_TOO_BIG },
        { Width::U8,  "300 ",                   10, 44,            VERR_TRAILING_SPACES },
        { Width::U8,  "255",                    10, 255,           VINF_SUCCESS },
        { Width::I8,  "-129",                   10, 127,           VWRN_NUMBER_TOO_BIG },
        { Width::I16, "0x7fff",                  0, 0x7fff,        VINF_SUCCESS },
        { Width::I32, "+7",                      0, 7,             VINF_SUCCESS },
    };
    for (const auto &Case : s_aCases)
    {
        int64_t iValue;
        EXPECT_EQ(callFull(Case.enmWidth, Case.psz, Case.uBase, &iValue), Case.rc) << Case.psz;
        EXPECT_EQ(iValue, Case.iValue) << Case.psz;
    }
}

TEST(StrToNum, FullLeavesValueAloneWithoutDigits)
{
    /* A failed parse stores nothing; text behind a number still stores it. */
    static const Width s_aenmWidths[] = { Width::U64, Width::U32, Width::U16, Width::U8,
                                          Width::I64, Width::I32, Width::I16, Width::I8 };
    for (Width enmWidth : s_aenmWidths)
    {
        // Parsed in base 16, where neither x nor g is a digit; a sign alone or a leading blank
        // doesn't help either.
        for (const char *psz : { "", "-", "+", " 1", "x", "-g" })
        {
            int64_t iValue;
            int const rc = callFull(enmWidth, psz, 16, &iValue);
            EXPECT_EQ(rc, VERR_NO_DIGITS) << psz;
            // 0x55 is the start value set inside callFull, so seeing it here proves that the
            // parser left its output untouched.
            EXPECT_EQ(iValue, 0x55) << psz << " width " << (int)enmWidth;
        }
        int64_t iValue;
        EXPECT_EQ(callFull(enmWidth, "7 x", 10, &iValue), VERR_TRAILING_CHARS);
        EXPECT_EQ(iValue, 7);
    }
}

TEST(StrToNum, Plain)
{
    // The base comes from the prefix, so "010" is 8 and "0x10" is 16. Values that don't fit wrap
    // silently, as 65537 - 65536 = 1 for U16. Text without digits gives 0, which a caller can't
    // tell from a real zero.
    static const struct { Width enmWidth; const char *psz; int64_t iValue; } s_aCases[] =
    {
        { Width::U64, "0x10",                16 },
        { Width::U64, "abc",                 0 },
        { Width::U64, "12abc",               12 },
        { Width::U64, "-1",                  -1 },
        { Width::U32, "010",                 8 },
        { Width::U16, "65537",               1 },
        { Width::U8,  "300",                 44 },
        { Width::I64, "-0x8000000000000000", INT64_MIN },
        { Width::I32, "-12",                 -12 },
        { Width::I16, "",                    0 },
        { Width::I8,  "-129",                127 },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(callPlain(Case.enmWidth, Case.psz), Case.iValue) << Case.psz;
}

TEST(StrToNum, NeverReadsPastTerminator)
{
    /* Exactly sized heap copies, so that an over-read trips the address sanitizer. */
    static const char * const s_apszTexts[] = { "", "0", "0x", "0X", "-", "+", "-0", "0x1", "07", "12", "12 ", "zz", "\t" };
    // The last four are outside 2 to 36. No status or value is checked for any base, just how far
    // the parser gets.
    static const unsigned s_auBases[] = { 0, 2, 8, 10, 16, 36, 1, 37, 255, 0xffffffff };
    for (const char *pszText : s_apszTexts)
    {
        // Counts the terminator, so the copy's last byte is the 0 itself and the one after it is
        // outside the allocation.
        size_t const cb = std::strlen(pszText) + 1;
        std::unique_ptr<char[]> pszCopy(new char[cb]);
        std::memcpy(pszCopy.get(), pszText, cb);
        for (unsigned uBase : s_auBases)
        {
            char *pszNext = nullptr;
            RTStrToUInt64Ex(pszCopy.get(), &pszNext, uBase, nullptr);
            // The end pointer may reach the terminator, at index cb - 1, but not pass it.
            EXPECT_LE(pszNext, pszCopy.get() + cb - 1) << pszText << " base " << uBase;
            int64_t i64;
            // Called for its reads alone: the status is ignored, and the value pointer is null,
            // which has to work for a Full form too.
            RTStrToInt8Full(pszCopy.get(), uBase, nullptr);
            RTStrToInt64Ex(pszCopy.get(), nullptr, uBase, &i64);
        }
    }
}
