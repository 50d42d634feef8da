/*
 * Tests of local IPC: the name rules, the first-instance rule, names nobody
 * serves, native names, sessions with a second process (this test program
 * started again), connect before listen, a connect that finds every instance
 * busy, wait-for-data time-outs, two readers,
 * cancelling sessions and servers from other threads (also a cancel that
 * comes just as a listen or a read queues its transfer, and one that ends a
 * blocked write), reads with a byte count, broken pipes (also a wait for data
 * after the end of the stream) and reference counts.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/localipc.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

/** The environment variable that tells a child which server to use. */
const char g_szChildNameVar[] = "KIVORT_TEST_LOCALIPC_NAME";

void setUpRun()
{
    static bool s_fDone = false;
    if (s_fDone)
        return;
    s_fDone = true;
    RTR3InitExeNoArguments(0);
    /* Pipe names of this run stay apart from other runs' (the child inherits the prefix). */
    if (!getenv("KIVORT_PLATFORM_PIPE_PREFIX"))
        setenv("KIVORT_PLATFORM_PIPE_PREFIX", ("localipc-test-" + std::to_string(getpid())).c_str(), 1);
}

std::string uniqueName(const char *pszBase)
{
    static std::atomic<unsigned> s_iSeq{0};
    return std::string(pszBase) + "-" + std::to_string(getpid()) + "-" + std::to_string(s_iSeq++);
}

/** Starts this test program again running one child scenario; returns its pid. */
pid_t startChild(const char *pszScenario, const std::string &strName)
{
    std::string strFilter = std::string("--gtest_filter=LocalIpcChild.DISABLED_") + pszScenario;
    std::string strAlso   = "--gtest_also_run_disabled_tests";
    char szExe[] = "/proc/self/exe";
    char *apszArgv[] = { szExe, strFilter.data(), strAlso.data(), nullptr };
    std::vector<std::string> vecEnv;
    for (char **ppsz = environ; *ppsz; ppsz++)
        if (strncmp(*ppsz, g_szChildNameVar, sizeof(g_szChildNameVar) - 1) != 0)
            vecEnv.push_back(*ppsz);
    vecEnv.push_back(std::string(g_szChildNameVar) + "=" + strName);
    std::vector<char *> vecEnvp;
    for (auto &str : vecEnv)
        vecEnvp.push_back(str.data());
    vecEnvp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, szExe, nullptr, nullptr, apszArgv, vecEnvp.data()) != 0)
        return -1;
    return pid;
}

int waitChild(pid_t pid)
{
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid)
        return -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128;
}

/** A server and a connected pair of sessions in this process. */
class LocalIpc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpRun();
        m_strName = uniqueName("pair");
        ASSERT_EQ(RTLocalIpcServerCreate(&m_hServer, m_strName.c_str(), 0), VINF_SUCCESS);
        ASSERT_EQ(RTLocalIpcSessionConnect(&m_hClient, m_strName.c_str(), 0), VINF_SUCCESS);
        ASSERT_EQ(RTLocalIpcServerListen(m_hServer, &m_hServerSide), VINF_SUCCESS);
    }
    void TearDown() override
    {
        RTLocalIpcSessionClose(m_hClient);
        RTLocalIpcSessionClose(m_hServerSide);
        RTLocalIpcServerDestroy(m_hServer);
    }

    std::string         m_strName;
    RTLOCALIPCSERVER    m_hServer = NIL_RTLOCALIPCSERVER;
    RTLOCALIPCSESSION   m_hClient = NIL_RTLOCALIPCSESSION;
    RTLOCALIPCSESSION   m_hServerSide = NIL_RTLOCALIPCSESSION;
};

