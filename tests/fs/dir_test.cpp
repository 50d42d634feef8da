/*
 * Tests of directories: listings cross-checked with readdir(3) and stat(2)
 * (names, inodes, types, sizes, times to 100 ns), the listing order over
 * many reads of a large directory, attributes stored by another process,
 * the shown system directory, small entry records, NT
 * filters, the fall-back to the query class without ids, creating whole
 * paths, removing trees without following links (links made by ln -s, a
 * link in a subdirectory's place refused), the root refusal on an unmapped
 * drive and a UNC root, renaming, unknown types and the handle forms.
 */
#include <gtest/gtest.h>

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>

#include "r3/dir-internal.h"
#include "../Platform/posix/dospath.h"
#include "../Platform/posix/namematch.h"
#include "file/file-testdir.h"
#include "fs/fs-testutil.h"
#include "test-toolchain.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Cuts a stat time down to the 100 ns steps that NT times have, so that it can be compared for
// equality: 123,456,789 ns becomes 123,456,700. The cast comes before the multiplication so that
// the product is formed in 64 bits.
int64_t nsOf(const struct timespec &Ts)
{
    return (int64_t)Ts.tv_sec * 1000000000 + Ts.tv_nsec / 100 * 100;
}

// Gives each test its own temporary directory with three files, the directory "sub" and the link
// "lsub" to it. With "." and ".." that makes the 7 entries several tests count on, so a new entry
// in SetUp changes those numbers as well.
class Dir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        fsWriteFile(m_Dir.file("readme.txt"), "read me");
        fsWriteFile(m_Dir.file("setup.exe"), "MZ..");
        fsWriteFile(m_Dir.file("tenletters"), "");
        ASSERT_EQ(mkdir(m_Dir.file("sub").c_str(), 0755), 0);
        // The cd makes the link text the relative name "sub", and && keeps ln from making a link
        // elsewhere if the cd fails. The single quotes hold only for a path without a single quote
        // in it.
        std::string const strCmd = "cd '" + m_Dir.path() + "' && ln -s sub lsub";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }
    /** All entries of a listing by name (inode, type). */
    std::map<std::string, std::pair<uint64_t, RTDIRENTRYTYPE>> list(const std::string &strPath, int *prcEnd = nullptr,
                                                                    RTDIRFILTERTYPE enmFilter = RTDIRFILTERTYPE_NONE)
    {
        // Keyed by name, so the order is lost and a repeated name would collapse into one entry;
        // tests of the order read the handle themselves.
        std::map<std::string, std::pair<uint64_t, RTDIRENTRYTYPE>> Entries;
        RTDIR hDir;
        int rc = RTDirOpenFiltered(&hDir, strPath.c_str(), enmFilter, 0);
        // An ASSERT_ cannot be used in a function that returns a value, so a failed open is
        // recorded here and an empty map is returned, without touching the handle.
        EXPECT_EQ(rc, VINF_SUCCESS) << strPath;
        if (RT_FAILURE(rc))
            return Entries;
        RTDIRENTRY Entry;
        while (RT_SUCCESS(rc = RTDirRead(hDir, &Entry, NULL)))
            Entries[Entry.szName] = std::make_pair(Entry.INodeId, Entry.enmType);
        // Hands out the status that ended the loop, so the caller can tell a proper end from a
        // read error.
        if (prcEnd)
            *prcEnd = rc;
        EXPECT_EQ(RTDirRead(hDir, &Entry, NULL), rc);       /* the end stays the end */
        EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
        return Entries;
    }
    FileTestDir m_Dir;
};

TEST_F(Dir, ListingMatchesReaddir)
{
    int rcEnd = 0;
    auto Entries = list(m_Dir.path(), &rcEnd);
    EXPECT_EQ(rcEnd, VERR_NO_MORE_FILES);
    DIR *pDir = opendir(m_Dir.path().c_str());
    ASSERT_NE(pDir, nullptr);
    // Each readdir name is looked up in the listing, and the equal counts afterwards show that the
    // listing has nothing beyond them. Neither check would be enough alone.
    size_t cReaddir = 0;
    while (struct dirent *pEnt = readdir(pDir))
    {
        cReaddir++;
        auto It = Entries.find(pEnt->d_name);
        ASSERT_NE(It, Entries.end()) << pEnt->d_name;
        // For "lsub" this is the inode of the link itself, not that of "sub".
        EXPECT_EQ(It->second.first, (uint64_t)pEnt->d_ino) << pEnt->d_name;
    }
    closedir(pDir);
    EXPECT_EQ(cReaddir, Entries.size());
    // These lookups come after the count check because operator[] inserts a name it does not find,
    // which would change the size.
    EXPECT_EQ(Entries["readme.txt"].second, RTDIRENTRYTYPE_FILE);
    EXPECT_EQ(Entries["sub"].second, RTDIRENTRYTYPE_DIRECTORY);
    EXPECT_EQ(Entries["lsub"].second, RTDIRENTRYTYPE_SYMLINK);
    EXPECT_EQ(Entries["."].second, RTDIRENTRYTYPE_DIRECTORY);

    /* An empty directory: "." and ".." first, then the end. */
    auto Empty = list(m_Dir.file("sub"), &rcEnd);
    EXPECT_EQ(Empty.size(), 2u);
    EXPECT_EQ(Empty.count("."), 1u);
    EXPECT_EQ(Empty.count(".."), 1u);
}

