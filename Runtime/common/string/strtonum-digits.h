/*
 * The digit-value table shared by the number parsers, the hexadecimal byte
 * converter and the version comparison: 0-9 for the decimal digits, 10-35 for
 * the letters of either case, 0xFF for every other byte (the terminator
 * included, so a scan stops there whatever the base).
 */
#ifndef RT_STRTONUM_DIGITS_H
#define RT_STRTONUM_DIGITS_H

#include <nelk/types.h>

/** Marks a byte that has no digit value. */
#define RTSTR_NO_DIGIT  0xffU

extern const uint8_t g_abRTStrDigitValues[256];

/** The digit value of a byte, RTSTR_NO_DIGIT when it has none. */
DECLINLINE(unsigned) rtStrDigitValue(char ch)
{
    return g_abRTStrDigitValues[(unsigned char)ch];
}

/** Tells whether the byte is a decimal digit. */
DECLINLINE(bool) rtStrIsDecDigit(char ch)
{
    return (unsigned)((unsigned char)ch - '0') <= 9U;
}

#endif /* RT_STRTONUM_DIGITS_H */
