/*
 * Tests of the platform layer's virtual-memory functions: reservations and
 * commits, exact-address requests, region queries of our own, foreign and
 * free address space, release rules and protection changes.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <platform/faultinject.h>

#include <cstring>

namespace
{

/** An address range that was free a moment ago (reserved and released). */
uintptr_t findFreeRange(size_t cb)
{
    // Reserving lets the system choose a range that is free and allowed, and releasing it leaves
    // the address usable for an exact request. Nothing holds the range afterwards, so callers use
    // it at once, before another mapping can take it.
    void *pv = VirtualAlloc(nullptr, cb, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_NE(pv, nullptr);
    EXPECT_TRUE(VirtualFree(pv, 0, MEM_RELEASE));
    return reinterpret_cast<uintptr_t>(pv);
}

MEMORY_BASIC_INFORMATION query(const void *pv)
{
    MEMORY_BASIC_INFORMATION Info;
    // The fill pattern makes a field that the query leaves unwritten stand out, as it would hold
    // 0xee bytes and not a plausible zero.
    std::memset(&Info, 0xee, sizeof(Info));
    // VirtualQuery returns the number of bytes it wrote, and 0 on failure, so the full size means
    // success.
    EXPECT_EQ(VirtualQuery(pv, &Info, sizeof(Info)), sizeof(Info));
    return Info;
}

} /* anonymous namespace */

