/*
 * Network address texts: dotted-quad IPv4 addresses, IPv6 addresses in every
 * textual form (groups, "::" compression, an embedded dotted quad, a zone
 * after "%"), colon-separated MAC addresses and IPv4 networks in CIDR
 * notation, turned into the records of <nelk/net.h>; plus the tests whether
 * a text is such an address or the all-zero ("any") one.
 *
 * Numbers are read with the runtime's unsigned number parsers, whose
 * statuses decide what may follow a number (success: the end of the text;
 * trailing spaces or characters: something else).  Every parser works on a
 * local copy of the result and stores it only when the whole text passed, so
 * a failure leaves the caller's record untouched.  The option parser uses
 * the IPv4, MAC and CIDR parsers for its address value kinds.
 */
#include <nelk/net.h>
#include <nelk/err.h>
#include <nelk/strnum.h>

#include "../string/strtonum-digits.h"

#include <cstring>

/** Tells whether a number parser status leaves the number followed by something (or nothing). */
static bool rtNetIsNumOk(int rc, bool fSpacesToo)
{
    return rc == VINF_SUCCESS || rc == VWRN_TRAILING_CHARS || (fSpacesToo && rc == VWRN_TRAILING_SPACES);
}

/** Host-order 16-bit value to network order. */
static uint16_t rtNetH2N16(uint16_t u16)
{
    return (uint16_t)((u16 >> 8) | (u16 << 8));
}


/*
 * IPv4.
 */

/**
 * Reads a dotted quad of decimal octets at the start of a text.
 *
 * @returns VINF_SUCCESS, or VERR_INVALID_PARAMETER for anything else.
 * @param   psz         The text.
 * @param   pAddr       Receives the address (written on success only).
 * @param   ppszNext    Receives the position after the fourth number (success only).
 */
static int rtNetParseIPv4Quad(const char *psz, PRTNETADDRIPV4 pAddr, char **ppszNext)
{
    /* The first octet reads as signs and decimal digits, and only a '.' may
       follow it.  IPv6 parsing tries a quad in front of most groups, so a
       text that cannot be one is turned away here, before the number parser. */
    const char *pszScan = psz;
    while (*pszScan == '+' || *pszScan == '-')
        pszScan++;
    const char * const pszDigits = pszScan;
    while (*pszScan >= '0' && *pszScan <= '9')
        pszScan++;
    if (pszScan == pszDigits || *pszScan != '.')
        return VERR_INVALID_PARAMETER;

    RTNETADDRIPV4 Addr;
    char *pszNext = nullptr;
    for (unsigned i = 0; i < 4; i++)
    {
        int rc = RTStrToUInt8Ex(psz, &pszNext, 10, &Addr.au8[i]);
        if (i < 3)
        {
            if (!rtNetIsNumOk(rc, false) || *pszNext != '.')
                return VERR_INVALID_PARAMETER;
            psz = pszNext + 1;
        }
        else if (!rtNetIsNumOk(rc, true))
            return VERR_INVALID_PARAMETER;
    }
    *pAddr = Addr;
    *ppszNext = pszNext;
    return VINF_SUCCESS;
}

RTDECL(int) RTNetStrToIPv4AddrEx(const char *pcszAddr, PRTNETADDRIPV4 pAddr, char **ppszNext) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr) || !RT_VALID_PTR(pAddr) || (ppszNext && !RT_VALID_PTR(ppszNext)))
        return VERR_INVALID_PARAMETER;
    char *pszNext;
    int rc = rtNetParseIPv4Quad(pcszAddr, pAddr, &pszNext);
    if (RT_SUCCESS(rc) && ppszNext)
        *ppszNext = pszNext;
    return rc;
}

RTDECL(int) RTNetStrToIPv4Addr(const char *pcszAddr, PRTNETADDRIPV4 pAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr) || !RT_VALID_PTR(pAddr))
        return VERR_INVALID_PARAMETER;
    RTNETADDRIPV4 Addr;
    char *pszNext;
    int rc = rtNetParseIPv4Quad(RTStrStripL(pcszAddr), &Addr, &pszNext);
    if (RT_FAILURE(rc))
        return rc;
    if (*RTStrStripL(pszNext) != '\0')
        return VERR_INVALID_PARAMETER;
    *pAddr = Addr;
    return VINF_SUCCESS;
}

