/*
 * Tests of the standard streams over temporary files, pipes and a pseudo
 * terminal: opening modes, line and byte reads, the sticky error, modes and
 * code-page conversion, printing (also from several threads at once),
 * rewinding and closing, the console route with its per-unit fallback, and
 * echo control.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/stream.h>
#include <nelk/strformat.h>

#include "stream-testutil.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <fcntl.h>
#include <termios.h>

#include <string>
#include <thread>
#include <vector>

namespace {

/** Opens a file as a stream or fails the test. */
PRTSTREAM openOrFail(const std::string &strPath, const char *pszMode)
{
    // EXPECT is used because ASSERT needs a function that returns void. A failed open therefore
    // only records the failure and the call returns null, so callers check the pointer themselves
    // before using the stream.
    PRTSTREAM pStream = nullptr;
    int const rc = RTStrmOpen(strPath.c_str(), pszMode, &pStream);
    EXPECT_EQ(rc, VINF_SUCCESS) << strPath << " " << pszMode;
    return pStream;
}

/*
 * Opening and closing.
 */

struct OpenModeCase
{
    // One mode string and the status that opening an existing file with it has to give.
    const char *pszMode;
    int         rcExpected;
};

// An accepted mode is one of r, w or a, then an optional "+", then an optional "b", in that order:
// "r+b" opens, while "rb+" is refused. An empty string, an upper case letter, a "+" alone, a
// doubled "b" and the letters t and x are refused too.
const OpenModeCase g_aOpenModeCases[] =
{
    { "r",    VINF_SUCCESS },           { "rb",   VINF_SUCCESS },
    { "r+",   VINF_SUCCESS },           { "r+b",  VINF_SUCCESS },
    { "w",    VINF_SUCCESS },           { "wb",   VINF_SUCCESS },
    { "w+",   VINF_SUCCESS },           { "w+b",  VINF_SUCCESS },
    { "a",    VINF_SUCCESS },           { "ab",   VINF_SUCCESS },
    { "a+",   VINF_SUCCESS },           { "a+b",  VINF_SUCCESS },
    { "rt",   VERR_INVALID_PARAMETER }, { "x",    VERR_INVALID_PARAMETER },
    { "",     VERR_INVALID_PARAMETER }, { "rb+",  VERR_INVALID_PARAMETER },
    { "r+bb", VERR_INVALID_PARAMETER }, { "wx",   VERR_INVALID_PARAMETER },
    { "+",    VERR_INVALID_PARAMETER }, { "R",    VERR_INVALID_PARAMETER },
};

TEST(StreamOpen, ModeTable)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("modes");
    for (const OpenModeCase &Case : g_aOpenModeCases)
    {
        // The file is written anew for each mode, since the r modes need it to exist and the w
        // modes of earlier rounds have truncated it.
        streamTestWriteFile(strPath, "data");
        // A marker that is neither null nor a real stream. After a refused mode it must still be
        // there, which shows that the output pointer is left alone on failure.
        PRTSTREAM pStream = (PRTSTREAM)(uintptr_t)0x1234;
        EXPECT_EQ(RTStrmOpen(strPath.c_str(), Case.pszMode, &pStream), Case.rcExpected) << Case.pszMode;
        if (RT_SUCCESS(Case.rcExpected))
            EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
        else
            EXPECT_EQ(pStream, (PRTSTREAM)(uintptr_t)0x1234) << "no stream is made for " << Case.pszMode;
    }
}

TEST(StreamOpen, BadArgumentsAndMissingFile)
{
    StreamTestDir Dir;
    PRTSTREAM pStream = nullptr;
    EXPECT_EQ(RTStrmOpen(nullptr, "r", &pStream), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrmOpen(Dir.path("x").c_str(), nullptr, &pStream), VERR_INVALID_PARAMETER);
    // Good arguments with a missing file give the file error rather than the parameter error. The
    // check below covers all three calls, none of which may have stored a stream.
    EXPECT_EQ(RTStrmOpen(Dir.path("missing").c_str(), "r", &pStream), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(pStream, nullptr);
}

TEST(StreamOpen, BinaryModeWritesUnconverted)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("bin");
    // "r+b" does not create a file, so an empty one has to exist before the open.
    streamTestWriteFile(strPath, "");
    PRTSTREAM pStream = openOrFail(strPath, "r+b");
    ASSERT_NE(pStream, nullptr);
    /* Current code set on a binary stream: text still goes out as it is, even when not UTF-8. */
    EXPECT_EQ(RTStrmSetMode(pStream, -1, 1), VINF_SUCCESS);
    // These two bytes are not valid UTF-8, so a conversion would fail here. Success, together with
    // the same bytes in the file, shows that the binary setting wins over the code set setting.
    EXPECT_EQ(RTStrmPutStr(pStream, "\xff\xfe"), VINF_SUCCESS);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(strPath), "\xff\xfe");
}

