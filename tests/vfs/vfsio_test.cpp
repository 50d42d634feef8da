/*
 * Tests of the VFS I/O stream and file dispatch: argument, handle and access
 * checks with their order, the end-of-stream statuses, scatter/gather
 * splitting for first-segment-only tables, the Skip and ZeroFill fall-backs,
 * positions, seeks and sizes, the stream pump's buffer sizes and end
 * handling, serialisation through an object's lock, and opening files by
 * path through a small test file system with directories and symbolic links.
 */
#include <gtest/gtest.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/string.h>

#include "common/vfs/vfs-internal.h"
#include "vfs-testobj.h"

#include <algorithm>
#include <list>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// The i / 251 term shifts the values along, so that bytes 256 apart differ: v[0] is 0 while v[256]
// is (1792 + 1) mod 256 = 1. Blocks of 65536 bytes differ as well, so a read from the wrong
// buffer-sized offset does not compare equal by chance.
std::vector<uint8_t> pattern(size_t cb)
{
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)(i * 7 + i / 251);
    return v;
}

/** A stream or file over a test state, released at the end of the scope. */
class VfsIo : public ::testing::Test
{
protected:
    // Each release must report 0 remaining references. A test that takes a further reference, such
    // as a stream view of a file, has to drop it before it ends.
    void TearDown() override
    {
        for (RTVFSIOSTREAM h : m_aIos)
            EXPECT_EQ(0U, RTVfsIoStrmRelease(h));
        for (RTVFSFILE h : m_aFiles)
            EXPECT_EQ(0U, RTVfsFileRelease(h));
    }

    // Builds an operations table for this one stream, with the optional slots chosen by the three
    // flags, and hands the stream to TearDown for release. Tests must not release the returned
    // handle themselves. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    RTVFSIOSTREAM newStream(TstVfsState *pState, uint32_t fOpen, bool fFirstOnly = false, bool fSkip = false,
                            bool fZeroFill = false)
    {
        m_aIosOps.push_back(tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, fFirstOnly, fSkip, fZeroFill));
        m_aIosOps.back().Obj.pfnClose = tstVfsCloseQuietly;
        RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
        EXPECT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&m_aIosOps.back(), pState, fOpen, &hVfsIos));
        m_aIos.push_back(hVfsIos);
        return hVfsIos;
    }

    // Unlike the streams, the files of a test share one operations table. hLock may be one of the
    // RTVFSLOCK_CREATE_ values, which the lock test uses to get an object with its own lock.
    RTVFSFILE newFile(TstVfsState *pState, uint32_t fOpen, RTVFSLOCK hLock = NIL_RTVFSLOCK)
    {
        RTVFSFILE hVfsFile = NIL_RTVFSFILE;
        EXPECT_EQ(VINF_SUCCESS, tstVfsNewFile(&m_FileOps, pState, fOpen, &hVfsFile, NIL_RTVFS, hLock));
        m_aFiles.push_back(hVfsFile);
        return hVfsFile;
    }

    /** The states are the tests' locals, gone by the time TearDown releases. */
    static int tstVfsCloseQuietly(void *) { return VINF_SUCCESS; }
    // Swaps only the close slot; the other slots stay those of tstVfsFileOps.
    static RTVFSFILEOPS quietFileOps()
    {
        RTVFSFILEOPS Ops = tstVfsFileOps();
        Ops.Stream.Obj.pfnClose = tstVfsCloseQuietly;
        return Ops;
    }

    // A list and not a vector: the streams are created with the address of their table, and list
    // elements stay where they are when more are added.
    std::list<RTVFSIOSTREAMOPS> m_aIosOps;
    RTVFSFILEOPS m_FileOps = quietFileOps();
    std::vector<RTVFSIOSTREAM> m_aIos;
    std::vector<RTVFSFILE> m_aFiles;
};

} /* namespace */


// Wrong arguments are combined on purpose: the status returned shows which check ran first.
TEST_F(VfsIo, ChecksComeInOrderAndZeroTheOutCount)
{
    TstVfsState State;
    State.data = pattern(16);
    RTVFSIOSTREAM hRead  = newStream(&State, RTFILE_OPEN_READ);
    RTVFSIOSTREAM hWrite = newStream(&State, RTFILE_OPEN_WRITE);
    uint8_t ab[8];
    // 77 is a marker that no call here could return as a count, so a later 0 proves that the
    // callee wrote it.
    size_t cb = 77;

    /* A bad out count comes first, then the handle, then blocking, then access. */
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsIoStrmRead(NIL_RTVFSIOSTREAM, ab, 1, true, (size_t *)(uintptr_t)0x20));
    // The handle is bad but the count pointer is good, so the count must already be cleared when
    // the handle check fails.
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsIoStrmRead(NIL_RTVFSIOSTREAM, ab, 1, true, &cb));
    EXPECT_EQ(0U, cb);
    // Readable memory that is no stream object: the handle has to be refused by its contents, not
    // just for being NIL.
    uint64_t au64Garbage[8] = { 0 };
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsIoStrmRead((RTVFSIOSTREAM)au64Garbage, ab, 1, true, NULL));
    // A non-blocking call may transfer less than asked, so it needs an out count to report that.
    // The handles here have the right access, which leaves the missing count as the only cause.
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmRead(hRead, ab, 1, false, NULL));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmWrite(hWrite, ab, 1, false, NULL));
    cb = 77;
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmRead(hWrite, ab, 1, true, &cb));
    EXPECT_EQ(0U, cb);
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmWrite(hRead, ab, 1, true, NULL));
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmWriteAt(hRead, 0, ab, 1, true, NULL));
    // The scatter/gather forms take -1 as the offset for the current position and have to make the
    // same access and blocking checks as the plain forms.
    RTSGSEG Seg = { ab, sizeof(ab) };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, &Seg, 1);
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmSgWrite(hRead, -1, &SgBuf, true, NULL));
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmSgRead(hWrite, -1, &SgBuf, true, NULL));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmSgRead(hRead, -1, &SgBuf, false, NULL));
    /* No slot ran, and nothing changed. */
    EXPECT_EQ(0U, State.cReads);
    EXPECT_EQ(0U, State.cWrites);
    EXPECT_EQ(pattern(16), State.data);
}

