/*
 * Virtual memory: VirtualAlloc, VirtualFree, VirtualQuery and VirtualProtect
 * over mmap, mprotect and munmap.
 *
 * Every allocation made through VirtualAlloc is recorded in a registry (base,
 * size, protection asked for, and per page whether it is committed and with
 * which protection), because Windows distinguishes reserved from committed
 * pages and releases only whole allocations by their base address.  Memory
 * this layer did not allocate (heap, images, stacks) is described from
 * /proc/self/maps: a mapped range counts as committed with the protection the
 * kernel reports, a hole as free.  Reserved pages are mapped PROT_NONE and
 * without swap reservation, so reserving costs only address space.
 *
 * Allocation granularity is one page.  As on Windows, nothing can be
 * allocated in the first 64 KiB, and the user address space ends at 2^47.
 * One lock serialises the registry with the mappings it describes.
 */
#include "platform-internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{

constexpr uintptr_t g_cbPlatPage      = 4096;
constexpr uintptr_t g_fPlatPageMask   = g_cbPlatPage - 1;
/** Lowest address VirtualAlloc may hand out. */
constexpr uintptr_t g_uPlatVmLowest   = 0x10000;
/** End of the user address space. */
constexpr uintptr_t g_uPlatVmUserEnd  = uintptr_t(1) << 47;

/** One VirtualAlloc allocation. */
struct PlatVmAlloc
{
    uintptr_t             cb;
    DWORD                 fAllocProtect;
    /** Per page: 0 while only reserved, else the PAGE_* protection. */
    std::vector<uint16_t> aPageProt;
};

std::mutex                         g_VmLock;
std::map<uintptr_t, PlatVmAlloc>   g_VmAllocs;

/** Converts a single PAGE_* protection to mmap bits; false for anything else. */
bool platVmProtToPosix(DWORD fProtect, int *piProt)
{
    switch (fProtect)
    {
        case PAGE_NOACCESS:             *piProt = PROT_NONE; return true;
        case PAGE_READONLY:             *piProt = PROT_READ; return true;
        case PAGE_READWRITE:
        case PAGE_WRITECOPY:            *piProt = PROT_READ | PROT_WRITE; return true;
        case PAGE_EXECUTE:              *piProt = PROT_EXEC; return true;
        case PAGE_EXECUTE_READ:         *piProt = PROT_READ | PROT_EXEC; return true;
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY:    *piProt = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
        default:                        return false;
    }
}

/** The PAGE_* value for the permission letters of a /proc/self/maps line. */
DWORD platVmProtFromMapsPerms(const char *pszPerms)
{
    bool const fRead  = pszPerms[0] == 'r';
    bool const fWrite = pszPerms[1] == 'w';
    bool const fExec  = pszPerms[2] == 'x';
    if (fExec)
        return fWrite ? PAGE_EXECUTE_READWRITE : fRead ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (fWrite)
        return PAGE_READWRITE;
    return fRead ? PAGE_READONLY : PAGE_NOACCESS;
}

/** What /proc/self/maps says about the page holding an address. */
struct PlatMapsRegion
{
    uintptr_t uStart;
    uintptr_t uEnd;
    bool      fMapped;
    bool      fFileBacked;
    DWORD     fProtect;
};

/** Reads all of /proc/self/maps; false with errno set on failure. */
bool platVmReadMaps(std::string &rText)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char abBuf[16384];
    int  iErr = 0;
    for (;;)
    {
        ssize_t cbRead = read(fd, abBuf, sizeof(abBuf));
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead < 0)
        {
            iErr = errno;
            break;
        }
        if (cbRead == 0)
            break;
        try
        {
            rText.append(abBuf, size_t(cbRead));
        }
        catch (...)
        {
            iErr = ENOMEM;
            break;
        }
    }
    close(fd);
    errno = iErr;
    return iErr == 0;
}

/**
 * Finds the mapping holding @a uAddr, or the hole around it, in the kernel's
 * list of mappings.  False with the last error set when the list is unreadable.
 */
