/*
 * The Windows back end of the allocator: executable blocks, page-aligned
 * blocks, the extended allocator (16-byte header, kind flags, blocks below
 * 64 KiB or 4 GiB) and page protection, over the Win32 virtual-memory
 * functions and the C run time's heap.  The plain allocator these build on is
 * in ../alloc.cpp.
 *
 * Executable blocks get a page-granular mapping of their own instead of
 * sharing heap pages with other data: made executable in place, heap pages
 * would stay executable after the block is freed and the heap reuses them for
 * unrelated data.  Freeing an executable block returns its pages to the
 * system, so nothing executable is left behind.
 */
#include <nelk/mem.h>
#include <nelk/err.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace
{

/** The header in front of every block of RTMemAllocExTag. */
struct RTMEMHDRR3
{
    uint32_t u32Magic;
    uint32_t fFlags;
    uint32_t cbAligned;
    uint32_t cbReq;
};
static_assert(sizeof(RTMEMHDRR3) == 16, "extended allocation header is 16 bytes");

constexpr uint32_t g_u32RTMemHdrMagic     = UINT32_C(0x18090119);
constexpr uint32_t g_u32RTMemHdrMagicDead = UINT32_C(0x18491007);

/** Largest total of a block below 64 KiB (the first page is never mapped). */
constexpr size_t   g_cbRTMem16BitMax      = 61440;
/** Largest total of a block below 4 GiB. */
constexpr size_t   g_cbRTMem32BitMax      = UINT32_C(0xc0000000);
constexpr uint64_t g_uRTMem4G             = UINT64_C(0x100000000);

DWORD rtMemAllocExProtection(uint32_t fFlags)
{
    return fFlags & RTMEMALLOCEX_FLAGS_EXEC ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
}

/**
 * Looks for free address space of cbTotal bytes starting between uLow and
 * uHigh, walking the regions upwards, and reserves and commits it there.
 */
int rtMemAllocExInRange(uintptr_t uLow, uintptr_t uHigh, size_t cbTotal, uint32_t fFlags, void **ppvBlock)
{
    DWORD const fProtect = rtMemAllocExProtection(fFlags);
    uintptr_t   uCur     = uLow;
    for (;;)
    {
        MEMORY_BASIC_INFORMATION Info;
        if (!VirtualQuery(reinterpret_cast<void *>(uCur), &Info, sizeof(Info)))
            return VERR_NOT_SUPPORTED;
        if (Info.State == MEM_FREE && Info.RegionSize >= cbTotal)
        {
            void *pv = VirtualAlloc(reinterpret_cast<void *>(uCur), cbTotal, MEM_RESERVE | MEM_COMMIT, fProtect);
            if (pv == reinterpret_cast<void *>(uCur))
            {
                *ppvBlock = pv;
                return VINF_SUCCESS;
            }
            if (pv)
                VirtualFree(pv, 0, MEM_RELEASE);
        }

        uintptr_t const uNext = reinterpret_cast<uintptr_t>(Info.BaseAddress) + Info.RegionSize;
        if (uNext <= uCur)
            return VERR_NO_MEMORY;
        uCur = uNext;
        if (uCur > uHigh)
            return VERR_NO_MEMORY;
    }
}

/** A block below 4 GiB: anywhere first, and searched for when that lands higher. */
int rtMemAllocEx32BitReach(size_t cbTotal, uint32_t fFlags, void **ppvBlock)
{
    void *pv = VirtualAlloc(nullptr, cbTotal, MEM_RESERVE | MEM_COMMIT, rtMemAllocExProtection(fFlags));
    if (!pv)
        return VERR_NO_MEMORY;
    if (reinterpret_cast<uintptr_t>(pv) + cbTotal <= g_uRTMem4G)
    {
        *ppvBlock = pv;
        return VINF_SUCCESS;
    }
    VirtualFree(pv, 0, MEM_RELEASE);
    return rtMemAllocExInRange(0x10000, uintptr_t(g_uRTMem4G - cbTotal), cbTotal, fFlags, ppvBlock);
}

} /* anonymous namespace */


RTDECL(void *) RTMemExecAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(pszTag);
    if (cb > SIZE_MAX - PAGE_SIZE_RT)
        return nullptr;
    size_t const cbBlock   = RT_ALIGN_Z(cb, 32);
    size_t const cbMapping = RT_ALIGN_Z(RT_MAX(cbBlock, size_t(1)), PAGE_SIZE_RT);
    void *pv = VirtualAlloc(nullptr, cbMapping, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!pv)
        return nullptr;
    /* Stray jumps into the block hit a breakpoint. */
    std::memset(pv, 0xcc, cbBlock);
    return pv;
}

RTDECL(void) RTMemExecFree(void *pv) RT_NOEXCEPT
{
    if (pv)
        VirtualFree(pv, 0, MEM_RELEASE);
}

RTDECL(void *) RTMemPageAllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(pszTag);
    if (cb > SIZE_MAX - PAGE_SIZE_RT)
        return nullptr;
    return _aligned_malloc(RT_ALIGN_Z(cb, PAGE_SIZE_RT), PAGE_SIZE_RT);
}

RTDECL(void *) RTMemPageAllocZTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    void *pv = RTMemPageAllocTag(cb, pszTag);
    if (pv)
        std::memset(pv, 0, RT_ALIGN_Z(cb, PAGE_SIZE_RT));
    return pv;
}

RTDECL(void) RTMemPageFree(void *pv, size_t cb) RT_NOEXCEPT
{
    RT_NOREF(cb);
    if (pv)
        _aligned_free(pv);
}

