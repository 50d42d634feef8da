/*
 * Tests of the test framework and its XML result stream: console text byte
 * for byte (sub-test lines, failures, values with units and digit groups,
 * summaries and exit codes, output levels from the environment, renaming),
 * invalid handles, the default instance per thread, assertion silencing,
 * guarded memory (with death tests for the guards), the XML stream to a file,
 * a pipe or both (parsed back with libxml2), the creation error texts on
 * standard error, and a forked child reporting through NELK_TEST_PIPE.
 */
#include <gtest/gtest.h>

#include <nelk/test.h>
#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/pipe.h>
#include <nelk/strformat.h>
#include <nelk/stream.h>

#include "r3/test-internal.h"

#include <windows.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/** A scratch directory removed at the end. */
class TempDir
{
public:
    // mkdtemp creates the directory and fills in the X's in place, so the template has to be a
    // writable array.
    TempDir()
    {
        char szTemplate[] = "/tmp/kivort-testfw-XXXXXX";
        m_strDir = mkdtemp(szTemplate) ? szTemplate : "";
    }
    ~TempDir()
    {
        // Nothing is removed when the constructor got no directory. The negation under the void
        // cast is there because gcc warns about an ignored system() result even when it is cast to
        // void.
        if (!m_strDir.empty())
            (void)!system(("rm -rf '" + m_strDir + "'").c_str());
    }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
private:
    std::string m_strDir;
};

// Reads the bytes that have reached the file by now. Text still buffered in a stream is missed, so
// a writer has to flush or close before this is called.
std::string readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

/** Sets (or unsets, for null) an environment variable for one scope. */
class EnvVar
{
public:
    // The old value is copied into m_strOld before the variable changes, because the pointer from
    // getenv may not survive a setenv of the same name.
    EnvVar(const char *pszName, const char *pszValue) : m_strName(pszName)
    {
        const char *pszOld = getenv(pszName);
        // Remembers whether the variable existed at all, so that one set to an empty value is not
        // confused with an unset one when it is put back.
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        if (pszValue)
            setenv(pszName, pszValue, 1);
        else
            unsetenv(pszName);
    }
    // Scopes nest: an EnvVar inside a test puts back the unset state made by the fixture's
    // CleanTestEnv, whose own members then put back what the process started with.
    ~EnvVar()
    {
        if (m_fHadOld)
            setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }
private:
    std::string m_strName;
    bool        m_fHadOld;
    std::string m_strOld;
};

/** Clears every test variable for the scope of a test. */
struct CleanTestEnv
{
    // A null value unsets the variable, so settings exported in the developer's shell cannot
    // change the expected console text or direct XML somewhere.
    EnvVar Level{"NELK_TEST_MAX_LEVEL", nullptr};
    EnvVar Pipe{"NELK_TEST_PIPE", nullptr};
    EnvVar File{"NELK_TEST_FILE", nullptr};
    EnvVar Omit{"NELK_TEST_OMIT_TOP_TEST", nullptr};
};

/** Points an instance's console at a file, so its text can be compared byte for byte. */
class Console
{
public:
    // Reaches into the internal RTTESTINT behind the handle and swaps its output stream. Text
    // printed before this point has already gone to the old stream, so construct the Console right
    // after creating the instance.
    explicit Console(RTTEST hTest) : m_pTest((RTTESTINT *)hTest), m_strPath(m_Dir.path("console"))
    {
        EXPECT_EQ(RTStrmOpen(m_strPath.c_str(), "w", &m_pStrm), VINF_SUCCESS);
        m_pTest->pOutStrm = m_pStrm;
    }
    // Closes the stream without touching m_pTest, so the instance may already be gone. An instance
    // that outlives the Console needs detach() first, or it would keep a pointer to a closed
    // stream.
    ~Console()
    {
        if (m_pStrm)
            RTStrmClose(m_pStrm);
    }
    /** Call while the instance lives. */
    void detach() { m_pTest->pOutStrm = g_pStdOut; }
    // Flushes before reading, since the text may still sit in the stream's buffer. It does not use
    // the instance, so it also works after detach() and after the instance has been destroyed.
    std::string text()
    {
        RTStrmFlush(m_pStrm);
        return readFile(m_strPath);
    }
private:
    RTTESTINT  *m_pTest;
    // Must stay declared before m_strPath: members are initialised in declaration order, and the
    // path is built from this directory.
    TempDir     m_Dir;
    std::string m_strPath;
    // Starts as null so that the destructor can tell a failed open and skip the close.
    PRTSTREAM   m_pStrm = nullptr;
};

// Builds expected text with the library's own formatter rather than the C one, because some
// callers use its %Rrc extension for status codes.
std::string fmt(const char *pszFormat, ...)
{
    // Expected texts, including the temporary paths some of them contain, have to fit in this
    // buffer.
    char szBuf[1024];
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    return szBuf;
}

// Creates an instance with no pipe (-1) and no XML file (null). Without RTTEST_C_USE_ENV among the
// flags the environment is left out too, and RTTEST_C_NO_TLS keeps the instance from becoming the
// thread's default.
RTTEST createQuiet(const char *pszName, uint32_t fFlags = RTTEST_C_NO_TLS, RTTESTLVL enmLevel = RTTESTLVL_INVALID)
{
    RTTEST hTest = NIL_RTTEST;
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a function that returns void.
    EXPECT_EQ(RTTestCreateEx(pszName, fFlags, enmLevel, -1, nullptr, &hTest), VINF_SUCCESS);
    return hTest;
}

// Common fixture: the library is started once for the suite, while m_Env is built and torn down
// around each test because gtest makes a new fixture object per test.
class TestFw : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    CleanTestEnv m_Env;
};


/*
 * Console.
 */

