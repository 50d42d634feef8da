/*
 * UTF-16 strings: allocation, length, copying, case-sensitive comparison,
 * validation, code points, purging, and the conversions from UTF-16 to UTF-8
 * and to Latin-1.
 *
 * rtUtf16DecodeSeq is the one UTF-16 decoder of this file: surrogate pairs
 * are combined when the low half lies within the limit, and the units 0xFFFE
 * and 0xFFFF are refused except by validation, which lets them pass.  The
 * conversions scan first and then write through the caller-buffer rule of
 * utf-8-internal.h, like the UTF-8 conversions.
 */
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>

#include <cstring>

#include "utf-8-internal.h"

/**
 * Decodes the code point at @a pwc within @a cwcLeft units (>= 1).
 *
 * @returns VINF_SUCCESS, VERR_INVALID_UTF16_ENCODING (a bad surrogate) or
 *          VERR_CODE_POINT_ENDIAN_INDICATOR (0xFFFE, 0xFFFF; accepted as code
 *          points when @a fAcceptEndian is set).
 */
static inline int rtUtf16DecodeSeq(PCRTUTF16 pwc, size_t cwcLeft, bool fAcceptEndian, RTUNICP *pCp, size_t *pcwc)
{
    RTUTF16 const wc = pwc[0];
    // Every unit outside 0xD800 to 0xDFFF stands for itself, apart from 0xFFFE and 0xFFFF without
    // the accept flag. The terminator also takes this path, so decoding it succeeds with code
    // point 0 and a length of one.
    if (wc < 0xd800 || (wc >= 0xe000 && (wc < 0xfffe || fAcceptEndian)))
    {
        *pCp = wc;
        *pcwc = 1;
        return VINF_SUCCESS;
    }
    *pCp = RTUNICP_INVALID;
    // This test has to come before the surrogate tests: 0xFFFE and 0xFFFF are also above 0xDC00
    // and would otherwise be reported as bad surrogates.
    if (wc >= 0xfffe)
        return VERR_CODE_POINT_ENDIAN_INDICATOR;
    // Only 0xD800 to 0xDFFF is left here. A low half without a high half in front is refused, and
    // so is a high half that is the last unit within the limit.
    if (wc >= 0xdc00 || cwcLeft < 2)
        return VERR_INVALID_UTF16_ENCODING;
    // With an unlimited count this read still stays inside a terminated string: the high half is
    // not the terminator, so the next unit is at worst the terminator, which the range check
    // refuses. Example: 0xD83D, 0xDE00 gives 0x10000 + ((0x3D << 10) | 0x200) = 0x1F600.
    RTUTF16 const wcLow = pwc[1];
    if (wcLow < 0xdc00 || wcLow > 0xdfff)
        return VERR_INVALID_UTF16_ENCODING;
    *pCp = 0x10000 + ((static_cast<RTUNICP>(wc & 0x3ff) << 10) | (wcLow & 0x3ff));
    *pcwc = 2;
    return VINF_SUCCESS;
}

/**
 * Walks a UTF-16 string by code points up to the terminator or @a cwc units,
 * calling @a Fn (code point) for each code point from 0x80 up and for each
 * ASCII unit on its own, and @a FnAscii (units, count, &done) for each run of
 * two or more units from 1 to 0x7F, which it may take whole; done receives
 * the units it took, and a failure ends the walk after them.
 *
 * @returns The first decode failure, the first failure of @a Fn or
 *          @a FnAscii, or VINF_SUCCESS.
 */
