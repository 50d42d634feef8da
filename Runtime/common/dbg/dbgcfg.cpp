/*
 * Debug configurations: the flag word and the path lists (search path,
 * suffixes, source path, and the native debugger paths read from the
 * environment) that image and debug-file searches consult, their string and
 * integer change/query interface, and the log routine searches report
 * through.
 */
#include "internal/dbgcfg.h"

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <string.h>


/*********************************************************************************************************************************
*   Tables                                                                                                                       *
*********************************************************************************************************************************/

/** Property names, indexed by property number - 1; also the environment variable suffixes. */
static const char * const g_apszProps[] = { "FLAGS", "PATH", "SUFFIXES", "SRC_PATH" };

/** The words the flag word can be set with. */
static const struct
{
    const char *pszWord;
    uint8_t     cchWord;
    bool        fSet;       /**< true: the word sets its bit; false: it clears it. */
    uint64_t    fFlag;
} g_aFlagWords[] =
{
    { "deferred",   8,  true,  RTDBGCFG_FLAGS_DEFERRED },
    { "nodeferred", 10, false, RTDBGCFG_FLAGS_DEFERRED },
    { "nosymsrv",   8,  true,  RTDBGCFG_FLAGS_NO_SYM_SRV },
    { "symsrv",     6,  false, RTDBGCFG_FLAGS_NO_SYM_SRV },
    { "nosyspaths", 10, true,  RTDBGCFG_FLAGS_NO_SYSTEM_PATHS },
    { "syspaths",   8,  false, RTDBGCFG_FLAGS_NO_SYSTEM_PATHS },
    { "norec",      5,  true,  RTDBGCFG_FLAGS_NO_RECURSIV_SEARCH },
    { "rec",        3,  false, RTDBGCFG_FLAGS_NO_RECURSIV_SEARCH },
    { "norecsrc",   8,  true,  RTDBGCFG_FLAGS_NO_RECURSIV_SRC_SEARCH },
    { "recsrc",     6,  false, RTDBGCFG_FLAGS_NO_RECURSIV_SRC_SEARCH },
};

/** Size of the creation scratch buffer, and the part of it holding the variable name. */
#define RTDBGCFG_SCRATCH_SIZE   0x10000
#define RTDBGCFG_SCRATCH_NAME   256


/*********************************************************************************************************************************
*   Helpers                                                                                                                      *
*********************************************************************************************************************************/

static bool rtDbgCfgIsValid(PRTDBGCFGINT pThis)
{
    /* The count is read atomically: other threads retain and release meanwhile. */
    return RT_VALID_PTR(pThis)
        && pThis->u32Magic == RTDBGCFG_MAGIC
        && __atomic_load_n(&pThis->cRefs, __ATOMIC_RELAXED) > 0;
}

/** The checks every change and query starts with: the handle, the property and, when given, the operation. */
static int rtDbgCfgCheckArgs(PRTDBGCFGINT pThis, uint32_t enmProp, uint32_t enmOp)
{
    if (!rtDbgCfgIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (enmProp < RTDBGCFGPROP_FLAGS || enmProp > RTDBGCFGPROP_SRC_PATH)
        return VERR_INVALID_PARAMETER;
    if (enmOp < RTDBGCFGOP_SET || enmOp > RTDBGCFGOP_REMOVE)
        return VERR_INVALID_PARAMETER;
    return VINF_SUCCESS;
}

static void rtDbgCfgListInit(PRTLISTANCHOR pAnchor)
{
    pAnchor->pNext = pAnchor->pPrev = pAnchor;
}

static PRTDBGCFGSTR rtDbgCfgEntryFromNode(PRTLISTNODE pNode)
{
    return (PRTDBGCFGSTR)((uint8_t *)pNode - RT_UOFFSETOF(RTDBGCFGSTR, ListEntry));
}

static void rtDbgCfgListUnlink(PRTLISTNODE pNode)
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = pNode->pPrev = NULL;
}

static void rtDbgCfgListFree(PRTLISTANCHOR pAnchor)
{
    PRTLISTNODE pNode = pAnchor->pNext;
    while (pNode != pAnchor)
    {
        PRTLISTNODE pNext = pNode->pNext;
        RTMemFree(rtDbgCfgEntryFromNode(pNode));
        pNode = pNext;
    }
    rtDbgCfgListInit(pAnchor);
}

