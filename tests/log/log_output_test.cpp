/*
 * Log output: the message filter, line prefixes with fixed inputs, "usecrlf",
 * the per-group message limit, long messages, buffering, the ring buffer,
 * log files with history rotation, the phase callback, the default debug
 * logger from the KIVO_LOG variables (in child processes) and the release
 * logger's selector test.
 */
#include <gtest/gtest.h>

#include <nelk/log.h>
#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/process.h>
#include <nelk/thread.h>

#include "common/log/log-internal.h"

#include <platform/faultinject.h>
#include <winerror.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pushes messages with known text, flags and groups through real logger instances and compares the
// bytes that reach a file, the scratch buffer or the ring buffer. Many tests go the same way: a
// TempDir, a logger, some messages, then RTLogDestroy(), which writes out what is still held and
// so comes before readFile(). Expected text builds on the rule that a log's first line has no
// prefix. Tests of the process-wide default debug logger fork through runChild(), so environment,
// working directory and default instance change in the child alone; the parent then reads the
// files left behind.
const char * const g_apszGroups[] =
{ "DEFAULT", "GROUP1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9", "RT_PROCESS", "G11" };
// Twelve groups, addressed by position: 10 is RT_PROCESS, 11 is G11. A number past the table, such
// as the 400 used below, is handled as group 0.
constexpr unsigned g_cGroups = sizeof(g_apszGroups) / sizeof(g_apszGroups[0]);

/** A fresh directory for one test, removed with its files afterwards. */
class TempDir
{
public:
    TempDir()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszBase && *pszBase ? pszBase : "/tmp";
        mkdir(strBase.c_str(), 0755);
        std::string strTemplate = strBase + "/log-XXXXXX";
        // mkdtemp changes its argument in place and needs a terminated, writable string; the
        // iterators leave the terminator out, so it is added by hand.
        std::vector<char> buf(strTemplate.begin(), strTemplate.end());
        buf.push_back('\0');
        m_strPath = mkdtemp(buf.data()) ? buf.data() : "/tmp";
    }
    // rmdir needs an empty directory, so the files go first. list() has finished reading the
    // directory before the first unlink, so nothing is removed under an open listing.
    ~TempDir()
    {
        for (const std::string &strName : list())
            unlink((m_strPath + "/" + strName).c_str());
        rmdir(m_strPath.c_str());
    }
    std::string path(const std::string &strName) const { return m_strPath + "/" + strName; }
    const std::string &dir() const { return m_strPath; }
    // Names come in directory order, which is unspecified, so the tests compare lists of one name.
    // A directory that cannot be opened gives an empty list.
    std::vector<std::string> list() const
    {
        std::vector<std::string> names;
        if (DIR *pDir = opendir(m_strPath.c_str()))
        {
            while (struct dirent *pEnt = readdir(pDir))
                if (strcmp(pEnt->d_name, ".") && strcmp(pEnt->d_name, ".."))
                    names.push_back(pEnt->d_name);
            closedir(pDir);
        }
        return names;
    }
private:
    std::string m_strPath;
};

// A missing file gives "" just like an empty one; fileExists() tells them apart. Binary mode keeps
// "\r\n" as written.
std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/** Matches a string against a shape: 'h' a lower-case hex digit, 'd' a decimal
    digit, 'b' a blank or decimal digit, any other character itself. */
bool shapeMatch(const std::string &str, const char *pszShape)
{
    if (str.size() != strlen(pszShape))
        return false;
    for (size_t i = 0; i < str.size(); i++)
    {
        char const ch = str[i];
        bool const fDigit = ch >= '0' && ch <= '9';
        // h, d and b are taken by the shape language, so a shape cannot ask for these letters
        // themselves.
        switch (pszShape[i])
        {
            case 'h': if (!fDigit && !(ch >= 'a' && ch <= 'f')) return false; break;
            case 'd': if (!fDigit) return false; break;
            case 'b': if (!fDigit && ch != ' ') return false; break;
            default:  if (ch != pszShape[i]) return false; break;
        }
    }
    return true;
}

bool fileExists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

void writeFile(const std::string &strPath, const std::string &strContent)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strContent;
}

// Null pszFlags leave the logger's flags alone. The result is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value; a failure returns null, which callers test
// for.
PRTLOGGER createFileLogger(const std::string &strFile, const char *pszFlags, uint32_t fFlags = 0)
{
    PRTLOGGER pLogger = nullptr;
    EXPECT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, fFlags, nullptr, nullptr, g_cGroups, g_apszGroups,
                                        RTLOGDEST_FILE, "%s", strFile.c_str()));
    if (pLogger && pszFlags)
        RTLogFlags(pLogger, pszFlags);
    return pLogger;
}

// The logger offers 31 bytes and wants the count of characters written, without a terminator. It
// adds the separating blank itself: "CUST" shows up as "CUST ".
size_t prefixCallback(PRTLOGGER pLogger, char *pchBuf, size_t cchBuf, void *pvUser)
{
    RT_NOREF(pLogger);
    EXPECT_EQ(31u, cchBuf);
    const char *psz = (const char *)pvUser;
    memcpy(pchBuf, psz, strlen(psz));
    return strlen(psz);
}

/** Writes "x\n" and then one message "y\n" under the given flags and group;
    returns the prefix of the second line. */
std::string secondLinePrefix(const char *pszFlags, unsigned fMsg, unsigned iGroup, const char *pszCustom = nullptr)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("p.log"), pszFlags);
    if (!pLogger)
        return "<no logger>";
    // Sets the whole flag word of the groups, so that fMsg and iGroup shape the prefix and cannot
    // filter the message out.
    RTLogGroupSettings(pLogger, "all=~0");
    if (pszCustom)
        RTLogSetCustomPrefixCallback(pLogger, prefixCallback, (void *)pszCustom);
    // The unprefixed first line is used up here, so the line after it shows the prefix.
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "x\n");
    RTLogLoggerEx(pLogger, fMsg, iGroup, "y\n");
    RTLogDestroy(pLogger);
    std::string str = readFile(Dir.path("p.log"));
    // The size is checked first because size() - 2 would wrap for a shorter string. For "x\n-1
    // y\n", 8 bytes, the result is the 4 bytes from offset 2: "-1  ".
    if (str.size() < 4 || str.compare(0, 2, "x\n") != 0 || str.compare(str.size() - 2, 2, "y\n") != 0)
        return "<bad file: " + str + ">";
    return str.substr(2, str.size() - 4);
}

