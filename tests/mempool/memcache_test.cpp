/*
 * Object caches: parameter checks and the chosen alignment, the object limit,
 * constructors and destructors once per slot, failing constructors, the free
 * list, object alignment and placement, and lock-free allocation and free
 * from several threads (with and without the free list).
 */
#include <nelk/err.h>
#include <nelk/memcache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{

/** Counts constructor and destructor calls; the constructor fails while fFail is set. */
struct CTORSTATS
{
    // The counters and the switch are atomic because ConcurrentAllocAndFree runs the constructor
    // from several threads at once.
    std::atomic<unsigned> cCtors{0};
    std::atomic<unsigned> cDtors{0};
    std::atomic<bool>     fFail{false};
    // A test must set this to the object size before the first allocation. With 0 the constructor
    // writes nothing, and the destructor's check of the first byte has nothing to rely on.
    size_t                cbObject = 0;
};

// A failing call returns before it counts or writes anything, so cCtors holds successful
// constructions only. On success the whole object is filled with 0x5c, the mark that testDtor
// looks for.
DECLCALLBACK(int) testCtor(RTMEMCACHE hMemCache, void *pvObj, void *pvUser)
{
    RT_NOREF(hMemCache);
    CTORSTATS *pStats = static_cast<CTORSTATS *>(pvUser);
    if (pStats->fFail)
        return VERR_NO_TMP_MEMORY;
    pStats->cCtors++;
    std::memset(pvObj, 0x5c, pStats->cbObject);
    return VINF_SUCCESS;
}

// The first byte must still be 0x5c. A test that writes into constructed objects therefore has to
// restore the mark before the cache is destroyed, as the concurrent test does.
DECLCALLBACK(void) testDtor(RTMEMCACHE hMemCache, void *pvObj, void *pvUser)
{
    RT_NOREF(hMemCache);
    CTORSTATS *pStats = static_cast<CTORSTATS *>(pvUser);
    EXPECT_EQ(*static_cast<uint8_t *>(pvObj), 0x5c);
    pStats->cDtors++;
}

} /* anonymous namespace */

TEST(MemCache, CreateParameterChecks)
{
    // Objects may be 1 to 512 bytes and alignments are powers of two up to 64, where 0 lets the
    // cache choose. A destructor is refused without a constructor, though both together are
    // accepted, and the one nonzero flag value tried is refused.
    static const struct
    {
        size_t cbObject; size_t cbAlign; bool fCtor; bool fDtor; uint32_t fFlags; int rc;
    } s_aCases[] =
    {
        { 24,  0,   false, false, 0, VINF_SUCCESS },
        { 1,   0,   false, false, 0, VINF_SUCCESS },
        { 512, 64,  false, false, 0, VINF_SUCCESS },
        { 24,  3,   false, false, 0, VERR_NOT_POWER_OF_TWO },
        { 24,  128, false, false, 0, VERR_OUT_OF_RANGE },
        { 513, 0,   false, false, 0, VERR_INVALID_PARAMETER },
        { 0,   0,   false, false, 0, VERR_INVALID_PARAMETER },
        { 24,  0,   false, true,  0, VERR_INVALID_PARAMETER },
        { 24,  0,   true,  true,  0, VINF_SUCCESS },
        { 24,  0,   false, false, 1, VERR_INVALID_PARAMETER },
    };
    CTORSTATS Stats;
    for (auto const &Case : s_aCases)
    {
        RTMEMCACHE hCache = NIL_RTMEMCACHE;
        int rc = RTMemCacheCreate(&hCache, Case.cbObject, Case.cbAlign, UINT32_MAX, Case.fCtor ? testCtor : nullptr,
                                  Case.fDtor ? testDtor : nullptr, &Stats, Case.fFlags);
        EXPECT_EQ(rc, Case.rc) << Case.cbObject << "/" << Case.cbAlign;
        // Only a successful create leaves a cache to destroy; no objects are allocated, so the
        // callbacks do not run.
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
        }
    }
    // The null handle pointer is tested apart from the table, since the loop always passes a valid
    // one.
    EXPECT_EQ(RTMemCacheCreate(nullptr, 8, 0, 1, nullptr, nullptr, nullptr, 0), VERR_INVALID_POINTER);
}

