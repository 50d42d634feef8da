/*
 * The format engine's parser, written once over an output sink.
 *
 * rtStrFormatEngine walks a format string left to right, passes literal runs
 * on whole, decodes flags, width, precision and size prefix, and formats each
 * conversion.  Where the text goes is the sink's business:
 *   - the callback sink (strformat.cpp) calls the caller's PFNRTSTROUTPUT for
 *     every piece, as RTStrFormatV promises;
 *   - the fixed-buffer and growing sinks (strprintf.cpp, strprintf-alloc.cpp)
 *     write straight into their buffer records and expose the matching
 *     output callback, over the very same record, to the format callback and
 *     the "%R" handlers.
 * A sink provides:
 *   static constexpr bool s_fDirect   - true for the buffer sinks;
 *   size_t put(const char *, size_t)  - output bytes, returns what counts;
 *   void   end()                      - the zero-length call ending a run;
 *   PFNRTSTROUTPUT pfnOutput(), void *pvArgOutput() - for external callbacks;
 * and the direct sinks also:
 *   size_t fill(char, size_t)         - output a run of one character;
 *   char  *reserve()                  - room for a whole number area at the
 *                                       write position, or NULL;
 *   size_t commit(size_t)             - accept what was written there.
 */
#ifndef NELK_RUNTIME_STRFORMAT_ENGINE_H
#define NELK_RUNTIME_STRFORMAT_ENGINE_H

#include "strformat-internal.h"

#include <nelk/err.h>
#include <nelk/utf8.h>
#include <nelk/utf16.h>

#include <climits>
#include <cstring>

/** How deep "%N" may nest before further nested runs are dropped. */
#define RTSTR_FORMAT_MAX_NESTING    32

/** The text printed for string and record pointers that cannot be followed. */
static const char     g_szRTStrFmtNull[]  = "<NULL>";
static const RTUTF16  g_wszRTStrFmtNull[] = { '<', 'N', 'U', 'L', 'L', '>', 0 };
static const RTUNICP  g_uszRTStrFmtNull[] = { '<', 'N', 'U', 'L', 'L', '>', 0 };

/** Parses decimal digits into a non-negative int, saturating at INT_MAX. */
static inline int rtStrFormatParseInt(const char **ppsz)
{
    const char *psz = *ppsz;
    int iValue = 0;
    while ((unsigned)(*psz - '0') < 10)
    {
        int const iDigit = *psz++ - '0';
        iValue = iValue > (INT_MAX - iDigit) / 10 ? INT_MAX : iValue * 10 + iDigit;
    }
    *ppsz = psz;
    return iValue;
}

/** Outputs @a cch padding blanks: in one run for the buffer sinks, one per call otherwise. */
template<typename Sink>
static inline size_t rtStrFormatPad(Sink &Out, size_t cch)
{
    if constexpr (Sink::s_fDirect)
        return Out.fill(' ', cch);
    else
    {
        size_t cchRet = 0;
        while (cch-- > 0)
            cchRet += Out.put(" ", 1);
        return cchRet;
    }
}

/** Outputs one code point as UTF-8. */
template<typename Sink>
static inline size_t rtStrFormatPutCp(Sink &Out, RTUNICP uCp)
{
    char achCp[16];
    char *pszEnd = RTStrPutCp(achCp, uCp);
    return Out.put(achCp, (size_t)(pszEnd - achCp));
}

