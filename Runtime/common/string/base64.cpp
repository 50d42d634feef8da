/*
 * Base64 encoding and decoding.
 *
 * One 256-entry class table drives the decoder: the 64 alphabet characters
 * map to their values, TAB, LF, VT, FF, CR and the blank to "white space",
 * '=' to "padding", and every other byte, the zero byte included, to
 * "invalid".  The decoder treats the end of its length limit like a zero
 * byte, so it never reads past the limit or the terminator.  The encoder
 * writes CR LF after every 64 characters when more input follows and wants
 * room for a whole group plus the terminator before it writes one; on
 * overflow it leaves what it wrote unterminated.  When the buffer holds the
 * whole text it runs a faster loop (a table of character pairs, two groups
 * per eight-byte load) with the same output.
 */
#include <nelk/base64.h>
#include <nelk/err.h>
#include <nelk/strbase.h>

#include <array>

/** @name Class values above the 64 alphabet values.
 * @{ */
static constexpr uint8_t g_bB64Space   = 0xfd;
static constexpr uint8_t g_bB64Pad     = 0xfe;
static constexpr uint8_t g_bB64Invalid = 0xff;
/** @} */

/** Characters per line before the encoder breaks it. */
static constexpr size_t g_cchB64Line = 64;

static constexpr char g_achB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Builds the class table from the alphabet at compile time. */
static constexpr std::array<uint8_t, 256> rtBase64MakeClassTable()
{
    std::array<uint8_t, 256> abTable{};
    for (uint8_t &b : abTable)
        b = g_bB64Invalid;
    for (unsigned i = 0; i < 64; i++)
        abTable[static_cast<uint8_t>(g_achB64Alphabet[i])] = static_cast<uint8_t>(i);
    for (unsigned char ch : { '\t', '\n', '\v', '\f', '\r', ' ' })
        abTable[ch] = g_bB64Space;
    abTable[static_cast<uint8_t>('=')] = g_bB64Pad;
    return abTable;
}

static constexpr std::array<uint8_t, 256> g_abB64Class = rtBase64MakeClassTable();

/**
 * The two characters of every 12-bit value, in memory order, built at compile
 * time from the alphabet: the encoder's fast loop turns three bytes into four
 * characters with two look-ups.
 */
static constexpr std::array<uint16_t, 4096> rtBase64MakePairTable()
{
    std::array<uint16_t, 4096> au16Table{};
    for (unsigned i = 0; i < 4096; i++)
        au16Table[i] = static_cast<uint16_t>(  static_cast<uint8_t>(g_achB64Alphabet[i >> 6])
                                             | (static_cast<uint8_t>(g_achB64Alphabet[i & 0x3f]) << 8));
    return au16Table;
}

static constexpr std::array<uint16_t, 4096> g_au16B64Pairs = rtBase64MakePairTable();

/** Writes the four characters of one 24-bit group. */
static inline void rtBase64EncodeGroup(uint32_t u24, char *pchDst)
{
    uint32_t const u32Chars = g_au16B64Pairs[u24 >> 12] | (static_cast<uint32_t>(g_au16B64Pairs[u24 & 0xfff]) << 16);
    __builtin_memcpy(pchDst, &u32Chars, 4);
}

/**
 * Encodes the whole groups of *pcbData bytes at *ppb into a buffer known to be
 * large enough, breaking lines as RTBase64Encode does, and returns the end of
 * the text; *ppb and *pcbData are left at the final partial group (0 to 2
 * bytes).  Full lines followed by more input (48 bytes in, 64 characters and
 * CR LF out) go eight bytes of input at a time, two groups per load.
 */
static char *rtBase64EncodeGroupsFast(const uint8_t **ppb, size_t *pcbData, char *pchDst)
{
    size_t const   cbLine = g_cchB64Line / 4 * 3;
    const uint8_t *pb     = *ppb;
    size_t         cbData = *pcbData;

    /* At least two bytes follow each such line, so the last load stays inside. */
    while (cbData >= cbLine + 2)
    {
        for (unsigned iPair = 0; iPair < cbLine / 6; iPair++)
        {
            uint64_t u64;
            __builtin_memcpy(&u64, pb, 8);
            u64 = __builtin_bswap64(u64);
            rtBase64EncodeGroup(static_cast<uint32_t>(u64 >> 40), pchDst);
            rtBase64EncodeGroup(static_cast<uint32_t>(u64 >> 16) & 0xffffff, pchDst + 4);
            pb     += 6;
            pchDst += 8;
        }
        pchDst[0] = '\r';
        pchDst[1] = '\n';
        pchDst += 2;
        cbData -= cbLine;
    }

    /* What is left starts a line: group by group. */
    size_t cchLine = 0;
    while (cbData >= 3)
    {
        rtBase64EncodeGroup((static_cast<uint32_t>(pb[0]) << 16) | (static_cast<uint32_t>(pb[1]) << 8) | pb[2], pchDst);
        pb      += 3;
        pchDst  += 4;
        cbData  -= 3;
        cchLine += 4;
        if (cchLine == g_cchB64Line && cbData > 0)
        {
            pchDst[0] = '\r';
            pchDst[1] = '\n';
            pchDst += 2;
            cchLine = 0;
        }
    }
    *ppb     = pb;
    *pcbData = cbData;
    return pchDst;
}