TEST_F(TestFw, SubTestLinesAndFailures)
{
    RTTEST hTest = createQuiet("tst", RTTEST_C_NO_TLS, RTTESTLVL_INFO);
    {
        // The inner scope closes the console file before the instance is destroyed, which is why
        // detach() is called at its end.
        Console Con(hTest);
        RTTestSub(hTest, "A");
        RTTestPassed(hTest, "fine %d", 1);
        // Starting B finishes A, so A's result line is written here and not when A's note is
        // printed.
        RTTestSub(hTest, "B");
        RTTestFailed(hTest, "oops %s", "one");
        // A message that brings its own newline must not get a second one, while the one before it
        // has a newline added.
        RTTestFailed(hTest, "own newline\n");
        EXPECT_EQ(RTTestSubErrorCount(hTest), 2u);
        RTTestSub(hTest, "C");
        // The sub-test count starts again from zero with each sub-test; the total checked further
        // down keeps counting.
        EXPECT_EQ(RTTestSubErrorCount(hTest), 0u);
        RTTestSkipped(hTest, nullptr);
        RTTestSub(hTest, "D");
        RTTestSkipped(hTest, "");
        // A failure outweighs an earlier skip: D ends as FAILED although it was marked skipped
        // first.
        RTTestFailed(hTest, "late");
        // The return value is the number of characters printed: 5 for the "tst: " prefix, 50 for
        // the padded name and 20 for ": FAILED (1 errors)" with its newline.
        EXPECT_EQ(RTTestSubDone(hTest), (int)(5 + 50 + 20));
        // Two failures in B and one in D.
        EXPECT_EQ(RTTestErrorCount(hTest), 3u);
        std::string const strExpect = "tst: fine 1\n"
                                      + fmt("tst: %-50s: PASSED\n", "A")
                                      + "tst: oops one\n"
                                      + "tst: own newline\n"
                                      + fmt("tst: %-50s: FAILED (2 errors)\n", "B")
                                      + fmt("tst: %-50s: SKIPPED\n", "C")
                                      + "tst: late\n"
                                      + fmt("tst: %-50s: FAILED (1 errors)\n", "D");
        EXPECT_EQ(Con.text(), strExpect);
        Con.detach();
    }
    RTTestDestroy(hTest);
}

TEST_F(TestFw, PrintfNlAndCounts)
{
    RTTEST hTest = createQuiet("tst");
    Console Con(hTest);
    // The count includes the prefix: 5 characters of "tst: " plus 3 of "abc". The line is left
    // open for the next call.
    EXPECT_EQ(RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "abc"), 8);
    // The cursor is in the middle of a line, so a newline comes first: 1 + 5 + 4 = 10 characters.
    EXPECT_EQ(RTTestPrintfNl(hTest, RTTESTLVL_ALWAYS, "def\n"), 1 + 5 + 4);
    // Already at the start of a line, so no extra newline is written and the count is 9.
    EXPECT_EQ(RTTestPrintfNl(hTest, RTTESTLVL_ALWAYS, "ghi\n"), 5 + 4);
    // A message above the instance's level prints nothing and reports zero characters.
    EXPECT_EQ(RTTestPrintf(hTest, RTTESTLVL_DEBUG, "hidden\n"), 0);
    // The prefix is repeated after a newline inside the text: 5 + 4 for the first line and 5 + 6
    // for the second, 20 in all.
    EXPECT_EQ(RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "two\nlines\n"), 5 + 4 + 5 + 6);
    EXPECT_EQ(RTTestBanner(hTest), 5 + 11);
    RTTestFailureDetails(hTest, "detail %u\n", 7u);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "open");
    EXPECT_EQ(Con.text(), "tst: abc\ntst: def\ntst: ghi\ntst: two\ntst: lines\ntst: TESTING...\ntst: detail 7\ntst: open");
    Con.detach();
    /* Destroying off the line start ends the line first. */
    RTTestDestroy(hTest);
    // The captured text is unchanged because detach() has pointed the instance back at standard
    // output, so the closing newline goes there and not to this file.
    EXPECT_EQ(Con.text(), "tst: abc\ntst: def\ntst: ghi\ntst: two\ntst: lines\ntst: TESTING...\ntst: detail 7\ntst: open");
}

TEST_F(TestFw, ValuesWithUnits)
{
    // Even at the failure level the value lines below are expected on the console.
    RTTEST hTest = createQuiet("tst", RTTEST_C_NO_TLS, RTTESTLVL_FAILURE);
    Console Con(hTest);
    // Unit 0 is accepted and shown as "unknown", the same as the out-of-range 32 further down;
    // neither is an error.
    EXPECT_EQ(RTTestValue(hTest, "zero", 5, (RTTESTUNIT)0), VINF_SUCCESS);
    // Digits are grouped in threes with spaces, so 1234567 is shown as "1 234 567".
    EXPECT_EQ(RTTestValue(hTest, "rate", 1234567, RTTESTUNIT_MEGABYTES_PER_SEC), VINF_SUCCESS);
    // RTTESTUNIT_NONE has an empty unit text, but the space in front of it stays, so the line ends
    // in a blank.
    EXPECT_EQ(RTTestValueF(hTest, 42, RTTESTUNIT_NONE, "none-%d", 27), VINF_SUCCESS);
    EXPECT_EQ(RTTestValue(hTest, "far", 9, (RTTESTUNIT)32), VINF_SUCCESS);
    std::string const strText = Con.text();
    EXPECT_EQ(strText, fmt("tst:   %-48s: %16s unknown\n", "zero", "5")
                     + fmt("tst:   %-48s: %16s MB/s\n", "rate", "1 234 567")
                     + fmt("tst:   %-48s: %16s \n", "none-27", "42")
                     + fmt("tst:   %-48s: %16s unknown\n", "far", "9"));
    Con.detach();
    RTTestDestroy(hTest);
}

