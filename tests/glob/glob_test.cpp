/*
 * Tests of path globbing over a fixture tree the test makes: wildcards,
 * bracket sets and POSIX classes, variables (${Path} with PATH set in a
 * child process), directory filters, flags, the recursion marker, "~",
 * links, the system directory's placeholder files, and the pattern errors;
 * star patterns that would backtrack
 * exponentially finish at once.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include "test-dospath.h"

#include "test-scopedenv.h"
#include "test-startup.h"

#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/dir.h>
#include <nelk/file.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{


// The tree is built once and shared by every test of the suite. The tests expect exact lists of
// names, so a file added here can change the results of many rows, and no test may leave files of
// its own behind in the tree.
class Glob : public ::testing::Test
{
protected:
    static std::string s_strDir;      /* POSIX */
    static std::string s_strBase;     /* DOS, with a trailing backslash */

    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char szTemplate[] = "/tmp/glob-test-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        // With the backslash at the end, a pattern can be appended as it is, and the same string
        // serves as the prefix that glob() strips.
        s_strBase = dosOf(s_strDir) + "\\";
        // Several names serve particular rows: \x1f is the one control character, "~x" tests the
        // tilde rules, "!bang" and ".hidden" start with punctuation, and "amd64-x" is what
        // ${Arch}-x must find.
        for (const char *pszFile : { "a.txt", "b.txt", "ab.txt", "c.log", "1file", "9x", ".hidden", "Upper.TXT", "!bang",
                                     "z", "amd64-x", "~x", "\x1f", "dir1/f1.c", "dir1/f2.c", "dir2/f3.c", "dir2/g.h" })
        {
            std::string const strPath = s_strDir + "/" + pszFile;
            size_t const offSlash = strPath.rfind('/');
            // The parent is made again for each file and the result ignored, since it mostly
            // exists already. For a.txt it is the fixture's root; for dir1/f2.c it was made along
            // with f1.c.
            mkdir(strPath.substr(0, offSlash).c_str(), 0700);
            std::ofstream(strPath) << "x";
        }
        ASSERT_EQ(mkdir((s_strDir + "/build").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((s_strDir + "/build/amd64").c_str(), 0700), 0);
        // The target is relative and is resolved from the link's own directory, so it holds
        // wherever the tree was made.
        ASSERT_EQ(symlink("dir1", (s_strDir + "/link-to-dir1").c_str()), 0);
        // The long name is the hard case for the star patterns, and it also turns up in the result
        // of "a*".
        std::ofstream(s_strDir + "/" + std::string(200, 'a')) << "x";
    }

    static void TearDownTestSuite()
    {
        std::string const strCmd = "rm -rf '" + s_strDir + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }

    /** Runs a pattern; the results relative to the base (or whole when they lie elsewhere), sorted. */
    static int glob(const std::string &strPattern, uint32_t fFlags, std::vector<std::string> &rResults,
                    std::vector<uint16_t> *paTypes = nullptr)
    {
        // Only the names are cleared here. The types are appended to whatever paTypes holds, so a
        // caller that reuses its vector must clear it first.
        rResults.clear();
        // Both outputs start with junk, so a call that fails without setting them is noticed: the
        // list must become null and the count must equal the number of entries walked, which is
        // then 0.
        PCRTPATHGLOBENTRY pHead = (PCRTPATHGLOBENTRY)(uintptr_t)1;
        uint32_t cResults = 12345;
        int rc = RTPathGlob(strPattern.c_str(), fFlags, &pHead, &cResults);
        uint32_t cSeen = 0;
        for (PCRTPATHGLOBENTRY pEntry = pHead; pEntry; pEntry = pEntry->pNext, cSeen++)
        {
            std::string strPath(pEntry->szPath);
            EXPECT_EQ(pEntry->cchPath, strPath.size());
            // For the base plus dir1\f1.c this leaves dir1\f1.c. A path outside the tree, such as
            // one in the system directory, does not start with the base and stays whole.
            if (strPath.compare(0, s_strBase.size(), s_strBase) == 0)
                strPath = strPath.substr(s_strBase.size());
            rResults.push_back(strPath);
            // Types are kept in the order of the list while the names are sorted at the end, so
            // the two vectors match by index only if there is one result or all types are equal.
            if (paTypes)
                paTypes->push_back(pEntry->uType);
        }
        EXPECT_EQ(cResults, cSeen);
        if (RT_FAILURE(rc))
        {
            EXPECT_EQ(pHead, nullptr);
        }
        // After a failure this passes null, which the free function has to accept.
        RTPathGlobFree(pHead);
        std::sort(rResults.begin(), rResults.end());
        return rc;
    }
};
std::string Glob::s_strDir;
std::string Glob::s_strBase;

