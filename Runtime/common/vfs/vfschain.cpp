/*
 * VFS chain specifications: the parser that turns a ":nelkvfs:" text into a
 * list of elements (kind, action, provider name and arguments), the registry
 * of element providers, and the open functions that take either a plain
 * path (opened as a native file) or a specification.
 *
 * Chains are parsed but not built here: no provider is registered by the
 * library and the open functions do not consult the registry, so a valid
 * specification is answered with VERR_NOT_IMPLEMENTED.
 */
#include <nelk/vfslowlevel.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/string.h>

#include <string.h>

/** Arrays of elements and arguments start with room for this many entries. */
#define RTVFSCHAIN_GROW_BY      32


/**
 * Whether an array holding @a cEntries entries is full: the capacity is not
 * stored, it is RTVFSCHAIN_GROW_BY at first and doubles each time it is
 * reached, so it is full at 0 and at every power of two from
 * RTVFSCHAIN_GROW_BY on.  Doubling keeps a long specification's parse linear
 * in its length; growing by a fixed step copied the array every few entries.
 */
static bool rtVfsChainArrayIsFull(uint32_t cEntries)
{
    return cEntries == 0 || (cEntries >= RTVFSCHAIN_GROW_BY && (cEntries & (cEntries - 1)) == 0);
}

/** The capacity to grow a full array of @a cEntries entries to. */
static size_t rtVfsChainArrayNewCapacity(uint32_t cEntries)
{
    return cEntries == 0 ? RTVFSCHAIN_GROW_BY : (size_t)cEntries * 2;
}


/*********************************************************************************************************************************
*   Parsing                                                                                                                      *
*********************************************************************************************************************************/

/** White space as the C locale knows it. */
static bool rtVfsChainIsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

static const char *rtVfsChainSkipSpaces(const char *psz)
{
    while (rtVfsChainIsSpace(*psz))
        psz++;
    return psz;
}

/** Characters that end a provider name or an argument. */
static bool rtVfsChainIsDelimiter(char ch)
{
    return ch == '(' || ch == ')' || ch == ',' || ch == '\0';
}

/** Characters a backslash escapes. */
static bool rtVfsChainIsEscapable(char ch)
{
    return ch == '(' || ch == ')' || ch == ',' || ch == '\\';
}

/**
 * Copies the name or argument starting at @a *ppsz into a new heap string
 * with the escapes removed and moves @a *ppsz to the delimiter that ends it.
 * NULL when out of memory (the position is left at the start then).
 */
static char *rtVfsChainDupWord(const char **ppsz, size_t *pcchRaw)
{
    const char *pszStart = *ppsz;
    const char *psz      = pszStart;
    size_t      cchOut   = 0;
    while (!rtVfsChainIsDelimiter(*psz))
    {
        if (*psz == '\\' && rtVfsChainIsEscapable(psz[1]))
            psz++;
        psz++;
        cchOut++;
    }
    *pcchRaw = (size_t)(psz - pszStart);

    char *pszCopy = (char *)RTMemTmpAlloc(cchOut + 1);
    if (!pszCopy)
        return NULL;
    char *pszDst = pszCopy;
    for (const char *pszSrc = pszStart; pszSrc < psz; pszSrc++)
    {
        if (*pszSrc == '\\' && rtVfsChainIsEscapable(pszSrc[1]))
            pszSrc++;
        *pszDst++ = *pszSrc;
    }
    *pszDst = '\0';
    *ppsz = psz;
    return pszCopy;
}

/** Appends a zeroed element; NULL when out of memory. */
static PRTVFSCHAINELEMSPEC rtVfsChainSpecAddElement(PRTVFSCHAINSPEC pSpec)
{
    if (rtVfsChainArrayIsFull(pSpec->cElements))
    {
        void *pvNew = RTMemTmpAlloc(rtVfsChainArrayNewCapacity(pSpec->cElements) * sizeof(pSpec->paElements[0]));
        if (!pvNew)
            return NULL;
        if (pSpec->cElements)
            memcpy(pvNew, pSpec->paElements, pSpec->cElements * sizeof(pSpec->paElements[0]));
        RTMemTmpFree(pSpec->paElements);
        pSpec->paElements = (PRTVFSCHAINELEMSPEC)pvNew;
    }
    PRTVFSCHAINELEMSPEC pElement = &pSpec->paElements[pSpec->cElements++];
    memset(pElement, 0, sizeof(*pElement));
    return pElement;
}

