/*
 * The conversions, counts and validations take runs of ASCII characters
 * whole rather than one code point at a time.  These tests build strings
 * from pieces (ASCII runs of several lengths, multi-byte characters, bytes
 * and units that are invalid or have no translation) and check every result
 * against one computed code point by code point, for every length limit:
 * a run that is cut by the limit, ends at a terminator inside the limit,
 * or meets an invalid sequence must give what the single-step walk gives.
 *
 * Each limited input is also fed from an exact-size heap copy of the bytes
 * within the limit, so a sanitizer build catches any read past the limit.
 */
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** The pieces strings are made of: ASCII runs and the characters around them. */
const char *const g_apszPieces[] =
{
    "a", "Zq", "0123456789abcdefXYZ", "\x01", "\x7f",
    "\xc2\x80", "\xc3\xa9", "\xc3\xbf", "\xc4\x80", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
    "\xf4\x90\x80\x80",                 /* beyond U+10FFFF: no UTF-16 form */
    "\x80", "\xc3", "\xed\xa0\x80",     /* invalid: stray continuation, cut sequence, surrogate */
};

/** The code points within @a cch bytes, decoded one at a time. */
struct CPWALK
{
    int                  rc;
    size_t               cbScanned;
    std::vector<RTUNICP> aCps;
};

CPWALK walkCodePoints(const char *psz, size_t cch)
{
    CPWALK Walk = { VINF_SUCCESS, 0, {} };
    const char *pszCur  = psz;
    size_t      cchLeft = cch;
    while (cchLeft > 0 && *pszCur != '\0')
    {
        const char *pszStart = pszCur;
        RTUNICP     uc;
        int const   rc = RTStrGetCpNEx(&pszCur, &cchLeft, &uc);
        if (RT_FAILURE(rc))
        {
            Walk.rc = rc;
            pszCur  = pszStart;
            break;
        }
        Walk.aCps.push_back(uc);
    }
    Walk.cbScanned = (size_t)(pszCur - psz);
    return Walk;
}

/** The UTF-16 form of code points, or the status that refuses one. */
int utf16Of(const std::vector<RTUNICP> &aCps, std::vector<RTUTF16> &aUnits)
{
    for (RTUNICP uc : aCps)
    {
        if (uc > 0x10ffff)
            return VERR_CANT_RECODE_AS_UTF16;
        if (uc >= 0x10000)
        {
            aUnits.push_back((RTUTF16)(0xd800 | ((uc - 0x10000) >> 10)));
            aUnits.push_back((RTUTF16)(0xdc00 | ((uc - 0x10000) & 0x3ff)));
        }
        else
            aUnits.push_back((RTUTF16)uc);
    }
    return VINF_SUCCESS;
}

/** The Latin-1 form of code points, or the status that refuses one. */
int latin1Of(const std::vector<RTUNICP> &aCps, std::string &strOut)
{
    for (RTUNICP uc : aCps)
    {
        if (uc > 0xff)
            return VERR_NO_TRANSLATION;
        strOut += (char)uc;
    }
    return VINF_SUCCESS;
}

/** Every string of one to three pieces. */
std::vector<std::string> pieceStrings()
{
    std::vector<std::string> aStrs;
    size_t const cPieces = RT_ELEMENTS(g_apszPieces);
    for (size_t i = 0; i < cPieces; i++)
        for (size_t j = 0; j <= cPieces; j++)
            for (size_t k = 0; k <= cPieces; k++)
            {
                std::string str = g_apszPieces[i];
                if (j < cPieces)
                    str += g_apszPieces[j];
                if (k < cPieces)
                    str += g_apszPieces[k];
                aStrs.push_back(str);
            }
    /* A terminator inside the limit ends a run. */
    aStrs.push_back(std::string("abc\0def", 7));
    aStrs.push_back(std::string("\xc3\xa9xy\0\xc3\xa9", 7));
    return aStrs;
}