typedef std::vector<std::string> Names;

} /* anonymous namespace */


TEST_F(Glob, PatternsOverTheTree)
{
    std::string const strLong(200, 'a');
    // Each pattern is appended to the base, so no row here starts with its own first character. A
    // leading dot is not special: "*i*" finds .hidden, and "?" even finds the "." entry. In "[]z]"
    // the first bracket after the opening one is a member of the set. "*a*b*" finds ab.txt but not
    // !bang, whose b comes before its a. A trailing backslash asks for directories, so together
    // with RTGLOB_F_NO_DIRS nothing could ever match, and the status is VERR_NOT_FOUND instead of
    // VERR_FILE_NOT_FOUND.
    struct { const char *pszPattern; uint32_t fFlags; int rc; Names aExpected; } const aCases[] =
    {
        /* Plain text: the object itself, in the pattern's own spelling. */
        { "a.txt",              0, VINF_SUCCESS, { "a.txt" } },
        { "dir1\\f1.c",         0, VINF_SUCCESS, { "dir1\\f1.c" } },
        { "dir1/f1.c",          0, VINF_SUCCESS, { "dir1\\f1.c" } },
        { "missing.txt",        0, VERR_FILE_NOT_FOUND, {} },
        { "missing\\x",         0, VERR_FILE_NOT_FOUND, {} },
        { "a.txt\\x",           0, VERR_FILE_NOT_FOUND, {} },
        /* Wildcards. */
        { "*.txt",              0, VINF_SUCCESS, { "a.txt", "ab.txt", "b.txt" } },
        { "*.txt",              RTGLOB_F_ICASE, VINF_SUCCESS, { "Upper.TXT", "a.txt", "ab.txt", "b.txt" } },
        { "UPPER.txt",          RTGLOB_F_ICASE, VERR_FILE_NOT_FOUND, {} },  /* a plain literal is a query */
        { "?",                  0, VINF_SUCCESS, { "\x1f", ".", "z" } },
        { "??",                 0, VINF_SUCCESS, { "..", "9x", "~x" } },
        { "a*",                 0, VINF_SUCCESS, { "a.txt", "ab.txt", "amd64-x", strLong } },
        { "*b*",                0, VINF_SUCCESS, { "!bang", "ab.txt", "b.txt", "build" } },
        { "*a*b*",              0, VINF_SUCCESS, { "ab.txt" } },
        { "a?t*",               0, VINF_SUCCESS, { "a.txt" } },
        { "a?x*",               0, VERR_FILE_NOT_FOUND, {} },
        { "a.t?t",              0, VINF_SUCCESS, { "a.txt" } },
        { "dir*\\*.c",          0, VINF_SUCCESS, { "dir1\\f1.c", "dir1\\f2.c", "dir2\\f3.c" } },
        { "*\\f?.c",            0, VINF_SUCCESS, { "dir1\\f1.c", "dir1\\f2.c", "dir2\\f3.c" } },
        { "dir?\\g.h",          0, VINF_SUCCESS, { "dir2\\g.h" } },
        /* Sets and classes. */
        { "[ab].txt",           0, VINF_SUCCESS, { "a.txt", "b.txt" } },
        { "[^a].txt",           0, VINF_SUCCESS, { "b.txt" } },
        { "[!a].txt",           0, VINF_SUCCESS, { "a.txt" } },             /* '!' does not negate */
        { "[a-b]*.txt",         0, VINF_SUCCESS, { "a.txt", "ab.txt", "b.txt" } },
        { "[]z]",               0, VINF_SUCCESS, { "z" } },
        { "[[:digit:]]*",       0, VINF_SUCCESS, { "1file", "9x" } },
        { "[[:upper:]]*",       0, VINF_SUCCESS, { "Upper.TXT" } },
        { "[[:punct:]]*",       0, VINF_SUCCESS, { "!bang", ".", "..", ".hidden", "~x" } },
        { "[[:punct:]]",        0, VINF_SUCCESS, { "." } },
        { "[[:cntrl:]]",        0, VINF_SUCCESS, { "\x1f" } },
        { "[[:alpha:][:digit:]]x", 0, VINF_SUCCESS, { "9x", } },
        { "[[:xdigit:]]?",      0, VINF_SUCCESS, { "9x" } },
        { "[[:foo:]]",          0, VERR_PATH_GLOB_UNKNOWN_CHAR_CLASS, {} },
        { "[[.a.]]",            0, VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED, {} },
        { "[[=a=]]",            0, VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED, {} },
        { "[ab",                0, VERR_FILE_NOT_FOUND, {} },               /* no closing bracket: literal */
        /* Variables. */
        { "${Arch}-x",          0, VINF_SUCCESS, { "amd64-x" } },
        { "build\\${Arch}",     0, VINF_SUCCESS, { "build\\amd64" } },
        { "build\\${Arch}\\",   0, VINF_SUCCESS, { "build\\amd64" } },
        { "*\\${Arch}",         0, VINF_SUCCESS, { "build\\amd64" } },
        { "${Bits}",            0, VERR_FILE_NOT_FOUND, {} },
        { "${Nope}",            0, VERR_PATH_MATCH_UNKNOWN_VARIABLE, {} },
        { "${Path}",            0, VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST, {} },   /* after the root */
        { "x${Path}",           0, VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST, {} },
        { "$x",                 0, VERR_FILE_NOT_FOUND, {} },
        /* Directory filters. */
        { "*",                  RTGLOB_F_DIRS_ONLY, VINF_SUCCESS, { "build", "dir1", "dir2" } },
        { "*\\",                0, VINF_SUCCESS, { "build", "dir1", "dir2" } },
        { "*\\",                RTGLOB_F_NO_DIRS, VERR_NOT_FOUND, {} },
        { "d*",                 RTGLOB_F_NO_DIRS, VERR_FILE_NOT_FOUND, {} },
        { "*i*",                RTGLOB_F_NO_DIRS, VINF_SUCCESS, { ".hidden", "1file", "link-to-dir1" } },
        { "dir1",               RTGLOB_F_NO_DIRS, VERR_FILE_NOT_FOUND, {} },
        { "dir1",               RTGLOB_F_DIRS_ONLY, VINF_SUCCESS, { "dir1" } },
        /* Links: followed by a plain component, not by an enumerated one. */
        { "link-to-dir1\\*.c",  0, VINF_SUCCESS, { "link-to-dir1\\f1.c", "link-to-dir1\\f2.c" } },
        { "link*\\*.c",         0, VERR_FILE_NOT_FOUND, {} },
        /* The recursion marker. */
        { "**",                 0, VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED, {} },
        { "**\\*.c",            0, VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED, {} },
        { "dir?\\**\\**",       0, VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED, {} },
        { "**",                 RTGLOB_F_PLAIN_STARSTAR | RTGLOB_F_DIRS_ONLY, VINF_SUCCESS, { "build", "dir1", "dir2" } },
        { "*",                  0x2 | RTGLOB_F_DIRS_ONLY, VINF_SUCCESS, { "build", "dir1", "dir2" } },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszPattern);
        SCOPED_TRACE(Case.fFlags);
        Names aResults;
        EXPECT_EQ(glob(s_strBase + Case.pszPattern, Case.fFlags, aResults), Case.rc);
        // The rows are const, so a copy is sorted. Sorting both sides the same way, by bytes,
        // leaves the rows free to list names in any order; Upper.TXT comes before a.txt.
        Names aExpected = Case.aExpected;
        std::sort(aExpected.begin(), aExpected.end());
        EXPECT_EQ(aResults, aExpected);
    }
}