// Follows the position through plain and positional calls. A positional call also moves the
// current position, which the later plain calls rely on.
TEST_F(VfsIo, ReadsAndWritesReachTheSlotsWithTheirOffsetsAndEndStatuses)
{
    TstVfsState State;
    State.data = pattern(100);
    RTVFSIOSTREAM hVfsIos = newStream(&State, RTFILE_OPEN_READ_WRITE);
    std::vector<uint8_t> ab(64);
    size_t cb = 0;

    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hVfsIos, ab.data(), 40, true, &cb));
    EXPECT_EQ(40U, cb);
    EXPECT_EQ(0, memcmp(ab.data(), State.data.data(), 40));
    EXPECT_EQ(40, RTVfsIoStrmTell(hVfsIos));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmReadAt(hVfsIos, 90, ab.data(), 5, true, &cb));
    // The plain read hands -1 to the slot, meaning the current position, while the positional read
    // passes its offset through unchanged.
    EXPECT_EQ((std::vector<int64_t>{ -1, 90 }), State.readOffsets);

    /* With an out count the end is VINF_EOF with the rest; nothing left gives 0 bytes. */
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmReadAt(hVfsIos, 80, ab.data(), 64, true, &cb));
    EXPECT_EQ(20U, cb);
    // The read at 80 left the position at 100, the end of the data, so this one starts there and
    // finds nothing.
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmRead(hVfsIos, ab.data(), 64, true, &cb));
    EXPECT_EQ(0U, cb);
    /* Without one, a read that cannot be met fails. */
    EXPECT_EQ(VERR_EOF, RTVfsIoStrmReadAt(hVfsIos, 80, ab.data(), 64, true, NULL));

    std::vector<uint8_t> abNew = pattern(10);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmWriteAt(hVfsIos, 100, abNew.data(), abNew.size(), true, &cb));
    EXPECT_EQ(10U, cb);
    // Continues at 110, where the positional write stopped: 100 + 10 + 3 gives the 113 bytes
    // checked next.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmWrite(hVfsIos, abNew.data(), 3, true, NULL));
    EXPECT_EQ(113U, State.data.size());
    EXPECT_EQ(0, memcmp(&State.data[100], abNew.data(), 10));
}

// The two streams hold equal data and differ only in the first-segment flag, so a difference in
// the recorded calls comes from the splitting.
TEST_F(VfsIo, ScatterGatherIsSplitOnlyForFirstSegmentTables)
{
    TstVfsState State;
    State.data = pattern(1000);
    RTVFSIOSTREAM hWhole = newStream(&State, RTFILE_OPEN_READ_WRITE);
    TstVfsState StateSplit;
    StateSplit.data = pattern(1000);
    RTVFSIOSTREAM hSplit = newStream(&StateSplit, RTFILE_OPEN_READ_WRITE, true /*fFirstOnly*/);

    std::vector<uint8_t> ab(300);
    RTSGSEG aSegs[3] = { { &ab[0], 100 }, { &ab[100], 100 }, { &ab[200], 100 } };
    RTSGBUF SgBuf;
    size_t cb = 0;

    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgRead(hWhole, 10, &SgBuf, true, &cb));
    EXPECT_EQ(300U, cb);
    // A table that takes whole segment lists sees a single call for the sum of the three segments.
    EXPECT_EQ((std::vector<size_t>{ 300 }), State.readSizes);
    EXPECT_EQ(0, memcmp(ab.data(), &State.data[10], 300));

    /* One call per segment, the offset advancing. */
    RTSgBufInit(&SgBuf, aSegs, 3);
    // The buffer still holds the same bytes from the previous read; without clearing it the
    // comparison below would pass even if nothing were read.
    std::fill(ab.begin(), ab.end(), 0);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgRead(hSplit, 10, &SgBuf, true, &cb));
    EXPECT_EQ(300U, cb);
    EXPECT_EQ((std::vector<int64_t>{ 10, 110, 210 }), StateSplit.readOffsets);
    EXPECT_EQ(0, memcmp(ab.data(), &StateSplit.data[10], 300));

    /* The second segment comes back short: the loop stops there with the sum. */
    StateSplit.readOffsets.clear();
    StateSplit.cReads = 0;
    StateSplit.cbMaxPerCall = 0;
    RTSgBufInit(&SgBuf, aSegs, 3);
    // Segment one covers 850 to 949 in full, segment two gets only the 50 bytes from 950 to 999.
    // The sum is 150, and the third segment is not tried.
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmSgRead(hSplit, 850, &SgBuf, true, &cb));
    EXPECT_EQ(150U, cb);
    EXPECT_EQ(2U, StateSplit.cReads);

    StateSplit.cReads = 0;
    // The slot now returns at most 60 bytes per call. A short first segment stops the loop
    // although the data has not ended, so the status stays VINF_SUCCESS and the count is 60. Going
    // on would leave a gap of 40 bytes in the first segment.
    StateSplit.cbMaxPerCall = 60;
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgRead(hSplit, 0, &SgBuf, true, &cb));
    EXPECT_EQ(60U, cb);
    EXPECT_EQ(1U, StateSplit.cReads);
    StateSplit.cbMaxPerCall = 0;

    /* A failing segment ends the request with its status. */
    StateSplit.cReads = 0;
    // Makes the second read fail, counted from the reset of cReads just above. The 100 bytes of
    // the first segment are still reported along with the error.
    StateSplit.iReadFail = 2;
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(VERR_READ_ERROR, RTVfsIoStrmSgRead(hSplit, 0, &SgBuf, true, &cb));
    EXPECT_EQ(100U, cb);
    StateSplit.iReadFail = 0;

    /* Without an out count every segment counts in full; current-position reads move on. */
    StateSplit.off = 0;
    StateSplit.readOffsets.clear();
    RTSgBufInit(&SgBuf, aSegs, 3);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgRead(hSplit, -1, &SgBuf, true, NULL));
    // With -1 the loop must not work out offsets itself: -1 is repeated for each segment and the
    // slot moves the position on.
    EXPECT_EQ((std::vector<int64_t>{ -1, -1, -1 }), StateSplit.readOffsets);
    EXPECT_EQ(300, StateSplit.off);

    /* Writes split the same way; the cursor's position in the first segment is honoured. */
    std::vector<uint8_t> abSrc = pattern(300);
    RTSGSEG aSrc[3] = { { &abSrc[0], 100 }, { &abSrc[100], 100 }, { &abSrc[200], 100 } };
    RTSgBufInit(&SgBuf, aSrc, 3);
    // Uses up half of the first segment, so the first write may carry only the remaining 50 bytes:
    // 50 + 100 + 100 = 250. The data written at 2000 must therefore start with abSrc[50].
    RTSgBufAdvance(&SgBuf, 50);
    StateSplit.writeSizes.clear();
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSgWrite(hSplit, 2000, &SgBuf, true, &cb));
    EXPECT_EQ(250U, cb);
    EXPECT_EQ((std::vector<size_t>{ 50, 100, 100 }), StateSplit.writeSizes);
    EXPECT_EQ(0, memcmp(&StateSplit.data[2000], &abSrc[50], 250));
}

