/*
 * Case-insensitive comparison, search, in-place case conversion and case
 * predicates of UTF-8 and UTF-16 strings.
 *
 * Everything here works code point by code point over the Unicode tables of
 * unidata.cpp (through rtUniCpMapToUpper, rtUniCpMapToLower and rtUniCpFlags).
 * UTF-8 is decoded and encoded through <nelk/utf8.h>, UTF-16 through
 * <nelk/utf16.h>; ASCII takes an inline path without a table walk.  No
 * function returns a status: an invalid UTF-8 sequence makes the comparisons
 * fall back to comparing the rest byte by byte, and the conversions and
 * predicates step over it.
 */
#include <nelk/uni.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <cstring>


/*
 * Code-point helpers.
 */

static inline RTUNICP rtUniCpToUpper(RTUNICP uc)
{
    if (uc < 0x80)
        return uc >= 'a' && uc <= 'z' ? uc - 0x20 : uc;
    return rtUniCpMapToUpper(uc);
}

static inline RTUNICP rtUniCpToLower(RTUNICP uc)
{
    if (uc < 0x80)
        return uc >= 'A' && uc <= 'Z' ? uc + 0x20 : uc;
    return rtUniCpMapToLower(uc);
}

/**
 * Folded equality of two code points.
 *
 * @returns 0 when they are equal, have the same upper-case mapping or the
 *          same lower-case mapping; otherwise lower(uc1) - lower(uc2) as a
 *          signed 32-bit value.
 */
static inline int32_t rtUniCpFoldedCompare(RTUNICP uc1, RTUNICP uc2)
{
    if (uc1 == uc2)
        return 0;
    if (rtUniCpToUpper(uc1) == rtUniCpToUpper(uc2))
        return 0;
    return static_cast<int32_t>(rtUniCpToLower(uc1) - rtUniCpToLower(uc2));
}

static inline bool rtUtf16IsSurrogate(RTUTF16 wc)
{
    return wc >= 0xd800 && wc <= 0xdfff;
}

static inline bool rtUtf16IsHighSurrogate(RTUTF16 wc)
{
    return wc >= 0xd800 && wc <= 0xdbff;
}

static inline bool rtUtf16IsLowSurrogate(RTUTF16 wc)
{
    return wc >= 0xdc00 && wc <= 0xdfff;
}

/** The code point of a surrogate pair (the units are not checked). */
static inline RTUNICP rtUtf16CombinePair(RTUTF16 wcHigh, RTUTF16 wcLow)
{
    return 0x10000 + ((static_cast<RTUNICP>(wcHigh & 0x3ff) << 10) | (wcLow & 0x3ff));
}



/*
 * ASCII fast path of the comparisons.
 */

/** Lower-cases the ASCII letters of eight ASCII bytes at once. */
static inline uint64_t rtStrAsciiFoldLower8(uint64_t u64)
{
    uint64_t const fGeA = u64 + UINT64_C(0x3f3f3f3f3f3f3f3f);   /* bit 7 set where byte >= 'A' */
    uint64_t const fGtZ = u64 + UINT64_C(0x2525252525252525);   /* bit 7 set where byte >  'Z' */
    uint64_t const fUpper = fGeA & ~fGtZ & UINT64_C(0x8080808080808080);
    return u64 | (fUpper >> 2);
}

/**
 * Length of the leading run of 8-byte words in which both strings hold only
 * ASCII without a terminator and are equal after ASCII case folding; at most
 * cbMax bytes.
 *
 * Such a run compares equal under the code-point rules too, so the callers
 * skip it and decode from its end.  A word is only loaded when it does not
 * cross a page boundary, so the load cannot fault even where it reads bytes
 * behind a terminator in the same page; the sanitizer would flag those bytes,
 * hence the exemption.
 */