TEST_F(Glob, EntryTypesAndFirstMatch)
{
    Names aResults;
    std::vector<uint16_t> aTypes;
    ASSERT_EQ(glob(s_strBase + "link-to-dir1", 0, aResults, &aTypes), VINF_SUCCESS);
    ASSERT_EQ(aTypes.size(), 1u);
    EXPECT_EQ(aTypes[0], RTDIRENTRYTYPE_DIRECTORY);      /* queried, following the link */
    // glob() appends types, so without this the size check below would count the previous result
    // as well.
    aTypes.clear();
    ASSERT_EQ(glob(s_strBase + "l*", 0, aResults, &aTypes), VINF_SUCCESS);
    ASSERT_EQ(aTypes.size(), 1u);
    EXPECT_EQ(aTypes[0], RTDIRENTRYTYPE_SYMLINK);        /* as the listing reports it */
    aTypes.clear();
    ASSERT_EQ(glob(s_strBase + "dir1\\f*", 0, aResults, &aTypes), VINF_SUCCESS);
    EXPECT_EQ(aTypes, std::vector<uint16_t>({ RTDIRENTRYTYPE_FILE, RTDIRENTRYTYPE_FILE }));

    // Which of the three files comes first depends on the listing, so only the number of results
    // is checked.
    EXPECT_EQ(glob(s_strBase + "*.txt", RTGLOB_F_FIRST_MATCH, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults.size(), 1u);
    // The first hit must end the walk at both levels: neither f2.c nor anything in dir2 may
    // follow. This also expects the listing to give dir1 before dir2.
    EXPECT_EQ(glob(s_strBase + "dir*\\*.c", RTGLOB_F_FIRST_MATCH, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "dir1\\f1.c" }));

    /* Listing order: the walk reports a directory's names in the order its listing gives them. */
    PCRTPATHGLOBENTRY pHead;
    // The library is called directly because glob() sorts its results and would hide the order. It
    // also shows that the count pointer may be null.
    ASSERT_EQ(RTPathGlob((s_strBase + "dir1\\*").c_str(), 0, &pHead, NULL), VINF_SUCCESS);
    ASSERT_NE(pHead, nullptr);
    ASSERT_NE(pHead->pNext, nullptr);
    EXPECT_STREQ(pHead->szPath, (s_strBase + "dir1\\f1.c").c_str());
    EXPECT_STREQ(pHead->pNext->szPath, (s_strBase + "dir1\\f2.c").c_str());
    EXPECT_EQ(pHead->pNext->pNext, nullptr);
    RTPathGlobFree(pHead);
    RTPathGlobFree(NULL);
}