TEST(MemCache, DefaultAlignmentAndObjectSize)
{
    /* Consecutive objects of one page are object-size apart and aligned. */
    static const struct { size_t cbObject; size_t cbAlign; uintptr_t cbStride; } s_aCases[] =
    {
        { 1, 0, 1 }, { 2, 0, 2 }, { 3, 0, 4 }, { 5, 0, 8 }, { 9, 0, 16 }, { 24, 0, 32 }, { 33, 0, 64 },
        { 100, 0, 128 }, { 24, 8, 24 }, { 10, 1, 10 }, { 512, 0, 512 },
    };
    // The stride is the object size rounded up to the alignment. By default that alignment is the
    // next power of two, capped at 64: 24 gives 32, and 100 is aligned to 64 and so takes 128. An
    // explicit alignment of 8 leaves 24 as it is.
    for (auto const &Case : s_aCases)
    {
        RTMEMCACHE hCache;
        ASSERT_EQ(RTMemCacheCreate(&hCache, Case.cbObject, Case.cbAlign, UINT32_MAX, nullptr, nullptr, nullptr, 0),
                  VINF_SUCCESS);
        // The set sorts the addresses, so the distances can be checked whatever order the cache
        // hands the slots out in.
        std::set<uintptr_t> setObjs;
        for (unsigned i = 0; i < 4; i++)
        {
            void *pv = RTMemCacheAlloc(hCache);
            ASSERT_NE(pv, nullptr);
            // Writing the full object size shows that the slot is usable to its end.
            std::memset(pv, 0xee, Case.cbObject);
            setObjs.insert((uintptr_t)pv);
        }
        // The expected alignment is derived from the stride where the cache chose it. For an
        // object of 3 bytes the stride 4 is also the alignment; for 100 bytes the stride is 128
        // and the cap gives 64.
        uintptr_t const cbAlign = Case.cbAlign ? Case.cbAlign : (Case.cbStride < 64 ? Case.cbStride : 64);
        uintptr_t uPrev = 0;
        for (uintptr_t uObj : setObjs)
        {
            EXPECT_EQ(uObj % cbAlign, 0U) << Case.cbObject;
            // The lowest object has no predecessor to measure from, and 0 marks that case.
            if (uPrev)
            {
                EXPECT_EQ(uObj - uPrev, Case.cbStride) << Case.cbObject;
            }
            uPrev = uObj;
        }
        /* The last slot of the page ends at the page end. */
        EXPECT_EQ((*setObjs.rbegin() + Case.cbStride) % 4096, 0U) << Case.cbObject;
        EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    }
}

TEST(MemCache, MaximumObjects)
{
    RTMEMCACHE hCache;
    // Ten objects of 256 bytes take 2560 bytes and fit one page, so it is the limit that stops the
    // eleventh allocation and not a lack of room.
    ASSERT_EQ(RTMemCacheCreate(&hCache, 256, 0, 10, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    std::vector<void *> vecObjs;
    for (unsigned i = 0; i < 10; i++)
    {
        void *pv = nullptr;
        ASSERT_EQ(RTMemCacheAllocEx(hCache, &pv), VINF_SUCCESS) << i;
        vecObjs.push_back(pv);
        /* All from one page. */
        EXPECT_EQ((uintptr_t)pv & ~uintptr_t(4095), (uintptr_t)vecObjs[0] & ~uintptr_t(4095));
    }
    // A slot handed out twice would collapse in the set and make the size less than 10.
    EXPECT_EQ(std::set<void *>(vecObjs.begin(), vecObjs.end()).size(), 10U);
    void *pv = nullptr;
    // The same refusal is seen through both calls: a status code from RTMemCacheAllocEx and a null
    // pointer from RTMemCacheAlloc.
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VERR_MEM_CACHE_MAX_SIZE);
    EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);

    // Freeing one object makes room for exactly one more. As it is the only free slot, the same
    // address must come back, and the next allocation fails again.
    RTMemCacheFree(hCache, vecObjs[3]);
    void *pvAgain = RTMemCacheAlloc(hCache);
    EXPECT_EQ(pvAgain, vecObjs[3]);
    EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);
    // Ten objects are still allocated here, so destroying a cache does not require them to be
    // freed first.
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);

    /* Limit 0: nothing at all. */
    ASSERT_EQ(RTMemCacheCreate(&hCache, 16, 0, 0, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VERR_MEM_CACHE_MAX_SIZE);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
}

