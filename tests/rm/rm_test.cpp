/*
 * Tests of the rm command: side by side with GNU rm (/bin/rm, forked, stdin
 * from /dev/null) on two identical trees the test builds (same exit codes,
 * same files left, a link's target outside the tree untouched), then ours
 * alone: safe delete seen through a second hard link, the machine-readable
 * stream byte for byte, help and version texts, every refusal and message,
 * and the root protection (tested only without -r and -d).
 */
#include <gtest/gtest.h>

#include "test-readfile.h"

#include "test-startup.h"

#include <nelk/path.h>
#include <nelk/buildconfig.h>
#include <nelk/err.h>
#include <nelk/stream.h>

#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <set>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{


/** What one run of a command gave. */
struct RUNRESULT
{
    // Stays -1 when the child did not exit by itself, so a crash cannot match any exit code a test
    // expects.
    int         iExit;
    std::string strOut;
    std::string strErr;
};

/** Runs GNU rm or ours in a child with stdin from /dev/null and the output captured. */
RUNRESULT runRm(bool fGnu, const std::vector<std::string> &aArgs, const std::string &strScratch)
{
    // Both files are reused by each run, so the directory must already exist and must lie outside
    // any tree that a test lists.
    std::string const strOut = strScratch + "/out", strErr = strScratch + "/err";
    // The child inherits a copy of the stdio buffers. Text still pending here could come out a
    // second time, in the captured output, if the child flushed it.
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    // Our command also runs in a child, although it could be called directly: the redirections
    // then touch only the child's descriptors 0 to 2, and a crash ends only the child.
    if (pid == 0)
    {
        // A prompt that reads stdin gets end of file at once instead of blocking the test.
        int const fdIn = open("/dev/null", O_RDONLY);
        int const fdOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        // The vector holds bare pointers into strArg0 and aCopy, so both must outlive the call and
        // aCopy must not be resized once the pointers are taken.
        std::vector<char *> apszArgv;
        std::string strArg0 = fGnu ? "/bin/rm" : "rm";
        apszArgv.push_back(strArg0.data());
        // A copy is needed because argv wants writable strings and the caller's arguments are
        // const.
        std::vector<std::string> aCopy = aArgs;
        for (std::string &str : aCopy)
            apszArgv.push_back(str.data());
        // execv needs the closing null pointer, but it is not part of the argument count: for {
        // "-r", "x" } the vector has four entries and the count passed to our command is 3.
        apszArgv.push_back(nullptr);
        if (fGnu)
        {
            execv("/bin/rm", apszArgv.data());
            // Reached only when execv failed. _exit keeps the child from running the exit handlers
            // it shares with the test process, and 127 is the code shells use for a command that
            // could not be run.
            _exit(127);
        }
        RTEXITCODE const rcExit = RTPathRmCmd((unsigned)aCopy.size() + 1, apszArgv.data());
        // _exit writes out no buffers, so without these two flushes the captured files could lack
        // the command's last output.
        RTStrmFlush(g_pStdOut);
        RTStrmFlush(g_pStdErr);
        _exit((int)rcExit);
    }
    // The defaults hold when fork or waitpid fails or a signal ends the child. Only a normal exit
    // replaces the -1.
    RUNRESULT Result = { -1, "", "" };
    int iStatus = 0;
    if (pid > 0 && waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus))
        Result.iExit = WEXITSTATUS(iStatus);
    // Read only after the wait, when the child has finished writing, and kept in memory because
    // the next run truncates the same files.
    Result.strOut = readFile(strOut);
    Result.strErr = readFile(strErr);
    return Result;
}

// nftw passes no user pointer to its callback, so the target set travels through this global. It
// is set only while listTree runs, which therefore must not be nested or called from two threads.
std::set<std::string> *g_pListing = nullptr;
// Length of the directory prefix to cut off: listing "/tmp/x" turns "/tmp/x/dir/a.txt" into
// "/dir/a.txt", which makes trees under different roots comparable.
size_t g_cchListingBase = 0;

// The signature is fixed by nftw, and a return value other than 0 would stop the walk early.
int listOne(const char *pszPath, const struct stat *pSt, int iFlag, struct FTW *pFtw)
{
    (void)pSt; (void)iFlag; (void)pFtw;
    // The listed directory itself becomes the empty string. An existing empty directory thus gives
    // one entry and a missing one gives none, which lets a comparison tell them apart.
    g_pListing->insert(std::string(pszPath).substr(g_cchListingBase));
    return 0;
}