RTDECL(int) RTMemAllocExTag(size_t cb, size_t cbAlignment, uint32_t fFlags, const char *pszTag, void **ppv) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppv))
        return VERR_INVALID_POINTER;
    *ppv = nullptr;
    if ((fFlags & ~RTMEMALLOCEX_FLAGS_VALID_MASK) || !cb || !RT_IS_POWER_OF_TWO(cbAlignment))
        return VERR_INVALID_PARAMETER;
    if (cbAlignment > 8)
        return VERR_UNSUPPORTED_ALIGNMENT;
    if (fFlags & RTMEMALLOCEX_FLAGS_ANY_CTX)
        return VERR_NOT_SUPPORTED;

    size_t const cbRound = cbAlignment ? cbAlignment : 8;
    if (cb > SIZE_MAX - (cbRound - 1))
        return VERR_INVALID_PARAMETER;
    size_t const cbAligned = RT_ALIGN_Z(cb, cbRound);
    if (cbAligned > SIZE_MAX - sizeof(RTMEMHDRR3))
        return VERR_INVALID_PARAMETER;
    size_t cbTotal = cbAligned + sizeof(RTMEMHDRR3);

    void *pvBlock = nullptr;
    if (fFlags & RTMEMALLOCEX_FLAGS_16BIT_REACH)
    {
        if (cbTotal > g_cbRTMem16BitMax)
            return VERR_NO_MEMORY;
        cbTotal = RT_ALIGN_Z(cbTotal, PAGE_SIZE_RT);
        int rc = rtMemAllocExInRange(0x1000, 0x10000 - cbTotal, cbTotal, fFlags, &pvBlock);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    else if (fFlags & RTMEMALLOCEX_FLAGS_32BIT_REACH)
    {
        if (cbTotal > g_cbRTMem32BitMax)
            return VERR_NO_MEMORY;
        cbTotal = RT_ALIGN_Z(cbTotal, PAGE_SIZE_RT);
        int rc = rtMemAllocEx32BitReach(cbTotal, fFlags, &pvBlock);
        if (rc != VINF_SUCCESS)
            return rc;
    }
    else if (fFlags & RTMEMALLOCEX_FLAGS_EXEC)
    {
        pvBlock = RTMemExecAllocTag(cbTotal, pszTag);
        if (pvBlock && (fFlags & RTMEMALLOCEX_FLAGS_ZEROED))
            std::memset(pvBlock, 0, cbTotal);
    }
    else if (fFlags & RTMEMALLOCEX_FLAGS_ZEROED)
        pvBlock = RTMemAllocZTag(cbTotal, pszTag);
    else
        pvBlock = RTMemAllocTag(cbTotal, pszTag);
    if (!pvBlock)
        return VERR_NO_MEMORY;

    /* The header's sizes are 32-bit; larger plain blocks record them truncated. */
    RTMEMHDRR3 *pHdr = static_cast<RTMEMHDRR3 *>(pvBlock);
    pHdr->u32Magic  = g_u32RTMemHdrMagic;
    pHdr->fFlags    = fFlags;
    pHdr->cbAligned = uint32_t(cbAligned);
    pHdr->cbReq     = uint32_t(cb);
    *ppv = pHdr + 1;
    return VINF_SUCCESS;
}

RTDECL(void) RTMemFreeEx(void *pv) RT_NOEXCEPT
{
    if (!pv)
        return;
    RTMEMHDRR3 *pHdr = static_cast<RTMEMHDRR3 *>(pv) - 1;
    /* Not a live extended block (a second free, a foreign pointer): leave it. */
    if (pHdr->u32Magic != g_u32RTMemHdrMagic)
        return;
    pHdr->u32Magic = g_u32RTMemHdrMagicDead;

    if (pHdr->fFlags & (RTMEMALLOCEX_FLAGS_16BIT_REACH | RTMEMALLOCEX_FLAGS_32BIT_REACH))
        VirtualFree(pHdr, 0, MEM_RELEASE);
    else if (pHdr->fFlags & RTMEMALLOCEX_FLAGS_EXEC)
        RTMemExecFree(pHdr);
    else
        RTMemFree(pHdr);
}

RTDECL(int) RTMemProtect(void *pv, size_t cb, unsigned fProtect) RT_NOEXCEPT
{
    if (!cb || fProtect > (RTMEM_PROT_READ | RTMEM_PROT_WRITE | RTMEM_PROT_EXEC))
        return VERR_INVALID_PARAMETER;

    DWORD fWinProtect;
    if (fProtect & RTMEM_PROT_EXEC)
        fWinProtect = PAGE_EXECUTE_READWRITE;
    else if (fProtect & RTMEM_PROT_WRITE)
        fWinProtect = PAGE_READWRITE;
    else if (fProtect & RTMEM_PROT_READ)
        fWinProtect = PAGE_READONLY;
    else
        fWinProtect = PAGE_NOACCESS;

    uintptr_t const uStart = reinterpret_cast<uintptr_t>(pv) & ~uintptr_t(PAGE_OFFSET_MASK_RT);
    /* A range that wraps around is left for the system to refuse. */
    size_t const    cbRange = cb <= SIZE_MAX - reinterpret_cast<uintptr_t>(pv)
                            ? reinterpret_cast<uintptr_t>(pv) + cb - uStart : SIZE_MAX;
    DWORD fOldProtect = 0;
    if (!VirtualProtect(reinterpret_cast<void *>(uStart), cbRange, fWinProtect, &fOldProtect))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}
