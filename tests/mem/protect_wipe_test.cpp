/*
 * Tests of page protection (RTMemProtect) and of the thorough wipe, whose
 * pass count is observed by swapping in a counting random fill.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <windows.h>
#include <platform/faultinject.h>

#include "common/alloc/memwipe.h"
#include "mem/procmaps.h"

#include <cstring>

TEST(MemProtect, MapsEveryValueToAPageProtection)
{
    // The bits do not map one to one. Write alone (2) also gives read access, and each value that
    // contains 4 gives full rwx access.
    static const struct { unsigned fProt; const char *pszPerms; } s_aCases[] =
    {
        { 0, "---" }, { 1, "r--" }, { 2, "rw-" }, { 3, "rw-" },
        { 4, "rwx" }, { 5, "rwx" }, { 6, "rwx" }, { 7, "rwx" },
    };
    // The range starts at offset 4196 and ends at 8292, so it touches the second and third page.
    // Both are checked, and three pages are the least that hold it.
    uint8_t *pb = static_cast<uint8_t *>(RTMemPageAllocZ(3 * 4096));
    ASSERT_NE(pb, nullptr);
    for (const auto &Case : s_aCases)
    {
        /* Starting mid-page: the page below the address is included. */
        ASSERT_EQ(RTMemProtect(pb + 4096 + 100, 4096, Case.fProt), VINF_SUCCESS) << Case.fProt;
        // Only the first three letters are compared; the fourth tells private from shared
        // mappings.
        EXPECT_EQ(testMapsPerms(reinterpret_cast<uintptr_t>(pb + 4096)).substr(0, 3), Case.pszPerms) << Case.fProt;
        EXPECT_EQ(testMapsPerms(reinterpret_cast<uintptr_t>(pb + 8192)).substr(0, 3), Case.pszPerms) << Case.fProt;
    }
    // The last case left both pages rwx, so plain read and write access is put back before the
    // block is freed.
    ASSERT_EQ(RTMemProtect(pb + 4096, 8192, RTMEM_PROT_READ | RTMEM_PROT_WRITE), VINF_SUCCESS);
    RTMemPageFree(pb, 3 * 4096);
}

TEST(MemProtect, Errors)
{
    uint8_t *pb = static_cast<uint8_t *>(RTMemPageAlloc(4096));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(RTMemProtect(pb, 4096, 8), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemProtect(pb, 0, RTMEM_PROT_READ), VERR_INVALID_PARAMETER);

    platFaultInject("VirtualProtect", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(RTMemProtect(pb, 4096, RTMEM_PROT_READ), VERR_ACCESS_DENIED);
    // This test has no fixture to disarm the fault, so it is done by hand before other calls
    // follow.
    platFaultReset();
    RTMemPageFree(pb, 4096);

    /* Address space nobody holds: the system's refusal is converted. */
    void *pvHole = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pvHole, nullptr);
    // Reserving and releasing a page yields an address that was just unmapped. The check holds as
    // long as nothing else maps memory there in between.
    ASSERT_TRUE(VirtualFree(pvHole, 0, MEM_RELEASE));
    EXPECT_EQ(RTMemProtect(pvHole, 4096, RTMEM_PROT_READ), VERR_INVALID_POINTER);
}

namespace
{

// The fill hook takes only a block and a size, so the count has to live in a global. It is reset
// before each case.
unsigned g_cWipeFills = 0;

void wipeCountingFill(void *pv, size_t cb)
{
    g_cWipeFills++;
    // A fixed value stands in for random bytes, which lets the test recognise the last fill in the
    // buffer.
    std::memset(pv, 0x5a, cb);
}

} /* anonymous namespace */

TEST(MemWipe, PassCount)
{
    // The number of fills is the requested minimum capped at 6, plus one: 5 gives 6, while 7 and
    // 100 both give 7. SIZE_MAX shows that the addition does not wrap to 0.
    static const struct { size_t cMinPasses; unsigned cPasses; } s_aCases[] =
    {
        { 0, 1 }, { 1, 2 }, { 5, 6 }, { 6, 7 }, { 7, 7 }, { 100, 7 }, { SIZE_MAX, 7 },
    };
    // The hook is global, so the real fill is saved and put back for later tests such as
    // EndsWithRandomBytes.
    PFNRTMEMWIPEFILL const pfnSaved = g_pfnRTMemWipeRandomFill;
    g_pfnRTMemWipeRandomFill = wipeCountingFill;
    uint8_t abBuf[64];
    for (const auto &Case : s_aCases)
    {
        std::memset(abBuf, 0x11, sizeof(abBuf));
        g_cWipeFills = 0;
        RTMemWipeThoroughly(abBuf, sizeof(abBuf), Case.cMinPasses);
        EXPECT_EQ(g_cWipeFills, Case.cPasses) << Case.cMinPasses;
        // A fixed pattern written after the last fill, or a fill of only part of the buffer, would
        // leave other values here.
        for (uint8_t b : abBuf)
            ASSERT_EQ(b, 0x5a);
    }
    g_pfnRTMemWipeRandomFill = pfnSaved;
}

TEST(MemWipe, EndsWithRandomBytes)
{
    uint8_t abBuf[256];
    std::memset(abBuf, 0x11, sizeof(abBuf));
    RTMemWipeThoroughly(abBuf, sizeof(abBuf), 2);
    size_t cZero = 0, cFF = 0, c11 = 0;
    for (uint8_t b : abBuf)
    {
        cZero += b == 0x00;
        cFF   += b == 0xff;
        c11   += b == 0x11;
    }
    // Random data holds a given value about once in 256 bytes, so the limit of 64 leaves ample
    // room for chance.
    EXPECT_LT(cZero, sizeof(abBuf) / 4);
    EXPECT_LT(cFF, sizeof(abBuf) / 4);
    EXPECT_LT(c11, sizeof(abBuf) / 4);
}
