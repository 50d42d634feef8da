/*
 * The built-in "%R" format types.
 *
 * The format engine hands every "%R" conversion that is not "%R[name]" to
 * rtStrFormatRuntimeType, with the format pointer at the "R".  The letter after
 * the "R" picks the family: named integer, handle and pointer widths, far
 * pointers and network addresses come from one sorted table of rows (letters
 * C, G, H, I, R, T, U, X); control registers (A), time points (D), XML-escaped
 * strings (M), base names (b), function names (f), hex dumps and COM statuses
 * (h), status codes (r) and Windows errors (w) have handlers of their own.
 * Text that a handler does not recognise outputs nothing, and the engine then
 * prints what is left of the type text as literal text.  The registered
 * "%R[name]" types live next door in strformattype.cpp.
 *
 * No handler keeps state; every record is read through a plausible-pointer
 * check first and copied before use, so bad or unaligned pointers cannot crash
 * the formatting.
 */
#include "strformat-internal.h"

#include <nelk/err.h>
#include <nelk/net.h>
#include <nelk/uuid.h>

#include <cstring>


/*********************************************************************************************************************************
*   Types and tables                                                                                                             *
*********************************************************************************************************************************/

namespace
{

/** What a row of the type table prints. */
enum RTSTRFMTKIND : uint32_t
{
    RTSTRFMTKIND_NUMBER = 1,
    RTSTRFMTKIND_HEXPAD,
    RTSTRFMTKIND_BOOL,
    RTSTRFMTKIND_FP16,
    RTSTRFMTKIND_FP32,
    RTSTRFMTKIND_FP64,
    RTSTRFMTKIND_IPV4,
    RTSTRFMTKIND_IPV6,
    RTSTRFMTKIND_MAC,
    RTSTRFMTKIND_NETADDR,
    RTSTRFMTKIND_UUID,
    RTSTRFMTKIND_TIMESPEC_NANO
};

/** One row of the built-in type table. */
struct RTSTRFMTTYPE
{
    /** The length of szName. */
    uint8_t         cchName;
    /** The type name, starting with the letter after "R". */
    char            szName[10];
    /** Size of the argument in bytes (1, 2, 4, 6, 8 or 10). */
    uint8_t         cbArg;
    /** Number base (10 or 16). */
    uint8_t         uBase;
    /** What the row prints. */
    RTSTRFMTKIND    enmKind;
    /** RTSTRFORMATFLAGS added to the caller's. */
    uint32_t        fFlags;
};

/** One row of the pointer-argument table for the letter D. */
struct RTSTRFMTPTRTYPE
{
    uint8_t         cchName;
    char            szName[10];
    /** Size of the argument in bytes (a pointer). */
    uint8_t         cbArg;
    /** Whether the pointer must pass the plausible-pointer check. */
    bool            fValidPtr;
    RTSTRFMTKIND    enmKind;
};

/** One named bit of a control register. */
struct RTSTRFMTREGBIT
{
    uint8_t         iBit;
    const char     *pszName;
};

} /* anonymous namespace */

