/*
 * Tests of the driver-backed memory: argument checks, the fake answers
 * (which also serve calls made before any session), every request byte for
 * byte against the stand-in driver with its replies stored, the fallback for
 * a driver that cannot allocate pages without a kernel mapping (operating-
 * system pages locked through the driver, remembered for good, and freed
 * through unlock and release), and executable pages from the operating
 * system.
 */
#include "sup-standin.h"

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <cstring>
#include <vector>

namespace
{

/** Whether the operating system still has the address allocated. */
bool isAllocated(const void *pv)
{
    MEMORY_BASIC_INFORMATION Info;
    std::memset(&Info, 0, sizeof(Info));
    // VirtualQuery returns the number of bytes it stored, so a result other than the full size is
    // a failed query and counts as not allocated.
    if (VirtualQuery(pv, &Info, sizeof(Info)) != sizeof(Info))
        return false;
    // Reserved pages count as allocated too. MEM_FREE is the state after a release, which is what
    // the tests of the free paths look for.
    return Info.State != MEM_FREE;
}

/** Leaves the fake-mode decision undecided (calls take their fake branch) for the scope. */
struct UndecidedMode
{
    // The member initializer runs before the constructor body, so the old mode is saved before -1
    // replaces it. The destructor puts it back even when a failing ASSERT leaves the test early.
    int32_t const iSaved = g_iSupLibFakeMode;
    UndecidedMode() { g_iSupLibFakeMode = -1; }
    ~UndecidedMode() { g_iSupLibFakeMode = iSaved; }
};

/** Descriptor values a call must overwrite. */
void poison(SUPPAGE *paPages, size_t cPages)
{
    // Neither value could come from a correct answer: the address is not page aligned and the
    // reserved word is not zero. A test can therefore tell an entry that was stored from one left
    // alone.
    for (size_t i = 0; i < cPages; i++)
    {
        paPages[i].Phys      = UINT64_C(0xdeaddeaddeaddead);
        paPages[i].uReserved = 0x5a5a5a5a;
    }
}

// Not null, but far too low to be a usable address, so the pointer checks must refuse it. It also
// seeds out-pointers: a null afterwards proves that the call cleared them.
void * const g_pvBad = reinterpret_cast<void *>(uintptr_t(0x10));

} /* anonymous namespace */


TEST(SupMem, FakeAnswers)
{
    // Must stand before the first call, since no session is open here and the fake branch is what
    // answers.
    UndecidedMode Mode;

    /* Page allocation: zeroed, same address for both mappings, physical pages from 4321 on. */
    void *pv = nullptr;
    // Starts as non-zero, so the comparison with pv below cannot pass on a leftover value.
    RTR0PTR R0Ptr = 1;
    SUPPAGE aPages[2];
    poison(aPages, 2);
    ASSERT_EQ(SUPR3PageAllocEx(2, 0, &pv, &R0Ptr, aPages), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(R0Ptr, (RTR0PTR)(uintptr_t)pv);
    // Page number 4321 is 0x10E1, which times the 4 KiB page size gives 0x10E1000. The second page
    // is 4322, hence 0x10E2000.
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0x10E1000));
    EXPECT_EQ(aPages[1].Phys, UINT64_C(0x10E2000));
    EXPECT_EQ(aPages[0].uReserved, 0u);
    // A null result means that no non-zero byte was found in the two pages.
    EXPECT_EQ(ASMMemFirstNonZero(pv, 2 * PAGE_SIZE_RT), nullptr);
    RTR0PTR R0Map = 1;
    EXPECT_EQ(SUPR3PageMapKernel(pv, 0, PAGE_SIZE_RT, 0, &R0Map), VERR_NOT_SUPPORTED);
    // The refusal also clears the out value, which was 1 before the call.
    EXPECT_EQ(R0Map, 0u);
    // Offset and size are both one page, so this concerns the second page. It is made read-only
    // and then writable again; the write that follows would fault if it had stayed read-only.
    EXPECT_EQ(SUPR3PageProtect(pv, R0Ptr, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageProtect(pv, R0Ptr, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE),
              VINF_SUCCESS);
    static_cast<uint8_t *>(pv)[PAGE_SIZE_RT] = 1;
    EXPECT_EQ(SUPR3PageFreeEx(pv, 2), VINF_SUCCESS);

    /* Locking: physical address = start + 4 MiB + page offset; the reserved word stays. */
    poison(aPages, 2);
    // The address is made up and nothing is mapped for it: the fake lock derives its answer from
    // the number alone. 0x7000000 + 0x400000 gives 0x7400000, and the second page adds 0x1000.
    EXPECT_EQ(supR3PageLock(reinterpret_cast<void *>(uintptr_t(0x7000000)), 2, aPages), VINF_SUCCESS);
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0x7400000));
    EXPECT_EQ(aPages[1].Phys, UINT64_C(0x7401000));
    // Differs from the fake page allocation above and from a lock answered by the driver, which
    // both set the reserved word to 0.
    EXPECT_EQ(aPages[1].uReserved, 0x5a5a5a5au);
    EXPECT_EQ(supR3PageUnlock(reinterpret_cast<void *>(uintptr_t(0x7000000))), VINF_SUCCESS);

    /* Contiguous: physical = address + 0x3000. */
    RTHCPHYS HCPhys = 0;
    R0Ptr = 1;
    void *pvCont = SUPR3ContAlloc(3, &R0Ptr, &HCPhys);
    ASSERT_NE(pvCont, nullptr);
    EXPECT_EQ(R0Ptr, (RTR0PTR)(uintptr_t)pvCont);
    // One physical address describes the whole block, because its pages follow each other in
    // physical memory.
    EXPECT_EQ(HCPhys, (uintptr_t)pvCont + 0x3000);
    EXPECT_EQ(ASMMemFirstNonZero(pvCont, 3 * PAGE_SIZE_RT), nullptr);
    EXPECT_EQ(SUPR3ContFree(pvCont, 3), VINF_SUCCESS);
    // The ring-0 out is optional, while the physical out is required, as ArgumentChecks shows.
    pvCont = SUPR3ContAlloc(1, nullptr, &HCPhys);
    ASSERT_NE(pvCont, nullptr);
    EXPECT_EQ(SUPR3ContFree(pvCont, 1), VINF_SUCCESS);

    /* Low: physical = address + 4 MiB + page offset; the ring-0 out is not touched. */
    SUPPAGE aLow[3];
    poison(aLow, 3);
    R0Ptr = 77;
    pv = nullptr;
    ASSERT_EQ(SUPR3LowAlloc(3, &pv, &R0Ptr, aLow), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    // Holds for the fake branch. With a session, SUPR3LowAlloc does store the ring-0 address, see
    // LockingContiguousAndLow.
    EXPECT_EQ(R0Ptr, 77u);
    for (unsigned i = 0; i < 3; i++)
        EXPECT_EQ(aLow[i].Phys, (uintptr_t)pv + 0x400000 + i * PAGE_SIZE_RT);
    EXPECT_EQ(ASMMemFirstNonZero(pv, 3 * PAGE_SIZE_RT), nullptr);
    EXPECT_EQ(SUPR3LowFree(pv, 3), VINF_SUCCESS);
}


