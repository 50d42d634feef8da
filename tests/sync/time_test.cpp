/*
 * Tests of the monotonic clocks: they advance with real time, never go back,
 * and the millisecond forms agree with the nanosecond ones.
 */
#include <gtest/gtest.h>

#include <nelk/time.h>

#include "sync-test-util.h"

// Samples the clocks around a sleep, then in a tight loop, comparing differences since absolute
// values mean nothing here.
TEST(Time, ClocksAdvanceTogether)
{
    uint64_t const nsSys0 = RTTimeSystemNanoTS();
    uint64_t const ns0 = RTTimeNanoTS();
    uint64_t const ms0 = RTTimeMilliTS();
    uint64_t const msSys0 = RTTimeSystemMilliTS();
    EXPECT_GT(ns0, 0u);
    // Order matters: the nanosecond clock is read after ms0, so its value in milliseconds cannot
    // be smaller.
    EXPECT_LE(ms0, RTTimeNanoTS() / 1000000);
    EXPECT_GE(msSys0, nsSys0 / 1000000);
    Sleep(50);
    uint64_t const ns1 = RTTimeNanoTS();
    uint64_t const nsSys1 = RTTimeSystemNanoTS();
    // Allows 1 ms less than the 50 slept.
    EXPECT_GE(ns1 - ns0, UINT64_C(49000000));
    EXPECT_LT(ns1 - ns0, UINT64_C(2000000000));
    EXPECT_GE(nsSys1 - nsSys0, UINT64_C(49000000));
    EXPECT_GE(RTTimeMilliTS() - ms0, 49u);
    EXPECT_GE(RTTimeSystemMilliTS() - msSys0, 49u);
}

TEST(Time, NeverGoesBack)
{
    uint64_t nsPrev = RTTimeNanoTS();
    uint64_t msPrev = RTTimeMilliTS();
    for (int i = 0; i < 100000; i++)
    {
        uint64_t const ns = RTTimeNanoTS();
        uint64_t const ms = RTTimeMilliTS();
        // Equal readings are fine, as calls may fall within one tick.
        ASSERT_GE(ns, nsPrev);
        ASSERT_GE(ms, msPrev);
        nsPrev = ns;
        msPrev = ms;
    }
}