/** Allocates an entry for the cch bytes at pch and links it at the tail or the head. */
static int rtDbgCfgListAdd(PRTLISTANCHOR pAnchor, const char *pch, size_t cch, bool fAtHead)
{
    if (cch > RTDBGCFG_ENTRY_MAX)
        return VERR_FILENAME_TOO_LONG;
    PRTDBGCFGSTR pEntry = (PRTDBGCFGSTR)RTMemAllocZ(RT_UOFFSETOF(RTDBGCFGSTR, sz) + cch + 1);
    if (!pEntry)
        return VERR_NO_MEMORY;
    pEntry->fFlags = 0;
    pEntry->cch    = (uint16_t)cch;
    memcpy(pEntry->sz, pch, cch);
    pEntry->sz[cch] = '\0';

    PRTLISTNODE pNode = &pEntry->ListEntry;
    if (fAtHead)
    {
        pNode->pPrev = pAnchor;
        pNode->pNext = pAnchor->pNext;
        pAnchor->pNext->pPrev = pNode;
        pAnchor->pNext = pNode;
    }
    else
    {
        pNode->pNext = pAnchor;
        pNode->pPrev = pAnchor->pPrev;
        pAnchor->pPrev->pNext = pNode;
        pAnchor->pPrev = pNode;
    }
    return VINF_SUCCESS;
}

/** The list a path property is kept in. */
static PRTLISTANCHOR rtDbgCfgPropList(PRTDBGCFGINT pThis, uint32_t enmProp)
{
    switch (enmProp)
    {
        case RTDBGCFGPROP_PATH:     return &pThis->PathList;
        case RTDBGCFGPROP_SUFFIXES: return &pThis->SuffixList;
        default:                    return &pThis->SrcPathList;
    }
}

/** Applies a ';'-separated value to a path list (lock held exclusively). */
static int rtDbgCfgChangeList(PRTLISTANCHOR pAnchor, uint32_t enmOp, const char *pszValue)
{
    if (enmOp == RTDBGCFGOP_SET)
        rtDbgCfgListFree(pAnchor);

    const char *psz = pszValue;
    for (;;)
    {
        while (*psz == ';')
            psz++;
        if (!*psz)
            return VINF_SUCCESS;
        const char *pszEnd = strchr(psz, ';');
        size_t      cch    = pszEnd ? (size_t)(pszEnd - psz) : strlen(psz);
        if (cch > RTDBGCFG_ENTRY_MAX)
            return VERR_FILENAME_TOO_LONG;

        if (enmOp == RTDBGCFGOP_REMOVE)
        {
            PRTLISTNODE pNode = pAnchor->pNext;
            while (pNode != pAnchor)
            {
                PRTLISTNODE  pNext  = pNode->pNext;
                PRTDBGCFGSTR pEntry = rtDbgCfgEntryFromNode(pNode);
                if (pEntry->cch == cch && memcmp(pEntry->sz, psz, cch) == 0)
                {
                    rtDbgCfgListUnlink(pNode);
                    RTMemFree(pEntry);
                }
                pNode = pNext;
            }
        }
        else
        {
            int rc = rtDbgCfgListAdd(pAnchor, psz, cch, enmOp == RTDBGCFGOP_PREPEND);
            if (RT_FAILURE(rc))
                return rc;
        }
        psz += cch;
    }
}

static bool rtDbgCfgIsFlagSeparator(char ch)
{
    unsigned char const uch = (unsigned char)ch;
    return uch < 0x20 || uch == ' ' || uch == 0x7f || ch == ';' || ch == ':';
}