template<typename FnCodePoint, typename FnAsciiRun>
static inline int rtUtf16Walk(PCRTUTF16 pwsz, size_t cwc, bool fAcceptEndian, size_t *pcwcScanned, FnCodePoint Fn,
                              FnAsciiRun FnAscii)
{
    PCRTUTF16 pwc = pwsz;
    size_t    cwcLeft = cwc;
    int       rc = VINF_SUCCESS;
    // The limit is tested before the unit is read, so a string without a terminator is not read
    // beyond cwc units.
    while (cwcLeft > 0 && *pwc != 0)
    {
        if (*pwc < 0x80)
        {
            rc = rtStrWalkAscii(pwc, cwcLeft, Fn, FnAscii);
            if (RT_FAILURE(rc))
                break;
            // Nothing is advanced here because rtStrWalkAscii takes pwc and cwcLeft by reference
            // and has already moved them past what was consumed.
            continue;
        }
        RTUNICP uc;
        size_t  cwcSeq;
        rc = rtUtf16DecodeSeq(pwc, cwcLeft, fAcceptEndian, &uc, &cwcSeq);
        if (RT_FAILURE(rc))
            break;
        // The cursor moves only after Fn has succeeded, so on failure the scanned count ends in
        // front of the refused code point and not behind it.
        rc = Fn(uc);
        if (RT_FAILURE(rc))
            break;
        pwc += cwcSeq;
        cwcLeft -= cwcSeq;
    }
    if (pcwcScanned)
        *pcwcScanned = cwc - cwcLeft;
    return rc;
}

/** The ASCII-run step of the measuring walks: one output element per unit. */
static inline auto rtUtf16CountAscii(size_t &cOutput)
{
    // The done argument can be ignored, since rtStrWalkAscii presets it to the whole run. The
    // counter is captured by reference and must outlive the returned lambda.
    return [&cOutput](PCRTUTF16, size_t cwcRun, size_t *) { cOutput += cwcRun; return VINF_SUCCESS; };
}

/** Rounds a UTF-16 allocation size up to whole units. */
static size_t rtUtf16AlignSize(size_t cb)
{
    return cb + (cb & 1);
}


/*
 * Allocation and duplication.
 */

RTDECL(PRTUTF16) RTUtf16AllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT
{
    // A request for 0 or 1 bytes still yields one whole unit, so there is room for the terminator
    // stored below.
    cb = RT_MAX(rtUtf16AlignSize(cb), sizeof(RTUTF16));
    PRTUTF16 pwsz = static_cast<PRTUTF16>(RTMemAllocTag(cb, pszTag));
    if (pwsz)
        *pwsz = 0;
    return pwsz;
}

// Resizes a string in place of the caller's pointer. A size of 0 frees the string and nulls the
// pointer, a null old string makes this a plain allocation, and on failure *ppwsz keeps its old
// value.
RTDECL(int) RTUtf16ReallocTag(PRTUTF16 *ppwsz, size_t cbNew, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppwsz))
        return VERR_INVALID_POINTER;
    cbNew = rtUtf16AlignSize(cbNew);
    PRTUTF16 pwszOld = *ppwsz;
    if (cbNew == 0)
    {
        RTMemFree(pwszOld);
        *ppwsz = nullptr;
        return VINF_SUCCESS;
    }

    PRTUTF16 pwszNew;
    if (pwszOld)
    {
        // The result goes into its own variable so that a failed reallocation does not overwrite
        // the caller's only pointer to the old string.
        pwszNew = static_cast<PRTUTF16>(RTMemReallocTag(pwszOld, cbNew, pszTag));
        if (!pwszNew)
            return VERR_NO_STR_MEMORY;
    }
    else
    {
        pwszNew = static_cast<PRTUTF16>(RTMemAllocTag(cbNew, pszTag));
        if (!pwszNew)
            return VERR_NO_UTF16_MEMORY;
        pwszNew[0] = 0;
    }
    // The last unit is zeroed in all cases, which terminates a string that was cut by shrinking.
    // Example: "abcdef" resized to 6 bytes has 3 units, unit 2 becomes 0 and "ab" remains. After
    // growing, the old terminator still ends the string earlier.
    pwszNew[cbNew / sizeof(RTUTF16) - 1] = 0;
    *ppwsz = pwszNew;
    return VINF_SUCCESS;
}

RTDECL(PRTUTF16) RTUtf16DupTag(PCRTUTF16 pwszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pwszString))
        return nullptr;
    size_t const cb = (RTUtf16Len(pwszString) + 1) * sizeof(RTUTF16);
    return static_cast<PRTUTF16>(RTMemDupTag(pwszString, cb, pszTag));
}