TEST_F(Glob, SystemDirectoryPlaceholders)
{
    /* The system directory exists here only as the layer shows it: its listing holds the system
       modules' placeholder files, so patterns over it find what the attribute calls find. */
    Names aResults;
    std::vector<uint16_t> aTypes;
    ASSERT_EQ(glob("C:\\Windows\\System32\\*.dll", 0, aResults, &aTypes), VINF_SUCCESS);
    // Other modules may be listed too, so just these three are looked for. A count of exactly 1
    // also catches a name reported twice.
    for (const char *pszName : { "kernel32.dll", "ntdll.dll", "shell32.dll" })
        EXPECT_EQ(std::count(aResults.begin(), aResults.end(), std::string("C:\\Windows\\System32\\") + pszName), 1)
            << pszName;
    for (uint16_t uType : aTypes)
        EXPECT_EQ(uType, RTDIRENTRYTYPE_FILE);
    // The listing and the file query must agree: whatever the pattern finds has to exist for
    // RTFileExists as well.
    for (const std::string &strPath : aResults)
        EXPECT_TRUE(RTFileExists(strPath.c_str())) << strPath;
    // Plain components keep the pattern's spelling, while the one with the wildcard takes the name
    // from the listing. That is why the directory stays c:\windows\system32 and KERNEL3?.DLL
    // becomes kernel32.dll.
    EXPECT_EQ(glob("c:\\windows\\system32\\KERNEL3?.DLL", RTGLOB_F_ICASE, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "c:\\windows\\system32\\kernel32.dll" }));
    EXPECT_EQ(glob("C:\\Windows\\System32\\*.exe", 0, aResults), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(glob("C:\\Windows\\System32\\*", RTGLOB_F_DIRS_ONLY, aResults), VERR_FILE_NOT_FOUND);
    aTypes.clear();
    EXPECT_EQ(glob("C:\\Windows\\Sys*", 0, aResults, &aTypes), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "C:\\Windows\\System32" }));
    EXPECT_EQ(aTypes, std::vector<uint16_t>({ RTDIRENTRYTYPE_DIRECTORY }));
    // Here the wildcard is in the middle, so System32 has to be found by listing its parent before
    // the plain file name is looked up in it.
    EXPECT_EQ(glob("C:\\Windows\\*\\ntdll.dll", 0, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "C:\\Windows\\System32\\ntdll.dll" }));
}

