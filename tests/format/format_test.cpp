/*
 * Format engine: conversions, flags, widths, precisions and size prefixes
 * through RTStrPrintf (one table), the output- and format-callback protocol,
 * nesting and replacement, fixed-buffer truncation and allocating printing.
 */
#include <nelk/strformat.h>
#include <nelk/strbase.h>
#include <nelk/err.h>

#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <sys/mman.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static std::string fmt(const char *pszFormat, ...)
{
    char szBuf[512];
    va_list va;
    va_start(va, pszFormat);
    size_t cch = RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    EXPECT_EQ(cch, std::strlen(szBuf));
    return std::string(szBuf, cch);
}

namespace
{
struct FmtCase
{
    const char *pszCall;
    std::string strGot;
    const char *pszExpected;
};
}
#define FC(a_pszExpected, ...) FmtCase{ #__VA_ARGS__, fmt(__VA_ARGS__), a_pszExpected }

TEST(StrFormat, ConversionTable)
{
    static const RTUTF16 s_wszMixed[] = { 'h', 0xe9, 0x20ac, 0xd83d, 0xde00, 'z', 0 };
    static const RTUTF16 s_wszBad[]   = { 'a', 'b', 0xdc00, 'c', 0 };
    static const RTUNICP s_uszMixed[] = { 'a', 0xe9, 0x1f600, 'b', 0 };
    const FmtCase aCases[] =
    {
        /* literal text and %% */
        FC("plain", "plain"),
        FC("100%", "100%%"),
        FC("%%", "%%%%"),
        FC("ab", "a%5%b"),
        FC("xy", "x%yy"),
        FC("", ""),
        /* strings */
        FC("<NULL>", "%s", (const char *)NULL),
        FC("<NULL>", "%s", (const char *)(uintptr_t)0x10),
        FC("<NULL>", "%s", (const char *)((uintptr_t)1 << 47)),
        FC("abc", "%.3s", "abcdef"),
        FC("ab   |", "%-5s|", "ab"),
        FC("   ab", "%5s", "ab"),
        FC("   ab", "%05s", "ab"),
        FC("ab", "%S", "ab"),
        FC("", "%.*s", -3, "abc"),
        FC("", "%.s", "abc"),
        FC("  abc", "%*s", 5, "abc"),
        FC("abc  |", "%*s|", -5, "abc"),
        FC("\xc3", "%.1s", "\xc3\xa9"),
        /* UTF-16 and code-point strings */
        FC("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", "%ls", s_wszMixed),
        FC("h\xc3\xa9\xe2\x82\xac", "%.3ls", s_wszMixed),
        FC("  h\xc3\xa9", "%4.2ls", s_wszMixed),
        FC("h\xc3\xa9  |", "%-4.2ls|", s_wszMixed),
        FC("ab", "%ls", s_wszBad),
        FC("  ab", "%4ls", s_wszBad),
        FC("<NULL>", "%ls", (const RTUTF16 *)NULL),
        FC("a\xc3\xa9\xf0\x9f\x98\x80" "b", "%Ls", s_uszMixed),
        FC("a\xc3\xa9\xf0\x9f\x98\x80" "b", "%llS", s_uszMixed),
        FC(" a\xc3\xa9", "%3.2qs", s_uszMixed),
        FC("<NULL>", "%I64s", (const RTUNICP *)NULL),
        /* characters */
        FC("  x", "%3c", 'x'),
        FC("x  |", "%-3c|", 'x'),
        FC("A", "%c", 0x141),
        /* signed decimal */
        FC("0", "%d", 0),
        FC("-2147483648", "%d", INT_MIN),
        FC("2147483647", "%i", INT_MAX),
        FC("-9223372036854775808", "%lld", (long long)INT64_MIN),
        FC("-4294967296", "%lld", -4294967296LL),
        FC("    007", "%5.3d", 7),
        FC("-0042", "%05d", -42),
        FC("1 234 567", "%'d", 1234567),
        FC("123", "%'d", 123),
        FC("1 234", "%'d", 1234),
        FC("-123 456", "%'d", -123456),
        FC("12345", "%'05d", 12345),
        FC("70000", "%hd", 70000),
        FC("300", "%hhd", 300),
        FC("-1", "%hhd", -1),
        FC("+5", "%+d", 5),
        FC(" 5", "% d", 5),
        FC("+5", "%+ d", 5),
        FC("-5", "%+d", -5),
        FC("42   |", "%*d|", -5, 42),
        FC("42   |", "%-05d|", 42),
        FC("007    |", "%-5.3d|", 7),           /* precision zeros do not count against the width */
        FC("00042", "%.5d", 42),
        FC("0", "%.0d", 0),
        /* unsigned, octal, hexadecimal */
        FC("4294967295", "%u", 0xffffffffU),
        FC("18446744073709551615", "%llu", UINT64_MAX),
        FC("0x0", "%#x", 0),
        FC("0xff", "%#x", 255),
        FC("0XFF", "%#X", 255),
        FC("ABC", "%X", 0xabc),
        FC("010", "%#o", 8),
        FC("00", "%#o", 0),
        FC("17", "%o", 15),
        FC("123456", "%'x", 0x123456),
        FC("0x00ff", "%#06x", 255),
        FC("  0xff", "%#6x", 255),
        FC("5", "%+u", 5),
        FC("18446744073709551615", "%hu", -1),
        /* size prefixes */
        FC("-9223372036854775808", "%ld", LONG_MIN),
        FC("18446744073709551615", "%lu", ULONG_MAX),
        FC("123456789", "%lx", 0x123456789UL),
        FC("-1", "%I64d", (int64_t)-1),
        FC("-1", "%I32d", -1),
        FC("-1", "%Id", (int64_t)-1),
        FC("ffffffffffffffff", "%Ix", UINT64_MAX),
        FC("ffffffffffffffff", "%zx", SIZE_MAX),
        FC("-7", "%jd", (intmax_t)-7),
        FC("-7", "%td", (ptrdiff_t)-7),
        FC("-7", "%qd", (long long)-7),
        FC("ffffffffff", "%Lx", 0xffffffffffULL),
        /* pointers */
        FC("0000000000001234", "%p", (void *)0x1234),
        FC("00001234", "%8p", (void *)0x1234),
        FC("0x00000000001234", "%#p", (void *)0x1234),
        FC("1234  |", "%-6p|", (void *)0x1234),
        /* unknown conversions are dropped without consuming arguments */
        FC("a7", "a%e%f%g%d", 7),
        FC("<>", "<%k>"),
        /* format strings that end inside a conversion */
        FC("abc", "abc%"),
        FC("abc", "abc%-08.3l"),
        FC("abc", "abc%I6"),
        FC("abc", "abc%hh"),
        /* custom types: unknown letters print nothing, unregistered names a marker */
        FC("<missing:%R[nosuch]>5", "%R[nosuch]%d", (void *)NULL, 5),
        FC("bc", "%RQbc"),
    };
    for (const FmtCase &Case : aCases)
        EXPECT_EQ(Case.strGot, Case.pszExpected) << Case.pszCall;
}

