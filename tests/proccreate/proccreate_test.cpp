/*
 * Tests of child processes with a real child program (kivort-test-child,
 * which reports its arguments, environment and descriptors): the argument
 * checks, quoting round trips and raw arguments, standard handles redirected
 * to a file and to a pipe (read through a poll set while a second child
 * runs), a nil pipe leaving standard input closed, the search path, change
 * records and explicit environment blocks, waiting, termination, exit codes
 * and signal deaths, the queries, daemonising, batch-file arguments and
 * starting a child as another user.
 */
#include <gtest/gtest.h>

#include <nelk/process.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/path.h>
#include <nelk/pipe.h>
#include <nelk/poll.h>
#include <nelk/string.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "r3/win/proccreate-win.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Path of the child program, fixed when the tests are built. SearchPath cuts it at the last slash,
// so it needs a directory part.
const char g_szChild[] = KIVORT_TEST_CHILD;

/** What the child reported. */
struct Report
{
    // Only the arguments after the mode, in order; the program, report path and mode are not
    // reported.
    std::vector<std::string>           vecArgs;
    // Name to value, split at the first equals sign.
    std::map<std::string, std::string> mapEnv;
    // "open" or "closed" for descriptors 0 to 2; an empty string if the report had no such line.
    std::string                        astrFd[3];
    // "new" if the child leads its own session, otherwise "same".
    std::string                        strSid;
    // Stays -1 if the report has no such line, for example because the child never wrote one.
    long                               ppid = -1;
};

// Reverses the child's hex(): "6120" becomes "a" and a blank. The child encodes its strings so
// that blanks and line breaks in them can't disturb the line format. A single digit left over at
// the end is dropped.
std::string unhex(const std::string &str)
{
    std::string strOut;
    for (size_t i = 0; i + 1 < str.size(); i += 2)
        strOut += (char)std::strtoul(str.substr(i, 2).c_str(), nullptr, 16);
    return strOut;
}

// Takes the report apart line by line: "fd0 closed" gives the key "fd0" and the value "closed",
// stored in astrFd[0]. Unknown keys are passed over, and an empty text yields a Report with its
// initial values.
Report parseReport(const std::string &strText)
{
    Report R;
    std::istringstream In(strText);
    std::string strLine;
    while (std::getline(In, strLine))
    {
        size_t const off = strLine.find(' ');
        // An empty argument arrives as "arg " with nothing after the blank. It yields an empty
        // value and still counts as an argument, which QuotingRoundTrips relies on.
        std::string const strKey = strLine.substr(0, off), strVal = off == std::string::npos ? "" : strLine.substr(off + 1);
        if (strKey == "arg")
            R.vecArgs.push_back(unhex(strVal));
        else if (strKey == "env")
        {
            std::string const strVar = unhex(strVal);
            size_t const offEq = strVar.find('=');
            // Only the first equals sign separates: "A=b=c" is stored as "b=c" under "A". A string
            // without one is kept as a name with an empty value.
            R.mapEnv[strVar.substr(0, offEq)] = offEq == std::string::npos ? "" : strVar.substr(offEq + 1);
        }
        else if (strKey.size() == 3 && strKey.compare(0, 2, "fd") == 0 && strKey[2] >= '0' && strKey[2] <= '2')
            R.astrFd[strKey[2] - '0'] = strVal;
        else if (strKey == "sid")
            R.strSid = strVal;
        else if (strKey == "ppid")
            R.ppid = std::atol(strVal.c_str());
    }
    return R;
}

// Gives each test its own directory below /tmp for the report, plus helpers that build the child's
// arguments, run it to the end and read back what it saw.
class ProcCreate : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char szTemplate[] = "/tmp/kivort-proc-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strReport = m_strDir + "/report.txt";
    }
    void TearDown() override
    {
        unlink(m_strReport.c_str());
        unlink((m_strDir + "/out.txt").c_str());
        // rmdir removes only an empty directory. A test that puts any other file there has to
        // delete it itself, or the directory stays behind.
        rmdir(m_strDir.c_str());
    }

    /** argv for the child: the child, the report file, the mode and the extra arguments. */
    std::vector<const char *> argv(const char *pszMode, std::vector<const char *> const &vecExtra = {})
    {
        // The vector holds bare pointers into m_strReport and the caller's strings. Those must
        // stay alive and unchanged until the process has been created.
        std::vector<const char *> vec = { g_szChild, m_strReport.c_str(), pszMode };
        vec.insert(vec.end(), vecExtra.begin(), vecExtra.end());
        // The list carries no count, so the null entry marks its end.
        vec.push_back(nullptr);
        return vec;
    }

    /** Runs the child to its end and returns its report. */
    Report run(std::vector<const char *> const &vecArgv, RTENV hEnv = RTENV_DEFAULT, uint32_t fFlags = 0,
               const char *pszExec = g_szChild, int32_t iExpectStatus = 0)
    {
        // Removes the report of an earlier run in the same test. Otherwise a child that wrote
        // nothing would seem to pass on old data.
        unlink(m_strReport.c_str());
        RTPROCESS pid = NIL_RTPROCESS;
        EXPECT_EQ(RTProcCreate(pszExec, vecArgv.data(), hEnv, fFlags, &pid), VINF_SUCCESS);
        // Starts with a status of -1, which the expected exit codes here don't use, so a wait that
        // fills in nothing is noticed.
        RTPROCSTATUS Status = { -1, (RTPROCEXITREASON)0 };
        // The child closes its report file before it exits, so waiting for its end ensures that
        // the whole report is there to be read.
        EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
        EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_NORMAL);
        EXPECT_EQ(Status.iStatus, iExpectStatus);
        return readReport();
    }

    // A missing file is no failure here: the text stays empty and parseReport returns an empty
    // Report, so the caller's own checks have to catch it.
    Report readReport()
    {
        std::ifstream In(m_strReport);
        std::stringstream Text;
        Text << In.rdbuf();
        return parseReport(Text.str());
    }

    std::string m_strDir;
    std::string m_strReport;
};

