/*
 * The exported bitmap scans, memory scans and multiply-divide operations.
 *
 * The bitmap scans look at whole 32-bit words (a count that is not a
 * multiple of 32 rounds up to the next word, so a hit in the last word may lie
 * at or above the count); the memory scans compare 64-bit words once the
 * address is aligned and fall back to single bytes to pin down the exact
 * position.  The multiply-divide pair is inline assembly so that the product
 * keeps its full width on the way into the divide.
 */
#include <nelk/asm.h>

/** A 64-bit word that may alias any other type (for the word-wise memory scan). */
typedef uint64_t __attribute__((__may_alias__)) RTASMU64ALIAS;

/**
 * Scans words [iWord, cWords) for the first one that differs from the
 * background pattern (all-ones when looking for a clear bit, zero for a set
 * bit); returns the bit index of the lowest differing bit, or -1.
 */
static int32_t rtBitScanWords(const volatile uint32_t *pau32, uint32_t iWord, uint32_t cWords, bool fClear)
{
    for (; iWord < cWords; iWord++)
    {
        uint32_t u32 = pau32[iWord];
        if (fClear)
            u32 = ~u32;
        if (u32)
            return (int32_t)(iWord * 32 + (uint32_t)__builtin_ctz(u32));
    }
    return -1;
}

/** Common body of the first-bit scans. */
static int32_t rtBitFirst(const volatile void *pvBitmap, uint32_t cBits, bool fClear)
{
    if (!cBits)
        return -1;
    uint32_t const cWords = (uint32_t)(((uint64_t)cBits + 31) / 32);
    return rtBitScanWords((const volatile uint32_t *)pvBitmap, 0, cWords, fClear);
}

/** Common body of the next-bit scans. */
static int32_t rtBitNext(const volatile void *pvBitmap, uint32_t cBits, int32_t iBitPrev, bool fClear)
{
    const volatile uint32_t *pau32 = (const volatile uint32_t *)pvBitmap;
    uint32_t const cWords = (uint32_t)(((uint64_t)cBits + 31) / 32);
    int64_t const iStart = (int64_t)iBitPrev + 1;
    if (iStart < 0 || (uint64_t)iStart >= (uint64_t)cWords * 32)
        return -1;

    uint32_t iWord = (uint32_t)(iStart / 32);
    uint32_t const iBitInWord = (uint32_t)(iStart % 32);
    if (iBitInWord)
    {
        uint32_t u32 = pau32[iWord];
        if (fClear)
            u32 = ~u32;
        u32 >>= iBitInWord;
        if (u32)
            return (int32_t)(iStart + __builtin_ctz(u32));
        iWord++;
    }
    return rtBitScanWords(pau32, iWord, cWords, fClear);
}

RTDECL(int32_t) ASMBitFirstClear(const volatile void *pvBitmap, uint32_t cBits) RT_NOEXCEPT
{
    return rtBitFirst(pvBitmap, cBits, true /*fClear*/);
}

RTDECL(int32_t) ASMBitFirstSet(const volatile void *pvBitmap, uint32_t cBits) RT_NOEXCEPT
{
    return rtBitFirst(pvBitmap, cBits, false /*fClear*/);
}

RTDECL(int32_t) ASMBitNextClear(const volatile void *pvBitmap, uint32_t cBits, int32_t iBitPrev) RT_NOEXCEPT
{
    return rtBitNext(pvBitmap, cBits, iBitPrev, true /*fClear*/);
}

RTDECL(int32_t) ASMBitNextSet(const volatile void *pvBitmap, uint32_t cBits, int32_t iBitPrev) RT_NOEXCEPT
{
    return rtBitNext(pvBitmap, cBits, iBitPrev, false /*fClear*/);
}

/** Byte-by-byte tail of the memory scan. */
static void *rtMemFirstMismatchBytes(const uint8_t *pb, size_t cb, uint8_t u8)
{
    for (; cb > 0; cb--, pb++)
        if (*pb != u8)
            return (void *)pb;
    return NULL;
}

RTDECL(void *) ASMMemFirstMismatchingU8(void const *pv, size_t cb, uint8_t u8) RT_NOEXCEPT
{
    if (!cb)
        return NULL;
    const uint8_t *pb = (const uint8_t *)pv;

    /* Unaligned start: short blocks go byte by byte, longer ones until aligned. */
    if ((uintptr_t)pb & 7)
    {
        if (cb <= 32)
            return rtMemFirstMismatchBytes(pb, cb, u8);
        while ((uintptr_t)pb & 7)
        {
            if (*pb != u8)
                return (void *)pb;
            pb++;
            cb--;
        }
    }

    uint64_t const u64Pattern = UINT64_C(0x0101010101010101) * u8;
    for (; cb >= 8; cb -= 8, pb += 8)
        if (*(const RTASMU64ALIAS *)pb != u64Pattern)
            return rtMemFirstMismatchBytes(pb, cb, u8);
    return rtMemFirstMismatchBytes(pb, cb, u8);
}

RTDECL(void *) ASMMemFirstNonZero(void const *pv, size_t cb) RT_NOEXCEPT
{
    return ASMMemFirstMismatchingU8(pv, cb, 0);
}

RTDECL(uint32_t) ASMMultU32ByU32DivByU32(uint32_t u32A, uint32_t u32B, uint32_t u32C) RT_NOEXCEPT
{
    uint32_t u32Quotient;
    uint32_t u32Remainder;
    __asm__("mull %[uB]\n\t"
            "divl %[uC]"
            : "=a" (u32Quotient), "=&d" (u32Remainder)
            : "0" (u32A), [uB] "r" (u32B), [uC] "r" (u32C)
            : "cc");
    RT_NOREF(u32Remainder);
    return u32Quotient;
}

RTDECL(uint64_t) ASMMultU64ByU32DivByU32(uint64_t u64A, uint32_t u32B, uint32_t u32C) RT_NOEXCEPT
{
    uint64_t u64Quotient;
    uint64_t u64Remainder;
    __asm__("mulq %[uB]\n\t"
            "divq %[uC]"
            : "=a" (u64Quotient), "=&d" (u64Remainder)
            : "0" (u64A), [uB] "r" ((uint64_t)u32B), [uC] "r" ((uint64_t)u32C)
            : "cc");
    RT_NOREF(u64Remainder);
    return u64Quotient;
}

RTDECL(void) ASMNopPause(void) RT_NOEXCEPT
{
    __asm__ __volatile__("pause" ::: "memory");
}

RTDECL(uint8_t) ASMProbeReadByte(const void *pvByte) RT_NOEXCEPT
{
    return *(const volatile uint8_t *)pvByte;
}
