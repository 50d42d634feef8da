/*
 * Tests of the unzip command body: the listing with its header, lines and
 * footer; extraction of zip-made and hand-built archives under a
 * destination directory, with and without the modification times (-D once,
 * twice); selected and missing members; refused names; member read
 * failures; the option messages and exit codes; archives that cannot be
 * opened, by path and by chain specification.
 */
#include <gtest/gtest.h>

#include <nelk/zip.h>
#include <nelk/err.h>
#include <nelk/message.h>
#include <nelk/stream.h>
#include <nelk/string.h>

#include "../file/file-testdir.h"
#include "streams/stream-testutil.h"
#include "zip-testutil.h"
#include "zipcmd-testutil.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ZipTest;
using namespace ZipCmdTest;

namespace {

/** The program name the messages carry in these tests. */
const char g_szProg[] = "unziptest";

/** Runs the command with the arguments (the program name is put in front). */
CmdResult unzipCmd(std::vector<std::string> Args)
{
    // Two forms of the program name are passed: the bare one, which the expected messages carry,
    // and a full path. The arguments were taken by value, so moving them leaves the caller's list
    // intact.
    return runCmd(RTZipUnzipCmd, g_szProg, std::string("/usr/bin/") + g_szProg, std::move(Args));
}

/** The message line RTMsgError prints. */
std::string errLine(const std::string &strMsg)
{
    // The newline makes this a complete line, so joined results can be compared with the whole
    // error output and any extra message fails the test.
    return errStartFor(g_szProg, strMsg) + "\n";
}

/** The start of such a line, for messages that end in a status that varies. */
std::string errStart(const std::string &strMsg)
{
    return errStartFor(g_szProg, strMsg);
}

// The length column is nine wide and right-aligned, and a longer number pushes the rest of its
// line to the right. The listing tests put this text before their lines, so it must match the
// output to the blank.
const char g_szHeader[] = "  Length      Date    Time    Name\n"
                          "---------  ---------- -----   ----\n";

/** 2024-01-01 12:00:00 UTC, the hand-built archives' time. */
const time_t g_tArchive = 1704110400;

// Each test gets a scratch directory with an archive path and an empty destination. Because the
// destination lies one level down, a member that climbs out of it would still land inside the
// scratch directory, where a test can look for it.
class UnzipCmd : public ::testing::Test
{
protected:
    FileTestDir m_Dir;
    std::string m_strZip;
    std::string m_strOut;

    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strZip = m_Dir.file("test.zip");
        m_strOut = m_Dir.file("out");
        // The destination must exist beforehand: the command does not create it, as the missing
        // directory case in MemberFailures shows.
        mkdir(m_strOut.c_str(), 0755);
    }

    void writeZip(const std::vector<ZipEntry> &aEntries)
    {
        // The archive is built in memory and written to the same path each time, so a test can
        // call this again for its next case.
        writeFile(m_strZip, buildZip(aEntries));
    }

    std::string out(const std::string &strName) const { return m_strOut + "/" + strName; }
    /** A destination path as the messages show it: joined with the platform's separator. */
    static std::string joined(const std::string &strDir, const std::string &strName) { return strDir + "\\" + strName; }

    // A missing file gives -1, which is far from both the archive time and the present, so the
    // time checks fail for it too.
    static time_t mtime(const std::string &strPath)
    {
        struct stat St;
        return stat(strPath.c_str(), &St) == 0 ? St.st_mtime : (time_t)-1;
    }
};

} // namespace


