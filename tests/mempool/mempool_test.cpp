/*
 * Memory pools: allocation forms, reference counts, reallocation between
 * pools, the default pool, destruction with blocks left, bad blocks and
 * handles, and concurrent allocation, retain and release in one pool.
 */
#include <nelk/err.h>
#include <nelk/mempool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// A new block starts with one reference, which belongs to the caller, so the single release brings
// the count to 0 and ends the block's life before the pool goes.
TEST(MemPool, CreateAllocReleaseDestroy)
{
    RTMEMPOOL hPool = NIL_RTMEMPOOL;
    ASSERT_EQ(RTMemPoolCreate(&hPool, "test pool"), VINF_SUCCESS);
    ASSERT_NE(hPool, NIL_RTMEMPOOL);

    void *pv = RTMemPoolAlloc(hPool, 100);
    ASSERT_NE(pv, nullptr);
    // Writes the full 100 bytes, so that a block shorter than asked for can show up as damage in
    // the calls below.
    std::memset(pv, 0xa5, 100);
    EXPECT_EQ(RTMemPoolRefCount(pv), 1U);
    EXPECT_EQ(RTMemPoolRelease(hPool, pv), 0U);
    EXPECT_EQ(RTMemPoolDestroy(hPool), VINF_SUCCESS);
}

TEST(MemPool, AllocationForms)
{
    RTMEMPOOL hPool;
    ASSERT_EQ(RTMemPoolCreate(&hPool, "forms"), VINF_SUCCESS);

    uint8_t *pbZ = (uint8_t *)RTMemPoolAllocZ(hPool, 64);
    ASSERT_NE(pbZ, nullptr);
    for (unsigned i = 0; i < 64; i++)
        EXPECT_EQ(pbZ[i], 0) << i;

    static const char s_szSrc[] = "duplicate me";
    // The size is that of the array, 13 bytes with the terminator, so the copy can be compared as
    // a string.
    char *pszDup = (char *)RTMemPoolDup(hPool, s_szSrc, sizeof(s_szSrc));
    ASSERT_NE(pszDup, nullptr);
    EXPECT_STREQ(pszDup, s_szSrc);

    // Copies 4 bytes and adds 12 zeroed ones behind them, 16 in total; the copied part has no
    // terminator of its own, hence memcmp and not a string compare.
    uint8_t *pbDupEx = (uint8_t *)RTMemPoolDupEx(hPool, s_szSrc, 4, 12);
    ASSERT_NE(pbDupEx, nullptr);
    EXPECT_EQ(std::memcmp(pbDupEx, "dupl", 4), 0);
    for (unsigned i = 4; i < 16; i++)
        EXPECT_EQ(pbDupEx[i], 0) << i;

    // A request for 0 bytes still yields a real, counted block, so null is left to mean failure.
    void *pvEmpty = RTMemPoolAlloc(hPool, 0);
    EXPECT_NE(pvEmpty, nullptr);
    EXPECT_EQ(RTMemPoolRefCount(pvEmpty), 1U);

    /* Huge sizes fail instead of wrapping. */
    EXPECT_EQ(RTMemPoolAlloc(hPool, SIZE_MAX - 8), nullptr);
    // The sum of both sizes is what overflows here: 4 + (SIZE_MAX - 2) would wrap to 1, and a tiny
    // block would be returned for a huge request.
    EXPECT_EQ(RTMemPoolDupEx(hPool, s_szSrc, 4, SIZE_MAX - 2), nullptr);

    // Both calls drop a sole reference; pbDupEx and pvEmpty are deliberately still held when the
    // pool is destroyed.
    RTMemPoolFree(hPool, pbZ);
    RTMemPoolRelease(hPool, pszDup);
    /* The rest goes with the pool. */
    EXPECT_EQ(RTMemPoolDestroy(hPool), VINF_SUCCESS);
}

TEST(MemPool, RetainTwiceReleaseThrice)
{
    RTMEMPOOL hPool;
    ASSERT_EQ(RTMemPoolCreate(&hPool, "refs"), VINF_SUCCESS);
    void *pv = RTMemPoolAlloc(hPool, 16);
    ASSERT_NE(pv, nullptr);
    // Retain and release both return the count after the change: 1 becomes 2 and 3, then 2, 1 and
    // 0. The block must not be touched once 0 was returned.
    EXPECT_EQ(RTMemPoolRetain(pv), 2U);
    EXPECT_EQ(RTMemPoolRetain(pv), 3U);
    EXPECT_EQ(RTMemPoolRefCount(pv), 3U);
    EXPECT_EQ(RTMemPoolRelease(hPool, pv), 2U);
    EXPECT_EQ(RTMemPoolRelease(NIL_RTMEMPOOL, pv), 1U);     /* the pool argument is not used */
    EXPECT_EQ(RTMemPoolRelease(hPool, pv), 0U);
    EXPECT_EQ(RTMemPoolDestroy(hPool), VINF_SUCCESS);
}

