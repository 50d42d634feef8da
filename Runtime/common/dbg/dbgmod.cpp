/*
 * Debug modules: the process-wide interpreter registry with its string
 * cache, creation of empty and map-file modules, the module's lifetime and
 * the public query functions, which check their arguments, convert
 * image-relative addresses and forward to the module's debug interpreter
 * under the module's critical section.
 */
#include "internal/dbgmod.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/strbase.h>
#include <nelk/initterm.h>

#include <string.h>


/*********************************************************************************************************************************
*   Registry                                                                                                                     *
*********************************************************************************************************************************/

DECLHIDDEN(RTSEMRW)          g_hDbgModRWSem    = NIL_RTSEMRW;
// Holds the strings that module fields such as pszName and pszDbgFile point to. Every entry taken
// from it has to be released to this same cache, as rtDbgModReleaseStr does.
DECLHIDDEN(RTSTRCACHE)       g_hDbgModStrCache = NIL_RTSTRCACHE;
// Debug interpreters in registration order, which is also the order RTDbgModCreateFromMap tries
// them in. The list is walked under g_hDbgModRWSem.
DECLHIDDEN(PRTDBGMODREGDBG)  g_pDbgHead        = NULL;
// Image interpreters; the run-once body registers a single one, g_rtDbgModVtImgLdr.
DECLHIDDEN(PRTDBGMODREGIMG)  g_pImgHead        = NULL;

// Guards rtDbgModInitOnce, so that the semaphore, the cache and both lists are set up by one
// thread however many create modules at the same time.
static RTONCE g_rtDbgModOnce = RTONCE_INITIALIZER;

/**
 * Appends an interpreter table to one registry list, refusing the same table
 * or a table of the same name twice.
 */
template<typename Node, typename Vt>
static int rtDbgModInterpreterRegister(Node **ppHead, Vt pVt)
{
    // Trails one node behind the walk. After the loop it is the last node, or NULL for an empty
    // list, which decides between linking after the tail and setting the head.
    Node *pPrev = NULL;
    for (Node *pCur = *ppHead; pCur; pCur = pCur->pNext)
    {
        // The name is compared as well as the pointer, so two different tables that share a name
        // cannot both be listed.
        if (pCur->pVt == pVt || !strcmp(pCur->pVt->pszName, pVt->pszName))
            return VERR_ALREADY_EXISTS;
        pPrev = pCur;
    }
    // Zeroed memory leaves pNext NULL, which ends the list at the new node.
    Node *pReg = (Node *)RTMemAllocZ(sizeof(*pReg));
    if (!pReg)
        return VERR_NO_MEMORY;
    pReg->pVt    = pVt;
    pReg->cUsers = 0;
    if (pPrev)
        pPrev->pNext = pReg;
    else
        *ppHead = pReg;
    return VINF_SUCCESS;
}

/** Frees every node of one registry list. */
template<typename Node>
static void rtDbgModInterpreterListFree(Node **ppHead)
{
    // The head is cleared before any node is freed, so the global never points at released memory.
    Node *pCur = *ppHead;
    *ppHead = NULL;
    while (pCur)
    {
        // The link has to be read before the free, as the node is gone afterwards.
        Node *pNext = pCur->pNext;
        RTMemFree(pCur);
        pCur = pNext;
    }
}

/** Frees both registry lists and the semaphore and string cache. */
static void rtDbgModRegistryDestroy(void)
{
    // Also runs for a setup that stopped half way, so the cache handle may be NIL and either list
    // empty. Each handle goes back to NIL and each head to NULL once its object is gone.
    RTSemRWDestroy(g_hDbgModRWSem);
    g_hDbgModRWSem = NIL_RTSEMRW;
    RTStrCacheDestroy(g_hDbgModStrCache);
    g_hDbgModStrCache = NIL_RTSTRCACHE;

    rtDbgModInterpreterListFree(&g_pDbgHead);
    rtDbgModInterpreterListFree(&g_pImgHead);
}

/** Termination callback: tears the registry down when the library is unloaded. */
static DECLCALLBACK(void) rtDbgModTermCallback(RTTERMREASON enmReason, int32_t iStatus, void *pvUser)
{
    RT_NOREF(iStatus, pvUser);
    // For any other termination reason the registry is left as it is and nothing is freed.
    if (enmReason == RTTERMREASON_UNLOAD)
        rtDbgModRegistryDestroy();
}

