/*
 * Tests of the platform layer's full path names, current directory, find
 * calls (NT wildcards, NTFS order, stored and derived attributes in
 * listings), name matcher (the shared case table), information by handle
 * (links opened as themselves, devices) and file times, and directory
 * creation and removal errors.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "../Platform/posix/file.h"
#include "../Platform/posix/namematch.h"
#include "file/file-testdir.h"
#include "fs/ntfilter-cases.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Widens byte by byte without decoding UTF-8, so it is meant for ASCII text, as the names in these
// tests are.
std::u16string u16(const std::string &str)
{
    return std::u16string(str.begin(), str.end());
}

// The reverse of u16: each unit is cut to one byte, which keeps ASCII intact and loses anything
// above it.
std::string u8(const std::u16string &wstr)
{
    return std::string(wstr.begin(), wstr.end());
}

// Gives the DOS spelling expected for an absolute POSIX path, with the root as drive C: "/tmp/t"
// becomes "C:\tmp\t".
std::string dos(const std::string &strPosix)
{
    std::string str = "C:" + strPosix;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    return str;
}

// Runs each test with the scratch directory as the current one, so that relative names can be
// tested. The current directory belongs to the whole process, so TearDown has to put it back;
// m_Dir is destroyed after that, when the process no longer stands in the directory.
class PlatFsCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        char sz[4096];
        ASSERT_NE(getcwd(sz, sizeof(sz)), nullptr);
        m_strOldCwd = sz;
        // Goes in with forward slashes and no drive letter, a spelling the layer has to accept, as
        // it does for the paths that wide() builds.
        ASSERT_TRUE(SetCurrentDirectoryW(u16(m_Dir.path()).c_str()));
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(m_strOldCwd.c_str()), 0);
    }
    std::u16string wide(const char *pszName) { return u16(m_Dir.file(pszName)); }
    FileTestDir m_Dir;
    std::string m_strOldCwd;
};

TEST_F(PlatFsCalls, FullPathNames)
{
    std::string const strCwd = dos(m_Dir.path());
    // Resolution works on the text, and the names need not exist. In "x/./y/../z" the "." drops
    // out and ".." cancels "y", leaving "x\z" under the current directory. Drive E has no current
    // directory of its own here, so "e:x" starts at its root. Surplus ".." stops at the drive root
    // or at the UNC share, and a "\\?\" path comes back untouched.
    struct { const char *pszIn; std::string strOut; } const aCases[] =
    {
        { "x",                  strCwd + "\\x" },
        { "x/./y/../z",         strCwd + "\\x\\z" },
        { "x\\",                strCwd + "\\x\\" },
        { "\\a\\b",             "C:\\a\\b" },
        { "C:",                 strCwd },
        { "C:rel",              strCwd + "\\rel" },
        { "E:",                 "E:\\" },
        { "e:x",                "E:\\x" },
        { "C:\\..\\..",         "C:\\" },
        { "C:/a//b/",           "C:\\a\\b\\" },
        { "\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b" },
        { "\\\\?\\C:\\x\\..",   "\\\\?\\C:\\x\\.." },
    };
    for (const auto &Case : aCases)
    {
        WCHAR wszBuf[512];
        LPWSTR pwszFile = nullptr;
        DWORD const cwc = GetFullPathNameW(u16(Case.pszIn).c_str(), 512, wszBuf, &pwszFile);
        EXPECT_EQ(u8(std::u16string(wszBuf, cwc)), Case.strOut) << Case.pszIn;
        // On success the count leaves out the terminator, unlike the size reported for a buffer
        // that is too small.
        EXPECT_EQ(cwc, Case.strOut.size());
    }
    /* Too small: the size needed with the terminator; the file part. */
    WCHAR wszBuf[8];
    // The path has 11 units, 3 for "C:\" and 8 for the name; with the terminator that makes 12,
    // more than the 8 offered.
    EXPECT_EQ(GetFullPathNameW(u"C:\\abcdefgh", 8, wszBuf, NULL), 12u);
    WCHAR wszBig[64];
    LPWSTR pwszFile = nullptr;
    ASSERT_EQ(GetFullPathNameW(u"C:\\dir\\name.txt", 64, wszBig, &pwszFile), 15u);
    ASSERT_NE(pwszFile, nullptr);
    EXPECT_EQ(std::u16string(pwszFile), u"name.txt");
    // A path ending in a backslash has no file part, so the pointer set by the call before must be
    // reset to null.
    ASSERT_EQ(GetFullPathNameW(u"C:\\dir\\", 64, wszBig, &pwszFile), 7u);
    EXPECT_EQ(pwszFile, nullptr);

    WCHAR wszCur[512];
    DWORD const cwc = GetCurrentDirectoryW(512, wszCur);
    EXPECT_EQ(u8(std::u16string(wszCur, cwc)), strCwd);
    // Follows the same rule as GetFullPathNameW: a buffer of 2 units is too small, so the result
    // is the length plus the terminator.
    EXPECT_EQ(GetCurrentDirectoryW(2, wszCur), strCwd.size() + 1);
}

