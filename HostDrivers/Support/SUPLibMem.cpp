/*
 * Memory from the support driver: page allocations mapped into the process
 * and optionally into the kernel, kernel mappings and protection changes of
 * them, locked user pages with their physical addresses, physically
 * contiguous pages and pages below 4 GiB; and plain executable page memory
 * from the operating system, which needs no driver.
 *
 * When the driver cannot allocate pages without a kernel mapping (it answers
 * VERR_NOT_SUPPORTED once), such allocations come from the operating system
 * and are locked through the driver instead; a process-wide flag remembers
 * this for good.  In fake mode every call is answered with ordinary page
 * memory and made-up physical addresses.
 */
#include "SUPLibInternal.h"

#include <nelk/err.h>
#include <nelk/mem.h>

#include <cstring>


/** True while page allocation without a kernel mapping is believed to work. */
bool volatile g_fSupLibNoKernelMapping = true;


namespace
{

/** Most pages of one SUPR3PageAllocEx. */
constexpr size_t g_cSupMaxPagesAllocEx = 65536;
/** Most pages of one contiguous or low allocation. */
constexpr size_t g_cSupMaxPagesContLow = 255;
/** Where the made-up physical addresses of fake page allocations start (in pages). */
constexpr RTHCPHYS g_iSupFakePhysFirstPage = 4321;
/** The offset (4 MiB) of the made-up physical addresses of fake locked and low pages. */
constexpr RTHCPHYS g_offSupFakePhys = UINT64_C(0x400000);
/** The offset of the made-up physical address of a fake contiguous allocation. */
constexpr RTHCPHYS g_offSupFakeContPhys = 0x3000;

/** Whether an optional pointer argument is acceptable: absent, or a valid pointer. */
bool supR3IsOptionalPtrOk(const void *pv)
{
    return !pv || RT_VALID_PTR(pv);
}

/** The release assertion on the page count of a page-list request. */
bool supR3PageListCountOk(size_t cPages, const char *pszFunction)
{
    return supR3AssertRelease(cPages <= UINT32_MAX, "cPages <= UINT32_MAX", __LINE__, __FILE__, pszFunction,
                              "cPages=%#llx\n", cPages);
}

/** Copies the physical addresses of a page-list reply into the caller's descriptors. */
void supR3StorePageList(PSUPPAGE paPages, const uint64_t *pauPhys, size_t cPages)
{
    for (size_t iPage = 0; iPage < cPages; iPage++)
    {
        paPages[iPage].Phys      = pauPhys[iPage];
        paPages[iPage].uReserved = 0;
    }
}

/** Sends one of the requests that carry just a ring-3 address. */
int supR3PageAddrRequest(uint32_t uCode, void *pv)
{
    SUPPAGEADDRREQ Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, sizeof(Req), SUP_IOCTL_PAGE_FREE_SIZE_OUT, 0);
    Req.In.pvR3 = (uintptr_t)pv;
    return supR3DoIoCtl(uCode, &Req.Hdr);
}

/**
 * What every free does before asking the driver: the argument checks, and in
 * fake mode the release to the page allocator.  Returns true with *prc set
 * when that was all.
 */
bool supR3PageFreeLocally(void *pv, size_t cPages, int *prc)
{
    if (!RT_VALID_PTR(pv))
        *prc = VERR_INVALID_POINTER;
    else if (cPages == 0)
        *prc = VERR_PAGE_COUNT_OUT_OF_RANGE;
    else if (supR3IsFakeMode())
    {
        RTMemPageFree(pv, cPages * PAGE_SIZE_RT);
        *prc = VINF_SUCCESS;
    }
    else
        return false;
    return true;
}

/** Frees contiguous or low memory (NULL succeeds). */
int supR3PageFreeAddr(uint32_t uCode, void *pv, size_t cPages)
{
    if (!pv)
        return VINF_SUCCESS;
    int rc;
    if (supR3PageFreeLocally(pv, cPages, &rc))
        return rc;
    return supR3PageAddrRequest(uCode, pv);
}

/**
 * Pages without a kernel mapping when the driver cannot allocate them: from
 * the operating system, locked through the driver into paPages (or into a
 * temporary array when the caller wants no descriptors).
 */
