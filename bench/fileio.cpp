/*
 * Benchmark of sequential file transfers: a 256 MiB file written and read
 * in 64 KiB blocks through RTFileWrite/RTFileRead against plain write/read
 * on the same file, in one run.  The file lives in a temporary directory
 * (under $KIVORT_TEST_TMP or /tmp) that is removed at the end; reads come
 * from the page cache, so the numbers compare the layers, not the disk.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/file.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{

// Times sequential transfers of one file through two interfaces, the RTFile calls and plain POSIX
// calls, with the same total and block size for both. All four benchmarks take the path from
// benchFile(), and both writers send the buffer from block(). Opening and closing happen inside
// the timed loop, so they count towards each iteration. The read benchmarks create nothing
// themselves: they depend on a write benchmark having run earlier in the same process, and if a
// filter selects only the reads, their open fails and is reported as an error.
constexpr size_t g_cbFile  = 256u << 20;
// The file size must stay a multiple of this. 256 MiB / 64 KiB gives exactly 4096 calls per pass;
// with a remainder the last block would run past g_cbFile and the reported byte count would be too
// low.
constexpr size_t g_cbBlock = 64u << 10;

/** The scratch directory and file, made on first use and removed at exit. */
struct BenchFile
{
    std::string strDir;
    std::string strFile;
    BenchFile()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszBase && *pszBase ? pszBase : "/tmp";
        std::error_code Ec;
        std::filesystem::create_directories(strBase, Ec);
        std::string strTemplate = strBase + "/kivort-bench-fileio-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer. If it fails, both members stay empty.
        if (mkdtemp(strTemplate.data()))
        {
            strDir  = strTemplate;
            strFile = strDir + "/data";
        }
    }
    ~BenchFile()
    {
        std::error_code Ec;
        // An empty strDir means no directory was made, so there is nothing to remove. The
        // error_code overload reports failure without throwing, which matters in a destructor.
        if (!strDir.empty())
            std::filesystem::remove_all(strDir, Ec);
    }
};

BenchFile &benchFile()
{
    // Built on the first call, which each benchmark makes before its timed loop, and destroyed at
    // normal exit.
    static BenchFile s_File;
    return s_File;
}

std::vector<uint8_t> &block()
{
    static std::vector<uint8_t> s_abBlock(g_cbBlock, 0x5a);
    return s_abBlock;
}

void BM_RTFileWrite(benchmark::State &State)
{
    // The pointer stays valid for the whole run because the static object outlives it and strFile
    // is not changed after construction.
    const char *pszFile = benchFile().strFile.c_str();
    for (auto _ : State)
    {
        RTFILE hFile;
        if (RT_FAILURE(RTFileOpen(&hFile, pszFile, RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE_REPLACE | RTFILE_OPEN_DENY_NONE)))
        {
            // SkipWithError only records the error; the return is what leaves the loop.
            State.SkipWithError("RTFileOpen failed");
            return;
        }
        for (size_t off = 0; off < g_cbFile; off += g_cbBlock)
            if (RT_FAILURE(RTFileWrite(hFile, block().data(), g_cbBlock, nullptr)))
                State.SkipWithError("RTFileWrite failed");
        RTFileClose(hFile);
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
}

void BM_PosixWrite(benchmark::State &State)
{
    const char *pszFile = benchFile().strFile.c_str();
    for (auto _ : State)
    {
        int fd = open(pszFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            State.SkipWithError("open failed");
            return;
        }
        for (size_t off = 0; off < g_cbFile; off += g_cbBlock)
            if (write(fd, block().data(), g_cbBlock) != (ssize_t)g_cbBlock)
                State.SkipWithError("write failed");
        close(fd);
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
}

void BM_RTFileRead(benchmark::State &State)
{
    const char *pszFile = benchFile().strFile.c_str();
    std::vector<uint8_t> abBuf(g_cbBlock);
    for (auto _ : State)
    {
        RTFILE hFile;
        if (RT_FAILURE(RTFileOpen(&hFile, pszFile, RTFILE_OPEN_READ | RTFILE_OPEN_DENY_NONE)))
        {
            State.SkipWithError("RTFileOpen failed");
            return;
        }
        for (size_t off = 0; off < g_cbFile; off += g_cbBlock)
            if (RT_FAILURE(RTFileRead(hFile, abBuf.data(), g_cbBlock, nullptr)))
                State.SkipWithError("RTFileRead failed");
        RTFileClose(hFile);
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
}

void BM_PosixRead(benchmark::State &State)
{
    const char *pszFile = benchFile().strFile.c_str();
    std::vector<uint8_t> abBuf(g_cbBlock);
    for (auto _ : State)
    {
        int fd = open(pszFile, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            State.SkipWithError("open failed");
            return;
        }
        // Each read continues at the descriptor's file offset. A short count is treated as an
        // error too, so the file must hold the full 256 MiB.
        for (size_t off = 0; off < g_cbFile; off += g_cbBlock)
            if (read(fd, abBuf.data(), g_cbBlock) != (ssize_t)g_cbBlock)
                State.SkipWithError("read failed");
        close(fd);
    }
    State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)g_cbFile);
}

} // namespace

/* Writes first, so the reads find the file. */
BENCHMARK(BM_RTFileWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PosixWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RTFileRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PosixRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
