/*
 * Splitting command lines into argument vectors and joining vectors into
 * command lines, in the Microsoft C run-time and the Bourne shell quoting
 * conventions (joining also unquoted).
 *
 * A split vector is two heap blocks: the argument texts back to back in one
 * block no longer than the command line (quotes and escapes only shrink the
 * text, and each terminator takes the place of a separator or of the line's
 * own terminator), and the pointer array, whose first entry is the start of
 * that block.  Joining quotes only the arguments that hold a character the
 * style must protect, and writes an empty argument as a pair of double
 * quotes so that splitting the result gives the same vector back.
 */
#include <nelk/getopt.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <cstring>

/** The default separators: blank, tab, line feed and carriage return. */
static const char g_szArgvDefaultSeparators[] = " \t\n\r";

/** The pointer array grows in steps of this many entries. */
static constexpr int g_cArgvGrowBy = 32;


/*
 * Splitting.
 */

/** Tells whether a code point is one of the (already validated) separators. */
static bool rtArgvIsSeparator(RTUNICP uCp, const char *pszSeparators)
{
    for (;;)
    {
        RTUNICP uSep;
        if (RT_FAILURE(RTStrGetCpEx(&pszSeparators, &uSep)) || uSep == 0)
            return false;
        if (uSep == uCp)
            return true;
    }
}

/**
 * Copies one argument in the Microsoft C run-time convention.
 *
 * @returns VINF_SUCCESS or a decoding status.
 * @param   ppszSrc     The command line position; advanced past the argument
 *                      and the separator that ended it.
 * @param   ppszDst     The text block position; advanced past the copied text.
 * @param   pfEndOfLine Set when the argument ended at the end of the line.
 */
static int rtArgvCopyMsCrt(const char **ppszSrc, char **ppszDst, const char *pszSeparators, bool *pfEndOfLine)
{
    const char *pszSrc  = *ppszSrc;
    char       *pszDst  = *ppszDst;
    bool        fQuoted = false;
    int         rc;
    for (;;)
    {
        RTUNICP uCp;
        rc = RTStrGetCpEx(&pszSrc, &uCp);
        if (RT_FAILURE(rc))
            break;
        if (uCp == 0)
        {
            *pfEndOfLine = true;
            break;
        }
        if (!fQuoted && rtArgvIsSeparator(uCp, pszSeparators))
        {
            *pfEndOfLine = false;
            break;
        }
        if (uCp == '"')
        {
            if (!fQuoted)
                fQuoted = true;
            else if (*pszSrc == '"')
            {
                *pszDst++ = '"';
                pszSrc++;
            }
            else
                fQuoted = false;
        }
        else if (uCp == '\\')
        {
            size_t cBackslashes = 1;
            while (*pszSrc == '\\')
            {
                cBackslashes++;
                pszSrc++;
            }
            if (*pszSrc == '"')
            {
                /* Pairs become single backslashes; an odd one escapes the quote,
                   otherwise the quote is left to act as a quote. */
                for (size_t i = 0; i < cBackslashes / 2; i++)
                    *pszDst++ = '\\';
                if (cBackslashes & 1)
                {
                    *pszDst++ = '"';
                    pszSrc++;
                }
            }
            else
                for (size_t i = 0; i < cBackslashes; i++)
                    *pszDst++ = '\\';
        }
        else
            pszDst = RTStrPutCp(pszDst, uCp);
    }
    *ppszSrc = pszSrc;
    *ppszDst = pszDst;
    return rc;
}