/* Where the engine and C's printf agree (no precision, no "#", widths under
   the number area), the two must give the same text. */
TEST(StrFormat, AgreesWithCPrintfOnPlainFlags)
{
    static const char * const s_apszFlags[] = { "", "-", "0", "+", " ", "-+", "0+", "0 ", "- " };
    static const int s_acchWidth[] = { -1, 0, 1, 5, 12, 21 };
    static const char s_achConv[] = { 'd', 'u', 'x', 'X', 'o' };
    static const int64_t s_aiValues[] = { 0, 1, -1, 42, -42, 255, 65535, INT32_MAX, INT32_MIN, 1234567890 };
    for (const char *pszFlags : s_apszFlags)
        for (int cchWidth : s_acchWidth)
            for (char chConv : s_achConv)
                for (int64_t iValue : s_aiValues)
                {
                    char szFmt[32];
                    if (cchWidth >= 0)
                        std::snprintf(szFmt, sizeof(szFmt), "%%%s%d%c", pszFlags, cchWidth, chConv);
                    else
                        std::snprintf(szFmt, sizeof(szFmt), "%%%s%c", pszFlags, chConv);
                    char szExpected[64], szGot[64];
                    std::snprintf(szExpected, sizeof(szExpected), szFmt, (int)iValue);
                    RTStrPrintf(szGot, sizeof(szGot), szFmt, (int)iValue);
                    EXPECT_STREQ(szGot, szExpected) << szFmt << " of " << iValue;

                    std::string strFmt64(szFmt);
                    strFmt64.insert(strFmt64.size() - 1, "ll");
                    int64_t const i64Value = iValue * 1000003;
                    std::snprintf(szExpected, sizeof(szExpected), strFmt64.c_str(), (long long)i64Value);
                    RTStrPrintf(szGot, sizeof(szGot), strFmt64.c_str(), (long long)i64Value);
                    EXPECT_STREQ(szGot, szExpected) << strFmt64 << " of " << i64Value;
                }
}