TEST(MemCache, ManyPagesWithoutLimit)
{
    // A free list keeps its 8-byte link word inside the free object. An object of 4 bytes is too
    // small for that, while one of 64 bytes has room.
    for (size_t cbObject : { size_t(4), size_t(64) })      /* bitmap path, free-list path */
    {
        RTMEMCACHE hCache;
        ASSERT_EQ(RTMemCacheCreate(&hCache, cbObject, 0, UINT32_MAX, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
        std::set<void *> setObjs;
        // 5000 objects need at least 5 pages at 4 bytes each and at least 79 at 64 bytes, so both
        // sizes make the cache grow.
        for (unsigned i = 0; i < 5000; i++)
        {
            void *pv = RTMemCacheAlloc(hCache);
            ASSERT_NE(pv, nullptr);
            // The insertion reports false when the address is already present, which would mean a
            // live object was handed out twice.
            EXPECT_TRUE(setObjs.insert(pv).second);
        }
        std::set<uintptr_t> setPages;
        for (void *pv : setObjs)
        {
            // Clearing the low 12 bits gives the address of the 4 KiB page that holds the object.
            setPages.insert((uintptr_t)pv & ~uintptr_t(4095));
            RTMemCacheFree(hCache, pv);
        }
        /* Freed slots come back; no page is added. */
        std::set<void *> setAgain;
        for (unsigned i = 0; i < 5000; i++)
        {
            void *pv = RTMemCacheAlloc(hCache);
            ASSERT_NE(pv, nullptr);
            // Pages are compared instead of addresses because the order of reuse does not matter
            // here. An unknown page would mean that freed slots were passed over and the cache
            // grew.
            EXPECT_TRUE(setPages.count((uintptr_t)pv & ~uintptr_t(4095))) << cbObject;
            EXPECT_TRUE(setAgain.insert(pv).second);
        }
        EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    }
}

TEST(MemCache, ConstructorOncePerSlot)
{
    CTORSTATS Stats;
    // This must equal the size given to the create call, since the constructor uses it to fill the
    // object.
    Stats.cbObject = 40;
    RTMEMCACHE hCache;
    /* Two slots only, so the freed one is the one handed out again. */
    ASSERT_EQ(RTMemCacheCreate(&hCache, 40, 0, 2, testCtor, testDtor, &Stats, 0), VINF_SUCCESS);

    void *pv1 = RTMemCacheAlloc(hCache);
    void *pv2 = RTMemCacheAlloc(hCache);
    ASSERT_TRUE(pv1 && pv2);
    EXPECT_EQ(Stats.cCtors.load(), 2U);
    // The slot goes back without its destructor being called; it stays constructed, and the next
    // allocation takes it over as it is.
    RTMemCacheFree(hCache, pv1);
    void *pv3 = RTMemCacheAlloc(hCache);
    EXPECT_EQ(pv3, pv1);
    EXPECT_EQ(Stats.cCtors.load(), 2U);      /* not constructed again */
    RTMemCacheFree(hCache, pv2);             /* free but constructed */

    // One slot is in use (pv3) and one is free (pv2). Both were constructed, so destroying the
    // cache must run the destructor for each, which makes 2.
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    EXPECT_EQ(Stats.cDtors.load(), 2U);
}

TEST(MemCache, ConstructorRunsOncePerSlotOverManyRounds)
{
    CTORSTATS Stats;
    Stats.cbObject = 64;
    RTMEMCACHE hCache;
    ASSERT_EQ(RTMemCacheCreate(&hCache, 64, 0, UINT32_MAX, testCtor, testDtor, &Stats, 0), VINF_SUCCESS);
    // Distinct addresses are gathered over the ten rounds. There are 2000 allocations, but the
    // constructor count has to match the number of addresses.
    std::set<void *> setSeen;
    for (unsigned iRound = 0; iRound < 10; iRound++)
    {
        std::vector<void *> vecObjs;
        for (unsigned i = 0; i < 200; i++)
        {
            void *pv = RTMemCacheAlloc(hCache);
            ASSERT_NE(pv, nullptr);
            // The mark must survive a free and a new allocation, so the cache may not store its
            // own link word over a constructed object.
            EXPECT_EQ(*static_cast<uint8_t *>(pv), 0x5c);      /* still constructed */
            setSeen.insert(pv);
            vecObjs.push_back(pv);
        }
        for (void *pv : vecObjs)
            RTMemCacheFree(hCache, pv);
    }
    // Equality also means that slots which were not handed out were not constructed. The
    // destructor count below must match the same number.
    EXPECT_EQ(Stats.cCtors.load(), setSeen.size());
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    EXPECT_EQ(Stats.cDtors.load(), setSeen.size());
}

TEST(MemCache, FailingConstructor)
{
    CTORSTATS Stats;
    Stats.cbObject = 32;
    RTMEMCACHE hCache;
    // With a limit of one object there is no spare slot. If a failed construction lost the slot,
    // the later allocation could not succeed.
    ASSERT_EQ(RTMemCacheCreate(&hCache, 32, 0, 1, testCtor, testDtor, &Stats, 0), VINF_SUCCESS);

    Stats.fFail = true;
    void *pv = nullptr;
    // The constructor's own status reaches the caller unchanged, while the plain call can only
    // report it as null.
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VERR_NO_TMP_MEMORY);
    EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);

    /* The one slot stayed free and unconstructed: it is constructed now. */
    Stats.fFail = false;
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VINF_SUCCESS);
    EXPECT_NE(pv, nullptr);
    // The two failed attempts left the count alone, so only the successful construction shows. The
    // destructor must then run once as well.
    EXPECT_EQ(Stats.cCtors.load(), 1U);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    EXPECT_EQ(Stats.cDtors.load(), 1U);
}

