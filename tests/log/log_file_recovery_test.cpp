/*
 * Log files and the ring buffer recovering from awkward states: a rotation
 * whose reopen fails (its directory is gone) resumes file output once the
 * directory is back, and a ring buffer resized while it holds undrained text
 * (shrunk below its write position, grown or shrunk after wrapping round)
 * keeps its newest text, in order, between intact eye-catchers.
 */
#include <gtest/gtest.h>

#include <nelk/log.h>
#include <nelk/err.h>

#include "common/log/log-internal.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileContent(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream ss;
    ss << In.rdbuf();
    return ss.str();
}

/** A scratch directory holding at most the log file and its first history file. */
struct ScratchDir
{
    ScratchDir()
    {
        char szTemplate[] = "/tmp/logrecover-XXXXXX";
        strDir = mkdtemp(szTemplate) ? szTemplate : "/tmp/logrecover-failed";
        strLog = strDir + "/x.log";
    }
    ~ScratchDir() { clear(); }
    void clear()
    {
        unlink(strLog.c_str());
        unlink((strLog + ".1").c_str());
        rmdir(strDir.c_str());
    }
    std::string strDir, strLog;
};

} /* namespace */


TEST(LogFileRecovery, OutputResumesAfterAFailedReopen)
{
    ScratchDir Dir;
    PRTLOGGER pLogger = NULL;
    ASSERT_EQ(RTLogCreateEx(&pLogger, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE, NULL, 1 /*cHistory*/, 100 /*cbMax*/,
                            0 /*no time slot*/, NULL, 0, "%s", Dir.strLog.c_str()), VINF_SUCCESS);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "kept\n");
    EXPECT_EQ(fileContent(Dir.strLog), "kept\n");

    /* The directory goes away; the next write-out reaches the limit and the rotation cannot reopen. */
    Dir.clear();
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s\n", std::string(120, 'x').c_str());
    EXPECT_EQ(pLogger->pInt->hFile, NIL_RTFILE);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "lost while the directory is missing\n");
    EXPECT_EQ(pLogger->pInt->hFile, NIL_RTFILE);

    /* Once it is back the next write-out opens the file again. */
    ASSERT_EQ(mkdir(Dir.strDir.c_str(), 0700), 0);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "after\n");
    EXPECT_NE(pLogger->pInt->hFile, NIL_RTFILE);
    RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "and more\n");
    EXPECT_EQ(fileContent(Dir.strLog), "after\nand more\n");
    EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    EXPECT_EQ(fileContent(Dir.strLog), "after\nand more\n");
}

TEST(LogFileRecovery, ShrinkingRingBufferKeepsNewestText)
{
    struct { size_t cchText; bool fPreamble; size_t cchDrained; } const aCases[] =
    {
        { 6000, true,  4063 },      /* position far beyond the new size */
        { 4070, true,  4063 },      /* position inside the new end eye-catcher */
        { 4060, false, 4060 },      /* position still inside the new text area */
    };
    for (auto const &c : aCases)
    {
        ScratchDir Dir;
        PRTLOGGER pLogger = NULL;
        ASSERT_EQ(RTLogCreate(&pLogger, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE | RTLOGDEST_RINGBUF, "%s",
                              Dir.strLog.c_str()), VINF_SUCCESS);
        ASSERT_EQ(RTLogDestinations(pLogger, "ringbuf=8192"), VINF_SUCCESS);
        std::string strText;
        for (size_t i = 0; i < c.cchText; i++)
            strText += (char)('a' + i % 26);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strText.c_str());

        ASSERT_EQ(RTLogDestinations(pLogger, "ringbuf=4096"), VINF_SUCCESS);
        PRTLOGGERINTERNAL pInt = pLogger->pInt;
        ASSERT_EQ(pInt->cbRingBuf, 4096u);
        EXPECT_EQ(memcmp(pInt->pszRingBuf, "START RING BUF\0", 16), 0) << c.cchText;
        EXPECT_EQ(memcmp(pInt->pszRingBuf + 4096 - 16, "\0\0\0END RING BUF", 16), 0) << c.cchText;
        EXPECT_GE(pInt->pchRingBufCur, pInt->pszRingBuf + 16);
        EXPECT_LE(pInt->pchRingBufCur, pInt->pszRingBuf + 4096 - 16);

        RTLogFlush(pLogger);
        std::string const strExpected = (c.fPreamble ? "\n*FLUSH RING BUF*\n" : "")
                                      + strText.substr(c.cchText - c.cchDrained);
        EXPECT_EQ(fileContent(Dir.strLog), strExpected) << c.cchText;

        /* Appending goes on from the kept text. */
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "next");
        RTLogFlush(pLogger);
        EXPECT_EQ(fileContent(Dir.strLog), strExpected + "next") << c.cchText;
        EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    }
}