RTDECL(size_t) RTBase64EncodedLength(size_t cbData) RT_NOEXCEPT
{
    if (cbData == 0)
        return 0;
    size_t const cch = (cbData / 3 + (cbData % 3 != 0)) * 4;
    return cch + (cch - 1) / g_cchB64Line * 2;
}

RTDECL(int) RTBase64Encode(const void *pvData, size_t cbData, char *pszBuf, size_t cbBuf, size_t *pcchActual) RT_NOEXCEPT
{
    const uint8_t *pb      = static_cast<const uint8_t *>(pvData);
    char          *pchDst  = pszBuf;
    size_t         cbLeft  = cbBuf;
    size_t         cchLine = 0;

    /* With room for all of it, take the fast path; otherwise write group by
       group until the buffer runs out. */
    if (cbBuf > RTBase64EncodedLength(cbData))
    {
        pchDst = rtBase64EncodeGroupsFast(&pb, &cbData, pchDst);
        cbLeft = cbBuf - static_cast<size_t>(pchDst - pszBuf);
    }

    while (cbData >= 3)
    {
        if (cbLeft < 5)
            return VERR_BUFFER_OVERFLOW;
        pchDst[0] = g_achB64Alphabet[pb[0] >> 2];
        pchDst[1] = g_achB64Alphabet[((pb[0] & 0x03) << 4) | (pb[1] >> 4)];
        pchDst[2] = g_achB64Alphabet[((pb[1] & 0x0f) << 2) | (pb[2] >> 6)];
        pchDst[3] = g_achB64Alphabet[pb[2] & 0x3f];
        pchDst  += 4;
        cbLeft  -= 4;
        cchLine += 4;
        pb      += 3;
        cbData  -= 3;

        if (cchLine == g_cchB64Line && cbData > 0)
        {
            if (cbLeft < 3)
                return VERR_BUFFER_OVERFLOW;
            pchDst[0] = '\r';
            pchDst[1] = '\n';
            pchDst += 2;
            cbLeft -= 2;
            cchLine = 0;
        }
    }

    if (cbData > 0)
    {
        if (cbLeft < 5)
            return VERR_BUFFER_OVERFLOW;
        uint8_t const b1 = cbData == 2 ? pb[1] : 0;
        pchDst[0] = g_achB64Alphabet[pb[0] >> 2];
        pchDst[1] = g_achB64Alphabet[((pb[0] & 0x03) << 4) | (b1 >> 4)];
        pchDst[2] = cbData == 2 ? g_achB64Alphabet[(b1 & 0x0f) << 2] : '=';
        pchDst[3] = '=';
        pchDst += 4;
        cbLeft -= 4;
    }

    if (cbLeft < 1)
        return VERR_BUFFER_OVERFLOW;
    *pchDst = '\0';
    if (pcchActual)
        *pcchActual = static_cast<size_t>(pchDst - pszBuf);
    return VINF_SUCCESS;
}

/** A position in limited text; the end of the limit reads as a zero byte. */
struct RTBASE64CURSOR
{
    const char *pch;
    size_t      cchLeft;

    unsigned char peek() const
    {
        return cchLeft ? static_cast<unsigned char>(*pch) : '\0';
    }
    uint8_t peekClass() const
    {
        return g_abB64Class[peek()];
    }
    void advance()
    {
        pch++;
        cchLeft--;
    }
    void skipSpace()
    {
        while (cchLeft && g_abB64Class[static_cast<unsigned char>(*pch)] == g_bB64Space)
            advance();
    }
    /** Tells whether the cursor stands on a byte that is invalid and not the terminator. */
    bool atBadChar() const
    {
        return peekClass() == g_bB64Invalid && peek() != '\0';
    }
};

/**
 * Counts the padding characters at the cursor, skipping white space between
 * and after them.
 */
static size_t rtBase64CountPadding(RTBASE64CURSOR &Cursor)
{
    size_t cPad = 0;
    for (;;)
    {
        uint8_t const bClass = Cursor.peekClass();
        if (bClass == g_bB64Pad)
            cPad++;
        else if (bClass != g_bB64Space)
            return cPad;
        Cursor.advance();
    }
}

RTDECL(ssize_t) RTBase64DecodedSizeEx(const char *pszString, size_t cchStringMax, char **ppszEnd) RT_NOEXCEPT
{
    RTBASE64CURSOR Cursor = { pszString, cchStringMax };
    size_t cch = 0;
    for (;;)
    {
        uint8_t const bClass = Cursor.peekClass();
        if (bClass < 64)
            cch++;
        else if (bClass != g_bB64Space)
            break;
        Cursor.advance();
    }

    size_t cPad = 0;
    if (Cursor.peekClass() == g_bB64Pad)
    {
        cPad = rtBase64CountPadding(Cursor);
        if (cPad > 2)
            return -1;
        cch += cPad;
    }

    if (!ppszEnd && Cursor.atBadChar())
        return -1;
    if (cch % 4 != 0)
        return -1;
    size_t const cbFull = cch / 4 * 3;
    if (cbFull < cPad || cbFull - cPad > (~(size_t)0 >> 1))
        return -1;

    if (ppszEnd)
        *ppszEnd = const_cast<char *>(Cursor.pch);
    return static_cast<ssize_t>(cbFull - cPad);
}

