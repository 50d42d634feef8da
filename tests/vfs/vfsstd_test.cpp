/*
 * Tests of the native wrappers: real files in a scratch directory as VFS
 * files and streams (end statuses, scatter/gather, positions, leave-open,
 * poll, mode and owner slots, opening by path), pipe ends as streams
 * (direction from the pipe's mode, positioned transfers, poll) and the
 * standard-handle constructor (its checks; a pipe or socket standard handle
 * stays open and its wrapper record goes with the stream, which a leak
 * checker sees).
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/handle.h>
#include <nelk/pipe.h>
#include <nelk/socket.h>
#include <nelk/time.h>

#include "common/vfs/vfs-internal.h"
#include "internal/socket.h"
#include "../file/file-testdir.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wraps real files, pipe ends and a socket in VFS files and streams and checks the status, the
// byte count and the position after each call. The file fixture writes 1,000 patterned bytes to a
// fresh file for each test, and each test then opens its own native handle on it. That handle
// either goes over to the wrapper or stays with the test, depending on the leave-open argument,
// and this decides who closes it. The standard-handle tests change a setting of the whole process,
// so they save the old handle, keep the result in a variable, put the handle back and judge the
// result afterwards.
std::vector<uint8_t> pattern(size_t cb)
{
    std::vector<uint8_t> v(cb);
    // Gives 1, 14, 27 and so on, cut to a byte: index 20 yields 261, stored as 5. As 13 is odd,
    // 256 neighbouring bytes are all different, so data read from a slightly wrong offset does not
    // compare equal.
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)(i * 13 + 1);
    return v;
}

// Each test gets its own object and so its own file. Tests may therefore grow the file, zero parts
// of it or change its attributes without affecting the others.
class VfsStdFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("data.bin");
        RTFILE hFile;
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on the file being there with all its bytes.
        ASSERT_EQ(VINF_SUCCESS, RTFileOpen(&hFile, m_strFile.c_str(),
                                           RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE));
        m_abData = pattern(1000);
        ASSERT_EQ(VINF_SUCCESS, RTFileWrite(hFile, m_abData.data(), m_abData.size(), NULL));
        RTFileClose(hFile);
    }

    // Returns a handle that the caller must pass on to a wrapper or close. It checks with EXPECT
    // because the ASSERT macros return without a value and so cannot be used in a function that
    // returns one.
    RTFILE openNative(uint64_t fOpen = RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE)
    {
        RTFILE hFile = NIL_RTFILE;
        EXPECT_EQ(VINF_SUCCESS, RTFileOpen(&hFile, m_strFile.c_str(), fOpen));
        return hFile;
    }

    FileTestDir m_Dir;
    std::string m_strFile;
    std::vector<uint8_t> m_abData;
};

} /* namespace */


TEST_F(VfsStdFile, ReadsReportTheEndLikeTheContractSays)
{
    RTFILE hFile = openNative();
    RTVFSFILE hVfsFile;
    // With leave-open false the VFS file takes over hFile, which is why the test has no
    // RTFileClose; the release at the end gives it up.
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileFromRTFile(hFile, 0, false, &hVfsFile));
    /* Open flags 0 give read and write access. */
    EXPECT_EQ(UINT32_C(0x183), hVfsFile->Stream.fFlags);

    std::vector<uint8_t> ab(600);
    size_t cb = 0;
    // Moves the position to 600, so the same request made again finds only 1000 - 600 = 400 bytes.
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileRead(hVfsFile, ab.data(), 600, &cb));
    EXPECT_EQ(600U, cb);
    EXPECT_FALSE(RTVfsIoStrmIsAtEnd(&hVfsFile->Stream));
    /* A short read with an out count is VINF_EOF with the bytes. */
    EXPECT_EQ(VINF_EOF, RTVfsFileRead(hVfsFile, ab.data(), 600, &cb));
    EXPECT_EQ(400U, cb);
    EXPECT_EQ(0, memcmp(ab.data(), &m_abData[600], 400));
    /* A zero-byte read at the end, and a positioned one before and beyond it. */
    EXPECT_TRUE(RTVfsIoStrmIsAtEnd(&hVfsFile->Stream));
    EXPECT_EQ(VINF_EOF, RTVfsFileRead(hVfsFile, ab.data(), 0, &cb));
    // Offset 999 is the last byte and so still inside the file, while 1000 equals the size and
    // counts as the end. Even a request for no bytes tells the two apart.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmReadAt(&hVfsFile->Stream, 999, ab.data(), 0, true, &cb));
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmReadAt(&hVfsFile->Stream, 1000, ab.data(), 0, true, &cb));
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmReadAt(&hVfsFile->Stream, 5000, ab.data(), 0, true, &cb));
    /* Without an out count a read past the end fails. */
    EXPECT_EQ(VERR_EOF, RTVfsFileReadAt(hVfsFile, 900, ab.data(), 200, NULL));
    // 900 + 100 ends exactly at the size. Reaching the end is no end status in itself; that takes
    // a request for more than is there, like the 200 bytes above.
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hVfsFile, 900, ab.data(), 100, NULL));
    // The release returns the references left, so 0 shows that no call above kept one.
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
}

