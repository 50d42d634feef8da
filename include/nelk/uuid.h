/*
 * UUIDs: creating, clearing, comparing, formatting and parsing 128-bit
 * universally unique identifiers.
 *
 * The 16 bytes are read as a little-endian u32, two little-endian u16s and
 * eight single bytes (the Windows GUID layout); the text form is
 * "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" with those fields in that order,
 * written in lower case and read in either case, optionally in braces.
 * Comparison is numeric on the fields, not bytewise on the memory.
 */
#ifndef NELK_UUID_H
#define NELK_UUID_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** A UUID. */
typedef union RTUUID
{
    uint8_t     au8[16];
    uint16_t    au16[8];
    uint32_t    au32[4];
    uint64_t    au64[2];
    /** The RFC 4122 fields (the first three little-endian, as in a GUID). */
    struct
    {
        uint32_t    u32TimeLow;
        uint16_t    u16TimeMid;
        uint16_t    u16TimeHiAndVersion;
        uint8_t     u8ClockSeqHiAndReserved;
        uint8_t     u8ClockSeqLow;
        uint8_t     au8Node[6];
    } Gen;
} RTUUID;
typedef RTUUID *PRTUUID;
typedef const RTUUID *PCRTUUID;

/** Length of the text form without braces and terminator. */
#define RTUUID_STR_LENGTH   37

RTDECL(int)  RTUuidCreate(PRTUUID pUuid) RT_NOEXCEPT;
RTDECL(int)  RTUuidClear(PRTUUID pUuid) RT_NOEXCEPT;
RTDECL(bool) RTUuidIsNull(PCRTUUID pUuid) RT_NOEXCEPT;
RTDECL(int)  RTUuidCompare(PCRTUUID pUuid1, PCRTUUID pUuid2) RT_NOEXCEPT;
RTDECL(int)  RTUuidCompareStr(PCRTUUID pUuid1, const char *pszString2) RT_NOEXCEPT;
RTDECL(int)  RTUuidCompare2Strs(const char *pszString1, const char *pszString2) RT_NOEXCEPT;
RTDECL(int)  RTUuidToStr(PCRTUUID pUuid, char *pszString, size_t cchString) RT_NOEXCEPT;
RTDECL(int)  RTUuidFromStr(PRTUUID pUuid, const char *pszString) RT_NOEXCEPT;
RTDECL(int)  RTUuidToUtf16(PCRTUUID pUuid, PRTUTF16 pwszString, size_t cwcString) RT_NOEXCEPT;
RTDECL(int)  RTUuidFromUtf16(PRTUUID pUuid, PCRTUTF16 pwszString) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_UUID_H */
