/*
 * The electric-fence allocator.  Every block gets pages of its own from the
 * page allocator with its aligned end directly against an inaccessible fence
 * page, so that the first byte written past the end faults.  The slack in
 * front of the block and between its unaligned and aligned end holds a known
 * pattern that is checked at free.  Freed blocks are made inaccessible and
 * parked in a delayed-free queue (up to 20 MiB of pages, oldest released
 * first), so that later use of them faults too.
 *
 * Trace records of the live blocks sit in an AVL tree keyed by user address;
 * the queue reuses the records' child links.  A single lock word, taken by
 * compare-and-exchange, guards the tree, the queue and the queue total.
 * Misuse stops the process with a message on the standard error stream.
 */
#include "alloc-ef.h"

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/memef.h>
#include <nelk/thread.h>

#include <windows.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void *volatile g_apvRTMemFreeWatch[4];
bool volatile  g_fRTMemFreeLog;

namespace
{

/** Guards the tree, the queue and the queue total (0 free, 1 taken). */
uint32_t volatile   g_uMemEfLock;
/** The live blocks, keyed by user address. */
AVLUINTPTRTREE      g_pMemEfTree;
/** The delayed-free queue: newest at the head, oldest at the tail. */
PRTMEMBLOCK         g_pMemEfQueueHead;
PRTMEMBLOCK         g_pMemEfQueueTail;
/** Bytes of pages (block pages plus fence) held by the queue. */
size_t              g_cbMemEfQueue;


/** Breaks into the debugger; without one the process ends. */
void rtmemBreakpoint()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("int3");
#elif defined(__aarch64__)
    __asm__ __volatile__("brk #0xf000");
#else
    std::raise(SIGTRAP);
#endif
}


/** Stops in the debugger when one is attached, else goes on. */
void rtmemDebuggerStop()
{
    if (IsDebuggerPresent())
        rtmemBreakpoint();
}


__attribute__((noreturn, format(printf, 2, 3)))
void rtmemComplain(const char *pszOp, const char *pszFormat, ...)
{
    std::fprintf(stderr, "RTMem error: %s: ", pszOp);
    va_list va;
    va_start(va, pszFormat);
    std::vfprintf(stderr, pszFormat, va);
    va_end(va);
    std::fflush(stderr);
    rtmemBreakpoint();
    std::abort();
}


/** Reports damaged guard bytes; stops in the debugger only and goes on. */
__attribute__((format(printf, 2, 3)))
void rtmemComplainSoft(const char *pszOp, const char *pszFormat, ...)
{
    std::fprintf(stderr, "RTMem error: %s: ", pszOp);
    va_list va;
    va_start(va, pszFormat);
    std::vfprintf(stderr, pszFormat, va);
    va_end(va);
    std::fflush(stderr);
    rtmemDebuggerStop();
}