TEST_F(Glob, RootsTildeAndRelativePatterns)
{
    Names aResults;
    /* A root alone is the object itself. */
    EXPECT_EQ(glob("C:\\", 0, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "C:\\" }));
    // A root is a directory, so with this flag no result is possible. The status is the same as
    // for a trailing backslash in the table.
    EXPECT_EQ(glob("C:\\", RTGLOB_F_NO_DIRS, aResults), VERR_NOT_FOUND);
    EXPECT_EQ(glob("\\", RTGLOB_F_NO_DIRS, aResults), VERR_NOT_FOUND);
    EXPECT_EQ(glob("C:\\${Path}", 0, aResults), VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST);

    /* Relative patterns start at the current directory; "~" is the home directory. */
    char szCwd[4096];
    // The current directory belongs to the whole process, so it is saved here and set back at the
    // end for the tests that follow.
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    ASSERT_EQ(chdir(s_strDir.c_str()), 0);
    EXPECT_EQ(glob("*.log", 0, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "c.log" }));
    // A tilde followed by a name is refused, though a file of that name exists. With
    // RTGLOB_F_KEEP_TILDE the tilde is ordinary text and the file is found.
    EXPECT_EQ(glob("~x", 0, aResults), VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED);
    EXPECT_EQ(glob("~x", RTGLOB_F_KEEP_TILDE, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ "~x" }));
    {
        // HOME points into the fixture tree, so glob() can strip the base from the results. A lone
        // "~" gives the directory with a backslash at its end.
        ScopedEnv Home("HOME", (s_strDir + "/dir2").c_str());
        EXPECT_EQ(glob("~", 0, aResults), VINF_SUCCESS);
        EXPECT_EQ(aResults, Names({ "dir2\\" }));
        EXPECT_EQ(glob("~\\*.h", 0, aResults), VINF_SUCCESS);
        EXPECT_EQ(aResults, Names({ "dir2\\g.h" }));
        EXPECT_EQ(glob("~/f?.c", 0, aResults), VINF_SUCCESS);
        EXPECT_EQ(aResults, Names({ "dir2\\f3.c" }));
    }
    ASSERT_EQ(chdir(szCwd), 0);
}

TEST_F(Glob, SearchPathVariableInAChild)
{
    // dir2 is put before dir1 on purpose. Sorted results would start with dir1, so the expected
    // text proves that the order of the search path is kept.
    std::string const strA = s_strDir + "/dir2", strB = s_strDir + "/dir1";
    // The statement runs in a child process, so changing PATH there does not touch this one. Its
    // checks are gathered in fOk and come back as the exit code. The path also holds empty
    // elements and a directory that does not exist; neither may add a result or cause an error, so
    // the file pattern gives three matches and the bare variable two. With PATH unset the pattern
    // simply finds nothing.
    EXPECT_EXIT(
        {
            setenv("PATH", (";" + dosOf(strA) + ";;" + dosOf(strB) + ";" + dosOf(s_strDir + "/missing")).c_str(), 1);
            Names aResults;
            PCRTPATHGLOBENTRY pHead = NULL;
            uint32_t cResults = 0;
            int rc = RTPathGlob("${Path}\\f*.c", 0, &pHead, &cResults);
            std::string strAll;
            for (PCRTPATHGLOBENTRY pEntry = pHead; pEntry; pEntry = pEntry->pNext)
                strAll += std::string(pEntry->szPath) + "|";
            RTPathGlobFree(pHead);
            /* In search-path order. */
            std::string const strExpected = dosOf(strA) + "\\f3.c|" + dosOf(strB) + "\\f1.c|" + dosOf(strB) + "\\f2.c|";
            bool fOk = rc == VINF_SUCCESS && cResults == 3 && strAll == strExpected;
            /* The variable as the whole last component. */
            rc = RTPathGlob("${Path}", RTGLOB_F_DIRS_ONLY, &pHead, &cResults);
            fOk = fOk && rc == VINF_SUCCESS && cResults == 2 && !strcmp(pHead->szPath, dosOf(strA).c_str());
            RTPathGlobFree(pHead);
            unsetenv("PATH");
            fOk = fOk && RTPathGlob("${Path}\\f*.c", 0, &pHead, &cResults) == VERR_FILE_NOT_FOUND;
            exit(fOk ? 0 : 1);
        }, ::testing::ExitedWithCode(0), "");
}

