/*
 * String caches: interning of read-only strings with reference counts.
 *
 * Each string lives in an entry (reference count, low half of its
 * RTStrHash1, 16-bit length, text, terminator).  Entries of up to 502 bytes of
 * text sit in fixed-size cells carved from 32 KiB page chunks, one cell size
 * per chunk, with a free list per size; longer strings are heap blocks ("big
 * entries") kept on a list.  An open-addressing hash table whose key combines
 * the length and the hash finds the entries; it grows fourfold once more than
 * half its slots hold strings, and removed slots carry a mark so that probe
 * sequences stay intact.  The cache's critical section guards the table,
 * cells and counters; the reference counts are atomic, so retaining and all
 * but the last release take no lock.
 */
#include <nelk/strcache.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>

#include <cstring>

/** Magic of a live cache. */
#define RTSTRCACHE_MAGIC            UINT32_C(0x19171216)
/** Magic of a destroyed cache. */
#define RTSTRCACHE_MAGIC_DEAD       UINT32_C(0x20080319)
/** Hash-table slots of a new cache. */
#define RTSTRCACHE_INITIAL_SLOTS    512U
/** Size of a cell chunk. */
#define RTSTRCACHE_CHUNK_SIZE       0x8000U
/** Length field value of a big entry. */
#define RTSTRCACHE_BIG_LEN          UINT16_C(0xffff)
/** Shortest text that becomes a big entry. */
#define RTSTRCACHE_MIN_BIG_LEN      503U
/** Longest text the cache accepts. */
#define RTSTRCACHE_MAX_LEN          UINT32_C(0x3fffffff)
/** Texts shorter than this are lower-cased in a stack buffer. */
#define RTSTRCACHE_STACK_BUF        512U

namespace
{

/** A string entry; callers see the address of szString. */
struct RTSTRCACHEENTRY
{
    /** References; 0 also marks a free cell. */
    volatile uint32_t   cRefs;
    /** Low half of the string's RTStrHash1. */
    uint16_t            uHash;
    /** The length, RTSTRCACHE_BIG_LEN for a big entry. */
    uint16_t            cchString;
    /** The text and its terminator, filling the rest of the entry's cell or block. */
    char                szString[];
};
typedef RTSTRCACHEENTRY *PRTSTRCACHEENTRY;
static_assert(RT_UOFFSETOF(RTSTRCACHEENTRY, szString) == 8, "entry header is 8 bytes");
static_assert(sizeof(RTSTRCACHEENTRY) == 8, "the text adds nothing to the header's size");

/** A big entry: a heap block with list node, full length and hash in front of the entry. */
struct RTSTRCACHEBIGENTRY
{
    RTLISTNODE          ListEntry;
    uint32_t            cchString;
    uint32_t            uHash;
    RTSTRCACHEENTRY     Core;
};
typedef RTSTRCACHEBIGENTRY *PRTSTRCACHEBIGENTRY;
static_assert(RT_UOFFSETOF(RTSTRCACHEBIGENTRY, Core.szString) == 32, "big entry header is 32 bytes");

/** A free cell on one of the free lists. */
struct RTSTRCACHEFREE
{
    /** 0, the mark of a free cell (overlays the entry's count). */
    uint32_t            uZero;
    /** Size recorded for the cell. */
    uint32_t            cbFree;
    /** The next free cell of the same size. */
    RTSTRCACHEFREE     *pNext;
};
typedef RTSTRCACHEFREE *PRTSTRCACHEFREE;

/** The header of a chunk, held in its first cell. */
struct RTSTRCACHECHUNK
{
    size_t              cb;
    RTSTRCACHECHUNK    *pNext;
};
typedef RTSTRCACHECHUNK *PRTSTRCACHECHUNK;

} /* anonymous namespace */