TEST(StreamOpen, FormattedName)
{
    StreamTestDir Dir;
    PRTSTREAM pStream = nullptr;
    // The format arguments follow the output pointer and give "named-7" inside the scratch
    // directory, the name that is read back below.
    ASSERT_EQ(RTStrmOpenF("w", &pStream, "%s/named-%d", Dir.dir().c_str(), 7), VINF_SUCCESS);
    EXPECT_EQ(RTStrmPrintf(pStream, "x"), 1);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(Dir.path("named-7")), "x");

    // The name comes out longer than 5000 characters. It has to be refused as too long rather than
    // cut off and opened under a shorter name.
    std::string const strLong(5000, 'n');
    pStream = nullptr;
    EXPECT_EQ(RTStrmOpenF("w", &pStream, "%s/%s", Dir.dir().c_str(), strLong.c_str()), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(pStream, nullptr);
}

TEST(StreamClose, NullForeignAndStandard)
{
    EXPECT_EQ(RTStrmClose(nullptr), VINF_SUCCESS);
    // A zeroed block is readable memory that holds no stream, so the close has to recognise it by
    // its contents. It remains the test's own memory and is freed here. The address 0x10 further
    // down cannot be read at all and still has to be refused without a crash.
    void *pvFake = RTMemAllocZ(256);
    EXPECT_EQ(RTStrmClose((PRTSTREAM)pvFake), VERR_INVALID_PARAMETER);
    RTMemFree(pvFake);
    EXPECT_EQ(RTStrmClose((PRTSTREAM)(uintptr_t)0x10), VERR_INVALID_PARAMETER);
    /* The standard streams live until the process ends. */
    EXPECT_EQ(RTStrmClose(g_pStdErr), VERR_INVALID_PARAMETER);
    // The refused close must not leave an error behind, or later prints to standard error would be
    // refused as well.
    EXPECT_EQ(RTStrmError(g_pStdErr), VINF_SUCCESS);
}

TEST(StreamStandard, PointersAreValid)
{
    for (PRTSTREAM pStream : { g_pStdIn, g_pStdOut, g_pStdErr })
    {
        EXPECT_EQ(RTStrmError(pStream), VINF_SUCCESS);
        // -1 keeps a setting as it is, so this checks the call on the standard streams without
        // changing them for the tests that follow.
        EXPECT_EQ(RTStrmSetMode(pStream, -1, -1), VINF_SUCCESS);
    }
    EXPECT_NE(g_pStdIn, g_pStdOut);
    EXPECT_NE(g_pStdOut, g_pStdErr);
}

/*
 * Reading.
 */

struct GetLineStep
{
    // The status and text expected from one RTStrmGetLine call. The steps of a case run on the
    // same stream, so each one starts where the previous call stopped reading.
    int         rc;
    const char *pszLine;
};

struct GetLineCase
{
    // The name only labels failures. cbBuf is the size passed to the call, terminator included,
    // and may not exceed the 64 bytes of the buffer in the loop below.
    const char *pszName;
    std::string strInput;
    size_t      cbBuf;
    std::vector<GetLineStep> aSteps;
};