/*
 * Output callback protocol.
 */
namespace
{
struct OutputLog
{
    std::vector<std::string> aCalls;
    std::vector<bool>        afNull;
    size_t                   cbReturnFactor = 1;
};
}

static size_t logOutput(void *pvArg, const char *pach, size_t cb)
{
    OutputLog *pLog = (OutputLog *)pvArg;
    pLog->aCalls.emplace_back(pach ? std::string(pach, cb) : std::string());
    pLog->afNull.push_back(pach == NULL);
    return cb * pLog->cbReturnFactor;
}

TEST(StrFormat, OutputCallbackRuns)
{
    OutputLog Log;
    size_t cch = RTStrFormat(logOutput, &Log, NULL, NULL, "ab%dcd%%e%3s|%-2c|", 42, "x", 'y');
    std::vector<std::string> aExpected = { "ab", "42", "cd", "%e", " ", " ", "x", "|", "y", " ", "|", "" };
    EXPECT_EQ(Log.aCalls, aExpected);
    EXPECT_TRUE(Log.afNull.back());
    EXPECT_EQ(cch, 15u);

    /* The engine adds up what the callback reports, not what it handed over. */
    OutputLog Log2;
    Log2.cbReturnFactor = 3;
    EXPECT_EQ(RTStrFormat(logOutput, &Log2, NULL, NULL, "abc%d", 7), 12u);

    /* UTF-16 strings go out one code point per call. */
    static const RTUTF16 s_wsz[] = { 'a', 0xe9, 'b', 0 };
    OutputLog Log3;
    RTStrFormat(logOutput, &Log3, NULL, NULL, "%ls", s_wsz);
    std::vector<std::string> aExpected3 = { "a", "\xc3\xa9", "b", "" };
    EXPECT_EQ(Log3.aCalls, aExpected3);

    /* A missing output callback formats nothing. */
    EXPECT_EQ(RTStrFormat(NULL, NULL, NULL, NULL, "abc"), 0u);
}

static size_t nestedFormat(OutputLog *pLog, const char *pszOuter, ...)
{
    va_list va;
    va_start(va, pszOuter);
    size_t cch = RTStrFormatV(logOutput, pLog, NULL, NULL, pszOuter, va);
    va_end(va);
    return cch;
}

static std::string nestedPrintf(const char *pszNested, ...)
{
    va_list va;
    va_start(va, pszNested);
    char szBuf[128];
    RTStrPrintf(szBuf, sizeof(szBuf), "<%N|%s>", pszNested, &va, "outer");
    /* The nested list was copied, not advanced: it still yields the first argument. */
    int iFirst = va_arg(va, int);
    va_end(va);
    return std::string(szBuf) + "/" + std::to_string(iFirst);
}

/* A list that designates itself: "%N" would nest forever without the depth limit. */
static va_list g_vaSelf;
static std::string selfNestingPrintf(int iDummy, ...)
{
    va_list va;
    va_start(va, iDummy);
    va_copy(g_vaSelf, va);
    char szBuf[256];
    RTStrPrintf(szBuf, sizeof(szBuf), "%N", "x%N", &g_vaSelf);
    va_end(g_vaSelf);
    va_end(va);
    return szBuf;
}

TEST(StrFormat, NestedAndReplacedFormats)
{
    EXPECT_EQ(selfNestingPrintf(0, "x%N", &g_vaSelf), std::string(32, 'x'));

    EXPECT_EQ(nestedPrintf("%d-%s", 12, "in"), "<12-in|outer>/12");
    EXPECT_EQ(fmt("a%N", (const char *)NULL, (va_list *)NULL), "a<NULL>");

    /* %M abandons the rest of the format and continues with the same arguments. */
    EXPECT_EQ(fmt("x%M never %d", "[%d %s]", 5, "five"), "x[5 five]");
    EXPECT_EQ(fmt("x%M", (const char *)NULL), "x<NULL>");

    /* The nested run ends with its own zero-length call in the middle of the output. */
    OutputLog Log;
    size_t cch = nestedFormat(&Log, "a%Nb", "n", (va_list *)&Log /* unused: "n" takes no argument */);
    std::vector<std::string> aExpected = { "a", "n", "", "b", "" };
    EXPECT_EQ(Log.aCalls, aExpected);
    EXPECT_EQ(cch, 3u);
}