/** The cell sizes, smallest first. */
static constexpr uint32_t g_acbCellSizes[] = { 16, 32, 48, 64, 96, 128, 192, 256, 320, 384, 448, 512 };
#define RTSTRCACHE_NUM_CELL_SIZES   12
static_assert(RT_ELEMENTS(g_acbCellSizes) == RTSTRCACHE_NUM_CELL_SIZES, "twelve cell sizes");
/* The longest text kept in a cell, with header and terminator, fits the largest cell, so
   the cell search always ends inside the table; the longest text of all, with the big
   entry's header and terminator, fits a 32-bit size even after rounding up to 16. */
static_assert(RTSTRCACHE_MIN_BIG_LEN - 1 + RT_UOFFSETOF(RTSTRCACHEENTRY, szString) + 1
              <= g_acbCellSizes[RTSTRCACHE_NUM_CELL_SIZES - 1], "small texts fit the largest cell");
static_assert((uint64_t)RTSTRCACHE_MAX_LEN + RT_UOFFSETOF(RTSTRCACHEBIGENTRY, Core.szString) + 1 + 15
              <= UINT32_MAX, "big entry sizes fit 32 bits");
static_assert(sizeof(RTSTRCACHEFREE) <= 16 && sizeof(RTSTRCACHECHUNK) <= 16, "fits the smallest cell");

/** The cache record. */
struct RTSTRCACHEINT
{
    volatile uint32_t   u32Magic;
    uint32_t            cRefs;
    uint32_t            cStrings;
    uint32_t            cHashTab;
    PRTSTRCACHEENTRY   *papHashTab;
    PRTSTRCACHEFREE     apFreeLists[RTSTRCACHE_NUM_CELL_SIZES];
    PRTSTRCACHECHUNK    pChunkList;
    RTLISTANCHOR        BigEntryList;
    size_t              cbChunks;
    size_t              cbStrings;
    size_t              cbBigEntries;
    uint32_t            cHashCollisions;
    uint32_t            cHashCollisions2;
    uint32_t            cHashInserts;
    uint32_t            cRehashes;
    RTCRITSECT          CritSect;
};
typedef RTSTRCACHEINT *PRTSTRCACHEINT;

/** The slot value of a removed entry. */
#define RTSTRCACHE_REMOVED          ((PRTSTRCACHEENTRY)~(uintptr_t)1)

/** The default cache, made once on first use. */
static RTONCE           g_StrCacheDefaultOnce = RTONCE_INITIALIZER;
static RTSTRCACHE       g_hStrCacheDefault = NIL_RTSTRCACHE;


/*
 * Small helpers.
 */

/** The hash key of a string: its length and hash halves side by side. */
static uint32_t rtStrCacheKey(uint32_t cchString, uint32_t uHash)
{
    return ((cchString & UINT32_C(0xffff)) << 16) | (uHash & UINT32_C(0xffff));
}

/** The probe step of a key; odd, so it visits every slot of the power-of-two table. */
static uint32_t rtStrCacheStep(uint32_t uKey)
{
    return (uKey >> 8) | 1;
}

/** The entry behind a string the cache handed out. */
static PRTSTRCACHEENTRY rtStrCacheEntryFromString(const char *psz)
{
    return RT_FROM_MEMBER(psz, RTSTRCACHEENTRY, szString);
}

/** The full length of an entry's text. */
static uint32_t rtStrCacheEntryLength(PRTSTRCACHEENTRY pEntry)
{
    if (pEntry->cchString != RTSTRCACHE_BIG_LEN)
        return pEntry->cchString;
    return RT_FROM_MEMBER(pEntry, RTSTRCACHEBIGENTRY, Core)->cchString;
}

/** The index of the smallest cell size holding @a cbEntry bytes. */
static unsigned rtStrCacheCellIndex(uint32_t cbEntry)
{
    unsigned iCell = 0;
    while (g_acbCellSizes[iCell] < cbEntry)
        iCell++;
    return iCell;
}

/** The bytes an entry adds to the string-byte counter. */
static size_t rtStrCacheStringBytes(uint32_t cchString)
{
    return (size_t)cchString + 1;
}

