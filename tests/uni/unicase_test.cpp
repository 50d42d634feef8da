/*
 * Case-insensitive comparison, search, case conversion and case predicates
 * of UTF-8 and UTF-16 strings: the main paths, the byte-wise fall-back at
 * invalid UTF-8, case pairs whose encodings differ in length, and broken
 * surrogates.
 */
#include <nelk/uni.h>

#include "internal/unicase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include <sys/mman.h>

namespace
{

int sign(int i)
{
    return i < 0 ? -1 : i > 0 ? 1 : 0;
}

std::u16string upper16(std::u16string str)
{
    RTUtf16ToUpper(reinterpret_cast<PRTUTF16>(str.data()));
    return str;
}

std::u16string lower16(std::u16string str)
{
    RTUtf16ToLower(reinterpret_cast<PRTUTF16>(str.data()));
    return str;
}

PCRTUTF16 w(const char16_t *pwsz)
{
    return reinterpret_cast<PCRTUTF16>(pwsz);
}

/*
 * Runs a check once with each block width of the ASCII run (16, 32 and 64
 * bytes; where the processor lacks one the next narrower runs again), the
 * widest last so that the rest of the program keeps it.
 */
void forEachBlockWidth(void (*pfnCheck)())
{
    for (int iLevel : { RTSTRICMP_SIMD_SSE2, RTSTRICMP_SIMD_AVX2, RTSTRICMP_SIMD_AVX512 })
    {
        SCOPED_TRACE(testing::Message() << "block width level " << iLevel);
        rtStrICmpLimitSimd(iLevel);
        pfnCheck();
    }
}

} /* namespace */


