/*
 * Environment blocks (RTENV): private, editable sets of "NAME=value"
 * variables, the change records built from the same record, and their
 * exports as UTF-16 and UTF-8 blocks and as an array for starting processes.
 *
 * A block is an array of separately allocated UTF-8 strings, always followed
 * by a NULL entry, plus the case rule of its names (fixed at creation) and a
 * cached code-page copy for RTEnvGetExecEnvP.  In a change record an entry
 * without "=" records an unset.  The by-name operations hand RTENV_DEFAULT on
 * to the process-environment functions (env-win.cpp); cloning it reads the C
 * run time's wide table directly.
 */
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/rand.h>
#include <nelk/sort.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <cstring>

/** The live and dead magic of a block. */
#define RTENV_MAGIC         UINT32_C(0x19571010)
#define RTENV_MAGIC_DEAD    UINT32_C(0x19571011)

/** The array grows in steps of this many entries. */
#define RTENV_GROW_STEP     16
/** Imported UTF-16 blocks may hold fewer strings than this. */
#define RTENV_MAX_IMPORT    262144

/** Compares the first cchMax bytes (or characters) of two strings. */
typedef int FNRTENVCMP(const char *psz1, const char *psz2, size_t cchMax);

typedef struct RTENVINTERNAL
{
    /** RTENV_MAGIC while alive. */
    uint32_t        u32Magic;
    /** A change record: entries without "=" are pending unsets. */
    bool            fPutEnvBlock;
    /** Number of variables. */
    size_t          cVars;
    /** Capacity of papszEnv (a multiple of 16, at least 16). */
    size_t          cAllocated;
    /** The variables, cVars strings followed by NULL. */
    char          **papszEnv;
    /** The cached code-page array of RTEnvGetExecEnvP, or NULL. */
    char          **papszEnvOtherCP;
    /** The name comparison: RTStrNCmp or RTStrNICmp. */
    FNRTENVCMP     *pfnCompare;
    /** Names compare byte for byte (pfnCompare is RTStrNCmp). */
    bool            fCaseSensitive;
} RTENVINTERNAL;
typedef RTENVINTERNAL *PRTENVINTERNAL;

/** Returns the record behind a handle, or NULL when the handle is not a live block. */
static PRTENVINTERNAL rtEnvValid(RTENV hEnv)
{
    PRTENVINTERNAL pIntEnv = hEnv;
    if (!RT_VALID_PTR(pIntEnv) || pIntEnv->u32Magic != RTENV_MAGIC)
        return nullptr;
    return pIntEnv;
}

/** Creates an empty block with room for at least @a cMinCapacity entries. */
static int rtEnvCreate(PRTENVINTERNAL *ppIntEnv, size_t cMinCapacity, bool fCaseSensitive, bool fPutEnvBlock)
{
    PRTENVINTERNAL pIntEnv = static_cast<PRTENVINTERNAL>(RTMemAllocZ(sizeof(*pIntEnv)));
    if (!pIntEnv)
        return VERR_NO_MEMORY;
    pIntEnv->cAllocated = RT_ALIGN_Z(RT_MAX(cMinCapacity, (size_t)RTENV_GROW_STEP), RTENV_GROW_STEP);
    pIntEnv->papszEnv   = static_cast<char **>(RTMemAllocZ(pIntEnv->cAllocated * sizeof(char *)));
    if (!pIntEnv->papszEnv)
    {
        RTMemFree(pIntEnv);
        return VERR_NO_MEMORY;
    }
    pIntEnv->fPutEnvBlock = fPutEnvBlock;
    pIntEnv->pfnCompare   = fCaseSensitive ? RTStrNCmp : RTStrNICmp;
    pIntEnv->fCaseSensitive = fCaseSensitive;
    pIntEnv->u32Magic     = RTENV_MAGIC;
    *ppIntEnv = pIntEnv;
    return VINF_SUCCESS;
}

/** Frees the cached code-page array. */
static void rtEnvFreeOtherCP(PRTENVINTERNAL pIntEnv)
{
    if (!pIntEnv->papszEnvOtherCP)
        return;
    for (size_t i = 0; pIntEnv->papszEnvOtherCP[i]; i++)
        RTStrFree(pIntEnv->papszEnvOtherCP[i]);
    RTMemFree(pIntEnv->papszEnvOtherCP);
    pIntEnv->papszEnvOtherCP = nullptr;
}

/** Frees every variable, last to first. */
static void rtEnvFreeVars(PRTENVINTERNAL pIntEnv)
{
    for (size_t i = pIntEnv->cVars; i-- > 0;)
    {
        RTStrFree(pIntEnv->papszEnv[i]);
        pIntEnv->papszEnv[i] = nullptr;
    }
    pIntEnv->cVars = 0;
}

/** Destroys a record (the handle has been checked). */
static void rtEnvDestroy(PRTENVINTERNAL pIntEnv)
{
    pIntEnv->u32Magic = RTENV_MAGIC_DEAD;
    rtEnvFreeVars(pIntEnv);
    RTMemFree(pIntEnv->papszEnv);
    pIntEnv->papszEnv = nullptr;
    rtEnvFreeOtherCP(pIntEnv);
    RTMemFree(pIntEnv);
}

/** Makes room for one more entry and the NULL after it. */
static int rtEnvEnsureRoom(PRTENVINTERNAL pIntEnv)
{
    if (pIntEnv->cVars + 2 <= pIntEnv->cAllocated)
        return VINF_SUCCESS;
    size_t const cNew = pIntEnv->cAllocated + RTENV_GROW_STEP;
    char **papszNew = static_cast<char **>(RTMemRealloc(pIntEnv->papszEnv, cNew * sizeof(char *)));
    if (!papszNew)
        return VERR_NO_MEMORY;
    std::memset(&papszNew[pIntEnv->cAllocated], 0, RTENV_GROW_STEP * sizeof(char *));
    pIntEnv->papszEnv   = papszNew;
    pIntEnv->cAllocated = cNew;
    return VINF_SUCCESS;
}

