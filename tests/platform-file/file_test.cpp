/*
 * Tests of the platform layer's files: CreateFileW dispositions and their last
 * errors, share modes, the OVERLAPPED offset forms of ReadFile and WriteFile,
 * the 32-bit file pointer and size rules, LockFileEx and UnlockFile(Ex),
 * GetFileType, the standard handles, handle information, pipes and SIGPIPE.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include "../Platform/posix/file.h"
#include "../Platform/posix/pipe.h"
#include "file/file-testdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Widens byte by byte, which is right only below 0x80; a multi-byte UTF-8 character would turn
// into several wrong units.
std::u16string toUtf16(const std::string &str)
{
    return std::u16string(str.begin(), str.end());  /* the test paths are ASCII */
}

// Each test gets its own fixture object, and with it a directory object and the path of a file "f"
// that the test itself has to create.
class PlatformFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on the
        // directory.
        ASSERT_TRUE(m_Dir.ok());
        m_wstrFile = toUtf16(m_Dir.file("f"));
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so an injected fault cannot reach the
        // next test.
        platFaultReset();
    }
    // Adds nothing after CreateFileW, so the last error is still the call's own when the caller
    // reads it. Failure is INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
    HANDLE open(DWORD fAccess, DWORD fShare, DWORD dwDisposition, DWORD fFlags = FILE_ATTRIBUTE_NORMAL)
    {
        return CreateFileW(m_wstrFile.c_str(), fAccess, fShare, nullptr, dwDisposition, fFlags, nullptr);
    }
    FileTestDir     m_Dir;
    std::u16string  m_wstrFile;
};

} // namespace

