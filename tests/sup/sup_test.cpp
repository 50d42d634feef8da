/*
 * Tests of the support-driver client: without a driver every call fails with
 * VERR_VM_DRIVER_NOT_INSTALLED and no page is mapped; a fake session
 * (KIVO_SUPLIB_FAKE=fake) maps a zeroed page that the clock ignores, counts
 * nested initialisations and serves page memory from the page allocator.
 */
#include <gtest/gtest.h>

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/sup.h>
#include <nelk/time.h>

#include <cstdlib>
#include <cstring>

namespace
{

/** Sets or clears KIVO_SUPLIB_FAKE for the scope and ends any session afterwards. */
struct FakeEnv
{
    explicit FakeEnv(const char *pszValue)
    {
        if (pszValue)
            setenv("KIVO_SUPLIB_FAKE", pszValue, 1);
        else
            unsetenv("KIVO_SUPLIB_FAKE");
    }
    ~FakeEnv()
    {
        SUPR3Term(true);
        unsetenv("KIVO_SUPLIB_FAKE");
    }
};

} /* anonymous namespace */


TEST(SupLib, WithoutADriver)
{
    for (const char *pszValue : { static_cast<const char *>(nullptr), "", "FAKE", "fake2", "1" })
    {
        FakeEnv Env(pszValue);
        PSUPDRVSESSION pSession = nullptr;
        EXPECT_EQ(SUPR3Init(&pSession), VERR_VM_DRIVER_NOT_INSTALLED) << (pszValue ? pszValue : "(unset)");
        EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    }
    FakeEnv Env(nullptr);
    uint64_t u64Tsc = 0;
    uint16_t idApic = 0;
    EXPECT_EQ(SUPR3ReadTsc(&u64Tsc, &idApic), VERR_VM_DRIVER_NOT_INSTALLED);
    EXPECT_EQ(SUPR3ReadTsc(nullptr, &idApic), VERR_INVALID_PARAMETER);

    void *pv = reinterpret_cast<void *>(uintptr_t(0x1234000));
    RTR0PTR R0Ptr = 1;
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, &R0Ptr, nullptr), VERR_VM_DRIVER_NOT_INSTALLED);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(R0Ptr, 0u);
    EXPECT_EQ(SUPR3PageAllocEx(0, 0, &pv, nullptr, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(SUPR3PageAllocEx(65537, 0, &pv, nullptr, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(SUPR3PageAllocEx(1, 1, &pv, nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}

TEST(SupLib, FakeSession)
{
    FakeEnv Env("fake");
    PSUPDRVSESSION pSession = nullptr;
    ASSERT_EQ(SUPR3Init(&pSession), VINF_SUCCESS);
    EXPECT_NE(pSession, nullptr);
    PSUPGLOBALINFOPAGE const pGip = g_pSUPGlobalInfoPage;
    ASSERT_NE(pGip, nullptr);
    EXPECT_EQ(pGip->u32Magic, 0u);
    EXPECT_EQ(pGip->u32Mode, 0u);
    /* A whole page of its own: page-aligned and all 4,096 bytes zero. */
    EXPECT_EQ(uintptr_t(pGip) & PAGE_OFFSET_MASK_RT, 0u);
    EXPECT_EQ(ASMMemFirstNonZero((const void *)pGip, 4096), nullptr);

    /* A zeroed page is no page for the clock. */
    uint64_t const nsSys = RTTimeSystemNanoTS();
    EXPECT_GE(RTTimeNanoTS(), nsSys);

    /* Nested initialisation counts up; the page stays until the last term. */
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, pGip);

    uint64_t u64Tsc = 0;
    uint16_t idApic = 0xffff;
    EXPECT_EQ(SUPR3ReadTsc(&u64Tsc, &idApic), VINF_SUCCESS);
    EXPECT_NE(u64Tsc, 0u);
    EXPECT_LT(idApic, 256u);
    EXPECT_EQ(SUPR3ReadTsc(&u64Tsc, nullptr), VINF_SUCCESS);

    /* Page memory: zeroed, protectable, freeable. */
    void *pv = nullptr;
    SUPPAGE aPages[3];
    ASSERT_EQ(SUPR3PageAllocEx(3, 0, &pv, nullptr, aPages), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(uintptr_t(pv) & PAGE_OFFSET_MASK_RT, 0u);
    EXPECT_EQ(ASMMemFirstNonZero(pv, 3 * PAGE_SIZE_RT), nullptr);
    for (unsigned i = 0; i < 3; i++)
        EXPECT_EQ(aPages[i].Phys, uintptr_t(pv) + i * PAGE_SIZE_RT);
    std::memset(pv, 0x5a, 3 * PAGE_SIZE_RT);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ), VINF_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t *>(pv)[PAGE_SIZE_RT], 0x5a);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageProtect(pv, 0, 0, PAGE_SIZE_RT, 8), VERR_INVALID_PARAMETER);

    /* The session ends, the page is unmapped; pages handed out stay freeable. */
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
    EXPECT_EQ(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(SUPR3PageFreeEx(pv, 3), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageFreeEx(nullptr, 3), VERR_INVALID_POINTER);

    /* What the last session's user wrote into the page is gone for the next one. */
    std::memset((void *)pGip, 0xa5, 4096);
    ASSERT_EQ(SUPR3Init(nullptr), VINF_SUCCESS);
    ASSERT_NE(g_pSUPGlobalInfoPage, nullptr);
    EXPECT_EQ(ASMMemFirstNonZero((const void *)g_pSUPGlobalInfoPage, 4096), nullptr);
    EXPECT_EQ(SUPR3Term(false), VINF_SUCCESS);
}