/** Appends a string the block takes over (room must have been made). */
static void rtEnvAppend(PRTENVINTERNAL pIntEnv, char *pszEntry)
{
    pIntEnv->papszEnv[pIntEnv->cVars++] = pszEntry;
    pIntEnv->papszEnv[pIntEnv->cVars]   = nullptr;
}

/** ASCII lower case of a byte below 0x80. */
static inline unsigned char rtEnvAsciiLower(unsigned char uch)
{
    return uch >= 'A' && uch <= 'Z' ? (unsigned char)(uch + 0x20) : uch;
}

/** The ends of a match: the entry's name ends at cchVar and holds no '='. */
static inline bool rtEnvEntryNameEndsAt(const char *pszEntry, size_t cchVar)
{
    if (pszEntry[cchVar] != '=' && pszEntry[cchVar] != '\0')
        return false;
    return std::memchr(pszEntry, '=', cchVar) == nullptr;
}

/*
 * Searches run these for every entry, so the bytes are compared first: most
 * entries differ from the name within a few bytes.  The name holds cchVar
 * bytes without a terminator (every caller measured it with strlen or up to
 * its '='), so bytes that are equal, or ASCII and equal but for case, mean
 * the entry's name is not shorter; a '=' among them is then looked for once.
 */

/** rtEnvEntryMatches for a block comparing names byte for byte. */
static inline bool rtEnvEntryMatchesExact(const char *pszEntry, const char *pszVar, size_t cchVar)
{
    for (size_t i = 0; i < cchVar; i++)
        if (pszEntry[i] != pszVar[i])
            return false;
    return rtEnvEntryNameEndsAt(pszEntry, cchVar);
}

/** rtEnvEntryMatches for a block comparing names case-insensitively. */
static bool rtEnvEntryMatchesFolded(PRTENVINTERNAL pIntEnv, const char *pszEntry, const char *pszVar, size_t cchVar)
{
    /* While both are ASCII the case-insensitive comparison goes byte by byte
       in step, and an ASCII pair differing in more than case decides it;
       from the first other byte on it decides itself. */
    for (size_t i = 0; i < cchVar; i++)
    {
        unsigned char const uch    = (unsigned char)pszEntry[i];
        unsigned char const uchVar = (unsigned char)pszVar[i];
        if ((uch | uchVar) & 0x80)
            return RTStrNLen(pszEntry, cchVar) == cchVar
                && rtEnvEntryNameEndsAt(pszEntry, cchVar)
                && pIntEnv->pfnCompare(pszEntry, pszVar, cchVar) == 0;
        if (uch != uchVar && rtEnvAsciiLower(uch) != rtEnvAsciiLower(uchVar))
            return false;
    }
    return rtEnvEntryNameEndsAt(pszEntry, cchVar);
}

/**
 * Whether an entry ("NAME=value" or "NAME") has the given name.  The entry's
 * own name must be exactly as long as the name: a case-insensitive match may
 * cover fewer bytes in the entry than in the name ("Pi" against "P\u0131"),
 * and then the entry's '=' and its value would be compared with the rest of
 * the name, so that whether two names match would depend on a value.
 */
static bool rtEnvEntryMatches(PRTENVINTERNAL pIntEnv, const char *pszEntry, const char *pszVar, size_t cchVar)
{
    return pIntEnv->fCaseSensitive ? rtEnvEntryMatchesExact(pszEntry, pszVar, cchVar)
                                   : rtEnvEntryMatchesFolded(pIntEnv, pszEntry, pszVar, cchVar);
}

/** Index of the first entry named pszVar, or SIZE_MAX. */
static size_t rtEnvFind(PRTENVINTERNAL pIntEnv, const char *pszVar, size_t cchVar, size_t iStart = 0)
{
    size_t const cVars = pIntEnv->cVars;
    char * const *papszEnv = pIntEnv->papszEnv;
    if (pIntEnv->fCaseSensitive)
    {
        for (size_t i = iStart; i < cVars; i++)
            if (rtEnvEntryMatchesExact(papszEnv[i], pszVar, cchVar))
                return i;
    }
    else
        for (size_t i = iStart; i < cVars; i++)
            if (rtEnvEntryMatchesFolded(pIntEnv, papszEnv[i], pszVar, cchVar))
                return i;
    return SIZE_MAX;
}

/*
 * The name index of an import.
 *
 * Importing a block looks each name up among the entries imported before it.
 * Searching the whole array each time made a block of n names cost n x n
 * comparisons (an 800 KB block took tens of seconds), so imports keep a
 * chained hash table of the entries' names while they run.  The table only
 * picks candidates; each is confirmed with the ordinary name comparison.
 *
 * A name's key mixes its byte length, its code-point count and the folding
 * (upper case of the lower case) of each code point: two code points that the
 * case-insensitive comparison takes as equal always share that folding.  The
 * comparison walks the entry's code points against as many of the new name's
 * (both names being equally long in bytes, the new one may have more code
 * points), so a look-up probes the key of every prefix of the new name.  The
 * mixing starts from a random seed, so that no set of names can be prepared
 * to fall into one chain by chance of the hash.
 *
 * The comparison is not transitive for a few letters: U+0130 and U+0131 are
 * each equal to "i" and "I" but not to each other, as are U+03D1 and U+03F4
 * with the theta letters.  Every key that keeps equal names together gives
 * such letters one key, so names made of them (2^15 names of fifteen such
 * letters, 1.2 MB) all share one chain while none matches another, and every
 * look-up walked it: tens of seconds.  Names of "i" then match all of them at
 * once, so a look-up may also meet many candidates that do match.  No index
 * answers this exactly in less than pairs of names (it is the
 * orthogonal-vectors problem), so an import may compare names of candidates
 * only within a budget in proportion to its input; past it the import is
 * refused as too large.  An ordinary block compares each name with at most
 * the one earlier entry of that name, far below the budget.
 */

