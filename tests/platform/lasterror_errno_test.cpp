/*
 * Tests of the platform layer's per-thread last-error values and of its one
 * errno -> Win32 error table.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include "../../Platform/posix/platform-internal.h"

#include <cerrno>
#include <thread>

TEST(PlatLastError, IsPerThread)
{
    // The two values set here differ from those the second thread sets, so a store shared between
    // threads would be noticed in either direction.
    SetLastError(ERROR_ACCESS_DENIED);
    WSASetLastError(10054);
    // Both start at 1 so that the zeros expected below must have been read by the thread.
    DWORD dwOther = 1;
    int   iWsaOther = 1;
    std::thread Other([&]
    {
        dwOther   = GetLastError();
        iWsaOther = WSAGetLastError();
        // Written after the reads: the new thread first shows that it starts with zeros, then
        // tries to disturb the values of the first thread.
        SetLastError(ERROR_DISK_FULL);
        WSASetLastError(10060);
    });
    // After the join the other thread's writes are complete, and its two results can be read
    // without a lock.
    Other.join();
    EXPECT_EQ(dwOther, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(iWsaOther, 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WSAGetLastError(), 10054);
    // The test thread goes on to run other tests, so both values are put back to zero.
    SetLastError(ERROR_SUCCESS);
    WSASetLastError(0);
}

TEST(PlatErrnoMap, Table)
{
    // Several errno values share one Win32 code, for example EACCES, EPERM and EISDIR, so the
    // mapping cannot be reversed. The last two rows, 4095 and -1, stand for values without an
    // entry of their own: they give ERROR_GEN_FAILURE, not success and not the number passed in.
    static const struct { int iErrno; DWORD dwWin32; } s_aCases[] =
    {
        { 0,            ERROR_SUCCESS },
        { ENOENT,       ERROR_FILE_NOT_FOUND },
        { ENOTDIR,      ERROR_PATH_NOT_FOUND },
        { EACCES,       ERROR_ACCESS_DENIED },
        { EPERM,        ERROR_ACCESS_DENIED },
        { EISDIR,       ERROR_ACCESS_DENIED },
        { ENOMEM,       ERROR_NOT_ENOUGH_MEMORY },
        { EINVAL,       ERROR_INVALID_PARAMETER },
        { EEXIST,       ERROR_ALREADY_EXISTS },
        { ETXTBSY,      ERROR_SHARING_VIOLATION },
        { ENOSPC,       ERROR_DISK_FULL },
        { EDQUOT,       ERROR_DISK_FULL },
        { EMFILE,       ERROR_TOO_MANY_OPEN_FILES },
        { ENFILE,       ERROR_TOO_MANY_OPEN_FILES },
        { EPIPE,        ERROR_BROKEN_PIPE },
        { ENOTEMPTY,    ERROR_DIR_NOT_EMPTY },
        { ENOTSUP,      ERROR_NOT_SUPPORTED },
        { ENOSYS,       ERROR_NOT_SUPPORTED },
        { EBADF,        ERROR_INVALID_HANDLE },
        { ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE },
        { EXDEV,        ERROR_NOT_SAME_DEVICE },
        { ESPIPE,       ERROR_SEEK_ON_DEVICE },
        { EROFS,        ERROR_WRITE_PROTECT },
        { EFAULT,       ERROR_NOACCESS },
        { EINTR,        ERROR_OPERATION_ABORTED },
        { ETIMEDOUT,    ERROR_TIMEOUT },
        { EILSEQ,       ERROR_NO_UNICODE_TRANSLATION },
        { 4095,         ERROR_GEN_FAILURE },
        { -1,           ERROR_GEN_FAILURE },
    };
    // The errno is streamed into the message because the loop reports the same source line for
    // each row.
    for (const auto &Case : s_aCases)
        EXPECT_EQ(platErrnoToWin32(Case.iErrno), Case.dwWin32) << Case.iErrno;

    // The setter is checked with one value only; it has to store what the table gives for ENOENT.
    platSetLastErrorFromErrno(ENOENT);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SetLastError(ERROR_SUCCESS);
}