/** Copies one argument in the Bourne shell convention; see rtArgvCopyMsCrt. */
static int rtArgvCopyBourneSh(const char **ppszSrc, char **ppszDst, const char *pszSeparators, bool *pfEndOfLine)
{
    const char *pszSrc  = *ppszSrc;
    char       *pszDst  = *ppszDst;
    RTUNICP     uQuote  = 0;
    int         rc;
    for (;;)
    {
        RTUNICP uCp;
        rc = RTStrGetCpEx(&pszSrc, &uCp);
        if (RT_FAILURE(rc))
            break;
        if (uCp == 0)
        {
            *pfEndOfLine = true; /* An open quote closes silently. */
            break;
        }

        bool fEscape = false;
        if (uQuote == 0)
        {
            if (uCp == '"' || uCp == '\'')
            {
                uQuote = uCp;
                continue;
            }
            if (rtArgvIsSeparator(uCp, pszSeparators))
            {
                *pfEndOfLine = false;
                break;
            }
            fEscape = uCp == '\\';
        }
        else
        {
            if (uCp == uQuote)
            {
                uQuote = 0;
                continue;
            }
            fEscape = uCp == '\\' && uQuote == '"';
        }

        if (fEscape)
        {
            rc = RTStrGetCpEx(&pszSrc, &uCp);
            if (RT_FAILURE(rc))
                break;
            if (uCp == 0)
            {
                *pfEndOfLine = true;
                break;
            }
        }
        pszDst = RTStrPutCp(pszDst, uCp);
    }
    *ppszSrc = pszSrc;
    *ppszDst = pszDst;
    return rc;
}

RTDECL(int) RTGetOptArgvFromString(char ***ppapszArgv, int *pcArgs, const char *pszCmdLine, uint32_t fFlags,
                                   const char *pszSeparators) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppapszArgv) || !RT_VALID_PTR(pcArgs) || !RT_VALID_PTR(pszCmdLine))
        return VERR_INVALID_POINTER;
    if (fFlags > RTGETOPTARGV_CNV_QUOTE_BOURNE_SH)
        return VERR_INVALID_FLAGS;
    if (!pszSeparators)
        pszSeparators = g_szArgvDefaultSeparators;
    else
    {
        if (!RT_VALID_PTR(pszSeparators))
            return VERR_INVALID_POINTER;
        if (*pszSeparators == '\0')
            return VERR_INVALID_PARAMETER;
        int rc = RTStrValidateEncoding(pszSeparators);
        if (RT_FAILURE(rc))
            return rc;
    }

    char *pszText = static_cast<char *>(RTMemAllocTag(std::strlen(pszCmdLine) + 1, RTMEM_TAG));
    if (!pszText)
        return VERR_NO_STR_MEMORY;

    char      **papszArgs = nullptr;
    int         cArgs     = 0;
    const char *pszSrc    = pszCmdLine;
    char       *pszDst    = pszText;
    int         rc        = VINF_SUCCESS;
    for (;;)
    {
        /* Skip separators; stop at the end of the line. */
        const char *pszArgStart;
        RTUNICP     uCp;
        do
        {
            pszArgStart = pszSrc;
            rc = RTStrGetCpEx(&pszSrc, &uCp);
        } while (RT_SUCCESS(rc) && uCp != 0 && rtArgvIsSeparator(uCp, pszSeparators));
        if (RT_FAILURE(rc) || uCp == 0)
            break;
        pszSrc = pszArgStart;

        if (cArgs % g_cArgvGrowBy == 0)
        {
            void *pvNew = RTMemReallocTag(papszArgs, ((size_t)cArgs + g_cArgvGrowBy + 1) * sizeof(char *), RTMEM_TAG);
            if (!pvNew)
            {
                rc = VERR_NO_MEMORY;
                break;
            }
            papszArgs = static_cast<char **>(pvNew);
        }
        papszArgs[cArgs++] = pszDst;

        bool fEndOfLine = true;
        if (fFlags == RTGETOPTARGV_CNV_QUOTE_MS_CRT)
            rc = rtArgvCopyMsCrt(&pszSrc, &pszDst, pszSeparators, &fEndOfLine);
        else
            rc = rtArgvCopyBourneSh(&pszSrc, &pszDst, pszSeparators, &fEndOfLine);
        if (RT_FAILURE(rc))
            break;
        *pszDst++ = '\0';
        if (fEndOfLine)
            break;
    }

    if (RT_FAILURE(rc))
    {
        RTMemFree(papszArgs);
        RTMemFree(pszText);
        return rc;
    }

    if (cArgs == 0)
    {
        RTMemFree(pszText);
        papszArgs = static_cast<char **>(RTMemAllocZTag(sizeof(char *), RTMEM_TAG));
        if (!papszArgs)
            return VERR_NO_MEMORY;
    }
    papszArgs[cArgs] = nullptr;
    *ppapszArgv = papszArgs;
    *pcArgs     = cArgs;
    return VINF_SUCCESS;
}

