/*
 * Running start-up scenarios in fresh processes.  Start-up can run only once
 * per process, so each scenario is a disabled test of this program
 * (InitChild.DISABLED_*) that the parent test runs in a child process: the
 * program re-executes itself with a filter selecting that one test and with
 * the scenario's environment, and the parent checks that it passed.
 */
#ifndef TESTS_INIT_CHILD_H
#define TESTS_INIT_CHILD_H

#include <string>
#include <utility>
#include <vector>

/** What a child run gave. */
struct ChildResult
{
    int         iExitCode = -1;
    std::string strOutput;
};

/** Environment additions of a child run ("NAME", "value"). */
typedef std::vector<std::pair<std::string, std::string>> ChildEnv;

/** Runs InitChild.DISABLED_<scenario> in a child with the environment additions and extra arguments. */
ChildResult runChild(const char *pszScenario, const ChildEnv &Env = {}, const std::vector<std::string> &Args = {});

/** Expects the scenario to pass in a child process. */
#define EXPECT_CHILD_PASSES(a_pszScenario, ...) \
    do { \
        ChildResult const Res_ = runChild(a_pszScenario, ##__VA_ARGS__); \
        EXPECT_EQ(Res_.iExitCode, 0) << Res_.strOutput; \
        EXPECT_NE(Res_.strOutput.find("[  PASSED  ] 1 test"), std::string::npos) << Res_.strOutput; \
    } while (0)

/** A child environment value, or "" when unset. */
std::string childEnv(const char *pszName);

#endif /* TESTS_INIT_CHILD_H */
