/*
 * Tests of absolute paths: the DOS forms of RTPathAbs with the current
 * directory set by RTPathSetCurrent ("." components dropped after joining
 * too), RTPathAbsEx over bases, buffer sizes and bad input, the current
 * directory and drive (another drive of the drive table included), and
 * RTPathIsSame by the absolute forms.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/string.h>

#include "file/file-testdir.h"
#include "fs/fs-testutil.h"

#include <string.h>

#include <string>

namespace {

// Exercises the making of absolute DOS paths and the state they depend on: the current directory,
// the current drive and the drive table. The fixture moves the process into a fresh temporary
// directory and keeps that directory's DOS form, from which the tests build their expected values.
// As this state belongs to the whole process, a guard puts it back after each test. The
// temporary-path test at the end stands apart and saves its own environment variables.
class PathAbs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        ASSERT_EQ(RTPathSetCurrent(m_Dir.path().c_str()), VINF_SUCCESS);
        m_strCwd = fsDosPath(m_Dir.path());
    }
    // Must stay ahead of the directory change: members are constructed before SetUp runs, so the
    // guard records the original directory. It is also declared before m_Dir and is therefore
    // destroyed after it.
    FsCwdGuard  m_Guard;
    FileTestDir m_Dir;
    std::string m_strCwd;
};

// On failure the text is "rc=" and the status, so a failed conversion shows its code in the
// mismatch message instead of an empty string.
std::string abs(const char *pszPath, int *prc = nullptr)
{
    char szAbs[RTPATH_MAX];
    int const rc = RTPathAbs(pszPath, szAbs, sizeof(szAbs));
    if (prc)
        *prc = rc;
    return RT_SUCCESS(rc) ? std::string(szAbs) : std::string("rc=") + std::to_string(rc);
}

TEST_F(PathAbs, Forms)
{
    // The expected side is a std::string because many rows are built from the current directory at
    // run time. A ".." at the root is absorbed, and for a network path the share cannot be
    // removed. "C:x" continues from the current directory of C:, whereas "E:x" starts at the root
    // of E:, which has no current directory of its own here. The drive letter of "e:" comes back
    // in upper case.
    struct { const char *pszIn; std::string strExpected; } const aCases[] =
    {
        { "C:\\a\\.\\b\\\\c\\",         "C:\\a\\b\\c" },
        { "C:\\a\\b\\..",               "C:\\a" },
        { "C:\\..\\..\\x",              "C:\\x" },
        { "C:/a/./b//c/",               "C:\\a\\b\\c" },
        { "C:\\dir\\.",                 "C:\\dir" },
        { "C:\\",                       "C:\\" },
        { "C:\\a\\b\\..\\..\\..",       "C:\\" },
        { "\\\\server\\share\\..\\x",   "\\\\server\\share\\x" },
        { "\\\\server\\share",          "\\\\server\\share" },
        { "//server/share/a/./b/",      "\\\\server\\share\\a\\b" },
        { "\\\\.\\PhysicalDrive0",      "\\\\.\\PhysicalDrive0" },
        { "\\x",                        "C:\\x" },
        { "/tmp//./y/",                 "C:\\tmp\\y" },
        { "x",                          m_strCwd + "\\x" },
        { ".",                          m_strCwd },
        { ".\\",                        m_strCwd },
        { ".\\x",                       m_strCwd + "\\x" },
        { "./x/./y",                    m_strCwd + "\\x\\y" },
        { "x\\..\\y",                   m_strCwd + "\\y" },
        { "..",                         m_strCwd.substr(0, m_strCwd.rfind('\\')) },
        { "C:x",                        m_strCwd + "\\x" },
        { "C:",                         m_strCwd },
        { "E:x",                        "E:\\x" },
        { "e:",                         "E:\\" },
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(abs(Case.pszIn), Case.strExpected) << Case.pszIn;
}

TEST_F(PathAbs, BuffersAndBadInput)
{
    char szAbs[RTPATH_MAX];
    std::string const strExpected = "C:\\a\\b";
    // The size must include the terminator: "C:\a\b" has 6 characters, so 6 bytes overflow and 7
    // are enough.
    EXPECT_EQ(RTPathAbs("C:\\a\\b", szAbs, strExpected.size()), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathAbs("C:\\a\\b", szAbs, strExpected.size() + 1), VINF_SUCCESS);
    EXPECT_EQ(std::string(szAbs), strExpected);

    EXPECT_EQ(RTPathAbs("", szAbs, sizeof(szAbs)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathAbs(NULL, szAbs, sizeof(szAbs)), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathAbs("x", NULL, 10), VERR_INVALID_POINTER);
    std::string const strLong(4100, 'a');
    EXPECT_EQ(RTPathAbs(strLong.c_str(), szAbs, sizeof(szAbs)), VERR_FILENAME_TOO_LONG);
    std::string const strAlmost(4090, 'a');
    EXPECT_EQ(RTPathAbs(strAlmost.c_str(), szAbs, sizeof(szAbs)), VERR_FILENAME_TOO_LONG);   /* with the prefix */
    // The duplicating variant has no status to return and signals failure by a null pointer. On
    // success the caller owns the string and releases it with RTStrFree.
    EXPECT_EQ(RTPathAbsDup(""), nullptr);
    char *psz = RTPathAbsDup("C:\\x\\..\\y");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "C:\\y");
    RTStrFree(psz);
}