TEST(MemPool, DefaultPool)
{
    void *pv = RTMemPoolAlloc(RTMEMPOOL_DEFAULT, 32);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(RTMemPoolRefCount(pv), 1U);
    EXPECT_EQ(RTMemPoolRetain(pv), 2U);
    // Destroying the default pool reports success but does nothing: the block keeps its two
    // references, and the releases below still count down to 1 and 0.
    EXPECT_EQ(RTMemPoolDestroy(RTMEMPOOL_DEFAULT), VINF_SUCCESS);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv), 1U);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv), 0U);
    void *pvZ = RTMemPoolAllocZ(RTMEMPOOL_DEFAULT, 8);
    ASSERT_NE(pvZ, nullptr);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pvZ), 0U);
    EXPECT_EQ(RTMemPoolDestroy(NIL_RTMEMPOOL), VINF_SUCCESS);
}

TEST(MemPool, ReallocMovesOnlySoleReference)
{
    RTMEMPOOL hPool1, hPool2;
    ASSERT_EQ(RTMemPoolCreate(&hPool1, "one"), VINF_SUCCESS);
    ASSERT_EQ(RTMemPoolCreate(&hPool2, "two"), VINF_SUCCESS);

    // Five bytes take in the terminator, which the string compares after the move rely on.
    char *psz = (char *)RTMemPoolDup(hPool1, "keep", 5);
    ASSERT_NE(psz, nullptr);

    /* Two references: refused, block untouched. */
    EXPECT_EQ(RTMemPoolRetain(psz), 2U);
    // A block with other holders cannot move, since their pointers would go stale. The null result
    // leaves psz valid and its count at 2.
    EXPECT_EQ(RTMemPoolRealloc(hPool2, psz, 4000), nullptr);
    EXPECT_STREQ(psz, "keep");
    EXPECT_EQ(RTMemPoolRelease(hPool1, psz), 1U);

    /* One reference: moved to pool 2 and grown, contents kept. */
    char *pszNew = (char *)RTMemPoolRealloc(hPool2, psz, 4000);
    // From here on only pszNew may be used; the old pointer was given up by the successful call.
    ASSERT_NE(pszNew, nullptr);
    EXPECT_STREQ(pszNew, "keep");
    EXPECT_EQ(RTMemPoolRefCount(pszNew), 1U);

    /* Destroying pool 1 leaves the moved block alone; pool 2 frees it. */
    EXPECT_EQ(RTMemPoolDestroy(hPool1), VINF_SUCCESS);
    // Reads the block after its first pool is gone, which works only if the move unlinked it from
    // that pool.
    EXPECT_EQ(RTMemPoolRefCount(pszNew), 1U);
    EXPECT_EQ(RTMemPoolDestroy(hPool2), VINF_SUCCESS);
}

TEST(MemPool, ReallocEdgeForms)
{
    void *pv = RTMemPoolRealloc(RTMEMPOOL_DEFAULT, nullptr, 24);    /* allocates */
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(RTMemPoolRefCount(pv), 1U);
    // Null is the normal result of size 0, not an error: the sole reference is dropped, and pv
    // must not be released again.
    EXPECT_EQ(RTMemPoolRealloc(RTMEMPOOL_DEFAULT, pv, 0), nullptr);  /* releases */
    EXPECT_EQ(RTMemPoolRealloc(RTMEMPOOL_DEFAULT, nullptr, 0), nullptr);

    void *pv2 = RTMemPoolAlloc(RTMEMPOOL_DEFAULT, 8);
    ASSERT_NE(pv2, nullptr);
    alignas(16) static uint8_t s_abFakePool[64];
    // The static array is all zeros, so it carries no valid pool magic. A refused target pool
    // leaves the block with its reference, and the caller still has to release it.
    EXPECT_EQ(RTMemPoolRealloc(reinterpret_cast<RTMEMPOOL>(s_abFakePool), pv2, 16), nullptr);
    EXPECT_EQ(RTMemPoolRefCount(pv2), 1U);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv2), 0U);
}

