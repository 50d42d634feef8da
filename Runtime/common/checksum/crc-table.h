/*
 * Compile-time builder of the byte-wise tables of bit-reflected CRCs: the
 * polynomial is given in its usual (most significant term first) form,
 * reflected here, and entry i is the CRC register after shifting the byte i
 * through it eight times.  The CRC-32C and CRC-64 tables are built this way
 * instead of being typed in.
 */
#ifndef RUNTIME_COMMON_CHECKSUM_CRC_TABLE_H
#define RUNTIME_COMMON_CHECKSUM_CRC_TABLE_H

#include <array>
#include <cstdint>

/** Reverses the bit order of a value. */
template<typename T>
constexpr T rtCrcReflect(T uValue)
{
    T uResult = 0;
    for (unsigned i = 0; i < sizeof(T) * 8; i++)
        if (uValue & ((T)1 << i))
            uResult |= (T)1 << (sizeof(T) * 8 - 1 - i);
    return uResult;
}

/** The 256-entry table of the reflected CRC with the given polynomial. */
template<typename T>
constexpr std::array<T, 256> rtCrcMakeReflectedTable(T uPolynomial)
{
    T const uReflected = rtCrcReflect(uPolynomial);
    std::array<T, 256> aTable{};
    for (unsigned i = 0; i < 256; i++)
    {
        T uCrc = (T)i;
        for (unsigned iBit = 0; iBit < 8; iBit++)
            uCrc = (uCrc & 1) ? (T)((uCrc >> 1) ^ uReflected) : (T)(uCrc >> 1);
        aTable[i] = uCrc;
    }
    return aTable;
}

#endif /* RUNTIME_COMMON_CHECKSUM_CRC_TABLE_H */