TEST_F(VfsStdFile, ScatterGatherReadsAndWritesGoSegmentBySegment)
{
    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileFromRTFile(openNative(), 0, false, &hVfsFile));
    std::vector<uint8_t> ab(900);
    // The middle segment is empty and shares its address with the third. It must be passed over
    // without ending the transfer: 300 + 0 + 600 = 900 bytes.
    RTSGSEG aSegs[3] = { { &ab[0], 300 }, { &ab[300], 0 }, { &ab[300], 600 } };
    RTSGBUF SgBuf;
    size_t cb = 0;

    // The buffer is set up again before each transfer, so that each one begins at the first
    // segment whatever the call before did to the buffer's own position.
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgRead(&hVfsFile->Stream, 100, &SgBuf, true, &cb));
    EXPECT_EQ(900U, cb);
    EXPECT_EQ(0, memcmp(ab.data(), &m_abData[100], 900));

    /* Running into the end: the short segment ends it with VINF_EOF and the sum. */
    RTSgBufInit(&SgBuf, aSegs, 3);
    // From offset 200 there are 800 bytes: 300 fill the first segment and 500 go into the third,
    // which has room for 600.
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmSgRead(&hVfsFile->Stream, 200, &SgBuf, true, &cb));
    EXPECT_EQ(800U, cb);
    RTSgBufInit(&SgBuf, aSegs, 3);
    // The same short transfer without a count to report it through must be an error, as the caller
    // could not learn that bytes are missing.
    EXPECT_EQ(VERR_EOF, RTVfsIoStrmSgRead(&hVfsFile->Stream, 200, &SgBuf, true, NULL));

    /* A segmented write at the current position, then read back. */
    std::vector<uint8_t> abSrc = pattern(900);
    // Reversed, the source differs from the pattern already in the file, so the comparison at the
    // end cannot succeed on old data.
    std::reverse(abSrc.begin(), abSrc.end());
    RTSGSEG aSrc[2] = { { &abSrc[0], 500 }, { &abSrc[500], 400 } };
    RTSgBufInit(&SgBuf, aSrc, 2);
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileSeek(hVfsFile, 1000, RTFILE_SEEK_FROM_START, NULL));
    // Offset -1 stands for the current position, here 1000 after the seek. The write appends 500 +
    // 400 bytes and leaves the position at 1900.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgWrite(&hVfsFile->Stream, -1, &SgBuf, true, &cb));
    EXPECT_EQ(900U, cb);
    EXPECT_EQ(1900, RTVfsFileTell(hVfsFile));
    RTSgBufInit(&SgBuf, aSrc, 2);
    // An explicit offset equal to the current end extends the file once more: 1900 + 900 = 2800.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgWrite(&hVfsFile->Stream, 1900, &SgBuf, true, NULL));
    uint64_t cbFile = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hVfsFile, &cbFile));
    EXPECT_EQ(2800U, cbFile);
    std::vector<uint8_t> abBack(900);
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hVfsFile, 1900, abBack.data(), abBack.size(), NULL));
    EXPECT_EQ(abSrc, abBack);
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
}

