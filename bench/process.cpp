/*
 * Benchmark of starting and reaping a child: RTProcCreate of /bin/true
 * followed by a blocking RTProcWait, against posix_spawn of /bin/true
 * followed by waitpid, in one run.
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/process.h>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It passes the parent's environment on to
// posix_spawn.
extern char **environ;

namespace
{

void BM_RTProcCreateWait(benchmark::State &State)
{
    // Initialises the runtime before its process functions are used, outside the timed loop.
    RTR3InitExeNoArguments(0);
    const char *apszArgs[] = { "/bin/true", nullptr };
    for (auto _ : State)
    {
        RTPROCESS pid = NIL_RTPROCESS;
        if (RT_FAILURE(RTProcCreate("/bin/true", apszArgs, RTENV_DEFAULT, 0, &pid)))
        {
            State.SkipWithError("RTProcCreate failed");
            return;
        }
        RTPROCSTATUS Status;
        // Blocks until the child ends and collects its status. Each child is reaped before the
        // next starts, so no zombies pile up.
        if (RT_FAILURE(RTProcWait(pid, RTPROCWAIT_F_BLOCK, &Status)) || Status.iStatus != 0)
        {
            State.SkipWithError("RTProcWait failed");
            return;
        }
    }
}
// Time spent blocked on the child isn't CPU time of this process, so wall-clock time is the
// meaningful measure.
BENCHMARK(BM_RTProcCreateWait)->UseRealTime();

void BM_PosixSpawnWaitpid(benchmark::State &State)
{
    // The argument array holds pointers to non-const char, so a writable copy replaces the string
    // literal.
    char szTrue[] = "/bin/true";
    char *apszArgs[] = { szTrue, nullptr };
    for (auto _ : State)
    {
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, apszArgs, environ) != 0)
        {
            State.SkipWithError("posix_spawn failed");
            return;
        }
        int iStatus = 0;
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
        if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        {
            State.SkipWithError("waitpid failed");
            return;
        }
    }
}
BENCHMARK(BM_PosixSpawnWaitpid)->UseRealTime();

} /* namespace */

BENCHMARK_MAIN();