TEST_F(ProcCreate, ArgumentChecks)
{
    auto vec = argv("report");
    RTPROCESS pid = NIL_RTPROCESS;
    // A valid handle of a kind that can't serve as a standard stream, so the row that uses it
    // fails for the type alone.
    RTHANDLE hThread;
    hThread.enmType = RTHANDLETYPE_THREAD;
    hThread.u.hThread = RTThreadSelf();
    struct Case
    {
        const char *pszWhat;
        const char *pszExec;
        const char * const *papszArgs;
        RTENV hEnv;
        uint32_t fFlags;
        PCRTHANDLE phStdIn;
        const char *pszUser;
        const char *pszPassword;
        RTPROCESS *pPid;
        int rc;
    };
    // Each row spoils one argument of a call that would otherwise be good. A detached child can't
    // be combined with a request for its pid, and a password or the service flag needs a user. The
    // last two rows get past the argument checks: one fails on a directory that does not exist,
    // the other on a function that can't be found.
    Case const aCases[] =
    {
        { "null executable",    nullptr,   vec.data(), RTENV_DEFAULT, 0,     nullptr,  nullptr, nullptr, &pid,    VERR_INVALID_POINTER },
        { "empty executable",   "",        vec.data(), RTENV_DEFAULT, 0,     nullptr,  nullptr, nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "flags 0x200",        g_szChild, vec.data(), RTENV_DEFAULT, 0x200, nullptr,  nullptr, nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "detached with pid",  g_szChild, vec.data(), RTENV_DEFAULT, RTPROC_FLAGS_DETACHED, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "nil environment",    g_szChild, vec.data(), NIL_RTENV,     0,     nullptr,  nullptr, nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "null argv",          g_szChild, nullptr,    RTENV_DEFAULT, 0,     nullptr,  nullptr, nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "bad user pointer",   g_szChild, vec.data(), RTENV_DEFAULT, 0,     nullptr,  (const char *)(uintptr_t)8, nullptr, &pid, VERR_INVALID_POINTER },
        { "empty user",         g_szChild, vec.data(), RTENV_DEFAULT, 0,     nullptr,  "",      nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "password, no user",  g_szChild, vec.data(), RTENV_DEFAULT, 0,     nullptr,  nullptr, "pw",    &pid,    VERR_INVALID_PARAMETER },
        { "bad password",       g_szChild, vec.data(), RTENV_DEFAULT, 0,     nullptr,  "bob",   (const char *)(uintptr_t)8, &pid, VERR_INVALID_POINTER },
        { "service, no user",   g_szChild, vec.data(), RTENV_DEFAULT, RTPROC_FLAGS_AS_SERVICE, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "bad handle pointer", g_szChild, vec.data(), RTENV_DEFAULT, 0,     (PCRTHANDLE)(uintptr_t)8, nullptr, nullptr, &pid, VERR_INVALID_POINTER },
        { "thread handle",      g_szChild, vec.data(), RTENV_DEFAULT, 0,     &hThread, nullptr, nullptr, &pid,    VERR_INVALID_PARAMETER },
        { "missing executable", "/nonexistent/kivort-child", vec.data(), RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, &pid, VERR_PATH_NOT_FOUND },
        { "profile (no userenv)", g_szChild, vec.data(), RTENV_DEFAULT, RTPROC_FLAGS_USER_PROFILE, nullptr, nullptr, nullptr, &pid, VERR_SYMBOL_NOT_FOUND },
    };
    for (Case const &C : aCases)
    {
        // Reset for each row, so that the check after the call shows that this very failure left
        // the pid alone.
        pid = NIL_RTPROCESS;
        EXPECT_EQ(RTProcCreateEx(C.pszExec, C.papszArgs, C.hEnv, C.fFlags, C.phStdIn, nullptr, nullptr, C.pszUser,
                                 C.pszPassword, C.pPid), C.rc) << C.pszWhat;
        EXPECT_EQ(pid, NIL_RTPROCESS) << C.pszWhat;
    }
}

TEST_F(ProcCreate, QuotingRoundTrips)
{
    // Windows passes a command line as one string, so each argument has to be quoted and split
    // again without loss. The hard cases are a quote, backslashes in front of a quote, an empty
    // argument, and a trailing backslash after text with blanks: unless doubled, that backslash
    // would escape the closing quote.
    std::vector<const char *> const vecArgs =
    {
        "plain", "a b", "a\"b", "C:\\dir with blank\\", "C:\\dir\\", "trail\\\\", "\\\"", "a&b", "100%", "tab\there",
        "", "<>|", "x\\\\\"y"
    };
    Report R = run(argv("report", vecArgs));
    // Fatal, because the loop below indexes the child's list by the length of the sent one.
    ASSERT_EQ(R.vecArgs.size(), vecArgs.size());
    for (size_t i = 0; i < vecArgs.size(); i++)
        EXPECT_EQ(R.vecArgs[i], vecArgs[i]) << i;

    /* Raw arguments are joined unchanged, so the child splits them again. */
    R = run(argv("report", { "one two", "\"three four\"" }), RTENV_DEFAULT, RTPROC_FLAGS_RAW_ARGS);
    // Two arguments went in and three come out: "one two" is split at its blank, while the quotes
    // around "three four" hold it together and are themselves removed.
    std::vector<std::string> const vecRaw = { "one", "two", "three four" };
    EXPECT_EQ(R.vecArgs, vecRaw);
}

TEST_F(ProcCreate, BatchFileArguments)
{
    /* cmd would re-parse these: refused before anything starts. */
    for (const char *pszExec : { "/tmp/x.bat", "/tmp/Y.CMD", "/tmp/z.Cmd" })
        for (const char *pszArg : { "a\"b", "%PATH%", "cr\r", "lf\n" })
        {
            const char *apszArgs[] = { pszExec, pszArg, nullptr };
            RTPROCESS pid = NIL_RTPROCESS;
            // The error is about the argument and not about a missing file, so the check comes
            // before the file is looked up. The mixed-case extensions show that a batch file is
            // recognised whatever the case of its name.
            EXPECT_EQ(RTProcCreate(pszExec, apszArgs, RTENV_DEFAULT, 0, &pid), VERR_INVALID_PARAMETER) << pszExec;
        }
    /* Harmless arguments get as far as the missing file. */
    const char *apszArgs[] = { "/nonexistent/x.bat", "", "a b", nullptr };
    RTPROCESS pid = NIL_RTPROCESS;
    // An empty argument and one with a blank are acceptable for a batch file, so the call now
    // fails only on the directory that does not exist.
    EXPECT_EQ(RTProcCreate(apszArgs[0], apszArgs, RTENV_DEFAULT, 0, &pid), VERR_PATH_NOT_FOUND);
}

TEST_F(ProcCreate, Environment)
{
    /* A change record adds one variable to the process environment. */
    RTENV hChanges = NIL_RTENV;
    // A change record lists only differences. It has to be passed together with
    // RTPROC_FLAGS_ENV_CHANGES to be merged with the process environment.
    ASSERT_EQ(RTEnvCreateChangeRecord(&hChanges), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(hChanges, "KIVORT_X", "1"), VINF_SUCCESS);
    Report R = run(argv("report"), hChanges, RTPROC_FLAGS_ENV_CHANGES);
    EXPECT_EQ(R.mapEnv["KIVORT_X"], "1");
    // An inherited variable being there shows that the record was merged in and did not replace
    // the environment. Both spellings of the name are accepted.
    EXPECT_TRUE(R.mapEnv.count("PATH") || R.mapEnv.count("Path"));
    EXPECT_EQ(RTEnvDestroy(hChanges), VINF_SUCCESS);

    /* An explicit block replaces the environment. */
    RTENV hEnv = NIL_RTENV;
    ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(hEnv, "ONLY", "this"), VINF_SUCCESS);
    // The same parameter without the changes flag: the block is now the child's whole environment.
    R = run(argv("report"), hEnv);
    // The size has to be checked before the lookup below, since operator[] on a map inserts a
    // missing name.
    EXPECT_EQ(R.mapEnv.size(), 1u);
    EXPECT_EQ(R.mapEnv["ONLY"], "this");
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);
}

