/*
 * Tests of comparison with null handling, bounded length, substring search
 * and the prefix tests.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>
#include <nelk/err.h>

#include <cstring>

TEST(StrCmp, CmpTable)
{
    static const struct { const char *psz1, *psz2; int iExpected; } s_aCases[] =
    {
        { nullptr,  nullptr, 0  },
        { nullptr,  "",      -1 },
        { "",       nullptr, 1  },
        { "abc",    "abc",   0  },
        { "abc",    "abd",   -1 },
        { "abcd",   "abc",   1  },
        { "\xe9",   "a",     1  },   /* bytes compare unsigned */
        { "a",      "\xe9",  -1 },
        { "zzzz",   "a",     1  },   /* only the sign is kept */
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTStrCmp(Case.psz1, Case.psz2), Case.iExpected)
            << (Case.psz1 ? Case.psz1 : "(null)") << " vs " << (Case.psz2 ? Case.psz2 : "(null)");
    const char *psz = "same";
    EXPECT_EQ(RTStrCmp(psz, psz), 0);
}

TEST(StrCmp, NCmpKeepsLibraryValue)
{
    EXPECT_EQ(RTStrNCmp(nullptr, nullptr, 5), 0);
    EXPECT_EQ(RTStrNCmp(nullptr, "a", 5), -1);
    EXPECT_EQ(RTStrNCmp("a", nullptr, 5), 1);
    EXPECT_EQ(RTStrNCmp("abcX", "abcY", 3), 0);
    /* Through a pointer so the compiler cannot fold the library call. */
    int (*volatile pfnStrNCmp)(const char *, const char *, size_t) = std::strncmp;
    EXPECT_EQ(RTStrNCmp("abcX", "abcY", 4), pfnStrNCmp("abcX", "abcY", 4));
    EXPECT_EQ(RTStrNCmp("\xe9", "a", 1), pfnStrNCmp("\xe9", "a", 1));
    EXPECT_GT(RTStrNCmp("\xe9", "a", 1), 0);
}

TEST(StrCmp, NLenAndNLenEx)
{
    static const char s_achNoTerm[4] = { 'a', 'b', 'c', 'd' };
    EXPECT_EQ(RTStrNLen("abc", 10), 3u);
    EXPECT_EQ(RTStrNLen("abc", 2), 2u);
    EXPECT_EQ(RTStrNLen("abc", 0), 0u);
    EXPECT_EQ(RTStrNLen(s_achNoTerm, sizeof(s_achNoTerm)), 4u);
    /* A bound with all bits set is searched in pieces and means "no limit". */
    EXPECT_EQ(RTStrNLen("hello", RTSTR_MAX), 5u);

    size_t cch = 0;
    EXPECT_EQ(RTStrNLenEx("abc", 4, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 3u);
    EXPECT_EQ(RTStrNLenEx(s_achNoTerm, sizeof(s_achNoTerm), &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cch, 4u);
    EXPECT_EQ(RTStrNLenEx("abc", RTSTR_MAX, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 3u);
}

TEST(StrCmp, Str)
{
    const char *pszHay = "haystack";
    EXPECT_EQ(RTStrStr(pszHay, "st"), pszHay + 3);
    EXPECT_EQ(RTStrStr(pszHay, "xyz"), nullptr);
    EXPECT_EQ(RTStrStr(nullptr, "a"), nullptr);
    EXPECT_EQ(RTStrStr(pszHay, nullptr), nullptr);
}

TEST(StrCmp, StartsWithTable)
{
    static const struct { const char *psz, *pszStart; bool fExact, fIgnoreCase; } s_aCases[] =
    {
        { "abc",   "",      false, false },
        { "",      "",      true,  true  },
        { "abc",   "ab",    true,  true  },
        { "abc",   "abc",   true,  true  },
        { "ab",    "abc",   false, false },
        { "Hello", "hel",   false, true  },
        { "Hello", "HELLO", false, true  },
        { "Hello", "help",  false, false },
        { nullptr, "a",     false, false },
        { nullptr, "",      false, false },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << (Case.psz ? Case.psz : "(null)") << " / " << Case.pszStart);
        EXPECT_EQ(RTStrStartsWith(Case.psz, Case.pszStart), Case.fExact);
        EXPECT_EQ(RTStrIStartsWith(Case.psz, Case.pszStart), Case.fIgnoreCase);
    }
}