/** The size of a big entry's heap block. */
static size_t rtStrCacheBigEntrySize(uint32_t cchString)
{
    return RT_ALIGN_Z((size_t)cchString + RT_UOFFSETOF(RTSTRCACHEBIGENTRY, Core.szString) + 1, 16);
}

/** Takes a reference unless the count already dropped to 0 (the entry is on its way out). */
static bool rtStrCacheTryRetain(PRTSTRCACHEENTRY pEntry)
{
    uint32_t cRefs = __atomic_load_n(&pEntry->cRefs, __ATOMIC_RELAXED);
    do
    {
        if (cRefs == 0)
            return false;
    } while (!__atomic_compare_exchange_n(&pEntry->cRefs, &cRefs, cRefs + 1, true /*weak*/,
                                          __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
    return true;
}


/*
 * Handles and the default cache.
 */

static DECLCALLBACK(int) rtStrCacheInitDefault(void *pvUser)
{
    RT_NOREF(pvUser);
    return RTStrCacheCreate(&g_hStrCacheDefault, "Default");
}

/** Resolves a handle to a live cache record, or null. */
static PRTSTRCACHEINT rtStrCacheResolve(RTSTRCACHE hStrCache)
{
    if (hStrCache == RTSTRCACHE_DEFAULT)
    {
        int rc = RTOnce(&g_StrCacheDefaultOnce, rtStrCacheInitDefault, nullptr);
        if (RT_FAILURE(rc))
            return nullptr;
        hStrCache = g_hStrCacheDefault;
    }
    if (!RT_VALID_PTR(hStrCache))
        return nullptr;
    PRTSTRCACHEINT pThis = hStrCache;
    if (__atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) != RTSTRCACHE_MAGIC)
        return nullptr;
    return pThis;
}


/*
 * Creation and destruction.
 */

RTDECL(int) RTStrCacheCreate(PRTSTRCACHE phStrCache, const char *pszName) RT_NOEXCEPT
{
    RT_NOREF(pszName);
    if (!RT_VALID_PTR(phStrCache))
        return VERR_INVALID_POINTER;

    PRTSTRCACHEINT pThis = (PRTSTRCACHEINT)RTMemAllocZTag(sizeof(*pThis), RTSTR_TAG);
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->papHashTab = (PRTSTRCACHEENTRY *)RTMemAllocZTag(sizeof(pThis->papHashTab[0]) * RTSTRCACHE_INITIAL_SLOTS,
                                                           RTSTR_TAG);
    if (!pThis->papHashTab)
    {
        RTMemFree(pThis);
        return VERR_NO_MEMORY;
    }
    int rc = RTCritSectInit(&pThis->CritSect);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis->papHashTab);
        RTMemFree(pThis);
        return rc;
    }

    pThis->cHashTab = RTSTRCACHE_INITIAL_SLOTS;
    pThis->BigEntryList.pNext = pThis->BigEntryList.pPrev = &pThis->BigEntryList;
    pThis->cRefs = 1;
    __atomic_store_n(&pThis->u32Magic, RTSTRCACHE_MAGIC, __ATOMIC_RELEASE);
    *phStrCache = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTStrCacheDestroy(RTSTRCACHE hStrCache) RT_NOEXCEPT
{
    /* The default cache lives to the end of the process, whichever way it is named. */
    if (   hStrCache == NIL_RTSTRCACHE
        || hStrCache == RTSTRCACHE_DEFAULT
        || hStrCache == __atomic_load_n(&g_hStrCacheDefault, __ATOMIC_ACQUIRE))
        return VINF_SUCCESS;
    if (!RT_VALID_PTR(hStrCache))
        return VERR_INVALID_HANDLE;
    PRTSTRCACHEINT pThis = hStrCache;
    uint32_t uMagic = RTSTRCACHE_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &uMagic, RTSTRCACHE_MAGIC_DEAD, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return VERR_INVALID_HANDLE;

    RTCritSectEnter(&pThis->CritSect);

    PRTSTRCACHECHUNK pChunk = pThis->pChunkList;
    pThis->pChunkList = nullptr;
    while (pChunk)
    {
        PRTSTRCACHECHUNK pNext = pChunk->pNext;
        RTMemPageFree(pChunk, pChunk->cb);
        pChunk = pNext;
    }

    RTMemFree(pThis->papHashTab);
    pThis->papHashTab = nullptr;
    pThis->cHashTab = 0;

    PRTLISTNODE pNode = pThis->BigEntryList.pNext;
    while (pNode != &pThis->BigEntryList)
    {
        PRTLISTNODE pNext = pNode->pNext;
        RTMemFree(RT_FROM_MEMBER(pNode, RTSTRCACHEBIGENTRY, ListEntry));
        pNode = pNext;
    }
    pThis->BigEntryList.pNext = pThis->BigEntryList.pPrev = &pThis->BigEntryList;

    RTCritSectLeave(&pThis->CritSect);
    RTCritSectDelete(&pThis->CritSect);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}