RTDECL(bool) RTNetIsIPv4AddrStr(const char *pcszAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr))
        return false;
    RTNETADDRIPV4 Addr;
    char *pszNext;
    return RT_SUCCESS(rtNetParseIPv4Quad(pcszAddr, &Addr, &pszNext)) && *pszNext == '\0';
}

RTDECL(bool) RTNetStrIsIPv4AddrAny(const char *pcszAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr))
        return false;
    RTNETADDRIPV4 Addr;
    char *pszNext;
    if (RT_FAILURE(rtNetParseIPv4Quad(RTStrStripL(pcszAddr), &Addr, &pszNext)))
        return false;
    if (*RTStrStripL(pszNext) != '\0')
        return false;
    return Addr.u == 0;
}


/*
 * IPv6.
 */

/**
 * Reads one hexadecimal group of at most four digits.  A group written with
 * a "0x" prefix reads as the single digit 0, so the parse stops at the "x"
 * and the prefix is never taken.  The number parser takes sign characters
 * in front of the digits ("-" flips, "+" makes positive again); they do not
 * count as digits, and a "0x" behind them is no prefix either (a negative 0
 * is refused as the number parser refuses it).
 *
 * @returns true and the value (host order) with the position advanced.
 */
static bool rtNetParseIPv6Group(const char *psz, uint16_t *pu16, const char **ppszNext)
{
    /* The common form, hex digits without sign or prefix, read here: one to
       four of them always fit, and more are refused whatever their value, as
       the number parser's path below would answer. */
    if (rtStrDigitValue(psz[0]) < 16 && !(psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')))
    {
        unsigned uValue = 0;
        unsigned cDigits = 0;
        unsigned uDigit;
        while ((uDigit = rtStrDigitValue(psz[cDigits])) < 16)
        {
            if (++cDigits > 4)
                return false;
            uValue = uValue << 4 | uDigit;
        }
        *pu16 = (uint16_t)uValue;
        *ppszNext = psz + cDigits;
        return true;
    }

    const char *pszDigits = psz;
    bool        fNegative = false;
    for (; *pszDigits == '+' || *pszDigits == '-'; pszDigits++)
        fNegative = *pszDigits == '-' ? !fNegative : false;
    if (pszDigits[0] == '0' && (pszDigits[1] == 'x' || pszDigits[1] == 'X'))
    {
        if (fNegative)
            return false;
        *pu16 = 0;
        *ppszNext = pszDigits + 1;
        return true;
    }
    char *pszNext;
    int rc = RTStrToUInt16Ex(psz, &pszNext, 16, pu16);
    if (!rtNetIsNumOk(rc, true) || pszNext - pszDigits > 4)
        return false;
    *ppszNext = pszNext;
    return true;
}

/**
 * The base IPv6 parse: groups, one "::" and an optional dotted quad at the
 * end; no zone and no blanks.
 *
 * @returns VINF_SUCCESS or VERR_PARSE_ERROR.
 * @param   psz         The text.
 * @param   pAddr       Receives the address (success only).
 * @param   ppszNext    Receives the position after the last character consumed.
 */
static int rtNetParseIPv6Base(const char *psz, PRTNETADDRIPV6 pAddr, const char **ppszNext)
{
    RTNETADDRIPV6 Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    unsigned iRight = 8;    /* where the right part starts; 8 = there is none */

    if (*psz == ':')
    {
        if (psz[1] != ':')
            return VERR_PARSE_ERROR;
        psz += 2;
        iRight = 1;
    }
    else
    {
        /* The left part, up to the "::" or the eighth group. */
        for (unsigned i = 0; i < 8; i++)
        {
            if (i == 6)
            {
                RTNETADDRIPV4 Quad;
                char *pszQuadEnd;
                if (RT_SUCCESS(rtNetParseIPv4Quad(psz, &Quad, &pszQuadEnd)))
                {
                    std::memcpy(&Addr.au8[12], Quad.au8, 4);
                    psz = pszQuadEnd;
                    break;
                }
            }
            uint16_t u16;
            if (!rtNetParseIPv6Group(psz, &u16, &psz))
                return VERR_PARSE_ERROR;
            Addr.au16[i] = rtNetH2N16(u16);
            if (i == 7)
                break;
            if (*psz != ':')
                return VERR_PARSE_ERROR;
            psz++;
            if (*psz == ':')
            {
                psz++;
                iRight = i + 2;
                break;
            }
        }
    }

    if (iRight < 8)
    {
        /* The right part goes into its own buffer first and is then moved to the end. */
        uint16_t    au16Right[8];
        unsigned    i = iRight;
        const char *pszBeforeColon = nullptr;   /* the ":" is consumed only with the group after it */
        while (i < 8)
        {
            if (i <= 6)
            {
                RTNETADDRIPV4 Quad;
                char *pszQuadEnd;
                if (RT_SUCCESS(rtNetParseIPv4Quad(psz, &Quad, &pszQuadEnd)))
                {
                    std::memcpy(&au16Right[i], Quad.au8, 4);
                    i += 2;
                    psz = pszQuadEnd;
                    break;
                }
            }
            uint16_t u16;
            if (!rtNetParseIPv6Group(psz, &u16, &psz))
            {
                if (pszBeforeColon)
                    psz = pszBeforeColon;
                break;
            }
            au16Right[i++] = rtNetH2N16(u16);
            if (*psz != ':' || i >= 8)
                break;
            pszBeforeColon = psz++;
        }
        unsigned const cRight = i - iRight;
        std::memcpy(&Addr.au16[8 - cRight], &au16Right[iRight], cRight * sizeof(uint16_t));
    }

    *pAddr = Addr;
    *ppszNext = psz;
    return VINF_SUCCESS;
}

/** Tells whether a byte may stand in a zone name. */
static bool rtNetIsZoneChar(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
        || ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

/**
 * The base parse followed by an optional zone ("%" and at least one zone
 * character).
 *
 * @returns VINF_SUCCESS or VERR_PARSE_ERROR.
 * @param   ppszZone    Receives the zone's first character, or null without one.
 * @param   ppszNext    Receives the position after the address and zone.
 */
static int rtNetParseIPv6WithZone(const char *psz, PRTNETADDRIPV6 pAddr, const char **ppszZone, const char **ppszNext)
{
    RTNETADDRIPV6 Addr;
    int rc = rtNetParseIPv6Base(psz, &Addr, &psz);
    if (RT_FAILURE(rc))
        return rc;
    const char *pszZone = nullptr;
    if (*psz == '%')
    {
        pszZone = ++psz;
        while (rtNetIsZoneChar(*psz))
            psz++;
        if (psz == pszZone)
            return VERR_PARSE_ERROR;
    }
    *pAddr = Addr;
    *ppszZone = pszZone;
    *ppszNext = psz;
    return VINF_SUCCESS;
}

RTDECL(int) RTNetStrToIPv6AddrEx(const char *pcszAddr, PRTNETADDRIPV6 pAddr, char **ppszNext) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr) || !RT_VALID_PTR(pAddr) || (ppszNext && !RT_VALID_PTR(ppszNext)))
        return VERR_INVALID_PARAMETER;
    const char *pszNext;
    int rc = rtNetParseIPv6Base(pcszAddr, pAddr, &pszNext);
    if (RT_SUCCESS(rc) && ppszNext)
        *ppszNext = const_cast<char *>(pszNext);
    return rc;
}