RTDECL(int) RTUtf16DupExTag(PRTUTF16 *ppwszString, PCRTUTF16 pwszString, size_t cwcExtra,
                            const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppwszString) || !RT_VALID_PTR(pwszString))
        return VERR_INVALID_POINTER;
    size_t const cwc = RTUtf16Len(pwszString) + 1;
    // The string length is subtracted from the maximum instead of being added to cwcExtra, so the
    // check itself cannot wrap, and the byte count computed below cannot either.
    if (cwcExtra > RTSTR_UNLIMITED / sizeof(RTUTF16) - cwc)
        return VERR_NO_MEMORY;
    PRTUTF16 pwszNew = static_cast<PRTUTF16>(RTMemAllocTag((cwc + cwcExtra) * sizeof(RTUTF16), pszTag));
    if (!pwszNew)
        return VERR_NO_MEMORY;
    // Only the string and its terminator are copied; the cwcExtra units behind them are left unset
    // for the caller to fill.
    std::memcpy(pwszNew, pwszString, cwc * sizeof(RTUTF16));
    *ppwszString = pwszNew;
    return VINF_SUCCESS;
}


/*
 * Length.
 */

RTDECL(size_t) RTUtf16Len(PCRTUTF16 pwszString) RT_NOEXCEPT
{
    if (!pwszString)
        return 0;
    PCRTUTF16 pwc = pwszString;
    while (*pwc)
        pwc++;
    return static_cast<size_t>(pwc - pwszString);
}

// Returns the position of the terminator, or null when the first cwcMax units hold none. A null
// string also gives null, so callers that must tell the two cases apart have to test the string
// themselves.
RTDECL(PCRTUTF16) RTUtf16End(PCRTUTF16 pwszString, size_t cwcMax) RT_NOEXCEPT
{
    if (!pwszString)
        return nullptr;
    for (size_t off = 0; off < cwcMax; off++)
        if (pwszString[off] == 0)
            return &pwszString[off];
    return nullptr;
}

RTDECL(size_t) RTUtf16NLen(PCRTUTF16 pwszString, size_t cwcMax) RT_NOEXCEPT
{
    PCRTUTF16 pwszEnd = RTUtf16End(pwszString, cwcMax);
    // RTUtf16End gives null for a null string as well as for a missing terminator; without this
    // test a null string would be reported as cwcMax units long.
    if (!pwszString)
        return 0;
    return pwszEnd ? static_cast<size_t>(pwszEnd - pwszString) : cwcMax;
}

RTDECL(int) RTUtf16NLenEx(PCRTUTF16 pwszString, size_t cwcMax, size_t *pcwc) RT_NOEXCEPT
{
    PCRTUTF16 pwszEnd = RTUtf16End(pwszString, cwcMax);
    if (!pwszEnd)
    {
        *pcwc = cwcMax;
        return VERR_BUFFER_OVERFLOW;
    }
    *pcwc = static_cast<size_t>(pwszEnd - pwszString);
    return VINF_SUCCESS;
}


/*
 * Copying.
 */

RTDECL(int) RTUtf16Copy(PRTUTF16 pwszDst, size_t cwcDst, PCRTUTF16 pwszSrc) RT_NOEXCEPT
{
    size_t const cwcSrc = RTUtf16Len(pwszSrc);
    // Strictly less, because the terminator needs a unit too. Example: "abc" needs cwcDst of 4;
    // with 3 the destination receives "ab" and the status is VERR_BUFFER_OVERFLOW.
    if (cwcSrc < cwcDst)
    {
        std::memcpy(pwszDst, pwszSrc, cwcSrc * sizeof(RTUTF16));
        pwszDst[cwcSrc] = 0;
        return VINF_SUCCESS;
    }
    // A destination of zero units is left untouched; cwcDst - 1 would wrap around for it.
    if (cwcDst != 0)
    {
        std::memcpy(pwszDst, pwszSrc, (cwcDst - 1) * sizeof(RTUTF16));
        pwszDst[cwcDst - 1] = 0;
    }
    return VERR_BUFFER_OVERFLOW;
}

