/*
 * Printing bytes as hexadecimal text, into a byte string or a UTF-16 buffer.
 *
 * Two digits per byte, high nibble first, optionally capital and (for the
 * byte string form) separated by a blank or a colon.  The needed size is
 * checked before anything is written, so a buffer that is too small is left
 * as it was.
 */
#include <nelk/strbase.h>
#include <nelk/err.h>

static const char g_achHexLower[] = "0123456789abcdef";
static const char g_achHexUpper[] = "0123456789ABCDEF";
/** A byte count with this bit set cannot fit in any buffer. */
static constexpr size_t g_fSizeTopBit = ~(~(size_t)0 >> 1);

/** Tells whether cb bytes with or without separators fit in cbBuf units. */
static bool rtStrHexFits(size_t cbBuf, size_t cb, bool fSeparator)
{
    if (cb == 0)
        return cbBuf >= 1;
    if (fSeparator)
        return cb <= cbBuf / 3;                    /* 3*cb <= cbBuf, without overflow */
    return cbBuf >= 1 && cb <= (cbBuf - 1) / 2;    /* 2*cb + 1 <= cbBuf */
}

RTDECL(int) RTStrPrintHexBytes(char *pszBuf, size_t cbBuf, void const *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT
{
    uint32_t const fSepMask = RTSTRPRINTHEXBYTES_F_SEP_SPACE | RTSTRPRINTHEXBYTES_F_SEP_COLON;
    if (fFlags > 7 || (fFlags & fSepMask) == fSepMask)
        return VERR_INVALID_FLAGS;
    if (!RT_VALID_PTR(pszBuf))
        return VERR_INVALID_POINTER;
    if (cb & g_fSizeTopBit)
        return VERR_BUFFER_OVERFLOW;
    char const chSep = fFlags & RTSTRPRINTHEXBYTES_F_SEP_SPACE ? ' '
                     : fFlags & RTSTRPRINTHEXBYTES_F_SEP_COLON ? ':' : '\0';
    if (!rtStrHexFits(cbBuf, cb, chSep != '\0'))
        return VERR_BUFFER_OVERFLOW;
    if (cb && !RT_VALID_PTR(pv))
        return VERR_INVALID_POINTER;

    const char    *pachDigits = fFlags & RTSTRPRINTHEXBYTES_F_UPPER ? g_achHexUpper : g_achHexLower;
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
    {
        if (i && chSep)
            *pszBuf++ = chSep;
        *pszBuf++ = pachDigits[pb[i] >> 4];
        *pszBuf++ = pachDigits[pb[i] & 0xf];
    }
    *pszBuf = '\0';
    return VINF_SUCCESS;
}

RTDECL(int) RTUtf16PrintHexBytes(PRTUTF16 pwszBuf, size_t cwcBuf, void const *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags & ~RTSTRPRINTHEXBYTES_F_UPPER)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pwszBuf))
        return VERR_INVALID_POINTER;
    if (cb & g_fSizeTopBit)
        return VERR_BUFFER_OVERFLOW;
    if (!rtStrHexFits(cwcBuf, cb, false))
        return VERR_BUFFER_OVERFLOW;
    if (cb && !RT_VALID_PTR(pv))
        return VERR_INVALID_POINTER;

    const char    *pachDigits = fFlags & RTSTRPRINTHEXBYTES_F_UPPER ? g_achHexUpper : g_achHexLower;
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < cb; i++)
    {
        *pwszBuf++ = static_cast<RTUTF16>(pachDigits[pb[i] >> 4]);
        *pwszBuf++ = static_cast<RTUTF16>(pachDigits[pb[i] & 0xf]);
    }
    *pwszBuf = 0;
    return VINF_SUCCESS;
}