/*
 * Listings made by several threads at once: each handle's first query picks
 * its query class from the system version, which every thread reads at the
 * same moment.  Each listing must match the one made alone, and under the
 * thread sanitizer the version read must show no unordered accesses.
 */
TEST_F(Dir, ListingsFromManyThreadsAtOnce)
{
    auto const Alone = list(m_Dir.path());
    // Stops here if the reference listing is incomplete; otherwise the threads could agree with a
    // wrong one.
    ASSERT_EQ(Alone.size(), 7u);
    unsigned const cThreads = 8;
    // A start gate: each thread counts itself in and spins until all eight have arrived, so that
    // their first queries overlap. Without it an early thread could be done before the last one
    // starts.
    std::atomic<unsigned> cReady{0};
    // Sized before the threads start, and each thread writes only the element of its own index, so
    // no lock is needed and nothing is reallocated under them. The lambda copies i because the
    // loop goes on changing it.
    std::vector<std::map<std::string, std::pair<uint64_t, RTDIRENTRYTYPE>>> aListings(cThreads);
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < cThreads; i++)
        aThreads.emplace_back([&, i] {
            cReady.fetch_add(1);
            while (cReady.load() < cThreads)
                std::this_thread::yield();
            // Odd threads use the host path and even ones its DOS form. Each round overwrites the
            // last, so only the fourth listing is compared with Alone; the earlier ones are
            // covered by the checks inside list().
            for (unsigned iRound = 0; iRound < 4; iRound++)
                aListings[i] = list(i & 1 ? m_Dir.path() : fsDosPath(m_Dir.path()));
        });
    // The listings may be read only after the joins, which order the threads' writes before the
    // comparisons.
    for (auto &Thread : aThreads)
        Thread.join();
    for (unsigned i = 0; i < cThreads; i++)
        EXPECT_EQ(aListings[i], Alone) << i;
}

