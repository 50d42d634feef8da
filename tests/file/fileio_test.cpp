/*
 * Tests of moving data through files: whole and short transfers, positioned
 * and scatter/gather forms, seeking (past the end too), sizes, the chunked
 * fallbacks for exhausted system memory, the disk-full test, and byte-range
 * locks that conflict.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/file.h>

#include "file/file-testdir.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class FileIo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("data");
        ASSERT_EQ(RTFileOpen(&m_hFile, m_strFile.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE), VINF_SUCCESS);
    }
    void TearDown() override
    {
        platFaultReset();
        EXPECT_EQ(RTFileClose(m_hFile), VINF_SUCCESS);
    }
    /** Opens a second handle of the same file. */
    RTFILE openAgain(uint64_t fOpen = RTFILE_OPEN_READ_WRITE)
    {
        RTFILE hFile = NIL_RTFILE;
        EXPECT_EQ(RTFileOpen(&hFile, m_strFile.c_str(), fOpen), VINF_SUCCESS);
        return hFile;
    }
    void fill(size_t cb)
    {
        std::vector<uint8_t> abData(cb);
        for (size_t i = 0; i < cb; i++)
            abData[i] = (uint8_t)(i * 7 + 1);
        ASSERT_EQ(RTFileWriteAt(m_hFile, 0, abData.data(), cb, nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTFileSeek(m_hFile, 0, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    }

    FileTestDir m_Dir;
    std::string m_strFile;
    RTFILE      m_hFile = NIL_RTFILE;
};

} // namespace

TEST_F(FileIo, WholeAndShortReads)
{
    fill(10);
    char ach[16];
    size_t cbRead = 1234;
    EXPECT_EQ(RTFileRead(m_hFile, ach, 0, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 1234u);                                   /* untouched */
    EXPECT_EQ(RTFileRead(m_hFile, ach, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ach[0], 1);
    EXPECT_EQ(RTFileRead(m_hFile, ach, 16, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 6u);                                      /* short is success with a count */
    EXPECT_EQ(RTFileRead(m_hFile, ach, 16, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(RTFileReadAt(m_hFile, 8, ach, 4, nullptr), VERR_EOF);

    /* Counts beyond 32 bits fail before any system call. */
    EXPECT_EQ(RTFileRead(m_hFile, ach, UINT64_C(5) << 30, nullptr), VERR_NUMBER_TOO_BIG);
    EXPECT_EQ(RTFileWrite(m_hFile, ach, UINT64_C(5) << 30, nullptr), VERR_NUMBER_TOO_BIG);
}

TEST_F(FileIo, WritesAndPositionedTransfers)
{
    size_t cbWritten = 0;
    EXPECT_EQ(RTFileWrite(m_hFile, "0123456789", 10, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 10u);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 2, "ab", 2, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileTell(m_hFile), 4u);                         /* left after the transfer */
    char ach[11] = "";
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, ach, 10, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(ach, "01ab456789");
    EXPECT_EQ(RTFileTell(m_hFile), 10u);

    /* A failing seek transfers nothing. */
    EXPECT_EQ(RTFileWriteAt(m_hFile, -1, "zz", 2, nullptr), VERR_NEGATIVE_SEEK);
    EXPECT_EQ(RTFileReadAt(m_hFile, -5, ach, 2, nullptr), VERR_NEGATIVE_SEEK);
    uint64_t cbSize = 0;
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 10u);

    /* A read-only handle cannot write. */
    RTFILE hReader = openAgain(RTFILE_OPEN_READ);
    EXPECT_EQ(RTFileWrite(hReader, "x", 1, nullptr), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTFileClose(hReader), VINF_SUCCESS);
}

TEST_F(FileIo, SeekMethodsAndPastTheEnd)
{
    fill(100);
    struct Case
    {
        int64_t     off;
        unsigned    uMethod;
        int         rcExpected;
        uint64_t    offExpected;
    };
    static const Case s_aCases[] =
    {
        { 10,       RTFILE_SEEK_FROM_START,     VINF_SUCCESS,           10 },
        { 5,        RTFILE_SEEK_FROM_CURRENT,   VINF_SUCCESS,           15 },
        { -15,      RTFILE_SEEK_FROM_CURRENT,   VINF_SUCCESS,           0 },
        { -1,       RTFILE_SEEK_FROM_CURRENT,   VERR_NEGATIVE_SEEK,     0 },
        { -10,      RTFILE_SEEK_FROM_END,       VINF_SUCCESS,           90 },
        { 4096,     RTFILE_SEEK_FROM_END,       VINF_SUCCESS,           4196 },
        { INT64_C(1) << 33, RTFILE_SEEK_FROM_START, VINF_SUCCESS,       UINT64_C(1) << 33 },
        { 0,        3,                          VERR_INVALID_PARAMETER, UINT64_C(1) << 33 },
    };
    for (const Case &Test : s_aCases)
    {
        uint64_t offActual = UINT64_MAX;
        EXPECT_EQ(RTFileSeek(m_hFile, Test.off, Test.uMethod, &offActual), Test.rcExpected) << Test.off;
        if (RT_SUCCESS(Test.rcExpected))
        {
            EXPECT_EQ(offActual, Test.offExpected) << Test.off;
        }
        EXPECT_EQ(RTFileTell(m_hFile), Test.offExpected) << Test.off;
    }

    /* Seeking past the end does not grow the file; writing there does, and the gap reads as zeros. */
    uint64_t cbSize = 0;
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 100u);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 200, "!", 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 201u);
    char ach[4] = { 1, 1, 1, 1 };
    EXPECT_EQ(RTFileReadAt(m_hFile, 150, ach, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ach, "\0\0\0\0", 4), 0);

    EXPECT_EQ(RTFileTell((RTFILE)0x123450), UINT64_MAX);
    EXPECT_EQ(RTFileSeek((RTFILE)0x123450, 0, RTFILE_SEEK_FROM_START, nullptr), VERR_INVALID_HANDLE);
}

TEST_F(FileIo, SetSizeKeepsThePosition)
{
    fill(100);
    ASSERT_EQ(RTFileSeek(m_hFile, 80, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileSetSize(m_hFile, 50), VINF_SUCCESS);       /* below the position */
    EXPECT_EQ(RTFileTell(m_hFile), 80u);
    uint64_t cbSize = 0;
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, 50u);

    /* The largest size a 32-bit half can just not hold. */
    EXPECT_EQ(RTFileSetSize(m_hFile, UINT64_C(0xffffffff)), VINF_SUCCESS);
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, UINT64_C(0xffffffff));
    EXPECT_EQ(RTFileSetSize(m_hFile, UINT64_C(0x100000001)), VINF_SUCCESS);
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VINF_SUCCESS);
    EXPECT_EQ(cbSize, UINT64_C(0x100000001));
    EXPECT_EQ(RTFileTell(m_hFile), 80u);

    /* A failing end-of-file call is reported and the position restored. */
    platFaultInject("SetEndOfFile", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTFileSetSize(m_hFile, 10), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTFileTell(m_hFile), 80u);

    /* A failing size query with no disk behind it keeps its error and the caller's value. */
    platFaultInject("GetFileSize", ERROR_ACCESS_DENIED, 1);
    cbSize = 42;
    EXPECT_EQ(RTFileGetSize(m_hFile, &cbSize), VERR_ACCESS_DENIED);
    EXPECT_EQ(cbSize, 42u);

    EXPECT_EQ(RTFileGetMaxSize(m_hFile), -1);
    RTFOFF cbMax = 7;
    EXPECT_EQ(RTFileGetMaxSizeEx(m_hFile, &cbMax), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(cbMax, 7);
    EXPECT_EQ(RTFileFlush(m_hFile), VINF_SUCCESS);
    EXPECT_EQ(RTFileFlush((RTFILE)0x123450), VERR_INVALID_HANDLE);
}

TEST_F(FileIo, ScatterGather)
{
    uint8_t ab1[3], ab2[4], ab3[5];
    memcpy(ab1, "abc", 3);
    memcpy(ab2, "defg", 4);
    memcpy(ab3, "hijkl", 5);
    RTSGSEG aSegs[3] = { { ab1, 3 }, { ab2, 4 }, { ab3, 5 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 3);
    size_t cbDone = 99;
    EXPECT_EQ(RTFileSgWriteAt(m_hFile, 2, &SgBuf, 0, &cbDone), VINF_SUCCESS);
    EXPECT_EQ(cbDone, 0u);
    EXPECT_EQ(RTFileSgWriteAt(m_hFile, 2, &SgBuf, 10, &cbDone), VINF_SUCCESS);  /* less than the segments hold */
    EXPECT_EQ(cbDone, 10u);
    char ach[13] = "";
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, ach, 12, nullptr), VINF_SUCCESS);
    EXPECT_EQ(memcmp(ach, "\0\0abcdefghij", 12), 0);

    /* A read with a count stops at the first short segment. */
    memset(ab1, 0, 3); memset(ab2, 0, 4); memset(ab3, '-', 5);
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(RTFileSgReadAt(m_hFile, 4, &SgBuf, 12, &cbDone), VINF_SUCCESS);
    EXPECT_EQ(cbDone, 8u);
    EXPECT_EQ(memcmp(ab1, "cde", 3), 0);
    EXPECT_EQ(memcmp(ab2, "fghi", 4), 0);
    EXPECT_EQ(memcmp(ab3, "j----", 5), 0);
    /* Without one the end of the file is an error. */
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(RTFileSgReadAt(m_hFile, 4, &SgBuf, 12, nullptr), VERR_EOF);
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(RTFileSgReadAt(m_hFile, 0, &SgBuf, 12, nullptr), VINF_SUCCESS);
}

TEST_F(FileIo, ChunkedFallbackWhenSystemMemoryRunsOut)
{
    size_t const cb = 100 * 1024;
    fill(cb);
    std::vector<uint8_t> abBuf(cb);

    /* Only the first call fails: the whole read completes in chunks. */
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, abBuf.data(), cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(abBuf[cb - 1], (uint8_t)((cb - 1) * 7 + 1));
    /* With a count only one chunk is read: 16 KiB, halved for each further failure. */
    size_t cbRead = 0;
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, abBuf.data(), cb, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0x4000u);
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 3);
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, abBuf.data(), cb, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0x1000u);
    /* Small counts use half the count rounded up to 256. */
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, abBuf.data(), 1000, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 512u);
    /* An odd count whose half just passes the limit gets the limit, never a chunk above it. */
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileReadAt(m_hFile, 0, abBuf.data(), 0x8001, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 0x4000u);
    /* Another error of a chunk is returned. */
    platFaultInject("ReadFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileReadAt(m_hFile, cb - 10, abBuf.data(), 1000, nullptr), VERR_EOF);

    size_t cbWritten = 0;
    platFaultInject("WriteFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 0, abBuf.data(), cb, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 0x8000u);
    platFaultInject("WriteFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 0, abBuf.data(), 0x10001, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 0x8000u);
    platFaultInject("WriteFile", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 0, abBuf.data(), cb, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileTell(m_hFile), cb);
}

TEST_F(FileIo, DiskFullOrFileTooBig)
{
    fill(16);
    ASSERT_EQ(RTFileSeek(m_hFile, 8, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    platFaultInject("WriteFile", ERROR_DISK_FULL, 1);
    EXPECT_EQ(RTFileWrite(m_hFile, "abcd", 4, nullptr), VERR_DISK_FULL);
    EXPECT_EQ(RTFileTell(m_hFile), 8u);                         /* the probe put the position back */

    /* At the largest position the file system allows, growing cannot work at all. */
    uint64_t offLow = 0, offHigh = UINT64_C(1) << 62;
    while (offLow + 1 < offHigh)
    {
        uint64_t const offMid = offLow + (offHigh - offLow) / 2;
        if (RT_SUCCESS(RTFileSeek(m_hFile, (int64_t)offMid, RTFILE_SEEK_FROM_START, nullptr)))
            offLow = offMid;
        else
            offHigh = offMid;
    }
    ASSERT_EQ(RTFileSeek(m_hFile, (int64_t)offLow, RTFILE_SEEK_FROM_START, nullptr), VINF_SUCCESS);
    platFaultInject("WriteFile", ERROR_DISK_FULL, 1);
    EXPECT_EQ(RTFileWrite(m_hFile, "abcd", 4, nullptr), VERR_FILE_TOO_BIG);
    /* And the real write there says the same. */
    EXPECT_EQ(RTFileWrite(m_hFile, "abcd", 4, nullptr), VERR_FILE_TOO_BIG);
}

TEST_F(FileIo, LocksConflict)
{
    fill(100);
    RTFILE hOther = openAgain();
    EXPECT_EQ(RTFileLock(m_hFile, 0x4, 0, 10), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileChangeLock(m_hFile, 0x8, 0, 10), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileUnlock(m_hFile, 0, 10), VERR_FILE_NOT_LOCKED);

    struct Case
    {
        bool        fOtherExclusive;
        int64_t     off;
        uint64_t    cb;
        int         rcExpected;
    };
    /* m_hFile holds a shared lock on [10, 20). */
    static const Case s_aCases[] =
    {
        { true,  0,  10, VINF_SUCCESS },                /* adjacent */
        { true,  19, 1,  VERR_FILE_LOCK_VIOLATION },
        { true,  0,  11, VERR_FILE_LOCK_VIOLATION },
        { false, 15, 20, VINF_SUCCESS },                /* shared with shared */
        { true,  20, 0,  VINF_SUCCESS },                /* empty ranges overlap nothing */
        { true,  0,  UINT64_MAX, VERR_FILE_LOCK_VIOLATION },
    };
    ASSERT_EQ(RTFileLock(m_hFile, 0, 10, 10), VINF_SUCCESS);
    for (const Case &Test : s_aCases)
    {
        unsigned const fLock = Test.fOtherExclusive ? RTFILE_LOCK_EXCLUSIVE : 0;
        EXPECT_EQ(RTFileLock(hOther, fLock, Test.off, Test.cb), Test.rcExpected) << Test.off << "+" << Test.cb;
        if (RT_SUCCESS(Test.rcExpected))
        {
            EXPECT_EQ(RTFileUnlock(hOther, Test.off, Test.cb), VINF_SUCCESS);
        }
    }

    /* Shared locks keep everybody from writing; exclusive ones keep others from reading too. */
    char ach[4];
    EXPECT_EQ(RTFileWriteAt(hOther, 12, "x", 1, nullptr), VERR_FILE_LOCK_VIOLATION);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 12, "x", 1, nullptr), VERR_FILE_LOCK_VIOLATION);
    EXPECT_EQ(RTFileReadAt(hOther, 12, ach, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileWriteAt(hOther, 30, "x", 1, nullptr), VINF_SUCCESS);

    /* Shared to exclusive while another handle shares the range: refused, the shared lock stays. */
    ASSERT_EQ(RTFileLock(hOther, 0, 10, 10), VINF_SUCCESS);
    EXPECT_EQ(RTFileChangeLock(m_hFile, RTFILE_LOCK_EXCLUSIVE, 10, 10), VERR_FILE_LOCK_VIOLATION);
    EXPECT_EQ(RTFileUnlock(hOther, 10, 10), VINF_SUCCESS);
    EXPECT_EQ(RTFileLock(hOther, RTFILE_LOCK_EXCLUSIVE, 10, 10), VERR_FILE_LOCK_VIOLATION);
    /* Alone it may change. */
    EXPECT_EQ(RTFileChangeLock(m_hFile, RTFILE_LOCK_EXCLUSIVE, 10, 10), VINF_SUCCESS);
    EXPECT_EQ(RTFileReadAt(hOther, 12, ach, 4, nullptr), VERR_FILE_LOCK_VIOLATION);
    EXPECT_EQ(RTFileReadAt(m_hFile, 12, ach, 4, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileWriteAt(m_hFile, 12, "y", 1, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTFileChangeLock(m_hFile, 0, 30, 5), VERR_FILE_NOT_LOCKED);

    /* A blocking request waits for the unlock. */
    std::atomic<bool> fGranted{false};
    std::thread Waiter([&]()
    {
        EXPECT_EQ(RTFileLock(hOther, RTFILE_LOCK_EXCLUSIVE | RTFILE_LOCK_BLOCKING, 15, 1), VINF_SUCCESS);
        fGranted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fGranted.load());
    EXPECT_EQ(RTFileUnlock(m_hFile, 10, 10), VINF_SUCCESS);
    Waiter.join();
    EXPECT_TRUE(fGranted.load());

    /* Closing a handle drops its locks. */
    EXPECT_EQ(RTFileClose(hOther), VINF_SUCCESS);
    EXPECT_EQ(RTFileLock(m_hFile, RTFILE_LOCK_EXCLUSIVE, 0, UINT64_MAX), VINF_SUCCESS);
    EXPECT_EQ(RTFileUnlock(m_hFile, 0, UINT64_MAX), VINF_SUCCESS);
}