/** Everything under a directory, relative to it (links not followed). */
std::set<std::string> listTree(const std::string &strDir)
{
    // A sorted set makes the result independent of the order in which the file system returns its
    // entries.
    std::set<std::string> Listing;
    g_pListing = &Listing;
    g_cchListingBase = strDir.size();
    // FTW_PHYS reports a link as itself and does not walk its target. The 16 limits how many
    // directories nftw keeps open at once; deeper trees still work.
    nftw(strDir.c_str(), listOne, 16, FTW_PHYS);
    g_pListing = nullptr;
    return Listing;
}

// Gives each test a new temporary directory with a place for captured output and an "outside"
// directory that no command may change.
class RmCmd : public ::testing::Test
{
protected:
    std::string m_strDir;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char szTemplate[] = "/tmp/rm-test-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        // Kept apart from the trees, so the captured output never shows up in a listing.
        ASSERT_EQ(mkdir((m_strDir + "/scratch").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_strDir + "/outside").c_str(), 0700), 0);
        // The file behind the links that lead out of the tree. While it survives, listing
        // "outside" gives exactly "" and "/keep.txt". The temporary stream is closed at the end of
        // the statement.
        std::ofstream(m_strDir + "/outside/keep.txt") << "keep";
    }
    void TearDown() override
    {
        // Cleaning up uses the system's rm, so it does not depend on the command being tested.
        std::string const strCmd = "rm -rf '" + m_strDir + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }

    /** Builds the tree under m_strDir/<name> and returns its path. */
    std::string makeTree(const char *pszName)
    {
        std::string const strRoot = m_strDir + "/" + pszName;
        // mkdir creates one level at a time, so parents come first; the empty string creates the
        // root itself. A tree left over under the same name makes this fail, which is why
        // removeTree must run before a name is used again.
        for (const char *pszSub : { "", "/dir", "/dir/sub", "/emptydir" })
            EXPECT_EQ(mkdir((strRoot + pszSub).c_str(), 0700), 0);
        for (const char *pszFile : { "/file1", "/file2", "/dir/a.txt", "/dir/sub/deep.txt" })
            std::ofstream(strRoot + pszFile) << "content";
        // An absolute link out of the tree: a recursive delete that followed it would reach
        // keep.txt.
        EXPECT_EQ(symlink((m_strDir + "/outside").c_str(), (strRoot + "/linkdir").c_str()), 0);
        // The target is relative to the link's own directory, so it names the file1 of the same
        // tree whatever the root is called.
        EXPECT_EQ(symlink("file1", (strRoot + "/linkfile").c_str()), 0);
        EXPECT_EQ(symlink("../outside", (strRoot + "/dir/rellink").c_str()), 0);
        return strRoot;
    }

    // Clears what a case left behind so that makeTree can use the same name for the next one; -f
    // keeps it quiet when the case already removed the whole tree.
    void removeTree(const std::string &strRoot)
    {
        std::string const strCmd = "rm -rf '" + strRoot + "'";
        EXPECT_EQ(system(strCmd.c_str()), 0);
    }
};

/** Replaces every "{T}" in the arguments by the tree's root. */
std::vector<std::string> expand(const std::vector<std::string> &aArgs, const std::string &strRoot)
{
    std::vector<std::string> aOut;
    for (std::string str : aArgs)
    {
        // The search starts again from the front after each replacement and ends only because the
        // root path does not itself contain "{T}". With root "/tmp/x/gnu", "{T}/dir" becomes
        // "/tmp/x/gnu/dir".
        for (size_t off; (off = str.find("{T}")) != std::string::npos;)
            str.replace(off, 3, strRoot);
        aOut.push_back(str);
    }
    return aOut;
}

} /* anonymous namespace */