TEST_F(ProcCreate, SearchPath)
{
    // The child's directory without the trailing slash, used as an element of the search path.
    std::string const strChildDir = std::string(g_szChild).substr(0, std::string(g_szChild).rfind('/'));
    const char *pszName = "kivort-test-child";
    auto vec = argv("report");
    // argv[0] gets the bare name too; the run helper is handed the same name as the program to
    // look for.
    vec[0] = pszName;

    /* Found in the second element of "PATH". */
    RTENV hEnv = NIL_RTENV;
    ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
    // The first element is the test's own directory, which does not hold the program, so the
    // search has to go on past a miss. Elements are separated by semicolons.
    std::string const strPath = m_strDir + ";" + strChildDir;
    ASSERT_EQ(RTEnvSetEx(hEnv, "PATH", strPath.c_str()), VINF_SUCCESS);
    Report R = run(vec, hEnv, RTPROC_FLAGS_PATH_SEARCH, pszName);
    // The search used the path of the environment handed to the child and not that of the test
    // process.
    EXPECT_EQ(R.mapEnv["PATH"], strPath);
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);

    /* "Path" is used when "PATH" is missing. */
    ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
    // This environment has no "PATH" at all, so the child can be found only through the other
    // spelling.
    ASSERT_EQ(RTEnvSetEx(hEnv, "Path", strChildDir.c_str()), VINF_SUCCESS);
    R = run(vec, hEnv, RTPROC_FLAGS_PATH_SEARCH, pszName);
    EXPECT_EQ(R.mapEnv["Path"], strChildDir);

    /* A name with a directory part is not searched for; nor is anything without the flag. */
    RTPROCESS pid = NIL_RTPROCESS;
    // The same environment finds the bare name, as just shown. Failing here means that the
    // directory part turned the search off.
    EXPECT_EQ(RTProcCreate(".\\kivort-test-child", vec.data(), hEnv, RTPROC_FLAGS_PATH_SEARCH, &pid), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTProcCreate(pszName, vec.data(), hEnv, 0, &pid), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);

    /* No search path at all. */
    ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
    // The new environment is still empty, so the search has nowhere to look and the result is a
    // plain missing file.
    EXPECT_EQ(RTProcCreate(pszName, vec.data(), hEnv, RTPROC_FLAGS_PATH_SEARCH, &pid), VERR_FILE_NOT_FOUND);

    /* An element the path buffer cannot hold ends the search with the join's failure, even though a later one
       holds the program; so does an element that fits only without the name. */
    for (size_t cchLong : { (size_t)RTPATH_MAX + 100, (size_t)RTPATH_MAX - 8 })
    {
        // The first element is exactly cchLong characters long. The second length stays 8 below
        // RTPATH_MAX and so fits alone, but the 17 characters of "kivort-test-child" no longer fit
        // behind it.
        std::string const strLongPath = "/" + std::string(cchLong - 1, 'a') + ";" + strChildDir;
        // Setting the variable again replaces the value of the round before, so each round tests
        // one length only.
        ASSERT_EQ(RTEnvSetEx(hEnv, "PATH", strLongPath.c_str()), VINF_SUCCESS);
        pid = NIL_RTPROCESS;
        // The overflow must come back to the caller. Skipping the long element would find the
        // program in the second one and hide the problem.
        EXPECT_EQ(RTProcCreate(pszName, vec.data(), hEnv, RTPROC_FLAGS_PATH_SEARCH, &pid), VERR_BUFFER_OVERFLOW) << cchLong;
        // Only if the call starts a child after all: it is waited for, so that a failing check
        // doesn't leave a process behind.
        if (pid != NIL_RTPROCESS)
        {
            RTPROCSTATUS Status;
            EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
        }
    }
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);
}

