/*
 * Tests of symbolic links: links made by RTSymlinkCreate cross-checked with
 * readlink(2), links made by ln -s read back, the type decision for
 * unknown-type links, deletion (never the target), the existence and
 * dangling tests, and the argument and error statuses.
 */
#include <gtest/gtest.h>

#include "test-dospath.h"

#include "test-startup.h"

#include <nelk/symlink.h>
#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/string.h>
#include <nelk/utf16.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <string.h>
#include <limits.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here by hand so that the type decision can be called directly, without making a link.
// The signature has to stay in step with the definition. The same target is passed twice, as
// narrow and as UTF-16 text.
DECLHIDDEN(RTSYMLINKTYPE) rtSymlinkWinResolveType(const char *pszTarget, PCRTUTF16 pwszTarget) RT_NOEXCEPT;

namespace
{


// readlink does not terminate its result, so the string is built from the returned length. A
// failure gives "<error>", which matches none of the expected targets and so shows up in the
// comparison.
std::string readLink(const std::string &strPath)
{
    char szBuf[PATH_MAX];
    ssize_t const cch = readlink(strPath.c_str(), szBuf, sizeof(szBuf) - 1);
    return cch < 0 ? std::string("<error>") : std::string(szBuf, (size_t)cch);
}

// Uses lstat, which does not follow links, so a link whose target is missing still counts as
// existing.
bool exists(const std::string &strPath)
{
    struct stat St;
    return lstat(strPath.c_str(), &St) == 0;
}

// Gives each test a new directory holding a subdirectory "dir" and a file "file.txt"; names such
// as "missing" are left absent. Paths are kept in the host's form, and tests turn them into drive
// paths with dosOf or a "C:" prefix.
class Symlink : public ::testing::Test
{
protected:
    std::string m_strDir;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char szTemplate[] = "/tmp/symlink-test-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        ASSERT_EQ(mkdir((m_strDir + "/dir").c_str(), 0700), 0);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the test body runs.
        std::ofstream(m_strDir + "/file.txt") << "data";
    }
    void TearDown() override
    {
        // rm -rf removes links without following them, so links to places inside or outside the
        // directory are harmless here.
        std::string const strCmd = "rm -rf '" + m_strDir + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
};

} /* anonymous namespace */


TEST_F(Symlink, CreateAndReadBack)
{
    // strOnDisk is what readlink must show and strRead what the library must return. Creating
    // drops the drive and turns backslashes into slashes; reading turns slashes into backslashes
    // and gives absolute targets their drive back. "dir/../file.txt" thus comes back as
    // "dir\..\file.txt", with the ".." kept.
    struct { const char *pszLink; std::string strTarget; RTSYMLINKTYPE enmType; std::string strOnDisk; std::string strRead; } const aCases[] =
    {
        { "abs-file",  dosOf(path("file.txt")), RTSYMLINKTYPE_FILE,    path("file.txt"), dosOf(path("file.txt")) },
        { "abs-dir",   dosOf(path("dir")),      RTSYMLINKTYPE_DIR,     path("dir"),      dosOf(path("dir")) },
        { "abs-slash", "C:" + path("dir"),      RTSYMLINKTYPE_UNKNOWN, path("dir"),      dosOf(path("dir")) },
        { "rel-file",  "file.txt",              RTSYMLINKTYPE_UNKNOWN, "file.txt",       "file.txt" },
        { "rel-sub",   "dir/../file.txt",       RTSYMLINKTYPE_FILE,    "dir/../file.txt", "dir\\..\\file.txt" },
        { "rel-bs",    "dir\\x",                RTSYMLINKTYPE_UNKNOWN, "dir/x",          "dir\\x" },
        { "dangling",  dosOf(path("missing")),  RTSYMLINKTYPE_FILE,    path("missing"),  dosOf(path("missing")) },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszLink);
        std::string const strLink = path(Case.pszLink);
        ASSERT_EQ(RTSymlinkCreate(strLink.c_str(), Case.strTarget.c_str(), Case.enmType), VINF_SUCCESS);
        EXPECT_EQ(readLink(strLink), Case.strOnDisk);
        // RTSymlinkReadA allocates the string, and the caller releases it with RTStrFree.
        char *pszTarget = NULL;
        ASSERT_EQ(RTSymlinkReadA(strLink.c_str(), &pszTarget), VINF_SUCCESS);
        EXPECT_STREQ(pszTarget, Case.strRead.c_str());
        RTStrFree(pszTarget);
        char szBuf[RTPATH_MAX];
        EXPECT_EQ(RTSymlinkRead(strLink.c_str(), szBuf, sizeof(szBuf)), VINF_SUCCESS);
        EXPECT_EQ(std::string(szBuf), Case.strRead);
        // A buffer of exactly the text's length has no room for the terminator: "file.txt" has 8
        // characters and needs 9 bytes.
        EXPECT_EQ(RTSymlinkRead(strLink.c_str(), szBuf, Case.strRead.size()), VERR_BUFFER_OVERFLOW);
        // Existence concerns the link itself, so it holds for the dangling ones too. "rel-bs" is
        // among those because dir exists but dir/x does not.
        EXPECT_TRUE(RTSymlinkExists(strLink.c_str()));
        /* Relative targets resolve against the link's directory. */
        EXPECT_EQ(RTSymlinkIsDangling(strLink.c_str()),
                  !strcmp(Case.pszLink, "dangling") || !strcmp(Case.pszLink, "rel-bs"));
    }
    /* Over an existing name. */
    EXPECT_EQ(RTSymlinkCreate(path("abs-file").c_str(), "x", RTSYMLINKTYPE_FILE), VERR_ALREADY_EXISTS);
    // Neither an existing link nor an ordinary file is replaced, and the old link keeps its
    // target.
    EXPECT_EQ(RTSymlinkCreate(path("file.txt").c_str(), "x", RTSYMLINKTYPE_FILE), VERR_ALREADY_EXISTS);
    EXPECT_EQ(readLink(path("abs-file")), path("file.txt"));
}