/*
 * Format callbacks.
 */
static size_t testFormatCallback(void *pvArg, PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                 va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags, char chArgSize)
{
    int *pcCalls = (int *)pvArg;
    (*pcCalls)++;
    const char *psz = *ppszFormat;
    if (*psz == '%')
    {
        /* "%" after flags, width or precision: an unknown conversion like any other. */
        char szBuf[32];
        int cch = std::snprintf(szBuf, sizeof(szBuf), "[%% w%d]", cchWidth);
        *ppszFormat = psz + 1;
        return pfnOutput(pvArgOutput, szBuf, (size_t)cch);
    }
    if (*psz != 'y')
    {
        *ppszFormat = psz + 1;
        return 0;
    }
    /* "%y": print the int argument in brackets along with what the engine parsed. */
    char szBuf[96];
    int cch = std::snprintf(szBuf, sizeof(szBuf), "[%d w%d p%d f%#x s%c]", va_arg(*pArgs, int), cchWidth, cchPrecision,
                            fFlags, chArgSize ? chArgSize : '0');
    *ppszFormat = psz + 1;
    return pfnOutput(pvArgOutput, szBuf, (size_t)cch);
}

/* Formats "<%N>" of the nested format and arguments with testFormatCallback. */
static std::string nestedCallbackPrintf(int *pcCalls, const char *pszNested, ...)
{
    va_list va;
    va_start(va, pszNested);
    char szBuf[128];
    RTStrPrintfEx(testFormatCallback, pcCalls, szBuf, sizeof(szBuf), "<%N>", pszNested, &va);
    va_end(va);
    return szBuf;
}

TEST(StrFormat, FormatCallback)
{
    int cCalls = 0;
    char szBuf[128];
    size_t cch = RTStrPrintfEx(testFormatCallback, &cCalls, szBuf, sizeof(szBuf), "a%-5.2lly%dz%kq", 3, 4);
    EXPECT_STREQ(szBuf, "a[3 w5 p2 f0x4182 sL]4zq");
    EXPECT_EQ(cch, std::strlen(szBuf));
    EXPECT_EQ(cCalls, 2);

    /* Writes of the callback through the fixed-buffer output are truncated like the engine's own. */
    char szSmall[8];
    cch = RTStrPrintfEx(testFormatCallback, &cCalls, szSmall, sizeof(szSmall), "ab%ycd", 99);
    EXPECT_STREQ(szSmall, "ab[99 w");
    EXPECT_EQ(cch, 7u);

    /* "%5%" goes to the callback with the pointer at its second "%"; "%%" stays a literal "%". */
    cCalls = 0;
    RTStrPrintfEx(testFormatCallback, &cCalls, szBuf, sizeof(szBuf), "a%5%b%%c");
    EXPECT_STREQ(szBuf, "a[% w5]b%c");
    EXPECT_EQ(cCalls, 1);

    /* A nested run hands its unknown conversions to the same format callback. */
    cCalls = 0;
    EXPECT_EQ(nestedCallbackPrintf(&cCalls, "(%y)", 8), "<([8 w-1 p-1 f0x2000 s0])>");
    EXPECT_EQ(cCalls, 1);
}

/*
 * Fixed buffers.
 */
