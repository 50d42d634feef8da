/*
 * Tests of the platform layer's object calls by path: attributes derived
 * from type and owner write bit, stored attributes (extended attribute or
 * the in-process table for links) read back, links as reparse points, the
 * attribute data record, and the last errors of deletes and moves.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "file/file-testdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Copies bytes to units one for one, which is right for ASCII names.
std::u16string toWide(const std::string &str)
{
    return std::u16string(str.begin(), str.end());
}

// Gives each test a scratch directory of its own and leaves the current directory alone; objects
// are named by their path from m_Dir.
class PlatFileInfo : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.ok()); }
    std::u16string wide(const char *pszName) { return toWide(m_Dir.file(pszName)); }
    FileTestDir m_Dir;
};

TEST_F(PlatFileInfo, Attributes)
{
    std::ofstream(m_Dir.file("f")) << "data";
    ASSERT_EQ(mkdir(m_Dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", m_Dir.file("ld").c_str()), 0);
    ASSERT_EQ(symlink("f", m_Dir.file("lf").c_str()), 0);
    ASSERT_EQ(symlink("missing", m_Dir.file("lm").c_str()), 0);

    EXPECT_EQ(GetFileAttributesW(wide("f").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(wide("d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // The attributes describe the link, but the directory bit comes from its target. With the
    // target missing, as for "lm", the reparse point is all that is left.
    EXPECT_EQ(GetFileAttributesW(wide("ld").c_str()), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(wide("lf").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(GetFileAttributesW(wide("lm").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);

    /* Read-only is the owner write bit. */
    ASSERT_EQ(chmod(m_Dir.file("f").c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesW(wide("f").c_str()), FILE_ATTRIBUTE_READONLY);
    // FILE_ATTRIBUTE_NORMAL means no attributes, so it also lifts read-only, which the mode check
    // below sees as the owner write bit coming back.
    ASSERT_TRUE(SetFileAttributesW(wide("f").c_str(), FILE_ATTRIBUTE_NORMAL));
    struct stat St;
    ASSERT_EQ(stat(m_Dir.file("f").c_str(), &St), 0);
    EXPECT_TRUE(St.st_mode & S_IWUSR);

    /* Stored attributes come back, on files, directories and links alike. */
    DWORD const fStored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                        | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    ASSERT_TRUE(SetFileAttributesW(wide("f").c_str(), fStored | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(wide("f").c_str()), fStored | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(wide("d").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The directory bit was not passed in; it is derived from the object's type and added to what
    // was stored.
    EXPECT_EQ(GetFileAttributesW(wide("d").c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesW(wide("lf").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(wide("lf").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(GetFileAttributesW(wide("f").c_str()) & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);
    /* Clearing them reads as normal again. */
    ASSERT_TRUE(SetFileAttributesW(wide("f").c_str(), 0));
    // Zero removes the read-only state along with the stored bits. An empty set is reported as
    // FILE_ATTRIBUTE_NORMAL, not as 0.
    EXPECT_EQ(GetFileAttributesW(wide("f").c_str()), FILE_ATTRIBUTE_NORMAL);

    // Clears the last error so that the code checked next has to come from the failing call.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(wide("nope").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // Here the parent is missing, not the last name, which changes the error from file to path. A
    // drive letter that leads nowhere, as in the Q: case below, counts as a path error too.
    EXPECT_EQ(GetFileAttributesW(wide("nope/x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"Q:\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(PlatFileInfo, AttributeData)
{
    std::ofstream(m_Dir.file("f")) << "12345";
    // utimensat takes the access time first and the modification time second. Both nanosecond
    // parts are multiples of 100, so they fit FILETIME's steps without loss.
    struct timespec aTimes[2] = { { 1000000000, 123456700 }, { 1100000000, 987654300 } };
    ASSERT_EQ(utimensat(AT_FDCWD, m_Dir.file("f").c_str(), aTimes, 0), 0);
    WIN32_FILE_ATTRIBUTE_DATA Data;
    ASSERT_TRUE(GetFileAttributesExW(wide("f").c_str(), GetFileExInfoStandard, &Data));
    EXPECT_EQ(Data.nFileSizeLow, 5u);
    EXPECT_EQ(Data.nFileSizeHigh, 0u);
    uint64_t const uAccess = ((uint64_t)Data.ftLastAccessTime.dwHighDateTime << 32) | Data.ftLastAccessTime.dwLowDateTime;
    uint64_t const uWrite  = ((uint64_t)Data.ftLastWriteTime.dwHighDateTime << 32) | Data.ftLastWriteTime.dwLowDateTime;
    // 1000000000 seconds are 10000000000000000 steps of 100 ns, and 123456700 ns are 1234567 more,
    // all counted from the 1970 offset.
    EXPECT_EQ(uAccess, UINT64_C(116444736000000000) + UINT64_C(10000000000000000) + 1234567);
    EXPECT_EQ(uWrite,  UINT64_C(116444736000000000) + UINT64_C(11000000000000000) + 9876543);
    // Any level but GetFileExInfoStandard has no record defined for it here, so the call has to
    // refuse it even though the file exists.
    EXPECT_FALSE(GetFileAttributesExW(wide("f").c_str(), GetFileExMaxInfoLevel, &Data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// The order matters: the two refused moves must leave "a" in place, or the replacing move would
// have nothing to rename.
TEST_F(PlatFileInfo, DeleteAndMoveErrors)
{
    ASSERT_EQ(mkdir(m_Dir.file("d").c_str(), 0755), 0);
    // A directory is not deleted through the file call, even when it is empty.
    EXPECT_FALSE(DeleteFileW(wide("d").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    std::ofstream(m_Dir.file("a")) << "a";
    std::ofstream(m_Dir.file("b")) << "b";
    EXPECT_FALSE(MoveFileExW(wide("a").c_str(), wide("b").c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(MoveFileExW(wide("a").c_str(), wide("b").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // With the replace flag the existing "b" no longer stands in the way. The move uses up "a",
    // which is why the next one finds no source.
    EXPECT_TRUE(MoveFileExW(wide("a").c_str(), wide("b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(wide("a").c_str(), wide("c").c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

} /* namespace */
