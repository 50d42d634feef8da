/*
 * The Park-Miller "minimal standard" generator: x' = x * 16807 mod 2^31 - 1.
 *
 * Each step yields 31 bits; draws that need more take the missing high bits
 * from a reservoir of spare bits that a second step refills (30 at a time).
 * The state (context, spare bits, their count) saves as the text
 * "PM:CCCCCCCC,SSSSSSSS,nn;" and restores from exactly that form.
 */
#include "rand-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

namespace
{

/** The context of a new generator. */
constexpr uint32_t g_u32ParkMillerInitCtx = UINT32_C(0x2f6b1c35);
/** What a zero context is replaced with (zero would repeat for ever). */
constexpr uint32_t g_u32ParkMillerZeroCtx = UINT32_C(0x1c7d9a43);
/** The buffer size the state text needs (24 characters and the terminator). */
constexpr size_t   g_cbParkMillerState    = 25;

inline uint32_t rtRandParkMillerStep(uint32_t u32Ctx)
{
    if (u32Ctx == 0)
        u32Ctx = g_u32ParkMillerZeroCtx;
    return uint32_t(uint64_t(u32Ctx) * 16807 % UINT32_C(2147483647));
}

inline uint32_t rtRandLoad(uint32_t const *pu32)
{
    return __atomic_load_n(pu32, __ATOMIC_RELAXED);
}

inline void rtRandStore(uint32_t *pu32, uint32_t u32)
{
    __atomic_store_n(pu32, u32, __ATOMIC_RELAXED);
}

/** One step of the sequence, stored as the new context. */
uint32_t rtRandParkMillerNext(RTRANDINT *pThis)
{
    uint32_t const u32 = rtRandParkMillerStep(rtRandLoad(&pThis->ParkMiller.u32Ctx));
    rtRandStore(&pThis->ParkMiller.u32Ctx, u32);
    return u32;
}

/**
 * One step, plus @a cBitsNeeded spare bits (lowest first) from the reservoir;
 * a reservoir with fewer is refilled by a second step, which becomes the
 * context.
 */
uint32_t rtRandParkMillerNextWithBits(RTRANDINT *pThis, unsigned cBitsNeeded, uint32_t *puBits)
{
    uint32_t const u32 = rtRandParkMillerNext(pThis);
    uint32_t uBits = rtRandLoad(&pThis->ParkMiller.u32Bits);
    uint32_t cBits = rtRandLoad(&pThis->ParkMiller.cBits);
    if (cBits < cBitsNeeded)
    {
        uBits = rtRandParkMillerStep(u32);
        rtRandStore(&pThis->ParkMiller.u32Ctx, uBits);
        cBits = 30;
    }
    *puBits = uBits & ((UINT32_C(1) << cBitsNeeded) - 1);
    rtRandStore(&pThis->ParkMiller.u32Bits, uBits >> cBitsNeeded);
    rtRandStore(&pThis->ParkMiller.cBits, cBits - cBitsNeeded);
    return u32;
}

uint32_t rtRandParkMillerGetU32(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last)
{
    uint32_t const uSpan = u32Last - u32First;
    uint32_t uValue;
    if (uSpan == UINT32_MAX)
    {
        uint32_t uBits;
        uint32_t const u32 = rtRandParkMillerNextWithBits(pThis, 2, &uBits);
        uValue = (uBits << 30) | (u32 >> 1);
    }
    else if (uSpan == UINT32_C(0x7ffffffe))
        uValue = rtRandParkMillerNext(pThis);
    else if (uSpan < UINT32_C(0x7ffffff))
        uValue = (rtRandParkMillerNext(pThis) >> 1) % (uSpan + 1);
    else
    {
        uint32_t uBits;
        uint32_t const u32 = rtRandParkMillerNextWithBits(pThis, 6, &uBits);
        uValue = uint32_t(((uint64_t(uBits) << 30) + (u32 >> 1)) % (uint64_t(uSpan) + 1));
    }
    return u32First + uValue;
}

uint64_t rtRandParkMillerGetU64(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last)
{
    uint64_t const uSpan = u64Last - u64First;
    if (uSpan <= UINT32_MAX)
        return u64First + rtRandParkMillerGetU32(pThis, 0, uint32_t(uSpan));

    /* A high word up to the span's, a full low word; values past the span are
       drawn again (at most half of the draws when the span's low word is not
       all ones, none when it is, as for the full range). */
    for (;;)
    {
        uint64_t const uHigh = rtRandParkMillerGetU32(pThis, 0, uint32_t(uSpan >> 32));
        uint64_t const uLow  = rtRandParkMillerGetU32(pThis, 0, UINT32_MAX);
        uint64_t const uValue = (uHigh << 32) | uLow;
        if (uValue <= uSpan)
            return u64First + uValue;
    }
}

void rtRandParkMillerGetBytes(RTRANDINT *pThis, uint8_t *pb, size_t cb)
{
    while (cb > 0)
    {
        uint32_t u32 = rtRandParkMillerGetU32(pThis, 0, UINT32_MAX);
        size_t const cbThis = RT_MIN(cb, sizeof(u32));
        for (size_t i = 0; i < cbThis; i++, u32 >>= 8)
            *pb++ = uint8_t(u32);
        cb -= cbThis;
    }
}

int rtRandParkMillerSeed(RTRANDINT *pThis, uint64_t u64Seed)
{
    rtRandStore(&pThis->ParkMiller.u32Ctx, uint32_t(u64Seed));
    rtRandStore(&pThis->ParkMiller.u32Bits, 0);
    rtRandStore(&pThis->ParkMiller.cBits, 0);
    return VINF_SUCCESS;
}

int rtRandParkMillerSaveState(RTRANDINT *pThis, char *pszState, size_t *pcbState)
{
    if (*pcbState < g_cbParkMillerState)
    {
        *pcbState = g_cbParkMillerState;
        return VERR_BUFFER_OVERFLOW;
    }
    if (!RT_VALID_PTR(pszState))
        return VERR_INVALID_POINTER;
    /* Upper-case digits for the two words, lower-case for the count. */
    RTStrPrintf(pszState, *pcbState, "PM:%08X,%08X,%02x;", rtRandLoad(&pThis->ParkMiller.u32Ctx),
                rtRandLoad(&pThis->ParkMiller.u32Bits), rtRandLoad(&pThis->ParkMiller.cBits));
    return VINF_SUCCESS;
}

/** Reads a hexadecimal field of exactly @a cchField digits ended by @a chEnd. */
bool rtRandParkMillerParseField(const char **ppsz, size_t cchField, char chEnd, uint32_t *pu32)
{
    char *pszNext = nullptr;
    int const rc = RTStrToUInt32Ex(*ppsz, &pszNext, 16, pu32);
    if (rc != VWRN_TRAILING_CHARS || pszNext != *ppsz + cchField || *pszNext != chEnd)
        return false;
    *ppsz = pszNext + 1;
    return true;
}

int rtRandParkMillerRestoreState(RTRANDINT *pThis, const char *pszState)
{
    if (pszState[0] != 'P' || pszState[1] != 'M' || pszState[2] != ':')
        return VERR_PARSE_ERROR;
    const char *psz = pszState + 3;
    uint32_t u32Ctx, u32Bits, cBits;
    if (   !rtRandParkMillerParseField(&psz, 8, ',', &u32Ctx)
        || !rtRandParkMillerParseField(&psz, 8, ',', &u32Bits)
        || !rtRandParkMillerParseField(&psz, 2, ';', &cBits)
        || *psz != '\0')
        return VERR_PARSE_ERROR;
    rtRandStore(&pThis->ParkMiller.u32Ctx, u32Ctx);
    rtRandStore(&pThis->ParkMiller.u32Bits, u32Bits);
    rtRandStore(&pThis->ParkMiller.cBits, cBits);
    return VINF_SUCCESS;
}

int rtRandParkMillerDestroy(RTRANDINT *pThis)
{
    pThis->u32Magic = RTRANDINT_MAGIC_DEAD;
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

} /* anonymous namespace */


RTDECL(int) RTRandAdvCreateParkMiller(PRTRAND phRand) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phRand))
        return VERR_INVALID_POINTER;
    RTRANDINT *pThis = static_cast<RTRANDINT *>(RTMemAlloc(sizeof(*pThis)));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic             = RTRANDINT_MAGIC;
    pThis->pfnGetBytes          = rtRandParkMillerGetBytes;
    pThis->pfnGetU32            = rtRandParkMillerGetU32;
    pThis->pfnGetU64            = rtRandParkMillerGetU64;
    pThis->pfnSeed              = rtRandParkMillerSeed;
    pThis->pfnSaveState         = rtRandParkMillerSaveState;
    pThis->pfnRestoreState      = rtRandParkMillerRestoreState;
    pThis->pfnDestroy           = rtRandParkMillerDestroy;
    pThis->ParkMiller.u32Ctx    = g_u32ParkMillerInitCtx;
    pThis->ParkMiller.u32Bits   = 0;
    pThis->ParkMiller.cBits     = 0;
    *phRand = pThis;
    return VINF_SUCCESS;
}