TEST_F(PlatFsCalls, CurrentDirectoryErrors)
{
    std::ofstream(m_Dir.file("f")) << "x";
    // An existing object of the wrong type is told apart from a missing one by the error code.
    EXPECT_FALSE(SetCurrentDirectoryW(wide("f").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
    EXPECT_FALSE(SetCurrentDirectoryW(wide("missing").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    /* Really chdir. */
    ASSERT_EQ(mkdir(m_Dir.file("sub").c_str(), 0755), 0);
    ASSERT_TRUE(SetCurrentDirectoryW(u"sub"));
    char sz[4096];
    ASSERT_NE(getcwd(sz, sizeof(sz)), nullptr);
    // getcwd asks the kernel, so this shows that the process itself moved and not just a name
    // remembered by the layer. The comparison needs a scratch path without symbolic links, since
    // getcwd returns the resolved path.
    EXPECT_EQ(std::string(sz), m_Dir.file("sub"));
}

TEST_F(PlatFsCalls, FindFiles)
{
    // Each file contains its own name, which gives "c.doc" the size of 5 bytes checked further
    // down.
    for (const char *pszName : { "b.txt", "A.txt", "c.doc", "_x.txt", "a" })
        std::ofstream(m_Dir.file(pszName)) << pszName;
    ASSERT_EQ(mkdir(m_Dir.file("Dir.txt").c_str(), 0755), 0);

    // Returns the names in the order they are found, or a single "error N" entry if the search
    // cannot start. Both outcomes can thus be compared with a plain list.
    auto list = [&](const char *pszPattern) {
        std::vector<std::string> aNames;
        WIN32_FIND_DATAW Data;
        HANDLE hFind = FindFirstFileW(wide(pszPattern).c_str(), &Data);
        if (hFind == INVALID_HANDLE_VALUE)
        {
            aNames.push_back("error " + std::to_string(GetLastError()));
            return aNames;
        }
        do
            aNames.push_back(u8(Data.cFileName));
        while (FindNextFileW(hFind, &Data));
        // Tells a regular end of the listing from a failure in the middle. It is checked before
        // FindClose, which might change the last error.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(hFind));
        return aNames;
    };
    // The dot entries come first, the rest by upper-cased name: "A" is a prefix of "A.TXT" and
    // precedes it, and '_' (0x5F) sorts after 'D' (0x44). Comparing lower-cased names would put
    // "_x.txt" ahead of the letters.
    EXPECT_EQ(list("*"), (std::vector<std::string>{ ".", "..", "a", "A.txt", "b.txt", "c.doc", "Dir.txt", "_x.txt" }));
    // Matching ignores case, and directories take part like files, hence "Dir.txt".
    EXPECT_EQ(list("*.TXT"), (std::vector<std::string>{ "A.txt", "b.txt", "Dir.txt", "_x.txt" }));
    // The question mark stands for one character here, so "_x.txt" with two before the dot stays
    // out.
    EXPECT_EQ(list("?.txt"), (std::vector<std::string>{ "A.txt", "b.txt" }));
    EXPECT_EQ(list("*.none"), (std::vector<std::string>{ "error " + std::to_string(ERROR_FILE_NOT_FOUND) }));
    // A missing directory is a path error, whereas an existing directory without a match is a file
    // error, as in the line above.
    EXPECT_EQ(list("nodir/*"), (std::vector<std::string>{ "error " + std::to_string(ERROR_PATH_NOT_FOUND) }));
    /* Without wildcards: the object itself, with its attributes and size. */
    WIN32_FIND_DATAW Data;
    HANDLE hFind = FindFirstFileW(wide("c.doc").c_str(), &Data);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    EXPECT_EQ(u8(Data.cFileName), "c.doc");
    EXPECT_EQ(Data.nFileSizeLow, 5u);
    EXPECT_EQ(Data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // A name without wildcards yields one entry, so the second call has nothing left to return.
    EXPECT_FALSE(FindNextFileW(hFind, &Data));
    EXPECT_TRUE(FindClose(hFind));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(FindFirstFileW(wide("missing").c_str(), &Data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatFsCalls, FindFilesShowStoredAttributes)
{
    /* Attributes stored through this layer, by another process straight into the extended
       attribute, and derived from modes and links: the listing shows what the attribute calls show. */
    for (const char *pszName : { "plain", "hidden", "byother", "ro" })
        std::ofstream(m_Dir.file(pszName)) << pszName;
    ASSERT_EQ(mkdir(m_Dir.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("dir", m_Dir.file("linkdir").c_str()), 0);
    ASSERT_EQ(symlink("plain", m_Dir.file("linkfile").c_str()), 0);
    ASSERT_TRUE(SetFileAttributesW(wide("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesW(wide("ro").c_str(), FILE_ATTRIBUTE_READONLY));
    // A separate process writes the attribute, so the parent cannot know it from its own memory
    // and has to read it from the file.
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The attribute value is four bytes with the lowest first: hidden (0x2) and system (0x4)
        // give 0x06, followed by three zero bytes.
        unsigned char const ab[4] = { (unsigned char)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0, 0, 0 };
        // _exit leaves the child without running the exit handlers or flushing the stream buffers
        // copied from the parent, which would otherwise print test output twice. The exit code
        // carries the result back.
        _exit(setxattr(m_Dir.file("byother").c_str(), "user.dosattrib", ab, sizeof(ab), 0) == 0 ? 0 : 1);
    }
    int iStatus = -1;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";

    // A link to a directory also shows the directory bit, while a link to a file shows the reparse
    // point alone. FILE_ATTRIBUTE_NORMAL appears where no other attribute applies.
    std::map<std::string, DWORD> Expected =
    {
        { "plain", FILE_ATTRIBUTE_NORMAL }, { "hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE },
        { "byother", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM }, { "ro", FILE_ATTRIBUTE_READONLY },
        { "dir", FILE_ATTRIBUTE_DIRECTORY }, { "linkdir", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY },
        { "linkfile", FILE_ATTRIBUTE_REPARSE_POINT },
    };
    std::map<std::string, DWORD> Listed;
    WIN32_FIND_DATAW Data;
    HANDLE hFind = FindFirstFileW(wide("*").c_str(), &Data);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    do
        Listed[u8(Data.cFileName)] = Data.dwFileAttributes;
    while (FindNextFileW(hFind, &Data));
    EXPECT_TRUE(FindClose(hFind));
    for (const auto &Entry : Expected)
    {
        // A name absent from the listing reads as 0 through operator[]. No expected value is 0, so
        // a missing entry fails here as well. The dot entries are collected too but have no
        // expectation.
        EXPECT_EQ(Listed[Entry.first], Entry.second) << Entry.first;
        EXPECT_EQ(GetFileAttributesW(wide(Entry.first.c_str()).c_str()), Entry.second) << Entry.first;
    }
    ASSERT_EQ(chmod(m_Dir.file("ro").c_str(), 0644), 0);
}

TEST(PlatNameMatch, SharedTable)
{
    for (const NtFilterCase &Case : g_aNtFilterCases)
    {
        auto const tsStart = std::chrono::steady_clock::now();
        EXPECT_EQ(platNameMatches(u16(Case.pszFilter), u16(Case.pszName)), Case.fMatch)
            << Case.pszFilter << " / " << Case.pszName;
        // The limit catches a matcher that tries the combinations of several wildcards one after
        // another, whose time grows explosively on some filters even when the answer is right.
        EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::milliseconds(100)) << Case.pszFilter;
    }
}

TEST(PlatNameMatch, Order)
{
    EXPECT_TRUE(platNameLess(u".", u".."));
    // '!' (0x21) is below '.' (0x2E), so by plain unit order it would come first; the dot entries
    // are placed ahead of all that.
    EXPECT_TRUE(platNameLess(u"..", u"!"));
    EXPECT_FALSE(platNameLess(u"a", u"."));
    EXPECT_TRUE(platNameLess(u"z", u"_"));     /* by the upper-cased units: 'Z' (0x5A) before '_' (0x5F) */
    // The upper-case form of U+00E0 is U+00C0, still above '_' (0x5F).
    EXPECT_TRUE(platNameLess(u"_", u"\u00e0"));
    EXPECT_TRUE(platNameLess(u"a", u"B"));
    EXPECT_TRUE(platNameLess(u"B", u"c"));
    // When one name is the beginning of the other, the shorter one goes first.
    EXPECT_TRUE(platNameLess(u"ab", u"abc"));
    EXPECT_EQ(platNameUpcase(u'\u00e9'), u'\u00c9');
}

TEST_F(PlatFsCalls, InformationByHandle)
{
    std::ofstream(m_Dir.file("f")) << "12345";
    ASSERT_EQ(symlink("f", m_Dir.file("l").c_str()), 0);
    // The hard link raises the link count of "f" to 2; the symbolic link made before does not
    // count towards it.
    ASSERT_EQ(link(m_Dir.file("f").c_str(), m_Dir.file("h").c_str()), 0);
    struct stat St;
    // Taken before any time is set through the link, as the reference for the inode number and for
    // the unchanged time of "f".
    ASSERT_EQ(stat(m_Dir.file("f").c_str(), &St), 0);

    HANDLE hFile = CreateFileW(wide("f").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION Info;
    ASSERT_TRUE(GetFileInformationByHandle(hFile, &Info));
    EXPECT_EQ(Info.nFileSizeLow, 5u);
    EXPECT_EQ(Info.nNumberOfLinks, 2u);
    // The file index is the inode number split into two 32-bit halves. The high one is widened
    // before the shift, which would be undefined on a 32-bit value.
    EXPECT_EQ(((uint64_t)Info.nFileIndexHigh << 32) | Info.nFileIndexLow, (uint64_t)St.st_ino);
    EXPECT_EQ(Info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    CloseHandle(hFile);

    /* The link itself through FILE_FLAG_OPEN_REPARSE_POINT; its own times are set. */
    hFile = CreateFileW(wide("l").c_str(), FILE_WRITE_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(hFile, &Info));
    EXPECT_EQ(Info.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    // FILETIME counts 100 ns steps from 1601, and the first number is the distance to 1970. The
    // second is 1234567890 seconds plus 1234567 steps, which gives the 123456700 ns expected
    // below.
    uint64_t const uTime = UINT64_C(116444736000000000) + UINT64_C(12345678901234567);
    FILETIME Ft = { (DWORD)uTime, (DWORD)(uTime >> 32) };
    ASSERT_TRUE(SetFileTime(hFile, &Ft, NULL, &Ft));
    CloseHandle(hFile);
    struct stat StLink;
    ASSERT_EQ(lstat(m_Dir.file("l").c_str(), &StLink), 0);
    EXPECT_EQ((int64_t)StLink.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(StLink.st_mtim.tv_nsec, 123456700);
    ASSERT_EQ(stat(m_Dir.file("f").c_str(), &StLink), 0);
    // stat follows the link, so this shows that the new time stayed on the link and did not reach
    // its target.
    EXPECT_EQ(StLink.st_mtim.tv_sec, St.st_mtim.tv_sec);

    /* Devices: the null device is no file, a terminal no handle for this. */
    hFile = CreateFileW(u"NUL", GENERIC_READ, 7, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(GetFileInformationByHandle(hFile, &Info));
    // A valid handle to a device gives a different error from a value that is no file handle at
    // all.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(VerifyConsoleIoHandle(hFile));
    CloseHandle(hFile);
    int const fdPty = posix_openpt(O_RDWR | O_NOCTTY);
    // Where no pseudo-terminal can be had, these checks are left out rather than failed.
    if (fdPty >= 0)
    {
        // From here on the test works with the handle and closes that, not fdPty.
        HANDLE hPty = platFileHandleFromFd(fdPty, FILE_READ_DATA, 7, 0);
        ASSERT_NE(hPty, nullptr);
        EXPECT_FALSE(GetFileInformationByHandle(hPty, &Info));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_TRUE(VerifyConsoleIoHandle(hPty));
        CloseHandle(hPty);
    }
    // A made-up value that no call returned, to see that the layer checks a handle before using
    // it.
    EXPECT_FALSE(GetFileInformationByHandle((HANDLE)(intptr_t)0x12340, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// The steps build on each other: "d" is created, filled, emptied and removed, and each error
// depends on the state left by the step before.
TEST_F(PlatFsCalls, Directories)
{
    EXPECT_TRUE(CreateDirectoryW(wide("d").c_str(), NULL));
    EXPECT_FALSE(CreateDirectoryW(wide("d").c_str(), NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // The parent "no" is missing, which is reported as a path error and not as a missing file.
    EXPECT_FALSE(CreateDirectoryW(wide("no/d").c_str(), NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    std::ofstream(m_Dir.file("d/f")) << "x";
    EXPECT_FALSE(RemoveDirectoryW(wide("d").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
    // Removing a file through the directory call is refused, and the file must survive it, because
    // the unlink below expects to find it.
    EXPECT_FALSE(RemoveDirectoryW(wide("d/f").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
    ASSERT_EQ(unlink(m_Dir.file("d/f").c_str()), 0);
    EXPECT_TRUE(RemoveDirectoryW(wide("d").c_str()));
    // The directory is gone by now while its parent still exists, so the error is about the last
    // name.
    EXPECT_FALSE(RemoveDirectoryW(wide("d").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

} /* namespace */