TEST_F(TestFw, SummariesAndExitCodes)
{
    {
        RTTEST hTest = createQuiet("tst");
        Console Con(hTest);
        RTTestSub(hTest, "only");
        // The summary finishes the open sub-test first, so its PASSED line precedes the SUCCESS
        // line. The instance is gone after this call, so the Console must not be detached.
        EXPECT_EQ(RTTestSummaryAndDestroy(hTest), 0);
        EXPECT_EQ(Con.text(), fmt("tst: %-50s: PASSED\n", "only") + "tst: SUCCESS\n");
    }
    {
        RTTEST hTest = createQuiet("tst");
        Console Con(hTest);
        // Raises the error count without printing anything; the summary line is then the whole
        // output.
        RTTestErrorInc(hTest);
        RTTestErrorInc(hTest);
        EXPECT_EQ(RTTestSummaryAndDestroy(hTest), 1);
        EXPECT_EQ(Con.text(), "tst: FAILURE - 2 errors\n");
    }
    {
        RTTEST hTest = createQuiet("tst");
        Console Con(hTest);
        // Skipping a whole test has its own exit code, 4, distinct from 0 for success and 1 for
        // failure.
        EXPECT_EQ(RTTestSkipAndDestroy(hTest, "no %s", "device"), 4);
        EXPECT_EQ(Con.text(), "tst: no device\ntst: SKIPPED\n");
    }
    {
        RTTEST hTest = createQuiet("tst");
        Console Con(hTest);
        RTTestFailed(hTest, "bad");
        // With an error already counted, the skip is reported as a failure: exit code 1 and a
        // FAILURE line instead of SKIPPED.
        EXPECT_EQ(RTTestSkipAndDestroy(hTest, nullptr), 1);
        EXPECT_EQ(Con.text(), "tst: bad\ntst: FAILURE - 1 errors\n");
    }
    {
        /* A sub-test still open at destruction gets no result line. */
        RTTEST hTest = createQuiet("tst");
        Console Con(hTest);
        RTTestSub(hTest, "open");
        EXPECT_EQ(RTTestDestroy(hTest), VINF_SUCCESS);
        EXPECT_EQ(Con.text(), "");
    }
    RTTEST hTest = NIL_RTTEST;
    EXPECT_EQ(RTTestInitAndCreate("tstinit", &hTest), 0);
    EXPECT_EQ(RTTestDestroy(hTest), VINF_SUCCESS);
    EXPECT_EQ(RTTestInitExAndCreate(0, nullptr, 0, "tstinit", &hTest), 0);
    EXPECT_EQ(RTTestDestroy(hTest), VINF_SUCCESS);
}

TEST_F(TestFw, LevelsFromEnvironment)
{
    // Expected visibility per level text. The padded " debug " shows that surrounding blanks are
    // ignored. "QUIET" gives the output of "info" and not that of "quiet", so case matters.
    // "quiet" and "failure" behave alike here.
    struct { const char *pszValue; bool fDebug; bool fSubLine; bool fPassNote; bool fFailure; } const aCases[] =
    {
        { " debug ",  true,  true,  true,  true  },
        { "all",      true,  true,  true,  true  },
        { "QUIET",    false, true,  true,  true  },
        { "info",     false, true,  true,  true  },
        { "sub_test", false, true,  false, true  },
        { "failure",  false, false, false, true  },
        { "quiet",    false, false, false, true  },
    };
    for (auto const &Case : aCases)
    {
        EnvVar Level("NELK_TEST_MAX_LEVEL", Case.pszValue);
        // RTTEST_C_USE_ENV makes creation read the variable set above; the level argument is left
        // at RTTESTLVL_INVALID so that the environment can decide.
        RTTEST hTest = createQuiet("lvl", RTTEST_C_USE_ENV | RTTEST_C_NO_TLS | RTTEST_C_NO_XML_REPORTING);
        Console Con(hTest);
        RTTestSub(hTest, "s1");
        RTTestPassed(hTest, "note");
        RTTestFailed(hTest, "failure");
        // Starting s2 serves two checks: it finishes s1, which prints the FAILED line, and it
        // prints the debug line about starting a sub-test.
        RTTestSub(hTest, "s2");
        std::string const strText = Con.text();
        EXPECT_EQ(strText.find("debug: Starting sub-test 's2'") != std::string::npos, Case.fDebug) << Case.pszValue;
        EXPECT_EQ(strText.find("FAILED (1 errors)") != std::string::npos, Case.fSubLine) << Case.pszValue;
        EXPECT_EQ(strText.find("lvl: note\n") != std::string::npos, Case.fPassNote) << Case.pszValue;
        EXPECT_EQ(strText.find("lvl: failure\n") != std::string::npos, Case.fFailure) << Case.pszValue;
        Con.detach();
        RTTestDestroy(hTest);
    }
}

TEST_F(TestFw, Renaming)
{
    RTTEST hTest = createQuiet("old");
    Console Con(hTest);
    // The longest name accepted is 127 characters; one more is refused.
    std::string const str127(127, 'n');
    std::string const str128(128, 'n');
    EXPECT_EQ(RTTestChangeName(hTest, str128.c_str()), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTestChangeName(hTest, ""), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTestChangeName(hTest, nullptr), VERR_INVALID_POINTER);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "a\n");
    EXPECT_EQ(RTTestChangeName(hTest, str127.c_str()), VINF_SUCCESS);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "b\n");
    EXPECT_EQ(RTTestChangeName(hTest, "new"), VINF_SUCCESS);
    RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "c\n");
    // The prefix follows the name in force when a line is printed. The refused renames left "old"
    // in place.
    EXPECT_EQ(Con.text(), "old: a\n" + str127 + ": b\nnew: c\n");
    Con.detach();
    RTTestDestroy(hTest);
}