TEST(StrFormat, FixedBufferTruncation)
{
    char szBuf[16];
    std::memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTStrPrintf(szBuf, 0, "abc"), 0u);
    EXPECT_EQ(szBuf[0], 'X');
    EXPECT_EQ(RTStrPrintf(szBuf, 1, "abc%d", 5), 0u);
    EXPECT_EQ(szBuf[0], '\0');
    EXPECT_EQ(szBuf[1], 'X');
    EXPECT_EQ(RTStrPrintf(szBuf, 4, "abcdef"), 3u);
    EXPECT_STREQ(szBuf, "abc");
    EXPECT_EQ(RTStrPrintf(szBuf, 6, "ab%d", 123456), 5u);
    EXPECT_STREQ(szBuf, "ab123");
    EXPECT_EQ(RTStrPrintf(szBuf, 6, "%10s", "x"), 5u);
    EXPECT_STREQ(szBuf, "     ");
    /* The cut may fall inside a multi-byte character. */
    EXPECT_EQ(RTStrPrintf(szBuf, 3, "a\xc3\xa9"), 2u);
    EXPECT_STREQ(szBuf, "a\xc3");
    EXPECT_EQ(RTStrPrintf(NULL, 10, "abc"), 0u);

    /* Numbers that do not fit whole into the remaining space are cut too. */
    char szNum[70];
    std::memset(szNum, 'X', sizeof(szNum));
    EXPECT_EQ(RTStrPrintf(szNum, 20, "%40d", 1), 19u);
    EXPECT_EQ(std::string(szNum), std::string(19, ' '));
    EXPECT_EQ(szNum[20], 'X');
}

/*
 * Allocating printing.
 */

/* A custom type that outputs its value as one write of the byte count its user pointer names. */
static size_t hugeWriteHandler(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char *pszType, void const *pvValue,
                               int cchWidth, int cchPrecision, unsigned fFlags, void *pvUser)
{
    RT_NOREF(pszType, cchWidth, cchPrecision, fFlags);
    return pfnOutput(pvArgOutput, (const char *)pvValue, *(const size_t *)pvUser);
}

TEST(StrFormat, AllocatingPrintf)
{
    char *psz = NULL;
    EXPECT_EQ(RTStrAPrintf(&psz, "%s-%d", "abc", 42), 6);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "abc-42");
    RTStrFree(psz);

    /* Longer than the stack area: one growth and an exact-size result. */
    std::string strLong(3000, 'q');
    psz = NULL;
    EXPECT_EQ(RTStrAPrintf(&psz, "<%s>", strLong.c_str()), 3002);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), "<" + strLong + ">");
    RTStrFree(psz);

    /* Many small writes across several growth steps, and a padding run bigger than the step. */
    psz = RTStrAPrintf2("%*s|%s%s%s%s%s", 5000000, "7", strLong.c_str(), strLong.c_str(), strLong.c_str(),
                        strLong.c_str(), strLong.c_str());
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::strlen(psz), 5000001u + 5 * 3000u);
    EXPECT_EQ(psz[4999999], '7');
    EXPECT_EQ(psz[5000000], '|');
    RTStrFree(psz);

    /* A single write that would need a growth step above 1 GiB fails: -1 and a NULL result.  The
       handler hands over a read-only mapping that is never touched when the growth is refused. */
    size_t const cbHuge = ((size_t)1 << 30) + 4097;
    void *pvHuge = mmap(NULL, cbHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pvHuge, MAP_FAILED);
    ASSERT_EQ(RTStrFormatTypeRegister("hugewrite", hugeWriteHandler, (void *)&cbHuge), VINF_SUCCESS);
    psz = (char *)"sentinel";
    EXPECT_EQ(RTStrAPrintf(&psz, "ab%R[hugewrite]cd", pvHuge), -1);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(RTStrAPrintf2("%R[hugewrite]", pvHuge), nullptr);
    /* The same failure after the text has moved to the heap: the block is freed, the result is NULL. */
    psz = (char *)"sentinel";
    EXPECT_EQ(RTStrAPrintf(&psz, "%s%R[hugewrite]cd", strLong.c_str(), pvHuge), -1);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(RTStrFormatTypeDeregister("hugewrite"), VINF_SUCCESS);
    munmap(pvHuge, cbHuge);

    psz = RTStrAPrintf2("");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);
}

/* Padding blanks go out one at a time, so the growing record takes its ordinary steps however long
   the run: a width above 1 GiB gives the full text rather than one refused oversized step. */
TEST(StrFormat, AllocatingPaddingGrowsInOrdinarySteps)
{
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizers' allocators copy the block on each of the ~1000 growth steps";
#endif
    int const cchWidth = (1 << 30) + 4097;
    char *psz = NULL;
    ASSERT_EQ(RTStrAPrintf(&psz, "%*s|", cchWidth, "x"), cchWidth + 1);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(psz[0], ' ');
    EXPECT_EQ(psz[cchWidth - 2], ' ');
    EXPECT_EQ(psz[cchWidth - 1], 'x');
    EXPECT_EQ(psz[cchWidth], '|');
    EXPECT_EQ(psz[cchWidth + 1], '\0');
    RTStrFree(psz);
}

