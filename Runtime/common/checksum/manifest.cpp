/*
 * Manifest objects: entries with named, typed attributes, the manifest's own
 * attributes, the comparison of two manifests with an explanation of the
 * first difference, and the standard text form read from and written to VFS
 * I/O streams.
 *
 * Entries live in a string space keyed by their normalised name ('\' stored
 * as '/'); each entry keeps its attributes in a string space of its own.  The
 * manifest's own attributes sit in an entry record that is not part of the
 * entry space.  Enumeration order everywhere is the string space's (ascending
 * name hash), so comparisons and the written text follow it.  The stream
 * forms (hashing pass-through streams, files) are in manifest-stream.cpp.
 */
#include <nelk/manifest.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/string.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>
#include <nelk/strspace.h>
#include <nelk/utf8.h>

#include <stdarg.h>
#include <string.h>


/** Magic of a live manifest. */
#define RTMANIFEST_MAGIC        UINT32_C(0x99998866)
/** Magic of a destroyed manifest. */
#define RTMANIFEST_MAGIC_DEAD   UINT32_C(0x66667799)

/** Longest line the text form holds, its line feed included. */
#define RTMANIFEST_MAX_LINE     4258
/** Size of the line buffers of the reader and the writer. */
#define RTMANIFEST_LINE_BUF     4260

/** An attribute of an entry (or of the manifest itself). */
typedef struct RTMANIFESTATTR
{
    /** Node in the entry's attribute space; the key is szName. */
    RTSTRSPACECORE  StrCore;
    /** The value (heap copy). */
    char           *pszValue;
    /** RTMANIFEST_ATTR_XXX. */
    uint32_t        fType;
    /** Seen by the comparison in progress. */
    bool            fVisited;
    /** The attribute name. */
    char            szName[1];
} RTMANIFESTATTR;
typedef RTMANIFESTATTR *PRTMANIFESTATTR;

/** An entry of a manifest. */
typedef struct RTMANIFESTENTRY
{
    /** Node in the manifest's entry space; the key is the normalised name. */
    RTSTRSPACECORE  StrCore;
    /** The attributes. */
    RTSTRSPACE      Attributes;
    /** Number of attributes. */
    uint32_t        cAttributes;
    /** Seen by the comparison in progress. */
    bool            fVisited;
    /** The normalised entry name (empty for the manifest's own entry). */
    char            szName[1];
} RTMANIFESTENTRY;
typedef RTMANIFESTENTRY *PRTMANIFESTENTRY;

/** The manifest record. */
typedef struct RTMANIFESTINT
{
    /** RTMANIFEST_MAGIC. */
    uint32_t            u32Magic;
    /** References. */
    uint32_t volatile   cRefs;
    /** The entries. */
    RTSTRSPACE          Entries;
    /** Number of entries. */
    uint32_t            cEntries;
    /** The manifest's own attributes, filed under "main" (the name text is empty). */
    RTMANIFESTENTRY     SelfEntry;
} RTMANIFESTINT;


/** Names of the attribute types, by bit number. */
static const char * const g_apszRtManifestAttrNames[] = { "SIZE", "MD5", "SHA1", "SHA256", "SHA512" };


/** True when @a hManifest points to a live manifest. */
static bool rtManifestIsValid(RTMANIFEST hManifest)
{
    return RT_VALID_PTR(hManifest) && hManifest->u32Magic == RTMANIFEST_MAGIC;
}


/*
 * Names.
 */

/**
 * Checks an entry name: valid UTF-8 (the decoder's status otherwise), not
 * empty, and free of code points 1 to 31, '(', ')' and ':'
 * (VERR_INVALID_NAME).  Stores the name's length in @a pcch.
 */
static int rtManifestValidateEntryName(const char *pszEntry, size_t *pcch)
{
    if (!RT_VALID_PTR(pszEntry))
        return VERR_INVALID_POINTER;
    const char *psz = pszEntry;
    for (;;)
    {
        RTUNICP uc;
        int rc = RTStrGetCpEx(&psz, &uc);
        if (RT_FAILURE(rc))
            return rc;
        if (uc == 0)
            break;
        if (uc < 32 || uc == '(' || uc == ')' || uc == ':')
            return VERR_INVALID_NAME;
    }
    size_t const cch = (size_t)(psz - pszEntry) - 1;
    if (cch == 0)
        return VERR_INVALID_NAME;
    *pcch = cch;
    return VINF_SUCCESS;
}

/** Turns every '\' of @a psz into '/'. */
static void rtManifestNormaliseName(char *psz)
{
    for (; *psz; psz++)
        if (*psz == '\\')
            *psz = '/';
}

/** True when two entry names are the same once normalised. */
static bool rtManifestEntryNamesEqual(const char *psz1, const char *psz2)
{
    for (;; psz1++, psz2++)
    {
        char ch1 = *psz1 == '\\' ? '/' : *psz1;
        char ch2 = *psz2 == '\\' ? '/' : *psz2;
        if (ch1 != ch2)
            return false;
        if (!ch1)
            return true;
    }
}

/**
 * Looks up an entry by a (valid) name, normalising it first.  Names without
 * a '\' are looked up as they are; others through a heap copy.
 */
static int rtManifestGetEntry(RTMANIFESTINT *pThis, const char *pszEntry, size_t cchEntry, PRTMANIFESTENTRY *ppEntry)
{
    PRTSTRSPACECORE pCore;
    if (!memchr(pszEntry, '\\', cchEntry))
        pCore = RTStrSpaceGet(&pThis->Entries, pszEntry);
    else
    {
        char *pszCopy = RTStrDupN(pszEntry, cchEntry);
        if (!pszCopy)
            return VERR_NO_TMP_MEMORY;
        rtManifestNormaliseName(pszCopy);
        pCore = RTStrSpaceGet(&pThis->Entries, pszCopy);
        RTStrFree(pszCopy);
    }
    *ppEntry = pCore ? (PRTMANIFESTENTRY)pCore : NULL;
    return VINF_SUCCESS;
}