/*
 * The hash table.
 */

/** The outcome of a look-up that found no match. */
struct RTSTRCACHELOOKUP
{
    /** Where a new entry goes: the first removed slot met, else the free slot ending the probe. */
    uint32_t    iInsert;
    /** Live entries passed before the first removed or free slot. */
    uint32_t    cCollisions;
};

/** Tells whether a live entry holds exactly the given text. */
static bool rtStrCacheEntryMatches(PRTSTRCACHEENTRY pEntry, uint32_t uKey, const char *pchString, uint32_t cchString)
{
    if (pEntry->uHash != (uint16_t)uKey)
        return false;
    if (cchString >= RTSTRCACHE_MIN_BIG_LEN)
    {
        if (   pEntry->cchString != RTSTRCACHE_BIG_LEN
            || RT_FROM_MEMBER(pEntry, RTSTRCACHEBIGENTRY, Core)->cchString != cchString)
            return false;
        return std::memcmp(pEntry->szString, pchString, cchString) == 0;
    }
    return pEntry->cchString == cchString
        && std::memcmp(pEntry->szString, pchString, cchString) == 0
        && pEntry->szString[cchString] == '\0';
}

/**
 * Looks a text up and takes a reference on the matching entry.
 *
 * An entry whose count has dropped to 0 is being removed by a concurrent final
 * release, which waits for the lock we hold; it does not count as a match, so
 * the caller makes a fresh entry instead.  The probe is bounded by the table
 * size: removed marks can take the place of every free slot.
 *
 * @returns The retained entry, or null with @a pResult filled in.
 */
static PRTSTRCACHEENTRY rtStrCacheLookUp(PRTSTRCACHEINT pThis, uint32_t uKey, const char *pchString,
                                         uint32_t cchString, RTSTRCACHELOOKUP *pResult)
{
    uint32_t const cSlots = pThis->cHashTab;
    uint32_t const uStep = rtStrCacheStep(uKey);
    uint32_t       iSlot = uKey % cSlots;
    bool           fHaveInsert = false;
    pResult->iInsert = iSlot;
    pResult->cCollisions = 0;
    for (uint32_t cProbes = 0; cProbes < cSlots; cProbes++, iSlot = (iSlot + uStep) % cSlots)
    {
        PRTSTRCACHEENTRY pEntry = pThis->papHashTab[iSlot];
        if (!pEntry)
        {
            if (!fHaveInsert)
                pResult->iInsert = iSlot;
            return nullptr;
        }
        if (pEntry == RTSTRCACHE_REMOVED)
        {
            if (!fHaveInsert)
            {
                pResult->iInsert = iSlot;
                fHaveInsert = true;
            }
            continue;
        }
        if (rtStrCacheEntryMatches(pEntry, uKey, pchString, cchString) && rtStrCacheTryRetain(pEntry))
            return pEntry;
        if (!fHaveInsert)
            pResult->cCollisions++;
    }
    return nullptr;
}