RTDECL(void) RTGetOptArgvFree(char **papszArgv) RT_NOEXCEPT
{
    if (!papszArgv)
        return;
    RTMemFree(papszArgv[0]);
    RTMemFree(papszArgv);
}


/*
 * Joining.
 */

/** A set of the first 128 character codes as a bitmap. */
struct RTARGVCHARSET
{
    uint64_t au64[2];

    bool contains(char ch) const
    {
        unsigned const uch = (unsigned char)ch;
        return uch < 128 && (au64[uch / 64] >> (uch % 64)) & 1;
    }
};

/** Builds the set of characters that force quoting: the controls 0x01-0x1F
 *  and the listed ones. */
static constexpr RTARGVCHARSET rtArgvMakeCharSet(const char *pszChars)
{
    RTARGVCHARSET Set{};
    for (unsigned uch = 0x01; uch <= 0x1f; uch++)
        Set.au64[0] |= UINT64_C(1) << uch;
    for (; *pszChars; pszChars++)
    {
        unsigned const uch = (unsigned char)*pszChars;
        Set.au64[uch / 64] |= UINT64_C(1) << (uch % 64);
    }
    return Set;
}

/** The characters that force quoting, per quoting style. */
static constexpr RTARGVCHARSET g_aArgvQuoteSets[2] =
{
    rtArgvMakeCharSet(" \"%&<>|"),                      /* Microsoft C run-time */
    rtArgvMakeCharSet(" !\"$&'()*;<>?[\\`|~"),          /* Bourne shell */
};

/** The joined string being built; it doubles whenever a write would reach its size. */
struct RTARGVBUILDER
{
    char   *psz;
    size_t  cb;
    size_t  off;
};

static int rtArgvAppend(RTARGVBUILDER *pBuilder, const char *pch, size_t cch)
{
    if (pBuilder->off + cch >= pBuilder->cb)
    {
        size_t cbNew = pBuilder->cb;
        while (pBuilder->off + cch >= cbNew)
        {
            if (cbNew > ~(size_t)0 / 2)
                return VERR_NO_STR_MEMORY;
            cbNew *= 2;
        }
        int rc = RTStrReallocTag(&pBuilder->psz, cbNew, RTSTR_TAG);
        if (RT_FAILURE(rc))
            return rc;
        pBuilder->cb = cbNew;
    }
    std::memcpy(&pBuilder->psz[pBuilder->off], pch, cch);
    pBuilder->off += cch;
    return VINF_SUCCESS;
}

