/*
 * The command-line option parser: RTGetOptInit, RTGetOpt, RTGetOptFetchValue
 * and RTGetOptPrintError.
 *
 * RTGetOpt returns one option per call.  It first finishes a pending cluster
 * of short options (-abc), else takes the next argument and looks it up by
 * long name, then by short id, each time in the caller's table first and in
 * the built-in help and version options second.  A match's value is taken
 * from the same argument or from the next one and converted by the value kind
 * of its definition.  In options-first mode non-option arguments are set
 * aside ("deferred") in place: they stay in a block just behind the next
 * index, and every option found behind them is moved down in front of the
 * block, so that the vector ends up with all options first.  The argument
 * vector splitting and joining functions of the same header live in
 * getoptargv.cpp.
 */
#include <nelk/getopt.h>
#include <nelk/err.h>
#include <nelk/message.h>
#include <nelk/net.h>
#include <nelk/strbase.h>
#include <nelk/strnum.h>
#include <nelk/uni.h>
#include <nelk/uuid.h>

#include <cstring>

/** The built-in options: help and version, in long and single-dash forms. */
static const RTGETOPTDEF g_aRTGetOptStdOptions[] =
{
    { "--help",     'h', RTGETOPT_REQ_NOTHING },
    { "-help",      'h', RTGETOPT_REQ_NOTHING },
    { "--version",  'V', RTGETOPT_REQ_NOTHING },
    { "-version",   'V', RTGETOPT_REQ_NOTHING },
};
/** The built-in definition that "-h" and "-?" find. */
static PCRTGETOPTDEF const g_pRTGetOptStdHelp    = &g_aRTGetOptStdOptions[0];
/** The built-in definition that "-V" finds. */
static PCRTGETOPTDEF const g_pRTGetOptStdVersion = &g_aRTGetOptStdOptions[2];

/** Texts read as true by the boolean value kind (compared without regard to case). */
static const char * const g_apszRTGetOptTrue[]  = { "true", "t", "yes", "y", "enabled", "enable", "en", "e", "on", "1" };
/** Texts read as false by the boolean value kind. */
static const char * const g_apszRTGetOptFalse[] = { "false", "f", "no", "n", "disabled", "disable", "dis", "d", "off", "0" };

/** The flag bits RTGetOptFetchValue accepts. */
static constexpr uint32_t g_fRTGetOptFetchValid = RTGETOPT_REQ_MASK | RTGETOPT_FLAG_HEX | RTGETOPT_FLAG_OCT
                                                | RTGETOPT_FLAG_DEC | RTGETOPT_FLAG_INDEX | RTGETOPT_FLAG_ICASE;


/*
 * Argument vector helpers.
 */

/** Moves argv[iFrom] down to argv[iTo] (iTo <= iFrom), shifting the entries in between up by one. */
static void rtGetOptMoveArgvEntry(char **argv, int iTo, int iFrom)
{
    if (iTo >= iFrom)
        return;
    char *pszMoved = argv[iFrom];
    std::memmove(&argv[iTo + 1], &argv[iTo], (size_t)(iFrom - iTo) * sizeof(argv[0]));
    argv[iTo] = pszMoved;
}

/** The number of deferred arguments that sit between the next index and the next argument. */
static int rtGetOptDeferredGap(const RTGETOPTSTATE *pState)
{
    return pState->cNonOptions > 0 && pState->cNonOptions < INT32_MAX ? pState->cNonOptions : 0;
}

/**
 * Takes the next argument as a value (the option's own argument has been
 * consumed already); in options-first mode it is moved down in front of the
 * deferred arguments first.
 *
 * @returns The value text, or NULL when no argument is left.
 */
static const char *rtGetOptTakeNextArg(PRTGETOPTSTATE pState)
{
    int const cGap = rtGetOptDeferredGap(pState);
    if (pState->iNext + cGap >= pState->argc)
        return nullptr;
    rtGetOptMoveArgvEntry(pState->argv, pState->iNext, pState->iNext + cGap);
    return pState->argv[pState->iNext++];
}


/*
 * Looking options up.
 */