int supR3PageAllocFallback(size_t cPages, void **ppvPages, PSUPPAGE paPages)
{
    void *pv = nullptr;
    int rc = supR3OsPageAlloc(cPages, &pv);
    if (RT_FAILURE(rc))
        return rc;

    PSUPPAGE paTmp = nullptr;
    if (!paPages)
    {
        paTmp = static_cast<PSUPPAGE>(RTMemTmpAllocZ(cPages * sizeof(SUPPAGE)));
        if (!paTmp)
        {
            supR3OsPageFree(pv);
            return VERR_NO_TMP_MEMORY;
        }
    }
    rc = supR3PageLock(pv, cPages, paPages ? paPages : paTmp);
    RTMemTmpFree(paTmp);
    if (RT_FAILURE(rc))
    {
        supR3OsPageFree(pv);
        return rc;
    }
    *ppvPages = pv;
    return rc;
}

} /* anonymous namespace */


RTDECL(int) SUPR3PageAlloc(size_t cPages, void **ppvPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvPages))
        return VERR_INVALID_POINTER;
    *ppvPages = nullptr;
    if (cPages == 0)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    return supR3OsPageAlloc(cPages, ppvPages);
}


RTDECL(int) SUPR3PageFree(void *pvPages, size_t cPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvPages))
        return VERR_INVALID_POINTER;
    if (cPages == 0)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    return supR3OsPageFree(pvPages);
}


RTDECL(int) SUPR3PageAllocEx(size_t cPages, uint32_t fFlags, void **ppvPages, RTR0PTR *pR0Ptr,
                             PSUPPAGE paPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvPages))
        return VERR_INVALID_POINTER;
    *ppvPages = nullptr;
    if (!supR3IsOptionalPtrOk(pR0Ptr) || !supR3IsOptionalPtrOk(paPages))
        return VERR_INVALID_POINTER;
    if (pR0Ptr)
        *pR0Ptr = 0;
    if (cPages < 1 || cPages > g_cSupMaxPagesAllocEx)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;

    if (supR3IsFakeMode())
    {
        void *pv = RTMemPageAllocZTag(cPages * PAGE_SIZE_RT, "SUPLib");
        if (!pv)
            return VERR_NO_MEMORY;
        *ppvPages = pv;
        if (pR0Ptr)
            *pR0Ptr = (uintptr_t)pv;
        if (paPages)
            for (size_t iPage = 0; iPage < cPages; iPage++)
            {
                paPages[iPage].Phys      = (g_iSupFakePhysFirstPage + iPage) * PAGE_SIZE_RT;
                paPages[iPage].uReserved = 0;
            }
        return VINF_SUCCESS;
    }

    if (!pR0Ptr && !__atomic_load_n(&g_fSupLibNoKernelMapping, __ATOMIC_RELAXED))
        return supR3PageAllocFallback(cPages, ppvPages, paPages);

    uint32_t const cbOut = SUP_IOCTL_PAGE_ALLOC_EX_SIZE_OUT((uint32_t)cPages);
    SUPPAGEALLOCEX *pReq = static_cast<SUPPAGEALLOCEX *>(RTMemTmpAllocZ(cbOut));
    if (!pReq)
        return VERR_NO_TMP_MEMORY;
    supR3ReqHdrInit(&pReq->Hdr, SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN, cbOut, SUPREQHDR_FLAGS_EXTRA_OUT);
    pReq->u.In.cPages         = (uint32_t)cPages;
    pReq->u.In.fKernelMapping = pR0Ptr != nullptr;
    pReq->u.In.fUserMapping   = 1;
    int rc = supR3DoIoCtl(SUP_IOCTL_PAGE_ALLOC_EX, &pReq->Hdr);
    if (RT_SUCCESS(rc))
    {
        *ppvPages = (void *)(uintptr_t)pReq->u.Out.pvR3;
        if (pR0Ptr)
            *pR0Ptr = pReq->u.Out.pvR0;
        if (paPages)
            supR3StorePageList(paPages, pReq->u.Out.aPages, cPages);
    }
    else if (rc == VERR_NOT_SUPPORTED && !pR0Ptr)
    {
        /* The driver cannot do it: the operating system's pages, locked, from now on. */
        __atomic_store_n(&g_fSupLibNoKernelMapping, false, __ATOMIC_RELAXED);
        rc = supR3PageAllocFallback(cPages, ppvPages, paPages);
    }
    RTMemTmpFree(pReq);
    return rc;
}


