/*
 * Checksums over byte buffers: Adler-32, CRC-32 (zlib's), CRC-32C
 * (Castagnoli, as iSCSI uses it) and CRC-64 (the ISO 3309 polynomial).
 * Each comes as a one-shot function and as a Start, Process, Finish triple
 * for data that arrives in pieces; the running value is a plain number the
 * caller keeps.  No function checks pointers or reports a status.
 */
#ifndef NELK_CRC_H
#define NELK_CRC_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

RTDECL(uint32_t) RTCrcAdler32(void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrcAdler32Start(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrcAdler32Process(uint32_t u32Crc, void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrcAdler32Finish(uint32_t u32Crc) RT_NOEXCEPT;

RTDECL(uint32_t) RTCrc32(void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32Start(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32Process(uint32_t u32Crc, void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32Finish(uint32_t u32Crc) RT_NOEXCEPT;

RTDECL(uint32_t) RTCrc32C(void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32CStart(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32CProcess(uint32_t uCrc32C, void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint32_t) RTCrc32CFinish(uint32_t uCrc32C) RT_NOEXCEPT;

RTDECL(uint64_t) RTCrc64(void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint64_t) RTCrc64Start(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTCrc64Process(uint64_t u64Crc, void const *pv, size_t cb) RT_NOEXCEPT;
RTDECL(uint64_t) RTCrc64Finish(uint64_t u64Crc) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRC_H */