RTDECL(int) RTUtf16CopyAscii(PRTUTF16 pwszDst, size_t cwcDst, const char *pszSrc) RT_NOEXCEPT
{
    if (cwcDst == 0)
        return VERR_BUFFER_OVERFLOW;

    int    rc = VINF_SUCCESS;
    size_t off = 0;
    for (; pszSrc[off] != '\0'; off++)
    {
        // One unit is kept back for the terminator. With cwcDst of 3 and "abcd", units 0 and 1 are
        // stored, the loop stops at off = 2, and the terminator goes there.
        if (off + 1 >= cwcDst)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        unsigned char const uch = static_cast<unsigned char>(pszSrc[off]);
        if (uch < 0x80)
            pwszDst[off] = uch;
        else
        {
            // A byte that is not ASCII is replaced by 0x7F and copying goes on, so the caller gets
            // a complete string along with VERR_OUT_OF_RANGE. If the buffer runs out later, the
            // overflow status replaces this one.
            pwszDst[off] = 0x7f;
            rc = VERR_OUT_OF_RANGE;
        }
    }
    pwszDst[off] = 0;
    return rc;
}

RTDECL(int) RTUtf16Cat(PRTUTF16 pwszDst, size_t cwcDst, PCRTUTF16 pwszSrc) RT_NOEXCEPT
{
    // The old string must end within cwcDst units. That makes offEnd less than cwcDst, so the copy
    // always has at least one unit for its terminator. Example: "abc" in 8 units leaves 5, enough
    // for 4 more units and the terminator.
    PCRTUTF16 pwszEnd = RTUtf16End(pwszDst, cwcDst);
    if (!pwszEnd)
        return VERR_INVALID_PARAMETER;
    size_t const offEnd = static_cast<size_t>(pwszEnd - pwszDst);
    return RTUtf16Copy(pwszDst + offEnd, cwcDst - offEnd, pwszSrc);
}

RTDECL(int) RTUtf16CatAscii(PRTUTF16 pwszDst, size_t cwcDst, const char *pszSrc) RT_NOEXCEPT
{
    PCRTUTF16 pwszEnd = RTUtf16End(pwszDst, cwcDst);
    if (!pwszEnd)
        return VERR_INVALID_PARAMETER;
    size_t const offEnd = static_cast<size_t>(pwszEnd - pwszDst);
    return RTUtf16CopyAscii(pwszDst + offEnd, cwcDst - offEnd, pszSrc);
}


/*
 * Comparison.
 */

RTDECL(int) RTUtf16Cmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT
{
    if (pwsz1 == pwsz2)
        return 0;
    if (!pwsz1)
        return -1;
    if (!pwsz2)
        return 1;
    for (;;)
    {
        RTUTF16 const wc1 = *pwsz1++;
        RTUTF16 const wc2 = *pwsz2++;
        // Units are compared, not code points, so a surrogate pair sorts below units from 0xE000
        // up, although its code point is higher. RTUtf16CmpUtf8 orders by code point instead. The
        // difference of two 16-bit values always fits in an int.
        if (wc1 != wc2)
            return static_cast<int>(wc1) - static_cast<int>(wc2);
        if (wc1 == 0)
            return 0;
    }
}