/** "%s" of a UTF-8 string: precision and width count bytes. */
template<typename Sink>
static size_t rtStrFormatUtf8(Sink &Out, const char *psz, int cchWidth, int cchPrecision, uint32_t fFlags)
{
    if (!RT_VALID_PTR(psz))
        psz = g_szRTStrFmtNull;
    size_t const cch = cchPrecision >= 0 ? strnlen(psz, (size_t)cchPrecision) : std::strlen(psz);
    size_t const cchPad = cchWidth > 0 && (size_t)cchWidth > cch ? (size_t)cchWidth - cch : 0;
    size_t cchRet = 0;
    if (cchPad && !(fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFormatPad(Out, cchPad);
    cchRet += Out.put(psz, cch);
    if (cchPad && (fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFormatPad(Out, cchPad);
    return cchRet;
}

/** "%ls" of a UTF-16 string: precision and width count code points; stops at a bad sequence. */
template<typename Sink>
static size_t rtStrFormatUtf16(Sink &Out, PCRTUTF16 pwsz, int cchWidth, int cchPrecision, uint32_t fFlags)
{
    if (!RT_VALID_PTR(pwsz))
        pwsz = g_wszRTStrFmtNull;
    size_t const cMax = cchPrecision >= 0 ? (size_t)cchPrecision : SIZE_MAX;

    /* Count first when the padding goes in front. */
    size_t cCps = 0;
    bool const fPadFront = cchWidth > 0 && !(fFlags & RTSTR_F_LEFT);
    if (fPadFront)
    {
        PCRTUTF16 pwszCur = pwsz;
        while (cCps < cMax)
        {
            RTUNICP uCp;
            if (RT_FAILURE(RTUtf16GetCpEx(&pwszCur, &uCp)) || uCp == 0)
                break;
            cCps++;
        }
    }

    size_t cchRet = 0;
    if (fPadFront && (size_t)cchWidth > cCps)
        cchRet += rtStrFormatPad(Out, (size_t)cchWidth - cCps);

    size_t cDone = 0;
    while (cDone < cMax)
    {
        RTUNICP uCp;
        if (RT_FAILURE(RTUtf16GetCpEx(&pwsz, &uCp)) || uCp == 0)
            break;
        cchRet += rtStrFormatPutCp(Out, uCp);
        cDone++;
    }

    if (cchWidth > 0 && (fFlags & RTSTR_F_LEFT) && (size_t)cchWidth > cDone)
        cchRet += rtStrFormatPad(Out, (size_t)cchWidth - cDone);
    return cchRet;
}

/** "%Ls" of a code-point string: precision and width count code points. */
template<typename Sink>
static size_t rtStrFormatCps(Sink &Out, PCRTUNICP puszStr, int cchWidth, int cchPrecision, uint32_t fFlags)
{
    if (!RT_VALID_PTR(puszStr))
        puszStr = g_uszRTStrFmtNull;
    size_t const cMax = cchPrecision >= 0 ? (size_t)cchPrecision : SIZE_MAX;
    size_t cCps = 0;
    while (cCps < cMax && puszStr[cCps] != 0)
        cCps++;

    size_t const cchPad = cchWidth > 0 && (size_t)cchWidth > cCps ? (size_t)cchWidth - cCps : 0;
    size_t cchRet = 0;
    if (cchPad && !(fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFormatPad(Out, cchPad);
    for (size_t i = 0; i < cCps; i++)
        cchRet += rtStrFormatPutCp(Out, puszStr[i]);
    if (cchPad && (fFlags & RTSTR_F_LEFT))
        cchRet += rtStrFormatPad(Out, cchPad);
    return cchRet;
}

/** Formats one number, straight into a direct sink's buffer when it has room. */
template<typename Sink>
static inline size_t rtStrFormatNum(Sink &Out, uint64_t uValue, unsigned uBase, int cchWidth, int cchPrecision,
                                    uint32_t fFlags)
{
    if constexpr (Sink::s_fDirect)
    {
        char *pszDst = Out.reserve();
        if (pszDst)
            return Out.commit(rtStrFormatNumberWorker(pszDst, uValue, uBase, cchWidth, cchPrecision, fFlags));
    }
    char szNum[RTSTR_NUM_AREA_SIZE];
    size_t const cch = rtStrFormatNumberWorker(szNum, uValue, uBase, cchWidth, cchPrecision, fFlags);
    return Out.put(szNum, cch);
}

/**
 * The engine: formats @a pszFormat with the arguments in @a pArgs to @a Out.
 *
 * @returns The sum of what the sink's calls and the external callbacks report.
 */
template<typename Sink>
static size_t rtStrFormatEngine(Sink &Out, PFNRTSTRFORMAT pfnFormat, void *pvArgFormat, const char *pszFormat,
                                va_list *pArgs, unsigned cNesting)
{
    if (!RT_VALID_PTR(pszFormat))
        pszFormat = g_szRTStrFmtNull;

    size_t      cchTotal = 0;
    const char *pszRun   = pszFormat;   /* start of the pending literal run */
    const char *psz      = pszFormat;   /* scan position */
    for (;;)
    {
        const char *pszPct = strchrnul(psz, '%');
        if (pszPct != pszRun)
            cchTotal += Out.put(pszRun, (size_t)(pszPct - pszRun));
        if (!*pszPct)
            break;
        psz = pszPct + 1;

        /* "%%": the second '%' starts the next literal run. */
        if (*psz == '%')
        {
            pszRun = psz++;
            continue;
        }

        /* Flags. */
        uint32_t fFlags = 0;
        for (;; psz++)
        {
            switch (*psz)
            {
                case ' ':   fFlags |= RTSTR_F_BLANK; continue;
                case '#':   fFlags |= RTSTR_F_SPECIAL; continue;
                case '\'':  fFlags |= RTSTR_F_THOUSAND_SEP; continue;
                case '+':   fFlags |= RTSTR_F_PLUS; continue;
                case '-':   fFlags |= RTSTR_F_LEFT; continue;
                case '0':   fFlags |= RTSTR_F_ZEROPAD; continue;
                default:    break;
            }
            break;
        }

        /* Width. */
        int cchWidth = -1;
        if ((unsigned)(*psz - '0') < 10)
        {
            cchWidth = rtStrFormatParseInt(&psz);
            fFlags |= RTSTR_F_WIDTH;
        }
        else if (*psz == '*')
        {
            psz++;
            int iWidth = va_arg(*pArgs, int);
            if (iWidth < 0)
            {
                fFlags |= RTSTR_F_LEFT;
                iWidth = iWidth == INT_MIN ? INT_MAX : -iWidth;
            }
            cchWidth = iWidth;
            fFlags |= RTSTR_F_WIDTH;
        }

        /* Precision. */
        int cchPrecision = -1;
        if (*psz == '.')
        {
            psz++;
            fFlags |= RTSTR_F_PRECISION;
            if ((unsigned)(*psz - '0') < 10)
                cchPrecision = rtStrFormatParseInt(&psz);
            else if (*psz == '*')
            {
                psz++;
                int const iPrecision = va_arg(*pArgs, int);
                cchPrecision = iPrecision < 0 ? 0 : iPrecision;
            }
            else
                cchPrecision = 0;
        }

        /* Size prefix, recorded as one character.  "l" is the host's long, 64 bits here. */
        char chArgSize = 0;
        switch (*psz)
        {
            case 'h':
                if (psz[1] == 'h')
                {
                    chArgSize = 'H';
                    psz += 2;
                    fFlags |= RTSTR_F_8BIT;
                }
                else
                {
                    chArgSize = 'h';
                    psz++;
                    fFlags |= RTSTR_F_16BIT;
                }
                break;
            case 'l':
                if (psz[1] == 'l')
                {
                    chArgSize = 'L';
                    psz += 2;
                }
                else
                {
                    chArgSize = 'l';
                    psz++;
                }
                fFlags |= RTSTR_F_64BIT;
                break;
            case 'L': case 'q': case 'j': case 'z': case 't':
                chArgSize = *psz++;
                fFlags |= RTSTR_F_64BIT;
                break;
            case 'I':
                if (psz[1] == '6' && psz[2] == '4')
                {
                    chArgSize = 'L';
                    psz += 3;
                    fFlags |= RTSTR_F_64BIT;
                }
                else if (psz[1] == '3' && psz[2] == '2')
                {
                    psz += 3;
                    fFlags |= RTSTR_F_32BIT;
                }
                else
                {
                    chArgSize = 'j';
                    psz++;
                    fFlags |= RTSTR_F_64BIT;
                }
                break;
            default:
                fFlags |= RTSTR_F_32BIT;
                break;
        }

        /* A format that ends inside a conversion: drop the unfinished part. */
        char const chConv = *psz;
        if (!chConv)
        {
            pszRun = psz;
            break;
        }
        psz++;

        switch (chConv)
        {
            case 'd':
            case 'i':
            {
                int64_t iValue;
                if (chArgSize == 0 || chArgSize == 'h' || chArgSize == 'H')
                    iValue = va_arg(*pArgs, int);
                else if (chArgSize == 'l')
                    iValue = va_arg(*pArgs, long);
                else
                    iValue = va_arg(*pArgs, int64_t);
                cchTotal += rtStrFormatNum(Out, (uint64_t)iValue, 10, cchWidth, cchPrecision,
                                           fFlags | RTSTR_F_VALSIGNED);
                break;
            }

            case 'u':
            case 'o':
            case 'x':
            case 'X':
            {
                uint64_t uValue;
                if (chArgSize == 0)
                    uValue = va_arg(*pArgs, unsigned int);
                else if (chArgSize == 'h' || chArgSize == 'H')
                    uValue = (uint64_t)(int64_t)va_arg(*pArgs, int);   /* the promoted int, not truncated */
                else if (chArgSize == 'l')
                    uValue = va_arg(*pArgs, unsigned long);
                else
                    uValue = va_arg(*pArgs, uint64_t);
                unsigned uBase = 10;
                if (chConv == 'o')
                    uBase = 8;
                else if (chConv == 'x')
                    uBase = 16;
                else if (chConv == 'X')
                {
                    uBase = 16;
                    fFlags |= RTSTR_F_CAPITAL;
                }
                cchTotal += rtStrFormatNum(Out, uValue, uBase, cchWidth, cchPrecision, fFlags);
                break;
            }

            case 's':
            case 'S':
                if (chArgSize == 'l')
                    cchTotal += rtStrFormatUtf16(Out, va_arg(*pArgs, PCRTUTF16), cchWidth, cchPrecision, fFlags);
                else if (chArgSize == 'L' || chArgSize == 'q')
                    cchTotal += rtStrFormatCps(Out, va_arg(*pArgs, PCRTUNICP), cchWidth, cchPrecision, fFlags);
                else
                    cchTotal += rtStrFormatUtf8(Out, va_arg(*pArgs, const char *), cchWidth, cchPrecision, fFlags);
                break;

            case 'c':
            {
                char const ch = (char)va_arg(*pArgs, int);
                size_t const cchPad = cchWidth > 1 ? (size_t)cchWidth - 1 : 0;
                if (cchPad && !(fFlags & RTSTR_F_LEFT))
                    cchTotal += rtStrFormatPad(Out, cchPad);
                cchTotal += Out.put(&ch, 1);
                if (cchPad && (fFlags & RTSTR_F_LEFT))
                    cchTotal += rtStrFormatPad(Out, cchPad);
                break;
            }

            case 'p':
            {
                uintptr_t const uPtr = (uintptr_t)va_arg(*pArgs, void *);
                if (cchWidth < 0)
                    cchWidth = 16;
                cchTotal += rtStrFormatNum(Out, uPtr, 16, cchWidth, cchPrecision,
                                           (fFlags & ~RTSTR_F_BIT_MASK) | RTSTR_F_ZEROPAD | RTSTR_F_64BIT);
                break;
            }

            case 'M':
            {
                /* The rest of the format string is replaced. */
                const char *pszNew = va_arg(*pArgs, const char *);
                psz = RT_VALID_PTR(pszNew) ? pszNew : g_szRTStrFmtNull;
                break;
            }

            case 'N':
            {
                const char *pszNested = va_arg(*pArgs, const char *);
                va_list    *pNestedArgs = va_arg(*pArgs, va_list *);
                if (!RT_VALID_PTR(pszNested) || !RT_VALID_PTR(pNestedArgs))
                    cchTotal += Out.put(g_szRTStrFmtNull, sizeof(g_szRTStrFmtNull) - 1);
                else if (cNesting < RTSTR_FORMAT_MAX_NESTING)
                {
                    va_list NestedArgs;
                    va_copy(NestedArgs, *pNestedArgs);
                    cchTotal += rtStrFormatEngine(Out, pfnFormat, pvArgFormat, pszNested, &NestedArgs, cNesting + 1);
                    va_end(NestedArgs);
                }
                break;
            }

            case 'R':
            {
                const char *pszType = psz - 1;
                if (*psz == '[')
                    cchTotal += rtStrFormatCustomType(Out.pfnOutput(), Out.pvArgOutput(), &pszType, pArgs,
                                                      cchWidth, cchPrecision, fFlags, chArgSize);
                else
                    cchTotal += rtStrFormatRuntimeType(Out.pfnOutput(), Out.pvArgOutput(), &pszType, pArgs,
                                                       cchWidth, cchPrecision, fFlags, chArgSize);
                psz = pszType;
                break;
            }

            default:
                if (pfnFormat)
                {
                    const char *pszConv = psz - 1;
                    cchTotal += pfnFormat(pvArgFormat, Out.pfnOutput(), Out.pvArgOutput(), &pszConv, pArgs,
                                          cchWidth, cchPrecision, fFlags, chArgSize);
                    psz = pszConv;
                }
                /* else: dropped, no argument consumed */
                break;
        }
        pszRun = psz;
    }

    Out.end();
    return cchTotal;
}

#endif /* NELK_RUNTIME_STRFORMAT_ENGINE_H */