TEST(GlobLong, MatchesAreReportedHoweverLongTheirPath)
{
    /* A directory whose path is just short enough to list, holding a name that takes the
       whole path past the path maximum: the entry has room for it, so it is reported like
       the short one (only a path that must go on to another component is skipped for length). */
    char szTemplate[] = "/tmp/glob-long-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    std::string strDir = szTemplate;
    // Each round adds a slash and up to 200 letters, and the last one fills up to exactly 4060.
    // The template has 21 characters; twenty rounds of 201 lead to 4041, and the last adds a slash
    // and 18 letters.
    while (strDir.size() < 4060)
    {
        strDir += "/" + std::string(std::min<size_t>(200, 4060 - strDir.size() - 1), 'd');
        ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
    }
    std::string const strLongName(60, 'n');
    // The long file's full path would have 4060 + 1 + 60 = 4121 characters, more than Linux takes
    // in one call. Creating the files relative to this descriptor keeps the path passed in short.
    int const fdDir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fdDir, 0);
    for (const std::string &strName : { std::string("short"), strLongName })
    {
        int const fd = openat(fdDir, strName.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::string const strDos = dosOf(strDir);
    // This guards the premise of the test: if the path stayed below RTPATH_MAX, the checks below
    // would pass without trying the long case.
    ASSERT_GE(strDos.size() + 1 + strLongName.size(), (size_t)RTPATH_MAX);

    // The second round adds the filter on directories, which must not drop the file with the long
    // path either.
    for (uint32_t fFlags : { 0U, (uint32_t)RTGLOB_F_NO_DIRS })
    {
        SCOPED_TRACE(fFlags);
        PCRTPATHGLOBENTRY pHead = NULL;
        uint32_t cResults = 0;
        EXPECT_EQ(RTPathGlob((strDos + "\\*").c_str(), fFlags, &pHead, &cResults), VINF_SUCCESS);
        EXPECT_EQ(cResults, 2u);
        std::vector<std::string> aResults;
        for (PCRTPATHGLOBENTRY pEntry = pHead; pEntry; pEntry = pEntry->pNext)
        {
            EXPECT_EQ(pEntry->cchPath, strlen(pEntry->szPath));
            EXPECT_EQ(pEntry->uType, RTDIRENTRYTYPE_FILE);
            std::string const strPath = pEntry->szPath;
            EXPECT_EQ(strPath.compare(0, strDos.size() + 1, strDos + "\\"), 0);
            // substr throws if its start lies behind the end, so the start is limited to the
            // length. A path that is too short then shows up as a failed comparison and not as an
            // exception.
            aResults.push_back(strPath.substr(std::min(strPath.size(), strDos.size() + 1)));
        }
        RTPathGlobFree(pHead);
        std::sort(aResults.begin(), aResults.end());
        EXPECT_EQ(aResults, std::vector<std::string>({ strLongName, "short" }));
    }
    close(fdDir);
    // By now strDir names the deepest directory, so the removal starts from szTemplate, the top of
    // the tree.
    std::string const strCmd = std::string("rm -rf '") + szTemplate + "'";
    EXPECT_EQ(system(strCmd.c_str()), 0);
}

// A matcher that tried every way to place twelve a's in the name of 200 would face more than 10^18
// choices before it could report that no b follows.
TEST_F(Glob, StarsDoNotBacktrackExponentially)
{
    std::string strPattern;
    for (unsigned i = 0; i < 12; i++)
        strPattern += "*a";
    strPattern += "*b";
    Names aResults;
    auto const tsStart = ThreadCpuClock::now();
    /* No name has twelve a's before a b: the 200-letter name is the hard case. */
    EXPECT_EQ(glob(s_strBase + strPattern, 0, aResults), VERR_FILE_NOT_FOUND);
    // The added star allows text after the b, but there is still no b to find, so this has to fail
    // just as quickly.
    EXPECT_EQ(glob(s_strBase + strPattern + "*", 0, aResults), VERR_FILE_NOT_FOUND);
    /* Thirteen a's: only the 200-letter name. */
    EXPECT_EQ(glob(s_strBase + "*a*a*a*a*a*a*a*a*a*a*a*a*a", 0, aResults), VINF_SUCCESS);
    EXPECT_EQ(aResults, Names({ std::string(200, 'a') }));
    // Many more stars, and the final c is missing from the long name, so the match fails only at
    // the very end of the pattern.
    EXPECT_EQ(glob(s_strBase + "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", 0, aResults), VERR_FILE_NOT_FOUND);
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart).count();
    // The limit is generous so that a slow machine passes, yet exponential work would exceed it by
    // far.
    EXPECT_LT(cMs, 5000);
}