RTDECL(int) RTUtf16CmpAscii(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT
{
    for (;;)
    {
        RTUTF16 const wc = *pwsz1++;
        unsigned char const uch = static_cast<unsigned char>(*psz2++);
        if (wc != uch)
            return wc < uch ? -1 : 1;
        if (wc == 0)
            return 0;
    }
}

/** Folds an ASCII upper-case letter to lower case. */
static unsigned rtUtf16FoldAscii(unsigned uValue)
{
    return uValue >= 'A' && uValue <= 'Z' ? uValue + ('a' - 'A') : uValue;
}

RTDECL(int) RTUtf16ICmpAscii(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT
{
    for (;;)
    {
        RTUTF16 const wc = *pwsz1++;
        unsigned char const uch = static_cast<unsigned char>(*psz2++);
        if (wc != uch)
        {
            if (wc >= 0x80)
                return 1;
            // Units that differ only in ASCII case fold to the same value and the loop goes on. A
            // terminator folds to itself, so a string that ends early differs here, and the zero
            // test below is reached only when both strings end together.
            if (rtUtf16FoldAscii(wc) != rtUtf16FoldAscii(uch))
                return wc < uch ? -1 : 1;
        }
        if (wc == 0)
            return 0;
    }
}

// Compares by code point, decoding both strings in step. A null string counts as empty.
RTDECL(int) RTUtf16CmpUtf8(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT
{
    static const RTUTF16 s_wszEmpty[1] = { 0 };
    if (!pwsz1)
        pwsz1 = s_wszEmpty;
    if (!psz2)
        psz2 = "";

    const uint8_t *pb2 = reinterpret_cast<const uint8_t *>(psz2);
    for (;;)
    {
        RTUNICP uc1;
        size_t  cwc1;
        // The UTF-16 side is decoded first, so a bad sequence there gives 1 even when the UTF-8
        // side is bad at the same position; a bad sequence only on the UTF-8 side gives -1.
        if (RT_FAILURE(rtUtf16DecodeSeq(pwsz1, RTSTR_UNLIMITED, false, &uc1, &cwc1)))
            return 1;
        RTUNICP uc2;
        size_t  cb2;
        if (RT_FAILURE(rtUtf8DecodeSeq(pb2, RTSTR_UNLIMITED, &uc2, &cb2)))
            return -1;
        if (uc1 != uc2)
            return uc1 < uc2 ? -1 : 1;
        if (uc1 == 0)
            return 0;
        // The two cursors advance by different amounts for the same code point: U+1F600 takes 2
        // units here and 4 bytes on the other side.
        pwsz1 += cwc1;
        pb2 += cb2;
    }
}


/*
 * Validation.
 */

RTDECL(int) RTUtf16ValidateEncodingEx(PCRTUTF16 pwsz, size_t cwc, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags & ~RTSTR_VALIDATE_ENCODING_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pwsz))
        return VERR_INVALID_POINTER;
    size_t cwcScanned;
    // The callbacks accept everything, so only the decoder can fail the walk. The ASCII callback
    // leaves done at its preset value, which takes the whole run.
    int rc = rtUtf16Walk(pwsz, cwc, true /*fAcceptEndian*/, &cwcScanned, [](RTUNICP) { return VINF_SUCCESS; },
                         [](PCRTUTF16, size_t, size_t *) { return VINF_SUCCESS; });
    if (RT_FAILURE(rc))
        return rc;
    // The length flags are judged only after the encoding has proved good, so an encoding error
    // takes precedence over an overflow or underflow status.
    return rtStrCheckValidateLength(cwcScanned, cwc, fFlags);
}

RTDECL(int) RTUtf16ValidateEncoding(PCRTUTF16 pwsz) RT_NOEXCEPT
{
    return RTUtf16ValidateEncodingEx(pwsz, RTSTR_UNLIMITED, 0);
}

RTDECL(bool) RTUtf16IsValidEncoding(PCRTUTF16 pwsz) RT_NOEXCEPT
{
    return RT_SUCCESS(RTUtf16ValidateEncodingEx(pwsz, RTSTR_UNLIMITED, 0));
}


/*
 * Code points.
 */

RTDECL(RTUNICP) RTUtf16GetCpInternal(PCRTUTF16 pwsz) RT_NOEXCEPT
{
    RTUNICP uc;
    size_t  cwc;
    // The status can be dropped because the decoder stores RTUNICP_INVALID on failure, and that is
    // what the caller receives.
    rtUtf16DecodeSeq(pwsz, RTSTR_UNLIMITED, false, &uc, &cwc);
    return uc;
}

RTDECL(int) RTUtf16GetCpExInternal(PCRTUTF16 *ppwsz, PRTUNICP pCp) RT_NOEXCEPT
{
    size_t cwc;
    // A bad unit is stepped over singly, so a caller's loop makes progress and can decode again at
    // the next unit. The terminator decodes as code point 0 and is stepped over as well, so the
    // caller must stop on it.
    int rc = rtUtf16DecodeSeq(*ppwsz, RTSTR_UNLIMITED, false, pCp, &cwc);
    *ppwsz += RT_SUCCESS(rc) ? cwc : 1;
    return rc;
}

RTDECL(PRTUTF16) RTUtf16PutCpInternal(PRTUTF16 pwsz, RTUNICP uc) RT_NOEXCEPT
{
    // Surrogates, 0xFFFE, 0xFFFF and values above 0x10FFFF have no form here and are written as
    // 0x7F. Up to two units are written without a terminator, and the position behind them is
    // returned.
    if (uc < 0xd800 || (uc >= 0xe000 && uc <= 0xfffd))
        *pwsz++ = static_cast<RTUTF16>(uc);
    else if (uc >= 0x10000 && uc <= 0x10ffff)
    {
        // Taking off 0x10000 leaves 20 bits, ten for each half. Example: 0x1F600 becomes 0xF600,
        // giving 0xD800 | 0x3D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
        uc -= 0x10000;
        *pwsz++ = static_cast<RTUTF16>(0xd800 | (uc >> 10));
        *pwsz++ = static_cast<RTUTF16>(0xdc00 | (uc & 0x3ff));
    }
    else
        *pwsz++ = 0x7f;
    return pwsz;
}


/*
 * Conversion to UTF-8.
 */

/** Measures the UTF-8 form of a UTF-16 string within @a cwc units. */
static int rtUtf16CalcUtf8Len(PCRTUTF16 pwsz, size_t cwc, size_t *pcch)
{
    size_t cch = 0;
    int rc = rtUtf16Walk(pwsz, cwc, false, nullptr, [&](RTUNICP uc)
    {
        // These thresholds must agree with those in rtUtf16WriteUtf8, because the buffer is sized
        // from this sum.
        cch += uc < 0x80 ? 1 : uc < 0x800 ? 2 : uc < 0x10000 ? 3 : 4;
        return VINF_SUCCESS;
    }, rtUtf16CountAscii(cch));
    *pcch = cch;
    return rc;
}

/** Writes a scanned UTF-16 string as UTF-8, at most cchMax - 1 bytes and a
 *  terminator. */
static int rtUtf16WriteUtf8(PCRTUTF16 pwsz, size_t cwc, char *pszOut, size_t cchMax)
{
    char  *pch = pszOut;
    // cchMax must be at least 1 or this wraps; rtStrConvertIntoBuffer ensures it by passing a
    // capacity greater than the measured length.
    size_t cchLeft = cchMax - 1;
    int rc = rtUtf16Walk(pwsz, cwc, false, nullptr, [&](RTUNICP uc)
    {
        if (uc < 0x80)
        {
            if (cchLeft < 1)
                return VERR_BUFFER_OVERFLOW;
            *pch++ = static_cast<char>(uc);
            cchLeft--;
            return VINF_SUCCESS;
        }
        size_t const cbSeq = uc < 0x800 ? 2 : uc < 0x10000 ? 3 : 4;
        // The whole sequence has to fit before any of it is written, so the output never ends in
        // the middle of a code point.
        if (cchLeft < cbSeq)
            return VERR_BUFFER_OVERFLOW;
        pch = RTStrPutCpInternal(pch, uc);
        cchLeft -= cbSeq;
        return VINF_SUCCESS;
    }, [&](PCRTUTF16 pwcRun, size_t cwcRun, size_t *pcwcDone)
    { return rtStrStoreAsciiRun(pwcRun, cwcRun, pcwcDone, pch, cchLeft); });
    *pch = '\0';
    return rc;
}

/** String allocation for UTF-8 and Latin-1 output. */
static void *rtUtf16AllocStr(size_t cb, const char *pszTag)
{
    return RTStrAllocTag(cb, pszTag);
}

RTDECL(int) RTUtf16CalcUtf8LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) RT_NOEXCEPT
{
    // On failure the caller receives RTSTR_UNLIMITED instead of the partial count that the scan
    // leaves in cch.
    size_t cch = 0;
    int rc = RT_VALID_PTR(pwsz) ? rtUtf16CalcUtf8Len(pwsz, cwc, &cch) : VERR_INVALID_POINTER;
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cch : RTSTR_UNLIMITED;
    return rc;
}

