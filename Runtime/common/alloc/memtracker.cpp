/*
 * The allocation tracker.  One tracker per process, made on the first call
 * after the thread layer has started and kept for the process's life, with
 * statistics globally, per allocation tag and per user (one user record per
 * thread, found through a thread-local slot), each user's list of live
 * blocks, and the dumps of all of it.
 *
 * Block operations of different threads share the block crossroads' normal
 * direction and meet only on the owning user's critical section; dumps take
 * the other direction and run alone.  Tag records are looked up in the tag
 * crossroads' normal direction and inserted in its other one.  A thread's
 * nested calls (nesting count above 1, e.g. allocations the logger makes
 * while a dump prints) are not tracked and counted as busy.
 */
#include <nelk/memtracker.h>
#include <nelk/avl.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/spinlock.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>
#include <nelk/tls.h>

#include "r3/fileio-internal.h"

#include <stdarg.h>
#include <string.h>

/** Tag texts count at most this many bytes. */
#define RTMEMTRACKER_TAG_MAX        260
/** Nesting count of the fallback user: far below 1, so it never tracks. */
#define RTMEMTRACKER_FALLBACK_NEST  ((int32_t)UINT32_C(0xc0000000))
/** Flags of the tracker's critical sections. */
#define RTMEMTRACKER_CRITSECT_FLAGS UINT32_C(7)
/** Bytes of the hex preview of a block in the full dump. */
#define RTMEMTRACKER_PREVIEW_MAX    48

/** Statistics, kept globally, per tag and per user; changed by atomic adds. */
typedef struct RTMEMTRACKERSTATS
{
    // Indexed directly by the method value, so the value must be range checked before it gets
    // here; RTMemTrackerHdrAlloc and rtMemTrackerRetire both do that.
    uint64_t volatile   acMethodCalls[RTMEMTRACKERMETHOD_END];
    // Raised on a user that retires a block owned by another user. No code raises it for the
    // global or tag statistics, so their "User Chg" column stays 0.
    uint64_t volatile   cUserChanges;
    // The two totals only grow. A failed reallocation adds the old block again: after one 100-byte
    // allocation and one failed reallocation, the total is 200 bytes in 2 blocks while the current
    // figures are 100 bytes in 1 block.
    uint64_t volatile   cbTotalAllocated;
    uint64_t volatile   cTotalAllocatedBlocks;
    // The current amounts: raised when a block is tracked and lowered by the recorded size when it
    // is retired.
    size_t volatile     cbAllocated;
    size_t volatile     cAllocatedBlocks;
} RTMEMTRACKERSTATS;
typedef RTMEMTRACKERSTATS *PRTMEMTRACKERSTATS;

/** One distinct tag text. */
typedef struct RTMEMTRACKERTAG
{
    // Keyed by the hash of the text. It has to stay the first member, because the result of
    // RTAvlU32Get is cast straight to a tag record. Of several tags with one hash, only the first
    // is in the tree; the others hang off its pNext.
    AVLU32NODECORE      Core;
    // Entry in the tracker's TagList, which the dumps walk in order of creation.
    RTLISTNODE          ListEntry;
    /** The next tag with the same hash. */
    struct RTMEMTRACKERTAG *pNext;
    RTMEMTRACKERSTATS   Stats;
    // Length without the terminator, cut at RTMEMTRACKER_TAG_MAX. Two texts that agree in their
    // first 260 bytes and are both at least that long therefore share one record.
    size_t              cchTag;
    // Variable length: the record is allocated with room for cchTag bytes and the terminator.
    char                szTag[1];
} RTMEMTRACKERTAG;

struct RTMEMTRACKERINT;

/** One user: a thread, or the fallback. */
typedef struct RTMEMTRACKERUSER
{
    RTLISTNODE          ListEntry;
    // Lets a retiring thread get from a block's owner to the tracker without a global lookup.
    struct RTMEMTRACKERINT *pTracker;
    // Guards MemoryList. Other threads take it too, because a block may be retired by a thread
    // that doesn't own it.
    RTCRITSECT          CritSect;
    RTLISTANCHOR        MemoryList;
    // Nesting depth of the thread inside the tracker. Exactly 1 means an outermost call, the only
    // case in which an allocation is tracked. It is atomic because the fallback record is shared
    // between threads and dumps read the counts of other users.
    int32_t volatile    cInTracker;
    uint32_t            idUser;
    RTMEMTRACKERSTATS   Stats;
    // The thread's name as it was when the record was made, cut to 31 bytes.
    char                szName[32];
} RTMEMTRACKERUSER;

/** The tracker. */
typedef struct RTMEMTRACKERINT
{
    // The block crossroads: tracked allocations and retirements go north-south, dumps east-west.
    RTSEMXROADS         hXRoads;
    // Guards UserList and idUserNext, and serialises the insertion of tags.
    RTCRITSECT          CritSect;
    RTLISTANCHOR        UserList;
    uint32_t            idUserNext;
    // Holds each thread's user record, or the fallback user while that record is being made or
    // after making it has failed.
    RTTLS               iTls;
    RTSEMXROADS         hXRoadsTagDb;
    AVLU32TREE          TagDbRoot;
    RTLISTANCHOR        TagList;
    // Stands in when a thread has no record of its own. It is in neither UserList nor cUsers, so
    // the dumps don't list it.
    RTMEMTRACKERUSER    FallbackUser;
    RTMEMTRACKERSTATS   GlobalStats;
    // Allocations that got a header but were not tracked because the call was nested or ran on the
    // fallback user.
    uint64_t volatile   cBusyAllocs;
    // Retired blocks whose header names no owner, which means they were never linked or added to
    // the statistics.
    uint64_t volatile   cBusyFrees;
    uint32_t volatile   cTags;
    uint32_t volatile   cUsers;
} RTMEMTRACKERINT;
typedef RTMEMTRACKERINT *PRTMEMTRACKERINT;

