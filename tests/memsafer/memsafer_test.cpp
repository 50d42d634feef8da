/*
 * Tests of the safer allocator: placement between guard pages, argument
 * checks, scrambling, the three ways a reallocation can go, the flag rules,
 * wiping and the locked-pages path through a fake support-driver session.
 * Faults and the fake session are exercised in forked children so that the
 * test process itself stays clean.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/err.h>
#include <nelk/initterm.h>
#include <nelk/memsafer.h>
#include <nelk/sup.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../mem/procmaps.h"

namespace
{

constexpr uintptr_t g_cbPage = 4096;

uintptr_t pageOf(const void *pv)
{
    return reinterpret_cast<uintptr_t>(pv) & ~(g_cbPage - 1);
}

bool isAccessible(uintptr_t uAddr)
{
    std::string const strPerms = testMapsPerms(uAddr);
    return !strPerms.empty() && strPerms[0] == 'r';
}

bool allZero(const uint8_t *pb, size_t cb)
{
    for (size_t i = 0; i < cb; i++)
        if (pb[i])
            return false;
    return true;
}

/** Allocates a one-byte block whose offset in its page is at least offMin. */
uint8_t *allocWithOffsetAtLeast(uintptr_t offMin)
{
    for (unsigned i = 0; i < 1000; i++)
    {
        uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(1, "test"));
        if (!pb)
            return nullptr;
        if ((reinterpret_cast<uintptr_t>(pb) & (g_cbPage - 1)) >= offMin)
            return pb;
        RTMemSaferFree(pb, 1);
    }
    return nullptr;
}

/** Decides the support-driver session for the real driver, which the test
 *  machine has not: locked pages then cannot be had.  (Before any session is
 *  tried, the support library answers as a fake session would.) */
void decideForMissingDriver()
{
    ASSERT_EQ(RTR3InitExeNoArguments(0), VINF_SUCCESS);
    EXPECT_EQ(SUPR3Init(nullptr), VERR_VM_DRIVER_NOT_INSTALLED);
}

class MemSaferDeathTest : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} /* anonymous namespace */


TEST(MemSafer, OneByteBlockSitsBetweenGuardPages)
{
    for (unsigned iRound = 0; iRound < 32; iRound++)
    {
        uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(1, "test"));
        ASSERT_NE(pb, nullptr);
        uintptr_t const uAddr = reinterpret_cast<uintptr_t>(pb);
        EXPECT_EQ(uAddr & 15, 0u);
        EXPECT_LE(uAddr & (g_cbPage - 1), 2048u);
        EXPECT_EQ(pb[0], 0);
        EXPECT_TRUE(isAccessible(pageOf(pb)));
        EXPECT_FALSE(isAccessible(pageOf(pb) - g_cbPage));
        EXPECT_FALSE(isAccessible(pageOf(pb) + g_cbPage));
        RTMemSaferFree(pb, 1);
    }
}


TEST_F(MemSaferDeathTest, GuardPagesFault)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(100, "test"));
    ASSERT_NE(pb, nullptr);
    volatile uint8_t *pbBefore = reinterpret_cast<volatile uint8_t *>(pageOf(pb) - 1);
    volatile uint8_t *pbAfter  = reinterpret_cast<volatile uint8_t *>(pageOf(pb) + g_cbPage);
    EXPECT_DEATH((void)*pbBefore, "");
    EXPECT_DEATH((void)*pbAfter, "");
    RTMemSaferFree(pb, 100);
}