/** Name bytes an import may compare on candidates per input unit. */
#define RTENV_IMPORT_COMPARE_PER_UNIT   32
/** Name bytes every import may compare on candidates. */
#define RTENV_IMPORT_COMPARE_BASE       (UINT64_C(1) << 20)

/** The chained table; slot i of the entry array is node i. */
typedef struct RTENVIMPORTINDEX
{
    /** False when the table could not be set up: names are then searched one by one. */
    bool        fActive;
    uint64_t    uSeed;
    /** Bucket count less one (a power of two less one). */
    uint32_t    fMask;
    /** Per bucket: first slot + 1, 0 for none. */
    uint32_t   *paiHeads;
    /** Per slot: next slot of the bucket + 1, 0 for none. */
    uint32_t   *paiNext;
    /** Per slot: the key of the entry's name. */
    uint64_t   *pauKeys;
    /** Name bytes left to compare on candidates that share a key. */
    uint64_t    cbCompareLeft;
} RTENVIMPORTINDEX;
typedef RTENVIMPORTINDEX *PRTENVIMPORTINDEX;

/** The folding shared by all code points the case-insensitive comparison takes as equal. */
static RTUNICP rtEnvFoldCp(RTUNICP uc)
{
    RTUNICP const ucLower = uc < 0x80 ? (uc >= 'A' && uc <= 'Z' ? uc + 0x20 : uc) : rtUniCpMapToLower(uc);
    return ucLower < 0x80 ? (ucLower >= 'a' && ucLower <= 'z' ? ucLower - 0x20 : ucLower) : rtUniCpMapToUpper(ucLower);
}

/** Mixes one more value into a running hash. */
static uint64_t rtEnvIndexMix(uint64_t uHash, uint64_t uValue)
{
    uHash = (uHash ^ uValue) * UINT64_C(0xff51afd7ed558ccd);
    return uHash ^ (uHash >> 32);
}

/** The key of a name of cchName bytes and cCps code points whose running hash is uHash. */
static uint64_t rtEnvIndexKey(uint64_t uHash, size_t cchName, uint32_t cCps)
{
    uHash = rtEnvIndexMix(uHash, ((uint64_t)cchName << 32) | cCps);
    uHash = (uHash ^ (uHash >> 29)) * UINT64_C(0xc4ceb9fe1a85ec53);
    return uHash ^ (uHash >> 32);
}

/** Sets the table up for up to cSlots entries from cwcInput UTF-16 units of
 *  input; on failure it stays inactive. */
static void rtEnvIndexInit(PRTENVIMPORTINDEX pIdx, size_t cSlots, size_t cwcInput)
{
    std::memset(pIdx, 0, sizeof(*pIdx));
    size_t cBuckets = 16;
    while (cBuckets < cSlots * 2)
        cBuckets *= 2;
    pIdx->paiHeads = static_cast<uint32_t *>(RTMemAllocZ(cBuckets * sizeof(uint32_t)));
    pIdx->paiNext  = static_cast<uint32_t *>(RTMemAllocZ(cSlots * sizeof(uint32_t)));
    pIdx->pauKeys  = static_cast<uint64_t *>(RTMemAllocZ(cSlots * sizeof(uint64_t)));
    pIdx->fMask    = (uint32_t)(cBuckets - 1);
    pIdx->uSeed    = RTRandU64();
    pIdx->fActive  = pIdx->paiHeads && pIdx->paiNext && pIdx->pauKeys;
    pIdx->cbCompareLeft = (uint64_t)cwcInput * RTENV_IMPORT_COMPARE_PER_UNIT + RTENV_IMPORT_COMPARE_BASE;
}

static void rtEnvIndexDelete(PRTENVIMPORTINDEX pIdx)
{
    RTMemFree(pIdx->paiHeads);
    RTMemFree(pIdx->paiNext);
    RTMemFree(pIdx->pauKeys);
    std::memset(pIdx, 0, sizeof(*pIdx));
}

/** The key of a whole name; false when the name is no valid UTF-8. */
static bool rtEnvIndexNameKey(PRTENVIMPORTINDEX pIdx, const char *pchName, size_t cchName, uint64_t *puKey)
{
    uint64_t uHash = pIdx->uSeed;
    uint32_t cCps  = 0;
    size_t   cchLeft = cchName;
    while (cchLeft > 0)
    {
        RTUNICP uc;
        if (RT_FAILURE(RTStrGetCpNEx(&pchName, &cchLeft, &uc)))
            return false;
        uHash = rtEnvIndexMix(uHash, rtEnvFoldCp(uc));
        cCps++;
    }
    *puKey = rtEnvIndexKey(uHash, cchName, cCps);
    return true;
}

/** Puts a slot into the bucket of its key. */
static void rtEnvIndexLink(PRTENVIMPORTINDEX pIdx, size_t iSlot, uint64_t uKey)
{
    uint32_t const iBucket = (uint32_t)uKey & pIdx->fMask;
    pIdx->pauKeys[iSlot] = uKey;
    pIdx->paiNext[iSlot] = pIdx->paiHeads[iBucket];
    pIdx->paiHeads[iBucket] = (uint32_t)(iSlot + 1);
}