/** Tells whether a run of text consists of decimal digits only (empty included). */
static bool rtGetOptAllDigits(const char *psz)
{
    for (; *psz; psz++)
        if (*psz < '0' || *psz > '9')
            return false;
    return true;
}

/** Tells whether an argument matches the long name of one definition. */
static bool rtGetOptMatchLong(const char *pszArg, PCRTGETOPTDEF pDef)
{
    if (!pDef->pszLong)
        return false;
    bool const  fICase = RT_BOOL(pDef->fFlags & RTGETOPT_FLAG_ICASE);
    bool        fPrefix;
    const char *psz;        /* what follows the name in the argument; looked at only when it is a prefix */
    if (!fICase)
    {
        /*
         * One walk over the common start answers what a length count of the
         * name and a byte compare would: whether the name is a prefix of the
         * argument, and where it ends there.  Most definitions differ from
         * the argument within a few bytes, so the walk stops early.
         */
        const char *pszName = pDef->pszLong;
        psz = pszArg;
        while (*pszName != '\0' && *pszName == *psz)
        {
            pszName++;
            psz++;
        }
        fPrefix = *pszName == '\0';
    }
    else
    {
        size_t const cchLong = std::strlen(pDef->pszLong);
        fPrefix = RTStrNICmp(pszArg, pDef->pszLong, cchLong) == 0;
        psz = fPrefix ? pszArg + cchLong : pszArg;
    }

    if ((pDef->fFlags & RTGETOPT_REQ_MASK) != RTGETOPT_REQ_NOTHING)
    {
        if (!fPrefix)
            return false;
        if (pDef->fFlags & RTGETOPT_FLAG_INDEX)
            while (*psz >= '0' && *psz <= '9')
                psz++;
        return *psz == '\0' || *psz == ':' || *psz == '=';
    }
    if (pDef->fFlags & RTGETOPT_FLAG_INDEX)
        return fPrefix && rtGetOptAllDigits(psz);
    if (!fICase)
        return fPrefix && *psz == '\0';        /* the whole argument is the name */
    return RTStrICmp(pszArg, pDef->pszLong) == 0;
}

/** Long-name search: the caller's table in order, then the built-ins. */
static PCRTGETOPTDEF rtGetOptSearchLong(const RTGETOPTSTATE *pState, const char *pszArg)
{
    for (size_t i = 0; i < pState->cOptions; i++)
        if (rtGetOptMatchLong(pszArg, &pState->paOptions[i]))
            return &pState->paOptions[i];
    if (pState->fFlags & RTGETOPTINIT_FLAGS_NO_STD_OPTS)
        return nullptr;
    for (const RTGETOPTDEF &Def : g_aRTGetOptStdOptions)
        if (rtGetOptMatchLong(pszArg, &Def))
            return &Def;
    return nullptr;
}

/** Short-id search: the caller's table, then the built-ins ("?" standing for "h"). */
static PCRTGETOPTDEF rtGetOptSearchShort(const RTGETOPTSTATE *pState, char chOpt)
{
    int const iChar = (unsigned char)chOpt;
    for (size_t i = 0; i < pState->cOptions; i++)
        if (pState->paOptions[i].iShort == iChar)
            return &pState->paOptions[i];
    if (pState->fFlags & RTGETOPTINIT_FLAGS_NO_STD_OPTS)
        return nullptr;
    if (iChar == 'h' || iChar == '?')
        return g_pRTGetOptStdHelp;
    if (iChar == 'V')
        return g_pRTGetOptStdVersion;
    return nullptr;
}


/*
 * Value conversion.
 */

/** Tells whether a definition's value kind and base flags form a valid combination. */
static bool rtGetOptIsValidKind(uint32_t fFlags)
{
    uint32_t const uKind  = fFlags & RTGETOPT_REQ_MASK;
    uint32_t const fBase  = fFlags & RTGETOPT_FLAG_BASE_MASK;
    bool const     fInt   = uKind >= RTGETOPT_REQ_INT8 && uKind <= RTGETOPT_REQ_UINT64;
    if (fBase != 0 && (!fInt || !RT_IS_POWER_OF_TWO(fBase)))
        return false;
    return uKind <= RTGETOPT_REQ_IPV4CIDR || (uKind >= RTGETOPT_REQ_MACADDR && uKind <= RTGETOPT_REQ_BOOL);
}