/** Applies a flag-word string (lock held exclusively); the flags stay as they were on failure. */
static int rtDbgCfgChangeFlags(PRTDBGCFGINT pThis, uint32_t enmOp, const char *pszValue)
{
    uint64_t fFlags = enmOp == RTDBGCFGOP_SET ? 0 : pThis->fFlags;
    bool const fRemove = enmOp == RTDBGCFGOP_REMOVE;

    const char *psz = pszValue;
    for (;;)
    {
        while (*psz && rtDbgCfgIsFlagSeparator(*psz))
            psz++;
        if (!*psz)
            break;

        if (*psz >= '0' && *psz <= '9')
        {
            uint64_t uValue = 0;
            char    *pszNext = NULL;
            int rc = RTStrToUInt64Ex(psz, &pszNext, 0, &uValue);
            if (RT_FAILURE(rc) || rc == VWRN_NUMBER_TOO_BIG || !pszNext || pszNext == psz)
                return VERR_DBG_CFG_INVALID_VALUE;
            if (fRemove)
                fFlags &= ~uValue;
            else
                fFlags |= uValue;
            psz = pszNext;
        }
        else
        {
            size_t cch = 0;
            while (psz[cch] && !rtDbgCfgIsFlagSeparator(psz[cch]))
                cch++;
            size_t i = 0;
            while (   i < RT_ELEMENTS(g_aFlagWords)
                   && (g_aFlagWords[i].cchWord != cch || memcmp(g_aFlagWords[i].pszWord, psz, cch) != 0))
                i++;
            if (i >= RT_ELEMENTS(g_aFlagWords))
                return VERR_DBG_CFG_INVALID_VALUE;
            if (g_aFlagWords[i].fSet != fRemove)
                fFlags |= g_aFlagWords[i].fFlag;
            else
                fFlags &= ~g_aFlagWords[i].fFlag;
            psz += cch;
        }
    }

    pThis->fFlags = fFlags;
    return VINF_SUCCESS;
}

/** The last reference is gone: free everything and mark the record dead. */
static void rtDbgCfgDestroy(PRTDBGCFGINT pThis)
{
    __atomic_exchange_n(&pThis->u32Magic, RTDBGCFG_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    rtDbgCfgListFree(&pThis->PathList);
    rtDbgCfgListFree(&pThis->SuffixList);
    rtDbgCfgListFree(&pThis->SrcPathList);
    rtDbgCfgListFree(&pThis->NtSymbolPathList);
    rtDbgCfgListFree(&pThis->NtExecutablePathList);
    rtDbgCfgListFree(&pThis->NtSourcePath);
    RTCritSectRwDelete(&pThis->CritSect);
    RTMemFree(pThis);
}

/** Reads the environment into a new configuration (steps with a prefix and/or the native paths). */
static int rtDbgCfgLoadEnv(PRTDBGCFGINT pThis, const char *pszEnvVarPrefix, bool fNativePaths, char *pszName,
                           char *pszValue, size_t cbValue)
{
    if (pszEnvVarPrefix)
    {
        size_t const cchPrefix = strlen(pszEnvVarPrefix);
        for (uint32_t i = 0; i < RT_ELEMENTS(g_apszProps); i++)
        {
            if (cchPrefix + 1 + strlen(g_apszProps[i]) >= RTDBGCFG_SCRATCH_NAME - 1)
                return VERR_BUFFER_OVERFLOW;
            RTStrPrintf(pszName, RTDBGCFG_SCRATCH_NAME, "%s_%s", pszEnvVarPrefix, g_apszProps[i]);
            int rc = RTEnvGetEx(RTENV_DEFAULT, pszName, pszValue, cbValue, NULL);
            if (rc == VERR_ENV_VAR_NOT_FOUND)
                continue;
            if (RT_FAILURE(rc))
                return rc;
            rc = RTDbgCfgChangeString(pThis, i + 1, RTDBGCFGOP_SET, pszValue);
            if (RT_FAILURE(rc))
                return rc;
        }
    }

    if (fNativePaths)
    {
        static const struct { const char *pszVar; size_t offList; } s_aNative[] =
        {
            { "_NT_EXECUTABLE_PATH",  RT_UOFFSETOF(RTDBGCFGINT, NtExecutablePathList) },
            { "_NT_ALT_SYMBOL_PATH",  RT_UOFFSETOF(RTDBGCFGINT, NtSymbolPathList) },
            { "_NT_SYMBOL_PATH",      RT_UOFFSETOF(RTDBGCFGINT, NtSymbolPathList) },
            { "_NT_SOURCE_PATH",      RT_UOFFSETOF(RTDBGCFGINT, NtSourcePath) },
        };
        for (uint32_t i = 0; i < RT_ELEMENTS(s_aNative); i++)
        {
            int rc = RTEnvGetEx(RTENV_DEFAULT, s_aNative[i].pszVar, pszValue, cbValue, NULL);
            if (rc == VERR_ENV_VAR_NOT_FOUND)
                continue;
            if (RT_FAILURE(rc))
                return rc;
            /* Split at ';' like a path property and appended at the tail. */
            rc = rtDbgCfgChangeList((PRTLISTANCHOR)((uint8_t *)pThis + s_aNative[i].offList), RTDBGCFGOP_APPEND,
                                    pszValue);
            if (RT_FAILURE(rc))
                return rc;
        }
    }
    return VINF_SUCCESS;
}


/*********************************************************************************************************************************
*   Creation and lifetime                                                                                                        *
*********************************************************************************************************************************/

RTDECL(int) RTDbgCfgCreate(PRTDBGCFG phDbgCfg, const char *pszEnvVarPrefix, bool fNativePaths) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDbgCfg))
        return VERR_INVALID_POINTER;
    if (pszEnvVarPrefix)
    {
        if (!RT_VALID_PTR(pszEnvVarPrefix))
            return VERR_INVALID_POINTER;
        if (!*pszEnvVarPrefix)
            return VERR_INVALID_PARAMETER;
    }

    PRTDBGCFGINT pThis = (PRTDBGCFGINT)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = RTDBGCFG_MAGIC;
    pThis->cRefs    = 1;
    rtDbgCfgListInit(&pThis->PathList);
    rtDbgCfgListInit(&pThis->SuffixList);
    rtDbgCfgListInit(&pThis->SrcPathList);
    rtDbgCfgListInit(&pThis->NtSymbolPathList);
    rtDbgCfgListInit(&pThis->NtExecutablePathList);
    rtDbgCfgListInit(&pThis->NtSourcePath);
    int rc = RTCritSectRwInit(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }

    if (pszEnvVarPrefix || fNativePaths)
    {
        char *pszBuf = (char *)RTMemTmpAlloc(RTDBGCFG_SCRATCH_SIZE);
        if (!pszBuf)
        {
            RTDbgCfgRelease(pThis);
            return VERR_NO_TMP_MEMORY;
        }
        rc = rtDbgCfgLoadEnv(pThis, pszEnvVarPrefix, fNativePaths, pszBuf, pszBuf + RTDBGCFG_SCRATCH_NAME,
                             RTDBGCFG_SCRATCH_SIZE - RTDBGCFG_SCRATCH_NAME);
        RTMemTmpFree(pszBuf);
        if (RT_FAILURE(rc))
        {
            RTDbgCfgRelease(pThis);
            return rc;
        }
    }

    *phDbgCfg = pThis;
    return VINF_SUCCESS;
}