RTDECL(size_t) RTUtf16CalcUtf8Len(PCRTUTF16 pwsz) RT_NOEXCEPT
{
    size_t cch;
    // A result of 0 means either an empty string or a failure; RTUtf16CalcUtf8LenEx tells them
    // apart.
    return RT_SUCCESS(RTUtf16CalcUtf8LenEx(pwsz, RTSTR_UNLIMITED, &cch)) ? cch : 0;
}

RTDECL(int) RTUtf16ToUtf8ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                               size_t *pcch, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pwszString) || !RT_VALID_PTR(ppsz))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    // Scanning first means that a bad string is refused before *ppsz or *pcch is touched.
    int rc = rtUtf16CalcUtf8Len(pwszString, cwcString, &cchResult);
    if (RT_FAILURE(rc))
        return rc;
    // The required length is stored in *pcch even when the caller's buffer is too small. Example:
    // units 0x41, 0xE9 need 3 bytes, so a buffer of 4 is filled, while one of 3 gives
    // VERR_BUFFER_OVERFLOW with *pcch set to 3.
    return rtStrConvertIntoBuffer(cchResult, ppsz, cch, pcch, VERR_NO_STR_MEMORY, pszTag, rtUtf16AllocStr,
                                  [&](char *pszOut, size_t cchMax)
                                  { return rtUtf16WriteUtf8(pwszString, cwcString, pszOut, cchMax); });
}