/** Checks a log of "thread T line NNNN 0123456789abcdef" lines from four threads: every line
    whole, each thread's lines complete and in order; lines equal to pszSkip are passed over. */
void expectWholeThreadLines(const std::string &strText, unsigned cPerThread, const char *pszSkip = nullptr)
{
    std::istringstream in(strText);
    std::string strLine;
    // Holds the line number expected next for each thread. After a lost, doubled or swapped line
    // the numbers no longer match.
    unsigned acLines[4] = { 0, 0, 0, 0 };
    while (std::getline(in, strLine))
    {
        if (pszSkip && strLine == pszSkip)
            continue;
        unsigned iThread = 9, iLine = 0;
        char szTail[32] = "";
        // A torn line fails here by its conversion count or below by its tail. %31s leaves room
        // for the terminator in szTail, and the ASSERT after it keeps iThread within acLines.
        ASSERT_EQ(3, sscanf(strLine.c_str(), "thread %u line %u %31s", &iThread, &iLine, szTail)) << strLine;
        ASSERT_LT(iThread, 4u);
        EXPECT_EQ(acLines[iThread], iLine);
        EXPECT_STREQ("0123456789abcdef", szTail);
        acLines[iThread]++;
    }
    for (unsigned c : acLines)
        EXPECT_EQ(cPerThread, c);
}

} // namespace


TEST(LogOutput, FixedPrefixes)
{
    // Group numbers are three hex digits, so group 10 is "00a". Names are padded to 8 characters
    // plus a blank but not cut: "RT_PROCESS " is 11. Level bits start at 0x10 for level 1, so
    // 0x8000, eleven bits further, is level 12; 0x30 has two bits set and gives question marks.
    static const struct { const char *pszFlags; unsigned fMsg; unsigned iGroup; const char *pszCustom; const char *pszExpect; } s_aCases[] =
    {
        { "groupno",        0,      RTLOG_NO_GROUP, nullptr,  "-1  " },
        { "groupno",        0,      10,             nullptr,  "00a " },
        { "groupno",        0,      400,            nullptr,  "000 " },
        { "flagno",         0x10,   1,              nullptr,  "00000010 " },
        { "flag",           0,      1,              nullptr,  "GROUP1   " },
        { "flag",           0,      10,             nullptr,  "RT_PROCESS " },
        { "flag",           0,      RTLOG_NO_GROUP, nullptr,  "         " },
        { "group",          0x10,   1,              nullptr,  "level 1  " },
        { "group",          0x8000, 1,              nullptr,  "level 12 " },
        { "group",          0,      1,              nullptr,  "-------- " },
        { "group",          0x1,    1,              nullptr,  "enabled  " },
        { "group",          0x2,    1,              nullptr,  "flow     " },
        { "group",          0x4,    RTLOG_NO_GROUP, nullptr,  "warn     " },
        { "group",          0x30,   1,              nullptr,  "???????? " },
        { "custom",         0,      RTLOG_NO_GROUP, "CUST",   "CUST " },
        { "custom",         0,      RTLOG_NO_GROUP, nullptr,  "" },
        { "flagno groupno", 0x4,    2,              nullptr,  "00000004 002 " },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(std::string(Case.pszExpect), secondLinePrefix(Case.pszFlags, Case.fMsg, Case.iGroup, Case.pszCustom))
            << Case.pszFlags << " group " << Case.iGroup;
}

TEST(LogOutput, VariablePrefixes)
{
    // The values change from run to run, so the form alone is checked: "ts dec" is padded with
    // blanks to 16 characters and must end in a digit. The last case switches ten parts on at once
    // and fixes their order.
    static const struct { const char *pszFlags; const char *pszShape; } s_aCases[] =
    {
        { "ts",         "hhhhhhhhhhhhhhhh " },
        { "ts dec",     "bbbbbbbbbbbbbbbd " },
        { "tsc",        "hhhhhhhhhhhhhhhh " },
        { "ts rel",     "hhhhhhhhhhhhhhhh " },
        { "msprog",     "ddddddddd " },
        { "time",       "dd:dd:dd.dddddd " },
        { "timeprog",   "dd:dd:dd.dddddd " },
        { "pid",        "hhhhhhhh " },
        { "tid",        "hhhhhhhhhhhhhhhh " },
        { "cpuid",      "hh " },
        { "ts tsc msprog time timeprog pid tid cpuid flagno groupno",
          "hhhhhhhhhhhhhhhh hhhhhhhhhhhhhhhh ddddddddd dd:dd:dd.dddddd dd:dd:dd.dddddd hhhhhhhh hhhhhhhhhhhhhhhh hh 00000000 -1  " },
    };
    for (const auto &Case : s_aCases)
    {
        std::string str = secondLinePrefix(Case.pszFlags, 0, RTLOG_NO_GROUP);
        EXPECT_TRUE(shapeMatch(str, Case.pszShape)) << Case.pszFlags << ": '" << str << "'";
    }
    char szPid[16];
    snprintf(szPid, sizeof(szPid), "%08x ", (unsigned)getpid());
    EXPECT_EQ(std::string(szPid), secondLinePrefix("pid", 0, RTLOG_NO_GROUP));
}

TEST(LogOutput, ThreadPrefixesOnOtherThreads)
{
    std::string strUnknownLocks, strUnknownThread, strMain, strLong;
    // This thread is unknown to the runtime, so it has no lock counts or name to show: question
    // marks for the counts, blanks as wide as a padded name.
    std::thread Unknown([&] {
        strUnknownLocks  = secondLinePrefix("lockcnts", 0, RTLOG_NO_GROUP);
        strUnknownThread = secondLinePrefix("thread", 0, RTLOG_NO_GROUP);
    });
    Unknown.join();
    EXPECT_EQ("?/? ", strUnknownLocks);
    EXPECT_EQ("         ", strUnknownThread);

    // Adopting the thread gives it a name and counters. "main" is padded to 8 characters plus a
    // blank, 9 in all, and then come the counts.
    std::thread Named([&] {
        RTTHREAD hSelf = NIL_RTTHREAD;
        ASSERT_EQ(VINF_SUCCESS, RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "main", &hSelf));
        strMain = secondLinePrefix("thread lockcnts", 0, RTLOG_NO_GROUP);
    });
    Named.join();
    EXPECT_EQ("main     0/0 ", strMain);

    std::thread Long([&] {
        RTTHREAD hSelf = NIL_RTTHREAD;
        ASSERT_EQ(VINF_SUCCESS, RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "abcdefghijklmnopqrst", &hSelf));
        strLong = secondLinePrefix("thread", 0, RTLOG_NO_GROUP);
    });
    Long.join();
    /* Thread names are kept to 15 characters by the thread layer; the prefix
       itself shows at most 16. */
    EXPECT_TRUE(strLong == "abcdefghijklmnop " || strLong == "abcdefghijklmno ") << strLong;
}

