/*
 * Hexadecimal text to bytes (RTStrConvertHexBytes): the reverse of
 * RTStrPrintHexBytes without separators.  Pairs of digits of either case fill
 * exactly the caller's byte count; what follows the digits decides between
 * success, a too-short text and the two trailing-text warnings.
 */
#include "strtonum-digits.h"

#include <nelk/strnum.h>
#include <nelk/err.h>

RTDECL(int) RTStrConvertHexBytes(const char *pszHex, void *pv, size_t cb, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszHex))
        return VERR_INVALID_POINTER;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (cb != 0 && !RT_VALID_PTR(pv))
        return VERR_INVALID_POINTER;

    uint8_t *pbDst  = static_cast<uint8_t *>(pv);
    size_t   cbLeft = cb;
    for (;;)
    {
        unsigned const uHigh = rtStrDigitValue(pszHex[0]);
        if (uHigh >= 16)
            break;
        unsigned const uLow = rtStrDigitValue(pszHex[1]);
        if (uLow >= 16)
            return VERR_UNEVEN_INPUT;
        if (cbLeft == 0)
            return VERR_BUFFER_OVERFLOW;
        *pbDst++ = (uint8_t)(uHigh * 16 + uLow);
        cbLeft--;
        pszHex += 2;
    }

    if (*pszHex == '\0')
        return cbLeft == 0 ? VINF_SUCCESS : VERR_BUFFER_UNDERFLOW;
    while (*pszHex == ' ' || *pszHex == '\t')
        pszHex++;
    return *pszHex == '\0' ? VWRN_TRAILING_SPACES : VWRN_TRAILING_CHARS;
}