TEST_F(VfsStdFile, PositionsSkipZeroFillPollAndTheObjectSetSlots)
{
    RTVFSFILE hVfsFile;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileFromRTFile(openNative(), RTFILE_OPEN_READ_WRITE, false, &hVfsFile));
    // A second handle to the same object, with a reference of its own. Both share one position:
    // the skip goes through the stream and the seek through the file.
    RTVFSIOSTREAM hVfsIos = RTVfsFileToIoStream(hVfsFile);

    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSkip(hVfsIos, 250));
    EXPECT_EQ(250, RTVfsIoStrmTell(hVfsIos));
    uint64_t off = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileSeek(hVfsFile, -10, RTFILE_SEEK_FROM_END, &off));
    EXPECT_EQ(990U, off);
    // Starts at 990, so it overwrites the last ten bytes and adds ninety more: 990 + 100 = 1090.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmZeroFill(hVfsIos, 100));
    uint64_t cbFile = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hVfsFile, &cbFile));
    EXPECT_EQ(1090U, cbFile);
    uint8_t ab[100];
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hVfsFile, 990, ab, sizeof(ab), NULL));
    EXPECT_TRUE(std::all_of(ab, ab + sizeof(ab), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileFlush(hVfsFile));

    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hVfsFile, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(1090, ObjInfo.cbObject);
    EXPECT_TRUE(RTFS_IS_FILE(ObjInfo.Attr.fMode));

    /* A file is always ready; only the error event alone waits and reports nothing. */
    uint32_t fEvents = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFilePoll(hVfsFile, RTPOLL_EVT_READ | RTPOLL_EVT_WRITE | RTPOLL_EVT_ERROR, 0, false,
                                          &fEvents));
    EXPECT_EQ(RTPOLL_EVT_READ | RTPOLL_EVT_WRITE, fEvents);
    // Seeded with all bits set, so that the 0 checked below must have been stored by the poll.
    fEvents = UINT32_MAX;
    uint64_t msStart = RTTimeMilliTS();
    EXPECT_EQ(VINF_SUCCESS, RTVfsFilePoll(hVfsFile, RTPOLL_EVT_ERROR, 20, true, &fEvents));
    // The bound is one below the timeout of 20, which leaves room for a wait that ends a little
    // early by this clock.
    EXPECT_GE(RTTimeMilliTS() - msStart, 19U);
    EXPECT_EQ(0U, fEvents);

    /* The object-set slots, reached through the table. */
    PCRTVFSOBJSETOPS pSetOps = &hVfsFile->pOps->ObjSet;
    // The table's functions take the object's private data and not a handle, so the test fetches
    // that pointer itself.
    void *pvThis = hVfsFile->Stream.Base.pvThis;
    EXPECT_EQ(VERR_NOT_IMPLEMENTED, pSetOps->pfnSetOwner(pvThis, 0, 0));
    // The last argument is the mask of bits to change. Here mode and mask both name read-only,
    // which sets it; the later call names both bits in the mask but only the archive bit in the
    // mode, which clears read-only.
    EXPECT_EQ(VINF_SUCCESS, pSetOps->pfnSetMode(pvThis, RTFS_DOS_READONLY, RTFS_DOS_READONLY));
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hVfsFile, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_NE(0U, ObjInfo.Attr.fMode & RTFS_DOS_READONLY);
    EXPECT_EQ(VINF_SUCCESS, pSetOps->pfnSetMode(pvThis, RTFS_DOS_ARCHIVED, RTFS_DOS_READONLY | RTFS_DOS_ARCHIVED));
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hVfsFile, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(0U, ObjInfo.Attr.fMode & RTFS_DOS_READONLY);
    RTTIMESPEC Time;
    Time.i64NanosecondsRelativeToUnixEpoch = INT64_C(1500000000) * 1000000000;
    EXPECT_EQ(VINF_SUCCESS, pSetOps->pfnSetTimes(pvThis, NULL, &Time, NULL, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileQueryInfo(hVfsFile, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    // Compared in whole seconds, so that a file system with coarser time stamps than a nanosecond
    // does not fail the test.
    EXPECT_EQ(Time.i64NanosecondsRelativeToUnixEpoch / 1000000000,
              ObjInfo.ModificationTime.i64NanosecondsRelativeToUnixEpoch / 1000000000);

    // The stream reference goes first; the file's release can return 0 only when both are gone.
    RTVfsIoStrmRelease(hVfsIos);
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
}

TEST_F(VfsStdFile, LeaveOpenKeepsTheNativeHandleAndBadHandlesAreRefused)
{
    RTFILE hFile = openNative();
    RTVFSIOSTREAM hVfsIos;
    // The native handle can read and write but the stream is given read access only, so the write
    // refused below is refused because of the stream's own flags.
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromRTFile(hFile, RTFILE_OPEN_READ, true /*fLeaveOpen*/, &hVfsIos));
    uint8_t ab[10];
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hVfsIos, ab, sizeof(ab), true, NULL));
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmWrite(hVfsIos, ab, sizeof(ab), true, NULL));
    // A stream made from a native file can be turned back into a file. The result holds its own
    // reference and must be released before the stream's release can return 0.
    RTVFSFILE hAsFile = RTVfsIoStrmToFile(hVfsIos);
    EXPECT_NE(NIL_RTVFSFILE, hAsFile);
    RTVfsFileRelease(hAsFile);
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
    /* Still open and where the stream left it. */
    EXPECT_EQ(10U, RTFileTell(hFile));
    EXPECT_EQ(VINF_SUCCESS, RTFileRead(hFile, ab, sizeof(ab), NULL));
    EXPECT_EQ(0, memcmp(ab, &m_abData[10], 10));
    EXPECT_EQ(VINF_SUCCESS, RTFileClose(hFile));

    /* A handle that is no file: the information query's failure, nothing made. */
    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    // Failure statuses are negative. The test asks for any failure, as the exact code comes from
    // the query made on the handle.
    EXPECT_GT(0, RTVfsFileFromRTFile(NIL_RTFILE, 0, true, &hVfsFile));
    EXPECT_EQ(NIL_RTVFSFILE, hVfsFile);
}