/** Validates the name and looks the entry up: VERR_NOT_FOUND when there is none. */
static int rtManifestFindEntry(RTMANIFESTINT *pThis, const char *pszEntry, PRTMANIFESTENTRY *ppEntry)
{
    size_t cchEntry;
    int rc = rtManifestValidateEntryName(pszEntry, &cchEntry);
    if (RT_SUCCESS(rc))
        rc = rtManifestGetEntry(pThis, pszEntry, cchEntry, ppEntry);
    if (RT_SUCCESS(rc) && !*ppEntry)
        rc = VERR_NOT_FOUND;
    return rc;
}

/**
 * Inserts a new entry or attribute record into its space and counts it; a
 * refused insertion frees the record.
 */
static int rtManifestInsertRecord(PRTSTRSPACE pSpace, PRTSTRSPACECORE pCore, uint32_t *pcRecords)
{
    if (!RTStrSpaceInsert(pSpace, pCore))
    {
        RTMemFree(pCore);
        return VERR_INTERNAL_ERROR_4;
    }
    (*pcRecords)++;
    return VINF_SUCCESS;
}

/** Creates the entry record for a valid name and inserts it (the name must not be present). */
static int rtManifestNewEntry(RTMANIFESTINT *pThis, const char *pszEntry, size_t cchEntry, PRTMANIFESTENTRY *ppEntry)
{
    PRTMANIFESTENTRY pEntry = (PRTMANIFESTENTRY)RTMemAllocZ(RT_UOFFSETOF(RTMANIFESTENTRY, szName) + cchEntry + 1);
    if (!pEntry)
        return VERR_NO_MEMORY;
    memcpy(pEntry->szName, pszEntry, cchEntry);
    pEntry->szName[cchEntry] = '\0';
    rtManifestNormaliseName(pEntry->szName);
    pEntry->StrCore.pszString = pEntry->szName;
    pEntry->Attributes        = NULL;
    int rc = rtManifestInsertRecord(&pThis->Entries, &pEntry->StrCore, &pThis->cEntries);
    if (RT_SUCCESS(rc))
        *ppEntry = pEntry;
    return rc;
}


/*
 * Attributes.
 */

/** Frees one attribute record (string-space callback). */
static DECLCALLBACK(int) rtManifestDestroyAttr(PRTSTRSPACECORE pStr, void *pvUser)
{
    RT_NOREF(pvUser);
    PRTMANIFESTATTR pAttr = (PRTMANIFESTATTR)pStr;
    RTStrFree(pAttr->pszValue);
    RTMemFree(pAttr);
    return 0;
}

/** Frees one entry record with its attributes (string-space callback). */
static DECLCALLBACK(int) rtManifestDestroyEntry(PRTSTRSPACECORE pStr, void *pvUser)
{
    RT_NOREF(pvUser);
    PRTMANIFESTENTRY pEntry = (PRTMANIFESTENTRY)pStr;
    RTStrSpaceDestroy(&pEntry->Attributes, rtManifestDestroyAttr, NULL);
    RTMemFree(pEntry);
    return 0;
}

/**
 * Checks a type and finds the attribute name to use: @a pszAttr, or the
 * type's name when it is NULL.
 */
static int rtManifestResolveAttrName(const char *pszAttr, uint32_t fType, const char **ppszName)
{
    if (fType & (fType - 1))
        return VERR_INVALID_PARAMETER;
    if (pszAttr)
    {
        if (!RT_VALID_PTR(pszAttr))
            return VERR_INVALID_POINTER;
        *ppszName = pszAttr;
        return VINF_SUCCESS;
    }
    /* No name: the type must be one whose name is known. */
    for (unsigned iBit = 0; iBit < RT_ELEMENTS(g_apszRtManifestAttrNames); iBit++)
        if (fType == RT_BIT_32(iBit))
        {
            *ppszName = g_apszRtManifestAttrNames[iBit];
            return VINF_SUCCESS;
        }
    return VERR_INVALID_PARAMETER;
}

/** Sets (adds or replaces) an attribute of @a pEntry; @a pszValueCopy is taken over on success. */
static int rtManifestSetAttrWorker(PRTMANIFESTENTRY pEntry, const char *pszAttr, char *pszValueCopy, uint32_t fType)
{
    PRTMANIFESTATTR pAttr = (PRTMANIFESTATTR)RTStrSpaceGet(&pEntry->Attributes, pszAttr);
    if (pAttr)
    {
        RTStrFree(pAttr->pszValue);
        pAttr->pszValue = pszValueCopy;
        pAttr->fType    = fType;
        return VINF_SUCCESS;
    }

    size_t const cchAttr = strlen(pszAttr);
    pAttr = (PRTMANIFESTATTR)RTMemAllocZ(RT_UOFFSETOF(RTMANIFESTATTR, szName) + cchAttr + 1);
    if (!pAttr)
        return VERR_NO_MEMORY;
    memcpy(pAttr->szName, pszAttr, cchAttr + 1);
    pAttr->StrCore.pszString = pAttr->szName;
    pAttr->pszValue          = pszValueCopy;
    pAttr->fType             = fType;
    return rtManifestInsertRecord(&pEntry->Attributes, &pAttr->StrCore, &pEntry->cAttributes);
}

/** Removes an attribute of @a pEntry: VWRN_NOT_FOUND when it has none of that name. */
static int rtManifestUnsetAttrWorker(PRTMANIFESTENTRY pEntry, const char *pszAttr)
{
    if (!RT_VALID_PTR(pszAttr))
        return VERR_INVALID_POINTER;
    PRTSTRSPACECORE pStr = RTStrSpaceRemove(&pEntry->Attributes, pszAttr);
    if (!pStr)
        return VWRN_NOT_FOUND;
    pEntry->cAttributes--;
    rtManifestDestroyAttr(pStr, NULL);
    return VINF_SUCCESS;
}