/** The run-once body: semaphore, string cache, the interpreter tables, termination callback. */
static DECLCALLBACK(int) rtDbgModInitOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    // The semaphore comes first: if it cannot be made there is nothing to undo, hence the plain
    // return. Every later failure goes through rtDbgModRegistryDestroy instead.
    int rc = RTSemRWCreate(&g_hDbgModRWSem);
    if (RT_FAILURE(rc))
        return rc;

    rc = RTStrCacheCreate(&g_hDbgModStrCache, "RTDBGMOD");
    if (RT_SUCCESS(rc))
    {
        /* The symbol-map, DWARF, CodeView and system debug-help readers, in
           that order, as far as this build has them. */
        static PCRTDBGMODDBGOPS const s_apDbgVts[] = { &g_rtDbgModVtDbgNm, &g_rtDbgModVtDbgDwarf,
                                                       &g_rtDbgModVtDbgCodeView, &g_rtDbgModVtDbgDbgHelp };
        // The loop stops at the first failed registration, and rc then skips the remaining steps
        // down to the teardown. A null table entry is passed over.
        for (size_t i = 0; RT_SUCCESS(rc) && i < RT_ELEMENTS(s_apDbgVts); i++)
            if (s_apDbgVts[i])
                rc = rtDbgModInterpreterRegister(&g_pDbgHead, s_apDbgVts[i]);
        if (RT_SUCCESS(rc))
            rc = rtDbgModInterpreterRegister(&g_pImgHead, &g_rtDbgModVtImgLdr);
        // Registered last, so that a failure in an earlier step leaves no callback behind for a
        // registry that has already been torn down.
        if (RT_SUCCESS(rc))
            rc = RTTermRegisterCallback(rtDbgModTermCallback, NULL);
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
    }
    else
        g_hDbgModStrCache = NIL_RTSTRCACHE;

    // Reached by every failure after the semaphore was created. Nodes registered so far are freed
    // too, and the caller gets the status of the step that failed.
    rtDbgModRegistryDestroy();
    return rc;
}

// Has to succeed before the string cache or the interpreter lists are used; RTDbgModCreate and
// RTDbgModCreateFromMap both call it ahead of allocating their record.
DECLHIDDEN(int) rtDbgModLazyInit(void) RT_NOEXCEPT
{
    return RTOnce(&g_rtDbgModOnce, rtDbgModInitOnce, NULL);
}

// Tries one debug interpreter on a module. On success the module keeps the table and the node's
// user count goes up; on failure both module fields are NULL again, so the caller can go on to the
// next node with the same record.
DECLHIDDEN(int) rtDbgModAdoptDbg(PRTDBGMODINT pMod, PRTDBGMODREGDBG pNode, RTLDRARCH enmArch) RT_NOEXCEPT
{
    // Set before the open call, with the private data cleared: the CodeView reader, for one, takes
    // a non-null pvDbgPriv to mean that its record already exists.
    pMod->pDbgVt    = pNode->pVt;
    pMod->pvDbgPriv = NULL;
    // The count after this is changed atomically because callers may hold the registry semaphore
    // just for reading, so several threads can adopt the same node at once.
    int rc = pNode->pVt->pfnTryOpen(pMod, enmArch);
    if (RT_SUCCESS(rc))
        __atomic_add_fetch(&pNode->cUsers, 1, __ATOMIC_SEQ_CST);
    else
    {
        pMod->pDbgVt    = NULL;
        pMod->pvDbgPriv = NULL;
    }
    return rc;
}

// The image counterpart of rtDbgModAdoptDbg, with the same contract: table and private data are
// kept on success and both cleared on failure.
DECLHIDDEN(int) rtDbgModAdoptImg(PRTDBGMODINT pMod, PRTDBGMODREGIMG pNode, RTLDRARCH enmArch) RT_NOEXCEPT
{
    pMod->pImgVt    = pNode->pVt;
    pMod->pvImgPriv = NULL;
    int rc = pNode->pVt->pfnTryOpen(pMod, enmArch);
    if (RT_SUCCESS(rc))
        __atomic_add_fetch(&pNode->cUsers, 1, __ATOMIC_SEQ_CST);
    else
    {
        pMod->pImgVt    = NULL;
        pMod->pvImgPriv = NULL;
    }
    return rc;
}


/*********************************************************************************************************************************
*   Creation and lifetime                                                                                                        *
*********************************************************************************************************************************/

/** The handle checks every function starts with. */
static bool rtDbgModIsValid(RTDBGMOD hDbgMod)
{
    PRTDBGMODINT pMod = hDbgMod;
    /* The count is read atomically: other threads retain and release meanwhile. */
    return RT_VALID_PTR(pMod)
        && pMod->u32Magic == RTDBGMOD_MAGIC
        && __atomic_load_n(&pMod->cRefs, __ATOMIC_RELAXED) > 0;
}

/** The file-name part of a name: what follows the last '/', '\' or ':'. */
DECLHIDDEN(const char *) rtDbgModFilenamePart(const char *pszPath) RT_NOEXCEPT
{
    // The result points into the argument, nothing is copied. "C:\sym\Kernel.map" moves the start
    // past ':', then past each '\', and ends at "Kernel.map". A name without separators comes back
    // whole, and one ending in a separator gives an empty string.
    const char *pszName = pszPath;
    for (const char *psz = pszPath; *psz; psz++)
        if (*psz == '/' || *psz == '\\' || *psz == ':')
            pszName = psz + 1;
    return pszName;
}

