/*
 * Asynchronous I/O manager benchmark: 256 MiB read in 64 KiB aligned pieces
 * through the manager with 20 requests in flight, against a pread loop over
 * the same (cached) file, into one buffer and into 20 in turn.
 */
#include <benchmark/benchmark.h>

#include <nelk/aiomgr.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The file size is a multiple of the piece size, so the loops end exactly at the end of the file
// with no short tail: 256 MiB / 64 KiB = 4096 pieces a pass.
constexpr size_t   g_cbFile  = 256u << 20;
constexpr size_t   g_cbChunk = 64u << 10;
constexpr unsigned g_cInFlight = 20;

/** The test file, made once in a temporary directory (removed at exit). */
const std::string &benchFile()
{
    static std::string s_strFile;
    if (s_strFile.empty())
    {
        // Static because the exit handler still needs the directory name after this call returns;
        // mkdtemp replaces the X characters in place. The handler can use both statics without a
        // capture, which atexit's plain function pointer would not allow.
        static char s_szDir[] = "/tmp/bench-aiomgr-XXXXXX";
        if (!mkdtemp(s_szDir))
            abort();
        s_strFile = std::string(s_szDir) + "/data.bin";
        int fd = open(s_strFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        std::vector<uint8_t> ab(g_cbChunk, 0x5a);
        for (size_t off = 0; off < g_cbFile; off += g_cbChunk)
            if (write(fd, ab.data(), ab.size()) != (ssize_t)ab.size())
                abort();
        close(fd);
        atexit([] {
            unlink(s_strFile.c_str());
            rmdir(s_szDir);
        });
    }
    return s_strFile;
}

// Shared by the benchmark thread and the completion callback. Lock guards offNext and cDone; Cond
// tells the benchmark thread that a pass has ended.
struct ReadState
{
    RTAIOMGRFILE            hFile = NIL_RTAIOMGRFILE;
    std::vector<uint8_t *>  apBufs;
    size_t                  offNext = 0;
    size_t                  cDone = 0;
    size_t                  cTotal = g_cbFile / g_cbChunk;
    std::mutex              Lock;
    std::condition_variable Cond;
};

// The caller must hold pState->Lock, since offNext is read and advanced here. The buffer is passed
// a second time as the request's user pointer, which is how readDone gets it back for the next
// piece.
void queueRead(ReadState *pState, uint8_t *pbBuf)
{
    size_t const off = pState->offNext;
    pState->offNext += g_cbChunk;
    RTSGSEG Seg = { pbBuf, g_cbChunk };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, &Seg, 1);
    RTAioMgrFileRead(pState->hFile, (RTFOFF)off, &SgBuf, g_cbChunk, pbBuf);
}

// Keeps the queue full: a finished request hands its buffer to the next unread piece. With 4096
// pieces and 20 queued up front, the first 4076 completions queue a successor and the last 20 are
// just counted. The mutex is not recursive, so this must not run inside the RTAioMgrFileRead call
// that queueRead makes under the lock.
void readDone(RTAIOMGRFILE hFile, int rcReq, void *pvUser)
{
    ReadState *pState = (ReadState *)RTAioMgrFileGetUser(hFile);
    if (RT_FAILURE(rcReq))
        abort();
    std::lock_guard<std::mutex> Guard(pState->Lock);
    pState->cDone++;
    if (pState->offNext < g_cbFile)
        queueRead(pState, (uint8_t *)pvUser);
    // Compares completions, not offNext, which reaches the end of the file while the last requests
    // are still in flight.
    if (pState->cDone == pState->cTotal)
        pState->Cond.notify_all();
}

