/*
 * UTF-8 strings and code points.
 *
 * The library's one set of UTF-8 validity rules: decoding and encoding of
 * single code points (with inline fast paths for ASCII in front of the
 * exported decoders), validation and counting, purging of bad strings, and
 * the conversions from UTF-8 to UTF-16, to code-point arrays and to Latin-1,
 * and from Latin-1 to UTF-8.  Every string returned is freed with RTStrFree
 * (which also answers as RTUtf16Free and RTUniFree).
 *
 * Lengths are byte counts without the terminator; a length with all bits set
 * means "up to the terminator".
 */
#ifndef NELK_UTF8_H
#define NELK_UTF8_H

#include <nelk/types.h>
#include <nelk/err.h>

RT_C_DECLS_BEGIN

/** @name RTStrValidateEncodingEx flags.
 * @{ */
/** The string must be terminated within the given length. */
#define RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED     UINT32_C(0x00000001)
/** The string must fill exactly the given length (plus the terminator when
 *  RTSTR_VALIDATE_ENCODING_ZERO_TERMINATED is also given). */
#define RTSTR_VALIDATE_ENCODING_EXACT_LENGTH        UINT32_C(0x00000002)
/** @} */

/*
 * Validation and counting.
 */
RTDECL(int)     RTStrValidateEncoding(const char *psz) RT_NOEXCEPT;
RTDECL(int)     RTStrValidateEncodingEx(const char *psz, size_t cch, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(bool)    RTStrIsValidEncoding(const char *psz) RT_NOEXCEPT;
RTDECL(size_t)  RTStrUniLen(const char *psz) RT_NOEXCEPT;
RTDECL(int)     RTStrUniLenEx(const char *psz, size_t cch, size_t *pcCps) RT_NOEXCEPT;
RTDECL(size_t)  RTStrCalcUtf16Len(const char *psz) RT_NOEXCEPT;
RTDECL(int)     RTStrCalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) RT_NOEXCEPT;
RTDECL(size_t)  RTStrCalcLatin1Len(const char *psz) RT_NOEXCEPT;
RTDECL(int)     RTStrCalcLatin1LenEx(const char *psz, size_t cch, size_t *pcch) RT_NOEXCEPT;
RTDECL(size_t)  RTLatin1CalcUtf8Len(const char *psz) RT_NOEXCEPT;
RTDECL(int)     RTLatin1CalcUtf8LenEx(const char *psz, size_t cch, size_t *pcch) RT_NOEXCEPT;

/*
 * Code points.  The Internal forms take any byte; the inline forms below
 * handle ASCII themselves and call them only for bytes of 0x80 and above.
 */
RTDECL(int)     RTStrGetCpExInternal(const char **ppsz, PRTUNICP pCp) RT_NOEXCEPT;
RTDECL(int)     RTStrGetCpNExInternal(const char **ppsz, size_t *pcch, PRTUNICP pCp) RT_NOEXCEPT;
RTDECL(RTUNICP) RTStrGetCpInternal(const char *psz) RT_NOEXCEPT;
RTDECL(char *)  RTStrPutCpInternal(char *psz, RTUNICP CodePoint) RT_NOEXCEPT;
RTDECL(char *)  RTStrPrevCp(const char *pszStart, const char *psz) RT_NOEXCEPT;

/** The code point at @a psz; 0xFFFFFFFE when the sequence is invalid. */
DECLINLINE(RTUNICP) RTStrGetCp(const char *psz)
{
    unsigned char const uch = (unsigned char)*psz;
    if (uch < 0x80)
        return uch;
    return RTStrGetCpInternal(psz);
}

/** Decodes the code point at *ppsz and advances the cursor past it. */
DECLINLINE(int) RTStrGetCpEx(const char **ppsz, PRTUNICP pCp)
{
    unsigned char const uch = (unsigned char)**ppsz;
    if (uch < 0x80)
    {
        (*ppsz)++;
        *pCp = uch;
        return VINF_SUCCESS;
    }
    return RTStrGetCpExInternal(ppsz, pCp);
}