/** Takes a slot out of the bucket of its key. */
static void rtEnvIndexUnlink(PRTENVIMPORTINDEX pIdx, size_t iSlot)
{
    uint32_t *piLink = &pIdx->paiHeads[(uint32_t)pIdx->pauKeys[iSlot] & pIdx->fMask];
    while (*piLink && *piLink != iSlot + 1)
        piLink = &pIdx->paiNext[*piLink - 1];
    if (*piLink)
        *piLink = pIdx->paiNext[iSlot];
}

/**
 * The first entry whose name matches the first cchVar bytes of pszEntry, as
 * rtEnvFind answers it.
 *
 * @returns VINF_SUCCESS (*piFound set, SIZE_MAX for none),
 *          VERR_INVALID_UTF8_ENCODING when the name is no valid UTF-8, or
 *          VERR_OUT_OF_RANGE when the import's budget for comparing
 *          candidates is spent.
 */
static int rtEnvIndexFind(PRTENVINTERNAL pIntEnv, PRTENVIMPORTINDEX pIdx, const char *pszEntry, size_t cchVar,
                          size_t *piFound)
{
    size_t      iBest   = SIZE_MAX;
    uint64_t    uHash   = pIdx->uSeed;
    uint32_t    cCps    = 0;
    const char *pch     = pszEntry;
    size_t      cchLeft = cchVar;
    for (;;)
    {
        uint64_t const uKey = rtEnvIndexKey(uHash, cchVar, cCps);
        for (uint32_t i = pIdx->paiHeads[(uint32_t)uKey & pIdx->fMask]; i; i = pIdx->paiNext[i - 1])
            if (i - 1 < iBest && pIdx->pauKeys[i - 1] == uKey)
            {
                if (pIdx->cbCompareLeft <= cchVar)
                    return VERR_OUT_OF_RANGE;
                pIdx->cbCompareLeft -= cchVar + 1;
                if (rtEnvEntryMatches(pIntEnv, pIntEnv->papszEnv[i - 1], pszEntry, cchVar))
                    iBest = i - 1;
            }
        if (cchLeft == 0)
            break;
        RTUNICP uc;
        if (RT_FAILURE(RTStrGetCpNEx(&pch, &cchLeft, &uc)))
            return VERR_INVALID_UTF8_ENCODING;
        uHash = rtEnvIndexMix(uHash, rtEnvFoldCp(uc));
        cCps++;
    }
    *piFound = iBest;
    return VINF_SUCCESS;
}


/**
 * Adds an imported "NAME=value" string the block takes over: an earlier entry
 * with the same whole name replaces its string in its slot, else it is
 * appended.  On failure the string is freed.  The index, when active, finds
 * the earlier entry and is kept up to date.
 */
static int rtEnvImportEntry(PRTENVINTERNAL pIntEnv, char *pszEntry, PRTENVIMPORTINDEX pIdx)
{
    size_t const cchVar = (size_t)(std::strchr(pszEntry, '=') - pszEntry);
    uint64_t     uKey   = 0;
    size_t       iOld   = SIZE_MAX;
    if (pIdx->fActive)
    {
        int rc = rtEnvIndexNameKey(pIdx, pszEntry, cchVar, &uKey)
               ? rtEnvIndexFind(pIntEnv, pIdx, pszEntry, cchVar, &iOld) : VERR_INVALID_UTF8_ENCODING;
        if (rc == VERR_OUT_OF_RANGE)
        {
            RTStrFree(pszEntry);
            return rc;
        }
        if (RT_FAILURE(rc))
        {
            /* Not UTF-8 after all: search one by one from now on. */
            rtEnvIndexDelete(pIdx);
            iOld = SIZE_MAX;
        }
    }
    if (!pIdx->fActive)
        iOld = rtEnvFind(pIntEnv, pszEntry, cchVar);
    if (iOld != SIZE_MAX)
    {
        RTStrFree(pIntEnv->papszEnv[iOld]);
        pIntEnv->papszEnv[iOld] = pszEntry;
        if (pIdx->fActive)
        {
            rtEnvIndexUnlink(pIdx, iOld);
            rtEnvIndexLink(pIdx, iOld, uKey);
        }
        return VINF_SUCCESS;
    }
    int rc = rtEnvEnsureRoom(pIntEnv);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszEntry);
        return rc;
    }
    rtEnvAppend(pIntEnv, pszEntry);
    if (pIdx->fActive)
        rtEnvIndexLink(pIdx, pIntEnv->cVars - 1, uKey);
    return VINF_SUCCESS;
}

/**
 * Converts one UTF-16 variable and imports it, appending "=" when the string
 * has none.  VERR_NO_TRANSLATION is returned for the caller to skip.
 */
static int rtEnvImportUtf16(PRTENVINTERNAL pIntEnv, PCRTUTF16 pwszEntry, PRTENVIMPORTINDEX pIdx)
{
    char *pszEntry = nullptr;
    int rc = RTUtf16ToUtf8Tag(pwszEntry, &pszEntry, RTSTR_TAG);
    if (RT_FAILURE(rc))
        return rc;
    if (!std::strchr(pszEntry, '='))
    {
        rc = RTStrAAppendTag(&pszEntry, "=", RTSTR_TAG);
        if (RT_FAILURE(rc))
        {
            RTStrFree(pszEntry);
            return rc;
        }
    }
    return rtEnvImportEntry(pIntEnv, pszEntry, pIdx);
}


/*
 * Life cycle.
 */

RTDECL(int) RTEnvCreate(PRTENV phEnv) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phEnv))
        return VERR_INVALID_POINTER;
    return rtEnvCreate(phEnv, RTENV_GROW_STEP, true /*fCaseSensitive*/, false /*fPutEnvBlock*/);
}

