/*
 * Text to number: the 64-bit parsers at the core (unsigned and signed), the
 * narrower Ex forms, the Full forms that reject trailing text and the plain
 * forms that just return a value.
 *
 * Everything funnels into rtStrToNum64, which reads the signs, the base
 * prefix and the digits exactly once and never looks past the terminator.
 * Decimal text, by far the common case, takes its first 19 digits (which
 * cannot overflow) four at a time without overflow checks; longer numbers and
 * other bases use checked multiply-add, which keeps the wrapped value and
 * notes that the exact one no longer fits.  The digit table lives here too and is shared
 * with the hexadecimal byte converter and the version comparison.
 */
#include "strtonum-digits.h"

#include <nelk/strnum.h>
#include <nelk/err.h>

#include <limits>
#include <type_traits>

/* The digit values of all bytes; NO marks the bytes without one. */
#define NO RTSTR_NO_DIGIT
const uint8_t g_abRTStrDigitValues[256] =
{
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x00 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x10 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x20 */
       0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x30 */
      NO,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24, /* 0x40 */
      25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  NO,  NO,  NO,  NO,  NO, /* 0x50 */
      NO,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24, /* 0x60 */
      25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  NO,  NO,  NO,  NO,  NO, /* 0x70 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x80 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0x90 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xa0 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xb0 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xc0 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xd0 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xe0 */
      NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO,  NO, /* 0xf0 */
};
#undef NO

/** Skips blanks and TABs, the only white space allowed behind a number. */
static inline const char *rtStrSkipBlanks(const char *psz)
{
    while (*psz == ' ' || *psz == '\t')
        psz++;
    return psz;
}

/** The value of a decimal digit, or a value above 9 for any other byte. */
static inline unsigned rtStrDecDigit(char ch)
{
    return (unsigned)(unsigned char)ch - '0';
}

/**
 * Reads up to 19 decimal digits, which cannot overflow 64 bits.
 *
 * Four digits at a time where there are four: the value then grows by one
 * multiply-add per four digits instead of per digit, which is what bounds
 * the speed of the simple loop.  Each byte is read only after the one in
 * front of it turned out to be a digit, so nothing past the terminator is
 * touched.
 *
 * @returns The number of digits read.
 */
static inline unsigned rtStrParseDecUnchecked(const char **ppsz, uint64_t *pu64)
{
    const char *psz     = *ppsz;
    uint64_t    u64     = *pu64;
    unsigned    cDigits = 0;
    for (;;)
    {
        unsigned const uDigit0 = rtStrDecDigit(psz[0]);
        if (uDigit0 > 9)
            break;
        unsigned const uDigit1 = rtStrDecDigit(psz[1]);
        if (uDigit1 > 9 || cDigits + 4 > 19)
        {
            /* Fewer than two digits left, or close to the limit: one digit. */
            u64 = u64 * 10 + uDigit0;
            psz++;
            if (++cDigits == 19)
                break;
            continue;
        }
        unsigned const uDigit2 = rtStrDecDigit(psz[2]);
        if (uDigit2 > 9)
        {
            u64 = u64 * 100 + (uDigit0 * 10 + uDigit1);
            psz     += 2;
            cDigits += 2;
            break;
        }
        unsigned const uDigit3 = rtStrDecDigit(psz[3]);
        if (uDigit3 > 9)
        {
            u64 = u64 * 1000 + (uDigit0 * 100 + uDigit1 * 10 + uDigit2);
            psz     += 3;
            cDigits += 3;
            break;
        }
        u64 = u64 * 10000 + (uDigit0 * 1000 + uDigit1 * 100 + uDigit2 * 10 + uDigit3);
        psz     += 4;
        cDigits += 4;
    }
    *ppsz = psz;
    *pu64 = u64;
    return cDigits;
}

/**
 * The core parser.
 *
 * @tparam a_fSigned    Signed parsing: no VWRN_NEGATIVE_UNSIGNED, and a
 *                      magnitude above 2^63 - 1 is too big.
 */
