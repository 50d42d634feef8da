/*
 * Exported processor operations that do not depend on the processor's system
 * state: atomic and unordered read-modify-write operations, bitmap and memory
 * scans, 64-bit multiply-divide, the spin-wait hint and the probing read.
 *
 * Each function is a real exported function (callers that need a specific
 * instruction as a call get it); the x86-64 system instructions (CPUID,
 * serialisation, segment, debug, descriptor-table and model-specific
 * registers) live in <nelk/asm-amd64-x86.h>.
 *
 * Bitmaps are arrays of 32-bit little-endian words: bit n is bit (n mod 32)
 * of word n / 32.  "Locked" operations carry the lock prefix and are full
 * barriers; "unordered" (Uo) operations are plain read-modify-write
 * instructions, atomic only with respect to interrupts on the executing
 * processor, and add no barrier.
 */
#ifndef NELK_ASM_H
#define NELK_ASM_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Atomic and unordered operations.
 * @{ */
/** Clears bit @a iBit of the bitmap (locked BTR). */
RTDECL(void)     ASMAtomicBitClear(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT;
/** Complements bit @a iBit of the bitmap (locked BTC). */
RTDECL(void)     ASMAtomicBitToggle(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT;
/** Complements bit @a iBit (locked BTC); true when the bit was set before. */
RTDECL(bool)     ASMAtomicBitTestAndToggle(volatile void *pvBitmap, int32_t iBit) RT_NOEXCEPT;
/** Exchanges a byte (XCHG, implicitly locked); returns the old value. */
RTDECL(uint8_t)  ASMAtomicXchgU8(volatile uint8_t *pu8, uint8_t u8) RT_NOEXCEPT;
/** Exchanges a 16-bit value; returns the old value. */
RTDECL(uint16_t) ASMAtomicXchgU16(volatile uint16_t *pu16, uint16_t u16) RT_NOEXCEPT;
/** Stores @a u8New when the byte equals @a u8Old (locked CMPXCHG); true when it did. */
RTDECL(bool)     ASMAtomicCmpXchgU8(volatile uint8_t *pu8, uint8_t u8New, uint8_t u8Old) RT_NOEXCEPT;
/** Stores @a u16New when the value equals @a u16Old (locked CMPXCHG); true when it did. */
RTDECL(bool)     ASMAtomicCmpXchgU16(volatile uint16_t *pu16, uint16_t u16New, uint16_t u16Old) RT_NOEXCEPT;
/** Plain 64-bit load (atomic for an aligned value, no barrier). */
RTDECL(uint64_t) ASMAtomicReadU64(volatile uint64_t const *pu64) RT_NOEXCEPT;
/** Unordered AND of @a u32 into the value. */
RTDECL(void)     ASMAtomicUoAndU32(volatile uint32_t *pu32, uint32_t u32) RT_NOEXCEPT;
/** Unordered AND of @a u64 into the value. */
RTDECL(void)     ASMAtomicUoAndU64(volatile uint64_t *pu64, uint64_t u64) RT_NOEXCEPT;
/** Unordered OR of @a u32 into the value. */
RTDECL(void)     ASMAtomicUoOrU32(volatile uint32_t *pu32, uint32_t u32) RT_NOEXCEPT;
/** Unordered OR of @a u64 into the value. */
RTDECL(void)     ASMAtomicUoOrU64(volatile uint64_t *pu64, uint64_t u64) RT_NOEXCEPT;
/** Unordered exchange-add of +1; returns the new value. */
RTDECL(uint32_t) ASMAtomicUoIncU32(volatile uint32_t *pu32) RT_NOEXCEPT;
/** Unordered exchange-add of -1; returns the new value. */
RTDECL(uint32_t) ASMAtomicUoDecU32(volatile uint32_t *pu32) RT_NOEXCEPT;
/** @} */

/** @name Bitmap and memory scans, arithmetic.
 * @{ */
/**
 * Index of the first clear bit, or -1.  Whole 32-bit words are scanned, so
 * when @a cBits is not a multiple of 32 a bit at or above @a cBits in the last
 * word may be returned.
 */
RTDECL(int32_t)  ASMBitFirstClear(const volatile void *pvBitmap, uint32_t cBits) RT_NOEXCEPT;
/** Index of the first set bit, or -1 (whole words, as ASMBitFirstClear). */
RTDECL(int32_t)  ASMBitFirstSet(const volatile void *pvBitmap, uint32_t cBits) RT_NOEXCEPT;
/** Index of the first clear bit after @a iBitPrev, or -1. */
RTDECL(int32_t)  ASMBitNextClear(const volatile void *pvBitmap, uint32_t cBits, int32_t iBitPrev) RT_NOEXCEPT;
/** Index of the first set bit after @a iBitPrev, or -1. */
RTDECL(int32_t)  ASMBitNextSet(const volatile void *pvBitmap, uint32_t cBits, int32_t iBitPrev) RT_NOEXCEPT;
/** Pointer to the first non-zero byte of the block, or NULL. */
RTDECL(void *)   ASMMemFirstNonZero(void const *pv, size_t cb) RT_NOEXCEPT;
/** Pointer to the first byte of the block that differs from @a u8, or NULL. */
RTDECL(void *)   ASMMemFirstMismatchingU8(void const *pv, size_t cb, uint8_t u8) RT_NOEXCEPT;
/**
 * (u32A * u32B) / u32C with a 64-bit product.  The caller guarantees a
 * non-zero divisor and a quotient that fits 32 bits (the divide faults
 * otherwise).
 */
RTDECL(uint32_t) ASMMultU32ByU32DivByU32(uint32_t u32A, uint32_t u32B, uint32_t u32C) RT_NOEXCEPT;
/** (u64A * u32B) / u32C with a 128-bit product; the same caller guarantees. */
RTDECL(uint64_t) ASMMultU64ByU32DivByU32(uint64_t u64A, uint32_t u32B, uint32_t u32C) RT_NOEXCEPT;
/** @} */

/** The PAUSE spin-wait hint. */
RTDECL(void)     ASMNopPause(void) RT_NOEXCEPT;
/** Reads and returns the byte, so that a fault on a bad address happens here. */
RTDECL(uint8_t)  ASMProbeReadByte(const void *pvByte) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ASM_H */