/*
 * The first link of a process looks up, once, whether the system can make
 * links; threads that make their first links at the same moment all look it
 * up and each must get its link.  Under the thread sanitizer the look-up must
 * show no unordered accesses.
 */
TEST_F(Symlink, FirstLinksFromManyThreadsAtOnce)
{
    // The race is only met in a process that has not made a link yet, for example when this test
    // is run by itself.
    unsigned const cThreads = 8;
    std::atomic<unsigned> cReady{0};
    // Sized before the threads start, so each writes its own element without a lock. The preset
    // status exposes a thread that never stored a result.
    std::vector<int> aRc(cThreads, VERR_IPE_UNINITIALIZED_STATUS);
    std::vector<std::thread> aThreads;
    // The index is captured by value, because the loop changes i while the threads are running.
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&, i] {
            std::string const strLink = path(("first" + std::to_string(i)).c_str());
            cReady.fetch_add(1);
            // Holds every thread back until all eight have arrived, so that the calls start close
            // together. Yielding lets the remaining threads run when there are fewer processors
            // than threads.
            while (cReady.load() < cThreads)
                std::this_thread::yield();
            aRc[i] = RTSymlinkCreate(strLink.c_str(), "file.txt", RTSYMLINKTYPE_FILE);
        });
    for (auto &Thread : aThreads)
        Thread.join();
    for (unsigned i = 0; i < cThreads; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(aRc[i], VINF_SUCCESS);
        EXPECT_EQ(readLink(path(("first" + std::to_string(i)).c_str())), "file.txt");
    }
}

TEST_F(Symlink, LinksMadeByLn)
{
    // Joined with &&, so the command's status is zero only if both links were made.
    std::string const strCmd = "ln -s file.txt '" + path("ln-rel") + "' && ln -s '" + path("dir") + "' '" + path("ln-abs") + "'";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    char *pszTarget = NULL;
    ASSERT_EQ(RTSymlinkReadA(path("ln-rel").c_str(), &pszTarget), VINF_SUCCESS);
    EXPECT_STREQ(pszTarget, "file.txt");
    RTStrFree(pszTarget);
    ASSERT_EQ(RTSymlinkReadA(path("ln-abs").c_str(), &pszTarget), VINF_SUCCESS);
    // The link holds a plain host path, and the reader must add the drive and the backslashes.
    EXPECT_EQ(std::string(pszTarget), dosOf(path("dir")));
    RTStrFree(pszTarget);
    EXPECT_TRUE(RTSymlinkExists(path("ln-abs").c_str()));
    EXPECT_FALSE(RTSymlinkIsDangling(path("ln-abs").c_str()));
}