TEST_F(VfsStdFile, OpeningByPath)
{
    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    EXPECT_EQ(VERR_FILE_NOT_FOUND, RTVfsFileOpenNormal(m_Dir.file("missing").c_str(),
                                                       RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE,
                                                       &hVfsFile));
    EXPECT_EQ(NIL_RTVFSFILE, hVfsFile);

    // The create flag needs a name that does not exist yet, which a fresh scratch directory
    // guarantees.
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileOpenNormal(m_Dir.file("new").c_str(),
                                                RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE,
                                                &hVfsFile));
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileWrite(hVfsFile, "hello", 5, NULL));
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));

    RTVFSIOSTREAM hVfsIos;
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmOpenNormal(m_Dir.file("new").c_str(),
                                                  RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE,
                                                  &hVfsIos));
    char sz[8] = { 0 };
    size_t cb = 0;
    // The file holds 5 bytes and 8 are asked for, hence the end status. The three bytes not
    // written stay zero and terminate the string for the comparison.
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmRead(hVfsIos, sz, sizeof(sz), true, &cb));
    EXPECT_STREQ("hello", sz);
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
}


TEST(VfsStdPipe, EndsBecomeStreamsOfTheirDirection)
{
    RTPIPE hPipeR, hPipeW;
    ASSERT_EQ(VINF_SUCCESS, RTPipeCreate(&hPipeR, &hPipeW, 0));
    RTVFSIOSTREAM hRead, hWrite;
    // Leave-open is false for both ends, so the streams own them and the test closes no pipe
    // itself.
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromRTPipe(hPipeR, false, &hRead));
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromRTPipe(hPipeW, false, &hWrite));
    EXPECT_EQ((uint32_t)RTFILE_OPEN_READ, hRead->fFlags);
    EXPECT_EQ((uint32_t)RTFILE_OPEN_WRITE, hWrite->fFlags);

    /* Nothing there yet: a read-end poll for reading times out, and polling it for writing only waits. */
    uint32_t fEvents = UINT32_MAX;
    // With a timeout of 0 the poll looks once and returns at once. An empty pipe is a timeout
    // here, not a success without events.
    EXPECT_EQ(VERR_TIMEOUT, RTVfsIoStrmPoll(hRead, RTPOLL_EVT_READ, 0, false, &fEvents));

    size_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmWrite(hWrite, "abcdefgh", 8, true, &cb));
    EXPECT_EQ(8U, cb);
    // A pipe has no position of its own; the stream reports the number of bytes it has moved so
    // far.
    EXPECT_EQ(8, RTVfsIoStrmTell(hWrite));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmPoll(hRead, RTPOLL_EVT_READ, 1000, false, &fEvents));
    EXPECT_EQ(RTPOLL_EVT_READ, fEvents);
    fEvents = UINT32_MAX;
    uint64_t msStart = RTTimeMilliTS();
    // A read end can never become writable, so this waits out the 20 ms and then succeeds with no
    // events, unlike the timeout status above.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmPoll(hRead, RTPOLL_EVT_WRITE, 20, true, &fEvents));
    EXPECT_GE(RTTimeMilliTS() - msStart, 19U);
    EXPECT_EQ(0U, fEvents);

    /* A positioned read at the current count is accepted, anywhere else refused. */
    char sz[9] = { 0 };
    // The count starts at 0, so offset 0 is accepted once and three bytes move the count to 3.
    // Offset 0 is then refused, offset 3 is accepted and leaves 5. The write end's count is 8, so
    // offset 0 is refused there too.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmReadAt(hRead, 0, sz, 3, true, NULL));
    EXPECT_EQ(VERR_SEEK_ON_DEVICE, RTVfsIoStrmReadAt(hRead, 0, sz, 1, true, NULL));
    EXPECT_EQ(VERR_SEEK_ON_DEVICE, RTVfsIoStrmWriteAt(hWrite, 0, "x", 1, true, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmReadAt(hRead, 3, sz + 3, 2, true, NULL));
    EXPECT_EQ(5, RTVfsIoStrmTell(hRead));

    /* Several segments, non-blocking: the short one ends it with VINF_TRY_AGAIN. */
    char abA[2], abB[10];
    RTSGSEG aSegs[2] = { { abA, sizeof(abA) }, { abB, sizeof(abB) } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 2);
    // Three of the eight bytes are left: two fill the first segment and one goes into the second.
    // A blocking read would wait here for the nine bytes still missing.
    EXPECT_EQ(VINF_TRY_AGAIN, RTVfsIoStrmSgRead(hRead, -1, &SgBuf, false, &cb));
    EXPECT_EQ(3U, cb);
    EXPECT_EQ(0, memcmp(abA, "fg", 2));
    EXPECT_EQ('h', abB[0]);
    EXPECT_EQ(8, RTVfsIoStrmTell(hRead));

    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmQueryInfo(hRead, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ(RTFS_TYPE_FIFO, ObjInfo.Attr.fMode & RTFS_TYPE_MASK);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmFlush(hWrite));

    /* Closing the write end: the reader's poll reports it. */
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hWrite));
    fEvents = 0;
    int rc = RTVfsIoStrmPoll(hRead, RTPOLL_EVT_READ, 1000, false, &fEvents);
    EXPECT_EQ(VINF_SUCCESS, rc);
    EXPECT_NE(0U, fEvents);
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hRead));
}

