/*
 * Tests of the tar command body: archives made by GNU tar (plain and
 * gzip-compressed) listed and extracted, read from files, chain
 * specifications and standard input; the verbose listing's lines; member
 * selection and missing names; refused names and member kinds; modes and
 * times of what was extracted; option handling with its messages and exit
 * codes; the usage and version texts.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <nelk/zip.h>
#include <nelk/tar.h>
#include <nelk/buildconfig.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/message.h>
#include <nelk/path.h>
#include <nelk/pipe.h>
#include <nelk/dir.h>
#include <nelk/stream.h>
#include <nelk/strformat.h>

#include "../file/file-testdir.h"
#include "test-toolchain.h"
#include "streams/stream-testutil.h"
#include "zipcmd-testutil.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ZipCmdTest;

namespace {

/** The program name the messages carry in these tests. */
const char g_szProg[] = "tartest";

/** Runs the command with the arguments (the program name is put in front). */
CmdResult tarCmd(std::vector<std::string> Args)
{
    return runCmd(RTZipTarCmd, g_szProg, std::string("/some/where/") + g_szProg, std::move(Args));
}

/** The message line RTMsgError prints. */
std::string errLine(const std::string &strMsg)
{
    return errStartFor(g_szProg, strMsg) + "\n";
}

std::string readText(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeText(const std::string &strPath, const std::string &str)
{
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << str;
}

int sh(const std::string &strCmd)
{
    int rc = system(strCmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

/** Fills in the checksum of a header block (its field counted as blanks). */
void putHeaderChecksum(std::string &h)
{
    unsigned uSum = 8 * ' ';
    for (size_t i = 0; i < 512; i++)
        uSum += i >= 148 && i < 156 ? 0 : (uint8_t)h[i];
    char sz[16];
    snprintf(sz, sizeof(sz), "%06o", uSum);
    h.replace(148, strlen(sz), sz);
    h[155] = ' ';
}

/** One hand-made ustar header block (the checksum filled in). */
std::string ustarHeader(const std::string &strName, char chType, const char *pszMode, const std::string &strLink = "",
                        unsigned uMajor = 0, unsigned uMinor = 0)
{
    std::string h(512, '\0');
    auto put = [&](size_t off, const std::string &str) { h.replace(off, str.size(), str); };
    put(0, strName);
    put(100, pszMode);
    put(108, "0000000");
    put(116, "0000000");
    put(124, "00000000000");
    put(136, "13600000000");
    h[156] = chType;
    put(157, strLink);
    put(257, "ustar");
    put(263, "00");
    put(265, "root");
    put(297, "root");
    char sz[16];
    snprintf(sz, sizeof(sz), "%07o", uMajor);
    put(329, sz);
    snprintf(sz, sizeof(sz), "%07o", uMinor);
    put(337, sz);
    putHeaderChecksum(h);
    return h;
}

/**
 * A small XAR archive: no TOC checksum (algorithm none), one stored file and
 * an empty directory.
 */
std::string xarArchive()
{
    std::string const strToc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>"
        "<file id=\"1\"><name>hello.txt</name><type>file</type><mode>0644</mode>"
        "<mtime>2020-01-02T03:04:05Z</mtime><data><length>5</length><offset>0</offset><size>5</size>"
        "<encoding style=\"application/octet-stream\"/></data></file>"
        "<file id=\"2\"><name>d</name><type>directory</type><mode>0755</mode></file>"
        "</toc></xar>\n";
    uLongf cbPacked = compressBound((uLong)strToc.size());
    std::string strPacked(cbPacked, '\0');
    EXPECT_EQ(Z_OK, compress2((Bytef *)strPacked.data(), &cbPacked, (const Bytef *)strToc.data(), (uLong)strToc.size(), 6));
    strPacked.resize(cbPacked);

    std::string strHdr(28, '\0');
    auto putBe = [&](size_t off, uint64_t u, unsigned cb)
    {
        for (unsigned i = 0; i < cb; i++)
            strHdr[off + i] = (char)(uint8_t)(u >> (8 * (cb - 1 - i)));
    };
    strHdr.replace(0, 4, "xar!");
    putBe(4, 28, 2);
    putBe(6, 1, 2);
    putBe(8, strPacked.size(), 8);
    putBe(16, strToc.size(), 8);
    putBe(24, 0, 4);
    return strHdr + strPacked + "hello";
}

/** 2020-01-02 03:04:05 UTC, the time every source object gets. */
const time_t g_uMTime = 1577934245;

class TarCmd : public ::testing::Test
{
protected:
    /* The host program has the runtime initialised (kernel32 bindings for links and such). */
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }

    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strSrc = m_Dir.file("src");
        m_strOut = m_Dir.file("out");
        ASSERT_EQ(0, mkdir(m_strSrc.c_str(), 0755));
        ASSERT_EQ(0, mkdir(m_strOut.c_str(), 0755));
        ASSERT_EQ(0, mkdir((m_strSrc + "/dir").c_str(), 0750));
        writeText(m_strSrc + "/a.txt", "hello");
        writeText(m_strSrc + "/dir/b.bin", std::string(300000, 'b') + "end");
        writeText(m_strSrc + "/empty", "");
        ASSERT_EQ(0, chmod((m_strSrc + "/a.txt").c_str(), 0644));
        ASSERT_EQ(0, chmod((m_strSrc + "/dir/b.bin").c_str(), 0640));
        ASSERT_EQ(0, chmod((m_strSrc + "/empty").c_str(), 0600));
        ASSERT_EQ(0, symlink("a.txt", (m_strSrc + "/link").c_str()));
        ASSERT_EQ(0, link((m_strSrc + "/a.txt").c_str(), (m_strSrc + "/hard").c_str()));
        ASSERT_EQ(0, sh("cd '" + m_strSrc + "' && TZ=UTC touch -h -d '2020-01-02 03:04:05' a.txt dir dir/b.bin empty link"));

        /* Fixed owners, so that the listing is the same everywhere. */
        m_strTar = m_Dir.file("arch.tar");
        ASSERT_EQ(0, sh("tar --format=gnu --owner=alice:1000 --group=staff:50 --no-recursion -cf '" + m_strTar + "' -C '" + m_strSrc
                        + "' a.txt dir dir/b.bin empty link hard"));
        m_strTgz = m_Dir.file("arch.tgz");
        ASSERT_EQ(0, sh("gzip -c '" + m_strTar + "' > '" + m_strTgz + "'"));
    }

    void TearDown() override
    {
        /* Extracted read-only files must not keep the directory from going. */
        sh("chmod -R u+w '" + m_Dir.path() + "' 2>/dev/null");
    }

    /** Extracts the archive text (end blocks are added) into the output directory; the command's time to *pcMs. */
    CmdResult extractTimed(const std::string &strMembers, int64_t *pcMs)
    {
        std::string const strTar = m_Dir.file("timed.tar");
        writeText(strTar, strMembers + std::string(1024, '\0'));
        /* The command runs on this thread: its processor time, which a machine
           busy with parallel test runs does not inflate as it does the wall clock. */
        double const msStart = threadCpuMs();
        CmdResult Res = tarCmd({ "-x", "-f", strTar, "-C", m_strOut });
        *pcMs = (int64_t)(threadCpuMs() - msStart);
        return Res;
    }

    /** Mode bits of a path (not following links). */
    static unsigned modeOf(const std::string &strPath)
    {
        struct stat St;
        if (lstat(strPath.c_str(), &St) != 0)
            return ~0U;
        return St.st_mode & 07777;
    }

    static time_t mtimeOf(const std::string &strPath)
    {
        struct stat St;
        if (lstat(strPath.c_str(), &St) != 0)
            return 0;
        return St.st_mtime;
    }

    FileTestDir m_Dir;
    std::string m_strSrc;
    std::string m_strOut;
    std::string m_strTar;
    std::string m_strTgz;
};

const char g_szAllNames[] = "a.txt\ndir/\ndir/b.bin\nempty\nlink\nhard\n";

} /* namespace */


