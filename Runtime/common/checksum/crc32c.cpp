/*
 * CRC-32C (Castagnoli polynomial 0x1EDC6F41, bit-reflected, as iSCSI uses
 * it): a byte-wise table loop starting from 0xFFFFFFFF with the value
 * inverted at the end.  The table is built from the polynomial at compile
 * time.
 */
#include "crc-table.h"

#include <nelk/crc.h>

static_assert(rtCrcReflect<uint32_t>(UINT32_C(0x1EDC6F41)) == UINT32_C(0x82F63B78));

/** The byte-wise CRC-32C table. */
static constexpr std::array<uint32_t, 256> g_au32Crc32C = rtCrcMakeReflectedTable<uint32_t>(UINT32_C(0x1EDC6F41));


RTDECL(uint32_t) RTCrc32CStart(void) RT_NOEXCEPT
{
    return UINT32_MAX;
}


RTDECL(uint32_t) RTCrc32CProcess(uint32_t uCrc32C, void const *pv, size_t cb) RT_NOEXCEPT
{
    const uint8_t *pb = static_cast<const uint8_t *>(pv);
    while (cb-- > 0)
        uCrc32C = g_au32Crc32C[(uCrc32C ^ *pb++) & 0xff] ^ (uCrc32C >> 8);
    return uCrc32C;
}


RTDECL(uint32_t) RTCrc32CFinish(uint32_t uCrc32C) RT_NOEXCEPT
{
    return ~uCrc32C;
}


RTDECL(uint32_t) RTCrc32C(void const *pv, size_t cb) RT_NOEXCEPT
{
    return RTCrc32CFinish(RTCrc32CProcess(RTCrc32CStart(), pv, cb));
}
