/*
 * Tests of object information by path, cross-checked with stat(2): sizes,
 * times to 100 ns, modes of files, directories and links (made by ln -s),
 * the additional-attribute kinds, links followed or not; setting times on
 * the link itself or its target; the mode query, existence and real paths;
 * and the bad-argument statuses.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace {

// Cuts the nanoseconds down to a multiple of 100, because Windows file times count in 100 ns
// steps: 123456789 / 100 * 100 gives 123456700. The seconds are widened to 64 bits before the
// multiplication so that the product cannot overflow a narrower type.
int64_t nsOf(const struct timespec &Ts)
{
    return (int64_t)Ts.tv_sec * 1000000000 + Ts.tv_nsec / 100 * 100;
}

// The fixture is built anew for each test, so a test may change modes and times without disturbing
// the next one.
class PathQuery : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests rely on all five entries
    // being there.
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        fsWriteFile(m_Dir.file("file.txt"), "hello world");
        fsWriteFile(m_Dir.file("setup.exe"), "MZ");
        ASSERT_EQ(mkdir(m_Dir.file("dir").c_str(), 0755), 0);
        // The links get relative targets, so the shell first changes into the directory. The path
        // stands in single quotes and must not contain one itself; the && chain makes a failure of
        // any step show in the exit status.
        std::string const strCmd = "cd '" + m_Dir.path() + "' && ln -s file.txt lfile && ln -s dir ldir";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }
    FileTestDir m_Dir;
};

TEST_F(PathQuery, RecordsMatchStat)
{
    // Entry 0 is the access time and entry 1 the modification time, as utimensat takes them. Both
    // end in digits below 100 ns (89 and 21), so a record that kept or rounded them up would
    // differ from nsOf.
    struct timespec aTimes[2] = { { 1200000000, 123456789 }, { 1300000000, 987654321 } };
    ASSERT_EQ(utimensat(AT_FDCWD, m_Dir.file("file.txt").c_str(), aTimes, 0), 0);
    struct stat St;
    ASSERT_EQ(stat(m_Dir.file("file.txt").c_str(), &St), 0);

    RTFSOBJINFO Info;
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("file.txt").c_str(), &Info, RTFSOBJATTRADD_UNIX), VINF_SUCCESS);
    EXPECT_EQ(Info.cbObject, St.st_size);
    // The allocated size is expected to equal the byte size, 11 here, and not a count of whole
    // disk blocks.
    EXPECT_EQ(Info.cbAllocated, St.st_size);
    EXPECT_EQ(Info.AccessTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_atim));
    EXPECT_EQ(Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_mtim));
    // The change time is compared with st_mtim, not st_ctim: the record repeats the modification
    // time there.
    EXPECT_EQ(Info.ChangeTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_mtim));
    // The mode is composed from the type, the read-only state and the suffix, so 0666 is expected
    // whatever group and other bits the host file has.
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0666 | RTFS_DOS_NT_NORMAL);
    EXPECT_EQ(Info.Attr.enmAdditional, RTFSOBJATTRADD_UNIX);
    // UINT32_MAX stands for an owner or group that is not known; the inode below is likewise
    // reported as 0.
    EXPECT_EQ(Info.Attr.u.Unix.uid, UINT32_MAX);
    EXPECT_EQ(Info.Attr.u.Unix.gid, UINT32_MAX);
    EXPECT_EQ(Info.Attr.u.Unix.cHardlinks, 1u);
    EXPECT_EQ(Info.Attr.u.Unix.INodeId, 0u);
    /* The birth time lies no later than the change time. */
    EXPECT_LE(Info.BirthTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_ctim) + 100);

    /* Execute bits by suffix, read-only by the owner write bit, directories. */
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("setup.exe").c_str(), &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // The mask removes the DOS attribute bits, leaving the type and permissions to compare.
    EXPECT_EQ(Info.Attr.fMode & RTFS_UNIX_MASK, RTFS_TYPE_FILE | 0777u);
    ASSERT_EQ(chmod(m_Dir.file("file.txt").c_str(), 0444), 0);
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("file.txt").c_str(), &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // Without the owner's write bit all three write bits vanish, and the read-only attribute takes
    // the place of the normal one.
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_FILE | 0444 | RTFS_DOS_READONLY);
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("dir").c_str(), &Info, RTFSOBJATTRADD_EASIZE), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.fMode, RTFS_TYPE_DIRECTORY | 0777 | RTFS_DOS_DIRECTORY);
    EXPECT_EQ(Info.cbObject, 0);
    EXPECT_EQ(Info.Attr.u.EASize.cb, 0u);
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("dir").c_str(), &Info, RTFSOBJATTRADD_UNIX_OWNER), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.u.UnixOwner.uid, UINT32_MAX);
    // An unknown owner has an empty, terminated name, so callers can print it without a check of
    // the id.
    EXPECT_STREQ(Info.Attr.u.UnixOwner.szName, "");
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("dir").c_str(), &Info, RTFSOBJATTRADD_UNIX_GROUP), VINF_SUCCESS);
    EXPECT_EQ(Info.Attr.u.UnixGroup.gid, UINT32_MAX);
}

