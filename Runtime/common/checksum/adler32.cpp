/*
 * Adler-32 (RFC 1950): two sums modulo 65521, a in the low and b in the high
 * half of the value, both reduced after every byte.  Inputs of 64 bytes and
 * more are read one byte at a time up to a four-byte boundary, then four
 * bytes per aligned 32-bit load (lowest-addressed byte first), then the rest.
 */
#include <nelk/crc.h>

#include <cstring>

/** The Adler-32 modulus. */
static constexpr uint32_t g_uAdlerBase = 65521;

/** One byte into the two sums, both reduced. */
static inline void rtCrcAdler32Byte(uint32_t &a, uint32_t &b, uint32_t uByte)
{
    a = (a + uByte) % g_uAdlerBase;
    b = (b + a) % g_uAdlerBase;
}


RTDECL(uint32_t) RTCrcAdler32Start(void) RT_NOEXCEPT
{
    return 1;
}


RTDECL(uint32_t) RTCrcAdler32Process(uint32_t u32Crc, void const *pv, size_t cb) RT_NOEXCEPT
{
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    uint32_t a = u32Crc & 0xffff;
    uint32_t b = u32Crc >> 16;
    if (cb >= 64)
    {
        while ((uintptr_t)pb & 3)
        {
            rtCrcAdler32Byte(a, b, *pb++);
            cb--;
        }
        while (cb >= 4)
        {
            uint32_t u32;
            std::memcpy(&u32, pb, sizeof(u32)); /* one aligned load */
            rtCrcAdler32Byte(a, b, u32 & 0xff);
            rtCrcAdler32Byte(a, b, (u32 >> 8) & 0xff);
            rtCrcAdler32Byte(a, b, (u32 >> 16) & 0xff);
            rtCrcAdler32Byte(a, b, u32 >> 24);
            pb += 4;
            cb -= 4;
        }
    }
    while (cb-- > 0)
        rtCrcAdler32Byte(a, b, *pb++);
    return a | (b << 16);
}


RTDECL(uint32_t) RTCrcAdler32Finish(uint32_t u32Crc) RT_NOEXCEPT
{
    return u32Crc;
}


RTDECL(uint32_t) RTCrcAdler32(void const *pv, size_t cb) RT_NOEXCEPT
{
    return RTCrcAdler32Process(RTCrcAdler32Start(), pv, cb);
}
