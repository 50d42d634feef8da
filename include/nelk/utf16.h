/*
 * UTF-16 and Latin-1 strings, and the current code page.
 *
 * UTF-16 string allocation, length, copying, comparison, validation, code
 * point access and purging; the conversions from UTF-16 to UTF-8 and Latin-1
 * and from Latin-1 to UTF-16; and the conversions between UTF-8 and the
 * process's ANSI code page.  UTF-16 lengths count units without the
 * terminator; allocation sizes count bytes.  Strings returned are freed with
 * RTUtf16Free (or RTStrFree for UTF-8 and Latin-1 results).
 */
#ifndef NELK_UTF16_H
#define NELK_UTF16_H

#include <nelk/types.h>
#include <nelk/err.h>

RT_C_DECLS_BEGIN

/*
 * Allocation and duplication.
 */
RTDECL(PRTUTF16) RTUtf16AllocTag(size_t cb, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ReallocTag(PRTUTF16 *ppwsz, size_t cbNew, const char *pszTag) RT_NOEXCEPT;
RTDECL(PRTUTF16) RTUtf16DupTag(PCRTUTF16 pwszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTUtf16DupExTag(PRTUTF16 *ppwszString, PCRTUTF16 pwszString, size_t cwcExtra,
                                 const char *pszTag) RT_NOEXCEPT;

#define RTUtf16Alloc(cb)                    RTUtf16AllocTag((cb), RTSTR_TAG)
#define RTUtf16Realloc(ppwsz, cbNew)        RTUtf16ReallocTag((ppwsz), (cbNew), RTSTR_TAG)
#define RTUtf16Dup(pwszString)              RTUtf16DupTag((pwszString), RTSTR_TAG)
#define RTUtf16DupEx(ppwszString, pwszString, cwcExtra) \
    RTUtf16DupExTag((ppwszString), (pwszString), (cwcExtra), RTSTR_TAG)

/*
 * Length.
 */
RTDECL(size_t)   RTUtf16Len(PCRTUTF16 pwszString) RT_NOEXCEPT;
RTDECL(size_t)   RTUtf16NLen(PCRTUTF16 pwszString, size_t cwcMax) RT_NOEXCEPT;
RTDECL(int)      RTUtf16NLenEx(PCRTUTF16 pwszString, size_t cwcMax, size_t *pcwc) RT_NOEXCEPT;
RTDECL(PCRTUTF16) RTUtf16End(PCRTUTF16 pwszString, size_t cwcMax) RT_NOEXCEPT;

/*
 * Copying.
 */
RTDECL(int)      RTUtf16Copy(PRTUTF16 pwszDst, size_t cwcDst, PCRTUTF16 pwszSrc) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CopyAscii(PRTUTF16 pwszDst, size_t cwcDst, const char *pszSrc) RT_NOEXCEPT;
RTDECL(int)      RTUtf16Cat(PRTUTF16 pwszDst, size_t cwcDst, PCRTUTF16 pwszSrc) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CatAscii(PRTUTF16 pwszDst, size_t cwcDst, const char *pszSrc) RT_NOEXCEPT;

/*
 * Comparison.
 */
RTDECL(int)      RTUtf16Cmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CmpAscii(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ICmpAscii(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CmpUtf8(PCRTUTF16 pwsz1, const char *psz2) RT_NOEXCEPT;
RTDECL(int)      RTUtf16LocaleICmp(PCRTUTF16 pwsz1, PCRTUTF16 pwsz2) RT_NOEXCEPT;

/*
 * Validation.
 */
RTDECL(int)      RTUtf16ValidateEncoding(PCRTUTF16 pwsz) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ValidateEncodingEx(PCRTUTF16 pwsz, size_t cwc, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(bool)     RTUtf16IsValidEncoding(PCRTUTF16 pwsz) RT_NOEXCEPT;

/*
 * Code points.  The inline forms handle units outside the surrogate range
 * and the two endian indicators themselves.
 */
RTDECL(RTUNICP)  RTUtf16GetCpInternal(PCRTUTF16 pwsz) RT_NOEXCEPT;
RTDECL(int)      RTUtf16GetCpExInternal(PCRTUTF16 *ppwsz, PRTUNICP pCp) RT_NOEXCEPT;
RTDECL(PRTUTF16) RTUtf16PutCpInternal(PRTUTF16 pwsz, RTUNICP CodePoint) RT_NOEXCEPT;

/** The code point at @a pwsz; 0xFFFFFFFE for a bad surrogate, 0xFFFE, 0xFFFF. */
DECLINLINE(RTUNICP) RTUtf16GetCp(PCRTUTF16 pwsz)
{
    RTUTF16 const wc = *pwsz;
    if (wc < 0xd800 || (wc >= 0xe000 && wc < 0xfffe))
        return wc;
    return RTUtf16GetCpInternal(pwsz);
}

/** Decodes the code point at *ppwsz and advances the cursor past it. */
DECLINLINE(int) RTUtf16GetCpEx(PCRTUTF16 *ppwsz, PRTUNICP pCp)
{
    RTUTF16 const wc = **ppwsz;
    if (wc < 0xd800 || (wc >= 0xe000 && wc < 0xfffe))
    {
        (*ppwsz)++;
        *pCp = wc;
        return VINF_SUCCESS;
    }
    return RTUtf16GetCpExInternal(ppwsz, pCp);
}

/** Writes a code point as one unit or a surrogate pair; returns the position
 *  behind it. */
DECLINLINE(PRTUTF16) RTUtf16PutCp(PRTUTF16 pwsz, RTUNICP CodePoint)
{
    if (CodePoint < 0xd800 || (CodePoint >= 0xe000 && CodePoint < 0xfffe))
    {
        *pwsz++ = (RTUTF16)CodePoint;
        return pwsz;
    }
    return RTUtf16PutCpInternal(pwsz, CodePoint);
}

/*
 * Conversions.
 */
RTDECL(int)      RTUtf16ToUtf8Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ToUtf8ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                                    size_t *pcch, const char *pszTag) RT_NOEXCEPT;
RTDECL(size_t)   RTUtf16CalcUtf8Len(PCRTUTF16 pwsz) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CalcUtf8LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ToLatin1Tag(PCRTUTF16 pwszString, char **ppszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTUtf16ToLatin1ExTag(PCRTUTF16 pwszString, size_t cwcString, char **ppsz, size_t cch,
                                      size_t *pcch, const char *pszTag) RT_NOEXCEPT;
RTDECL(size_t)   RTUtf16CalcLatin1Len(PCRTUTF16 pwsz) RT_NOEXCEPT;
RTDECL(int)      RTUtf16CalcLatin1LenEx(PCRTUTF16 pwsz, size_t cwc, size_t *pcch) RT_NOEXCEPT;
RTDECL(int)      RTLatin1ToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTLatin1ToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                                      size_t *pcwc, const char *pszTag) RT_NOEXCEPT;
RTDECL(size_t)   RTLatin1CalcUtf16Len(const char *psz) RT_NOEXCEPT;
RTDECL(int)      RTLatin1CalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) RT_NOEXCEPT;

#define RTUtf16ToUtf8(pwszString, ppszString) \
    RTUtf16ToUtf8Tag((pwszString), (ppszString), RTSTR_TAG)
#define RTUtf16ToUtf8Ex(pwszString, cwcString, ppsz, cch, pcch) \
    RTUtf16ToUtf8ExTag((pwszString), (cwcString), (ppsz), (cch), (pcch), RTSTR_TAG)
#define RTUtf16ToLatin1(pwszString, ppszString) \
    RTUtf16ToLatin1Tag((pwszString), (ppszString), RTSTR_TAG)
#define RTUtf16ToLatin1Ex(pwszString, cwcString, ppsz, cch, pcch) \
    RTUtf16ToLatin1ExTag((pwszString), (cwcString), (ppsz), (cch), (pcch), RTSTR_TAG)
#define RTLatin1ToUtf16(pszString, ppwszString) \
    RTLatin1ToUtf16Tag((pszString), (ppwszString), RTSTR_TAG)
#define RTLatin1ToUtf16Ex(pszString, cchString, ppwsz, cwc, pcwc) \
    RTLatin1ToUtf16ExTag((pszString), (cchString), (ppwsz), (cwc), (pcwc), RTSTR_TAG)

/*
 * Purging.
 */
/** Replaces every code point outside the (first, last) pairs, ended by a pair
 *  with first 0, by chReplacement (each of its units); the count, or -1. */
RTDECL(intptr_t) RTUtf16PurgeComplementSet(PRTUTF16 pwsz, PCRTUNICP puszValidPairs, char chReplacement) RT_NOEXCEPT;

/*
 * The current ANSI code page of the process.
 */
RTDECL(int)      RTStrUtf8ToCurrentCPTag(char **ppszString, const char *pszString, const char *pszTag) RT_NOEXCEPT;
RTDECL(int)      RTStrCurrentCPToUtf8Tag(char **ppszString, const char *pszString, const char *pszTag) RT_NOEXCEPT;

#define RTStrUtf8ToCurrentCP(ppszString, pszString) \
    RTStrUtf8ToCurrentCPTag((ppszString), (pszString), RTSTR_TAG)
#define RTStrCurrentCPToUtf8(ppszString, pszString) \
    RTStrCurrentCPToUtf8Tag((ppszString), (pszString), RTSTR_TAG)

RT_C_DECLS_END

#endif /* NELK_UTF16_H */