/** The first free or removed slot of a key's probe sequence (there always is one). */
static uint32_t rtStrCacheFindFreeSlot(PRTSTRCACHEENTRY *papHashTab, uint32_t cSlots, uint32_t uKey)
{
    uint32_t const uStep = rtStrCacheStep(uKey);
    uint32_t       iSlot = uKey % cSlots;
    while (papHashTab[iSlot] && papHashTab[iSlot] != RTSTRCACHE_REMOVED)
        iSlot = (iSlot + uStep) % cSlots;
    return iSlot;
}

/** The slot holding @a pEntry, or UINT32_MAX. */
static uint32_t rtStrCacheFindEntrySlot(PRTSTRCACHEINT pThis, PRTSTRCACHEENTRY pEntry)
{
    uint32_t const cSlots = pThis->cHashTab;
    uint32_t const uKey = rtStrCacheKey(rtStrCacheEntryLength(pEntry), pEntry->uHash);
    uint32_t const uStep = rtStrCacheStep(uKey);
    uint32_t       iSlot = uKey % cSlots;
    for (uint32_t cProbes = 0; cProbes < cSlots; cProbes++, iSlot = (iSlot + uStep) % cSlots)
    {
        PRTSTRCACHEENTRY pSlot = pThis->papHashTab[iSlot];
        if (pSlot == pEntry)
            return iSlot;
        if (!pSlot)
            break;
    }
    return UINT32_MAX;
}

/** Replaces the table by one four times as large; removed marks are dropped. */
static int rtStrCacheGrowHashTab(PRTSTRCACHEINT pThis)
{
    uint32_t const cOldSlots = pThis->cHashTab;
    if (cOldSlots > UINT32_MAX / 4)
        return VERR_NO_MEMORY;
    uint32_t const cNewSlots = cOldSlots * 4;
    PRTSTRCACHEENTRY *papNew = (PRTSTRCACHEENTRY *)RTMemAllocZTag(sizeof(papNew[0]) * cNewSlots, RTSTR_TAG);
    if (!papNew)
        return VERR_NO_MEMORY;
    pThis->cRehashes++;

    PRTSTRCACHEENTRY *papOld = pThis->papHashTab;
    for (uint32_t iOld = cOldSlots; iOld-- > 0;)
    {
        PRTSTRCACHEENTRY pEntry = papOld[iOld];
        if (!pEntry || pEntry == RTSTRCACHE_REMOVED)
            continue;
        uint32_t const uKey = rtStrCacheKey(rtStrCacheEntryLength(pEntry), pEntry->uHash);
        papNew[rtStrCacheFindFreeSlot(papNew, cNewSlots, uKey)] = pEntry;
    }
    pThis->papHashTab = papNew;
    pThis->cHashTab = cNewSlots;
    RTMemFree(papOld);
    return VINF_SUCCESS;
}


/*
 * Entries.
 */

/** Cuts a new chunk of the given cell size into free cells (the first holds the chunk header). */
static bool rtStrCacheAddChunk(PRTSTRCACHEINT pThis, unsigned iCell)
{
    uint32_t const cbCell = g_acbCellSizes[iCell];
    uint8_t *pbChunk = (uint8_t *)RTMemPageAllocTag(RTSTRCACHE_CHUNK_SIZE, RTSTR_TAG);
    if (!pbChunk)
        return false;

    PRTSTRCACHECHUNK pChunk = (PRTSTRCACHECHUNK)pbChunk;
    pChunk->cb = RTSTRCACHE_CHUNK_SIZE;
    pChunk->pNext = pThis->pChunkList;
    pThis->pChunkList = pChunk;
    pThis->cbChunks += RTSTRCACHE_CHUNK_SIZE;

    /* Push from the top down so that the lowest cell is handed out first. */
    uint32_t const cCells = RTSTRCACHE_CHUNK_SIZE / cbCell;
    for (uint32_t iCellInChunk = cCells - 1; iCellInChunk >= 1; iCellInChunk--)
    {
        PRTSTRCACHEFREE pFree = (PRTSTRCACHEFREE)(pbChunk + (size_t)iCellInChunk * cbCell);
        pFree->uZero = 0;
        pFree->cbFree = cbCell;
        pFree->pNext = pThis->apFreeLists[iCell];
        pThis->apFreeLists[iCell] = pFree;
    }
    return true;
}