TEST_F(TestFw, InvalidAndDeadHandles)
{
    // A readable structure with a wrong magic number, so the calls can look at the magic and have
    // to refuse it: once zero, once the value that marks a dead instance.
    RTTESTINT Fake;
    memset(&Fake, 0, sizeof(Fake));
    for (uint32_t uMagic : { UINT32_C(0), RTTESTINT_MAGIC_DEAD })
    {
        Fake.u32Magic = uMagic;
        RTTEST const hFake = (RTTEST)&Fake;
        // For a readable structure with a bad magic, the value and error-count calls return
        // VERR_INVALID_MAGIC, while the calls further down return VERR_INVALID_HANDLE.
        EXPECT_EQ(RTTestValue(hFake, "v", 1, RTTESTUNIT_MS), VERR_INVALID_MAGIC);
        EXPECT_EQ(RTTestErrorInc(hFake), VERR_INVALID_MAGIC);
        EXPECT_EQ(RTTestFailed(hFake, "x"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTTestSubDone(hFake), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTTestDestroy(hFake), VERR_INVALID_HANDLE);
    }
    // A non-null value that points to no instance. It has to be refused from the pointer value
    // itself, because reading through it would fault.
    RTTEST const hBad = (RTTEST)(uintptr_t)0x10;
    EXPECT_EQ(RTTestPrintf(hBad, RTTESTLVL_ALWAYS, "x"), -1);
    EXPECT_EQ(RTTestPrintfNl(hBad, RTTESTLVL_ALWAYS, "x"), -1);
    EXPECT_EQ(RTTestSub(hBad, "x"), -1);
    // Here the result is VERR_INVALID_HANDLE, unlike for the fake structure above, where the same
    // call reports the bad magic.
    EXPECT_EQ(RTTestValue(hBad, "v", 1, RTTESTUNIT_MS), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTestPassed(hBad, "x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTTestSkipped(hBad, "x"), VERR_INVALID_HANDLE);
    // The count functions have no status to return, so UINT32_MAX stands for an invalid handle.
    EXPECT_EQ(RTTestErrorCount(hBad), UINT32_MAX);
    EXPECT_EQ(RTTestSubErrorCount(hBad), UINT32_MAX);
    // These two return process exit codes, so a bad handle still gives a usable one: 1 for the
    // summary and 4 for the skip.
    EXPECT_EQ(RTTestSummaryAndDestroy(hBad), 1);
    EXPECT_EQ(RTTestSkipAndDestroy(hBad, nullptr), 4);
    // Destroying the nil handle is accepted, so clean-up code need not test for it.
    EXPECT_EQ(RTTestDestroy(NIL_RTTEST), VINF_SUCCESS);
    EXPECT_EQ(RTTestCreateEx("x", 0x40, RTTESTLVL_INVALID, -1, nullptr, nullptr), VERR_INVALID_PARAMETER);
    RTTEST hTest;
    EXPECT_EQ(RTTestCreateEx("x", 0, (RTTESTLVL)6, -1, nullptr, &hTest), VERR_INVALID_PARAMETER);
    /* 0x20 is accepted and does nothing. */
    ASSERT_EQ(RTTestCreateEx("x", 0x20 | RTTEST_C_NO_TLS, RTTESTLVL_INVALID, -1, nullptr, &hTest), VINF_SUCCESS);
    RTTestDestroy(hTest);
}

TEST_F(TestFw, DefaultInstancePerThread)
{
    RTTEST hMain = NIL_RTTEST;
    // Created without RTTEST_C_NO_TLS, so the instance becomes the default that the RTTestI calls
    // on this thread use.
    ASSERT_EQ(RTTestCreateEx("main", RTTEST_C_NO_XML_REPORTING, RTTESTLVL_INVALID, -1, nullptr, &hMain), VINF_SUCCESS);
    EXPECT_EQ(RTTestIErrorInc(), VINF_SUCCESS);
    EXPECT_EQ(RTTestErrorCount(hMain), 1u);
    std::thread Other([&]() {
        /* This thread has no default until it creates one. */
        EXPECT_EQ(RTTestIErrorCount(), UINT32_MAX);
        EXPECT_EQ(RTTestIPrintf(RTTESTLVL_ALWAYS, "x"), -1);
        RTTEST hOther = NIL_RTTEST;
        ASSERT_EQ(RTTestCreateEx("other", RTTEST_C_NO_XML_REPORTING, RTTESTLVL_INVALID, -1, nullptr, &hOther),
                  VINF_SUCCESS);
        // Hands back the status it was given, so a caller can report and return in one step; the
        // failure is counted on this thread's default.
        EXPECT_EQ(RTTestIFailedRc(VERR_NOT_FOUND, "from %s", "thread"), VERR_NOT_FOUND);
        EXPECT_EQ(RTTestErrorCount(hOther), 1u);
        // Starts with a value that is neither nil nor a real handle, so the comparison below
        // proves that the call stored the previous default.
        RTTEST hOld = (RTTEST)(uintptr_t)1;
        EXPECT_EQ(RTTestSetDefault(hMain, &hOld), VINF_SUCCESS);
        EXPECT_EQ(hOld, hOther);
        // This thread's default is now hMain, so the error lands there and not on hOther.
        EXPECT_EQ(RTTestIErrorInc(), VINF_SUCCESS);
        EXPECT_EQ(RTTestSetDefault(NIL_RTTEST, nullptr), VINF_SUCCESS);
        RTTestDestroy(hOther);
    });
    // The join has to come before the count is read, since the other thread has changed hMain.
    Other.join();
    // One error from this thread and one from the other. Clearing the default over there did not
    // affect the default here.
    EXPECT_EQ(RTTestIErrorCount(), 2u);
    RTTestDestroy(hMain);
    // Destroying the instance also removed it as this thread's default.
    EXPECT_EQ(RTTestIErrorCount(), UINT32_MAX);
}

TEST_F(TestFw, AssertionSilencing)
{
    RTTEST hTest = createQuiet("tst");
    // The starting settings are saved because they belong to the process, and the test has to find
    // them again at the end.
    bool const fQuiet0 = RTAssertAreQuiet();
    bool const fPanic0 = RTAssertMayPanic();
    EXPECT_EQ(RTTestDisableAssertions(hTest), VINF_SUCCESS);
    // Disabling nests: the second call must not save the already silenced state as the one to go
    // back to.
    EXPECT_EQ(RTTestDisableAssertions(hTest), VINF_SUCCESS);
    EXPECT_TRUE(RTAssertAreQuiet());
    EXPECT_FALSE(RTAssertMayPanic());
    EXPECT_EQ(RTTestRestoreAssertions(hTest), VINF_SUCCESS);
    // One of two levels is undone, so assertions remain silenced.
    EXPECT_TRUE(RTAssertAreQuiet());
    EXPECT_EQ(RTTestRestoreAssertions(hTest), VINF_SUCCESS);
    EXPECT_EQ(RTAssertAreQuiet(), fQuiet0);
    EXPECT_EQ(RTAssertMayPanic(), fPanic0);
    // One restore more than there were disables: it succeeds, changes nothing and leaves the
    // counter at 0 instead of wrapping below it.
    EXPECT_EQ(RTTestRestoreAssertions(hTest), VINF_SUCCESS);
    EXPECT_EQ(RTAssertAreQuiet(), fQuiet0);
    EXPECT_EQ(((RTTESTINT *)hTest)->cAssertionsDisabledAndQuieted, 0u);
    RTTestDestroy(hTest);
}


/*
 * Guarded memory.
 */

TEST_F(TestFw, GuardedPlacement)
{
    RTTEST hTest = createQuiet("tst");
    // A tail allocation ends exactly at a page boundary, so 100 bytes start at offset 3996 of
    // their page and the next byte is in the guard.
    uint8_t *pbTail = (uint8_t *)RTTestGuardedAllocTail(hTest, 100);
    ASSERT_NE(pbTail, nullptr);
    EXPECT_EQ(((uintptr_t)pbTail + 100) % 4096, 0u);
    memset(pbTail, 0xaa, 100);
    // A full page both starts and ends on a boundary.
    uint8_t *pbPage = (uint8_t *)RTTestGuardedAllocTail(hTest, 4096);
    ASSERT_NE(pbPage, nullptr);
    EXPECT_EQ((uintptr_t)pbPage % 4096, 0u);
    // A head allocation starts on the page boundary, which puts the guard directly in front of it.
    uint8_t *pbHead = (uint8_t *)RTTestGuardedAllocHead(hTest, 100);
    ASSERT_NE(pbHead, nullptr);
    EXPECT_EQ((uintptr_t)pbHead % 4096, 0u);
    void *pvAligned = nullptr;
    // Alignment wins over touching the guard: 3996 is rounded down to 3984, a multiple of 16, so
    // the block ends at 4084, 12 bytes short of the boundary.
    ASSERT_EQ(RTTestGuardedAlloc(hTest, 100, 16, false, &pvAligned), VINF_SUCCESS);
    EXPECT_EQ(((uintptr_t)pvAligned + 100) % 4096, 4096u - 12u);
    EXPECT_EQ((uintptr_t)pvAligned % 16, 0u);
    void *pv = nullptr;
    // The alignment must be a power of two, which 3 is not, and 8192 is refused for exceeding the
    // 4096-byte page.
    EXPECT_EQ(RTTestGuardedAlloc(hTest, 100, 3, false, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTestGuardedAlloc(hTest, 100, 8192, false, &pv), VERR_INVALID_PARAMETER);
    // An address on the stack, which the instance did not hand out.
    uint8_t abForeign[8];
    EXPECT_EQ(RTTestGuardedFree(hTest, abForeign), VERR_INVALID_POINTER);
    EXPECT_EQ(RTTestGuardedFree(hTest, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTTestGuardedFree(hTest, pbTail), VINF_SUCCESS);
    // A second free is recognised because the block is no longer among the instance's allocations.
    EXPECT_EQ(RTTestGuardedFree(hTest, pbTail), VERR_INVALID_POINTER);
    EXPECT_EQ(RTTestGuardedFree(hTest, pvAligned), VINF_SUCCESS);
    /* The rest goes with the instance. */
    EXPECT_EQ(RTTestDestroy(hTest), VINF_SUCCESS);
}

TEST(TestFwDeathTest, GuardsFault)
{
    // The threadsafe style runs the test again in a fresh process up to the death statement, which
    // avoids forking while other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This test does not use the TestFw fixture, so the library has to be started here.
    RTR3InitExeNoArguments(0);
    // Writes the first byte after the block. The pointer is volatile so that the compiler keeps an
    // access whose result is unused.
    EXPECT_DEATH({
        RTTEST hTest = createQuiet("tst");
        volatile uint8_t *pb = (volatile uint8_t *)RTTestGuardedAllocTail(hTest, 100);
        pb[100] = 1;
    }, "");
    // The same for the other side: a read one byte before a head allocation must fault.
    EXPECT_DEATH({
        RTTEST hTest = createQuiet("tst");
        volatile uint8_t *pb = (volatile uint8_t *)RTTestGuardedAllocHead(hTest, 100);
        (void)pb[-1];
    }, "");
}


/*
 * The XML stream.
 */

/** Whether psz starts with an ISO 8601 timestamp of the stream's form (2024-05-06T07:08:09.123456789Z). */
bool isTimestamp(const char *psz, size_t cch)
{
    // A 'd' stands for one digit and other characters for themselves. Field ranges are not
    // checked, so a month of 99 would pass.
    static const char s_szPattern[] = "dddd-dd-ddTdd:dd:dd.dddddddddZ";
    // Requires the exact length, 30 characters without the terminator, which also keeps the loop
    // within the pattern.
    if (cch != sizeof(s_szPattern) - 1)
        return false;
    for (size_t i = 0; i < cch; i++)
        if (s_szPattern[i] == 'd' ? !isdigit((unsigned char)psz[i]) : psz[i] != s_szPattern[i])
            return false;
    return true;
}

/** Replaces every timestamp value with T. */
std::string maskTimestamps(const std::string &strXml)
{
    // Copies the text piece by piece, replacing each well-formed value:
    // timestamp="2024-05-06T07:08:09.123456789Z" becomes timestamp="T".
    static const std::string s_strAttr = "timestamp=\"";
    std::string strOut;
    size_t off = 0;
    for (;;)
    {
        size_t const offAttr = strXml.find(s_strAttr, off);
        // A failed search is passed on unchanged, since adding the attribute's length to npos
        // would wrap to a small, valid-looking offset.
        size_t const offValue = offAttr == std::string::npos ? offAttr : offAttr + s_strAttr.size();
        size_t const offEnd = offValue == std::string::npos ? offValue : strXml.find('"', offValue);
        if (offEnd == std::string::npos)
            break;
        strOut.append(strXml, off, offValue - off);
        // A malformed timestamp is copied as it stands, so the comparison with the expected lines
        // fails and shows it.
        strOut += isTimestamp(&strXml[offValue], offEnd - offValue) ? "T" : strXml.substr(offValue, offEnd - offValue);
        // Continues at the closing quote, which is then copied with the next piece or with the
        // rest of the text.
        off = offEnd;
    }
    strOut.append(strXml, off, std::string::npos);
    return strOut;
}

// getline drops the newline characters, and a newline at the very end adds no empty last element.
std::vector<std::string> splitLines(const std::string &str)
{
    std::vector<std::string> aLines;
    std::stringstream Ss(str);
    std::string strLine;
    while (std::getline(Ss, strLine))
        aLines.push_back(strLine);
    return aLines;
}

/** Runs the worked example: sub-test A passes, B records 500 MB/s and fails once. */
void runWorkedExample(RTTEST hTest)
{
    RTTestSub(hTest, "A");
    // Starting B closes A, which writes A's Passed element.
    RTTestSub(hTest, "B");
    RTTestValue(hTest, "speed", 500, RTTESTUNIT_MEGABYTES_PER_SEC);
    RTTestFailed(hTest, "broken");
    // Closes B, writes the End element and destroys the instance, so callers must not use the
    // handle afterwards.
    RTTestSummaryAndDestroy(hTest);
}

// Expected stream with the timestamps masked. The top name is fixed, so tests comparing against
// this have to create their instance as "tstXml". Each nesting level indents by two spaces.
std::vector<std::string> const g_aWorkedExample =
{
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
    "<Test timestamp=\"T\" name=\"tstXml\">",
    "  <Test timestamp=\"T\" name=\"A\">",
    "    <Passed timestamp=\"T\"/>",
    "  </Test>",
    "  <Test timestamp=\"T\" name=\"B\">",
    "    <Value timestamp=\"T\" name=\"speed\" unit=\"MB/s\" value=\"500\"/>",
    "    <Failed timestamp=\"T\" errors=\"1\"/>",
    "  </Test>",
    "  <End timestamp=\"T\" SubTests=\"2\" SubTestsFailed=\"1\" errors=\"1\"/>",
    "</Test>",
};

std::string attr(xmlNode *pNode, const char *pszName)
{
    xmlChar *psz = xmlGetProp(pNode, (const xmlChar *)pszName);
    std::string str = psz ? (const char *)psz : "<none>";
    xmlFree(psz);
    return str;
}

// Keeps the element nodes and drops the text nodes that the parser makes from the line breaks and
// indentation.
std::vector<xmlNode *> children(xmlNode *pNode)
{
    std::vector<xmlNode *> apNodes;
    for (xmlNode *pChild = pNode->children; pChild; pChild = pChild->next)
        if (pChild->type == XML_ELEMENT_NODE)
            apNodes.push_back(pChild);
    return apNodes;
}

/** Checks the parsed tree of the worked example. */
void checkWorkedExampleTree(const std::string &strXml)
{
    // The name is a label for parser messages; no such file is opened. XML_PARSE_NONET forbids
    // network access.
    xmlDoc *pDoc = xmlReadMemory(strXml.data(), (int)strXml.size(), "test.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(pDoc, nullptr) << strXml;
    xmlNode *pRoot = xmlDocGetRootElement(pDoc);
    EXPECT_STREQ((const char *)pRoot->name, "Test");
    EXPECT_EQ(attr(pRoot, "name"), "tstXml");
    std::vector<xmlNode *> const apTop = children(pRoot);
    // Sub-tests A and B and the End element. A fatal assertion protects the indexing below, but it
    // ends this helper and not the test that called it.
    ASSERT_EQ(apTop.size(), 3u);
    EXPECT_EQ(attr(apTop[0], "name"), "A");
    ASSERT_EQ(children(apTop[0]).size(), 1u);
    EXPECT_STREQ((const char *)children(apTop[0])[0]->name, "Passed");
    std::vector<xmlNode *> const apB = children(apTop[1]);
    ASSERT_EQ(apB.size(), 2u);
    EXPECT_STREQ((const char *)apB[0]->name, "Value");
    EXPECT_EQ(attr(apB[0], "unit"), "MB/s");
    EXPECT_EQ(attr(apB[0], "value"), "500");
    EXPECT_STREQ((const char *)apB[1]->name, "Failed");
    EXPECT_EQ(attr(apB[1], "errors"), "1");
    EXPECT_STREQ((const char *)apTop[2]->name, "End");
    EXPECT_EQ(attr(apTop[2], "SubTests"), "2");
    EXPECT_EQ(attr(apTop[2], "SubTestsFailed"), "1");
    EXPECT_EQ(attr(apTop[2], "errors"), "1");
    EXPECT_NE(attr(pRoot, "timestamp"), "<none>");
    xmlFreeDoc(pDoc);
}

TEST_F(TestFw, XmlWorkedExampleToFile)
{
    TempDir Dir;
    std::string const strFile = Dir.path("result.xml");
    EnvVar File("NELK_TEST_FILE", strFile.c_str());
    RTTEST hTest = NIL_RTTEST;
    ASSERT_EQ(RTTestCreate("tstXml", &hTest), VINF_SUCCESS);
    // Keeps the example's deliberate failure text out of the test program's own output.
    Console Con(hTest);
    runWorkedExample(hTest);
    // Read after the example has destroyed its instance, when the closing tags have been written.
    std::string const strXml = readFile(strFile);
    EXPECT_EQ(splitLines(maskTimestamps(strXml)), g_aWorkedExample);
    checkWorkedExampleTree(strXml);
}

TEST_F(TestFw, XmlOmittedTopElement)
{
    TempDir Dir;
    std::string const strFile = Dir.path("omit.xml");
    // The variable counts by being present: even "0" leaves the top element out, as the expected
    // lines show.
    EnvVar Omit("NELK_TEST_OMIT_TOP_TEST", "0");
    EnvVar File("NELK_TEST_FILE", strFile.c_str());
    RTTEST hTest = NIL_RTTEST;
    ASSERT_EQ(RTTestCreate("tstXml", &hTest), VINF_SUCCESS);
    Console Con(hTest);
    RTTestSub(hTest, "A");
    RTTestSub(hTest, "B");
    /* B is still open when the instance goes: its element must be closed all the same. */
    RTTestDestroy(hTest);
    std::string const strXml = readFile(strFile);
    // Without a top element the sub-tests start in the first column and there is no End element. B
    // has neither Passed nor Failed because it was never finished.
    std::vector<std::string> const aExpect =
    {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
        "<Test timestamp=\"T\" name=\"A\">",
        "  <Passed timestamp=\"T\"/>",
        "</Test>",
        "<Test timestamp=\"T\" name=\"B\">",
        "</Test>",
    };
    EXPECT_EQ(splitLines(maskTimestamps(strXml)), aExpect);
    /* A fragment of two elements: parse it inside a wrapper. */
    std::string const strBody = strXml.substr(strXml.find('\n') + 1);
    xmlNode *pList = nullptr;
    EXPECT_EQ(xmlParseBalancedChunkMemory(nullptr, nullptr, nullptr, 0, (const xmlChar *)strBody.c_str(), &pList), 0);
    int cElements = 0;
    for (xmlNode *pNode = pList; pNode; pNode = pNode->next)
        if (pNode->type == XML_ELEMENT_NODE)
        {
            cElements++;
            EXPECT_STREQ((const char *)pNode->name, "Test");
        }
    EXPECT_EQ(cElements, 2);
    // The nodes were parsed without a document, so no xmlFreeDoc would release them.
    xmlFreeNodeList(pList);
}

TEST_F(TestFw, XmlDelayedTopElement)
{
    TempDir Dir;
    std::string const strFile1 = Dir.path("none.xml");
    std::string const strFile2 = Dir.path("one.xml");
    RTTEST hTest = NIL_RTTEST;
    ASSERT_EQ(RTTestCreateEx("tstXml", RTTEST_C_XML_DELAY_TOP_TEST | RTTEST_C_NO_TLS, RTTESTLVL_INVALID, -1,
                             strFile1.c_str(), &hTest), VINF_SUCCESS);
    // Destroyed before a sub-test began, so the delayed top element was not opened and must not be
    // closed either; the declaration stands alone.
    RTTestDestroy(hTest);
    EXPECT_EQ(readFile(strFile1), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");

    ASSERT_EQ(RTTestCreateEx("tstXml", RTTEST_C_XML_DELAY_TOP_TEST | RTTEST_C_NO_TLS, RTTESTLVL_FAILURE, -1,
                             strFile2.c_str(), &hTest), VINF_SUCCESS);
    // The first sub-test brings out the delayed top element, which then encloses it as usual.
    RTTestSub(hTest, "S");
    RTTestSummaryAndDestroy(hTest);
    std::vector<std::string> const aExpect =
    {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
        "<Test timestamp=\"T\" name=\"tstXml\">",
        "  <Test timestamp=\"T\" name=\"S\">",
        "    <Passed timestamp=\"T\"/>",
        "  </Test>",
        "  <End timestamp=\"T\" SubTests=\"1\" SubTestsFailed=\"0\" errors=\"0\"/>",
        "</Test>",
    };
    EXPECT_EQ(splitLines(maskTimestamps(readFile(strFile2))), aExpect);
}

TEST_F(TestFw, XmlEscapingNestingAndOpenSubTest)
{
    TempDir Dir;
    std::string const strFile = Dir.path("esc.xml");
    RTTEST hTest = NIL_RTTEST;
    ASSERT_EQ(RTTestCreateEx("t<\"&>", RTTEST_C_NO_TLS, RTTESTLVL_FAILURE, -1, strFile.c_str(), &hTest), VINF_SUCCESS);
    RTTESTINT *pTest = (RTTESTINT *)hTest;
    RTTestSub(hTest, "sub");
    RTTestValue(hTest, "a\"b<c", 1, RTTESTUNIT_PCT);
    /* An end tag of another name changes nothing; nesting stops at 10. */
    rtTestXmlElemEnd(pTest, "Other");
    // Two elements are open here: the top one and the sub-test.
    EXPECT_EQ(pTest->cXmlElements, 2u);
    // From 2 open elements, 8 of the 12 starts fit before the limit of 10; the other 4 are
    // refused.
    for (int i = 0; i < 12; i++)
        rtTestXmlElemStart(pTest, "Deep", nullptr);
    EXPECT_EQ(pTest->cXmlElements, 10u);
    // Closes the 8 that were opened, leaving the sub-test as the innermost open element again.
    for (int i = 0; i < 8; i++)
        rtTestXmlElemEnd(pTest, "Deep");
    /* Destroying with the sub-test open: no Passed/Failed for it, End and the top element closed. */
    RTTestDestroy(hTest);
    std::string const strXml = maskTimestamps(readFile(strFile));
    EXPECT_NE(strXml.find("<Test timestamp=\"T\" name=\"t&lt;&quot;&amp;&gt;\">"), std::string::npos) << strXml;
    EXPECT_NE(strXml.find("name=\"a&quot;b&lt;c\" unit=\"%\" value=\"1\"/>"), std::string::npos) << strXml;
    EXPECT_EQ(strXml.find("<Passed"), std::string::npos);
    EXPECT_EQ(strXml.find("<Failed"), std::string::npos);
    std::vector<std::string> const aLines = splitLines(strXml);
    ASSERT_GE(aLines.size(), 3u);
    EXPECT_EQ(aLines[aLines.size() - 3], "  </Test>");
    EXPECT_EQ(aLines[aLines.size() - 2], "  <End timestamp=\"T\" SubTests=\"1\" SubTestsFailed=\"0\" errors=\"0\"/>");
    EXPECT_EQ(aLines.back(), "</Test>");
    xmlDoc *pDoc = xmlReadMemory(strXml.data(), (int)strXml.size(), "esc.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(pDoc, nullptr);
    // Parsing undoes the escapes, so the value's name must come back exactly as it was passed in.
    xmlNode *pSub = children(xmlDocGetRootElement(pDoc))[0];
    EXPECT_EQ(attr(children(pSub)[0], "name"), "a\"b<c");
    xmlFreeDoc(pDoc);
}

/** Reads a pipe's read end until the writer is gone. */
std::string drainPipe(RTPIPE hRead)
{
    // Each round waits for a full buffer, so a short read means the writer has gone: 5000 bytes
    // arrive as 4096 and 904. It would block for good while a write handle stayed open somewhere.
    std::string str;
    for (;;)
    {
        char ab[4096];
        size_t cbRead = 0;
        int rc = RTPipeReadBlocking(hRead, ab, sizeof(ab), &cbRead);
        // Appended before the status is examined, because a read that ends in failure may still
        // have delivered bytes.
        str.append(ab, cbRead);
        if (RT_FAILURE(rc) || cbRead < sizeof(ab))
            break;
    }
    return str;
}

TEST_F(TestFw, XmlToPipeAndFileAtOnce)
{
    TempDir Dir;
    std::string const strFile = Dir.path("both.xml");
    RTPIPE hRead, hWrite;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    HANDLE hDup = nullptr;
    // The instance gets its own duplicate of the native handle, and the original is closed next.
    // The instance then holds the last write end, and its destruction lets the reader finish.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), (HANDLE)RTPipeToNative(hWrite), GetCurrentProcess(), &hDup, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(RTPipeClose(hWrite), VINF_SUCCESS);
    std::string strPipe;
    // Reads on a second thread while the example writes, so a full pipe cannot stall the writer.
    // strPipe may be looked at after the join.
    std::thread Reader([&]() { strPipe = drainPipe(hRead); });
    RTTEST hTest = NIL_RTTEST;
    ASSERT_EQ(RTTestCreateEx("tstXml", RTTEST_C_NO_TLS, RTTESTLVL_FAILURE, (intptr_t)hDup, strFile.c_str(), &hTest),
              VINF_SUCCESS);
    runWorkedExample(hTest);
    Reader.join();
    RTPipeClose(hRead);
    std::string const strFileText = readFile(strFile);
    // Compared unmasked: both outputs must carry the same bytes, timestamps included.
    EXPECT_EQ(strPipe, strFileText);
    EXPECT_EQ(splitLines(maskTimestamps(strPipe)), g_aWorkedExample);
}

/** Captures what goes to standard error (descriptor 2) during a call. */
template<typename F> std::string captureStdErr(F Fn)
{
    TempDir Dir;
    std::string const strPath = Dir.path("stderr");
    // Empties both buffers before the switch, so that earlier messages do not end up in the
    // captured file.
    RTStrmFlush(g_pStdErr);
    fflush(stderr);
    // Keeps a second descriptor to the real standard error, which is needed to switch back after
    // the call.
    int const fdSaved = dup(STDERR_FILENO);
    int const fdFile = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fdFile, STDERR_FILENO);
    Fn();
    // Flushed while descriptor 2 still leads to the file; later, buffered text would go to the
    // real standard error.
    RTStrmFlush(g_pStdErr);
    dup2(fdSaved, STDERR_FILENO);
    close(fdSaved);
    close(fdFile);
    return readFile(strPath);
}

TEST_F(TestFw, CreationErrorTexts)
{
    TempDir Dir;
    // Longer than the buffer the framework reads a variable into, which gives
    // VERR_BUFFER_OVERFLOW.
    std::string const strLong(5000, 'x');
    std::string const strBadFile = Dir.path("no/such/dir/x.xml");
    // One faulty variable per case. 0x7ffff000 parses as a number and is refused later, as a
    // handle. The message for an overlong level also begins with "test pipe error".
    struct { const char *pszVar; std::string strValue; std::string strExpect; } const aCases[] =
    {
        { "NELK_TEST_PIPE", "abc",
          fmt("tst: test pipe error: RTStrToInt64Full(\"abc\") -> %Rrc\n", VERR_NO_DIGITS) },
        { "NELK_TEST_PIPE", "0x7ffff000",
          fmt("tst: test pipe error: RTPipeFromNative(,%p,WRITE) -> %Rrc\n", (void *)(uintptr_t)0x7ffff000,
              VERR_INVALID_HANDLE) },
        { "NELK_TEST_PIPE", strLong,
          fmt("tst: test pipe error: RTEnvGetEx(NELK_TEST_PIPE) -> %Rrc\n", VERR_BUFFER_OVERFLOW) },
        { "NELK_TEST_FILE", strLong,
          fmt("tst: test file error: RTEnvGetEx(NELK_TEST_FILE) -> %Rrc\n", VERR_BUFFER_OVERFLOW) },
        { "NELK_TEST_FILE", strBadFile,
          fmt("tst: test file error: RTFileOpen(,\"%s\",) -> %Rrc\n", strBadFile.c_str(), VERR_PATH_NOT_FOUND) },
        { "NELK_TEST_MAX_LEVEL", strLong,
          fmt("tst: test pipe error: RTEnvGetEx(NELK_TEST_MAX_LEVEL) -> %Rrc\n", VERR_BUFFER_OVERFLOW) },
    };
    for (auto const &Case : aCases)
    {
        EnvVar Var(Case.pszVar, Case.strValue.c_str());
        RTTEST hTest = NIL_RTTEST;
        std::string const strErr = captureStdErr([&]() {
            // A bad variable is reported, but creation itself still succeeds.
            EXPECT_EQ(RTTestCreateEx("tst", RTTEST_C_USE_ENV | RTTEST_C_NO_TLS, RTTESTLVL_INVALID, -1, nullptr, &hTest),
                      VINF_SUCCESS);
        });
        EXPECT_EQ(strErr, Case.strExpect) << Case.pszVar;
        // In each case the instance carries on without XML and at the info level.
        EXPECT_FALSE(((RTTESTINT *)hTest)->fXmlEnabled);
        EXPECT_EQ(((RTTESTINT *)hTest)->enmMaxLevel, RTTESTLVL_INFO);
        RTTestDestroy(hTest);
    }
    /* Unset variables are silent. */
    RTTEST hTest = NIL_RTTEST;
    EXPECT_EQ(captureStdErr([&]() { RTTestCreate("tst", &hTest); }), "");
    RTTestDestroy(hTest);
}

TEST_F(TestFw, ForkedChildReportsThroughPipe)
{
    RTPIPE hRead, hWrite;
    // The write end is created inheritable so that the child can use it under the same number,
    // which is passed on as text.
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, RTPIPE_C_INHERIT_WRITE), VINF_SUCCESS);
    std::string const strPipe = std::to_string(RTPipeToNative(hWrite));
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // Changes the child's copy of the environment; the parent's stays as it is.
        setenv("NELK_TEST_PIPE", strPipe.c_str(), 1);
        setenv("NELK_TEST_MAX_LEVEL", "quiet", 1);
        RTTEST hTest = NIL_RTTEST;
        if (RTTestCreate("tstXml", &hTest) != VINF_SUCCESS)
            _exit(3);
        runWorkedExample(hTest);
        // _exit leaves without running the exit handlers and stream flushes that the child copied
        // from the parent's test program.
        _exit(0);
    }
    // The parent's copy of the write end has to go first, or drainPipe would wait for an end that
    // never comes.
    RTPipeClose(hWrite);
    // Drained before waiting for the child, which could otherwise block on a full pipe and never
    // exit.
    std::string const strXml = drainPipe(hRead);
    RTPipeClose(hRead);
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    EXPECT_EQ(splitLines(maskTimestamps(strXml)), g_aWorkedExample);
    checkWorkedExampleTree(strXml);
}

} /* anonymous namespace */
