/*
 * Tests of the platform layer's C run-time environment: the narrow and wide
 * tables stay in step with the POSIX environment, names ignore case, "NAME="
 * removes, and malformed put strings fail with EINVAL.  The narrow look-up
 * folds ASCII letters only and prefers the exact spelling where the POSIX
 * environment holds several.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

TEST(CrtEnv, NarrowAndWideTables)
{
    ASSERT_EQ(_putenv("KIVO_CRTTEST_A=narrow"), 0);
    const WCHAR *pwsz = _wgetenv(u"kivo_crttest_a");
    ASSERT_NE(pwsz, nullptr);
    EXPECT_EQ(std::u16string(pwsz), u"narrow");
    EXPECT_STREQ(getenv("Kivo_CrtTest_A"), "narrow");

    ASSERT_EQ(_wputenv(u"KIVO_CRTTEST_A=wide \u00e4"), 0);
    EXPECT_STREQ(getenv("KIVO_CRTTEST_A"), "wide \xc3\xa4");
    bool fFound = false;
    for (WCHAR **ppwsz = _wenviron; ppwsz && *ppwsz; ppwsz++)
        fFound |= std::u16string(*ppwsz) == u"KIVO_CRTTEST_A=wide \u00e4";
    EXPECT_TRUE(fFound);
    bool fNarrow = false;
    for (char **ppsz = _environ; *ppsz; ppsz++)
        fNarrow |= std::string(*ppsz) == "KIVO_CRTTEST_A=wide \xc3\xa4";
    EXPECT_TRUE(fNarrow);

    ASSERT_EQ(_wputenv(u"kivo_crttest_a="), 0);
    EXPECT_EQ(getenv("KIVO_CRTTEST_A"), nullptr);
    EXPECT_EQ(_wgetenv(u"KIVO_CRTTEST_A"), nullptr);
}

TEST(CrtEnv, MalformedPut)
{
    static const char * const s_apszBad[] = { "NOEQUALS", "=value", "" };
    for (const char *psz : s_apszBad)
    {
        errno = 0;
        EXPECT_EQ(_putenv(psz), -1) << psz;
        EXPECT_EQ(errno, EINVAL) << psz;
    }
    errno = 0;
    EXPECT_EQ(_wputenv(u"NOEQUALS"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(getenv("A=B"), nullptr);
    EXPECT_EQ(_wgetenv(u"A=B"), nullptr);
}

TEST(CrtEnv, NarrowLookUpFoldsAsciiLettersOnly)
{
    /* Put straight into the POSIX environment, so that one name can have
       several spellings; each value is the entry's own name. */
    static const char * const s_apszNames[] =
    {
        "kivo_crtfind_twin", "KIVO_CRTFIND_TWIN", "_KIVO_CRTFIND_U", "1KIVO_CRTFIND_D",
        "@KIVO_CRTFIND_AT", "[KIVO_CRTFIND_BR", "\xc3\xa4KIVO_CRTFIND_UML",
    };
    for (const char *pszName : s_apszNames)
        ASSERT_EQ(setenv(pszName, pszName, 1), 0) << pszName;

    static const struct
    {
        const char *pszLookUp;
        const char *pszValue;       /* null: not found */
    } s_aCases[] =
    {
        { "KIVO_CRTFIND_TWIN",              "KIVO_CRTFIND_TWIN" },  /* exact, though later */
        { "kivo_crtfind_twin",              "kivo_crtfind_twin" },
        { "Kivo_CrtFind_Twin",              "kivo_crtfind_twin" },  /* the first that folds alike */
        { "_kivo_crtfind_u",                "_KIVO_CRTFIND_U" },
        { "1kivo_crtfind_d",                "1KIVO_CRTFIND_D" },
        { "@kivo_crtfind_at",               "@KIVO_CRTFIND_AT" },
        { "`KIVO_CRTFIND_AT",               nullptr },              /* 0x60 is no spelling of 0x40 */
        { "[kivo_crtfind_br",               "[KIVO_CRTFIND_BR" },
        { "{KIVO_CRTFIND_BR",               nullptr },
        { "\xc3\xa4kivo_crtfind_uml",       "\xc3\xa4KIVO_CRTFIND_UML" },
        { "\xc3\x84KIVO_CRTFIND_UML",       nullptr },              /* other bytes compare exactly */
        { "KIVO_CRTFIND",                   nullptr },
        { "KIVO_CRTFIND_TWINS",             nullptr },
        { "",                               nullptr },
    };
    for (const auto &Case : s_aCases)
    {
        const char *pszValue = getenv(Case.pszLookUp);
        if (Case.pszValue)
            EXPECT_STREQ(pszValue, Case.pszValue) << Case.pszLookUp;
        else
            EXPECT_EQ(pszValue, nullptr) << Case.pszLookUp;
    }

    for (const char *pszName : s_apszNames)
        unsetenv(pszName);
}