// The lambda fills a new directory, works out the expected order itself with platNameLess on the
// UTF-16 names, then walks the directory through RTDirRead and through the find calls, comparing
// position by position. An ASSERT_ inside it leaves only the lambda, so the second call still runs
// after a failure in the first.
TEST_F(Dir, ListingOrderOverManyBatches)
{
    /* Every listing gives its names in NTFS order, through the NT query (several queries for the
       large directory) and through the find calls; a name that is not UTF-8 is left out. */
    auto check = [this](const char *pszDir, std::vector<std::string> aNames)
    {
        SCOPED_TRACE(pszDir);
        ASSERT_EQ(mkdir(m_Dir.file(pszDir).c_str(), 0755), 0);
        for (const std::string &strName : aNames)
            fsWriteFile(m_Dir.file((std::string(pszDir) + "/" + strName).c_str()), "");
        // Created on disk but not added to aNames, so the count check fails if a listing shows it.
        fsWriteFile(m_Dir.file((std::string(pszDir) + "/bad-\xff").c_str()), "");

        // Keeps both forms of each name: UTF-16 for sorting and for the find calls, UTF-8 for
        // RTDirRead.
        std::vector<std::pair<std::u16string, std::string>> aExpected;
        // The dot entries join only after the files are written, since mkdir has made them
        // already. They go through the same sort as the rest. aNames is a copy, so the caller's
        // list stays as it was.
        aNames.push_back(".");
        aNames.push_back("..");
        for (const std::string &strName : aNames)
        {
            std::u16string wstrName;
            ASSERT_TRUE(platUtf8ToUtf16(strName.c_str(), wstrName)) << strName;
            aExpected.emplace_back(wstrName, strName);
        }
        std::sort(aExpected.begin(), aExpected.end(),
                  [](const auto &A, const auto &B) { return platNameLess(A.first, B.first); });

        RTDIR hDir;
        ASSERT_EQ(RTDirOpen(&hDir, m_Dir.file(pszDir).c_str()), VINF_SUCCESS);
        std::vector<std::string> aListed;
        RTDIRENTRY Entry;
        int rc;
        while (RT_SUCCESS(rc = RTDirRead(hDir, &Entry, NULL)))
            aListed.push_back(Entry.szName);
        EXPECT_EQ(rc, VERR_NO_MORE_FILES);
        EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
        // The sizes have to match before the loop indexes both vectors with one counter.
        ASSERT_EQ(aListed.size(), aExpected.size());
        for (size_t i = 0; i < aListed.size(); i++)
            ASSERT_EQ(aListed[i], aExpected[i].second) << "at " << i;

        std::string const strPattern = m_Dir.file(pszDir) + "/*";
        WIN32_FIND_DATAW Data;
        // Widens the pattern byte by byte, which is right only for an ASCII path. The temporary
        // string lives until the call returns.
        HANDLE hFind = FindFirstFileW(std::u16string(strPattern.begin(), strPattern.end()).c_str(), &Data);
        ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
        size_t i = 0;
        // FindFirstFileW has already delivered the first entry, so the body runs before the first
        // FindNextFileW.
        do
        {
            // Keeps the index in range if the find calls return too many names; the count after
            // the loop catches a listing that stops early.
            ASSERT_LT(i, aExpected.size());
            ASSERT_EQ(std::u16string(Data.cFileName), aExpected[i].first) << "at " << i;
            i++;
        } while (FindNextFileW(hFind, &Data));
        EXPECT_EQ(i, aExpected.size());
        EXPECT_TRUE(FindClose(hFind));
    };

    /* More names than one read of the directory returns, with case, punctuation, non-ASCII and
       control-character names. */
    std::vector<std::string> aNames = { "b", "B.x", "a", "_", "z", "Z1", "\x01", "\x01z", "-", "~",
                                        "\xc3\xa9t\xc3\xa9", "\xc3\x89TE", "\xc3\xa0", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                        "ab", "abc", "ABC2", "...", ".hidden" };
    // The multiplication scatters the numbers, so the files are not created in sorted order: i = 1
    // gives 7919, and i = 13 gives 102947 % 100003 = 2944. As 7919 and 100003 share no factor, no
    // number repeats below i = 100003, and the names stay distinct even when case is ignored. The
    // largest product, 11999 * 7919, fits in 32 bits.
    for (unsigned i = 0; i < 12000; i++)
        aNames.push_back((i % 3 == 0 ? "Entry-with-a-longer-name-" : i % 3 == 1 ? "entry-with-a-longer-name-"
                                                                                : "ENTRY-WITH-A-LONGER-NAME-")
                         + std::to_string(i * 7919u % 100003u));
    check("many", aNames);

    /* Names that all start alike, one of them being just that start, differing in case and beyond
       the first four units behind it. */
    check("alike", { "img", "IMG_", "img_0001.jpg", "IMG_0001.JPG2", "img_0001.jpeg", "Img_00010", "img_0002",
                     "img_\xc3\xa9", "img_\xc3\x89x", "IMG_\xf0\x9f\x98\x80", "img_~", "img-", "imgA", "imga" });
}