TEST(StreamGetLine, Table)
{
    // With a buffer of 3, "abcd\n" comes out as "ab", then "cd", both with the overflow warning,
    // and a third call finds just the newline and returns an empty line. A last line without a
    // newline is delivered together with VERR_EOF. The input with a zero byte passes its length of
    // 4, because a string built from the bare literal would end at that byte.
    const GetLineCase aCases[] =
    {
        { "crlf then eof",        std::string("ab\r\ncd"),      64, { { VINF_SUCCESS, "ab" }, { VERR_EOF, "cd" } } },
        { "lone cr kept",         std::string("\rx\n"),         64, { { VINF_SUCCESS, "\rx" } } },
        { "full buffer",          std::string("abcd\n"),         3, { { VINF_BUFFER_OVERFLOW, "ab" } } },
        { "rest stays unread",    std::string("abcd\n"),         3, { { VINF_BUFFER_OVERFLOW, "ab" },
                                                                      { VINF_BUFFER_OVERFLOW, "cd" },
                                                                      { VINF_SUCCESS, "" } } },
        { "zero byte ends line",  std::string("a\0b\n", 4),     64, { { VINF_SUCCESS, "a" }, { VINF_SUCCESS, "b" } } },
        { "cr fills buffer",      std::string("a\rcd"),          3, { { VERR_BUFFER_OVERFLOW, "a\r" } } },
        { "empty input",          std::string(""),              64, { { VERR_EOF, "" } } },
        { "empty lines",          std::string("\n\r\nz"),       64, { { VINF_SUCCESS, "" }, { VINF_SUCCESS, "" },
                                                                      { VERR_EOF, "z" } } },
        { "cr at end of input",   std::string("q\r"),           64, { { VERR_EOF, "q\r" } } },
    };
    StreamTestDir Dir;
    std::string const strPath = Dir.path("lines");
    for (const GetLineCase &Case : aCases)
    {
        streamTestWriteFile(strPath, Case.strInput);
        PRTSTREAM pStream = openOrFail(strPath, "r");
        ASSERT_NE(pStream, nullptr);
        for (const GetLineStep &Step : Case.aSteps)
        {
            char szLine[64];
            // The fill matters most for the steps that expect an empty string: a call that wrote
            // no terminator would leave an X at the start and fail the comparison.
            memset(szLine, 'X', sizeof(szLine));
            EXPECT_EQ(RTStrmGetLine(pStream, szLine, Case.cbBuf), Step.rc) << Case.pszName;
            EXPECT_STREQ(szLine, Step.pszLine) << Case.pszName;
        }
        EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    }
}

TEST(StreamGetLine, BadArguments)
{
    char szLine[8];
    EXPECT_EQ(RTStrmGetLine(nullptr, szLine, sizeof(szLine)), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrmGetLine(g_pStdIn, nullptr, sizeof(szLine)), VERR_INVALID_PARAMETER);
    // One byte has room for the terminator only, so the smallest size accepted is above 1. The
    // refusal has to come before any reading, as a read from standard input could wait for a user.
    EXPECT_EQ(RTStrmGetLine(g_pStdIn, szLine, 1), VERR_INVALID_PARAMETER);
}

TEST(StreamError, EofIsStickyUntilCleared)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("sticky");
    streamTestWriteFile(strPath, "only");
    // "r+" allows reading and writing on one stream, so the test can show that an end of file met
    // by a read blocks later writes as well.
    PRTSTREAM pStream = openOrFail(strPath, "r+");
    ASSERT_NE(pStream, nullptr);
    char szLine[16];
    EXPECT_EQ(RTStrmGetLine(pStream, szLine, sizeof(szLine)), VERR_EOF);
    EXPECT_STREQ(szLine, "only");
    EXPECT_EQ(RTStrmError(pStream), VERR_EOF);
    // While an error is stored, the calls report it in two ways: printing and RTStrmGetCh return
    // -1, whereas RTStrmGetLine and RTStrmWriteEx return the stored status itself.
    EXPECT_EQ(RTStrmPrintf(pStream, "more"), -1);
    EXPECT_EQ(RTStrmGetLine(pStream, szLine, sizeof(szLine)), VERR_EOF);
    EXPECT_EQ(RTStrmWriteEx(pStream, "w", 1, nullptr), VERR_EOF);
    EXPECT_EQ(RTStrmGetCh(pStream), -1);

    EXPECT_EQ(RTStrmClearError(pStream), VINF_SUCCESS);
    EXPECT_EQ(RTStrmError(pStream), VINF_SUCCESS);
    // "+42" is 3 bytes. The earlier read left the position at the end of the file, so the text
    // lands behind "only". The final contents also show that the refused "more" and "w" left
    // nothing behind.
    EXPECT_EQ(RTStrmPrintf(pStream, "+%d", 42), 3);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(strPath), "only+42");

    EXPECT_EQ(RTStrmError(nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrmClearError(nullptr), VERR_INVALID_PARAMETER);
}