/** Makes a new entry with one reference for the text; null when out of memory. */
static PRTSTRCACHEENTRY rtStrCacheNewEntry(PRTSTRCACHEINT pThis, const char *pchString, uint32_t cchString,
                                           uint32_t uHash)
{
    PRTSTRCACHEENTRY pEntry;
    if (cchString < RTSTRCACHE_MIN_BIG_LEN)
    {
        unsigned const iCell = rtStrCacheCellIndex(cchString + RT_UOFFSETOF(RTSTRCACHEENTRY, szString) + 1);
        if (!pThis->apFreeLists[iCell] && !rtStrCacheAddChunk(pThis, iCell))
            return nullptr;
        PRTSTRCACHEFREE pFree = pThis->apFreeLists[iCell];
        pThis->apFreeLists[iCell] = pFree->pNext;
        pEntry = (PRTSTRCACHEENTRY)(void *)pFree;
        pEntry->cchString = (uint16_t)cchString;
    }
    else
    {
        size_t const cbBig = rtStrCacheBigEntrySize(cchString);
        PRTSTRCACHEBIGENTRY pBig = (PRTSTRCACHEBIGENTRY)RTMemAllocTag(cbBig, RTSTR_TAG);
        if (!pBig)
            return nullptr;
        pBig->cchString = cchString;
        pBig->uHash = uHash;
        pBig->ListEntry.pNext = &pThis->BigEntryList;
        pBig->ListEntry.pPrev = pThis->BigEntryList.pPrev;
        pThis->BigEntryList.pPrev->pNext = &pBig->ListEntry;
        pThis->BigEntryList.pPrev = &pBig->ListEntry;
        pThis->cbBigEntries += cbBig;
        pEntry = &pBig->Core;
        pEntry->cchString = RTSTRCACHE_BIG_LEN;
    }
    pEntry->cRefs = 1;
    pEntry->uHash = (uint16_t)uHash;
    std::memcpy(pEntry->szString, pchString, cchString);
    pEntry->szString[cchString] = '\0';
    return pEntry;
}

/**
 * Takes an entry whose count reached 0 out of the table and gives its memory
 * back.  Called inside the critical section, which it leaves.
 */
static void rtStrCacheRemoveEntryAndLeave(PRTSTRCACHEINT pThis, PRTSTRCACHEENTRY pEntry)
{
    uint32_t const cchString = rtStrCacheEntryLength(pEntry);
    uint32_t const iSlot = rtStrCacheFindEntrySlot(pThis, pEntry);
    if (iSlot != UINT32_MAX)
    {
        pThis->papHashTab[iSlot] = RTSTRCACHE_REMOVED;
        pThis->cStrings--;
        pThis->cbStrings -= rtStrCacheStringBytes(cchString);
    }

    if (pEntry->cchString == RTSTRCACHE_BIG_LEN)
    {
        PRTSTRCACHEBIGENTRY pBig = RT_FROM_MEMBER(pEntry, RTSTRCACHEBIGENTRY, Core);
        pBig->ListEntry.pPrev->pNext = pBig->ListEntry.pNext;
        pBig->ListEntry.pNext->pPrev = pBig->ListEntry.pPrev;
        pThis->cbBigEntries -= rtStrCacheBigEntrySize(cchString);
        RTCritSectLeave(&pThis->CritSect);
        RTMemFree(pBig);
        return;
    }

    uint32_t const cbEntry = cchString + RT_UOFFSETOF(RTSTRCACHEENTRY, szString) + 1;
    unsigned const iCell = rtStrCacheCellIndex(cbEntry);
    PRTSTRCACHEFREE pFree = (PRTSTRCACHEFREE)(void *)pEntry;
    pFree->uZero = 0;
    pFree->cbFree = cbEntry;
    pFree->pNext = pThis->apFreeLists[iCell];
    pThis->apFreeLists[iCell] = pFree;
    RTCritSectLeave(&pThis->CritSect);
}