TEST_F(PathAbs, WithBase)
{
    struct { const char *pszBase; const char *pszPath; int rc; const char *pszExpected; } const aCases[] =
    {
        { "C:\\base",           "\\rel",        VINF_SUCCESS,           "C:\\rel" },
        { "C:\\base",           "rel\\..\\x",   VINF_SUCCESS,           "C:\\base\\x" },
        { "C:\\base\\",         "x",            VINF_SUCCESS,           "C:\\base\\x" },
        { "C:\\base",           "D:\\y",        VINF_SUCCESS,           "D:\\y" },
        { "C:\\base",           "\\\\srv\\sh",  VINF_SUCCESS,           "\\\\srv\\sh" },
        { "\\\\srv\\share\\d",  "\\x",          VINF_SUCCESS,           "\\\\srv\\x" },
        { "\\\\srv\\share\\d",  "x",            VINF_SUCCESS,           "\\\\srv\\share\\d\\x" },
        { "\\\\?\\C:\\x",       "rel",          VERR_INVALID_NAME,      NULL },
        { NULL,                 "C:\\a\\..",    VINF_SUCCESS,           "C:\\" },
    };
    for (const auto &Case : aCases)
    {
        char szAbs[RTPATH_MAX];
        int const rc = RTPathAbsEx(Case.pszBase, Case.pszPath, szAbs, sizeof(szAbs));
        EXPECT_EQ(rc, Case.rc) << Case.pszPath;
        // The buffer is compared only after success, as rows that expect a failure carry no
        // expected text.
        if (RT_SUCCESS(rc) && Case.pszExpected)
        {
            EXPECT_STREQ(szAbs, Case.pszExpected) << Case.pszPath;
        }
    }
    // Joined, the parts make 3 + 4000 + 1 + 100 = 4104 characters, so the limit applies to the
    // combined path.
    std::string const strLongBase(4000, 'b');
    std::string const strRel(100, 'r');
    char szAbs[RTPATH_MAX];
    EXPECT_EQ(RTPathAbsEx(("C:\\" + strLongBase).c_str(), strRel.c_str(), szAbs, sizeof(szAbs)), VERR_FILENAME_TOO_LONG);
    char *psz = RTPathAbsExDup("C:\\base", "x");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "C:\\base\\x");
    RTStrFree(psz);
}

