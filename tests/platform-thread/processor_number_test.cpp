/*
 * GetCurrentProcessorNumber: a thread pinned to one processor reads that
 * processor's number, and kernel32's export table hands the function out.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <sched.h>

TEST(PlatformProcessorNumber, FollowsThePinnedProcessor)
{
    cpu_set_t SetOld;
    ASSERT_EQ(sched_getaffinity(0, sizeof(SetOld), &SetOld), 0);
    unsigned cTried = 0;
    for (int iCpu = 0; iCpu < 64 && cTried < 4; iCpu++)
    {
        if (!CPU_ISSET(iCpu, &SetOld))
            continue;
        cpu_set_t SetOne;
        CPU_ZERO(&SetOne);
        CPU_SET(iCpu, &SetOne);
        ASSERT_EQ(sched_setaffinity(0, sizeof(SetOne), &SetOne), 0);
        EXPECT_EQ(GetCurrentProcessorNumber(), (DWORD)iCpu);
        cTried++;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(SetOld), &SetOld), 0);
    EXPECT_GT(cTried, 0u);

    HMODULE hKernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(hKernel32, nullptr);
    EXPECT_EQ((void *)GetProcAddress(hKernel32, "GetCurrentProcessorNumber"), (void *)GetCurrentProcessorNumber);
}