TEST_F(Dir, SystemDirectoryListing)
{
    /* Not on the disk here: the layer shows the directory with the system modules' placeholder files. */
    EXPECT_TRUE(RTDirExists("C:\\Windows\\System32"));
    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, "C:\\Windows\\System32"), VINF_SUCCESS);
    std::vector<std::string> aNames;
    RTDIRENTRYEX Entry;
    int rc;
    while (RT_SUCCESS(rc = RTDirReadEx(hDir, &Entry, NULL, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF)))
    {
        aNames.push_back(Entry.szName);
        // The dot entries are directories, so the checks for empty, read-only files below do not
        // apply to them.
        if (RTDirEntryExIsStdDotLink(&Entry))
        {
            EXPECT_TRUE(RTFS_IS_DIRECTORY(Entry.Info.Attr.fMode)) << Entry.szName;
            continue;
        }
        SCOPED_TRACE(Entry.szName);
        EXPECT_TRUE(RTFS_IS_FILE(Entry.Info.Attr.fMode));
        EXPECT_TRUE(Entry.Info.Attr.fMode & RTFS_DOS_READONLY);
        EXPECT_EQ(Entry.Info.cbObject, 0);
        // Each listed name must also be reachable by its path, and the path query must report the
        // same DOS attributes as the listing record.
        std::string const strPath = std::string("C:\\Windows\\System32\\") + Entry.szName;
        EXPECT_TRUE(RTFileExists(strPath.c_str()));
        RTFSOBJINFO Info;
        ASSERT_EQ(RTPathQueryInfo(strPath.c_str(), &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
        EXPECT_EQ(Info.Attr.fMode & RTFS_DOS_MASK, Entry.Info.Attr.fMode & RTFS_DOS_MASK);
    }
    // The loop ends on any failure, so the status is checked to be the real end of the listing.
    EXPECT_EQ(rc, VERR_NO_MORE_FILES);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
    // Two dot entries and at least the two modules named below; this also guards the indexing that
    // follows.
    ASSERT_GE(aNames.size(), 4u);
    EXPECT_EQ(aNames[0], ".");
    EXPECT_EQ(aNames[1], "..");
    // Counting, rather than searching, also catches a module that is listed twice.
    EXPECT_EQ(std::count(aNames.begin(), aNames.end(), "kernel32.dll"), 1);
    EXPECT_EQ(std::count(aNames.begin(), aNames.end(), "ntdll.dll"), 1);

    /* A filtered open applies the NT filter to the placeholders too. */
    ASSERT_EQ(RTDirOpenFiltered(&hDir, "C:\\Windows\\System32\\N*", RTDIRFILTERTYPE_WINNT, 0), VINF_SUCCESS);
    RTDIRENTRY Plain;
    // The upper-case pattern finds the lower-case name, and the dot entries are filtered out, as
    // the very first read returns the module and the second the end.
    ASSERT_EQ(RTDirRead(hDir, &Plain, NULL), VINF_SUCCESS);
    EXPECT_STREQ(Plain.szName, "ntdll.dll");
    EXPECT_EQ(Plain.enmType, RTDIRENTRYTYPE_FILE);
    EXPECT_EQ(RTDirRead(hDir, &Plain, NULL), VERR_NO_MORE_FILES);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
}

TEST_F(Dir, ListingShowsAttributesStoredElsewhere)
{
    /* Stored attributes written by another process straight into the extended attribute, and one set
       through the path calls, show in the listing records exactly as the path query reports them. */
    fsWriteFile(m_Dir.file("byother"), "x");
    fsWriteFile(m_Dir.file("bypath"), "x");
    // The child writes the attribute with setxattr, past the file calls under test, so the parent
    // can learn of it only from the disk.
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        unsigned char const ab[4] = { 0x06 /* hidden, system */, 0, 0, 0 };
        // _exit skips the exit handlers and buffered output the child inherited from the test
        // program. The exit code carries the result: 0 if the attribute was stored, 1 if not.
        _exit(setxattr(m_Dir.file("byother").c_str(), "user.dosattrib", ab, sizeof(ab), 0) == 0 ? 0 : 1);
    }
    int iStatus = -1;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    // A failed setxattr skips the test instead of failing it, before anything that depends on the
    // attribute is checked.
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    std::u16string wstrByPath;
    ASSERT_TRUE(platUtf8ToUtf16(m_Dir.file("bypath").c_str(), wstrByPath));
    ASSERT_TRUE(SetFileAttributesW(wstrByPath.c_str(), FILE_ATTRIBUTE_HIDDEN));

    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, m_Dir.path().c_str()), VINF_SUCCESS);
    RTDIRENTRYEX Entry;
    // Without this count the test would pass even if the two files never appeared in the listing.
    unsigned cChecked = 0;
    while (RT_SUCCESS(RTDirReadEx(hDir, &Entry, NULL, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF)))
    {
        if (RTDirEntryExIsStdDotLink(&Entry))
            continue;
        RTFSOBJINFO Info;
        // Asks about the link itself, as the listing does; otherwise "lsub" would be compared with
        // the attributes of its target.
        ASSERT_EQ(RTPathQueryInfoEx(m_Dir.file(Entry.szName).c_str(), &Info, RTFSOBJATTRADD_NOTHING,
                                    RTPATH_F_LINK_ITSELF), VINF_SUCCESS) << Entry.szName;
        EXPECT_EQ(Entry.Info.Attr.fMode & RTFS_DOS_MASK, Info.Attr.fMode & RTFS_DOS_MASK) << Entry.szName;
        if (!strcmp(Entry.szName, "byother"))
        {
            EXPECT_TRUE(Entry.Info.Attr.fMode & RTFS_DOS_HIDDEN);
            EXPECT_TRUE(Entry.Info.Attr.fMode & RTFS_DOS_SYSTEM);
            cChecked++;
        }
        if (!strcmp(Entry.szName, "bypath"))
        {
            EXPECT_TRUE(Entry.Info.Attr.fMode & RTFS_DOS_HIDDEN);
            cChecked++;
        }
    }
    EXPECT_EQ(cChecked, 2u);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
}