TEST(StreamRead, ShortAndFullReads)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("read");
    streamTestWriteFile(strPath, "0123456789abc");
    PRTSTREAM pStream = openOrFail(strPath, "rb");
    ASSERT_NE(pStream, nullptr);

    char abBuf[16];
    // Without a count pointer the read is all or nothing. With one, a shorter read is a success as
    // long as it got something: the 13 bytes give 10 here and the remaining 3 in the next call.
    EXPECT_EQ(RTStrmReadEx(pStream, abBuf, 10, nullptr), VINF_SUCCESS);
    EXPECT_EQ(std::string(abBuf, 10), "0123456789");
    /* The last 3 bytes asked for 10: success with the count. */
    size_t cbRead = 99;
    EXPECT_EQ(RTStrmReadEx(pStream, abBuf, 10, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 3u);
    EXPECT_EQ(std::string(abBuf, 3), "abc");
    EXPECT_EQ(RTStrmError(pStream), VINF_SUCCESS);

    /* A whole-item read past the end fails and sticks. */
    EXPECT_EQ(RTStrmRewind(pStream), VINF_SUCCESS);
    // 14 is one more than the file holds, and there is no count pointer to report a short read
    // through.
    EXPECT_EQ(RTStrmReadEx(pStream, abBuf, 14, nullptr), VERR_EOF);
    EXPECT_EQ(RTStrmError(pStream), VERR_EOF);
    EXPECT_EQ(RTStrmReadEx(pStream, abBuf, 1, &cbRead), VERR_EOF);

    /* Rewinding clears the sticky error. */
    EXPECT_EQ(RTStrmRewind(pStream), VINF_SUCCESS);
    EXPECT_EQ(RTStrmError(pStream), VINF_SUCCESS);
    // Getting the first digit shows that the rewind moved the position back to the start besides
    // clearing the error.
    EXPECT_EQ(RTStrmGetCh(pStream), '0');
    EXPECT_EQ(RTStrmGetCh(pStream), '1');
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);

    EXPECT_EQ(RTStrmReadEx(nullptr, abBuf, 1, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrmGetCh(nullptr), -1);
    // Rewinding a null stream reports an invalid handle, unlike reading from one, which reports an
    // invalid parameter.
    EXPECT_EQ(RTStrmRewind(nullptr), VERR_INVALID_HANDLE);
}

TEST(StreamRead, GetChToEnd)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("getch");
    // The length of 2 keeps the zero byte in the string. Byte 0xff has to come back as 255, since
    // a sign-extended value would be -1 and look like the end of the file.
    streamTestWriteFile(strPath, std::string("\xff\0", 2));
    PRTSTREAM pStream = openOrFail(strPath, "r");
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(RTStrmGetCh(pStream), 0xff);
    EXPECT_EQ(RTStrmGetCh(pStream), 0);
    EXPECT_EQ(RTStrmGetCh(pStream), -1);
    EXPECT_EQ(RTStrmError(pStream), VERR_EOF);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

/*
 * Modes and conversion.
 */

struct SetModeCase
{
    // For both settings 0 turns it off, 1 turns it on and -1 keeps the current value. Other values
    // are refused.
    int fBinary;
    int fCurrentCodeSet;
    int rcExpected;
};

TEST(StreamMode, SetModeTable)
{
    const SetModeCase aCases[] =
    {
        { -1, -1, VINF_SUCCESS },           { 0, 0, VINF_SUCCESS },             { 1, 1, VINF_SUCCESS },
        { 2, -1, VERR_INVALID_PARAMETER },  { -1, 2, VERR_INVALID_PARAMETER },  { -2, 0, VERR_INVALID_PARAMETER },
        { 0, -2, VERR_INVALID_PARAMETER },  { 2, 2, VERR_INVALID_PARAMETER },
    };
    StreamTestDir Dir;
    for (const SetModeCase &Case : aCases)
    {
        std::string const strPath = Dir.path("mode");
        PRTSTREAM pStream = openOrFail(strPath, "w");
        ASSERT_NE(pStream, nullptr);
        /* Text stream with the current code set: invalid UTF-8 fails the conversion. */
        ASSERT_EQ(RTStrmSetMode(pStream, 0, 1), VINF_SUCCESS);
        EXPECT_EQ(RTStrmSetMode(pStream, Case.fBinary, Case.fCurrentCodeSet), Case.rcExpected)
            << Case.fBinary << "," << Case.fCurrentCodeSet;
        // Conversion needs a text stream with the current code set. { -1, -1 } keeps both, so it
        // converts, while { 0, 0 } drops the code set and { 1, 1 } is binary, so neither does. A
        // refused pair such as { 0, -2 } must not apply its valid half either, so the stream goes
        // on converting.
        bool const fConverts = RT_FAILURE(Case.rcExpected)
                            || ((Case.fBinary == -1 || Case.fBinary == 0) && Case.fCurrentCodeSet != 0);
        int const rc = RTStrmPutStr(pStream, "\xff");
        if (fConverts)
            EXPECT_TRUE(RT_FAILURE(rc)) << "the settings stay text and current code set";
        else
            EXPECT_EQ(rc, VINF_SUCCESS);
        // Closing succeeds even in the rounds where the conversion error is still stored on the
        // stream.
        EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    }
    EXPECT_EQ(RTStrmSetMode(nullptr, -1, -1), VERR_INVALID_HANDLE);
}