// The order of the rules shows in the cases: a trailing separator makes a directory link, a target
// with a root is decided by what exists there, and any other target becomes a file link without a
// look at the disk.
TEST_F(Symlink, UnknownTypeDecision)
{
    struct { std::string strTarget; RTSYMLINKTYPE enmExpected; } const aCases[] =
    {
        { dosOf(path("dir")),       RTSYMLINKTYPE_DIR },    /* an existing directory */
        { dosOf(path("file.txt")),  RTSYMLINKTYPE_FILE },
        { dosOf(path("missing")),   RTSYMLINKTYPE_FILE },
        { "sub/dir/",               RTSYMLINKTYPE_DIR },    /* trailing separator */
        { "sub\\dir\\",             RTSYMLINKTYPE_DIR },
        { "dir",                    RTSYMLINKTYPE_FILE },   /* relative: a file link even though ./dir is one */
        { "file.txt",               RTSYMLINKTYPE_FILE },
        { "C:\\",                   RTSYMLINKTYPE_DIR },    /* only a root: decided by its attributes */
        { "\\",                     RTSYMLINKTYPE_DIR },
        /* A drive is a letter and a colon: these have no root. */
        { "1:x",                    RTSYMLINKTYPE_FILE },   /* relative, although ./1:x is a directory */
        { "1:\\",                   RTSYMLINKTYPE_DIR },    /* trailing separator */
    };
    // Together with the chdir this makes "1:x" and "dir" real directories relative to the current
    // one. A decision that looked them up would answer directory and fail the test.
    ASSERT_EQ(mkdir(path("1:x").c_str(), 0700), 0);
    ASSERT_EQ(chdir(m_strDir.c_str()), 0);
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.strTarget);
        PRTUTF16 pwszTarget;
        ASSERT_EQ(RTStrToUtf16(Case.strTarget.c_str(), &pwszTarget), VINF_SUCCESS);
        // The UTF-16 form is handed over with backslashes while the narrow form keeps its slashes,
        // so "sub/dir/" reaches the function with both kinds of separator.
        for (PRTUTF16 pwc = pwszTarget; *pwc; pwc++)
            if (*pwc == '/')
                *pwc = '\\';
        EXPECT_EQ(rtSymlinkWinResolveType(Case.strTarget.c_str(), pwszTarget), Case.enmExpected);
        RTUtf16Free(pwszTarget);
    }
    // The current directory belongs to the whole process, so it is moved out of the test directory
    // before TearDown deletes that.
    ASSERT_EQ(chdir("/"), 0);
}

// Covers a directory link, a file link and a link without a target, since deletion must act on the
// link in all three cases and must not need the target.
TEST_F(Symlink, DeleteRemovesOnlyTheLink)
{
    ASSERT_EQ(RTSymlinkCreate(path("to-dir").c_str(), dosOf(path("dir")).c_str(), RTSYMLINKTYPE_DIR), VINF_SUCCESS);
    ASSERT_EQ(RTSymlinkCreate(path("to-file").c_str(), dosOf(path("file.txt")).c_str(), RTSYMLINKTYPE_FILE), VINF_SUCCESS);
    ASSERT_EQ(RTSymlinkCreate(path("to-none").c_str(), dosOf(path("missing")).c_str(), RTSYMLINKTYPE_FILE), VINF_SUCCESS);
    for (const char *pszLink : { "to-dir", "to-file", "to-none" })
    {
        SCOPED_TRACE(pszLink);
        EXPECT_EQ(RTSymlinkDelete(path(pszLink).c_str(), 0), VINF_SUCCESS);
        EXPECT_FALSE(exists(path(pszLink)));
    }
    EXPECT_TRUE(exists(path("dir")));
    EXPECT_TRUE(exists(path("file.txt")));

    /* Not links. */
    EXPECT_EQ(RTSymlinkDelete(path("file.txt").c_str(), 0), VERR_NOT_SYMLINK);
    // The refusal must come before anything is removed.
    EXPECT_TRUE(exists(path("file.txt")));
    EXPECT_EQ(RTSymlinkDelete(path("dir").c_str(), 0), VERR_NOT_SYMLINK);
    // A name that does not exist is told apart from one that exists but is no link.
    EXPECT_EQ(RTSymlinkDelete(path("missing").c_str(), 0), VERR_FILE_NOT_FOUND);
}