RTDECL(int) RTUtf16ToUtf8Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    // The output pointer is nulled before the source is checked, so after this point it is null on
    // every failure.
    if (!RT_VALID_PTR(pwszString))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    int rc = rtUtf16CalcUtf8Len(pwszString, RTSTR_UNLIMITED, &cchResult);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertAlloc(cchResult, ppszString, VERR_NO_STR_MEMORY, pszTag, rtUtf16AllocStr,
                             [&](char *pszOut, size_t cchMax)
                             { return rtUtf16WriteUtf8(pwszString, RTSTR_UNLIMITED, pszOut, cchMax); });
}


/*
 * Conversion to Latin-1.
 */

/** Measures the Latin-1 form of a UTF-16 string within @a cwc units. */
static int rtUtf16CalcLatin1Len(PCRTUTF16 pwsz, size_t cwc, size_t *pcch)
{
    size_t cch = 0;
    int rc = rtUtf16Walk(pwsz, cwc, false, nullptr, [&](RTUNICP uc)
    {
        // Latin-1 covers exactly the code points up to 0xFF, so anything higher ends the scan.
        // Whichever comes first in the string, such a code point or a bad surrogate, decides the
        // status.
        if (uc > 0xff)
            return VERR_NO_TRANSLATION;
        cch++;
        return VINF_SUCCESS;
    }, rtUtf16CountAscii(cch));
    *pcch = cch;
    return rc;
}

/** Writes a scanned UTF-16 string (all units below 0x100) as Latin-1. */
static int rtUtf16WriteLatin1(PCRTUTF16 pwsz, size_t cwc, char *pszOut, size_t cchMax)
{
    char  *pch = pszOut;
    size_t cchLeft = cchMax - 1;
    int rc = rtUtf16Walk(pwsz, cwc, false, nullptr, [&](RTUNICP uc)
    {
        // Each code point is one output byte, so a single element of room is enough. The scan has
        // already refused values above 0xFF, which the narrowing cast below would cut.
        if (cchLeft < 1)
            return VERR_BUFFER_OVERFLOW;
        *pch++ = static_cast<char>(static_cast<unsigned char>(uc));
        cchLeft--;
        return VINF_SUCCESS;
    }, [&](PCRTUTF16 pwcRun, size_t cwcRun, size_t *pcwcDone)
    { return rtStrStoreAsciiRun(pwcRun, cwcRun, pcwcDone, pch, cchLeft); });
    *pch = '\0';
    return rc;
}