bool platVmMapsLookup(uintptr_t uAddr, PlatMapsRegion *pRegion)
{
    std::string Text;
    if (!platVmReadMaps(Text))
    {
        platSetLastErrorFromErrno(errno);
        return false;
    }

    uintptr_t   uPrevEnd = 0;
    const char *psz      = Text.c_str();
    while (*psz)
    {
        char *pszNext = nullptr;
        uintptr_t const uStart = std::strtoull(psz, &pszNext, 16);
        uintptr_t const uEnd   = *pszNext == '-' ? std::strtoull(pszNext + 1, &pszNext, 16) : 0;
        char szPerms[5] = "----";
        if (*pszNext == ' ')
            std::memcpy(szPerms, pszNext + 1, 4);
        /* Skip offset and device; the inode tells file-backed from anonymous. */
        const char *pszField = pszNext;
        for (int iField = 0; iField < 3 && pszField && *pszField; iField++)
            pszField = std::strchr(pszField + 1, ' ');
        bool const fFile = pszField && std::strtoull(pszField, nullptr, 10) != 0;

        const char *pszEol = std::strchr(psz, '\n');
        psz = pszEol ? pszEol + 1 : psz + std::strlen(psz);
        if (uEnd <= uStart)
            continue;
        if (uEnd <= uAddr)
        {
            uPrevEnd = uEnd;
            continue;
        }
        if (uStart <= uAddr)
        {
            *pRegion = PlatMapsRegion{ uStart, uEnd, true, fFile, platVmProtFromMapsPerms(szPerms) };
            return true;
        }
        *pRegion = PlatMapsRegion{ uPrevEnd, uStart, false, false, PAGE_NOACCESS };
        return true;
    }
    *pRegion = PlatMapsRegion{ uPrevEnd, g_uPlatVmUserEnd, false, false, PAGE_NOACCESS };
    return true;
}

/** The registry entry whose allocation holds @a uAddr, or end(). Lock held. */
std::map<uintptr_t, PlatVmAlloc>::iterator platVmFindLocked(uintptr_t uAddr)
{
    auto It = g_VmAllocs.upper_bound(uAddr);
    if (It == g_VmAllocs.begin())
        return g_VmAllocs.end();
    --It;
    return uAddr - It->first < It->second.cb ? It : g_VmAllocs.end();
}

/** Tells whether [uStart, uEnd) overlaps any registered allocation. Lock held. */
bool platVmOverlapsLocked(uintptr_t uStart, uintptr_t uEnd)
{
    if (platVmFindLocked(uStart) != g_VmAllocs.end())
        return true;
    auto It = g_VmAllocs.upper_bound(uStart);
    return It != g_VmAllocs.end() && It->first < uEnd;
}

/**
 * Turns an address and byte count into the page range they touch; false when
 * the range is empty, wraps or leaves the user address space.
 */
bool platVmPageRange(uintptr_t uAddr, SIZE_T cb, uintptr_t *puStart, uintptr_t *puEnd)
{
    if (!cb || uAddr >= g_uPlatVmUserEnd || cb > g_uPlatVmUserEnd - uAddr)
        return false;
    *puStart = uAddr & ~g_fPlatPageMask;
    *puEnd   = (uAddr + cb + g_fPlatPageMask) & ~g_fPlatPageMask;
    return true;
}