/** Tells whether a byte is an ASCII hexadecimal digit. */
static bool rtGetOptIsHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

/** Converts an integer value of type T: the requested base, or decimal then 0x-prefixed hexadecimal. */
template<typename T>
static int rtGetOptConvertInt(const char *pszValue, uint32_t fBase, int (*pfnFull)(const char *, unsigned, T *), T *pValue)
{
    unsigned uBase = 0;
    switch (fBase)
    {
        case RTGETOPT_FLAG_HEX: uBase = 16; break;
        case RTGETOPT_FLAG_OCT: uBase = 8;  break;
        case RTGETOPT_FLAG_DEC: uBase = 10; break;
        default: break;
    }
    if (uBase)
        return pfnFull(pszValue, uBase, pValue) == VINF_SUCCESS ? VINF_SUCCESS : VERR_GETOPT_INVALID_ARGUMENT_FORMAT;

    if (pfnFull(pszValue, 10, pValue) == VINF_SUCCESS)
        return VINF_SUCCESS;
    if (   pszValue[0] == '0'
        && (pszValue[1] == 'x' || pszValue[1] == 'X')
        && rtGetOptIsHexDigit(pszValue[2])
        && pfnFull(pszValue, 16, pValue) == VINF_SUCCESS) /* the whole text, so one prefix only */
        return VINF_SUCCESS;
    return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
}

/** Looks a text up in a list of words, without regard to case. */
static bool rtGetOptIsWord(const char *pszValue, const char * const *papszWords, size_t cWords)
{
    for (size_t i = 0; i < cWords; i++)
        if (RTStrICmp(pszValue, papszWords[i]) == 0)
            return true;
    return false;
}

/**
 * Converts a value text by the kind and base bits of @a fFlags.
 *
 * The union is written only on success, except that a boolean the kind does
 * not know leaves its text in the union's string.
 *
 * @returns VINF_SUCCESS, VERR_GETOPT_INVALID_ARGUMENT_FORMAT,
 *          VERR_GETOPT_UNKNOWN_OPTION (booleans) or VERR_INTERNAL_ERROR.
 */
static int rtGetOptConvertValue(uint32_t fFlags, const char *pszValue, PRTGETOPTUNION pValueUnion)
{
    if (!rtGetOptIsValidKind(fFlags))
        return VERR_INTERNAL_ERROR;

    RTGETOPTUNION  Value;
    std::memset(&Value, 0, sizeof(Value));
    uint32_t const fBase = fFlags & RTGETOPT_FLAG_BASE_MASK;
    int            rc    = VINF_SUCCESS;
    switch (fFlags & RTGETOPT_REQ_MASK)
    {
        case RTGETOPT_REQ_STRING:
            Value.psz = pszValue;
            break;

        case RTGETOPT_REQ_INT8:   rc = rtGetOptConvertInt(pszValue, fBase, RTStrToInt8Full,   &Value.i8);  break;
        case RTGETOPT_REQ_UINT8:  rc = rtGetOptConvertInt(pszValue, fBase, RTStrToUInt8Full,  &Value.u8);  break;
        case RTGETOPT_REQ_INT16:  rc = rtGetOptConvertInt(pszValue, fBase, RTStrToInt16Full,  &Value.i16); break;
        case RTGETOPT_REQ_UINT16: rc = rtGetOptConvertInt(pszValue, fBase, RTStrToUInt16Full, &Value.u16); break;
        case RTGETOPT_REQ_INT32:  rc = rtGetOptConvertInt(pszValue, fBase, RTStrToInt32Full,  &Value.i32); break;
        case RTGETOPT_REQ_UINT32: rc = rtGetOptConvertInt(pszValue, fBase, RTStrToUInt32Full, &Value.u32); break;
        case RTGETOPT_REQ_INT64:  rc = rtGetOptConvertInt(pszValue, fBase, RTStrToInt64Full,  &Value.i64); break;
        case RTGETOPT_REQ_UINT64: rc = rtGetOptConvertInt(pszValue, fBase, RTStrToUInt64Full, &Value.u64); break;

        case RTGETOPT_REQ_IPV4ADDR:
            if (RT_FAILURE(RTNetStrToIPv4Addr(pszValue, &Value.IPv4Addr)))
                rc = VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            break;

        case RTGETOPT_REQ_IPV4CIDR:
            if (RT_FAILURE(RTCidrStrToIPv4(pszValue, &Value.CidrIPv4.IPv4Network, &Value.CidrIPv4.IPv4Netmask)))
                rc = VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            break;

        case RTGETOPT_REQ_MACADDR:
            if (RT_FAILURE(RTNetStrToMacAddr(pszValue, &Value.MacAddr)))
                rc = VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            break;

        case RTGETOPT_REQ_UUID:
            if (RTUuidFromStr(&Value.Uuid, pszValue) != VINF_SUCCESS)
                rc = VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            break;

        case RTGETOPT_REQ_BOOL_ONOFF:
            if (RTStrICmp(pszValue, "on") == 0)
                Value.f = true;
            else if (RTStrICmp(pszValue, "off") == 0)
                Value.f = false;
            else
            {
                pValueUnion->psz = pszValue;
                return VERR_GETOPT_UNKNOWN_OPTION;
            }
            break;

        case RTGETOPT_REQ_BOOL:
            if (rtGetOptIsWord(pszValue, g_apszRTGetOptTrue, RT_ELEMENTS(g_apszRTGetOptTrue)))
                Value.f = true;
            else if (rtGetOptIsWord(pszValue, g_apszRTGetOptFalse, RT_ELEMENTS(g_apszRTGetOptFalse)))
                Value.f = false;
            else
            {
                pValueUnion->psz = pszValue;
                return VERR_GETOPT_UNKNOWN_OPTION;
            }
            break;

        default:
            return VERR_INTERNAL_ERROR;
    }
    if (RT_FAILURE(rc))
        return rc;
    *pValueUnion = Value;
    return VINF_SUCCESS;
}