__attribute__((no_sanitize("address")))
static size_t rtStrICmpAsciiRun(const char *psz1, const char *psz2, size_t cbMax)
{
    uint64_t const fHigh = UINT64_C(0x8080808080808080);
    size_t off = 0;
    while (cbMax - off >= 8)
    {
        uintptr_t const uAddr1 = (uintptr_t)(psz1 + off);
        uintptr_t const uAddr2 = (uintptr_t)(psz2 + off);
        if ((uAddr1 & PAGE_OFFSET_MASK_RT) > PAGE_SIZE_RT - 8 || (uAddr2 & PAGE_OFFSET_MASK_RT) > PAGE_SIZE_RT - 8)
            break;
        uint64_t u1, u2;
        __builtin_memcpy(&u1, psz1 + off, 8);
        __builtin_memcpy(&u2, psz2 + off, 8);
        if ((u1 | u2) & fHigh)
            break;                                              /* non-ASCII: decode it */
        if ((u1 - UINT64_C(0x0101010101010101)) & ~u1 & fHigh)
            break;                                              /* terminator in the first string */
        if (u1 != u2 && rtStrAsciiFoldLower8(u1) != rtStrAsciiFoldLower8(u2))
            break;                                              /* a difference (or the second string's end) */
        off += 8;
    }
    return off;
}

/*
 * UTF-8 comparison and search.
 */

RTDECL(int) RTStrICmp(const char *psz1, const char *psz2) RT_NOEXCEPT
{
    if (psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;

    for (unsigned cSteps = 0;; cSteps++)
    {
        if ((cSteps & 7) == 0)
        {
            size_t const cbSkip = rtStrICmpAsciiRun(psz1, psz2, SIZE_MAX);
            psz1 += cbSkip;
            psz2 += cbSkip;
        }

        const char *pszCp1 = psz1;
        RTUNICP     uc1;
        if (RT_FAILURE(RTStrGetCpEx(&psz1, &uc1)))
            return RTStrCmp(pszCp1, psz2);

        const char *pszCp2 = psz2;
        RTUNICP     uc2;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &uc2)))
            return RTStrCmp(pszCp1, pszCp2);

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        if (uc1 == 0)
            return 0;
    }
}


RTDECL(int) RTStrNICmp(const char *psz1, const char *psz2, size_t cchMax) RT_NOEXCEPT
{
    if (cchMax == 0 || psz1 == psz2)
        return 0;
    if (!psz1)
        return -1;
    if (!psz2)
        return 1;

    /* The limit counts the first string's bytes; the second string's code
       point is decoded within the same remaining count but may use fewer or
       more bytes (case pairs of different encoded lengths). */
    size_t cchLeft = cchMax;
    for (unsigned cSteps = 0;; cSteps++)
    {
        if ((cSteps & 7) == 0)
        {
            size_t const cbSkip = rtStrICmpAsciiRun(psz1, psz2, cchLeft);
            if (cbSkip == cchLeft)
                return 0;
            psz1    += cbSkip;
            psz2    += cbSkip;
            cchLeft -= cbSkip;
        }

        const char *pszCp1   = psz1;
        size_t      cchLeft1 = cchLeft;
        RTUNICP     uc1;
        if (RT_FAILURE(RTStrGetCpNEx(&psz1, &cchLeft1, &uc1)))
            return RTStrNCmp(pszCp1, psz2, cchLeft);

        const char *pszCp2   = psz2;
        size_t      cchLeft2 = cchLeft;
        RTUNICP     uc2;
        if (RT_FAILURE(RTStrGetCpNEx(&psz2, &cchLeft2, &uc2)))
            return RTStrNCmp(pszCp1, pszCp2, cchLeft);

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        if (uc1 == 0 || cchLeft1 == 0)
            return 0;
        cchLeft = cchLeft1;
    }
}


RTDECL(char *) RTStrIStr(const char *pszHaystack, const char *pszNeedle) RT_NOEXCEPT
{
    if (!pszHaystack || !pszNeedle)
        return nullptr;
    if (*pszNeedle == '\0')
        return const_cast<char *>(pszHaystack);

    /* The needle's first code point picks the candidates; the rest of the
       needle is compared behind each candidate.  An invalid first byte
       decodes to 0xFFFFFFFE and matches invalid haystack bytes. */
    const char *pszNeedleRest = pszNeedle;
    RTUNICP     ucNeedle;
    RTStrGetCpEx(&pszNeedleRest, &ucNeedle);
    size_t const  cchNeedleRest = std::strlen(pszNeedleRest);
    RTUNICP const ucLower = rtUniCpToLower(ucNeedle);
    RTUNICP const ucUpper = rtUniCpToUpper(ucNeedle);
    bool const    fNoCase = ucLower == ucNeedle && ucUpper == ucNeedle;

    for (;;)
    {
        const char *pszCandidate = pszHaystack;
        RTUNICP     uc;
        RTStrGetCpEx(&pszHaystack, &uc);
        if (uc == 0)
            return nullptr;
        bool const fCandidate = fNoCase ? uc == ucNeedle : uc == ucUpper || uc == ucLower;
        if (fCandidate && RTStrNICmp(pszHaystack, pszNeedleRest, cchNeedleRest) == 0)
            return const_cast<char *>(pszCandidate);
    }
}