static void checkComparisons()
{
    struct { const char *psz1, *psz2; int iExpect; bool fExact; } const s_aCases[] =
    {
        { "ABC",            "abd",              -1, true  },  /* lower(c) - lower(d) */
        { "abc",            "ABC",               0, true  },
        { "",               "",                  0, true  },
        { "abc",            "ab",                1, false },
        { "ab",             "abc",              -1, false },
        { "\xc3\xa9",       "\xc3\x89",          0, true  },  /* e acute, small and capital */
        { "\xc3\xa9",       "\xc3\xa8",          1, true  },  /* 0xE9 - 0xE8 */
        { "\xc4\xb1x",      "Ix",                0, true  },  /* dotless i (2 bytes) against I (1 byte) */
        { "\xc4\xb0x",      "ix",                0, true  },  /* dotted capital I against i */
        { "\xe2\x84\xaa",   "k",                 0, true  },  /* Kelvin sign (3 bytes) against k */
        { "\xc3\x9f",       "ss",                1, false },  /* sharp s folds to nothing shorter */
        { "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", 0, true },  /* Deseret capital and small long i */
        /* Invalid sequences: the rests are compared byte by byte. */
        { "ab\xff" "c",     "AB\xff" "d",       -1, true  },
        { "ab\xff",         "ab\xfe",            1, true  },
        { "Ab\xff",         "aB\xff",            0, true  },  /* equal rests */
        { "abc",            "ab\xff",           -1, true  },  /* 'c' < 0xFF */
        { "ab\xc3(",        "ab\xc3(",           0, true  },  /* broken two-byte sequence in both */
        { "x\xc3\xa9",      "x\xc3(",            1, true  },  /* second broken after a match: bytes from the e acute */
        /* Bytes one case bit apart that are no letters differ. */
        { "@",              "`",               -32, true  },
        { "0123456789abcdefghij{", "0123456789ABCDEFGHIJ[", 32, true },
        { "0123456789abcdefghij^", "0123456789ABCDEFGHIJ~", -32, true },
        /* Past the first 64 bytes: a difference, a terminator, a code point. */
        { "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyzq",
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZs", -2, true },
        { "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz",
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, true },
        { "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\xc3\xa9z",
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\xc3\x89Z", 0, true },
    };
    for (auto const &Case : s_aCases)
    {
        int const iResult = RTStrICmp(Case.psz1, Case.psz2);
        if (Case.fExact)
            EXPECT_EQ(iResult, Case.iExpect) << Case.psz1 << " / " << Case.psz2;
        else
            EXPECT_EQ(sign(iResult), Case.iExpect) << Case.psz1 << " / " << Case.psz2;
    }

    const char *psz = "same";
    EXPECT_EQ(RTStrICmp(psz, psz), 0);
    EXPECT_EQ(RTStrICmp(nullptr, nullptr), 0);
    EXPECT_EQ(RTStrICmp(nullptr, ""), -1);
    EXPECT_EQ(RTStrICmp("", nullptr), 1);
}

TEST(UniStrICmp, Comparisons)
{
    forEachBlockWidth(checkComparisons);
}

static void checkBoundedComparisons()
{
    struct { const char *psz1, *psz2; size_t cchMax; int iExpect; } const s_aCases[] =
    {
        { "Hello",          "help",         3,   0  },
        { "Hello",          "help",         4,   -4 },  /* 'l' - 'p' */
        { "Hello",          "hello world",  5,   0  },
        { "Hello",          "hello world",  6,   -1 },  /* the terminator against ' ' */
        { "abc",            "xyz",          0,   0  },
        { "abc",            "ABC",          ~(size_t)0, 0 },
        /* The limit counts the first string's bytes. */
        { "\xc4\xb0" "a",   "ia",           2,   0  },
        { "\xc4\xb0" "a",   "ib",           3,   -1 },
        { "i" "a",          "\xc4\xb0" "b", 1,   'i' - 0xc4 },  /* the second's code point does not fit */
        { "ia",             "\xc4\xb0" "b", 2,   -1 },
        /* A sequence cut by the limit compares byte-wise over what is left. */
        { "a\xc3\xa9",      "A\xc3\xa8",    2,   0  },
        { "a\xc3\xa9",      "A\xc3\xa8",    3,   1  },
        /* The second string broken right after a two-byte match. */
        { "\xc3\xa9" "x",   "\xc3\x89\xff", 3,   'x' - 0xff },
        { "x\xc3\xa9",      "X\xc3(",       3,   0xa9 - '(' },
        { "\xff" "a",       "\xff" "b",     2,   'a' - 'b' },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(sign(RTStrNICmp(Case.psz1, Case.psz2, Case.cchMax)), sign(Case.iExpect))
            << Case.psz1 << " / " << Case.psz2 << " / " << Case.cchMax;

    EXPECT_EQ(RTStrNICmp(nullptr, "a", 1), -1);
    EXPECT_EQ(RTStrNICmp("a", nullptr, 1), 1);
    EXPECT_EQ(RTStrNICmp(nullptr, "a", 0), 0);
}

TEST(UniStrICmp, BoundedComparisons)
{
    forEachBlockWidth(checkBoundedComparisons);
}

/*
 * The ASCII run compares whole blocks: check every length up to a few
 * blocks, a difference, a terminator or a non-ASCII byte at every position,
 * with both strings ending right before an inaccessible page (a block that
 * read past the page would fault) and at every alignment.
 */
static void checkBlockBoundaries()
{
    size_t const cbPage = 4096;
    void *pvMap = mmap(nullptr, 4 * cbPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pvMap, MAP_FAILED);
    char *pbBase = static_cast<char *>(pvMap);
    ASSERT_EQ(mprotect(pbBase + cbPage, cbPage, PROT_NONE), 0);
    ASSERT_EQ(mprotect(pbBase + 3 * cbPage, cbPage, PROT_NONE), 0);
    char *pbEnd1 = pbBase + cbPage;       /* first string's page ends here */
    char *pbEnd2 = pbBase + 3 * cbPage;   /* second string's page ends here */

    auto refCmp = [](const char *psz1, const char *psz2, size_t cchMax) {
        for (size_t i = 0; i < cchMax; i++)
        {
            int const ch1 = tolower((unsigned char)psz1[i]), ch2 = tolower((unsigned char)psz2[i]);
            if (ch1 != ch2)
                return sign(ch1 - ch2);
            if (!ch1)
                return 0;
        }
        return 0;
    };

    unsigned cMismatches = 0;
    for (size_t cch = 0; cch <= 100 && cMismatches < 10; cch++)
        for (size_t offShift = 0; offShift < 3 && cMismatches < 10; offShift++)
        {
            /* Both strings end exactly at (or offShift bytes before) their page end. */
            char *psz1 = pbEnd1 - cch - 1 - offShift;
            char *psz2 = pbEnd2 - cch - 1;
            for (size_t i = 0; i < cch; i++)
            {
                psz1[i] = (char)('a' + (i * 7) % 26);
                psz2[i] = (char)('A' + (i * 7) % 26);
            }
            psz1[cch] = psz2[cch] = '\0';
            EXPECT_EQ(RTStrICmp(psz1, psz2), 0) << cch;
            EXPECT_EQ(RTStrNICmp(psz1, psz2, cch + 1), 0) << cch;

            for (size_t iPos = 0; iPos < cch; iPos++)
            {
                char const chSaved = psz2[iPos];
                static const char s_achOther[] = { '@', '[', '`', '{', 'Z', '\0', (char)0xc3 };
                for (char chOther : s_achOther)
                {
                    psz2[iPos] = chOther;
                    int const iExpect = chOther == (char)0xc3 ? 0 : refCmp(psz1, psz2, cch + 1);
                    if (chOther != (char)0xc3)
                    {
                        if (sign(RTStrICmp(psz1, psz2)) != iExpect || sign(RTStrNICmp(psz1, psz2, cch + 1)) != iExpect)
                            cMismatches++;
                        EXPECT_EQ(sign(RTStrICmp(psz1, psz2)), iExpect) << cch << " " << iPos << " " << (int)chOther;
                        EXPECT_EQ(sign(RTStrNICmp(psz1, psz2, cch + 1)), iExpect) << cch << " " << iPos;
                        EXPECT_EQ(RTStrNICmp(psz1, psz2, iPos), 0) << cch << " " << iPos;
                    }
                    else
                    {
                        /* An invalid sequence: compared byte-wise from there, 'a'..'z' < 0xc3. */
                        EXPECT_LT(RTStrICmp(psz1, psz2), 0) << cch << " " << iPos;
                        (void)iExpect;
                    }
                }
                psz2[iPos] = chSaved;
            }
        }
    munmap(pvMap, 4 * cbPage);
}

TEST(UniStrICmp, BlockBoundaries)
{
    forEachBlockWidth(checkBlockBoundaries);
}

/*
 * Limits below the first blocks' width with the strings well inside their
 * page, where whole blocks are compared and the bytes beyond the limit must
 * not count: a difference, a terminator or a non-ASCII byte at every
 * position against every limit up to past two blocks.
 */
TEST(UniStrICmp, ShortLimitsInsideThePage)
{
    size_t const cbPage = 4096;
    void *pvMap = mmap(nullptr, cbPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pvMap, MAP_FAILED);
    char *psz1 = static_cast<char *>(pvMap) + 64;
    char *psz2 = static_cast<char *>(pvMap) + 1024 + 3;
    size_t const cch = 40;
    for (size_t i = 0; i < cch; i++)
    {
        psz1[i] = (char)('a' + (i * 5) % 26);
        psz2[i] = (char)('A' + (i * 5) % 26);
    }
    psz1[cch] = psz2[cch] = '\0';

    static const char s_achOther[] = { '@', '[', '`', '{', 'Z', '\0', (char)0xc3 };
    for (size_t iPos = 0; iPos < cch; iPos++)
        for (char chOther : s_achOther)
        {
            char const chSaved = psz2[iPos];
            psz2[iPos] = chOther;
            for (size_t cchMax = 0; cchMax <= cch + 1; cchMax++)
            {
                /* ASCII differences by folded byte; the lead byte sorts above every letter. */
                int const ch1 = tolower((unsigned char)psz1[iPos]);
                int const ch2 = chOther == (char)0xc3 ? 0xc3 : tolower((unsigned char)chOther);
                int const iExpect = iPos >= cchMax ? 0 : sign(ch1 - ch2);
                EXPECT_EQ(sign(RTStrNICmp(psz1, psz2, cchMax)), iExpect) << iPos << " " << (int)chOther << " " << cchMax;
            }
            psz2[iPos] = chSaved;
        }
    munmap(pvMap, cbPage);
}

TEST(UniStrIStr, Search)
{
    struct { const char *pszHaystack, *pszNeedle; ptrdiff_t offExpect; } const s_aCases[] =
    {
        { "hello world",            "WORLD",            6  },
        { "hello world",            "o W",              4  },
        { "hello world",            "worlds",           -1 },
        { "hello",                  "",                 0  },
        { "",                       "a",                -1 },
        { "xIy",                    "\xc4\xb1",         1  },  /* dotless i finds I */
        { "xIy",                    "\xc4\xb1Y",        1  },
        { "ab\xc3\x89z",            "\xc3\xa9Z",        2  },
        { "x\xc7\x84y",             "\xc7\x85",         1  },  /* title case finds its capital */
        { "\xc7\x85",               "\xc7\x85",         -1 },  /* ...but not itself */
        { "a\xff" "b",              "\xff" "B",         1  },  /* invalid bytes match each other */
        { "123",                    "23",               1  },
    };
    for (auto const &Case : s_aCases)
    {
        char const *pszFound = RTStrIStr(Case.pszHaystack, Case.pszNeedle);
        if (Case.offExpect < 0)
            EXPECT_EQ(pszFound, nullptr) << Case.pszHaystack << " / " << Case.pszNeedle;
        else
            EXPECT_EQ(pszFound, Case.pszHaystack + Case.offExpect) << Case.pszHaystack << " / " << Case.pszNeedle;
    }
    EXPECT_EQ(RTStrIStr(nullptr, "a"), nullptr);
    EXPECT_EQ(RTStrIStr("a", nullptr), nullptr);
}

TEST(UniStrCase, InPlaceConversion)
{
    struct { const char *pszIn, *pszLower, *pszUpper; } const s_aCases[] =
    {
        { "ABC def 123",        "abc def 123",          "ABC DEF 123"        },
        { "\xc3\x80\xc3\xa9",   "\xc3\xa0\xc3\xa9",     "\xc3\x80\xc3\x89"   },
        { "\xe2\x84\xaa",       "\xe2\x84\xaa",         "\xe2\x84\xaa"       },  /* Kelvin: lower case is 1 byte */
        { "\xc4\xb0",           "\xc4\xb0",             "\xc4\xb0"           },  /* dotted I: lower case is 1 byte */
        { "\xc4\xb1",           "\xc4\xb1",             "\xc4\xb1"           },  /* dotless i: upper case is 1 byte */
        { "\xc8\xba",           "\xc8\xba",             "\xc8\xba"           },  /* U+023A: lower case is 3 bytes */
        { "\xc3\xbf",           "\xc3\xbf",             "\xc5\xb8"           },  /* y diaeresis uppers to U+0178 */
        { "\xc2\xb5",           "\xc2\xb5",             "\xce\x9c"           },  /* micro sign uppers to U+039C */
        { "\xc3\x9f",           "\xc3\x9f",             "\xc3\x9f"           },
        { "\xd0\x96\xd0\xb6",   "\xd0\xb6\xd0\xb6",     "\xd0\x96\xd0\x96"   },
        { "\xf0\x90\x90\x80",   "\xf0\x90\x90\xa8",     "\xf0\x90\x90\x80"   },
        { "A\xff" "B\xc3(",     "a\xff" "b\xc3(",       "A\xff" "B\xc3("     },  /* invalid bytes stay */
        { "",                   "",                     ""                   },
    };
    for (auto const &Case : s_aCases)
    {
        std::string strLower(Case.pszIn);
        EXPECT_EQ(RTStrToLower(strLower.data()), strLower.data());
        EXPECT_EQ(strLower, Case.pszLower) << Case.pszIn;

        std::string strUpper(Case.pszIn);
        EXPECT_EQ(RTStrToUpper(strUpper.data()), strUpper.data());
        EXPECT_EQ(strUpper, Case.pszUpper) << Case.pszIn;
    }
    EXPECT_EQ(RTStrToLower(nullptr), nullptr);
    EXPECT_EQ(RTStrToUpper(nullptr), nullptr);
}

TEST(UniStrCase, Predicates)
{
    struct { const char *psz; bool fFoldable, fUpper, fLower; } const s_aCases[] =
    {
        { "123 !",              false,  true,   true  },
        { "",                   false,  true,   true  },
        { "abc",                true,   false,  true  },
        { "ABC",                true,   true,   false },
        { "aBc",                true,   false,  false },
        { "\xe2\x85\xa0",       true,   true,   false },  /* U+2160 roman numeral one */
        { "\xe2\x92\xb6",       true,   true,   false },  /* U+24B6 circled A */
        { "\xc2\xaa",           true,   false,  true  },  /* U+00AA */
        { "\xcd\x85",           true,   false,  true  },  /* U+0345 */
        { "\xc7\x85",           false,  true,   true  },  /* title case U+01C5 is neither */
        { "\xe4\xb8\x80",       false,  true,   true  },  /* an ideograph */
        { "\xff\xc3" "A",       true,   true,   false },  /* invalid bytes are skipped */
    };
    for (auto const &Case : s_aCases)
    {
        EXPECT_EQ(RTStrIsCaseFoldable(Case.psz), Case.fFoldable) << Case.psz;
        EXPECT_EQ(RTStrIsUpperCased(Case.psz), Case.fUpper) << Case.psz;
        EXPECT_EQ(RTStrIsLowerCased(Case.psz), Case.fLower) << Case.psz;
    }
}

TEST(UniUtf16ICmp, Comparisons)
{
    struct { const char16_t *pwsz1, *pwsz2; int iExpect; bool fExact; } const s_aCases[] =
    {
        { u"ABC",                   u"abd",                 -1, true  },
        { u"abc",                   u"ABC",                 0,  true  },
        { u"ab",                    u"abc",                 -1, false },
        { u"\u0130x",               u"ix",                  0,  true  },
        { u"\u212a",                u"K",                   0,  true  },
        { u"\U00010400",            u"\U00010428",          0,  true  },  /* differ in the low unit */
        { u"\U00010428z",           u"\U00010400Z",         0,  true  },
        { u"\U00010400",            u"\U00010401",          -1, true  },  /* 0x10428 - 0x10429 */
        { u"\U0001F600",            u"\U0001F601",          -1, true  },
        { u"\U00010400",            u"A",                   1,  false },  /* surrogate against a letter */
    };
    for (auto const &Case : s_aCases)
    {
        int const iResult = RTUtf16ICmp(w(Case.pwsz1), w(Case.pwsz2));
        if (Case.fExact)
            EXPECT_EQ(iResult, Case.iExpect);
        else
            EXPECT_EQ(sign(iResult), Case.iExpect);
    }

    /* Broken surrogates decide by the unit difference. */
    static const RTUTF16 s_awcHighThenA[]  = { 0xd801, 'a', 0 };
    static const RTUTF16 s_awcHigh2ThenA[] = { 0xd802, 'a', 0 };
    EXPECT_EQ(RTUtf16ICmp(s_awcHighThenA, s_awcHigh2ThenA), -1);
    static const RTUTF16 s_awcLow1[] = { 0xdc00, 0 };
    static const RTUTF16 s_awcLow2[] = { 0xdc05, 0 };
    EXPECT_EQ(RTUtf16ICmp(s_awcLow1, s_awcLow2), -5);

    /* A broken second string whose surrogate folds equal to the first's pair
       must not be walked past its terminator (exact-size arrays for ASan). */
    static const RTUTF16 s_awcPair[]  = { 0xd801, 0xdc00, 'x', 0 };
    static const RTUTF16 s_awcLowT[]  = { 0xdc01, 0 };
    EXPECT_EQ(RTUtf16ICmp(s_awcPair, s_awcLowT), 0xd801 - 0xdc01);

    static const RTUTF16 s_awcSame[] = { 'a', 0 };
    EXPECT_EQ(RTUtf16ICmp(s_awcSame, s_awcSame), 0);
    EXPECT_EQ(RTUtf16ICmp(nullptr, s_awcSame), -1);
    EXPECT_EQ(RTUtf16ICmp(s_awcSame, nullptr), 1);
}

TEST(UniUtf16ICmp, AgainstUtf8)
{
    struct { const char16_t *pwsz; const char *psz; int iExpect; } const s_aCases[] =
    {
        { u"ABC",               "abc",                  0  },
        { u"abc",               "abd",                  -1 },
        { u"b",                 "A",                    1  },  /* the unfolded values decide */
        { u"B",                 "a",                    -1 },
        { u"ab",                "abc",                  -1 },
        { u"abc",               "ab",                   1  },
        { u"\u0131",            "I",                    0  },  /* equal upper case */
        { u"\u0130",            "i",                    0  },  /* equal lower case */
        { u"\U00010400",        "\xf0\x90\x90\xa8",     0  },
        { u"\u00e9",            "\xc3\x89",             0  },
        { u"a",                 "a\xff",                -1 },  /* invalid UTF-8 */
        { u"",                  "",                     0  },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(RTUtf16ICmpUtf8(w(Case.pwsz), Case.psz), Case.iExpect) << Case.psz;

    static const RTUTF16 s_awcLoneLow[] = { 0xdc00, 0 };
    EXPECT_EQ(RTUtf16ICmpUtf8(s_awcLoneLow, "\xff"), 1);  /* invalid UTF-16 first */
    static const RTUTF16 s_awcEndian[] = { 0xfffe, 0 };
    EXPECT_EQ(RTUtf16ICmpUtf8(s_awcEndian, "a"), 1);

    EXPECT_EQ(RTUtf16ICmpUtf8(nullptr, nullptr), 0);
    EXPECT_EQ(RTUtf16ICmpUtf8(nullptr, ""), 0);
    EXPECT_EQ(RTUtf16ICmpUtf8(nullptr, "a"), -1);
    EXPECT_EQ(RTUtf16ICmpUtf8(w(u"a"), nullptr), 1);
}

TEST(UniUtf16Case, InPlaceConversion)
{
    EXPECT_EQ(upper16(u"abc XYZ \u00e9\u00ff"), u"ABC XYZ \u00c9\u0178");
    EXPECT_EQ(lower16(u"ABC xyz \u00c9\u0178"), u"abc xyz \u00e9\u00ff");
    /* One unit stays one unit, whatever its UTF-8 length. */
    EXPECT_EQ(lower16(u"\u0130\u212a"), u"ik");
    EXPECT_EQ(upper16(u"\u0131\u00b5"), u"I\u039c");
    EXPECT_EQ(upper16(u"\u00df"), u"\u00df");
    /* Pairs. */
    EXPECT_EQ(upper16(u"\U00010428"), u"\U00010400");
    EXPECT_EQ(lower16(u"\U00010400a"), u"\U00010428a");
    EXPECT_EQ(upper16(u"\U0001F600"), u"\U0001F600");

    /* Broken surrogates stay; the walk goes on behind them. */
    std::u16string str = { 0xdc00, 'a', 0xd801, 'b', 0xd801 };
    std::u16string const strExpect = { 0xdc00, 'A', 0xd801, 'B', 0xd801 };
    EXPECT_EQ(upper16(str), strExpect);

    std::u16string strRet = u"q";
    PRTUTF16 const pwsz = reinterpret_cast<PRTUTF16>(strRet.data());
    EXPECT_EQ(RTUtf16ToUpper(pwsz), pwsz);
    EXPECT_EQ(RTUtf16ToLower(nullptr), nullptr);
    EXPECT_EQ(RTUtf16ToUpper(nullptr), nullptr);
}