/*
 * Processing a match.
 */

/**
 * Finishes a short option: clusters for options without value, the value
 * from the rest of the argument or from the next one otherwise.
 *
 * @returns VINF_SUCCESS with the value text (NULL for no value), or
 *          VERR_GETOPT_REQUIRED_ARGUMENT_MISSING.
 * @param   pszArgThis  The text one character before the option character.
 */
static int rtGetOptShortValue(PRTGETOPTSTATE pState, PCRTGETOPTDEF pOpt, const char *pszArgThis, const char **ppszValue)
{
    *ppszValue = nullptr;
    const char *pszRest = pszArgThis + 2;
    if ((pOpt->fFlags & RTGETOPT_REQ_MASK) == RTGETOPT_REQ_NOTHING)
    {
        if (*pszRest != '\0' && !pState->pszNextShort)
        {
            /* Start a cluster: the same argument is looked at again from its next character. */
            pState->pszNextShort = pszRest;
            pState->iNext--;
        }
        else if (*pszRest == '\0' && pState->pszNextShort)
        {
            pState->pszNextShort = nullptr;
            pState->iNext++;
        }
        return VINF_SUCCESS;
    }

    /* A value ends any cluster: the rest of it was the value. */
    if (pState->pszNextShort)
    {
        pState->pszNextShort = nullptr;
        pState->iNext++;
    }
    if (*pszRest == '\0')
    {
        *ppszValue = rtGetOptTakeNextArg(pState);
        return *ppszValue ? VINF_SUCCESS : VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
    }
    if (*pszRest == ':' || *pszRest == '=')
        pszRest++;
    *ppszValue = pszRest;
    return VINF_SUCCESS;
}

/**
 * Finishes a long option: the index of an indexed name and the value from
 * behind the name or from the next argument.
 *
 * @returns VINF_SUCCESS with the value text (NULL for no value),
 *          VERR_GETOPT_INDEX_MISSING, VERR_GETOPT_INVALID_ARGUMENT_FORMAT or
 *          VERR_GETOPT_REQUIRED_ARGUMENT_MISSING.
 */
