/*
 * National language support over POSIX: the process code pages, the
 * code-page <-> UTF-16 conversions and locale string comparison.
 *
 * The ANSI, OEM and thread code pages are all UTF-8 (65001), so both
 * conversions are strict UTF-8 <-> UTF-16 transcoders with the Windows
 * conventions: a source length of -1 includes the terminator, an output size
 * of 0 asks for the size needed, a too small output fails with
 * ERROR_INSUFFICIENT_BUFFER, and invalid input either fails with
 * ERROR_NO_UNICODE_TRANSLATION (when the caller asks for that) or becomes
 * U+FFFD.  CompareStringW orders by code point, folding case through the C
 * library's Unicode case mapping of the C.UTF-8 locale when asked to ignore
 * case.
 */
#include "platform-internal.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace
{

/** The replacement character for invalid input. */
constexpr uint32_t g_uReplacement = 0xfffd;

/** Tells whether a code page names UTF-8 here. */
bool platNlsIsUtf8CodePage(UINT uCodePage)
{
    return uCodePage == CP_ACP || uCodePage == CP_OEMCP || uCodePage == CP_THREAD_ACP || uCodePage == CP_UTF8;
}

/**
 * Decodes one strict UTF-8 sequence (at most U+10FFFF, no overlong forms, no
 * surrogates) within cbLeft bytes.
 *
 * @returns true with the code point, or false with the length of the maximal
 *          invalid subpart (at least 1) in *pcb.
 */
bool platUtf8Decode(const uint8_t *pb, size_t cbLeft, uint32_t *puCp, size_t *pcb)
{
    uint8_t const bLead = pb[0];
    if (bLead < 0x80)
    {
        *puCp = bLead;
        *pcb = 1;
        return true;
    }

    size_t  cbSeq;
    uint8_t bSecondMin = 0x80;
    uint8_t bSecondMax = 0xbf;
    if (bLead >= 0xc2 && bLead <= 0xdf)
        cbSeq = 2;
    else if (bLead >= 0xe0 && bLead <= 0xef)
    {
        cbSeq = 3;
        if (bLead == 0xe0)
            bSecondMin = 0xa0;          /* overlong below */
        else if (bLead == 0xed)
            bSecondMax = 0x9f;          /* surrogates above */
    }
    else if (bLead >= 0xf0 && bLead <= 0xf4)
    {
        cbSeq = 4;
        if (bLead == 0xf0)
            bSecondMin = 0x90;          /* overlong below */
        else if (bLead == 0xf4)
            bSecondMax = 0x8f;          /* beyond U+10FFFF above */
    }
    else
    {
        *pcb = 1;
        return false;
    }

    uint32_t uCp = bLead & (0x7f >> cbSeq);
    for (size_t off = 1; off < cbSeq; off++)
    {
        uint8_t const bMin = off == 1 ? bSecondMin : 0x80;
        uint8_t const bMax = off == 1 ? bSecondMax : 0xbf;
        if (off >= cbLeft || pb[off] < bMin || pb[off] > bMax)
        {
            *pcb = off;
            return false;
        }
        uCp = (uCp << 6) | (pb[off] & 0x3f);
    }
    *puCp = uCp;
    *pcb = cbSeq;
    return true;
}

/** Decodes one UTF-16 code point within cwcLeft units; false for an
 *  unpaired surrogate (one unit). */
bool platUtf16Decode(const WCHAR *pwc, size_t cwcLeft, uint32_t *puCp, size_t *pcwc)
{
    uint32_t const wc = pwc[0];
    *pcwc = 1;
    if (wc < 0xd800 || wc > 0xdfff)
    {
        *puCp = wc;
        return true;
    }
    if (wc >= 0xdc00 || cwcLeft < 2 || pwc[1] < 0xdc00 || pwc[1] > 0xdfff)
        return false;
    *puCp = 0x10000 + (((wc & 0x3ff) << 10) | (pwc[1] & 0x3ffu));
    *pcwc = 2;
    return true;
}

/** The C.UTF-8 locale for case folding, or 0 when the C library lacks it. */
locale_t platNlsCaseLocale(void)
{
    static locale_t const s_hLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return s_hLocale;
}

/** Folds a code point to lower case. */
uint32_t platNlsFoldCase(uint32_t uCp)
{
    locale_t hLocale = platNlsCaseLocale();
    if (hLocale)
        return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(uCp), hLocale));
    return uCp >= 'A' && uCp <= 'Z' ? uCp + ('a' - 'A') : uCp;
}

} /* anonymous namespace */