/** Reserves (and optionally commits) a new allocation. Lock held. */
LPVOID platVmReserveLocked(uintptr_t uStart, uintptr_t cb, bool fCommit, DWORD flProtect, int iProt)
{
    int fMap = MAP_PRIVATE | MAP_ANONYMOUS;
    if (!fCommit)
        fMap |= MAP_NORESERVE;
    if (uStart)
        fMap |= MAP_FIXED_NOREPLACE;
    void *pv = mmap(reinterpret_cast<void *>(uStart), cb, fCommit ? iProt : PROT_NONE, fMap, -1, 0);
    if (pv == MAP_FAILED)
    {
        SetLastError(errno == EEXIST ? ERROR_INVALID_ADDRESS : platErrnoToWin32(errno));
        return nullptr;
    }
    uintptr_t const uBase = reinterpret_cast<uintptr_t>(pv);
    if ((uStart && uBase != uStart) || uBase < g_uPlatVmLowest || uBase + cb > g_uPlatVmUserEnd)
    {
        /* A kernel that took the address as a hint only, or an odd placement. */
        munmap(pv, cb);
        SetLastError(uStart ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    try
    {
        PlatVmAlloc &Alloc = g_VmAllocs[uBase];
        Alloc.cb            = cb;
        Alloc.fAllocProtect = flProtect;
        Alloc.aPageProt.assign(cb / g_cbPlatPage, fCommit ? uint16_t(flProtect) : uint16_t(0));
    }
    catch (...)
    {
        g_VmAllocs.erase(uBase);
        munmap(pv, cb);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pv;
}

/** Commits pages of an existing reservation; committed pages stay as they are. Lock held. */
LPVOID platVmCommitLocked(uintptr_t uStart, uintptr_t uEnd, DWORD flProtect, int iProt)
{
    auto It = platVmFindLocked(uStart);
    if (It == g_VmAllocs.end() || uEnd - It->first > It->second.cb)
    {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    PlatVmAlloc &Alloc = It->second;
    for (uintptr_t uPage = uStart; uPage < uEnd; uPage += g_cbPlatPage)
    {
        uint16_t &rProt = Alloc.aPageProt[(uPage - It->first) / g_cbPlatPage];
        if (rProt)
            continue;
        if (mprotect(reinterpret_cast<void *>(uPage), g_cbPlatPage, iProt) != 0)
        {
            platSetLastErrorFromErrno(errno);
            return nullptr;
        }
        rProt = uint16_t(flProtect);
    }
    return reinterpret_cast<LPVOID>(uStart);
}

} /* anonymous namespace */


LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    if (platFaultCheck("VirtualAlloc"))
        return nullptr;

    int iProt = 0;
    uintptr_t const uAddr = reinterpret_cast<uintptr_t>(lpAddress);
    uintptr_t uStart = 0;
    uintptr_t uEnd   = 0;
    if (   (flAllocationType & ~DWORD(MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN))
        || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE))
        || !platVmProtToPosix(flProtect, &iProt)
        || (uAddr && uAddr < g_uPlatVmLowest)
        || !platVmPageRange(uAddr, dwSize, &uStart, &uEnd))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    std::lock_guard<std::mutex> Guard(g_VmLock);
    /* MEM_COMMIT without an address reserves too, as on Windows. */
    if ((flAllocationType & MEM_RESERVE) || !uAddr)
        return platVmReserveLocked(uStart, uEnd - uStart, (flAllocationType & MEM_COMMIT) != 0, flProtect, iProt);
    return platVmCommitLocked(uStart, uEnd, flProtect, iProt);
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    if (platFaultCheck("VirtualFree"))
        return FALSE;
    if (dwFreeType != MEM_RELEASE || dwSize != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::lock_guard<std::mutex> Guard(g_VmLock);
    auto It = g_VmAllocs.find(reinterpret_cast<uintptr_t>(lpAddress));
    if (It == g_VmAllocs.end())
    {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (munmap(lpAddress, It->second.cb) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    g_VmAllocs.erase(It);
    return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength)
{
    if (platFaultCheck("VirtualQuery"))
        return 0;
    if (!lpBuffer)
    {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    if (dwLength < sizeof(MEMORY_BASIC_INFORMATION))
    {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    uintptr_t const uAddr = reinterpret_cast<uintptr_t>(lpAddress);
    if (uAddr >= g_uPlatVmUserEnd)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uintptr_t const uPage = uAddr & ~g_fPlatPageMask;

    MEMORY_BASIC_INFORMATION Info;
    std::memset(&Info, 0, sizeof(Info));
    Info.BaseAddress = reinterpret_cast<PVOID>(uPage);

    std::lock_guard<std::mutex> Guard(g_VmLock);
    auto It = platVmFindLocked(uPage);
    if (It != g_VmAllocs.end())
    {
        /* Our own allocation: the run of pages with the same state and protection. */
        PlatVmAlloc const &Alloc = It->second;
        size_t const iFirst = (uPage - It->first) / g_cbPlatPage;
        size_t iLast = iFirst + 1;
        while (iLast < Alloc.aPageProt.size() && Alloc.aPageProt[iLast] == Alloc.aPageProt[iFirst])
            iLast++;
        Info.AllocationBase    = reinterpret_cast<PVOID>(It->first);
        Info.AllocationProtect = Alloc.fAllocProtect;
        Info.RegionSize        = (iLast - iFirst) * g_cbPlatPage;
        Info.State             = Alloc.aPageProt[iFirst] ? MEM_COMMIT : MEM_RESERVE;
        Info.Protect           = Alloc.aPageProt[iFirst];
        Info.Type              = MEM_PRIVATE;
    }
    else
    {
        PlatMapsRegion Region;
        if (!platVmMapsLookup(uPage, &Region))
            return 0;

        /* The kernel may merge our mappings with neighbours: clip to the registry. */
        uintptr_t uRegionStart = Region.uStart;
        uintptr_t uRegionEnd   = std::min(Region.uEnd, g_uPlatVmUserEnd);
        auto ItNext = g_VmAllocs.upper_bound(uPage);
        if (ItNext != g_VmAllocs.end() && ItNext->first < uRegionEnd)
            uRegionEnd = ItNext->first;
        if (ItNext != g_VmAllocs.begin())
        {
            auto ItPrev = std::prev(ItNext);
            uintptr_t const uPrevEnd = ItPrev->first + ItPrev->second.cb;
            if (uPrevEnd > uRegionStart)
                uRegionStart = uPrevEnd;
        }

        Info.RegionSize = uRegionEnd - uPage;
        if (Region.fMapped)
        {
            Info.AllocationBase    = reinterpret_cast<PVOID>(uRegionStart);
            Info.AllocationProtect = Region.fProtect;
            Info.State             = MEM_COMMIT;
            Info.Protect           = Region.fProtect;
            Info.Type              = Region.fFileBacked ? MEM_MAPPED : MEM_PRIVATE;
        }
        else
        {
            Info.State   = MEM_FREE;
            Info.Protect = PAGE_NOACCESS;
        }
    }

    std::memcpy(lpBuffer, &Info, sizeof(Info));
    return sizeof(Info);
}

BOOL WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect)
{
    if (platFaultCheck("VirtualProtect"))
        return FALSE;
    if (!lpflOldProtect)
    {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    int iProt = 0;
    uintptr_t uStart = 0;
    uintptr_t uEnd   = 0;
    if (   !platVmProtToPosix(flNewProtect, &iProt)
        || !platVmPageRange(reinterpret_cast<uintptr_t>(lpAddress), dwSize, &uStart, &uEnd))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::lock_guard<std::mutex> Guard(g_VmLock);
    DWORD fOldProtect = 0;
    PlatVmAlloc *pAlloc = nullptr;
    size_t iFirstPage = 0;
    auto It = platVmFindLocked(uStart);
    if (It != g_VmAllocs.end())
    {
        /* Within one of our allocations: every page must be committed. */
        pAlloc = &It->second;
        iFirstPage = (uStart - It->first) / g_cbPlatPage;
        size_t const cPages = (uEnd - uStart) / g_cbPlatPage;
        bool fAllCommitted = uEnd - It->first <= pAlloc->cb;
        for (size_t iPage = iFirstPage; fAllCommitted && iPage < iFirstPage + cPages; iPage++)
            fAllCommitted = pAlloc->aPageProt[iPage] != 0;
        if (!fAllCommitted)
        {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        fOldProtect = pAlloc->aPageProt[iFirstPage];
    }
    else
    {
        /* Memory from elsewhere (heap, images): it must not run into ours. */
        PlatMapsRegion Region;
        if (platVmOverlapsLocked(uStart, uEnd))
        {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        if (!platVmMapsLookup(uStart, &Region))
            return FALSE;
        if (!Region.fMapped)
        {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        fOldProtect = Region.fProtect;
    }

    if (mprotect(reinterpret_cast<void *>(uStart), uEnd - uStart, iProt) != 0)
    {
        SetLastError(errno == ENOMEM ? ERROR_INVALID_ADDRESS : platErrnoToWin32(errno));
        return FALSE;
    }
    if (pAlloc)
        for (size_t iPage = iFirstPage; iPage < iFirstPage + (uEnd - uStart) / g_cbPlatPage; iPage++)
            pAlloc->aPageProt[iPage] = uint16_t(flNewProtect);
    *lpflOldProtect = fOldProtect;
    return TRUE;
}
