/*
 * Tests of environment blocks: setting, unsetting and getting by name with
 * both case rules, change records and applying them, imports of UTF-16
 * blocks, the UTF-8 and UTF-16 block exports, access by index, duplication,
 * the code-page array and handle checks.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf16.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

/** The entries of a block, in order. */
std::vector<std::string> envEntries(RTENV hEnv)
{
    std::vector<std::string> Entries;
    uint32_t const cVars = RTEnvCountEx(hEnv);
    for (uint32_t i = 0; i < cVars; i++)
        Entries.emplace_back(RTEnvGetByIndexRawEx(hEnv, i));
    return Entries;
}

/** Splits a double-NUL-terminated UTF-8 block. */
std::vector<std::string> splitUtf8Block(const char *pszzBlock)
{
    std::vector<std::string> Entries;
    for (const char *psz = pszzBlock; *psz; psz += std::strlen(psz) + 1)
        Entries.emplace_back(psz);
    return Entries;
}

std::string getValue(RTENV hEnv, const char *pszVar)
{
    char szValue[256];
    int rc = RTEnvGetEx(hEnv, pszVar, szValue, sizeof(szValue), nullptr);
    return RT_SUCCESS(rc) ? std::string(szValue) : std::string("<") + std::to_string(rc) + ">";
}

/** Owns a block for the length of a test. */
struct EnvHolder
{
    RTENV hEnv = nullptr;
    ~EnvHolder() { EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS); }
};

} /* anonymous namespace */

TEST(EnvBlock, SetReplacesAndCaseRules)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    EXPECT_FALSE(RTEnvIsChangeRecord(Env.hEnv));
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "A", "1"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "A", "2"), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Env.hEnv), (std::vector<std::string>{ "A=2" }));
    /* A created block compares names case-sensitively. */
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "a", "3"), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Env.hEnv), (std::vector<std::string>{ "A=2", "a=3" }));
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "EMPTY", ""), VINF_SUCCESS);
    EXPECT_EQ(getValue(Env.hEnv, "EMPTY"), "");
    EXPECT_TRUE(RTEnvExistEx(Env.hEnv, "EMPTY"));

    /* An imported block compares them case-insensitively. */
    EnvHolder Imported;
    static const char16_t s_wszzBlock16[] = u"A=1\0";
    PCRTUTF16 const s_wszzBlock = reinterpret_cast<PCRTUTF16>(s_wszzBlock16);
    ASSERT_EQ(RTEnvCloneUtf16Block(&Imported.hEnv, s_wszzBlock, 0), VINF_SUCCESS);
    EXPECT_EQ(RTEnvSetEx(Imported.hEnv, "a", "2"), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Imported.hEnv), (std::vector<std::string>{ "a=2" }));
    EXPECT_EQ(getValue(Imported.hEnv, "A"), "2");
}