TEST_F(RmCmd, SideBySideWithGnuRm)
{
    // GNU rm supplies the expected result, so a row holds only arguments. "several" checks that a
    // failure in the middle does not stop later paths, and "options after paths" that an option
    // also counts when it follows a path.
    struct { const char *pszCase; std::vector<std::string> aArgs; } const aCases[] =
    {
        { "-r",                 { "-r", "{T}/dir" } },
        { "-R",                 { "-R", "{T}/dir" } },
        { "-f missing",         { "-f", "{T}/missing" } },
        { "missing",            { "{T}/missing" } },
        { "-rf",                { "-rf", "{T}" } },
        { "-d empty",           { "-d", "{T}/emptydir" } },
        { "-d non-empty",       { "-d", "{T}/dir" } },
        { "-v",                 { "-v", "{T}/file1" } },
        { "--",                 { "--", "{T}/file1", "{T}/file2" } },
        { "several",            { "{T}/file1", "{T}/missing", "{T}/file2" } },
        { "dir without -r",     { "{T}/dir" } },
        { "link to dir -r",     { "-r", "{T}/linkdir" } },
        { "link to dir",        { "{T}/linkdir" } },
        { "link to file",       { "{T}/linkfile" } },
        { "tree with links",    { "-r", "{T}/dir", "{T}/linkdir", "{T}/linkfile" } },
        { "dot-dot",            { "{T}/.." } },
        { "dot-dot -r",         { "-r", "{T}/dir/.." } },
        { "dot -r",             { "-r", "{T}/dir/." } },
        { "-f -r mixed",        { "-f", "-r", "{T}/missing", "{T}/emptydir", "{T}/file2" } },
        { "options after paths", { "{T}/file1", "-f", "{T}/missing" } },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszCase);
        // Both trees are built anew for each case, so a deletion in one row cannot influence the
        // next.
        std::string const strGnu = makeTree("gnu");
        std::string const strOurs = makeTree("ours");
        // The two runs share the scratch files and so must follow one another. expand gives each
        // command its own root.
        RUNRESULT const Gnu = runRm(true, expand(Case.aArgs, strGnu), m_strDir + "/scratch");
        RUNRESULT const Ours = runRm(false, expand(Case.aArgs, strOurs), m_strDir + "/scratch");
        // Only the codes are compared. The message texts may differ and are printed merely to
        // explain a mismatch.
        EXPECT_EQ(Ours.iExit, Gnu.iExit) << "ours: " << Ours.strErr << "gnu: " << Gnu.strErr;
        EXPECT_EQ(listTree(strOurs), listTree(strGnu));
        // Checked on its own because both commands share "outside": damage there would not show as
        // a difference between the two trees.
        EXPECT_EQ(listTree(m_strDir + "/outside"), std::set<std::string>({ "", "/keep.txt" }));
        removeTree(strGnu);
        removeTree(strOurs);
    }
}

TEST_F(RmCmd, SafeDeleteOverwritesThroughAHardLink)
{
    std::string const strFile = m_strDir + "/secret", strLink = m_strDir + "/secret-link";
    std::ofstream(strFile, std::ios::binary) << std::string(20000, 'S');
    // Both names share one inode. When the first is deleted, the second still shows what was
    // written over the data.
    ASSERT_EQ(link(strFile.c_str(), strLink.c_str()), 0);
    RUNRESULT const Ours = runRm(false, { "-P", strFile }, m_strDir + "/scratch");
    EXPECT_EQ(Ours.iExit, 0) << Ours.strErr;
    struct stat St;
    // lstat looks at the name itself, so its failure means the directory entry is gone.
    EXPECT_NE(lstat(strFile.c_str(), &St), 0);
    // The last bytes written are 0xff over the full 20000 bytes, and the file keeps its length.
    // Truncating or merely unlinking it would give a different string.
    EXPECT_EQ(readFile(strLink), std::string(20000, '\xff'));

    /* An empty file and a link under -P. */
    std::ofstream(m_strDir + "/empty").close();
    // The link names the surviving hard link, so the file it leads to can be read again after the
    // link is removed.
    ASSERT_EQ(symlink("secret-link", (m_strDir + "/plink").c_str()), 0);
    // Neither a file without bytes to overwrite nor a link may turn -P into an error.
    RUNRESULT const Two = runRm(false, { "-P", m_strDir + "/empty", m_strDir + "/plink" }, m_strDir + "/scratch");
    EXPECT_EQ(Two.iExit, 0) << Two.strErr;
    EXPECT_EQ(readFile(strLink), std::string(20000, '\xff'));
}

TEST_F(RmCmd, MachineReadableStream)
{
    std::string const strMissing = m_strDir + "/missing";
    std::ofstream(m_strDir + "/there") << "x";
    RUNRESULT const Ours = runRm(false, { "--machine-readable", "-v", m_strDir + "/there", strMissing }, m_strDir + "/scratch");
    // One failed path is enough for exit code 1, although the other was deleted.
    EXPECT_EQ(Ours.iExit, 1);
    // The explicit length is needed because a C string would end at the first NUL. Each header
    // field is 9 characters plus its NUL, so two make 20. Each later field also ends in a NUL, and
    // four more close the stream.
    std::string const strExpected = std::string("hdr_id=rm\0hdr_ver=1\0", 20)
                                  + "fname=" + strMissing + std::string(1, '\0') + "rc=-102" + std::string(1, '\0')
                                  + std::string(4, '\0');
    // Only the failure has a record: the deleted file does not appear, even with -v.
    EXPECT_EQ(Ours.strOut, strExpected);
    // The failure is reported in the stream alone, without a message for people on stderr.
    EXPECT_EQ(Ours.strErr, "");

    /* Nothing to report: header and trailer; the other spelling. */
    RUNRESULT const Empty = runRm(false, { "--machinereadable", "-f" }, m_strDir + "/scratch");
    // With -f an empty path list is no error. The output is the 20 header bytes and the 4 closing
    // NULs, 24 in all.
    EXPECT_EQ(Empty.iExit, 0);
    EXPECT_EQ(Empty.strOut, std::string("hdr_id=rm\0hdr_ver=1\0\0\0\0\0", 24));
}

