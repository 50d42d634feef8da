/*
 * Registered "%R[name]" format types.
 *
 * Programs add named handlers at run time with RTStrFormatTypeRegister; the
 * format engine hands every "%R[name]" conversion to rtStrFormatCustomType,
 * which takes one pointer-sized value, looks the name up and calls the
 * handler (or prints "<missing:%R[name]>").  The built-in "%R" types are in
 * strformatrt.cpp.
 *
 * The registry is a fixed, process-wide array kept sorted by name, searched
 * without a lock: an entry is completed before the count that exposes it is
 * raised, and the user pointer is exchanged atomically, so lookups and
 * RTStrFormatTypeSetUser are safe at any time.  Registering and deregistering
 * move entries in place; callers must not run them concurrently with each
 * other or with formatting that uses custom types.
 */
#include "strformat-internal.h"

#include <nelk/err.h>

#include <cstring>


/*********************************************************************************************************************************
*   The registry                                                                                                                 *
*********************************************************************************************************************************/

/** Number of entries the registry holds. */
#define RTSTRFMT_MAX_TYPES      64
/** Size of an entry's name field (46 characters and a terminator). */
#define RTSTRFMT_TYPE_NAME_SIZE 47

namespace
{
/** One registered type. */
struct RTSTRFMTDYNTYPE
{
    /** Length of szType. */
    uint8_t             cchType;
    /** The type name. */
    char                szType[RTSTRFMT_TYPE_NAME_SIZE];
    /** The handler. */
    PFNRTSTRFORMATTYPE  pfnHandler;
    /** The caller's user pointer, exchanged atomically. */
    void               *pvUser;
};
} /* anonymous namespace */

/** The registered types; the first g_cRTStrFmtDynTypes are in use, sorted by name, the rest all zero. */
static RTSTRFMTDYNTYPE  g_aRTStrFmtDynTypes[RTSTRFMT_MAX_TYPES];
/** Number of entries in use; changed atomically once the entries are in place. */
static uint32_t         g_cRTStrFmtDynTypes = 0;


/** Reads the entry count for a lookup. */
static uint32_t rtStrFmtTypeCount(void)
{
    uint32_t const cTypes = __atomic_load_n(&g_cRTStrFmtDynTypes, __ATOMIC_ACQUIRE);
    return cTypes <= RTSTRFMT_MAX_TYPES ? cTypes : RTSTRFMT_MAX_TYPES;
}

/** A full memory barrier (not a thread fence, which the thread sanitizer cannot follow). */
static inline void rtStrFmtTypeFullFence(void)
{
    __asm__ __volatile__("mfence" ::: "memory");
}

/**
 * Compares a name with an entry's name: bytewise over the shorter length, and
 * a name sorts before the longer names it begins.
 */
static int rtStrFmtTypeCompare(const char *pchName, size_t cchName, const RTSTRFMTDYNTYPE *pEntry)
{
    size_t const cchEntry = pEntry->cchType;
    int const iDiff = std::memcmp(pchName, pEntry->szType, cchName < cchEntry ? cchName : cchEntry);
    if (iDiff)
        return iDiff;
    if (cchName == cchEntry)
        return 0;
    return cchName < cchEntry ? -1 : 1;
}

/** Binary search for a name among the used entries; returns its index or -1. */
static int32_t rtStrFmtTypeLookup(const char *pchName, size_t cchName)
{
    if (cchName >= RTSTRFMT_TYPE_NAME_SIZE)
        return -1;
    uint32_t iStart = 0;
    uint32_t iEnd   = rtStrFmtTypeCount();
    while (iStart < iEnd)
    {
        uint32_t const i = iStart + (iEnd - iStart) / 2;
        int const iDiff = rtStrFmtTypeCompare(pchName, cchName, &g_aRTStrFmtDynTypes[i]);
        if (iDiff == 0)
            return (int32_t)i;
        if (iDiff < 0)
            iEnd = i;
        else
            iStart = i + 1;
    }
    return -1;
}


/*********************************************************************************************************************************
*   Formatting                                                                                                                   *
*********************************************************************************************************************************/

