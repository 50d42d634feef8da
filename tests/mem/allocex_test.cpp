/*
 * Tests of the extended allocator (argument checks, header, kinds, the
 * low-address searches) and of executable blocks, including the failure
 * paths reached through the platform layer's fault injection.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <windows.h>
#include <platform/faultinject.h>

#include "mem/procmaps.h"

#include <cstring>

namespace
{

// This mirrors the 16-byte header that the allocator puts directly in front of the user block. The
// order and width of the fields must match the allocator's own, or the header checks read the
// wrong values.
struct MemHdr
{
    uint32_t u32Magic;
    uint32_t fFlags;
    uint32_t cbAligned;
    uint32_t cbReq;
};

// Stepping back one MemHdr from the user pointer gives the header, 16 bytes lower. The pointer
// must come from the extended allocator, since plain blocks are not checked for such a header
// here.
const MemHdr *hdrOf(const void *pv)
{
    return static_cast<const MemHdr *>(pv) - 1;
}

/** Disarms every injected fault when a test ends, however it ends. */
class MemFaultTest : public ::testing::Test
{
protected:
    // A fault left armed would otherwise hit an unrelated call in a later test of the same
    // process.
    void TearDown() override { platFaultReset(); }
};

} /* anonymous namespace */

TEST(MemAllocEx, ArgumentChecks)
{
    // The two huge sizes exercise overflow. SIZE_MAX - 20 rounds up to a multiple of 8 that is 16
    // below the wrap, so adding the 16-byte header gives 0. The value 61441 is one more than 64
    // KiB less a 4 KiB page (65536 - 4096 = 61440), and 0xc0000000 is 3 GiB.
    static const struct { size_t cb; size_t cbAlign; uint32_t fFlags; int rc; } s_aCases[] =
    {
        { 16,                 16, 0,    VERR_UNSUPPORTED_ALIGNMENT },
        { 16,                 32, 0,    VERR_UNSUPPORTED_ALIGNMENT },
        { 16,                  3, 0,    VERR_INVALID_PARAMETER },
        { 16,                  0, 0x40, VERR_INVALID_PARAMETER },
        { 16,                  3, 0x40, VERR_INVALID_PARAMETER },
        { 0,                   0, 0,    VERR_INVALID_PARAMETER },
        { 16,                  0, 0x04, VERR_NOT_SUPPORTED },
        { 16,                  0, 0x08, VERR_NOT_SUPPORTED },
        { SIZE_MAX,            0, 0,    VERR_INVALID_PARAMETER },
        { SIZE_MAX - 20,       8, 0,    VERR_INVALID_PARAMETER },
        { 61441,               0, 0x10, VERR_NO_MEMORY },
        { 0xc0000000,          0, 0x20, VERR_NO_MEMORY },
    };
    for (const auto &Case : s_aCases)
    {
        // The pointer starts out as a non-null dummy, so the null check below proves that a
        // failing call clears the output itself.
        void *pv = reinterpret_cast<void *>(uintptr_t(0x1234));
        EXPECT_EQ(RTMemAllocExTag(Case.cb, Case.cbAlign, Case.fFlags, "tag", &pv), Case.rc)
            << Case.cb << " " << Case.cbAlign << " " << Case.fFlags;
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(RTMemAllocExTag(16, 0, 0, "tag", nullptr), VERR_INVALID_POINTER);
    RTMemFreeEx(nullptr);
}

TEST(MemAllocEx, KindsHeaderAndPlacement)
{
    // An alignment of 0 means 8 here, so 1 becomes 8 and 100 becomes 104. An explicit alignment is
    // used as given: 13 stays 13 with alignment 1 and 100 stays 100 with alignment 4.
    static const struct { size_t cb; size_t cbAlign; uint32_t fFlags; uint32_t cbAligned; } s_aCases[] =
    {
        { 1,    0, 0,           8 },
        { 13,   1, 0x01,        13 },
        { 13,   8, 0x01,        16 },
        { 100,  0, 0x02,        104 },
        { 100,  4, 0x03,        100 },
        { 5000, 0, 0x20,        5000 },
        { 24,   8, 0x21,        24 },
        { 64,   0, 0x22,        64 },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(::testing::Message() << "flags " << Case.fFlags << " size " << Case.cb);
        void *pv = nullptr;
        ASSERT_EQ(RTMemAllocEx(Case.cb, Case.cbAlign, Case.fFlags, &pv), VINF_SUCCESS);
        ASSERT_NE(pv, nullptr);
        // The address is 8-byte aligned even where the caller asked for an alignment of 1 or 4;
        // the smaller value affects only the recorded size.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) & 7, 0u);
        EXPECT_EQ(hdrOf(pv)->u32Magic, 0x18090119u);
        EXPECT_EQ(hdrOf(pv)->fFlags, Case.fFlags);
        EXPECT_EQ(hdrOf(pv)->cbAligned, Case.cbAligned);
        EXPECT_EQ(hdrOf(pv)->cbReq, uint32_t(Case.cb));
        // Zeroing is checked up to the aligned size, so for 13 bytes with alignment 8 the three
        // padding bytes count too.
        if (Case.fFlags & RTMEMALLOCEX_FLAGS_ZEROED)
        {
            for (size_t i = 0; i < Case.cbAligned; i++)
                ASSERT_EQ(static_cast<uint8_t *>(pv)[i], 0) << i;
        }
        if (Case.fFlags & RTMEMALLOCEX_FLAGS_32BIT_REACH)
        {
            // The end may equal 4 GiB exactly, because the last byte of the block then still lies
            // below the limit.
            EXPECT_LE(reinterpret_cast<uintptr_t>(pv) + Case.cbAligned, UINT64_C(0x100000000));
            // The header opens a page, which puts the user pointer 16 bytes into it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(hdrOf(pv)) & 4095, 0u);
        }
        // The check works in both directions: a block requested without the executable flag must
        // not be executable either.
        EXPECT_EQ(testIsExecutable(pv), (Case.fFlags & RTMEMALLOCEX_FLAGS_EXEC) != 0);
        std::memset(pv, 0x5a, Case.cb);
        RTMemFreeEx(pv);
    }
}

TEST(MemAllocEx, SixteenBitReachCannotBeHad)
{
    /* The first 64 KiB are never allocatable: the search runs and finds nothing. */
    void *pv = nullptr;
    EXPECT_EQ(RTMemAllocEx(100, 0, RTMEMALLOCEX_FLAGS_16BIT_REACH, &pv), VERR_NO_MEMORY);
    EXPECT_EQ(pv, nullptr);
}

TEST_F(MemFaultTest, SixteenBitSizeCheckComesBeforeTheSearch)
{
    /* A failing region query would answer VERR_NOT_SUPPORTED from the search. */
    platFaultInject("VirtualQuery", ERROR_INVALID_PARAMETER, 1);
    void *pv = nullptr;
    // The armed fault has to outlast this call. If the size check came after the search, the query
    // would fail here and the result would be VERR_NOT_SUPPORTED. The second call has an
    // acceptable size, reaches the search and meets the fault.
    EXPECT_EQ(RTMemAllocEx(61441, 0, RTMEMALLOCEX_FLAGS_16BIT_REACH, &pv), VERR_NO_MEMORY);
    EXPECT_EQ(RTMemAllocEx(100, 0, RTMEMALLOCEX_FLAGS_16BIT_REACH, &pv), VERR_NOT_SUPPORTED);
}

TEST_F(MemFaultTest, ThirtyTwoBitReachSearchesWhenPlacedHigh)
{
    /* The first reservation lands above 4 GiB here, so the block comes from the search. */
    platFaultInject("VirtualQuery", ERROR_INVALID_PARAMETER, 1);
    void *pv = nullptr;
    // VERR_NOT_SUPPORTED serves as the sign that the search ran, since it comes from the failed
    // region query. Were the first reservation already below 4 GiB, no search would be needed and
    // this expectation would not hold.
    EXPECT_EQ(RTMemAllocEx(64, 0, RTMEMALLOCEX_FLAGS_32BIT_REACH, &pv), VERR_NOT_SUPPORTED);
    EXPECT_EQ(pv, nullptr);
}

TEST_F(MemFaultTest, FailingSystemAllocationGivesNoMemory)
{
    static const uint32_t s_afFlags[] = { RTMEMALLOCEX_FLAGS_32BIT_REACH, RTMEMALLOCEX_FLAGS_EXEC,
                                          RTMEMALLOCEX_FLAGS_EXEC | RTMEMALLOCEX_FLAGS_32BIT_REACH };
    for (uint32_t fFlags : s_afFlags)
    {
        // The fault is armed again in each round, so that each flag combination meets its own
        // failing system call.
        platFaultInject("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
        void *pv = nullptr;
        EXPECT_EQ(RTMemAllocEx(64, 0, fFlags, &pv), VERR_NO_MEMORY) << fFlags;
        EXPECT_EQ(pv, nullptr);
    }
    platFaultInject("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
    // RTMemExecAlloc has no status code to return, so the same failure shows up as a null pointer.
    EXPECT_EQ(RTMemExecAlloc(16), nullptr);
}

TEST_F(MemFaultTest, FreeMarksTheHeader)
{
    // Both kinds release their pages through VirtualFree, which the fault below can block. That is
    // what keeps the header readable after the free.
    static const uint32_t s_afFlags[] = { RTMEMALLOCEX_FLAGS_32BIT_REACH, RTMEMALLOCEX_FLAGS_EXEC };
    for (uint32_t fFlags : s_afFlags)
    {
        void *pv = nullptr;
        ASSERT_EQ(RTMemAllocEx(64, 0, fFlags, &pv), VINF_SUCCESS);
        EXPECT_EQ(hdrOf(pv)->u32Magic, 0x18090119u);

        /* Keep the pages mapped through the free so that the header can be read after it. */
        platFaultInject("VirtualFree", ERROR_INVALID_PARAMETER, 1);
        // The free changes the magic before or despite the failed release, so the header reads as
        // dead although its pages are still mapped.
        RTMemFreeEx(pv);
        EXPECT_EQ(hdrOf(pv)->u32Magic, 0x18491007u);
        // The fault is used up by now. If this call released the pages after all, the VirtualFree
        // below would find nothing to release and fail.
        RTMemFreeEx(pv); /* a second free leaves a dead block alone */
        // MEM_RELEASE needs the base address of the reservation and a size of 0. The header
        // address works because the header stands at the start of the reservation.
        EXPECT_TRUE(VirtualFree(const_cast<MemHdr *>(hdrOf(pv)), 0, MEM_RELEASE));
    }
}

TEST(MemExec, BlockRunsAndIsNotExecutableAfterFree)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemExecAlloc(10));
    ASSERT_NE(pb, nullptr);
    // Ten requested bytes give at least 32 filled ones. The value 0xcc is the x86 breakpoint
    // instruction, so execution that strays into unused bytes traps.
    for (size_t i = 0; i < 32; i++)
        EXPECT_EQ(pb[i], 0xcc) << i;
    EXPECT_TRUE(testIsExecutable(pb));

    /* mov eax, 42; ret */
    static const uint8_t s_abStub[] = { 0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3 };
    // The stub is written without changing the protection first, so the block must be writable and
    // executable at the same time. The operand 0x2a is the 42 expected from the call.
    std::memcpy(pb, s_abStub, sizeof(s_abStub));
    int (*pfn)(void) = reinterpret_cast<int (*)(void)>(pb);
    EXPECT_EQ(pfn(), 42);

    RTMemExecFree(pb);
    // From here on pb is only an address to look up and is not dereferenced. The kernel's map is
    // asked first, then the platform layer's VirtualQuery.
    EXPECT_FALSE(testIsExecutable(pb));
    MEMORY_BASIC_INFORMATION Info;
    ASSERT_EQ(VirtualQuery(pb, &Info, sizeof(Info)), sizeof(Info));
    EXPECT_EQ(Info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY), 0u);
    RTMemExecFree(nullptr);
}

TEST(MemExec, BlocksDoNotShareExecutablePagesWithTheHeap)
{
    // The executable block stays allocated while the heap blocks are made. If both came from
    // shared pages, a small heap block could land on an executable one.
    uint8_t *pbExec = static_cast<uint8_t *>(RTMemExecAlloc(64));
    ASSERT_NE(pbExec, nullptr);
    void *apvHeap[64];
    // The blocks are kept until the loop is done, so the 64 checks look at 64 different addresses
    // instead of one that is reused.
    for (void *&pv : apvHeap)
    {
        pv = RTMemAlloc(48);
        ASSERT_NE(pv, nullptr);
        EXPECT_FALSE(testIsExecutable(pv));
    }
    for (void *pv : apvHeap)
        RTMemFree(pv);
    RTMemExecFree(pbExec);
}
