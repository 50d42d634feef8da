/*
 * Tests of the platform layer's test-only fault injection.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// The teardown drops whatever is still armed, because the fault counters outlive a test: a count
// left over from one test would make real calls fail in the next.
class PlatFaultTest : public ::testing::Test
{
protected:
    void TearDown() override { platFaultReset(); }
};

} /* anonymous namespace */

TEST_F(PlatFaultTest, FailsTheGivenNumberOfCallsWithTheGivenError)
{
    // Nothing is armed yet, so the check answers false and no count is used up.
    EXPECT_FALSE(platFaultCheck("VirtualAlloc"));
    platFaultInject("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY, 2);
    for (int i = 0; i < 2; i++)
    {
        // Clearing the last error before each call shows that the value read afterwards was set by
        // the failing call itself.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
    // Third call after a count of 2: the fault is used up, so this one really allocates and has to
    // be released.
    void *pv = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(pv, nullptr);
    EXPECT_TRUE(VirtualFree(pv, 0, MEM_RELEASE));
}

TEST_F(PlatFaultTest, ArmsByNameAndDisarms)
{
    // Both counts are higher than the checks made below, so a later false comes from disarming and
    // not from a count that ran out.
    platFaultInject("VirtualQuery", ERROR_INVALID_PARAMETER, 5);
    platFaultInject("VirtualFree", ERROR_INVALID_ADDRESS, 5);
    EXPECT_FALSE(platFaultCheck("VirtualProtect"));
    EXPECT_TRUE(platFaultCheck("VirtualQuery"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Arming with 0 drops the four VirtualQuery faults still left of the five, while those of
    // VirtualFree stay armed.
    platFaultInject("VirtualQuery", ERROR_INVALID_PARAMETER, 0);
    EXPECT_FALSE(platFaultCheck("VirtualQuery"));
    EXPECT_TRUE(platFaultCheck("VirtualFree"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));

    platFaultReset();
    EXPECT_FALSE(platFaultCheck("VirtualFree"));
}

TEST_F(PlatFaultTest, ThreadsConsumeExactlyTheArmedCount)
{
    // Eight threads make 500 checks each, 4000 in all against 1000 armed faults, so the count
    // reaches zero while threads compete for it.
    platFaultInject("VirtualProtect", ERROR_ACCESS_DENIED, 1000);
    std::atomic<unsigned> cFailed{0};
    std::vector<std::thread> aThreads;
    for (int iThread = 0; iThread < 8; iThread++)
        aThreads.emplace_back([&cFailed]
        {
            for (int i = 0; i < 500; i++)
                if (platFaultCheck("VirtualProtect"))
                {
                    cFailed++;
                    // The last error belongs to the calling thread, so it has to be read here and
                    // not after the join.
                    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
                }
        });
    for (std::thread &Thread : aThreads)
        Thread.join();
    // A lost update in the counter would show as a total above or below 1000.
    EXPECT_EQ(cFailed.load(), 1000u);
    EXPECT_FALSE(platFaultCheck("VirtualProtect"));
}