// Covers the ways a skip can be carried out, telling them apart by the counters of the test state:
// reads, skips or seeks.
TEST_F(VfsIo, SkipUsesTheSlotASeekOrReadsAndDiscards)
{
    TstVfsState State;
    State.data = pattern(4 * 65536);
    RTVFSIOSTREAM hPlain = newStream(&State, RTFILE_OPEN_READ);

    // A length of zero succeeds without touching the stream, whereas a negative one is an error.
    // ZeroFill differs here and accepts both.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSkip(hPlain, 0));
    EXPECT_EQ(0U, State.cReads);
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsIoStrmSkip(hPlain, -1));
    // Skip and ZeroFill report a bad handle as VERR_GENERAL_FAILURE, not as the
    // VERR_INVALID_HANDLE that the read and write calls give.
    EXPECT_EQ(VERR_GENERAL_FAILURE, RTVfsIoStrmSkip(NIL_RTVFSIOSTREAM, 1));
    EXPECT_EQ(VERR_GENERAL_FAILURE, RTVfsIoStrmZeroFill(NIL_RTVFSIOSTREAM, 1));

    /* Three buffers and 3392 bytes more. */
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSkip(hPlain, 3 * 65536 + 3392));
    EXPECT_EQ((std::vector<size_t>{ 65536, 65536, 65536, 3392 }), State.readSizes);
    // The position is now 200000 of 262144, which leaves 62144 bytes, less than the 65536 that the
    // next skip asks for.
    EXPECT_EQ(3 * 65536 + 3392, RTVfsIoStrmTell(hPlain));
    /* Beyond the end the read fails and so does the skip. */
    EXPECT_EQ(VERR_EOF, RTVfsIoStrmSkip(hPlain, 65536));
    /* Without read access the fall-back is refused. */
    TstVfsState StateW;
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmSkip(newStream(&StateW, RTFILE_OPEN_WRITE), 10));

    /* A Skip slot does the work itself. */
    TstVfsState StateSkip;
    // This state holds no data, so a fall-back to reading would fail at the end of the stream;
    // success shows that the slot alone was used.
    RTVFSIOSTREAM hSkip = newStream(&StateSkip, RTFILE_OPEN_READ, false, true /*fSkip*/);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSkip(hSkip, 12345));
    EXPECT_EQ(1U, StateSkip.cSkips);
    EXPECT_EQ(0U, StateSkip.cReads);

    /* A file's view without Skip slot seeks from the current position. */
    TstVfsState StateFile;
    StateFile.data = pattern(100);
    RTVFSFILE hVfsFile = newFile(&StateFile, RTFILE_OPEN_READ);
    // The view works on the same object as the file handle, so a seek through one is seen by the
    // other.
    RTVFSIOSTREAM hView = RTVfsFileToIoStream(hVfsFile);
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileSeek(hVfsFile, 10, RTFILE_SEEK_FROM_START, NULL));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmSkip(hView, 30));
    EXPECT_EQ(40, RTVfsFileTell(hVfsFile));
    // One seek is the explicit one to 10, the other comes from the skip, which adds 30 and arrives
    // at 40.
    EXPECT_EQ(2U, StateFile.cSeeks);
    EXPECT_EQ(0U, StateFile.cReads);
    // The view counts as a reference of its own. It must go before TearDown, which expects its
    // release of the file to be the last one.
    RTVfsIoStrmRelease(hView);
}

