/*
 * Number formatting: the worker behind every integer conversion of the format
 * engine, and the exported number formatters built on it (RTStrFormatNumber,
 * RTStrFormatU8 .. RTStrFormatU128, RTStrFormatR80u2, RTStrFormatR80).
 *
 * A number is laid out as [blanks][sign][prefix][zeros]digits[blanks] in a
 * 64-byte area; the counts of each piece are worked out first and then capped
 * so that the text never exceeds 63 characters.  Decimal digits are produced
 * two at a time from a pair table, hexadecimal and octal ones by shifting.
 */
#include "strformat-internal.h"

#include <nelk/err.h>
#include <nelk/strbase.h>

#include <cstring>

static const char g_achDigitsLower[] = "0123456789abcdef";
static const char g_achDigitsUpper[] = "0123456789ABCDEF";

/** "00" "01" .. "99": two decimal digits per lookup. */
static const char g_achDecPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Entry i holds 10 to the power i. The last entry, index 19, is the largest power of ten that fits
// in 64 bits, and rtStrFormatCountDigits reaches it for values with all 64 bits in use.
static const uint64_t g_au64Pow10[20] =
{
    UINT64_C(1), UINT64_C(10), UINT64_C(100), UINT64_C(1000), UINT64_C(10000), UINT64_C(100000),
    UINT64_C(1000000), UINT64_C(10000000), UINT64_C(100000000), UINT64_C(1000000000),
    UINT64_C(10000000000), UINT64_C(100000000000), UINT64_C(1000000000000), UINT64_C(10000000000000),
    UINT64_C(100000000000000), UINT64_C(1000000000000000), UINT64_C(10000000000000000),
    UINT64_C(100000000000000000), UINT64_C(1000000000000000000), UINT64_C(10000000000000000000),
};

/** Number of digits of @a uValue in @a uBase (at least one). */
static unsigned rtStrFormatCountDigits(uint64_t uValue, unsigned uBase)
{
    // The count of leading zeros is undefined for 0, so bit 0 is forced on. This makes 0 count as
    // one bit and changes the length of no other value.
    unsigned const cBits = 64 - (unsigned)__builtin_clzll(uValue | 1);
    switch (uBase)
    {
        case 10:
        {
            unsigned const cApprox = (cBits * 1233) >> 12;  /* floor(log10(2^cBits)) */
            // The estimate is either exact or one short, and the table comparison settles it. Both
            // 999 and 1000 have 10 bits, so cApprox is 12330 >> 12 = 3; 999 is below 1000 and
            // stays at 3 digits, while 1000 becomes 4. Zero yields 0 here, which the next line
            // raises to 1.
            unsigned const cDigits = cApprox + (uValue >= g_au64Pow10[cApprox]);
            return cDigits ? cDigits : 1;
        }
        // Each hexadecimal digit covers four bits and each octal digit three, so the bit count is
        // divided rounding up: 0x100 has 9 bits, giving (9 + 3) / 4 = 3 digits.
        case 16: return (cBits + 3) / 4;
        case 8:  return (cBits + 2) / 3;
        case 2:  return cBits;
        default:
        {
            unsigned cDigits = 1;
            // The base must be at least 2 here, as dividing by 1 would never end and dividing by 0
            // is undefined. rtStrFormatNumberWorker replaces bases outside 2 to 16 before it gets
            // this far.
            while (uValue >= uBase)
            {
                uValue /= uBase;
                cDigits++;
            }
            return cDigits;
        }
    }
}

