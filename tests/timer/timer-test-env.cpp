/*
 * The timer tests' process set-up: the runtime is initialised once, as a
 * program would before starting timers.
 */
#include <gtest/gtest.h>

#include <nelk/initterm.h>
#include <nelk/err.h>

namespace {

class TimerTestEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RT_SUCCESS(RTR3InitExeNoArguments(0)));
    }
};

::testing::Environment *const g_pTimerTestEnv = ::testing::AddGlobalTestEnvironment(new TimerTestEnv);

} // namespace