TEST(LogOutput, LineEndsAndFirstLine)
{
    // "\r" goes before each line end, also that of an empty line, and a last line without an end
    // gets none. The prefix starts with the second line: "a\nb\n" becomes "a\n-1  b\n".
    static const struct { const char *pszFlags; const char *pszIn; const char *pszExpect; } s_aCases[] =
    {
        { "usecrlf",        "a\nb",         "a\r\nb" },
        { "usecrlf",        "a\n\nb\n",     "a\r\n\r\nb\r\n" },
        { "",               "a\nb\n",       "a\nb\n" },
        { "groupno",        "a\nb\n",       "a\n-1  b\n" },
        { "groupno usecrlf", "a\nb\n",      "a\r\n-1  b\r\n" },
    };
    for (const auto &Case : s_aCases)
    {
        TempDir Dir;
        PRTLOGGER pLogger = createFileLogger(Dir.path("l.log"), Case.pszFlags);
        ASSERT_NE(nullptr, pLogger);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", Case.pszIn);
        RTLogDestroy(pLogger);
        EXPECT_EQ(std::string(Case.pszExpect), readFile(Dir.path("l.log"))) << Case.pszFlags << " " << Case.pszIn;
    }
}

TEST(LogOutput, LinesSplitAcrossMessages)
{
    /* The prefix belongs to the start of a line, not of a message: a message that
       ends inside a line leaves the next message to continue it. */
    static const struct { const char *pszFlags; std::vector<const char *> apszMsgs; const char *pszExpect; } s_aCases[] =
    {
        { "groupno",         { "a", "b\n", "c", "d\n" },  "ab\n-1  cd\n" },
        { "groupno",         { "a\n", "\nb\n", "c" },      "a\n-1  \n-1  b\n-1  c" },
        { "groupno usecrlf", { "a", "\n", "b\n" },         "a\r\n-1  b\r\n" },
    };
    for (const auto &Case : s_aCases)
    {
        TempDir Dir;
        PRTLOGGER pLogger = createFileLogger(Dir.path("s.log"), Case.pszFlags);
        ASSERT_NE(nullptr, pLogger);
        // Separate calls make the logger remember from one to the next whether it stands at a line
        // start. "a", "b\n", "c", "d\n" join to "ab" and "cd", and just the second line gets its
        // prefix.
        for (const char *pszMsg : Case.apszMsgs)
            RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", pszMsg);
        RTLogDestroy(pLogger);
        EXPECT_EQ(std::string(Case.pszExpect), readFile(Dir.path("s.log"))) << Case.pszFlags << " " << Case.apszMsgs[0];
    }
}

namespace {

/** The scratch-buffer contents seen at each write-out. */
std::vector<std::string> g_aWriteOuts;

// Takes the length from offScratch instead of looking for a terminator. The callback leaves the
// buffer as it is; the logger empties it itself afterwards.
void recordWriteOut(PRTLOGGER pLogger)
{
    g_aWriteOuts.push_back(std::string(pLogger->achScratch, pLogger->offScratch));
}

} // namespace

// The cases add up to 49151 usable bytes: 48879 + 272, 48880 + 271, 49150 + 1. A line start with a
// prefix needs 272 free bytes, so one byte less forces a write-out before it; "\r\n" needs 2.
TEST(LogOutput, WriteOutsKeepPrefixesAndLineEndsWhole)
{
    /* A buffered logger holds a first message of cchFirst bytes; the second one
       shows whether a write-out came before its prefix or line end. */
    static const struct
    {
        const char *pszFlags;
        size_t      cchFirst;
        bool        fNewLine;       /* the first message ends its line */
        const char *pszSecond;
        size_t      cWriteOuts;
        const char *pszRest;        /* what is left after the write-outs */
    } s_aCases[] =
    {
        { "groupno", 48879, true,  "bb\n", 0, nullptr },         /* 272 bytes free: the prefix fits */
        { "groupno", 48880, true,  "bb\n", 1, "-1  bb\n" },      /* 271 free: written out first */
        { "usecrlf", 49150, false, "\n",   1, "\r\n" },          /* one byte free: the pair moves on whole */
        { "usecrlf", 49149, false, "\n",   0, nullptr },
    };
    for (const auto &Case : s_aCases)
    {
        PRTLOGGER pLogger = nullptr;
        ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, RTLOGDEST_USER,
                                            nullptr));
        RTLogFlags(pLogger, Case.pszFlags);
        // The hook sees the buffer at each write-out. It is taken away again before
        // RTLogDestroy(), whose closing write-out would otherwise be recorded as well.
        pLogger->pInt->pfnFlush = recordWriteOut;
        g_aWriteOuts.clear();
        std::string strFirst(Case.fNewLine ? Case.cchFirst - 1 : Case.cchFirst, 'a');
        if (Case.fNewLine)
            strFirst += '\n';
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strFirst.c_str());
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", Case.pszSecond);
        std::string strRest(pLogger->achScratch, pLogger->offScratch);
        pLogger->pInt->pfnFlush = nullptr;
        RTLogDestroy(pLogger);

        ASSERT_EQ(Case.cWriteOuts, g_aWriteOuts.size()) << Case.pszFlags << " " << Case.cchFirst;
        // Without a write-out both messages are still in the buffer. The 4 is the "-1  " prefix:
        // 48879 + 3 + 4 = 48886. The 1 is the added "\r": 49149 + 1 + 1 = 49151, which fills the
        // buffer exactly.
        if (Case.cWriteOuts)
        {
            EXPECT_EQ(strFirst, g_aWriteOuts[0]) << Case.pszFlags << " " << Case.cchFirst;
            EXPECT_EQ(std::string(Case.pszRest), strRest) << Case.pszFlags << " " << Case.cchFirst;
        }
        else
            EXPECT_EQ(Case.cchFirst + strlen(Case.pszSecond) + (Case.fNewLine ? 4 : 1), strRest.size())
                << Case.pszFlags << " " << Case.cchFirst;
    }
}