TEST(StreamMode, ConversionFailureIsSticky)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("convert");
    PRTSTREAM pStream = openOrFail(strPath, "w");
    ASSERT_NE(pStream, nullptr);
    ASSERT_EQ(RTStrmSetMode(pStream, -1, 1), VINF_SUCCESS);
    int const rc = RTStrmPutCh(pStream, 0xc3); /* half a code point */
    EXPECT_TRUE(RT_FAILURE(rc));
    // The stored error is the very status that the failing call returned.
    EXPECT_EQ(RTStrmError(pStream), rc);
    EXPECT_EQ(RTStrmClearError(pStream), VINF_SUCCESS);
    /* Binary writes are never converted. */
    EXPECT_EQ(RTStrmWriteEx(pStream, "\xc3", 1, nullptr), VINF_SUCCESS);
    // The complete two-byte character converts, and the result counts bytes, hence 2. The file
    // then holds three bytes: the one written raw and these two. The byte that failed to convert
    // is not among them.
    EXPECT_EQ(RTStrmPrintf(pStream, "%s", "\xc3\xa9"), 2);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(strPath), "\xc3\xc3\xa9");
}

TEST(StreamStandard, RedirectedStdOutGetsCurrentCodePage)
{
    /* The current code page is UTF-8 here, so the converted text is byte for byte the same. */
    StdCapture Capture(STDOUT_FILENO);
    // The result is 3 because the accented letter takes two bytes and the bar one.
    EXPECT_EQ(RTPrintf("%s|", "\xc3\xa9"), 3);
    size_t cbWritten = 0;
    EXPECT_EQ(RTStrmWriteEx(g_pStdOut, "\xc3\xa9", 2, &cbWritten), VINF_SUCCESS);
    EXPECT_EQ(cbWritten, 2u);
    EXPECT_EQ(RTStrmPutCh(g_pStdOut, '!'), VINF_SUCCESS);
    EXPECT_EQ(RTStrmFlush(g_pStdOut), VINF_SUCCESS);
    EXPECT_EQ(Capture.finish(), "\xc3\xa9|\xc3\xa9!");
    EXPECT_EQ(RTStrmError(g_pStdOut), VINF_SUCCESS);
}

TEST(StreamStandard, StdOutThroughPipe)
{
    int afdPipe[2];
    ASSERT_EQ(pipe(afdPipe), 0);
    // Text already waiting in the buffer has to leave before the descriptor is switched, or it
    // would end up in the pipe.
    fflush(stdout);
    int const fdSaved = dup(STDOUT_FILENO);
    dup2(afdPipe[1], STDOUT_FILENO);
    // %Rrc prints a status code by its name. The line is short enough for the pipe's own buffer,
    // so the write does not block although nobody is reading yet.
    EXPECT_EQ(RTPrintf("pipe %Rrc\n", VERR_EOF), (int)strlen("pipe VERR_EOF\n"));
    // The flush has to come before the descriptor is restored, otherwise the buffered text would
    // go to the original output instead of the pipe.
    RTStrmFlush(g_pStdOut);
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    // With this end closed and the copy on standard output replaced, no writer is left. If nothing
    // had been written, the read below would return 0 rather than wait forever.
    close(afdPipe[1]);
    char szBuf[64] = "";
    ssize_t const cb = read(afdPipe[0], szBuf, sizeof(szBuf) - 1);
    close(afdPipe[0]);
    ASSERT_GT(cb, 0);
    EXPECT_EQ(std::string(szBuf, (size_t)cb), "pipe VERR_EOF\n");
}

/*
 * Printing.
 */

TEST(StreamPrintf, ReturnsBytesFormatted)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("printf");
    PRTSTREAM pStream = openOrFail(strPath, "w");
    ASSERT_NE(pStream, nullptr);
    // The pieces are "abc", a dash, "00042", a dash and "beef", 14 bytes in all.
    EXPECT_EQ(RTStrmPrintf(pStream, "%s-%05d-%x", "abc", 42, 0xbeef), 3 + 1 + 5 + 1 + 4);
    EXPECT_EQ(RTStrmPrintf(pStream, ""), 0);
    EXPECT_EQ(RTStrmPutStr(pStream, "|str"), VINF_SUCCESS);
    EXPECT_EQ(RTStrmPutCh(pStream, 0x100 | '#'), VINF_SUCCESS); /* only the low byte */
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(strPath), "abc-00042-beef|str#");
    // A null stream gives a status code here, not the -1 that a stream with a stored error gives.
    EXPECT_EQ(RTStrmPrintf(nullptr, "x"), VERR_INVALID_PARAMETER);
}