/*
 * Number formatters.
 */
TEST(StrFormat, FormatNumber)
{
    struct NumCase
    {
        uint64_t    uValue;
        unsigned    uBase;
        int         cchWidth;
        int         cchPrecision;
        uint32_t    fFlags;
        const char *pszExpected;
    };
    static const NumCase s_aCases[] =
    {
        { 0, 10, -1, -1, 0, "0" },
        { 255, 16, -1, -1, RTSTR_F_CAPITAL | RTSTR_F_SPECIAL, "0XFF" },
        { 5, 2, 8, -1, RTSTR_F_ZEROPAD, "00000101" },
        { 35, 36, -1, -1, 0, "35" },                        /* bad base: decimal */
        { 0xffffffff, 10, -1, -1, RTSTR_F_VALSIGNED, "-1" }, /* 32-bit when the high half is 0 */
        { 0xffffffff, 10, -1, -1, RTSTR_F_VALSIGNED | RTSTR_F_64BIT, "4294967295" },
        { 1234567, 10, 12, -1, RTSTR_F_THOUSAND_SEP, "   1 234 567" },
        { 1234567, 10, 12, -1, RTSTR_F_THOUSAND_SEP | RTSTR_F_LEFT, "1 234 567   " },
        { 42, 10, 6, -1, RTSTR_F_VALSIGNED | RTSTR_F_PLUS | RTSTR_F_ZEROPAD, "+00042" },
        { 42, 10, 6, 4, RTSTR_F_VALSIGNED | RTSTR_F_ZEROPAD, "000042" },
        { 42, 10, 4, 6, RTSTR_F_ZEROPAD, "000042" },
        { 7, 8, -1, 3, RTSTR_F_SPECIAL, "0007" },
        { 0xab, 16, 5, -1, RTSTR_F_SPECIAL | RTSTR_F_LEFT, "0xab " },
        { 12, 10, -1, -1, RTSTR_F_PLUS, "12" },             /* sign only for signed values */
    };
    for (const NumCase &Case : s_aCases)
    {
        char szBuf[64];
        int cch = RTStrFormatNumber(szBuf, Case.uValue, Case.uBase, Case.cchWidth, Case.cchPrecision, Case.fFlags);
        EXPECT_STREQ(szBuf, Case.pszExpected) << Case.uValue << " base " << Case.uBase << " flags " << Case.fFlags;
        EXPECT_EQ(cch, (int)std::strlen(Case.pszExpected));
    }

    /* The area caps: right-justification blanks at 62, zeros and trailing blanks at 63. */
    char szBuf[80];
    std::memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTStrFormatNumber(szBuf, 5, 10, 1000, -1, 0), 62);
    EXPECT_EQ(RTStrFormatNumber(szBuf, 5, 10, 1000, -1, RTSTR_F_ZEROPAD), 63);
    EXPECT_EQ(RTStrFormatNumber(szBuf, 5, 10, -1, 1000, 0), 63);
    EXPECT_EQ(RTStrFormatNumber(szBuf, 5, 10, 1000, -1, RTSTR_F_LEFT), 63);
    EXPECT_EQ(RTStrFormatNumber(szBuf, 5, 10, 1000, 1000, RTSTR_F_LEFT), 63);
    EXPECT_EQ(RTStrFormatNumber(szBuf, UINT64_MAX, 2, -1, -1, 0), 63);
    EXPECT_EQ(std::string(szBuf), std::string(63, '1'));
    EXPECT_EQ(szBuf[64], 'X');
    EXPECT_EQ(RTStrFormatNumber(szBuf, UINT64_MAX >> 1, 2, -1, -1, 0), 63);
    EXPECT_EQ(RTStrFormatNumber(NULL, 1, 10, -1, -1, 0), VERR_INVALID_POINTER);
}