TEST_F(ProcCreate, RedirectToFileAndNilPipe)
{
    std::string const strOut = m_strDir + "/out.txt";
    RTFILE hFile = NIL_RTFILE;
    // Opened without denying others, because the test reads the file by name further down while
    // this handle is still open.
    ASSERT_EQ(RTFileOpen(&hFile, strOut.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_DENY_NONE),
              VINF_SUCCESS);
    RTHANDLE hStdOut;
    hStdOut.enmType = RTHANDLETYPE_FILE;
    hStdOut.u.hFile = hFile;
    RTHANDLE hNilIn;
    hNilIn.enmType = RTHANDLETYPE_PIPE;
    // A pipe record with a nil pipe is different from passing no record: it asks for the stream to
    // be closed in the child, which the report confirms for descriptor 0.
    hNilIn.u.hPipe = NIL_RTPIPE;
    // The "-" sends the report to standard output, so the text in the file also proves that the
    // redirection worked.
    const char *apszArgs[] = { g_szChild, "-", "report", "hello", nullptr };
    RTPROCESS pid = NIL_RTPROCESS;
    // One record serves both output and error; the report must show both descriptors open.
    ASSERT_EQ(RTProcCreateEx(g_szChild, apszArgs, RTENV_DEFAULT, 0, &hNilIn, &hStdOut, &hStdOut, nullptr, nullptr, &pid),
              VINF_SUCCESS);
    RTPROCSTATUS Status;
    // The wait comes before the file is read, so that the child has written all of its report.
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    EXPECT_EQ(Status.iStatus, 0);

    std::ifstream In(strOut);
    std::stringstream Text;
    Text << In.rdbuf();
    Report R = parseReport(Text.str());
    ASSERT_EQ(R.vecArgs.size(), 1u);
    EXPECT_EQ(R.vecArgs[0], "hello");
    EXPECT_EQ(R.astrFd[0], "closed");
    EXPECT_EQ(R.astrFd[1], "open");
    EXPECT_EQ(R.astrFd[2], "open");
    // An ordinary child stays in the session of the test, unlike the daemon in Daemonize.
    EXPECT_EQ(R.strSid, "same");
    EXPECT_EQ(R.ppid, (long)getpid());

    /* The handle was made inheritable for the call only. */
    DWORD fHandleFlags = 0;
    ASSERT_TRUE(GetHandleInformation((HANDLE)RTFileToNative(hFile), &fHandleFlags));
    // A handle left inheritable would leak into children started later, even those that ask for no
    // redirection.
    EXPECT_EQ(fHandleFlags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(ProcCreate, PipeThroughPollSetWhileAnotherChildRuns)
{
    /* The road: a pipe, its write end the child's output, the read end in a poll set, read, wait. */
    RTPIPE hRead = NIL_RTPIPE, hWrite = NIL_RTPIPE;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    RTHANDLE hStdOut;
    hStdOut.enmType = RTHANDLETYPE_PIPE;
    hStdOut.u.hPipe = hWrite;

    /* A second child without handles runs meanwhile; it must not hold the pipe. */
    auto vecSleeper = argv("sleep", { "60000" });
    RTPROCESS pidSleeper = NIL_RTPROCESS;
    ASSERT_EQ(RTProcCreate(g_szChild, vecSleeper.data(), RTENV_DEFAULT, 0, &pidSleeper), VINF_SUCCESS);

    const char *apszArgs[] = { g_szChild, "-", "report", "via pipe", nullptr };
    RTPROCESS pid = NIL_RTPROCESS;
    ASSERT_EQ(RTProcCreateEx(g_szChild, apszArgs, RTENV_DEFAULT, 0, nullptr, &hStdOut, nullptr, nullptr, nullptr, &pid),
              VINF_SUCCESS);
    // The parent has to give up its own write end. While any copy of it is open the pipe has no
    // end, and the loop below would run into its timeout.
    EXPECT_EQ(RTPipeClose(hWrite), VINF_SUCCESS);

    RTPOLLSET hSet = NIL_RTPOLLSET;
    ASSERT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
    RTHANDLE hPollRead;
    hPollRead.enmType = RTHANDLETYPE_PIPE;
    hPollRead.u.hPipe = hRead;
    // Errors are asked for along with data, since the far end closing may show up as either kind
    // of event.
    ASSERT_EQ(RTPollSetAdd(hSet, &hPollRead, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 42), VINF_SUCCESS);
    std::string strOut;
    uint64_t const msStart = RTTimeMilliTS();
    for (;;)
    {
        uint32_t fEvents = 0, id = 0;
        // The 10 seconds turn a pipe that never ends into a failed check instead of a hanging
        // test.
        int rc = RTPoll(hSet, 10000, &fEvents, &id);
        ASSERT_EQ(rc, VINF_SUCCESS);
        EXPECT_EQ(id, 42u);
        if (fEvents & RTPOLL_EVT_READ)
        {
            char abBuf[1024];
            size_t cbRead = 0;
            rc = RTPipeRead(hRead, abBuf, sizeof(abBuf), &cbRead);
            // Once the data is used up a read event can also stand for the closed far end. The
            // read then reports the broken pipe, which is the regular way out of the loop.
            if (rc == VERR_BROKEN_PIPE)
                break;
            ASSERT_TRUE(RT_SUCCESS(rc)) << rc;
            // One read may return only a part of the report, so the pieces are collected and
            // parsed after the end.
            strOut.append(abBuf, cbRead);
        }
        else
            break;
    }
    /* The end of the pipe is seen long before the other child ends. */
    EXPECT_LT(RTTimeMilliTS() - msStart, 2500u);
    Report R = parseReport(strOut);
    ASSERT_EQ(R.vecArgs.size(), 1u);
    EXPECT_EQ(R.vecArgs[0], "via pipe");
    RTPROCSTATUS Status;
    // Waiting comes after reading. The other way round, a child with more output than the pipe
    // holds would block on its write while the test waits for it to exit.
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    EXPECT_EQ(Status.iStatus, 0);
    EXPECT_EQ(RTPollSetDestroy(hSet), VINF_SUCCESS);
    EXPECT_EQ(RTPipeClose(hRead), VINF_SUCCESS);
    EXPECT_EQ(RTProcTerminate(pidSleeper), VINF_SUCCESS);
    // Waited for after the termination so that no ended process is left behind.
    EXPECT_EQ(RTProcWait(pidSleeper, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
}

/** Runs a reporting child with its output on a new pipe and reads to the end; the milliseconds that took. */
uint64_t readChildThroughPipe(std::string &strOut)
{
    RTPIPE hRead = NIL_RTPIPE, hWrite = NIL_RTPIPE;
    EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    RTHANDLE hStdOut;
    hStdOut.enmType = RTHANDLETYPE_PIPE;
    hStdOut.u.hPipe = hWrite;
    const char *apszArgs[] = { g_szChild, "-", "report", "x", nullptr };
    // The clock starts before the process is created, so the result covers the start, the output
    // and the time until the pipe ends.
    uint64_t const msStart = RTTimeMilliTS();
    RTPROCESS pid = NIL_RTPROCESS;
    EXPECT_EQ(RTProcCreateEx(g_szChild, apszArgs, RTENV_DEFAULT, 0, nullptr, &hStdOut, nullptr, nullptr, nullptr, &pid),
              VINF_SUCCESS);
    // Without this the test's own copy would keep the pipe open, and the blocking read below would
    // not come back.
    EXPECT_EQ(RTPipeClose(hWrite), VINF_SUCCESS);
    char abBuf[4096];
    size_t cbRead = 0;
    // Both a failed read and a successful one of zero bytes count as the end of the pipe.
    while (RT_SUCCESS(RTPipeReadBlocking(hRead, abBuf, sizeof(abBuf), &cbRead)) && cbRead)
        strOut.append(abBuf, cbRead);
    // Taken before the wait, so it measures when the pipe ended and not when the process was
    // collected.
    uint64_t const cMsElapsed = RTTimeMilliTS() - msStart;
    EXPECT_EQ(RTPipeClose(hRead), VINF_SUCCESS);
    RTPROCSTATUS Status;
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    return cMsElapsed;
}

TEST_F(ProcCreate, ConcurrentCreationsInheritNothingOfEachOther)
{
    /* While one thread keeps starting long-running children without handles,
       another's pipes must still end as soon as their own child does. */
    std::atomic<bool> fStop(false);
    // Only the starter thread touches the vector until it has been joined, so it needs no lock.
    std::vector<RTPROCESS> vecSleepers;
    std::thread Starter([&] {
        auto vec = argv("sleep", { "60000" }); /* terminated below; must outlive the loop on a loaded machine */
        while (!fStop)
        {
            RTPROCESS pid = NIL_RTPROCESS;
            // A failed start is simply tried again on the next round. Only pids that really exist
            // are stored, because each of them is terminated at the end.
            if (RTProcCreate(g_szChild, vec.data(), RTENV_DEFAULT, 0, &pid) == VINF_SUCCESS)
                vecSleepers.push_back(pid);
            RTThreadSleep(1);
        }
    });
    // Twenty rounds give the two threads many chances to create processes at the same moment,
    // which is when a handle could slip into the wrong child.
    for (int i = 0; i < 20; i++)
    {
        std::string strOut;
        // A sleeper that had inherited the write end would keep the pipe open for up to 60
        // seconds, far over this limit.
        EXPECT_LT(readChildThroughPipe(strOut), 2000u) << i;
        // An empty output would end quickly too, so the report itself is checked as well.
        EXPECT_EQ(parseReport(strOut).vecArgs.size(), 1u);
    }
    fStop = true;
    // The join comes before the loop over the pids, so that no child is added while the list is
    // being worked through.
    Starter.join();
    for (RTPROCESS pid : vecSleepers)
    {
        EXPECT_EQ(RTProcTerminate(pid), VINF_SUCCESS);
        RTPROCSTATUS Status;
        EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    }
}

TEST_F(ProcCreate, WaitTerminateAndExitCodes)
{
    RTPROCSTATUS Status;
    // 2 is not a wait flag. It must be refused even though the process named is this one.
    EXPECT_EQ(RTProcWait(RTProcSelf(), 2, &Status), VERR_INVALID_PARAMETER);

    /* A running child: no-block wait, terminate, 127. */
    auto vec = argv("sleep", { "10000" });
    RTPROCESS pid = NIL_RTPROCESS;
    ASSERT_EQ(RTProcCreate(g_szChild, vec.data(), RTENV_DEFAULT, 0, &pid), VINF_SUCCESS);
    // The child sleeps for 10 seconds and was only just started, so it can't have ended by itself.
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_NO_BLOCK, &Status), VERR_PROCESS_RUNNING);
    EXPECT_EQ(RTProcTerminate(pid), VINF_SUCCESS);
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    // Termination gives the child the exit code 127 with the normal reason. A caller can't tell it
    // from a child that exits with 127 on its own.
    EXPECT_EQ(Status.iStatus, 127);
    EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_NORMAL);
    /* The second wait goes through opening the process, which is gone. */
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VERR_PROCESS_NOT_FOUND);
    /* Terminating what no longer exists succeeds; so does the nil pid. */
    EXPECT_EQ(RTProcTerminate(pid), VINF_SUCCESS);
    // Since neither an ended process nor the nil pid is an error, cleanup code may terminate
    // without first checking whether there is anything to stop.
    EXPECT_EQ(RTProcTerminate(NIL_RTPROCESS), VINF_SUCCESS);

    /* Exit codes, and a signal death. */
    struct Case { const char *pszMode; const char *pszArg; int32_t iStatus; };
    // The last row dies from a signal and is reported as the Windows access violation code, again
    // with the normal reason. The cast is needed because the status is signed and 0xC0000005 does
    // not fit as a positive number.
    Case const aCases[] = { { "exit", "0", 0 }, { "exit", "3", 3 }, { "exit", "255", 255 }, { "segv", nullptr, (int32_t)0xC0000005 } };
    for (Case const &C : aCases)
    {
        // "segv" takes no argument. A null passed on as an extra would just end the list, but the
        // shorter call makes the intent plain.
        auto vecArgs = C.pszArg ? argv(C.pszMode, { C.pszArg }) : argv(C.pszMode);
        ASSERT_EQ(RTProcCreate(g_szChild, vecArgs.data(), RTENV_DEFAULT, 0, &pid), VINF_SUCCESS);
        // Filling with 0xff makes the status -1, so a code left by the row before, or an untouched
        // record, can't pass for an exit with 0.
        std::memset(&Status, 0xff, sizeof(Status));
        EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
        EXPECT_EQ(Status.iStatus, C.iStatus) << C.pszMode;
        EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_NORMAL);
    }

    /* A no-block wait on an ended child succeeds. */
    auto vecQuick = argv("exit", { "7" });
    ASSERT_EQ(RTProcCreate(g_szChild, vecQuick.data(), RTENV_DEFAULT, 0, &pid), VINF_SUCCESS);
    int rc;
    uint64_t const msStart = RTTimeMilliTS();
    // The child may not have ended yet, so the wait is repeated while it reports a running
    // process, for at most 10 seconds.
    while ((rc = RTProcWait(pid, RTPROCWAIT_F_NO_BLOCK, &Status)) == VERR_PROCESS_RUNNING && RTTimeMilliTS() - msStart < 10000)
        RTThreadSleep(5);
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(Status.iStatus, 7);
}

