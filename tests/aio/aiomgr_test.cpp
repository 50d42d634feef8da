/*
 * Tests of the asynchronous I/O manager on real files opened for unbuffered
 * asynchronous I/O (so that the layer enforces sector alignment): aligned
 * transfers on the caller's memory, unaligned reads and writes through bounce
 * buffers checked byte for byte, writes past the end, more requests than the
 * manager's limit, flushes, releases with requests in flight and shut-down.
 */
#include <gtest/gtest.h>

#include <nelk/aiomgr.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/semaphore.h>
#include <nelk/thread.h>

#include <windows.h>
#include <platform/faultinject.h>

#include "../test-faultstatus.h"

#include "../file/file-testdir.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

/** Collects the callbacks: status per user pointer. */
struct Completions
{
    // Guards Results and hLastFile, which callback() fills while the test thread may be waiting or
    // reading.
    std::mutex              Lock;
    std::condition_variable Cond;
    // Keyed by the user pointer, so a test has to give each request its own number. A number used
    // twice trips the check in callback() and leaves the map one entry short for waitFor().
    std::map<void *, int>   Results;
    RTAIOMGRFILE            hLastFile = NIL_RTAIOMGRFILE;

    // Finds its collector through the file's user pointer, so files using this callback must be
    // created with a Completions object as their user argument. That object has to outlive the
    // last request. The status is stored before the notification and under the lock, so a woken
    // waiter sees it.
    static void callback(RTAIOMGRFILE hFile, int rcReq, void *pvUser)
    {
        Completions *pThis = (Completions *)RTAioMgrFileGetUser(hFile);
        std::lock_guard<std::mutex> Guard(pThis->Lock);
        EXPECT_EQ(pThis->Results.count(pvUser), 0u) << "one callback per request";
        pThis->Results[pvUser] = rcReq;
        pThis->hLastFile = hFile;
        pThis->Cond.notify_all();
    }
    // Counts the results since the object was made, not the new ones, because entries are never
    // removed: after a third request a test waits for 3. The predicate is tested before sleeping,
    // so callbacks that came earlier are not missed. Gives false after 30 seconds, which turns a
    // lost callback into a failed test instead of a hang.
    bool waitFor(size_t cWanted)
    {
        std::unique_lock<std::mutex> Guard(Lock);
        return Cond.wait_for(Guard, std::chrono::seconds(30), [&] { return Results.size() >= cWanted; });
    }
    // A request without a callback gives VERR_NOT_FOUND, so it can't be mistaken for one that
    // succeeded.
    int result(uintptr_t uUser)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        auto It = Results.find((void *)uUser);
        return It == Results.end() ? VERR_NOT_FOUND : It->second;
    }
};