/** Appends an argument, keeping the array NULL-terminated. */
static int rtVfsChainElementAddArg(PRTVFSCHAINELEMSPEC pElement, char *pszArg)
{
    if (rtVfsChainArrayIsFull(pElement->cArgs))
    {
        size_t const cNew  = rtVfsChainArrayNewCapacity(pElement->cArgs) + 1; /* and the NULL */
        char       **papsz = (char **)RTMemTmpAllocZ(cNew * sizeof(char *));
        if (!papsz)
            return VERR_NO_TMP_MEMORY;
        if (pElement->cArgs)
            memcpy(papsz, pElement->papszArgs, pElement->cArgs * sizeof(char *));
        RTMemTmpFree(pElement->papszArgs);
        pElement->papszArgs = papsz;
    }
    pElement->papszArgs[pElement->cArgs++] = pszArg;
    pElement->papszArgs[pElement->cArgs]   = NULL;
    return VINF_SUCCESS;
}

RTDECL(void) RTVfsChainSpecFree(PRTVFSCHAINSPEC pSpec) RT_NOEXCEPT
{
    if (!pSpec)
        return;
    for (uint32_t iElement = pSpec->cElements; iElement-- > 0;)
    {
        PRTVFSCHAINELEMSPEC pElement = &pSpec->paElements[iElement];
        for (uint32_t iArg = pElement->cArgs; iArg-- > 0;)
            RTMemTmpFree(pElement->papszArgs[iArg]);
        RTMemTmpFree(pElement->papszArgs);
        RTMemTmpFree(pElement->pszProvider);
    }
    RTMemTmpFree(pSpec->paElements);
    RTMemTmpFree(pSpec);
}

/** The kind keywords in the order they are tried (each as a prefix of the text). */
static const struct
{
    const char     *psz;
    size_t          cch;
    RTVFSOBJTYPE    enmType;
} g_aRtVfsChainKinds[] =
{
    { "base", 4, RTVFSOBJTYPE_BASE },
    { "vfs",  3, RTVFSOBJTYPE_VFS },
    { "fss",  3, RTVFSOBJTYPE_FS_STREAM },
    { "ios",  3, RTVFSOBJTYPE_IO_STREAM },
    { "dir",  3, RTVFSOBJTYPE_DIR },
    { "file", 4, RTVFSOBJTYPE_FILE },
    { "sym",  3, RTVFSOBJTYPE_SYMLINK },
};

/**
 * The element loop of the parser; @a *ppsz is the position, left where
 * parsing stopped.
 */