TEST(LogOutput, Filter)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("f.log"), nullptr);
    ASSERT_NE(nullptr, pLogger);
    // Gives group 1 level 2 without the enabled bit, and group 2 the enabled bit with level 1. The
    // messages below try one missing bit after the other.
    RTLogGroupSettings(pLogger, "group1.l2 g2");
    RTLogLoggerEx(pLogger, 0x20, 1, "no: group word lacks the enabled bit\n");
    // Adds the enabled bit and keeps level 2, as "a" passes afterwards while level 1 is still
    // refused.
    RTLogGroupSettings(pLogger, "group1.eo");
    RTLogLoggerEx(pLogger, 0x10, 1, "no: level 1 not enabled\n");
    RTLogLoggerEx(pLogger, 0x20, 1, "a\n");
    RTLogLoggerEx(pLogger, 0x20, 2, "no: g2 lacks level 2\n");
    RTLogLoggerEx(pLogger, 0x10, 2, "b\n");
    RTLogLoggerEx(pLogger, 0x10, 400, "no: tested against group 0\n");
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "c\n");
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "");
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, nullptr);
    // Message "d" has the same unknown group 400 as the refused one above; it passes now because
    // group 0 is enabled.
    RTLogGroupSettings(pLogger, "default");
    RTLogLoggerEx(pLogger, 0x10, 400, "d\n");
    RTLogFlags(pLogger, "disabled");
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "no: disabled\n");
    RTLogFlags(pLogger, "enabled");
    pLogger->fDestFlags = 0;
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "no: no destination\n");
    pLogger->fDestFlags = RTLOGDEST_FILE;
    RTLogDestroy(pLogger);
    EXPECT_EQ("a\nb\nc\nd\n", readFile(Dir.path("f.log")));
}

TEST(LogOutput, RestrictedGroupIsMuted)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("r.log"), nullptr, RTLOGFLAGS_RESTRICT_GROUPS);
    ASSERT_NE(nullptr, pLogger);
    RTLogGroupSettings(pLogger, "group1.e.restrict");
    // With a limit of 3, m1 to m3 pass, the muting line comes once and m4 to m6 vanish. The
    // counter stays at 3, so muted messages are not counted.
    RTLogSetGroupLimit(pLogger, 3);
    for (unsigned i = 1; i <= 6; i++)
        RTLogLoggerEx(pLogger, 0x10, 1, "m%u\n", i);
    EXPECT_EQ(3u, pLogger->pInt->pacEntriesPerGroup[1]);
    /* Without the restrict bit a group is never counted. */
    RTLogGroupSettings(pLogger, "g2");
    for (unsigned i = 1; i <= 4; i++)
        RTLogLoggerEx(pLogger, 0x10, 2, "n%u\n", i);
    RTLogDestroy(pLogger);
    EXPECT_EQ("m1\nm2\nm3\n3 messages from group GROUP1 (#1), muting it.\nn1\nn2\nn3\nn4\n", readFile(Dir.path("r.log")));

    /* A group without a name is named by its index in the muting line. */
    static const char * const s_apszNoName[] = { "DEFAULT", nullptr };
    std::string strNoName = Dir.path("n.log");
    ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, RTLOGFLAGS_RESTRICT_GROUPS, "all.e.restrict", nullptr, 2, s_apszNoName,
                                        RTLOGDEST_FILE, "%s", strNoName.c_str()));
    // p1 uses up the limit of 1, so p2 is dropped and the muting line stands in its place.
    RTLogSetGroupLimit(pLogger, 1);
    RTLogLoggerEx(pLogger, 0x10, 1, "p1\n");
    RTLogLoggerEx(pLogger, 0x10, 1, "p2\n");
    RTLogDestroy(pLogger);
    EXPECT_EQ("p1\n1 messages from group #1, muting it.\n", readFile(strNoName));
}

TEST(LogOutput, LongMessageAndBuffering)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("big.log"), "unbuffered");
    ASSERT_NE(nullptr, pLogger);
    // 60000 bytes are more than the scratch buffer holds, so the message goes out in more than one
    // piece, and the pieces must join without a gap.
    std::string strBig;
    for (unsigned i = 0; i < 60000; i++)
        strBig += (char)('a' + i % 26);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strBig.c_str());
    EXPECT_EQ(strBig, readFile(Dir.path("big.log")));

    // The call returns the previous state, false for a logger set to unbuffered.
    EXPECT_FALSE(RTLogSetBuffering(pLogger, true));
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "held\n");
    EXPECT_EQ(strBig.size(), readFile(Dir.path("big.log")).size());
    RTLogFlush(pLogger);
    EXPECT_EQ(strBig + "held\n", readFile(Dir.path("big.log")));

    /* Unknown conversions are skipped by the logger's formatter. */
    RTLogSetBuffering(pLogger, false);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "v=%d%Y!\n", 7);
    RTLogDestroy(pLogger);
    EXPECT_EQ(strBig + "held\nv=7!\n", readFile(Dir.path("big.log")));
}

TEST(LogOutput, ThreadsDoNotInterleaveLines)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("mt.log"), "buffered");
    ASSERT_NE(nullptr, pLogger);
    std::vector<std::thread> threads;
    // iThread is copied since the loop moves on while the thread runs. Each call writes a whole
    // line, the unit that must not be split.
    for (unsigned iThread = 0; iThread < 4; iThread++)
        threads.emplace_back([pLogger, iThread] {
            for (unsigned i = 0; i < 2000; i++)
                RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "thread %u line %04u %s\n", iThread, i, "0123456789abcdef");
        });
    for (std::thread &t : threads)
        t.join();
    RTLogDestroy(pLogger);
    expectWholeThreadLines(readFile(Dir.path("mt.log")), 2000);
}

/*
 * Settings changed at run time while other threads log: flags, buffering,
 * destinations and group settings are changed without the logger's lock and
 * read by every message.  No line may be lost or torn, and under the thread
 * sanitizer no access may be unordered.
 */