/** State of the search for the first attribute of a type mask. */
typedef struct RTMANIFESTQUERYTYPE
{
    uint32_t        fType;
    PRTMANIFESTATTR pAttr;
} RTMANIFESTQUERYTYPE;

/** Stops at the first attribute sharing a bit with the mask (string-space callback). */
static DECLCALLBACK(int) rtManifestQueryByTypeCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    RTMANIFESTQUERYTYPE *pArgs = (RTMANIFESTQUERYTYPE *)pvUser;
    PRTMANIFESTATTR      pAttr = (PRTMANIFESTATTR)pStr;
    if (!(pAttr->fType & pArgs->fType))
        return 0;
    pArgs->pAttr = pAttr;
    return 1;
}

/** Queries an attribute of @a pEntry by name, or the first one of a type in @a fType when the name is NULL. */
static int rtManifestQueryAttrWorker(PRTMANIFESTENTRY pEntry, const char *pszAttr, uint32_t fType, char *pszValue,
                                     size_t cbValue, uint32_t *pfType)
{
    if (pszValue && !RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    if (pfType && !RT_VALID_PTR(pfType))
        return VERR_INVALID_POINTER;

    PRTMANIFESTATTR pAttr;
    if (pszAttr)
    {
        if (!RT_VALID_PTR(pszAttr))
            return VERR_INVALID_POINTER;
        pAttr = (PRTMANIFESTATTR)RTStrSpaceGet(&pEntry->Attributes, pszAttr);
        if (!pAttr)
            return VERR_MANIFEST_ATTR_NOT_FOUND;
        if (!(pAttr->fType & fType))
            return VERR_MANIFEST_ATTR_TYPE_MISMATCH;
    }
    else
    {
        RTMANIFESTQUERYTYPE Args = { fType, NULL };
        RTStrSpaceEnumerate(&pEntry->Attributes, rtManifestQueryByTypeCallback, &Args);
        pAttr = Args.pAttr;
        if (!pAttr)
            return VERR_MANIFEST_ATTR_TYPE_NOT_FOUND;
    }

    if (pszValue || cbValue)
    {
        size_t const cbNeeded = strlen(pAttr->pszValue) + 1;
        if (cbNeeded > cbValue)
            return VERR_BUFFER_OVERFLOW;
        if (pszValue)
            memcpy(pszValue, pAttr->pszValue, cbNeeded);
    }
    if (pfType)
        *pfType = pAttr->fType;
    return VINF_SUCCESS;
}


/*
 * The manifest object.
 */

RTDECL(int) RTManifestCreate(uint32_t fFlags, PRTMANIFEST phManifest) RT_NOEXCEPT
{
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(phManifest))
        return VERR_INVALID_POINTER;

    RTMANIFESTINT *pThis = (RTMANIFESTINT *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic                    = RTMANIFEST_MAGIC;
    pThis->cRefs                       = 1;
    pThis->Entries                     = NULL;
    pThis->cEntries                    = 0;
    pThis->SelfEntry.StrCore.pszString = "main";
    pThis->SelfEntry.StrCore.cchString = 4;
    pThis->SelfEntry.Attributes        = NULL;
    pThis->SelfEntry.szName[0]         = '\0';
    *phManifest = pThis;
    return VINF_SUCCESS;
}

RTDECL(uint32_t) RTManifestRetain(RTMANIFEST hManifest) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return UINT32_MAX;
    return __atomic_add_fetch(&hManifest->cRefs, 1, __ATOMIC_SEQ_CST);
}

RTDECL(uint32_t) RTManifestRelease(RTMANIFEST hManifest) RT_NOEXCEPT
{
    if (hManifest == NIL_RTMANIFEST)
        return 0;
    if (!rtManifestIsValid(hManifest))
        return UINT32_MAX;
    uint32_t const cRefs = __atomic_sub_fetch(&hManifest->cRefs, 1, __ATOMIC_SEQ_CST);
    if (cRefs == 0)
    {
        hManifest->u32Magic = RTMANIFEST_MAGIC_DEAD;
        RTStrSpaceDestroy(&hManifest->Entries, rtManifestDestroyEntry, NULL);
        RTStrSpaceDestroy(&hManifest->SelfEntry.Attributes, rtManifestDestroyAttr, NULL);
        RTMemFree(hManifest);
    }
    return cRefs;
}

RTDECL(int) RTManifestDup(RTMANIFEST hManifestSrc, PRTMANIFEST phManifestDst) RT_NOEXCEPT
{
    RT_NOREF(phManifestDst);
    if (!rtManifestIsValid(hManifestSrc))
        return VERR_INVALID_HANDLE;
    return VERR_NOT_IMPLEMENTED;
}


/*
 * Own attributes.
 */

/**
 * Sets an attribute of the entry @a pszEntry (created when missing), or of
 * the manifest itself when @a pszEntry is NULL.
 */
static int rtManifestSetAttrCommon(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr,
                                   const char *pszValue, uint32_t fType)
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    const char *pszName;
    int rc = rtManifestResolveAttrName(pszAttr, fType, &pszName);
    if (RT_FAILURE(rc))
        return rc;
    size_t cchEntry = 0;
    if (pszEntry)
    {
        rc = rtManifestValidateEntryName(pszEntry, &cchEntry);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* Copy the value first, so that a failure leaves the manifest as it was. */
    char *pszValueCopy = RTStrDup(pszValue);
    if (!pszValueCopy)
        return VERR_NO_MEMORY;
    PRTMANIFESTENTRY pEntry = &hManifest->SelfEntry;
    if (pszEntry)
    {
        rc = rtManifestGetEntry(hManifest, pszEntry, cchEntry, &pEntry);
        if (RT_SUCCESS(rc) && !pEntry)
            rc = rtManifestNewEntry(hManifest, pszEntry, cchEntry, &pEntry);
    }
    if (RT_SUCCESS(rc))
        rc = rtManifestSetAttrWorker(pEntry, pszName, pszValueCopy, fType);
    if (RT_FAILURE(rc))
        RTStrFree(pszValueCopy);
    return rc;
}

