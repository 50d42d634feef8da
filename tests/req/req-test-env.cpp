/*
 * The request tests' process set-up: the runtime is initialised once, as a
 * program would before starting threads, and assertions are kept from
 * stopping the tests that provoke them.
 */
#include <gtest/gtest.h>

#include <nelk/assert.h>
#include <nelk/initterm.h>
#include <nelk/err.h>

namespace {

class ReqTestEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RT_SUCCESS(RTR3InitExeNoArguments(0)));
        RTAssertSetMayPanic(false);
        RTAssertSetQuiet(true);
    }
};

::testing::Environment *const g_pReqTestEnv = ::testing::AddGlobalTestEnvironment(new ReqTestEnv);

} // namespace