TEST_F(ProcCreate, TerminateRefusedIsNotSuccess)
{
    // With root's rights the call below would be allowed to act on process 1 for real, so the test
    // must not go on.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may signal every process";
    /* Process 1 exists and belongs to another user. */
    EXPECT_EQ(RTProcTerminate(1), VERR_ACCESS_DENIED);
}

TEST_F(ProcCreate, Queries)
{
    /* User name. */
    char szName[512];
    size_t cbNeeded = 0;
    // The call without a buffer asks for the size, which is returned along with the overflow
    // status and includes the terminator.
    EXPECT_EQ(RTProcQueryUsername(NIL_RTPROCESS, nullptr, 0, &cbNeeded), VERR_BUFFER_OVERFLOW);
    ASSERT_GT(cbNeeded, 1u);
    // One byte short must fail as well and report the full size again, since the next call uses
    // that value.
    EXPECT_EQ(RTProcQueryUsername(NIL_RTPROCESS, szName, cbNeeded - 1, &cbNeeded), VERR_BUFFER_OVERFLOW);
    // Exactly the size asked for is enough, and the size pointer may be null when there is a
    // buffer.
    EXPECT_EQ(RTProcQueryUsername(RTProcSelf(), szName, cbNeeded, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::strlen(szName) + 1, cbNeeded);
    // Buffer and length have to agree: a null buffer with a length, a buffer without a length, and
    // a call with neither a buffer nor a size pointer are all refused.
    EXPECT_EQ(RTProcQueryUsername(RTProcSelf(), nullptr, 5, &cbNeeded), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcQueryUsername(RTProcSelf(), szName, 0, &cbNeeded), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcQueryUsername(RTProcSelf(), nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcQueryUsername(1, szName, sizeof(szName), nullptr), VERR_NOT_SUPPORTED);
    char *pszName = nullptr;
    // This variant allocates the string, and the caller has to release it with RTStrFree.
    EXPECT_EQ(RTProcQueryUsernameA(NIL_RTPROCESS, &pszName), VINF_SUCCESS);
    EXPECT_STREQ(pszName, szName);
    RTStrFree(pszName);
    EXPECT_EQ(RTProcQueryUsernameA(NIL_RTPROCESS, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTProcQueryUsernameA(1, &pszName), VERR_NOT_SUPPORTED);

    /* Parent: of this process, and of a child. */
    RTPROCESS pidParent = 0;
    EXPECT_EQ(RTProcQueryParent(RTProcSelf(), &pidParent), VINF_SUCCESS);
    EXPECT_EQ(pidParent, (RTPROCESS)getppid());
    auto vec = argv("sleep", { "5000" });
    RTPROCESS pid = NIL_RTPROCESS;
    ASSERT_EQ(RTProcCreate(g_szChild, vec.data(), RTENV_DEFAULT, 0, &pid), VINF_SUCCESS);
    EXPECT_EQ(RTProcQueryParent(pid, &pidParent), VINF_SUCCESS);
    // Asked while the child still sleeps; its parent has to be this process.
    EXPECT_EQ(pidParent, RTProcSelf());
    EXPECT_EQ(RTProcTerminate(pid), VINF_SUCCESS);
    RTPROCSTATUS Status;
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status), VINF_SUCCESS);
    // After the wait the child has been collected, so its pid no longer names a process that could
    // have a parent.
    EXPECT_EQ(RTProcQueryParent(pid, &pidParent), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcQueryParent(RTProcSelf(), nullptr), VERR_INVALID_POINTER);

    /* Affinity: the processors this process may run on. */
    cpu_set_t Set;
    // Asks the system directly for an independent value; 0 means the calling thread.
    ASSERT_EQ(sched_getaffinity(0, sizeof(Set), &Set), 0);
    uint64_t fExpected = 0;
    // The result is a 64-bit mask, so only the first 64 processors are compared. Processors 0 and
    // 2 alone would give 1 + 4 = 5.
    for (int i = 0; i < 64; i++)
        if (CPU_ISSET(i, &Set))
            fExpected |= UINT64_C(1) << i;
    EXPECT_EQ(RTProcGetAffinityMask(), fExpected);
    EXPECT_FALSE(RTProcIsRunningByName("init"));
}

TEST_F(ProcCreate, AnotherUser)
{
    /* No logon function exists here: the second path names the missing privilege. */
    auto vec = argv("report");
    RTPROCESS pid = NIL_RTPROCESS;
    EXPECT_EQ(RTProcCreateEx(g_szChild, vec.data(), RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, "bob", "secret", &pid),
              VERR_PROC_TCB_PRIV_NOT_HELD);
    // The service flag makes a null password acceptable. The call gets past the argument checks
    // and then fails like the one above.
    EXPECT_EQ(RTProcCreateEx(g_szChild, vec.data(), RTENV_DEFAULT, RTPROC_FLAGS_AS_SERVICE, nullptr, nullptr, nullptr,
                             "bob", nullptr, &pid), VERR_PROC_TCB_PRIV_NOT_HELD);
    // Neither attempt may have stored a pid.
    EXPECT_EQ(pid, NIL_RTPROCESS);
    EXPECT_EQ(rtProcWinPrivilegeStatus(), VERR_PROC_TCB_PRIV_NOT_HELD);
}

/** What the stand-in logon creation was handed. */
struct LogonCall
{
    // Tells a creation that reached the logon function from one that was refused earlier.
    unsigned cCalls = 0;
    // Whether an environment block was passed; without one the logon function has to build the
    // environment itself.
    bool     fEnvBlock = false;
    // Starts at a value the test does not expect, so flags that were never recorded are noticed.
    DWORD    fLogonFlags = UINT32_MAX;
};
// Global because the replaced function has a fixed signature, with no parameter through which a
// test could pass its own record.
LogonCall g_LogonCall;

// Takes the place of the logon function in the table. It notes how it was called and reports
// success without starting anything.
BOOL WINAPI fakeCreateProcessWithLogonW(LPCWSTR, LPCWSTR, LPCWSTR, DWORD fLogonFlags, LPCWSTR, LPWSTR, DWORD,
                                        LPVOID pvEnv, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION pProcInfo)
{
    g_LogonCall.cCalls++;
    g_LogonCall.fEnvBlock = pvEnv != nullptr;
    g_LogonCall.fLogonFlags = fLogonFlags;
    // No process exists, so the caller gets null handles and zero ids instead of leftover memory.
    std::memset(pProcInfo, 0, sizeof(*pProcInfo));
    return TRUE;
}

TEST(ProcUser, LogonPathEnvironmentWithProfile)
{
    /* With the profile and the default environment the logon function builds the environment unless the
       search path must be looked up in it; a search that cannot apply (the executable has a directory part
       or exists) does not count.  Where the environment is needed the user is logged on first, which is
       refused here. */
    RTR3InitExeNoArguments(0);
    // The table is shared by the whole program. A copy is kept so that the tests after this one
    // get the real functions back.
    RTPROCWINFUNCS const Saved = g_RtProcWinFuncs;
    g_RtProcWinFuncs.pfnCreateProcessWithLogonW = fakeCreateProcessWithLogonW;
    struct Case { const char *pszExec; uint32_t fFlags; int rc; bool fEnvBlock; };
    // In the first two rows no environment is needed: the program's path has a directory part, so
    // the search flag has no effect. The bare name in the third has to be searched for in the
    // user's path, and the changes in the fourth have to be merged into the user's environment, so
    // both need the logon.
    Case const aCases[] =
    {
        { KIVORT_TEST_CHILD,           RTPROC_FLAGS_USER_PROFILE,                           VINF_SUCCESS, false },
        { KIVORT_TEST_CHILD,           RTPROC_FLAGS_USER_PROFILE | RTPROC_FLAGS_PATH_SEARCH, VINF_SUCCESS, false },
        { "no-such-kivort-child",      RTPROC_FLAGS_USER_PROFILE | RTPROC_FLAGS_PATH_SEARCH, VERR_PROC_TCB_PRIV_NOT_HELD, false },
        { KIVORT_TEST_CHILD,           RTPROC_FLAGS_USER_PROFILE | RTPROC_FLAGS_ENV_CHANGES, VERR_PROC_TCB_PRIV_NOT_HELD, false },
    };
    for (Case const &C : aCases)
    {
        SCOPED_TRACE(testing::Message() << C.pszExec << " flags " << C.fFlags);
        // Cleared for each row, so that the call count below belongs to this row alone.
        g_LogonCall = LogonCall();
        // Passed by address to the function under test; whatever it points to after the call is
        // freed at the end of the round.
        PRTUTF16 pwszExec = nullptr;
        ASSERT_EQ(RTStrToUtf16(C.pszExec, &pwszExec), VINF_SUCCESS);
        // Kept in a string object because the command line is passed as a buffer that can be
        // written to.
        std::u16string wstrCmd = u"child";
        STARTUPINFOW StartupInfo;
        std::memset(&StartupInfo, 0, sizeof(StartupInfo));
        StartupInfo.cb = sizeof(StartupInfo);
        PROCESS_INFORMATION ProcInfo;
        std::memset(&ProcInfo, 0, sizeof(ProcInfo));
        EXPECT_EQ(rtProcWinCreateAsUser1((PRTUTF16)u"bob", (PRTUTF16)u"secret", &pwszExec, (PRTUTF16)wstrCmd.data(),
                                         RTENV_DEFAULT, CREATE_UNICODE_ENVIRONMENT, &StartupInfo, &ProcInfo, C.fFlags,
                                         C.pszExec), C.rc);
        // A refused row must fail before the logon function is reached, so its count stays 0.
        EXPECT_EQ(g_LogonCall.cCalls, C.rc == VINF_SUCCESS ? 1u : 0u);
        if (g_LogonCall.cCalls)
        {
            EXPECT_EQ(g_LogonCall.fEnvBlock, C.fEnvBlock);
            // Both rows that get this far ask for the user's profile, so the same logon flag value
            // is expected.
            EXPECT_EQ(g_LogonCall.fLogonFlags, 1u);
        }
        RTUtf16Free(pwszExec);
    }
    g_RtProcWinFuncs = Saved;
}

TEST(ProcUser, ParseAccountInfo)
{
    struct Case { const char16_t *pwszAccount; int rc; const char16_t *pwszUser; const char16_t *pwszDomain; };
    // The two notations name user and domain in opposite order and must give the same result. An
    // empty user before the @ is accepted, while a name with no separator is not supported.
    Case const aCases[] =
    {
        { u"user@domain",   VINF_SUCCESS,      u"user", u"domain" },
        { u"domain\\user",  VINF_SUCCESS,      u"user", u"domain" },
        { u"@d",            VINF_SUCCESS,      u"",     u"d" },
        { u"user",          VERR_NOT_SUPPORTED, nullptr, nullptr },
    };
    for (Case const &C : aCases)
    {
        // Starts out null, so that the last row can check that a failure leaves no strings to be
        // freed.
        RTPROCWINACCOUNTINFO Info = { nullptr, nullptr };
        EXPECT_EQ(rtProcWinParseAccountInfo((PRTUTF16)C.pwszAccount, &Info), C.rc);
        if (C.pwszUser)
        {
            ASSERT_NE(Info.pwszUserName, nullptr);
            EXPECT_EQ(std::u16string((const char16_t *)Info.pwszUserName), C.pwszUser);
            EXPECT_EQ(std::u16string((const char16_t *)Info.pwszDomain), C.pwszDomain);
        }
        else
        {
            EXPECT_EQ(Info.pwszUserName, nullptr);
            EXPECT_EQ(Info.pwszDomain, nullptr);
        }
        // Called after failures too, so freeing has to accept a record whose two pointers are
        // null.
        rtProcWinFreeAccountInfo(&Info);
    }
    RTPROCWINACCOUNTINFO Info;
    EXPECT_EQ(rtProcWinParseAccountInfo(nullptr, &Info), VERR_INVALID_POINTER);
    EXPECT_EQ(rtProcWinParseAccountInfo((PRTUTF16)u"a@b", nullptr), VERR_INVALID_POINTER);
}

} /* namespace */