/** Releases a string-cache entry held in a module field and clears the field. */
static void rtDbgModReleaseStr(const char **ppsz)
{
    // A NULL field is skipped, so this works on records whose strings were only partly filled in,
    // and calling it twice on one field is harmless.
    if (*ppsz)
    {
        RTStrCacheRelease(g_hDbgModStrCache, *ppsz);
        *ppsz = NULL;
    }
}

/** Allocates a module record with one reference and its critical section. */
DECLHIDDEN(int) rtDbgModAllocRecord(PRTDBGMODINT *ppMod) RT_NOEXCEPT
{
    // Zeroing matters: rtDbgModFreeRecord and rtDbgModDestroy tell from NULL fields which strings
    // and interpreters there are to let go.
    PRTDBGMODINT pMod = (PRTDBGMODINT)RTMemAllocZ(sizeof(*pMod));
    if (!pMod)
        return VERR_NO_MEMORY;
    // Magic and count together make the record pass rtDbgModIsValid. The one reference belongs to
    // whoever receives the handle.
    pMod->u32Magic = RTDBGMOD_MAGIC;
    pMod->cRefs    = 1;
    int rc = RTCritSectInit(&pMod->CritSect);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pMod);
        return rc;
    }
    *ppMod = pMod;
    return VINF_SUCCESS;
}

/** Undoes a creation that failed: strings, critical section, record. */
DECLHIDDEN(void) rtDbgModFreeRecord(PRTDBGMODINT pMod) RT_NOEXCEPT
{
    // No interpreter is closed here, so this suits records that no interpreter has been left open
    // on. A module that was handed out goes through RTDbgModRelease and rtDbgModDestroy.
    rtDbgModReleaseStr(&pMod->pszName);
    rtDbgModReleaseStr(&pMod->pszImgFileSpecified);
    rtDbgModReleaseStr(&pMod->pszImgFile);
    rtDbgModReleaseStr(&pMod->pszDbgFile);
    RTCritSectDelete(&pMod->CritSect);
    pMod->u32Magic = RTDBGMOD_MAGIC_DEAD;
    RTMemFree(pMod);
}

// Creates an empty module backed by the in-memory container, to be filled through the segment,
// symbol and line add functions. The CodeView reader makes its own backing store this way.
RTDECL(int) RTDbgModCreate(PRTDBGMOD phDbgMod, const char *pszName, uint64_t cbSeg, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phDbgMod))
        return VERR_INVALID_POINTER;
    *phDbgMod = NIL_RTDBGMOD;
    // The output handle was set to NIL just before, so from here on every failure leaves the
    // caller with NIL rather than a stale value.
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    if (!*pszName || fFlags > 1)
        return VERR_INVALID_PARAMETER;

    int rc = rtDbgModLazyInit();
    if (RT_FAILURE(rc))
        return rc;

    PRTDBGMODINT pMod;
    rc = rtDbgModAllocRecord(&pMod);
    if (RT_FAILURE(rc))
        return rc;

    pMod->pszImgFileSpecified = RTStrCacheEnter(g_hDbgModStrCache, pszName);
    // The full name is kept as given in pszImgFileSpecified, while the module name is the
    // lower-cased file part: "C:\Bin\Foo.DLL" becomes "foo.dll".
    pMod->pszName = RTStrCacheEnterLower(g_hDbgModStrCache, rtDbgModFilenamePart(pszName));
    if (pMod->pszName)
    {
        rc = rtDbgModContainerCreate(pMod, cbSeg);
        if (RT_SUCCESS(rc))
        {
            *phDbgMod = pMod;
            return rc;
        }
    }
    else
        rc = VERR_NO_STR_MEMORY;

    // Both a failed string and a failed container end here; the record was never handed out, so it
    // can be freed directly without counting references.
    rtDbgModFreeRecord(pMod);
    return rc;
}

