/*
 * Tests of generic handles: closing each kind (and the kinds that are not
 * closed here), the standard-handle selector, and the standard handles of a
 * child process whose input comes from a file, a pipe or a socket and whose
 * output goes to a file (the child re-runs this program with one probe test).
 */
#include <gtest/gtest.h>

#include <nelk/handle.h>
#include <nelk/socket.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/pipe.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Handle, CloseEachKind)
{
    RTR3InitExeNoArguments(0);
    EXPECT_EQ(RTHandleClose(nullptr), VINF_SUCCESS);

    RTHANDLE h;
    h.enmType = RTHANDLETYPE_PIPE;
    RTPIPE hOther = NIL_RTPIPE;
    ASSERT_EQ(RTPipeCreate(&h.u.hPipe, &hOther, 0), VINF_SUCCESS);
    EXPECT_EQ(RTHandleClose(&h), VINF_SUCCESS);
    EXPECT_EQ(h.u.hPipe, NIL_RTPIPE);
    EXPECT_EQ(RTPipeClose(hOther), VINF_SUCCESS);

    h.enmType = RTHANDLETYPE_FILE;
    ASSERT_EQ(RTFileOpen(&h.u.hFile, "/dev/null", RTFILE_OPEN_WRITE | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    EXPECT_EQ(RTHandleClose(&h), VINF_SUCCESS);
    EXPECT_EQ(h.u.hFile, NIL_RTFILE);

    /* A failing close still leaves the member nil. */
    h.enmType = RTHANDLETYPE_PIPE;
    h.u.hPipe = (RTPIPE)(uintptr_t)0x20;
    EXPECT_EQ(RTHandleClose(&h), VERR_INVALID_PARAMETER);
    EXPECT_EQ(h.u.hPipe, NIL_RTPIPE);

    for (RTHANDLETYPE enmType : { RTHANDLETYPE_SOCKET, RTHANDLETYPE_THREAD })
    {
        h.enmType = enmType;
        h.u.uInt  = 0x1234;
        EXPECT_EQ(RTHandleClose(&h), VERR_NOT_SUPPORTED);
        EXPECT_EQ(h.u.uInt, 0x1234u);
    }
    for (int iType : { 0, 5, -1 })
    {
        h.enmType = (RTHANDLETYPE)iType;
        EXPECT_EQ(RTHandleClose(&h), VERR_INVALID_PARAMETER);
    }
}

TEST(Handle, StandardSelector)
{
    RTR3InitExeNoArguments(0);
    RTHANDLE h;
    memset(&h, 0x77, sizeof(h));
    EXPECT_EQ(RTHandleGetStandard((RTHANDLESTD)3, &h), VERR_INVALID_PARAMETER);
    EXPECT_EQ(h.u.uInt, (RTHCUINTPTR)0x7777777777777777ULL);
    EXPECT_EQ(RTHandleGetStandard(RTHANDLESTD_INPUT, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTHandleGetStandard(RTHANDLESTD_INPUT, (PRTHANDLE)(uintptr_t)8), VERR_INVALID_POINTER);
}

/*
 * The child side: HANDLE_PROBE_IN names the kind standard input must give
 * ("file", "pipe", "socket"); standard output is a file, standard error stays.
 */
TEST(Handle, StandardProbe)
{
    const char *pszIn = getenv("HANDLE_PROBE_IN");
    if (!pszIn)
        GTEST_SKIP() << "runs as a child of StandardHandlesInChild";
    RTR3InitExeNoArguments(0);
    std::string const strIn(pszIn);
    RTHANDLE h;
    memset(&h, 0, sizeof(h));
    int rc = RTHandleGetStandard(RTHANDLESTD_INPUT, &h);
    char ab[8] = {};
    size_t cbRead = 0;
    if (strIn == "file")
    {
        ASSERT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(h.enmType, RTHANDLETYPE_FILE);
        EXPECT_EQ(RTFileRead(h.u.hFile, ab, 5, &cbRead), VINF_SUCCESS);
        EXPECT_EQ(std::string(ab, cbRead), "input");
    }
    else if (strIn == "pipe")
    {
        ASSERT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(h.enmType, RTHANDLETYPE_PIPE);
        EXPECT_EQ(RTPipeReadBlocking(h.u.hPipe, ab, 5, nullptr), VINF_SUCCESS);
        EXPECT_EQ(std::string(ab, 5), "input");
        EXPECT_EQ(RTPipeWrite(h.u.hPipe, "x", 1, &cbRead), VERR_ACCESS_DENIED);
        EXPECT_EQ(RTHandleClose(&h), VINF_SUCCESS);
    }
    else
    {
        /* A pipe-type handle that is no named pipe is a socket: the socket layer wraps it. */
        ASSERT_EQ(rc, VINF_SUCCESS);
        ASSERT_EQ(h.enmType, RTHANDLETYPE_SOCKET);
        EXPECT_EQ(RTSocketRead(h.u.hSocket, ab, 5, nullptr), VINF_SUCCESS);
        EXPECT_EQ(std::string(ab, 5), "input");
        EXPECT_EQ(RTHandleClose(&h), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTSocketRelease(h.u.hSocket), 0u);
    }
    RTHANDLE hOut;
    ASSERT_EQ(RTHandleGetStandard(RTHANDLESTD_OUTPUT, &hOut), VINF_SUCCESS);
    EXPECT_EQ(hOut.enmType, RTHANDLETYPE_FILE);
    EXPECT_EQ(RTFileWrite(hOut.u.hFile, "output", 6, nullptr), VINF_SUCCESS);
}

/** Runs the probe with the given input kind; returns the child's exit status. */
int runProbe(const char *pszIn, int fdIn, int fdOut)
{
    pid_t const pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        dup2(fdIn, STDIN_FILENO);
        dup2(fdOut, STDOUT_FILENO);
        setenv("HANDLE_PROBE_IN", pszIn, 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=Handle.StandardProbe", (char *)nullptr);
        _exit(127);
    }
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

TEST(Handle, StandardHandlesInChild)
{
    char szDir[] = "/tmp/kivort-handle-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string const strIn  = std::string(szDir) + "/in";
    std::string const strOut = std::string(szDir) + "/out";
    int fdIn = open(strIn.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fdIn, 0);
    ASSERT_EQ(write(fdIn, "input", 5), 5);
    lseek(fdIn, 0, SEEK_SET);
    int fdOut = open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fdOut, 0);

    EXPECT_EQ(runProbe("file", fdIn, fdOut), 0);
    /* The child's output went to the file (after gtest's own lines on the same descriptor). */
    char ab[4096];
    ssize_t const cb = pread(fdOut, ab, sizeof(ab), 0);
    ASSERT_GT(cb, 0);
    EXPECT_NE(std::string(ab, (size_t)cb).find("output"), std::string::npos);

    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    ASSERT_EQ(write(aiPipe[1], "input", 5), 5);
    EXPECT_EQ(runProbe("pipe", aiPipe[0], fdOut), 0);
    close(aiPipe[0]);
    close(aiPipe[1]);

    int aiSock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiSock), 0);
    ASSERT_EQ(write(aiSock[1], "input", 5), 5);
    EXPECT_EQ(runProbe("socket", aiSock[0], fdOut), 0);
    close(aiSock[0]);
    close(aiSock[1]);

    close(fdIn);
    close(fdOut);
    unlink(strIn.c_str());
    unlink(strOut.c_str());
    rmdir(szDir);
}

} /* anonymous namespace */