TEST(SupMem, ArgumentChecks)
{
    // The fake branch lets the calls with valid arguments, such as the 255-page allocations below,
    // succeed without a driver.
    UndecidedMode Mode;
    // Page aligned and high enough to pass the pointer check, so a later check has to be what
    // refuses a call that uses it.
    void *pv = reinterpret_cast<void *>(uintptr_t(0x1234000));
    RTR0PTR R0Ptr = 1;
    SUPPAGE aPages[1];

    /* Page allocation. */
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, nullptr, nullptr, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, static_cast<void **>(g_pvBad), nullptr, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, static_cast<RTR0PTR *>(g_pvBad), nullptr), VERR_INVALID_POINTER);
    // pv held 0x1234000 until the call with the bad ring-0 pointer, so that call clears the
    // address even though it is refused.
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, &R0Ptr, static_cast<PSUPPAGE>(g_pvBad)), VERR_INVALID_POINTER);
    // The page count may run from 1 to 65536, and 65537 is the first one too large. The all-ones
    // count would wrap if it were multiplied by the page size before being checked. No flags are
    // accepted, neither the lowest bit nor the highest.
    struct { size_t cPages; uint32_t fFlags; int rc; } const aAllocs[] =
    {
        { 0,     0, VERR_PAGE_COUNT_OUT_OF_RANGE },
        { 65537, 0, VERR_PAGE_COUNT_OUT_OF_RANGE },
        { ~(size_t)0, 0, VERR_PAGE_COUNT_OUT_OF_RANGE },
        { 1,     1, VERR_INVALID_PARAMETER },
        { 1,     0x80000000, VERR_INVALID_PARAMETER },
    };
    for (auto const &Case : aAllocs)
    {
        // Seeded again for each case, so a value cleared by the previous case cannot hide a call
        // that leaves its outputs alone.
        pv = g_pvBad;
        R0Ptr = 1;
        EXPECT_EQ(SUPR3PageAllocEx(Case.cPages, Case.fFlags, &pv, &R0Ptr, nullptr), Case.rc) << Case.cPages;
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(R0Ptr, 0u);
    }

    /* Frees. */
    EXPECT_EQ(SUPR3PageFreeEx(nullptr, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3PageFreeEx(g_pvBad, 1), VERR_INVALID_POINTER);
    // pv is null here, left so by the last case of the loop. The pointer error shows that the
    // address is checked before the count, which is also bad. The zero count is tested with a
    // plausible address further down.
    EXPECT_EQ(SUPR3PageFreeEx(pv, 0), VERR_INVALID_POINTER);
    // These two accept null as nothing to free, whatever the count, while SUPR3PageFreeEx refuses
    // it. With a plausible address the count is checked as usual.
    for (auto pfnFree : { SUPR3ContFree, SUPR3LowFree })
    {
        EXPECT_EQ(pfnFree(nullptr, 0), VINF_SUCCESS);
        EXPECT_EQ(pfnFree(nullptr, 5), VINF_SUCCESS);
        EXPECT_EQ(pfnFree(g_pvBad, 1), VERR_INVALID_POINTER);
        EXPECT_EQ(pfnFree(reinterpret_cast<void *>(uintptr_t(0x1234000)), 0), VERR_PAGE_COUNT_OUT_OF_RANGE);
    }
    EXPECT_EQ(SUPR3PageFreeEx(reinterpret_cast<void *>(uintptr_t(0x1234000)), 0), VERR_PAGE_COUNT_OUT_OF_RANGE);

    /* Kernel mapping and protection. */
    RTR0PTR R0Map = 1;
    EXPECT_EQ(SUPR3PageMapKernel(g_pvBad, 0, 0, 0, &R0Map), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3PageMapKernel(reinterpret_cast<void *>(uintptr_t(0x1234000)), 0, 0, 0, nullptr), VERR_INVALID_POINTER);
    // The refused call that was given &R0Map left it at 1. A bad user address is thus turned down
    // before the out value is touched, unlike the unsupported mapping in FakeAnswers, which sets
    // it to 0.
    EXPECT_EQ(R0Map, 1u);
    EXPECT_EQ(SUPR3PageProtect(g_pvBad, 0, 0, PAGE_SIZE_RT, RTMEM_PROT_READ), VERR_INVALID_POINTER);
    // A real page is needed, because the write after the loop must show that its protection did
    // not change.
    uint8_t *pbPage = static_cast<uint8_t *>(RTMemPageAllocZ(PAGE_SIZE_RT));
    ASSERT_NE(pbPage, nullptr);
    // 8 is refused alone and also together with bit 0, so adding a low bit does not make it
    // acceptable. The third value tests the top bit.
    for (uint32_t fProt : { 8u, 9u, 0x80000000u })
        EXPECT_EQ(SUPR3PageProtect(pbPage, 0, 0, PAGE_SIZE_RT, fProt), VERR_INVALID_PARAMETER) << fProt;
    pbPage[0] = 1;  /* still writable: nothing was applied */
    RTMemPageFree(pbPage, PAGE_SIZE_RT);

    /* Contiguous: NULL for every bad argument; the physical out is all ones once it could be set. */
    RTHCPHYS HCPhys = 0;
    EXPECT_EQ(SUPR3ContAlloc(1, nullptr, nullptr), nullptr);
    EXPECT_EQ(SUPR3ContAlloc(1, nullptr, static_cast<RTHCPHYS *>(g_pvBad)), nullptr);
    R0Ptr = 1;
    EXPECT_EQ(SUPR3ContAlloc(1, static_cast<RTR0PTR *>(g_pvBad), &HCPhys), nullptr);
    // HCPhys was 0 before, so it is set to all ones before the bad ring-0 pointer ends the call.
    EXPECT_EQ(HCPhys, ~(RTHCPHYS)0);
    // These counts lie on either side of the valid range, 1 to 255. Its upper end is allocated
    // right after the loop.
    for (size_t cPages : { size_t(0), size_t(256) })
    {
        HCPhys = 0;
        R0Ptr = 1;
        EXPECT_EQ(SUPR3ContAlloc(cPages, &R0Ptr, &HCPhys), nullptr) << cPages;
        EXPECT_EQ(HCPhys, ~(RTHCPHYS)0);
        EXPECT_EQ(R0Ptr, 0u);
    }
    void *pvCont = SUPR3ContAlloc(255, nullptr, &HCPhys);
    EXPECT_NE(pvCont, nullptr);
    EXPECT_EQ(SUPR3ContFree(pvCont, 255), VINF_SUCCESS);

    /* Low: out-pointer and descriptors required. */
    EXPECT_EQ(SUPR3LowAlloc(1, nullptr, nullptr, aPages), VERR_INVALID_POINTER);
    pv = g_pvBad;
    EXPECT_EQ(SUPR3LowAlloc(1, &pv, nullptr, nullptr), VERR_INVALID_POINTER);
    // The address is cleared although the missing descriptors make the call fail.
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(SUPR3LowAlloc(0, &pv, nullptr, aPages), VERR_PAGE_COUNT_OUT_OF_RANGE);
    // aPages has one entry, so this relies on the count being refused before a descriptor is
    // written.
    EXPECT_EQ(SUPR3LowAlloc(256, &pv, nullptr, aPages), VERR_PAGE_COUNT_OUT_OF_RANGE);
    // The largest valid request stores one descriptor per page, so it needs room for 255.
    std::vector<SUPPAGE> aMany(255);
    ASSERT_EQ(SUPR3LowAlloc(255, &pv, nullptr, aMany.data()), VINF_SUCCESS);
    EXPECT_EQ(SUPR3LowFree(pv, 255), VINF_SUCCESS);

    /* Plain executable pages. */
    EXPECT_EQ(SUPR3PageAlloc(1, nullptr), VERR_INVALID_POINTER);
    pv = g_pvBad;
    EXPECT_EQ(SUPR3PageAlloc(0, &pv), VERR_PAGE_COUNT_OUT_OF_RANGE);
    // The out-pointer was seeded with g_pvBad, so it is cleared before the page count is refused.
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(SUPR3PageFree(g_pvBad, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(SUPR3PageFree(reinterpret_cast<void *>(uintptr_t(0x1234000)), 0), VERR_PAGE_COUNT_OUT_OF_RANGE);
}


TEST(SupMem, ExecutablePagesFromTheSystem)
{
    /* No driver and no fake branch. */
    int32_t const iSaved = g_iSupLibFakeMode;
    // 0 is the decided, non-fake mode. The calls below then reach the operating system, although
    // no session was opened.
    g_iSupLibFakeMode = 0;
    void *pv = nullptr;
    ASSERT_EQ(SUPR3PageAlloc(3, &pv), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(uintptr_t(pv) & PAGE_OFFSET_MASK_RT, 0u);
    MEMORY_BASIC_INFORMATION Info;
    ASSERT_EQ(VirtualQuery(pv, &Info, sizeof(Info)), sizeof(Info));
    EXPECT_EQ(Info.Protect, (DWORD)PAGE_EXECUTE_READWRITE);
    // RegionSize covers the run of pages from pv on that share the same attributes, so this
    // extends the protection check from the first page to all three.
    EXPECT_GE(Info.RegionSize, 3u * PAGE_SIZE_RT);
    // Touches each byte, which would fault if one of the three pages were not committed and
    // writable.
    std::memset(pv, 0xc3, 3 * PAGE_SIZE_RT);
    EXPECT_EQ(SUPR3PageFree(pv, 3), VINF_SUCCESS);
    EXPECT_FALSE(isAllocated(pv));
    /* Not the system's allocation (any more). */
    EXPECT_EQ(SUPR3PageFree(pv, 3), RTErrConvertFromWin32(ERROR_INVALID_ADDRESS));

    // Makes VirtualAlloc fail with a known error, to show that its converted status comes out and
    // the address is cleared. The reset below must follow, so that later allocations are not
    // affected.
    platFaultInject("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
    pv = g_pvBad;
    EXPECT_EQ(SUPR3PageAlloc(1, &pv), RTErrConvertFromWin32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(pv, nullptr);
    platFaultReset();
    g_iSupLibFakeMode = iSaved;
}


/*
 * Against the stand-in driver.
 */
using SupMemSession = SupOpenSessionTest;

TEST_F(SupMemSession, PageAllocation)
{
    // Both addresses are answers to compare and are not dereferenced. One lies in the user range
    // and one in the kernel range, so storing them the wrong way round would show.
    uint64_t const uR3 = UINT64_C(0x00007f0000100000);
    uint64_t const uR0 = UINT64_C(0xffff900000200000);
    int32_t rcDriver = VINF_SUCCESS;
    // The status is captured by reference, so changing rcDriver later changes the answer of the
    // same handler. The addresses are filled in even for a failure, which makes the check that
    // nothing is stored meaningful: the library must look at the status first.
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_ALLOC_EX] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        // The request header takes 24 bytes and its status sits at offset 20. The page count
        // follows at 24. In the reply the user address is at 24, the ring-0 address at 32, and one
        // 8-byte physical address per page from 40 on.
        uint32_t const cPages = standInField<uint32_t>(rReq.abInput, 24);
        standInSetField<uint64_t>(pbReply, 24, uR3);
        standInSetField<uint64_t>(pbReply, 32, uR0);
        for (uint32_t i = 0; i < cPages; i++)
            standInSetField<uint64_t>(pbReply, 40 + 8 * i, UINT64_C(0x80000000) + i * 0x1000);
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };

    /* With a ring-0 mapping and descriptors. */
    void *pv = nullptr;
    RTR0PTR R0Ptr = 0;
    SUPPAGE aPages[3];
    poison(aPages, 3);
    ASSERT_EQ(SUPR3PageAllocEx(3, 0, &pv, &R0Ptr, aPages), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pv, uR3);
    EXPECT_EQ(R0Ptr, uR0);
    for (unsigned i = 0; i < 3; i++)
    {
        EXPECT_EQ(aPages[i].Phys, UINT64_C(0x80000000) + i * 0x1000);
        EXPECT_EQ(aPages[i].uReserved, 0u);
    }
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // Refers to an element of aRequests, so it must not be used once the list is cleared below.
    StandInRequest const &rReq = m_Drv.aRequests[0];
    // The code is a literal, so a changed constant would show up here. The input is 24 bytes of
    // header, 4 of page count and 4 single-byte fields, 32 in all. The output for 3 pages is 40 +
    // 24 = 64 bytes. The tests expect the extra 0x200 where the output grows with the page count.
    expectHeader(rReq, 0x228228, 32, 40 + 8 * 3, SUPREQHDR_FLAGS_MAGIC | 0x200);
    EXPECT_EQ(standInField<uint32_t>(rReq.abInput, 24), 3u);
    EXPECT_EQ(rReq.abInput[28], 1u);    /* kernel mapping */
    EXPECT_EQ(rReq.abInput[29], 1u);    /* user mapping */
    EXPECT_EQ(rReq.abInput[30], 0u);
    EXPECT_EQ(rReq.abInput[31], 0u);
    /* The block is zeroed beyond the input. */
    EXPECT_EQ(ASMMemFirstNonZero(&rReq.abOutputSent[32], rReq.abOutputSent.size() - 32), nullptr);

    /* Without either: only the address; no kernel mapping asked for. */
    m_Drv.aRequests.clear();
    pv = nullptr;
    // The largest page count allowed. The reply block has to hold 40 + 8 * 65536 = 524328 bytes,
    // even though the caller wants no descriptors.
    ASSERT_EQ(SUPR3PageAllocEx(65536, 0, &pv, nullptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pv, uR3);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    EXPECT_EQ(m_Drv.aRequests[0].cbOutput, 40u + 8u * 65536u);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), 65536u);
    EXPECT_EQ(m_Drv.aRequests[0].abInput[28], 0u);
    EXPECT_EQ(m_Drv.aRequests[0].abInput[29], 1u);

    /* A refusal: nothing stored. */
    rcDriver = VERR_NO_MEMORY;
    pv = g_pvBad;
    R0Ptr = 1;
    poison(aPages, 1);
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, &R0Ptr, aPages), VERR_NO_MEMORY);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(R0Ptr, 0u);
    // Still the poison, although the handler did put physical addresses in its reply.
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0xdeaddeaddeaddead));
    /* VERR_NOT_SUPPORTED with a ring-0 mapping wanted is no reason for the fallback. */
    rcDriver = VERR_NOT_SUPPORTED;
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, &R0Ptr, nullptr), VERR_NOT_SUPPORTED);
    // True means that the driver is still taken to be able to allocate without a kernel mapping.
    // The fallback clears it, and this refusal must not, since a ring-0 mapping was asked for.
    EXPECT_TRUE(g_fSupLibNoKernelMapping);
    EXPECT_EQ(count(SUP_IOCTL_PAGE_LOCK), 0u);
}