static int rtGetOptLongValue(PRTGETOPTSTATE pState, PCRTGETOPTDEF pOpt, const char *pszArgThis, const char **ppszValue)
{
    *ppszValue = nullptr;
    const char *pszAfter = pszArgThis + std::strlen(pOpt->pszLong);
    bool const  fValue   = (pOpt->fFlags & RTGETOPT_REQ_MASK) != RTGETOPT_REQ_NOTHING;
    if (pOpt->fFlags & RTGETOPT_FLAG_INDEX)
    {
        if (*pszAfter == '\0')
            return VERR_GETOPT_INDEX_MISSING;
        uint32_t uIndex;
        if (!fValue)
        {
            if (RTStrToUInt32Full(pszAfter, 10, &uIndex) != VINF_SUCCESS)
                return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
            pState->uIndex = uIndex;
            return VINF_SUCCESS;
        }
        char *pszNext = nullptr;
        int rc = RTStrToUInt32Ex(pszAfter, &pszNext, 10, &uIndex);
        if (rc == VWRN_TRAILING_CHARS && (*pszNext == ':' || *pszNext == '='))
            *ppszValue = pszNext + 1;
        else if (rc != VINF_SUCCESS)
            return VERR_GETOPT_INVALID_ARGUMENT_FORMAT;
        pState->uIndex = uIndex;
    }
    else
    {
        if (!fValue)
            return VINF_SUCCESS;
        if (*pszAfter != '\0')
            *ppszValue = pszAfter + 1; /* behind the ":" or "=" the search made sure of */
    }

    if (!*ppszValue)
    {
        *ppszValue = rtGetOptTakeNextArg(pState);
        if (!*ppszValue)
            return VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
    }
    return VINF_SUCCESS;
}


/*
 * The interface.
 */

RTDECL(int) RTGetOptInit(PRTGETOPTSTATE pState, int argc, char **argv, PCRTGETOPTDEF paOptions, size_t cOptions,
                         int iFirst, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags > (RTGETOPTINIT_FLAGS_OPTS_FIRST | RTGETOPTINIT_FLAGS_NO_STD_OPTS))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pState))
        return VERR_INVALID_POINTER;

    pState->iNext        = iFirst;
    pState->argv         = argv;
    pState->argc         = argc;
    pState->paOptions    = paOptions;
    pState->cOptions     = cOptions;
    pState->pszNextShort = nullptr;
    pState->pDef         = nullptr;
    pState->uIndex       = UINT32_MAX;
    pState->fFlags       = fFlags;
    pState->cNonOptions  = 0;
    return VINF_SUCCESS;
}


