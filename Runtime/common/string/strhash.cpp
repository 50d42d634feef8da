/*
 * The string hash used by the string cache, the string space and the
 * allocation tracker: h = h * 65599 + byte in unsigned 32-bit arithmetic.
 *
 * The multi-piece forms hash (string, length) pairs; each piece starts from
 * the running total and its result is added to the total, so the value
 * depends on how a text is cut into pieces.
 */
#include <nelk/strbase.h>

/** The hash multiplier, 65599, and its powers up to the eighth (mod 2^32). */
static constexpr uint32_t g_uStrHash1Multiplier = UINT32_C(0x1003f);
static constexpr uint32_t rtStrHash1Power(unsigned cExp)
{
    return cExp ? rtStrHash1Power(cExp - 1) * g_uStrHash1Multiplier : 1;
}
static constexpr uint32_t g_uM2 = rtStrHash1Power(2), g_uM3 = rtStrHash1Power(3), g_uM4 = rtStrHash1Power(4),
                          g_uM5 = rtStrHash1Power(5), g_uM6 = rtStrHash1Power(6), g_uM7 = rtStrHash1Power(7),
                          g_uM8 = rtStrHash1Power(8);

/** Bytes folded one at a time before the rest of a text is measured. */
static constexpr size_t g_cchStrHash1Head = 16;

/**
 * Folds at most cchMax bytes of psz (stopping at a terminator) into uHash.
 *
 * Short texts go byte by byte.  Beyond the first bytes the rest is measured,
 * so whole groups of eight bytes can be folded in one step: eight rounds of
 * h = h * M + b equal h * M^8 plus the bytes times falling powers of M, all
 * mod 2^32.  The byte products do not depend on one another, which takes the
 * multiply of every byte off the serial chain.
 */
static uint32_t rtStrHash1Fold(uint32_t uHash, const char *psz, size_t cchMax)
{
    if (!psz)
        return uHash;
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(psz);
    size_t cchLeft = cchMax;
    for (size_t cchHead = g_cchStrHash1Head; cchHead > 0 && cchLeft > 0 && *pb; cchHead--, cchLeft--, pb++)
        uHash = uHash * g_uStrHash1Multiplier + *pb;
    if (!cchLeft || !*pb)
        return uHash;

    cchLeft = RTStrNLen(reinterpret_cast<const char *>(pb), cchLeft);
    for (; cchLeft >= 8; cchLeft -= 8, pb += 8)
        uHash = uHash * g_uM8
              + pb[0] * g_uM7 + pb[1] * g_uM6 + pb[2] * g_uM5 + pb[3] * g_uM4
              + pb[4] * g_uM3 + pb[5] * g_uM2 + pb[6] * g_uStrHash1Multiplier + pb[7];
    for (; cchLeft > 0; cchLeft--, pb++)
        uHash = uHash * g_uStrHash1Multiplier + *pb;
    return uHash;
}

RTDECL(uint32_t) RTStrHash1(const char *psz) RT_NOEXCEPT
{
    return rtStrHash1Fold(0, psz, RTSTR_MAX);
}

RTDECL(uint32_t) RTStrHash1N(const char *psz, size_t cchMax) RT_NOEXCEPT
{
    return rtStrHash1Fold(0, psz, cchMax);
}

RTDECL(uint32_t) RTStrHash1ExNV(size_t cPairs, va_list va) RT_NOEXCEPT
{
    uint32_t uTotal = 0;
    for (size_t i = 0; i < cPairs; i++)
    {
        const char  *psz = va_arg(va, const char *);
        size_t const cch = va_arg(va, size_t);
        uTotal += rtStrHash1Fold(uTotal, psz, cch);
    }
    return uTotal;
}

RTDECL(uint32_t) RTStrHash1ExN(size_t cPairs, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, cPairs);
    uint32_t const uHash = RTStrHash1ExNV(cPairs, va);
    va_end(va);
    return uHash;
}