UINT WINAPI GetACP(void)
{
    return CP_UTF8;
}

UINT WINAPI GetOEMCP(void)
{
    return CP_UTF8;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    if (platFaultCheck("MultiByteToWideChar"))
        return 0;
    if (!platNlsIsUtf8CodePage(CodePage))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))
    {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (   !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0
        || (cchWideChar > 0 && !lpWideCharStr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    const uint8_t *pb = reinterpret_cast<const uint8_t *>(lpMultiByteStr);
    size_t const cbSrc = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    size_t const cwcDst = static_cast<size_t>(cchWideChar);
    size_t cwcOut = 0;
    for (size_t off = 0; off < cbSrc;)
    {
        uint32_t uCp;
        size_t   cb;
        if (!platUtf8Decode(pb + off, cbSrc - off, &uCp, &cb))
        {
            if (dwFlags & MB_ERR_INVALID_CHARS)
            {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            uCp = g_uReplacement;
        }
        off += cb;

        size_t const cwcCp = uCp >= 0x10000 ? 2 : 1;
        if (cwcDst != 0)
        {
            if (cwcOut + cwcCp > cwcDst)
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (cwcCp == 1)
                lpWideCharStr[cwcOut] = static_cast<WCHAR>(uCp);
            else
            {
                lpWideCharStr[cwcOut]     = static_cast<WCHAR>(0xd800 | ((uCp - 0x10000) >> 10));
                lpWideCharStr[cwcOut + 1] = static_cast<WCHAR>(0xdc00 | ((uCp - 0x10000) & 0x3ff));
            }
        }
        cwcOut += cwcCp;
        if (cwcOut > 0x7fffffff)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(cwcOut);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar)
{
    if (platFaultCheck("WideCharToMultiByte"))
        return 0;
    if (!platNlsIsUtf8CodePage(CodePage))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS))
    {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    /* UTF-8 has no default character. */
    if (   !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0
        || (cbMultiByte > 0 && !lpMultiByteStr) || lpDefaultChar || lpUsedDefaultChar)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    size_t cwcSrc;
    if (cchWideChar == -1)
    {
        cwcSrc = 0;
        while (lpWideCharStr[cwcSrc] != 0)
            cwcSrc++;
        cwcSrc++;
    }
    else
        cwcSrc = static_cast<size_t>(cchWideChar);

    uint8_t *pbDst = reinterpret_cast<uint8_t *>(lpMultiByteStr);
    size_t const cbDst = static_cast<size_t>(cbMultiByte);
    size_t cbOut = 0;
    for (size_t off = 0; off < cwcSrc;)
    {
        /* A run of ASCII units becomes one byte each without decoding; of a
           run that does not fit, the bytes that fit are written before the
           failure, as unit-by-unit conversion would have left them. */
        if (lpWideCharStr[off] < 0x80)
        {
            size_t offEnd = off + 1;
            while (offEnd < cwcSrc && lpWideCharStr[offEnd] < 0x80)
                offEnd++;
            size_t const cbRun = offEnd - off;
            if (cbDst != 0)
            {
                size_t const cbFits = cbOut < cbDst ? std::min(cbRun, cbDst - cbOut) : 0;
                for (size_t i = 0; i < cbFits; i++)
                    pbDst[cbOut + i] = static_cast<uint8_t>(lpWideCharStr[off + i]);
                if (cbFits < cbRun)
                {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    return 0;
                }
            }
            cbOut += cbRun;
            if (cbOut > 0x7fffffff)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            off = offEnd;
            continue;
        }

        uint32_t uCp;
        size_t   cwc;
        if (!platUtf16Decode(lpWideCharStr + off, cwcSrc - off, &uCp, &cwc))
        {
            if (dwFlags & WC_ERR_INVALID_CHARS)
            {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            uCp = g_uReplacement;
        }
        off += cwc;

        uint8_t abSeq[4];
        size_t  cbSeq;
        if (uCp < 0x80)
        {
            abSeq[0] = static_cast<uint8_t>(uCp);
            cbSeq = 1;
        }
        else if (uCp < 0x800)
        {
            abSeq[0] = static_cast<uint8_t>(0xc0 | (uCp >> 6));
            abSeq[1] = static_cast<uint8_t>(0x80 | (uCp & 0x3f));
            cbSeq = 2;
        }
        else if (uCp < 0x10000)
        {
            abSeq[0] = static_cast<uint8_t>(0xe0 | (uCp >> 12));
            abSeq[1] = static_cast<uint8_t>(0x80 | ((uCp >> 6) & 0x3f));
            abSeq[2] = static_cast<uint8_t>(0x80 | (uCp & 0x3f));
            cbSeq = 3;
        }
        else
        {
            abSeq[0] = static_cast<uint8_t>(0xf0 | (uCp >> 18));
            abSeq[1] = static_cast<uint8_t>(0x80 | ((uCp >> 12) & 0x3f));
            abSeq[2] = static_cast<uint8_t>(0x80 | ((uCp >> 6) & 0x3f));
            abSeq[3] = static_cast<uint8_t>(0x80 | (uCp & 0x3f));
            cbSeq = 4;
        }

        if (cbDst != 0)
        {
            if (cbOut + cbSeq > cbDst)
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(pbDst + cbOut, abSeq, cbSeq);
        }
        cbOut += cbSeq;
        if (cbOut > 0x7fffffff)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(cbOut);
}

int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCWSTR lpString1, int cchCount1,
                          PCWSTR lpString2, int cchCount2)
{
    (void)Locale;                       /* every locale orders the same here */
    if (platFaultCheck("CompareStringW"))
        return 0;
    if (dwCmpFlags & ~static_cast<DWORD>(NORM_IGNORECASE))
    {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    /* A count of -1 runs to the terminator; an explicit count also stops there. */
    size_t const cwcLimit1 = cchCount1 == -1 ? SIZE_MAX : static_cast<size_t>(cchCount1);
    size_t const cwcLimit2 = cchCount2 == -1 ? SIZE_MAX : static_cast<size_t>(cchCount2);
    bool const fIgnoreCase = (dwCmpFlags & NORM_IGNORECASE) != 0;
    size_t off1 = 0;
    size_t off2 = 0;
    for (;;)
    {
        bool const fEnd1 = off1 >= cwcLimit1 || lpString1[off1] == 0;
        bool const fEnd2 = off2 >= cwcLimit2 || lpString2[off2] == 0;
        if (fEnd1 || fEnd2)
            return fEnd1 && fEnd2 ? CSTR_EQUAL : fEnd1 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;

        uint32_t uCp1;
        uint32_t uCp2;
        size_t   cwc1;
        size_t   cwc2;
        if (!platUtf16Decode(lpString1 + off1, cwcLimit1 - off1, &uCp1, &cwc1))
            uCp1 = lpString1[off1];     /* a lone surrogate orders by its unit */
        if (!platUtf16Decode(lpString2 + off2, cwcLimit2 - off2, &uCp2, &cwc2))
            uCp2 = lpString2[off2];
        if (fIgnoreCase)
        {
            uCp1 = platNlsFoldCase(uCp1);
            uCp2 = platNlsFoldCase(uCp2);
        }
        if (uCp1 != uCp2)
            return uCp1 < uCp2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        off1 += cwc1;
        off2 += cwc2;
    }
}
