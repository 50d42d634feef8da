/*
 * The string hash used by the string cache, the string space and the
 * allocation tracker: h = h * 65599 + byte in unsigned 32-bit arithmetic.
 *
 * The multi-piece forms hash (string, length) pairs; each piece starts from
 * the running total and its result is added to the total, so the value
 * depends on how a text is cut into pieces.
 */
#include <nelk/strbase.h>

/** The hash multiplier, 65599. */
static constexpr uint32_t g_uStrHash1Multiplier = UINT32_C(0x1003f);

/** Folds at most cchMax bytes of psz (stopping at a terminator) into uHash. */
static uint32_t rtStrHash1Fold(uint32_t uHash, const char *psz, size_t cchMax)
{
    if (!psz)
        return uHash;
    const uint8_t *pb = reinterpret_cast<const uint8_t *>(psz);
    for (size_t cchLeft = cchMax; cchLeft > 0 && *pb; cchLeft--, pb++)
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