TEST(PlatVirtualMemory, ReserveCommitQueryRelease)
{
    uint8_t *pb = static_cast<uint8_t *>(VirtualAlloc(nullptr, 4 * 4096, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pb, nullptr);
    // Offset 100 lies inside the first page; the answer is given for the page, so BaseAddress is
    // pb and not pb + 100.
    MEMORY_BASIC_INFORMATION Info = query(pb + 100);
    EXPECT_EQ(Info.BaseAddress, pb);
    EXPECT_EQ(Info.AllocationBase, pb);
    EXPECT_EQ(Info.AllocationProtect, DWORD(PAGE_READWRITE));
    EXPECT_EQ(Info.RegionSize, SIZE_T(4 * 4096));
    EXPECT_EQ(Info.State, DWORD(MEM_RESERVE));
    // Reserved pages have no current protection, hence 0, while AllocationProtect keeps the value
    // given when reserving.
    EXPECT_EQ(Info.Protect, 0u);
    EXPECT_EQ(Info.Type, DWORD(MEM_PRIVATE));

    /* Commit the middle two pages: the region splits into three runs. */
    EXPECT_EQ(VirtualAlloc(pb + 4096 + 8, 4096, MEM_COMMIT, PAGE_READWRITE), pb + 4096);
    // The commit asked for bytes 4104 to 8199, which touch the second and the third page, so both
    // were committed and the returned address was rounded down to pb + 4096. Offset 4096 + 5000 =
    // 9096 lies in the third page and is usable only because of that rounding. New pages read as
    // zero.
    EXPECT_EQ(pb[4096 + 5000], 0);
    pb[4096 + 5000] = 1;
    // The first page is still only reserved and now differs from its neighbour, so its region
    // shrinks from four pages to one.
    EXPECT_EQ(query(pb).RegionSize, SIZE_T(4096));
    Info = query(pb + 4096);
    EXPECT_EQ(Info.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(Info.Protect, DWORD(PAGE_READWRITE));
    EXPECT_EQ(Info.RegionSize, SIZE_T(2 * 4096));
    // Committing part of a reservation does not start a new allocation: the base stays that of the
    // whole range.
    EXPECT_EQ(Info.AllocationBase, pb);
    EXPECT_EQ(query(pb + 3 * 4096).State, DWORD(MEM_RESERVE));

    /* Only the base releases, and only with size 0. */
    SetLastError(0);
    // An address inside the reservation gives ERROR_INVALID_ADDRESS, whereas the right base with a
    // size gives ERROR_INVALID_PARAMETER. A decommit of the base with size 0 is refused with the
    // parameter error, too.
    EXPECT_FALSE(VirtualFree(pb + 4096, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    EXPECT_FALSE(VirtualFree(pb, 4096, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(VirtualFree(pb, 0, MEM_DECOMMIT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // That this release works also shows that the three refused calls left the reservation in
    // place.
    EXPECT_TRUE(VirtualFree(pb, 0, MEM_RELEASE));

    Info = query(pb);
    EXPECT_EQ(Info.State, DWORD(MEM_FREE));
    EXPECT_EQ(Info.AllocationBase, nullptr);
    // At least, not exactly: the freed range may join free space that follows it.
    EXPECT_GE(Info.RegionSize, SIZE_T(4 * 4096));
}

TEST(PlatVirtualMemory, ExactAddressRequests)
{
    // Two pages, so that the second one alone can be requested while the range is taken.
    uintptr_t const uFree = findFreeRange(2 * 4096);
    void *pv = VirtualAlloc(reinterpret_cast<void *>(uFree), 2 * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_EQ(pv, reinterpret_cast<void *>(uFree));

    /* Taken address space, also by part of the range. */
    SetLastError(0);
    // Only the second page is asked for, and it is not the base of any allocation; the request
    // still fails because it overlaps one.
    EXPECT_EQ(VirtualAlloc(reinterpret_cast<void *>(uFree + 4096), 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(VirtualFree(pv, 0, MEM_RELEASE));

    /* Committing where nothing is reserved. */
    EXPECT_EQ(VirtualAlloc(reinterpret_cast<void *>(uFree), 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // The range was released just above, and MEM_COMMIT without MEM_RESERVE does not reserve it
    // again.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
}

TEST(PlatVirtualMemory, AllocationArgumentChecks)
{
    // Each row breaks one rule: two protections at once, no protection, a guard page, a type that
    // does not allocate, no type, size 0, two addresses within the first 64 KiB (0x1000 and 0xf000
    // are below 0x10000), and an address at 2^47, just past the user address space of x86-64. All
    // of them count as bad parameters, not as taken addresses.
    static const struct { uintptr_t uAddr; SIZE_T cb; DWORD fType; DWORD fProt; } s_aCases[] =
    {
        { 0,      4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_READONLY },
        { 0,      4096, MEM_RESERVE | MEM_COMMIT, 0 },
        { 0,      4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD },
        { 0,      4096, MEM_RELEASE,              PAGE_READWRITE },
        { 0,      4096, 0,                        PAGE_READWRITE },
        { 0,      0,    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE },
        { 0x1000, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE },
        { 0xf000, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE },
        { uintptr_t(1) << 47, 4096, MEM_RESERVE,  PAGE_READWRITE },
    };
    for (const auto &Case : s_aCases)
    {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(reinterpret_cast<void *>(Case.uAddr), Case.cb, Case.fType, Case.fProt), nullptr)
            << Case.uAddr << " " << Case.fType << " " << Case.fProt;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

TEST(PlatVirtualMemory, QueryOfForeignAndFreeSpace)
{
    int iOnStack = 0;
    // The stack was not allocated through VirtualAlloc, so the answer has to come from the
    // process's actual mappings.
    MEMORY_BASIC_INFORMATION Info = query(&iOnStack);
    EXPECT_EQ(Info.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(Info.Protect, DWORD(PAGE_READWRITE));
    // Clearing the low 12 bits gives the start of the page: an address ending in 0x5678 belongs to
    // the page ending in 0x5000.
    EXPECT_EQ(Info.BaseAddress, reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(&iOnStack) & ~uintptr_t(4095)));

    // The code of a function lies in the program's own image, which is mapped from a file, hence
    // executable, readable and MEM_MAPPED.
    Info = query(reinterpret_cast<const void *>(&query));
    EXPECT_EQ(Info.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(Info.Protect, DWORD(PAGE_EXECUTE_READ));
    EXPECT_EQ(Info.Type, DWORD(MEM_MAPPED));

    /* The first 64 KiB are free address space that cannot be allocated. */
    Info = query(reinterpret_cast<const void *>(0x1000));
    EXPECT_EQ(Info.State, DWORD(MEM_FREE));
    EXPECT_EQ(Info.Protect, DWORD(PAGE_NOACCESS));
    // The region starts at the page asked about, not at the start of the free space around it.
    EXPECT_EQ(Info.BaseAddress, reinterpret_cast<void *>(0x1000));

    uintptr_t const uFree = findFreeRange(8 * 4096);
    // The question starts one page into eight free ones, so at least 8 - 1 = 7 pages remain from
    // there on.
    Info = query(reinterpret_cast<const void *>(uFree + 4096));
    EXPECT_EQ(Info.State, DWORD(MEM_FREE));
    EXPECT_GE(Info.RegionSize, SIZE_T(7 * 4096));

    SetLastError(0);
    // A buffer even one byte too short is refused as a whole, and the return value 0 says that
    // nothing was delivered.
    EXPECT_EQ(VirtualQuery(&iOnStack, &Info, sizeof(Info) - 1), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_LENGTH));
    EXPECT_EQ(VirtualQuery(reinterpret_cast<const void *>(uintptr_t(1) << 47), &Info, sizeof(Info)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The count of 1 is used up by the next query, so no fault stays armed for later tests; these
    // tests have no fixture that would reset it.
    platFaultInject("VirtualQuery", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(VirtualQuery(&iOnStack, &Info, sizeof(Info)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(PlatVirtualMemory, ProtectReportsTheOldProtection)
{
    uint8_t *pb = static_cast<uint8_t *>(VirtualAlloc(nullptr, 3 * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pb, nullptr);
    // Each step changes to a protection different from the one before, and the last returns to the
    // start, so a stale old value cannot pass.
    static const DWORD s_afSequence[] = { PAGE_READONLY, PAGE_NOACCESS, PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ, PAGE_READWRITE };
    DWORD fExpectedOld = PAGE_READWRITE;
    for (DWORD fNew : s_afSequence)
    {
        DWORD fOld = 0xdead;
        // 100 bytes are asked for, but protection works on whole pages, so all of the middle page
        // changes and its neighbours do not.
        ASSERT_TRUE(VirtualProtect(pb + 4096, 100, fNew, &fOld)) << fNew;
        EXPECT_EQ(fOld, fExpectedOld);
        EXPECT_EQ(query(pb + 4096).Protect, fNew);
        // While the middle page differs from the third one its region is one page. Back at
        // PAGE_READWRITE it joins the third page, which makes two; the first page is not counted,
        // since a region begins at the address asked about.
        EXPECT_EQ(query(pb + 4096).RegionSize, SIZE_T(fNew == PAGE_READWRITE ? 2 * 4096 : 4096));
        fExpectedOld = fNew;
    }
    EXPECT_EQ(query(pb).Protect, DWORD(PAGE_READWRITE));

    DWORD fOld = 0;
    SetLastError(0);
    // The pointer for the old protection is required: without it the call fails and changes
    // nothing that the later steps rely on.
    EXPECT_FALSE(VirtualProtect(pb, 4096, PAGE_READONLY, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOACCESS));
    // 0x3 sets two bits, while a protection is one single PAGE_ value.
    EXPECT_FALSE(VirtualProtect(pb, 4096, 0x3, &fOld));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(VirtualProtect(pb, 0, PAGE_READONLY, &fOld));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The range begins in the third and last page and runs one page past the end of the
    // allocation, so the whole call fails.
    EXPECT_FALSE(VirtualProtect(pb + 2 * 4096, 2 * 4096, PAGE_READONLY, &fOld));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(VirtualFree(pb, 0, MEM_RELEASE));

    /* Reserved pages cannot be protected; released ones neither. */
    pb = static_cast<uint8_t *>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pb, nullptr);
    // Reserving with PAGE_READWRITE is not enough: only committed pages have a protection that can
    // be changed.
    EXPECT_FALSE(VirtualProtect(pb, 4096, PAGE_READONLY, &fOld));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(VirtualFree(pb, 0, MEM_RELEASE));
    // After the release pb serves only as an address and is not dereferenced.
    EXPECT_FALSE(VirtualProtect(pb, 4096, PAGE_READONLY, &fOld));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
}

TEST(PlatVirtualMemory, ProtectOfMemoryFromElsewhere)
{
    /* Page-aligned heap memory: the old protection comes from the kernel's view. */
    uint8_t *pb = static_cast<uint8_t *>(std::aligned_alloc(4096, 2 * 4096));
    // Whole pages are needed here: with a smaller alignment the change below would also hit other
    // heap data in the same page.
    ASSERT_NE(pb, nullptr);
    DWORD fOld = 0;
    ASSERT_TRUE(VirtualProtect(pb, 4096, PAGE_NOACCESS, &fOld));
    EXPECT_EQ(fOld, DWORD(PAGE_READWRITE));
    EXPECT_EQ(query(pb).Protect, DWORD(PAGE_NOACCESS));
    // Access has to come back before the write and before the free, as touching a PAGE_NOACCESS
    // page would end the process.
    ASSERT_TRUE(VirtualProtect(pb, 4096, PAGE_READWRITE, &fOld));
    EXPECT_EQ(fOld, DWORD(PAGE_NOACCESS));
    pb[0] = 1;
    std::free(pb);
}