TEST_F(VfsIo, ZeroFillUsesTheSlotOrWritesZeros)
{
    /* A Skip slot alone does not help: zeros are written. */
    TstVfsState State;
    State.data = pattern(10);
    // Placing the position at the end makes the zeros append, so the ten pattern bytes stay in
    // front and are left out of the check for zeros.
    State.off = 10;
    // A skip would move on without storing anything, so a table with Skip but no ZeroFill must
    // still go through the write slot.
    RTVFSIOSTREAM hVfsIos = newStream(&State, RTFILE_OPEN_WRITE, false, true /*fSkip*/, false);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmZeroFill(hVfsIos, 65536 + 100));
    EXPECT_EQ((std::vector<size_t>{ 65536, 100 }), State.writeSizes);
    EXPECT_EQ(10U + 65536 + 100, State.data.size());
    EXPECT_TRUE(std::all_of(State.data.begin() + 10, State.data.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(0U, State.cSkips);

    State.writeSizes.clear();
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmZeroFill(hVfsIos, 0));
    // A negative length is quietly accepted as nothing to do, unlike in Skip.
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmZeroFill(hVfsIos, -5));
    EXPECT_TRUE(State.writeSizes.empty());

    TstVfsState StateR;
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmZeroFill(newStream(&StateR, RTFILE_OPEN_READ), 1));

    TstVfsState StateSlot;
    RTVFSIOSTREAM hSlot = newStream(&StateSlot, RTFILE_OPEN_WRITE, false, false, true /*fZeroFill*/);
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmZeroFill(hSlot, 64));
    EXPECT_EQ(1U, StateSlot.cZeroFills);
    EXPECT_EQ(0U, StateSlot.cWrites);
}

// The last byte must be consumed before the end is reported: after two of three bytes the answer
// is still false.
TEST_F(VfsIo, IsAtEndOnlyAfterTheLastByte)
{
    TstVfsState State;
    State.data = pattern(3);
    RTVFSIOSTREAM hVfsIos = newStream(&State, RTFILE_OPEN_READ);
    uint8_t ab[3];
    EXPECT_FALSE(RTVfsIoStrmIsAtEnd(hVfsIos));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hVfsIos, ab, 2, true, NULL));
    EXPECT_FALSE(RTVfsIoStrmIsAtEnd(hVfsIos));
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hVfsIos, ab, 1, true, NULL));
    EXPECT_TRUE(RTVfsIoStrmIsAtEnd(hVfsIos));
    // An invalid handle also gives false, so false does not prove that there is more to read.
    EXPECT_FALSE(RTVfsIoStrmIsAtEnd(NIL_RTVFSIOSTREAM));
}

// Runs through the file calls on one object in sequence; later expectations depend on the position
// and size left by the earlier ones.
TEST_F(VfsIo, FileFormsSeekSizeTellFlushAndPoll)
{
    TstVfsState State;
    State.data = pattern(200);
    RTVFSFILE hVfsFile = newFile(&State, RTFILE_OPEN_READ_WRITE);
    std::vector<uint8_t> ab(50);
    size_t cb = 9;

    uint64_t off = 1;
    // Counted back from the end: 200 - 20 = 180, returned both in the out offset and by Tell.
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileSeek(hVfsFile, -20, RTFILE_SEEK_FROM_END, &off));
    EXPECT_EQ(180U, off);
    EXPECT_EQ(180, RTVfsFileTell(hVfsFile));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsFileSeek(hVfsFile, 0, 3, &off));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFileSeek(hVfsFile, 0, RTFILE_SEEK_FROM_START, (uint64_t *)(uintptr_t)0x30));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileSeek(NIL_RTVFSFILE, 0, RTFILE_SEEK_FROM_START, NULL));
    // A failed seek must leave the out offset alone, so 1 survives. This differs from the out
    // counts of reads, which are cleared on failure.
    off = 1;
    EXPECT_EQ(VERR_NEGATIVE_SEEK, RTVfsFileSeek(hVfsFile, -1, RTFILE_SEEK_FROM_START, &off));
    EXPECT_EQ(1U, off);

    // The refused seeks did not move the position from 180, so 20 of the 50 bytes asked for are
    // left.
    EXPECT_EQ(VINF_EOF, RTVfsFileRead(hVfsFile, ab.data(), ab.size(), &cb));
    EXPECT_EQ(20U, cb);
    EXPECT_EQ(VINF_EOF, RTVfsFileRead(hVfsFile, ab.data(), ab.size(), &cb));
    EXPECT_EQ(0U, cb);

    /* The positional forms seek first; a failing seek stops them. */
    unsigned const cSeeks = State.cSeeks;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hVfsFile, 5, ab.data(), 10, &cb));
    EXPECT_EQ(0, memcmp(ab.data(), &State.data[5], 10));
    EXPECT_EQ(cSeeks + 1, State.cSeeks);
    // Writing at 300 in a file of 200 bytes extends it to 300 + 10 = 310, the size checked again
    // through RTVfsFileGetSize.
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileWriteAt(hVfsFile, 300, ab.data(), 10, NULL));
    EXPECT_EQ(310U, State.data.size());
    State.rcSeekFail = VERR_SEEK;
    unsigned const cReads = State.cReads;
    cb = 9;
    // The read slot must not run after the failed seek, or it would return bytes from whatever
    // position was current. The out count is cleared all the same.
    EXPECT_EQ(VERR_SEEK, RTVfsFileReadAt(hVfsFile, 5, ab.data(), 10, &cb));
    EXPECT_EQ(0U, cb);
    EXPECT_EQ(cReads, State.cReads);
    State.rcSeekFail = 0;

    uint64_t cbFile = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hVfsFile, &cbFile));
    EXPECT_EQ(310U, cbFile);
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFileGetSize(hVfsFile, NULL));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileGetSize(NIL_RTVFSFILE, &cbFile));

    EXPECT_EQ(VINF_SUCCESS, RTVfsFileFlush(hVfsFile));
    EXPECT_EQ(1U, State.cFlush);
    uint32_t fEvents = 0;
    // Only the events that are both asked for and present come back, so the error bit is missing
    // from the result.
    EXPECT_EQ(VINF_SUCCESS, RTVfsFilePoll(hVfsFile, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 0, false, &fEvents));
    EXPECT_EQ(RTPOLL_EVT_READ, fEvents);

    /* Invalid handles: the file forms answer VERR_INVALID_HANDLE, the stream Tell -1. */
    cb = 9;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileRead(NIL_RTVFSFILE, ab.data(), 1, &cb));
    EXPECT_EQ(0U, cb);
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFileWrite(hVfsFile, ab.data(), 1, (size_t *)(uintptr_t)0x30));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileWriteAt(NIL_RTVFSFILE, 0, ab.data(), 1, NULL));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileFlush(NIL_RTVFSFILE));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFilePoll(NIL_RTVFSFILE, 1, 0, false, &fEvents));
    // The status comes back in place of the offset, so a caller has to check for a negative value
    // before using the result as a position.
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileTell(NIL_RTVFSFILE));
    EXPECT_EQ(-1, RTVfsIoStrmTell(NIL_RTVFSIOSTREAM));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsIoStrmFlush(NIL_RTVFSIOSTREAM));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsIoStrmPoll(NIL_RTVFSIOSTREAM, 1, 0, false, &fEvents));

    /* A file opened for reading only refuses writes through either form. */
    TstVfsState StateRO;
    RTVFSFILE hRO = newFile(&StateRO, RTFILE_OPEN_READ);
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsFileWrite(hRO, ab.data(), 1, NULL));
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsFileWriteAt(hRO, 0, ab.data(), 1, NULL));
}