/** The tracker, once published. */
static PRTMEMTRACKERINT volatile g_pMemTracker = NULL;
/** Set by the one caller that creates the tracker; stays set when creation fails. */
static bool volatile             g_fMemTrackerCreating = false;



/*
 * Lists.
 */

static void rtMemTrackerListInit(PRTLISTNODE pNode)
{
    // A list is a ring through its anchor, so an empty anchor points at itself and neither append
    // nor remove needs a null check.
    pNode->pNext = pNode;
    pNode->pPrev = pNode;
}

// Inserts before the anchor, which is the tail of the ring. The anchor's pPrev has to be changed
// last, since the two steps before it still read the old tail there. Callers hold whatever lock
// guards the list.
static void rtMemTrackerListAppend(PRTLISTNODE pAnchor, PRTLISTNODE pNode)
{
    pNode->pNext = pAnchor;
    pNode->pPrev = pAnchor->pPrev;
    pAnchor->pPrev->pNext = pNode;
    pAnchor->pPrev = pNode;
}

// The node must be linked: its neighbours are dereferenced unchecked, and its own links are null
// afterwards, so removing it twice would go through a null pointer. Removing the only node leaves
// the anchor pointing at itself.
static void rtMemTrackerListRemove(PRTLISTNODE pNode)
{
    pNode->pPrev->pNext = pNode->pNext;
    pNode->pNext->pPrev = pNode->pPrev;
    pNode->pNext = NULL;
    pNode->pPrev = NULL;
}


/*
 * Creation of the tracker and of users.
 */

static int rtMemTrackerInitCritSect(PRTCRITSECT pCritSect)
{
    return RTCritSectInitEx(pCritSect, RTMEMTRACKER_CRITSECT_FLAGS, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL);
}

// Builds the tracker step by step and, on a failure, falls out through the nested blocks, which
// undo the finished steps in reverse order. The result is still private to the caller, so no lock
// is needed. The zeroed allocation supplies the empty tag tree and the zero counters.
static PRTMEMTRACKERINT rtMemTrackerCreate(void)
{
    PRTMEMTRACKERINT pTracker = (PRTMEMTRACKERINT)RTMemAllocZ(sizeof(*pTracker));
    if (!pTracker)
        return NULL;
    if (RT_SUCCESS(rtMemTrackerInitCritSect(&pTracker->CritSect)))
    {
        if (RT_SUCCESS(RTSemXRoadsCreate(&pTracker->hXRoads)))
        {
            if (RT_SUCCESS(RTSemXRoadsCreate(&pTracker->hXRoadsTagDb)))
            {
                pTracker->iTls = RTTlsAlloc();
                if (pTracker->iTls != NIL_RTTLS)
                {
                    if (RT_SUCCESS(rtMemTrackerInitCritSect(&pTracker->FallbackUser.CritSect)))
                    {
                        rtMemTrackerListInit(&pTracker->UserList);
                        rtMemTrackerListInit(&pTracker->TagList);
                        PRTMEMTRACKERUSER pFallback = &pTracker->FallbackUser;
                        rtMemTrackerListInit(&pFallback->ListEntry);
                        rtMemTrackerListInit(&pFallback->MemoryList);
                        pFallback->pTracker   = pTracker;
                        // As a signed value this is -1073741824, so the increments of many threads
                        // at once still leave it far below 1, and the "== 1" test in
                        // RTMemTrackerHdrAlloc fails for this user.
                        pFallback->cInTracker = RTMEMTRACKER_FALLBACK_NEST;
                        // The fallback takes id 0, so the first thread's record gets id 1.
                        pFallback->idUser     = pTracker->idUserNext++;
                        strcpy(pFallback->szName, "fallback");
                        return pTracker;
                    }
                    RTTlsFree(pTracker->iTls);
                }
                RTSemXRoadsDestroy(pTracker->hXRoadsTagDb);
            }
            RTSemXRoadsDestroy(pTracker->hXRoads);
        }
        RTCritSectDelete(&pTracker->CritSect);
    }
    RTMemFree(pTracker);
    return NULL;
}

/** The tracker, made by the first caller after the thread layer has started; null while there is none. */
static PRTMEMTRACKERINT rtMemTrackerGet(void)
{
    // Pairs with the release store below, so a thread that sees the pointer also sees the finished
    // record.
    PRTMEMTRACKERINT pTracker = __atomic_load_n(&g_pMemTracker, __ATOMIC_ACQUIRE);
    if (pTracker || !RTThreadIsInitialized())
        return pTracker;
    // The exchange lets exactly one caller through to creation. Later callers, including
    // allocations made by the creation itself, get whatever is published at that moment, possibly
    // null, and go on untracked. This also stops the creation from recursing into itself.
    if (__atomic_exchange_n(&g_fMemTrackerCreating, true, __ATOMIC_ACQ_REL))
        return __atomic_load_n(&g_pMemTracker, __ATOMIC_ACQUIRE);
    pTracker = rtMemTrackerCreate();
    if (pTracker)
        __atomic_store_n(&g_pMemTracker, pTracker, __ATOMIC_RELEASE);
    return pTracker;
}