/** Decodes the code point at *ppsz within *pcch bytes, consuming them. */
DECLINLINE(int) RTStrGetCpNEx(const char **ppsz, size_t *pcch, PRTUNICP pCp)
{
    if (*pcch != 0)
    {
        unsigned char const uch = (unsigned char)**ppsz;
        if (uch < 0x80)
        {
            (*ppsz)++;
            (*pcch)--;
            *pCp = uch;
            return VINF_SUCCESS;
        }
    }
    return RTStrGetCpNExInternal(ppsz, pcch, pCp);
}

/** Writes the encoding of a code point (room for six bytes) and returns the
 *  position behind it. */
DECLINLINE(char *) RTStrPutCp(char *psz, RTUNICP CodePoint)
{
    if (CodePoint < 0x80)
    {
        *psz++ = (char)CodePoint;
        return psz;
    }
    return RTStrPutCpInternal(psz, CodePoint);
}

/** The number of bytes RTStrPutCp writes for a code point. */
DECLINLINE(size_t) RTStrCpSize(RTUNICP CodePoint)
{
    if (CodePoint < 0x80)
        return 1;
    if (CodePoint < 0x800)
        return 2;
    if (CodePoint < 0x10000)
        return (CodePoint >= 0xd800 && CodePoint <= 0xdfff) || CodePoint >= 0xfffe ? 1 : 3;
    if (CodePoint < 0x200000)
        return 4;
    if (CodePoint < 0x4000000)
        return 5;
    if (CodePoint <= 0x7fffffff)
        return 6;
    return 1;
}

/*
 * Conversions.
 */
RTDECL(int)     RTStrToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                                  size_t *pcwc, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrToUni(const char *pszString, PRTUNICP *ppaCps) RT_NOEXCEPT;
RTDECL(int)     RTStrToUniEx(const char *pszString, size_t cchString, PRTUNICP *ppaCps, size_t cCps,
                             size_t *pcCps) RT_NOEXCEPT;
RTDECL(int)     RTStrToLatin1Tag(const char *pszString, char **ppszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTStrToLatin1ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                                   size_t *pcch, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTLatin1ToUtf8Tag(const char *pszString, char **ppszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)     RTLatin1ToUtf8ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                                    size_t *pcch, const char *pszTag) RT_NOEXCEPT;

#define RTStrToUtf16(pszString, ppwszString) \
    RTStrToUtf16Tag((pszString), (ppwszString), RTSTR_TAG)
#define RTStrToUtf16Ex(pszString, cchString, ppwsz, cwc, pcwc) \
    RTStrToUtf16ExTag((pszString), (cchString), (ppwsz), (cwc), (pcwc), RTSTR_TAG)
#define RTStrToLatin1(pszString, ppszString) \
    RTStrToLatin1Tag((pszString), (ppszString), RTSTR_TAG)
#define RTStrToLatin1Ex(pszString, cchString, ppsz, cch, pcch) \
    RTStrToLatin1ExTag((pszString), (cchString), (ppsz), (cch), (pcch), RTSTR_TAG)
#define RTLatin1ToUtf8(pszString, ppszString) \
    RTLatin1ToUtf8Tag((pszString), (ppszString), RTSTR_TAG)
#define RTLatin1ToUtf8Ex(pszString, cchString, ppsz, cch, pcch) \
    RTLatin1ToUtf8ExTag((pszString), (cchString), (ppsz), (cch), (pcch), RTSTR_TAG)

/*
 * Purging.
 */
/** Replaces every byte at which decoding fails with '?'; returns the count. */
RTDECL(size_t)   RTStrPurgeEncoding(char *psz) RT_NOEXCEPT;
/** Replaces every code point outside the (first, last) pairs, ended by a pair
 *  with first 0, by chReplacement; the count replaced, or -1. */
RTDECL(intptr_t) RTStrPurgeComplementSet(char *psz, PCRTUNICP puszValidPairs, char chReplacement) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_UTF8_H */