TEST(StreamPrintf, FailedRunLeavesTheRestOfThePrint)
{
    /* A run that cannot be converted fails and sticks, but the print's later runs still go out. */
    StreamTestDir Dir;
    std::string const strPath = Dir.path("failedrun");
    PRTSTREAM pStream = openOrFail(strPath, "w");
    ASSERT_NE(pStream, nullptr);
    ASSERT_EQ(RTStrmSetMode(pStream, -1, 1), VINF_SUCCESS);
    // The result counts the bytes formatted, not those that reached the file: "a", the bad byte
    // and "|rest" make 1 + 1 + 5 = 7, while the file ends up with 6.
    EXPECT_EQ(RTStrmPrintf(pStream, "a%s|rest", "\xff"), 7);
    int const rc = RTStrmError(pStream);
    EXPECT_TRUE(RT_FAILURE(rc));
    /* The next print is refused as a whole. */
    EXPECT_EQ(RTStrmPrintf(pStream, "more"), -1);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(streamTestReadFile(strPath), "a|rest");
}

// RTStrmDumpPrintfV takes a va_list, so this wrapper turns ordinary arguments into one.
void dumpThrough(PRTSTREAM pStream, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTStrmDumpPrintfV(pStream, pszFormat, va);
    va_end(va);
}

TEST(StreamPrintf, DumpPrintfNullMeansStdOut)
{
    StdCapture Capture(STDOUT_FILENO);
    dumpThrough(nullptr, "dump %d\n", 1);
    RTStrmFlush(g_pStdOut);
    EXPECT_EQ(Capture.finish(), "dump 1\n");
}

TEST(StreamPrintf, ConcurrentPrintsStayWhole)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("threads");
    PRTSTREAM pStream = openOrFail(strPath, "w");
    ASSERT_NE(pStream, nullptr);
    unsigned const cThreads = 4;
    unsigned const cLines = 500;
    std::vector<std::thread> aThreads;
    // The lambda copies its variables, so each thread keeps its own iThread while the loop counter
    // moves on. The threads do nothing but print; the checking happens on the main thread
    // afterwards.
    for (unsigned iThread = 0; iThread < cThreads; iThread++)
        aThreads.emplace_back([=]() {
            for (unsigned iLine = 0; iLine < cLines; iLine++)
                RTStrmPrintf(pStream, "<%u:%s:%u>\n", iThread, "abcdefghijklmnopqrstuvwxyz", iLine);
        });
    // The threads use the stream until they end, so they have to be joined before it is closed.
    for (std::thread &Thread : aThreads)
        Thread.join();
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);

    std::istringstream In(streamTestReadFile(strPath));
    unsigned cSeen = 0;
    for (std::string strLine; std::getline(In, strLine); cSeen++)
    {
        unsigned iThread = 0, iLine = 0;
        char szMid[32] = "";
        // Text mixed in from another thread would break the pattern or the alphabet. The width of
        // 26 takes the whole alphabet and leaves room for the terminator in szMid. The order of
        // the lines is not checked, only their form here and their number, 4 * 500 = 2000, below.
        ASSERT_EQ(sscanf(strLine.c_str(), "<%u:%26[a-z]:%u>", &iThread, szMid, &iLine), 3) << strLine;
        EXPECT_STREQ(szMid, "abcdefghijklmnopqrstuvwxyz");
    }
    EXPECT_EQ(cSeen, cThreads * cLines);
}

/*
 * Consoles: a pseudo terminal stands in for a console window.
 */

class StreamConsole : public ::testing::Test
{
protected:
    // The test keeps the master side to read what arrives, and the slave's name is what the tests
    // open as a console. O_NOCTTY keeps the terminal from becoming the controlling terminal of the
    // test process.
    void SetUp() override
    {
        m_fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_fdMaster, 0);
        ASSERT_EQ(grantpt(m_fdMaster), 0);
        ASSERT_EQ(unlockpt(m_fdMaster), 0);
        m_strSlave = ptsname(m_fdMaster);
        /* Raw output so that the bytes arrive as written. */
        int const fdSlave = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fdSlave, 0);
        struct termios Tio;
        tcgetattr(fdSlave, &Tio);
        // With output processing on, the terminal could change what is written, for example a
        // newline into a carriage return and newline. The setting belongs to the terminal rather
        // than to this descriptor, so later opens by name see it too.
        Tio.c_oflag &= ~(tcflag_t)OPOST;
        tcsetattr(fdSlave, TCSANOW, &Tio);
        close(fdSlave);
    }
    void TearDown() override
    {
        // Faults that a test injected but did not use up must not reach the next test. This runs
        // even when an ASSERT ended the test early.
        platFaultReset();
        if (m_fdMaster >= 0)
            close(m_fdMaster);
    }
    /** Everything that reached the master side so far. */
    std::string drain()
    {
        // Reads until nothing has arrived for 200 ms. An empty result thus means silence for that
        // long, and each call takes at least this time when it ends by the timeout.
        std::string strOut;
        char abBuf[256];
        for (;;)
        {
            // select() overwrites the set and, on Linux, the timeout as well, so both are set up
            // again for each pass.
            struct timeval Tv = { 0, 200000 };
            fd_set Set;
            FD_ZERO(&Set);
            FD_SET(m_fdMaster, &Set);
            if (select(m_fdMaster + 1, &Set, nullptr, nullptr, &Tv) <= 0)
                break;
            // On Linux, reading the master fails once no slave descriptor is open. The tests
            // therefore drain while their stream or descriptor is still open.
            ssize_t const cb = read(m_fdMaster, abBuf, sizeof(abBuf));
            if (cb <= 0)
                break;
            strOut.append(abBuf, (size_t)cb);
        }
        return strOut;
    }

    int         m_fdMaster = -1;
    std::string m_strSlave;
};