TEST(MemSafer, AllocationArguments)
{
    struct
    {
        size_t   cb;
        uint32_t fFlags;
        int      rcExpect;
    } const s_aTests[] =
    {
        { 0,                                0, VERR_INVALID_PARAMETER },
        { RTMEMSAFER_MAX_ALLOC + 1,         0, VERR_ALLOCATION_TOO_BIG },
        { ~(size_t)0,                       0, VERR_ALLOCATION_TOO_BIG },
        { 16,                               2, VERR_INVALID_FLAGS },
        { 16,                      0x80000000, VERR_INVALID_FLAGS },
        /* No support driver in the test process: locked pages cannot be had
           (the request goes to no device). */
        { 16, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, VERR_INVALID_HANDLE },
        { 16,                               0, VINF_SUCCESS },
        { RTMEMSAFER_MAX_ALLOC,             0, VINF_SUCCESS },
    };
    decideForMissingDriver();
    for (auto const &Test : s_aTests)
    {
        void *pv = reinterpret_cast<void *>(uintptr_t(0x1234));
        EXPECT_EQ(RTMemSaferAllocZExTag(&pv, Test.cb, Test.fFlags, "test"), Test.rcExpect) << Test.cb << " " << Test.fFlags;
        if (RT_SUCCESS(Test.rcExpect))
        {
            ASSERT_NE(pv, nullptr);
            EXPECT_TRUE(allZero(static_cast<uint8_t *>(pv), Test.cb));
            RTMemSaferFree(pv, Test.cb);
        }
        else
            EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(RTMemSaferAllocZExTag(nullptr, 16, 0, "test"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemSaferAllocZTag(0, "test"), nullptr);
    EXPECT_EQ(RTMemSaferAllocZTag(RTMEMSAFER_MAX_ALLOC + 1, "test"), nullptr);
}


TEST(MemSafer, ScrambleTouchesWholeWordsAndRestores)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(20, "test"));
    ASSERT_NE(pb, nullptr);
    for (unsigned i = 0; i < 20; i++)
        pb[i] = uint8_t(i + 1);
    uint8_t abOrg[48];
    std::memcpy(abOrg, pb, sizeof(abOrg));

    EXPECT_EQ(RTMemSaferScramble(pb, 20), VINF_SUCCESS);
    /* Four 64-bit words are XORed with one key, nothing behind them. */
    uint64_t auKey[4];
    for (unsigned i = 0; i < 4; i++)
    {
        uint64_t uNow, uOrg;
        std::memcpy(&uNow, pb + i * 8, 8);
        std::memcpy(&uOrg, abOrg + i * 8, 8);
        auKey[i] = uNow ^ uOrg;
    }
    EXPECT_NE(auKey[0], 0u);
    EXPECT_EQ(auKey[1], auKey[0]);
    EXPECT_EQ(auKey[2], auKey[0]);
    EXPECT_EQ(auKey[3], auKey[0]);
    EXPECT_EQ(std::memcmp(pb + 32, abOrg + 32, 16), 0);

    EXPECT_EQ(RTMemSaferUnscramble(pb, 20), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(pb, abOrg, sizeof(abOrg)), 0);
    EXPECT_EQ(RTMemSaferScramble(pb, 20), VINF_SUCCESS);
    EXPECT_EQ(RTMemSaferScramble(pb, 20), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(pb, abOrg, sizeof(abOrg)), 0);
    RTMemSaferFree(pb, 20);
}


TEST(MemSafer, ReallocShrinkKeepsAddressAndWipesTail)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(256, "test"));
    ASSERT_NE(pb, nullptr);
    std::memset(pb, 0x5a, 256);
    uint8_t *pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(256, pb, 64, "test"));
    EXPECT_EQ(pbNew, pb);
    for (unsigned i = 0; i < 64; i++)
        ASSERT_EQ(pb[i], 0x5a);
    unsigned cSecret = 0;
    for (unsigned i = 64; i < 256; i++)
        cSecret += pb[i] == 0x5a;
    EXPECT_LT(cSecret, 16u);        /* random now; a handful may match by chance */

    /* Growing back within the page keeps the address and zeroes the new bytes. */
    pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(64, pb, 200, "test"));
    EXPECT_EQ(pbNew, pb);
    EXPECT_TRUE(allZero(pb + 64, 136));
    RTMemSaferFree(pb, 200);
}


TEST(MemSafer, ReallocGrowMovesDownWithinPages)
{
    uint8_t *pb = allocWithOffsetAtLeast(64);
    ASSERT_NE(pb, nullptr);
    uintptr_t const off   = reinterpret_cast<uintptr_t>(pb) & (g_cbPage - 1);
    size_t const    cbFull = g_cbPage - off;   /* exactly up to the last guard page */

    uint8_t *pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(1, pb, cbFull, "test"));
    ASSERT_EQ(pbNew, pb);
    for (size_t i = 0; i < cbFull; i++)
        pb[i] = uint8_t(i * 7 + 3);

    pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(cbFull, pb, cbFull + 16, "test"));
    ASSERT_NE(pbNew, nullptr);
    EXPECT_LT(pbNew, pb);
    EXPECT_EQ(pageOf(pbNew), pageOf(pb));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pbNew) & 15, 0u);
    for (size_t i = 0; i < cbFull; i++)
        ASSERT_EQ(pbNew[i], uint8_t(i * 7 + 3)) << i;
    EXPECT_TRUE(allZero(pbNew + cbFull, 16));
    EXPECT_FALSE(isAccessible(pageOf(pbNew) + g_cbPage));

    /* The old address is no longer known; the new one is. */
    void *pvDummy = nullptr;
    EXPECT_EQ(RTMemSaferReallocZExTag(8, pb, 4, &pvDummy, 0, "test"), VERR_INVALID_POINTER);
    RTMemSaferFree(pbNew, cbFull + 16);
}