TEST(LocalIpcNames, Rules)
{
    setUpRun();
    struct { const char *pszName; uint32_t fFlags; int rc; } const s_aCases[] =
    {
        { "",               0, VERR_INVALID_NAME },
        { "a/b",            0, VERR_INVALID_NAME },
        { "a\\b",           0, VERR_INVALID_NAME },
        { "tab\there",      0, VERR_INVALID_NAME },
        { "del\x7f",        0, VERR_INVALID_NAME },
        { "caf\xc3\xa9",    0, VERR_INVALID_NAME },
        { "ok name ~!",     0, VINF_SUCCESS },
        { "x",              2, VERR_INVALID_FLAGS },
        { "",               1, VERR_INVALID_NAME },
    };
    for (auto const &Case : s_aCases)
    {
        RTLOCALIPCSERVER hServer = (RTLOCALIPCSERVER)(uintptr_t)0x1234;
        std::string strName = Case.pszName;
        if (Case.rc == VINF_SUCCESS)
            strName += uniqueName("");
        EXPECT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), Case.fFlags), Case.rc) << Case.pszName;
        RTLOCALIPCSESSION hSession;
        if (Case.rc != VINF_SUCCESS)
        {
            EXPECT_EQ(hServer, NIL_RTLOCALIPCSERVER);
            EXPECT_EQ(RTLocalIpcSessionConnect(&hSession, strName.c_str(), Case.fFlags), Case.rc) << Case.pszName;
        }
        else
            EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_OBJECT_DESTROYED);
    }
    EXPECT_EQ(RTLocalIpcServerCreate(nullptr, "x", 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTLocalIpcServerDestroy(NIL_RTLOCALIPCSERVER), VINF_SUCCESS);
}

TEST(LocalIpcNames, FirstInstanceNobodyAndNativeNames)
{
    setUpRun();
    std::string const strName = uniqueName("first");
    RTLOCALIPCSERVER hServer, hServer2;
    ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcServerCreate(&hServer2, strName.c_str(), 0), VERR_ACCESS_DENIED);
    /* Native names see the prefix, and names compare without case. */
    std::string strUpper = strName;
    for (char &ch : strUpper)
        ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(RTLocalIpcServerCreate(&hServer2, ("\\\\.\\pipe\\nelk-" + strUpper).c_str(), RTLOCALIPC_FLAGS_NATIVE_NAME),
              VERR_ACCESS_DENIED);
    RTLOCALIPCSESSION hSession;
    ASSERT_EQ(RTLocalIpcSessionConnect(&hSession, ("\\\\.\\PIPE\\NELK-" + strUpper).c_str(),
                                       RTLOCALIPC_FLAGS_NATIVE_NAME), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionClose(hSession), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_OBJECT_DESTROYED);

    /* Nobody serves the name (any more). */
    EXPECT_EQ(RTLocalIpcSessionConnect(&hSession, strName.c_str(), 0), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(hSession, NIL_RTLOCALIPCSESSION);

    /* A native name without the prefix. */
    std::string const strNative = "\\\\.\\pipe\\" + uniqueName("native");
    ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strNative.c_str(), RTLOCALIPC_FLAGS_NATIVE_NAME), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionConnect(&hSession, strNative.c_str() + 9, 0), VERR_FILE_NOT_FOUND);
    ASSERT_EQ(RTLocalIpcSessionConnect(&hSession, strNative.c_str(), RTLOCALIPC_FLAGS_NATIVE_NAME), VINF_SUCCESS);
    RTLOCALIPCSESSION hServerSide;
    ASSERT_EQ(RTLocalIpcServerListen(hServer, &hServerSide), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionWrite(hSession, "hi", 2), VINF_SUCCESS);
    char ach[2];
    EXPECT_EQ(RTLocalIpcSessionRead(hServerSide, ach, 2, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ach, "hi", 2), 0);
    EXPECT_EQ(RTLocalIpcSessionClose(hSession), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(RTLocalIpcSessionClose(hServerSide), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_OBJECT_DESTROYED);
}

/* The child side: connects (before the parent listens), sends a greeting, echoes one message, ends. */
TEST(LocalIpcChild, DISABLED_EchoClient)
{
    setUpRun();
    const char *pszName = getenv(g_szChildNameVar);
    ASSERT_NE(pszName, nullptr);
    RTLOCALIPCSESSION hSession;
    ASSERT_EQ(RTLocalIpcSessionConnect(&hSession, pszName, 0), VINF_SUCCESS);
    ASSERT_EQ(RTLocalIpcSessionWrite(hSession, "hello", 5), VINF_SUCCESS);
    char   abBuf[64];
    size_t cb = 0;
    ASSERT_EQ(RTLocalIpcSessionWaitForData(hSession, 30000), VINF_SUCCESS);
    ASSERT_EQ(RTLocalIpcSessionRead(hSession, abBuf, 7, &cb), VINF_SUCCESS);
    ASSERT_EQ(cb, 7u);
    for (size_t i = 0; i < cb; i++)
        abBuf[i] = (char)toupper((unsigned char)abBuf[i]);
    ASSERT_EQ(RTLocalIpcSessionWrite(hSession, abBuf, cb), VINF_SUCCESS);
    /* Wait for the parent to close, then go. */
    EXPECT_EQ(RTLocalIpcSessionRead(hSession, abBuf, 1, nullptr), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTLocalIpcSessionClose(hSession), VINF_OBJECT_DESTROYED);
}