template<bool a_fSigned>
static inline int rtStrToNum64(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64)
{
    const char *psz = pszValue;

    /* Signs: each '-' flips, each '+' makes it positive again. */
    bool fNegative = false;
    for (;; psz++)
    {
        if (*psz == '-')
            fNegative = !fNegative;
        else if (*psz == '+')
            fNegative = false;
        else
            break;
    }

    /* Base and prefix.  Each look-ahead byte is read only when the one in
       front of it is not the terminator. */
    if (uBase == 0)
    {
        uBase = 10;
        if (psz[0] == '0')
        {
            if ((psz[1] == 'x' || psz[1] == 'X') && rtStrDigitValue(psz[2]) < 16)
            {
                uBase = 16;
                psz += 2;
            }
            else if (psz[1] >= '0' && psz[1] <= '7')
            {
                uBase = 8;
                psz++;
            }
        }
    }
    else if (uBase == 16)
    {
        if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X') && rtStrDigitValue(psz[2]) < 16)
            psz += 2;
    }
    else if (uBase > 36)
        uBase = 36; /* No digit goes beyond 35; this also keeps the terminator out. */

    /* Digits. */
    const char * const pszDigits = psz;
    uint64_t u64       = 0;
    bool     fTooBig   = false;
    if (uBase == 10)
    {
        /* Nineteen decimal digits always fit in 64 bits, so the first ones
           need no overflow checks; beyond that the checked loop takes over. */
        unsigned cDigits = rtStrParseDecUnchecked(&psz, &u64);
        if (cDigits == 19)
        {
            unsigned uDigit;
            while ((uDigit = (unsigned)(unsigned char)*psz - '0') <= 9)
            {
                fTooBig |= __builtin_mul_overflow(u64, (uint64_t)10, &u64);
                fTooBig |= __builtin_add_overflow(u64, (uint64_t)uDigit, &u64);
                psz++;
            }
        }
    }
    else
    {
        unsigned uDigit;
        while ((uDigit = rtStrDigitValue(*psz)) < uBase)
        {
            fTooBig |= __builtin_mul_overflow(u64, (uint64_t)uBase, &u64);
            fTooBig |= __builtin_add_overflow(u64, (uint64_t)uDigit, &u64);
            psz++;
        }
    }

    if (psz == pszDigits)
    {
        if (pu64)
            *pu64 = 0;
        if (ppszNext)
            *ppszNext = const_cast<char *>(psz);
        return VERR_NO_DIGITS;
    }

    int rc = VINF_SUCCESS;
    if (a_fSigned && u64 > (uint64_t)INT64_MAX)
        fTooBig = true;
    if (fTooBig)
        rc = VWRN_NUMBER_TOO_BIG;
    if (fNegative)
    {
        if (!a_fSigned && rc == VINF_SUCCESS)
            rc = VWRN_NEGATIVE_UNSIGNED;
        u64 = 0 - u64;
    }

    if (pu64)
        *pu64 = u64;
    if (ppszNext)
        *ppszNext = const_cast<char *>(psz);

    if (rc != VINF_SUCCESS)
        return rc;
    if (*psz == '\0')
        return VINF_SUCCESS;
    return *rtStrSkipBlanks(psz) == '\0' ? VWRN_TRAILING_SPACES : VWRN_TRAILING_CHARS;
}

/** Tells whether a 64-bit result fits the narrower type T. */
template<typename T>
static inline bool rtStrFits(uint64_t u64)
{
    if constexpr (std::is_signed_v<T>)
        return (int64_t)(T)(int64_t)u64 == (int64_t)u64;
    else
        return u64 <= (uint64_t)std::numeric_limits<T>::max();
}

/** The Ex form of any width: parse in 64 bits, store truncated, flag misfits. */
template<typename T>
static int rtStrToNumEx(const char *pszValue, char **ppszNext, unsigned uBase, T *pValue)
{
    uint64_t u64;
    int rc = rtStrToNum64<std::is_signed_v<T>>(pszValue, ppszNext, uBase, &u64);
    if (pValue)
        *pValue = (T)u64;
    if (RT_FAILURE(rc))
        return rc;
    if (!rtStrFits<T>(u64))
        return VWRN_NUMBER_TOO_BIG;
    return rc;
}

