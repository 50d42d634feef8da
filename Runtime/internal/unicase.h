/*
 * Control over the block width of the case-insensitive comparisons.
 *
 * The ASCII run of RTStrICmp and RTStrNICmp compares 16, 32 or 64 bytes at a
 * time depending on what the processor has; the choice is made once.  Tests
 * lower the widest width allowed so that every variant runs on a processor
 * that would otherwise only use the widest one.
 */
#ifndef RT_INTERNAL_UNICASE_H
#define RT_INTERNAL_UNICASE_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Widest block widths for rtStrICmpLimitSimd. */
#define RTSTRICMP_SIMD_SSE2     0
#define RTSTRICMP_SIMD_AVX2     1
#define RTSTRICMP_SIMD_AVX512   2

/**
 * Allows at most the given block width (RTSTRICMP_SIMD_XXX) from now on; the
 * processor's own limit still applies.  Not for use while other threads
 * compare strings.
 */
DECLHIDDEN(void) rtStrICmpLimitSimd(int iMaxLevel) RT_NOEXCEPT;

RT_C_DECLS_END

#endif
