/*
 * Tests of assertion reporting: the exported buffers and variables, quiet
 * mode, the replacing and adding second part with its limit, the copies on
 * the standard error stream (bad pointers replaced), the switches, the
 * RTAssertShouldPanic table over KIVO_ASSERT, and the library's internal
 * assertion hook.
 *
 * The program works in a scratch directory, so that a default debug log file
 * created by a report lands there.
 */
#include <gtest/gtest.h>

#include <nelk/assert.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/log.h>

#include "internal/thread-hooks.h"
#include "streams/stream-testutil.h"

#include <string>

namespace {

/** Moves the program into a scratch directory for its lifetime. */
class AssertTestEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pDir = new StreamTestDir();
        ASSERT_EQ(chdir(m_pDir->dir().c_str()), 0);
    }
    void TearDown() override
    {
        if (chdir("/") != 0)
            return;
        delete m_pDir;
        m_pDir = nullptr;
    }

private:
    StreamTestDir *m_pDir = nullptr;
};

::testing::Environment *const g_pAssertTestEnv = ::testing::AddGlobalTestEnvironment(new AssertTestEnv);

/** Restores the switches after each test. */
class AssertTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        RTAssertSetQuiet(false);
        RTAssertSetMayPanic(true);
        RTEnvUnsetUtf8("KIVO_ASSERT");
    }
};

TEST_F(AssertTest, QuietFillsBuffersOnly)
{
    EXPECT_FALSE(RTAssertSetQuiet(true));
    EXPECT_TRUE(RTAssertAreQuiet());
    StdCapture Capture(STDERR_FILENO);
    RTAssertMsg1("a == b", 42, "file.cpp", "func");
    RTAssertMsg2("second %d\n", 2);
    EXPECT_EQ(Capture.finish(), "");
    EXPECT_STREQ(g_szRTAssertMsg1, "\n!!Assertion Failed!!\nExpression: a == b\nLocation  : file.cpp(42) func\n");
    EXPECT_STREQ(g_szRTAssertMsg2, "second 2\n");
    EXPECT_STREQ(g_pszRTAssertExpr, "a == b");
    EXPECT_STREQ(g_pszRTAssertFile, "file.cpp");
    EXPECT_STREQ(g_pszRTAssertFunction, "func");
    EXPECT_EQ(g_u32RTAssertLine, 42u);
    EXPECT_TRUE(RTAssertSetQuiet(false));
    EXPECT_FALSE(RTAssertAreQuiet());
}

TEST_F(AssertTest, ReportGoesToStdErr)
{
    StdCapture Capture(STDERR_FILENO);
    RTAssertMsg1Weak("x", 7, "src.c", "fn");
    RTAssertMsg2Weak("rc=%Rrc\n", VERR_EOF);
    EXPECT_EQ(Capture.finish(),
              "\n!!Assertion Failed!!\nExpression: x\nLocation  : src.c(7) fn\n"
              "rc=VERR_EOF\n");
    EXPECT_STREQ(g_szRTAssertMsg2, "rc=VERR_EOF\n");
}

TEST_F(AssertTest, BadPointersInTheReport)
{
    StdCapture Capture(STDERR_FILENO);
    RTAssertMsg1((const char *)(uintptr_t)1, 3, nullptr, (const char *)(uintptr_t)0x20);
    EXPECT_EQ(Capture.finish(), "\n!!Assertion Failed!!\nExpression: <none>\nLocation  : <none>(3) \n");
    EXPECT_STREQ(g_szRTAssertMsg1, "\n!!Assertion Failed!!\nExpression: <NULL>\nLocation  : <NULL>(3) <NULL>\n");
    EXPECT_EQ(g_pszRTAssertFile, nullptr);
}

TEST_F(AssertTest, SecondPartAddsUpToTheLimit)
{
    RTAssertSetQuiet(true);
    RTAssertMsg2("a%d", 1);
    RTAssertMsg2Add("b");
    RTAssertMsg2AddWeak("%s", "c");
    EXPECT_STREQ(g_szRTAssertMsg2, "a1bc");

    std::string const strFill(4091, 'x');
    RTAssertMsg2("%s", (const char *)nullptr); /* a bad pointer prints as <NULL> */
    EXPECT_STREQ(g_szRTAssertMsg2, "<NULL>");
    RTAssertMsg2Weak("%s", strFill.c_str());
    RTAssertMsg2Add("yz");                     /* 4,091 used: still below the limit */
    EXPECT_EQ(std::string(g_szRTAssertMsg2), strFill + "yz");
    RTAssertMsg2Add("q");                      /* 4,093 used: unchanged */
    EXPECT_EQ(std::string(g_szRTAssertMsg2), strFill + "yz");
    RTAssertMsg2("new");                       /* a replace starts over */
    EXPECT_STREQ(g_szRTAssertMsg2, "new");
    RTAssertMsg2Add("+more");
    EXPECT_STREQ(g_szRTAssertMsg2, "new+more");
}

