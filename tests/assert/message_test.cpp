/*
 * Tests of the user messages: the program name taken from the recorded
 * program path and from RTMsgSetProgName (cut to 126 characters), one
 * prefix per line with bare newlines for empty lines, the prefixes and
 * streams of each function, their results, and RTMsgInitFailure with and
 * without a recorded program path.
 *
 * The first test runs before any program name is set: it records a program
 * path itself, as start-up would.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/message.h>
#include <nelk/strformat.h>

#include "r3/win/process-win.h"
#include "streams/stream-testutil.h"

#include <string>

namespace {

/** Records a program path as start-up does (or clears it with an empty path). */
void recordProgramPath(const char *pszPath)
{
    size_t const cchPath = strlen(pszPath);
    memcpy(g_szProcExePath, pszPath, cchPath + 1);
    const char *pszName = strrchr(pszPath, '/');
    g_offProcExeName = pszName ? (size_t)(pszName + 1 - pszPath) : 0;
    g_cchProcExeDir  = pszName ? (size_t)(pszName - pszPath) : 0;
    g_cchProcExePath = cchPath;
}

/** What a message function printed to a standard descriptor. */
template<typename Fn>
std::string captured(int fd, Fn fnPrint)
{
    StdCapture Capture(fd);
    fnPrint();
    return Capture.finish();
}

std::string expectedInitFailure(const char *pszPrefix, int rc)
{
    char szStatus[128];
    RTStrPrintf(szStatus, sizeof(szStatus), "%Rrc", rc);
    return std::string(pszPrefix) + "fatal error: RTR3Init: " + szStatus + "\n";
}

TEST(Message, A_InitFailureAndNameFromRecordedPath)
{
    recordProgramPath("");
    int rcExit = 0;
    EXPECT_EQ(captured(STDERR_FILENO, [&]() { rcExit = RTMsgInitFailure(VERR_NO_MEMORY); }),
              expectedInitFailure("", VERR_NO_MEMORY));
    EXPECT_EQ(rcExit, 3);

    recordProgramPath("/opt/kivo/bin/kivotool");
    EXPECT_EQ(captured(STDERR_FILENO, [&]() { rcExit = RTMsgInitFailure(VERR_INVALID_PARAMETER); }),
              expectedInitFailure("kivotool: ", VERR_INVALID_PARAMETER));
    EXPECT_EQ(rcExit, RTEXITCODE_INIT);

    /* No name set: the file-name part of the recorded path is used from now on. */
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgError("first"); }), "kivotool: error: first\n");
}

struct MessageCase
{
    const char *pszFormat;
    const char *pszArg;
    const char *pszExpected;
};

TEST(Message, LinesAndPrefixesTable)
{
    ASSERT_EQ(RTMsgSetProgName("tool"), VINF_SUCCESS);
    const MessageCase aCases[] =
    {
        { "%s",             "one",              "tool: error: one\n" },
        { "%s",             "one\n",            "tool: error: one\n" },
        { "%s",             "two\n\nlines",     "tool: error: two\n\ntool: error: lines\n" },
        { "%s",             "a\nb\n",           "tool: error: a\ntool: error: b\n" },
        { "%s",             "\nlead",           "\ntool: error: lead\n" },
        { "%s",             "",                 "" },
        { "\n",             nullptr,            "\n" },
        { "",               nullptr,            "\n" },
    };
    for (const MessageCase &Case : aCases)
    {
        std::string const strOut = captured(STDERR_FILENO, [&]() {
            EXPECT_EQ(RTMsgError(Case.pszFormat, Case.pszArg), VINF_SUCCESS);
        });
        EXPECT_EQ(strOut, Case.pszExpected) << "format \"" << Case.pszFormat << "\"";
    }
}

TEST(Message, FunctionsStreamsAndResults)
{
    ASSERT_EQ(RTMsgSetProgName("%s-%d", "prog", 2), VINF_SUCCESS);
    EXPECT_EQ(captured(STDERR_FILENO, []() { EXPECT_EQ(RTMsgWarning("w %d", 5), VINF_SUCCESS); }),
              "prog-2: warning: w 5\n");
    EXPECT_EQ(captured(STDOUT_FILENO, []() { EXPECT_EQ(RTMsgInfo("i %s", "x"), VINF_SUCCESS); }),
              "prog-2: info: i x\n");
    EXPECT_EQ(captured(STDERR_FILENO, []() {
                  EXPECT_EQ(RTMsgErrorExit(RTEXITCODE_SYNTAX, "bad %s", "arg"), RTEXITCODE_SYNTAX);
              }),
              "prog-2: error: bad arg\n");
    EXPECT_EQ(captured(STDERR_FILENO, []() {
                  EXPECT_EQ(RTMsgErrorRc(VERR_EOF, "rc %Rrc", VERR_EOF), VERR_EOF);
              }),
              "prog-2: error: rc VERR_EOF\n");
    /* Info goes to standard output only. */
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgInfo("quiet"); }), "");
}

TEST(Message, LongProgramNameIsCut)
{
    std::string const strName(200, 'p');
    ASSERT_EQ(RTMsgSetProgName("%s", strName.c_str()), VINF_SUCCESS);
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgError("x"); }), std::string(126, 'p') + ": error: x\n");
}

TEST(Message, InitFailureIgnoresTheSetName)
{
    ASSERT_EQ(RTMsgSetProgName("other"), VINF_SUCCESS);
    recordProgramPath("/usr/bin/recorded");
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgInitFailure(VERR_EOF); }),
              expectedInitFailure("recorded: ", VERR_EOF));
    /* A path ending in a separator has an empty name: the form without a name. */
    recordProgramPath("/usr/bin/");
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgInitFailure(VERR_EOF); }), expectedInitFailure("", VERR_EOF));
    /* A name at offset 0 is not taken. */
    recordProgramPath("bare");
    EXPECT_EQ(captured(STDERR_FILENO, []() { RTMsgInitFailure(VERR_EOF); }), expectedInitFailure("", VERR_EOF));
}

} /* anonymous namespace */
