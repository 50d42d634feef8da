/*
 * Benchmark of path globbing: RTPathGlob over a directory of 10,000 names
 * against glob(3) on the same directory in the same run, for a suffix
 * pattern ("*.txt", half the names), a bracket-and-question pattern and a
 * pattern that matches nothing.  glob(3) sorts its results; RTPathGlob
 * reports listing order (which the platform layer sorts).  The directory
 * lives under $KIVORT_TEST_TMP or /tmp and is removed at exit.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/path.h>

#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace
{

constexpr unsigned g_cNames = 10000;

struct BenchDir
{
    std::string strDir;
    std::string strDos;
    BenchDir()
    {
        const char *pszBase = getenv("KIVORT_TEST_TMP");
        std::string strTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/kivort-bench-glob-XXXXXX";
        if (!mkdtemp(strTemplate.data()))
            return;
        strDir = strTemplate;
        for (unsigned i = 0; i < g_cNames; i++)
        {
            std::string const strName = strDir + "/name-" + std::to_string(i) + (i % 2 ? ".txt" : ".dat");
            int const fd = open(strName.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
        strDos = "C:" + strDir;
        for (char &ch : strDos)
            if (ch == '/')
                ch = '\\';
    }
    ~BenchDir()
    {
        if (!strDir.empty())
            (void)!system(("rm -rf '" + strDir + "'").c_str());
    }
};

BenchDir &benchDir()
{
    static BenchDir s_Dir;
    return s_Dir;
}

const char * const g_apszPatterns[] = { "*.txt", "name-[1-3]?7.*", "*.none" };

void BM_RTPathGlob(benchmark::State &State)
{
    std::string const strPattern = benchDir().strDos + "\\" + g_apszPatterns[State.range(0)];
    uint32_t cResults = 0;
    for (auto _ : State)
    {
        PCRTPATHGLOBENTRY pHead = NULL;
        int rc = RTPathGlob(strPattern.c_str(), 0, &pHead, &cResults);
        benchmark::DoNotOptimize(rc);
        RTPathGlobFree(pHead);
    }
    State.counters["results"] = cResults;
}

void BM_glob3(benchmark::State &State)
{
    std::string const strPattern = benchDir().strDir + "/" + g_apszPatterns[State.range(0)];
    size_t cResults = 0;
    for (auto _ : State)
    {
        glob_t Glob;
        int rc = glob(strPattern.c_str(), 0, NULL, &Glob);
        benchmark::DoNotOptimize(rc);
        cResults = rc == 0 ? Glob.gl_pathc : 0;
        globfree(&Glob);
    }
    State.counters["results"] = (double)cResults;
}

} /* anonymous namespace */

BENCHMARK(BM_RTPathGlob)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glob3)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