TEST(LogFileRecovery, ResizedRingBufferDrainsOnlyLoggedText)
{
    /* Text written (cchFlushed of it drained first, then cchText more), the two sizes and how many of
       the newest bytes the drain after the resize gives. */
    struct { const char *pszFrom, *pszTo; size_t cchFlushed, cchText; bool fPreamble; size_t cchDrained; } const aCases[] =
    {
        { "ringbuf=4096", "ringbuf=8192",  0,    5000,  false, 4063 },  /* grown after wrapping round */
        { "ringbuf=4096", "ringbuf=65536", 0,    5000,  false, 4063 },
        { "ringbuf=4096", "ringbuf=8192",  3000, 2000,  false, 2000 },  /* the undrained part wrapped */
        { "ringbuf=4096", "ringbuf=8192",  1000, 2000,  false, 2000 },  /* nothing wrapped */
        { "ringbuf=8192", "ringbuf=4096",  0,    10000, true,  4063 },  /* shrunk after wrapping round */
        { "ringbuf=8192", "ringbuf=4096",  6000, 1000,  false, 1000 },
    };
    for (auto const &c : aCases)
    {
        ScratchDir Dir;
        PRTLOGGER pLogger = NULL;
        ASSERT_EQ(RTLogCreate(&pLogger, 0, NULL, NULL, 0, NULL, RTLOGDEST_FILE | RTLOGDEST_RINGBUF, "%s",
                              Dir.strLog.c_str()), VINF_SUCCESS);
        ASSERT_EQ(RTLogDestinations(pLogger, c.pszFrom), VINF_SUCCESS);
        std::string strText;
        for (size_t i = 0; i < c.cchFlushed + c.cchText; i++)
            strText += (char)('a' + i % 26);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strText.substr(0, c.cchFlushed).c_str());
        RTLogFlush(pLogger);
        std::string const strFlushed = fileContent(Dir.strLog);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "%s", strText.substr(c.cchFlushed).c_str());

        ASSERT_EQ(RTLogDestinations(pLogger, c.pszTo), VINF_SUCCESS);
        PRTLOGGERINTERNAL pInt = pLogger->pInt;
        EXPECT_EQ(memcmp(pInt->pszRingBuf, "START RING BUF\0", 16), 0) << c.pszTo;
        EXPECT_EQ(memcmp(pInt->pszRingBuf + pInt->cbRingBuf - 16, "\0\0\0END RING BUF", 16), 0) << c.pszTo;

        RTLogFlush(pLogger);
        std::string const strExpected = strFlushed + (c.fPreamble ? "\n*FLUSH RING BUF*\n" : "")
                                      + strText.substr(strText.size() - c.cchDrained);
        EXPECT_EQ(fileContent(Dir.strLog), strExpected) << c.pszFrom << " -> " << c.pszTo << " " << c.cchText;

        /* Appending goes on after the kept text. */
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "next");
        RTLogFlush(pLogger);
        EXPECT_EQ(fileContent(Dir.strLog), strExpected + "next") << c.pszFrom << " -> " << c.pszTo;
        EXPECT_EQ(RTLogDestroy(pLogger), VINF_SUCCESS);
    }
}