TEST_F(TarCmd, ListingWithoutAnOperation)
{
    for (auto const &Args : std::vector<std::vector<std::string>>{
             { "-f", m_strTar },
             { "-t", "-f", m_strTar },
             { "--list", "--file", m_strTar },
             { "--file=" + m_strTgz, "-z" },
             { "-tzf", m_strTgz },
             { "--gunzip", "-tf", m_strTgz },
             { "--format=tar", "-tf", m_strTar },
             { "--format=default", "-tf", m_strTar },
         })
    {
        CmdResult Res = tarCmd(Args);
        EXPECT_EQ(0, Res.rcExit) << Args[0];
        EXPECT_EQ(g_szAllNames, Res.strOut) << Args[0];
        EXPECT_EQ("", Res.strErr) << Args[0];
    }
}

TEST_F(TarCmd, StandardInputWithoutFileOrWithDash)
{
    for (auto const &Args : std::vector<std::vector<std::string>>{ { "-t" }, { "-tf", "-" }, { "-tz" } })
    {
        bool const fGzip = Args[0] == "-tz";
        RTFILE hFile;
        ASSERT_EQ(VINF_SUCCESS, RTFileOpen(&hFile, (fGzip ? m_strTgz : m_strTar).c_str(),
                                           RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE));
        HANDLE const hStdIn = GetStdHandle(STD_INPUT_HANDLE);
        ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, (HANDLE)RTFileToNative(hFile)));
        CmdResult Res = tarCmd(Args);
        SetStdHandle(STD_INPUT_HANDLE, hStdIn);
        EXPECT_EQ(0, Res.rcExit) << Args[0] << Res.strErr;
        EXPECT_EQ(g_szAllNames, Res.strOut) << Args[0];
        /* Standard input is left open. */
        EXPECT_EQ(VINF_SUCCESS, RTFileClose(hFile));
    }
}

TEST_F(TarCmd, StandardInputThatIsAPipe)
{
    /* The archive is fed through a pipe whose writer closes its end after the last byte. */
    std::string const strUstar = m_Dir.file("ustar.tar");
    ASSERT_EQ(0, sh("tar --format=ustar --no-recursion -cf '" + strUstar + "' -C '" + m_strSrc
                    + "' a.txt dir dir/b.bin empty link hard"));
    static const struct { std::vector<std::string> Args; int iArchive; } s_aCases[] =
    {
        { { "-t" },             0 },
        { { "-tf", "-" },       1 },
        { { "-tz" },            2 },
        { { "-x", "a.txt", "dir/", "dir/b.bin", "link" }, 0 },
        { { "-x", "--read-ahead", "a.txt", "dir/", "dir/b.bin", "link" }, 1 },
    };
    int i = 0;
    for (auto const &Case : s_aCases)
    {
        std::string const strData = readText(Case.iArchive == 0 ? m_strTar : Case.iArchive == 1 ? strUstar : m_strTgz);
        std::string const strDst  = m_Dir.file(("p" + std::to_string(i++)).c_str());
        ASSERT_EQ(0, mkdir(strDst.c_str(), 0700));
        std::vector<std::string> Args = Case.Args;
        bool const fExtract = Args[0] == "-x";
        if (fExtract)
            Args.insert(Args.begin() + 1, { "-C", strDst });

        RTPIPE hPipeR, hPipeW;
        ASSERT_EQ(VINF_SUCCESS, RTPipeCreate(&hPipeR, &hPipeW, 0));
        std::thread Writer([&] { RTPipeWriteBlocking(hPipeW, strData.data(), strData.size(), NULL); RTPipeClose(hPipeW); });
        HANDLE const hStdIn = GetStdHandle(STD_INPUT_HANDLE);
        EXPECT_TRUE(SetStdHandle(STD_INPUT_HANDLE, (HANDLE)RTPipeToNative(hPipeR)));
        CmdResult Res = tarCmd(Args);
        SetStdHandle(STD_INPUT_HANDLE, hStdIn);
        EXPECT_EQ(VINF_SUCCESS, RTPipeClose(hPipeR));
        Writer.join();

        EXPECT_EQ(0, Res.rcExit) << Args[0] << " " << i;
        EXPECT_EQ("", Res.strErr) << Args[0] << " " << i;
        if (fExtract)
        {
            EXPECT_EQ("hello", readText(strDst + "/a.txt")) << i;
            EXPECT_TRUE(std::string(300000, 'b') + "end" == readText(strDst + "/dir/b.bin")) << i;
            EXPECT_EQ("hello", readText(strDst + "/link")) << i;
        }
        else
            EXPECT_EQ(g_szAllNames, Res.strOut) << Args[0] << " " << i;
    }
}