TEST_F(VfsIo, PumpCopiesThroughABoundedBufferAndFlushesAtTheEnd)
{
    // A hint of 0 selects 64 KiB; other hints are held between 4 KiB and 1 MiB, and a value within
    // that range is used as it is, without rounding.
    static const struct { size_t cbHint, cbExpect; } s_aCases[] =
    {
        { 0, 65536 }, { 100, 4096 }, { 4096, 4096 }, { 5000, 5000 }, { 8 * 1024 * 1024, 1024 * 1024 },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.cbHint);
        // Both states end with each round while their streams live on until TearDown. That works
        // because the streams' close slot does not touch its instance.
        TstVfsState Src, Dst;
        // Larger than the biggest buffer and no multiple of the sizes tried, so each case needs
        // several rounds and a short last one. With 1 MiB that is three full reads and then 17
        // bytes.
        Src.data = pattern(3 * 1024 * 1024 + 17);
        RTVFSIOSTREAM hSrc = newStream(&Src, RTFILE_OPEN_READ);
        RTVFSIOSTREAM hDst = newStream(&Dst, RTFILE_OPEN_WRITE);
        EXPECT_EQ(VINF_SUCCESS, RTVfsUtilPumpIoStreams(hSrc, hDst, Case.cbHint));
        EXPECT_EQ(Case.cbExpect, Src.readSizes.at(0));
        EXPECT_EQ(Src.data, Dst.data);
        EXPECT_EQ(1U, Dst.cFlush);
    }

    /* An empty source: no write, one flush. */
    TstVfsState Src, Dst;
    RTVFSIOSTREAM hSrc = newStream(&Src, RTFILE_OPEN_READ);
    RTVFSIOSTREAM hDst = newStream(&Dst, RTFILE_OPEN_WRITE);
    EXPECT_EQ(VINF_SUCCESS, RTVfsUtilPumpIoStreams(hSrc, hDst, 0));
    EXPECT_EQ(0U, Dst.cWrites);
    EXPECT_EQ(1U, Dst.cFlush);

    /* A failing read ends it unflushed with the failure. */
    TstVfsState Src2, Dst2;
    // 200000 bytes need more than one 65536-byte read. The first block arrives and is written, the
    // second read fails, so exactly 65536 bytes reach the destination.
    Src2.data = pattern(200000);
    Src2.iReadFail = 2;
    EXPECT_EQ(VERR_READ_ERROR, RTVfsUtilPumpIoStreams(newStream(&Src2, RTFILE_OPEN_READ),
                                                      newStream(&Dst2, RTFILE_OPEN_WRITE), 0));
    EXPECT_EQ(65536U, Dst2.data.size());
    EXPECT_EQ(0U, Dst2.cFlush);

    /* Wrong access on either side. */
    TstVfsState Src3, Dst3;
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsUtilPumpIoStreams(newStream(&Src3, RTFILE_OPEN_WRITE),
                                                         newStream(&Dst3, RTFILE_OPEN_WRITE), 0));
    // The source needs data here: an empty one leads to no write, and the missing write access of
    // the destination might not show.
    Src3.data = pattern(10);
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsUtilPumpIoStreams(newStream(&Src3, RTFILE_OPEN_READ),
                                                         newStream(&Dst3, RTFILE_OPEN_READ), 0));
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsUtilPumpIoStreams(NIL_RTVFSIOSTREAM, newStream(&Dst3, RTFILE_OPEN_WRITE), 0));
}

// Four threads share one file handle, and the test state records how many calls were inside its
// slots at once. This is repeated for each kind of lock an object can be created with.
TEST_F(VfsIo, ALockSerialisesCallsFromSeveralThreads)
{
    for (RTVFSLOCK hCreate : { RTVFSLOCK_CREATE_RW, RTVFSLOCK_CREATE_FASTMUTEX, RTVFSLOCK_CREATE_MUTEX })
    {
        TstVfsState State;
        State.data = pattern(4096);
        RTVFSFILE hVfsFile = newFile(&State, RTFILE_OPEN_READ_WRITE, hCreate);
        std::vector<std::thread> aThreads;
        for (unsigned iThread = 0; iThread < 4; iThread++)
            aThreads.emplace_back([hVfsFile]()
            {
                uint8_t ab[64];
                for (unsigned i = 0; i < 500; i++)
                {
                    // i % 64 gives offsets 0 to 4032 in steps of 64, so the accesses stay within
                    // the 4096 bytes and the writes do not grow the data.
                    RTVfsFileReadAt(hVfsFile, (RTFOFF)(i % 64) * 64, ab, sizeof(ab), NULL);
                    RTVfsFileWriteAt(hVfsFile, (RTFOFF)(i % 64) * 64, ab, sizeof(ab), NULL);
                }
            });
        // The threads must be finished before the counters are read and before State, which they
        // use through the file, goes out of scope.
        for (std::thread &t : aThreads)
            t.join();
        // A maximum of 1 means that no two calls overlapped in the slots. The reads add up to 4 *
        // 500 = 2000.
        EXPECT_EQ(1U, State.cMaxInside);
        EXPECT_EQ(2000U, State.cReads);
    }
}


