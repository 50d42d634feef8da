/*
 * CRC-32 (ISO-HDLC) through zlib's crc32, which inverts at both ends itself,
 * so the start value is 0 and finishing changes nothing.  zlib takes 32-bit
 * lengths: larger sizes are fed in consecutive pieces of at most 0xFFFFFFFF
 * bytes, the value carried from piece to piece.
 */
#include <nelk/crc.h>

#include <zlib.h>


RTDECL(uint32_t) RTCrc32Start(void) RT_NOEXCEPT
{
    return (uint32_t)crc32(0, NULL, 0);
}


RTDECL(uint32_t) RTCrc32Process(uint32_t u32Crc, void const *pv, size_t cb) RT_NOEXCEPT
{
    if (!cb)
        return u32Crc; /* zlib answers its start value for a null buffer */
    const Bytef *pb = static_cast<const Bytef *>(pv);
    while (cb > UINT32_MAX)
    {
        u32Crc = (uint32_t)crc32(u32Crc, pb, UINT32_MAX);
        pb += UINT32_MAX;
        cb -= UINT32_MAX;
    }
    return (uint32_t)crc32(u32Crc, pb, (uInt)cb);
}


RTDECL(uint32_t) RTCrc32Finish(uint32_t u32Crc) RT_NOEXCEPT
{
    return u32Crc;
}


RTDECL(uint32_t) RTCrc32(void const *pv, size_t cb) RT_NOEXCEPT
{
    return RTCrc32Process(RTCrc32Start(), pv, cb);
}
