/*
 * Tests of the lock-free circular buffer: creation failures, blocks that
 * stop at the end of the ring and continue at offset 0, empty and full rings,
 * partial releases, reset, the flag queries, and one producer and one
 * consumer thread moving a large checksummed stream through a small ring.
 */
#include <gtest/gtest.h>

#include <nelk/circbuf.h>
#include <nelk/err.h>

#include <cstring>
#include <thread>

namespace {

/** Acquires a write block, fills it with @a bFill, releases @a cbRelease (default: all). */
size_t tstWrite(PRTCIRCBUF pBuf, size_t cbWanted, uint8_t bFill, size_t cbRelease = SIZE_MAX, void **ppv = NULL)
{
    // Stays NULL and 0 unless the ring offers a block, which lets the checks below tell the two
    // cases apart.
    void  *pv = NULL;
    size_t cb = 0;
    RTCircBufAcquireWriteBlock(pBuf, cbWanted, &pv, &cb);
    if (pv)
        memset(pv, bFill, cb);
    if (ppv)
        *ppv = pv;
    // Without a block there is nothing to release. RT_MIN turns the default SIZE_MAX into the
    // whole block.
    if (cb)
        RTCircBufReleaseWriteBlock(pBuf, RT_MIN(cb, cbRelease));
    // The size acquired, not the size released, so callers can check where a block was cut off.
    return cb;
}

TEST(CircBuf, CreateFailures)
{
    // A made-up handle that is never used as a buffer; it only shows whether a failing create
    // writes to its output.
    PRTCIRCBUF pBuf = (PRTCIRCBUF)(uintptr_t)0x1234;
    EXPECT_EQ(RTCircBufCreate(&pBuf, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pBuf, (PRTCIRCBUF)(uintptr_t)0x1234); /* nothing stored */
    EXPECT_EQ(RTCircBufCreate(NULL, 16), VERR_INVALID_POINTER);
    EXPECT_EQ(RTCircBufCreate((PRTCIRCBUF *)(uintptr_t)0x100, 16), VERR_INVALID_POINTER);
    RTCircBufDestroy(NULL);

    /* Queries answer an invalid handle with 0 / false. */
    PRTCIRCBUF const pBad = (PRTCIRCBUF)(uintptr_t)0x10;
    EXPECT_EQ(RTCircBufFree(pBad), 0u);
    EXPECT_EQ(RTCircBufUsed(pBad), 0u);
    EXPECT_EQ(RTCircBufSize(pBad), 0u);
    EXPECT_FALSE(RTCircBufIsReading(pBad));
    EXPECT_FALSE(RTCircBufIsWriting(pBad));
}

// Trace for 10 bytes: writing and reading 8 leaves an empty ring at offset 8. The next request for
// 6 gets the 2 bytes up to the end, and the one after that gets 6 from offset 0.
TEST(CircBuf, BlocksWrapAtTheEnd)
{
    PRTCIRCBUF pBuf = NULL;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 10), VINF_SUCCESS);
    EXPECT_EQ(RTCircBufSize(pBuf), 10u);
    EXPECT_EQ(RTCircBufFree(pBuf), 10u);
    EXPECT_EQ(RTCircBufUsed(pBuf), 0u);

    void *pvFirst = NULL;
    EXPECT_EQ(tstWrite(pBuf, 8, 'a', SIZE_MAX, &pvFirst), 8u);
    void  *pv = NULL;
    size_t cb = 0;
    RTCircBufAcquireReadBlock(pBuf, 8, &pv, &cb);
    EXPECT_EQ(pv, pvFirst);
    EXPECT_EQ(cb, 8u);
    RTCircBufReleaseReadBlock(pBuf, 8);

    /* Six wanted, two offered: the block stops at the end of the data block. */
    void *pvTail = NULL;
    EXPECT_EQ(tstWrite(pBuf, 6, 'b', SIZE_MAX, &pvTail), 2u);
    EXPECT_EQ((uint8_t *)pvTail, (uint8_t *)pvFirst + 8);
    void *pvWrapped = NULL;
    EXPECT_EQ(tstWrite(pBuf, 6, 'c', SIZE_MAX, &pvWrapped), 6u);
    EXPECT_EQ(pvWrapped, pvFirst);