RTDECL(int) RTEnvCreateChangeRecord(PRTENV phEnv) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phEnv))
        return VERR_INVALID_POINTER;
    return rtEnvCreate(phEnv, RTENV_GROW_STEP, true /*fCaseSensitive*/, true /*fPutEnvBlock*/);
}

/** Clones the process environment from the C run time's wide table. */
static int rtEnvCloneDefault(PRTENVINTERNAL *ppIntEnv)
{
    /* The run time builds its wide table on the first wide look-up. */
    WCHAR **papwszEnv = _wenviron;
    if (!papwszEnv)
    {
        _wgetenv(u"Path");
        papwszEnv = _wenviron;
    }
    size_t cVars = 0;
    size_t cwcInput = 0;
    while (papwszEnv && papwszEnv[cVars])
        cwcInput += RTUtf16Len(reinterpret_cast<PCRTUTF16>(papwszEnv[cVars++])) + 1;

    PRTENVINTERNAL pIntEnv;
    int rc = rtEnvCreate(&pIntEnv, cVars + 1, false /*fCaseSensitive*/, false /*fPutEnvBlock*/);
    if (RT_FAILURE(rc))
        return rc;

    RTENVIMPORTINDEX Idx;
    rtEnvIndexInit(&Idx, cVars + 1, cwcInput);
    int rcRet = VINF_SUCCESS;
    for (size_t i = 0; i < cVars; i++)
    {
        rc = rtEnvImportUtf16(pIntEnv, reinterpret_cast<PCRTUTF16>(papwszEnv[i]), &Idx);
        if (rc == VERR_NO_TRANSLATION)
        {
            rcRet = VWRN_ENV_NOT_FULLY_TRANSLATED;
            continue;
        }
        if (RT_FAILURE(rc))
        {
            rtEnvIndexDelete(&Idx);
            rtEnvDestroy(pIntEnv);
            return rc;
        }
    }
    rtEnvIndexDelete(&Idx);
    *ppIntEnv = pIntEnv;
    return rcRet;
}

RTDECL(int) RTEnvClone(PRTENV phEnv, RTENV hEnvToClone) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phEnv))
        return VERR_INVALID_POINTER;
    if (hEnvToClone == RTENV_DEFAULT)
        return rtEnvCloneDefault(phEnv);

    PRTENVINTERNAL pIntEnvSrc = rtEnvValid(hEnvToClone);
    if (!pIntEnvSrc)
        return VERR_INVALID_HANDLE;
    PRTENVINTERNAL pIntEnv;
    int rc = rtEnvCreate(&pIntEnv, pIntEnvSrc->cVars + 1, true /*fCaseSensitive*/, pIntEnvSrc->fPutEnvBlock);
    if (RT_FAILURE(rc))
        return rc;
    for (size_t i = 0; i < pIntEnvSrc->cVars; i++)
    {
        char *pszEntry = RTStrDup(pIntEnvSrc->papszEnv[i]);
        if (!pszEntry)
        {
            rtEnvDestroy(pIntEnv);
            return VERR_NO_STR_MEMORY;
        }
        rtEnvAppend(pIntEnv, pszEntry);
    }
    *phEnv = pIntEnv;
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvCloneUtf16Block(PRTENV phEnv, PCRTUTF16 pwszzBlock, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phEnv) || !RT_VALID_PTR(pwszzBlock))
        return VERR_INVALID_POINTER;
    if (fFlags != 0)
        return VERR_INVALID_FLAGS;

    size_t    cVars = 0;
    PCRTUTF16 pwszEnd = pwszzBlock;
    for (; *pwszEnd; pwszEnd += RTUtf16Len(pwszEnd) + 1)
        if (++cVars >= RTENV_MAX_IMPORT)
            return VERR_OUT_OF_RANGE;
    size_t const cwcInput = (size_t)(pwszEnd - pwszzBlock);

    PRTENVINTERNAL pIntEnv;
    int rc = rtEnvCreate(&pIntEnv, cVars + 1, false /*fCaseSensitive*/, false /*fPutEnvBlock*/);
    if (RT_FAILURE(rc))
        return rc;
    RTENVIMPORTINDEX Idx;
    rtEnvIndexInit(&Idx, cVars + 1, cwcInput);
    for (PCRTUTF16 pwsz = pwszzBlock; *pwsz; pwsz += RTUtf16Len(pwsz) + 1)
    {
        rc = rtEnvImportUtf16(pIntEnv, pwsz, &Idx);
        if (RT_FAILURE(rc))
        {
            rtEnvIndexDelete(&Idx);
            rtEnvDestroy(pIntEnv);
            return rc;
        }
    }
    rtEnvIndexDelete(&Idx);
    *phEnv = pIntEnv;
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvDestroy(RTENV hEnv) RT_NOEXCEPT
{
    if (hEnv == nullptr || hEnv == RTENV_DEFAULT)
        return VINF_SUCCESS;
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_INVALID_HANDLE;
    rtEnvDestroy(pIntEnv);
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvReset(RTENV hEnv) RT_NOEXCEPT
{
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_INVALID_HANDLE;
    rtEnvFreeVars(pIntEnv);
    return VINF_SUCCESS;
}

RTDECL(bool) RTEnvIsChangeRecord(RTENV hEnv) RT_NOEXCEPT
{
    if (hEnv == RTENV_DEFAULT)
        return false;
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    return pIntEnv && pIntEnv->fPutEnvBlock;
}


/*
 * By name.
 */

/** The checks of a variable name that set and unset share. */
static int rtEnvCheckName(const char *pszVar)
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    if (*pszVar == '\0')
        return VERR_INVALID_PARAMETER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvSetEx(RTENV hEnv, const char *pszVar, const char *pszValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    int rc = rtEnvCheckName(pszVar);
    if (RT_FAILURE(rc))
        return rc;
    if (hEnv == RTENV_DEFAULT)
        return RTEnvSetUtf8(pszVar, pszValue);
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_INVALID_HANDLE;

    /* Build "NAME=value" first, so that a failure changes nothing. */
    size_t const cchVar   = std::strlen(pszVar);
    size_t const cchValue = std::strlen(pszValue);
    char *pszEntry = RTStrAlloc(cchVar + 1 + cchValue + 1);
    if (!pszEntry)
        return VERR_NO_MEMORY;
    std::memcpy(pszEntry, pszVar, cchVar);
    pszEntry[cchVar] = '=';
    std::memcpy(&pszEntry[cchVar + 1], pszValue, cchValue + 1);

    size_t const iOld = rtEnvFind(pIntEnv, pszVar, cchVar);
    if (iOld != SIZE_MAX)
    {
        RTStrFree(pIntEnv->papszEnv[iOld]);
        pIntEnv->papszEnv[iOld] = pszEntry;
        return VINF_SUCCESS;
    }
    rc = rtEnvEnsureRoom(pIntEnv);
    if (RT_FAILURE(rc))
    {
        RTStrFree(pszEntry);
        return rc;
    }
    rtEnvAppend(pIntEnv, pszEntry);
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvUnsetEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT
{
    int rc = rtEnvCheckName(pszVar);
    if (RT_FAILURE(rc))
        return rc;
    if (hEnv == RTENV_DEFAULT)
        return RTEnvUnsetUtf8(pszVar);
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_INVALID_HANDLE;

    size_t const cchVar = std::strlen(pszVar);
    bool fFound = false;
    if (pIntEnv->fPutEnvBlock)
    {
        /* Every match becomes an unset record; none adds one. */
        for (size_t i = 0; (i = rtEnvFind(pIntEnv, pszVar, cchVar, i)) != SIZE_MAX; i++)
        {
            pIntEnv->papszEnv[i][cchVar] = '\0';
            fFound = true;
        }
        if (fFound)
            return VINF_SUCCESS;
        char *pszEntry = RTStrDup(pszVar);
        if (!pszEntry)
            return VERR_NO_MEMORY;
        rc = rtEnvEnsureRoom(pIntEnv);
        if (RT_FAILURE(rc))
        {
            RTStrFree(pszEntry);
            return rc;
        }
        rtEnvAppend(pIntEnv, pszEntry);
        return VINF_ENV_VAR_NOT_FOUND;
    }

    /* Free every match; the last entry moves into its slot and is not looked at again. */
    for (size_t i = 0; (i = rtEnvFind(pIntEnv, pszVar, cchVar, i)) != SIZE_MAX; i++)
    {
        RTStrFree(pIntEnv->papszEnv[i]);
        pIntEnv->cVars--;
        pIntEnv->papszEnv[i] = pIntEnv->papszEnv[pIntEnv->cVars];
        pIntEnv->papszEnv[pIntEnv->cVars] = nullptr;
        fFound = true;
    }
    return fFound ? VINF_SUCCESS : VINF_ENV_VAR_NOT_FOUND;
}

RTDECL(int) RTEnvPutEx(RTENV hEnv, const char *pszVarEqualValue) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVarEqualValue))
        return VERR_INVALID_POINTER;
    const char *pszEquals = std::strchr(pszVarEqualValue, '=');
    if (!pszEquals)
        return RTEnvUnsetEx(hEnv, pszVarEqualValue);

    char *pszVar = RTStrDupN(pszVarEqualValue, (size_t)(pszEquals - pszVarEqualValue));
    if (!pszVar)
        return VERR_NO_MEMORY;
    int rc = RTEnvSetEx(hEnv, pszVar, pszEquals + 1);
    RTStrFree(pszVar);
    return rc;
}