/** Writes the @a cDigits digits of @a uValue so that the last one lands at pszEnd[-1]. */
static void rtStrFormatWriteDigits(char *pszEnd, uint64_t uValue, unsigned uBase, unsigned cDigits,
                                   const char *pachDigits)
{
    char *psz = pszEnd;
    switch (uBase)
    {
        case 10:
            // The decimal case ignores cDigits and stops when the value runs out, so the caller's
            // count must match exactly or the text would not start where expected. 12345 is
            // written backwards as "45", "23" and then a single "1".
            while (uValue >= 100)
            {
                unsigned const iPair = (unsigned)(uValue % 100) * 2;
                uValue /= 100;
                psz -= 2;
                psz[0] = g_achDecPairs[iPair];
                psz[1] = g_achDecPairs[iPair + 1];
            }
            // One or two digits remain. A pair must not be used below 10, since it would put a
            // leading zero in front of the number; a value of 0 ends up in the single-digit branch
            // and prints "0".
            if (uValue >= 10)
            {
                psz -= 2;
                psz[0] = g_achDecPairs[uValue * 2];
                psz[1] = g_achDecPairs[uValue * 2 + 1];
            }
            else
                *--psz = (char)('0' + uValue);
            break;
        case 16:
            // The loop runs on the digit count and not on the value, so zero still produces its
            // one digit.
            for (unsigned i = 0; i < cDigits; i++, uValue >>= 4)
                *--psz = pachDigits[uValue & 15];
            break;
        case 8:
            for (unsigned i = 0; i < cDigits; i++, uValue >>= 3)
                *--psz = (char)('0' + (uValue & 7));
            break;
        default:
            for (unsigned i = 0; i < cDigits; i++, uValue /= uBase)
                *--psz = pachDigits[uValue % uBase];
            break;
    }
}

/** Writes decimal digits with a blank between groups of three, ending at pszEnd[-1]. */
static void rtStrFormatWriteGrouped(char *pszEnd, uint64_t uValue, unsigned cDigits)
{
    char *psz = pszEnd;
    for (unsigned i = 0; i < cDigits; i++, uValue /= 10)
    {
        // Groups are counted from the right and the blank is written only before a further digit,
        // so no text starts with one: 1234567 becomes "1 234 567". The caller must have reserved
        // (cDigits - 1) / 3 extra characters for the blanks.
        if (i && i % 3 == 0)
            *--psz = ' ';
        *--psz = (char)('0' + uValue % 10);
    }
}