TEST_F(RmCmd, HelpAndVersion)
{
    // Compared as a whole, so adding, renaming or reordering an option in the command means
    // changing this text too.
    std::string const strHelp =
        "Usage: to be written\n"
        "Option dump:\n"
        " -d,--dirs-and-more\n"
        " -f,--force\n"
        " -i,--prompt\n"
        " -I,--prompt-once\n"
        " --interactive\n"
        " --one-file-system\n"
        " --preserve-root\n"
        " --no-preserve-root\n"
        " -R,--recursive\n"
        " -r,--recursive\n"
        " -P,--safe-delete\n"
        " -v,--verbose\n"
        " --machine-readable\n"
        " --machinereadable\n";
    for (const char *pszOpt : { "-h", "--help" })
    {
        SCOPED_TRACE(pszOpt);
        // A real file is passed along with the option to show that help ends the run before any
        // path is handled. The listing at the end of the test confirms that it survived.
        RUNRESULT const Ours = runRm(false, { pszOpt, m_strDir + "/outside/keep.txt" }, m_strDir + "/scratch");
        EXPECT_EQ(Ours.iExit, 0);
        EXPECT_EQ(Ours.strOut, strHelp);
    }
    RUNRESULT const Version = runRm(false, { "-V" }, m_strDir + "/scratch");
    EXPECT_EQ(Version.iExit, 0);
    // The version and revision come from the build, so a new version does not break the test.
    EXPECT_EQ(Version.strOut, std::string(RTBldCfgVersion()) + "r" + std::to_string(RTBldCfgRevision()) + "\n");
    EXPECT_EQ(listTree(m_strDir + "/outside"), std::set<std::string>({ "", "/keep.txt" }));
}