TEST_F(UnzipCmd, Listing)
{
    ZipEntry One = storedEntry("only.txt", text(1234));
    // Zip times count seconds in steps of two, so the 3 stands for 6 seconds. The listing shows
    // only hours and minutes.
    One.uTime = (9 << 11) | (5 << 5) | 3;                  /* 09:05:06 */
    // The year is stored as an offset from 1980, here 39, above four bits of month and five bits
    // of day.
    One.uDate = ((2019 - 1980) << 9) | (11 << 5) | 30;     /* 2019-11-30 */
    writeZip({ One });
    CmdResult R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 0);
    EXPECT_EQ(R.strErr, "");
    // A single member is counted as "1 file"; the other counts, zero included, take the plural.
    EXPECT_EQ(R.strOut, std::string(g_szHeader)
                        + "     1234  2019-11-30 09:05   only.txt\n"
                        + "---------                     -------\n"
                        + "     1234                     1 file\n");

    writeZip({ storedEntry("dir/", {}), deflatedEntry("dir/a", text(100000)), storedEntry("b", text(7)) });
    R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 0);
    // The directory counts as one of the three files and adds 0 to the total: 0 + 100000 + 7. For
    // the deflated member the unpacked length is shown.
    EXPECT_EQ(R.strOut, std::string(g_szHeader)
                        + "        0  2024-01-01 12:00   dir/\n"
                        + "   100000  2024-01-01 12:00   dir/a\n"
                        + "        7  2024-01-01 12:00   b\n"
                        + "---------                     -------\n"
                        + "   100007                     3 files\n");

    /* Selected members only; a name not in the archive. */
    R = unzipCmd({ "-l", m_strZip, "b", "nope" });
    // A missing name changes the exit code but not the listing: the member that was found is
    // printed, and the footer counts just that one.
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strOut, std::string(g_szHeader)
                        + "        7  2024-01-01 12:00   b\n"
                        + "---------                     -------\n"
                        + "        7                     1 file\n");
    EXPECT_EQ(R.strErr, errLine("nope: Was not found in the archive"));

    /* An empty archive lists no files. */
    writeZip({});
    R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 0);
    // Header and footer are printed even with nothing between them, and an empty archive is no
    // error.
    EXPECT_EQ(R.strOut, std::string(g_szHeader) + "---------                     -------\n"
                                                + "        0                     0 files\n");
}

/* Members claiming the largest sizes: the total is their exact sum while it fits 64 bits, then stays at the largest. */
TEST_F(UnzipCmd, ListingTotalOfHugeMembers)
{
    auto hugeEntry = [](const std::string &strName)
    {
        ZipEntry E = storedEntry(strName, text(3));
        E.fSizesAllOnes = true;
        // This builds a zip64 extra field: id 1, a length of 16 and two 64-bit values, the
        // unpacked size before the packed one. Only the unpacked size is huge. The packed size is
        // the true 3 bytes, so the archive stays small.
        appendU16(E.cdExtra, 1);
        appendU16(E.cdExtra, 16);
        appendU64(E.cdExtra, (uint64_t)INT64_MAX);
        appendU64(E.cdExtra, E.data.size());
        return E;
    };
    // The number has 19 digits and overruns the nine-column field, so these lines start without
    // padding.
    const std::string strLine = "9223372036854775807  2024-01-01 12:00   ";

    writeFile(m_strZip, buildZip({ hugeEntry("a"), hugeEntry("b") }, "", true /*fZip64Locator*/));
    CmdResult R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 0);
    EXPECT_EQ(R.strErr, "");
    // Twice 2^63 - 1 is 2^64 - 2, which still fits, so the total must be exact and not yet held at
    // the limit.
    EXPECT_EQ(R.strOut, std::string(g_szHeader) + strLine + "a\n" + strLine + "b\n"
                        + "---------                     -------\n"
                        + "18446744073709551614                     2 files\n");

    writeFile(m_strZip, buildZip({ hugeEntry("a"), storedEntry("s", text(5)), hugeEntry("b"), hugeEntry("c") }, "",
                                 true /*fZip64Locator*/));
    R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 0);
    // The sum is 2^63 + 4 after the small member and would be 2^64 + 3 after "b", so it stops at
    // 2^64 - 1. Member "c" checks that it stays there and does not wrap round.
    EXPECT_EQ(R.strOut, std::string(g_szHeader) + strLine + "a\n"
                        + "        5  2024-01-01 12:00   s\n" + strLine + "b\n" + strLine + "c\n"
                        + "---------                     -------\n"
                        + "18446744073709551615                     4 files\n");
}