TEST(LocalIpcProcess, SecondProcessConnectsBeforeListen)
{
    setUpRun();
    std::string const strName = uniqueName("proc");
    RTLOCALIPCSERVER hServer;
    ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
    pid_t pid = startChild("EchoClient", strName);
    ASSERT_GT(pid, 0);
    /* Give the child time to connect and write before the listen. */
    RTThreadSleep(300);
    RTLOCALIPCSESSION hSession;
    ASSERT_EQ(RTLocalIpcServerListen(hServer, &hSession), VINF_SUCCESS);
    char abBuf[16];
    ASSERT_EQ(RTLocalIpcSessionRead(hSession, abBuf, 5, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abBuf, "hello", 5), 0);
    ASSERT_EQ(RTLocalIpcSessionWrite(hSession, "echo me", 7), VINF_SUCCESS);
    ASSERT_EQ(RTLocalIpcSessionRead(hSession, abBuf, 7, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abBuf, "ECHO ME", 7), 0);
    EXPECT_EQ(RTLocalIpcSessionQueryProcess(hSession, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLocalIpcSessionQueryUserId(hSession, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLocalIpcSessionQueryGroupId(hSession, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLocalIpcSessionClose(hSession), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(waitChild(pid), 0);
    EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_OBJECT_DESTROYED);
}

TEST_F(LocalIpc, WaitForDataTimeouts)
{
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 0), VERR_TIMEOUT);
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 100), VERR_TIMEOUT);
    uint64_t const cMs = RTTimeMilliTS() - msStart;
    EXPECT_GE(cMs, 90u);
    EXPECT_LT(cMs, 5000u);
    /* The zero-byte read left pending is collected by the next read. */
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "abc", 3), VINF_SUCCESS);
    char abBuf[3];
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, abBuf, 3, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(abBuf, "abc", 3), 0);
    size_t cb = 9;
    EXPECT_EQ(RTLocalIpcSessionReadNB(m_hServerSide, abBuf, 3, &cb), VINF_TRY_AGAIN);
    EXPECT_EQ(cb, 0u);
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "xy", 2), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 10000), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionReadNB(m_hServerSide, abBuf, 3, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(RTLocalIpcSessionFlush(m_hClient), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionWrite(m_hClient, "x", 0), VERR_INVALID_PARAMETER);
}

TEST_F(LocalIpc, TwoReadersAndCancelFromAnotherThread)
{
    std::atomic<int> rcReader{VERR_INTERNAL_ERROR};
    std::thread Reader([&] {
        char ch;
        rcReader = RTLocalIpcSessionRead(m_hServerSide, &ch, 1, nullptr);
    });
    RTThreadSleep(100);
    char ch;
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, &ch, 1, nullptr), VERR_WRONG_ORDER);
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 0), VERR_WRONG_ORDER);
    EXPECT_EQ(RTLocalIpcSessionCancel(m_hServerSide), VINF_SUCCESS);
    Reader.join();
    EXPECT_EQ(rcReader.load(), VERR_CANCELLED);
    /* Cancel is permanent. */
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 0), VERR_CANCELLED);
    EXPECT_EQ(RTLocalIpcSessionWrite(m_hServerSide, "x", 1), VERR_CANCELLED);
}