/*
 * Opening by path through a test file system: a tree of directories, files
 * and symbolic links keyed by full path.
 */
namespace {

enum class TstNodeType { Dir, File, Link };

// strTarget matters only for links and is left empty for directories and files.
struct TstNode
{
    TstNodeType enmType;
    std::string strTarget;
};

// Holds both what the file system contains and what was asked of it. Directory and link instances
// keep pointers into Nodes, which a std::map leaves valid when entries are added, but an entry
// must not be erased while an object for it is open.
struct TstTree
{
    std::map<std::string, TstNode> Nodes;
    TstVfsState FileState;
    RTVFSFILEOPS FileOps = tstVfsFileOps();
    // Raised by tstNewDir and lowered by tstDirClose, so anything but 0 after an open means that
    // the path walk kept a directory.
    int cDirsAlive = 0;
    std::vector<std::string> aLookups;
    // The directory and name of the latest OpenFile call, from which the tests tell where a path
    // led.
    std::string strOpenDir, strOpenName;
    uint32_t fOpenFlags = 0;
    unsigned cOpenFile = 0;
};

// Plain pointers only: the memory is obtained by size from rtVfsNewDir and filled through a cast,
// so no constructor runs that a std::string member would need.
struct TstDirInst
{
    TstTree *pTree;
    const std::string *pPath;
};

struct TstLinkInst
{
    const std::string *pTarget;
};

// The root needs its own case, or its children would become "//a" and miss their key. Nothing is
// normalised here: "." and ".." are not in the tree, so the path walk has to resolve them before
// it looks up a name.
std::string tstJoin(const std::string &strDir, const char *pszName)
{
    return strDir == "/" ? "/" + std::string(pszName) : strDir + "/" + pszName;
}

int tstDirClose(void *pvThis)
{
    ((TstDirInst *)pvThis)->pTree->cDirsAlive--;
    return VINF_SUCCESS;
}
int tstNoInfo(void *, PRTFSOBJINFO, RTFSOBJATTRADD) { return VERR_NOT_SUPPORTED; }
int tstNoClose(void *) { return VINF_SUCCESS; }
int tstLinkRead(void *pvThis, char *pszTarget, size_t cbTarget)
{
    return RTStrCopy(pszTarget, cbTarget, ((TstLinkInst *)pvThis)->pTarget->c_str());
}

// The negative offset in the ObjSet part leads from that part back to the start of the table, so
// it must be taken from the structure that contains it: RTVFSSYMLINKOPS here, RTVFSDIROPS in
// g_TstDirOps.
const RTVFSSYMLINKOPS g_TstLinkOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_SYMLINK, "tstlink", tstNoClose, tstNoInfo, RTVFSOBJOPS_VERSION },
    RTVFSSYMLINKOPS_VERSION, 0,
    { RTVFSOBJSETOPS_VERSION, -(int32_t)RT_UOFFSETOF(RTVFSSYMLINKOPS, ObjSet), tstVfsSetMode, tstVfsSetTimes,
      tstVfsSetOwner, RTVFSOBJSETOPS_VERSION },
    tstLinkRead, RTVFSSYMLINKOPS_VERSION
};

// Declared ahead because of a circle: tstNewDir needs g_TstDirOps, that table needs tstDirLookup,
// and the lookup calls tstNewDir.
int tstNewDir(TstTree *pTree, const std::string &strPath, PRTVFSDIR phVfsDir);

// Finds an entry by its full path and opens an object for it if it is a directory or a link. A
// plain file gives success with no handle set, which is how the path walk can tell that
// "/a/plain/f" goes through something that is not a directory. A missing name gives
// VERR_PATH_NOT_FOUND.
int tstDirLookup(void *pvThis, const char *pszEntry, PRTVFSDIR phVfsDir, PRTVFSSYMLINK phVfsSymlink, PRTVFS phVfsMounted)
{
    TstDirInst *pThis = (TstDirInst *)pvThis;
    std::string strPath = tstJoin(*pThis->pPath, pszEntry);
    pThis->pTree->aLookups.push_back(strPath);
    auto it = pThis->pTree->Nodes.find(strPath);
    if (it == pThis->pTree->Nodes.end())
        return VERR_PATH_NOT_FOUND;
    (void)phVfsMounted;
    switch (it->second.enmType)
    {
        case TstNodeType::Dir:
            // A caller that passes no directory pointer only learns that the entry exists, and no
            // object is created that it would have to release.
            return phVfsDir ? tstNewDir(pThis->pTree, it->first, phVfsDir) : VINF_SUCCESS;
        case TstNodeType::Link:
        {
            void *pvInst;
            int rc = RTVfsNewSymlink(&g_TstLinkOps, sizeof(TstLinkInst), NIL_RTVFS, NIL_RTVFSLOCK, phVfsSymlink, &pvInst);
            if (RT_SUCCESS(rc))
                ((TstLinkInst *)pvInst)->pTarget = &it->second.strTarget;
            return rc;
        }
        default:
            return VINF_SUCCESS;
    }
}

