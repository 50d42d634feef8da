/*
 * Tests of the information of open files, cross-checked with stat(2): sizes,
 * times to 100 ns, hard-link counts (links made by ln), the null device and
 * a terminal (size 0, device attribute, the earliest time instead of 2185),
 * setting times and modes, the existence tests, and the stubs this
 * platform answers with (preallocation, CD-ROM drives).
 */
#include <gtest/gtest.h>

#include <nelk/cdrom.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>

#include "../Platform/posix/file.h"
#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace {

// Compares what the file API reports for open handles and paths with stat(2) on the same file.
// Fixture tests start with a 12345-byte data.bin in a directory of their own, open or name it,
// query or change it, and then look at it again from the other side. File times pass through nsOf
// first, which cuts nanoseconds down to 100 ns steps (123456789 becomes 123456700), because stat
// may carry finer values than the API. The stub test needs no directory, as it expects fixed
// answers.
int64_t nsOf(const struct timespec &Ts)
{
    // The cast comes first so that the seconds are multiplied in 64 bits even where time_t is
    // narrower.
    return (int64_t)Ts.tv_sec * 1000000000 + Ts.tv_nsec / 100 * 100;
}

class FileInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // directory.
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("data.bin");
        fsWriteFile(m_strFile, std::string(12345, 'x'));
    }
    FileTestDir m_Dir;
    std::string m_strFile;
};