/*
 * UTF-8 case conversion and predicates.
 */

/**
 * Maps every code point of @a psz in place.  A mapping is kept only when it
 * encodes to as many bytes as the original, so the string keeps its length;
 * invalid bytes stay as they are.
 */
template<bool a_fUpper>
static char *rtStrConvertCase(char *psz)
{
    if (!psz)
        return psz;

    char *pszCur = psz;
    for (;;)
    {
        unsigned char const uch = static_cast<unsigned char>(*pszCur);
        if (uch < 0x80)
        {
            if (uch == 0)
                break;
            *pszCur++ = static_cast<char>(a_fUpper ? rtUniCpToUpper(uch) : rtUniCpToLower(uch));
            continue;
        }

        const char *pszNext = pszCur;
        RTUNICP     uc;
        if (RT_SUCCESS(RTStrGetCpExInternal(&pszNext, &uc)))
        {
            RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(uc) : rtUniCpMapToLower(uc);
            if (ucMapped != uc && RTStrCpSize(ucMapped) == RTStrCpSize(uc))
                RTStrPutCp(pszCur, ucMapped);
        }
        /* On failure the decoder has moved one byte on: the byte stays. */
        pszCur = psz + (pszNext - psz);
    }
    return psz;
}

RTDECL(char *) RTStrToLower(char *psz) RT_NOEXCEPT
{
    return rtStrConvertCase<false>(psz);
}

RTDECL(char *) RTStrToUpper(char *psz) RT_NOEXCEPT
{
    return rtStrConvertCase<true>(psz);
}

/** Tells whether some code point of @a psz has one of the flags in @a fMask;
 *  invalid bytes are skipped and a null string has none. */
static bool rtStrHasCpWithFlags(const char *psz, uint8_t fMask)
{
    if (!psz)
        return false;
    for (;;)
    {
        RTUNICP uc;
        int const rc = RTStrGetCpEx(&psz, &uc);
        if (RT_FAILURE(rc))
            continue;
        if (uc == 0)
            return false;
        uint8_t fFlags;
        if (uc < 0x80)
            fFlags = uc >= 'A' && uc <= 'Z' ? RTUNI_UPPER : uc >= 'a' && uc <= 'z' ? RTUNI_LOWER : 0;
        else
            fFlags = rtUniCpFlags(uc);
        if (fFlags & fMask)
            return true;
    }
}

RTDECL(bool) RTStrIsCaseFoldable(const char *psz) RT_NOEXCEPT
{
    return rtStrHasCpWithFlags(psz, RTUNI_UPPER | RTUNI_LOWER);
}

RTDECL(bool) RTStrIsUpperCased(const char *psz) RT_NOEXCEPT
{
    return !rtStrHasCpWithFlags(psz, RTUNI_LOWER);
}

RTDECL(bool) RTStrIsLowerCased(const char *psz) RT_NOEXCEPT
{
    return !rtStrHasCpWithFlags(psz, RTUNI_UPPER);
}


/*
 * UTF-16.
 */