static int rtVfsChainParseElements(PRTVFSCHAINSPEC pSpec, const char **ppsz, uint32_t fFlags,
                                   RTVFSCHAINACTION enmLeadingAction, RTVFSCHAINACTION enmTrailingAction)
{
    const char *psz = *ppsz;
    int         rc;
    for (;;)
    {
        /* The operator, which only the first element may lack. */
        RTVFSCHAINACTION enmAction;
        if (*psz == '>' || *psz == '|')
        {
            enmAction = *psz == '>' ? RTVFSCHAINACTION_DRIVING : RTVFSCHAINACTION_PIPE;
            psz = rtVfsChainSkipSpaces(psz + 1);
            if (*psz == '\0')
            {
                rc = enmAction == enmTrailingAction || (fFlags & RTVFSCHAIN_PF_TRAILING_ACTION_OPTIONAL)
                   ? VINF_SUCCESS : VERR_VFS_CHAIN_EXPECTED_ELEMENT;
                break;
            }
            if (enmAction == RTVFSCHAINACTION_DRIVING)
            {
                if (pSpec->iActionElement != -1)
                {
                    rc = VERR_VFS_CHAIN_MULTIPLE_ACTIONS;
                    break;
                }
                pSpec->iActionElement = (int32_t)pSpec->cElements;
            }
        }
        else if (pSpec->cElements == 0)
            enmAction = RTVFSCHAINACTION_NONE;
        else
        {
            rc = VERR_VFS_CHAIN_EXPECTED_ACTION;
            break;
        }
        if (   pSpec->cElements == 0
            && enmAction != enmLeadingAction
            && !(fFlags & RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL))
        {
            rc = VERR_VFS_CHAIN_UNEXPECTED_ACTION_TYPE;
            break;
        }

        /* The element with its kind. */
        PRTVFSCHAINELEMSPEC pElement = rtVfsChainSpecAddElement(pSpec);
        if (!pElement)
        {
            rc = VERR_NO_TMP_MEMORY;
            break;
        }
        pElement->enmTypeIn = pSpec->cElements > 1 ? pSpec->paElements[pSpec->cElements - 2].enmType
                                                    : RTVFSOBJTYPE_INVALID;
        pElement->enmAction = enmAction;
        pElement->enmType   = RTVFSOBJTYPE_INVALID;
        for (size_t i = 0; i < RT_ELEMENTS(g_aRtVfsChainKinds); i++)
            if (strncmp(psz, g_aRtVfsChainKinds[i].psz, g_aRtVfsChainKinds[i].cch) == 0)
            {
                pElement->enmType = g_aRtVfsChainKinds[i].enmType;
                psz += g_aRtVfsChainKinds[i].cch;
                break;
            }
        if (pElement->enmType == RTVFSOBJTYPE_INVALID)
        {
            rc = VERR_VFS_CHAIN_UNKNOWN_TYPE;
            break;
        }

        /* '(' provider [',' argument]... ')' */
        if (*psz != '(')
        {
            rc = VERR_VFS_CHAIN_EXPECTED_LEFT_PARENTHESES;
            break;
        }
        psz = rtVfsChainSkipSpaces(psz + 1);
        if (rtVfsChainIsDelimiter(*psz))
        {
            rc = VERR_VFS_CHAIN_EXPECTED_PROVIDER_NAME;
            break;
        }
        size_t cchRaw;
        pElement->pszProvider = rtVfsChainDupWord(&psz, &cchRaw);
        if (!pElement->pszProvider)
        {
            rc = VERR_NO_TMP_MEMORY;
            break;
        }
        rc = VINF_SUCCESS;
        while (*psz == ',')
        {
            psz = rtVfsChainSkipSpaces(psz + 1);
            char *pszArg = rtVfsChainDupWord(&psz, &cchRaw);
            if (!pszArg)
                rc = VERR_NO_TMP_MEMORY;
            else
            {
                rc = rtVfsChainElementAddArg(pElement, pszArg);
                if (RT_FAILURE(rc))
                    RTMemTmpFree(pszArg);
            }
            if (RT_FAILURE(rc))
                break;
        }
        if (RT_FAILURE(rc))
            break;
        if (*psz != ')')
        {
            rc = VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES;
            break;
        }
        psz = rtVfsChainSkipSpaces(psz + 1);
        if (*psz == '\0')
            break;
    }
    *ppsz = psz;
    return rc;
}

RTDECL(int) RTVfsChainSpecParse(const char *pszSpec, uint32_t fFlags, RTVFSCHAINACTION enmLeadingAction,
                                RTVFSCHAINACTION enmTrailingAction, PRTVFSCHAINSPEC *ppSpec,
                                const char **ppszError) RT_NOEXCEPT
{
    if (ppszError)
    {
        if (!RT_VALID_PTR(ppszError))
            return VERR_INVALID_POINTER;
        *ppszError = NULL;
    }
    if (!RT_VALID_PTR(ppSpec))
        return VERR_INVALID_POINTER;
    *ppSpec = NULL;
    if (!RT_VALID_PTR(pszSpec))
        return VERR_INVALID_POINTER;
    if (   (fFlags & ~RTVFSCHAIN_PF_VALID_MASK)
        || enmLeadingAction < RTVFSCHAINACTION_NONE
        || enmLeadingAction > RTVFSCHAINACTION_DRIVING)
        return VERR_INVALID_PARAMETER;

    const char *psz = pszSpec;
    int         rc;
    if (strncmp(psz, RTVFSCHAIN_SPEC_PREFIX, sizeof(RTVFSCHAIN_SPEC_PREFIX) - 1) != 0)
        rc = VERR_VFS_CHAIN_NO_PREFIX;
    else
    {
        psz = rtVfsChainSkipSpaces(psz + sizeof(RTVFSCHAIN_SPEC_PREFIX) - 1);
        if (*psz == '\0')
            rc = VERR_VFS_CHAIN_EMPTY;
        else
        {
            PRTVFSCHAINSPEC pSpec = (PRTVFSCHAINSPEC)RTMemTmpAllocZ(sizeof(*pSpec));
            if (!pSpec)
                return VERR_NO_TMP_MEMORY;
            pSpec->iActionElement = -1;
            rc = rtVfsChainParseElements(pSpec, &psz, fFlags, enmLeadingAction, enmTrailingAction);
            if (RT_SUCCESS(rc))
            {
                *ppSpec = pSpec;
                return rc;
            }
            RTVfsChainSpecFree(pSpec);
        }
    }
    if (ppszError)
        *ppszError = psz;
    return rc;
}