TEST(MemSafer, ReallocPastDataAreaMovesToNewAllocation)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(100, "test"));
    ASSERT_NE(pb, nullptr);
    for (unsigned i = 0; i < 100; i++)
        pb[i] = uint8_t(i ^ 0x33);
    uint8_t *pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(100, pb, 3 * g_cbPage, "test"));
    ASSERT_NE(pbNew, nullptr);
    EXPECT_NE(pageOf(pbNew), pageOf(pb));
    for (unsigned i = 0; i < 100; i++)
        ASSERT_EQ(pbNew[i], uint8_t(i ^ 0x33));
    EXPECT_TRUE(allZero(pbNew + 100, 3 * g_cbPage - 100));
    RTMemSaferFree(pbNew, 3 * g_cbPage);
}


TEST(MemSafer, ReallocEdgeCases)
{
    void *pv = nullptr;
    /* Size 0 both ways fails like an allocation of 0 bytes. */
    EXPECT_EQ(RTMemSaferReallocZExTag(0, nullptr, 0, &pv, 0, "test"), VERR_INVALID_PARAMETER);
    /* Old size 0 allocates. */
    ASSERT_EQ(RTMemSaferReallocZExTag(0, nullptr, 32, &pv, 0, "test"), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    /* New size 0 frees. */
    void *pvOut = reinterpret_cast<void *>(uintptr_t(0x1234));
    EXPECT_EQ(RTMemSaferReallocZExTag(32, pv, 0, &pvOut, 0, "test"), VINF_SUCCESS);
    EXPECT_EQ(pvOut, nullptr);
    /* ... so the block is gone. */
    EXPECT_EQ(RTMemSaferReallocZExTag(32, pv, 64, &pvOut, 0, "test"), VERR_INVALID_POINTER);

    /* The record's size counts, not the one the caller claims. */
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(48, "test"));
    ASSERT_NE(pb, nullptr);
    std::memset(pb, 0x11, 48);
    uint8_t *pbNew = static_cast<uint8_t *>(RTMemSaferReallocZTag(4, pb, 5000, "test"));
    ASSERT_NE(pbNew, nullptr);
    for (unsigned i = 0; i < 48; i++)
        ASSERT_EQ(pbNew[i], 0x11);
    EXPECT_TRUE(allZero(pbNew + 48, 5000 - 48));
    RTMemSaferFree(pbNew, 5000);
}


TEST(MemSafer, ReallocToLockedPagesWithoutDriverKeepsBlock)
{
    decideForMissingDriver();
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(40, "test"));
    ASSERT_NE(pb, nullptr);
    pb[0] = 0x42;
    void *pvNew = nullptr;
    EXPECT_EQ(RTMemSaferReallocZExTag(40, pb, 40, &pvNew, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, "test"),
              VERR_INVALID_HANDLE);
    EXPECT_EQ(pvNew, nullptr);
    EXPECT_EQ(pb[0], 0x42);
    RTMemSaferFree(pb, 40);
}


TEST(MemSafer, FreeOfUnknownAddressDoesNothing)
{
    RTMemSaferFree(nullptr, 10);
    uint8_t abStack[64];
    std::memset(abStack, 0x77, sizeof(abStack));
    RTMemSaferFree(abStack, sizeof(abStack));
    for (uint8_t b : abStack)
        ASSERT_EQ(b, 0x77);
    uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(64, "test"));
    ASSERT_NE(pb, nullptr);
    pb[1] = 0x99;
    RTMemSaferFree(pb + 16, 16);    /* not the block's address */
    EXPECT_EQ(pb[1], 0x99);
    RTMemSaferFree(pb, 64);
}