/** Checks the UTF-8 functions on @a psz within @a cch against the single-step walk. */
void checkUtf8(const char *psz, size_t cch, const std::string &strWhat)
{
    SCOPED_TRACE(strWhat);
    CPWALK const Walk = walkCodePoints(psz, cch);

    EXPECT_EQ(RTStrValidateEncodingEx(psz, cch, 0), Walk.rc);
    EXPECT_EQ(RTStrValidateEncodingEx(psz, cch, 1),
              RT_FAILURE(Walk.rc) ? Walk.rc : Walk.cbScanned < cch ? VINF_SUCCESS : VERR_BUFFER_OVERFLOW);

    size_t c = 0;
    EXPECT_EQ(RTStrUniLenEx(psz, cch, &c), Walk.rc);
    if (RT_SUCCESS(Walk.rc))
    {
        EXPECT_EQ(c, Walk.aCps.size());
    }

    PRTUNICP paCps = nullptr;
    EXPECT_EQ(RTStrToUniEx(psz, cch, &paCps, 0, &c), Walk.rc);
    if (RT_SUCCESS(Walk.rc) && paCps)
    {
        EXPECT_EQ(std::vector<RTUNICP>(paCps, paCps + c), Walk.aCps);
        EXPECT_EQ(paCps[c], 0U);
    }
    RTMemFree(paCps);

    std::vector<RTUTF16> aUnits;
    /* A code point without a translation ends the walk before a later decode failure. */
    int rcUtf16 = utf16Of(Walk.aCps, aUnits);
    if (RT_SUCCESS(rcUtf16))
        rcUtf16 = Walk.rc;
    EXPECT_EQ(RTStrCalcUtf16LenEx(psz, cch, &c), rcUtf16);
    if (RT_SUCCESS(rcUtf16))
    {
        EXPECT_EQ(c, aUnits.size());
    }
    PRTUTF16 pwsz = nullptr;
    EXPECT_EQ(RTStrToUtf16Ex(psz, cch, &pwsz, 0, &c), rcUtf16);
    if (RT_SUCCESS(rcUtf16) && pwsz)
    {
        EXPECT_EQ(std::vector<RTUTF16>(pwsz, pwsz + c), aUnits);
        EXPECT_EQ(pwsz[c], 0);
    }
    RTUtf16Free(pwsz);

    std::string strLatin1;
    int rcLatin1 = latin1Of(Walk.aCps, strLatin1);
    if (RT_SUCCESS(rcLatin1))
        rcLatin1 = Walk.rc;
    EXPECT_EQ(RTStrCalcLatin1LenEx(psz, cch, &c), rcLatin1);
    if (RT_SUCCESS(rcLatin1))
    {
        EXPECT_EQ(c, strLatin1.size());
    }
    char *pszLatin1 = nullptr;
    EXPECT_EQ(RTStrToLatin1Ex(psz, cch, &pszLatin1, 0, &c), rcLatin1);
    if (RT_SUCCESS(rcLatin1) && pszLatin1)
    {
        EXPECT_EQ(std::string(pszLatin1, c + 1), strLatin1 + '\0');
    }
    RTStrFree(pszLatin1);
}

/** Checks the UTF-16 functions on @a pwsz within @a cwc against @a aCps, the
 *  code points before the first invalid unit, and @a rcExpect, its status. */
void checkUtf16(PCRTUTF16 pwsz, size_t cwc, std::vector<RTUNICP> aCps, int rcExpect, const std::string &strWhat)
{
    SCOPED_TRACE(strWhat);
    std::string strUtf8;
    for (RTUNICP uc : aCps)
    {
        char achCp[8];
        strUtf8.append(achCp, (size_t)(RTStrPutCp(achCp, uc) - achCp));
    }
    std::string strLatin1;
    int rcLatin1 = latin1Of(aCps, strLatin1);
    if (RT_SUCCESS(rcLatin1))
        rcLatin1 = rcExpect;

    /* Validation accepts the endian indicators that the conversions refuse. */
    int const rcValidate = rcExpect == VERR_CODE_POINT_ENDIAN_INDICATOR ? VINF_SUCCESS : rcExpect;
    EXPECT_EQ(RTUtf16ValidateEncodingEx(pwsz, cwc, 0), rcValidate);

    size_t c = 0;
    EXPECT_EQ(RTUtf16CalcUtf8LenEx(pwsz, cwc, &c), rcExpect);
    if (RT_SUCCESS(rcExpect))
    {
        EXPECT_EQ(c, strUtf8.size());
    }
    char *psz = nullptr;
    EXPECT_EQ(RTUtf16ToUtf8Ex(pwsz, cwc, &psz, 0, &c), rcExpect);
    if (RT_SUCCESS(rcExpect) && psz)
    {
        EXPECT_EQ(std::string(psz, c + 1), strUtf8 + '\0');
    }
    RTStrFree(psz);

    EXPECT_EQ(RTUtf16CalcLatin1LenEx(pwsz, cwc, &c), rcLatin1);
    if (RT_SUCCESS(rcLatin1))
    {
        EXPECT_EQ(c, strLatin1.size());
    }
    psz = nullptr;
    EXPECT_EQ(RTUtf16ToLatin1Ex(pwsz, cwc, &psz, 0, &c), rcLatin1);
    if (RT_SUCCESS(rcLatin1) && psz)
    {
        EXPECT_EQ(std::string(psz, c + 1), strLatin1 + '\0');
    }
    RTStrFree(psz);
}