TEST_F(Dir, SmallRecordsAndFullEntries)
{
    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, m_Dir.path().c_str()), VINF_SUCCESS);
    std::set<std::string> Names;
    for (;;)
    {
        union { RTDIRENTRYEX Ex; uint8_t ab[600]; } u;
        // 218 is the smallest size accepted and fits a one-byte name: 217 bytes besides the name,
        // terminator included. So "." fits at once, while ".." needs 219 and "readme.txt" 227;
        // those reads overflow, put the needed size in cb and succeed when repeated with it.
        size_t cb = 218;
        int rc = RTDirReadEx(hDir, &u.Ex, &cb, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_ITSELF);
        if (rc == VERR_NO_MORE_FILES)
            break;
        // Saved before the retry, which gets the address of cb and could change it.
        size_t const cbNeeded = cb;
        if (rc == VERR_BUFFER_OVERFLOW)
        {
            /* Names longer than one byte need more; the same entry comes back. */
            ASSERT_GT(cbNeeded, 218u);
            rc = RTDirReadEx(hDir, &u.Ex, &cb, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_ITSELF);
        }
        ASSERT_EQ(rc, VINF_SUCCESS);
        EXPECT_EQ(cbNeeded, u.Ex.cbName + 217u);
        Names.insert(u.Ex.szName);
        EXPECT_EQ(u.Ex.cwcShortName, 0);
        // Expected to be 1 for directories too; it is not compared with st_nlink.
        EXPECT_EQ(u.Ex.Info.Attr.u.Unix.cHardlinks, 1u);
        struct stat St;
        // lstat describes the link itself, in step with RTPATH_F_LINK_ITSELF above.
        ASSERT_EQ(lstat(m_Dir.file(u.Ex.szName).c_str(), &St), 0);
        /* ".." is the temporary directory itself, which other processes change at any time. */
        bool const fParent = !strcmp(u.Ex.szName, "..");
        if (!fParent)
        {
            EXPECT_EQ(u.Ex.Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_mtim)) << u.Ex.szName;
        }
        if (!S_ISLNK(St.st_mode) && !fParent)   /* following a link to type it reads the link, a new access */
        {
            EXPECT_EQ(u.Ex.Info.AccessTime.i64NanosecondsRelativeToUnixEpoch, nsOf(St.st_atim)) << u.Ex.szName;
        }
        if (S_ISREG(St.st_mode))
        {
            EXPECT_EQ(u.Ex.Info.cbObject, St.st_size);
        }
        std::string const strName = u.Ex.szName;
        if (strName == "setup.exe")
        {
            // The permission bits are fixed expectations, not taken from St: setup.exe has the
            // execute bits and readme.txt does not.
            EXPECT_EQ(u.Ex.Info.Attr.fMode & 0777u, 0777u);
        }
        else if (strName == "readme.txt")
        {
            EXPECT_EQ(u.Ex.Info.Attr.fMode & 0777u, 0666u);
        }
        else if (strName == "lsub")
        {
            EXPECT_TRUE(RTFS_IS_SYMLINK(u.Ex.Info.Attr.fMode));
        }
    }
    // Seven distinct names show that the overflowing reads skipped no entry.
    EXPECT_EQ(Names.size(), 7u);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);

    /* The short form: 16 bytes for a 10-byte name reports 25, and the retry gets it. */
    ASSERT_EQ(RTDirOpenFiltered(&hDir, m_Dir.file("tenletters").c_str(), RTDIRFILTERTYPE_WINNT, 0), VINF_SUCCESS);
    RTDIRENTRY Entry;
    size_t cb = 16;
    EXPECT_EQ(RTDirRead(hDir, &Entry, &cb), VERR_BUFFER_OVERFLOW);
    // 25 is the 10-byte name plus 15 bytes for the fixed part and the terminator. The smallest
    // size is therefore 16, and the 15 tried below is refused.
    EXPECT_EQ(cb, 25u);
    EXPECT_EQ(RTDirRead(hDir, &Entry, &cb), VINF_SUCCESS);
    EXPECT_STREQ(Entry.szName, "tenletters");
    cb = 15;
    // The only entry has been read by now, so this status shows that the arguments are checked
    // before the end of the listing is reported. The same goes for the refused calls that follow.
    EXPECT_EQ(RTDirRead(hDir, &Entry, &cb), VERR_INVALID_PARAMETER);
    union { RTDIRENTRYEX Ex; uint8_t ab[600]; } u;
    cb = 217;
    EXPECT_EQ(RTDirReadEx(hDir, &u.Ex, &cb, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirReadEx(hDir, &u.Ex, NULL, RTFSOBJATTRADD_NOTHING, 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirReadEx(hDir, &u.Ex, NULL, (RTFSOBJATTRADD)9, RTPATH_F_LINK_ITSELF), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirRead(hDir, &Entry, NULL), VERR_NO_MORE_FILES);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
#ifndef KIVORT_TEST_SANITIZER_ALLOCATOR
    /* A second close sees the dead record (a sanitizer rightly objects to the read of freed memory). */
    EXPECT_EQ(RTDirClose(hDir), VERR_INVALID_PARAMETER);
#endif
    EXPECT_EQ(RTDirRead(NULL, &Entry, NULL), VERR_INVALID_POINTER);
}

TEST_F(Dir, Filters)
{
    RTDIRFILTERTYPE const enmNt = RTDIRFILTERTYPE_WINNT;
    int rcEnd = 0;
    // The filter ignores case, and the dot entries do not match it.
    auto Txt = list(m_Dir.file("*.TXT"), &rcEnd, enmNt);
    EXPECT_EQ(Txt.size(), 1u);
    EXPECT_EQ(Txt.count("readme.txt"), 1u);
    // With a trailing slash no name is left to act as a filter, so the whole directory is listed.
    auto All = list(m_Dir.path() + "/", &rcEnd, enmNt);
    EXPECT_EQ(All.size(), 7u);
    auto Exact = list(m_Dir.file("README.TXT"), &rcEnd, enmNt);
    EXPECT_EQ(Exact.size(), 1u);
    // A filter without a match still opens; the first read then reports the end.
    auto None = list(m_Dir.file("*.none"), &rcEnd, enmNt);
    EXPECT_TRUE(None.empty());
    EXPECT_EQ(rcEnd, VERR_NO_MORE_FILES);

    RTDIR hDir;
    // The two Unix filter types are known but not implemented, which is a different status from
    // that of the unknown value 7. The handle is not closed after these calls because each open
    // has to fail.
    EXPECT_EQ(RTDirOpenFiltered(&hDir, m_Dir.path().c_str(), RTDIRFILTERTYPE_UNIX, 0), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTDirOpenFiltered(&hDir, m_Dir.path().c_str(), RTDIRFILTERTYPE_UNIX_UPCASED, 0), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(RTDirOpenFiltered(&hDir, m_Dir.path().c_str(), (RTDIRFILTERTYPE)7, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirOpenFiltered(&hDir, m_Dir.path().c_str(), RTDIRFILTERTYPE_NONE, 2), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTDirOpen(&hDir, m_Dir.file("missing").c_str()), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTDirOpen(&hDir, m_Dir.file("readme.txt").c_str()), VERR_NOT_A_DIRECTORY);
    EXPECT_EQ(RTDirOpen(NULL, m_Dir.path().c_str()), VERR_INVALID_POINTER);
}

TEST_F(Dir, ClassWithoutIds)
{
    /* Five refused queries exhaust the first recovery pass; the second takes the class without ids. */
    platFaultInject("NtQueryDirectoryFile", ERROR_INVALID_PARAMETER, 5);
    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, m_Dir.path().c_str()), VINF_SUCCESS);
    RTDIRENTRY Entry;
    size_t cEntries = 0;
    while (RTDirRead(hDir, &Entry, NULL) == VINF_SUCCESS)
    {
        // A zero id shows that the class without ids was really used; the normal listing reports
        // the inode numbers.
        EXPECT_EQ(Entry.INodeId, 0u);
        cEntries++;
    }
    // Comes before the remaining checks so that no leftover fault reaches the close or a later
    // test.
    platFaultReset();
    // The full count shows that the repeated queries neither lost an entry nor returned one twice.
    EXPECT_EQ(cEntries, 7u);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
}

// The steps build on each other: "new", "kept" and "a/b/c" are made first, and the later removals
// and renames rely on them.
TEST_F(Dir, CreateRemoveRename)
{
    std::string const strNew = m_Dir.file("new");
    EXPECT_EQ(RTDirCreate(strNew.c_str(), 0755, 0), VINF_SUCCESS);
    RTFSOBJINFO Info;
    ASSERT_EQ(RTPathQueryInfo(strNew.c_str(), &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    // A new directory gets this attribute by default; "kept" below is made with the flag that
    // leaves it off.
    EXPECT_TRUE(Info.Attr.fMode & RTFS_DOS_NT_NOT_CONTENT_INDEXED);
    /* The listing carries the stored attribute too. */
    RTDIR hDir;
    // The path without a trailing slash filters the parent directory for "new", so the first read
    // returns the directory itself and not its contents.
    ASSERT_EQ(RTDirOpenFiltered(&hDir, strNew.c_str(), RTDIRFILTERTYPE_WINNT, 0), VINF_SUCCESS);
    RTDIRENTRYEX EntryEx;
    ASSERT_EQ(RTDirReadEx(hDir, &EntryEx, NULL, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF), VINF_SUCCESS);
    EXPECT_STREQ(EntryEx.szName, "new");
    EXPECT_TRUE(EntryEx.Info.Attr.fMode & RTFS_DOS_NT_NOT_CONTENT_INDEXED);
    EXPECT_TRUE(RTFS_IS_DIRECTORY(EntryEx.Info.Attr.fMode));
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
    EXPECT_EQ(RTDirCreate(strNew.c_str(), 0755, 0), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTDirCreate(m_Dir.file("no/new").c_str(), 0755, 0), VERR_PATH_NOT_FOUND);
    // The mode contradicts itself, with the file type next to the DOS directory bit.
    EXPECT_EQ(RTDirCreate(m_Dir.file("bad").c_str(), RTFS_TYPE_FILE | 0644 | RTFS_DOS_DIRECTORY, 0), VERR_INVALID_FMODE);
    EXPECT_EQ(RTDirCreate(m_Dir.file("kept").c_str(), RTFS_TYPE_DIRECTORY | 0755, RTDIRCREATE_KEEP_CONTENT_INDEXED),
              VINF_SUCCESS);
    ASSERT_EQ(RTPathQueryInfo(m_Dir.file("kept").c_str(), &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_FALSE(Info.Attr.fMode & RTFS_DOS_NT_NOT_CONTENT_INDEXED);

    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("a/b/c").c_str(), 0755), VINF_SUCCESS);
    EXPECT_TRUE(RTDirExists(m_Dir.file("a/b/c").c_str()));
    // Making the same path again succeeds, unlike with RTDirCreate, and a trailing slash makes no
    // difference.
    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("a/b/c/").c_str(), 0755), VINF_SUCCESS);
    // A file in the middle of the path gives another status than a file at its end, which is
    // tested next.
    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("readme.txt/x").c_str(), 0755), VERR_PATH_NOT_FOUND);
    /* A file in the place of the last directory is no success. */
    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("readme.txt").c_str(), 0755), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("readme.txt/").c_str(), 0755), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTDirCreateFullPath(m_Dir.file("lsub").c_str(), 0755), VINF_SUCCESS);     /* a link to a directory */

    EXPECT_EQ(RTDirRemove(m_Dir.file("a").c_str()), VERR_DIR_NOT_EMPTY);
    EXPECT_EQ(RTDirRemove(m_Dir.file("readme.txt").c_str()), VERR_NOT_A_DIRECTORY);
    EXPECT_EQ(RTDirRemove(m_Dir.file("a/b/c").c_str()), VINF_SUCCESS);

    EXPECT_EQ(RTDirRename(m_Dir.file("readme.txt").c_str(), m_Dir.file("x").c_str(), 0), VERR_NOT_A_DIRECTORY);
    EXPECT_EQ(RTDirRename(strNew.c_str(), m_Dir.file("kept").c_str(), 0), VERR_ALREADY_EXISTS);
    // The refused renames must leave "new" where it is, as the last one, with valid arguments,
    // still has to find it.
    EXPECT_EQ(RTDirRename(strNew.c_str(), m_Dir.file("renamed").c_str(), 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirRename(strNew.c_str(), "", 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTDirRename(strNew.c_str(), m_Dir.file("renamed").c_str(), 0), VINF_SUCCESS);
    EXPECT_TRUE(RTDirExists(m_Dir.file("renamed").c_str()));

    EXPECT_EQ(RTDirFlush(m_Dir.path().c_str()), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTDirFlushParent(m_Dir.file("renamed").c_str()), VERR_NOT_SUPPORTED);
    // The length is checked first: the 5000-character path overflows the buffer before the missing
    // support is reported.
    EXPECT_EQ(RTDirFlushParent(std::string(5000, 'x').c_str()), VERR_BUFFER_OVERFLOW);
}

TEST_F(Dir, RemoveRecursive)
{
    /* A tree with a link out of it: the link's target is never touched. */
    FileTestDir Outside;
    ASSERT_TRUE(Outside.ok());
    fsWriteFile(Outside.file("precious"), "keep");
    ASSERT_EQ(RTDirCreateFullPath(m_Dir.file("tree/x/y").c_str(), 0755), VINF_SUCCESS);
    fsWriteFile(m_Dir.file("tree/x/y/f"), "f");
    fsWriteFile(m_Dir.file("tree/g"), "g");
    std::string const strCmd = "ln -s '" + Outside.path() + "' '" + m_Dir.file("tree/x/out") + "'";
    ASSERT_EQ(system(strCmd.c_str()), 0);
    // The link is left in place, so "tree/x" and "tree" cannot be emptied and the call fails. The
    // removal still goes on past the link, which is why "y" and "g" are gone afterwards.
    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.file("tree").c_str(), 0), VERR_DIR_NOT_EMPTY);
    EXPECT_TRUE(fsExists(Outside.file("precious")));
    EXPECT_TRUE(fsExists(m_Dir.file("tree/x/out")));
    EXPECT_FALSE(fsExists(m_Dir.file("tree/x/y")));
    EXPECT_FALSE(fsExists(m_Dir.file("tree/g")));
    // unlink removes the link and not its target, and clears the way for the next call to finish.
    ASSERT_EQ(unlink(m_Dir.file("tree/x/out").c_str()), 0);
    // With this flag the top directory itself stays; the call after it removes that too.
    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.file("tree").c_str(), RTDIRRMREC_F_CONTENT_ONLY), VINF_SUCCESS);
    EXPECT_TRUE(fsExists(m_Dir.file("tree")));
    EXPECT_FALSE(fsExists(m_Dir.file("tree/x")));
    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.file("tree/").c_str(), 0), VINF_SUCCESS);
    EXPECT_FALSE(fsExists(m_Dir.file("tree")));

    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.file("missing").c_str(), 0), VINF_SUCCESS);
    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.file("readme.txt").c_str(), 0), VERR_NOT_A_DIRECTORY);
    EXPECT_EQ(RTDirRemoveRecursive(m_Dir.path().c_str(), 2), VERR_INVALID_PARAMETER);
    /* Roots are refused; never tried on C:\. */
    EXPECT_EQ(RTDirRemoveRecursive("E:\\", 0), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTDirRemoveRecursive("\\\\server\\share", 0), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTDirRemoveRecursive("\\\\server\\share\\", 0), VERR_ACCESS_DENIED);

    /* A link in a directory's place is refused by the opening the removal uses. */
    RTDIR hDir;
    // A trailing slash normally makes a path resolve through the link, so this is the harder form
    // to refuse. The real directory opened next shows that the refusal is due to the link.
    EXPECT_EQ(rtDirOpenNoFollow(&hDir, (m_Dir.file("lsub") + "/").c_str()), VERR_NOT_A_DIRECTORY);
    ASSERT_EQ(rtDirOpenNoFollow(&hDir, m_Dir.file("sub").c_str()), VINF_SUCCESS);
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
}

