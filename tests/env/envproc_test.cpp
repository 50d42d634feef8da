/*
 * Tests of the process environment: the UTF-8 and code-page families as the
 * C library's getenv sees their changes, the Windows name rule (one entry
 * per name whatever its case), the argument checks, the blocks' forwarding of
 * RTENV_DEFAULT, and the run-time environment tables of the platform layer.
 *
 * Every test uses variable names of its own (prefix KIVO_ENVTEST_) and
 * removes them again.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include <platform/faultinject.h>
#include <winerror.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char **environ;

namespace
{

/** The C library's own look-up (not the platform layer's). */
const char *libcGetenv(const char *pszName)
{
    return ::getenv(pszName);
}

/** How many entries of environ carry the name, ignoring ASCII case. */
size_t countEntries(const char *pszName)
{
    size_t const cchName = std::strlen(pszName);
    size_t c = 0;
    for (char **ppsz = environ; *ppsz; ppsz++)
        if (strncasecmp(*ppsz, pszName, cchName) == 0 && (*ppsz)[cchName] == '=')
            c++;
    return c;
}

/** Removes every spelling of the test variables. */
void cleanUp(std::initializer_list<const char *> Names)
{
    for (const char *pszName : Names)
        while (countEntries(pszName))
        {
            size_t const cchName = std::strlen(pszName);
            for (char **ppsz = environ; *ppsz; ppsz++)
                if (strncasecmp(*ppsz, pszName, cchName) == 0 && (*ppsz)[cchName] == '=')
                {
                    unsetenv(std::string(*ppsz, cchName).c_str());
                    break;
                }
        }
}

} /* anonymous namespace */