RTDECL(int) RTGetOpt(PRTGETOPTSTATE pState, PRTGETOPTUNION pValueUnion) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pState) || !RT_VALID_PTR(pValueUnion))
        return VERR_INVALID_POINTER;

    pState->pDef     = nullptr;
    pState->uIndex   = UINT32_MAX;
    pValueUnion->pDef = nullptr;

    PCRTGETOPTDEF pOpt       = nullptr;
    const char   *pszArgThis = nullptr;
    bool          fShort     = false;
    if (pState->pszNextShort)
    {
        /* The next character of a pending cluster. */
        pOpt = rtGetOptSearchShort(pState, *pState->pszNextShort);
        if (!pOpt)
        {
            pValueUnion->psz = pState->pszNextShort;
            return VERR_GETOPT_UNKNOWN_OPTION;
        }
        pszArgThis = pState->pszNextShort - 1;
        pState->pszNextShort++;
        fShort = true;
    }
    else
    {
        bool const fOptsFirst = RT_BOOL(pState->fFlags & RTGETOPTINIT_FLAGS_OPTS_FIRST);
        for (;;)
        {
            if (pState->iNext >= pState->argc)
                return 0;
            if (pState->cNonOptions == INT32_MAX)
            {
                pValueUnion->psz = pState->argv[pState->iNext++];
                return VINF_GETOPT_NOT_OPTION;
            }
            if (pState->cNonOptions != 0 && pState->iNext + pState->cNonOptions >= pState->argc)
            {
                pState->cNonOptions = INT32_MAX;
                continue;
            }

            int const iThis = pState->iNext;
            int const iArg  = iThis + pState->cNonOptions;
            pszArgThis = pState->argv[iArg];
            pState->iNext++;

            pOpt   = rtGetOptSearchLong(pState, pszArgThis);
            fShort = false;
            if (!pOpt && pszArgThis[0] == '-' && pszArgThis[1] != '-' && pszArgThis[1] != '\0')
            {
                pOpt   = rtGetOptSearchShort(pState, pszArgThis[1]);
                fShort = pOpt != nullptr;
            }

            if (!pOpt && std::strcmp(pszArgThis, "--") == 0)
            {
                /* End of options: everything behind, deferred arguments first, is a non-option. */
                rtGetOptMoveArgvEntry(pState->argv, iThis, iArg);
                pState->cNonOptions = INT32_MAX;
                continue;
            }

            if (!fOptsFirst)
                break;
            if (pOpt || pszArgThis[0] == '-')
            {
                /* Options (known or not) go in front of the deferred arguments. */
                rtGetOptMoveArgvEntry(pState->argv, iThis, iArg);
                break;
            }

            /* A non-option: set it aside. */
            pState->cNonOptions++;
            pState->iNext--;
            if (pState->iNext + pState->cNonOptions >= pState->argc)
                pState->cNonOptions = INT32_MAX;
        }

        if (!pOpt)
        {
            pValueUnion->psz = pszArgThis;
            return pszArgThis[0] == '-' ? VERR_GETOPT_UNKNOWN_OPTION : VINF_GETOPT_NOT_OPTION;
        }
    }

    /* A match. */
    pValueUnion->pDef = pOpt;
    if (!rtGetOptIsValidKind(pOpt->fFlags))
        return VERR_INTERNAL_ERROR;

    const char *pszValue = nullptr;
    int rc = fShort ? rtGetOptShortValue(pState, pOpt, pszArgThis, &pszValue)
                    : rtGetOptLongValue(pState, pOpt, pszArgThis, &pszValue);
    if (RT_FAILURE(rc))
        return rc;
    if (pszValue)
    {
        rc = rtGetOptConvertValue(pOpt->fFlags, pszValue, pValueUnion);
        if (RT_FAILURE(rc))
            return rc;
    }

    pState->pDef = pOpt;
    return pOpt->iShort;
}


RTDECL(int) RTGetOptFetchValue(PRTGETOPTSTATE pState, PRTGETOPTUNION pValueUnion, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pState) || !RT_VALID_PTR(pValueUnion))
        return VERR_INVALID_POINTER;
    if ((fFlags & ~g_fRTGetOptFetchValid) || (fFlags & RTGETOPT_REQ_MASK) == RTGETOPT_REQ_NOTHING)
        return VERR_INVALID_PARAMETER;

    pValueUnion->psz = nullptr;
    const char *pszValue = rtGetOptTakeNextArg(pState);
    if (!pszValue)
        return VERR_GETOPT_REQUIRED_ARGUMENT_MISSING;
    pValueUnion->pDef = pState->pDef;
    return rtGetOptConvertValue(fFlags, pszValue, pValueUnion);
}


RTDECL(RTEXITCODE) RTGetOptPrintError(int ch, PCRTGETOPTUNION pValueUnion) RT_NOEXCEPT
{
    PCRTGETOPTDEF const pDef = RT_VALID_PTR(pValueUnion) ? pValueUnion->pDef : nullptr;
    const char * const  psz  = RT_VALID_PTR(pValueUnion) ? pValueUnion->psz  : nullptr;

    if (ch == VINF_GETOPT_NOT_OPTION)
        RTMsgError("Invalid parameter: %s", psz);
    else if (ch == VERR_GETOPT_UNKNOWN_OPTION)
        RTMsgError("Unknown option: '%s'", psz);
    else if (ch <= 0 && !pDef)
        RTMsgError("%Rrs\n", ch);
    else if (ch == VERR_GETOPT_INVALID_ARGUMENT_FORMAT)
        RTMsgError("The value given '%s' has an invalid format.", pDef->pszLong);
    else if (ch <= 0)
        RTMsgError("%s: %Rrs\n", pDef->pszLong, ch);
    else if (ch >= 33 && ch <= 126)
        RTMsgError("Unhandled option: -%c", ch);
    else
        RTMsgError("Unhandled option: %i (%#x)", ch, ch);
    return RTEXITCODE_SYNTAX;
}