RTDECL(int) RTManifestSetAttr(RTMANIFEST hManifest, const char *pszAttr, const char *pszValue, uint32_t fType) RT_NOEXCEPT
{
    return rtManifestSetAttrCommon(hManifest, NULL, pszAttr, pszValue, fType);
}

RTDECL(int) RTManifestUnsetAttr(RTMANIFEST hManifest, const char *pszAttr) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    return rtManifestUnsetAttrWorker(&hManifest->SelfEntry, pszAttr);
}

RTDECL(int) RTManifestQueryAttr(RTMANIFEST hManifest, const char *pszAttr, uint32_t fType, char *pszValue,
                                size_t cbValue, uint32_t *pfType) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    return rtManifestQueryAttrWorker(&hManifest->SelfEntry, pszAttr, fType, pszValue, cbValue, pfType);
}


/*
 * Entries.
 */

RTDECL(int) RTManifestEntrySetAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr,
                                   const char *pszValue, uint32_t fType) RT_NOEXCEPT
{
    if (!pszEntry)
        return rtManifestIsValid(hManifest) ? VERR_INVALID_POINTER : VERR_INVALID_HANDLE;
    return rtManifestSetAttrCommon(hManifest, pszEntry, pszAttr, pszValue, fType);
}

RTDECL(int) RTManifestEntryUnsetAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    PRTMANIFESTENTRY pEntry;
    int rc = rtManifestFindEntry(hManifest, pszEntry, &pEntry);
    if (RT_FAILURE(rc))
        return rc;
    return rtManifestUnsetAttrWorker(pEntry, pszAttr);
}

RTDECL(int) RTManifestEntryQueryAttr(RTMANIFEST hManifest, const char *pszEntry, const char *pszAttr, uint32_t fType,
                                     char *pszValue, size_t cbValue, uint32_t *pfType) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    PRTMANIFESTENTRY pEntry;
    int rc = rtManifestFindEntry(hManifest, pszEntry, &pEntry);
    if (RT_FAILURE(rc))
        return rc;
    return rtManifestQueryAttrWorker(pEntry, pszAttr, fType, pszValue, cbValue, pfType);
}

RTDECL(int) RTManifestEntryAdd(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    size_t cchEntry;
    int rc = rtManifestValidateEntryName(pszEntry, &cchEntry);
    if (RT_FAILURE(rc))
        return rc;
    PRTMANIFESTENTRY pEntry;
    rc = rtManifestGetEntry(hManifest, pszEntry, cchEntry, &pEntry);
    if (RT_FAILURE(rc))
        return rc;
    if (pEntry)
        return VWRN_ALREADY_EXISTS;
    return rtManifestNewEntry(hManifest, pszEntry, cchEntry, &pEntry);
}

RTDECL(int) RTManifestEntryRemove(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    PRTMANIFESTENTRY pEntry;
    int rc = rtManifestFindEntry(hManifest, pszEntry, &pEntry);
    if (RT_FAILURE(rc))
        return rc;
    if (RTStrSpaceRemove(&hManifest->Entries, pEntry->StrCore.pszString) != &pEntry->StrCore)
        return VERR_INTERNAL_ERROR_3;
    hManifest->cEntries--;
    rtManifestDestroyEntry(&pEntry->StrCore, NULL);
    return VINF_SUCCESS;
}

RTDECL(bool) RTManifestEntryExists(RTMANIFEST hManifest, const char *pszEntry) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return false;
    PRTMANIFESTENTRY pEntry;
    return RT_SUCCESS(rtManifestFindEntry(hManifest, pszEntry, &pEntry));
}


/** Adds the types of an entry's attributes to the mask (string-space callback). */
static DECLCALLBACK(int) rtManifestAttrTypesCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    *(uint32_t *)pvUser |= ((PRTMANIFESTATTR)pStr)->fType;
    return 0;
}

/** Adds the types of all attributes of an entry to the mask (string-space callback). */
static DECLCALLBACK(int) rtManifestEntryAttrTypesCallback(PRTSTRSPACECORE pStr, void *pvUser)
{
    RTStrSpaceEnumerate(&((PRTMANIFESTENTRY)pStr)->Attributes, rtManifestAttrTypesCallback, pvUser);
    return 0;
}

RTDECL(int) RTManifestQueryAllAttrTypes(RTMANIFEST hManifest, bool fIncludeOwnAttrs, uint32_t *pfTypes) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pfTypes))
        return VERR_INVALID_POINTER;
    uint32_t fTypes = 0;
    RTStrSpaceEnumerate(&hManifest->Entries, rtManifestEntryAttrTypesCallback, &fTypes);
    if (fIncludeOwnAttrs)
        RTStrSpaceEnumerate(&hManifest->SelfEntry.Attributes, rtManifestAttrTypesCallback, &fTypes);
    *pfTypes = fTypes;
    return VINF_SUCCESS;
}


/*
 * Comparison.
 */

