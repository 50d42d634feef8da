/*
 * Tests of the platform layer's local-IPC pipes (CreateNamedPipeW and the
 * client open through CreateFileW) where their overlapped operations are
 * finished by the I/O service thread rather than by a thread waiting on its
 * own event: pending reads on several pipes at once, a read and a write
 * pending on the same end, a pending connect, a read handed back to the
 * service after its waiter timed out, a disconnect while other threads keep
 * reading and writing, and a forked child closing the handles it inherited.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD g_fLpOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD g_fLpMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;

std::u16string lpName(const char *pszTag)
{
    static std::atomic<unsigned> s_iNext{0};
    std::string const strName = std::string("\\\\.\\pipe\\lp-test-") + std::to_string(getpid()) + "-" + pszTag + "-"
                              + std::to_string(s_iNext++);
    return std::u16string(strName.begin(), strName.end());
}

/** A local-IPC server end and the client connected to it, both overlapped. */
struct LpPair
{
    HANDLE hServer = INVALID_HANDLE_VALUE;
    HANDLE hClient = INVALID_HANDLE_VALUE;
    explicit LpPair(const char *pszTag)
    {
        std::u16string const strName = lpName(pszTag);
        hServer = CreateNamedPipeW((LPCWSTR)strName.c_str(), g_fLpOpen, g_fLpMode, PIPE_UNLIMITED_INSTANCES,
                                   65536, 65536, 0, nullptr);
        hClient = CreateFileW((LPCWSTR)strName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        /* The client connected before the server listens: answered at once. */
        if (hServer != INVALID_HANDLE_VALUE && hClient != INVALID_HANDLE_VALUE)
        {
            EXPECT_FALSE(ConnectNamedPipe(hServer, nullptr));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_CONNECTED);
        }
    }
    ~LpPair()
    {
        if (hServer != INVALID_HANDLE_VALUE)
            CloseHandle(hServer);
        if (hClient != INVALID_HANDLE_VALUE)
            CloseHandle(hClient);
    }
    bool ok() const { return hServer != INVALID_HANDLE_VALUE && hClient != INVALID_HANDLE_VALUE; }
};