TEST_F(LocalIpc, BrokenPipeAndReferenceCounts)
{
    EXPECT_EQ(RTLocalIpcSessionRetain(m_hClient), 2u);
    EXPECT_EQ(RTLocalIpcSessionRelease(m_hClient), 1u);
    EXPECT_EQ(RTLocalIpcSessionRelease(NIL_RTLOCALIPCSESSION), 0u);
    EXPECT_EQ(RTLocalIpcSessionRetain(NIL_RTLOCALIPCSESSION), UINT32_MAX);
    EXPECT_EQ(RTLocalIpcSessionClose(NIL_RTLOCALIPCSESSION), VINF_SUCCESS);

    /* A held reference keeps the record after close; the last release frees it. */
    EXPECT_EQ(RTLocalIpcSessionRetain(m_hClient), 2u);
    EXPECT_EQ(RTLocalIpcSessionClose(m_hClient), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionWrite(m_hClient, "x", 1), VERR_CANCELLED);
    EXPECT_EQ(RTLocalIpcSessionRelease(m_hClient), 0u);
    m_hClient = NIL_RTLOCALIPCSESSION;

    char ch;
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, &ch, 1, nullptr), VERR_BROKEN_PIPE);
    EXPECT_EQ(RTLocalIpcSessionWrite(m_hServerSide, "x", 1), VERR_BROKEN_PIPE);
}

TEST_F(LocalIpc, ReadWithACountWaitsForEveryByteUnlessItFails)
{
    /* Part of the bytes is there when the read starts; the read goes on for the rest. */
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "abc", 3), VINF_SUCCESS);
    ASSERT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 10000), VINF_SUCCESS);
    char   abBuf[8] = { 0 };
    size_t cbRead = 0;
    std::atomic<int> rcRead{VERR_INTERNAL_ERROR};
    std::thread Reader([&] { rcRead = RTLocalIpcSessionRead(m_hServerSide, abBuf, 7, &cbRead); });
    RTThreadSleep(100);
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "defg", 4), VINF_SUCCESS);
    Reader.join();
    EXPECT_EQ(rcRead.load(), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 7u);
    EXPECT_STREQ(abBuf, "abcdefg");

    /* A failure after some bytes: success with those bytes when counting, the failure otherwise. */
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "hi", 2), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionClose(m_hClient), VINF_OBJECT_DESTROYED);
    m_hClient = NIL_RTLOCALIPCSESSION;
    cbRead = 99;
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, abBuf, 5, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 2u);
    EXPECT_EQ(memcmp(abBuf, "hi", 2), 0);
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, abBuf, 5, &cbRead), VERR_BROKEN_PIPE);
    EXPECT_EQ(cbRead, 0u);
}

TEST_F(LocalIpc, CancelEndsABlockedWrite)
{
    /* Nobody reads the other end: the write blocks once the pipe is full. */
    std::vector<char> vbData(8 * 1024 * 1024, 'w');
    std::atomic<int> rcWrite{VERR_INTERNAL_ERROR};
    std::thread Writer([&] { rcWrite = RTLocalIpcSessionWrite(m_hClient, vbData.data(), vbData.size()); });
    /* While the write is in progress, a flush and a second writer are refused. */
    uint64_t const msStart = RTTimeMilliTS();
    int rcFlush;
    while ((rcFlush = RTLocalIpcSessionFlush(m_hClient)) == VINF_SUCCESS && RTTimeMilliTS() - msStart < 10000)
        RTThreadSleep(1);
    EXPECT_EQ(rcFlush, VERR_WRONG_ORDER);
    EXPECT_EQ(RTLocalIpcSessionWrite(m_hClient, "x", 1), VERR_WRONG_ORDER);
    EXPECT_EQ(RTLocalIpcSessionCancel(m_hClient), VINF_SUCCESS);
    Writer.join();
    EXPECT_EQ(rcWrite.load(), VERR_CANCELLED);
    EXPECT_EQ(RTLocalIpcSessionFlush(m_hClient), VINF_SUCCESS);
}

TEST_F(LocalIpc, WaitForDataSeesTheEndOfTheStream)
{
    std::thread Closer([&] { RTThreadSleep(100); RTLocalIpcSessionClose(m_hClient); });
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 10000), VINF_SUCCESS);
    Closer.join();
    m_hClient = NIL_RTLOCALIPCSESSION;
}

TEST_F(LocalIpc, WaitForDataAfterTheEndOfTheStreamFails)
{
    /* What the peer wrote before it went is still read; after that a wait reports the broken
       pipe at once instead of spinning until its time runs out. */
    ASSERT_EQ(RTLocalIpcSessionWrite(m_hClient, "ab", 2), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionClose(m_hClient), VINF_OBJECT_DESTROYED);
    m_hClient = NIL_RTLOCALIPCSESSION;
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 10000), VINF_SUCCESS);
    char   abBuf[4];
    size_t cbRead = 0;
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, abBuf, 2, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 2u);
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTLocalIpcSessionWaitForData(m_hServerSide, 10000), VERR_BROKEN_PIPE);
    EXPECT_LT(RTTimeMilliTS() - msStart, 5000u);
    EXPECT_EQ(RTLocalIpcSessionRead(m_hServerSide, abBuf, 1, nullptr), VERR_BROKEN_PIPE);
}