/** What a comparison works with. */
typedef struct RTMANIFESTEQUALS
{
    /** The other manifest (the 2nd one). */
    RTMANIFESTINT       *pThis2;
    /** Entry names to leave out (NULL-terminated) or NULL. */
    const char * const  *papszIgnoreEntries;
    /** Attribute names to leave out (NULL-terminated) or NULL. */
    const char * const  *papszIgnoreAttrs;
    uint32_t             fFlags;
    char                *pszError;
    size_t               cbError;

    /** Entries of manifest 2 matched or ignored so far. */
    uint32_t             cEntries2Seen;
    /** The entry of manifest 2 whose attributes are being compared. */
    PRTMANIFESTENTRY     pEntry2;
    /** Attributes of entry 1 ignored; attributes of entry 2 matched or ignored. */
    uint32_t             cAttrs1Ignored;
    uint32_t             cAttrs2Seen;
} RTMANIFESTEQUALS;
typedef RTMANIFESTEQUALS *PRTMANIFESTEQUALS;

/** Formats a difference into the caller's error buffer and returns VERR_NOT_EQUAL. */
static int rtManifestEqualsFail(PRTMANIFESTEQUALS pEquals, const char *pszFormat, ...)
{
    if (pEquals->pszError && pEquals->cbError)
    {
        va_list va;
        va_start(va, pszFormat);
        RTStrPrintfV(pEquals->pszError, pEquals->cbError, pszFormat, va);
        va_end(va);
    }
    return VERR_NOT_EQUAL;
}

/** True when @a pszName is in the NULL-terminated list (which may be NULL). */
static bool rtManifestIsAttrIgnored(const char * const *papszList, const char *pszName)
{
    if (papszList)
        for (; *papszList; papszList++)
            if (!strcmp(*papszList, pszName))
                return true;
    return false;
}

/** True when the entry @a pszName is in the NULL-terminated list (names compared normalised). */
static bool rtManifestIsEntryIgnored(const char * const *papszList, const char *pszName)
{
    if (papszList)
        for (; *papszList; papszList++)
            if (rtManifestEntryNamesEqual(*papszList, pszName))
                return true;
    return false;
}

/** Clears the visited flag of an attribute (string-space callback). */
static DECLCALLBACK(int) rtManifestClearAttrVisited(PRTSTRSPACECORE pStr, void *pvUser)
{
    RT_NOREF(pvUser);
    ((PRTMANIFESTATTR)pStr)->fVisited = false;
    return 0;
}

/** Clears the visited flags of an entry and its attributes (string-space callback). */
static DECLCALLBACK(int) rtManifestClearEntryVisited(PRTSTRSPACECORE pStr, void *pvUser)
{
    PRTMANIFESTENTRY pEntry = (PRTMANIFESTENTRY)pStr;
    pEntry->fVisited = false;
    RTStrSpaceEnumerate(&pEntry->Attributes, rtManifestClearAttrVisited, pvUser);
    return 0;
}

/** Clears every visited flag of a manifest. */
static void rtManifestClearVisited(RTMANIFESTINT *pThis)
{
    rtManifestClearEntryVisited(&pThis->SelfEntry.StrCore, NULL);
    RTStrSpaceEnumerate(&pThis->Entries, rtManifestClearEntryVisited, NULL);
}

/** Compares one attribute of entry 1 with its namesake in entry 2 (string-space callback). */
static DECLCALLBACK(int) rtManifestEqualsAttr(PRTSTRSPACECORE pStr, void *pvUser)
{
    PRTMANIFESTEQUALS pEquals = (PRTMANIFESTEQUALS)pvUser;
    PRTMANIFESTATTR   pAttr1  = (PRTMANIFESTATTR)pStr;
    PRTMANIFESTENTRY  pEntry2 = pEquals->pEntry2;
    pAttr1->fVisited = true;

    PRTMANIFESTATTR pAttr2 = (PRTMANIFESTATTR)RTStrSpaceGet(&pEntry2->Attributes, pAttr1->szName);
    if (rtManifestIsAttrIgnored(pEquals->papszIgnoreAttrs, pAttr1->szName))
    {
        pEquals->cAttrs1Ignored++;
        if (pAttr2)
        {
            pAttr2->fVisited = true;
            pEquals->cAttrs2Seen++;
        }
        return 0;
    }

    if (!pAttr2)
    {
        if (pEquals->fFlags & RTMANIFEST_EQUALS_IGN_MISSING_ATTRS)
            return 0;
        if (*pEntry2->szName)
            return rtManifestEqualsFail(pEquals, "Attribute '%s' on '%s' was not found in the 2nd manifest",
                                        pAttr1->szName, pEntry2->szName);
        return rtManifestEqualsFail(pEquals, "Attribute '%s' was not found in the 2nd manifest", pAttr1->szName);
    }

    pAttr2->fVisited = true;
    pEquals->cAttrs2Seen++;
    if (strcmp(pAttr1->pszValue, pAttr2->pszValue))
    {
        if (*pEntry2->szName)
            return rtManifestEqualsFail(pEquals, "Attribute '%s' on '%s' does not match ('%s' vs. '%s')",
                                        pAttr1->szName, pEntry2->szName, pAttr1->pszValue, pAttr2->pszValue);
        return rtManifestEqualsFail(pEquals, "Attribute '%s' does not match ('%s' vs. '%s')",
                                    pAttr1->szName, pAttr1->pszValue, pAttr2->pszValue);
    }
    return 0;
}

/** Finds the first attribute of entry 2 neither visited nor ignored (string-space callback). */
static DECLCALLBACK(int) rtManifestFindUnseenAttr(PRTSTRSPACECORE pStr, void *pvUser)
{
    PRTMANIFESTEQUALS pEquals = (PRTMANIFESTEQUALS)pvUser;
    PRTMANIFESTATTR   pAttr2  = (PRTMANIFESTATTR)pStr;
    if (pAttr2->fVisited || rtManifestIsAttrIgnored(pEquals->papszIgnoreAttrs, pAttr2->szName))
        return 0;
    PRTMANIFESTENTRY pEntry2 = pEquals->pEntry2;
    if (*pEntry2->szName)
        return rtManifestEqualsFail(pEquals, "Attribute '%s' on '%s' was not found in the 1st manifest",
                                    pAttr2->szName, pEntry2->szName);
    return rtManifestEqualsFail(pEquals, "Attribute '%s' was not found in the 1st manifest", pAttr2->szName);
}