TEST(EnvProc, SetSeenByGetenv)
{
    EXPECT_EQ(RTEnvSet("KIVO_ENVTEST_A", "one"), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_A"), "one");
    EXPECT_STREQ(RTEnvGet("KIVO_ENVTEST_A"), "one");
    EXPECT_TRUE(RTEnvExist("KIVO_ENVTEST_A"));

    /* UTF-8 family, with a value longer than the name and a non-ASCII one. */
    std::string strLong(100, 'v');
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_B", strLong.c_str()), VINF_SUCCESS);
    EXPECT_EQ(strLong, libcGetenv("KIVO_ENVTEST_B"));
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_C", "\xc3\xa4\xe2\x82\xac"), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_C"), "\xc3\xa4\xe2\x82\xac");
    char szValue[16];
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_C", szValue, sizeof(szValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "\xc3\xa4\xe2\x82\xac");

    /* The environment-block functions hand the default handle on. */
    EXPECT_EQ(RTEnvSetEx(RTENV_DEFAULT, "KIVO_ENVTEST_D", "dee"), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_D"), "dee");
    EXPECT_TRUE(RTEnvExistEx(RTENV_DEFAULT, "KIVO_ENVTEST_D"));
    EXPECT_EQ(RTEnvGetEx(RTENV_DEFAULT, "KIVO_ENVTEST_D", szValue, sizeof(szValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "dee");
    EXPECT_EQ(RTEnvPutEx(RTENV_DEFAULT, "KIVO_ENVTEST_D"), VINF_SUCCESS);
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_D"), nullptr);

    /* Children see the changes: they reach environ itself. */
    EXPECT_EQ(countEntries("KIVO_ENVTEST_A"), 1u);
    cleanUp({ "KIVO_ENVTEST_A", "KIVO_ENVTEST_B", "KIVO_ENVTEST_C" });
}

TEST(EnvProc, EmptyValuesAndUnset)
{
    /* UTF-8: an empty value removes; code page: it stays defined as one blank. */
    ASSERT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_E", "x"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_E", ""), VINF_SUCCESS);
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_E"), nullptr);
    EXPECT_EQ(RTEnvSet("KIVO_ENVTEST_E", ""), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_E"), " ");

    EXPECT_EQ(RTEnvUnset("KIVO_ENVTEST_E"), VINF_SUCCESS);
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_E"), nullptr);
    EXPECT_EQ(RTEnvUnset("KIVO_ENVTEST_E"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(RTEnvUnsetUtf8("KIVO_ENVTEST_E"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnsetEx(RTENV_DEFAULT, "KIVO_ENVTEST_E"), VINF_SUCCESS);

    EXPECT_EQ(RTEnvPut("KIVO_ENVTEST_E=put"), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_E"), "put");
    EXPECT_EQ(RTEnvPutUtf8("KIVO_ENVTEST_E="), VINF_SUCCESS);
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_E"), nullptr);
    EXPECT_EQ(RTEnvPut("NO_EQUALS_SIGN"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvPutUtf8("=x"), VERR_INVALID_PARAMETER);
}

TEST(EnvProc, NamesIgnoreCase)
{
    ASSERT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_Mixed", "1"), VINF_SUCCESS);
    EXPECT_STREQ(RTEnvGet("kivo_envtest_mixed"), "1");
    EXPECT_TRUE(RTEnvExistsUtf8("KIVO_ENVTEST_MIXED"));
    /* Setting another spelling replaces the variable: one entry per name. */
    EXPECT_EQ(RTEnvSet("kivo_envtest_MIXED", "2"), VINF_SUCCESS);
    EXPECT_EQ(countEntries("KIVO_ENVTEST_MIXED"), 1u);
    EXPECT_STREQ(libcGetenv("kivo_envtest_MIXED"), "2");
    char szValue[8];
    EXPECT_EQ(RTEnvGetUtf8("Kivo_EnvTest_Mixed", szValue, sizeof(szValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "2");

    /* A clone of the process environment compares without regard to case too. */
    RTENV hEnv;
    ASSERT_GE(RTEnvClone(&hEnv, RTENV_DEFAULT), VINF_SUCCESS);
    EXPECT_FALSE(RTEnvIsChangeRecord(hEnv));
    uint32_t const cVars = RTEnvCountEx(hEnv);
    EXPECT_EQ(RTEnvSetEx(hEnv, "KIVO_ENVTEST_mixed", "3"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvCountEx(hEnv), cVars);
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);

    /* Two spellings inherited side by side (set behind the runtime's back) clone into one. */
    setenv("KIVO_ENVTEST_TWIN", "a", 1);
    setenv("kivo_envtest_twin", "b", 1);
    ASSERT_GE(RTEnvClone(&hEnv, RTENV_DEFAULT), VINF_SUCCESS);
    size_t cTwins = 0;
    for (uint32_t i = 0; i < RTEnvCountEx(hEnv); i++)
        if (strncasecmp(RTEnvGetByIndexRawEx(hEnv, i), "KIVO_ENVTEST_TWIN=", 18) == 0)
            cTwins++;
    EXPECT_EQ(cTwins, 1u);
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);
    cleanUp({ "KIVO_ENVTEST_MIXED", "KIVO_ENVTEST_TWIN" });
}

TEST(EnvProc, GetUtf8Sizes)
{
    ASSERT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_F", "\xc3\xa4value"), VINF_SUCCESS);
    size_t cch = 99;
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_F", nullptr, 0, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 7u);
    char szValue[16];
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_F", szValue, 7, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_F", szValue, 8, &cch), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "\xc3\xa4value");
    cch = 99;
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_MISSING", szValue, sizeof(szValue), &cch), VERR_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(cch, 0u);
    EXPECT_FALSE(RTEnvExistsUtf8("KIVO_ENVTEST_MISSING"));

    /* Changes made behind the runtime's back are seen as well. */
    setenv("KIVO_ENVTEST_F", "outside", 1);
    EXPECT_EQ(RTEnvGetUtf8("KIVO_ENVTEST_F", szValue, sizeof(szValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "outside");
    char *psz = RTEnvDupEx(RTENV_DEFAULT, "KIVO_ENVTEST_F");
    EXPECT_STREQ(psz, "outside");
    RTStrFree(psz);
    cleanUp({ "KIVO_ENVTEST_F" });
}

TEST(EnvProc, ArgumentChecks)
{
    char szValue[8];
    size_t cch;
    static const struct { const char *pszVar; char *pszValue; size_t cbValue; size_t *pcch; int rc; } s_aGet[] =
    {
        { nullptr,          szValue,                          8, &cch,    VERR_INVALID_POINTER      },
        { "X",              reinterpret_cast<char *>(16),     8, &cch,    VERR_INVALID_POINTER      },
        { "X",              nullptr,                          8, &cch,    VERR_INVALID_PARAMETER    },
        { "X",              szValue,                          8, reinterpret_cast<size_t *>(16), VERR_INVALID_POINTER },
        { "X",              nullptr,                          0, nullptr, VERR_INVALID_PARAMETER    },
        { "X",              szValue,                          0, nullptr, VERR_INVALID_PARAMETER    },
        { "X=Y",            szValue,                          8, &cch,    VERR_ENV_INVALID_VAR_NAME },
    };
    for (const auto &Case : s_aGet)
        EXPECT_EQ(RTEnvGetUtf8(Case.pszVar, Case.pszValue, Case.cbValue, Case.pcch), Case.rc);

    /* A name holding "=" changes nothing. */
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_G=X", "1"), VERR_ENV_INVALID_VAR_NAME);
    EXPECT_EQ(RTEnvSet("KIVO_ENVTEST_G=X", "1"), VERR_ENV_INVALID_VAR_NAME);
    EXPECT_EQ(RTEnvUnsetUtf8("KIVO_ENVTEST_G=X"), VERR_ENV_INVALID_VAR_NAME);
    EXPECT_EQ(RTEnvUnset("KIVO_ENVTEST_G=X"), VERR_ENV_INVALID_VAR_NAME);
    EXPECT_EQ(RTEnvGet("KIVO_ENVTEST_G=X"), nullptr);
    EXPECT_FALSE(RTEnvExist("KIVO_ENVTEST_G=X"));
    EXPECT_FALSE(RTEnvExistsUtf8("KIVO_ENVTEST_G=X"));
    EXPECT_EQ(countEntries("KIVO_ENVTEST_G"), 0u);
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_G", "\xff"), VERR_INVALID_UTF8_ENCODING);
    EXPECT_EQ(countEntries("KIVO_ENVTEST_G"), 0u);

    /* The second names are the same functions. */
    EXPECT_EQ(runtimeAddress(&RTEnvGetBad), runtimeAddress(&RTEnvGet));
    EXPECT_EQ(runtimeAddress(&RTEnvSetBad), runtimeAddress(&RTEnvSet));
    EXPECT_EQ(runtimeAddress(&RTEnvPutBad), runtimeAddress(&RTEnvPut));
    EXPECT_EQ(runtimeAddress(&RTEnvUnsetBad), runtimeAddress(&RTEnvUnset));
    EXPECT_EQ(runtimeAddress(&RTEnvExistsBad), runtimeAddress(&RTEnvExist));
}

TEST(EnvProc, DefaultBlockExportsAndChanges)
{
    ASSERT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_H", "\xc3\xa4"), VINF_SUCCESS);

    /* The exports of the default handle hold the process's variables. */
    char *pszzBlock = nullptr;
    ASSERT_GE(RTEnvQueryUtf8Block(RTENV_DEFAULT, true, &pszzBlock, nullptr), VINF_SUCCESS);
    bool fFound = false;
    for (const char *psz = pszzBlock; *psz; psz += std::strlen(psz) + 1)
        fFound |= std::strcmp(psz, "KIVO_ENVTEST_H=\xc3\xa4") == 0;
    EXPECT_TRUE(fFound);
    RTEnvFreeUtf8Block(pszzBlock);

    PRTUTF16 pwszzBlock = nullptr;
    ASSERT_GE(RTEnvQueryUtf16Block(RTENV_DEFAULT, &pwszzBlock), VINF_SUCCESS);
    static const char16_t s_wszEntry[] = u"KIVO_ENVTEST_H=\u00e4";
    fFound = false;
    for (const RTUTF16 *pwsz = pwszzBlock; *pwsz; pwsz += std::char_traits<char16_t>::length(reinterpret_cast<const char16_t *>(pwsz)) + 1)
        fFound |= std::char_traits<char16_t>::compare(reinterpret_cast<const char16_t *>(pwsz), s_wszEntry, RT_ELEMENTS(s_wszEntry)) == 0;
    EXPECT_TRUE(fFound);
    RTEnvFreeUtf16Block(pwszzBlock);

    char const * const *papszEnv = RTEnvGetExecEnvP(RTENV_DEFAULT);
    EXPECT_EQ(papszEnv, const_cast<char const * const *>(environ));

    /* A change record applied to the process environment. */
    RTENV hChanges;
    ASSERT_EQ(RTEnvCreateChangeRecord(&hChanges), VINF_SUCCESS);
    EXPECT_EQ(RTEnvSetEx(hChanges, "KIVO_ENVTEST_I", "new"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnsetEx(hChanges, "KIVO_ENVTEST_H"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(RTEnvApplyChanges(RTENV_DEFAULT, hChanges), VINF_SUCCESS);
    EXPECT_STREQ(libcGetenv("KIVO_ENVTEST_I"), "new");
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_H"), nullptr);
    EXPECT_EQ(RTEnvDestroy(hChanges), VINF_SUCCESS);
    cleanUp({ "KIVO_ENVTEST_H", "KIVO_ENVTEST_I" });
}

TEST(EnvProc, PutFailuresConvertErrno)
{
    /* The run time's put functions fail with ENOMEM: both families report it. */
    platFaultInject("_wputenv", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTEnvSetUtf8("KIVO_ENVTEST_J", "x"), VERR_NO_MEMORY);
    platFaultInject("_putenv", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTEnvSet("KIVO_ENVTEST_J", "x"), VERR_NO_MEMORY);
    platFaultReset();
    EXPECT_EQ(libcGetenv("KIVO_ENVTEST_J"), nullptr);
}