RTDECL(int) RTEnvGetEx(RTENV hEnv, const char *pszVar, char *pszValue, size_t cbValue, size_t *pcchActual) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar))
        return VERR_INVALID_POINTER;
    if (pszValue && !RT_VALID_PTR(pszValue))
        return VERR_INVALID_POINTER;
    if (pcchActual && !RT_VALID_PTR(pcchActual))
        return VERR_INVALID_POINTER;
    if (!pcchActual && (!pszValue || cbValue == 0))
        return VERR_INVALID_PARAMETER;
    if (std::strchr(pszVar, '='))
        return VERR_ENV_INVALID_VAR_NAME;
    if (pcchActual)
        *pcchActual = 0;
    if (hEnv == RTENV_DEFAULT)
        return RTEnvGetUtf8(pszVar, pszValue, cbValue, pcchActual);
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_INVALID_HANDLE;

    size_t const cchVar = std::strlen(pszVar);
    size_t const i = rtEnvFind(pIntEnv, pszVar, cchVar);
    if (i == SIZE_MAX)
        return VERR_ENV_VAR_NOT_FOUND;
    const char *pszEntry = pIntEnv->papszEnv[i];
    if (pszEntry[cchVar] == '\0')
        return VERR_ENV_VAR_UNSET;

    const char  *pszEntryValue = &pszEntry[cchVar + 1];
    size_t const cchValue      = std::strlen(pszEntryValue);
    if (pcchActual)
        *pcchActual = cchValue;
    if (pszValue && cbValue)
    {
        if (cchValue >= cbValue)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pszValue, pszEntryValue, cchValue + 1);
    }
    return VINF_SUCCESS;
}

RTDECL(bool) RTEnvExistEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszVar) || std::strchr(pszVar, '='))
        return false;
    if (hEnv == RTENV_DEFAULT)
        return RTEnvExistsUtf8(pszVar);
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return false;
    size_t const cchVar = std::strlen(pszVar);
    size_t const i = rtEnvFind(pIntEnv, pszVar, cchVar);
    return i != SIZE_MAX && pIntEnv->papszEnv[i][cchVar] == '=';
}