DECLHIDDEN(size_t) rtStrFormatNumberWorker(char *psz, uint64_t u64Value, unsigned uBase, int cchWidth,
                                           int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    /* The common case first: plain decimal or hexadecimal, no width, precision or decoration. */
    if (   !(fFlags & (RTSTR_F_LEFT | RTSTR_F_ZEROPAD | RTSTR_F_SPECIAL | RTSTR_F_PLUS | RTSTR_F_BLANK | RTSTR_F_THOUSAND_SEP))
        && cchWidth <= 0
        && cchPrecision < 0
        && (uBase == 10 || uBase == 16))
    {
        char *pszDst = psz;
        uint64_t uMagnitude = u64Value;
        if (fFlags & RTSTR_F_VALSIGNED)
        {
            // A value counts as 64-bit if the flag says so or if its upper half is in use;
            // otherwise the sign is bit 31. Thus 0xffffffff with RTSTR_F_VALSIGNED prints as -1
            // without RTSTR_F_64BIT and as 4294967295 with it.
            bool const f64Bit = (u64Value >> 32) != 0 || (fFlags & RTSTR_F_64BIT);
            if (f64Bit ? (int64_t)u64Value < 0 : (int32_t)(uint32_t)u64Value < 0)
            {
                *pszDst++ = '-';
                // Negating in unsigned arithmetic keeps the most negative value well defined:
                // 0x8000000000000000 maps to itself, which is the right magnitude,
                // 9223372036854775808.
                uMagnitude = f64Bit ? 0 - u64Value : (uint32_t)(0U - (uint32_t)u64Value);
            }
        }
        unsigned const cDigits = rtStrFormatCountDigits(uMagnitude, uBase);
        pszDst += cDigits;
        rtStrFormatWriteDigits(pszDst, uMagnitude, uBase, cDigits,
                               fFlags & RTSTR_F_CAPITAL ? g_achDigitsUpper : g_achDigitsLower);
        *pszDst = '\0';
        return (size_t)(pszDst - psz);
    }

    // This guarantees that the digit loops terminate and that the remainders stay inside the
    // 16-entry digit tables.
    if (uBase < 2 || uBase > 16)
        uBase = 10;
    const char *pachDigits = fFlags & RTSTR_F_CAPITAL ? g_achDigitsUpper : g_achDigitsLower;
    // Left alignment wins over zero padding. It has to be resolved before the next test, because a
    // number that is both left-aligned and zero-padded then keeps its thousand separators.
    if (fFlags & RTSTR_F_LEFT)
        fFlags &= ~RTSTR_F_ZEROPAD;
    if ((fFlags & RTSTR_F_THOUSAND_SEP) && (uBase != 10 || (fFlags & RTSTR_F_ZEROPAD)))
        fFlags &= ~RTSTR_F_THOUSAND_SEP;

    /* Sign and magnitude, over 32 or 64 bits. */
    bool const f64Bit = (u64Value >> 32) != 0 || (fFlags & RTSTR_F_64BIT);
    bool fNegative = false;
    uint64_t uMagnitude = u64Value;
    if (fFlags & RTSTR_F_VALSIGNED)
    {
        if (f64Bit)
        {
            if ((int64_t)u64Value < 0)
            {
                fNegative = true;
                uMagnitude = 0 - u64Value;
            }
        }
        else if ((int32_t)(uint32_t)u64Value < 0)
        {
            fNegative = true;
            uMagnitude = (uint32_t)(0U - (uint32_t)u64Value);
        }
    }

    unsigned const cDigits = rtStrFormatCountDigits(uMagnitude, uBase);
    bool const fGrouped = (fFlags & RTSTR_F_THOUSAND_SEP) && cDigits > 3;
    unsigned const cchValue = fGrouped ? cDigits + (cDigits - 1) / 3 : cDigits;

    /* Sign and prefix. */
    char achSignPrefix[3];
    // At most three characters are collected: one sign plus "0x" or "0X". Plus and blank apply
    // only to signed conversions, with plus taking priority. The octal or hexadecimal prefix is
    // added even when the value is 0.
    unsigned cchSignPrefix = 0;
    if (fFlags & RTSTR_F_VALSIGNED)
    {
        if (fNegative)
            achSignPrefix[cchSignPrefix++] = '-';
        else if (fFlags & RTSTR_F_PLUS)
            achSignPrefix[cchSignPrefix++] = '+';
        else if (fFlags & RTSTR_F_BLANK)
            achSignPrefix[cchSignPrefix++] = ' ';
    }
    if ((fFlags & RTSTR_F_SPECIAL) && (uBase == 8 || uBase == 16))
    {
        achSignPrefix[cchSignPrefix++] = '0';
        if (uBase == 16)
            achSignPrefix[cchSignPrefix++] = fFlags & RTSTR_F_CAPITAL ? 'X' : 'x';
    }

    /* Padding and precision counts; precision zeros do not count against the width. */
    unsigned const cchBody = cchSignPrefix + cchValue;
    unsigned cLeadBlanks = 0, cZeros = 0, cTrailBlanks = 0;
    // The subtraction is done in 64 bits so that a body longer than the width, or a negative
    // width, gives a negative pad and hence no padding, instead of wrapping around.
    int64_t cchPad = (int64_t)cchWidth - (int64_t)cchBody;
    int64_t cchPrecLeft = cchPrecision;
    if (cchPad > 0)
    {
        // Zeros from the width also count towards the precision, so they are deducted from it. For
        // 42 with width 8 and precision 12, six zeros come from the width, 6 of the precision
        // remain, and 6 - 2 adds four more, giving 12 digits. Blanks deduct nothing: width 8 and
        // precision 5 give six blanks followed by "00042". The limit of 64 keeps huge widths from
        // being cut by the cast.
        if (fFlags & RTSTR_F_ZEROPAD)
        {
            cZeros = (unsigned)RT_MIN(cchPad, 64);
            cchPrecLeft -= cchPad;
        }
        else if (!(fFlags & RTSTR_F_LEFT))
            cLeadBlanks = (unsigned)RT_MIN(cchPad, 64);
        else
            cTrailBlanks = (unsigned)RT_MIN(cchPad, 64);
    }
    if (cchPrecLeft > (int64_t)cDigits)
        cZeros += (unsigned)RT_MIN(cchPrecLeft - (int64_t)cDigits, 64);

    /* Caps: leading blanks keep the text at 62, zeros and trailing blanks at 63. */
    if (cLeadBlanks + cchBody > 62)
        cLeadBlanks = cchBody < 62 ? 62 - cchBody : 0;
    if (cLeadBlanks + cchBody + cZeros > 63)
        cZeros = cLeadBlanks + cchBody < 63 ? 63 - cLeadBlanks - cchBody : 0;
    if (cLeadBlanks + cchBody + cZeros + cTrailBlanks > 63)
        cTrailBlanks = cLeadBlanks + cchBody + cZeros < 63 ? 63 - cLeadBlanks - cchBody - cZeros : 0;

    /* A body that alone exceeds the area (only base 2 can) is built aside and cut. */
    char  achWide[80];
    // When the body is longer than 63 the caps above have reduced all padding to zero, so the text
    // is at most 64 binary digits and a sign, which fits in achWide.
    char *pszOut = cchBody > 63 ? achWide : psz;

    char *pszDst = pszOut;
    if (cLeadBlanks)
    {
        std::memset(pszDst, ' ', cLeadBlanks);
        pszDst += cLeadBlanks;
    }
    for (unsigned i = 0; i < cchSignPrefix; i++)
        *pszDst++ = achSignPrefix[i];
    if (cZeros)
    {
        std::memset(pszDst, '0', cZeros);
        pszDst += cZeros;
    }
    // The digit writers work backwards from the end, so the pointer first skips the full width of
    // the value, separators included.
    pszDst += cchValue;
    if (fGrouped)
        rtStrFormatWriteGrouped(pszDst, uMagnitude, cDigits);
    else
        rtStrFormatWriteDigits(pszDst, uMagnitude, uBase, cDigits, pachDigits);
    if (cTrailBlanks)
    {
        std::memset(pszDst, ' ', cTrailBlanks);
        pszDst += cTrailBlanks;
    }

    size_t cch = (size_t)(pszDst - pszOut);
    if (pszOut != psz)
    {
        // The first 63 characters are kept, so an overlong binary number loses its lowest digits
        // and not its sign or highest ones.
        cch = 63;
        std::memcpy(psz, achWide, cch);
    }
    psz[cch] = '\0';
    return cch;
}