TEST_F(SupMemSession, FallbackWhenTheDriverCannotAllocateUnmapped)
{
    int32_t rcLock = VINF_SUCCESS;
    // The free is refused from the start, as a driver would do for pages it did not allocate. That
    // refusal leads SUPR3PageFreeEx to the unlock.
    int32_t rcFree = VERR_INVALID_PARAMETER;
    int32_t rcUnlock = VINF_SUCCESS;
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_ALLOC_EX] = [](StandInRequest const &rReq, uint8_t *pbReply)
    {
        /* Only with a kernel mapping. */
        bool const fKernel = rReq.abInput[28] != 0;
        standInSetField<uint64_t>(pbReply, 24, UINT64_C(0x00007f0000100000));
        standInSetField<uint64_t>(pbReply, 32, UINT64_C(0xffff900000200000));
        standInSetField<int32_t>(pbReply, 20, fKernel ? VINF_SUCCESS : VERR_NOT_SUPPORTED);
    };
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_LOCK] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        // The lock request carries the 8-byte start address at 24 and the page count at 32. Its
        // reply has the physical addresses directly after the header, from 24 on.
        uint32_t const cPages = standInField<uint32_t>(rReq.abInput, 32);
        for (uint32_t i = 0; i < cPages; i++)
            standInSetField<uint64_t>(pbReply, 24 + 8 * i, UINT64_C(0x90000000) + i * 0x1000);
        standInSetField<int32_t>(pbReply, 20, rcLock);
    };
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_FREE] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<int32_t>(pbReply, 20, rcFree);
    };
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_UNLOCK] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<int32_t>(pbReply, 20, rcUnlock);
    };

    /* The driver says no: pages of the system, locked, with their physical addresses. */
    void *pv = nullptr;
    SUPPAGE aPages[2];
    poison(aPages, 2);
    ASSERT_EQ(SUPR3PageAllocEx(2, 0, &pv, nullptr, aPages), VINF_SUCCESS);
    ASSERT_TRUE(RT_VALID_PTR(pv));
    EXPECT_TRUE(isAllocated(pv));
    // Both pages must be committed and writable, not merely reserved.
    std::memset(pv, 0x11, 2 * PAGE_SIZE_RT);
    // This is how the refusal is remembered. The later allocations and frees in this test depend
    // on it.
    EXPECT_FALSE(g_fSupLibNoKernelMapping);
    EXPECT_EQ(aPages[1].Phys, UINT64_C(0x90001000));
    EXPECT_EQ(aPages[1].uReserved, 0u);
    // First the refused allocation, then the lock of the system's pages.
    ASSERT_EQ(m_Drv.aRequests.size(), 2u);
    EXPECT_EQ(m_Drv.aRequests[0].uCode, SUP_IOCTL_PAGE_ALLOC_EX);
    StandInRequest const &rLock = m_Drv.aRequests[1];
    expectHeader(rLock, 0x228238, 40, 24 + 8 * 2, SUPREQHDR_FLAGS_MAGIC | 0x200);
    EXPECT_EQ(standInField<uint64_t>(rLock.abInput, 24), (uintptr_t)pv);
    EXPECT_EQ(standInField<uint32_t>(rLock.abInput, 32), 2u);

    /* From now on straight to the fallback, unless a ring-0 mapping is wanted. */
    m_Drv.aRequests.clear();
    void *pv2 = nullptr;
    ASSERT_EQ(SUPR3PageAllocEx(1, 0, &pv2, nullptr, nullptr), VINF_SUCCESS);   /* temporary descriptors */
    EXPECT_EQ(count(SUP_IOCTL_PAGE_ALLOC_EX), 0u);
    EXPECT_EQ(count(SUP_IOCTL_PAGE_LOCK), 1u);
    void *pv3 = nullptr;
    RTR0PTR R0Ptr = 0;
    // pv3 is the address from the driver's reply, not a system allocation. The count of 1 is this
    // call's own request, as the previous call sent none of that kind.
    ASSERT_EQ(SUPR3PageAllocEx(1, 0, &pv3, &R0Ptr, nullptr), VINF_SUCCESS);
    EXPECT_EQ(count(SUP_IOCTL_PAGE_ALLOC_EX), 1u);
    EXPECT_EQ(R0Ptr, UINT64_C(0xffff900000200000));

    /* Freeing: the driver does not know the pages; unlocked and given back to the system. */
    m_Drv.aRequests.clear();
    // The order is free, unlock, release. The driver is asked first because it may own the pages,
    // and the lock must be gone before the system gets them back.
    EXPECT_EQ(SUPR3PageFreeEx(pv, 2), VINF_SUCCESS);
    EXPECT_FALSE(isAllocated(pv));
    ASSERT_EQ(m_Drv.aRequests.size(), 2u);
    expectHeader(m_Drv.aRequests[0], 0x228234, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), (uintptr_t)pv);
    expectHeader(m_Drv.aRequests[1], 0x22823c, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[1].abInput, 24), (uintptr_t)pv);

    /* An unlock that fails: the driver's first answer, the pages stay. */
    rcUnlock = VERR_LOCK_FAILED;
    // The status of the free comes out, not VERR_LOCK_FAILED from the unlock. Nothing has been
    // released at that point, so the same call can be repeated and succeeds once the unlock does.
    EXPECT_EQ(SUPR3PageFreeEx(pv2, 1), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(isAllocated(pv2));
    rcUnlock = VINF_SUCCESS;
    EXPECT_EQ(SUPR3PageFreeEx(pv2, 1), VINF_SUCCESS);
    EXPECT_FALSE(isAllocated(pv2));

    /* The driver's own pages free at its word. */
    rcFree = VINF_SUCCESS;
    m_Drv.aRequests.clear();
    EXPECT_EQ(SUPR3PageFreeEx(pv3, 1), VINF_SUCCESS);
    // One request: after a successful free no unlock is sent, although the fallback is active.
    EXPECT_EQ(m_Drv.aRequests.size(), 1u);

    /* Locking refused: the system's pages go back, the lock's status comes out. */
    rcLock = VERR_LOCK_FAILED;
    // Counts requests of any kind. The list still holds the free from above, so the lock has to be
    // the one addition, with no allocation request before it.
    size_t const cAllocsBefore = m_Drv.aRequests.size();
    pv = g_pvBad;
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, nullptr, aPages), VERR_LOCK_FAILED);
    EXPECT_EQ(pv, nullptr);
    ASSERT_EQ(m_Drv.aRequests.size(), cAllocsBefore + 1);
    // The failed call returned null, so the address of its pages is taken from the recorded lock
    // request, where it sits at offset 24.
    void *const pvRefused = reinterpret_cast<void *>(
        (uintptr_t)standInField<uint64_t>(m_Drv.aRequests.back().abInput, 24));
    EXPECT_FALSE(isAllocated(pvRefused));

    /* No system pages: the system's status, nothing locked. */
    rcLock = VINF_SUCCESS;
    m_Drv.aRequests.clear();
    platFaultInject("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, nullptr, nullptr), RTErrConvertFromWin32(ERROR_NOT_ENOUGH_MEMORY));
    platFaultReset();
    EXPECT_TRUE(m_Drv.aRequests.empty());
}