RTDECL(char *) RTEnvDupEx(RTENV hEnv, const char *pszVar) RT_NOEXCEPT
{
    char szSmall[256];
    int rc = RTEnvGetEx(hEnv, pszVar, szSmall, sizeof(szSmall), nullptr);
    if (RT_SUCCESS(rc))
        return RTStrDup(szSmall);
    if (rc != VERR_BUFFER_OVERFLOW)
        return nullptr;

    /* Larger heap buffers, doubling up to 64 MiB. */
    for (size_t cbBuf = 1024;; cbBuf *= 2)
    {
        char *pszBuf = RTStrAlloc(cbBuf);
        if (!pszBuf)
            return nullptr;
        rc = RTEnvGetEx(hEnv, pszVar, pszBuf, cbBuf, nullptr);
        if (RT_SUCCESS(rc))
            return pszBuf;
        RTStrFree(pszBuf);
        if (rc != VERR_BUFFER_OVERFLOW || cbBuf > UINT32_C(0x3ffffff))
            return nullptr;
    }
}


/*
 * By index.
 */

RTDECL(uint32_t) RTEnvCountEx(RTENV hEnv) RT_NOEXCEPT
{
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return UINT32_MAX;
    return (uint32_t)pIntEnv->cVars;
}

RTDECL(int) RTEnvGetByIndexEx(RTENV hEnv, uint32_t iVar, char *pszVar, size_t cbVar,
                              char *pszValue, size_t cbValue) RT_NOEXCEPT
{
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return VERR_GENERAL_FAILURE;
    if ((cbVar && !RT_VALID_PTR(pszVar)) || (cbValue && !RT_VALID_PTR(pszValue)))
        return VERR_INVALID_POINTER;
    if (iVar >= pIntEnv->cVars)
        return VERR_ENV_VAR_NOT_FOUND;

    /* The name runs to the first "="; an unset record is all name and has an empty value. */
    const char  *pszEntry  = pIntEnv->papszEnv[iVar];
    const char  *pszEquals = std::strchr(pszEntry, '=');
    size_t const cchName   = pszEquals ? (size_t)(pszEquals - pszEntry) : std::strlen(pszEntry);
    const char  *pszValueSrc = pszEquals ? pszEquals + 1 : "";

    int rcName  = cbVar   ? RTStrCopyEx(pszVar, cbVar, pszEntry, cchName) : VINF_SUCCESS;
    int rcValue = cbValue ? RTStrCopy(pszValue, cbValue, pszValueSrc) : VINF_SUCCESS;
    if (RT_FAILURE(rcName))
        return rcName;
    if (RT_FAILURE(rcValue))
        return rcValue;
    return pszEquals ? VINF_SUCCESS : VINF_ENV_VAR_UNSET;
}

RTDECL(const char *) RTEnvGetByIndexRawEx(RTENV hEnv, uint32_t iVar) RT_NOEXCEPT
{
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv || iVar >= pIntEnv->cVars)
        return nullptr;
    return pIntEnv->papszEnv[iVar];
}


/*
 * Export and applying change records.
 */

/** Orders whole "NAME=value" strings bytewise. */
static DECLCALLBACK(int) rtEnvSortCompare(void const *pvElement1, void const *pvElement2, void *pvUser)
{
    RT_NOREF(pvUser);
    return RTStrCmp(static_cast<const char *>(pvElement1), static_cast<const char *>(pvElement2));
}

/**
 * The block an export reads: the given one, or for RTENV_DEFAULT a temporary
 * clone that *ppIntEnvTmp receives for the caller to destroy.  Returns the
 * clone's status (a warning when not everything could be translated).
 */
static int rtEnvExportSource(RTENV hEnv, PRTENVINTERNAL *ppIntEnv, PRTENVINTERNAL *ppIntEnvTmp)
{
    *ppIntEnvTmp = nullptr;
    if (hEnv == RTENV_DEFAULT)
    {
        int rc = rtEnvCloneDefault(ppIntEnvTmp);
        if (RT_SUCCESS(rc))
            *ppIntEnv = *ppIntEnvTmp;
        return rc;
    }
    *ppIntEnv = rtEnvValid(hEnv);
    return *ppIntEnv ? VINF_SUCCESS : VERR_INVALID_HANDLE;
}

/** Sorts the variable array in place. */
static void rtEnvSort(PRTENVINTERNAL pIntEnv)
{
    RTSortApvShell(reinterpret_cast<void **>(pIntEnv->papszEnv), pIntEnv->cVars, rtEnvSortCompare, nullptr);
}

/** Builds the UTF-16 block of a (sorted) block. */
static int rtEnvBuildUtf16Block(PRTENVINTERNAL pIntEnv, PRTUTF16 *ppwszzBlock)
{
    size_t cwcTotal = 2;
    for (size_t i = 0; i < pIntEnv->cVars; i++)
    {
        size_t cwc;
        int rc = RTStrCalcUtf16LenEx(pIntEnv->papszEnv[i], RTSTR_MAX, &cwc);
        if (RT_FAILURE(rc))
            return rc;
        cwcTotal += cwc + 1;
    }

    PRTUTF16 pwszzBlock = static_cast<PRTUTF16>(RTMemAlloc(cwcTotal * sizeof(RTUTF16)));
    if (!pwszzBlock)
        return VERR_NO_MEMORY;
    PRTUTF16 pwszDst = pwszzBlock;
    size_t   cwcLeft = cwcTotal;
    for (size_t i = 0; i < pIntEnv->cVars; i++)
    {
        size_t cwcExpected;
        size_t cwcActual = 0;
        RTStrCalcUtf16LenEx(pIntEnv->papszEnv[i], RTSTR_MAX, &cwcExpected);
        int rc = RTStrToUtf16Ex(pIntEnv->papszEnv[i], RTSTR_MAX, &pwszDst, cwcLeft, &cwcActual);
        if (RT_FAILURE(rc) || cwcActual != cwcExpected)
        {
            RTMemFree(pwszzBlock);
            return RT_FAILURE(rc) ? VERR_INTERNAL_ERROR_3 : VERR_INTERNAL_ERROR_2;
        }
        pwszDst += cwcActual + 1;
        cwcLeft -= cwcActual + 1;
    }
    if (cwcLeft != 2)
    {
        RTMemFree(pwszzBlock);
        return VERR_INTERNAL_ERROR_2;
    }
    pwszDst[0] = '\0';
    pwszDst[1] = '\0';
    *ppwszzBlock = pwszzBlock;
    return VINF_SUCCESS;
}