// The same link is queried with both flags, and the result must change from the link's own type to
// that of its target.
TEST_F(PathQuery, Links)
{
    RTFSOBJINFO Info;
    ASSERT_EQ(RTPathQueryInfoEx(m_Dir.file("lfile").c_str(), &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF),
              VINF_SUCCESS);
    EXPECT_TRUE(RTFS_IS_SYMLINK(Info.Attr.fMode));
    EXPECT_TRUE(Info.Attr.fMode & RTFS_DOS_NT_REPARSE_POINT);
    ASSERT_EQ(RTPathQueryInfoEx(m_Dir.file("lfile").c_str(), &Info, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET),
              VINF_SUCCESS);
    EXPECT_TRUE(RTFS_IS_FILE(Info.Attr.fMode));
    // 11 is the length of "hello world"; the link's own text, "file.txt", has 8 characters, so the
    // size proves that the target was read.
    EXPECT_EQ(Info.cbObject, 11);
    /* A link to a directory is a symbolic link (with the directory attribute) until followed. */
    ASSERT_EQ(RTPathQueryInfoEx(m_Dir.file("ldir").c_str(), &Info, RTFSOBJATTRADD_NOTHING,
                                RTPATH_F_LINK_ITSELF | RTPATH_F_NO_LINKS), VINF_SUCCESS);
    EXPECT_TRUE(RTFS_IS_SYMLINK(Info.Attr.fMode));
    EXPECT_TRUE(Info.Attr.fMode & RTFS_DOS_DIRECTORY);
    // RTPathGetMode takes no link flag; the directory type below shows that it follows the link.
    // Starting from 0 keeps a mode that was never written from passing.
    RTFMODE fMode = 0;
    ASSERT_EQ(RTPathGetMode(m_Dir.file("ldir").c_str(), &fMode), VINF_SUCCESS);
    EXPECT_TRUE(RTFS_IS_DIRECTORY(fMode));
    EXPECT_EQ(RTPathGetMode(m_Dir.file("ldir").c_str(), NULL), VERR_INVALID_POINTER);
}