/** Compares the attributes of two entries. */
static int rtManifestEqualsEntryAttrs(PRTMANIFESTEQUALS pEquals, PRTMANIFESTENTRY pEntry1, PRTMANIFESTENTRY pEntry2)
{
    pEquals->pEntry2        = pEntry2;
    pEquals->cAttrs1Ignored = 0;
    pEquals->cAttrs2Seen    = 0;
    int rc = RTStrSpaceEnumerate(&pEntry1->Attributes, rtManifestEqualsAttr, pEquals);
    if (rc != 0)
        return rc;

    if (   pEquals->cAttrs2Seen != pEntry2->cAttributes
        && (   !(pEquals->fFlags & RTMANIFEST_EQUALS_IGN_MISSING_ATTRS)
            || pEquals->cAttrs1Ignored == pEntry1->cAttributes))
        return RTStrSpaceEnumerate(&pEntry2->Attributes, rtManifestFindUnseenAttr, pEquals);
    return VINF_SUCCESS;
}

/** Compares one entry of manifest 1 with its namesake in manifest 2 (string-space callback). */
static DECLCALLBACK(int) rtManifestEqualsEntry(PRTSTRSPACECORE pStr, void *pvUser)
{
    PRTMANIFESTEQUALS pEquals = (PRTMANIFESTEQUALS)pvUser;
    PRTMANIFESTENTRY  pEntry1 = (PRTMANIFESTENTRY)pStr;
    PRTMANIFESTENTRY  pEntry2 = (PRTMANIFESTENTRY)RTStrSpaceGet(&pEquals->pThis2->Entries, pEntry1->szName);
    pEntry1->fVisited = true;

    if (rtManifestIsEntryIgnored(pEquals->papszIgnoreEntries, pEntry1->szName))
    {
        if (pEntry2)
        {
            pEntry2->fVisited = true;
            pEquals->cEntries2Seen++;
        }
        return 0;
    }

    if (!pEntry2)
        return rtManifestEqualsFail(pEquals, "'%s' not found in the 2nd manifest", pEntry1->szName);
    pEntry2->fVisited = true;
    pEquals->cEntries2Seen++;
    return rtManifestEqualsEntryAttrs(pEquals, pEntry1, pEntry2);
}

/** Reports the first entry of manifest 2 neither visited nor ignored (string-space callback). */
static DECLCALLBACK(int) rtManifestFindUnseenEntry(PRTSTRSPACECORE pStr, void *pvUser)
{
    PRTMANIFESTEQUALS pEquals = (PRTMANIFESTEQUALS)pvUser;
    PRTMANIFESTENTRY  pEntry2 = (PRTMANIFESTENTRY)pStr;
    if (pEntry2->fVisited || rtManifestIsEntryIgnored(pEquals->papszIgnoreEntries, pEntry2->szName))
        return 0;
    return rtManifestEqualsFail(pEquals, "'%s' was not found in the 1st manifest", pEntry2->szName);
}