// Opens a symbol-map file by offering it to each registered reader that supports that type. The
// new module has a debug interpreter but no image interpreter, so pImgVt stays NULL.
RTDECL(int) RTDbgModCreateFromMap(PRTDBGMOD phDbgMod, const char *pszFilename, const char *pszName,
                                  uint64_t uSubtrahend, RTDBGCFG hDbgCfg) RT_NOEXCEPT
{
    RT_NOREF(hDbgCfg);
    int rc = rtDbgModCheckCreateArgs(phDbgMod, pszFilename, pszName);
    if (RT_FAILURE(rc))
        return rc;
    // Relocating the addresses of the map is not supported; zero is the one value accepted.
    if (uSubtrahend != 0)
        return VERR_NOT_IMPLEMENTED;

    rc = rtDbgModLazyInit();
    if (RT_FAILURE(rc))
        return rc;

    // Without a name the module takes the file part of the path, so "/tmp/System.map" is named
    // "system.map" once lower-cased below.
    if (!pszName)
        pszName = rtDbgModFilenamePart(pszFilename);

    PRTDBGMODINT pMod;
    rc = rtDbgModAllocRecord(&pMod);
    if (RT_FAILURE(rc))
        return rc;

    pMod->pszName = RTStrCacheEnterLower(g_hDbgModStrCache, pszName);
    if (pMod->pszName)
        pMod->pszDbgFile = RTStrCacheEnter(g_hDbgModStrCache, pszFilename);
    if (pMod->pszName && pMod->pszDbgFile)
    {
        // The read lock keeps the list stable during the walk, yet lets other threads open modules
        // at the same time. It is released on the success path as well as after the loop.
        rc = RTSemRWRequestRead(g_hDbgModRWSem, RT_INDEFINITE_WAIT);
        if (RT_SUCCESS(rc))
        {
            // Stays the result if no reader supports symbol maps. Once one has been tried, its
            // status replaces this, so after several failures the caller sees that of the last
            // reader.
            rc = VERR_DBG_NO_MATCHING_INTERPRETER;
            for (PRTDBGMODREGDBG pCur = g_pDbgHead; pCur; pCur = pCur->pNext)
            {
                if (!(pCur->pVt->fSupports & RT_DBGTYPE_SYM))
                    continue;
                rc = rtDbgModAdoptDbg(pMod, pCur, RTLDRARCH_WHATEVER);
                if (RT_SUCCESS(rc))
                {
                    // Released before the return; the table stays in use through pMod->pDbgVt.
                    RTSemRWReleaseRead(g_hDbgModRWSem);
                    *phDbgMod = pMod;
                    return rc;
                }
            }
            RTSemRWReleaseRead(g_hDbgModRWSem);
        }
    }
    else
        rc = VERR_NO_STR_MEMORY;

    rtDbgModFreeRecord(pMod);
    return rc;
}

/** Destroys a module whose last reference went away. */
static void rtDbgModDestroy(PRTDBGMODINT pMod)
{
    // Called by RTDbgModRelease when the count reaches zero. Interpreters are closed while the
    // strings are still there, as their close functions are handed the whole module.
    RTCritSectEnter(&pMod->CritSect);
    /* Debug before image: a debug interpreter may still read the image while closing. */
    if (pMod->pDbgVt)
    {
        pMod->pDbgVt->pfnClose(pMod);
        pMod->pDbgVt    = NULL;
        pMod->pvDbgPriv = NULL;
    }
    if (pMod->pImgVt)
    {
        pMod->pImgVt->pfnClose(pMod);
        pMod->pImgVt    = NULL;
        pMod->pvImgPriv = NULL;
    }
    // From here rtDbgModIsValid refuses the handle.
    __atomic_exchange_n(&pMod->u32Magic, RTDBGMOD_MAGIC_DEAD, __ATOMIC_SEQ_CST);
    rtDbgModReleaseStr(&pMod->pszName);
    rtDbgModReleaseStr(&pMod->pszImgFileSpecified);
    rtDbgModReleaseStr(&pMod->pszImgFile);
    rtDbgModReleaseStr(&pMod->pszDbgFile);
    // The section has to be left before it is deleted, and deleted before the memory that contains
    // it is freed.
    RTCritSectLeave(&pMod->CritSect);
    RTCritSectDelete(&pMod->CritSect);
    RTMemFree(pMod);
}

// Adds a reference and returns the new count, or UINT32_MAX for a bad handle. The caller must
// already hold a reference, otherwise the module could be destroyed between the check and the
// increment.
RTDECL(uint32_t) RTDbgModRetain(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return UINT32_MAX;
    return __atomic_add_fetch(&hDbgMod->cRefs, 1, __ATOMIC_SEQ_CST);
}

// Gives up a reference and returns how many remain. NIL is accepted and gives 0, the same value as
// releasing the last reference; a bad handle gives UINT32_MAX.
RTDECL(uint32_t) RTDbgModRelease(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (hDbgMod == NIL_RTDBGMOD)
        return 0;
    if (!rtDbgModIsValid(hDbgMod))
        return UINT32_MAX;
    // The decision to destroy uses the value this atomic step returned, so of several threads
    // releasing at once exactly one sees zero.
    uint32_t cRefs = __atomic_sub_fetch(&hDbgMod->cRefs, 1, __ATOMIC_SEQ_CST);
    if (!cRefs)
        rtDbgModDestroy(hDbgMod);
    return cRefs;
}