/** The calling thread's user with its nesting count raised (a new record starts at 1). */
static PRTMEMTRACKERUSER rtMemTrackerGetUser(PRTMEMTRACKERINT pTracker)
{
    // The common path: the thread already has a record, and only its count is raised at the end.
    // Each successful return has to be matched by rtMemTrackerPutUser.
    PRTMEMTRACKERUSER pUser = (PRTMEMTRACKERUSER)RTTlsGet(pTracker->iTls);
    if (!pUser)
    {
        pUser = &pTracker->FallbackUser;
        // A thread that fails this test uses the fallback without storing it in the slot, so its
        // next call tries again. If making the record fails further down, the slot keeps the
        // fallback and the thread doesn't try again.
        if (RTThreadIsSelfAlive())
        {
            /* Calls made while the record is being made find the fallback user. */
            RTTlsSet(pTracker->iTls, pUser);
            PRTMEMTRACKERUSER pNew = (PRTMEMTRACKERUSER)RTMemAllocZ(sizeof(*pNew));
            if (pNew)
            {
                if (RT_SUCCESS(rtMemTrackerInitCritSect(&pNew->CritSect)))
                {
                    rtMemTrackerListInit(&pNew->MemoryList);
                    pNew->pTracker   = pTracker;
                    // Set before the record goes into the slot, so a nested call that finds it
                    // raises the count to 2 and stays untracked. The early return below skips the
                    // common increment, which would otherwise make this outermost call look
                    // nested.
                    pNew->cInTracker = 1;
                    const char *pszName = RTThreadGetName(RTThreadSelf());
                    RTStrCopyEx(pNew->szName, sizeof(pNew->szName), pszName ? pszName : "", sizeof(pNew->szName) - 1);
                    RTTlsSet(pTracker->iTls, pNew);

                    // Taken without the block crossroads, since a user is looked up before that is
                    // entered. Nothing in the tracker unlinks or frees a user afterwards, so
                    // headers can keep pointing at their owner.
                    RTCritSectEnter(&pTracker->CritSect);
                    pNew->idUser = pTracker->idUserNext++;
                    rtMemTrackerListAppend(&pTracker->UserList, &pNew->ListEntry);
                    __atomic_fetch_add(&pTracker->cUsers, 1, __ATOMIC_RELAXED);
                    RTCritSectLeave(&pTracker->CritSect);
                    return pNew;
                }
                RTMemFree(pNew);
            }
        }
    }
    // Reached with an existing record or with the fallback, whose count goes from -1073741824 to
    // -1073741823 for one caller.
    __atomic_fetch_add(&pUser->cInTracker, 1, __ATOMIC_ACQUIRE);
    return pUser;
}

static void rtMemTrackerPutUser(PRTMEMTRACKERUSER pUser)
{
    __atomic_fetch_sub(&pUser->cInTracker, 1, __ATOMIC_RELEASE);
}


/*
 * Statistics.
 */

static void rtMemTrackerStatsAdd(PRTMEMTRACKERSTATS pStats, size_t cb, RTMEMTRACKERMETHOD enmMethod)
{
    // Each counter is atomic on its own, but the five are not changed as one. The dumps get a
    // matching set because they hold back the operations that enter the block crossroads.
    __atomic_fetch_add(&pStats->cbTotalAllocated, cb, __ATOMIC_RELAXED);
    __atomic_fetch_add(&pStats->cTotalAllocatedBlocks, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&pStats->cbAllocated, cb, __ATOMIC_RELAXED);
    __atomic_fetch_add(&pStats->cAllocatedBlocks, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&pStats->acMethodCalls[enmMethod], 1, __ATOMIC_RELAXED);
}

static void rtMemTrackerStatsSubtract(PRTMEMTRACKERSTATS pStats, size_t cb)
{
    // Takes away only the current amounts. The size has to be the one that was added, or the
    // unsigned counters would drift or wrap.
    __atomic_fetch_sub(&pStats->cbAllocated, cb, __ATOMIC_RELAXED);
    __atomic_fetch_sub(&pStats->cAllocatedBlocks, 1, __ATOMIC_RELAXED);
}

static void rtMemTrackerStatsCount(PRTMEMTRACKERSTATS pStats, RTMEMTRACKERMETHOD enmMethod)
{
    // Kept apart from the subtraction because a retired block may give back its bytes to one user
    // and count the call for another.
    __atomic_fetch_add(&pStats->acMethodCalls[enmMethod], 1, __ATOMIC_RELAXED);
}


/*
 * Tags.
 */

static PRTMEMTRACKERTAG rtMemTrackerLookupTag(PRTMEMTRACKERINT pTracker, uint32_t uHash, const char *pszTag, size_t cchTag)
{
    // The caller holds the tag crossroads in either direction. The length is compared before the
    // bytes, so a tag that is merely a prefix of another doesn't match and memcmp stays within the
    // stored text.
    PRTMEMTRACKERTAG pTag = (PRTMEMTRACKERTAG)RTAvlU32Get(&pTracker->TagDbRoot, uHash);
    while (pTag && (pTag->cchTag != cchTag || memcmp(pTag->szTag, pszTag, cchTag)))
        pTag = pTag->pNext;
    return pTag;
}