TEST_F(TarCmd, VerboseListing)
{
    CmdResult Res = tarCmd({ "-tv", "--utc", "-f", m_strTar });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    /* Owner, group and size fill 17 columns before the date. */
    EXPECT_EQ("-rw-r--r-- alice/staff       5 2020-01-02 03:04 a.txt\n"
              "drwxr-x--- alice/staff       0 2020-01-02 03:04 dir/\n"
              "-rw-r----- alice/staff  300003 2020-01-02 03:04 dir/b.bin\n"
              "-rw------- alice/staff       0 2020-01-02 03:04 empty\n"
              "lrwxrwxrwx alice/staff       0 2020-01-02 03:04 link -> a.txt\n"
              "hrw-r--r-- alice/staff       0 2020-01-02 03:04 hard link to a.txt\n",
              Res.strOut);
    EXPECT_EQ("", Res.strErr);

    /* Without --utc the times are local: zones west and east of UTC, one with half an hour. */
    static const struct { const char *pszTz; const char *pszDate; } s_aZones[] =
    {
        { "XST5",           "2020-01-01 22:04" },
        { "<+0530>-5:30",   "2020-01-02 08:34" },
        { "UTC0",           "2020-01-02 03:04" },
    };
    const char *pszOldTz = getenv("TZ");
    std::string const strOldTz = pszOldTz ? pszOldTz : "";
    for (auto const &Zone : s_aZones)
    {
        setenv("TZ", Zone.pszTz, 1);
        tzset();
        Res = tarCmd({ "-tvf", m_strTar, "a.txt" });
        EXPECT_EQ(0, Res.rcExit) << Zone.pszTz << Res.strErr;
        EXPECT_EQ(std::string("-rw-r--r-- alice/staff       5 ") + Zone.pszDate + " a.txt\n", Res.strOut) << Zone.pszTz;
    }
    if (pszOldTz)
        setenv("TZ", strOldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(TarCmd, VerboseListingWithNumericOwners)
{
    std::string strTar = m_Dir.file("numeric.tar");
    ASSERT_EQ(0, sh("tar --format=gnu --numeric-owner --owner=0 --group=0 -cf '" + strTar + "' -C '" + m_strSrc
                    + "' a.txt dir/b.bin"));
    CmdResult Res = tarCmd({ "-tvf", strTar, "--utc" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("-rw-r--r-- 0/0               5 2020-01-02 03:04 a.txt\n"
              "-rw-r----- 0/0          300003 2020-01-02 03:04 dir/b.bin\n", Res.strOut);
}

TEST_F(TarCmd, Extraction)
{
    CmdResult Res = tarCmd({ "-xf", m_strTar, "-C", m_strOut });
    /* Hard links are refused; everything else is there. */
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("", Res.strOut);
    EXPECT_EQ(errLine("hard: Hardlinks are not supported."), Res.strErr);

    EXPECT_EQ("hello", readText(m_strOut + "/a.txt"));
    EXPECT_TRUE(std::string(300000, 'b') + "end" == readText(m_strOut + "/dir/b.bin"));
    EXPECT_EQ("", readText(m_strOut + "/empty"));
    char szTarget[64] = "";
    ASSERT_EQ(5, readlink((m_strOut + "/link").c_str(), szTarget, sizeof(szTarget)));
    EXPECT_STREQ("a.txt", szTarget);
    EXPECT_FALSE(RTPathExists((m_strOut + "/hard").c_str()));

    /* Files and links keep the modification time (the directory's changes when its files are written). */
    EXPECT_EQ(g_uMTime, mtimeOf(m_strOut + "/a.txt"));
    EXPECT_EQ(g_uMTime, mtimeOf(m_strOut + "/dir/b.bin"));
    EXPECT_EQ(g_uMTime, mtimeOf(m_strOut + "/link"));
    EXPECT_EQ(0750U, modeOf(m_strOut + "/dir") & 0750);
    /* The member mode only decides the read-only state of a file. */
    EXPECT_NE(0U, modeOf(m_strOut + "/a.txt") & 0200);

    /* A directory alone keeps its time. */
    std::string strOut1 = m_Dir.file("out1");
    ASSERT_EQ(0, mkdir(strOut1.c_str(), 0700));
    Res = tarCmd({ "-xf", m_strTar, "-C", strOut1, "dir/" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ(g_uMTime, mtimeOf(strOut1 + "/dir"));

    /* Verbose extraction names each member first; selected members only. */
    std::string strOut2 = m_Dir.file("out2");
    ASSERT_EQ(0, mkdir(strOut2.c_str(), 0700));
    Res = tarCmd({ "-xvf", m_strTar, "--directory=" + strOut2, "link", "a.txt" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("a.txt\nlink\n", Res.strOut);
    EXPECT_EQ("hello", readText(strOut2 + "/a.txt"));
    EXPECT_EQ("hello", readText(strOut2 + "/link"));
    EXPECT_FALSE(RTPathExists((strOut2 + "/empty").c_str()));
}

TEST_F(TarCmd, ExtractionFromGzipWithReadAhead)
{
    /* Files go into existing directories only: the directory member comes first. */
    CmdResult Res = tarCmd({ "-x", "-z", "--read-ahead", "-f", m_strTgz, "-C", m_strOut, "dir/b.bin", "a.txt" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine(m_strOut + "\\dir/b.bin: Error creating file: " + statusName(VERR_PATH_NOT_FOUND)), Res.strErr);
    Res = tarCmd({ "-x", "-z", "--read-ahead", "-f", m_strTgz, "-C", m_strOut, "dir/b.bin", "a.txt", "dir/" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_TRUE(std::string(300000, 'b') + "end" == readText(m_strOut + "/dir/b.bin"));
    EXPECT_EQ("hello", readText(m_strOut + "/a.txt"));
}

TEST_F(TarCmd, ModeMasksAndPreservePermissions)
{
    /* Only the owner's write bit shows on this platform: it decides the read-only attribute. */
    static const struct
    {
        std::vector<std::string> Opts;
        bool                     fWritable;
    } s_aCases[] =
    {
        { { },                                         true },
        /* 0644 & 0444 has no write bit: the file becomes read-only. */
        { { "--file-mode-and-mask=0444" },             false },
        { { "-p", "--file-mode-and-mask=0444" },       false },
        /* -p after the mask sets it back to 07777. */
        { { "--file-mode-and-mask=0444", "-p" },       true },
        /* The OR-mask adds the write bit back. */
        { { "--file-mode-and-mask=0444", "--file-mode-or-mask", "200" }, true },
        { { "--file-mode-and-mask=0" },                false },
        /* Directory masks are accepted and not used. */
        { { "--dir-mode-and-mask=0", "--dir-mode-or-mask=7777" }, true },
    };
    int i = 0;
    for (auto const &Case : s_aCases)
    {
        std::string strDst = m_Dir.file(("m" + std::to_string(i++)).c_str());
        ASSERT_EQ(0, mkdir(strDst.c_str(), 0700));
        std::vector<std::string> Args = Case.Opts;
        for (const char *psz : { "-x", "-f", m_strTar.c_str(), "-C", strDst.c_str(), "a.txt" })
            Args.push_back(psz);
        CmdResult Res = tarCmd(Args);
        EXPECT_EQ(0, Res.rcExit) << i << Res.strErr;
        EXPECT_EQ("hello", readText(strDst + "/a.txt")) << i;
        EXPECT_EQ(Case.fWritable, (modeOf(strDst + "/a.txt") & 0200) != 0) << i;
    }
}

TEST_F(TarCmd, SpecialMembersListedAndRefused)
{
    std::string strTar = m_Dir.file("special.tar");
    writeText(strTar, ustarHeader("fifo", '6', "0000644") + ustarHeader("chr", '3', "0000600", "", 4, 64)
                      + ustarHeader("blk", '4', "0000660", "", 8, 1) + ustarHeader("nolink", '2', "0000777")
                      + ustarHeader("sym", '2', "0000777", "/abs/target") + std::string(1024, '\0'));

    CmdResult Res = tarCmd({ "-tv", "--utc", "-f", strTar });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    /* Devices show their numbers instead of a size; 0o13600000000 seconds is 2019-12-22 23:45:04 UTC. */
    EXPECT_EQ("frw-r--r-- root/root         0 2019-12-22 23:45 fifo\n"
              "crw------- root/root      4,64 2019-12-22 23:45 chr\n"
              "brw-rw---- root/root       8,1 2019-12-22 23:45 blk\n"
              "lrwxrwxrwx root/root         0 2019-12-22 23:45 nolink -> \n"
              "lrwxrwxrwx root/root         0 2019-12-22 23:45 sym -> /abs/target\n", Res.strOut);

    Res = tarCmd({ "-x", "-f", strTar, "-C", m_strOut });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("fifo: FIFOs are not supported.") + errLine("chr: FIFOs are not supported.")
              + errLine("blk: Block devices are not supported.") + errLine("nolink: Link target is empty."),
              Res.strErr);
    char szTarget[64] = "";
    EXPECT_EQ(11, readlink((m_strOut + "/sym").c_str(), szTarget, sizeof(szTarget)));
    EXPECT_STREQ("/abs/target", szTarget);
}

TEST_F(TarCmd, XarFormat)
{
    std::string strXar = m_Dir.file("arch.xar");
    writeText(strXar, xarArchive());
    CmdResult Res = tarCmd({ "--format=xar", "-tf", strXar });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("hello.txt\nd\n", Res.strOut);

    Res = tarCmd({ "--format", "xar", "-xvf", strXar, "-C", m_strOut });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("hello.txt\nd\n", Res.strOut);
    EXPECT_EQ("hello", readText(m_strOut + "/hello.txt"));
    EXPECT_EQ(g_uMTime, mtimeOf(m_strOut + "/hello.txt"));
    EXPECT_TRUE(RTDirExists((m_strOut + "/d").c_str()));

    /* A tar archive is no XAR archive, and the tar reader takes no XAR archive. */
    Res = tarCmd({ "--format=xar", "-tf", m_strTar });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(0U, Res.strErr.find(std::string(g_szProg) + ": error: Failed to open tar filesystem stream: VERR_XAR_"))
        << Res.strErr;
    Res = tarCmd({ "-tf", strXar });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("", Res.strOut);
}

TEST_F(TarCmd, FailingTimeAndModeChangesAreBothReported)
{
    platFaultInject("SetFileTime", ERROR_ACCESS_DENIED, 1);
    platFaultInject("NtSetInformationFile", ERROR_ACCESS_DENIED, 1);
    CmdResult Res = tarCmd({ "-xf", m_strTar, "-C", m_strOut, "a.txt", "empty" });
    platFaultInject("SetFileTime", ERROR_SUCCESS, 0);
    platFaultInject("NtSetInformationFile", ERROR_SUCCESS, 0);
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine(m_strOut + "\\a.txt: Error setting times: " + statusName(VERR_ACCESS_DENIED))
              + errLine(m_strOut + "\\a.txt: Error changing mode: " + statusName(VERR_ACCESS_DENIED)), Res.strErr);
    /* The data is there all the same, and the next member is not affected. */
    EXPECT_EQ("hello", readText(m_strOut + "/a.txt"));
    EXPECT_EQ(g_uMTime, mtimeOf(m_strOut + "/empty"));
}

TEST_F(TarCmd, EscapingNamesAreRefused)
{
    /* Hand-made members through the tar writer. */
    std::string strTar = m_Dir.file("evil.tar");
    RTTAR hTar;
    ASSERT_EQ(VINF_SUCCESS, RTTarOpen(&hTar, strTar.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE_REPLACE
                                      | RTFILE_OPEN_DENY_NONE));
    for (const char *pszName : { "../evil", "sub/../../evil2", ":colon", "sub\\..\\evil3", "..", "ok..", "..ok/x",
                                 "a/..b" })
    {
        RTTARFILE hFile;
        ASSERT_EQ(VINF_SUCCESS, RTTarFileOpen(hTar, &hFile, pszName, RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE));
        ASSERT_EQ(VINF_SUCCESS, RTTarFileWriteAt(hFile, 0, "bad", 3, NULL));
        ASSERT_EQ(VINF_SUCCESS, RTTarFileClose(hFile));
    }
    ASSERT_EQ(VINF_SUCCESS, RTTarClose(hTar));
    ASSERT_EQ(0, mkdir((m_strOut + "/..ok").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_strOut + "/a").c_str(), 0700));

    CmdResult Res = tarCmd({ "-x", "-f", strTar, "-C", m_strOut });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Name '../evil' contains an escape sequence.")
              + errLine("Name 'sub/../../evil2' contains an escape sequence.")
              + errLine("Name ':colon' contains an escape sequence.")
              + errLine("Name 'sub\\..\\evil3' contains an escape sequence.")
              + errLine("Name '..' contains an escape sequence."), Res.strErr);
    EXPECT_FALSE(RTPathExists(m_Dir.file("evil").c_str()));
    EXPECT_FALSE(RTPathExists(m_Dir.file("evil2").c_str()));
    /* Names that only contain dots are fine. */
    EXPECT_EQ("bad", readText(m_strOut + "/ok.."));
    EXPECT_EQ("bad", readText(m_strOut + "/..ok/x"));
    EXPECT_EQ("bad", readText(m_strOut + "/a/..b"));
}

TEST_F(TarCmd, MembersAreNotWrittenThroughLinks)
{
    /*
     * GNU tar archives whose links point out of the base directory, each
     * followed by members written below the link or under the link's own
     * name: an absolute target, a relative one climbing out, and a link to
     * an outside file.
     */
    std::string const strOutside = m_Dir.file("outside");
    ASSERT_EQ(0, mkdir(strOutside.c_str(), 0755));
    writeText(strOutside + "/victim", "precious");
    std::string const strLinks = m_Dir.file("links");
    std::string const strFiles = m_Dir.file("files");
    ASSERT_EQ(0, mkdir(strLinks.c_str(), 0755));
    ASSERT_EQ(0, mkdir(strFiles.c_str(), 0755));
    ASSERT_EQ(0, symlink(strOutside.c_str(), (strLinks + "/abs").c_str()));
    ASSERT_EQ(0, symlink("..", (strLinks + "/up").c_str()));
    ASSERT_EQ(0, symlink((strOutside + "/victim").c_str(), (strLinks + "/victim").c_str()));
    ASSERT_EQ(0, mkdir((strFiles + "/abs").c_str(), 0755));
    ASSERT_EQ(0, mkdir((strFiles + "/abs/deeper").c_str(), 0755));
    writeText(strFiles + "/abs/pwn", "bad");
    ASSERT_EQ(0, mkdir((strFiles + "/up").c_str(), 0755));
    writeText(strFiles + "/up/pwn2", "bad");
    writeText(strFiles + "/victim", "bad");
    /* A directory member of the link's own name would set its time on the directory the link points to. */
    ASSERT_EQ(0, sh("TZ=UTC touch -d '2020-01-02 03:04:05' '" + strFiles + "/abs'"));
    std::string const strTar = m_Dir.file("links.tar");
    ASSERT_EQ(0, sh("tar --no-recursion -cf '" + strTar + "' -C '" + strLinks + "' abs up victim -C '" + strFiles
                    + "' abs abs/pwn abs/deeper up/pwn2 victim"));

    CmdResult Res = tarCmd({ "-x", "-f", strTar, "-C", m_strOut });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Name 'abs/' leads through a symbolic link.")
              + errLine("Name 'abs/pwn' leads through a symbolic link.")
              + errLine("Name 'abs/deeper/' leads through a symbolic link.")
              + errLine("Name 'up/pwn2' leads through a symbolic link.")
              + errLine("Name 'victim' leads through a symbolic link."), Res.strErr);
    /* The links themselves are made; nothing was written through them. */
    char szTarget[256] = "";
    EXPECT_EQ(2, readlink((m_strOut + "/up").c_str(), szTarget, sizeof(szTarget)));
    EXPECT_FALSE(RTPathExists((strOutside + "/pwn").c_str()));
    EXPECT_FALSE(RTPathExists((strOutside + "/deeper").c_str()));
    EXPECT_FALSE(RTPathExists(m_Dir.file("pwn2").c_str()));
    EXPECT_EQ("precious", readText(strOutside + "/victim"));
    EXPECT_NE(g_uMTime, mtimeOf(strOutside));

    /* A link that stays inside is extracted as before, and so are members next to it. */
    Res = tarCmd({ "-x", "-f", m_strTar, "-C", m_strOut, "a.txt", "link", "dir/", "dir/b.bin" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("hello", readText(m_strOut + "/link"));
    EXPECT_EQ(300003U, readText(m_strOut + "/dir/b.bin").size());
    EXPECT_EQ("hello", readText(m_strOut + "/a.txt"));
}

/** A GNU tar member without data: a long-name record with the name, then the header. */
static std::string gnuLongNameMember(const std::string &strName, char chType)
{
    auto header = [](const std::string &strHdrName, char chHdrType, size_t cb)
    {
        std::string h(512, '\0');
        auto put = [&](size_t off, const std::string &str) { h.replace(off, str.size(), str); };
        put(0, strHdrName.substr(0, 99));
        put(100, "0000755");
        put(108, "0000000");
        put(116, "0000000");
        char sz[16];
        snprintf(sz, sizeof(sz), "%011zo", cb);
        put(124, sz);
        put(136, "13600000000");
        h[156] = chHdrType;
        put(257, "ustar  ");
        putHeaderChecksum(h);
        return h;
    };
    std::string strData = strName;
    strData.resize((strName.size() + 1 + 511) / 512 * 512, '\0');
    return header("././@LongLink", 'L', strName.size() + 1) + strData + header(strName, chType, 0);
}

TEST_F(TarCmd, DeepMembersAreCheckedOncePerComponent)
{
    /*
     * A directory 600 levels deep, named again by 40 directory members and
     * holding 40 empty files.  Looking at every component of every member
     * again cost each member its depth squared in path walks (50 ms apiece,
     * four seconds for 150 KB of archive; a tree twice as deep costs four
     * times as much).
     */
    std::string strDeep;
    for (unsigned i = 0; i < 600; i++)
        strDeep += "a/";
    std::string strArchive = gnuLongNameMember(strDeep, '5');
    for (unsigned i = 0; i < 40; i++)
        strArchive += gnuLongNameMember(strDeep, '5') + gnuLongNameMember(strDeep + "f" + std::to_string(i), '0');
    int64_t cMs = 0;
    CmdResult Res = extractTimed(strArchive, &cMs);
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_TRUE(RTFileExists((m_strOut + "/" + strDeep + "f39").c_str()));
    EXPECT_LT(cMs, 2000);
}

TEST_F(TarCmd, DeepMembersWithBackslashesAreCheckedOncePerComponent)
{
    /*
     * The same directory named with backslashes, which the paths take for
     * separators too, by 80 file members: the components they share must not
     * be looked at again for every member either (four seconds before).
     */
    std::string strDeep, strDeepBackslashes;
    for (unsigned i = 0; i < 600; i++)
    {
        strDeep += "a/";
        strDeepBackslashes += i % 2 ? "a\\" : "a\\/";
    }
    std::string strArchive = gnuLongNameMember(strDeep, '5');
    for (unsigned i = 0; i < 80; i++)
        strArchive += gnuLongNameMember(strDeepBackslashes + "f" + std::to_string(i), '0');
    int64_t cMs = 0;
    CmdResult Res = extractTimed(strArchive, &cMs);
    EXPECT_EQ(0, Res.rcExit) << Res.strErr.substr(0, 200);
    EXPECT_TRUE(RTFileExists((m_strOut + "/" + strDeep + "f79").c_str()));
    EXPECT_LT(cMs, 2000);

    /* Such names are still refused where they lead through a link: "s\\pwn" after a link "s" to "..". */
    std::string const strLinks = m_Dir.file("links");
    std::string const strFiles = m_Dir.file("files");
    ASSERT_EQ(0, mkdir(strLinks.c_str(), 0755));
    ASSERT_EQ(0, mkdir(strFiles.c_str(), 0755));
    ASSERT_EQ(0, symlink("..", (strLinks + "/s").c_str()));
    writeText(strFiles + "/s\\pwn", "bad");
    std::string const strLinkTar = m_Dir.file("links.tar");
    ASSERT_EQ(0, sh("tar --no-recursion -cf '" + strLinkTar + "' -C '" + strLinks + "' s -C '" + strFiles + "' 's\\pwn'"));
    Res = tarCmd({ "-x", "-f", strLinkTar, "-C", m_strOut });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Name 's\\pwn' leads through a symbolic link."), Res.strErr);
    EXPECT_FALSE(RTPathExists(m_Dir.file("pwn").c_str()));
}

TEST_F(TarCmd, MembersNotInTheArchive)
{
    CmdResult Res = tarCmd({ "-t", "-f", m_strTar, "nope", "a.txt", "dir", "other" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("a.txt\n", Res.strOut);
    EXPECT_EQ(errLine("nope: Was not found in the archive") + errLine("dir: Was not found in the archive")
              + errLine("other: Was not found in the archive"), Res.strErr);

    /*
     * Names may come before and between the options, and after "--" even
     * names that look like options are names.
     */
    Res = tarCmd({ "a.txt", "-t", "empty", "-f", m_strTar, "--", "-x", "--utc" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("a.txt\nempty\n", Res.strOut);
    EXPECT_EQ(errLine("-x: Was not found in the archive") + errLine("--utc: Was not found in the archive"), Res.strErr);

    /* Names given twice: the first copy takes the match. */
    Res = tarCmd({ "-t", "-f", m_strTar, "a.txt", "a.txt" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("a.txt\n", Res.strOut);
    EXPECT_EQ(errLine("a.txt: Was not found in the archive"), Res.strErr);

    /* Many names (more than one bitmap word). */
    std::vector<std::string> Args = { "-tf", m_strTar };
    for (int i = 0; i < 40; i++)
        Args.push_back(i == 33 ? "empty" : "x" + std::to_string(i));
    Res = tarCmd(Args);
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("empty\n", Res.strOut);
    EXPECT_EQ(std::string::npos, Res.strErr.find("empty"));
    EXPECT_NE(std::string::npos, Res.strErr.find(errLine("x39: Was not found in the archive")));
}

TEST_F(TarCmd, ArchivesThatCannotBeRead)
{
    std::string strMissing = m_Dir.file("missing.tar");
    CmdResult Res = tarCmd({ "-tf", strMissing });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Failed with " + statusName(VERR_FILE_NOT_FOUND) + " opening the input archive '" + strMissing
                      + "'"), Res.strErr);

    /* A chain the parser stops in: a caret under the place. */
    Res = tarCmd({ "-tf", ":nelkvfs:file(a)x" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(std::string(g_szProg) + ": error: RTVfsChainOpenIoStream failed with rc="
              + statusName(VERR_VFS_CHAIN_EXPECTED_ACTION) + ":\n"
              + g_szProg + ": error:     ':nelkvfs:file(a)x'\n"
              + g_szProg + ": error:      " + std::string(16, ' ') + "^\n", Res.strErr);
    /* Stopped at the end of the text, or a valid chain that cannot be built: the short message. */
    Res = tarCmd({ "-tf", ":nelkvfs:file(a" });
    EXPECT_EQ(errLine("Failed with " + statusName(VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES)
                      + " opening the input archive ':nelkvfs:file(a'"), Res.strErr);
    Res = tarCmd({ "-tf", ":nelkvfs:file(stdfile," + m_strTar + ")" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Failed with " + statusName(VERR_NOT_IMPLEMENTED) + " opening the input archive ':nelkvfs:file(stdfile,"
                      + m_strTar + ")'"), Res.strErr);

    /* Not gzip data. */
    Res = tarCmd({ "-tzf", m_strTar });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("Failed to open gzip decompressor: " + statusName(VERR_ZIP_BAD_HEADER)), Res.strErr);

    Res = tarCmd({ "-tjf", m_strTar });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ(errLine("bzip2 is not supported by this build"), Res.strErr);

    /* A damaged archive: the walk reports the reader's status after the good members. */
    std::string strBad = m_Dir.file("bad.tar");
    std::string strData = readText(m_strTar);
    strData[512 + 512 + 148] ^= 1;     /* the checksum of the second header */
    writeText(strBad, strData);
    Res = tarCmd({ "-tf", strBad, "a.txt" });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_EQ("a.txt\n", Res.strOut);
    EXPECT_EQ(errLine("RTVfsFsStrmNext returned " + statusName(VERR_TAR_CHKSUM_MISMATCH)), Res.strErr);

    /* Nothing that is a tar archive. */
    std::string strText = m_Dir.file("text");
    writeText(strText, std::string(2000, 'x'));
    Res = tarCmd({ "-tf", strText });
    EXPECT_EQ(1, Res.rcExit);
    EXPECT_NE(std::string::npos, Res.strErr.find("error: RTVfsFsStrmNext returned ")) << Res.strErr;
}

TEST_F(TarCmd, ArchivesCutShort)
{
    /* Cut inside the data of dir/b.bin: the file is not taken as complete, nor the archive as whole. */
    std::string const strCut = m_Dir.file("cut.tar");
    std::string const strCutGz = m_Dir.file("cut.tgz");
    ASSERT_EQ(0, sh("head -c 100000 '" + m_strTar + "' > '" + strCut + "' && gzip -c '" + strCut + "' > '" + strCutGz + "'"));

    for (std::string const &strArchive : { strCut, strCutGz })
    {
        bool const fGzip = strArchive == strCutGz;
        std::string const strDst = m_Dir.file(fGzip ? "cutgz" : "cut");
        ASSERT_EQ(0, mkdir(strDst.c_str(), 0700));
        CmdResult Res = tarCmd({ fGzip ? "-xz" : "-x", "-f", strArchive, "-C", strDst, "a.txt", "dir/", "dir/b.bin" });
        EXPECT_EQ(1, Res.rcExit) << strArchive;
        /* The walk then cannot skip to a next header either. */
        EXPECT_EQ(errLine(strDst + "\\dir/b.bin: Error writing out file: " + statusName(VERR_TAR_UNEXPECTED_EOS))
                  + errLine("RTVfsFsStrmNext returned " + statusName(VERR_TAR_UNEXPECTED_EOS)), Res.strErr);
        EXPECT_EQ("hello", readText(strDst + "/a.txt"));
    }

    /* Listing: the file is sought past its end, the decompressor cannot skip past its end. */
    for (auto const &Args : std::vector<std::vector<std::string>>{ { "-tf", strCut }, { "-tzf", strCutGz } })
    {
        CmdResult Res = tarCmd(Args);
        EXPECT_EQ(1, Res.rcExit) << Args[0];
        EXPECT_EQ("a.txt\ndir/\ndir/b.bin\n", Res.strOut);
        EXPECT_EQ(errLine("RTVfsFsStrmNext returned " + statusName(VERR_TAR_UNEXPECTED_EOS)), Res.strErr);
    }
}

TEST_F(TarCmd, OptionErrors)
{
    static const struct
    {
        std::vector<std::string> Args;
        int                      rcExit;
        const char              *pszMessage;
    } s_aCases[] =
    {
        { { "-t", "-x" },                       2, "Conflicting tar operation (--list already set, now --extract)" },
        { { "--get", "--list" },                2, "Conflicting tar operation (--get already set, now --list)" },
        { { "-x", "--catenate" },               2, "Conflicting tar operation (--extract already set, now --catenate)" },
        { { "-C", "a", "--directory=b" },       2, "You may only specify -C/--directory once" },
        { { "-f", "a", "-f", "b" },             2, "You may only specify -f/--file once" },
        { { "-z", "-j" },                       2, "You may only specify one compressor / decompressor" },
        { { "-z", "--gzip" },                   2, "You may only specify one compressor / decompressor" },
        { { "--owner=a", "--owner=b" },         2, "You may only specify --owner once" },
        { { "--owner=1", "--owner=2" },         2, "You may only specify --owner once" },
        { { "--group=a", "--group=b" },         2, "You may only specify --group once" },
        { { "--prefix=a", "--prefix=b" },       2, "You may only specify --prefix once" },
        { { "--format=zip" },                   2, "Unknown archive format: 'zip'" },
        { { "--format=TAR" },                   2, "Unknown archive format: 'TAR'" },
        { { "-c" },                             1, "The operation --create is not implemented yet" },
        { { "-A" },                             1, "The operation --concatenate is not implemented yet" },
        { { "--compare" },                      1, "The operation --compare is not implemented yet" },
        { { "-d" },                             1, "The operation --diff is not implemented yet" },
        { { "-r" },                             1, "The operation --append is not implemented yet" },
        { { "-u" },                             1, "The operation --update is not implemented yet" },
        { { "--delete" },                       1, "The operation --delete is not implemented yet" },
        { { "-x", "--owner=alice" },            1, "The use of --owner with --extract has not implemented yet" },
        { { "--get", "--group=staff" },         1, "The use of --group with --get has not implemented yet" },
    };
    for (auto const &Case : s_aCases)
    {
        CmdResult Res = tarCmd(Case.Args);
        EXPECT_EQ(Case.rcExit, Res.rcExit) << Case.pszMessage;
        EXPECT_EQ(errLine(Case.pszMessage), Res.strErr);
        EXPECT_EQ("", Res.strOut) << Case.pszMessage;
    }

    /* Numbers too big for an id. */
    CmdResult Res = tarCmd({ "--owner", "99999999999" });
    EXPECT_EQ(2, Res.rcExit);
    EXPECT_EQ(errLine("Error convering --owner '99999999999' into a number: " + statusName(VWRN_NUMBER_TOO_BIG)),
              Res.strErr);
    Res = tarCmd({ "--group=0x100000000" });
    EXPECT_EQ(2, Res.rcExit);
    EXPECT_EQ(errLine("Error convering --group '0x100000000' into a number: " + statusName(VWRN_NUMBER_TOO_BIG)),
              Res.strErr);

    /* An unknown option goes to the parser's own message. */
    Res = tarCmd({ "--no-such-option" });
    EXPECT_EQ(2, Res.rcExit);
    EXPECT_NE("", Res.strErr);
    Res = tarCmd({ "--file-mode-and-mask=9" });
    EXPECT_EQ(2, Res.rcExit);
}

TEST_F(TarCmd, NumericOwnersAndOtherStoredOptionsAreAccepted)
{
    CmdResult Res = tarCmd({ "-x", "--owner=0", "--group", "0x10", "--prefix=p/", "--utc", "-f", m_strTar, "-C",
                             m_strOut, "a.txt" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("hello", readText(m_strOut + "/a.txt"));
    /* Names are fine for listing. */
    Res = tarCmd({ "-t", "--owner=alice", "--group=staff", "-f", m_strTar, "a.txt" });
    EXPECT_EQ(0, Res.rcExit) << Res.strErr;
    EXPECT_EQ("a.txt\n", Res.strOut);
}

TEST_F(TarCmd, HelpAndVersion)
{
    for (const char *pszOpt : { "-h", "-?", "--help" })
    {
        CmdResult Res = tarCmd({ pszOpt });
        EXPECT_EQ(0, Res.rcExit);
        EXPECT_EQ(0U, Res.strOut.find(std::string("Usage: ") + g_szProg + " [options]\n\nOperations:\n"
                                      "    -A, --concatenate, --catenate\n"
                                      "        Append the content of one tar archive to another. (not impl)\n"))
            << Res.strOut;
        EXPECT_NE(std::string::npos, Res.strOut.find(
            "    -u, --update\n"
            "        Update the archive, adding files that are newer than the\n"
            "        ones in the archive. (not impl)\n"));
        EXPECT_NE(std::string::npos, Res.strOut.find(
            "        Delete files from the tar archive.\n\nBasic Options:\n"
            "    -C <dir>, --directory <dir>           (-A, -C, -d, -r, -u, -x)\n"
            "        Sets the base directory for input and output file members.\n"
            "        This does not apply to --file, even if it preceeds it.\n"
            "    -f <archive>, --file <archive>        (all)\n"));
        EXPECT_NE(std::string::npos, Res.strOut.find(
            "    --utc                                 (-t)\n"
            "        Display timestamps as UTC instead of local time.\n\nNELK Options:\n"));
        EXPECT_NE(std::string::npos, Res.strOut.find(
            "    --read-ahead                          (-x)\n"
            "        Enabled read ahead thread when extracting files.\n\nStandard Options:\n"
            "    -h, -?, --help\n"
            "        Display this help text.\n"
            "    -V, --version\n"
            "        Display version number.\n"));
        /* The last section ends without an empty line. */
        EXPECT_EQ(Res.strOut.size() - strlen("        Display version number.\n"),
                  Res.strOut.rfind("        Display version number.\n"));
        /* Every operations column starts at 42. */
        size_t off = 0;
        while ((off = Res.strOut.find(" (", off)) != std::string::npos)
        {
            size_t const offLine = Res.strOut.rfind('\n', off) + 1;
            if (Res.strOut.compare(offLine, 5, "    -") == 0)
            {
                EXPECT_EQ(42U, off + 1 - offLine) << Res.strOut.substr(offLine, 60);
            }
            off++;
        }
        EXPECT_EQ("", Res.strErr);
    }

    for (const char *pszOpt : { "-V", "--version" })
    {
        CmdResult Res = tarCmd({ pszOpt });
        EXPECT_EQ(0, Res.rcExit);
        char szExpected[128];
        RTStrPrintf(szExpected, sizeof(szExpected), "%sr%d\n", RTBldCfgVersion(), RTBldCfgRevision());
        EXPECT_EQ(szExpected, Res.strOut);
    }
}