TEST(MemCache, FreeListReusesNewestFirst)
{
    RTMEMCACHE hCache;
    ASSERT_EQ(RTMemCacheCreate(&hCache, 16, 0, UINT32_MAX, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    void *pvA = RTMemCacheAlloc(hCache);
    void *pvB = RTMemCacheAlloc(hCache);
    ASSERT_TRUE(pvA && pvB);
    // The list works as a stack: A is freed first and B on top of it, so B comes out before A.
    RTMemCacheFree(hCache, pvA);
    RTMemCacheFree(hCache, pvB);
    void *pvFirst = RTMemCacheAlloc(hCache);
    void *pvSecond = RTMemCacheAlloc(hCache);
    EXPECT_EQ(pvFirst, pvB);
    EXPECT_EQ(pvSecond, pvA);
    /* The link word is cleared on the way out. */
    uint64_t uLink;
    // B was linked to A while both were free, so its first 8 bytes would hold a nonzero address if
    // the link were not cleared. The copy reads them without casting the object pointer.
    std::memcpy(&uLink, pvFirst, sizeof(uLink));
    EXPECT_EQ(uLink, 0U);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
}

TEST(MemCache, BadHandlesAndObjects)
{
    // The buffer is readable and aligned to 64 bytes, so the handle is refused for its contents
    // and not for a bad address.
    alignas(64) static uint8_t s_abFake[256];
    RTMEMCACHE const hFake = reinterpret_cast<RTMEMCACHE>(s_abFake);
    void *pv = nullptr;
    EXPECT_EQ(RTMemCacheAllocEx(hFake, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemCacheAllocEx(NIL_RTMEMCACHE, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemCacheAlloc(hFake), nullptr);
    // Free returns no status. What is tested is that the call comes back without touching the
    // block or crashing.
    RTMemCacheFree(hFake, s_abFake);
    RTMemCacheFree(NIL_RTMEMCACHE, s_abFake);
    EXPECT_EQ(RTMemCacheDestroy(hFake), VERR_INVALID_HANDLE);
    // Address 0x20 lies in the first page, which is not mapped, so the handle must be turned down
    // before anything is read through it.
    EXPECT_EQ(RTMemCacheDestroy(reinterpret_cast<RTMEMCACHE>(uintptr_t(0x20))), VERR_INVALID_HANDLE);
    // Destroying the nil handle counts as success, whereas allocating from it is an error.
    EXPECT_EQ(RTMemCacheDestroy(NIL_RTMEMCACHE), VINF_SUCCESS);

    /* Objects of another cache, misplaced pointers and double frees are ignored. */
    RTMEMCACHE hCache1, hCache2;
    // The limit of 2 makes wrong frees visible: a slot released by mistake would allow one
    // allocation too many.
    ASSERT_EQ(RTMemCacheCreate(&hCache1, 32, 0, 2, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    ASSERT_EQ(RTMemCacheCreate(&hCache2, 32, 0, 2, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    void *pv1 = RTMemCacheAlloc(hCache1);
    void *pv2 = RTMemCacheAlloc(hCache2);
    ASSERT_TRUE(pv1 && pv2);
    // pv1 belongs to the first cache, so the second must ignore it. The next call passes an
    // address 4 bytes into a 32-byte slot, which is not the start of an object.
    RTMemCacheFree(hCache2, pv1);
    RTMemCacheFree(hCache1, (uint8_t *)pv1 + 4);
    RTMemCacheFree(hCache1, nullptr);
    EXPECT_EQ(RTMemCacheAllocEx(hCache1, nullptr), VERR_INVALID_POINTER);
    // This takes the second and last slot. The null result after it shows that none of the bad
    // frees gave the first one back.
    void *pv1b = RTMemCacheAlloc(hCache1);
    EXPECT_NE(pv1b, nullptr);
    EXPECT_EQ(RTMemCacheAlloc(hCache1), nullptr);    /* both slots still in use */
    EXPECT_EQ(RTMemCacheDestroy(hCache1), VINF_SUCCESS);
    EXPECT_EQ(RTMemCacheDestroy(hCache2), VINF_SUCCESS);
}

TEST(MemCache, ConcurrentAllocAndFree)
{
    /* Threads allocate and free at once; no object is ever handed out twice
       (each owner writes its mark and checks it) and the limit holds.  The
       unlimited cache (every caller's choice) keeps no count of the objects on
       its free list, which only a limit needs. */
    CTORSTATS Stats;
    // This matches the object size of the one case that uses the constructor, the third in the
    // table below.
    Stats.cbObject = 24;
    static const unsigned s_cThreads = 8;
    static const unsigned s_cPerThread = 300;
    struct { bool fCtor; size_t cb; bool fLimited; } const aCases[] =
        { { false, 24, true }, { false, 4, true }, { true, 24, true }, { false, 24, false } };
    for (auto const &Case : aCases)
    {
        RTMEMCACHE hCache;
        // The limit is exactly what the threads can hold together, 8 * 300 = 2400. No thread
        // should therefore be refused, and a null pointer means that a slot went missing.
        uint32_t const cMax = s_cThreads * s_cPerThread;
        ASSERT_EQ(RTMemCacheCreate(&hCache, Case.cb, 0, Case.fLimited ? cMax : UINT32_MAX, Case.fCtor ? testCtor : nullptr,
                                   Case.fCtor ? testDtor : nullptr, &Stats, 0), VINF_SUCCESS);
        // Threads only count their failures here; the test checks the sum once they have finished.
        std::atomic<unsigned> cBad{0};
        std::vector<std::thread> vecThreads;
        // The thread number is captured by value because the loop changes it while threads are
        // running. The rest is captured by reference and outlives the threads, which are joined
        // within the same pass.
        for (unsigned iThread = 0; iThread < s_cThreads; iThread++)
            vecThreads.emplace_back([&, iThread]()
            {
                // The marks run from 1 to 8, so they differ between threads and also from a zeroed
                // object.
                uint8_t const bMark = (uint8_t)(iThread + 1);
                std::vector<uint8_t *> vecMine;
                for (unsigned iRound = 0; iRound < 200; iRound++)
                {
                    while (vecMine.size() < s_cPerThread)
                    {
                        uint8_t *pb = (uint8_t *)RTMemCacheAlloc(hCache);
                        if (!pb)
                        {
                            cBad++;
                            break;
                        }
                        std::memset(pb, bMark, Case.cb);
                        vecMine.push_back(pb);
                    }
                    // Rounds 0, 3, 6 and so on give everything back, while the others keep 150
                    // objects. The cache thus sees both full drains and partly used pages.
                    size_t const cKeep = iRound % 3 == 0 ? 0 : s_cPerThread / 2;
                    while (vecMine.size() > cKeep)
                    {
                        uint8_t *pb = vecMine.back();
                        vecMine.pop_back();
                        // Another thread that was handed the same object would have written its
                        // own mark over this one.
                        for (size_t off = 0; off < Case.cb; off++)
                            if (pb[off] != bMark)
                            {
                                cBad++;
                                break;
                            }
                        if (Case.fCtor)
                            std::memset(pb, 0x5c, Case.cb);     /* what the destructor checks */
                        // Once freed, the object may belong to another thread at once, so the
                        // check and the refill have to come before this call.
                        RTMemCacheFree(hCache, pb);
                    }
                }
                // The last round is number 199, and 199 % 3 is 1, so each thread still holds up to
                // 150 objects to give back here.
                for (uint8_t *pb : vecMine)
                {
                    if (Case.fCtor)
                        std::memset(pb, 0x5c, Case.cb);
                    RTMemCacheFree(hCache, pb);
                }
            });
        // Joining comes before the count is read and before the main thread uses the cache again,
        // so no worker is still changing either.
        for (auto &thread : vecThreads)
            thread.join();
        EXPECT_EQ(cBad.load(), 0U) << Case.cb << " ctor " << Case.fCtor << " limited " << Case.fLimited;

        /* Everything was given back: the whole limit can be taken again (from the
           unlimited cache, as many objects as the threads held at most). */
        std::vector<void *> vecAll;
        // Taking 2400 objects in a row succeeds only if no slot was lost in the races above. The
        // set below then shows that none was handed out twice.
        for (uint32_t i = 0; i < cMax; i++)
        {
            void *pv = RTMemCacheAlloc(hCache);
            ASSERT_NE(pv, nullptr) << i;
            vecAll.push_back(pv);
        }
        if (Case.fLimited)
        {
            EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);
        }
        EXPECT_EQ(std::set<void *>(vecAll.begin(), vecAll.end()).size(), cMax);
        // The objects are still allocated, and the main thread has not written to them. In the
        // constructor case they therefore still carry the 0x5c that testDtor expects.
        EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    }
}