/** Finds or makes the tag record of a text (null for none); null when a new one cannot be allocated. */
static PRTMEMTRACKERTAG rtMemTrackerGetTag(PRTMEMTRACKERINT pTracker, const char *pszTag)
{
    // A null tag and an empty one share a single record.
    if (!pszTag)
        pszTag = "";
    size_t const cchTag = RTStrNLen(pszTag, RTMEMTRACKER_TAG_MAX);
    uint32_t const uHash = RTStrHash1N(pszTag, cchTag);

    // Many threads can look up at once here. The tag found stays valid after leaving, because
    // linked tag records are never freed or moved.
    RTSemXRoadsNSEnter(pTracker->hXRoadsTagDb);
    PRTMEMTRACKERTAG pTag = rtMemTrackerLookupTag(pTracker, uHash, pszTag, cchTag);
    RTSemXRoadsNSLeave(pTracker->hXRoadsTagDb);
    if (pTag)
        return pTag;

    // Allocated outside the tag crossroads, since the allocation may call back into the tracker.
    // The calling thread's nesting count is then 2, so that inner block is left untracked instead
    // of asking for a tag in turn.
    PRTMEMTRACKERTAG pNew = (PRTMEMTRACKERTAG)RTMemAllocZ(RT_UOFFSETOF(RTMEMTRACKERTAG, szTag) + cchTag + 1);
    if (!pNew)
        return NULL;
    pNew->Core.Key = uHash;
    pNew->cchTag = cchTag;
    memcpy(pNew->szTag, pszTag, cchTag);
    pNew->szTag[cchTag] = '\0';

    // This direction keeps out lookups but still admits several inserting threads together, so the
    // critical section is needed to let them change the tree and the lists one at a time.
    RTSemXRoadsEWEnter(pTracker->hXRoadsTagDb);
    RTCritSectEnter(&pTracker->CritSect);
    // Another thread may have inserted the same text since the first lookup. Without this second
    // look, one text could get two records and its statistics would be split.
    pTag = rtMemTrackerLookupTag(pTracker, uHash, pszTag, cchTag);
    if (!pTag)
    {
        PRTMEMTRACKERTAG pFirst = (PRTMEMTRACKERTAG)RTAvlU32Get(&pTracker->TagDbRoot, uHash);
        if (pFirst)
        {
            // The new tag goes in second place, so the tree node stays untouched: with A in the
            // tree and B behind it, adding C gives A, C, B.
            pNew->pNext = pFirst->pNext;
            pFirst->pNext = pNew;
        }
        else
            RTAvlU32Insert(&pTracker->TagDbRoot, &pNew->Core);
        rtMemTrackerListAppend(&pTracker->TagList, &pNew->ListEntry);
        __atomic_fetch_add(&pTracker->cTags, 1, __ATOMIC_RELAXED);
        pTag = pNew;
        // Marks the record as handed over. What is left in pNew after the locks are released is an
        // unused duplicate, which is freed there.
        pNew = NULL;
    }
    RTCritSectLeave(&pTracker->CritSect);
    RTSemXRoadsEWLeave(pTracker->hXRoadsTagDb);
    RTMemFree(pNew);
    return pTag;
}


/*
 * Block operations.
 */

RTDECL(void *) RTMemTrackerHdrAlloc(void *pv, size_t cb, const char *pszTag, RTMEMTRACKERMETHOD enmMethod) RT_NOEXCEPT
{
    // Takes the start of the raw block, which must have room for the header and cb bytes after it,
    // and returns the address of the caller's bytes. After these checks it succeeds even when the
    // block can't be tracked.
    if (!pv || enmMethod <= RTMEMTRACKERMETHOD_INVALID || enmMethod >= RTMEMTRACKERMETHOD_END)
        return NULL;

    PRTMEMTRACKERHDR pHdr = (PRTMEMTRACKERHDR)pv;
    pHdr->uMagic = RTMEMTRACKERHDR_MAGIC;
    pHdr->cbUser = cb;
    rtMemTrackerListInit(&pHdr->ListEntry);
    // A null owner marks the block as untracked. It stays that way when there is no tracker or the
    // call is nested, and rtMemTrackerRetire then skips the unlinking and the statistics.
    pHdr->pUser  = NULL;
    pHdr->pTag   = NULL;
    pHdr->pszTag = pszTag;
    pHdr->pvUser = pHdr + 1;

    PRTMEMTRACKERINT pTracker = rtMemTrackerGet();
    if (!pTracker)
        return pHdr->pvUser;

    // Comes before the crossroads are entered, because making a new user record allocates memory
    // and takes the tracker's critical section.
    PRTMEMTRACKERUSER pUser = rtMemTrackerGetUser(pTracker);
    if (__atomic_load_n(&pUser->cInTracker, __ATOMIC_RELAXED) == 1)
    {
        RTSemXRoadsNSEnter(pTracker->hXRoads);

        // When no tag record can be had, the block is still tracked for the user and globally;
        // pTag stays null and the full dump lists it as having no tag.
        PRTMEMTRACKERTAG pTag = rtMemTrackerGetTag(pTracker, pszTag);
        if (pTag)
        {
            pHdr->pTag = pTag;
            rtMemTrackerStatsAdd(&pTag->Stats, cb, enmMethod);
        }

        RTCritSectEnter(&pUser->CritSect);
        rtMemTrackerListAppend(&pUser->MemoryList, &pHdr->ListEntry);
        RTCritSectLeave(&pUser->CritSect);
        // Set once the block is in the owner's list, so a header with an owner is also linked.
        // Both steps lie within the crossroads, so a dump doesn't fall between them.
        pHdr->pUser = pUser;

        rtMemTrackerStatsAdd(&pUser->Stats, cb, enmMethod);
        rtMemTrackerStatsAdd(&pTracker->GlobalStats, cb, enmMethod);

        RTSemXRoadsNSLeave(pTracker->hXRoads);
    }
    else
        __atomic_fetch_add(&pTracker->cBusyAllocs, 1, __ATOMIC_RELAXED);
    rtMemTrackerPutUser(pUser);
    return pHdr->pvUser;
}