// Gives each test a fresh 8 KiB file, a manager for it and a collector for the callbacks. Tests
// start transfers with queue(), wait on m_Done, then compare memory or fileContent() with
// m_abPattern or an updated copy of it.
class AioMgr : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("mgr.bin");
        /* A file of 8 KiB with a known pattern. */
        m_abPattern.resize(8192);
        // The term i * 13 repeats every 256 bytes; adding i >> 8 shifts each block by one, so data
        // from the wrong block is noticed. Offset 0 holds 0, offset 256 holds 1 (3328 + 1, cut to
        // a byte) and offset 4096 holds 16.
        for (size_t i = 0; i < m_abPattern.size(); i++)
            m_abPattern[i] = (uint8_t)(i * 13 + (i >> 8));
        // A plain handle writes the pattern and is closed again before the unbuffered asynchronous
        // handle is opened.
        RTFILE hFile;
        ASSERT_EQ(RTFileOpen(&hFile, m_strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE),
                  VINF_SUCCESS);
        ASSERT_EQ(RTFileWrite(hFile, m_abPattern.data(), m_abPattern.size(), nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTFileClose(hFile), VINF_SUCCESS);

        // Has to keep the existing content, since the tests compare against the pattern just
        // written.
        ASSERT_EQ(RTFileOpen(&m_hFile, m_strFile.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_OPEN_CREATE
                             | RTFILE_OPEN_DENY_NONE | RTFILE_OPEN_ASYNC_IO | RTFILE_OPEN_NO_CACHE), VINF_SUCCESS);
        // The limit of 16 is what MoreRequestsThanTheLimitAllComplete exceeds with its 100
        // requests.
        ASSERT_EQ(RTAioMgrCreate(&m_hMgr, 16), VINF_SUCCESS);
        ASSERT_EQ(RTAioMgrFileCreate(m_hMgr, m_hFile, Completions::callback, &m_Done, &m_hMgrFile), VINF_SUCCESS);
        // Aligned to 4096 bytes, so transfers can use it directly; tests add an offset to it when
        // they want a misaligned address.
        ASSERT_EQ(posix_memalign(&m_pvAligned, 4096, 16384), 0);
    }
    // Undoes SetUp in reverse: file object, manager, then the handle, which stays the caller's to
    // close. A count of 0 or 1 is accepted from both releases.
    void TearDown() override
    {
        /* The last request may still hold its reference for a moment after its callback. */
        EXPECT_LE(RTAioMgrFileRelease(m_hMgrFile), 1u);
        EXPECT_LE(RTAioMgrRelease(m_hMgr), 1u);
        EXPECT_EQ(RTFileClose(m_hFile), VINF_SUCCESS);
        free(m_pvAligned);
    }

    /** Queues one transfer of one segment. */
    int queue(bool fWrite, RTFOFF off, void *pv, size_t cb, uintptr_t uUser)
    {
        // The segment and the buffer descriptor end with this call, while the transfer may go on.
        // The memory at pv is a different matter: the test must keep it valid until the callback.
        RTSGSEG Seg = { pv, cb };
        RTSGBUF SgBuf;
        RTSgBufInit(&SgBuf, &Seg, 1);
        return fWrite ? RTAioMgrFileWrite(m_hMgrFile, off, &SgBuf, cb, (void *)uUser)
                      : RTAioMgrFileRead(m_hMgrFile, off, &SgBuf, cb, (void *)uUser);
    }
    // Reads by path, independently of the handle under test. A failed read gives an empty vector,
    // which makes the caller's comparison fail.
    std::vector<uint8_t> fileContent()
    {
        void  *pv = nullptr;
        size_t cb = 0;
        std::vector<uint8_t> ab;
        if (RTFileReadAll(m_strFile.c_str(), &pv, &cb) == VINF_SUCCESS)
        {
            ab.assign((uint8_t *)pv, (uint8_t *)pv + cb);
            RTFileReadAllFree(pv, cb);
        }
        return ab;
    }

    FileTestDir             m_Dir;
    std::string             m_strFile;
    std::vector<uint8_t>    m_abPattern;
    RTFILE                  m_hFile = NIL_RTFILE;
    RTAIOMGR                m_hMgr = NIL_RTAIOMGR;
    RTAIOMGRFILE            m_hMgrFile = NIL_RTAIOMGRFILE;
    // Handed to the manager as the file's user pointer, so it must live until the last callback.
    Completions             m_Done;
    void                   *m_pvAligned = nullptr;
};