/*********************************************************************************************************************************
*   Properties                                                                                                                   *
*********************************************************************************************************************************/

RTDECL(const char *) RTDbgModName(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    return rtDbgModIsValid(hDbgMod) ? hDbgMod->pszName : NULL;
}

// Returns the image name as it was given at creation. The string belongs to the module, so it is
// good for as long as the caller holds a reference.
RTDECL(const char *) RTDbgModImageFile(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    return rtDbgModIsValid(hDbgMod) ? hDbgMod->pszImgFileSpecified : NULL;
}

RTDECL(const char *) RTDbgModImageFileUsed(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return NULL;
    // The pointers are compared, not the texts: a path is returned when the module holds a
    // different cache entry for the file used than for the one specified. A module from
    // RTDbgModCreate never sets pszImgFile, so it gives NULL.
    return hDbgMod->pszImgFile != hDbgMod->pszImgFileSpecified ? hDbgMod->pszImgFile : NULL;
}

RTDECL(const char *) RTDbgModDebugFile(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return NULL;
    // A deferred or exports-only module reports no debug file, even if the field is set.
    if (hDbgMod->fFlags & (RTDBGMOD_F_DEFERRED | RTDBGMOD_F_EXPORTS))
        return NULL;
    return hDbgMod->pszDbgFile;
}

RTDECL(bool) RTDbgModIsDeferred(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    return rtDbgModIsValid(hDbgMod) && (hDbgMod->fFlags & RTDBGMOD_F_DEFERRED);
}

RTDECL(bool) RTDbgModIsExports(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    return rtDbgModIsValid(hDbgMod) && (hDbgMod->fFlags & RTDBGMOD_F_EXPORTS);
}

// Returns 0 for a bad handle, which cannot be told apart from a tag never set, as records start
// out zeroed.
RTDECL(uint64_t) RTDbgModGetTag(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    return rtDbgModIsValid(hDbgMod) ? hDbgMod->uTag : 0;
}

RTDECL(int) RTDbgModSetTag(RTDBGMOD hDbgMod, uint64_t uTag) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    RTCritSectEnter(&hDbgMod->CritSect);
    hDbgMod->uTag = uTag;
    RTCritSectLeave(&hDbgMod->CritSect);
    return VINF_SUCCESS;
}

RTDECL(uint64_t) RTDbgModImageSize(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return UINT64_MAX;
    RTCritSectEnter(&hDbgMod->CritSect);
    // An interpreter may query a module of its own in here: the CodeView one can call
    // RTDbgModImageSize on its container. That takes the container's critical section inside this
    // one, so the order is outer module first, then container.
    uint64_t cb = hDbgMod->pDbgVt->pfnImageSize(hDbgMod);
    RTCritSectLeave(&hDbgMod->CritSect);
    return cb;
}

// Returns the segment index and stores the offset within it; RTDBGSEGIDX_NIL stands for a bad
// handle as well as for an address the interpreter cannot place.
RTDECL(uint32_t) RTDbgModRvaToSegOff(RTDBGMOD hDbgMod, uint64_t uRva, uint64_t *poffSeg) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return RTDBGSEGIDX_NIL;
    RTCritSectEnter(&hDbgMod->CritSect);
    uint32_t iSeg = hDbgMod->pDbgVt->pfnRvaToSegOff(hDbgMod, uRva, poffSeg);
    RTCritSectLeave(&hDbgMod->CritSect);
    return iSeg;
}


/*********************************************************************************************************************************
*   Segments                                                                                                                     *
*********************************************************************************************************************************/

RTDECL(int) RTDbgModSegmentAdd(RTDBGMOD hDbgMod, uint64_t uRva, uint64_t cb, const char *pszName,
                               uint32_t fFlags, uint32_t *piSeg) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    // Catches a range that wraps past 64 bits: 0xffffffffffffff00 + 0x200 gives 0x100, which is
    // below the start. A range ending exactly at 2^64 sums to 0 and is refused too.
    if (uRva + cb < uRva)
        return VERR_DBG_ADDRESS_WRAP;
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_POINTER;
    size_t const cchName = strlen(pszName);
    // The longest name accepted is RTDBG_SEGMENT_NAME_LENGTH - 1 characters, leaving room for the
    // terminator.
    if (cchName == 0 || cchName >= RTDBG_SEGMENT_NAME_LENGTH)
        return VERR_DBG_SEGMENT_NAME_OUT_OF_RANGE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (piSeg && !RT_VALID_PTR(piSeg))
        return VERR_INVALID_POINTER;
    // piSeg is read as well as passed on for the result, so the caller has to initialise it, to
    // RTDBGSEGIDX_NIL or to an ordinary index.
    if (piSeg && *piSeg != RTDBGSEGIDX_NIL && *piSeg > RTDBGSEGIDX_LAST)
        return VERR_DBG_SPECIAL_SEGMENT;

    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = hDbgMod->pDbgVt->pfnSegmentAdd(hDbgMod, uRva, cb, pszName, cchName, 0 /*fFlags*/, piSeg);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(uint32_t) RTDbgModSegmentCount(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return UINT32_MAX;
    RTCritSectEnter(&hDbgMod->CritSect);
    uint32_t c = hDbgMod->pDbgVt->pfnSegmentCount(hDbgMod);
    RTCritSectLeave(&hDbgMod->CritSect);
    return c;
}