TEST_F(SupMemSession, PageFreeWhileTheDriverAllocates)
{
    /* With the flag still set, a refusal of the free is the answer: no unlock. */
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_FREE] = [](StandInRequest const &, uint8_t *pbReply)
    {
        // The same status that led to an unlock in the fallback test. The flag makes the
        // difference, and the single request shows that no unlock followed.
        standInSetField<int32_t>(pbReply, 20, VERR_INVALID_PARAMETER);
    };
    EXPECT_EQ(SUPR3PageFreeEx(reinterpret_cast<void *>(uintptr_t(0x1234000)), 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(m_Drv.aRequests.size(), 1u);
}


TEST_F(SupMemSession, KernelMappingAndProtection)
{
    int32_t rcDriver = VINF_SUCCESS;
    // One handler serves both codes, as both replies have the status at 20. The ring-0 address at
    // 24 matters to the mapping request.
    for (uint32_t uCode : { SUP_IOCTL_PAGE_MAP_KERNEL, SUP_IOCTL_PAGE_PROTECT })
        m_Drv.mapAnswers[uCode] = [&](StandInRequest const &, uint8_t *pbReply)
        {
            standInSetField<uint64_t>(pbReply, 24, UINT64_C(0xffff900000300000));
            standInSetField<int32_t>(pbReply, 20, rcDriver);
        };

    void *const pvR3 = reinterpret_cast<void *>(uintptr_t(0x7f0000100000));
    RTR0PTR R0Ptr = 1;
    // Offset, size and flags all differ, so two swapped fields in the request would be noticed.
    EXPECT_EQ(SUPR3PageMapKernel(pvR3, 0x2000, 0x3000, 0x5, &R0Ptr), VINF_SUCCESS);
    EXPECT_EQ(R0Ptr, UINT64_C(0xffff900000300000));
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    StandInRequest const &rMap = m_Drv.aRequests[0];
    expectHeader(rMap, 0x22822c, 48, 48);
    EXPECT_EQ(standInField<uint64_t>(rMap.abInput, 24), (uintptr_t)pvR3);
    EXPECT_EQ(standInField<uint32_t>(rMap.abInput, 32), 0x2000u);
    EXPECT_EQ(standInField<uint32_t>(rMap.abInput, 36), 0x3000u);
    EXPECT_EQ(standInField<uint32_t>(rMap.abInput, 40), 0x5u);
    rcDriver = VERR_NO_MEMORY;
    R0Ptr = 1;
    EXPECT_EQ(SUPR3PageMapKernel(pvR3, 0, 0x1000, 0, &R0Ptr), VERR_NO_MEMORY);
    // Cleared, although the reply carried an address along with the failure.
    EXPECT_EQ(R0Ptr, 0u);

    /* Protection: applied here (its status ignored), then the driver's answer. */
    uint8_t *pb = static_cast<uint8_t *>(RTMemPageAllocZ(2 * PAGE_SIZE_RT));
    ASSERT_NE(pb, nullptr);
    m_Drv.aRequests.clear();
    rcDriver = VERR_ACCESS_DENIED;
    EXPECT_EQ(SUPR3PageProtect(pb, UINT64_C(0xffff900000400000), PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ),
              VERR_ACCESS_DENIED);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    StandInRequest const &rProt = m_Drv.aRequests[0];
    expectHeader(rProt, 0x228230, 56, 56);
    // The request carries the start of the block and the offset as separate fields, not their sum.
    EXPECT_EQ(standInField<uint64_t>(rProt.abInput, 24), (uintptr_t)pb);
    EXPECT_EQ(standInField<uint64_t>(rProt.abInput, 32), UINT64_C(0xffff900000400000));
    EXPECT_EQ(standInField<uint32_t>(rProt.abInput, 40), uint32_t(PAGE_SIZE_RT));
    EXPECT_EQ(standInField<uint32_t>(rProt.abInput, 44), uint32_t(PAGE_SIZE_RT));
    EXPECT_EQ(standInField<uint32_t>(rProt.abInput, 48), uint32_t(RTMEM_PROT_READ));
    MEMORY_BASIC_INFORMATION Info;
    ASSERT_EQ(VirtualQuery(pb + PAGE_SIZE_RT, &Info, sizeof(Info)), sizeof(Info));
    // The driver refused, yet the second page is read-only: the local change is not undone when
    // the driver fails the request.
    EXPECT_EQ(Info.Protect, (DWORD)PAGE_READONLY);
    rcDriver = VINF_SUCCESS;
    // A ring-0 address of 0 is accepted. This call also makes the page writable again for the
    // write and the free that follow.
    EXPECT_EQ(SUPR3PageProtect(pb, 0, PAGE_SIZE_RT, PAGE_SIZE_RT, RTMEM_PROT_READ | RTMEM_PROT_WRITE), VINF_SUCCESS);
    pb[PAGE_SIZE_RT] = 1;
    RTMemPageFree(pb, 2 * PAGE_SIZE_RT);

    /* Pages the system no longer has: its refusal is ignored, the driver decides. */
    void *pvGone = VirtualAlloc(nullptr, PAGE_SIZE_RT, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pvGone, nullptr);
    ASSERT_TRUE(VirtualFree(pvGone, 0, MEM_RELEASE));
    // Confirms the precondition: the system really refuses these pages, so the success of the next
    // call is the driver's answer.
    EXPECT_NE(RTMemProtect(pvGone, PAGE_SIZE_RT, RTMEM_PROT_READ), VINF_SUCCESS);
    EXPECT_EQ(SUPR3PageProtect(pvGone, 0, 0, PAGE_SIZE_RT, RTMEM_PROT_READ), VINF_SUCCESS);
}


TEST_F(SupMemSession, LockingContiguousAndLow)
{
    int32_t rcDriver = VINF_SUCCESS;
    // The addresses rise by 1 rather than by a page, so the fourth is 0xa0000003. A library that
    // computed them from the first would give 0xa0003000 and fail the check below.
    m_Drv.mapAnswers[SUP_IOCTL_PAGE_LOCK] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        uint32_t const cPages = standInField<uint32_t>(rReq.abInput, 32);
        for (uint32_t i = 0; i < cPages; i++)
            standInSetField<uint64_t>(pbReply, 24 + 8 * i, UINT64_C(0xa0000000) + i);
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    // The contiguous reply has the ring-0 address first, at 24, and the user address at 32. The
    // page and low allocations have them the other way round.
    m_Drv.mapAnswers[SUP_IOCTL_CONT_ALLOC] = [&](StandInRequest const &, uint8_t *pbReply)
    {
        standInSetField<uint64_t>(pbReply, 24, UINT64_C(0xffff900000500000));
        standInSetField<uint64_t>(pbReply, 32, UINT64_C(0x7f0000600000));
        standInSetField<uint64_t>(pbReply, 40, UINT64_C(0x12340000));
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    m_Drv.mapAnswers[SUP_IOCTL_LOW_ALLOC] = [&](StandInRequest const &rReq, uint8_t *pbReply)
    {
        uint32_t const cPages = standInField<uint32_t>(rReq.abInput, 24);
        standInSetField<uint64_t>(pbReply, 24, UINT64_C(0x7f0000700000));
        standInSetField<uint64_t>(pbReply, 32, UINT64_C(0xffff900000700000));
        for (uint32_t i = 0; i < cPages; i++)
            standInSetField<uint64_t>(pbReply, 40 + 8 * i, UINT64_C(0xb0000000) + i * 0x1000);
        standInSetField<int32_t>(pbReply, 20, rcDriver);
    };
    for (uint32_t uCode : { SUP_IOCTL_PAGE_UNLOCK, SUP_IOCTL_CONT_FREE, SUP_IOCTL_LOW_FREE })
        m_Drv.mapAnswers[uCode] = [&](StandInRequest const &, uint8_t *pbReply)
        {
            standInSetField<int32_t>(pbReply, 20, rcDriver);
        };

    /* Locking: one page here still needs the 40 bytes of input. */
    void *const pvStart = reinterpret_cast<void *>(uintptr_t(0x7f0000800000));
    SUPPAGE aPages[4];
    poison(aPages, 4);
    EXPECT_EQ(supR3PageLock(pvStart, 1, aPages), VINF_SUCCESS);
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0xa0000000));
    EXPECT_EQ(aPages[0].uReserved, 0u);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // The reply for one page is 24 + 8 = 32 bytes, shorter than the request. The stated output
    // size stays 32 and is not raised to the input size.
    expectHeader(m_Drv.aRequests[0], 0x228238, 40, 32, SUPREQHDR_FLAGS_MAGIC | 0x200);
    EXPECT_EQ(m_Drv.aRequests[0].abOutputSent.size(), 32u);
    poison(aPages, 4);
    EXPECT_EQ(supR3PageLock(pvStart, 4, aPages), VINF_SUCCESS);
    EXPECT_EQ(aPages[3].Phys, UINT64_C(0xa0000003));
    EXPECT_EQ(m_Drv.aRequests.back().cbOutput, 24u + 8u * 4u);
    m_Drv.aRequests.clear();
    EXPECT_EQ(supR3PageUnlock(pvStart), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x22823c, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), (uintptr_t)pvStart);

    /* Contiguous. */
    m_Drv.aRequests.clear();
    RTR0PTR R0Ptr = 0;
    RTHCPHYS HCPhys = 0;
    EXPECT_EQ((uintptr_t)SUPR3ContAlloc(7, &R0Ptr, &HCPhys), UINT64_C(0x7f0000600000));
    EXPECT_EQ(R0Ptr, UINT64_C(0xffff900000500000));
    EXPECT_EQ(HCPhys, UINT64_C(0x12340000));
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // The input is the header and a 4-byte count, 28 bytes with no padding. The output is the
    // header and three 8-byte addresses, whatever the page count.
    expectHeader(m_Drv.aRequests[0], 0x228240, 28, 48);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), 7u);
    EXPECT_EQ((uintptr_t)SUPR3ContAlloc(1, nullptr, &HCPhys), UINT64_C(0x7f0000600000));
    m_Drv.aRequests.clear();
    void *const pvCont = reinterpret_cast<void *>(uintptr_t(0x7f0000600000));
    EXPECT_EQ(SUPR3ContFree(pvCont, 7), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    // 32 bytes are the header and the address, so the page count given to the free is not sent to
    // the driver.
    expectHeader(m_Drv.aRequests[0], 0x228244, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), (uintptr_t)pvCont);

    /* Low. */
    m_Drv.aRequests.clear();
    void *pv = nullptr;
    R0Ptr = 0;
    poison(aPages, 4);
    EXPECT_EQ(SUPR3LowAlloc(4, &pv, &R0Ptr, aPages), VINF_SUCCESS);
    EXPECT_EQ((uintptr_t)pv, UINT64_C(0x7f0000700000));
    EXPECT_EQ(R0Ptr, UINT64_C(0xffff900000700000));
    EXPECT_EQ(aPages[3].Phys, UINT64_C(0xb0003000));
    EXPECT_EQ(aPages[3].uReserved, 0u);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x228220, 28, 40 + 8 * 4, SUPREQHDR_FLAGS_MAGIC | 0x200);
    EXPECT_EQ(standInField<uint32_t>(m_Drv.aRequests[0].abInput, 24), 4u);
    EXPECT_EQ(SUPR3LowAlloc(1, &pv, nullptr, aPages), VINF_SUCCESS);
    m_Drv.aRequests.clear();
    EXPECT_EQ(SUPR3LowFree(pv, 4), VINF_SUCCESS);
    ASSERT_EQ(m_Drv.aRequests.size(), 1u);
    expectHeader(m_Drv.aRequests[0], 0x228224, 32, 24);
    EXPECT_EQ(standInField<uint64_t>(m_Drv.aRequests[0].abInput, 24), (uintptr_t)pv);

    /* Refusals: nothing stored; contiguous reports NULL and keeps the physical out at all ones. */
    rcDriver = VERR_NO_CONT_MEMORY;
    poison(aPages, 4);
    EXPECT_EQ(supR3PageLock(pvStart, 2, aPages), VERR_NO_CONT_MEMORY);
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0xdeaddeaddeaddead));
    EXPECT_EQ(SUPR3ContAlloc(1, &R0Ptr, &HCPhys), nullptr);
    // HCPhys still held 0x12340000 from the allocations above, so the all ones come from this
    // call.
    EXPECT_EQ(HCPhys, ~(RTHCPHYS)0);
    EXPECT_EQ(R0Ptr, 0u);
    pv = g_pvBad;
    R0Ptr = 5;
    EXPECT_EQ(SUPR3LowAlloc(2, &pv, &R0Ptr, aPages), VERR_NO_CONT_MEMORY);
    EXPECT_EQ(pv, nullptr);
    // The low allocation leaves the ring-0 out alone on a refusal, while the contiguous one above
    // sets it to 0. The user address is cleared in both branches of SUPR3LowAlloc.
    EXPECT_EQ(R0Ptr, 5u);
    EXPECT_EQ(aPages[0].Phys, UINT64_C(0xdeaddeaddeaddead));
    EXPECT_EQ(SUPR3ContFree(pvCont, 1), VERR_NO_CONT_MEMORY);
    EXPECT_EQ(SUPR3LowFree(pvCont, 1), VERR_NO_CONT_MEMORY);
}


TEST_F(SupMemSession, WithoutADevice)
{
    /* The session gone, decided for the real driver: the requests fail as the platform says. */
    ASSERT_EQ(SUPR3Term(true), VINF_SUCCESS);
    supR3WinSetNtCalls(nullptr);
    void *pv = nullptr;
    EXPECT_EQ(SUPR3PageAllocEx(1, 0, &pv, nullptr, nullptr), VERR_INVALID_HANDLE);
    RTHCPHYS HCPhys = 0;
    // SUPR3ContAlloc returns no status, so null is its sign of failure.
    EXPECT_EQ(SUPR3ContAlloc(1, nullptr, &HCPhys), nullptr);
    SUPPAGE aPages[1];
    EXPECT_NE(SUPR3LowAlloc(1, &pv, nullptr, aPages), VINF_SUCCESS);
    EXPECT_NE(supR3PageLock(reinterpret_cast<void *>(uintptr_t(0x1234000)), 1, aPages), VINF_SUCCESS);
    // The allocation failed with a status other than VERR_NOT_SUPPORTED, so it does not count as a
    // driver that cannot allocate unmapped pages, and the fallback stays off.
    EXPECT_TRUE(g_fSupLibNoKernelMapping);
}