RTDECL(int) RTNetStrToIPv6Addr(const char *pcszAddr, PRTNETADDRIPV6 pAddr, char **ppszZone) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr) || !RT_VALID_PTR(pAddr) || !RT_VALID_PTR(ppszZone))
        return VERR_INVALID_PARAMETER;
    RTNETADDRIPV6 Addr;
    const char   *pszZone;
    const char   *pszNext;
    int rc = rtNetParseIPv6WithZone(RTStrStripL(pcszAddr), &Addr, &pszZone, &pszNext);
    if (RT_FAILURE(rc))
        return rc;
    if (*RTStrStripL(pszNext) != '\0')
        return VERR_INVALID_PARAMETER;
    *pAddr = Addr;
    *ppszZone = const_cast<char *>(pszZone);
    return VINF_SUCCESS;
}

RTDECL(bool) RTNetIsIPv6AddrStr(const char *pcszAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr))
        return false;
    RTNETADDRIPV6 Addr;
    const char   *pszZone;
    const char   *pszNext;
    return RT_SUCCESS(rtNetParseIPv6WithZone(pcszAddr, &Addr, &pszZone, &pszNext)) && *pszNext == '\0';
}

RTDECL(bool) RTNetStrIsIPv6AddrAny(const char *pcszAddr) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pcszAddr))
        return false;
    RTNETADDRIPV6 Addr;
    const char   *pszZone;
    const char   *pszNext;
    if (RT_FAILURE(rtNetParseIPv6WithZone(RTStrStripL(pcszAddr), &Addr, &pszZone, &pszNext)))
        return false;
    if (*RTStrStripL(pszNext) != '\0' || pszZone)
        return false;
    return Addr.au64[0] == 0 && Addr.au64[1] == 0;
}


