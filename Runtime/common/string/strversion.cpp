/*
 * Version string comparison (RTStrVersionCompare).
 *
 * Both strings are cut into blocks, one pair per step: runs of decimal
 * digits, which compare by value, and runs of other characters, which compare
 * as case-insensitive text, except for the pre-release words (RC, PRE, GAMMA,
 * BETA, ALPHA, with an optional number joined to them), which carry negative
 * values so that "1.0_RC1" sorts below "1.0".  One punctuation character
 * after a block is its separator.
 */
#include "strtonum-digits.h"

#include <nelk/strnum.h>
#include <nelk/uni.h>
#include <nelk/err.h>

#include <cstring>

/** One block of a version string. */
struct RTSTRVERBLOCK
{
    const char *pszStart;   /**< Where the block's text starts. */
    size_t      cch;        /**< The block's length; 0 at the end of the string. */
    bool        fNumeric;   /**< Compares by value. */
    int32_t     iValue;     /**< The value when numeric, else 0. */
};

/** The pre-release words, compared with exact case and length. */
static const struct { const char *pszWord; size_t cchWord; int32_t iValue; } g_aVerWords[] =
{
    { "RC",    2, -100000 },
    { "PRE",   3, -200000 },
    { "GAMMA", 5, -300000 },
    { "BETA",  4, -400000 },
    { "ALPHA", 5, -500000 },
};

/** Punctuation: the ASCII ranges '!'-'/', ':'-'@', '['-'`' and '{'-'~'. */
static inline bool rtStrVerIsPunct(char ch)
{
    return (ch >= '!' && ch <= '/') || (ch >= ':' && ch <= '@') || (ch >= '[' && ch <= '`') || (ch >= '{' && ch <= '~');
}

/** Reads a run of decimal digits as a signed 32-bit value; false when it is too big. */
static bool rtStrVerReadNumber(const char *pszDigits, int32_t *piValue)
{
    return RTStrToInt32Ex(pszDigits, nullptr, 10, piValue) != VWRN_NUMBER_TOO_BIG;
}

/** Cuts the next block off @a psz and returns the position behind it and its separator. */
static const char *rtStrVerNextBlock(const char *psz, RTSTRVERBLOCK *pBlock)
{
    pBlock->pszStart = psz;
    pBlock->fNumeric = false;
    pBlock->iValue   = 0;

    const char *pszEnd = psz;
    if (*psz == '\0')
    {
        pBlock->cch = 0;
        return psz;
    }

    if (rtStrIsDecDigit(*psz))
    {
        while (rtStrIsDecDigit(*pszEnd))
            pszEnd++;
        int32_t iValue;
        if (rtStrVerReadNumber(psz, &iValue))
        {
            pBlock->fNumeric = true;
            pBlock->iValue   = iValue;
        }
    }
    else
    {
        pszEnd++;
        while (*pszEnd != '\0' && !rtStrIsDecDigit(*pszEnd) && !rtStrVerIsPunct(*pszEnd))
            pszEnd++;

        /* A revision marker: "...r" in front of digits hands its 'r' to the next block. */
        if (pszEnd - psz >= 2 && pszEnd[-1] == 'r' && rtStrIsDecDigit(*pszEnd))
            pszEnd--;

        size_t const cchWord = (size_t)(pszEnd - psz);
        for (const auto &Word : g_aVerWords)
        {
            if (Word.cchWord != cchWord || std::memcmp(Word.pszWord, psz, cchWord) != 0)
                continue;
            pBlock->fNumeric = true;
            pBlock->iValue   = Word.iValue;
            if (rtStrIsDecDigit(*pszEnd))
            {
                const char *pszDigits = pszEnd;
                while (rtStrIsDecDigit(*pszEnd))
                    pszEnd++;
                int32_t iNumber;
                if (rtStrVerReadNumber(pszDigits, &iNumber) && iNumber != 0)
                    pBlock->iValue = Word.iValue + iNumber - 1;
            }
            break;
        }
    }

    pBlock->cch = (size_t)(pszEnd - psz);
    if (rtStrVerIsPunct(*pszEnd))
        pszEnd++;
    return pszEnd;
}

/** Compares two blocks as text: case-insensitively over the shorter length,
 *  then the shorter one is the smaller. */
static int rtStrVerCompareText(const RTSTRVERBLOCK &Block1, const RTSTRVERBLOCK &Block2)
{
    size_t const cchCommon = Block1.cch < Block2.cch ? Block1.cch : Block2.cch;
    int iDiff = cchCommon ? RTStrNICmp(Block1.pszStart, Block2.pszStart, cchCommon) : 0;
    if (iDiff == 0 && Block1.cch != Block2.cch)
        iDiff = Block1.cch < Block2.cch ? -1 : 1;
    return iDiff < 0 ? -1 : iDiff > 0 ? 1 : 0;
}

RTDECL(int) RTStrVersionCompare(const char *pszVer1, const char *pszVer2) RT_NOEXCEPT
{
    while (*pszVer1 != '\0' || *pszVer2 != '\0')
    {
        RTSTRVERBLOCK Block1, Block2;
        pszVer1 = rtStrVerNextBlock(pszVer1, &Block1);
        pszVer2 = rtStrVerNextBlock(pszVer2, &Block2);

        if (Block1.fNumeric && Block2.fNumeric && Block1.iValue != Block2.iValue)
            return Block1.iValue < Block2.iValue ? -1 : 1;

        if (Block1.fNumeric != Block2.fNumeric)
        {
            const RTSTRVERBLOCK &Numeric = Block1.fNumeric ? Block1 : Block2;
            const RTSTRVERBLOCK &Other   = Block1.fNumeric ? Block2 : Block1;
            if (Numeric.iValue == 0 && Other.cch == 0)
                continue;               /* "1.0" against "1": a zero against nothing. */
            if (Numeric.iValue < 0)
                return Block1.fNumeric ? -1 : 1; /* A pre-release word sorts below anything else. */
        }

        int const iDiff = rtStrVerCompareText(Block1, Block2);
        if (iDiff != 0)
            return iDiff;
    }
    return 0;
}