RTDECL(int) RTManifestEqualsEx(RTMANIFEST hManifest1, RTMANIFEST hManifest2, const char * const *papszIgnoreEntries,
                               const char * const *papszIgnoreAttrs, uint32_t fFlags, char *pszError,
                               size_t cbError) RT_NOEXCEPT
{
    if (pszError)
    {
        if (!RT_VALID_PTR(pszError))
            return VERR_INVALID_POINTER;
        if (cbError)
            *pszError = '\0';
    }
    if (hManifest1 != NIL_RTMANIFEST && !rtManifestIsValid(hManifest1))
        return VERR_INVALID_HANDLE;
    if (hManifest2 != NIL_RTMANIFEST && !rtManifestIsValid(hManifest2))
        return VERR_INVALID_HANDLE;
    if (fFlags & ~RTMANIFEST_EQUALS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (papszIgnoreEntries && !RT_VALID_PTR(papszIgnoreEntries))
        return VERR_INVALID_POINTER;
    if (papszIgnoreAttrs && !RT_VALID_PTR(papszIgnoreAttrs))
        return VERR_INVALID_POINTER;

    if (hManifest1 == hManifest2)
        return VINF_SUCCESS;
    if (hManifest1 == NIL_RTMANIFEST || hManifest2 == NIL_RTMANIFEST)
        return VERR_NOT_EQUAL;

    rtManifestClearVisited(hManifest1);
    rtManifestClearVisited(hManifest2);

    RTMANIFESTEQUALS Equals;
    memset(&Equals, 0, sizeof(Equals));
    Equals.pThis2             = hManifest2;
    Equals.papszIgnoreEntries = papszIgnoreEntries;
    Equals.papszIgnoreAttrs   = papszIgnoreAttrs;
    Equals.fFlags             = fFlags;
    Equals.pszError           = pszError;
    Equals.cbError            = pszError ? cbError : 0;

    int rc = rtManifestEqualsEntryAttrs(&Equals, &hManifest1->SelfEntry, &hManifest2->SelfEntry);
    if (rc == VINF_SUCCESS)
        rc = RTStrSpaceEnumerate(&hManifest1->Entries, rtManifestEqualsEntry, &Equals);
    if (rc == VINF_SUCCESS && Equals.cEntries2Seen != hManifest2->cEntries)
        rc = RTStrSpaceEnumerate(&hManifest2->Entries, rtManifestFindUnseenEntry, &Equals);
    return rc;
}

RTDECL(int) RTManifestEquals(RTMANIFEST hManifest1, RTMANIFEST hManifest2) RT_NOEXCEPT
{
    return RTManifestEqualsEx(hManifest1, hManifest2, NULL, NULL, 0, NULL, 0);
}


/*
 * The standard text form: reading.
 */

/** Formats a reader failure into the caller's buffer (when there is one) and returns @a rc. */
static int rtManifestReadFail(char *pszErr, size_t cbErr, int rc, const char *pszFormat, ...)
{
    if (pszErr && cbErr)
    {
        va_list va;
        va_start(va, pszFormat);
        RTStrPrintfV(pszErr, cbErr, pszFormat, va);
        va_end(va);
    }
    return rc;
}

/** True for the blank and the control characters 9 to 13 that the text form strips. */
static bool rtManifestIsSpace(char ch)
{
    return ch == ' ' || (ch >= 9 && ch <= 13);
}

/** True for the blanks allowed between the parts of a line. */
static bool rtManifestIsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

/** True when the character is a hexadecimal digit. */
static bool rtManifestIsHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

/**
 * Reads one line (without its line feed or carriage return + line feed) into
 * @a pszLine, a buffer of RTMANIFEST_LINE_BUF bytes.  VERR_EOF when the
 * stream ends before the line does; VERR_OUT_OF_RANGE for a line that does
 * not fit, and for a carriage return that is the stream's last byte.
 */
static int rtManifestReadLine(RTVFSIOSTREAM hVfsIos, char *pszLine)
{
    size_t const cchMax = RTMANIFEST_MAX_LINE;
    size_t       off    = 0;
    for (;;)
    {
        char ch;
        int rc = RTVfsIoStrmRead(hVfsIos, &ch, 1, true /*fBlocking*/, NULL);
        if (RT_FAILURE(rc))
            return rc;
        /* A carriage return belongs to the line unless a line feed follows;
           one that is not followed by a line feed is dropped. */
        while (ch == '\r')
        {
            if (off >= cchMax)
                return VERR_OUT_OF_RANGE;
            rc = RTVfsIoStrmRead(hVfsIos, &ch, 1, true /*fBlocking*/, NULL);
            if (rc == VERR_EOF)
                return VERR_OUT_OF_RANGE;
            if (RT_FAILURE(rc))
                return rc;
            if (ch == '\n')
            {
                pszLine[off] = '\0';
                return VINF_SUCCESS;
            }
        }
        if (ch == '\n')
        {
            pszLine[off] = '\0';
            return VINF_SUCCESS;
        }
        if (off >= cchMax)
            return VERR_OUT_OF_RANGE;
        pszLine[off++] = ch;
    }
}

/** Parses one line that holds text (stripped) and stores its attribute. */
static int rtManifestParseLine(RTMANIFEST hManifest, char *pszLineBuf, char *pszLine, unsigned iLine, char *pszErr,
                               size_t cbErr)
{
    /* The attribute name ends at the first blank, tab or '(' after its first character. */
    char *pszAttr = pszLine;
    char *psz     = pszLine + 1;
    while (*psz && !rtManifestIsBlank(*psz) && *psz != '(')
        psz++;
    if (rtManifestIsBlank(*psz))
    {
        *psz++ = '\0';
        while (rtManifestIsBlank(*psz))
            psz++;
    }
    if (*psz != '(')
        return rtManifestReadFail(pszErr, cbErr, VERR_PARSE_ERROR, "Expected '(' after %zu on line %u",
                                  (size_t)(psz - pszLineBuf), iLine);
    *psz++ = '\0';

    /* The entry name ends at the first ')' followed (after blanks) by '='. */
    char *pszEntry = psz;
    char *pszValue = NULL;
    for (char *pszClose = strchr(pszEntry, ')'); pszClose; pszClose = strchr(pszClose + 1, ')'))
    {
        char *pszEq = pszClose + 1;
        while (rtManifestIsBlank(*pszEq))
            pszEq++;
        if (*pszEq == '=')
        {
            *pszClose = '\0';
            pszValue  = pszEq + 1;
            break;
        }
    }
    if (!pszValue)
        return rtManifestReadFail(pszErr, cbErr, VERR_PARSE_ERROR, "Expected ')=' at %zu on line %u",
                                  (size_t)(pszEntry - pszLineBuf), iLine);

    /* The value, stripped at both ends (the line's end is stripped already). */
    while (rtManifestIsSpace(*pszValue))
        pszValue++;
    if (!*pszValue)
        return rtManifestReadFail(pszErr, cbErr, VERR_PARSE_ERROR, "Expected value at %zu on line %u",
                                  (size_t)(pszValue - pszLineBuf), iLine);

    /* The type, with the value checks of the known ones. */
    uint32_t fType = RTMANIFEST_ATTR_UNKNOWN;
    if (!strcmp(pszAttr, "SIZE"))
    {
        uint64_t cb;
        int rc = RTStrToUInt64Full(pszValue, 10, &cb);
        if (rc != VINF_SUCCESS)
            return rtManifestReadFail(pszErr, cbErr, VERR_PARSE_ERROR, "Malformed value ('%s') at %zu on line %u: %Rrc",
                                      pszValue, (size_t)(pszValue - pszLineBuf), iLine, rc);
        fType = RTMANIFEST_ATTR_SIZE;
    }
    else
    {
        static const struct { const char *pszName; uint32_t fType; unsigned cDigits; } s_aDigests[] =
        {
            { "MD5",    RTMANIFEST_ATTR_MD5,     32 },
            { "SHA1",   RTMANIFEST_ATTR_SHA1,    40 },
            { "SHA256", RTMANIFEST_ATTR_SHA256,  64 },
            { "SHA512", RTMANIFEST_ATTR_SHA512, 128 },
        };
        for (unsigned i = 0; i < RT_ELEMENTS(s_aDigests); i++)
            if (!strcmp(pszAttr, s_aDigests[i].pszName))
            {
                /* Stops at the terminator at the latest, which is no digit. */
                for (unsigned iDigit = 0; iDigit < s_aDigests[i].cDigits; iDigit++)
                    if (!rtManifestIsHexDigit(pszValue[iDigit]))
                        return rtManifestReadFail(pszErr, cbErr, VERR_PARSE_ERROR,
                                                  "Expected hex digit at %zu on line %u (value '%s', pos %u)",
                                                  (size_t)(&pszValue[iDigit] - pszLineBuf), iLine, pszValue, iDigit);
                fType = s_aDigests[i].fType;
                break;
            }
    }

    int rc = RTManifestEntrySetAttr(hManifest, pszEntry, pszAttr, pszValue, fType);
    if (RT_FAILURE(rc))
        return rtManifestReadFail(pszErr, cbErr, rc, "RTManifestEntrySetAttr(,'%s','%s', '%s', %#x) failed on line %u: %Rrc",
                                  pszEntry, pszAttr, pszValue, fType, iLine, rc);
    return VINF_SUCCESS;
}

RTDECL(int) RTManifestReadStandardEx(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos, char *pszErr, size_t cbErr) RT_NOEXCEPT
{
    if (pszErr && !RT_VALID_PTR(pszErr))
        return VERR_INVALID_POINTER;
    if (!pszErr)
        cbErr = 0;
    if (cbErr)
        *pszErr = '\0';
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;

    char *pszLineBuf = (char *)RTMemTmpAlloc(RTMANIFEST_LINE_BUF);
    if (!pszLineBuf)
        return VERR_NO_TMP_MEMORY;
    int rc;
    for (unsigned iLine = 1;; iLine++)
    {
        rc = rtManifestReadLine(hVfsIos, pszLineBuf);
        if (rc == VERR_EOF)
        {
            rc = VINF_SUCCESS;
            break;
        }
        if (rc == VERR_OUT_OF_RANGE)
        {
            rc = rtManifestReadFail(pszErr, cbErr, rc, "Line number %u is too long", iLine);
            break;
        }
        if (RT_FAILURE(rc))
        {
            rc = rtManifestReadFail(pszErr, cbErr, rc, "Error reading line #%u: %Rrc", iLine, rc);
            break;
        }

        char *pszLine = RTStrStrip(pszLineBuf);
        if (!*pszLine)
            continue;
        rc = rtManifestParseLine(hManifest, pszLineBuf, pszLine, iLine, pszErr, cbErr);
        if (RT_FAILURE(rc))
            break;
    }
    RTMemTmpFree(pszLineBuf);
    return rc;
}

RTDECL(int) RTManifestReadStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    return RTManifestReadStandardEx(hManifest, hVfsIos, NULL, 0);
}


