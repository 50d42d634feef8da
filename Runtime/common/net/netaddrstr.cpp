/*
 * Network address texts: parsing dotted-decimal IPv4 addresses, colon-separated
 * MAC addresses and IPv4 networks in CIDR notation into the records of
 * <nelk/net.h>.
 *
 * The parsers walk the text byte by byte with small digit readers of their
 * own, so that no sign, base prefix or blank that a general number parser
 * would accept slips into the middle of an address.  The option parser uses
 * all three for its address value kinds.
 */
#include <nelk/net.h>
#include <nelk/err.h>

/** Tells whether a byte is a blank (space or tab). */
static bool rtNetIsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

static const char *rtNetSkipBlanks(const char *psz)
{
    while (rtNetIsBlank(*psz))
        psz++;
    return psz;
}

/** Value of a hexadecimal digit, or -1. */
static int rtNetHexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

/**
 * Reads one decimal number of at least one digit that does not exceed a
 * maximum; the value is capped while reading so that long texts cannot
 * overflow.
 *
 * @returns true and the value, with the position advanced, on success.
 */
static bool rtNetReadDecimal(const char **ppsz, uint32_t uMax, uint32_t *puValue)
{
    const char *psz = *ppsz;
    uint32_t    uValue = 0;
    if (*psz < '0' || *psz > '9')
        return false;
    while (*psz >= '0' && *psz <= '9')
    {
        uValue = uValue * 10 + (uint32_t)(*psz - '0');
        if (uValue > uMax)
            return false;
        psz++;
    }
    *ppsz    = psz;
    *puValue = uValue;
    return true;
}


RTDECL(int) RTNetStrToIPv4Addr(const char *pcszAddr, PRTNETADDRIPV4 pAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr) || !RT_VALID_PTR(pAddr))
        return VERR_INVALID_PARAMETER;

    const char *psz = rtNetSkipBlanks(pcszAddr);
    uint8_t     abAddr[4];
    for (unsigned i = 0; i < 4; i++)
    {
        if (i > 0)
        {
            if (*psz != '.')
                return VERR_INVALID_PARAMETER;
            psz++;
        }
        uint32_t uValue;
        if (!rtNetReadDecimal(&psz, 255, &uValue))
            return VERR_INVALID_PARAMETER;
        abAddr[i] = (uint8_t)uValue;
    }
    if (*rtNetSkipBlanks(psz) != '\0')
        return VERR_INVALID_PARAMETER;

    for (unsigned i = 0; i < 4; i++)
        pAddr->au8[i] = abAddr[i];
    return VINF_SUCCESS;
}


RTDECL(int) RTNetStrToMacAddr(const char *pszAddr, PRTMAC pMacAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszAddr) || !RT_VALID_PTR(pMacAddr))
        return VERR_INVALID_PARAMETER;

    const char *psz = rtNetSkipBlanks(pszAddr);
    uint8_t     abMac[6];
    for (unsigned i = 0; i < 6; i++)
    {
        if (i > 0)
        {
            if (*psz != ':')
                return VERR_INVALID_PARAMETER;
            psz++;
        }
        uint32_t uValue  = 0;
        unsigned cDigits = 0;
        for (int iDigit; (iDigit = rtNetHexDigit(*psz)) >= 0; psz++, cDigits++)
        {
            uValue = uValue * 16 + (uint32_t)iDigit;
            if (uValue > 0xff)
                return VERR_INVALID_PARAMETER;
        }
        /* Only the four middle fields may be empty (they count as 0). */
        if (cDigits == 0 && (i == 0 || i == 5))
            return VERR_INVALID_PARAMETER;
        abMac[i] = (uint8_t)uValue;
    }
    if (*rtNetSkipBlanks(psz) != '\0')
        return VERR_INVALID_PARAMETER;

    for (unsigned i = 0; i < 6; i++)
        pMacAddr->au8[i] = abMac[i];
    return VINF_SUCCESS;
}


RTDECL(int) RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszAddress) || !RT_VALID_PTR(pNetwork) || !RT_VALID_PTR(pNetmask))
        return VERR_INVALID_PARAMETER;

    const char *psz = pszAddress;
    uint32_t    auParts[4] = { 0, 0, 0, 0 };
    unsigned    cParts = 0;
    for (;;)
    {
        if (!rtNetReadDecimal(&psz, 255, &auParts[cParts]))
            return VERR_INVALID_PARAMETER;
        cParts++;
        if (cParts == 4 || *psz != '.')
            break;
        psz++;
    }

    uint32_t cPrefixBits = 32;
    if (*psz == '/')
    {
        psz++;
        if (!rtNetReadDecimal(&psz, 32, &cPrefixBits))
            return VERR_INVALID_PARAMETER;
        /* A short address is allowed only when the prefix stays inside it. */
        if (cParts < 4 && cPrefixBits > cParts * 8)
            return VERR_INVALID_PARAMETER;
    }
    else if (cParts < 4)
        return VERR_INVALID_PARAMETER;
    if (*psz != '\0')
        return VERR_INVALID_PARAMETER;

    uint32_t const uNetwork = (auParts[0] << 24) | (auParts[1] << 16) | (auParts[2] << 8) | auParts[3];
    uint32_t const uMask    = cPrefixBits == 0 ? 0 : UINT32_MAX << (32 - cPrefixBits);
    if (uNetwork & ~uMask)
        return VERR_INVALID_PARAMETER;

    *pNetwork = uNetwork;
    *pNetmask = uMask;
    return VINF_SUCCESS;
}
