/*
 * Tests of the process identity and priority functions: the process id, the
 * executable path and short name over the start-up records, and the
 * priority range check.
 */
#include <gtest/gtest.h>

#include <nelk/process.h>
#include <nelk/err.h>

#include "r3/win/process-win.h"

#include <cstring>
#include <string>
#include <unistd.h>

TEST(Process, SelfIsGetpid)
{
    EXPECT_EQ(RTProcSelf(), (RTPROCESS)getpid());
    EXPECT_EQ(g_pidProcSelf, (RTPROCESS)getpid()); /* cached */
    EXPECT_EQ(RTProcSelf(), (RTPROCESS)getpid());
}

TEST(Process, Priority)
{
    RTPROCPRIORITY const uOld = RTProcGetPriority();
    EXPECT_EQ(uOld, 1u);
    for (RTPROCPRIORITY uBad : { 0u, 6u, UINT32_MAX })
    {
        EXPECT_EQ(RTProcSetPriority(uBad), VERR_INVALID_PARAMETER) << uBad;
        EXPECT_EQ(RTProcGetPriority(), uOld);
    }
    for (RTPROCPRIORITY u = 1; u <= 5; u++)
    {
        EXPECT_EQ(RTProcSetPriority(u), VINF_SUCCESS);
        EXPECT_EQ(RTProcGetPriority(), u);
    }
    EXPECT_EQ(RTProcSetPriority(uOld), VINF_SUCCESS);
}

TEST(Process, ExecutablePath)
{
    /* Nothing recorded yet. */
    char szBuf[64];
    ASSERT_EQ(g_cchProcExePath, 0u);
    EXPECT_EQ(RTProcGetExecutablePath(szBuf, sizeof(szBuf)), nullptr);
    EXPECT_STREQ(RTProcShortName(), "");

    /* Record a path as start-up does. */
    static const char s_szPath[] = "C:\\tools\\prog.exe";
    std::memcpy(g_szProcExePath, s_szPath, sizeof(s_szPath));
    g_cchProcExePath = sizeof(s_szPath) - 1;
    g_cchProcExeDir  = 8;
    g_offProcExeName = 9;

    EXPECT_EQ(RTProcGetExecutablePath(szBuf, sizeof(s_szPath)), szBuf);
    EXPECT_STREQ(szBuf, s_szPath);
    EXPECT_EQ(RTProcGetExecutablePath(szBuf, sizeof(s_szPath) - 1), nullptr); /* exactly the length */
    EXPECT_EQ(RTProcGetExecutablePath(nullptr, sizeof(szBuf)), nullptr);
    EXPECT_STREQ(RTProcShortName(), "prog.exe");
    EXPECT_EQ(RTProcShortName(), &g_szProcExePath[9]);

    g_cchProcExePath = 0;
    g_offProcExeName = 0;
    g_szProcExePath[0] = '\0';
}