/* Archives made by zip come out byte for byte, with and without -t, verbose or not. */
TEST_F(UnzipCmd, ExtractToolArchive)
{
    std::string const strSrc = m_Dir.file("src");
    mkdir(strSrc.c_str(), 0755);
    mkdir((strSrc + "/d").c_str(), 0755);
    mkdir((strSrc + "/d/e").c_str(), 0755);
    writeFile(strSrc + "/a.txt", text(5000));
    writeFile(strSrc + "/d/b.bin", pattern(70000, 2));
    writeFile(strSrc + "/d/e/empty", {});
    // Changing into the source directory keeps the stored names relative. The time zone is set
    // because zip records local time, and the times are compared further down.
    std::string strCmd = "cd '" + strSrc + "' && TZ=UTC zip -q -r '" + m_strZip + "' a.txt d";
    ASSERT_EQ(system(strCmd.c_str()), 0);

    for (const char *pszOp : { "", "-t", "-v" })
    {
        SCOPED_TRACE(pszOp);
        std::string strDst = m_Dir.file((std::string("x") + pszOp).c_str());
        mkdir(strDst.c_str(), 0755);    /* made by the caller: the command creates only the archive's directories */
        std::vector<std::string> Args;
        if (*pszOp)
            Args.push_back(pszOp);
        Args.insert(Args.end(), { "-d", strDst, m_strZip });
        CmdResult R = unzipCmd(Args);
        EXPECT_EQ(R.rcExit, 0);
        EXPECT_EQ(R.strErr, "");
        // Verbose output is one name per line in archive order, with directories ending in a
        // slash. Otherwise a successful extraction prints nothing.
        if (!strcmp(pszOp, "-v"))
            EXPECT_EQ(R.strOut, "a.txt\nd/\nd/b.bin\nd/e/\nd/e/empty\n");
        else
            EXPECT_EQ(R.strOut, "");
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
        EXPECT_TRUE(readFile(strDst + "/a.txt") == text(5000));
        EXPECT_TRUE(readFile(strDst + "/d/b.bin") == pattern(70000, 2));
        struct stat St;
        // An empty file has no content to compare, so stat has to show that it was made at all.
        ASSERT_EQ(stat((strDst + "/d/e/empty").c_str(), &St), 0);
        EXPECT_EQ(St.st_size, 0);
        EXPECT_TRUE(S_ISREG(St.st_mode));
        // The umask can only be read by setting it, so it is changed and put back at once. With
        // 022 the expected mode stays 0644; with 077 it becomes 0600.
        mode_t const fUmask = umask(022);
        umask(fUmask);
        EXPECT_EQ(St.st_mode & 0777, 0644 & ~fUmask);
        // The two-second steps of zip times can move a time slightly, so a difference of up to two
        // seconds is accepted.
        EXPECT_LE(std::llabs((long long)mtime(strDst + "/a.txt") - (long long)mtime(strSrc + "/a.txt")), 2);
    }
}

TEST_F(UnzipCmd, ModificationTimes)
{
    writeZip({ storedEntry("dir/", {}), storedEntry("file", text(10)) });
    // One -D gives up the times of directories, a second one those of files as well. Whether the
    // two come as separate options or as -DD must make no difference. No member lies inside dir/,
    // so nothing written later can disturb its restored time.
    struct { const char *pszWhat; std::vector<std::string> Opts; bool fDirTime; bool fFileTime; } const aCases[] =
    {
        { "both",              {},             true,  true  },
        { "-D: files only",    { "-D" },       false, true  },
        { "-D -D: neither",    { "-D", "-D" }, false, false },
        { "-DD: neither",      { "-DD" },      false, false },
    };
    for (auto &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        // The index comes from the address of the element, which works only because the loop
        // variable is a reference. Each case gets a directory of its own, t0 to t3.
        std::string strDst = m_Dir.file(("t" + std::to_string(&C - aCases)).c_str());
        mkdir(strDst.c_str(), 0755);
        std::vector<std::string> Args = C.Opts;
        Args.insert(Args.end(), { "-d", strDst, m_strZip });
        CmdResult R = unzipCmd(Args);
        EXPECT_EQ(R.rcExit, 0) << R.strErr;
        time_t const tNow = time(NULL);
        // Where the time is not restored, it has to be about the time of extraction. The minute of
        // slack allows for a slow run and is still far from the archive time in 2024.
        if (C.fDirTime)
            EXPECT_EQ(mtime(strDst + "/dir"), g_tArchive);
        else
            EXPECT_LE(std::llabs((long long)(mtime(strDst + "/dir") - tNow)), 60);
        if (C.fFileTime)
            EXPECT_EQ(mtime(strDst + "/file"), g_tArchive);
        else
            EXPECT_LE(std::llabs((long long)(mtime(strDst + "/file") - tNow)), 60);
    }
}