namespace {

/** The option the daemonised instance gets, and where it reports. */
const char g_szDaemonOpt[] = "--kivort-daemonized";
// Carries the path of the report to the daemon through the environment, since its arguments are
// themselves what is being tested.
const char g_szDaemonReportVar[] = "KIVORT_DAEMON_REPORT";

/** Whether this instance runs as the daemon of ProcDaemonize.Restarts (its last argument is the option). */
bool isDaemonInstance(std::vector<std::string> &vecArgs)
{
    // A test body is not given argv, so the process reads its own command line from /proc, where
    // each argument ends with a zero byte.
    std::ifstream In("/proc/self/cmdline");
    std::string strArg;
    while (std::getline(In, strArg, '\0'))
        vecArgs.push_back(strArg);
    // Whatever the answer, the caller's vector now holds the command line with the program at
    // index 0, which the report uses.
    return !vecArgs.empty() && vecArgs.back() == g_szDaemonOpt;
}

/* Runs only in the daemonised instance (selected by the filter it is started with): reports and ends. */
TEST(ProcDaemonChild, Report)
{
    std::vector<std::string> vecArgs;
    const char *pszReport = getenv(g_szDaemonReportVar);
    // In an ordinary run of the whole program the option is missing and the test skips itself.
    // Asking for the variable too avoids working without a place to report to.
    if (!isDaemonInstance(vecArgs) || !pszReport)
        GTEST_SKIP() << "only in the daemonised instance";
    std::string strReport;
    // Starts at 1 to leave out the program's path. The arguments are written as plain text here
    // and not in hex, so they must not contain line breaks.
    for (size_t i = 1; i < vecArgs.size(); i++)
        strReport += "arg " + vecArgs[i] + "\n";
    for (int fd = 0; fd < 3; fd++)
    {
        char szLink[64], szTarget[256];
        snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
        ssize_t cch = readlink(szLink, szTarget, sizeof(szTarget) - 1);
        // readlink does not terminate the text, which is why one byte of the buffer was held back.
        // If it fails, as for a closed descriptor, the target becomes an empty string.
        szTarget[cch > 0 ? cch : 0] = '\0';
        strReport += "fd" + std::to_string(fd) + " " + szTarget + "\n";
    }
    strReport += std::string("sid ") + (getsid(0) == getpid() ? "new" : "same") + "\n";
    // Lets the waiting test follow this process until it is gone.
    strReport += "pid " + std::to_string((long)getpid()) + "\n";
    std::string const strTmp = std::string(pszReport) + ".tmp";
    // The unnamed stream is destroyed at the end of the statement, so the text is written out and
    // the file closed before the rename.
    std::ofstream(strTmp) << strReport;
    // The other side only looks for the file's existence. Moving the finished file into place
    // keeps it from reading half a report.
    rename(strTmp.c_str(), pszReport);
}

TEST_F(ProcCreate, Daemonize)
{
    std::vector<std::string> vecSelf;
    // Keeps a daemonised instance from starting a further daemon.
    if (isDaemonInstance(vecSelf))
        GTEST_SKIP() << "not in the daemonised instance";
    char szExe[4096];
    ASSERT_NE(RTProcGetExecutablePath(szExe, sizeof(szExe)), nullptr);
    // RTProcDaemonize takes no environment, so the variable is set in this process and inherited
    // from there.
    ASSERT_EQ(RTEnvSetUtf8(g_szDaemonReportVar, m_strReport.c_str()), VINF_SUCCESS);
    // The filter limits the new instance to the reporting test. The option is passed separately
    // and expected as the last argument.
    const char *apszArgs[] = { szExe, "--gtest_filter=ProcDaemonChild.Report", nullptr };
    ASSERT_EQ(RTProcDaemonize(apszArgs, g_szDaemonOpt), VINF_SUCCESS);
    // Taken back once the daemon has been started, so that children of later tests don't inherit
    // it.
    RTEnvUnsetUtf8(g_szDaemonReportVar);

    uint64_t const msStart = RTTimeMilliTS();
    // The daemon is started without a pid being returned, so its report appearing is the sign that
    // it has run. After 30 seconds the test gives up and the checks below fail.
    while (access(m_strReport.c_str(), F_OK) != 0 && RTTimeMilliTS() - msStart < 30000)
        RTThreadSleep(10);
    std::ifstream In(m_strReport);
    std::map<std::string, std::string> mapReport;
    std::vector<std::string> vecArgs;
    std::string strLine;
    while (std::getline(In, strLine))
    {
        size_t const off = strLine.find(' ');
        // Arguments can repeat and their order matters, so they go into a vector; the other lines
        // have unique keys and go into the map.
        if (strLine.compare(0, off, "arg") == 0)
            vecArgs.push_back(strLine.substr(off + 1));
        else
            mapReport[strLine.substr(0, off)] = strLine.substr(off + 1);
    }
    std::vector<std::string> const vecExpected = { "--gtest_filter=ProcDaemonChild.Report", g_szDaemonOpt };
    EXPECT_EQ(vecArgs, vecExpected);
    for (const char *pszFd : { "fd0", "fd1", "fd2" })
        EXPECT_EQ(mapReport[pszFd], "/dev/null") << pszFd;
    // A daemon has to lead a session of its own, so that it is cut off from the terminal of its
    // starter.
    EXPECT_EQ(mapReport["sid"], "new");

    /* Reaped once it ends: no zombie is left behind. */
    long const pid = std::atol(mapReport["pid"].c_str());
    // Without a report the text is empty and atol returns 0, which is caught here before a path is
    // built from it.
    ASSERT_GT(pid, 0);
    std::string const strStat = "/proc/" + std::to_string(pid) + "/stat";
    // An ended process that nobody has waited for keeps its entry in /proc, so the entry vanishing
    // shows that it was collected. The 30 seconds still count from the start of the test's first
    // wait.
    while (access(strStat.c_str(), F_OK) == 0 && RTTimeMilliTS() - msStart < 30000)
        RTThreadSleep(10);
    EXPECT_NE(access(strStat.c_str(), F_OK), 0);
}

} /* namespace */

