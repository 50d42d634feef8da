/*
 * Tests of the termination callbacks (newest first, reason and status passed
 * through, registration and removal while a run is under way, a new list
 * after a run) and of the build-information getters.
 */
#include <gtest/gtest.h>

#include <nelk/buildconfig.h>
#include <nelk/err.h>
#include <nelk/initterm.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct TermCall
{
    RTTERMREASON    enmReason;
    int32_t         iStatus;
    uintptr_t       uUser;
};

std::vector<TermCall> g_vecCalls;

DECLCALLBACK(void) termRecord(RTTERMREASON enmReason, int32_t iStatus, void *pvUser)
{
    g_vecCalls.push_back({ enmReason, iStatus, (uintptr_t)pvUser });
}

/** Registers termRecord(7) from inside a run and removes termRecord(3). */
DECLCALLBACK(void) termRegisterMore(RTTERMREASON enmReason, int32_t iStatus, void *pvUser)
{
    termRecord(enmReason, iStatus, pvUser);
    EXPECT_EQ(RTTermRegisterCallback(termRecord, (void *)7), VINF_SUCCESS);
    EXPECT_EQ(RTTermDeregisterCallback(termRecord, (void *)3), VINF_SUCCESS);
}

std::vector<uintptr_t> runAndCollect(RTTERMREASON enmReason, int32_t iStatus)
{
    g_vecCalls.clear();
    EXPECT_EQ(RTTermRunCallbacks(enmReason, iStatus), VINF_SUCCESS);
    std::vector<uintptr_t> vecUsers;
    for (const TermCall &Call : g_vecCalls)
    {
        EXPECT_EQ(Call.enmReason, enmReason);
        EXPECT_EQ(Call.iStatus, iStatus);
        vecUsers.push_back(Call.uUser);
    }
    return vecUsers;
}

} /* anonymous namespace */

TEST(Term, EmptyListAndArgumentChecks)
{
    EXPECT_EQ(RTTermDeregisterCallback(termRecord, nullptr), VERR_NOT_FOUND);   /* no list yet */
    EXPECT_TRUE(runAndCollect(RTTERMREASON_UNLOAD, 0).empty());
    EXPECT_EQ(RTTermRegisterCallback(nullptr, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTTermRegisterCallback((PFNRTTERMCALLBACK)(uintptr_t)0x10, nullptr), VERR_INVALID_POINTER);
}

TEST(Term, NewestFirstAndRemoval)
{
    for (uintptr_t u = 1; u <= 4; u++)
        ASSERT_EQ(RTTermRegisterCallback(termRecord, (void *)u), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(termRecord, (void *)2), VINF_SUCCESS);    /* the same pair again */
    EXPECT_EQ(RTTermDeregisterCallback(termRecord, (void *)9), VERR_NOT_FOUND);
    EXPECT_EQ(RTTermDeregisterCallback(termRecord, (void *)2), VINF_SUCCESS);  /* one at a time */
    EXPECT_EQ(RTTermDeregisterCallback(termRegisterMore, (void *)1), VERR_NOT_FOUND);
    EXPECT_EQ(runAndCollect(1, -22), (std::vector<uintptr_t>{ 4, 3, 2, 1 }));

    /* The run discarded the list; a registration starts a new one. */
    EXPECT_TRUE(runAndCollect(2, 0).empty());
    ASSERT_EQ(RTTermRegisterCallback(termRecord, (void *)5), VINF_SUCCESS);
    EXPECT_EQ(runAndCollect(RTTERMREASON_UNLOAD, 42), (std::vector<uintptr_t>{ 5 }));
    EXPECT_EQ(RTTermDeregisterCallback(termRecord, (void *)5), VERR_NOT_FOUND);
}

TEST(Term, CallbacksChangeTheListDuringARun)
{
    ASSERT_EQ(RTTermRegisterCallback(termRecord, (void *)3), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(termRecord, (void *)2), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(termRegisterMore, (void *)1), VINF_SUCCESS);
    /* 1 registers 7 (now the head, so it runs next) and removes 3. */
    EXPECT_EQ(runAndCollect(RTTERMREASON_UNLOAD, 0), (std::vector<uintptr_t>{ 1, 7, 2 }));
}

TEST(BuildConfig, Getters)
{
    static const struct { const char *pszName; const char *pszValue; } s_aTexts[] =
    {
        { "target", RTBldCfgTarget() },       { "arch", RTBldCfgTargetArch() },
        { "dotarch", RTBldCfgTargetDotArch() }, { "type", RTBldCfgType() },
        { "compiler", RTBldCfgCompiler() },
    };
    static const char * const s_apszExpected[] = { "win", "amd64", "win.amd64", "release", "vcc" };
    for (size_t i = 0; i < sizeof(s_aTexts) / sizeof(s_aTexts[0]); i++)
        EXPECT_STREQ(s_aTexts[i].pszValue, s_apszExpected[i]) << s_aTexts[i].pszName;

    char szExpected[64];
    std::snprintf(szExpected, sizeof(szExpected), "%u.%u.%u_", RTBldCfgVersionMajor(), RTBldCfgVersionMinor(),
                  RTBldCfgVersionBuild());
    std::string const strVersion = RTBldCfgVersion();
    EXPECT_EQ(strVersion.compare(0, std::strlen(szExpected), szExpected), 0) << strVersion;
    EXPECT_GT(strVersion.size(), std::strlen(szExpected));      /* an edition tag follows */
    EXPECT_EQ(std::to_string(RTBldCfgRevision()), std::string(RTBldCfgRevisionStr()));
}