/** An OVERLAPPED record with its own manual-reset event. */
struct LpOverlapped
{
    OVERLAPPED Ov = {};
    LpOverlapped() { Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~LpOverlapped() { CloseHandle(Ov.hEvent); }
};

/** Whether an overlapped operation has finished, asked without waiting. */
bool lpIsDone(HANDLE hPipe, OVERLAPPED *pOv)
{
    DWORD cbDone = 0;
    return GetOverlappedResult(hPipe, pOv, &cbDone, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE;
}

/** Writes everything, waiting for the write if it pends. */
bool writeAll(HANDLE hPipe, const void *pv, DWORD cb)
{
    LpOverlapped Ov;
    DWORD cbDone = 0;
    if (!WriteFile(hPipe, pv, cb, &cbDone, &Ov.Ov))
    {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        if (!GetOverlappedResult(hPipe, &Ov.Ov, &cbDone, TRUE))
            return false;
    }
    return cbDone == cb;
}

} /* anonymous namespace */


TEST(PlatformLocalPipe, PendingReadsOnSeveralPipesCompleteWithoutTheirCallers)
{
    LpPair Pair1("multi"), Pair2("multi");
    ASSERT_TRUE(Pair1.ok() && Pair2.ok());
    LpOverlapped Ov1, Ov2;
    char ab1[16] = {}, ab2[16] = {};
    EXPECT_FALSE(ReadFile(Pair1.hServer, ab1, sizeof(ab1), nullptr, &Ov1.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_FALSE(ReadFile(Pair2.hServer, ab2, sizeof(ab2), nullptr, &Ov2.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_FALSE(lpIsDone(Pair1.hServer, &Ov1.Ov));

    /* Nobody waits on either event alone: the service thread completes both. */
    EXPECT_TRUE(writeAll(Pair2.hClient, "second", 6));
    EXPECT_TRUE(writeAll(Pair1.hClient, "first", 5));
    for (unsigned i = 0; i < 5000 && !(lpIsDone(Pair1.hServer, &Ov1.Ov) && lpIsDone(Pair2.hServer, &Ov2.Ov)); i++)
        Sleep(1);
    DWORD cbDone = 0;
    EXPECT_TRUE(GetOverlappedResult(Pair1.hServer, &Ov1.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(ab1, cbDone), "first");
    EXPECT_TRUE(GetOverlappedResult(Pair2.hServer, &Ov2.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(ab2, cbDone), "second");
    HANDLE ahEvents[2] = { Ov1.Ov.hEvent, Ov2.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(2, ahEvents, TRUE, 0), WAIT_OBJECT_0);

    /* The sockets are armed again for the next pending read. */
    EXPECT_FALSE(ReadFile(Pair1.hServer, ab1, sizeof(ab1), nullptr, &Ov1.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_TRUE(writeAll(Pair1.hClient, "again", 5));
    EXPECT_EQ(WaitForMultipleObjects(1, ahEvents, FALSE, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(Pair1.hServer, &Ov1.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(ab1, cbDone), "again");
}

TEST(PlatformLocalPipe, ReadAndWritePendingOnOneEnd)
{
    LpPair Pair("duplex");
    ASSERT_TRUE(Pair.ok());
    /* A write far beyond the socket buffers pends, and so does a read on the same end. */
    std::vector<uint8_t> abOut(4 * 1024 * 1024);
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i * 7 + (i >> 12));
    LpOverlapped OvWrite, OvRead;
    EXPECT_FALSE(WriteFile(Pair.hServer, abOut.data(), (DWORD)abOut.size(), nullptr, &OvWrite.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    char abReply[8] = {};
    EXPECT_FALSE(ReadFile(Pair.hServer, abReply, sizeof(abReply), nullptr, &OvRead.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);

    /* The client drains the write, then answers; the service finishes both. */
    std::vector<uint8_t> abIn(abOut.size());
    size_t cbIn = 0;
    while (cbIn < abIn.size())
    {
        LpOverlapped Ov;
        DWORD cbThis = 0;
        if (!ReadFile(Pair.hClient, &abIn[cbIn], (DWORD)(abIn.size() - cbIn), &cbThis, &Ov.Ov))
        {
            ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(Pair.hClient, &Ov.Ov, &cbThis, TRUE));
        }
        ASSERT_GT(cbThis, 0u);
        cbIn += cbThis;
    }
    EXPECT_TRUE(abIn == abOut);
    EXPECT_TRUE(writeAll(Pair.hClient, "reply", 5));

    HANDLE ahEvents[2] = { OvWrite.Ov.hEvent, OvRead.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(2, ahEvents, TRUE, 5000), WAIT_OBJECT_0);
    DWORD cbDone = 0;
    EXPECT_TRUE(GetOverlappedResult(Pair.hServer, &OvWrite.Ov, &cbDone, FALSE));
    EXPECT_EQ(cbDone, (DWORD)abOut.size());
    EXPECT_TRUE(GetOverlappedResult(Pair.hServer, &OvRead.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(abReply, cbDone), "reply");
}

TEST(PlatformLocalPipe, PendingConnectAndReadHandedBackAfterTimeout)
{
    std::u16string const strName = lpName("connect");
    HANDLE hServer = CreateNamedPipeW((LPCWSTR)strName.c_str(), g_fLpOpen, g_fLpMode, PIPE_UNLIMITED_INSTANCES,
                                      65536, 65536, 0, nullptr);
    ASSERT_NE(hServer, INVALID_HANDLE_VALUE);
    LpOverlapped OvConnect;
    EXPECT_FALSE(ConnectNamedPipe(hServer, &OvConnect.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    HANDLE hClient = CreateFileW((LPCWSTR)strName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(hClient, INVALID_HANDLE_VALUE);
    HANDLE ahConnect[1] = { OvConnect.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(1, ahConnect, FALSE, 5000), WAIT_OBJECT_0);
    DWORD cbDone = 1;
    EXPECT_TRUE(GetOverlappedResult(hServer, &OvConnect.Ov, &cbDone, FALSE));

    /* A waiter on its own event times out; the service takes the read back and completes it later. */
    LpOverlapped OvRead;
    char abBuf[16] = {};
    EXPECT_FALSE(ReadFile(hServer, abBuf, sizeof(abBuf), nullptr, &OvRead.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(OvRead.Ov.hEvent, 30), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(writeAll(hClient, "late", 4));
    HANDLE ahRead[1] = { OvRead.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(1, ahRead, FALSE, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(hServer, &OvRead.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(abBuf, cbDone), "late");
    CloseHandle(hClient);
    CloseHandle(hServer);
}

/** Runs overlapped transfers of one kind on hPipe until one fails; returns its error. */
DWORD transferUntilFailure(HANDLE hPipe, bool fWrite)
{
    char ab[256] = {};
    for (;;)
    {
        DWORD cb = 0;
        LpOverlapped Ov;
        BOOL fRc = fWrite ? WriteFile(hPipe, ab, sizeof(ab), &cb, &Ov.Ov) : ReadFile(hPipe, ab, sizeof(ab), &cb, &Ov.Ov);
        if (!fRc && GetLastError() == ERROR_IO_PENDING)
            fRc = GetOverlappedResult(hPipe, &Ov.Ov, &cb, TRUE);
        if (!fRc)
            return GetLastError();
    }
}

TEST(PlatformLocalPipe, DisconnectWhileOtherThreadsTransfer)
{
    LpPair Pair("disconnect");
    ASSERT_TRUE(Pair.ok());
    /* Both ends read and write on their own threads; the server end is disconnected meanwhile. */
    DWORD dwServerRead = 0, dwServerWrite = 0, dwClientRead = 0, dwClientWrite = 0;
    std::thread ServerReader([&]() { dwServerRead = transferUntilFailure(Pair.hServer, false); });
    std::thread ServerWriter([&]() { dwServerWrite = transferUntilFailure(Pair.hServer, true); });
    std::thread ClientReader([&]() { dwClientRead = transferUntilFailure(Pair.hClient, false); });
    std::thread ClientWriter([&]() { dwClientWrite = transferUntilFailure(Pair.hClient, true); });
    Sleep(30);
    EXPECT_TRUE(DisconnectNamedPipe(Pair.hServer));
    ServerReader.join();
    ServerWriter.join();
    ClientReader.join();
    ClientWriter.join();
    /* The server's transfers end cancelled or find the instance listening; the client's find the peer gone. */
    EXPECT_TRUE(dwServerRead == ERROR_OPERATION_ABORTED || dwServerRead == ERROR_PIPE_LISTENING) << dwServerRead;
    EXPECT_TRUE(dwServerWrite == ERROR_OPERATION_ABORTED || dwServerWrite == ERROR_PIPE_LISTENING) << dwServerWrite;
    EXPECT_EQ(dwClientRead, (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_TRUE(dwClientWrite == ERROR_NO_DATA || dwClientWrite == ERROR_BROKEN_PIPE) << dwClientWrite;
}

TEST(PlatformLocalPipe, ForkedChildClosesInheritedHandles)
{
    LpPair Pair("fork");
    ASSERT_TRUE(Pair.ok());
    /* A read pending in the parent: the service thread runs and has the socket armed. */
    LpOverlapped Ov;
    char abBuf[16] = {};
    EXPECT_FALSE(ReadFile(Pair.hServer, abBuf, sizeof(abBuf), nullptr, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);

    pid_t const pid = fork();
    if (pid == 0)
    {
        /* The child has no service thread: closing must not wait for one. */
        bool const fOk = CloseHandle(Pair.hClient) && CloseHandle(Pair.hServer);
        _exit(fOk ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int   iStatus = 0;
    pid_t pidDone = 0;
    for (unsigned i = 0; i < 500 && (pidDone = waitpid(pid, &iStatus, WNOHANG)) == 0; i++)
        Sleep(10);
    if (pidDone == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &iStatus, 0);
    }
    EXPECT_EQ(pidDone, pid) << "the child hung closing its handles";
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);

    /* The child's closing left the parent's registration alone: the read completes through the service. */
    EXPECT_TRUE(writeAll(Pair.hClient, "after", 5));
    HANDLE ahEvents[1] = { Ov.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(1, ahEvents, FALSE, 5000), WAIT_OBJECT_0);
    DWORD cbDone = 0;
    EXPECT_TRUE(GetOverlappedResult(Pair.hServer, &Ov.Ov, &cbDone, FALSE));
    EXPECT_EQ(std::string(abBuf, cbDone), "after");
}