TEST(VfsStdPipe, LeaveOpenAndStandardHandles)
{
    RTPIPE hPipeR, hPipeW;
    ASSERT_EQ(VINF_SUCCESS, RTPipeCreate(&hPipeR, &hPipeW, 0));
    RTVFSIOSTREAM hWrite;
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromRTPipe(hPipeW, true /*fLeaveOpen*/, &hWrite));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmWrite(hWrite, "z", 1, true, NULL));
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hWrite));
    // The native end must still work after its stream is gone; the reader then finds both bytes in
    // the order they were written.
    EXPECT_EQ(VINF_SUCCESS, RTPipeWriteBlocking(hPipeW, "y", 1, NULL));
    char ab[2];
    EXPECT_EQ(VINF_SUCCESS, RTPipeReadBlocking(hPipeR, ab, 2, NULL));
    EXPECT_EQ(0, memcmp(ab, "zy", 2));
    RTPipeClose(hPipeR);
    RTPipeClose(hPipeW);

    // A value that is not NIL, so that the check below proves the failing call cleared the
    // caller's variable.
    RTVFSIOSTREAM hVfsIos = (RTVFSIOSTREAM)(uintptr_t)0x1234;
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmFromStdHandle((RTHANDLESTD)3, 0, true, &hVfsIos));
    EXPECT_EQ(NIL_RTVFSIOSTREAM, hVfsIos);
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmFromStdHandle(RTHANDLESTD_OUTPUT, 0x8, true, &hVfsIos));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmFromStdHandle(RTHANDLESTD_OUTPUT, UINT64_C(0x80000000), true, &hVfsIos));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsIoStrmFromStdHandle(RTHANDLESTD_OUTPUT, 0, true, NULL));
}