    // 8 bytes are in use, yet only 2 are offered, since a read block is one contiguous piece as
    // well. The 6 wrapped bytes need a second acquire.
    RTCircBufAcquireReadBlock(pBuf, 100, &pv, &cb);
    EXPECT_EQ(pv, pvTail);
    EXPECT_EQ(cb, 2u);
    RTCircBufReleaseReadBlock(pBuf, 2);
    RTCircBufAcquireReadBlock(pBuf, 100, &pv, &cb);
    EXPECT_EQ(pv, pvFirst);
    EXPECT_EQ(cb, 6u);
    EXPECT_EQ(memcmp(pv, "cccccc", 6), 0);
    RTCircBufReleaseReadBlock(pBuf, 6);
    RTCircBufDestroy(pBuf);
}

TEST(CircBuf, EmptyFullAndZeroSizedRequests)
{
    PRTCIRCBUF pBuf = NULL;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 16), VINF_SUCCESS);

    // Both outputs start as nonzero junk, so the checks prove that the call itself stores NULL and
    // 0.
    void  *pv = (void *)1;
    size_t cb = 1;
    RTCircBufAcquireReadBlock(pBuf, 4, &pv, &cb);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);
    EXPECT_FALSE(RTCircBufIsReading(pBuf));

    pv = (void *)1;
    RTCircBufAcquireWriteBlock(pBuf, 0, &pv, &cb);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);
    EXPECT_FALSE(RTCircBufIsWriting(pBuf));

    // The request is cut to the 16 bytes that are free, which fills the ring in one block.
    EXPECT_EQ(tstWrite(pBuf, 100, 'x'), 16u);
    EXPECT_EQ(RTCircBufFree(pBuf), 0u);
    EXPECT_EQ(RTCircBufUsed(pBuf), 16u);
    RTCircBufAcquireWriteBlock(pBuf, 1, &pv, &cb);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);

    // There is data to read here, so the empty result comes from the requested size of 0 alone.
    pv = (void *)1;
    RTCircBufAcquireReadBlock(pBuf, 0, &pv, &cb);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);
    EXPECT_FALSE(RTCircBufIsReading(pBuf));
    RTCircBufDestroy(pBuf);
}

// Trace: 20 bytes acquired and 10 released leave 10 readable; releasing 4 of those leaves the 6
// bytes "456789" for the next read.
TEST(CircBuf, FlagsPartialReleaseAndReset)
{
    PRTCIRCBUF pBuf = NULL;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 32), VINF_SUCCESS);

    void  *pvWrite = NULL;
    size_t cbWrite = 0;
    RTCircBufAcquireWriteBlock(pBuf, 20, &pvWrite, &cbWrite);
    ASSERT_EQ(cbWrite, 20u);
    EXPECT_TRUE(RTCircBufIsWriting(pBuf));
    memcpy(pvWrite, "0123456789", 10);
    RTCircBufReleaseWriteBlock(pBuf, 10); /* wrote less than acquired */
    EXPECT_FALSE(RTCircBufIsWriting(pBuf));
    EXPECT_EQ(RTCircBufUsed(pBuf), 10u);

    void  *pvRead = NULL;
    size_t cbRead = 0;
    RTCircBufAcquireReadBlock(pBuf, 100, &pvRead, &cbRead);
    ASSERT_EQ(cbRead, 10u);
    EXPECT_TRUE(RTCircBufIsReading(pBuf));
    RTCircBufReleaseReadBlock(pBuf, 4); /* the rest stays for the next acquire */
    EXPECT_FALSE(RTCircBufIsReading(pBuf));
    // This block is deliberately not released, so that the reset below finds the reading flag set.
    RTCircBufAcquireReadBlock(pBuf, 100, &pvRead, &cbRead);
    ASSERT_EQ(cbRead, 6u);
    EXPECT_EQ(memcmp(pvRead, "456789", 6), 0);

    /* Reset clears offsets, the used count and both flags. */
    RTCircBufReset(pBuf);
    EXPECT_FALSE(RTCircBufIsReading(pBuf));
    EXPECT_EQ(RTCircBufUsed(pBuf), 0u);
    EXPECT_EQ(RTCircBufFree(pBuf), 32u);
    void *pvAfterReset = NULL;
    EXPECT_EQ(tstWrite(pBuf, 100, 'z', SIZE_MAX, &pvAfterReset), 32u);
    EXPECT_EQ(pvAfterReset, pvWrite); /* offset 0 again */
    RTCircBufDestroy(pBuf);
}