TEST(LogOutput, SettingsChangedWhileThreadsLog)
{
    TempDir Dir;
    PRTLOGGER pLogger = createFileLogger(Dir.path("set.log"), nullptr);
    ASSERT_NE(nullptr, pLogger);
    RTLogGroupSettings(pLogger, "all=~0");
    std::atomic<bool> fStop{false};
    std::thread Changer([pLogger, &fStop] {
        // The changes spare what the line count rests on: the file destination stays on, and just
        // G11 is switched off and on. Bits 0 and 1 of i drive the two ways of setting buffering,
        // so four rounds go through their combinations.
        for (unsigned i = 0; !fStop.load(); i++)
        {
            RTLogFlags(pLogger, i & 1 ? "buffered" : "nobuffered");
            RTLogSetBuffering(pLogger, (i & 2) != 0);
            RTLogDestinations(pLogger, i & 1 ? "debugger" : "nodebugger");
            RTLogGroupSettings(pLogger, i & 1 ? "G11=~0" : "-G11");
            RTLogFlush(pLogger);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (unsigned iThread = 0; iThread < 4; iThread++)
        threads.emplace_back([pLogger, iThread] {
            for (unsigned i = 0; i < 1000; i++)
            {
                // Half the counted lines have no group and half use group 1, which stays enabled
                // throughout. Group 11 lines may be missing, so the final check passes them over.
                RTLogLoggerEx(pLogger, 0, i & 1 ? RTLOG_NO_GROUP : 1, "thread %u line %04u %s\n", iThread, i, "0123456789abcdef");
                RTLogLoggerEx(pLogger, 0, 11, "group 11 may be off\n");
                RTLogFlush(pLogger);
            }
        });
    for (std::thread &t : threads)
        t.join();
    // The changer is stopped after the writers have finished, so settings keep changing under them
    // to the last line, and it is joined before the logger goes away.
    fStop.store(true);
    Changer.join();
    RTLogDestroy(pLogger);
    expectWholeThreadLines(readFile(Dir.path("set.log")), 1000, "group 11 may be off");
}

TEST(LogOutput, SilentDestinationsAndSerialWriters)
{
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, nullptr, nullptr, 0, nullptr,
                                        RTLOGDEST_DEBUGGER | RTLOGDEST_USER | RTLOGDEST_COM, nullptr));
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "goes nowhere visible\n");
    EXPECT_EQ(0u, pLogger->offScratch);
    RTLogDestroy(pLogger);
    RTLogWriteCom("abc\n", 4);
    // The result is the number of characters: "com 42 x\n" has 9.
    EXPECT_EQ(9u, RTLogComPrintf("com %d %s\n", 42, "x"));
}

TEST(LogOutput, RingBuffer)
{
    TempDir Dir;
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE | RTLOGDEST_RINGBUF,
                                        "%s", Dir.path("ring.log").c_str()));
    PRTLOGGERINTERNAL pInt = pLogger->pInt;
    ASSERT_NE(nullptr, pInt->pszRingBuf);
    EXPECT_EQ(524288u, pInt->cbRingBuf);

    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "first\n");
    EXPECT_EQ("", readFile(Dir.path("ring.log")));
    RTLogFlush(pLogger);
    EXPECT_EQ("first\n", readFile(Dir.path("ring.log")));

    /* 4096 bytes leave a text area of 4064; 5000 bytes drain as the preamble
       and the 4063 newest bytes. */
    ASSERT_EQ(VINF_SUCCESS, RTLogDestinations(pLogger, "ringbuf=4096"));
    EXPECT_EQ(4096u, pInt->cbRingBuf);
    std::string strIn;
    for (unsigned i = 0; i < 5000; i++)
        strIn += (char)('A' + i % 23);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strIn.c_str());
    RTLogFlush(pLogger);
    // The drain starts at byte 5000 - 4063 = 937. The two texts after this one fit the area and
    // come without the preamble.
    std::string strExpect = "first\n\n*FLUSH RING BUF*\n" + strIn.substr(5000 - 4063);
    EXPECT_EQ(strExpect, readFile(Dir.path("ring.log")));

    /* Ten new bytes after the previous drain come out alone. */
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "0123456789");
    RTLogFlush(pLogger);
    EXPECT_EQ(strExpect + "0123456789", readFile(Dir.path("ring.log")));
    RTLogFlush(pLogger);
    EXPECT_EQ(strExpect + "0123456789", readFile(Dir.path("ring.log")));

    /* Wrapping within the area: the tail piece before the head piece. */
    std::string strWrap(3000, 'w');
    // 3003 bytes are less than the area holds, so the text comes out whole and without the
    // preamble; "END" proves that the last bytes are in place.
    strWrap += "END";
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strWrap.c_str());
    RTLogFlush(pLogger);
    EXPECT_EQ(strExpect + "0123456789" + strWrap, readFile(Dir.path("ring.log")));
    EXPECT_STREQ("START RING BUF", pInt->pszRingBuf);
    // "END RING BUF" and its terminator take the last 13 bytes, and "START RING BUF" with its own
    // the first 15, so the text has not run over either.
    EXPECT_STREQ("END RING BUF", pInt->pszRingBuf + 4096 - 13);

    /* More than two areas' worth in one message: whole blocks wrap over. */
    std::string strHuge;
    for (unsigned i = 0; i < 10000; i++)
        strHuge += (char)('a' + i % 19);
    std::string strBefore = readFile(Dir.path("ring.log"));
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strHuge.c_str());
    RTLogFlush(pLogger);
    EXPECT_EQ(strBefore + "\n*FLUSH RING BUF*\n" + strHuge.substr(10000 - 4063), readFile(Dir.path("ring.log")));
    RTLogDestroy(pLogger);
}

/*
 * Files and rotation.
 */

TEST(LogFile, OverwriteAppendAndErrors)
{
    TempDir Dir;
    std::string strFile = Dir.path("x.log");
    // Leftover content shows the difference: without the append flag the file starts anew, and
    // with no history no ".1" is kept.
    writeFile(strFile, "old\n");
    PRTLOGGER pLogger = createFileLogger(strFile, nullptr);
    ASSERT_NE(nullptr, pLogger);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "new\n");
    RTLogDestroy(pLogger);
    EXPECT_EQ("new\n", readFile(strFile));
    EXPECT_FALSE(fileExists(strFile + ".1"));

    pLogger = createFileLogger(strFile, nullptr, RTLOGFLAGS_APPEND);
    ASSERT_NE(nullptr, pLogger);
    // The 4 bytes of "new\n" count as already written, so the size limit covers what earlier runs
    // left in the file.
    EXPECT_EQ(4u, pLogger->pInt->cbHistoryFileWritten);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "more\n");
    RTLogDestroy(pLogger);
    EXPECT_EQ("new\nmore\n", readFile(strFile));
}

