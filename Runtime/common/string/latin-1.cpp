/*
 * Latin-1 strings: their conversions to UTF-8 and to UTF-16.
 *
 * Every Latin-1 byte is the code point of the same value, so no input is
 * invalid: the output length is known from the bytes alone (one or two UTF-8
 * bytes, one UTF-16 unit each).  The conversions measure, then write through
 * the caller-buffer rule shared with the UTF-8 and UTF-16 conversions.
 */
#include <nelk/utf8.h>
#include <nelk/utf16.h>

#include <nelk/err.h>
#include <nelk/mem.h>

#include "utf-8-internal.h"

/*
 * To UTF-8.
 */

RTDECL(int) RTLatin1CalcUtf8LenEx(const char *psz, size_t cch, size_t *pcch) RT_NOEXCEPT
{
    size_t cchUtf8 = 0;
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(psz);
    if (!RT_VALID_PTR(pb))
        cch = 0;                        /* nothing readable: an empty string */
    for (size_t off = 0; off < cch && pb[off] != 0; off++)
        cchUtf8 += pb[off] < 0x80 ? 1 : 2;
    if (pcch)
        *pcch = cchUtf8;
    return VINF_SUCCESS;
}

RTDECL(size_t) RTLatin1CalcUtf8Len(const char *psz) RT_NOEXCEPT
{
    size_t cch;
    RTLatin1CalcUtf8LenEx(psz, RTSTR_UNLIMITED, &cch);
    return cch;
}

/** Writes a Latin-1 string as UTF-8, at most cchMax - 1 bytes and a
 *  terminator. */
static int rtLatin1WriteUtf8(const char *psz, size_t cch, char *pszOut, size_t cchMax)
{
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(psz);
    char  *pch = pszOut;
    size_t cchLeft = cchMax - 1;
    int    rc = VINF_SUCCESS;
    for (size_t off = 0; off < cch && pb[off] != 0; off++)
    {
        unsigned char const uch = pb[off];
        size_t const cbSeq = uch < 0x80 ? 1 : 2;
        if (cchLeft < cbSeq)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        if (uch < 0x80)
            *pch++ = static_cast<char>(uch);
        else
            pch = RTStrPutCpInternal(pch, uch);
        cchLeft -= cbSeq;
    }
    *pch = '\0';
    return rc;
}

RTDECL(int) RTLatin1ToUtf8ExTag(const char *pszString, size_t cchString, char **ppsz, size_t cch,
                                size_t *pcch, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszString) || !RT_VALID_PTR(ppsz))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    RTLatin1CalcUtf8LenEx(pszString, cchString, &cchResult);
    return rtStrConvertIntoBuffer(cchResult, ppsz, cch, pcch, VERR_NO_STR_MEMORY, pszTag, rtStrConvAllocMem,
                                  [&](char *pszOut, size_t cchMax)
                                  { return rtLatin1WriteUtf8(pszString, cchString, pszOut, cchMax); });
}

RTDECL(int) RTLatin1ToUtf8Tag(const char *pszString, char **ppszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszString))
        return VERR_INVALID_POINTER;
    *ppszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    size_t cchResult;
    RTLatin1CalcUtf8LenEx(pszString, RTSTR_UNLIMITED, &cchResult);
    return rtStrConvertAlloc(cchResult, ppszString, VERR_NO_STR_MEMORY, pszTag, rtStrConvAllocMem,
                             [&](char *pszOut, size_t cchMax)
                             { return rtLatin1WriteUtf8(pszString, RTSTR_UNLIMITED, pszOut, cchMax); });
}


/*
 * To UTF-16.
 */

RTDECL(int) RTLatin1CalcUtf16LenEx(const char *psz, size_t cch, size_t *pcwc) RT_NOEXCEPT
{
    size_t cwc = 0;
    if (!RT_VALID_PTR(psz))
        cch = 0;                        /* nothing readable: an empty string */
    while (cwc < cch && psz[cwc] != '\0')
        cwc++;
    if (pcwc)
        *pcwc = cwc;
    return VINF_SUCCESS;
}

RTDECL(size_t) RTLatin1CalcUtf16Len(const char *psz) RT_NOEXCEPT
{
    size_t cwc;
    RTLatin1CalcUtf16LenEx(psz, RTSTR_UNLIMITED, &cwc);
    return cwc;
}

/** Widens a Latin-1 string to UTF-16, at most cwcMax - 1 units and a
 *  terminator. */
static int rtLatin1WriteUtf16(const char *psz, size_t cch, PRTUTF16 pwszOut, size_t cwcMax)
{
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(psz);
    size_t off = 0;
    int    rc = VINF_SUCCESS;
    for (; off < cch && pb[off] != 0; off++)
    {
        if (off + 1 >= cwcMax)
        {
            rc = VERR_BUFFER_OVERFLOW;
            break;
        }
        pwszOut[off] = pb[off];
    }
    pwszOut[off] = 0;
    return rc;
}

RTDECL(int) RTLatin1ToUtf16ExTag(const char *pszString, size_t cchString, PRTUTF16 *ppwsz, size_t cwc,
                                 size_t *pcwc, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszString) || !RT_VALID_PTR(ppwsz))
        return VERR_INVALID_POINTER;
    size_t cwcResult;
    RTLatin1CalcUtf16LenEx(pszString, cchString, &cwcResult);
    return rtStrConvertIntoBuffer(cwcResult, ppwsz, cwc, pcwc, VERR_NO_UTF16_MEMORY, pszTag, rtStrConvAllocMem,
                                  [&](PRTUTF16 pwszOut, size_t cwcMax)
                                  { return rtLatin1WriteUtf16(pszString, cchString, pwszOut, cwcMax); });
}

RTDECL(int) RTLatin1ToUtf16Tag(const char *pszString, PRTUTF16 *ppwszString, const char *pszTag) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppwszString))
        return VERR_INVALID_POINTER;
    *ppwszString = nullptr;
    if (!RT_VALID_PTR(pszString))
        return VERR_INVALID_POINTER;
    size_t cwcResult;
    RTLatin1CalcUtf16LenEx(pszString, RTSTR_UNLIMITED, &cwcResult);
    return rtStrConvertAlloc(cwcResult, ppwszString, VERR_NO_UTF16_MEMORY, pszTag, rtStrConvAllocMem,
                             [&](PRTUTF16 pwszOut, size_t cwcMax)
                             { return rtLatin1WriteUtf16(pszString, RTSTR_UNLIMITED, pwszOut, cwcMax); });
}
