/*
 * CRC-64 with the ISO 3309 polynomial x^64 + x^4 + x^3 + x + 1, bit-reflected:
 * a byte-wise table loop that starts from 0 and is not inverted at either
 * end.  The table is built from the polynomial at compile time.
 */
#include "crc-table.h"

#include <nelk/crc.h>

static_assert(rtCrcReflect<uint64_t>(UINT64_C(0x000000000000001B)) == UINT64_C(0xD800000000000000));

/** The byte-wise CRC-64 table. */
static constexpr std::array<uint64_t, 256> g_au64Crc64 = rtCrcMakeReflectedTable<uint64_t>(UINT64_C(0x000000000000001B));


RTDECL(uint64_t) RTCrc64Start(void) RT_NOEXCEPT
{
    return 0;
}


RTDECL(uint64_t) RTCrc64Process(uint64_t u64Crc, void const *pv, size_t cb) RT_NOEXCEPT
{
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    while (cb-- > 0)
        u64Crc = g_au64Crc64[(u64Crc ^ *pb++) & 0xff] ^ (u64Crc >> 8);
    return u64Crc;
}


RTDECL(uint64_t) RTCrc64Finish(uint64_t u64Crc) RT_NOEXCEPT
{
    return u64Crc;
}


RTDECL(uint64_t) RTCrc64(void const *pv, size_t cb) RT_NOEXCEPT
{
    return RTCrc64Process(RTCrc64Start(), pv, cb);
}