/** The stream's byte at position @a off (a cheap pseudo-random sequence). */
inline uint8_t tstStreamByte(uint64_t off)
{
    // The top byte of a wrapping multiplication depends on the offset alone, so the consumer can
    // recompute any byte without sharing data with the producer. Offsets 0, 1 and 2 give 0x00,
    // 0x9e and 0x3c.
    uint64_t u = off * UINT64_C(0x9e3779b97f4a7c15);
    return (uint8_t)(u >> 56);
}

TEST(CircBuf, ProducerConsumerStream)
{
#if defined(__SANITIZE_THREAD__)
    uint64_t const cbTotal = UINT64_C(16) << 20;
#else
    uint64_t const cbTotal = UINT64_C(256) << 20;
#endif
    PRTCIRCBUF pBuf = NULL;
    ASSERT_EQ(RTCircBufCreate(&pBuf, 4093), VINF_SUCCESS); /* odd size: blocks end at odd offsets */

    // A plain variable: only the producer writes it, and it is read after the join.
    uint64_t uSumProduced = 0;
    std::thread Producer([&] {
        uint64_t off = 0;
        size_t   cbWant = 1;
        while (off < cbTotal)
        {
            void  *pv = NULL;
            size_t cb = 0;
            // Capping the request at the bytes left makes off end exactly at cbTotal, the count
            // the consumer waits for.
            RTCircBufAcquireWriteBlock(pBuf, RT_MIN(cbWant, cbTotal - off), &pv, &cb);
            // No block means that the ring is full; the producer yields until the consumer has
            // released something.
            if (!cb)
            {
                std::this_thread::yield();
                continue;
            }
            /* Release sometimes less than acquired. */
            size_t const cbUse = cb > 3 && (off & 1) ? cb - 3 : cb;
            uint8_t *pb = (uint8_t *)pv;
            for (size_t i = 0; i < cbUse; i++)
            {
                pb[i] = tstStreamByte(off + i);
                uSumProduced += pb[i];
            }
            RTCircBufReleaseWriteBlock(pBuf, cbUse);
            // Advances by what was released only. Bytes of the block that were held back are
            // produced again in the next round from the same offsets.
            off += cbUse;
            // Walks through request sizes from 1 to 5003: 1, 8, 57, 400, 2801, 4599. The last is
            // larger than the whole ring, so the cut-off case comes up too.
            cbWant = cbWant * 7 % 5003 + 1;
        }
    });

    uint64_t uSumConsumed = 0;
    uint64_t cMismatches = 0;
    uint64_t off = 0;
    size_t   cbWant = 2;
    while (off < cbTotal)
    {
        void  *pv = NULL;
        size_t cb = 0;
        // No cap is needed on this side, since the producer never puts more than cbTotal bytes
        // into the ring.
        RTCircBufAcquireReadBlock(pBuf, cbWant, &pv, &cb);
        if (!cb)
        {
            std::this_thread::yield();
            continue;
        }
        // A block of at least 6 bytes may be released by half, which still moves on by 3 or more.
        // The unread half is offered again.
        size_t const cbUse = cb > 5 && (off & 2) ? cb / 2 : cb;
        const uint8_t *pb = (const uint8_t *)pv;
        for (size_t i = 0; i < cbUse; i++)
        {
            // Adds 1 for each wrong byte, so a lost, repeated or reordered stretch shows up as a
            // count rather than as one failure per byte.
            cMismatches += pb[i] != tstStreamByte(off + i);
            uSumConsumed += pb[i];
        }
        RTCircBufReleaseReadBlock(pBuf, cbUse);
        off += cbUse;
        cbWant = cbWant * 13 % 6007 + 1;
    }
    // The join makes the producer's last writes visible; the sum and the final flags may only be
    // looked at after it.
    Producer.join();

    EXPECT_EQ(cMismatches, 0u);
    EXPECT_EQ(uSumConsumed, uSumProduced);
    EXPECT_EQ(RTCircBufUsed(pBuf), 0u);
    EXPECT_FALSE(RTCircBufIsReading(pBuf));
    EXPECT_FALSE(RTCircBufIsWriting(pBuf));
    RTCircBufDestroy(pBuf);
}

} /* anonymous namespace */