/** Retires a block (free, first half of a reallocation); returns its header or null. */
static PRTMEMTRACKERHDR rtMemTrackerRetire(void *pvUser, RTMEMTRACKERMETHOD enmMethod, uint64_t uNewMagic)
{
    if (!pvUser)
        return NULL;
    // The header lies directly before the caller's bytes, so pvUser must be a pointer that
    // RTMemTrackerHdrAlloc returned. A header without the live magic is left unchanged and null is
    // returned.
    PRTMEMTRACKERHDR pHdr = (PRTMEMTRACKERHDR)pvUser - 1;
    if (   pHdr->uMagic != RTMEMTRACKERHDR_MAGIC
        || enmMethod <= RTMEMTRACKERMETHOD_INVALID
        || enmMethod >= RTMEMTRACKERMETHOD_END)
        return NULL;
    // The new magic makes a second retirement fail the check above while the header is intact. For
    // a reallocation it is also what RTMemTrackerHdrReallocDone looks for when it has to restore
    // the block.
    pHdr->uMagic = uNewMagic;

    PRTMEMTRACKERUSER pOwner = pHdr->pUser;
    if (!pOwner)
    {
        /* Like every entry point this makes the tracker when there is none yet. */
        PRTMEMTRACKERINT pTracker = rtMemTrackerGet();
        if (pTracker)
            __atomic_fetch_add(&pTracker->cBusyFrees, 1, __ATOMIC_RELAXED);
        return pHdr;
    }

    PRTMEMTRACKERINT pTracker = pOwner->pTracker;
    PRTMEMTRACKERUSER pUser = rtMemTrackerGetUser(pTracker);
    // A nested call has a count above 1 and doesn't enter the crossroads again: a call made from a
    // dump's output would otherwise wait for the direction its own thread is blocking. The
    // fallback's count is far below 1, so it does enter.
    bool const fEnter = __atomic_load_n(&pUser->cInTracker, __ATOMIC_RELAXED) <= 1;
    if (fEnter)
        RTSemXRoadsNSEnter(pTracker->hXRoads);

    // The owner's section, not the calling thread's, since the block is in the owner's list.
    RTCritSectEnter(&pOwner->CritSect);
    rtMemTrackerListRemove(&pHdr->ListEntry);
    RTCritSectLeave(&pOwner->CritSect);

    // The recorded size, not the one the caller passes, so that exactly what was added is taken
    // away again.
    size_t const cb = pHdr->cbUser;
    if (pUser == pOwner)
    {
        rtMemTrackerStatsSubtract(&pUser->Stats, cb);
        rtMemTrackerStatsCount(&pUser->Stats, enmMethod);
    }
    else
    {
        // Example: thread A allocates 64 bytes and thread B frees them. B gets one call and one
        // user change, while A's current amount drops by 64 bytes and one block. A's call counts
        // don't change.
        __atomic_fetch_add(&pUser->Stats.cUserChanges, 1, __ATOMIC_RELAXED);
        rtMemTrackerStatsCount(&pUser->Stats, enmMethod);
        rtMemTrackerStatsSubtract(&pOwner->Stats, cb);
    }
    rtMemTrackerStatsSubtract(&pTracker->GlobalStats, cb);
    rtMemTrackerStatsCount(&pTracker->GlobalStats, enmMethod);
    // The tag comes from the header, so the amount goes back to the tag used at allocation,
    // whatever tag the freeing caller names.
    if (pHdr->pTag)
    {
        rtMemTrackerStatsSubtract(&pHdr->pTag->Stats, cb);
        rtMemTrackerStatsCount(&pHdr->pTag->Stats, enmMethod);
    }

    if (fEnter)
        RTSemXRoadsNSLeave(pTracker->hXRoads);
    rtMemTrackerPutUser(pUser);
    return pHdr;
}

// First half of a reallocation, to be called before the heap moves or resizes the block: the
// header has to leave the owner's list while its address is still valid.
// RTMemTrackerHdrReallocDone is the second half and links the block again.
RTDECL(void *) RTMemTrackerHdrReallocPrep(void *pvOldUser, size_t cbOldUser, const char *pszTag) RT_NOEXCEPT
{
    RT_NOREF(cbOldUser, pszTag);
    return rtMemTrackerRetire(pvOldUser, RTMEMTRACKERMETHOD_REALLOC_PREP, RTMEMTRACKERHDR_MAGIC_REALLOC);
}

