/*
 * Tests of the platform layer's named pipes: creating and opening ends with
 * their name rules and refused modes, synchronous and overlapped transfers
 * (pending reads completed by a writer, pending writes that go on without
 * their caller, cancelling), the broken-pipe errors in both directions, the
 * queries (peek, pipe information, handle state, local information), flushing,
 * the file calls on pipe ends, standard handles over FIFOs and sockets, and
 * handles used by a forked child.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <nelk/nt/ntioapi.h>
#include <ntstatus.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Inbound gives the server the reading end and the client the writing end. The first-instance flag
// makes creating a name that is already in use fail with ERROR_ACCESS_DENIED, which
// CreateOpenAndNameRules checks.
constexpr DWORD g_fServerOpen = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD g_fServerMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

// Builds a name that no other call repeats: the process id separates test runs going on side by
// side, and the counter separates calls within one process. In process 1234 a first call with the
// tag "names" gives \\.\pipe\platform-test-1234-names-0.
std::string pipeName(const char *pszTag)
{
    static std::atomic<unsigned> s_iNext{0};
    return std::string("\\\\.\\pipe\\platform-test-") + std::to_string(getpid()) + "-" + pszTag + "-"
         + std::to_string(s_iNext++);
}

/** A connected pair: server (read) end and client (write) end, both overlapped. */
struct PipePair
{
    // INVALID_HANDLE_VALUE marks an end that failed to open or is already closed; both close
    // methods rely on it.
    HANDLE hRead  = INVALID_HANDLE_VALUE;
    HANDLE hWrite = INVALID_HANDLE_VALUE;
    explicit PipePair(const char *pszTag = "pair")
    {
        std::string const strName = pipeName(pszTag);
        // The server end has to come first, because the client opens with OPEN_EXISTING and needs
        // the name to be there. No ConnectNamedPipe call follows: the client's open alone connects
        // the pair.
        hRead = CreateNamedPipeA(strName.c_str(), g_fServerOpen, g_fServerMode, 1, 65536, 65536, 0, nullptr);
        hWrite = CreateFileA(strName.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    }
    ~PipePair()
    {
        closeRead();
        closeWrite();
    }
    // Resetting the handle makes a second call do nothing, so a test can close this end early to
    // break the pipe and the destructor still runs without closing the handle twice.
    void closeRead()
    {
        if (hRead != INVALID_HANDLE_VALUE)
            CloseHandle(hRead);
        hRead = INVALID_HANDLE_VALUE;
    }
    void closeWrite()
    {
        if (hWrite != INVALID_HANDLE_VALUE)
            CloseHandle(hWrite);
        hWrite = INVALID_HANDLE_VALUE;
    }
};

/** An OVERLAPPED record with its own manual-reset event. */
struct Overlapped
{
    OVERLAPPED Ov = {};
    // The event starts signalled, so a test that waits on it calls ResetEvent before starting the
    // operation. Without that a wait could return at once while the transfer is still pending.
    Overlapped() { Ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
    ~Overlapped() { CloseHandle(Ov.hEvent); }
};

// A failed query is recorded with EXPECT rather than ASSERT, so the caller goes on with whatever
// the zeroed record holds.
FILE_PIPE_LOCAL_INFORMATION localInfo(HANDLE hPipe)
{
    FILE_PIPE_LOCAL_INFORMATION Info = {};
    IO_STATUS_BLOCK Ios = {};
    EXPECT_EQ(NtQueryInformationFile(hPipe, &Ios, &Info, sizeof(Info), FilePipeLocalInformation), STATUS_SUCCESS);
    return Info;
}

TEST(PlatformPipe, CreateOpenAndNameRules)
{
    std::string const strName = pipeName("names");
    HANDLE hServer = CreateNamedPipeA(strName.c_str(), g_fServerOpen, g_fServerMode, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(hServer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(hServer), FILE_TYPE_PIPE);

    /* The name is taken: first-instance asks are denied, others find the one instance busy. */
    EXPECT_EQ(CreateNamedPipeA(strName.c_str(), g_fServerOpen, g_fServerMode, 1, 65536, 65536, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // This request leaves out the first-instance flag, so it gets as far as the instance limit of
    // 1 and reports busy instead of denied.
    EXPECT_EQ(CreateNamedPipeA(strName.c_str(), PIPE_ACCESS_INBOUND, 0, 1, 65536, 65536, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);

    /* The client may not read an inbound pipe; one client only. */
    EXPECT_EQ(CreateFileA(strName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    HANDLE hClient = CreateFileA(strName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hClient, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(strName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);

    /* Closing the server end frees the name. */
    EXPECT_TRUE(CloseHandle(hServer));
    EXPECT_TRUE(CloseHandle(hClient));
    // With the server gone the client's error changes from busy to not found, which tells a freed
    // name from an occupied one.
    EXPECT_EQ(CreateFileA(strName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // The first-instance flag is set here too, so success shows that nothing of the earlier
    // instance still holds the name.
    hServer = CreateNamedPipeA(strName.c_str(), g_fServerOpen, g_fServerMode, 1, 65536, 65536, 0, nullptr);
    EXPECT_NE(hServer, INVALID_HANDLE_VALUE);
    CloseHandle(hServer);
}

TEST(PlatformPipe, RefusedModes)
{
    // Each row departs from an inbound pipe with mode 0 and one instance in a single value, so a
    // failing row points at the argument that was not refused. A null name stands for a generated
    // one.
    struct { DWORD fOpen; DWORD fMode; DWORD cInstances; const char *pszName; DWORD dwErr; } const aCases[] =
    {
        { PIPE_ACCESS_DUPLEX,   0,                      1,   nullptr,            ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_OUTBOUND, 0,                      1,   nullptr,            ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_INBOUND,  PIPE_TYPE_MESSAGE,      1,   nullptr,            ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_INBOUND,  PIPE_NOWAIT,            1,   nullptr,            ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_INBOUND,  0,                      2,   nullptr,            ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_INBOUND,  0,                      PIPE_UNLIMITED_INSTANCES, nullptr, ERROR_INVALID_PARAMETER },
        { PIPE_ACCESS_INBOUND,  0,                      1,   "C:\\tmp\\notapipe", ERROR_INVALID_NAME },
    };
    for (auto const &Case : aCases)
    {
        // A fresh name for each row keeps a name already in use from being the cause of the
        // failure.
        std::string const strName = Case.pszName ? std::string(Case.pszName) : pipeName("modes");
        EXPECT_EQ(CreateNamedPipeA(strName.c_str(), Case.fOpen, Case.fMode, Case.cInstances, 4096, 4096, 0, nullptr),
                  INVALID_HANDLE_VALUE) << strName;
        EXPECT_EQ(GetLastError(), Case.dwErr) << strName;
    }
}

TEST(PlatformPipe, OverlappedReadPendsUntilWritten)
{
    PipePair Pair;
    ASSERT_NE(Pair.hWrite, INVALID_HANDLE_VALUE);
    Overlapped Ov;
    char abBuf[16] = {};
    DWORD cbRead = 1;
    ResetEvent(Ov.Ov.hEvent);
    EXPECT_FALSE(ReadFile(Pair.hRead, abBuf, sizeof(abBuf), &cbRead, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    DWORD cbDone = 0;
    // Passing FALSE asks without waiting; ERROR_IO_INCOMPLETE says that the read is still pending.
    EXPECT_FALSE(GetOverlappedResult(Pair.hRead, &Ov.Ov, &cbDone, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

    /* Another thread writes; the I/O thread completes the read and sets the event. */
    std::thread Writer([&]() {
        // The delay gives the main thread time to enter its wait, so that the data normally
        // arrives while somebody is waiting.
        Sleep(20);
        DWORD cbWritten = 0;
        EXPECT_TRUE(WriteFile(Pair.hWrite, "hello", 5, &cbWritten, nullptr));
    });
    HANDLE ahEvents[1] = { Ov.Ov.hEvent };
    // Waiting through WaitForMultipleObjects leaves the read to the I/O thread. The second half of
    // the test uses WaitForSingleObject to take the other path, where the waiter finishes the
    // read.
    EXPECT_EQ(WaitForMultipleObjects(1, ahEvents, FALSE, 5000), WAIT_OBJECT_0);
    Writer.join();
    EXPECT_TRUE(GetOverlappedResult(Pair.hRead, &Ov.Ov, &cbDone, TRUE));
    EXPECT_EQ(cbDone, 5u);
    EXPECT_EQ(std::string(abBuf, 5), "hello");

    /* The same with the reader waiting on its own event: it finishes the read itself. */
    ResetEvent(Ov.Ov.hEvent);
    // The byte count pointer may be null because an OVERLAPPED is given; the count is fetched
    // later through GetOverlappedResult.
    EXPECT_FALSE(ReadFile(Pair.hRead, abBuf, sizeof(abBuf), nullptr, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    std::thread Writer2([&]() { Sleep(20); WriteFile(Pair.hWrite, "again", 5, nullptr, nullptr); });
    EXPECT_EQ(WaitForSingleObject(Ov.Ov.hEvent, 5000), WAIT_OBJECT_0);
    Writer2.join();
    // No waiting is needed here, since the signalled event already means that the read is
    // finished.
    EXPECT_TRUE(GetOverlappedResult(Pair.hRead, &Ov.Ov, &cbDone, FALSE));
    EXPECT_EQ(cbDone, 5u);
    EXPECT_EQ(std::string(abBuf, 5), "again");
}

TEST(PlatformPipe, CancelAndTimeout)
{
    PipePair Pair;
    Overlapped Ov;
    char ab[4];
    ResetEvent(Ov.Ov.hEvent);
    EXPECT_FALSE(ReadFile(Pair.hRead, ab, sizeof(ab), nullptr, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    /* A timed wait of the starter gives up and hands the read to the I/O thread, which completes it later. */
    EXPECT_EQ(WaitForSingleObject(Ov.Ov.hEvent, 30), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(WriteFile(Pair.hWrite, "ab", 2, nullptr, nullptr));
    HANDLE ahEvents[1] = { Ov.Ov.hEvent };
    EXPECT_EQ(WaitForMultipleObjects(1, ahEvents, FALSE, 5000), WAIT_OBJECT_0);
    DWORD cbRead = 0;
    EXPECT_TRUE(GetOverlappedResult(Pair.hRead, &Ov.Ov, &cbRead, FALSE));
    // The read asked for 4 bytes and completes with 2: on a byte pipe it ends with what is there
    // and does not wait for a full buffer.
    EXPECT_EQ(cbRead, 2u);

    /* Cancelled: aborted with nothing read. */
    ResetEvent(Ov.Ov.hEvent);
    EXPECT_FALSE(ReadFile(Pair.hRead, ab, sizeof(ab), nullptr, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    // Letting a short wait time out first means that the cancel meets a read already handed to the
    // I/O thread, not one its starter still holds.
    EXPECT_EQ(WaitForSingleObject(Ov.Ov.hEvent, 10), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(CancelIo(Pair.hRead));
    // The count starts at 7 so that the 0 checked below proves that the call stored it.
    DWORD cbDone = 7;
    EXPECT_FALSE(GetOverlappedResult(Pair.hRead, &Ov.Ov, &cbDone, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
    EXPECT_EQ(cbDone, 0u);
    /* CancelIo on a file handle has nothing to do; on garbage it fails. */
    EXPECT_FALSE(CancelIo((HANDLE)(uintptr_t)0x7ffffff0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(PlatformPipe, PendingWriteGoesOnWithoutCaller)
{
    PipePair Pair;
    // 200000 bytes are well over the 65536-byte pipe buffer, so the write has to pend. The vector
    // must stay alive and unchanged until the write is finished, because the rest is sent from it
    // later.
    std::vector<uint8_t> abOut(200000);
    // The i / 256 term shifts the pattern from one 256-byte block to the next, as i * 7 alone
    // would repeat in each block. Bytes 0 and 256 are 0 and 1, so blocks that are swapped or sent
    // twice in a row show up in the comparison.
    for (size_t i = 0; i < abOut.size(); i++)
        abOut[i] = (uint8_t)(i * 7 + i / 256);
    Overlapped Ov;
    ResetEvent(Ov.Ov.hEvent);
    DWORD cbWritten = 0;
    EXPECT_FALSE(WriteFile(Pair.hWrite, abOut.data(), (DWORD)abOut.size(), &cbWritten, &Ov.Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);

    FILE_PIPE_LOCAL_INFORMATION Info = localInfo(Pair.hWrite);
    // The first part of the write has filled the buffer, so no quota is left on the writing side.
    EXPECT_EQ(Info.WriteQuotaAvailable, 0u);
    EXPECT_EQ(Info.OutboundQuota, 65536u);
    EXPECT_EQ(Info.NamedPipeState, FILE_PIPE_CONNECTED_STATE);
    EXPECT_EQ(Info.NamedPipeEnd, FILE_PIPE_CLIENT_END);
    Info = localInfo(Pair.hRead);
    // 65536 of the 200000 bytes are queued; the other 134464 wait in the caller's vector.
    EXPECT_EQ(Info.ReadDataAvailable, 65536u);
    EXPECT_EQ(Info.InboundQuota, 65536u);
    EXPECT_EQ(Info.NamedPipeEnd, FILE_PIPE_SERVER_END);

    /* Synchronous reads on the other side drain it; the I/O thread pushes the rest. */
    std::vector<uint8_t> abIn;
    Overlapped OvRead;
    while (abIn.size() < abOut.size())
    {
        uint8_t ab[10000];
        DWORD cbRead = 0;
        // The event may still be signalled from the previous round, and the wait below must see
        // this round's completion.
        ResetEvent(OvRead.Ov.hEvent);
        if (!ReadFile(Pair.hRead, ab, sizeof(ab), &cbRead, &OvRead.Ov))
        {
            ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(Pair.hRead, &OvRead.Ov, &cbRead, TRUE));
        }
        // A read may return less than 10000 bytes, so only the cbRead bytes that arrived are
        // appended and the loop counts by the collected size.
        abIn.insert(abIn.end(), ab, ab + cbRead);
    }
    EXPECT_TRUE(abIn == abOut);
    DWORD cbDone = 0;
    // The reader can have the last byte before the write is marked as finished, so this call
    // waits.
    EXPECT_TRUE(GetOverlappedResult(Pair.hWrite, &Ov.Ov, &cbDone, TRUE));
    EXPECT_EQ(cbDone, (DWORD)abOut.size());
    EXPECT_TRUE(FlushFileBuffers(Pair.hWrite));
    // Flushing needs write access, which the inbound server end lacks.
    EXPECT_FALSE(FlushFileBuffers(Pair.hRead));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(PlatformPipe, BrokenBothWays)
{
    {
        PipePair Pair;
        EXPECT_TRUE(WriteFile(Pair.hWrite, "x", 1, nullptr, nullptr));
        Pair.closeWrite();
        /* Data still queued reads first; then the pipe is broken. */
        DWORD cbAvail = 0;
        // Without a buffer the peek just reports how many bytes are available and takes nothing
        // out.
        EXPECT_TRUE(PeekNamedPipe(Pair.hRead, nullptr, 0, nullptr, &cbAvail, nullptr));
        EXPECT_EQ(cbAvail, 1u);
        // The state turns to closing as soon as the writer is gone, even though one byte can still
        // be read.
        EXPECT_EQ(localInfo(Pair.hRead).NamedPipeState, FILE_PIPE_CLOSING_STATE);
        char ch = 0;
        DWORD cbRead = 0;
        EXPECT_TRUE(ReadFile(Pair.hRead, &ch, 1, &cbRead, nullptr));
        EXPECT_EQ(ch, 'x');
        EXPECT_FALSE(ReadFile(Pair.hRead, &ch, 1, &cbRead, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
        // The same peek succeeded while the byte was queued; it fails now because the pipe is both
        // empty and without a writer.
        EXPECT_FALSE(PeekNamedPipe(Pair.hRead, nullptr, 0, nullptr, &cbAvail, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    }
    {
        PipePair Pair;
        Pair.closeRead();
        EXPECT_EQ(localInfo(Pair.hWrite).NamedPipeState, FILE_PIPE_CLOSING_STATE);
        Overlapped Ov;
        // A writer without a reader gets ERROR_NO_DATA, where a reader without a writer gets
        // ERROR_BROKEN_PIPE. The event needs no reset, as the write fails at once and nobody waits
        // on it.
        EXPECT_FALSE(WriteFile(Pair.hWrite, "x", 1, nullptr, &Ov.Ov));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
    }
    {
        /* A pending write fails once the reader goes. */
        PipePair Pair;
        // 100000 bytes overfill the 65536-byte buffer, so 34464 are still unsent when the reader
        // closes.
        std::vector<uint8_t> ab(100000, 0x5a);
        Overlapped Ov;
        ResetEvent(Ov.Ov.hEvent);
        EXPECT_FALSE(WriteFile(Pair.hWrite, ab.data(), (DWORD)ab.size(), nullptr, &Ov.Ov));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
        Pair.closeRead();
        DWORD cbDone = 0;
        EXPECT_FALSE(GetOverlappedResult(Pair.hWrite, &Ov.Ov, &cbDone, TRUE));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
    }
}

TEST(PlatformPipe, QueriesAndPeek)
{
    PipePair Pair;
    // The flags start at 9 so that a call which succeeds without storing anything is noticed.
    // fState and cbLeft below start at 9 for the same reason, since both are expected to become 0.
    DWORD fFlags = 9, cbOut = 0, cbIn = 0, cMax = 0;
    EXPECT_TRUE(GetNamedPipeInfo(Pair.hRead, &fFlags, &cbOut, &cbIn, &cMax));
    EXPECT_EQ(fFlags, PIPE_SERVER_END);
    EXPECT_EQ(cbOut, 65536u);
    EXPECT_EQ(cbIn, 65536u);
    EXPECT_EQ(cMax, 1u);
    EXPECT_TRUE(GetNamedPipeInfo(Pair.hWrite, &fFlags, nullptr, nullptr, nullptr));
    EXPECT_EQ(fFlags, PIPE_CLIENT_END);
    DWORD fState = 9, cCur = 0;
    EXPECT_TRUE(GetNamedPipeHandleStateA(Pair.hWrite, &fState, &cCur, nullptr, nullptr, nullptr, 0));
    // PIPE_WAIT and PIPE_READMODE_BYTE are both 0, so a blocking byte-mode end reports 0.
    EXPECT_EQ(fState, 0u);
    EXPECT_EQ(cCur, 1u);

    EXPECT_TRUE(WriteFile(Pair.hWrite, "peekaboo", 8, nullptr, nullptr));
    char ab[4] = {};
    DWORD cbRead = 0, cbAvail = 0, cbLeft = 9;
    EXPECT_TRUE(PeekNamedPipe(Pair.hRead, ab, sizeof(ab), &cbRead, &cbAvail, &cbLeft));
    EXPECT_EQ(cbRead, 4u);
    EXPECT_EQ(cbAvail, 8u);
    // This value counts what is left of the current message. A byte pipe has no messages, so it is
    // 0 although 4 of the 8 bytes were not copied.
    EXPECT_EQ(cbLeft, 0u);
    EXPECT_EQ(std::string(ab, 4), "peek");
    FILE_PIPE_LOCAL_INFORMATION Info = localInfo(Pair.hWrite);
    // The peek consumed nothing: all 8 bytes still count against the quota, which leaves 65528.
    EXPECT_EQ(Info.WriteQuotaAvailable, 65536u - 8u);
    EXPECT_EQ(Info.MaximumInstances, 1u);
    // The configuration describes the pipe as the server created it, so the client's writing end
    // reports inbound as well.
    EXPECT_EQ(Info.NamedPipeConfiguration, FILE_PIPE_INBOUND);
    char abAll[8];
    EXPECT_TRUE(ReadFile(Pair.hRead, abAll, sizeof(abAll), &cbRead, nullptr));
    EXPECT_EQ(std::string(abAll, cbRead), "peekaboo");

    /* Wrong ends, other kinds and bad handles. */
    EXPECT_FALSE(PeekNamedPipe(Pair.hWrite, nullptr, 0, nullptr, &cbAvail, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(Pair.hRead, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IO_STATUS_BLOCK Ios;
    EXPECT_EQ(NtQueryInformationFile(hEvent, &Ios, &Info, sizeof(Info), FilePipeLocalInformation), STATUS_INVALID_PARAMETER);
    // The record holds ten 32-bit fields, 40 bytes in all, so 39 is the largest length that is too
    // short.
    EXPECT_EQ(NtQueryInformationFile(Pair.hRead, &Ios, &Info, 39, FilePipeLocalInformation), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_FALSE(GetNamedPipeInfo(hEvent, &fFlags, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(hEvent);
}

TEST(PlatformPipe, ListeningStateAndInheritance)
{
    std::string const strName = pipeName("listen");
    // The last field asks for an inheritable handle; GetHandleInformation must report it back
    // below.
    SECURITY_ATTRIBUTES Sa = { sizeof(Sa), nullptr, TRUE };
    HANDLE hServer = CreateNamedPipeA(strName.c_str(), g_fServerOpen, g_fServerMode, 1, 65536, 65536, 0, &Sa);
    ASSERT_NE(hServer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(localInfo(hServer).NamedPipeState, FILE_PIPE_LISTENING_STATE);
    DWORD fFlags = 0;
    EXPECT_TRUE(GetHandleInformation(hServer, &fFlags));
    EXPECT_EQ(fFlags & HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The second argument selects the flag to change and the third gives its new value, so this
    // clears inheritance.
    EXPECT_TRUE(SetHandleInformation(hServer, HANDLE_FLAG_INHERIT, 0));
    EXPECT_TRUE(GetHandleInformation(hServer, &fFlags));
    EXPECT_EQ(fFlags & HANDLE_FLAG_INHERIT, 0u);

    HANDLE hClient = CreateFileA(strName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hClient, INVALID_HANDLE_VALUE);
    EXPECT_EQ(localInfo(hServer).NamedPipeState, FILE_PIPE_CONNECTED_STATE);

    /* A duplicate names the same end. */
    HANDLE hDup = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), hClient, GetCurrentProcess(), &hDup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // Closing the original before writing through the duplicate shows that the client end stays
    // open until its last handle is closed.
    EXPECT_TRUE(CloseHandle(hClient));
    EXPECT_TRUE(WriteFile(hDup, "d", 1, nullptr, nullptr));
    char ch = 0;
    EXPECT_TRUE(ReadFile(hServer, &ch, 1, nullptr, nullptr));
    EXPECT_EQ(ch, 'd');
    EXPECT_TRUE(CloseHandle(hDup));
    EXPECT_TRUE(CloseHandle(hServer));
}

/* Run in a child started by the next test (with a FIFO as standard input and a socket as output). */
TEST(PlatformPipe, StandardHandleProbe)
{
    // In an ordinary run the variable is not set and the test skips itself, because its checks fit
    // only the standard handles that the parent test prepares.
    if (!getenv("PLATFORM_PIPE_STD_PROBE"))
        GTEST_SKIP() << "runs as a child of StandardHandlesOverFifoAndSocket";
    HANDLE hStdIn  = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE hStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(hStdIn, nullptr);
    EXPECT_EQ(GetFileType(hStdIn), FILE_TYPE_PIPE);
    DWORD fFlags = 0, cMax = 0;
    EXPECT_TRUE(GetNamedPipeInfo(hStdIn, &fFlags, nullptr, nullptr, &cMax));
    EXPECT_EQ(cMax, 1u);
    EXPECT_EQ(fFlags & PIPE_TYPE_MESSAGE, 0u);
    FILE_PIPE_LOCAL_INFORMATION Info = localInfo(hStdIn);
    // These are the 3 bytes that the parent wrote into the pipe before it forked.
    EXPECT_EQ(Info.ReadDataAvailable, 3u);
    char ab[3];
    DWORD cbRead = 0;
    EXPECT_TRUE(ReadFile(hStdIn, ab, sizeof(ab), &cbRead, nullptr));
    EXPECT_EQ(std::string(ab, cbRead), "abc");
    EXPECT_EQ(GetFileType(hStdOut), FILE_TYPE_PIPE);
    // A socket shares the pipe file type but has no named-pipe information, so the file type alone
    // does not tell whether this query works.
    EXPECT_FALSE(GetNamedPipeInfo(hStdOut, &fFlags, nullptr, nullptr, nullptr));
}

TEST(PlatformPipe, StandardHandlesOverFifoAndSocket)
{
    int aiFds[2];
    ASSERT_EQ(pipe(aiFds), 0);
    // Writing before the fork guarantees that the data is queued when the probe looks, with no
    // need to synchronise the two processes.
    ASSERT_EQ(write(aiFds[1], "abc", 3), 3);
    int aiSock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiSock), 0);
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The descriptors are put in place before the exec, so the new process image starts with
        // them as its standard input and output.
        dup2(aiFds[0], STDIN_FILENO);
        dup2(aiSock[1], STDOUT_FILENO);
        setenv("PLATFORM_PIPE_STD_PROBE", "1", 1);
        // Running the test's own executable again gives the platform layer a fresh start over
        // these descriptors, and the filter limits the child to the probe.
        execl("/proc/self/exe", "probe", "--gtest_filter=PlatformPipe.StandardHandleProbe", (char *)nullptr);
        // Reached only when execl fails. Status 127 then fails the parent's check, and the child
        // does not go on running the parent's tests.
        _exit(127);
    }
    close(aiFds[0]);
    close(aiSock[1]);
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    close(aiFds[1]);
    // The parent's socket end stays open until the child has exited, since the child's test output
    // goes into this socket and writing without a peer would raise SIGPIPE.
    close(aiSock[0]);
}

TEST(PlatformPipe, ForkedChildUsesInheritedHandles)
{
    PipePair Pair("fork");
    ASSERT_NE(Pair.hWrite, INVALID_HANDLE_VALUE);
    HANDLE const hWrite = Pair.hWrite;
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        /* The child's write end is the same handle value; an overlapped write completes in the child. */
        Overlapped Ov;
        ResetEvent(Ov.Ov.hEvent);
        // 100000 bytes do not fit into the 65536-byte buffer, so the write cannot finish before
        // the parent starts reading.
        std::vector<uint8_t> ab(100000, 0x42);
        DWORD cbDone = 0;
        BOOL fOk = WriteFile(hWrite, ab.data(), (DWORD)ab.size(), &cbDone, &Ov.Ov);
        if (!fOk && GetLastError() == ERROR_IO_PENDING)
            fOk = GetOverlappedResult(hWrite, &Ov.Ov, &cbDone, TRUE);
        // Using _exit ends the child here, without running the destructors or the rest of the test
        // program. The status carries the result, as EXPECT failures in the child would not reach
        // the parent.
        _exit(fOk && cbDone == ab.size() ? 0 : 1);
    }
    // The parent has to give up its own write end. While it stayed open the pipe would still have
    // a writer, and the loop below would block after the child's last byte instead of seeing
    // ERROR_BROKEN_PIPE.
    Pair.closeWrite();
    size_t cbTotal = 0;
    for (;;)
    {
        uint8_t ab[8192];
        DWORD cbRead = 0;
        if (!ReadFile(Pair.hRead, ab, sizeof(ab), &cbRead, nullptr))
        {
            // The broken pipe is the normal end of the loop: the child has exited and everything
            // it wrote has been read.
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
            break;
        }
        for (DWORD i = 0; i < cbRead; i++)
            ASSERT_EQ(ab[i], 0x42);
        cbTotal += cbRead;
    }
    EXPECT_EQ(cbTotal, 100000u);
    int iStatus = 0;
    // The child is collected after the pipe is drained. Waiting for it first would hang both
    // sides, as it cannot exit until its write has room to finish.
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
}

} /* anonymous namespace */
