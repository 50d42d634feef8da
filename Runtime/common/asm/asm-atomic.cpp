/*
 * The exported atomic and unordered read-modify-write operations.
 *
 * Exchanges and compare-exchanges go through the compiler's atomic builtins
 * (sequentially consistent, which on x86-64 is XCHG and LOCK CMPXCHG); the bit
 * operations and the unordered forms are written as inline assembly because
 * they need one exact instruction, with or without the lock prefix.
 */
#include <nelk/asm.h>

// With a register index, BTR treats iBit as a signed bit offset from pvBitmap, so iBit 35 changes
// bit 3 of the word at byte offset 4.
RTDECL(void) ASMAtomicBitClear(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT
{
    __asm__ __volatile__("lock btrl %1, %0"
                         : "+m" (*(volatile int32_t *)pvBitmap)
                         : "r" (iBit)
                         : "memory", "cc");
}

RTDECL(void) ASMAtomicBitToggle(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT
{
    // The operand names just the first word; the memory clobber tells the compiler that another
    // word of the bitmap may have changed.
    __asm__ __volatile__("lock btcl %1, %0"
                         : "+m" (*(volatile int32_t *)pvBitmap)
                         : "r" (iBit)
                         : "memory", "cc");
}

RTDECL(bool) ASMAtomicBitTestAndToggle(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT
{
    bool fWasSet;
    // BTC copies the old bit into the carry flag as it flips it, and the =@ccc output takes it
    // from there, so test and change are one atomic step.
    __asm__ __volatile__("lock btcl %2, %1"
                         : "=@ccc" (fWasSet), "+m" (*(volatile int32_t *)pvBitmap)
                         : "r" (iBit)
                         : "memory");
    return fWasSet;
}

RTDECL(uint8_t) ASMAtomicXchgU8(volatile uint8_t *pu8, uint8_t u8) RT_NOEXCEPT
{
    return __atomic_exchange_n(pu8, u8, __ATOMIC_SEQ_CST);
}

RTDECL(uint16_t) ASMAtomicXchgU16(volatile uint16_t *pu16, uint16_t u16) RT_NOEXCEPT
{
    return __atomic_exchange_n(pu16, u16, __ATOMIC_SEQ_CST);
}

RTDECL(bool) ASMAtomicCmpXchgU8(volatile uint8_t *pu8, uint8_t u8New, uint8_t u8Old) RT_NOEXCEPT
{
    // On a mismatch the builtin writes the value it found into u8Old, which is a by-value
    // parameter, so the caller learns only true or false. The strong form does not fail
    // spuriously.
    return __atomic_compare_exchange_n(pu8, &u8Old, u8New, false /*weak*/, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

RTDECL(bool) ASMAtomicCmpXchgU16(volatile uint16_t *pu16, uint16_t u16New, uint16_t u16Old) RT_NOEXCEPT
{
    return __atomic_compare_exchange_n(pu16, &u16Old, u16New, false /*weak*/, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

RTDECL(uint64_t) ASMAtomicReadU64(volatile uint64_t const *pu64) RT_NOEXCEPT
{
    return __atomic_load_n(pu64, __ATOMIC_RELAXED);
}

RTDECL(void) ASMAtomicUoAndU32(volatile uint32_t *pu32, uint32_t u32) RT_NOEXCEPT
{
    __asm__ __volatile__("andl %1, %0" : "+m" (*pu32) : "ir" (u32) : "cc");
}

RTDECL(void) ASMAtomicUoAndU64(volatile uint64_t *pu64, uint64_t u64) RT_NOEXCEPT
{
    // AND has no 64-bit immediate form, hence a register here where the 32-bit variant also admits
    // a constant.
    __asm__ __volatile__("andq %1, %0" : "+m" (*pu64) : "r" (u64) : "cc");
}

RTDECL(void) ASMAtomicUoOrU32(volatile uint32_t *pu32, uint32_t u32) RT_NOEXCEPT
{
    __asm__ __volatile__("orl %1, %0" : "+m" (*pu32) : "ir" (u32) : "cc");
}

RTDECL(void) ASMAtomicUoOrU64(volatile uint64_t *pu64, uint64_t u64) RT_NOEXCEPT
{
    __asm__ __volatile__("orq %1, %0" : "+m" (*pu64) : "r" (u64) : "cc");
}

RTDECL(uint32_t) ASMAtomicUoIncU32(volatile uint32_t *pu32) RT_NOEXCEPT
{
    uint32_t u32 = 1;
    // XADD leaves the old value in u32: 5 in memory becomes 6, u32 holds 5 and 6 is returned.
    // Without a lock prefix, a concurrent update from another CPU can be lost.
    __asm__ __volatile__("xaddl %0, %1" : "+r" (u32), "+m" (*pu32) : : "cc");
    return u32 + 1;
}

RTDECL(uint32_t) ASMAtomicUoDecU32(volatile uint32_t *pu32) RT_NOEXCEPT
{
    // Adding UINT32_MAX subtracts 1 modulo 2^32, so 0 wraps to 0xffffffff in memory and in the
    // result.
    uint32_t u32 = UINT32_MAX;
    __asm__ __volatile__("xaddl %0, %1" : "+r" (u32), "+m" (*pu32) : : "cc");
    return u32 - 1;
}
