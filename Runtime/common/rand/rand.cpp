/*
 * The process-wide generator behind the plain RTRand functions: made once by
 * run-once on first use (the system generator is tried first and is never
 * there, so it is a Park-Miller generator), seeded from the processor's
 * time-stamp counter, and destroyed by the run-once clean-up unless a lazy
 * clean-up is good enough.  While it could not be made, every function gives
 * the bad-handle answer of its RTRandAdv counterpart.
 */
#include "rand-internal.h"

#include <nelk/err.h>
#include <nelk/once.h>

#include <x86intrin.h>

static RTONCE           g_RandOnce = RTONCE_INITIALIZER;
static RTRAND volatile  g_hRand    = NIL_RTRAND;

static int rtRandInitOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    RTRAND hRand = NIL_RTRAND;
    int rc = RTRandAdvCreateSystemFaster(&hRand);
    if (RT_FAILURE(rc))
    {
        rc = RTRandAdvCreateParkMiller(&hRand);
        if (RT_FAILURE(rc))
            return rc;
    }
    RTRandAdvSeed(hRand, __rdtsc() >> 8);
    __atomic_store_n(&g_hRand, hRand, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

static void rtRandCleanUpOnce(void *pvUser, bool fLazyCleanUpOk)
{
    RT_NOREF(pvUser);
    if (fLazyCleanUpOk)
        return;
    RTRAND const hRand = __atomic_exchange_n(&g_hRand, NIL_RTRAND, __ATOMIC_ACQ_REL);
    RTRandAdvDestroy(hRand);
}

/** The process-wide generator, made on first use; NIL when that failed. */
static RTRAND rtRandGet(void)
{
    RTRAND hRand = __atomic_load_n(&g_hRand, __ATOMIC_ACQUIRE);
    if (RT_LIKELY(hRand != NIL_RTRAND))
        return hRand;
    RTOnceSlow(&g_RandOnce, rtRandInitOnce, rtRandCleanUpOnce, nullptr);
    return __atomic_load_n(&g_hRand, __ATOMIC_ACQUIRE);
}

RTDECL(void) RTRandBytes(void *pv, size_t cb) RT_NOEXCEPT
{
    RTRandAdvBytes(rtRandGet(), pv, cb);
}

RTDECL(uint32_t) RTRandU32Ex(uint32_t u32First, uint32_t u32Last) RT_NOEXCEPT
{
    return RTRandAdvU32Ex(rtRandGet(), u32First, u32Last);
}

RTDECL(uint32_t) RTRandU32(void) RT_NOEXCEPT
{
    return RTRandAdvU32(rtRandGet());
}

RTDECL(int32_t) RTRandS32Ex(int32_t i32First, int32_t i32Last) RT_NOEXCEPT
{
    return RTRandAdvS32Ex(rtRandGet(), i32First, i32Last);
}

RTDECL(int32_t) RTRandS32(void) RT_NOEXCEPT
{
    return RTRandAdvS32(rtRandGet());
}

RTDECL(uint64_t) RTRandU64Ex(uint64_t u64First, uint64_t u64Last) RT_NOEXCEPT
{
    return RTRandAdvU64Ex(rtRandGet(), u64First, u64Last);
}

RTDECL(uint64_t) RTRandU64(void) RT_NOEXCEPT
{
    return RTRandAdvU64(rtRandGet());
}

RTDECL(int64_t) RTRandS64Ex(int64_t i64First, int64_t i64Last) RT_NOEXCEPT
{
    return RTRandAdvS64Ex(rtRandGet(), i64First, i64Last);
}

RTDECL(int64_t) RTRandS64(void) RT_NOEXCEPT
{
    return RTRandAdvS64(rtRandGet());
}