RTDECL(bool) RTVfsChainIsSpec(const char *pszSpec) RT_NOEXCEPT
{
    return pszSpec != NULL && strncmp(pszSpec, RTVFSCHAIN_SPEC_PREFIX, sizeof(RTVFSCHAIN_SPEC_PREFIX) - 1) == 0;
}


/*********************************************************************************************************************************
*   Opening                                                                                                                      *
*********************************************************************************************************************************/

/**
 * The part both open functions share: argument checks, then either the
 * native file of a plain path (in @a phVfsFile) or the refusal of a chain.
 */
static int rtVfsChainOpenCommon(const char *pszSpec, uint64_t fOpen, void *pvOut, PRTVFSFILE phVfsFile,
                                const char **ppszError)
{
    if (!RT_VALID_PTR(pszSpec))
        return VERR_INVALID_POINTER;
    if (*pszSpec == '\0')
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pvOut))
        return VERR_INVALID_POINTER;
    if (ppszError)
        *ppszError = NULL;

    /* A plain path: the native file, closed with the VFS file. */
    if (!RTVfsChainIsSpec(pszSpec))
        return RTVfsFileOpenNormal(pszSpec, fOpen, phVfsFile);

    PRTVFSCHAINSPEC pSpec;
    int rc = RTVfsChainSpecParse(pszSpec, RTVFSCHAIN_PF_NO_REAL_ACTION | RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL,
                                 RTVFSCHAINACTION_PIPE, RTVFSCHAINACTION_NONE, &pSpec, ppszError);
    if (RT_FAILURE(rc))
        return rc;
    RTVfsChainSpecFree(pSpec);
    return VERR_NOT_IMPLEMENTED;
}

RTDECL(int) RTVfsChainOpenFile(const char *pszSpec, uint64_t fOpen, PRTVFSFILE phVfsFile,
                               const char **ppszError) RT_NOEXCEPT
{
    return rtVfsChainOpenCommon(pszSpec, fOpen, phVfsFile, phVfsFile, ppszError);
}

RTDECL(int) RTVfsChainOpenIoStream(const char *pszSpec, uint64_t fOpen, PRTVFSIOSTREAM phVfsIos,
                                   const char **ppszError) RT_NOEXCEPT
{
    RTVFSFILE hVfsFile;
    int rc = rtVfsChainOpenCommon(pszSpec, fOpen, phVfsIos, &hVfsFile, ppszError);
    if (RT_SUCCESS(rc))
    {
        *phVfsIos = RTVfsFileToIoStream(hVfsFile);
        RTVfsFileRelease(hVfsFile);
    }
    return rc;
}


/*********************************************************************************************************************************
*   Provider registry                                                                                                            *
*********************************************************************************************************************************/

/** The registered records, in registration order. */
static RTLISTANCHOR g_RtVfsChainProviders = { &g_RtVfsChainProviders, &g_RtVfsChainProviders };
/** Guards the list; created on first use. */
static RTCRITSECT   g_RtVfsChainProvidersCritSect;
static RTONCE       g_RtVfsChainProvidersOnce = RTONCE_INITIALIZER;