TEST(LogFile, OpenRetriesOnSharingViolation)
{
    TempDir Dir;
    // Two opens fail as if another process held the file. Creation still succeeds, so the logger
    // has to try again.
    platFaultInject("CreateFileW", ERROR_SHARING_VIOLATION, 2);
    PRTLOGGER pLogger = createFileLogger(Dir.path("busy.log"), "buffered");
    platFaultReset();
    ASSERT_NE(nullptr, pLogger);
    EXPECT_NE(NIL_RTFILE, pLogger->pInt->hFile);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "held in the buffer\n");
    RTLogDestroy(pLogger);
    EXPECT_EQ("held in the buffer\n", readFile(Dir.path("busy.log")));

    platFaultInject("CreateFileW", ERROR_ACCESS_DENIED, 2);  /* rotation open and the second try */
    char szErr[256];
    int rc = RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, nullptr, 0, 0, 0,
                           szErr, sizeof(szErr), "%s", Dir.path("denied.log").c_str());
    platFaultReset();
    EXPECT_TRUE(RT_FAILURE(rc));
    // pLogger still pointed to the destroyed logger before the call, so null shows that a failed
    // creation overwrites it.
    EXPECT_EQ(nullptr, pLogger);
    EXPECT_EQ("could not open file '" + Dir.path("denied.log") + "' (fOpen=0x382)", std::string(szErr));
}

TEST(LogFile, RotationAtCreation)
{
    TempDir Dir;
    std::string strFile = Dir.path("x.log");
    // With a history of 3 the files shift up by one: cur to .1, .1 to .2, .2 to .3. The old .3 is
    // lost, and .4 and .5 are beyond the history and deleted.
    writeFile(strFile, "cur");
    writeFile(strFile + ".1", "one");
    writeFile(strFile + ".2", "two");
    writeFile(strFile + ".3", "three");
    writeFile(strFile + ".4", "four");
    writeFile(strFile + ".5", "five");
    writeFile(strFile + ".7", "seven");
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, nullptr, 3, 0, 0,
                                          nullptr, 0, "%s", strFile.c_str()));
    RTLogDestroy(pLogger);
    EXPECT_EQ("", readFile(strFile));
    EXPECT_EQ("cur", readFile(strFile + ".1"));
    EXPECT_EQ("one", readFile(strFile + ".2"));
    EXPECT_EQ("two", readFile(strFile + ".3"));
    EXPECT_FALSE(fileExists(strFile + ".4"));
    EXPECT_FALSE(fileExists(strFile + ".5"));
    EXPECT_TRUE(fileExists(strFile + ".7"));  /* deletion stops at the first gap */
}

TEST(LogFile, RotationWithMissingHistoryFile)
{
    TempDir Dir;
    std::string strFile = Dir.path("x.log");
    writeFile(strFile, "cur");
    // There is no .1, yet .2 still moves to .3: the shift goes on over a gap, unlike the deletion
    // in the test above.
    writeFile(strFile + ".2", "two");
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, nullptr, 3, 0, 0,
                                          nullptr, 0, "%s", strFile.c_str()));
    RTLogDestroy(pLogger);
    EXPECT_EQ("cur", readFile(strFile + ".1"));
    EXPECT_FALSE(fileExists(strFile + ".2"));
    EXPECT_EQ("two", readFile(strFile + ".3"));
}

namespace {
std::vector<std::string> g_PhaseLog;
// Writes through the function it is handed and also notes the phase, so that a test can check both
// the file and the order of the calls.
void phaseCallback(PRTLOGGER pLogger, RTLOGPHASE enmPhase, PFNRTLOGPHASEMSG pfnLog)
{
    g_PhaseLog.push_back(std::to_string((int)enmPhase));
    pfnLog(pLogger, "phase %d\n", (int)enmPhase);
}
}

TEST(LogFile, RotationBySizeWithPhases)
{
    TempDir Dir;
    std::string strFile = Dir.path("s.log");
    g_PhaseLog.clear();
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, phaseCallback,
                                          2, 20, 0, nullptr, 0, "%s", strFile.c_str()));
    EXPECT_EQ("phase 0\n", readFile(strFile));
    // 8 bytes of "phase 0\n" and 17 of this message make 25, over the limit of 20. The rotation
    // comes after the write, so the message stays in the old file, phase 2 closes it and phase 3
    // opens the new one.
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "0123456789abcdef\n");
    EXPECT_EQ("phase 0\n0123456789abcdef\nphase 2\n", readFile(strFile + ".1"));
    EXPECT_EQ("phase 3\n", readFile(strFile));
    // 8 + 6 = 14 bytes stay below 20, so nothing rotates.
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "small\n");
    EXPECT_EQ("phase 3\nsmall\n", readFile(strFile));
    RTLogDestroy(pLogger);
    EXPECT_EQ("phase 3\nsmall\nphase 1\n", readFile(strFile));
    EXPECT_EQ((std::vector<std::string>{ "0", "2", "3", "1" }), g_PhaseLog);

    /* A buffered logger still gets its closing lines out. */
    std::string strBuffered = Dir.path("b.log");
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE,
                                          phaseCallback, 0, 0, 0, nullptr, 0, "%s", strBuffered.c_str()));
    RTLogDestroy(pLogger);
    EXPECT_EQ("phase 0\nphase 1\n", readFile(strBuffered));

    char szBuf[256];
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, RTLOGFLAGS_APPEND, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE,
                                          nullptr, 2, 100, 0, nullptr, 0, "%s", strFile.c_str()));
    /* The continued file stays below the limit. */
    EXPECT_EQ("phase 3\nsmall\nphase 1\n", readFile(strFile));
    EXPECT_EQ(VINF_SUCCESS, RTLogGetDestinations(pLogger, szBuf, sizeof(szBuf)));
    EXPECT_EQ("file=" + strFile + " history=2 histsize=100", std::string(szBuf));
    RTLogDestroy(pLogger);

    /* Appending to a file at or above the limit rotates at creation. */
    writeFile(strFile, std::string(25, 'z'));
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, RTLOGFLAGS_APPEND, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE,
                                          nullptr, 2, 20, 0, nullptr, 0, "%s", strFile.c_str()));
    RTLogDestroy(pLogger);
    EXPECT_EQ(std::string(25, 'z'), readFile(strFile + ".1"));
    EXPECT_EQ("", readFile(strFile));
}

