/*
 * Tests of the read-ahead streams and files: parameter checks, the bytes
 * read through the wrapper over memory files, real files and a plain test
 * stream at many chunk and buffer sizes, seeks with buffers still queued,
 * the end of the stream, failures of the wrapped stream, and closing while
 * the worker thread runs or sleeps.
 */
#include <gtest/gtest.h>

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "vfs-testobj.h"
#include "../file/file-testdir.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> makePattern(size_t cb)
{
    std::vector<uint8_t> ab(cb);
    uint32_t u = 0x12345678;
    for (size_t i = 0; i < cb; i++)
    {
        u = u * 1103515245 + 12345;
        ab[i] = (uint8_t)(u >> 16);
    }
    return ab;
}

/** Reads @a hIos to its end in chunks of @a cbChunk; the last read must be VINF_EOF with 0 bytes. */
std::vector<uint8_t> readAll(RTVFSIOSTREAM hIos, size_t cbChunk)
{
    std::vector<uint8_t> abOut;
    std::vector<uint8_t> abBuf(cbChunk);
    for (unsigned cGuard = 0; cGuard < 10000000; cGuard++)
    {
        size_t cbRead = ~(size_t)0;
        int rc = RTVfsIoStrmRead(hIos, abBuf.data(), cbChunk, true, &cbRead);
        EXPECT_TRUE(rc == VINF_SUCCESS || rc == VINF_EOF) << rc;
        if (RT_FAILURE(rc) || cbRead > cbChunk)
            break;
        abOut.insert(abOut.end(), abBuf.begin(), abBuf.begin() + (ptrdiff_t)cbRead);
        if (rc == VINF_EOF)
        {
            /* Once at the end, the next read answers the end with nothing. */
            cbRead = 1;
            EXPECT_EQ(VINF_EOF, RTVfsIoStrmRead(hIos, abBuf.data(), cbChunk, true, &cbRead));
            EXPECT_EQ(0u, cbRead);
            EXPECT_TRUE(RTVfsIoStrmIsAtEnd(hIos));
            break;
        }
    }
    return abOut;
}

TstVfsState *newStreamState(const std::vector<uint8_t> &ab)
{
    TstVfsState *p = new TstVfsState;
    p->data = ab;
    return p;
}

} /* namespace */


TEST(VfsReadAhead, ParameterChecksAndReferences)
{
    std::vector<uint8_t> const ab = makePattern(1000);
    RTVFSFILE hFile;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileFromBuffer(RTFILE_OPEN_READ, ab.data(), ab.size(), &hFile));
    RTVFSIOSTREAM hIos = RTVfsFileToIoStream(hFile);
    ASSERT_NE(NIL_RTVFSIOSTREAM, hIos);
    uint32_t const cRefsBefore = RTVfsFileRetain(hFile) - 1;
    RTVfsFileRelease(hFile);

    struct { uint32_t fFlags, cBuffers, cbBuffer; int rc; } const aCases[] =
    {
        { 1,    0,    0,                        VERR_INVALID_FLAGS },
        { 0x80, 4,    4096,                     VERR_INVALID_FLAGS },
        { 0,    4096, 0,                        VERR_OUT_OF_RANGE },
        { 0,    4,    UINT32_C(0x400001),       VERR_OUT_OF_RANGE },
        { 0,    64,   UINT32_C(0x400000),       VERR_OUT_OF_RANGE },
        { 1,    4096, 0,                        VERR_INVALID_FLAGS },
    };
    for (auto const &c : aCases)
    {
        RTVFSIOSTREAM hOut = (RTVFSIOSTREAM)(uintptr_t)0x1000;
        EXPECT_EQ(c.rc, RTVfsCreateReadAheadForIoStream(hIos, c.fFlags, c.cBuffers, c.cbBuffer, &hOut));
        EXPECT_EQ(NIL_RTVFSIOSTREAM, hOut);
        RTVFSFILE hOutFile = (RTVFSFILE)(uintptr_t)0x1000;
        EXPECT_EQ(c.rc, RTVfsCreateReadAheadForFile(hFile, c.fFlags, c.cBuffers, c.cbBuffer, &hOutFile));
        EXPECT_EQ(NIL_RTVFSFILE, hOutFile);
    }
    /* The references taken for the attempts were all given back. */
    EXPECT_EQ(cRefsBefore + 1, RTVfsFileRetain(hFile));
    RTVfsFileRelease(hFile);

    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsCreateReadAheadForIoStream(hIos, 0, 0, 0, NULL));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsCreateReadAheadForFile(hFile, 0, 0, 0, NULL));
    RTVFSIOSTREAM hOut;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsCreateReadAheadForIoStream(NIL_RTVFSIOSTREAM, 0, 0, 0, &hOut));
    RTVFSFILE hOutFile;
    EXPECT_EQ(VERR_INVALID_HANDLE, RTVfsCreateReadAheadForFile(NIL_RTVFSFILE, 0, 0, 0, &hOutFile));

    /* The largest accepted pool: 4095 buffers of 64 KiB is just below 256 MiB; 1 x 4 MiB also fits. */
    EXPECT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hIos, 0, 1, UINT32_C(0x400000), &hOut));
    EXPECT_EQ(0u, RTVfsIoStrmRelease(hOut));

    EXPECT_EQ(cRefsBefore + 1, RTVfsFileRetain(hFile));
    RTVfsFileRelease(hFile);
    RTVfsIoStrmRelease(hIos);
    RTVfsFileRelease(hFile);
}

