/*
 * Tests of the user's home and documents directories: the shell folder over
 * HOME first, then USERPROFILE, then HOMEDRIVE + HOMEPATH, each accepted
 * only when it names an existing directory; documents without an existence
 * check; failures of the shell folder call; the buffer rules.
 */
#include <gtest/gtest.h>

#include "test-dospath.h"

#include "test-scopedenv.h"

#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/initterm.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Gives each test a fresh directory with one existing folder per candidate, so the returned path
// alone tells which source was used.
class UserDirs : public ::testing::Test
{
protected:
    std::string m_strDir;
    void SetUp() override
    {
        ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
        char szTemplate[] = "/tmp/userdirs-test-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        ASSERT_EQ(mkdir((m_strDir + "/home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_strDir + "/profile").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_strDir + "/drivepath").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // Drops any injected fault that a test did not use up, so it cannot hit the next test.
        platFaultReset();
        // rmdir removes only empty directories, so the three folders go before their parent, and a
        // test that creates something inside them has to remove it itself.
        rmdir((m_strDir + "/home").c_str());
        rmdir((m_strDir + "/profile").c_str());
        rmdir((m_strDir + "/drivepath").c_str());
        rmdir(m_strDir.c_str());
    }
};

} /* anonymous namespace */


TEST_F(UserDirs, HomeCandidatesInOrder)
{
    // This path is never created. It stands for a candidate that is set but has to be passed over.
    std::string const strMissing = m_strDir + "/missing";
    struct
    {
        const char *pszCase;
        // HOME holds a path in the host's form, while the expected results and the other variables
        // use the DOS form made by dosOf.
        std::string strHome;        /* empty: unset */
        std::string strProfile;
        // The drive is given apart from the path, so the rows cut the two characters "C:" off the
        // DOS path with substr(2). Joined again, "C:" and \tmp\x\drivepath name the directory
        // C:\tmp\x\drivepath.
        const char *pszDrive;
        std::string strDrivePath;
        int rcExpected;
        std::string strExpected;
    } const aCases[] =
    {
        { "shell folder",  m_strDir + "/home", dosOf(m_strDir + "/profile"), "C:", dosOf(m_strDir + "/drivepath").substr(2),
          VINF_SUCCESS, dosOf(m_strDir + "/home") },
        { "USERPROFILE",   strMissing, dosOf(m_strDir + "/profile"), "C:", dosOf(m_strDir + "/drivepath").substr(2),
          VINF_SUCCESS, dosOf(m_strDir + "/profile") },
        { "HOMEDRIVE+HOMEPATH", strMissing, dosOf(strMissing), "C:", dosOf(m_strDir + "/drivepath").substr(2),
          VINF_SUCCESS, dosOf(m_strDir + "/drivepath") },
        { "HOMEPATH not a directory", strMissing, "", "C:", dosOf(strMissing).substr(2),
          VERR_PATH_NOT_FOUND, "" },
        { "no HOMEDRIVE",  strMissing, "", NULL, dosOf(m_strDir + "/drivepath").substr(2),
          VERR_PATH_NOT_FOUND, "" },
        { "no HOMEPATH",   strMissing, "", "C:", "",
          VERR_PATH_NOT_FOUND, "" },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszCase);
        // The four variables are set or unset anew for each row, so a value from the environment
        // of the test run cannot decide the result.
        ScopedEnv Home("HOME", Case.strHome.empty() ? nullptr : Case.strHome.c_str());
        ScopedEnv Profile("USERPROFILE", Case.strProfile.empty() ? nullptr : Case.strProfile.c_str());
        ScopedEnv Drive("HOMEDRIVE", Case.pszDrive);
        ScopedEnv Path("HOMEPATH", Case.strDrivePath.empty() ? nullptr : Case.strDrivePath.c_str());
        char szPath[RTPATH_MAX];
        EXPECT_EQ(RTPathUserHome(szPath, sizeof(szPath)), Case.rcExpected);
        if (RT_SUCCESS(Case.rcExpected))
        {
            EXPECT_EQ(std::string(szPath), Case.strExpected);
        }
    }
}

TEST_F(UserDirs, HomeBufferAndArguments)
{
    ScopedEnv Home("HOME", (m_strDir + "/home").c_str());
    std::string const strExpected = dosOf(m_strDir + "/home");
    char szPath[RTPATH_MAX];
    // The size counts the terminator: length + 1 is just enough, and one byte less gives
    // VERR_BUFFER_OVERFLOW. A size of zero is a bad parameter and not an overflow.
    EXPECT_EQ(RTPathUserHome(szPath, strExpected.size() + 1), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), strExpected);
    EXPECT_EQ(RTPathUserHome(szPath, strExpected.size()), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathUserHome(szPath, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathUserHome(NULL, sizeof(szPath)), VERR_INVALID_POINTER);

    /* A failing shell folder call falls back on USERPROFILE. */
    ScopedEnv Profile("USERPROFILE", dosOf(m_strDir + "/profile").c_str());
    // HOME still names an existing directory, so only the injected failure can explain that the
    // profile directory is returned.
    platFaultInject("SHGetFolderPathW", ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(RTPathUserHome(szPath, sizeof(szPath)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), dosOf(m_strDir + "/profile"));
}

TEST_F(UserDirs, Documents)
{
    ScopedEnv Home("HOME", (m_strDir + "/home").c_str());
    char szPath[RTPATH_MAX];
    /* Not checked for existence. */
    EXPECT_EQ(RTPathUserDocuments(szPath, sizeof(szPath)), VINF_SUCCESS);
    // The folder does not exist yet but its path is returned all the same, where RTPathUserHome
    // would have gone on to the next candidate.
    EXPECT_EQ(std::string(szPath), dosOf(m_strDir + "/home/Documents"));
    ASSERT_EQ(mkdir((m_strDir + "/home/Documents").c_str(), 0700), 0);
    EXPECT_EQ(RTPathUserDocuments(szPath, sizeof(szPath)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szPath), dosOf(m_strDir + "/home/Documents"));
    // Has to go here, or TearDown could not remove the home directory that contains it.
    rmdir((m_strDir + "/home/Documents").c_str());

    EXPECT_EQ(RTPathUserDocuments(szPath, 5), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathUserDocuments(szPath, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathUserDocuments(NULL, 10), VERR_INVALID_POINTER);

    /* The shell folder call failing, and shell32 missing. */
    platFaultInject("SHGetFolderPathW", ERROR_GEN_FAILURE, 1);
    // There is no fallback for the documents folder: a failing shell call ends in
    // VERR_PATH_NOT_FOUND, where the home directory would be taken from USERPROFILE.
    EXPECT_EQ(RTPathUserDocuments(szPath, sizeof(szPath)), VERR_PATH_NOT_FOUND);
    // A failing attribute query and, below, a failing library load give the same status as the
    // failing shell call. Each fault is set just before the call that is meant to meet it.
    platFaultInject("GetFileAttributesExW", ERROR_FILE_NOT_FOUND, 1);
    EXPECT_EQ(RTPathUserDocuments(szPath, sizeof(szPath)), VERR_PATH_NOT_FOUND);
    platFaultInject("LoadLibraryExW", ERROR_MOD_NOT_FOUND, 1);
    EXPECT_EQ(RTPathUserDocuments(szPath, sizeof(szPath)), VERR_PATH_NOT_FOUND);
}