TEST_F(RmCmd, RefusalsAndMessages)
{
    std::string const strKeep = m_strDir + "/outside/keep.txt";
    // The directory needs an entry so that "-d non-empty" has something to fail on.
    ASSERT_EQ(mkdir((m_strDir + "/full").c_str(), 0700), 0);
    std::ofstream(m_strDir + "/full/x") << "x";
    // strErr is a part the message must contain, strOut the whole output. Code 2 is expected for
    // an unknown option or option value, 1 for a refusal or failed delete. Rows run in order on
    // one shared directory: the last deletes full/x, so rows that need it must come before. Of -i
    // and -f, the later one wins.
    struct { const char *pszCase; std::vector<std::string> aArgs; int iExit; std::string strErr; std::string strOut; } const aCases[] =
    {
        { "no args",        { },                                  1, "No files or directories specified.", "" },
        { "-f alone",       { "-f" },                             0, "", "" },
        { "-i",             { "-i", strKeep },                    1, "The -i, -I and --interactive options are not implemented yet.", "" },
        { "-I",             { "-I", strKeep },                    1, "The -i, -I and --interactive options are not implemented yet.", "" },
        { "-f then -i",     { "-f", "-i", strKeep },              1, "The -i, -I and --interactive options are not implemented yet.", "" },
        { "--interactive=always", { "--interactive=always", strKeep }, 1, "The -i, -I and --interactive options are not implemented yet.", "" },
        { "--interactive once", { "--interactive", "once", strKeep }, 1, "The -i, -I and --interactive options are not implemented yet.", "" },
        { "--interactive bogus", { "--interactive=bogus", strKeep }, 2, "Unknown --interactive option value: 'bogus'", "" },
        { "-i then -f",     { "-i", "-f", m_strDir + "/missing" }, 0, "", "" },
        { "one file system", { "--one-file-system", strKeep },    1, "The --one-file-system option is not yet implemented.", "" },
        { "unknown option", { "--bogus", strKeep },               2, "--bogus", "" },
        { "directory",      { m_strDir + "/full" },               1, "Cannot remove '" + m_strDir + "/full': VERR_IS_A_DIRECTORY", "" },
        { "-d non-empty",   { "-d", m_strDir + "/full" },         1, "Error removing directory '" + m_strDir + "/full': ", "" },
        { "missing",        { m_strDir + "/missing" },            1, "Error deleting '" + m_strDir + "/missing': VERR_FILE_NOT_FOUND", "" },
        { "missing dir",    { m_strDir + "/nodir/x" },            1, "Error deleting '" + m_strDir + "/nodir/x': VERR_PATH_NOT_FOUND", "" },
        { "-f missing dir", { "-f", m_strDir + "/nodir/x" },      0, "", "" },
        { "special .",      { m_strDir + "/full/." },             1, "Cannot remove special directory '" + m_strDir + "/full/.'.", "" },
        { "special ..\\",   { m_strDir + "/full\\..\\" },         1, "Cannot remove special directory '" + m_strDir + "/full\\..\\'.", "" },
        { "special C:..",   { "C:.." },                           1, "Cannot remove special directory 'C:..'.", "" },
        /* The root, in every spelling (never with -r or -d). */
        { "root /",         { "/" },                              1, "Cannot remove root directory ('/').", "" },
        { "root //",        { "//" },                             1, "Cannot remove root directory ('//').", "" },
        { "root C:\\",      { "C:\\" },                           1, "Cannot remove root directory ('C:\\').", "" },
        { "root C:/",       { "C:/" },                            1, "Cannot remove root directory ('C:/').", "" },
        { "root C:",        { "C:" },                             1, "Cannot remove root directory ('C:').", "" },
        { "root UNC",       { "\\\\server\\share" },              1, "Cannot remove root directory ('\\\\server\\share').", "" },
        { "root UNC slash", { "\\\\server\\share\\" },            1, "Cannot remove root directory ('\\\\server\\share\\').", "" },
        { "root -f",        { "-f", "C:\\" },                     1, "Cannot remove root directory ('C:\\').", "" },
        { "root allowed",   { "--no-preserve-root", "C:\\" },     1, "Cannot remove 'C:\\': VERR_IS_A_DIRECTORY", "" },
        { "root again",     { "--no-preserve-root", "--preserve-root", "/" }, 1, "Cannot remove root directory ('/').", "" },
        /* An empty path is no root: it fails as a path that cannot be queried. */
        { "empty path",     { "" },                               1, "Error deleting '': ", "" },
        { "-v",             { "-v", "-d", m_strDir + "/scratch/../full/x" }, 0, "", m_strDir + "/scratch/../full/x\n" },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszCase);
        RUNRESULT const Ours = runRm(false, Case.aArgs, m_strDir + "/scratch");
        EXPECT_EQ(Ours.iExit, Case.iExit) << Ours.strErr;
        // Searching for an empty string always succeeds, so a case that expects silence needs an
        // exact comparison.
        if (Case.strErr.empty())
            EXPECT_EQ(Ours.strErr, "");
        else
            EXPECT_NE(Ours.strErr.find(Case.strErr), std::string::npos) << Ours.strErr;
        EXPECT_EQ(Ours.strOut, Case.strOut);
    }
    EXPECT_EQ(listTree(m_strDir + "/outside"), std::set<std::string>({ "", "/keep.txt" }));
    // The last row removed x but not its directory. Its path went through "scratch/..", and -v
    // printed it as given, not shortened.
    EXPECT_EQ(listTree(m_strDir + "/full"), std::set<std::string>({ "" }));
}

TEST_F(RmCmd, TreeWalkNeverEntersALink)
{
    /* A path that names a link to a directory with a trailing separator: the link goes, its target stays. */
    std::string const strRoot = makeTree("t");
    // The trailing slash matters because the system resolves "linkdir/" to the directory behind
    // the link, so a recursive delete could start in "outside".
    RUNRESULT const Ours = runRm(false, { "-r", strRoot + "/linkdir/" }, m_strDir + "/scratch");
    EXPECT_EQ(listTree(m_strDir + "/outside"), std::set<std::string>({ "", "/keep.txt" })) << Ours.strErr;

    /* Inside the tree, links to directories (absolute and relative) are removed as links. */
    RUNRESULT const Tree = runRm(false, { "-r", "-v", strRoot }, m_strDir + "/scratch");
    EXPECT_EQ(Tree.iExit, 0) << Tree.strErr;
    struct stat St;
    // The root of the tree must be gone too, not just its contents.
    EXPECT_NE(lstat(strRoot.c_str(), &St), 0);
    EXPECT_EQ(listTree(m_strDir + "/outside"), std::set<std::string>({ "", "/keep.txt" }));
    // Verbose output names the link itself, which shows it was handled as an entry of its own.
    EXPECT_NE(Tree.strOut.find("rellink\n"), std::string::npos) << Tree.strOut;
}