RTDECL(int) SUPR3PageMapKernel(void *pvR3, uint32_t off, uint32_t cb, uint32_t fFlags, RTR0PTR *pR0Ptr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvR3) || !RT_VALID_PTR(pR0Ptr))
        return VERR_INVALID_POINTER;
    *pR0Ptr = 0;
    if (supR3IsFakeMode())
        return VERR_NOT_SUPPORTED;

    SUPPAGEMAPKERNEL Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_PAGE_MAP_KERNEL_SIZE_IN, SUP_IOCTL_PAGE_MAP_KERNEL_SIZE_OUT, 0);
    Req.u.In.pvR3   = (uintptr_t)pvR3;
    Req.u.In.offSub = off;
    Req.u.In.cbSub  = cb;
    Req.u.In.fFlags = fFlags;
    int rc = supR3DoIoCtl(SUP_IOCTL_PAGE_MAP_KERNEL, &Req.Hdr);
    if (RT_SUCCESS(rc))
        *pR0Ptr = Req.u.Out.pvR0;
    return rc;
}


RTDECL(int) SUPR3PageProtect(void *pvR3, RTR0PTR R0Ptr, uint32_t off, uint32_t cb, uint32_t fProt) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pvR3))
        return VERR_INVALID_POINTER;
    if (fProt & ~(uint32_t)(RTMEM_PROT_READ | RTMEM_PROT_WRITE | RTMEM_PROT_EXEC))
        return VERR_INVALID_PARAMETER;

    int rc = RTMemProtect(static_cast<uint8_t *>(pvR3) + off, cb, fProt);
    if (supR3IsFakeMode())
        return rc;

    /* The ring-3 mapping changed here already (whatever it said); the driver does both mappings. */
    SUPPAGEPROTECT Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_PAGE_PROTECT_SIZE_IN, SUP_IOCTL_PAGE_PROTECT_SIZE_OUT, 0);
    Req.In.pvR3   = (uintptr_t)pvR3;
    Req.In.pvR0   = R0Ptr;
    Req.In.offSub = off;
    Req.In.cbSub  = cb;
    Req.In.fProt  = fProt;
    return supR3DoIoCtl(SUP_IOCTL_PAGE_PROTECT, &Req.Hdr);
}


RTDECL(int) SUPR3PageFreeEx(void *pvPages, size_t cPages) RT_NOEXCEPT
{
    int rc;
    if (supR3PageFreeLocally(pvPages, cPages, &rc))
        return rc;

    rc = supR3PageAddrRequest(SUP_IOCTL_PAGE_FREE, pvPages);
    if (rc == VERR_INVALID_PARAMETER && !__atomic_load_n(&g_fSupLibNoKernelMapping, __ATOMIC_RELAXED))
    {
        /* Not the driver's allocation: the fallback's locked pages of the operating system. */
        int const rcUnlock = supR3PageUnlock(pvPages);
        if (RT_SUCCESS(rcUnlock))
            rc = supR3OsPageFree(pvPages);
    }
    return rc;
}


RTDECL(int) supR3PageLock(void *pvStart, size_t cPages, PSUPPAGE paPages) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
    {
        for (size_t iPage = 0; iPage < cPages; iPage++)
            paPages[iPage].Phys = (uintptr_t)pvStart + g_offSupFakePhys + iPage * PAGE_SIZE_RT;
        return VINF_SUCCESS;
    }
    if (!supR3PageListCountOk(cPages, "supR3PageLock"))
        return VERR_PAGE_COUNT_OUT_OF_RANGE;

    size_t const cbOut = SUP_IOCTL_PAGE_LOCK_SIZE_OUT(cPages);
    SUPPAGELOCK *pReq = static_cast<SUPPAGELOCK *>(RTMemTmpAllocZ(RT_MAX((size_t)SUP_IOCTL_PAGE_LOCK_SIZE_IN, cbOut)));
    if (!pReq)
        return VERR_NO_TMP_MEMORY;
    supR3ReqHdrInit(&pReq->Hdr, SUP_IOCTL_PAGE_LOCK_SIZE_IN, (uint32_t)cbOut, SUPREQHDR_FLAGS_EXTRA_OUT);
    pReq->u.In.pvR3   = (uintptr_t)pvStart;
    pReq->u.In.cPages = (uint32_t)cPages;
    int rc = supR3DoIoCtl(SUP_IOCTL_PAGE_LOCK, &pReq->Hdr);
    if (RT_SUCCESS(rc))
        supR3StorePageList(paPages, pReq->u.Out.aPages, cPages);
    RTMemTmpFree(pReq);
    return rc;
}