RTDECL(void *) RTMemTrackerHdrReallocDone(void *pvNew, size_t cbNewUser, void *pvOldUser, const char *pszTag) RT_NOEXCEPT
{
    // The resized block gets a completely new header, which overwrites the retired one copied
    // along with it. The calling thread becomes its owner, even if another thread owned the block
    // before.
    if (pvNew)
        return RTMemTrackerHdrAlloc(pvNew, cbNewUser, pszTag, RTMEMTRACKERMETHOD_REALLOC_DONE);

    /* The reallocation failed: the old block is back in use with its old size. */
    if (!cbNewUser || !pvOldUser)
        return NULL;
    // A new size of zero was turned away above, so a null result for it doesn't revive the block.
    // Here the old header must still carry the magic set by the preparing call.
    PRTMEMTRACKERHDR pOldHdr = (PRTMEMTRACKERHDR)pvOldUser - 1;
    if (pOldHdr->uMagic != RTMEMTRACKERHDR_MAGIC_REALLOC)
        return NULL;
    // Passes the header's address, not the caller's, so the returned pointer equals pvOldUser.
    return RTMemTrackerHdrAlloc(pOldHdr, pOldHdr->cbUser, pszTag, RTMEMTRACKERMETHOD_REALLOC_FAILED);
}

RTDECL(void *) RTMemTrackerHdrFree(void *pvUser, size_t cbUser, const char *pszTag, RTMEMTRACKERMETHOD enmMethod) RT_NOEXCEPT
{
    RT_NOREF(cbUser, pszTag);
    return rtMemTrackerRetire(pvUser, enmMethod, RTMEMTRACKERHDR_MAGIC_FREE);
}


/*
 * Dumps.
 */

/** Where a dump goes: one of the logs, or a file handle written line by line. */
typedef struct RTMEMTRACKEROUTPUT
{
    // The one point where the kinds of output differ; the dump code reaches it through
    // rtMemTrackerPrintf.
    void      (*pfnPrintfV)(struct RTMEMTRACKEROUTPUT *pOutput, const char *pszFormat, va_list va);
    // Used only by rtMemTrackerOutFile; the log outputs leave it NIL.
    RTFILE      hFile;
} RTMEMTRACKEROUTPUT;
typedef RTMEMTRACKEROUTPUT *PRTMEMTRACKEROUTPUT;

static void rtMemTrackerPrintf(PRTMEMTRACKEROUTPUT pOutput, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    pOutput->pfnPrintfV(pOutput, pszFormat, va);
    va_end(va);
}

static void rtMemTrackerOutLog(PRTMEMTRACKEROUTPUT pOutput, const char *pszFormat, va_list va)
{
    RT_NOREF(pOutput);
    RTLogPrintfV(pszFormat, va);
}

static void rtMemTrackerOutLogRel(PRTMEMTRACKEROUTPUT pOutput, const char *pszFormat, va_list va)
{
    RT_NOREF(pOutput);
    RTLogRelPrintfV(pszFormat, va);
}

static void rtMemTrackerOutFile(PRTMEMTRACKEROUTPUT pOutput, const char *pszFormat, va_list va)
{
    // The line buffer is on the stack, so no heap block is needed for it while the dump holds its
    // locks.
    char szLine[4096];
    size_t const cch = RTStrPrintfV(szLine, sizeof(szLine), pszFormat, va);
    RTFileWrite(pOutput->hFile, szLine, cch, NULL);
}

static void rtMemTrackerDumpStats(PRTMEMTRACKEROUTPUT pOutput, PRTMEMTRACKERSTATS pStats, bool fVerbose)
{
    // Loaded once, so the short and the verbose form print from the same two values.
    size_t const cbAllocated = __atomic_load_n(&pStats->cbAllocated, __ATOMIC_RELAXED);
    size_t const cAllocated  = __atomic_load_n(&pStats->cAllocatedBlocks, __ATOMIC_RELAXED);
    if (!fVerbose)
    {
        rtMemTrackerPrintf(pOutput, "  %zu bytes in %zu blocks\n", cbAllocated, cAllocated);
        return;
    }
    uint64_t au[RTMEMTRACKERMETHOD_END];
    for (unsigned i = 0; i < RTMEMTRACKERMETHOD_END; i++)
        au[i] = __atomic_load_n(&pStats->acMethodCalls[i], __ATOMIC_RELAXED);
    rtMemTrackerPrintf(pOutput,
                       "     Currently allocated: %7zu blocks, %8zu bytes\n"
                       "    Total allocation sum: %7RU64 blocks, %8RU64 bytes\n",
                       cAllocated, cbAllocated,
                       __atomic_load_n(&pStats->cTotalAllocatedBlocks, __ATOMIC_RELAXED),
                       __atomic_load_n(&pStats->cbTotalAllocated, __ATOMIC_RELAXED));
    rtMemTrackerPrintf(pOutput,
                       "  Alloc: %7RU64  AllocZ: %7RU64    Free: %7RU64  User Chg: %7RU64\n"
                       "  RPrep: %7RU64   RDone: %7RU64   RFail: %7RU64\n"
                       "    New: %7RU64   New[]: %7RU64  Delete: %7RU64  Delete[]: %7RU64\n",
                       au[RTMEMTRACKERMETHOD_ALLOC], au[RTMEMTRACKERMETHOD_ALLOCZ], au[RTMEMTRACKERMETHOD_FREE],
                       __atomic_load_n(&pStats->cUserChanges, __ATOMIC_RELAXED),
                       au[RTMEMTRACKERMETHOD_REALLOC_PREP], au[RTMEMTRACKERMETHOD_REALLOC_DONE],
                       au[RTMEMTRACKERMETHOD_REALLOC_FAILED],
                       au[RTMEMTRACKERMETHOD_NEW], au[RTMEMTRACKERMETHOD_NEW_ARRAY],
                       au[RTMEMTRACKERMETHOD_DELETE], au[RTMEMTRACKERMETHOD_DELETE_ARRAY]);
}

