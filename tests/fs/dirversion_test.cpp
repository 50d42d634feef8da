/*
 * The directory query class by the reported system version: a child
 * process of this test program, started with PLATFORM_WINVER set to
 * Windows 2000 (5.0), lists a directory and must get the class without
 * file ids (inode 0 everywhere); with 5.1 the ids are there, also when the
 * version query itself was armed to fail before the first listing.
 */
#include <gtest/gtest.h>

#include <nelk/dir.h>
#include <nelk/err.h>

#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <platform/faultinject.h>

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

/** In the child: exit code 10 when every inode is 0, 11 when all are set, 1 otherwise. */
TEST(DirVersionChild, DISABLED_List)
{
    const char *pszDir = getenv("KIVORT_FS_CHILD_DIR");
    ASSERT_NE(pszDir, nullptr);
    if (getenv("KIVORT_FS_CHILD_VERSION_FAULT"))
        platFaultInject("RtlGetVersion", 87 /* ERROR_INVALID_PARAMETER */, 1);
    RTDIR hDir;
    ASSERT_EQ(RTDirOpen(&hDir, pszDir), VINF_SUCCESS);
    RTDIRENTRY Entry;
    unsigned cZero = 0, cSet = 0;
    while (RTDirRead(hDir, &Entry, NULL) == VINF_SUCCESS)
        (Entry.INodeId ? cSet : cZero)++;
    RTDirClose(hDir);
    _exit(cZero && !cSet ? 10 : cSet && !cZero ? 11 : 1);
}

int runChild(const std::string &strVersion, const std::string &strDir, bool fVersionFault = false)
{
    std::vector<std::string> aArgs = { "/proc/self/exe", "--gtest_filter=DirVersionChild.DISABLED_List",
                                       "--gtest_also_run_disabled_tests" };
    std::vector<std::string> aEnv;
    for (char **ppsz = environ; *ppsz; ppsz++)
        if (strncmp(*ppsz, "PLATFORM_WINVER=", 16) != 0)
            aEnv.push_back(*ppsz);
    aEnv.push_back("PLATFORM_WINVER=" + strVersion);
    aEnv.push_back("KIVORT_FS_CHILD_DIR=" + strDir);
    if (fVersionFault)
        aEnv.push_back("KIVORT_FS_CHILD_VERSION_FAULT=1");
    std::vector<char *> apszArgs, apszEnv;
    for (std::string &str : aArgs)
        apszArgs.push_back(str.data());
    apszArgs.push_back(nullptr);
    for (std::string &str : aEnv)
        apszEnv.push_back(str.data());
    apszEnv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int const rc = posix_spawn(&pid, "/proc/self/exe", &Actions, nullptr, apszArgs.data(), apszEnv.data());
    posix_spawn_file_actions_destroy(&Actions);
    if (rc != 0)
        return -1;
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

TEST(DirVersion, ClassByReportedVersion)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    fsWriteFile(Dir.file("a"), "a");
    EXPECT_EQ(runChild("5.0.2195 workstation", Dir.path()), 10);
    EXPECT_EQ(runChild("5.1.2600 workstation", Dir.path()), 11);
    /* The process block carries the version from the start, whatever the version query
       answers to its callers later. */
    EXPECT_EQ(runChild("5.1.2600 workstation", Dir.path(), true), 11);
}

} /* namespace */