// Each row spoils one argument and keeps the others usable, so the status can be traced to that
// argument.
TEST_F(PathQuery, BadArguments)
{
    RTFSOBJINFO Info;
    // The kind is held as an int so that values outside the enumeration, 0 and 6, can be in the
    // table; the cast in the loop passes them on.
    struct { const char *pszPath; PRTFSOBJINFO pInfo; int enmAdd; uint32_t fFlags; int rc; } const aCases[] =
    {
        { NULL,         &Info,  1, RTPATH_F_LINK_ITSELF, VERR_INVALID_POINTER },
        { "x",          NULL,   1, RTPATH_F_LINK_ITSELF, VERR_INVALID_POINTER },
        { "",           &Info,  1, RTPATH_F_LINK_ITSELF, VERR_INVALID_PARAMETER },
        { "x",          &Info,  0, RTPATH_F_LINK_ITSELF, VERR_INVALID_PARAMETER },
        { "x",          &Info,  6, RTPATH_F_LINK_ITSELF, VERR_INVALID_PARAMETER },
        { "x",          &Info,  1, 0,                    VERR_INVALID_PARAMETER },
        { "x",          &Info,  1, 3,                    VERR_INVALID_PARAMETER },
        { "x",          &Info,  1, RTPATH_F_NO_LINKS,    VERR_INVALID_PARAMETER },
        { "x",          &Info,  1, 8 | RTPATH_F_LINK_ITSELF, VERR_INVALID_PARAMETER },
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(RTPathQueryInfoEx(Case.pszPath, Case.pInfo, (RTFSOBJATTRADD)Case.enmAdd, Case.fFlags), Case.rc)
            << Case.enmAdd << " " << Case.fFlags;
    // A missing last component gives VERR_FILE_NOT_FOUND, a missing parent directory
    // VERR_PATH_NOT_FOUND; callers can tell the two apart.
    EXPECT_EQ(RTPathQueryInfo(m_Dir.file("missing").c_str(), &Info, RTFSOBJATTRADD_NOTHING), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTPathQueryInfo(m_Dir.file("missing/x").c_str(), &Info, RTFSOBJATTRADD_NOTHING), VERR_PATH_NOT_FOUND);
    /* Invalid UTF-8 and over-long paths are statuses, not crashes. */
    EXPECT_EQ(RTPathQueryInfo("\xff\xfe", &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_UTF8_ENCODING);
    // 4100 characters exceed the 4096 bytes Linux allows for a path. The check asks just for a
    // failure, not for a particular status.
    std::string const strLong(4100, 'a');
    EXPECT_LT(RTPathQueryInfo(strLong.c_str(), &Info, RTFSOBJATTRADD_NOTHING), 0);
}

TEST_F(PathQuery, HeldOpenWithoutSharing)
{
    /* The attribute call is refused with a sharing violation: the directory entry found by the
       find call supplies the same record; a failing find call is the status. */
    RTFSOBJINFO Info, InfoShared;
    std::string const strPath = m_Dir.file("file.txt");
    // This record is taken before any fault is set and serves as the reference for the fallback.
    ASSERT_EQ(RTPathQueryInfoEx(strPath.c_str(), &Info, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_TARGET), VINF_SUCCESS);
    platFaultInject("GetFileAttributesExW", ERROR_SHARING_VIOLATION, 1);
    EXPECT_EQ(RTPathQueryInfoEx(strPath.c_str(), &InfoShared, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_TARGET), VINF_SUCCESS);
    // The compare covers every byte, padding and unused union parts included, so both ways of
    // filling the record must initialise it alike.
    EXPECT_EQ(memcmp(&Info, &InfoShared, sizeof(Info)), 0);
    platFaultInject("GetFileAttributesExW", ERROR_SHARING_VIOLATION, 1);
    // With both calls failing, the status must come from the find call: access denied, not the
    // sharing violation.
    platFaultInject("FindFirstFileW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTPathQueryInfoEx(strPath.c_str(), &InfoShared, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_TARGET), VERR_ACCESS_DENIED);
    // Access denied on the attribute call is final. Had the find call been tried as for a sharing
    // violation, it could have succeeded and hidden the refusal.
    platFaultInject("GetFileAttributesExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTPathQueryInfoEx(strPath.c_str(), &InfoShared, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_TARGET), VERR_ACCESS_DENIED);
    // The checks after the first injection are EXPECTs, which do not leave the function, so this
    // reset is reached and no fault stays set for later tests.
    platFaultReset();
}

TEST_F(PathQuery, SetTimes)
{
    RTTIMESPEC Access, Modification;
    // Both times are multiples of 100 ns, so they survive the trip through Windows file times and
    // can be compared exactly.
    Access.i64NanosecondsRelativeToUnixEpoch       = INT64_C(1111111111123456700);
    Modification.i64NanosecondsRelativeToUnixEpoch = INT64_C(1222222222987654300);
    std::string const strFile = m_Dir.file("file.txt"), strLink = m_Dir.file("lfile");
    // The target's times are recorded before the first change; they are the reference for what
    // must stay untouched.
    struct stat StBefore;
    ASSERT_EQ(stat(strFile.c_str(), &StBefore), 0);

    /* The default works on the link itself; the target stays. */
    ASSERT_EQ(RTPathSetTimes(strLink.c_str(), &Access, &Modification, NULL, NULL), VINF_SUCCESS);
    struct stat St;
    // lstat reads the link's own times, where stat would follow it to file.txt.
    ASSERT_EQ(lstat(strLink.c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), Modification.i64NanosecondsRelativeToUnixEpoch);
    EXPECT_EQ(nsOf(St.st_atim), Access.i64NanosecondsRelativeToUnixEpoch);
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), nsOf(StBefore.st_mtim));

    /* Following the link changes the target. */
    ASSERT_EQ(RTPathSetTimesEx(strLink.c_str(), NULL, &Modification, NULL, NULL, RTPATH_F_LINK_TARGET), VINF_SUCCESS);
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), Modification.i64NanosecondsRelativeToUnixEpoch);
    // The access time was passed as NULL, which leaves the old one in place.
    EXPECT_EQ(nsOf(St.st_atim), nsOf(StBefore.st_atim));

    /* Only a change time, or nothing: success, nothing changes; a birth time is accepted. */
    RTTIMESPEC Change = Access;
    EXPECT_EQ(RTPathSetTimes(strFile.c_str(), NULL, NULL, &Change, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTPathSetTimes(strFile.c_str(), NULL, NULL, NULL, &Change), VINF_SUCCESS);
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    // The earlier modification time must have outlived both calls above, the one with a change
    // time and the one with a birth time.
    EXPECT_EQ(nsOf(St.st_mtim), Modification.i64NanosecondsRelativeToUnixEpoch);
    /* Directories too. */
    EXPECT_EQ(RTPathSetTimes(m_Dir.file("dir").c_str(), NULL, &Modification, NULL, NULL), VINF_SUCCESS);
    ASSERT_EQ(stat(m_Dir.file("dir").c_str(), &St), 0);
    EXPECT_EQ(nsOf(St.st_mtim), Modification.i64NanosecondsRelativeToUnixEpoch);

    EXPECT_EQ(RTPathSetTimes(m_Dir.file("missing").c_str(), &Access, NULL, NULL, NULL), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTPathSetTimes("", &Access, NULL, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathSetTimes(NULL, &Access, NULL, NULL, NULL), VERR_INVALID_POINTER);
    // Address 16 is not null but lies in the unmapped low page, so the pointer check has to catch
    // it before the time is read.
    EXPECT_EQ(RTPathSetTimes(strFile.c_str(), (PCRTTIMESPEC)(uintptr_t)16, NULL, NULL, NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathSetTimesEx(strFile.c_str(), &Access, NULL, NULL, NULL, 0), VERR_INVALID_PARAMETER);
}

TEST_F(PathQuery, ExistsAndReal)
{
    EXPECT_TRUE(RTPathExists(m_Dir.file("file.txt").c_str()));
    EXPECT_TRUE(RTPathExists(m_Dir.file("dir").c_str()));
    EXPECT_TRUE(RTPathExistsEx(m_Dir.file("lfile").c_str(), RTPATH_F_LINK_ITSELF));
    EXPECT_FALSE(RTPathExists(m_Dir.file("missing").c_str()));
    // The existence query has no status to return: empty, null and badly encoded paths are simply
    // false. "\xc3" opens a two-byte UTF-8 sequence that never ends.
    EXPECT_FALSE(RTPathExists(""));
    EXPECT_FALSE(RTPathExists(NULL));
    EXPECT_FALSE(RTPathExists("\xc3"));

    char szReal[RTPATH_MAX];
    ASSERT_EQ(RTPathReal((m_Dir.path() + "/dir/../file.txt").c_str(), szReal, sizeof(szReal)), VINF_SUCCESS);
    // "dir/.." must be folded away, and the result is in the DOS spelling that fsDosPath builds.
    EXPECT_EQ(std::string(szReal), fsDosPath(m_Dir.file("file.txt")));
    EXPECT_EQ(RTPathReal(m_Dir.file("missing").c_str(), szReal, sizeof(szReal)), VERR_FILE_NOT_FOUND);
    // Five bytes cannot hold the result; the call must report this and not return a shortened path
    // as a success.
    EXPECT_EQ(RTPathReal(m_Dir.file("file.txt").c_str(), szReal, 5), VERR_BUFFER_OVERFLOW);
    // The duplicate belongs to the caller, who frees it with RTStrFree. A failure has no status
    // here, just a null pointer.
    char *psz = RTPathRealDup(m_Dir.file("dir").c_str());
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), fsDosPath(m_Dir.file("dir")));
    RTStrFree(psz);
    EXPECT_EQ(RTPathRealDup(m_Dir.file("missing").c_str()), nullptr);
}

} /* namespace */