RTDECL(int) RTStrFormatNumber(char *psz, uint64_t u64Value, unsigned int uiBase, signed int cchWidth,
                              signed int cchPrecision, unsigned int fFlags) RT_NOEXCEPT
{
    // No buffer size is passed in, so the caller must supply RTSTR_NUM_AREA_SIZE bytes whatever
    // the width. The return value is either the text length or the error status.
    if (!RT_VALID_PTR(psz))
        return VERR_INVALID_POINTER;
    return (int)rtStrFormatNumberWorker(psz, u64Value, uiBase, cchWidth, cchPrecision, fFlags);
}

/**
 * Copies a formatted text of @a cchText characters from the number area into
 * the caller's buffer: the length when it fits with its terminator, else the
 * truncated, terminated text and VERR_BUFFER_OVERFLOW.
 */
static ssize_t rtStrFormatCopyOut(char *pszBuf, size_t cbBuf, const char *pszText, size_t cchText)
{
    // The comparison is strict to leave room for the terminator: five characters need a buffer of
    // six, and a buffer of five receives four characters and a terminator. With a size of 0 the
    // buffer is not touched at all.
    if (cchText < cbBuf)
    {
        std::memcpy(pszBuf, pszText, cchText + 1);
        return (ssize_t)cchText;
    }
    if (cbBuf)
    {
        std::memcpy(pszBuf, pszText, cbBuf - 1);
        pszBuf[cbBuf - 1] = '\0';
    }
    return VERR_BUFFER_OVERFLOW;
}

