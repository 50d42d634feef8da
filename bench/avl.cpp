/*
 * Benchmarks of the AVL trees and the circular buffer against the standard
 * containers, in one run:
 *  - the U32 pointer-link AVL family against std::map and std::set: insert,
 *    lookup and remove of 1M random keys (lookups and removals in an order
 *    of their own);
 *  - the lock-free circular buffer against a mutex-guarded std::deque with
 *    the same capacity: one producer and one consumer thread moving 64 MiB in
 *    chunks of a given size.
 */
#include <benchmark/benchmark.h>

#include <nelk/avl.h>
#include <nelk/circbuf.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Also the item count each tree and container benchmark reports per pass, so items per second
// means keys per second: 5 iterations count as 5,000,000 items.
constexpr size_t g_cKeys = 1000000;

/** A caller record with the node core first, as the trees expect. */
struct BenchRec
{
    // Has to stay the first member: the lookup benchmark casts the node pointer from RTAvlU32Get
    // straight to BenchRec, which is right only at offset zero.
    AVLU32NODECORE Core;
    // Index of the key in insertion order. Lookups add it up, which forces a read of the record
    // that was found.
    uint32_t       uValue;
};

/** 1M distinct random keys in insertion order, and the same keys in another order for lookups and removals. */
struct BenchKeys
{
    std::vector<uint32_t> aInsert;
    // Holds exactly the keys of aInsert, so every probe hits and the lookup loops can dereference
    // the result without a null or end check.
    std::vector<uint32_t> aProbe;

    BenchKeys()
    {
        // The fixed seed repeats the same insertion order on every run, which keeps results
        // comparable.
        std::mt19937 Rng(20240601);
        // Only filters out repeats. A million draws from 2^32 values give about 116 expected
        // collisions, so the loop runs until aInsert is full rather than a fixed number of times.
        std::set<uint32_t> Seen;
        while (aInsert.size() < g_cKeys)
        {
            uint32_t const uKey = (uint32_t)Rng();
            if (Seen.insert(uKey).second)
                aInsert.push_back(uKey);
        }
        aProbe = aInsert;
        std::shuffle(aProbe.begin(), aProbe.end(), Rng);
    }
};

// The keys are generated on the first call and shared by all later ones. That first call is slow,
// so the benchmarks make it before their timed loop.
const BenchKeys &benchKeys()
{
    static const BenchKeys s_Keys;
    return s_Keys;
}

/*
 * The AVL tree.
 */

/** Builds the tree of all keys; false if any insert was refused. */
bool avlBuild(AVLU32TREE *pTree, std::vector<BenchRec> &aRecs)
{
    // The nodes live in aRecs, so dropping the root is enough to start over. The caller must
    // supply at least g_cKeys records and must not resize or free the vector while the tree is in
    // use.
    const BenchKeys &Keys = benchKeys();
    bool fAllIn = true;
    *pTree = NULL;
    for (size_t i = 0; i < g_cKeys; i++)
    {
        // The key goes in before the insert because the tree places the node by it.
        aRecs[i].Core.Key = Keys.aInsert[i];
        aRecs[i].uValue   = (uint32_t)i;
        fAllIn &= RTAvlU32Insert(pTree, &aRecs[i].Core);
    }
    return fAllIn;
}