static void rtMemTrackerDumpBusyLine(PRTMEMTRACKEROUTPUT pOutput, PRTMEMTRACKERINT pTracker)
{
    rtMemTrackerPrintf(pOutput, "  Busy Allocs: %4RU64  Busy Frees: %4RU64  Tags: %3u  Users: %3u\n",
                       __atomic_load_n(&pTracker->cBusyAllocs, __ATOMIC_RELAXED),
                       __atomic_load_n(&pTracker->cBusyFrees, __ATOMIC_RELAXED),
                       __atomic_load_n(&pTracker->cTags, __ATOMIC_RELAXED),
                       __atomic_load_n(&pTracker->cUsers, __ATOMIC_RELAXED));
}

/** The frame both dumps share: global, tag and user sections; fAll is the full dump with the blocks. */
static void rtMemTrackerDump(PRTMEMTRACKEROUTPUT pOutput, bool fAll, bool fVerbose)
{
    PRTMEMTRACKERINT pTracker = rtMemTrackerGet();
    if (!pTracker)
        return;
    if (fAll)
        fVerbose = true;
    // Raises the nesting count before the crossroads are taken. Allocations that the output makes
    // on this thread's own record then count as nested: they are not tracked and don't wait for a
    // direction that this dump itself is blocking.
    PRTMEMTRACKERUSER pMe = rtMemTrackerGetUser(pTracker);
    RTSemXRoadsEWEnter(pTracker->hXRoads);

    rtMemTrackerPrintf(pOutput, "*** Global statistics ***\n");
    rtMemTrackerDumpStats(pOutput, &pTracker->GlobalStats, fVerbose);
    if (fVerbose)
        rtMemTrackerDumpBusyLine(pOutput, pTracker);

    rtMemTrackerPrintf(pOutput, "\n*** Tag statistics ***\n");
    // Needs no lock of its own: tags are inserted only from within a tracked allocation, which
    // holds the block crossroads' normal direction, and the dump keeps that one closed.
    for (PRTLISTNODE pNode = pTracker->TagList.pNext; pNode != &pTracker->TagList; pNode = pNode->pNext)
    {
        PRTMEMTRACKERTAG pTag = RT_FROM_MEMBER(pNode, RTMEMTRACKERTAG, ListEntry);
        // The short form leaves out tags with no current bytes. The test is on bytes, so a tag
        // whose live blocks all have size zero is skipped as well.
        if (!fVerbose && !__atomic_load_n(&pTag->Stats.cbAllocated, __ATOMIC_RELAXED))
            continue;
        rtMemTrackerPrintf(pOutput, "Tag: %s\n", pTag->szTag);
        rtMemTrackerDumpStats(pOutput, &pTag->Stats, fVerbose);
        if (fVerbose)
            rtMemTrackerPrintf(pOutput, "\n");
    }

    /* Users are added outside the block crossroads (a thread's first call makes its record), so
       the list is walked under the tracker's critical section. */
    rtMemTrackerPrintf(pOutput, "\n*** User statistics ***\n");
    RTCritSectEnter(&pTracker->CritSect);
    for (PRTLISTNODE pNode = pTracker->UserList.pNext; pNode != &pTracker->UserList; pNode = pNode->pNext)
    {
        PRTMEMTRACKERUSER pUser = RT_FROM_MEMBER(pNode, RTMEMTRACKERUSER, ListEntry);
        // The dumping thread's own record is shown even when it holds nothing.
        if (!fVerbose && pUser != pMe && !__atomic_load_n(&pUser->Stats.cbAllocated, __ATOMIC_RELAXED))
            continue;
        rtMemTrackerPrintf(pOutput, "User #%u: %s%s (cInTracker=%d)\n", pUser->idUser, pUser->szName,
                           pUser == pMe ? " (me)" : "", __atomic_load_n(&pUser->cInTracker, __ATOMIC_RELAXED));
        rtMemTrackerDumpStats(pOutput, &pUser->Stats, fVerbose);
        if (fAll)
        {
            // Nested inside the tracker's critical section, so code that holds a user's section
            // must not go on to take the tracker's.
            RTCritSectEnter(&pUser->CritSect);
            for (PRTLISTNODE pBlk = pUser->MemoryList.pNext; pBlk != &pUser->MemoryList; pBlk = pBlk->pNext)
            {
                PRTMEMTRACKERHDR pHdr = RT_FROM_MEMBER(pBlk, RTMEMTRACKERHDR, ListEntry);
                // A 100-byte block shows 48 bytes and a 10-byte block all 10. The cast is needed
                // because a precision given by "*" is read as an int.
                int const cbPreview = (int)RT_MIN(pHdr->cbUser, (size_t)RTMEMTRACKER_PREVIEW_MAX);
                if (pHdr->pTag)
                    rtMemTrackerPrintf(pOutput, "    %zu bytes at %p with tag %s\n    %.*Rhxd\n\n",
                                       pHdr->cbUser, pHdr->pvUser, pHdr->pTag->szTag, cbPreview, pHdr->pvUser);
                else
                    rtMemTrackerPrintf(pOutput, "    %zu bytes at %p without a tag\n    %.*Rhxd\n\n",
                                       pHdr->cbUser, pHdr->pvUser, cbPreview, pHdr->pvUser);
            }
            RTCritSectLeave(&pUser->CritSect);
        }
        if (fVerbose)
            rtMemTrackerPrintf(pOutput, "\n");
    }
    RTCritSectLeave(&pTracker->CritSect);

    if (fVerbose)
    {
        // Printed again because the output's own allocations may have raised the busy counts since
        // the first time.
        rtMemTrackerPrintf(pOutput, "*** Global statistics (reprise) ***\n");
        rtMemTrackerDumpStats(pOutput, &pTracker->GlobalStats, fVerbose);
        rtMemTrackerDumpBusyLine(pOutput, pTracker);
    }

    // The reverse of the way in: the count is lowered only after the crossroads are left, so up to
    // then calls on this thread still count as nested.
    RTSemXRoadsEWLeave(pTracker->hXRoads);
    rtMemTrackerPutUser(pMe);
}