static int rtArgvAppendRepeated(RTARGVBUILDER *pBuilder, char ch, size_t cTimes)
{
    for (size_t i = 0; i < cTimes; i++)
    {
        int rc = rtArgvAppend(pBuilder, &ch, 1);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}

/** Writes an argument in double quotes, escaped for the Microsoft C run-time. */
static int rtArgvAppendQuotedMsCrt(RTARGVBUILDER *pBuilder, const char *pszArg)
{
    int rc = rtArgvAppend(pBuilder, "\"", 1);
    while (RT_SUCCESS(rc) && *pszArg)
    {
        if (*pszArg == '\\')
        {
            /* A run of backslashes in front of a double quote (an escaped one,
               or the closing one) must be doubled to stay backslashes. */
            const char *pszRunEnd = pszArg;
            while (*pszRunEnd == '\\')
                pszRunEnd++;
            size_t const cBackslashes = (size_t)(pszRunEnd - pszArg);
            bool const   fDouble      = *pszRunEnd == '"' || *pszRunEnd == '\0';
            rc = rtArgvAppendRepeated(pBuilder, '\\', fDouble ? cBackslashes * 2 : cBackslashes);
            pszArg = pszRunEnd;
        }
        else if (*pszArg == '"')
        {
            rc = rtArgvAppend(pBuilder, "\\\"", 2);
            pszArg++;
        }
        else
        {
            size_t const cchPlain = std::strcspn(pszArg, "\\\"");
            rc = rtArgvAppend(pBuilder, pszArg, cchPlain);
            pszArg += cchPlain;
        }
    }
    if (RT_SUCCESS(rc))
        rc = rtArgvAppend(pBuilder, "\"", 1);
    return rc;
}

/** Writes an argument in single quotes for the Bourne shell; a single quote
 *  inside becomes close, the quote in double quotes, reopen. */
static int rtArgvAppendQuotedBourneSh(RTARGVBUILDER *pBuilder, const char *pszArg)
{
    int rc = rtArgvAppend(pBuilder, "'", 1);
    while (RT_SUCCESS(rc) && *pszArg)
    {
        if (*pszArg == '\'')
        {
            rc = rtArgvAppend(pBuilder, "'\"'\"'", 5);
            pszArg++;
        }
        else
        {
            size_t const cchPlain = std::strcspn(pszArg, "'");
            rc = rtArgvAppend(pBuilder, pszArg, cchPlain);
            pszArg += cchPlain;
        }
    }
    if (RT_SUCCESS(rc))
        rc = rtArgvAppend(pBuilder, "'", 1);
    return rc;
}

/** Writes one argument in the given style. */
static int rtArgvAppendArg(RTARGVBUILDER *pBuilder, const char *pszArg, uint32_t fStyle)
{
    if (fStyle == RTGETOPTARGV_CNV_UNQUOTED)
        return rtArgvAppend(pBuilder, pszArg, std::strlen(pszArg));

    /* An empty argument would vanish between its separating blanks. */
    if (*pszArg == '\0')
        return rtArgvAppend(pBuilder, "\"\"", 2);

    RTARGVCHARSET const &Set = g_aArgvQuoteSets[fStyle];
    const char *pszScan = pszArg;
    while (*pszScan && !Set.contains(*pszScan))
        pszScan++;
    if (*pszScan == '\0')
        return rtArgvAppend(pBuilder, pszArg, (size_t)(pszScan - pszArg));

    if (fStyle == RTGETOPTARGV_CNV_QUOTE_BOURNE_SH)
        return rtArgvAppendQuotedBourneSh(pBuilder, pszArg);
    return rtArgvAppendQuotedMsCrt(pBuilder, pszArg);
}

RTDECL(int) RTGetOptArgvToString(char **ppszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszCmdLine) || !RT_VALID_PTR(papszArgv))
        return VERR_INVALID_POINTER;
    if (fFlags > RTGETOPTARGV_CNV_UNQUOTED)
        return VERR_INVALID_PARAMETER;

    RTARGVBUILDER Builder;
    Builder.cb  = 256;
    Builder.off = 0;
    Builder.psz = RTStrAllocTag(Builder.cb, RTSTR_TAG);
    if (!Builder.psz)
        return VERR_NO_STR_MEMORY;

    int rc = VINF_SUCCESS;
    for (size_t i = 0; papszArgv[i] && RT_SUCCESS(rc); i++)
    {
        if (i > 0)
            rc = rtArgvAppend(&Builder, " ", 1);
        if (RT_SUCCESS(rc))
            rc = rtArgvAppendArg(&Builder, papszArgv[i], fFlags);
    }
    if (RT_FAILURE(rc))
    {
        RTStrFree(Builder.psz);
        return rc;
    }
    Builder.psz[Builder.off] = '\0';
    *ppszCmdLine = Builder.psz;
    return VINF_SUCCESS;
}

RTDECL(int) RTGetOptArgvToUtf16String(PRTUTF16 *ppwszCmdLine, const char * const *papszArgv, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppwszCmdLine))
        return VERR_INVALID_POINTER;
    char *pszCmdLine;
    int rc = RTGetOptArgvToString(&pszCmdLine, papszArgv, fFlags);
    if (RT_FAILURE(rc))
        return rc;
    rc = RTStrToUtf16Tag(pszCmdLine, ppwszCmdLine, RTSTR_TAG);
    RTStrFree(pszCmdLine);
    return rc;
}