// Records the call before deciding anything, so that a refused open is counted too. The node's
// type is not looked at: a name that stands for a directory opens as a file, which the cases
// ending in "a" and "b" for "/a/dot" and "/a/b/dotlink" depend on.
int tstDirOpenFile(void *pvThis, const char *pszFilename, uint32_t fOpen, PRTVFSFILE phVfsFile)
{
    TstDirInst *pThis = (TstDirInst *)pvThis;
    TstTree *pTree = pThis->pTree;
    pTree->cOpenFile++;
    pTree->strOpenDir  = *pThis->pPath;
    pTree->strOpenName = pszFilename;
    pTree->fOpenFlags  = fOpen;
    auto it = pTree->Nodes.find(tstJoin(*pThis->pPath, pszFilename));
    // Only "open existing" needs the node. With other actions a missing name succeeds, though no
    // node is added to the tree.
    if (it == pTree->Nodes.end() && (fOpen & RTFILE_OPEN_ACTION_MASK) == RTFILE_OPEN_EXISTING)
        return VERR_FILE_NOT_FOUND;
    return tstVfsNewFile(&pTree->FileOps, &pTree->FileState, fOpen, phVfsFile);
}

const RTVFSDIROPS g_TstDirOps =
{
    { RTVFSOBJOPS_VERSION, RTVFSOBJTYPE_DIR, "tstdir", tstDirClose, tstNoInfo, RTVFSOBJOPS_VERSION },
    RTVFSDIROPS_VERSION, 0,
    { RTVFSOBJSETOPS_VERSION, -(int32_t)RT_UOFFSETOF(RTVFSDIROPS, ObjSet), tstVfsSetMode, tstVfsSetTimes,
      tstVfsSetOwner, RTVFSOBJSETOPS_VERSION },
    tstDirLookup, tstDirOpenFile, RTVFSDIROPS_VERSION
};

// strPath must be a key of Nodes, since the result of the find is used without a check. Storing
// the address of the map's own key lets the caller's string go away. The directory is counted only
// once it exists, to match the later close.
int tstNewDir(TstTree *pTree, const std::string &strPath, PRTVFSDIR phVfsDir)
{
    void *pvInst;
    int rc = rtVfsNewDir(&g_TstDirOps, sizeof(TstDirInst), NIL_RTVFS, NIL_RTVFSLOCK, phVfsDir, &pvInst);
    if (RT_SUCCESS(rc))
    {
        ((TstDirInst *)pvInst)->pTree = pTree;
        ((TstDirInst *)pvInst)->pPath = &pTree->Nodes.find(strPath)->first;
        pTree->cDirsAlive++;
    }
    return rc;
}

struct TstFsInst
{
    TstTree *pTree;
};

void tstFsDestroy(void *) {}
// Each call makes a new directory object for "/", which therefore has to be in Nodes before a path
// is opened.
int tstFsOpenRoot(void *pvThis, PRTVFSDIR phVfsDir) { return tstNewDir(((TstFsInst *)pvThis)->pTree, "/", phVfsDir); }
int tstFsIsRangeInUse(void *, uint64_t, uint64_t, bool *) { return VERR_NOT_SUPPORTED; }

const RTVFSOPS g_TstFsOps =
{
    RTVFSOPS_VERSION, 0, "tstfs", tstFsDestroy, tstFsOpenRoot, tstFsIsRangeInUse, RTVFSOPS_VERSION
};

// Opens paths in a small fixed tree and checks in which directory, and under which name, the open
// finally arrived.
class VfsFileOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Tree.Nodes["/"]            = { TstNodeType::Dir, "" };
        m_Tree.Nodes["/a"]           = { TstNodeType::Dir, "" };
        m_Tree.Nodes["/a/b"]         = { TstNodeType::Dir, "" };
        m_Tree.Nodes["/a/b/f"]       = { TstNodeType::File, "" };
        m_Tree.Nodes["/a/plain"]     = { TstNodeType::File, "" };
        // Relative targets start from the directory that holds the link: "b" in /a gives /a/b, and
        // "../a/b" goes up to the root first and then down to the same place.
        m_Tree.Nodes["/a/rel"]       = { TstNodeType::Link, "b" };
        m_Tree.Nodes["/a/up"]        = { TstNodeType::Link, "../a/b" };
        m_Tree.Nodes["/abs"]         = { TstNodeType::Link, "/a/b" };
        m_Tree.Nodes["/a/b/flink"]   = { TstNodeType::Link, "../plain" };
        m_Tree.Nodes["/rootlink"]    = { TstNodeType::Link, "/" };
        m_Tree.Nodes["/a/dot"]       = { TstNodeType::Link, "." };
        m_Tree.Nodes["/a/b/dotlink"] = { TstNodeType::Link, "./" };
        void *pvInst;
        ASSERT_EQ(VINF_SUCCESS, RTVfsNew(&g_TstFsOps, sizeof(TstFsInst), NIL_RTVFS, NIL_RTVFSLOCK, &m_hVfs, &pvInst));
        ((TstFsInst *)pvInst)->pTree = &m_Tree;
    }

    void TearDown() override
    {
        // The file system goes first, so that a directory it might still hold would be closed
        // before the count is compared. m_Tree is a member and outlives both steps.
        EXPECT_EQ(0U, RTVfsRelease(m_hVfs));
        EXPECT_EQ(0, m_Tree.cDirsAlive);
    }

    /** A chain of @a cLinks links /l1 -> l2 -> ... -> /a/b. */
    void makeChain(unsigned cLinks)
    {
        // makeChain(3) gives l1 -> l2, l2 -> l3 and l3 -> a/b. The targets are relative and
        // resolve from the root, where the links are.
        for (unsigned i = 1; i <= cLinks; i++)
            m_Tree.Nodes["/l" + std::to_string(i)] = { TstNodeType::Link, i < cLinks ? "l" + std::to_string(i + 1) : "a/b" };
    }

    // Clears the records so that each call is judged alone, then releases the file at once. On
    // failure the handle must be NIL, so that a caller has nothing to release.
    int open(const char *pszPath, uint64_t fOpen = RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE)
    {
        RTVFSFILE hVfsFile = NIL_RTVFSFILE;
        m_Tree.cOpenFile = 0;
        m_Tree.strOpenDir.clear();
        m_Tree.strOpenName.clear();
        int rc = RTVfsFileOpen(m_hVfs, pszPath, fOpen, &hVfsFile);
        if (RT_SUCCESS(rc))
            EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));
        else
            EXPECT_EQ(NIL_RTVFSFILE, hVfsFile);
        return rc;
    }

    TstTree m_Tree;
    RTVFS m_hVfs = NIL_RTVFS;
};

} /* namespace */