TEST(VfsReadAhead, SameBytesAtEveryChunkAndBufferSize)
{
    std::vector<uint8_t> const ab = makePattern(300007);
    struct { uint32_t cBuffers, cbBuffer; } const aPools[] = { { 0, 0 }, { 2, 4096 }, { 3, 1000 }, { 1, 1 }, { 8, 65536 } };
    size_t const acbChunks[] = { 1, 1000, 4095, 65536, 100000, 400000 };
    for (auto const &Pool : aPools)
        for (size_t cbChunk : acbChunks)
        {
            if (Pool.cbBuffer == 1 && cbChunk < 1000)
                continue; /* one byte per buffer and per read: slow and nothing new */
            SCOPED_TRACE(testing::Message() << "pool " << Pool.cBuffers << "x" << Pool.cbBuffer << " chunk " << cbChunk);

            /* A memory file's stream view: the result is a file view. */
            RTVFSIOSTREAM hSrc;
            ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, ab.data(), ab.size(), &hSrc));
            RTVFSIOSTREAM hRa;
            ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, Pool.cBuffers, Pool.cbBuffer, &hRa));
            RTVfsIoStrmRelease(hSrc);
            EXPECT_TRUE(readAll(hRa, cbChunk) == ab);
            EXPECT_EQ((RTFOFF)ab.size(), RTVfsIoStrmTell(hRa));
            EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));

            /* A plain stream (no file behind it), read one segment at a time. */
            RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, true, false, false);
            TstVfsState *pState = newStreamState(ab);
            pState->cbMaxPerCall = 7000; /* short reads of the wrapped stream */
            ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&Ops, pState, RTFILE_OPEN_READ, &hSrc));
            ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, Pool.cBuffers, Pool.cbBuffer, &hRa));
            RTVfsIoStrmRelease(hSrc);
            EXPECT_EQ(NIL_RTVFSFILE, RTVfsIoStrmToFile(hRa));
            EXPECT_TRUE(readAll(hRa, cbChunk) == ab);
            EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
            EXPECT_EQ(1u, pState->cClose);
            delete pState;
        }
}