#define RTSTRFMT_ROW(a_szName, a_cbArg, a_uBase, a_enmKind, a_fFlags) \
    { (uint8_t)(sizeof(a_szName) - 1), a_szName, a_cbArg, a_uBase, RTSTRFMTKIND_##a_enmKind, a_fFlags }
#define RTSTRFMT_SIGNED     RTSTR_F_VALSIGNED
#define RTSTRFMT_ZEROPAD    RTSTR_F_ZEROPAD

/** The built-in types, sorted by name in byte order; no name begins another. */
static constexpr RTSTRFMTTYPE g_aRTStrFmtTypes[] =
{
    RTSTRFMT_ROW("Ci",        4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Cp",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Cr",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Cu",        4, 10, NUMBER,  0),
    RTSTRFMT_ROW("Cv",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Cx",        4, 16, NUMBER,  0),
    RTSTRFMT_ROW("Gi",        8, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Gp",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Gr",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Gu",        8, 10, NUMBER,  0),
    RTSTRFMT_ROW("Gv",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Gx",        8, 16, NUMBER,  0),
    RTSTRFMT_ROW("Hi",        4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Hp",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Hr",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Hu",        4, 10, NUMBER,  0),
    RTSTRFMT_ROW("Hv",        8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Hx",        4, 16, NUMBER,  0),
    RTSTRFMT_ROW("I16",       2, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("I32",       4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("I64",       8, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("I8",        1, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Rv",        4, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tbool",     1, 10, BOOL,    0),
    RTSTRFMT_ROW("Tfile",     8, 10, NUMBER,  0),
    RTSTRFMT_ROW("Tfmode",    4, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tfoff",     8, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Tfp16",     4, 16, FP16,    RTSTRFMT_ZEROPAD),
    RTSTRFMT_ROW("Tfp32",     6, 16, FP32,    RTSTRFMT_ZEROPAD),
    RTSTRFMT_ROW("Tfp64",    10, 16, FP64,    RTSTRFMT_ZEROPAD),
    RTSTRFMT_ROW("Tgid",      4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Tino",      8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tint",      4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Tiop",      2, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tldrm",     8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tmac",      8, 16, MAC,     0),
    RTSTRFMT_ROW("Tnaddr",    8, 10, NETADDR, 0),
    RTSTRFMT_ROW("Tnaipv4",   4, 10, IPV4,    0),
    RTSTRFMT_ROW("Tnaipv6",   8, 16, IPV6,    0),
    RTSTRFMT_ROW("Tnthrd",    8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tproc",     4, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tptr",      8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Treg",      8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tsel",      2, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tsem",      8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tsock",     8, 10, NUMBER,  0),
    RTSTRFMT_ROW("Tthrd",     8, 16, HEXPAD,  0),
    RTSTRFMT_ROW("Tuid",      4, 10, NUMBER,  RTSTRFMT_SIGNED),
    RTSTRFMT_ROW("Tuint",     4, 10, NUMBER,  0),
    RTSTRFMT_ROW("Tunicp",    4, 16, HEXPAD,  RTSTRFMT_ZEROPAD),
    RTSTRFMT_ROW("Tutf16",    2, 16, HEXPAD,  RTSTRFMT_ZEROPAD),
    RTSTRFMT_ROW("Tuuid",     8, 16, UUID,    0),
    RTSTRFMT_ROW("Txint",     4, 16, NUMBER,  0),
    RTSTRFMT_ROW("U16",       2, 10, NUMBER,  0),
    RTSTRFMT_ROW("U32",       4, 10, NUMBER,  0),
    RTSTRFMT_ROW("U64",       8, 10, NUMBER,  0),
    RTSTRFMT_ROW("U8",        1, 10, NUMBER,  0),
    RTSTRFMT_ROW("X16",       2, 16, NUMBER,  0),
    RTSTRFMT_ROW("X32",       4, 16, NUMBER,  0),
    RTSTRFMT_ROW("X64",       8, 16, NUMBER,  0),
    RTSTRFMT_ROW("X8",        1, 16, NUMBER,  0),
};

/** The types for the letter D: pointer arguments. */
static const RTSTRFMTPTRTYPE g_aRTStrFmtPtrTypes[] =
{
    { (uint8_t)(sizeof("Dtimespec") - 1), "Dtimespec", 8, true, RTSTRFMTKIND_TIMESPEC_NANO },
};

/** Whether the table is sorted strictly in byte order and no name begins another. */
static constexpr bool rtStrFmtTypesAreSorted()
{
    for (size_t i = 1; i < RT_ELEMENTS(g_aRTStrFmtTypes); i++)
    {
        const RTSTRFMTTYPE &Prev = g_aRTStrFmtTypes[i - 1];
        const RTSTRFMTTYPE &Cur  = g_aRTStrFmtTypes[i];
        size_t const cchMin = Prev.cchName < Cur.cchName ? Prev.cchName : Cur.cchName;
        size_t off = 0;
        while (off < cchMin && Prev.szName[off] == Cur.szName[off])
            off++;
        if (off == cchMin)          /* equal, or one begins the other */
            return false;
        if ((unsigned char)Prev.szName[off] > (unsigned char)Cur.szName[off])
            return false;
    }
    return true;
}
static_assert(RT_ELEMENTS(g_aRTStrFmtTypes) == 61, "built-in type table");
static_assert(rtStrFmtTypesAreSorted(), "the built-in type table must be sorted, without prefix names");

/** Named bits of CR0, ascending. */
static const RTSTRFMTREGBIT g_aRTStrFmtCr0Bits[] =
{
    {  0, "PE" }, {  1, "MP" }, {  2, "EM" }, {  3, "TS" }, {  4, "ET" }, {  5, "NE" },
    { 16, "WP" }, { 18, "AM" }, { 29, "NW" }, { 30, "CD" }, { 31, "PG" },
};

/** Named bits of CR4, ascending. */
static const RTSTRFMTREGBIT g_aRTStrFmtCr4Bits[] =
{
    {  0, "VME" }, {  1, "PVI" }, {  2, "TSD" }, {  3, "DE" }, {  4, "PSE" }, {  5, "PAE" },
    {  6, "MCE" }, {  7, "PGE" }, {  8, "PCE" }, {  9, "OSFXSR" }, { 10, "OSXMMEEXCPT" },
    { 13, "VMXE" }, { 14, "SMXE" }, { 17, "PCIDE" }, { 18, "OSXSAVE" }, { 20, "SMEP" }, { 21, "SMAP" },
};

/** Printed for record pointers that cannot be followed (number and address kinds, XML). */
static const char g_szRTStrFmtNullUpper[] = "<NULL>";
/** Printed for invalid pointers by the time, name and hex-dump types. */
static const char g_szRTStrFmtNullLower[] = "<null>";


/*********************************************************************************************************************************
*   Output helpers                                                                                                               *
*********************************************************************************************************************************/

/** Outputs a terminated string in one call. */
static size_t rtStrFmtOutStr(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char *psz)
{
    return pfnOutput(pvArgOutput, psz, std::strlen(psz));
}

/** Outputs @a cch blanks. */
static size_t rtStrFmtOutBlanks(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, size_t cch)
{
    static const char s_szBlanks[] = "                                ";
    size_t cchRet = 0;
    while (cch > 0)
    {
        size_t const cchNow = cch < sizeof(s_szBlanks) - 1 ? cch : sizeof(s_szBlanks) - 1;
        cchRet += pfnOutput(pvArgOutput, s_szBlanks, cchNow);
        cch -= cchNow;
    }
    return cchRet;
}

/** Formats a short, bounded text (addresses, UUIDs) locally and outputs it in one call. */
static size_t rtStrFmtOutPrintf(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char *pszFormat, ...)
{
    char szBuf[128];
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    return pfnOutput(pvArgOutput, szBuf, cch);
}

/** Formats one number and outputs it in one call. */
static size_t rtStrFmtOutNum(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, uint64_t uValue, unsigned uBase,
                             int cchWidth, int cchPrecision, uint32_t fFlags)
{
    char szNum[RTSTR_NUM_AREA_SIZE];
    size_t const cch = rtStrFormatNumberWorker(szNum, uValue, uBase, cchWidth, cchPrecision, fFlags);
    return pfnOutput(pvArgOutput, szNum, cch);
}

namespace
{
/** Collects short bits of output and passes them on in larger runs (hex dumps). */
class RTStrFmtCollector
{
public:
    RTStrFmtCollector(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput)
        : m_pfnOutput(pfnOutput), m_pvArgOutput(pvArgOutput)
    { }

    void put(const char *pch, size_t cch)
    {
        while (cch > 0)
        {
            if (m_cchBuf == sizeof(m_achBuf))
                flush();
            size_t const cchFree = sizeof(m_achBuf) - m_cchBuf;
            size_t const cchNow  = cch < cchFree ? cch : cchFree;
            std::memcpy(&m_achBuf[m_cchBuf], pch, cchNow);
            m_cchBuf += cchNow;
            pch      += cchNow;
            cch      -= cchNow;
        }
    }

    void putChar(char ch)
    {
        put(&ch, 1);
    }

    void putNum(uint64_t uValue, unsigned uBase, int cchWidth, uint32_t fFlags)
    {
        char szNum[RTSTR_NUM_AREA_SIZE];
        put(szNum, rtStrFormatNumberWorker(szNum, uValue, uBase, cchWidth, -1, fFlags));
    }

    /** Passes on what is left and returns the sum of the output callback's results. */
    size_t done()
    {
        flush();
        return m_cchRet;
    }

private:
    void flush()
    {
        if (m_cchBuf)
            m_cchRet += m_pfnOutput(m_pvArgOutput, m_achBuf, m_cchBuf);
        m_cchBuf = 0;
    }

    PFNRTSTROUTPUT  m_pfnOutput;
    void           *m_pvArgOutput;
    size_t          m_cchRet = 0;
    size_t          m_cchBuf = 0;
    char            m_achBuf[256];
};
} /* anonymous namespace */

/** Takes the character at the format pointer and moves past it, but never past the terminator. */
static char rtStrFmtTakeChar(const char **ppszFormat)
{
    char const ch = **ppszFormat;
    if (ch)
        (*ppszFormat)++;
    return ch;
}


/*********************************************************************************************************************************
*   Network addresses                                                                                                            *
*********************************************************************************************************************************/

/** Appends @a uValue in base @a uBase, without padding, at @a off; returns the new length. */
static size_t rtStrFmtAppendNum(char *pszBuf, size_t off, uint64_t uValue, unsigned uBase)
{
    char szNum[RTSTR_NUM_AREA_SIZE];
    size_t const cch = rtStrFormatNumberWorker(szNum, uValue, uBase, -1, -1, 0);
    std::memcpy(&pszBuf[off], szNum, cch);
    return off + cch;
}

/**
 * Writes the RFC 5952 text of an IPv6 address into @a pszBuf (at least 46
 * bytes; the text has at most 45 characters): lower-case groups without
 * leading zeros, the longest run of two or more zero groups (the first of
 * equal runs) as "::", and the last four bytes
 * as a dotted quad for the IPv4-compatible, IPv4-mapped and IPv4-translated
 * forms.
 *
 * @returns The length of the text.
 */
static size_t rtStrFmtIPv6Text(char *pszBuf, const uint8_t *pbAddr)
{
    static const uint8_t s_abZero[8] = { 0 };
    static const uint8_t s_abOne[4]  = { 0, 0, 0, 1 };
    static const uint8_t s_abMapped[4]     = { 0x00, 0x00, 0xff, 0xff };
    static const uint8_t s_abTranslated[4] = { 0xff, 0xff, 0x00, 0x00 };

    bool fDottedQuad = false;
    if (!std::memcmp(pbAddr, s_abZero, 8))
    {
        if (!std::memcmp(&pbAddr[8], s_abZero, 4))
            fDottedQuad = std::memcmp(&pbAddr[12], s_abZero, 4) != 0 && std::memcmp(&pbAddr[12], s_abOne, 4) != 0;
        else
            fDottedQuad = !std::memcmp(&pbAddr[8], s_abMapped, 4) || !std::memcmp(&pbAddr[8], s_abTranslated, 4);
    }
    unsigned const cGroups = fDottedQuad ? 6 : 8;

    uint16_t au16Groups[8];
    for (unsigned i = 0; i < 8; i++)
        au16Groups[i] = (uint16_t)((pbAddr[i * 2] << 8) | pbAddr[i * 2 + 1]);

    /* The longest run of at least two zero groups; the first of equal runs wins. */
    unsigned iRunStart = 0;
    unsigned cRunGroups = 0;
    for (unsigned i = 0; i < cGroups && cGroups - i > cRunGroups; i++)
    {
        if (au16Groups[i] != 0)
            continue;
        unsigned iEnd = i + 1;
        while (iEnd < cGroups && au16Groups[iEnd] == 0)
            iEnd++;
        if (iEnd - i >= 2 && iEnd - i > cRunGroups)
        {
            iRunStart  = i;
            cRunGroups = iEnd - i;
        }
        i = iEnd;
    }

    size_t off = 0;
    if (!cRunGroups)
    {
        for (unsigned i = 0; i < cGroups; i++)
        {
            if (i)
                pszBuf[off++] = ':';
            off = rtStrFmtAppendNum(pszBuf, off, au16Groups[i], 16);
        }
    }
    else
    {
        if (iRunStart == 0)
            pszBuf[off++] = ':';
        else
            for (unsigned i = 0; i < iRunStart; i++)
            {
                off = rtStrFmtAppendNum(pszBuf, off, au16Groups[i], 16);
                pszBuf[off++] = ':';
            }
        unsigned const iRunEnd = iRunStart + cRunGroups;
        if (iRunEnd == cGroups)
            pszBuf[off++] = ':';
        else
            for (unsigned i = iRunEnd; i < cGroups; i++)
            {
                pszBuf[off++] = ':';
                off = rtStrFmtAppendNum(pszBuf, off, au16Groups[i], 16);
            }
    }

    if (fDottedQuad)
    {
        if (off < 2 || pszBuf[off - 1] != ':' || pszBuf[off - 2] != ':')
            pszBuf[off++] = ':';
        for (unsigned i = 12; i < 16; i++)
        {
            if (i != 12)
                pszBuf[off++] = '.';
            off = rtStrFmtAppendNum(pszBuf, off, pbAddr[i], 10);
        }
    }
    pszBuf[off] = '\0';
    return off;
}

/** Outputs an IPv6 address (16 bytes, network order). */
static size_t rtStrFmtOutIPv6(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const uint8_t *pbAddr)
{
    char szBuf[64];
    size_t const cch = rtStrFmtIPv6Text(szBuf, pbAddr);
    return pfnOutput(pvArgOutput, szBuf, cch);
}

/** Outputs a MAC address (6 bytes). */
static size_t rtStrFmtOutMac(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const uint8_t *pbMac)
{
    return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "%02x:%02x:%02x:%02x:%02x:%02x",
                             pbMac[0], pbMac[1], pbMac[2], pbMac[3], pbMac[4], pbMac[5]);
}

/** Outputs a network-address record by its type, with its port when it has one. */
static size_t rtStrFmtOutNetAddr(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const void *pvAddr)
{
    RTNETADDR Addr;
    std::memcpy(&Addr, pvAddr, sizeof(Addr));
    uint32_t uType;
    std::memcpy(&uType, &Addr.enmType, sizeof(uType));
    switch (uType)
    {
        case RTNETADDRTYPE_IPV4:
        {
            const uint8_t *pb = Addr.uAddr.abAddr;
            if (Addr.uPort == RTNETADDR_PORT_NA)
                return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "%u.%u.%u.%u", pb[0], pb[1], pb[2], pb[3]);
            return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "%u.%u.%u.%u:%u", pb[0], pb[1], pb[2], pb[3], Addr.uPort);
        }

        case RTNETADDRTYPE_IPV6:
            if (Addr.uPort == RTNETADDR_PORT_NA)
                return rtStrFmtOutIPv6(pfnOutput, pvArgOutput, Addr.uAddr.abAddr);
            return RTStrFormat(pfnOutput, pvArgOutput, NULL, NULL, "[%RTnaipv6]:%u", &Addr.uAddr.IPv6, Addr.uPort);

        case RTNETADDRTYPE_MAC:
            return rtStrFmtOutMac(pfnOutput, pvArgOutput, Addr.uAddr.abAddr);

        default:
            return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "unsupported-netaddr-type=%u", uType);
    }
}


/*********************************************************************************************************************************
*   Table types                                                                                                                  *
*********************************************************************************************************************************/

/** Finds the row whose name the format text at @a pszType begins with. */
static const RTSTRFMTTYPE *rtStrFmtFindType(const char *pszType)
{
    size_t iStart = 0;
    size_t iEnd   = RT_ELEMENTS(g_aRTStrFmtTypes);
    while (iStart < iEnd)
    {
        size_t const i = iStart + (iEnd - iStart) / 2;
        const RTSTRFMTTYPE *pRow = &g_aRTStrFmtTypes[i];
        int const iDiff = std::strncmp(pszType, pRow->szName, pRow->cchName);
        if (iDiff == 0)
            return pRow;
        if (iDiff < 0)
            iEnd = i;
        else
            iStart = i + 1;
    }
    return NULL;
}

/** Outputs a far pointer: the selector as 4 hex digits, ":" and the offset as @a cOffDigits digits. */
static size_t rtStrFmtOutFarPtr(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, uint16_t uSel, uint64_t offPtr,
                                int cOffDigits, uint32_t fFlags)
{
    uint32_t const fNumFlags = RTSTR_F_ZEROPAD | (fFlags & RTSTR_F_CAPITAL);
    char szBuf[RTSTR_NUM_AREA_SIZE * 2];
    size_t cch = rtStrFormatNumberWorker(szBuf, uSel, 16, 4, -1, fNumFlags);
    szBuf[cch++] = ':';
    cch += rtStrFormatNumberWorker(&szBuf[cch], offPtr, 16, cOffDigits, -1, fNumFlags);
    return pfnOutput(pvArgOutput, szBuf, cch);
}

/** The table types: named integers, handles, pointers, far pointers, addresses and UUIDs. */
static size_t rtStrFmtTableType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                const char *pszType, va_list *pArgs, int cchWidth, int cchPrecision, uint32_t fFlags)
{
    const RTSTRFMTTYPE *pRow = rtStrFmtFindType(pszType);
    if (!pRow)
        return 0;
    *ppszFormat = pszType + pRow->cchName;
    fFlags |= pRow->fFlags;

    /* Take the argument. */
    uint64_t    uValue = 0;
    const void *pvRec  = NULL;
    bool const  fSigned = (pRow->fFlags & RTSTR_F_VALSIGNED) != 0;
    switch (pRow->cbArg)
    {
        case 1:
            uValue = fSigned ? (uint64_t)(int64_t)va_arg(*pArgs, int) : (uint8_t)va_arg(*pArgs, unsigned int);
            fFlags |= RTSTR_F_8BIT;
            break;
        case 2:
            uValue = fSigned ? (uint64_t)(int64_t)va_arg(*pArgs, int) : (uint16_t)va_arg(*pArgs, unsigned int);
            fFlags |= RTSTR_F_16BIT;
            break;
        case 4:
            uValue = fSigned ? (uint64_t)(int64_t)va_arg(*pArgs, int) : va_arg(*pArgs, uint32_t);
            fFlags |= RTSTR_F_32BIT;
            break;
        case 8:
            if (   pRow->enmKind == RTSTRFMTKIND_IPV6
                || pRow->enmKind == RTSTRFMTKIND_MAC
                || pRow->enmKind == RTSTRFMTKIND_NETADDR
                || pRow->enmKind == RTSTRFMTKIND_UUID)
            {
                pvRec  = va_arg(*pArgs, const void *);
                uValue = (uintptr_t)pvRec;
            }
            else
                uValue = va_arg(*pArgs, uint64_t);
            fFlags |= RTSTR_F_64BIT;
            break;
        case 6:
        case 10:
            pvRec = va_arg(*pArgs, const void *);
            if (!RT_VALID_PTR(pvRec))
                return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullUpper);
            break;
        default:
            return 0;
    }

    /* Print by kind. */
    switch (pRow->enmKind)
    {
        case RTSTRFMTKIND_NUMBER:
            return rtStrFmtOutNum(pfnOutput, pvArgOutput, uValue, pRow->uBase, cchWidth, cchPrecision, fFlags);

        case RTSTRFMTKIND_HEXPAD:
            if (cchWidth < 0)
            {
                cchWidth = pRow->cbArg * 2 + (fFlags & RTSTR_F_SPECIAL ? 2 : 0);
                fFlags |= RTSTR_F_ZEROPAD;
            }
            return rtStrFmtOutNum(pfnOutput, pvArgOutput, uValue, pRow->uBase, cchWidth, cchPrecision, fFlags);

        case RTSTRFMTKIND_BOOL:
            if (uValue == 1)
                return pfnOutput(pvArgOutput, "true ", 5);
            if (uValue == 0)
                return pfnOutput(pvArgOutput, "false", 5);
            return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "!%lld!", (long long)uValue);

        case RTSTRFMTKIND_FP16:
            return rtStrFmtOutFarPtr(pfnOutput, pvArgOutput, (uint16_t)(uValue >> 16), uValue & 0xffff, 4, fFlags);

        case RTSTRFMTKIND_FP32:
        {
            uint32_t offPtr;
            uint16_t uSel;
            std::memcpy(&offPtr, pvRec, sizeof(offPtr));
            std::memcpy(&uSel, (const uint8_t *)pvRec + sizeof(offPtr), sizeof(uSel));
            return rtStrFmtOutFarPtr(pfnOutput, pvArgOutput, uSel, offPtr, 8, fFlags);
        }

        case RTSTRFMTKIND_FP64:
        {
            uint64_t offPtr;
            uint16_t uSel;
            std::memcpy(&offPtr, pvRec, sizeof(offPtr));
            std::memcpy(&uSel, (const uint8_t *)pvRec + sizeof(offPtr), sizeof(uSel));
            return rtStrFmtOutFarPtr(pfnOutput, pvArgOutput, uSel, offPtr, 16, fFlags);
        }

        case RTSTRFMTKIND_IPV4:
        {
            uint32_t const u32Addr = (uint32_t)uValue;
            uint8_t ab[4];
            std::memcpy(ab, &u32Addr, sizeof(ab));
            return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "%u.%u.%u.%u", ab[0], ab[1], ab[2], ab[3]);
        }

        case RTSTRFMTKIND_IPV6:
        {
            if (!RT_VALID_PTR(pvRec))
                return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullUpper);
            uint8_t abAddr[16];
            std::memcpy(abAddr, pvRec, sizeof(abAddr));
            return rtStrFmtOutIPv6(pfnOutput, pvArgOutput, abAddr);
        }

        case RTSTRFMTKIND_MAC:
        {
            if (!RT_VALID_PTR(pvRec))
                return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullUpper);
            uint8_t abMac[6];
            std::memcpy(abMac, pvRec, sizeof(abMac));
            return rtStrFmtOutMac(pfnOutput, pvArgOutput, abMac);
        }

        case RTSTRFMTKIND_NETADDR:
            if (!RT_VALID_PTR(pvRec))
                return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullUpper);
            return rtStrFmtOutNetAddr(pfnOutput, pvArgOutput, pvRec);

        case RTSTRFMTKIND_UUID:
        {
            if (!RT_VALID_PTR(pvRec))
                return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullUpper);
            RTUUID Uuid;
            std::memcpy(&Uuid, pvRec, sizeof(Uuid));
            return rtStrFmtOutPrintf(pfnOutput, pvArgOutput, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                     Uuid.Gen.u32TimeLow, Uuid.Gen.u16TimeMid, Uuid.Gen.u16TimeHiAndVersion,
                                     Uuid.Gen.u8ClockSeqHiAndReserved, Uuid.Gen.u8ClockSeqLow,
                                     Uuid.Gen.au8Node[0], Uuid.Gen.au8Node[1], Uuid.Gen.au8Node[2],
                                     Uuid.Gen.au8Node[3], Uuid.Gen.au8Node[4], Uuid.Gen.au8Node[5]);
        }

        default:
            return 0;
    }
}


