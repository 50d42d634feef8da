/*
 * RTMemWipeThoroughly: overwrites a block several times so that its former
 * contents cannot be recovered from it.  Each pass fills the block with 0xFF,
 * then with zeros, then with random bytes, with a full memory barrier after
 * every fill so that no fill can be dropped or merged with the next; the
 * block ends up holding random bytes.
 */
#include "memwipe.h"

#include <nelk/mem.h>
#include <nelk/rand.h>

#include <cstring>

/** Fills a block with bytes from the process-wide random generator. */
static void rtMemWipeRandomFill(void *pv, size_t cb)
{
    RTRandBytes(pv, cb);
}

DECLHIDDEN(PFNRTMEMWIPEFILL) g_pfnRTMemWipeRandomFill = rtMemWipeRandomFill;

/** A full memory barrier that also keeps the compiler from merging the fills. */
static inline void rtMemWipeFullFence(void)
{
    __asm__ __volatile__("mfence" ::: "memory");
}

RTDECL(void) RTMemWipeThoroughly(void *pv, size_t cb, size_t cMinPasses) RT_NOEXCEPT
{
    if (!cb || !RT_VALID_PTR(pv))
        return;
    size_t const cPasses = RT_MIN(cMinPasses, size_t(6)) + 1;
    for (size_t iPass = 0; iPass < cPasses; iPass++)
    {
        std::memset(pv, 0xff, cb);
        rtMemWipeFullFence();
        std::memset(pv, 0, cb);
        rtMemWipeFullFence();
        g_pfnRTMemWipeRandomFill(pv, cb);
        rtMemWipeFullFence();
    }
}