RTDECL(uint32_t) RTDbgCfgRetain(RTDBGCFG hDbgCfg) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    if (!rtDbgCfgIsValid(pThis))
        return UINT32_MAX;
    return __atomic_add_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
}

RTDECL(uint32_t) RTDbgCfgRelease(RTDBGCFG hDbgCfg) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    if (!pThis)
        return 0;
    if (!rtDbgCfgIsValid(pThis))
        return UINT32_MAX;
    uint32_t cRefs = __atomic_sub_fetch(&pThis->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
        rtDbgCfgDestroy(pThis);
    return cRefs;
}


/*********************************************************************************************************************************
*   Changing and querying                                                                                                        *
*********************************************************************************************************************************/

RTDECL(int) RTDbgCfgChangeString(RTDBGCFG hDbgCfg, uint32_t enmProp, uint32_t enmOp, const char *pszValue) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    int rc = rtDbgCfgCheckArgs(pThis, enmProp, enmOp);
    if (RT_FAILURE(rc))
        return rc;
    if (!pszValue)
        pszValue = "";
    else if (!RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;

    rc = RTCritSectRwEnterExcl(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (enmProp == RTDBGCFGPROP_FLAGS)
        rc = rtDbgCfgChangeFlags(pThis, enmOp, pszValue);
    else
        rc = rtDbgCfgChangeList(rtDbgCfgPropList(pThis, enmProp), enmOp, pszValue);
    RTCritSectRwLeaveExcl(&pThis->CritSect);
    return rc;
}

RTDECL(int) RTDbgCfgChangeUInt(RTDBGCFG hDbgCfg, uint32_t enmProp, uint32_t enmOp, uint64_t uValue) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    int rc = rtDbgCfgCheckArgs(pThis, enmProp, enmOp);
    if (RT_FAILURE(rc))
        return rc;

    rc = RTCritSectRwEnterExcl(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (enmProp == RTDBGCFGPROP_FLAGS)
    {
        switch (enmOp)
        {
            case RTDBGCFGOP_SET:    pThis->fFlags = uValue; break;
            case RTDBGCFGOP_REMOVE: pThis->fFlags &= ~uValue; break;
            default:                pThis->fFlags |= uValue; break;
        }
    }
    else
        rc = VERR_DBG_CFG_NOT_UINT_PROP;
    RTCritSectRwLeaveExcl(&pThis->CritSect);
    return rc;
}

RTDECL(int) RTDbgCfgQueryString(RTDBGCFG hDbgCfg, uint32_t enmProp, char *pszValue, size_t cbValue) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    int rc = rtDbgCfgCheckArgs(pThis, enmProp, RTDBGCFGOP_SET);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;

    rc = RTCritSectRwEnterShared(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (enmProp == RTDBGCFGPROP_FLAGS)
    {
        char   szTmp[32];
        size_t cch = RTStrPrintf(szTmp, sizeof(szTmp), "%#llx", (unsigned long long)pThis->fFlags);
        if (cbValue < cch + 1)
            rc = VERR_BUFFER_OVERFLOW;
        else
            memcpy(pszValue, szTmp, cch + 1);
    }
    else
    {
        PRTLISTANCHOR pAnchor = rtDbgCfgPropList(pThis, enmProp);
        size_t        cbNeeded = 1;
        for (PRTLISTNODE pNode = pAnchor->pNext; pNode != pAnchor; pNode = pNode->pNext)
            cbNeeded += rtDbgCfgEntryFromNode(pNode)->cch + 1;
        if (cbValue < cbNeeded)
            rc = VERR_BUFFER_OVERFLOW;
        else
        {
            char *pszDst = pszValue;
            for (PRTLISTNODE pNode = pAnchor->pNext; pNode != pAnchor; pNode = pNode->pNext)
            {
                PRTDBGCFGSTR pEntry = rtDbgCfgEntryFromNode(pNode);
                if (pszDst != pszValue)
                    *pszDst++ = ';';
                memcpy(pszDst, pEntry->sz, pEntry->cch);
                pszDst += pEntry->cch;
            }
            *pszDst = '\0';
        }
    }
    RTCritSectRwLeaveShared(&pThis->CritSect);
    return rc;
}

RTDECL(int) RTDbgCfgQueryUInt(RTDBGCFG hDbgCfg, uint32_t enmProp, uint64_t *puValue) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    int rc = rtDbgCfgCheckArgs(pThis, enmProp, RTDBGCFGOP_SET);
    if (RT_FAILURE(rc))
        return rc;
    if (!RT_VALID_PTR(puValue))
        return VERR_INVALID_POINTER;

    rc = RTCritSectRwEnterShared(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    if (enmProp == RTDBGCFGPROP_FLAGS)
        *puValue = pThis->fFlags;
    else
        rc = VERR_DBG_CFG_NOT_UINT_PROP;
    RTCritSectRwLeaveShared(&pThis->CritSect);
    return rc;
}


/*********************************************************************************************************************************
*   Logging                                                                                                                      *
*********************************************************************************************************************************/

RTDECL(int) RTDbgCfgSetLogCallback(RTDBGCFG hDbgCfg, PFNRTDBGCFGLOG pfnCallback, void *pvUser) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    if (!rtDbgCfgIsValid(pThis))
        return VERR_INVALID_HANDLE;
    if (pfnCallback && !RT_VALID_PTR((void *)pfnCallback))
        return VERR_INVALID_POINTER;

    int rc = RTCritSectRwEnterExcl(&pThis->CritSect);
    if (RT_FAILURE(rc))
        return rc;
    PFNRTDBGCFGLOG pfnOld = __atomic_load_n(&pThis->pfnLogCallback, __ATOMIC_SEQ_CST);
    if (pfnOld && pfnCallback && pfnCallback != pfnOld)
        rc = VERR_ACCESS_DENIED;
    else
    {
        /* Clear first so a concurrent log call never pairs the new callback with the old user pointer. */
        __atomic_store_n(&pThis->pfnLogCallback, (PFNRTDBGCFGLOG)NULL, __ATOMIC_SEQ_CST);
        pThis->pvLogUser = pvUser;
        __atomic_store_n(&pThis->pfnLogCallback, pfnCallback, __ATOMIC_SEQ_CST);
    }
    RTCritSectRwLeaveExcl(&pThis->CritSect);
    return rc;
}