/*
 * Entering and releasing.
 */

/** Enters a measured text into a resolved cache. */
static const char *rtStrCacheEnter(PRTSTRCACHEINT pThis, const char *pchString, size_t cchMax)
{
    if (!RT_VALID_PTR(pchString))
        return nullptr;
    size_t const cchText = RTStrNLen(pchString, cchMax);
    if (cchText > RTSTRCACHE_MAX_LEN)
        return nullptr;
    uint32_t const cchString = (uint32_t)cchText;
    uint32_t const uHash = RTStrHash1N(pchString, cchString);
    uint32_t const uKey = rtStrCacheKey(cchString, uHash);

    RTCritSectEnter(&pThis->CritSect);
    RTSTRCACHELOOKUP LookUp;
    PRTSTRCACHEENTRY pEntry = rtStrCacheLookUp(pThis, uKey, pchString, cchString, &LookUp);
    if (pEntry)
    {
        RTCritSectLeave(&pThis->CritSect);
        return pEntry->szString;
    }

    pEntry = rtStrCacheNewEntry(pThis, pchString, cchString, uHash);
    if (!pEntry)
    {
        RTCritSectLeave(&pThis->CritSect);
        return nullptr;
    }

    /* Keep the table at most half full; when it cannot grow, go on using it
       while more than an eighth of it is free. */
    uint32_t iSlot = LookUp.iInsert;
    bool fKeep = true;
    uint32_t const cFree = pThis->cHashTab - pThis->cStrings;
    if (cFree < pThis->cHashTab / 2)
    {
        if (RT_SUCCESS(rtStrCacheGrowHashTab(pThis)))
            iSlot = rtStrCacheFindFreeSlot(pThis->papHashTab, pThis->cHashTab, uKey);
        else
            fKeep = cFree > pThis->cHashTab / 8;
    }

    pThis->papHashTab[iSlot] = pEntry;
    pThis->cStrings++;
    pThis->cHashInserts++;
    if (LookUp.cCollisions >= 1)
        pThis->cHashCollisions++;
    if (LookUp.cCollisions >= 2)
        pThis->cHashCollisions2++;
    pThis->cbStrings += rtStrCacheStringBytes(cchString);

    if (!fKeep)
    {
        /* Too full to take more strings: undo the entry at once. */
        __atomic_store_n(&pEntry->cRefs, 0, __ATOMIC_RELAXED);
        rtStrCacheRemoveEntryAndLeave(pThis, pEntry);
        return nullptr;
    }
    RTCritSectLeave(&pThis->CritSect);
    return pEntry->szString;
}

RTDECL(const char *) RTStrCacheEnterN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) RT_NOEXCEPT
{
    PRTSTRCACHEINT pThis = rtStrCacheResolve(hStrCache);
    if (!pThis)
        return nullptr;
    return rtStrCacheEnter(pThis, pchString, cchString);
}