void rtmemBlockLock()
{
    unsigned cRetries = 0;
    for (;;)
    {
        uint32_t uExpected = 0;
        if (__atomic_compare_exchange_n(&g_uMemEfLock, &uExpected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        RTThreadSleep((cRetries / 4) % 32);
        cRetries++;
    }
}


void rtmemBlockUnlock()
{
    __atomic_store_n(&g_uMemEfLock, 0, __ATOMIC_RELEASE);
}


PRTMEMBLOCK rtmemBlockCreate(RTMEMTYPE enmType, size_t cbUnaligned, size_t cbAligned, const char *pszTag,
                             void *pvCaller, RT_SRC_POS_DECL)
{
    PRTMEMBLOCK pBlock = static_cast<PRTMEMBLOCK>(std::calloc(1, sizeof(*pBlock)));
    if (!pBlock)
        return NULL;
    pBlock->enmType     = enmType;
    pBlock->cbUnaligned = cbUnaligned;
    pBlock->cbAligned   = cbAligned;
    pBlock->pszTag      = pszTag;
    pBlock->pvCaller    = pvCaller;
    pBlock->iLine       = static_cast<int32_t>(iLine);
    pBlock->pszFile     = pszFile;
    pBlock->pszFunction = pszFunction;
    return pBlock;
}


void rtmemBlockInsert(PRTMEMBLOCK pBlock, void *pv)
{
    pBlock->Core.Key = reinterpret_cast<RTUINTPTR>(pv);
    rtmemBlockLock();
    bool const fRc = RTAvlPVInsert(&g_pMemEfTree, &pBlock->Core);
    rtmemBlockUnlock();
    if (!fRc)
    {
        RTAssertMsg1Weak("fRc", __LINE__, __FILE__, "rtmemBlockInsert");
        RTAssertMsg2Weak("pv=%p already present\n", pv);
        if (RTAssertShouldPanic())
            rtmemBreakpoint();
    }
}


PRTMEMBLOCK rtmemBlockGet(void *pv)
{
    rtmemBlockLock();
    PRTMEMBLOCK pBlock = reinterpret_cast<PRTMEMBLOCK>(RTAvlPVGet(&g_pMemEfTree, pv));
    rtmemBlockUnlock();
    return pBlock;
}


PRTMEMBLOCK rtmemBlockRemove(void *pv)
{
    rtmemBlockLock();
    PRTMEMBLOCK pBlock = reinterpret_cast<PRTMEMBLOCK>(RTAvlPVRemove(&g_pMemEfTree, pv));
    rtmemBlockUnlock();
    return pBlock;
}


/** Bytes of pages behind a block: its block pages plus the fence page. */
size_t rtmemBlockPagesSize(PRTMEMBLOCK pBlock)
{
    return RT_ALIGN_Z(pBlock->cbAligned, PAGE_SIZE_RT) + PAGE_SIZE_RT;
}


/** Parks a freed block in the queue and releases the oldest beyond the limit. */
void rtmemBlockDelayInsert(PRTMEMBLOCK pBlock)
{
    size_t const cbBlock = rtmemBlockPagesSize(pBlock);
    rtmemBlockLock();
    pBlock->Core.pLeft  = NULL;
    pBlock->Core.pRight = g_pMemEfQueueHead ? &g_pMemEfQueueHead->Core : NULL;
    if (g_pMemEfQueueHead)
        g_pMemEfQueueHead->Core.pLeft = &pBlock->Core;
    else
        g_pMemEfQueueTail = pBlock;
    g_pMemEfQueueHead = pBlock;
    g_cbMemEfQueue += cbBlock;
    rtmemBlockUnlock();
}


/** Takes the oldest record off the queue when the queue holds too much. */
PRTMEMBLOCK rtmemBlockDelayRemove()
{
    PRTMEMBLOCK pBlock = NULL;
    rtmemBlockLock();
    if (g_cbMemEfQueue > RTALLOC_EFENCE_FREE_DELAYED && g_pMemEfQueueTail)
    {
        pBlock = g_pMemEfQueueTail;
        g_pMemEfQueueTail = reinterpret_cast<PRTMEMBLOCK>(pBlock->Core.pLeft);
        if (g_pMemEfQueueTail)
            g_pMemEfQueueTail->Core.pRight = NULL;
        else
            g_pMemEfQueueHead = NULL;
        pBlock->Core.pLeft = pBlock->Core.pRight = NULL;
        g_cbMemEfQueue -= rtmemBlockPagesSize(pBlock);
    }
    rtmemBlockUnlock();
    return pBlock;
}

} /* anonymous namespace */


RTDECL(void *) rtR3MemAlloc(const char *pszOp, RTMEMTYPE enmType, size_t cbUnaligned, size_t cbAligned,
                            const char *pszTag, void *pvCaller, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    if (!cbUnaligned)
    {
        cbUnaligned = 1;
        cbAligned   = 1;
    }
    if (cbAligned < cbUnaligned)    /* a wrapped rounding */
        cbAligned = cbUnaligned;

    PRTMEMBLOCK pBlock = rtmemBlockCreate(enmType, cbUnaligned, cbAligned, pszTag, pvCaller, pszFile, iLine,
                                          pszFunction);
    if (!pBlock)
        rtmemComplain(pszOp, "Failed to allocate trace block!\n");

    size_t const cbBlockPages = RT_ALIGN_Z(cbAligned, PAGE_SIZE_RT);
    size_t const cbTotal      = cbBlockPages + PAGE_SIZE_RT;
    uint8_t *pbPages = cbBlockPages >= cbAligned && cbTotal > cbBlockPages
                     ? static_cast<uint8_t *>(RTMemPageAllocTag(cbTotal, pszTag)) : NULL;
    if (!pbPages)
        rtmemComplain(pszOp, "Failed to allocated %lu (%lu) bytes.\n", static_cast<unsigned long>(cbTotal),
                      static_cast<unsigned long>(cbUnaligned));

    uint8_t *pbFence = pbPages + cbBlockPages;
    uint8_t *pbUser  = pbFence - cbAligned;
    std::memset(pbPages, RTALLOC_EFENCE_NOMAN_FILLER, static_cast<size_t>(pbUser - pbPages));
    std::memset(pbUser + cbUnaligned, RTALLOC_EFENCE_NOMAN_FILLER, cbAligned - cbUnaligned);
    std::memset(pbFence, RTALLOC_EFENCE_FENCE_FILLER, PAGE_SIZE_RT);
    int rc = RTMemProtect(pbFence, PAGE_SIZE_RT, RTMEM_PROT_NONE);
    if (RT_FAILURE(rc))
        rtmemComplain(pszOp, "RTMemProtect failed, pvEFence=%p size %d, rc=%d\n", pbFence, int(PAGE_SIZE_RT), rc);

    rtmemBlockInsert(pBlock, pbUser);

    std::memset(pbUser, enmType == RTMEMTYPE_RTMEMALLOCZ ? 0 : RTALLOC_EFENCE_FILLER, cbUnaligned);
    return pbUser;
}


RTDECL(void) rtR3MemFree(const char *pszOp, RTMEMTYPE enmType, void *pv, void *pvCaller) RT_NOEXCEPT
{
    RT_NOREF(enmType);
    if (!pv)
        return;
    for (unsigned i = 0; i < RT_ELEMENTS(g_apvRTMemFreeWatch); i++)
        if (g_apvRTMemFreeWatch[i] == pv)
            rtmemDebuggerStop();

    PRTMEMBLOCK pBlock = rtmemBlockRemove(pv);
    if (!pBlock)
        rtmemComplain(pszOp, "pv=%p not found! Incorrect free!\n", pv);

    if (g_fRTMemFreeLog)
        RTLogPrintf("RTMem %s: pv=%p pvCaller=%p cbUnaligned=%#x\n", pszOp, pv, pvCaller,
                    static_cast<unsigned>(pBlock->cbUnaligned));

    /* The slack behind the unaligned end and in front of the block. */
    uint8_t *pbUser = static_cast<uint8_t *>(pv);
    for (size_t off = pBlock->cbUnaligned; off < pBlock->cbAligned; off++)
        if (pbUser[off] != RTALLOC_EFENCE_NOMAN_FILLER)
        {
            rtmemComplainSoft(pszOp, "pv=%p: tail guard byte at %p changed to %#x\n", pv, &pbUser[off], pbUser[off]);
            break;
        }
    uint8_t *pbPage = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(pv) & ~uintptr_t(PAGE_OFFSET_MASK_RT));
    for (uint8_t *pb = pbPage; pb < pbUser; pb++)
        if (*pb != RTALLOC_EFENCE_NOMAN_FILLER)
        {
            rtmemComplainSoft(pszOp, "pv=%p: head guard byte at %p changed to %#x\n", pv, pb, *pb);
            break;
        }

    int rc = RTMemProtect(pv, pBlock->cbAligned, RTMEM_PROT_NONE);
    if (RT_FAILURE(rc))
        rtmemComplain(pszOp, "Failed to expand the efence of pv=%p cb=%d, rc=%d.\n", pv, int(pBlock->cbAligned), rc);

    rtmemBlockDelayInsert(pBlock);

    while (PRTMEMBLOCK pOld = rtmemBlockDelayRemove())
    {
        void  *pvOldPage = reinterpret_cast<void *>(pOld->Core.Key & ~RTUINTPTR(PAGE_OFFSET_MASK_RT));
        size_t cbOld     = rtmemBlockPagesSize(pOld);
        rc = RTMemProtect(pvOldPage, cbOld, RTMEM_PROT_READ | RTMEM_PROT_WRITE);
        if (RT_FAILURE(rc))
            rtmemComplain(pszOp, "RTMemProtect(%p, %#x, RTMEM_PROT_READ | RTMEM_PROT_WRITE) -> %d\n", pvOldPage,
                          static_cast<unsigned>(cbOld), rc);
        RTMemPageFree(pvOldPage, cbOld);
        std::free(pOld);
    }
}


