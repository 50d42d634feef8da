/*
 * Tests of the platform layer's C run-time environment: the narrow and wide
 * tables stay in step with the POSIX environment, names ignore case, "NAME="
 * removes, and malformed put strings fail with EINVAL.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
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
