/*
 * Benchmarks of directories and whole files, each against its well-known
 * alternative in one run: listing 100,000 entries with RTDirReadEx (records
 * carry sizes and times) against readdir + fstatat and against
 * std::filesystem::directory_iterator with refresh() per entry, RTDirRead
 * against bare readdir; RTFileReadAll of 1 and 64 MiB against
 * open + fstat + read(2) into one buffer; RTFileCopy of 256 KiB, 1 MiB and
 * 64 MiB against std::filesystem::copy_file.  Everything lives in a
 * temporary directory (under $KIVORT_TEST_TMP or /tmp) removed at exit.
 */
#include <benchmark/benchmark.h>

#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{

// Compares RT directory and file calls with system and standard library equivalents on one
// prepared tree. The first benchDir() call builds it: a directory of g_cEntries empty files, plus
// data files named after their size; later benchmarks reuse it. The listing benchmarks walk the
// whole directory in each iteration, while the file benchmarks take a size from their
// registration, which must be one the constructor wrote. Both copy benchmarks share one
// destination name and remove it before each copy. Field sums and DoNotOptimize keep the results
// in use.
constexpr unsigned g_cEntries = 100000;

/** The scratch directory: a directory of many empty files and a few data files. */
struct BenchDir
{
    std::string strDir;
    std::string strList;
    BenchDir()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strBase = pszBase && *pszBase ? pszBase : "/tmp";
        std::error_code Ec;
        std::filesystem::create_directories(strBase, Ec);
        std::string strTemplate = strBase + "/kivort-bench-fsdir-XXXXXX";
        // On failure both strings stay empty, and the destructor then has nothing to remove.
        if (!mkdtemp(strTemplate.data()))
            return;
        strDir = strTemplate;
        strList = strDir + "/list";
        mkdir(strList.c_str(), 0755);
        for (unsigned i = 0; i < g_cEntries; i++)
        {
            // Scatters the names so that they do not follow creation order: i = 126 gives
            // entry-997794 and i = 127 gives entry-5710. The modulus is prime and larger than
            // g_cEntries, so no two names collide, and the largest product, 99999 * 7919 =
            // 791892081, fits in 32 bits.
            std::string const strName = strList + "/entry-" + std::to_string(i * 7919u % 1000003u);
            int const fd = open(strName.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
        // These sizes must cover every Arg() given to the file benchmarks below; a size registered
        // there but not listed here has no file to open.
        for (size_t cb : { (size_t)4 << 10, (size_t)256 << 10, (size_t)1 << 20, (size_t)64 << 20 })
        {
            std::vector<char> ab(cb, 'k');
            int const fd = open(dataFile(cb).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0)
            {
                if (write(fd, ab.data(), ab.size()) != (ssize_t)ab.size())
                    strDir.clear();
                close(fd);
            }
        }
    }
    ~BenchDir()
    {
        // The guard keeps remove_all from being called with an empty path when no directory was
        // made.
        if (!strDir.empty())
        {
            std::error_code Ec;
            std::filesystem::remove_all(strDir, Ec);
        }
    }
    // Only builds the path, with the size in bytes: 4 KiB becomes data-4096. The constructor and
    // the benchmarks both use it, so the names agree.
    std::string dataFile(size_t cb) const { return strDir + "/data-" + std::to_string(cb); }
    std::string copyFile() const { return strDir + "/copy"; }
};

BenchDir &benchDir()
{
    // Creating the tree is slow, but it happens in the first call, which the benchmarks make
    // before their timed loops.
    static BenchDir s_Dir;
    return s_Dir;
}


void BM_RTDirReadEx(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    for (auto _ : State)
    {
        RTDIR hDir;
        if (RT_FAILURE(RTDirOpen(&hDir, Dir.strList.c_str())))
        {
            State.SkipWithError("RTDirOpen");
            break;
        }
        RTDIRENTRYEX Entry;
        uint64_t cb = 0;
        unsigned c = 0;
        // The loop ends on the first status that is not a success, which is how the end of the
        // listing shows up. RTPATH_F_LINK_ITSELF corresponds to AT_SYMLINK_NOFOLLOW in
        // BM_ReaddirFstatat.
        while (RT_SUCCESS(RTDirReadEx(hDir, &Entry, NULL, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_ITSELF)))
        {
            // Reads both size and time so that neither is fetched for nothing. The sum has no
            // meaning of its own and may wrap, which is harmless in unsigned arithmetic.
            cb += (uint64_t)Entry.Info.cbObject + (uint64_t)Entry.Info.ModificationTime.i64NanosecondsRelativeToUnixEpoch;
            c++;
        }
        RTDirClose(hDir);
        benchmark::DoNotOptimize(cb);
        benchmark::DoNotOptimize(c);
    }
    State.SetItemsProcessed(State.iterations() * g_cEntries);
}
BENCHMARK(BM_RTDirReadEx)->Unit(benchmark::kMillisecond);

void BM_ReaddirFstatat(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    for (auto _ : State)
    {
        DIR *pDir = opendir(Dir.strList.c_str());
        uint64_t cb = 0;
        while (struct dirent *pEnt = readdir(pDir))
        {
            struct stat St;
            // Looking the name up relative to the open directory avoids building a full path and
            // resolving it again for each entry.
            if (fstatat(dirfd(pDir), pEnt->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0)
                cb += (uint64_t)St.st_size + (uint64_t)St.st_mtim.tv_nsec;
        }
        closedir(pDir);
        benchmark::DoNotOptimize(cb);
    }
    // readdir also returns "." and "..", which are examined in the loop but not counted here,
    // because the rate uses the constant.
    State.SetItemsProcessed(State.iterations() * g_cEntries);
}
BENCHMARK(BM_ReaddirFstatat)->Unit(benchmark::kMillisecond);

void BM_DirectoryIteratorRefresh(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    for (auto _ : State)
    {
        uint64_t cb = 0;
        std::error_code Ec;
        for (const auto &Entry : std::filesystem::directory_iterator(Dir.strList, Ec))
        {
            // The iterator hands out const entries while refresh() is a non-const member, hence
            // the cast.
            auto &EntryMutable = const_cast<std::filesystem::directory_entry &>(Entry);
            EntryMutable.refresh(Ec);
            cb += Entry.file_size(Ec);
        }
        benchmark::DoNotOptimize(cb);
    }
    State.SetItemsProcessed(State.iterations() * g_cEntries);
}
BENCHMARK(BM_DirectoryIteratorRefresh)->Unit(benchmark::kMillisecond);

void BM_RTDirRead(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    for (auto _ : State)
    {
        RTDIR hDir;
        if (RT_FAILURE(RTDirOpen(&hDir, Dir.strList.c_str())))
        {
            State.SkipWithError("RTDirOpen");
            break;
        }
        RTDIRENTRY Entry;
        // Summing the inode numbers uses a field of each record without asking for sizes or times;
        // BM_Readdir does the same with d_ino.
        uint64_t u = 0;
        while (RT_SUCCESS(RTDirRead(hDir, &Entry, NULL)))
            u += Entry.INodeId;
        RTDirClose(hDir);
        benchmark::DoNotOptimize(u);
    }
    State.SetItemsProcessed(State.iterations() * g_cEntries);
}
BENCHMARK(BM_RTDirRead)->Unit(benchmark::kMillisecond);

void BM_Readdir(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    for (auto _ : State)
    {
        DIR *pDir = opendir(Dir.strList.c_str());
        uint64_t u = 0;
        while (struct dirent *pEnt = readdir(pDir))
            u += pEnt->d_ino;
        closedir(pDir);
        benchmark::DoNotOptimize(u);
    }
    State.SetItemsProcessed(State.iterations() * g_cEntries);
}
BENCHMARK(BM_Readdir)->Unit(benchmark::kMillisecond);


void BM_RTFileReadAll(benchmark::State &State)
{
    // The path is built before the loop, so string handling stays out of the measured time.
    std::string const strFile = benchDir().dataFile((size_t)State.range(0));
    for (auto _ : State)
    {
        void *pv;
        size_t cb;
        if (RT_FAILURE(RTFileReadAll(strFile.c_str(), &pv, &cb)))
        {
            State.SkipWithError("RTFileReadAll");
            break;
        }
        benchmark::DoNotOptimize(pv);
        // The free call takes the size as well as the pointer, so cb must be kept from the read.
        // Releasing the buffer is timed here, as free() is in BM_OpenFstatRead.
        RTFileReadAllFree(pv, cb);
    }
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
// The values are byte counts that both select the data file and set the throughput figure;
// BM_OpenFstatRead must use the same list for the results to be comparable.
BENCHMARK(BM_RTFileReadAll)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_OpenFstatRead(benchmark::State &State)
{
    std::string const strFile = benchDir().dataFile((size_t)State.range(0));
    for (auto _ : State)
    {
        int const fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat St;
        fstat(fd, &St);
        char *pb = (char *)malloc((size_t)St.st_size);
        size_t off = 0;
        // read() may return less than asked, so off tracks the progress and the rest is requested
        // again. End of file (0) or an error (-1) ends the loop early.
        while (off < (size_t)St.st_size)
        {
            ssize_t const cb = read(fd, pb + off, (size_t)St.st_size - off);
            if (cb <= 0)
                break;
            off += (size_t)cb;
        }
        close(fd);
        benchmark::DoNotOptimize(pb);
        free(pb);
    }
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_OpenFstatRead)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);


void BM_RTFileCopy(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    std::string const strSrc = Dir.dataFile((size_t)State.range(0));
    std::string const strDst = Dir.copyFile();
    for (auto _ : State)
    {
        // Makes each copy create its destination afresh instead of replacing an existing file. The
        // result is ignored because there may be nothing to remove yet. The removal is timed in
        // both copy benchmarks.
        unlink(strDst.c_str());
        if (RT_FAILURE(RTFileCopy(strSrc.c_str(), strDst.c_str())))
        {
            State.SkipWithError("RTFileCopy");
            break;
        }
    }
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_RTFileCopy)->Arg(256 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_StdCopyFile(benchmark::State &State)
{
    BenchDir &Dir = benchDir();
    std::string const strSrc = Dir.dataFile((size_t)State.range(0));
    std::string const strDst = Dir.copyFile();
    for (auto _ : State)
    {
        unlink(strDst.c_str());
        std::error_code Ec;
        // Without copy options copy_file refuses an existing destination, so the unlink above is
        // required from the second iteration on.
        if (!std::filesystem::copy_file(strSrc, strDst, Ec))
        {
            State.SkipWithError("copy_file");
            break;
        }
    }
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_StdCopyFile)->Arg(256 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

} /* anonymous namespace */

BENCHMARK_MAIN();