TEST_F(Symlink, TestsAndErrors)
{
    /* The type is checked before the pointers. */
    EXPECT_EQ(RTSymlinkCreate(NULL, NULL, RTSYMLINKTYPE_INVALID), VERR_INVALID_PARAMETER);
    // A value outside the enumeration is refused just like RTSYMLINKTYPE_INVALID.
    EXPECT_EQ(RTSymlinkCreate(NULL, NULL, (RTSYMLINKTYPE)4), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSymlinkCreate(NULL, "x", RTSYMLINKTYPE_FILE), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSymlinkCreate(path("l").c_str(), NULL, RTSYMLINKTYPE_FILE), VERR_INVALID_POINTER);

    EXPECT_FALSE(RTSymlinkExists(path("file.txt").c_str()));
    EXPECT_FALSE(RTSymlinkExists(path("dir").c_str()));
    EXPECT_FALSE(RTSymlinkExists(path("missing").c_str()));
    // Dangling requires a link in the first place, so an ordinary file and a missing name both
    // give false.
    EXPECT_FALSE(RTSymlinkIsDangling(path("file.txt").c_str()));
    EXPECT_FALSE(RTSymlinkIsDangling(path("missing").c_str()));

    // A value that is neither null nor an allocation. Every read below fails, so there is nothing
    // to free.
    char *pszTarget = (char *)1;
    EXPECT_EQ(RTSymlinkReadA(path("file.txt").c_str(), &pszTarget), VERR_NOT_SYMLINK);
    EXPECT_EQ(RTSymlinkReadA(path("dir").c_str(), &pszTarget), VERR_NOT_SYMLINK);
    EXPECT_EQ(RTSymlinkReadA(path("missing").c_str(), &pszTarget), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTSymlinkReadA(path("file.txt").c_str(), NULL), VERR_INVALID_POINTER);
    char szBuf[16];
    EXPECT_EQ(RTSymlinkRead(path("missing").c_str(), szBuf, sizeof(szBuf)), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTSymlinkDelete(NULL, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTSymlinkReadA(NULL, &pszTarget), VERR_INVALID_POINTER);
}

TEST_F(Symlink, PlatformReparseData)
{
    std::string const strLink = path("plat"), strFile = path("file.txt");
    // Widens byte by byte, which is right because the path is plain ASCII.
    std::u16string const wstrLink = u"C:" + std::u16string(strLink.begin(), strLink.end());
    std::u16string const wstrFile = u"C:" + std::u16string(strFile.begin(), strFile.end());
    // The flags of 0 ask for a file link. The target does not exist, which creation must allow.
    ASSERT_TRUE(CreateSymbolicLinkW(wstrLink.c_str(), u"rel\\target", 0));
    EXPECT_EQ(readLink(path("plat")), "rel/target");
    // Cleared so that an error code left by an earlier call cannot pass for the expected one.
    SetLastError(0);
    EXPECT_FALSE(CreateSymbolicLinkW(wstrLink.c_str(), u"other", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);

    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself; without it the open would follow the
    // link to a target that does not exist.
    HANDLE hLink = CreateFileW(wstrLink.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(hLink, INVALID_HANDLE_VALUE);
    uint8_t abBuf[256];
    DWORD cb = 0;
    ASSERT_TRUE(DeviceIoControl(hLink, FSCTL_GET_REPARSE_POINT, NULL, 0, abBuf, sizeof(abBuf), &cb, NULL));
    // The fixed part takes 20 bytes: 8 for tag, length and reserved, 8 for the offsets and lengths
    // of two names, and 4 for the flags. "rel\target" has ten units, or 20 bytes, and is stored
    // twice, giving 60.
    EXPECT_EQ(cb, 20u + 2 * 20u);                       /* two names of ten units */
    uint32_t uTag, fFlags;
    memcpy(&uTag, abBuf, 4);
    // The flags follow the two 8-byte groups, hence offset 16. Copying avoids reading a 32-bit
    // value through a byte buffer with no promised alignment.
    memcpy(&fFlags, &abBuf[16], 4);
    EXPECT_EQ(uTag, IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(fFlags, (uint32_t)SYMLINK_FLAG_RELATIVE);
    SetLastError(0);
    // 30 bytes would hold the fixed part but not the names, since 60 are needed.
    EXPECT_FALSE(DeviceIoControl(hLink, FSCTL_GET_REPARSE_POINT, NULL, 0, abBuf, 30, &cb, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(CloseHandle(hLink));

    // Opening an ordinary file with the reparse flag works; the later query is what must fail.
    HANDLE hFile = CreateFileW(wstrFile.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(hFile, FSCTL_GET_REPARSE_POINT, NULL, 0, abBuf, sizeof(abBuf), &cb, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_A_REPARSE_POINT);
    EXPECT_TRUE(CloseHandle(hFile));
}