/*********************************************************************************************************************************
*   The other families                                                                                                           *
*********************************************************************************************************************************/

/** "%RAx86[cr0]" and "%RAx86[cr4]": the register value and the names of its set bits. */
static size_t rtStrFmtCtrlReg(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                              va_list *pArgs, uint32_t fFlags)
{
    const char *pszArch  = *ppszFormat;
    const char *pszOpen  = std::strchr(pszArch, '[');
    if (!pszOpen)
        return 0;
    const char *pszClose = std::strchr(pszOpen + 1, ']');
    if (!pszClose)
        return 0;
    *ppszFormat = pszClose + 1;

    if (pszOpen - pszArch != 3 || std::memcmp(pszArch, "x86", 3) != 0 || pszClose - pszOpen - 1 != 3)
        return 0;
    const RTSTRFMTREGBIT *paBits;
    size_t                cBits;
    if (!std::memcmp(pszOpen + 1, "cr0", 3))
    {
        paBits = g_aRTStrFmtCr0Bits;
        cBits  = RT_ELEMENTS(g_aRTStrFmtCr0Bits);
    }
    else if (!std::memcmp(pszOpen + 1, "cr4", 3))
    {
        paBits = g_aRTStrFmtCr4Bits;
        cBits  = RT_ELEMENTS(g_aRTStrFmtCr4Bits);
    }
    else
        return 0;

    uint64_t uReg = va_arg(*pArgs, uint64_t);
    size_t cchRet = rtStrFmtOutNum(pfnOutput, pvArgOutput, uReg, 16, 8, -1, fFlags | RTSTR_F_ZEROPAD);

    bool fInBraces = false;
    for (size_t i = 0; i < cBits; i++)
    {
        uint64_t const fBit = UINT64_C(1) << paBits[i].iBit;
        if (!(uReg & fBit))
            continue;
        cchRet += pfnOutput(pvArgOutput, fInBraces ? "," : "{", 1);
        cchRet += rtStrFmtOutStr(pfnOutput, pvArgOutput, paBits[i].pszName);
        fInBraces = true;
        uReg &= ~fBit;
    }
    if (uReg)
    {
        cchRet += rtStrFmtOutStr(pfnOutput, pvArgOutput, fInBraces ? ",unkn=" : "{unkn=");
        cchRet += rtStrFmtOutNum(pfnOutput, pvArgOutput, uReg, 16, -1, -1, 0);
        fInBraces = true;
    }
    if (fInBraces)
        cchRet += pfnOutput(pvArgOutput, "}", 1);
    return cchRet;
}