/** Common body of RTStrFormatU8 .. RTStrFormatU64: own width bit, direct or via the area. */
static ssize_t rtStrFormatSized(char *pszBuf, size_t cbBuf, uint64_t uValue, unsigned uBase, int cchWidth,
                                int cchPrecision, uint32_t fFlags, uint32_t fWidthBit)
{
    // A null buffer is accepted as long as its size is 0; the call then ends in
    // VERR_BUFFER_OVERFLOW.
    if (cbBuf && !RT_VALID_PTR(pszBuf))
        return VERR_INVALID_POINTER;
    // The caller's own size flags are replaced by that of the called function. For RTStrFormatU64
    // this makes a signed 0xffffffff stay positive, since the worker would otherwise read it as a
    // 32-bit -1.
    fFlags = (fFlags & ~RTSTR_F_BIT_MASK) | fWidthBit;
    // The worker knows no buffer size and may use the whole number area, so it writes directly
    // only into buffers at least that large. Smaller ones go through szArea, even if the number
    // itself would fit.
    if (cbBuf >= RTSTR_NUM_AREA_SIZE)
        return (ssize_t)rtStrFormatNumberWorker(pszBuf, uValue, uBase, cchWidth, cchPrecision, fFlags);
    char szArea[RTSTR_NUM_AREA_SIZE];
    size_t const cch = rtStrFormatNumberWorker(szArea, uValue, uBase, cchWidth, cchPrecision, fFlags);
    return rtStrFormatCopyOut(pszBuf, cbBuf, szArea, cch);
}

RTDECL(ssize_t) RTStrFormatU8(char *pszBuf, size_t cbBuf, uint8_t u8Value, unsigned int uiBase,
                              signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    return rtStrFormatSized(pszBuf, cbBuf, u8Value, uiBase, cchWidth, cchPrecision, fFlags, RTSTR_F_8BIT);
}

RTDECL(ssize_t) RTStrFormatU16(char *pszBuf, size_t cbBuf, uint16_t u16Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    return rtStrFormatSized(pszBuf, cbBuf, u16Value, uiBase, cchWidth, cchPrecision, fFlags, RTSTR_F_16BIT);
}

RTDECL(ssize_t) RTStrFormatU32(char *pszBuf, size_t cbBuf, uint32_t u32Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    return rtStrFormatSized(pszBuf, cbBuf, u32Value, uiBase, cchWidth, cchPrecision, fFlags, RTSTR_F_32BIT);
}

RTDECL(ssize_t) RTStrFormatU64(char *pszBuf, size_t cbBuf, uint64_t u64Value, unsigned int uiBase,
                               signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    return rtStrFormatSized(pszBuf, cbBuf, u64Value, uiBase, cchWidth, cchPrecision, fFlags, RTSTR_F_64BIT);
}

RTDECL(ssize_t) RTStrFormatU128(char *pszBuf, size_t cbBuf, PCRTUINT128U pu128Value, unsigned int uiBase,
                                signed int cchWidth, signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    RT_NOREF(cchWidth, cchPrecision);
    if (!RT_VALID_PTR(pu128Value) || (cbBuf && !RT_VALID_PTR(pszBuf)))
        return VERR_INVALID_POINTER;
    // The output is hexadecimal whatever base is asked for; for a base other than 16 the "0x"
    // prefix is forced so that the digits cannot be mistaken for that base.
    if (uiBase != 16)
        fFlags |= RTSTR_F_SPECIAL;

    /* High half unpadded (with the prefix if asked), then exactly 16 digits of the low half. */
    char szText[RTSTR_NUM_AREA_SIZE * 2];
    // The high half is printed even when it is 0, so a value of 0x1f gives "0" followed by
    // "000000000000001f". It takes at most 18 characters, which leaves the second call more than
    // the 64 bytes it requires in szText.
    size_t cch = rtStrFormatNumberWorker(szText, pu128Value->s.Hi, 16, -1, -1,
                                         (fFlags & (RTSTR_F_CAPITAL | RTSTR_F_SPECIAL)) | RTSTR_F_64BIT);
    cch += rtStrFormatNumberWorker(&szText[cch], pu128Value->s.Lo, 16, 16, -1,
                                   (fFlags & RTSTR_F_CAPITAL) | RTSTR_F_ZEROPAD | RTSTR_F_64BIT);
    int const rc = RTStrCopy(pszBuf, cbBuf, szText);
    if (rc < 0)
        return rc;
    return (ssize_t)cch;
}