TEST(StrFormat, SizedFormatters)
{
    char szBuf[80];
    EXPECT_EQ(RTStrFormatU8(szBuf, sizeof(szBuf), (uint8_t)0x1ff, 16, -1, -1, 0), 2);
    EXPECT_STREQ(szBuf, "ff");
    EXPECT_EQ(RTStrFormatU8(szBuf, 2, (uint8_t)0x1ff, 16, -1, -1, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "f");
    EXPECT_EQ(RTStrFormatU8(szBuf, 3, (uint8_t)0x1ff, 16, -1, -1, 0), 2);
    EXPECT_STREQ(szBuf, "ff");
    szBuf[0] = 'X';
    EXPECT_EQ(RTStrFormatU8(szBuf, 0, 1, 10, -1, -1, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'X');
    /* The function's own width bit replaces the caller's. */
    EXPECT_EQ(RTStrFormatU16(szBuf, sizeof(szBuf), 0xffff, 10, -1, -1, RTSTR_F_VALSIGNED | RTSTR_F_64BIT), 5);
    EXPECT_STREQ(szBuf, "65535");
    EXPECT_EQ(RTStrFormatU32(szBuf, 5, 0xffffffff, 10, -1, -1, RTSTR_F_VALSIGNED), 2);
    EXPECT_STREQ(szBuf, "-1");
    EXPECT_EQ(RTStrFormatU64(szBuf, sizeof(szBuf), 0xffffffff, 10, -1, -1, RTSTR_F_VALSIGNED), 10);
    EXPECT_STREQ(szBuf, "4294967295");
    EXPECT_EQ(RTStrFormatU64(szBuf, 4, 123456, 10, -1, -1, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "123");

    RTUINT128U u128;
    u128.s.Hi = 0;
    u128.s.Lo = 1;
    EXPECT_EQ(RTStrFormatU128(szBuf, sizeof(szBuf), &u128, 16, 40, 40, 0), 17);
    EXPECT_STREQ(szBuf, "00000000000000001");
    u128.s.Hi = 0xab;
    u128.s.Lo = 0xcd;
    EXPECT_EQ(RTStrFormatU128(szBuf, sizeof(szBuf), &u128, 10, -1, -1, RTSTR_F_CAPITAL), 20);
    EXPECT_STREQ(szBuf, "0XAB00000000000000CD");
    EXPECT_EQ(RTStrFormatU128(szBuf, 5, &u128, 16, -1, -1, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "ab00");
}

TEST(StrFormat, Float80)
{
    struct R80Case
    {
        uint64_t    u64Mantissa;
        uint16_t    uSignExp;
        const char *pszExpected;
    };
    static const R80Case s_aCases[] =
    {
        { UINT64_C(0x8000000000000000), 0x3fff, "+1m0x0000000000000000e0" },
        { 0, 0, "+0m0x0000000000000000e-16383" },
        { UINT64_C(0x8000000000000000), 0x0000, "+0" },
        { UINT64_C(0x8000000000000000), 0x8000, "-0" },
        { 0, 0x7fff, "+Inf" },
        { UINT64_C(0x8000000000000000), 0xffff, "-PInf" },
        { UINT64_C(0xc000000000000000), 0xffff, "-PNaN" },
        { UINT64_C(0xc000000000000000), 0xc000, "-1m0x4000000000000000e1" },
    };
    for (const R80Case &Case : s_aCases)
    {
        RTFLOAT80U2 r80;
        r80.s.u64Mantissa      = Case.u64Mantissa;
        r80.s.uSignAndExponent = Case.uSignExp;
        char szBuf[64];
        EXPECT_EQ(RTStrFormatR80u2(szBuf, sizeof(szBuf), &r80, 0, 0, 0), (ssize_t)std::strlen(Case.pszExpected));
        EXPECT_STREQ(szBuf, Case.pszExpected);

        RTFLOAT80U r80b;
        std::memcpy(&r80b, &r80, sizeof(r80b));
        EXPECT_EQ(RTStrFormatR80(szBuf, sizeof(szBuf), &r80b, 0, 0, 0), (ssize_t)std::strlen(Case.pszExpected));
        EXPECT_STREQ(szBuf, Case.pszExpected);
    }
    static_assert(sizeof(RTFLOAT80U) == 10 && sizeof(RTFLOAT80U2) == 10, "80-bit layouts");

    RTFLOAT80U2 r80;
    r80.s.u64Mantissa      = UINT64_C(0x8000000000000000);
    r80.s.uSignAndExponent = 0x3fff;
    char szSmall[6];
    EXPECT_EQ(RTStrFormatR80u2(szSmall, sizeof(szSmall), &r80, 0, 0, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szSmall, "+1m0x");
}