TEST_F(Dir, UnknownTypesAndHandleForms)
{
    RTDIRENTRYTYPE enmType = RTDIRENTRYTYPE_UNKNOWN;
    // The second argument chooses whether a link is followed: false reports the link, true its
    // target. In the second call enmType already says symlink and is still resolved further.
    EXPECT_EQ(RTDirQueryUnknownType(m_Dir.file("lsub").c_str(), false, &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIRENTRYTYPE_SYMLINK);
    EXPECT_EQ(RTDirQueryUnknownType(m_Dir.file("lsub").c_str(), true, &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIRENTRYTYPE_DIRECTORY);
    enmType = RTDIRENTRYTYPE_FILE;
    // A type that is already known is kept without a look at the disk, so even a missing path
    // succeeds. Resetting it to unknown below forces the lookup, and that fails.
    EXPECT_EQ(RTDirQueryUnknownType(m_Dir.file("missing").c_str(), true, &enmType), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIRENTRYTYPE_FILE);
    enmType = RTDIRENTRYTYPE_UNKNOWN;
    EXPECT_EQ(RTDirQueryUnknownType(m_Dir.file("missing").c_str(), true, &enmType), VERR_FILE_NOT_FOUND);
    RTFSOBJINFO Info;
    EXPECT_EQ(RTDirQueryUnknownTypeEx(m_Dir.file("readme.txt").c_str(), false, &enmType, &Info), VINF_SUCCESS);
    EXPECT_EQ(enmType, RTDIRENTRYTYPE_FILE);
    // The seven bytes of "read me" written in SetUp.
    EXPECT_EQ(Info.cbObject, 7);

    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, m_Dir.file("sub").c_str()), VINF_SUCCESS);
    RTTIMESPEC Time;
    // A whole number of seconds, so nothing is lost to the 100 ns steps and the time can be
    // compared exactly after it is read back.
    Time.i64NanosecondsRelativeToUnixEpoch = INT64_C(1400000000000000000);
    EXPECT_EQ(RTDirSetTimes(hDir, NULL, &Time, NULL, NULL), VINF_SUCCESS);
    EXPECT_EQ(RTDirQueryInfo(hDir, &Info, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    EXPECT_TRUE(RTFS_IS_DIRECTORY(Info.Attr.fMode));
    EXPECT_EQ(Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch, Time.i64NanosecondsRelativeToUnixEpoch);
    RTDIRENTRY Entry;
    // Setting the times and querying the handle must not move the listing on: the first read still
    // returns a dot entry.
    ASSERT_EQ(RTDirRead(hDir, &Entry, NULL), VINF_SUCCESS);
    EXPECT_TRUE(RTDirEntryIsStdDotLink(&Entry));
    EXPECT_EQ(RTDirClose(hDir), VINF_SUCCESS);
#ifndef KIVORT_TEST_SANITIZER_ALLOCATOR
    EXPECT_EQ(RTDirQueryInfo(hDir, &Info, RTFSOBJATTRADD_NOTHING), VERR_INVALID_PARAMETER);
#endif
    EXPECT_EQ(RTDirSetTimes(NULL, NULL, &Time, NULL, NULL), VERR_INVALID_PARAMETER);

    RTDIRENTRYEX EntryEx;
    // The record is filled in by hand, so cbName has to be kept in step with szName. The name
    // "..x" starts like a dot entry but is three bytes long, which catches a test that looks only
    // at the beginning.
    memset(&EntryEx, 0, sizeof(EntryEx));
    strcpy(EntryEx.szName, "..");
    EntryEx.cbName = 2;
    EXPECT_TRUE(RTDirEntryExIsStdDotLink(&EntryEx));
    strcpy(EntryEx.szName, "..x");
    EntryEx.cbName = 3;
    EXPECT_FALSE(RTDirEntryExIsStdDotLink(&EntryEx));
}

} /* namespace */
