/*
 * Tests of the platform layer's one-call stat with birth time: for every
 * kind of object and way of naming it, the answer equals what fstatat and
 * the separate birth-time query give, failures included (same errno).
 */
#include <gtest/gtest.h>

#include "../Platform/posix/fileattr.h"
#include "file/file-testdir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

/** How a case names its object: by path from the current directory, by name under the directory, or by descriptor. */
enum class StatVia { Path, UnderDir, Fd, PathOnlyFd };

// One row of the comparison. The same name, way of naming and flags go to both sides, so a row
// needs no expected value of its own: what fstatat answers on the running system is the
// expectation.
struct StatCase
{
    const char *pszName;        /* inside the scratch directory ("" for the directory itself) */
    StatVia     enmVia;
    int         fAtFlags;
};

// Each descriptor row carries AT_EMPTY_PATH because the loop replaces its path with "", which
// fstatat otherwise rejects with ENOENT. The flags also decide what a link row means: "dangling"
// with AT_SYMLINK_NOFOLLOW describes the link and succeeds, while with 0 the lookup goes on to the
// absent "nowhere" and fails.
const StatCase g_aStatCases[] =
{
    { "file",           StatVia::Path,       AT_SYMLINK_NOFOLLOW },
    { "file",           StatVia::Path,       0 },
    { "file",           StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },
    { "file",           StatVia::Fd,         AT_EMPTY_PATH },
    { "",               StatVia::Path,       AT_SYMLINK_NOFOLLOW },
    { "sub",            StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },
    { "sub",            StatVia::Fd,         AT_EMPTY_PATH },
    { "link",           StatVia::Path,       AT_SYMLINK_NOFOLLOW },
    { "link",           StatVia::Path,       0 },
    { "link",           StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },
    { "link",           StatVia::PathOnlyFd, AT_EMPTY_PATH },
    { "dangling",       StatVia::Path,       AT_SYMLINK_NOFOLLOW },
    { "dangling",       StatVia::Path,       0 },                       /* ENOENT */
    { "fifo",           StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },
    { "missing",        StatVia::Path,       AT_SYMLINK_NOFOLLOW },     /* ENOENT */
    { "missing",        StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },     /* ENOENT */
    { "file/below",     StatVia::Path,       AT_SYMLINK_NOFOLLOW },     /* ENOTDIR */
    { "sub/inner",      StatVia::UnderDir,   AT_SYMLINK_NOFOLLOW },
};

// Exact to the nanosecond, so a time rounded to whole seconds or to FILETIME's 100 ns steps would
// be told apart.
bool sameTime(const struct timespec &A, const struct timespec &B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

} // namespace