RTDECL(void *) rtR3MemRealloc(const char *pszOp, RTMEMTYPE enmType, void *pvOld, size_t cbNew,
                              const char *pszTag, void *pvCaller, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    if (!pvOld)
        return rtR3MemAlloc(pszOp, enmType, cbNew, cbNew, pszTag, pvCaller, pszFile, iLine, pszFunction);
    if (!cbNew)
    {
        rtR3MemFree(pszOp, RTMEMTYPE_RTMEMREALLOC, pvOld, pvCaller);
        return NULL;
    }

    PRTMEMBLOCK pBlock = rtmemBlockGet(pvOld);
    if (!pBlock)
        rtmemComplain(pszOp, "pvOld=%p was not found!\n", pvOld);
    size_t const cbOld = pBlock->cbUnaligned;

    void *pvNew = rtR3MemAlloc(pszOp, enmType, cbNew, cbNew, pszTag, pvCaller, pszFile, iLine, pszFunction);
    std::memcpy(pvNew, pvOld, RT_MIN(cbOld, cbNew));
    rtR3MemFree(pszOp, RTMEMTYPE_RTMEMREALLOC, pvOld, pvCaller);
    return pvNew;
}


namespace
{

/** The aligned size of the variable-size forms: to 8 below 16, else to 16. */
size_t rtmemVarAlign(size_t cbUnaligned)
{
    return cbUnaligned < 16 ? RT_ALIGN_Z(cbUnaligned, 8) : RT_ALIGN_Z(cbUnaligned, 16);
}

/** The size of a duplicate with extra bytes; a sum that wraps asks for
 *  more than can exist, so the allocation stops the process as exhausted
 *  memory instead of handing out a small block the copy would overrun. */
size_t rtmemDupExSize(size_t cbSrc, size_t cbExtra)
{
    return cbExtra <= SIZE_MAX - cbSrc ? cbSrc + cbExtra : SIZE_MAX;
}

/** The source position of the NP forms. */
#define RTMEMEF_NO_SRC_POS  NULL, 0, NULL

} /* anonymous namespace */