DECLHIDDEN(size_t) rtStrFormatCustomType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                         va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                         char chArgSize) RT_NOEXCEPT
{
    RT_NOREF(chArgSize);
    void const *pvValue = va_arg(*pArgs, void const *);

    /* The name runs from after "R[" to the next "]"; a terminator, "%" or "[" first means no name. */
    const char *pszName = *ppszFormat + 2;
    const char *pszEnd  = pszName;
    while (*pszEnd && *pszEnd != ']' && *pszEnd != '%' && *pszEnd != '[')
        pszEnd++;
    if (*pszEnd != ']')
    {
        *ppszFormat = pszName;
        return 0;
    }
    *ppszFormat = pszEnd + 1;

    size_t const  cchName = (size_t)(pszEnd - pszName);
    int32_t const iType   = rtStrFmtTypeLookup(pszName, cchName);
    if (iType < 0)
    {
        size_t cchRet = pfnOutput(pvArgOutput, "<missing:%R[", sizeof("<missing:%R[") - 1);
        cchRet += pfnOutput(pvArgOutput, pszName, cchName);
        cchRet += pfnOutput(pvArgOutput, "]>", 2);
        return cchRet;
    }

    RTSTRFMTDYNTYPE *pEntry = &g_aRTStrFmtDynTypes[iType];
    rtStrFmtTypeFullFence();
    void *pvUser = __atomic_load_n(&pEntry->pvUser, __ATOMIC_SEQ_CST);
    return pEntry->pfnHandler(pfnOutput, pvArgOutput, pEntry->szType, pvValue, cchWidth, cchPrecision, fFlags, pvUser);
}


/*********************************************************************************************************************************
*   Registration                                                                                                                 *
*********************************************************************************************************************************/

RTDECL(int) RTStrFormatTypeRegister(const char *pszType, PFNRTSTRFORMATTYPE pfnHandler, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszType) || !RT_VALID_PTR(pfnHandler))
        return VERR_INVALID_POINTER;
    size_t const cchType = strnlen(pszType, RTSTRFMT_TYPE_NAME_SIZE);
    if (cchType >= RTSTRFMT_TYPE_NAME_SIZE)
        return VERR_INVALID_PARAMETER;
    uint32_t const cTypes = rtStrFmtTypeCount();
    if (cTypes >= RTSTRFMT_MAX_TYPES)
        return VERR_TOO_MANY_OPEN_FILES;

    /* Find the insertion point: the first entry that sorts after the new name. */
    uint32_t iInsert = cTypes;
    for (uint32_t i = 0; i < cTypes; i++)
    {
        int const iDiff = rtStrFmtTypeCompare(pszType, cchType, &g_aRTStrFmtDynTypes[i]);
        if (iDiff == 0)
            return VERR_ALREADY_EXISTS;
        if (iDiff < 0)
        {
            iInsert = i;
            break;
        }
    }

    /* Make room, fill the entry, and only then expose it by raising the count. */
    if (iInsert < cTypes)
        std::memmove(&g_aRTStrFmtDynTypes[iInsert + 1], &g_aRTStrFmtDynTypes[iInsert],
                     (cTypes - iInsert) * sizeof(g_aRTStrFmtDynTypes[0]));
    RTSTRFMTDYNTYPE *pEntry = &g_aRTStrFmtDynTypes[iInsert];
    std::memset(pEntry, 0, sizeof(*pEntry));
    std::memcpy(pEntry->szType, pszType, cchType);
    pEntry->cchType    = (uint8_t)cchType;
    pEntry->pfnHandler = pfnHandler;
    __atomic_store_n(&pEntry->pvUser, pvUser, __ATOMIC_RELAXED);
    __atomic_add_fetch(&g_cRTStrFmtDynTypes, 1, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}


RTDECL(int) RTStrFormatTypeDeregister(const char *pszType) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszType))
        return VERR_INVALID_POINTER;
    int32_t const iType = rtStrFmtTypeLookup(pszType, strnlen(pszType, RTSTRFMT_TYPE_NAME_SIZE));
    if (iType < 0)
        return VERR_FILE_NOT_FOUND;

    uint32_t const cTypes = rtStrFmtTypeCount();
    uint32_t const iNext  = (uint32_t)iType + 1;
    if (iNext < cTypes)
        std::memmove(&g_aRTStrFmtDynTypes[iType], &g_aRTStrFmtDynTypes[iNext],
                     (cTypes - iNext) * sizeof(g_aRTStrFmtDynTypes[0]));
    std::memset(&g_aRTStrFmtDynTypes[cTypes - 1], 0, sizeof(g_aRTStrFmtDynTypes[0]));
    __atomic_sub_fetch(&g_cRTStrFmtDynTypes, 1, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}


RTDECL(int) RTStrFormatTypeSetUser(const char *pszType, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszType))
        return VERR_INVALID_POINTER;
    int32_t const iType = rtStrFmtTypeLookup(pszType, strnlen(pszType, RTSTRFMT_TYPE_NAME_SIZE));
    if (iType < 0)
        return VERR_FILE_NOT_FOUND;
    (void)__atomic_exchange_n(&g_aRTStrFmtDynTypes[iType].pvUser, pvUser, __ATOMIC_SEQ_CST);
    return VINF_SUCCESS;
}
