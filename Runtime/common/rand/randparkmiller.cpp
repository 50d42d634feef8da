/*
 * The Park-Miller "minimal standard" generator: x' = x * 16807 mod 2^31 - 1.
 *
 * Each step yields 31 bits; draws that need more take the missing high bits
 * from a reservoir of spare bits that a second step refills (30 at a time).
 * The state (context, spare bits, their count) saves as the text
 * "PM:CCCCCCCC,SSSSSSSS,nn;" and restores from exactly that form.
 *
 * Filling a buffer computes the sequence ahead in runs, four values at a
 * time from one context (by the factor's powers), since a plain step waits
 * for the one before it; the values, spare bits and final state are those of
 * drawing the buffer's words one by one.
 */
#include "rand-internal.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <cstring>

namespace
{

/** The context of a new generator. */
constexpr uint32_t g_u32ParkMillerInitCtx = UINT32_C(0x2f6b1c35);
/** What a zero context is replaced with (zero would repeat for ever). */
constexpr uint32_t g_u32ParkMillerZeroCtx = UINT32_C(0x1c7d9a43);
/** The buffer size the state text needs (24 characters and the terminator). */
constexpr size_t   g_cbParkMillerState    = 25;

/** The modulus, 2^31 - 1. */
constexpr uint32_t g_u32ParkMillerModulus = UINT32_C(2147483647);
/** The factor of one step. */
constexpr uint32_t g_u32ParkMillerFactor  = 16807;

/**
 * x * uFactor mod 2^31 - 1 for any 32-bit x and a factor below 2^31 - 1.
 * Since 2^31 is 1 modulo 2^31 - 1, the bits of the product above bit 30 fold
 * onto its low 31 bits; two folds and one subtraction leave the exact
 * remainder without a division.
 */
inline uint32_t rtRandParkMillerMulMod(uint32_t x, uint32_t uFactor)
{
    uint64_t const uProduct = uint64_t(x) * uFactor;                               /* below 2^63 */
    uint64_t uSum = (uProduct & g_u32ParkMillerModulus) + (uProduct >> 31);         /* below 3 * 2^31 */
    uSum = (uSum & g_u32ParkMillerModulus) + (uSum >> 31);                          /* at most 2^31 + 1 */
    return uint32_t(uSum >= g_u32ParkMillerModulus ? uSum - g_u32ParkMillerModulus : uSum);
}

inline uint32_t rtRandParkMillerStep(uint32_t u32Ctx)
{
    if (u32Ctx == 0)
        u32Ctx = g_u32ParkMillerZeroCtx;
    return rtRandParkMillerMulMod(u32Ctx, g_u32ParkMillerFactor);
}

/** The factor to the power @a cSteps modulo 2^31 - 1: that many steps at once. */
constexpr uint32_t rtRandParkMillerFactorPower(unsigned cSteps)
{
    uint64_t uPower = 1;
    for (unsigned i = 0; i < cSteps; i++)
        uPower = uPower * g_u32ParkMillerFactor % g_u32ParkMillerModulus;
    return uint32_t(uPower);
}

/** The factor's powers 1 to 16: the sixteen values after a context, each straight from it. */
constexpr uint32_t g_au32ParkMillerFactorPowers[16] =
{
    rtRandParkMillerFactorPower(1),  rtRandParkMillerFactorPower(2),  rtRandParkMillerFactorPower(3),
    rtRandParkMillerFactorPower(4),  rtRandParkMillerFactorPower(5),  rtRandParkMillerFactorPower(6),
    rtRandParkMillerFactorPower(7),  rtRandParkMillerFactorPower(8),  rtRandParkMillerFactorPower(9),
    rtRandParkMillerFactorPower(10), rtRandParkMillerFactorPower(11), rtRandParkMillerFactorPower(12),
    rtRandParkMillerFactorPower(13), rtRandParkMillerFactorPower(14), rtRandParkMillerFactorPower(15),
    rtRandParkMillerFactorPower(16),
};

/**
 * Writes the @a cValues values that follow @a u32Ctx in the sequence to
 * @a pau32.  A context of 1 to 2^31 - 2 never steps to 0, so four values at
 * a time come from one context by the first four powers of the factor; a
 * seeded or restored context outside that range (0 takes the replacement, a
 * multiple of 2^31 - 1 steps to 0 once) is stepped singly until inside it.
 */
void rtRandParkMillerRun(uint32_t u32Ctx, uint32_t *pau32, size_t cValues)
{
    size_t i = 0;
    while (i < cValues && (u32Ctx == 0 || u32Ctx >= g_u32ParkMillerModulus))
        pau32[i++] = u32Ctx = rtRandParkMillerStep(u32Ctx);
    for (; i + 4 <= cValues; i += 4)
    {
        pau32[i]     = rtRandParkMillerMulMod(u32Ctx, g_u32ParkMillerFactor);
        pau32[i + 1] = rtRandParkMillerMulMod(u32Ctx, g_au32ParkMillerFactorPowers[1]);
        pau32[i + 2] = rtRandParkMillerMulMod(u32Ctx, g_au32ParkMillerFactorPowers[2]);
        pau32[i + 3] = u32Ctx = rtRandParkMillerMulMod(u32Ctx, g_au32ParkMillerFactorPowers[3]);
    }
    for (; i < cValues; i++)
        pau32[i] = u32Ctx = rtRandParkMillerStep(u32Ctx);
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

/** Stores a draw little-endian, as the bytes of a buffer fill come. */
inline void rtRandPutU32LE(uint8_t *pb, uint32_t u32)
{
    uint8_t const abLE[4] = { uint8_t(u32), uint8_t(u32 >> 8), uint8_t(u32 >> 16), uint8_t(u32 >> 24) };
    std::memcpy(pb, abLE, sizeof(abLE));
}

/**
 * Full-range draws stored little-endian, the last one cut to the bytes that
 * remain.  The state is worked on in locals and stored once at the end; the
 * sequence values come in runs (see rtRandParkMillerRun), each draw taking
 * one of them, or two when the spare bits run short, exactly as
 * rtRandParkMillerGetU32 over the full range takes them.  What is left of
 * a run when the draws end is dropped: the context is the last value used.
 */
void rtRandParkMillerGetBytes(RTRANDINT *pThis, uint8_t *pb, size_t cb)
{
    uint32_t u32Ctx  = rtRandLoad(&pThis->ParkMiller.u32Ctx);
    uint32_t u32Bits = rtRandLoad(&pThis->ParkMiller.u32Bits);
    uint32_t cBits   = rtRandLoad(&pThis->ParkMiller.cBits);
    uint32_t au32Run[64];
    while (cb > 0)
    {
        /* A draw that starts with a refill begins a group of fifteen draws over the next
           sixteen values: x0, the refill y, x1 to x14; draw i takes the bits 2i and 2i+1
           of y, and the group leaves one spare bit (y's top) and a count of 0, so the next
           group starts with a refill again.  With the context inside 1 to 2^31 - 2, the
           sixteen values come straight from it by the factor's powers. */
        while (cb >= 60 && cBits < 2 && u32Ctx != 0 && u32Ctx < g_u32ParkMillerModulus)
        {
            uint32_t au32[16];
            for (unsigned i = 0; i < 16; i++)
                au32[i] = rtRandParkMillerMulMod(u32Ctx, g_au32ParkMillerFactorPowers[i]);
            uint32_t const uRefill = au32[1];
            uint32_t au32Words[15];
            au32Words[0] = ((uRefill & 3) << 30) | (au32[0] >> 1);
            for (unsigned i = 1; i < 15; i++)
                au32Words[i] = (((uRefill >> (2 * i)) & 3) << 30) | (au32[i + 1] >> 1);
            for (unsigned i = 0; i < 15; i++)
                rtRandPutU32LE(&pb[i * 4], au32Words[i]);
            pb     += 60;
            cb     -= 60;
            u32Ctx  = au32[15];
            u32Bits = uRefill >> 30;
            cBits   = 0;
        }
        if (!cb)
            break;

        /* Enough for the draws left (one refill per 15 draws, one more at the start), within the buffer. */
        size_t const cDraws  = cb / 4 + (cb % 4 != 0);
        size_t const cValues = RT_MIN(cDraws + cDraws / 15 + 2, RT_ELEMENTS(au32Run));
        rtRandParkMillerRun(u32Ctx, au32Run, cValues);

        size_t iValue = 0;
        while (cb > 0 && iValue + 2 <= cValues)
        {
            /* Back to the groups once one can start (the rest of the run is dropped). */
            if (cBits < 2 && cb >= 60 && iValue > 0)
                break;
            uint32_t const u32 = au32Run[iValue++];
            if (cBits < 2)
            {
                u32Bits = au32Run[iValue++];
                cBits   = 30;
            }
            u32Ctx = au32Run[iValue - 1];
            uint32_t uValue = ((u32Bits & 3) << 30) | (u32 >> 1);
            u32Bits >>= 2;
            cBits    -= 2;
            if (cb >= 4)
            {
                rtRandPutU32LE(pb, uValue);
                pb += 4;
                cb -= 4;
            }
            else
                for (; cb > 0; cb--, uValue >>= 8)
                    *pb++ = uint8_t(uValue);
        }
    }
    rtRandStore(&pThis->ParkMiller.u32Ctx, u32Ctx);
    rtRandStore(&pThis->ParkMiller.u32Bits, u32Bits);
    rtRandStore(&pThis->ParkMiller.cBits, cBits);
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
