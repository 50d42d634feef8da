/*
 * UUIDs: creation through the system's UuidCreate, and the pure computations
 * on the 16 bytes and the 36-character text form (comparison, formatting and
 * parsing in UTF-8 and UTF-16).
 *
 * Formatting and parsing are written once over the character type.  A parse
 * reads the whole text into a local value first and writes the caller's
 * record only when every character was right.
 */
#include <nelk/uuid.h>

#include <nelk/err.h>

#include <rpc.h>

#include <cstring>

static_assert(sizeof(RTUUID) == 16, "RTUUID layout");
static_assert(sizeof(RTUUID) == sizeof(UUID), "RTUUID and UUID share a layout");

namespace
{

/** Positions of the dashes in the 36-character form. */
inline bool rtUuidIsDashPos(unsigned off)
{
    return off == 8 || off == 13 || off == 18 || off == 23;
}

/** Little-endian field reads (the record's memory order). */
inline uint32_t rtUuidU32(PCRTUUID pUuid)
{
    return uint32_t(pUuid->au8[0]) | uint32_t(pUuid->au8[1]) << 8 | uint32_t(pUuid->au8[2]) << 16
         | uint32_t(pUuid->au8[3]) << 24;
}

inline uint16_t rtUuidU16(PCRTUUID pUuid, unsigned off)
{
    return uint16_t(pUuid->au8[off] | pUuid->au8[off + 1] << 8);
}

inline int rtUuidCmpField(uint32_t u1, uint32_t u2)
{
    return u1 < u2 ? -1 : u1 > u2 ? 1 : 0;
}

/** The value of a hex digit, or -1. */
template<typename a_Char>
inline int rtUuidHexValue(a_Char ch)
{
    if (ch >= '0' && ch <= '9')
        return int(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return int(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F')
        return int(ch - 'A' + 10);
    return -1;
}

/** The text form into @a pchDst (36 characters and a terminator). */
template<typename a_Char>
void rtUuidFormat(PCRTUUID pUuid, a_Char *pchDst)
{
    static const char s_achDigits[] = "0123456789abcdef";
    /* The bytes in text order: the three little-endian fields reversed, then 8 to 15. */
    static const uint8_t s_aiBytes[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
    unsigned off = 0;
    for (unsigned i = 0; i < 16; i++)
    {
        /* A dash in front of text bytes 4, 6, 8 and 10 (offsets 8, 13, 18, 23). */
        if (i == 4 || i == 6 || i == 8 || i == 10)
            pchDst[off++] = a_Char('-');
        uint8_t const b = pUuid->au8[s_aiBytes[i]];
        pchDst[off++] = a_Char(s_achDigits[b >> 4]);
        pchDst[off++] = a_Char(s_achDigits[b & 0xf]);
    }
    pchDst[36] = a_Char('\0');
}

/** Parses the text form; VINF_SUCCESS or VERR_INVALID_UUID_FORMAT. */
template<typename a_Char>
int rtUuidParse(PRTUUID pUuid, const a_Char *pchSrc)
{
    static const uint8_t s_aiBytes[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
    bool const fBrace = *pchSrc == a_Char('{');
    if (fBrace)
        pchSrc++;

    RTUUID Uuid;
    unsigned iNibble = 0;
    for (unsigned off = 0; off < 36; off++)
    {
        a_Char const ch = pchSrc[off];
        if (rtUuidIsDashPos(off))
        {
            if (ch != a_Char('-'))
                return VERR_INVALID_UUID_FORMAT;
            continue;
        }
        int const iValue = rtUuidHexValue(ch); /* the terminator fails here, so no read goes past it */
        if (iValue < 0)
            return VERR_INVALID_UUID_FORMAT;
        uint8_t &b = Uuid.au8[s_aiBytes[iNibble / 2]];
        b = (iNibble & 1) ? uint8_t(b | iValue) : uint8_t(iValue << 4);
        iNibble++;
    }
    if (fBrace)
    {
        if (pchSrc[36] != a_Char('}') || pchSrc[37] != a_Char('\0'))
            return VERR_INVALID_UUID_FORMAT;
    }
    else if (pchSrc[36] != a_Char('\0'))
        return VERR_INVALID_UUID_FORMAT;

    *pUuid = Uuid;
    return VINF_SUCCESS;
}

} /* anonymous namespace */


RTDECL(int) RTUuidCreate(PRTUUID pUuid) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid))
        return VERR_INVALID_POINTER;
    UUID Uuid;
    RPC_STATUS const rcRpc = UuidCreate(&Uuid);
    if (rcRpc != RPC_S_OK && rcRpc != RPC_S_UUID_LOCAL_ONLY)
        return RTErrConvertFromWin32(uint32_t(rcRpc));
    std::memcpy(pUuid, &Uuid, sizeof(*pUuid));
    return VINF_SUCCESS;
}


RTDECL(int) RTUuidClear(PRTUUID pUuid) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid))
        return VERR_INVALID_PARAMETER;
    std::memset(pUuid, 0, sizeof(*pUuid));
    return VINF_SUCCESS;
}