/*
 * The standard text form: writing.
 */

/** What the writer works with. */
typedef struct RTMANIFESTWRITE
{
    RTVFSIOSTREAM   hVfsIos;
    /** The entry name the lines carry ("main" for the own attributes). */
    const char     *pszEntry;
    /** The line buffer (RTMANIFEST_LINE_BUF bytes). */
    char           *pszLine;
} RTMANIFESTWRITE;

/** Writes one attribute line (string-space callback). */
static DECLCALLBACK(int) rtManifestWriteAttr(PRTSTRSPACECORE pStr, void *pvUser)
{
    RTMANIFESTWRITE *pWrite = (RTMANIFESTWRITE *)pvUser;
    PRTMANIFESTATTR  pAttr  = (PRTMANIFESTATTR)pStr;
    /* "NAME (ENTRY) = VALUE\n": the three texts and seven characters. */
    size_t const cchLine = strlen(pAttr->szName) + strlen(pWrite->pszEntry) + strlen(pAttr->pszValue) + 7;
    if (cchLine > RTMANIFEST_MAX_LINE)
        return VERR_BUFFER_OVERFLOW;
    size_t const cch = RTStrPrintf(pWrite->pszLine, RTMANIFEST_LINE_BUF, "%s (%s) = %s\n",
                                   pAttr->szName, pWrite->pszEntry, pAttr->pszValue);
    int rc = RTVfsIoStrmWrite(pWrite->hVfsIos, pWrite->pszLine, cch, true /*fBlocking*/, NULL);
    return RT_FAILURE(rc) ? rc : 0;
}

/** Writes the attribute lines of one entry (string-space callback). */
static DECLCALLBACK(int) rtManifestWriteEntry(PRTSTRSPACECORE pStr, void *pvUser)
{
    RTMANIFESTWRITE *pWrite = (RTMANIFESTWRITE *)pvUser;
    PRTMANIFESTENTRY pEntry = (PRTMANIFESTENTRY)pStr;
    pWrite->pszEntry = pEntry->StrCore.pszString;
    return RTStrSpaceEnumerate(&pEntry->Attributes, rtManifestWriteAttr, pWrite);
}

RTDECL(int) RTManifestWriteStandard(RTMANIFEST hManifest, RTVFSIOSTREAM hVfsIos) RT_NOEXCEPT
{
    if (!rtManifestIsValid(hManifest))
        return VERR_INVALID_HANDLE;

    RTMANIFESTWRITE Write;
    Write.hVfsIos  = hVfsIos;
    Write.pszEntry = NULL;
    Write.pszLine  = (char *)RTMemTmpAlloc(RTMANIFEST_LINE_BUF);
    if (!Write.pszLine)
        return VERR_NO_TMP_MEMORY;
    int rc = rtManifestWriteEntry(&hManifest->SelfEntry.StrCore, &Write);
    if (rc == VINF_SUCCESS)
        rc = RTStrSpaceEnumerate(&hManifest->Entries, rtManifestWriteEntry, &Write);
    RTMemTmpFree(Write.pszLine);
    return rc;
}