RTDECL(const char *) RTStrCacheEnter(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT
{
    return RTStrCacheEnterN(hStrCache, psz, RTSTR_MAX);
}

RTDECL(const char *) RTStrCacheEnterLowerN(RTSTRCACHE hStrCache, const char *pchString, size_t cchString) RT_NOEXCEPT
{
    PRTSTRCACHEINT pThis = rtStrCacheResolve(hStrCache);
    if (!pThis || !RT_VALID_PTR(pchString))
        return nullptr;
    size_t const cchText = RTStrNLen(pchString, cchString);
    if (cchText > RTSTRCACHE_MAX_LEN)
        return nullptr;

    char  szStackBuf[RTSTRCACHE_STACK_BUF];
    char *pszCopy = szStackBuf;
    if (cchText >= RTSTRCACHE_STACK_BUF)
    {
        pszCopy = (char *)RTMemTmpAllocTag(cchText + 1, RTSTR_TAG);
        if (!pszCopy)
            return nullptr;
    }
    std::memcpy(pszCopy, pchString, cchText);
    pszCopy[cchText] = '\0';
    RTStrToLower(pszCopy);

    const char *pszRet = rtStrCacheEnter(pThis, pszCopy, cchText);
    if (pszCopy != szStackBuf)
        RTMemTmpFree(pszCopy);
    return pszRet;
}

RTDECL(const char *) RTStrCacheEnterLower(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT
{
    return RTStrCacheEnterLowerN(hStrCache, psz, RTSTR_MAX);
}

RTDECL(uint32_t) RTStrCacheRetain(const char *psz) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(psz))
        return UINT32_MAX;
    PRTSTRCACHEENTRY pEntry = rtStrCacheEntryFromString(psz);
    return __atomic_add_fetch(&pEntry->cRefs, 1, __ATOMIC_ACQ_REL);
}

RTDECL(uint32_t) RTStrCacheRelease(RTSTRCACHE hStrCache, const char *psz) RT_NOEXCEPT
{
    if (!psz)
        return 0;
    PRTSTRCACHEINT pThis = rtStrCacheResolve(hStrCache);
    if (!pThis || !RT_VALID_PTR(psz))
        return UINT32_MAX;

    PRTSTRCACHEENTRY pEntry = rtStrCacheEntryFromString(psz);
    uint32_t const cRefs = __atomic_sub_fetch(&pEntry->cRefs, 1, __ATOMIC_ACQ_REL);
    if (cRefs != 0)
        return cRefs;

    /* The last reference: no enter can retain the entry any more (see
       rtStrCacheLookUp), so it can go. */
    RTCritSectEnter(&pThis->CritSect);
    rtStrCacheRemoveEntryAndLeave(pThis, pEntry);
    return 0;
}

RTDECL(size_t) RTStrCacheLength(const char *psz) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(psz))
        return 0;
    return rtStrCacheEntryLength(rtStrCacheEntryFromString(psz));
}

RTDECL(uint32_t) RTStrCacheGetStats(RTSTRCACHE hStrCache, size_t *pcbStrings, size_t *pcbChunks,
                                    size_t *pcbBigEntries, uint32_t *pcHashCollisions, uint32_t *pcHashCollisions2,
                                    uint32_t *pcHashInserts, uint32_t *pcRehashes) RT_NOEXCEPT
{
    PRTSTRCACHEINT pThis = rtStrCacheResolve(hStrCache);
    if (!pThis)
        return UINT32_MAX;

    RTCritSectEnter(&pThis->CritSect);
    if (RT_VALID_PTR(pcbStrings))
        *pcbStrings = pThis->cbStrings;
    if (RT_VALID_PTR(pcbChunks))
        *pcbChunks = pThis->cbChunks;
    if (RT_VALID_PTR(pcbBigEntries))
        *pcbBigEntries = pThis->cbBigEntries;
    if (RT_VALID_PTR(pcHashCollisions))
        *pcHashCollisions = pThis->cHashCollisions;
    if (RT_VALID_PTR(pcHashCollisions2))
        *pcHashCollisions2 = pThis->cHashCollisions2;
    if (RT_VALID_PTR(pcHashInserts))
        *pcHashInserts = pThis->cHashInserts;
    if (RT_VALID_PTR(pcRehashes))
        *pcRehashes = pThis->cRehashes;
    uint32_t const cStrings = pThis->cStrings;
    RTCritSectLeave(&pThis->CritSect);
    return cStrings;
}

RTDECL(bool) RTStrCacheIsRealImpl(void) RT_NOEXCEPT
{
    return true;
}