TEST(LogFile, RotationByTimeSlot)
{
    TempDir Dir;
    std::string strFile = Dir.path("t.log");
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreateEx(&pLogger, 0, nullptr, nullptr, 0, nullptr, RTLOGDEST_FILE, nullptr,
                                          1, 0, 1, nullptr, 0, "%s", strFile.c_str()));
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "a\n");
    // 1100 ms are longer than the slot of one second, so the next write falls into a later slot.
    RTThreadSleep(1100);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "b\n");
    std::string strOld = readFile(strFile + ".1");
    // If the slot changed between creation and "a", that write has rotated already; with a history
    // of one, "b" then replaces the file holding "a". Otherwise both lines share the old file.
    EXPECT_TRUE(strOld == "b\n" || strOld == "a\nb\n") << strOld;
    EXPECT_EQ("", readFile(strFile));
    RTLogDestroy(pLogger);
}

TEST(LogFile, EnvironmentOverridesArguments)
{
    TempDir Dir;
    std::string strFile = Dir.path("env.log");
    // The name passed to RTLogCreate() leads to three variables: group settings under the plain
    // name, flags and destinations under its suffixes.
    setenv("NELKTESTLOG_DEST", "nofile", 1);
    setenv("NELKTESTLOG_FLAGS", "buffered", 1);
    setenv("NELKTESTLOG", "g2.l3", 1);
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, "group1", "NELKTESTLOG", g_cGroups, g_apszGroups, 0, "%s",
                                        strFile.c_str()));
    // The environment belongs to the whole test process, so it is cleaned once the logger has read
    // it.
    unsetenv("NELKTESTLOG_DEST");
    unsetenv("NELKTESTLOG_FLAGS");
    unsetenv("NELKTESTLOG");
    EXPECT_EQ(0u, pLogger->fDestFlags);
    EXPECT_EQ(RTLOGFLAGS_BUFFERED, pLogger->fFlags);
    // 0x11 is the enabled bit and level 1, from the argument "group1"; 0x40 is level 3, from the
    // environment and without the enabled bit. Group settings from both sources thus add up.
    EXPECT_EQ(0x11u, pLogger->afGroups[1]);
    EXPECT_EQ(0x40u, pLogger->afGroups[2]);
    RTLogDestroy(pLogger);
    EXPECT_FALSE(fileExists(strFile));
}

/*
 * Release logger and default debug logger.
 */

TEST(LogDefault, ReleaseSelector)
{
    PRTLOGGER pLogger = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, nullptr, nullptr, g_cGroups, g_apszGroups, 0, nullptr));
    PRTLOGGER pOld = RTLogRelSetDefaultInstance(pLogger);
    EXPECT_EQ(pLogger, RTLogRelGetDefaultInstance());
    // The high half of the selector is the group, the low half the message flags. 0x16E is 366,
    // beyond the 12 groups, so group 0 decides, and it is still off.
    EXPECT_EQ(nullptr, RTLogRelGetDefaultInstanceEx(0x16E0010));
    // Group 0xFFFF with no flags skips the group test.
    EXPECT_EQ(pLogger, RTLogRelGetDefaultInstanceEx(0xFFFF0000));
    RTLogGroupSettings(pLogger, "default");
    EXPECT_EQ(pLogger, RTLogRelGetDefaultInstanceEx(0x16E0010));
    EXPECT_EQ(nullptr, RTLogRelGetDefaultInstanceEx(0xA0010));
    // Group 0xA is 10, RT_PROCESS. Enabling it lets 0x10 through, level 1, but not 0x20, level 2.
    RTLogGroupSettings(pLogger, "rt_process");
    EXPECT_EQ(pLogger, RTLogRelGetDefaultInstanceEx(0xA0010));
    EXPECT_EQ(nullptr, RTLogRelGetDefaultInstanceEx(0xA0020));
    EXPECT_FALSE(RTLogRelSetBuffering(true));
    EXPECT_TRUE(RTLogRelSetBuffering(false));
    RTLogFlags(pLogger, "disabled");
    EXPECT_EQ(nullptr, RTLogRelGetDefaultInstanceEx(0xFFFF0000));
    // The earlier instance goes back before the logger is destroyed, so the default does not point
    // to a freed one.
    EXPECT_EQ(pLogger, RTLogRelSetDefaultInstance(pOld));
    RTLogDestroy(pLogger);
    EXPECT_FALSE(RTLogRelSetBuffering(true));
}

namespace {

/** Runs fnChild in a child process inside dir; returns its exit status (0 = pass). */
template<typename F>
int runChild(const std::string &strDir, F fnChild)
{
    /* Record the process id before forking, so that parent and child agree on
       what RTProcSelf reports (the child inherits the recorded value). */
    (void)RTProcSelf();
    pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(strDir.c_str()) != 0)
            _exit(90);
        // _exit() skips exit handlers and does not flush stdio, so the child neither runs the test
        // program's shutdown nor prints its inherited output twice. A child function that wants
        // exit handlers calls exit() itself.
        _exit(fnChild());
    }
    int iStatus = -1;
    waitpid(pid, &iStatus, 0);
    // A child killed by a signal gives 99 and a failed chdir 90, apart from the small numbers the
    // child functions return.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 99;
}

} // namespace