RTDECL(int) RTEnvQueryUtf16Block(RTENV hEnv, PRTUTF16 *ppwszzBlock) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppwszzBlock))
        return VERR_INVALID_POINTER;
    *ppwszzBlock = nullptr;

    PRTENVINTERNAL pIntEnv, pIntEnvTmp;
    int rcRet = rtEnvExportSource(hEnv, &pIntEnv, &pIntEnvTmp);
    if (RT_FAILURE(rcRet))
        return rcRet;
    rtEnvSort(pIntEnv);
    int rc = rtEnvBuildUtf16Block(pIntEnv, ppwszzBlock);
    if (pIntEnvTmp)
        rtEnvDestroy(pIntEnvTmp);
    return RT_FAILURE(rc) ? rc : rcRet;
}

RTDECL(void) RTEnvFreeUtf16Block(PRTUTF16 pwszzBlock) RT_NOEXCEPT
{
    RTMemFree(pwszzBlock);
}

RTDECL(int) RTEnvQueryUtf8Block(RTENV hEnv, bool fSorted, char **ppszzBlock, size_t *pcbBlock) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(ppszzBlock) || (pcbBlock && !RT_VALID_PTR(pcbBlock)))
        return VERR_INVALID_POINTER;
    *ppszzBlock = nullptr;

    PRTENVINTERNAL pIntEnv, pIntEnvTmp;
    int rcRet = rtEnvExportSource(hEnv, &pIntEnv, &pIntEnvTmp);
    if (RT_FAILURE(rcRet))
        return rcRet;
    if (fSorted)
        rtEnvSort(pIntEnv);

    /* Every string with its terminator, then two zero bytes. */
    size_t cbBlock = 0;
    for (size_t i = 0; i < pIntEnv->cVars; i++)
        cbBlock += std::strlen(pIntEnv->papszEnv[i]) + 1;
    char *pszzBlock = static_cast<char *>(RTMemAlloc(cbBlock + 2));
    int rc = VINF_SUCCESS;
    if (pszzBlock)
    {
        char *pszDst = pszzBlock;
        for (size_t i = 0; i < pIntEnv->cVars; i++)
        {
            size_t const cb = std::strlen(pIntEnv->papszEnv[i]) + 1;
            std::memcpy(pszDst, pIntEnv->papszEnv[i], cb);
            pszDst += cb;
        }
        pszDst[0] = '\0';
        pszDst[1] = '\0';
        *ppszzBlock = pszzBlock;
        if (pcbBlock)
            *pcbBlock = cbBlock + 1;
    }
    else
        rc = VERR_NO_MEMORY;
    if (pIntEnvTmp)
        rtEnvDestroy(pIntEnvTmp);
    return RT_FAILURE(rc) ? rc : rcRet;
}

RTDECL(void) RTEnvFreeUtf8Block(char *pszzBlock) RT_NOEXCEPT
{
    RTMemFree(pszzBlock);
}

RTDECL(char const * const *) RTEnvGetExecEnvP(RTENV hEnv) RT_NOEXCEPT
{
    if (hEnv == RTENV_DEFAULT)
    {
        static char const * const s_apszEmpty[1] = { nullptr };
        char **papszEnv = _environ;
        return papszEnv ? papszEnv : s_apszEmpty;
    }
    PRTENVINTERNAL pIntEnv = rtEnvValid(hEnv);
    if (!pIntEnv)
        return nullptr;

    rtEnvFreeOtherCP(pIntEnv);
    char **papszOtherCP = static_cast<char **>(RTMemAllocZ((pIntEnv->cVars + 1) * sizeof(char *)));
    if (!papszOtherCP)
        return nullptr;
    for (size_t i = 0; i < pIntEnv->cVars; i++)
    {
        int rc = RTStrUtf8ToCurrentCPTag(&papszOtherCP[i], pIntEnv->papszEnv[i], RTSTR_TAG);
        if (RT_FAILURE(rc))
        {
            papszOtherCP[i] = nullptr;
            for (size_t j = 0; j < i; j++)
                RTStrFree(papszOtherCP[j]);
            RTMemFree(papszOtherCP);
            return nullptr;
        }
    }
    pIntEnv->papszEnvOtherCP = papszOtherCP;
    return papszOtherCP;
}

RTDECL(int) RTEnvApplyChanges(RTENV hEnvDst, RTENV hEnvChanges) RT_NOEXCEPT
{
    PRTENVINTERNAL pIntEnvChanges = rtEnvValid(hEnvChanges);
    if (!pIntEnvChanges)
        return VERR_INVALID_HANDLE;

    int rc = VINF_SUCCESS;
    for (size_t i = 0; i < pIntEnvChanges->cVars; i++)
    {
        rc = RTEnvPutEx(hEnvDst, pIntEnvChanges->papszEnv[i]);
        if (RT_FAILURE(rc))
            break;
    }
    return rc;
}