TEST_F(UnzipCmd, SelectedAndRefusedMembers)
{
    // The refused names have ".." at the start, ".." further inside, a leading colon, or a
    // backslash as separator. The name "..x" only begins with two dots and is an ordinary
    // directory, so it and its file must be extracted.
    writeZip({ storedEntry("good", text(10)), storedEntry("../evil", text(5)), storedEntry("a/../../evil2", text(5)),
               storedEntry(":colon", text(5)), storedEntry("sub/..x/", {}), storedEntry("sub/..x/ok", text(3)),
               storedEntry("..\\evil3", text(5)) });
    CmdResult R = unzipCmd({ "-d", m_strOut, m_strZip });
    // Refused members make the exit code 1 but do not stop the walk: "sub/..x/ok" comes after
    // three of them and is still written.
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("Name '../evil' contains an escape sequence.")
                        + errLine("Name 'a/../../evil2' contains an escape sequence.")
                        + errLine("Name ':colon' contains an escape sequence.")
                        + errLine("Name '..\\evil3' contains an escape sequence."));
    EXPECT_TRUE(readFile(out("good")) == text(10));
    EXPECT_TRUE(readFile(out("sub/..x/ok")) == text(3));
    // From the destination, both "../evil" and "a/../../evil2" lead to the scratch directory above
    // it, so that is where a file that got out would be.
    EXPECT_EQ(access(m_Dir.file("evil").c_str(), F_OK), -1);
    EXPECT_EQ(access(m_Dir.file("evil2").c_str(), F_OK), -1);
    EXPECT_EQ(access(m_Dir.file("evil3").c_str(), F_OK), -1);

    /* Only the named members; each missing name is reported. */
    std::string strDst = m_Dir.file("sel");
    mkdir(strDst.c_str(), 0755);
    // The directory member is not among the names selected below, so the test makes the parent
    // directories itself.
    mkdir((strDst + "/sub").c_str(), 0755);
    mkdir((strDst + "/sub/..x").c_str(), 0755);
    // The names are given in another order than in the archive, with missing ones between them.
    // Missing names are reported in the order of the arguments, and the bad names that were not
    // selected cause no message.
    R = unzipCmd({ "-d", strDst, m_strZip, "sub/..x/ok", "missing1", "good", "missing2" });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("missing1: Was not found in the archive") + errLine("missing2: Was not found in the archive"));
    EXPECT_TRUE(readFile(strDst + "/good") == text(10));
    EXPECT_TRUE(readFile(strDst + "/sub/..x/ok") == text(3));

    /* Names are matched exactly. */
    R = unzipCmd({ "-d", strDst, m_strZip, "GOOD" });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("GOOD: Was not found in the archive"));
}

/* A member that cannot be read is reported, its partial file stays, and the walk goes on. */
TEST_F(UnzipCmd, MemberFailures)
{
    ZipEntry Bz = storedEntry("bz", text(100));
    // The data stays as it was and only the method number changes, to one that makes reading fail.
    // The status is left open, so just the start of the message is looked for.
    Bz.uMethod = 12;
    ZipEntry Short = storedEntry("short", text(5000));
    // Cutting the data after the entry was made leaves 1000 of its 5000 bytes. Reading runs out
    // before the member is complete, which gives VERR_NO_DATA.
    Short.data.resize(1000);
    writeZip({ Bz, Short, storedEntry("fine", text(20)) });
    CmdResult R = unzipCmd({ "-d", m_strOut, m_strZip });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_NE(R.strErr.find(errStart(joined(m_strOut, "bz") + ": Error writing out file: ")), std::string::npos) << R.strErr;
    EXPECT_NE(R.strErr.find(errLine(joined(m_strOut, "short") + ": Error writing out file: " + statusName(VERR_NO_DATA))),
              std::string::npos) << R.strErr;
    // The file was created before reading failed, and it is not removed.
    EXPECT_EQ(access(out("short").c_str(), F_OK), 0);
    EXPECT_TRUE(readFile(out("fine")) == text(20));

    /* A directory in the way of a file; a missing destination directory. */
    std::string strDst = m_Dir.file("clash");
    mkdir(strDst.c_str(), 0755);
    mkdir((strDst + "/file").c_str(), 0755);
    writeZip({ storedEntry("file", text(10)) });
    R = unzipCmd({ "-d", strDst, m_strZip });
    EXPECT_EQ(R.rcExit, 1);
    // A search from the end limited to position 0 is a test for the start of the text, so this
    // must be the first message. The status behind it is not fixed.
    EXPECT_EQ(R.strErr.rfind(errStart(joined(strDst, "file") + ": Error creating file: "), 0), 0u) << R.strErr;
    R = unzipCmd({ "-d", m_Dir.file("nodir"), m_strZip });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine(joined(m_Dir.file("nodir"), "file") + ": Error creating file: "
                                + statusName(VERR_PATH_NOT_FOUND)));

    /* A broken directory after a good member: the walk's failure is reported. */
    ZipLayout L;
    std::vector<uint8_t> vZip = buildZip({ storedEntry("one", text(3)), storedEntry("two", text(3)) }, "", false, &L);
    // The second central directory header loses its signature while the first stays intact. The
    // walk therefore returns "one" and fails on the next step.
    putU32(vZip, L.aoffCdh[1], 0);
    writeFile(m_strZip, vZip);
    R = unzipCmd({ "-l", m_strZip });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("RTVfsFsStrmNext returned " + statusName(VERR_PKZIP_BAD_CDF_HEADER)));
    // The footer is still printed after the failure, with the size and count of the one member
    // seen before it.
    EXPECT_NE(R.strOut.find("        3                     1 file\n"), std::string::npos) << R.strOut;
}