TEST_F(VfsFileOpen, WalksDirectoriesAndLinksToTheHoldingDirectory)
{
    // In "//a/./b/../b//f" the walk enters a, stays, enters b, returns to a, enters b again and
    // opens f; repeated slashes count as one. For "/a/b/flink" the target "../plain" replaces the
    // last component, so the open moves up to /a.
    static const struct
    {
        const char *pszPath, *pszDir, *pszName;
    } s_aCases[] =
    {
        { "/a/b/f",             "/a/b", "f" },
        { "a/b/f",              "/a/b", "f" },
        { "//a/./b/../b//f",    "/a/b", "f" },
        { "/a/rel/f",           "/a/b", "f" },
        { "/a/up/f",            "/a/b", "f" },
        { "/abs/f",             "/a/b", "f" },
        { "/a/b/flink",         "/a",   "plain" },
        { "/a/plain",           "/a",   "plain" },
        { "/rootlink/a/plain",  "/a",   "plain" },
        /* A last component linking to its own directory names that directory. */
        { "/a/dot",             "/",    "a" },
        { "/a/b/dotlink",       "/a",   "b" },
    };
    for (auto const &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszPath);
        EXPECT_EQ(VINF_SUCCESS, open(Case.pszPath));
        EXPECT_EQ(1U, m_Tree.cOpenFile);
        EXPECT_EQ(Case.pszDir, m_Tree.strOpenDir);
        EXPECT_EQ(Case.pszName, m_Tree.strOpenName);
        // The directories opened on the way, the holding one included, must be released by the
        // time the open returns.
        EXPECT_EQ(0, m_Tree.cDirsAlive);
    }
    /* The flags reach OpenFile completed and as 32 bits. */
    EXPECT_EQ(VINF_SUCCESS, open("/a/b/f", RTFILE_OPEN_READ));
    // The caller gave only RTFILE_OPEN_READ; the open-existing action and the deny-none mode were
    // filled in on the way.
    EXPECT_EQ((uint32_t)(RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE), m_Tree.fOpenFlags);
}

TEST_F(VfsFileOpen, AMissingLastComponentStillReachesOpenFile)
{
    // The status is the one from tstDirOpenFile, not the VERR_PATH_NOT_FOUND of the lookup:
    // whether a missing last name is an error depends on the flags, which only the open slot
    // weighs.
    EXPECT_EQ(VERR_FILE_NOT_FOUND, open("/a/b/new"));
    EXPECT_EQ(1U, m_Tree.cOpenFile);
    EXPECT_EQ("new", m_Tree.strOpenName);
    EXPECT_EQ(VINF_SUCCESS, open("/a/b/new", RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE));
    EXPECT_EQ("/a/b", m_Tree.strOpenDir);
}

TEST_F(VfsFileOpen, RefusesBadPathsHandlesAndFlags)
{
    EXPECT_EQ(VERR_INVALID_PARAMETER, open("/a/b/"));
    // These three paths resolve to the root itself, which has no parent directory and no name that
    // could be passed to OpenFile.
    EXPECT_EQ(VERR_INTERNAL_ERROR_3, open("/"));
    EXPECT_EQ(VERR_INTERNAL_ERROR_3, open("/a/.."));
    EXPECT_EQ(VERR_INTERNAL_ERROR_3, open("/rootlink"));
    // A missing component in the middle ends the walk with the lookup's own status, before an open
    // is tried.
    EXPECT_EQ(VERR_PATH_NOT_FOUND, open("/nope/f"));
    EXPECT_EQ(VERR_NOT_A_DIRECTORY, open("/a/plain/f"));
    EXPECT_EQ(0U, m_Tree.cOpenFile);
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, open(("/" + std::string(5000, 'x')).c_str()));
    EXPECT_EQ(VERR_INVALID_PARAMETER, open("/a/b/f", 0));  /* no access */

    // Called directly because open() supplies a valid file system handle and out pointer itself.
    RTVFSFILE hVfsFile;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsFileOpen(NIL_RTVFS, "/a/b/f", RTFILE_OPEN_READ, &hVfsFile));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFileOpen(m_hVfs, NULL, RTFILE_OPEN_READ, &hVfsFile));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsFileOpen(m_hVfs, "/a/b/f", RTFILE_OPEN_READ, NULL));
}

TEST_F(VfsFileOpen, NineteenLinksAreFollowedTheTwentiethFails)
{
    makeChain(19);
    EXPECT_EQ(VINF_SUCCESS, open("/l1/f"));
    EXPECT_EQ("/a/b", m_Tree.strOpenDir);
    // Turns l19 from the end of the chain into a link to the new l20, so the same path now needs
    // one link more than the limit allows.
    makeChain(20);
    EXPECT_EQ(VERR_TOO_MANY_SYMLINKS, open("/l1/f"));
    EXPECT_EQ(0U, m_Tree.cOpenFile);

    /* A link that points at itself. */
    m_Tree.Nodes["/loop"] = { TstNodeType::Link, "loop" };
    // Each time the target is resolved the walk is back at the same link, so only the limit on
    // links can end it.
    EXPECT_EQ(VERR_TOO_MANY_SYMLINKS, open("/loop"));
}