/** Where the authority of a URL ends in a log message (quotes and list separators included). */
static const char g_szDbgCfgAuthorityEnd[] = "/?#'\"*;\\ \t\r\n";

/**
 * The user information of the URL whose authority starts at @a psz: the
 * part before the authority's last '@' ("user:password" of
 * "https://user:password@host/"), or NULL when it has none.  Hands back the
 * authority's length.
 */
static const char *rtDbgCfgUrlUserInfoEnd(const char *psz, size_t *pcchAuthority)
{
    size_t const cchAuthority = strcspn(psz, g_szDbgCfgAuthorityEnd);
    const char  *pszAt        = NULL;
    for (size_t off = 0; off < cchAuthority; off++)
        if (psz[off] == '@')
            pszAt = &psz[off];
    *pcchAuthority = cchAuthority;
    return pszAt;
}

/** The number of URLs in the message that carry user information. */
static size_t rtDbgCfgCountUrlCredentials(const char *pszMsg)
{
    size_t cFound = 0;
    for (const char *psz = strstr(pszMsg, "://"); psz; psz = strstr(psz, "://"))
    {
        size_t cchAuthority;
        psz += 3;
        if (rtDbgCfgUrlUserInfoEnd(psz, &cchAuthority))
            cFound++;
        psz += cchAuthority;
    }
    return cFound;
}