static void rtMemTrackerDumpToLog(bool fRelease, bool fAll, bool fVerbose)
{
    RTMEMTRACKEROUTPUT Output = { fRelease ? rtMemTrackerOutLogRel : rtMemTrackerOutLog, NIL_RTFILE };
    rtMemTrackerDump(&Output, fAll, fVerbose);
}

static void rtMemTrackerDumpToStd(uint32_t uStdHandle, bool fAll, bool fVerbose)
{
    // If there is no such standard handle, nothing is dumped. The handle is left open afterwards,
    // unlike the file in rtMemTrackerDumpToFile.
    RTMEMTRACKEROUTPUT Output = { rtMemTrackerOutFile, rtFileNativeStdHandle(uStdHandle) };
    if (Output.hFile != NIL_RTFILE)
        rtMemTrackerDump(&Output, fAll, fVerbose);
}

static int rtMemTrackerDumpToFile(const char *pszFilename, bool fAll, bool fVerbose)
{
    RTMEMTRACKEROUTPUT Output = { rtMemTrackerOutFile, NIL_RTFILE };
    int rc = RTFileOpen(&Output.hFile, pszFilename, UINT64_C(0x18000382));
    if (RT_FAILURE(rc))
        return rc;
    rtMemTrackerDump(&Output, fAll, fVerbose);
    // The dump itself returns no status, so after a successful open the caller learns only how the
    // close went. Without a tracker the file is opened and closed with nothing written.
    return RTFileClose(Output.hFile);
}

// The "All" entry points ask for the block lists, which makes the dump verbose in any case.
RTDECL(void) RTMemTrackerDumpAllToLog(void) RT_NOEXCEPT               { rtMemTrackerDumpToLog(false, true, true); }
RTDECL(void) RTMemTrackerDumpAllToLogRel(void) RT_NOEXCEPT            { rtMemTrackerDumpToLog(true, true, true); }
// 1 and 2 select standard output and standard error.
RTDECL(void) RTMemTrackerDumpAllToStdOut(void) RT_NOEXCEPT            { rtMemTrackerDumpToStd(1, true, true); }
RTDECL(void) RTMemTrackerDumpAllToStdErr(void) RT_NOEXCEPT            { rtMemTrackerDumpToStd(2, true, true); }
RTDECL(int)  RTMemTrackerDumpAllToFile(const char *pszFilename) RT_NOEXCEPT
{
    return rtMemTrackerDumpToFile(pszFilename, true, true);
}
// The "Stats" entry points never list single blocks; fVerbose chooses between one line per record
// and the full set of counters, and whether records without current bytes appear.
RTDECL(void) RTMemTrackerDumpStatsToLog(bool fVerbose) RT_NOEXCEPT    { rtMemTrackerDumpToLog(false, false, fVerbose); }
RTDECL(void) RTMemTrackerDumpStatsToLogRel(bool fVerbose) RT_NOEXCEPT { rtMemTrackerDumpToLog(true, false, fVerbose); }
RTDECL(void) RTMemTrackerDumpStatsToStdOut(bool fVerbose) RT_NOEXCEPT { rtMemTrackerDumpToStd(1, false, fVerbose); }
RTDECL(void) RTMemTrackerDumpStatsToStdErr(bool fVerbose) RT_NOEXCEPT { rtMemTrackerDumpToStd(2, false, fVerbose); }
RTDECL(int)  RTMemTrackerDumpStatsToFile(bool fVerbose, const char *pszFilename) RT_NOEXCEPT
{
    return rtMemTrackerDumpToFile(pszFilename, false, fVerbose);
}