TEST(VfsReadAhead, StartsAtTheWrappedPositionAndHandlesExactReads)
{
    std::vector<uint8_t> const ab = makePattern(100000);
    RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, true, false, false);
    TstVfsState *pState = newStreamState(ab);
    pState->off = 1234;
    RTVFSIOSTREAM hSrc, hRa;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&Ops, pState, RTFILE_OPEN_READ, &hSrc));
    ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 4, 8192, &hRa));
    EXPECT_EQ(1234, RTVfsIoStrmTell(hRa));

    /* Reads without a count get everything or VERR_EOF. */
    std::vector<uint8_t> abBuf(100000);
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hRa, abBuf.data(), 50000, true, NULL));
    EXPECT_EQ(0, memcmp(abBuf.data(), &ab[1234], 50000));
    EXPECT_EQ(VERR_EOF, RTVfsIoStrmRead(hRa, abBuf.data(), 100000 - 1234 - 50000 + 1, true, NULL));

    /* Writes are refused; poll is not offered while the worker exists. */
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsIoStrmWrite(hRa, "x", 1, true, NULL));
    uint32_t fEvents = 0;
    EXPECT_EQ(VERR_NOT_IMPLEMENTED, RTVfsIoStrmPoll(hRa, 1, 0, false, &fEvents));
    RTFSOBJINFO ObjInfo;
    EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmQueryInfo(hRa, &ObjInfo, RTFSOBJATTRADD_NOTHING));
    EXPECT_EQ((RTFOFF)ab.size(), ObjInfo.cbObject);

    RTVfsIoStrmRelease(hSrc);
    EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
    EXPECT_EQ(1u, pState->cClose);
    delete pState;

    /* Reads without a count exactly up to the last byte: only then is the stream at its end (a
       zero-byte read answers VINF_EOF), whether or not the worker has seen the end yet. */
    for (unsigned iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound);
        pState = newStreamState(ab);
        ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&Ops, pState, RTFILE_OPEN_READ, &hSrc));
        ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 4, 8192, &hRa));
        RTVfsIoStrmRelease(hSrc);
        EXPECT_FALSE(RTVfsIoStrmIsAtEnd(hRa));
        ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hRa, abBuf.data(), 60000, true, NULL));
        if (iRound == 1)
            RTThreadSleep(20); /* let the worker read on to the end */
        EXPECT_FALSE(RTVfsIoStrmIsAtEnd(hRa));
        ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hRa, &abBuf[60000], 100000 - 60000 - 1, true, NULL));
        EXPECT_FALSE(RTVfsIoStrmIsAtEnd(hRa));
        ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hRa, &abBuf[100000 - 1], 1, true, NULL));
        EXPECT_TRUE(abBuf == ab);
        EXPECT_TRUE(RTVfsIoStrmIsAtEnd(hRa));
        EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
        delete pState;
    }
}

TEST(VfsReadAhead, FileSeeksWithBuffersQueued)
{
    std::vector<uint8_t> const ab = makePattern(200000);
    RTVFSFILE hSrc;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileFromBuffer(RTFILE_OPEN_READ, ab.data(), ab.size(), &hSrc));
    RTVFSFILE hRa;
    ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForFile(hSrc, 0, 4, 16384, &hRa));
    RTVfsFileRelease(hSrc);

    uint64_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hRa, &cb));
    EXPECT_EQ(ab.size(), cb);

    std::vector<uint8_t> abBuf(ab.size());
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileRead(hRa, abBuf.data(), 10000, NULL));
    EXPECT_EQ(0, memcmp(abBuf.data(), ab.data(), 10000));
    RTThreadSleep(20); /* let the worker queue the following buffers */

    struct { RTFOFF off; uint32_t uMethod; uint64_t offExpect; size_t cbRead; } const aSeeks[] =
    {
        { 0,      RTFILE_SEEK_FROM_START,   0,      30000 },
        { 5,      RTFILE_SEEK_FROM_CURRENT, 30005,  70000 },
        { -1000,  RTFILE_SEEK_FROM_END,     199000, 1000 },
        { 150000, RTFILE_SEEK_FROM_START,   150000, 20000 },
        { 1,      RTFILE_SEEK_FROM_START,   1,      199999 },
    };
    for (auto const &s : aSeeks)
    {
        SCOPED_TRACE(s.offExpect);
        uint64_t offActual = 0;
        ASSERT_EQ(VINF_SUCCESS, RTVfsFileSeek(hRa, s.off, s.uMethod, &offActual));
        EXPECT_EQ(s.offExpect, offActual);
        EXPECT_EQ((RTFOFF)s.offExpect, RTVfsFileTell(hRa));
        ASSERT_EQ(VINF_SUCCESS, RTVfsFileRead(hRa, abBuf.data(), s.cbRead, NULL));
        EXPECT_EQ(0, memcmp(abBuf.data(), &ab[s.offExpect], s.cbRead));
    }

    /* Reads at explicit offsets move the consumer there. */
    size_t cbRead = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hRa, 777, abBuf.data(), 3000, &cbRead));
    EXPECT_EQ(3000u, cbRead);
    EXPECT_EQ(0, memcmp(abBuf.data(), &ab[777], 3000));
    /* A short read at the end: the memory file itself answers those with success, so either may come. */
    int rc = RTVfsFileReadAt(hRa, 199990, abBuf.data(), 3000, &cbRead);
    EXPECT_TRUE(rc == VINF_SUCCESS || rc == VINF_EOF) << rc;
    EXPECT_EQ(10u, cbRead);
    EXPECT_EQ(0, memcmp(abBuf.data(), &ab[199990], 10));

    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsFileWrite(hRa, "x", 1, NULL));
    EXPECT_EQ(0u, RTVfsFileRelease(hRa));
}