namespace {

TEST(ProcUser, PlatformSecurityStandIns)
{
    /* The process token names the effective user as a valid SID. */
    HANDLE hToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    DWORD cbNeeded = 0;
    // The first call is meant to fail: with no buffer it only returns the size needed.
    EXPECT_FALSE(GetTokenInformation(hToken, TokenUser, nullptr, 0, &cbNeeded));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // The SID is stored in the same buffer behind the TOKEN_USER structure, so the size must
    // exceed that of the structure.
    ASSERT_GT(cbNeeded, (DWORD)sizeof(TOKEN_USER));
    std::vector<uint8_t> abUser(cbNeeded);
    ASSERT_TRUE(GetTokenInformation(hToken, TokenUser, abUser.data(), cbNeeded, &cbNeeded));
    // Points into abUser, so it is valid only while that vector is alive and not resized.
    PSID pSid = ((TOKEN_USER *)abUser.data())->User.Sid;
    ASSERT_TRUE(IsValidSid(pSid));
    DWORD const cbSid = GetLengthSid(pSid);
    // A SID has 8 bytes of header and 4 for each sub-authority, so 16 bytes mean two of them.
    EXPECT_EQ(cbSid, 16u);
    std::vector<uint8_t> abCopy(cbSid);
    // One byte too little must be refused, and with the same error as the size query.
    EXPECT_FALSE(CopySid(cbSid - 1, abCopy.data(), pSid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(CopySid(cbSid, abCopy.data(), pSid));
    EXPECT_TRUE(EqualSid(abCopy.data(), pSid));
    // Changes one bit in the last sub-authority, so the comparison has to look at the SID up to
    // its final byte.
    abCopy[cbSid - 1] ^= 1;
    EXPECT_FALSE(EqualSid(abCopy.data(), pSid));
    HANDLE hDup = nullptr;
    EXPECT_TRUE(DuplicateTokenEx(hToken, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &hDup));
    CloseHandle(hDup);
    CloseHandle(hToken);

    /* No account maps to a SID, no policy can be opened, no user logged on. */
    DWORD cbLookup = 0, cwcDomain = 0;
    SID_NAME_USE enmUse;
    // Both buffers are null with sizes of 0. The expected error still says that the name is
    // unknown and not that the buffers are too small.
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"bob", nullptr, &cbLookup, nullptr, &cwcDomain, &enmUse));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);
    // Starts as non-null, so the null expected after the failure shows that the function cleared
    // it.
    HANDLE hUser = (HANDLE)1;
    EXPECT_FALSE(LogonUserW(u"bob", nullptr, u"pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &hUser));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(hUser, nullptr);
}

} /* namespace */

namespace {

TEST(ProcPlatform, ProcessMemoryAndResume)
{
    /* Only the calling process's memory is reachable. */
    uint64_t uSrc = UINT64_C(0x1122334455667788), uDst = 0;
    SIZE_T cbDone = 0;
    EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), &uSrc, &uDst, sizeof(uDst), &cbDone));
    EXPECT_EQ(uDst, uSrc);
    EXPECT_EQ(cbDone, sizeof(uDst));

    STARTUPINFOW StartupInfo;
    std::memset(&StartupInfo, 0, sizeof(StartupInfo));
    StartupInfo.cb = sizeof(StartupInfo);
    PROCESS_INFORMATION ProcInfo;
    // Widens the path one byte to one unit, which is right only for plain ASCII characters.
    std::u16string wstrExe(g_szChild, g_szChild + std::strlen(g_szChild));
    // The "-" makes the child report to standard output, so this test needs no report file.
    std::u16string wstrCmd = wstrExe + u" - sleep 5000";
    // The command line is passed through data() because CreateProcessW takes a buffer it may write
    // to. The child is created suspended, so the memory access below is tried before it is
    // resumed.
    ASSERT_TRUE(CreateProcessW(wstrExe.c_str(), wstrCmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &StartupInfo, &ProcInfo));
    EXPECT_FALSE(WriteProcessMemory(ProcInfo.hProcess, &uDst, &uSrc, sizeof(uSrc), &cbDone));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ResumeThread(ProcInfo.hThread), 0u);
    // All bits set is how ResumeThread reports failure, since 0 is a regular result.
    EXPECT_EQ(ResumeThread(nullptr), (DWORD)-1);
    EXPECT_EQ(GetProcessId(ProcInfo.hProcess), ProcInfo.dwProcessId);
    DWORD dwExitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(ProcInfo.hProcess, &dwExitCode));
    // STILL_ACTIVE is a code like any other, so it means a running process only as long as no
    // child exits with that value.
    EXPECT_EQ(dwExitCode, (DWORD)STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(ProcInfo.hProcess, 42));
    // A terminated process ends its threads as well, so waiting on the thread handle is enough to
    // know that the exit code is final.
    EXPECT_EQ(WaitForSingleObject(ProcInfo.hThread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(ProcInfo.hProcess, &dwExitCode));
    EXPECT_EQ(dwExitCode, 42u);
    /* Ended: a second termination is refused and keeps the code. */
    EXPECT_FALSE(TerminateProcess(ProcInfo.hProcess, 43));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // CreateProcessW hands out two handles, and ending the process releases neither of them.
    EXPECT_TRUE(CloseHandle(ProcInfo.hThread));
    EXPECT_TRUE(CloseHandle(ProcInfo.hProcess));
}

} /* namespace */

