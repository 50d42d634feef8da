/*
 * The generator interface (RTRandAdv*): handle checks and dispatch to the
 * generator's operations, and the signed and fixed-range forms built on its
 * two range operations.  There is no operating-system generator here.
 */
#include "rand-internal.h"

#include <nelk/err.h>

// Fails without writing *phRand, so the caller's variable keeps whatever it held before.
RTDECL(int) RTRandAdvCreateSystemFaster(PRTRAND phRand) RT_NOEXCEPT
{
    RT_NOREF(phRand);
    return VERR_NOT_SUPPORTED;
}

RTDECL(int) RTRandAdvCreateSystemTruer(PRTRAND phRand) RT_NOEXCEPT
{
    RT_NOREF(phRand);
    return VERR_NOT_SUPPORTED;
}

RTDECL(int) RTRandAdvDestroy(RTRAND hRand) RT_NOEXCEPT
{
    // Nil is a successful no-op, so cleanup code may pass a handle that was never created.
    if (hRand == NIL_RTRAND)
        return VINF_SUCCESS;
    if (!rtRandIsValid(hRand))
        return VERR_INVALID_HANDLE;
    // The generator releases its own instance (Park-Miller marks the magic dead, then frees), so
    // hRand is unusable afterwards.
    return hRand->pfnDestroy(hRand);
}

RTDECL(int) RTRandAdvSeed(RTRAND hRand, uint64_t u64Seed) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return VERR_INVALID_HANDLE;
    // Park-Miller keeps only the low 32 bits of the seed and empties its spare bits.
    return hRand->pfnSeed(hRand, u64Seed);
}

RTDECL(int) RTRandAdvSaveState(RTRAND hRand, char *pszState, size_t *pcbState) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return VERR_INVALID_HANDLE;
    /* The buffer is the generator's to check: a size query may come without one. */
    if (!RT_VALID_PTR(pcbState))
        return VERR_INVALID_POINTER;
    // *pcbState passes the buffer size in; Park-Miller overwrites it with the required size when
    // returning VERR_BUFFER_OVERFLOW.
    return hRand->pfnSaveState(hRand, pszState, pcbState);
}

RTDECL(int) RTRandAdvRestoreState(RTRAND hRand, const char *pszState) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszState))
        return VERR_INVALID_POINTER;
    // Park-Miller parses the whole text before storing, so a parse error leaves the state
    // unchanged.
    return hRand->pfnRestoreState(hRand, pszState);
}

RTDECL(void) RTRandAdvBytes(RTRAND hRand, void *pv, size_t cb) RT_NOEXCEPT
{
    // With no status to return, a rejected call just leaves the buffer unwritten.
    if (!rtRandIsValid(hRand) || (cb && !RT_VALID_PTR(pv)))
        return;
    hRand->pfnGetBytes(hRand, static_cast<uint8_t *>(pv), cb);
}

RTDECL(uint32_t) RTRandAdvU32Ex(RTRAND hRand, uint32_t u32First, uint32_t u32Last) RT_NOEXCEPT
{
    // This is also a possible draw and may lie outside the requested range, so callers cannot
    // detect the failure by value.
    if (!rtRandIsValid(hRand))
        return UINT32_MAX;
    return hRand->pfnGetU32(hRand, u32First, u32Last);
}

RTDECL(uint32_t) RTRandAdvU32(RTRAND hRand) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return UINT32_MAX;
    return hRand->pfnGetU32(hRand, 0, UINT32_MAX);
}

RTDECL(int32_t) RTRandAdvS32Ex(RTRAND hRand, int32_t i32First, int32_t i32Last) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return INT32_MAX;
    // Unsigned arithmetic keeps wide ranges free of signed overflow: -5 to 5 gives span 10, and a
    // draw of 7 wraps to 2.
    return int32_t(uint32_t(i32First) + hRand->pfnGetU32(hRand, 0, uint32_t(i32Last) - uint32_t(i32First)));
}

RTDECL(int32_t) RTRandAdvS32(RTRAND hRand) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return INT32_MAX;
    // The offset wraps modulo 2^32, mapping draws one to one: 0 gives INT32_MAX, 1 gives
    // INT32_MIN.
    return int32_t(hRand->pfnGetU32(hRand, 0, UINT32_MAX) + uint32_t(INT32_MAX));
}

RTDECL(uint64_t) RTRandAdvU64Ex(RTRAND hRand, uint64_t u64First, uint64_t u64Last) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return UINT64_MAX;
    return hRand->pfnGetU64(hRand, u64First, u64Last);
}

RTDECL(uint64_t) RTRandAdvU64(RTRAND hRand) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return UINT64_MAX;
    return hRand->pfnGetU64(hRand, 0, UINT64_MAX);
}

RTDECL(int64_t) RTRandAdvS64Ex(RTRAND hRand, int64_t i64First, int64_t i64Last) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return INT64_MAX;
    // Bounds must be ordered: 5 to 3 would wrap to a span of 2^64 - 2.
    return int64_t(uint64_t(i64First) + hRand->pfnGetU64(hRand, 0, uint64_t(i64Last) - uint64_t(i64First)));
}

RTDECL(int64_t) RTRandAdvS64(RTRAND hRand) RT_NOEXCEPT
{
    if (!rtRandIsValid(hRand))
        return INT64_MAX;
    return int64_t(hRand->pfnGetU64(hRand, 0, UINT64_MAX) + uint64_t(INT64_MAX));
}