TEST(LogDefault, CreatedOnFirstUseWithFileAndHeader)
{
    TempDir Dir;
    int rc = runChild(Dir.dir(), [] {
        unsetenv("KIVO_LOG");
        unsetenv("KIVO_LOG_FLAGS");
        unsetenv("KIVO_LOG_DEST");
        // Asking for the instance must not create one. Each failed check returns its own number,
        // which the parent shows.
        if (RTLogGetDefaultInstance() || RTLogGetDefaultInstanceEx(0xFFFF0000))
            return 1;
        RTLogFlush(nullptr);                   /* creates nothing */
        if (RTLogGetDefaultInstance())
            return 2;
        RTLogPrintf("hello %d\n", 42);
        PRTLOGGER pLogger = RTLogGetDefaultInstance();
        if (!pLogger || pLogger->cGroups != 397)
            return 3;
        if (strcmp(pLogger->pInt->papszGroups[366], "SUP") || strcmp(pLogger->pInt->papszGroups[32], "DEFAULT")
            || strcmp(pLogger->pInt->papszGroups[31], "RT_ZIP") || strcmp(pLogger->pInt->papszGroups[13], "RT_TIME"))
            return 4;
        // Level 1 of this group is off by default, so the line is absent from the four counted
        // later.
        RTLogLoggerEx(nullptr, 0x10, LOG_GROUP_RT_TIME, "filtered\n");
        // Passing null gives back the current logger, and the checks after it still find pLogger
        // as the default.
        if (RTLogSetDefaultInstance(nullptr) != pLogger)
            return 5;
        if (RTLogDefaultInstance() != pLogger || RTLogDefaultInit() != pLogger)
            return 6;
        if (RTLogDefaultInstanceEx(0x10) != nullptr || RTLogDefaultInstanceEx(0xFFFF0000) != pLogger)
            return 7;
        RTLogFlush(nullptr);
        return 0;
    });
    ASSERT_EQ(0, rc);
    std::vector<std::string> names = Dir.list();
    ASSERT_EQ(1u, names.size());
    /* "./YYYY-MM-DD-hh-mm-ss.0cc-<exe>-<pid>.log" */
    const std::string &strName = names[0];
    EXPECT_TRUE(strName.size() > 28 && shapeMatch(strName.substr(0, 24), "dddd-dd-dd-dd-dd-dd.0dd-")) << strName;
    /* The process id as RTProcSelf reports it (recorded once per process, so a
       forked child reports the parent's). */
    std::string strTail = "-" + std::to_string(RTProcSelf()) + ".log";
    EXPECT_TRUE(strName.size() > strTail.size() && strName.compare(strName.size() - strTail.size(), strTail.size(), strTail) == 0)
        << strName << " " << strTail;
    std::string str = readFile(Dir.path(strName));
    EXPECT_EQ(0u, str.find("Log created: ")) << str;
    size_t offExec = str.find("Z\nExecutable: ");
    size_t offCmd  = str.find("\nCommandline: ");
    EXPECT_NE(std::string::npos, offExec) << str;
    EXPECT_NE(std::string::npos, offCmd) << str;
    EXPECT_TRUE(offExec < offCmd) << str;
    EXPECT_TRUE(shapeMatch(str.substr(13, 10), "dddd-dd-dd")) << str;
    // Four lines: creation time, executable, command line and "hello 42", which leaves no place
    // for "filtered".
    EXPECT_EQ(std::count(str.begin(), str.end(), '\n'), 4) << str;
    // The last occurrence begins 9 bytes, the length of "hello 42\n", before the end, so it closes
    // the log.
    EXPECT_EQ(str.size() - 9, str.rfind("hello 42\n")) << str;
}

TEST(LogDefault, EnvironmentRedirectsAndEnables)
{
    TempDir Dir;
    std::string strTarget = Dir.path("chosen.log");
    int rc = runChild(Dir.dir(), [strTarget] {
        // The variables must be set before RTLogDefaultInstance(), which creates the logger and
        // reads them then.
        setenv("KIVO_LOG_DEST", ("file=" + strTarget).c_str(), 1);
        setenv("KIVO_LOG_FLAGS", "groupno", 1);
        setenv("KIVO_LOG", "rt_time.e.l2", 1);
        PRTLOGGER pLogger = RTLogDefaultInstance();
        if (!pLogger)
            return 1;
        // 0x20 is level 2, which the settings enable for RT_TIME alone, so "time" passes and "dir"
        // is dropped.
        RTLogLoggerEx(nullptr, 0x20, LOG_GROUP_RT_TIME, "time\n");
        RTLogLoggerEx(nullptr, 0x20, LOG_GROUP_RT_DIR, "dir\n");
        return 0;
    });
    ASSERT_EQ(0, rc);
    std::vector<std::string> names = Dir.list();
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("chosen.log", names[0]);
    std::string str = readFile(strTarget);
    // The header is logged without a group and so carries "-1". RT_TIME is group 13, in hex "00d".
    EXPECT_NE(std::string::npos, str.find("\n-1  Commandline: ")) << str;
    EXPECT_NE(std::string::npos, str.find("\n00d time\n")) << str;
    EXPECT_EQ(std::string::npos, str.find(" dir\n")) << str;

    TempDir Dir2;
    rc = runChild(Dir2.dir(), [] {
        if (!freopen("err.txt", "w", stderr))
            return 2;
        setenv("KIVO_LOG_DEST", "nofile stderr", 1);
        unsetenv("KIVO_LOG_FLAGS");
        unsetenv("KIVO_LOG");
        RTLogPrintf("to stderr\n");
        // The child leaves through _exit(), which would drop text still held by stdio.
        fflush(stderr);
        return RTLogGetDefaultInstance() ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::string>{ "err.txt" }, Dir2.list());
    std::string strErr = readFile(Dir2.path("err.txt"));
    EXPECT_EQ(0u, strErr.find("Log created: ")) << strErr;
    EXPECT_EQ(strErr.size() - 10, strErr.rfind("to stderr\n")) << strErr;
}

TEST(LogDefault, ExitHandlerFlushesBothLoggers)
{
    TempDir Dir;
    std::string strRel = Dir.path("rel.log");
    std::string strDbg = Dir.path("dbg.log");
    int rc = runChild(Dir.dir(), [strRel, strDbg] {
        if (RT_FAILURE(RTR3InitExeNoArguments(0)))
            return 1;
        // Both loggers are buffered, and nothing here flushes or destroys them, so the lines reach
        // the files through the exit handling alone.
        PRTLOGGER pRel = nullptr;
        if (RT_FAILURE(RTLogCreate(&pRel, RTLOGFLAGS_BUFFERED, "all", nullptr, g_cGroups, g_apszGroups,
                                   RTLOGDEST_FILE, "%s", strRel.c_str())))
            return 2;
        RTLogRelSetDefaultInstance(pRel);
        PRTLOGGER pDbg = nullptr;
        if (RT_FAILURE(RTLogCreate(&pDbg, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr,
                                   RTLOGDEST_FILE, "%s", strDbg.c_str())))
            return 3;
        RTLogSetDefaultInstance(pDbg);
        RTLogRelPrintf("release %s\n", "line");
        RTLogRelLogger(nullptr, 0x10, LOG_GROUP_RT_PROCESS, "grouped\n");
        RTLogPrintf("debug line\n");
        // exit() runs the exit handlers; returning 0 would end in _exit() and skip them.
        exit(0);
    });
    ASSERT_EQ(0, rc);
    EXPECT_EQ("release line\ngrouped\n", readFile(strRel));
    EXPECT_EQ("debug line\n", readFile(strDbg));
}