TEST_F(StreamConsole, TextGoesOutThroughTheConsole)
{
    PRTSTREAM pStream = openOrFail(m_strSlave, "w");
    ASSERT_NE(pStream, nullptr);
    /* Four code points of one, two, three and four bytes (the last one a surrogate pair). */
    const char szText[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    size_t cbWritten = 0;
    EXPECT_EQ(RTStrmWriteEx(pStream, szText, sizeof(szText) - 1, &cbWritten), VINF_SUCCESS);
    // The count is in bytes of the text passed in, 1 + 2 + 3 + 4 = 10, not in the five UTF-16
    // units that the console receives.
    EXPECT_EQ(cbWritten, sizeof(szText) - 1);
    EXPECT_EQ(RTStrmPrintf(pStream, "[%d]", 5), 3);
    // The text arrives without a flush, and in the order of the two calls.
    EXPECT_EQ(drain(), std::string(szText) + "[5]");
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST_F(StreamConsole, EachPrintAsksWhereItGoes)
{
    /* Standard output moves between the console and a file between prints:
       each print of several runs takes the route of where it goes now (the
       console route writes at once, the file route leaves the text in the
       run time's buffer until a flush). */
    StreamTestDir Dir;
    std::string const strFile = Dir.path("moved");
    int const fdFile = open(strFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int const fdSlave = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fdFile, 0);
    ASSERT_GE(fdSlave, 0);
    fflush(stdout);
    int const fdSaved = dup(STDOUT_FILENO);
    ASSERT_GE(fdSaved, 0);

    // Results are collected here and checked after standard output is restored, because GoogleTest
    // reports failures on standard output and would otherwise write them into the console or the
    // file under test.
    std::string astrConsole[3];
    int acch[3];
    dup2(fdSlave, STDOUT_FILENO);
    acch[0] = RTStrmPrintf(g_pStdOut, "<%d|%s>", 1, "console");
    astrConsole[0] = drain();
    dup2(fdFile, STDOUT_FILENO);
    acch[1] = RTStrmPrintf(g_pStdOut, "<%d|%s>", 2, "file");
    astrConsole[1] = drain();
    // The file's text has to be flushed while the descriptor still points to the file. After the
    // next dup2 it would come out on the console.
    RTStrmFlush(g_pStdOut);
    dup2(fdSlave, STDOUT_FILENO);
    acch[2] = RTStrmPrintf(g_pStdOut, "<%d|%s>", 3, "console");
    astrConsole[2] = drain();

    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    close(fdSlave);
    close(fdFile);
    EXPECT_EQ(acch[0], 11);
    EXPECT_EQ(acch[1], 8);
    EXPECT_EQ(acch[2], 11);
    EXPECT_EQ(astrConsole[0], "<1|console>");
    EXPECT_EQ(astrConsole[1], "");
    EXPECT_EQ(streamTestReadFile(strFile), "<2|file>");
    EXPECT_EQ(astrConsole[2], "<3|console>");
}

TEST_F(StreamConsole, FallsBackOnSingleUnits)
{
    PRTSTREAM pStream = openOrFail(m_strSlave, "w");
    ASSERT_NE(pStream, nullptr);
    /* The whole-text write fails; unit by unit succeeds. */
    platFaultInject("WriteConsoleW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTStrmPutStr(pStream, "x\xc3\xa9y"), VINF_SUCCESS);
    // One copy of the text shows that the failed first attempt put nothing on the console before
    // the units were sent one by one.
    EXPECT_EQ(drain(), "x\xc3\xa9y");
    /* The whole-text write and the first unit fail: the Windows error, stored. */
    platFaultInject("WriteConsoleW", ERROR_ACCESS_DENIED, 2);
    // The two faults are used up by the whole text and by the first "z". The second "z" would have
    // gone through, so the empty console below shows that the fallback stops at the first unit
    // that fails.
    EXPECT_EQ(RTStrmPutStr(pStream, "zz"), VERR_ACCESS_DENIED);
    EXPECT_EQ(RTStrmError(pStream), VERR_ACCESS_DENIED);
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST_F(StreamConsole, EchoControl)
{
    PRTSTREAM pStream = openOrFail(m_strSlave, "r+");
    ASSERT_NE(pStream, nullptr);
    bool fEcho = false;
    // fEcho starts out false, so the true expected next has to come from the call. A new pseudo
    // terminal has echo switched on.
    ASSERT_EQ(RTStrmInputGetEchoChars(pStream, &fEcho), VINF_SUCCESS);
    EXPECT_TRUE(fEcho);
    EXPECT_EQ(RTStrmInputSetEchoChars(pStream, false), VINF_SUCCESS);
    EXPECT_EQ(RTStrmInputGetEchoChars(pStream, &fEcho), VINF_SUCCESS);
    EXPECT_FALSE(fEcho);
    struct termios Tio;
    // A second descriptor for the same terminal lets the test read the real settings instead of
    // relying on what the stream reports. Only the echo flag may have changed; line input has to
    // stay on.
    int const fdSlave = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fdSlave, 0);
    tcgetattr(fdSlave, &Tio);
    EXPECT_EQ(Tio.c_lflag & ECHO, 0u);
    EXPECT_NE(Tio.c_lflag & ICANON, 0u) << "the other modes stay";
    close(fdSlave);
    EXPECT_EQ(RTStrmInputSetEchoChars(pStream, true), VINF_SUCCESS);
    EXPECT_EQ(RTStrmInputGetEchoChars(pStream, &fEcho), VINF_SUCCESS);
    EXPECT_TRUE(fEcho);
    EXPECT_EQ(RTStrmInputGetEchoChars(pStream, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
}

TEST(StreamEcho, NotAConsole)
{
    StreamTestDir Dir;
    std::string const strPath = Dir.path("echo");
    PRTSTREAM pStream = openOrFail(strPath, "w");
    ASSERT_NE(pStream, nullptr);
    bool fEcho = true;
    EXPECT_EQ(RTStrmInputGetEchoChars(pStream, &fEcho), VERR_INVALID_HANDLE);
    // Both echo calls need a console. On an ordinary file they fail with an invalid handle.
    EXPECT_EQ(RTStrmInputSetEchoChars(pStream, false), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    /* A character device that is no terminal. */
    pStream = openOrFail("/dev/null", "w");
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(RTStrmInputGetEchoChars(pStream, &fEcho), VERR_INVALID_HANDLE);
    // Printing works as on a file: the 4 bytes count as written although the device discards them.
    EXPECT_EQ(RTStrmPrintf(pStream, "gone"), 4);
    EXPECT_EQ(RTStrmClose(pStream), VINF_SUCCESS);
    EXPECT_EQ(RTStrmInputGetEchoChars(nullptr, &fEcho), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTStrmInputSetEchoChars(nullptr, true), VERR_INVALID_HANDLE);
}

/*
 * The platform layer's console calls on handles that are not consoles.
 */

TEST(PlatformConsole, PipeIsNotAConsole)
{
    int afdPipe[2];
    ASSERT_EQ(pipe(afdPipe), 0);
    HANDLE const hPipe = (HANDLE)_get_osfhandle(afdPipe[1]);
    ASSERT_NE(hPipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ((HANDLE)_get_osfhandle(afdPipe[1]), hPipe) << "one handle per descriptor";
    DWORD fMode = 0;
    // Cleared first, so that the code checked below has to come from GetConsoleMode and not from
    // an earlier call.
    SetLastError(0);
    EXPECT_FALSE(GetConsoleMode(hPipe, &fMode));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteConsoleW(hPipe, u"x", 1, nullptr, nullptr));
    EXPECT_EQ(_isatty(afdPipe[1]), 0);
    // _setmode returns the previous mode, so this also shows that the descriptor was binary to
    // begin with. An unknown mode or a bad descriptor gives -1.
    EXPECT_EQ(_setmode(afdPipe[1], _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(afdPipe[1], 0x1234), -1);
    close(afdPipe[0]);
    close(afdPipe[1]);
    EXPECT_EQ(_get_osfhandle(-1), (intptr_t)-1);
    EXPECT_EQ(_setmode(-1, _O_TEXT), -1);
}

} /* anonymous namespace */