/*
 * MAC addresses.
 */

RTDECL(int) RTNetStrToMacAddr(const char *pszAddr, PRTMAC pMacAddr) RT_NOEXCEPT
{
    RTMAC Mac;
    char *pszNext;
    const char *psz = RTStrStripL(pszAddr);

    /* The first octet: anything but a number followed by ":" is no MAC address. */
    int rc = RTStrToUInt8Ex(psz, &pszNext, 16, &Mac.au8[0]);
    if (!rtNetIsNumOk(rc, false) || *pszNext != ':')
        return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
    psz = pszNext + 1;

    /* Octets two to five; an empty one counts as 0. */
    for (unsigned i = 1; i < 5; i++)
    {
        if (*psz == ':')
            Mac.au8[i] = 0;
        else
        {
            rc = RTStrToUInt8Ex(psz, &pszNext, 16, &Mac.au8[i]);
            if (RT_FAILURE(rc))
                return rc;
            if (!rtNetIsNumOk(rc, false) || *pszNext != ':')
                return VERR_INVALID_PARAMETER;  /* a too big octet or blanks inside the address */
            psz = pszNext;
        }
        psz++;
    }

    /* The sixth octet, then only blanks.  Malformed text never gets a warning
       status, since callers test for failure only. */
    rc = RTStrToUInt8Ex(psz, &pszNext, 16, &Mac.au8[5]);
    if (RT_FAILURE(rc))
        return rc;
    if (rc != VINF_SUCCESS && rc != VWRN_TRAILING_SPACES)
        return VERR_INVALID_PARAMETER;
    if (*RTStrStripL(pszNext) != '\0')
        return VERR_INVALID_PARAMETER;

    *pMacAddr = Mac;
    return VINF_SUCCESS;
}


/*
 * CIDR.
 */

RTDECL(int) RTCidrStrToIPv4(const char *pszAddress, uint32_t *pNetwork, uint32_t *pNetmask) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszAddress) || !RT_VALID_PTR(pNetwork) || !RT_VALID_PTR(pNetmask))
        return VERR_INVALID_PARAMETER;

    /* The prefix length after the first "/", 32 without one. */
    uint8_t cPrefixBits = 32;
    const char *pszSlash = std::strchr(pszAddress, '/');
    if (pszSlash)
    {
        int rc = RTStrToUInt8Ex(pszSlash + 1, nullptr, 10, &cPrefixBits);
        if (rc != VINF_SUCCESS || cPrefixBits > 32)
            return VERR_INVALID_PARAMETER;
    }
    uint32_t const uNetmask = cPrefixBits == 0 ? 0 : UINT32_MAX << (32 - cPrefixBits);

    /* The address: as many octets as the prefix covers must be written. */
    unsigned const cDotsNeeded = cPrefixBits <= 8 ? 0 : cPrefixBits <= 16 ? 1 : cPrefixBits <= 24 ? 2 : 3;
    uint8_t  abOctets[4] = { 0, 0, 0, 0 };
    unsigned cDots = 0;
    const char *psz = pszAddress;
    for (unsigned i = 0; ; i++)
    {
        char *pszNext;
        int rc = RTStrToUInt8Ex(psz, &pszNext, 10, &abOctets[i]);
        if (!rtNetIsNumOk(rc, true))
            return VERR_INVALID_PARAMETER;
        psz = pszNext;
        if (*psz != '.' || i == 3)
            break;
        cDots++;
        psz++;
    }
    if (cDots < cDotsNeeded)
        return VERR_INVALID_PARAMETER;
    if (*psz != '\0' && psz != pszSlash)
        return VERR_INVALID_PARAMETER;

    uint32_t const uNetwork = ((uint32_t)abOctets[0] << 24) | ((uint32_t)abOctets[1] << 16)
                            | ((uint32_t)abOctets[2] << 8)  |  (uint32_t)abOctets[3];
    /* An address in the 0 network is only the all-zero one, with a prefix. */
    if (abOctets[0] == 0 && (uNetwork != 0 || uNetmask == UINT32_MAX))
        return VERR_INVALID_PARAMETER;
    if (uNetwork & ~uNetmask)
        return VERR_INVALID_PARAMETER;

    *pNetwork = uNetwork;
    *pNetmask = uNetmask;
    return VINF_SUCCESS;
}