RTDECL(void *) RTMemEfTmpAlloc(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("TmpAlloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                        pszFile, iLine, pszFunction);
}

RTDECL(void *) RTMemEfTmpAllocZ(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("TmpAlloc", RTMEMTYPE_RTMEMALLOCZ, cb, cb, pszTag, __builtin_return_address(0),
                        pszFile, iLine, pszFunction);
}

RTDECL(void) RTMemEfTmpFree(void *pv, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(pszFile, iLine, pszFunction);
    if (pv)
        rtR3MemFree("Free", RTMEMTYPE_RTMEMFREE, pv, __builtin_return_address(0));
}

RTDECL(void *) RTMemEfAlloc(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                        pszFile, iLine, pszFunction);
}

RTDECL(void *) RTMemEfAllocZ(size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("AllocZ", RTMEMTYPE_RTMEMALLOCZ, cb, cb, pszTag, __builtin_return_address(0),
                        pszFile, iLine, pszFunction);
}

RTDECL(void *) RTMemEfAllocVar(size_t cbUnaligned, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cbUnaligned, rtmemVarAlign(cbUnaligned), pszTag,
                        __builtin_return_address(0), pszFile, iLine, pszFunction);
}

RTDECL(void *) RTMemEfAllocZVar(size_t cbUnaligned, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemAlloc("AllocZ", RTMEMTYPE_RTMEMALLOCZ, cbUnaligned, rtmemVarAlign(cbUnaligned), pszTag,
                        __builtin_return_address(0), pszFile, iLine, pszFunction);
}

RTDECL(void *) RTMemEfRealloc(void *pvOld, size_t cbNew, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    return rtR3MemRealloc("Realloc", RTMEMTYPE_RTMEMREALLOC, pvOld, cbNew, pszTag, __builtin_return_address(0),
                          pszFile, iLine, pszFunction);
}

