/*
 * Tests of deleting, renaming and moving by path: the file forms refuse a
 * directory source, no-replace never replaces, replace does, directories are
 * refused by the file deletion, bad arguments give their statuses, and moves
 * across file systems copy only when allowed.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>

#include "file/file-testdir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

void writeFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream Out(strPath, std::ios::binary);
    Out << strData;
}

std::string readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

bool exists(const std::string &strPath)
{
    struct stat St;
    return lstat(strPath.c_str(), &St) == 0;
}

class FileRename : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Dir.ok()); }
    FileTestDir m_Dir;
};

TEST_F(FileRename, DeleteFiles)
{
    std::string const strFile = m_Dir.file("f");
    writeFile(strFile, "x");
    EXPECT_EQ(RTFileDelete(strFile.c_str()), VINF_SUCCESS);
    EXPECT_FALSE(exists(strFile));
    EXPECT_EQ(RTFileDelete(strFile.c_str()), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTFileDelete(m_Dir.file("nodir/f").c_str()), VERR_PATH_NOT_FOUND);

    /* A directory is not a file; a read-only file is refused as on Windows. */
    ASSERT_EQ(mkdir(m_Dir.file("d").c_str(), 0755), 0);
    EXPECT_EQ(RTFileDelete(m_Dir.file("d").c_str()), VERR_ACCESS_DENIED);
    EXPECT_TRUE(exists(m_Dir.file("d")));
    writeFile(strFile, "x");
    ASSERT_EQ(chmod(strFile.c_str(), 0444), 0);
    EXPECT_EQ(RTFileDelete(strFile.c_str()), VERR_ACCESS_DENIED);
    ASSERT_EQ(chmod(strFile.c_str(), 0644), 0);

    /* A symbolic link goes, its target stays. */
    ASSERT_EQ(symlink(strFile.c_str(), m_Dir.file("l").c_str()), 0);
    EXPECT_EQ(RTFileDelete(m_Dir.file("l").c_str()), VINF_SUCCESS);
    EXPECT_TRUE(exists(strFile));
    EXPECT_FALSE(exists(m_Dir.file("l")));
}

TEST_F(FileRename, RenameAndMove)
{
    typedef int FNRENAME(const char *, const char *, unsigned);
    FNRENAME * const apfn[] = { RTFileRename, RTFileMove, RTPathRename };
    for (FNRENAME *pfn : apfn)
    {
        std::string const strA = m_Dir.file("a"), strB = m_Dir.file("b");
        writeFile(strA, "first");
        writeFile(strB, "second");
        /* Without replace the target stays. */
        EXPECT_EQ(pfn(strA.c_str(), strB.c_str(), 0), VERR_ALREADY_EXISTS);
        EXPECT_EQ(readFile(strB), "second");
        /* With replace it goes. */
        EXPECT_EQ(pfn(strA.c_str(), strB.c_str(), 1), VINF_SUCCESS);
        EXPECT_EQ(readFile(strB), "first");
        EXPECT_FALSE(exists(strA));
        /* To a new name. */
        EXPECT_EQ(pfn(strB.c_str(), strA.c_str(), 0), VINF_SUCCESS);
        EXPECT_EQ(readFile(strA), "first");
        /* A missing source, a missing target directory. */
        EXPECT_EQ(pfn(strB.c_str(), m_Dir.file("c").c_str(), 0), VERR_FILE_NOT_FOUND);
        EXPECT_EQ(pfn(strA.c_str(), m_Dir.file("no/c").c_str(), 0), VERR_PATH_NOT_FOUND);
        /* Bad flags and pointers. */
        EXPECT_EQ(pfn(strA.c_str(), strB.c_str(), 2), VERR_INVALID_PARAMETER);
        EXPECT_EQ(pfn(NULL, strB.c_str(), 0), VERR_INVALID_POINTER);
        EXPECT_EQ(pfn(strA.c_str(), (const char *)(uintptr_t)0x10, 0), VERR_INVALID_POINTER);
        ASSERT_EQ(unlink(strA.c_str()), 0);
    }
    EXPECT_EQ(RTPathRename("", "x", 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathRename("x", "", 0), VERR_INVALID_PARAMETER);
}

TEST_F(FileRename, Directories)
{
    std::string const strD = m_Dir.file("d"), strE = m_Dir.file("e");
    ASSERT_EQ(mkdir(strD.c_str(), 0755), 0);
    EXPECT_EQ(RTFileRename(strD.c_str(), strE.c_str(), 0), VERR_IS_A_DIRECTORY);
    EXPECT_EQ(RTFileMove(strD.c_str(), strE.c_str(), 0), VERR_IS_A_DIRECTORY);
    EXPECT_TRUE(exists(strD));
    /* The path form renames anything. */
    EXPECT_EQ(RTPathRename(strD.c_str(), strE.c_str(), 0), VINF_SUCCESS);
    EXPECT_TRUE(exists(strE));
    /* An existing directory target is never replaced, empty or not. */
    ASSERT_EQ(mkdir(strD.c_str(), 0755), 0);
    EXPECT_EQ(RTPathRename(strD.c_str(), strE.c_str(), 0), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTPathRename(strD.c_str(), strE.c_str(), RTPATHRENAME_F_REPLACE), VERR_ACCESS_DENIED);
    /* Nor is a file replaced by a directory. */
    writeFile(m_Dir.file("f"), "x");
    EXPECT_EQ(RTPathRename(strD.c_str(), m_Dir.file("f").c_str(), RTPATHRENAME_F_REPLACE), VERR_ACCESS_DENIED);
    EXPECT_EQ(readFile(m_Dir.file("f")), "x");
}

TEST_F(FileRename, MoveAcrossFileSystems)
{
    /* /dev/shm is a tmpfs of its own; skip where it is missing or the same file system. */
    struct stat StShm, StDir;
    if (stat("/dev/shm", &StShm) != 0 || stat(m_Dir.path().c_str(), &StDir) != 0 || StShm.st_dev == StDir.st_dev)
        GTEST_SKIP() << "no second file system";
    char szOther[] = "/dev/shm/kivort-move-XXXXXX";
    ASSERT_TRUE(mkdtemp(szOther));
    std::string const strOther = std::string(szOther) + "/moved";
    std::string const strSrc = m_Dir.file("src");
    writeFile(strSrc, "payload");
    EXPECT_EQ(RTFileRename(strSrc.c_str(), strOther.c_str(), 0), VERR_NOT_SAME_DEVICE);
    EXPECT_TRUE(exists(strSrc));
    EXPECT_EQ(RTFileMove(strSrc.c_str(), strOther.c_str(), 0), VINF_SUCCESS);
    EXPECT_FALSE(exists(strSrc));
    EXPECT_EQ(readFile(strOther), "payload");
    unlink(strOther.c_str());
    rmdir(szOther);
}

} /* namespace */