// Checks how bad arguments are answered and how references are counted, without any real file.
TEST(AioMgrBasics, ArgumentsAndReferences)
{
    RTR3InitExeNoArguments(0);
    RTAIOMGR hMgr;
    EXPECT_EQ(RTAioMgrCreate(&hMgr, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTAioMgrCreate(nullptr, 4), VERR_INVALID_POINTER);
    EXPECT_EQ(RTAioMgrRetain(NIL_RTAIOMGR), UINT32_MAX);
    EXPECT_EQ(RTAioMgrRelease(NIL_RTAIOMGR), 0u);
    EXPECT_EQ(RTAioMgrFileRetain(NIL_RTAIOMGRFILE), UINT32_MAX);
    EXPECT_EQ(RTAioMgrFileRelease(NIL_RTAIOMGRFILE), 0u);
    EXPECT_EQ(RTAioMgrFileGetUser(NIL_RTAIOMGRFILE), nullptr);
    EXPECT_EQ(RTAioMgrFileFlush(NIL_RTAIOMGRFILE, nullptr), VERR_INVALID_HANDLE);

    /* Shut-down of a manager without files; its worker ends with the last release. */
    ASSERT_EQ(RTAioMgrCreate(&hMgr, 4), VINF_SUCCESS);
    // Creation gives the first reference, so retaining yields 2 and releasing goes back to 1.
    EXPECT_EQ(RTAioMgrRetain(hMgr), 2u);
    EXPECT_EQ(RTAioMgrRelease(hMgr), 1u);
    RTAIOMGRFILE hFile;
    EXPECT_EQ(RTAioMgrFileCreate(hMgr, NIL_RTFILE, Completions::callback, nullptr, &hFile), VERR_INVALID_HANDLE);
    // The handle 0x1000 is no open file either, yet the missing callback is reported. With a
    // callback in the next call, the handle itself is refused.
    EXPECT_EQ(RTAioMgrFileCreate(hMgr, (RTFILE)0x1000, nullptr, nullptr, &hFile), VERR_INVALID_POINTER);
    EXPECT_EQ(RTAioMgrFileCreate(hMgr, (RTFILE)0x1000, Completions::callback, nullptr, &hFile), VERR_INVALID_HANDLE);
    // Reaching 0 also shows that the three failed file creations left no reference on the manager.
    EXPECT_EQ(RTAioMgrRelease(hMgr), 0u);
}

// Makes one creation step fail at a time and checks the status and the handle that come back.
TEST(AioMgrBasics, CreationFailuresReturnTheFailingStepsStatus)
{
    RTR3InitExeNoArguments(0);
    /* The status each failing step gives by itself, with the platform function armed the same way. */
    int rcEvent, rcThread;
    testFaultStepStatuses(&rcEvent, &rcThread);
    ASSERT_TRUE(RT_FAILURE(rcEvent));
    ASSERT_TRUE(RT_FAILURE(rcThread));

    // Event and thread failures are passed on with their own status. A failing completion port
    // gives VERR_NO_MEMORY, although the injected error is ERROR_ACCESS_DENIED here too.
    struct { const char *pszFunction; int rcExpect; } const s_aCases[] =
    {
        { "CreateEventW",           rcEvent },
        { "CreateIoCompletionPort", VERR_NO_MEMORY },
        { "_beginthreadex",         rcThread },
    };
    for (auto const &Case : s_aCases)
    {
        RTAIOMGR hMgr = NIL_RTAIOMGR;
        platFaultInject(Case.pszFunction, ERROR_ACCESS_DENIED, 1);
        EXPECT_EQ(RTAioMgrCreate(&hMgr, 8), Case.rcExpect) << Case.pszFunction;
        // Disarmed before the next round, so that one case's fault can't reach another case or the
        // final creation.
        platFaultReset();
        EXPECT_EQ(hMgr, NIL_RTAIOMGR) << Case.pszFunction;
    }

    /* Nothing is left half made: the next manager comes up and goes down as usual. */
    RTAIOMGR hMgr = NIL_RTAIOMGR;
    ASSERT_EQ(RTAioMgrCreate(&hMgr, 8), VINF_SUCCESS);
    EXPECT_EQ(RTAioMgrRelease(hMgr), 0u);
}

TEST_F(AioMgr, AlignedReadsUseTheCallersMemory)
{
    // Done before anything is queued, because a request in flight holds a reference of its own and
    // would raise these counts.
    EXPECT_EQ(RTAioMgrFileRetain(m_hMgrFile), 2u);
    EXPECT_EQ(RTAioMgrFileRelease(m_hMgrFile), 1u);
    uint8_t *pb = (uint8_t *)m_pvAligned;
    EXPECT_EQ(queue(false, 4096, pb, 4096, 1), VERR_FILE_AIO_IN_PROGRESS);
    /* A misaligned buffer with an aligned range goes to the file as it is, which refuses it. */
    EXPECT_EQ(queue(false, 0, pb + 4096 + 8, 512, 2), VERR_FILE_AIO_IN_PROGRESS);
    // Both requests were accepted, so both are awaited: the refusal of the misaligned one arrives
    // through its callback and not from queue().
    ASSERT_TRUE(m_Done.waitFor(2));
    EXPECT_EQ(m_Done.result(1), VINF_SUCCESS);
    EXPECT_EQ(memcmp(pb, &m_abPattern[4096], 4096), 0);
    EXPECT_EQ(m_Done.result(2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(m_Done.hLastFile, m_hMgrFile);
}

TEST_F(AioMgr, UnalignedReadsAndWritesByteForByte)
{
    // The pair 511, 2 touches the last byte of one sector and the first of the next. The last
    // three cases end exactly at 8192, the end of the file, so none of the reads meets it early.
    struct { RTFOFF off; size_t cb; } const s_aCases[] =
    {
        { 1, 1 }, { 100, 700 }, { 511, 2 }, { 1000, 100 }, { 4095, 4097 }, { 7000, 1192 }, { 3000, 5192 }
    };
    // Follows the file through all writes. The ranges overlap, so later reads have to return what
    // earlier cases wrote: 3000 to 8191 covers the two cases before it.
    std::vector<uint8_t> abExpect = m_abPattern;
    uintptr_t uUser = 1;
    for (auto const &Case : s_aCases)
    {
        // Starting one byte in makes the address unaligned and leaves guard bytes on both sides.
        // They must still be 0xee afterwards, which shows that no whole sector was copied out.
        std::vector<uint8_t> abIn(Case.cb + 3, 0xee);
        ASSERT_EQ(queue(false, Case.off, abIn.data() + 1, Case.cb, uUser), VERR_FILE_AIO_IN_PROGRESS);
        // Requests run one after another and are numbered from 1, so the number of the current one
        // is also the count of results to wait for.
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser), VINF_SUCCESS);
        EXPECT_EQ(memcmp(abIn.data() + 1, &abExpect[(size_t)Case.off], Case.cb), 0) << Case.off;
        EXPECT_EQ(abIn[0], 0xee);
        EXPECT_EQ(abIn[Case.cb + 1], 0xee);
        uUser++;

        std::vector<uint8_t> abOut(Case.cb);
        // Mixes in the request number, so that successive writes differ: the first case writes
        // 0x82, its request number being 2.
        for (size_t i = 0; i < Case.cb; i++)
            abOut[i] = (uint8_t)(0x80 + i + uUser);
        ASSERT_EQ(queue(true, Case.off, abOut.data(), Case.cb, uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser), VINF_SUCCESS);
        memcpy(&abExpect[(size_t)Case.off], abOut.data(), Case.cb);
        // Compares the whole file, so damage to neighbouring bytes in a rewritten sector or a
        // changed length is caught too.
        EXPECT_EQ(fileContent(), abExpect) << Case.off;
        uUser++;
    }
}

TEST_F(AioMgr, WritesPastTheEnd)
{
    /* Inside the last sector, across the end, and well past it: missing bytes are zeros. */
    struct { RTFOFF off; size_t cb; } const s_aCases[] = { { 8000, 100 }, { 8150, 100 }, { 9000, 24 }, { 20000, 512 } };
    // The first write ends at 8100, inside the file. The second ends at 8250, the third at 9024
    // with zeros from 8250 to 8999, and the last at 20512 with zeros from 9024 to 19999.
    std::vector<uint8_t> abExpect = m_abPattern;
    uintptr_t uUser = 1;
    for (auto const &Case : s_aCases)
    {
        std::vector<uint8_t> abOut(Case.cb, (uint8_t)(0x40 + uUser));
        ASSERT_EQ(queue(true, Case.off, abOut.data(), Case.cb, uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser), VINF_SUCCESS);
        // Grows but never shrinks the expected content. As vectors compare by length too, the file
        // must end exactly at the last byte written and not at a sector boundary.
        if (abExpect.size() < (size_t)Case.off + Case.cb)
            abExpect.resize((size_t)Case.off + Case.cb, 0);
        memcpy(&abExpect[(size_t)Case.off], abOut.data(), Case.cb);
        EXPECT_EQ(fileContent(), abExpect) << Case.off;
        uUser++;
    }
}

TEST_F(AioMgr, ZeroByteTransfersMoveNothing)
{
    /* Waits until the finished request's record is back in the cache (it holds a file reference until then). */
    auto const waitForIdleFile = [this]() {
        // Retaining returns the new count, so 2 means that the test's own reference was the only
        // other one. The loop then ends with the extra reference held, and the release below gives
        // it back. Otherwise it is dropped at once and tried again a millisecond later.
        for (unsigned i = 0; i < 30000 && RTAioMgrFileRetain(m_hMgrFile) != 2; i++)
        {
            RTAioMgrFileRelease(m_hMgrFile);
            RTThreadSleep(1);
        }
        return RTAioMgrFileRelease(m_hMgrFile) == 1;
    };

    /*
     * After a transfer of 64 bytes, a zero-byte write leaves the file as the
     * first write made it and a zero-byte read stores nothing, neither in its
     * own buffer nor the earlier one; at a sector boundary and inside a sector.
     */
    std::vector<uint8_t> abExpect = m_abPattern;
    uintptr_t uUser = 1;
    // Four requests are made per round, so the fill byte is 0x71 in the first round and 0x75 in
    // the second.
    for (RTFOFF const off : { (RTFOFF)4096, (RTFOFF)4100 })
    {
        std::vector<uint8_t> abOut(64, (uint8_t)(0x70 + uUser));
        ASSERT_EQ(queue(true, 0, abOut.data(), abOut.size(), uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser++), VINF_SUCCESS);
        memcpy(abExpect.data(), abOut.data(), abOut.size());
        // The zero-byte request should find the finished record in the cache, since that is where
        // a length or buffer left from the earlier transfer would show.
        ASSERT_TRUE(waitForIdleFile());
        uint8_t abNone[16];
        memset(abNone, 0x55, sizeof(abNone));
        ASSERT_EQ(queue(true, off, abNone, 0, uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser++), VINF_SUCCESS);
        EXPECT_EQ(fileContent(), abExpect) << off;
        ASSERT_TRUE(waitForIdleFile());

        std::vector<uint8_t> abIn(64, 0);
        ASSERT_EQ(queue(false, 0, abIn.data(), abIn.size(), uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser++), VINF_SUCCESS);
        ASSERT_TRUE(waitForIdleFile());
        // The read left the fill byte here. Overwriting it makes a repeat of that read into the
        // old buffer visible.
        memset(abIn.data(), 0xee, abIn.size());
        ASSERT_EQ(queue(false, off, abNone, 0, uUser), VERR_FILE_AIO_IN_PROGRESS);
        ASSERT_TRUE(m_Done.waitFor(uUser));
        EXPECT_EQ(m_Done.result(uUser++), VINF_SUCCESS);
        EXPECT_EQ(abIn, std::vector<uint8_t>(64, 0xee)) << off;
        EXPECT_EQ(abNone[0], 0x55) << off;
        ASSERT_TRUE(waitForIdleFile());
    }
}

TEST_F(AioMgr, MoreRequestsThanTheLimitAllComplete)
{
    std::vector<std::vector<uint8_t>> aBufs(100, std::vector<uint8_t>(64));
    // All 100 are accepted at once, beyond the limit of 16. The highest offset is 99 * 64 = 6336,
    // so the ranges are distinct and inside the file; a length of 64 is never a whole sector.
    for (uintptr_t i = 0; i < aBufs.size(); i++)
        ASSERT_EQ(queue(false, (RTFOFF)(i * 64 % 8000), aBufs[i].data(), 64, i + 1), VERR_FILE_AIO_IN_PROGRESS);
    ASSERT_TRUE(m_Done.waitFor(aBufs.size()));
    for (uintptr_t i = 0; i < aBufs.size(); i++)
    {
        EXPECT_EQ(m_Done.result(i + 1), VINF_SUCCESS);
        EXPECT_EQ(memcmp(aBufs[i].data(), &m_abPattern[i * 64 % 8000], 64), 0) << i;
    }
}

TEST_F(AioMgr, FlushTwoSegmentsAndReadsPastTheEnd)
{
    // The flush is accepted when queued; that it isn't supported is learnt from the callback.
    EXPECT_EQ(RTAioMgrFileFlush(m_hMgrFile, (void *)1), VERR_FILE_AIO_IN_PROGRESS);
    ASSERT_TRUE(m_Done.waitFor(1));
    EXPECT_EQ(m_Done.result(1), VERR_NOT_SUPPORTED);

    uint8_t abTwo[2][16];
    RTSGSEG aSegs[2] = { { abTwo[0], 16 }, { abTwo[1], 16 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 2);
    // Refused by the call itself, so no callback follows for user pointer 2.
    EXPECT_EQ(RTAioMgrFileRead(m_hMgrFile, 0, &SgBuf, 32, (void *)2), VERR_NOT_SUPPORTED);

    /* A read that ends past the end of the file fails instead of being resubmitted for ever. */
    uint8_t abIn[1024];
    // From 8000 there are 192 bytes left of the 1024 wanted, while 9000 lies wholly past the end;
    // both give VERR_EOF.
    EXPECT_EQ(queue(false, 8000, abIn, sizeof(abIn), 3), VERR_FILE_AIO_IN_PROGRESS);
    EXPECT_EQ(queue(false, 9000, abIn, 10, 4), VERR_FILE_AIO_IN_PROGRESS);
    // Three results: requests 1, 3 and 4, as request 2 was never queued.
    ASSERT_TRUE(m_Done.waitFor(3));
    EXPECT_EQ(m_Done.result(3), VERR_EOF);
    EXPECT_EQ(m_Done.result(4), VERR_EOF);
}

// Gives up both handles right after starting a write, and expects the request to finish and report
// all the same.
TEST(AioMgrBasics, ReleaseWithARequestInFlight)
{
    RTR3InitExeNoArguments(0);
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strFile = Dir.file("big");
    RTFILE hFile;
    ASSERT_EQ(RTFileOpen(&hFile, strFile.c_str(), RTFILE_OPEN_READ_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE
                         | RTFILE_OPEN_ASYNC_IO), VINF_SUCCESS);
    RTAIOMGR hMgr;
    ASSERT_EQ(RTAioMgrCreate(&hMgr, 4), VINF_SUCCESS);
    Completions  Done;
    RTAIOMGRFILE hMgrFile;
    ASSERT_EQ(RTAioMgrFileCreate(hMgr, hFile, Completions::callback, &Done, &hMgrFile), VINF_SUCCESS);
    // 8 MiB make it likely that the write is still running when the handles are released. The
    // vector and Done have to stay alive until the callback has come.
    std::vector<uint8_t> abOut(8 << 20, 0x33);
    RTSGSEG Seg = { abOut.data(), abOut.size() };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, &Seg, 1);
    ASSERT_EQ(RTAioMgrFileWrite(hMgrFile, 0, &SgBuf, abOut.size(), (void *)1), VERR_FILE_AIO_IN_PROGRESS);
    /* Both releases return at once; the file closes after its request, then the manager. */
    EXPECT_LE(RTAioMgrFileRelease(hMgrFile), 1u);
    EXPECT_LE(RTAioMgrRelease(hMgr), 1u);
    // From the releases on, hMgrFile and hMgr must not be used; the collector is the one way left
    // to learn of the end.
    ASSERT_TRUE(Done.waitFor(1));
    EXPECT_EQ(Done.result(1), VINF_SUCCESS);
    uint64_t cbFile = 0;
    EXPECT_EQ(RTFileQuerySize(strFile.c_str(), &cbFile), VINF_SUCCESS);
    EXPECT_EQ(cbFile, abOut.size());
    // Releasing the file object did not close the underlying handle, which is still the test's to
    // close, and not before the write is done.
    EXPECT_EQ(RTFileClose(hFile), VINF_SUCCESS);
}

} /* anonymous namespace */