RTDECL(int) RTUtf16ICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;

    /* Both strings move in step, so an index valid in one is valid in the
       other up to the first difference. */
    PCRTUTF16 const pwszStart1 = pwsz1;
    for (;;)
    {
        RTUTF16 const wc1 = *pwsz1;
        RTUTF16 const wc2 = *pwsz2;
        if (wc1 == wc2)
        {
            if (wc1 == 0)
                return 0;
            pwsz1++;
            pwsz2++;
            continue;
        }

        RTUNICP uc1;
        RTUNICP uc2;
        bool    fSkipsTerminator = false;
        if (!rtUtf16IsSurrogate(wc1) || !rtUtf16IsSurrogate(wc2))
        {
            uc1 = wc1;
            uc2 = wc2;
            pwsz1++;
            pwsz2++;
        }
        else if (rtUtf16IsHighSurrogate(wc1))
        {
            /* Each side with its own next unit. */
            if (!rtUtf16IsLowSurrogate(pwsz1[1]))
                return static_cast<int>(wc1) - static_cast<int>(wc2);
            uc1 = rtUtf16CombinePair(wc1, pwsz1[1]);
            uc2 = rtUtf16CombinePair(wc2, pwsz2[1]);
            fSkipsTerminator = pwsz2[1] == 0;
            pwsz1 += 2;
            pwsz2 += 2;
        }
        else
        {
            /* A low surrogate: each side with its previous unit. */
            if (pwsz1 == pwszStart1 || !rtUtf16IsHighSurrogate(pwsz1[-1]))
                return static_cast<int>(wc1) - static_cast<int>(wc2);
            uc1 = rtUtf16CombinePair(pwsz1[-1], wc1);
            uc2 = rtUtf16CombinePair(pwsz2[-1], wc2);
            pwsz1++;
            pwsz2++;
        }

        int32_t const iDiff = rtUniCpFoldedCompare(uc1, uc2);
        if (iDiff != 0)
            return iDiff;
        /* A broken pair in the second string whose second unit is the
           terminator must not be walked past. */
        if (fSkipsTerminator)
            return static_cast<int>(wc1) - static_cast<int>(wc2);
    }
}


RTDECL(int) RTUtf16ICmpUtf8(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT
{
    /* A null string equals the empty string. */
    static const RTUTF16 s_wszEmpty[1] = { 0 };
    if (!pwsz1)
        pwsz1 = s_wszEmpty;
    if (!psz2)
        psz2 = "";

    for (;;)
    {
        RTUNICP uc1;
        if (RT_FAILURE(RTUtf16GetCpEx(&pwsz1, &uc1)))
            return 1;
        RTUNICP uc2;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &uc2)))
            return -1;
        if (uc1 == uc2)
        {
            if (uc1 == 0)
                return 0;
            continue;
        }
        if (   rtUniCpToUpper(uc1) == rtUniCpToUpper(uc2)
            || rtUniCpToLower(uc1) == rtUniCpToLower(uc2))
            continue;
        return uc1 < uc2 ? -1 : 1;
    }
}


/**
 * Maps every code point of @a pwsz in place without changing its length: a
 * unit keeps its mapping only within the basic plane, a surrogate pair only
 * outside it; broken surrogates stay as they are.
 */
template<bool a_fUpper>
static PRTUTF16 rtUtf16ConvertCase(PRTUTF16 pwsz)
{
    if (!pwsz)
        return pwsz;

    PRTUTF16 pwc = pwsz;
    for (;;)
    {
        RTUTF16 const wc = *pwc;
        if (wc == 0)
            break;
        if (wc < 0x80)
        {
            *pwc++ = static_cast<RTUTF16>(a_fUpper ? rtUniCpToUpper(wc) : rtUniCpToLower(wc));
            continue;
        }
        if (!rtUtf16IsHighSurrogate(wc))
        {
            RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(wc) : rtUniCpMapToLower(wc);
            if (ucMapped < 0x10000)
                *pwc = static_cast<RTUTF16>(ucMapped);
            pwc++;
            continue;
        }
        if (!rtUtf16IsLowSurrogate(pwc[1]))
        {
            pwc++;
            continue;
        }
        RTUNICP const uc       = rtUtf16CombinePair(wc, pwc[1]);
        RTUNICP const ucMapped = a_fUpper ? rtUniCpMapToUpper(uc) : rtUniCpMapToLower(uc);
        if (ucMapped != uc && ucMapped >= 0x10000)
            RTUtf16PutCp(pwc, ucMapped);
        pwc += 2;
    }
    return pwsz;
}

RTDECL(PRTUTF16) RTUtf16ToLower(PRTUTF16 pwsz) RT_NOEXCEPT
{
    return rtUtf16ConvertCase<false>(pwsz);
}

RTDECL(PRTUTF16) RTUtf16ToUpper(PRTUTF16 pwsz) RT_NOEXCEPT
{
    return rtUtf16ConvertCase<true>(pwsz);
}