RTDECL(int) supR3PageUnlock(void *pvStart) RT_NOEXCEPT
{
    if (supR3IsFakeMode())
        return VINF_SUCCESS;
    return supR3PageAddrRequest(SUP_IOCTL_PAGE_UNLOCK, pvStart);
}


RTDECL(void *) SUPR3ContAlloc(size_t cPages, RTR0PTR *pR0Ptr, RTHCPHYS *pHCPhys) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pHCPhys))
        return nullptr;
    *pHCPhys = ~(RTHCPHYS)0;
    if (!supR3IsOptionalPtrOk(pR0Ptr))
        return nullptr;
    if (pR0Ptr)
        *pR0Ptr = 0;
    if (cPages < 1 || cPages > g_cSupMaxPagesContLow)
        return nullptr;

    if (supR3IsFakeMode())
    {
        void *pv = RTMemPageAllocZTag(cPages * PAGE_SIZE_RT, "SUPLib");
        if (pv)
        {
            if (pR0Ptr)
                *pR0Ptr = (uintptr_t)pv;
            *pHCPhys = (uintptr_t)pv + g_offSupFakeContPhys;
        }
        return pv;
    }

    SUPCONTALLOC Req;
    std::memset(&Req, 0, sizeof(Req));
    supR3ReqHdrInit(&Req.Hdr, SUP_IOCTL_CONT_ALLOC_SIZE_IN, SUP_IOCTL_CONT_ALLOC_SIZE_OUT, 0);
    Req.u.In.cPages = (uint32_t)cPages;
    if (RT_FAILURE(supR3DoIoCtl(SUP_IOCTL_CONT_ALLOC, &Req.Hdr)))
        return nullptr;
    *pHCPhys = Req.u.Out.HCPhys;
    if (pR0Ptr)
        *pR0Ptr = Req.u.Out.pvR0;
    return (void *)(uintptr_t)Req.u.Out.pvR3;
}


RTDECL(int) SUPR3ContFree(void *pv, size_t cPages) RT_NOEXCEPT
{
    return supR3PageFreeAddr(SUP_IOCTL_CONT_FREE, pv, cPages);
}


RTDECL(int) SUPR3LowAlloc(size_t cPages, void **ppvPages, RTR0PTR *ppvPagesR0, PSUPPAGE paPages) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppvPages))
        return VERR_INVALID_POINTER;
    *ppvPages = nullptr;
    if (!RT_VALID_PTR(paPages))
        return VERR_INVALID_POINTER;
    if (cPages < 1 || cPages > g_cSupMaxPagesContLow)
        return VERR_PAGE_COUNT_OUT_OF_RANGE;

    if (supR3IsFakeMode())
    {
        void *pv = RTMemPageAllocZTag(cPages * PAGE_SIZE_RT, "SUPLib");
        if (!pv)
            return VERR_NO_LOW_MEMORY;
        for (size_t iPage = 0; iPage < cPages; iPage++)
            paPages[iPage].Phys = (uintptr_t)pv + g_offSupFakePhys + iPage * PAGE_SIZE_RT;
        *ppvPages = pv;
        return VINF_SUCCESS;
    }

    uint32_t const cbOut = SUP_IOCTL_LOW_ALLOC_SIZE_OUT((uint32_t)cPages);
    SUPLOWALLOC *pReq = static_cast<SUPLOWALLOC *>(RTMemTmpAllocZ(cbOut));
    if (!pReq)
        return VERR_NO_TMP_MEMORY;
    supR3ReqHdrInit(&pReq->Hdr, SUP_IOCTL_LOW_ALLOC_SIZE_IN, cbOut, SUPREQHDR_FLAGS_EXTRA_OUT);
    pReq->u.In.cPages = (uint32_t)cPages;
    int rc = supR3DoIoCtl(SUP_IOCTL_LOW_ALLOC, &pReq->Hdr);
    if (RT_SUCCESS(rc))
    {
        *ppvPages = (void *)(uintptr_t)pReq->u.Out.pvR3;
        if (ppvPagesR0)
            *ppvPagesR0 = pReq->u.Out.pvR0;
        supR3StorePageList(paPages, pReq->u.Out.aPages, cPages);
    }
    RTMemTmpFree(pReq);
    return rc;
}


RTDECL(int) SUPR3LowFree(void *pv, size_t cPages) RT_NOEXCEPT
{
    return supR3PageFreeAddr(SUP_IOCTL_LOW_FREE, pv, cPages);
}