TEST_F(PlatformFile, DispositionsAndLastError)
{
    struct Case
    {
        DWORD   dwDisposition;
        bool    fExists;
        // Checked for successful calls too: opening or replacing an existing file succeeds and
        // still reports ERROR_ALREADY_EXISTS.
        DWORD   dwLastError;    /* after the call */
        bool    fOk;
    };
    // Every valid disposition appears with the file absent and present. The values 0 and 6 lie
    // just outside the valid range of 1 to 5.
    static const Case s_aCases[] =
    {
        { CREATE_NEW,           false,  ERROR_SUCCESS,          true },
        { CREATE_NEW,           true,   ERROR_FILE_EXISTS,      false },
        { CREATE_ALWAYS,        false,  ERROR_SUCCESS,          true },
        { CREATE_ALWAYS,        true,   ERROR_ALREADY_EXISTS,   true },
        { OPEN_ALWAYS,          false,  ERROR_SUCCESS,          true },
        { OPEN_ALWAYS,          true,   ERROR_ALREADY_EXISTS,   true },
        { OPEN_EXISTING,        false,  ERROR_FILE_NOT_FOUND,   false },
        { OPEN_EXISTING,        true,   ERROR_SUCCESS,          true },
        { TRUNCATE_EXISTING,    false,  ERROR_FILE_NOT_FOUND,   false },
        { TRUNCATE_EXISTING,    true,   ERROR_SUCCESS,          true },
        { 0,                    true,   ERROR_INVALID_PARAMETER, false },
        { 6,                    true,   ERROR_INVALID_PARAMETER, false },
    };
    for (const Case &Test : s_aCases)
    {
        // The result is ignored because the file may not exist, as before the first row or after a
        // failed open of a missing file.
        unlink(m_Dir.file("f").c_str());
        if (Test.fExists)
        {
            // Opened without sharing, so it must be closed again before the call under test, which
            // would otherwise meet a sharing violation.
            HANDLE h = open(GENERIC_WRITE, 0, CREATE_NEW);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            // Three bytes of content let the size check below tell a kept file from an emptied
            // one.
            ASSERT_TRUE(WriteFile(h, "abc", 3, nullptr, nullptr));
            CloseHandle(h);
        }
        // No row expects this value, so the check proves that the call sets the last error itself,
        // including clearing it on a plain success.
        SetLastError(12345);
        HANDLE h = open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, Test.dwDisposition);
        // Read straight after the open, before another call can change the thread's last error.
        EXPECT_EQ(GetLastError(), Test.dwLastError) << Test.dwDisposition << " " << Test.fExists;
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, Test.fOk) << Test.dwDisposition << " " << Test.fExists;
        if (h == INVALID_HANDLE_VALUE)
            continue;
        // Starts non-zero so that the check for 0 proves the high half was written.
        DWORD cbHigh = 1;
        // An existing file keeps its 3 bytes under OPEN_ALWAYS and OPEN_EXISTING; CREATE_ALWAYS
        // and TRUNCATE_EXISTING empty it, and a new file starts at 0.
        DWORD const cbExpected = Test.fExists && (Test.dwDisposition == OPEN_ALWAYS || Test.dwDisposition == OPEN_EXISTING)
                               ? 3 : 0;
        EXPECT_EQ(GetFileSize(h, &cbHigh), cbExpected) << Test.dwDisposition;
        EXPECT_EQ(cbHigh, 0u);
        EXPECT_TRUE(CloseHandle(h));
    }

    /* Truncating needs write access; a missing directory on the way is a missing path. */
    EXPECT_EQ(open(GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    // The last row left the file in place, so this error comes from the missing write access and
    // not from a missing file.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    std::u16string const wstrDeep = toUtf16(m_Dir.file("no/such"));
    // OPEN_ALWAYS may create the file itself but not the directory "no" above it.
    EXPECT_EQ(CreateFileW(wstrDeep.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    /* Directories need backup semantics. */
    std::u16string const wstrDir = toUtf16(m_Dir.path());
    EXPECT_EQ(CreateFileW(wstrDir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    HANDLE hDir = CreateFileW(wstrDir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(hDir, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(hDir), FILE_TYPE_DISK);
    EXPECT_TRUE(CloseHandle(hDir));
    /* Fault injection reaches CreateFileW. */
    platFaultInject("CreateFileW", ERROR_TOO_MANY_OPEN_FILES, 1);
    // The file exists and no handle to it is open, so without the injected fault this call would
    // succeed.
    EXPECT_EQ(open(GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_OPEN_FILES);
}

// Sharing is checked in both directions: the second open's access must be allowed by the first
// one's share mode, and the first one's access by the second's share mode.
TEST_F(PlatformFile, ShareModes)
{
    struct Case
    {
        DWORD fAccess1, fShare1, fAccess2, fShare2;
        bool  fConflict;
    };
    // In the third row the first handle writes while the second shares reading only, so the second
    // open fails; the fourth adds FILE_SHARE_WRITE to the second and passes. Attribute access
    // conflicts with nothing, even with both share modes 0, and FILE_APPEND_DATA counts as
    // writing.
    static const Case s_aCases[] =
    {
        { GENERIC_READ,  FILE_SHARE_READ,                    GENERIC_READ,  FILE_SHARE_READ,                     false },
        { GENERIC_READ,  FILE_SHARE_READ,                    GENERIC_WRITE, FILE_SHARE_READ,                     true },
        { GENERIC_WRITE, FILE_SHARE_READ,                    GENERIC_READ,  FILE_SHARE_READ,                     true },
        { GENERIC_WRITE, FILE_SHARE_READ,                    GENERIC_READ,  FILE_SHARE_READ | FILE_SHARE_WRITE,  false },
        { GENERIC_READ,  0,                                  FILE_READ_ATTRIBUTES, 0,                            false },
        { GENERIC_READ,  FILE_SHARE_READ,                    DELETE,        FILE_SHARE_READ,                     true },
        { GENERIC_READ,  FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE,       FILE_SHARE_READ,                     false },
        { FILE_APPEND_DATA, FILE_SHARE_READ,                 GENERIC_READ,  FILE_SHARE_READ,                     true },
    };
    // Only creates the file for the OPEN_EXISTING calls below, and is closed at once because it
    // shares nothing.
    HANDLE hCreate = open(GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(hCreate, INVALID_HANDLE_VALUE);
    CloseHandle(hCreate);
    for (const Case &Test : s_aCases)
    {
        HANDLE h1 = open(Test.fAccess1, Test.fShare1, OPEN_EXISTING);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        HANDLE h2 = open(Test.fAccess2, Test.fShare2, OPEN_EXISTING);
        EXPECT_EQ(h2 == INVALID_HANDLE_VALUE, Test.fConflict) << std::hex << Test.fAccess1 << " " << Test.fAccess2;
        if (h2 == INVALID_HANDLE_VALUE)
        {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        }
        else
        {
            CloseHandle(h2);
        }
        /* A duplicate keeps the file object, and its sharing, alive. */
        HANDLE hDup = nullptr;
        // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant: the duplicate gets the
        // rights of h1.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h1, GetCurrentProcess(), &hDup, 0, FALSE, DUPLICATE_SAME_ACCESS));
        EXPECT_TRUE(CloseHandle(h1));
        if (Test.fConflict)
        {
            // h1 is closed by now, so the conflict can come only from the duplicate.
            EXPECT_EQ(open(Test.fAccess2, Test.fShare2, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        }
        // Closing the last handle ends the sharing claim, so the next row starts with no opens
        // left over.
        EXPECT_TRUE(CloseHandle(hDup));
    }
}

TEST_F(PlatformFile, OverlappedOffsetsAndEndOfFile)
{
    HANDLE h = open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Leaves the file pointer at 10, so a read that ignored the offset below would find the end of
    // the file.
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, nullptr, nullptr));

    OVERLAPPED Ov = {};
    Ov.Offset = 4;
    // Manual-reset and initially unsignalled, so the zero-timeout wait further down succeeds only
    // if the read has signalled it.
    Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char ach[8] = "";
    DWORD cbRead = 0;
    ASSERT_TRUE(ReadFile(h, ach, 3, &cbRead, &Ov));
    EXPECT_EQ(cbRead, 3u);
    EXPECT_EQ(Ov.InternalHigh, 3u);
    EXPECT_EQ(std::string(ach, 3), "456");
    EXPECT_EQ(WaitForSingleObject(Ov.hEvent, 0), WAIT_OBJECT_0);
    // Moving by 0 from the current position is how the pointer is read: offset 4 plus 3 bytes
    // gives 7.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u);  /* moved past the transfer */

    // Offset 10 equals the file size. With an OVERLAPPED, a read there fails with ERROR_HANDLE_EOF
    // instead of succeeding with 0 bytes.
    Ov.Offset = 10;
    EXPECT_FALSE(ReadFile(h, ach, 3, &cbRead, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
    EXPECT_EQ(cbRead, 0u);
    /* All ones as the offset appends. */
    Ov.Offset = Ov.OffsetHigh = 0xffffffff;
    ASSERT_TRUE(WriteFile(h, "ab", 2, nullptr, &Ov));
    EXPECT_EQ(GetFileSize(h, nullptr), 12u);
    // Overwrites the byte at 1, making the content "0x23456789ab", and leaves the pointer at 2.
    // The plain read that follows therefore returns "23".
    Ov.Offset = 1;
    Ov.OffsetHigh = 0;
    ASSERT_TRUE(WriteFile(h, "x", 1, nullptr, &Ov));
    ASSERT_TRUE(ReadFile(h, ach, 2, &cbRead, nullptr));
    EXPECT_EQ(std::string(ach, 2), "23");
    CloseHandle(Ov.hEvent);
    EXPECT_TRUE(CloseHandle(h));
    // The handle was closed just above, so the read must be refused before it touches a file.
    EXPECT_FALSE(ReadFile(h, ach, 1, &cbRead, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* A handle opened for overlapped I/O keeps no file pointer: positioned transfers leave it alone. */
    h = open(GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED OvAsync = {};
    OvAsync.Offset = 4;
    // Completes within the call and returns TRUE, so neither an event nor a wait for a pending
    // result is needed.
    ASSERT_TRUE(ReadFile(h, ach, 3, &cbRead, &OvAsync));
    EXPECT_EQ(std::string(ach, 3), "456");
    OvAsync.Offset = 8;
    ASSERT_TRUE(WriteFile(h, "yz", 2, nullptr, &OvAsync));
    // Still 0 after a read at 4 and a write at 8, whereas the synchronous handle above moved with
    // its transfers.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u);
    OvAsync.Offset = 7;
    // The content is now "0x234567yzab", so four bytes from offset 7 span the old text, the two
    // bytes just written and the appended "a".
    ASSERT_TRUE(ReadFile(h, ach, 4, &cbRead, &OvAsync));
    EXPECT_EQ(std::string(ach, cbRead), "7yza");
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PlatformFile, FilePointerRules)
{
    HANDLE h = open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    /* A position of exactly 0xFFFFFFFF is success with the last error cleared. */
    LONG lHigh = 0;
    // A non-zero start value shows that the call clears the last error instead of leaving it
    // alone.
    SetLastError(77);
    // With a high half given, the low half counts as unsigned: this is position 4294967295, not
    // -1. Its low half equals INVALID_SET_FILE_POINTER, so the last error alone tells success from
    // failure.
    EXPECT_EQ(SetFilePointer(h, (LONG)0xffffffff, &lHigh, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    lHigh = 1;
    // The position is 4294967296 + 16; the return value carries the low 16 and lHigh the upper 1.
    EXPECT_EQ(SetFilePointer(h, 16, &lHigh, FILE_BEGIN), 16u);
    EXPECT_EQ(lHigh, 1);
    /* Without a high half, positions beyond 32 bits are refused and the pointer stays. */
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    LARGE_INTEGER liNew, liZero;
    liZero.QuadPart = 0;
    // The 64-bit call can report the position the 32-bit query refused, and shows that the refusal
    // did not move the pointer.
    ASSERT_TRUE(SetFilePointerEx(h, liZero, &liNew, FILE_CURRENT));
    EXPECT_EQ(liNew.QuadPart, (INT64_C(1) << 32) + 16);
    /* Before the start. */
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // The low half has the same bits as in the first case, but with no high half it is taken as a
    // signed -1.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    // Move methods run from 0 (FILE_BEGIN) to 2 (FILE_END).
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    /* Size of exactly 0xFFFFFFFF, and SetEndOfFile at the pointer. */
    lHigh = 0;
    // The return value is not checked, because for this position it looks the same as a failure.
    SetFilePointer(h, (LONG)0xffffffff, &lHigh, FILE_BEGIN);
    // Grows the empty file to 4294967295 bytes, one short of 4 GiB.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD cbHigh = 5;
    SetLastError(77);
    // The low half of this size equals INVALID_FILE_SIZE, so the cleared last error is again what
    // marks success.
    EXPECT_EQ(GetFileSize(h, &cbHigh), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    EXPECT_EQ(cbHigh, 0u);
    LARGE_INTEGER liSize;
    ASSERT_TRUE(GetFileSizeEx(h, &liSize));
    EXPECT_EQ(liSize.QuadPart, INT64_C(0xffffffff));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));

    /* Read-only handles neither truncate nor flush. */
    h = open(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    DWORD cbRet;
    DISK_GEOMETRY Geometry;
    // A regular file has no disk geometry, so the request is refused as an unsupported function.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &Geometry, sizeof(Geometry), &cbRet,
                                 nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PlatformFile, Locks)
{
    // Two separate opens of one file, because lock ownership goes by file object even within a
    // process. Both share reading and writing so that the second open succeeds.
    HANDLE h1 = open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
    HANDLE h2 = open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(h1, INVALID_HANDLE_VALUE);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE);
    OVERLAPPED Ov = {};
    // The flag 0x4 is neither of the two defined ones. The next two calls fail for a null
    // OVERLAPPED, which has to carry the offset, and for a non-zero reserved argument.
    EXPECT_FALSE(LockFileEx(h1, 0x4, 0, 1, 0, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LockFileEx(h1, 0, 0, 1, 0, nullptr));
    EXPECT_FALSE(LockFileEx(h1, 0, 1, 1, 0, &Ov));

    /* Exclusive over [4G, 4G + 16): the offsets and lengths travel in halves. */
    Ov.OffsetHigh = 1;
    // LOCKFILE_FAIL_IMMEDIATELY matters in these calls: a conflicting lock is held by this same
    // thread, so a waiting call would never return.
    ASSERT_TRUE(LockFileEx(h1, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &Ov));
    EXPECT_FALSE(LockFileEx(h2, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    /* The same object may put a shared lock over its own exclusive one, but no second exclusive one. */
    EXPECT_TRUE(LockFileEx(h1, LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &Ov));
    // The first exclusive lock blocks another exclusive one even through the handle that holds it.
    EXPECT_FALSE(LockFileEx(h1, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &Ov));
    // The arguments are offset low and high, then length low and high: 17 bytes at 4G. Unlocking
    // needs the exact range of a lock, and the one held is 16 bytes long.
    EXPECT_FALSE(UnlockFile(h1, 0, 1, 17, 0));                  /* not the locked range */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED);
    EXPECT_FALSE(UnlockFile(h2, 0, 1, 16, 0));                  /* not its lock */
    // The shared 4-byte lock and the exclusive 16-byte lock are separate records, so each is
    // released with its own length.
    EXPECT_TRUE(UnlockFileEx(h1, 0, 4, 0, &Ov));
    EXPECT_TRUE(UnlockFile(h1, 0, 1, 16, 0));
    // The same request by h2 that failed above now succeeds, which shows that both of h1's locks
    // are gone.
    EXPECT_TRUE(LockFileEx(h2, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &Ov));
    EXPECT_TRUE(UnlockFileEx(h2, 0, 1, 0, &Ov));
    /* A range that runs past the 64-bit end is refused. */
    Ov.Offset = Ov.OffsetHigh = 0xffffffff;
    // Starts at the last 64-bit offset, so a length of 2 would run past the end of the range.
    EXPECT_FALSE(LockFileEx(h1, LOCKFILE_FAIL_IMMEDIATELY, 0, 2, 0, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    /* Locks of devices are not supported; attribute-only handles may not lock. */
    std::u16string const wstrNul = u"NUL";
    HANDLE hNul = CreateFileW(wstrNul.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hNul, INVALID_HANDLE_VALUE);
    // Back to offset 0, so that the all-ones offset left from above plays no part in the next two
    // refusals.
    Ov = {};
    EXPECT_FALSE(LockFileEx(hNul, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    CloseHandle(hNul);
    HANDLE hAttr = open(FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(hAttr, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(LockFileEx(hAttr, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &Ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(hAttr);
    CloseHandle(h1);
    CloseHandle(h2);
}

TEST_F(PlatformFile, TypesStandardHandlesAndInheritance)
{
    std::u16string const wstrNul = u"\\\\.\\NUL";
    HANDLE hNul = CreateFileW(wstrNul.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hNul, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(hNul), FILE_TYPE_CHAR);
    // A made-up value that names no open handle. FILE_TYPE_UNKNOWN alone does not say why, so the
    // last error is checked as well.
    EXPECT_EQ(GetFileType((HANDLE)(uintptr_t)0x123450), FILE_TYPE_UNKNOWN);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* Inheritance follows the descriptor's close-on-exec flag. */
    DWORD fFlags = 99;
    ASSERT_TRUE(GetHandleInformation(hNul, &fFlags));
    // The 99 has to be overwritten, and a handle opened without security attributes is not
    // inheritable.
    EXPECT_EQ(fFlags, 0u);
    ASSERT_TRUE(SetHandleInformation(hNul, HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                     HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE));
    ASSERT_TRUE(GetHandleInformation(hNul, &fFlags));
    EXPECT_EQ(fFlags, (DWORD)(HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE));
    // Inheritable means the descriptor survives exec, so FD_CLOEXEC must be clear here and set
    // again once the flag is removed below.
    EXPECT_FALSE(fcntl(platFileFdOfHandle(hNul), F_GETFD) & FD_CLOEXEC);
    // The second argument selects which flags change and the third gives their new values, so this
    // clears inheritance.
    ASSERT_TRUE(SetHandleInformation(hNul, HANDLE_FLAG_INHERIT, 0));
    EXPECT_TRUE(fcntl(platFileFdOfHandle(hNul), F_GETFD) & FD_CLOEXEC);
    // 0x4 is outside the two defined handle flags.
    EXPECT_FALSE(SetHandleInformation(hNul, 0x4, 0));
    EXPECT_FALSE(GetHandleInformation((HANDLE)(uintptr_t)0x123450, &fFlags));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // The TRUE is bInheritHandle, which makes the new handle inheritable from the moment it is
    // opened.
    SECURITY_ATTRIBUTES SecAttr = { sizeof(SecAttr), nullptr, TRUE };
    HANDLE hInherit = CreateFileW(wstrNul.c_str(), GENERIC_READ, FILE_SHARE_READ, &SecAttr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(GetHandleInformation(hInherit, &fFlags));
    EXPECT_EQ(fFlags, (DWORD)HANDLE_FLAG_INHERIT);
    CloseHandle(hInherit);

    /* The standard handles are handles over descriptors 0 to 2, made once (pipe ends when they are FIFOs). */
    HANDLE const hStdErr = GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle fails with INVALID_HANDLE_VALUE and may return null when there is no standard
    // handle, so both are ruled out.
    ASSERT_NE(hStdErr, INVALID_HANDLE_VALUE);
    ASSERT_NE(hStdErr, nullptr);
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), hStdErr);
    struct stat StErr;
    // What stderr is depends on how the tests are started. When it is a FIFO the handle is a pipe
    // object, and the descriptor has to be asked for through the pipe function.
    ASSERT_EQ(fstat(STDERR_FILENO, &StErr), 0);
    if (S_ISFIFO(StErr.st_mode))
        EXPECT_EQ(platPipeFdOfHandle(hStdErr), 2);
    else
        EXPECT_EQ(platFileFdOfHandle(hStdErr), 2);
    EXPECT_EQ(GetStdHandle(5), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, hNul));
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), hNul);
    // The real handle goes back before hNul is closed below; otherwise the process-wide standard
    // error would refer to a closed handle.
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, hStdErr));
    EXPECT_FALSE(SetStdHandle(7, hNul));
    CloseHandle(hNul);
}

TEST_F(PlatformFile, PipesAndSigPipe)
{
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    // The handle takes over the descriptor: closing hRead further down is what leaves the pipe
    // without a reader.
    HANDLE hRead = platFileHandleFromFd(afd[0], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    HANDLE hWrite = platFileHandleFromFd(afd[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    ASSERT_NE(hRead, nullptr);
    ASSERT_NE(hWrite, nullptr);
    EXPECT_EQ(GetFileType(hRead), FILE_TYPE_PIPE);

    DWORD cb = 0;
    ASSERT_TRUE(WriteFile(hWrite, "ping", 4, &cb, nullptr));
    char ach[16];
    // Asks for 16 bytes while the pipe holds 4, and returns with those instead of waiting for
    // more.
    ASSERT_TRUE(ReadFile(hRead, ach, sizeof(ach), &cb, nullptr));
    EXPECT_EQ(cb, 4u);                                          /* what is there, not the whole count */

    /* No reader: the write fails instead of killing the process. */
    EXPECT_TRUE(CloseHandle(hRead));
    // Writing to a pipe without a reader raises SIGPIPE on POSIX, whose default action ends the
    // process. With the signal ignored, the write fails with an error that can be reported.
    EXPECT_FALSE(WriteFile(hWrite, "ping", 4, &cb, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
    struct sigaction Current;
    // A null new action makes this a pure query of the current setting.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &Current), 0);
    EXPECT_EQ(Current.sa_handler, SIG_IGN);

    /* No writer: the read reports the broken pipe. */
    ASSERT_EQ(pipe(afd), 0);
    // afd now holds a second pipe, while hWrite still belongs to the first one.
    hRead = platFileHandleFromFd(afd[0], GENERIC_READ, FILE_SHARE_READ, 0);
    // No handle wraps this end, so it is closed directly. The read then meets an empty pipe
    // without a writer, where POSIX reports end of file, and the layer turns that into
    // ERROR_BROKEN_PIPE.
    close(afd[1]);
    EXPECT_FALSE(ReadFile(hRead, ach, sizeof(ach), &cb, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_TRUE(CloseHandle(hRead));
    EXPECT_TRUE(CloseHandle(hWrite));
    // A closed handle has no descriptor to give, and the lookup says so with -1.
    EXPECT_EQ(platFileFdOfHandle(hWrite), -1);
}