TEST_F(AssertTest, SecondPartIsCutAtTheBufferEnd)
{
    RTAssertSetQuiet(true);
    std::string const strLong(5000, 'l');
    RTAssertMsg2("%s", strLong.c_str());
    EXPECT_EQ(std::string(g_szRTAssertMsg2), std::string(4095, 'l'));
    RTAssertMsg2Add("more");
    EXPECT_EQ(std::string(g_szRTAssertMsg2), std::string(4095, 'l'));
}

TEST_F(AssertTest, ReportPartsGoToTheLoggers)
{
    /* With a release logger the first part goes there only; the second part goes to both. */
    StreamTestDir Dir;
    std::string const strDbg = Dir.path("dbg.log");
    std::string const strRel = Dir.path("rel.log");
    PRTLOGGER pDbg = nullptr;
    PRTLOGGER pRel = nullptr;
    ASSERT_EQ(RTLogCreate(&pDbg, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, "%s", strDbg.c_str()), VINF_SUCCESS);
    ASSERT_EQ(RTLogCreate(&pRel, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, "%s", strRel.c_str()), VINF_SUCCESS);
    PRTLOGGER const pOldDbg = RTLogSetDefaultInstance(pDbg);
    PRTLOGGER const pOldRel = RTLogRelSetDefaultInstance(pRel);
    std::string const strMsg1 = "\n!!Assertion Failed!!\nExpression: e1\nLocation  : f.c(5) fn\n";
    {
        StdCapture Capture(STDERR_FILENO);
        RTAssertMsg1("e1", 5, "f.c", "fn");
        RTAssertMsg2("two %d\n", 2);
        EXPECT_EQ(Capture.finish(), strMsg1 + "two 2\n");
    }
    EXPECT_EQ(streamTestReadFile(strRel), strMsg1 + "two 2\n");
    EXPECT_EQ(streamTestReadFile(strDbg), "two 2\n");

    /* Without one the first part goes to the debug logger. */
    RTLogRelSetDefaultInstance(nullptr);
    {
        StdCapture Capture(STDERR_FILENO);
        RTAssertMsg1("e1", 5, "f.c", "fn");
        RTAssertMsg2Add("add\n");
    }
    EXPECT_EQ(streamTestReadFile(strRel), strMsg1 + "two 2\n");
    EXPECT_EQ(streamTestReadFile(strDbg), "two 2\n" + strMsg1 + "add\n");

    RTLogSetDefaultInstance(pOldDbg);
    RTLogRelSetDefaultInstance(pOldRel);
    RTLogDestroy(pDbg);
    RTLogDestroy(pRel);
}

struct ShouldPanicCase
{
    bool        fMayPanic;
    const char *pszValue;   /* null: unset */
    bool        fExpected;
};

TEST_F(AssertTest, ShouldPanicTable)
{
    const ShouldPanicCase aCases[] =
    {
        { true,  nullptr,       true  },
        { true,  "breakpoint",  true  },
        { true,  "panic",       true  },
        { true,  "Panic",       false },
        { true,  "PANIC",       false },
        { true,  "0",           false },
        { true,  "panic ",      false },
        { true,  "none",        false },
        { false, nullptr,       false },
        { false, "panic",       false },
        { false, "breakpoint",  false },
    };
    for (const ShouldPanicCase &Case : aCases)
    {
        if (Case.pszValue)
            ASSERT_EQ(RTEnvSetUtf8("KIVO_ASSERT", Case.pszValue), VINF_SUCCESS);
        else
            RTEnvUnsetUtf8("KIVO_ASSERT");
        RTAssertSetMayPanic(Case.fMayPanic);
        EXPECT_EQ(RTAssertShouldPanic(), Case.fExpected)
            << (Case.pszValue ? Case.pszValue : "(unset)") << " may-panic " << Case.fMayPanic;
    }
}

TEST_F(AssertTest, MayPanicSwitch)
{
    EXPECT_TRUE(RTAssertMayPanic());
    EXPECT_TRUE(RTAssertSetMayPanic(false));
    EXPECT_FALSE(RTAssertMayPanic());
    EXPECT_FALSE(RTAssertSetMayPanic(true));
    EXPECT_TRUE(RTAssertMayPanic());
}

TEST_F(AssertTest, InternalHookReportsAndContinues)
{
    /* No debugger is attached, so the report does not stop even though the answer is yes. */
    EXPECT_TRUE(RTAssertShouldPanic());
    StdCapture Capture(STDERR_FILENO);
    rtAssertHookFailed("RT_SUCCESS(rc)", "hook.cpp", 12, "rtHookTest", "%Rra\n", VERR_READ_ERROR);
    std::string const strErr = Capture.finish();
    EXPECT_STREQ(g_pszRTAssertExpr, "RT_SUCCESS(rc)");
    EXPECT_EQ(g_u32RTAssertLine, 12u);
    EXPECT_NE(strErr.find("Location  : hook.cpp(12) rtHookTest\n"), std::string::npos) << strErr;
    EXPECT_NE(strErr.find("VERR_READ_ERROR"), std::string::npos) << strErr;
    EXPECT_STRNE(g_szRTAssertMsg2, "");
}

} /* anonymous namespace */