RTDECL(int) RTDbgModSegmentByIndex(RTDBGMOD hDbgMod, uint32_t iSeg, PRTDBGSEGDESC pSegInfo) RT_NOEXCEPT
{
    // Checked ahead of the handle, so a special index gives this status even when the handle is
    // bad.
    if (iSeg > RTDBGSEGIDX_LAST)
        return VERR_DBG_SPECIAL_SEGMENT;
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pSegInfo))
        return VERR_INVALID_POINTER;
    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = hDbgMod->pDbgVt->pfnSegmentByIndex(hDbgMod, iSeg, pSegInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(uint64_t) RTDbgModSegmentSize(RTDBGMOD hDbgMod, uint32_t iSeg) RT_NOEXCEPT
{
    // The image-relative pseudo segment spans the whole image, so its size is the image size.
    // Other special indexes fail in RTDbgModSegmentByIndex and come out as UINT64_MAX.
    if (iSeg == RTDBGSEGIDX_RVA)
        return RTDbgModImageSize(hDbgMod);
    RTDBGSEGDESC SegInfo;
    int rc = RTDbgModSegmentByIndex(hDbgMod, iSeg, &SegInfo);
    return RT_SUCCESS(rc) ? SegInfo.cb : UINT64_MAX;
}

// Unlike RTDbgModSegmentSize this has no case for RTDBGSEGIDX_RVA, which therefore gives
// UINT64_MAX like any other failure.
RTDECL(uint64_t) RTDbgModSegmentRva(RTDBGMOD hDbgMod, uint32_t iSeg) RT_NOEXCEPT
{
    RTDBGSEGDESC SegInfo;
    int rc = RTDbgModSegmentByIndex(hDbgMod, iSeg, &SegInfo);
    return RT_SUCCESS(rc) ? SegInfo.uRva : UINT64_MAX;
}


/*********************************************************************************************************************************
*   Symbols and lines                                                                                                            *
*********************************************************************************************************************************/

/**
 * Turns an image-relative address into a segment index and offset; called
 * with the module's critical section held (the caller leaves it).
 */
static int rtDbgModConvertRva(PRTDBGMODINT pMod, uint32_t *piSeg, uint64_t *poff)
{
    // Ordinary indexes, and RTDBGSEGIDX_ABS where the caller allows it, pass through unchanged.
    if (*piSeg != RTDBGSEGIDX_RVA)
        return VINF_SUCCESS;
    // The result goes into locals first, so index and offset keep their values when the address
    // lies in no segment. If a segment 2 starts at 0x3000, address 0x3010 becomes segment 2,
    // offset 0x10.
    uint64_t offSeg = 0;
    uint32_t iSeg = pMod->pDbgVt->pfnRvaToSegOff(pMod, *poff, &offSeg);
    if (iSeg == RTDBGSEGIDX_NIL)
        return VERR_DBG_INVALID_RVA;
    *piSeg = iSeg;
    *poff  = offSeg;
    return VINF_SUCCESS;
}

RTDECL(int) RTDbgModSymbolAdd(RTDBGMOD hDbgMod, const char *pszSymbol, uint32_t iSeg, uint64_t off,
                              uint64_t cb, uint32_t fFlags, uint32_t *piOrdinal) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszSymbol))
        return VERR_INVALID_POINTER;
    /* Readers hand in names straight from their input, which may be megabytes long: only as
       much is measured as the length limit needs. */
    size_t const cchSymbol = RTStrNLen(pszSymbol, RTDBG_SYMBOL_NAME_LENGTH);
    // RTStrNLen stops at the limit, so a name that is too long measures exactly
    // RTDBG_SYMBOL_NAME_LENGTH and is refused here.
    if (cchSymbol == 0 || cchSymbol >= RTDBG_SYMBOL_NAME_LENGTH)
        return VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE;
    // Symbols may be given relative to a segment, relative to the image or as absolute values;
    // other special indexes are refused.
    if (iSeg > RTDBGSEGIDX_LAST && iSeg != RTDBGSEGIDX_RVA && iSeg != RTDBGSEGIDX_ABS)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    if (off + cb < off)
        return VERR_DBG_ADDRESS_WRAP;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if (piOrdinal && !RT_VALID_PTR(piOrdinal))
        return VERR_INVALID_POINTER;

    // Conversion and insertion share one stay in the critical section, so the segments cannot
    // change between finding the segment and using it.
    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = rtDbgModConvertRva(hDbgMod, &iSeg, &off);
    if (RT_SUCCESS(rc))
        rc = hDbgMod->pDbgVt->pfnSymbolAdd(hDbgMod, pszSymbol, cchSymbol, iSeg, off, cb, 0 /*fFlags*/, piOrdinal);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(uint32_t) RTDbgModSymbolCount(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return UINT32_MAX;
    RTCritSectEnter(&hDbgMod->CritSect);
    uint32_t c = hDbgMod->pDbgVt->pfnSymbolCount(hDbgMod);
    RTCritSectLeave(&hDbgMod->CritSect);
    return c;
}