RTDECL(void) RTMemEfFree(void *pv, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(pszFile, iLine, pszFunction);
    if (pv)
        rtR3MemFree("Free", RTMEMTYPE_RTMEMFREE, pv, __builtin_return_address(0));
}

RTDECL(void *) RTMemEfDup(const void *pvSrc, size_t cb, const char *pszTag, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    void *pvDst = rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                               pszFile, iLine, pszFunction);
    if (pvDst && cb)
        std::memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

RTDECL(void *) RTMemEfDupEx(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag,
                            RT_SRC_POS_DECL) RT_NOEXCEPT
{
    size_t const cb = rtmemDupExSize(cbSrc, cbExtra);
    void *pvDst = rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                               pszFile, iLine, pszFunction);
    if (pvDst)
    {
        if (cbSrc)
            std::memcpy(pvDst, pvSrc, cbSrc);
        if (cbExtra)
            std::memset(static_cast<uint8_t *>(pvDst) + cbSrc, 0, cbExtra);
    }
    return pvDst;
}


RTDECL(void *) RTMemEfTmpAllocNP(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("TmpAlloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                        RTMEMEF_NO_SRC_POS);
}

RTDECL(void *) RTMemEfTmpAllocZNP(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("TmpAllocZ", RTMEMTYPE_RTMEMALLOCZ, cb, cb, pszTag, __builtin_return_address(0),
                        RTMEMEF_NO_SRC_POS);
}

RTDECL(void) RTMemEfTmpFreeNP(void *pv) RT_NOEXCEPT
{
    if (pv)
        rtR3MemFree("Free", RTMEMTYPE_RTMEMFREE, pv, __builtin_return_address(0));
}

RTDECL(void *) RTMemEfAllocNP(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                        RTMEMEF_NO_SRC_POS);
}

RTDECL(void *) RTMemEfAllocZNP(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("AllocZ", RTMEMTYPE_RTMEMALLOCZ, cb, cb, pszTag, __builtin_return_address(0),
                        RTMEMEF_NO_SRC_POS);
}

RTDECL(void *) RTMemEfAllocVarNP(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cbUnaligned, rtmemVarAlign(cbUnaligned), pszTag,
                        __builtin_return_address(0), RTMEMEF_NO_SRC_POS);
}

RTDECL(void *) RTMemEfAllocZVarNP(size_t cbUnaligned, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemAlloc("AllocZ", RTMEMTYPE_RTMEMALLOCZ, cbUnaligned, rtmemVarAlign(cbUnaligned), pszTag,
                        __builtin_return_address(0), RTMEMEF_NO_SRC_POS);
}

RTDECL(void *) RTMemEfReallocNP(void *pvOld, size_t cbNew, const char *pszTag) RT_NOEXCEPT
{
    return rtR3MemRealloc("Realloc", RTMEMTYPE_RTMEMREALLOC, pvOld, cbNew, pszTag, __builtin_return_address(0),
                          RTMEMEF_NO_SRC_POS);
}

RTDECL(void) RTMemEfFreeNP(void *pv) RT_NOEXCEPT
{
    if (pv)
        rtR3MemFree("Free", RTMEMTYPE_RTMEMFREE, pv, __builtin_return_address(0));
}

RTDECL(void *) RTMemEfDupNP(const void *pvSrc, size_t cb, const char *pszTag) RT_NOEXCEPT
{
    void *pvDst = rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                               RTMEMEF_NO_SRC_POS);
    if (pvDst && cb)
        std::memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

RTDECL(void *) RTMemEfDupExNP(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) RT_NOEXCEPT
{
    size_t const cb = rtmemDupExSize(cbSrc, cbExtra);
    void *pvDst = rtR3MemAlloc("Alloc", RTMEMTYPE_RTMEMALLOC, cb, cb, pszTag, __builtin_return_address(0),
                               RTMEMEF_NO_SRC_POS);
    if (pvDst)
    {
        if (cbSrc)
            std::memcpy(pvDst, pvSrc, cbSrc);
        if (cbExtra)
            std::memset(static_cast<uint8_t *>(pvDst) + cbSrc, 0, cbExtra);
    }
    return pvDst;
}