RTDECL(ssize_t) RTBase64DecodedSize(const char *pszString, char **ppszEnd) RT_NOEXCEPT
{
    return RTBase64DecodedSizeEx(pszString, RTSTR_MAX, ppszEnd);
}

RTDECL(int) RTBase64DecodeEx(const char *pszString, size_t cchStringMax, void *pvData, size_t cbData,
                             size_t *pcbActual, char **ppszEnd) RT_NOEXCEPT
{
    RTBASE64CURSOR Cursor = { pszString, cchStringMax };
    uint8_t       *pbDst  = static_cast<uint8_t *>(pvData);
    size_t         cbLeft = cbData;
    uint8_t        abGroup[4];
    unsigned       cInGroup;

    /* Whole groups of four. */
    for (;;)
    {
        /* Fast path: four alphabet characters in a row.  Each byte is looked
           at only after the one before it proved to be neither the
           terminator nor outside the limit. */
        while (Cursor.cchLeft >= 4 && cbLeft >= 3)
        {
            const unsigned char *pb = reinterpret_cast<const unsigned char *>(Cursor.pch);
            uint8_t const b0 = g_abB64Class[pb[0]];
            if (b0 >= 64)
                break;
            uint8_t const b1 = g_abB64Class[pb[1]];
            if (b1 >= 64)
                break;
            uint8_t const b2 = g_abB64Class[pb[2]];
            if (b2 >= 64)
                break;
            uint8_t const b3 = g_abB64Class[pb[3]];
            if (b3 >= 64)
                break;
            pbDst[0] = static_cast<uint8_t>((b0 << 2) | (b1 >> 4));
            pbDst[1] = static_cast<uint8_t>((b1 << 4) | (b2 >> 2));
            pbDst[2] = static_cast<uint8_t>((b2 << 6) | b3);
            pbDst         += 3;
            cbLeft        -= 3;
            Cursor.pch    += 4;
            Cursor.cchLeft -= 4;
        }

        /* General path: white space allowed before each character. */
        for (cInGroup = 0; cInGroup < 4; cInGroup++)
        {
            Cursor.skipSpace();
            uint8_t const bClass = Cursor.peekClass();
            if (bClass >= 64)
                break;
            abGroup[cInGroup] = bClass;
            Cursor.advance();
        }
        if (cInGroup < 4)
            break;
        if (cbLeft < 3)
            return VERR_BUFFER_OVERFLOW;
        pbDst[0] = static_cast<uint8_t>((abGroup[0] << 2) | (abGroup[1] >> 4));
        pbDst[1] = static_cast<uint8_t>((abGroup[1] << 4) | (abGroup[2] >> 2));
        pbDst[2] = static_cast<uint8_t>((abGroup[2] << 6) | abGroup[3]);
        pbDst  += 3;
        cbLeft -= 3;
    }

    /* The group that was cut short, with its padding. */
    size_t cPad = 0;
    if (Cursor.peekClass() == g_bB64Pad)
    {
        cPad = rtBase64CountPadding(Cursor);
        if (cPad > 2)
            return VERR_INVALID_BASE64_ENCODING;
    }
    if (!ppszEnd && Cursor.atBadChar())
        return VERR_INVALID_BASE64_ENCODING;

    if (cInGroup != 0 || cPad != 0)
    {
        if (cInGroup + cPad != 4)
            return VERR_INVALID_BASE64_ENCODING;
        if (cInGroup == 2)
        {
            if (cbLeft < 1)
                return VERR_BUFFER_OVERFLOW;
            *pbDst++ = static_cast<uint8_t>((abGroup[0] << 2) | (abGroup[1] >> 4));
        }
        else
        {
            if (cbLeft < 2)
                return VERR_BUFFER_OVERFLOW;
            *pbDst++ = static_cast<uint8_t>((abGroup[0] << 2) | (abGroup[1] >> 4));
            *pbDst++ = static_cast<uint8_t>((abGroup[1] << 4) | (abGroup[2] >> 2));
        }
    }

    if (ppszEnd)
        *ppszEnd = const_cast<char *>(Cursor.pch);
    if (pcbActual)
        *pcbActual = static_cast<size_t>(pbDst - static_cast<uint8_t *>(pvData));
    return VINF_SUCCESS;
}

RTDECL(int) RTBase64Decode(const char *pszString, void *pvData, size_t cbData, size_t *pcbActual, char **ppszEnd) RT_NOEXCEPT
{
    return RTBase64DecodeEx(pszString, RTSTR_MAX, pvData, cbData, pcbActual, ppszEnd);
}
