/*
 * The support-driver client session: SUPR3Init / SUPR3Term, the global
 * information page pointer, TSC reads and driver-locked page memory.
 *
 * The support driver's device does not exist on this platform, so a real
 * session can never be opened and every call answers as on a machine where
 * the driver is not installed (VERR_VM_DRIVER_NOT_INSTALLED).  The fake
 * session (environment variable KIVO_SUPLIB_FAKE set to "fake") lets callers
 * run their driver paths anyway: it maps a zeroed information page (magic 0,
 * so the nanosecond clock keeps to the system clock), takes page memory from
 * the page allocator and reads the TSC on the calling CPU.
 */
#include <nelk/sup.h>

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

/** The page while a session has it mapped. */
RTDATADECL(PSUPGLOBALINFOPAGE volatile) g_pSUPGlobalInfoPage = nullptr;

namespace
{

/** Size of the information page a fake session maps. */
constexpr size_t g_cbSupFakeGip = 4096;
static_assert(sizeof(SUPGLOBALINFOPAGE) <= g_cbSupFakeGip, "the record fits its page");

/** The zeroed page of its own that a fake session maps, made by the first one.
 *  It is never freed: clock readers may still be looking at it when the
 *  session ends. */
PSUPGLOBALINFOPAGE g_pSupFakeGip;

/** Stand-in for the driver's session handle in a fake session. */
uint8_t         g_bSupFakeSession;

std::mutex      g_SupLock;
/** Number of SUPR3Init calls not yet matched by SUPR3Term. */
uint32_t        g_cSupInits;
/** Whether the open session is a fake one (the only kind there can be). */
bool volatile   g_fSupFake;
/** Set by the first fake session and kept: pages it handed out stay
 *  protectable and freeable after the session ends. */
bool volatile   g_fSupFakePages;

bool supR3WantFake()
{
    const char *pszFake = std::getenv("KIVO_SUPLIB_FAKE");
    return pszFake && std::strcmp(pszFake, "fake") == 0;
}

} /* anonymous namespace */


RTDECL(int) SUPR3Init(PSUPDRVSESSION *ppSession) RT_NOEXCEPT
{
    std::lock_guard<std::mutex> Lock(g_SupLock);
    if (g_cSupInits > 0)
    {
        g_cSupInits++;
        if (ppSession)
            *ppSession = reinterpret_cast<PSUPDRVSESSION>(&g_bSupFakeSession);
        return VINF_SUCCESS;
    }
    if (!supR3WantFake())
        return VERR_VM_DRIVER_NOT_INSTALLED;

    if (!g_pSupFakeGip)
    {
        g_pSupFakeGip = static_cast<PSUPGLOBALINFOPAGE>(RTMemPageAllocZTag(g_cbSupFakeGip, "SUPLib"));
        if (!g_pSupFakeGip)
            return VERR_NO_MEMORY;
    }
    else
        std::memset(g_pSupFakeGip, 0, g_cbSupFakeGip);
    g_fSupFake = true;
    g_fSupFakePages = true;
    g_cSupInits = 1;
    __atomic_store_n(&g_pSUPGlobalInfoPage, g_pSupFakeGip, __ATOMIC_RELEASE);
    if (ppSession)
        *ppSession = reinterpret_cast<PSUPDRVSESSION>(&g_bSupFakeSession);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3Term(bool fForced) RT_NOEXCEPT
{
    std::lock_guard<std::mutex> Lock(g_SupLock);
    if (g_cSupInits == 0)
        return VINF_SUCCESS;
    if (!fForced && --g_cSupInits > 0)
        return VINF_SUCCESS;
    g_cSupInits = 0;
    g_fSupFake = false;
    __atomic_store_n(&g_pSUPGlobalInfoPage, nullptr, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3ReadTsc(uint64_t *puTsc, uint16_t *pidApic) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(puTsc))
        return VERR_INVALID_PARAMETER;
    if (!g_fSupFake)
        return VERR_VM_DRIVER_NOT_INSTALLED;
    unsigned uEax, uEbx, uEcx, uEdx;
    __cpuid(1, uEax, uEbx, uEcx, uEdx);
    *puTsc = __rdtsc();
    if (pidApic)
        *pidApic = uint16_t(uEbx >> 24);
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3PageAllocEx(size_t cPages, uint32_t fFlags, void **ppvPages, RTR0PTR *pR0Ptr,
                             PSUPPAGE paPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvPages))
        return VERR_INVALID_POINTER;
    *ppvPages = nullptr;
    if (pR0Ptr)
        *pR0Ptr = 0;
    if (cPages < 1 || cPages > 65536)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (!g_fSupFake)
        return VERR_VM_DRIVER_NOT_INSTALLED;

    void *pv = RTMemPageAllocZ(cPages * PAGE_SIZE_RT);
    if (!pv)
        return VERR_NO_MEMORY;
    if (paPages)
        for (size_t iPage = 0; iPage < cPages; iPage++)
        {
            /* No physical addresses without a driver: the user address stands in. */
            paPages[iPage].Phys      = uintptr_t(pv) + iPage * PAGE_SIZE_RT;
            paPages[iPage].uReserved = 0;
        }
    *ppvPages = pv;
    return VINF_SUCCESS;
}


RTDECL(int) SUPR3PageProtect(void *pvR3, RTR0PTR R0Ptr, uint32_t off, uint32_t cb, uint32_t fProt) RT_NOEXCEPT
{
    RT_NOREF(R0Ptr);
    if (!RT_VALID_PTR(pvR3))
        return VERR_INVALID_POINTER;
    if (fProt > (RTMEM_PROT_READ | RTMEM_PROT_WRITE | RTMEM_PROT_EXEC))
        return VERR_INVALID_PARAMETER;
    if (!g_fSupFakePages)
        return VERR_VM_DRIVER_NOT_INSTALLED;
    return RTMemProtect(static_cast<uint8_t *>(pvR3) + off, cb, fProt);
}


RTDECL(int) SUPR3PageFreeEx(void *pvPages, size_t cPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvPages))
        return VERR_INVALID_POINTER;
    if (cPages < 1 || cPages > 65536)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    if (!g_fSupFakePages)
        return VERR_VM_DRIVER_NOT_INSTALLED;
    RTMemPageFree(pvPages, cPages * PAGE_SIZE_RT);
    return VINF_SUCCESS;
}
