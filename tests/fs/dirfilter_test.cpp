/*
 * Tests of the compiled NT directory filters: compilation (star runs,
 * upper-casing, the filters that pass everything), the plain and general
 * matchers over the case table shared with the platform layer's matcher,
 * the depth limit, and many-star filters answered quickly.
 */
#include <gtest/gtest.h>

#include <nelk/string.h>
#include <nelk/utf8.h>

#include "r3/nt/dir-nt.h"
#include "fs/ntfilter-cases.h"

#include <string.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

/** A directory record carrying just a filter. */
struct FilterRecord
{
    explicit FilterRecord(const char *pszFilter)
    {
        memset(&Dir, 0, sizeof(Dir));
        PRTUNICP pau = NULL;
        size_t cuc = 0;
        EXPECT_EQ(RTStrToUniEx(pszFilter, RTSTR_MAX, &pau, 0, &cuc), 0);
        Dir.puszFilter = pau;
        Dir.cucFilter  = cuc;
        pfn = rtDirCompileNtFilter(&Dir);
    }
    ~FilterRecord() { RTUniFree(Dir.puszFilter); }
    bool matches(const char *pszName) { return pfn ? pfn(&Dir, pszName) : true; }

    RTDIRINTERNAL   Dir;
    PFNRTDIRFILTER  pfn;
};

TEST(DirFilter, Compile)
{
    EXPECT_EQ(FilterRecord("*").pfn, nullptr);
    EXPECT_EQ(FilterRecord("<\".").pfn, nullptr);
    EXPECT_NE(FilterRecord("<\">").pfn, nullptr);
    FilterRecord Stars("**.txt");
    EXPECT_EQ(Stars.pfn, &rtDirMatchNtFilter);
    ASSERT_EQ(Stars.Dir.cucFilter, 5u);
    RTUNICP const auExpected[] = { '*', '.', 'T', 'X', 'T', 0 };
    EXPECT_EQ(memcmp(Stars.Dir.puszFilter, auExpected, sizeof(auExpected)), 0);
    FilterRecord Plain("ReadMe.txt");
    EXPECT_EQ(Plain.pfn, &rtDirMatchNtFilterPlain);
    EXPECT_TRUE(Plain.matches("README.TXT"));
    EXPECT_TRUE(Plain.matches("readme.txt"));
    EXPECT_FALSE(Plain.matches("readme.txt2"));
    EXPECT_FALSE(Plain.matches("readme.tx"));
    EXPECT_FALSE(Plain.matches("readme.tx\xff"));
    FilterRecord Accented("\xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(Accented.matches("\xc3\x89T\xc3\x89"));
}

TEST(DirFilter, SharedTable)
{
    for (const NtFilterCase &Case : g_aNtFilterCases)
    {
        auto const tsStart = std::chrono::steady_clock::now();
        FilterRecord Rec(Case.pszFilter);
        EXPECT_EQ(Rec.matches(Case.pszName), Case.fMatch) << Case.pszFilter << " / " << Case.pszName;
        EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::milliseconds(100)) << Case.pszFilter;
    }
}

TEST(DirFilter, OwnRules)
{
    struct { const char *pszFilter; const char *pszName; bool fMatch; } const aCases[] =
    {
        /* '<' at the end: nothing may follow the last '.'. */
        { "<",          "a.",           true  },
        { "<",          "a.b",          false },
        { "a*?",        "ab",           true  },
        { "a*??",       "ab",           false },
        { "*?x",        "abx",          true  },
        { "a\"*",       "a.b.c",        true  },
        { "*\"txt",     "a.txt",        true  },
        { "*>",         "abc",          true  },
        /* '*' then DOS dot: the name after a '.' is matched against everything after the DOS dot,
           so wildcards right behind it keep their meaning. */
        { "*\"*x",      "a.bx",         true  },
        { "*\"*x",      "a.by",         false },
        { "*\"?x",      "a.bx",         true  },
        { "*\"?x",      "a.x",          false },
        { "*\">x",      "a.x",          false },
        { "*\">x",      "a.bx",         true  },
    };
    for (const auto &Case : aCases)
    {
        FilterRecord Rec(Case.pszFilter);
        EXPECT_EQ(Rec.matches(Case.pszName), Case.fMatch) << Case.pszFilter << " / " << Case.pszName;
    }
    /* An invalid name encoding never matches. */
    FilterRecord Rec("a*");
    EXPECT_FALSE(Rec.matches("a\xc3"));
}

TEST(DirFilter, DepthLimit)
{
    /* 300 star steps deep: no match instead of recursing further; 200 are fine. */
    std::string strFilter, strName;
    for (int i = 0; i < 300; i++)
    {
        strFilter += "*a";
        strName += "a";
    }
    FilterRecord Deep(strFilter.c_str());
    EXPECT_FALSE(Deep.matches(strName.c_str()));
    FilterRecord Shallow(strFilter.substr(0, 400).c_str());
    EXPECT_TRUE(Shallow.matches(strName.substr(0, 200).c_str()));
}

TEST(DirFilter, DepthLimitWithRememberedFailures)
{
    /* 250 star steps lead to a tail that matches within the 6 levels left.  On the way some of
       the tail's positions fail deeper down because of the limit, and are reached again at a
       smaller depth where they match: those failures must not count for every depth. */
    std::string strFilter, strName;
    for (int i = 0; i < 250; i++)
    {
        strFilter += "*x";
        strName += "x";
    }
    FilterRecord Rec((strFilter + "*<*<a*a*a").c_str());
    EXPECT_TRUE(Rec.matches((strName + "aa.aaa").c_str()));
    /* Without the prefix the tail matches at every depth. */
    EXPECT_TRUE(FilterRecord("*<*<a*a*a").matches("aa.aaa"));
}

} /* namespace */