TEST_F(PathAbs, CurrentDirectoryAndDrive)
{
    char szBuf[RTPATH_MAX];
    ASSERT_EQ(RTPathGetCurrent(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szBuf), m_strCwd);
    EXPECT_EQ(RTPathGetCurrent(szBuf, 4), VERR_BUFFER_OVERFLOW);
    /* No room at all is too small as well, also for the current directory as an absolute path. */
    char chCanary = 'x';
    // With a size of zero not even a terminator may be stored. The single byte behind the pointer
    // would reveal such a write.
    EXPECT_EQ(RTPathGetCurrent(&chCanary, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathGetCurrentOnDrive('c', &chCanary, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathAbs(".", &chCanary, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathReal(".", &chCanary, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(chCanary, 'x');
    ASSERT_EQ(RTPathGetCurrentDrive(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "C:");
    // The drive letter is accepted in either case. A drive without a current directory of its own
    // answers with its root, as E: does below.
    ASSERT_EQ(RTPathGetCurrentOnDrive('c', szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szBuf), m_strCwd);
    ASSERT_EQ(RTPathGetCurrentOnDrive('E', szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "E:\\");

    /* A trailing separator is dropped; relative changes work from the current directory. */
    ASSERT_EQ(mkdir(m_Dir.file("sub").c_str(), 0755), 0);
    EXPECT_EQ(RTPathSetCurrent("sub\\"), VINF_SUCCESS);
    ASSERT_EQ(RTPathGetCurrent(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szBuf), m_strCwd + "\\sub");
    // Goes back up so that the relative names below are looked up in the test directory again,
    // where "file" is created.
    EXPECT_EQ(RTPathSetCurrent(".."), VINF_SUCCESS);

    /* Failures. */
    fsWriteFile(m_Dir.file("file"), "x");
    EXPECT_EQ(RTPathSetCurrent("file"), VERR_NOT_A_DIRECTORY);
    // As with opening files, a missing last component and a missing parent directory give
    // different statuses.
    EXPECT_EQ(RTPathSetCurrent("missing"), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(RTPathSetCurrent("missing\\x"), VERR_PATH_NOT_FOUND);
    EXPECT_EQ(RTPathSetCurrent(""), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathSetCurrent(NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathSetCurrent("Q:\\"), VERR_PATH_NOT_FOUND);

    /* Another drive of the drive table: C: keeps its directory. */
    setenv("PLATFORM_DRIVES", ("D=" + m_Dir.file("sub")).c_str(), 1);
    ASSERT_EQ(RTPathSetCurrent("D:\\"), VINF_SUCCESS);
    ASSERT_EQ(RTPathGetCurrentDrive(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "D:");
    // Paths without a drive letter now follow D:. Both forms agree because the current directory
    // of D: is its root.
    EXPECT_EQ(abs("\\x"), "D:\\x");
    EXPECT_EQ(abs("x"), "D:\\x");
    ASSERT_EQ(RTPathGetCurrentOnDrive('C', szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szBuf), m_strCwd);
    // A drive-relative path uses the directory remembered for C:, although D: is the current
    // drive.
    EXPECT_EQ(abs("C:y"), m_strCwd + "\\y");
}

TEST_F(PathAbs, IsSame)
{
    // The comparison works on the absolute forms and ignores case, so these names need not exist.
    // A trailing separator makes no difference.
    struct { const char *psz1; const char *psz2; int iExpected; } const aCases[] =
    {
        { "C:\\x\\..\\y",   "c:/y",         1 },
        { ".\\x",           "x",            1 },
        { "x",              "X",            1 },
        { "x",              "y",            0 },
        { "C:\\a\\b",       "C:\\a\\b\\",   1 },
        { NULL,             "x",            0 },
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(RTPathIsSame(Case.psz1, Case.psz2), Case.iExpected) << (Case.psz1 ? Case.psz1 : "NULL") << " " << Case.psz2;
    const char *psz = "same";
    // Identical pointers are the same path, and that covers two nulls, while a single null in the
    // table above differs from any name.
    EXPECT_EQ(RTPathIsSame(psz, psz), 1);
    EXPECT_EQ(RTPathIsSame(NULL, NULL), 1);
    /* Existing objects by two spellings. */
    fsWriteFile(m_Dir.file("f"), "x");
    EXPECT_EQ(RTPathIsSame("f", (m_Dir.path() + "/./f").c_str()), 1);
}

TEST(PathTemp, Variables)
{
    // Keeps "unset" apart from "set to an empty value", so that both can be restored faithfully.
    struct SavedVar
    {
        const char *pszName;
        bool        fSet;
        std::string strValue;
    } aVars[] = { { "NELK_TMPDIR", false, "" }, { "TMP", false, "" }, { "TEMP", false, "" }, { "USERPROFILE", false, "" } };
    for (SavedVar &Var : aVars)
    {
        const char *psz = getenv(Var.pszName);
        Var.fSet = psz != nullptr;
        if (psz)
            Var.strValue = psz;
        // Removed only after the value has been copied, as the pointer from getenv may not survive
        // the change. With all four gone, the first result does not depend on the environment of
        // whoever runs the test.
        unsetenv(Var.pszName);
    }
    char szBuf[64];
    EXPECT_EQ(RTPathTemp(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "/tmp");
    // "/tmp" needs 5 bytes with its terminator.
    EXPECT_EQ(RTPathTemp(szBuf, 4), VERR_BUFFER_OVERFLOW);
    // The variables are set from the weakest to the strongest and stay set, so each new result
    // shows that TMP wins over TEMP and NELK_TMPDIR over both.
    setenv("TEMP", "C:\\temp3", 1);
    EXPECT_EQ(RTPathTemp(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "C:\\temp3");
    setenv("TMP", "C:\\temp2", 1);
    EXPECT_EQ(RTPathTemp(szBuf, sizeof(szBuf)), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "C:\\temp2");
    /* A value too long for the buffer is reported, with no fall-back to the next variable. */
    setenv("NELK_TMPDIR", std::string(100, 'n').c_str(), 1);
    // The 100 characters exceed the 64-byte buffer, while the value still held by TMP would have
    // fitted.
    EXPECT_EQ(RTPathTemp(szBuf, sizeof(szBuf)), VERR_BUFFER_OVERFLOW);
    // The checks above are non-fatal apart from none that return early, so this loop is reached
    // even when one of them fails.
    for (SavedVar &Var : aVars)
    {
        if (Var.fSet)
            setenv(Var.pszName, Var.strValue.c_str(), 1);
        else
            unsetenv(Var.pszName);
    }
}

} /* namespace */