TEST_F(LocalIpc, ConnectFindsEveryInstanceBusy)
{
    /* The server has one instance waiting: one client takes it before the listen, the next one
       finds every instance busy and does not wait; once the listen made a fresh instance, a
       client gets in again. */
    RTLOCALIPCSESSION hSecond = NIL_RTLOCALIPCSESSION;
    ASSERT_EQ(RTLocalIpcSessionConnect(&hSecond, m_strName.c_str(), 0), VINF_SUCCESS);
    RTLOCALIPCSESSION hThird = (RTLOCALIPCSESSION)(uintptr_t)0x1000;
    EXPECT_EQ(RTLocalIpcSessionConnect(&hThird, m_strName.c_str(), 0), VERR_PIPE_BUSY);
    EXPECT_EQ(hThird, NIL_RTLOCALIPCSESSION);
    RTLOCALIPCSESSION hServerSecond = NIL_RTLOCALIPCSESSION;
    ASSERT_EQ(RTLocalIpcServerListen(m_hServer, &hServerSecond), VINF_SUCCESS);
    ASSERT_EQ(RTLocalIpcSessionWrite(hSecond, "2", 1), VINF_SUCCESS);
    char ch = 0;
    EXPECT_EQ(RTLocalIpcSessionRead(hServerSecond, &ch, 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ch, '2');
    ASSERT_EQ(RTLocalIpcSessionConnect(&hThird, m_strName.c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTLocalIpcSessionClose(hThird), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(RTLocalIpcSessionClose(hSecond), VINF_OBJECT_DESTROYED);
    EXPECT_EQ(RTLocalIpcSessionClose(hServerSecond), VINF_OBJECT_DESTROYED);
}

TEST(LocalIpcServer, CancelAndDestroyWhileListening)
{
    setUpRun();
    std::string const strName = uniqueName("cancel");
    RTLOCALIPCSERVER hServer;
    ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
    std::atomic<int> rcListen{VERR_INTERNAL_ERROR};
    std::thread Listener([&] {
        RTLOCALIPCSESSION hSession;
        rcListen = RTLocalIpcServerListen(hServer, &hSession);
    });
    RTThreadSleep(100);
    EXPECT_EQ(RTLocalIpcServerCancel(hServer), VINF_SUCCESS);
    Listener.join();
    EXPECT_EQ(rcListen.load(), VERR_CANCELLED);
    RTLOCALIPCSESSION hSession;
    EXPECT_EQ(RTLocalIpcServerListen(hServer, &hSession), VERR_CANCELLED);
    EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_OBJECT_DESTROYED);

    /* Destroy while another thread listens: the listen holds the record and ends cancelled. */
    ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
    std::atomic<bool> fListening{false};
    std::thread Listener2([&] {
        RTLOCALIPCSESSION hSession2;
        fListening = true;
        rcListen = RTLocalIpcServerListen(hServer, &hSession2);
    });
    while (!fListening)
        RTThreadSleep(1);
    RTThreadSleep(200);
    EXPECT_EQ(RTLocalIpcServerDestroy(hServer), VINF_SUCCESS);
    Listener2.join();
    EXPECT_EQ(rcListen.load(), VERR_CANCELLED);
}

/**
 * Runs rounds of an operation on one thread and a cancel on another, the
 * cancel after a spin that varies from round to round, so that some cancels
 * land just as the operation has left its lock and is about to queue its
 * transfer.  A round whose operation does not end soon after the cancel
 * counts as stuck and is released by pfnUnstick.  Returns the stuck rounds.
 */
template<typename FnSetUp, typename FnOp, typename FnCancel, typename FnUnstick, typename FnTearDown>
unsigned cancelRaceRounds(FnSetUp fnSetUp, FnOp fnOp, FnCancel fnCancel, FnUnstick fnUnstick, FnTearDown fnTearDown)
{
    unsigned cStuck = 0;
    uint64_t const msStart = RTTimeMilliTS();
    for (unsigned iRound = 0; cStuck == 0 && RTTimeMilliTS() - msStart < 1000; iRound++)
    {
        fnSetUp();
        std::atomic<bool> fStarted{false}, fDone{false};
        std::thread Worker([&] {
            fStarted = true;
            fnOp();
            fDone = true;
        });
        while (!fStarted.load())
        { /* spin */ }
        std::atomic<unsigned> cSpins{0};
        for (unsigned const c = (iRound * 97) % 4000; cSpins.load(std::memory_order_relaxed) < c;)
            cSpins.fetch_add(1, std::memory_order_relaxed);
        fnCancel();
        uint64_t const msCancel = RTTimeMilliTS();
        while (!fDone.load() && RTTimeMilliTS() - msCancel < 300)
            RTThreadSleep(1);
        if (!fDone.load())
        {
            cStuck++;
            fnUnstick();
        }
        Worker.join();
        fnTearDown();
    }
    return cStuck;
}

TEST(LocalIpcServer, CancelJustAsTheListenStartsEndsIt)
{
    /* Queuing the connect resets the event that a cancel made just before has set. */
    setUpRun();
    std::string strName;
    RTLOCALIPCSERVER hServer = NIL_RTLOCALIPCSERVER;
    RTLOCALIPCSESSION hClient = NIL_RTLOCALIPCSESSION;
    std::atomic<int> rcListen{VERR_INTERNAL_ERROR};
    unsigned const cStuck = cancelRaceRounds(
        [&] {
            strName = uniqueName("cancelrace");
            ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
        },
        [&] {
            RTLOCALIPCSESSION hSession = NIL_RTLOCALIPCSESSION;
            rcListen = RTLocalIpcServerListen(hServer, &hSession);
            if (RT_SUCCESS(rcListen.load()))
                RTLocalIpcSessionClose(hSession);
        },
        [&] { EXPECT_EQ(RTLocalIpcServerCancel(hServer), VINF_SUCCESS); },
        [&] { RTLocalIpcSessionConnect(&hClient, strName.c_str(), 0); },
        [&] {
            EXPECT_EQ(rcListen.load(), VERR_CANCELLED);
            RTLocalIpcSessionClose(hClient);
            hClient = NIL_RTLOCALIPCSESSION;
            RTLocalIpcServerDestroy(hServer);
        });
    EXPECT_EQ(cStuck, 0u) << "a listen went on waiting after the server was cancelled";
}

TEST(LocalIpcSessionCancel, CancelJustAsAReadStartsEndsIt)
{
    /* Queuing the read resets the event that a cancel made just before has set, and the
       cancel found no read to cancel. */
    setUpRun();
    RTLOCALIPCSERVER hServer = NIL_RTLOCALIPCSERVER;
    RTLOCALIPCSESSION hClient = NIL_RTLOCALIPCSESSION, hServerSide = NIL_RTLOCALIPCSESSION;
    std::atomic<int> rcRead{VERR_INTERNAL_ERROR};
    unsigned const cStuck = cancelRaceRounds(
        [&] {
            std::string const strName = uniqueName("readrace");
            ASSERT_EQ(RTLocalIpcServerCreate(&hServer, strName.c_str(), 0), VINF_SUCCESS);
            ASSERT_EQ(RTLocalIpcSessionConnect(&hClient, strName.c_str(), 0), VINF_SUCCESS);
            ASSERT_EQ(RTLocalIpcServerListen(hServer, &hServerSide), VINF_SUCCESS);
        },
        [&] {
            char ch;
            rcRead = RTLocalIpcSessionRead(hServerSide, &ch, 1, nullptr);
        },
        [&] { EXPECT_EQ(RTLocalIpcSessionCancel(hServerSide), VINF_SUCCESS); },
        [&] { RTLocalIpcSessionWrite(hClient, "x", 1); },
        [&] {
            EXPECT_EQ(rcRead.load(), VERR_CANCELLED);
            RTLocalIpcSessionClose(hClient);
            RTLocalIpcSessionClose(hServerSide);
            RTLocalIpcServerDestroy(hServer);
        });
    EXPECT_EQ(cStuck, 0u) << "a read went on waiting after the session was cancelled";
}

} /* anonymous namespace */