TEST(PlatformFileStat, OneCallAnswersAsStatAndBirthTime)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file. Size and times are therefore settled before the loop looks at them.
    std::ofstream(Dir.file("file")) << "some content";
    ASSERT_EQ(mkdir(Dir.file("sub").c_str(), 0750), 0);
    std::ofstream(Dir.file("sub/inner")) << "x";
    ASSERT_EQ(symlink("file", Dir.file("link").c_str()), 0);
    // symlink does not check its target, so a link to a name that does not exist is created
    // without error.
    ASSERT_EQ(symlink("nowhere", Dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Dir.file("fifo").c_str(), 0600), 0);
    // Stays open for the whole loop as the base of the UnderDir rows, and serves once more after
    // it to form an unused descriptor number.
    int const fdDir = open(Dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdDir, 0);

    for (const StatCase &Case : g_aStatCases)
    {
        std::string const strFull = *Case.pszName ? Dir.file(Case.pszName) : Dir.path();
        // Goes with each check in the loop, since a bare mismatch would not tell which row failed.
        // The first row reads "file via 0 flags " followed by the numeric value of
        // AT_SYMLINK_NOFOLLOW.
        std::string const strWhat = std::string(Case.pszName) + " via " + std::to_string((int)Case.enmVia)
                                  + " flags " + std::to_string(Case.fAtFlags);
        // These defaults already fit the Path rows; the switch changes them for the other ways of
        // naming.
        int fdAt = AT_FDCWD;
        int fdOwn = -1;
        const char *pszPath = strFull.c_str();
        switch (Case.enmVia)
        {
            case StatVia::Path:         break;
            case StatVia::UnderDir:     fdAt = fdDir; pszPath = Case.pszName; break;
            case StatVia::Fd:           fdOwn = open(strFull.c_str(), O_RDONLY | O_CLOEXEC); break;
            // O_PATH together with O_NOFOLLOW yields a descriptor for the link itself. An ordinary
            // open of "link" would follow it and describe "file" instead.
            case StatVia::PathOnlyFd:   fdOwn = open(strFull.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); break;
        }
        if (Case.enmVia == StatVia::Fd || Case.enmVia == StatVia::PathOnlyFd)
        {
            // Must hold before the descriptor is used: a failed open would leave -1 here, and both
            // calls would then merely agree on an error.
            ASSERT_GE(fdOwn, 0) << strWhat;
            fdAt = fdOwn;
            pszPath = "";
        }

        struct stat StWant;
        memset(&StWant, 0, sizeof(StWant));
        errno = 0;
        bool const fWant = fstatat(fdAt, pszPath, &StWant, Case.fAtFlags) == 0;
        // errno is saved at once, because the calls that follow may overwrite it.
        int const iErrWant = fWant ? 0 : errno;
        FILETIME ftWant = {};
        // Asked for after a successful stat, since the birth-time query is handed the filled
        // StWant.
        if (fWant)
            ftWant = platFileBirthTime(fdAt, pszPath, Case.fAtFlags, &StWant);

        struct stat St;
        // Filled with a pattern rather than zeros, so that a field the call forgets to set shows
        // up as a difference. With zeros, an unset st_rdev of a plain file could pass unnoticed.
        memset(&St, 0xa5, sizeof(St));
        FILETIME ft = {};
        errno = 0;
        bool const fGot = platFileStatWithBirthTime(fdAt, pszPath, Case.fAtFlags, &St, &ft);
        int const iErrGot = fGot ? 0 : errno;
        // Closed after errno has been saved, and before the assertions, which may leave the test
        // early.
        if (fdOwn >= 0)
            close(fdOwn);

        // An assertion rather than an expectation: if one side failed and the other did not, there
        // would be no two records to compare.
        ASSERT_EQ(fGot, fWant) << strWhat;
        if (!fWant)
        {
            EXPECT_EQ(iErrGot, iErrWant) << strWhat;
            // After a failure the contents of St and ft are left unchecked; the errno is the whole
            // answer.
            continue;
        }
        EXPECT_EQ(St.st_dev, StWant.st_dev) << strWhat;
        EXPECT_EQ(St.st_ino, StWant.st_ino) << strWhat;
        EXPECT_EQ(St.st_mode, StWant.st_mode) << strWhat;
        EXPECT_EQ(St.st_nlink, StWant.st_nlink) << strWhat;
        EXPECT_EQ(St.st_uid, StWant.st_uid) << strWhat;
        EXPECT_EQ(St.st_gid, StWant.st_gid) << strWhat;
        EXPECT_EQ(St.st_rdev, StWant.st_rdev) << strWhat;
        EXPECT_EQ(St.st_size, StWant.st_size) << strWhat;
        EXPECT_EQ(St.st_blksize, StWant.st_blksize) << strWhat;
        EXPECT_EQ(St.st_blocks, StWant.st_blocks) << strWhat;
        EXPECT_TRUE(sameTime(St.st_atim, StWant.st_atim)) << strWhat;
        EXPECT_TRUE(sameTime(St.st_mtim, StWant.st_mtim)) << strWhat;
        EXPECT_TRUE(sameTime(St.st_ctim, StWant.st_ctim)) << strWhat;
        // Both halves are compared, as a FILETIME is one 64-bit count split into two 32-bit words.
        EXPECT_EQ(ft.dwLowDateTime, ftWant.dwLowDateTime) << strWhat;
        EXPECT_EQ(ft.dwHighDateTime, ftWant.dwHighDateTime) << strWhat;
    }

    /* A character device: its special device number comes through. */
    struct stat StWant, St;
    FILETIME ft;
    ASSERT_EQ(fstatat(AT_FDCWD, "/dev/null", &StWant, 0), 0);
    ASSERT_TRUE(platFileStatWithBirthTime(AT_FDCWD, "/dev/null", 0, &St, &ft));
    EXPECT_EQ(St.st_rdev, StWant.st_rdev);
    EXPECT_EQ(St.st_dev, StWant.st_dev);
    EXPECT_EQ(St.st_mode, StWant.st_mode);

    /* A closed descriptor fails as fstat does. */
    errno = 0;
    // Relies on no descriptor being open under this number: with fdDir at 5, for instance, it asks
    // about 1005.
    EXPECT_FALSE(platFileStatWithBirthTime(fdDir + 1000, "", AT_EMPTY_PATH, &St, &ft));
    EXPECT_EQ(errno, EBADF);
    close(fdDir);
}