std::string hexOf(const void *pv, size_t cb)
{
    std::string str;
    char        szByte[4];
    for (size_t i = 0; i < cb; i++)
    {
        snprintf(szByte, sizeof(szByte), "%02x", static_cast<const uint8_t *>(pv)[i]);
        str += szByte;
    }
    return str;
}

} /* anonymous namespace */


TEST(AsciiRuns, Utf8AgreesWithSingleStepWalk)
{
    for (const std::string &str : pieceStrings())
    {
        std::string const strHex = hexOf(str.data(), str.size());
        checkUtf8(str.c_str(), RTSTR_MAX, strHex + " unlimited");
        for (size_t cch = 0; cch <= str.size() + 1; cch++)
        {
            checkUtf8(str.c_str(), cch, strHex + " limit " + std::to_string(cch));
            if (cch <= str.size())
            {
                std::unique_ptr<char[]> pchExact(new char[cch ? cch : 1]);
                std::memcpy(pchExact.get(), str.data(), cch);
                checkUtf8(pchExact.get(), cch, strHex + " exact " + std::to_string(cch));
            }
        }
    }
}

TEST(AsciiRuns, Utf16AgreesWithSingleStepWalk)
{
    /* Valid strings: the units of each prefix of code points, cut anywhere. */
    for (const std::string &str : pieceStrings())
    {
        CPWALK const Walk = walkCodePoints(str.c_str(), RTSTR_MAX);
        std::vector<RTUTF16> aUnits;
        if (RT_FAILURE(Walk.rc) || RT_FAILURE(utf16Of(Walk.aCps, aUnits)))
            continue;
        std::string const strHex = hexOf(aUnits.data(), aUnits.size() * sizeof(RTUTF16));
        std::vector<RTUTF16> aTerminated(aUnits);
        aTerminated.push_back(0);
        checkUtf16(aTerminated.data(), RTSTR_MAX, Walk.aCps, VINF_SUCCESS, strHex + " unlimited");

        size_t cwcWhole = 0;      /* units of the code points wholly within the limit */
        size_t cCps     = 0;
        for (size_t cwc = 0; cwc <= aUnits.size() + 1; cwc++)
        {
            while (cCps < Walk.aCps.size() && cwcWhole + (Walk.aCps[cCps] >= 0x10000 ? 2 : 1) <= cwc)
                cwcWhole += Walk.aCps[cCps++] >= 0x10000 ? 2 : 1;
            /* A limit between the halves of a pair leaves a lone high surrogate. */
            bool const fCut = cwc < aUnits.size() && cwcWhole < cwc;
            std::vector<RTUNICP> aCps(Walk.aCps.begin(), Walk.aCps.begin() + (ptrdiff_t)cCps);
            int const rc = fCut ? VERR_INVALID_UTF16_ENCODING : VINF_SUCCESS;
            checkUtf16(aTerminated.data(), cwc, aCps, rc, strHex + " limit " + std::to_string(cwc));
            if (cwc <= aUnits.size())
            {
                std::unique_ptr<RTUTF16[]> pwcExact(new RTUTF16[cwc ? cwc : 1]);
                std::memcpy(pwcExact.get(), aUnits.data(), cwc * sizeof(RTUTF16));
                checkUtf16(pwcExact.get(), cwc, aCps, rc, strHex + " exact " + std::to_string(cwc));
            }
        }
    }

    /* ASCII runs ending at a terminator and at units the conversions refuse. */
    static const struct
    {
        RTUTF16              awc[12];
        std::vector<RTUNICP> aCps;      /* the code points, when valid */
        int                  rc;
    } s_aCases[] =
    {
        { { 'a', 'b', 'c', 0, 'd' },                      { 'a', 'b', 'c' },       VINF_SUCCESS },
        { { 'a', 'b', 0x7f, 0x80, 'c' },                  { 'a', 'b', 0x7f, 0x80, 'c' }, VINF_SUCCESS },
        { { 'a', 'b', 'c', 'd', 'e', 'f', 0xdc00, 'g' },  { },                     VERR_INVALID_UTF16_ENCODING },
        { { 'a', 'b', 'c', 'd', 'e', 0xd800, 'f' },       { },                     VERR_INVALID_UTF16_ENCODING },
        { { 'a', 'b', 'c', 'd', 0xfffe, 'e' },            { },                     VERR_CODE_POINT_ENDIAN_INDICATOR },
        { { 'a', 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x100 },   { 'a', 1, 2, 3, 4, 5, 6, 0x100 }, VINF_SUCCESS },
    };
    for (const auto &Case : s_aCases)
        checkUtf16(Case.awc, RTSTR_MAX, Case.aCps, Case.rc, hexOf(Case.awc, sizeof(Case.awc)));
}