TEST(VfsReadAhead, StreamOverFileViewIsAFile)
{
    std::vector<uint8_t> const ab = makePattern(70000);
    RTVFSIOSTREAM hSrc, hRa;
    ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, ab.data(), ab.size(), &hSrc));
    ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 0, 0, &hRa));
    RTVfsIoStrmRelease(hSrc);
    RTVFSFILE hFile = RTVfsIoStrmToFile(hRa);
    ASSERT_NE(NIL_RTVFSFILE, hFile);
    uint64_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hFile, &cb));
    EXPECT_EQ(ab.size(), cb);
    std::vector<uint8_t> abBuf(100);
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileReadAt(hFile, 69900, abBuf.data(), 100, NULL));
    EXPECT_EQ(0, memcmp(abBuf.data(), &ab[69900], 100));
    RTVfsFileRelease(hFile);
    EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
}

TEST(VfsReadAhead, RealFiles)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string const strFile = Dir.file("data.bin");
    std::vector<uint8_t> const ab = makePattern(1000003);
    {
        RTFILE h;
        ASSERT_EQ(VINF_SUCCESS, RTFileOpen(&h, strFile.c_str(), RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE));
        ASSERT_EQ(VINF_SUCCESS, RTFileWrite(h, ab.data(), ab.size(), NULL));
        RTFileClose(h);
    }
    uint64_t const fOpen = RTFILE_OPEN_READ | RTFILE_OPEN_EXISTING | RTFILE_OPEN_DENY_NONE;
    for (size_t cbChunk : { (size_t)1000, (size_t)65536, (size_t)123457 })
    {
        SCOPED_TRACE(cbChunk);
        RTVFSIOSTREAM hSrc, hRa;
        ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmOpenNormal(strFile.c_str(), fOpen, &hSrc));
        ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 0, 0, &hRa));
        RTVfsIoStrmRelease(hSrc);
        EXPECT_TRUE(readAll(hRa, cbChunk) == ab);
        EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
    }

    RTVFSFILE hSrc, hRa;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileOpenNormal(strFile.c_str(), fOpen, &hSrc));
    ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForFile(hSrc, 0, 3, 100000, &hRa));
    RTVfsFileRelease(hSrc);
    std::vector<uint8_t> abBuf(ab.size());
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileRead(hRa, abBuf.data(), 250000, NULL));
    uint64_t offActual;
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileSeek(hRa, 0, RTFILE_SEEK_FROM_START, &offActual));
    ASSERT_EQ(VINF_SUCCESS, RTVfsFileRead(hRa, abBuf.data(), ab.size(), NULL));
    EXPECT_TRUE(abBuf == ab);
    EXPECT_EQ(0u, RTVfsFileRelease(hRa));
}