void BM_AioMgrReads(benchmark::State &State)
{
    RTR3InitExeNoArguments(0);
    RTFILE hFile;
    if (RTFileOpen(&hFile, benchFile().c_str(), RTFILE_OPEN_READ | RTFILE_OPEN_OPEN_CREATE | RTFILE_OPEN_DENY_NONE
                   | RTFILE_OPEN_ASYNC_IO | RTFILE_OPEN_NO_CACHE) != VINF_SUCCESS)
    {
        State.SkipWithError("open failed");
        return;
    }
    RTAIOMGR hMgr;
    RTAioMgrCreate(&hMgr, 64);
    ReadState Rs;
    RTAioMgrFileCreate(hMgr, hFile, readDone, &Rs, &Rs.hFile);
    for (unsigned i = 0; i < g_cInFlight; i++)
    {
        void *pv = nullptr;
        // With the buffer on a 4096-byte boundary, and offsets and lengths in multiples of 64 KiB,
        // the requests meet the alignment that uncached file I/O commonly asks for.
        if (posix_memalign(&pv, 4096, g_cbChunk) != 0)
            abort();
        Rs.apBufs.push_back((uint8_t *)pv);
    }
    for (auto _ : State)
    {
        // Held while the counters are reset and the first 20 reads are queued. Early completions
        // block in readDone until the wait below releases the lock.
        std::unique_lock<std::mutex> Guard(Rs.Lock);
        Rs.offNext = 0;
        Rs.cDone = 0;
        for (uint8_t *pb : Rs.apBufs)
            queueRead(&Rs, pb);
        Rs.Cond.wait(Guard, [&] { return Rs.cDone == Rs.cTotal; });
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
    // The last wait returned after all 4096 completions, so no read still uses the buffers. The
    // file object goes before its manager, and the handle and buffers after both.
    RTAioMgrFileRelease(Rs.hFile);
    RTAioMgrRelease(hMgr);
    RTFileClose(hFile);
    for (uint8_t *pb : Rs.apBufs)
        free(pb);
}
// Wall time is measured because the benchmark thread mostly sleeps in the wait; its CPU time would
// leave out work done on other threads.
BENCHMARK(BM_AioMgrReads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PreadLoop(benchmark::State &State)
{
    int fd = open(benchFile().c_str(), O_RDONLY | O_CLOEXEC);
    void *pv = nullptr;
    if (fd < 0 || posix_memalign(&pv, 4096, g_cbChunk) != 0)
    {
        State.SkipWithError("open failed");
        return;
    }
    for (auto _ : State)
        for (size_t off = 0; off < g_cbFile; off += g_cbChunk)
            if (pread(fd, pv, g_cbChunk, (off_t)off) != (ssize_t)g_cbChunk)
                abort();
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
    close(fd);
    free(pv);
}
BENCHMARK(BM_PreadLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

/**
 * The same pread loop cycling through as many buffers as the manager keeps
 * in flight: 20 x 64 KiB no longer stays in one core's cache, so this shows
 * what the manager costs beyond the data's way through memory.
 */
void BM_PreadLoopInFlightBuffers(benchmark::State &State)
{
    int fd = open(benchFile().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<void *> apv(g_cInFlight, nullptr);
    bool fOk = fd >= 0;
    // After a failure the remaining allocations are skipped and their entries stay null, which
    // free accepts.
    for (void *&rpv : apv)
        fOk = fOk && posix_memalign(&rpv, 4096, g_cbChunk) == 0;
    if (!fOk)
        State.SkipWithError("open failed");
    else
        for (auto _ : State)
        {
            size_t iBuf = 0;
            // Piece n goes to buffer n % 20: piece 19 uses the last buffer, piece 20 the first
            // again, and the final piece, 4095, buffer 15.
            for (size_t off = 0; off < g_cbFile; off += g_cbChunk, iBuf = (iBuf + 1) % g_cInFlight)
                if (pread(fd, apv[iBuf], g_cbChunk, (off_t)off) != (ssize_t)g_cbChunk)
                    abort();
        }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
    if (fd >= 0)
        close(fd);
    for (void *pv : apv)
        free(pv);
}
BENCHMARK(BM_PreadLoopInFlightBuffers)->UseRealTime()->Unit(benchmark::kMillisecond);

} /* anonymous namespace */

BENCHMARK_MAIN();