TEST_F(FileInfo, QueryMatchesStat)
{
    // A second name for the same inode raises the link count to the 2 expected below.
    std::string const strCmd = "ln '" + m_strFile + "' '" + m_Dir.file("hard") + "'";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    struct stat St;
    // The times are taken before the open; nothing is read through the handle, so the access time
    // stays as recorded here.
    ASSERT_EQ(stat(m_strFile.c_str(), &St), 0);

    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, m_strFile.c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTFileQueryInfo(hFile, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 12345);
    // The allocation is expected to equal the logical size; a figure from st_blocks would be a
    // multiple of 512, which 12345 is not.
    EXPECT_EQ(Info.cbAllocated, 12345);
    EXPECT_EQ(Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_mtim));
    // The expected value is st_mtim on purpose: making the link has moved st_ctim on.
    EXPECT_EQ(Info.ChangeTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_mtim));
    EXPECT_EQ(Info.AccessTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_atim));
    /* No name, so no execute bits: a writable regular file with the normal attribute. */
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0666 | RTFS_DOS_NT_NORMAL);
    EXPECT_EQ(Info.Attr.u.Unix.cHardlinks, 2u);
    EXPECT_EQ(Info.Attr.u.Unix.uid, UINT32_MAX);

    EXPECT_EQ(RTFileQueryInfo(hFile, &Info, (RTFSOBJATTRADD)0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileQueryInfo(hFile, &Info, (RTFSOBJATTRADD)6), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileQueryInfo(hFile, NULL, RTFSOBJATTRADD_NOTHING), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileQueryInfo(NIL_RTFILE, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_PARAMETER);
    // A nil handle counts as a bad parameter, while a non-nil value that names no open file gives
    // the handle status.
    EXPECT_EQ(RTFileQueryInfo((RTFILE)0x4321, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(FileInfo, Devices)
{
    RTFILE hNul;
    ASSERT_EQ(RTFileOpenBitBucket(&hNul, 1), VINF_SUCCESS);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTFileQueryInfo(hNul, &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 0);
    EXPECT_TRUE(Info.Attr.fMode & RTFS_DOS_NT_DEVICE);
    /* FILETIME 0 is before 1677: the earliest time, not a date in 2185. */
    EXPECT_EQ(Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch, INT64_MIN);
    EXPECT_EQ(Info.BirthTime.i64NanosecondsRelativeToUnixEpoch, INT64_MIN);
    EXPECT_EQ(Info.Attr.u.Unix.cHardlinks, 1u);
    RTFileClose(hNul);

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int const fdPty = posix_openpt(O_RDWR | O_NOCTTY);
    if (fdPty < 0)
        GTEST_SKIP() << "no pseudo terminal";
    // Wrapping the descriptor lets the query see a terminal that RTFileOpen did not open; from
    // here on the test uses the handle alone.
    HANDLE hPty = platFileHandleFromFd(fdPty, FILE_READ_DATA | FILE_WRITE_DATA, 7, 0);
    ASSERT_NE(hPty, nullptr);
    ASSERT_EQ(RTFileQueryInfo((RTFILE)hPty, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, 0);
    EXPECT_TRUE(Info.Attr.fMode & RTFS_DOS_NT_DEVICE);
    RTFileClose((RTFILE)hPty);
}

TEST_F(FileInfo, SetTimesAndMode)
{
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, m_strFile.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_DENY_NONE), VINF_SUCCESS);
    struct stat StBefore, St;
    ASSERT_EQ(stat(m_strFile.c_str(), &StBefore), 0);

    RTTIMESPEC Time;
    // The value ends in 00, so it is a whole number of 100 ns units and must come back exactly.
    Time.i64NanosecondsRelativeToUnixEpoch = INT64_C(1500000000123456700);
    EXPECT_EQ(RTFileSetTimes(hFile, NULL, NULL, &Time, NULL), VINF_SUCCESS);   /* change time only: nothing */
    ASSERT_EQ(stat(m_strFile.c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), nsOf(StBefore.st_mtim));
    // With the change time left out, the same value in the other places must reach both st_mtim
    // and st_atim.
    EXPECT_EQ(RTFileSetTimes(hFile, &Time, &Time, NULL, &Time), VINF_SUCCESS);
    ASSERT_EQ(stat(m_strFile.c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), Time.i64NanosecondsRelativeToUnixEpoch);
    EXPECT_EQ(nsOf(St.st_atim), Time.i64NanosecondsRelativeToUnixEpoch);

    EXPECT_EQ(RTFileSetMode(hFile, 0), VERR_INVALID_PARAMETER);
    // A regular file type with the directory attribute contradicts itself and is refused, as is
    // the empty mode above.
    EXPECT_EQ(RTFileSetMode(hFile, RTFS_TYPE_FILE | 0644 | RTFS_DOS_DIRECTORY), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetMode(hFile, RTFS_DOS_READONLY | RTFS_DOS_HIDDEN), VINF_SUCCESS);
    ASSERT_EQ(stat(m_strFile.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0222, 0u);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTFileQueryInfo(hFile, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // Hidden has no permission bit that stat could show, so it is checked through the handle.
    EXPECT_EQ(Info.Attr.fMode & RTFS_DOS_MASK, RTFS_DOS_READONLY | RTFS_DOS_HIDDEN);
    // A Unix mode with a write bit and no DOS bits drops both attributes; the query then reports
    // normal, not an empty set.
    EXPECT_EQ(RTFileSetMode(hFile, RTFS_TYPE_FILE | 0644), VINF_SUCCESS);
    ASSERT_EQ(RTFileQueryInfo(hFile, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode & RTFS_DOS_MASK, RTFS_DOS_NT_NORMAL);
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

TEST_F(FileInfo, Existence)
{
    ASSERT_EQ(mkdir(m_Dir.file("dir").c_str(), 0755), 0);
    // The link texts are relative and resolve inside the test directory; gone is never created,
    // which leaves lgone dangling.
    std::string const strCmd = "cd '" + m_Dir.path() + "' && ln -s data.bin lfile && ln -s dir ldir && ln -s gone lgone";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    struct { const char *pszName; bool fFile; bool fDir; } const aCases[] =
    {
        { "data.bin", true,  false },
        { "dir",      false, true  },
        { "lfile",    true,  false },
        { "ldir",     false, true  },
        { "lgone",    false, false },
        { "missing",  false, false },
    };
    // Both functions are asked about each name, so links must be judged by their target and a
    // directory must not pass as a file.
    for (const auto &Case : aCases)
    {
        EXPECT_EQ(RTFileExists(m_Dir.file(Case.pszName).c_str()), Case.fFile) << Case.pszName;
        EXPECT_EQ(RTDirExists(m_Dir.file(Case.pszName).c_str()), Case.fDir) << Case.pszName;
    }
    EXPECT_FALSE(RTFileExists(NULL));
    EXPECT_FALSE(RTDirExists(""));
}

TEST(FileStubs, AllocationAndCdrom)
{
    EXPECT_EQ(RTFileSetAllocationSize(NIL_RTFILE, 10, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTFileSetAllocationSize((RTFILE)0x1000, 10, 2), VERR_INVALID_PARAMETER);
    // 0x1000 comes from no open, so this status instead of a handle error shows that the handle is
    // not looked up first.
    EXPECT_EQ(RTFileSetAllocationSize((RTFILE)0x1000, 10, 1), VERR_NOT_SUPPORTED);

    char szName[8] = "abc";
    EXPECT_EQ(RTCdromOrdinalToName(0, szName, sizeof(szName)), VERR_OUT_OF_RANGE);
    EXPECT_EQ(szName[0], '\0');
    szName[0] = 'z';
    // With a size of 0 there is no room even for the terminator, so the buffer must stay as it is.
    EXPECT_EQ(RTCdromOrdinalToName(0, szName, 0), VERR_OUT_OF_RANGE);
    EXPECT_EQ(szName[0], 'z');
    RTCDROM hCdrom = NIL_RTCDROM;
    EXPECT_EQ(RTCdromOpenByOrdinal(0, 0, &hCdrom), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTCdromCount(), 0u);
    EXPECT_EQ(RTCdromOpen("D:", 0, &hCdrom), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromEject(hCdrom, true), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromLock(hCdrom), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromUnlock(hCdrom), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromQueryMountPoint(hCdrom, szName, sizeof(szName)), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromUnmount(hCdrom), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTCdromRetain(hCdrom), UINT32_MAX);
    EXPECT_EQ(RTCdromRelease(hCdrom), UINT32_MAX);
}

} /* namespace */