/** The pointer types of the letter D ("%RDtimespec"). */
static size_t rtStrFmtPtrType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                              const char *pszType, va_list *pArgs)
{
    const RTSTRFMTPTRTYPE *pRow = NULL;
    for (size_t i = 0; i < RT_ELEMENTS(g_aRTStrFmtPtrTypes) && !pRow; i++)
        if (!std::strncmp(pszType, g_aRTStrFmtPtrTypes[i].szName, g_aRTStrFmtPtrTypes[i].cchName))
            pRow = &g_aRTStrFmtPtrTypes[i];
    if (!pRow)
        return 0;
    *ppszFormat = pszType + pRow->cchName;

    const void *pvRec = va_arg(*pArgs, const void *);
    if (pRow->fValidPtr && !RT_VALID_PTR(pvRec))
        return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullLower);

    switch (pRow->enmKind)
    {
        case RTSTRFMTKIND_TIMESPEC_NANO:
        {
            RTTIMESPEC Time;
            std::memcpy(&Time, pvRec, sizeof(Time));
            char szBuf[RTSTR_NUM_AREA_SIZE + 8];
            size_t cch = rtStrFormatNumberWorker(szBuf, (uint64_t)Time.i64NanosecondsRelativeToUnixEpoch, 10, -1, -1,
                                                 RTSTR_F_VALSIGNED | RTSTR_F_THOUSAND_SEP | RTSTR_F_64BIT);
            std::memcpy(&szBuf[cch], " ns", 3);
            return pfnOutput(pvArgOutput, szBuf, cch + 3);
        }
        default:
            return 0;
    }
}