TEST_F(UnzipCmd, Options)
{
    writeZip({ storedEntry("f", text(10)) });
    // Mistakes in the options exit with 2, while trouble with the archive or its members exits
    // with 1. The archive here is a good one, so the options alone cause the failure. Known
    // options that are not handled get another message than unknown ones, and a conflict names the
    // earlier operation first.
    struct { const char *pszWhat; std::vector<std::string> Args; int rcExit; std::string strErr; } const aCases[] =
    {
        { "-d twice",        { "-d", "a", "-d", "b", m_strZip }, 2, errLine("You may only specify -d once") },
        { "-l then -t",      { "-l", "-t", m_strZip },           2, errLine("Conflicting unzip operation (-l already set, now -t)") },
        { "-t then -l",      { "-t", "-l", m_strZip },           2, errLine("Conflicting unzip operation (-t already set, now -l)") },
        { "-c not handled",  { "-c", m_strZip },                 2, errLine("Unhandled option: -c") },
        { "-p not handled",  { "-p", m_strZip },                 2, errLine("Unhandled option: -p") },
        { "-a not handled",  { "-a", m_strZip },                 2, errLine("Unhandled option: -a") },
        { "-b not handled",  { "-b", m_strZip },                 2, errLine("Unhandled option: -b") },
        { "unknown option",  { "-q", m_strZip },                 2, errLine("Unknown option: '-q'") },
    };
    for (auto &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        CmdResult R = unzipCmd(C.Args);
        EXPECT_EQ(R.rcExit, C.rcExit);
        EXPECT_EQ(R.strErr, C.strErr);
        // Nothing may reach standard output, so the command has to give up before it lists or
        // extracts anything.
        EXPECT_EQ(R.strOut, "");
    }

    /* Options after the archive name are still options (they come first). */
    CmdResult R = unzipCmd({ m_strZip, "-l" });
    EXPECT_EQ(R.rcExit, 0);
    EXPECT_EQ(R.strOut.rfind(g_szHeader, 0), 0u);
}

TEST_F(UnzipCmd, ArchiveNotOpened)
{
    std::string const strMissing = m_Dir.file("missing.zip");
    CmdResult R = unzipCmd({ "-l", strMissing });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("Failed with " + statusName(VERR_FILE_NOT_FOUND) + " opening the input archive '"
                                + strMissing + "'"));

    /* Extraction of something that is no zip archive fails at the first member. */
    writeFile(m_strZip, text(100));
    R = unzipCmd({ "-d", m_strOut, m_strZip });
    EXPECT_EQ(R.rcExit, 1);
    // Opening the file succeeds, since any file can be opened as a stream. That it lacks the
    // record that ends a zip archive comes out when the first member is asked for.
    EXPECT_EQ(R.strErr, errLine("RTVfsFsStrmNext returned " + statusName(VERR_PKZIP_NO_EOCB)));

    /* A chain specification: refused where it parses, with a caret where it does not. */
    R = unzipCmd({ ":nelkvfs:file(stdfile," + m_strZip + ")" });
    EXPECT_EQ(R.rcExit, 1);
    EXPECT_EQ(R.strErr, errLine("Failed with " + statusName(VERR_NOT_IMPLEMENTED) + " opening the input archive '"
                                ":nelkvfs:file(stdfile," + m_strZip + ")'"));
    R = unzipCmd({ ":nelkvfs:bogus(x)" });
    EXPECT_EQ(R.rcExit, 1);
    // The caret stands under the "b" of "bogus": five columns for the four blanks and the quote,
    // nine for ":nelkvfs:". Both lines get the same message prefix, so they stay aligned.
    EXPECT_EQ(R.strErr, errLine("RTVfsChainOpenIoStream failed with rc=" + statusName(VERR_VFS_CHAIN_UNKNOWN_TYPE) + ":")
                        + errLine("    ':nelkvfs:bogus(x)'") + errLine(std::string(5 + 9, ' ') + "^"));

    /* No archive name at all. */
    R = unzipCmd({ "-l" });
    EXPECT_EQ(R.rcExit, 1);
    // The wording is left open; the test asks only that the missing archive name is reported and
    // gives exit code 1.
    EXPECT_NE(R.strErr, "");
}