namespace {

TEST(ProcPlatform, AclsAndWindowStations)
{
    /* No window station exists here. */
    EXPECT_EQ(OpenWindowStationW(u"winsta0", FALSE, WRITE_DAC | READ_CONTROL), nullptr);
    EXPECT_EQ(OpenDesktopW(u"default", 0, FALSE, WRITE_DAC), nullptr);
    EXPECT_EQ(GetProcessWindowStation(), nullptr);

    /* Lists: built, appended to, read back; space is checked. */
    alignas(8) uint8_t abAcl[64];
    PACL pAcl = (PACL)abAcl;
    // Room for the 8-byte list header and two entries of 12 bytes, 32 in total, so that a third
    // entry can't fit.
    ASSERT_TRUE(InitializeAcl(pAcl, 8 + 2 * 12, ACL_REVISION));
    // 4 bytes are less than the header alone. The list is set up again afterwards, so that the
    // entries go into a freshly initialised one.
    EXPECT_FALSE(InitializeAcl(pAcl, 4, ACL_REVISION));
    ASSERT_TRUE(InitializeAcl(pAcl, 8 + 2 * 12, ACL_REVISION));
    // Laid out like an access-allowed entry with the smallest possible tail: 4 bytes of header, 4
    // of mask and 4 in place of the SID make the 12 bytes used throughout.
    struct { ACE_HEADER Header; ACCESS_MASK Mask; DWORD dwSid; } aAces[3];
    for (unsigned i = 0; i < 3; i++)
    {
        aAces[i].Header = { ACCESS_ALLOWED_ACE_TYPE, (BYTE)i, 12 };
        // A different mask per entry, 0x100 to 0x102, makes the order in the list visible when it
        // is read back.
        aAces[i].Mask = 0x100 + i;
        aAces[i].dwSid = 0;
    }
    EXPECT_TRUE(AddAce(pAcl, ACL_REVISION, MAXDWORD, &aAces[1], 12));
    // Entry 1 was appended first, and entry 0 now goes in before it at index 0. Reading back must
    // give 0x100 and then 0x101.
    EXPECT_TRUE(AddAce(pAcl, ACL_REVISION, 0, &aAces[0], 12));
    // The two entries fill the 32 bytes. A third would need 44, so it is refused and the list
    // keeps its count of 2.
    EXPECT_FALSE(AddAce(pAcl, ACL_REVISION, MAXDWORD, &aAces[2], 12));
    ACL_SIZE_INFORMATION Info;
    ASSERT_TRUE(GetAclInformation(pAcl, &Info, sizeof(Info), AclSizeInformation));
    EXPECT_EQ(Info.AceCount, 2u);
    EXPECT_EQ(Info.AclBytesInUse, 32u);
    EXPECT_EQ(Info.AclBytesFree, 0u);
    for (DWORD i = 0; i < 2; i++)
    {
        LPVOID pvAce = nullptr;
        ASSERT_TRUE(GetAce(pAcl, i, &pvAce));
        EXPECT_EQ(((ACCESS_ALLOWED_ACE *)pvAce)->Mask, 0x100 + i);
    }
    LPVOID pvAce = nullptr;
    // Two entries have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_FALSE(GetAce(pAcl, 2, &pvAce));

    /* Descriptors carry the list. */
    SECURITY_DESCRIPTOR Sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&Sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&Sd, TRUE, pAcl, FALSE));
    // Both start as the opposite of what is expected, so the checks show that the call wrote them.
    BOOL fPresent = FALSE, fDefaulted = TRUE;
    PACL pGot = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&Sd, &fPresent, &pGot, &fDefaulted));
    EXPECT_TRUE(fPresent);
    EXPECT_FALSE(fDefaulted);
    // The descriptor refers to the list and does not copy it, so the list has to live as long as
    // the descriptor is used.
    EXPECT_EQ(pGot, pAcl);
}

} /* namespace */