TEST(VfsReadAhead, WrappedFailuresReachTheConsumer)
{
    std::vector<uint8_t> const ab = makePattern(50000);
    RTVFSIOSTREAMOPS const Ops = tstVfsIoStreamOps(RTVFSOBJTYPE_IO_STREAM, true, false, false);
    /* Every read from the third on fails: the worker's failures only return buffers, the consumer's
       direct read meets the failure itself, after all the bytes read before it. */
    RTVFSIOSTREAMOPS OpsFailing = Ops;
    OpsFailing.pfnRead = [](void *pvThis, RTFOFF off, PRTSGBUF pSgBuf, bool fBlocking, size_t *pcbRead) -> int
    {
        TstVfsState *p = tstVfsState(pvThis);
        if (p->cReads >= 2)
        {
            p->cReads++;
            return VERR_READ_ERROR;
        }
        return tstVfsReadFirst(pvThis, off, pSgBuf, fBlocking, pcbRead);
    };
    TstVfsState *pState = newStreamState(ab);
    pState->cbMaxPerCall = 4096;
    RTVFSIOSTREAM hSrc, hRa;
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&OpsFailing, pState, RTFILE_OPEN_READ, &hSrc));
    ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 4, 4096, &hRa));
    RTVfsIoStrmRelease(hSrc);

    std::vector<uint8_t> abBuf(50000);
    size_t cbTotal = 0;
    int rc = VINF_SUCCESS;
    for (unsigned i = 0; i < 100 && rc == VINF_SUCCESS; i++)
    {
        size_t cbRead = 0;
        rc = RTVfsIoStrmRead(hRa, &abBuf[cbTotal], 1000, true, &cbRead);
        cbTotal += cbRead;
    }
    EXPECT_EQ(VERR_READ_ERROR, rc);
    EXPECT_GE(cbTotal, 1000u); /* two good reads, by the worker (4096) or the consumer (1000) */
    EXPECT_LE(cbTotal, 8192u);
    EXPECT_EQ(0, memcmp(abBuf.data(), ab.data(), cbTotal));
    EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
    delete pState;

    /* A failing position query at creation gives the reference back. */
    RTVFSIOSTREAMOPS OpsBadTell = Ops;
    OpsBadTell.pfnTell = [](void *, PRTFOFF) -> int { return VERR_SEEK; };
    pState = newStreamState(ab);
    ASSERT_EQ(VINF_SUCCESS, tstVfsNewIoStream(&OpsBadTell, pState, RTFILE_OPEN_READ, &hSrc));
    hRa = (RTVFSIOSTREAM)(uintptr_t)0x1000;
    EXPECT_EQ(VERR_SEEK, RTVfsCreateReadAheadForIoStream(hSrc, 0, 0, 0, &hRa));
    EXPECT_EQ(NIL_RTVFSIOSTREAM, hRa);
    EXPECT_EQ(0u, RTVfsIoStrmRelease(hSrc));
    EXPECT_EQ(1u, pState->cClose);
    delete pState;
}

TEST(VfsReadAhead, CloseWhileTheWorkerRunsOrSleeps)
{
    std::vector<uint8_t> const ab = makePattern(4 * 65536 + 17);
    uint64_t const nsStart = RTTimeNanoTS();
    for (unsigned i = 0; i < 50; i++)
    {
        RTVFSIOSTREAM hSrc, hRa;
        ASSERT_EQ(VINF_SUCCESS, RTVfsIoStrmFromBuffer(RTFILE_OPEN_READ, ab.data(), ab.size(), &hSrc));
        ASSERT_EQ(VINF_SUCCESS, RTVfsCreateReadAheadForIoStream(hSrc, 0, 2 + i % 3, 512 + 1000 * i, &hRa));
        RTVfsIoStrmRelease(hSrc);
        if (i % 3 == 1)
        {
            uint8_t abBuf[100];
            EXPECT_EQ(VINF_SUCCESS, RTVfsIoStrmRead(hRa, abBuf, sizeof(abBuf), true, NULL));
        }
        else if (i % 3 == 2)
            RTThreadSleep(2); /* worker done filling (or at the end) and asleep */
        EXPECT_EQ(0u, RTVfsIoStrmRelease(hRa));
    }
    /* Every close woke the worker at once instead of waiting out its idle sleep. */
    EXPECT_LT(RTTimeNanoTS() - nsStart, UINT64_C(20000000000));
}