RTDECL(int) RTUtf16CalcLatin1LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) RT_NOEXCEPT
{
    size_t cch = 0;
    int rc = RT_VALID_PTR(pwsz) ? rtUtf16CalcLatin1Len(pwsz, cwc, &cch) : VERR_INVALID_POINTER;
    if (pcch)
        *pcch = RT_SUCCESS(rc) ? cch : RTSTR_UNLIMITED;
    return rc;
}

RTDECL(size_t) RTUtf16CalcLatin1Len(PCRTUTF16 pwsz) RT_NOEXCEPT
{
    size_t cch;
    return RT_SUCCESS(RTUtf16CalcLatin1LenEx(pwsz, RTSTR_UNLIMITED, &cch)) ? cch : 0;
}

RTDECL(int) RTUtf16ToLatin1ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                                 size_t *pcch, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pwszString) || !RT_VALID_PTR(ppsz))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    // Both the encoding and the Latin-1 range are checked for the whole string here, before a
    // buffer is chosen or allocated.
    int rc = rtUtf16CalcLatin1Len(pwszString, cwcString, &cchResult);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertIntoBuffer(cchResult, ppsz, cch, pcch, VERR_NO_STR_MEMORY, pszTag, rtUtf16AllocStr,
                                  [&](char *pszOut, size_t cchMax)
                                  { return rtUtf16WriteLatin1(pwszString, cwcString, pszOut, cchMax); });
}

RTDECL(int) RTUtf16ToLatin1Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    if (!RT_VALID_PTR(pwszString))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    int rc = rtUtf16CalcLatin1Len(pwszString, RTSTR_UNLIMITED, &cchResult);
    if (RT_FAILURE(rc))
        return rc;
    return rtStrConvertAlloc(cchResult, ppszString, VERR_NO_STR_MEMORY, pszTag, rtUtf16AllocStr,
                             [&](char *pszOut, size_t cchMax)
                             { return rtUtf16WriteLatin1(pwszString, RTSTR_UNLIMITED, pszOut, cchMax); });
}


/*
 * Purging.
 */

RTDECL(intptr_t) RTUtf16PurgeComplementSet(PRTUTF16 pwsz, PCRTUNICP puszValidPairs, char chReplacement) RT_NOEXCEPT
{
    unsigned char const uchReplacement = static_cast<unsigned char>(chReplacement);
    // The replacement must be a single non-zero ASCII character: a zero would end the string at
    // the first replacement.
    if (uchReplacement == 0 || uchReplacement >= 0x80)
        return -1;
    if (!rtUniIsValidPairList(puszValidPairs) || !RT_VALID_PTR(pwsz))
        return -1;

    intptr_t cReplaced = 0;
    PRTUTF16 pwc = pwsz;
    while (*pwc != 0)
    {
        RTUNICP uc;
        size_t  cwcSeq;
        // Replacement happens in place during the walk, so units replaced before a bad surrogate,
        // 0xFFFE or 0xFFFF stay replaced when -1 is returned.
        if (RT_FAILURE(rtUtf16DecodeSeq(pwc, RTSTR_UNLIMITED, false, &uc, &cwcSeq)))
            return -1;
        if (!rtUniIsInPairList(puszValidPairs, uc))
        {
            // Both halves of a pair are overwritten, which keeps the string length unchanged and
            // leaves no lone surrogate. The count rises by one for each code point, so a replaced
            // pair changes two units but counts once.
            for (size_t off = 0; off < cwcSeq; off++)
                pwc[off] = uchReplacement;
            cReplaced++;
        }
        pwc += cwcSeq;
    }
    return cReplaced;
}