RTDECL(int) RTDbgModSymbolByOrdinal(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pSymInfo))
        return VERR_INVALID_POINTER;
    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = hDbgMod->pDbgVt->pfnSymbolByOrdinal(hDbgMod, iOrdinal, pSymInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(int) RTDbgModSymbolByAddr(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                 int64_t *poffDisp, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    // Any bit outside the valid mask is an error rather than ignored.
    if (fFlags & ~RTDBGSYMADDR_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if ((poffDisp && !RT_VALID_PTR(poffDisp)) || !RT_VALID_PTR(pSymInfo))
        return VERR_INVALID_POINTER;

    RTCritSectEnter(&hDbgMod->CritSect);
    // Converts the local copies of the arguments, so the interpreter is asked with a segment and
    // offset while the caller's values stay as they were.
    int rc = rtDbgModConvertRva(hDbgMod, &iSeg, &off);
    if (RT_SUCCESS(rc))
        rc = hDbgMod->pDbgVt->pfnSymbolByAddr(hDbgMod, iSeg, off, fFlags, poffDisp, pSymInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(int) RTDbgModSymbolByName(RTDBGMOD hDbgMod, const char *pszSymbol, PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszSymbol) || !RT_VALID_PTR(pSymInfo))
        return VERR_INVALID_POINTER;
    size_t const cchSymbol = strlen(pszSymbol);
    if (cchSymbol == 0 || cchSymbol >= RTDBG_SYMBOL_NAME_LENGTH)
        return VERR_DBG_SYMBOL_NAME_OUT_OF_RANGE;

    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = hDbgMod->pDbgVt->pfnSymbolByName(hDbgMod, pszSymbol, cchSymbol, pSymInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

/** The allocating variants: a fresh record, filled by @a pfnQuery, freed again on failure. */
template<typename T, typename Fn>
static int rtDbgModQueryAlloc(T **ppOut, T *(*pfnAlloc)(void), void (*pfnFree)(T *), Fn pfnQuery)
{
    // The output is cleared next and set again only once the query has succeeded, so on failure
    // the caller has nothing to free. On success it owns the record.
    if (!RT_VALID_PTR(ppOut))
        return VERR_INVALID_POINTER;
    *ppOut = NULL;
    T *pRec = pfnAlloc();
    if (!pRec)
        return VERR_NO_MEMORY;
    // The query is one of the public functions, which checks the handle and takes the critical
    // section itself. A bad handle is thus found after the allocation, and the record is freed
    // again.
    int rc = pfnQuery(pRec);
    if (RT_SUCCESS(rc))
        *ppOut = pRec;
    else
        pfnFree(pRec);
    return rc;
}

RTDECL(int) RTDbgModSymbolByOrdinalA(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT
{
    // Capturing by reference is fine as the lambda runs before this function returns.
    return rtDbgModQueryAlloc(ppSymInfo, RTDbgSymbolAlloc, RTDbgSymbolFree, [&](PRTDBGSYMBOL p)
                              { return RTDbgModSymbolByOrdinal(hDbgMod, iOrdinal, p); });
}

RTDECL(int) RTDbgModSymbolByAddrA(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, uint32_t fFlags,
                                  int64_t *poffDisp, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT
{
    return rtDbgModQueryAlloc(ppSymInfo, RTDbgSymbolAlloc, RTDbgSymbolFree, [&](PRTDBGSYMBOL p)
                              { return RTDbgModSymbolByAddr(hDbgMod, iSeg, off, fFlags, poffDisp, p); });
}

RTDECL(int) RTDbgModSymbolByNameA(RTDBGMOD hDbgMod, const char *pszSymbol, PRTDBGSYMBOL *ppSymInfo) RT_NOEXCEPT
{
    return rtDbgModQueryAlloc(ppSymInfo, RTDbgSymbolAlloc, RTDbgSymbolFree, [&](PRTDBGSYMBOL p)
                              { return RTDbgModSymbolByName(hDbgMod, pszSymbol, p); });
}

RTDECL(int) RTDbgModLineAdd(RTDBGMOD hDbgMod, const char *pszFile, uint32_t uLineNo, uint32_t iSeg,
                            uint64_t off, uint32_t *piOrdinal) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszFile))
        return VERR_INVALID_POINTER;
    size_t const cchFile = RTStrNLen(pszFile, RTDBG_FILE_NAME_LENGTH); /* bounded, as for symbols */
    if (cchFile == 0 || cchFile >= RTDBG_FILE_NAME_LENGTH)
        return VERR_DBG_FILE_NAME_OUT_OF_RANGE;
    // Lines can be relative to a segment or the image, but RTDBGSEGIDX_ABS, which symbols allow,
    // is refused.
    if (iSeg > RTDBGSEGIDX_LAST && iSeg != RTDBGSEGIDX_RVA)
        return VERR_DBG_INVALID_SEGMENT_INDEX;
    if (uLineNo == 0 || uLineNo == UINT32_MAX)
        return VERR_INVALID_PARAMETER;
    if (piOrdinal && !RT_VALID_PTR(piOrdinal))
        return VERR_INVALID_POINTER;

    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = rtDbgModConvertRva(hDbgMod, &iSeg, &off);
    if (RT_SUCCESS(rc))
        rc = hDbgMod->pDbgVt->pfnLineAdd(hDbgMod, pszFile, cchFile, uLineNo, iSeg, off, piOrdinal);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(uint32_t) RTDbgModLineCount(RTDBGMOD hDbgMod) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return UINT32_MAX;
    RTCritSectEnter(&hDbgMod->CritSect);
    uint32_t c = hDbgMod->pDbgVt->pfnLineCount(hDbgMod);
    RTCritSectLeave(&hDbgMod->CritSect);
    return c;
}

RTDECL(int) RTDbgModLineByOrdinal(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGLINE pLineInfo) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pLineInfo))
        return VERR_INVALID_POINTER;
    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = hDbgMod->pDbgVt->pfnLineByOrdinal(hDbgMod, iOrdinal, pLineInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(int) RTDbgModLineByAddr(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                               PRTDBGLINE pLineInfo) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    if ((poffDisp && !RT_VALID_PTR(poffDisp)) || !RT_VALID_PTR(pLineInfo))
        return VERR_INVALID_POINTER;

    RTCritSectEnter(&hDbgMod->CritSect);
    int rc = rtDbgModConvertRva(hDbgMod, &iSeg, &off);
    if (RT_SUCCESS(rc))
        rc = hDbgMod->pDbgVt->pfnLineByAddr(hDbgMod, iSeg, off, poffDisp, pLineInfo);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}

RTDECL(int) RTDbgModLineByOrdinalA(RTDBGMOD hDbgMod, uint32_t iOrdinal, PRTDBGLINE *ppLineInfo) RT_NOEXCEPT
{
    return rtDbgModQueryAlloc(ppLineInfo, RTDbgLineAlloc, RTDbgLineFree, [&](PRTDBGLINE p)
                              { return RTDbgModLineByOrdinal(hDbgMod, iOrdinal, p); });
}

RTDECL(int) RTDbgModLineByAddrA(RTDBGMOD hDbgMod, uint32_t iSeg, uint64_t off, int64_t *poffDisp,
                                PRTDBGLINE *ppLineInfo) RT_NOEXCEPT
{
    return rtDbgModQueryAlloc(ppLineInfo, RTDbgLineAlloc, RTDbgLineFree, [&](PRTDBGLINE p)
                              { return RTDbgModLineByAddr(hDbgMod, iSeg, off, poffDisp, p); });
}


/*********************************************************************************************************************************
*   Maintenance                                                                                                                  *
*********************************************************************************************************************************/

RTDECL(int) RTDbgModRemoveAll(RTDBGMOD hDbgMod, bool fLeaveSegments) RT_NOEXCEPT
{
    if (!rtDbgModIsValid(hDbgMod))
        return VERR_INVALID_HANDLE;
    RTCritSectEnter(&hDbgMod->CritSect);
    int rc;
    // Modules whose symbols come from a reader are refused, and so keep their contents; the table
    // pointer identifies one that is backed directly by the container.
    if (hDbgMod->pDbgVt != &g_rtDbgModVtDbgContainer)
        rc = VERR_ACCESS_DENIED;
    else if (fLeaveSegments)
    {
        // Lines go first, and the symbols are kept if that fails. The segments stay in both cases,
        // unlike in the branch below.
        rc = rtDbgModContainer_LineRemoveAll(hDbgMod);
        if (RT_SUCCESS(rc))
            rc = rtDbgModContainer_SymbolRemoveAll(hDbgMod);
    }
    else
        rc = rtDbgModContainer_RemoveAll(hDbgMod);
    RTCritSectLeave(&hDbgMod->CritSect);
    return rc;
}