/** "%RMas" (attribute value, quoted) and "%RMes" (element content): XML escaping. */
static size_t rtStrFmtXml(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                          va_list *pArgs, int cchWidth, int cchPrecision, uint32_t fFlags)
{
    char const chKind = **ppszFormat;
    if (chKind != 'a' && chKind != 'e')
        return 0;
    (*ppszFormat)++;
    if (rtStrFmtTakeChar(ppszFormat) != 's')
        return 0;
    bool const fAttr = chKind == 'a';

    const char *psz = va_arg(*pArgs, const char *);
    if (!RT_VALID_PTR(psz))
        psz = g_szRTStrFmtNullUpper;
    size_t const cch    = cchPrecision >= 0 ? strnlen(psz, (size_t)cchPrecision) : std::strlen(psz);
    size_t const cchPad = cchWidth > 0 && (size_t)cchWidth > cch ? (size_t)cchWidth - cch : 0;

    size_t cchRet = 0;
    if (fAttr)
        cchRet += pfnOutput(pvArgOutput, "\"", 1);
    if (cchPad && !(fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFmtOutBlanks(pfnOutput, pvArgOutput, cchPad);

    size_t offRun = 0;
    for (size_t off = 0; off < cch; off++)
    {
        const char *pszEscape;
        switch (psz[off])
        {
            case '<':   pszEscape = "&lt;"; break;
            case '>':   pszEscape = "&gt;"; break;
            case '&':   pszEscape = "&amp;"; break;
            case '"':   pszEscape = "&quot;"; break;
            case '\'':  pszEscape = fAttr ? NULL : "&apos;"; break;
            case '\n':  pszEscape = fAttr ? "&#xA;" : NULL; break;
            case '\r':  pszEscape = fAttr ? "&#xD;" : NULL; break;
            default:    pszEscape = NULL; break;
        }
        if (!pszEscape)
            continue;
        if (off > offRun)
            cchRet += pfnOutput(pvArgOutput, &psz[offRun], off - offRun);
        cchRet += rtStrFmtOutStr(pfnOutput, pvArgOutput, pszEscape);
        offRun = off + 1;
    }
    if (cch > offRun)
        cchRet += pfnOutput(pvArgOutput, &psz[offRun], cch - offRun);

    if (cchPad && (fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFmtOutBlanks(pfnOutput, pvArgOutput, cchPad);
    if (fAttr)
        cchRet += pfnOutput(pvArgOutput, "\"", 1);
    return cchRet;
}

/** Whether @a ch separates path components. */
static bool rtStrFmtIsPathSep(char ch)
{
    return ch == '/' || ch == '\\' || ch == ':';
}

/** "%Rbn": the last component of a path, with the separators that end the path. */
static size_t rtStrFmtBaseName(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat, va_list *pArgs)
{
    if (rtStrFmtTakeChar(ppszFormat) != 'n')
        return 0;
    const char *psz = va_arg(*pArgs, const char *);
    if (!RT_VALID_PTR(psz))
        return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullLower);

    size_t const cch = std::strlen(psz);
    size_t offEnd = cch;
    while (offEnd > 0 && rtStrFmtIsPathSep(psz[offEnd - 1]))
        offEnd--;
    size_t offStart = offEnd;
    while (offStart > 0 && !rtStrFmtIsPathSep(psz[offStart - 1]))
        offStart--;
    return pfnOutput(pvArgOutput, &psz[offStart], cch - offStart);
}

/** "%Rfn": the function name of a signature, without return type, calling convention and arguments. */
static size_t rtStrFmtFunctionName(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                   va_list *pArgs)
{
    if (rtStrFmtTakeChar(ppszFormat) != 'n')
        return 0;
    const char *psz = va_arg(*pArgs, const char *);
    if (!RT_VALID_PTR(psz))
        return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullLower);

    const char *pszStart = psz;
    int         cAngles  = 0;
    for (;;)
    {
        char const ch = *psz;
        if (!ch || ch == '(')
            break;
        if (ch == ' ' || ch == '\t')
        {
            while (*psz == ' ' || *psz == '\t')
                psz++;
            while (*psz == '(')
                psz++;
            if (cAngles <= 0)
                pszStart = psz;
            continue;
        }
        if (ch == '<')
            cAngles++;
        else if (ch == '>')
            cAngles--;
        psz++;
    }
    return pfnOutput(pvArgOutput, pszStart, (size_t)(psz - pszStart));
}

/** "%Rhxs" (bytes as hex separated by blanks) and "%Rhxd" (hex dump lines with address, offset and characters). */
static size_t rtStrFmtHex(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                          va_list *pArgs, int cchWidth, int cchPrecision)
{
    char const chSub = rtStrFmtTakeChar(ppszFormat);
    const uint8_t *pbData = va_arg(*pArgs, const uint8_t *);
    if (!RT_VALID_PTR(pbData))
        return rtStrFmtOutStr(pfnOutput, pvArgOutput, g_szRTStrFmtNullLower);
    if (chSub != 'd' && chSub != 's')
        return 0;
    size_t const cb = cchPrecision < 0 ? 16 : (size_t)cchPrecision;
    if (cb < 1)
        return 0;

    RTStrFmtCollector Out(pfnOutput, pvArgOutput);
    if (chSub == 's')
    {
        for (size_t off = 0; off < cb; off++)
        {
            if (off)
                Out.putChar(' ');
            Out.putNum(pbData[off], 16, 2, RTSTR_F_ZEROPAD);
        }
        return Out.done();
    }

    size_t const cbLine = cchWidth < 1 ? 16 : (size_t)cchWidth;
    for (size_t offLine = 0; offLine < cb; offLine += cbLine)
    {
        if (offLine)
            Out.putChar('\n');
        Out.putNum((uintptr_t)&pbData[offLine], 16, 16, RTSTR_F_ZEROPAD | RTSTR_F_64BIT);
        Out.putChar(' ');
        Out.putNum(offLine, 16, 4, RTSTR_F_ZEROPAD);
        Out.putChar(':');

        size_t const cbThis = cb - offLine < cbLine ? cb - offLine : cbLine;
        for (size_t i = 0; i < cbThis; i++)
        {
            Out.putChar(i > 0 && i % 8 == 0 ? '-' : ' ');
            Out.putNum(pbData[offLine + i], 16, 2, RTSTR_F_ZEROPAD);
        }
        for (size_t i = cbThis; i < cbLine; i++)
            Out.put("   ", 3);

        Out.putChar(' ');
        for (size_t i = 0; i < cbThis; i++)
        {
            uint8_t const b = pbData[offLine + i];
            Out.putChar(b >= 32 && b <= 126 ? (char)b : '.');
        }
    }
    return Out.done();
}

/** "%Rrs", "%Rrf", "%Rrc", "%Rra": a status code's short or full message, define name, or all three. */
static size_t rtStrFmtStatus(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat, va_list *pArgs)
{
    int const  rc    = va_arg(*pArgs, int);
    char const chSub = rtStrFmtTakeChar(ppszFormat);
    if (chSub != 's' && chSub != 'f' && chSub != 'c' && chSub != 'a')
        return 0;

    PCRTSTATUSMSG pMsg = RTErrGet(rc);
    switch (chSub)
    {
        case 's':   return rtStrFmtOutStr(pfnOutput, pvArgOutput, pMsg->pszMsgShort);
        case 'f':   return rtStrFmtOutStr(pfnOutput, pvArgOutput, pMsg->pszMsgFull);
        case 'c':   return rtStrFmtOutStr(pfnOutput, pvArgOutput, pMsg->pszDefine);
        default:    return RTStrFormat(pfnOutput, pvArgOutput, NULL, NULL, "%s (%d) - %s",
                                       pMsg->pszDefine, rc, pMsg->pszMsgFull);
    }
}

/** "%Rwf", "%Rwc", "%Rwa" (Windows errors) and "%Rhrf", "%Rhrc", "%Rhra" (COM status codes). */
static size_t rtStrFmtWinOrCom(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                               va_list *pArgs, bool fCom)
{
    uint32_t const uCode = va_arg(*pArgs, uint32_t);
    char const     chSub = rtStrFmtTakeChar(ppszFormat);
    if (chSub != 'f' && chSub != 'c' && chSub != 'a')
        return 0;

    PCRTWINERRMSG pMsg = fCom ? RTErrCOMGet(uCode) : RTErrWinGet(uCode);
    switch (chSub)
    {
        case 'f':   return rtStrFmtOutStr(pfnOutput, pvArgOutput, pMsg->pszMsgFull);
        case 'c':   return rtStrFmtOutStr(pfnOutput, pvArgOutput, pMsg->pszDefine);
        default:    return RTStrFormat(pfnOutput, pvArgOutput, NULL, NULL, "%s (0x%08X) - %s",
                                       pMsg->pszDefine, uCode, pMsg->pszMsgFull);
    }
}


/*********************************************************************************************************************************
*   Dispatch                                                                                                                     *
*********************************************************************************************************************************/

DECLHIDDEN(size_t) rtStrFormatRuntimeType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                          va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                          char chArgSize) RT_NOEXCEPT
{
    RT_NOREF(chArgSize);

    /* Move past "R" and the letter that picks the family. */
    const char *pszType = *ppszFormat + 1;
    char const  chType  = *pszType;
    if (!chType)
    {
        *ppszFormat = pszType;
        return 0;
    }
    *ppszFormat = pszType + 1;

    switch (chType)
    {
        case 'C': case 'G': case 'H': case 'I': case 'R': case 'T': case 'U': case 'X':
            return rtStrFmtTableType(pfnOutput, pvArgOutput, ppszFormat, pszType, pArgs, cchWidth, cchPrecision, fFlags);

        case 'A':
            return rtStrFmtCtrlReg(pfnOutput, pvArgOutput, ppszFormat, pArgs, fFlags);

        case 'D':
            return rtStrFmtPtrType(pfnOutput, pvArgOutput, ppszFormat, pszType, pArgs);

        case 'M':
            return rtStrFmtXml(pfnOutput, pvArgOutput, ppszFormat, pArgs, cchWidth, cchPrecision, fFlags);

        case 'b':
            return rtStrFmtBaseName(pfnOutput, pvArgOutput, ppszFormat, pArgs);

        case 'f':
            return rtStrFmtFunctionName(pfnOutput, pvArgOutput, ppszFormat, pArgs);

        case 'h':
            switch (rtStrFmtTakeChar(ppszFormat))
            {
                case 'x':   return rtStrFmtHex(pfnOutput, pvArgOutput, ppszFormat, pArgs, cchWidth, cchPrecision);
                case 'r':   return rtStrFmtWinOrCom(pfnOutput, pvArgOutput, ppszFormat, pArgs, true /*fCom*/);
                default:    return 0;
            }

        case 'r':
            return rtStrFmtStatus(pfnOutput, pvArgOutput, ppszFormat, pArgs);

        case 'w':
            return rtStrFmtWinOrCom(pfnOutput, pvArgOutput, ppszFormat, pArgs, false /*fCom*/);

        default:
            return 0;
    }
}