static DECLCALLBACK(int) rtVfsChainProvidersInitOnce(void *pvUser)
{
    (void)pvUser;
    return RTCritSectInit(&g_RtVfsChainProvidersCritSect);
}

/** Takes the registry lock, creating it on first use. */
static int rtVfsChainProvidersLock(void)
{
    int rc = RTOnce(&g_RtVfsChainProvidersOnce, rtVfsChainProvidersInitOnce, NULL);
    if (RT_SUCCESS(rc))
        rc = RTCritSectEnter(&g_RtVfsChainProvidersCritSect);
    return rc;
}

/** The checks both registry functions make (version words and name). */
static bool rtVfsChainIsRegRecPlausible(PCRTVFSCHAINELEMENTREG pRegRec)
{
    return RT_VALID_PTR(pRegRec)
        && pRegRec->uVersion   == RTVFSCHAINELEMENTREG_VERSION
        && pRegRec->uEndMarker == RTVFSCHAINELEMENTREG_VERSION
        && RT_VALID_PTR(pRegRec->pszName);
}

/** True when an operation slot is empty or a plausible pointer. */
static bool rtVfsChainIsOptionalPtr(PFNRTVFSCHAINOPEN pfn)
{
    return pfn == NULL || RT_VALID_PTR(pfn);
}

RTDECL(int) RTVfsChainElementRegisterProvider(PRTVFSCHAINELEMENTREG pRegRec, bool fFromCtor) RT_NOEXCEPT
{
    if (   !rtVfsChainIsRegRecPlausible(pRegRec)
        || pRegRec->fReserved != 0
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenVfs)
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenFsStream)
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenIoStream)
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenDir)
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenFile)
        || !rtVfsChainIsOptionalPtr(pRegRec->pfnOpenSymlink))
        return VERR_INVALID_POINTER;

    if (!fFromCtor)
    {
        int rc = rtVfsChainProvidersLock();
        if (RT_FAILURE(rc))
            return rc;
    }

    int rc = VINF_SUCCESS;
    for (PRTLISTNODE pNode = g_RtVfsChainProviders.pNext; pNode != &g_RtVfsChainProviders; pNode = pNode->pNext)
    {
        PCRTVFSCHAINELEMENTREG pOther = RT_FROM_MEMBER(pNode, RTVFSCHAINELEMENTREG, ListEntry);
        if (strcmp(pOther->pszName, pRegRec->pszName) == 0)
        {
            rc = VERR_ALREADY_EXISTS;
            break;
        }
    }
    if (RT_SUCCESS(rc))
    {
        pRegRec->ListEntry.pNext = &g_RtVfsChainProviders;
        pRegRec->ListEntry.pPrev = g_RtVfsChainProviders.pPrev;
        g_RtVfsChainProviders.pPrev->pNext = &pRegRec->ListEntry;
        g_RtVfsChainProviders.pPrev        = &pRegRec->ListEntry;
    }

    if (!fFromCtor)
        RTCritSectLeave(&g_RtVfsChainProvidersCritSect);
    return rc;
}

RTDECL(int) RTVfsChainElementDeregisterProvider(PRTVFSCHAINELEMENTREG pRegRec, bool fFromDtor) RT_NOEXCEPT
{
    if (!pRegRec)
        return VINF_SUCCESS;
    if (!rtVfsChainIsRegRecPlausible(pRegRec))
        return VERR_INVALID_POINTER;

    if (!fFromDtor)
    {
        int rc = rtVfsChainProvidersLock();
        if (RT_FAILURE(rc))
            return rc;
    }

    int rc = VERR_NOT_FOUND;
    for (PRTLISTNODE pNode = g_RtVfsChainProviders.pNext; pNode != &g_RtVfsChainProviders; pNode = pNode->pNext)
        if (pNode == &pRegRec->ListEntry)
        {
            pNode->pPrev->pNext = pNode->pNext;
            pNode->pNext->pPrev = pNode->pPrev;
            pNode->pNext = NULL;
            pNode->pPrev = NULL;
            rc = VINF_SUCCESS;
            break;
        }

    if (!fFromDtor)
        RTCritSectLeave(&g_RtVfsChainProvidersCritSect);
    return rc;
}