TEST_F(MemSaferDeathTest, FreeWipesTheSecret)
{
#if defined(KIVORT_TEST_ASAN)
    GTEST_SKIP() << "reads memory after it went back to the heap";
#endif
    /* The pages go back to the heap after the free; peek at them in a child. */
    EXPECT_EXIT(
        {
            uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(512, "test"));
            if (!pb)
                std::_Exit(2);
            std::memset(pb, 0xa5, 512);
            /* A caller that under-states the size must not leave the rest behind. */
            RTMemSaferFree(pb, 16);
            unsigned cSecret = 0;
            for (unsigned i = 0; i < 512; i++)
                cSecret += pb[i] == 0xa5;
            std::_Exit(cSecret < 16 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}


TEST_F(MemSaferDeathTest, LockedPagesBeforeAnySession)
{
    EXPECT_EXIT(
        {
            /* No session tried yet: the support library answers as a fake one. */
            unsetenv("KIVO_SUPLIB_FAKE");
            void *pv = nullptr;
            if (RTMemSaferAllocZExTag(&pv, 100, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, "test") != VINF_SUCCESS)
                std::_Exit(10);
            if (isAccessible(pageOf(pv) - g_cbPage) || isAccessible(pageOf(pv) + g_cbPage))
                std::_Exit(11);
            RTMemSaferFree(pv, 100);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}


TEST_F(MemSaferDeathTest, LockedPagesThroughFakeSession)
{
    EXPECT_EXIT(
        {
            setenv("KIVO_SUPLIB_FAKE", "fake", 1);
            if (RT_FAILURE(SUPR3Init(nullptr)))
                std::_Exit(10);
            void *pv = nullptr;
            if (RTMemSaferAllocZExTag(&pv, 100, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, "test") != VINF_SUCCESS)
                std::_Exit(11);
            if (isAccessible(pageOf(pv) - g_cbPage) || isAccessible(pageOf(pv) + g_cbPage))
                std::_Exit(12);
            /* Dropping the flag on a locked block is refused. */
            void *pvNew = nullptr;
            if (RTMemSaferReallocZExTag(100, pv, 200, &pvNew, 0, "test") != VERR_INVALID_FLAGS)
                std::_Exit(13);
            RTMemSaferFree(pv, 100);

            /* Asking for locked pages moves an ordinary block. */
            uint8_t *pb = static_cast<uint8_t *>(RTMemSaferAllocZTag(30, "test"));
            if (!pb)
                std::_Exit(14);
            std::memset(pb, 0x3c, 30);
            if (RTMemSaferReallocZExTag(30, pb, 30, &pvNew, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, "test") != VINF_SUCCESS)
                std::_Exit(15);
            if (pvNew == pb)
                std::_Exit(16);
            for (unsigned i = 0; i < 30; i++)
                if (static_cast<uint8_t *>(pvNew)[i] != 0x3c)
                    std::_Exit(17);
            RTMemSaferFree(pvNew, 30);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}


TEST_F(MemSaferDeathTest, GuardPageFailuresFallBackOrFail)
{
    /* Before any session the support library hands out pages as a fake
       session would, so the first protection change is the driver pages'
       first guard and the next one the ordinary pages' first guard.  Each
       row runs in a fresh child so that no session has been decided. */
    struct
    {
        unsigned cFaults;
        uint32_t fFlags;
        int      rcExpect;
    } const s_aTests[] =
    {
        { 1, 0,                               VINF_SUCCESS },       /* driver guard fails: ordinary pages */
        { 1, RTMEMSAFER_F_REQUIRE_NOT_PAGABLE, VERR_ACCESS_DENIED }, /* no ordinary pages allowed */
        { 2, 0,                               VERR_ACCESS_DENIED }, /* both guards fail */
    };
    for (auto const &Test : s_aTests)
        EXPECT_EXIT(
            {
                unsetenv("KIVO_SUPLIB_FAKE");
                platFaultInject("VirtualProtect", ERROR_ACCESS_DENIED, Test.cFaults);
                void *pv = reinterpret_cast<void *>(uintptr_t(0x1234));
                int const rc = RTMemSaferAllocZExTag(&pv, 64, Test.fFlags, "test");
                platFaultReset();
                if (rc != Test.rcExpect)
                    std::_Exit(10);
                if (RT_FAILURE(rc))
                    std::_Exit(pv == nullptr ? 0 : 11);
                if (!pv || isAccessible(pageOf(pv) - g_cbPage) || isAccessible(pageOf(pv) + g_cbPage))
                    std::_Exit(12);
                RTMemSaferFree(pv, 64);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "") << Test.cFaults << " " << Test.fFlags;
}
