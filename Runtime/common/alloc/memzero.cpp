/*
 * The exported block of zeros: 64 KiB of read-only zero bytes, exported as
 * g_abRTZeroPage and under its size names g_abRTZero4K ... g_abRTZero64K.
 *
 * The size names are assembler aliases of the one block: all of them share
 * its address and the library carries the zeros only once.  They are set in
 * assembly rather than with the compiler's alias attribute so that the
 * compiler (and an address sanitizer) sees one 64 KiB object and not six
 * overlapping ones of different sizes.  They are weak so that a program that
 * copies the block into its own data (a copy relocation) gets one copy for
 * all names; each carries the full 64 KiB size for the same reason.
 */
#include <nelk/mem.h>

/* Page-aligned, so that readers of whole pages (image hashing) can map it. */
alignas(PAGE_SIZE_RT) uint8_t const g_abRTZeroPage[65536] = {};

#define RT_ZERO_ALIAS(a_Name) \
    ".weak " #a_Name "\n\t" \
    ".set " #a_Name ", g_abRTZeroPage\n\t" \
    ".type " #a_Name ", @object\n\t" \
    ".size " #a_Name ", 65536\n\t"

__asm__(RT_ZERO_ALIAS(g_abRTZero4K)
        RT_ZERO_ALIAS(g_abRTZero8K)
        RT_ZERO_ALIAS(g_abRTZero16K)
        RT_ZERO_ALIAS(g_abRTZero32K)
        RT_ZERO_ALIAS(g_abRTZero64K));
