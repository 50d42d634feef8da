/*
 * The child-process runner of the start-up tests (child.h).
 */
#include "child.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Re-executes the running program with a filter for one disabled test and collects its output and
// exit status. Argument and environment strings are completed before the spawn, the pipe is
// drained to end of file, and only then is the child reaped. An exit code of -1 means no status
// was obtained.
extern char **environ;

ChildResult runChild(const char *pszScenario, const ChildEnv &Env, const std::vector<std::string> &Args)
{
    ChildResult Res;

    std::vector<std::string> vecArgs = { "/proc/self/exe",
                                         std::string("--gtest_filter=InitChild.DISABLED_") + pszScenario,
                                         "--gtest_also_run_disabled_tests" };
    vecArgs.insert(vecArgs.end(), Args.begin(), Args.end());
    // Pointers are taken only once vecArgs is complete, since growing it could move the strings.
    std::vector<char *> vecArgv;
    for (std::string &rArg : vecArgs)
        vecArgv.push_back(rArg.data());
    vecArgv.push_back(nullptr);

    /* The parent's environment, without the variables the scenario sets. */
    std::vector<std::string> vecEnv;
    for (char **ppsz = environ; *ppsz; ppsz++)
    {
        // The '=' check keeps longer names: overriding PATH does not drop PATHEXT=x.
        bool fOverridden = false;
        for (const auto &rVar : Env)
            if (std::strncmp(*ppsz, rVar.first.c_str(), rVar.first.size()) == 0 && (*ppsz)[rVar.first.size()] == '=')
                fOverridden = true;
        if (!fOverridden)
            vecEnv.push_back(*ppsz);
    }
    for (const auto &rVar : Env)
        vecEnv.push_back(rVar.first + "=" + rVar.second);
    std::vector<char *> vecEnvp;
    for (std::string &rVar : vecEnv)
        vecEnvp.push_back(rVar.data());
    vecEnvp.push_back(nullptr);

    // Close-on-exec leaves the child only the copies on descriptors 1 and 2.
    int aFds[2];
    if (pipe2(aFds, O_CLOEXEC) != 0)
        return Res;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, aFds[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, aFds[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &Actions, nullptr, vecArgv.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&Actions);
    // While the parent held this write end, the read loop would never see end of file.
    close(aFds[1]);
    if (rc != 0)
    {
        close(aFds[0]);
        Res.strOutput = "posix_spawn failed";
        return Res;
    }

    char achBuf[4096];
    ssize_t cbRead;
    // Reading before waitpid keeps a child with much output from blocking on a full pipe.
    while ((cbRead = read(aFds[0], achBuf, sizeof(achBuf))) > 0)
        Res.strOutput.append(achBuf, (size_t)cbRead);
    close(aFds[0]);

    int iStatus = 0;
    // Death by signal 6 gives 134.
    if (waitpid(pid, &iStatus, 0) == pid)
        Res.iExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    return Res;
}

std::string childEnv(const char *pszName)
{
    const char *pszValue = std::getenv(pszName);
    return pszValue ? pszValue : "";
}