TEST_F(Glob, ArgumentErrors)
{
    // Junk start values again: even when the pattern itself is refused, the list must be set to
    // null and the count to 0.
    PCRTPATHGLOBENTRY pHead = (PCRTPATHGLOBENTRY)(uintptr_t)1;
    uint32_t cResults = 7;
    EXPECT_EQ(RTPathGlob(NULL, 0, &pHead, &cResults), VERR_INVALID_POINTER);
    EXPECT_EQ(pHead, nullptr);
    EXPECT_EQ(cResults, 0u);
    // The list pointer is required, while the count pointer may be null, as the flag checks below
    // use it.
    EXPECT_EQ(RTPathGlob("*", 0, NULL, NULL), VERR_INVALID_POINTER);
    // The address 8 is not null, so a plain null check would let it through and the write would
    // crash. The call has to report it as a bad pointer.
    EXPECT_EQ(RTPathGlob("*", 0, &pHead, (uint32_t *)(uintptr_t)8), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathGlob("*", 0x80, &pHead, NULL), VERR_INVALID_FLAGS);
    // The two filters exclude each other, so asking for both is an error and not an empty result.
    EXPECT_EQ(RTPathGlob("*", RTGLOB_F_DIRS_ONLY | RTGLOB_F_NO_DIRS, &pHead, NULL), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTPathGlob("", 0, &pHead, NULL), VERR_PATH_ZERO_LENGTH);
}

TEST_F(Glob, RandomPatternsNeverCrash)
{
    /* Patterns made of the compiler's special characters, confined to the fixture tree. */
    static const char s_achAlphabet[] = "*?[]^-!:.=${}\\/a1~x";
    // The seed is fixed, so each run tries the same 3000 patterns and a failure can be repeated.
    uint32_t uSeed = 0x12345678;
    for (unsigned iPattern = 0; iPattern < 3000; iPattern++)
    {
        std::string strPattern;
        // A linear congruential step; the unsigned product wraps modulo 2^32. The uses below shift
        // right by 16 because the low bits of such a generator repeat after short periods.
        uSeed = uSeed * 1103515245 + 12345;
        // The length runs from 1 to 24, so the random part is never empty.
        unsigned const cch = 1 + (uSeed >> 16) % 24;
        for (unsigned i = 0; i < cch; i++)
        {
            uSeed = uSeed * 1103515245 + 12345;
            // sizeof counts the terminating null, hence the minus one: the index stays between 0
            // and 18 for the 19 characters.
            strPattern += s_achAlphabet[(uSeed >> 16) % (sizeof(s_achAlphabet) - 1)];
        }
        uSeed = uSeed * 1103515245 + 12345;
        // The mask lets through only these four flags. RTGLOB_F_DIRS_ONLY is left out because
        // together with RTGLOB_F_NO_DIRS it gives VERR_INVALID_FLAGS, which the list of accepted
        // statuses below does not hold.
        uint32_t const fFlags = (uSeed >> 16) & (RTGLOB_F_ICASE | RTGLOB_F_KEEP_TILDE | RTGLOB_F_PLAIN_STARSTAR | RTGLOB_F_NO_DIRS);
        SCOPED_TRACE(strPattern);
        PCRTPATHGLOBENTRY pHead = NULL;
        uint32_t cResults = 0;
        int rc = RTPathGlob((s_strBase + strPattern).c_str(), fFlags, &pHead, &cResults);
        // Success means at least one match. A search that finds nothing has to return an error and
        // a null list, never success with a count of 0.
        if (RT_SUCCESS(rc))
        {
            EXPECT_NE(pHead, nullptr);
            EXPECT_GT(cResults, 0u);
        }
        else
        {
            EXPECT_EQ(pHead, nullptr);
            // These are the outcomes that a pattern's text or an empty search may cause. Another
            // status fails the test, and the trace above shows the pattern behind it.
            EXPECT_TRUE(   rc == VERR_FILE_NOT_FOUND || rc == VERR_NOT_FOUND || rc == VERR_PATH_MATCH_UNKNOWN_VARIABLE
                        || rc == VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST || rc == VERR_PATH_MATCH_FEATURE_NOT_IMPLEMENTED
                        || rc == VERR_PATH_GLOB_UNKNOWN_CHAR_CLASS) << rc;
        }
        RTPathGlobFree(pHead);
    }
}