// Times complete rebuilds of the tree in one reused array of records. Writing the key and value of
// each record is part of the measured time.
void BM_AvlU32_Insert(benchmark::State &State)
{
    benchKeys(); /* generate the keys outside the timed loop */
    // Allocated and zeroed here, so the timed loop neither grows the array nor touches its memory
    // for the first time.
    std::vector<BenchRec> aRecs(g_cKeys);
    AVLU32TREE Tree = NULL;
    for (auto _ : State)
    {
        if (!avlBuild(&Tree, aRecs))
        {
            State.SkipWithError("insert refused");
            break;
        }
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_AvlU32_Lookup(benchmark::State &State)
{
    std::vector<BenchRec> aRecs(g_cKeys);
    AVLU32TREE Tree = NULL;
    if (!avlBuild(&Tree, aRecs))
    {
        State.SkipWithError("insert refused");
        return;
    }
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        // The values are the indexes 0 to 999,999, whose sum is 499,999,500,000. That needs 64
        // bits, and handing the sum to DoNotOptimize keeps the lookups from being optimized away.
        uint64_t uSum = 0;
        for (uint32_t uKey : Keys.aProbe)
            uSum += ((BenchRec *)RTAvlU32Get(&Tree, uKey))->uValue;
        benchmark::DoNotOptimize(uSum);
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

// A pass removes the keys one by one in probe order, so the tree has to be rebuilt before the next
// pass, with the clock stopped.
void BM_AvlU32_Remove(benchmark::State &State)
{
    std::vector<BenchRec> aRecs(g_cKeys);
    AVLU32TREE Tree = NULL;
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        State.PauseTiming();
        avlBuild(&Tree, aRecs);
        State.ResumeTiming();
        for (uint32_t uKey : Keys.aProbe)
            benchmark::DoNotOptimize(RTAvlU32Remove(&Tree, uKey));
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

/*
 * std::map and std::set.
 */

void BM_StdMap_Insert(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        // Created inside the loop so that each pass starts empty. The map allocates a node per
        // key, and that cost is part of the insert time.
        std::map<uint32_t, uint32_t> Map;
        for (size_t i = 0; i < g_cKeys; i++)
            Map.emplace(Keys.aInsert[i], (uint32_t)i);
        // Freeing a million nodes is kept off the clock. The destructor at the end of the pass
        // then finds an empty map.
        State.PauseTiming();
        Map.clear();
        State.ResumeTiming();
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_StdMap_Lookup(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    std::map<uint32_t, uint32_t> Map;
    for (size_t i = 0; i < g_cKeys; i++)
        Map.emplace(Keys.aInsert[i], (uint32_t)i);
    for (auto _ : State)
    {
        // Adds up the same insertion indexes as the AVL lookup, so both do the same work per hit.
        uint64_t uSum = 0;
        for (uint32_t uKey : Keys.aProbe)
            uSum += Map.find(uKey)->second;
        benchmark::DoNotOptimize(uSum);
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_StdMap_Remove(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        State.PauseTiming();
        std::map<uint32_t, uint32_t> Map;
        for (size_t i = 0; i < g_cKeys; i++)
            Map.emplace(Keys.aInsert[i], (uint32_t)i);
        State.ResumeTiming();
        // Erasing by key searches for the node and frees it, so deallocation counts towards the
        // removal time.
        for (uint32_t uKey : Keys.aProbe)
            benchmark::DoNotOptimize(Map.erase(uKey));
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_StdSet_Insert(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        std::set<uint32_t> Set;
        for (uint32_t uKey : Keys.aInsert)
            Set.insert(uKey);
        State.PauseTiming();
        Set.clear();
        State.ResumeTiming();
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_StdSet_Lookup(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    std::set<uint32_t> Set(Keys.aInsert.begin(), Keys.aInsert.end());
    for (auto _ : State)
    {
        // A set has no mapped value, so the keys themselves are summed. A million 32-bit keys stay
        // far below the 64-bit limit.
        uint64_t uSum = 0;
        for (uint32_t uKey : Keys.aProbe)
            uSum += *Set.find(uKey);
        benchmark::DoNotOptimize(uSum);
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

void BM_StdSet_Remove(benchmark::State &State)
{
    const BenchKeys &Keys = benchKeys();
    for (auto _ : State)
    {
        State.PauseTiming();
        std::set<uint32_t> Set(Keys.aInsert.begin(), Keys.aInsert.end());
        State.ResumeTiming();
        for (uint32_t uKey : Keys.aProbe)
            benchmark::DoNotOptimize(Set.erase(uKey));
    }
    State.SetItemsProcessed((int64_t)State.iterations() * g_cKeys);
}

/*
 * Producer/consumer: the circular buffer against a mutex-guarded deque.
 */

constexpr size_t g_cbStream   = size_t(64) << 20;
// The stream is 1024 times this size, so the data passes through the buffer many times. It holds
// 1024 chunks of 64 bytes or 16 chunks of 4096.
constexpr size_t g_cbCapacity = size_t(64) << 10;

// The benchmark thread consumes and a new thread per iteration produces. Both count down the same
// stream size, so the buffer is empty again when an iteration ends and can be reused by the next.
void BM_CircBuf_ProducerConsumer(benchmark::State &State)
{
    size_t const cbChunk = (size_t)State.range(0);
    PRTCIRCBUF pBuf = NULL;
    if (RTCircBufCreate(&pBuf, g_cbCapacity) != 0)
    {
        State.SkipWithError("RTCircBufCreate failed");
        return;
    }
    for (auto _ : State)
    {
        std::thread Producer([&] {
            uint8_t bNext = 0;
            for (size_t cbLeft = g_cbStream; cbLeft > 0;)
            {
                void  *pv = NULL;
                size_t cb = 0;
                // The request is capped by what is left of the stream, so the producer never
                // writes more than the consumer will take.
                RTCircBufAcquireWriteBlock(pBuf, std::min(cbChunk, cbLeft), &pv, &cb);
                // No bytes granted is treated as a full buffer: give up the time slice and try
                // again.
                if (!cb)
                {
                    std::this_thread::yield();
                    continue;
                }
                memset(pv, bNext++, cb);
                // Releases and counts the size granted, which may be smaller than the size asked
                // for.
                RTCircBufReleaseWriteBlock(pBuf, cb);
                cbLeft -= cb;
            }
        });
        uint64_t uSum = 0;
        for (size_t cbLeft = g_cbStream; cbLeft > 0;)
        {
            void  *pv = NULL;
            size_t cb = 0;
            // Needs no cap by cbLeft, since the producer never puts more than the stream size into
            // the buffer.
            RTCircBufAcquireReadBlock(pBuf, cbChunk, &pv, &cb);
            if (!cb)
            {
                std::this_thread::yield();
                continue;
            }
            // Must come before the release, after which the producer may overwrite the block.
            uSum += ((const uint8_t *)pv)[cb - 1];
            RTCircBufReleaseReadBlock(pBuf, cb);
            cbLeft -= cb;
        }
        Producer.join();
        benchmark::DoNotOptimize(uSum);
    }
    RTCircBufDestroy(pBuf);
    State.SetBytesProcessed((int64_t)State.iterations() * g_cbStream);
}

void BM_MutexDeque_ProducerConsumer(benchmark::State &State)
{
    size_t const cbChunk = (size_t)State.range(0);
    std::deque<uint8_t> Queue;
    std::mutex          Mutex;
    std::vector<uint8_t> abChunk(cbChunk);
    for (auto _ : State)
    {
        std::thread Producer([&] {
            std::vector<uint8_t> abOut(cbChunk);
            uint8_t bNext = 0;
            for (size_t cbLeft = g_cbStream; cbLeft > 0;)
            {
                size_t const cbThis = std::min(cbChunk, cbLeft);
                // Filled before taking the lock to keep the critical section short. A retry writes
                // the same value again, because bNext advances only after a successful insert.
                memset(abOut.data(), bNext, cbThis);
                std::unique_lock<std::mutex> Lock(Mutex);
                // Cannot wrap around: an insert never exceeds the room computed under the same
                // lock, so the queue stays within the capacity.
                size_t const cbRoom = g_cbCapacity - Queue.size();
                if (!cbRoom)
                {
                    // Unlocked before yielding, otherwise the consumer could not drain the queue.
                    Lock.unlock();
                    std::this_thread::yield();
                    continue;
                }
                size_t const cb = std::min(cbThis, cbRoom);
                Queue.insert(Queue.end(), abOut.begin(), abOut.begin() + (ptrdiff_t)cb);
                Lock.unlock();
                bNext++;
                cbLeft -= cb;
            }
        });
        uint64_t uSum = 0;
        for (size_t cbLeft = g_cbStream; cbLeft > 0;)
        {
            std::unique_lock<std::mutex> Lock(Mutex);
            size_t const cb = std::min(cbChunk, Queue.size());
            if (!cb)
            {
                Lock.unlock();
                std::this_thread::yield();
                continue;
            }
            // Copied out and erased under one lock. The sum can then be taken unlocked, since
            // abChunk is used by this thread alone.
            std::copy(Queue.begin(), Queue.begin() + (ptrdiff_t)cb, abChunk.begin());
            Queue.erase(Queue.begin(), Queue.begin() + (ptrdiff_t)cb);
            Lock.unlock();
            uSum += abChunk[cb - 1];
            cbLeft -= cb;
        }
        Producer.join();
        benchmark::DoNotOptimize(uSum);
    }
    State.SetBytesProcessed((int64_t)State.iterations() * g_cbStream);
}

} /* anonymous namespace */

BENCHMARK(BM_AvlU32_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlU32_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlU32_Remove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_Remove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSet_Remove)->Unit(benchmark::kMillisecond);
// The argument is the chunk size in bytes. Wall-clock time is used because the work is split over
// two threads, and the CPU time of the benchmark thread would miss the producer's share.
BENCHMARK(BM_CircBuf_ProducerConsumer)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutexDeque_ProducerConsumer)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