TEST(EnvBlock, ArgumentChecks)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "A", "x=y"), VINF_SUCCESS);

    static const struct { const char *pszVar; int rcSet, rcUnset, rcGet; } s_aCases[] =
    {
        { "A=x", VERR_ENV_INVALID_VAR_NAME, VERR_ENV_INVALID_VAR_NAME, VERR_ENV_INVALID_VAR_NAME },
        { "",    VERR_INVALID_PARAMETER,    VERR_INVALID_PARAMETER,    VERR_ENV_VAR_NOT_FOUND    },
        { nullptr, VERR_INVALID_POINTER,    VERR_INVALID_POINTER,      VERR_INVALID_POINTER      },
    };
    for (const auto &Case : s_aCases)
    {
        char szValue[16];
        EXPECT_EQ(RTEnvSetEx(Env.hEnv, Case.pszVar, "v"), Case.rcSet);
        EXPECT_EQ(RTEnvUnsetEx(Env.hEnv, Case.pszVar), Case.rcUnset);
        EXPECT_EQ(RTEnvGetEx(Env.hEnv, Case.pszVar, szValue, sizeof(szValue), nullptr), Case.rcGet);
        EXPECT_FALSE(RTEnvExistEx(Env.hEnv, Case.pszVar));
    }
    EXPECT_EQ(envEntries(Env.hEnv), (std::vector<std::string>{ "A=x=y" }));
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "B", nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTEnvGetEx(Env.hEnv, "A", nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvPutEx(Env.hEnv, "=x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvPutEx(Env.hEnv, nullptr), VERR_INVALID_POINTER);

    /* Bad handles: a record without the live magic, and the other answers. */
    uint64_t au64Fake[8] = { 0 };
    RTENV hBad = reinterpret_cast<RTENV>(au64Fake);
    char szValue[16];
    EXPECT_EQ(RTEnvSetEx(hBad, "A", "1"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvGetEx(hBad, "A", szValue, sizeof(szValue), nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvDestroy(hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvReset(hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvCountEx(hBad), UINT32_MAX);
    EXPECT_EQ(RTEnvGetByIndexEx(hBad, 0, szValue, sizeof(szValue), szValue, sizeof(szValue)), VERR_GENERAL_FAILURE);
    EXPECT_EQ(RTEnvGetByIndexRawEx(hBad, 0), nullptr);
    EXPECT_EQ(RTEnvGetExecEnvP(hBad), nullptr);
    EXPECT_FALSE(RTEnvIsChangeRecord(hBad));
    EXPECT_FALSE(RTEnvIsChangeRecord(RTENV_DEFAULT));
    EXPECT_EQ(RTEnvApplyChanges(Env.hEnv, hBad), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvDestroy(nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTEnvDestroy(RTENV_DEFAULT), VINF_SUCCESS);
    EXPECT_EQ(RTEnvCreate(nullptr), VERR_INVALID_POINTER);
}

TEST(EnvBlock, GetBufferSizes)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "NAME", "value"), VINF_SUCCESS);

    char   szValue[16];
    size_t cch = 99;
    EXPECT_EQ(RTEnvGetEx(Env.hEnv, "NAME", szValue, 5, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(RTEnvGetEx(Env.hEnv, "NAME", szValue, 6, &cch), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "value");
    cch = 99;
    EXPECT_EQ(RTEnvGetEx(Env.hEnv, "NAME", nullptr, 0, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 5u);
    cch = 99;
    EXPECT_EQ(RTEnvGetEx(Env.hEnv, "MISSING", nullptr, 0, &cch), VERR_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(cch, 0u);
}

TEST(EnvBlock, UnsetAndPut)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    for (const char *psz : { "A=1", "B=2", "C=3" })
        ASSERT_EQ(RTEnvPutEx(Env.hEnv, psz), VINF_SUCCESS);
    /* Removal moves the last entry into the freed slot. */
    EXPECT_EQ(RTEnvUnsetEx(Env.hEnv, "A"), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Env.hEnv), (std::vector<std::string>{ "C=3", "B=2" }));
    EXPECT_EQ(RTEnvUnsetEx(Env.hEnv, "A"), VINF_ENV_VAR_NOT_FOUND);
    /* "NAME" alone unsets. */
    EXPECT_EQ(RTEnvPutEx(Env.hEnv, "B"), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Env.hEnv), (std::vector<std::string>{ "C=3" }));
    EXPECT_EQ(RTEnvPutEx(Env.hEnv, "D=x=y"), VINF_SUCCESS);
    EXPECT_EQ(getValue(Env.hEnv, "D"), "x=y");

    EXPECT_EQ(RTEnvReset(Env.hEnv), VINF_SUCCESS);
    EXPECT_EQ(RTEnvCountEx(Env.hEnv), 0u);
    EXPECT_EQ(RTEnvSetEx(Env.hEnv, "E", "1"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvCountEx(Env.hEnv), 1u);

    /* Growth past the first 16 slots. */
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(RTEnvSetEx(Env.hEnv, ("V" + std::to_string(i)).c_str(), "x"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvCountEx(Env.hEnv), 41u);
    EXPECT_EQ(RTEnvGetByIndexRawEx(Env.hEnv, 41), nullptr);
}

TEST(EnvBlock, ChangeRecords)
{
    EnvHolder Changes, Target;
    ASSERT_EQ(RTEnvCreateChangeRecord(&Changes.hEnv), VINF_SUCCESS);
    EXPECT_TRUE(RTEnvIsChangeRecord(Changes.hEnv));
    EXPECT_EQ(RTEnvSetEx(Changes.hEnv, "NEW", "1"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnsetEx(Changes.hEnv, "GONE"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(envEntries(Changes.hEnv), (std::vector<std::string>{ "NEW=1", "GONE" }));

    /* A recorded unset reads as unset; setting it again replaces the record. */
    char szValue[16];
    EXPECT_EQ(RTEnvGetEx(Changes.hEnv, "GONE", szValue, sizeof(szValue), nullptr), VERR_ENV_VAR_UNSET);
    EXPECT_FALSE(RTEnvExistEx(Changes.hEnv, "GONE"));
    EXPECT_EQ(RTEnvGetByIndexEx(Changes.hEnv, 1, szValue, sizeof(szValue), szValue + 8, 8), VINF_ENV_VAR_UNSET);
    EXPECT_STREQ(szValue, "GONE");
    EXPECT_STREQ(szValue + 8, "");
    /* Unsetting a recorded variable turns it into an unset record. */
    EXPECT_EQ(RTEnvSetEx(Changes.hEnv, "CUT", "9"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnsetEx(Changes.hEnv, "CUT"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvGetByIndexRawEx(Changes.hEnv, 2), std::string("CUT"));

    ASSERT_EQ(RTEnvCreate(&Target.hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Target.hEnv, "GONE", "x"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Target.hEnv, "KEEP", "y"), VINF_SUCCESS);
    /* The last entry ("CUT") is missing in the target: its status comes back. */
    EXPECT_EQ(RTEnvApplyChanges(Target.hEnv, Changes.hEnv), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(envEntries(Target.hEnv), (std::vector<std::string>{ "NEW=1", "KEEP=y" }));

    /* A clone keeps the change-record flag. */
    EnvHolder Clone;
    ASSERT_EQ(RTEnvClone(&Clone.hEnv, Changes.hEnv), VINF_SUCCESS);
    EXPECT_TRUE(RTEnvIsChangeRecord(Clone.hEnv));
    EXPECT_EQ(envEntries(Clone.hEnv), envEntries(Changes.hEnv));
}

TEST(EnvBlock, ImportUtf16)
{
    static const struct { std::u16string strBlock; std::vector<std::string> Entries; } s_aCases[] =
    {
        { std::u16string(u"PATHEXT=x\0PATH=y\0", 17),      { "PATHEXT=x", "PATH=y" } },
        { std::u16string(u"Path=a\0X=1\0PATH=b\0", 18),    { "PATH=b", "X=1" } },
        { std::u16string(u"NOVALUE\0", 8),                 { "NOVALUE=" } },
        { std::u16string(u"\u00c4=\u00e4\0", 4),           { "\xc3\x84=\xc3\xa4" } },
        /* Names of different lengths never match, whatever the values are. */
        { std::u16string(u"Pi=\0P\u0131=x\0", 10),         { "Pi=", "P\xc4\xb1=x" } },
        { std::u16string(u"Pi=v\0P\u0131=x\0", 11),        { "Pi=v", "P\xc4\xb1=x" } },
        { std::u16string(u"P\u0131=\0Pi=\0", 9),           { "P\xc4\xb1=", "Pi=" } },
        /* Entries of an empty name ("=C:=...") all share that name. */
        { std::u16string(u"=C:=a\0X=1\0=D:=b\0", 17),      { "=D:=b", "X=1" } },
        /* The comparison walks the earlier name's code points only: a three-byte
           Kelvin sign takes "kxx" for the same name. */
        { std::u16string(u"\u212a=1\0kxx=2\0kx=3\0", 16), { "kxx=2", "kx=3" } },
        { std::u16string(),                                {} },
    };
    for (const auto &Case : s_aCases)
    {
        std::u16string strBlock = Case.strBlock;
        strBlock.push_back(u'\0');
        EnvHolder Env;
        ASSERT_EQ(RTEnvCloneUtf16Block(&Env.hEnv, reinterpret_cast<PCRTUTF16>(strBlock.c_str()), 0), VINF_SUCCESS);
        EXPECT_EQ(envEntries(Env.hEnv), Case.Entries);
    }

    RTENV hEnv = nullptr;
    static const char16_t s_wszzBlock16[] = u"A=1\0";
    PCRTUTF16 const s_wszzBlock = reinterpret_cast<PCRTUTF16>(s_wszzBlock16);
    EXPECT_EQ(RTEnvCloneUtf16Block(&hEnv, s_wszzBlock, 1), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTEnvCloneUtf16Block(&hEnv, nullptr, 0), VERR_INVALID_POINTER);
    static const RTUTF16 s_wszzBad[] = { 'A', '=', 0xd800, 0, 0 };
    EXPECT_LT(RTEnvCloneUtf16Block(&hEnv, s_wszzBad, 0), 0);
    EXPECT_EQ(hEnv, nullptr);
}

TEST(EnvBlock, ImportLooksNamesUpWithoutSearchingEveryEntry)
{
    /* Many distinct names, then each again in other case: one search of the
       whole block per name made this take tens of seconds. */
    size_t const cNames = 40000;
    std::u16string strBlock;
    for (int iPass = 0; iPass < 2; iPass++)
        for (size_t i = 0; i < cNames; i++)
        {
            std::string const strName = (iPass ? "v" : "V") + std::to_string(i);
            strBlock.append(strName.begin(), strName.end());
            strBlock.append(iPass ? u"=2" : u"=1");
            strBlock.push_back(u'\0');
        }
    strBlock.push_back(u'\0');
    auto const tsStart = ThreadCpuClock::now();
    EnvHolder Env;
    ASSERT_EQ(RTEnvCloneUtf16Block(&Env.hEnv, reinterpret_cast<PCRTUTF16>(strBlock.c_str()), 0), VINF_SUCCESS);
    double const cSecs = std::chrono::duration<double>(ThreadCpuClock::now() - tsStart).count();
    EXPECT_LT(cSecs, 1.0);
    ASSERT_EQ(RTEnvCountEx(Env.hEnv), cNames);
    EXPECT_STREQ(RTEnvGetByIndexRawEx(Env.hEnv, 0), "v0=2");
    EXPECT_STREQ(RTEnvGetByIndexRawEx(Env.hEnv, (uint32_t)cNames - 1), ("v" + std::to_string(cNames - 1) + "=2").c_str());

    /* Names of letters whose case partners differ in kind or encoded length:
       the import must keep the entries a one-by-one put of the same strings
       into an imported block keeps. */
    static const char16_t * const s_apwszLetters[] =
    {
        u"a", u"A", u"k", u"K", u"\u212a", u"s", u"S", u"\u017f", u"i", u"I", u"\u0131", u"\u0130",
        u"\u00e9", u"\u00c9", u"\u00df", u"\u1e9e", u"\u03a9", u"\u2126", u"\u03c9", u"\u01c5", u"\u01c4",
    };
    std::mt19937 Rng(4711);
    for (unsigned iRound = 0; iRound < 20; iRound++)
    {
        std::u16string strMixed;
        std::vector<std::string> Entries;
        for (unsigned iEntry = 0; iEntry < 200; iEntry++)
        {
            std::u16string strEntry;
            for (unsigned cLetters = 1 + Rng() % 3; cLetters > 0; cLetters--)
                strEntry += s_apwszLetters[Rng() % RT_ELEMENTS(s_apwszLetters)];
            strEntry += u"=" + std::u16string(1, (char16_t)(u'0' + iEntry % 10));
            strMixed += strEntry;
            strMixed.push_back(u'\0');
            char *pszEntry = nullptr;
            ASSERT_EQ(RTUtf16ToUtf8(reinterpret_cast<PCRTUTF16>(strEntry.c_str()), &pszEntry), VINF_SUCCESS);
            Entries.emplace_back(pszEntry);
            RTStrFree(pszEntry);
        }
        strMixed.push_back(u'\0');

        EnvHolder Imported;
        ASSERT_EQ(RTEnvCloneUtf16Block(&Imported.hEnv, reinterpret_cast<PCRTUTF16>(strMixed.c_str()), 0), VINF_SUCCESS);
        static const char16_t s_wszzEmpty[] = u"\0";
        EnvHolder OneByOne;
        ASSERT_EQ(RTEnvCloneUtf16Block(&OneByOne.hEnv, reinterpret_cast<PCRTUTF16>(s_wszzEmpty), 0), VINF_SUCCESS);
        for (const std::string &strEntry : Entries)
            ASSERT_EQ(RTEnvPutEx(OneByOne.hEnv, strEntry.c_str()), VINF_SUCCESS);
        EXPECT_EQ(envEntries(Imported.hEnv), envEntries(OneByOne.hEnv)) << iRound;
    }
}

TEST(EnvBlock, ImportOfNamesTheComparisonCannotTellApartCostsLittle)
{
    /* U+0130 and U+0131 each equal "i" and "I" but not each other, so names
       made of them share their index key without matching: 2^13 such names
       (260 KB) made every look-up walk all earlier ones, seconds; 2^15 half a
       minute.  Names of as many bytes of "i" match all of them at once, so
       1,200 such names and 20,000 of "i" (1 MB) cost seconds too.  Both blocks
       are refused as too large. */
    auto addNames = [](std::u16string &strBlock, unsigned cLetters, uint32_t cNames)
    {
        for (uint32_t uBits = 0; uBits < cNames; uBits++)
        {
            for (unsigned i = 0; i < cLetters; i++)
                strBlock.push_back((uBits >> i) & 1 ? u'\u0130' : u'\u0131');
            strBlock += u"=1";
            strBlock.push_back(u'\0');
        }
    };
    auto makeBlock = [&](unsigned cLetters, uint32_t cNames, uint32_t cNamesOfI)
    {
        std::u16string strBlock;
        addNames(strBlock, cLetters, cNames);
        for (uint32_t i = 0; i < cNamesOfI; i++)
        {
            strBlock.append(2 * cLetters, u'i');
            strBlock += u"=2";
            strBlock.push_back(u'\0');
        }
        strBlock.push_back(u'\0');
        return strBlock;
    };

    for (const std::u16string &strHostile : { makeBlock(13, 8192, 0), makeBlock(11, 1200, 20000) })
    {
        auto const tsStart = ThreadCpuClock::now();
        RTENV hEnv = nullptr;
        EXPECT_EQ(RTEnvCloneUtf16Block(&hEnv, reinterpret_cast<PCRTUTF16>(strHostile.c_str()), 0), VERR_OUT_OF_RANGE);
        double const cSecs = std::chrono::duration<double>(ThreadCpuClock::now() - tsStart).count();
        EXPECT_LT(cSecs, 1.0) << strHostile.size();
        EXPECT_EQ(hEnv, nullptr);
    }

    /* A few such names are kept apart; the same name again replaces its
       entry, and a name of twelve "i" (as many bytes) the first one. */
    std::u16string strSmall;
    addNames(strSmall, 6, 64);
    strSmall += u"\u0130\u0131\u0130\u0131\u0131\u0131=2";
    strSmall.push_back(u'\0');
    strSmall += u"iiiiiiiiiiii=3";
    strSmall.push_back(u'\0');
    strSmall.push_back(u'\0');
    EnvHolder Env;
    ASSERT_EQ(RTEnvCloneUtf16Block(&Env.hEnv, reinterpret_cast<PCRTUTF16>(strSmall.c_str()), 0), VINF_SUCCESS);
    ASSERT_EQ(RTEnvCountEx(Env.hEnv), 64u);
    EXPECT_STREQ(RTEnvGetByIndexRawEx(Env.hEnv, 0), "iiiiiiiiiiii=3");
    EXPECT_STREQ(RTEnvGetByIndexRawEx(Env.hEnv, 5), "\xc4\xb0\xc4\xb1\xc4\xb0\xc4\xb1\xc4\xb1\xc4\xb1=2");
    EXPECT_STREQ(RTEnvGetByIndexRawEx(Env.hEnv, 63), "\xc4\xb0\xc4\xb0\xc4\xb0\xc4\xb0\xc4\xb0\xc4\xb0=1");
}

TEST(EnvBlock, ExportBlocks)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);

    /* An empty block is two zero bytes, size 1. */
    char  *pszzBlock = nullptr;
    size_t cbBlock   = 0;
    ASSERT_EQ(RTEnvQueryUtf8Block(Env.hEnv, true, &pszzBlock, &cbBlock), VINF_SUCCESS);
    EXPECT_EQ(cbBlock, 1u);
    EXPECT_EQ(pszzBlock[0], '\0');
    EXPECT_EQ(pszzBlock[1], '\0');
    RTEnvFreeUtf8Block(pszzBlock);

    for (const char *psz : { "b=2", "a=1", "C=\xc3\xa4" })
        ASSERT_EQ(RTEnvPutEx(Env.hEnv, psz), VINF_SUCCESS);
    ASSERT_EQ(RTEnvQueryUtf8Block(Env.hEnv, false, &pszzBlock, &cbBlock), VINF_SUCCESS);
    EXPECT_EQ(splitUtf8Block(pszzBlock), (std::vector<std::string>{ "b=2", "a=1", "C=\xc3\xa4" }));
    EXPECT_EQ(cbBlock, 4u + 4u + 5u + 1u);
    EXPECT_EQ(pszzBlock[cbBlock], '\0');
    RTEnvFreeUtf8Block(pszzBlock);
    ASSERT_EQ(RTEnvQueryUtf8Block(Env.hEnv, true, &pszzBlock, nullptr), VINF_SUCCESS);
    EXPECT_EQ(splitUtf8Block(pszzBlock), (std::vector<std::string>{ "C=\xc3\xa4", "a=1", "b=2" }));
    RTEnvFreeUtf8Block(pszzBlock);

    /* The UTF-16 block is always sorted; each string ends in a NUL, then two more follow. */
    PRTUTF16 pwszzBlock = nullptr;
    ASSERT_EQ(RTEnvQueryUtf16Block(Env.hEnv, &pwszzBlock), VINF_SUCCESS);
    static const char16_t s_wszExpected[] = u"C=\u00e4\0a=1\0b=2\0\0";
    EXPECT_EQ(std::memcmp(pwszzBlock, s_wszExpected, sizeof(s_wszExpected)), 0);
    RTEnvFreeUtf16Block(pwszzBlock);
    RTEnvFreeUtf16Block(nullptr);
    RTEnvFreeUtf8Block(nullptr);

    /* The block and its export survive a round trip through the import. */
    ASSERT_EQ(RTEnvQueryUtf16Block(Env.hEnv, &pwszzBlock), VINF_SUCCESS);
    EnvHolder Back;
    ASSERT_EQ(RTEnvCloneUtf16Block(&Back.hEnv, pwszzBlock, 0), VINF_SUCCESS);
    EXPECT_EQ(envEntries(Back.hEnv), envEntries(Env.hEnv));
    RTEnvFreeUtf16Block(pwszzBlock);

    EXPECT_EQ(RTEnvQueryUtf16Block(Env.hEnv, nullptr), VERR_INVALID_POINTER);
}

TEST(EnvBlock, ByIndexAndDup)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "NAME", "value"), VINF_SUCCESS);

    static const struct { size_t cbVar, cbValue; int rc; const char *pszVar, *pszValue; } s_aCases[] =
    {
        { 16, 16, VINF_SUCCESS,         "NAME", "value" },
        { 4,  16, VERR_BUFFER_OVERFLOW, "NAM",  "value" },
        { 16, 3,  VERR_BUFFER_OVERFLOW, "NAME", "va"    },
        { 2,  3,  VERR_BUFFER_OVERFLOW, "N",    "va"    },
        { 0,  16, VINF_SUCCESS,         "-",    "value" },
        { 16, 0,  VINF_SUCCESS,         "NAME", "-"     },
    };
    for (const auto &Case : s_aCases)
    {
        char szVar[16] = "-", szValue[16] = "-";
        EXPECT_EQ(RTEnvGetByIndexEx(Env.hEnv, 0, szVar, Case.cbVar, szValue, Case.cbValue), Case.rc);
        EXPECT_STREQ(szVar, Case.pszVar);
        EXPECT_STREQ(szValue, Case.pszValue);
    }
    char szBuf[16];
    EXPECT_EQ(RTEnvGetByIndexEx(Env.hEnv, 1, szBuf, sizeof(szBuf), szBuf, sizeof(szBuf)), VERR_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(RTEnvGetByIndexEx(Env.hEnv, 0, nullptr, 4, szBuf, sizeof(szBuf)), VERR_INVALID_POINTER);

    /* Values short and long (past the first buffers). */
    std::string strLong(5000, 'x');
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "LONG", strLong.c_str()), VINF_SUCCESS);
    char *psz = RTEnvDupEx(Env.hEnv, "NAME");
    EXPECT_STREQ(psz, "value");
    RTStrFree(psz);
    psz = RTEnvDupEx(Env.hEnv, "LONG");
    EXPECT_STREQ(psz, strLong.c_str());
    RTStrFree(psz);
    EXPECT_EQ(RTEnvDupEx(Env.hEnv, "MISSING"), nullptr);
}

TEST(EnvBlock, ExecEnvArray)
{
    EnvHolder Env;
    ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "A", "1"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.hEnv, "B", "\xc3\xa4"), VINF_SUCCESS);
    char const * const *papsz = RTEnvGetExecEnvP(Env.hEnv);
    ASSERT_NE(papsz, nullptr);
    EXPECT_STREQ(papsz[0], "A=1");
    EXPECT_STREQ(papsz[1], "B=\xc3\xa4"); /* the code page is UTF-8 */
    EXPECT_EQ(papsz[2], nullptr);
    /* A second call replaces the cached array. */
    ASSERT_EQ(RTEnvUnsetEx(Env.hEnv, "A"), VINF_SUCCESS);
    papsz = RTEnvGetExecEnvP(Env.hEnv);
    ASSERT_NE(papsz, nullptr);
    EXPECT_STREQ(papsz[0], "B=\xc3\xa4");
    EXPECT_EQ(papsz[1], nullptr);
}

namespace
{

/** Whether an entry is named pszVar: the name's bytes, then '=' or the end,
 *  compared as the block's case rule says, no '=' and no end inside. */
bool refEntryMatches(bool fCaseSensitive, const std::string &strEntry, const std::string &strVar)
{
    size_t const cchVar = strVar.size();
    if (strEntry.size() < cchVar || strEntry.find('=') < cchVar)
        return false;
    if (strEntry.size() > cchVar && strEntry[cchVar] != '=')
        return false;
    return (fCaseSensitive ? RTStrNCmp(strEntry.c_str(), strVar.c_str(), cchVar)
                           : RTStrNICmp(strEntry.c_str(), strVar.c_str(), cchVar)) == 0;
}

/** What RTEnvGetEx should give for pszVar: the first matching entry's value,
 *  "<unset>" for a bare name, "<none>" without a match. */
std::string refLookUp(bool fCaseSensitive, const std::vector<std::string> &Entries, const std::string &strVar)
{
    for (const std::string &strEntry : Entries)
        if (refEntryMatches(fCaseSensitive, strEntry, strVar))
            return strEntry.size() == strVar.size() ? "<unset>" : strEntry.substr(strVar.size() + 1);
    return "<none>";
}

} /* anonymous namespace */

TEST(EnvBlock, LookUpsMatchWholeNamesOnly)
{
    /* Names made of pieces that are prefixes of each other, differ in case
       only, or change encoded length with case; values with '=' in them.  The
       blocks are changed at random and every name is looked up after every
       change, against the first entry whose whole name matches. */
    static const char * const s_apszPieces[] =
    {
        "A", "a", "AB", "Ab", "B", "i", "I", "\xc4\xb0", "\xc4\xb1", "_1", "k", "K", "\xe2\x84\xaa", "s", "\xc5\xbf",
        "@", "[", "`", "{", "\xc3", "\xff",
    };
    struct BlockKind { const char *pszName; bool fCaseSensitive; bool fChangeRecord; };
    static const BlockKind s_aKinds[] =
    {
        { "created", true, false },
        { "change record", true, true },
        { "imported", false, false },
    };
    std::mt19937 Rng(1213);
    auto randomName = [&Rng]()
    {
        std::string strName;
        for (unsigned cPieces = 1 + Rng() % 3; cPieces > 0; cPieces--)
            strName += s_apszPieces[Rng() % RT_ELEMENTS(s_apszPieces)];
        return strName;
    };
    std::vector<std::string> Probes;
    for (const char *pszPiece1 : s_apszPieces)
    {
        Probes.emplace_back(pszPiece1);
        for (const char *pszPiece2 : s_apszPieces)
            Probes.push_back(std::string(pszPiece1) + pszPiece2);
    }

    for (const BlockKind &Kind : s_aKinds)
    {
        EnvHolder Env;
        if (Kind.fChangeRecord)
            ASSERT_EQ(RTEnvCreateChangeRecord(&Env.hEnv), VINF_SUCCESS);
        else if (!Kind.fCaseSensitive)
        {
            static const char16_t s_wszzEmpty[] = u"\0";
            ASSERT_EQ(RTEnvCloneUtf16Block(&Env.hEnv, reinterpret_cast<PCRTUTF16>(s_wszzEmpty), 0), VINF_SUCCESS);
        }
        else
            ASSERT_EQ(RTEnvCreate(&Env.hEnv), VINF_SUCCESS);

        for (unsigned iStep = 0; iStep < 400; iStep++)
        {
            std::vector<std::string> const Before = envEntries(Env.hEnv);
            std::string const strName  = randomName();
            std::string const strValue = std::to_string(iStep) + (Rng() % 4 == 0 ? "=x" : "");
            unsigned const    uOp      = Rng() % 5;
            if (uOp <= 2)
            {
                /* A set replaces the first entry of that name or appends. */
                ASSERT_EQ(RTEnvSetEx(Env.hEnv, strName.c_str(), strValue.c_str()), VINF_SUCCESS);
                std::vector<std::string> Expected = Before;
                std::string const strEntry = strName + "=" + strValue;
                auto It = Expected.begin();
                while (It != Expected.end() && !refEntryMatches(Kind.fCaseSensitive, *It, strName))
                    ++It;
                if (It != Expected.end())
                    *It = strEntry;
                else
                    Expected.push_back(strEntry);
                ASSERT_EQ(envEntries(Env.hEnv), Expected) << Kind.pszName << " step " << iStep;
            }
            else if (uOp == 3)
                ASSERT_EQ(RTEnvPutEx(Env.hEnv, (strName + "=" + strValue).c_str()), VINF_SUCCESS);
            else
            {
                int const rc = RTEnvUnsetEx(Env.hEnv, strName.c_str());
                bool const fFound = refLookUp(Kind.fCaseSensitive, Before, strName) != "<none>";
                ASSERT_EQ(rc, fFound ? VINF_SUCCESS : VINF_ENV_VAR_NOT_FOUND) << Kind.pszName << " step " << iStep;
            }

            std::vector<std::string> const After = envEntries(Env.hEnv);
            for (const std::string &strProbe : Probes)
            {
                std::string const strExpected = refLookUp(Kind.fCaseSensitive, After, strProbe);
                std::string const strGot      = getValue(Env.hEnv, strProbe.c_str());
                std::string const strGotAs    = strGot == "<" + std::to_string(VERR_ENV_VAR_NOT_FOUND) + ">" ? "<none>"
                                              : strGot == "<" + std::to_string(VERR_ENV_VAR_UNSET) + ">" ? "<unset>" : strGot;
                ASSERT_EQ(strGotAs, strExpected) << Kind.pszName << " step " << iStep << " probe " << strProbe;
                ASSERT_EQ(RTEnvExistEx(Env.hEnv, strProbe.c_str()), strExpected != "<none>" && strExpected != "<unset>")
                    << Kind.pszName << " step " << iStep << " probe " << strProbe;
            }
        }
    }
}