RTDECL(bool) RTUuidIsNull(PCRTUUID pUuid) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid))
        return true;
    return pUuid->au64[0] == 0 && pUuid->au64[1] == 0;
}


RTDECL(int) RTUuidCompare(PCRTUUID pUuid1, PCRTUUID pUuid2) RT_NOEXCEPT
{
    if (pUuid1 == pUuid2)
        return 0;
    if (!pUuid1)
        return RTUuidIsNull(pUuid2) ? 0 : -1;
    if (!pUuid2)
        return RTUuidIsNull(pUuid1) ? 0 : 1;
    if (!RT_VALID_PTR(pUuid1))
        return -1;
    if (!RT_VALID_PTR(pUuid2))
        return 1;

    int iDiff = rtUuidCmpField(rtUuidU32(pUuid1), rtUuidU32(pUuid2));
    if (!iDiff)
        iDiff = rtUuidCmpField(rtUuidU16(pUuid1, 4), rtUuidU16(pUuid2, 4));
    if (!iDiff)
        iDiff = rtUuidCmpField(rtUuidU16(pUuid1, 6), rtUuidU16(pUuid2, 6));
    for (unsigned i = 8; !iDiff && i < 16; i++)
        iDiff = rtUuidCmpField(pUuid1->au8[i], pUuid2->au8[i]);
    return iDiff;
}


RTDECL(int) RTUuidCompareStr(PCRTUUID pUuid1, const char *pszString2) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid1))
        return -1;
    RTUUID Uuid2;
    if (!RT_VALID_PTR(pszString2) || RT_FAILURE(rtUuidParse(&Uuid2, pszString2)))
        return 1;
    return RTUuidCompare(pUuid1, &Uuid2);
}


RTDECL(int) RTUuidCompare2Strs(const char *pszString1, const char *pszString2) RT_NOEXCEPT
{
    RTUUID Uuid1;
    if (!RT_VALID_PTR(pszString1) || RT_FAILURE(rtUuidParse(&Uuid1, pszString1)))
        return -1;
    RTUUID Uuid2;
    if (!RT_VALID_PTR(pszString2) || RT_FAILURE(rtUuidParse(&Uuid2, pszString2)))
        return 1;
    return RTUuidCompare(&Uuid1, &Uuid2);
}


RTDECL(int) RTUuidToStr(PCRTUUID pUuid, char *pszString, size_t cchString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pszString) || cchString < RTUUID_STR_LENGTH)
        return VERR_INVALID_PARAMETER;
    rtUuidFormat(pUuid, pszString);
    return VINF_SUCCESS;
}


RTDECL(int) RTUuidFromStr(PRTUUID pUuid, const char *pszString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pszString))
        return VERR_INVALID_PARAMETER;
    return rtUuidParse(pUuid, pszString);
}


RTDECL(int) RTUuidToUtf16(PCRTUUID pUuid, PRTUTF16 pwszString, size_t cwcString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pwszString) || cwcString < RTUUID_STR_LENGTH)
        return VERR_INVALID_PARAMETER;
    rtUuidFormat(pUuid, pwszString);
    return VINF_SUCCESS;
}


RTDECL(int) RTUuidFromUtf16(PRTUUID pUuid, PCRTUTF16 pwszString) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pUuid) || !RT_VALID_PTR(pwszString))
        return VERR_INVALID_PARAMETER;
    return rtUuidParse(pUuid, pwszString);
}