TEST(VfsStdPipe, AStandardHandleThatIsAPipeStaysOpen)
{
    RTPIPE hPipeR, hPipeW;
    ASSERT_EQ(VINF_SUCCESS, RTPipeCreate(&hPipeR, &hPipeW, 0));
    // The standard handle belongs to the whole process, so the old one is kept and put back before
    // rc is judged.
    HANDLE const hStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)RTPipeToNative(hPipeW)));

    /* Twice, so that each stream's own record over the same handle goes at its release. */
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < 2 && RT_SUCCESS(rc); i++)
    {
        RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
        rc = RTVfsIoStrmFromStdHandle(RTHANDLESTD_OUTPUT, 0, true /*fLeaveOpen*/, &hVfsIos);
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ((uint32_t)RTFILE_OPEN_WRITE, hVfsIos->fFlags);
            // The rounds write "ab" and "cd", and the native write after them adds "e", which
            // gives the five bytes read back at the end.
            EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmWrite(hVfsIos, i ? "cd" : "ab", 2, true, NULL));
            EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
        }
    }
    SetStdHandle(STD_OUTPUT_HANDLE, hStdOut);
    EXPECT_EQ(VINF_SUCCESS, rc);

    /* The end is still open and whole. */
    EXPECT_EQ(VINF_SUCCESS, RTPipeWriteBlocking(hPipeW, "e", 1, NULL));
    char ab[5] = { 0 };
    EXPECT_EQ(VINF_SUCCESS, RTPipeReadBlocking(hPipeR, ab, sizeof(ab), NULL));
    EXPECT_EQ(0, memcmp(ab, "abcde", sizeof(ab)));
    EXPECT_EQ(VINF_SUCCESS, RTPipeClose(hPipeW));
    EXPECT_EQ(VINF_SUCCESS, RTPipeClose(hPipeR));
}

TEST(VfsStdPipe, AStandardHandleThatIsASocketIsRefusedAndStaysOpen)
{
    RTSOCKET hSocket = NIL_RTSOCKET;
    // A datagram socket is enough, as it needs neither a peer nor a connection to be a valid
    // handle.
    ASSERT_EQ(VINF_SUCCESS, rtSocketOpen(&hSocket, AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    HANDLE const hStdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)RTSocketToNative(hSocket)));
    RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
    int const rc = RTVfsIoStrmFromStdHandle(RTHANDLESTD_OUTPUT, 0, true /*fLeaveOpen*/, &hVfsIos);
    SetStdHandle(STD_OUTPUT_HANDLE, hStdOut);
    EXPECT_EQ(VERR_NOT_IMPLEMENTED, rc);
    EXPECT_EQ(NIL_RTVFSIOSTREAM, hVfsIos);
    /* The native socket is still there. */
    EXPECT_EQ((DWORD)FILE_TYPE_PIPE, GetFileType((HANDLE)RTSocketToNative(hSocket)));
    EXPECT_EQ(VINF_SUCCESS, RTSocketClose(hSocket));
}

TEST_F(VfsStdFile, AStandardHandleThatIsAFileBecomesAFileStream)
{
    /* Standard input is pointed at the data file for the test. */
    RTFILE hFile = openNative(RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE);
    HANDLE const hStdIn = GetStdHandle(STD_INPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, (HANDLE)RTFileToNative(hFile)));

    RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
    int rc = RTVfsIoStrmFromStdHandle(RTHANDLESTD_INPUT, 0, true /*fLeaveOpen*/, &hVfsIos);
    uint8_t ab[16] = { 0 };
    // Guarded by a condition and not by an ASSERT, whose early return would leave standard input
    // pointing at the test's file.
    if (RT_SUCCESS(rc))
    {
        EXPECT_EQ((uint32_t)RTFILE_OPEN_READ, hVfsIos->fFlags);
        EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hVfsIos, ab, sizeof(ab), true, NULL));
        RTVFSFILE hAsFile = RTVfsIoStrmToFile(hVfsIos);
        EXPECT_NE(NIL_RTVFSFILE, hAsFile);
        RTVfsFileRelease(hAsFile);
        EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
    }
    SetStdHandle(STD_INPUT_HANDLE, hStdIn);
    // From here on a fatal check does no harm, as standard input is already back. Without a
    // stream, ab would hold only zeros and the comparison would say nothing.
    ASSERT_EQ(VINF_SUCCESS, rc);
    EXPECT_EQ(0, memcmp(ab, m_abData.data(), sizeof(ab)));
    /* Left open. */
    EXPECT_EQ(VINF_SUCCESS, RTFileClose(hFile));
}