TEST(MemPool, BadBlocksAndHandles)
{
    /* A fake block whose header points at a record with the wrong magic. */
    alignas(16) static uint8_t s_abFakePool[64];
    alignas(16) static uint8_t s_abFakeBlock[64];
    void *pvFakePool = s_abFakePool;
    // Plants the fake pool's address at byte 0, where the header of pvFake begins, 32 bytes before
    // the block. The header of pvNoPool begins at byte 16.
    std::memcpy(s_abFakeBlock, &pvFakePool, sizeof(pvFakePool));
    void *pvFake = s_abFakeBlock + 32;
    void *pvNoPool = s_abFakeBlock + 48;        /* header starts with zeros */
    // Clears bytes 16 to 63 only, so the pointer planted at byte 0 survives.
    std::memset(s_abFakeBlock + 16, 0, 48);

    static void * const s_apvBad[] = { pvFake, pvNoPool, reinterpret_cast<void *>(uintptr_t(0x40)),
                                        reinterpret_cast<void *>(uintptr_t(1) << 50) };
    for (void *pv : s_apvBad)
    {
        // UINT32_MAX is the error value of the three counting calls; a bad pointer has to come
        // back as this value and not as a crash.
        EXPECT_EQ(RTMemPoolRetain(pv), UINT32_MAX);
        EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv), UINT32_MAX);
        EXPECT_EQ(RTMemPoolRefCount(pv), UINT32_MAX);
        EXPECT_EQ(RTMemPoolRealloc(RTMEMPOOL_DEFAULT, pv, 8), nullptr);
    }
    // Releasing null is a harmless no-op with result 0, whereas asking for its count is an error.
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, nullptr), 0U);
    EXPECT_EQ(RTMemPoolRefCount(nullptr), UINT32_MAX);
    RTMemPoolFree(RTMEMPOOL_DEFAULT, nullptr);

    RTMEMPOOL const hFake = reinterpret_cast<RTMEMPOOL>(s_abFakePool);
    EXPECT_EQ(RTMemPoolAlloc(hFake, 8), nullptr);
    EXPECT_EQ(RTMemPoolAllocZ(hFake, 8), nullptr);
    EXPECT_EQ(RTMemPoolDup(hFake, "x", 1), nullptr);
    EXPECT_EQ(RTMemPoolDupEx(hFake, "x", 1, 1), nullptr);
    // The nil handle does not stand for the default pool: allocation refuses it, although
    // destroying it succeeds.
    EXPECT_EQ(RTMemPoolAlloc(NIL_RTMEMPOOL, 8), nullptr);
    EXPECT_EQ(RTMemPoolDestroy(hFake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTMemPoolDestroy(reinterpret_cast<RTMEMPOOL>(uintptr_t(0x10))), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTMemPoolCreate(nullptr, "x"), VERR_INVALID_POINTER);
    RTMEMPOOL hPool;
    EXPECT_EQ(RTMemPoolCreate(&hPool, nullptr), VERR_INVALID_POINTER);
}

TEST(MemPool, ConcurrentUse)
{
    RTMEMPOOL hPool;
    ASSERT_EQ(RTMemPoolCreate(&hPool, "threads"), VINF_SUCCESS);
    /* Blocks shared by all threads: each thread retains and releases them. */
    std::vector<void *> vecShared;
    // The main thread keeps the one reference each of these blocks starts with, so no worker can
    // bring a count to 0.
    for (unsigned i = 0; i < 16; i++)
        vecShared.push_back(RTMemPoolAllocZ(hPool, 48));

    static const unsigned s_cThreads = 8;
    // Workers only count what goes wrong; the total is checked after the join.
    std::atomic<unsigned> cBad{0};
    std::vector<std::thread> vecThreads;
    // iThread is captured by value because the loop changes it while earlier threads run.
    for (unsigned iThread = 0; iThread < s_cThreads; iThread++)
        vecThreads.emplace_back([&, iThread]()
        {
            std::vector<void *> vecMine;
            for (unsigned i = 0; i < 20000; i++)
            {
                // Each thread starts one block further on, yet walks through the same 16, so
                // retains and releases of different threads meet on the same counts.
                void *pvShared = vecShared[(i + iThread) % vecShared.size()];
                // The main thread's reference plus the one just taken make at least 2.
                if (RTMemPoolRetain(pvShared) < 2)
                    cBad++;
                // One round in four allocates, with sizes from 16 to 76 bytes, and a following
                // round releases, so pool list changes mix with the count changes.
                if (i % 4 == 0)
                    vecMine.push_back(RTMemPoolAlloc(hPool, 16 + i % 64));
                else if (!vecMine.empty())
                {
                    // A private block has one reference, so its release must return 0.
                    if (RTMemPoolRelease(hPool, vecMine.back()) != 0)
                        cBad++;
                    vecMine.pop_back();
                }
                if (RTMemPoolRelease(hPool, pvShared) < 1)
                    cBad++;
            }
            /* Leave the rest for the pool's destruction. */
        });
    for (auto &thread : vecThreads)
        thread.join();
    EXPECT_EQ(cBad.load(), 0U);
    // Each retain was paired with a release, so just the main thread's reference is left; a lost
    // update would show here as another number.
    for (void *pv : vecShared)
        EXPECT_EQ(RTMemPoolRefCount(pv), 1U);
    EXPECT_EQ(RTMemPoolDestroy(hPool), VINF_SUCCESS);
}