/**
 * A copy of the message with the user information of each of its @a cFound
 * URLs replaced by "***", so that the credentials of a symbol server entry
 * ("srv*CACHE*https://user:password@host") do not reach the log; NULL when
 * out of memory.
 */
static char *rtDbgCfgMaskUrlCredentials(const char *pszMsg, size_t cFound)
{
    char *pszMasked = RTStrAlloc(strlen(pszMsg) + cFound * 3 + 1);
    if (!pszMasked)
        return NULL;
    char       *pszDst = pszMasked;
    const char *pszSrc = pszMsg;
    for (const char *psz = strstr(pszSrc, "://"); psz; psz = strstr(psz, "://"))
    {
        size_t cchAuthority;
        psz += 3;
        const char *pszAt = rtDbgCfgUrlUserInfoEnd(psz, &cchAuthority);
        if (pszAt)
        {
            memcpy(pszDst, pszSrc, (size_t)(psz - pszSrc));
            pszDst += psz - pszSrc;
            memcpy(pszDst, "***", 3);
            pszDst += 3;
            pszSrc = pszAt;
        }
        psz += cchAuthority;
    }
    memcpy(pszDst, pszSrc, strlen(pszSrc) + 1);
    return pszMasked;
}

void rtDbgCfgLogV(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszFormat, va_list va) RT_NOEXCEPT
{
    PRTDBGCFGINT pThis = hDbgCfg;
    if (!pThis || !__atomic_load_n(&pThis->pfnLogCallback, __ATOMIC_SEQ_CST))
        return;
    char *pszMsg = NULL;
    va_list vaCopy;
    va_copy(vaCopy, va);
    int cch = RTStrAPrintfV(&pszMsg, pszFormat, vaCopy);
    va_end(vaCopy);
    if (cch < 0 || !pszMsg)
        return;
    size_t const cCredentials = rtDbgCfgCountUrlCredentials(pszMsg);
    if (cCredentials)
    {
        /* Without memory for the masked copy nothing is logged. */
        char *pszMasked = rtDbgCfgMaskUrlCredentials(pszMsg, cCredentials);
        RTStrFree(pszMsg);
        if (!pszMasked)
            return;
        pszMsg = pszMasked;
    }
    PFNRTDBGCFGLOG pfnCallback = __atomic_load_n(&pThis->pfnLogCallback, __ATOMIC_SEQ_CST);
    if (pfnCallback)
        pfnCallback(pThis, iLevel, pszMsg, pThis->pvLogUser);
    RTStrFree(pszMsg);
}

void rtDbgCfgLog(RTDBGCFG hDbgCfg, uint32_t iLevel, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtDbgCfgLogV(hDbgCfg, iLevel, pszFormat, va);
    va_end(va);
}