/** The Full form of any width: like Ex, but text behind the number is an error. */
template<typename T>
static int rtStrToNumFull(const char *pszValue, unsigned uBase, T *pValue)
{
    uint64_t u64;
    char    *pszNext;
    int rc = rtStrToNum64<std::is_signed_v<T>>(pszValue, &pszNext, uBase, &u64);
    if (RT_FAILURE(rc))
        return rc;              /* no digits: the caller's value stays as it was */
    if (pValue)
        *pValue = (T)u64;
    if (*pszNext != '\0')
    {
        if (rc == VWRN_TRAILING_CHARS)
            return VERR_TRAILING_CHARS;
        if (rc == VWRN_TRAILING_SPACES)
            return VERR_TRAILING_SPACES;
        return *rtStrSkipBlanks(pszNext) == '\0' ? VERR_TRAILING_SPACES : VERR_TRAILING_CHARS;
    }
    if (!rtStrFits<T>(u64))
        return VWRN_NUMBER_TOO_BIG;
    return rc;
}

/** The plain form of any width: base 0, warnings ignored, 0 on failure. */
template<typename T>
static T rtStrToNumPlain(const char *pszValue)
{
    uint64_t u64;
    int rc = rtStrToNum64<std::is_signed_v<T>>(pszValue, nullptr, 0, &u64);
    return RT_SUCCESS(rc) ? (T)u64 : (T)0;
}


RTDECL(int) RTStrToUInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint64_t *pu64) RT_NOEXCEPT
{
    return rtStrToNum64<false>(pszValue, ppszNext, uBase, pu64);
}

RTDECL(int) RTStrToInt64Ex(const char *pszValue, char **ppszNext, unsigned uBase, int64_t *pi64) RT_NOEXCEPT
{
    return rtStrToNum64<true>(pszValue, ppszNext, uBase, reinterpret_cast<uint64_t *>(pi64));
}

RTDECL(int) RTStrToUInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint32_t *pu32) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pu32);
}

RTDECL(int) RTStrToUInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint16_t *pu16) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pu16);
}

RTDECL(int) RTStrToUInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, uint8_t *pu8) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pu8);
}

RTDECL(int) RTStrToInt32Ex(const char *pszValue, char **ppszNext, unsigned uBase, int32_t *pi32) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pi32);
}

RTDECL(int) RTStrToInt16Ex(const char *pszValue, char **ppszNext, unsigned uBase, int16_t *pi16) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pi16);
}

RTDECL(int) RTStrToInt8Ex(const char *pszValue, char **ppszNext, unsigned uBase, int8_t *pi8) RT_NOEXCEPT
{
    return rtStrToNumEx(pszValue, ppszNext, uBase, pi8);
}


RTDECL(int) RTStrToUInt64Full(const char *pszValue, unsigned uBase, uint64_t *pu64) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pu64);
}

RTDECL(int) RTStrToUInt32Full(const char *pszValue, unsigned uBase, uint32_t *pu32) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pu32);
}

RTDECL(int) RTStrToUInt16Full(const char *pszValue, unsigned uBase, uint16_t *pu16) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pu16);
}

RTDECL(int) RTStrToUInt8Full(const char *pszValue, unsigned uBase, uint8_t *pu8) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pu8);
}

RTDECL(int) RTStrToInt64Full(const char *pszValue, unsigned uBase, int64_t *pi64) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pi64);
}

RTDECL(int) RTStrToInt32Full(const char *pszValue, unsigned uBase, int32_t *pi32) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pi32);
}

RTDECL(int) RTStrToInt16Full(const char *pszValue, unsigned uBase, int16_t *pi16) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pi16);
}

RTDECL(int) RTStrToInt8Full(const char *pszValue, unsigned uBase, int8_t *pi8) RT_NOEXCEPT
{
    return rtStrToNumFull(pszValue, uBase, pi8);
}


RTDECL(uint64_t) RTStrToUInt64(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<uint64_t>(pszValue);
}

RTDECL(uint32_t) RTStrToUInt32(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<uint32_t>(pszValue);
}

RTDECL(uint16_t) RTStrToUInt16(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<uint16_t>(pszValue);
}

RTDECL(uint8_t) RTStrToUInt8(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<uint8_t>(pszValue);
}

RTDECL(int64_t) RTStrToInt64(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<int64_t>(pszValue);
}

RTDECL(int32_t) RTStrToInt32(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<int32_t>(pszValue);
}

RTDECL(int16_t) RTStrToInt16(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<int16_t>(pszValue);
}

RTDECL(int8_t) RTStrToInt8(const char *pszValue) RT_NOEXCEPT
{
    return rtStrToNumPlain<int8_t>(pszValue);
}
