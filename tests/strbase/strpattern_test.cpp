/*
 * Tests of the wildcard matcher: literal bytes, '?', '*' with the bytes that
 * follow it, the length limits of the N form and the bar-separated lists of
 * the multi form.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>
#include <nelk/time.h>

#include <string>

TEST(StrPattern, MatchTable)
{
    static const struct { const char *pszPattern, *pszString; bool fMatch; } s_aCases[] =
    {
        { "",        "",        true  },
        { "",        "a",       false },
        { "abc",     "abc",     true  },
        { "abc",     "abd",     false },
        { "abc",     "ab",      false },
        { "a?c",     "abc",     true  },
        { "a?c",     "ac",      false },
        { "?",       "",        false },
        { "*",       "",        true  },
        { "*",       "anything", true },
        { "a*?b",    "ab",      true  },   /* '?' right after '*' requires nothing */
        { "a**b",    "axxb",    true  },
        { "*.txt",   "x.txt",   true  },
        { "*.txt",   "x.txt2",  false },
        { "*.txt",   ".txt",    true  },
        { "*a*b",    "xaxxab",  true  },
        { "*a*b",    "xaxxa",   false },
        { "a*",      "b",       false },
        { "*ab",     "aab",     true  },   /* needs a later place of the literal */
        { "x*y*z",   "xyyzz",   true  },
        { "\xe9*",   "\xe9t\xe9", true },
        { "*a?b",    "ab",      false },
        { "*a?b",    "aaxb",    true  },
        { "a*b*c",   "abcbc",   true  },
        { "a*b*c",   "abcb",    false },
        { "*?",      "",        true  },   /* the '?' after '*' still requires nothing */
        { "?*",      "",        false },
        { "*aa",     "aaa",     true  },
        { "*ab*",    "aaab",    true  },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTStrSimplePatternMatch(Case.pszPattern, Case.pszString), Case.fMatch)
            << Case.pszPattern << " vs " << Case.pszString;
}

TEST(StrPattern, NMatchLimits)
{
    /* The limits read like terminators on either side. */
    EXPECT_TRUE(RTStrSimplePatternNMatch("abcXXX", 3, "abcYYY", 3));
    EXPECT_FALSE(RTStrSimplePatternNMatch("abcXXX", 4, "abcYYY", 3));
    EXPECT_TRUE(RTStrSimplePatternNMatch("*.c-junk", 3, "x.c", RTSTR_MAX));
    EXPECT_TRUE(RTStrSimplePatternNMatch("a*", RTSTR_MAX, "abc", 1));
    EXPECT_FALSE(RTStrSimplePatternNMatch("a?", RTSTR_MAX, "abc", 1));
    EXPECT_TRUE(RTStrSimplePatternNMatch("ab", 10, "ab", 10));
    EXPECT_TRUE(RTStrSimplePatternNMatch("", 0, "", 0));
    EXPECT_TRUE(RTStrSimplePatternNMatch("xyz", 0, "abc", 0));
}

TEST(StrPattern, MultiMatchTable)
{
    static const struct { const char *pszPatterns, *pszString; bool fMatch; size_t offExpected; } s_aCases[] =
    {
        { "foo|*.c",   "x.c",  true,  4         },
        { "foo|*.c",   "foo",  true,  0         },
        { "foo|*.c",   "x.h",  false, RTSTR_MAX },
        { "a|",        "",     false, RTSTR_MAX },   /* a trailing bar adds no empty pattern */
        { "a||b",      "",     true,  2         },
        { "|a",        "",     true,  0         },
        { "",          "",     false, RTSTR_MAX },
        { "x|y|z",     "z",    true,  4         },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << Case.pszPatterns << " vs " << Case.pszString);
        size_t off = 12345;
        EXPECT_EQ(RTStrSimplePatternMultiMatch(Case.pszPatterns, RTSTR_MAX, Case.pszString, RTSTR_MAX, &off),
                  Case.fMatch);
        EXPECT_EQ(off, Case.offExpected);
        EXPECT_EQ(RTStrSimplePatternMultiMatch(Case.pszPatterns, RTSTR_MAX, Case.pszString, RTSTR_MAX, nullptr),
                  Case.fMatch);
    }
    /* The list limit cuts the list. */
    size_t off = 0;
    EXPECT_FALSE(RTStrSimplePatternMultiMatch("foo|*.c", 4, "x.c", RTSTR_MAX, &off));
    EXPECT_TRUE(RTStrSimplePatternMultiMatch("foo|*.c", 3, "foo", RTSTR_MAX, &off));
    EXPECT_EQ(off, 0u);
}

TEST(StrPattern, ManyStars)
{
    /* Each level of the search consumes a '*', so depth follows the pattern. */
    std::string strPattern;
    for (int i = 0; i < 200; i++)
        strPattern += "*a";
    EXPECT_TRUE(RTStrSimplePatternMatch(strPattern.c_str(), std::string(400, 'a').c_str()));
    EXPECT_FALSE(RTStrSimplePatternMatch("*a*a*a*a*a*a*a*a", "aaaaaaa"));
}

/* Patterns and names come from outside: many stars against a long run of the
   byte they name must still answer in time proportional to their lengths. */
TEST(StrPattern, ManyStarsDoNotBacktrackExponentially)
{
    std::string strPattern;
    for (unsigned i = 0; i < 40; i++)
        strPattern += "*a";
    std::string const strFail = strPattern + "*b";
    std::string const strName(4000, 'a');

    uint64_t const nsStart = RTTimeNanoTS();
    EXPECT_FALSE(RTStrSimplePatternMatch(strFail.c_str(), strName.c_str()));
    EXPECT_TRUE(RTStrSimplePatternMatch(strPattern.c_str(), strName.c_str()));
    EXPECT_TRUE(RTStrSimplePatternMatch((strFail).c_str(), (strName + "b").c_str()));
    EXPECT_FALSE(RTStrSimplePatternNMatch(strFail.c_str(), strFail.size(), strName.c_str(), strName.size()));
    std::string const strList = strFail + "|" + strFail + "|" + strPattern;
    size_t off = 0;
    EXPECT_TRUE(RTStrSimplePatternMultiMatch(strList.c_str(), RTSTR_MAX, strName.c_str(), RTSTR_MAX, &off));
    EXPECT_EQ(off, 2 * (strFail.size() + 1));
    EXPECT_TRUE(RTStrSimplePatternMatch("*a*a*a*a*a*a*a*a*a*a*b", (std::string(40, 'a') + "b").c_str()));
    EXPECT_FALSE(RTStrSimplePatternMatch("*a*a*a*a*a*a*a*a*a*a*b", std::string(40, 'a').c_str()));
    /* A few milliseconds at most; the backtracking matcher took hours for this. */
    EXPECT_LT(RTTimeNanoTS() - nsStart, UINT64_C(2000000000));
}