RTDECL(ssize_t) RTStrFormatR80u2(char *pszBuf, size_t cbBuf, PCRTFLOAT80U2 pr80Value, signed int cchWidth,
                                 signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    // Width, precision and flags have no influence on the text, which has a fixed layout.
    RT_NOREF(cchWidth, cchPrecision, fFlags);
    if (!RT_VALID_PTR(pr80Value) || (cbBuf && !RT_VALID_PTR(pszBuf)))
        return VERR_INVALID_POINTER;

    uint64_t const u64Mantissa = pr80Value->s.u64Mantissa;
    uint16_t const uSignExp    = pr80Value->s.uSignAndExponent;
    unsigned const uExponent   = uSignExp & 0x7fff;
    bool const     fIntegerBit = (u64Mantissa >> 63) != 0;
    uint64_t const u64Fraction = u64Mantissa & ~RT_BIT_64(63);

    char   szText[RTSTR_NUM_AREA_SIZE * 2];
    size_t cch = 0;
    szText[cch++] = uSignExp & 0x8000 ? '-' : '+';
    if (uExponent == 0 && u64Fraction == 0 && fIntegerBit)
        szText[cch++] = '0';
    else if (uExponent == 0x7fff)
    {
        if (fIntegerBit)
            szText[cch++] = 'P';
        // Only the three letters are copied; the terminator is added once for all branches at the
        // end. A fraction of zero selects "Inf", anything else "NaN".
        std::memcpy(&szText[cch], u64Fraction == 0 ? "Inf" : "NaN", 3);
        cch += 3;
    }
    else
    {
        szText[cch++] = fIntegerBit ? '1' : '0';
        szText[cch++] = 'm';
        // The width of 18 includes the "0x", so the 63-bit fraction always fills 16 digits. The
        // value 1.5 has fraction 0x4000000000000000 and exponent field 16383 and comes out as
        // "+1m0x4000000000000000e0".
        cch += rtStrFormatNumberWorker(&szText[cch], u64Fraction, 16, 18, -1,
                                       RTSTR_F_SPECIAL | RTSTR_F_ZEROPAD | RTSTR_F_64BIT);
        szText[cch++] = 'e';
        // The exponent is stored with a bias of 16383. The difference is widened as a signed
        // number before the unsigned cast, so that a negative exponent reaches the worker
        // sign-extended to match RTSTR_F_64BIT.
        cch += rtStrFormatNumberWorker(&szText[cch], (uint64_t)(int64_t)((int)uExponent - 16383), 10, -1, -1,
                                       RTSTR_F_VALSIGNED | RTSTR_F_64BIT);
    }
    szText[cch] = '\0';
    return rtStrFormatCopyOut(pszBuf, cbBuf, szText, cch);
}

RTDECL(ssize_t) RTStrFormatR80(char *pszBuf, size_t cbBuf, PCRTFLOAT80U pr80Value, signed int cchWidth,
                               signed int cchPrecision, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pr80Value))
        return VERR_INVALID_POINTER;
    RTFLOAT80U2 r80Copy;
    // The bytes are copied into the other structure type instead of casting the pointer, so the
    // source must be readable for sizeof(RTFLOAT80U2) bytes. The output buffer is checked by
    // RTStrFormatR80u2.
    std::memcpy(&r80Copy, pr80Value, sizeof(r80Copy));
    return RTStrFormatR80u2(pszBuf, cbBuf, &r80Copy, cchWidth, cchPrecision, fFlags);
}
